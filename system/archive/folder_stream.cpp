/*
 * Decodes one 7z folder by chaining pull sources, one per coder, from the coder that yields the
 * folder's main unpack stream down to readers of the folder's pack streams. Open parses the
 * folder's coder record, and BuildCoder recurses through bonds to pack streams; each source is
 * appended to sources_ after the inputs it reads, so popping from the back frees consumers before
 * producers. Look and Skip pull from the top source, clip to the folder's unpack size and fold the
 * bytes into a running CRC. Finish lets each source check, top down, that its input ended exactly,
 * then compares the CRC. Open must succeed before Look, Skip, Discard or Finish are used.
 */
#include "system/archive/folder_stream.h"

#include <string.h>
#include <windows.h>

extern "C" {
#include "7zCrc.h"
#include "Bcj2.h"
#include "Bra.h"
#include "CpuArch.h"
#include "Delta.h"
#include "Ppmd7.h"
}

#include "system/archive/lz_source.h"
#include "system/archive/lzma2_parallel_decoder.h"

namespace {

// Conversion buffer of a filter and output buffer of BCJ2, each cut down to the coder's output
// size when that is smaller.
const size_t kFilterBufferSize = 1 << 20;
// Output buffer of PPMd, also capped at the output size.
const size_t kPpmdBufferSize = 1 << 18;

// ---------------------------------------------------------------------------
// Copy method: the pack stream is the output.
class CCopySource : public CByteSource {
 public:
  // left_ counts the bytes still owed to the consumer; the input may hold more, which is clipped
  // away.
  CCopySource(CByteSource* in, UInt64 size) : in_(in), left_(size) {}
  SRes Look(const Byte** data, size_t* size) override {
    RINOK(in_->Look(data, size))
    if (*size > left_) *size = static_cast<size_t>(left_);
    // The input ran dry before the declared size was handed out.
    if (*size == 0 && left_ != 0) return SZ_ERROR_DATA;
    return SZ_OK;
  }
  void Skip(size_t count) override {
    in_->Skip(count);
    left_ -= count;
  }
  // Only when every owed byte was taken does the check pass on to the input.
  SRes Finish() override { return left_ == 0 ? in_->Finish() : SZ_ERROR_DATA; }

 private:
  CByteSource* in_;
  UInt64 left_;
};

// ---------------------------------------------------------------------------
// PPMd (7z variant): symbol by symbol into a small buffer.
class CPpmdSource : public CByteSource {
 public:
  // The range decoder reads through reader_.vt, whose Read callback finds this object again
  // through reader_.owner.
  CPpmdSource(CByteSource* in, UInt64 outSize) : in_(in), left_(outSize) {
    reader_.vt.Read = ReadByte;
    reader_.owner = this;
    Ppmd7_Construct(&ppmd_);
  }
  ~CPpmdSource() override { Ppmd7_Free(&ppmd_, &kDecoderHeap); }

  // Props are five bytes: the model order, then the memory size as a little-endian 32-bit value;
  // both must lie in the library's allowed ranges.
  SRes Init(const Byte* props, unsigned propsSize) {
    if (propsSize != 5) return SZ_ERROR_UNSUPPORTED;
    unsigned order = props[0];
    UInt32 memSize = GetUi32(props + 1);
    if (order < PPMD7_MIN_ORDER || order > PPMD7_MAX_ORDER || memSize < PPMD7_MIN_MEM_SIZE ||
        memSize > PPMD7_MAX_MEM_SIZE)
      return SZ_ERROR_UNSUPPORTED;
    size_t bufferSize = kPpmdBufferSize;
    // A 1000-byte output gets a 1000-byte buffer instead of 256 KiB.
    if (bufferSize > left_) bufferSize = static_cast<size_t>(left_);
    if (!out_.Allocate(bufferSize)) return SZ_ERROR_MEM;
    if (!Ppmd7_Alloc(&ppmd_, memSize, &kDecoderHeap)) return SZ_ERROR_MEM;
    Ppmd7_Init(&ppmd_, order);
    ppmd_.rc.dec.Stream = &reader_.vt;
    return SZ_OK;
  }

  SRes Look(const Byte** data, size_t* size) override {
    // Symbols are decoded only once everything decoded before was taken and more output is owed.
    if (head_ == tail_ && left_ != 0) RINOK(DecodeMore())
    *data = out_.data + head_;
    *size = tail_ - head_;
    return SZ_OK;
  }
  // left_ is not touched here: DecodeMore already subtracted the bytes when it decoded them.
  void Skip(size_t count) override { head_ += count; }

  // The output must be fully decoded and taken; an empty output never started the range decoder,
  // so it is started here to read and check its first bytes.
  SRes Finish() override {
    if (left_ != 0 || head_ != tail_) return SZ_ERROR_DATA;
    if (!started_) RINOK(Start())
    if (!Ppmd7z_RangeDec_IsFinishedOK(&ppmd_.rc.dec)) return SZ_ERROR_DATA;
    // ReadByte moves cur_ inside the looked window without skipping, so the bytes the decoder used
    // are committed to the input only now, before its own Finish.
    in_->Skip(static_cast<size_t>(cur_ - begin_));
    begin_ = cur_ = end_ = nullptr;
    return in_->Finish();
  }

 private:
  struct Reader {
    IByteIn vt;
    CPpmdSource* owner;
  };

  // Fast path from the current look window; ReadSlow refills it.
  static Byte ReadByte(IByteInPtr p) {
    CPpmdSource* self = reinterpret_cast<const Reader*>(p)->owner;
    if (self->cur_ != self->end_) return *self->cur_++;
    return self->ReadSlow();
  }

  // Commits the finished window, then looks at the next one. On an input error or an empty input
  // it sets past_end_ and returns 0, since the callback cannot fail; callers check past_end_ after
  // each decoder call.
  Byte ReadSlow() {
    // Once an error was seen the input is not looked at again.
    if (error_ == SZ_OK) {
      in_->Skip(static_cast<size_t>(cur_ - begin_));
      size_t size = 0;
      error_ = in_->Look(&begin_, &size);
      if (error_ != SZ_OK) size = 0;
      cur_ = begin_;
      end_ = begin_ + size;
      if (size != 0) return *cur_++;
    }
    past_end_ = true;
    return 0;
  }

  // Initialising the 7z range decoder reads its first bytes; running out of input during that is
  // reported as the input's error, or as a data error.
  SRes Start() {
    started_ = true;
    if (!Ppmd7z_RangeDec_Init(&ppmd_.rc.dec)) return SZ_ERROR_DATA;
    if (past_end_) return error_ != SZ_OK ? error_ : SZ_ERROR_DATA;
    return SZ_OK;
  }

  // Decodes min(buffer size, left_) symbols in one go and resets the window to them.
  SRes DecodeMore() {
    if (!started_) RINOK(Start())
    size_t n = out_.size;
    if (n > left_) n = static_cast<size_t>(left_);
    for (size_t i = 0; i < n; i++) {
      int sym = Ppmd7z_DecodeSymbol(&ppmd_);
      // ReadByte fed zeros past the end, so the symbol just decoded cannot be trusted.
      if (past_end_) return error_ != SZ_OK ? error_ : SZ_ERROR_DATA;
      if (sym < 0) return SZ_ERROR_DATA;
      out_.data[i] = static_cast<Byte>(sym);
    }
    head_ = 0;
    tail_ = n;
    left_ -= n;
    return SZ_OK;
  }

  CByteSource* in_;
  Reader reader_;
  CPpmd7 ppmd_;
  HeapBuffer out_;
  UInt64 left_;
  size_t head_ = 0;
  size_t tail_ = 0;
  // begin_..end_ is the window from the last in_->Look; cur_ - begin_ bytes of it were read but
  // not yet skipped in in_.
  const Byte* begin_ = nullptr;
  const Byte* cur_ = nullptr;
  const Byte* end_ = nullptr;
  SRes error_ = SZ_OK;
  bool past_end_ = false;
  bool started_ = false;
};

// ---------------------------------------------------------------------------
// Branch converters and delta: converted in a buffer of their own, since the
// input (a decoder's dictionary) must not be changed. A converter may leave
// the last few bytes for the next call; they are carried over, and at the
// end of the stream they pass unconverted.
class CFilterSource : public CByteSource {
 public:
  // method_ picks the converter in Init and Convert; outSize is the number of bytes to hand out.
  CFilterSource(CByteSource* in, UInt32 method, UInt64 outSize) : in_(in), method_(method), left_(outSize) {}

  // Delta takes one byte, the distance minus one (0 means 1, 255 means 256). ARM64 and RISC-V take
  // an optional 32-bit start address, aligned to 4 or 2 bytes; the other converters take no props.
  SRes Init(const Byte* props, unsigned propsSize) {
    switch (method_) {
      case kMethodDelta:
        if (propsSize != 1) return SZ_ERROR_UNSUPPORTED;
        delta_ = static_cast<unsigned>(props[0]) + 1;
        Delta_Init(delta_state_);
        break;
      case kMethodArm64:
      case kMethodRiscv:
        if (propsSize == 4) {
          pc_ = GetUi32(props);
          if (pc_ & (method_ == kMethodArm64 ? 3 : 1)) return SZ_ERROR_UNSUPPORTED;
        } else if (propsSize != 0) {
          return SZ_ERROR_UNSUPPORTED;
        }
        break;
      case kMethodBcj:
      case kMethodPpc:
      case kMethodIa64:
      case kMethodArm:
      case kMethodArmt:
      case kMethodSparc:
        if (propsSize != 0) return SZ_ERROR_UNSUPPORTED;
        break;
      default:
        return SZ_ERROR_UNSUPPORTED;
    }
    size_t size = kFilterBufferSize;
    // The buffer is capped at 16 bytes above the output size, e.g. a 100-byte output gets 116
    // bytes.
    if (size > left_ + 16) size = static_cast<size_t>(left_) + 16;
    return buffer_.Allocate(size) ? SZ_OK : SZ_ERROR_MEM;
  }

  // More is converted only when every converted byte was handed out.
  SRes Look(const Byte** data, size_t* size) override {
    if (head_ == ready_ && left_ != 0) RINOK(ConvertMore())
    size_t n = ready_ - head_;
    if (n > left_) n = static_cast<size_t>(left_);
    *data = buffer_.data + head_;
    *size = n;
    return SZ_OK;
  }
  void Skip(size_t count) override {
    head_ += count;
    left_ -= count;
  }
  // Everything must be converted and handed out, no tail may remain, and the input must give no
  // further bytes.
  SRes Finish() override {
    if (left_ != 0 || head_ != ready_ || ready_ != filled_) return SZ_ERROR_DATA;
    const Byte* rest;
    size_t restSize;
    RINOK(in_->Look(&rest, &restSize))
    if (restSize != 0) return SZ_ERROR_DATA;
    return in_->Finish();
  }

 private:
  SRes ConvertMore() {
    // Keep the unconverted tail, then fill the rest of the buffer.
    size_t keep = filled_ - ready_;
    memmove(buffer_.data, buffer_.data + ready_, keep);
    filled_ = keep;
    head_ = ready_ = 0;
    bool inputEnded = false;
    // Copies input until the buffer is full or the input gives nothing more.
    while (filled_ < buffer_.size) {
      const Byte* src;
      size_t avail;
      RINOK(in_->Look(&src, &avail))
      if (avail == 0) {
        inputEnded = true;
        break;
      }
      size_t n = buffer_.size - filled_;
      if (n > avail) n = avail;
      memcpy(buffer_.data + filled_, src, n);
      in_->Skip(n);
      filled_ += n;
    }
    // A converter reports how far it got; bytes past that point wait for the next call.
    size_t done = Convert(buffer_.data, filled_);
    // At the end of the input the held-back tail is handed out as it stands.
    if (inputEnded) done = filled_;
    if (done == 0) return SZ_ERROR_DATA;  // the input ended before this filter's size
    ready_ = done;
    return SZ_OK;
  }

  // Converts in place and returns how many bytes are final. Delta converts everything and keeps
  // its history in delta_state_; the x86 converter keeps its state in x86_state_.
  size_t Convert(Byte* data, size_t size) {
    Byte* end = data;
    switch (method_) {
      case kMethodDelta:
        Delta_Decode(delta_state_, delta_, data, size);
        return size;
      case kMethodBcj:
        end = z7_BranchConvSt_X86_Dec(data, size, pc_, &x86_state_);
        break;
      case kMethodPpc:
        end = Z7_BRANCH_CONV_DEC_2(BranchConv_PPC)(data, size, pc_);
        break;
      case kMethodIa64:
        end = Z7_BRANCH_CONV_DEC(IA64)(data, size, pc_);
        break;
      case kMethodArm:
        end = Z7_BRANCH_CONV_DEC(ARM)(data, size, pc_);
        break;
      case kMethodArmt:
        end = Z7_BRANCH_CONV_DEC(ARMT)(data, size, pc_);
        break;
      case kMethodSparc:
        end = Z7_BRANCH_CONV_DEC(SPARC)(data, size, pc_);
        break;
      case kMethodArm64:
        end = Z7_BRANCH_CONV_DEC(ARM64)(data, size, pc_);
        break;
      case kMethodRiscv:
        end = Z7_BRANCH_CONV_DEC(RISCV)(data, size, pc_);
        break;
    }
    size_t done = static_cast<size_t>(end - data);
    // pc_ follows the converted bytes so addresses in the next call continue from here.
    pc_ += static_cast<UInt32>(done);
    return done;
  }

  CByteSource* in_;
  UInt32 method_;
  UInt64 left_;
  HeapBuffer buffer_;
  size_t head_ = 0;    // next byte to hand out
  size_t ready_ = 0;   // end of the converted bytes
  size_t filled_ = 0;  // end of the bytes in the buffer
  // Address of the buffer's first byte as the converters see it, starting at the props value or 0.
  UInt32 pc_ = 0;
  UInt32 x86_state_ = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  unsigned delta_ = 1;
  Byte delta_state_[DELTA_STATE_SIZE];
};

// ---------------------------------------------------------------------------
// BCJ2: four inputs (main code, call and jump addresses, range coder) into
// one output. The address streams are read four bytes at a time, so they go
// through small staging buffers that always hand whole words to the decoder.
class CBcj2Source : public CByteSource {
 public:
  CBcj2Source(CByteSource* main, CByteSource* call, CByteSource* jump, CByteSource* rc, UInt64 outSize)
      : left_(outSize) {
    in_[BCJ2_STREAM_MAIN] = main;
    in_[BCJ2_STREAM_CALL] = call;
    in_[BCJ2_STREAM_JUMP] = jump;
    in_[BCJ2_STREAM_RC] = rc;
  }

  // Only the call and jump streams are staged; main and range coder bytes are read straight from
  // their sources.
  SRes Init() {
    size_t size = kFilterBufferSize;
    if (size > left_) size = static_cast<size_t>(left_);
    if (!out_.Allocate(size)) return SZ_ERROR_MEM;
    for (int s : {BCJ2_STREAM_CALL, BCJ2_STREAM_JUMP})
      if (!stage_[s].buffer.Allocate(kSmallPackBufferSize)) return SZ_ERROR_MEM;
    Bcj2Dec_Init(&dec_);
    return SZ_OK;
  }

  SRes Look(const Byte** data, size_t* size) override {
    if (head_ == tail_ && left_ != 0) RINOK(DecodeMore())
    *data = out_.data + head_;
    *size = tail_ - head_;
    return SZ_OK;
  }
  // left_ was already reduced by DecodeMore.
  void Skip(size_t count) override { head_ += count; }

  SRes Finish() override {
    if (left_ != 0 || head_ != tail_) return SZ_ERROR_DATA;
    // The decoder may still want range coder bytes after the last output byte.
    for (int round = 0; round < 16 && dec_.state == BCJ2_STREAM_RC; round++) {
      dec_.dest = out_.data;
      dec_.destLim = out_.data;
      bool anyInput = false;
      RINOK(Step(&anyInput))
      if (!anyInput) break;
    }
    // Every input must be drained, staged call and jump words included.
    for (int s = 0; s < BCJ2_NUM_STREAMS; s++) {
      if (s == BCJ2_STREAM_CALL || s == BCJ2_STREAM_JUMP) {
        if (stage_[s].head != stage_[s].tail) return SZ_ERROR_DATA;
      }
      const Byte* rest;
      size_t restSize;
      RINOK(in_[s]->Look(&rest, &restSize))
      if (restSize != 0) return SZ_ERROR_DATA;
      RINOK(in_[s]->Finish())
    }
    return Bcj2Dec_IsMaybeFinished(&dec_) ? SZ_OK : SZ_ERROR_DATA;
  }

 private:
  // buffer[head, tail) holds the bytes not yet given to the decoder.
  struct Stage {
    HeapBuffer buffer;
    size_t head = 0;
    size_t tail = 0;
  };

  // Tops up a staging buffer; false when its stream has no more bytes.
  SRes FillStage(int s, bool* any) {
    Stage& st = stage_[s];
    size_t keep = st.tail - st.head;
    // The leftover bytes move to the front so the rest of the buffer can be filled.
    memmove(st.buffer.data, st.buffer.data + st.head, keep);
    st.head = 0;
    st.tail = keep;
    *any = false;
    while (st.tail < st.buffer.size) {
      const Byte* src;
      size_t avail;
      RINOK(in_[s]->Look(&src, &avail))
      if (avail == 0) break;
      size_t n = st.buffer.size - st.tail;
      if (n > avail) n = avail;
      memcpy(st.buffer.data + st.tail, src, n);
      in_[s]->Skip(n);
      st.tail += n;
      *any = true;
    }
    return SZ_OK;
  }

  // One decoder call over the input currently at hand; *anyInput tells
  // whether the stream the decoder waits for could give more.
  SRes Step(bool* anyInput) {
    const Byte* starts[BCJ2_NUM_STREAMS];
    for (int s : {BCJ2_STREAM_MAIN, BCJ2_STREAM_RC}) {
      size_t avail;
      RINOK(in_[s]->Look(&starts[s], &avail))
      dec_.bufs[s] = starts[s];
      dec_.lims[s] = starts[s] + avail;
    }
    for (int s : {BCJ2_STREAM_CALL, BCJ2_STREAM_JUMP}) {
      Stage& st = stage_[s];
      // Fewer than one whole word is staged, so more is fetched.
      if (st.tail - st.head < 4) {
        bool any;
        RINOK(FillStage(s, &any))
      }
      starts[s] = st.buffer.data + st.head;
      dec_.bufs[s] = starts[s];
      // Only whole words are exposed: with 11 staged bytes the decoder sees 8 and 3 wait for the
      // next fill.
      dec_.lims[s] = starts[s] + ((st.tail - st.head) & ~size_t(3));
    }
    Byte* destBefore = dec_.dest;
    // A state below BCJ2_NUM_STREAMS names the stream the decoder waits for; wantedEmpty tells
    // whether that stream had nothing to give.
    const unsigned wanted = dec_.state;
    const bool wantedEmpty = wanted < BCJ2_NUM_STREAMS && dec_.bufs[wanted] == dec_.lims[wanted];
    RINOK(Bcj2Dec_Decode(&dec_))
    size_t used[BCJ2_NUM_STREAMS];
    for (int s = 0; s < BCJ2_NUM_STREAMS; s++) used[s] = static_cast<size_t>(dec_.bufs[s] - starts[s]);
    // Used bytes are committed: skipped in the direct sources, moved past in the stages.
    in_[BCJ2_STREAM_MAIN]->Skip(used[BCJ2_STREAM_MAIN]);
    in_[BCJ2_STREAM_RC]->Skip(used[BCJ2_STREAM_RC]);
    stage_[BCJ2_STREAM_CALL].head += used[BCJ2_STREAM_CALL];
    stage_[BCJ2_STREAM_JUMP].head += used[BCJ2_STREAM_JUMP];
    bool progress = dec_.dest != destBefore;
    for (size_t u : used) progress = progress || u != 0;
    *anyInput = progress || !wantedEmpty;
    return SZ_OK;
  }

  // Fills min(buffer size, left_) bytes of output, calling Step until the area is full.
  SRes DecodeMore() {
    size_t n = out_.size;
    if (n > left_) n = static_cast<size_t>(left_);
    dec_.dest = out_.data;
    dec_.destLim = out_.data + n;
    while (dec_.dest != dec_.destLim) {
      bool anyInput;
      RINOK(Step(&anyInput))
      if (dec_.state == BCJ2_DEC_STATE_ERROR) return SZ_ERROR_DATA;
      if (!anyInput) return SZ_ERROR_DATA;  // an input ended before the output
    }
    head_ = 0;
    tail_ = n;
    left_ -= n;
    return SZ_OK;
  }

  CByteSource* in_[BCJ2_NUM_STREAMS];
  Stage stage_[BCJ2_NUM_STREAMS];
  CBcj2Dec dec_;
  HeapBuffer out_;
  UInt64 left_;
  size_t head_ = 0;
  size_t tail_ = 0;
};

// Exactly the methods CFilterSource::Init accepts.
bool IsFilterMethod(UInt32 method) {
  switch (method) {
    case kMethodDelta:
    case kMethodBcj:
    case kMethodPpc:
    case kMethodIa64:
    case kMethodArm:
    case kMethodArmt:
    case kMethodSparc:
    case kMethodArm64:
    case kMethodRiscv:
      return true;
    default:
      return false;
  }
}

}  // namespace

CFolderStream::CFolderStream() = default;
CFolderStream::~CFolderStream() { Close(); }

// Safe to call on a closed stream; it also runs from the destructor.
void CFolderStream::Close() {
  top_ = nullptr;
  // Consumers before producers: a source points at the ones it reads.
  while (!sources_.empty()) sources_.pop_back();
  // All ones marks no open folder.
  folder_ = ~UInt32(0);
  position_ = size_ = 0;
  looked_ = nullptr;
}

SRes CFolderStream::Open(const CSzArEx* db, UInt32 folder, CArchiveFile* file) {
  // Any earlier chain is released before a new one is built.
  Close();
  if (folder >= db->db.NumFolders) return SZ_ERROR_FAIL;
  db_ = db;
  file_ = file;
  const CSzAr& ar = db->db;
  CSzData sd;
  // props_ is the start of this folder's coder record; the coders' PropsOffset values are relative
  // to it.
  props_ = ar.CodersData + ar.FoCodersOffsets[folder];
  sd.Data = props_;
  sd.Size = ar.FoCodersOffsets[folder + 1] - ar.FoCodersOffsets[folder];
  RINOK(SzGetNextFolderItem(&layout_, &sd))
  if (sd.Size != 0 || layout_.UnpackStream != ar.FoToMainUnpackSizeIndex[folder]) return SZ_ERROR_FAIL;
  // Tracking of visited coders and pack streams starts over for this folder.
  for (bool& b : building_) b = false;
  for (bool& b : pack_used_) b = false;
  folder_ = folder;
  CByteSource* top = nullptr;
  SRes res = BuildCoder(layout_.UnpackStream, &top);
  if (res == SZ_OK) {
    // Every coder and every pack stream must be reached from the main stream.
    for (UInt32 i = 0; i < layout_.NumCoders; i++)
      if (!building_[i]) res = SZ_ERROR_UNSUPPORTED;  // a coder outside the chain
    for (UInt32 i = 0; i < layout_.NumPackStreams; i++)
      if (!pack_used_[i]) res = SZ_ERROR_UNSUPPORTED;
  }
  if (res != SZ_OK) {
    Close();
    return res;
  }
  top_ = top;
  folder_ = folder;
  size_ = SzAr_GetFolderUnpackSize(&ar, folder);
  position_ = 0;
  // The CRC is computed only when the archive stores one for this folder.
  check_crc_ = SzBitWithVals_Check(&ar.FolderCRCs, folder);
  crc_ = CRC_INIT_VAL;
  return SZ_OK;
}

SRes CFolderStream::MakePackReader(unsigned pack, CByteSource** out) {
  // A pack stream can feed only one input; a second use is an archive error.
  if (pack >= layout_.NumPackStreams || pack_used_[pack]) return SZ_ERROR_ARCHIVE;
  pack_used_[pack] = true;
  const CSzAr& ar = db_->db;
  // This folder's pack positions, relative to dataPos; each stream's size is the difference of
  // neighbouring positions.
  const UInt64* positions = ar.PackPositions + ar.FoStartPackStreamIndex[folder_];
  UInt64 start = db_->dataPos + positions[pack];
  UInt64 size = positions[pack + 1] - positions[pack];
  auto reader = std::make_unique<CPackReader>(file_, start, size);
  // The only pack stream, or the first one, gets the large read buffer; the others the small one.
  RINOK(reader->Init(layout_.NumPackStreams == 1 || pack == 0 ? kPackBufferSize : kSmallPackBufferSize))
  *out = reader.get();
  // sources_ owns the reader; the raw pointer stays valid until Close.
  sources_.push_back(std::move(reader));
  return SZ_OK;
}

SRes CFolderStream::TryTwoThreadLzma2(unsigned pack, Byte prop, UInt64 outSize, CByteSource** out) {
  *out = nullptr;
  // Its block scan reads the whole pack stream ahead: not while it arrives.
  if (file_->feed) return SZ_OK;
  const CSzAr& ar = db_->db;
  const UInt64* positions = ar.PackPositions + ar.FoStartPackStreamIndex[folder_];
  std::unique_ptr<CByteSource> source;
  RINOK(MakeTwoThreadLzma2Source(file_, db_->dataPos + positions[pack], positions[pack + 1] - positions[pack], prop,
                                 outSize, &source))
  if (!source) return SZ_OK;
  // The pack stream is marked only when this source reads it.
  pack_used_[pack] = true;
  *out = source.get();
  sources_.push_back(std::move(source));
  return SZ_OK;
}

SRes CFolderStream::BuildCoder(unsigned index, CByteSource** out) {
  // building_ rejects a coder reached twice, which also stops bond cycles.
  if (index >= layout_.NumCoders || building_[index]) return SZ_ERROR_UNSUPPORTED;
  building_[index] = true;
  const CSzCoderInfo& coder = layout_.Coders[index];
  const CSzAr& ar = db_->db;
  const UInt64 outSize = ar.CoderUnpackSizes[ar.FoToCoderUnpackSizes[folder_] + index];
  const Byte* props = props_ + coder.PropsOffset;

  // The coder's inputs: other coders' outputs (bonds) or pack streams.
  unsigned firstIn = 0;
  // Input indexes run on across coders: after a coder with four inputs the next coder's first
  // input is 4.
  for (unsigned i = 0; i < index; i++) firstIn += layout_.Coders[i].NumStreams;

  // Property bytes above 40 are not valid LZMA2 dictionary sizes. The two-thread path is tried
  // only when this input comes straight from an unused pack stream, not from a bond.
  if (coder.MethodID == kMethodLzma2 && coder.NumStreams == 1 && coder.PropsSize == 1 && props[0] <= 40) {
    bool bonded = false;
    for (UInt32 b = 0; b < layout_.NumBonds; b++) bonded = bonded || layout_.Bonds[b].InIndex == firstIn;
    for (UInt32 p = 0; p < layout_.NumPackStreams && !bonded; p++) {
      if (layout_.PackStreams[p] != firstIn || pack_used_[p]) continue;
      CByteSource* mt = nullptr;
      RINOK(TryTwoThreadLzma2(p, props[0], outSize, &mt))
      if (mt) {
        *out = mt;
        return SZ_OK;
      }
    }
  }
  // Four is the most inputs any known coder has (BCJ2).
  CByteSource* inputs[4] = {};
  if (coder.NumStreams > 4) return SZ_ERROR_UNSUPPORTED;
  for (unsigned j = 0; j < coder.NumStreams; j++) {
    const UInt32 inIndex = firstIn + j;
    bool found = false;
    // Bonds are searched before pack streams; a bonded input is built first, recursively.
    for (UInt32 b = 0; b < layout_.NumBonds && !found; b++) {
      if (layout_.Bonds[b].InIndex == inIndex) {
        RINOK(BuildCoder(layout_.Bonds[b].OutIndex, &inputs[j]))
        found = true;
      }
    }
    for (UInt32 p = 0; p < layout_.NumPackStreams && !found; p++) {
      if (layout_.PackStreams[p] == inIndex) {
        RINOK(MakePackReader(p, &inputs[j]))
        found = true;
      }
    }
    if (!found) return SZ_ERROR_ARCHIVE;
  }

  if (coder.MethodID == kMethodBcj2) {
    if (coder.NumStreams != 4) return SZ_ERROR_UNSUPPORTED;
    // The three decoded inputs must add up to the output; addresses are words.
    UInt64 sizes[3] = {};
    // Sizes of the main, call and jump inputs, taken from the bonded coder's output size or the
    // pack stream's size.
    for (int s = 0; s < 3; s++) {
      sizes[s] = 0;
      bool known = false;
      for (UInt32 b = 0; b < layout_.NumBonds; b++)
        if (layout_.Bonds[b].InIndex == firstIn + s) {
          sizes[s] = ar.CoderUnpackSizes[ar.FoToCoderUnpackSizes[folder_] + layout_.Bonds[b].OutIndex];
          known = true;
        }
      if (!known) {
        for (UInt32 p = 0; p < layout_.NumPackStreams; p++)
          if (layout_.PackStreams[p] == firstIn + s) {
            const UInt64* positions = ar.PackPositions + ar.FoStartPackStreamIndex[folder_];
            sizes[s] = positions[p + 1] - positions[p];
          }
      }
    }
    // E.g. main 900, call 60, jump 40 gives 1000; a call size of 62 is not whole words and is
    // rejected.
    if ((sizes[1] & 3) != 0 || (sizes[2] & 3) != 0 || sizes[0] + sizes[1] + sizes[2] != outSize)
      return SZ_ERROR_DATA;
    auto bcj2 = std::make_unique<CBcj2Source>(inputs[0], inputs[1], inputs[2], inputs[3], outSize);
    RINOK(bcj2->Init())
    *out = bcj2.get();
    sources_.push_back(std::move(bcj2));
    return SZ_OK;
  }

  if (coder.NumStreams != 1) return SZ_ERROR_UNSUPPORTED;
  CByteSource* in = inputs[0];
  switch (coder.MethodID) {
    case kMethodCopy: {
      // The copy's input is its pack stream or another coder; sizes must agree.
      auto copy = std::make_unique<CCopySource>(in, outSize);
      *out = copy.get();
      sources_.push_back(std::move(copy));
      return SZ_OK;
    }
    case kMethodLzma: {
      // The source is kept in sources_ even when Init fails, so Close frees it; the error is
      // returned.
      auto lz = std::make_unique<CLzSource<CLzmaDec>>(in, outSize);
      SRes res = lz->Init(props, coder.PropsSize);
      *out = lz.get();
      sources_.push_back(std::move(lz));
      return res;
    }
    case kMethodLzma2: {
      auto lz = std::make_unique<CLzSource<CLzma2Dec>>(in, outSize);
      SRes res = lz->Init(props, coder.PropsSize);
      *out = lz.get();
      sources_.push_back(std::move(lz));
      return res;
    }
    case kMethodPpmd: {
      auto ppmd = std::make_unique<CPpmdSource>(in, outSize);
      SRes res = ppmd->Init(props, coder.PropsSize);
      *out = ppmd.get();
      sources_.push_back(std::move(ppmd));
      return res;
    }
    default:
      break;
  }
  if (IsFilterMethod(coder.MethodID)) {
    auto filter = std::make_unique<CFilterSource>(in, coder.MethodID, outSize);
    SRes res = filter->Init(props, coder.PropsSize);
    *out = filter.get();
    sources_.push_back(std::move(filter));
    return res;
  }
  return SZ_ERROR_UNSUPPORTED;
}

SRes CFolderStream::Look(const Byte** data, size_t* size, size_t max) {
  if (!top_) return SZ_ERROR_FAIL;
  *size = 0;
  // At the end of the folder the size stays 0 and the call succeeds.
  if (position_ == size_) {
    looked_ = nullptr;
    return SZ_OK;
  }
  RINOK(top_->Look(data, size))
  if (*size > size_ - position_) *size = static_cast<size_t>(size_ - position_);
  if (*size > max) *size = max;
  if (*size == 0) return SZ_ERROR_DATA;  // the coders ended before the folder's size
  // Kept so Skip can run the CRC over the bytes just looked at.
  looked_ = *data;
  return SZ_OK;
}

// count must not exceed what the last Look returned; looked_ advances so several skips within one
// look continue the CRC.
void CFolderStream::Skip(size_t count) {
  if (check_crc_ && count) crc_ = CrcUpdate(crc_, looked_, count);
  looked_ += count;
  top_->Skip(count);
  position_ += count;
}

SRes CFolderStream::Discard(UInt64 count) {
  while (count != 0) {
    const Byte* data;
    size_t size;
    // Pieces of at most 1 GiB keep each request within size_t on 32-bit builds.
    RINOK(Look(&data, &size, count > (1u << 30) ? (1u << 30) : static_cast<size_t>(count)))
    Skip(size);
    count -= size;
  }
  return SZ_OK;
}

SRes CFolderStream::Finish() {
  if (!top_ || position_ != size_) return SZ_ERROR_FAIL;
  // Each source checks its own end, then calls Finish on its inputs.
  RINOK(top_->Finish())
  if (check_crc_ && CRC_GET_DIGEST(crc_) != db_->db.FolderCRCs.Vals[folder_]) return SZ_ERROR_CRC;
  return SZ_OK;
}
