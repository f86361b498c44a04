/*
 * Draws and measures the small labels, the status dot and the progress arc that other widgets are
 * put together from. The one-line labels paint themselves: `setText` stores the text, has the
 * layout ask for the size again and requests a repaint, and painting then decides from the current
 * width what fits. `ElidedLabel` and `FitLabel` use `textWidth` both for their size hint and for
 * the test of fit, so at the hinted width the text shows whole in its own size; `MixedFaceLabel`
 * measures its laid-out line instead. Theme colours are resolved against the widget that shows
 * them.
 */
#include "app/ui/widgets/widget_parts.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QVariantAnimation>
#include <QtGui/QFontMetricsF>

#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>

#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/model/network_state.h"

namespace qm::ui {

QLabel* roleLabel(const QString& text, TextRole role, QWidget* parent, bool wrap, Qt::Alignment alignment) {
  auto* label = new QLabel(parent);
  setPlainText(*label, text);
  label->setWordWrap(wrap);
  label->setAlignment(alignment);
  setTextRole(label, role);
  return label;
}

QHBoxLayout* bulletRow(QLabel* line, TextRole role, QWidget* parent) {
  // The layout is returned without a parent, for the caller to place; `parent` is only the
  // bullet's.
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  QLabel* bullet = roleLabel(QStringLiteral("\u2022 "), role, parent);
  bullet->setObjectName("bullet");
  // Aligned to the top so that the bullet stays beside the first line when `line` wraps.
  row->addWidget(bullet, 0, Qt::AlignTop);
  row->addWidget(line, 1);
  return row;
}

QLabel* colouredLabel(const QString& text, TextRole role, const ThemeColour& colour, QWidget* parent, bool wrap,
                      Qt::Alignment alignment) {
  auto* label = new QLabel(parent);
  setPlainText(*label, text);
  label->setWordWrap(wrap);
  label->setAlignment(alignment);
  const auto theme = themeOf(parent);
  label->setFont(fontFor(theme->text[role], *theme));
  setTextColour(label, colour);
  return label;
}

int textWidth(const QFont& font, const QString& text) {
  // Two pixels are added to the rounded-up advance as slack: an advance of 40.2 gives 41 + 2 = 43.
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 2;
}

namespace {

// Appends the lines of `text` to `lines` (see brokenLines), from the break
// `level` of `breaks` on.
void breakInto(QStringList& lines, const QFont& font, const QString& text, int width, const QStringList& breaks,
               qsizetype level) {
  if (textWidth(font, text) <= width) {
    lines.push_back(text);
    return;
  }
  // All breaks are used up, so the text is cut between graphemes, which keeps a letter and its
  // combining marks together.
  if (level == breaks.size()) {
    // A word wider than the line: as many whole characters as fit.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    QString line;
    qsizetype start = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
      const QString character = text.mid(start, next - start);
      start = next;
      // The test for an empty line lets a single character wider than `width` stand on a line of
      // its own, and keeps empty lines out of the result.
      if (!line.isEmpty() && textWidth(font, line + character) > width) lines.push_back(std::exchange(line, {}));
      line += character;
    }
    if (!line.isEmpty()) lines.push_back(line);
    return;
  }
  const QString& at = breaks[level];
  QString line;
  // Fills lines greedily, putting the separator back only between parts that share a line. With
  // breaks "/" and "-" and room for four characters, "ab/cd-ef" gives "ab"; "cd-ef" is still too
  // wide and goes one level down, giving "cd" and "ef". Empty parts are skipped, so repeated
  // separators shrink to one.
  for (const QString& part : text.split(at, Qt::SkipEmptyParts)) {
    const QString longer = line.isEmpty() ? part : line + at + part;
    if (textWidth(font, longer) <= width) {
      line = longer;
      continue;
    }
    // The pending line goes out before the part is broken further, or the lines would come out of
    // order. `line` is empty after that, so the next part starts a new line instead of joining the
    // last piece.
    if (!line.isEmpty()) lines.push_back(std::exchange(line, {}));
    if (textWidth(font, part) <= width) {
      line = part;
    } else {
      breakInto(lines, font, part, width, breaks, level + 1);
    }
  }
  if (!line.isEmpty()) lines.push_back(line);
}

}  // namespace

QStringList brokenLines(const QFont& font, const QString& text, int width, const QStringList& breaks) {
  QStringList lines;
  breakInto(lines, font, text, width, breaks, 0);
  return lines;
}

void setTextColour(QWidget* widget, const ThemeColour& colour) {
  followTheme(widget, "text colour", [widget, colour] {
    const QColor ink = colour.in(widget);
    // Starts from the widget's present palette so that its other roles are kept.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Text, ink);
    widget->setPalette(palette);
  });
}

QColor withOpacity(QColor colour, double opacity) {
  // Multiplies the colour's own alpha: 0.5 at an opacity of 0.5 becomes 0.25. The clamp keeps an
  // opacity outside 0..1 from leaving the valid range.
  colour.setAlphaF(static_cast<float>(std::clamp(colour.alphaF() * opacity, 0.0, 1.0)));
  return colour;
}

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

QString ElidedLabel::shownText() const {
  // Whole when its measure fits, so rounding never cuts a text that fits.
  if (textWidth(font(), text_) <= width()) return text_;
  return fontMetrics().elidedText(text_, elide_, width());
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
  elide_ = mode;
  // A repaint is enough: the size hint measures the whole text, whatever the elide mode.
  update();
}

QSize ElidedLabel::sizeHint() const { return QSize(textWidth(font(), text_), fontMetrics().height()); }

void ElidedLabel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) updateGeometry();
}

// A minimum width of 0 lets a layout squeeze the label below its text, which is when the ellipsis
// comes in.
QSize ElidedLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The line runs in the label's own direction, as a QLabel's does.
  painter.setLayoutDirection(layoutDirection());
  // Asks for the Active group by name, so the text keeps its colour while the window is not the
  // active one.
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(rect(), static_cast<int>(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading)) |
                               Qt::AlignVCenter | Qt::TextSingleLine,
                   shownText());
}

FitLabel::FitLabel(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FitLabel::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

int FitLabel::fittedPixelSize() const {
  QFont f = font();
  // `pixelSize()` is -1 for a font set in points; QFontInfo then gives the size in pixels.
  int size = f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize();
  // Tries one pixel less at a time: a 16 px font whose text first fits at 13 is measured at 16,
  // 15, 14 and 13. It stops at 6 even if the text is still too wide. The search starts from the
  // widget's own font each time, so a label made wider gets its larger size back.
  while (size > 6) {
    f.setPixelSize(size);
    if (textWidth(f, text_) <= width()) break;
    --size;
  }
  return size;
}

QSize FitLabel::sizeHint() const { return QSize(textWidth(font(), text_), fontMetrics().height()); }

void FitLabel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) updateGeometry();
}

QSize FitLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

void FitLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QFont f = font();
  f.setPixelSize(fittedPixelSize());
  painter.setFont(f);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

namespace {

// The label's one line, laid out with its second face over its range.
struct MixedLine {
  // Filled in place by `layOut`, since a QTextLayout cannot be copied; `line` refers into `layout`
  // and is valid only as long as it lives.
  QTextLayout layout;
  QTextLine line;
};

void layOut(MixedLine& out, const QString& text, const QFont& font, int start, int length, const QFont& rangeFont,
            Qt::LayoutDirection direction) {
  out.layout.setText(text);
  out.layout.setFont(font);
  QTextOption option;
  option.setTextDirection(direction);
  option.setWrapMode(QTextOption::NoWrap);
  out.layout.setTextOption(option);
  // With an empty range the whole line keeps the one font.
  if (length > 0) {
    QTextLayout::FormatRange range;
    range.start = start;
    range.length = length;
    range.format.setFont(rangeFont);
    out.layout.setFormats({range});
  }
  out.layout.beginLayout();
  out.line = out.layout.createLine();
  // With wrapping off and a width far beyond any real label, the single line holds the whole text,
  // and its natural width can be read from it.
  if (out.line.isValid()) out.line.setLineWidth(1e6);
  out.layout.endLayout();
}

}  // namespace

MixedFaceLabel::MixedFaceLabel(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MixedFaceLabel::setText(const QString& text, int start, int length, const QFont& rangeFont) {
  text_ = text;
  start_ = start;
  length_ = length;
  rangeFont_ = rangeFont;
  setAccessibleName(text);
  updateGeometry();
  update();
}

double MixedFaceLabel::naturalWidth() const {
  MixedLine mixed;
  layOut(mixed, text_, font(), start_, length_, rangeFont_, layoutDirection());
  return mixed.line.isValid() ? mixed.line.naturalTextWidth() : 0;
}

QSize MixedFaceLabel::sizeHint() const {
  // The taller of the two faces decides, so that neither is cut.
  const int height = std::max(fontMetrics().height(), QFontMetrics(rangeFont_).height());
  return QSize(static_cast<int>(std::ceil(naturalWidth())) + 2, height);
}

QSize MixedFaceLabel::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void MixedFaceLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  MixedLine mixed;
  layOut(mixed, text_, font(), start_, length_, rangeFont_, layoutDirection());
  const double natural = mixed.line.isValid() ? mixed.line.naturalTextWidth() : 0;
  if (natural <= width()) {
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    // In a right-to-left layout the line keeps to the right edge: 150 wide in a label of 200, it
    // starts at 50.
    const double x = rightToLeft ? width() - natural : 0;
    const double y = (height() - mixed.line.height()) / 2;
    // The line was laid out right-aligned in a very wide box in a
    // right-to-left layout; draw it from its own left edge.
    mixed.line.draw(&painter, QPointF(x - mixed.line.naturalTextRect().left(), y));
    return;
  }
  painter.drawText(rect(), static_cast<int>(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading)) |
                               Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(text_, Qt::ElideRight, width()));
}

int utf16Position(const QString& text, int characters) {
  int position = 0;
  for (int seen = 0; position < text.size() && seen < characters; ++seen) {
    // A surrogate pair is one character of two units: in "a", a pair and "b", character position 2
    // is unit 1 + 2 = 3. A high surrogate at the very end counts as one unit, so the result never
    // passes the text's size.
    position += text.at(position).isHighSurrogate() && position + 1 < text.size() ? 2 : 1;
  }
  return position;
}

int characterPosition(const QString& text, int utf16) {
  int characters = 0;
  const int end = std::clamp(utf16, 0, static_cast<int>(text.size()));
  for (int i = 0; i < end; ++i) {
    // Counts each unit except low surrogates, so a pair counts once, at its first half: in the
    // same text, units 2 and 3 both give character position 2.
    if (!text.at(i).isLowSurrogate()) ++characters;
  }
  return characters;
}

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

StatusDot::StatusDot(ThemeColour colour, QWidget* parent) : QWidget(parent), colour_(std::move(colour)) {
  setFixedSize(8, 8);
}

void StatusDot::setColour(ThemeColour colour) {
  colour_ = std::move(colour);
  update();
}

QColor StatusDot::colour() const { return colour_.in(this); }

void StatusDot::paintEvent(QPaintEvent*) {
  if (!colour_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour());
  painter.drawEllipse(rect());
}

ThemeColour networkToneColour(NetworkTone tone, ThemeColour muted, ThemeColour error) {
  switch (tone) {
    case NetworkTone::green: return ThemeColour::fixed(QColor::fromRgba(kNetworkOnlineGreen));
    case NetworkTone::error: return error;
    case NetworkTone::muted: break;
  }
  // Serves the muted tone and also any value the switch does not know.
  return muted;
}

ProgressCircle::ProgressCircle(int size, double stroke, QWidget* parent)
    : QWidget(parent), stroke_(stroke), turn_(new QVariantAnimation(this)) {
  setFixedSize(size, size);
  turn_->setStartValue(0.0);
  turn_->setEndValue(360.0);
  turn_->setDuration(1000);
  // Loops without end, one turn a second; 360 degrees looks the same as 0, so the restart does not
  // show.
  turn_->setLoopCount(-1);
  connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toDouble();
    update();
  });
}

void ProgressCircle::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The animation runs only while the circle is shown. The motion setting is read at each show, so
  // a change of it takes effect at the next one.
  if (!motionReduced()) turn_->start();
}

void ProgressCircle::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  turn_->stop();
}

void ProgressCircle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(qcolor(themeOf(this)->colors.primary), stroke_);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // A pen is centred on its path, so half the stroke would fall outside the widget: size 20 with
  // stroke 2 draws in a box of 18.
  const double inset = stroke_ / 2;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. Subtracting
  // `angle_` from 90 starts at twelve o'clock and turns clockwise; the span of 270 leaves a
  // quarter open.
  painter.drawArc(box, static_cast<int>((90 - angle_) * 16), 270 * 16);
}

void popUpOnClick(QToolButton* button, QMenu* menu) {
  // The menu may be deleted before the button; a click then does nothing.
  const QPointer<QMenu> guarded(menu);
  QObject::connect(button, &QToolButton::clicked, button, [button, guarded] {
    if (!guarded) return;
    const bool rtl = button->layoutDirection() == Qt::RightToLeft;
    QPoint at = button->mapToGlobal(QPoint(rtl ? button->width() : 0, button->height()));
    // `popup` takes the menu's top left corner, so right to left its width is taken off the
    // button's right edge: a button from 300 to 340 with a menu 120 wide opens it at 220.
    if (rtl) at.rx() -= guarded->sizeHint().width();
    guarded->popup(at);
  });
}

}  // namespace qm::ui
