/*
 * Builds the page on which a wallet is created and wires it to its model. Input goes to the model
 * through its setters; the model then notifies its listener, and `render` copies the busy state,
 * the name error, the kind and its hint back to the widgets. Fixed texts take another path: `said`
 * collects small writers, and `writeTexts` runs them when the page is built and when the language
 * changes. `createWalletRoute` takes the model's dependencies from the registry and the navigator,
 * and `connectCreateWallet` puts a maker of that route into the shell's routes.
 */
#include "app/ui/wallet/wallet_create_view.h"

#include <QtCore/QEvent>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/db_service.h"
#include "app/services/app_lock_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/wallet/backup_reminder_dialog.h"
#include "app/ui/wallet/import_sheet_view.h"
#include "app/ui/wallet/model/wallet_create_model.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/tour_callout.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {
namespace {

QLabel* boldRoleLabel(const QString& text, TextRole role, QWidget* parent, bool wrap,
                      Qt::Alignment alignment = Qt::AlignLeading | Qt::AlignVCenter) {
  QLabel* label = roleLabel(text, role, parent, wrap, alignment);
  // Kept bold when the theme sets the role's font again.
  setTextLook(label, role, 700);
  return label;
}

// A field's label: the label role's size and weight in the text colour of
// the surface (the role's own colour is the one of button labels).
QLabel* fieldLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  setPlainText(*label, text);
  setTextLook(label, TextRole::labelLarge, std::nullopt,
              [](const Theme& theme) { return qcolor(theme.colors.onSurface); });
  return label;
}

}  // namespace

// The two builders must run before `writeTexts` and `render`: they make the widgets and register
// the writers that those two use. Both are then called once by hand, so the page is filled without
// waiting for a first notification from the model.
WalletCreateView::WalletCreateView(std::unique_ptr<WalletCreateModel> model, std::function<l10n::Formats()> formats,
                                   QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("walletCreatePage");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  QLabel* title = boldRoleLabel(QString(), TextRole::titleLarge, this, false);
  title->setContentsMargins(24, 16, 24, 8);
  said([title](const l10n::AppLocalizations& t) {
    setPlainText(*title, fromUtf8(t.walletCreateTitle()));
    title->setAccessibleName(title->text());
  });
  layout->addWidget(title);
  stack_ = new QStackedWidget(this);
  form_ = buildForm();
  busy_ = buildBusy();
  stack_->addWidget(form_);
  stack_->addWidget(busy_);
  layout->addWidget(stack_, 1);
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] {
    writeTexts();
    // True from the model means its name text is to replace the field's; on false the field keeps
    // what it holds. `setText` emits no `textEdited`, so this write does not return to the model
    // as typing.
    if (model_->followLanguage()) name_->setText(fromUtf8(model_->nameText()));
    render();
  });
  writeTexts();
  render();
}

// Stores the writer without running it; the constructor's `writeTexts` comes after both builders
// and gives the first texts. Writers hold bare pointers to their widgets, so those must live as
// long as the view.
void WalletCreateView::said(std::function<void(const l10n::AppLocalizations&)> write) {
  writers_.push_back(std::move(write));
}

void WalletCreateView::writeTexts() {
  const l10n::AppLocalizations t(formats_().words());
  for (const auto& write : writers_) write(t);
}

// Members are destroyed after this body, so `model_` is still there to be told. The listener
// captures `this` and must not stay registered beyond the view.
WalletCreateView::~WalletCreateView() { model_->removeListener(listener_); }

void WalletCreateView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  // Built before it had a window: the text roles follow the window's theme.
  for (QWidget* child : findChildren<QWidget*>()) detail::applyTextRole(child);
  tintCreateIcon();
}

void WalletCreateView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The null check covers a palette change that arrives before `buildForm` has made the button.
  if (event->type() == QEvent::PaletteChange && create_ != nullptr) tintCreateIcon();
}

void WalletCreateView::tintCreateIcon() {
  // The glyph in the colour of the button's label, whatever its fill.
  create_->setIcon(IconProvider::icon("add", [](const Theme& theme) {
    return qcolor(theme.elevatedButton.foreground.value_or(theme.colors.primary));
  }));
}

// Read from the stack and not from the model, so it tells what the last `render` put on screen.
bool WalletCreateView::showsBusy() const { return stack_->currentWidget() == busy_; }

QWidget* WalletCreateView::buildBusy() {
  auto* page = new QWidget();
  auto* column = new QVBoxLayout(page);
  column->addStretch(1);
  auto* circle = new ProgressCircle(40, 4, page);
  column->addWidget(circle, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  QLabel* creating = roleLabel(QString(), TextRole::bodyLarge, page, true, Qt::AlignCenter);
  column->addWidget(creating);
  const ThemeColour muted = &ColorScheme::onSurfaceVariant;
  QLabel* moment = colouredLabel(QString(), TextRole::bodySmall, muted, page, true, Qt::AlignCenter);
  column->addWidget(moment);
  said([creating, moment](const l10n::AppLocalizations& t) {
    setPlainText(*creating, fromUtf8(t.walletCreateCreating()));
    setPlainText(*moment, fromUtf8(t.walletCreateMayTakeMoment()));
  });
  column->addStretch(1);
  return page;
}

// Builds the sections from top to bottom in one column inside a scroll area, which has no parent
// until the stack takes it. The name error, the checked segment and the kind's hint are left for
// `render` to fill.
QWidget* WalletCreateView::buildForm() {
  // Each text is written by `writeTexts`, now and on a change of language.
  const auto labelled = [this](QLabel* label, std::string (l10n::AppLocalizations::*text)() const) {
    // The member pointer names a text without fixing its language: the writer looks it up in the
    // localization it is handed, so it serves after a change of language too.
    said([label, text](const l10n::AppLocalizations& now) { setPlainText(*label, fromUtf8((now.*text)())); });
    return label;
  };
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  said([scroll](const l10n::AppLocalizations& now) { scroll->setAccessibleName(fromUtf8(now.walletCreateHeading())); });
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 8, 24, 24);
  column->setSpacing(12);

  // 1. Icon, heading and intro.
  auto* icon = new QLabel(body);
  IconProvider::setPixmap(icon, "wallet", 64);
  column->addWidget(icon, 0, Qt::AlignHCenter);
  column->addWidget(labelled(boldRoleLabel(QString(), TextRole::headlineSmall, body, true, Qt::AlignCenter),
                             &l10n::AppLocalizations::walletCreateHeading));
  column->addWidget(labelled(roleLabel(QString(), TextRole::bodyMedium, body, true, Qt::AlignCenter),
                             &l10n::AppLocalizations::walletCreateIntro));
  column->addSpacing(8);

  // 2. The network banner of the import forms, orange on the main network,
  // where coins are real.
  auto* banner = new ImportNetworkBanner(formats_().words(), model_->network(), model_->bannerDetail(),
                                         app::NetworkBannerAction::creating, body);
  bannerTitle_ = banner->titleLabel();
  said([this, banner](const l10n::AppLocalizations&) {
    setPlainText(*banner->titleLabel(), fromUtf8(model_->bannerTitle()));
    setPlainText(*banner->bodyLabel(), fromUtf8(model_->bannerBody()));
  });
  column->addWidget(banner);

  // 3. The name, validated on submit only.
  column->addWidget(labelled(fieldLabel(QString(), body), &l10n::AppLocalizations::walletFormNameLabel));
  name_ = new QLineEdit(body);
  name_->setObjectName("walletName");
  name_->setText(fromUtf8(model_->nameText()));
  said([field = name_](const l10n::AppLocalizations& now) {
    field->setPlaceholderText(fromUtf8(now.walletFormNameHint()));
    field->setAccessibleName(fromUtf8(now.walletFormNameLabel()));
  });
  name_->addAction(IconProvider::icon("edit"), QLineEdit::LeadingPosition);
  // `textEdited` comes from the user's typing and not from `setText`, so text the page itself
  // writes is not reported back.
  QObject::connect(name_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_->setNameText(text.toStdString()); });
  QObject::connect(name_, &QLineEdit::returnPressed, this, [this] { model_->createWallet(); });
  column->addWidget(name_);
  nameError_ = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::error, body, true);
  nameError_->hide();
  column->addWidget(nameError_);

  // 4. What the wallet is for.
  column->addWidget(labelled(fieldLabel(QString(), body), &l10n::AppLocalizations::walletCreateKindLabel));
  auto* segments = new QHBoxLayout();
  segments->setSpacing(0);
  auto* group = new QButtonGroup(body);
  group->setExclusive(true);
  using Text = std::string (l10n::AppLocalizations::*)() const;
  const std::pair<app::WalletKind, Text> kinds[] = {{app::WalletKind::everyday, &l10n::AppLocalizations::walletKindEveryday},
                                                    {app::WalletKind::agent, &l10n::AppLocalizations::walletKindAgent}};
  for (const auto& [kind, label] : kinds) {
    auto* button = new QPushButton(body);
    said([button, text = label](const l10n::AppLocalizations& now) { button->setText(fromUtf8((now.*text)())); });
    button->setCheckable(true);
    markChip(button);
    group->addButton(button);
    segments->addWidget(button, 1);
    const app::WalletKind chosen = kind;
    // `clicked` is not emitted by `setChecked`, so `render` can set the checks without calling
    // `setKind` again.
    QObject::connect(button, &QPushButton::clicked, this, [this, chosen] { model_->setKind(chosen); });
    (kind == app::WalletKind::everyday ? everyday_ : agent_) = button;
  }
  column->addLayout(segments);
  kindHint_ = roleLabel(QString(), TextRole::bodySmall, body, true);
  column->addWidget(kindHint_);
  column->addSpacing(8);

  // 5. Create, inside the tour's callout.
  create_ = new QPushButton(IconProvider::icon("add"), QString());
  said([button = create_](const l10n::AppLocalizations& now) { button->setText(fromUtf8(now.walletCreateButton())); });
  create_->setObjectName("createWalletButton");
  setButtonKind(create_, ButtonKind::elevated);
  create_->setMinimumHeight(44);
  QObject::connect(create_, &QPushButton::clicked, this, [this] {
    // The field is read once more, since text put there with `setText` emits no `textEdited`. With
    // three spaces set that way over the name "My Wallet", the model would otherwise still hold
    // "My Wallet" and not see the blank name.
    model_->setNameText(name_->text().toStdString());
    model_->createWallet();
  });
  column->addWidget(
      new TourCallout(TourMark::createWallet, create_, TourCallout::buttonShape(create_), false, formats_, body));

  // 6. Import, when the program has the sheet.
  if (model_->offersImport()) {
    // `import_` stays null when there is no sheet, so users of `importButton` have to check it.
    import_ = new QPushButton(IconProvider::icon("download"), QString(), body);
    said([button = import_](const l10n::AppLocalizations& now) {
      button->setText(fromUtf8(now.walletCreateImportButton()));
    });
    import_->setObjectName("importWalletButton");
    setButtonKind(import_, ButtonKind::outlined);
    import_->setMinimumHeight(44);
    QObject::connect(import_, &QPushButton::clicked, this, [this] { model_->showImportWalletBottomSheet(); });
    column->addWidget(import_);
  }
  column->addSpacing(8);

  // 7. What happens next.
  auto* next = new QFrame(body);
  markCard(next);
  auto* nextColumn = new QVBoxLayout(next);
  nextColumn->setContentsMargins(16, 12, 16, 12);
  nextColumn->addWidget(
      labelled(boldRoleLabel(QString(), TextRole::titleSmall, next, true), &l10n::AppLocalizations::walletCreateNextTitle));
  for (const Text line : {&l10n::AppLocalizations::walletCreateNextPhrase, &l10n::AppLocalizations::walletCreateNextWriteDown,
                          &l10n::AppLocalizations::walletCreateNextAnyone}) {
    nextColumn->addWidget(labelled(roleLabel(QString(), TextRole::bodyMedium, next, true), line));
  }
  column->addWidget(next);
  column->addStretch(1);
  scroll->setWidget(body);
  return scroll;
}

// Writes the whole state at each call, so it need not know what changed. The signals that the form
// listens to are not emitted by these setters, so nothing goes back to the model. The name field
// is not touched, which keeps the cursor where the user has it while typing.
void WalletCreateView::render() {
  stack_->setCurrentWidget(model_->busy() ? busy_ : form_);
  const std::optional<std::string>& error = model_->nameError();
  nameError_->setVisible(error.has_value());
  setPlainText(*nameError_, error ? fromUtf8(*error) : QString());
  // Going from everyday to agent, this first call has no effect: Qt does not uncheck the checked
  // button of an exclusive group. The next line checks agent, and the group then unchecks
  // everyday. The other way round, this call does both.
  everyday_->setChecked(model_->kind() == app::WalletKind::everyday);
  agent_->setChecked(model_->kind() == app::WalletKind::agent);
  setPlainText(*kindHint_, fromUtf8(model_->kindHint()));
}

// Nothing is built here: the factory makes a model and a view when the navigator opens the page.
// The route's result is the value that `close` pops with.
Route<bool> createWalletRoute(WalletSetupParts parts, app::WalletKind kind,
                              std::function<void(Navigator&, std::function<void()>)> importOptions) {
  PageFactory page = [parts, kind, importOptions](const PageContext& context) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    Navigator* pane = &context.navigator;
    // `showError` needs the view, but the view is made from the model that already holds
    // `showError`. The holder joins the two: empty now, set once the view exists, and null again
    // when the view is destroyed.
    auto holder = std::make_shared<QPointer<QWidget>>();
    WalletCreateModel::Deps deps;
    deps.wallet = [registry] { return registry->read<app::BitcoinWalletService>(); };
    // A coroutine keeps its parameters in its frame but not its lambda's captures. So this one
    // captures nothing and takes both arguments by value, and they last across the `co_await`.
    deps.saveKind = [](std::string walletId, app::WalletKind chosen) -> Future<void> {
      // The configuration database as it is now; its own error when closed.
      app::WalletPolicyService policies = app::WalletPolicyService::fromDbService(app::DbService::instance());
      co_await policies.setKind(std::move(walletId), chosen);
    };
    std::function<l10n::Formats()> formats = parts.formats;
    deps.showBackupReminder = [pane, registry, formats](BackupReminderRequest request) {
      return showBackupReminderOn(*pane, std::move(request), registry->read<app::AppLockService>(), formats,
                                  registry->read<Clipboard>());
    };
    // Tested here because the wrapper would count as callable even around an empty function.
    // Without a sheet the dependency stays empty and the form gets no import button.
    if (importOptions) {
      deps.openImportOptions = [pane, importOptions](std::function<void()> onDone) {
        importOptions(*pane, std::move(onDone));
      };
    }
    deps.close = [pane, life = context.life](bool created) {
      // Creation may end after the page has gone; `pop` would then close another page.
      if (life.alive()) pane->pop(created);
    };
    const SnackHandle snacks = parts.snacks;
    deps.showError = [holder, registry, snacks, formats](const std::exception_ptr& error, const std::string& lead) {
      // With the view gone there is no widget to build the bar for, and the error is dropped.
      if (!*holder) return;
      snacks.show(errorSnackBar(holder->data(), *registry, formats, error, lead));
    };
    deps.formats = formats;
    auto model = std::make_unique<WalletCreateModel>(kind, std::move(deps), context.life);
    auto* view = new WalletCreateView(std::move(model), formats);
    *holder = view;
    return std::make_unique<WidgetPage>(view);
  };
  return Route<bool>{std::string(kCreateWalletRouteName), std::move(page), nullptr};
}

void connectCreateWallet(ShellRoutes& routes, WalletSetupParts parts,
                         std::function<std::function<void(Navigator&, std::function<void()>)>()> importSheet) {
  if (!importSheet) {
    // Holds a copy, so a later change of `routes.importOptions` does not reach the page, and the
    // closure keeps no reference to the struct it ends up in.
    importSheet = [sheet = routes.importOptions] { return sheet; };
  }
  // `importSheet` is called inside the closure, when a route is asked for. Called outside, it
  // would fix the sheet at connection time, when it may still be empty.
  routes.createWallet = [parts, importSheet] {
    return createWalletRoute(parts, app::WalletKind::everyday, importSheet());
  };
}

}  // namespace qm::ui
