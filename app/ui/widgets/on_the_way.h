#pragma once

// Coins on the way: those that become spendable after the next block. The
// link shows its owner's text with a small info icon, looks and reads as a
// button, and opens the dialog that explains them for its amount.

#include <functional>
#include <optional>

#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>

#include "app/l10n/formats.h"
#include "app/ui/style/theme_colour.h"
#include "platform/async/future.h"
#include "platform/value/bigint.h"

namespace qm::ui {

class Navigator;

// Shows the on-the-way dialog for `amount` satoshis over the navigator's
// pane: a clock icon, the title with the amount, the explanation (at most 380
// wide) and Close, in the language `formats` gives as it changes. Completes
// when it is closed.
Future<void> showOnTheWay(Navigator& navigator, std::function<l10n::Formats()> formats, const BigInt& amount);

class OnTheWayLink : public QAbstractButton {
 public:
  // `iconColour` none: the theme's hint colour. `navigator` must outlive the
  // link.
  OnTheWayLink(Navigator& navigator, std::function<l10n::Formats()> formats, const QString& text, BigInt amount,
               ThemeColour iconColour = nullptr, QWidget* parent = nullptr);

  // The whole text with the icon; where there is less room the text is cut
  // with an ellipsis (read whole in the tooltip) and the icon stays; or,
  // with `wraps`, the text takes the lines it needs (broken after its
  // " · " where it can, else between words) with the icon after the last,
  // and the link asks for their height at its width.
  void setWraps(bool wraps);
  // The text's lines as drawn at the present width.
  QStringList shownLines() const;
  // Wrapped, the height of its lines at `width`.
  bool hasHeightForWidth() const override { return wraps_; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The dialog of the last tap, until it closes (tests).
  Future<void> lastDialog() const { return lastDialog_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  static constexpr int kIconSize = 14;
  static constexpr int kGap = 4;
  int heightOf(int lines) const;
  QStringList linesAt(int width) const;
  Navigator& navigator_;
  std::function<l10n::Formats()> formats_;
  BigInt amount_;
  ThemeColour iconColour_;
  bool wraps_ = false;
  // The number of lines the last layout asked the height of.
  int linesAsked_ = 1;
  Future<void> lastDialog_ = makeReadyFuture();
};

}  // namespace qm::ui
