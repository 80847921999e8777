/*
 * Saves and restores the record of which byte ranges of a package file are already written, so
 * that a download can resume. EncodeJournal lays out a fixed little-endian record that ends in an
 * MD5 of its own bytes. DecodeJournal accepts only a record whose digest, version, limits and
 * range order all hold. WriteJournal flushes the package file, stamps the journal with that file's
 * volume and index, and moves a fully flushed ".new" file over the old journal. ReadJournal
 * answers kResume only when the journal decodes, names the same URL, size and MD5, and the package
 * file is still that file at that size.
 */
#include "installer/cache/download_journal.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "installer/cache/package_check.h"
#include "system/file_util.h"

namespace {

const char kMagic[8] = {'P', 'L', 'V', 'X', 'J', 'R', 'N', 'L'};
const uint32_t kVersion = 1;
const size_t kUrlLimit = 8192;
// Length of a raw MD5: both the package's field and the trailing digest of the journal's own
// bytes.
const size_t kDigestBytes = 16;
// Far more than a journal of kJournalRangeLimit ranges and a long URL.
const DWORD kJournalFileLimit = 2u << 20;

// Writes v least significant byte first, so 0x01020304 becomes 04 03 02 01.
void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(char((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(char((v >> (8 * i)) & 0xFF));
}

// Reads little-endian fields from a byte string; any read past its end
// fails every later read.
class Reader {
 public:
  // end bounds every read. DecodeJournal passes the length without the trailing digest, so the
  // digest is never read as a field. at_ never passes end_, so end_ - at_ cannot wrap.
  Reader(const std::string& bytes, size_t end) : bytes_(bytes), end_(end) {}
  bool U32(uint32_t* v) {
    uint64_t w = 0;
    if (!Take(4, &w)) return false;
    *v = uint32_t(w);
    return true;
  }
  bool U64(uint64_t* v) { return Take(8, v); }
  bool Text(size_t length, std::string* out) {
    // A failed read clears ok_ and leaves out untouched; the value of the assignment is the false
    // returned.
    if (!ok_ || length > end_ - at_) return ok_ = false;
    out->assign(bytes_, at_, length);
    at_ += length;
    return true;
  }
  // True only if every read succeeded and reached exactly end, so any bytes after the last range
  // make the journal refused.
  bool AtEnd() const { return ok_ && at_ == end_; }

 private:
  bool Take(size_t n, uint64_t* v) {
    if (!ok_ || n > end_ - at_) return ok_ = false;
    uint64_t w = 0;
    // Little-endian: bytes 04 03 02 01 give 0x01020304. The uint8_t cast stops a negative char
    // from sign-extending into the high bits.
    for (size_t i = 0; i < n; ++i) w |= uint64_t(uint8_t(bytes_[at_ + i])) << (8 * i);
    at_ += n;
    *v = w;
    return true;
  }
  const std::string& bytes_;
  size_t end_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Hashes the first length bytes and gives 32 lowercase hex digits; false when the provider could
// not be opened or hashing fails.
bool Digest(const std::string& bytes, size_t length, std::string* hex) {
  Md5Hash hash;
  return hash.ok() && hash.Add(reinterpret_cast<const unsigned char*>(bytes.data()), DWORD(length)) &&
         hash.Finish(hex);
}

// Drops spaces and tabs and lowercases A to F, so an MD5 given with capitals or blanks compares
// equal to the lowercase one a decoded journal holds.
std::string LowerMd5(const std::string& md5) {
  std::string out;
  for (char c : md5) {
    if (c == ' ' || c == '\t') continue;
    out.push_back(c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c);
  }
  return out;
}

// Expects lowercase hex: "a3" gives the byte 0xA3, with 'a' as 10 in the high nibble plus 3. An
// odd trailing digit is dropped, so 32 digits yield 16 bytes.
std::string HexToBytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out.push_back(char(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

// Opens a plain file (never through a link) and reads its identity and size.
HANDLE OpenPlain(const std::wstring& path, DWORD access, PackageFileId* id, uint64_t* size) {
  // The share flags let other handles read, write or delete the file meanwhile.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, and the attribute
  // check below then refuses it.
  HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  id->volume = info.dwVolumeSerialNumber;
  // The volume serial and the 64-bit file index identify the file; a file deleted and created anew
  // under the same name gets another index.
  id->index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  *size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return file;
}

}  // namespace

// Layout: magic, version, URL length and URL, size, MD5 as 16 raw bytes, volume, file index, range
// count, then each range as start and end, followed by the MD5 of everything before. A 10-byte URL
// with no ranges makes a 66-byte body plus the 16-byte digest, 82 bytes in all.
std::string EncodeJournal(const DownloadJournal& journal) {
  std::string out(kMagic, sizeof kMagic);
  PutU32(&out, kVersion);
  PutU32(&out, uint32_t(journal.url.size()));
  out += journal.url;
  PutU64(&out, journal.size);
  out += HexToBytes(LowerMd5(journal.md5));
  PutU32(&out, journal.file.volume);
  PutU64(&out, journal.file.index);
  PutU32(&out, uint32_t(journal.ranges.Count()));
  journal.ranges.ForEach([&out](uint64_t start, uint64_t end) {
    PutU64(&out, start);
    PutU64(&out, end);
  });
  std::string hex;
  // If no digest can be computed, nothing is appended and DecodeJournal will refuse the result.
  if (Digest(out, out.size(), &hex)) out += HexToBytes(hex);
  return out;
}

bool DecodeJournal(const std::string& bytes, DownloadJournal* out) {
  // Checked before any hashing: anything shorter than magic plus digest (24 bytes), or with
  // another magic, is refused at once.
  if (bytes.size() < sizeof kMagic + kDigestBytes || memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  const size_t body = bytes.size() - kDigestBytes;
  std::string hex;
  // The last 16 bytes must equal the MD5 of all the bytes before them, so a torn or altered
  // journal fails here before any field is trusted.
  if (!Digest(bytes, body, &hex) || HexToBytes(hex) != bytes.substr(body)) return false;
  Reader r(bytes, body);
  std::string magic, md5;
  uint32_t version = 0, url_length = 0, count = 0;
  DownloadJournal journal;
  // Each limit is checked before it sizes a read: the URL may be at most kUrlLimit bytes and the
  // count at most kJournalRangeLimit. The magic is read again only to step past it.
  if (!r.Text(sizeof kMagic, &magic) || !r.U32(&version) || version != kVersion || !r.U32(&url_length) ||
      url_length > kUrlLimit || !r.Text(url_length, &journal.url) || !r.U64(&journal.size) ||
      !r.Text(16, &md5) || !r.U32(&journal.file.volume) || !r.U64(&journal.file.index) || !r.U32(&count) ||
      count > kJournalRangeLimit)
    return false;
  // Turns the 16 raw bytes back into 32 lowercase hex digits, the form that LowerMd5 gives the
  // package's MD5 for the comparison in ReadJournal.
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned char c : md5) {
    journal.md5.push_back(kDigits[c >> 4]);
    journal.md5.push_back(kDigits[c & 15]);
  }
  // Each start must lie above the previous end, so touching ranges such as [0,10) and [10,20) are
  // refused as well.
  uint64_t last_end = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t start = 0, end = 0;
    if (!r.U64(&start) || !r.U64(&end)) return false;
    // In order, apart, non-empty and inside the package: as the download
    // keeps them; anything else was not written by it.
    if (start >= end || end > journal.size || (i > 0 && start <= last_end)) return false;
    journal.ranges.Add(start, end);
    last_end = end;
  }
  if (!r.AtEnd()) return false;
  *out = std::move(journal);
  return true;
}

std::wstring JournalPathOf(const std::wstring& package_path) { return package_path + L".journal"; }

// The URL limit is the one DecodeJournal enforces, so any journal this allows to be written can
// also be read back.
bool IsResumablePackage(const PackageDescription& package) {
  return package.size != 0 && IsWellFormedMd5(package.md5) && !package.url.empty() &&
         package.url.size() <= kUrlLimit;
}

const char* JournalVerdictText(JournalVerdict verdict) {
  switch (verdict) {
    case JournalVerdict::kResume: return "resume";
    case JournalVerdict::kAbsent: return "no journal";
    case JournalVerdict::kUnreadable: return "journal unreadable";
    case JournalVerdict::kOtherPackage: return "journal of another package";
    case JournalVerdict::kFileDisagrees: return "package file disagrees with its journal";
    case JournalVerdict::kNotResumable: return "package without an MD5";
  }
  return "?";
}

JournalVerdict ReadJournal(const std::wstring& package_path, const PackageDescription& package,
                           base::ByteRanges* present) {
  // Cleared first, so every verdict except kResume leaves present empty.
  present->Clear();
  if (!IsResumablePackage(package)) return JournalVerdict::kNotResumable;
  PackageFileId journal_id;
  uint64_t journal_size = 0;
  HANDLE file = OpenPlain(JournalPathOf(package_path), GENERIC_READ, &journal_id, &journal_size);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Only a missing file or folder means there is no journal; any other failure to open counts as
    // unreadable.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? JournalVerdict::kAbsent
                                                                          : JournalVerdict::kUnreadable;
  }
  std::string bytes;
  // A file larger than kJournalFileLimit is not read at all. One ReadFile must deliver every byte.
  // An empty file goes on to DecodeJournal, which refuses it.
  bool read = journal_size <= kJournalFileLimit;
  if (read) {
    bytes.resize(size_t(journal_size));
    DWORD got = 0;
    read = bytes.empty() || (ReadFile(file, &bytes[0], DWORD(bytes.size()), &got, nullptr) && got == bytes.size());
  }
  CloseHandle(file);
  DownloadJournal journal;
  if (!read || !DecodeJournal(bytes, &journal)) return JournalVerdict::kUnreadable;
  if (journal.url != package.url || journal.size != package.size || journal.md5 != LowerMd5(package.md5))
    return JournalVerdict::kOtherPackage;
  PackageFileId id;
  uint64_t size = 0;
  HANDLE package_file = OpenPlain(package_path, GENERIC_READ, &id, &size);
  if (package_file == INVALID_HANDLE_VALUE) return JournalVerdict::kFileDisagrees;
  CloseHandle(package_file);
  // The identity check catches a package file replaced since the journal was written; the size
  // check catches one truncated or extended.
  if (id != journal.file || size != package.size) return JournalVerdict::kFileDisagrees;
  *present = journal.ranges;
  return JournalVerdict::kResume;
}

bool WriteJournal(const std::wstring& package_path, const PackageDescription& package,
                  const base::ByteRanges& ranges) {
  if (!IsResumablePackage(package) || ranges.Count() > kJournalRangeLimit) return false;
  DownloadJournal journal;
  journal.url = package.url;
  journal.size = package.size;
  journal.md5 = LowerMd5(package.md5);
  journal.ranges = ranges;
  uint64_t size = 0;
  // The bytes the journal names reach the disk first.
  HANDLE file = OpenPlain(package_path, GENERIC_WRITE, &journal.file, &size);
  if (file == INVALID_HANDLE_VALUE) return false;
  // FlushFileBuffers needs write access. The same open records the file's identity into the
  // journal being built.
  const bool flushed = FlushFileBuffers(file) != FALSE;
  CloseHandle(file);
  if (!flushed || size != package.size) return false;
  const std::string bytes = EncodeJournal(journal);
  const std::wstring path = JournalPathOf(package_path);
  const std::wstring next = path + L".new";
  // CREATE_ALWAYS truncates any .new left behind by an earlier attempt, and no sharing is allowed
  // while it is written.
  HANDLE out = CreateFileW(next.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool written =
      WriteFile(out, bytes.data(), DWORD(bytes.size()), &done, nullptr) && done == bytes.size() && FlushFileBuffers(out);
  CloseHandle(out);
  // Only a fully written and flushed .new replaces the journal; otherwise the .new is deleted and
  // the old journal stays as it was.
  if (written && MoveFileExW(next.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  DeleteFileW(next.c_str());
  return false;
}

void DeleteJournal(const std::wstring& package_path) {
  const std::wstring path = JournalPathOf(package_path);
  // The .new goes too, since WriteJournal leaves one behind if its process ends before the rename.
  DeleteFileForce(path);
  DeleteFileForce(path + L".new");
}
