#pragma once

// The view layer's pages: `WidgetPage`, a route's widget shown as a page of
// a NavigatorView's stack, and `ModalPage`, one shown over the pane in an
// OverlayHost (sheets and dialogs).
//
// A page owns its widget until a view adopts it; when the route leaves the
// navigator the page is destroyed and its widget deleted on the next turn of
// Qt's event loop (it may be the widget whose click closed the route).

#include <functional>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "app/ui/core/navigator.h"
#include "app/ui/kit/overlay_host.h"

namespace qm::ui {

class WidgetPage : public Page {
 public:
  explicit WidgetPage(QWidget* widget) : widget_(widget) {}
  ~WidgetPage() override;
  QWidget* widget() const { return widget_; }

 private:
  QPointer<QWidget> widget_;
};

class ModalPage final : public WidgetPage {
 public:
  ModalPage(QWidget* content, OverlayOptions options) : WidgetPage(content), options_(std::move(options)) {}
  const OverlayOptions& options() const { return options_; }

 private:
  OverlayOptions options_;
};

// A page factory from a function that builds the page's widget.
PageFactory widgetPage(std::function<QWidget*(const PageContext&)> build);

}  // namespace qm::ui
