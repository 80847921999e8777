// The download-information query on a scripted transport and a fake clock:
// the answers it takes and refuses, asking again every second, the 30-second
// patience told once, the command line's package, and the stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/query/info_query.h"
#include "tests/installer/flow_fakes.h"

namespace {

using flowtest::FakeClock;
using flowtest::ScriptedTransport;
using net::TransferKind;

// Collects every call the query makes to its delegate so each test can inspect them afterwards.
// Answers and languages grow together, and so do failures and details, so index 0 of each pair
// belongs to the same call.
struct Recorder : InfoQueryDelegate {
  std::vector<PackageDescription> answers;
  std::vector<std::wstring> languages;
  std::vector<FlowFailure> failures;
  int unanswered = 0;
  std::vector<std::string> events;
  void OnInfoAnswered(const PackageDescription& package, const std::wstring& language) override {
    answers.push_back(package);
    languages.push_back(language);
  }
  void OnInfoFailed(FlowFailure failure, int detail) override {
    failures.push_back(failure);
    details.push_back(detail);
  }
  std::vector<int> details;
  void OnInfoUnanswered() override { ++unanswered; }
  void OnQueryEvent(const char* event) override { events.push_back(event); }
};

// Builds one query on a fake clock that the transport shares. When the setup names no request
// address, a fixed test address is filled in so the query has somewhere to ask.
struct Fixture {
  explicit Fixture(InfoQuerySetup setup = InfoQuerySetup()) : transport(&clock) {
    if (!setup.requestUrl) setup.requestUrl = [] { return std::string("https://service.example.test/info"); };
    query.reset(new CInfoQuery(&recorder, &transport, &clock, setup));
  }
  // Ends the one memory transfer in flight with the given body. The size assertion fails the test
  // if the query has zero or several requests open at that moment.
  void Answer(const std::string& body, bool ok = true) {
    auto live = transport.Live(TransferKind::kMemory);
    ASSERT_EQ(live.size(), 1u);
    net::TransferEnd end;
    end.succeeded = ok;
    end.body = body;
    live[0]->End(end);
  }
  FakeClock clock;
  ScriptedTransport transport;
  Recorder recorder;
  std::unique_ptr<CInfoQuery> query;
};

// The accepted answer: code 0, an https package address, a size of 2000000000, a 32-character md5,
// a version, and lan_en as the language the delegate receives.
const char kGood[] =
    R"({"code":0,"data":{"fileInfo":{"url":"https://cdn.example.test/p.7z","size":2000000000,"md5":"0123456789abcdef0123456789abcdef","version":"9.1"},"lan":"lan_en"}})";

// Each refusal with what the user reads (the prompt's key) and what the
// report says: a bad answer is the service's fault, never the disk's.
TEST(InfoQueryTest, AnswersAreTakenOrRefused) {
  // Most refusals are reported under this one value. Only a refused code gets a value of its own,
  // built from the code: 3 gives Download_Fail/Server_Code_3.
  const char* const kServerError = "Download_Fail/Server_Error";
  struct Case {
    const char* name;
    std::string body;
    bool answered;
    int failure;  // -1: none
    const wchar_t* key;
    const char* report;  // the report's event/value
  } cases[] = {
      {"good", kGood, true, -1, nullptr, nullptr},
      {"not json", "<html>", false, kFailAnswerMalformed, L"ServiceError", kServerError},
      {"code not 0", R"({"code":3,"data":{}})", false, kFailServiceRefused, L"ServiceError",
       "Download_Fail/Server_Code_3"},
      {"no data", R"({"code":0})", false, kFailAnswerNoData, L"pstrDownloaderUp", kServerError},
      {"no file info", R"({"code":0,"data":{}})", false, kFailAnswerNoPackage, L"ServiceError", kServerError},
      {"plain http", R"({"code":0,"data":{"fileInfo":{"url":"http://cdn.example.test/p.7z","size":10,"md5":"0123456789abcdef0123456789abcdef"}}})",
       false, kFailPackageUrl, L"ServiceError", kServerError},
      {"no md5", R"({"code":0,"data":{"fileInfo":{"url":"https://cdn.example.test/p.7z","size":10}}})", false,
       kFailAnswerMalformed, L"ServiceError", kServerError},
      // Read as a huge number it would be told as a full disk.
      {"size -1", R"({"code":0,"data":{"fileInfo":{"url":"https://cdn.example.test/p.7z","size":-1,"md5":"0123456789abcdef0123456789abcdef"}}})",
       false, kFailAnswerMalformed, L"ServiceError", kServerError},
      {"size below 32 bits", R"({"code":0,"data":{"fileInfo":{"url":"https://cdn.example.test/p.7z","size":-2147483648,"md5":"0123456789abcdef0123456789abcdef"}}})",
       false, kFailAnswerMalformed, L"ServiceError", kServerError},
  };
  // Each case runs on a fresh fixture: start, one answer, then five seconds on the clock. Any
  // further request would already have been made by then, which is what the count check at the
  // bottom relies on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.query->Start();
    f.Answer(c.body);
    f.clock.Advance(5000);
    EXPECT_EQ(f.recorder.answers.size(), c.answered ? 1u : 0u);
    if (c.failure < 0) {
      EXPECT_TRUE(f.recorder.failures.empty());
    } else {
      ASSERT_EQ(f.recorder.failures.size(), 1u);
      EXPECT_EQ(f.recorder.failures[0], FlowFailure(c.failure));
      // The detail is checked only for the refused code, where it carries the service's own code
      // number.
      if (c.failure == kFailServiceRefused) {
        EXPECT_EQ(f.recorder.details[0], 3) << "the service's code";
      }
      // The prompt key and the report both come from the failure value, not from the query. The
      // report joins the failure's prefix with FlowFailureReportValue of the failure and its
      // detail; kFailServiceRefused with 3 gives Download_Fail/Server_Code_3.
      const FlowFailureInfo& info = FlowFailureOf(f.recorder.failures[0]);
      EXPECT_STREQ(info.promptKey, c.key);
      EXPECT_EQ(std::string(info.report == kReportDownloadFail ? "Download_Fail/" : "Install_Fail/") +
                    FlowFailureReportValue(f.recorder.failures[0], f.recorder.details[0]),
                c.report);
    }
    EXPECT_EQ(f.transport.Count(TransferKind::kMemory), 1) << "an answer is never asked again";
  }
}

// The accepted answer's fields reach the delegate unchanged. Its size arrives as the unsigned
// number 2000000000, and its lan value is passed beside the package as the language.
TEST(InfoQueryTest, GoodAnswerDescribesThePackageWithItsSizeAsANumber) {
  Fixture f;
  f.query->Start();
  f.Answer(kGood);
  ASSERT_EQ(f.recorder.answers.size(), 1u);
  const PackageDescription& p = f.recorder.answers[0];
  EXPECT_EQ(p.url, "https://cdn.example.test/p.7z");
  EXPECT_EQ(p.size, 2000000000ull);
  EXPECT_EQ(p.md5, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(p.version, "9.1");
  EXPECT_EQ(f.recorder.languages[0], L"lan_en");
}

// serverSizeWins set in the setup is carried into the package description the delegate receives.
TEST(InfoQueryTest, FileUrlLetsTheServersSizeWinForTheServicesPackage) {
  InfoQuerySetup setup;
  setup.serverSizeWins = true;
  Fixture f(setup);
  f.query->Start();
  f.Answer(kGood);
  ASSERT_EQ(f.recorder.answers.size(), 1u);
  EXPECT_TRUE(f.recorder.answers[0].serverSizeWins);
}

// After each failed answer, no request is open until kInfoRetryDelayMs passes. The unanswered
// notice first shows at loop pass 30, after the 31st failure and its wait, and it stays at 1
// through pass 44.
TEST(InfoQueryTest, SilenceIsAskedAgainEverySecondAndToldOnceAfterThirtySeconds) {
  Fixture f;
  f.query->Start();
  for (int second = 0; second < 45; ++second) {
    f.Answer("", false);
    EXPECT_TRUE(f.transport.Live(TransferKind::kMemory).empty()) << "no request before the wait";
    f.clock.Advance(kInfoRetryDelayMs);
    ASSERT_EQ(f.transport.Live(TransferKind::kMemory).size(), 1u) << "asked again after a second";
    EXPECT_EQ(f.recorder.unanswered, second + 1 >= 31 ? 1 : 0) << "at second " << second;
  }
  // After 45 failures an answer is still taken, and the unanswered notice is not given a second
  // time.
  f.Answer(kGood);
  EXPECT_EQ(f.recorder.answers.size(), 1u) << "a late answer still counts";
  EXPECT_EQ(f.recorder.unanswered, 1);
}

// A complete command-line package is used without a memory request. An https address is taken with
// an empty md5 and keeps the given size of 1234. A plain http address with no md5 is refused as
// kFailCommandLineUrl.
TEST(InfoQueryTest, CommandLinePackageSkipsTheService) {
  struct Case {
    const char* name;
    std::string url;
    std::string md5;
    bool answered;
  } cases[] = {
      {"https", "https://cdn.example.test/p.7z", "", true},
      {"plain http without md5", "http://cdn.example.test/p.7z", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InfoQuerySetup setup;
    setup.commandLine.url = c.url;
    setup.commandLine.size = 1234;
    setup.commandLine.md5 = c.md5;
    setup.commandLineComplete = true;
    Fixture f(setup);
    f.query->Start();
    EXPECT_EQ(f.transport.Count(TransferKind::kMemory), 0) << "the service is not asked";
    EXPECT_EQ(f.recorder.answers.size(), c.answered ? 1u : 0u);
    if (c.answered) {
      EXPECT_EQ(f.recorder.answers[0].size, 1234u);
    } else {
      EXPECT_EQ(f.recorder.failures, std::vector<FlowFailure>{kFailCommandLineUrl});
    }
  }
}

// After Stop, a failed answer followed by 60 seconds brings no retry and no unanswered notice.
// Calling Start again makes no new request either, so a stopped query object cannot be restarted.
TEST(InfoQueryTest, StopEndsTheRequestAndTheRetries) {
  Fixture f;
  f.query->Start();
  f.Answer("", false);
  f.query->Stop();
  f.clock.Advance(60000);
  EXPECT_EQ(f.transport.Count(TransferKind::kMemory), 1);
  EXPECT_EQ(f.recorder.unanswered, 0);
  f.query->Start();
  EXPECT_EQ(f.transport.Count(TransferKind::kMemory), 1) << "a stopped query stays stopped";
}

}  // namespace
