// The installation and launch steps with the real sample product: each case
// unpacks the sample package into a fresh installation folder, runs the real
// installers and player as child processes, and reads
// what they recorded; the analytics reports go to the vendor stand-in.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analytics/analytics_reporter.h"
#include "app/config_file.h"
#include "base/closure.h"
#include "base/message_loop.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "base/weak_ptr.h"
#include "installer/steps/install_steps.h"
#include "system/product_processes.h"
#include "log/log.h"
#include "standin_process.h"
#include "system/file_util.h"
#include "system/process_util.h"
#include "system/sys_info.h"

namespace {

using standin_test::StandIn;

std::string Narrow(const std::wstring& text) { return WideToAnsi(text); }

// A missing or unreadable file gives an empty string rather than an error, so callers can poll
// records and logs that are not written yet.
std::string ReadAll(const std::wstring& path) {
  std::ifstream f(path.c_str(), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Searching again one place past each hit counts overlapping matches: "aaa" holds "aa" twice, at 0
// and at 1. Callers compare counts from before and after a step, because the suite's log keeps the
// lines of earlier cases.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// True for folders as well as files, since any readable attributes count.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Any earlier content is overwritten; the result only says whether the stream was still good after
// writing.
bool WriteText(const std::wstring& path, const std::string& text) {
  std::ofstream f(path.c_str(), std::ios::binary);
  f << text;
  return f.good();
}

// "key=value" lines of a sample program's start record ("<stem>.run").
std::map<std::string, std::string> ReadRunRecord(const std::wstring& path) {
  // Each line splits at its first '=', so "command=a=b" gives the key "command" and the value
  // "a=b". Lines without '=' are dropped, and a repeated key keeps its last value.
  std::map<std::string, std::string> out;
  std::istringstream in(ReadAll(path));
  std::string line;
  while (std::getline(in, line)) {
    // The record may use CRLF endings, so the trailing '\r' is cut to let values compare exactly.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Waits (generously) until a started sample program has written its record.
std::map<std::string, std::string> WaitForRunRecord(const std::wstring& path) {
  // 1200 polls of 50 ms wait about 60 seconds. The "pid" key marks a record as usable, since a
  // program may still be writing the file when it is first read. On timeout the map is empty,
  // which callers test with empty() or through a failing pid comparison.
  for (int i = 0; i < 1200; ++i) {
    auto record = ReadRunRecord(path);
    if (record.count("pid")) return record;
    Sleep(50);
  }
  return {};
}

// Reads the key from the [setting] section of the file that ConfIniIn names. A missing key or file
// gives an empty string, and the buffer cuts values longer than 399 characters.
std::string ConfValue(const std::wstring& data_folder, const wchar_t* key) {
  wchar_t buf[400] = {};
  GetPrivateProfileStringW(L"setting", key, L"", buf, 400, ConfIniIn(data_folder).c_str());
  return Narrow(buf);
}

// Deletes the folder and all it holds through the shell's file operation. Its result is ignored,
// so a leftover never fails a test.
void DeleteTreeOf(const std::wstring& folder) {
  std::wstring from = folder;
  while (!from.empty() && from.back() == L'\\') from.pop_back();
  // pFrom is a list ended by two nulls: this one plus the string's own terminator.
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  // No progress, confirmation or error dialog may block an unattended run.
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  SHFileOperationW(&op);
}

// What the step told on its way: the installers' end (on the thread the
// step runs on), and its result.
struct StepRecord {
  // Captured when the record is built on the test's thread, which is the one running the UI loop,
  // so the end callback can compare it with the thread it is called on.
  DWORD ui_thread = GetCurrentThreadId();
  int ended_calls = 0;
  // Starts true and is only ever ANDed, so a single call on the UI thread leaves it false for
  // good; with no calls at all it stays true.
  bool ended_off_ui_thread = true;
  InstallStepsResult result;
};

// Events are compared as whole vectors, in order; the stream operator lets gtest print a mismatch
// as "action(error_code)".
struct Event {
  std::string action;
  std::string error_code;
  bool operator==(const Event& o) const { return action == o.action && error_code == o.error_code; }
};
std::ostream& operator<<(std::ostream& os, const Event& e) { return os << e.action << "(" << e.error_code << ")"; }

class InstallStepsTest : public testing::Test {
 protected:
  // The UI loop is registered before the worker threads start. The suite folder carries the
  // process id, so runs at the same time do not share files.
  static void SetUpTestSuite() {
    ui_loop_ = new base::MessageLoop(base::MessageLoop::TYPE_UI);
    base::RegisterThreadLoop(base::THREAD_UI, ui_loop_);
    base::StartWorkerThreads();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    suite_folder_ = std::wstring(temp) + L"install-steps-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(suite_folder_.c_str(), nullptr);
    simlog::GetLog().SetFilePrefix("InstallStepsLog");
    // Logs at level 3 into the suite's "log" folder; LogText reads the files this prefix produces.
    simlog::GetLog().Start(3, Narrow(suite_folder_ + L"log"));
    standin_ = new StandIn;
    // The start result is kept so that SetUp can fail each test with the StandIn's error.
    started_ = standin_->Start();
  }
  static void TearDownTestSuite() {
    // Torn down in reverse order: the StandIn goes first, then the worker threads stop before the
    // UI loop is unregistered and deleted, and the folder with the log goes last.
    delete standin_;
    standin_ = nullptr;
    base::StopWorkerThreads();
    base::RegisterThreadLoop(base::THREAD_UI, nullptr);
    delete ui_loop_;
    ui_loop_ = nullptr;
    // Resets the debug mode a test may have left on.
    simlog::SetDebugMode(false);
    DeleteTreeOf(suite_folder_);
  }

  void SetUp() override {
    ASSERT_TRUE(started_) << standin_->error();
    PrepareCase();
  }
  void TearDown() override { CleanCase(); }

  // A fresh installation folder, data folder and product record, and an
  // analytics client that reports to the stand-in.
  void PrepareCase() {
    // The counter is shared by all tests, so every prepared case gets its own case<N> folder,
    // including the cases prepared again inside table loops.
    static int serial = 0;
    // root_ ends in a backslash. The installation folder is root_ plus "Plovex", so its parent is
    // root_ without that backslash.
    root_ = suite_folder_ + L"case" + std::to_wstring(++serial) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    target_ = InstallTarget();
    target_.folder = root_ + L"Plovex";
    target_.folders.data = root_ + L"data";
    CreateDirectoryW(target_.folders.data.c_str(), nullptr);
    target_.folders.work = root_ + L"work";
    CreateDirectoryW(target_.folders.work.c_str(), nullptr);
    // The 7za path lies in the work folder; tests that need the tool present write a file there
    // themselves.
    target_.folders.sevenZipTool = target_.folders.work + L"\\7za.exe";
    target_.product.productFolder = L"Plovex";
    target_.product.playerExe = L"Plovex.exe";
    target_.product.romVersion = "7";
    // The process id and the case serial make this version unlike any earlier value, so a matching
    // "version" in the conf can only come from this case's step.
    target_.product.playerVersion = "9.8." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(serial);
    target_.is64 = QueryWow64(nullptr);
    // A debug test turns this on, so each case starts with it off.
    simlog::SetDebugMode(false);
    // A client again after an earlier case's finish report shut it down.
    event_analytics::ReporterSettings report;
    report.dataFolder = target_.folders.data;
    report.collectorEndpoint = standin_->Url("");
    // Every report of this case goes to the StandIn's URL, and the reporter's data folder is this
    // case's own.
    event_analytics::AnalyticsReporter::GetInstance()->Configure(report);
    event_analytics::AnalyticsReporter::GetInstance()->InitReporter();
    // The IO thread first passes what the initialisation posted, and then the StandIn is cleared,
    // which keeps those uploads out of Events.
    WaitForIo();
    ASSERT_TRUE(standin_->Clear());
  }

  void CleanCase() {
    // Pending uploads finish before the folders go. Each launched process is then ended and waited
    // on for up to 10 seconds, so its files are unlocked before the tree is deleted.
    WaitForIo();
    for (HANDLE h : processes_) {
      TerminateProcess(h, 0);
      WaitForSingleObject(h, 10000);
      CloseHandle(h);
    }
    // processes_ owns the handles, so they are closed here and nowhere else.
    processes_.clear();
    DeleteTreeOf(root_);
  }

  // The sample package unpacked into the installation folder.
  void InstallPackage() {
    // The package's path is converted to a Windows path and widened before extraction.
    std::wstring package = AnsiToWide(standin_test::WindowsPathOf(standin_test::SamplePackageLinuxPath()));
    ASSERT_TRUE(standin_test::ExtractArchive(package, target_.folder));
    // The tests rely on these two files: the player under bin, and the engine installer for rom
    // version 7 under engine.
    ASSERT_TRUE(Exists(Bin(L"Plovex.exe")));
    ASSERT_TRUE(Exists(Engine(L"engine7.exe")));
  }

  std::wstring Bin(const std::wstring& name) const { return target_.folder + L"\\bin\\" + name; }
  std::wstring Engine(const std::wstring& name) const { return target_.folder + L"\\engine\\" + name; }
  std::string Conf(const wchar_t* key) const { return ConfValue(target_.folders.data, key); }

  // Runs the installer step on the file thread, as the flow does, and waits
  // for its result.
  InstallStepsResult RunStep(StepRecord* record) {
    // The target is copied into the closure so the file thread never reads target_. record stays
    // valid because Run blocks the test thread until the closure posts the quit.
    const InstallTarget target = target_;
    base::MessageLoop* ui = ui_loop_;
    // RunInstallSteps runs on the file thread. The end callback counts its calls and clears
    // ended_off_ui_thread if any call comes on the test's UI thread.
    base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([target, record, ui] {
                         record->result = RunInstallSteps(target, [record] {
                           ++record->ended_calls;
                           record->ended_off_ui_thread =
                               record->ended_off_ui_thread && GetCurrentThreadId() != record->ui_thread;
                         });
                         ui->PostQuit();
                       }));
    // While blocked here the test thread runs the UI loop, so any work the step posts to the UI
    // thread is handled.
    ui_loop_->Run();
    return record->result;
  }

  // Starts a program (kept running until the test ends it or tears down).
  HANDLE Launch(const std::wstring& exe) {
    // The exe is quoted so that folders with blanks stay one argument. CreateProcessW may write
    // into the command buffer, hence the mutable &line[0].
    std::wstring line = L"\"" + exe + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return nullptr;
    // The thread handle is not needed. The process handle goes to processes_, and CleanCase
    // terminates and closes it, so callers must not close it.
    CloseHandle(pi.hThread);
    processes_.push_back(pi.hProcess);
    return pi.hProcess;
  }

  // The IO thread runs tasks in posting order, so once this marker sets the event, every report
  // posted before it has been handled. The wait is capped at 120 seconds and skipped if the post
  // fails.
  static void WaitForIo() {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (base::PostToThread(base::THREAD_IO, base::MakeLambdaClosure([done] { SetEvent(done); })))
      WaitForSingleObject(done, 120000);
    CloseHandle(done);
  }

  // The installer events the stand-in received, in order.
  static std::vector<Event> Events() {
    WaitForIo();
    std::vector<Event> out;
    // Each upload holds a list of records. An absent error_code reads as an empty string, which is
    // how a finish event appears.
    const Json::Value uploads = standin_->Records()["uploads"];
    for (const Json::Value& upload : uploads)
      for (const Json::Value& record : upload["records"])
        out.push_back({record["properties"]["action"].asString(), record["properties"]["error_code"].asString()});
    return out;
  }

  // Everything logged so far, once the UI and log threads have passed it on.
  static std::string LogText() {
    // Running the UI loop until the posted quit lets the tasks queued before it run. A marker task
    // on the log thread then waits, for up to 10 seconds, for what was handed on.
    ui_loop_->PostQuit();
    ui_loop_->Run();
    base::Thread* t = base::LogThread();
    if (t->IsRunning()) {
      HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      t->GetLoop()->PostTask(base::MakeLambdaClosure([done] { SetEvent(done); }));
      WaitForSingleObject(done, 10000);
      CloseHandle(done);
    }
    std::wstring folder = suite_folder_ + L"log\\";
    // The log may continue in a second file, so both files are read and joined; a file not made
    // yet reads as empty.
    return ReadAll(folder + L"InstallStepsLog0.log") + ReadAll(folder + L"InstallStepsLog1.log");
  }

  // The static members are shared by every test of the suite; root_, target_ and processes_ belong
  // to one case.
  static base::MessageLoop* ui_loop_;
  static StandIn* standin_;
  static bool started_;
  static std::wstring suite_folder_;
  std::wstring root_;
  InstallTarget target_;
  std::vector<HANDLE> processes_;
};

base::MessageLoop* InstallStepsTest::ui_loop_ = nullptr;
StandIn* InstallStepsTest::standin_ = nullptr;
bool InstallStepsTest::started_ = false;
std::wstring InstallStepsTest::suite_folder_;

// The sample engine installer exits with the number in engine7.exitcode. In the table, 0 succeeds.
// 109 also succeeds, but it needs a restart and reports a failure with its code before the finish.
// 101, 103 and 104 fail with their own prompt keys. 7 is a code outside those, and it fails with
// "Fileoccupied".
TEST_F(InstallStepsTest, EngineExitCodesDecideTheOutcome) {
  struct Case {
    int exit_code;
    bool success;
    bool reboot;
    const wchar_t* prompt;
    std::vector<Event> events;
  } cases[] = {
      {0, true, false, L"", {{"Downloader_Install_Finish", ""}}},
      {109, true, true, L"", {{"Downloader_Install_Fail", "109"}, {"Downloader_Install_Finish", ""}}},
      {101, false, false, L"Fileoccupied", {{"Downloader_Install_Fail", "101"}}},
      {103, false, false, L"Authority", {{"Downloader_Install_Fail", "103"}}},
      {104, false, false, L"Graphics", {{"Downloader_Install_Fail", "104"}}},
      {7, false, false, L"Fileoccupied", {{"Downloader_Install_Fail", "7"}}},
  };
  // The fixture has already prepared the first case. Each later exit code cleans and prepares
  // again, so it gets fresh folders and an emptied StandIn.
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE("engine exit code " + std::to_string(c.exit_code));
    if (!first) {
      CleanCase();
      PrepareCase();
    }
    first = false;
    InstallPackage();
    const InstallTarget& g = target_;
    ASSERT_TRUE(WriteText(Engine(L"engine7.exitcode"), std::to_string(c.exit_code)));
    // A file at the tool's path, so that its removal shows the finishing work ran.
    ASSERT_TRUE(WriteText(g.folders.work + L"\\7za.exe", "tool"));
    // Read before the step, so that a failure can be shown to leave the version untouched.
    const std::string old_version = Conf(L"version");

    StepRecord record;
    InstallStepsResult r = RunStep(&record);

    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.rebootNeeded, c.reboot);
    EXPECT_EQ(r.promptKey, c.prompt);
    EXPECT_TRUE(r.engineFound);
    EXPECT_EQ(r.engineExitCode, c.exit_code);

    // Both installers got their exact command lines, and the folders in
    // them reached the programs intact.
    const std::wstring parent = root_.substr(0, root_.size() - 1);
    EXPECT_EQ(ReadRunRecord(Engine(L"mirrorinstaller.run"))["command"],
              Narrow(L"\"" + g.folder + L"\\engine\\mirrorinstaller.exe\" -installpath:\"" +
                     g.folder + L"\\bin\""));
    EXPECT_EQ(ReadRunRecord(Engine(L"engine7.run"))["command"],
              Narrow(L"\"" + g.folder + L"\\engine\\engine7.exe\" -silent -installpath:\"" + parent +
                     L"\\ZODaziri\""));
    EXPECT_TRUE(Exists(Bin(L"mirrorinstaller.installed")));
    EXPECT_FALSE(Exists(Engine(L"mirrorinstaller.exe"))) << "the mirror installer is deleted after its run";
    EXPECT_EQ(Exists(parent + L"\\ZODaziri\\engine7.installed"), c.success);

    // Success: the engine installer is gone, the finishing work ran and the
    // bar was filled before the completion. Failure: nothing of that.
    EXPECT_EQ(Exists(Engine(L"engine7.exe")), !c.success);
    EXPECT_EQ(Exists(g.folders.work + L"\\7za.exe"), !c.success);
    EXPECT_EQ(Conf(L"version"), c.success ? g.product.playerVersion : old_version);
    // 109 counts as a success here too, so the callback runs once for it.
    EXPECT_EQ(record.ended_calls, c.success ? 1 : 0) << "the bar fills before the completion";
    EXPECT_TRUE(record.ended_off_ui_thread);

    EXPECT_EQ(Events(), c.events);
    std::string log = LogText();
    // Code 109 is a success with a non-zero code, so neither log line is checked for it.
    if (c.exit_code == 0) {
      EXPECT_NE(log.find("install engine success."), std::string::npos);
    } else if (!c.success) {
      EXPECT_NE(log.find("install engine failed.exit code is:" + std::to_string(c.exit_code)), std::string::npos);
    }
  }
}

// The restart-needing run's failure report travels through the IO thread;
// the finish report that shuts the reporter down must not overtake it, even
// when the IO thread is busy.
TEST_F(InstallStepsTest, TheRestartFailureReportIsNotOvertakenByTheFinishReport) {
  InstallPackage();
  ASSERT_TRUE(WriteText(Engine(L"engine7.exitcode"), "109"));
  // A manual-reset event. The task posted next holds the IO thread until the event is set or 120
  // seconds pass, so both reports queue behind it.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(base::PostToThread(base::THREAD_IO,
                                 base::MakeLambdaClosure([release] { WaitForSingleObject(release, 120000); })));

  // The IO thread is let go once the step has posted both reports: a
  // finish report that overtook the failure would be first in its queue.
  StepRecord record;
  const InstallTarget target = target_;
  base::MessageLoop* ui = ui_loop_;
  // No end callback is given. record is captured by reference, which holds because Run below
  // blocks until the closure quits the loop. release is set only after RunInstallSteps returns,
  // that is, after both reports were posted.
  base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([target, &record, ui, release] {
                       record.result = RunInstallSteps(target, nullptr);
                       SetEvent(release);
                       ui->PostQuit();
                     }));
  ui_loop_->Run();
  // The closure set the event before quitting the loop, so the handle can be closed now.
  CloseHandle(release);

  EXPECT_TRUE(record.result.success);
  EXPECT_TRUE(record.result.rebootNeeded);
  EXPECT_EQ(Events(), (std::vector<Event>{{"Downloader_Install_Fail", "109"}, {"Downloader_Install_Finish", ""}}));
}

// Mirror trouble of any kind leaves the step successful and the engine installer running; only the
// logged line differs. Exit 5 from mirrorinstaller.exitcode gives the failure line with that code,
// and a removed mirror program or mirror installer means the mirror installer does not run.
TEST_F(InstallStepsTest, MirrorProblemsAreLoggedAndTheEngineStillRuns) {
  struct Case {
    const char* name;
    const wchar_t* remove;     // file removed before the step (under installPath)
    const char* mirror_exit;   // exit code file of the mirror installer, or null
    bool mirror_runs;
    const char* log_line;
  } cases[] = {
      {"mirror runs", nullptr, nullptr, true, "install mirror success."},
      {"mirror fails", nullptr, "5", true, "install mirror failed.exit code is:5"},
      {"no mirror program", L"\\bin\\Zazirizuridu\\Zazirizuridu.exe", nullptr, false, "plovex mirror not exist."},
      {"no mirror installer", L"\\engine\\mirrorinstaller.exe", nullptr, false, "plovex mirrorinstaller not exist."},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      CleanCase();
      PrepareCase();
    }
    first = false;
    InstallPackage();
    if (c.remove) {
      ASSERT_TRUE(DeleteFileW((target_.folder + c.remove).c_str()));
    }
    if (c.mirror_exit) {
      ASSERT_TRUE(WriteText(Engine(L"mirrorinstaller.exitcode"), c.mirror_exit));
    }
    // The log is shared by the whole suite, so the line is counted before the step, and exactly
    // one more must appear after it.
    const size_t lines_before = Count(LogText(), c.log_line);

    StepRecord record;
    InstallStepsResult r = RunStep(&record);

    EXPECT_TRUE(r.success);
    // The sample installer writes mirrorinstaller.run only when it is started.
    EXPECT_EQ(Exists(Engine(L"mirrorinstaller.run")), c.mirror_runs);
    if (c.mirror_runs) {
      EXPECT_FALSE(Exists(Engine(L"mirrorinstaller.exe")));
    }
    // Without the mirror program the installer is neither run nor deleted. In the "no mirror
    // installer" case there is no file left to check.
    if (c.remove && std::wstring(c.remove).find(L"Zazirizuridu") != std::wstring::npos) {
      EXPECT_TRUE(Exists(Engine(L"mirrorinstaller.exe"))) << "an installer that did not run stays";
    }
    EXPECT_TRUE(Exists(Engine(L"engine7.run"))) << "the engine installer runs in every case";
    EXPECT_EQ(Conf(L"version"), target_.product.playerVersion);
    EXPECT_EQ(Count(LogText(), c.log_line), lines_before + 1) << c.log_line;
  }
}

TEST_F(InstallStepsTest, AMissingEngineInstallerCountsAsSuccess) {
  InstallPackage();
  ASSERT_TRUE(DeleteFileW(Engine(L"engine7.exe").c_str()));
  // A different engine version is not picked up instead.
  ASSERT_TRUE(CopyFileW(Engine(L"mirrorinstaller.exe").c_str(), Engine(L"engine8.exe").c_str(), FALSE));
  StepRecord record;
  InstallStepsResult r = RunStep(&record);
  EXPECT_TRUE(r.success);
  EXPECT_FALSE(r.rebootNeeded);
  EXPECT_FALSE(r.engineFound);
  EXPECT_FALSE(Exists(Engine(L"engine8.run")));
  // A missing engine still counts as success: the end callback runs once, the version is written,
  // and only the finish event is sent.
  EXPECT_EQ(record.ended_calls, 1);
  EXPECT_EQ(Conf(L"version"), target_.product.playerVersion);
  EXPECT_EQ(Events(), (std::vector<Event>{{"Downloader_Install_Finish", ""}}));
  EXPECT_NE(LogText().find("engine not exist!"), std::string::npos);
}

TEST_F(InstallStepsTest, DebugModeAddsTheSwitchToBothInstallersAndLogsTheirCommands) {
  InstallPackage();
  // Both the target's flag and the log's debug mode are set; the fixture turns the log's mode off
  // again for the next case.
  target_.debug = true;
  simlog::SetDebugMode(true);
  StepRecord record;
  InstallStepsResult r = RunStep(&record);
  EXPECT_TRUE(r.success);
  const std::wstring parent = root_.substr(0, root_.size() - 1);
  // Debug adds " -debug" at the end of both command lines, after the quoted install path.
  const std::wstring mirror = L"\"" + target_.folder + L"\\engine\\mirrorinstaller.exe\" -installpath:\"" +
                              target_.folder + L"\\bin\" -debug";
  const std::wstring engine = L"\"" + target_.folder + L"\\engine\\engine7.exe\" -silent -installpath:\"" +
                              parent + L"\\ZODaziri\" -debug";
  EXPECT_EQ(ReadRunRecord(Engine(L"mirrorinstaller.run"))["command"], Narrow(mirror));
  EXPECT_EQ(ReadRunRecord(Engine(L"engine7.run"))["command"], Narrow(engine));
  std::string log = LogText();
  EXPECT_NE(log.find("install mirror cmd:" + Narrow(mirror)), std::string::npos);
  EXPECT_NE(log.find("install engine cmd:" + Narrow(engine)), std::string::npos);
}

// The engine's install path is the parent of the installation folder plus ZODaziri: "C:\Plovex"
// gives "C:\ZODaziri", and "E:\Games\My Player" gives "E:\Games\ZODaziri". The mirror's install
// path is the installation's bin folder.
TEST(InstallStepsCommandLines, AreBuiltFromTheInstallationFolder) {
  struct Case {
    const wchar_t* install;
    bool debug;
    const wchar_t* mirror;
    const wchar_t* engine;
  } cases[] = {
      {L"D:\\Program Files\\Plovex", false,
       L"\"D:\\Program Files\\Plovex\\engine\\mirrorinstaller.exe\" -installpath:\"D:\\Program Files\\Plovex\\bin\"",
       L"\"D:\\Program Files\\Plovex\\engine\\engine7.exe\" -silent -installpath:\"D:\\Program Files\\ZODaziri\""},
      {L"D:\\Program Files\\Plovex", true,
       L"\"D:\\Program Files\\Plovex\\engine\\mirrorinstaller.exe\" -installpath:\"D:\\Program Files\\Plovex\\bin\" -debug",
       L"\"D:\\Program Files\\Plovex\\engine\\engine7.exe\" -silent -installpath:\"D:\\Program Files\\ZODaziri\" -debug"},
      {L"C:\\Plovex", false, L"\"C:\\Plovex\\engine\\mirrorinstaller.exe\" -installpath:\"C:\\Plovex\\bin\"",
       L"\"C:\\Plovex\\engine\\engine7.exe\" -silent -installpath:\"C:\\ZODaziri\""},
      {L"E:\\Games\\My Player", false,
       L"\"E:\\Games\\My Player\\engine\\mirrorinstaller.exe\" -installpath:\"E:\\Games\\My Player\\bin\"",
       L"\"E:\\Games\\My Player\\engine\\engine7.exe\" -silent -installpath:\"E:\\Games\\ZODaziri\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.install));
    EXPECT_EQ(MirrorInstallerCommandLine(MirrorInstallerPath(c.install), c.install, c.debug), c.mirror);
    EXPECT_EQ(EngineInstallerCommandLine(EngineInstallerPath(c.install, "7"), c.install, c.debug), c.engine);
  }
  InstallTarget g;

  // The product start: the player in quotes, a blank, the start parameters.
  g.folder = L"D:\\Program Files\\Plovex";
  g.product.playerExe = L"Plovex.exe";
  // With no start parameters, the line still ends in the blank after the quoted player.
  EXPECT_EQ(ProductStartCommandLine(g), L"\"D:\\Program Files\\Plovex\\bin\\Plovex.exe\" ");
  g.product.startParameters = L"-vm 2";
  EXPECT_EQ(ProductStartCommandLine(g), L"\"D:\\Program Files\\Plovex\\bin\\Plovex.exe\" -vm 2");
  // The buffer holds 2603 characters and the terminator.
  g.product.startParameters = std::wstring(3000, L'x');
  // The quoted player and its blank take 41 characters, so 2562 of the 3000 x's are kept and the
  // cut falls inside the parameters.
  EXPECT_EQ(ProductStartCommandLine(g).size(), 2603u);
}

// Only whole folder components count, compared without regard to case. A path must lie under bin,
// at any depth, or directly in engine of a listed folder. A trailing backslash on a listed folder
// is accepted, and a ".." is not resolved into a match. A path that names bin itself is not an
// image, and an empty list matches nothing.
TEST(InstallStepsPaths, OnlyTheProductFoldersBinAndEngineCount) {
  const std::vector<std::wstring> folders = {L"C:\\Program Files\\Plovex", L"D:\\Old\\Plovex\\"};
  struct Case {
    const wchar_t* path;
    bool product;
  } cases[] = {
      {L"C:\\Program Files\\Plovex\\bin\\Plovex.exe", true},
      {L"c:\\program files\\PLOVEX\\BIN\\adb.exe", true},
      {L"D:\\Old\\Plovex\\bin\\sub\\adb.exe", true},
      // The product's installers, left running by a run that was ended half way.
      {L"C:\\Program Files\\Plovex\\engine\\mirrorinstaller.exe", true},
      {L"C:\\Program Files\\Plovex\\engines\\mirrorinstaller.exe", false},
      // Another folder of the same name is not the product's.
      {L"D:\\Plovex\\bin\\adb.exe", false},
      {L"C:\\Other\\bin\\Plovex.exe", false},
      {L"C:\\Program Files\\Plovex\\Plovex.exe", false},
      {L"C:\\Program Files\\Plovex\\binaries\\Plovex.exe", false},
      {L"C:\\Program Files\\Plovex2\\bin\\Plovex.exe", false},
      {L"C:\\Program Files\\Plovex\\bin\\..\\..\\Other\\x.exe", false},
      {L"C:\\Program Files\\Plovex\\bin\\", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsProductImage(c.path, folders), c.product) << Narrow(c.path);
  EXPECT_FALSE(IsProductImage(L"C:\\Plovex\\bin\\x.exe", {}));
}

// The product's processes in the install folder's and the earlier
// installation's "bin" are asked to close and end; the same programs
// elsewhere, and programs of other names, keep running. The installation's
// own process-stop tools are never run for it.
TEST_F(InstallStepsTest, ProcessStopEndsOnlyTheProductsOwnProcesses) {
  // Copies of the player and its files go into a folder that is no installation and into an
  // earlier installation. Two copies under other names go into the installed bin.
  InstallPackage();
  const std::wstring elsewhere = root_ + L"Elsewhere\\bin\\";
  const std::wstring earlier = root_ + L"Earlier\\Plovex";
  ASSERT_TRUE(CreateFolderTree(elsewhere));
  ASSERT_TRUE(CreateFolderTree(earlier + L"\\bin\\"));
  for (const wchar_t* name : {L"Plovex.exe", L"PlovexCommon.dll", L"plovex.rcc"}) {
    ASSERT_TRUE(CopyFileW(Bin(name).c_str(), (elsewhere + name).c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Bin(name).c_str(), (earlier + L"\\bin\\" + name).c_str(), FALSE));
  }
  ASSERT_TRUE(CopyFileW(Bin(L"Plovex.exe").c_str(), Bin(L"PlovexWing.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(Bin(L"Plovex.exe").c_str(), Bin(L"Unlisted.exe").c_str(), FALSE));
  InstallTarget target = target_;
  // The earlier installation's bin is searched as well as the target's.
  target.previousFolder = earlier;

  struct Running {
    std::wstring exe;
    bool stopped;
    HANDLE process;
  } running[] = {
      {Bin(L"Plovex.exe"), true, nullptr},
      {Bin(L"PlovexWing.exe"), true, nullptr},
      {earlier + L"\\bin\\Plovex.exe", true, nullptr},
      {elsewhere + L"Plovex.exe", false, nullptr},
      {Bin(L"Unlisted.exe"), false, nullptr},
  };
  for (Running& r : running) {
    // Each sample program writes "<stem>.run" beside itself. The old record is deleted first and
    // the pid must match, so the record comes from this launch.
    std::wstring record = r.exe.substr(0, r.exe.size() - 4) + L".run";
    DeleteFileW(record.c_str());
    r.process = Launch(r.exe);
    ASSERT_NE(r.process, nullptr);
    ASSERT_EQ(WaitForRunRecord(record)["pid"], std::to_string(GetProcessId(r.process)));
  }

  // Three are stopped: Plovex.exe and PlovexWing.exe in the installed bin, and Plovex.exe in the
  // earlier one. The same exe elsewhere and Unlisted.exe in the installed bin keep running, so
  // both the folder and the program's name decide.
  EXPECT_EQ(StopProductProcesses(target), 3);

  for (Running& r : running) {
    SCOPED_TRACE(Narrow(r.exe));
    if (r.stopped) {
      EXPECT_EQ(WaitForSingleObject(r.process, 30000), WAIT_OBJECT_0);
    } else {
      // A zero timeout: the process must still be running right now.
      EXPECT_EQ(WaitForSingleObject(r.process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
  }
  // The process-stop tools would have left these logs in bin if they had run.
  EXPECT_FALSE(Exists(Bin(L"drvctl32.log")));
  EXPECT_FALSE(Exists(Bin(L"drvctl64.log")));
  std::string log = LogText();
  EXPECT_NE(log.find("kill process"), std::string::npos);
  EXPECT_NE(log.find("stopping " + Narrow(Bin(L"PlovexWing.exe"))), std::string::npos) << log;
}

// Whatever the installation's "bin" holds under the process-stop tools'
// names (here the sample tools, which log every run of theirs), nothing of
// it runs: the product's process ends all the same.
TEST_F(InstallStepsTest, ProcessStopRunsNoProgramOfTheInstallation) {
  InstallPackage();
  // For both values of is64, a freshly launched player must be the one process stopped, and
  // neither tool may run.
  for (bool is64 : {false, true}) {
    target_.is64 = is64;
    // The stale record is removed so the wait sees this launch's record.
    DeleteFileW(Bin(L"Plovex.run").c_str());
    HANDLE player = Launch(Bin(L"Plovex.exe"));
    ASSERT_NE(player, nullptr);
    ASSERT_FALSE(WaitForRunRecord(Bin(L"Plovex.run")).empty());
    EXPECT_EQ(StopProductProcesses(target_), 1);
    EXPECT_EQ(WaitForSingleObject(player, 30000), WAIT_OBJECT_0);
  }
  EXPECT_FALSE(Exists(Bin(L"drvctl32.log")));
  EXPECT_FALSE(Exists(Bin(L"drvctl64.log")));
}

// The desktop shell starts the player with the user's rights, in the
// installation folder; where no shell can, nothing is started with ours
// (the flow then tells the user to use the desktop shortcut).
TEST_F(InstallStepsTest, ProductStartGoesThroughTheDesktopShellOrNowhere) {
  InstallPackage();
  // When no shell can start the player, the test checks that nothing ran in its place, then skips.
  if (!StartProduct(target_)) {
    EXPECT_NE(LogText().find("Player not started"), std::string::npos);
    EXPECT_FALSE(Exists(Bin(L"Plovex.run"))) << "nothing started in the shell's place";
    GTEST_SKIP() << "no desktop shell runs here: the player started through it, in its folder, shows only on "
                    "Windows";
  }
  auto record = WaitForRunRecord(Bin(L"Plovex.run"));
  ASSERT_FALSE(record.empty()) << "the player did not start";
  // The player is found through the pid in its record, since the shell gives no handle; adding it
  // to processes_ lets CleanCase end it.
  HANDLE player = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(record["pid"]));
  ASSERT_NE(player, nullptr);
  processes_.push_back(player);

  const std::wstring command = L"\"" + target_.folder + L"\\bin\\Plovex.exe\" ";
  // TRUE makes the ordinal compare ignore case.
  EXPECT_EQ(CompareStringOrdinal(AnsiToWide(record["folder"]).c_str(), -1, target_.folder.c_str(), -1, TRUE),
            CSTR_EQUAL)
      << record["folder"];
  // No start parameters are set, so the logged command ends with the blank after the quoted
  // player.
  EXPECT_NE(LogText().find("Startup Param:" + Narrow(command)), std::string::npos);
}

// An installation folder with a quote would make "folder\x" the program and
// the rest its arguments: such a folder is never started.
TEST_F(InstallStepsTest, ProductStartRefusesAFolderThatBreaksTheQuoting) {
  InstallPackage();
  // A runnable player is placed beside the broken folder. If anything started it, it would write
  // root_\Plovex.run, which must not exist at the end.
  ASSERT_TRUE(CopyFileW(Bin(L"Plovex.exe").c_str(), (root_ + L"Plovex.exe").c_str(), FALSE));
  target_.folder = root_ + L"Plovex\" \"x";
  std::wstring quoted;
  EXPECT_FALSE(QuoteCommandLinePath(target_.playerPath(), &quoted)) << "the quoting refuses the folder";
  // Refused before anything is handed to the shell: nothing runs later either.
  const size_t refusals_before = Count(LogText(), "Player not started");
  EXPECT_FALSE(StartProduct(target_));
  EXPECT_EQ(Count(LogText(), "Player not started"), refusals_before) << "the shell was not asked";
  EXPECT_FALSE(Exists(root_ + L"Plovex.run"));
}

TEST_F(InstallStepsTest, PackageFolderCleanupEmptiesTheFolderOnTheFileThread) {
  const std::wstring folder = root_ + L"PlovexPackFileder\\";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(WriteText(folder + L"PlovexPackage1700000000", "package"));
  ASSERT_TRUE(CreateDirectoryW((folder + L"sub").c_str(), nullptr));
  ASSERT_TRUE(WriteText(folder + L"sub\\x", "x"));
  // The cleanup is posted to the file thread, and a marker posted after it runs after it, so once
  // the event is set the folder has been emptied.
  PostPackageFolderCleanup(folder);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([done] { SetEvent(done); })));
  ASSERT_EQ(WaitForSingleObject(done, 60000), WAIT_OBJECT_0);
  CloseHandle(done);
  EXPECT_FALSE(Exists(folder + L"PlovexPackage1700000000"));
  EXPECT_FALSE(Exists(folder + L"sub"));
  // PrepareCase made root_\data, and it lies beside the package folder.
  EXPECT_TRUE(Exists(root_ + L"data")) << "nothing outside the package folder";
}

}  // namespace
