/*
 * Forces written file data onto the disk, either with one flush of the whole volume or by opening
 * and flushing each file in a folder tree. FlushDataUnder tries FlushVolumeOf first and walks the
 * tree only when the volume cannot be opened. The walk flushes a folder's own files first and
 * collects its subfolders. It descends into them only after the listing handle is closed, stops at
 * the first failure and reports that path through `failed`.
 */
#include "system/data_flush.h"

#include <windows.h>

#include <vector>

namespace {

// Deeper than any package of ours: the walk's stack stays bounded.
const int kMaxDepth = 128;
const int kBusyTries = 10;
const DWORD kBusyWaitMs = 100;

std::wstring Long(const std::wstring& path) {
  if (path.compare(0, 2, L"\\\\") == 0) return path;
  return L"\\\\?\\" + path;
}

bool FlushTree(const std::wstring& folder, int depth, std::wstring* failed) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(Long(folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    // A folder with nothing to list counts as nothing to flush, not as a failure.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    *failed = folder;
    return false;
  }
  std::vector<std::wstring> folders;
  bool ok = true;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    // A link is not ours to flush (nor to follow).
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      folders.push_back(path);
      continue;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    // A program that reads what was just written (a virus scanner) may keep
    // it for a moment.
    for (int attempt = 1;; ++attempt) {
      file = CreateFileW(Long(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      // At most kBusyTries opens, so a file held by another program costs up to nine waits of 100
      // ms before it counts as failed. Any other error ends the retries at once.
      if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == kBusyTries) break;
      Sleep(kBusyWaitMs);
    }
    ok = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!ok) *failed = path;
  } while (ok && FindNextFileW(find, &data));
  FindClose(find);
  for (const std::wstring& below : folders) {
    if (!ok) break;
    // Only a folder that has subfolders at depth 128 fails this way, and it names the first such
    // subfolder.
    if (depth >= kMaxDepth) {
      *failed = below;
      return false;
    }
    ok = FlushTree(below, depth + 1, failed);
  }
  return ok;
}

}  // namespace

bool FlushVolumeOf(const std::wstring& path) {
  wchar_t root[MAX_PATH] = {};
  if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH)) return false;
  wchar_t volume[MAX_PATH] = {};
  std::wstring device;
  if (GetVolumeNameForVolumeMountPointW(root, volume, MAX_PATH)) {
    device = volume;  // \\?\Volume{...}\ : the device is without the last backslash
  } else if (root[0] && root[1] == L':') {
    device = std::wstring(L"\\\\.\\") + root[0] + L":";
  } else {
    return false;
  }
  while (!device.empty() && device.back() == L'\\') device.pop_back();
  HANDLE handle = CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = FlushFileBuffers(handle) != FALSE;
  CloseHandle(handle);
  return ok;
}

bool FlushFilesUnder(const std::wstring& folder, std::wstring* failed) { return FlushTree(folder, 0, failed); }

bool FlushDataUnder(const std::wstring& folder, std::wstring* failed) {
  // Short-circuit: when the volume flush succeeds, no file is walked and `failed` is left
  // untouched.
  return FlushVolumeOf(folder) || FlushFilesUnder(folder, failed);
}
