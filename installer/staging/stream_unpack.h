// The unpacking that goes on while the package arrives: on a thread of its
// own it waits for the archive's start and header (asking the download to
// fetch them first), then decodes every folder of the archive as its packed
// bytes come, into the staging folder of the install folder, while the
// package's MD5 grows over the same bytes. The staged files are used only
// when the whole package's MD5 is the one the service named; otherwise the
// staging folder is deleted and the installation stays as it was. Made,
// fed and stopped on the UI thread; its outcome comes back there.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/ref_counted.h"
#include "base/thread_checker.h"
#include "base/weak_ptr.h"
#include "installer/install_target.h"

class CPackageFeed;

enum class StreamUnpackResult {
  kStaged,         // every file is in the staging folder and the MD5 matched
  kMismatch,       // the package is not the one named: nothing of it is used
  kNotStreamable,  // the decoder could not go along (or refused the archive): unpack after the download
  kFailed,         // the staging folder could not be made or written
  kCancelled,
};

struct StreamUnpackOutcome {
  StreamUnpackResult result = StreamUnpackResult::kCancelled;
  int errorCode = 0;  // the extractor's code when it stopped
  std::string md5;    // the package's MD5 as hashed (when it got that far)
};

// Implemented by the install flow; UI thread.
class StreamUnpackDelegate {
 public:
  // The unpacker waits for bytes [start, end): they should come next.
  virtual void OnUnpackWants(uint64_t start, uint64_t end) = 0;
  virtual void OnStreamUnpacked(const StreamUnpackOutcome& outcome) = 0;

 protected:
  virtual ~StreamUnpackDelegate() = default;
};

// The unpacker as the flow drives it (UI thread); a test scripts one.
class StreamUnpacker {
 public:
  virtual ~StreamUnpacker() = default;
  // False when it cannot start (the package file cannot be opened).
  virtual bool Start() = 0;
  // Bytes of the package that are in its file.
  virtual void Arrived(uint64_t start, uint64_t end) = 0;
  // Its work ends at its next wait; the staging folder is deleted.
  virtual void Cancel() = 0;
};

// What the unpacker is made from.
struct StreamUnpackRequest {
  base::WeakPtr<StreamUnpackDelegate> delegate;
  InstallTarget target;
  std::wstring packagePath;
  uint64_t size = 0;
  std::string md5;
};

// The program's unpacker.
std::unique_ptr<StreamUnpacker> MakeStreamUnpacker(const StreamUnpackRequest& request);

class CStreamUnpack : public base::RefCountedThreadSafe<CStreamUnpack> {
 public:
  CStreamUnpack(base::WeakPtr<StreamUnpackDelegate> delegate, const InstallTarget& target,
                const std::wstring& package_path, uint64_t size, const std::string& md5);

  // Opens the package file (it exists: the download made it) and starts the
  // thread. False when the file cannot be opened.
  bool Start();
  // Bytes of the package that are in its file.
  void Arrived(uint64_t start, uint64_t end);
  // The thread ends at its next wait and deletes the staging folder.
  void Cancel();

 private:
  friend struct base::DefaultRefCountedThreadSafeTraits<CStreamUnpack>;
  ~CStreamUnpack();
  // The unpacker's own thread ("unpack_thread"): the work, the reply, the
  // thread's reference let go.
  void ThreadMain();
  StreamUnpackOutcome Run();
  void Reply(const StreamUnpackOutcome& outcome);

  base::WeakPtr<StreamUnpackDelegate> delegate_;
  const InstallTarget target_;
  const std::wstring path_;
  const uint64_t size_;
  const std::string md5_;
  std::unique_ptr<CPackageFeed> feed_;
  std::atomic<bool> cancelled_{false};
  base::ThreadChecker thread_;
};
