/*
 * Extracts every entry of a 7z archive into an output folder, reading the archive from a path,
 * from a duplicate of a caller's handle, or from a feed that waits for arriving bytes. CExtraction
 * opens the archive database through a look-ahead reader, then walks the entries in index order.
 * For each entry it checks the name against the output folder, positions the shared block stream
 * at the entry's bytes, and then copies, CRC-checks and writes them. A block is decoded once while
 * its entries come in order; it is finished and closed when its last byte is taken. The public
 * functions check the output folder first and report failures through Finish; the package variants
 * also make the output folder current for the run.
 */
#include "system/archive/archive_extract.h"

#include <windows.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/file_kind.h"
#include "base/text_conversion.h"
#include "system/archive/entry_path.h"
#include "system/profile_file.h"
#include "system/archive/folder_stream.h"

extern "C" {
#include "7zAlloc.h"
#include "7zCrc.h"
}

namespace {

const ISzAlloc kAllocMain = {SzAlloc, SzFree};
const ISzAlloc kAllocTemp = {SzAllocTemp, SzFreeTemp};

// The look-ahead buffer between the database reader and the file or feed is 256 KiB.
const size_t kLookAheadSize = 1 << 18;
const size_t kMaxChunk = 4u << 20;  // reads and writes go in pieces of at most 4 MiB
// This is the FileToFolder value of an entry that has no data block, such as a directory or an
// empty file.
const UInt32 kNoFolder = ~UInt32(0);

const char kMsgOpenInput[] = "can not open input file";
const char kMsgOpenOutput[] = "can not open output file";
const char kMsgWriteOutput[] = "can not write output file";
const char kMsgCloseOutput[] = "can not close output file";
const char kMsgUnsafeName[] = "unsafe path in archive";
const char kMsgPathTooLong[] = "output path too long";

void ReportError(const char* message) {
  printf("\nERROR: %s\n", message);
  fflush(stdout);
}

std::wstring ErrorFilePathWide() {
  wchar_t base[MAX_PATH] = {};
  // An empty result makes AppendErrorRecord skip the record.
  if (!SHGetSpecialFolderPathW(nullptr, base, CSIDL_LOCAL_APPDATA, FALSE)) return std::wstring();
  return std::wstring(base) + L"\\Zel\\CalimoInstallPack\\err.txt";
}

void AppendErrorRecord(const std::wstring& outputPath) {
  std::wstring file = ErrorFilePathWide();
  if (file.empty()) return;
  // Appended without following a link; fails when the folder does not exist.
  WriteProfileFile(file, "file name is:" + WideToAnsi(outputPath.c_str()), true);
}

bool IsSkippable(const std::wstring& outputPath) {
  // Files that a running product keeps open; the extraction goes on without them.
  return outputPath.find(L"zel_adb.exe") != std::wstring::npos || outputPath.find(L"Adb") != std::wstring::npos;
}

// The entry's stored name was converted to the OEM code page for display;
// only the outcome of the conversion matters now.
int CheckOemConversion(const wchar_t* name, size_t length) {
  // length counts UTF-16 units including the terminator, so a 10-unit name gets 130 bytes.
  size_t size = length * 3 + 100;
  char* oem = static_cast<char*>(malloc(size));
  if (!oem) return kExtractOutOfMemory;
  // A length of -1 converts through the terminator, and characters with no OEM form become "_"; a
  // zero count (failure or buffer too small) ends the run with kExtractFailed.
  int n = WideCharToMultiByte(CP_OEMCP, 0, name, -1, oem, static_cast<int>(size), "_", nullptr);
  free(oem);
  if (n <= 0 || static_cast<size_t>(n) >= size) return kExtractFailed;
  return kExtractOk;
}

// The archive's header through a feed, for the database reader (which seeks).
struct CFeedInStream {
  ISeekInStream vt;
  CArchiveFeed* feed;
  UInt64 pos;
};

// The request is clamped to the feed's size, so a read at or past the end gives zero bytes with
// SZ_OK, which the reader takes as the end of the stream; pos moves only by the bytes actually
// copied.
SRes FeedRead(ISeekInStreamPtr p, void* buf, size_t* size) {
  CFeedInStream* self = Z7_CONTAINER_FROM_VTBL(p, CFeedInStream, vt);
  const UInt64 total = self->feed->Size();
  size_t want = *size;
  *size = 0;
  if (self->pos >= total) return SZ_OK;
  if (want > total - self->pos) want = static_cast<size_t>(total - self->pos);
  size_t got = 0;
  RINOK(self->feed->ReadAt(self->pos, static_cast<Byte*>(buf), want, &got))
  self->pos += got;
  *size = got;
  return SZ_OK;
}

// Only a negative target is refused; a position past the end is kept, and later reads then return
// nothing. For example, SZ_SEEK_END with *pos = -32 on a 1000-byte feed sets pos to 968.
SRes FeedSeek(ISeekInStreamPtr p, Int64* pos, ESzSeek origin) {
  CFeedInStream* self = Z7_CONTAINER_FROM_VTBL(p, CFeedInStream, vt);
  Int64 base = origin == SZ_SEEK_SET ? 0 : origin == SZ_SEEK_CUR ? Int64(self->pos) : Int64(self->feed->Size());
  Int64 target = base + *pos;
  if (target < 0) return SZ_ERROR_PARAM;
  self->pos = UInt64(target);
  *pos = target;
  return SZ_OK;
}

// One extraction run. It owns the input handle, the look-ahead buffer, the parsed database, the
// block stream and the name buffer, and the destructor releases them whether or not a Run got far
// enough to use them.
class CExtraction {
 public:
  CExtraction(const std::wstring& folder, std::atomic<unsigned>* progress, const std::wstring& spillFolder)
      : folder_(folder), progress_(progress) {
    archive_.spill_folder = spillFolder;
    // This leaves the handle invalid, so the destructor closes it only after a Run has placed one
    // there.
    File_Construct(&input_.file);
    input_.vt.Read = nullptr;
    SzArEx_Init(&db_);
    look_.buf = nullptr;
  }
  ~CExtraction() {
    // The block stream is closed first, because it was opened over db_ and archive_.
    stream_.Close();
    SzArEx_Free(&db_, &kAllocMain);
    ISzAlloc_Free(&kAllocMain, look_.buf);
    free(name_);
    if (input_.file.handle != INVALID_HANDLE_VALUE) File_Close(&input_.file);
  }

  int Run(const std::wstring& archivePath);
  // `archive` is duplicated: the caller's handle stays open.
  int Run(HANDLE archive);
  int Run(CArchiveFeed* feed);
  // This is true once an input is in place, and Finish prints diagnostics only then.
  bool opened() const { return opened_; }
  // This is the sum of the sizes of the files created, counted before their data is copied.
  UInt64 written() const { return written_; }
  const char* message() const { return message_; }

 private:
  int RunOpened();
  int OpenDatabase(ISeekInStreamPtr stream = nullptr);
  int ExtractEntry(UInt32 index);
  SRes PositionStream(UInt32 folder, UInt64 offset);
  SRes FinishFolderIfDone();
  SRes CopyEntry(HANDLE out, UInt64 size, UInt32 index, bool* writeFailed);
  int Fail(int code, const char* message) {
    message_ = message;
    return code;
  }

  std::wstring folder_;
  std::atomic<unsigned>* progress_;
  CFileInStream input_;
  CLookToRead2 look_;
  CSzArEx db_;
  CArchiveFile archive_;
  // Only Run(CArchiveFeed*) fills this; RunOpened selects it because archive_.feed is set.
  CFeedInStream feed_{};
  CFolderStream stream_;
  // The UTF-16 name buffer is reused across entries and grows only when a longer name appears.
  UInt16* name_ = nullptr;
  size_t name_capacity_ = 0;
  // This is the sum of every entry's unpacked size, used as the denominator of the progress
  // percentage.
  UInt64 total_ = 0;
  UInt64 written_ = 0;
  const char* message_ = nullptr;
  bool opened_ = false;
};

int CExtraction::Run(const std::wstring& archivePath) {
  if (InFile_OpenW(&input_.file, archivePath.c_str()) != 0) {
    // The handle is reset so the destructor does not close a handle that failed to open.
    input_.file.handle = INVALID_HANDLE_VALUE;
    ReportError(kMsgOpenInput);
    return kExtractCannotOpenArchive;
  }
  return RunOpened();
}

int CExtraction::Run(HANDLE archive) {
  HANDLE own = INVALID_HANDLE_VALUE;
  LARGE_INTEGER start = {};
  // The duplicate is what the destructor closes, so the caller's handle stays open. Rewinding lets
  // the database reader, which reads from the handle's position, start at the archive's first
  // byte.
  if (archive == INVALID_HANDLE_VALUE || archive == nullptr ||
      !DuplicateHandle(GetCurrentProcess(), archive, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
      !SetFilePointerEx(own, start, nullptr, FILE_BEGIN)) {
    if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
    input_.file.handle = INVALID_HANDLE_VALUE;
    ReportError(kMsgOpenInput);
    return kExtractCannotOpenArchive;
  }
  input_.file.handle = own;
  return RunOpened();
}

int CExtraction::Run(CArchiveFeed* feed) {
  // This path has no file handle; archive_.feed routes every block read to the feed.
  input_.file.handle = INVALID_HANDLE_VALUE;
  archive_.feed = feed;
  feed_.vt.Read = FeedRead;
  feed_.vt.Seek = FeedSeek;
  feed_.feed = feed;
  feed_.pos = 0;
  return RunOpened();
}

int CExtraction::RunOpened() {
  // The CSzFile is copied so block readers use the same handle, which is still closed only through
  // input_.file.
  archive_.file = input_.file;
  opened_ = true;

  int code = OpenDatabase(archive_.feed ? &feed_.vt : nullptr);
  if (code == kExtractOk) {
    // The total is computed before any entry is written, so percentages are out of the whole
    // archive.
    for (UInt32 i = 0; i < db_.NumFiles; i++) total_ += SzArEx_GetFileSize(&db_, i);
    // The loop stops at the first entry that does not return kExtractOk.
    for (UInt32 i = 0; i < db_.NumFiles && code == kExtractOk; i++) code = ExtractEntry(i);
    // Bytes of the last block after its last written entry are still checked.
    if (code == kExtractOk && stream_.is_open()) {
      code = stream_.Discard(stream_.size() - stream_.position());
      if (code == kExtractOk) code = stream_.Finish();
    }
  }
  // An archive with only directories, or with no entries, never updates progress in ExtractEntry,
  // so it is completed here.
  if (code == kExtractOk && total_ == 0 && progress_) *progress_ = 100;
  return code;
}

int CExtraction::OpenDatabase(ISeekInStreamPtr stream) {
  FileInStream_CreateVTable(&input_);
  LookToRead2_CreateVTable(&look_, False);
  // The buffer is freed by the destructor, even when SzArEx_Open fails.
  look_.buf = static_cast<Byte*>(ISzAlloc_Alloc(&kAllocMain, kLookAheadSize));
  if (!look_.buf) return kExtractOutOfMemory;
  look_.bufSize = kLookAheadSize;
  look_.realStream = stream ? stream : &input_.vt;
  LookToRead2_INIT(&look_);
  // The CRC table serves both SzArEx_Open's header checks and CopyEntry's CrcUpdate.
  CrcGenerateTable();
  // The decoder's SRes is returned as the result code, as the header's code list describes.
  return SzArEx_Open(&db_, &look_.vt, &kAllocMain, &kAllocTemp);
}

int CExtraction::ExtractEntry(UInt32 i) {
  const bool isDir = db_.IsDirs && SzArEx_IsDir(&db_, i);

  size_t length = SzArEx_GetFileNameUtf16(&db_, i, nullptr);
  if (length > name_capacity_) {
    free(name_);
    // The capacity is cleared before malloc, so a failed allocation never leaves a capacity over a
    // null buffer.
    name_capacity_ = 0;
    name_ = static_cast<UInt16*>(malloc(length * sizeof(UInt16)));
    if (!name_) return Fail(kExtractOutOfMemory, nullptr);
    name_capacity_ = length;
  }
  SzArEx_GetFileNameUtf16(&db_, i, name_);
  // This reading holds because wchar_t is 16 bits on Windows.
  const wchar_t* name = reinterpret_cast<const wchar_t*>(name_);

  int code = CheckOemConversion(name, length);
  if (code != kExtractOk) return Fail(code, nullptr);

  // Nothing is written for an entry whose name leads out of the folder.
  if (!IsSafeEntryName(name)) return Fail(kExtractUnsafeArchive, kMsgUnsafeName);
  std::wstring path = folder_;
  path += L'\\';
  path += name;
  // The limit is checked before the resolved-path test. For example, a 480-unit folder, the
  // separator and a 19-unit name give 500 units, which exceeds 499.
  if (path.size() > kMaxOutputPath) return Fail(kExtractFailed, kMsgPathTooLong);
  // The second check compares resolved full paths, which catches what a name check alone cannot.
  if (!IsInsideFolder(folder_, path)) return Fail(kExtractUnsafeArchive, kMsgUnsafeName);

  if (isDir) {
    // Directory entries take no bytes, so the block stream stays where it is.
    CreateDirectoryW(path.c_str(), nullptr);
    return kExtractOk;
  }

  const UInt64 size = SzArEx_GetFileSize(&db_, i);
  const UInt32 folder = db_.FileToFolder[i];
  // Positioning comes before CreateFileW, so a block that cannot reach the entry leaves no empty
  // file.
  if (folder != kNoFolder) {
    // The offset inside the block is the entry's unpack position minus that of the block's first
    // file. For example, 1500 - 1000 gives a discard of 500 bytes.
    SRes res = PositionStream(folder, db_.UnpackPositions[i] - db_.UnpackPositions[db_.FolderToFile[folder]]);
    if (res != SZ_OK) return Fail(res, nullptr);
  }

  HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    if (IsSkippable(path)) {
      // Its bytes are still decoded and checked, as the block goes on.
      bool unused;
      // The bytes are consumed so that later entries of the same block stay aligned; an entry with
      // no block has nothing to take.
      SRes res = folder != kNoFolder ? CopyEntry(INVALID_HANDLE_VALUE, size, i, &unused) : SZ_OK;
      if (res == SZ_OK) res = FinishFolderIfDone();
      return res == SZ_OK ? kExtractOk : Fail(res, nullptr);
    }
    AppendErrorRecord(path);
    return Fail(kExtractFailed, kMsgOpenOutput);
  }

  written_ += size;
  // For example, 30 of 120 bytes counted sets 25; a zero total only happens when every file is
  // empty, giving 100.
  if (progress_) *progress_ = total_ ? static_cast<unsigned>(written_ * 100 / total_) : 100u;

  bool writeFailed = false;
  SRes res = SZ_OK;
  if (size != 0) res = CopyEntry(out, size, i, &writeFailed);
  else if (SzBitWithVals_Check(&db_.CRCs, i) && db_.CRCs.Vals[i] != 0) res = SZ_ERROR_CRC;
  // A write failure takes precedence over the decoder result and is reported as kMsgWriteOutput.
  if (writeFailed) {
    CloseHandle(out);
    return Fail(kExtractFailed, kMsgWriteOutput);
  }
  if (res != SZ_OK) {
    // The file holds bytes that failed their checks: it is not left behind.
    CloseHandle(out);
    DeleteFileW(path.c_str());
    return Fail(res, nullptr);
  }
  // The close is checked only after the data was written and its CRC matched.
  if (!CloseHandle(out)) return Fail(kExtractFailed, kMsgCloseOutput);

  if (SzBitWithVals_Check(&db_.Attribs, i)) {
    DWORD attrib = db_.Attribs.Vals[i];
    // Archives made on other systems keep a file mode in the high half.
    if (attrib & 0x8000) attrib &= 0x7FFF;
    SetFileAttributesW(path.c_str(), attrib);
  }
  // This closes the block if this entry took its last byte.
  res = FinishFolderIfDone();
  return res == SZ_OK ? kExtractOk : Fail(res, nullptr);
}

// For the same block, the stream moves forward by discarding; an earlier offset reopens the block
// and decodes again from its start; another block finishes the current one first. For example, at
// position 200 an offset of 500 discards 300 bytes.
SRes CExtraction::PositionStream(UInt32 folder, UInt64 offset) {
  if (stream_.is_open() && stream_.folder() != folder) {
    // Leaving a block early: its remaining bytes are decoded and checked once.
    RINOK(stream_.Discard(stream_.size() - stream_.position()))
    RINOK(stream_.Finish())
    stream_.Close();
  }
  if (stream_.is_open() && stream_.position() > offset) stream_.Close();  // out of order: start again
  if (!stream_.is_open()) RINOK(stream_.Open(&db_, folder, &archive_))
  if (offset > stream_.size()) return SZ_ERROR_FAIL;
  return stream_.Discard(offset - stream_.position());
}

SRes CExtraction::FinishFolderIfDone() {
  if (!stream_.is_open() || stream_.position() != stream_.size()) return SZ_OK;
  SRes res = stream_.Finish();
  stream_.Close();
  return res;
}

// The copy takes at most kMaxChunk per Look and advances by whatever n Look returned. Passing
// INVALID_HANDLE_VALUE only decodes and checksums. *writeFailed separates disk failures from data
// errors.
SRes CExtraction::CopyEntry(HANDLE out, UInt64 size, UInt32 index, bool* writeFailed) {
  *writeFailed = false;
  // The whole entry must fit in what remains of the block.
  if (stream_.position() + size > stream_.size()) return SZ_ERROR_FAIL;
  UInt32 crc = CRC_INIT_VAL;
  UInt64 left = size;
  while (left != 0) {
    const Byte* data;
    size_t n;
    RINOK(stream_.Look(&data, &n, left > kMaxChunk ? kMaxChunk : static_cast<size_t>(left)))
    crc = CrcUpdate(crc, data, n);
    if (out != INVALID_HANDLE_VALUE) {
      DWORD done = 0;
      if (!WriteFile(out, data, static_cast<DWORD>(n), &done, nullptr) || done != n) {
        *writeFailed = true;
        return SZ_ERROR_WRITE;
      }
    }
    stream_.Skip(n);
    left -= n;
  }
  // The CRC is compared only when the database stores one for this entry.
  if (SzBitWithVals_Check(&db_.CRCs, index) && CRC_GET_DIGEST(crc) != db_.CRCs.Vals[index]) return SZ_ERROR_CRC;
  return SZ_OK;
}

}  // namespace

std::string ExtractErrorFilePath() { return WideToAnsi(ErrorFilePathWide().c_str()); }

namespace {

bool OutputFolderMissing(const std::wstring& outputFolder) {
  if (IsFolder(outputFolder)) return false;
  printf("Install path not existed\n");
  fflush(stdout);
  return true;
}

// The diagnostics of a failed run, after the archive was opened.
int Finish(const CExtraction& extraction, int code) {
  // Failures before an input was in place were already printed by Run or by the callers.
  if (code == kExtractOk || !extraction.opened()) return code;
  switch (code) {
    case kExtractOutOfMemory:
      ReportError("can not allocate memory");
      break;
    case kExtractCrcError:
      ReportError("CRC error");
      break;
    case kExtractUnsupported:
      ReportError("decoder doesn't support this archive");
      break;
    default:
      if (extraction.message())
        ReportError(extraction.message());
      else
        printf("\nERROR #%d\n", code);
      break;
  }
  // "num" is the byte count of the files created so far, including the one being written.
  printf("num %llu\n", static_cast<unsigned long long>(extraction.written()));
  fflush(stdout);
  return code;
}

// Runs `extract` with the output folder as the current folder.
template <class F>
bool InOutputFolder(const std::wstring& outputFolder, int* resultCode, F extract) {
  wchar_t previous[MAX_PATH] = {};
  DWORD n = GetCurrentDirectoryW(MAX_PATH, previous);
  // The previous folder is restored only when it fit in the buffer; a count of MAX_PATH or more
  // means it did not.
  bool restore = n > 0 && n < MAX_PATH;
  SetCurrentDirectoryW(outputFolder.c_str());
  int code = extract();
  // The code is stored before the folder is restored, so resultCode holds the result even when
  // restoring fails.
  if (resultCode) *resultCode = code;
  if (restore) SetCurrentDirectoryW(previous);
  return code == kExtractOk;
}

}  // namespace

int ExtractArchive(const std::wstring& archivePath, const std::wstring& outputFolder,
                   std::atomic<unsigned>* progress, const std::wstring& spillFolder) {
  // The output folder is checked before the archive path, and both before any extraction state
  // exists.
  if (OutputFolderMissing(outputFolder)) return kExtractNoOutputFolder;
  if (!PathExists(archivePath)) {
    printf("Source path not existed\n");
    fflush(stdout);
    return kExtractNoArchive;
  }
  CExtraction extraction(outputFolder, progress, spillFolder);
  return Finish(extraction, extraction.Run(archivePath));
}

int ExtractArchiveFromHandle(HANDLE archive, const std::wstring& outputFolder, std::atomic<unsigned>* progress,
                             const std::wstring& spillFolder) {
  if (OutputFolderMissing(outputFolder)) return kExtractNoOutputFolder;
  CExtraction extraction(outputFolder, progress, spillFolder);
  return Finish(extraction, extraction.Run(archive));
}

int ExtractArchiveFromFeed(CArchiveFeed* feed, const std::wstring& outputFolder, std::atomic<unsigned>* progress) {
  if (OutputFolderMissing(outputFolder)) return kExtractNoOutputFolder;
  // A feed run gets no spill folder, so its blocks are decoded in order on this thread.
  CExtraction extraction(outputFolder, progress, std::wstring());
  return Finish(extraction, extraction.Run(feed));
}

bool ExtractPackage(std::wstring archivePath, std::wstring outputFolder, int* resultCode) {
  return InOutputFolder(outputFolder, resultCode,
                        [&] { return ExtractArchive(archivePath, outputFolder, nullptr); });
}

bool ExtractHeldPackage(HANDLE archive, std::wstring outputFolder, std::wstring spillFolder, int* resultCode) {
  return InOutputFolder(outputFolder, resultCode,
                        [&] { return ExtractArchiveFromHandle(archive, outputFolder, nullptr, spillFolder); });
}
