// The journal of a package download: which bytes of the package file are
// written, bound to the package (URL, size, MD5) and to the file itself, so
// that the next run goes on from there instead of starting over. It lies
// beside the package in the protected work area; it is read as untrusted all
// the same, and anything doubtful starts the download clean. The bytes it
// names are on the disk before it names them: the package file is flushed
// before each journal is written, and a journal replaces the last one only
// once it is on the disk itself.
#pragma once
#include <cstdint>
#include <string>

#include "base/byte_ranges.h"
#include "installer/query/package_description.h"

// Which file on which volume (its identity survives writes, not a delete).
struct PackageFileId {
  uint32_t volume = 0;
  uint64_t index = 0;
  bool operator==(const PackageFileId& o) const { return volume == o.volume && index == o.index; }
  bool operator!=(const PackageFileId& o) const { return !(*this == o); }
};

struct DownloadJournal {
  std::string url;
  uint64_t size = 0;
  std::string md5;  // 32 lowercase hex digits
  PackageFileId file;
  base::ByteRanges ranges;  // within [0, size)
};

// Journals name at most this many ranges; a longer one is not ours.
const size_t kJournalRangeLimit = 1u << 16;

// The journal's bytes, and back; Decode refuses anything that is not a
// whole journal of this format (a torn write, another file, ranges out of
// order or past the size).
std::string EncodeJournal(const DownloadJournal& journal);
bool DecodeJournal(const std::string& bytes, DownloadJournal* out);

std::wstring JournalPathOf(const std::wstring& package_path);

// Only a package with an MD5 may be resumed: nothing else could tell
// whether bytes of two runs belong to one package.
bool IsResumablePackage(const PackageDescription& package);

enum class JournalVerdict {
  kResume,         // go on: the ranges are in the file
  kAbsent,         // no journal
  kUnreadable,     // a journal that cannot be read or is not whole
  kOtherPackage,   // the journal is for another URL, size or MD5
  kFileDisagrees,  // the package file is missing, of another size, or another file
  kNotResumable,   // the package has no MD5
};
const char* JournalVerdictText(JournalVerdict verdict);

// File thread (they wait on the disk). The journal of the package at
// `package_path` and what it says is in the file.
JournalVerdict ReadJournal(const std::wstring& package_path, const PackageDescription& package,
                           base::ByteRanges* present);
// Flushes the package file, then replaces the journal with one naming
// `ranges`. False when either could not be written.
bool WriteJournal(const std::wstring& package_path, const PackageDescription& package,
                  const base::ByteRanges& ranges);
void DeleteJournal(const std::wstring& package_path);
