/*
 * Draws a clickable row by hand: the layout places only the trailing widget, while the fill, icon
 * and label are painted from the row's width and that widget's current geometry. Because of this
 * split, a change of label, weight, row width or trailing widget goes through `fitTrailing`, which
 * caps the trailing widget and, on a visible row, runs the layout at once. `labelRect` then reads
 * where the widget ended up, and painting and `shownLabel` both cut the text to that box. An event
 * filter on the trailing widget catches the changes it makes by itself. The pill at the end is a
 * separate widget that measures and paints its own text.
 */
#include "app/ui/shell/chrome_row.h"

#include <algorithm>
#include <cmath>

#include <QtCore/QVariantAnimation>
#include <QtGui/QEnterEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>

#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/theme/desktop_tokens.h"

namespace qm::ui {

namespace {

constexpr int kInset = 10;
constexpr int kIconSize = 16;
constexpr int kIconGap = 9;
constexpr int kRadius = 6;
constexpr int kFadeMs = 200;
// Between the label and the trailing widget.
constexpr int kTrailingGap = 6;

// Blends each channel linearly, alpha included: `t` 0 gives `from` and 1 gives `to`, and an alpha
// going from 0.2 to 0.6 is 0.4 at `t` 0.5.
QColor mixed(const QColor& from, const QColor& to, double t) {
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                          from.blueF() + (to.blueF() - from.blueF()) * t,
                          from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

}  // namespace

// The style is copied before its weight is replaced, so the theme's own text role keeps its
// weight.
QFont chromeFont(const QWidget* widget, TextRole role, int weight) {
  auto theme = themeOf(widget);
  TextStyle style = theme->text[role];
  style.weight = weight;
  return fontFor(style, *theme);
}

ChromeRow::ChromeRow(std::string icon, const QString& label, QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)) {
  // Focus comes by Tab, not by click: `paintEvent` gives a focused row the hover fill, which would
  // otherwise remain after a mouse click.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(kInset, 0, kInset, 0);
  layout_->setSpacing(kTrailingGap);
  // The stretch takes the free width and pushes a trailing widget added after it to the far end of
  // the row.
  layout_->addStretch(1);
  setLabel(label);
  // `onTap_` is looked up at each click, so it can be set or replaced after construction, and an
  // empty one is ignored.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onTap_) onTap_();
  });
}

ChromeRow::~ChromeRow() = default;

void ChromeRow::setIconName(std::string icon) {
  icon_ = std::move(icon);
  update();
}

void ChromeRow::setLabel(const QString& label) {
  label_ = label;
  // The base class's text is not what gets painted, but setting it makes the base class report
  // that the size hint may have changed.
  setText(label);
  setAccessibleName(label);
  fitTrailing();
  update();
}

void ChromeRow::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  // The label's weight changes its width.
  fitTrailing();
  const double target = selected ? 1.0 : 0.0;
  // The running fade is stopped before the jump, because its next tick would overwrite `fill_`
  // with an intermediate value.
  if (motionReduced() || !isVisible()) {
    if (fade_ != nullptr) fade_->stop();
    fill_ = target;
    update();
    return;
  }
  if (fade_ == nullptr) {
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(kFadeMs);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      fill_ = value.toDouble();
      update();
    });
  }
  // Starts from the current `fill_`, not from the opposite end: a row deselected when its fade has
  // reached 0.4 goes from 0.4 back to 0 without a jump.
  fade_->stop();
  fade_->setStartValue(fill_);
  fade_->setEndValue(target);
  fade_->start();
}

void ChromeRow::setMuted(bool muted) {
  muted_ = muted;
  update();
}

void ChromeRow::setTrailing(QWidget* trailing) {
  if (trailing_ != nullptr) {
    trailing_->removeEventFilter(this);
    // Later: a click on the row may be what replaced it.
    layout_->removeWidget(trailing_);
    trailing_->hide();
    trailing_->deleteLater();
  }
  trailing_ = trailing;
  if (trailing_ != nullptr) {
    trailing_->setParent(this);
    layout_->addWidget(trailing_, 0, Qt::AlignVCenter);
    // Shown and placed now, not at the next turn of the event loop: a paint
    // before then (the window exposed as a popup closes) would give the
    // label the room of a row without it, and leave that paint under the
    // next one where only the trailing widget is painted again.
    trailing_->show();
    trailing_->installEventFilter(this);
  }
  fitTrailing();
  updateGeometry();
  update();
}

void ChromeRow::fitTrailing() {
  if (trailing_ != nullptr) {
    const QFontMetricsF metrics(labelFont());
    // The room of the label and the trailing widget together, and what the
    // whole label takes of it (a pixel over its advance, which the
    // painter's rounding may take).
    const int room = width() - 2 * kInset - kIconSize - kIconGap - kTrailingGap;
    const int label = static_cast<int>(std::ceil(metrics.horizontalAdvance(label_))) + 1;
    const int left = room - label;
    if (left >= trailing_->sizeHint().width()) {
      // Lifts an earlier cap; without this a trailing widget once narrowed would stay narrow after
      // the row grows.
      trailing_->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
      trailing_->setMaximumWidth(std::max(trailing_->minimumSizeHint().width(), left));
    }
  }
  // Changing the maximum width only schedules a new layout; activating it here moves the trailing
  // widget before `labelRect` is next read.
  if (isVisible()) layout_->activate();
}

void ChromeRow::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  fitTrailing();
}

bool ChromeRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == trailing_) {
    switch (event->type()) {
      // The label ends where the trailing widget begins: the whole row is
      // painted again, not only the trailing widget's old and new places.
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        update();
        break;
      // Its content changed its size: the room it takes is measured again.
      case QEvent::LayoutRequest:
        fitTrailing();
        break;
      default:
        break;
    }
  }
  // The filter only observes: the event is passed on, so the trailing widget still handles it.
  return QAbstractButton::eventFilter(watched, event);
}

QFont ChromeRow::labelFont() const { return chromeFont(this, TextRole::bodyMedium, selected_ ? 600 : 400); }

// Measured at the current weight, so the hint changes with selection. A label 80 wide with a
// trailing widget of 24 gives 20 + 16 + 9 + 80 + 6 + 24 = 155.
QSize ChromeRow::sizeHint() const {
  const QFontMetrics metrics(labelFont());
  int width = kInset * 2 + kIconSize + kIconGap + metrics.horizontalAdvance(label_);
  if (trailing_ != nullptr) width += 6 + trailing_->sizeHint().width();
  return QSize(width, kHeight);
}

int ChromeRow::fullWidth() const {
  const QFontMetrics metrics(chromeFont(this, TextRole::bodyMedium, 600));
  // A pixel over the advance, which the painter's rounding may take.
  int width = kInset * 2 + kIconSize + kIconGap + metrics.horizontalAdvance(label_) + 1;
  if (trailing_ != nullptr) width += 6 + trailing_->sizeHint().width();
  return width;
}

// Only the insets and the icon count, 36 in all, so a parent layout may narrow the row until the
// label has no room left.
QSize ChromeRow::minimumSizeHint() const { return QSize(kInset * 2 + kIconSize, kHeight); }

// The hover fill is decided from `underMouse` at paint time, so entering and leaving only need to
// request a repaint.
void ChromeRow::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  update();
}

void ChromeRow::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

void ChromeRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  auto theme = themeOf(this);
  const DesktopTokens tokens = DesktopTokens::of(*theme);
  QColor fill(Qt::transparent);
  if (underMouse() || hasFocus()) fill = qcolor(tokens.hover);
  if (fill_ > 0) fill = mixed(fill.alpha() == 0 ? QColor(qcolor(tokens.selection).rgb() & 0x00FFFFFF) : fill,
                              qcolor(tokens.selection), fill_);
  if (fill.alpha() > 0) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(shape, fill);
  }
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Painter coordinates are not mirrored for right-to-left, so the icon's place is worked out by
  // hand: 174 in a row 200 wide, against 10 otherwise.
  const int iconX = rtl ? width() - kInset - kIconSize : kInset;
  const QColor iconColour = selected_ ? qcolor(theme->colors.primary) : qcolor(tokens.mutedText);
  if (!icon_.empty()) {
    const QPixmap pixmap = IconProvider::pixmap(icon_, kIconSize, this, ThemeColour::fixed(iconColour));
    painter.drawPixmap(QRect(iconX, (height() - kIconSize) / 2, kIconSize, kIconSize), pixmap);
  }
  const QRect textRect = labelRect();
  if (textRect.isEmpty()) return;
  painter.setFont(labelFont());
  painter.setPen(muted_ ? qcolor(tokens.mutedText) : qcolor(theme->colors.onSurface));
  painter.drawText(textRect, static_cast<int>(Qt::AlignVCenter | leadingSide(layoutDirection())) | Qt::TextSingleLine,
                   shownLabel());
}

// Both ends are measured from the leading edge and the box is mirrored last. In a row 200 wide
// with a trailing widget starting at 150, the label runs from 35 to 144. Right-to-left, a widget
// covering 10 to 49 also gives an end of 200 - 49 - 1 - 6 = 144, and the box moves to 56. The
// extra 1 is there because `right()` is the last pixel inside the rectangle.
QRect ChromeRow::labelRect() const {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // The label takes the room up to the trailing widget.
  const int textStart = kInset + kIconSize + kIconGap;
  int textEnd = width() - kInset;
  // `isHidden` is true only for a widget hidden itself, not for one whose window is not shown yet,
  // so the label's box can be asked for before the row is on screen.
  if (trailing_ != nullptr && !trailing_->isHidden()) {
    textEnd = rtl ? width() - trailing_->geometry().right() - 1 - kTrailingGap
                  : trailing_->geometry().left() - kTrailingGap;
  }
  if (textEnd <= textStart) return QRect();
  QRect textRect(textStart, 0, textEnd - textStart, height());
  if (rtl) textRect.moveLeft(width() - textEnd);
  return textRect;
}

QString ChromeRow::shownLabel() const {
  const QRect textRect = labelRect();
  if (textRect.isEmpty()) return QString();
  return QFontMetrics(labelFont()).elidedText(label_, Qt::ElideRight, textRect.width());
}

// ---- CountPill ----

CountPill::CountPill(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  // Stored as the widget's font so that `sizeHint` and `paintEvent` use the same one; the colours
  // are read from the theme at each paint.
  setFont(chromeFont(this, TextRole::labelSmall, 600));
  setAccessibleName(text);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CountPill::sizeHint() const {
  const QFontMetrics metrics(font());
  const int height = metrics.height() + 2;
  // The width never falls below the height, so a short text gives a circle: at a height of 16, a
  // text 20 wide gives 32, while one 3 wide would give 15 and is raised to 16.
  return QSize(std::max(height, metrics.horizontalAdvance(text_) + 12), height);
}

void CountPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  auto theme = themeOf(this);
  QPainterPath shape;
  const QRectF box(rect());
  // A radius of half the height turns the ends into half circles.
  shape.addRoundedRect(box, box.height() / 2, box.height() / 2);
  painter.fillPath(shape, qcolor(theme->colors.primary));
  painter.setPen(qcolor(theme->colors.onPrimary));
  painter.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace qm::ui
