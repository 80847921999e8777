// The whole-file transfer behind the user's proxy: the proxy lists, bypass
// lists and PAC answers it takes or refuses (they are the user's to write,
// and this program runs with more rights), and the fallback reaching a
// package only through a small forward proxy on 127.0.0.1 that the test
// starts, configured where the user configures it (the Internet settings
// of the current user, as WinHTTP reads them) or by a PAC script.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <gtest/gtest.h>
#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/curl_file_download.h"
#include "net/user_proxy.h"
#include "tests/net/net_test_util.h"

namespace {

using net::ProxyChoice;
using net::UserProxySettings;
using namespace nettest;
using testserver::WinePath;

// Reduces a choice to the URL curl would be given, or to "direct" when that URL is empty, so each
// case compares a single string.
std::string Describe(const ProxyChoice& p) { return p.CurlUrl().empty() ? "direct" : p.CurlUrl(); }

TEST(ProxyList, TakesAWellFormedProxyForTheSchemeAndNothingElse) {
  // Turned below into a 305-character entry, so a host name that is too long is expected to give
  // direct.
  const std::string long_host(300, 'a');
  struct Case {
    std::wstring list;
    // The scheme of the URL being fetched, which selects the matching "scheme=" entry in the list.
    const char* scheme;
    const char* chosen;
  } cases[] = {
      {L"proxy.example:8080", "http", "http://proxy.example:8080"},
      {L"proxy.example:8080", "https", "http://proxy.example:8080"},
      {L"proxy.example", "http", "http://proxy.example:80"},  // the port WinINet assumes
      {L"http=web:3128;https=secure:3129", "https", "http://secure:3129"},
      {L"http=web:3128;https=secure:3129", "http", "http://web:3128"},
      {L"ftp=f:21 any:8000", "https", "http://any:8000"},  // blanks separate too
      {L"socks=s.example:1081", "https", "socks4://s.example:1081"},
      {L"socks=s.example", "http", "socks4://s.example:1080"},
      {L"https=secure:1;socks=s:2", "http", "socks4://s:2"},
      {L"http://typed.example:8080/", "http", "http://typed.example:8080"},
      {L"[::1]:8080", "http", "http://[::1]:8080"},
      {L"10.0.0.1:8080", "http", "http://10.0.0.1:8080"},
      // Malformed entries are skipped; the next good one serves.
      {L"bad_host:1;good:2", "http", "http://good:2"},
      {L"user:secret@proxy:8080;good:2", "http", "http://good:2"},
      {L"proxy:0;proxy:65536;proxy:8o80;proxy:-1;good:2", "http", "http://good:2"},
      {L"gopher=g:70;good:2", "http", "http://good:2"},
      // Nothing usable: a direct connection, never a guess.
      {L"", "http", "direct"},
      {L"https=secure:3129", "http", "direct"},
      {L"proxy:8080/path", "http", "direct"},
      {L"-proxy:8080", "http", "direct"},
      {L"pr\u00f6xy:8080", "http", "direct"},  // not ASCII
      {L"proxy:8080\r\nX-Injected: 1", "http", "direct"},
      {std::wstring(long_host.begin(), long_host.end()) + L":8080", "http", "direct"},
      {std::wstring(net::kProxySettingLimit + 1, L'a'), "http", "direct"},
      {L"[::1:8080", "http", "direct"},
      {L"socks=s:1080x", "http", "direct"},
  };
  for (const Case& c : cases) {
    // Only the first 60 characters go into the trace, because one list runs to kProxySettingLimit
    // + 1 characters.
    SCOPED_TRACE(Narrow(c.list.substr(0, 60)) + " for " + c.scheme);
    EXPECT_EQ(Describe(net::ProxyFromList(c.list, c.scheme)), c.chosen);
  }
}

TEST(ProxyBypass, LocalNamesAndPatterns) {
  struct Case {
    const wchar_t* bypass;
    const char* host;
    bool bypasses;
  } cases[] = {
      {L"<local>", "intranet", true},
      {L"<local>", "cdn.example.com", false},
      {L"<local>", "127.0.0.1", false},
      {L"*.example.com", "cdn.example.com", true},
      {L"*.example.com", "example.com", false},
      {L"*.EXAMPLE.com", "Cdn.Example.COM", true},
      {L"10.*", "10.1.2.3", true},
      {L"10.*", "110.1.2.3", false},
      {L"cdn.example.com;<local>", "cdn.example.com", true},
      {L"http://cdn.example.com:8080", "cdn.example.com", true},  // scheme and port are not looked at
      {L"*", "anything.at.all", true},
      {L"", "cdn.example.com", false},
      {L"cdn.\u00e9xample.com", "cdn.example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.bypass) + " / " + c.host);
    EXPECT_EQ(net::BypassesProxy(c.bypass, c.host), c.bypasses);
  }
}

// The PAC script's answer decides when there is one; without one (no script
// to be had) the lists do.
TEST(ProxyChoiceTest, ThePacAnswerThenTheListsThenNothing) {
  // One row per setting combination. The PAC evaluator is a lambda whose answer the row fixes, so
  // ChooseProxy is tested without fetching or running a script.
  struct Case {
    const char* name;
    bool auto_detect;
    std::wstring pac_url;
    std::wstring proxy, bypass;
    int pac;  // -1: no script can be had, 0: DIRECT, 1: a proxy
    const char* url;
    // The expected Describe result, either a proxy URL or "direct".
    const char* chosen;
    // How often ChooseProxy must call the evaluator: once when a script URL is set or
    // auto-detection is on, and never otherwise, even for a string that is not a URL.
    int pac_runs;
  } cases[] = {
      {"no settings", false, L"", L"", L"", 1, "http://cdn.example.test/p.7z", "direct", 0},
      {"a list", false, L"", L"list:8080", L"", 1, "http://cdn.example.test/p.7z", "http://list:8080", 0},
      {"a bypassed host", false, L"", L"list:8080", L"*.example.test", 1, "http://cdn.example.test/p.7z", "direct",
       0},
      {"a PAC script", false, L"http://wpad.test/p.pac", L"list:8080", L"", 1, "https://cdn.example.test/p.7z",
       "http://pac:3128", 1},
      {"a PAC script that says DIRECT", false, L"http://wpad.test/p.pac", L"list:8080", L"", 0,
       "http://cdn.example.test/p.7z", "direct", 1},
      {"a PAC script that cannot be had", false, L"http://wpad.test/p.pac", L"list:8080", L"", -1,
       "http://cdn.example.test/p.7z", "http://list:8080", 1},
      {"detection", true, L"", L"", L"", 1, "http://cdn.example.test/p.7z", "http://pac:3128", 1},
      {"detection that finds nothing", true, L"", L"list:8080", L"", -1, "http://cdn.example.test/p.7z",
       "http://list:8080", 1},
      {"credentials in the URL are not the host", false, L"", L"list:8080", L"cdn.example.test", 1,
       "http://list.evil@cdn.example.test/p.7z", "direct", 0},
      {"not a URL", false, L"", L"list:8080", L"", 1, "cdn.example.test/p.7z", "direct", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are built fresh for each row, so no field carries over from the previous case.
    UserProxySettings settings;
    settings.autoDetect = c.auto_detect;
    settings.autoConfigUrl = c.pac_url;
    settings.proxy = c.proxy;
    settings.bypass = c.bypass;
    int runs = 0;
    // The evaluator checks that it receives the whole request URL. It returns false when the row
    // says no script can be had, and otherwise writes either a one-proxy list or an empty list,
    // which means DIRECT.
    auto pac = [&](const std::wstring& url, const UserProxySettings&, std::wstring* list) {
      ++runs;
      EXPECT_EQ(Narrow(url), c.url);
      if (c.pac < 0) return false;
      *list = c.pac ? L"pac:3128" : L"";
      return true;
    };
    // For example, in "a PAC script that cannot be had" the evaluator returns false, so
    // ChooseProxy falls back to list:8080 and runs ends at 1. In the credentials row the real host
    // is cdn.example.test, which is bypassed, so the result is direct.
    EXPECT_EQ(Describe(net::ChooseProxy(settings, c.url, pac)), c.chosen);
    EXPECT_EQ(runs, c.pac_runs);
  }
}

// ---- the fallback behind a real proxy ---------------------------------------------------

// A forward proxy on 127.0.0.1: takes "GET http://host:port/path", fetches
// it from 127.0.0.1:port whatever the host, and records what it was asked.
class ForwardProxy {
 public:
  // The zeroed address leaves port 0, so the system picks a free loopback port, which getsockname
  // then reads back. The return value of WSAStartup is not checked. port() means nothing until
  // Start has returned true.
  bool Start() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 8) != 0) return false;
    int len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // One thread serves connections one after another, so requests_ keeps them in order of
    // arrival.
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  // Closing the listener makes the blocking accept in Serve fail. That ends the loop and lets join
  // return.
  ~ForwardProxy() {
    closesocket(listener_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // Returns a copy taken under the lock, because the serving thread appends at the same time.
  // Tests compare its size before and after each download.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    for (;;) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;  // the listener was closed
      Relay(client);
      closesocket(client);
    }
  }
  // Reads until the blank line that ends the request head and relays only that head. A connection
  // that closes earlier is dropped without being recorded.
  void Relay(SOCKET client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, size_t(n));
    }
    const size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The request line is recorded before it is parsed, so the tests see exactly what the client
      // sent.
      requests_.push_back(line);
    }
    // "GET http://host:port/path HTTP/1.1"
    const size_t url_at = line.find(' ') + 1;
    const size_t url_end = line.find(' ', url_at);
    const std::string url = line.substr(url_at, url_end - url_at);
    const size_t authority = url.find("://");
    if (authority == std::string::npos) return;
    const size_t path_at = url.find('/', authority + 3);
    const std::string host_port = url.substr(authority + 3, path_at - authority - 3);
    const size_t colon = host_port.rfind(':');
    // Port 80 is assumed when none is given. The host name is never resolved, because every
    // request goes to 127.0.0.1.
    const int port = colon == std::string::npos ? 80 : atoi(host_port.c_str() + colon + 1);
    std::string request = line.substr(0, url_at) + url.substr(path_at) + line.substr(url_end) + "\r\n";
    // One answer per connection: the relay ends when the server closes.
    size_t at = line_end + 2;
    // Copies the client's headers except Connection and Proxy-Connection. These are replaced by
    // "Connection: close", so the server ends its answer by closing, which is what ends the copy
    // loop below.
    while (at < head.size()) {
      size_t end = head.find("\r\n", at);
      std::string header = head.substr(at, end - at);
      at = end + 2;
      if (header.empty()) break;
      std::string lower = header;
      // The lowercased copy is used only for comparing. The header is forwarded with its original
      // case.
      for (char& ch : lower) ch = char(tolower(static_cast<unsigned char>(ch)));
      if (lower.compare(0, 11, "connection:") == 0 || lower.compare(0, 17, "proxy-connection:") == 0) continue;
      request += header + "\r\n";
    }
    request += "Connection: close\r\n\r\n";
    SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(u_short(port));
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(server, request.data(), int(request.size()), 0) == int(request.size())) {
      // Streams the server's bytes to the client until the server closes or a send to the client
      // falls short.
      for (int n; (n = recv(server, buf, sizeof buf, 0)) > 0;)
        if (send(client, buf, n, 0) != n) break;
    }
    closesocket(server);
  }

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The current user's registry for this process only: a scratch key stands
// in for HKEY_CURRENT_USER, so the session's other programs keep their own
// Internet settings.
class ScratchUserHive {
 public:
  // Creates a key, named after the process id, under the real HKEY_CURRENT_USER. It then redirects
  // this process's predefined HKEY_CURRENT_USER handle to that key, so later reads and writes
  // through HKEY_CURRENT_USER land in the scratch key. overridden_ records whether the redirect
  // took effect.
  ScratchUserHive() {
    path_ = L"Software\\PlovexProxyTest" + std::to_wstring(GetCurrentProcessId());
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr);
    overridden_ = RegOverridePredefKey(HKEY_CURRENT_USER, root_) == ERROR_SUCCESS;
  }
  // The redirect is undone first, so that HKEY_CURRENT_USER in RegDeleteTreeW names the real hive,
  // where the scratch key lives.
  ~ScratchUserHive() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(root_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  bool overridden() const { return overridden_; }
  // The Internet settings as the control panel writes them.
  bool SetInternetSettings(DWORD flags, const std::string& proxy, const std::string& bypass,
                           const std::string& pac_url) {
    // The value is built as three 32-bit numbers in the machine's byte order, then three
    // length-prefixed strings, then 32 zero bytes.
    std::string blob;
    auto put32 = [&blob](DWORD v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
    auto put_text = [&](const std::string& s) {
      put32(DWORD(s.size()));
      blob += s;
    };
    put32(0x46);  // the format's version
    put32(1);     // its change counter
    put32(flags);
    put_text(proxy);
    put_text(bypass);
    put_text(pac_url);
    blob.append(32, '\0');
    HKEY key = nullptr;
    // HKEY_CURRENT_USER is redirected here, so this key is created inside the scratch key and not
    // in the user's real settings.
    if (RegCreateKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    bool ok = RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(blob.data()), DWORD(blob.size())) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
  }

 private:
  std::wstring path_;
  HKEY root_ = nullptr;
  bool overridden_ = false;
};

// Written as the third 32-bit number of the settings value. The cases below use each flag on its
// own.
const DWORD kDirectFlag = 1, kProxyFlag = 2, kPacFlag = 4;

// One proxy and one package serve every row. Each row installs its own settings in a fresh scratch
// hive. package.invalid resolves nowhere, so fetching it proves the proxy was used, while the
// localhost URL shows the direct path.
TEST(ProxiedFallback, ReachesThePackageOnlyThroughTheUsersProxy) {
  testserver::TestServer* server = SharedServer();
  ASSERT_TRUE(server->Reset());
  ForwardProxy proxy;
  ASSERT_TRUE(proxy.Start());
  const std::string proxy_at = "127.0.0.1:" + std::to_string(proxy.port());
  const std::string data = Pattern(700000, 77);
  ASSERT_TRUE(server->WriteFile("proxied/package.7z", data));
  // Served by the test server; the package host in it exists nowhere else.
  ASSERT_TRUE(server->WriteFile("proxied/proxy.pac",
                                "function FindProxyForURL(url, host) {\n"
                                "  if (host == \"package.invalid\") return \"PROXY " + proxy_at + "\";\n"
                                "  return \"DIRECT\";\n}\n"));
  const std::string port = std::to_string(server->port());
  const std::string hidden = "http://package.invalid:" + port + "/proxied/package.7z";
  const std::string local = "http://localhost:" + port + "/proxied/package.7z";
  const std::wstring target = WinePath(testserver::BinaryDir() + "/tests/net/scratch-proxy.7z");

  struct Case {
    const char* name;
    DWORD flags;
    std::string list, bypass, pac;
    std::string url;
    bool arrives;
    bool through_proxy;
  } cases[] = {
      {"the user's proxy", kProxyFlag, proxy_at, "<local>", "", hidden, true, true},
      {"a proxy for http only", kProxyFlag, "http=" + proxy_at + ";https=127.0.0.1:9", "", "", hidden, true, true},
      {"the user's PAC file", kPacFlag, "", "", server->Url("/proxied/proxy.pac"), hidden, true, true},
      {"the PAC file says DIRECT", kPacFlag, "", "", server->Url("/proxied/proxy.pac"), local, true, false},
      {"a host the bypass list names", kProxyFlag, proxy_at, "<local>", "", local, true, false},
      // Behind a proxy nothing goes without it.
      {"no proxy set", kDirectFlag, "", "", "", hidden, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchUserHive hive;
    ASSERT_TRUE(hive.overridden());
    ASSERT_TRUE(hive.SetInternetSettings(c.flags, c.list, c.bypass, c.pac));
    // The count taken before the download, so that only this row's proxied requests are counted.
    const size_t asked = proxy.Requests().size();
    CurlFileDownload download;
    EXPECT_EQ(download.Download(c.url, target, data.size()), c.arrives) << download.result;
    if (c.arrives) {
      EXPECT_TRUE(ReadBytes(target) == data);
    }
    const std::vector<std::string> requests = proxy.Requests();
    // A row that goes through the proxy must add exactly one request and every other row must add
    // none. For example, the PAC row that says DIRECT for localhost must leave the count
    // unchanged.
    ASSERT_EQ(requests.size() - asked, c.through_proxy ? 1u : 0u);
    if (c.through_proxy) {
      // The proxy must receive the absolute URL form, and download.proxy must name the proxy that
      // was chosen.
      EXPECT_EQ(requests.back(), "GET " + c.url + " HTTP/1.1");
      EXPECT_EQ(download.proxy, "http://" + proxy_at);
    } else {
      EXPECT_EQ(download.proxy, "");
    }
    // Removed so that the next row starts with no target file.
    DeleteFileW(target.c_str());
  }
}

// A proxy in the environment is not the user's configuration: a program
// with fewer rights may have set it for ours.
TEST(ProxiedFallback, TheEnvironmentNamesNoProxy) {
  // With settings that say direct, the usual proxy variables are set in this process around the
  // download. The fetch must still come straight from the server.
  testserver::TestServer* server = SharedServer();
  ASSERT_TRUE(server->Reset());
  const std::string data = Pattern(100000, 78);
  ASSERT_TRUE(server->WriteFile("proxied/env.bin", data));
  ScratchUserHive hive;
  ASSERT_TRUE(hive.overridden());
  ASSERT_TRUE(hive.SetInternetSettings(kDirectFlag, "", "", ""));
  const std::wstring target = WinePath(testserver::BinaryDir() + "/tests/net/scratch-env.bin");
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) SetEnvironmentVariableA(name, "127.0.0.1:9");
  CurlFileDownload download;
  EXPECT_TRUE(download.Download(server->Url("/proxied/env.bin"), target, data.size())) << download.result;
  // Passing nullptr deletes the variables, so later tests in this process see none of them.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) SetEnvironmentVariableA(name, nullptr);
  EXPECT_TRUE(ReadBytes(target) == data);
  DeleteFileW(target.c_str());
}

}  // namespace
