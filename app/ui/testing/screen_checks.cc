#include "app/ui/testing/screen_checks.h"

#include <cstdlib>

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

}  // namespace qm::ui::testing
