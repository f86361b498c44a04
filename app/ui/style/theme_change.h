#pragma once

// The application root's theme change: the window as it looks now is laid
// over it as a picture, the new theme is applied underneath, and the picture
// fades out over 200 milliseconds. With reduced motion the change is
// immediate. (Restyling the window on every frame of an interpolation would
// be far too slow; the picture costs one grab.)

#include <functional>

class QWidget;
class QVariantAnimation;

namespace qm::ui {

class ThemeChange {
 public:
  static constexpr int kDurationMs = 200;
  static constexpr const char* kOverlayName = "qmThemeChangeOverlay";

  // Runs `apply` (which applies the new theme) under a fading picture of
  // `window`; with `reduceMotion`, or a window not shown, just runs it. A
  // change started while one fades replaces the picture with the window as
  // it is then.
  static void run(QWidget* window, const std::function<void()>& apply, bool reduceMotion);

  // The fade under way on `window`, or null (tests finish it by setting its
  // current time to its duration).
  static QVariantAnimation* fadeOf(QWidget* window);
};

}  // namespace qm::ui
