// The downloaded package's MD5 against the value the service (or "-md5:")
// named, before anything from the package is extracted or run.
#pragma once
#include <windows.h>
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
