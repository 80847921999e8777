// Queue, staging file and compressed uploads, against the test collector.
#include <gtest/gtest.h>
#include <windows.h>
#include <process.h>
#include <winsock2.h>
#include <zlib.h>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "analytics/analytics_client.h"
#include "analytics/batch_encoding.h"
#include "analytics/record_consumer.h"
#include "analytics/staging_file.h"
#include "collector_process.h"
#include "stderr_capture.h"

namespace {

using analytics_test::CollectorProcess;
using analytics_test::StderrCapture;
using event_analytics::RecordConsumer;

// Builds a temp-folder path unique to this process and name, and deletes any file left there so
// each use starts with no file; reusing a name inside a loop therefore starts each pass with no
// file.
std::string TempFile(const std::string& name) {
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  std::string path =
      std::string(tmp) + "analytics-upload-" + std::to_string(GetCurrentProcessId()) + "-" + name;
  DeleteFileA(path.c_str());
  return path;
}

// Binary mode keeps the "\r\n" line ends, so tests can compare staging files byte for byte; a
// missing file reads as "".
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Truncates first, so the file holds exactly the given text with no translation of line ends.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A record as the client writes it, told apart by tag and number.
std::string Record(const std::string& tag, int i) {
  // The time is 1000 + i, so for example Record("r", 3) carries n 3 and time 1003, and every
  // tag/number pair gives a distinct line.
  return "{\"distinct_id\":\"t\",\"event\":\"" + tag + "\",\"properties\":{\"n\":" + std::to_string(i) +
         "},\"time\":" + std::to_string(1000 + i) + ",\"type\":\"track\"}";
}

// Half-open range: Records("r", 30, 60) gives records 30 through 59, which is 30 records.
std::vector<std::string> Records(const std::string& tag, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(Record(tag, i));
  return out;
}

// The separator goes only between items, so an empty list gives "" and one item gives that item
// alone; callers add a trailing "\r\n" themselves when they build staging-file text.
std::string Joined(const std::vector<std::string>& records, const char* separator) {
  std::string out;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) out += separator;
    out += records[i];
  }
  return out;
}

// Decompresses a gzip stream through a fixed 16384-byte buffer and reports zlib's last status, so
// a caller can tell a complete stream (Z_STREAM_END) from one that stopped early.
std::string Inflate(const std::string& gz, int* state) {
  z_stream s = {};
  // 31 is 15 window bits plus 16, which tells zlib to expect and check a gzip header and trailer
  // rather than a raw zlib stream.
  inflateInit2(&s, 31);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  s.avail_in = uInt(gz.size());
  std::string out;
  char buf[16384];
  do {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof(buf);
    *state = inflate(&s, Z_NO_FLUSH);
    out.append(buf, sizeof(buf) - s.avail_out);
  } while (*state == Z_OK);
  inflateEnd(&s);
  return out;
}

// Printable text that does not compress well.
std::string NoisyText(size_t length, unsigned seed) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    // A linear congruential step; taking bits from the upper half and reducing them mod 26 gives
    // letters with little repetition, so gzip cannot shrink the text much.
    seed = seed * 1103515245u + 12345u;
    out.push_back(char('a' + (seed >> 16) % 26));
  }
  return out;
}

// A port on which nothing listens.
int ClosedPort() {
  // Binding port 0 lets the system pick a free loopback port, and getsockname reads back which one
  // was chosen.
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  int len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  // Closing the socket leaves the port with no listener, so a later connect to it is refused.
  closesocket(s);
  return ntohs(a.sin_port);
}

// "data_list=" + Base64 with "+", "/" and "=" percent-encoded + "&gzip=1".
bool IsUploadBody(const std::string& body) {
  // The body must be longer than head plus tail, so a body with an empty payload between them is
  // rejected.
  const std::string head = "data_list=", tail = "&gzip=1";
  if (body.size() <= head.size() + tail.size() || body.compare(0, head.size(), head) != 0 ||
      body.compare(body.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  // Between head and tail only letters, digits and the three escapes may appear; an accepted
  // escape skips its two hex digits, so for example "data_list=Zm8%3D&gzip=1" passes.
  for (size_t i = head.size(); i < body.size() - tail.size(); ++i) {
    if (isalnum(static_cast<unsigned char>(body[i]))) continue;
    std::string escape = body.substr(i, 3);
    if (escape != "%2B" && escape != "%2F" && escape != "%3D") return false;
    i += 2;
  }
  return true;
}

// ---------------------------------------------------------------- encodings

TEST(BatchEncoding, Base64FollowsRfc4648) {
  // Covers every padding length (0, 1 or 2 "=") and, in the last case, bytes above 0x7F whose
  // encoding uses the "/" symbol.
  const char* cases[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                            {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"}};
  for (auto& c : cases) EXPECT_EQ(event_analytics::Base64Encode(c[0]), c[1]) << c[0];
}

TEST(BatchEncoding, PercentEncodingKeepsOnlyUnreservedBytes) {
  std::string all;
  // Feeds every byte value 0 to 255 once, so the expected text below pins the output for each
  // byte.
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  std::string encoded = event_analytics::PercentEncode(all);
  std::string expected;
  for (int i = 0; i < 256; ++i) {
    // Only letters, digits and "-", ".", "_", "~" stay as they are; every other byte becomes "%"
    // with two upper-case hex digits, so "+" becomes "%2B".
    bool keep = isalnum(i) || i == '-' || i == '.' || i == '_' || i == '~';
    char hex[4];
    snprintf(hex, sizeof(hex), "%%%02X", i);
    expected += keep ? std::string(1, char(i)) : std::string(hex);
  }
  EXPECT_EQ(encoded, expected);
  EXPECT_EQ(event_analytics::PercentEncode("a+b/c=="), "a%2Bb%2Fc%3D%3D");
}

// The inputs cover an empty string, a short JSON array and 200000 noisy bytes, which compress to
// more than Inflate's 16384-byte buffer.
TEST(BatchEncoding, GzipIsMaximumLevelAndRoundTripsBeyondOneBuffer) {
  const std::string inputs[] = {"", "[{\"a\":1}]", NoisyText(200000, 7)};
  for (const std::string& input : inputs) {
    std::string gz;
    ASSERT_TRUE(event_analytics::GzipCompress(input, &gz));
    // 18 bytes is the smallest gzip stream: a 10-byte header and an 8-byte trailer around an empty
    // deflate body.
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ((unsigned char)gz[0], 0x1F);
    EXPECT_EQ((unsigned char)gz[1], 0x8B);
    EXPECT_EQ((unsigned char)gz[2], 8) << "deflate";
    // Byte 8 of a gzip header is the extra-flags byte, where 2 marks the slowest, maximum
    // compression.
    EXPECT_EQ((unsigned char)gz[8], 2) << "the gzip header marks maximum compression";
    int state = 0;
    EXPECT_EQ(Inflate(gz, &state), input);
    EXPECT_EQ(state, Z_STREAM_END);
  }
}

// ---------------------------------------------------------------- uploads

class UploadTest : public testing::Test {
 protected:
  // One collector process serves the whole suite; whether it started is kept so each test can fail
  // in SetUp with the collector's error.
  static void SetUpTestSuite() {
    collector_ = new CollectorProcess;
    started_ = collector_->Start();
  }
  static void TearDownTestSuite() {
    delete collector_;
    collector_ = nullptr;
  }
  void SetUp() override {
    // Every test starts from a collector that answers 200 and has no recorded requests, whatever
    // the previous test left set.
    ASSERT_TRUE(started_) << collector_->error();
    ASSERT_TRUE(collector_->SetAnswer(200));
    ASSERT_TRUE(collector_->Clear());
  }

  // Every upload is a form POST to /sa?project=default with the fixed user
  // agent, whose body is "data_list=" + percent-encoded Base64 + "&gzip=1".
  static void ExpectWellFormed(const Json::Value& request) {
    EXPECT_EQ(request["path"].asString(), "/sa");
    EXPECT_EQ(request["query"].asString(), "project=default");
    EXPECT_EQ(request["user_agent"].asString(), "EventAnalytics CPP SDK 0.7");
    EXPECT_EQ(request["content_type"].asString(), "application/x-www-form-urlencoded");
    EXPECT_TRUE(request["error"].isNull()) << request["error"].asString();
    EXPECT_EQ(request["fields"]["gzip"].asString(), "1");
    EXPECT_TRUE(IsUploadBody(request["body"].asString())) << request["body"].asString();
  }

  // Returns the decompressed batch text the collector recorded for each request, in request order.
  static std::vector<std::string> BatchTexts(const Json::Value& requests) {
    std::vector<std::string> out;
    for (const Json::Value& r : requests) out.push_back(r["batch"].asString());
    return out;
  }

  static CollectorProcess* collector_;
  static bool started_;
};

CollectorProcess* UploadTest::collector_ = nullptr;
bool UploadTest::started_ = false;

// Batches hold at most 30 records, so 65 queued records become batches of 30, 30 and 5 that keep
// the order they were added in.
TEST_F(UploadTest, SixtyFiveRecordsGoOutAsThirtyThirtyAndFive) {
  RecordConsumer consumer(collector_->UploadUrl(), TempFile("sixty-five"), 200);
  std::vector<std::string> all = Records("r", 0, 65);
  for (const std::string& r : all) consumer.AddRecord(r);
  EXPECT_TRUE(consumer.FlushRecords());
  EXPECT_TRUE(consumer.QueuedRecords().empty());

  Json::Value requests = collector_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const Json::Value& r : requests) ExpectWellFormed(r);
  EXPECT_EQ(BatchTexts(requests),
            (std::vector<std::string>{
                "[" + Joined(Records("r", 0, 30), ",") + "]",
                "[" + Joined(Records("r", 30, 60), ",") + "]",
                "[" + Joined(Records("r", 60, 65), ",") + "]",
            }));
  // Index 4 of the third batch is record 60 + 4 = 64, the last one added.
  EXPECT_EQ(requests[2]["records"][4]["properties"]["n"].asInt(), 64) << "the collector parsed the batch";

  // A flush with nothing queued reports success and the request count stays at 3.
  EXPECT_TRUE(consumer.FlushRecords()) << "an empty queue flushes without a request";
  EXPECT_EQ(collector_->Requests().size(), 3u);
}

// A 204 fails with an empty reason after the colon, while 500 and 201 fail with "refused"; each
// status is tried on a fresh consumer and a cleared collector.
TEST_F(UploadTest, AnAnswerOtherThan200FailsAndPutsTheBatchBackInFront) {
  struct Case {
    int status;
    const char* message;
  } cases[] = {{204, "EventAnalytics SDK send failed: \n"},
               {500, "EventAnalytics SDK send failed: refused\n"},
               {201, "EventAnalytics SDK send failed: refused\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(collector_->Clear());
    ASSERT_TRUE(collector_->SetAnswer(c.status));
    RecordConsumer consumer(collector_->UploadUrl(), TempFile("refused"), 200);
    std::vector<std::string> all = Records("r", 0, 65);
    for (const std::string& r : all) consumer.AddRecord(r);

    StderrCapture capture;
    EXPECT_FALSE(consumer.FlushRecords());
    EXPECT_EQ(capture.Finish(), c.message);
    // The flush stops at the first failed batch, so the 30 + 30 + 5 split gives only one request
    // here.
    EXPECT_EQ(collector_->Requests().size(), 1u) << "no further request after a failure";
    // The queue again holds all 65 records in their first order, which shows the failed batch went
    // back in front of the 35 still waiting.
    EXPECT_EQ(consumer.QueuedRecords(), all) << "the failed 30 are back in front, in order";

    ASSERT_TRUE(collector_->SetAnswer(200));
    EXPECT_TRUE(consumer.FlushRecords());
    Json::Value requests = collector_->Requests();
    ASSERT_EQ(requests.size(), 4u);
    // After the retry the four requests are the failed first batch, that same batch again, the
    // second 30 and the last 5.
    EXPECT_EQ(requests[1]["batch"].asString(), requests[0]["batch"].asString()) << "the same batch again";
    EXPECT_EQ(requests[3]["batch"].asString(), "[" + Joined(Records("r", 60, 65), ",") + "]");
  }
}

// A 4xx answer means the collector will never take that batch: it is
// dropped, and the records after it still go out.
TEST_F(UploadTest, ABatchRefusedWith4xxIsDroppedAndLaterRecordsGoOut) {
  // With 35 records the two batches are 30 and 5; each is answered with the 4xx status, logged
  // once and dropped, giving two messages and two requests.
  for (int status : {400, 404, 413}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(collector_->Clear());
    ASSERT_TRUE(collector_->SetAnswer(status));
    std::string path = TempFile("refused4xx");
    RecordConsumer consumer(collector_->UploadUrl(), path, 200);
    for (const std::string& r : Records("r", 0, 35)) consumer.AddRecord(r);
    StderrCapture capture;
    // Dropped batches do not make the flush fail, because no record is left that a retry could
    // deliver.
    EXPECT_TRUE(consumer.FlushRecords()) << "nothing is left that could still go out";
    EXPECT_EQ(capture.Finish(), std::string("EventAnalytics SDK send failed: refused\n"
                                    "EventAnalytics SDK send failed: refused\n"));
    EXPECT_EQ(collector_->Requests().size(), 2u);
    EXPECT_TRUE(consumer.QueuedRecords().empty());
    // Dropped records are not written to the staging file either.
    EXPECT_EQ(ReadAll(path), "");

    ASSERT_TRUE(collector_->SetAnswer(200));
    consumer.AddRecord(Record("later", 0));
    EXPECT_TRUE(consumer.FlushRecords());
    Json::Value requests = collector_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2]["batch"].asString(), "[" + Record("later", 0) + "]");
  }
}

// Records of an earlier run stay in the staging file until the collector has
// taken them: a run that cannot deliver and then ends without closing (a
// crash) loses nothing, and its own records are staged as well.
TEST_F(UploadTest, StagedRecordsStayInTheFileUntilTheCollectorTookThem) {
  // Two staged lines, each ending in "\r\n", stand for what an earlier run left behind.
  std::string path = TempFile("crash");
  WriteAll(path, Joined(Records("staged", 0, 2), "\r\n") + "\r\n");
  ASSERT_TRUE(collector_->SetAnswer(500));
  {
    // The failing flush reads the staged lines in front of the new record; leaving the scope
    // without CloseConsumer must still leave all three in the file.
    RecordConsumer crashing(collector_->UploadUrl(), path, 200);
    crashing.AddRecord(Record("new", 0));
    StderrCapture capture;
    EXPECT_FALSE(crashing.FlushRecords());
    capture.Finish();
    // No CloseConsumer: the process ends here.
  }
  std::vector<std::string> expected = Records("staged", 0, 2);
  expected.push_back(Record("new", 0));
  // The file holds the two staged lines followed by the new record, each line ending in "\r\n".
  EXPECT_EQ(ReadAll(path), Joined(expected, "\r\n") + "\r\n");

  ASSERT_TRUE(collector_->Clear());
  ASSERT_TRUE(collector_->SetAnswer(200));
  // A fresh consumer on the same file sends all three records as one batch, in file order, and
  // then empties the file.
  RecordConsumer next(collector_->UploadUrl(), path, 200);
  EXPECT_TRUE(next.FlushRecords());
  Json::Value requests = collector_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["batch"].asString(), "[" + Joined(expected, ",") + "]");
  EXPECT_EQ(ReadAll(path), "");
}

// A staged line that only looks like a record (braces around garbage) never
// reaches the collector, which would refuse the whole batch with it.
TEST_F(UploadTest, APoisonedStagedLineDoesNotStopLaterRecords) {
  // The middle line opens with a brace and has the start of a record, but it is not valid JSON.
  std::string path = TempFile("poison");
  WriteAll(path, Record("staged", 0) + "\r\n{\"distinct_id\":\"t\", garbage}\r\n" + Record("staged", 1) + "\r\n");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RecordConsumer consumer(collector_->UploadUrl(), path, 200);
    consumer.AddRecord(Record("new", run));
    consumer.FlushRecords();
    consumer.CloseConsumer();
  }
  std::vector<std::string> batches;
  // Only requests the collector answered with 200 are counted, and their batches are compared
  // below.
  for (const Json::Value& request : collector_->Requests())
    if (request["answered"].asInt() == 200) batches.push_back(request["batch"].asString());
  EXPECT_EQ(batches, (std::vector<std::string>{
                         "[" + Record("staged", 0) + "," + Record("staged", 1) + "," + Record("new", 0) + "]",
                         "[" + Record("new", 1) + "]"}));
  EXPECT_EQ(ReadAll(path), "");
}

TEST_F(UploadTest, AnUnreachableCollectorFailsAndKeepsTheRecords) {
  // ClosedPort gives a loopback port with no listener, so the connection is refused instead of
  // reaching the test collector.
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/sa?project=default";
  RecordConsumer consumer(url, TempFile("unreachable"), 200);
  std::vector<std::string> all = Records("u", 0, 3);
  for (const std::string& r : all) consumer.AddRecord(r);
  StderrCapture capture;
  EXPECT_FALSE(consumer.FlushRecords());
  std::string err = capture.Finish();
  EXPECT_EQ(err.rfind("EventAnalytics SDK send failed: ", 0), 0u) << err;
  EXPECT_GT(err.size(), strlen("EventAnalytics SDK send failed: \n")) << "the transfer error is named";
  EXPECT_EQ(consumer.QueuedRecords(), all);
}

// The collector takes the request and never answers: the upload gives up
// after its 3-second limit. Records queued meanwhile keep their place; only
// as much of the failed batch returns as the queue has room for.
TEST_F(UploadTest, ASilentCollectorTimesOutAndOnlyWhatFitsReturns) {
  // An answer of 0 makes the collector take the request and never reply.
  ASSERT_TRUE(collector_->SetAnswer(0));
  // The queue limit here is 35, so the 35 old records fill it exactly before the flush starts.
  RecordConsumer consumer(collector_->UploadUrl(), TempFile("silent"), 35);
  for (const std::string& r : Records("old", 0, 35)) consumer.AddRecord(r);

  struct Flush {
    RecordConsumer* consumer;
    bool result = true;
    DWORD took_ms = 0;
    // Runs FlushRecords on its own thread and times it, so the test thread can add records while
    // the first batch hangs.
    static unsigned __stdcall Run(void* self) {
      Flush* f = static_cast<Flush*>(self);
      DWORD start = GetTickCount();
      f->result = f->consumer->FlushRecords();
      f->took_ms = GetTickCount() - start;
      return 0;
    }
  } flush{&consumer};
  StderrCapture capture;
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Flush::Run, &flush, 0, nullptr));
  ASSERT_NE(thread, nullptr);
  // Wait until the batch is on its way, then fill the queue behind it.
  for (int i = 0; i < 400 && collector_->Requests().size() == 0; ++i) Sleep(50);
  ASSERT_EQ(collector_->Requests().size(), 1u);
  // The flush took old 0 to 29 out as its batch, leaving old 30 to 34 queued; adding 28 new
  // records makes 33, which leaves room for only 2 of the 30 failed records.
  for (const std::string& r : Records("new", 0, 28)) consumer.AddRecord(r);
  ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  CloseHandle(thread);
  std::string err = capture.Finish();

  EXPECT_FALSE(flush.result);
  // The stated limit is 3 seconds; the 30-second bound only checks that the flush returns long
  // before the 60-second wait gives up.
  EXPECT_LT(flush.took_ms, 30000u) << "the transfer has a time limit";
  EXPECT_EQ(err.rfind("EventAnalytics SDK send failed: ", 0), 0u) << err;
  EXPECT_EQ(collector_->Requests()[0]["answered"].asInt(), 0);
  // The 2 that fit are the newest of the failed batch, old 28 and 29, placed in front: old 28 to
  // 34, then new 0 to 27, which is 35 records in all.
  std::vector<std::string> expected = Records("old", 28, 35);
  for (const std::string& r : Records("new", 0, 28)) expected.push_back(r);
  EXPECT_EQ(consumer.QueuedRecords(), expected);
}

TEST_F(UploadTest, ABatchLargerThanOneCompressionBufferArrivesWhole) {
  RecordConsumer consumer(collector_->UploadUrl(), TempFile("large"), 200);
  std::vector<std::string> all;
  // 30 records of about 8000 noisy bytes each fill exactly one batch of roughly 240 KB that gzip
  // cannot shrink much.
  for (int i = 0; i < 30; ++i) all.push_back("{\"text\":\"" + NoisyText(8000, i + 1) + "\"}");
  for (const std::string& r : all) consumer.AddRecord(r);
  EXPECT_TRUE(consumer.FlushRecords());
  Json::Value requests = collector_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  ExpectWellFormed(requests[0]);
  // A body over 100000 bytes shows that the compressed data exceeded a single compression buffer
  // and was still sent complete.
  EXPECT_GT(requests[0]["body"].asString().size(), 100000u);
  EXPECT_EQ(requests[0]["batch"].asString(), "[" + Joined(all, ",") + "]");
}

TEST_F(UploadTest, RecordsAddedFromOtherThreadsDuringFlushesAreNeitherLostNorDoubled) {
  // The limit of 1000 holds all 180 records, so none are dropped for lack of room while the
  // threads run.
  RecordConsumer consumer(collector_->UploadUrl(), TempFile("threads"), 1000);
  struct Adder {
    RecordConsumer* consumer;
    int id;
    static unsigned __stdcall Run(void* self) {
      Adder* a = static_cast<Adder*>(self);
      for (int i = 0; i < 60; ++i) {
        a->consumer->AddRecord(Record("t" + std::to_string(a->id), i));
        // Each adder flushes after its records 0, 20 and 40, so flushes from four threads overlap
        // with adds from the others.
        if (i % 20 == 0) a->consumer->FlushRecords();
      }
      return 0;
    }
  } adders[3] = {{&consumer, 0}, {&consumer, 1}, {&consumer, 2}};
  HANDLE threads[3];
  for (int i = 0; i < 3; ++i)
    threads[i] = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Adder::Run, &adders[i], 0, nullptr));
  // The main thread flushes five times while the adders are still running.
  for (int i = 0; i < 5; ++i) consumer.FlushRecords();
  WaitForMultipleObjects(3, threads, TRUE, 60000);
  for (HANDLE h : threads) CloseHandle(h);
  EXPECT_TRUE(consumer.FlushRecords());

  std::map<std::string, int> seen;
  for (const Json::Value& request : collector_->Requests()) {
    // Even with overlapping flushes no batch holds more than 30 records.
    EXPECT_LE(request["records"].size(), 30u);
    for (const Json::Value& r : request["records"])
      ++seen[r["event"].asString() + "/" + std::to_string(r["properties"]["n"].asInt())];
  }
  // Each of 3 threads adds 60 records, 180 in all; every event/number key appears exactly once, so
  // no record was lost or sent twice.
  EXPECT_EQ(seen.size(), 180u);
  for (auto& entry : seen) EXPECT_EQ(entry.second, 1) << entry.first;
}

// ---------------------------------------------------------------- staging file

struct StagingCase {
  const char* name;
  int queued;          // records queued before the load
  int staged;          // valid staged lines
  int kept_from;       // first staged line that is loaded (== staged: none)
};

// CloseConsumer loads the staging file first and then writes the queue back,
// so the file afterwards shows exactly what the load put in front.
TEST(StagingFile, TheLoadKeepsTheNewestLinesThatFit) {
  const StagingCase cases[] = {
      {"empty queue, 250 lines", 0, 250, 50},
      {"190 queued, 250 lines", 190, 250, 240},
      {"full queue, 5 lines", 200, 5, 5},
      {"empty queue, 3 lines", 0, 3, 0},
  };
  for (const StagingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = TempFile("load");
    std::string text;
    for (int i = 0; i < c.staged; ++i) {
      text += Record("s", i) + "\r\n";
      // Every 50th line is followed by an unterminated object, an empty line, a line closing a
      // brace and a blank line; none of them is a record or counts toward the limit.
      if (i % 50 == 0) text += "{\"cut\":1\r\n\r\nnot a record}\r\n   \r\n";
    }
    WriteAll(path, text);
    RecordConsumer consumer("http://127.0.0.1:1/", path, 200);
    for (const std::string& r : Records("q", 0, c.queued)) consumer.AddRecord(r);
    // CloseConsumer reads the staged lines into the front of the queue and then writes the whole
    // queue back to the file.
    consumer.CloseConsumer();
    std::vector<std::string> expected = Records("s", c.kept_from, c.staged);
    for (const std::string& r : Records("q", 0, c.queued)) expected.push_back(r);
    EXPECT_EQ(ReadAll(path), expected.empty() ? "" : Joined(expected, "\r\n") + "\r\n");
    EXPECT_EQ(consumer.QueuedRecords(), expected) << "the queue itself stays";
  }
}

TEST(StagingFile, OnlyLinesThatAreRecordsAreLoaded) {
  // Each line is checked directly with IsRecordLine and then through a staging file read by a
  // consumer, and both must agree.
  const std::string good = Record("good", 0);
  struct Case {
    const char* name;
    std::string line;
    bool record;
  } cases[] = {
      {"a record", good, true},
      {"a record with a project", good.substr(0, good.size() - 1) + ",\"project\":\"p\"}", true},
      {"empty object", "{}", false},
      {"braces around garbage", "{\"distinct_id\":\"t\", garbage}", false},
      {"cut record", good.substr(0, good.size() - 1), false},
      {"text after the object", good + " {}", false},
      {"two objects", good + good, false},
      {"no properties object", "{\"distinct_id\":\"t\",\"event\":\"e\",\"properties\":1,\"time\":1,\"type\":\"track\"}", false},
      {"time as text", "{\"distinct_id\":\"t\",\"event\":\"e\",\"properties\":{},\"time\":\"1\",\"type\":\"track\"}", false},
      {"no distinct id", "{\"event\":\"e\",\"properties\":{},\"time\":1,\"type\":\"track\"}", false},
      {"not UTF-8", "{\"distinct_id\":\"\xff\",\"event\":\"e\",\"properties\":{},\"time\":1,\"type\":\"track\"}", false},
      {"comment inside", "{\"distinct_id\":\"t\",/*x*/\"event\":\"e\",\"properties\":{},\"time\":1,\"type\":\"track\"}", false},
      {"plain text", "plain", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(event_analytics::IsRecordLine(c.line), c.record);
    std::string path = TempFile("lines");
    // The following record ends in "\n" alone, so a line without "\r" must load as well.
    WriteAll(path, c.line + "\r\n" + Record("after", 1) + "\n");
    RecordConsumer consumer("http://127.0.0.1:1/", path, 200);
    consumer.CloseConsumer();
    std::vector<std::string> expected;
    if (c.record) expected.push_back(c.line);
    expected.push_back(Record("after", 1));
    EXPECT_EQ(consumer.QueuedRecords(), expected);
  }
  // A line far longer than any record is skipped without being held whole.
  std::string path = TempFile("long");
  // A line three times kMaxStagedLineBytes long must be skipped while the good record after it is
  // still returned.
  WriteAll(path, "{" + std::string(event_analytics::kMaxStagedLineBytes * 3, ' ') + "}\r\n" + good + "\r\n");
  EXPECT_EQ(event_analytics::ReadStagedRecords(path, 200), std::vector<std::string>{good});
}

TEST(StagingFile, CloseConsumerStagesExactlyTheQueueAndAFullQueueDropsTheOldest) {
  // With a limit of 200, adding 201 records drops record 0 and adding 450 keeps records 250 to
  // 449; adding 0 still leaves an empty file.
  struct Case {
    int added;
    int first_kept;
  } cases[] = {{7, 0}, {200, 0}, {201, 1}, {450, 250}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added);
    std::string path = TempFile("close");
    RecordConsumer consumer("http://127.0.0.1:1/", path, 200);
    for (const std::string& r : Records("c", 0, c.added)) consumer.AddRecord(r);
    consumer.CloseConsumer();
    std::vector<std::string> expected = Records("c", c.first_kept, c.added);
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(ReadAll(path), expected.empty() ? "" : Joined(expected, "\r\n") + "\r\n");
    if (c.added > 0) {
      // After CloseConsumer a consumer that still holds records fails to flush; the empty case is
      // skipped because an empty queue flushes without sending.
      EXPECT_FALSE(consumer.FlushRecords()) << "the sender is gone after closing";
    }
  }
}

TEST_F(UploadTest, StagedRecordsGoOutFirstOnceAndTheFileIsEmptied) {
  std::string path = TempFile("first");
  WriteAll(path, Joined(Records("staged", 0, 3), "\r\n") + "\r\n");
  RecordConsumer consumer(collector_->UploadUrl(), path, 200);
  consumer.AddRecord(Record("new", 0));
  // The file still has its original size: the three lines plus the final "\r\n", so adding a
  // record alone does not read the file.
  EXPECT_EQ(ReadAll(path).size(), Joined(Records("staged", 0, 3), "\r\n").size() + 2)
      << "nothing is read before the first flush";
  EXPECT_TRUE(consumer.FlushRecords());
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(ReadAll(path), "");
  // The file is read once per run: lines that appear later stay where they are.
  WriteAll(path, Record("late", 0) + "\r\n");
  // This flush sends nothing new, so the collector still has one request and the late line stays
  // in the file.
  EXPECT_TRUE(consumer.FlushRecords());
  Json::Value requests = collector_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> expected = Records("staged", 0, 3);
  expected.push_back(Record("new", 0));
  EXPECT_EQ(requests[0]["batch"].asString(), "[" + Joined(expected, ",") + "]");
  EXPECT_EQ(ReadAll(path), Record("late", 0) + "\r\n");
}

TEST_F(UploadTest, TwoHundredFiftyStagedLinesSendTheNewest200AndEmptyTheFile) {
  std::string path = TempFile("250");
  WriteAll(path, Joined(Records("s", 0, 250), "\r\n") + "\r\n");
  RecordConsumer consumer(collector_->UploadUrl(), path, 200);
  EXPECT_TRUE(consumer.FlushRecords());
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(ReadAll(path), "");
  Json::Value requests = collector_->Requests();
  ASSERT_EQ(requests.size(), 7u);  // 6 x 30 + 20
  std::vector<std::string> batches;
  for (int from = 50; from < 250; from += 30)
    batches.push_back("[" + Joined(Records("s", from, std::min(from + 30, 250)), ",") + "]");
  EXPECT_EQ(BatchTexts(requests), batches);
}

TEST_F(UploadTest, AMissingStagingFileIsCreatedEmptyByTheFirstFlush) {
  std::string path = TempFile("missing");
  RecordConsumer consumer(collector_->UploadUrl(), path, 200);
  // A flush with nothing staged and nothing queued creates the file, leaves it empty and sends no
  // request.
  EXPECT_TRUE(consumer.FlushRecords());
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(ReadAll(path), "");
  EXPECT_EQ(collector_->Requests().size(), 0u);
}

// Two runs of the client: the first cannot deliver and stages its events at
// shutdown; the second sends them ahead of its own.
TEST_F(UploadTest, ASecondRunSendsTheStagedRecordsFirst) {
  std::string path = TempFile("runs");
  ASSERT_TRUE(collector_->SetAnswer(500));
  // The same path, URL, distinct id "runner" and limit of 200 are used for both runs, so the
  // second run finds the first run's staging file.
  ASSERT_TRUE(event_analytics::InitClient(path, collector_->UploadUrl(), "runner", false, 200));
  event_analytics::PropertiesNode props;
  props.SetString("step", "one");
  ASSERT_TRUE(event_analytics::TrackEvent("first_run", props));
  props.SetString("step", "two");
  ASSERT_TRUE(event_analytics::TrackEvent("first_run", props));
  StderrCapture capture;
  EXPECT_FALSE(event_analytics::FlushRecords());
  capture.Finish();
  event_analytics::ShutdownClient();
  std::string staged = ReadAll(path);
  // Two tracked events staged at shutdown give exactly two lines in the file.
  EXPECT_EQ(std::count(staged.begin(), staged.end(), '\n'), 2);

  ASSERT_TRUE(collector_->Clear());
  ASSERT_TRUE(collector_->SetAnswer(200));
  ASSERT_TRUE(event_analytics::InitClient(path, collector_->UploadUrl(), "runner", false, 200));
  props.SetString("step", "three");
  ASSERT_TRUE(event_analytics::TrackEvent("second_run", props));
  EXPECT_TRUE(event_analytics::FlushRecords());
  event_analytics::ShutdownClient();
  // The second run delivered everything, so ShutdownClient leaves the file empty.
  EXPECT_EQ(ReadAll(path), "") << "nothing left to stage";

  Json::Value requests = collector_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  ExpectWellFormed(requests[0]);
  const Json::Value& records = requests[0]["records"];
  ASSERT_EQ(records.size(), 3u);
  const char* events[] = {"first_run", "first_run", "second_run"};
  const char* steps[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i]["event"].asString(), events[i]);
    EXPECT_EQ(records[i]["properties"]["step"].asString(), steps[i]);
    EXPECT_EQ(records[i]["distinct_id"].asString(), "runner");
    EXPECT_EQ(records[i]["type"].asString(), "track");
    EXPECT_EQ(records[i]["lib"]["$lib_method"].asString(), "code");
  }
  // The staged lines were the records as they are sent.
  std::string prefix = "[";
  // Rebuilds the start of the expected batch from the first run's staged lines, split on "\r\n",
  // so the check below proves they were sent byte for byte ahead of the new record.
  for (size_t start = 0, end; (end = staged.find("\r\n", start)) != std::string::npos; start = end + 2)
    prefix += staged.substr(start, end - start) + ",";
  EXPECT_EQ(requests[0]["batch"].asString().compare(0, prefix.size(), prefix), 0)
      << requests[0]["batch"].asString();
}

}  // namespace

namespace {

// The staging file lives in the user's data folder, whose name the system
// code page may not spell: the path is UTF-8 and the file is reached wide.
TEST(StagingFile, AFolderOutsideTheCodePageWorks) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  // The folder name holds characters outside the ASCII range plus the process id, so a path passed
  // through the system code page cannot name it.
  const std::wstring folder = std::wstring(tmp) + L"\x0394\x65E5\x0E01-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring file = folder + L"\\staging_file";
  // The first call returns the needed size including the terminating zero, so the string is sized
  // n - 1 and the second call writes the zero into the string's own terminator.
  int n = WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n - 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, &utf8[0], n, nullptr, nullptr);
  {
    RecordConsumer consumer("http://127.0.0.1:1/", utf8, 200);
    for (const std::string& r : Records("u", 0, 3)) consumer.AddRecord(r);
    consumer.CloseConsumer();
  }
  // The file is found through the wide API at the original wide name, which shows the UTF-8 path
  // reached the same folder.
  EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "staged at the wide path";
  {
    RecordConsumer consumer("http://127.0.0.1:1/", utf8, 200);
    consumer.CloseConsumer();
    // A second consumer with an empty queue loads the three staged records back from the same
    // UTF-8 path at close.
    EXPECT_EQ(consumer.QueuedRecords(), Records("u", 0, 3)) << "and read back from there";
  }
  DeleteFileW(file.c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
