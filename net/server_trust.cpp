/*
 * Decides whether the local machine's chain engine trusts a TLS server's certificate for a host,
 * apart from the TLS stack's own verdict. MachineTrustsServerCertificate builds the chain and
 * applies the SSL policy. The WinINet and libcurl entry points only fetch the leaf certificate
 * from their connection and free it. CertificateHostOf supplies the host name to match.
 */
#include "net/server_trust.h"

#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
#include <cstring>
#include <curl/curl.h>

#ifndef INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT
#define INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT 105
#endif

bool MachineTrustsServerCertificate(PCCERT_CONTEXT cert, const std::string& host) {
  // With no certificate or no host name there is nothing to match, so the answer is refusal.
  if (!cert || host.empty()) return false;
  CERT_CHAIN_PARA para = {};
  para.cbSize = sizeof para;
  // The chain must be valid for server authentication, not merely for any use.
  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The chain is built by the local machine's engine, which also searches the certificate's own
  // store for intermediates.
  if (!CertGetCertificateChain(HCCE_LOCAL_MACHINE, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain) ||
      !chain)
    return false;
  std::wstring name(host.begin(), host.end());
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = &name[0];
  CERT_CHAIN_POLICY_PARA policy = {};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof status;
  // Both verdicts count: some chain engines leave a partial chain out of
  // the policy's answer.
  bool trusted = chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR &&
                 CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
                 status.dwError == 0;
  CertFreeCertificateChain(chain);
  return trusted;
}

bool MachineTrustsWinInetServer(HINTERNET request, const std::string& host) {
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  DWORD size = sizeof(chain);
  if (!InternetQueryOptionA(request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &chain, &size) || !chain)
    return false;
  // The leaf is the first element of the first simple chain; an empty chain is refused.
  bool trusted = chain->cChain > 0 && chain->rgpChain[0]->cElement > 0 &&
                 MachineTrustsServerCertificate(chain->rgpChain[0]->rgpElement[0]->pCertContext, host);
  CertFreeCertificateChain(chain);
  return trusted;
}

bool MachineTrustsCurlPeer(void* curl_easy, const std::string& host) {
  CURL* easy = static_cast<CURL*>(curl_easy);
  const char* scheme = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme) return false;
  // A plain HTTP transfer has no certificate, so it passes.
  if (_stricmp(scheme, "https") != 0) return true;  // no TLS, nothing to check
  const curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_SCHANNEL || !info->internals)
    return false;
  PCCERT_CONTEXT cert = nullptr;
  if (QueryContextAttributesW(static_cast<CtxtHandle*>(info->internals), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) !=
          SEC_E_OK ||
      !cert)
    return false;
  bool trusted = MachineTrustsServerCertificate(cert, host);
  CertFreeCertificateContext(cert);
  return trusted;
}

std::string CertificateHostOf(const std::string& url) {
  std::string host;
  CURLU* u = curl_url();
  if (!u) return host;
  char* part = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
    host = part;
    // A literal IPv6 host such as "[::1]" is matched without its brackets, as "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  }
  curl_free(part);
  curl_url_cleanup(u);
  return host;
}
