// The vendor stand-in as the install flow meets it: the download information,
// the package with byte ranges, the analytics collector, and the faults the
// flow's tests choose - asked from under Wine like the program asks it.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analytics/batch_encoding.h"
#include "standin_process.h"

namespace {

using standin_test::HttpAnswer;
using standin_test::HttpRequest;
using standin_test::ParseJson;
using standin_test::StandIn;

// The query the program sends with its information request. Its clientVersion matches the version
// the answer names, and the first test expects it back both as sent and split into channel,
// clientVersion and lan.
const char kQuery[] = "channel=en&clientVersion=1.0.0.2200&lan=lan_en";

// Reads a whole file in binary mode. A file that cannot be opened yields an empty string, which
// the first test rules out for the package before comparing anything.
std::string ReadAll(const std::string& windows_path) {
  std::ifstream f(windows_path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The sample package as the server serves it. It is opened through the Windows form of its path,
// since the test runs under Wine.
std::string PackageBytes() { return ReadAll(standin_test::WindowsPathOf(standin_test::SamplePackageLinuxPath())); }

// Trailing CR and LF are removed, so a checksum file saved with a line end still compares equal to
// the md5 field of the answer.
std::string PackageMd5() {
  std::string text = ReadAll(standin_test::WindowsPathOf(standin_test::SamplePackageMd5LinuxPath()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Fetches the download information for kQuery. status and parsed are optional and skipped when
// null; parsed reports whether the body was JSON at all, which the malformed-json case relies on.
Json::Value Info(StandIn& standin, long* status = nullptr, bool* parsed = nullptr) {
  HttpAnswer a = HttpRequest("GET", standin.InfoUrl(kQuery));
  if (status) *status = a.status;
  return ParseJson(a.body, parsed);
}

// One server process serves the whole suite. Each test puts every fault back to neutral and
// empties the request records in SetUp.
class StandInTest : public testing::Test {
 protected:
  // The start result is kept, not asserted, so each test's SetUp fails with the server's error
  // message.
  static void SetUpTestSuite() {
    standin_ = new StandIn;
    started_ = standin_->Start();
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  // Every fault key is reset to its neutral value before the records are cleared. Counts such as
  // one info request or one upload then see only this test's requests.
  void SetUp() override {
    ASSERT_TRUE(started_) << standin_->error();
    ASSERT_TRUE(standin_->Configure(
        R"({"faults": [], "failing_range": null, "lan": "", "unreachable": {"seconds": 0}, "total_rate": 0})"));
    ASSERT_TRUE(standin_->Clear());
  }

  static StandIn* standin_;
  static bool started_;
};

StandIn* StandInTest::standin_ = nullptr;
bool StandInTest::started_ = false;

TEST_F(StandInTest, AnswersTheDownloadInformationOfItsPackage) {
  const std::string package = PackageBytes();
  ASSERT_FALSE(package.empty());
  long status = 0;
  bool parsed = false;
  Json::Value info = Info(*standin_, &status, &parsed);
  ASSERT_EQ(status, 200);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(info["code"].asInt(), 0);
  const Json::Value& file = info["data"]["fileInfo"];
  EXPECT_EQ(file["size"].asInt64(), static_cast<Json::Int64>(package.size()));
  EXPECT_EQ(file["md5"].asString(), PackageMd5());
  EXPECT_EQ(file["version"].asString(), "1.0.0.2200");
  // Url builds the address on the port the server chose, so the expected link follows it.
  EXPECT_EQ(file["url"].asString(), standin_->Url("/package/PlovexPackage.7z"));
  EXPECT_EQ(info["data"]["lan"].asString(), "");

  // The URL it names serves the package byte for byte.
  HttpAnswer whole = HttpRequest("GET", file["url"].asString());
  // Bodies are compared as a bool, so a mismatch prints the short message rather than both binary
  // bodies.
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == package) << "whole package differs";

  // It keeps the query as the program sent it.
  Json::Value seen = standin_->Records()["info"];
  // Exactly one, since SetUp cleared the records and the package fetch above is recorded under
  // package, not info.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["raw_query"].asString(), kQuery);
  EXPECT_EQ(seen[0]["query"]["channel"].asString(), "en");
  EXPECT_EQ(seen[0]["query"]["clientVersion"].asString(), "1.0.0.2200");
  EXPECT_EQ(seen[0]["query"]["lan"].asString(), "lan_en");
}

TEST_F(StandInTest, ServesByteRangesOfThePackage) {
  const std::string package = PackageBytes();
  const std::string url = standin_->Url("/package/PlovexPackage.7z");
  const size_t size = package.size();
  // Each case gives the Range value and the byte span it must yield. With a 1000-byte package,
  // 100- gives bytes 100 to 999, content-range bytes 100-999/1000 and length 900. The quarter case
  // gives 250 to 499, and 999- gives the single last byte.
  struct Case {
    std::string range;
    size_t first, last;
  } cases[] = {
      {"100-", 100, size - 1},
      {"0-99", 0, 99},
      {std::to_string(size / 4) + "-" + std::to_string(size / 2 - 1), size / 4, size / 2 - 1},
      {std::to_string(size - 1) + "-", size - 1, size - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    // The range is passed without its bytes= unit; the package records in a later test show it
    // arriving as bytes=N-.
    HttpAnswer a = HttpRequest("GET", url, "", c.range);
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.headers["content-range"], "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) +
                                              "/" + std::to_string(size));
    EXPECT_EQ(a.headers["content-length"], std::to_string(c.last - c.first + 1));
    EXPECT_TRUE(a.body == package.substr(c.first, c.last - c.first + 1));
  }
  // A start equal to the size lies past the last byte, so the range cannot be served.
  EXPECT_EQ(HttpRequest("GET", url, "", std::to_string(size) + "-").status, 416);
  // HEAD reports the full length and advertises byte ranges.
  HttpAnswer head = HttpRequest("HEAD", url);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(size));
  EXPECT_EQ(head.headers["accept-ranges"], "bytes");
}

TEST_F(StandInTest, DecodesAndStoresAnalyticsUploads) {
  // The note holds a plus, a space and a slash, characters that form encoding alters, so the
  // stored record proves the round trip.
  const std::string batch =
      R"([{"event":"plovex_downloader","properties":{"action":"Downloader_Install_Finish","note":"a+b c/d"}},)"
      R"({"event":"plovex_downloader","properties":{"action":"Downloader_Install_Fail","error_code":"109"}}])";
  std::string body;
  // BuildUploadBody turns the JSON batch into the form body the program posts; the stored fields
  // show gzip set to 1.
  ASSERT_TRUE(event_analytics::BuildUploadBody(batch, &body));
  HttpAnswer a = HttpRequest("POST", standin_->Url("/sa?project=default"), body);
  EXPECT_EQ(a.status, 200);

  // The server splits the target at the question mark into path and query, and keeps the decoded
  // batch text next to its parsed records.
  Json::Value uploads = standin_->Records()["uploads"];
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["path"].asString(), "/sa");
  EXPECT_EQ(uploads[0]["query"].asString(), "project=default");
  EXPECT_TRUE(uploads[0]["error"].isNull()) << uploads[0]["error"].asString();
  EXPECT_EQ(uploads[0]["batch"].asString(), batch);
  EXPECT_EQ(uploads[0]["fields"]["gzip"].asString(), "1");
  const Json::Value& records = uploads[0]["records"];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["properties"]["note"].asString(), "a+b c/d");
  EXPECT_EQ(records[1]["properties"]["error_code"].asString(), "109");

  // A body that is not an upload is kept with the reason.
  HttpRequest("POST", standin_->Url("/sa?project=default"), "data_list=%%%&gzip=1");
  uploads = standin_->Records()["uploads"];
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_FALSE(uploads[1]["error"].asString().empty());
}

// What each fault of the download information looks like to the program.
TEST_F(StandInTest, InformationFaultsChangeTheAnswerAsChosen) {
  const std::string md5 = PackageMd5();
  const Json::Int64 size = static_cast<Json::Int64>(PackageBytes().size());
  // Each case names a configuration and what the answer then holds. data tells whether the data
  // member is missing, null or an object, and the later fields apply only when fileInfo is
  // present.
  struct Case {
    const char* config;
    bool json;
    int code;
    const char* data;  // "object", "null", "missing"
    bool file_info;
    Json::Int64 size;
    bool md5_matches;
    const char* lan;
  } cases[] = {
      {R"({"faults": []})", true, 0, "object", true, size, true, ""},
      {R"({"faults": ["code1"]})", true, 1, "object", true, size, true, ""},
      {R"({"faults": ["no-data"]})", true, 0, "missing", false, 0, false, ""},
      {R"({"faults": ["null-data"]})", true, 0, "null", false, 0, false, ""},
      {R"({"faults": ["no-fileinfo"]})", true, 0, "object", false, 0, false, ""},
      {R"({"faults": ["malformed-json"]})", false, 0, "", false, 0, false, ""},
      {R"({"faults": ["size-mismatch"], "size_delta": 77})", true, 0, "object", true, size + 77, true, ""},
      {R"({"faults": ["size-overflow"]})", true, 0, "object", true, size + (Json::Int64(1) << 32), true, ""},
      {R"({"faults": ["wrong-md5"]})", true, 0, "object", true, size, false, ""},
      {R"({"faults": [], "lan": "lan_kr"})", true, 0, "object", true, size, true, "lan_kr"},
  };
  // size-overflow adds 2^32, a size that no longer fits 32 bits: a 1000-byte package is announced
  // as 4294968296 bytes. size-mismatch adds the configured size_delta, here 77.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    ASSERT_TRUE(standin_->Configure(c.config));
    long status = 0;
    bool parsed = false;
    Json::Value info = Info(*standin_, &status, &parsed);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(parsed, c.json);
    // A body that is not JSON has nothing further to check.
    if (!c.json || !parsed) continue;
    EXPECT_EQ(info["code"].asInt(), c.code);
    // The membership test must come before any info["data"] on this non-const value, since
    // jsoncpp's operator[] adds a missing member as null.
    std::string data = !info.isMember("data") ? "missing" : info["data"].isNull() ? "null" : "object";
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(info["data"].isObject() && info["data"].isMember("fileInfo"), c.file_info);
    if (c.file_info) {
      const Json::Value& file = info["data"]["fileInfo"];
      EXPECT_EQ(file["size"].asInt64(), c.size);
      EXPECT_EQ(file["md5"].asString() == md5, c.md5_matches);
      // Even the wrong-md5 fault keeps a 32-character checksum, so only its value differs.
      EXPECT_EQ(file["md5"].asString().size(), 32u);
    }
    if (data == "object") {
      EXPECT_EQ(info["data"]["lan"].asString(), c.lan);
    }
  }
  // An unknown fault name makes Configure fail rather than being ignored.
  EXPECT_FALSE(standin_->Configure(R"({"faults": ["no-such-fault"]})"));
}

TEST_F(StandInTest, PackageFaultsHitOnlyTheRequestsTheyName) {
  const std::string package = PackageBytes();
  const std::string url = standin_->Url("/package/PlovexPackage.7z");
  const size_t quarter = package.size() / 4;

  // Every request for the second quarter fails, each time; the others and
  // the whole-file request do not.
  ASSERT_TRUE(standin_->Configure("{\"failing_range\": [" + std::to_string(quarter) + ", " +
                                  std::to_string(2 * quarter - 1) + "]}"));
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(HttpRequest("GET", url, "", std::to_string(quarter) + "-").status, 500);
    EXPECT_EQ(HttpRequest("GET", url, "", std::to_string(quarter + 1000) + "-").status, 500);
  }
  EXPECT_EQ(HttpRequest("GET", url, "", "0-").status, 206);
  EXPECT_EQ(HttpRequest("GET", url, "", std::to_string(2 * quarter) + "-").status, 206);
  HttpAnswer whole = HttpRequest("GET", url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == package);

  // The cutting variant answers 206 and breaks off inside the body.
  ASSERT_TRUE(standin_->Configure(R"({"failing_range_mode": "cut"})"));
  HttpAnswer cut = HttpRequest("GET", url, "", std::to_string(quarter) + "-");
  EXPECT_NE(cut.status, 206) << "a cut transfer must not look complete";
  EXPECT_LT(cut.body.size(), package.size() - quarter);

  // A server without ranges: 200 and the whole file to a ranged request.
  ASSERT_TRUE(standin_->Configure(R"({"faults": ["no-range"], "failing_range": null})"));
  HttpAnswer plain = HttpRequest("GET", url, "", "100-");
  EXPECT_EQ(plain.status, 200);
  EXPECT_TRUE(plain.body == package);
  // Without range support the answer carries no content-range, and the body starts at byte 0
  // whatever was asked.
  EXPECT_EQ(plain.headers.count("content-range"), 0u);

  Json::Value seen = standin_->Records()["package"];
  // At least ten: the six failures, the two passing ranges, the whole file, the cut request and
  // the plain one add up to eleven.
  ASSERT_GE(seen.size(), 10u);
  // The first record is the first request of the loop, logged with its Range header as received.
  EXPECT_EQ(seen[0]["range"].asString(), "bytes=" + std::to_string(quarter) + "-");
  EXPECT_EQ(seen[0]["status"].asInt(), 500);
}

// The total rate holds for all package answers together: three at once (two
// ranged, one whole) take as long as their sum at that rate, where a limit
// per connection would let them end in the time of the largest.
TEST_F(StandInTest, TotalRateIsSharedByEveryPackageAnswer) {
  const std::string package = PackageBytes();
  const std::string url = standin_->Url("/package/PlovexPackage.7z");
  const size_t half = package.size() / 2;
  // The rate is 512 KiB/s, and the three fetches move twice the package. With a 1 MiB package, 2
  // MiB take at least (2097152 - 26214.4) / 524288 * 0.95 ≈ 3.75 s, whereas a limit per connection
  // would end in about 2 s.
  const double rate = 512 * 1024;
  ASSERT_TRUE(standin_->Configure("{\"total_rate\": " + std::to_string(static_cast<int>(rate)) + "}"));
  struct Case {
    std::string range;
    std::string expected;
    HttpAnswer answer;
  } cases[] = {
      {"0-" + std::to_string(half - 1), package.substr(0, half), {}},
      {std::to_string(half) + "-", package.substr(half), {}},
      {"", package, {}},
  };
  // GetTickCount counts milliseconds as a DWORD, and the unsigned difference stays right across
  // its wrap.
  const DWORD started = GetTickCount();
  std::vector<std::thread> fetches;
  // Each thread writes only its own Case. url and c are captured by reference and outlive the
  // threads, which are joined before any answer is read.
  for (Case& c : cases) fetches.emplace_back([&url, &c] { c.answer = HttpRequest("GET", url, "", c.range); });
  for (std::thread& t : fetches) t.join();
  const double seconds = (GetTickCount() - started) / 1000.0;
  size_t total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    // The request without a range asks for the whole file and answers 200.
    EXPECT_EQ(c.answer.status, c.range.empty() ? 200 : 206);
    EXPECT_TRUE(c.answer.body == c.expected);
    total += c.expected.size();
  }
  // Less one reservation of 1/20 s that an idle line may have saved up.
  EXPECT_GE(seconds, (total - rate / 20) / rate * 0.95);
  ASSERT_TRUE(standin_->Configure(R"({"total_rate": 0})"));
}

TEST_F(StandInTest, UnreachableClosesServiceConnectionsUntilItEnds) {
  const std::string url = standin_->Url("/package/PlovexPackage.7z");
  ASSERT_TRUE(standin_->Configure(R"({"unreachable": {"seconds": 600}})"));
  // -1 means no HTTP answer came back. Both the information and the package requests are closed
  // while the window lasts.
  EXPECT_EQ(HttpRequest("GET", standin_->InfoUrl(kQuery)).status, -1);
  EXPECT_EQ(HttpRequest("GET", url, "", "0-").status, -1);
  ASSERT_TRUE(standin_->Configure(R"({"unreachable": {"seconds": 0}})"));
  EXPECT_EQ(HttpRequest("GET", standin_->InfoUrl(kQuery)).status, 200);

  // Armed for the next information request: until then everything answers.
  ASSERT_TRUE(standin_->Configure(R"({"unreachable": {"seconds": 600, "at_first_request": true}})"));
  EXPECT_EQ(HttpRequest("GET", url, "", "0-99").status, 206);
  EXPECT_EQ(HttpRequest("GET", standin_->InfoUrl(kQuery)).status, -1);
  EXPECT_EQ(HttpRequest("GET", standin_->InfoUrl(kQuery)).status, -1);
  ASSERT_TRUE(standin_->Configure(R"({"unreachable": {"seconds": 0}})"));
  EXPECT_EQ(HttpRequest("GET", standin_->InfoUrl(kQuery)).status, 200);

  Json::Value info = standin_->Records()["info"];
  // Five information requests since SetUp: closed, 200, closed, closed, 200. The package requests
  // are not counted here.
  ASSERT_EQ(info.size(), 5u);
  EXPECT_EQ(info[0]["answered"].asString(), "closed");
  EXPECT_EQ(info[1]["answered"].asInt(), 200);
  EXPECT_EQ(info[4]["answered"].asInt(), 200);
}

// Makes one TCP connect to the loopback port and returns true only if connect succeeds. WSAStartup
// runs on every call, and Winsock counts such calls.
bool Connects(int port) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(port));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  closesocket(s);
  return ok;
}

// Started unreachable: the port is known at once but refuses connections
// until the time is up; then it serves as usual.
TEST(StandInStartTest, RefusesConnectionsForTheChosenTimeAfterItsStart) {
  // Refuse mode for 8 seconds. Start(false) is followed by a separate WaitUntilListening, so the
  // connect check is made while the port still refuses.
  StandIn standin({"--unreachable", "8", "--unreachable-mode", "refuse"});
  ASSERT_TRUE(standin.Start(false)) << standin.error();
  EXPECT_FALSE(Connects(standin.port()));
  ASSERT_TRUE(standin.WaitUntilListening()) << standin.error();
  EXPECT_EQ(HttpRequest("GET", standin.InfoUrl(kQuery)).status, 200);
}

// The engine installer's exit code travels inside the served package.
TEST(StandInStartTest, AddsTheChosenEngineExitCodeToThePackage) {
  // A server of its own with the engine exit code option; the suite's shared server is left as it
  // was.
  StandIn standin({"--engine-exit", "103"});
  ASSERT_TRUE(standin.Start()) << standin.error();
  Json::Value state = standin.State();
  HttpAnswer whole = HttpRequest("GET", state["package_url"].asString());
  ASSERT_EQ(whole.status, 200);
  // State reports the served package's URL, size and md5. The served bytes differ from the sample
  // because the exit code file was added.
  EXPECT_EQ(whole.body.size(), state["size"].asUInt64());
  EXPECT_NE(whole.body, PackageBytes());
  // The served package is the one the answer describes.
  Json::Value info = Info(standin);
  EXPECT_EQ(info["data"]["fileInfo"]["size"].asUInt64(), whole.body.size());
  EXPECT_EQ(info["data"]["fileInfo"]["md5"].asString(), state["md5"].asString());

  // Unpacked, it holds the whole product and the exit code file.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // A folder named by process id under the temp folder keeps concurrent runs apart.
  std::wstring folder = std::wstring(temp) + L"standin-unpack-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring archive = folder + L"\\package.7z";
  {
    // The stream closes at the end of this block, so the archive is complete on disk before
    // extraction.
    std::ofstream out(archive.c_str(), std::ios::binary);
    out << whole.body;
  }
  ASSERT_TRUE(standin_test::ExtractArchive(archive, folder + L"\\out"));
  // The file holds the code as text, with no line end.
  EXPECT_EQ(ReadAll(std::string(folder.begin(), folder.end()) + "\\out\\engine\\engine7.exitcode"), "103");
  EXPECT_NE(GetFileAttributesW((folder + L"\\out\\engine\\engine7.exe").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW((folder + L"\\out\\bin\\Plovex.exe").c_str()), INVALID_FILE_ATTRIBUTES);
  SHFILEOPSTRUCTW op = {};
  // SHFileOperationW takes a list ended by two nulls: the appended L'\0' plus the string's own
  // terminator.
  std::wstring from = folder + L'\0';
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  // With no progress, confirmation or error UI, the delete cannot wait on a dialog; FO_DELETE
  // removes the folder with its contents.
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  SHFileOperationW(&op);
}

}  // namespace
