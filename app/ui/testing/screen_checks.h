#pragma once

// Robust facts about a rendered screen, for the screenshot program and widget
// tests: no pixel-exact golden files, only what stays true across fonts and
// styles (a size, a colour at a chosen point, no text cut off).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtGui/QColor>

class QImage;
class QWidget;

namespace qm::ui {
struct Theme;
}

namespace qm::ui::testing {

// One line per visible label under `root` too small for its text (a
// single-line label narrower than its text, a wrapping label shorter than its
// lines).
std::vector<std::string> clippedLabels(QWidget* root);

// The part of `widget` that shows inside `outer`, one of the widgets holding
// it: its rectangle in `outer`'s coordinates, cut by every widget between
// them (a scrolling body clips at its own edge) and by `outer` itself. The
// whole rectangle when nothing hides any of it.
QRect shownPart(const QWidget* widget, const QWidget* outer);

// "" when the pixel of `image` at `at` is `expected` (each channel within
// `tolerance`), else a line naming `what`, the point and both colours.
std::string colourProblem(const QImage& image, QPoint at, QColor expected, const std::string& what,
                          int tolerance = 2);

// "" when `actual` is `expected` pixel for pixel (both compared as RGB32),
// else a line saying how many pixels differ and the rectangle that holds
// them (or that the sizes differ).
std::string pictureDifference(const QImage& actual, const QImage& expected);

// What a change of theme at run time leaves behind: "" when the window that
// `open` makes, started in `from` and then switched to `to` as the
// application switches (its theme applied to the whole application), is
// pixel for pixel the window started in `to`; else what differs. `open`
// shows the window and returns what keeps it; the theme is `to` after.
std::string themeSwitchDifference(const std::function<std::shared_ptr<QWidget>()>& open,
                                  std::shared_ptr<const Theme> from, std::shared_ptr<const Theme> to);

// Relative luminance of a colour, 0 (black) to 1 (white).
double luminance(QColor colour);

// The first and the last column of `area` in `image` holding ink: a pixel
// other than the area's most common colour, between `inset` rows below its
// top and above its bottom (clear of hairlines along its edges). Both -1
// when there is none.
struct InkSpan {
  int first = -1;
  int last = -1;
  bool found() const { return first >= 0; }
};
InkSpan inkSpan(const QImage& image, QRect area, int inset = 4);
// How far a span's ink stands from the start of `area` (its left edge, or
// its right edge right to left), and from its end.
int startGap(const InkSpan& span, QRect area, bool rightToLeft);
int endGap(const InkSpan& span, QRect area, bool rightToLeft);

}  // namespace qm::ui::testing
