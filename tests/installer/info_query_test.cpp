// The download-information query on a scripted transport and a fake clock:
// the answers it takes and refuses, asking again further and further apart
// (and when a busy service says), the 30-second patience told once, the
// command line's package, and the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer/query/info_query.h"
#include "tests/installer/flow_fakes.h"

namespace {

using flowtest::FakeClock;
using flowtest::ScriptedTransport;
using net::TransferKind;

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

struct Fixture {
  explicit Fixture(InfoQuerySetup setup = InfoQuerySetup()) : transport(&clock) {
    if (!setup.requestUrl) setup.requestUrl = [] { return std::string("https://service.example.test/info"); };
    query.reset(new CInfoQuery(&recorder, &transport, &clock, setup));
  }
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

const char kGood[] =
    R"({"code":0,"data":{"fileInfo":{"url":"https://cdn.example.test/p.7z","size":2000000000,"md5":"0123456789abcdef0123456789abcdef","version":"9.1"},"lan":"lan_en"}})";

// Each refusal with what the user reads (the prompt's key) and what the
// report says: a bad answer is the service's fault, never the disk's.
TEST(InfoQueryTest, AnswersAreTakenOrRefused) {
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
      if (c.failure == kFailServiceRefused) {
        EXPECT_EQ(f.recorder.details[0], 3) << "the service's code";
      }
      const FlowFailureInfo& info = FlowFailureOf(f.recorder.failures[0]);
      EXPECT_STREQ(info.promptKey, c.key);
      EXPECT_EQ(std::string(info.report == kReportDownloadFail ? "Download_Fail/" : "Install_Fail/") +
                    FlowFailureReportValue(f.recorder.failures[0], f.recorder.details[0]),
                c.report);
    }
    EXPECT_EQ(f.transport.Count(TransferKind::kMemory), 1) << "an answer is never asked again";
  }
}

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

TEST(InfoQueryTest, FileUrlLetsTheServersSizeWinForTheServicesPackage) {
  InfoQuerySetup setup;
  setup.serverSizeWins = true;
  Fixture f(setup);
  f.query->Start();
  f.Answer(kGood);
  ASSERT_EQ(f.recorder.answers.size(), 1u);
  EXPECT_TRUE(f.recorder.answers[0].serverSizeWins);
}

// Waits until the next request goes out; the time it took.
uint32_t WaitForRequest(Fixture& f) {
  const uint32_t from = f.clock.NowMs();
  while (f.transport.Live(TransferKind::kMemory).empty() && f.clock.NowMs() - from < 20 * 60 * 1000)
    f.clock.Advance(10);
  return f.clock.NowMs() - from;
}

TEST(InfoQueryTest, SilenceIsAskedAgainFurtherApartAndToldOnceAfterThirtySeconds) {
  for (double share : {0.0, 0.999}) {
    SCOPED_TRACE(share);
    InfoQuerySetup setup;
    setup.random = [share] { return share; };
    Fixture f(setup);
    f.query->Start();
    const uint32_t started = f.clock.NowMs();
    uint32_t full = kInfoRetryFirstMs;
    bool patience_over = false;
    for (int failure = 1; failure <= 12; ++failure) {
      patience_over = patience_over || f.clock.NowMs() - started >= kInfoPatienceMs;
      f.Answer("", false);
      EXPECT_EQ(f.recorder.unanswered, patience_over ? 1 : 0) << "failure " << failure;
      EXPECT_TRUE(f.transport.Live(TransferKind::kMemory).empty()) << "no request before the wait";
      const uint32_t waited = WaitForRequest(f);
      // Half to all of 1 s, 2 s, 4 s ... 60 s, as the random share says.
      EXPECT_NEAR(double(waited), double(full) * (0.5 + 0.5 * share), 10.0) << "failure " << failure;
      full = std::min(full * 2, kInfoRetryLongestMs);
    }
    EXPECT_EQ(f.recorder.unanswered, 1) << "told once";
    f.Answer(kGood);
    EXPECT_EQ(f.recorder.answers.size(), 1u) << "a late answer still counts";
    EXPECT_EQ(f.recorder.unanswered, 1);
  }
}

TEST(InfoQueryTest, BusyServiceIsAskedAgainWhenItSays) {
  struct Case {
    const char* name;
    int status;
    const char* retryAfter;
    uint32_t least;  // the wait is at least this
    uint32_t most;   // and at most this
  } cases[] = {
      {"503 with seconds", 503, "120", 120000, 180000},
      {"429 with seconds", 429, "30", 30000, 45000},
      {"503 asking for hours", 503, "36000", kInfoRetryAfterLimitMs, kInfoRetryAfterLimitMs},
      {"503 with nonsense", 503, "later", 500, 1000},
      {"500 with seconds", 500, "120", 500, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (double share : {0.0, 0.999}) {
      InfoQuerySetup setup;
      setup.random = [share] { return share; };
      Fixture f(setup);
      f.query->Start();
      auto live = f.transport.Live(TransferKind::kMemory);
      ASSERT_EQ(live.size(), 1u);
      net::TransferEnd end;
      end.httpStatus = c.status;
      end.retryAfter = c.retryAfter;
      live[0]->End(end);
      const uint32_t waited = WaitForRequest(f);
      EXPECT_GE(waited + 10, c.least);
      EXPECT_LE(waited, c.most + 10);
    }
  }
}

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
