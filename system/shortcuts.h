// The player's desktop shortcut and the removal of shortcuts that an earlier
// installation left. Each operation initialises COM for its own thread.
#pragma once
#include <string>
#include <vector>

// Creates or replaces desktop\shortcutName pointing at the player, working
// folder installPath; also makes the (empty) start-menu folder shortcutFolder.
void CreateDesktopShortcut();

// The target path of a shell link file.
bool ReadShortcutTarget(const std::wstring& shortcut_path, std::wstring* target);

// Shortcut file names of earlier installations, in code page 936 (the first
// two are Simplified Chinese names; the others are ASCII).
const std::vector<std::string>& StandardOldShortcutNames();

// Deletes the pinned taskbar shortcut, then every desktop shortcut whose
// target is exactly the player path; with `standard_names_only` only those
// whose file name is one of `old_names` (code page 936 texts). Names are
// compared in UTF-16: any desktop folder and any code page will do.
void RemoveOldShortcuts(bool standard_names_only,
                        const std::vector<std::string>& old_names = StandardOldShortcutNames());
