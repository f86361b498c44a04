#include "app/ui/kit/navigator_view.h"

#include <set>

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QStackedWidget>

#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/widget_page.h"

namespace qm::ui {

namespace {

std::map<const Navigator*, NavigatorView*>& views() {
  static std::map<const Navigator*, NavigatorView*> map;
  return map;
}

}  // namespace

NavigatorView::NavigatorView(Navigator& navigator, QWidget* parent)
    : QWidget(parent), navigator_(navigator), stack_(new QStackedWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);
  views()[&navigator_] = this;
  observer_ = navigator_.addObserver([this](const NavigationEvent&) { sync(); });
  sync();
}

NavigatorView::~NavigatorView() {
  navigator_.removeObserver(observer_);
  auto it = views().find(&navigator_);
  if (it != views().end() && it->second == this) views().erase(it);
}

NavigatorView* NavigatorView::of(const Navigator& navigator) {
  auto it = views().find(&navigator);
  return it == views().end() ? nullptr : it->second;
}

QWidget* NavigatorView::currentPage() const { return stack_->currentWidget(); }

int NavigatorView::pageCount() const { return stack_->count(); }

OverlayHost* NavigatorView::overlayOf(std::uint64_t routeId) const {
  auto it = overlays_.find(routeId);
  return it == overlays_.end() ? nullptr : it->second;
}

void NavigatorView::sync() {
  const std::vector<const RouteEntry*> routes = navigator_.routes();
  std::set<std::uint64_t> present;
  QWidget* topPage = nullptr;
  std::size_t topPageIndex = 0;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const RouteEntry* route = routes[i];
    present.insert(route->id());
    if (auto* modal = dynamic_cast<ModalPage*>(route->page())) {
      if (overlays_.count(route->id()) == 0 && modal->widget() != nullptr) {
        auto* overlay = new OverlayHost(this, modal->widget(), modal->options());
        overlay->hide();
        overlay->onDismiss = [this, id = route->id()] {
          if (navigator_.top().id() == id) unawaited(navigator_.maybePop());
        };
        overlays_[route->id()] = overlay;
      }
      continue;
    }
    auto* page = dynamic_cast<WidgetPage*>(route->page());
    if (page == nullptr || page->widget() == nullptr) continue;
    if (pages_.count(route->id()) == 0) {
      stack_->addWidget(page->widget());
      pages_[route->id()] = page->widget();
    }
    topPage = page->widget();
    topPageIndex = i;
  }

  // Routes that left: their widgets leave the stack now and are deleted with
  // their pages; an overlay goes on the next turn (its own button may have
  // closed it).
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (present.count(it->first) != 0) {
      ++it;
      continue;
    }
    if (it->second != nullptr) stack_->removeWidget(it->second);
    it = pages_.erase(it);
  }
  for (auto it = overlays_.begin(); it != overlays_.end();) {
    if (present.count(it->first) != 0) {
      ++it;
      continue;
    }
    OverlayHost* overlay = it->second;
    const bool wasShown = !overlay->isHidden();
    overlay->hide();
    if (wasShown) overlay->restoreFocus();
    overlay->deleteLater();
    it = overlays_.erase(it);
  }

  if (topPage != nullptr) stack_->setCurrentWidget(topPage);
  // Overlays above the top page show, in order; those under a page pushed
  // over them wait hidden.
  for (std::size_t i = 0; i < routes.size(); ++i) {
    auto it = overlays_.find(routes[i]->id());
    if (it == overlays_.end()) continue;
    OverlayHost* overlay = it->second;
    const bool shown = topPage == nullptr || i > topPageIndex;
    if (shown && overlay->isHidden()) {
      overlay->relayout();
      overlay->show();
      overlay->raise();
      overlay->focusContent();
    } else if (shown) {
      overlay->raise();
    } else if (!shown && !overlay->isHidden()) {
      overlay->hide();
    }
  }
}

}  // namespace qm::ui
