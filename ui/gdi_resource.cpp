/*
 * Caches decoded skin pictures and fonts for the whole process, and draws pictures, lines, shapes
 * and text into device contexts at the current DPI. Resource pictures are decoded by the own PNG
 * decoder, or by GDI+ when that fails, into premultiplied 32-bit DIB sections cached by name. At a
 * DPI other than 96, ForScale swaps in a sibling resource whose name carries a scale suffix and
 * scales the source coordinates to match. Initialize and Shutdown count users and start and stop
 * GDI+, and CDpiScope sets dpi_ for one scope and then restores it.
 */
#include "ui/gdi_resource.h"
#include <objidl.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gdiplus.h>
#include "app/global.h"
#include "base/lazy_global.h"
#include "ui/bitmap_util.h"
#include "ui/display_dpi.h"
#include "ui/png_image.h"

namespace {

// The single instance, created on first use and reached only through GDIResource().
base::LazyGlobal<CGDIResource> g_resource;

// Every GDI+ fill, pen and brush in this file takes its colour from here, so its alpha is always
// the fixed 254; only red, green and blue come from the COLORREF.
Gdiplus::Color ToGdiplus(COLORREF c) { return Gdiplus::Color(254, GetRValue(c), GetGValue(c), GetBValue(c)); }

// A 32-bit top-down DIB section; bits optional.
HBITMAP CreateDib32(int w, int h, void** bits) {
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  // A negative height makes the DIB top-down, so row 0 of the bits is the top row, the same order
  // the row copies and the PNG pixels use.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* p = nullptr;
  // With 32 bits per pixel each row is exactly w * 4 bytes, with no padding. On failure the handle
  // is null and the bits may be null too, so callers check both.
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
  if (bits) *bits = p;
  return bmp;
}

// Copies a decoded GDI+ bitmap into a premultiplied 32-bit DIB section:
// fully transparent where the picture has no pixels.
HBITMAP ToPremultipliedDib(Gdiplus::Bitmap* bitmap) {
  // A null bitmap, or one GDI+ could not build (an unreadable file or stream), gives null instead
  // of an empty DIB.
  if (!bitmap || bitmap->GetLastStatus() != Gdiplus::Ok) return nullptr;
  int w = int(bitmap->GetWidth()), h = int(bitmap->GetHeight());
  if (w <= 0 || h <= 0) return nullptr;
  Gdiplus::Rect all(0, 0, w, h);
  Gdiplus::BitmapData data = {};
  // Asking for PixelFormat32bppPARGB makes GDI+ convert to premultiplied alpha while locking, so
  // the copy below needs no per-pixel work and suits AlphaBlend with AC_SRC_ALPHA.
  if (bitmap->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &data) != Gdiplus::Ok)
    return nullptr;
  void* bits = nullptr;
  HBITMAP dib = CreateDib32(w, h, &bits);
  if (dib && bits) {
    // The copy goes row by row because the locked stride may be wider than w * 4 while the DIB
    // rows are not. For example, with w = 3 it copies 12 bytes per row whatever data.Stride is.
    for (int y = 0; y < h; ++y)
      memcpy(static_cast<BYTE*>(bits) + size_t(y) * w * 4, static_cast<BYTE*>(data.Scan0) + size_t(y) * data.Stride,
             size_t(w) * 4);
  }
  // The bits are unlocked even when the DIB could not be made; the result is then null.
  bitmap->UnlockBits(&data);
  return dib;
}

// The resource's bytes in the module (they live as long as it), or null when
// it has none or they cannot be had.
const void* ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type, DWORD* size) {
  HRSRC res = FindResourceW(module, name, type);
  if (!res) return nullptr;
  *size = SizeofResource(module, res);
  HGLOBAL loaded = LoadResource(module, res);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  // A resource of zero bytes counts as absent, so null is returned even when it was found and
  // locked.
  return *size ? data : nullptr;
}

// `size` bytes copied into a movable global block and wrapped as a stream;
// the stream owns the block.
IStream* StreamOnCopy(const void* data, DWORD size) {
  // The block must be movable for CreateStreamOnHGlobal, and it is copied so that the stream can
  // own and free it apart from the module.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (!block) return nullptr;
  void* dst = GlobalLock(block);
  if (!dst) {
    GlobalFree(block);
    return nullptr;
  }
  memcpy(dst, data, size);
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // TRUE hands the block to the stream, which frees it on its last Release; only when the stream
  // cannot be made is the block still ours to free.
  if (CreateStreamOnHGlobal(block, TRUE, &stream) != S_OK) {
    GlobalFree(block);
    return nullptr;
  }
  return stream;
}

// The resource's bytes as a stream of their own; `found` whether it has any.
IStream* StreamFromResource(HMODULE module, const wchar_t* name, const wchar_t* type, bool* found) {
  DWORD size = 0;
  const void* data = ResourceBytes(module, name, type, &size);
  *found = data != nullptr;
  return data ? StreamOnCopy(data, size) : nullptr;
}

// Selects a bitmap into a scratch context for the blits of one call.
class SourceDC {
 public:
  // The scratch DC is made compatible with the target so blits match its format. The previously
  // selected object is put back before DeleteDC, which also releases the bitmap for selection
  // elsewhere.
  SourceDC(HDC target, HBITMAP bmp) : dc_(CreateCompatibleDC(target)) {
    if (dc_) old_ = SelectObject(dc_, bmp);
  }
  ~SourceDC() {
    if (!dc_) return;
    SelectObject(dc_, old_);
    DeleteDC(dc_);
  }
  HDC get() const { return dc_; }

 private:
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

// Zero or negative sizes are skipped. The constant alpha is clamped to 0..255, so 300 becomes 255
// and -5 becomes 0, and AC_SRC_ALPHA applies it on top of the source's own premultiplied alpha.
void Blend(HDC dc, int dx, int dy, int dw, int dh, HDC src, int sx, int sy, int sw, int sh, int alpha) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  BLENDFUNCTION bf = {AC_SRC_OVER, 0, BYTE(std::min(std::max(alpha, 0), 255)), AC_SRC_ALPHA};
  AlphaBlend(dc, dx, dy, dw, dh, src, sx, sy, sw, sh, bf);
}

// Any mode other than kDrawAlphaBlend copies with magenta as the transparent colour and ignores
// `alpha`.
void Blit(HDC dc, int dx, int dy, int dw, int dh, HDC src, int sx, int sy, int sw, int sh, int mode, int alpha) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  if (mode == kDrawAlphaBlend)
    Blend(dc, dx, dy, dw, dh, src, sx, sy, sw, sh, alpha);
  else
    TransparentBlt(dc, dx, dy, dw, dh, src, sx, sy, sw, sh, RGB(255, 0, 255));
}

// The layout box is very large and wrapping is off, so the text is measured on one line; trailing
// spaces count, and only the width is used.
Gdiplus::REAL TextWidth(Gdiplus::Graphics& g, const Gdiplus::Font& font, const std::wstring& text) {
  Gdiplus::StringFormat measure;
  measure.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap | Gdiplus::StringFormatFlagsMeasureTrailingSpaces);
  Gdiplus::RectF box;
  g.MeasureString(text.c_str(), INT(text.size()), &font, Gdiplus::RectF(0, 0, 100000, 10000), &measure, &box);
  return box.Width;
}

// The longest start of `text` that, followed by an ellipsis, fits `width`
// (some GDI+ implementations ignore ellipsis trimming, so it is done here).
std::wstring FitWithEllipsis(Gdiplus::Graphics& g, const Gdiplus::Font& font, const Gdiplus::StringFormat&,
                             const std::wstring& text, Gdiplus::REAL width) {
  // Text that already fits is returned as it is, with no ellipsis.
  if (TextWidth(g, font, text) <= width) return text;
  const std::wstring dots = L"\x2026";
  size_t lo = 0, hi = text.size();
  // The midpoint rounds up, so lo = mid always moves forward and the loop ends. For example, with
  // 10 characters, lo = 0 and hi = 10: mid = 5, and if it fits lo = 5, then mid = 8, and so on.
  while (lo < hi) {  // the largest n with text[0, n) + dots fitting
    size_t mid = (lo + hi + 1) / 2;
    if (TextWidth(g, font, text.substr(0, mid) + dots) <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  // Never split a surrogate pair.
  if (lo > 0 && lo < text.size() && IS_LOW_SURROGATE(text[lo])) --lo;
  // When not even the ellipsis alone fits, lo stays 0 and only the ellipsis is returned.
  return text.substr(0, lo) + dots;
}

}  // namespace

CGDIResource& GDIResource() { return *g_resource.Get(); }

// A dpi of 0 or below falls back to 96. Each scope restores the value it found, so nested scopes
// unwind in order; nothing here locks dpi_.
CDpiScope::CDpiScope(int dpi) : before_(GDIResource().dpi_) { GDIResource().dpi_ = dpi > 0 ? dpi : 96; }
CDpiScope::~CDpiScope() { GDIResource().dpi_ = before_; }

// At 96 the font itself is returned. Other DPIs get one copy per (font, dpi) pair, scaled by
// ScaleFontHeight and written through the map reference. When GetObjectW or the creation fails,
// the entry stays null, the original font is returned, and the next call tries again.
HFONT CGDIResource::FontAtDpi(HFONT font, int dpi) {
  if (!font || dpi == 96) return font;
  HFONT& scaled = scaledFonts_[std::make_pair(font, dpi)];
  if (scaled) return scaled;
  LOGFONTW lf = {};
  if (!GetObjectW(font, sizeof(lf), &lf)) return font;
  lf.lfHeight = ScaleFontHeight(lf.lfHeight, dpi);
  lf.lfWidth = ScaleFontHeight(lf.lfWidth, dpi);
  scaled = CreateFontIndirectW(&lf);
  return scaled ? scaled : font;
}

// RtlGetVersion is looked up in ntdll at run time and reports the real version whatever the
// manifest says. The result is kept in a static after the first call. For example, 5.1 gives
// kFacesOlder, 6.1 gives kFacesVista, and 10.0 gives kFacesWin8.
CGDIResource::FaceGeneration SystemFaceGeneration() {
  typedef LONG(WINAPI * RtlGetVersionFn)(OSVERSIONINFOW*);
  static int cached = -1;
  if (cached < 0) {
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    RtlGetVersionFn get = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    bool nt = get && get(&info) == 0 && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
    if (!nt || info.dwMajorVersion < 6)
      cached = CGDIResource::kFacesOlder;
    else if (info.dwMajorVersion == 6 && info.dwMinorVersion < 2)
      cached = CGDIResource::kFacesVista;
    else
      cached = CGDIResource::kFacesWin8;
  }
  return CGDIResource::FaceGeneration(cached);
}

bool IsVistaOrLater() { return SystemFaceGeneration() != CGDIResource::kFacesOlder; }

CGDIResource::CGDIResource() {
  InitializeCriticalSection(&lock_);
  InitializeCriticalSection(&imagesLock_);
}

// Releases the caches and stops GDI+ if it is still running, as when Shutdown was called fewer
// times than Initialize.
CGDIResource::~CGDIResource() {
  ReleaseAll();
  if (gdiplusToken_) Gdiplus::GdiplusShutdown(gdiplusToken_);
  DeleteCriticalSection(&imagesLock_);
  DeleteCriticalSection(&lock_);
}

// name_ is overwritten on every call. Only the call that raises the count from 0 starts GDI+; a
// failed start leaves the token 0, and no later Initialize retries it until the count has gone
// back to 0.
void CGDIResource::Initialize(const std::wstring& name) {
  EnterCriticalSection(&lock_);
  name_ = name;
  if (useCount_++ == 0 && !gdiplusToken_) {
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr) != Gdiplus::Ok) gdiplusToken_ = 0;
  }
  LeaveCriticalSection(&lock_);
}

// Calls made at a count of 0 are ignored. The last matching call deletes every cached GDI object
// before stopping GDI+, so handles returned earlier are then invalid.
void CGDIResource::Shutdown() {
  EnterCriticalSection(&lock_);
  if (useCount_ > 0 && --useCount_ == 0) {
    ReleaseAll();
    if (gdiplusToken_) Gdiplus::GdiplusShutdown(gdiplusToken_);
    gdiplusToken_ = 0;
  }
  LeaveCriticalSection(&lock_);
}

int CGDIResource::UseCount() {
  EnterCriticalSection(&lock_);
  int n = useCount_;
  LeaveCriticalSection(&lock_);
  return n;
}

// sources_ holds only keys of bitmaps that images_ owns, so it is cleared and nothing is deleted
// through it. Role fonts are deleted for every language code that was used.
void CGDIResource::ReleaseAll() {
  for (auto& entry : images_)
    if (entry.second) DeleteObject(entry.second);
  images_.clear();
  sources_.clear();
  for (auto& entry : fonts_)
    for (HFONT f : entry.second.role)
      if (f) DeleteObject(f);
  fonts_.clear();
  for (auto& entry : scaledFonts_)
    if (entry.second) DeleteObject(entry.second);
  scaledFonts_.clear();
}

// ---- images ----------------------------------------------------------------

std::wstring CGDIResource::CacheKey(const wchar_t* name) {
  // An integer ID becomes "#" followed by its decimal value, so MAKEINTRESOURCE(101) gives "#101".
  // The key holds neither the module nor the type.
  if (IS_INTRESOURCE(name)) return L"#" + std::to_wstring(unsigned(reinterpret_cast<ULONG_PTR>(name)));
  return name;
}

// `found` is set before decoding, so a resource that exists but cannot be decoded still counts as
// found.
HBITMAP CGDIResource::DecodeResource(HMODULE module, const wchar_t* name, const wchar_t* type, bool* found) {
  DWORD size = 0;
  const void* data = ResourceBytes(module, name, type, &size);
  *found = data != nullptr;
  if (!data) return nullptr;
  PngPixels pixels;
  if (DecodePng(static_cast<const uint8_t*>(data), size, &pixels) == PngResult::kOk) {
    void* bits = nullptr;
    HBITMAP dib = CreateDib32(pixels.width, pixels.height, &bits);
    // The decoder's pixels are 32-bit values in top-down order, and DIB rows carry no padding, so
    // one memcpy fills the whole picture.
    if (dib && bits) memcpy(bits, pixels.bgra.data(), pixels.bgra.size() * sizeof(uint32_t));
    return dib;
  }
  // What the own decoder does not read (another format, an interlaced
  // picture) goes through GDI+.
  IStream* stream = StreamOnCopy(data, size);
  if (!stream) return nullptr;
  HBITMAP result = nullptr;
  {
    // The inner scope destroys the GDI+ bitmap, which holds a reference to the stream, before the
    // stream is released here.
    Gdiplus::Bitmap decoded(stream);
    result = ToPremultipliedDib(&decoded);
  }
  stream->Release();
  return result;
}

HBITMAP CGDIResource::LoadImageResource(HMODULE module, const wchar_t* name, UINT typeId) {
  return LoadImageResource(module, name, MAKEINTRESOURCEW(typeId));
}

HBITMAP CGDIResource::LoadImageResource(HMODULE module, const wchar_t* name, const wchar_t* typeName) {
  // Integer IDs are accepted, but a null or empty string name gives null.
  if (!name || (!IS_INTRESOURCE(name) && !*name)) return nullptr;
  // Holds imagesLock_ until the function returns, on every return path; a critical section can be
  // re-entered, so ForScale's nested call here does not block.
  struct Hold {
    explicit Hold(CRITICAL_SECTION* s) : s(s) { EnterCriticalSection(s); }
    ~Hold() { LeaveCriticalSection(s); }
    CRITICAL_SECTION* s;
  } hold(&imagesLock_);
  std::wstring key = CacheKey(name);
  auto it = images_.find(key);
  if (it != images_.end()) return it->second;
  bool found = false;
  HBITMAP bmp = DecodeResource(module, name, typeName, &found);
  if (!found) return nullptr;  // a missing resource leaves the cache alone
  ++decodeCount_;
  images_[key] = bmp;  // a failed decode is remembered as empty
  // Only named resources are recorded, because ForScale builds a variant's name by appending a
  // suffix to the name. Integer IDs never get scaled variants.
  if (bmp && !IS_INTRESOURCE(name)) {
    ImageSource& source = sources_[bmp];
    source.module = module;
    source.name = name;
    if (IS_INTRESOURCE(typeName))
      source.typeId = UINT(reinterpret_cast<ULONG_PTR>(typeName));
    else
      source.typeName = typeName;
  }
  return bmp;
}

// wanted is dpi * 100 / 96, and the nearest scale is chosen: 120 gives 125, 144 gives 150, and 132
// gives 137, which picks 125. Anything at or below 112 gives 100 and keeps the picture; anything
// above 200 gives 200.
HBITMAP CGDIResource::ForScale(HBITMAP bitmap, double* fx, double* fy) {
  *fx = *fy = 1.0;
  if (dpi_ == 96 || !bitmap) return bitmap;
  auto it = sources_.find(bitmap);
  if (it == sources_.end()) return bitmap;
  // The nearest of the scales the skin is drawn at; at 100 % the picture itself.
  static const int kScales[] = {100, 125, 150, 175, 200};
  int wanted = dpi_ * 100 / 96, best = 100;
  for (int scale : kScales)
    if (abs(scale - wanted) <= abs(best - wanted)) best = scale;
  if (best == 100) return bitmap;
  ImageSource source = it->second;  // the map may grow below
  // For example, "button" at 150 looks for "button_150" in the same module and of the same type,
  // through the cache.
  std::wstring variantName = source.name + L"_" + std::to_wstring(best);
  const wchar_t* type = source.typeName.empty() ? MAKEINTRESOURCEW(source.typeId) : source.typeName.c_str();
  HBITMAP variant = LoadImageResource(source.module, variantName.c_str(), type);
  int bw = 0, bh = 0, vw = 0, vh = 0;
  // A missing variant, or a size that cannot be read, keeps the original picture with factors 1.
  // Otherwise the factors are the size ratio: a 20-pixel picture with a 30-pixel variant gives fx
  // = 1.5.
  if (!variant || !BitmapSize(bitmap, &bw, &bh) || !BitmapSize(variant, &vw, &vh) || !bw || !bh) return bitmap;
  *fx = double(vw) / bw;
  *fy = double(vh) / bh;
  return variant;
}

// The result goes into no cache, so ReleaseAll never deletes it and it belongs to the caller.
HBITMAP CGDIResource::LoadImageResourceUncached(HMODULE module, const wchar_t* name, const wchar_t* type) {
  bool found = false;
  return DecodeResource(module, name, type, &found);
}

HBITMAP CGDIResource::LoadImageFileUncached(const std::wstring& path) {
  if (path.empty()) return nullptr;
  Gdiplus::Bitmap decoded(path.c_str());
  return ToPremultipliedDib(&decoded);
}

// The path is the key in the same map as resource names, and a failed load is stored as null, so a
// file added later is not read until ReleaseAll.
HBITMAP CGDIResource::LoadImageFile(const std::wstring& path) {
  if (path.empty()) return nullptr;
  auto it = images_.find(path);
  if (it != images_.end()) return it->second;
  HBITMAP bmp = LoadImageFileUncached(path);
  ++decodeCount_;
  images_[path] = bmp;
  return bmp;
}

// The caller owns the returned picture; one that GDI+ could not read is deleted and gives null.
Gdiplus::Image* CGDIResource::LoadPictureResource(HMODULE module, const wchar_t* name, const wchar_t* type) {
  bool found = false;
  IStream* stream = StreamFromResource(module, name, type, &found);
  if (!stream) return nullptr;
  // The picture keeps its own reference to the stream.
  Gdiplus::Image* picture = Gdiplus::Image::FromStream(stream);
  stream->Release();
  if (picture && picture->GetLastStatus() != Gdiplus::Ok) {
    delete picture;
    picture = nullptr;
  }
  return picture;
}

// Size 0 with LR_DEFAULTSIZE gives the system's icon size.
HICON CGDIResource::LoadIconResource(UINT id) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, 0, 0,
                                       LR_DEFAULTSIZE));
}

HICON CGDIResource::LoadIconFile(const std::wstring& path, int w, int h) {
  // Without LR_DEFAULTSIZE, a width or height of 0 takes the icon's own size.
  return static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, w, h, LR_LOADFROMFILE));
}

HICON CGDIResource::LoadIconFileDefaultSize(const std::wstring& path) {
  return static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
}

// ---- pictures --------------------------------------------------------------

void CGDIResource::DrawNineSlice(HDC dc, HBITMAP bitmap, int dl, int dt, int dr, int db, int sl, int st, int sr,
                                 int sb, int alpha, int cl, int ct, int cr, int cb) {
  // The d* arguments are destination edges and the s* arguments source edges, both in layout
  // pixels; the c* arguments are corner sizes. Source values are scaled by the variant's factors,
  // so with fx = 1.5, sl = 0 and cl = 4, sx[1] = 6. The nine cells are blended one by one, and
  // edges and centre stretch.
  if (!dc || !bitmap) return;
  double fx = 1, fy = 1;
  bitmap = ForScale(bitmap, &fx, &fy);
  SourceDC src(dc, bitmap);
  if (!src.get()) return;
  auto X = [fx](int v) { return int(v * fx + 0.5); };
  auto Y = [fy](int v) { return int(v * fy + 0.5); };
  // Corners keep their width in layout pixels, so they scale with the window.
  const int dx[4] = {Dev(dl), Dev(dl) + Dev(cl), Dev(dr) - Dev(cr), Dev(dr)};
  const int sx[4] = {X(sl), X(sl + cl), X(sr - cr), X(sr)};
  const int dy[4] = {Dev(dt), Dev(dt) + Dev(ct), Dev(db) - Dev(cb), Dev(db)};
  const int sy[4] = {Y(st), Y(st + ct), Y(sb - cb), Y(sb)};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      Blend(dc, dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row], src.get(), sx[col], sy[row],
            sx[col + 1] - sx[col], sy[row + 1] - sy[row], alpha);
}

// Copies the source rectangle of the picture to the destination rectangle, always at full constant
// alpha; source coordinates follow the variant's factors.
void CGDIResource::DrawImageRect(HDC dc, HBITMAP bitmap, const RECT& dest, const RECT& src, int mode) {
  if (!dc || !bitmap) return;
  double fx = 1, fy = 1;
  bitmap = ForScale(bitmap, &fx, &fy);
  SourceDC s(dc, bitmap);
  if (!s.get()) return;
  RECT d = Dev(dest);
  int sl = int(src.left * fx + 0.5), st = int(src.top * fy + 0.5);
  int sr = int(src.right * fx + 0.5), sb = int(src.bottom * fy + 0.5);
  Blit(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, s.get(), sl, st, sr - sl, sb - st, mode, 255);
}

void CGDIResource::DrawImageInRect(HDC dc, HBITMAP bitmap, const RECT& rect, int mode, int alpha) {
  DrawImage(dc, bitmap, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, mode, alpha);
}

// Draws the whole picture, or its variant, stretched over the rectangle. Only the upper end of
// alpha is clamped here; Blend clamps negative values, and only in alpha-blend mode.
void CGDIResource::DrawImage(HDC dc, HBITMAP bitmap, int x, int y, int w, int h, int mode, int alpha) {
  int bw = 0, bh = 0;
  double fx = 1, fy = 1;
  if (dc) bitmap = ForScale(bitmap, &fx, &fy);
  if (!dc || !BitmapSize(bitmap, &bw, &bh)) return;
  SourceDC s(dc, bitmap);
  if (!s.get()) return;
  RECT d = Dev(RECT{x, y, x + w, y + h});
  Blit(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, s.get(), 0, 0, bw, bh, mode, std::min(alpha, 255));
}

// Coordinates are layout pixels, and the transform scales them to the DPI. With a colour key the
// picture is stretched over the rectangle with magenta left out; without it the picture is tiled
// from (x, y) by the translated texture brush.
void CGDIResource::DrawPicture(HDC dc, Gdiplus::Image* picture, int x, int y, int w, int h, bool colorKeyed) {
  if (!dc || !picture) return;
  Gdiplus::Graphics g(dc);
  if (dpi_ != 96) g.ScaleTransform(Gdiplus::REAL(dpi_) / 96, Gdiplus::REAL(dpi_) / 96);
  if (colorKeyed) {
    Gdiplus::ImageAttributes attributes;
    attributes.SetColorKey(Gdiplus::Color(255, 0, 255), Gdiplus::Color(255, 0, 255));
    g.DrawImage(picture, Gdiplus::Rect(x, y, w, h), 0, 0, int(picture->GetWidth()), int(picture->GetHeight()),
                Gdiplus::UnitPixel, &attributes);
  } else {
    Gdiplus::TextureBrush brush(picture);
    brush.TranslateTransform(Gdiplus::REAL(x), Gdiplus::REAL(y));
    g.FillRectangle(&brush, x, y, w, h);
  }
}

void CGDIResource::DrawIcon(HDC dc, HICON icon, int x, int y) {
  // Only the position scales; DI_DEFAULTSIZE draws the icon at the system icon size.
  if (dc && icon) DrawIconEx(dc, Dev(x), Dev(y), icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

void CGDIResource::DrawIconSized(HDC dc, HICON icon, int x, int y, int w, int h) {
  if (dc && icon) DrawIconEx(dc, Dev(x), Dev(y), icon, Dev(w), Dev(h), 0, nullptr, DI_NORMAL);
}

// ---- lines and shapes ------------------------------------------------------

void CGDIResource::DrawLine(HDC dc, int x1, int y1, int x2, int y2, COLORREF color) {
  // The pen width scales with the DPI, so a 1-pixel line is 2 device pixels wide at 192 DPI.
  HPEN pen = CreatePen(PS_SOLID, Dev(1), color);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, Dev(x1), Dev(y1), nullptr);
  LineTo(dc, Dev(x2), Dev(y2));
  SelectObject(dc, old);
  DeleteObject(pen);
}

void CGDIResource::DrawDottedLine(HDC dc, int x1, int y1, int x2, int y2, COLORREF color) {
  // The dotted pen stays 1 pixel wide because GDI draws styled cosmetic pens wider than one pixel
  // as solid lines. The transparent background mode leaves the gaps unpainted.
  HPEN pen = CreatePen(PS_DOT, 1, color);
  HGDIOBJ old = SelectObject(dc, pen);
  int oldMode = SetBkMode(dc, TRANSPARENT);
  MoveToEx(dc, Dev(x1), Dev(y1), nullptr);
  LineTo(dc, Dev(x2), Dev(y2));
  SetBkMode(dc, oldMode);
  SelectObject(dc, old);
  DeleteObject(pen);
}

void CGDIResource::DrawAlphaLine(HDC dc, int x1, int y1, int x2, int y2, COLORREF color) {
  Gdiplus::Graphics g(dc);
  if (dpi_ != 96) g.ScaleTransform(Gdiplus::REAL(dpi_) / 96, Gdiplus::REAL(dpi_) / 96);
  Gdiplus::Pen pen(ToGdiplus(color), 1.0f);
  g.DrawLine(&pen, x1, y1, x2, y2);
}

// The pen is centred on the path, so with width 2 a rectangle from 0 to 10 gives a path from 1 to
// 9. c is the box of each corner arc. When the inset rectangle is narrower or lower than c,
// nothing is drawn.
void CGDIResource::DrawAlphaRoundOutline(HDC dc, const RECT& rect, COLORREF color, int width, int corner) {
  if (!dc || width <= 0) return;
  // The pen is centred on the path: inset by half a pen so it stays inside.
  Gdiplus::REAL half = Gdiplus::REAL(width) / 2;
  Gdiplus::REAL l = rect.left + half, t = rect.top + half;
  Gdiplus::REAL r = rect.right - half, b = rect.bottom - half;
  Gdiplus::REAL c = Gdiplus::REAL(std::max(corner, 1));
  if (r - l < c || b - t < c) return;
  Gdiplus::GraphicsPath path;
  // The arcs go clockwise from the top right, and CloseFigure joins them with straight edges.
  path.AddArc(r - c, t, c, c, 270, 90);
  path.AddArc(r - c, b - c, c, c, 0, 90);
  path.AddArc(l, b - c, c, c, 90, 90);
  path.AddArc(l, t, c, c, 180, 90);
  path.CloseFigure();
  Gdiplus::Graphics g(dc);
  if (dpi_ != 96) g.ScaleTransform(Gdiplus::REAL(dpi_) / 96, Gdiplus::REAL(dpi_) / 96);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  Gdiplus::Pen pen(ToGdiplus(color), Gdiplus::REAL(width));
  g.DrawPath(&pen, &path);
}

void CGDIResource::FillRect(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  RECT d = Dev(rect);
  ::FillRect(dc, &d, brush);
  DeleteObject(brush);
}

void CGDIResource::DrawRect(HDC dc, const RECT& rect, COLORREF border, COLORREF fill) {
  HPEN pen = CreatePen(PS_SOLID, 1, border);
  HBRUSH brush = CreateSolidBrush(fill);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  RECT d = Dev(rect);
  // Rectangle outlines with the pen and fills the inside with the brush.
  Rectangle(dc, d.left, d.top, d.right, d.bottom);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
}

void CGDIResource::DrawRoundRect(HDC dc, const RECT& rect, COLORREF border, COLORREF fill) {
  HPEN pen = CreatePen(PS_SOLID, 1, border);
  HBRUSH brush = CreateSolidBrush(fill);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  RECT d = Dev(rect);
  // The corner ellipse is 3 layout pixels, scaled with the DPI.
  RoundRect(dc, d.left, d.top, d.right, d.bottom, Dev(3), Dev(3));
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
}

void CGDIResource::DrawAlphaRect(HDC dc, const RECT& rect, COLORREF border, COLORREF fill) {
  Gdiplus::Graphics g(dc);
  if (dpi_ != 96) g.ScaleTransform(Gdiplus::REAL(dpi_) / 96, Gdiplus::REAL(dpi_) / 96);
  int w = rect.right - rect.left, h = rect.bottom - rect.top;
  Gdiplus::SolidBrush brush(ToGdiplus(fill));
  g.FillRectangle(&brush, rect.left, rect.top, w, h);
  Gdiplus::Pen pen(ToGdiplus(border), 1.0f);
  // The outline is one pixel smaller than the fill, so the 1-pixel pen stays inside the rectangle.
  g.DrawRectangle(&pen, rect.left, rect.top, w - 1, h - 1);
}

void CGDIResource::DrawAlphaRoundRect(HDC dc, const RECT& rect, COLORREF border, COLORREF fill) {
  const int c = 8;
  // r and b are the last pixels inside the rectangle, and each corner arc sits in an 8 × 8 box.
  // Smaller rectangles get square corners from DrawAlphaRect.
  int l = rect.left, t = rect.top, r = rect.right - 1, b = rect.bottom - 1;
  if (r - l < c || b - t < c) {
    DrawAlphaRect(dc, rect, border, fill);
    return;
  }
  Gdiplus::GraphicsPath path;
  path.AddArc(r - c, t, c, c, 270, 90);
  path.AddArc(r - c, b - c, c, c, 0, 90);
  path.AddArc(l, b - c, c, c, 90, 90);
  path.AddArc(l, t, c, c, 180, 90);
  path.AddLine(l + c / 2, t, r - c / 2, t);
  path.CloseFigure();
  Gdiplus::Graphics g(dc);
  if (dpi_ != 96) g.ScaleTransform(Gdiplus::REAL(dpi_) / 96, Gdiplus::REAL(dpi_) / 96);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  Gdiplus::SolidBrush brush(ToGdiplus(fill));
  g.FillPath(&brush, &path);
  Gdiplus::Pen pen(ToGdiplus(border), 1.0f);
  g.DrawPath(&pen, &path);
}

// ---- text ------------------------------------------------------------------

void CGDIResource::DrawText(HDC dc, const std::wstring& text, const RECT& rect, COLORREF color) {
  DrawText(dc, text, rect, GetDefaultFont(), color, 0);
}

void CGDIResource::DrawText(HDC dc, const std::wstring& text, const RECT& rect, COLORREF color, UINT flags) {
  DrawText(dc, text, rect, GetDefaultFont(), color, flags);
}

// A given font is swapped for its copy at the current DPI; a null font leaves the DC's font
// selected, unscaled. The background mode, colour and font are all put back afterwards.
void CGDIResource::DrawText(HDC dc, const std::wstring& text, const RECT& rect, HFONT font, COLORREF color,
                            UINT flags) {
  if (!dc || text.empty()) return;
  int oldMode = SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = font ? SelectObject(dc, FontAtDpi(font, dpi_)) : nullptr;
  COLORREF oldColor = SetTextColor(dc, color);
  RECT r = Dev(rect);
  ::DrawTextW(dc, text.c_str(), int(text.size()), &r, flags);
  SetTextColor(dc, oldColor);
  if (oldFont) SelectObject(dc, oldFont);
  SetBkMode(dc, oldMode);
}

void CGDIResource::DrawAlphaText(HDC dc, const std::wstring& text, const RECT& rect, COLORREF color) {
  DrawAlphaText(dc, text, rect, GetDefaultFont(), color, 0);
}

void CGDIResource::DrawAlphaText(HDC dc, const std::wstring& text, const RECT& rect, COLORREF color, UINT flags) {
  DrawAlphaText(dc, text, rect, GetDefaultFont(), color, flags);
}

void CGDIResource::DrawAlphaText(HDC dc, const std::wstring& text, const RECT& rect, HFONT font, COLORREF color,
                                 UINT flags) {
  if (!dc || text.empty()) return;
  // Without a font, the DC's current font is used. The GDI+ Graphics is not scaled; the font is
  // rebuilt at the scaled height and the rectangle is scaled by Dev instead.
  HFONT source = font ? font : static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT));
  LOGFONTW lf = {};
  if (!source || !GetObjectW(source, sizeof(lf), &lf)) return;
  // The font at the drawing scale, so that glyphs are hinted at their real size.
  lf.lfHeight = ScaleFontHeight(lf.lfHeight, dpi_);
  lf.lfWidth = ScaleFontHeight(lf.lfWidth, dpi_);
  Gdiplus::Graphics g(dc);
  Gdiplus::Font gdipFont(dc, &lf);
  if (gdipFont.GetLastStatus() != Gdiplus::Ok) return;
  Gdiplus::SolidBrush brush(ToGdiplus(color));
  Gdiplus::StringFormat format;
  // Maps the DrawText flags onto GDI+ alignment: centre before right, and left otherwise;
  // DT_VCENTER centres vertically, and DT_SINGLELINE turns off wrapping.
  if (flags & DT_CENTER)
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
  else if (flags & DT_RIGHT)
    format.SetAlignment(Gdiplus::StringAlignmentFar);
  else
    format.SetAlignment(Gdiplus::StringAlignmentNear);
  format.SetLineAlignment((flags & DT_VCENTER) ? Gdiplus::StringAlignmentCenter : Gdiplus::StringAlignmentNear);
  if (flags & DT_SINGLELINE) format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
  RECT d = Dev(rect);
  Gdiplus::RectF layoutRect(Gdiplus::REAL(d.left), Gdiplus::REAL(d.top), Gdiplus::REAL(d.right - d.left),
                            Gdiplus::REAL(d.bottom - d.top));
  std::wstring shown = text;
  // Single-line text is shortened here by FitWithEllipsis; wrapped text relies on the GDI+
  // trimming setting.
  if (flags & DT_END_ELLIPSIS) {
    if (flags & DT_SINGLELINE)
      shown = FitWithEllipsis(g, gdipFont, format, text, layoutRect.Width);
    else
      format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
  }
  g.DrawString(shown.c_str(), INT(shown.size()), &gdipFont, layoutRect, &format, &brush);
}

// ---- fonts -----------------------------------------------------------------

CGDIResource::FontChoice CGDIResource::FontChoiceFor(FontRole role, bool vista, bool zhCN) {
  const wchar_t* yahei = L"Microsoft YaHei";
  const wchar_t* yaheiZh = L"\x5FAE\x8F6F\x96C5\x9ED1";  // the same face by its Chinese name
  FontChoice s;
  switch (role) {
    case kDefault:
      s = vista ? FontChoice{yahei, 18} : FontChoice{L"Tahoma", 13};
      break;
    case kDefaultBold:
      s = vista && zhCN ? FontChoice{yaheiZh, 18} : FontChoice{L"Tahoma", 13};
      s.weight = FW_BOLD;
      break;
    case kTitle:
      s = vista && zhCN ? FontChoice{yaheiZh, 20} : FontChoice{L"Tahoma", 16};
      s.weight = FW_BOLD;
      break;
    case kBig:
      s = vista ? FontChoice{yahei, 21} : FontChoice{L"Tahoma", 16};
      break;
    case kPromptTitle:
      s = vista ? FontChoice{yahei, 20} : FontChoice{L"Tahoma", 14};
      break;
    case kSmall:
      if (vista && zhCN)
        s = FontChoice{yaheiZh, 16};
      else
        s = FontChoice{L"Tahoma", 10, zhCN ? FW_NORMAL : FW_BOLD};
      break;
    case kSmaller:
      s = vista && zhCN ? FontChoice{yaheiZh, 15} : FontChoice{L"Tahoma", 11};
      s.weight = FW_BOLD;
      break;
    case kLink:
      s = vista && zhCN ? FontChoice{yaheiZh, 18} : FontChoice{L"Tahoma", 13};
      s.underline = true;
      break;
    default:
      break;
  }
  return s;
}

// An empty result means the face from the base choice is kept.
std::wstring CGDIResource::ScriptFace(int languageCode, FaceGeneration generation) {
  bool older = generation == kFacesOlder;
  switch (languageCode) {
    case 2:  // Korean
      return older ? L"Gulim" : L"Malgun Gothic";
    case 3:  // Japanese
      return older ? L"MS UI Gothic" : L"Meiryo";
    case 4:  // Vietnamese: a Latin face with the letters that carry a dot below or a hook
      return older ? L"Tahoma" : L"Segoe UI";
    case 11:  // Thai
      return older ? L"Tahoma" : generation == kFacesVista ? L"Leelawadee" : L"Leelawadee UI";
    case 14:  // Traditional Chinese
      return older ? L"PMingLiU" : L"Microsoft JhengHei";
    default:  // Simplified Chinese and the Latin and Cyrillic languages: the base faces carry them
      return std::wstring();
  }
}

// Only the face is replaced; height, weight and underline come from the base choice. For example,
// kTitle for Japanese on kFacesWin8 turns Tahoma, 16, bold into Meiryo, 16, bold.
CGDIResource::FontChoice CGDIResource::FontChoiceFor(FontRole role, FaceGeneration generation, bool zhCN,
                                                     int languageCode) {
  FontChoice s = FontChoiceFor(role, generation != kFacesOlder, zhCN);
  std::wstring face = ScriptFace(languageCode, generation);
  if (!face.empty()) s.face = face;
  return s;
}

// Fonts are cached per language code and role, and the language is read on each call, so a
// language switch builds a new set while the old one stays until ReleaseAll. A failed creation
// leaves null in the cache, and the next call tries again.
HFONT CGDIResource::GetFont(FontRole role) {
  const int language = Global().languageCode;
  HFONT& font = fonts_[language].role[role];
  if (font) return font;
  FontChoice s = FontChoiceFor(role, SystemFaceGeneration(), GetSystemDefaultLangID() == 2052, language);
  font = CreateFontW(s.height, 0, 0, 0, s.weight, FALSE, s.underline ? TRUE : FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     s.face.c_str());
  return font;
}

// Each of these getters gives the cached font of one role for the current language.
HFONT CGDIResource::GetDefaultFont() { return GetFont(kDefault); }
HFONT CGDIResource::GetDefaultBoldFont() { return GetFont(kDefaultBold); }
HFONT CGDIResource::GetTitleFont() { return GetFont(kTitle); }
HFONT CGDIResource::GetBigFont() { return GetFont(kBig); }
HFONT CGDIResource::GetPromptTitleFont() { return GetFont(kPromptTitle); }
HFONT CGDIResource::GetSmallFont() { return GetFont(kSmall); }
HFONT CGDIResource::GetSmallerFont() { return GetFont(kSmaller); }
HFONT CGDIResource::GetLinkFont() { return GetFont(kLink); }
