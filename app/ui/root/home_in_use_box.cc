#include "app/ui/root/home_in_use_box.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <string>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/theme/welcome_theme.h"

namespace qm::ui {

namespace {

QMessageBox* makeStartRefusedBox(const l10n::Catalogue& catalogue, const char* name, const std::string& text) {
  const l10n::AppLocalizations t(catalogue);
  auto* box = new QMessageBox();
  box->setObjectName(name);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QString::fromStdString(t.appTitle()));
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(text));
  QPushButton* ok = box->addButton(QString::fromStdString(t.commonOk()), QMessageBox::AcceptRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  box->setLayoutDirection(l10n::isRightToLeft(catalogue) ? Qt::RightToLeft : Qt::LeftToRight);
  return box;
}

// `word` with a word joiner (U+2060) at each place a line may break inside
// it (between the letters of a Japanese word, after its opening bracket),
// so that it stays on one line; a word with no such place is unchanged.
std::string unbroken(const std::string& word) {
  const QString text = QString::fromStdString(word);
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
  QString out;
  qsizetype from = 0;
  for (qsizetype at = breaks.toNextBoundary(); at > 0 && at < text.size(); at = breaks.toNextBoundary()) {
    out += text.mid(from, at - from);
    out += QChar(0x2060);
    from = at;
  }
  out += text.mid(from);
  return out.toStdString();
}

void showStartRefusedBox(QMessageBox* box, std::function<void()> closed) {
  applyWindowTheme(box, welcomeTheme());
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)](int) { closed(); });
  box->open();
}

}  // namespace

QMessageBox* makeHomeInUseBox(const l10n::Catalogue& catalogue) {
  return makeStartRefusedBox(catalogue, "homeInUseBox", l10n::AppLocalizations(catalogue).commandLineHomeInUse());
}

QMessageBox* makeHomeLockRefusedBox(const l10n::Catalogue& catalogue, host::HomeLockRefused::Reason reason,
                                    const std::filesystem::path& folder) {
  const l10n::AppLocalizations t(catalogue);
  // The folder and the option read left to right inside a right-to-left
  // sentence, each isolated; the word for the folder after the option is
  // the sentence's own, read after the option in the sentence's direction
  // (inside the option's isolate it would stand before it, read from the
  // right). The option stays on one line with its word, never broken after
  // its dashes, before the word or inside it (word joiners, a no-break
  // space).
  const std::string path = l10n::filePathArgument(folder.string());
  const std::string option =
      l10n::ltrIsolate(l10n::isRightToLeft(catalogue), "-\u2060-\u2060documents") + "\u00a0" + unbroken(t.commandLineFolder());
  const std::string text = reason == host::HomeLockRefused::Reason::linkInPlace
                               ? t.commandLineHomeLockLink(path, option)
                               : t.commandLineHomeLockUnsupported(path, option);
  return makeStartRefusedBox(catalogue, "homeLockRefusedBox", text);
}

void showHomeInUseBox(const l10n::Catalogue& catalogue, std::function<void()> closed) {
  showStartRefusedBox(makeHomeInUseBox(catalogue), std::move(closed));
}

void showHomeLockRefusedBox(const l10n::Catalogue& catalogue, host::HomeLockRefused::Reason reason,
                            const std::filesystem::path& folder, std::function<void()> closed) {
  showStartRefusedBox(makeHomeLockRefusedBox(catalogue, reason, folder), std::move(closed));
}

}  // namespace qm::ui
