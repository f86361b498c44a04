#include "app/ui/testing/screen_checks.h"

#include <cstdlib>
#include <map>

#include <QtGui/QImage>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

namespace qm::ui::testing {

std::vector<std::string> clippedLabels(QWidget* root) {
  std::vector<std::string> out;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    const bool clipped = label->wordWrap() ? label->height() < label->heightForWidth(label->width())
                                           : label->width() < label->sizeHint().width();
    if (clipped) out.push_back("label \"" + label->text().toStdString() + "\" is cut off");
  }
  return out;
}

QRect shownPart(const QWidget* widget, const QWidget* outer) {
  QRect shown(widget->mapTo(outer, QPoint(0, 0)), widget->size());
  for (const QWidget* w = widget->parentWidget(); w != nullptr && w != outer; w = w->parentWidget()) {
    shown &= QRect(w->mapTo(outer, QPoint(0, 0)), w->size());
  }
  return shown & outer->rect();
}

std::string colourProblem(const QImage& image, QPoint at, QColor expected, const std::string& what, int tolerance) {
  if (!image.rect().contains(at)) return what + ": point outside the image";
  const QColor seen = image.pixelColor(at);
  const bool close = std::abs(seen.red() - expected.red()) <= tolerance &&
                     std::abs(seen.green() - expected.green()) <= tolerance &&
                     std::abs(seen.blue() - expected.blue()) <= tolerance;
  if (close) return "";
  return what + " at (" + std::to_string(at.x()) + "," + std::to_string(at.y()) + ") is " +
         seen.name().toStdString() + ", expected " + expected.name().toStdString();
}

double luminance(QColor colour) {
  return 0.2126 * colour.redF() + 0.7152 * colour.greenF() + 0.0722 * colour.blueF();
}

InkSpan inkSpan(const QImage& image, QRect area, int inset) {
  area = area.intersected(image.rect());
  const int top = area.top() + inset;
  const int bottom = area.bottom() - inset;
  std::map<QRgb, int> counts;
  for (int y = top; y <= bottom; ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  }
  QRgb background = 0;
  int most = -1;
  for (const auto& [colour, count] : counts) {
    if (count > most) {
      most = count;
      background = colour;
    }
  }
  InkSpan span;
  for (int x = area.left(); x <= area.right(); ++x) {
    for (int y = top; y <= bottom; ++y) {
      if (image.pixel(x, y) == background) continue;
      if (span.first < 0) span.first = x;
      span.last = x;
      break;
    }
  }
  return span;
}

int startGap(const InkSpan& span, QRect area, bool rightToLeft) {
  return rightToLeft ? area.right() - span.last : span.first - area.left();
}

int endGap(const InkSpan& span, QRect area, bool rightToLeft) {
  return rightToLeft ? span.first - area.left() : area.right() - span.last;
}

}  // namespace qm::ui::testing
