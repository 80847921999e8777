/*
 * Picks the proxy a URL should go through from the current user's proxy settings, read through
 * WinHTTP loaded at run time from the system folder. UserProxyFor reads the settings and hands
 * them to ChooseProxy. ChooseProxy asks the PAC resolver first and uses the manual proxy list only
 * when that resolver gives no answer. List and bypass strings are parsed here into a ProxyChoice,
 * which CurlUrl renders as a curl proxy URL. Failed automatic detection is remembered for the
 * whole process.
 */
#include "net/user_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

namespace net {

namespace {

// The longest a DNS name may be written.
const size_t kHostLimit = 253;
const size_t kPacUrlLimit = 2048;

// Characters are cast to unsigned char before tolower, because passing a negative char is
// undefined.
std::string Lower(std::string s) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Plain ASCII, or nothing: a proxy setting holds nothing else.
bool ToAscii(const std::wstring& text, std::string* out) {
  out->clear();
  for (wchar_t c : text) {
    if (c < 0x20 || c > 0x7E) return false;
    out->push_back(char(c));
  }
  return true;
}

// Runs of separators collapse and no empty parts are kept, so "a;; b" gives {"a", "b"}.
std::vector<std::string> Split(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (strchr(separators, c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > kHostLimit) return false;
  // A bracketed IPv6 literal needs at least "[::]" (4 characters) and may hold only hex digits,
  // ':' and '.' inside. Ordinary names are only checked character by character, not label by
  // label.
  if (host.front() == '[') {  // an IPv6 literal
    if (host.size() < 4 || host.back() != ']') return false;
    for (size_t i = 1; i + 1 < host.size(); ++i)
      if (!isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.') return false;
    return true;
  }
  if (host.front() == '-' || host.front() == '.') return false;
  for (char c : host)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  return true;
}

// "host[:port]"; the port is decimal, 1 to 65535.
bool SplitHostPort(const std::string& text, std::string* host, int* port, int default_port) {
  size_t colon = text.rfind(':');
  // With brackets, the port colon must follow ']' directly: "[::1]:8080" gives close=4, colon=5,
  // host "[::1]", port 8080. A trailing ']' means no port, and anything else after ']' fails.
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    colon = close + 1 < text.size() ? close + 1 : std::string::npos;
    if (colon != std::string::npos && text[colon] != ':') return false;
  }
  *host = text.substr(0, colon);
  *port = default_port;
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    // At most five digits, so the value stays at 99999 or below and cannot overflow before the
    // range check.
    if (digits.empty() || digits.size() > 5) return false;
    int value = 0;
    for (char c : digits) {
      if (!isdigit(static_cast<unsigned char>(c))) return false;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    *port = value;
  }
  return IsHostName(*host);
}

struct ListEntry {
  std::string scheme;  // empty: every scheme
  ProxyChoice proxy;
};

// The scheme is set only when '=' is present, so the caller must pass a fresh entry. An unknown
// scheme rejects the token.
bool ParseEntry(const std::string& token, ListEntry* entry) {
  std::string rest = token;
  size_t eq = token.find('=');
  if (eq != std::string::npos) {
    entry->scheme = Lower(token.substr(0, eq));
    rest = token.substr(eq + 1);
    if (entry->scheme != "http" && entry->scheme != "https" && entry->scheme != "ftp" && entry->scheme != "socks")
      return false;
  }
  const bool socks = entry->scheme == "socks";
  // A proxy typed as an address: only an http proxy may be written so.
  if (!socks && Lower(rest.substr(0, 7)) == "http://") {
    rest = rest.substr(7);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
  }
  // A socks entry becomes SOCKS4 with default port 1080; every other entry is HTTP with default
  // port 80.
  entry->proxy.kind = socks ? ProxyChoice::kSocks4 : ProxyChoice::kHttp;
  return SplitHostPort(rest, &entry->proxy.host, &entry->proxy.port, socks ? 1080 : 80);
}

// '*' matches any run of characters; the rest compares as it stands.
bool GlobMatches(const std::string& pattern, const std::string& text) {
  // Only the last '*' is remembered. On a mismatch, the star absorbs one more character and
  // matching resumes after it. "*.lan" against "nas.lan" retries at t=1, 2 and 3 before '.' lines
  // up.
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The scheme and host of an absolute URL, in lower case.
bool SchemeAndHost(const std::string& url, std::string* scheme, std::string* host) {
  size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  *scheme = Lower(url.substr(0, sep));
  std::string authority = url.substr(sep + 3);
  // Path, query and fragment are cut off, then user info up to the last '@'. The port is parsed
  // and checked but discarded.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  int port = 0;
  return SplitHostPort(Lower(authority), host, &port, 0);
}

template <class Fn>
Fn WinHttpFunction(const char* name) {
  // Loaded from the system folder only (it is no known DLL).
  static HMODULE module = [] {
    wchar_t path[MAX_PATH];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    // Leaves room to append "\\winhttp.dll" and its terminator. A return of 0 means the call
    // failed.
    if (n == 0 || n >= MAX_PATH - 16) return HMODULE(nullptr);
    wcscat(path, L"\\winhttp.dll");
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }();
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// Takes a string WinHTTP allocated, cut to the limit, and frees it.
std::wstring TakeWinHttpText(LPWSTR text) {
  if (!text) return std::wstring();
  size_t n = 0;
  while (n <= kProxySettingLimit && text[n]) ++n;
  std::wstring out(text, n);
  GlobalFree(text);
  return out;
}

// Automatic detection that found nothing is not tried again by this process:
// on most networks there is no script to find, and each try costs time.
std::atomic<bool> detection_found_nothing{false};

}  // namespace

std::string ProxyChoice::CurlUrl() const {
  if (kind == kDirect) return std::string();
  return std::string(kind == kSocks4 ? "socks4://" : "http://") + host + ":" + std::to_string(port);
}

// Precedence is the first entry for the URL's scheme, then the first schemeless entry, then the
// first socks entry. Invalid tokens are dropped. "http=a:3128;socks=b" for an https URL gives
// SOCKS4 b:1080. The pointers stay valid because entries is not changed after it is filled.
ProxyChoice ProxyFromList(const std::wstring& list, const std::string& scheme) {
  std::string text;
  if (list.size() > kProxySettingLimit || !ToAscii(list, &text)) return ProxyChoice();
  const ListEntry* for_scheme = nullptr;
  const ListEntry* for_all = nullptr;
  const ListEntry* socks = nullptr;
  std::vector<ListEntry> entries;
  for (const std::string& token : Split(text, "; \t")) {
    ListEntry entry;
    if (ParseEntry(token, &entry)) entries.push_back(entry);
  }
  for (const ListEntry& e : entries) {
    if (e.scheme == scheme && !for_scheme) for_scheme = &e;
    if (e.scheme.empty() && !for_all) for_all = &e;
    if (e.scheme == "socks" && !socks) socks = &e;
  }
  const ListEntry* chosen = for_scheme ? for_scheme : for_all ? for_all : socks;
  return chosen ? chosen->proxy : ProxyChoice();
}

bool BypassesProxy(const std::wstring& bypass, const std::string& host) {
  std::string text;
  if (bypass.empty() || bypass.size() > kProxySettingLimit || !ToAscii(bypass, &text)) return false;
  const std::string name = Lower(host);
  for (std::string entry : Split(Lower(text), "; \t,")) {
    // "<local>" matches a plain name with no dot and no colon, such as "intranet".
    if (entry == "<local>") {
      if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) return true;
      continue;
    }
    size_t sep = entry.find("://");
    if (sep != std::string::npos) entry = entry.substr(sep + 3);
    // A port in the entry: every port of the host is meant here.
    size_t colon = entry.rfind(':');
    // Entries containing ']' keep everything after the last colon, so a bracketed IPv6 entry is
    // matched whole.
    if (colon != std::string::npos && entry.find(']') == std::string::npos) entry = entry.substr(0, colon);
    if (!entry.empty() && GlobMatches(entry, name)) return true;
  }
  return false;
}

ProxyChoice ChooseProxy(const UserProxySettings& settings, const std::string& url, const PacResolver& pac) {
  std::string scheme, host;
  if (!SchemeAndHost(url, &scheme, &host)) return ProxyChoice();
  // A resolver answer is final even when its list is empty (meaning direct); the manual list is
  // consulted only when the resolver returns false. The URL is widened byte by byte.
  if ((settings.autoDetect || !settings.autoConfigUrl.empty()) && pac) {
    std::wstring list;
    if (pac(std::wstring(url.begin(), url.end()), settings, &list)) return ProxyFromList(list, scheme);
  }
  if (!settings.proxy.empty() && !BypassesProxy(settings.bypass, host)) return ProxyFromList(settings.proxy, scheme);
  return ProxyChoice();
}

bool ReadUserProxySettings(UserProxySettings* out) {
  *out = UserProxySettings();
  typedef BOOL(WINAPI * ReadFn)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
  ReadFn read = WinHttpFunction<ReadFn>("WinHttpGetIEProxyConfigForCurrentUser");
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  if (!read || !read(&config)) return false;
  out->autoDetect = config.fAutoDetect != FALSE;
  out->autoConfigUrl = TakeWinHttpText(config.lpszAutoConfigUrl);
  out->proxy = TakeWinHttpText(config.lpszProxy);
  out->bypass = TakeWinHttpText(config.lpszProxyBypass);
  return true;
}

PacResolver SystemPacResolver() {
  return [](const std::wstring& url, const UserProxySettings& settings, std::wstring* list) {
    typedef HINTERNET(WINAPI * OpenFn)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
    typedef BOOL(WINAPI * TimeoutsFn)(HINTERNET, int, int, int, int);
    typedef BOOL(WINAPI * ResolveFn)(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS*, WINHTTP_PROXY_INFO*);
    typedef BOOL(WINAPI * CloseFn)(HINTERNET);
    OpenFn open = WinHttpFunction<OpenFn>("WinHttpOpen");
    TimeoutsFn timeouts = WinHttpFunction<TimeoutsFn>("WinHttpSetTimeouts");
    ResolveFn resolve = WinHttpFunction<ResolveFn>("WinHttpGetProxyForUrl");
    CloseFn close = WinHttpFunction<CloseFn>("WinHttpCloseHandle");
    if (!open || !resolve || !close) return false;

    // Only a script on the web is fetched: WinHTTP reads no other address.
    std::string pac_url;
    // pac_url serves only the scheme check; the original wide string is what WinHTTP receives.
    const bool configured = !settings.autoConfigUrl.empty() && settings.autoConfigUrl.size() <= kPacUrlLimit &&
                            ToAscii(settings.autoConfigUrl, &pac_url) &&
                            (Lower(pac_url.substr(0, 7)) == "http://" || Lower(pac_url.substr(0, 8)) == "https://");
    const bool detect = settings.autoDetect && !detection_found_nothing.load();
    if (!configured && !detect) return false;

    // The session itself uses no proxy. Resolve, connect, send and receive each time out after
    // 5000 ms.
    HINTERNET session = open(L"PlovexDownloader", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return false;
    // Fetching the script may not hold the transfer for long.
    if (timeouts) timeouts(session, 5000, 5000, 5000, 5000);
    bool answered = false;
    // The configured script is tried first; detection is tried only if that gave no answer.
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
      WINHTTP_AUTOPROXY_OPTIONS options = {};
      if (attempt == 0) {
        if (!configured) continue;
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.autoConfigUrl.c_str();
      } else {
        if (!detect) continue;
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      // Never the user's credentials, to whatever server the script names.
      options.fAutoLogonIfChallenged = FALSE;
      WINHTTP_PROXY_INFO info = {};
      if (resolve(session, url.c_str(), &options, &info)) {
        answered = true;
        const std::wstring proxy = TakeWinHttpText(info.lpszProxy);
        // Called only to free the bypass string, which is unused.
        TakeWinHttpText(info.lpszProxyBypass);
        list->clear();
        // An answer that names no proxy leaves the list empty, and ProxyFromList turns that into a
        // direct connection.
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) *list = proxy;
      } else if (attempt == 1) {
        // Only failed detection is remembered; a failing configured URL is tried again on later
        // calls.
        detection_found_nothing = true;
      }
    }
    close(session);
    return answered;
  };
}

// Settings are read afresh on each call; when they cannot be read, the result is a direct
// connection.
ProxyChoice UserProxyFor(const std::string& url) {
  UserProxySettings settings;
  if (!ReadUserProxySettings(&settings)) return ProxyChoice();
  return ChooseProxy(settings, url, SystemPacResolver());
}

}  // namespace net
