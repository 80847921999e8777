// Extraction benchmark: the in-process extractor against the 7-Zip console
// tool on the same archives, one run under Wine.
//
// Archives (made here, on first run, with the Linux 7zz tool, kept in the
// build folder beside this program and never in the repository):
//   mixed.7z   about 512 MiB of mixed files (text, code, noise, sparse data;
//              many small files and a few large ones), default settings
//   solid.7z   1 GiB in one solid block
//   mixedmt.7z the files of mixed.7z packed as on a many-core machine (LZMA2
//              in independent parts)
// Each archive is extracted in a child process of this program (the
// in-process extractor) and by 7za.exe, three times each, interleaved.
// Figures: MiB/s of output (median and best, and their ratios), the peak
// private memory of each process, sampled through its handle every few
// milliseconds (Wine reports the current value as the "peak"), and the peak
// working set.
//
// usage: extract_bench.exe [--scale F]    (F < 1 for a quick, smaller run)
#include <windows.h>
#include <psapi.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "system/archive/archive_extract.h"
#include "tests/support/test_files.h"

extern "C" {
#include "7z.h"
#include "7zAlloc.h"
#include "7zCrc.h"
#include "7zFile.h"
}

namespace {

const double kMiB = 1024.0 * 1024.0;

// Converts UTF-8 to UTF-16, counting the terminator and then cutting it off: an empty input
// measures 1 and leaves an empty string.
std::wstring Widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

// Works like Widen in the other direction, with the same handling of the terminator.
std::string Narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

// Returns the folder of this program, without a trailing backslash.
std::wstring ExeDir() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return p.substr(0, p.rfind(L'\\'));
}

// Z:\a\b -> /a/b (the build lives on Wine's root drive).
std::string UnixPath(const std::wstring& win) {
  // Drops the first two characters, the drive letter and the colon.
  std::string s = Narrow(win.substr(2));
  for (auto& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::wstring WinPath(const std::string& unix) {
  std::wstring w = L"Z:" + Widen(unix);
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

using test_support::RemoveTree;

// ---------------------------------------------------------------------------
// Content of the test files.

struct Rng {
  // Holds the xorshift state. A state of zero would stay zero and give only zeros; both seeds used
  // here are nonzero.
  uint64_t s;
  uint64_t Next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    // The multiply shapes only the output; the state advances through the three shift-xors alone.
    return s * 2685821657736338717ULL;
  }
};

enum Kind { kText, kCode, kNoise, kSparse };

// Fills n bytes whose content depends only on kind and the generator's state, so a fixed seed
// rebuilds the same files.
void Fill(Kind kind, Rng* rng, uint8_t* buf, size_t n) {
  // Has exactly 32 entries, so the low five bits of a draw pick one.
  static const char* const kWords[] = {
      "the ",      "player ",   "engine ",  "install ", "window ",  "value ",   "return ",  "if (",
      "} else {",  "\n",        "\n    ",   "int ",     "const ",   "string ",  "data",     "size",
      "= 0;",      "++i) ",     "for (",    "while ",   "error",    "_t ",      "0x",       "struct ",
      "package ",  "download ", "segment ", "progress ", "folder ", "path ",    "file ",    "config "};
  size_t i = 0;
  switch (kind) {
    case kText:
      while (i < n) {
        uint64_t r = rng->Next();
        // Each draw yields up to four words, using a fresh byte of r for each word. When bits 5 to
        // 7 are all zero, one time in eight, the digit '0' + (r >> 3) % 10 follows the word.
        for (int k = 0; k < 4 && i < n; k++, r >>= 8) {
          const char* w = kWords[r & 31];
          while (*w && i < n) buf[i++] = static_cast<uint8_t>(*w++);
          if (((r >> 5) & 7) == 0 && i < n) buf[i++] = static_cast<uint8_t>('0' + (r >> 3) % 10);
        }
      }
      break;
    case kCode: {
      static const uint8_t kOps[] = {0x8B, 0x89, 0x55, 0x5D, 0xC3, 0x90, 0x00, 0x01, 0xFF, 0x83, 0x45, 0x8D, 0x50, 0x6A};
      while (i < n) {
        uint64_t r = rng->Next();
        // One draw in sixteen, when five bytes still fit, writes 0xE8 followed by a 4-byte
        // little-endian value: (r >> 8) & 0x3FFF minus 0x2000, which is -8192 to 8191.
        if ((r & 15) == 0 && i + 5 <= n) {
          buf[i++] = 0xE8;
          int32_t rel = static_cast<int32_t>((r >> 8) & 0x3FFF) - 0x2000;
          for (int k = 0; k < 4; k++) buf[i++] = static_cast<uint8_t>(rel >> (8 * k));
        } else {
          // Otherwise writes up to six bytes from kOps, using four bits of r for each byte.
          for (int k = 0; k < 6 && i < n; k++, r >>= 4) buf[i++] = kOps[(r >> 4) % sizeof(kOps)];
        }
      }
      break;
    }
    case kNoise:
      // Writes eight bytes per draw, then single bytes for a tail shorter than eight.
      while (i + 8 <= n) {
        uint64_t r = rng->Next();
        memcpy(buf + i, &r, 8);
        i += 8;
      }
      while (i < n) buf[i++] = static_cast<uint8_t>(rng->Next());
      break;
    case kSparse:
      memset(buf, 0, n);
      while (i < n) {
        uint64_t r = rng->Next();
        // Leaves gaps of zeros from 64 to 4159 bytes long, each followed by up to 16 random bytes.
        i += 64 + (r & 4095);
        for (int k = 0; k < 16 && i < n; k++) buf[i++] = static_cast<uint8_t>(rng->Next());
      }
      break;
  }
}

// Writes size bytes in 1 MiB pieces, each filled afresh, so the patterns restart at every piece.
// Returns false only when the file cannot be created.
bool WriteGenerated(const std::wstring& path, Kind kind, uint64_t size, Rng* rng) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<uint8_t> buf(1 << 20);
  while (size) {
    size_t n = size > buf.size() ? buf.size() : static_cast<size_t>(size);
    Fill(kind, rng, buf.data(), n);
    DWORD done;
    WriteFile(h, buf.data(), static_cast<DWORD>(n), &done, nullptr);
    size -= n;
  }
  CloseHandle(h);
  return true;
}

// Builds the mixed tree from a fixed seed and returns its byte total. At scale 1 it makes 24
// folders of 51 files of 1024 to 66559 bytes (about 40 MiB), 40 files of 1 to 8 MiB (about 180
// MiB) and 6 files of 48 MiB (288 MiB), about 508 MiB in all.
uint64_t MakeMixed(const std::wstring& root, double scale) {
  Rng rng{0x1234567887654321ULL};
  uint64_t total = 0;
  CreateDirectoryW(root.c_str(), nullptr);
  const Kind kinds[] = {kText, kCode, kText, kNoise, kSparse, kCode, kText};
  // Many small files in folders.
  for (int d = 0; d < 24; d++) {
    std::wstring dir = root + L"\\small" + std::to_wstring(d);
    CreateDirectoryW(dir.c_str(), nullptr);
    // The count is truncated and then one is added, so every folder gets at least one file at any
    // scale: scale 0.5 gives 26.
    int files = static_cast<int>(50 * scale) + 1;
    for (int f = 0; f < files; f++) {
      uint64_t size = 1024 + rng.Next() % (64 * 1024);
      // The kind rotates through the seven-entry table by folder index plus file index.
      WriteGenerated(dir + L"\\f" + std::to_wstring(f) + L".dat", kinds[(d + f) % 7], size, &rng);
      total += size;
    }
  }
  // Medium files.
  CreateDirectoryW((root + L"\\medium").c_str(), nullptr);
  for (int f = 0; f < 40; f++) {
    uint64_t size = static_cast<uint64_t>((1 + rng.Next() % 8) * kMiB * scale);
    WriteGenerated(root + L"\\medium\\m" + std::to_wstring(f) + L".bin", kinds[f % 7], size, &rng);
    total += size;
  }
  // A few large ones.
  CreateDirectoryW((root + L"\\large").c_str(), nullptr);
  const Kind big[] = {kText, kCode, kNoise, kSparse, kText, kCode};
  for (int f = 0; f < 6; f++) {
    uint64_t size = static_cast<uint64_t>(48 * kMiB * scale);
    WriteGenerated(root + L"\\large\\l" + std::to_wstring(f) + L".pak", big[f], size, &rng);
    total += size;
  }
  return total;
}

// Makes sixteen files of 64 MiB times scale, 1 GiB at scale 1, from a fixed seed of its own.
uint64_t MakeSolid(const std::wstring& root, double scale) {
  Rng rng{0x0F0F0F0F12345678ULL};
  CreateDirectoryW(root.c_str(), nullptr);
  const Kind kinds[] = {kText, kCode, kText, kSparse, kCode, kNoise, kText, kCode,
                        kText, kCode, kSparse, kText, kCode, kNoise, kText, kCode};
  uint64_t total = 0;
  for (int f = 0; f < 16; f++) {
    uint64_t size = static_cast<uint64_t>(64 * kMiB * scale);
    WriteGenerated(root + L"\\part" + std::to_wstring(f) + L".bin", kinds[f], size, &rng);
    total += size;
  }
  return total;
}

// Runs a Linux shell command through Wine and waits for its marker file
// (Wine does not hand back a waitable handle for Unix programs).
bool RunUnix(const std::wstring& dir, const std::string& command, const std::string& tag) {
  std::wstring done = dir + L"\\" + Widen(tag) + L".done";
  // A stale marker left by an earlier run would end the wait at once.
  DeleteFileW(done.c_str());
  // The exit status goes to tag.tmp and is renamed to tag.done only after it is written, so the
  // poll never reads a half-written marker. The command's output lands in tag.log.
  std::string script = "cd '" + UnixPath(dir) + "' && (" + command + ") >" + tag + ".log 2>&1; echo $? >" + tag + ".tmp && mv " +
                       tag + ".tmp " + tag + ".done";
  std::wstring cmd = L"Z:\\bin\\sh -c \"" + Widen(script) + L"\"";
  STARTUPINFOW si = {sizeof(si)};
  PROCESS_INFORMATION pi;
  // CreateProcessW may write into the command line, so it gets a writable copy.
  std::vector<wchar_t> buf(cmd.begin(), cmd.end());
  buf.push_back(0);
  if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Polls 7200 times at 500 ms, so it waits up to one hour.
  for (int i = 0; i < 2 * 60 * 60 && !Exists(done); i++) Sleep(500);
  FILE* f = _wfopen(done.c_str(), L"r");
  int rc = -1;
  if (f) {
    // rc stays -1 when the marker is missing or unreadable, and that counts as failure.
    if (fscanf(f, "%d", &rc) != 1) rc = -1;
    fclose(f);
  }
  return rc == 0;
}

struct ArchiveInfo {
  UInt32 folders = 0;
  UInt32 files = 0;
  UInt64 unpacked = 0;
  UInt64 packed = 0;
  UInt32 dictionary = 0;
  UInt64 largestBlock = 0;
  unsigned lzma2Blocks = 0;  // independent blocks of the first LZMA2 stream
};

// Counts the dictionary resets of an LZMA2 stream (each starts an independent block).
unsigned CountLzma2Blocks(HANDLE file, UInt64 start, UInt64 size) {
  unsigned blocks = 0;
  UInt64 pos = 0;
  while (pos < size) {
    Byte h[6] = {};
    OVERLAPPED ov = {};
    // The read position is given through OVERLAPPED on a synchronous handle, so no seek is needed.
    ov.Offset = static_cast<DWORD>(start + pos);
    ov.OffsetHigh = static_cast<DWORD>((start + pos) >> 32);
    DWORD got = 0;
    // A control byte of 0, a failed read or the end of the file stops the walk.
    if (!ReadFile(file, h, 6, &got, &ov) || got == 0 || h[0] == 0) break;
    // Control bytes 1 and 0xE0 or above are the ones counted as starting a block.
    if (h[0] == 1 || h[0] >= 0xE0) blocks++;
    // Computes the chunk length. For control 1 or 2 it is 3 header bytes plus the 16-bit size plus
    // one, so FF FF gives 3 + 65536. From 0x80 up it is 5 header bytes (6 from 0xC0) plus the
    // 16-bit value in bytes 3 and 4, plus one. Any other control byte ends the walk.
    if (h[0] == 1 || h[0] == 2)
      pos += 3 + ((h[1] << 8 | h[2]) + 1);
    else if (h[0] >= 0x80)
      pos += (h[0] >= 0xC0 ? 6 : 5) + ((h[3] << 8 | h[4]) + 1);
    else
      break;
  }
  return blocks;
}

// Reads the archive header with the 7-Zip C library and fills info. Returns false when the file
// cannot be opened or the header cannot be parsed.
bool Inspect(const std::wstring& path, ArchiveInfo* info) {
  static const ISzAlloc alloc = {SzAlloc, SzFree};
  static const ISzAlloc allocTemp = {SzAllocTemp, SzFreeTemp};
  CFileInStream in;
  CLookToRead2 look;
  CSzArEx db;
  if (InFile_OpenW(&in.file, path.c_str()) != 0) return false;
  FileInStream_CreateVTable(&in);
  LookToRead2_CreateVTable(&look, False);
  std::vector<Byte> buf(1 << 16);
  look.buf = buf.data();
  look.bufSize = buf.size();
  look.realStream = &in.vt;
  LookToRead2_INIT(&look);
  // Builds the CRC table before the header is read. Digest's CrcUpdate calls rely on it too, and
  // main calls Inspect before any Digest.
  CrcGenerateTable();
  SzArEx_Init(&db);
  bool ok = SzArEx_Open(&db, &look.vt, &alloc, &allocTemp) == SZ_OK;
  if (ok) {
    info->folders = db.db.NumFolders;
    info->files = db.NumFiles;
    for (UInt32 i = 0; i < db.NumFiles; i++) info->unpacked += SzArEx_GetFileSize(&db, i);
    // Takes the offset just past the last packed stream, which is the total packed size.
    info->packed = db.db.PackPositions[db.db.NumPackStreams];
    for (UInt32 f = 0; f < db.db.NumFolders; f++) {
      UInt64 s = SzAr_GetFolderUnpackSize(&db.db, f);
      if (s > info->largestBlock) info->largestBlock = s;
      CSzFolder folder;
      CSzData sd;
      // The coder records of folder f lie between its offset and the next folder's offset.
      sd.Data = db.db.CodersData + db.db.FoCodersOffsets[f];
      sd.Size = db.db.FoCodersOffsets[f + 1] - db.db.FoCodersOffsets[f];
      if (SzGetNextFolderItem(&folder, &sd) != SZ_OK) continue;
      for (UInt32 c = 0; c < folder.NumCoders; c++) {
        const CSzCoderInfo& ci = folder.Coders[c];
        const Byte* props = db.db.CodersData + db.db.FoCodersOffsets[f] + ci.PropsOffset;
        UInt32 dict = 0;
        // Reads the dictionary size from the coder properties. For method 0x21 there is one byte p
        // of at most 40: p = 40 means 0xFFFFFFFF, and otherwise the size is (2 | p & 1) << (p / 2
        // + 11), so p = 24 gives 16 MiB and p = 25 gives 24 MiB. For 0x30101 it is the
        // little-endian value in property bytes 1 to 4.
        if (ci.MethodID == 0x21 && ci.PropsSize == 1 && props[0] <= 40)
          dict = props[0] == 40 ? 0xFFFFFFFF : (2u | (props[0] & 1)) << (props[0] / 2 + 11);
        else if (ci.MethodID == 0x30101 && ci.PropsSize == 5)
          dict = props[1] | props[2] << 8 | props[3] << 16 | static_cast<UInt32>(props[4]) << 24;
        if (dict > info->dictionary) info->dictionary = dict;
        // Blocks are counted only for the first folder, and only when it is a single 0x21 coder;
        // its packed stream starts at dataPos plus PackPositions[0].
        if (f == 0 && ci.MethodID == 0x21 && folder.NumCoders == 1)
          info->lzma2Blocks = CountLzma2Blocks(in.file.handle, db.dataPos + db.db.PackPositions[0],
                                               db.db.PackPositions[1] - db.db.PackPositions[0]);
      }
    }
  }
  SzArEx_Free(&db, &alloc);
  File_Close(&in.file);
  return ok;
}

// ---------------------------------------------------------------------------
// One extraction in a child process, with its memory sampled from outside.

struct RunResult {
  bool ok = false;
  double seconds = 0;
  double peakPrivateMiB = 0;
  double peakWorkingSetMiB = 0;
  // Stays -1 until the first nonzero sample of private memory.
  double startPrivateMiB = -1;
};

// Runs one command line with standard output and error sent to an inheritable NUL handle. The
// timing runs from before the process is created until its exit is seen, so start-up is included
// and the end is known to within about 5 ms.
RunResult RunChild(const std::wstring& commandLine) {
  RunResult r;
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si = {sizeof(si)};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = nul;
  si.hStdError = nul;
  si.hStdInput = nullptr;
  PROCESS_INFORMATION pi;
  std::vector<wchar_t> buf(commandLine.begin(), commandLine.end());
  buf.push_back(0);
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&t0);
  if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(nul);
    return r;
  }
  SIZE_T peakPrivate = 0, peakWs = 0;
  for (;;) {
    // The 5 ms wait also sets the sampling period, and one last sample is taken after the exit,
    // before the loop ends.
    DWORD w = WaitForSingleObject(pi.hProcess, 5);
    PROCESS_MEMORY_COUNTERS c = {sizeof(c)};
    if (GetProcessMemoryInfo(pi.hProcess, &c, sizeof(c))) {
      // Takes the larger of the current and the peak value, so the figure holds whichever one the
      // system keeps current.
      SIZE_T priv = c.PagefileUsage > c.PeakPagefileUsage ? c.PagefileUsage : c.PeakPagefileUsage;
      if (priv > peakPrivate) peakPrivate = priv;
      if (c.PeakWorkingSetSize > peakWs) peakWs = c.PeakWorkingSetSize;
      if (r.startPrivateMiB < 0 && priv) r.startPrivateMiB = priv / kMiB;
    }
    if (w == WAIT_OBJECT_0) break;
  }
  QueryPerformanceCounter(&t1);
  // Stays 1 if the exit code cannot be read, so the run counts as failed.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);

  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(nul);
  r.ok = code == 0;
  r.seconds = double(t1.QuadPart - t0.QuadPart) / double(freq.QuadPart);
  r.peakPrivateMiB = peakPrivate / kMiB;
  r.peakWorkingSetMiB = peakWs / kMiB;
  return r;
}

// Size and checksum of every file under a folder, in a stable order.
void Digest(const std::wstring& dir, uint64_t* bytes, uint32_t* crc) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> names;
  do {
    std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") names.push_back(n);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  // Sorting the names makes the CRC independent of the order in which the listing returns them.
  std::sort(names.begin(), names.end());
  std::vector<uint8_t> buf(1 << 20);
  for (const auto& n : names) {
    std::wstring p = dir + L"\\" + n;
    if (GetFileAttributesW(p.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
      Digest(p, bytes, crc);
      continue;
    }
    *crc = CrcUpdate(*crc, n.data(), n.size() * 2);
    HANDLE f = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD got;
    while (ReadFile(f, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) && got) {
      *crc = CrcUpdate(*crc, buf.data(), got);
      *bytes += got;
    }
    CloseHandle(f);
  }
}

// Runs in the child started with --extract; the result of ExtractArchive becomes the exit code
// that RunChild checks.
int ChildExtract(const wchar_t* archive, const wchar_t* out) {
  CreateDirectoryW(out, nullptr);
  // The bench runs unelevated: the temporary folder serves as spill folder.
  wchar_t spill[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH, spill);
  // GetTempPathW returns the length including a trailing backslash, or a larger number when the
  // buffer is too small; only a path that fits loses its backslash.
  if (n > 0 && n <= MAX_PATH && spill[n - 1] == L'\\') spill[n - 1] = 0;
  int code = ExtractArchive(archive, out, nullptr, spill);
  return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Handles the child mode that RunChild starts for the in-process extractor.
  if (argc == 4 && std::wstring(argv[1]) == L"--extract") return ChildExtract(argv[2], argv[3]);
  double scale = 1.0;
  if (argc == 3 && std::wstring(argv[1]) == L"--scale") scale = _wtof(argv[2]);
  // Any value outside (0, 1], including text that _wtof cannot read and turns into 0, falls back
  // to the full run.
  if (scale <= 0 || scale > 1) scale = 1.0;
  // Turns off buffering so that each progress line shows before a long child run starts.
  setvbuf(stdout, nullptr, _IONBF, 0);

  const std::wstring exe = [] {
    wchar_t p[MAX_PATH];
    GetModuleFileNameW(nullptr, p, MAX_PATH);
    return std::wstring(p);
  }();
  const std::wstring tool = WinPath(SEVENZA_PATH);
  // One folder per scale, so that a quick run never meets the full archives.
  const std::wstring data = ExeDir() + L"\\extract_data" + (scale == 1.0 ? std::wstring() : L"-" + std::to_wstring(scale));
  CreateDirectoryW(data.c_str(), nullptr);
  char scaleTag[32];
  snprintf(scaleTag, sizeof(scaleTag), "%g", scale);
  // Names the marker with the %g form of scale, so 0.25 gives archives-v2-0.25.ok. While the
  // marker exists, generation is skipped.
  const std::wstring ready = data + L"\\archives-v2-" + Widen(scaleTag) + L".ok";

  struct Source {
    const wchar_t* name;
    uint64_t (*make)(const std::wstring&, double);
  } sources[] = {{L"mixed", MakeMixed}, {L"solid", MakeSolid}};
  struct Set {
    const wchar_t* name;
    const wchar_t* source;
    const char* options;
  } sets[] = {
      {L"mixed", L"mixed", ""},
      {L"solid", L"solid", "-ms=on"},
      // As a packer on a machine with many cores makes it: LZMA2 in
      // independent chunks, which 7-Zip decodes on several threads.
      {L"mixedmt", L"mixed", "-mmt=8"},
  };

  // Each source tree is built, packed into every set that names it, and then removed, so only the
  // archives stay.
  if (!Exists(ready)) {
    for (const auto& src : sources) {
      std::wstring dir = data + L"\\" + src.name;
      RemoveTree(dir);
      printf("making %s: ", Narrow(src.name).c_str());
      uint64_t bytes = src.make(dir, scale);
      printf("%.0f MiB of files\n", bytes / kMiB);
      for (const auto& s : sets) {
        if (std::wstring(s.source) != src.name) continue;
        std::string name = Narrow(s.name);
        DeleteFileW((data + L"\\" + s.name + L".7z").c_str());
        printf("packing %s with 7zz %s ... ", name.c_str(), s.options);
        // Packs with 7zz a -bd -y, the set's options, the archive name and the source files. A
        // failure returns at once without writing the marker, so the next run builds everything
        // again.
        if (!RunUnix(data, "7zz a -bd -y " + std::string(s.options) + " " + name + ".7z ./" + Narrow(src.name) + "/*",
                     name)) {
          printf("7zz failed (see %s.log)\n", name.c_str());
          return 1;
        }
        printf("done\n");
      }
      RemoveTree(dir);
    }
    FILE* f = _wfopen(ready.c_str(), L"w");
    if (f) fclose(f);
  }

  printf("\n%-7s %-10s %9s %9s %10s %12s %12s\n", "set", "extractor", "run", "seconds", "MiB/s", "peak priv",
         "peak WS");
  bool allOk = true;
  for (const auto& s : sets) {
    std::wstring archive = data + L"\\" + s.name + L".7z";
    ArchiveInfo info;
    if (!Inspect(archive, &info)) {
      printf("cannot read %s\n", Narrow(archive).c_str());
      return 1;
    }
    // Rates count unpacked output using the archive's own file sizes, the same figure for both
    // extractors.
    double outMiB = info.unpacked / kMiB;
    std::wstring out = data + L"\\out";
    // Three runs of each, interleaved, so that a busy moment of the machine
    // hits both; the median and the best run are compared.
    const int kRuns = 3;
    // Index 0 is the in-process extractor and index 1 is 7za.exe.
    std::vector<double> rates[2];
    RunResult best[2];
    double bestRate[2] = {0, 0};
    uint64_t digestBytes[2] = {0, 0};
    uint32_t digestCrc[2] = {CRC_INIT_VAL, CRC_INIT_VAL};
    for (int rep = 0; rep < kRuns; rep++) {
      for (int which = 0; which < 2; which++) {
        // Each run starts from an empty output folder.
        RemoveTree(out);
        // The first form runs this program again, which lands in ChildExtract.
        std::wstring cmd = which == 0 ? L"\"" + exe + L"\" --extract \"" + archive + L"\" \"" + out + L"\""
                                      : L"\"" + tool + L"\" x -y \"" + archive + L"\" -o\"" + out + L"\" -r";
        RunResult r = RunChild(cmd);
        // A failed run counts as 0 MiB/s and still enters the median.
        double rate = r.ok ? outMiB / r.seconds : 0;
        printf("%-7s %-10s %9d %9.2f %10.1f %9.1f MiB %9.1f MiB%s\n", Narrow(s.name).c_str(),
               which == 0 ? "in-process" : "7za.exe", rep + 1, r.seconds, rate, r.peakPrivateMiB,
               r.peakWorkingSetMiB, r.ok ? "" : "  FAILED");
        allOk = allOk && r.ok;
        rates[which].push_back(rate);
        // best keeps the fastest run's figures; if every run fails, it stays at its defaults and
        // bestRate stays 0.
        if (rate > bestRate[which]) {
          bestRate[which] = rate;
          best[which] = r;
        }
        // Only the first run of each extractor is digested; later runs overwrite the same folder.
        if (rep == 0) Digest(out, &digestBytes[which], &digestCrc[which]);
      }
    }
    RemoveTree(out);
    double median[2];
    for (int which = 0; which < 2; which++) {
      std::sort(rates[which].begin(), rates[which].end());
      // kRuns / 2 is 1, the middle of the three sorted rates.
      median[which] = rates[which][kRuns / 2];
    }
    // The outputs are identical when both sides have the same byte count and CRC and that byte
    // count equals the archive's summed file sizes.
    bool same = digestBytes[0] == digestBytes[1] && digestCrc[0] == digestCrc[1] && digestBytes[0] == info.unpacked;
    printf("%-7s %u files, %.0f MiB unpacked, %.0f MiB packed, %u solid block(s), largest %.0f MiB, dictionary %.0f MiB, "
           "%u independent LZMA2 part(s); outputs %s\n",
           Narrow(s.name).c_str(), info.files, outMiB, info.packed / kMiB, info.folders, info.largestBlock / kMiB,
           info.dictionary / kMiB, info.lzma2Blocks, same ? "identical" : "DIFFER");
    printf("%-7s MiB/s in-process / 7za.exe: median %.1f / %.1f, ratio %.2f; best %.1f / %.1f, ratio %.2f; "
           "peak private in-process %.1f MiB (at start %.1f), 7za.exe %.1f MiB\n\n",
           Narrow(s.name).c_str(), median[0], median[1], median[1] > 0 ? median[0] / median[1] : 0.0, bestRate[0],
           bestRate[1], bestRate[1] > 0 ? bestRate[0] / bestRate[1] : 0.0, best[0].peakPrivateMiB,
           best[0].startPrivateMiB, best[1].peakPrivateMiB);
    // Differing outputs fail the whole benchmark, even when every run succeeded.
    allOk = allOk && same;
  }
  // Exits with 0 only when every run succeeded and every set's outputs matched.
  return allOk ? 0 : 1;
}
