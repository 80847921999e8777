// The whole install flow end to end: the downloader under Wine, driven by
// clicks posted at its controls, against the vendor stand-in on 127.0.0.1,
// with real files, processes and the real Wine registry.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>
#include <regex>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "flow_support.h"
#include "installer/cache/package_check.h"
#include "standin_process.h"

using namespace flow_test;
using standin_test::StandIn;

namespace {

const wchar_t kInstallRoot[] = L"C:\\PlovexFlowTest";
const wchar_t kInstallPath[] = L"C:\\PlovexFlowTest\\Plovex";
const int kStepTimeout = 120;

bool Visible(const Json::Value& event, const char* id) { return event["controls"][id]["visible"].asBool(); }
bool Enabled(const Json::Value& event, const char* id) { return event["controls"][id]["enabled"].asBool(); }
std::string Title(const Json::Value& event, const char* id) { return event["controls"][id]["title"].asString(); }

// Whether the stand-in received the analytics record `action` with `key` = `value`.
bool Reported(const Json::Value& records, const std::string& action, const char* key, const std::string& value) {
  for (const auto& record : AnalyticsRecords(records))
    if (record["properties"]["action"].asString() == action && record["properties"][key].asString() == value)
      return true;
  return false;
}

// The process that started `pid` (0 when it is not known).
DWORD ParentProcessOf(DWORD pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == pid) parent = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  return parent;
}

class FlowTest : public testing::Test {
 protected:
  void SetUp() override { ResetMachine(kInstallRoot); }
  void TearDown() override {
    if (program_) program_->Kill();
    ResetMachine(kInstallRoot);
  }

  // Starts the stand-in refusing every request of the second segment (the
  // range probe starts at 0 and still works) and the program against it.
  void RunWithSecondSegmentRefused(const std::string& answers, const std::map<std::string, std::string>& env = {}) {
    standin_.reset(new StandIn());
    ASSERT_TRUE(standin_->Start()) << standin_->error();
    unsigned q = standin_->State()["size"].asUInt() / 4;
    ASSERT_TRUE(standin_->Configure("{\"failing_range\": [" + std::to_string(q) + ", " + std::to_string(q) + "]}"));
    ASSERT_NO_FATAL_FAILURE((StartProgram({}, answers, env)));
  }

  // Starts the stand-in with `args` and the program against it.
  void Run(const std::vector<std::string>& standin_args, std::vector<std::wstring> args = {},
           const std::string& answers = "1", const std::map<std::string, std::string>& extra_env = {}) {
    standin_.reset(new StandIn(standin_args));
    ASSERT_TRUE(standin_->Start()) << standin_->error();
    ASSERT_NO_FATAL_FAILURE((StartProgram(args, answers, extra_env)));
  }

  void StartProgram(std::vector<std::wstring> args, const std::string& answers,
                    const std::map<std::string, std::string>& extra_env = {}) {
    std::string endpoint = "http://127.0.0.1:" + std::to_string(standin_->port());
    std::map<std::string, std::string> env = {{"PLOVEX_FLOW_INFO_ENDPOINT", endpoint},
                                              {"PLOVEX_FLOW_ANALYTICS_ENDPOINT", endpoint},
                                              {"PLOVEX_FLOW_ANSWERS", answers}};
    for (const auto& pair : extra_env) env[pair.first] = pair.second;
    bool has_path = false;
    for (const auto& a : args) has_path = has_path || a.rfind(L"-installpath:", 0) == 0;
    if (!has_path) args.push_back(std::wstring(L"-installpath:") + kInstallPath);
    args.push_back(L"-debug");
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    program_.reset(new FlowProgram(std::string(info->test_suite_name()) + "." + info->name()));
    ASSERT_TRUE(program_->Start(args, env));
  }

  // Waits for the environment checks to pass and clicks Install.
  void ClickInstallWhenReady(Json::Value* ready = nullptr) {
    Json::Value event;
    ASSERT_TRUE(program_->WaitFor("ready", &event, kStepTimeout)) << LogText();
    ASSERT_TRUE(Enabled(event, "id_install"));
    if (ready) *ready = event;
    ASSERT_TRUE(program_->Click("id_install"));
    ASSERT_TRUE(program_->WaitFor("stage", nullptr, kStepTimeout));
  }

  // The program's end after a fatal prompt: the prompt of kind 1 with `key`'s text.
  void ExpectFatalPrompt(const std::string& text) {
    DWORD code = 0;
    ASSERT_TRUE(program_->WaitForExit(kStepTimeout, &code)) << LogText();
    std::vector<Json::Value> prompts = program_->Prompts();
    ASSERT_FALSE(prompts.empty()) << LogText();
    EXPECT_EQ(prompts.back()["kind"].asInt(), 1);
    EXPECT_EQ(prompts.back()["text"].asString(), text);
  }

  std::unique_ptr<StandIn> standin_;
  std::unique_ptr<FlowProgram> program_;
};

const char kServiceError[] = "Server error, please try again later!";

// ---- the whole road -------------------------------------------------------------

TEST_F(FlowTest, InstallClickToStartedPlayer) {
  ASSERT_NO_FATAL_FAILURE((Run({})));
  Json::Value ready;
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady(&ready)));
  EXPECT_EQ(Title(ready, "id_install"), "Install");
  EXPECT_EQ(Title(ready, "id_static_version"), "Plovex 1.0.0.2200");
  EXPECT_TRUE(Visible(ready, "id_userinstall"));
  EXPECT_FALSE(ready["overlay"].asBool());

  Json::Value installing, complete;
  ASSERT_TRUE(program_->WaitFor("installing", &installing, kStepTimeout)) << LogText();
  EXPECT_EQ(installing["stage"].asInt(), 3);
  EXPECT_FALSE(Enabled(installing, "id_close"));
  // The downloaded package, byte for byte, before anything of it was used.
  std::string md5;
  ASSERT_TRUE(ComputeFileMd5(Wide(installing["packagePath"].asString()), &md5));
  EXPECT_EQ(md5, standin_->State()["md5"].asString());
  ASSERT_TRUE(program_->WaitFor("complete", &complete, kStepTimeout)) << LogText();
  EXPECT_EQ(complete["stage"].asInt(), 4);
  EXPECT_TRUE(Visible(complete, "id_panel_complete"));
  EXPECT_FALSE(Visible(complete, "id_panel_download"));
  EXPECT_NEAR(complete["progress"].asDouble(), 1.0, 1e-4);

  ASSERT_TRUE(program_->Click("id_btn_usenow"));
  DWORD code = 0;
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout, &code));

  // Files in place, the installers ran with their command lines, the player started.
  const std::wstring path = kInstallPath;
  for (const wchar_t* file : {L"\\bin\\Plovex.exe", L"\\bin\\Plovex_unload.exe", L"\\bin\\PlovexCommon.dll",
                              L"\\bin\\plovex.rcc", L"\\bin\\drvctl32.exe", L"\\bin\\Zazirizuridu\\Zazirizuridu.exe"})
    EXPECT_TRUE(FileExists(path + file)) << Utf8(file);
  EXPECT_FALSE(FileExists(path + L"\\engine\\engine7.exe"));
  EXPECT_FALSE(FileExists(path + L"\\engine\\mirrorinstaller.exe"));
  EXPECT_TRUE(FileExists(std::wstring(kInstallRoot) + L"\\ZODaziri\\engine7.installed"));
  EXPECT_TRUE(FileExists(path + L"\\bin\\mirrorinstaller.installed"));
  // The desktop shell starts the player, with the desktop user's rights, in
  // its folder; where none runs nothing is started with the program's rights
  // and the user is told to use the shortcut. The roads' sessions have one.
  const bool shell_session = getenv("PLOVEX_WINE_SHELL") && std::string(getenv("PLOVEX_WINE_SHELL")) == "1";
  if (shell_session || LogText().find("Player not started") == std::string::npos) {
    EXPECT_EQ(LogText().find("Player not started"), std::string::npos) << LogText();
    std::string run;
    WaitForChangeUnder(path + L"\\bin", 10000,
                       [&] { return !(run = ReadFile(path + L"\\bin\\Plovex.run")).empty(); });
    EXPECT_NE(run.find("folder=" + Utf8(path)), std::string::npos) << run;
    // Started by the shell's process, not by the program: it has the shell's
    // rights (an unelevated token on Windows: desktop_shell_open_test).
    const size_t pid_at = run.find("pid=");
    ASSERT_NE(pid_at, std::string::npos) << run;
    const DWORD player = DWORD(strtoul(run.c_str() + pid_at + 4, nullptr, 10));
    DWORD shell = 0;
    GetWindowThreadProcessId(GetShellWindow(), &shell);
    ASSERT_NE(shell, 0u) << "no shell window";
    EXPECT_EQ(ParentProcessOf(player), shell);
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, player)) {
      TerminateProcess(h, 0);
      CloseHandle(h);
    }
  } else {
    EXPECT_FALSE(FileExists(path + L"\\bin\\Plovex.run"));
    EXPECT_EQ(program_->Prompts().back()["text"].asString(),
              "Plovex is installed. Please start it from the Plovex shortcut on your desktop.");
  }

  // Records, shortcut, conf.ini.
  EXPECT_EQ(SetupInstallPath(), path);
  EXPECT_EQ(UninstallValue(L"UninstallString"), L"\"" + path + L"\\bin\\Plovex_unload.exe\"");
  EXPECT_TRUE(FileExists(DesktopShortcut()));
  EXPECT_EQ(ConfValue("language"), "lan_en");
  EXPECT_EQ(ConfValue("version"), "1.0.0.2200");
  std::string log = LogText();
  EXPECT_NE(log.find("Ensure File Security"), std::string::npos);
  EXPECT_NE(log.find("Start Multi thread Download"), std::string::npos);
  // Unpacked while it arrived, into the staging folder, committed once the
  // MD5 matched; nothing staged is left.
  EXPECT_NE(log.find("Stream unpack start"), std::string::npos) << log;
  EXPECT_LT(log.find("Stream unpack end"), log.find("kill process")) << log;
  EXPECT_EQ(log.find("Start Extract File"), std::string::npos) << log;
  EXPECT_EQ(GetFileAttributesW((path + L"\\~staging").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(log.find("Startup Param:"), std::string::npos);
  // The package folder is cleared once the player starts.
  EXPECT_TRUE(FilesIn(PackageFolder()).empty());

  // The service saw the query of the shipped configuration, four ranged
  // segments, and the events in their order.
  Json::Value records = standin_->Records();
  ASSERT_EQ(records["info"].size(), 1u);
  EXPECT_EQ(records["info"][0]["raw_query"].asString(), "channel=en&clientVersion=1.0.0.2200&lan=lan_en");
  int ranged = 0;
  for (const auto& request : records["package"])
    if (request["status"].asInt() == 206 && request["method"].asString() == "GET") ++ranged;
  EXPECT_GE(ranged, 5);  // the probe and four segments
  std::vector<std::string> actions = Actions(records);
  std::vector<std::string> expected = {"Downloader_Download_Launch", "Downloader_Download_Start",
                                       "Downloader_Download_Finish", "Downloader_Install_Finish"};
  EXPECT_EQ(actions, expected);
}

TEST_F(FlowTest, OverlayInstallationReplacesTheEarlierOne) {
  // An earlier installation in another folder, named by the registry.
  const std::wstring earlier = std::wstring(kInstallRoot) + L"\\Earlier\\Plovex";
  CreateDirectoryW(kInstallRoot, nullptr);
  CreateDirectoryW((std::wstring(kInstallRoot) + L"\\Earlier").c_str(), nullptr);
  CreateDirectoryW(earlier.c_str(), nullptr);
  CreateDirectoryW((earlier + L"\\bin").c_str(), nullptr);
  WriteFileText(earlier + L"\\bin\\Plovex.exe", "earlier player");
  WriteSetupInstallPath(earlier);
  ASSERT_NO_FATAL_FAILURE((Run({"--lan", "lan_kr"})));
  Json::Value ready;
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady(&ready)));
  EXPECT_EQ(Title(ready, "id_install"), "Overwrite Install");
  EXPECT_FALSE(Visible(ready, "id_userinstall"));
  EXPECT_FALSE(Visible(ready, "id_btn_arrowdown"));
  EXPECT_TRUE(ready["overlay"].asBool());
  EXPECT_EQ(ready["installPath"].asString(), Utf8(earlier));

  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  EXPECT_TRUE(FileExists(earlier + L"\\bin\\Plovex.exe"));
  EXPECT_FALSE(FolderExists(std::wstring(kInstallPath) + L"\\bin"));
  EXPECT_EQ(SetupInstallPath(), earlier);
  // An installation over an earlier one keeps the language of this run.
  EXPECT_EQ(ConfValue("language"), "lan_en");
  // Closing on the completion panel ends without starting the player.
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
  EXPECT_FALSE(FileExists(earlier + L"\\bin\\Plovex.run"));
}

TEST_F(FlowTest, ServiceLanguageGoesIntoConfIni) {
  ASSERT_NO_FATAL_FAILURE((Run({"--lan", "lan_kr"}, {L"-auto"})));
  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  EXPECT_EQ(ConfValue("language"), "lan_kr");
  EXPECT_NE(LogText().find("upgrade install immediately"), std::string::npos);
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

// ---- the download-information service --------------------------------------------------

struct BadAnswerCase {
  const char* fault;
  const char* prompt;
  const char* log_line;
};

class FlowBadAnswerTest : public FlowTest, public testing::WithParamInterface<BadAnswerCase> {};

TEST_P(FlowBadAnswerTest, FailsWithPromptAndServerErrorReport) {
  // The query and the range probe run right after the start-up checks,
  // before any click.
  ASSERT_NO_FATAL_FAILURE((Run({"--fault", GetParam().fault})));
  ExpectFatalPrompt(GetParam().prompt);
  EXPECT_FALSE(program_->HasEvent("stage"));
  EXPECT_NE(LogText().find(GetParam().log_line), std::string::npos);
  EXPECT_FALSE(FolderExists(std::wstring(kInstallPath) + L"\\bin"));
  EXPECT_TRUE(Reported(standin_->Records(), "Downloader_Download_Fail", "fail_type", "Server_Error"));
  // Nothing may go on behind the prompt: the flow stopped before it showed.
  Json::Value fatal;
  ASSERT_TRUE(program_->WaitFor("fatal", &fatal, 1));
  EXPECT_TRUE(fatal["abort"].asBool());
}

// The answers' rules are tables of their own (flow_rules_test,
// installer_download_logic_test); these are the two roads a refusal takes.
INSTANTIATE_TEST_SUITE_P(
    Answers, FlowBadAnswerTest,
    testing::Values(BadAnswerCase{"malformed-json", kServiceError, "request download info failed."},
                    BadAnswerCase{"null-data", "Please download the latest installer from our official website!",
                                  "request download info failed and data is null."}));

TEST_F(FlowTest, PackageWithoutThePlayerFailsAndRegistersNothing) {
  ASSERT_NO_FATAL_FAILURE((Run({"--no-product"})));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  ExpectFatalPrompt(kServiceError);
  EXPECT_FALSE(program_->HasEvent("complete"));
  EXPECT_TRUE(SetupInstallPath().empty());
  EXPECT_TRUE(UninstallValue(L"UninstallString").empty());
  EXPECT_FALSE(FileExists(DesktopShortcut()));
  EXPECT_NE(LogText().find("player not installed"), std::string::npos);
  EXPECT_TRUE(Reported(standin_->Records(), "Downloader_Install_Fail", "error_code", "202"));
}

TEST_F(FlowTest, ServiceLanguageOutsideTheTableIsIgnored) {
  standin_.reset(new StandIn());
  ASSERT_TRUE(standin_->Start()) << standin_->error();
  ASSERT_TRUE(standin_->Configure("{\"lan\": \"lan_kr\\r\\n[setting]\\r\\nversion=0.0.0.1\"}"));
  ASSERT_NO_FATAL_FAILURE((StartProgram({L"-auto"}, "1")));
  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  EXPECT_EQ(ConfValue("language"), "lan_en");
  std::string conf = ReadFile(ConfIni());
  EXPECT_EQ(conf.find("0.0.0.1"), std::string::npos) << conf;
  EXPECT_EQ(CountOf(conf, "[setting]"), 1) << conf;
  EXPECT_NE(LogText().find("ignored unknown language"), std::string::npos);
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

TEST_F(FlowTest, WrongMd5LeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE((Run({"--fault", "wrong-md5"})));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  ExpectFatalPrompt(kServiceError);
  EXPECT_FALSE(program_->HasEvent("installing"));
  EXPECT_TRUE(FilesIn(PackageFolder()).empty());
  EXPECT_FALSE(FileExists(std::wstring(kInstallRoot) + L"\\ZODaziri\\engine7.installed"));
  EXPECT_TRUE(SetupInstallPath().empty());
}

// ---- the package download -----------------------------------------------------------

// A slow single-stream download: the panel says how much has arrived, how
// fast, and after a few seconds how long it will still take; all of it goes
// when the installation starts.
TEST_F(FlowTest, DownloadPanelShowsSizeSpeedAndTimeLeft) {
  standin_.reset(new StandIn({"--fault", "no-range"}));
  ASSERT_TRUE(standin_->Start()) << standin_->error();
  const unsigned size = standin_->State()["size"].asUInt();
  ASSERT_TRUE(standin_->Configure("{\"whole_rate\": " + std::to_string(size / 8 + 1) + "}"));
  ASSERT_NO_FATAL_FAILURE((StartProgram({}, "1")));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  Json::Value shown;
  ASSERT_TRUE(program_->WaitFor("figures", &shown, kStepTimeout, [](const Json::Value& e) {
    return Visible(e, "id_static_downing_time");
  })) << LogText();
  EXPECT_TRUE(Visible(shown, "id_static_downing_size"));
  EXPECT_TRUE(Visible(shown, "id_static_downing_speed"));
  EXPECT_TRUE(std::regex_match(Title(shown, "id_static_downing_size"), std::regex(R"(\d+\.\dM/\d+\.\dM)")))
      << Title(shown, "id_static_downing_size");
  EXPECT_TRUE(std::regex_match(Title(shown, "id_static_downing_speed"), std::regex(R"(Speed: \d+(\.\d)? [KM]B/s)")))
      << Title(shown, "id_static_downing_speed");
  EXPECT_TRUE(std::regex_match(Title(shown, "id_static_downing_time"), std::regex(R"(Time left: \d+ s)")))
      << Title(shown, "id_static_downing_time");
  // The figures came from the single stream: it is the only request.
  EXPECT_NE(LogText().find("Single thread download start"), std::string::npos);

  Json::Value installing;
  ASSERT_TRUE(program_->WaitFor("installing", &installing, kStepTimeout)) << LogText();
  for (const char* id : {"id_static_downing_size", "id_static_downing_speed", "id_static_downing_time"})
    EXPECT_FALSE(Visible(installing, id)) << id;
  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

// "Yes" to the close during the download is a pause: the package and its
// journal stay for the next start.
TEST_F(FlowTest, CloseDuringDownloadKeepsThePackageAndReportsQuit) {
  ASSERT_NO_FATAL_FAILURE((RunWithSecondSegmentRefused("1")));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  Json::Value partial;
  ASSERT_TRUE(program_->WaitFor("segment-done", &partial, kStepTimeout)) << LogText();
  const std::wstring package = Wide(partial["packagePath"].asString());
  EXPECT_TRUE(FileExists(package));
  EXPECT_EQ(package, PackageFolder() + L"\\PlovexPackage-" + Wide(standin_->State()["md5"].asString()));
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout)) << LogText();
  ASSERT_EQ(program_->Prompts().size(), 1u);
  EXPECT_EQ(program_->Prompts()[0]["kind"].asInt(), 0);
  EXPECT_TRUE(FileExists(package));
  EXPECT_TRUE(FileExists(package + L".journal"));
  EXPECT_TRUE(Reported(standin_->Records(), "Downloader_Download_Fail", "fail_type", "Quit"));
}

// Any regular file under `folder` (and its subfolders).
bool HoldsAFile(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    found = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? HoldsAFile(folder + L"\\" + name) : true;
  } while (!found && FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

// The package is unpacked while it arrives (small pieces make the small
// package arrive as a large one does, slowly). A run killed then leaves the
// earlier installation's files as they were; the next run installs.
TEST_F(FlowTest, KilledWhileUnpackingLeavesTheEarlierFilesAndTheNextRunInstalls) {
  const std::wstring path = kInstallPath;
  const std::wstring player = path + L"\\bin\\Plovex.exe";
  CreateDirectoryW(kInstallRoot, nullptr);
  CreateDirectoryW(path.c_str(), nullptr);
  CreateDirectoryW((path + L"\\bin").c_str(), nullptr);
  WriteFileText(player, "earlier player");
  // An earlier installation: the records name it.
  WriteSetupInstallPath(path);
  ASSERT_NO_FATAL_FAILURE(
      (Run({"--padding", "600000", "--range-rate", "32768"}, {}, "1", {{"PLOVEX_FLOW_PIECE_BYTES", "65536"}})));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  const std::wstring staging = path + L"\\~staging";
  // The install folder exists from the start; the staging folder is made in it.
  ASSERT_TRUE(WaitForChangeUnder(path, 60000, [&] { return HoldsAFile(staging); })) << LogText();
  program_->Kill();
  // (The log thread may not have written the last lines before the kill.)
  std::string log = LogText();
  EXPECT_EQ(log.find("File download successfully"), std::string::npos) << "the download was still going on";
  EXPECT_EQ(ReadFile(player), "earlier player");

  ASSERT_TRUE(standin_->Configure("{\"range_rate\": 0}"));
  ASSERT_NO_FATAL_FAILURE((StartProgram({}, "1")));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  EXPECT_NE(ReadFile(player), "earlier player");
  EXPECT_TRUE(FileExists(path + L"\\bin\\plovex.rcc"));
  EXPECT_FALSE(FolderExists(staging));
  log = LogText();
  EXPECT_NE(log.find("Stream unpack start"), std::string::npos) << log;
  EXPECT_NE(log.find("Stream unpack end"), std::string::npos) << log;
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

// The bytes the stand-in sent once every package answer it was sending has
// ended (a killed program's connections end a moment after it).
uint64_t ServedBytes(StandIn* standin) { return standin->State(true)["package_bytes"].asUInt64(); }

// The number after `head` in the log, from its last occurrence (0: none).
uint64_t LoggedNumber(const std::string& log, const std::string& head) {
  const size_t at = log.rfind(head);
  return at == std::string::npos ? 0 : strtoull(log.c_str() + at + head.size(), nullptr, 10);
}

// A download at 32 KiB/s on each connection, killed once 85 % has arrived.
// The next run, at full speed, fetches only what its journal did not name
// (the stand-in counts the bytes it sends) and installs.
TEST_F(FlowTest, KilledOnASlowLineTheNextRunFetchesOnlyWhatWasMissing) {
  ASSERT_NO_FATAL_FAILURE(
      (Run({"--padding", "600000", "--range-rate", "32768"}, {}, "1", {{"PLOVEX_FLOW_PIECE_BYTES", "65536"}})));
  const uint64_t size = standin_->State()["size"].asUInt64();
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  Json::Value at;
  // The bar's download part is four fifths of it.
  ASSERT_TRUE(program_->WaitFor("progress", &at, kStepTimeout, [](const Json::Value& e) {
    return e["progress"].asDouble() >= 0.8 * 0.85;
  })) << LogText();
  program_->Kill();
  const std::wstring package = Wide(at["packagePath"].asString());
  EXPECT_TRUE(FileExists(package + L".journal"));
  const uint64_t first = ServedBytes(standin_.get());
  ASSERT_TRUE(standin_->Clear());
  ASSERT_TRUE(standin_->Configure("{\"range_rate\": 0}"));

  ASSERT_NO_FATAL_FAILURE((StartProgram({}, "1", {{"PLOVEX_FLOW_PIECE_BYTES", "65536"}})));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  const uint64_t second = ServedBytes(standin_.get());
  const std::string log = LogText();
  const uint64_t in = LoggedNumber(log, "Resume the package: ");
  printf("package %llu bytes; killed at %.1f %% (%llu bytes sent); the next run found %llu in and fetched %llu "
         "(%.1f %%)\n",
         (unsigned long long)size, at["progress"].asDouble() / 0.8 * 100.0, (unsigned long long)first,
         (unsigned long long)in, (unsigned long long)second, 100.0 * double(second) / double(size));
  // The journal is at most half a second behind: at 4 x 32 KiB/s, 64 KiB.
  EXPECT_GE(in + 64 * 1024 + 4096, uint64_t(0.85 * double(size))) << log;
  EXPECT_LE(second, size - in + 1) << "bytes that were in were fetched again (the probe is one byte)";
  EXPECT_NE(log.find("Stream unpack end"), std::string::npos) << log;
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
  EXPECT_TRUE(FilesIn(PackageFolder()).empty()) << "the package and its journal go once installed";
}

// Killed at any moment, the program leaves the earlier installation as it
// was until its commit has begun, and the next run finishes the job. (A kill
// while unpacking is the road above.)
TEST_F(FlowTest, KilledAtAnyMomentTheEarlierInstallationStaysWholeAndTheNextRunInstalls) {
  struct Row {
    const char* moment;
    std::vector<std::string> standin;  // the stand-in's arguments
    std::map<std::string, std::string> env;
    const char* event;  // killed at this event
    std::function<bool(const Json::Value&)> accept;
    bool earlierKept;  // the earlier player is still in place after the kill
    const char* next;  // what the next run's log shows it found (null: nothing to find)
  } rows[] = {
      {"before the first byte", {"--range-rate", "32768"}, {}, "download-start", nullptr, true, nullptr},
      {"while downloading",
       {"--padding", "300000", "--range-rate", "32768"},
       {},
       "progress",
       [](const Json::Value& e) { return e["progress"].asDouble() > 0.3; },
       true,
       "Resume the package: "},
      {"during the commit", {}, {{"PLOVEX_FLOW_HOLD_COMMIT", "1"}}, "commit-marked", nullptr, true,
       "staging folder rolled forward"},
      {"during the installers", {"--add", "engine/engine7.hold=2500"}, {}, "installers", nullptr, false,
       "Resume the package: "},
  };
  const std::wstring path = kInstallPath;
  const std::wstring player = path + L"\\bin\\Plovex.exe";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.moment);
    ResetMachine(kInstallRoot);
    // The earlier installation, as the registry names it.
    for (const std::wstring& folder : {std::wstring(kInstallRoot), path, path + L"\\bin"})
      CreateDirectoryW(folder.c_str(), nullptr);
    {
      HANDLE file = CreateFileW(player.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD done = 0;
      WriteFile(file, "earlier player", 14, &done, nullptr);
      CloseHandle(file);
    }
    WriteSetupInstallPath(path);
    ASSERT_NO_FATAL_FAILURE((Run(row.standin, {L"-auto"}, "1", row.env)));
    ASSERT_TRUE(program_->WaitFor(row.event, nullptr, kStepTimeout, row.accept)) << LogText();
    program_->Kill();
    if (row.earlierKept) {
      EXPECT_EQ(ReadFile(player), "earlier player");
      EXPECT_EQ(SetupInstallPath(), path);
    }
    ServedBytes(standin_.get());
    ASSERT_TRUE(standin_->Configure("{\"range_rate\": 0}"));
    ASSERT_NO_FATAL_FAILURE((StartProgram({L"-auto"}, "1")));
    ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
    if (row.next) EXPECT_NE(LogText().find(row.next), std::string::npos) << LogText();
    EXPECT_NE(ReadFile(player), "earlier player");
    EXPECT_TRUE(FileExists(path + L"\\bin\\plovex.rcc"));
    EXPECT_FALSE(FolderExists(path + L"\\~staging"));
    EXPECT_FALSE(FileExists(path + L"\\~staging.commit"));
    EXPECT_TRUE(FileExists(std::wstring(kInstallRoot) + L"\\ZODaziri\\engine7.installed"));
    ASSERT_TRUE(program_->Click("id_close"));
    ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
    program_.reset();
  }
}

// Pieces of 128 KiB; the first request for the second stalls after a few
// bytes (the first four pieces are asked for one by one; later a fast
// connection takes the pieces after its next one in the same request).
// Once nothing else is left, a free connection fetches that piece again (its
// end may have been taken over by another first), and the package
// completes, is unpacked and installed.
TEST_F(FlowTest, StalledPieceIsFetchedAgainAndTheRoadCompletes) {
  const unsigned piece = 131072;
  standin_.reset(new StandIn({"--padding", "600000"}));
  ASSERT_TRUE(standin_->Start()) << standin_->error();
  ASSERT_TRUE(standin_->Configure("{\"failing_range\": [" + std::to_string(piece) + ", " + std::to_string(piece) +
                                  "], \"failing_range_mode\": \"stall\", \"failing_range_times\": 1}"));
  ASSERT_NO_FATAL_FAILURE((StartProgram({}, "1", {{"PLOVEX_FLOW_PIECE_BYTES", std::to_string(piece)}})));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  ASSERT_TRUE(program_->WaitFor("twice", nullptr, kStepTimeout)) << LogText();
  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  const std::string log = LogText();
  std::smatch second;
  ASSERT_TRUE(std::regex_search(log, second, std::regex("fetches bytes (\\d+)-(\\d+) of segment"))) << log;
  EXPECT_GE(std::stoul(second[1]), piece) << "the stalled piece is fetched again";
  const std::string end = second[2];
  if (end != std::to_string(2 * piece))
    EXPECT_NE(log.find("takes over bytes " + end + "-" + std::to_string(2 * piece)), std::string::npos)
        << "the second fetch reaches the piece's end or where another took it over" << log;
  EXPECT_NE(log.find("first, segment"), std::string::npos) << "the second fetch won" << log;
  EXPECT_NE(log.find("Stream unpack end"), std::string::npos) << log;
  EXPECT_EQ(log.find("download failed,try another!"), std::string::npos) << "no fallback";
  EXPECT_TRUE(FileExists(std::wstring(kInstallPath) + L"\\bin\\Plovex.exe"));
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

// A slow but ordinary line: 32 KiB/s on each of the four connections. The
// bar and the figures move from the first second on, at least every second.
TEST_F(FlowTest, SlowLineMovesTheBarEverySecondFromTheFirst) {
  ASSERT_NO_FATAL_FAILURE((Run({"--padding", "600000", "--range-rate", "32768"})));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  Json::Value segments;
  ASSERT_TRUE(program_->WaitFor("segments", &segments, kStepTimeout)) << LogText();
  ASSERT_TRUE(program_->WaitFor("installing", nullptr, kStepTimeout)) << LogText();
  std::vector<unsigned> ticks;
  double last = -1.0;
  for (const Json::Value& e : program_->Events()) {
    if (e["event"].asString() != "progress" || e["tick"].asUInt() < segments["tick"].asUInt()) continue;
    EXPECT_GE(e["progress"].asDouble(), last) << "the bar went backwards";
    last = e["progress"].asDouble();
    ticks.push_back(e["tick"].asUInt());
  }
  ASSERT_GE(ticks.size(), 4u);
  unsigned longest = ticks[0] - segments["tick"].asUInt();
  for (size_t i = 1; i < ticks.size(); ++i) longest = std::max(longest, ticks[i] - ticks[i - 1]);
  const double seconds = (ticks.back() - segments["tick"].asUInt()) / 1000.0;
  printf("at 32 KiB/s per connection: %zu bar moves in %.1f s, the longest wait %u ms\n", ticks.size(), seconds,
         longest);
  EXPECT_LT(ticks[0] - segments["tick"].asUInt(), 1000u) << "nothing moved in the first second";
  EXPECT_LT(longest, 1000u) << "the bar stood still for a second or more";
  Json::Value figures;
  ASSERT_TRUE(program_->WaitFor("figures", &figures, 1));
  EXPECT_LT(figures["tick"].asUInt() - segments["tick"].asUInt(), 1500u) << "size and speed came late";
  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

// The install drive has 1 MiB free: the user reads that the drive is full,
// before a single byte of the package is fetched.
TEST_F(FlowTest, InstallDriveWithoutRoomIsToldBeforeTheDownload) {
  ASSERT_NO_FATAL_FAILURE((Run({}, {}, "1", {{"PLOVEX_FLOW_FREE_BYTES", "C:\\=1048576"}})));
  Json::Value ready;
  ASSERT_TRUE(program_->WaitFor("ready", &ready, kStepTimeout)) << LogText();
  ASSERT_TRUE(program_->Click("id_install"));
  DWORD code = 0;
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout, &code)) << LogText();
  std::vector<Json::Value> prompts = program_->Prompts();
  ASSERT_FALSE(prompts.empty());
  EXPECT_EQ(prompts.back()["kind"].asInt(), 1);
  EXPECT_NE(prompts.back()["text"].asString().find("Low disk space on C"), std::string::npos)
      << prompts.back()["text"].asString();
  int package_requests = 0;
  const Json::Value records = standin_->Records();
  for (const Json::Value& r : records["package"]) package_requests += r["range"].asString() != "bytes=0-0";
  EXPECT_EQ(package_requests, 0) << "the package was fetched anyway";
  EXPECT_TRUE(Reported(records, "Downloader_Download_Fail", "fail_type", "Install_Disk_Full"));
}

// One range always fails while another stalls after 64 KiB: after the 21st
// failure the whole-file fallback gets a file it can write at once (the
// stalled request holds none) and completes the installation.
TEST_F(FlowTest, FallbackCompletesWhileOneRangeFailsForGoodAndAnotherStalls) {
  standin_.reset(new StandIn({"--padding", "1500000"}));
  ASSERT_TRUE(standin_->Start()) << standin_->error();
  const unsigned q = standin_->State()["size"].asUInt() / 4;
  ASSERT_TRUE(standin_->Configure("{\"failing_range\": [" + std::to_string(q) + ", " + std::to_string(q) +
                                  "], \"stalling_range\": [" + std::to_string(2 * q) + ", " + std::to_string(2 * q) +
                                  "]}"));
  ASSERT_NO_FATAL_FAILURE((StartProgram({}, "1")));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  Json::Value fallback, complete;
  ASSERT_TRUE(program_->WaitFor("fallback", &fallback, kStepTimeout)) << LogText();
  ASSERT_TRUE(program_->WaitFor("complete", &complete, kStepTimeout)) << LogText();
  EXPECT_LT(complete["tick"].asUInt() - fallback["tick"].asUInt(), 20000u) << "the fallback waited for the stall";
  const std::string log = LogText();
  EXPECT_EQ(CountOf(log, "download failed,try another!"), 1);
  EXPECT_NE(log.find("Other type file download successfully"), std::string::npos);
  int whole = 0;
  const Json::Value records = standin_->Records();
  for (const Json::Value& r : records["package"]) whole += r["range"].isNull() ? 1 : 0;
  EXPECT_EQ(whole, 1) << "one whole-file request";
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

// "Yes" on the close question during a download with a stalled range: the
// process ends within 2 s, the package stays for the next start, and a start
// made meanwhile waits for that end and runs as the first instance.
TEST_F(FlowTest, CloseDuringAStalledSegmentEndsAtOnceAndAStartMeanwhileRuns) {
  standin_.reset(new StandIn());
  ASSERT_TRUE(standin_->Start()) << standin_->error();
  unsigned q = standin_->State()["size"].asUInt() / 4;
  // The second segment gets its headers and a little data, then nothing.
  ASSERT_TRUE(standin_->Configure("{\"failing_range\": [" + std::to_string(q) + ", " + std::to_string(q) +
                                  "], \"failing_range_mode\": \"stall\"}"));
  ASSERT_NO_FATAL_FAILURE((StartProgram({}, "1")));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  Json::Value partial;
  // The bar shows the three other segments in (it moves at most every 200 ms,
  // so it may show them after the last of them has ended).
  ASSERT_TRUE(program_->WaitFor("progress", &partial, kStepTimeout, [](const Json::Value& e) {
    return e["progress"].asDouble() > 0.55;
  })) << LogText();
  const std::wstring package = Wide(partial["packagePath"].asString());
  EXPECT_TRUE(FileExists(package));
  ASSERT_TRUE(program_->Click("id_close"));
  const DWORD clicked = GetTickCount();
  FlowProgram next("FlowTest.CloseDuringAStalledSegmentEndsAtOnceAndAStartMeanwhileRuns.next");
  ASSERT_TRUE(next.Start({std::wstring(L"-installpath:") + kInstallPath},
                         {{"PLOVEX_FLOW_INFO_ENDPOINT", "http://127.0.0.1:" + std::to_string(standin_->port())},
                          {"PLOVEX_FLOW_ANALYTICS_ENDPOINT", "http://127.0.0.1:" + std::to_string(standin_->port())},
                          {"PLOVEX_FLOW_ANSWERS", "1"}}));
  // The stalled read does not hold the end of the program.
  ASSERT_TRUE(program_->WaitForExit(30)) << LogText();
  const DWORD ended = GetTickCount() - clicked;
  printf("from Yes to the end of the process: %lu ms\n", static_cast<unsigned long>(ended));
  EXPECT_LT(ended, 2000u);
  EXPECT_TRUE(FileExists(package));
  ASSERT_TRUE(next.WaitFor("ready", nullptr, kStepTimeout)) << "the start made meanwhile never showed its window";
  ASSERT_TRUE(next.Click("id_close"));
  ASSERT_TRUE(next.WaitForExit(kStepTimeout));
}

// Quit at the choosing stage while the collector cannot be reached: this
// run's reports and the record an earlier run had staged are all in the
// staging file afterwards, for the next run to send.
TEST_F(FlowTest, QuitAtChoosingWithTheCollectorDownStagesTheRecords) {
  const std::string earlier =
      "{\"distinct_id\":\"earlier\",\"event\":\"plovex_downloader\",\"properties\":{\"action\":\"Earlier\"},"
      "\"time\":1,\"type\":\"track\"}";
  const std::wstring staging = DataFolder() + L"\\staging_file";
  CreateDirectoryW(DataFolder().c_str(), nullptr);
  {
    HANDLE f = CreateFileW(staging.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    std::string line = earlier + "\r\n";
    WriteFile(f, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(f);
  }
  // Nothing listens on port 1: every upload fails at once.
  ASSERT_NO_FATAL_FAILURE((Run({}, {}, "1", {{"PLOVEX_FLOW_ANALYTICS_ENDPOINT", "http://127.0.0.1:1"}})));
  ASSERT_TRUE(program_->WaitFor("ready", nullptr, kStepTimeout)) << LogText();
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout)) << LogText();
  std::string staged = ReadFile(staging);
  EXPECT_EQ(staged.find(earlier + "\r\n"), 0u) << staged;
  EXPECT_NE(staged.find("\"action\":\"Downloader_Download_Launch\""), std::string::npos) << staged;
  EXPECT_NE(staged.find("\"exit_reason\":\"Quit\""), std::string::npos) << staged;
}

// Without a true-colour display the window never becomes ready: no
// preparation runs, and the first licence or install action ends the program
// with the Resolution prompt.
TEST_F(FlowTest, NotTrueColourDisplayEndsAtTheFirstAction) {
  ASSERT_NO_FATAL_FAILURE((Run({}, {}, "1", {{"PLOVEX_FLOW_DEPTH16", "1"}})));
  Json::Value event;
  ASSERT_TRUE(program_->WaitFor("not-ready", &event, kStepTimeout)) << LogText();
  EXPECT_FALSE(Enabled(event, "id_install"));
  ASSERT_TRUE(program_->Click("id_checkbox"));
  ASSERT_NO_FATAL_FAILURE(ExpectFatalPrompt("Please set the resolution to True Color (32 bit)"));
  // Every event up to the end is in the trace: the window never became ready.
  EXPECT_FALSE(program_->HasEvent("ready")) << "the preparation must not start";
  EXPECT_EQ(standin_->Records()["info"].size(), 0u) << "nothing was asked of the service";
}

// Mean colour of a block of the screen, in window coordinates.
COLORREF ScreenMean(HWND window, int x, int y, int size) {
  RECT r = {};
  GetWindowRect(window, &r);
  HDC screen = GetDC(nullptr);
  unsigned long red = 0, green = 0, blue = 0, n = 0;
  for (int dy = 0; dy < size; dy += 4)
    for (int dx = 0; dx < size; dx += 4) {
      COLORREF c = GetPixel(screen, r.left + x + dx, r.top + y + dy);
      if (c == CLR_INVALID) continue;
      red += GetRValue(c), green += GetGValue(c), blue += GetBValue(c), ++n;
    }
  ReleaseDC(nullptr, screen);
  return n ? RGB(red / n, green / n, blue / n) : CLR_INVALID;
}

// The banner carousel (off in the shipped settings): a second after the
// download stage starts, picture 1 fades in with the alpha steps, holds,
// and picture 2 fades in over it; what is on the screen changes with it.
TEST_F(FlowTest, CarouselFadesThePicturesInOverEachOther) {
  ASSERT_NO_FATAL_FAILURE((RunWithSecondSegmentRefused("1", {{"PLOVEX_FLOW_ROTATIONAL", "1"}})));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  auto held = [](int picture) {
    return [picture](const Json::Value& e) {
      return e["carousel"][1].asInt() == picture && e["carousel"][2].asInt() == 255;
    };
  };
  // What the screen shows once the window has painted a picture: the block
  // read until two reads in a row agree.
  auto settled = [this](COLORREF unlike) {
    COLORREF last = CLR_INVALID;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 10000;) {
      const COLORREF now = ScreenMean(program_->Window(), 40, 120, 96);
      if (now != CLR_INVALID && now == last && now != unlike) return now;
      last = now;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return last;
  };
  ASSERT_TRUE(program_->WaitFor("carousel", nullptr, kStepTimeout, held(1))) << LogText();
  const COLORREF first = settled(CLR_INVALID);
  ASSERT_TRUE(program_->WaitFor("carousel", nullptr, kStepTimeout, held(2))) << LogText();
  const COLORREF second = settled(first);

  std::vector<std::pair<int, int>> steps;
  for (const auto& e : program_->Events()) {
    if (e["event"].asString() != "carousel") continue;
    EXPECT_TRUE(e["carousel"][0].asBool());
    steps.emplace_back(e["carousel"][1].asInt(), e["carousel"][2].asInt());
  }
  std::vector<std::pair<int, int>> expected;
  for (int picture : {1, 2})
    for (int alpha : {20, 50, 100, 150, 180, 220, 255}) expected.emplace_back(picture, alpha);
  EXPECT_EQ(steps, expected);

  // Picture 1 is violet, picture 2 magenta: the red share of the block differs.
  ASSERT_NE(first, CLR_INVALID);
  ASSERT_NE(second, CLR_INVALID);
  EXPECT_GT(int(GetRValue(second)) - int(GetRValue(first)), 15)
      << std::hex << "first " << first << " second " << second;
}

// ---- installers ------------------------------------------------------------------

TEST_F(FlowTest, EngineExit103ShowsAuthorityAndReportsTheCode) {
  ASSERT_NO_FATAL_FAILURE((Run({"--engine-exit", "103"})));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  ExpectFatalPrompt("Installation failed. Please run as administrator.");
  EXPECT_FALSE(program_->HasEvent("complete"));
  EXPECT_TRUE(SetupInstallPath().empty());
  EXPECT_TRUE(Reported(standin_->Records(), "Downloader_Install_Fail", "error_code", "103"));
}

TEST_F(FlowTest, EngineExit109CompletesAndAsksForRestart) {
  ASSERT_NO_FATAL_FAILURE((Run({"--engine-exit", "109"}, {}, "0")));
  ASSERT_TRUE(program_->WaitFor("ready", nullptr, kStepTimeout));
  ASSERT_TRUE(program_->Click("id_install"));
  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  DWORD code = 0;
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout, &code));
  ASSERT_EQ(program_->Prompts().size(), 1u);
  EXPECT_EQ(program_->Prompts()[0]["kind"].asInt(), 3);
  EXPECT_EQ(program_->Prompts()[0]["text"].asString(), "Installation finished. Restart your computer to continue.");
  EXPECT_EQ(SetupInstallPath(), kInstallPath);
  EXPECT_TRUE(FilesIn(PackageFolder()).empty());
}

// ---- the window ------------------------------------------------------------------

TEST_F(FlowTest, CloseWhileInstallingShakesAndKeepsTheWindow) {
  ASSERT_NO_FATAL_FAILURE((Run({}, {}, "1", {{"PLOVEX_FLOW_SYSCLOSE_AT", "installing"}})));
  ASSERT_NO_FATAL_FAILURE((ClickInstallWhenReady()));
  Json::Value shake, end;
  ASSERT_TRUE(program_->WaitFor("shake", &shake, kStepTimeout)) << LogText();
  EXPECT_EQ(shake["stage"].asInt(), 3);
  EXPECT_TRUE(Visible(shake, "id_static_tryshutdown"));
  ASSERT_TRUE(program_->WaitFor("shake-end", &end, kStepTimeout));
  EXPECT_EQ(shake["window"], end["window"]);  // back in place
  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  EXPECT_TRUE(program_->Prompts().empty());
  EXPECT_NE(LogText().find("OnSysCommand()"), std::string::npos);
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

TEST_F(FlowTest, SecondInstanceBringsTheFirstForward) {
  ASSERT_NO_FATAL_FAILURE((Run({})));
  ASSERT_TRUE(program_->WaitFor("ready", nullptr, kStepTimeout));
  HWND window = program_->Window();
  ASSERT_TRUE(window);
  ShowWindow(window, SW_MINIMIZE);
  for (int i = 0; i < 50 && !IsIconic(window); ++i) Sleep(100);
  ASSERT_TRUE(IsIconic(window));

  FlowProgram second("SecondInstance");
  ASSERT_TRUE(second.Start({std::wstring(L"-installpath:") + kInstallPath}, {}));
  DWORD code = 1;
  ASSERT_TRUE(second.WaitForExit(kStepTimeout, &code));
  EXPECT_EQ(code, 0u);
  ASSERT_TRUE(program_->WaitFor("restored", nullptr, kStepTimeout));
  for (int i = 0; i < 50 && IsIconic(window); ++i) Sleep(100);
  EXPECT_FALSE(IsIconic(window));
  EXPECT_TRUE(IsWindowVisible(window));

  // Closing before the download asks and reports the exit.
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
  ASSERT_EQ(program_->Prompts().size(), 1u);
  EXPECT_EQ(program_->Prompts()[0]["kind"].asInt(), 0);
  EXPECT_TRUE(Reported(standin_->Records(), "Downloader_Exit", "exit_reason", "Quit"));
}

TEST_F(FlowTest, LicenceBoxAndCustomPanel) {
  ASSERT_NO_FATAL_FAILURE((Run({}, {}, "1")));
  Json::Value event;
  ASSERT_TRUE(program_->WaitFor("ready", &event, kStepTimeout));
  ASSERT_TRUE(program_->Click("id_checkbox"));
  ASSERT_TRUE(program_->WaitFor("licence", &event, kStepTimeout));
  EXPECT_FALSE(Enabled(event, "id_install"));
  ASSERT_TRUE(program_->Click("id_checkbox"));
  ASSERT_TRUE(program_->WaitFor("licence", &event, kStepTimeout,
                                [](const Json::Value& e) { return Enabled(e, "id_install"); }));

  ASSERT_TRUE(program_->Click("id_userinstall"));
  ASSERT_TRUE(program_->WaitFor("custom-open", &event, kStepTimeout));
  EXPECT_TRUE(Visible(event, "id_panel_userdef"));
  EXPECT_FALSE(Visible(event, "id_panel_main"));
  EXPECT_EQ(event["window"][3].asInt() - event["window"][1].asInt(), 516);
  EXPECT_EQ(Title(event, "id_edit_installpath"), Utf8(kInstallPath));
  ASSERT_TRUE(program_->Click("id_userfold"));
  ASSERT_TRUE(program_->WaitFor("custom-fold", &event, kStepTimeout));
  EXPECT_EQ(event["window"][3].asInt() - event["window"][1].asInt(), 412);
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

// Types a folder into the custom panel's field the way a user does: a click
// opens the field's editor, the text goes in, the last key triggers the check.
void TypeInstallPath(FlowProgram* program, const std::wstring& text) {
  ASSERT_TRUE(program->Click("id_edit_installpath"));
  HWND popup = nullptr, edit = nullptr;
  for (int i = 0; i < 100 && !edit; ++i) {
    popup = FindWindowW(L"PlovexEditPopWindow", nullptr);
    edit = popup ? FindWindowExW(popup, nullptr, L"Edit", nullptr) : nullptr;
    if (!edit) Sleep(100);
  }
  ASSERT_TRUE(edit) << "no editor opened";
  std::wstring head = text.substr(0, text.size() - 1);
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(head.c_str()));
  SendMessageW(edit, EM_SETSEL, WPARAM(head.size()), LPARAM(head.size()));
  SendMessageW(edit, WM_CHAR, WPARAM(text.back()), 0);
}

// Folders a typed text may never name: they are refused while typing.
TEST_F(FlowTest, TypedSystemFolderIsRefused) {
  ASSERT_NO_FATAL_FAILURE((Run({})));
  ASSERT_TRUE(program_->WaitFor("ready", nullptr, kStepTimeout));
  ASSERT_TRUE(program_->Click("id_btn_arrowdown"));
  ASSERT_TRUE(program_->WaitFor("custom-open", nullptr, kStepTimeout));
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  for (const std::wstring& text : {std::wstring(windows) + L"\\Plovex", std::wstring(L"C:\\Program Files"),
                                   std::wstring(L"C:\\ProgramData")}) {
    SCOPED_TRACE(Utf8(text));
    // A good folder first, so that each refusal is a change the check made.
    Json::Value checked;
    ASSERT_NO_FATAL_FAILURE((TypeInstallPath(program_.get(), kInstallPath)));
    ASSERT_TRUE(program_->WaitFor("path-checked", &checked, kStepTimeout,
                                  [](const Json::Value& e) { return Enabled(e, "id_install_custom"); }));
    ASSERT_NO_FATAL_FAILURE((TypeInstallPath(program_.get(), text)));
    ASSERT_TRUE(program_->WaitFor("path-checked", &checked, kStepTimeout,
                                  [](const Json::Value& e) { return Visible(e, "id_static_patherror"); }));
    EXPECT_FALSE(Enabled(checked, "id_install_custom"));
  }
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

TEST_F(FlowTest, CustomFolderIsCheckedWhileTypingAndInstalledInto) {
  ASSERT_NO_FATAL_FAILURE((Run({})));
  ASSERT_TRUE(program_->WaitFor("ready", nullptr, kStepTimeout));
  ASSERT_TRUE(program_->Click("id_btn_arrowdown"));
  ASSERT_TRUE(program_->WaitFor("custom-open", nullptr, kStepTimeout));

  Json::Value checked;
  ASSERT_NO_FATAL_FAILURE((TypeInstallPath(program_.get(), L"C:\\PlovexFlowTest\\a\\.b")));
  ASSERT_TRUE(program_->WaitFor("path-checked", &checked, kStepTimeout));
  EXPECT_TRUE(Visible(checked, "id_static_patherror"));
  EXPECT_FALSE(Enabled(checked, "id_install_custom"));

  const std::wstring custom = std::wstring(kInstallRoot) + L"\\Custom\\Plovex";
  ASSERT_NO_FATAL_FAILURE((TypeInstallPath(program_.get(), custom)));
  ASSERT_TRUE(program_->WaitFor("path-checked", &checked, kStepTimeout,
                                [](const Json::Value& e) { return Enabled(e, "id_install_custom"); }));
  EXPECT_FALSE(Visible(checked, "id_static_patherror"));
  ASSERT_TRUE(program_->Click("id_install_custom"));
  Json::Value stage;
  ASSERT_TRUE(program_->WaitFor("stage", &stage, kStepTimeout));
  EXPECT_EQ(stage["window"][3].asInt() - stage["window"][1].asInt(), 412);
  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  EXPECT_TRUE(FileExists(custom + L"\\bin\\Plovex.exe"));
  EXPECT_EQ(SetupInstallPath(), custom);
  EXPECT_TRUE(FileExists(std::wstring(kInstallRoot) + L"\\Custom\\ZODaziri\\engine7.installed"));
  // These layouts have no shortcut box: the shortcut is made.
  EXPECT_TRUE(FileExists(DesktopShortcut()));
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

TEST_F(FlowTest, UntickedShortcutBoxMakesNoDesktopShortcut) {
  // Only the older layout design has the box.
  ASSERT_NO_FATAL_FAILURE((Run({}, {}, "1", {{"PLOVEX_FLOW_LANGUAGE_CODE", "5"}})));
  ASSERT_TRUE(program_->WaitFor("ready", nullptr, kStepTimeout));
  ASSERT_TRUE(program_->Click("id_userinstall"));
  ASSERT_TRUE(program_->WaitFor("custom-open", nullptr, kStepTimeout));
  ASSERT_TRUE(program_->Click("id_checkbox_shortcut"));
  ASSERT_TRUE(program_->Click("id_install_custom"));
  ASSERT_TRUE(program_->WaitFor("complete", nullptr, kStepTimeout)) << LogText();
  EXPECT_EQ(SetupInstallPath(), kInstallPath);
  EXPECT_FALSE(FileExists(DesktopShortcut()));
  ASSERT_TRUE(program_->Click("id_close"));
  ASSERT_TRUE(program_->WaitForExit(kStepTimeout));
}

}  // namespace
