/*
 * Builds the coins panel once as a stack of four pages (waiting, failed, empty, coins) and from
 * then on refills it from the model. The model's listener calls `render()`, which picks the page
 * and, on the coins page, updates the spread card, the table, the filter and the split card in
 * turn. Input goes the other way: a click or key in the table passes from the row delegate to the
 * row list's `setData()` and on to the model, and the new tick is shown when a later render hands
 * fresh rows to `sync()`. The painted cells, the clickable check column and the headings all take
 * their widths from one table of column units. The first read starts when the panel is first
 * shown.
 */
#include "app/ui/wallet/coins_panel_view.h"

#include <array>

#include <QtCore/QAbstractListModel>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QStyledItemDelegate>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/wallet/coin_widgets_view.h"
#include "app/ui/widgets/start_side.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

// The five columns share the width 1 : 4 : 4 : 3 : 3.
constexpr int kColumnUnits[5] = {1, 4, 4, 3, 3};
// The sum of `kColumnUnits`, 1 + 4 + 4 + 3 + 3. It has to change with them, or the last column no
// longer ends at the row's edge.
constexpr int kUnits = 15;

// The column rectangles of a row, in reading order.
std::array<QRect, 5> coinColumns(const QRect& row, bool rtl) {
  // Each edge is computed from the running sum of units and shared by two neighbours, so rounding
  // leaves neither gap nor overlap. A row 100 wide gets the edges 0, 6, 33, 60, 80 and 100, which
  // makes cells of 6, 27, 27, 20 and 20.
  std::array<QRect, 5> out;
  int x = 0;
  for (int i = 0; i < 5; ++i) {
    const int left = row.width() * x / kUnits;
    x += kColumnUnits[i];
    const int right = row.width() * x / kUnits;
    QRect cell(row.left() + left, row.top(), right - left, row.height());
    // Mirrors the cell inside the row and keeps its width. In a row 100 wide the first column, 0
    // to 6, moves to 94 to 100, while the array stays in reading order.
    if (rtl) cell.moveLeft(row.left() + row.width() - right);
    out[static_cast<std::size_t>(i)] = cell;
  }
  return out;
}

// Labels made here with an empty text are filled in later, by `said_` or by a render.
QLabel* mutedLabel(const QString& text, TextRole role, bool wrap = false) {
  auto* label = new QLabel();
  setPlainText(*label, text);
  label->setWordWrap(wrap);
  setTextLook(label, role, std::nullopt,
              [](const Theme& theme) { return qcolor(DesktopTokens::of(theme).mutedText); });
  return label;
}

using T = const l10n::AppLocalizations&;

// A drop-down as wide as its choices need in the language in use: Qt's keeps
// the least width its first choices needed through a change of their texts.
class ChoicesWide final : public QComboBox {
 public:
  // Relies on the AdjustToContents policy set in `build()`: with it Qt measures the size hint
  // again when an item's text changes, and the least width follows.
  QSize minimumSizeHint() const override { return sizeHint(); }
};

// Deletes a rebuilt part once the event that may have come from it is over.
void retire(QWidget* widget) {
  // Callers pass parts that may not have been made yet, so null does nothing.
  if (widget == nullptr) return;
  widget->hide();
  // Leaving the parent also takes the widget out of its layout, so its replacement has the slot to
  // itself although the old one still exists until the event loop runs.
  widget->setParent(nullptr);
  widget->deleteLater();
}

}  // namespace

// The coins table's rows: the model's rows as they were last shown; a change
// of ticks only repaints, another list of coins resets the list.
class CoinRowsList final : public QAbstractListModel {
 public:
  CoinRowsList(CoinsPanelModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // This flag is what the delegate checks before it handles a click or a key, so a row that
    // isn't tickable ignores both.
    if (rowAt(index.row())->tickable) flags |= Qt::ItemIsUserCheckable;
    return flags;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const CoinTableRow* row = index.isValid() ? rowAt(index.row()) : nullptr;
    if (row == nullptr) return {};
    switch (role) {
      case Qt::CheckStateRole: return static_cast<int>(row->ticked ? Qt::Checked : Qt::Unchecked);
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: {
        // The delegate paints from `rowAt()` and not from this text, which serves other readers of
        // the list, such as screen readers. Empty parts are left out so that no stray comma stays:
        // with neither received nor status, only the amount and the share are joined.
        QStringList parts{fromUtf8(row->amount), fromUtf8(row->share)};
        if (!row->received.empty()) parts << fromUtf8(row->received);
        if (!row->status.empty()) parts << fromUtf8(row->status);
        return parts.join(QStringLiteral(", "));
      }
      default: return {};
    }
  }
  // Passes the tick on to the panel's model and leaves `rows_` as it is: the row shows the new
  // state once `sync()` brings it back. True therefore means that the request was handed on. A
  // partly checked value counts as no tick.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    const CoinTableRow* row = index.isValid() ? rowAt(index.row()) : nullptr;
    if (row == nullptr || role != Qt::CheckStateRole || !row->tickable) return false;
    // A cleared tick counts as none.
    const bool on = value.isValid() && value.toInt() == Qt::Checked;
    // Copied because `toggle()` may notify the view, whose render replaces `rows_` through
    // `sync()`. `row` would then point into freed memory while the key is still in use.
    const std::string key = row->key;
    model_.toggle(key, on);
    return true;
  }

  // Compares the keys position by position. The same keys in the same order are replaced in place,
  // so the view keeps its current row and scroll position; a coin added, gone or moved resets the
  // list. Keys a, b, c with b newly ticked give a repaint, while b, a, c gives a reset.
  void sync(std::vector<CoinTableRow> rows) {
    bool sameCoins = rows.size() == rows_.size();
    for (std::size_t i = 0; sameCoins && i < rows.size(); ++i) sameCoins = rows[i].key == rows_[i].key;
    if (sameCoins) {
      rows_ = std::move(rows);
      // An empty list has no first or last index to report, and nothing to repaint.
      if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
      return;
    }
    // `rowCount()` reads `rows_` directly, so the swap must happen between the two reset calls for
    // the view to see the old and the new count at the right moments.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  // Null for a row out of range. The pointer goes into `rows_` and holds until the next `sync()`.
  const CoinTableRow* rowAt(int row) const {
    return row >= 0 && row < rowCount() ? &rows_[static_cast<std::size_t>(row)] : nullptr;
  }

 private:
  CoinsPanelModel& model_;
  // The list's own copy of the rows, replaced as a whole by `sync()` and changed nowhere else.
  std::vector<CoinTableRow> rows_;
};

namespace {

// Paints a coin row in its five columns and ticks it by a click in the first
// column or by the space key.
class CoinRowDelegate final : public QStyledItemDelegate {
 public:
  explicit CoinRowDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    // The height doesn't depend on the row, as `setUniformItemSizes(true)` on the table requires.
    return {option.rect.width(), CoinsPanelView::kRowHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The cast holds while the table's model is a `CoinRowsList` itself: a proxy model put between
    // the two would break it.
    const auto* rows = static_cast<const CoinRowsList*>(index.model());
    const CoinTableRow* row = rows->rowAt(index.row());
    if (row == nullptr) return;
    auto theme = themeOf(view_);
    const DesktopTokens tokens = DesktopTokens::of(*theme);
    const bool rtl = option.direction == Qt::RightToLeft;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (row->ticked) painter->fillRect(option.rect, withOpacity(qcolor(tokens.selection), 0.35));
    if (option.state.testFlag(QStyle::State_HasFocus)) {
      painter->setPen(QPen(qcolor(theme->colors.primary), 1));
      painter->setBrush(Qt::NoBrush);
      // A pen one pixel wide is centred on its path, so the frame is drawn half a pixel inside.
      // For a row 34 high the lines run at 0.5 and 33.5, which fills whole pixels and stays within
      // the row.
      painter->drawRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // Leaves the row's lowest pixel out of the cells. `editorEvent()` uses the full height, but
    // the column edges depend on the width alone, so the painted and the clickable check column
    // agree.
    const auto cells = coinColumns(option.rect.adjusted(0, 0, 0, -1), rtl);
    const QColor warning = QColor::fromRgba(kCoinWarningColour);
    const QColor muted = qcolor(tokens.mutedText);
    const Qt::Alignment leading = leadingSide(option.direction);

    // The check box.
    QStyleOptionButton box;
    box.rect = checkRect(cells[0]);
    box.state = row->ticked ? QStyle::State_On : QStyle::State_Off;
    // Without the enabled state the style draws the box greyed, which marks a coin that can't be
    // ticked.
    if (row->tickable) box.state |= QStyle::State_Enabled;
    view_->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, view_);

    // The amount.
    painter->setFont(coinDigitsFont(12.5));
    painter->setPen(qcolor(theme->colors.onSurface));
    painter->drawText(cells[1].adjusted(4, 0, -4, 0), static_cast<int>(leading | Qt::AlignVCenter) | Qt::TextSingleLine,
                      fromUtf8(row->amount));

    // The share bar and the percentage.
    const QRect share = cells[2].adjusted(4, 0, -4, 0);
    // A track 80 wide and 6 high at the side where reading starts. `QRect::right()` is the last
    // pixel inside the rectangle, hence the + 1: with a right edge of 199 the track begins at 120
    // and covers 120 to 199.
    const QRect track(rtl ? share.right() - 80 + 1 : share.left(), share.center().y() - 3, 80, 6);
    painter->setPen(Qt::NoPen);
    painter->setBrush(qcolor(theme->colors.surfaceContainerHighest));
    painter->drawRoundedRect(track, 3, 3);
    // Adding 0.5 before the cast rounds to the nearest pixel. A `barFill` of 0.334 gives 26.72, so
    // 27 pixels, and 1 fills all 80, so the value is expected between 0 and 1.
    const int filled = static_cast<int>(80 * row->barFill + 0.5);
    // Under a right-to-left language the bar grows from the right: with a track ending at 199 and
    // 20 pixels filled, it covers 180 to 199.
    const QRect fill(rtl ? track.right() - filled + 1 : track.left(), track.top(), filled, track.height());
    painter->setBrush(row->standsOut ? warning : qcolor(theme->colors.primary));
    painter->drawRoundedRect(fill, 3, 3);
    // The percentage gets what the track leaves of the column, less a gap of 8. Moving one edge
    // keeps the other, so the text stays inside its cell in both directions.
    QRect percent = share;
    if (rtl) {
      percent.setRight(track.left() - 8);
    } else {
      percent.setLeft(track.right() + 8);
    }
    painter->setFont(coinDigitsFont(12));
    painter->setPen(qcolor(theme->colors.onSurface));
    painter->drawText(percent, static_cast<int>(leading | Qt::AlignVCenter) | Qt::TextSingleLine,
                      fromUtf8(row->share));

    // Received and status.
    painter->setFont(option.font);
    painter->setPen(muted);
    drawLine(painter, cells[3].adjusted(4, 0, -4, 0), leading, fromUtf8(row->received));
    // The status takes the same warning colour as the bar of a coin that stands out.
    painter->setPen(row->standsOut ? warning : muted);
    drawLine(painter, cells[4].adjusted(4, 0, -4, 0), leading, fromUtf8(row->status));
    painter->restore();
  }

  // Turns a left click in the check column, or the space or select key on the current row, into a
  // tick request. Returning false leaves the event to the view's usual handling, so a click
  // elsewhere in the row doesn't tick.
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    if (!model->flags(index).testFlag(Qt::ItemIsUserCheckable)) return false;
    bool toggle = false;
    if (event->type() == QEvent::MouseButtonRelease) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const auto cells = coinColumns(option.rect, option.direction == Qt::RightToLeft);
      // The mouse position and `option.rect` are both in the viewport's coordinates, so they
      // compare without mapping.
      toggle = mouse->button() == Qt::LeftButton && cells[0].contains(mouse->position().toPoint());
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      toggle = key == Qt::Key_Space || key == Qt::Key_Select;
    }
    if (!toggle) return false;
    // The wanted state is the opposite of the one the list now holds. Nothing is flipped here:
    // `setData()` only sends the request on.
    const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return model->setData(index, static_cast<int>(ticked ? Qt::Unchecked : Qt::Checked), Qt::CheckStateRole);
  }

 private:
  // Centres a box of 16 in the cell. A cell of 20 by 33 at 0, 0 has its centre at 9, 16, so the
  // box starts at 1, 8.
  static QRect checkRect(const QRect& cell) {
    constexpr int kBox = 16;
    return {cell.center().x() - kBox / 2, cell.center().y() - kBox / 2, kBox, kBox};
  }
  // Shortens with the metrics of the painter's current font, so the font must be set before the
  // call.
  static void drawLine(QPainter* painter, const QRect& r, Qt::Alignment align, const QString& text) {
    const QString shown = painter->fontMetrics().elidedText(text, Qt::ElideRight, r.width());
    painter->drawText(r, static_cast<int>(align | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
  }

  QListView* view_;
};

}  // namespace

// The order matters: `render()` writes into widgets that `build()` makes, so the listener is added
// after it. `said_` is made from the member `formats_`, because the parameter has been moved from
// by then; `formats_` has to stay declared before it.
CoinsPanelView::CoinsPanelView(std::unique_ptr<CoinsPanelModel> model, std::function<l10n::Formats()> formats,
                               std::unique_ptr<Lifetime> life, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), said_(formats_), life_(std::move(life)) {
  setObjectName("coinsPanel");
  build();
  listener_ = model_->addListener([this] { render(); });
  said_.follow(this, [this] {
    // The spread card holds only texts and the painted bar: made again in
    // the new language.
    retire(spread_);
    // Null makes the next render that reaches the coins page build the card. On the other pages it
    // stays null until then.
    spread_ = nullptr;
    render();
  });
  render();
}

CoinsPanelView::~CoinsPanelView() {
  // The body runs before the members are destroyed, so the model is still there for both steps.
  // Work tied to the lifetime is ended first, then the listener goes, as its callback holds a
  // pointer to this view.
  if (life_) life_->end();
  model_->removeListener(listener_);
}

void CoinsPanelView::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  states_ = new QStackedWidget(this);
  outer->addWidget(states_);

  // Not read yet.
  auto* waiting = new QWidget();
  auto* waitingLayout = new QVBoxLayout(waiting);
  waitingLayout->addWidget(new ProgressCircle(36, 4), 0, Qt::AlignCenter);
  // Must stay the first page: `render()` selects it by index 0, and the other pages by their
  // widgets.
  states_->addWidget(waiting);

  // A read failed.
  errorView_ = new QWidget();
  auto* errorLayout = new QVBoxLayout(errorView_);
  errorLayout->addStretch(1);
  errorText_ = new QLabel();
  errorText_->setWordWrap(true);
  errorText_->setAlignment(Qt::AlignCenter);
  setTextRole(errorText_, TextRole::bodyMedium);
  errorLayout->addWidget(errorText_);
  tryAgain_ = new QPushButton();
  said_.button(tryAgain_, [](T t) { return t.commonTryAgain(); });
  setButtonKind(tryAgain_, ButtonKind::outlined);
  // The result isn't waited for here. It reaches the panel through the listener, like that of the
  // first read.
  QObject::connect(tryAgain_, &QPushButton::clicked, this, [this] { unawaited(model_->load()); });
  errorLayout->addWidget(tryAgain_, 0, Qt::AlignCenter);
  errorLayout->addStretch(1);
  states_->addWidget(errorView_);

  // No coins.
  noneText_ = mutedLabel(QString(), TextRole::bodyMedium, true);
  noneText_->setAlignment(Qt::AlignCenter);
  states_->addWidget(noneText_);

  // Coins.
  scroller_ = new QScrollArea();
  scroller_->setFrameShape(QFrame::NoFrame);
  // The content takes the viewport's width, which is why the horizontal bar can be off and the
  // columns fold by the panel's width instead.
  scroller_->setWidgetResizable(true);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  said_.add([this](T t) { scroller_->setAccessibleName(fromUtf8(t.coinsSpreadTitle())); });
  auto* content = new QWidget();
  columns_ = new QBoxLayout(QBoxLayout::TopToBottom, content);
  columns_->setContentsMargins(0, 8, 0, 16);
  columns_->setSpacing(CoinsPanelModel::kAsideGap);
  main_ = new QWidget();
  auto* mainLayout = new QVBoxLayout(main_);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(16);
  // Keeps the card's place above the table: the card is replaced after each read, and adding it to
  // the main layout directly would put it at the end.
  spreadSlot_ = new QWidget();
  auto* spreadLayout = new QVBoxLayout(spreadSlot_);
  spreadLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->addWidget(spreadSlot_);

  // The coins table.
  auto* table = new QWidget();
  auto* tableLayout = new QVBoxLayout(table);
  tableLayout->setContentsMargins(0, 0, 0, 0);
  tableLayout->setSpacing(8);
  auto* head = new QHBoxLayout();
  head->setSpacing(8);
  auto* title = new QLabel();
  said_.label(title, [](T t) { return t.coinsTableTitle(); });
  setTextLook(title, TextRole::titleSmall, 600);
  head->addWidget(title);
  head->addStretch(1);
  QLabel* show = mutedLabel(QString(), TextRole::bodySmall);
  said_.label(show, [](T t) { return t.coinsShow(); });
  head->addWidget(show);
  filter_ = new ChoicesWide();
  filter_->setObjectName("coinsFilter");
  filter_->setFrame(false);
  filter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Three empty items, named just below. Their order has to agree with the list of names, with
  // `filters` in the handler and with the numeric values of `CoinFilter`, which `render()` casts
  // to an index.
  for (int i = 0; i < 3; ++i) filter_->addItem(QString());
  // The choices are renamed in place: the chosen one stays chosen.
  said_.add([this](T t) {
    filter_->setAccessibleName(fromUtf8(t.coinsShow()));
    int i = 0;
    for (const std::string& label : {t.coinsFilterAll(), t.coinsFilterStandOut(), t.coinsFilterCanSplit()}) {
      filter_->setItemText(i++, fromUtf8(label));
    }
  });
  // `activated` comes from the user's choice and not from `setCurrentIndex()`, so a render that
  // sets the index doesn't call back into the model.
  QObject::connect(filter_, &QComboBox::activated, this, [this](int chosen) {
    if (chosen < 0) return;  // a cleared choice keeps the filter
    const CoinFilter filters[3] = {CoinFilter::all, CoinFilter::standOut, CoinFilter::canSplit};
    model_->setFilter(filters[chosen]);
  });
  head->addWidget(filter_);
  tableLayout->addLayout(head);
  auto* headings = new QHBoxLayout();
  headings->setContentsMargins(0, 0, 0, 0);
  headings->setSpacing(0);
  // The check box column has an empty heading, which still takes its unit of width and keeps the
  // other headings over their columns.
  const FixedTexts::Text names[5] = {[](T) { return std::string(); }, [](T t) { return t.coinsColumnAmount(); },
                                     [](T t) { return t.coinsColumnShare(); }, [](T t) { return t.coinsColumnReceived(); },
                                     [](T t) { return t.coinsColumnStatus(); }};
  for (int i = 0; i < 5; ++i) {
    QLabel* heading = mutedLabel(QString(), TextRole::labelSmall);
    said_.label(heading, names[i]);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    // The same 4 pixels by which the delegate insets the cells' texts.
    heading->setIndent(4);
    // Over their columns' texts in either direction, "Status" left in
    // English under a right-to-left language too.
    keepAtStart(heading);
    // The stretch factors are the painted columns' units, and with no spacing or margins in this
    // row the headings follow the same proportions.
    headings->addWidget(heading, kColumnUnits[i]);
  }
  tableLayout->addLayout(headings);
  auto* divider = new QFrame();
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  tableLayout->addWidget(divider);
  table_ = new QListView();
  table_->setObjectName("coinsTable");
  said_.add([this](T t) { table_->setAccessibleName(fromUtf8(t.coinsTableTitle())); });
  // 420 holds twelve rows of 34 (408) and a strip of the thirteenth, a hint that there is more.
  // Longer lists scroll inside the table.
  table_->setFixedHeight(kListHeight);
  table_->setUniformItemSizes(true);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Chosen coins are shown by their tick and tint, not by a selection. The current row still moves
  // with the arrow keys, and it is the one the space key ticks.
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  rows_ = new CoinRowsList(*model_, table_);
  table_->setModel(rows_);
  // A view doesn't take ownership of its delegate; the table given as parent deletes it.
  table_->setItemDelegate(new CoinRowDelegate(table_));
  tableLayout->addWidget(table_);
  showing_ = mutedLabel(QString(), TextRole::bodySmall);
  tableLayout->addWidget(showing_);
  mainLayout->addWidget(new CoinCard(std::nullopt, table));
  mainLayout->addStretch(1);
  columns_->addWidget(main_, 1);

  aside_ = new QWidget();
  aside_->setObjectName("coinsAside");
  auto* asideLayout = new QVBoxLayout(aside_);
  asideLayout->setContentsMargins(0, 0, 0, 0);
  asideLayout->addStretch(1);
  // With a stretch of 0 against the main column's 1, extra width goes to the table's side.
  columns_->addWidget(aside_, 0);
  // Comes after `aside_` has its layout, because the card is inserted into it.
  buildSplitCard();
  scroller_->setWidget(content);
  states_->addWidget(scroller_);
}

void CoinsPanelView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (firstShown_) return;
  // Set before the read starts, so that being hidden and shown again, even during the read,
  // doesn't start another.
  firstShown_ = true;
  unawaited(model_->load());
}

void CoinsPanelView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

void CoinsPanelView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The delegate looks up the theme and the direction each time it paints and keeps neither, so a
  // repaint is enough to show the change.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LayoutDirectionChange) table_->viewport()->update();
}

void CoinsPanelView::arrange() {
  const bool side = CoinsPanelModel::sideBySide(width());
  // Called on each resize and each full render, so it returns early when the layout already fits.
  // Both start values, false and top to bottom, describe the narrow layout, so a narrow panel
  // needs no first change.
  if (side == sideBySide_ && columns_->direction() == (side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom)) return;
  sideBySide_ = side;
  columns_->setDirection(side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  if (side) {
    aside_->setFixedWidth(static_cast<int>(CoinsPanelModel::kAsideWidth));
  } else {
    // `setFixedWidth()` set both the least and the greatest width, so both are released here. With
    // the old maximum the split card would stay narrow when it stands under the table.
    aside_->setMinimumWidth(0);
    aside_->setMaximumWidth(QWIDGETSIZE_MAX);
  }
}

void CoinsPanelView::render() {
  CoinsPanelModel& m = *model_;
  // Asked before the distribution: a first read that failed has none, and would otherwise show the
  // waiting circle for good. The early returns leave the coins page as it was.
  if (m.failed()) {
    setPlainText(*errorText_, fromUtf8(m.errorText()));
    states_->setCurrentWidget(errorView_);
    return;
  }
  if (!m.distribution()) {
    states_->setCurrentIndex(0);
    return;
  }
  if (m.distribution()->coins().empty()) {
    setPlainText(*noneText_, fromUtf8(m.noneText()));
    states_->setCurrentWidget(noneText_);
    return;
  }
  states_->setCurrentWidget(scroller_);

  // The spread card shows only the distribution: made again after a read,
  // kept (with its painted bar) while ticks and sizes change.
  if (spread_ == nullptr || spreadRead_ != m.reads()) {
    retire(spread_);
    spread_ = spreadCard();
    // Remembers which read the card shows. Ticks and sizes that leave `reads()` unchanged then
    // keep the card.
    spreadRead_ = m.reads();
    spreadSlot_->layout()->addWidget(spread_);
  }

  const std::vector<CoinTableRow> rows = m.rows();
  const std::size_t shown = rows.size();
  rows_->sync(rows);
  filter_->setCurrentIndex(static_cast<int>(m.filter()));
  setPlainText(*showing_, fromUtf8(m.showingText(shown)));

  renderSplitCard();
  arrange();
}

// Needs a distribution, which `render()` has checked before it calls. The texts are written
// directly and not through `said_`, since the card is thrown away and made again on a change of
// language.
QWidget* CoinsPanelView::spreadCard() {
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations t(formats.words());
  auto* body = new QWidget();
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* head = new QHBoxLayout();
  auto* title = new QLabel();
  setPlainText(*title, fromUtf8(t.coinsSpreadTitle()));
  setTextLook(title, TextRole::titleSmall, 600);
  head->addWidget(title);
  head->addStretch(1);
  head->addWidget(mutedLabel(fromUtf8(model_->summaryText()), TextRole::bodySmall));
  layout->addLayout(head);
  layout->addWidget(new SpreadBar(SpreadBarData::of(formats, *model_->distribution())));
  layout->addWidget(findingCard());
  return new CoinCard(std::nullopt, body);
}

QWidget* CoinsPanelView::findingCard() {
  const bool standOut = !model_->standOutKeys().empty();
  // The same in every theme.
  const QColor colour = QColor::fromRgba(standOut ? kCoinWarningColour : kCoinCalmColour);
  auto* body = new QWidget();
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* icon = new QLabel();
  IconProvider::setPixmap(icon, standOut ? "error-outline" : "check-circle", 22, ThemeColour::fixed(colour));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(6);
  QLabel* title =
      colouredLabel(fromUtf8(model_->findingTitle()), TextRole::titleSmall, ThemeColour::fixed(colour), body, true);
  texts->addWidget(title);
  texts->addWidget(roleLabel(fromUtf8(model_->findingBody()), TextRole::bodyMedium, body, true));
  // The earlier button belongs to the card being replaced. The pointer stays null when the model
  // offers no review, so callers of `reviewButton()` must expect that.
  review_ = nullptr;
  if (auto review = model_->reviewText()) {
    review_ = new QPushButton(fromUtf8(*review));
    review_->setObjectName("coinsReview");
    setButtonKind(review_, ButtonKind::filled);
    review_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(review_, &QPushButton::clicked, this, [this] { model_->reviewStandOut(); });
    texts->addWidget(review_);
  }
  row->addLayout(texts, 1);
  return new CoinCard(std::nullopt, body, ThemeColour::fixed(withOpacity(colour, 0.08)),
                      ThemeColour::fixed(withOpacity(colour, 0.35)));
}

// Makes the parts that last: a hint for when nothing is chosen, and a block for when something is.
// `renderSplitCard()` shows one of the two and fills the block's slots.
void CoinsPanelView::buildSplitCard() {
  auto* body = new QWidget();
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  tickHint_ = mutedLabel(QString(), TextRole::bodyMedium, true);
  said_.label(tickHint_, [](T t) { return t.coinsSplitTick(); });
  layout->addWidget(tickHint_);
  chosenPart_ = new QWidget();
  auto* chosen = new QVBoxLayout(chosenPart_);
  chosen->setContentsMargins(0, 0, 0, 0);
  chosen->setSpacing(10);
  chosenTotal_ = new QLabel();
  chosen->addWidget(chosenTotal_);
  auto* sizeTitle = new QLabel();
  said_.label(sizeTitle, [](T t) { return t.coinsSizeTitle(); });
  // The label role's own colour is the buttons' ink: the card's ink here.
  setTextLook(sizeTitle, TextRole::labelLarge, 600, [](const Theme& theme) { return qcolor(theme.colors.onSurface); });
  chosen->addWidget(sizeTitle);
  // This slot and the plan's below keep the order of the block while their contents are made and
  // retired.
  sizesSlot_ = new QVBoxLayout();
  sizesSlot_->setContentsMargins(0, 0, 0, 0);
  chosen->addLayout(sizesSlot_);
  planSlot_ = new QVBoxLayout();
  planSlot_->setContentsMargins(0, 0, 0, 0);
  chosen->addLayout(planSlot_);
  split_ = new QPushButton();
  split_->setObjectName("coinsSplit");
  setButtonKind(split_, ButtonKind::filled);
  QObject::connect(split_, &QPushButton::clicked, this, [this] { unawaited(model_->split()); });
  chosen->addWidget(split_);
  layout->addWidget(chosenPart_);
  // An empty title and not `std::nullopt`: `renderSplitCard()` writes the title through
  // `titleLabel()`.
  asideCard_ = new CoinCard(QString(), body);
  // Index 0 puts the card above the stretch added in `build()`, which holds it at the top. The
  // cast relies on `aside_` having been given a `QVBoxLayout` there.
  static_cast<QVBoxLayout*>(aside_->layout())->insertWidget(0, asideCard_);
}

// The card's parts that follow the plan: the size options are kept while
// coins stay chosen (their field keeps what was typed and its focus); the
// before-and-after and the summary are made again.
void CoinsPanelView::renderSplitCard() {
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations t(formats.words());
  CoinsPanelModel& m = *model_;
  setPlainText(*asideCard_->titleLabel(), fromUtf8(m.asideTitle()));
  // No plan and a plan with nothing chosen are treated alike: the hint shows and the parts made
  // for a plan go.
  const bool chosen = m.plan() && !m.plan()->chosen().empty();
  tickHint_->setVisible(!chosen);
  chosenPart_->setVisible(chosen);
  retire(planPart_);
  planPart_ = nullptr;
  if (!chosen) {
    // With the last coin unticked the size options go too, so the next choice starts from its plan
    // and not from a size typed earlier.
    retire(sizes_);
    sizes_ = nullptr;
    return;
  }
  const app::CoinSplitPlan& plan = *m.plan();
  const QString total = fromUtf8(satsText(formats, plan.chosenSats()));
  chosenTotal_->setFont(coinDigitsFont(18, total));
  setPlainText(*chosenTotal_, total);
  if (sizes_ == nullptr) {
    sizes_ = new SplitSizeOptions(
        formats_, plan, [this](app::CoinSplitPlan next) { model_->setPlan(std::move(next)); }, true);
    sizesSlot_->addWidget(sizes_);
  } else {
    // The kept widget is told the new plan, for instance after another coin is ticked, while its
    // field survives.
    sizes_->setPlan(plan);
  }

  planPart_ = new QWidget();
  auto* layout = new QVBoxLayout(planPart_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(mutedLabel(fromUtf8(m.beforeText()), TextRole::bodySmall));
  layout->addWidget(new SpreadBar(SpreadBarData::of(formats, plan.distribution(), 16)));
  layout->addWidget(mutedLabel(fromUtf8(m.afterText()), TextRole::bodySmall));
  layout->addWidget(new SpreadBar(SpreadBarData::after(formats, plan)));
  layout->addSpacing(6);
  layout->addWidget(new CoinRow(fromUtf8(t.coinsNewCoins()), fromUtf8(m.newCoinsText()), true));
  layout->addWidget(new CoinRow(fromUtf8(t.coinsTransactions()), fromUtf8(m.transactionsText()), true));
  layout->addWidget(new CoinRow(fromUtf8(t.coinsNetworkFee()), fromUtf8(t.coinsNetworkFeeValue()), false));
  if (auto capped = m.cappedText()) layout->addWidget(mutedLabel(fromUtf8(*capped), TextRole::bodySmall, true));
  planSlot_->addWidget(planPart_);
  split_->setText(fromUtf8(m.splitButtonText()));
  split_->setEnabled(m.canSplit());
}

}  // namespace qm::ui
