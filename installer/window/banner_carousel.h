// The banner carousel of the download panel: four pictures that fade in over
// each other (100 ms steps, then a 4 s hold). It owns the picture state and
// draws it; the window times its steps and redraws.
#pragma once
#include <windows.h>
#include <cstdint>

class CBannerCarousel {
 public:
  // Starts over at the first picture.
  void Start();
  void Stop() { on_ = false; }
  // One step of the fade or the end of a hold; returns the delay until the
  // next step in milliseconds, and whether the picture changed (a redraw).
  int Step(bool* changed);
  // Draws the previous picture and the current one over it.
  void Draw(HDC dc) const;

  bool on() const { return on_; }
  int picture() const { return picture_; }
  int alpha() const { return alpha_; }

 private:
  bool on_ = false;
  int picture_ = 1;  // 1 to 4
  int alpha_ = 20;
  int step_ = 0;
  int previous_ = 0;  // 0: none yet
};
