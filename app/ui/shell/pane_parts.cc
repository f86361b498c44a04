/*
 * Gives panes small building blocks: fonts and inks, text that elides or wraps, a weighted row,
 * and painted bars and a spinner. Fonts are worked out when asked for and then held by the widget,
 * while colours are looked up from the theme at each paint. The wrapped text has one layout
 * routine behind its painting, its height and its reported lines, so the three agree. The moving
 * widgets hold looping animations that run between show and hide.
 */
#include "app/ui/shell/pane_parts.h"

#include <algorithm>
#include <cmath>

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QStyle>

#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/motion.h"
#include "app/ui/theme/desktop_tokens.h"

namespace qm::ui {

ThemeColour paneInk(PaneInk ink) {
  switch (ink) {
    case PaneInk::muted: return &DesktopTokens::mutedText;
    case PaneInk::onSurface: return &ColorScheme::onSurface;
    case PaneInk::error: return &ColorScheme::error;
    case PaneInk::incoming: return ThemeColour::fixed(QColor::fromRgba(kIncomingGreen));
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new ink has no case.
  return &ColorScheme::onSurface;
}

QFont paneFont(const QWidget* widget, TextRole role, std::optional<int> weight, std::optional<double> pixelSize) {
  const auto theme = themeOf(widget);
  // A copy, so the weight and size given here change this font only and not the shared theme.
  TextStyle style = theme->text[role];
  if (weight) style.weight = *weight;
  if (pixelSize) style.size = *pixelSize;
  return fontFor(style, *theme);
}

QFont paneMono(double pixelSize, int weight) {
  // Fractional sizes become whole pixels, halves rounding up: 12.5 gives 13.
  QFont font = monospaceFont(static_cast<int>(std::lround(pixelSize)));
  font.setPixelSize(static_cast<int>(std::lround(pixelSize)));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

PaneLine::PaneLine(const QString& text, const QFont& font, ThemeColour colour, QWidget* parent,
                   Qt::Alignment alignment)
    : QWidget(parent), text_(text), colour_(std::move(colour)), alignment_(alignment) {
  setFont(font);
  // The width hint is ignored, so a long text is cut with an ellipsis instead of widening its row.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void PaneLine::setText(const QString& text) {
  text_ = text;
  updateGeometry();
  update();
}

void PaneLine::setElideMode(Qt::TextElideMode mode) {
  elide_ = mode;
  // Neither size hint depends on the elide mode, so a repaint is enough here, unlike in setText.
  update();
}

QString PaneLine::shownText() const { return fontMetrics().elidedText(text_, elide_, width()); }

QSize PaneLine::sizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(text_) + 2, fontMetrics().height());
}

QSize PaneLine::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

void PaneLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(colour_.in(this));
  painter.drawText(rect(),
                   static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment_)) | Qt::AlignVCenter |
                       Qt::TextSingleLine,
                   shownText());
}

// A negative maxLines counts as kAllLines.
PaneLines::PaneLines(const QString& text, const QFont& font, ThemeColour colour, int maxLines, QWidget* parent)
    : QWidget(parent), text_(text), colour_(std::move(colour)), maxLines_(std::max(kAllLines, maxLines)) {
  setFont(font);
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

std::vector<PaneLines::Line> PaneLines::linesAt(int width) const {
  std::vector<Line> lines;
  // No lines does not mean no height: heightOf still keeps the reserved room for an empty text.
  if (width <= 0 || text_.isEmpty()) return lines;
  QTextLayout layout(text_, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(layoutDirection());
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The font's leading too, as the line spacing of a single face has it.
    line.setLeadingIncluded(true);
    line.setPosition(QPointF(0, y));
    // Tops and bottoms are both rounded up from the running y, so lines meet without gaps and
    // fractions do not pile up. Two lines of 17.3 get top 0, height 18 and top 18, height 17: 35
    // in all, not 36.
    const int top = static_cast<int>(std::ceil(y));
    y += line.height();
    const int height = static_cast<int>(std::ceil(y)) - top;
    const bool last = maxLines_ != kAllLines && static_cast<int>(lines.size()) + 1 == maxLines_;
    if (last) {
      // Elides everything from this line's start to the end of the text, not just the wrapped
      // piece; if the rest fits, it comes back uncut.
      lines.push_back({fontMetrics().elidedText(text_.mid(line.textStart()), Qt::ElideRight, width), top, height});
      break;
    }
    lines.push_back({text_.mid(line.textStart(), line.textLength()), top, height});
  }
  layout.endLayout();
  return lines;
}

// The reserve is a minimum in both modes: with maxLines 3 and a line spacing of 16, a single line
// of 16 still takes 48, while taller fallback lines can push the height past that.
int PaneLines::heightOf(const std::vector<Line>& lines) const {
  const int laid = lines.empty() ? 0 : lines.back().top + lines.back().height;
  if (maxLines_ == kAllLines) return std::max(laid, leastLines_ * fontMetrics().lineSpacing());
  return std::max(laid, maxLines_ * fontMetrics().lineSpacing());
}

void PaneLines::setLeastLines(int lines) {
  leastLines_ = std::max(1, lines);
  updateGeometry();
}

QStringList PaneLines::shownLines() const {
  QStringList shown;
  for (const Line& line : linesAt(width())) shown.push_back(line.text);
  return shown;
}

int PaneLines::heightForWidth(int width) const { return heightOf(linesAt(width)); }

QSize PaneLines::sizeHint() const {
  const int advance = fontMetrics().horizontalAdvance(text_);
  // Before a layout has given a width, the text's own advance stands in, at least 1 because
  // linesAt returns nothing for 0.
  return QSize(advance, heightForWidth(width() > 0 ? width() : std::max(1, advance)));
}

QSize PaneLines::minimumSizeHint() const {
  // Without a width, what a width of its own text would need: a layout
  // that gives it a width asks its height for that width.
  return QSize(0, heightOf(linesAt(std::max(1, fontMetrics().horizontalAdvance(text_)))));
}

void PaneLines::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(colour_.in(this));
  // Not clipped to the line: a fallback face of another script may reach
  // above or below the widget's own font.
  const int flags = static_cast<int>(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading)) |
                    Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip;
  for (const Line& line : linesAt(width())) {
    // Trimmed only for painting, so the space at a wrap does not shift the line; shownLines keeps
    // it, and joining uncut lines gives back the text.
    painter.drawText(QRect(0, line.top, width(), line.height), flags, line.text.trimmed());
  }
}

// The owner must not have a layout yet, as this one installs itself on it.
QHBoxLayout* gridRow(QWidget* owner, const std::vector<QWidget*>& cells, const std::vector<int>& weights,
                     int sidePadding) {
  auto* row = new QHBoxLayout(owner);
  row->setContentsMargins(sidePadding, 0, sidePadding, 0);
  row->setSpacing(8);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // With content widths ignored, columns follow the weights, so a header and rows with equal
    // weights line up. Weights 3 and 1 in 448 with side padding 16 share 448 - 32 - 8 = 408 as 306
    // and 102, minimum widths permitting.
    cells[i]->setSizePolicy(QSizePolicy::Ignored, cells[i]->sizePolicy().verticalPolicy());
    row->addWidget(cells[i], i < weights.size() ? weights[i] : 1);
  }
  return row;
}

Hairline::Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void Hairline::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), qcolor(DesktopTokens::of(*themeOf(this)).border));
}

ThinBar::ThinBar(std::optional<double> value, QWidget* parent) : QWidget(parent), value_(value) {
  setFixedHeight(4);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (!value_) {
    // Created only without a value, so run_ stays null for a bar with one, and the event handlers
    // test for that.
    run_ = new QVariantAnimation(this);
    run_->setStartValue(0.0);
    run_->setEndValue(1.0);
    run_->setDuration(1400);
    run_->setLoopCount(-1);
    QObject::connect(run_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      phase_ = v.toDouble();
      update();
    });
  }
}

void ThinBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (run_ != nullptr && !motionReduced()) run_->start();
}

void ThinBar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Stopped while hidden, so an endless loop does not keep waking the program for a bar out of
  // view.
  if (run_ != nullptr) run_->stop();
}

void ThinBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor primary = qcolor(themeOf(this)->colors.primary);
  QColor track = primary;
  track.setAlphaF(0.15f);
  const QRectF whole(rect());
  QPainterPath trackPath;
  trackPath.addRoundedRect(whole, 2, 2);
  painter.fillPath(trackPath, track);
  QRectF part;
  if (value_) {
    part = QRectF(0, 0, whole.width() * std::clamp(*value_, 0.0, 1.0), whole.height());
  } else {
    const double length = whole.width() * 0.3;
    // Starts wholly before the bar and ends wholly past it, so the loop restarts unseen. At width
    // 200 the segment is 60 long, and phase 0.5 puts it at -60 + 260 * 0.5 = 70, up to 130.
    part = QRectF(-length + (whole.width() + length) * phase_, 0, length, whole.height()).intersected(whole);
  }
  // Mirrors the part for right-to-left: 0 to 50 of 200 becomes 150 to 200.
  if (layoutDirection() == Qt::RightToLeft) part.moveRight(whole.width() - part.left());
  QPainterPath valuePath;
  valuePath.addRoundedRect(part, 2, 2);
  painter.fillPath(valuePath, primary);
}

PaneSpinner::PaneSpinner(int size, QWidget* parent) : QWidget(parent), turn_(new QVariantAnimation(this)) {
  setFixedSize(size, size);
  turn_->setStartValue(0.0);
  turn_->setEndValue(360.0);
  turn_->setDuration(1000);
  turn_->setLoopCount(-1);
  QObject::connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toDouble();
    update();
  });
}

void PaneSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!motionReduced()) turn_->start();
}

void PaneSpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  turn_->stop();
}

void PaneSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(qcolor(themeOf(this)->colors.primary), 2.5);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // The inset of 2 exceeds half the pen's 2.5, so the stroke is not clipped at the edges.
  const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
  // Qt counts sixteenths of a degree anticlockwise from three o'clock, so subtracting the angle
  // from 90 starts at the top and turns clockwise.
  painter.drawArc(box, static_cast<int>((90 - angle_) * 16), 270 * 16);
}

}  // namespace qm::ui
