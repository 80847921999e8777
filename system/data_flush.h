// Puts written file data on the disk before something that relies on it is
// recorded (the commit mark of a staged installation): the whole volume in
// one flush where the process may (an administrator may), else file by file.
// Blocks on the disk: never on the UI thread.
#pragma once
#include <string>

// Flushes the volume that holds `path`; false when the volume cannot be
// opened for it (not an administrator, or a system that does not allow it).
bool FlushVolumeOf(const std::wstring& path);
// Flushes every file under `folder`, never through a link. False when one
// of them cannot be opened or flushed (`failed` names it).
bool FlushFilesUnder(const std::wstring& folder, std::wstring* failed);
// The volume, else every file.
bool FlushDataUnder(const std::wstring& folder, std::wstring* failed);
