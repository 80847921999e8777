/*
 * Makes and frees the canvas. Create first frees any previous canvas, then builds a memory context
 * compatible with the screen, selects a 32-bit DIB section into it and zeroes the pixels. Release
 * puts the context's original bitmap back before deleting both.
 */
#include "ui/dib_surface.h"
#include <cstring>

bool CDibSurface::Create(int w, int h) {
  Release();
  if (w <= 0 || h <= 0) return false;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  // A negative height makes rows run top to bottom, matching bits().
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  dc_ = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  if (!dc_) return false;
  bitmap_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits_, nullptr, 0);
  if (!bitmap_ || !bits_) {
    Release();
    return false;
  }
  // At 32 bits a row has no padding, so w*h*4 bytes covers every pixel.
  memset(bits_, 0, size_t(w) * size_t(h) * 4);
  old_ = SelectObject(dc_, bitmap_);
  w_ = w;
  h_ = h;
  return true;
}

void CDibSurface::Release() {
  if (dc_ && old_) SelectObject(dc_, old_);
  if (bitmap_) DeleteObject(bitmap_);
  if (dc_) DeleteDC(dc_);
  dc_ = nullptr;
  bitmap_ = nullptr;
  old_ = nullptr;
  bits_ = nullptr;
  w_ = h_ = 0;
}
