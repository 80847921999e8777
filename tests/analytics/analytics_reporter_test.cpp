// The installer's event reports: configuration from the product data and the
// registry, the preset properties, the threads the reports run on, the
// shutdown, and the log lines - against the test collector and the real
// (Wine) registry.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "analytics/analytics_client.h"
#include "analytics/analytics_reporter.h"
#include "app/global.h"
#include "base/closure.h"
#include "base/message_loop.h"
#include "base/thread.h"
#include "collector_process.h"
#include "log/log.h"
#include "stderr_capture.h"
#include "system/registry_records.h"
#include "system/sys_info.h"

namespace {

using analytics_test::CollectorProcess;
using analytics_test::StderrCapture;
using event_analytics::AnalyticsReporter;

// Raw bytes of a file, or empty text when it does not exist, as for the staging file after
// everything was sent.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Removes the stored identifier from the 64-bit registry view, so the next reporter start acts as
// a first run; a missing key or value is ignored.
void DeleteProductId() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductIdKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) ==
      ERROR_SUCCESS) {
    RegDeleteValueW(key, L"PlovexId");
    RegCloseKey(key);
  }
}

std::string StoredProductId() {
  std::wstring id;
  ReadProductId(&id);
  // Narrows each wide character by value, which suffices for identifiers made of hex digits and
  // dashes.
  return std::string(id.begin(), id.end());
}

// Binding to port 0 lets the system pick a free loopback port; getsockname reads it back, and
// after closing the socket nothing listens there, so connections are refused at once.
int ClosedPort() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  int len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

// The program's threads as far as the reports need them: this thread as the
// UI thread (the log's first hop), the IO thread, and the log writing into a
// folder of its own. Debug mode is on, so the failure lines are written.
class ReporterTest : public testing::Test {
 protected:
  // The UI loop is registered before the worker threads start and debug mode is on before the log
  // starts, so failure lines are written from the first test on; the collector starts last and
  // SetUp asserts its result.
  static void SetUpTestSuite() {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    folder_ = std::string(tmp) + "analytics-reporter-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder_.c_str(), nullptr);
    ui_loop_ = new base::MessageLoop(base::MessageLoop::TYPE_UI);
    base::RegisterThreadLoop(base::THREAD_UI, ui_loop_);
    base::StartWorkerThreads();
    simlog::SetDebugMode(true);
    simlog::GetLog().SetFilePrefix("ReporterLog");
    simlog::GetLog().Start(3, folder_ + "\\log");
    collector_ = new CollectorProcess;
    started_ = collector_->Start();
  }
  // Tears down in reverse: the collector first, then the worker threads, and the UI loop is
  // unregistered before it is deleted.
  static void TearDownTestSuite() {
    delete collector_;
    collector_ = nullptr;
    base::StopWorkerThreads();
    base::RegisterThreadLoop(base::THREAD_UI, nullptr);
    delete ui_loop_;
    ui_loop_ = nullptr;
    simlog::SetDebugMode(false);
  }

  // Each test starts with the collector answering 200, no stored requests, no staging file and no
  // stored identifier, so every reporter begins as a first run.
  void SetUp() override {
    ASSERT_TRUE(started_) << collector_->error();
    ASSERT_TRUE(collector_->SetAnswer(200));
    ASSERT_TRUE(collector_->Clear());
    settings_.dataFolder = std::wstring(folder_.begin(), folder_.end());
    settings_.collectorEndpoint = collector_->Url("");
    settings_.appVersion = "7.1.2.3";
    settings_.language = "lan_en";
    settings_.installType = "upgrade";
    settings_.channelToken = "CHAN123";
    DeleteFileA(StagingFile().c_str());
    DeleteProductId();
  }
  void TearDown() override {
    // Drops any client a test left behind, so the next test starts without one.
    event_analytics::ShutdownClient();
    DeleteProductId();
  }

  event_analytics::ReporterSettings settings_;

  static std::string StagingFile() { return folder_ + "\\staging_file"; }

  // Waits until the IO thread has run everything posted to it so far.
  static void WaitForIo() {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(base::PostToThread(base::THREAD_IO, base::MakeLambdaClosure([done] { SetEvent(done); })));
    // The IO thread runs its tasks in order, so once this one sets the event every report posted
    // before it has run; two minutes is the limit.
    EXPECT_EQ(WaitForSingleObject(done, 120000), WAIT_OBJECT_0);
    CloseHandle(done);
  }

  // Everything logged so far, once the UI and log threads have passed it on.
  static std::string LogText() {
    // PostQuit then Run makes the UI loop work off everything queued before the quit, passing log
    // lines on; the marker task on the log thread then waits for them to be written.
    ui_loop_->PostQuit();
    ui_loop_->Run();
    base::Thread* t = base::LogThread();
    if (t->IsRunning()) {
      HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      t->GetLoop()->PostTask(base::MakeLambdaClosure([done] { SetEvent(done); }));
      WaitForSingleObject(done, 10000);
      CloseHandle(done);
    }
    // Both file names the log may use are read and joined, so counts see every line whichever file
    // holds it.
    return ReadAll(folder_ + "\\log\\ReporterLog0.log") + ReadAll(folder_ + "\\log\\ReporterLog1.log");
  }

  // The records the collector accepted, in arrival order.
  static std::vector<Json::Value> Received() {
    std::vector<Json::Value> out;
    for (const Json::Value& request : collector_->Requests()) {
      // Every request must have gone to /sa?project=default, the path CollectorUrl adds.
      EXPECT_EQ(request["path"].asString(), "/sa");
      EXPECT_EQ(request["query"].asString(), "project=default");
      for (const Json::Value& r : request["records"]) out.push_back(r);
    }
    return out;
  }
  static std::string ReceivedText() {
    std::string text;
    for (const Json::Value& request : collector_->Requests()) text += request["batch"].asString();
    return text;
  }

  // The properties of an installer event, in byte-wise key order: the extra
  // keys ("error_code", "exit_reason", "fail_type") sort between
  // "channel_token" and "language".
  static std::string ExpectedProperties(const std::string& action, const std::string& extra_key,
                                        const std::string& extra_value,
                                        const std::string& channel_token) {
    // Example: action "Downloader_Exit" with "exit_reason" and "Quit" puts ,"exit_reason":"Quit"
    // right after the channel token. The MAC and OS name are read from sys_info at test time, so
    // the text matches this machine.
    std::string extra = extra_key.empty() ? "" : ",\"" + extra_key + "\":\"" + extra_value + "\"";
    return "\"properties\":{\"$app_version\":\"7.1.2.3\",\"$lib\":\"cpp\",\"$lib_version\":\"0.7\","
           "\"$os\":\"windows\",\"action\":\"" + action + "\",\"channel_token\":\"" + channel_token +
           "\"" + extra + ",\"language\":\"lan_en\","
           "\"mac_address\":\"" + GetMacAddress() + "\",\"os_version\":\"" + GetOsVersionName() +
           "\",\"plovex_product_name\":\"Plovex\",\"product\":\"Plovex\",\"type\":\"upgrade\"}";
  }

  static std::string folder_;
  static base::MessageLoop* ui_loop_;
  static CollectorProcess* collector_;
  static bool started_;
};

std::string ReporterTest::folder_;
base::MessageLoop* ReporterTest::ui_loop_ = nullptr;
CollectorProcess* ReporterTest::collector_ = nullptr;
bool ReporterTest::started_ = false;

TEST_F(ReporterTest, EveryEventCarriesTheProductNameAndTheEightPresets) {
  AnalyticsReporter reporter;
  reporter.Configure(settings_);
  reporter.Start();
  ASSERT_TRUE(reporter.initialised());
  // Eight presets, which together with the client's two $lib keys, the product-name super property
  // and the action make the twelve keys ExpectedProperties spells out.
  EXPECT_EQ(reporter.preset_properties().size(), 8u);

  reporter.ReportLaunch();
  reporter.ReportDownloadStart();
  reporter.ReportDownloadFinish();
  reporter.ReportDownloadFail("Server_Error");
  reporter.ReportInstallFail("201");
  reporter.ReportExit("Quit");
  reporter.ReportExit("Freedisksize");  // as the environment checks report it
  reporter.ReportInstallFinish();
  WaitForIo();

  struct Expected {
    const char* action;
    const char* key;
    const char* value;
  } expected[] = {
      {"Downloader_Download_Launch", "", ""},
      {"Downloader_Download_Start", "", ""},
      {"Downloader_Download_Finish", "", ""},
      {"Downloader_Download_Fail", "fail_type", "Server_Error"},
      {"Downloader_Install_Fail", "error_code", "201"},
      {"Downloader_Exit", "exit_reason", "Quit"},
      {"Downloader_Exit", "exit_reason", "Freedisksize"},
      {"Downloader_Install_Finish", "", ""},
  };
  std::vector<Json::Value> records = Received();
  // One record per report, in the order reported, all under the one stored identifier.
  ASSERT_EQ(records.size(), sizeof(expected) / sizeof(expected[0]));
  std::string text = ReceivedText();
  std::string id = StoredProductId();
  EXPECT_FALSE(id.empty()) << "a first run stores a new product identifier";
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].action);
    EXPECT_EQ(records[i]["event"].asString(), "plovex_downloader");
    EXPECT_EQ(records[i]["distinct_id"].asString(), id);
    EXPECT_EQ(records[i]["properties"]["action"].asString(), expected[i].action);
    EXPECT_NE(text.find(ExpectedProperties(expected[i].action, expected[i].key, expected[i].value,
                                           "CHAN123")),
              std::string::npos)
        << text;
  }
  EXPECT_FALSE(event_analytics::HasClient()) << "the installation-finish report shuts down";
  EXPECT_EQ(ReadAll(StagingFile()), "") << "everything went out";
}

TEST_F(ReporterTest, AReportAfterTheShutdownIsNeitherSentNorStaged) {
  AnalyticsReporter reporter;
  reporter.Configure(settings_);
  reporter.Start();
  reporter.ReportInstallFinish();
  WaitForIo();
  ASSERT_EQ(Received().size(), 1u);
  std::string staged = ReadAll(StagingFile());
  // Counts taken after the shutdown are the baseline for the late reports below.
  size_t failures = Count(LogText(), "DoLogger failed.");

  reporter.ReportExit("Quit");
  WaitForIo();
  EXPECT_FALSE(reporter.ReportEvent("plovex_downloader", {{"action", "Downloader_Exit"}}));
  EXPECT_TRUE(reporter.initialised()) << "the flag stays set, so nothing starts a new client";
  EXPECT_FALSE(event_analytics::HasClient());
  EXPECT_EQ(Received().size(), 1u);
  EXPECT_EQ(ReadAll(StagingFile()), staged);
  // The two late reports together add exactly one "DoLogger failed." line, and nothing reaches the
  // collector or the staging file.
  EXPECT_EQ(Count(LogText(), "DoLogger failed."), failures + 1);
}

TEST_F(ReporterTest, TheProductIdentifierIsMadeOnceAndReusedUntilItIsDeleted) {
  std::vector<std::string> ids;
  // Runs 0 and 1 share an identifier; run 2 deletes it first, so its reporter makes and stores a
  // new one.
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    if (run == 2) DeleteProductId();
    AnalyticsReporter reporter;
    reporter.Configure(settings_);
    reporter.Start();
    ids.push_back(StoredProductId());
    reporter.ReportLaunch();
    WaitForIo();
    // Each run shuts its reporter down so that the next Start makes a fresh client.
    reporter.ShutdownReporter();
  }
  std::vector<Json::Value> records = Received();
  ASSERT_EQ(records.size(), 3u);
  for (int run = 0; run < 3; ++run) {
    // "%x%x-%x-%x-%x-%x%x%x" with 15-bit values: 18 to 36 characters.
    EXPECT_GE(ids[run].size(), 18u);
    EXPECT_LE(ids[run].size(), 36u);
    EXPECT_EQ(std::count(ids[run].begin(), ids[run].end(), '-'), 4);
    EXPECT_EQ(records[run]["distinct_id"].asString(), ids[run]) << "run " << run;
  }
  EXPECT_EQ(ids[1], ids[0]) << "the second run reuses the identifier";
}

TEST_F(ReporterTest, WithoutTheCollectorReportsFailQuietlyAndTheNextRunSendsThemFirst) {
  // A port nobody listens on: every send fails at once and the records stay staged.
  settings_.collectorEndpoint = "http://127.0.0.1:" + std::to_string(ClosedPort());
  // The log folder is shared by the whole suite, so lines are counted against what was there
  // before.
  std::string before = LogText();
  {
    AnalyticsReporter reporter;
    reporter.Configure(settings_);
    reporter.Start();
    // Whatever the client prints meanwhile is captured and dropped.
    StderrCapture capture;
    reporter.ReportLaunch();
    reporter.ReportDownloadStart();
    reporter.ReportDownloadFail("Net_ERROR");
    reporter.ReportInstallFinish();
    WaitForIo();
    capture.Finish();
  }
  std::string after = LogText();
  const char* lines[] = {"Downloader_Download_Launch failed.", "Downloader_Download_Start failed.",
                         "DoLogger failed.", "Downloader_Install_Finish failed."};
  // Each of the four reports adds one failure line to the log.
  for (const char* line : lines) EXPECT_EQ(Count(after, line), Count(before, line) + 1) << line;

  std::string staged = ReadAll(StagingFile());
  // Four staged records, one per CR LF line, each with the product-name super property.
  EXPECT_EQ(Count(staged, "\r\n"), 4u) << staged;
  EXPECT_EQ(Count(staged, "\"plovex_product_name\":\"Plovex\""), 4u);

  // Next run on the same account, with the collector back and a channel token.
  settings_.collectorEndpoint = collector_->Url("");
  settings_.channelToken = "TOKEN9";
  AnalyticsReporter next;
  next.Configure(settings_);
  next.Start();
  next.ReportLaunch();
  WaitForIo();
  std::vector<Json::Value> records = Received();
  // The next run sends the four staged records first, in their original order, then its own
  // launch.
  ASSERT_EQ(records.size(), 5u);
  const char* actions[] = {"Downloader_Download_Launch", "Downloader_Download_Start",
                           "Downloader_Download_Fail", "Downloader_Install_Finish",
                           "Downloader_Download_Launch"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(records[i]["properties"]["action"].asString(), actions[i]);
  EXPECT_EQ(records[2]["properties"]["fail_type"].asString(), "Net_ERROR");
  // A staged record keeps the properties of the run that made it: CHAN123, while the new launch
  // carries TOKEN9.
  EXPECT_EQ(records[0]["properties"]["channel_token"].asString(), "CHAN123");
  EXPECT_NE(ReceivedText().find(ExpectedProperties("Downloader_Download_Launch", "", "", "TOKEN9")),
            std::string::npos);
  next.ShutdownReporter();
}

TEST_F(ReporterTest, AnUnusableIdentifierLeavesTheReporterUninitialised) {
  // 300 characters exceed the 255-byte limit InitClient enforces, so the reporter's start fails
  // with that message.
  WriteProductId(std::wstring(300, L'x'));
  std::string before = LogText();
  AnalyticsReporter reporter;
  StderrCapture capture;
  reporter.Configure(settings_);
  reporter.Start();
  reporter.ReportLaunch();
  WaitForIo();
  std::string err = capture.Finish();
  EXPECT_FALSE(reporter.initialised());
  EXPECT_TRUE(reporter.preset_properties().empty()) << "no presets after a failed start";
  EXPECT_NE(err.find("The Distinct ID is too long, max length is 255.\n"), std::string::npos);
  std::string after = LogText();
  // The failed start logs "analytics sdk init failed!" once, and the launch report, with no
  // client, logs its own failure line; nothing is sent.
  EXPECT_EQ(Count(after, "analytics sdk init failed!"), Count(before, "analytics sdk init failed!") + 1);
  EXPECT_EQ(Count(after, "Downloader_Download_Launch failed."),
            Count(before, "Downloader_Download_Launch failed.") + 1);
  EXPECT_EQ(Received().size(), 0u);
}

TEST(CollectorUrl, PathAndQueryAreAddedToTheConfiguredEndpoint) {
  const char* cases[][2] = {
      {"http://collector.example:8106", "http://collector.example:8106/sa?project=default"},
      {"http://collector.example/", "http://collector.example/sa?project=default"},
      {"collector.example", "https://collector.example/sa?project=default"},  // never plain http by default
      {"https://collector.example", "https://collector.example/sa?project=default"},
  };
  for (auto& c : cases) EXPECT_EQ(event_analytics::CollectorUrl(c[0]), c[1]);
}

}  // namespace
