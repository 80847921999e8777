/*
 * Gives the shell's tests Windows file and text helpers. A TempFolder names its folder from the
 * temporary path, the tag, the process id and a per-process counter, clears anything already
 * there, creates it, and removes the whole tree when destroyed. The free functions read and write
 * whole files, check for existence, convert between UTF-8 and UTF-16 with the two-call Win32
 * pattern, and count the non-folder entries that match a pattern.
 */
#include "test_util.h"
#include <vector>

namespace testutil {

TempFolder::TempFolder(const wchar_t* tag) {
  wchar_t tmp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, tmp);
  // The counter is shared by every TempFolder in the process, and the interlocked increment keeps
  // names distinct across threads; the second folder tagged L"x" in process 1200 ends in
  // plovex_x_1200_2.
  static LONG counter = 0;
  path_ = std::wstring(tmp) + L"plovex_" + tag + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
          std::to_wstring(InterlockedIncrement(&counter));
  // Clears leftovers from an earlier process that had the same id and counter, so each test starts
  // from an empty folder.
  RemoveTree(path_);
  CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

std::string ReadBytes(const std::wstring& path) {
  // The wide share flags let the read succeed while another handle has the file open for writing
  // or deleting.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  // A missing or unopenable file reads as an empty string, the same result an empty file gives.
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  // CREATE_ALWAYS truncates an existing file, and a short write counts as failure because put must
  // equal the full size.
  bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size();
  CloseHandle(h);
  return ok;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring Utf8ToWide(const std::string& s) {
  if (s.empty()) return std::wstring();
  // Empty input returns earlier, so this sizing call never gets a length of zero; the second call
  // then fills exactly n characters.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &out[0], n);
  return out;
}

std::string WideToUtf8(const std::wstring& s) {
  if (s.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), &out[0], n, nullptr, nullptr);
  return out;
}

int CountFiles(const std::wstring& folder, const wchar_t* pattern) {
  int n = 0;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"\\" + pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    // Matching folders, "." and ".." among them, are not counted; a pattern with no match returns
    // 0 at the check above.
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return n;
}

}  // namespace testutil
