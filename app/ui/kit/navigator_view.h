#pragma once

// `NavigatorView`: a pane's stack of pages on screen, over a Navigator.
//
// Each route's WidgetPage is a page of the stack; the top page route is the
// one shown and the pages below it stay alive, hidden, keeping their state.
// A route's ModalPage is shown over the pane in an OverlayHost of its own
// (scrim and card), so whatever lies beside the pane stays usable; a click
// on its scrim or Escape asks the navigator to pop it (maybePop), when it
// may be dismissed. A route that leaves the navigator takes its widget with
// it, and its page's Lifetime has ended.
//
// The view follows the navigator from its construction; the navigator must
// outlive it. NavigatorView::of finds the view of a navigator (sheets open
// there).
//
// The pages sit in a QStackedWidget inside the view rather than the view
// being one: a stacked widget shows assistive technology only its current
// page, and the overlays, beside the stack, must be seen too.
//
// A page pushed over the first one is framed to a readable width: centred
// at the top, at most kFramedMaxWidth wide, with a hairline in the theme's
// `border` token on both sides and the `background` token beside it. The
// first page of the stack and pages of wide routes (wideRoute) fill the
// pane. A pushed page enters in kTransitionMs with the fade-forwards motion:
// it fades in while it moves a short way in from the trailing side, and the
// page below moves and fades out in step; with reduced motion (motion.h) it
// simply appears.

#include <cstdint>
#include <map>

#include <QtWidgets/QWidget>

class QStackedWidget;
class QVariantAnimation;

#include "app/ui/core/navigator.h"

namespace qm::ui {

class OverlayHost;

class NavigatorView : public QWidget {
 public:
  static constexpr int kFramedMaxWidth = 760;
  static constexpr int kTransitionMs = 450;

  explicit NavigatorView(Navigator& navigator, QWidget* parent = nullptr);
  ~NavigatorView() override;

  Navigator& navigator() { return navigator_; }
  // The view showing `navigator`, or null.
  static NavigatorView* of(const Navigator& navigator);
  // The overlay of the route with that id, or null.
  OverlayHost* overlayOf(std::uint64_t routeId) const;
  // The page shown, and the pages kept (shown or below it).
  QWidget* currentPage() const;
  int pageCount() const;
  // Whether the page widget of a route is framed (see above).
  bool isFramed(const QWidget* page) const;
  // The entering transition under way, or null (tests end it by setting its
  // current time to its duration).
  QVariantAnimation* transition() const;

 private:
  void sync();
  void startTransition(QWidget* leaving, QWidget* entering);

  Navigator& navigator_;
  QStackedWidget* stack_;
  std::uint64_t observer_ = 0;
  std::map<std::uint64_t, QWidget*> pages_;         // route id -> page widget
  std::map<std::uint64_t, QWidget*> slots_;         // route id -> its frame in the stack
  std::uint64_t shownRoute_ = 0;
  std::map<std::uint64_t, OverlayHost*> overlays_;  // route id -> overlay of a modal route
};

}  // namespace qm::ui
