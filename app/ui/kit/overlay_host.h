#pragma once

// `OverlayHost`: modal content over one widget (a pane, or a window's central
// widget): a painted scrim that takes every click and key meant for what it
// covers, and a card holding the content.
//
// The scrim is the palette's shadow colour at 60 %, or the caller's. The
// card's background is the caller's colour or the palette's window colour,
// and everything in it is clipped to its rounded outline with
// anti-aliasing; the content starts 20 below the card's top edge (a placed
// card's content fills it). A card may carry a hairline and a deep shadow. Focus moves into the card when it shows, Tab
// and Shift+Tab wrap inside it, and focus goes back where it was when the
// host goes. While the host is shown, the keyboard stays in the card: focus
// that leaves it for what the host covers, or is lost from inside it (the
// focused widget hidden or replaced while the content changes), comes back
// to the card, so that no key reaches a page or a dialog under the scrim
// (which could open another dialog over this one) and Escape still closes
// it. Focus may go to a host above this one (a sheet over a dialog) and
// outside the covered widget. A click on the scrim and Escape call onDismiss
// when the content may be dismissed and are ignored otherwise
// (confirmations).
//
// The card is centred and sized by the adaptive sheet rule
// (app/ui/core/sheet_geometry.h), or anchored at the bottom edge with a drawn
// handle for the narrow sheets. Its accessible role is Dialog, named by the
// caller; the scrim carries the caller's barrier label. The host shows no
// text of its own.

#include <functional>
#include <optional>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include "app/ui/core/sheet_geometry.h"
#include "app/ui/style/theme_colour.h"

namespace qm::ui {

struct OverlayOptions {
  // Centred and Bottom follow the adaptive sheet rule; Placed puts the card
  // where `place` says, its content filling it (inside the outline).
  enum class Placement { Centred, Bottom, Placed };

  // A click on the scrim and Escape dismiss (false: both are ignored).
  bool dismissible = true;
  // The accessible name of the scrim, which dismisses when clicked.
  QString barrierLabel;
  // The accessible name of the card (the dialog).
  QString accessibleName;
  // The card's colour, looked up in its theme when it paints; none: the
  // palette's window colour.
  std::optional<ThemeColour> background;
  Placement placement = Placement::Centred;
  // For Placed: the card's rectangle in a covered area of `covered` size.
  std::function<QRect(QSize covered, QWidget* content)> place;
  // The scrim's colour with its alpha; none: the palette's shadow colour at
  // 60 %.
  std::optional<QColor> scrim;
  int cornerRadius = SheetGeometry::kCornerRadius;
  // A hairline around the card, in a colour looked up when it paints.
  std::optional<ThemeColour> outline;
  // A deep shadow under the card.
  bool shadow = false;
  // Centred: the content starts at the card's top edge instead of below a
  // margin, for content whose own title bar heads the card (the card's
  // rounded shape clips it).
  bool contentAtTop = false;
};

class OverlayCard;

class OverlayHost : public QWidget {
 public:
  // Covers `covered` (as its child, following its size) and shows `content`
  // in the card; the host owns the content from now on.
  OverlayHost(QWidget* covered, QWidget* content, OverlayOptions options);
  ~OverlayHost() override;

  // Called for a click on the scrim or Escape, when dismissible.
  std::function<void()> onDismiss;

  QWidget* card() const;
  QWidget* content() const { return content_; }
  const OverlayOptions& options() const { return options_; }
  // Places the card again (the covered widget or the window changed size).
  void relayout();
  // Moves focus into the card.
  void focusContent();
  // Gives focus back to the widget that had it before focusContent().
  void restoreFocus();
  // Names the scrim and the card again (their texts in another language);
  // an empty name leaves that one as it is.
  void rename(const QString& barrierLabel, const QString& accessibleName);
  // The host whose card holds `widget`, or null.
  static OverlayHost* around(QWidget* widget);

  // The bottom sheet's widest card.
  static constexpr int kBottomMaxWidth = 640;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void dismiss();
  // The application's focus moved from `old` to `now` (either may be null).
  void focusMoved(QWidget* old, QWidget* now);
  // Whether `widget` lies under this host: in what it covers, and not in a
  // host raised above it.
  bool covers(const QWidget* widget) const;
  // Focus back into the card, if it is still outside it.
  void takeFocusBack();

  OverlayOptions options_;
  OverlayCard* card_;
  QWidget* content_;
  QPointer<QWidget> previousFocus_;
  bool pressedOnScrim_ = false;
  bool takingFocusBack_ = false;
  // The widget of the card that last held the focus: where it comes back.
  QPointer<QWidget> lastFocused_;
  // To the application's focus changes; ended before the card goes, whose
  // focused widget's end is one.
  QMetaObject::Connection focusChanges_;
};

}  // namespace qm::ui
