// The package the installation downloads, as the download-information
// answer (or the command line) names it. Made once, then handed along.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct PackageDescription {
  std::string url;
  uint64_t size = 0;
  std::string md5;  // checked before anything of the package is used
  std::string version;
  // "-fileurl:": the server's size wins over the one named here.
  bool serverSizeWins = false;
  // A "-url:" package: its requests follow no redirect by themselves, and
  // the download follows one only where this says (the absolute URL, or an
  // empty text when the redirect leads nowhere: only the vendor's hosts).
  // Unset: the service named the package, and its MD5 judges whatever a
  // redirect brings.
  std::function<std::string(const std::string& from, const std::string& location)> redirectRule;
  // A redirect rule follows at most this many redirects.
  static const int kMaxRedirects = 5;
};
