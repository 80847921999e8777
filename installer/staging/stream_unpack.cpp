/*
 * Runs the unpacking of a package that is still downloading on a worker thread of its own and
 * hands the result back to the UI thread. Start opens the package file, builds the feed and takes
 * an extra reference that the detached thread keeps until ThreadMain releases it, so the object
 * outlives its ProgramUnpacker wrapper. Run prepares the staging folder, waits for the header
 * through the feed, extracts into the staging folder and checks the MD5. ThreadMain then discards
 * the staging folder on every result but kStaged and posts the outcome. Arrived and Cancel come
 * from the creating thread and only reach the feed; cancelled_ is atomic because the worker reads
 * it.
 */
#include "installer/staging/stream_unpack.h"

#include <windows.h>

#include "base/closure.h"
#include "base/message_loop.h"
#include "base/named_thread.h"
#include "base/thread.h"
#include "base/text_conversion.h"
#include "installer/flow_log.h"
#include "installer/cache/package_check.h"
#include "installer/cache/package_feed.h"
#include "installer/staging/staged_install.h"
#include "log/log.h"
#include "system/file_util.h"
#include "system/archive/archive_extract.h"

CStreamUnpack::CStreamUnpack(base::WeakPtr<StreamUnpackDelegate> delegate, const InstallTarget& target,
                             const std::wstring& package_path, uint64_t size, const std::string& md5)
    : delegate_(delegate), target_(target), path_(package_path), size_(size), md5_(md5) {}

CStreamUnpack::~CStreamUnpack() = default;

bool CStreamUnpack::Start() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // The download writes the file while this reads it; the file lies in the
  // protected work area, where only this process writes.
  HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // No thread is started and no reference is taken, so nothing needs undoing; the staging folder
  // has not been made yet.
  if (file == INVALID_HANDLE_VALUE) return false;
  feed_.reset(new CPackageFeed(file, size_));
  // Balanced by the Release at the end of ThreadMain, or right below when the thread cannot start.
  AddRef();  // the thread's
  base::NamedThread thread;
  if (!thread.Start(L"unpack_thread", [this] { ThreadMain(); })) {
    Release();
    return false;
  }
  // It ends on its own, with its reply.
  thread.Detach();
  return true;
}

void CStreamUnpack::Arrived(uint64_t start, uint64_t end) {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // Before Start there is no feed, so ranges reported that early are dropped.
  if (feed_) feed_->Arrived(start, end);
}

void CStreamUnpack::Cancel() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // Set before the feed is woken, so the worker, returning from its wait, reports kCancelled
  // rather than kNotStreamable.
  cancelled_ = true;
  if (feed_) feed_->Cancel();
}

void CStreamUnpack::ThreadMain() {
  StreamUnpackOutcome outcome = Run();
  // The staged files are deleted here, on the worker and before the UI hears of it, on every
  // result but kStaged: mismatch, failure, cancel and not streamable alike.
  if (outcome.result != StreamUnpackResult::kStaged) DiscardStaging(target_.folder);
  Reply(outcome);
  // The last use of this object on the thread: if the UI side has already let go, it is destroyed
  // here.
  Release();
}

void CStreamUnpack::Reply(const StreamUnpackOutcome& outcome) {
  // The delegate is held weakly: if the flow is gone by the time this runs, the outcome is
  // dropped.
  base::PostToThread(base::THREAD_UI, base::MakeLambdaClosure([weak = delegate_, outcome]() mutable {
                       if (StreamUnpackDelegate* delegate = weak.get()) delegate->OnStreamUnpacked(outcome);
                     }));
}

StreamUnpackOutcome CStreamUnpack::Run() {
  StreamUnpackOutcome outcome;
  std::wstring why;
  // Both kRefused and kFailed end as kFailed; why is only logged.
  if (PrepareStaging(target_.folder, target_.product.lockedFiles, &why) != StagingStatus::kReady) {
    SIMLOG_ALWAYS(kFlowLogSource, "staging folder refused: %s", WideToAnsi(why).c_str());
    outcome.result = StreamUnpackResult::kFailed;
    return outcome;
  }
  // Called on the worker while it waits; the wanted range reaches the delegate only by a post to
  // the UI thread.
  auto prefer = [weak = delegate_](uint64_t start, uint64_t end) {
    base::PostToThread(base::THREAD_UI, base::MakeLambdaClosure([weak, start, end]() mutable {
                         if (StreamUnpackDelegate* delegate = weak.get()) delegate->OnUnpackWants(start, end);
                       }));
  };
  const CPackageFeed::HeaderResult header = feed_->LoadHeader(prefer);
  if (header != CPackageFeed::HeaderResult::kReady) {
    outcome.result = cancelled_ ? StreamUnpackResult::kCancelled : StreamUnpackResult::kNotStreamable;
    SIMLOG_ALWAYS(kFlowLogSource, "Stream unpack not possible: header %d", int(header));
    return outcome;
  }
  SIMLOG_ALWAYS(kFlowLogSource, "Stream unpack start");
  const std::wstring staging = StagingFolderOf(target_.folder);
  outcome.errorCode = ExtractArchiveFromFeed(feed_.get(), staging, nullptr);
  // Checked before the error code, so a cancel that breaks the extraction is reported as a cancel,
  // not as a failure.
  if (cancelled_) {
    outcome.result = StreamUnpackResult::kCancelled;
    return outcome;
  }
  if (outcome.errorCode != kExtractOk) {
    // The tool, after the download and its check, gets its turn as before.
    SIMLOG_ALWAYS(kFlowLogSource, "Stream unpack failed:%d", outcome.errorCode);
    // Only kExtractFailed is final; any other code makes the flow unpack after the download
    // instead.
    outcome.result = outcome.errorCode == kExtractFailed ? StreamUnpackResult::kFailed
                                                         : StreamUnpackResult::kNotStreamable;
    return outcome;
  }
  if (!feed_->FinishHash(&outcome.md5)) {
    outcome.result = cancelled_ ? StreamUnpackResult::kCancelled : StreamUnpackResult::kNotStreamable;
    return outcome;
  }
  // Without an MD5 only an https transfer vouches for the bytes.
  if (!md5_.empty() && !Md5Matches(outcome.md5, md5_)) {
    SIMLOG_ALWAYS(kFlowLogSource, "package md5 check failed:%s, expected:%s", outcome.md5.c_str(), md5_.c_str());
    // The downloaded file is deleted too, so neither it nor the staged files get used.
    DeleteFileForce(path_);
    outcome.result = StreamUnpackResult::kMismatch;
    return outcome;
  }
  SIMLOG_ALWAYS(kFlowLogSource, "Stream unpack end");
  outcome.result = StreamUnpackResult::kStaged;
  return outcome;
}

namespace {

// Holds the unpacker, whose thread keeps it alive as long as it needs it.
class ProgramUnpacker : public StreamUnpacker {
 public:
  // Dropping this wrapper does not stop the thread, which keeps its own reference; only Cancel
  // ends the work early.
  explicit ProgramUnpacker(const StreamUnpackRequest& r)
      : unpack_(new CStreamUnpack(r.delegate, r.target, r.packagePath, r.size, r.md5)) {}
  bool Start() override { return unpack_->Start(); }
  void Arrived(uint64_t start, uint64_t end) override { unpack_->Arrived(start, end); }
  void Cancel() override { unpack_->Cancel(); }

 private:
  base::scoped_refptr<CStreamUnpack> unpack_;
};

}  // namespace

std::unique_ptr<StreamUnpacker> MakeStreamUnpacker(const StreamUnpackRequest& request) {
  return std::unique_ptr<StreamUnpacker>(new ProgramUnpacker(request));
}
