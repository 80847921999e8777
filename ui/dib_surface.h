// An off-screen 32-bit top-down bitmap with its own memory context: the
// canvas a layered window is rendered into.
#pragma once
#include <windows.h>

class CDibSurface {
 public:
  CDibSurface() = default;
  ~CDibSurface() { Release(); }
  // Makes a zeroed (fully transparent) w x h canvas.
  bool Create(int w, int h);
  void Release();
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  // BGRA, premultiplied, rows top to bottom.
  const BYTE* bits() const { return static_cast<const BYTE*>(bits_); }
  BYTE* bits() { return static_cast<BYTE*>(bits_); }
  int width() const { return w_; }
  int height() const { return h_; }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
  int w_ = 0, h_ = 0;

  CDibSurface(const CDibSurface&) = delete;
  CDibSurface& operator=(const CDibSurface&) = delete;
};
