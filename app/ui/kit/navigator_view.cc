#include "app/ui/kit/navigator_view.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QStackedWidget>

#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/theme/desktop_tokens.h"

namespace qm::ui {

namespace {

std::map<const Navigator*, NavigatorView*>& views() {
  static std::map<const Navigator*, NavigatorView*> map;
  return map;
}

// A page's place in the stack: the page filling it, or framed in its middle.
class PageSlot final : public QWidget {
 public:
  PageSlot(QWidget* page, bool framed) : page_(page), framed_(framed) {
    page_->setParent(this);
    page_->show();
  }
  QWidget* page() const { return page_; }
  bool framed() const { return framed_; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  void paintEvent(QPaintEvent*) override {
    if (!framed_) return;
    const DesktopTokens tokens = DesktopTokens::of(*themeOf(this));
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(tokens.background));
    const QRect frame = frameRect();
    painter.fillRect(QRect(frame.left(), 0, 1, height()), qcolor(tokens.border));
    painter.fillRect(QRect(frame.right(), 0, 1, height()), qcolor(tokens.border));
  }

 private:
  // The frame, hairlines included: centred, at most the framed width.
  QRect frameRect() const {
    const int w = std::min(width(), NavigatorView::kFramedMaxWidth);
    return {(width() - w) / 2, 0, w, height()};
  }
  void place() {
    if (page_ == nullptr) return;
    if (!framed_) {
      page_->setGeometry(rect());
      return;
    }
    page_->setGeometry(frameRect().adjusted(1, 0, -1, 0));
  }

  QPointer<QWidget> page_;
  bool framed_;
};

// Eases in and out with a cubic, slowly at both ends.
double easeInOutCubic(double t) { return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2; }

// The fade-forwards motion, drawn over the stack from pictures of the two
// pages: the entering page fades in while it moves in from a quarter of the
// width on the trailing side; the page below moves a quarter toward the
// leading side and fades out. The real pages are already in place beneath.
class PageTransition final : public QWidget {
 public:
  PageTransition(QWidget* parent, const QRect& area, QPixmap leaving, QPixmap entering, QColor background)
      : QWidget(parent), leaving_(std::move(leaving)), entering_(std::move(entering)), background_(background) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(area);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(NavigatorView::kTransitionMs);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    QObject::connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      progress_ = v.toDouble();
      update();
    });
    QObject::connect(animation_, &QVariantAnimation::finished, this, [this] {
      hide();
      deleteLater();
    });
    show();
    raise();
    animation_->start();
  }
  QVariantAnimation* animation() const { return animation_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double e = easeInOutCubic(progress_);
    const double trailing = layoutDirection() == Qt::RightToLeft ? -1.0 : 1.0;
    const double shift = width() * 0.25 * trailing;
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    painter.setOpacity(1.0 - e);
    painter.drawPixmap(QPointF(-shift * e, 0), leaving_);
    painter.setOpacity(e);
    painter.drawPixmap(QPointF(shift * (1.0 - e), 0), entering_);
  }

 private:
  QPixmap leaving_;
  QPixmap entering_;
  QColor background_;
  QVariantAnimation* animation_ = nullptr;
  double progress_ = 0.0;
};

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

QWidget* NavigatorView::currentPage() const {
  auto* slot = dynamic_cast<PageSlot*>(stack_->currentWidget());
  return slot == nullptr ? nullptr : slot->page();
}

bool NavigatorView::isFramed(const QWidget* page) const {
  for (const auto& [id, slot] : slots_) {
    auto* pageSlot = static_cast<PageSlot*>(slot);
    if (pageSlot->page() == page) return pageSlot->framed();
  }
  return false;
}

QVariantAnimation* NavigatorView::transition() const {
  for (QObject* child : children()) {
    if (auto* running = dynamic_cast<PageTransition*>(child); running != nullptr && !running->isHidden()) {
      return running->animation();
    }
  }
  return nullptr;
}

void NavigatorView::startTransition(QWidget* leaving, QWidget* entering) {
  if (motionReduced() || !isVisible() || leaving == nullptr || entering == nullptr) return;
  for (QObject* child : children()) {
    if (auto* running = dynamic_cast<PageTransition*>(child)) running->animation()->setCurrentTime(kTransitionMs);
  }
  const QPixmap from = leaving->grab();
  entering->setGeometry(stack_->rect());
  const QPixmap to = entering->grab();
  auto* transition =
      new PageTransition(this, stack_->geometry(), from, to, qcolor(DesktopTokens::of(*themeOf(this)).background));
  // Sheets and dialogs over the pane stay above the moving pages.
  for (const auto& [id, overlay] : overlays_) {
    if (!overlay->isHidden()) overlay->raise();
  }
  (void)transition;
}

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
  std::uint64_t topRoute = 0;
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
      // The first route of the stack and wide routes fill the pane.
      const bool framed = i > 0 && !route->isWide();
      auto* slot = new PageSlot(page->widget(), framed);
      stack_->addWidget(slot);
      pages_[route->id()] = page->widget();
      slots_[route->id()] = slot;
    }
    topPage = slots_[route->id()];
    topPageIndex = i;
    topRoute = route->id();
  }

  // Routes that left: their widgets leave the stack now and are deleted with
  // their pages; an overlay goes on the next turn (its own button may have
  // closed it).
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (present.count(it->first) != 0) {
      ++it;
      continue;
    }
    auto slot = slots_.find(it->first);
    if (slot != slots_.end()) {
      stack_->removeWidget(slot->second);
      // On the next turn, with the page in it (the page may hold the button
      // whose click closed the route).
      slot->second->hide();
      slot->second->deleteLater();
      slots_.erase(slot);
    }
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

  if (topPage != nullptr) {
    QWidget* leaving = stack_->currentWidget();
    // A page pushed over the one shown enters with the transition; a page
    // shown again after a pop just appears.
    const bool pushed = shownRoute_ != 0 && topRoute > shownRoute_ && pages_.count(shownRoute_) != 0;
    stack_->setCurrentWidget(topPage);
    if (pushed && leaving != topPage) startTransition(leaving, topPage);
    shownRoute_ = topRoute;
  }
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
