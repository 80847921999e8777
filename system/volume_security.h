// Whether a volume can keep the product safe: only a file system that stores
// access lists (NTFS, ReFS) can keep users other than administrators from
// changing the programs that run elevated. FAT and exFAT store none: anyone
// may change anything there.
#pragma once
#include <windows.h>
#include <string>

enum class VolumeVerdict {
  kKeepsAccessLists,
  kNoAccessLists,  // FAT, exFAT and the like
  kUnknown,        // the volume could not be asked
};

// From what the volume answered (GetVolumeInformation's flags).
VolumeVerdict JudgeVolume(bool answered, DWORD flags);
// The volume of `path` (a path with a drive letter).
VolumeVerdict JudgeVolumeOf(const std::wstring& path);

// A file system named like one that stores access lists ("NTFS", "ReFS").
bool IsAccessListFileSystemName(const std::wstring& name);
// The file system's name of a drive root such as "D:\" (empty when unknown).
std::wstring FileSystemNameOf(const std::wstring& root);
