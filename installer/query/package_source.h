// Which package URLs the install flow downloads. The package's programs run
// with administrator rights, so its bytes must come from the vendor: the
// service's answer always names their MD5 (and its URL is https, except in
// builds that talk to the local stand-in), and a URL given on the command
// line is taken only over https from a host of the build's vendor list
// (an MD5 the same person supplied proves nothing).
#pragma once
#include <string>
#include <vector>

enum class PackageUrlOrigin { kService, kCommandLine };

// True when the flow may download `url` from `origin`; `md5` is the value
// the package will be checked against (empty: none), `local_endpoints` tells
// whether this build's endpoints are on 127.0.0.1.
bool IsAcceptablePackageUrl(const std::string& url, PackageUrlOrigin origin, const std::string& md5,
                            bool local_endpoints);

// Whether this build's endpoints are the local stand-in's.
bool BuildHasLocalEndpoints();

// The hosts the build trusts to serve packages: the service's own host
// (from `info_endpoint`, scheme://host[:port]) and the package hosts the
// service answers with (`package_hosts`, compiled in). A local-endpoints
// build trusts the stand-in's host only.
std::vector<std::string> VendorHosts(const std::string& info_endpoint, const std::vector<std::string>& package_hosts,
                                     bool local_endpoints);
// The package hosts this build was made with.
std::vector<std::string> BuildPackageHosts();

enum class CommandLineUrlVerdict {
  kTaken,
  kMalformed,    // not scheme://host[:port]/path of plain characters
  kNotHttps,     // another scheme (plain http is for the stand-in only)
  kForeignHost,  // a host outside the vendor list
  kNoMd5,        // elevated, and no "-md5:" to check the package against
};

// What becomes of a "-url:" value: taken only over https from a host of
// `vendor_hosts` (case-insensitive; the port does not matter); a
// local-endpoints build also takes plain http from its stand-in.
CommandLineUrlVerdict JudgeCommandLineUrl(const std::string& url, const std::vector<std::string>& vendor_hosts,
                                          bool local_endpoints);
const char* CommandLineUrlVerdictText(CommandLineUrlVerdict verdict);

// The host of url, lower-case, when url is scheme://host[:port] followed by
// nothing or by a path, query or fragment, all of printable ASCII without
// backslashes or user information; empty otherwise. `scheme` receives the
// lower-case scheme.
std::string StrictUrlHost(const std::string& url, std::string* scheme);

// JudgeCommandLineUrl, and while the program runs elevated a well-formed
// "-md5:" (`md5`) is needed too: whoever may start the program elevated
// with a URL must also name the bytes it is to run.
CommandLineUrlVerdict JudgeCommandLineSource(const std::string& url, const std::string& md5,
                                             const std::vector<std::string>& vendor_hosts, bool local_endpoints,
                                             bool elevated);

// Where the request for a "-url:" package (now at `from`) may go after its
// server answered with a redirect to `location` (absolute, or a path on the
// same server): the absolute URL, when JudgeCommandLineUrl takes it; empty
// when it is refused. So an open redirect on a vendor host leads nowhere.
std::string FollowCommandLineRedirect(const std::string& from, const std::string& location,
                                      const std::vector<std::string>& vendor_hosts, bool local_endpoints);

// Start-up: a "-url:" (*url) that JudgeCommandLineSource refuses is dropped
// with its "-md5:" (*md5) and the reason logged; the query then runs as
// without it. `info_endpoint` names the service (scheme://host[:port]);
// `elevated`: the program runs with an elevated token.
void DropRefusedCommandLineUrl(const std::string& info_endpoint, std::string* url, std::string* md5, bool elevated);
// The vendor hosts of this run (the service's host of `info_endpoint`, the
// build's package hosts): where a "-url:" package may come from.
std::vector<std::string> CommandLineVendorHosts(const std::string& info_endpoint);
