/*
 * Draws the small pieces of the agent screens and lays them out. Painted colours are looked up in
 * the theme at each paint, so a new theme needs just a repaint for them. A font decides the size
 * of a pill or a heading, so these keep theirs on the widget, measure with it and swap it in
 * changeEvent. A panel paints a frame round one child, and a tile is a panel whose colours depend
 * on its highlight. A wrapping layout and a label aligner serve both reading directions.
 */
#include "app/ui/agent/agent_widgets.h"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui::agent_widgets {

namespace {

QFont styledFont(const QWidget* widget, TextRole role, std::optional<int> weight, std::optional<double> pixelSize,
                 std::optional<double> letterSpacing = std::nullopt) {
  auto theme = themeOf(widget);
  TextStyle style = theme->text[role];
  if (weight) style.weight = *weight;
  if (pixelSize) style.size = *pixelSize;
  if (letterSpacing) style.letterSpacing = *letterSpacing;
  return fontFor(style, *theme);
}

// The colour the highlighted tile stands out in (every scheme here carries a
// tertiary colour).
Color highlightColor(const ColorScheme& scheme) { return scheme.tertiary; }

bool themeChange(const QEvent* event) {
  return event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
         event->type() == QEvent::StyleChange;
}

}  // namespace

// ---- StatusPill -----------------------------------------------------------

StatusPill::StatusPill(const QString& label, PillTone tone, QWidget* parent) : QWidget(parent), tone_(tone) {
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  set(label, tone);
}

void StatusPill::set(const QString& label, PillTone tone) {
  label_ = label;
  tone_ = tone;
  // Before updateGeometry, because the size hint measures the label with the widget's font.
  setFont(pillFont());
  setAccessibleName(label_);
  updateGeometry();
  update();
}

QFont StatusPill::pillFont() const { return styledFont(this, TextRole::labelSmall, 600, std::nullopt); }

QSize StatusPill::sizeHint() const {
  // 8 pixels at each side and 3 above and below: a label 40 wide in a 14 high font asks for 56 by
  // 20.
  return QSize(textWidth(font(), label_) + 2 * 8, fontMetrics().height() + 2 * 3);
}

QSize StatusPill::minimumSizeHint() const { return QSize(fontMetrics().height() + 16, sizeHint().height()); }

// The 16 is both side paddings, the same 8 and 8 that painting takes off the rectangle; change
// them together.
QString StatusPill::shownText() const { return fontMetrics().elidedText(label_, Qt::ElideRight, width() - 16); }

void StatusPill::paintEvent(QPaintEvent*) {
  const PillColors colors = pillColors(themeOf(this)->colors, tone_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  const double radius = height() / 2.0;
  shape.addRoundedRect(QRectF(rect()), radius, radius);
  painter.fillPath(shape, qcolor(colors.background));
  painter.setPen(qcolor(colors.foreground));
  painter.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextSingleLine, shownText());
}

void StatusPill::changeEvent(QEvent* event) {
  if (themeChange(event)) {
    const QFont wanted = pillFont();
    // setFont sends another FontChange to this handler; the comparison ends it there.
    if (font() != wanted) setFont(wanted);
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

// ---- AgentBadge -----------------------------------------------------------

AgentBadge::AgentBadge(const QString& agentId, const QString& name, QWidget* parent) : QWidget(parent) {
  setFixedSize(kSize, kSize);
  set(agentId, name);
}

QString AgentBadge::initials(const QString& name) { return fromUtf8(agentInitials(name.toStdString())); }

void AgentBadge::set(const QString& agentId, const QString& name) {
  agentId_ = agentId;
  letters_ = initials(name);
  setAccessibleName(outsideText(name));
  update();
}

void AgentBadge::paintEvent(QPaintEvent*) {
  const PillColors colors = badgeColors(themeOf(this)->colors, agentId_.toStdString());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(qcolor(colors.background));
  painter.drawEllipse(QRectF(0, 0, kSize, kSize));
  painter.setFont(styledFont(this, TextRole::labelSmall, 700, 10.64));
  painter.setPen(qcolor(colors.foreground));
  painter.drawText(QRectF(0, 0, kSize, kSize), Qt::AlignCenter | Qt::TextSingleLine, letters_);
}

// ---- SectionLabel ---------------------------------------------------------

SectionLabel::SectionLabel(const QString& text, std::optional<ThemeColour> color, QWidget* trailing, QWidget* parent)
    : QWidget(parent), color_(std::move(color)), trailing_(trailing) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFont(labelFont());
  if (trailing_) {
    trailing_->setParent(this);
    // setParent hides a widget, so it has to be shown again.
    trailing_->show();
  }
  setText(text);
}

void SectionLabel::setText(const QString& text) {
  text_ = text.toUpper();
  setAccessibleName(text_);
  updateGeometry();
  update();
}

void SectionLabel::setColor(std::optional<ThemeColour> color) {
  color_ = std::move(color);
  update();
}

Color SectionLabel::textColor() const {
  if (color_) return Color(color_->in(this).rgba());
  const ColorScheme& scheme = themeOf(this)->colors;
  return scheme.onSurfaceVariant;
}

QFont SectionLabel::labelFont() const { return styledFont(this, TextRole::labelSmall, 600, std::nullopt, 0.6); }

QSize SectionLabel::sizeHint() const {
  // With no trailing element this is an invalid size of -1 by -1: the height falls back to the
  // font's, and the width must not use it.
  const QSize end = trailing_ ? trailing_->sizeHint() : QSize();
  return QSize(textWidth(font(), text_) + (trailing_ ? 8 + end.width() : 0),
               std::max(fontMetrics().height(), end.height()));
}

QSize SectionLabel::minimumSizeHint() const {
  const QSize end = trailing_ ? trailing_->sizeHint() : QSize();
  return QSize(trailing_ ? end.width() + 8 : 0, std::max(fontMetrics().height(), end.height()));
}

QRect SectionLabel::textRect() const {
  if (!trailing_) return rect();
  // In a width of 200 with a trailing element 20 wide, 28 is taken off: the text has 0 to 172 left
  // to right, and 28 to 200 right to left.
  const int room = trailing_->sizeHint().width() + 8;
  return layoutDirection() == Qt::RightToLeft ? rect().adjusted(room, 0, 0, 0) : rect().adjusted(0, 0, -room, 0);
}

void SectionLabel::placeTrailing() {
  if (!trailing_) return;
  const QSize end = trailing_->sizeHint();
  const int x = layoutDirection() == Qt::RightToLeft ? 0 : width() - end.width();
  trailing_->setGeometry(x, (height() - end.height()) / 2, end.width(), end.height());
}

void SectionLabel::resizeEvent(QResizeEvent* event) {
  placeTrailing();
  QWidget::resizeEvent(event);
}

// There is no layout here, so the trailing element's updateGeometry arrives as a LayoutRequest,
// and without this handler the element would keep its old place and size.
bool SectionLabel::event(QEvent* event) {
  // The trailing element asks for another size (its label in the new theme's
  // weight): placed again.
  if (event->type() == QEvent::LayoutRequest) {
    placeTrailing();
    update();
  }
  return QWidget::event(event);
}

void SectionLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(qcolor(textColor()));
  const QRect area = textRect();
  const QString shown = painter.fontMetrics().elidedText(text_, Qt::ElideRight, area.width());
  painter.drawText(area, static_cast<int>(Qt::AlignVCenter | leadingSide(layoutDirection())) | Qt::TextSingleLine,
                   shown);
}

void SectionLabel::changeEvent(QEvent* event) {
  if (themeChange(event)) {
    const QFont wanted = labelFont();
    if (font() != wanted) setFont(wanted);
    updateGeometry();
  }
  // Swapping sides changes no size, so resizeEvent would not do it.
  if (event->type() == QEvent::LayoutDirectionChange) placeTrailing();
  QWidget::changeEvent(event);
}

// ---- AgentPanel -----------------------------------------------------------

AgentPanel::AgentPanel(QWidget* child, QMargins padding, std::optional<ThemeColour> color,
                       std::optional<ThemeColour> borderColor, QWidget* parent)
    : QFrame(parent), child_(child), color_(std::move(color)), borderColor_(std::move(borderColor)) {
  auto* column = new QVBoxLayout(this);
  // One pixel more on each side keeps the child off the painted border: a padding of 14 becomes a
  // margin of 15.
  column->setContentsMargins(padding + QMargins(1, 1, 1, 1));
  column->setSpacing(0);
  if (child_) column->addWidget(child_);
}

void AgentPanel::setColors(std::optional<ThemeColour> color, std::optional<ThemeColour> borderColor) {
  color_ = std::move(color);
  borderColor_ = std::move(borderColor);
  update();
}

Color AgentPanel::fillColor() const {
  return color_ ? Color(color_->in(this).rgba()) : DesktopTokens::of(*themeOf(this)).surface;
}

Color AgentPanel::edgeColor() const {
  return borderColor_ ? Color(borderColor_->in(this).rgba()) : DesktopTokens::of(*themeOf(this)).border;
}

void AgentPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath outline;
  // The half pixel keeps the 1 pixel border sharp and whole: at a width of 100 its middle runs
  // from 0.5 to 99.5, so the stroke stays within 0 to 100. Without it half of the stroke would be
  // cut off.
  outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.fillPath(outline, qcolor(fillColor()));
  painter.setPen(QPen(qcolor(edgeColor()), 1));
  painter.drawPath(outline);
}

// ---- SummaryTile ----------------------------------------------------------

namespace {

// Builds the tile's column and hands the three labels back through the references, so they can be
// changed later. The body has no parent until the panel's layout takes it.
QWidget* tileBody(SectionLabel*& label, QLabel*& value, QLabel*& caption, const QString& labelText,
                  const QString& valueText, const QString& captionText) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  label = new SectionLabel(labelText, std::nullopt, nullptr, body);
  value = new QLabel(body);
  setPlainText(*value, valueText);
  setTextLook(value, TextRole::headlineSmall, 700);
  caption = new QLabel(body);
  setPlainText(*caption, captionText);
  caption->setWordWrap(true);
  setTextLook(caption, TextRole::bodySmall, std::nullopt,
              [](const Theme& theme) { return qcolor(DesktopTokens::of(theme).mutedText); });
  column->addWidget(label);
  column->addWidget(value);
  column->addWidget(caption);
  // A hidden caption takes no room and no spacing. It already has a parent here; showing it
  // without one would open a window.
  caption->setVisible(!captionText.isEmpty());
  return body;
}

}  // namespace

SummaryTile::SummaryTile(const QString& label, const QString& value, const QString& caption, bool highlight,
                         QWidget* parent)
    : AgentPanel(tileBody(label_, value_, caption_, label, value, caption), QMargins(14, 12, 14, 12), std::nullopt,
                 std::nullopt, parent),
      highlight_(highlight) {
  applyHighlight();
}

void SummaryTile::setValue(const QString& value) { setPlainText(*value_, value); }

void SummaryTile::applyHighlight() {
  if (!highlight_) {
    setColors(std::nullopt, std::nullopt);
    label_->setColor(std::nullopt);
    return;
  }
  // The fill is 10% accent laid over the surface: a channel of 200 over 100 gives 0.1 * 200 + 0.9
  // * 100 = 110. Both colours are rules run against the theme, not fixed values.
  setColors(ThemeColour([](const Theme& theme) {
              const Color accent = highlightColor(theme.colors);
              return qcolor(alphaBlend(accent.withOpacity(0.10), DesktopTokens::of(theme).surface));
            }),
            ThemeColour([](const Theme& theme) { return qcolor(highlightColor(theme.colors).withOpacity(0.45)); }));
  label_->setColor(ThemeColour([](const Theme& theme) { return qcolor(highlightColor(theme.colors)); }));
}

void SummaryTile::changeEvent(QEvent* event) {
  if (themeChange(event)) applyHighlight();
  AgentPanel::changeEvent(event);
}

// Margins are zero because arrange does not take them into account.
FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) { setContentsMargins(0, 0, 0, 0); }

// Deletes the layout items; the widgets they stand for belong to their parent. takeAt gives null
// once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int i) const { return i >= 0 && i < count() ? items_[i] : nullptr; }

QLayoutItem* FlowLayout::takeAt(int i) {
  if (i < 0 || i >= count()) return nullptr;
  QLayoutItem* item = items_[i];
  items_.erase(items_.begin() + i);
  return item;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

// Just the largest single item: 60 by 20 and 80 by 24 give 80 by 24. The height for several rows
// comes from heightForWidth.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size;
}

// Fills rows from the leading side and returns the total height; measuring and placing share it,
// so they wrap alike. At width 200 and gap 8, take items of 90 by 20, 90 by 20 and 60 by 30: the
// second spans 98 to 188, the third would reach 256, so it starts a new row at 28, and the height
// is 58.
int FlowLayout::arrange(const QRect& rect, bool place) const {
  int x = 0;
  int y = 0;
  int line = 0;
  const bool rtl = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
  for (QLayoutItem* item : items_) {
    // Hidden items leave no gap behind.
    if (item->widget() && item->widget()->isHidden()) continue;
    const QSize hint = item->sizeHint();
    // The x > 0 test keeps an item wider than the whole row from leaving an empty row above it.
    if (x > 0 && x + hint.width() > rect.width()) {
      x = 0;
      y += line + gap_;
      line = 0;
    }
    if (place) {
      // QRect::right() is the last pixel inside, hence the + 1: in a rectangle starting at 0 and
      // 200 wide, a first item 60 wide starts at 140.
      const int left = rtl ? rect.right() + 1 - x - hint.width() : rect.x() + x;
      item->setGeometry(QRect(QPoint(left, rect.y() + y), hint));
    }
    x += hint.width() + gap_;
    line = std::max(line, hint.height());
  }
  return y + line;
}

void alignLabels(QWidget* root) {
  if (root == nullptr) return;
  const bool rtl = root->layoutDirection() == Qt::RightToLeft;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    const Qt::Alignment now = label->alignment();
    if (now & Qt::AlignHCenter) continue;
    // AlignAbsolute stops Qt from mirroring the side by the label's own direction, so the root's
    // direction decides. The result is fixed at this call: labels added later, or a change of
    // direction, need another.
    label->setAlignment((now & Qt::AlignVertical_Mask) | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft));
  }
}

}  // namespace qm::ui::agent_widgets
