/*
 * Keeps file operations in the user's profile from being redirected by reparse points.
 * LinkCheckSteps splits a path below its check root (from ProfileCheckRoot) into one entry per
 * folder and the file, and IsLinkFreeProfilePath opens each entry without following links.
 * OpenProfileFile combines the desktop-user gate, that path check, an open that does not follow a
 * link at the file, a second check on the handle, and truncation deferred until after it. The
 * read, write, replace and delete helpers all go through these checks.
 */
#include "system/profile_file.h"

#include <windows.h>
#include <shlobj.h>
#include <string>
#include <vector>

#include "system/desktop_user.h"

namespace {

// Backslashes cannot occur because segments are split on them; an empty segment comes from a
// doubled or trailing backslash, so "C:\a\" fails.
bool IsPlainSegment(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos;
}

// Stops at three characters, so "C:\" keeps its separator while "C:\Users\" becomes "C:\Users".
std::wstring TrimSeparators(std::wstring path) {
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

bool IsReparsePoint(const std::wstring& path, bool* missing) {
  *missing = false;
  // Backup semantics let a folder be opened, and the reparse flag opens a link itself instead of
  // its target, so the attribute read describes this very entry.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return !*missing;  // what we may not look at counts as a link
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  bool link = !GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  CloseHandle(h);
  return link;
}

bool IsLinkHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info = {};
  return !GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

bool LinkCheckSteps(const std::wstring& root, const std::wstring& path, std::vector<std::wstring>* steps) {
  steps->clear();
  if (root.empty() || path.empty() || root.find(L'/') != std::wstring::npos) return false;
  std::wstring base = TrimSeparators(root);
  // Example: root "C:\Users\me\" gives base "C:\Users\me" and prefix "C:\Users\me\"; root "C:\"
  // keeps "C:\" as both.
  std::wstring prefix = base.back() == L'\\' ? base : base + L'\\';
  if (path.size() <= prefix.size() ||
      CompareStringOrdinal(path.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                           static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL)
    return false;
  steps->push_back(base);
  std::wstring rest = path.substr(prefix.size());
  std::wstring current = TrimSeparators(prefix);
  size_t start = 0;
  // For path "C:\Users\me\AppData\x.ini" the steps are "C:\Users\me", "C:\Users\me\AppData" and
  // "C:\Users\me\AppData\x.ini"; after the last segment start passes the end and the loop stops.
  // The segments keep the path's own case.
  while (start <= rest.size()) {
    size_t end = rest.find(L'\\', start);
    if (end == std::wstring::npos) end = rest.size();
    std::wstring segment = rest.substr(start, end - start);
    if (!IsPlainSegment(segment)) {
      steps->clear();
      return false;
    }
    current = (current.back() == L'\\' ? current : current + L'\\') + segment;
    steps->push_back(current);
    start = end + 1;
  }
  return true;
}

std::wstring ProfileCheckRoot(const std::wstring& path) {
  wchar_t profile[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile))) {
    std::vector<std::wstring> steps;
    if (LinkCheckSteps(profile, path, &steps)) return profile;
  }
  // A path outside the profile is checked from its drive root; anything without a drive letter,
  // such as a UNC path, gets an empty root, which LinkCheckSteps refuses.
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return path.substr(0, 3);
  return std::wstring();
}

bool IsLinkFreeProfilePath(const std::wstring& path) {
  std::vector<std::wstring> steps;
  if (!LinkCheckSteps(ProfileCheckRoot(path), path, &steps)) return false;
  for (const std::wstring& step : steps) {
    bool missing = false;
    // The root itself is a step, so a profile folder that is a reparse point refuses every path
    // below it.
    if (IsReparsePoint(step, &missing)) return false;
    if (missing) return true;  // nothing below a missing folder exists yet
  }
  return true;
}

bool ChangesProfileFile(DWORD access, DWORD disposition) {
  const DWORD writing = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES |
                        FILE_WRITE_EA | DELETE | WRITE_DAC | WRITE_OWNER | MAXIMUM_ALLOWED;
  // Any disposition but OPEN_EXISTING counts, since even OPEN_ALWAYS may create the file;
  // MAXIMUM_ALLOWED counts because it can grant write access.
  return (access & writing) != 0 || disposition != OPEN_EXISTING;
}

bool MayOpenProfileFile(bool as_desktop_user, DWORD access, DWORD disposition) {
  return as_desktop_user || !ChangesProfileFile(access, disposition);
}

HANDLE OpenProfileFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
  // The desktop user is held for the whole function, so the checks and the open run under the same
  // identity.
  ScopedDesktopUser as_user;
  if (!MayOpenProfileFile(as_user.asDesktopUser(), access, disposition)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (!IsLinkFreeProfilePath(path)) return INVALID_HANDLE_VALUE;
  // Truncation happens only after the handle is known to be no link.
  DWORD first = disposition == CREATE_ALWAYS ? OPEN_ALWAYS
                : disposition == TRUNCATE_EXISTING ? OPEN_EXISTING
                                                   : disposition;
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, first,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // Past this point any failure closes the handle; a file already created by OPEN_ALWAYS is left
  // behind.
  if (h == INVALID_HANDLE_VALUE) return h;
  if (IsLinkHandle(h)) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  // Runs only for CREATE_ALWAYS and TRUNCATE_EXISTING: the now-empty file keeps its place and the
  // handle is returned.
  if (first != disposition &&
      (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(h))) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

bool ReadProfileFile(const std::wstring& path, std::string* bytes) {
  bytes->clear();
  // GENERIC_READ with OPEN_EXISTING is no change, so reading works without a desktop user.
  HANDLE h = OpenProfileFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[64 * 1024];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(h, buffer, sizeof(buffer), &got, nullptr) != FALSE) && got > 0) bytes->append(buffer, got);
  CloseHandle(h);
  return ok;
}

bool WriteProfileFile(const std::wstring& path, const std::string& bytes, bool append) {
  HANDLE h = OpenProfileFile(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                             append ? OPEN_ALWAYS : CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  // Empty bytes still create or truncate the file; a short write returns false and leaves what was
  // written.
  bool ok = bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                              done == bytes.size());
  CloseHandle(h);
  return ok;
}

bool ReplaceProfileFile(const std::wstring& path, const std::string& bytes) {
  ScopedDesktopUser as_user;
  if (!as_user.asDesktopUser()) return false;
  // An existing "<path>.new" is truncated and reused, and it passes the same link checks through
  // WriteProfileFile.
  const std::wstring temporary = path + L".new";
  if (!WriteProfileFile(temporary, bytes, false)) return false;
  // The target is checked again right before the swap; a link planted at it
  // is itself replaced (a rename never writes through the link).
  if (!IsLinkFreeProfilePath(path) ||
      !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

bool DeleteProfileFile(const std::wstring& path) {
  ScopedDesktopUser as_user;
  if (!as_user.asDesktopUser() || !IsLinkFreeProfilePath(path)) return false;
  HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  // A read-only file is deleted too; a link goes as itself.
  FILE_BASIC_INFO basic = {};
  // Deletion on close is refused for a read-only file, so the flag is cleared first; an attribute
  // value of 0 would mean "leave unchanged", hence FILE_ATTRIBUTE_NORMAL. If clearing fails, the
  // disposition call below fails instead.
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof(basic));
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  // The file goes when this last handle closes.
  bool ok = SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
  CloseHandle(h);
  return ok;
}
