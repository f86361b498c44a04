#include "app/ui/kit/locale_listener.h"

#include <QtCore/QLocale>
#include <QtGui/QGuiApplication>

namespace qm::ui {

QtLocaleListener::QtLocaleListener(l10n::AppLocale& appLocale)
    : appLocale_(appLocale), listener_(appLocale.addListener([this] { apply(); })) {
  apply();
}

QtLocaleListener::~QtLocaleListener() { appLocale_.removeListener(listener_); }

bool QtLocaleListener::isRightToLeft(const l10n::Locale& locale) {
  std::string language = locale.canonical().language;
  return language == "ar" || language == "ur";
}

void QtLocaleListener::apply() {
  QLocale::setDefault(QLocale(QString::fromStdString(appLocale_.formattingLocaleName())));
  if (QGuiApplication::instance() != nullptr) {
    QGuiApplication::setLayoutDirection(isRightToLeft(appLocale_.current()) ? Qt::RightToLeft : Qt::LeftToRight);
  }
}

}  // namespace qm::ui
