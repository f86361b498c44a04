#pragma once

// Pieces the payment pages share: the page bar with its back button and
// title, the error box, the centred spinner page, the fixed-width font.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QtGui/QFont>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/kit/locale_listener.h"

class QAbstractButton;
class QLabel;
class QToolButton;

namespace qm::l10n {
class AppLocalizations;
}

namespace qm::ui {

class PayPageBar : public QWidget {
 public:
  PayPageBar(const l10n::Formats& formats, const QString& title, std::function<void()> onBack,
             QWidget* parent = nullptr);
  QToolButton* backButton() const { return back_; }
  // Writes the title and the back button's name again (in another language).
  void write(const l10n::Formats& formats, const QString& title);
  QLabel* titleLabel() const { return title_; }
  // Runs onBack for Escape pressed anywhere on `page`.
  void watchBackKeys(QWidget* page);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> onBack_;
  QToolButton* back_;
  QLabel* title_;
};

// A payment page's fixed texts (the kit's, shared with other pages).
using PayFixedTexts = FixedTexts;

// `bar`'s title, its back button's name and `page`'s scrolling area named
// after `title`, again in a new language.
void followPayPageBar(const PayFixedTexts& texts, std::function<l10n::Formats()> formats, PayPageBar* bar,
                      QWidget* page, PayFixedTexts::Text title);

// An error icon and a text in the red of errors; hidden while empty.
class PayErrorBox : public QFrame {
 public:
  explicit PayErrorBox(QWidget* parent = nullptr);
  void setMessage(const std::optional<std::string>& message);
  QLabel* textLabel() const { return text_; }

 private:
  QLabel* icon_;
  QLabel* text_;
};

// A field's label in the label style, in the form's ink.
QLabel* formLabel(const QString& text, QWidget* parent);

// A page of one centred spinner.
QWidget* spinnerPage(QWidget* parent);
QFont fixedWidthFont(int pixelSize = 0);

}  // namespace qm::ui
