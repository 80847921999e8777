// The skin's PNG pictures decoded into premultiplied 32-bit pixels without
// the imaging library: in the main window's first frame, GDI+'s decoder set-up
// (its codecs, COM streams) cost more than all the pictures' pixels. Reads
// 8-bit grey, grey with alpha, RGB and RGBA, and palettes of 1 to 8 bits with
// or without alpha, not interlaced; anything else is kUnsupported, and the
// caller decodes it the other way. Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum class PngResult {
  kOk,
  kUnsupported,  // a valid kind of PNG this decoder does not read
  kCorrupt,      // not a PNG, or one whose chunks or pixel data are broken
};

struct PngPixels {
  int width = 0;
  int height = 0;
  // Top row first; each pixel B, G, R, A in memory, colour premultiplied by alpha.
  std::vector<uint32_t> bgra;
};

// Pictures larger than this many pixels are kUnsupported (a skin picture
// is a few hundred thousand).
const uint32_t kPngMaxPixels = 1u << 22;

PngResult DecodePng(const uint8_t* data, size_t size, PngPixels* out);
