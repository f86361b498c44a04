#include "app/ui/wallet/wallet_detail_view.h"

#include <QtCore/QAbstractTableModel>
#include <QtGui/QFontDatabase>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <map>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/shell/model/transaction_actions.h"
#include "app/ui/shell/transaction_inspector_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/wallet/coins_panel_view.h"
#include "app/ui/wallet/locked_coins_view.h"
#include "app/ui/wallet/stranded_payments_view.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/hover_row_delegate.h"
#include "app/ui/widgets/inline_name_editor.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "app/ui/widgets/on_the_way.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

constexpr int kColumns = 4;
constexpr int kTextRole = Qt::UserRole + 1;

QFont monospaced(int pointSizeDelta = 0, bool semiBold = false) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (pointSizeDelta != 0 && font.pointSize() > 0) font.setPointSize(font.pointSize() + pointSizeDelta);
  if (semiBold) font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

// The visible rows as table rows; each row's texts are made once, when the
// row arrives (again only when a refresh brought a changed row).
class WalletRowsTable final : public QAbstractTableModel {
 public:
  WalletRowsTable(WalletDetailScreen& model, const l10n::Formats& formats, QObject* parent)
      : QAbstractTableModel(parent), model_(model), formats_(formats) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : kColumns; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    const Entry& entry = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::AccessibleTextRole || role == kTextRole) {
      switch (index.column()) {
        case 0: return fromUtf8(entry.texts.date);
        case 1: return fromUtf8(entry.texts.party);
        case 2: return fromUtf8(entry.texts.status.text);
        default: return fromUtf8(entry.texts.amount);
      }
    }
    return QVariant();
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal) return QVariant();
    if (role == Qt::TextAlignmentRole) {
      // The amount's label sits at the end, over the amounts.
      return QVariant(static_cast<int>((section == kColumns - 1 ? Qt::AlignTrailing : Qt::AlignLeading) | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole) return QVariant();
    const l10n::AppLocalizations t(formats_.words());
    switch (section) {
      case 0: return fromUtf8(t.walletDetailColumnDate());
      case 1: return fromUtf8(t.walletDetailColumnCounterparty());
      case 2: return fromUtf8(t.walletDetailColumnStatus());
      default: return fromUtf8(t.walletDetailColumnAmount());
    }
  }
  bool canFetchMore(const QModelIndex& parent) const override {
    return !parent.isValid() && model_.hasMore() && !model_.loading() && !model_.loadingMore();
  }
  void fetchMore(const QModelIndex& parent) override {
    if (!parent.isValid()) model_.loadMore();
  }

  // Follows the screen's visible rows: appended rows are inserted, anything
  // else resets the table.
  void sync() {
    std::vector<const WalletTransaction*> visible = model_.visibleRows();
    bool extends = visible.size() >= rows_.size();
    for (std::size_t i = 0; extends && i < rows_.size(); ++i) extends = rows_[i].row == *visible[i];
    if (extends && visible.size() == rows_.size()) return;
    if (extends) {
      beginInsertRows(QModelIndex(), static_cast<int>(rows_.size()), static_cast<int>(visible.size()) - 1);
      for (std::size_t i = rows_.size(); i < visible.size(); ++i) rows_.push_back(entryOf(*visible[i]));
      endInsertRows();
      return;
    }
    beginResetModel();
    rows_.clear();
    for (const WalletTransaction* row : visible) rows_.push_back(entryOf(*row));
    endResetModel();
  }
  void setFormats(const l10n::Formats& formats) {
    formats_ = formats;
    made_.clear();
    beginResetModel();
    rows_.clear();
    endResetModel();
    sync();
  }
  const WalletTransaction* rowAt(int row) const {
    return row >= 0 && row < rowCount() ? &rows_[static_cast<std::size_t>(row)].row : nullptr;
  }
  const WalletRowTexts* textsAt(int row) const {
    return row >= 0 && row < rowCount() ? &rows_[static_cast<std::size_t>(row)].texts : nullptr;
  }
  int indexOf(const std::string& txid) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].row.txid == txid) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  struct Entry {
    WalletTransaction row;
    WalletRowTexts texts;
  };
  Entry entryOf(const WalletTransaction& row) {
    auto made = made_.find(row.txid);
    if (made == made_.end() || !(made->second.row == row)) {
      made = made_.insert_or_assign(row.txid, Entry{row, walletRowTexts(row, formats_)}).first;
    }
    return made->second;
  }

  WalletDetailScreen& model_;
  l10n::Formats formats_;
  std::vector<Entry> rows_;
  std::map<std::string, Entry> made_;
};

// The hover row's fill and "more" button from the shared delegate, then the
// four cells: the muted date, the avatar and the other side, the status pill
// and the signed amount at the end.
class WalletRowDelegate final : public HoverRowDelegate {
 public:
  WalletRowDelegate(const l10n::Catalogue& words, Options options, QTableView* view, WalletRowsTable& rows)
      : HoverRowDelegate(words, std::move(options), view), rows_(rows), view_(view) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    HoverRowDelegate::paint(painter, option, index);
    const WalletRowTexts* texts = rows_.textsAt(index.row());
    const WalletTransaction* row = rows_.rowAt(index.row());
    if (texts == nullptr || row == nullptr) return;
    auto theme = themeOf(view_);
    const DesktopTokens tokens = DesktopTokens::of(*theme);
    const bool rtl = option.direction == Qt::RightToLeft;
    // A selected row's fill is a tint over the view's background, not the
    // full highlight: its texts keep their own colours.
    const QColor ink = qcolor(theme->colors.onSurface);
    const QColor mutedInk = qcolor(tokens.mutedText);
    QRect r = option.rect.adjusted(kTextPadding, 0, -kTextPadding, -1);
    const bool last = index.column() == kColumns - 1;
    if (last) {
      if (rtl) {
        r.setLeft(r.left() + kMoreSize);
      } else {
        r.setRight(r.right() - kMoreSize);
      }
    }
    const Qt::Alignment start = leadingSide(option.direction);
    const Qt::Alignment end = trailingSide(option.direction);
    painter->save();
    QFont font = option.font;
    switch (index.column()) {
      case 0: {
        if (font.pointSize() > 1) font.setPointSize(font.pointSize() - 1);
        painter->setFont(font);
        painter->setPen(mutedInk);
        drawLine(painter, r, start, fromUtf8(texts->date));
        break;
      }
      case 1: {
        constexpr int kAvatar = 20;
        const int y = r.center().y() - kAvatar / 2;
        const QRect circle(rtl ? r.right() - kAvatar + 1 : r.left(), y, kAvatar, kAvatar);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(qcolor(theme->colors.primaryContainer));
        painter->drawEllipse(circle);
        const QString party = fromUtf8(texts->party);
        QFont initial = font;
        if (initial.pointSize() > 3) initial.setPointSize(initial.pointSize() - 2);
        painter->setFont(initial);
        painter->setPen(qcolor(theme->colors.onPrimaryContainer));
        painter->drawText(circle, Qt::AlignCenter, party.left(1).toUpper());
        QRect text = r;
        if (rtl) {
          text.setRight(circle.left() - 8);
        } else {
          text.setLeft(circle.right() + 8);
        }
        painter->setFont(font);
        painter->setPen(ink);
        drawLine(painter, text, start, party);
        break;
      }
      case 2: {
        const PillColours colours = pillColours(texts->status.tone, theme->colors);
        QFont small = font;
        if (small.pointSize() > 2) small.setPointSize(small.pointSize() - 2);
        const QFontMetrics metrics(small);
        const QString label = fromUtf8(texts->status.text);
        const int width = std::min(metrics.horizontalAdvance(label) + 16, r.width());
        const int height = metrics.height() + 4;
        const QRect pill(rtl ? r.right() - width + 1 : r.left(), r.center().y() - height / 2, width, height);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(qcolor(colours.fill));
        painter->drawRoundedRect(pill, height / 2.0, height / 2.0);
        painter->setFont(small);
        painter->setPen(qcolor(colours.text));
        painter->drawText(pill, Qt::AlignCenter, label);
        break;
      }
      default: {
        QFont digits = monospaced();
        digits.setPointSize(font.pointSize() > 0 ? font.pointSize() : digits.pointSize());
        painter->setFont(digits);
        painter->setPen(texts->received ? QColor(0x2e, 0x9d, 0x4f) : ink);
        painter->drawText(r, static_cast<int>(end | Qt::AlignVCenter) | Qt::TextSingleLine, fromUtf8(texts->amount));
        break;
      }
    }
    painter->restore();
  }

 private:
  static void drawLine(QPainter* painter, const QRect& r, Qt::Alignment align, const QString& text) {
    const QString shown = painter->fontMetrics().elidedText(outsideText(text), Qt::ElideRight, r.width());
    painter->drawText(r, static_cast<int>(align | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
  }

  WalletRowsTable& rows_;
  QTableView* view_;
};

// ---- the view ----

WalletDetailView::WalletDetailView(std::unique_ptr<WalletDetailScreen> model, std::function<l10n::Formats()> formats,
                                   TransactionInspectorModel::Deps inspector, Navigator* navigator,
                                   Services* services, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      formatsNow_(std::move(formats)),
      formats_(formatsNow_()),
      navigator_(navigator),
      inspectorDeps_(std::move(inspector)),
      services_(services) {
  setObjectName("walletDetail");
  build();
  relabel();
  listener_ = model_->addListener([this] { render(); });
  render();
}

WalletDetailView::~WalletDetailView() {
  // The panel reaches the screen's model: it goes first.
  delete coinsPanel_;
  coinsPanel_ = nullptr;
  model_->removeListener(listener_);
  if (stranded_ != nullptr) stranded_->model().removeListener(strandedListener_);
  delete inspectorView_;
  inspectorModel_.reset();
  table_->removeEventFilter(this);
  table_->viewport()->removeEventFilter(this);
}

void WalletDetailView::relabel() {
  const l10n::AppLocalizations t(formats_.words());
  setPlainText(*unit_, fromUtf8(t.unitBsv()));
  receive_->setText(fromUtf8(t.walletDetailReceive()));
  send_->setText(fromUtf8(t.walletDetailSend()));
  sendMore_->setToolTip(fromUtf8(t.walletDetailMoreWaysToSend()));
  sendMore_->setAccessibleName(fromUtf8(t.walletDetailMoreWaysToSend()));
  menu_->setToolTip(fromUtf8(t.walletDetailMenuTooltip()));
  menu_->setAccessibleName(fromUtf8(t.walletDetailMenuTooltip()));
  activityTab_->setText(fromUtf8(t.walletDetailTabActivity()));
  coinsTab_->setText(fromUtf8(t.walletDetailTabCoins()));
  const std::string segments[] = {t.walletDetailFilterAll(), t.txReceived(), t.txSent(), t.txStatusPending()};
  for (std::size_t i = 0; i < segments_.size() && i < std::size(segments); ++i) {
    segments_[i]->setText(fromUtf8(segments[i]));
  }
  search_->setPlaceholderText(fromUtf8(t.walletDetailFilterHint()));
  search_->setAccessibleName(fromUtf8(t.walletDetailFilterHint()));
  table_->setAccessibleName(fromUtf8(t.walletDetailTabActivity()));
}

void WalletDetailView::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroller_ = new QScrollArea(this);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(true);
  scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroller_);
  content_ = new QWidget();
  content_->setMinimumWidth(kMinimumWidth);
  scroller_->setWidget(content_);

  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* column = new QVBoxLayout();
  column->setContentsMargins(20, 16, 20, 0);
  row->addLayout(column, 1);

  // Header.
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  auto* left = new QVBoxLayout();
  auto* first = new QHBoxLayout();
  first->setSpacing(8);
  WalletDetailScreen* model = model_.get();
  name_ = new InlineNameEditor(
      formats_, model->name(), 40,
      [model](std::string name) { return model->rename(std::move(name)); },
      [model](const std::string& message) { model->renameFailed(message); });
  setTextRole(name_, TextRole::headlineSmall);
  first->addWidget(name_, 0, Qt::AlignVCenter);
  badges_ = new QHBoxLayout();
  badges_->setSpacing(6);
  first->addLayout(badges_);
  // The type text and the spendable line are cut with an ellipsis where
  // the header runs out of room.
  type_ = new ElidedLabel();
  setTextRole(type_, TextRole::bodySmall);
  first->addWidget(type_);
  first->addStretch(1);
  left->addLayout(first);
  auto* second = new QHBoxLayout();
  second->setSpacing(6);
  balance_ = new QLabel();
  balance_->setFont(monospaced(8, true));
  balance_->setObjectName("walletBalance");
  second->addWidget(balance_, 0, Qt::AlignBaseline);
  unit_ = new QLabel();
  setTextRole(unit_, TextRole::bodyMedium);
  second->addWidget(unit_, 0, Qt::AlignBaseline);
  // In place of the figure and its unit while the balance is not known.
  balanceNotKnown_ = new QLabel();
  balanceNotKnown_->setObjectName("walletBalanceNotKnown");
  setTextRole(balanceNotKnown_, TextRole::headlineSmall);
  balanceNotKnown_->hide();
  second->addWidget(balanceNotKnown_, 0, Qt::AlignBaseline);
  spendable_ = new ElidedLabel();
  setTextRole(spendable_, TextRole::bodySmall);
  second->addWidget(spendable_, 0, Qt::AlignBaseline);
  second->addStretch(1);
  spendableRow_ = second;
  left->addLayout(second);
  historyRow_ = new QHBoxLayout();
  historyRow_->setContentsMargins(0, 4, 0, 0);
  historyRow_->addStretch(1);
  left->addLayout(historyRow_);
  // Why the last lookup of an owed history failed, under the line that
  // says when it is tried again.
  historyReason_ = new QLabel();
  historyReason_->setObjectName("walletHistoryReason");
  setTextRole(historyReason_, TextRole::bodySmall);
  historyReason_->setWordWrap(true);
  historyReason_->setContentsMargins(0, 4, 0, 0);
  historyReason_->hide();
  left->addWidget(historyReason_);
  header->addLayout(left, 1);

  receive_ = new QPushButton(IconProvider::icon("arrow-south-west"), QString());
  setButtonKind(receive_, ButtonKind::outlined);
  QObject::connect(receive_, &QPushButton::clicked, this, [this] { model_->receive(); });
  header->addWidget(receive_, 0, Qt::AlignBottom);

  // The split send button: the main part rounded on its start side only,
  // the chevron beside it on its end side only.
  auto* split = new QHBoxLayout();
  split->setSpacing(1);
  send_ = new QPushButton(IconProvider::icon("arrow-north-east"), QString());
  send_->setObjectName("splitSendMain");
  setButtonKind(send_, ButtonKind::filled);
  setButtonJoin(send_, ButtonJoin::start);
  QObject::connect(send_, &QPushButton::clicked, this, [this] { model_->send(); });
  split->addWidget(send_);
  sendMore_ = new QPushButton();
  sendMore_->setObjectName("splitSendMore");
  setButtonKind(sendMore_, ButtonKind::filled);
  setButtonJoin(sendMore_, ButtonJoin::end);
  sendMore_->setFixedWidth(34);
  sendMore_->setIcon(IconProvider::icon("chevron-down"));
  QObject::connect(sendMore_, &QPushButton::clicked, this, [this] { openSendMenu(); });
  split->addWidget(sendMore_);
  header->addLayout(split);
  header->setAlignment(split, Qt::AlignBottom);

  menu_ = new QToolButton();
  menu_->setIcon(IconProvider::icon("more-horizontal"));
  menu_->setAutoRaise(true);
  QObject::connect(menu_, &QToolButton::clicked, this, [this] { openActionMenu(); });
  header->addWidget(menu_, 0, Qt::AlignBottom);
  column->addLayout(header);

  readModelNotice_ = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::error, this, true);
  readModelNotice_->setObjectName("walletReadModelNotice");
  readModelNotice_->setContentsMargins(0, 8, 0, 0);
  readModelNotice_->hide();
  column->addWidget(readModelNotice_);

  // Tabs.
  auto* tabs = new QHBoxLayout();
  tabs->setContentsMargins(0, 12, 0, 4);
  activityTab_ = new QPushButton();
  coinsTab_ = new QPushButton();
  for (QPushButton* tab : {activityTab_, coinsTab_}) {
    tab->setCheckable(true);
    setButtonKind(tab, ButtonKind::text);
    tabs->addWidget(tab);
  }
  tabs->addStretch(1);
  QObject::connect(activityTab_, &QPushButton::clicked, this, [this] { model_->setShowCoins(false); });
  QObject::connect(coinsTab_, &QPushButton::clicked, this, [this] { model_->setShowCoins(true); });
  column->addLayout(tabs);

  // Filters.
  filters_ = new QWidget();
  auto* filterRow = new QHBoxLayout(filters_);
  filterRow->setContentsMargins(0, 4, 0, 8);
  filterRow->setSpacing(1);
  auto* group = new QButtonGroup(filters_);
  group->setExclusive(true);
  const char* const segments[] = {"all", "received", "sent", "pending"};
  // One segmented choice: four chips joined side by side.
  for (const char* value : segments) {
    auto* button = new QPushButton();
    button->setCheckable(true);
    button->setProperty("segment", QString::fromUtf8(value));
    markChip(button);
    const std::size_t at = segments_.size();
    setButtonJoin(button, at == 0 ? ButtonJoin::start : at + 1 == std::size(segments) ? ButtonJoin::end
                                                                                       : ButtonJoin::middle);
    group->addButton(button);
    filterRow->addWidget(button);
    segments_.push_back(button);
    const std::string chosen = value;
    QObject::connect(button, &QPushButton::clicked, this, [this, chosen] { model_->chooseSegment(chosen); });
  }
  filterRow->addStretch(1);
  search_ = new QLineEdit();
  search_->setMaximumWidth(260);
  search_->addAction(IconProvider::icon("search"), QLineEdit::LeadingPosition);
  search_->setClearButtonEnabled(true);
  QObject::connect(search_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_->setSearch(text.toStdString()); });
  filterRow->addWidget(search_);
  column->addWidget(filters_);

  // The stranded payments banner's place, filled by placeStrandedBanner.
  strandedSlot_ = new QWidget();
  auto* strandedLayout = new QVBoxLayout(strandedSlot_);
  strandedLayout->setContentsMargins(0, 0, 0, 8);
  strandedSlot_->hide();
  column->addWidget(strandedSlot_);

  lockedSummary_ = new LockedCoinsSummary(formats_, [this] { unawaited(model_->openLockedCoins()); });
  column->addWidget(lockedSummary_);

  // The shared-address banner's place, right above the table, filled by placeSharedAddressBanner.
  sharedAddressSlot_ = new QWidget();
  auto* sharedLayout = new QVBoxLayout(sharedAddressSlot_);
  // No margin of its own: an empty banner takes no room.
  sharedLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(sharedAddressSlot_);

  // Table.
  body_ = new QStackedWidget();
  table_ = new QTableView();
  table_->setObjectName("walletActivity");
  rows_ = new WalletRowsTable(*model_, formats_, table_);
  table_->setModel(rows_);
  HoverRowDelegate::Options options;
  options.onTap = [this](const QModelIndex& index) {
    const WalletTransaction* row = rows_->rowAt(index.row());
    if (row == nullptr) return;
    // Taken before the call: the screen redraws inside it, and the rows
    // follow.
    const std::string txid = row->txid;
    model_->tapRow(txid);
  };
  options.actions = [this](const QModelIndex& index) {
    const WalletTransaction* row = rows_->rowAt(index.row());
    if (row == nullptr) return std::vector<RowAction>();
    return transactionActions(inspectorDeps_.actions, navigator_, row->txid, model_->walletId());
  };
  delegate_ = new WalletRowDelegate(formats_.words(), std::move(options), table_, *rows_);
  table_->setItemDelegate(delegate_);
  // The labels stand where the rows' texts do, the amount's clear of the
  // rows' actions button.
  new HoverRowHeader(HoverRowHeader::Options{0, true}, table_);
  table_->horizontalHeader()->setFixedHeight(30);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->setFrameShape(QFrame::NoFrame);
  table_->horizontalHeader()->setHighlightSections(false);
  table_->horizontalHeader()->setSectionsClickable(false);
  table_->verticalHeader()->hide();
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->installEventFilter(this);
  table_->viewport()->installEventFilter(this);
  QObject::connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    model_->scrolled(static_cast<double>(table_->verticalScrollBar()->maximum() - value));
  });
  body_->addWidget(table_);
  emptyText_ = new QLabel();
  emptyText_->setAlignment(Qt::AlignCenter);
  setTextRole(emptyText_, TextRole::bodyMedium);
  body_->addWidget(emptyText_);
  // The first page being read: a centred progress indicator.
  firstPage_ = new QWidget();
  auto* firstPageLayout = new QVBoxLayout(firstPage_);
  firstPageLayout->addStretch(1);
  firstPageLayout->addWidget(new ProgressCircle(32, 3, firstPage_), 0, Qt::AlignCenter);
  firstPageLayout->addStretch(1);
  body_->addWidget(firstPage_);
  column->addWidget(body_, 1);
  // A further page being read: a small one under the rows.
  morePage_ = new QWidget();
  auto* moreLayout = new QHBoxLayout(morePage_);
  moreLayout->setContentsMargins(0, 8, 0, 8);
  moreLayout->addStretch(1);
  moreLayout->addWidget(new ProgressCircle(18, 2, morePage_));
  moreLayout->addStretch(1);
  morePage_->hide();
  column->addWidget(morePage_);

  // The coins tab's panel, made when the tab is chosen.
  coinsSlot_ = new QWidget();
  auto* coinsLayout = new QVBoxLayout(coinsSlot_);
  coinsLayout->setContentsMargins(0, 0, 0, 0);
  coinsSlot_->hide();
  column->addWidget(coinsSlot_, 1);

  // Inspector: the slot beside the table; its content is made per row.
  inspector_ = new QWidget();
  inspector_->setObjectName("walletInspector");
  inspector_->setFixedWidth(kInspectorWidth);
  auto* inspectorLayout = new QVBoxLayout(inspector_);
  inspectorLayout->setContentsMargins(0, 0, 0, 0);
  inspector_->hide();
  row->addWidget(inspector_);
}

void WalletDetailView::setCoinsPanelFactory(std::function<CoinsPanelView*()> factory) {
  coinsFactory_ = std::move(factory);
  render();
}

void WalletDetailView::placeStrandedBanner(StrandedPaymentsBanner* banner) {
  if (stranded_ != nullptr) {
    stranded_->model().removeListener(strandedListener_);
    delete stranded_;
  }
  stranded_ = banner;
  strandedSlot_->layout()->addWidget(banner);
  strandedListener_ = banner->model().addListener([this] { showStrandedSlot(); });
  showStrandedSlot();
}

void WalletDetailView::placeSharedAddressBanner(QWidget* banner) {
  QLayout* layout = sharedAddressSlot_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  layout->addWidget(banner);
}

// The slot rather than the banner is hidden on the coins tab: the banner
// shows and hides itself as its payments come and go.
void WalletDetailView::showStrandedSlot() {
  strandedSlot_->setVisible(stranded_ != nullptr && !model_->showCoins() && stranded_->model().shows());
}

void WalletDetailView::render() {
  const l10n::AppLocalizations t(formats_.words());
  setThemedPalette(table_, {{QPalette::Base, &DesktopTokens::background}});
  send_->setIcon(IconProvider::icon("arrow-north-east", &ColorScheme::onPrimary));
  sendMore_->setIcon(IconProvider::icon("chevron-down", &ColorScheme::onPrimary));
  for (QWidget* muted : {static_cast<QWidget*>(type_), static_cast<QWidget*>(unit_), static_cast<QWidget*>(spendable_),
                         static_cast<QWidget*>(balanceNotKnown_), static_cast<QWidget*>(historyReason_)}) {
    setThemedPalette(muted, {{QPalette::WindowText, &DesktopTokens::mutedText}});
  }
  setTextColour(readModelNotice_, &ColorScheme::error);
  WalletDetailScreen& m = *model_;
  if (const std::optional<std::string> notice = m.readModelNotice()) {
    setPlainText(*readModelNotice_, fromUtf8(*notice));
    readModelNotice_->show();
  } else {
    readModelNotice_->hide();
  }
  name_->setCurrentName(m.name());
  scroller_->setAccessibleName(fromUtf8(m.name()));
  if (m.renameRequests() != renameRequestsSeen_) {
    renameRequestsSeen_ = m.renameRequests();
    name_->edit();
  }
  while (QLayoutItem* item = badges_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (m.paymentKey()) badges_->addWidget(new Brc100Badge(formats_.words(), false));
  if (m.isActive()) badges_->addWidget(new StatusPill(fromUtf8(t.badgeActive()), PillTone::neutral));
  if (m.kind() == app::WalletKind::agent) {
    badges_->addWidget(new StatusPill(fromUtf8(t.walletDetailAgentWallet()), PillTone::waiting));
  }
  type_->setText(fromUtf8(m.typeText().value_or("")));
  // A balance whose history is not checked says so beside it.
  const QString history = fromUtf8(m.historyText().value_or(""));
  if (historyPill_ == nullptr || historyPill_->label() != history) {
    delete historyPill_;
    historyPill_ = nullptr;
    if (!history.isEmpty()) {
      historyPill_ = new StatusPill(history, m.keysHere() ? PillTone::waiting : PillTone::bad);
      historyPill_->setObjectName(m.keysHere() ? "walletHistoryPending" : "walletKeysNotHere");
      historyPill_->setAccessibleName(history);
      historyRow_->insertWidget(0, historyPill_);
    }
  }
  // A balance not known yet is said in words where the figure stands, with
  // no unit beside it; during a back-off, why the last lookup failed under
  // the line that says when it is tried again.
  const bool known = m.balanceKnown();
  QLabel* const figure = known ? balance_ : balanceNotKnown_;
  setPlainText(*figure, fromUtf8(m.balanceText()));
  balance_->setVisible(known);
  unit_->setVisible(known);
  balanceNotKnown_->setVisible(!known);
  const std::optional<std::string> reason = m.historyReason();
  setPlainText(*historyReason_, fromUtf8(reason.value_or("")));
  historyReason_->setVisible(reason.has_value());
  const std::string spendable = m.spendableText().value_or("");
  const std::optional<BigInt> waiting = m.onTheWay();
  if (waiting && navigator_ != nullptr) {
    // Money on the way: the line is a link that explains it.
    if (onTheWayShown_ != spendable) {
      delete onTheWayLink_;
      onTheWayLink_ = new OnTheWayLink(*navigator_, formatsNow_, fromUtf8(spendable), *waiting);
      setTextRole(onTheWayLink_, TextRole::bodySmall);
      spendableRow_->insertWidget(spendableRow_->indexOf(spendable_), onTheWayLink_, 0, Qt::AlignBaseline);
      onTheWayShown_ = spendable;
    }
    spendable_->hide();
  } else {
    delete onTheWayLink_;
    onTheWayLink_ = nullptr;
    onTheWayShown_.clear();
    spendable_->setText(fromUtf8(spendable));
    spendable_->show();
  }
  receive_->setVisible(m.keysHere());
  sendMore_->setVisible(!m.sendMenu().empty());
  send_->setVisible(m.sendMenu().size() > 0 && m.sendMenu()[0].entry == SendEntry::toContact);

  activityTab_->setChecked(!m.showCoins());
  coinsTab_->setChecked(m.showCoins());
  // One tab alone is no choice: none while the coins are not offered.
  activityTab_->setVisible(m.offersCoins());
  coinsTab_->setVisible(m.offersCoins());
  const std::string segment = m.filterSegment();
  for (QPushButton* button : segments_) button->setChecked(button->property("segment").toString().toStdString() == segment);
  filters_->setVisible(!m.showCoins());
  showStrandedSlot();

  rows_->sync();
  if (m.loading()) {
    body_->setCurrentWidget(firstPage_);
  } else if (rows_->rowCount() == 0) {
    setPlainText(*emptyText_, fromUtf8(m.emptyText()));
    body_->setCurrentWidget(emptyText_);
  } else {
    body_->setCurrentWidget(table_);
  }
  body_->setVisible(!m.showCoins());
  morePage_->setVisible(!m.showCoins() && m.loadingMore());
  if (m.showCoins()) {
    lockedSummary_->hide();
  } else {
    lockedSummary_->setData(m.locks(), m.tip(), m.unlockFees());
  }
  if (m.showCoins() && coinsPanel_ == nullptr && coinsFactory_) {
    coinsPanel_ = coinsFactory_();
    coinsSlot_->layout()->addWidget(coinsPanel_);
  } else if (!m.showCoins() && coinsPanel_ != nullptr) {
    delete coinsPanel_;
    coinsPanel_ = nullptr;
  }
  coinsSlot_->setVisible(m.showCoins());
  syncSelection();
  const WalletTransaction* inspected = m.showCoins() ? nullptr : m.inspectedRow();
  renderInspector(inspected);
  content_->setMinimumWidth(inspected != nullptr ? kMinimumWidthWithInspector : kMinimumWidth);
  followActionMenu();
}

void WalletDetailView::syncSelection() {
  const auto& selected = model_->selectedTxid();
  const int index = selected ? rows_->indexOf(*selected) : -1;
  if (index < 0) {
    table_->clearSelection();
    return;
  }
  // Through the selection model: QTableView::selectRow picks the row by
  // the column under the view's leading edge, which in a right-to-left
  // layout whose columns fill the view exactly is no column at all.
  const QModelIndex first = rows_->index(index, 0);
  table_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
  table_->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  table_->scrollTo(first);
}

void WalletDetailView::renderInspector(const WalletTransaction* row) {
  if (row == nullptr) {
    inspector_->hide();
    delete inspectorView_;
    inspectorView_ = nullptr;
    inspectorModel_.reset();
    return;
  }
  InspectedTransaction input;
  input.txid = row->txid;
  input.walletId = model_->walletId();
  input.amount = row->amount;
  input.incoming = row->type == TransactionType::received;
  input.toSelf = row->isToSelf;
  input.counterparty = row->partyText(formats_.words());
  input.time = row->time;
  input.status = desktopTransactionStatusPill(formats_.words(), row->status);
  if (inspectorModel_ && inspectorModel_->input().txid == row->txid) {
    inspectorModel_->setInput(std::move(input));
  } else {
    // Another row: a new inspector, not the old one updated.
    delete inspectorView_;
    WalletDetailScreen* screen = model_.get();
    inspectorModel_ = std::make_shared<TransactionInspectorModel>(
        inspectorDeps_, std::move(input), [screen] { screen->clearSelection(); }, navigator_);
    inspectorModel_->load();
    // Made in its place, so it takes the window's theme from the start.
    inspectorView_ = new TransactionInspectorView(inspectorModel_, services_, navigator_, inspector_);
    inspector_->layout()->addWidget(inspectorView_);
  }
  inspector_->show();
}

void WalletDetailView::openSendMenu() {
  if (sendMenu_ != nullptr && sendMenu_->isVisible()) {
    sendMenu_->close();
    return;
  }
  delete sendMenu_;
  sendMenu_ = new QMenu(this);
  for (const SendMenuItem& item : model_->sendMenu()) {
    const char* icon = item.entry == SendEntry::toContact   ? "person-outline"
                       : item.entry == SendEntry::toAddress ? "hash"
                       : item.entry == SendEntry::toWallet  ? "swap"
                                                            : "key";
    QString text = fromUtf8(item.text);
    // The compact badge's text at the entry's end, where a menu puts its keys.
    if (item.brcBadge) text += QStringLiteral("\t") + Brc100Badge(formats_.words(), true).text();
    QAction* action = sendMenu_->addAction(IconProvider::icon(icon), text);
    const SendEntry entry = item.entry;
    QObject::connect(action, &QAction::triggered, this, [this, entry] {
      switch (entry) {
        case SendEntry::toContact: model_->send(); break;
        case SendEntry::toAddress: unawaited(model_->sendToAddress()); break;
        case SendEntry::toWallet: unawaited(model_->moveToMyWallet()); break;
        case SendEntry::paymentKey: unawaited(model_->payPaymentKey()); break;
      }
    });
  }
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QPoint corner = rtl ? sendMore_->rect().bottomLeft() : sendMore_->rect().bottomRight();
  QPoint at = sendMore_->mapToGlobal(corner);
  if (!rtl) at.rx() -= sendMenu_->sizeHint().width();
  sendMenu_->popup(at);
}

void WalletDetailView::openActionMenu() {
  delete actionMenu_;
  actionMenu_ = new QMenu(this);
  for (const WalletMenuItem& item : model_->menuItems()) {
    if (item.dividerAbove) actionMenu_->addSeparator();
    const char* icon = "edit";
    switch (item.icon) {
      case WalletMenuIcon::starFilled: icon = "star"; break;
      case WalletMenuIcon::starOutline: icon = "star-outline"; break;
      case WalletMenuIcon::pencil: icon = "edit"; break;
      case WalletMenuIcon::category: icon = "category"; break;
      case WalletMenuIcon::qrCode: icon = "qr-code"; break;
      case WalletMenuIcon::download: icon = "download"; break;
      case WalletMenuIcon::branchingArrow: icon = "branching-arrow"; break;
      case WalletMenuIcon::ringChart: icon = "ring-chart"; break;
      case WalletMenuIcon::clockLock: icon = "lock-clock"; break;
      case WalletMenuIcon::key: icon = "key"; break;
      case WalletMenuIcon::circularArrow: icon = "refresh"; break;
      case WalletMenuIcon::globeSearch: icon = "globe-search"; break;
      case WalletMenuIcon::deleteForever: icon = "delete-forever"; break;
    }
    QAction* action = item.danger ? actionMenu_->addAction(IconProvider::icon(icon, &ColorScheme::error),
                                                           fromUtf8(item.text))
                                  : actionMenu_->addAction(IconProvider::icon(icon), fromUtf8(item.text));
    action->setEnabled(item.enabled);
    action->setData(QString::fromStdString(item.value));
    // The entry as it reads when chosen: an open menu follows the model.
    QObject::connect(action, &QAction::triggered, this,
                     [this, action] { unawaited(model_->onMenu(action->data().toString().toStdString())); });
  }
  actionMenu_->popup(menu_->mapToGlobal(QPoint(0, menu_->height())));
}

void WalletDetailView::followActionMenu() {
  // An open menu reads as the model does now, but for a "Resume Import" it
  // showed, which stays one once its import ended (the model says when);
  // the entries keep their places, only their words, values and states
  // change.
  if (actionMenu_ == nullptr || !actionMenu_->isVisible()) return;
  std::vector<QAction*> actions;
  std::vector<std::string> shown;
  for (QAction* action : actionMenu_->actions()) {
    if (action->isSeparator()) continue;
    actions.push_back(action);
    shown.push_back(action->data().toString().toStdString());
  }
  const std::vector<WalletMenuItem> items = model_->menuItemsFollowing(shown);
  if (actions.size() != items.size()) return;
  for (std::size_t i = 0; i < items.size(); ++i) {
    actions[i]->setText(fromUtf8(items[i].text));
    actions[i]->setData(QString::fromStdString(items[i].value));
    actions[i]->setEnabled(items[i].enabled);
  }
}

bool WalletDetailView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_->viewport() && event->type() == QEvent::Resize) {
    // The columns share the width 3 : 6 : 3 : 3.
    const int width = table_->viewport()->width();
    const int unit = width / 15;
    table_->setColumnWidth(0, 3 * unit);
    table_->setColumnWidth(1, 6 * unit);
    table_->setColumnWidth(2, 3 * unit);
    table_->setColumnWidth(3, width - 12 * unit);
  }
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Down: model_->move(+1); return true;
      case Qt::Key_Up: model_->move(-1); return true;
      case Qt::Key_Escape:
        if (!model_->selectedTxid()) return false;
        model_->clearSelection();
        return true;
      default: return false;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void WalletDetailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (firstShown_) return;
  firstShown_ = true;
  // After the first paint, as a task of its own.
  QMetaObject::invokeMethod(this, [this] { model_->firstFrameShown(); }, Qt::QueuedConnection);
}

void WalletDetailView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && listener_ != 0) {
    formats_ = formatsNow_();
    relabel();
    name_->setFormats(formats_);
    lockedSummary_->setFormats(formats_);
    delegate_->setWords(formats_.words());
    rows_->setFormats(formats_);
    render();
  }
  if (event->type() == QEvent::PaletteChange && listener_ != 0) {
    // The colours set from the theme (the muted lines, the icons on the
    // send button, the column labels) follow a new one, once the theme has
    // set the text roles' own colours.
    table_->horizontalHeader()->viewport()->update();
    QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
  }
  if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::PaletteChange) table_->viewport()->update();
}

}  // namespace qm::ui
