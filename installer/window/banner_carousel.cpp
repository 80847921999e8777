/*
 * Drives the download panel's banner: each Step call either moves the current picture one step
 * along a seven-step alpha fade or ends a hold, and returns the delay the window should wait
 * before the next call. Draw paints the previous picture fully opaque and the current picture over
 * it at the current alpha.
 */
#include "installer/window/banner_carousel.h"

#include "ui/base_element.h"
#include "ui/gdi_resource.h"

namespace {

const int kAlphaSteps[] = {20, 50, 100, 150, 180, 220, 255};
const int kFadeSteps = int(sizeof(kAlphaSteps) / sizeof(kAlphaSteps[0]));
const int kFadeStepMs = 100;
const int kHoldMs = 4000;

}  // namespace

void CBannerCarousel::Start() {
  on_ = true;
  picture_ = 1;
  alpha_ = 20;
}

int CBannerCarousel::Step(bool* changed) {
  *changed = false;
  if (step_ > kFadeSteps) {
    // The hold is over: the next picture fades in over this one.
    previous_ = picture_;
    // Pictures cycle 1, 2, 3, 4, 1; for picture 4, 4 % 4 + 1 gives 1.
    picture_ = picture_ % 4 + 1;
    step_ = 0;
  }
  if (step_ < kFadeSteps) {
    alpha_ = kAlphaSteps[step_++];
    *changed = true;
    return kFadeStepMs;
  }
  // Reached with step_ at 7, after alpha 255 was set; 8 marks the hold, so the next call moves on
  // to the next picture.
  step_ = kFadeSteps + 1;
  return kHoldMs;
}

void CBannerCarousel::Draw(HDC dc) const {
  if (!on_) return;
  static const wchar_t* const kPictures[] = {L"APP", L"APP1", L"APP2", L"APP3"};
  auto draw = [&](int number, int alpha) {
    HBITMAP image = GDIResource().LoadImageResource(UiResourceModule(), kPictures[(number - 1) & 3], kSkinImageType);
    if (!image) return;
    BITMAP info = {};
    GetObjectW(image, sizeof(info), &info);
    // A top-down bitmap reports a negative height, so the absolute value is drawn.
    int h = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    GDIResource().DrawImage(dc, image, 0, 0, info.bmWidth, h, kDrawAlphaBlend, BYTE(alpha));
  };
  if (previous_ > 0) draw(previous_, 255);
  draw(picture_, alpha_);
}
