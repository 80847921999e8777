// Which package URLs the install flow downloads. The package's programs run
// with administrator rights, so its bytes must be vouched for: the vendor's
// answer always names their MD5 (and its URL is https, except in builds that
// talk to the local stand-in), and a URL given on the command line without
// an MD5 is only taken over https.
#pragma once
#include <string>

enum class PackageUrlOrigin { kService, kCommandLine };

// True when the flow may download `url` from `origin`; `md5` is the value
// the package will be checked against (empty: none), `local_endpoints` tells
// whether this build's endpoints are on 127.0.0.1.
bool IsAcceptablePackageUrl(const std::string& url, PackageUrlOrigin origin, const std::string& md5,
                            bool local_endpoints);

// Whether this build's endpoints are the local stand-in's.
bool BuildHasLocalEndpoints();
