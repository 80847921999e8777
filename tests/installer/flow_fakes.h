// Stand-ins for the install flow's collaborators: a clock a test moves by
// hand, a transport whose transfers the test ends as it likes, and a
// package store that answers at once. Everything runs on the test's thread.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "installer/cache/package_store.h"
#include "installer/flow/flow_parts.h"
#include "net/transport.h"

namespace flowtest {

class FakeClock : public base::Clock {
 public:
  uint32_t NowMs() override { return now_; }
  void PostDelayed(std::function<void()> task, int64_t delay_ms) override {
    tasks_.push_back({now_ + uint32_t(delay_ms < 0 ? 0 : delay_ms), next_++, std::move(task)});
  }
  // Runs every task due within `ms` from now, in time order, moving the
  // clock to each task's time and finally to now + ms.
  void Advance(uint32_t ms) {
    const uint32_t until = now_ + ms;
    for (;;) {
      auto due = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
        return a.at != b.at ? a.at < b.at : a.seq < b.seq;
      });
      if (due == tasks_.end() || due->at > until) break;
      Task task = std::move(*due);
      tasks_.erase(due);
      if (task.at > now_) now_ = task.at;
      task.run();
    }
    now_ = until;
  }
  void RunDue() { Advance(0); }
  size_t pending() const { return tasks_.size(); }

 private:
  struct Task {
    uint32_t at;
    uint64_t seq;
    std::function<void()> run;
  };
  uint32_t now_ = 100000;
  uint64_t next_ = 0;
  std::vector<Task> tasks_;
};

// One request as the transport saw it.
struct ScriptedRequest {
  net::TransferRequest request;
  net::TransferCallbacks callbacks;
  uint32_t startedAt = 0;
  bool cancelled = false;
  bool ended = false;
  net::TransferPace pace;
  bool live() const { return !cancelled && !ended; }
  // Ends the request (no effect once cancelled or ended).
  void End(const net::TransferEnd& end) {
    if (!live()) return;
    ended = true;
    if (callbacks.done) callbacks.done(end);
  }
  void Succeed(uint64_t position = 0) {
    net::TransferEnd end;
    end.succeeded = true;
    end.position = position ? position : request.end;
    End(end);
  }
  void Fail(uint64_t position = 0) {
    net::TransferEnd end;
    end.position = position ? position : request.start;
    End(end);
  }
  void Progress(uint64_t position, float fraction = 0.0f) {
    if (!live()) return;
    pace.reached = position;
    if (callbacks.progress) callbacks.progress(fraction, position);
  }
  // Range: every byte of the range is in, having come at `rate` bytes a
  // second. The transfer goes on with the range its source gives (the same
  // request, told through `moved`) or, with none, ends with success. True
  // when it went on.
  bool Complete(double rate = 0.0) {
    if (!live()) return false;
    uint64_t start = 0, end = 0;
    if (!request.next || !request.next->Next(request.end, rate, &start, &end)) {
      Succeed();
      return false;
    }
    ranges.push_back({request.start, request.end});
    request.start = start;
    request.end = end;
    pace.rangeStart = start;
    pace.reached = start;
    pace.readingTo = end;
    if (callbacks.moved) callbacks.moved(start, end);
    return true;
  }
  // The ranges it went on from, in order (the one under way is `request`).
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
};

class ScriptedTransport : public net::Transport {
 public:
  explicit ScriptedTransport(base::Clock* clock) : clock_(clock) {}

  std::unique_ptr<net::Transfer> Start(const net::TransferRequest& request,
                                       net::TransferCallbacks callbacks) override {
    auto r = std::make_shared<ScriptedRequest>();
    r->request = request;
    r->callbacks = std::move(callbacks);
    r->startedAt = clock_->NowMs();
    r->pace.rangeStart = request.start;
    r->pace.reached = request.start;
    r->pace.readingTo = request.end;
    requests.push_back(r);
    return std::unique_ptr<net::Transfer>(new Handle(r));
  }

  // The live requests of one kind, oldest first.
  std::vector<std::shared_ptr<ScriptedRequest>> Live(net::TransferKind kind) const {
    std::vector<std::shared_ptr<ScriptedRequest>> out;
    for (const auto& r : requests)
      if (r->request.kind == kind && r->live()) out.push_back(r);
    return out;
  }
  int Count(net::TransferKind kind) const {
    int n = 0;
    for (const auto& r : requests) n += r->request.kind == kind;
    return n;
  }
  // Ends the live range probe with a ranged answer naming `length`.
  void AnswerProbe(uint64_t length) {
    auto probes = Live(net::TransferKind::kProbe);
    if (probes.empty()) return;
    net::TransferEnd end;
    end.succeeded = true;
    end.length = length;
    probes[0]->End(end);
  }
  // The live ranged request that covers `offset`.
  std::shared_ptr<ScriptedRequest> RangeAt(uint64_t offset) const {
    for (const auto& r : Live(net::TransferKind::kRange))
      if (r->request.start <= offset && offset < r->request.end) return r;
    return nullptr;
  }

  std::vector<std::shared_ptr<ScriptedRequest>> requests;

 private:
  class Handle : public net::Transfer {
   public:
    explicit Handle(std::shared_ptr<ScriptedRequest> r) : r_(std::move(r)) {}
    ~Handle() override { Cancel(); }
    void Cancel() override {
      if (!r_->ended) r_->cancelled = true;
    }
    bool ShortenRange(uint64_t new_end) override {
      if (r_->pace.reached > new_end) return false;
      if (new_end < r_->request.end) r_->request.end = new_end;
      r_->pace.readingTo = std::min(r_->pace.readingTo, new_end);
      return true;
    }
    net::TransferPace Pace() const override { return r_->pace; }
    bool AnswerDelay(uint32_t* ms) const override {
      *ms = 5;
      return r_->pace.answered;
    }

   private:
    std::shared_ptr<ScriptedRequest> r_;
  };
  base::Clock* clock_;
};

// Answers through the clock (as the file thread would, a turn later).
class FakeStore : public PackageStore {
 public:
  explicit FakeStore(base::Clock* clock) : clock_(clock) {}
  void Preallocate(const std::wstring&, uint64_t size, std::function<void(int)> done) override {
    preallocated = size;
    preallocations.push_back(size);
    const int error = preallocateError;
    clock_->PostDelayed([done, error] { done(error); }, 0);
  }
  void HoldAndCheck(const std::wstring& path, const std::string& md5, uint64_t size,
                    std::function<void(PackageCheckOutcome)> done) override {
    checkedPath = path;
    checkedMd5 = md5;
    checkedSize = size;
    ++checks;
    PackageCheckOutcome outcome;
    outcome.result = checkResult;
    if (!checkResults.empty()) {
      outcome.result = checkResults.front();
      checkResults.erase(checkResults.begin());
    }
    clock_->PostDelayed([done, outcome] { done(outcome); }, 0);
  }
  void ReadyFile(const std::wstring& path, const PackageDescription& package,
                 std::function<void(PackageFileReady)> done) override {
    foundFor = path;
    PackageFileReady answer;
    answer.present = present;
    if (present.Bytes() == 0) {
      preallocated = package.size;
      preallocations.push_back(package.size);
      answer.error = preallocateError;
    }
    clock_->PostDelayed([done, answer] { done(answer); }, 0);
  }
  void SaveJournal(const std::wstring&, const PackageDescription&, const base::ByteRanges& ranges) override {
    saves.push_back({clock_->NowMs(), ranges});
  }
  void DropJournal(const std::wstring&) override { ++drops; }

  int preallocateError = 0;
  PackageCheckResult checkResult = kPackageMd5Match;
  std::vector<PackageCheckResult> checkResults;  // answers in order, before checkResult
  int checks = 0;
  uint64_t preallocated = 0;
  std::vector<uint64_t> preallocations;  // every size asked for, in order
  std::wstring checkedPath;
  std::string checkedMd5;
  uint64_t checkedSize = 0;
  // What an earlier run left, as ReadyFile answers it.
  base::ByteRanges present;
  std::wstring foundFor;
  struct Save {
    uint32_t at;
    base::ByteRanges ranges;
  };
  std::vector<Save> saves;
  int drops = 0;

 private:
  base::Clock* clock_;
};

// The installation's effects on the machine, as a script: every call is
// written to `calls` in order, and the answers come through the clock (as
// the file thread's would, a turn later).
class FakeEffects : public FlowEffects {
 public:
  explicit FakeEffects(base::Clock* clock) : clock_(clock) {
    preparation.checksPassed = true;
    preparation.packageFolderReady = true;
    preparation.packageFolder.folder = L"C:\\work\\pkg\\";
    preparation.packageFolder.path = L"C:\\work\\pkg\\PlovexPackage1";
    filesInPlace.success = true;
    installers.success = true;
  }

  void Prepare(Reply<PreparationResult> done) override {
    calls.push_back("prepare");
    Later(done, preparation);
  }
  uint64_t FreeBytes(const std::wstring& folder) override {
    auto it = freeBytes.find(folder);
    return it == freeBytes.end() ? UINT64_MAX : it->second;
  }
  bool HasRoomToInstall(const std::wstring&) override { return roomToInstall; }
  bool NameFitsCodePage(const std::wstring&) override { return nameFits; }
  bool IsOnFat32(const std::wstring&) override { return fat32; }
  bool StoresNoAccessLists(const std::wstring&) override { return noAccessLists; }
  void HoldFolders(const InstallTarget& target, Reply<FolderHold> done) override {
    calls.push_back("hold");
    heldFolder = target.folder;
    FolderHold hold;
    if (refuseFolders) {
      hold.refused = target.folder;
      hold.status = refuseFoldersBecause;
    } else {
      hold.hold = InstallFolderHold::ForTests(target.folder);
      lastHold = hold.hold;
    }
    if (holdLater) {
      pendingHold = [done, hold] { done(hold); };
      return;
    }
    Later(done, hold);
  }
  void RemoveBackupCopy(const InstallTarget&) override { calls.push_back("backup"); }
  void CommitStaged(const InstallTarget&, std::shared_ptr<InstallFolderHold> hold, BeforeFilesChange before,
                    Reply<ExtractOutcome> done) override {
    calls.push_back("commit" + Before(before));
    heldWhileChanging = hold != nullptr;
    Later(done, filesInPlace);
  }
  void Extract(const InstallTarget&, std::shared_ptr<InstallFolderHold> hold, BeforeFilesChange before,
               std::shared_ptr<CHeldPackage>, Reply<ExtractOutcome> done) override {
    calls.push_back("extract" + Before(before));
    heldWhileChanging = hold != nullptr;
    Later(done, filesInPlace);
  }
  void DiscardStaging(const InstallTarget&) override { calls.push_back("discard"); }
  void WriteConfLanguage(const InstallTarget&, const std::wstring& tag) override {
    calls.push_back("conf:" + std::string(tag.begin(), tag.end()));
  }
  void RunInstallers(const InstallTarget&, std::shared_ptr<InstallFolderHold> hold, std::function<void()> ended,
                     Reply<InstallStepsResult> done) override {
    calls.push_back("installers");
    heldWhileChanging = heldWhileChanging && hold != nullptr;
    if (holdInstallers) {
      pendingInstallers = done;
      return;
    }
    const InstallStepsResult result = installers;
    clock_->PostDelayed(
        [ended, done, result] {
          if (result.success) ended();
          done(result);
        },
        0);
  }
  void Register(const InstallTarget& target, bool shortcut) override {
    calls.push_back(shortcut ? "register+shortcut" : "register");
    registeredFolder = target.folder;
    holdAliveAtRegister = !lastHold.expired();
  }
  bool StartPlayer(const InstallTarget&) override {
    calls.push_back("start");
    return playerStarts;
  }
  void CleanPackageFolder(const std::wstring&) override { calls.push_back("clean"); }
  void RemoveOtherPackages(const std::wstring&, const std::wstring&) override { calls.push_back("others-go"); }
  void RestartWindows() override { calls.push_back("restart"); }

  // The script.
  PreparationResult preparation;
  std::map<std::wstring, uint64_t> freeBytes;  // by folder (others: not known)
  bool roomToInstall = true;
  bool nameFits = true;
  bool fat32 = false;
  bool noAccessLists = false;
  AdminFolderStatus refuseFoldersBecause = AdminFolderStatus::kForeignOwner;
  bool refuseFolders = false;
  ExtractOutcome filesInPlace;
  InstallStepsResult installers;
  bool playerStarts = true;
  bool holdLater = false;  // the folders' hold answers when the test calls `pendingHold`
  std::function<void()> pendingHold;
  bool holdInstallers = false;  // the installers run until the test answers `pendingInstallers`
  Reply<InstallStepsResult> pendingInstallers;
  // What happened.
  std::vector<std::string> calls;
  std::wstring heldFolder;
  std::wstring registeredFolder;
  bool heldWhileChanging = false;
  std::weak_ptr<InstallFolderHold> lastHold;
  bool holdAliveAtRegister = false;

 private:
  template <class T>
  void Later(Reply<T> done, T value) {
    clock_->PostDelayed([done, value] { done(value); }, 0);
  }
  static std::string Before(const BeforeFilesChange& before) {
    if (!before.removeShortcuts) return "";
    return before.standardNamesOnly ? "(standard shortcuts go)" : "(all shortcuts go)";
  }
  base::Clock* clock_;
};

}  // namespace flowtest
