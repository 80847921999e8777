/*
 * Decides which folder a user's text names. ResolveInstallFolderText applies the purely textual
 * rule against a given set of system folders, which makes it testable. ResolveUserInstallFolder
 * builds that set from this machine with CurrentSystemFolders and runs the rule. It then rechecks
 * the long form of what exists, asks the environment's usable-path check, and applies
 * AvoidForeignFolder with FolderContentOf as the probe. When that moves into the product folder,
 * the rule is run again on the new path.
 */
#include "system/install_folder_text.h"

#include <windows.h>
#include <shlobj.h>

#include "system/admin_folder.h"
#include "system/env_checks.h"
#include "system/file_util.h"

namespace {

// ASCII letters only, so any other first character makes the text kInstallFolderNotLocal.
bool IsDriveLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Upper case without the locale's rules (the same on every system).
std::wstring Upper(const std::wstring& s) {
  std::wstring out = s;
  if (!out.empty()) CharUpperBuffW(&out[0], DWORD(out.size()));
  return out;
}

std::wstring WithoutTrailingSlash(const std::wstring& s) {
  std::wstring out = s;
  while (out.size() > 3 && out.back() == L'\\') out.pop_back();
  return out;
}

bool HasBadCharacter(const std::wstring& rest) {
  for (wchar_t c : rest) {
    if (c < 0x20) return true;
    // Zero is already caught above, so the terminator that wcschr would also match never reaches
    // it.
    if (wcschr(L"/:*?\"<>|", c)) return true;
  }
  return false;
}

// Every part between backslashes: not empty, not starting with a dot (".",
// "..", ".\x"), not ending in a dot or a blank.
bool HasBadPart(const std::wstring& rest) {
  size_t start = 0;
  // The "<=" also visits the part after the last backslash. So "a\\b" yields "a", "" and "b", and
  // the empty part refuses the whole text.
  while (start <= rest.size()) {
    size_t end = rest.find(L'\\', start);
    if (end == std::wstring::npos) end = rest.size();
    std::wstring part = rest.substr(start, end - start);
    if (part.empty() || part.front() == L'.' || part.back() == L'.' || part.back() == L' ') return true;
    start = end + 1;
  }
  return false;
}

bool IsSystemFolder(const std::wstring& folder, const SystemFolderSet& system) {
  const std::wstring f = Upper(folder);
  for (const std::wstring& s : system.withContents) {
    if (s.empty()) continue;
    std::wstring u = Upper(WithoutTrailingSlash(s));
    // Comparing against u plus a backslash keeps "C:\WINDOWSX" from matching "C:\WINDOWS", while
    // "C:\WINDOWS\TEMP" does match.
    if (f == u || f.compare(0, u.size() + 1, u + L"\\") == 0) return true;
  }
  for (const std::wstring& s : system.exact)
    if (!s.empty() && f == Upper(WithoutTrailingSlash(s))) return true;
  // Every drive's Program Files top folders, whatever this system calls its own.
  const std::wstring top = f.substr(2);
  return top == L"\\PROGRAM FILES" || top == L"\\PROGRAM FILES (X86)";
}

std::wstring KnownFolder(int csidl) { return GetSpecialFolderPath(csidl, false); }

// The long form of the folder's longest existing part, with the rest as given.
std::wstring LongForm(const std::wstring& folder) {
  std::wstring head = folder, tail;
  for (;;) {
    wchar_t buf[MAX_PATH] = {};
    DWORD n = GetLongPathNameW(head.c_str(), buf, MAX_PATH);
    // A return of MAX_PATH or more means the buffer was too small. That counts as failure, and a
    // shorter head is tried.
    if (n > 0 && n < MAX_PATH) {
      std::wstring found(buf);
      // Keeps a found form that ends in a backslash from doubling it when the tail is appended.
      if (!tail.empty() && !found.empty() && found.back() == L'\\') found.pop_back();
      return found + tail;
    }
    size_t slash = head.rfind(L'\\');
    if (slash == std::wstring::npos || slash <= 2) return folder;  // a root has no other form
    // Example: "C:\PROGRA~1\New\Sub", with New missing, moves "\Sub" and then "\New" into the tail
    // until "C:\PROGRA~1" resolves. The result is "C:\Program Files\New\Sub".
    tail = head.substr(slash) + tail;
    head = head.substr(0, slash);
  }
}

}  // namespace

InstallFolderVerdict ResolveInstallFolderText(const std::wstring& text, const std::wstring& product_folder,
                                              const SystemFolderSet& system, std::wstring* folder) {
  if (text.empty()) return kInstallFolderEmpty;
  if (text.size() < 3 || !IsDriveLetter(text[0]) || text[1] != L':' || text[2] != L'\\')
    return kInstallFolderNotLocal;
  std::wstring result = text;
  // Only one trailing backslash goes, so in "D:\a\\" the second one leaves an empty part that
  // HasBadPart refuses.
  if (result.size() > 3 && result.back() == L'\\') result.pop_back();
  if (result.size() == 3) {
    // A drive root becomes a folder under it: never the root itself.
    if (product_folder.empty()) return kInstallFolderMalformed;
    // For example, "D:\" with product folder "App" becomes "D:\App". The product folder is then
    // judged by the same checks as typed text.
    result += product_folder;
  }
  const std::wstring rest = result.substr(3);
  if (HasBadCharacter(rest) || HasBadPart(rest)) return kInstallFolderMalformed;
  // Measured after a root has been expanded, so the appended product folder counts toward the
  // limit.
  if (result.size() > kMaxInstallFolderLength) return kInstallFolderTooLong;
  if (IsSystemFolder(result, system)) return kInstallFolderSystem;
  // A null folder lets a caller only judge the text.
  if (folder) *folder = result;
  return kInstallFolderAccepted;
}

SystemFolderSet CurrentSystemFolders() {
  SystemFolderSet set;
  wchar_t buf[MAX_PATH] = {};
  UINT n = GetSystemWindowsDirectoryW(buf, MAX_PATH);
  if (n > 0 && n < MAX_PATH) set.withContents.push_back(buf);
  n = GetWindowsDirectoryW(buf, MAX_PATH);
  if (n > 0 && n < MAX_PATH) set.withContents.push_back(buf);
  // KnownFolder can give an empty text, and IsSystemFolder skips empty entries.
  for (int csidl : {CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_SYSTEMX86}) set.withContents.push_back(KnownFolder(csidl));
  for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON,
                    CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_COMMON_APPDATA, CSIDL_PROFILE, CSIDL_COMMON_DOCUMENTS})
    set.exact.push_back(KnownFolder(csidl));
  // The profiles folder holds every user's profile.
  std::wstring profile = KnownFolder(CSIDL_PROFILE);
  size_t slash = profile.rfind(L'\\');
  // "C:\Users\me" adds "C:\Users". The "> 2" keeps a profile that sits directly under a root from
  // adding the root itself.
  if (slash != std::wstring::npos && slash > 2) set.exact.push_back(profile.substr(0, slash));
  // The 64-bit Program Files that a 32-bit program is not told about.
  n = GetEnvironmentVariableW(L"ProgramW6432", buf, MAX_PATH);
  if (n > 0 && n < MAX_PATH) set.exact.push_back(buf);
  return set;
}

InstallFolderVerdict ResolveUserInstallFolder(const std::wstring& text, const std::wstring& product_folder,
                                              std::wstring* folder) {
  const SystemFolderSet system = CurrentSystemFolders();
  std::wstring result;
  InstallFolderVerdict verdict = ResolveInstallFolderText(text, product_folder, system, &result);
  if (verdict != kInstallFolderAccepted) return verdict;
  const std::wstring long_form = LongForm(result);
  // Only the system-folder rule is rerun on the long form; the resolved result stays the short
  // text.
  if (long_form != result && IsSystemFolder(long_form, system)) return kInstallFolderSystem;
  CEnvironmentChecks checks;
  // The usable-path check sees the folder before any product folder is appended.
  if (!checks.IsUsableInstallPath(result)) return kInstallFolderUnusable;
  std::wstring own;
  verdict = AvoidForeignFolder(result, product_folder, FolderContentOf, &own);
  if (verdict != kInstallFolderAccepted) return verdict;
  if (own != result) {
    // The product folder inside it is checked like the text itself.
    verdict = ResolveInstallFolderText(own, product_folder, system, &own);
    if (verdict != kInstallFolderAccepted) return verdict;
  }
  if (folder) *folder = own;
  return kInstallFolderAccepted;
}

FolderContent FolderContentOf(const std::wstring& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FolderContent::kMissing;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FolderContent::kNotAFolder;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  // A folder that cannot be listed is reported as kEmpty.
  if (find == INVALID_HANDLE_VALUE) return FolderContent::kEmpty;
  // What a run of ours that was cut short leaves makes no folder another's.
  auto counts = [](const wchar_t* name) {
    // Names are compared without regard to case; "." and ".." never make a folder count as holding
    // something.
    for (const wchar_t* ours : {L".", L"..", kStagingFolderName, kCommitMarkName, kRepairPendingName})
      if (_wcsicmp(name, ours) == 0) return false;
    return true;
  };
  bool any = false;
  do {
    any = counts(data.cFileName);
  } while (!any && FindNextFileW(find, &data));
  FindClose(find);
  return any ? FolderContent::kNonEmpty : FolderContent::kEmpty;
}

InstallFolderVerdict AvoidForeignFolder(const std::wstring& folder, const std::wstring& product_folder,
                                        const std::function<FolderContent(const std::wstring&)>& content_of,
                                        std::wstring* result) {
  // A missing path, an empty folder or a file is taken unchanged; only a folder that holds
  // something is avoided.
  if (content_of(folder) != FolderContent::kNonEmpty) {
    *result = folder;
    return kInstallFolderAccepted;
  }
  if (product_folder.empty()) return kInstallFolderTaken;
  const std::wstring own = folder + L"\\" + product_folder;
  // The product folder is used when it is missing, empty or not a folder.
  if (content_of(own) == FolderContent::kNonEmpty) return kInstallFolderTaken;
  *result = own;
  return kInstallFolderAccepted;
}

const char* InstallFolderVerdictText(InstallFolderVerdict verdict) {
  switch (verdict) {
    case kInstallFolderAccepted: return "accepted";
    case kInstallFolderEmpty: return "empty";
    case kInstallFolderNotLocal: return "not a local folder with a drive letter";
    case kInstallFolderMalformed: return "not a folder name";
    case kInstallFolderTooLong: return "too long";
    case kInstallFolderSystem: return "a system folder";
    case kInstallFolderUnusable: return "not on a usable fixed disk";
    case kInstallFolderTaken: return "it and its product folder hold another's files";
  }
  // Reached only for a value outside the enumeration.
  return "unknown";
}
