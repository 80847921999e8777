// The package file's work on the file thread, as the download sees it: make
// the file at its full size, then hold it and check its MD5. Results come
// back on the caller's thread. The program's store runs on the file thread;
// a test answers by hand.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/byte_ranges.h"
#include "installer/cache/package_check.h"
#include "installer/query/package_description.h"
#include "installer/cache/package_hold.h"

struct PackageFileReady {
  base::ByteRanges present;  // an earlier run's bytes (none: the file is new)
  int error = 0;             // the making of a new file failed
};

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
  // fails is let go and deleted, with its journal.
  virtual void HoldAndCheck(const std::wstring& path, const std::string& md5, uint64_t size,
                            std::function<void(PackageCheckOutcome)> done) = 0;
  // The package file at `path` made ready in one turn of the file thread
  // (work queued behind it, the install folders' hold, waits for none of
  // it): what an earlier run left in it, when its journal, the file and
  // `package` agree (FindPresentBytes); else the file made anew at
  // package.size, `error` as Preallocate's.
  virtual void ReadyFile(const std::wstring& path, const PackageDescription& package,
                         std::function<void(PackageFileReady ready)> done) = 0;
  // Records that `ranges` of the package file are written (in call order,
  // after the file's data is on the disk). Nothing comes back.
  virtual void SaveJournal(const std::wstring& path, const PackageDescription& package,
                           const base::ByteRanges& ranges) = 0;
  // The journal goes: the file's bytes are no longer vouched for.
  virtual void DropJournal(const std::wstring& path) = 0;
};

// File-thread work with its answer on the UI thread.
PackageStore* ProgramPackageStore();

// What an earlier run left in the package file at `path`, as ReadyFile finds
// it, on the calling thread (it waits on the disk).
base::ByteRanges FindPresentBytes(const std::wstring& path, const PackageDescription& package);
