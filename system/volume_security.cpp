/*
 * Classifies a volume by whether its file system keeps access lists, either from the volume's
 * flags or from its file system name, asking the volume through GetVolumeInformationW.
 */
#include "system/volume_security.h"

VolumeVerdict JudgeVolume(bool answered, DWORD flags) {
  if (!answered) return VolumeVerdict::kUnknown;
  return (flags & FILE_PERSISTENT_ACLS) ? VolumeVerdict::kKeepsAccessLists : VolumeVerdict::kNoAccessLists;
}

VolumeVerdict JudgeVolumeOf(const std::wstring& path) {
  // Only a drive-letter path such as "C:\x" qualifies; UNC or relative paths give kUnknown, and
  // the first three characters form the root "C:\".
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return VolumeVerdict::kUnknown;
  const std::wstring root = path.substr(0, 3);
  DWORD flags = 0;
  const bool answered = GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) != FALSE;
  return JudgeVolume(answered, flags);
}

bool IsAccessListFileSystemName(const std::wstring& name) {
  return CompareStringOrdinal(name.c_str(), -1, L"NTFS", -1, TRUE) == CSTR_EQUAL ||
         CompareStringOrdinal(name.c_str(), -1, L"ReFS", -1, TRUE) == CSTR_EQUAL;
}

std::wstring FileSystemNameOf(const std::wstring& root) {
  wchar_t name[32] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, ARRAYSIZE(name)))
    return std::wstring();
  return name;
}
