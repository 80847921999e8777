// Helpers shared by the archive tests: fixture paths, scratch folders,
// whole-file reads, tree comparison and capture of standard output.
#pragma once
#include <gtest/gtest.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/support/test_files.h"

namespace archive_test {

// Makes two calls: the first, with length -1, returns the size including the terminator, and the
// second fills the buffer. The resize then drops the terminator, so an empty input gives n = 1 and
// an empty result.
inline std::wstring Widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

// Mirrors Widen in the other direction, with the same two-call sizing and the same terminator
// trim.
inline std::string Narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

// A Linux path of the build as Wine shows it.
inline std::wstring FromUnix(const std::string& path) {
  // For example, "/build/x" becomes "Z:\build\x".
  std::wstring w = L"Z:" + Widen(path);
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

inline std::wstring FixtureDir() {
  // Without PLOVEX_BINARY_DIR the fixtures are looked for relative to the current folder.
  const char* bin = getenv("PLOVEX_BINARY_DIR");
  return FromUnix(std::string(bin ? bin : ".") + "/tests/system/archive/fixtures");
}

inline std::wstring Fixture(const std::wstring& name) { return FixtureDir() + L"\\" + name; }

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Reads in 64 KiB chunks until ReadFile fails or returns no bytes. The share flags let it read
// files that others hold open, even for writing or deletion. A missing file yields "<missing>"
// rather than empty contents, so a compared tree shows the difference.
inline std::string ReadFileBytes(const std::wstring& path) {
  std::string out;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  char buf[65536];
  DWORD got;
  while (ReadFile(h, buf, sizeof(buf), &got, nullptr) && got) out.append(buf, got);
  CloseHandle(h);
  return out;
}

// CREATE_ALWAYS creates the file or truncates it, so empty data leaves a zero-length file.
inline void WriteFileBytes(const std::wstring& path, const std::string& data) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  if (!data.empty()) WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr);
  CloseHandle(h);
}

using test_support::RemoveTree;

// A fresh folder under the temporary folder, removed again at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const wchar_t* tag) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // The process id plus a per-process counter give each ScratchDir its own name. RemoveTree
    // first clears anything left under that name by an earlier run.
    static int counter = 0;
    path_ = std::wstring(tmp) + L"plovex_" + tag + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(++counter);
    RemoveTree(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~ScratchDir() { RemoveTree(path_); }
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& rel) const { return path_ + L"\\" + rel; }

 private:
  std::wstring path_;
};

// Relative path -> contents ("<dir>" for folders) of everything under root.
inline void ListTree(const std::wstring& root, const std::wstring& rel, std::map<std::wstring, std::string>* out) {
  WIN32_FIND_DATAW fd;
  std::wstring dir = rel.empty() ? root : root + L"\\" + rel;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring n = fd.cFileName;
    if (n == L"." || n == L"..") continue;
    std::wstring r = rel.empty() ? n : rel + L"\\" + n;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      (*out)[r] = "<dir>";
      ListTree(root, r, out);
    } else {
      (*out)[r] = ReadFileBytes(root + L"\\" + r);
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

inline std::map<std::wstring, std::string> ListTree(const std::wstring& root) {
  std::map<std::wstring, std::string> out;
  ListTree(root, L"", &out);
  return out;
}

// Collects what the code under test writes to standard output.
class StdoutCapture {
 public:
  StdoutCapture() {
    // Beside the test program, so that tests may point the temporary folder elsewhere.
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    file_ = exe;
    file_ = file_.substr(0, file_.rfind(L'\\') + 1) + L"stdout_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    FILE* f = _wfopen(file_.c_str(), L"wb");
    if (!f) {
      ADD_FAILURE() << "cannot capture standard output";
      return;
    }
    // Flushes first so that earlier buffered output still reaches the real stdout. _dup keeps the
    // original descriptor, and after _dup2 stdout's descriptor refers to the file by itself, so
    // closing f leaves the capture open.
    fflush(stdout);
    saved_ = _dup(_fileno(stdout));
    _dup2(_fileno(f), _fileno(stdout));
    fclose(f);
  }
  ~StdoutCapture() { Stop(); }
  // Only the first call restores stdout, reads and deletes the file, and drops the '\r' of each
  // "\r\n" pair. Later calls, including the one from the destructor, return the kept text.
  std::string Stop() {
    if (saved_ >= 0) {
      fflush(stdout);
      _dup2(saved_, _fileno(stdout));
      _close(saved_);
      saved_ = -1;
      std::string raw = ReadFileBytes(file_);
      DeleteFileW(file_.c_str());
      for (size_t i = 0; i < raw.size(); i++)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text_ += raw[i];
    }
    return text_;
  }

 private:
  std::wstring file_;
  // -1 while not capturing: either before a successful start, after a failed start, or once Stop
  // has run.
  int saved_ = -1;
  std::string text_;
};

}  // namespace archive_test
