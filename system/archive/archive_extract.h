// In-process extraction of the installer package (a 7z archive) into the
// installation folder. Blocking; diagnostics go to standard output, files
// that cannot be created are recorded in the error file under the local
// application-data folder.
#pragma once
#include <windows.h>
#include <atomic>
#include <string>

// Result codes. The decoder's own codes pass through: 1 data error, 2 out of
// memory, 3 CRC error, 4 unsupported method, 5 parameter, 6 unexpected end
// of input, 8 read error, 16 archive error, 17 not an archive.
const int kExtractOk = 0;
const int kExtractCannotOpenArchive = 1;
const int kExtractOutOfMemory = 2;
const int kExtractCrcError = 3;
const int kExtractUnsupported = 4;
const int kExtractFailed = 11;             // output file or path
const int kExtractUnsafeArchive = 12;      // an entry name leads out of the output folder
const int kExtractNoOutputFolder = 21;
const int kExtractNoArchive = 22;

// Longest output path, in UTF-16 units, that an entry may produce.
const size_t kMaxOutputPath = 499;

// Makes the output folder current for the duration, runs ExtractArchive and
// restores the previous current folder. True exactly when the code is 0.
bool ExtractPackage(std::wstring archivePath, std::wstring outputFolder, int* resultCode);
// The same over an archive the caller holds open for reading (the bytes it
// checked are the bytes extracted); the handle stays the caller's.
bool ExtractHeldPackage(HANDLE archive, std::wstring outputFolder, std::wstring spillFolder, int* resultCode);

// Extracts every entry of the archive into the output folder (both paths
// absolute). `progress` (may be null) receives the percentage of the total
// unpacked size counted so far, updated before each file's data is written.
// `spillFolder` is where blocks decoded ahead by a second thread may wait;
// empty: every block is decoded in order on this thread.
int ExtractArchive(const std::wstring& archivePath, const std::wstring& outputFolder,
                   std::atomic<unsigned>* progress, const std::wstring& spillFolder = std::wstring());
// The same over an archive already open for reading, from its first byte.
int ExtractArchiveFromHandle(HANDLE archive, const std::wstring& outputFolder, std::atomic<unsigned>* progress,
                             const std::wstring& spillFolder);

// The same over an archive that is read while it arrives: every read waits
// for its bytes through the feed; blocks are decoded in order on this thread.
class CArchiveFeed;
int ExtractArchiveFromFeed(CArchiveFeed* feed, const std::wstring& outputFolder, std::atomic<unsigned>* progress);

// "<local application data>\Zel\CalimoInstallPack\err.txt".
std::string ExtractErrorFilePath();
