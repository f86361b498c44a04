#pragma once

// The small pieces the coin screens are made of, thin views over the
// Qt-free rules in model/coin_widgets.h: the framed card, a label-and-value
// row, the pieces stepper, the three-way choice of the split pieces' size
// and the spread bar.

#include <functional>
#include <optional>
#include <string>

#include <QtGui/QColor>
#include <QtGui/QPixmap>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/services/coin_split_plan.h"
#include "app/ui/style/theme_colour.h"
#include "app/ui/wallet/model/coin_widgets.h"

class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;
class QVBoxLayout;

namespace qm::ui {

// The monospaced face of amounts ("Menlo", then "Courier New", then any
// monospace) at `pixelSize` logical pixels; its digits all take the same
// advance. For a `text` with letters of a script other than Latin (the
// satoshi unit in Arabic, say) the application's face instead: the
// monospaced face here draws such letters one per cell, unjoined.
QFont coinDigitsFont(double pixelSize, const QString& text = QString());

// The top bar of the coin pages: a back button and the title. A back
// request of the keyboard (Escape, the Back key) on the page goes the same
// way, through watchBackKeys. The back button's name follows a change of
// language; the title is the owner's.
class CoinPageBar : public QWidget {
 public:
  CoinPageBar(std::function<l10n::Formats()> formats, std::function<void()> onBack, QWidget* parent = nullptr);
  void setTitle(const QString& title);
  QToolButton* backButton() const { return back_; }
  QLabel* titleLabel() const { return title_; }
  // Calls onBack for Escape or the Back key pressed anywhere on `page`.
  void watchBackKeys(QWidget* page);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> onBack_;
  QToolButton* back_;
  QLabel* title_;
};

// A full-width box with 16 of inner spacing, corners of radius 12 and a
// one-pixel border; the title (when given) above the content.
class CoinCard : public QFrame {
 public:
  // `child` is taken over. Without colours: the theme's surface and divider.
  // The colours are looked up in the card's theme when it paints.
  CoinCard(std::optional<QString> title, QWidget* child, ThemeColour background = nullptr,
           ThemeColour border = nullptr, QWidget* parent = nullptr);
  QLabel* titleLabel() const { return title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_ = nullptr;
  ThemeColour background_;
  ThemeColour border_;
};

// One line: the label (at most 60 % of the width) and the value at the end,
// in the digits face when `tabular`.
class CoinRow : public QWidget {
 public:
  CoinRow(const QString& label, const QString& value, bool tabular, QWidget* parent = nullptr);
  QLabel* labelLabel() const { return label_; }
  QLabel* valueLabel() const { return value_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* label_;
  QLabel* value_;
};

// Minus, the value in a box 48 wide, plus; written again in the language
// now in use on a change of it.
class PiecesStepper : public QWidget {
 public:
  PiecesStepper(std::function<l10n::Formats()> formats, PiecesStepperState state,
                std::function<void(std::int64_t)> onChanged, QWidget* parent = nullptr);
  // Shows another value (the buttons' state follows).
  void setState(PiecesStepperState state);
  QToolButton* minusButton() const { return minus_; }
  QToolButton* plusButton() const { return plus_; }
  QLabel* valueLabel() const { return value_; }

 private:
  std::function<l10n::Formats()> formats_;
  PiecesStepperState state_;
  std::function<void(std::int64_t)> onChanged_;
  QToolButton* minus_;
  QToolButton* plus_;
  QLabel* value_;
};

// The radio group over the size modes. The piece-size field's text is set
// once from the first plan; later plans (setPlan) and a change of language
// (which writes the other texts again) do not rewrite it.
class SplitSizeOptions : public QWidget {
 public:
  SplitSizeOptions(std::function<l10n::Formats()> formats, const app::CoinSplitPlan& plan,
                   std::function<void(app::CoinSplitPlan)> onChanged, bool compact, QWidget* parent = nullptr);

  // The owner's new plan: the choice and the stepper follow it.
  void setPlan(const app::CoinSplitPlan& plan);

  QRadioButton* radio(app::SplitSize size) const;
  PiecesStepper* stepper() const { return stepper_; }
  QLineEdit* aboutField() const { return about_; }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();

  std::function<l10n::Formats()> formats_;
  app::CoinSplitPlan plan_;
  std::function<void(app::CoinSplitPlan)> onChanged_;
  bool compact_;
  SplitSizeOptionsModel model_;
  QRadioButton* radios_[3] = {nullptr, nullptr, nullptr};
  QLabel* likeHint_ = nullptr;
  PiecesStepper* stepper_ = nullptr;
  QLineEdit* about_ = nullptr;
  bool rendering_ = false;
};

// The spread of a balance over its coins: one strip of proportional
// segments, the painter filling the rectangles spreadRects gives. Seen by
// assistive technology as an image named by its label.
//
// The painted strip is kept as a picture and painted again only when the
// repaint rule (spreadShouldRepaint) says so, or the size or direction
// changed: a bar of ten thousand coins is not worked out anew on every
// expose or scroll.
class SpreadBar : public QWidget {
 public:
  explicit SpreadBar(SpreadBarData data, QWidget* parent = nullptr);
  const SpreadBarData& data() const { return data_; }
  // New data; the picture is kept when the rule finds nothing changed.
  void setData(SpreadBarData data);
  // The painter's inputs for the present theme.
  SpreadPaint paintInputs() const;
  // Fills the segment rectangles on `painter` over `rect`, nothing more.
  void paintOn(QPainter& painter, const QRectF& rect) const;
  // The whole bar on `painter` over `rect`: clipped to its rounded corners,
  // the segments in reading order. What the picture holds; a clip the
  // painter had is not kept.
  void paintBar(QPainter& painter, const QRectF& rect) const;
  // How often the picture was painted (tests).
  int paints() const { return paints_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SpreadBarData data_;
  std::optional<SpreadPaint> painted_;
  QPixmap picture_;
  bool picturedMirrored_ = false;
  int paints_ = 0;
};

}  // namespace qm::ui
