/*
 * Does the package file's disk work on the file thread and hands each answer back on the UI thread
 * through OnFileThread. Preallocate makes a blank file of the package's size. ReadyFile first
 * looks for an earlier run's bytes through the journal and makes the file anew only when none are
 * found. HoldAndCheck opens and holds the package, compares it with the expected size and MD5, and
 * deletes both file and journal when it fails. SaveJournal and DropJournal post their work and
 * send nothing back.
 */
#include "installer/cache/package_store.h"

#include "base/closure.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "installer/cache/download_journal.h"
#include "installer/flow_log.h"
#include "installer/cache/package_check.h"
#include "log/log.h"
#include "net/transport.h"
#include "system/file_util.h"

namespace {

// Sizes the file by moving the pointer to `size`, setting the end there and moving back to the
// start. On failure the last error is taken before CloseHandle can change it, and the partial file
// is deleted. Only the two disk-full codes map to FETCH_ERROR_DISK_FULL.
int PreallocateFile(const std::wstring& path, uint64_t size) {
  SIMLOG_DEBUG(kFlowLogSource, "install pack save path:%s", WideToAnsi(path).c_str());
  CreateParentFolders(ParentFolderOf(path));
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return net::FETCH_ERROR_FILE_SIZE;
  LARGE_INTEGER end;
  end.QuadPart = LONGLONG(size);
  LARGE_INTEGER start = {};
  bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file) &&
            SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
  const DWORD why = ok ? 0 : GetLastError();
  CloseHandle(file);
  if (ok) return 0;
  DeleteFileW(path.c_str());
  return why == ERROR_DISK_FULL || why == ERROR_HANDLE_DISK_FULL ? net::FETCH_ERROR_DISK_FULL
                                                                  : net::FETCH_ERROR_FILE_SIZE;
}

// The result starts as unreadable, so a failed open keeps that result. A held file of the wrong
// size counts as an MD5 mismatch without being hashed.
PackageCheckOutcome HoldAndCheckFile(const std::wstring& path, const std::string& expected, uint64_t size) {
  PackageCheckOutcome outcome;
  std::shared_ptr<CHeldPackage> held = CHeldPackage::Open(path);
  std::string actual;
  outcome.result = kPackageUnreadable;
  if (held && held->size() != size) {
    outcome.result = kPackageMd5Mismatch;
  } else if (held) {
    // Without an MD5 only an https transfer vouches for the bytes.
    outcome.result = expected.empty() ? kPackageMd5Match : CheckPackageMd5(held->handle(), expected, &actual);
  }
  if (outcome.result != kPackageMd5Match) {
    SIMLOG_ALWAYS(kFlowLogSource, "package md5 check failed:%s, expected:%s", actual.c_str(), expected.c_str());
    // The hold shares no delete access, so it is released before the file can be deleted.
    held.reset();
    DeleteJournal(path);
    DeleteFileForce(path);
  }
  outcome.held = std::move(held);
  return outcome;
}

}  // namespace

base::ByteRanges FindPresentBytes(const std::wstring& path, const PackageDescription& package) {
  base::ByteRanges present;
  const JournalVerdict verdict = ReadJournal(path, package, &present);
  SIMLOG_ALWAYS(kFlowLogSource, "package journal: %s, %llu of %llu bytes in", JournalVerdictText(verdict),
                (unsigned long long)present.Bytes(), (unsigned long long)package.size);
  if (verdict != JournalVerdict::kResume) {
    // Doubtful: the download starts clean.
    DeleteJournal(path);
    DeleteFileForce(path);
  }
  return present;
}

namespace {

void SaveJournalOf(const std::wstring& path, const PackageDescription& package, const base::ByteRanges& ranges) {
  if (!IsResumablePackage(package)) return;
  if (!WriteJournal(path, package, ranges))
    SIMLOG_ALWAYS(kFlowLogSource, "package journal not written (%lu)", GetLastError());
}

template <class R>
void OnFileThread(std::function<R()> work, std::function<void(R)> done) {
  // The result is copied into the second closure, so `R` must be copyable. `done` runs on the UI
  // thread whichever thread made the call.
  base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([work, done] {
                       R result = work();
                       base::PostToThread(base::THREAD_UI, base::MakeLambdaClosure([done, result] { done(result); }));
                     }));
}

class Program : public PackageStore {
 public:
  void Preallocate(const std::wstring& path, uint64_t size, std::function<void(int)> done) override {
    OnFileThread<int>([path, size] { return PreallocateFile(path, size); }, std::move(done));
  }
  void HoldAndCheck(const std::wstring& path, const std::string& md5, uint64_t size,
                    std::function<void(PackageCheckOutcome)> done) override {
    OnFileThread<PackageCheckOutcome>([path, md5, size] { return HoldAndCheckFile(path, md5, size); },
                                      std::move(done));
  }
  void ReadyFile(const std::wstring& path, const PackageDescription& package,
                 std::function<void(PackageFileReady)> done) override {
    OnFileThread<PackageFileReady>(
        [path, package] {
          PackageFileReady ready;
          ready.present = FindPresentBytes(path, package);
          // Only an empty result makes a new file, which also covers a file that FindPresentBytes
          // has just deleted as doubtful.
          if (ready.present.Bytes() == 0) ready.error = PreallocateFile(path, package.size);
          return ready;
        },
        std::move(done));
  }
  void SaveJournal(const std::wstring& path, const PackageDescription& package,
                   const base::ByteRanges& ranges) override {
    base::PostToThread(base::THREAD_FILE,
                       base::MakeLambdaClosure([path, package, ranges] { SaveJournalOf(path, package, ranges); }));
  }
  void DropJournal(const std::wstring& path) override {
    base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([path] { DeleteJournal(path); }));
  }
};

}  // namespace

PackageStore* ProgramPackageStore() {
  // A function-local static is built on the first call, its initialization is thread-safe, and
  // every caller shares this one store.
  static Program store;
  return &store;
}
