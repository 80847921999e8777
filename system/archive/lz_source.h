// LZMA and LZMA2 decoding as a pull source: the decoded bytes are handed
// out straight from the dictionary ring, a step at a time. A source owns its
// dictionary, or decodes one independent block of a longer LZMA2 stream into
// a dictionary lent by the caller.
#pragma once
#include "system/archive/byte_source.h"

extern "C" {
#include "Lzma2Dec.h"
#include "LzmaDec.h"
}

// Output produced per decoder call: large enough to keep calls rare, small
// enough to keep the pieces written to disk well under the 4 MiB chunk.
const size_t kDecodeStep = 1 << 20;

// Dictionary size to allocate: the coder's own, but never more than its
// whole output (small blocks of archives made with big dictionaries).
size_t DictionaryBufferSize(UInt32 dictSize, UInt64 outSize, bool* fits);

// LZMA and LZMA2: decoded bytes are exposed straight out of the dictionary
// ring, which wraps around once every byte of it was taken.
template <class Decoder>
class CLzSource : public CByteSource {
 public:
  CLzSource(CByteSource* in, UInt64 outSize) : in_(in), out_size_(outSize) {}
  ~CLzSource() override {
    Core().dic = nullptr;
    FreeProbs();
    ISzAlloc_Free(&kDecoderHeap, dic_);
  }

  SRes Init(const Byte* props, unsigned propsSize);
  // A dictionary owned by the caller (at least as large as this stream's
  // output or its dictionary), and no end mark: one independent block of a
  // longer stream, which ends where its input ends.
  SRes InitBlock(Byte prop, Byte* dic, size_t dicSize, bool endMark);

  SRes Look(const Byte** data, size_t* size) override {
    CLzmaDec& core = Core();
    if (read_ == core.dicPos && produced_ < out_size_) RINOK(DecodeMore())
    *data = core.dic + read_;
    *size = core.dicPos - read_;
    return SZ_OK;
  }
  void Skip(size_t count) override { read_ += count; }

  SRes Finish() override {
    if (produced_ != out_size_ || read_ != Core().dicPos) return SZ_ERROR_DATA;
    if (!end_mark_) return in_->Finish();
    // Read what follows the last byte: an end mark, or nothing.
    for (;;) {
      if (ended_) break;
      const Byte* src;
      size_t avail;
      RINOK(in_->Look(&src, &avail))
      SizeT used = avail;
      ELzmaStatus status;
      RINOK(Decode(Core().dicPos, src, &used, LZMA_FINISH_END, &status))
      in_->Skip(used);
      if (status == LZMA_STATUS_FINISHED_WITH_MARK) break;
      if (status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK && AcceptsEndWithoutMark() && avail == used) {
        const Byte* rest;
        size_t restSize;
        RINOK(in_->Look(&rest, &restSize))
        if (restSize == 0) break;
      }
      if (used == 0) return SZ_ERROR_DATA;
    }
    return in_->Finish();
  }

 private:
  CLzmaDec& Core();
  SRes Decode(SizeT dicLimit, const Byte* src, SizeT* srcLen, ELzmaFinishMode mode, ELzmaStatus* status);
  void FreeProbs();
  bool AcceptsEndWithoutMark() const;

  SRes DecodeMore() {
    CLzmaDec& core = Core();
    if (core.dicPos == core.dicBufSize) {
      core.dicPos = 0;
      read_ = 0;
    }
    const UInt64 remaining = out_size_ - produced_;
    SizeT limit = core.dicBufSize;
    if (limit - core.dicPos > kDecodeStep) limit = core.dicPos + kDecodeStep;
    bool last = false;
    if (limit - core.dicPos >= remaining) {
      limit = core.dicPos + static_cast<SizeT>(remaining);
      last = true;
    }
    const SizeT start = core.dicPos;
    while (core.dicPos < limit) {
      if (ended_) return SZ_ERROR_DATA;  // end mark before the last byte
      const Byte* src;
      size_t avail;
      RINOK(in_->Look(&src, &avail))
      SizeT used = avail;
      const SizeT before = core.dicPos;
      ELzmaStatus status;
      RINOK(Decode(limit, src, &used, last ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status))
      in_->Skip(used);
      if (status == LZMA_STATUS_FINISHED_WITH_MARK) ended_ = true;
      if (used == 0 && core.dicPos == before) {
        if (ended_ && core.dicPos == limit) break;
        return SZ_ERROR_DATA;  // input ended early or the decoder is stuck
      }
    }
    produced_ += core.dicPos - start;
    return SZ_OK;
  }

  CByteSource* in_;
  Decoder dec_{};
  Byte* dic_ = nullptr;  // owned, unless the caller lent one
  UInt64 out_size_;
  UInt64 produced_ = 0;
  SizeT read_ = 0;
  bool ended_ = false;
  bool end_mark_ = true;
};

template <>
inline CLzmaDec& CLzSource<CLzmaDec>::Core() { return dec_; }
template <>
inline CLzmaDec& CLzSource<CLzma2Dec>::Core() { return dec_.decoder; }

template <>
inline SRes CLzSource<CLzmaDec>::Decode(SizeT dicLimit, const Byte* src, SizeT* srcLen, ELzmaFinishMode mode,
                                        ELzmaStatus* status) {
  return LzmaDec_DecodeToDic(&dec_, dicLimit, src, srcLen, mode, status);
}
template <>
inline SRes CLzSource<CLzma2Dec>::Decode(SizeT dicLimit, const Byte* src, SizeT* srcLen, ELzmaFinishMode mode,
                                         ELzmaStatus* status) {
  return Lzma2Dec_DecodeToDic(&dec_, dicLimit, src, srcLen, mode, status);
}

template <>
inline void CLzSource<CLzmaDec>::FreeProbs() { LzmaDec_FreeProbs(&dec_, &kDecoderHeap); }
template <>
inline void CLzSource<CLzma2Dec>::FreeProbs() { Lzma2Dec_FreeProbs(&dec_, &kDecoderHeap); }

// An LZMA stream may stop without an end mark once its size is reached; an
// LZMA2 stream always ends with its end mark.
template <>
inline bool CLzSource<CLzmaDec>::AcceptsEndWithoutMark() const { return true; }
template <>
inline bool CLzSource<CLzma2Dec>::AcceptsEndWithoutMark() const { return false; }

template <>
SRes CLzSource<CLzmaDec>::Init(const Byte* props, unsigned propsSize);
template <>
SRes CLzSource<CLzma2Dec>::Init(const Byte* props, unsigned propsSize);
template <>
SRes CLzSource<CLzma2Dec>::InitBlock(Byte prop, Byte* dic, size_t dicSize, bool endMark);
