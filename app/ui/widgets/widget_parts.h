#pragma once

// Small pieces the shared widgets build from: a label with a text role, a
// one-line label that cuts its text with an ellipsis, a label whose font
// shrinks until its text fits, a theme colour at an opacity, and the
// conversion between Qt's UTF-16 positions and the models' character
// positions.

#include <optional>
#include <string_view>

#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtWidgets/QLabel>

#include "app/ui/style/theme_colour.h"
#include "app/ui/theme/theme.h"

class QHBoxLayout;
class QMenu;
class QToolButton;
class QVariantAnimation;

namespace qm::ui {

// A plain-text label of `role`, wrapped or not, with the alignment.
QLabel* roleLabel(const QString& text, TextRole role, QWidget* parent, bool wrap = false,
                  Qt::Alignment alignment = Qt::AlignLeading | Qt::AlignVCenter);
// A plain-text label in the font of `role` (fixed now from the theme of
// `parent`; every theme has the same faces and sizes) and in `colour`, taken
// from the label's theme now and after every change of it (a label whose
// colour says something, such as a muted or an error line, rather than the
// role's own).
QLabel* colouredLabel(const QString& text, TextRole role, const ThemeColour& colour, QWidget* parent,
                      bool wrap = false, Qt::Alignment alignment = Qt::AlignLeading | Qt::AlignVCenter);
// A row of `line` after a bullet in `role` (named "bullet"), the bullet on
// the side where reading begins: the row mirrors with its widget's
// direction, where a bullet written into the line's text stays where the
// painter's direction puts it.
QHBoxLayout* bulletRow(QLabel* line, TextRole role, QWidget* parent);
// Sets the widget's text colour, from its theme now and after every change
// of it (a later call replaces the colour).
void setTextColour(QWidget* widget, const ThemeColour& colour);
// `colour` at `opacity` (0..1) of its own alpha.
QColor withOpacity(QColor colour, double opacity);

// One line, cut at its end with an ellipsis when too narrow; plain text.
// A filled round dot (a status light), 8 by 8 unless sized otherwise, in a
// colour of the theme it is painted in (none: nothing is drawn).
class StatusDot : public QWidget {
 public:
  explicit StatusDot(QWidget* parent = nullptr);
  StatusDot(ThemeColour colour, QWidget* parent);
  void setColour(ThemeColour colour);
  // The colour in the dot's theme now; invalid while it has none.
  QColor colour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemeColour colour_;
};

enum class NetworkTone;
// The colour of a network state's tone, one in every place that shows it:
// the one green of being online, `error`, else `muted`.
ThemeColour networkToneColour(NetworkTone tone, ThemeColour muted = &DesktopTokens::mutedText,
                              ThemeColour error = &ColorScheme::error);

// A turning arc in the primary colour (a progress circle), `size` square
// with a stroke of `stroke`; still when motion is reduced.
class ProgressCircle : public QWidget {
 public:
  ProgressCircle(int size, double stroke, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  double stroke_;
  QVariantAnimation* turn_;
  double angle_ = 0;
};

class ElidedLabel : public QWidget {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  // The text as drawn at the current width.
  QString shownText() const;
  // Where the ellipsis goes when the text is cut (at the end unless told):
  // in the middle keeps a line's end, a date after its reason, in view.
  void setElideMode(Qt::TextElideMode mode);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  Qt::TextElideMode elide_ = Qt::ElideRight;
};

// One line in the widget's font with one range of it in a second face (a
// monospaced id inside a sentence), laid out as one paragraph so the
// sentence's script keeps its own face and shaping; cut at its end with an
// ellipsis, all in the widget's font, when too narrow. Plain text.
class MixedFaceLabel : public QWidget {
 public:
  explicit MixedFaceLabel(QWidget* parent = nullptr);
  // `text` with the characters from `start` (UTF-16) for `length` drawn in
  // `rangeFont`.
  void setText(const QString& text, int start, int length, const QFont& rangeFont);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The laid-out line's natural width.
  double naturalWidth() const;

  QString text_;
  int start_ = 0;
  int length_ = 0;
  QFont rangeFont_;
};

// One line whose font shrinks (never grows) until the text fits its width.
class FitLabel : public QWidget {
 public:
  explicit FitLabel(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  // The pixel size the text is drawn at for the current width.
  int fittedPixelSize() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// The width `text` takes in `font`, rounded up (a text drawn in a fallback
// face, Arabic or Japanese in a Latin font, measures a little wider than
// the whole pixels of QFontMetrics say).
int textWidth(const QFont& font, const QString& text);

// `text` in lines no wider than `width` in `font` (by textWidth): broken
// at `breaks[0]` where it can, a part still too wide at `breaks[1]`, and
// so on, and a word wider than the line between its characters. What was
// broken at is not drawn: a line neither starts nor ends with it. The text
// whole, as one line, when it fits.
QStringList brokenLines(const QFont& font, const QString& text, int width, const QStringList& breaks);

// The position in UTF-16 units of `text` of the character position
// `characters`, and back.
int utf16Position(const QString& text, int characters);
int characterPosition(const QString& text, int utf16);

// A click on `button` pops `menu` up under it, its leading edge at the
// button's, and returns at once: the menu runs in the window's own event
// loop, as every dialog and menu does, where a tool button's own menu
// (InstantPopup) would run one of its own inside the click, under which the
// screen's model may tell changes that take the button away.
void popUpOnClick(QToolButton* button, QMenu* menu);

}  // namespace qm::ui
