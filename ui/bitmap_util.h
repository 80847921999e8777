// Small helpers about cached skin bitmaps.
#pragma once
#include <windows.h>

// Width and height of a bitmap; false (and 0 x 0) when there is none.
inline bool BitmapSize(HBITMAP bmp, int* w, int* h) {
  BITMAP info = {};
  *w = *h = 0;
  if (!bmp || !GetObjectW(bmp, sizeof(info), &info)) return false;
  *w = info.bmWidth;
  *h = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  return true;
}
