// Which servers are believed: only what the machine's chain engine vouches
// for, for the host asked for.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "net/server_trust.h"

namespace {

// Under Wine, ntdll exports wine_get_version; under Windows the lookup returns null.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// A self-signed server certificate for `host`, as anyone can make one.
class SelfSigned {
 public:
  // Encodes the subject in two calls, size first and then data. It opens the named key container,
  // or creates it on first use, and generates a 2048-bit exchange key (the length goes in the
  // upper 16 bits of the flags). Then it self-signs with that container; any failure leaves cert_
  // null.
  explicit SelfSigned(const std::wstring& host) {
    std::wstring subject = L"CN=" + host;
    DWORD size = 0;
    CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr);
    std::string name(size, '\0');
    if (!CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr,
                        reinterpret_cast<BYTE*>(&name[0]), &size, nullptr))
      return;
    CERT_NAME_BLOB blob = {size, reinterpret_cast<BYTE*>(&name[0])};
    CRYPT_KEY_PROV_INFO key = {};
    key.pwszContainerName = const_cast<wchar_t*>(L"plovex-server-trust-test");
    key.dwProvType = PROV_RSA_FULL;
    key.dwFlags = 0;
    key.dwKeySpec = AT_KEYEXCHANGE;
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, key.pwszContainerName, nullptr, PROV_RSA_FULL, 0) &&
        !CryptAcquireContextW(&prov, key.pwszContainerName, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET))
      return;
    HCRYPTKEY k = 0;
    // Only the key handle is released; the key stays in the container that the signing call reads
    // through key.
    if (CryptGenKey(prov, AT_KEYEXCHANGE, 2048 << 16, &k)) CryptDestroyKey(k);
    CryptReleaseContext(prov, 0);
    cert_ = CertCreateSelfSignCertificate(0, &blob, 0, &key, nullptr, nullptr, nullptr, nullptr);
  }
  ~SelfSigned() {
    if (cert_) CertFreeCertificateContext(cert_);
  }
  PCCERT_CONTEXT get() const { return cert_; }

 private:
  PCCERT_CONTEXT cert_ = nullptr;
};

// The certificate is refused for its own host, and a null certificate is refused as well.
TEST(ServerTrust, ACertificateAnyoneCanMakeIsNotBelieved) {
  SelfSigned cert(L"dl.plovex.example.com");
  ASSERT_NE(cert.get(), nullptr);
  EXPECT_FALSE(MachineTrustsServerCertificate(cert.get(), "dl.plovex.example.com"));
  EXPECT_FALSE(MachineTrustsServerCertificate(cert.get(), ""));
  EXPECT_FALSE(MachineTrustsServerCertificate(nullptr, "dl.plovex.example.com"));
}

// The port, path and query are dropped, the brackets around an IPv6 literal are removed, and a
// string that is not a URL gives an empty host.
TEST(ServerTrust, CertificateHostOfAUrl) {
  EXPECT_EQ(CertificateHostOf("https://dl.plovex.example.com:8443/p.7z?x=1"), "dl.plovex.example.com");
  EXPECT_EQ(CertificateHostOf("https://[::1]/p.7z"), "::1");
  EXPECT_EQ(CertificateHostOf("not a url"), "");
}

// A root that the user's own store trusts (here through the user's policy
// store, which needs no confirmation) vouches for nothing: the machine's
// engine does not see it.
TEST(ServerTrust, WindowsOnlyARootOfTheUsersStoreVouchesForNothing) {
  if (UnderWine())
    GTEST_SKIP() << "Wine's chain engines share one root store: that a root added by the user is not the "
                    "machine's shows only on Windows";
  SelfSigned cert(L"dl.plovex.example.com");
  ASSERT_NE(cert.get(), nullptr);
  // The current user's group-policy Root store, which the comment above this test describes.
  HCERTSTORE user_roots = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                        CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY, L"Root");
  ASSERT_NE(user_roots, nullptr);
  PCCERT_CONTEXT added = nullptr;
  // Replacing an existing copy lets a leftover from an earlier run do no harm; added is the
  // store's copy, which is needed to delete it.
  ASSERT_TRUE(CertAddCertificateContextToStore(user_roots, cert.get(), CERT_STORE_ADD_REPLACE_EXISTING, &added));
  CERT_CHAIN_PARA para = {sizeof para};
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ASSERT_TRUE(CertGetCertificateChain(HCCE_CURRENT_USER, cert.get(), nullptr, nullptr, &para, 0, nullptr, &chain));
  // Chain building with the user's engine: the root counts as trusted when the chain does not flag
  // it as untrusted.
  const bool user_trusts = (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) == 0;
  CertFreeCertificateChain(chain);
  const bool machine_trusts = MachineTrustsServerCertificate(cert.get(), "dl.plovex.example.com");
  // Cleanup runs before the assertions, because a failing ASSERT returns early and would leave the
  // root installed.
  CertDeleteCertificateFromStore(added);
  CertCloseStore(user_roots, 0);
  ASSERT_TRUE(user_trusts) << "the user's engine should take the user's root (the test's premise)";
  EXPECT_FALSE(machine_trusts);
}

}  // namespace
