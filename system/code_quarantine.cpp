/*
 * Finds program code in a folder tree that the installation did not bring and moves it aside.
 * ListTree walks the tree in pre-order without entering links. PlanQuarantine turns that listing
 * into a plan of links, then code files, then folders named like code, keeping every path listed
 * in `brought`. QuarantineCode carries the plan out into a folder that NewQuarantineFolder makes,
 * logging each step. PlanQuarantine depends on ListTree's order: a folder must appear before what
 * it holds for its contents to count as lying inside code.
 */
#include "system/code_quarantine.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <set>

#include "base/text_conversion.h"
#include "log/log.h"
#include "system/folder_access.h"

namespace {

const char kLogSource[] = "system\\code_quarantine.cpp";

// What Windows runs, loads, or lets change what a program loads.
const wchar_t* const kCodeExtensions[] = {
    L".exe", L".dll", L".sys", L".drv",  L".ocx", L".cpl", L".scr", L".com", L".pif",  L".efi",
    L".msi", L".msp", L".mst", L".bat",  L".cmd", L".ps1", L".psm1", L".vbs", L".vbe", L".js",
    L".jse", L".wsf", L".wsh", L".hta",  L".msc", L".ax",  L".tlb",
    // Redirection: a ".local" file or folder, a manifest or a configuration
    // beside a program changes which DLLs it loads.
    L".local", L".manifest", L".config",
};

// Extension checks and the `brought` lookup both lower through here, so their case folding agrees.
std::wstring Lower(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

std::wstring Long(const std::wstring& path) {
  return path.compare(0, 4, L"\\\\?\\") == 0 ? path : L"\\\\?\\" + path;
}

std::wstring NameOf(const std::wstring& relative) {
  size_t slash = relative.rfind(L'\\');
  return slash == std::wstring::npos ? relative : relative.substr(slash + 1);
}

bool ListInto(const std::wstring& root, const std::wstring& relative, int depth, std::vector<TreeEntry>* entries) {
  // Deeper than any product's tree: a loop of the file system, or a trap.
  if (depth > 64) return false;
  const std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(Long(folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, 0);
  // A folder with no entries at all reports ERROR_FILE_NOT_FOUND, which counts as listed; any
  // other error fails the whole listing.
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  std::vector<TreeEntry> here;
  do {
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    TreeEntry entry;
    entry.relative = relative.empty() ? data.cFileName : relative + L"\\" + data.cFileName;
    entry.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    here.push_back(entry);
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return false;
  // The find handle is closed before recursing, so at most one is open at a time. Each entry is
  // pushed before its contents, giving the folders-first order the planner relies on; entries with
  // the reparse flag are never entered.
  for (const TreeEntry& entry : here) {
    entries->push_back(entry);
    if (entry.folder && !entry.link && !ListInto(root, entry.relative, depth + 1, entries)) return false;
  }
  return true;
}

// The read-only flag of a file that is about to move, cleared through a
// handle that does not follow a link.
void ClearReadOnly(const std::wstring& path) {
  HANDLE h = CreateFileW(Long(path).c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  FILE_BASIC_INFO basic = {};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    // In FILE_BASIC_INFO an attribute value of zero means leave unchanged, so a file whose only
    // attribute was read-only gets FILE_ATTRIBUTE_NORMAL instead; the times read above are written
    // back as they were.
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof(basic));
  }
  CloseHandle(h);
}

// The folders of `relative` below `destination`, made as needed; they take
// the work area's list.
bool MakeFoldersFor(const std::wstring& destination, const std::wstring& relative) {
  // Each backslash in `relative` ends one folder to make: "bin\x\a.dll" makes destination\bin and
  // then destination\bin\x, never the file's own name; a folder that already exists is accepted.
  for (size_t slash = relative.find(L'\\'); slash != std::wstring::npos; slash = relative.find(L'\\', slash + 1)) {
    const std::wstring folder = destination + L"\\" + relative.substr(0, slash);
    if (!CreateDirectoryW(Long(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

}  // namespace

bool IsCodeFileName(const std::wstring& name) {
  const std::wstring lower = Lower(name);
  for (const wchar_t* extension : kCodeExtensions) {
    const size_t n = wcslen(extension);
    // The name must be longer than the extension, so ".exe" alone is not code while "Setup.EXE"
    // is, after lowering.
    if (lower.size() > n && lower.compare(lower.size() - n, n, extension) == 0) return true;
  }
  return false;
}

bool ListTree(const std::wstring& root, std::vector<TreeEntry>* entries) {
  entries->clear();
  return ListInto(root, std::wstring(), 0, entries);
}

std::vector<TreeEntry> PlanQuarantine(const std::vector<TreeEntry>& listing, const std::vector<std::wstring>& brought) {
  std::set<std::wstring> kept;
  for (const std::wstring& path : brought) kept.insert(Lower(path));
  std::vector<TreeEntry> links, files, folders;
  std::vector<std::wstring> code_folders;  // "x\app.exe.local\"
  for (const TreeEntry& entry : listing) {
    if (entry.link) {
      links.push_back(entry);
      continue;
    }
    const std::wstring lower = Lower(entry.relative);
    bool inside_code = false;
    for (const std::wstring& folder : code_folders)
      if (lower.compare(0, folder.size(), folder) == 0) inside_code = true;
    if (entry.folder) {
      // A code-named folder inside another is not recorded, because the outer prefix already
      // covers everything below it.
      if (!inside_code && IsCodeFileName(NameOf(entry.relative))) {
        code_folders.push_back(lower + L"\\");
        folders.push_back(entry);
      }
      continue;
    }
    // Inside a code folder any file goes, whatever its name, unless its lowered relative path is
    // among `brought`.
    if ((inside_code || IsCodeFileName(NameOf(entry.relative))) && kept.count(lower) == 0) files.push_back(entry);
  }
  // A folder is emptied before it is removed: the deeper first.
  std::reverse(folders.begin(), folders.end());
  std::vector<TreeEntry> plan = links;
  plan.insert(plan.end(), files.begin(), files.end());
  plan.insert(plan.end(), folders.begin(), folders.end());
  return plan;
}

std::wstring NewQuarantineFolder(const std::wstring& work_area) {
  if (work_area.empty()) return std::wstring();
  const std::wstring base = work_area + L"\\quarantine";
  if (!CreateDirectoryW(base.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return std::wstring();
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t stamp[64];
  _snwprintf(stamp, ARRAYSIZE(stamp), L"%04u%02u%02u-%02u%02u%02u-%lu", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond, GetCurrentProcessId());
  // _snwprintf leaves the buffer unterminated when the text fills it.
  stamp[ARRAYSIZE(stamp) - 1] = 0;
  // The stamp is year, month, day, then hour, minute, second and the process id. A taken name is
  // retried with "-1" up to "-99", and any other creation error gives up at once.
  for (int n = 0; n < 100; ++n) {
    const std::wstring folder = base + L"\\" + stamp + (n ? L"-" + std::to_wstring(n) : std::wstring());
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::wstring();
  }
  return std::wstring();
}

bool QuarantineCode(const std::wstring& root, const std::vector<std::wstring>& brought,
                    const std::wstring& destination, int* moved) {
  if (moved) *moved = 0;
  std::vector<TreeEntry> listing;
  if (!ListTree(root, &listing)) {
    SIMLOG_ALWAYS(kLogSource, "quarantine: %s cannot be read", WideToAnsi(root).c_str());
    return false;
  }
  const std::vector<TreeEntry> plan = PlanQuarantine(listing, brought);
  if (plan.empty()) return true;
  if (destination.empty()) {
    SIMLOG_ALWAYS(kLogSource, "quarantine: no folder for what %s holds", WideToAnsi(root).c_str());
    return false;
  }
  bool all = true;
  for (const TreeEntry& entry : plan) {
    const std::wstring source = root + L"\\" + entry.relative;
    if (entry.link) {
      // A link to a folder goes through RemoveDirectoryW and any other through DeleteFileW, both
      // acting on the link itself rather than its target.
      const bool removed = entry.folder ? RemoveDirectoryW(Long(source).c_str()) != FALSE
                                        : DeleteFileW(Long(source).c_str()) != FALSE;
      SIMLOG_ALWAYS(kLogSource, "quarantine: link %s %s", WideToAnsi(source).c_str(),
                    removed ? "removed" : "could not be removed");
      all = all && removed;
      continue;
    }
    if (entry.folder) {
      // Emptied by the moves above; one that still holds what the package
      // brought stays.
      RemoveDirectoryW(Long(source).c_str());
      continue;
    }
    const std::wstring target = destination + L"\\" + entry.relative;
    // A move to another volume copies and then deletes the source, which a read-only file refuses,
    // so the flag is cleared first.
    ClearReadOnly(source);
    const bool ok = MakeFoldersFor(destination, entry.relative) &&
                    MoveFileExW(Long(source).c_str(), Long(target).c_str(),
                                MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != FALSE;
    if (ok) {
      if (moved) ++*moved;
      SIMLOG_ALWAYS(kLogSource, "quarantined: %s -> %s", WideToAnsi(source).c_str(), WideToAnsi(target).c_str());
    } else {
      SIMLOG_ALWAYS(kLogSource, "quarantine: %s could not be moved (%lu)", WideToAnsi(source).c_str(),
                    GetLastError());
      all = false;
    }
  }
  return all;
}
