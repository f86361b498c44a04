#include "app/ui/shell/wallets_pane_view.h"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/shell/model/wallets_pane_model.h"
#include "app/ui/shell/pane_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/on_the_way.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

const std::vector<int> kColumns = {6, 3, 3, 4};
constexpr int kSide = 24;
constexpr int kRowHeight = 40;
// The room a hover row with actions keeps at its end for its button.
constexpr int kRowActionsRoom = 24;
// The least of a wallet's name a row shows beside its marks, and of its
// history's (or its keys') mark.
constexpr int kNameLeast = 96;
constexpr int kMarkLeast = 44;

}  // namespace

WalletsPaneView::WalletsPaneView(std::unique_ptr<WalletsPaneModel> model, std::function<l10n::Formats()> formats,
                                 Navigator& navigator, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), navigator_(navigator) {
  setObjectName("walletsPane");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  listener_ = model_->addListener([this] { render(); });
  render();
}

WalletsPaneView::~WalletsPaneView() { model_->removeListener(listener_); }

QWidget* WalletsPaneView::rowOf(const std::string& walletId) const {
  return content_ != nullptr ? content_->findChild<QWidget*>(fromUtf8("wallet:" + walletId)) : nullptr;
}

void WalletsPaneView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), qcolor(DesktopTokens::of(*themeOf(this)).background));
}

void WalletsPaneView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The column labels keep the rows' actions room at the end: a new
  // direction moves it.
  const bool restyled = event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange ||
                        event->type() == QEvent::LayoutDirectionChange;
  if (restyled && !rendering_) render();
}

void WalletsPaneView::render() {
  rendering_ = true;
  if (content_ != nullptr) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  // What the list leaves out, or kept as it was, said above it in full.
  const std::vector<std::string> notes = walletsNotesText(model_->view(), formats_().words());
  if (!notes.empty()) {
    auto* box = new QWidget(content_);
    box->setObjectName("walletsNotes");
    auto* lines = new QVBoxLayout(box);
    lines->setContentsMargins(kSide, 0, kSide, 14);
    lines->setSpacing(6);
    for (const std::string& note : notes) {
      lines->addWidget(new PaneLines(fromUtf8(note), paneFont(this, TextRole::bodySmall), paneInk(PaneInk::muted),
                                     PaneLines::kAllLines, box));
    }
    column->addWidget(box);
  }
  column->addWidget(new Hairline(content_));
  column->addWidget(buildTableHeader());
  column->addWidget(new Hairline(content_));

  const l10n::AppLocalizations t(formats_().words());
  const std::vector<WalletsPaneRow> rows = model_->rows();
  if (rows.empty()) {
    auto* empty = new QLabel(content_);
    setPlainText(*empty, fromUtf8(walletsEmptyText(model_->view(), formats_().words())));
    empty->setFont(paneFont(this, TextRole::bodyMedium));
    setTextColour(empty, paneInk(PaneInk::muted));
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    column->addWidget(empty, 1);
  } else {
    auto* scroll = new QScrollArea(content_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAccessibleName(fromUtf8(t.navWallets()));
    auto* list = new QWidget(scroll);
    list->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    for (const auto& row : rows) listLayout->addWidget(buildRow(row));
    listLayout->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
  }
  layout_->addWidget(content_);
  rendering_ = false;
}

QWidget* WalletsPaneView::buildHeader() {
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations t(formats.words());
  const WalletsPaneHeader header = model_->header();
  auto* box = new QWidget(content_);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(kSide, 18, 20, 16);
  row->setSpacing(0);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  if (!header.count.empty()) {
    texts->addWidget(new PaneLine(fromUtf8(header.count), paneFont(this, TextRole::bodySmall),
                                  paneInk(PaneInk::muted), box));
  }
  auto* totals = new QHBoxLayout();
  totals->setSpacing(0);
  auto* total = new QLabel(box);
  if (!header.totalKnown) {
    // No wallet's history is checked, or none can be listed: what stands in
    // place of the figure, in words, and nothing beside it.
    setPlainText(*total, fromUtf8(header.total));
    total->setObjectName("walletsTotalNotKnown");
    total->setFont(paneFont(this, TextRole::headlineSmall));
    setTextColour(total, paneInk(PaneInk::muted));
    totals->addWidget(total, 1, Qt::AlignBottom);
  } else {
    setPlainText(*total, fromUtf8(formats.ltr(header.total)));
    total->setFont(paneMono(26, 600));
    setTextColour(total, paneInk(PaneInk::onSurface));
    totals->addWidget(total, 0, Qt::AlignBottom);
    totals->addSpacing(8);
    auto* unit = new PaneLine(fromUtf8(t.unitBsv()), paneFont(this, TextRole::bodyMedium),
                              paneInk(PaneInk::muted), box);
    unit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    totals->addWidget(unit, 0, Qt::AlignBottom);
    totals->addSpacing(14);
    if (header.onTheWay.isZero()) {
      totals->addWidget(new PaneLine(fromUtf8(header.available), paneFont(this, TextRole::bodySmall),
                                     paneInk(PaneInk::muted), box),
                        1, Qt::AlignBottom);
    } else {
      auto* link = new OnTheWayLink(navigator_, formats_, fromUtf8(header.available), header.onTheWay,
                                    paneInk(PaneInk::muted), box);
      link->setFont(paneFont(this, TextRole::bodySmall));
      link->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
      totals->addWidget(link, 0, Qt::AlignBottom);
      totals->addStretch(1);
    }
  }
  texts->addLayout(totals);
  // A figure that leaves out the wallets whose history is not checked says
  // how many, under it.
  if (header.notChecked) {
    auto* mark = new PaneLine(fromUtf8(*header.notChecked), paneFont(this, TextRole::bodySmall),
                              paneInk(PaneInk::muted), box);
    mark->setObjectName("walletsNotChecked");
    texts->addWidget(mark);
  }
  // And the wallets whose coins cannot be spent here.
  if (header.keysNotHere) {
    auto* mark = new PaneLine(fromUtf8(*header.keysNotHere), paneFont(this, TextRole::bodySmall),
                              paneInk(PaneInk::muted), box);
    mark->setObjectName("walletsKeysNotHere");
    texts->addWidget(mark);
  }
  row->addLayout(texts, 1);

  if (model_->offersImport()) {
    auto* import = new QPushButton(IconProvider::icon("download"), fromUtf8(t.walletsPaneImport()), box);
    import->setIconSize(QSize(15, 15));
    setButtonKind(import, ButtonKind::outlined);
    QObject::connect(import, &QPushButton::clicked, this, [this] { model_->import(); });
    row->addWidget(import, 0, Qt::AlignBottom);
    row->addSpacing(8);
  }
  if (model_->offersCreate()) {
    auto* create = new QPushButton(IconProvider::icon("add", &ColorScheme::onPrimary),
                                   fromUtf8(t.walletsPaneNew()), box);
    create->setObjectName("newWallet");
    create->setIconSize(QSize(15, 15));
    setButtonKind(create, ButtonKind::filled);
    QObject::connect(create, &QPushButton::clicked, this, [this] { ignore(model_->create()); });
    row->addWidget(create, 0, Qt::AlignBottom);
  }
  return box;
}

QWidget* WalletsPaneView::buildTableHeader() {
  const l10n::AppLocalizations t(formats_().words());
  auto* box = new QWidget(content_);
  box->setFixedHeight(30);
  const QFont font = paneFont(this, TextRole::labelSmall, 600);
  const ThemeColour muted = paneInk(PaneInk::muted);
  QHBoxLayout* row = gridRow(box,
          {new PaneLine(fromUtf8(t.walletsPaneColumnName()), font, muted, box),
           new PaneLine(fromUtf8(t.walletsPaneColumnKind()), font, muted, box),
           new PaneLine(fromUtf8(t.walletsPaneColumnCreated()), font, muted, box),
           new PaneLine(fromUtf8(t.walletsPaneColumnAvailable()), font, muted, box, Qt::AlignTrailing)},
          kColumns, kSide);
  // The rows keep clear of their actions button at their end; the header
  // keeps the same room so the columns line up.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  row->setContentsMargins(rtl ? kSide + kRowActionsRoom : kSide, 0, rtl ? kSide : kSide + kRowActionsRoom, 0);
  return box;
}

QWidget* WalletsPaneView::buildRow(const WalletsPaneRow& row) {
  const l10n::Catalogue words = formats_().words();
  const l10n::AppLocalizations t(words);
  auto* cells = new QWidget();
  const ThemeColour muted = paneInk(PaneInk::muted);

  auto* name = new QWidget(cells);
  auto* nameRow = new QHBoxLayout(name);
  nameRow->setContentsMargins(0, 0, 0, 0);
  nameRow->setSpacing(6);
  auto* nameText = new PaneLine(outsideText(row.name), paneFont(this, TextRole::bodyMedium, 600),
                                paneInk(PaneInk::onSurface), name);
  // The name takes its own width (cut when the cell is narrower), and the
  // marks follow it; in a narrow cell the marks are cut before the name
  // goes, which keeps a few letters at least.
  nameText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  nameText->setMinimumWidth(std::min(nameText->sizeHint().width(), kNameLeast));
  nameRow->addWidget(nameText);
  if (row.brc100) nameRow->addWidget(new Brc100Badge(words, true, name));
  if (row.active) nameRow->addWidget(new StatusPill(fromUtf8(t.badgeActive()), PillTone::good, name));
  if (row.agent) nameRow->addWidget(new StatusPill(fromUtf8(t.walletsPaneAgent()), PillTone::waiting, name));
  // Its balance is not the history's yet.
  if (row.history) {
    auto* history = new StatusPill(fromUtf8(*row.history), row.keysNotHere ? PillTone::bad : PillTone::waiting, name);
    history->setObjectName(row.keysNotHere ? "walletKeysNotHere" : "walletHistoryPending");
    // The longest mark gives way first in a narrow cell, cut with an
    // ellipsis; the name keeps its least.
    history->setMinimumWidth(std::min(history->sizeHint().width(), kMarkLeast));
    nameRow->addWidget(history);
  }
  nameRow->addStretch(1);

  // A figure in figures; a balance not known yet in words.
  auto* available = new PaneLine(fromUtf8(row.available),
                                 row.balanceKnown ? paneMono(12.5) : paneFont(this, TextRole::bodyMedium),
                                 row.zeroBalance ? muted : paneInk(PaneInk::onSurface), cells,
                                 Qt::AlignTrailing);
  if (!row.balanceKnown) available->setObjectName("walletBalanceNotKnown");
  gridRow(cells,
          {name, new PaneLine(fromUtf8(row.kind), paneFont(this, TextRole::bodyMedium), muted, cells),
           new PaneLine(fromUtf8(row.created), paneFont(this, TextRole::bodyMedium), muted, cells), available},
          kColumns, kSide);

  HoverRow::Options options;
  options.height = kRowHeight;
  const std::string id = row.walletId;
  options.onTap = [this, id] { model_->open(id); };
  options.actions = [this, id] { return model_->actionsFor(id); };
  auto* hover = new HoverRow(words, std::move(options), cells);
  hover->setObjectName(fromUtf8("wallet:" + id));
  hover->setAccessibleName(outsideText(row.name));
  return hover;
}

}  // namespace qm::ui
