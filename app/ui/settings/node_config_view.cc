#include "app/ui/settings/node_config_view.h"

#include <QtCore/QLocale>
#include <QtCore/QSignalBlocker>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/settings/settings_view_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace node_config_view {

QFont monospaced() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

void clearRows(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

}  // namespace node_config_view

NodeConfigView::NodeConfigView(std::unique_ptr<NodeConfigScreen> model, std::function<l10n::Formats()> formats,
                               QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("node-config");
  build();
  listener_ = model_->addListener([this] { sync(); });
  sync();
  settingsAlignTexts(this);
  // The new page's rows are filled afresh.
  settingsFollowLanguage(
      this, page_,
      [this] {
        networks_.clear();
        shownNodes_.clear();
        shownNetwork_.clear();
        nodesShown_ = false;
      },
      [this] { build(); }, [this] { sync(); });
}

void NodeConfigView::build() {
  const l10n::Catalogue words = formats_().words();
  const l10n::AppLocalizations t(words);
  page_ = settingsSavingPage(this, t.nodeConfigTitle(), model_->guard(), &save_);
  QVBoxLayout* column = page_->column();
  NodeConfigScreen* m = model_.get();

  QVBoxLayout* statusRows = nullptr;
  column->addWidget(settingsCard(&statusRows));
  QHBoxLayout* statusLine = settingsStatusLine(&dot_, &status_);
  badge_ = roleLabel(QString(), TextRole::labelSmall, nullptr);
  badge_->setObjectName("node-network-badge");
  statusLine->addWidget(badge_);
  statusRows->addLayout(statusLine);

  banner_ = settingsBanner("", &bannerText_);
  quit_ = new QPushButton(fromUtf8(t.nodeConfigQuit()), banner_);
  quit_->setObjectName("node-quit");
  setButtonKind(quit_, ButtonKind::text);
  static_cast<QHBoxLayout*>(banner_->layout())->addWidget(quit_, 0, Qt::AlignVCenter);
  QObject::connect(quit_, &QPushButton::clicked, this, [m] { m->quit(); });
  column->addWidget(banner_);

  column->addWidget(settingsSectionHeader(t.nodeConfigNetwork()));
  QVBoxLayout* network = nullptr;
  column->addWidget(settingsCard(&network));
  auto* segments = new QHBoxLayout();
  segments->setSpacing(0);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  struct Segment {
    const char* id;
    const char* icon;
    std::string label;
  };
  const Segment choices[] = {{"regtest", "code", t.networkRegtest()},
                             {"test", "science", t.networkTestnet()},
                             {"main", "verified", t.networkMainnet()}};
  for (const Segment& s : choices) {
    auto* button = new QPushButton(IconProvider::icon(s.icon), fromUtf8(s.label));
    button->setCheckable(true);
    button->setObjectName(QString("node-network-") + s.id);
    group->addButton(button);
    segments->addWidget(button, 1);
    const std::string id = s.id;
    QObject::connect(button, &QPushButton::clicked, this, [m, id] {
      if (m->networkType() != id) m->chooseNetwork(id);
    });
    networks_.emplace_back(id, button);
  }
  network->addLayout(segments);
  releaseNote_ = roleLabel(fromUtf8(t.nodeConfigReleaseMainnet()), TextRole::bodySmall, nullptr, true);
  network->addWidget(releaseNote_);
  mainnetWarning_ = new QWidget();
  auto* warningLine = new QHBoxLayout(mainnetWarning_);
  warningLine->setContentsMargins(0, 4, 0, 0);
  const ThemeColour error = &ColorScheme::error;
  auto* warningIcon = new QLabel(mainnetWarning_);
  IconProvider::setPixmap(warningIcon, "warning", 18, error);
  warningLine->addWidget(warningIcon, 0, Qt::AlignTop);
  QLabel* warningText = roleLabel(fromUtf8(t.nodeConfigMainnetWarning()), TextRole::bodySmall, mainnetWarning_, true);
  setTextColour(warningText, error);
  warningLine->addWidget(warningText, 1);
  network->addWidget(mainnetWarning_);

  column->addWidget(settingsSectionHeader(t.nodeConfigBitcoinNodes()));
  QVBoxLayout* nodes = nullptr;
  column->addWidget(settingsCard(&nodes));
  nodeRows_ = new QVBoxLayout();
  nodes->addLayout(nodeRows_);
  auto* inputLine = new QHBoxLayout();
  nodeInput_ = new QLineEdit();
  nodeInput_->setFont(node_config_view::monospaced());
  nodeInput_->setObjectName("node-input");
  inputLine->addWidget(nodeInput_, 1);
  auto* add = new QToolButton();
  add->setIcon(IconProvider::icon("add"));
  add->setAccessibleName(fromUtf8(t.derivationExplorerAdd()));
  add->setToolTip(fromUtf8(t.derivationExplorerAdd()));
  inputLine->addWidget(add);
  auto submit = [this, m] {
    if (m->addNode(nodeInput_->text().toStdString())) nodeInput_->clear();
  };
  QObject::connect(add, &QToolButton::clicked, this, submit);
  QObject::connect(nodeInput_, &QLineEdit::returnPressed, this, submit);
  nodes->addLayout(inputLine);

  advanced_ = new ExpandableCard(fromUtf8(t.settingsAdvanced()));
  column->addWidget(advanced_);
  QVBoxLayout* adv = advanced_->body();
  enable_ = settingsSwitchRow(adv, t.nodeConfigEnable(), t.nodeConfigEnableHint(), m->enableP2P(),
                              [m](bool on) { m->setEnableP2P(on); });
  adv->addWidget(roleLabel(fromUtf8(t.nodeConfigArcUrl()), TextRole::labelMedium, nullptr));
  arc_ = new QLineEdit(fromUtf8(m->arcBaseUrl().value_or("")));
  arc_->setPlaceholderText(fromUtf8(t.nodeConfigArcUrlHint()));
  arc_->setAccessibleName(fromUtf8(t.nodeConfigArcUrl()));
  arc_->setInputMethodHints(Qt::ImhUrlCharactersOnly);
  QObject::connect(arc_, &QLineEdit::textEdited, this, [m](const QString& text) { m->setArcText(text.toStdString()); });
  adv->addWidget(arc_);
  QWidget* heightRow = nullptr;
  height_ = settingsDigitField(t.nodeConfigStartHeight(), std::to_string(m->startHeight()), "",
                               t.nodeConfigStartHeightHint(), [m](const std::string& s) { m->setStartHeightText(s); },
                               &heightRow);
  adv->addWidget(heightRow);

  settingsResetSection(column, words, m->guard());
  column->addStretch(1);
}

NodeConfigView::~NodeConfigView() { model_->removeListener(listener_); }

QPushButton* NodeConfigView::networkButton(const std::string& network) const {
  for (const auto& [id, button] : networks_) {
    if (id == network) return button;
  }
  return nullptr;
}

void NodeConfigView::fillNodes() {
  node_config_view::clearRows(nodeRows_);
  const std::vector<std::string>& nodes = model_->activeNodes();
  const QString removeName = fromUtf8(l10n::AppLocalizations(formats_().words()).commonDelete());
  NodeConfigScreen* m = model_.get();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto* row = new QWidget();
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    IconProvider::setPixmap(icon, "server", 16);
    line->addWidget(icon);
    auto* text = new QLabel(row);
    text->setFont(node_config_view::monospaced());
    setPlainText(*text, fromUtf8(nodes[i]));
    text->setLayoutDirection(Qt::LeftToRight);
    line->addWidget(text, 1);
    auto* remove = new QToolButton(row);
    remove->setIcon(IconProvider::icon("close"));
    remove->setAutoRaise(true);
    remove->setAccessibleName(removeName);
    remove->setToolTip(removeName);
    QObject::connect(remove, &QToolButton::clicked, this, [m, i] { m->removeNode(i); });
    line->addWidget(remove);
    nodeRows_->addWidget(row);
  }
  if (!nodes.empty()) {
    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::HLine);
    nodeRows_->addWidget(divider);
  }
}

void NodeConfigView::sync() {
  save_->sync();
  const bool active = model_->walletActive();
  dot_->setColour(ThemeColour::fixed(active ? QColor(0x2e, 0xa0, 0x43) : QColor(0xd3, 0x2f, 0x2f)));
  status_->setText(fromUtf8(model_->walletStatusText()));
  badge_->setText(QLocale().toUpper(fromUtf8(model_->walletNetworkText())));
  const NodeBanner banner = model_->banner();
  banner_->setVisible(banner != NodeBanner::none);
  bannerText_->setText(fromUtf8(model_->bannerText()));
  quit_->setVisible(banner == NodeBanner::savedRestart);
  for (const auto& [id, button] : networks_) {
    const QSignalBlocker blocker(button);
    const bool chosen = id == model_->networkType();
    button->setChecked(chosen);
    // The chosen segment is filled, the others outlined.
    setButtonKind(button, chosen ? ButtonKind::filled : ButtonKind::outlined);
  }
  releaseNote_->setVisible(model_->showsReleaseNote());
  mainnetWarning_->setVisible(model_->showsMainnetWarning());
  nodeInput_->setPlaceholderText(QString::fromStdString(model_->nodeHint()));
  nodeInput_->setAccessibleName(QString::fromStdString(model_->nodeHint()));
  {
    const QSignalBlocker blocker(enable_);
    enable_->setChecked(model_->enableP2P());
  }
  if (!arc_->hasFocus()) arc_->setText(fromUtf8(model_->arcBaseUrl().value_or("")));
  if (!height_->hasFocus()) height_->setText(QString::number(model_->startHeight()));
  if (!nodesShown_ || shownNodes_ != model_->activeNodes() || shownNetwork_ != model_->networkType()) {
    shownNodes_ = model_->activeNodes();
    shownNetwork_ = model_->networkType();
    fillNodes();
  }
  nodesShown_ = true;
}

}  // namespace qm::ui
