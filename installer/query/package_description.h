// The package the installation downloads, as the download-information
// answer (or the command line) names it. Made once, then handed along.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PackageDescription {
  std::string url;
  uint64_t size = 0;
  std::string md5;  // checked before anything of the package is used
  std::string version;
  // "-fileurl:": the server's size wins over the one named here.
  bool serverSizeWins = false;
  // A "-url:" package: its requests follow no redirect by themselves; the
  // download follows one only to these hosts (the vendor's). Empty: the
  // service named the package, and its MD5 judges whatever a redirect brings.
  std::vector<std::string> redirectHosts;
};
