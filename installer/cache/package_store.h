// The package file's work on the file thread, as the download sees it: make
// the file at its full size, then hold it and check its MD5. Results come
// back on the caller's thread. The program's store runs on the file thread;
// a test answers by hand.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "installer/cache/package_check.h"
#include "installer/cache/package_hold.h"

struct PackageCheckOutcome {
  PackageCheckResult result = kPackageMd5Match;
  // The checked package, held against change (null unless it matched).
  std::shared_ptr<CHeldPackage> held;
};

class PackageStore {
 public:
  virtual ~PackageStore() = default;
  // A new file of `size` bytes at `path`. `error` is 0 when it was made,
  // net::FETCH_ERROR_DISK_FULL when its volume has no room for it, else
  // net::FETCH_ERROR_FILE_SIZE.
  virtual void Preallocate(const std::wstring& path, uint64_t size, std::function<void(int error)> done) = 0;
  // Holds the file and checks it against `md5` and `size`; a package that
  // fails is let go and deleted.
  virtual void HoldAndCheck(const std::wstring& path, const std::string& md5, uint64_t size,
                            std::function<void(PackageCheckOutcome)> done) = 0;
};

// File-thread work with its answer on the UI thread.
PackageStore* ProgramPackageStore();
