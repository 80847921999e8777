// Whether a TLS server may be believed: its certificate must chain, on the
// local machine's chain engine, to a root of the machine for server
// authentication and name the host asked for. The machine's roots are
// changed only by administrators; any program of the user may add a root
// (or a proxy's root) to the user's store, which the per-user engine that
// WinINet and Schannel use by default would then accept for any host.
#pragma once
#include <windows.h>
#include <wincrypt.h>
#include <wininet.h>
#include <string>

// The decision on a server certificate (its store supplies the
// intermediates the server sent).
bool MachineTrustsServerCertificate(PCCERT_CONTEXT cert, const std::string& host);

// The same for the server of a WinINet request that has its answer's headers
// (https only; the caller passes the URL's scheme and host). Where the
// system cannot hand out the server's chain, nothing is believed.
bool MachineTrustsWinInetServer(HINTERNET request, const std::string& host);

// The same for a libcurl transfer over Schannel (after its handshake): a
// transfer over plain http has nothing to check and passes.
bool MachineTrustsCurlPeer(void* curl_easy, const std::string& host);

// The host of an absolute URL as a certificate must name it (no port, no
// brackets); empty when there is none.
std::string CertificateHostOf(const std::string& url);
