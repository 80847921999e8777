/*
 * Judges where a package may be downloaded from. StrictUrlHost reduces a URL to its lower-case
 * host under strict syntax, VendorHosts builds the allowed host list, and JudgeCommandLineUrl
 * combines both with the scheme rule. JudgeCommandLineSource adds the MD5 demand for elevated
 * runs. FollowCommandLineRedirect applies the same judgement to each redirect target, and
 * DropRefusedCommandLineUrl applies it at start-up.
 */
#include "installer/query/package_source.h"

#include <sstream>

#include "installer/cache/package_check.h"
#include "log/log.h"

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  // Something must follow the scheme.
  return text.size() > i;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

bool IsAcceptablePackageUrl(const std::string& url, PackageUrlOrigin origin, const std::string& md5,
                            bool local_endpoints) {
  if (StartsWithNoCase(url, "https://")) return true;
  if (!StartsWithNoCase(url, "http://")) return false;
  if (origin == PackageUrlOrigin::kService) return local_endpoints && IsWellFormedMd5(md5);
  return IsWellFormedMd5(md5);
}

bool BuildHasLocalEndpoints() {
#ifdef PLOVEX_LOCAL_ENDPOINTS_BUILD
  return true;
#else
  return false;
#endif
}

std::string StrictUrlHost(const std::string& url, std::string* scheme) {
  // Every character printable ASCII: no blanks, controls, backslashes (which
  // some parsers read as the path's start) or bytes of another code page.
  for (char c : url) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '\\') return std::string();
  }
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return std::string();
  // The scheme must be letters only, so a scheme such as 'svn+ssh' fails.
  std::string found_scheme = Lower(url.substr(0, colon));
  for (char c : found_scheme)
    if (!(c >= 'a' && c <= 'z')) return std::string();
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  // host[:port]; "@" (user information) and "[" (literal addresses) fail here.
  std::string authority = url.substr(start, end - start);
  // The port is split off at the first colon and is not part of the returned host, so host
  // comparisons ignore it.
  size_t port = authority.find(':');
  std::string host = authority.substr(0, port);
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.front() == '-') return std::string();
  for (char c : host)
    if (!IsHostChar(c)) return std::string();
  if (port != std::string::npos) {
    std::string digits = authority.substr(port + 1);
    // At most five digits keeps stol from overflowing before the range check.
    if (digits.empty() || digits.size() > 5) return std::string();
    for (char c : digits)
      if (c < '0' || c > '9') return std::string();
    long value = std::stol(digits);
    if (value < 1 || value > 65535) return std::string();
  }
  if (scheme) *scheme = found_scheme;
  return Lower(host);
}

std::vector<std::string> BuildPackageHosts() {
  std::vector<std::string> hosts;
#ifdef PLOVEX_PACKAGE_HOSTS
  // The compiled-in list is comma-separated; empty entries, as in 'a,,b', are skipped.
  std::istringstream list(PLOVEX_PACKAGE_HOSTS);
  for (std::string host; std::getline(list, host, ',');)
    if (!host.empty()) hosts.push_back(host);
#endif
  return hosts;
}

std::vector<std::string> VendorHosts(const std::string& info_endpoint, const std::vector<std::string>& package_hosts,
                                     bool local_endpoints) {
  std::vector<std::string> hosts;
  std::string service = StrictUrlHost(info_endpoint, nullptr);
  if (!service.empty()) hosts.push_back(service);
  // A local-endpoints build trusts only the service host, so the list is empty when that endpoint
  // does not parse.
  if (local_endpoints) return hosts;
  // Package hosts are lowered to match StrictUrlHost's output but are not syntax-checked.
  for (const std::string& host : package_hosts) hosts.push_back(Lower(host));
  return hosts;
}

CommandLineUrlVerdict JudgeCommandLineUrl(const std::string& url, const std::vector<std::string>& vendor_hosts,
                                          bool local_endpoints) {
  std::string scheme;
  std::string host = StrictUrlHost(url, &scheme);
  if (host.empty()) return CommandLineUrlVerdict::kMalformed;
  // Only a path may follow the host: a package URL names a file.
  std::string::size_type path = url.find('/', url.find("://") + 3);
  if (path == std::string::npos || url.find_first_of("?#") < path) return CommandLineUrlVerdict::kMalformed;
  if (scheme != "https" && !(local_endpoints && scheme == "http")) return CommandLineUrlVerdict::kNotHttps;
  for (const std::string& vendor : vendor_hosts)
    if (host == vendor) return CommandLineUrlVerdict::kTaken;
  return CommandLineUrlVerdict::kForeignHost;
}

CommandLineUrlVerdict JudgeCommandLineSource(const std::string& url, const std::string& md5,
                                             const std::vector<std::string>& vendor_hosts, bool local_endpoints,
                                             bool elevated) {
  const CommandLineUrlVerdict verdict = JudgeCommandLineUrl(url, vendor_hosts, local_endpoints);
  // The MD5 demand applies only to a URL that would otherwise be taken, so a refused URL keeps its
  // own reason; unelevated runs need no MD5.
  if (verdict == CommandLineUrlVerdict::kTaken && elevated && !IsWellFormedMd5(md5))
    return CommandLineUrlVerdict::kNoMd5;
  return verdict;
}

std::string FollowCommandLineRedirect(const std::string& from, const std::string& location,
                                      const std::vector<std::string>& vendor_hosts, bool local_endpoints) {
  std::string target = location;
  if (!location.empty() && location[0] == '/' && (location.size() < 2 || location[1] != '/')) {
    // A path on the same server.
    std::string scheme;
    if (StrictUrlHost(from, &scheme).empty()) return std::string();
    const size_t path = from.find('/', from.find("://") + 3);
    target = (path == std::string::npos ? from : from.substr(0, path)) + location;
  }
  // Redirect targets meet the same scheme and vendor-host rules as the first URL; an empty result
  // means refused.
  return JudgeCommandLineUrl(target, vendor_hosts, local_endpoints) == CommandLineUrlVerdict::kTaken ? target
                                                                                                      : std::string();
}

const char* CommandLineUrlVerdictText(CommandLineUrlVerdict verdict) {
  switch (verdict) {
    case CommandLineUrlVerdict::kTaken: return "taken";
    case CommandLineUrlVerdict::kMalformed: return "not a plain URL";
    case CommandLineUrlVerdict::kNotHttps: return "not https";
    case CommandLineUrlVerdict::kForeignHost: return "not a host of the vendor";
    case CommandLineUrlVerdict::kNoMd5: return "no -md5: for it";
  }
  // Reached only for a value outside the enum.
  return "";
}

std::vector<std::string> CommandLineVendorHosts(const std::string& info_endpoint) {
  // Recomputed on each call from the endpoint and the compiled-in settings.
  return VendorHosts(info_endpoint, BuildPackageHosts(), BuildHasLocalEndpoints());
}

void DropRefusedCommandLineUrl(const std::string& info_endpoint, std::string* url, std::string* md5, bool elevated) {
  if (url->empty()) return;
  const bool local = BuildHasLocalEndpoints();
  CommandLineUrlVerdict verdict =
      JudgeCommandLineSource(*url, *md5, CommandLineVendorHosts(info_endpoint), local, elevated);
  if (verdict == CommandLineUrlVerdict::kTaken) return;
  // The value is the user's: nothing in it may start a line of its own.
  std::string shown = url->substr(0, 512);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  SIMLOG_ALWAYS("DoApp.cpp", "-url: ignored (%s): %s", CommandLineUrlVerdictText(verdict), shown.c_str());
  // The MD5 belongs to the refused URL, so it is cleared with it.
  url->clear();
  md5->clear();
}
