/*
 * Takes helper programs from the executable's own resources, unpacking those stored LZMA-packed,
 * writes them to disk and runs them. ToolBytes points either into the loaded resource or into a
 * vector held by the caller, which must outlive the pointer. Before each run, RunEmbeddedTool
 * opens the file on disk with OpenIfGenuine, which compares it byte for byte, and rewrites it once
 * if it differs. It keeps that handle open until RunWithPipe has returned.
 */
#include "system/embedded_tools.h"

#include <cstring>
#include <vector>

#include "system/process_util.h"

extern "C" {
#include "7zAlloc.h"
#include "LzmaDec.h"
}

const wchar_t kToolResourceType[] = L"APP";
const wchar_t kSevenZipToolResource[] = L"UN7ZA";
const wchar_t kGraphicsTool32Resource[] = L"OPENGLTOOL32";
const wchar_t kGraphicsTool64Resource[] = L"OPENGLTOOL64";

namespace {

bool LoadToolResource(const wchar_t* type, const wchar_t* name, const void** data, DWORD* size) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, name, type);
  if (!info) return false;
  HGLOBAL loaded = LoadResource(module, info);
  if (!loaded) return false;
  *data = LockResource(loaded);
  *size = SizeofResource(module, info);
  return *data != nullptr;
}

const char kPackedMagic[4] = {'P', 'L', 'X', 'Z'};
// Packed layout: the 4-byte mark, the unpacked size as 4 little-endian bytes, then the LZMA
// properties. 4 + 4 + LZMA_PROPS_SIZE (5) gives 13 header bytes before the compressed stream.
const DWORD kPackedHeader = 4 + 4 + LZMA_PROPS_SIZE;
// No tool of ours is near this: a larger size is a broken resource.
const DWORD kPackedLimit = 64u << 20;

// The tool's bytes: the resource itself, or unpacked into `holder` when it
// is packed (tools/pack_tool.py).
bool ToolBytes(const wchar_t* type, const wchar_t* name, std::vector<char>* holder, const void** data,
               DWORD* size) {
  if (!LoadToolResource(type, name, data, size)) return false;
  const Byte* packed = static_cast<const Byte*>(*data);
  // A resource that is too short or lacks the mark is used as it is.
  if (*size < kPackedHeader || memcmp(packed, kPackedMagic, sizeof kPackedMagic) != 0) return true;
  // Example: the bytes 00 00 10 00 at offsets 4 to 7 read as 0x00100000, a 1 MiB output.
  const DWORD unpacked = DWORD(packed[4]) | DWORD(packed[5]) << 8 | DWORD(packed[6]) << 16 | DWORD(packed[7]) << 24;
  if (unpacked == 0 || unpacked > kPackedLimit) return false;
  holder->resize(unpacked);
  SizeT out_size = unpacked;
  SizeT in_size = *size - kPackedHeader;
  ELzmaStatus status;
  const ISzAlloc heap = {SzAlloc, SzFree};
  const SRes res = LzmaDecode(reinterpret_cast<Byte*>(holder->data()), &out_size, packed + kPackedHeader, &in_size,
                              packed + 8, LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &heap);
  // The whole declared size must come out; a shorter result counts as broken even when the decoder
  // reports SZ_OK.
  if (res != SZ_OK || out_size != unpacked) return false;
  *data = holder->data();
  *size = unpacked;
  return true;
}

// Opens the file so that nobody can change, rename or delete it while the
// handle is open, and tells whether it holds exactly the resource bytes.
HANDLE OpenIfGenuine(const std::wstring& path, const void* data, DWORD size) {
  // Another program already holding the file open for writing makes this open fail, so a file
  // being changed counts as not genuine. Failure returns null, not INVALID_HANDLE_VALUE.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER file_size;
  // The sizes must match first. Then the file is read in 64 KiB pieces, and a short read or a
  // differing piece ends the loop with `same` false.
  bool same = GetFileSizeEx(file, &file_size) && file_size.QuadPart == size;
  std::vector<char> buffer(64 * 1024);
  DWORD offset = 0;
  while (same && offset < size) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), size - offset));
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), want, &got, nullptr) || got != want ||
        memcmp(buffer.data(), static_cast<const char*>(data) + offset, got) != 0)
      same = false;
    offset += got;
  }
  if (!same) {
    CloseHandle(file);
    return nullptr;
  }
  return file;
}

}  // namespace

bool ToolResourceBytes(const wchar_t* name, std::string* bytes) {
  std::vector<char> holder;
  const void* data = nullptr;
  DWORD size = 0;
  if (!name || !ToolBytes(kToolResourceType, name, &holder, &data, &size)) return false;
  bytes->assign(static_cast<const char*>(data), size);
  return true;
}

bool WriteResourceToFile(const wchar_t* path, const wchar_t* type, const wchar_t* name) {
  if (!path || !type || !name || !*path) return false;
  std::vector<char> holder;
  const void* data = nullptr;
  DWORD size = 0;
  if (!ToolBytes(type, name, &holder, &data, &size)) return false;
  // Remove what is there and make a new file, so that a link planted at this
  // name is never written through.
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path);
  // CREATE_NEW fails when anything still stands at the name, such as a file that could not be
  // deleted or one made between the delete and this call, so nothing already there is ever opened.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, data, size, &written, nullptr) && written == size;
  CloseHandle(file);
  return ok;
}

const wchar_t* GraphicsToolResourceName(bool is64) { return is64 ? kGraphicsTool64Resource : kGraphicsTool32Resource; }

// An empty work area gives an empty path, which ExtractSevenZipTool, ExtractGraphicsTool and
// RunEmbeddedTool all refuse.
std::wstring SevenZipToolPathIn(const std::wstring& work) { return work.empty() ? work : work + L"\\7za.exe"; }

std::wstring GraphicsToolPathIn(const std::wstring& work) {
  return work.empty() ? work : work + L"\\CheckGLVersion.exe";
}

bool ExtractSevenZipTool(const std::wstring& path) {
  return !path.empty() && WriteResourceToFile(path.c_str(), kToolResourceType, kSevenZipToolResource);
}

bool ExtractGraphicsTool(const std::wstring& path, bool is64) {
  return !path.empty() && WriteResourceToFile(path.c_str(), kToolResourceType, GraphicsToolResourceName(is64));
}

bool RunEmbeddedTool(const wchar_t* resource_name, const std::wstring& tool_path,
                     const std::wstring& arguments, int timeout_ms, DWORD* exit_code,
                     std::string* out, std::string* err) {
  if (!resource_name || tool_path.empty()) return false;
  std::vector<char> holder;
  const void* data = nullptr;
  DWORD size = 0;
  if (!ToolBytes(kToolResourceType, resource_name, &holder, &data, &size)) return false;
  HANDLE held = OpenIfGenuine(tool_path, data, size);
  if (!held) {
    // Changed or missing since it was written: write our own copy again.
    if (!WriteResourceToFile(tool_path.c_str(), kToolResourceType, resource_name)) return false;
    held = OpenIfGenuine(tool_path, data, size);
    if (!held) return false;
  }
  std::wstring command;
  bool ran = false;
  if (QuoteCommandLinePath(tool_path, &command)) {
    if (!arguments.empty()) command += L" " + arguments;
    ran = RunWithPipe(command, timeout_ms, exit_code, out, err);
  }
  // Closed only after the child has run, so the file stayed held from the comparison until
  // RunWithPipe returned.
  CloseHandle(held);
  return ran;
}

std::wstring SevenZipExtractArguments(const std::wstring& archive, const std::wstring& folder) {
  std::wstring quoted_archive, quoted_folder;
  if (!QuoteCommandLinePath(archive, &quoted_archive) || !QuoteCommandLinePath(folder, &quoted_folder))
    return std::wstring();
  return L"x -y " + quoted_archive + L" -o" + quoted_folder + L" -r";
}
