/*
 * Draws a searchable command list in a card over the window and hands what the user does to a
 * shared PaletteModel. Typing, arrow keys, hovering and clicks change the model; its listener then
 * calls sync(), which turns the matches into lines of headings and rows, and the list model and
 * delegate read those lines back from the view. Closing runs the same way: the model reports
 * itself closed, and a second listener hides and deletes the overlay. The selection lives in the
 * model as a position among the matches, which is not a list row because headings take rows too.
 */
#include "app/ui/shell/palette_view.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <QtCore/QAbstractListModel>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/shell_commands.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/theme/desktop_tokens.h"

namespace qm::ui {

namespace {

constexpr int kPaletteCardMaxWidth = 640;
constexpr int kPaletteCardMaxHeight = 480;
constexpr int kPaletteCardSideMargin = 24;
// Of the height the card leaves free, this share lies above it.
constexpr double kPaletteShareAbove = 0.225;
constexpr int kPaletteCardRadius = 12;
constexpr double kPaletteScrimAlpha = 0.45;
constexpr int kPaletteFadeInMs = 90;
constexpr int kPaletteSelectionFadeMs = 200;
// An alpha out of 255, so a fully selected row is tinted at about 28 percent of the primary
// colour.
constexpr int kPaletteSelectedAlpha = 71;
constexpr int kPaletteRowRadius = 7;
// Cut to whole pixels because size hints and widget heights are integers; the delegate and
// resizeList() must use the same value, or the list's height would not match its rows.
constexpr int kPaletteRowPixels = static_cast<int>(kPaletteRowHeight);
constexpr int kPaletteHeadingHeight = 28;
constexpr int kPaletteListPadding = 6;
constexpr int kPaletteRowInset = 12;
constexpr int kPaletteIconSize = 16;
constexpr int kPaletteIconGap = 12;
constexpr int kPaletteDetailGap = 10;
constexpr int kPaletteFieldIconSize = 18;

QString paletteText(const std::string& text) { return QString::fromStdString(text); }

// The switch has no default, so a compiler can warn when an enumerator is added without a name; a
// value outside the enumeration falls through to "info".
std::string_view paletteIconName(PaletteIcon icon) {
  switch (icon) {
    case PaletteIcon::arrowUpRight: return "north-east";
    case PaletteIcon::hash: return "tag";
    case PaletteIcon::swap: return "swap";
    case PaletteIcon::key: return "key";
    case PaletteIcon::arrowDownLeft: return "south-west";
    case PaletteIcon::copy: return "copy";
    case PaletteIcon::plus: return "add";
    case PaletteIcon::sidebar: return "sidebar";
    case PaletteIcon::dashboard: return "dashboard";
    case PaletteIcon::receipt: return "receipt";
    case PaletteIcon::people: return "people";
    case PaletteIcon::badge: return "badge";
    case PaletteIcon::wallet: return "wallet";
    case PaletteIcon::robot: return "agent";
    case PaletteIcon::history: return "history";
    case PaletteIcon::gear: return "settings";
    case PaletteIcon::download: return "download";
    case PaletteIcon::person: return "person";
  }
  return "info";
}

std::string paletteHeadingText(const l10n::Catalogue& catalogue, PaletteGroup group) {
  const l10n::AppLocalizations t(catalogue);
  switch (group) {
    case PaletteGroup::actions: return t.paletteGroupActions();
    case PaletteGroup::goTo: return t.paletteGroupGoTo();
    case PaletteGroup::wallets: return t.paletteGroupWallets();
    case PaletteGroup::contacts: return t.paletteGroupContacts();
    case PaletteGroup::payments: return t.paletteGroupPayments();
  }
  return {};
}

// Starts from the theme's style for the role and replaces just the weight or size that is given.
// The theme is looked up at the time of the call, so a font set once on a widget keeps the theme
// of that moment, while the delegate asks again at each paint.
QFont paletteFont(const QWidget* widget, TextRole role, std::optional<int> weight = std::nullopt,
               std::optional<double> size = std::nullopt) {
  const auto theme = themeOf(widget);
  TextStyle style = theme->text[role];
  if (weight) style.weight = *weight;
  if (size) style.size = *size;
  return fontFor(style, *theme);
}

// A line of one pixel in the `border` colour.
class PaletteHairline final : public QWidget {
 public:
  explicit PaletteHairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(DesktopTokens::of(*themeOf(this)).border));
  }
};

// The card's surface shows through the field and the list.
QPalette paletteClearBase(QPalette palette) {
  palette.setColor(QPalette::Base, Qt::transparent);
  return palette;
}

// A list with room above its first row and below its last.
class PaletteListView final : public QListView {
 public:
  // setViewportMargins() is protected in Qt, hence the subclass. The margins lie outside the
  // scrolled viewport, so they stay in place while the rows move, and resizeList() has to add them
  // to the height.
  explicit PaletteListView(QWidget* parent) : QListView(parent) {
    setViewportMargins(0, kPaletteListPadding, 0, kPaletteListPadding);
  }
};

}  // namespace

// The list's lines for the list view: a heading reads as its upper-cased
// text, a match as its title and detail.
class PaletteListModel final : public QAbstractListModel {
 public:
  // Keeps no rows of its own: it reads the view's lines at each call, so reset() must follow a
  // change of those lines.
  explicit PaletteListModel(PaletteView* view) : QAbstractListModel(view), view_(view) {}

  // A flat list: a valid parent is a row, and rows have no children.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(view_->lines().size());
  }
  // Accessibility reads the same text as display. A match titled "Send" with the detail "Main"
  // gives "Send, Main", though the delegate paints the two apart in different fonts.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= view_->lines().size()) return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    const PaletteView::Line& line = view_->lines()[static_cast<std::size_t>(index.row())];
    if (line.heading) return paletteText(paletteHeadingText(view_->catalogue(), line.group)).toUpper();
    const PaletteItem& item = view_->palette().items()[line.item];
    QString text = paletteText(item.title);
    if (item.detail) text += QStringLiteral(", ") + paletteText(*item.detail);
    return text;
  }
  // Rows are enabled but not selectable, since the selection is the PaletteModel's and the
  // delegate paints it.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
  }
  // Makes the list view forget its layout and ask again for the row count and sizes, needed
  // because headings and matches differ in height and may have changed places.
  void reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  PaletteView* view_;
};

namespace {

class PaletteDelegate final : public QStyledItemDelegate {
 public:
  explicit PaletteDelegate(PaletteView* view) : QStyledItemDelegate(view), view_(view) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto row = static_cast<std::size_t>(index.row());
    const bool heading = row < view_->lines().size() && view_->lines()[row].heading;
    return QSize(option.rect.width(), heading ? kPaletteHeadingHeight : kPaletteRowPixels);
  }

  // Paints one line from the view's state alone, ignoring the selected and hovered flags in the
  // option. Both ways out after save() must call restore(), or the painter's font and pen would
  // leak into the next row.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto row = static_cast<std::size_t>(index.row());
    if (row >= view_->lines().size()) return;
    const PaletteView::Line& line = view_->lines()[row];
    const QWidget* widget = option.widget != nullptr ? option.widget : view_;
    const auto theme = themeOf(widget);
    const DesktopTokens tokens = DesktopTokens::of(*theme);
    const QColor muted = qcolor(tokens.mutedText);
    const Qt::LayoutDirection direction = widget->layoutDirection();
    const QRect full = option.rect.adjusted(kPaletteListPadding, 0, -kPaletteListPadding, 0);
    // Lays out left to right, then mirrors for a right-to-left layout.
    auto place = [&](const QRect& r) { return QStyle::visualRect(direction, full, r); };
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const Qt::Alignment start = Qt::AlignVCenter | leadingSide(direction);
    if (line.heading) {
      QFont font = paletteFont(widget, TextRole::labelSmall, 600);
      font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
      painter->setFont(font);
      painter->setPen(muted);
      // The text is centred in the lower 20 of the heading's 28 pixels, which sets it closer to
      // its own group than to the rows above.
      const QRect text = place(QRect(full.x() + kPaletteRowInset, full.y() + 8, full.width() - 2 * kPaletteRowInset,
                                     full.height() - 8));
      painter->drawText(text, start, index.data(Qt::DisplayRole).toString());
      painter->restore();
      return;
    }
    const PaletteItem& item = view_->palette().items()[line.item];
    const std::size_t selected = view_->palette().selected(view_->palette().matches().size());
    // The fill crosses over between two rows. With the fade at 0.25 the new row gets alpha 17 (71
    // × 0.25) and the one left gets 53 (71 × 0.75). The second test excludes the selected row, so
    // a row that is both keeps the rising value.
    double fill = 0;
    if (line.position == selected) fill = view_->selectionFade();
    if (line.position == view_->previousSelection() && line.position != selected) fill = 1 - view_->selectionFade();
    if (fill > 0) {
      QColor colour = qcolor(theme->colors.primary);
      colour.setAlpha(static_cast<int>(kPaletteSelectedAlpha * fill));
      painter->setPen(Qt::NoPen);
      painter->setBrush(colour);
      painter->drawRoundedRect(QRectF(full), kPaletteRowRadius, kPaletteRowRadius);
    }
    const QColor iconColour = line.position == selected ? qcolor(theme->colors.onSurface) : muted;
    // Positions are worked out left to right and mirrored by place() at drawing. For a row 640
    // wide at 0, full starts at 6 and is 628 wide: the icon is at 18, the title at 46, the end at
    // 621, leaving a room of 575.
    int x = full.x() + kPaletteRowInset;
    const QRect iconRect(x, full.y() + (full.height() - kPaletteIconSize) / 2, kPaletteIconSize, kPaletteIconSize);
    IconProvider::icon(paletteIconName(item.icon), ThemeColour::fixed(iconColour)).paint(painter, place(iconRect));
    x += kPaletteIconSize + kPaletteIconGap;
    const int end = full.right() - kPaletteRowInset;
    const QFont body = paletteFont(widget, TextRole::bodyMedium);
    const QFont small = paletteFont(widget, TextRole::bodySmall);
    const QFontMetrics bodyMetrics(body);
    const QFontMetrics smallMetrics(small);
    int room = end - x;
    // The shortcut is measured first and is never elided, so it takes its space before the title
    // does. One 50 wide shrinks a room of 575 to 513, its own width and a gap of 12.
    if (item.shortcut) {
      const QString shortcut = paletteText(*item.shortcut);
      const int w = smallMetrics.horizontalAdvance(shortcut);
      painter->setFont(small);
      painter->setPen(muted);
      const Qt::Alignment trailing = Qt::AlignVCenter | trailingSide(direction);
      painter->drawText(place(QRect(end - w, full.y(), w, full.height())), trailing, shortcut);
      room -= w + kPaletteRowInset;
    }
    // The title takes what it needs of the room (an ellipsis when it does
    // not fit); the detail follows it in what is left.
    const QString title = bodyMetrics.elidedText(paletteText(item.title), Qt::ElideRight, std::max(0, room));
    // Rounded up so that the detail cannot start inside the title's last pixel. In a very narrow
    // row room is negative; the minimum then equals room, the subtraction below gives 0, and the
    // detail is skipped.
    const int titleWidth = std::min(room, static_cast<int>(std::ceil(QFontMetricsF(body).horizontalAdvance(title))));
    painter->setFont(body);
    painter->setPen(qcolor(theme->colors.onSurface));
    painter->drawText(place(QRect(x, full.y(), std::max(0, room), full.height())), start, title);
    room -= titleWidth;
    // With a room of 180 left, the detail starts 10 after the title and may use 170 before it is
    // elided. The strict comparison keeps its width at one pixel or more.
    if (item.detail && room > kPaletteDetailGap) {
      const int w = room - kPaletteDetailGap;
      painter->setFont(small);
      painter->setPen(muted);
      painter->drawText(place(QRect(x + titleWidth + kPaletteDetailGap, full.y(), w, full.height())), start,
                        smallMetrics.elidedText(paletteText(*item.detail), Qt::ElideRight, w));
    }
    painter->restore();
  }

 private:
  PaletteView* view_;
};

}  // namespace

// Builds the widgets first, then connects them, and calls writeTexts() and sync() last, because
// those two use the field, list, labels and animation made above.
PaletteView::PaletteView(std::shared_ptr<PaletteModel> palette, l10n::Catalogue catalogue, QWidget* parent)
    : QWidget(parent), palette_(std::move(palette)), catalogue_(catalogue) {
  setObjectName(QStringLiteral("commandPalette"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* search = searchRow_ = new QWidget(this);
  auto* searchRow = new QHBoxLayout(search);
  searchRow->setContentsMargins(16, 12, 16, 12);
  searchRow->setSpacing(10);
  auto* magnifier = magnifier_ = new QLabel(search);
  magnifier->setFixedSize(kPaletteFieldIconSize, kPaletteFieldIconSize);
  field_ = new QLineEdit(search);
  field_->setObjectName(QStringLiteral("paletteField"));
  field_->setFrame(false);
  field_->setFont(paletteFont(this, TextRole::bodyLarge, std::nullopt, 16));
  field_->setPalette(paletteClearBase(field_->palette()));
  searchRow->addWidget(magnifier);
  searchRow->addWidget(field_, 1);
  column->addWidget(search);
  column->addWidget(new PaletteHairline(this));

  rows_ = new PaletteListModel(this);
  list_ = new PaletteListView(this);
  list_->setObjectName(QStringLiteral("paletteList"));
  list_->setModel(rows_);
  list_->setItemDelegate(new PaletteDelegate(this));
  list_->setFrameShape(QFrame::NoFrame);
  // The keyboard focus stays in the field, whose event filter turns the arrow keys into moves of
  // the selection.
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  // Makes the scroll bar's value a pixel offset, which followSelection() relies on when it passes
  // the value on and sets it.
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Without mouse tracking the view emits entered() only while a button is held, and hovering
  // would not select.
  list_->setMouseTracking(true);
  // With uniform sizes the list would give the first row's height to all rows, and the first row
  // is a heading.
  list_->setUniformItemSizes(false);
  list_->viewport()->setAutoFillBackground(false);
  list_->setPalette(paletteClearBase(list_->palette()));
  column->addWidget(list_);

  noMatch_ = new QLabel(this);
  noMatch_->setObjectName(QStringLiteral("paletteNoMatch"));
  noMatch_->setTextFormat(Qt::PlainText);
  noMatch_->setFont(paletteFont(this, TextRole::bodySmall));
  noMatch_->setContentsMargins(20, 20, 20, 20);
  column->addWidget(noMatch_);

  column->addWidget(new PaletteHairline(this));
  auto* hint = hint_ = new QLabel(this);
  hint->setObjectName(QStringLiteral("paletteKeysHint"));
  hint->setTextFormat(Qt::PlainText);
  hint->setFont(paletteFont(this, TextRole::bodySmall));
  hint->setContentsMargins(16, 8, 16, 8);
  column->addWidget(hint);

  fadeAnimation_ = new QVariantAnimation(this);
  fadeAnimation_->setStartValue(0.0);
  fadeAnimation_->setEndValue(1.0);
  fadeAnimation_->setDuration(kPaletteSelectionFadeMs);
  // The animation covers the whole viewport, since both the row selected and the one left change
  // with it.
  connect(fadeAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    fade_ = value.toDouble();
    list_->viewport()->update();
  });

  // The typed text goes one way, from field to model; the lines change when the model notifies its
  // listener.
  connect(field_, &QLineEdit::textChanged, this,
          [this](const QString& text) { palette_->setFieldText(text.toStdString()); });
  connect(field_, &QLineEdit::cursorPositionChanged, this, [this] { palette_->fieldCursorMoved(); });
  connect(field_, &QLineEdit::selectionChanged, this, [this] { palette_->fieldCursorMoved(); });
  // An event filter sees a key before the line edit does, so Up, Down, Enter and Escape can be
  // taken from it.
  field_->installEventFilter(this);
  // Translates a row into a position among the matches. With two groups of two matches the rows
  // are heading, 0, 1, heading, 2, 3, so row 4 means position 2. Headings are ignored.
  connect(list_, &QListView::entered, this, [this](const QModelIndex& index) {
    const auto row = static_cast<std::size_t>(index.row());
    if (row < lines_.size() && !lines_[row].heading) palette_->hover(lines_[row].position);
  });
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    const auto row = static_cast<std::size_t>(index.row());
    if (row < lines_.size() && !lines_[row].heading) palette_->choose(lines_[row].position);
  });
  writeTexts();
  // The listener holds a bare pointer to this view, so the destructor must remove it. The direct
  // sync() that follows fills the list without waiting for a first change.
  listener_ = palette_->addListener([this] { sync(); });
  sync();
}

void PaletteView::writeTexts() {
  const l10n::AppLocalizations t(catalogue_);
  field_->setPlaceholderText(paletteText(t.paletteHint()));
  field_->setAccessibleName(paletteText(t.paletteHint()));
  list_->setAccessibleName(paletteText(shellCommandLabel(catalogue_, ShellCmd::palette)));
  noMatch_->setText(paletteText(t.paletteNoMatch()));
  hint_->setText(paletteText(t.paletteKeysHint()));
}

// Renews the texts the view writes itself; the items' titles belong to the model and must be
// rewritten there, as connectCommandPalette() does straight after. The list is measured again
// because a translated hint can change the height left for it. Outside an overlay there is no host
// to rename.
void PaletteView::setCatalogue(l10n::Catalogue catalogue) {
  catalogue_ = std::move(catalogue);
  writeTexts();
  // The headings are painted from the catalogue.
  list_->viewport()->update();
  resizeList();
  if (OverlayHost* host = OverlayHost::around(this)) {
    const l10n::AppLocalizations t(catalogue_);
    host->rename(paletteText(t.commonClose()), paletteText(shellCommandLabel(catalogue_, ShellCmd::palette)));
  }
}

// The model is shared and may outlive the view, so a listener left behind would call into a
// destroyed object.
PaletteView::~PaletteView() { palette_->removeListener(listener_); }

void PaletteView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  applyColours();
}

// Reapplies colours set by hand on the labels, which would otherwise keep those of the former
// theme.
void PaletteView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyColours();
}

// The muted texts and the magnifier in the colours of the window's theme
// (known once the view is in the window).
void PaletteView::applyColours() {
  const QColor muted = qcolor(DesktopTokens::of(*themeOf(this)).mutedText);
  for (QLabel* label : {noMatch_, hint_}) {
    QPalette palette = label->palette();
    // Leaves a label alone when its colour is already right, sparing it a needless palette change
    // and repaint.
    if (palette.color(QPalette::WindowText) == muted) continue;
    palette.setColor(QPalette::WindowText, muted);
    label->setPalette(palette);
  }
  IconProvider::setPixmap(magnifier_, "search", kPaletteFieldIconSize, &DesktopTokens::mutedText);
}

// The width is the card's widest; the placement in showCommandPalette() narrows it to the window.
QSize PaletteView::sizeHint() const { return QSize(kPaletteCardMaxWidth, layout()->sizeHint().height()); }

// Brings the lines and the selection in step with the model. After closing it does nothing, so the
// last lines stay on screen until the overlay is hidden.
void PaletteView::sync() {
  if (palette_->isClosed()) return;
  const std::vector<std::size_t> shown = palette_->matches();
  std::vector<Line> lines;
  for (std::size_t position = 0; position < shown.size(); ++position) {
    const PaletteGroup group = palette_->items()[shown[position]].group;
    // A heading opens each run of matches of one group, so a group split into two runs would get
    // two headings. Matches 0, 1 and 4, with 4 in another group, give five lines: heading,
    // position 0, position 1, heading, position 2. A heading carries its first match's item, which
    // keeps the lookup through the last line valid.
    if (lines.empty() || palette_->items()[lines.back().item].group != group) {
      lines.push_back(Line{true, group, position, shown[position]});
    }
    lines.push_back(Line{false, group, position, shown[position]});
  }
  // Resetting the list loses its scroll position, so a change of selection alone must not cause
  // it.
  const bool same = lines.size() == lines_.size() &&
                    std::equal(lines.begin(), lines.end(), lines_.begin(), [](const Line& a, const Line& b) {
                      return a.heading == b.heading && a.group == b.group && a.position == b.position &&
                             a.item == b.item;
                    });
  if (!same) {
    lines_ = std::move(lines);
    rows_->reset();
    resizeList();
  }
  const std::size_t selected = palette_->selected(shown.size());
  if (selected != shownSelection_) {
    // Remembers the row being left so that it can fade out. A move during a running fade starts
    // again from 0, and the row from two moves ago loses its fill at once. With reduced motion the
    // fade jumps to 1: the new row is full and the old one clear.
    previous_ = shownSelection_;
    shownSelection_ = selected;
    fadeAnimation_->stop();
    if (motionReduced()) {
      fade_ = 1;
    } else {
      fade_ = 0;
      fadeAnimation_->start();
    }
  }
  // Needed even when lines and selection are unchanged: titles are read while painting, so
  // rewritten items show only after a repaint.
  list_->viewport()->update();
}

// Gives the list exactly the height of its lines up to what the card can hold, beyond which it
// scrolls. Two headings and five rows need 12 + 56 pixels plus five row heights. With no lines,
// the label for no match takes the list's place.
void PaletteView::resizeList() {
  int height = 2 * kPaletteListPadding;
  for (const Line& line : lines_) height += line.heading ? kPaletteHeadingHeight : kPaletteRowPixels;
  const bool empty = lines_.empty();
  noMatch_->setVisible(empty);
  list_->setVisible(!empty);
  // What the card leaves for the list beside the field, the hint, the
  // hairlines and the card's own outline.
  const int others = searchRow_->sizeHint().height() + hint_->sizeHint().height() + 4;
  // If the field and hint need 76 together, others is 80 and the list may take 400 of the card's
  // 480. The floor of one row holds even when large fonts use up the card.
  const int room = std::max(kPaletteRowPixels, kPaletteCardMaxHeight - others);
  list_->setFixedHeight(std::min(height, room));
  updateGeometry();
  // The card follows the content's height.
  for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
    // Stops at the nearest overlay. While the constructor runs for a view made without a parent,
    // the loop finds none and nothing is laid out.
    if (auto* host = dynamic_cast<OverlayHost*>(w)) {
      host->relayout();
      break;
    }
  }
}

// Called after a move by key and not after hovering, so the list does not slide away under the
// pointer. Before the list is laid out the bar's value means nothing, so no offset is passed;
// without a target the list stays put.
void PaletteView::followSelection() {
  const bool laidOut = list_->isVisible() && list_->viewport()->height() > 0;
  QScrollBar* bar = list_->verticalScrollBar();
  const std::optional<double> target =
      paletteScrollTarget(palette_->selected(), laidOut ? std::optional<double>(bar->value()) : std::nullopt);
  if (target) bar->setValue(static_cast<int>(*target));
}

bool PaletteView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Down:
        // The key is consumed even when the selection cannot move, so it does not reach the field.
        if (palette_->move(+1)) followSelection();
        return true;
      case Qt::Key_Up:
        if (palette_->move(-1)) followSelection();
        return true;
      case Qt::Key_Return:
      // The model decides: when enter() returns false, the key goes on to the field.
      case Qt::Key_Enter: return palette_->enter();
      case Qt::Key_Escape:
        palette_->dismiss();
        return true;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Opens the card over the given widget and returns its host. The host is deleted after the palette
// closes, so a caller that keeps the pointer needs a guarded one.
OverlayHost* showCommandPalette(QWidget* over, std::shared_ptr<PaletteModel> palette, l10n::Catalogue catalogue) {
  const l10n::AppLocalizations t(catalogue);
  OverlayOptions options;
  options.dismissible = true;
  options.barrierLabel = paletteText(t.commonClose());
  options.accessibleName = paletteText(shellCommandLabel(catalogue, ShellCmd::palette));
  options.background = &DesktopTokens::surface;
  options.outline = &DesktopTokens::border;
  options.cornerRadius = kPaletteCardRadius;
  options.shadow = true;
  QColor scrim(Qt::black);
  scrim.setAlphaF(static_cast<float>(kPaletteScrimAlpha));
  options.scrim = scrim;
  options.placement = OverlayOptions::Placement::Placed;
  // In a covered area of 1000 × 900, content 498 high wants 500 and is held to 480; 420 stay free,
  // so the card's top is at 94 and its left edge at 180. At 600 wide the card shrinks to 552. The
  // lower bounds of 0 keep a tiny window from giving negative sizes.
  options.place = [](QSize covered, QWidget* content) {
    const int width = std::max(0, std::min(kPaletteCardMaxWidth, covered.width() - 2 * kPaletteCardSideMargin));
    const int wanted = content->sizeHint().height() + 2;  // the hairline above and below
    const int height = std::max(0, std::min({kPaletteCardMaxHeight, wanted, covered.height() - 2 * kPaletteCardSideMargin}));
    const int free = covered.height() - height;
    return QRect((covered.width() - width) / 2, static_cast<int>(free * kPaletteShareAbove), width, height);
  };
  auto* view = new PaletteView(palette, catalogue);
  auto* host = new OverlayHost(over, view, std::move(options));
  // The listener below is stored in the model itself; a shared pointer in it would keep the model
  // alive for good.
  std::weak_ptr<PaletteModel> weak = palette;
  host->onDismiss = [weak] {
    if (auto p = weak.lock()) p->dismiss();
  };
  QPointer<OverlayHost> guard(host);
  palette->addListener([guard, weak] {
    auto p = weak.lock();
    // Runs at each notice from the model but acts once: after hide() the host is no longer
    // visible, and after deletion the guard is null.
    if (!guard || !p || !p->isClosed() || !guard->isVisible()) return;
    // The focus is given back before hiding, since Qt moves the focus on by itself when the widget
    // holding it is hidden.
    guard->restoreFocus();
    guard->hide();
    // The closing can start in the field's own key handler, so deleting at once would destroy
    // objects whose methods are still running.
    guard->deleteLater();
  });
  host->show();
  host->raise();
  host->focusContent();
  // Comes last so that the field ends up with the focus; without it the arrow keys would not pass
  // through the view's event filter.
  view->field()->setFocus(Qt::OtherFocusReason);
  if (!motionReduced()) {
    auto* fade = new QGraphicsOpacityEffect(host);
    // Set to 0 before the animation starts, so that no frame shows the card at full strength
    // first.
    fade->setOpacity(0);
    host->setGraphicsEffect(fade);
    auto* animation = new QPropertyAnimation(fade, "opacity", host);
    animation->setDuration(kPaletteFadeInMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QPropertyAnimation::finished, host, [guard] {
      // Removing the effect also deletes it, and the card is then painted directly again rather
      // than through an offscreen picture.
      if (guard) guard->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }
  return host;
}

// Registers how the shell opens its palette. The opener holds the shell by reference, so the shell
// must outlive its use; the view is guarded, and once it is gone opening does nothing.
void connectCommandPalette(DesktopShellModel& shell, QWidget* view) {
  QPointer<QWidget> guard(view);
  shell.setPaletteOpener([&shell, guard] {
    if (!guard) return;
    std::shared_ptr<PaletteModel> palette = shell.startPalette();
    // Without a model from the shell, nothing is opened.
    if (!palette) return;
    QWidget* over = guard->window();
    // In a main window the overlay covers the central widget alone, leaving menu bar, tool bars
    // and docks uncovered.
    if (auto* main = qobject_cast<QMainWindow*>(over); main != nullptr && main->centralWidget() != nullptr) {
      over = main->centralWidget();
    }
    OverlayHost* host = showCommandPalette(over, std::move(palette), shell.catalogue());
    // The cast rests on showCommandPalette() making a PaletteView the host's content; another
    // content type there would break it.
    auto* view = static_cast<PaletteView*>(host->content());
    // The palette stays open over a change of language, the query as typed:
    // its texts and items are written again.
    followLanguage(view, [&shell, view] {
      view->setCatalogue(shell.catalogue());
      shell.writePaletteAgain();
    });
  });
}

}  // namespace qm::ui
