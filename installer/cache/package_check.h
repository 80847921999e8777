// The downloaded package's MD5 against the value the service (or "-md5:")
// named, before anything from the package is extracted or run.
#pragma once
#include <windows.h>
#include <wincrypt.h>
#include <string>

enum PackageCheckResult {
  kPackageMd5Match = 0,
  kPackageMd5Mismatch = 1,   // also an expected value that is not 32 hex digits
  kPackageUnreadable = 2,    // missing file or a read error
};

// True when `text` (ignoring case and surrounding blanks) is 32 hex digits.
bool IsWellFormedMd5(const std::string& text);

// The MD5 of the file as 32 lowercase hex digits; false when the file cannot
// be read to its end.
bool ComputeFileMd5(const std::wstring& path, std::string* hex);

// The same from the first byte of an open file (read access).
bool ComputeFileMd5(HANDLE file, std::string* hex);

// Compares the file's MD5 with `expected` ignoring case and surrounding
// blanks. `actual` (may be null) receives the computed value.
PackageCheckResult CheckPackageMd5(const std::wstring& path, const std::string& expected,
                                   std::string* actual = nullptr);
// The same through an open file: the bytes hashed are the bytes that stay
// behind the handle.
PackageCheckResult CheckPackageMd5(HANDLE file, const std::string& expected, std::string* actual = nullptr);

// Whether a computed MD5 (lowercase hex) is the expected one, which is
// compared ignoring case and surrounding blanks.
bool Md5Matches(const std::string& computed, const std::string& expected);

// An MD5 fed piece by piece (the system's crypto provider).
class Md5Hash {
 public:
  Md5Hash(const Md5Hash&) = delete;
  Md5Hash& operator=(const Md5Hash&) = delete;
  Md5Hash() {
    if (!CryptAcquireContextW(&provider_, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
      provider_ = 0;
    if (provider_ && !CryptCreateHash(provider_, CALG_MD5, 0, 0, &hash_)) hash_ = 0;
  }
  ~Md5Hash() {
    if (hash_) CryptDestroyHash(hash_);
    if (provider_) CryptReleaseContext(provider_, 0);
  }
  bool ok() const { return hash_ != 0; }
  bool Add(const unsigned char* data, DWORD size) { return CryptHashData(hash_, data, size, 0) != FALSE; }
  bool Finish(std::string* hex) {
    BYTE digest[16];
    DWORD size = sizeof(digest);
    if (!CryptGetHashParam(hash_, HP_HASHVAL, digest, &size, 0) || size != sizeof(digest)) return false;
    static const char kDigits[] = "0123456789abcdef";
    hex->clear();
    for (BYTE b : digest) {
      hex->push_back(kDigits[b >> 4]);
      hex->push_back(kDigits[b & 15]);
    }
    return true;
  }

 private:
  HCRYPTPROV provider_ = 0;
  HCRYPTHASH hash_ = 0;
};
