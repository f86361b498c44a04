#include "app/ui/widgets/tour_callout.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <utility>

#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/style_parts.h"
#include "app/ui/style/widget_kinds.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/branding.h"
#include "app/ui/widgets/frame_driver.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {
namespace {

constexpr double kBand = TailGeometry::kBand;
constexpr double kInset = 7;

QPainterPath outlinePath(const QRectF& box, const TourOutline& outline) {
  QPainterPath path;
  switch (outline.kind) {
    case TourOutline::Kind::stadium: {
      const double r = std::min(box.width(), box.height()) / 2;
      path.addRoundedRect(box, r, r);
      break;
    }
    case TourOutline::Kind::circle: path.addEllipse(box); break;
    default: {
      const auto& r = outline.radii;
      path.moveTo(box.left() + r[0], box.top());
      path.lineTo(box.right() - r[1], box.top());
      path.quadTo(box.topRight(), QPointF(box.right(), box.top() + r[1]));
      path.lineTo(box.right(), box.bottom() - r[2]);
      path.quadTo(box.bottomRight(), QPointF(box.right() - r[2], box.bottom()));
      path.lineTo(box.left() + r[3], box.bottom());
      path.quadTo(box.bottomLeft(), QPointF(box.left(), box.bottom() - r[3]));
      path.lineTo(box.left(), box.top() + r[0]);
      path.quadTo(box.topLeft(), QPointF(box.left() + r[0], box.top()));
      path.closeSubpath();
      break;
    }
  }
  return path;
}

class Ring : public QWidget {
 public:
  Ring(const TourCalloutModel& model, TourOutline outline, bool filled, QWidget* parent)
      : QWidget(parent), model_(model), outline_(grown(outline)), filled_(filled) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = filled_ ? QColor(Qt::white) : qcolor(themeOf(this)->colors.primary);
    // With still motion the ring does not pulse: it stays at its full
    // strength.
    painter.setPen(QPen(withOpacity(base, motionReduced() ? 1.0 : model_.ringOpacity()), 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outlinePath(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), outline_));
  }

 private:
  const TourCalloutModel& model_;
  TourOutline outline_;
  bool filled_;
};

class Dots : public QWidget {
 public:
  explicit Dots(QWidget* parent) : QWidget(parent) { setFixedHeight(6); }
  void setWidths(std::vector<double> widths, ThemeColour colour) {
    widths_ = std::move(widths);
    colour_ = std::move(colour);
    double total = 0;
    for (double w : widths_) total += w;
    setFixedWidth(int(total + 6 * std::max<std::size_t>(1, widths_.size()) - 6));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    double x = rtl ? width() : 0;
    for (double w : widths_) {
      QColor c = colour_.in(this);
      if (w < 16) c.setAlpha(77);
      painter.setBrush(c);
      const double left = rtl ? x - w : x;
      painter.drawRoundedRect(QRectF(left, 0, w, 6), 3, 3);
      x = rtl ? x - w - 6 : x + w + 6;
    }
  }

 private:
  std::vector<double> widths_;
  ThemeColour colour_;
};

// The card with its tail band: the card itself is inset 7 from the band's
// side so that the tail meets its edge.
class Card : public QWidget {
 public:
  Card(TourCalloutModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_NoSystemBackground);
  }
  void setPlacement(bool below, double tailX) {
    below_ = below;
    tailX_ = tailX;
    auto* l = layout();
    if (l) l->setContentsMargins(16, int(below ? kBand + kInset + 12 : 12), 16, int(below ? 12 : kBand + kInset + 12));
    update();
  }
  bool below() const { return below_; }

 protected:
  void mousePressEvent(QMouseEvent*) override { model_.hide(); }
  void paintEvent(QPaintEvent*) override {
    const auto theme = themeOf(this);
    const QColor fill = qcolor(theme->colors.primaryContainer);
    const QColor edge = withOpacity(qcolor(theme->colors.primary), 0.55);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Grows from 0.92 around the tail's tip as it enters.
    const double scale = model_.cardScale();
    const QPointF tip(tailX_, below_ ? 0.0 : height());
    painter.translate(tip);
    painter.scale(scale, scale);
    painter.translate(-tip);
    const QRectF box = below_ ? QRectF(0, kBand + kInset - kBand, width(), height() - kInset) : QRectF(0, 0, width(), height() - kInset);
    const QRectF cardBox = below_ ? QRectF(0.5, kBand, width() - 1, height() - kBand - 0.5)
                                  : QRectF(0.5, 0.5, width() - 1, height() - kBand - 0.5);
    (void)box;
    // Shadow: black at 60 %, softened in a few rings.
    for (int i = 4; i >= 1; --i) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0, 0, 0, int(0.6 * 255 / 8)));
      painter.drawRoundedRect(cardBox.translated(0, 2).adjusted(-i, -i + 2, i, i), 16 + i, 16 + i);
    }
    QPainterPath cardPath;
    cardPath.addRoundedRect(cardBox, 16, 16);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawPath(cardPath);
    // The watermark, clipped by the card, beyond its end and bottom edges.
    painter.save();
    painter.setClipPath(cardPath);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double markX = rtl ? cardBox.left() - 26 : cardBox.right() + 26 - 110;
    const QRectF mark(markX, cardBox.bottom() + 30 - 110, 110, 110);
    const qreal ratio = devicePixelRatioF();
    QImage image = tintedBrandPicture(BrandPicture::emblem, (mark.size() * ratio).toSize(),
                                      withOpacity(qcolor(theme->colors.onPrimaryContainer), 0.10));
    image.setDevicePixelRatio(ratio);
    painter.drawImage(mark.topLeft(), image);
    painter.restore();
    // The tail: filled with the card's colour, its two slanted sides edged.
    const TailGeometry tail = tailGeometry(tailX_, below_);
    const double bandTop = below_ ? 0.0 : height() - kBand;
    QPolygonF triangle;
    for (const auto& p : tail.triangle) triangle << QPointF(p[0], bandTop + p[1]);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPolygon(triangle);
    QPolygonF sides;
    for (const auto& p : tail.edge) sides << QPointF(p[0], bandTop + p[1]);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(sides);
  }

 private:
  TourCalloutModel& model_;
  bool below_ = true;
  double tailX_ = 24;
};

}  // namespace

TourOutline TourCallout::buttonShape(const QAbstractButton* button) {
  // The shape the theme's style draws the button's kind with: its corner
  // radius when the kind's style sets one, else a pill.
  if (button == nullptr) return TourOutline::stadium();
  const auto theme = themeOf(button);
  const QString kind = detail::kindOf(button);
  const ButtonStyle* style = nullptr;
  if (kind == QLatin1String("button.elevated")) style = &theme->elevatedButton;
  if (kind == QLatin1String("button.filled")) style = &theme->filledButton;
  if (kind == QLatin1String("button.outlined") || kind.isEmpty()) style = &theme->outlinedButton;
  if (kind == QLatin1String("button.text")) style = &theme->textButton;
  if (style == nullptr || !style->cornerRadius) return TourOutline::stadium();
  return TourOutline::rounded(*style->cornerRadius);
}

TourCallout::TourCallout(TourMark mark, QWidget* child, TourOutline outline, bool filled,
                         std::function<l10n::Formats()> formats, QWidget* parent, GuidedTour& tour)
    : QWidget(parent),
      model_(std::make_unique<TourCalloutModel>(tour, mark)),
      outline_(outline),
      filled_(filled),
      formats_(std::move(formats)),
      child_(child) {
  child_->setParent(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child_);

  const l10n::AppLocalizations l10n(formats_().words());
  ring_ = new Ring(*model_, outline_, filled_, nullptr);
  auto* card = new Card(*model_, nullptr);
  card_ = card;
  card_->setObjectName("tourCallout");
  auto* column = new QVBoxLayout(card_);
  column->setSpacing(6);
  title_ = new QLabel(card_);
  setTextLook(title_, TextRole::titleSmall, 600,
              [](const Theme& theme) { return qcolor(theme.colors.onPrimaryContainer); });
  title_->setWordWrap(true);
  column->addWidget(title_);
  text_ = new QLabel(card_);
  text_->setWordWrap(true);
  setTextLook(text_, TextRole::bodyMedium, std::nullopt,
              [](const Theme& theme) { return withOpacity(qcolor(theme.colors.onPrimaryContainer), 0.88); });
  column->addWidget(text_);
  auto* row = new QHBoxLayout();
  dots_ = new Dots(card_);
  dots_->setObjectName("tourProgress");
  row->addWidget(dots_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  hide_ = new QPushButton(fromUtf8(l10n.tourHide()), card_);
  hide_->setObjectName("tourHide");
  skip_ = new QPushButton(fromUtf8(l10n.tourSkip()), card_);
  skip_->setObjectName("tourSkip");
  for (QPushButton* b : {hide_, skip_}) {
    setButtonKind(b, ButtonKind::text);
    // On the card's fill the theme's primary can be too faint to read (dark
    // on dark in the light theme): the card's own text colour.
    setButtonColour(b, &ColorScheme::onPrimaryContainer, &ColorScheme::primaryContainer);
    row->addWidget(b);
  }
  connect(hide_, &QPushButton::clicked, this, [this] { model_->hide(); });
  connect(skip_, &QPushButton::clicked, this, [this] { model_->skip(); });
  column->addLayout(row);

  bulb_ = new QToolButton(nullptr);
  bulb_->setObjectName("tourBulb");
  bulb_->setFixedSize(36, 36);
  bulb_->setToolTip(fromUtf8(l10n.tourShowTip()));
  bulb_->setAccessibleName(fromUtf8(l10n.tourShowTip()));
  connect(bulb_, &QToolButton::clicked, this, [this] { model_->unfold(); });

  frames_ = new FrameDriver(this, [this](Duration now) {
    setTime(now);
    return model_->animating();
  });
  model_->onMeasureRequested = [this] {
    // After the next frame: once the layout has placed the control.
    QTimer::singleShot(0, this, [this] { measure(); });
  };
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] {
    const l10n::AppLocalizations now(formats_().words());
    hide_->setText(fromUtf8(now.tourHide()));
    skip_->setText(fromUtf8(now.tourSkip()));
    bulb_->setToolTip(fromUtf8(now.tourShowTip()));
    bulb_->setAccessibleName(fromUtf8(now.tourShowTip()));
    render();
  });
  child_->installEventFilter(this);
  watchAncestors();
  follow();
  render();
}

TourCallout::~TourCallout() {
  model_->removeListener(listener_);
  model_->onMeasureRequested = nullptr;
  for (QObject* o : watched_) o->removeEventFilter(this);
  for (const QPointer<QWidget>& host : hosts_) {
    if (host != nullptr) host->removeEventFilter(this);
  }
  if (clear_ != nullptr) clear_->removeEventFilter(this);
  delete ring_.data();
  delete card_.data();
  delete bulb_.data();
}

void TourCallout::watchAncestors() {
  for (QObject* o : watched_) o->removeEventFilter(this);
  watched_.clear();
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    w->installEventFilter(this);
    watched_ << w;
  }
  QWidget* top = window();
  if (ring_ && ring_->parentWidget() != top) ring_->setParent(top);
  QWidget* home = room_ != nullptr ? room_.data() : top;
  for (QWidget* w : {card_.data(), static_cast<QWidget*>(bulb_.data())}) {
    if (w && w->parentWidget() != home) w->setParent(home);
  }
  watchHosts();
}

void TourCallout::watchHosts() {
  for (const QPointer<QWidget>& host : hosts_) {
    if (host != nullptr) host->removeEventFilter(this);
  }
  hosts_.clear();
  // The sheets beside the control's ancestors: each tells when it shows,
  // hides or is raised. A sheet the control is in is one of the ancestors.
  for (QObject* ancestor : std::as_const(watched_)) {
    for (QObject* o : ancestor->children()) {
      auto* host = dynamic_cast<OverlayHost*>(o);
      if (host == nullptr || host->isAncestorOf(child_)) continue;
      host->installEventFilter(this);
      hosts_ << host;
    }
  }
}

bool TourCallout::covered() const {
  // A sheet covers the whole of the widget it is opened over: the control is
  // under one when a shown sheet is stacked above the control's own line of
  // ancestors at some level (a later sibling is drawn above an earlier one).
  for (const QWidget* below = child_; below != nullptr && !below->isWindow(); below = below->parentWidget()) {
    const QObjectList& siblings = below->parentWidget()->children();
    const auto at = std::find(siblings.begin(), siblings.end(), below);
    for (auto it = at == siblings.end() ? at : std::next(at); it != siblings.end(); ++it) {
      const auto* host = dynamic_cast<const OverlayHost*>(*it);
      if (host != nullptr && host->isVisible()) return true;
    }
  }
  return false;
}

void TourCallout::recheckSoon() {
  if (recheckPending_) return;
  recheckPending_ = true;
  // Once the child added is whole (a sheet is made, then shown) or the one
  // removed is gone.
  QTimer::singleShot(0, this, [this] {
    recheckPending_ = false;
    watchHosts();
    follow();
  });
}

bool TourCallout::event(QEvent* event) {
  // Moved under another parent (or window): follow the new ancestors.
  if (event->type() == QEvent::ParentChange) {
    watchAncestors();
    follow();
  }
  return QWidget::event(event);
}

QWidget* TourCallout::cardRoom() {
  if (room_ != nullptr) return room_;
  room_ = new QWidget(parentWidget());
  room_->setObjectName("tourCardRoom");
  room_->setFixedHeight(0);
  room_->installEventFilter(this);
  for (QWidget* w : {card_.data(), static_cast<QWidget*>(bulb_.data())}) {
    if (w) w->setParent(room_);
  }
  if (model_->showing()) render();
  return room_;
}

void TourCallout::keepClearOf(QWidget* neighbour) {
  if (clear_ != nullptr) clear_->removeEventFilter(this);
  clear_ = neighbour;
  if (neighbour != nullptr) neighbour->installEventFilter(this);
  if (model_->showing()) place();
}

bool TourCallout::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (hosts_.contains(watched) && !watched_.contains(watched)) {
    if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::ZOrderChange) {
      follow();
      recheckSoon();
    }
    return QWidget::eventFilter(watched, event);
  }
  if ((type == QEvent::ChildAdded || type == QEvent::ChildRemoved) && watched_.contains(watched)) {
    // A sheet may have been opened over an ancestor, or one closed.
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (child != ring_.data() && child != card_.data() && child != bulb_.data()) {
      // A child just added is not yet whole: until the recheck tells whether
      // it is a sheet, it is heard as one, so that a sheet shown as soon as
      // it is made hides the callout before the next frame paints.
      if (type == QEvent::ChildAdded && child->isWidgetType() && !hosts_.contains(child)) {
        child->installEventFilter(this);
        hosts_ << static_cast<QWidget*>(child);
      }
      recheckSoon();
    }
    return QWidget::eventFilter(watched, event);
  }
  if (watched == room_.data()) {
    // The page's width sets the card's: placed again at a new width.
    if (type == QEvent::Resize && static_cast<QResizeEvent*>(event)->oldSize().width() != room_->width()) {
      QTimer::singleShot(0, this, [this] {
        if (model_->showing()) place();
      });
    }
    return QWidget::eventFilter(watched, event);
  }
  if (watched == clear_.data() && watched != child_) {
    const bool moved = type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide;
    // Placed again once the layout that moved it is done.
    if (moved) {
      QTimer::singleShot(0, this, [this] {
        if (model_->showing()) place();
      });
    }
    return QWidget::eventFilter(watched, event);
  }
  switch (event->type()) {
    case QEvent::ParentChange:
      if (watched != child_) watchAncestors();
      [[fallthrough]];
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
      follow();
      if (model_->on()) QTimer::singleShot(0, this, [this] { measure(); });
      break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

void TourCallout::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (model_->on()) measure();
}

void TourCallout::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Moved within its page (a part above it changed, or the card's room
  // grew under a stretch): measured again once the layout is done.
  if (model_->on()) QTimer::singleShot(0, this, [this] { measure(); });
}

void TourCallout::follow() {
  const Duration now = FrameDriver::now();
  model_->setCovered(covered(), now);
  model_->setVisible(child_->isVisible(), now);
}

void TourCallout::measure() {
  if (!child_->isVisible() || child_->width() <= 0) {
    model_->measured(std::nullopt, FrameDriver::now());
    return;
  }
  const QPoint at = child_->mapTo(window(), QPoint(0, 0));
  model_->measured(TourRect{double(at.x()), double(at.y()), double(child_->width()), double(child_->height())},
                   FrameDriver::now());
  if (model_->animating()) frames_->kick();
}

void TourCallout::setTime(Duration now) {
  model_->setTime(now);
  render();
}

void TourCallout::render() {
  const bool showing = model_->showing();
  if (model_->on() && model_->animating()) frames_->kick();
  if (!showing) {
    ring_->hide();
    card_->hide();
    bulb_->hide();
    if (room_ != nullptr && room_->height() != 0) room_->setFixedHeight(0);
    return;
  }
  const l10n::Formats formats = formats_();
  const l10n::Catalogue& l10n = formats.words();
  setPlainText(*title_, fromUtf8(model_->title(l10n)));
  setPlainText(*text_, fromUtf8(model_->text(l10n)));
  static_cast<Dots*>(dots_)->setWidths(model_->dotWidths(), &ColorScheme::onPrimaryContainer);
  dots_->setAccessibleName(fromUtf8(model_->progressLabel(l10n)));
  place();
  ring_->show();
  ring_->raise();
  ring_->update();
  if (model_->folded()) {
    card_->hide();
    bulb_->show();
    bulb_->raise();
  } else {
    bulb_->hide();
    setWidgetOpacity(card_, model_->cardOpacity());
    card_->show();
    card_->raise();
    card_->update();
  }
}

void TourCallout::place() {
  const auto& rect = model_->rect();
  if (!rect) return;
  if (room_ != nullptr) {
    placeInRoom();
    return;
  }
  QWidget* top = window();
  std::optional<TourRect> clear;
  if (clear_ != nullptr && clear_->isVisible() && clear_->window() == top) {
    const QPoint at = clear_->mapTo(top, QPoint(0, 0));
    clear = TourRect{double(at.x()), double(at.y()), double(clear_->width()), double(clear_->height())};
  }
  const CalloutPlacement p = placeCallout(*rect, top->width(), top->height(), 0, 0, clear);
  ring_->setGeometry(QRectF(p.ring.x, p.ring.y, p.ring.width, p.ring.height).toAlignedRect());
  bulb_->setGeometry(QRectF(p.bulb.x, p.bulb.y, p.bulb.width, p.bulb.height).toAlignedRect());
  auto* card = static_cast<Card*>(card_.data());
  card->setPlacement(p.below, p.tailX);
  card_->setFixedWidth(int(p.cardWidth));
  const int height = card_->heightForWidth(int(p.cardWidth)) > 0 ? card_->heightForWidth(int(p.cardWidth))
                                                                  : card_->sizeHint().height();
  const double y = p.below ? p.cardEdgeY : p.cardEdgeY - height;
  card_->setGeometry(int(p.cardLeft), int(y), int(p.cardWidth), height);
}

void TourCallout::placeInRoom() {
  const auto& rect = model_->rect();
  QWidget* top = window();
  const CalloutPlacement onWindow = placeCallout(*rect, top->width(), top->height());
  ring_->setGeometry(QRectF(onWindow.ring.x, onWindow.ring.y, onWindow.ring.width, onWindow.ring.height).toAlignedRect());
  // The control as the room sees it; the room's height is no limit, so the
  // card always stands below, under the control.
  const QPoint roomAt = room_->mapTo(top, QPoint(0, 0));
  const TourRect control{rect->x - roomAt.x(), -rect->height, rect->width, rect->height};
  const CalloutPlacement p = placeCallout(control, room_->width(), 1e6);
  auto* card = static_cast<Card*>(card_.data());
  card->setPlacement(true, p.tailX);
  card_->setFixedWidth(int(p.cardWidth));
  const int cardHeight = card_->heightForWidth(int(p.cardWidth)) > 0 ? card_->heightForWidth(int(p.cardWidth))
                                                                      : card_->sizeHint().height();
  card_->setGeometry(int(p.cardLeft), 0, int(p.cardWidth), cardHeight);
  bulb_->setGeometry(QRectF(p.bulb.x, 0, p.bulb.width, p.bulb.height).toAlignedRect());
  const int height = model_->folded() ? int(p.bulb.height) : cardHeight;
  if (room_->height() != height) room_->setFixedHeight(height);
}

}  // namespace qm::ui
