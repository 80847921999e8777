/*
 * Decodes a PNG buffer in one pass over its chunks: IHDR must come first, PLTE and tRNS fill a
 * 256-entry ARGB palette, each IDAT body is appended to one zlib stream, and IEND stops the walk.
 * A feature it cannot read only sets a flag, so broken chunks later in the file still give
 * kCorrupt ahead of kUnsupported. The stream is then inflated to exactly (rowBytes + 1) * height
 * bytes and unfiltered in place. Each pixel is turned into premultiplied 0xAARRGGBB, and on every
 * result but kOk `out` is left empty.
 */
#include "ui/png_image.h"

#include <cstdlib>
#include <cstring>

#include "base/inflate.h"

namespace {

const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Reads the big-endian 32-bit integers PNG uses for lengths and sizes.
uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

bool IsType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

struct Header {
  uint32_t width = 0, height = 0;
  int depth = 0, color = 0;
  int channels = 0;
};

// The colour type and depth pairs read here, and their channel count.
int ChannelsOf(int color, int depth) {
  // A 0 result means this decoder does not read the pair, e.g. colour 2 with depth 16, and the
  // header marks it unsupported.
  switch (color) {
    case 0: return depth == 8 ? 1 : 0;
    case 2: return depth == 8 ? 3 : 0;
    case 3: return (depth == 1 || depth == 2 || depth == 4 || depth == 8) ? 1 : 0;
    case 4: return depth == 8 ? 2 : 0;
    case 6: return depth == 8 ? 4 : 0;
    default: return 0;
  }
}

uint8_t Paeth(int a, int b, int c) {
  // Picks whichever neighbour is closest to a + b - c, with ties going to a, then b. Example:
  // a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so c (15) is returned.
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// Undoes each row's filter in place; `rows` holds the filter byte before each row.
bool Unfilter(uint8_t* rows, uint32_t height, size_t rowBytes, size_t pixelBytes) {
  const uint8_t* previous = nullptr;
  for (uint32_t y = 0; y < height; ++y) {
    // Each row is stored after its one filter byte, hence the stride rowBytes + 1.
    uint8_t* row = rows + y * (rowBytes + 1);
    const int filter = row[0];
    uint8_t* x = row + 1;
    switch (filter) {
      case 0:
        break;
      case 1:
        // The first pixelBytes bytes have no left neighbour and stay as they are.
        for (size_t i = pixelBytes; i < rowBytes; ++i) x[i] = uint8_t(x[i] + x[i - pixelBytes]);
        break;
      case 2:
        // On the first row `previous` is null, so the row above counts as zeros and the bytes stay
        // unchanged.
        if (previous)
          for (size_t i = 0; i < rowBytes; ++i) x[i] = uint8_t(x[i] + previous[i]);
        break;
      case 3:
        for (size_t i = 0; i < rowBytes; ++i) {
          const int left = i >= pixelBytes ? x[i - pixelBytes] : 0;
          const int up = previous ? previous[i] : 0;
          // The sum is made in int before the shift, so 200 + 100 gives 150, not a wrapped 8-bit
          // value.
          x[i] = uint8_t(x[i] + ((left + up) >> 1));
        }
        break;
      case 4:
        for (size_t i = 0; i < rowBytes; ++i) {
          const int left = i >= pixelBytes ? x[i - pixelBytes] : 0;
          const int up = previous ? previous[i] : 0;
          const int upLeft = (previous && i >= pixelBytes) ? previous[i - pixelBytes] : 0;
          x[i] = uint8_t(x[i] + Paeth(left, up, upLeft));
        }
        break;
      default:
        // A filter type above 4 makes the whole image corrupt.
        return false;
    }
    // Later rows read the row above after it has been unfiltered, which is why this points into
    // the already decoded bytes.
    previous = x;
  }
  return true;
}

uint32_t Premultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (a != 255) {
    // Rounded premultiplication: r=200, a=128 gives (25600 + 127) / 255 = 100.
    r = (r * a + 127) / 255;
    g = (g * a + 127) / 255;
    b = (b * a + 127) / 255;
  }
  // A in the top byte, then R, G, B; on little-endian memory this is the B, G, R, A order
  // PngPixels documents.
  return (a << 24) | (r << 16) | (g << 8) | b;
}

}  // namespace

PngResult DecodePng(const uint8_t* data, size_t size, PngPixels* out) {
  *out = PngPixels();
  if (!data || size < sizeof(kSignature) || std::memcmp(data, kSignature, sizeof(kSignature)) != 0)
    return PngResult::kCorrupt;
  Header h;
  uint32_t palette[256] = {};
  int paletteSize = 0;
  bool ended = false, unsupported = false;
  std::vector<uint8_t> compressed;
  size_t at = sizeof(kSignature);
  for (bool first = true; !ended; first = false) {
    // Twelve bytes are needed for the length, type and trailing CRC even when the body is empty.
    if (size - at < 12) return PngResult::kCorrupt;
    const uint32_t length = Be32(data + at);
    const uint8_t* type = data + at + 4;
    const uint8_t* body = data + at + 8;
    // Compared against the bytes remaining instead of adding to `at`, so a huge length cannot
    // overflow past the buffer.
    if (length > size - at - 12) return PngResult::kCorrupt;
    at += 12 + size_t(length);
    // IHDR must be the first chunk and only the first, so a second IHDR also fails.
    if (first != IsType(type, "IHDR")) return PngResult::kCorrupt;
    if (IsType(type, "IHDR")) {
      if (length != 13) return PngResult::kCorrupt;
      h.width = Be32(body);
      h.height = Be32(body + 4);
      h.depth = body[8];
      h.color = body[9];
      // Compression and filter methods must be 0, and the interlace byte 0 or 1; a zero dimension
      // is corrupt.
      if (h.width == 0 || h.height == 0 || body[10] != 0 || body[11] != 0 || body[12] > 1) return PngResult::kCorrupt;
      h.channels = ChannelsOf(h.color, h.depth);
      // Interlaced pictures and 16-bit samples: the other decoder.
      if (!h.channels || body[12] != 0 || h.width > kPngMaxPixels || h.height > kPngMaxPixels ||
          uint64_t(h.width) * h.height > kPngMaxPixels)
        unsupported = true;
    } else if (IsType(type, "PLTE")) {
      // A palette needs 1 to 256 whole three-byte entries.
      if (length % 3 != 0 || length / 3 > 256 || length == 0) return PngResult::kCorrupt;
      paletteSize = int(length / 3);
      for (int i = 0; i < paletteSize; ++i)
        palette[i] = 0xFF000000u | (uint32_t(body[3 * i]) << 16) | (uint32_t(body[3 * i + 1]) << 8) | body[3 * i + 2];
    } else if (IsType(type, "tRNS")) {
      // A transparent colour key (grey or RGB pictures): the other decoder.
      if (h.color != 3) {
        unsupported = true;
      } else {
        // tRNS may not name more entries than the palette holds; entries it does not cover keep
        // alpha 0xFF.
        if (int(length) > paletteSize) return PngResult::kCorrupt;
        for (uint32_t i = 0; i < length; ++i) palette[i] = (palette[i] & 0x00FFFFFFu) | (uint32_t(body[i]) << 24);
      }
    } else if (IsType(type, "IDAT")) {
      // The zlib stream may be split over several IDAT chunks, so the bodies are joined in order.
      compressed.insert(compressed.end(), body, body + length);
    } else if (IsType(type, "IEND")) {
      ended = true;
    } else if (!(type[0] & 0x20)) {
      unsupported = true;  // a critical chunk this decoder does not know
    }
  }
  if (unsupported) return PngResult::kUnsupported;
  // An indexed image without a PLTE chunk, or a file without image data, is corrupt.
  if (compressed.empty() || (h.color == 3 && paletteSize == 0)) return PngResult::kCorrupt;

  // Bytes per row, rounded up: width 5 with 2-bit palette indices gives (5*1*2 + 7) / 8 = 2; RGBA
  // width 3 gives 12.
  const size_t rowBytes = (size_t(h.width) * h.channels * h.depth + 7) / 8;
  // At depths below 8 the filters look one byte back, not one pixel.
  const size_t pixelBytes = h.depth < 8 ? 1 : size_t(h.channels);
  const size_t rawSize = (rowBytes + 1) * h.height;
  std::vector<uint8_t> raw;
  // The expected size is passed to the inflater, and anything but exactly that many bytes is
  // corrupt.
  if (base::InflateZlib(compressed.data(), compressed.size(), rawSize, &raw) != base::InflateResult::kOk ||
      raw.size() != rawSize || !Unfilter(raw.data(), h.height, rowBytes, pixelBytes))
    return PngResult::kCorrupt;

  out->width = int(h.width);
  out->height = int(h.height);
  out->bgra.resize(size_t(h.width) * h.height);
  uint32_t* px = out->bgra.data();
  for (uint32_t y = 0; y < h.height; ++y) {
    // The + 1 skips the row's filter byte.
    const uint8_t* s = raw.data() + y * (rowBytes + 1) + 1;
    for (uint32_t x = 0; x < h.width; ++x, ++px) {
      switch (h.color) {
        case 6:
          *px = Premultiplied(s[4 * x], s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]);
          break;
        case 2:
          *px = Premultiplied(s[3 * x], s[3 * x + 1], s[3 * x + 2], 255);
          break;
        case 0:
          *px = Premultiplied(s[x], s[x], s[x], 255);
          break;
        case 4:
          *px = Premultiplied(s[2 * x], s[2 * x], s[2 * x], s[2 * x + 1]);
          break;
        default: {  // 3: palette indices, the first pixel in the high bits
          const uint32_t bit = x * uint32_t(h.depth);
          // Indices are packed high bits first: at depth 2, x=5 gives bit 10, so byte 1, shifted
          // right by 8 - 2 - 2 = 4 and masked with 3.
          const int index = (s[bit / 8] >> (8 - h.depth - int(bit % 8))) & ((1 << h.depth) - 1);
          // An index past the palette clears the partly written pixels before failing.
          if (index >= paletteSize) {
            *out = PngPixels();
            return PngResult::kCorrupt;
          }
          const uint32_t c = palette[index];
          *px = Premultiplied((c >> 16) & 255, (c >> 8) & 255, c & 255, c >> 24);
          break;
        }
      }
    }
  }
  return PngResult::kOk;
}
