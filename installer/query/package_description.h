// The package the installation downloads, as the download-information
// answer (or the command line) names it. Made once, then handed along.
#pragma once
#include <cstdint>
#include <string>

struct PackageDescription {
  std::string url;
  uint64_t size = 0;
  std::string md5;  // checked before anything of the package is used
  std::string version;
  // "-fileurl:": the server's size wins over the one named here.
  bool serverSizeWins = false;
};
