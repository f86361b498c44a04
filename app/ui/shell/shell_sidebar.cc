#include "app/ui/shell/shell_sidebar.h"

#include <algorithm>

#include <QtCore/QLocale>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/startup/later_services.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/shell/chrome_row.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/shell_chrome.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/start_side.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

// Looked up in the theme of whatever takes it, whenever the theme changes.
ThemeColour mutedOf(const QWidget*) { return &DesktopTokens::mutedText; }

// A heading: upper-cased in the current language, more room above it than
// below.
QWidget* headingItem(const std::string& text, bool first, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(10, first ? 6 : 14, 10, 4);
  layout->addWidget(new SectionLabel(QLocale().toUpper(fromUtf8(text)), box));
  return box;
}

// A wallet row's trailing items, in their order: badge, count, clock,
// balance.
QWidget* trailingOf(const SidebarTrailing& trailing, const l10n::Catalogue& catalogue, QWidget* parent) {
  if (trailing.empty()) return nullptr;
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("sidebarTrailing"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  if (trailing.badge) row->addWidget(new Brc100Badge(catalogue, true, box));
  if (trailing.count) row->addWidget(new CountPill(fromUtf8(*trailing.count), box));
  if (trailing.onTheWay) {
    auto* clock = new QLabel(box);
    clock->setObjectName(QStringLiteral("sidebarOnTheWay"));
    IconProvider::setPixmap(clock, "clock", 13, mutedOf(parent));
    clock->setToolTip(fromUtf8(*trailing.onTheWay));
    clock->setAccessibleName(fromUtf8(*trailing.onTheWay));
    row->addWidget(clock);
  }
  if (trailing.balance) {
    const QString text = fromUtf8(*trailing.balance);
    QWidget* balance = nullptr;
    if (trailing.balanceKnown) {
      // A figure in figures, never cut.
      auto* figure = new QLabel(box);
      setPlainText(*figure, text);
      figure->setFont(monospaceFont(11));
      balance = figure;
    } else {
      // A balance not known yet in words, which give the wallet's name the
      // room it needs down to the room a figure takes, cut with an
      // ellipsis; whole in their tooltip.
      auto* words = new ElidedLabel(box);
      words->setText(text);
      words->setToolTip(text);
      words->setFont(chromeFont(words, TextRole::bodySmall, 400));
      words->setMinimumWidth(
          std::min(words->sizeHint().width(), textWidth(monospaceFont(11), QStringLiteral("0.0000"))));
      balance = words;
    }
    balance->setObjectName(QStringLiteral("sidebarBalance"));
    setTextColour(balance, mutedOf(parent));
    row->addWidget(balance);
  }
  return box;
}

}  // namespace

// ---- the footer ----

NetworkFooter::NetworkFooter(Services& services, std::function<l10n::Catalogue()> catalogue, QWidget* parent)
    : QWidget(parent), services_(services), catalogue_(std::move(catalogue)) {
  setObjectName(QStringLiteral("networkFooter"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 10, 14, 10);
  column->setSpacing(3);
  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  dot_ = new StatusDot(this);
  // Never cut: a cut may drop what the state says (its "not"). The states
  // fit one line in their footer words; a language whose words do not
  // takes a second.
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("footerStatus"));
  status_->setFont(chromeFont(this, TextRole::bodySmall, 400));
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  // The dot stands at the middle of the first line (placed at each sync:
  // the faces of the words' script set its height).
  dotColumn_ = new QVBoxLayout();
  dotColumn_->addWidget(dot_);
  dotColumn_->addStretch(1);
  line->addLayout(dotColumn_);
  line->addWidget(status_, 1);
  column->addLayout(line);
  peer_ = new QLabel(this);
  peer_->setObjectName(QStringLiteral("footerPeer"));
  peer_->setFont(monospaceFont(11));
  // An id reads left to right; it still starts at the leading edge of the
  // direction of now (a change of language turns it).
  peer_->setAlignment(Qt::AlignVCenter);
  keepAtStart(peer_);
  column->addWidget(peer_);
  sync_ = services_.watch<app::NetworkSyncStatusProvider>([this] { sync(); });
  coordinator_ = services_.watch<app::TollamereP2PCoordinator>([this] { sync(); });
  sync();
}

void NetworkFooter::sync() {
  const FooterContent content = footerOver(services_, catalogue_());
  dot_->setColour(networkToneColour(content.dot, mutedOf(this)));
  setPlainText(*status_, fromUtf8(content.status));
  const int firstLine = status_->heightForWidth(QWIDGETSIZE_MAX);
  dotColumn_->setContentsMargins(0, std::max(0, (firstLine - dot_->height()) / 2), 0, 0);
  setTextColour(status_, &ColorScheme::onSurface);
  setPlainText(*peer_, fromUtf8(content.peer.value_or(std::string())));
  setTextColour(peer_, mutedOf(this));
  peer_->setVisible(content.peer.has_value());
}

void NetworkFooter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRect(0, 0, width(), 1), qcolor(DesktopTokens::of(*themeOf(this)).border));
}

// ---- the sidebar ----

ShellSidebar::ShellSidebar(DesktopShellModel& shell, Services& services, FormatsFn formats, QWidget* parent)
    : QWidget(parent), shell_(shell), services_(services), formats_(std::move(formats)) {
  setObjectName(QStringLiteral("shellSidebar"));
  setFixedWidth(kWidth);
  column_ = new QVBoxLayout(this);
  // One pixel clear of the trailing hairline, on the side it is drawn in the
  // reading direction of now (a change of language turns it).
  setDirectionalMargins(column_, this, 0, 0, 1, 0);
  column_->setSpacing(0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("sidebarScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The rows take the focus themselves.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  list_ = new QWidget(scroll);
  list_->setObjectName(QStringLiteral("sidebarList"));
  list_->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(kChromeListPadding, kChromeListPadding, kChromeListPadding, kChromeListPadding);
  listLayout_->setSpacing(1);
  listLayout_->addStretch(1);
  scroll->setWidget(list_);
  // The scroll area fills the widget it takes; the sidebar's own colour
  // shows through instead.
  list_->setAutoFillBackground(false);
  column_->addWidget(scroll, 1);

  settings_ = new ChromeRow("settings", QString(), this);
  settings_->setObjectName(QStringLiteral("sidebarSettings"));
  settings_->setOnTap([this] { shell_.go("settings"); });
  auto* settingsBox = new QWidget(this);
  auto* settingsLayout = new QVBoxLayout(settingsBox);
  settingsLayout->setContentsMargins(kChromeListPadding, 4, kChromeListPadding, 6);
  settingsLayout->addWidget(settings_);
  column_->addWidget(settingsBox);

  footer_ = new NetworkFooter(services_, [this] { return shell_.catalogue(); }, this);
  column_->addWidget(footer_);

  listener_ = shell_.addListener([this] { sync(); });
  watches_.push_back(services_.watch<app::IncomingPaymentTracker>([this] { sync(); }));
  watches_.push_back(services_.watch<app::AgentAccessService>([this] { sync(); }));
  watches_.push_back(services_.watch<AgentRequestsWaiting>([this] { sync(); }));
  sync();
}

ShellSidebar::~ShellSidebar() {
  shell_.removeListener(listener_);
  watches_.clear();
  historyChanges_.cancel();
}

ChromeRow* ShellSidebar::rowOf(const std::string& paneKey) const {
  for (QWidget* item : items_) {
    auto* row = dynamic_cast<ChromeRow*>(item);
    if (row != nullptr && row->property("paneKey").toString().toStdString() == paneKey) return row;
  }
  return nullptr;
}

void ShellSidebar::applyRow(ChromeRow& row, const SidebarEntry& entry) {
  row.setIconName(entry.icon);
  row.setLabel(fromUtf8(entry.label));
  row.setSelected(entry.selected);
  row.setMuted(entry.muted);
  row.setProperty("paneKey", fromUtf8(entry.paneKey));
  row.setTrailing(trailingOf(entry.trailing, shell_.catalogue(), &row));
  if (entry.paneKey.empty()) {
    row.setOnTap([this] { ignore(shell_.newWallet()); });
  } else {
    row.setOnTap([this, key = entry.paneKey] { shell_.go(key); });
  }
}

QWidget* ShellSidebar::makeItem(const SidebarEntry& entry) {
  if (entry.kind == SidebarEntry::Kind::heading) return headingItem(entry.label, items_.empty(), list_);
  auto* row = new ChromeRow(entry.icon, fromUtf8(entry.label), list_);
  applyRow(*row, entry);
  return row;
}

void ShellSidebar::sync() {
  if (!hearsHistory_) {
    if (auto wallet = services_.read<app::BitcoinWalletService>()) {
      hearsHistory_ = true;
      historyChanges_ = wallet->pendingImportChanges().listen([this](const std::string&) { sync(); });
    }
  }
  const SidebarContent content = sidebarContent(sidebarInputsOver(shell_, services_), formats_());
  std::vector<std::string> shape;
  for (const SidebarEntry& entry : content.list) {
    shape.push_back(entry.kind == SidebarEntry::Kind::heading ? "h:" + entry.label
                                                              : "r:" + (entry.paneKey.empty() ? "+" : entry.paneKey));
  }
  if (shape == shape_) {
    for (std::size_t i = 0; i < content.list.size(); ++i) {
      if (auto* row = dynamic_cast<ChromeRow*>(items_[i])) applyRow(*row, content.list[i]);
    }
  } else {
    // Later: a click on one of them may be what changed the list.
    for (QWidget* item : items_) {
      listLayout_->removeWidget(item);
      item->hide();
      item->deleteLater();
    }
    items_.clear();
    for (const SidebarEntry& entry : content.list) {
      QWidget* item = makeItem(entry);
      listLayout_->insertWidget(static_cast<int>(items_.size()), item);
      items_.push_back(item);
    }
    shape_ = std::move(shape);
  }
  settings_->parentWidget()->setVisible(content.settings.has_value());
  if (content.settings) {
    settings_->setLabel(fromUtf8(content.settings->label));
    settings_->setSelected(content.settings->selected);
  }
  footer_->sync();
}

void ShellSidebar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const DesktopTokens tokens = DesktopTokens::of(*themeOf(this));
  painter.fillRect(rect(), qcolor(tokens.sidebar));
  const int edge = layoutDirection() == Qt::RightToLeft ? 0 : width() - 1;
  painter.fillRect(QRect(edge, 0, 1, height()), qcolor(tokens.border));
}

}  // namespace qm::ui
