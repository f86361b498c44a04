/*
 * Draws the desktop's small shared widgets, looking up their colours from the theme at each paint.
 * Where a widget computes its own size from its text, it uses the font and padding that painting
 * uses, so the two must change together. Panel headers and wrapping labels work out their form
 * again on a resize and change it only when the result differs. A hover row hands pointer events
 * to its state object, which decides between a tap and a menu. Its menus open through
 * showRowActions, which returns at once and runs the chosen action after the menu has hidden.
 */
#include "app/ui/widgets/desktop_widgets.h"

#include <cmath>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QResizeEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/models/contact.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/model/avatar_face.h"
#include "app/ui/widgets/round_picture.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

DesktopTokens tokensOf(const QWidget* widget) { return DesktopTokens::of(*themeOf(widget)); }

// Starts from the role's style in the widget's theme and replaces only the values that are given;
// a nullopt leaves the role's own weight, size or spacing.
QFont styledFont(const QWidget* widget, TextRole role, std::optional<int> weight, std::optional<double> pixelSize,
                 std::optional<double> letterSpacing = std::nullopt) {
  auto theme = themeOf(widget);
  TextStyle style = theme->text[role];
  if (weight) style.weight = *weight;
  if (pixelSize) style.size = *pixelSize;
  if (letterSpacing) style.letterSpacing = *letterSpacing;
  return fontFor(style, *theme);
}

// Missing, empty or undecodable bytes all give a null image, which ContactAvatar takes as the sign
// to show a letter.
QImage decodePicture(const std::optional<db::Bytes>& bytes) {
  if (!bytes || bytes->empty()) return {};
  return QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()));
}

}  // namespace

// ---- SectionLabel ---------------------------------------------------------

SectionLabel::SectionLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text.toUpper()) {
  setFont(labelFont());
  setAccessibleName(text_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SectionLabel::setText(const QString& text) {
  text_ = text.toUpper();
  setAccessibleName(text_);
  updateGeometry();
  update();
}

void SectionLabel::setWraps(bool wraps) {
  wraps_ = wraps;
  updateGeometry();
  update();
}

QStringList SectionLabel::shownLines() const {
  // Unwrapped, the list holds exactly one entry, so paintEvent takes its single-line path.
  if (!wraps_) return {fontMetrics().elidedText(text_, Qt::ElideRight, width())};
  return brokenLines(font(), text_, std::max(1, width()), {QStringLiteral(" \u00B7 "), QStringLiteral(" ")});
}

QFont SectionLabel::labelFont() const { return styledFont(this, TextRole::labelSmall, 600, std::nullopt, 0.6); }

// The first line takes the font's height and each further one adds the line spacing: with a height
// of 14 and a spacing of 15, three lines take 14 + 2 * 15 = 44. A count below one is treated as
// one.
int SectionLabel::heightOf(int lines) const {
  return fontMetrics().height() + (std::max(1, lines) - 1) * fontMetrics().lineSpacing();
}

// Wrapped, the height asked is that of the lines at the width the label
// was last given: a narrower label asks again (resizeEvent).
QSize SectionLabel::sizeHint() const { return QSize(textWidth(font(), text_), heightOf(linesAsked_)); }

// A least width of 0 lets a layout squeeze the label below its text's width, which is what makes
// it elide or wrap.
QSize SectionLabel::minimumSizeHint() const { return QSize(0, heightOf(linesAsked_)); }

void SectionLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(qcolor(tokensOf(this).mutedText));
  const QStringList lines = shownLines();
  const int flags = static_cast<int>(Qt::AlignVCenter | leadingSide(layoutDirection())) | Qt::TextSingleLine;
  if (lines.size() == 1) {
    painter.drawText(rect(), flags, lines.front());
    return;
  }
  // Centres the block of lines; when the label is still too low for them, the block starts at the
  // top edge and the first line stays visible.
  const int top = std::max(0, (height() - heightOf(static_cast<int>(lines.size()))) / 2);
  for (int i = 0; i < lines.size(); ++i) {
    const QRect line(0, top + i * fontMetrics().lineSpacing(), width(), fontMetrics().height());
    painter.drawText(line, flags, lines[i]);
  }
}

void SectionLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) updateGeometry();
  QWidget::changeEvent(event);
}

void SectionLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int lines = wraps_ ? static_cast<int>(shownLines().size()) : 1;
  // The layout is asked again only when the count changes. The new height comes back as another
  // resize at the same width, which gives the same count and ends the exchange.
  if (lines == linesAsked_) return;
  linesAsked_ = lines;
  updateGeometry();
}

// ---- DesktopPanel ---------------------------------------------------------

namespace {

// The header's row: a hairline in the border colour along its bottom. The
// action names itself beside the title while the whole title fits beside
// its name; where it does not (a narrow column, a longer title in another
// language), it shows as an arrow, named by its tip and for assistive
// technology, so that the title is never cut for it; where the title does
// not fit beside the arrow either, it takes a second line (SectionLabel
// wraps), and the arrow stands in the middle of the row's height.
class PanelHeader : public QWidget {
 public:
  // The row's spacing and its margin at the action's end, while it is named.
  static constexpr int kSpacing = 8;
  static constexpr int kEndMargin = 8;

  using QWidget::QWidget;

  void setParts(QBoxLayout* row, SectionLabel* title, QPushButton* action) {
    row_ = row;
    title_ = title;
    action_ = action;
    name_ = action->text();
    action_->setAccessibleName(name_);
    action_->setToolTip(name_);
    // Measured while the button still shows its name. Once it is an arrow its size hint is the
    // arrow's, so this stored width is what tells when the name fits again.
    named_ = action->sizeHint().width();
    // The action asks no more than its arrow's room of the panel's least
    // width: a narrower row shows it as the arrow.
    action_->setMinimumWidth(kArrowWidth);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRectF(0, height() - 1, width(), 1), qcolor(tokensOf(this).border));
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // Without an action setParts is not called, and the row keeps the margins it was built with.
    if (row_ == nullptr) return;
    const QMargins margins = row_->contentsMargins();
    // Uses the spacing and end margin of the named form whichever form is showing, so the answer
    // depends on the width alone and the header can't flip back and forth. The title's hint is its
    // whole text on one line, even while it wraps. With a left margin of 14, a title of 120 and a
    // name of 60, the sum is 14 + 120 + 8 + 60 + 8 = 210: a row of 210 shows the name, one of 209
    // the arrow.
    const bool fits = margins.left() + title_->sizeHint().width() + kSpacing + named_ + kEndMargin <= width();
    // The button's text doubles as the record of the present form: empty means the arrow. Nothing
    // is touched while the form stays the same.
    if (fits == !action_->text().isEmpty()) return;
    action_->setText(fits ? name_ : QString());
    action_->setIcon(fits ? QIcon() : IconProvider::icon("chevron-right"));
    // As an arrow, no wider than the arrow and nearer the edge and the
    // title, so the title has the room.
    action_->setMaximumWidth(fits ? QWIDGETSIZE_MAX : kArrowWidth);
    row_->setSpacing(fits ? kSpacing : kSpacing / 2);
    // Only the end margin changes, from 8 to 4 for the arrow; the others are read back from the
    // row and kept.
    row_->setContentsMargins(margins.left(), margins.top(), fits ? kEndMargin : kEndMargin / 2, margins.bottom());
  }

 private:
  static constexpr int kArrowWidth = 22;
  QBoxLayout* row_ = nullptr;
  SectionLabel* title_ = nullptr;
  QPushButton* action_ = nullptr;
  QString name_;
  int named_ = 0;
};

}  // namespace

DesktopPanel::DesktopPanel(Options options, QWidget* child, QWidget* parent) : QFrame(parent) {
  auto* column = new QVBoxLayout(this);
  // One pixel inside the border, so children never paint over it.
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  if (options.title) {
    auto* header = new PanelHeader(this);
    header_ = header;
    auto* row = new QHBoxLayout(header_);
    // The extra pixel at the bottom is the place of the hairline that PanelHeader paints along its
    // last row.
    row->setContentsMargins(14, 9, PanelHeader::kEndMargin, 9 + 1);
    row->setSpacing(PanelHeader::kSpacing);
    auto* title = new SectionLabel(*options.title, header_);
    title->setWraps(true);
    row->addWidget(title, 1);
    if (options.actionLabel) {
      action_ = new QPushButton(*options.actionLabel, header_);
      setButtonKind(action_, ButtonKind::text);
      action_->setFlat(true);
      action_->setMinimumSize(0, 22);
      action_->setFont(styledFont(this, TextRole::bodySmall, 500, std::nullopt));
      action_->setContentsMargins(6, 0, 6, 0);
      // A label without a callback still shows its button, but disabled.
      action_->setEnabled(static_cast<bool>(options.onAction));
      if (options.onAction) QObject::connect(action_, &QPushButton::clicked, action_, options.onAction);
      row->addWidget(action_);
      // Comes after the text and the font are set, because setParts reads the name and measures
      // the button with them. It also replaces the least width of 0 set above.
      header->setParts(row, title, action_);
    }
    column->addWidget(header_);
  }
  body_ = new QWidget(this);
  auto* inner = new QVBoxLayout(body_);
  inner->setContentsMargins(options.padding);
  inner->setSpacing(0);
  if (child) inner->addWidget(child);
  column->addWidget(body_, options.expand ? 1 : 0);
  // Without expand the panel may shrink but grows no taller than its content asks; with it, the
  // panel and its body take the spare height.
  setSizePolicy(QSizePolicy::Preferred, options.expand ? QSizePolicy::Expanding : QSizePolicy::Maximum);
}

void DesktopPanel::paintEvent(QPaintEvent*) {
  const DesktopTokens tokens = tokensOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath outline;
  // The half-pixel inset puts the centre of the 1-pixel pen on pixel centres, so the border stays
  // sharp and inside the widget: a width of 100 runs from 0.5 to 99.5.
  outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  painter.fillPath(outline, qcolor(tokens.surface));
  painter.setPen(QPen(qcolor(tokens.border), 1));
  painter.drawPath(outline);
}

// ---- StatusPill -----------------------------------------------------------

StatusPill::StatusPill(const QString& label, PillTone tone, QWidget* parent)
    : QWidget(parent), label_(label), tone_(tone) {
  setFont(pillFont());
  setAccessibleName(label_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont StatusPill::pillFont() const { return styledFont(this, TextRole::labelSmall, 500, 11.0); }

QSize StatusPill::sizeHint() const {
  // The 7 at each side and 2 above and below are the same insets paintEvent takes off, so at this
  // size the label fits without an ellipsis.
  return QSize(textWidth(font(), label_) + 2 * 7, fontMetrics().height() + 2 * 2);
}

void StatusPill::paintEvent(QPaintEvent*) {
  const PillColours colours = pillColours(tone_, themeOf(this)->colors);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 9, 9);
  painter.fillPath(shape, qcolor(colours.fill));
  painter.setPen(qcolor(colours.text));
  painter.drawText(rect().adjusted(7, 2, -7, -2), Qt::AlignCenter | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(label_, Qt::ElideRight, width() - 14));
}

// ---- ContactAvatar --------------------------------------------------------

ContactAvatar::ContactAvatar(const app::Contact* contact, const QString& name, int size, std::optional<bool> online,
                             QWidget* parent)
    : QWidget(parent), size_(size), online_(online) {
  // The contact is read only here and its pointer is not kept, so a later change of its picture
  // doesn't reach this widget.
  if (contact) picture_ = decodePicture(contact->avatarData);
  if (picture_.isNull()) letter_ = fromUtf8(avatarInitial(name.toStdString()));
  setFixedSize(size, size);
  setAccessibleName(outsideText(name));
}

// The dot sits in the bottom corner at the trailing side. For a size of 50 it is 16 wide and
// starts at x 34, y 34; right to left, x is 0.
QRectF ContactAvatar::dotRect(int size, Qt::LayoutDirection direction) {
  const double dot = 0.32 * size;
  const double x = direction == Qt::RightToLeft ? 0.0 : size - dot;
  return QRectF(x, size - dot, dot, dot);
}

void ContactAvatar::paintEvent(QPaintEvent*) {
  auto theme = themeOf(this);
  const DesktopTokens tokens = DesktopTokens::of(*theme);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF circle(0, 0, size_, size_);
  painter.setPen(Qt::NoPen);
  // The faint disc goes down first, so it lies beneath the picture as well as behind the letter.
  painter.setBrush(qcolor(theme->colors.primary.withOpacity(0.25)));
  painter.drawEllipse(circle);
  if (!picture_.isNull()) {
    drawRoundPicture(painter, circle, picture_);
  } else {
    painter.setFont(styledFont(this, TextRole::titleMedium, 600, 0.45 * size_));
    painter.setPen(qcolor(theme->colors.onSurface));
    painter.drawText(circle, Qt::AlignCenter, letter_);
  }
  // Three cases: no value draws no dot, true draws it in the fixed colour, and false in the muted
  // one.
  if (online_) {
    const QRectF dot = dotRect(size_, layoutDirection());
    painter.setBrush(qcolor(*online_ ? Color(0xFF4CC46A) : tokens.mutedText));
    painter.setPen(QPen(qcolor(tokens.surface), 1.5));
    // Half of the 1.5 pen falls outside the ellipse it follows; the inset of 0.75 keeps the whole
    // ring within the dot's square.
    painter.drawEllipse(dot.adjusted(0.75, 0.75, -0.75, -0.75));
  }
}

// ---- Brc100Badge ----------------------------------------------------------

Brc100Badge::Brc100Badge(const l10n::Catalogue& l10n, bool compact, QWidget* parent)
    : QWidget(parent), compact_(compact) {
  const QString tooltip = fromUtf8(l10n::AppLocalizations(l10n).receiveSheetBadgeTooltip());
  setFont(badgeFont());
  setToolTip(tooltip);
  setAccessibleName(text());
  setAccessibleDescription(tooltip);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont Brc100Badge::badgeFont() const {
  // The full badge passes no size and so keeps the role's own.
  return styledFont(this, TextRole::labelSmall, 600, compact_ ? std::optional<double>(10.0) : std::nullopt);
}

// sizeHint adds these margins and paintEvent removes them again, so both must take them from here.
QMargins Brc100Badge::padding() const { return compact_ ? QMargins(5, 1, 5, 1) : QMargins(8, 2, 8, 2); }

QSize Brc100Badge::sizeHint() const {
  const QMargins p = padding();
  return QSize(textWidth(font(), text()) + p.left() + p.right(), fontMetrics().height() + p.top() + p.bottom());
}

void Brc100Badge::paintEvent(QPaintEvent*) {
  const ColorScheme& scheme = themeOf(this)->colors;
  // A scheme that leaves the secondary container open fills it with the
  // secondary colour; both colours are always set here.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  const double radius = compact_ ? 4 : 12;
  shape.addRoundedRect(QRectF(rect()), radius, radius);
  painter.fillPath(shape, qcolor(scheme.secondaryContainer));
  painter.setPen(qcolor(scheme.onSecondaryContainer));
  painter.drawText(rect().marginsRemoved(padding()), Qt::AlignCenter, text());
}

// ---- showRowActions -------------------------------------------------------

namespace {

// Menu items 32 high with 16-pixel icons, over the application's style.
class RowMenuStyle final : public QProxyStyle {
 public:
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    // Only the height is replaced; the width stays as the base style worked it out from the item's
    // text and icon.
    if (type == CT_MenuItem) s.setHeight(32);
    return s;
  }
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_SmallIconSize) return 16;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// A QPointer turns null when the menu is deleted, so no stale pointer is left behind once
// deleteLater has run.
QPointer<QMenu> gOpenMenu;

}  // namespace

// Between hiding and deletion the menu still exists, so visibility is checked too and a closed
// menu counts as none.
QMenu* openRowActionsMenu() { return gOpenMenu && gOpenMenu->isVisible() ? gOpenMenu.data() : nullptr; }

// Each item's handler only records its index. The hiding of the menu then schedules one deferred
// step that completes the future and afterwards calls the recorded action.
Future<void> showRowActions(QWidget* parent, QPoint position, std::vector<RowAction> actions) {
  Completer<void> closed;
  auto* menu = new QMenu(parent);
  auto* style = new RowMenuStyle();
  // QWidget::setStyle takes no ownership, so the style is made a child of the menu and is deleted
  // with it.
  style->setParent(menu);
  menu->setStyle(style);
  // The index and the actions are held by shared pointers because the deferred step below can run
  // after the menu and its connections are gone.
  auto chosen = std::make_shared<std::optional<std::size_t>>();
  auto list = std::make_shared<std::vector<RowAction>>(std::move(actions));
  for (std::size_t i = 0; i < list->size(); ++i) {
    const RowAction& action = (*list)[i];
    QAction* item = menu->addAction(IconProvider::icon(action.icon), fromUtf8(action.label));
    QObject::connect(item, &QAction::triggered, menu, [chosen, i] { *chosen = i; });
  }
  // The menu hides before it reports the chosen item: settle once Qt has
  // handled both, then call the action with the menu gone.
  QObject::connect(menu, &QMenu::aboutToHide, menu, [menu, closed, chosen, list] {
    // Deletion waits for the event loop, so the menu is still alive to report the chosen item
    // after this handler returns.
    menu->deleteLater();
    // The timer has no context object, so it fires even if the menu or its parent is deleted
    // first, and the future still completes.
    QTimer::singleShot(0, [closed, chosen, list] {
      // Captures are const inside a lambda that is not mutable, so the completion goes through a
      // copy.
      auto done = closed;
      done.complete();
      // Picking the third item stored 2 and calls the third action. A dismissed menu left the
      // optional empty, and an action without a callback is passed over.
      if (*chosen) {
        const auto& onSelected = (*list)[**chosen].onSelected;
        if (onSelected) onSelected();
      }
    });
  });
  gOpenMenu = menu;
  menu->popup(position);
  return closed.future();
}

// ---- HoverRow -------------------------------------------------------------

HoverRow::HoverRow(const l10n::Catalogue& l10n, Options options, QWidget* child, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      state_(static_cast<bool>(options_.onTap), static_cast<bool>(options_.actions), options_.selected),
      fade_(new QVariantAnimation(this)),
      selectionShown_(options_.selected ? 1.0 : 0.0) {
  // The initialisers above read options_ and not the moved-from parameter, so options_ must stay
  // declared before state_ and selectionShown_.
  setFixedHeight(options_.height);
  setAttribute(Qt::WA_Hover);
  auto* layout = new QHBoxLayout(this);
  // The bottom pixel is left free for the hairline that paintEvent draws; placeMoreButton keeps it
  // free as well when it sets the margins again.
  layout->setContentsMargins(0, 0, 0, 1);
  layout->setSpacing(0);
  if (child) layout->addWidget(child, 1);
  fade_->setDuration(static_cast<int>(HoverRowState::kSelectionFade.inMilliseconds()));
  QObject::connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    selectionShown_ = value.toDouble();
    update();
  });
  // Without actions more_ stays null, and placeMoreButton and refreshMoreButton return early.
  if (options_.actions) {
    more_ = new QToolButton(this);
    const QString label = fromUtf8(l10n::AppLocalizations(l10n).desktopRowActions());
    more_->setToolTip(label);
    more_->setAccessibleName(label);
    more_->setAutoRaise(true);
    more_->setFixedSize(22, 22);
    more_->setIconSize(QSize(16, 16));
    more_->setIcon(IconProvider::icon("more-horizontal", &DesktopTokens::mutedText));
    // The menu opens with its position at the button's lower left corner, turned into the global
    // coordinates that openMenu takes.
    QObject::connect(more_, &QToolButton::clicked, this,
                     [this] { openMenu(more_->mapToGlobal(QPoint(0, more_->height()))); });
    refreshMoreButton();
  }
}

HoverRow::~HoverRow() = default;

void HoverRow::setSelected(bool selected) {
  // Setting the same value again must not restart a fade that is under way.
  if (selected == state_.selected()) return;
  state_.setSelected(selected);
  fade_->stop();
  const double target = selected ? 1.0 : 0.0;
  // With reduced motion, or while the row is not visible, the fill jumps straight to its end
  // value.
  if (motionReduced() || !isVisible()) {
    selectionShown_ = target;
    update();
  } else {
    // Starts from what is shown now and not from 0 or 1: a row deselected when its fill has
    // reached 0.4 fades from 0.4 to 0 without a jump.
    fade_->setStartValue(selectionShown_);
    fade_->setEndValue(target);
    fade_->start();
  }
  refreshMoreButton();
}

void HoverRow::paintEvent(QPaintEvent*) {
  const DesktopTokens tokens = tokensOf(this);
  QPainter painter(this);
  // The fill follows the fade's present value, not state_.selected(), which has already changed
  // when the fade begins.
  painter.fillRect(rect(), qcolor(hoverRowFill(tokens, selectionShown_, state_.hovered())));
  painter.fillRect(QRectF(0, height() - 1, width(), 1), qcolor(tokens.border.scaleOpacity(0.6)));
}

void HoverRow::enterEvent(QEnterEvent* event) {
  state_.setHovered(true);
  refreshMoreButton();
  update();
  QWidget::enterEvent(event);
}

void HoverRow::leaveEvent(QEvent* event) {
  state_.setHovered(false);
  refreshMoreButton();
  update();
  QWidget::leaveEvent(event);
}

void HoverRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QPoint global = event->globalPosition().toPoint();
    // Kept in global coordinates, since the release hands the outcome's point to openMenu as a
    // global one.
    state_.press(RowPoint{global.x(), global.y()});
    pressedInside_ = true;
  }
  // Accepted for every button, so a press on the row doesn't travel on to the widget behind it.
  event->accept();
}

void HoverRow::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs a left press that began on this row and a left release inside it; dragging off
  // before letting go cancels it.
  const bool click = pressedInside_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  // Cleared before the tap or the menu runs, and on the release of any button, so one press gives
  // at most one click.
  pressedInside_ = false;
  event->accept();
  if (!click) return;
  const HoverRowState::Click outcome = state_.click(event->modifiers().testFlag(Qt::ControlModifier));
  switch (outcome.kind) {
    case HoverRowState::Click::Kind::menu: openMenu(QPoint(outcome.at.x, outcome.at.y)); break;
    case HoverRowState::Click::Kind::tap: options_.onTap(); break;
    case HoverRowState::Click::Kind::nothing: break;
  }
}

void HoverRow::contextMenuEvent(QContextMenuEvent* event) {
  if (!state_.takesSecondaryClick()) {
    // An ignored event goes on to the parent, which can then offer a menu of its own.
    event->ignore();
    return;
  }
  event->accept();
  openMenu(event->globalPos());
}

void HoverRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeMoreButton();
}

void HoverRow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LayoutDirectionChange) placeMoreButton();
  QWidget::changeEvent(event);
}

// Needs options_.actions to be set, as calling an empty std::function throws. The "more" button is
// made only when it is, and state_ was told at construction whether it is.
void HoverRow::openMenu(QPoint global) {
  // Asked now, so the list reflects the row's state at this moment.
  std::vector<RowAction> actions = options_.actions();
  lastMenu_ = showRowActions(this, global, std::move(actions));
}

void HoverRow::placeMoreButton() {
  if (!more_) return;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // The button stands 2 pixels from the trailing edge: in a row 300 wide and 44 high, the 22-pixel
  // button goes to x 276 and y (44 - 1 - 22) / 2 = 10. Those 22 + 2 pixels are the 24 of
  // kActionsRoom, so a change of the button's size must change that constant too.
  const int x = rtl ? 2 : width() - 2 - more_->width();
  // Centred over the content, above the bottom hairline.
  more_->move(x, (height() - 1 - more_->height()) / 2);
  // Keeps the button above the child, which shares the same parent.
  more_->raise();
  // The content keeps clear of the button's place whether or not it shows,
  // so nothing moves under the pointer and the button never covers a figure
  // at the row's end (as the delegate does for long lists).
  if (QLayout* box = layout()) {
    // Content margins are plain left and right and are not mirrored by Qt, so the room changes
    // sides here with the layout direction.
    box->setContentsMargins(rtl ? kActionsRoom : 0, 0, rtl ? 0 : kActionsRoom, 1);
  }
}

// Called after each change of hover or selection; the state object alone decides whether the
// button shows.
void HoverRow::refreshMoreButton() {
  if (!more_) return;
  placeMoreButton();
  more_->setVisible(state_.showsMoreButton());
}

}  // namespace qm::ui
