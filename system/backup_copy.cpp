/*
 * Checks a recorded backup path against an opened handle before deleting it. RemoveBackupCopy
 * opens the entry itself, not a link's target, without delete sharing, and reads its attributes,
 * size and final path. Each owned folder is resolved to its final path through its own handle, and
 * IsDirectlyInside compares the two resolved paths as text. Deletion is requested through that
 * same handle, so the entry that was checked is the entry that is marked.
 */
#include "system/backup_copy.h"

#include <windows.h>
#include <string>

#include "system/safe_delete.h"

namespace {

// GetFinalPathNameByHandleW with VOLUME_NAME_DOS returns \\?\C:\... or \\?\UNC\srv\s\...;
// stripping the prefix lets both sides compare in plain form, e.g. \\?\UNC\srv\s\a becomes
// \\srv\s\a.
std::wstring WithoutLongPrefix(const std::wstring& path) {
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

bool IsPlainName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return false;
  wchar_t last = name.back();
  return last != L'.' && last != L' ';
}

// Every segment after the drive or share is a plain name.
bool HasOnlyPlainSegments(const std::wstring& path) {
  if (path.find(L'/') != std::wstring::npos) return false;
  size_t start = 0;
  // A drive path needs a backslash at index 2, checked below, and "C:" alone fails because start
  // runs past its size. A UNC path's server and share are checked as plain segments like the rest.
  if (path.size() >= 2 && path[1] == L':') start = 3;                 // "C:\"
  else if (path.compare(0, 2, L"\\\\") == 0) start = 2;               // "\\server\share"
  else return false;                                                  // relative text
  if (start > path.size()) return false;
  if (start == 3 && path[2] != L'\\') return false;
  while (start < path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    if (!IsPlainName(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// Vista and later; looked up at run time so the program still starts on XP.
using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

std::wstring FinalPathOf(HANDLE h) {
  static const FinalPathFn final_path = reinterpret_cast<FinalPathFn>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW"));
  if (!final_path) return std::wstring();
  wchar_t buffer[MAX_PATH * 2] = {};
  DWORD n = final_path(h, buffer, ARRAYSIZE(buffer), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // A return of at least the buffer size is the length the path would need, not a copy; such a
  // path comes back empty, which leaves the file in place.
  if (n == 0 || n >= ARRAYSIZE(buffer)) return std::wstring();
  return WithoutLongPrefix(std::wstring(buffer, n));
}

std::wstring FinalFolderPath(const std::wstring& folder) {
  HANDLE h = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::wstring();
  std::wstring path = FinalPathOf(h);
  CloseHandle(h);
  return path;
}

}  // namespace

bool IsDirectlyInside(const std::wstring& folder, const std::wstring& path) {
  std::wstring f = WithoutLongPrefix(folder), p = WithoutLongPrefix(path);
  while (f.size() > 3 && f.back() == L'\\') f.pop_back();
  if (!HasOnlyPlainSegments(p) || !(HasOnlyPlainSegments(f) || (f.size() == 3 && f[1] == L':'))) return false;
  if (f.back() != L'\\') f += L'\\';
  if (p.size() <= f.size()) return false;
  if (CompareStringOrdinal(p.c_str(), static_cast<int>(f.size()), f.c_str(), static_cast<int>(f.size()), TRUE) !=
      CSTR_EQUAL)
    return false;
  return IsPlainName(p.substr(f.size()));
}

bool RemoveBackupCopy(const std::wstring& path, const std::wstring& size_text,
                      const std::vector<std::wstring>& owned_folders) {
  if (path.empty()) return false;
  // No delete sharing: the name cannot be swapped while we look at it.
  HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool removed = false;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(h, &info) && ClassifyEntry(info.dwFileAttributes) == EntryKind::kFile) {
    unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    std::wstring final_path = FinalPathOf(h);
    bool inside = false;
    for (const std::wstring& folder : owned_folders) {
      if (folder.empty()) continue;
      std::wstring final_folder = FinalFolderPath(folder);
      if (!final_folder.empty() && IsDirectlyInside(final_folder, final_path)) inside = true;
    }
    // The size is compared as decimal text, so a record of "1048576" matches a file of 1048576
    // bytes but "01048576" does not.
    if (inside && std::to_wstring(size) == size_text) removed = MarkOpenEntryForDeletion(h, info.dwFileAttributes);
  }
  CloseHandle(h);
  return removed;
}
