/*
 * Looks upward from a widget for the main window's short messages or for a navigator view, and
 * gives an empty handle or null when there is none.
 */
#include "app/ui/widgets/widget_context.h"

#include <QtWidgets/QWidget>

#include "app/ui/kit/main_window.h"
#include "app/ui/kit/navigator_view.h"

namespace qm::ui {

SnackHandle snackHandleOf(const QWidget* context) {
  if (context == nullptr) return SnackHandle();
  auto* window = dynamic_cast<const MainWindow*>(context->window());
  if (window == nullptr || !window->snacks()) return SnackHandle();
  return window->snacks()->handle();
}

NavigatorView* nearestNavigatorView(const QWidget* context) {
  // The search starts at `context` itself, so a navigator view passed in is its own nearest one.
  for (QWidget* w = const_cast<QWidget*>(context); w != nullptr; w = w->parentWidget()) {
    if (auto* view = dynamic_cast<NavigatorView*>(w)) return view;
  }
  return nullptr;
}

NavigatorView* rootNavigatorView(const QWidget* context) {
  NavigatorView* outermost = nullptr;
  for (QWidget* w = const_cast<QWidget*>(context); w != nullptr; w = w->parentWidget()) {
    // No early return: each match higher up replaces the last, so the topmost remains.
    if (auto* view = dynamic_cast<NavigatorView*>(w)) outermost = view;
  }
  return outermost;
}

}  // namespace qm::ui
