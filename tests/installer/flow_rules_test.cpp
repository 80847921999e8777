// The install flow's rules that need no running window: the shape of the
// download-information answer and of an installation folder typed by the
// user, and the request URL.
#include <gtest/gtest.h>

#include "app/global.h"
#include "installer/query/info_answer.h"
#include "installer/query/info_url.h"
#include "installer/window/main_window.h"
#include "installer/query/package_source.h"

namespace {

// size and url hold the expected text of the answer's fields and are compared only when the
// expected status is kOk; refused cases leave them empty.
struct AnswerCase {
  const char* body;
  InfoAnswer::Status status;
  const char* size;
  const char* url;
};

class InfoAnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(InfoAnswerTest, ReadsOrRefuses) {
  InfoAnswer answer = ParseInfoAnswer(GetParam().body);
  EXPECT_EQ(answer.status, GetParam().status) << GetParam().body;
  if (answer.status == InfoAnswer::kOk) {
    EXPECT_EQ(answer.size, GetParam().size);
    EXPECT_EQ(answer.url, GetParam().url);
  }
}

// From the cases: "data":{} with no fileInfo is kOk with empty size and url, so an MD5 is required
// only when fileInfo is present. The code:1 case gets kCodeNotZero although its fileInfo has no
// MD5, so the code is judged first. A missing, null or array data gives kNoData. Truncated text, a
// top-level array and empty text are malformed, as are a string code and a numeric url. An MD5
// must be 32 hex digits in either case; one stray letter or two digits are refused.
INSTANTIATE_TEST_SUITE_P(
    Answers, InfoAnswerTest,
    testing::Values(
        AnswerCase{R"({"code":0,"data":{"fileInfo":{"version":"1","size":1234,"md5":"0123456789ABCDEF0123456789abcdef","url":"http://h/p"},"lan":"lan_kr"}})",
                   InfoAnswer::kOk, "1234", "http://h/p"},
        // Comments are allowed; a missing "code" counts as 0, a missing size as 0.
        AnswerCase{"// note\n{\"data\":{\"fileInfo\":{\"url\":\"u\",\"md5\":\"0123456789abcdef0123456789abcdef\"}} /* end */}", InfoAnswer::kOk, "0", "u"},
        // The package is never used unchecked: an answer without a usable MD5 is refused.
        AnswerCase{R"({"code":0,"data":{"fileInfo":{"size":5,"url":"https://h/p"}}})", InfoAnswer::kMalformed, "", ""},
        AnswerCase{R"({"code":0,"data":{"fileInfo":{"size":5,"md5":null,"url":"https://h/p"}}})", InfoAnswer::kMalformed, "", ""},
        AnswerCase{R"({"code":0,"data":{"fileInfo":{"size":5,"md5":"","url":"https://h/p"}}})", InfoAnswer::kMalformed, "", ""},
        AnswerCase{R"({"code":0,"data":{"fileInfo":{"size":5,"md5":"ab","url":"https://h/p"}}})", InfoAnswer::kMalformed, "", ""},
        AnswerCase{R"({"code":0,"data":{"fileInfo":{"size":5,"md5":"0123456789abcdef0123456789abcdeg","url":"https://h/p"}}})", InfoAnswer::kMalformed, "", ""},
        AnswerCase{R"({"code":0,"data":{}})", InfoAnswer::kOk, "", ""},
        AnswerCase{R"({"code":1,"data":{"fileInfo":{"size":5,"url":"u"}}})", InfoAnswer::kCodeNotZero, "", ""},
        AnswerCase{R"({"code":0})", InfoAnswer::kNoData, "", ""},
        AnswerCase{R"({"code":0,"data":null})", InfoAnswer::kNoData, "", ""},
        AnswerCase{R"({"code":0,"data":[1]})", InfoAnswer::kNoData, "", ""},
        AnswerCase{R"({"code":0,"data":{"fileInfo":{"size":)", InfoAnswer::kMalformed, "", ""},
        AnswerCase{"[1,2]", InfoAnswer::kMalformed, "", ""},
        AnswerCase{"", InfoAnswer::kMalformed, "", ""},
        // Beyond the 32-bit signed range, or not a whole number: refused.
        AnswerCase{R"({"code":0,"data":{"fileInfo":{"size":4294967296,"url":"u"}}})", InfoAnswer::kMalformed, "", ""},
        AnswerCase{R"({"code":0,"data":{"fileInfo":{"size":2147483648,"url":"u"}}})", InfoAnswer::kMalformed, "", ""},
        AnswerCase{R"({"code":0,"data":{"fileInfo":{"size":2147483647,"url":"u","md5":"0123456789abcdef0123456789abcdef"}}})", InfoAnswer::kOk, "2147483647", "u"},
        AnswerCase{R"({"code":0,"data":{"fileInfo":{"size":"12","url":"u"}}})", InfoAnswer::kMalformed, "", ""},
        AnswerCase{R"({"code":0,"data":{"fileInfo":{"size":12,"url":7}}})", InfoAnswer::kMalformed, "", ""},
        AnswerCase{R"({"code":"0","data":{}})", InfoAnswer::kMalformed, "", ""}));

// Each input must come back as kMalformed: 300000 nested or unclosed brackets, and a valid answer
// carrying 40 nested arrays under data. Even that is deeper than the reader accepts, while the
// regular answer's own nesting passes.
TEST(InfoAnswerTest, HostileSizesAndDepthsAreMalformedNotFatal) {
  // Nesting far beyond the reader's limit would otherwise end the process.
  EXPECT_EQ(ParseInfoAnswer(std::string(300000, '[') + std::string(300000, ']')).status, InfoAnswer::kMalformed);
  EXPECT_EQ(ParseInfoAnswer(std::string(300000, '{')).status, InfoAnswer::kMalformed);
  std::string deep = R"({"code":0,"data":{"fileInfo":{"url":"u","md5":"0123456789abcdef0123456789abcdef"},"x":)" + std::string(40, '[') +
                     std::string(40, ']') + "}}";
  EXPECT_EQ(ParseInfoAnswer(deep).status, InfoAnswer::kMalformed);
  // The JSON around the padding is 92 bytes, so this body is kInfoAnswerByteLimit + 92 bytes long,
  // while the one below, padded with 100 fewer bytes, is 8 bytes under the limit.
  std::string padded = R"({"code":0,"msg":")" + std::string(kInfoAnswerByteLimit, 'x') +
                       R"(","data":{"fileInfo":{"url":"u","md5":"0123456789abcdef0123456789abcdef"}}})";
  EXPECT_EQ(ParseInfoAnswer(padded).status, InfoAnswer::kMalformed);
  // The real answer's depth and a generous size still pass.
  std::string fits = R"({"code":0,"msg":")" + std::string(kInfoAnswerByteLimit - 100, 'x') +
                     R"(","data":{"fileInfo":{"url":"u","md5":"0123456789abcdef0123456789abcdef"}}})";
  EXPECT_EQ(ParseInfoAnswer(fits).status, InfoAnswer::kOk);
}

// A null fileInfo neither refuses the answer nor stops lan from being read; only hasFileInfo turns
// false.
TEST(InfoAnswerTest, FileInfoThatIsNotAnObjectIsSkipped) {
  InfoAnswer answer = ParseInfoAnswer(R"({"code":0,"data":{"fileInfo":null,"lan":"lan_jp"}})");
  EXPECT_EQ(answer.status, InfoAnswer::kOk);
  EXPECT_FALSE(answer.hasFileInfo);
  EXPECT_EQ(answer.lan, "lan_jp");
}

// The package's bytes are vouched for by TLS or by an MD5: the service's URL
// is https (plain http only from the local stand-in, whose answer carries
// the MD5 too), a command-line URL without an MD5 only https.
TEST(PackageUrlTest, HttpsOrAnMd5VouchesForThePackage) {
  const std::string md5 = "0123456789abcdef0123456789ABCDEF";
  const auto service = PackageUrlOrigin::kService;
  const auto command = PackageUrlOrigin::kCommandLine;
  struct Case {
    const char* url;
    PackageUrlOrigin origin;
    std::string md5;
    bool local;
    bool accepted;
  } cases[] = {
      {"https://dl.example.com/p.7z", service, md5, false, true},
      {"HTTPS://dl.example.com/p.7z", service, md5, false, true},
      {"http://dl.example.com/p.7z", service, md5, false, false},
      {"http://127.0.0.1:8765/package/p.7z", service, md5, true, true},
      {"http://127.0.0.1:8765/package/p.7z", service, "", true, false},
      {"ftp://dl.example.com/p.7z", service, md5, true, false},
      {"file:///C:/p.7z", service, md5, true, false},
      {"https://", service, md5, false, false},
      {"https://dl.example.com/p.7z", command, "", false, true},
      {"http://dl.example.com/p.7z", command, "", false, false},
      {"http://dl.example.com/p.7z", command, "", true, false},
      {"http://dl.example.com/p.7z", command, "not-an-md5", true, false},
      {"http://dl.example.com/p.7z", command, md5, false, true},
      {"\\\\server\\share\\p.7z", command, md5, false, false},
  };
  for (const Case& c : cases) {
    // Names the failing case by its URL, origin, MD5 and local flag, since the cases share one
    // EXPECT.
    SCOPED_TRACE(std::string(c.url) + (c.origin == service ? " service " : " command line ") + c.md5 +
                 (c.local ? " local" : ""));
    EXPECT_EQ(IsAcceptablePackageUrl(c.url, c.origin, c.md5, c.local), c.accepted);
  }
}

struct PathCase {
  const wchar_t* text;
  bool valid;
};

class InstallPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(InstallPathTest, Shape) { EXPECT_EQ(IsWellFormedInstallPath(GetParam().text), GetParam().valid); }

// From the cases: a drive letter, then ":\", is required, in either case, and never a digit. "C:\"
// alone is valid, but any other trailing backslash is refused. Empty components, "." components
// and components that start or end with a dot are refused, as are ':', '*' and '/' after the
// drive. Spaces and a dot inside a name are allowed.
INSTANTIATE_TEST_SUITE_P(Paths, InstallPathTest,
                         testing::Values(PathCase{L"C:\\", true}, PathCase{L"D:\\Program Files\\Plovex", true},
                                         PathCase{L"d:\\a", true}, PathCase{L"C:\\Plovex\\", false},
                                         PathCase{L"C:\\Plovex.", false}, PathCase{L"C:\\a\\.\\b", false},
                                         PathCase{L"C:\\a\\\\b", false}, PathCase{L"C:\\a.\\b", false},
                                         PathCase{L"C:\\a\\.b", false}, PathCase{L"C:\\a:b", false},
                                         PathCase{L"C:\\a*b", false}, PathCase{L"C:\\a/b", false},
                                         PathCase{L"C:", false}, PathCase{L"\\\\server\\share", false},
                                         PathCase{L"1:\\a", false}, PathCase{L"", false},
                                         PathCase{L"C:\\a b\\c.d", true}));

TEST(InfoUrlTest, PathAndQueryOnTheConfiguredEndpoint) {
  // The endpoint has no trailing slash; the fixed path is appended to it, then channel,
  // clientVersion and lan in that order, with the wide lan written as narrow text.
  EXPECT_EQ(BuildInfoUrl("http://127.0.0.1:8765", "en", "1.0.0.2200", L"lan_en"),
            "http://127.0.0.1:8765/downloder/2.0/infoV2?channel=en&clientVersion=1.0.0.2200&lan=lan_en");
}

}  // namespace
