/*
 * Decides whether a package URL may be downloaded: https always passes, plain http passes only
 * with a well-formed MD5 to check against (and, for a URL named by the service, only when the
 * build uses local endpoints), and any other scheme is refused.
 */
#include "installer/package_source.h"

#include "installer/package_check.h"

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
