#include "app/ui/shell/overview_pane_view.h"

#include <algorithm>
#include <utility>

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>

#include "app/l10n/app_localizations.h"
#include "app/models/contact.h"
#include "app/ui/kit/fitting_scroll_area.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/shell/model/counterparty_text.h"
#include "app/ui/shell/model/overview_pane_model.h"
#include "app/ui/shell/model/transaction_status.h"
#include "app/ui/shell/model/wallets_pane_model.h"
#include "app/ui/shell/pane_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/on_the_way.h"
#include "app/ui/widgets/update_banner.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

const std::vector<int> kActivityColumns = {3, 5, 3, 3, 3};

QVBoxLayout* column(QWidget* owner, QMargins margins = {}, int spacing = 0) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(margins);
  layout->setSpacing(spacing);
  return layout;
}

// A list of rows in a scrolling area without a frame, sized to its rows.
QScrollArea* rowList(const std::vector<QWidget*>& rows, const QString& name, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setAccessibleName(name);
  scroll->viewport()->setAutoFillBackground(false);
  auto* list = new QWidget(scroll);
  auto* layout = column(list);
  for (QWidget* row : rows) layout->addWidget(row);
  layout->addStretch(1);
  scroll->setWidget(list);
  int height = 0;
  for (QWidget* row : rows) height += row->minimumHeight();
  scroll->setMaximumHeight(height);
  // Where the page is short, a list gives way down to its first row, and
  // scrolls; it is as wide as its rows' least width, beside its scroll bar
  // when that shows (a row's own words and figures whole).
  if (!rows.empty()) scroll->setMinimumHeight(rows.front()->minimumHeight());
  int least = 0;
  for (QWidget* row : rows) least = std::max(least, row->minimumSizeHint().width());
  if (least > 0) scroll->setMinimumWidth(least + scroll->verticalScrollBar()->sizeHint().width());
  return scroll;
}

// The recent activity beside the column of the mesh and the wallets
// panels (2 : 1), where that split leaves the activity's table its least
// width (its own words and figures whole) and the column its own; else,
// as in a narrow window or a language of longer words, the activity across
// the width and the mesh and the wallets panels side by side under it.
// Either way each of these two panels is sized to its content and at most
// half of the height. The least width asked is that of the second
// arrangement, so that the page is never made wider than the pane for the
// first.
class LowerPanels final : public QWidget {
 public:
  static constexpr int kSpacing = 16;

  LowerPanels(QWidget* activity, QWidget* mesh, QWidget* wallets, QWidget* parent)
      : QWidget(parent), activity_(activity), mesh_(mesh), wallets_(wallets) {
    outer_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    outer_->setContentsMargins(0, 0, 0, 0);
    outer_->setSpacing(kSpacing);
    column_ = new QBoxLayout(QBoxLayout::TopToBottom);
    column_->setSpacing(kSpacing);
    column_->addWidget(mesh_, 0, Qt::AlignTop);
    column_->addWidget(wallets_, 0, Qt::AlignTop);
    column_->addStretch(1);
    outer_->addWidget(activity_, 2);
    outer_->addLayout(column_, 1);
  }

  QSize minimumSizeHint() const override {
    const int least =
        std::max(activity_->minimumSizeHint().width(),
                 mesh_->minimumSizeHint().width() + kSpacing + wallets_->minimumSizeHint().width());
    return QSize(least, leastHeightAt(width()));
  }

  // Whether the mesh and the wallets panels stand beside the activity at
  // `width`.
  bool besideAt(int width) const {
    const int shared = width - kSpacing;
    const int columnLeast = std::max(mesh_->minimumSizeHint().width(), wallets_->minimumSizeHint().width());
    return shared * 2 / 3 >= activity_->minimumSizeHint().width() && shared / 3 >= columnLeast;
  }
  // The least height at `width`, in the arrangement taken there: read for
  // a width, not from the arrangement of the present one, so that the page
  // asks the same height for a width whatever it showed before.
  int leastHeightAt(int width) const {
    const bool besideThere = besideAt(width);
    if (besideThere == beside()) return outer_->minimumSize().height();
    const int activity = activity_->minimumSizeHint().height();
    const int mesh = mesh_->minimumSizeHint().height();
    const int wallets = wallets_->minimumSizeHint().height();
    if (besideThere) return std::max(activity, mesh + kSpacing + wallets);
    return activity + kSpacing + std::max(mesh, wallets);
  }

 protected:
  bool event(QEvent* event) override {
    const bool handled = QWidget::event(event);
    // A panel put in place of another asks for other room.
    if (event->type() == QEvent::LayoutRequest) arrange();
    return handled;
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    arrange();
  }

 private:
  bool beside() const { return outer_->direction() == QBoxLayout::LeftToRight; }

  void arrange() {
    const bool fits = besideAt(width());
    // Never below a panel's least height, or its header would be cut.
    const int half = std::max(0, (height() - kSpacing) / 2);
    mesh_->setMaximumHeight(std::max(half, mesh_->minimumSizeHint().height()));
    wallets_->setMaximumHeight(std::max(half, wallets_->minimumSizeHint().height()));
    if (fits == beside()) return;
    outer_->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    column_->setDirection(fits ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // Under the activity the two panels share the width, and the activity
    // takes the height they leave; beside it, the column keeps its third
    // and its panels stand at its top.
    outer_->setStretch(0, fits ? 2 : 1);
    outer_->setStretch(1, fits ? 1 : 0);
    column_->setStretch(0, fits ? 0 : 1);
    column_->setStretch(1, fits ? 0 : 1);
    column_->setStretch(2, fits ? 1 : 0);
    updateGeometry();
  }

  QWidget* activity_;
  QWidget* mesh_;
  QWidget* wallets_;
  QBoxLayout* outer_;
  QBoxLayout* column_;
};

// The frame of the balance, network and chain panels: no title, and as high
// as the row, so the three stand equally high.
DesktopPanel* factPanel(QWidget* body) {
  DesktopPanel::Options options;
  options.padding = QMargins(18, 16, 18, 16);
  auto* panel = new DesktopPanel(options, body);
  panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return panel;
}

// The panels below the banner, in a scroll area: as high as the pane
// leaves them when the row of fact panels gets the height it needs at its
// width (the network card's sentences wrapped there) and the row below
// keeps its least height (each list showing one row); else as high as those
// two, scrolled. The scroll area keeps that height as the page's least.
class PanelsPage final : public QWidget {
 public:
  explicit PanelsPage(QWidget* parent) : QWidget(parent) {}
  // The row of the fact panels, in the page's layout, and the panels below
  // it.
  void setRows(QLayout* facts, const LowerPanels* below) {
    factRow_ = facts;
    below_ = below;
  }
  // What the scroll area asks of a widget whose height follows its width:
  // the least height above, so that the page scrolls only where a fact
  // panel would be cut.
  int heightForWidth(int width) const override {
    if (layout() == nullptr || factRow_ == nullptr || below_ == nullptr) return QWidget::heightForWidth(width);
    // The fact panels as high as the page's layout gives them at this
    // width (their height for it, not their least one).
    const QMargins margins = layout()->contentsMargins();
    const int inner = width - margins.left() - margins.right();
    return margins.top() + factRow_->heightForWidth(inner) + layout()->spacing() + below_->leastHeightAt(inner) +
           margins.bottom();
  }

 private:
  QLayout* factRow_ = nullptr;
  const LowerPanels* below_ = nullptr;
};

// Two widgets on one line, at the foot of the first, where both fit there
// whole; else the second under the first, across the width (a wrapping
// text then takes the lines it needs). Placed by hand rather than by a
// layout, so that its height for a width is that of the arrangement taken
// at that width, whatever the present one (a page that measures itself at
// another width reads the same height).
class BesideOrBelow final : public QWidget {
 public:
  BesideOrBelow(QWidget* first, QWidget* second, int spacing, QWidget* parent)
      : QWidget(parent), first_(first), second_(second), spacing_(spacing) {
    first_->setParent(this);
    second_->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    if (besideAt(width)) return std::max(first_->sizeHint().height(), heightOf(second_, secondRoom(width)));
    return first_->sizeHint().height() + spacing_ + heightOf(second_, width);
  }
  QSize sizeHint() const override {
    const int width = first_->sizeHint().width() + spacing_ + second_->sizeHint().width();
    return QSize(width, heightForWidth(width));
  }
  QSize minimumSizeHint() const override {
    const int width = first_->sizeHint().width();
    return QSize(width, heightForWidth(std::max(width, this->width())));
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const QSize first = first_->sizeHint();
    QRect firstAt;
    QRect secondAt;
    if (besideAt(width())) {
      // Both at the foot of the row.
      const int room = secondRoom(width());
      const int second = heightOf(second_, room);
      const int row = std::max(first.height(), second);
      firstAt = QRect(0, row - first.height(), first.width(), first.height());
      secondAt = QRect(first.width() + spacing_, row - second, room, second);
    } else {
      firstAt = QRect(QPoint(0, 0), first);
      secondAt = QRect(0, first.height() + spacing_, width(), heightOf(second_, width()));
    }
    first_->setGeometry(QStyle::visualRect(layoutDirection(), rect(), firstAt));
    second_->setGeometry(QStyle::visualRect(layoutDirection(), rect(), secondAt));
    // The height asked at the new width.
    updateGeometry();
  }

 private:
  static int heightOf(const QWidget* part, int width) {
    return part->hasHeightForWidth() ? part->heightForWidth(width) : part->sizeHint().height();
  }
  int secondRoom(int width) const { return std::max(0, width - first_->sizeHint().width() - spacing_); }
  bool besideAt(int width) const {
    return first_->sizeHint().width() + spacing_ + second_->sizeHint().width() <= width;
  }

  QWidget* first_;
  QWidget* second_;
  int spacing_;
};

std::function<void()>& firstShowingData() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void OverviewPaneView::whenFirstShowingData(std::function<void()> hook) { firstShowingData() = std::move(hook); }

OverviewPaneView::OverviewPaneView(std::unique_ptr<OverviewPaneModel> model, OverviewFeeds feeds,
                                   std::function<l10n::Formats()> formats, Navigator& navigator, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      feeds_(std::move(feeds)),
      formats_(std::move(formats)),
      navigator_(navigator) {
  setObjectName("overviewPane");
  // The sides' spacing is inside the banner's row and the panels' page, so
  // that the panels' scroll bar, when they need one, stands at the pane's
  // edge.
  layout_ = column(this, QMargins(0, 20, 0, 20));
  if (feeds_.services != nullptr) {
    auto* bannerRow = new QHBoxLayout();
    bannerRow->setContentsMargins(24, 0, 24, 0);
    banner_ = new UpdateBanner(*feeds_.services, formats_, 16, this);
    bannerRow->addWidget(banner_);
    layout_->addLayout(bannerRow);
  }
  listener_ = model_->addListener([this] { schedule(kPaymentParts); });
  if (feeds_.watch) unwatch_ = feeds_.watch([this] { schedule(kFactParts); });
  // A history checked or owed changes the total and the wallets card.
  if (feeds_.watchHistory) {
    // An empty list of payments says what an owed history waits for.
    unwatchHistory_ = feeds_.watchHistory([this] {
      schedule(kFactParts | kWalletsPart | (model_->loaded() && model_->rows().empty() ? kPaymentParts : 0U));
    });
  }
  render(kAllParts);
}

OverviewPaneView::~OverviewPaneView() {
  if (unwatch_) unwatch_();
  if (unwatchHistory_) unwatchHistory_();
  model_->removeListener(listener_);
}

void OverviewPaneView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), qcolor(DesktopTokens::of(*themeOf(this)).background));
  if (showsData_ && firstShowingData()) {
    // After the frame this paint belongs to is drawn.
    QTimer::singleShot(0, std::exchange(firstShowingData(), nullptr));
  }
}

void OverviewPaneView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  const bool restyled = event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange;
  if (restyled && !rendering_ && content_ != nullptr) schedule(kAllParts);
}

void OverviewPaneView::schedule(unsigned parts) {
  dirty_ |= parts;
  if (flushScheduled_) return;
  flushScheduled_ = true;
  // Changes that arrive together give one rebuild of the panels they touch.
  QTimer::singleShot(0, this, [this] {
    flushScheduled_ = false;
    render(std::exchange(dirty_, 0u));
  });
}

QWidget* OverviewPaneView::slot(QWidget* parent) {
  auto* holder = new QWidget(parent);
  column(holder);
  return holder;
}

void OverviewPaneView::place(QWidget* holder, QWidget* panel) {
  QLayout* layout = holder->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  layout->addWidget(panel);
  // The row of fact panels stands as high as the tallest of them needs. The
  // panels below take their least height from their content as it is laid
  // out (a heading that takes a second line at a narrower width).
  if (holder == balanceSlot_ || holder == networkSlot_ || holder == chainSlot_) {
    holder->setMinimumHeight(panel->minimumSizeHint().height());
  }
}

void OverviewPaneView::render(unsigned parts) {
  rendering_ = true;
  const l10n::Formats formats = formats_();
  if (content_ == nullptr) {
    // The panels fill the pane below the banner, and scroll rather than
    // squeeze a panel below the height it needs.
    FittingScrollArea::Options fit;
    fit.height = FittingScrollArea::Options::Height::given;
    auto* scroll = new FittingScrollArea(fit, this);
    scroll_ = scroll;
    scroll->setObjectName("overviewPanels");
    scroll->viewport()->setAutoFillBackground(false);
    auto* panels = new PanelsPage(scroll);
    content_ = panels;
    auto* page = column(content_, QMargins(24, 0, 24, 0), 16);
    auto* top = new QHBoxLayout();
    top->setSpacing(16);
    balanceSlot_ = slot(content_);
    networkSlot_ = slot(content_);
    chainSlot_ = slot(content_);
    top->addWidget(balanceSlot_, 14);
    top->addWidget(networkSlot_, 10);
    top->addWidget(chainSlot_, 12);
    page->addLayout(top);
    activitySlot_ = slot(content_);
    meshSlot_ = slot(content_);
    walletsSlot_ = slot(content_);
    auto* lower = new LowerPanels(activitySlot_, meshSlot_, walletsSlot_, content_);
    page->addWidget(lower, 1);
    panels->setRows(top, lower);
    scroll->setWidget(content_);
    // The scroll area fills the page it is given; the pane paints the
    // background under it.
    content_->setAutoFillBackground(false);
    layout_->addWidget(scroll, 1);
    parts = kAllParts;
  }
  scroll_->setAccessibleName(fromUtf8(l10n::AppLocalizations(formats.words()).desktopOverview()));
  if ((parts & kFactParts) != 0) {
    place(balanceSlot_, balancePanel(formats));
    place(networkSlot_, networkPanel(formats));
  }
  // The chain panel shows the model's tip beside the configured facts, and
  // the mesh the model's contacts with their presence.
  place(chainSlot_, chainPanel(formats));
  place(meshSlot_, meshPanel(formats));
  if ((parts & kPaymentParts) != 0) place(activitySlot_, activityPanel(formats));
  if ((parts & (kPaymentParts | kWalletsPart)) != 0) place(walletsSlot_, walletsPanel(formats));
  showsData_ = model_->loaded() && !model_->rows().empty() && feeds_.balance && !feeds_.balance().loading;
  rendering_ = false;
}

QWidget* OverviewPaneView::balancePanel(const l10n::Formats& formats) {
  const OverviewFeeds::Balance balance = feeds_.balance ? feeds_.balance() : OverviewFeeds::Balance{};
  const BalancePanelTexts texts = balancePanelTexts(formats, balance.loading, balance.total, balance.read);
  const ThemeColour muted = paneInk(PaneInk::muted);
  auto* body = new QWidget();
  auto* layout = column(body, {}, 4);
  layout->addWidget(new PaneLine(fromUtf8(texts.label), paneFont(this, TextRole::bodySmall), muted, body));
  if (!texts.totalKnown) {
    // No wallet's history is checked, or none could be read: the words in
    // place of a figure, in as many lines as they need, and nothing
    // spendable said.
    auto* notKnown = new PaneLines(fromUtf8(texts.total), paneFont(this, TextRole::headlineSmall), muted,
                                   PaneLines::kAllLines, body);
    notKnown->setObjectName("overviewBalanceNotKnown");
    layout->addWidget(notKnown);
    layout->addStretch(1);
    return factPanel(body);
  }
  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  auto* total = new QLabel(body);
  setPlainText(*total, fromUtf8(formats.ltr(texts.total)));
  total->setFont(paneMono(32, 600));
  setTextColour(total, paneInk(PaneInk::onSurface));
  line->addWidget(total, 0, Qt::AlignBottom);
  auto* unit = new QLabel(body);
  setPlainText(*unit, fromUtf8(texts.unit));
  unit->setFont(paneFont(this, TextRole::bodyMedium));
  setTextColour(unit, muted);
  line->addWidget(unit, 0, Qt::AlignBottom);
  line->addStretch(1);
  layout->addLayout(line);
  // What can be spent, and what is on the way, in as many lines as the
  // card's width needs.
  if (texts.onTheWay.isZero()) {
    layout->addWidget(new PaneLines(fromUtf8(texts.spendable), paneFont(this, TextRole::bodySmall), muted,
                                    PaneLines::kAllLines, body));
  } else {
    auto* link = new OnTheWayLink(navigator_, formats_, fromUtf8(texts.spendable), texts.onTheWay, muted, body);
    link->setFont(paneFont(this, TextRole::bodySmall));
    link->setWraps(true);
    layout->addWidget(link, 0, Qt::AlignLeading);
  }
  if (texts.notChecked) {
    auto* mark = new PaneLines(fromUtf8(*texts.notChecked), paneFont(this, TextRole::bodySmall), muted,
                               PaneLines::kAllLines, body);
    mark->setObjectName("overviewNotChecked");
    layout->addWidget(mark);
  }
  if (texts.keysNotHere) {
    auto* mark = new PaneLines(fromUtf8(*texts.keysNotHere), paneFont(this, TextRole::bodySmall), muted,
                               PaneLines::kAllLines, body);
    mark->setObjectName("overviewKeysNotHere");
    layout->addWidget(mark);
  }
  layout->addStretch(1);
  return factPanel(body);
}

QWidget* OverviewPaneView::networkPanel(const l10n::Formats& formats) {
  const NetworkPanelTexts texts = networkPanelTexts(formats, feeds_.network ? feeds_.network() : NetworkPanelFacts{});
  const ThemeColour muted = paneInk(PaneInk::muted);
  const QFont small = paneFont(this, TextRole::bodySmall);
  auto* body = new QWidget();
  auto* layout = column(body, {}, 8);
  layout->addWidget(new PaneLine(fromUtf8(texts.heading), small, muted, body));

  // The state's word in as many lines as it needs, the dot beside its
  // first.
  auto* state = new QHBoxLayout();
  state->setSpacing(7);
  auto* dot = new StatusDot(networkToneColour(texts.tone, muted, paneInk(PaneInk::error)), body);
  dot->setFixedSize(8, 8);
  auto* dotColumn = new QVBoxLayout();
  dotColumn->setContentsMargins(0, (QFontMetrics(small).height() - dot->height()) / 2, 0, 0);
  dotColumn->addWidget(dot);
  dotColumn->addStretch(1);
  state->addLayout(dotColumn);
  state->addWidget(new PaneLines(fromUtf8(texts.state), small, paneInk(PaneInk::onSurface), PaneLines::kAllLines, body),
                   1);
  layout->addLayout(state);

  // The card's own sentences take every line they need: cut, a reason or
  // what a retry found would say less than it means.
  const auto whole = [&](const std::string& text, PaneInk ink, const char* name) {
    auto* lines = new PaneLines(fromUtf8(text), small, paneInk(ink), PaneLines::kAllLines, body);
    lines->setObjectName(QString::fromLatin1(name));
    layout->addWidget(lines);
    return lines;
  };
  const auto addRetry = [&] {
    if (!texts.retry) return;
    if (texts.retryOutcome) whole(*texts.retryOutcome, PaneInk::muted, "networkRetryOutcome");
    auto* retry = new QPushButton(fromUtf8(*texts.retry), body);
    retry->setObjectName("networkTryAgain");
    setButtonKind(retry, ButtonKind::outlined);
    retry->setEnabled(!texts.retrying && static_cast<bool>(feeds_.retryNetwork));
    QObject::connect(retry, &QPushButton::clicked, retry, [retryNetwork = feeds_.retryNetwork] {
      if (retryNetwork) retryNetwork();
    });
    layout->addWidget(retry, 0, Qt::AlignLeading);
  };
  // The read model's notice, if any, closes the card either way.
  const auto finish = [&] {
    if (texts.readModelNotice) {
      whole(*texts.readModelNotice, PaneInk::error, "networkReadModelNotice");
    }
    layout->addStretch(1);
    return factPanel(body);
  };
  if (texts.offlineReason) {
    // Nothing syncs: the reason and a way to try again, no sync lines.
    whole(*texts.offlineReason, PaneInk::onSurface, "networkOfflineReason");
    if (texts.reason) whole(*texts.reason, PaneInk::error, "networkPeerNetworkReason");
    addRetry();
    return finish();
  }

  auto* progress = new QHBoxLayout();
  progress->setSpacing(10);
  const std::optional<double> value = texts.bar == NetworkPanelTexts::Bar::indeterminate
                                          ? std::nullopt
                                          : std::optional<double>(texts.progress);
  progress->addWidget(new ThinBar(value, body), 1, Qt::AlignVCenter);
  auto* figure = new PaneLine(fromUtf8(texts.progressText), small, paneInk(PaneInk::onSurface), body);
  figure->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  progress->addWidget(figure);
  layout->addLayout(progress);

  if (texts.headerStatus) whole(*texts.headerStatus, PaneInk::onSurface, "networkHeaderStatus");
  // The detail changes as headers come in: two lines of room kept, so the
  // card does not jump, and more where its words need them.
  auto* detail = new PaneLines(fromUtf8(texts.headerDetail), small, muted, PaneLines::kAllLines, body);
  detail->setLeastLines(2);
  layout->addWidget(detail);
  if (texts.reason) whole(*texts.reason, PaneInk::error, "networkPeerNetworkReason");
  if (texts.error) {
    // Another service's failure, of any length: its first lines.
    layout->addWidget(new PaneLines(outsideText(*texts.error), small, paneInk(PaneInk::error), 3, body));
  }
  addRetry();
  return finish();
}

QWidget* OverviewPaneView::chainPanel(const l10n::Formats& formats) {
  ChainPanelFacts facts = feeds_.chain ? feeds_.chain() : ChainPanelFacts{};
  facts.tip = model_->tip();
  const ChainPanelTexts texts = chainPanelTexts(formats, facts);
  const ThemeColour muted = paneInk(PaneInk::muted);
  const ThemeColour onSurface = paneInk(PaneInk::onSurface);
  const QFont small = paneFont(this, TextRole::bodySmall);
  auto* body = new QWidget();
  auto* layout = column(body);
  layout->addWidget(new PaneLine(fromUtf8(texts.title), small, muted, body));
  layout->addSpacing(8);
  if (texts.noHeaders) {
    layout->addWidget(new PaneLines(fromUtf8(*texts.noHeaders), paneFont(this, TextRole::bodyMedium), onSurface,
                                    PaneLines::kAllLines, body));
  } else {
    auto* height = new QLabel(body);
    setPlainText(*height, fromUtf8(formats.ltr(texts.height)));
    height->setFont(paneMono(20, 600));
    setTextColour(height, onSurface);
    layout->addWidget(new BesideOrBelow(height, new PaneLines(fromUtf8(texts.tipAgo), small, muted,
                                                              PaneLines::kAllLines, body),
                                        8, body));
    layout->addSpacing(2);
    // Both ends of a block's hash tell it apart (its start is mostly
    // zeros): shortened in its middle, whole in its tip.
    auto* hash = new PaneLine(fromUtf8(formats.ltr(texts.hash)), paneMono(11), muted, body);
    hash->setElideMode(Qt::ElideMiddle);
    hash->setToolTip(fromUtf8(texts.hash));
    layout->addWidget(hash);
    layout->addSpacing(6);
  }
  // The facts: their names whole, in a column as wide as the widest; their
  // values (hosts from the settings, of any length) beside them, shortened
  // where the card is narrow and whole in their tip.
  auto* factGrid = new QGridLayout();
  factGrid->setContentsMargins(0, 0, 0, 0);
  factGrid->setHorizontalSpacing(10);
  factGrid->setVerticalSpacing(3);
  factGrid->setColumnStretch(1, 1);
  auto fact = [&](const std::string& label, const std::string& value, bool mono) {
    const int row = factGrid->rowCount();
    auto* name = new PaneLine(fromUtf8(label), small, muted, body);
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    factGrid->addWidget(name, row, 0, Qt::AlignTop);
    auto* shown = new PaneLine(outsideText(value), mono ? paneMono(11.5) : small, mono ? onSurface : muted, body);
    shown->setToolTip(fromUtf8(value));
    factGrid->addWidget(shown, row, 1);
  };
  if (!texts.noHeaders) fact(texts.headersLabel, texts.headers, false);
  fact(texts.fromLabel, texts.from, false);
  fact(texts.nodeLabel, texts.node, true);
  layout->addSpacing(3);
  layout->addLayout(factGrid);
  layout->addStretch(1);
  return factPanel(body);
}

QWidget* OverviewPaneView::activityPanel(const l10n::Formats& formats) {
  const l10n::AppLocalizations t(formats.words());
  const ThemeColour muted = paneInk(PaneInk::muted);
  auto* body = new QWidget();
  auto* layout = column(body);
  if (!model_->loaded()) {
    auto* spinner = new PaneSpinner(28, body);
    layout->addSpacing(24);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addStretch(1);
  } else if (model_->rows().empty()) {
    auto* empty = new PaneLine(fromUtf8(noPaymentsText(formats, model_->view(), feeds_.history)),
                               paneFont(this, TextRole::bodyMedium), muted, body);
    empty->setContentsMargins(16, 16, 16, 16);
    layout->addSpacing(16);
    auto* padded = new QHBoxLayout();
    padded->setContentsMargins(16, 0, 16, 0);
    padded->addWidget(empty);
    layout->addLayout(padded);
    layout->addStretch(1);
  } else {
    const QFont labelFont = paneFont(this, TextRole::labelSmall, 600);
    auto* header = new QWidget(body);
    header->setFixedHeight(30);
    const std::vector<QWidget*> headerCells = {
        new PaneLine(fromUtf8(t.desktopColumnWhen()), labelFont, muted, header),
        new PaneLine(fromUtf8(t.desktopColumnCounterparty()), labelFont, muted, header),
        new PaneLine(fromUtf8(t.desktopColumnWallet()), labelFont, muted, header),
        new PaneLine(fromUtf8(t.desktopColumnStatus()), labelFont, muted, header),
        new PaneLine(fromUtf8(t.desktopColumnAmountSats()), labelFont, muted, header, Qt::AlignTrailing)};
    // Each column's cells, the header's first.
    std::vector<std::vector<QWidget*>> columns;
    for (QWidget* cell : headerCells) columns.push_back({cell});
    QHBoxLayout* labels = gridRow(header, headerCells, kActivityColumns, 14);
    // The rows keep the "more" button's room at their end: so does the
    // header, or its columns would be wider than theirs. A spacer, so it
    // stays at the end in either direction.
    if (feeds_.transactionActions.catalogue) labels->addSpacing(HoverRow::kActionsRoom);
    layout->addWidget(header);
    layout->addWidget(new Hairline(body));
    const DateTime now = EventLoop::current() != nullptr ? EventLoop::current()->wallNow() : DateTime::now();
    std::vector<QWidget*> rows;
    for (const auto& row : model_->rows()) {
      auto* cells = new QWidget();
      const QFont small = paneFont(this, TextRole::bodySmall);
      const std::string party = paymentCounterparty(formats.words(), row.tx, row.counterparty);
      auto* partyCell = new QWidget(cells);
      auto* partyLine = new QHBoxLayout(partyCell);
      partyLine->setContentsMargins(0, 0, 0, 0);
      partyLine->setSpacing(8);
      partyLine->addWidget(
          new ContactAvatar(nullptr, fromUtf8(counterpartyText(row.counterparty, formats.words())), 20, std::nullopt,
                            partyCell));
      partyLine->addWidget(
          new PaneLine(outsideText(party), paneFont(this, TextRole::bodyMedium), paneInk(PaneInk::onSurface),
                       partyCell),
          1);
      const StatusPillSpec pill =
          desktopTransactionStatusPill(formats.words(), transactionStatusOf(row.tx.status, row.tx.confirmations));
      auto* pillCell = new QWidget(cells);
      auto* pillLine = new QHBoxLayout(pillCell);
      pillLine->setContentsMargins(0, 0, 0, 0);
      pillLine->addWidget(new StatusPill(fromUtf8(pill.text), pill.tone, pillCell));
      pillLine->addStretch(1);
      const bool incoming = isIncomingPayment(row.tx);
      const std::vector<QWidget*> rowCells = {
          new PaneLine(fromUtf8(paymentWhen(formats, row.tx.time, now)), small, muted, cells), partyCell,
          new PaneLine(outsideText(model_->walletName(row.tx.walletId)), paneFont(this, TextRole::bodyMedium),
                       paneInk(PaneInk::onSurface), cells),
          pillCell,
          new PaneLine(fromUtf8(paymentAmount(formats, row.tx)), paneMono(12.5),
                       paneInk(incoming ? PaneInk::incoming : PaneInk::onSurface), cells, Qt::AlignTrailing)};
      for (std::size_t i = 0; i < rowCells.size(); ++i) columns[i].push_back(rowCells[i]);
      gridRow(cells, rowCells, kActivityColumns, 14);
      HoverRow::Options options;
      options.height = 34;
      if (feeds_.openTransaction) {
        const app::TransactionInfo tx = row.tx;
        options.onTap = [this, tx] { feeds_.openTransaction(tx); };
      }
      if (feeds_.transactionActions.catalogue) {
        options.actions = [this, txid = row.tx.txid, walletId = row.tx.walletId] {
          return transactionActions(feeds_.transactionActions, &navigator_, txid, walletId);
        };
      }
      auto* hover = new HoverRow(formats.words(), std::move(options), cells);
      hover->setAccessibleName(outsideText(party));
      rows.push_back(hover);
    }
    // The program's own words and figures are never cut: the time, the
    // status and the amount columns are at least as wide as their widest
    // cell, and the names' columns as their labels, in the header and in
    // every row alike so the columns stay lined up; the names (from
    // outside, of any length, whole on the payment's page) share what is
    // left and shorten. The table's least width is the panel's.
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const bool named = i == 1 || i == 2;
      int least = 0;
      for (const QWidget* cell : columns[i]) {
        if (!named || cell == columns[i].front()) least = std::max(least, cell->sizeHint().width());
      }
      for (QWidget* cell : columns[i]) cell->setMinimumWidth(least);
    }
    auto* list = rowList(rows, fromUtf8(t.overviewPaneRecentActivity()), body);
    list->setMaximumHeight(QWIDGETSIZE_MAX);
    layout->addWidget(list, 1);
  }
  DesktopPanel::Options options;
  options.title = fromUtf8(t.overviewPaneRecentActivity());
  options.actionLabel = fromUtf8(t.overviewPaneShowAll());
  options.onAction = feeds_.onShowActivity;
  options.expand = true;
  return new DesktopPanel(options, body, content_);
}

QWidget* OverviewPaneView::meshPanel(const l10n::Formats& formats) {
  const l10n::AppLocalizations t(formats.words());
  const ThemeColour muted = paneInk(PaneInk::muted);
  const auto& contacts = model_->contacts();
  std::int64_t online = 0;
  for (const auto& contact : contacts) {
    if (feeds_.isOnline && feeds_.isOnline(contact.peerId)) ++online;
  }
  auto* body = new QWidget();
  auto* layout = column(body);
  if (contacts.empty()) {
    auto* padded = new QHBoxLayout();
    padded->setContentsMargins(14, 14, 14, 14);
    padded->addWidget(new PaneLine(fromUtf8(t.overviewPaneNoContacts()), paneFont(this, TextRole::bodySmall), muted,
                                   body));
    layout->addLayout(padded);
  } else {
    std::vector<QWidget*> rows;
    for (const auto& contact : contacts) {
      const bool isOnline = feeds_.isOnline && feeds_.isOnline(contact.peerId);
      const std::string shown = l10n::contactShownName(formats.words(), contact);
      const QString name = outsideText(shown);
      auto* cells = new QWidget();
      auto* line = new QHBoxLayout(cells);
      line->setContentsMargins(14, 0, 14, 0);
      line->setSpacing(10);
      line->addWidget(new ContactAvatar(&contact, fromUtf8(shown), 30, isOnline, cells));
      auto* texts = new QVBoxLayout();
      texts->setSpacing(0);
      texts->addWidget(new PaneLine(name, paneFont(this, TextRole::bodyMedium), paneInk(PaneInk::onSurface),
                                    cells));
      // The presence is whole (the panel is at least as wide); the name,
      // from outside, shortens.
      auto* presence = new PaneLine(fromUtf8(isOnline ? t.presenceOnline() : t.presenceOffline()),
                                    paneFont(this, TextRole::bodySmall), muted, cells);
      presence->setMinimumWidth(presence->sizeHint().width());
      texts->addWidget(presence);
      line->addLayout(texts, 1);
      HoverRow::Options options;
      options.height = 48;
      if (feeds_.openContact) {
        const app::Contact chosen = contact;
        options.onTap = [this, chosen] { feeds_.openContact(chosen); };
      }
      auto* hover = new HoverRow(formats.words(), std::move(options), cells);
      hover->setAccessibleName(name);
      rows.push_back(hover);
    }
    layout->addWidget(rowList(rows, fromUtf8(t.desktopSidebarContacts()), body));
  }
  DesktopPanel::Options options;
  options.title = fromUtf8(meshTitle(formats.words(), static_cast<std::int64_t>(contacts.size()), online));
  options.actionLabel = fromUtf8(t.overviewPaneAllContacts());
  options.onAction = feeds_.onShowContacts;
  return new DesktopPanel(options, body, content_);
}

QWidget* OverviewPaneView::walletsPanel(const l10n::Formats& formats) {
  const l10n::AppLocalizations t(formats.words());
  const ThemeColour muted = paneInk(PaneInk::muted);
  const WalletsView& view = model_->view();
  auto* body = new QWidget();
  auto* layout = column(body);
  std::vector<QWidget*> rows;
  for (const auto& wallet : view.wallets) {
    auto* cells = new QWidget();
    auto* line = new QHBoxLayout(cells);
    line->setContentsMargins(14, 0, 14, 0);
    line->setSpacing(0);
    auto* name = new PaneLine(outsideText(wallet.name), paneFont(this, TextRole::bodyMedium),
                              paneInk(PaneInk::onSurface), cells);
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    line->addWidget(name, 0);
    if (view.brc100WalletId == wallet.walletId) {
      line->addSpacing(8);
      line->addWidget(new Brc100Badge(formats.words(), true, cells));
    }
    line->addStretch(1);
    if (auto tip = walletOnTheWayTip(formats.words(), walletOnTheWayOf(wallet))) {
      auto* clock = new QLabel(cells);
      IconProvider::setPixmap(clock, "clock", 13, muted);
      clock->setToolTip(fromUtf8(*tip));
      line->addWidget(clock);
      line->addSpacing(6);
    }
    const BigInt balance = walletBalanceOf(wallet);
    auto* amount = new QLabel(cells);
    const WalletHistoryState history = feeds_.history ? feeds_.history(wallet.walletId) : WalletHistoryState();
    if (auto notKnown = balanceNotKnownText(formats.words(), history)) {
      // Its figure says nothing of what its keys hold yet.
      setPlainText(*amount, fromUtf8(*notKnown));
      amount->setObjectName("walletBalanceNotKnown");
      amount->setFont(paneFont(this, TextRole::bodySmall));
      setTextColour(amount, muted);
    } else {
      setPlainText(*amount, fromUtf8(formats.ltr(bsvFixed4(balance))));
      amount->setFont(paneMono(12.5));
      setTextColour(amount, balance.isZero() ? muted : paneInk(PaneInk::onSurface));
    }
    line->addWidget(amount);
    HoverRow::Options options;
    options.height = 40;
    const std::string id = wallet.walletId;
    options.onTap = [this, id] {
      if (feeds_.onOpenWallet) feeds_.onOpenWallet(id);
    };
    auto* hover = new HoverRow(formats.words(), std::move(options), cells);
    hover->setObjectName(fromUtf8("wallet:" + id));
    hover->setAccessibleName(outsideText(wallet.name));
    rows.push_back(hover);
  }
  if (!rows.empty()) {
    layout->addWidget(rowList(rows, fromUtf8(t.navWallets()), body));
  } else if (view.listNumber > 0) {
    // What the wallets list says without wallets, and its way to make one
    // (not before the list was first read: a start with wallets would flash
    // it).
    auto* padded = column(nullptr, QMargins(14, 14, 14, 14), 10);
    padded->addWidget(new PaneLines(fromUtf8(walletsEmptyText(view, formats.words())),
                                    paneFont(this, TextRole::bodySmall), muted, PaneLines::kAllLines, body));
    if (feeds_.onCreateWallet && offersNewWallets(view)) {
      auto* create = new QPushButton(IconProvider::icon("add", &ColorScheme::onPrimary),
                                     fromUtf8(t.walletsPaneNew()), body);
      create->setObjectName("overviewNewWallet");
      create->setIconSize(QSize(15, 15));
      setButtonKind(create, ButtonKind::filled);
      QObject::connect(create, &QPushButton::clicked, create, [onCreate = feeds_.onCreateWallet] { onCreate(); });
      padded->addWidget(create, 0, Qt::AlignLeading);
    }
    layout->addLayout(padded);
  }
  DesktopPanel::Options options;
  options.title = fromUtf8(t.navWallets());
  return new DesktopPanel(options, body, content_);
}

}  // namespace qm::ui
