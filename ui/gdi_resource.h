// The process-wide drawing service of the skin: GDI+ start-up, the image and
// font caches and the drawing primitives every window and control uses to
// paint into a layered window's off-screen bitmap.
#pragma once
#include <windows.h>
#include <map>
#include <string>

namespace Gdiplus {
class Image;
}

// Numeric resource type of the skin's PNG images.
const UINT kSkinImageType = 6000;

// Drawing modes of the image routines.
enum { kDrawTransparentKey = 0, kDrawAlphaBlend = 2 };

class CGDIResource {
 public:
  CGDIResource();
  virtual ~CGDIResource();

  // Stretches the source rectangle (sl, st, sr, sb) of `bitmap` into the
  // destination (dl, dt, dr, db) in nine cells; corners (cl, ct, cr, cb) keep
  // their size. Each cell is blended with the picture's alpha and `alpha`.
  virtual void DrawNineSlice(HDC dc, HBITMAP bitmap, int dl, int dt, int dr, int db, int sl, int st, int sr,
                             int sb, int alpha, int cl, int ct, int cr, int cb);
  virtual void DrawImageRect(HDC dc, HBITMAP bitmap, const RECT& dest, const RECT& src, int mode);
  virtual void DrawImageInRect(HDC dc, HBITMAP bitmap, const RECT& rect, int mode, int alpha);
  virtual void DrawImage(HDC dc, HBITMAP bitmap, int x, int y, int w, int h, int mode, int alpha);
  virtual void DrawPicture(HDC dc, Gdiplus::Image* picture, int x, int y, int w, int h, bool colorKeyed);
  virtual void PlayDebugAnimation() {}  // kept empty: nothing plays animations from a fixed path
  virtual void DrawIcon(HDC dc, HICON icon, int x, int y);
  virtual void DrawIconSized(HDC dc, HICON icon, int x, int y, int w, int h);
  virtual void DrawLine(HDC dc, int x1, int y1, int x2, int y2, COLORREF color);
  virtual void DrawDottedLine(HDC dc, int x1, int y1, int x2, int y2, COLORREF color);
  // GDI text (ordinary windows).
  virtual void DrawText(HDC dc, const std::wstring& text, const RECT& rect, COLORREF color);
  virtual void DrawText(HDC dc, const std::wstring& text, const RECT& rect, COLORREF color, UINT flags);
  virtual void DrawText(HDC dc, const std::wstring& text, const RECT& rect, HFONT font, COLORREF color,
                        UINT flags);
  // GDI+ text that keeps the per-pixel alpha of a layered window's bitmap.
  virtual void DrawAlphaText(HDC dc, const std::wstring& text, const RECT& rect, COLORREF color);
  virtual void DrawAlphaText(HDC dc, const std::wstring& text, const RECT& rect, COLORREF color, UINT flags);
  virtual void DrawAlphaText(HDC dc, const std::wstring& text, const RECT& rect, HFONT font, COLORREF color,
                             UINT flags);
  virtual void FillRect(HDC dc, const RECT& rect, COLORREF color);
  virtual void DrawRect(HDC dc, const RECT& rect, COLORREF border, COLORREF fill);
  virtual void DrawAlphaRect(HDC dc, const RECT& rect, COLORREF border, COLORREF fill);
  virtual void DrawRoundRect(HDC dc, const RECT& rect, COLORREF border, COLORREF fill);
  virtual void DrawAlphaRoundRect(HDC dc, const RECT& rect, COLORREF border, COLORREF fill);
  // Images: 32-bit premultiplied-alpha bitmaps owned by the cache.
  virtual HBITMAP LoadImageFile(const std::wstring& path);
  virtual HBITMAP LoadImageResource(HMODULE module, const wchar_t* name, const wchar_t* typeName);
  virtual HBITMAP LoadImageResource(HMODULE module, const wchar_t* name, UINT typeId);
  // Decoded picture for DrawPicture; not cached, the caller deletes it.
  virtual Gdiplus::Image* LoadPictureResource(HMODULE module, const wchar_t* name, const wchar_t* type);
  // Uncached variants: the caller owns the bitmap.
  virtual HBITMAP LoadImageFileUncached(const std::wstring& path);
  virtual HBITMAP LoadImageResourceUncached(HMODULE module, const wchar_t* name, const wchar_t* type);
  // Font roles.
  virtual HFONT GetDefaultFont();
  virtual HFONT GetDefaultBoldFont();
  virtual HFONT GetTitleFont();
  virtual HFONT GetBigFont();
  virtual HFONT GetPromptTitleFont();
  virtual HFONT GetSmallFont();
  virtual HFONT GetSmallerFont();
  virtual HFONT GetLinkFont();
  virtual HICON LoadIconResource(UINT id);
  virtual HICON LoadIconFile(const std::wstring& path, int w, int h);
  virtual HICON LoadIconFileDefaultSize(const std::wstring& path);
  virtual void DrawAlphaLine(HDC dc, int x1, int y1, int x2, int y2, COLORREF color);
  // GDI+ outline of a rounded rectangle (corner size `corner`, pen `width`)
  // inside `rect`, keeping the alpha around it: the keyboard focus mark.
  virtual void DrawAlphaRoundOutline(HDC dc, const RECT& rect, COLORREF color, int width, int corner);

  // Starts GDI+ on the first call and counts users.
  void Initialize(const std::wstring& name);
  // Counts down; the last user releases everything and stops GDI+.
  void Shutdown();
  // Deletes every cached bitmap and font.
  void ReleaseAll();

  int UseCount();

  // The scale the primitives draw at (dots per inch, 96 is 1:1): every
  // coordinate they are given is in layout pixels and lands at that scale,
  // text with its font scaled, shapes with their pens. Set by a window
  // around its painting (CDpiScope). UI thread.
  int Dpi() const { return dpi_; }
  // A font like `font` at `dpi` (cached; for system controls such as the
  // folder field's editor).
  HFONT FontAtDpi(HFONT font, int dpi);
  // How many images were decoded (cache misses); lets callers see the cache.
  int DecodeCount() const { return decodeCount_; }

  // Description of a font role, chosen by system version and language.
  struct FontChoice {
    std::wstring face;
    int height = 0;
    int weight = FW_NORMAL;
    bool underline = false;
  };
  enum FontRole { kDefault, kDefaultBold, kTitle, kBig, kPromptTitle, kSmall, kSmaller, kLink, kRoleCount };
  // The base design: faces, sizes and weights by system version and
  // whether the system is Simplified Chinese.
  static FontChoice FontChoiceFor(FontRole role, bool vistaOrLater, bool zhCN);
  // Which generation of system faces is there to choose from.
  enum FaceGeneration { kFacesOlder, kFacesVista, kFacesWin8 };
  // The base design with the face of every role replaced by one that carries
  // the script of the language (languageCode of the language selection)
  // where the base faces do not: GDI+ draws empty boxes for characters its
  // face lacks. Sizes and weights stay.
  static FontChoice FontChoiceFor(FontRole role, FaceGeneration generation, bool zhCN, int languageCode);
  // The face that carries the language's script on that generation, or
  // empty when the base faces do.
  static std::wstring ScriptFace(int languageCode, FaceGeneration generation);

 private:
  HFONT GetFont(FontRole role);
  HBITMAP DecodeResource(HMODULE module, const wchar_t* name, const wchar_t* type, bool* found);
  static std::wstring CacheKey(const wchar_t* name);

  friend class CDpiScope;
  // The picture drawn for `bitmap` at the current scale: the skin's own
  // drawing for the nearest scale (NAME_125 to NAME_200) when the program
  // has one, else `bitmap`. *fx, *fy give how many of its pixels make one
  // of `bitmap`'s.
  HBITMAP ForScale(HBITMAP bitmap, double* fx, double* fy);
  struct ImageSource {
    HMODULE module = nullptr;
    std::wstring name;
    std::wstring typeName;  // empty: typeId
    UINT typeId = 0;
  };
  std::map<HBITMAP, ImageSource> sources_;
  // Layout pixels to device pixels at the current scale.
  int Dev(int v) const { return MulDiv(v, dpi_, 96); }
  RECT Dev(const RECT& r) const { return RECT{Dev(r.left), Dev(r.top), Dev(r.right), Dev(r.bottom)}; }
  int dpi_ = 96;
  std::map<std::pair<HFONT, int>, HFONT> scaledFonts_;

  std::wstring name_;
  CRITICAL_SECTION lock_;
  // The image cache: the window's thread and the start-up's preload
  // (ui/skin_preload.h) fill it at the same time.
  CRITICAL_SECTION imagesLock_;
  ULONG_PTR gdiplusToken_ = 0;
  int useCount_ = 0;
  int decodeCount_ = 0;
  std::map<std::wstring, HBITMAP> images_;
  // Fonts per language and role: a font handed out stays valid until
  // ReleaseAll, even when the language asked for changes.
  struct RoleFonts {
    HFONT role[kRoleCount] = {};
  };
  std::map<int, RoleFonts> fonts_;
};

// The process's one drawing service (created on first use).
CGDIResource& GDIResource();

// Draws at `dpi` while it lives, then back to the scale before.
class CDpiScope {
 public:
  explicit CDpiScope(int dpi);
  ~CDpiScope();

 private:
  int before_;
  CDpiScope(const CDpiScope&) = delete;
  CDpiScope& operator=(const CDpiScope&) = delete;
};

// True on Windows Vista (6.0) or later.
bool IsVistaOrLater();
// The face generation of this system.
CGDIResource::FaceGeneration SystemFaceGeneration();
