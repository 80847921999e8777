#include "system/archive/lzma2_parallel_decoder.h"

#include <windows.h>

#include <vector>

#include "system/archive/lz_source.h"

namespace {

// LZMA2 streams made by a multi-threaded packer consist of independent blocks
// (each starts with a dictionary reset). Such a stream is decoded by two
// threads: this one decodes the even blocks straight into the entries, a
// helper decodes the odd blocks, each into a temporary file that this thread
// then copies from. Memory stays at two dictionaries and a few buffers; the
// helper never runs more than one block ahead, so at most one block waits on
// disk. The helper is only an accelerator: a block it could not finish (no
// temporary file, a full disk, bad data) is simply decoded here, in order,
// where any error is reported exactly as the single-threaded decoder would.

struct CLzma2Block {
  UInt64 packStart;   // offset in the pack stream
  UInt64 packSize;    // including the end mark for the last block
  UInt64 unpackSize;
};

// Walks the chunk headers of an LZMA2 pack stream. False when the stream is
// not a clean sequence of blocks; the ordinary decoder then deals with it.
bool ScanLzma2Blocks(CArchiveFile* file, UInt64 start, UInt64 packSize, UInt64 unpackSize,
                     std::vector<CLzma2Block>* blocks) {
  UInt64 pos = 0, unpack = 0;
  for (;;) {
    if (pos >= packSize) return false;  // no end mark
    Byte h[6];
    size_t want = packSize - pos < 6 ? static_cast<size_t>(packSize - pos) : 6;
    size_t got = 0;
    if (ReadAt(file, start + pos, h, want, &got) != SZ_OK || got != want) return false;
    const unsigned c = h[0];
    if (c == 0) {
      if (pos + 1 != packSize || blocks->empty()) return false;
      blocks->back().packSize = packSize - blocks->back().packStart;
      break;
    }
    UInt32 u, p, header;
    bool reset;
    if (c == 1 || c == 2) {
      if (want < 3) return false;
      u = ((UInt32)h[1] << 8 | h[2]) + 1;
      p = u;
      header = 3;
      reset = c == 1;
    } else if (c >= 0x80) {
      if (want < 5) return false;
      u = (((UInt32)c & 0x1F) << 16 | (UInt32)h[1] << 8 | h[2]) + 1;
      p = ((UInt32)h[3] << 8 | h[4]) + 1;
      header = c >= 0xC0 ? 6 : 5;
      reset = c >= 0xE0;
    } else {
      return false;
    }
    if (pos == 0 && !reset) return false;
    if (reset) {
      if (!blocks->empty()) blocks->back().packSize = pos - blocks->back().packStart;
      blocks->push_back({pos, 0, 0});
    }
    blocks->back().unpackSize += u;
    unpack += u;
    pos += header + p;
  }
  return unpack == unpackSize;
}

class CLzma2MtSource : public CByteSource {
 public:
  CLzma2MtSource(CArchiveFile* file, UInt64 start, Byte prop, std::vector<CLzma2Block> blocks)
      : file_(file), start_(start), prop_(prop), blocks_(std::move(blocks)), slots_(blocks_.size()) {}

  ~CLzma2MtSource() override {
    StopHelper();
    CloseSpill();
    for (auto& slot : slots_)
      if (slot.spill != INVALID_HANDLE_VALUE) CloseHandle(slot.spill);
    if (lock_ready_) DeleteCriticalSection(&lock_);
    if (main_moved_) CloseHandle(main_moved_);
    if (spill_grew_) CloseHandle(spill_grew_);
  }

  // Dictionary buffer sizes: this thread's (any block) and the helper's (odd ones).
  static void DictionarySizes(Byte prop, const std::vector<CLzma2Block>& blocks, size_t* main, size_t* helper) {
    UInt32 dict = prop >= 40 ? 0xFFFFFFFF : (2u | (prop & 1)) << (prop / 2 + 11);
    UInt64 biggest = 0, biggestOdd = 0;
    for (size_t i = 0; i < blocks.size(); i++) {
      if (blocks[i].unpackSize > biggest) biggest = blocks[i].unpackSize;
      if ((i & 1) && blocks[i].unpackSize > biggestOdd) biggestOdd = blocks[i].unpackSize;
    }
    bool fits;
    *main = DictionaryBufferSize(dict, biggest, &fits);
    if (!fits) *main = ~size_t(0);
    *helper = DictionaryBufferSize(dict, biggestOdd, &fits);
    if (!fits) *helper = ~size_t(0);
  }

  SRes Init(size_t mainDic, size_t helperDic) {
    if (!main_dic_.Allocate(mainDic) || !spill_buffer_.Allocate(kPackBufferSize)) return SZ_ERROR_MEM;
    helper_dic_size_ = helperDic;
    InitializeCriticalSection(&lock_);
    lock_ready_ = true;
    main_moved_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    spill_grew_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (main_moved_ && spill_grew_)
      helper_ = CreateThread(nullptr, 0, HelperEntry, this, 0, nullptr);
    // Without a helper every block is simply decoded here.
    return SZ_OK;
  }

  SRes Look(const Byte** data, size_t* size) override {
    for (;;) {
      if (!active_) {
        if (current_ == blocks_.size()) {
          *data = nullptr;
          *size = 0;
          return SZ_OK;
        }
        RINOK(BeginBlock())
      }
      if (direct_) {
        RINOK(direct_->Look(data, size))
        if (*size != 0) return SZ_OK;
        RINOK(direct_->Finish())
        EndBlock();
        continue;
      }
      if (spill_head_ < spill_tail_) {
        *data = spill_buffer_.data + spill_head_;
        *size = spill_tail_ - spill_head_;
        return SZ_OK;
      }
      if (spill_read_ == blocks_[current_].unpackSize) {
        EndBlock();
        continue;
      }
      RINOK(ReadSpill())
    }
  }

  void Skip(size_t count) override {
    if (direct_)
      direct_->Skip(count);
    else
      spill_head_ += count;
  }

  SRes Finish() override {
    // Looking past the last byte runs the last block's own end checks.
    const Byte* data;
    size_t size;
    RINOK(Look(&data, &size))
    if (size != 0 || current_ != blocks_.size()) return SZ_ERROR_DATA;
    StopHelper();
    return SZ_OK;
  }

 private:
  enum SlotState { kPending, kHelperStarted, kHelperDone, kHelperGaveUp, kMain };
  struct Slot {
    SlotState state = kPending;
    HANDLE spill = INVALID_HANDLE_VALUE;
    UInt64 spilled = 0;
  };

  // Sets up the output of block current_: its spill, or a decoder here.
  SRes BeginBlock() {
    EnterCriticalSection(&lock_);
    main_block_ = current_;
    Slot& slot = slots_[current_];
    if (slot.state == kPending) slot.state = kMain;  // the helper has not started it: done here
    bool fromSpill = slot.state == kHelperStarted || slot.state == kHelperDone;
    LeaveCriticalSection(&lock_);
    SetEvent(main_moved_);
    active_ = true;
    spill_read_ = 0;
    spill_head_ = spill_tail_ = 0;
    if (fromSpill) return SZ_OK;
    return StartDirect(0);
  }

  // Decodes the current block here; `already` bytes of it were handed out
  // from a spill before the helper gave up, so they are decoded and dropped.
  SRes StartDirect(UInt64 already) {
    const CLzma2Block& b = blocks_[current_];
    const bool last = current_ + 1 == blocks_.size();
    direct_.reset();
    reader_.reset(new CPackReader(file_, start_ + b.packStart, b.packSize));
    RINOK(reader_->Init(kPackBufferSize))
    direct_.reset(new CLzSource<CLzma2Dec>(reader_.get(), b.unpackSize));
    RINOK(direct_->InitBlock(prop_, main_dic_.data, main_dic_.size, last))
    while (already != 0) {
      const Byte* data;
      size_t size;
      RINOK(direct_->Look(&data, &size))
      if (size == 0) return SZ_ERROR_DATA;
      if (size > already) size = static_cast<size_t>(already);
      direct_->Skip(size);
      already -= size;
    }
    return SZ_OK;
  }

  SRes ReadSpill() {
    for (;;) {
      EnterCriticalSection(&lock_);
      Slot& slot = slots_[current_];
      const SlotState state = slot.state;
      const UInt64 spilled = slot.spilled;
      const HANDLE spill = slot.spill;
      LeaveCriticalSection(&lock_);
      if (state == kHelperGaveUp) {
        CloseSpill();
        return StartDirect(spill_read_);
      }
      if (spilled > spill_read_) {
        UInt64 n = spilled - spill_read_;
        if (n > spill_buffer_.size) n = spill_buffer_.size;
        CArchiveFile f;
        f.file.handle = spill;
        size_t got = 0;
        if (ReadAt(&f, spill_read_, spill_buffer_.data, static_cast<size_t>(n), &got) != SZ_OK || got != n)
          return StartDirect(spill_read_);
        spill_head_ = 0;
        spill_tail_ = got;
        spill_read_ += got;
        return SZ_OK;
      }
      WaitForSingleObject(spill_grew_, INFINITE);
    }
  }

  void EndBlock() {
    direct_.reset();
    reader_.reset();
    CloseSpill();
    active_ = false;
    current_++;
  }

  // Closes (and so deletes) the current block's spill once the helper is
  // done with it; otherwise it is closed after the helper has stopped.
  void CloseSpill() {
    if (!lock_ready_ || current_ >= slots_.size()) return;
    EnterCriticalSection(&lock_);
    Slot& slot = slots_[current_];
    HANDLE spill = INVALID_HANDLE_VALUE;
    if (slot.state == kHelperDone || slot.state == kHelperGaveUp) {
      spill = slot.spill;
      slot.spill = INVALID_HANDLE_VALUE;
    }
    LeaveCriticalSection(&lock_);
    if (spill != INVALID_HANDLE_VALUE) CloseHandle(spill);
  }

  void StopHelper() {
    if (!helper_) return;
    cancel_ = 1;
    SetEvent(main_moved_);
    WaitForSingleObject(helper_, INFINITE);
    CloseHandle(helper_);
    helper_ = nullptr;
  }

  static DWORD WINAPI HelperEntry(void* self) {
    static_cast<CLzma2MtSource*>(self)->HelperRun();
    return 0;
  }

  void HelperRun() {
    HeapBuffer dic;
    if (!dic.Allocate(helper_dic_size_)) return;
    for (size_t k = 1; k < blocks_.size() && !cancel_; k += 2) {
      // At most one block ahead of the output.
      for (;;) {
        EnterCriticalSection(&lock_);
        size_t at = main_block_;
        LeaveCriticalSection(&lock_);
        if (cancel_ || at + 1 >= k) break;
        WaitForSingleObject(main_moved_, INFINITE);
      }
      if (cancel_) return;
      HANDLE spill = CreateSpillFile(file_->spill_folder);
      EnterCriticalSection(&lock_);
      bool mine = slots_[k].state == kPending && spill != INVALID_HANDLE_VALUE;
      if (mine) {
        slots_[k].state = kHelperStarted;
        slots_[k].spill = spill;
      }
      LeaveCriticalSection(&lock_);
      if (!mine) {
        if (spill != INVALID_HANDLE_VALUE) CloseHandle(spill);
        if (spill == INVALID_HANDLE_VALUE) return;  // no temporary files: this thread is of no use
        continue;
      }
      bool diskTrouble = false;
      SlotState end = DecodeToSpill(k, spill, dic, &diskTrouble) == SZ_OK ? kHelperDone : kHelperGaveUp;
      EnterCriticalSection(&lock_);
      slots_[k].state = end;
      LeaveCriticalSection(&lock_);
      SetEvent(spill_grew_);
      if (diskTrouble) return;
    }
  }

  SRes DecodeToSpill(size_t k, HANDLE spill, const HeapBuffer& dic, bool* diskTrouble) {
    const CLzma2Block& b = blocks_[k];
    CPackReader reader(file_, start_ + b.packStart, b.packSize);
    RINOK(reader.Init(kPackBufferSize))
    CLzSource<CLzma2Dec> source(&reader, b.unpackSize);
    RINOK(source.InitBlock(prop_, dic.data, dic.size, k + 1 == blocks_.size()))
    UInt64 written = 0;
    for (;;) {
      if (cancel_) return SZ_ERROR_PROGRESS;
      const Byte* data;
      size_t size;
      RINOK(source.Look(&data, &size))
      if (size == 0) break;
      OVERLAPPED ov = {};
      ov.Offset = static_cast<DWORD>(written);
      ov.OffsetHigh = static_cast<DWORD>(written >> 32);
      DWORD done = 0;
      if (!WriteFile(spill, data, static_cast<DWORD>(size), &done, &ov) || done != size) {
        *diskTrouble = true;
        return SZ_ERROR_WRITE;
      }
      source.Skip(size);
      written += size;
      EnterCriticalSection(&lock_);
      slots_[k].spilled = written;
      LeaveCriticalSection(&lock_);
      SetEvent(spill_grew_);
    }
    return source.Finish();
  }

  CArchiveFile* file_;
  UInt64 start_;
  Byte prop_;
  std::vector<CLzma2Block> blocks_;
  std::vector<Slot> slots_;  // guarded by lock_
  HeapBuffer main_dic_;
  HeapBuffer spill_buffer_;
  size_t helper_dic_size_ = 0;
  std::unique_ptr<CPackReader> reader_;
  std::unique_ptr<CLzSource<CLzma2Dec>> direct_;
  size_t current_ = 0;
  bool active_ = false;
  UInt64 spill_read_ = 0;
  size_t spill_head_ = 0;
  size_t spill_tail_ = 0;

  CRITICAL_SECTION lock_;
  bool lock_ready_ = false;
  size_t main_block_ = 0;  // guarded by lock_
  HANDLE main_moved_ = nullptr;
  HANDLE spill_grew_ = nullptr;
  HANDLE helper_ = nullptr;
  volatile LONG cancel_ = 0;
};

// The helper thread's dictionary (and buffers) must fit the memory allowance
// of the extraction beside this thread's own dictionary.
const size_t kHelperMemoryLimit = 48u << 20;

}  // namespace

HANDLE CreateSpillFile(const std::wstring& folder) {
  wchar_t name[MAX_PATH + 1];
  if (folder.empty() || folder.size() > MAX_PATH - 14 || !GetTempFileNameW(folder.c_str(), L"plx", 0, name))
    return INVALID_HANDLE_VALUE;
  // Decoded bytes are read back as they are: no other handle may write them
  // (or take the file away) while the decoder holds it.
  HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) DeleteFileW(name);
  return file;
}

SRes MakeTwoThreadLzma2Source(CArchiveFile* file, UInt64 start, UInt64 packSize, Byte prop, UInt64 outSize,
                              std::unique_ptr<CByteSource>* out) {
  out->reset();
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  if (info.dwNumberOfProcessors < 2) return SZ_OK;
  std::vector<CLzma2Block> blocks;
  if (!ScanLzma2Blocks(file, start, packSize, outSize, &blocks) || blocks.size() < 2) return SZ_OK;
  size_t mainDic, helperDic;
  CLzma2MtSource::DictionarySizes(prop, blocks, &mainDic, &helperDic);
  if (helperDic > kHelperMemoryLimit || mainDic == ~size_t(0)) return SZ_OK;
  auto source = std::make_unique<CLzma2MtSource>(file, start, prop, std::move(blocks));
  RINOK(source->Init(mainDic, helperDic))
  *out = std::move(source);
  return SZ_OK;
}
