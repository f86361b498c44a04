/*
 * Shows the wallets' transactions in a table with filter chips, a search field and an inspector
 * beside it, all led by one ActivityPaneModel. Clicks, typing, keys and scrolling go to that
 * model, and its listener runs modelChanged(), which brings the widgets into line with it. The
 * rows take a second path: the paged table model turns each one into a list of texts, and the
 * delegate paints from those texts alone. The factory at the end makes model and pane together and
 * ties them to the shell's wallets and language.
 */
#include "app/ui/shell/activity_pane.h"

#include <algorithm>
#include <cmath>

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/paged_table_model.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/shell/model/activity_composition.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/transaction_inspector_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/shaped_text.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/hover_row_delegate.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

constexpr int kSidePadding = 24;
constexpr int kAvatarSize = 20;
constexpr int kSearchMaxWidth = 260;
// The columns' shares of the width.
constexpr int kColumnShares[] = {3, 5, 3, 3, 3};
// Must stay the sum of kColumnShares: 3 + 5 + 3 + 3 + 3 = 17.
constexpr int kShareTotal = 17;

// The texts a row's page gives, by position: the five columns first, then
// what only the delegate draws.
enum Text { date, counterparty, wallet, pill, amount, initial, tone, incoming };

// The order must match the Text enum, by which the delegate picks its texts. Values that are not
// texts travel as such: the tone as its number, read back with toInt(), and incoming as "1" or an
// empty string.
QStringList rowTexts(const ActivityRowLook& look) {
  return {fromUtf8(look.date),        fromUtf8(look.counterparty),
          fromUtf8(look.wallet),      fromUtf8(look.status.text),
          fromUtf8(look.amount),      fromUtf8(look.initial),
          QString::number(static_cast<int>(look.status.tone)),
          look.incoming ? QStringLiteral("1") : QString()};
}

// One header for each column, in the order of the first five values of Text.
QStringList headerTexts(const l10n::Catalogue& catalogue) {
  const l10n::AppLocalizations l10n(catalogue);
  return {fromUtf8(l10n.desktopColumnDate()), fromUtf8(l10n.desktopColumnCounterparty()),
          fromUtf8(l10n.desktopColumnWallet()), fromUtf8(l10n.desktopColumnStatus()),
          fromUtf8(l10n.desktopColumnAmountSats())};
}

}  // namespace

// Paints an activity row: the date small and muted, the counterparty's
// avatar letter and text, the wallet, the status pill, and the signed amount
// at the end in the monospaced face (green when incoming), all from texts
// made when the page arrived.
class ActivityRowDelegate final : public HoverRowDelegate {
 public:
  // The view and the table model are only borrowed. The amount's font is made once here rather
  // than at each paint.
  ActivityRowDelegate(const l10n::Catalogue& l10n, Options options, QTableView* view,
                      PagedTableModel<ActivityRow>* rows)
      : HoverRowDelegate(l10n, std::move(options), view), view_(view), rows_(rows), amountFont_(monospaceFont(12)) {}

 protected:
  void paintContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                    const QRect& cell) const override {
    const QStringList& texts = rows_->displayRow(index.row());
    const bool rtl = option.direction == Qt::RightToLeft;
    const int column = index.column();
    QRect content = cell;
    // The row's spacing of 24 at both ends (12 of it is the cell padding).
    if (column == 0) (rtl ? content.setRight(content.right() - 12) : content.setLeft(content.left() + 12));
    // Right to left, the last column stands at the left edge of the row, so there the space is
    // taken from its left side.
    if (column == kColumnCount - 1) (rtl ? content.setLeft(content.left() + 12) : content.setRight(content.right() - 12));
    const auto theme = themeOf(view_);
    const QColor onSurface = qcolor(theme->colors.onSurface);
    const QColor muted = qcolor(tokens().mutedText);
    const int leading = static_cast<int>(leadingSide(option.direction) | Qt::AlignVCenter);
    const int trailing = static_cast<int>(trailingSide(option.direction) | Qt::AlignVCenter);
    // The branches change pen, brush and render hints; restore() at the end keeps this from
    // reaching the next cell.
    painter->save();
    switch (column) {
      case Text::date: {
        QFont font = option.font;
        font.setPixelSize(12);
        drawLine(painter, font, muted, content, leading, texts[Text::date]);
        break;
      }
      case Text::counterparty: {
        // QRect::right() is the last pixel inside, hence the + 1. Right to left, a content from
        // 100 to 299 puts the circle at 299 + 1 - 20 = 280, so it ends on 299.
        const QRect circle(rtl ? content.right() + 1 - kAvatarSize : content.left(),
                           content.top() + (content.height() - kAvatarSize) / 2, kAvatarSize, kAvatarSize);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(qcolor(theme->colors.primaryContainer));
        painter->drawEllipse(circle);
        QFont letterFont = option.font;
        letterFont.setPixelSize(10);
        letterFont.setWeight(QFont::DemiBold);
        painter->setPen(qcolor(theme->colors.onPrimaryContainer));
        texts_.drawLine(*painter, letterFont, circle, Qt::AlignCenter, outsideText(texts[Text::initial]), -1);
        // The text gets what the circle leaves, 8 pixels clear of it. A circle over pixels 0 to 19
        // lets the text start at 28.
        QRect text = content;
        (rtl ? text.setRight(circle.left() - 8) : text.setLeft(circle.right() + 1 + 8));
        drawLine(painter, option.font, onSurface, text, leading, texts[Text::counterparty]);
        break;
      }
      case Text::wallet: drawLine(painter, option.font, onSurface, content, leading, texts[Text::wallet]); break;
      case Text::pill: drawPill(painter, option, content, texts[Text::pill], texts[Text::tone].toInt()); break;
      case Text::amount: {
        // An empty text stands for outgoing, as rowTexts() wrote it.
        QColor ink = texts[Text::incoming].isEmpty() ? onSurface : qcolor(kIncomingAmount);
        // The incoming green is faint on a light theme's selection tint:
        // over a selected row it darkens (or lightens) toward the text
        // colour just enough to read, and stays green where it can.
        if (selectionShown(index.row()) > 0) ink = readableOver(ink, rowFill(option, index.row()), onSurface, 3.0);
        painter->setPen(ink);
        texts_.drawTabular(*painter, amountFont_, QRectF(content), trailing, texts[Text::amount]);
        break;
      }
      default: break;
    }
    painter->restore();
  }

 private:
  static constexpr int kColumnCount = 5;

  void drawLine(QPainter* painter, const QFont& font, const QColor& colour, const QRect& rect, int alignment,
                const QString& text) const {
    painter->setPen(colour);
    texts_.drawLine(*painter, font, rect, alignment, outsideText(text), rect.width());
  }

  void drawPill(QPainter* painter, const QStyleOptionViewItem& option, const QRect& content, const QString& text,
                int tone) const {
    QFont font = option.font;
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    // Measured on the device the text is drawn on.
    const PillColours colours = pillColours(static_cast<PillTone>(tone), themeOf(view_)->colors);
    // Rounded up with 2 to spare, so that the text is not cut by a fraction of a pixel. An advance
    // of 40.3 gives 41 + 2 = 43 and a pill of 59, which leaves 43 inside; in a column only 50 wide
    // the pill is 50 and the text has 34.
    const int textWidth = static_cast<int>(std::ceil(texts_.deviceAdvance(*painter, font, text))) + 2;
    const int width = std::min(content.width(), textWidth + 16);
    const int height = 20;
    const bool rtl = option.direction == Qt::RightToLeft;
    const QRect box(rtl ? content.right() + 1 - width : content.left(), content.top() + (content.height() - height) / 2,
                    width, height);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(qcolor(colours.fill));
    // A radius of half the height makes the ends full half circles.
    painter->drawRoundedRect(box, height / 2.0, height / 2.0);
    painter->setPen(qcolor(colours.text));
    const QRect inner = box.adjusted(8, 0, -8, 0);
    texts_.drawLine(*painter, font, inner, Qt::AlignCenter, text, inner.width() + 1);
  }

  // Neither is owned here; the pane deletes the table model in its destructor.
  QTableView* view_;
  PagedTableModel<ActivityRow>* rows_;
  QFont amountFont_;
  // The rows' texts laid out once: a row that stays on screen while the
  // list scrolls is drawn from its glyphs.
  mutable ShapedTextCache texts_;
};

// Builds the widgets first, then writes their labels, and only then listens to the model and opens
// it. The services and the navigator are kept as plain pointers and must outlive the pane, which
// hands them to each inspector view it makes.
ActivityPane::ActivityPane(std::unique_ptr<ActivityPaneModel> model, Services* services, Navigator* navigator,
                           QWidget* parent)
    : QWidget(parent), model_(std::move(model)), services_(services), navigator_(navigator) {
  setObjectName("activityPane");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("activityScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  // Only a sideways scroll for narrow panes: the table and the fields take
  // the focus, not the area.
  scroll_->setFocusPolicy(Qt::NoFocus);
  // The content follows the area's width until it reaches its minimum; below that the area scrolls
  // sideways.
  scroll_->setWidgetResizable(true);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Left unfilled, like the content below, so that the background drawn in paintEvent() shows
  // through.
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_);

  content_ = new QWidget(scroll_);
  content_->setAutoFillBackground(false);
  content_->setMinimumWidth(kContentMinWidth);
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* main = new QWidget(content_);
  auto* column = new QVBoxLayout(main);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  row->addWidget(main, 1);
  // An empty place beside the table, hidden until syncInspector() puts a view into it.
  inspectorSlot_ = new QWidget(content_);
  auto* slotLayout = new QVBoxLayout(inspectorSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  inspectorSlot_->hide();
  row->addWidget(inspectorSlot_);
  scroll_->setWidget(content_);
  content_->setAutoFillBackground(false);

  // The filter bar.
  auto* bar = new QWidget(main);
  bar->setObjectName("activityFilterBar");
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(kSidePadding, 18, kSidePadding, 12);
  barLayout->setSpacing(0);
  filters_ = new QButtonGroup(this);
  filters_->setExclusive(true);
  // One segmented choice, as on a wallet's page: four chips joined side by
  // side, the chosen one filled.
  auto* chips = new QHBoxLayout();
  chips->setContentsMargins(0, 0, 0, 0);
  chips->setSpacing(1);
  barLayout->addLayout(chips);
  const ActivityFilter choices[] = {ActivityFilter::all, ActivityFilter::received, ActivityFilter::sent,
                                    ActivityFilter::pending};
  for (ActivityFilter filter : choices) {
    auto* button = new QPushButton(bar);
    button->setCheckable(true);
    button->setChecked(filter == model_->filter());
    button->setObjectName(QStringLiteral("activityFilter%1").arg(static_cast<int>(filter)));
    markChip(button);
    setButtonJoin(button, filter == choices[0]                        ? ButtonJoin::start
                          : filter == choices[std::size(choices) - 1] ? ButtonJoin::end
                                                                      : ButtonJoin::middle);
    // The filter's number is the button's id, so idClicked and filterButton() can turn one into
    // the other with a cast.
    filters_->addButton(button, static_cast<int>(filter));
    chips->addWidget(button);
    // The chips, the search field, the header and the table share one event filter, so the model
    // is offered a key press whichever of them has the focus.
    button->installEventFilter(this);
    segments_.emplace_back(button, filter);
  }
  // idClicked comes only from a click, not from setChecked(), so a chip checked by modelChanged()
  // does not send the filter back to the model.
  connect(filters_, &QButtonGroup::idClicked, this,
          [this](int id) { model_->setFilter(static_cast<ActivityFilter>(id)); });
  barLayout->addSpacing(16);
  barLayout->addStretch(1);
  search_ = new QLineEdit(bar);
  search_->setObjectName("activitySearch");
  search_->setMaximumWidth(kSearchMaxWidth);
  search_->setClearButtonEnabled(false);
  search_->addAction(IconProvider::icon("search", &DesktopTokens::mutedText),
                     QLineEdit::LeadingPosition);
  search_->installEventFilter(this);
  // The text goes one way, from the field to the model; modelChanged() reads the model's search
  // but does not write to this field.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { model_->setSearch(text.toStdString()); });
  barLayout->addWidget(search_, 6);
  column->addWidget(bar);

  // The table.
  table_ = new QTableView(main);
  table_->setObjectName("activityTable");
  table_->setFrameShape(QFrame::NoFrame);
  // Per pixel, because the handler that loads ahead compares the scroll bar's values with a
  // distance in pixels.
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionMode(QAbstractItemView::MultiSelection);
  table_->setWordWrap(false);
  // The lambdas hold the bare model pointer. That works because the destructor deletes this table
  // model while model_ still exists.
  rows_ = new PagedTableModel<ActivityRow>(
      model_->list(), headerTexts(model_->words()),
      [model = model_.get()](const ActivityRow& row) { return rowTexts(model->look(row)); }, table_);
  // Paging through the table model needs both a further page and a blank search.
  rows_->setPaging([model = model_.get()] { return model->canLoadMore() && model->searchIsBlank(); },
                   [model = model_.get()] { model->loadMore(); });
  // Column 4 is the amount, which the delegate draws at the trailing side; its header has to
  // follow.
  rows_->setHeaderAlignment(4, Qt::AlignTrailing | Qt::AlignVCenter);
  table_->setModel(rows_);
  HoverRowDelegate::Options options;
  // A table row's number is also its place in the model's list. This holds during a search as
  // well, since the rows left out are hidden and not removed.
  options.onTap = [this](const QModelIndex& index) { model_->click(static_cast<std::size_t>(index.row())); };
  options.actions = [this](const QModelIndex& index) { return model_->actions(static_cast<std::size_t>(index.row())); };
  delegate_ = new ActivityRowDelegate(model_->words(), std::move(options), table_, rows_);
  // The labels stand where the rows' texts do: 24 from the row's ends, the
  // amount's clear of the rows' actions button.
  new HoverRowHeader(HoverRowHeader::Options{12, true}, table_);
  QHeaderView* header = table_->horizontalHeader();
  header->setFixedHeight(kHeaderHeight);
  // Fixed sections keep the user and the header from resizing them; the widths come from
  // layoutColumns().
  header->setSectionResizeMode(QHeaderView::Fixed);
  header->setStretchLastSection(false);
  header->setHighlightSections(false);
  header->setSectionsClickable(false);
  header->setDefaultAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  header->installEventFilter(this);
  table_->installEventFilter(this);
  table_->viewport()->installEventFilter(this);
  // Asks for the next page before the end is reached. The difference is the number of pixels still
  // below the visible part.
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (table_->verticalScrollBar()->maximum() - value < kLoadAheadPixels) model_->loadMore();
  });
  // Rows arrive visible and unselected. Only the new ones are checked against the search, but the
  // selection is worked out again, since the selected transaction may have come with this page.
  connect(rows_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
    applySearch(first, last);
    syncSelection();
  });
  // A reset empties the table's selection, so it is written again from the model.
  connect(rows_, &QAbstractItemModel::modelReset, this, [this] { syncSelection(); });
  column->addWidget(table_, 1);

  moreSpinner_ = new QWidget(main);
  auto* moreLayout = new QHBoxLayout(moreSpinner_);
  moreLayout->setContentsMargins(12, 12, 12, 12);
  moreLayout->addStretch(1);
  moreLayout->addWidget(new ProgressCircle(18, 2, moreSpinner_));
  moreLayout->addStretch(1);
  moreSpinner_->hide();
  column->addWidget(moreSpinner_);

  // Over the table's rows: the spinner of a first page, or the empty text.
  overlay_ = new QWidget(table_->viewport());
  auto* overlayLayout = new QVBoxLayout(overlay_);
  spinner_ = new ProgressCircle(32, 3, overlay_);
  overlayLayout->addStretch(1);
  overlayLayout->addWidget(spinner_, 0, Qt::AlignCenter);
  empty_ = colouredLabel(QString(), TextRole::bodyMedium, &DesktopTokens::mutedText, overlay_,
                         true, Qt::AlignCenter);
  empty_->setObjectName("activityEmpty");
  // As wide as the rows, so that a longer text (what an owed history waits
  // for) wraps to the lines it needs rather than to a guess of its own.
  overlayLayout->addWidget(empty_);
  overlayLayout->addStretch(1);

  labelBar();
  // The language the labels were just written in, which relabel() compares with the model's.
  shownLocale_ = std::string(model_->words().localeName());
  // In place before open(), so that no notice given during the opening is missed. The
  // modelChanged() after it shows the first state even if open() gave none.
  listener_ = model_->addListener([this] { modelChanged(); });
  model_->open();
  modelChanged();
}

// Takes the parts down by hand and in order. The members, model_ among them, are destroyed before
// QWidget deletes its children, so what leans on the model has to go here. The listener comes off
// first, so that no notice reaches a pane already half taken apart.
ActivityPane::~ActivityPane() {
  model_->removeListener(listener_);
  delete inspectorView_;
  inspectorView_ = nullptr;
  // The table model listens to the model's list; it goes first.
  table_->setModel(nullptr);
  delete rows_;
  model_->close();
}

HoverRowDelegate* ActivityPane::delegate() const { return delegate_; }

// Writes only the fixed texts of the bar and the table's accessible name. The headers and rows are
// rewritten by reformat(), the empty text by modelChanged().
void ActivityPane::labelBar() {
  const l10n::AppLocalizations l10n(model_->words());
  for (const auto& [button, filter] : segments_) {
    switch (filter) {
      case ActivityFilter::all: button->setText(fromUtf8(l10n.activityPaneAll())); break;
      case ActivityFilter::received: button->setText(fromUtf8(l10n.txReceived())); break;
      case ActivityFilter::sent: button->setText(fromUtf8(l10n.txSent())); break;
      case ActivityFilter::pending: button->setText(fromUtf8(l10n.txStatusPending())); break;
    }
  }
  search_->setPlaceholderText(fromUtf8(l10n.activityPaneFilter()));
  search_->setAccessibleName(fromUtf8(l10n.activityPaneFilter()));
  table_->setAccessibleName(fromUtf8(l10n.desktopActivityLabel()));
}

void ActivityPane::relabel() {
  const std::string locale(model_->words().localeName());
  // The shell's listener calls this at each of its notices, whatever changed, so the costly part
  // below runs only for a new locale.
  if (locale == shownLocale_) return;
  shownLocale_ = locale;
  labelBar();
  delegate_->setWords(model_->words());
  rows_->reformat(headerTexts(model_->words()));
  // For an empty table the last row is -1 and nothing is done.
  applySearch(0, rows_->rowCount() - 1);
  // The inspector's texts are made anew with it, over what it was given of
  // its row written again.
  delete inspectorView_;
  // syncInspector() replaces a view only when its model is another one, so a new language alone
  // would leave the old texts standing; the view has to be dropped here.
  inspectorView_ = nullptr;
  model_->relabel();
  if (const std::shared_ptr<TransactionInspectorModel>& inspector = model_->inspector()) {
    inspectorView_ = new TransactionInspectorView(inspector, services_, navigator_, inspectorSlot_);
    inspectorSlot_->layout()->addWidget(inspectorView_);
  }
  modelChanged();
}

// Null when no button has that id, which modelChanged() checks before using it.
QAbstractButton* ActivityPane::filterButton(ActivityFilter filter) const {
  return filters_->button(static_cast<int>(filter));
}

// Brings every part that depends on the model up to date, whatever the notice was about, so each
// step compares first or can be repeated without harm.
void ActivityPane::modelChanged() {
  if (QAbstractButton* chosen = filterButton(model_->filter()); chosen && !chosen->isChecked()) chosen->setChecked(true);
  // Going over all rows is needed only when the search has changed; rows that arrive later are
  // checked as they are inserted.
  if (model_->search() != shownSearch_) {
    shownSearch_ = model_->search();
    applySearch(0, rows_->rowCount() - 1);
  }
  const bool loading = model_->loading();
  // Not while loading, so the spinner and the empty text never show together: a table without rows
  // says nothing of being empty until its first page is in.
  const bool nothing = !loading && model_->nothingVisible();
  spinner_->setVisible(loading);
  empty_->setVisible(nothing);
  if (nothing) empty_->setText(fromUtf8(model_->emptyText()));
  // Hidden as soon as neither part is needed, as it lies over the rows.
  overlay_->setVisible(loading || nothing);
  placeOverlay();
  moreSpinner_->setVisible(model_->loadingMore());
  syncSelection();
  syncInspector();
}

// Both ends are included, and a last row before the first does nothing.
void ActivityPane::applySearch(int first, int last) {
  for (int row = first; row <= last; ++row) {
    table_->setRowHidden(row, !model_->matches(static_cast<std::size_t>(row)));
  }
}

// Marks the rows of the model's selected transaction and scrolls to it when the selection has
// moved. It runs at each notice, each insertion and each reset, so it returns early when there is
// nothing to do.
void ActivityPane::syncSelection() {
  QItemSelectionModel* selection = table_->selectionModel();
  if (selection == nullptr) return;
  QItemSelection wanted;
  const std::optional<std::string>& selected = model_->selected();
  // Nothing was selected and nothing is now. A selection just given up goes on, so that its rows
  // are cleared.
  if (selected == shownSelection_ && !selected) return;
  if (selected) {
    const std::vector<ActivityRow>& rows = model_->rows();
    // Matched by transaction id, not by position, because rows move as the list changes. The loop
    // does not stop at the first match: rows that share an id are all marked.
    for (int row = 0; row < rows_->rowCount(); ++row) {
      if (rows[static_cast<std::size_t>(row)].tx.txid == *selected) {
        wanted.select(rows_->index(row, 0), rows_->index(row, rows_->columnCount() - 1));
      }
    }
  }
  // Read before shownSelection_ takes the new value, as the scrolling below depends on the
  // difference.
  const bool moved = selected != shownSelection_;
  shownSelection_ = selected;
  if (selection->selection() == wanted) return;
  selection->select(wanted, QItemSelectionModel::ClearAndSelect);
  // The same transaction marked again, after a reset for example, must not pull the table away
  // from where the user has scrolled.
  if (!moved) return;
  if (const std::optional<std::size_t> described = model_->describedRow()) {
    table_->scrollTo(rows_->index(static_cast<int>(*described), 0));
  }
}

// Keeps one inspector view for each inspector model. The pointers are compared, so the same model,
// or none before and none now, leaves everything as it is.
void ActivityPane::syncInspector() {
  const std::shared_ptr<TransactionInspectorModel>& inspector = model_->inspector();
  TransactionInspectorModel* shown = inspectorView_ != nullptr ? &inspectorView_->model() : nullptr;
  if (inspector.get() == shown) return;
  delete inspectorView_;
  inspectorView_ = nullptr;
  if (inspector) {
    inspectorView_ = new TransactionInspectorView(inspector, services_, navigator_, inspectorSlot_);
    inspectorSlot_->layout()->addWidget(inspectorView_);
  }
  inspectorSlot_->setVisible(inspectorView_ != nullptr);
  // The inspector's width is added to the minimum, so that in a narrow pane the content scrolls
  // sideways and the table is not squeezed.
  content_->setMinimumWidth(kContentMinWidth + (inspectorView_ != nullptr ? TransactionInspectorView::kWidth : 0));
}

// Shares out the width without the padding, then gives one side's padding to each outer column. A
// width of 898 leaves 850, or 50 a share: the columns get 150 + 24 = 174, 250, 150, 150 and, as
// the rest, 174.
void ActivityPane::layoutColumns() {
  const int width = table_->viewport()->width();
  int used = 0;
  for (int column = 0; column < 5; ++column) {
    int share = width * kColumnShares[column] / kShareTotal;
    if (column == 0) share = (width - 2 * kSidePadding) * kColumnShares[column] / kShareTotal + kSidePadding;
    if (column > 0 && column < 4) share = (width - 2 * kSidePadding) * kColumnShares[column] / kShareTotal;
    // The last column takes what is left, with the pixels lost in the divisions. At a width of 900
    // the others still come to 724, so it gets 176 and no gap stays at the edge.
    if (column == 4) share = width - used;
    table_->setColumnWidth(column, share);
    used += share;
  }
}

void ActivityPane::placeOverlay() { overlay_->setGeometry(table_->viewport()->rect()); }

bool ActivityPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_->viewport() && event->type() == QEvent::Resize) {
    layoutColumns();
    placeOverlay();
    // Not consumed, since the viewport has to handle its own resize as well.
    return false;
  }
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  PaneKey pressed = PaneKey::other;
  switch (key->key()) {
    case Qt::Key_Down: pressed = PaneKey::down; break;
    case Qt::Key_Up: pressed = PaneKey::up; break;
    case Qt::Key_Escape: pressed = PaneKey::escape; break;
    default: break;
  }
  // With Ctrl, Alt or Meta held, an arrow or Escape no longer counts as a pane key. Shift is not
  // among them, so Shift and Down still moves down.
  if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) pressed = PaneKey::other;
  // The model decides whether the key is used up. One it declines goes on to the widget that has
  // the focus, such as the search field.
  if (!model_->key(pressed)) return QWidget::eventFilter(watched, event);
  key->accept();
  return true;
}

void ActivityPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), qcolor(DesktopTokens::of(*themeOf(this)).background));
}

// Returns a function that makes a new pane at each call. It keeps copies of its other arguments
// but only a pointer to the services, which must therefore outlive it and the panes it makes.
ShellRoutes::PaneRoot activityPaneRoot(Services& services, SnackHandle snacks,
                                       std::function<l10n::Formats()> formats, std::shared_ptr<Clipboard> clipboard,
                                       std::function<AnyRoute(const app::TransactionInfo&)> transactionDetail) {
  Services* registry = &services;
  return [registry, snacks, formats, clipboard, transactionDetail](const PageContext& context,
                                                                   DesktopShellModel& shell) -> std::unique_ptr<Page> {
    TransactionActionPorts actions;
    actions.clipboard = clipboard;
    actions.snacks = snacks;
    // Asks for the formats at each call, so the actions' texts follow a change of language.
    actions.catalogue = [formats] { return formats().words(); };
    actions.transactionDetail = transactionDetail;
    // Starts with the wallets the shell has now; the listener below brings later ones.
    auto model = std::make_unique<ActivityPaneModel>(activityDepsOver(*registry, formats, std::move(actions)),
                                                     shell.wallets(), &context.navigator);
    auto* pane = new ActivityPane(std::move(model), registry, &context.navigator);
    // The shell's wallet list names the rows' wallets. The listener stays
    // with the shell; once the pane is gone it does nothing.
    QPointer<ActivityPane> alive(pane);
    // The listener runs long after this call has returned, so it captures a pointer to the shell
    // itself and reads the wallets as they are at that moment.
    DesktopShellModel* owner = &shell;
    shell.walletsView().addListener([alive, owner] {
      if (alive) alive->model().setWallets(owner->wallets());
    });
    // The shell tells its views when the language changed.
    shell.addListener([alive] {
      if (alive) alive->relabel();
    });
    return std::make_unique<WidgetPage>(pane);
  };
}

}  // namespace qm::ui
