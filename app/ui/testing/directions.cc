#include "app/ui/testing/directions.h"

#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextLayout>
#include <QtGui/QTextOption>

namespace qm::ui::testing {

ApplicationDirection::ApplicationDirection(Qt::LayoutDirection direction)
    : previous_(QGuiApplication::layoutDirection()) {
  QGuiApplication::setLayoutDirection(direction);
}

ApplicationDirection::~ApplicationDirection() { QGuiApplication::setLayoutDirection(previous_); }

std::unique_ptr<QTextLayout> lineIn(Qt::LayoutDirection direction, const QString& text, const QFont& font) {
  auto layout = std::make_unique<QTextLayout>(text, font);
  QTextOption option;
  option.setTextDirection(direction);
  layout->setTextOption(option);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  if (line.isValid()) line.setLineWidth(10000);
  layout->endLayout();
  return layout;
}

std::unique_ptr<QTextLayout> rightToLeftLine(const QString& text, const QFont& font) {
  return lineIn(Qt::RightToLeft, text, font);
}

}  // namespace qm::ui::testing
