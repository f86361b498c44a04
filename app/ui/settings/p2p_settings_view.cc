#include "app/ui/settings/p2p_settings_view.h"

#include <algorithm>

#include <QtCore/QSignalBlocker>
#include <QtGui/QFontDatabase>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/navigator.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/settings/settings_view_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace p2p_settings_view {

// A relay server's row: a flat button over its lines (the peer, the address
// and, for one this build cannot dial, a line saying so), as tall as those
// lines need at its width and never under 44. A button takes its height from
// its own hint, not its layout's: the third line would be squeezed.
class ServerRowButton final : public QPushButton {
 public:
  static constexpr int kLeastHeight = 44;
  explicit ServerRowButton(QWidget* parent) : QPushButton(parent) {
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return std::max(kLeastHeight, layout() != nullptr ? layout()->totalHeightForWidth(width) : 0);
  }
  QSize sizeHint() const override {
    const QSize hint = QPushButton::sizeHint();
    return QSize(hint.width(), heightForWidth(hint.width()));
  }
  QSize minimumSizeHint() const override { return QSize(QPushButton::minimumSizeHint().width(), kLeastHeight); }
};

QFont monospaced(int pointDelta = -1) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(std::max(6, font.pointSize() + pointDelta));
  return font;
}

QToolButton* closeButton(QWidget* parent, const QString& name) {
  auto* button = new QToolButton(parent);
  button->setIcon(IconProvider::icon("close"));
  button->setAutoRaise(true);
  button->setAccessibleName(name);
  button->setToolTip(name);
  return button;
}

// The add row of a list: the monospaced field and its add button.
QLineEdit* addRowInto(QVBoxLayout* layout, const QString& hint, const QString& addName,
                      std::function<bool(const std::string&)> add) {
  auto* row = new QWidget();
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 4, 0, 0);
  auto* field = new QLineEdit(row);
  field->setFont(monospaced());
  field->setPlaceholderText(hint);
  field->setAccessibleName(hint);
  line->addWidget(field, 1);
  auto* button = new QToolButton(row);
  button->setIcon(IconProvider::icon("add"));
  button->setAccessibleName(addName);
  button->setToolTip(addName);
  line->addWidget(button);
  auto submit = [field, add] {
    if (add(field->text().toStdString())) field->clear();
  };
  QObject::connect(button, &QToolButton::clicked, field, submit);
  QObject::connect(field, &QLineEdit::returnPressed, field, submit);
  layout->addWidget(row);
  return field;
}

// The line under a row whose address this build cannot dial; nothing for
// one it dials.
void addUnreachableMark(QVBoxLayout* texts, const std::optional<std::string>& mark, QWidget* parent) {
  if (!mark) return;
  QLabel* line = colouredLabel(fromUtf8(*mark), TextRole::bodySmall, &ColorScheme::onSurfaceVariant, parent, true);
  line->setObjectName("p2p-address-unreachable");
  texts->addWidget(line);
}

void clearRows(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

}  // namespace p2p_settings_view

using p2p_settings_view::closeButton;
using p2p_settings_view::monospaced;

P2PSettingsView::P2PSettingsView(std::unique_ptr<P2PSettingsScreen> model, std::function<l10n::Formats()> formats,
                                 QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("p2p-settings");
  build();
  listener_ = model_->addListener([this] { sync(); });
  sync();
  settingsAlignTexts(this);
  // The new page's rows are filled afresh.
  settingsFollowLanguage(
      this, page_,
      [this] {
        shownBootstrap_.clear();
        shownRelays_.clear();
        shownServers_.clear();
        listsShown_ = false;
      },
      [this] { build(); }, [this] { sync(); });
}

void P2PSettingsView::build() {
  const l10n::Catalogue words = formats_().words();
  const l10n::AppLocalizations t(words);
  page_ = settingsSavingPage(this, t.settingsPanePeerNetwork(), model_->guard(), &save_);
  QVBoxLayout* column = page_->column();
  P2PSettingsScreen* m = model_.get();

  // The status card.
  QVBoxLayout* statusRows = nullptr;
  column->addWidget(settingsCard(&statusRows));
  QHBoxLayout* statusLine = settingsStatusLine(&dot_, &status_);
  statusRows->addLayout(statusLine);
  peerId_ = new QPushButton();
  peerId_->setFlat(true);
  peerId_->setFont(monospaced());
  peerId_->setObjectName("p2p-peer-id");
  setButtonKind(peerId_, ButtonKind::text);
  QObject::connect(peerId_, &QPushButton::clicked, this, [m] { m->copyPeerId(); });
  statusRows->addWidget(peerId_, 0, Qt::AlignLeading);
  reachability_ = new QLabel();
  reachability_->setObjectName("p2p-reachability");
  reachability_->setWordWrap(true);
  statusRows->addWidget(reachability_);

  banner_ = settingsBanner(t.p2pSettingsChanged());
  column->addWidget(banner_);

  // Connections.
  column->addWidget(settingsSectionHeader(t.p2pSettingsConnections()));
  QVBoxLayout* connections = nullptr;
  column->addWidget(settingsCard(&connections));
  maxValue_ = settingsValueRow(connections, t.p2pSettingsMaxConnections(), std::to_string(m->copy().maxConnections));
  maxSlider_ = settingsSlider(connections, kMaxConnectionsMin, kMaxConnectionsMax, kMaxConnectionsStep,
                              static_cast<int>(m->copy().maxConnections), [m](int v) { m->setMaxConnections(v); });
  maxSlider_->setAccessibleName(fromUtf8(t.p2pSettingsMaxConnections()));
  relay_ = settingsSwitchRow(connections, t.p2pSettingsRelay(), t.p2pSettingsRelayHint(), m->copy().enableRelay,
                             [m](bool on) { m->setEnableRelay(on); });
  holePunching_ = settingsSwitchRow(connections, t.p2pSettingsHolePunching(), t.p2pSettingsHolePunchingHint(),
                                    m->copy().enableHolePunching, [m](bool on) { m->setEnableHolePunching(on); });

  // The two multiaddress lists.
  // An address's form, the same in every language.
  const QString hint = outsideText(QString::fromLatin1(kMultiaddrHint));
  const QString addName = fromUtf8(t.derivationExplorerAdd());
  column->addWidget(settingsSectionHeader(t.p2pSettingsBootstrapPeers()));
  QVBoxLayout* bootstrap = nullptr;
  column->addWidget(settingsCard(&bootstrap));
  bootstrapRows_ = new QVBoxLayout();
  bootstrap->addLayout(bootstrapRows_);
  bootstrapAdd_ = p2p_settings_view::addRowInto(
      bootstrap, hint, addName, [m](const std::string& text) { return m->addAddress(MultiaddrList::bootstrapPeers, text); });
  column->addWidget(settingsSectionHeader(t.p2pSettingsRelayServers()));
  QVBoxLayout* relays = nullptr;
  column->addWidget(settingsCard(&relays));
  relayRows_ = new QVBoxLayout();
  relays->addLayout(relayRows_);
  relayAdd_ = p2p_settings_view::addRowInto(
      relays, hint, addName, [m](const std::string& text) { return m->addAddress(MultiaddrList::relayServers, text); });

  // Advanced.
  advanced_ = new ExpandableCard(fromUtf8(t.settingsAdvanced()));
  column->addWidget(advanced_);
  QVBoxLayout* adv = advanced_->body();
  adv->addWidget(roleLabel(fromUtf8(t.p2pSettingsDhtMode()), TextRole::labelMedium, nullptr));
  dhtMode_ = new QComboBox();
  dhtMode_->setAccessibleName(fromUtf8(t.p2pSettingsDhtMode()));
  dhtMode_->addItem(fromUtf8(t.p2pSettingsDhtClient()), "client");
  dhtMode_->addItem(fromUtf8(t.p2pSettingsDhtServer()), "server");
  dhtMode_->addItem(fromUtf8(t.p2pSettingsDhtAuto()), "auto");
  QObject::connect(dhtMode_, qOverload<int>(&QComboBox::activated), this, [this, m](int index) {
    if (index < 0) return;
    m->setDhtMode(dhtMode_->itemData(index).toString().toStdString());
  });
  adv->addWidget(dhtMode_);
  dht_ = settingsSwitchRow(adv, t.p2pSettingsDht(), t.p2pSettingsDhtHint(), m->copy().enableDHT,
                           [m](bool on) { m->setEnableDHT(on); });
  pubSub_ = settingsSwitchRow(adv, t.p2pSettingsGossipSub(), t.p2pSettingsGossipSubHint(), m->copy().enablePubSub,
                              [m](bool on) { m->setEnablePubSub(on); });
  autoNat_ = settingsSwitchRow(adv, t.p2pSettingsAutoNat(), t.p2pSettingsAutoNatHint(), m->copy().enableAutoNAT,
                               [m](bool on) { m->setEnableAutoNAT(on); });
  auto* numbers = new QHBoxLayout();
  QWidget* timeoutRow = nullptr;
  timeout_ = settingsDigitField(t.p2pSettingsConnectionTimeout(), std::to_string(m->copy().connectionTimeoutSeconds),
                                t.settingsUnitSeconds(), "", [m](const std::string& s) { m->setConnectionTimeoutText(s); },
                                &timeoutRow);
  QWidget* portRow = nullptr;
  listenPort_ = settingsDigitField(t.p2pSettingsListenPort(), std::to_string(m->copy().listenPort), "",
                                   t.p2pSettingsListenPortHint(), [m](const std::string& s) { m->setListenPortText(s); },
                                   &portRow);
  numbers->addWidget(timeoutRow, 1);
  numbers->addWidget(portRow, 1);
  adv->addLayout(numbers);

  // Store and forward.
  bellwake_ = new ExpandableCard(fromUtf8(t.p2pSettingsBellwake()));
  column->addWidget(bellwake_);
  QVBoxLayout* sf = bellwake_->body();
  serverRows_ = new QVBoxLayout();
  sf->addLayout(serverRows_);
  auto* addServer = new QPushButton(IconProvider::icon("add"), fromUtf8(t.p2pSettingsAddServer()));
  addServer->setObjectName("p2p-add-server");
  addServer->setFlat(true);
  setButtonKind(addServer, ButtonKind::text);
  QObject::connect(addServer, &QPushButton::clicked, this, [m] {
    Future<void> shown = m->showEditServerDialog(std::nullopt);
    shown.onComplete([](const Future<void>&) {});
  });
  sf->addWidget(addServer, 0, Qt::AlignLeading);
  autoRetrieval_ = settingsSwitchRow(sf, t.settingsAutoRetrieval(), t.p2pSettingsAutoRetrievalHint(),
                                     m->copy().autoRetrieval, [m](bool on) { m->setAutoRetrieval(on); });
  interval_ = settingsDigitField(t.settingsRetrievalInterval(), std::to_string(m->copy().retrievalIntervalMinutes),
                                 t.settingsUnitMinutes(), "", [m](const std::string& s) { m->setRetrievalIntervalText(s); },
                                 &intervalRow_);
  sf->addWidget(intervalRow_);

  settingsResetSection(column, words, m->guard());
  column->addStretch(1);
}

P2PSettingsView::~P2PSettingsView() { model_->removeListener(listener_); }

QLineEdit* P2PSettingsView::addRow(MultiaddrList list) const {
  return list == MultiaddrList::bootstrapPeers ? bootstrapAdd_ : relayAdd_;
}

void P2PSettingsView::fillList(MultiaddrList list) {
  QVBoxLayout* rows = list == MultiaddrList::bootstrapPeers ? bootstrapRows_ : relayRows_;
  p2p_settings_view::clearRows(rows);
  const std::vector<std::string>& entries = model_->addresses(list);
  const QString removeName = fromUtf8(l10n::AppLocalizations(formats_().words()).commonDelete());
  P2PSettingsScreen* m = model_.get();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto* row = new QWidget();
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout();
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    // Addresses are the same in every language: shown as written, left to
    // right, and cut in the middle (keeping the peer id's end in view) where
    // the page is narrower than the row; the whole address is the tip.
    auto* text = new ElidedLabel(row);
    text->setObjectName("p2p-address-row");
    text->setFont(monospaced());
    text->setLayoutDirection(Qt::LeftToRight);
    text->setElideMode(Qt::ElideMiddle);
    text->setText(withoutBidiControls(fromUtf8(multiaddrRowText(entries[i]))));
    text->setToolTip(outsideText(fromUtf8(entries[i])));
    // Named as the tip is: outside text, isolated.
    text->setAccessibleName(outsideText(fromUtf8(entries[i])));
    texts->addWidget(text);
    p2p_settings_view::addUnreachableMark(texts, m->unreachableMark(entries[i]), row);
    line->addLayout(texts, 1);
    QToolButton* remove = closeButton(row, removeName);
    QObject::connect(remove, &QToolButton::clicked, this, [m, list, i] { m->removeAddress(list, i); });
    line->addWidget(remove);
    rows->addWidget(row);
  }
  if (!entries.empty()) {
    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::HLine);
    rows->addWidget(divider);
  }
}

void P2PSettingsView::fillServers() {
  p2p_settings_view::clearRows(serverRows_);
  const P2PSettingsCopy& copy = model_->copy();
  const QString removeName = fromUtf8(l10n::AppLocalizations(formats_().words()).commonDelete());
  P2PSettingsScreen* m = model_.get();
  for (std::size_t i = 0; i < copy.serverPeerIds.size(); ++i) {
    auto* row = new QWidget();
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* edit = new p2p_settings_view::ServerRowButton(row);
    edit->setFlat(true);
    edit->setObjectName("p2p-server-row");
    edit->setAccessibleName(fromUtf8(copy.serverPeerIds[i]));
    auto* texts = new QVBoxLayout(edit);
    texts->setContentsMargins(4, 2, 4, 2);
    auto* title = new QLabel(edit);
    title->setFont(monospaced());
    setPlainText(*title, fromUtf8(serverRowTitle(copy.serverPeerIds[i])));
    texts->addWidget(title);
    QLabel* subtitle = roleLabel(QString(), TextRole::bodySmall, edit);
    setOutsideText(*subtitle, fromUtf8(model_->serverRowSubtitle(i)));
    texts->addWidget(subtitle);
    p2p_settings_view::addUnreachableMark(texts, m->unreachableMark(model_->serverRowSubtitle(i)), edit);
    QObject::connect(edit, &QPushButton::clicked, this, [m, i] {
      Future<void> shown = m->showEditServerDialog(i);
      shown.onComplete([](const Future<void>&) {});
    });
    line->addWidget(edit, 1);
    QToolButton* remove = closeButton(row, removeName);
    QObject::connect(remove, &QToolButton::clicked, this, [m, i] { m->removeServer(i); });
    line->addWidget(remove);
    serverRows_->addWidget(row);
  }
}

void P2PSettingsView::sync() {
  const P2PSettingsCopy& copy = model_->copy();
  save_->sync();
  banner_->setVisible(model_->guard().banner().has_value());
  // The network's state in the colour every other place gives it.
  const NetworkState state = model_->status();
  dot_->setColour(networkToneColour(state.tone));
  status_->setText(fromUtf8(state.word));
  const std::optional<std::string> peerLine = model_->peerIdLine();
  peerId_->setVisible(peerLine.has_value());
  if (peerLine) peerId_->setText(fromUtf8(*peerLine));
  const std::optional<std::string> reachable = model_->reachabilityLine();
  reachability_->setVisible(reachable.has_value());
  if (reachable) setPlainText(*reachability_, fromUtf8(*reachable));
  maxValue_->setText(fromUtf8(std::to_string(copy.maxConnections)));
  {
    const QSignalBlocker a(maxSlider_), b(relay_), c(holePunching_), d(dht_), e(pubSub_), f(autoNat_),
        g(autoRetrieval_), h(dhtMode_);
    maxSlider_->setValue(static_cast<int>(copy.maxConnections));
    relay_->setChecked(copy.enableRelay);
    holePunching_->setChecked(copy.enableHolePunching);
    dht_->setChecked(copy.enableDHT);
    pubSub_->setChecked(copy.enablePubSub);
    autoNat_->setChecked(copy.enableAutoNAT);
    autoRetrieval_->setChecked(copy.autoRetrieval);
    const int mode = dhtMode_->findData(QString::fromStdString(copy.dhtMode));
    if (mode >= 0) dhtMode_->setCurrentIndex(mode);
  }
  // A field being typed in keeps what is typed; the others show the copy.
  if (!timeout_->hasFocus()) timeout_->setText(QString::number(copy.connectionTimeoutSeconds));
  if (!listenPort_->hasFocus()) listenPort_->setText(QString::number(copy.listenPort));
  if (!interval_->hasFocus()) interval_->setText(QString::number(copy.retrievalIntervalMinutes));
  intervalRow_->setVisible(copy.autoRetrieval);
  if (!listsShown_ || shownBootstrap_ != copy.bootstrapPeers) {
    shownBootstrap_ = copy.bootstrapPeers;
    fillList(MultiaddrList::bootstrapPeers);
  }
  if (!listsShown_ || shownRelays_ != copy.relayServers) {
    shownRelays_ = copy.relayServers;
    fillList(MultiaddrList::relayServers);
  }
  std::vector<std::string> servers = copy.serverPeerIds;
  servers.insert(servers.end(), copy.serverAddresses.begin(), copy.serverAddresses.end());
  if (!listsShown_ || shownServers_ != servers) {
    shownServers_ = servers;
    fillServers();
  }
  listsShown_ = true;
}

std::function<Future<void>(RelayServerDialog, std::function<bool(const RelayServerFields&)>)> relayServerDialogOn(
    Navigator& navigator) {
  Navigator* pane = &navigator;
  return [pane](RelayServerDialog dialog, std::function<bool(const RelayServerFields&)> confirm) -> Future<void> {
    SheetBuilder builder = [dialog, confirm](const PageContext& context) -> QWidget* {
      auto* fields = new QWidget();
      auto* column = new QVBoxLayout(fields);
      column->setContentsMargins(0, 0, 0, 0);
      std::vector<QLabel*> labels;
      auto field = [&](const std::string& label, const std::string& hint, const std::string& value, bool digits) {
        labels.push_back(roleLabel(fromUtf8(label), TextRole::labelMedium, fields));
        column->addWidget(labels.back());
        auto* edit = new QLineEdit(fromUtf8(value), fields);
        edit->setFont(monospaced(0));
        // The hints are examples of an address's form, the same in every
        // language.
        edit->setPlaceholderText(outsideText(fromUtf8(hint)));
        edit->setAccessibleName(fromUtf8(label));
        if (digits) edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
        column->addWidget(edit);
        return edit;
      };
      QLineEdit* peer = field(dialog.peerIdLabel, dialog.peerIdHint, dialog.initial.peerId, false);
      peer->setObjectName("relay-server-peer");
      QLineEdit* address = field(dialog.addressLabel, dialog.addressHint, dialog.initial.address, false);
      address->setObjectName("relay-server-address");
      QLineEdit* priority = field(dialog.priorityLabel, dialog.priorityHint, dialog.initial.priority, true);
      priority->setObjectName("relay-server-priority");
      auto* card = new DialogCard("", fromUtf8(dialog.title), fields);
      card->setMinimumWidth(420);
      Navigator* nav = &context.navigator;
      QPushButton* cancel = card->addButton(fromUtf8(dialog.cancel));
      QObject::connect(cancel, &QPushButton::clicked, card, [nav] { nav->pop(); });
      QPushButton* ok = card->addButton(fromUtf8(dialog.confirm));
      ok->setObjectName("relay-server-confirm");
      QObject::connect(ok, &QPushButton::clicked, card, [nav, confirm, peer, address, priority] {
        RelayServerFields typed{peer->text().toStdString(), address->text().toStdString(),
                                priority->text().toStdString()};
        if (confirm(typed)) nav->pop();
      });
      if (dialog.again) {
        // The fields keep what was typed; only the texts around them change.
        followLanguage(card, [card, labels, peer, address, priority, cancel, ok, again = dialog.again] {
          const RelayServerDialog now = again();
          card->setTitle(fromUtf8(now.title));
          const std::pair<QLineEdit*, std::pair<std::string, std::string>> rows[] = {
              {peer, {now.peerIdLabel, now.peerIdHint}},
              {address, {now.addressLabel, now.addressHint}},
              {priority, {now.priorityLabel, now.priorityHint}}};
          for (std::size_t i = 0; i < std::size(rows); ++i) {
            labels[i]->setText(fromUtf8(rows[i].second.first));
            rows[i].first->setAccessibleName(fromUtf8(rows[i].second.first));
            rows[i].first->setPlaceholderText(outsideText(fromUtf8(rows[i].second.second)));
          }
          cancel->setText(fromUtf8(now.cancel));
          ok->setText(fromUtf8(now.confirm));
        });
      }
      return card;
    };
    Future<std::optional<NoResult>> shown =
        showAdaptiveSheet<NoResult>(std::move(builder), *pane, std::nullopt, QString(), fromUtf8(dialog.title));
    co_await shown;
  };
}

}  // namespace qm::ui
