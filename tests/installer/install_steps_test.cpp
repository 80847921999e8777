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
#include "app/global.h"
#include "base/closure.h"
#include "base/message_loop.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "base/weak_ptr.h"
#include "installer/steps/install_steps.h"
#include "system/product_processes.h"
#include "system/install_prompts.h"
#include "log/log.h"
#include "standin_process.h"
#include "system/file_util.h"
#include "system/sys_info.h"

namespace {

using standin_test::StandIn;

std::string Narrow(const std::wstring& text) { return WideToAnsi(text); }

std::string ReadAll(const std::wstring& path) {
  std::ifstream f(path.c_str(), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool WriteText(const std::wstring& path, const std::string& text) {
  std::ofstream f(path.c_str(), std::ios::binary);
  f << text;
  return f.good();
}

// "key=value" lines of a sample program's start record ("<stem>.run").
std::map<std::string, std::string> ReadRunRecord(const std::wstring& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadAll(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Waits (generously) until a started sample program has written its record.
std::map<std::string, std::string> WaitForRunRecord(const std::wstring& path) {
  for (int i = 0; i < 1200; ++i) {
    auto record = ReadRunRecord(path);
    if (record.count("pid")) return record;
    Sleep(50);
  }
  return {};
}

std::string ConfValue(const wchar_t* key) {
  wchar_t buf[400] = {};
  GetPrivateProfileStringW(L"setting", key, L"", buf, 400, ConfIniPath().c_str());
  return Narrow(buf);
}

void DeleteTreeOf(const std::wstring& folder) {
  std::wstring from = folder;
  while (!from.empty() && from.back() == L'\\') from.pop_back();
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  SHFileOperationW(&op);
}

// Collects what the step hands to the window, on the window's thread, and
// ends the test's UI loop when the step is done.
class RecordingDelegate : public InstallStepsDelegate {
 public:
  void OnInstallersEnded(float fraction) override {
    progress.push_back(fraction);
    progress_on_ui_thread = progress_on_ui_thread && GetCurrentThreadId() == ui_thread;
  }
  void OnInstallStepsDone(const InstallStepsResult& r) override {
    result = r;
    ++done_calls;
    done_on_ui_thread = GetCurrentThreadId() == ui_thread;
    base::MessageLoop::Current()->PostQuit();
  }

  DWORD ui_thread = GetCurrentThreadId();
  std::vector<float> progress;
  bool progress_on_ui_thread = true;
  bool done_on_ui_thread = false;
  int done_calls = 0;
  InstallStepsResult result;
};

struct Event {
  std::string action;
  std::string error_code;
  bool operator==(const Event& o) const { return action == o.action && error_code == o.error_code; }
};
std::ostream& operator<<(std::ostream& os, const Event& e) { return os << e.action << "(" << e.error_code << ")"; }

class InstallStepsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui_loop_ = new base::MessageLoop(base::MessageLoop::TYPE_UI);
    base::RegisterThreadLoop(base::THREAD_UI, ui_loop_);
    base::StartWorkerThreads();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    suite_folder_ = std::wstring(temp) + L"install-steps-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(suite_folder_.c_str(), nullptr);
    simlog::GetLog().SetFilePrefix("InstallStepsLog");
    simlog::GetLog().Start(3, Narrow(suite_folder_ + L"log"));
    standin_ = new StandIn;
    started_ = standin_->Start();
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
    base::StopWorkerThreads();
    base::RegisterThreadLoop(base::THREAD_UI, nullptr);
    delete ui_loop_;
    ui_loop_ = nullptr;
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
    static int serial = 0;
    root_ = suite_folder_ + L"case" + std::to_wstring(++serial) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    CGlobal& g = Global();
    g.installPath = root_ + L"Plovex";
    g.previousInstallPath.clear();
    g.dataPath = root_ + L"data";
    CreateDirectoryW(g.dataPath.c_str(), nullptr);
    g.workPath = root_ + L"work";
    CreateDirectoryW(g.workPath.c_str(), nullptr);
    g.productFolder = L"Plovex";
    g.playerExe = L"Plovex.exe";
    g.romVersion = "7";
    g.playerVersion = "9.8." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(serial);
    g.startParameters.clear();
    g.is64BitOs = QueryWow64(nullptr);
    g.debugMode = false;
    g.analyticsEndpoint = standin_->Url("");
    simlog::SetDebugMode(false);
    // A client again after an earlier case's finish report shut it down.
    event_analytics::AnalyticsReporter::GetInstance()->InitReporter();
    WaitForIo();
    ASSERT_TRUE(standin_->Clear());
  }

  void CleanCase() {
    WaitForIo();
    for (HANDLE h : processes_) {
      TerminateProcess(h, 0);
      WaitForSingleObject(h, 10000);
      CloseHandle(h);
    }
    processes_.clear();
    DeleteTreeOf(root_);
  }

  // The sample package unpacked into the installation folder.
  void InstallPackage() {
    std::wstring package = AnsiToWide(standin_test::WindowsPathOf(standin_test::SamplePackageLinuxPath()));
    ASSERT_TRUE(standin_test::ExtractArchive(package, Global().installPath));
    ASSERT_TRUE(Exists(Bin(L"Plovex.exe")));
    ASSERT_TRUE(Exists(Engine(L"engine7.exe")));
  }

  std::wstring Bin(const std::wstring& name) const { return Global().installPath + L"\\bin\\" + name; }
  std::wstring Engine(const std::wstring& name) const { return Global().installPath + L"\\engine\\" + name; }

  // Runs the installer step as the window does and waits for its result.
  InstallStepsResult RunStep(RecordingDelegate* delegate, bool* finished_flag = nullptr) {
    base::WeakOwner owner;
    base::scoped_refptr<CInstallSteps> steps(
        new CInstallSteps(owner.GetWeakPtr<InstallStepsDelegate>(delegate)));
    steps->Start();
    ui_loop_->Run();
    if (finished_flag) *finished_flag = steps->installFinished();
    return delegate->result;
  }

  // Starts a program (kept running until the test ends it or tears down).
  HANDLE Launch(const std::wstring& exe) {
    std::wstring line = L"\"" + exe + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return nullptr;
    CloseHandle(pi.hThread);
    processes_.push_back(pi.hProcess);
    return pi.hProcess;
  }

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
    const Json::Value uploads = standin_->Records()["uploads"];
    for (const Json::Value& upload : uploads)
      for (const Json::Value& record : upload["records"])
        out.push_back({record["properties"]["action"].asString(), record["properties"]["error_code"].asString()});
    return out;
  }

  // Everything logged so far, once the UI and log threads have passed it on.
  static std::string LogText() {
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
    return ReadAll(folder + L"InstallStepsLog0.log") + ReadAll(folder + L"InstallStepsLog1.log");
  }

  static base::MessageLoop* ui_loop_;
  static StandIn* standin_;
  static bool started_;
  static std::wstring suite_folder_;
  std::wstring root_;
  std::vector<HANDLE> processes_;
};

base::MessageLoop* InstallStepsTest::ui_loop_ = nullptr;
StandIn* InstallStepsTest::standin_ = nullptr;
bool InstallStepsTest::started_ = false;
std::wstring InstallStepsTest::suite_folder_;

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
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE("engine exit code " + std::to_string(c.exit_code));
    if (!first) {
      CleanCase();
      PrepareCase();
    }
    first = false;
    InstallPackage();
    const CGlobal& g = Global();
    ASSERT_TRUE(WriteText(Engine(L"engine7.exitcode"), std::to_string(c.exit_code)));
    ASSERT_TRUE(WriteText(g.workPath + L"\\7za.exe", "tool"));
    const std::string old_version = ConfValue(L"version");

    RecordingDelegate delegate;
    bool finished = false;
    InstallStepsResult r = RunStep(&delegate, &finished);

    EXPECT_EQ(delegate.done_calls, 1);
    EXPECT_TRUE(delegate.done_on_ui_thread);
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.rebootNeeded, c.reboot);
    EXPECT_EQ(r.promptKey, c.prompt);
    EXPECT_TRUE(r.engineFound);
    EXPECT_EQ(r.engineExitCode, c.exit_code);
    EXPECT_EQ(finished, c.success);

    // Both installers got their exact command lines, and the folders in
    // them reached the programs intact.
    const std::wstring parent = root_.substr(0, root_.size() - 1);
    EXPECT_EQ(ReadRunRecord(Engine(L"mirrorinstaller.run"))["command"],
              Narrow(L"\"" + g.installPath + L"\\engine\\mirrorinstaller.exe\" -installpath:\"" +
                     g.installPath + L"\\bin\""));
    EXPECT_EQ(ReadRunRecord(Engine(L"engine7.run"))["command"],
              Narrow(L"\"" + g.installPath + L"\\engine\\engine7.exe\" -silent -installpath:\"" + parent +
                     L"\\ZODaziri\""));
    EXPECT_TRUE(Exists(Bin(L"mirrorinstaller.installed")));
    EXPECT_FALSE(Exists(Engine(L"mirrorinstaller.exe"))) << "the mirror installer is deleted after its run";
    EXPECT_EQ(Exists(parent + L"\\ZODaziri\\engine7.installed"), c.success);

    // Success: the engine installer is gone, the finishing work ran and the
    // bar was filled before the completion. Failure: nothing of that.
    EXPECT_EQ(Exists(Engine(L"engine7.exe")), !c.success);
    EXPECT_EQ(Exists(g.workPath + L"\\7za.exe"), !c.success);
    EXPECT_EQ(ConfValue(L"version"), c.success ? g.playerVersion : old_version);
    EXPECT_EQ(delegate.progress, c.success ? std::vector<float>{1.0f} : std::vector<float>{});
    EXPECT_TRUE(delegate.progress_on_ui_thread);

    EXPECT_EQ(Events(), c.events);
    std::string log = LogText();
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
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(base::PostToThread(base::THREAD_IO,
                                 base::MakeLambdaClosure([release] { WaitForSingleObject(release, 120000); })));

  RecordingDelegate delegate;
  base::WeakOwner owner;
  base::scoped_refptr<CInstallSteps> steps(new CInstallSteps(owner.GetWeakPtr<InstallStepsDelegate>(&delegate)));
  steps->Start();
  // A finish report sent while the IO thread is held would show up here.
  for (int i = 0; i < 60 && standin_->Records()["uploads"].empty(); ++i) Sleep(50);
  SetEvent(release);
  ui_loop_->Run();
  CloseHandle(release);

  EXPECT_TRUE(delegate.result.success);
  EXPECT_TRUE(delegate.result.rebootNeeded);
  EXPECT_EQ(Events(), (std::vector<Event>{{"Downloader_Install_Fail", "109"}, {"Downloader_Install_Finish", ""}}));
}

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
    const CGlobal& g = Global();
    if (c.remove) {
      ASSERT_TRUE(DeleteFileW((g.installPath + c.remove).c_str()));
    }
    if (c.mirror_exit) {
      ASSERT_TRUE(WriteText(Engine(L"mirrorinstaller.exitcode"), c.mirror_exit));
    }
    const size_t lines_before = Count(LogText(), c.log_line);

    RecordingDelegate delegate;
    InstallStepsResult r = RunStep(&delegate);

    EXPECT_TRUE(r.success);
    EXPECT_EQ(Exists(Engine(L"mirrorinstaller.run")), c.mirror_runs);
    if (c.mirror_runs) {
      EXPECT_FALSE(Exists(Engine(L"mirrorinstaller.exe")));
    }
    if (c.remove && std::wstring(c.remove).find(L"Zazirizuridu") != std::wstring::npos) {
      EXPECT_TRUE(Exists(Engine(L"mirrorinstaller.exe"))) << "an installer that did not run stays";
    }
    EXPECT_TRUE(Exists(Engine(L"engine7.run"))) << "the engine installer runs in every case";
    EXPECT_EQ(ConfValue(L"version"), g.playerVersion);
    EXPECT_EQ(Count(LogText(), c.log_line), lines_before + 1) << c.log_line;
  }
}

TEST_F(InstallStepsTest, AMissingEngineInstallerCountsAsSuccess) {
  InstallPackage();
  ASSERT_TRUE(DeleteFileW(Engine(L"engine7.exe").c_str()));
  // A different engine version is not picked up instead.
  ASSERT_TRUE(CopyFileW(Engine(L"mirrorinstaller.exe").c_str(), Engine(L"engine8.exe").c_str(), FALSE));
  RecordingDelegate delegate;
  bool finished = false;
  InstallStepsResult r = RunStep(&delegate, &finished);
  EXPECT_TRUE(r.success);
  EXPECT_FALSE(r.rebootNeeded);
  EXPECT_FALSE(r.engineFound);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(Exists(Engine(L"engine8.run")));
  EXPECT_EQ(delegate.progress, std::vector<float>{1.0f});
  EXPECT_EQ(ConfValue(L"version"), Global().playerVersion);
  EXPECT_EQ(Events(), (std::vector<Event>{{"Downloader_Install_Finish", ""}}));
  EXPECT_NE(LogText().find("engine not exist!"), std::string::npos);
}

TEST_F(InstallStepsTest, DebugModeAddsTheSwitchToBothInstallersAndLogsTheirCommands) {
  InstallPackage();
  CGlobal& g = Global();
  g.debugMode = true;
  simlog::SetDebugMode(true);
  RecordingDelegate delegate;
  InstallStepsResult r = RunStep(&delegate);
  EXPECT_TRUE(r.success);
  const std::wstring parent = root_.substr(0, root_.size() - 1);
  const std::wstring mirror = L"\"" + g.installPath + L"\\engine\\mirrorinstaller.exe\" -installpath:\"" +
                              g.installPath + L"\\bin\" -debug";
  const std::wstring engine = L"\"" + g.installPath + L"\\engine\\engine7.exe\" -silent -installpath:\"" +
                              parent + L"\\ZODaziri\" -debug";
  EXPECT_EQ(ReadRunRecord(Engine(L"mirrorinstaller.run"))["command"], Narrow(mirror));
  EXPECT_EQ(ReadRunRecord(Engine(L"engine7.run"))["command"], Narrow(engine));
  std::string log = LogText();
  EXPECT_NE(log.find("install mirror cmd:" + Narrow(mirror)), std::string::npos);
  EXPECT_NE(log.find("install engine cmd:" + Narrow(engine)), std::string::npos);
}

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
  CGlobal& g = Global();

  // The product start: the player in quotes, a blank, the start parameters.
  g.installPath = L"D:\\Program Files\\Plovex";
  g.playerExe = L"Plovex.exe";
  g.startParameters = L"";
  EXPECT_EQ(ProductStartCommandLine(), L"\"D:\\Program Files\\Plovex\\bin\\Plovex.exe\" ");
  g.startParameters = L"-vm 2";
  EXPECT_EQ(ProductStartCommandLine(), L"\"D:\\Program Files\\Plovex\\bin\\Plovex.exe\" -vm 2");
  // The buffer holds 2603 characters and the terminator.
  g.startParameters = std::wstring(3000, L'x');
  EXPECT_EQ(ProductStartCommandLine().size(), 2603u);
  g.startParameters.clear();
}

TEST(InstallStepsPaths, OnlyTheProductFoldersBinCounts) {
  const std::vector<std::wstring> folders = {L"C:\\Program Files\\Plovex", L"D:\\Old\\Plovex\\"};
  struct Case {
    const wchar_t* path;
    bool product;
  } cases[] = {
      {L"C:\\Program Files\\Plovex\\bin\\Plovex.exe", true},
      {L"c:\\program files\\PLOVEX\\BIN\\adb.exe", true},
      {L"D:\\Old\\Plovex\\bin\\sub\\adb.exe", true},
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
  InstallPackage();
  CGlobal& g = Global();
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
  g.previousInstallPath = earlier;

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
    std::wstring record = r.exe.substr(0, r.exe.size() - 4) + L".run";
    DeleteFileW(record.c_str());
    r.process = Launch(r.exe);
    ASSERT_NE(r.process, nullptr);
    ASSERT_EQ(WaitForRunRecord(record)["pid"], std::to_string(GetProcessId(r.process)));
  }

  EXPECT_EQ(StopProductProcesses(), 3);

  for (Running& r : running) {
    SCOPED_TRACE(Narrow(r.exe));
    if (r.stopped) {
      EXPECT_EQ(WaitForSingleObject(r.process, 30000), WAIT_OBJECT_0);
    } else {
      EXPECT_EQ(WaitForSingleObject(r.process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
  }
  g.previousInstallPath.clear();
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
  for (bool is64 : {false, true}) {
    Global().is64BitOs = is64;
    DeleteFileW(Bin(L"Plovex.run").c_str());
    HANDLE player = Launch(Bin(L"Plovex.exe"));
    ASSERT_NE(player, nullptr);
    ASSERT_FALSE(WaitForRunRecord(Bin(L"Plovex.run")).empty());
    EXPECT_EQ(StopProductProcesses(), 1);
    EXPECT_EQ(WaitForSingleObject(player, 30000), WAIT_OBJECT_0);
  }
  EXPECT_FALSE(Exists(Bin(L"drvctl32.log")));
  EXPECT_FALSE(Exists(Bin(L"drvctl64.log")));
}

// Shows nothing; records which prompts were asked for.
struct RecordingPresenter : IPromptPresenter {
  int ShowPrompt(const std::wstring& key, const std::wstring& text, int kind) override {
    keys.push_back(key);
    texts.push_back(text);
    (void)kind;
    return 1;
  }
  void CloseMainWindow() override {}
  std::vector<std::wstring> keys, texts;
};

// The desktop shell starts the player with the user's rights, in the
// installation folder; where no shell can, nothing is started with ours and
// the user is told to use the desktop shortcut (not with "-auto").
TEST_F(InstallStepsTest, ProductStartGoesThroughTheDesktopShellOrTellsTheUser) {
  InstallPackage();
  CGlobal& g = Global();
  RecordingPresenter presenter;
  SetPromptPresenter(&presenter);
  const bool started = StartProduct();
  if (!started) {
    g.autoUpgrade = true;
    EXPECT_FALSE(StartProduct());
    g.autoUpgrade = false;
  }
  SetPromptPresenter(nullptr);
  if (!started) {
    EXPECT_EQ(presenter.keys, std::vector<std::wstring>{L"StartFromShortcut"}) << "told once, and not with -auto";
    EXPECT_NE(LogText().find("Player not started"), std::string::npos);
    EXPECT_FALSE(Exists(Bin(L"Plovex.run"))) << "nothing started in the shell's place";
    GTEST_SKIP() << "no desktop shell runs here: the player started through it, in its folder, shows only on "
                    "Windows";
  }
  EXPECT_TRUE(presenter.keys.empty());
  auto record = WaitForRunRecord(Bin(L"Plovex.run"));
  ASSERT_FALSE(record.empty()) << "the player did not start";
  HANDLE player = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(record["pid"]));
  ASSERT_NE(player, nullptr);
  processes_.push_back(player);

  const std::wstring command = L"\"" + g.installPath + L"\\bin\\Plovex.exe\" ";
  EXPECT_EQ(CompareStringOrdinal(AnsiToWide(record["folder"]).c_str(), -1, g.installPath.c_str(), -1, TRUE),
            CSTR_EQUAL)
      << record["folder"];
  EXPECT_NE(LogText().find("Startup Param:" + Narrow(command)), std::string::npos);
}

// An installation folder with a quote would make "folder\x" the program and
// the rest its arguments: such a folder is never started.
TEST_F(InstallStepsTest, ProductStartRefusesAFolderThatBreaksTheQuoting) {
  InstallPackage();
  CGlobal& g = Global();
  ASSERT_TRUE(CopyFileW(Bin(L"Plovex.exe").c_str(), (root_ + L"Plovex.exe").c_str(), FALSE));
  g.installPath = root_ + L"Plovex\" \"x";
  EXPECT_FALSE(StartProduct());
  Sleep(500);
  EXPECT_FALSE(Exists(root_ + L"Plovex.run"));
}

TEST_F(InstallStepsTest, PackageFolderCleanupEmptiesTheFolderOnTheFileThread) {
  CGlobal& g = Global();
  g.packageFolderPath = root_ + L"PlovexPackFileder\\";
  ASSERT_TRUE(CreateDirectoryW(g.packageFolderPath.c_str(), nullptr));
  ASSERT_TRUE(WriteText(g.packageFolderPath + L"PlovexPackage1700000000", "package"));
  ASSERT_TRUE(CreateDirectoryW((g.packageFolderPath + L"sub").c_str(), nullptr));
  ASSERT_TRUE(WriteText(g.packageFolderPath + L"sub\\x", "x"));
  PostPackageFolderCleanup(g.packageFolderPath);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([done] { SetEvent(done); })));
  ASSERT_EQ(WaitForSingleObject(done, 60000), WAIT_OBJECT_0);
  CloseHandle(done);
  EXPECT_FALSE(Exists(g.packageFolderPath + L"PlovexPackage1700000000"));
  EXPECT_FALSE(Exists(g.packageFolderPath + L"sub"));
  EXPECT_TRUE(Exists(root_ + L"data")) << "nothing outside the package folder";
}

}  // namespace
