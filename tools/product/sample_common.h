// Small helpers shared by the sample product programs: where the program
// lives, what it was started with, and the files through which a test reads
// and steers it.
#pragma once
#include <windows.h>
#include <string>

namespace sample {

inline std::wstring ModulePath(HMODULE module = nullptr) {
  wchar_t buf[MAX_PATH * 2] = {};
  DWORD n = GetModuleFileNameW(module, buf, ARRAYSIZE(buf));
  return std::wstring(buf, n);
}

// The folder of the program, with its trailing backslash.
inline std::wstring ModuleFolder() {
  std::wstring path = ModulePath();
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The program's file name without its extension ("engine7").
inline std::wstring ModuleStem() {
  std::wstring path = ModulePath();
  size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

inline std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

inline std::wstring CurrentFolder() {
  wchar_t buf[MAX_PATH * 2] = {};
  DWORD n = GetCurrentDirectoryW(ARRAYSIZE(buf), buf);
  return std::wstring(buf, n);
}

// Writes the whole file under a temporary name and then renames it, so that
// a reader never sees half of it.
inline bool WriteFileAtomically(const std::wstring& path, const std::string& bytes) {
  std::wstring temp = path + L".part";
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
            done == bytes.size();
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

inline bool AppendToFile(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) != FALSE;
  CloseHandle(h);
  return ok;
}

inline bool ReadSmallFile(const std::wstring& path, std::string* bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[4096];
  DWORD got = 0;
  bytes->clear();
  while (ReadFile(h, buf, sizeof(buf), &got, nullptr) && got > 0) bytes->append(buf, got);
  CloseHandle(h);
  return true;
}

// Records this start beside the program as "<stem>.run":
//   command=<the whole command line>
//   folder=<the current folder>
//   pid=<process id>
inline void RecordStart() {
  std::string text = "command=" + Utf8(GetCommandLineW()) + "\r\n" +
                     "folder=" + Utf8(CurrentFolder()) + "\r\n" +
                     "pid=" + std::to_string(GetCurrentProcessId()) + "\r\n";
  WriteFileAtomically(ModuleFolder() + ModuleStem() + L".run", text);
}

// The exit code a test chose by putting "<stem>.exitcode" (decimal text)
// beside the program; `fallback` without that file.
inline int ChosenExitCode(int fallback) {
  std::string text;
  if (!ReadSmallFile(ModuleFolder() + ModuleStem() + L".exitcode", &text)) return fallback;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return fallback;
  long long value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 0x7FFFFFFFLL)
    value = value * 10 + (text[i++] - '0');
  return static_cast<int>(negative ? -value : value);
}

// The value of `-installpath:` in the command line: the quoted text when it
// starts with a quote, else up to the next blank. Empty when absent.
inline std::wstring InstallPathArgument() {
  std::wstring line = GetCommandLineW();
  const std::wstring key = L"-installpath:";
  size_t at = line.find(key);
  if (at == std::wstring::npos) return std::wstring();
  size_t start = at + key.size();
  if (start < line.size() && line[start] == L'"') {
    size_t end = line.find(L'"', start + 1);
    if (end == std::wstring::npos) return line.substr(start + 1);
    return line.substr(start + 1, end - start - 1);
  }
  size_t end = line.find(L' ', start);
  return line.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

inline void MakeFolderTree(const std::wstring& path) {
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\' || path[i] == L'/')
      CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
}

}  // namespace sample
