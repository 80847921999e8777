#include "app/dll_search.h"

#include <windows.h>
#include <delayimp.h>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace {

// The delay-load helper asks this hook before it loads a DLL by name; the
// DLL is loaded from the system folder by full path instead. Only when that
// fails does the helper fall back to its own load by name, which
// HardenDllSearch has limited to the system folder where the system can.
FARPROC WINAPI LoadFromSystemFolder(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
  std::wstring name;
  for (const char* p = info->szDll; *p; ++p) name += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  std::wstring path = SystemDllPath(name);
  if (path.empty()) return nullptr;
  // The altered search path makes the DLL's own dependencies come from its
  // folder, the system folder, too.
  return reinterpret_cast<FARPROC>(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

}  // namespace

// Read by the delay-load helper of the C runtime (delayimp).
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = LoadFromSystemFolder;
}

void HardenDllSearch() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  typedef BOOL(WINAPI * SetDllDirectoryFn)(LPCWSTR);
  SetDefaultDllDirectoriesFn set_default =
      reinterpret_cast<SetDefaultDllDirectoriesFn>(GetProcAddress(kernel, "SetDefaultDllDirectories"));
  if (set_default) set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryFn set_dir = reinterpret_cast<SetDllDirectoryFn>(GetProcAddress(kernel, "SetDllDirectoryW"));
  if (set_dir) set_dir(L"");
}

std::wstring SystemDllPath(const std::wstring& dll_name) {
  if (dll_name.empty() || dll_name.find_first_of(L"\\/:") != std::wstring::npos) return std::wstring();
  wchar_t folder[MAX_PATH] = {};
  UINT len = GetSystemDirectoryW(folder, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return std::wstring();
  std::wstring path(folder, len);
  if (path.back() != L'\\') path += L'\\';
  return path + dll_name;
}
