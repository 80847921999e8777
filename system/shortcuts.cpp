/*
 * Creates the player's desktop shortcut and start-menu folder, and removes desktop and pinned
 * shortcuts that point at the player. Each public function opens a ComScope for its thread. The
 * two that touch the user's folders act only when ScopedDesktopUser reports the desktop user.
 * Folders are resolved from shell item identifiers. Old names are converted from code page 936 to
 * UTF-16 once and compared with a desktop file name only after that link's target has matched the
 * player.
 */
#include "base/file_kind.h"
#include "system/profile_file.h"
#include "system/shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <cstring>

#include "base/text_conversion.h"
#include "log/log.h"
#include "system/desktop_user.h"
#include "system/file_util.h"

namespace {

const char kLogSource[] = "system\\shortcuts.cpp";

// COM for the calling thread, released only when this call initialised it.
class ComScope {
 public:
  // CoInitialize also succeeds, with S_FALSE, when COM is already initialised on this thread, and
  // that result needs its own CoUninitialize as well. So every success is balanced, and a failure
  // is left alone.
  ComScope() : hr_(CoInitialize(nullptr)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// A special folder through its item identifier; empty when unresolved.
std::wstring ResolveFolder(IMalloc* allocator, int csidl) {
  LPITEMIDLIST pidl = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &pidl)) || !pidl) return std::wstring();
  wchar_t path[MAX_PATH] = {};
  BOOL ok = SHGetPathFromIDListW(pidl, path);
  if (allocator) allocator->Free(pidl);
  return ok ? std::wstring(path) : std::wstring();
}

struct ShellFolders {
  std::wstring desktop;
  std::wstring startMenu;
};

// Both folders are resolved with one allocator and belong to whatever identity the thread holds at
// the time, so callers resolve them only after switching to the desktop user.
ShellFolders ResolveShellFolders() {
  ShellFolders folders;
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator))) allocator = nullptr;
  folders.desktop = ResolveFolder(allocator, CSIDL_DESKTOPDIRECTORY);
  folders.startMenu = ResolveFolder(allocator, CSIDL_STARTMENU);
  if (allocator) allocator->Release();
  return folders;
}

// The names are spelt in code page 936 whatever the system's code page is.
std::wstring FromCodePage936(const std::string& text) {
  // Converts in two passes: the first asks for the length, the second converts. Where code page
  // 936 is not installed, the ANSI page is used instead.
  const UINT page = IsValidCodePage(936) ? 936 : CP_ACP;
  int n = MultiByteToWideChar(page, 0, text.data(), int(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(page, 0, text.data(), int(text.size()), &wide[0], n);
  return wide;
}

}  // namespace

// Built once, on the first call; the default argument of RemoveOldShortcuts refers to this same
// list.
const std::vector<std::string>& StandardOldShortcutNames() {
  static const std::vector<std::string> names = {
      "\xD4\xF3\xB6\xFB\xC4\xA3\xC4\xE2\xC6\xF7.lnk",  // 泽尔模拟器.lnk (code page 936)
      "\xD4\xF3\xB6\xFB\xB6\xE0\xBF\xAA\xC6\xF7.lnk",  // 泽尔多开器.lnk (code page 936)
      "Zel.lnk",
      "Polydeck.lnk",
  };
  return names;
}

void CreateDesktopShortcut(const PlayerShortcut& s) {
  {
    // The inner block ends `as_user` and `com` before the closing log line; `com` is created
    // first, so it outlives `as_user`.
    ComScope com;
    // Everything here is the user's: done as the desktop user, or not at all.
    ScopedDesktopUser as_user;
    // Without the desktop user both paths stay empty, so neither the folder nor the shortcut is
    // made.
    ShellFolders folders;
    if (as_user.asDesktopUser())
      folders = ResolveShellFolders();
    else
      SIMLOG_ALWAYS(kLogSource, "no desktop user: no shortcut is made");
    if (!folders.startMenu.empty()) {
      // Made empty on purpose: the product's own programs fill it.
      std::wstring menu = folders.startMenu + s.startMenuFolder;
      if (!PathExists(menu)) CreateDirectoryW(menu.c_str(), nullptr);
    }
    if (!folders.desktop.empty()) {
      std::wstring shortcut = folders.desktop + L"\\" + s.fileName;
      IShellLinkW* link = nullptr;
      if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void**>(&link)))) {
        link->SetPath(s.playerPath.c_str());
        // Arguments are cleared first and set only when the caller gave some.
        link->SetArguments(L"");
        link->SetShowCmd(SW_SHOW);
        link->SetWorkingDirectory(s.workingFolder.c_str());
        if (!s.arguments.empty()) link->SetArguments(s.arguments.c_str());
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
          // Save writes through a link at the name: a link there or above is
          // refused.
          if (IsLinkFreeProfilePath(shortcut)) file->Save(shortcut.c_str(), TRUE);
          file->Release();
        }
        link->Release();
      }
    }
  }
  SIMLOG_DEBUG(kLogSource, "Create shortcuts end");
}

// Loads the link and then reads its target. GetPath must return exactly S_OK, so a link without a
// file-system target counts as a failure and `target` is left untouched. A null `target` only
// tests whether the link can be read.
bool ReadShortcutTarget(const std::wstring& shortcut_path, std::wstring* target) {
  ComScope com;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return false;
  bool ok = false;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t path[MAX_PATH] = {};
    WIN32_FIND_DATAW find_data;
    if (SUCCEEDED(file->Load(shortcut_path.c_str(), STGM_READ)) &&
        link->GetPath(path, MAX_PATH, &find_data, 0) == S_OK) {
      if (target) *target = path;
      ok = true;
    }
    file->Release();
  }
  link->Release();
  return ok;
}

void RemoveOldShortcuts(const std::wstring& player_path, const std::wstring& pinned_name, bool standard_names_only,
                        const std::vector<std::string>& old_names) {
  ComScope com;
  // The user's shortcuts are read and removed as the desktop user, or not at all.
  ScopedDesktopUser as_user;
  if (!as_user.asDesktopUser()) {
    SIMLOG_ALWAYS(kLogSource, "no desktop user: old shortcuts are left");
    return;
  }
  // The pinned shortcut is removed only when both the roaming application-data folder and
  // `pinned_name` are non-empty.
  std::wstring app_data = GetSpecialFolderPath(CSIDL_APPDATA, true);
  if (!app_data.empty() && !pinned_name.empty())
    DeleteProfileFile(app_data + L"\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\" +
                      pinned_name);

  ShellFolders folders = ResolveShellFolders();
  if (folders.desktop.empty()) return;
  const std::wstring& player = player_path;
  std::vector<std::wstring> names;
  // Converted once, not again for every desktop entry.
  for (const std::string& name : old_names) names.push_back(FromCodePage936(name));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folders.desktop + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    const std::wstring full = folders.desktop + L"\\" + data.cFileName;
    if (!HasExtensionIn(full, L".lnk")) continue;
    std::wstring target;
    if (!ReadShortcutTarget(full, &target)) continue;
    // The target must match `player_path` exactly, case included, so a shortcut spelled with
    // different case is kept.
    if (target != player) continue;
    if (standard_names_only) {
      bool standard = false;
      for (const std::wstring& name : names)
        if (_wcsicmp(name.c_str(), data.cFileName) == 0) standard = true;
      if (!standard) continue;
    }
    SIMLOG_DEBUG(kLogSource, "delete desktop path is:%s", WideToAnsi(full).c_str());
    DeleteProfileFile(full);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}
