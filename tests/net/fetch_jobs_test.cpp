#include <winsock2.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "net/fetch_jobs.h"
#include "tests/net/net_test_util.h"

namespace {

using net::URLFetcher;
using namespace nettest;
using testserver::WinePath;

// Implements every delegate interface, as the main window does.
struct Window : FetchURLDelegate,
                FetchFileDelegate,
                BreakPointFetchDelegate,
                BreakFetchApkDelegate,
                TestBreakPointDelegate,
                PostDataServerDelegate {
  struct Result {
    bool succeeded;
    FetchResult result;
    void* job;
  };
  std::vector<std::string> urls;
  std::vector<Result> results;
  std::vector<float> progress;
  std::vector<bool> posted;
  DWORD ui_thread = GetCurrentThreadId();
  bool off_ui = false;

  void Note() {
    if (GetCurrentThreadId() != ui_thread) off_ui = true;
  }
  void OnUrlFetched(std::string response) override {
    Note();
    urls.push_back(response);
  }
  void OnFileFetched(bool ok, FetchResult* r) override {
    Note();
    results.push_back({ok, *r, nullptr});
  }
  void OnFileProgress(float p) override {
    Note();
    progress.push_back(p);
  }
  void OnSegmentFetched(bool ok, FetchResult* r, CBreakPointFetch* job) override {
    Note();
    results.push_back({ok, *r, job});
  }
  void OnSegmentProgress(float p) override {
    Note();
    progress.push_back(p);
  }
  void OnApkFetched(bool ok, FetchResult* r, CBreakPointFetchApk* job) override {
    Note();
    results.push_back({ok, *r, job});
  }
  void OnApkProgress(float p) override {
    Note();
    progress.push_back(p);
  }
  void OnRangeProbed(bool ok, FetchResult* r) override {
    Note();
    results.push_back({ok, *r, nullptr});
  }
  void OnPosted(bool ok) override {
    Note();
    posted.push_back(ok);
  }
  size_t calls() const { return urls.size() + results.size() + progress.size() + posted.size(); }
};

class JobTest : public ThreadedTest {
 protected:
  void SetUp() override {
    ThreadedTest::SetUp();
    server_ = SharedServer();
    ASSERT_TRUE(server_->Reset());
    live_at_start_ = URLFetcher::LiveCount();
    scratch_ = WinePath(testserver::BinaryDir() + "/tests/net/scratch-jobs");
    CreateDirectoryW(scratch_.c_str(), nullptr);
  }
  void TearDown() override {
    ThreadedTest::TearDown();
    for (int i = 0; i < 5000 && URLFetcher::LiveCount() != live_at_start_; ++i) Sleep(1);
    EXPECT_EQ(URLFetcher::LiveCount(), live_at_start_) << "a fetcher was never released";
  }
  std::wstring Scratch(const std::string& name) { return scratch_ + L"\\" + std::wstring(name.begin(), name.end()); }
  bool AllFetchersGone() {
    return RunUntil([&] { return URLFetcher::LiveCount() == live_at_start_; });
  }

  testserver::TestServer* server_ = nullptr;
  long live_at_start_ = 0;
  std::wstring scratch_;
};

TEST_F(JobTest, FourSegmentsFillOnePreSizedFileInParallel) {
  // Not divisible by 4: the last segment takes the remainder.
  const uint32_t size = 3000003;
  const std::string data = Pattern(size, 77);
  ASSERT_TRUE(server_->WriteFile("seg/package", data));
  const std::wstring target = Scratch("package");
  ASSERT_TRUE(WriteBytes(target, std::string(size, '\0')));

  Window window;
  const uint32_t q = size / 4;
  const uint32_t bounds[5] = {0, q, 2 * q, 3 * q, size};
  std::vector<std::unique_ptr<CBreakPointFetch>> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.emplace_back(new CBreakPointFetch(&window, server_->Url("/seg/package"), target, bounds[i], bounds[i + 1]));
    jobs.back()->fetcher->progress_base = bounds[i];
    EXPECT_EQ(jobs.back()->failure_count, 0u);
    EXPECT_EQ(jobs.back()->done, 0u);
  }
  for (auto& job : jobs) job->fetcher->Start();
  ASSERT_TRUE(RunUntil([&] { return window.results.size() == 4; }));

  EXPECT_TRUE(ReadBytes(target) == data) << "the file is not the server's";
  std::map<void*, int> seen;
  for (const Window::Result& r : window.results) {
    int i = -1;
    for (int k = 0; k < 4; ++k)
      if (jobs[k].get() == r.job) i = k;
    ASSERT_GE(i, 0) << "the result names its job";
    ++seen[r.job];
    EXPECT_TRUE(r.succeeded);
    EXPECT_EQ(r.result.error_code, 0u);
    EXPECT_EQ(r.result.data1, bounds[i + 1]) << "position";
    EXPECT_EQ(r.result.data2, bounds[i + 1]) << "range_end";
    EXPECT_EQ(r.result.data3, bounds[i]) << "progress_base";
  }
  EXPECT_EQ(seen.size(), 4u);
  float sum = 0;
  for (auto& job : jobs) sum += job->last_progress;
  EXPECT_NEAR(sum, 1.0f, 1e-5f) << "the four shares make the whole file";
  EXPECT_FALSE(window.progress.empty());
  EXPECT_FALSE(window.off_ui);

  std::vector<std::string> ranges;
  for (const auto& r : server_->Requests("/seg/package")) ranges.push_back(r.range);
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-749999", "bytes=1500000-2249999", "bytes=2250000-3000002",
                                              "bytes=750000-1499999"}));
  jobs.clear();
  EXPECT_TRUE(AllFetchersGone());
}

TEST_F(JobTest, ASegmentRetriedWithANewFetcherContinuesWhereItStopped) {
  const uint32_t size = 1200000;
  const std::string data = Pattern(size, 5);
  ASSERT_TRUE(server_->WriteFile("retry/package", data));
  const std::wstring target = Scratch("retry-package");
  ASSERT_TRUE(WriteBytes(target, std::string(size, '\0')));
  // The first answer breaks off early; the next one is whole.
  ASSERT_TRUE(server_->SetRule("/retry/package", R"({"close_after": 300000, "times": 1})"));

  Window window;
  const uint32_t start = 200000, end = 1100000;
  CBreakPointFetch job(&window, server_->Url("/retry/package"), target, start, end);
  job.fetcher->progress_base = start;
  job.fetcher->Start();
  ASSERT_TRUE(RunUntil([&] { return window.results.size() == 1; }));
  ASSERT_FALSE(window.results[0].succeeded);
  const uint32_t reached = window.results[0].result.data1;
  EXPECT_EQ(reached, start + 300000);
  ++job.failure_count;

  // The owner's retry: cancel, a new fetcher from the position reached.
  job.fetcher->Cancel();
  job.fetcher = net::CreateFetcher(net::FetchRequest(server_->Url("/retry/package"), target, reached, end), &job);
  job.fetcher->progress_base = start;
  job.fetcher->Start();
  ASSERT_TRUE(RunUntil([&] { return window.results.size() == 2; }));
  EXPECT_TRUE(window.results[1].succeeded);
  EXPECT_EQ(window.results[1].result.data1, end);
  EXPECT_NEAR(job.last_progress, float(end - start) / float(size), 1e-6f);
  std::string expect(size, '\0');
  expect.replace(start, end - start, data, start, end - start);
  EXPECT_TRUE(ReadBytes(target) == expect);
  std::vector<testserver::SeenRequest> seen = server_->Requests("/retry/package");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(reached) + "-" + std::to_string(end - 1));
}

TEST_F(JobTest, DestroyingAJobSilencesItsFetcherEvenWhenItsTransferIsDone) {
  const uint32_t size = 2000000;
  ASSERT_TRUE(server_->WriteFile("gone/package", Pattern(size, 8)));
  const std::wstring target = Scratch("gone-package");
  ASSERT_TRUE(WriteBytes(target, std::string(size, '\0')));
  Window window;
  {
    CBreakPointFetch job(&window, server_->Url("/gone/package"), target, 0, size);
    job.fetcher->Start();
    // The UI loop does not run: progress and the end wait in its queue.
    ASSERT_EQ(WaitForSingleObject(job.fetcher->done_event, 60000), WAIT_OBJECT_0);
    EXPECT_TRUE(job.fetcher->succeeded);
  }
  EXPECT_TRUE(AllFetchersGone());
  EXPECT_EQ(window.calls(), 0u) << "a call reached the owner of a destroyed job";
}

TEST_F(JobTest, MemoryJobReportsTheBodyOrAnEmptyText) {
  ASSERT_TRUE(server_->WriteFile("url/info.json", "{\"url\":\"x\"}"));
  ASSERT_TRUE(server_->WriteFile("url/empty.json", ""));
  struct Case {
    const char* path;
    const char* rule;
    std::string expect;
  } cases[] = {
      {"/url/info.json", "{}", "{\"url\":\"x\"}"},
      {"/url/empty.json", "{}", ""},  // an empty answer reads like a failure
      {"/url/info.json", R"({"status": 500})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(server_->SetRule(c.path, c.rule));
    Window window;
    CFetchUrl job(&window, server_->Url(c.path));
    EXPECT_EQ(job.fetcher->kind, net::FETCH_MEMORY_GET);
    job.fetcher->Start();
    ASSERT_TRUE(RunUntil([&] { return window.urls.size() == 1; }));
    EXPECT_EQ(window.urls[0], c.expect);
    EXPECT_TRUE(window.progress.empty());
  }
}

TEST_F(JobTest, FileJobForwardsProgressAndTheErrorCode) {
  const std::string data = Pattern(1500000, 4);
  ASSERT_TRUE(server_->WriteFile("whole/package", data));
  struct Case {
    const char* rule;
    bool ok;
    uint32_t code;
  } cases[] = {
      {"{}", true, 0},
      {R"({"omit_length": true})", false, net::FETCH_ERROR_NO_LENGTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    ASSERT_TRUE(server_->SetRule("/whole/package", c.rule));
    Window window;
    const std::wstring target = Scratch("whole-package");
    CFetchFile job(&window, server_->Url("/whole/package"), target);
    EXPECT_EQ(job.fetcher->kind, net::FETCH_FILE_GET);
    EXPECT_EQ(job.failure_count, 0u);
    job.fetcher->Start();
    ASSERT_TRUE(RunUntil([&] { return window.results.size() == 1; }));
    EXPECT_EQ(window.results[0].succeeded, c.ok);
    EXPECT_EQ(window.results[0].result.error_code, c.code);
    if (c.ok) {
      EXPECT_TRUE(ReadBytes(target) == data);
      ASSERT_FALSE(window.progress.empty());
      EXPECT_EQ(window.progress.back(), 1.0f);
    }
  }
}

TEST_F(JobTest, ApkJobAndRangeProbeReportTheirValues) {
  const uint32_t size = 700001;
  const std::string data = Pattern(size, 6);
  ASSERT_TRUE(server_->WriteFile("apk/game.apk", data));
  {
    Window window;
    CTestBreakPoint probe(&window, server_->Url("/apk/game.apk"));
    EXPECT_EQ(probe.fetcher->kind, net::FETCH_RANGE_PROBE);
    probe.fetcher->Start();
    ASSERT_TRUE(RunUntil([&] { return window.results.size() == 1; }));
    EXPECT_TRUE(window.results[0].succeeded);
    EXPECT_EQ(window.results[0].result.error_code, 0u);
    EXPECT_EQ(window.results[0].result.data1, size) << "content_length";
  }
  {
    ASSERT_TRUE(server_->SetRule("/apk/game.apk", R"({"ignore_range": true})"));
    Window window;
    CTestBreakPoint probe(&window, server_->Url("/apk/game.apk"));
    probe.fetcher->Start();
    ASSERT_TRUE(RunUntil([&] { return window.results.size() == 1; }));
    EXPECT_FALSE(window.results[0].succeeded) << "a server without ranges";
    ASSERT_TRUE(server_->SetRule("/apk/game.apk", "{}"));
  }
  {
    const std::wstring target = Scratch("game.apk");
    ASSERT_TRUE(WriteBytes(target, std::string(size, '\0')));
    Window window;
    CBreakPointFetchApk job(&window, server_->Url("/apk/game.apk"), target, 0, size);
    EXPECT_EQ(job.fetcher->kind, net::FETCH_RANGE_GET);
    job.fetcher->Start();
    ASSERT_TRUE(RunUntil([&] { return window.results.size() == 1; }));
    EXPECT_TRUE(window.results[0].succeeded);
    EXPECT_EQ(window.results[0].job, &job);
    EXPECT_EQ(window.results[0].result.data1, size);
    EXPECT_EQ(window.results[0].result.data2, size);
    EXPECT_FLOAT_EQ(job.last_progress, 1.0f);
    EXPECT_TRUE(ReadBytes(target) == data);
  }
}

TEST_F(JobTest, PostJobReportsTheSend) {
  Window window;
  CUpLoadByPost job(&window, "unused", net::FETCH_POST);
  EXPECT_EQ(job.fetcher->kind, net::FETCH_POST);
  job.fetcher->post_server = L"127.0.0.1";
  job.fetcher->post_port = INTERNET_PORT(server_->port());
  job.fetcher->post_object = L"/collect";
  job.fetcher->post_body = "data_list=abc";
  job.fetcher->Start();
  ASSERT_TRUE(RunUntil([&] { return window.posted.size() == 1; }));
  EXPECT_TRUE(window.posted[0]);
  std::vector<testserver::SeenRequest> seen = server_->Requests("/collect");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "data_list=abc");
}

}  // namespace
