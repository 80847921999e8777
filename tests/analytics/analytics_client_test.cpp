// The event client: checks with their messages, the property model, and the
// record text as it reaches the staging file.
#include <gtest/gtest.h>
#include <windows.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "analytics/analytics_client.h"
#include "analytics/object_node.h"
#include "stderr_capture.h"

namespace {

using analytics_test::StderrCapture;
using event_analytics::PropertiesNode;
using event_analytics::utils::DateTime;
using event_analytics::utils::NodeValue;
using event_analytics::utils::ObjectNode;

// Nothing listens on port 1: uploads fail at once, records stay queued.
const char kNoServer[] = "http://127.0.0.1:1/sa?project=default";

// Puts the process id in the name so parallel runs of the suite cannot share files, and deletes
// any file left there so each test starts with nothing staged; GetTempPathA's result already ends
// in a backslash.
std::string TempFile(const std::string& name) {
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  std::string path = std::string(tmp) + "analytics-client-" + std::to_string(GetCurrentProcessId()) +
                     "-" + name;
  DeleteFileA(path.c_str());
  return path;
}

// Reads raw bytes, so CR LF pairs and UTF-8 reach the checks unchanged; a missing file gives empty
// text, which the tests take to mean nothing was staged.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Splits staging text into its CR LF lines; anything after the last line end
// is returned as a line of its own so that a missing line end shows.
std::vector<std::string> Lines(const std::string& text) {
  // Example: "a\r\nb\r\n" gives {"a", "b"} and empty text gives no lines, so the line count is the
  // number of staged records.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

int64_t NowMs() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  // GetSystemTimeAsFileTime counts 100-nanosecond ticks; after the epoch shift, dividing by 10000
  // gives milliseconds, the scale of the record's "time" field.
  return int64_t((u.QuadPart - 116444736000000000ULL) / 10000);
}

// Runs the client once against no server and returns the records it staged.
class ClientRun {
 public:
  // Each run gets its own staging file; ok() tells whether InitClient made a client.
  explicit ClientRun(const std::string& name, bool login = false, const std::string& id = "user-1")
      : staging_(TempFile(name)) {
    ok_ = event_analytics::InitClient(staging_, kNoServer, id, login, 200);
  }
  // Shutting down again after Finish is harmless: the no-client test calls ShutdownClient with no
  // client present.
  ~ClientRun() { event_analytics::ShutdownClient(); }
  bool ok() const { return ok_; }
  std::vector<std::string> Finish() {
    // The staging file is read only after shutdown, when the records that could not be uploaded
    // are expected in it.
    event_analytics::ShutdownClient();
    return Lines(ReadAll(staging_));
  }

 private:
  std::string staging_;
  bool ok_ = false;
};

// One text value for SetString: whether it is accepted and, if not, which of the two messages it
// must print.
struct ValueCase {
  const char* name;
  std::string value;
  bool accepted;
  const char* reason;  // "long" or "utf8" when refused
};

TEST(PropertyValues, TextValuesAreCheckedForLengthAndUtf8) {
  // The limit is 8192 bytes. Tab, line feed and carriage return pass, while other control bytes
  // and 0x7F are refused with the UTF-8 message; overlong forms, surrogates, code points above
  // U+10FFFF and cut sequences are refused as well.
  const ValueCase cases[] = {
      {"8192 bytes", std::string(8192, 'a'), true, ""},
      {"8193 bytes", std::string(8193, 'a'), false, "long"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", true, ""},
      {"printable ASCII", " !~azAZ09", true, ""},
      {"empty", "", true, ""},
      {"two-byte sequence", "\xC3\xA9t\xC3\xA9", true, ""},
      {"three-byte sequence", "\xE4\xB8\xAD\xE6\x96\x87", true, ""},
      {"four-byte sequence", "\xF0\x9F\x98\x80", true, ""},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, ""},
      {"byte 0x01", "a\x01" "b", false, "utf8"},
      {"NUL byte", std::string("a\0b", 3), false, "utf8"},
      {"byte 0x7F", "a\x7F", false, "utf8"},
      {"backspace", "a\b", false, "utf8"},
      {"lone continuation byte", "\x80", false, "utf8"},
      {"overlong slash", "\xC0\xAF", false, "utf8"},
      {"overlong three-byte", "\xE0\x80\xAF", false, "utf8"},
      {"surrogate", "\xED\xA0\x80", false, "utf8"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, "utf8"},
      {"cut sequence", "\xE4\xB8", false, "utf8"},
      {"bad continuation", "\xC3\x28", false, "utf8"},
      {"byte 0xFF", "\xFF", false, "utf8"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    PropertiesNode node;
    // Collects what the code writes to stderr until Finish returns it, so each case sees only its
    // own message.
    StderrCapture capture;
    bool set = node.SetString("key_1", c.value);
    std::string err = capture.Finish();
    EXPECT_EQ(set, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(err, "");
      ASSERT_NE(node.Find("key_1"), nullptr);
      EXPECT_EQ(node.Find("key_1")->text(), c.value);
    } else {
      EXPECT_EQ(node.Find("key_1"), nullptr) << "a refused value is not set";
      // The message quotes the key and the whole refused value and ends in one line feed, e.g.
      // "String property 'key_1' is too long, value: aaa...\n".
      std::string what = std::string(c.reason) == "long" ? "' is too long, value: "
                                                          : "' is not valid UTF-8 string, value: ";
      EXPECT_EQ(err, "String property 'key_1" + what + c.value + "\n");
    }
  }
}

TEST(PropertyValues, ARefusedValueKeepsTheEarlierOne) {
  PropertiesNode node;
  ASSERT_TRUE(node.SetString("k", "first"));
  StderrCapture capture;
  // The refusal must leave the value stored earlier under the same key; its message is captured
  // and dropped.
  EXPECT_FALSE(node.SetString("k", "bad\x01"));
  capture.Finish();
  EXPECT_EQ(node.Find("k")->text(), "first");
}

// One TrackEvent call: an event name, one key holding "v", and the exact stderr text expected
// (empty when the event is queued).
struct EventCase {
  const char* name;
  std::string event;
  std::string key;  // one string property under this key
  const char* message;
};

TEST(TrackEventChecks, BadNamesAndKeysDropTheEventWithTheirMessage) {
  // Names and keys take up to 100 bytes and must look like ASCII variable names: a letter, '_' or
  // '$' first, then letters, digits, '_' or '$'. These messages end without a line feed, unlike
  // the value and id messages.
  const std::string k100(100, 'k'), k101(101, 'k');
  const EventCase cases[] = {
      {"event with a space", "my event", "a", "The Event Name need to be a valid variable name."},
      {"event with a leading digit", "1event", "a", "The Event Name need to be a valid variable name."},
      {"event with a dash", "ev-ent", "a", "The Event Name need to be a valid variable name."},
      {"empty event", "", "a", "The Event Name is empty or too long, max length is 100"},
      {"101-byte event", std::string(101, 'e'), "a", "The Event Name is empty or too long, max length is 100"},
      {"key with a space", "ev", "bad key", "The Property Key need to be a valid variable name."},
      {"key with a leading digit", "ev", "9lives", "The Property Key need to be a valid variable name."},
      {"key with a non-ASCII letter", "ev", "caf\xC3\xA9", "The Property Key need to be a valid variable name."},
      {"101-byte key", "ev", k101, "The Property Key is empty or too long, max length is 100"},
      {"empty key", "ev", "", "The Property Key is empty or too long, max length is 100"},
      {"100-byte event and key", std::string(100, 'e'), k100, ""},
      {"$ and _ names", "$_e9", "_$k9", ""},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    // &c - cases is the case's index, so each case stages into its own file, e.g. "checks-3".
    ClientRun run(std::string("checks-") + std::to_string(&c - cases));
    ASSERT_TRUE(run.ok());
    PropertiesNode props;
    // SetString must accept every key here, the empty one included; the key rules are enforced
    // only by TrackEvent.
    ASSERT_TRUE(props.SetString(c.key, "v"));
    StderrCapture capture;
    bool tracked = event_analytics::TrackEvent(c.event, props);
    EXPECT_EQ(capture.Finish(), c.message);
    EXPECT_EQ(tracked, std::string(c.message).empty());
    EXPECT_EQ(run.Finish().size(), tracked ? 1u : 0u) << "a refused event is not queued";
  }
}

// $time must be set with SetDateTime and $project with SetString, or the event is refused with the
// matching message.
TEST(TrackEventChecks, TimeAndProjectMustHaveTheirKinds) {
  struct Case {
    const char* name;
    void (*fill)(PropertiesNode*);
    const char* message;
  } cases[] = {
      {"$time as text", [](PropertiesNode* p) { p->SetString("$time", "2024-01-01"); },
       "The property '$time' should be DateTime type."},
      {"$time as number", [](PropertiesNode* p) { p->SetNumber("$time", 5); },
       "The property '$time' should be DateTime type."},
      {"$project as number", [](PropertiesNode* p) { p->SetNumber("$project", 5); },
       "The property '$project' should be String type."},
      {"$time as date-time, $project as text",
       [](PropertiesNode* p) {
         // DateTime{1700000000, 123} becomes "time":1700000000123 in the record test: seconds
         // times 1000 plus milliseconds.
         p->SetDateTime("$time", DateTime{1, 2});
         p->SetString("$project", "p");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRun run("kinds");
    PropertiesNode props;
    c.fill(&props);
    StderrCapture capture;
    bool tracked = event_analytics::TrackEvent("ev", props);
    EXPECT_EQ(capture.Finish(), c.message);
    EXPECT_EQ(tracked, std::string(c.message).empty());
  }
}

// An id of 1 to 255 bytes makes a client; an empty or 256-byte id prints its message and makes
// none, so TrackEvent then fails too.
TEST(InitClient, DistinctIdLengthDecidesWhetherAClientExists) {
  struct Case {
    const char* name;
    std::string id;
    const char* message;
  } cases[] = {
      {"empty", "", "The Distinct ID is empty.\n"},
      {"256 bytes", std::string(256, 'i'), "The Distinct ID is too long, max length is 255.\n"},
      {"255 bytes", std::string(255, 'i'), ""},
      {"1 byte", "i", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string staging = TempFile("init");
    StderrCapture capture;
    bool ok = event_analytics::InitClient(staging, kNoServer, c.id, false, 200);
    EXPECT_EQ(capture.Finish(), c.message);
    bool expected = std::string(c.message).empty();
    EXPECT_EQ(ok, expected);
    EXPECT_EQ(event_analytics::HasClient(), expected);
    EXPECT_EQ(event_analytics::TrackEvent("ev", PropertiesNode()), expected);
    event_analytics::ShutdownClient();
  }
}

TEST(InitClient, WithoutAClientNothingIsTrackedOrFlushed) {
  // Relies on every earlier test having shut its client down, through ClientRun or an explicit
  // ShutdownClient.
  ASSERT_FALSE(event_analytics::HasClient());
  EXPECT_FALSE(event_analytics::TrackEvent("ev", PropertiesNode()));
  EXPECT_FALSE(event_analytics::FlushRecords());
  event_analytics::AddSuperProperties(PropertiesNode());  // no client: nothing happens
  event_analytics::ResetSuperProperties();
  event_analytics::ShutdownClient();

  std::string first = TempFile("first"), second = TempFile("second");
  ASSERT_TRUE(event_analytics::InitClient(first, kNoServer, "one", false, 200));
  // The record below bears this out: it carries id "one" and no $is_login_id although login was
  // asked, and the second staging file is never created.
  ASSERT_TRUE(event_analytics::InitClient(second, kNoServer, "two", true, 200))
      << "a second call only checks the id";
  ASSERT_TRUE(event_analytics::TrackEvent("ev", PropertiesNode()));
  event_analytics::ShutdownClient();
  EXPECT_FALSE(event_analytics::TrackEvent("ev", PropertiesNode())) << "after shutdown";
  EXPECT_FALSE(event_analytics::FlushRecords());
  std::vector<std::string> lines = Lines(ReadAll(first));
  ASSERT_EQ(lines.size(), 1u) << "the first client stays, with its staging file";
  // Position 1 means distinct_id is the first key, right after the opening brace.
  EXPECT_EQ(lines[0].find("\"distinct_id\":\"one\""), 0u + 1);
  EXPECT_EQ(lines[0].find("$is_login_id"), std::string::npos);
  EXPECT_EQ(GetFileAttributesA(second.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Record, TextIsWrittenByteForByte) {
  // The quotes show that distinct_id is escaped like any other string: it is written "user-\"1\"".
  ClientRun run("record", false, "user-\"1\"");
  ASSERT_TRUE(run.ok());
  PropertiesNode super;
  super.SetString("plovex_product_name", "Plovex");
  super.SetString("type", "from super");
  event_analytics::AddSuperProperties(super);

  PropertiesNode props;
  ASSERT_TRUE(props.SetString("action", "Downloader_Download_Launch"));
  ASSERT_TRUE(props.SetString("type", "upgrade"));  // beats the super property, not the record's "type"
  ASSERT_TRUE(props.SetString("text", "q\"b\\s/t\tn\nr\r \xE4\xB8\xAD"));
  // Keys sort byte-wise, so "$lib" (0x24) comes first, then "Zeta" (0x5A), "_under" (0x5F), and
  // then the lower-case keys.
  ASSERT_TRUE(props.SetString("Zeta", "upper case sorts first"));
  ASSERT_TRUE(props.SetString("_under", "u"));
  ASSERT_TRUE(props.SetString("$project", "demo_project"));
  props.SetNumber("count", -42);
  // One above 2^53, which a double cannot hold exactly; the record must print it digit for digit.
  props.SetNumber("big", 9007199254740993LL);
  props.SetObject("nested", ObjectNode());  // event properties hold no objects
  // $time and $project leave the properties and become the record's top-level "time" and
  // "project".
  props.SetDateTime("$time", DateTime{1700000000, 123});
  ASSERT_TRUE(event_analytics::TrackEvent("plovex_downloader", props));

  std::vector<std::string> lines = run.Finish();
  ASSERT_EQ(lines.size(), 1u);
  // Top-level keys are byte-sorted too; the client adds the "lib" object and $lib and $lib_version
  // to the properties, and the text value shows '/' kept and UTF-8 copied raw.
  EXPECT_EQ(lines[0],
            "{\"distinct_id\":\"user-\\\"1\\\"\",\"event\":\"plovex_downloader\","
            "\"lib\":{\"$lib\":\"cpp\",\"$lib_method\":\"code\",\"$lib_version\":\"0.7\"},"
            "\"project\":\"demo_project\","
            "\"properties\":{\"$lib\":\"cpp\",\"$lib_version\":\"0.7\",\"Zeta\":\"upper case sorts first\","
            "\"_under\":\"u\",\"action\":\"Downloader_Download_Launch\",\"big\":9007199254740993,"
            "\"count\":-42,\"plovex_product_name\":\"Plovex\","
            "\"text\":\"q\\\"b\\\\s/t\\tn\\nr\\r \xE4\xB8\xAD\",\"type\":\"upgrade\"},"
            "\"time\":1700000000123,\"type\":\"track\"}");
}

TEST(Record, WithoutOwnPropertiesItCarriesTheSuperPropertiesAndTheCurrentTime) {
  ClientRun run("bare");
  // The record's time must fall between this reading and the one right after TrackEvent.
  int64_t before = NowMs();
  ASSERT_TRUE(event_analytics::TrackEvent("bare_event", PropertiesNode()));
  int64_t after = NowMs();
  std::vector<std::string> lines = run.Finish();
  ASSERT_EQ(lines.size(), 1u);
  const std::string head =
      "{\"distinct_id\":\"user-1\",\"event\":\"bare_event\","
      "\"lib\":{\"$lib\":\"cpp\",\"$lib_method\":\"code\",\"$lib_version\":\"0.7\"},"
      "\"properties\":{\"$lib\":\"cpp\",\"$lib_version\":\"0.7\"},\"time\":";
  const std::string tail = ",\"type\":\"track\"}";
  ASSERT_EQ(lines[0].compare(0, head.size(), head), 0) << lines[0];
  ASSERT_GT(lines[0].size(), head.size() + tail.size());
  ASSERT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];
  int64_t time = std::stoll(lines[0].substr(head.size(), lines[0].size() - head.size() - tail.size()));
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
}

// With login set, the properties carry "$is_login_id":true, which sorts before "$lib" because 'i'
// is below 'l'.
TEST(Record, LoginFlagAndSuperPropertyReset) {
  ClientRun run("login", true);
  PropertiesNode super;
  super.SetString("plovex_product_name", "Plovex");
  event_analytics::AddSuperProperties(super);
  PropertiesNode props;
  props.SetDateTime("$time", DateTime{0, 7});
  ASSERT_TRUE(event_analytics::TrackEvent("first", props));
  event_analytics::ResetSuperProperties();
  // After ResetSuperProperties the super property is gone from the second record, while the login
  // flag and the $lib keys stay.
  ASSERT_TRUE(event_analytics::TrackEvent("second", props));
  std::vector<std::string> lines = run.Finish();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"properties\":{\"$is_login_id\":true,\"$lib\":\"cpp\",\"$lib_version\":"
                          "\"0.7\",\"plovex_product_name\":\"Plovex\"},\"time\":7,"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"properties\":{\"$is_login_id\":true,\"$lib\":\"cpp\",\"$lib_version\":"
                          "\"0.7\"},\"time\":7,"),
            std::string::npos)
      << lines[1];
}

// AppendJsonString writes the quotes itself and escapes only backspace, tab, line feed, form feed,
// carriage return, quote and backslash; other control bytes, 0x7F, '/' and multi-byte UTF-8 pass
// unchanged.
TEST(ObjectNodeJson, StringEscapesAreExactlyTheListedOnes) {
  struct Case {
    std::string raw, written;
  } cases[] = {
      {"\b\t\n\f\r\"\\", "\"\\b\\t\\n\\f\\r\\\"\\\\\""},
      {"\x01\x1F\x7F", "\"\x01\x1F\x7F\""},  // other control bytes are copied
      {"/", "\"/\""},
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "\"\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    std::string out;
    event_analytics::utils::AppendJsonString(c.raw, &out);
    EXPECT_EQ(out, c.written);
  }
}

// Keys sort by byte: "$" (0x24) < "B" (0x42) < "b" < "o" < "t" < the 0xC3 lead byte. Setting "b"
// twice keeps one key with the later value.
TEST(ObjectNodeJson, KeysSortByteWiseAndNodesCopyByValue) {
  ObjectNode inner;
  inner.SetNumber("n", 1);
  ObjectNode node;
  node.SetRawString("\xC3\xA9", "high byte last");
  node.SetRawString("b", "x");
  node.SetRawString("B", "x");
  node.SetRawString("$", "x");
  node.SetRawString("b", "replaced");
  node.SetBool("t", false);
  node.SetObject("o", inner);
  inner.SetNumber("n", 2);  // the node holds its own copy

  // The copy has entries of its own: changing "b" and removing "o" there leaves node's JSON as it
  // was.
  ObjectNode copy = node;
  copy.SetRawString("b", "changed in the copy");
  copy.Remove("o");
  EXPECT_EQ(node.ToJson(),
            "{\"$\":\"x\",\"B\":\"x\",\"b\":\"replaced\",\"o\":{\"n\":1},\"t\":false,"
            "\"\xC3\xA9\":\"high byte last\"}");
  EXPECT_EQ(copy.ToJson(),
            "{\"$\":\"x\",\"B\":\"x\",\"b\":\"changed in the copy\",\"t\":false,"
            "\"\xC3\xA9\":\"high byte last\"}");

  PropertiesNode props;
  props.SetObject("o", inner);
  // SetObject called through an ObjectNode reference is refused as well.
  ObjectNode& as_base = props;
  as_base.SetObject("p", inner);
  EXPECT_TRUE(props.empty()) << "event properties never hold objects";
  EXPECT_EQ(props.ToJson(), "{}");
}

}  // namespace
