// The skin's own PNG decoder: every picture the program carries, against
// GDI+'s decoding of the same bytes; each colour type, depth and row filter
// from pictures made here; and broken or unusual files.
#include <gtest/gtest.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/gdi_resource.h"
#include "ui/png_image.h"

namespace {

// ---- pictures made here -----------------------------------------------------

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  // Writes v big-endian, most significant byte first, as PNG and zlib store their 32-bit fields;
  // for example 13 becomes 00 00 00 0D.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// A chunk is its body length, the four type characters, the body, then four CRC bytes, so type
// must point at exactly four readable characters.
void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
  Put32(png, uint32_t(body.size()));
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), body.begin(), body.end());
  Put32(png, 0);  // the decoder does not read the CRC
}

// A zlib stream of stored blocks (no compression), with its Adler-32.
std::vector<uint8_t> Zlib(const std::vector<uint8_t>& data) {
  // The two header bytes select deflate; 0x7801 is 30721, which is 31 × 991, as zlib's header
  // check requires.
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  // A do-while, so empty data still gets one final stored block of length 0.
  do {
    // A stored block holds at most 65535 bytes; 70000 bytes would go out as 65535 and then 4465.
    const size_t n = std::min<size_t>(data.size() - at, 65535);
    // Bit 0 is BFINAL and bits 1-2 are BTYPE 00 (stored), so only the block that reaches the end
    // of data is marked final.
    z.push_back(at + n == data.size() ? 1 : 0);
    z.push_back(uint8_t(n));
    z.push_back(uint8_t(n >> 8));
    // NLEN is the ones' complement of LEN, little-endian like LEN.
    z.push_back(uint8_t(~n));
    z.push_back(uint8_t(~n >> 8));
    z.insert(z.end(), data.begin() + at, data.begin() + at + n);
    at += n;
  } while (at < data.size());
  // Adler-32 of the uncompressed data: a starts at 1, b sums each running a, both modulo 65521,
  // and b goes in the high half; bytes {1, 2} give a = 2 then 4, b = 2 then 6, so 0x00060004.
  uint32_t a = 1, b = 0;
  for (uint8_t c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, (b << 16) | a);
  return z;
}

// One picture to encode, defaulting to 8-bit RGBA (colour type 6) without interlace; width and
// height go into the header as given, so a test can make them disagree with rows.
struct Picture {
  uint32_t width = 0, height = 0;
  uint8_t depth = 8, color = 6, interlace = 0;
  std::vector<uint8_t> palette;      // PLTE body
  std::vector<uint8_t> alphas;       // tRNS body
  // rows must be at least as long as the row below them, since the Up prediction indexes the
  // previous row with the same byte offset.
  std::vector<std::vector<uint8_t>> rows;  // unfiltered sample bytes
  // Empty means filter 0 for every row; otherwise it needs one entry per row.
  std::vector<uint8_t> filters;      // one per row
};

// Predictors for the PNG row filters: 1 Sub, 2 Up, 3 Average (rounded down), 4 Paeth; any other
// value predicts 0, so filter 5 stores the bytes unchanged but still writes 5 as the row's filter
// byte.
int Predict(int filter, int left, int up, int upLeft) {
  switch (filter) {
    case 1: return left;
    case 2: return up;
    case 3: return (left + up) / 2;
    case 4: {
      // Paeth picks whichever neighbour is nearest p, preferring left then up on ties; left 10, up
      // 20, upLeft 15 gives p 15 and distances 5, 5, 0, so upLeft.
      const int p = left + up - upLeft, pa = abs(p - left), pb = abs(p - up), pc = abs(p - upLeft);
      return (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : upLeft);
    }
    default: return 0;
  }
}

// The file, each row filtered as the picture asks.
std::vector<uint8_t> Encode(const Picture& p) {
  // Channels per colour type 0..6; palette (3) has one, and the unused types 1 and 5 have none.
  static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  // The byte distance back to "left" is one whole pixel, or 1 below 8 bits; 8-bit RGBA gives 4 and
  // 8-bit RGB gives 3.
  const size_t pixelBytes = p.depth < 8 ? 1 : size_t(kChannels[p.color]) * p.depth / 8;
  std::vector<uint8_t> raw;
  for (size_t y = 0; y < p.rows.size(); ++y) {
    const std::vector<uint8_t>& row = p.rows[y];
    const int filter = p.filters.empty() ? 0 : p.filters[y];
    raw.push_back(uint8_t(filter));
    for (size_t i = 0; i < row.size(); ++i) {
      // Filtering works on bytes, and it predicts from the unfiltered bytes of this row and the
      // previous one, which is what the decoder will have rebuilt; neighbours outside the picture
      // count as 0.
      const int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
      const int up = y ? p.rows[y - 1][i] : 0;
      const int upLeft = (y && i >= pixelBytes) ? p.rows[y - 1][i - pixelBytes] : 0;
      // The uint8_t cast makes the difference wrap modulo 256, matching the decoder's wrapping
      // addition.
      raw.push_back(uint8_t(row[i] - Predict(filter, left, up, upLeft)));
    }
  }
  std::vector<uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<uint8_t> header;
  Put32(header, p.width);
  Put32(header, p.height);
  // Compression method 0 and filter method 0, then the interlace flag.
  header.insert(header.end(), {p.depth, p.color, 0, 0, p.interlace});
  Chunk(png, "IHDR", header);
  if (!p.palette.empty()) Chunk(png, "PLTE", p.palette);
  if (!p.alphas.empty()) Chunk(png, "tRNS", p.alphas);
  // A chunk the decoder has no use for, so every picture also checks that unknown ancillary chunks
  // are passed over.
  Chunk(png, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'});  // ancillary: skipped
  const std::vector<uint8_t> z = Zlib(raw);
  // Split over two IDAT chunks, as encoders do.
  Chunk(png, "IDAT", std::vector<uint8_t>(z.begin(), z.begin() + z.size() / 2));
  // The cut falls mid-stream, so a kOk result shows the decoder joins IDAT bodies before
  // inflating.
  Chunk(png, "IDAT", std::vector<uint8_t>(z.begin() + z.size() / 2, z.end()));
  Chunk(png, "IEND", {});
  return png;
}

// The decoder's output form: alpha in the top byte, then red, green and blue premultiplied by
// alpha and rounded to nearest; (0, 255, 0, 128) gives (255·128 + 127) / 255 = 128, so 0x80008000.
uint32_t Bgra(int r, int g, int b, int a) {
  return (uint32_t(a) << 24) | (uint32_t(r * a + 127) / 255 << 16) | (uint32_t(g * a + 127) / 255 << 8) |
         (uint32_t(b * a + 127) / 255);
}

// ---- GDI+ -------------------------------------------------------------------

class GdiplusSession {
 public:
  // GDI+ stays started for the session's lifetime; the token is kept for the matching shutdown.
  GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
  }
  ~GdiplusSession() { Gdiplus::GdiplusShutdown(token_); }

 private:
  ULONG_PTR token_ = 0;
};

// Reference decoder: copies the bytes into a movable global block, wraps it in a stream that frees
// the block on release, and reads GDI+'s decoding back as PixelFormat32bppPARGB, premultiplied
// words laid out like DecodePng's; it returns false if allocation, stream creation, decoding or
// locking fails.
bool DecodeWithGdiplus(const void* data, size_t size, PngPixels* out) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return false;
  memcpy(GlobalLock(block), data, size);
  GlobalUnlock(block);
  IStream* stream = nullptr;
  if (CreateStreamOnHGlobal(block, TRUE, &stream) != S_OK) return false;
  bool ok = false;
  {
    // The inner scope destroys the bitmap, which reads from the stream, before the stream is
    // released.
    Gdiplus::Bitmap bitmap(stream);
    Gdiplus::Rect all(0, 0, int(bitmap.GetWidth()), int(bitmap.GetHeight()));
    Gdiplus::BitmapData locked = {};
    if (bitmap.GetLastStatus() == Gdiplus::Ok &&
        bitmap.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &locked) == Gdiplus::Ok) {
      out->width = all.Width;
      out->height = all.Height;
      out->bgra.resize(size_t(all.Width) * all.Height);
      // Rows are copied one by one because Stride may be larger than width × 4.
      for (int y = 0; y < all.Height; ++y)
        memcpy(&out->bgra[size_t(y) * all.Width], static_cast<uint8_t*>(locked.Scan0) + y * locked.Stride,
               size_t(all.Width) * 4);
      bitmap.UnlockBits(&locked);
      ok = true;
    }
  }
  stream->Release();
  return ok;
}

// EnumResourceNamesW callback; it keeps string-named resources only, skips integer IDs, and
// returns TRUE so enumeration goes on; list carries the vector's address.
BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
  if (!IS_INTRESOURCE(name)) reinterpret_cast<std::vector<std::wstring>*>(list)->push_back(name);
  return TRUE;
}

// ---- tests ----------------------------------------------------------------------

TEST(PngImageTest, EverySkinPictureDecodesAsGdiplusDecodesIt) {
  GdiplusSession gdiplus;
  HMODULE module = GetModuleHandleW(nullptr);
  std::vector<std::wstring> names;
  // Every resource of the skin image type linked into this test binary, found by name.
  EnumResourceNamesW(module, MAKEINTRESOURCEW(kSkinImageType), CollectName, reinterpret_cast<LONG_PTR>(&names));
  ASSERT_FALSE(names.empty()) << "the skin pictures are linked into the test";
  for (const std::wstring& name : names) {
    // Each wide character is narrowed one by one, which is enough for a trace label.
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    HRSRC res = FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(kSkinImageType));
    const uint8_t* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, res)));
    const size_t size = SizeofResource(module, res);
    PngPixels own, reference;
    ASSERT_EQ(PngResult::kOk, DecodePng(data, size, &own));
    ASSERT_TRUE(DecodeWithGdiplus(data, size, &reference));
    ASSERT_EQ(reference.width, own.width);
    ASSERT_EQ(reference.height, own.height);
    // The largest difference over all four bytes of every pixel; both buffers have the same length
    // because width and height matched.
    int worst = 0;
    for (size_t i = 0; i < own.bgra.size(); ++i)
      for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, abs(int((own.bgra[i] >> shift) & 255) - int((reference.bgra[i] >> shift) & 255)));
    // Premultiplying may round the other way.
    EXPECT_LE(worst, 1);
  }
}

TEST(PngImageTest, EachColourTypeDepthAndRowFilterGivesItsPixels) {
  struct Case {
    const char* what;
    Picture picture;
    std::vector<uint32_t> expected;
  };
  // Three rows of four RGBA pixels, each row filtered differently; the
  // same pixels under every filter.
  Picture rgba;
  rgba.width = 4;
  rgba.height = 3;
  // 16 bytes per row, four RGBA pixels; alphas of 0 and 4 test premultiplication, where (0, 0,
  // 255, 0) must come out as 0.
  rgba.rows = {{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40},
               {200, 100, 50, 255, 201, 99, 51, 250, 7, 8, 9, 10, 255, 255, 255, 255},
               {1, 2, 3, 4, 250, 240, 230, 220, 60, 70, 80, 90, 0, 0, 0, 0}};
  const std::vector<uint32_t> rgbaPixels = {
      Bgra(255, 0, 0, 255),     Bgra(0, 255, 0, 128),     Bgra(0, 0, 255, 0),    Bgra(10, 20, 30, 40),
      Bgra(200, 100, 50, 255),  Bgra(201, 99, 51, 250),   Bgra(7, 8, 9, 10),     Bgra(255, 255, 255, 255),
      Bgra(1, 2, 3, 4),         Bgra(250, 240, 230, 220), Bgra(60, 70, 80, 90),  Bgra(0, 0, 0, 0)};
  std::vector<Case> cases;
  // Filters 0 through 4, each applied to all three rows.
  for (uint8_t filter = 0; filter <= 4; ++filter) {
    Picture p = rgba;
    p.filters = {filter, filter, filter};
    cases.push_back({"RGBA, one filter for every row", p, rgbaPixels});
  }
  Picture mixed = rgba;
  // Paeth on row 0, which has no row above, then Average and Sub.
  mixed.filters = {4, 3, 1};
  cases.push_back({"RGBA, Paeth, average and sub rows", mixed, rgbaPixels});

  Picture rgb;
  rgb.width = 2;
  rgb.height = 2;
  rgb.color = 2;
  // Two RGB pixels per row; with no tRNS chunk they come out opaque.
  rgb.rows = {{1, 2, 3, 250, 251, 252}, {9, 8, 7, 100, 110, 120}};
  rgb.filters = {1, 2};
  cases.push_back({"RGB", rgb, {Bgra(1, 2, 3, 255), Bgra(250, 251, 252, 255), Bgra(9, 8, 7, 255), Bgra(100, 110, 120, 255)}});

  Picture grey;
  grey.width = 3;
  grey.height = 1;
  grey.color = 0;
  // No filters given, so the row is unfiltered; each grey sample becomes equal red, green and
  // blue.
  grey.rows = {{0, 128, 255}};
  cases.push_back({"grey", grey, {Bgra(0, 0, 0, 255), Bgra(128, 128, 128, 255), Bgra(255, 255, 255, 255)}});

  Picture greyAlpha;
  greyAlpha.width = 2;
  greyAlpha.height = 1;
  greyAlpha.color = 4;
  // The grey-alpha pairs are (200, 100) and (50, 255); Average then works with two-byte pixels.
  greyAlpha.rows = {{200, 100, 50, 255}};
  greyAlpha.filters = {3};
  cases.push_back({"grey with alpha", greyAlpha, {Bgra(200, 200, 200, 100), Bgra(50, 50, 50, 255)}});

  // Palettes: index bits from the high end of each byte; tRNS shorter
  // than the palette leaves the rest opaque.
  const std::vector<uint8_t> palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
  // Entries 0 and 1 take alphas 0 and 128 from tRNS; entries 2 and 3 stay at 255.
  const std::vector<uint32_t> colours = {Bgra(255, 0, 0, 0), Bgra(0, 255, 0, 128), Bgra(0, 0, 255, 255),
                                         Bgra(9, 9, 9, 255)};
  // Indices are packed from the high bits: at depth 2, 0x1B is 00 01 10 11, giving 0, 1, 2, 3, and
  // 0x40 gives 1, with the rest of the byte being padding past the width of 5.
  struct Depth {
    uint8_t depth;
    std::vector<uint8_t> row;
    std::vector<int> indices;
  } depths[] = {{1, {0xA0}, {1, 0, 1}},
                {2, {0x1B, 0x40}, {0, 1, 2, 3, 1}},
                {4, {0x31, 0x20}, {3, 1, 2}},
                {8, {2, 0, 3}, {2, 0, 3}}};
  for (const Depth& d : depths) {
    Picture p;
    // The width comes from the index count, so the padding bits at the end of a row are never read
    // as pixels.
    p.width = uint32_t(d.indices.size());
    p.height = 1;
    p.color = 3;
    p.depth = d.depth;
    p.palette = palette;
    // Two alphas for a four-entry palette.
    p.alphas = {0, 128};
    p.rows = {d.row};
    std::vector<uint32_t> expected;
    for (int i : d.indices) expected.push_back(colours[i]);
    cases.push_back({"palette", p, expected});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", depth " + std::to_string(c.picture.depth) + ", filter " +
                 std::to_string(c.picture.filters.empty() ? 0 : c.picture.filters[0]));
    const std::vector<uint8_t> png = Encode(c.picture);
    PngPixels out;
    // ASSERT stops the case here, so a failed decode never reaches the size and pixel checks.
    ASSERT_EQ(PngResult::kOk, DecodePng(png.data(), png.size(), &out));
    EXPECT_EQ(int(c.picture.width), out.width);
    EXPECT_EQ(int(c.picture.height), out.height);
    // Pixel words must match exactly; only Bgra's own rounding is allowed.
    EXPECT_EQ(c.expected, out.bgra);
  }
}

TEST(PngImageTest, BrokenAndUnusualFilesAreToldApartAndNeverRead) {
  Picture small;
  small.width = 2;
  small.height = 2;
  small.rows = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}};
  // 2×2 RGBA with filter 0; it must decode before any of its bytes are changed.
  const std::vector<uint8_t> good = Encode(small);
  PngPixels out;
  ASSERT_EQ(PngResult::kOk, DecodePng(good.data(), good.size(), &out));

  // Each variant edits a copy of small and then encodes it, so the file stays well formed apart
  // from that one change.
  auto with = [&small](void (*change)(Picture&)) {
    Picture p = small;
    change(p);
    return Encode(p);
  };
  std::vector<uint8_t> badSignature = good;
  // Byte 1 is inside the eight-byte signature.
  badSignature[1] = 'Q';
  // IEND is 12 bytes (length 0, type, CRC), so dropping the last 12 bytes removes exactly that
  // chunk.
  std::vector<uint8_t> noIend(good.begin(), good.end() - 12);
  std::vector<uint8_t> headerLater = good;  // IHDR renamed: the first chunk is not the header
  // IHDR's type starts at offset 12, after 8 signature bytes and 4 length bytes.
  headerLater[12] = 'X';
  std::vector<uint8_t> chunkPastEnd = good;
  // Offset 11 is the low byte of IHDR's length, normally 13; the whole file is 119 bytes, so 200
  // bytes from offset 16 run past its end.
  chunkPastEnd[8 + 3] = 200;  // IHDR claims 200 bytes
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    PngResult expected;
  } cases[] = {
      {"not a PNG", badSignature, PngResult::kCorrupt},
      {"no end chunk", noIend, PngResult::kCorrupt},
      {"the header is not first", headerLater, PngResult::kCorrupt},
      {"a chunk longer than the file", chunkPastEnd, PngResult::kCorrupt},
      {"an unknown filter", with([](Picture& p) { p.filters = {0, 5}; }), PngResult::kCorrupt},
      {"fewer rows than the header says", with([](Picture& p) { p.height = 3; }), PngResult::kCorrupt},
      {"more rows than the header says", with([](Picture& p) { p.height = 1; }), PngResult::kCorrupt},
      {"no width", with([](Picture& p) { p.width = 0; }), PngResult::kCorrupt},
      {"a palette index past the palette",
       with([](Picture& p) {
         // A palette of one entry (three bytes), while row 0 uses index 1.
         p.color = 3;
         p.palette = {1, 2, 3};
         p.width = 2;
         // One byte per pixel at depth 8, which replaces small's four-byte pixels.
         p.rows = {{0, 1}, {0, 0}};
       }),
       PngResult::kCorrupt},
      {"a palette picture without a palette",
       with([](Picture& p) {
         // No PLTE chunk is written, because Encode skips an empty palette.
         p.color = 3;
         p.width = 2;
         p.rows = {{0, 0}, {0, 0}};
       }),
       PngResult::kCorrupt},
      {"interlaced", with([](Picture& p) { p.interlace = 1; }), PngResult::kUnsupported},
      {"16-bit samples", with([](Picture& p) { p.depth = 16; }), PngResult::kUnsupported},
      {"a colour key", with([](Picture& p) { p.color = 2; p.rows = {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}}; p.alphas = {0, 1, 0, 2, 0, 3}; }),
       PngResult::kUnsupported},
      {"larger than a skin picture", with([](Picture& p) { p.width = p.height = 1u << 20; }), PngResult::kUnsupported},
  };
  for (const Case& c : cases) {
    // Five dummy pixels, so the check below shows that a refused file empties bgra rather than
    // leaving old contents.
    out.bgra.assign(5, 7);
    EXPECT_EQ(c.expected, DecodePng(c.file.data(), c.file.size(), &out)) << c.what;
    EXPECT_TRUE(out.bgra.empty()) << c.what;
  }
  // Cut anywhere: refused, and nothing past the cut is read (each cut is a
  // copy of exactly its bytes).
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    // n stops one short of the full length, so a file missing only the last CRC byte must also be
    // refused.
    EXPECT_NE(PngResult::kOk, DecodePng(cut.data(), cut.size(), &out)) << n << " bytes";
  }
}

}  // namespace
