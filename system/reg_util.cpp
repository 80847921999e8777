/*
 * Opens the key in the 64-bit view, reads or writes one value, and closes the key before
 * returning.
 */
#include "system/reg_util.h"

bool RegReadString(HKEY root, const std::wstring& sub_key, const std::wstring& value_name,
                   std::wstring* text) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, sub_key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return false;
  // 2048 bytes of room plus a terminator that no read can overwrite.
  wchar_t buffer[1024 + 1] = {};
  DWORD size = 2048;
  LONG rc = RegQueryValueExW(key, value_name.c_str(), nullptr, nullptr,
                             reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return false;
  // A null text only tests that the value is readable; the copy stops at the first null, dropping
  // anything after it.
  if (text) *text = buffer;
  return true;
}

bool RegWriteString(HKEY root, const std::wstring& sub_key, const std::wstring& value_name,
                    const std::wstring& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, sub_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LONG rc = RegSetValueExW(key, value_name.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}
