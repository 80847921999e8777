// Small helpers shared by the shell's tests.
#pragma once
#include <windows.h>
#include <string>

#include "tests/support/test_files.h"

namespace testutil {

// A new, empty folder under the temporary folder, removed with its files
// (one level deep and nested) when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const wchar_t* tag);
  ~TempFolder();
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

using test_support::RemoveTree;
std::string ReadBytes(const std::wstring& path);
bool WriteBytes(const std::wstring& path, const std::string& bytes);
bool Exists(const std::wstring& path);
std::wstring Utf8ToWide(const std::string& s);
std::string WideToUtf8(const std::wstring& s);
// Names of the files in a folder matching a pattern such as L"ZEL*".
int CountFiles(const std::wstring& folder, const wchar_t* pattern);

}  // namespace testutil
