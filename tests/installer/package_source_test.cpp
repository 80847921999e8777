// Where a package may come from: the shape of a URL, the build's vendor
// hosts and what becomes of a "-url:" of the command line.
#include <gtest/gtest.h>

#include "app/global.h"
#include "installer/query/package_source.h"

namespace {

using Verdict = CommandLineUrlVerdict;

// "-url:" is taken only over https from a vendor host; an MD5 given beside
// it never decides (it is not even an input of the rule).
TEST(CommandLineUrl, OnlyHttpsFromAVendorHost) {
  const std::vector<std::string> vendor = {"dl.plovex.example.com", "cdn.plovex.example.com"};
  struct Case {
    const char* url;
    bool local;
    Verdict verdict;
  } cases[] = {
      {"https://cdn.plovex.example.com/full/p.7z", false, Verdict::kTaken},
      {"https://dl.plovex.example.com/p.7z?x=1", false, Verdict::kTaken},
      {"HTTPS://CDN.Plovex.Example.COM/p.7z", false, Verdict::kTaken},
      {"https://cdn.plovex.example.com:8443/p.7z", false, Verdict::kTaken},
      // Plain http proves nothing about the bytes, whoever's host it names.
      {"http://cdn.plovex.example.com/p.7z", false, Verdict::kNotHttps},
      {"ftp://cdn.plovex.example.com/p.7z", false, Verdict::kNotHttps},
      {"file://cdn.plovex.example.com/p.7z", true, Verdict::kNotHttps},
      // Hosts of anyone else, and names that only look like ours.
      {"https://evil.example.net/p.7z", false, Verdict::kForeignHost},
      {"https://cdn.plovex.example.com.evil.net/p.7z", false, Verdict::kForeignHost},
      {"https://xcdn.plovex.example.com/p.7z", false, Verdict::kForeignHost},
      {"https://plovex.example.com/p.7z", false, Verdict::kForeignHost},
      {"https://127.0.0.1/p.7z", false, Verdict::kForeignHost},
      // Forms that parsers read differently: refused as they stand.
      {"https://cdn.plovex.example.com@evil.net/p.7z", false, Verdict::kMalformed},
      {"https://evil.net\\@cdn.plovex.example.com/p.7z", false, Verdict::kMalformed},
      {"https://evil.net\\.cdn.plovex.example.com/p.7z", false, Verdict::kMalformed},
      {"https://cdn.plovex.example.com./p.7z", false, Verdict::kMalformed},
      {"https://cdn.plovex.example.com:/p.7z", false, Verdict::kMalformed},
      {"https://cdn.plovex.example.com:99999/p.7z", false, Verdict::kMalformed},
      {"https://cdn.plovex.example.com:44a/p.7z", false, Verdict::kMalformed},
      {"https://[::1]/p.7z", false, Verdict::kMalformed},
      {"https://cdn%2eplovex.example.com/p.7z", false, Verdict::kMalformed},
      {"https://cdn.plovex.example.com/p 1.7z", false, Verdict::kMalformed},
      {"https://cdn.plovex.example.com/p.7z\r\nHost: evil.net", false, Verdict::kMalformed},
      {"https://cdn.plovex.example.com/\xC3\xA9.7z", false, Verdict::kMalformed},
      {"https://cdn.plovex.example.com", false, Verdict::kMalformed},
      {"https://cdn.plovex.example.com?p.7z", false, Verdict::kMalformed},
      {"https:///p.7z", false, Verdict::kMalformed},
      {"//cdn.plovex.example.com/p.7z", false, Verdict::kMalformed},
      {"cdn.plovex.example.com/p.7z", false, Verdict::kMalformed},
      {"\\\\cdn.plovex.example.com\\share\\p.7z", false, Verdict::kMalformed},
      {"C:\\p.7z", false, Verdict::kMalformed},
      {"", false, Verdict::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.local ? " (local build)" : ""));
    EXPECT_EQ(JudgeCommandLineUrl(c.url, vendor, c.local), c.verdict);
  }
}

TEST(CommandLineUrl, TheLocalBuildTakesItsStandInOnly) {
  const std::vector<std::string> standin = VendorHosts("http://127.0.0.1:8765", {"cdn.plovex.example.com"}, true);
  ASSERT_EQ(standin, std::vector<std::string>{"127.0.0.1"}) << "the package hosts are the vendor's, not the stand-in's";
  struct Case {
    const char* url;
    Verdict verdict;
  } cases[] = {
      {"http://127.0.0.1:8765/package/p.7z", Verdict::kTaken},
      {"http://127.0.0.1:40123/package/p.7z", Verdict::kTaken},  // the stand-in of a test takes any port
      {"https://127.0.0.1/package/p.7z", Verdict::kTaken},
      {"http://localhost:8765/package/p.7z", Verdict::kForeignHost},
      {"http://127.0.0.2:8765/package/p.7z", Verdict::kForeignHost},
      {"https://cdn.plovex.example.com/p.7z", Verdict::kForeignHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(JudgeCommandLineUrl(c.url, standin, true), c.verdict);
  }
}

TEST(VendorHostList, ServiceHostAndPackageHosts) {
  EXPECT_EQ(VendorHosts("https://DL.plovex.example.com", {"CDN.plovex.example.com"}, false),
            (std::vector<std::string>{"dl.plovex.example.com", "cdn.plovex.example.com"}));
  EXPECT_EQ(VendorHosts("https://dl.plovex.example.com:443", {}, false),
            std::vector<std::string>{"dl.plovex.example.com"});
  EXPECT_EQ(VendorHosts("", {"cdn.plovex.example.com"}, false), std::vector<std::string>{"cdn.plovex.example.com"})
      << "a build without a service endpoint trusts no empty host";
  EXPECT_TRUE(VendorHosts("not a url", {}, true).empty());
}

// A refused "-url:" goes with its "-md5:"; "-size:" stays for the query to
// replace, as without a URL.
TEST(CommandLineUrl, ARefusedUrlIsDroppedWithItsMd5) {
  struct Case {
    const char* url;
    bool kept;
  } cases[] = {
      {"http://127.0.0.1:8765/package/p.7z", true},
      {"http://localhost:8765/package/p.7z", false},
      {"https://evil.example.net/p.7z", false},
      {"http://127.0.0.1:8765/p.7z\n2026-12-13 forged line", false},
  };
  ASSERT_TRUE(BuildHasLocalEndpoints()) << "the tests are built against the stand-in";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string url = c.url;
    std::string md5 = "0123456789abcdef0123456789abcdef";
    DropRefusedCommandLineUrl("http://127.0.0.1:8765", &url, &md5, true);
    EXPECT_EQ(url, c.kept ? c.url : "");
    EXPECT_EQ(md5.empty(), !c.kept);
  }
}

// Elevated, a "-url:" needs a well-formed "-md5:" as well; unelevated the
// URL's own rule decides.
TEST(CommandLineUrl, ElevatedItNeedsAnMd5) {
  const std::vector<std::string> vendor = {"dl.plovex.example.com"};
  const std::string url = "https://dl.plovex.example.com/p.7z";
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    std::string url;
    std::string md5;
    bool elevated;
    CommandLineUrlVerdict verdict;
  } cases[] = {
      {"with its MD5", url, md5, true, CommandLineUrlVerdict::kTaken},
      {"without an MD5", url, "", true, CommandLineUrlVerdict::kNoMd5},
      {"with a broken MD5", url, "0123", true, CommandLineUrlVerdict::kNoMd5},
      {"unelevated", url, "", false, CommandLineUrlVerdict::kTaken},
      {"a foreign host says so first", "https://evil.example.net/p.7z", "", true, CommandLineUrlVerdict::kForeignHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JudgeCommandLineSource(c.url, c.md5, vendor, false, c.elevated), c.verdict);
  }
  std::string given = "http://127.0.0.1:8765/package/p.7z", none;
  DropRefusedCommandLineUrl("http://127.0.0.1:8765", &given, &none, true);
  EXPECT_TRUE(given.empty()) << "dropped: the query runs as without it";
}

// A "-url:" package's redirect is followed only to a vendor host over https;
// a path on the same server stays there; an open redirect on a vendor host
// that points anywhere else leads nowhere.
TEST(CommandLineUrl, RedirectsOnlyToVendorHosts) {
  const std::vector<std::string> vendor = {"dl.plovex.example.com", "cdn.plovex.example.com"};
  const std::string from = "https://dl.plovex.example.com/go?to=x";
  struct Case {
    const char* location;
    const char* followed;  // "" refused
  } cases[] = {
      {"https://cdn.plovex.example.com/p/1.7z", "https://cdn.plovex.example.com/p/1.7z"},
      {"https://CDN.plovex.example.com:8443/p.7z", "https://CDN.plovex.example.com:8443/p.7z"},
      {"/files/p.7z", "https://dl.plovex.example.com/files/p.7z"},
      {"https://evil.example.net/p.7z", ""},
      {"http://cdn.plovex.example.com/p.7z", ""},
      {"//evil.example.net/p.7z", ""},
      {"https://cdn.plovex.example.com.evil.example.net/p.7z", ""},
      {"https://user@cdn.plovex.example.com/p.7z", ""},
      {"p.7z", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(FollowCommandLineRedirect(from, c.location, vendor, false), c.followed);
  }
  // The stand-in's plain http in a local build.
  EXPECT_EQ(FollowCommandLineRedirect("http://127.0.0.1:8765/a", "/package/p.7z", {"127.0.0.1"}, true),
            "http://127.0.0.1:8765/package/p.7z");
}

}  // namespace
