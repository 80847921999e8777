// The extraction step of the installation, with the real file thread, the
// real log, the embedded 7-Zip tool written from the test program's own
// resources, and packages made by 7zz at build time.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/closure.h"
#include "base/message_loop.h"
#include "base/thread.h"
#include "base/weak_ptr.h"
#include "installer/staging/extract_step.h"
#include "installer/flow/flow_failure.h"
#include "system/admin_folder.h"
#include "system/archive/archive_extract.h"
#include "log/log.h"
#include "tests/system/archive/archive_test_util.h"

using namespace archive_test;

namespace {

// The process-wide log, started once into a folder of its own.
std::wstring LogFile() {
  static std::wstring file;
  if (file.empty()) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring dir = std::wstring(tmp) + L"plovex_steplog_" + std::to_wstring(GetCurrentProcessId());
    RemoveTree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    simlog::GetLog().SetFilePrefix("StepLog");
    simlog::GetLog().Start(3, Narrow(dir));
    file = dir + L"\\StepLog0.log";
  }
  return file;
}

class Recorder : public ExtractStepDelegate {
 public:
  void OnExtractFinished(ExtractOutcome outcome) override {
    calls++;
    success = outcome.success;
    code = outcome.errorCode;
    on_ui_thread = GetCurrentThreadId() == ui_thread;
    base::MessageLoop::Current()->PostQuit();
  }
  DWORD ui_thread = GetCurrentThreadId();
  int calls = 0;
  bool success = false;
  int code = -1;
  bool on_ui_thread = false;
};

class ExtractStepTest : public testing::Test {
 protected:
  void SetUp() override {
    loop_ = new base::MessageLoop(base::MessageLoop::TYPE_UI);
    base::RegisterThreadLoop(base::THREAD_UI, loop_);
    base::StartWorkerThreads();
    log_ = LogFile();
    marker_ = std::string("---- ") + testing::UnitTest::GetInstance()->current_test_info()->name();
    SIMLOG_ALWAYS("test", "%s", marker_.c_str());
    target_.folders.data = data_.path();
    target_.folders.work = data_.path();
    target_.folders.sevenZipTool = data_ / L"7za.exe";
    target_.product.lockedFiles = {"PlovexCommon.dll", "plovex.rcc"};
  }
  void TearDown() override {
    // The step holds the install folders it checked (the installers would
    // let them go); the engine's folder beside a scratch folder is ours.
    ReleaseInstallFolders();
    RemoveDirectoryW(EngineFolderBeside(target_.folder).c_str());
    // The worker threads (and the log thread) stay for the whole program.
    base::RegisterThreadLoop(base::THREAD_UI, nullptr);
    delete loop_;
  }

  // Runs the step from the UI thread and waits for its result; with
  // `own_stop` the step's process stop is only observed. Without a package
  // handed over the step holds `package_file_` itself.
  Recorder RunStep(bool own_stop = false, std::shared_ptr<CHeldPackage> package = nullptr) {
    Recorder recorder;
    base::WeakOwner owner;
    DWORD file_thread = base::FileThread()->thread_id();
    stopped_on_file_thread_ = false;
    bool* stopped = &stopped_on_file_thread_;
    std::function<void()> stop;
    if (own_stop) stop = [stopped, file_thread] { *stopped = GetCurrentThreadId() == file_thread; };
    base::scoped_refptr<CExtractStep> step(
        new CExtractStep(owner.GetWeakPtr<ExtractStepDelegate>(&recorder), target_, stop));
    step->SetPackage(std::move(package));
    step->SetPackageFile(package_file_);
    step->Start();
    loop_->PostDelayedTask(base::MakeLambdaClosure([] { base::MessageLoop::Current()->PostQuit(); }),
                           int64_t(300) * 1000 * 1000);
    loop_->Run();
    return recorder;
  }

  // The log lines written since this test's marker: the UI-thread hop runs,
  // then the log thread has written everything handed to it.
  std::string LogSinceMarker() {
    loop_->PostQuit();
    loop_->Run();
    base::Thread* t = base::LogThread();
    if (t->IsRunning()) {
      HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      t->GetLoop()->PostTask(base::MakeLambdaClosure([done] { SetEvent(done); }));
      WaitForSingleObject(done, 10000);
      CloseHandle(done);
    }
    std::string text = ReadFileBytes(log_);
    size_t at = text.find(marker_);
    return at == std::string::npos ? std::string() : text.substr(at);
  }

  // True when every text occurs in the log, in this order.
  static testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const auto& t : texts) {
      size_t found = log.find(t, at);
      if (found == std::string::npos) return testing::AssertionFailure() << "missing in order: " << t << "\n" << log;
      at = found + t.size();
    }
    return testing::AssertionSuccess();
  }

  base::MessageLoop* loop_ = nullptr;
  std::wstring log_;
  std::string marker_;
  InstallTarget target_;
  std::wstring package_file_;
  ScratchDir data_{L"stepdata"};
  ScratchDir work_{L"step"};
  bool stopped_on_file_thread_ = false;
};

TEST_F(ExtractStepTest, GoodPackageSucceedsInProcess) {
  package_file_ = Fixture(L"lzma2.7z");
  target_.folder = work_ / L"Plovex";
  // The flow made and held the folder before the download.
  ASSERT_EQ(HoldInstallFolders(target_.folder, true, nullptr), AdminFolderStatus::kHeld);
  Recorder r = RunStep();
  EXPECT_EQ(r.calls, 1);
  EXPECT_TRUE(r.on_ui_thread);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadFileBytes(work_ / L"Plovex\\bin\\app.exe"), ReadFileBytes(Fixture(L"tree\\bin\\app.exe")));
  std::string log = LogSinceMarker();
  // The installation's own process stop runs first.
  EXPECT_TRUE(InOrder(log, {"kill process", "Start Extract File", "Un7z start"}));
  EXPECT_EQ(log.find("Un7z failed"), std::string::npos) << log;
}

// An install folder that is gone since the flow checked it is not made
// again: whoever removed it may have put something in its place.
TEST_F(ExtractStepTest, AVanishedInstallFolderFailsTheStepAndIsNotMadeAgain) {
  package_file_ = Fixture(L"lzma2.7z");
  target_.folder = work_ / L"Plovex";
  ASSERT_EQ(HoldInstallFolders(target_.folder, true, nullptr), AdminFolderStatus::kHeld);
  ReleaseInstallFolders();
  ASSERT_TRUE(RemoveDirectoryW(target_.folder.c_str()));
  Recorder r = RunStep(true);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.code, kExtractNoOutputFolder);
  EXPECT_EQ(GetFileAttributesW(target_.folder.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(InOrder(LogSinceMarker(), {"Start Extract File", "Un7z failed:21, install folder missing"}));
}

// Each broken package with what the user reads (the prompt's key) and what
// the report says: a package at fault is refused and downloaded anew, never
// blamed on a running program or an antivirus.
TEST_F(ExtractStepTest, BrokenPackagesFallThroughEveryAttempt) {
  const std::wstring written = work_ / L"still_written.7z";
  ASSERT_TRUE(CopyFileW(Fixture(L"lzma2.7z").c_str(), written.c_str(), FALSE));
  const char* const kRefused = "Download_Fail/Package_Refused";
  struct Case {
    const char* name;
    std::wstring package;
    bool writer_open;  // another program still has the package open for writing
    int code;
    int tool_runs;
    std::vector<std::string> lines;
    const wchar_t* key;
    const char* report;
  } cases[] = {
      // The program file carries no verified package: no attempt reads it.
      {"damaged", Fixture(L"damaged_copy.7z"), false, 3, 1,
       {"Start Extract File", "Un7z start", "Un7z failed:3, once again!", "unzip exit_code::2", "err file is null!",
        "no verified package in the program file"},
       L"PackageDamaged", kRefused},
      // A data or CRC error, as the decoder meets it (-1: either).
      {"damaged solid block", Fixture(L"damaged_lzma2.7z"), false, -1, 1,
       {"Start Extract File", "Un7z start", "once again!", "unzip exit_code::2"}, L"PackageDamaged", kRefused},
      {"missing", work_ / L"missing.7z", false, 22, 0,
       {"Start Extract File", "missing.7z is not exist", "Un7z start", "Un7z failed:22"}, L"Fileoccupied",
       "Install_Fail/201"},
      // An archive whose names leave the folder is refused outright: the tool
      // would unpack it under cleaned names.
      {"unsafe", Fixture(L"unsafe\\unsafe_0.7z"), false, kExtractUnsafeArchive, 0,
       {"Start Extract File", "Un7z start", "Un7z failed:12, unsafe archive"}, L"PackageDamaged", kRefused},
      // Bytes that may still change under the attempts are not used at all.
      {"still written", written, true, 1, 0, {"Start Extract File", "Un7z start", "Un7z failed:1"}, L"PackageDamaged",
       kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SIMLOG_ALWAYS("test", "%s case %s", marker_.c_str(), c.name);
    ScratchDir install(L"install");
    package_file_ = c.package;
    target_.folder = install.path();
    HANDLE writer = INVALID_HANDLE_VALUE;
    if (c.writer_open) {
      writer = CreateFileW(c.package.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    }
    Recorder r = RunStep(true);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_EQ(r.calls, 1);
    EXPECT_FALSE(r.success);
    if (c.code >= 0) {
      EXPECT_EQ(r.code, c.code);
    } else {
      EXPECT_TRUE(r.code == 1 || r.code == kExtractCrcError) << r.code;
    }
    const FlowFailure failure = ExtractionFailure(r.code);
    EXPECT_STREQ(FlowFailureOf(failure).promptKey, c.key);
    EXPECT_EQ(std::string(FlowFailureOf(failure).report == kReportDownloadFail ? "Download_Fail/" : "Install_Fail/") +
                  FlowFailureReportValue(failure, r.code),
              c.report);
    EXPECT_TRUE(stopped_on_file_thread_) << "the processes are stopped first, on the file thread";
    std::string log = LogSinceMarker();
    log = log.substr(log.find(marker_ + " case " + c.name));
    EXPECT_TRUE(InOrder(log, c.lines));
    size_t runs = 0;
    for (size_t at = log.find("unzip exit_code::"); at != std::string::npos; at = log.find("unzip exit_code::", at + 1))
      ++runs;
    EXPECT_EQ(runs, size_t(c.tool_runs)) << log;
    if (c.tool_runs == 0 && c.code != kExtractUnsafeArchive) {
      EXPECT_TRUE(ListTree(install.path()).empty()) << "nothing of the package was used";
    }
    if (c.tool_runs > 0) {
      // The tool was written into the data folder for the attempts.
      EXPECT_TRUE(Exists(data_ / L"7za.exe"));
      EXPECT_EQ(target_.folders.sevenZipTool, data_ / L"7za.exe");
    }
  }
}

// The attempts read the package the flow hands over (the one it checked),
// not whatever else a path names, and let go of it at the end.
TEST_F(ExtractStepTest, TheHandedOverPackageIsWhatIsExtractedAndLetGoAfter) {
  const std::wstring package = work_ / L"checked.7z";
  ASSERT_TRUE(CopyFileW(Fixture(L"lzma2.7z").c_str(), package.c_str(), FALSE));
  std::shared_ptr<CHeldPackage> held = CHeldPackage::Open(package);
  ASSERT_TRUE(held);
  package_file_ = Fixture(L"damaged_copy.7z");
  target_.folder = work_ / L"Plovex";
  ASSERT_EQ(HoldInstallFolders(target_.folder, true, nullptr), AdminFolderStatus::kHeld);
  Recorder r = RunStep(true, std::move(held));
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadFileBytes(work_ / L"Plovex\\bin\\app.exe"), ReadFileBytes(Fixture(L"tree\\bin\\app.exe")));
  EXPECT_TRUE(DeleteFileW(package.c_str())) << "the step let go of the package";
}

// The package unpacks into the staging folder, where nothing is in use; the
// commit leaves a held old data file as it was and moves the rest. A held
// old program file fails the step: its holder is no product process that
// was asked to stop, and old code may not stay beside the new installation.
TEST_F(ExtractStepTest, LockedProductFilesByKind) {
  struct Case {
    const wchar_t* held;
    bool success;
    const char* logged;
  } cases[] = {
      {L"plovex.rcc", true, "Can not delete:plovex.rcc,"},
      {L"PlovexCommon.dll", false, "old program file held by a process that was not asked to stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    ScratchDir install(L"locked");
    package_file_ = Fixture(L"product.7z");
    target_.folder = install.path();
    WriteFileBytes(install / c.held, "old one");
    HANDLE lock = CreateFileW((install / c.held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    // The tool reads the package by its path while the step holds it.
    std::shared_ptr<CHeldPackage> held = CHeldPackage::Open(package_file_);
    ASSERT_TRUE(held);
    Recorder r = RunStep(true, std::move(held));
    CloseHandle(lock);

    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(ReadFileBytes(install / c.held), "old one");
    std::string log = LogSinceMarker();
    EXPECT_TRUE(InOrder(log, {"Un7z start", "Commit staged files", c.logged}));
    EXPECT_EQ(log.find("Un7z failed"), std::string::npos);
    if (c.success) {
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(ReadFileBytes(install / L"z.txt").size(), 10000u) << "the rest was committed";
      EXPECT_FALSE(Exists(install / L"~staging"));
    } else {
      EXPECT_EQ(r.code, kExtractFailed);
      EXPECT_TRUE(Exists(install / L"~staging.commit")) << "the next run finishes the commit";
    }
    ReleaseInstallFolders();
  }
}

TEST(CollectUndeletableFiles, NamesAfterTheLastBackslashUntilALockedOne) {
  const std::vector<std::string> locked = {"PlovexCommon.dll", "plovex.rcc"};
  struct Case {
    const char* output;
    const char* list;
    bool hit;
  } cases[] = {
      {"", "", false},
      {"Everything is Ok\r\n", "", false},
      {"ERROR: Can not delete output file : C:\\P\\a.dll\r\n", "a.dll,", false},
      {"ERROR: Cannot delete output file : denied : C:\\P\\bin\\b.exe\r\nERROR: Can not delete output file "
       "C:\\P\\plovex.rcc\r\nERROR: Cannot delete output file : C:\\P\\c.dll\r\n",
       "b.exe,plovex.rcc,", true},
      {"ERROR: Cannot delete output file : C:\\P\\PlovexCommon.dll", "PlovexCommon.dll,", true},
      {"ERROR: CRC Failed : C:\\P\\x.dll\n", "", false},
  };
  for (const auto& c : cases) {
    bool hit = !c.hit;
    EXPECT_EQ(CollectUndeletableFiles(c.output, locked, &hit), c.list) << c.output;
    EXPECT_EQ(hit, c.hit) << c.output;
  }
}

}  // namespace
