#include "app/ui/wallet/wallet_export_view.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/services/app_lock_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/secret_copy.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {
namespace {

// The warning orange of this screen, the same in both brightnesses.
const QColor kExportOrange(0xEF, 0x6C, 0x00);

QLabel* exportBoldLabel(const QString& text, TextRole role, QWidget* parent, bool wrap = true,
                        Qt::Alignment alignment = Qt::AlignLeading | Qt::AlignVCenter) {
  QLabel* label = roleLabel(text, role, parent, wrap, alignment);
  // Kept bold when the theme sets the role's font again.
  setTextLook(label, role, 700);
  return label;
}

QFont exportKeyFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(14);
  return font;
}

QFrame* exportCard(QWidget* parent) {
  auto* card = new QFrame(parent);
  markCard(card);
  return card;
}

// A title row with an icon over a card's content; `title` is its label.
QHBoxLayout* exportCardHead(const char* icon, QLabel*& title, QWidget* card, const ThemeColour& tint = nullptr) {
  auto* row = new QHBoxLayout();
  auto* picture = new QLabel(card);
  IconProvider::setPixmap(picture, icon, 20, tint);
  row->addWidget(picture, 0, Qt::AlignTop);
  title = exportBoldLabel(QString(), TextRole::titleSmall, card);
  row->addWidget(title, 1);
  return row;
}

}  // namespace

std::function<Future<bool>(ExportWarningTexts)> exportWarningOn(Navigator& navigator) {
  Navigator* pane = &navigator;
  return [pane](ExportWarningTexts texts) -> Future<bool> {
    SheetBuilder builder = [texts](const PageContext& context) -> QWidget* {
      auto* content = new QWidget();
      auto* column = new QVBoxLayout(content);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(8);
      QLabel* lead = exportBoldLabel(fromUtf8(texts.lead), TextRole::bodyMedium, content);
      column->addWidget(lead);
      std::vector<QLabel*> lines;
      for (const std::string& line : texts.lines) {
        lines.push_back(roleLabel(fromUtf8(line), TextRole::bodyMedium, content, true));
        column->addWidget(lines.back());
      }
      QLabel* paper = roleLabel(fromUtf8(texts.paper), TextRole::bodyMedium, content, true);
      setTextLook(paper, TextRole::bodyMedium, std::nullopt, nullptr, true);
      column->addWidget(paper);
      auto* card = new DialogCard("warning", fromUtf8(texts.title), content);
      Navigator* nav = &context.navigator;
      QPushButton* cancel = card->addButton(fromUtf8(texts.cancel));
      setButtonKind(cancel, ButtonKind::text);
      QObject::connect(cancel, &QPushButton::clicked, card, [nav] { nav->pop(false); });
      QPushButton* proceed = card->addButton(fromUtf8(texts.proceed));
      proceed->setObjectName("exportWarningContinue");
      setButtonKind(proceed, ButtonKind::filled);
      setButtonColour(proceed, ThemeColour::fixed(kExportOrange), ThemeColour::fixed(Qt::white));
      QObject::connect(proceed, &QPushButton::clicked, card, [nav] { nav->pop(true); });
      if (texts.again) {
        followLanguage(card, [card, lead, lines, paper, cancel, proceed, again = texts.again] {
          const ExportWarningTexts now = again();
          card->setTitle(fromUtf8(now.title));
          setPlainText(*lead, fromUtf8(now.lead));
          for (std::size_t i = 0; i < lines.size() && i < now.lines.size(); ++i) {
            setPlainText(*lines[i], fromUtf8(now.lines[i]));
          }
          setPlainText(*paper, fromUtf8(now.paper));
          cancel->setText(fromUtf8(now.cancel));
          proceed->setText(fromUtf8(now.proceed));
        });
      }
      return card;
    };
    OverlayOptions options;
    options.dismissible = false;
    options.accessibleName = fromUtf8(texts.title);
    Future<std::optional<bool>> shown = showModalCard<bool>(std::move(builder), *pane, std::move(options));
    std::optional<bool> answer = co_await shown;
    co_return answer.value_or(false);
  };
}

WalletExportView::WalletExportView(std::unique_ptr<WalletExportModel> model, std::function<l10n::Formats()> formats,
                                   QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), said_(formats_) {
  setObjectName("walletExportPage");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  title_ = exportBoldLabel(QString(), TextRole::titleLarge, this, false);
  title_->setContentsMargins(24, 16, 24, 8);
  layout->addWidget(title_);
  stack_ = new QStackedWidget(this);
  waiting_ = new QWidget();
  auto* waitColumn = new QVBoxLayout(waiting_);
  waitColumn->addStretch(1);
  waitColumn->addWidget(new ProgressCircle(40, 4, waiting_), 0, Qt::AlignHCenter);
  waitColumn->addStretch(1);
  noKeys_ = buildNoKeysPage();
  keys_ = buildKeysPage();
  stack_->addWidget(waiting_);
  stack_->addWidget(noKeys_);
  stack_->addWidget(keys_);
  layout->addWidget(stack_, 1);
  listener_ = model_->addListener([this] { render(); });
  // The fixed texts are written again; the kind chosen and whether the key
  // shows are the model's and stay.
  said_.follow(this, [this] { render(); });
  render();
}

WalletExportView::~WalletExportView() {
  model_->removeListener(listener_);
  // The key's text goes with the page, before the model's copy does.
  key_->clear();
}

QWidget* WalletExportView::currentPage() const { return stack_->currentWidget(); }

void WalletExportView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (warned_) return;
  warned_ = true;
  // Built before it had a window: the text roles follow the window's theme.
  for (QWidget* child : findChildren<QWidget*>()) detail::applyTextRole(child);
  // After the first frame, as the warning sits over the page.
  QTimer::singleShot(0, this, [this] { model_->showWarningDialog(); });
}

QWidget* WalletExportView::buildNoKeysPage() {
  using T = const l10n::AppLocalizations&;
  auto* page = new QWidget();
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->addStretch(1);
  auto* icon = new QLabel(page);
  IconProvider::setPixmap(icon, "error", 64, ThemeColour::fixed(kExportOrange));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  QLabel* title = exportBoldLabel(QString(), TextRole::titleMedium, page, true, Qt::AlignCenter);
  said_.label(title, [](T t) { return t.walletExportNoKeysTitle(); });
  column->addWidget(title);
  QLabel* body = roleLabel(QString(), TextRole::bodyMedium, page, true, Qt::AlignCenter);
  said_.label(body, [](T t) { return t.walletExportNoKeysBody(); });
  column->addWidget(body);
  auto* back = new QPushButton(page);
  said_.button(back, [](T t) { return t.walletExportGoBack(); });
  back->setObjectName("exportGoBack");
  setButtonKind(back, ButtonKind::filled);
  QObject::connect(back, &QPushButton::clicked, this, [this] { model_->closeScreen(); });
  column->addWidget(back, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return page;
}

QWidget* WalletExportView::buildKeysPage() {
  using T = const l10n::AppLocalizations&;
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  said_.add([scroll](T t) { scroll->setAccessibleName(fromUtf8(t.walletExportTitle())); });
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 8, 24, 24);
  column->setSpacing(16);

  // The notice.
  auto* notice = new QFrame(body);
  notice->setObjectName("exportNotice");
  notice->setAutoFillBackground(true);
  QPalette palette = notice->palette();
  palette.setColor(QPalette::Window, QColor(kExportOrange.red(), kExportOrange.green(), kExportOrange.blue(), 36));
  notice->setPalette(palette);
  auto* noticeRow = new QHBoxLayout(notice);
  noticeRow->setContentsMargins(12, 10, 12, 10);
  auto* shield = new QLabel(notice);
  IconProvider::setPixmap(shield, "shield", 24, ThemeColour::fixed(kExportOrange));
  noticeRow->addWidget(shield);
  QLabel* keepSecure = roleLabel(QString(), TextRole::bodyMedium, notice, true);
  said_.label(keepSecure, [](T t) { return t.walletExportKeepSecure(); });
  noticeRow->addWidget(keepSecure, 1);
  column->addWidget(notice);

  // The segments, made once the kinds are known.
  segmentRow_ = new QWidget(body);
  auto* segmentLayout = new QHBoxLayout(segmentRow_);
  segmentLayout->setContentsMargins(0, 0, 0, 0);
  segmentLayout->setSpacing(0);
  column->addWidget(segmentRow_);

  // The key card.
  QFrame* keyCard = exportCard(body);
  auto* keyColumn = new QVBoxLayout(keyCard);
  keyColumn->setContentsMargins(16, 12, 16, 16);
  keyColumn->setSpacing(12);
  label_ = exportBoldLabel(QString(), TextRole::titleSmall, keyCard);
  keyColumn->addWidget(label_);
  reveal_ = new QPushButton(keyCard);
  reveal_->setObjectName("exportRevealArea");
  said_.add([this](T t) {
    reveal_->setAccessibleName(fromUtf8(t.walletExportTapToReveal()));
    reveal_->setAccessibleDescription(fromUtf8(t.walletExportNoOneWatching()));
  });
  setButtonKind(reveal_, ButtonKind::outlined);
  reveal_->setMinimumHeight(140);
  auto* revealColumn = new QVBoxLayout(reveal_);
  auto* eye = new QLabel(reveal_);
  IconProvider::setPixmap(eye, "eye-crossed-out", 40);
  eye->setAttribute(Qt::WA_TransparentForMouseEvents);
  revealColumn->addWidget(eye, 0, Qt::AlignHCenter);
  QLabel* tapToReveal = exportBoldLabel(QString(), TextRole::bodyLarge, reveal_, true, Qt::AlignCenter);
  said_.label(tapToReveal, [](T t) { return t.walletExportTapToReveal(); });
  QLabel* noOneWatching = roleLabel(QString(), TextRole::bodySmall, reveal_, true, Qt::AlignCenter);
  said_.label(noOneWatching, [](T t) { return t.walletExportNoOneWatching(); });
  for (QLabel* line : {tapToReveal, noOneWatching}) {
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    revealColumn->addWidget(line);
  }
  QObject::connect(reveal_, &QPushButton::clicked, this, [this] { model_->reveal(); });
  keyColumn->addWidget(reveal_);

  revealed_ = new QWidget(keyCard);
  auto* revealedColumn = new QVBoxLayout(revealed_);
  revealedColumn->setContentsMargins(0, 0, 0, 0);
  auto* box = new QFrame(revealed_);
  box->setObjectName("exportKeyBox");
  box->setFrameShape(QFrame::StyledPanel);
  auto* boxLayout = new QVBoxLayout(box);
  key_ = new QLabel(box);
  key_->setObjectName("exportKeyText");
  key_->setTextFormat(Qt::PlainText);
  key_->setWordWrap(true);
  key_->setFont(exportKeyFont());
  key_->setLayoutDirection(Qt::LeftToRight);
  key_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // A selection copied from the key goes out as a secret, as the copy
  // button's does.
  routeSecretCopies(
      key_, [formats = formats_] { return fromUtf8(l10n::AppLocalizations(formats().words()).commonCopy()); },
      [this](const QString& text) { model_->copyText(text.toStdString()); });
  key_->setAccessibleName(QString());
  boxLayout->addWidget(key_);
  revealedColumn->addWidget(box);
  auto* actions = new QHBoxLayout();
  copy_ = new QPushButton(IconProvider::icon("copy"), QString(), revealed_);
  said_.button(copy_, [](T t) { return t.walletExportCopy(); });
  copy_->setObjectName("exportCopy");
  setButtonKind(copy_, ButtonKind::outlined);
  QObject::connect(copy_, &QPushButton::clicked, this, [this] { model_->copySelected(); });
  actions->addWidget(copy_, 1);
  hide_ = new QPushButton(IconProvider::icon("eye-crossed-out"), QString(), revealed_);
  hide_->setObjectName("exportHide");
  said_.add([this](T t) {
    hide_->setToolTip(fromUtf8(t.commonHide()));
    hide_->setAccessibleName(fromUtf8(t.commonHide()));
  });
  setButtonKind(hide_, ButtonKind::text);
  QObject::connect(hide_, &QPushButton::clicked, this, [this] { model_->hide(); });
  actions->addWidget(hide_);
  revealedColumn->addLayout(actions);
  keyColumn->addWidget(revealed_);
  column->addWidget(keyCard);

  // Tips.
  QFrame* tips = exportCard(body);
  auto* tipsColumn = new QVBoxLayout(tips);
  tipsColumn->setContentsMargins(16, 12, 16, 12);
  const ThemeColour tipTint = &ColorScheme::tertiary;
  QLabel* tipsTitle = nullptr;
  tipsColumn->addLayout(exportCardHead("light-bulb", tipsTitle, tips, tipTint));
  said_.label(tipsTitle, [](T t) { return t.walletExportTipsTitle(); });
  for (std::string (l10n::AppLocalizations::*tip)() const :
       {&l10n::AppLocalizations::walletExportTipPaper, &l10n::AppLocalizations::walletExportTipFireproof,
        &l10n::AppLocalizations::walletExportTipCopies, &l10n::AppLocalizations::walletExportTipWebsites,
        &l10n::AppLocalizations::walletExportTipVerify}) {
    QLabel* line = roleLabel(QString(), TextRole::bodyMedium, tips, true);
    said_.label(line, [tip](T t) { return "\u2022 " + (t.*tip)(); });
    tipsColumn->addWidget(line);
  }
  column->addWidget(tips);

  // Key types.
  QFrame* aboutCard = exportCard(body);
  auto* aboutColumn = new QVBoxLayout(aboutCard);
  aboutColumn->setContentsMargins(16, 12, 16, 12);
  QLabel* aboutTitle = nullptr;
  aboutColumn->addLayout(exportCardHead("info", aboutTitle, aboutCard));
  said_.label(aboutTitle, [](T t) { return t.walletExportAboutTitle(); });
  // The kinds' entries go above this end mark once the keys are read.
  about_ = roleLabel(QString(), TextRole::bodySmall, aboutCard, true);
  about_->setObjectName("exportAbout");
  about_->hide();
  aboutColumn->addWidget(about_);
  column->addWidget(aboutCard);
  column->addStretch(1);
  scroll->setWidget(body);
  return scroll;
}

void WalletExportView::buildKinds() {
  if (kindsBuilt_) return;
  kindsBuilt_ = true;
  auto* group = new QButtonGroup(segmentRow_);
  group->setExclusive(true);
  for (WalletExportModel::KeyKind kind : model_->kinds()) {
    const char* icon = kind == WalletExportModel::KeyKind::mnemonic ? "list"
                       : kind == WalletExportModel::KeyKind::xpriv  ? "key"
                                                                    : "code";
    auto* button = new QPushButton(IconProvider::icon(icon), QString(), segmentRow_);
    button->setCheckable(true);
    markChip(button);
    group->addButton(button);
    segmentRow_->layout()->addWidget(button);
    segments_.push_back(button);
    QObject::connect(button, &QPushButton::clicked, this, [this, kind] { model_->select(kind); });
  }
  // The about card: a bold title and its body per kind.
  auto* aboutColumn = static_cast<QVBoxLayout*>(about_->parentWidget()->layout());
  for (std::size_t i = 0; i < model_->keyTypeInfo().size(); ++i) {
    QLabel* title = exportBoldLabel(QString(), TextRole::bodyMedium, about_->parentWidget());
    aboutColumn->insertWidget(aboutColumn->indexOf(about_), title);
    QLabel* body = roleLabel(QString(), TextRole::bodySmall, about_->parentWidget(), true);
    body->setContentsMargins(0, 0, 0, 8);
    aboutColumn->insertWidget(aboutColumn->indexOf(about_), body);
    kindInfo_.emplace_back(title, body);
  }
}

void WalletExportView::writeKinds() {
  // The model writes them in the language in use.
  const std::vector<WalletExportModel::KeyKind> kinds = model_->kinds();
  for (std::size_t i = 0; i < segments_.size() && i < kinds.size(); ++i) {
    segments_[i]->setText(fromUtf8(model_->segmentLabel(kinds[i])));
  }
  const std::vector<WalletExportModel::KindInfo> infos = model_->keyTypeInfo();
  for (std::size_t i = 0; i < kindInfo_.size() && i < infos.size(); ++i) {
    setPlainText(*kindInfo_[i].first, fromUtf8(infos[i].title));
    setPlainText(*kindInfo_[i].second, fromUtf8(infos[i].body));
  }
}

void WalletExportView::render() {
  setPlainText(*title_, fromUtf8(model_->title()));
  title_->setAccessibleName(title_->text());
  switch (model_->page()) {
    case WalletExportModel::Page::waiting: stack_->setCurrentWidget(waiting_); break;
    case WalletExportModel::Page::noKeys: stack_->setCurrentWidget(noKeys_); break;
    case WalletExportModel::Page::keys: stack_->setCurrentWidget(keys_); break;
  }
  if (model_->page() != WalletExportModel::Page::keys) {
    key_->clear();
    return;
  }
  buildKinds();
  writeKinds();
  const std::vector<WalletExportModel::KeyKind> kinds = model_->kinds();
  for (std::size_t i = 0; i < segments_.size() && i < kinds.size(); ++i) {
    segments_[i]->setChecked(kinds[i] == model_->selected());
  }
  setPlainText(*label_, fromUtf8(model_->currentKeyLabel()));
  const bool shown = model_->revealed();
  reveal_->setVisible(!shown);
  revealed_->setVisible(shown);
  if (shown) {
    key_->setText(fromUtf8(model_->revealedText()));
  } else {
    key_->clear();
  }
}

Route<NoResult> exportWalletRoute(WalletExportParts parts, std::string walletId, std::string walletName) {
  PageFactory page = [parts, walletId, walletName](const PageContext& context) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    Navigator* pane = &context.navigator;
    auto holder = std::make_shared<QPointer<QWidget>>();
    WalletExportModel::Deps deps;
    deps.keychain = parts.keychain.get();
    deps.lock = registry->read<app::AppLockService>();
    deps.clipboard = parts.clipboard;
    deps.snacks = parts.snacks;
    deps.showWarning = exportWarningOn(*pane);
    deps.close = [pane, life = context.life] {
      if (life.alive()) pane->pop();
    };
    const SnackHandle snacks = parts.snacks;
    std::function<l10n::Formats()> formats = parts.formats;
    deps.showError = [holder, registry, snacks, formats](const std::exception_ptr& error, const std::string& lead) {
      if (!*holder) return;
      snacks.show(errorSnackBar(holder->data(), *registry, formats, error, lead));
    };
    deps.formats = formats;
    auto model = std::make_unique<WalletExportModel>(walletId, walletName, std::move(deps), context.life);
    auto* view = new WalletExportView(std::move(model), formats);
    *holder = view;
    return std::make_unique<WidgetPage>(view);
  };
  return Route<NoResult>{"export-wallet", std::move(page), nullptr};
}

void connectExportWallet(ShellRoutes& routes, WalletExportParts parts) {
  if (!parts.keychain) return;
  routes.exportWallet = [parts](const std::string& walletId, const std::string& name) -> AnyRoute {
    return exportWalletRoute(parts, walletId, name);
  };
}

}  // namespace qm::ui
