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

#include <cstdint>
#include <map>

#include <QtWidgets/QWidget>

class QStackedWidget;

#include "app/ui/core/navigator.h"

namespace qm::ui {

class OverlayHost;

class NavigatorView : public QWidget {
 public:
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

 private:
  void sync();

  Navigator& navigator_;
  QStackedWidget* stack_;
  std::uint64_t observer_ = 0;
  std::map<std::uint64_t, QWidget*> pages_;         // route id -> page widget in the stack
  std::map<std::uint64_t, OverlayHost*> overlays_;  // route id -> overlay of a modal route
};

}  // namespace qm::ui
