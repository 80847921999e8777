// The proxy a whole-file transfer goes through, from the current user's own
// proxy configuration as WinHTTP reads it (the Internet settings): a PAC
// script when one is set (or, with automatic detection, found), else the
// proxy list and its bypass list. The user can write all of it while this
// program runs with more rights: it is parsed as hostile text, and only a
// well-formed http or socks proxy on a numeric port is ever used. Any
// thread (the transfer's).
#pragma once
#include <functional>
#include <string>

namespace net {

struct UserProxySettings {
  bool autoDetect = false;     // find a PAC script on the network (WPAD)
  std::wstring autoConfigUrl;  // the PAC script's address
  std::wstring proxy;          // "host:port", "http=host:port;https=host:port", ...
  std::wstring bypass;         // "<local>;*.example.com;10.*"
};

// A proxy as libcurl takes it: none (a direct connection) or one of these.
struct ProxyChoice {
  enum Kind { kDirect, kHttp, kSocks4 };
  Kind kind = kDirect;
  std::string host;
  int port = 0;
  // "http://host:port", "socks4://host:port"; empty for a direct connection.
  std::string CurlUrl() const;
};

// Settings longer than this are not a proxy configuration anyone typed.
const size_t kProxySettingLimit = 4096;

// The current user's settings; false when there are none to read.
bool ReadUserProxySettings(UserProxySettings* out);

// Runs the PAC script of `settings` (the configured one, else a detected
// one) for `url`: true with `*list` set to the proxies it names ("host:port"
// entries; empty: connect directly), false when no script could be had or
// run.
typedef std::function<bool(const std::wstring& url, const UserProxySettings& settings, std::wstring* list)>
    PacResolver;
// WinHTTP's, which fetches and runs the script the way the system does.
PacResolver SystemPacResolver();

// The entry of a proxy list that serves `scheme` ("http", "https"): entries
// of the form "[scheme=]host[:port]", separated by ';' or blanks; one for
// the scheme wins over one for every scheme, which wins over a socks entry.
// Malformed entries are skipped; none left: a direct connection.
ProxyChoice ProxyFromList(const std::wstring& list, const std::string& scheme);
// Whether the bypass list sends `host` directly ("<local>": a name without a
// dot; "*" matches any run of characters).
bool BypassesProxy(const std::wstring& bypass, const std::string& host);
// The proxy for `url` under `settings`: the PAC script's answer when there
// is one, else the list unless the host bypasses it, else none.
ProxyChoice ChooseProxy(const UserProxySettings& settings, const std::string& url, const PacResolver& pac);

// ChooseProxy over the current user's settings and the system's PAC runner.
ProxyChoice UserProxyFor(const std::string& url);

}  // namespace net
