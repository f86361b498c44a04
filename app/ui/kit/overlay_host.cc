#include "app/ui/kit/overlay_host.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsEffect>

#include "app/ui/core/sheet_geometry.h"

namespace qm::ui {

namespace {

constexpr int kHandleWidth = 32;
constexpr int kHandleHeight = 4;
constexpr int kHandleTop = 8;
// The scrim's share of the shadow colour.
constexpr double kScrimOpacity = 0.6;
// The deep shadow: how far it spreads, how much lower than the card it sits,
// and each layer's share of black.
constexpr int kShadowSpread = 16;
constexpr int kShadowDrop = 8;
constexpr int kShadowLayerAlpha = 5;

// The card's outline: all corners rounded, or only the top ones for a card
// that sits on the bottom edge.
QPainterPath cardOutline(const QRectF& rect, bool bottom, qreal r) {
  QPainterPath path;
  if (!bottom) {
    path.addRoundedRect(rect, r, r);
    return path;
  }
  path.addRoundedRect(rect.adjusted(0, 0, 0, r), r, r);
  QPainterPath bounds;
  bounds.addRect(rect);
  return path.intersected(bounds);
}

// Clips what the card and its children paint to the card's outline, with
// anti-aliased edges (a widget mask would leave them jagged).
class RoundedClipEffect final : public QGraphicsEffect {
 public:
  RoundedClipEffect(QObject* parent, bool bottom, qreal radius)
      : QGraphicsEffect(parent), bottom_(bottom), radius_(radius) {}

 protected:
  void draw(QPainter* painter) override {
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull()) return;
    QImage clipped(pixmap.size(), QImage::Format_ARGB32_Premultiplied);
    clipped.setDevicePixelRatio(pixmap.devicePixelRatio());
    clipped.fill(Qt::transparent);
    {
      QPainter p(&clipped);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawPath(cardOutline(QRectF(QPointF(0, 0), pixmap.deviceIndependentSize()), bottom_, radius_));
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.drawPixmap(0, 0, pixmap);
    }
    painter->drawImage(offset, clipped);
  }

 private:
  bool bottom_;
  qreal radius_;
};

QAccessibleInterface* overlayAccessible(const QString& className, QObject* object);

}  // namespace

// The card: paints its background (and the handle of a bottom sheet), keeps
// clicks on it from reaching the scrim, and keeps Tab inside itself.
class OverlayCard final : public QWidget {
 public:
  OverlayCard(QWidget* parent, const OverlayOptions& options)
      : QWidget(parent),
        background_(options.background),
        outline_(options.outline),
        bottom_(options.placement == OverlayOptions::Placement::Bottom),
        radius_(options.cornerRadius) {
    setGraphicsEffect(new RoundedClipEffect(this, bottom_, radius_));
  }

  // Keeps the content out of the card's corners, where the outline cuts
  // them away. Qt paints nothing beneath a widget that fills its background
  // (a scroll area's viewport), even inside a card whose effect then clips
  // it round: the corners would show whatever was there before (black at
  // first, the last theme's colours after a change). Masked, the content
  // leaves the corners to the card, and what lies under it is painted.
  void keepCornersClear(QWidget* content) const {
    const QRegion corners = cornerPixels().translated(-content->pos()) & content->rect();
    if (corners.isEmpty()) {
      content->clearMask();
    } else {
      content->setMask(QRegion(content->rect()) - corners);
    }
  }

  // The focusable widgets inside the card, in focus-chain order.
  std::vector<QWidget*> focusChain() const {
    std::vector<QWidget*> chain;
    for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
      if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) != 0) {
        chain.push_back(w);
      }
    }
    return chain;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), background_ ? background_->in(this) : palette().color(QPalette::Window));
    if (bottom_) {
      QColor handle = palette().color(QPalette::WindowText);
      handle.setAlphaF(0.4f);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(handle);
      const QRectF bar((width() - kHandleWidth) / 2.0, kHandleTop, kHandleWidth, kHandleHeight);
      painter.drawRoundedRect(bar, kHandleHeight / 2.0, kHandleHeight / 2.0);
    }
    if (outline_) {
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(QPen(outline_->in(this), 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    }
  }
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

 private:
  // The pixels of the card the rounded outline does not wholly cover (and
  // one more along the curve, for the anti-aliased edge).
  QRegion cornerPixels() const {
    QRegion pixels;
    const int r = std::min({radius_, width() / 2, height() / 2});
    if (r <= 0) return pixels;
    for (int row = 0; row < r; ++row) {
      // Distance from the corner's centre to the row's outer edge.
      const double dy = r - row;
      const int cut = std::min(r, static_cast<int>(std::ceil(r - std::sqrt(std::max(0.0, double(r) * r - dy * dy)))) + 1);
      pixels += QRect(0, row, cut, 1);
      pixels += QRect(width() - cut, row, cut, 1);
      if (!bottom_) {
        pixels += QRect(0, height() - 1 - row, cut, 1);
        pixels += QRect(width() - cut, height() - 1 - row, cut, 1);
      }
    }
    return pixels;
  }

 protected:

  bool focusNextPrevChild(bool next) override {
    const std::vector<QWidget*> chain = focusChain();
    if (chain.empty()) return true;
    QWidget* focused = QApplication::focusWidget();
    auto it = std::find(chain.begin(), chain.end(), focused);
    QWidget* target = nullptr;
    if (it == chain.end()) {
      target = next ? chain.front() : chain.back();
    } else {
      auto index = static_cast<std::size_t>(it - chain.begin());
      index = next ? (index + 1) % chain.size() : (index + chain.size() - 1) % chain.size();
      target = chain[index];
    }
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }

 private:
  std::optional<ThemeColour> background_;
  std::optional<ThemeColour> outline_;
  bool bottom_;
  int radius_;
};

namespace {

QAccessibleInterface* overlayAccessible(const QString&, QObject* object) {
  if (auto* card = dynamic_cast<OverlayCard*>(object)) return new QAccessibleWidget(card, QAccessible::Dialog);
  return nullptr;
}

}  // namespace

OverlayHost::OverlayHost(QWidget* covered, QWidget* content, OverlayOptions options)
    : QWidget(covered), options_(std::move(options)), content_(content) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(overlayAccessible);
    return true;
  }();
  (void)factoryInstalled;
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(options_.barrierLabel);
  card_ = new OverlayCard(this, options_);
  card_->setAccessibleName(options_.accessibleName);
  content_->setParent(card_);
  content_->show();
  // Content that grows or shrinks while shown (a part revealed or hidden)
  // asks for a new layout: the card follows, so nothing is cut off.
  content_->installEventFilter(this);
  covered->installEventFilter(this);
  if (covered->window() != covered) covered->window()->installEventFilter(this);
  focusChanges_ = QObject::connect(qApp, &QApplication::focusChanged, this,
                                   [this](QWidget* old, QWidget* now) { focusMoved(old, now); });
  relayout();
}

OverlayHost::~OverlayHost() { QObject::disconnect(focusChanges_); }

QWidget* OverlayHost::card() const { return card_; }

void OverlayHost::rename(const QString& barrierLabel, const QString& accessibleName) {
  if (!barrierLabel.isEmpty()) {
    options_.barrierLabel = barrierLabel;
    setAccessibleName(barrierLabel);
  }
  if (!accessibleName.isEmpty()) {
    options_.accessibleName = accessibleName;
    card_->setAccessibleName(accessibleName);
  }
}

OverlayHost* OverlayHost::around(QWidget* widget) {
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (auto* host = dynamic_cast<OverlayHost*>(w)) return host;
  }
  return nullptr;
}

void OverlayHost::relayout() {
  QWidget* covered = parentWidget();
  if (covered == nullptr) return;
  setGeometry(covered->rect());
  const int paneWidth = width();
  const int paneHeight = height();
  const int windowHeight = window()->height();
  auto heightFor = [this](int w) {
    const int preferred = content_->hasHeightForWidth() ? content_->heightForWidth(w) : content_->sizeHint().height();
    return std::max({preferred, content_->minimumSizeHint().height(), content_->minimumHeight()});
  };
  if (options_.placement == OverlayOptions::Placement::Placed && options_.place) {
    const QRect placed = options_.place(size(), content_);
    card_->setGeometry(placed);
    // Inside the hairline, so the content does not paint over it.
    const int inset = options_.outline ? 1 : 0;
    content_->setGeometry(inset, inset, std::max(0, placed.width() - 2 * inset),
                          std::max(0, placed.height() - 2 * inset));
    card_->keepCornersClear(content_);
    return;
  }
  if (options_.placement == OverlayOptions::Placement::Bottom) {
    const int w = std::min(paneWidth, kBottomMaxWidth);
    const int maxHeight = windowHeight * SheetGeometry::kMaxHeightPercent / 100;
    const int h = std::min(heightFor(w) + SheetGeometry::kContentTop, maxHeight);
    card_->setGeometry((paneWidth - w) / 2, paneHeight - h, w, h);
    content_->setGeometry(0, SheetGeometry::kContentTop, w, std::max(0, h - SheetGeometry::kContentTop));
    card_->keepCornersClear(content_);
    return;
  }
  const int w = adaptiveSheetWidth(paneWidth, content_->maximumWidth());
  const int top = options_.contentAtTop ? SheetGeometry::kContentTop : 0;
  const SheetGeometry g = adaptiveSheetGeometry(paneWidth, paneHeight, windowHeight, w, heightFor(w) - top);
  card_->setGeometry(g.card.x, g.card.y, g.card.width, g.card.height);
  content_->setGeometry(g.content.x, g.content.y - top, g.content.width, g.content.height + top);
  card_->keepCornersClear(content_);
}

void OverlayHost::focusContent() {
  QWidget* focused = QApplication::focusWidget();
  if (focused != nullptr && !card_->isAncestorOf(focused)) previousFocus_ = focused;
  const auto chain = card_->focusChain();
  if (!chain.empty()) {
    chain.front()->setFocus(Qt::OtherFocusReason);
  } else if (focused != nullptr && !card_->isAncestorOf(focused)) {
    // Nothing to focus inside: at least take focus away from what is covered.
    focused->clearFocus();
  }
}

bool OverlayHost::covers(const QWidget* widget) const {
  const QWidget* covered = parentWidget();
  if (widget == nullptr || covered == nullptr) return false;
  // The child of the covered widget that holds `widget`.
  const QWidget* at = widget;
  while (at != nullptr && at->parentWidget() != covered) at = at->parentWidget();
  if (at == nullptr) return widget == covered;
  if (at == this) return false;
  // Its siblings stack in the order of the covered widget's children: those
  // after this host lie above it.
  const QObjectList& children = covered->children();
  return children.indexOf(const_cast<QWidget*>(at)) < children.indexOf(const_cast<OverlayHost*>(this));
}

void OverlayHost::focusMoved(QWidget* old, QWidget* now) {
  if (now != nullptr && card_->isAncestorOf(now)) lastFocused_ = now;
  if (!isVisible() || takingFocusBack_) return;
  if (now != nullptr) {
    if (isAncestorOf(now) || !covers(now)) return;
  } else if (old == nullptr || !isAncestorOf(old) || !window()->isActiveWindow()) {
    // Lost from elsewhere, or because the window left the front (it keeps
    // its focused widget for when it comes back): nothing to take back.
    return;
  }
  // After the change that is under way, which may still move it.
  takingFocusBack_ = true;
  QMetaObject::invokeMethod(this, [this] { takeFocusBack(); }, Qt::QueuedConnection);
}

void OverlayHost::takeFocusBack() {
  takingFocusBack_ = false;
  if (!isVisible() || !window()->isActiveWindow()) return;
  QWidget* focused = QApplication::focusWidget();
  if (focused != nullptr && (isAncestorOf(focused) || !covers(focused))) return;
  const auto chain = card_->focusChain();
  if (lastFocused_ && std::find(chain.begin(), chain.end(), lastFocused_.data()) != chain.end()) {
    lastFocused_->setFocus(Qt::OtherFocusReason);
  } else if (!chain.empty()) {
    chain.front()->setFocus(Qt::OtherFocusReason);
  }
}

void OverlayHost::restoreFocus() {
  if (previousFocus_ && previousFocus_->isVisible() && previousFocus_->isEnabled()) {
    previousFocus_->setFocus(Qt::OtherFocusReason);
  }
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && (watched == parentWidget() || watched == window())) relayout();
  if (event->type() == QEvent::LayoutRequest && watched == content_) relayout();
  return QWidget::eventFilter(watched, event);
}

void OverlayHost::paintEvent(QPaintEvent*) {
  QColor scrim = palette().color(QPalette::Shadow);
  scrim.setAlphaF(static_cast<float>(kScrimOpacity));
  QPainter painter(this);
  painter.fillRect(rect(), options_.scrim.value_or(scrim));
  if (!options_.shadow) return;
  // Layers of faint black growing out of the card, a little lower than it:
  // darkest at its edge, fading over a spread of kShadowSpread.
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF card = card_->geometry();
  for (int i = kShadowSpread; i > 0; --i) {
    painter.setBrush(QColor(0, 0, 0, kShadowLayerAlpha));
    const QRectF layer = card.adjusted(-i, -i + kShadowDrop, i, i + kShadowDrop);
    painter.drawRoundedRect(layer, options_.cornerRadius + i, options_.cornerRadius + i);
  }
}

void OverlayHost::mousePressEvent(QMouseEvent* event) {
  event->accept();
  pressedOnScrim_ = event->button() == Qt::LeftButton;
}

void OverlayHost::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const QPoint at = event->position().toPoint();
  const bool click =
      pressedOnScrim_ && event->button() == Qt::LeftButton && rect().contains(at) && !card_->geometry().contains(at);
  pressedOnScrim_ = false;
  if (click) dismiss();
}

void OverlayHost::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) dismiss();
}

void OverlayHost::wheelEvent(QWheelEvent* event) { event->accept(); }

void OverlayHost::dismiss() {
  if (options_.dismissible && onDismiss) onDismiss();
}

}  // namespace qm::ui
