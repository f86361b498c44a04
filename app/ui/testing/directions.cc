#include "app/ui/testing/directions.h"

#include <QtGui/QGuiApplication>

namespace qm::ui::testing {

ApplicationDirection::ApplicationDirection(Qt::LayoutDirection direction)
    : previous_(QGuiApplication::layoutDirection()) {
  QGuiApplication::setLayoutDirection(direction);
}

ApplicationDirection::~ApplicationDirection() { QGuiApplication::setLayoutDirection(previous_); }

}  // namespace qm::ui::testing
