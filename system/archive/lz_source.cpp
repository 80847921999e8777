/*
 * Sizes and allocates the dictionary of the LZMA and LZMA2 pull sources, and sets up an LZMA2
 * source that decodes one block into a buffer lent by the caller.
 */
#include "system/archive/lz_source.h"

// Rounds up to 4 KiB, to 1 MiB from 4 MiB up, to 4 MiB from 1 GiB up, then caps at the output,
// e.g. 5,000,000 becomes 5,242,880, or 3,000 with a 3,000-byte output.
size_t DictionaryBufferSize(UInt32 dictSize, UInt64 outSize, bool* fits) {
  UInt64 size = dictSize;
  UInt32 mask = (1u << 12) - 1;
  if (dictSize >= (1u << 30))
    mask = (1u << 22) - 1;
  else if (dictSize >= (1u << 22))
    mask = (1u << 20) - 1;
  size = (size + mask) & ~UInt64(mask);
  if (size < dictSize) size = dictSize;
  if (size > outSize) size = outSize;
  // An empty output still gets one byte.
  if (size == 0) size = 1;
  *fits = (size == static_cast<size_t>(size));
  return static_cast<size_t>(size);
}

template <>
SRes CLzSource<CLzmaDec>::Init(const Byte* props, unsigned propsSize) {
  LzmaDec_CONSTRUCT(&dec_)
  RINOK(LzmaDec_AllocateProbs(&dec_, props, propsSize, &kDecoderHeap))
  bool fits;
  size_t size = DictionaryBufferSize(dec_.prop.dicSize, out_size_, &fits);
  if (!fits) return SZ_ERROR_MEM;
  dic_ = static_cast<Byte*>(ISzAlloc_Alloc(&kDecoderHeap, size));
  if (!dic_) return SZ_ERROR_MEM;
  dec_.dic = dic_;
  dec_.dicBufSize = size;
  LzmaDec_Init(&dec_);
  return SZ_OK;
}

template <>
SRes CLzSource<CLzma2Dec>::Init(const Byte* props, unsigned propsSize) {
  Lzma2Dec_CONSTRUCT(&dec_)
  if (propsSize != 1) return SZ_ERROR_DATA;
  RINOK(Lzma2Dec_AllocateProbs(&dec_, props[0], &kDecoderHeap))
  bool fits;
  size_t size = DictionaryBufferSize(dec_.decoder.prop.dicSize, out_size_, &fits);
  if (!fits) return SZ_ERROR_MEM;
  dic_ = static_cast<Byte*>(ISzAlloc_Alloc(&kDecoderHeap, size));
  if (!dic_) return SZ_ERROR_MEM;
  dec_.decoder.dic = dic_;
  dec_.decoder.dicBufSize = size;
  Lzma2Dec_Init(&dec_);
  return SZ_OK;
}

template <>
SRes CLzSource<CLzma2Dec>::InitBlock(Byte prop, Byte* dic, size_t dicSize, bool endMark) {
  Lzma2Dec_CONSTRUCT(&dec_)
  RINOK(Lzma2Dec_AllocateProbs(&dec_, prop, &kDecoderHeap))
  bool fits;
  size_t size = DictionaryBufferSize(dec_.decoder.prop.dicSize, out_size_, &fits);
  // The lent buffer must hold the size computed here.
  if (!fits || size > dicSize) return SZ_ERROR_FAIL;
  dec_.decoder.dic = dic;
  dec_.decoder.dicBufSize = size;
  end_mark_ = endMark;
  Lzma2Dec_Init(&dec_);
  return SZ_OK;
}
