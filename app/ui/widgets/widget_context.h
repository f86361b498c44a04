#pragma once

// What a shared widget finds above itself in the window: the window's short
// messages (the main window's queue) and the navigators of its panes. A
// widget outside a main window sends its messages nowhere.

#include "app/ui/core/snack_queue.h"

class QWidget;

namespace qm::ui {

class NavigatorView;

// A handle to the short messages of `context`'s window (empty when it has
// none).
SnackHandle snackHandleOf(const QWidget* context);
// The navigator view nearest above `context` (its pane's), or null.
NavigatorView* nearestNavigatorView(const QWidget* context);
// The outermost navigator view above `context` (the root's), or null.
NavigatorView* rootNavigatorView(const QWidget* context);

}  // namespace qm::ui
