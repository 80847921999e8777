// The player's desktop shortcut and the removal of shortcuts that an earlier
// installation left. Each operation initialises COM for its own thread.
#pragma once
#include <string>
#include <vector>

// The player's shortcut as an installation makes it.
struct PlayerShortcut {
  std::wstring fileName;         // on the desktop ("Plovex.lnk")
  std::wstring startMenuFolder;  // made empty under the start menu ("\Plovex")
  std::wstring playerPath;
  std::wstring workingFolder;    // the install folder
  std::wstring arguments;        // the player's start parameters
};

// Creates or replaces the desktop shortcut; also makes the (empty)
// start-menu folder.
void CreateDesktopShortcut(const PlayerShortcut& shortcut);

// The target path of a shell link file.
bool ReadShortcutTarget(const std::wstring& shortcut_path, std::wstring* target);

// Shortcut file names of earlier installations, in code page 936 (the first
// two are Simplified Chinese names; the others are ASCII).
const std::vector<std::string>& StandardOldShortcutNames();

// Deletes the pinned taskbar shortcut `pinned_name`, then every desktop
// shortcut whose target is exactly `player_path`; with `standard_names_only`
// only those whose file name is one of `old_names` (code page 936 texts).
// Names are compared in UTF-16: any desktop folder and any code page will do.
void RemoveOldShortcuts(const std::wstring& player_path, const std::wstring& pinned_name, bool standard_names_only,
                        const std::vector<std::string>& old_names = StandardOldShortcutNames());
