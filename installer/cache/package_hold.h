// The downloaded package held open from its check to the end of its
// extraction: opened for reading and shared for reading only, so that while
// it is held no program can write, replace, rename or delete the file. The
// bytes that were hashed are then the bytes that are extracted, by us
// through the handle and by the archive tool through the path.
#pragma once
#include <windows.h>
#include <cstdint>
#include <memory>
#include <string>

class CHeldPackage {
 public:
  // Null when the file cannot be opened so (missing, or another handle may
  // still write it).
  static std::shared_ptr<CHeldPackage> Open(const std::wstring& path);
  ~CHeldPackage();

  HANDLE handle() const { return handle_; }
  const std::wstring& path() const { return path_; }
  uint64_t size() const { return size_; }

 private:
  CHeldPackage(HANDLE handle, const std::wstring& path, uint64_t size)
      : handle_(handle), path_(path), size_(size) {}
  CHeldPackage(const CHeldPackage&) = delete;
  CHeldPackage& operator=(const CHeldPackage&) = delete;

  HANDLE handle_;
  std::wstring path_;
  uint64_t size_;
};
