/*
 * File and folder helpers of the install flow, all thin layers over Win32 and shell calls. Folder
 * chains are created by walking path prefixes separator by separator. Deletion falls back from
 * deleting, to renaming aside, to scheduling at restart. Tree removal is handed to
 * DeleteTreeNoFollow, so no link is ever followed.
 */
#include "system/file_util.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <vector>

#include "base/file_kind.h"
#include "system/safe_delete.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Prefixes that name no folder to create: nothing, a drive ("C:"), a bare
// separator, and the "\\server" and "\\server\share" parts of a UNC path.
bool IsUncreatablePrefix(const std::wstring& prefix) {
  if (prefix.empty()) return true;
  if (prefix.size() == 2 && prefix[1] == L':') return true;
  if (prefix.find_first_not_of(L"\\/") == std::wstring::npos) return true;
  // UNC prefix: fewer than two separators after the leading pair means only the server or share.
  // For example, \\srv\share gives 1 and is skipped, while \\srv\share\dir gives 2 and is created.
  if (prefix.size() > 2 && IsSeparator(prefix[0]) && IsSeparator(prefix[1])) {
    int separators = 0;
    for (size_t i = 2; i < prefix.size(); ++i)
      if (IsSeparator(prefix[i])) ++separators;
    return separators < 2;
  }
  return false;
}

bool IsRootPath(const std::wstring& path) {
  if (path.size() == 3 && path[1] == L':' && IsSeparator(path[2])) return true;
  if (path.size() == 1 && IsSeparator(path[0])) return true;
  return false;
}

}  // namespace

bool CreateFolder(const std::wstring& path) {
  if (path.empty()) return false;
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  // A file of that name is not a folder.
  return GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(path);
}

bool CreateParentFolders(const std::wstring& path) {
  if (path.empty() || path.size() >= 261) return false;
  if (IsRootPath(path)) return true;
  bool result = false;
  // For C:\a\b\c.txt the separators at 2, 4 and 6 yield C: (skipped), C:\a and C:\a\b. A failure
  // early on does not stop later attempts.
  for (size_t i = 0; i < path.size(); ++i) {
    if (!IsSeparator(path[i])) continue;
    std::wstring prefix = path.substr(0, i);
    if (IsUncreatablePrefix(prefix)) continue;
    result = CreateFolder(prefix);
  }
  return result;
}

std::wstring ParentFolderOf(const std::wstring& path) {
  size_t pos = path.find_last_of(L"\\/");
  if (pos == std::wstring::npos) return std::wstring();
  return path.substr(0, pos + 1);
}

bool CreateEmptyFile(const std::wstring& path) {
  if (path.empty()) return false;
  std::wstring parent = ParentFolderOf(path);
  // The parent ends with a separator, so its last folder is created too. The outcome is ignored
  // and CreateFileW alone decides.
  if (!parent.empty()) CreateParentFolders(parent);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::wstring CanonicalizePath(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  // At most MAX_PATH characters are kept, since the output buffer holds no more.
  std::wstring in = path.substr(0, MAX_PATH);
  for (wchar_t& c : in)
    if (c == L'/') c = L'\\';
  wchar_t out[MAX_PATH] = {};
  if (!PathCanonicalizeW(out, in.c_str())) return std::wstring();
  return out;
}

int DeleteFileForce(const std::wstring& path) {
  if (!IsFile(path)) return 1;
  // Clears read-only and similar attributes that would make DeleteFileW fail.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (DeleteFileW(path.c_str())) return 1;
  // A running program can often be renamed though not deleted: move it aside
  // so that its name is free at once.
  std::wstring aside = path + L".tmp";
  // Replacing an existing .tmp lets a leftover from an earlier run be overwritten.
  if (MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    if (!DeleteFileW(aside.c_str()))
      MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  } else {
    // The file cannot even be renamed, so it is left for the next restart, and its name stays
    // taken until then.
    MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
  return 0;
}

bool DeleteFolderShell(const std::wstring& path) {
  if (path.empty()) return true;
  std::wstring folder = path;
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  // A file (or a link) of that name goes as itself.
  DeleteFileW(folder.c_str());
  return DeleteTreeNoFollow(folder, true);
}

bool IsEnumerableFolder(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

bool DeleteTree(const std::wstring& path, bool remove_self) {
  return DeleteTreeNoFollow(path, remove_self);
}

bool HasExtensionIn(const std::wstring& path, const std::wstring& extensions) {
  if (path.empty() || extensions.empty()) return false;
  std::wstring canonical = CanonicalizePath(path);
  if (canonical.empty() || !PathExists(canonical)) return false;
  size_t name_start = canonical.find_last_of(L"\\/");
  name_start = name_start == std::wstring::npos ? 0 : name_start + 1;
  size_t dot = canonical.rfind(L'.');
  if (dot == std::wstring::npos || dot < name_start) return false;
  std::wstring ext = canonical.substr(dot);
  // A single extension such as .exe matches first by itself. Otherwise the lowered extension is
  // searched within the lowered list, so .exe is found in .dll;.exe.
  if (lstrcmpiW(ext.c_str(), extensions.c_str()) == 0) return true;
  std::wstring lower_ext = ext, lower_list = extensions;
  CharLowerBuffW(&lower_ext[0], static_cast<DWORD>(lower_ext.size()));
  CharLowerBuffW(&lower_list[0], static_cast<DWORD>(lower_list.size()));
  return lower_list.find(lower_ext) != std::wstring::npos;
}

int GetFileSize32(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD size = GetFileSize(file, nullptr);
  CloseHandle(file);
  return static_cast<int>(size);
}

std::wstring GetSpecialFolderPath(int csidl, bool create) {
  wchar_t path[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPathW(nullptr, path, csidl, create ? TRUE : FALSE)) return std::wstring();
  return path;
}

void RemoveDownloadedPackage(const std::wstring& package_path, const std::wstring& package_folder) {
  // The package file is deleted only when its path runs through a ZelInsPackFileder folder. The
  // package folder is removed in any case.
  if (package_path.find(L"ZelInsPackFileder\\") != std::wstring::npos) DeleteFileForce(package_path);
  DeleteFolderShell(package_folder);
}
