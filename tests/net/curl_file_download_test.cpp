/*
 * Exercises CurlFileDownload against a local test server. Each test puts a file and a serving rule
 * on the server and downloads into a scratch folder under the binary directory. It then checks
 * Download's return value, its result code, the bytes on disk and, where a ProgressLog is
 * attached, the progress reports. CurlTest's SetUp resets the shared server and creates the
 * scratch folder before each test, so rules set by one test do not reach the next. The TLS test
 * starts its own server instead of using the shared one.
 */
#include <winsock2.h>
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <string>
#include <vector>
#include "net/curl_file_download.h"
#include "net/net_settings.h"
#include "tests/net/net_test_util.h"

namespace {

using namespace nettest;
using testserver::WinePath;

// Progress receiver that records every report along with the thread it came on. thread starts at 0
// and is only compared once it has been set, so other_thread turns true only when two reports
// arrive on different threads.
struct ProgressLog : CLibcurlCallback {
  struct Report {
    int tag;
    double total;
    double received;
  };
  std::vector<Report> reports;
  DWORD thread = 0;
  bool other_thread = false;
  void OnCurlProgress(int tag, double total, double received) override {
    if (thread && thread != GetCurrentThreadId()) other_thread = true;
    thread = GetCurrentThreadId();
    reports.push_back({tag, total, received});
  }
};

class CurlTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = SharedServer();
    // Reset is asserted so that a server that cannot be brought back to its starting state ends
    // the test here, before any rule is set.
    ASSERT_TRUE(server_->Reset());
    scratch_ = WinePath(testserver::BinaryDir() + "/tests/net/scratch-curl");
    // The folder may already exist from an earlier run, so the result is not checked.
    CreateDirectoryW(scratch_.c_str(), nullptr);
  }
  // Target and WideTarget build the same path. The name is widened one byte per character, so only
  // ASCII names come out as written.
  std::wstring Target(const std::string& name) { return WideTarget(name); }
  std::wstring WideTarget(const std::string& name) { return scratch_ + L"\\" + std::wstring(name.begin(), name.end()); }

  testserver::TestServer* server_ = nullptr;
  std::wstring scratch_;
};

TEST_F(CurlTest, DownloadsTheWholeFileAndReportsProgressOnItsThread) {
  struct Case {
    const char* name;
    size_t size;
    const char* rule;
    double total;  // what the reports carry as total
  } cases[] = {
      {"announced length", 3000000, "{}", 3000000},
      // Unknown length: the total of 0 is handed on as it is.
      {"no length", 2000000, R"({"omit_length": true})", 0},
      {"empty file", 0, "{}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The seed is derived from the size (3000001, 2000001 and 1), so each case has its own seed,
    // including the empty file.
    const std::string data = Pattern(c.size, uint32_t(c.size) + 1);
    ASSERT_TRUE(server_->WriteFile("curl/whole.bin", data));
    ASSERT_TRUE(server_->SetRule("/curl/whole.bin", c.rule));
    // A bigger file is written at the target first. A download that appended to it or left its
    // tail would then not compare equal to data.
    ASSERT_TRUE(WriteBytes(WideTarget("whole.bin"), Pattern(5000000, 2))) << "an older file is replaced";
    ProgressLog log;
    CurlFileDownload download;
    EXPECT_EQ(download.file, INVALID_HANDLE_VALUE);
    // Every report must carry tag 42, which is checked in the loop below.
    download.SetProgressReceiver(&log, 42);
    ASSERT_TRUE(download.Download(server_->Url("/curl/whole.bin"), Target("whole.bin"))) << download.result;
    EXPECT_EQ(download.result, 0);
    EXPECT_EQ(download.file, INVALID_HANDLE_VALUE) << "the file is closed";
    EXPECT_TRUE(ReadBytes(WideTarget("whole.bin")) == data);
    ASSERT_FALSE(log.reports.empty());
    EXPECT_FALSE(log.other_thread);
    EXPECT_EQ(log.thread, GetCurrentThreadId()) << "reports come on the transfer's thread";
    // received must never fall from one report to the next. total is only checked once bytes have
    // arrived, so reports made before the first byte are exempt.
    double last = 0;
    for (const auto& r : log.reports) {
      EXPECT_EQ(r.tag, 42);
      EXPECT_GE(r.received, last);
      last = r.received;
      if (r.received > 0) {
        EXPECT_EQ(r.total, c.total);
      }
    }
    // The last report must count every byte: 3000000, 2000000, or 0 for the empty file.
    EXPECT_EQ(log.reports.back().received, double(c.size));
  }
}

// Download without any SetProgressReceiver call must still write the whole file.
TEST_F(CurlTest, WorksWithoutAReceiver) {
  const std::string data = Pattern(100000, 3);
  ASSERT_TRUE(server_->WriteFile("curl/quiet.bin", data));
  CurlFileDownload download;
  EXPECT_TRUE(download.Download(server_->Url("/curl/quiet.bin"), Target("quiet.bin")));
  EXPECT_TRUE(ReadBytes(WideTarget("quiet.bin")) == data);
}

TEST_F(CurlTest, FailuresReturnFalse) {
  ASSERT_TRUE(server_->WriteFile("curl/fail.bin", Pattern(500000, 9)));
  // Binding to port 0 on loopback lets the system pick a free port, and getsockname reads it back.
  // Closing the socket then leaves a port with nobody listening, which the "nobody listens" case
  // connects to.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  const std::string closed_port_url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";
  struct Case {
    const char* name;
    const char* rule;
    std::string url;
    std::wstring target;
    int code;
  } cases[] = {
      // An error page must not pass for the package.
      {"not found", R"({"status": 404})", server_->Url("/curl/fail.bin"), Target("fail.bin"), CURLE_HTTP_RETURNED_ERROR},
      {"server error", R"({"status": 500})", server_->Url("/curl/fail.bin"), Target("fail.bin"),
       CURLE_HTTP_RETURNED_ERROR},
      {"redirect (not followed)", R"({"status": 302, "headers": {"Location": "/curl/other.bin"}})",
       server_->Url("/curl/fail.bin"), Target("fail.bin"), CURLE_HTTP_RETURNED_ERROR},
      {"stream ends early", R"({"close_after": 100000})", server_->Url("/curl/fail.bin"), Target("fail.bin"),
       CURLE_PARTIAL_FILE},
      {"nobody listens", "{}", closed_port_url, Target("fail.bin"), CURLE_COULDNT_CONNECT},
      {"target folder missing", "{}", server_->Url("/curl/fail.bin"), Target("missing\\fail.bin"),
       CURLE_WRITE_ERROR},
  };
  // Every case sets its rule on the same path before a fresh download. In the "nobody listens"
  // case the rule is never consulted, since its URL points at the closed port.
  // Target("missing\\fail.bin") names a subfolder that SetUp never creates.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->SetRule("/curl/fail.bin", c.rule));
    CurlFileDownload download;
    EXPECT_FALSE(download.Download(c.url, c.target));
    EXPECT_EQ(download.result, c.code);
  }
}

// A profile whose folder name lies outside the code page: the target is
// named in UTF-16 all the way.
TEST_F(CurlTest, ATargetOutsideTheCodePageIsWrittenUnderItsOwnName) {
  // Greek, Cyrillic, CJK and an emoji: no single ANSI code page holds them all.
  const std::wstring folder = scratch_ + L"\\\u03a9\u0416\u7d20\U0001F600";
  // The result is unchecked; the later successful download is what shows the folder exists.
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring target = folder + L"\\\u00e9\u4e2d.bin";
  const std::string data = Pattern(300000, 21);
  ASSERT_TRUE(server_->WriteFile("curl/wide.bin", data));
  CurlFileDownload download;
  // The third argument is the expected size, 300000 here.
  ASSERT_TRUE(download.Download(server_->Url("/curl/wide.bin"), target, data.size())) << download.result;
  EXPECT_TRUE(ReadBytes(target) == data);
  // The file and its folder are removed so the non-ASCII names do not pile up across runs.
  DeleteFileW(target.c_str());
  RemoveDirectoryW(folder.c_str());
}

// The expected size bounds what reaches the file: a longer body fails
// whether or not its length is announced, and so does a shorter one.
TEST_F(CurlTest, ABodyOfAnotherSizeThanExpectedFails) {
  // Served bodies are 205000 or 195000 bytes. The "announced shorter" case serves 205000 bytes but
  // its header announces 1000.
  const size_t expected = 200000;
  struct Case {
    const char* name;
    size_t served;
    const char* rule;
    int code;
  } cases[] = {
      {"announced longer", expected + 5000, "{}", CURLE_FILESIZE_EXCEEDED},
      {"longer, length not announced", expected + 5000, R"({"omit_length": true})", CURLE_FILESIZE_EXCEEDED},
      {"announced shorter", expected + 5000, R"({"length": 1000})", CURLE_PARTIAL_FILE},
      {"shorter, length not announced", expected - 5000, R"({"omit_length": true})", CURLE_PARTIAL_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->WriteFile("curl/size.bin", Pattern(c.served, 22)));
    ASSERT_TRUE(server_->SetRule("/curl/size.bin", c.rule));
    CurlFileDownload download;
    EXPECT_FALSE(download.Download(server_->Url("/curl/size.bin"), Target("size.bin"), expected));
    EXPECT_EQ(download.result, c.code);
    // After a failure, even in the longer cases, at most 200000 bytes may be on disk.
    EXPECT_LE(ReadBytes(Target("size.bin")).size(), expected) << "nothing past the expected size was written";
  }
  // A body of exactly the expected size with no announced length must pass, which shows the bound
  // lets the last byte through.
  ASSERT_TRUE(server_->WriteFile("curl/size.bin", Pattern(expected, 22)));
  ASSERT_TRUE(server_->SetRule("/curl/size.bin", R"({"omit_length": true})"));
  CurlFileDownload download;
  EXPECT_TRUE(download.Download(server_->Url("/curl/size.bin"), Target("size.bin"), expected)) << download.result;
  EXPECT_EQ(ReadBytes(Target("size.bin")).size(), expected);
}

// The bytes already in the file are kept and only the rest is asked for;
// a server that sends whole files only gets the whole file written over
// them. Either way the file ends as the server's.
TEST_F(CurlTest, ResumesFromTheBytesInTheFileWhereTheServerHonoursARange) {
  // 600000 of 900000 bytes are already in place. A server that honours ranges is asked for
  // "bytes=600000-" and supplies the remaining 300000 bytes.
  const size_t size = 900000, in = 600000;
  const std::string data = Pattern(size, 31);
  // In both fallback cases resumedFrom is 0 and all 900000 bytes are written. asked is empty
  // because the last request carried no Range.
  struct Case {
    const char* name;
    const char* rule;
    std::string asked;      // the Range of the last request
    uint64_t resumedFrom;
    uint64_t written;
  } cases[] = {
      {"ranges honoured", "{}", "bytes=600000-", in, size - in},
      {"whole files only", R"({"ignore_range": true})", "", 0, size},
      {"the range refused", R"({"status": 500, "times": 1})", "", 0, size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case so that Requests sees only this case's requests and the once-only 500 rule
    // applies again.
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->WriteFile("curl/resume.bin", data));
    ASSERT_TRUE(server_->SetRule("/curl/resume.bin", c.rule));
    // The first bytes are in; the rest of the file is still zero.
    ASSERT_TRUE(WriteBytes(WideTarget("resume.bin"), data.substr(0, in) + std::string(size - in, '\0')));
    CurlFileDownload download;
    // The fourth argument is the offset the bytes already in the file reach.
    ASSERT_TRUE(download.Download(server_->Url("/curl/resume.bin"), Target("resume.bin"), size, in))
        << download.result;
    EXPECT_TRUE(ReadBytes(WideTarget("resume.bin")) == data);
    EXPECT_EQ(download.resumedFrom, c.resumedFrom);
    EXPECT_EQ(download.written, c.written);
    const auto requests = server_->Requests("/curl/resume.bin");
    ASSERT_FALSE(requests.empty());
    // The first request asks for the rest from 600000 in every case, whatever the server then does
    // with it.
    EXPECT_EQ(requests.front().range, "bytes=600000-");
    EXPECT_EQ(requests.back().range, c.asked);
  }
}

TEST_F(CurlTest, AStalledServerIsGivenUpInsteadOfWaitedForForEver) {
  // The settings are global. The saved copy is restored right after the download and before the
  // checks, so the 2-second window cannot leak into later tests.
  const net::NetSettings saved = net::Settings();
  net::Settings().curl_low_speed_time_s = 2;  // normally a minute
  ASSERT_TRUE(server_->WriteFile("curl/stall.bin", Pattern(500000, 10)));
  // The server stops sending after 1000 bytes. With a 2-second low-speed window the download must
  // end with a timeout.
  ASSERT_TRUE(server_->SetRule("/curl/stall.bin", R"({"stall_after": 1000})"));
  CurlFileDownload download;
  EXPECT_FALSE(download.Download(server_->Url("/curl/stall.bin"), Target("stall.bin")));
  net::Settings() = saved;
  EXPECT_EQ(download.result, CURLE_OPERATION_TIMEDOUT);
  // Release lets go of the response the shared server is still holding back.
  server_->Release();
}

// The peer's certificate is always verified: a server that no trusted root
// vouches for gets its request, but nothing of its answer is taken.
TEST(CurlTls, AServerWhoseCertificateCannotBeVerifiedIsRefused) {
  struct Case {
    const char* name;
    testserver::Options options;
  } cases[] = {
      {"self-signed", {true, false, "127.0.0.1"}},
      {"signed by an unknown authority", {true, true, "127.0.0.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts its own server with TLS options; it is destroyed at the end of the
    // iteration.
    testserver::TestServer server;
    ASSERT_TRUE(server.Start(c.options)) << server.error();
    // A TLS port of 0 means no TLS listener came up, and the case would prove nothing.
    ASSERT_NE(server.tls_port(), 0);
    ASSERT_TRUE(server.WriteFile("secret.bin", Pattern(200000, 12)));
    const std::wstring target = WinePath(testserver::BinaryDir() + "/tests/net/scratch-curl/tls.bin");
    ProgressLog log;
    CurlFileDownload download;
    download.SetProgressReceiver(&log, 1);
    EXPECT_FALSE(download.Download(server.TlsUrl("/secret.bin"), target));
    EXPECT_EQ(download.result, CURLE_PEER_FAILED_VERIFICATION);
    // Both cases use the same target, and nothing may be written there after the refused
    // handshake.
    EXPECT_EQ(ReadBytes(target), "") << "nothing of the answer was written";
    for (const auto& r : log.reports) EXPECT_EQ(r.received, 0) << "nothing of the answer was taken";
  }
}

}  // namespace
