/*
 * Opens the package for reading with read-only sharing, takes its size through that handle, and
 * wraps both in a holder that closes the handle when its last owner lets go.
 */
#include "installer/cache/package_hold.h"

std::shared_ptr<CHeldPackage> CHeldPackage::Open(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    return nullptr;
  }
  return std::shared_ptr<CHeldPackage>(new CHeldPackage(file, path, uint64_t(size.QuadPart)));
}

CHeldPackage::~CHeldPackage() { CloseHandle(handle_); }
