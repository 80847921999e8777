/*
 * Computes a file's MD5 through the system crypto provider and compares it with an expected value
 * given as text, trimmed of blanks and lowercased, so that callers get a match, a mismatch or an
 * unreadable file.
 */
#include "installer/cache/package_check.h"

#include <windows.h>
#include <wincrypt.h>
#include <vector>

namespace {

const DWORD kReadBlock = 1 << 20;

// Trims spaces, tabs, CR and LF from both ends and lowercases letters; an all-blank text gives an
// empty string.
std::string Normalised(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  std::string out = text.substr(begin, end - begin + 1);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool IsMd5Text(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

bool IsWellFormedMd5(const std::string& text) { return IsMd5Text(Normalised(text)); }

bool ComputeFileMd5(HANDLE file, std::string* hex) {
  LARGE_INTEGER start = {};
  // Seeks to the first byte so that the hash covers the whole file, whatever position the handle
  // had.
  if (file == INVALID_HANDLE_VALUE || !SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  Md5Hash hash;
  bool ok = hash.ok();
  std::vector<unsigned char> buffer(kReadBlock);
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), kReadBlock, &got, nullptr)) {
      ok = false;
      break;
    }
    // A successful read of zero bytes marks the end of the file; a read error instead makes the
    // result false.
    if (got == 0) break;
    ok = hash.Add(buffer.data(), got);
  }
  return ok && hash.Finish(hex);
}

bool ComputeFileMd5(const std::wstring& path, std::string* hex) {
  // Shares reads only, so the open fails while another handle holds the file for writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = ComputeFileMd5(file, hex);
  CloseHandle(file);
  return ok;
}

namespace {

PackageCheckResult Compare(bool computed_ok, const std::string& computed, const std::string& expected,
                           std::string* actual) {
  if (!computed_ok) {
    if (actual) actual->clear();
    // A hash that could not be computed clears actual rather than leaving an earlier value in it.
    return kPackageUnreadable;
  }
  if (actual) *actual = computed;
  std::string wanted = Normalised(expected);
  // An expected value that is not 32 hex digits after normalising counts as a mismatch, never as
  // unreadable.
  return IsMd5Text(wanted) && wanted == computed ? kPackageMd5Match : kPackageMd5Mismatch;
}

}  // namespace

bool Md5Matches(const std::string& computed, const std::string& expected) {
  return Compare(true, computed, expected, nullptr) == kPackageMd5Match;
}

PackageCheckResult CheckPackageMd5(const std::wstring& path, const std::string& expected, std::string* actual) {
  std::string computed;
  bool ok = ComputeFileMd5(path, &computed);
  return Compare(ok, computed, expected, actual);
}

PackageCheckResult CheckPackageMd5(HANDLE file, const std::string& expected, std::string* actual) {
  std::string computed;
  bool ok = ComputeFileMd5(file, &computed);
  return Compare(ok, computed, expected, actual);
}
