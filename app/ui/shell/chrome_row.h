#pragma once

// The small painted pieces of the shell's chrome, shared by the sidebar and
// the settings pane:
//   - ChromeRow: a row 28 high with rounded corners: an icon of 16, a gap of
//     9, the label cut with an ellipsis, and an optional trailing widget.
//     The label has the room the row has: the trailing widget gives way to
//     it down to the trailing's minimum size (what can be cut in it is cut
//     before the label is), and the label is cut only where even that
//     leaves too little. The row is laid out again, and painted whole, as
//     soon as its trailing widget is replaced, moves or changes its size,
//     so no paint ever sees a trailing widget that is not where it stands.
//     Selected: the `selection` fill, a semi-bold label and the icon in the
//     primary colour; otherwise transparent, regular, the icon in
//     `mutedText`. The `hover` fill under the pointer, no ripple; a change of
//     selection fades over 200 ms (at once under reduced motion). A click
//     (or Space with the focus) calls the row's tap.
//   - CountPill: a number in a pill of the primary colour.
// Colours come from the desktop tokens and the theme's colour scheme.

#include <functional>
#include <string>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "app/ui/theme/theme.h"

class QHBoxLayout;
class QVariantAnimation;

namespace qm::ui {

// The room around the lists of rows.
inline constexpr int kChromeListPadding = 8;

class ChromeRow : public QAbstractButton {
 public:
  static constexpr int kHeight = 28;

  ChromeRow(std::string icon, const QString& label, QWidget* parent = nullptr);
  ~ChromeRow() override;

  void setIconName(std::string icon);
  void setLabel(const QString& label);
  QString label() const { return label_; }
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  void setMuted(bool muted);
  bool muted() const { return muted_; }
  // Takes `trailing` over, in place of the one before (null: none).
  void setTrailing(QWidget* trailing);
  QWidget* trailing() const { return trailing_; }
  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The width that shows the whole label, semi-bold as when selected.
  int fullWidth() const;
  // The label as the row paints it at its width now: whole, or cut with an
  // ellipsis; empty where there is no room for any of it.
  QString shownLabel() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QFont labelFont() const;
  // The label's box: from after the icon to the trailing widget, in the
  // row's direction; empty when there is no room.
  QRect labelRect() const;
  // Bounds the trailing widget by the room the label leaves it, and lays
  // the row out at once.
  void fitTrailing();

  std::string icon_;
  QString label_;
  bool selected_ = false;
  bool muted_ = false;
  // 0 (not selected) to 1 (selected), moved by the fade.
  double fill_ = 0;
  QVariantAnimation* fade_ = nullptr;
  QHBoxLayout* layout_ = nullptr;
  QWidget* trailing_ = nullptr;
  std::function<void()> onTap_;
};

class CountPill : public QWidget {
 public:
  explicit CountPill(const QString& text, QWidget* parent = nullptr);
  QString text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// A font of a text role of the widget's theme, with a weight of its own.
QFont chromeFont(const QWidget* widget, TextRole role, int weight);

}  // namespace qm::ui
