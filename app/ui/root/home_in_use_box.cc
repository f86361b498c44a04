#include "app/ui/root/home_in_use_box.h"

#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/theme/welcome_theme.h"

namespace qm::ui {

QMessageBox* makeHomeInUseBox(const l10n::Catalogue& catalogue) {
  const l10n::AppLocalizations t(catalogue);
  auto* box = new QMessageBox();
  box->setObjectName("homeInUseBox");
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QString::fromStdString(t.appTitle()));
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(t.commandLineHomeInUse()));
  QPushButton* ok = box->addButton(QString::fromStdString(t.commonOk()), QMessageBox::AcceptRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  box->setLayoutDirection(l10n::isRightToLeft(catalogue) ? Qt::RightToLeft : Qt::LeftToRight);
  return box;
}

void showHomeInUseBox(const l10n::Catalogue& catalogue, std::function<void()> closed) {
  QMessageBox* box = makeHomeInUseBox(catalogue);
  applyWindowTheme(box, welcomeTheme());
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)](int) { closed(); });
  box->open();
}

}  // namespace qm::ui
