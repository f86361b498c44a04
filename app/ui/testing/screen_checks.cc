#include "app/ui/testing/screen_checks.h"

#include <cstdlib>
#include <map>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "app/ui/style/applied_theme.h"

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

std::string pictureDifference(const QImage& actual, const QImage& expected) {
  if (actual.size() != expected.size()) {
    return "the pictures differ in size: " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) +
           " and " + std::to_string(expected.width()) + "x" + std::to_string(expected.height());
  }
  const QImage a = actual.convertToFormat(QImage::Format_RGB32);
  const QImage b = expected.convertToFormat(QImage::Format_RGB32);
  long differing = 0;
  QRect where;
  for (int y = 0; y < a.height(); ++y) {
    const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (qRed(rowA[x]) == qRed(rowB[x]) && qGreen(rowA[x]) == qGreen(rowB[x]) && qBlue(rowA[x]) == qBlue(rowB[x])) {
        continue;
      }
      ++differing;
      where = where.united(QRect(x, y, 1, 1));
    }
  }
  if (differing == 0) return "";
  return std::to_string(differing) + " pixels differ, within " + std::to_string(where.width()) + "x" +
         std::to_string(where.height()) + " at (" + std::to_string(where.x()) + "," + std::to_string(where.y()) + ")";
}

namespace {

// The window as drawn once the posted layout requests have been handled,
// as many rounds as the settling of a scene takes (one for each parent a
// request climbs through).
QImage settledPicture(QWidget* window) {
  for (int i = 0; i < 8; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  return window->grab().toImage();
}

}  // namespace

std::string themeSwitchDifference(const std::function<std::shared_ptr<QWidget>()>& open,
                                  std::shared_ptr<const Theme> from, std::shared_ptr<const Theme> to) {
  applyApplicationTheme(to);
  QImage fresh;
  {
    const std::shared_ptr<QWidget> window = open();
    fresh = settledPicture(window.get());
  }
  applyApplicationTheme(from);
  const std::shared_ptr<QWidget> window = open();
  settledPicture(window.get());
  applyApplicationTheme(to);
  return pictureDifference(settledPicture(window.get()), fresh);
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
