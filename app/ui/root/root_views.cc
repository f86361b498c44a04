#include "app/ui/root/root_views.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QFont>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_locale.h"
#include "app/l10n/formats.h"
#include "app/services/app_lock_service.h"
#include "app/services/contact_service.h"
#include "app/services/counterparty_names.h"
#include "app/services/exchange_rate_service.h"
#include "app/services/network_policy.h"
#include "app/services/pending_restore.h"
#include "app/services/peer_network_state.h"
#include "app/services/restore_report.h"
#include "app/services/startup/later_services.h"
#include "app/services/wallet_restore_service.h"
#include "app/services/wallet_type_shown.h"
#include "app/ui/core/address_opener.h"
#include "app/ui/core/clipboard.h"
#include "app/l10n/locale.h"
#include "app/ui/kit/desktop_ports.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/people/people_routes.h"
#include "app/ui/root/identities_pane_routes.h"
#include "app/ui/people/contacts_pane_routes.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/shell/agent_approval_presenter.h"
#include "app/ui/agent/agent_access_routes.h"
#include "app/ui/agent/agent_activity_view.h"
#include "app/ui/agent/agent_requests_shell.h"
#include "app/models/db_service.h"
#include "app/ui/shell/activity_pane.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/palette_view.h"
#include "app/ui/widgets/app_elsewhere_banner.h"
#include "app/ui/widgets/model/phrase_reminder_model.h"
#include "app/ui/widgets/phrase_reminder_band.h"
#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/phrase_saved_store.h"
#include "app/services/startup/running_states.h"
#include "app/services/update_check_service.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/payment_key_actions.h"
#include "app/ui/widgets/peer_link_view.h"
#include "app/ui/widgets/presence_indicator.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/shell_composition.h"
#include "app/ui/shell/pane_pages.h"
#include "app/ui/shell/settings_pane.h"
#include "app/ui/shell/shell_chrome_view.h"
#include "app/ui/shell/model/update_dialog.h"
#include "app/ui/shell/shell_menu_bar.h"
#include "app/ui/wallet/vault_backup_routes.h"
#include "app/ui/settings/settings_routes.h"
#include "app/ui/wallet/wallet_detail_page.h"
#include "app/ui/root/theme_manager_service.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/theme_follower.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/welcome_theme.h"
#include "app/ui/welcome/restore_summary_screen.h"
#include "app/ui/welcome/welcome_flow.h"
#include "app/ui/wallet/import_routes.h"
#include "app/ui/wallet/import_screen_routes.h"
#include "app/ui/wallet/import_sheet_view.h"
#include "app/ui/wallet/wallet_create_view.h"
#include "app/ui/wallet/wallet_export_view.h"
#include "app/ui/wallet/wallet_routes.h"
#include "app/ui/pay/code_routes.h"
#include "app/ui/pay/pay_link_routes.h"
#include "app/services/shared_address_store.h"
#include "app/ui/pay/get_paid_dialog.h"
#include "app/ui/qr/camera_frame_source.h"
#include "app/ui/qr/grey_image.h"
#include "app/ui/qr/zxing_qr_decoder.h"
#include <QtCore/QTimer>
#include "app/ui/pay/pay_routes.h"
#include "app/ui/settings/trust_safety_routes.h"
#include "app/ui/pay/model/domain_problem_text.h"
#include "app/ui/widgets/app_lock_gate.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/model/wallet_password_form.h"
#include "app/ui/widgets/startup_screen.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/model/program_services.h"

namespace qm::ui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A column in the middle of the height and across the whole width, so that
// a text wraps only where the window is too narrow for it: the room above
// and below takes what the window has to spare (the caller ends the column
// with a stretch), so that its items stay together whatever shows or hides.
QVBoxLayout* centredColumn(QWidget* owner) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(48, 24, 48, 24);
  layout->setSpacing(12);
  layout->addStretch(1);
  return layout;
}

// The widest the details of a failure run, centred in the column.
constexpr int kDetailsWidth = 760;

QLabel* plain(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

StartupErrorPanel::StartupErrorPanel(const StartupErrorTexts& texts, QWidget* parent) : QWidget(parent) {
  setObjectName("startupError");
  // The start-up screens' theme, as the screen it follows wore: its
  // window's colour behind it, its roles' faces and colours on its words.
  setAutoFillBackground(true);
  QVBoxLayout* layout = centredColumn(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(48, 48));
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  QLabel* title = plain(QString(), this);
  title->setObjectName("startupErrorTitle");
  setTextLook(title, TextRole::titleLarge, 700, &ColorScheme::onSurface);
  setPlainText(*title, fromUtf8(texts.title));
  layout->addWidget(title);
  QLabel* error = plain(QString(), this);
  setTextLook(error, TextRole::bodyMedium, std::nullopt, &ColorScheme::error);
  setPlainText(*error, fromUtf8(texts.sentence));
  error->setObjectName("startupErrorText");
  layout->addWidget(error);
  // The failure's own text comes from outside (a file system, a keychain)
  // and names files and classes: only behind Details, as selectable plain
  // text that reads left to right in every language.
  QPlainTextEdit* details = nullptr;
  if (texts.details) {
    details = new QPlainTextEdit(this);
    details->setObjectName("startupErrorDetails");
    details->setReadOnly(true);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details->setLayoutDirection(Qt::LeftToRight);
    details->setFont(monospaceFont(12));
    details->setPlainText(withoutBidiControls(fromUtf8(*texts.details)));
    details->setAccessibleName(fromUtf8(texts.detailsName));
    details->setFixedHeight(120);
    details->setMaximumWidth(kDetailsWidth);
    details->setVisible(false);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(details, 100);
    row->addStretch(1);
    layout->addLayout(row);
  }
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(12);
  buttons->addStretch(1);
  if (details != nullptr) {
    auto* toggle = new QPushButton(fromUtf8(texts.detailsButton), this);
    toggle->setObjectName("startupErrorDetailsButton");
    toggle->setCheckable(true);
    setButtonKind(toggle, ButtonKind::text);
    connect(toggle, &QPushButton::toggled, details, &QWidget::setVisible);
    buttons->addWidget(toggle);
  }
  button_ = new QPushButton(fromUtf8(texts.button), this);
  setButtonKind(button_, ButtonKind::filled);
  buttons->addWidget(button_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  layout->addStretch(1);
}

namespace {

StartupErrorTexts startupErrorTexts(AppRootModel& model) {
  const app::StartupTexts& texts = model.controller().texts();
  const l10n::AppLocalizations words(texts.words());
  StartupErrorTexts out;
  out.title = texts.startupErrorTitle();
  out.sentence = model.errorShown().value_or("");
  out.details = model.errorDetails();
  out.detailsButton = words.errorDetailsShow();
  out.detailsName = words.errorDetailsTitle();
  out.button = model.cannotStartAgain() ? words.commonClose() : texts.startupErrorRestart();
  return out;
}

}  // namespace

StartupErrorView::StartupErrorView(AppRootModel& model, QWidget* parent)
    : StartupErrorPanel(startupErrorTexts(model), parent) {
  if (model.cannotStartAgain()) {
    // No start can be made in this window any more: the one way on is to
    // close it, which ends the process.
    button()->setObjectName("startupErrorClose");
    connect(button(), &QPushButton::clicked, this, [&model] {
      Future<int> ending = model.requestExit();
      ending.onComplete([](const Future<int>&) {});
    });
    return;
  }
  button()->setObjectName("startupErrorRestart");
  // Pressed once: the start is being tried again.
  button()->setEnabled(!model.restarting());
  connect(button(), &QPushButton::clicked, this, [&model] {
    Future<void> restarting = model.restartApp();
    restarting.onComplete([](const Future<void>&) {});
  });
}

namespace {

// The words and formats of the language shown now.
WelcomeWords wordsOf(const AppRootModel& model) {
  WelcomeWords words;
  if (const l10n::AppLocale* locale = model.appLocale()) {
    words.catalogue = [locale] { return locale->catalogue(); };
    words.formats = [locale] { return l10n::Formats::of(*locale); };
  }
  return words;
}

// Opens with a service the flow's ports own: the service outlives every
// opening it started, even one that ends after the flow.
Future<app::OpenedBackup> openWith(std::shared_ptr<app::WalletRestoreService> service, std::string path,
                                   crypto::SecretBytes phrase) {
  Future<app::OpenedBackup> opening = service->open(std::move(path), std::move(phrase));
  co_return co_await opening;
}

// The welcome flow with the desktop's ports, which live as long as it.
class WelcomeHost : public QWidget {
 public:
  WelcomeHost(AppRootModel& model, QWidget* parent)
      : QWidget(parent),
        files_(std::make_unique<QtFilePanels>(this)),
        clipboard_(std::make_unique<Clipboard>(std::make_shared<QtClipboardBackend>())) {
    setObjectName("welcome");
    app::StartupController& controller = model.controller();
    app::WalletRestoreService::Options options;
    options.temporaryFolder = controller.temporaryFolder();
    auto restore = std::make_shared<app::WalletRestoreService>(std::move(options));

    WelcomeFlowModel::Inputs inputs;
    inputs.onChoice = [&controller](app::FirstRunChoice choice) { controller.chooseFirstRun(std::move(choice)); };
    inputs.leftover = controller.leftoverIdentity();
    inputs.leftoverCount = controller.leftoverCount();
    inputs.walletsWithoutKeys = controller.walletsWithoutKeys();
    inputs.onStartFresh = [&controller] { return controller.startFresh(); };
    // A first run has no stored network setting yet: the network start-up
    // settles on is the build's for none.
    inputs.appNetwork = app::NetworkPolicy::build().resolve(std::nullopt);
    WelcomeFlowModel::Ports ports;
    ports.openBackup = [restore](std::string path, crypto::SecretBytes phrase) {
      return openWith(restore, std::move(path), std::move(phrase));
    };
    ports.files = files_.get();
    ports.clipboard = clipboard_.get();
    // The first run ends by offering the wallet password the program
    // authenticates with.
    if (std::shared_ptr<DeviceAuthentication> authentication = model.services().read<DeviceAuthentication>()) {
      ports.passwords = authentication->walletPassword;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    WelcomeWords words = wordsOf(model);
    std::function<l10n::Formats()> formats = words.formats;
    if (!formats) formats = [] { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); };
    flow_ = new WelcomeFlow(std::move(inputs), std::move(ports), std::move(words),
                            legalDocumentPages(model.services(), formats), this);
    layout->addWidget(flow_);
  }
  ~WelcomeHost() override {
    // The flow goes before the ports it uses.
    delete flow_;
  }

 private:
  std::unique_ptr<QtFilePanels> files_;
  std::unique_ptr<Clipboard> clipboard_;
  WelcomeFlow* flow_ = nullptr;
};

}  // namespace

QWidget* welcomeView(AppRootModel& model, QWidget* parent) { return new WelcomeHost(model, parent); }

QWidget* restoreSummaryView(AppRootModel& model, QWidget* parent) {
  const std::optional<app::FirstRunChoice>& choice = model.controller().firstRunChoice();
  return new RestoreSummaryScreen(choice.value_or(app::FirstRunChoice{}), model.summaryReport(),
                                  [&model] { model.summaryDone(); }, wordsOf(model), &model.services(), parent);
}

namespace {

// The outcome of a release check over the whole window; completes when the
// dialog closes. "Get it" opens the release page and closes the dialog. Its
// texts come from `write`, in the language in use: again on a change of
// language while it is open.
Future<void> showUpdateDialog(QWidget* window, std::function<UpdateDialogTexts()> write,
                              std::shared_ptr<AddressOpener> opener) {
  const UpdateDialogTexts texts = write();
  auto* box = new QMessageBox(QMessageBox::NoIcon, q(texts.title), q(texts.message), QMessageBox::NoButton, window);
  box->setObjectName("updateDialog");
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* getIt = texts.getIt ? box->addButton(q(*texts.getIt), QMessageBox::AcceptRole) : nullptr;
  QPushButton* close = box->addButton(q(texts.close), QMessageBox::RejectRole);
  followLanguage(box, [box, getIt, close, write] {
    const UpdateDialogTexts now = write();
    box->setWindowTitle(q(now.title));
    box->setText(q(now.message));
    if (getIt != nullptr && now.getIt) getIt->setText(q(*now.getIt));
    close->setText(q(now.close));
  });
  auto closed = std::make_shared<Completer<void>>();
  QObject::connect(box, &QMessageBox::buttonClicked, box,
                   [getIt, page = texts.releasePage, opener](QAbstractButton* clicked) {
                     if (clicked != nullptr && clicked == getIt && page && opener) opener->openUrl(*page);
                   });
  QObject::connect(box, &QDialog::finished, box, [closed] {
    if (!closed->isCompleted()) closed->complete();
  });
  QObject::connect(box, &QObject::destroyed, [closed] {
    if (!closed->isCompleted()) closed->complete();
  });
  box->open();
  return closed->future();
}

}  // namespace

// The name, the version and build number as --version writes them (one
// reading of this build's release for both), and OK in the catalogue's words
// (Qt's own button would read in English).
void showAboutBox(QWidget* window, std::function<l10n::Catalogue()> catalogue) {
  const l10n::AppLocalizations t(catalogue());
  const std::string release = app::update_services::InstalledRelease::ofThisBuild().text();
  auto* box = new QMessageBox(QMessageBox::NoIcon, q(t.menuAppName()), q(t.menuAppName()), QMessageBox::NoButton,
                              window);
  box->setObjectName("aboutBox");
  // The release reads left to right in a right-to-left sentence too (its
  // "+" would otherwise set the build number before the version).
  box->setInformativeText(q(t.aboutVersion(l10n::ltrIsolate(l10n::isRightToLeft(catalogue()), release))));
  // After the informative text, so that both labels read plain text.
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* ok = box->addButton(q(t.commonOk()), QMessageBox::AcceptRole);
  followLanguage(box, [box, ok, catalogue, release] {
    const l10n::AppLocalizations now(catalogue());
    box->setWindowTitle(q(now.menuAppName()));
    box->setText(q(now.menuAppName()));
    box->setInformativeText(q(now.aboutVersion(l10n::ltrIsolate(l10n::isRightToLeft(catalogue()), release))));
    ok->setText(q(now.commonOk()));
  });
  box->open();
}

namespace {

// Pushes an import form and answers false: the import flow ends on the
// navigator's first page, and the wallets follow the wallet events.
Future<bool> pushImportForm(Navigator& navigator, Route<NoResult> form) {
  co_await navigator.push(std::move(form));
  co_return false;
}

// The import flow: the options sheet with the three forms and create, the
// explorer's import, the progress and result pages, each form's network
// banner, confirmation and progress page over the navigator it is pushed
// on.
void connectImportFlow(ShellRoutes& routes, Services& services, std::shared_ptr<host::SecureStorage> keychain,
                       SnackHandle snacks, std::function<l10n::Formats()> formats, std::shared_ptr<Clipboard> clipboard,
                       std::function<l10n::Catalogue()> catalogue,
                       std::function<void(const std::string& walletId)> openWallet) {
  const ImportFormParts formParts{&services, snacks, formats, clipboard};
  ImportScreenParts screenParts{&services, keychain, snacks, formats, nullptr, std::move(openWallet)};
  const ImportBannerFactory banner = [catalogue](const std::string& networkName,
                                                 const std::string& detail) -> QWidget* {
    return new ImportNetworkBanner(catalogue(), networkName, detail, app::NetworkBannerAction::importing);
  };
  ExplorerImportPorts explorerPorts;
  explorerPorts.banner = banner;
  explorerPorts.confirm = [formats](Navigator& navigator) { return confirmImportOn(navigator, formats); };
  explorerPorts.run = [screenParts](Navigator& navigator) { return runImportOn(navigator, screenParts); };
  connectExplorePaths(routes, formParts, keychain, explorerPorts);
  // The result page offers the explorer; the progress pages it opens need
  // nothing more.
  screenParts.explorePaths = routes.explorePaths;
  using FormRoute = Route<NoResult> (*)(ImportFormParts, ImportBannerFactory, ConfirmImport, RunImport);
  const auto option = [formParts, banner, formats, screenParts](FormRoute makeForm) -> OpenImportOption {
    return [formParts, banner, formats, screenParts, makeForm](Navigator& navigator) {
      return pushImportForm(navigator, makeForm(formParts, banner, confirmImportOn(navigator, formats),
                                                runImportOn(navigator, screenParts)));
    };
  };
  ImportOptionScreens forms;
  forms.xpriv = option(&importXprivRoute);
  forms.wif = option(&importWifRoute);
  forms.mnemonic = option(&importMnemonicRoute);
  connectImportScreens(routes, screenParts, std::move(forms));
}

}  // namespace

std::function<void(const std::string& walletId, const std::string& name)> brc100CodeOver(QWidget* over,
                                                                                         ReceiveParts parts) {
  return [self = QPointer<QWidget>(over), parts](const std::string& walletId, const std::string& name) {
    if (!self) return;
    Future<void> shown = showGetPaidCode(self.data(), parts, walletId, name, CodeAudience::brc100);
    (void)shown;
  };
}

ShellHost::ShellHost(AppRootModel& model, QWidget* parent) : QWidget(parent) {
  setObjectName("applicationPage");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QWidget* top = parent != nullptr ? parent->window() : nullptr;
  auto* main = dynamic_cast<MainWindow*>(top);
  SnackHandle snacks = main != nullptr ? main->snacks()->handle() : SnackHandle();
  const l10n::AppLocale* locale = model.appLocale();
  std::function<l10n::Catalogue()> catalogue = [locale] {
    return locale != nullptr ? locale->catalogue() : *l10n::catalogueNamed("en");
  };
  Services& services = model.services();
  // One clipboard for the window: the error details' Copy reads it from the
  // registry too.
  std::shared_ptr<Clipboard> clipboard = services.read<Clipboard>();
  if (!clipboard) {
    clipboard = std::make_shared<Clipboard>(std::make_shared<QtClipboardBackend>());
    services.provide<Clipboard>(clipboard);
  }
  // The formats of the language as it is when they are asked for.
  std::function<l10n::Formats()> formatsNow = [locale, catalogue] {
    return locale != nullptr ? l10n::Formats::of(*locale)
                             : l10n::Formats("en", l10n::Locale::parse("en"), catalogue());
  };
  // The screens the shell opens are connected here as they are built; until
  // then the shell offers none of them.
  ShellRoutes routes;
  app::StartupController* controller = &model.controller();
  // The restore staged for the next start belongs to start-up; the restore
  // page stages through it.
  if (!services.contains<app::PendingRestore>()) {
    services.provide<app::PendingRestore>(
        std::shared_ptr<app::PendingRestore>(std::shared_ptr<void>(), &controller->pendingRestore()));
  }
  // What an identity's own screens (its export among them) are made from.
  IdentityViewDeps identityViews{services};
  identityViews.snacks = snacks;
  identityViews.formats = formatsNow;
  identityViews.clipboard = clipboard;
  identityViews.filePanels = std::make_shared<QtFilePanels>(this);
  // The program's preferences outlive the window: held, not owned.
  if (host::Preferences* held = controller->backupOptions().preferences) {
    identityViews.preferences = std::shared_ptr<host::Preferences>(std::shared_ptr<void>(), held);
  }
  identityViews.domainProblemText = [formatsNow](app::DomainProblem problem, const std::string& domain,
                                                 const std::string& network) {
    return domainProblemText(formatsNow().words(), problem, domain, network);
  };
  // A refused reveal is explained as a refused unlock is.
  identityViews.onRevealRefused = [root = QPointer<RootHost>(dynamic_cast<RootHost*>(parent))](bool nothingCanPrompt) {
    if (root) root->unlockRefused(nothingCanPrompt);
  };
  {
    BackupPageParts backupParts{services, snacks, formatsNow,
                                [controller] { return controller->backupOptions(); },
                                [controller] { return controller->restoreOptions(); },
                                [controller] { return controller->getStarted(); }};
    // The back-up page leads to the identity's phrase before its first
    // backup, over the whole pane in front (the page itself is narrow).
    QPointer<ShellHost> self(this);
    backupParts.showIdentityPhrase = [self, identityViews](Navigator& page) {
      Navigator* pane = self && self->shellModel_ ? self->shellModel_->paneNavigator() : nullptr;
      return exportActiveIdentity(identityViews, pane != nullptr ? *pane : page);
    };
    connectBackupAndRestore(routes, std::move(backupParts));
  }
  {
    SettingsPageParts settingsParts{services, snacks, formatsNow, model.languageChoice(), nullptr, nullptr};
    settingsParts.themes = [&services] { return themeManagerOf(services); };
    settingsParts.requestExit = [top] {
      if (top != nullptr) top->close();
    };
    connectSettingsScreens(routes, std::move(settingsParts));
  }
  connectSettingsPane(routes);
  // Screens that show dollars ask the block explorer for the rate through
  // one shared rate service per network, which keeps it cached while the
  // program runs.
  if (!services.contains<app::ExchangeRateSources>()) {
    services.provide<app::ExchangeRateSources>(std::make_shared<app::ExplorerExchangeRateSources>());
  }
  connectTransactionDetail(routes, WalletPageParts{services, snacks, formatsNow, clipboard});
  // The scanner's camera, decoder and image readers of this desktop.
  ScannerParts scanner;
  scanner.camera = [] { return cameraFrameSource(); };
  scanner.decoder = std::make_shared<ZxingQrDecoder>();
  {
    auto files = std::make_shared<QtFilePanels>(this);
    scanner.pickImage = [files, formatsNow] {
      const std::string title = l10n::AppLocalizations(formatsNow().words()).qrScannerFromFile();
      return pickImageFile(*files, title, title);
    };
    scanner.pasteImage = [clipboard] { return pastedImage(*clipboard); };
  }
  connectCodeScreens(routes, PayPageParts{services, snacks, formatsNow, clipboard}, scanner);
  {
    // Blocking as the pay link, the contact pages and the conversations
    // offer it, over the registry's block list; its question shows over the
    // current pane. Connected before those screens: they take the entries as
    // they are when connected. Blocking opens no address: no opener.
    QPointer<ShellHost> self(this);
    BlockingEntries blocking = blockingEntries(
        TrustPageParts{services, snacks, formatsNow, nullptr},
        [self]() -> Navigator* { return self && self->shellModel_ ? self->shellModel_->paneNavigator() : nullptr; });
    routes.blockLabel = std::move(blocking.blockLabel);
    routes.toggleBlock = std::move(blocking.toggleBlock);
    routes.blockedPersonCard = std::move(blocking.blockedPersonCard);
  }
  connectPayLinkScreen(routes, PayPageParts{services, snacks, formatsNow, clipboard});
  // The addresses the address code shows are recorded here, and the wallet
  // detail's banner lists them.
  // The program's preferences outlive the window: held, not owned.
  std::shared_ptr<host::Preferences> preferences;
  if (host::Preferences* held = controller->backupOptions().preferences) {
    preferences = std::shared_ptr<host::Preferences>(std::shared_ptr<void>(), held);
  }
  if (preferences && !services.contains<app::SharedAddressStore>()) {
    services.provide<app::SharedAddressStore>(std::make_shared<app::SharedAddressStore>(preferences));
  }
  connectReceiveScreens(routes, ReceiveParts{PayPageParts{services, snacks, formatsNow, clipboard}, preferences},
                        [self = QPointer<QWidget>(this)]() -> QWidget* { return self.data(); });
  // Links the desktop hands the program open on this window's current pane.
  if (std::shared_ptr<app::DeepLinkService> links = services.read<app::DeepLinkService>()) {
    QPointer<ShellHost> self(this);
    links->openOn(CodeDeepLinks::over(
        PayPageParts{services, snacks, formatsNow, clipboard}, scanner,
        [self]() -> Navigator* { return self && self->shellModel_ ? self->shellModel_->paneNavigator() : nullptr; },
        [self](std::function<void()> call) {
          if (!self) return;
          QTimer::singleShot(0, self.data(), [call = std::move(call)] { call(); });
        },
        PayLinkBlocking{routes.blockLabel, routes.toggleBlock}));
  }
  connectPayScreens(routes, PayPageParts{services, snacks, formatsNow, clipboard}, addressPaymentPortOver(services));
  {
    // The contact pages show the live presence dot and link view.
    PeoplePageParts people{services, snacks, formatsNow, clipboard};
    Services* registry = &services;
    people.presence = [registry](const std::string& peerId, int size) -> QWidget* {
      return new PresenceIndicator(*registry, peerId, size);
    };
    people.linkView = [registry, formatsNow](const std::string& peerId, Duration interval) -> QWidget* {
      return new PeerLinkView(peerId, interval, PeerLinkModel::depsOver(*registry, formatsNow));
    };
    connectPeopleScreens(routes, people);
    // The contacts pane opens the pages just connected through the routes.
    routes.contacts = contactsPaneRoot(std::move(people));
  }
  {
    // The identities pane, its pages with the profile editor, the payment
    // key and website cards and the export screen.
    IdentitiesPaneParts identities{services, snacks, formatsNow, clipboard, controller, {}};
    IdentityViewDeps views = identityViews;
    // The payment key card's code: the get-paid code of the wallet for
    // BRC-100 wallets, over this window.
    views.showBrc100Code =
        brc100CodeOver(this, ReceiveParts{PayPageParts{services, snacks, formatsNow, clipboard}, preferences});
    identities.piecesOf = [views](const PageContext& context) { return identityPiecesOver(views, context); };
    routes.profile = identitiesPaneRoot(std::move(identities));
  }
  {
    // The report sheet behind the shared widgets' report buttons, and the
    // message box, privacy, mailbox, blocked people and reports screens.
    std::shared_ptr<AddressOpener> trustOpener = services.read<AddressOpener>();
    if (!trustOpener) {
      trustOpener = std::make_shared<AddressOpener>(std::make_shared<QtAddressOpenerBackend>());
      services.provide<AddressOpener>(trustOpener);
    }
    TrustPageParts trust{services, snacks, formatsNow, trustOpener};
    services.provide<ReportSheet>(makeReportSheet(trust));
    connectTrustAndPrivacyScreens(routes, trust);
  }
  // The create page and the import sheet open each other: the sheet is
  // connected after the page it offers, and the page finds the sheet when
  // it opens.
  importSheet_ = std::make_shared<std::function<void(Navigator&, std::function<void()>)>>();
  connectCreateWallet(routes, WalletSetupParts{services, snacks, formatsNow},
                      [sheet = std::weak_ptr(importSheet_)]() -> std::function<void(Navigator&, std::function<void()>)> {
                        const auto held = sheet.lock();
                        return held ? *held : nullptr;
                      });
  connectExportWallet(routes, WalletExportParts{services, snacks, formatsNow, clipboard, model.controller().keychain()});
  // The import pages hold their phrase writes here, where the wallets list
  // and the wallet pages read the origins.
  if (!services.contains<app::ImportedPhraseWrites>()) {
    services.provide<app::ImportedPhraseWrites>(std::make_shared<app::ImportedPhraseWrites>());
  }
  // The shell is made below, after its routes: the import pages find it
  // when a person opens the wallet an import made.
  auto openWallet = [self = QPointer<ShellHost>(this)](const std::string& walletId) {
    if (self && self->shellModel_) ignore(self->shellModel_->openWallet(walletId));
  };
  connectImportFlow(routes, services, model.controller().keychain(), snacks, formatsNow, clipboard, catalogue,
                    std::move(openWallet));
  *importSheet_ = routes.importOptions;
  routes.overview = overviewPaneRoot(services, formatsNow, [registry = &services] { return counterpartyNamesIn(*registry); });
  routes.wallets = walletsPaneRoot(services, formatsNow, model.controller().keychain());
  routes.activity = activityPaneRoot(services, snacks, formatsNow, clipboard, routes.transactionDetail);
  // The agent activity screen and the agent access settings open each
  // other: each finds the other's route when it is asked for it.
  struct AgentRoutes {
    std::function<AnyRoute()> accessScreen;
    AgentActivityParts activityParts;
  };
  auto agentRoutes = std::make_shared<AgentRoutes>();
  agentRoutes_ = agentRoutes;
  const std::weak_ptr<AgentRoutes> agentRoutesHeld = agentRoutes;
  // The agent screens read the databases the start-up opened.
  app::DbService* databases = &model.controller().databases();
  {
    // The agent-activity pane over the agent access service; its limits
    // actions wait for the agent access screen's route.
    AgentActivityParts agents;
    agents.services = &services;
    agents.snacks = snacks;
    agents.formats = formatsNow;
    agents.clipboard = clipboard;
    agents.files = std::make_shared<QtFilePanels>(this);
    agents.transactionDetail = routes.transactionDetail;
    agents.configDb = [databases] { return databases->configDb(); };
    agents.accessScreen = [agentRoutesHeld]() -> AnyRoute {
      const auto held = agentRoutesHeld.lock();
      if (!held) return Route<NoResult>{"agent-access", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr};
      return held->accessScreen();
    };
    agentRoutes->activityParts = agents;
    routes.agentActivity = agentActivityPaneRoot(std::move(agents));
  }
  routes.agentRequests = agentRequestsPaneRoot(AgentRequestsPaneParts{
      services, snacks, formatsNow, clipboard, [databases] { return databases->configDb(); },
      routes.transactionDetail, [agentRoutesHeld](Navigator& navigator) {
        // The empty view's "Connect an agent…" and "Agent settings…" open
        // the agent access screen in the requests pane.
        const auto held = agentRoutesHeld.lock();
        if (!held || !held->accessScreen) return;
        Future<void> shown = navigator.push(held->accessScreen());
        (void)shown;
      },
      databases});
  WalletDetailWiring walletDetail;
  walletDetail.services = &services;
  walletDetail.keychain = model.controller().keychain();
  walletDetail.snacks = snacks;
  walletDetail.clipboard = clipboard;
  walletDetail.formats = formatsNow;
  walletDetail.routes = routes;
  routes.walletDetail = walletDetailRoot(std::move(walletDetail));
  {
    // The agent access settings, the settings pane's Agents category: it
    // creates agent wallets, moves money in and shows the get-paid code.
    AgentAccessParts agentAccess{services, snacks, formatsNow, clipboard};
    agentAccess.databases = databases;
    agentAccess.createAgentWallet = [setup = WalletSetupParts{services, snacks, formatsNow}] {
      return createWalletRoute(setup, app::WalletKind::agent, nullptr);
    };
    agentAccess.moveMoney = [pay = PayPageParts{services, snacks, formatsNow, clipboard}](
                                std::optional<std::string> source, std::string target) -> AnyRoute {
      return moveMoneyRoute(pay, source.value_or(""), std::move(target));
    };
    agentAccess.getPaidCode = routes.getPaidCode;
    agentAccess.activity = [agentRoutesHeld](std::optional<std::string> walletId) -> AnyRoute {
      const auto held = agentRoutesHeld.lock();
      if (!held) return Route<NoResult>{"agent-activity", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr};
      return agentActivityRoute(held->activityParts, std::move(walletId));
    };
    agentRoutes->accessScreen = [agentAccess]() -> AnyRoute { return agentAccessRoute(agentAccess); };
    connectAgentAccess(routes, std::move(agentAccess));
  }
  DesktopShellModel::Deps deps = shellDepsOver(services, std::move(routes), snacks, catalogue, clipboard);
  deps.sharedKeyText = [&services](const std::string& key) { return sharedPaymentKey(services, key); };
  deps.errorSnack = [this, &services, formatsNow](const std::exception_ptr& error, const std::string& lead) {
    return errorSnackBar(this, services, formatsNow, error, lead);
  };
  std::shared_ptr<AddressOpener> opener = services.read<AddressOpener>();
  if (!opener) {
    opener = std::make_shared<AddressOpener>(std::make_shared<QtAddressOpenerBackend>());
    services.provide<AddressOpener>(opener);
  }
  deps.palette.formats = formatsNow;
  // A page shown again reads again what the keychain could not tell, once
  // the keychain looked whether it opened meanwhile (unlocked from outside
  // while the person was elsewhere).
  deps.pageShown = [keychain = model.controller().keychain()] {
    if (keychain) ignore(keychain->checkOpened());
  };
  deps.showUpdateOutcome = [this, formatsNow, opener](const UpdateOutcome& outcome) {
    return showUpdateDialog(
        window(), [formatsNow, outcome] { return updateDialogTexts(formatsNow(), outcome); }, opener);
  };
  shellModel_ = std::make_unique<DesktopShellModel>(std::move(deps));
  feed_ = std::make_unique<ShellServiceFeed>(model.services(), *shellModel_);
  shellModel_->start();
  shell_ = new DesktopShell(*shellModel_, this);
  layout->addWidget(shell_);
  connectCommandPalette(*shellModel_, shell_);
  provideAgentWaitingCount(services, [databases] { return databases->configDb(); });
  const ShellChrome chrome = installShellChrome(*shell_, model.services(), formatsNow);
  approvals_ = connectAgentRequestsShell(
      AgentRequestsShellParts{services, snacks, formatsNow,
                              [shell = QPointer<QWidget>(shell_)]() -> QWidget* { return shell.data(); },
                              [shellModel = shellModel_.get()] { shellModel->openAgentRequests(); },
                              [databases] { return databases->configDb(); }},
      chrome.toolbar);
  // The band follows the running identity's app guard, from switch to
  // switch.
  if (!services.contains<app::IdentityHolderGuard>()) {
    services.provide<app::IdentityHolderGuard>(app::runningIdentityGuard());
  }
  if (locale != nullptr) {
    shell_->bannerSlot()->layout()->addWidget(
        new AppElsewhereBanner(model.services(), snacks, formatsNow, shell_->bannerSlot()));
  }
  {
    // The reminder to write the identity phrase down, under the toolbar on
    // every pane until it is marked written down; its button opens the
    // export over the pane in front.
    PhraseReminderModel::Deps reminder;
    reminder.identity = [registry = &services]() -> std::shared_ptr<const app::IdentityAccount> {
      std::shared_ptr<app::IdentityAccountManager> identities = registry->read<app::IdentityAccountManager>();
      return identities ? identities->currentIdentity() : nullptr;
    };
    if (identityViews.preferences) {
      auto phrases = std::make_shared<app::PhraseSavedStore>(identityViews.preferences);
      reminder.writtenDownAt = [phrases](const std::string& key) { return phrases->writtenDownAt(key); };
    }
    QPointer<ShellHost> self(this);
    reminder.showPhrase = [self, identityViews]() -> Future<void> {
      Navigator* over = self && self->shellModel_ ? self->shellModel_->paneNavigator() : nullptr;
      if (over == nullptr) return makeReadyFuture();
      return exportActiveIdentity(identityViews, *over);
    };
    shell_->bannerSlot()->layout()->addWidget(new PhraseReminderBand(
        std::make_unique<PhraseReminderModel>(std::move(reminder)), formatsNow, shell_->bannerSlot()));
  }
  if (auto* window = dynamic_cast<QMainWindow*>(top)) {
    ShellWindowItems items;
    items.window = window;
    items.quit = [window] { window->close(); };
    if (auto* main = dynamic_cast<MainWindow*>(window)) items.quitAction = main->quitAction();
    items.about = [window, catalogue] { showAboutBox(window, catalogue); };
    menus_ = new ShellMenuBar(*window->menuBar(), *shellModel_, std::move(items));
  }
}

void ShellHost::languageChanged() {
  if (menus_) menus_->relabel();
  shell_->refresh();
  // Every view, in the panes, the chrome and the sheets and dialogs over
  // them, writes its texts again where it stands.
  announceLanguageChange(window());
}

void ShellHost::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A person who unlocked the keychain in another program comes back to
  // this window: the page in front reads again what it could not.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && shellModel_) shellModel_->shownAgain();
}

ShellHost::~ShellHost() {
  if (approvals_) approvals_->dispose();
  approvals_.reset();
  // The views read the model while they go.
  delete menus_.data();
  delete shell_;
  feed_.reset();
  shellModel_.reset();
}

namespace {

// The start-up screen over the controller's step.
QWidget* startupView(AppRootModel& model, QWidget* parent) {
  app::StartupController& controller = model.controller();
  auto* screen = new StartupScreen(wordsOf(model).numbers(), controller.status(), parent);
  screen->follow(controller);
  return screen;
}

// The application behind the lock gate, which hides it while the providers'
// lock service is locked.
AppLockGate* applicationView(AppRootModel& model, QWidget* parent) {
  // The lock screen names the network's state behind it, as the shell does.
  auto* gate = new AppLockGate(model.services().read<app::AppLockService>(), networkStateSourceOver(model.services()),
                               new ShellHost(model, parent),
                               wordsOf(model).numbers(), parent);
  gate->setObjectName("application");
  return gate;
}

}  // namespace

RootHost::RootHost(AppRootModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  listener_ = model_.addListener([this] { rebuild(); });
  rebuild();
}

RootHost::~RootHost() { model_.removeListener(listener_); }

bool RootHost::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Made before it is put into the main window, the host themes the window
  // it ends up in.
  if (event->type() == QEvent::ParentChange) applyTheme();
  return handled;
}

void RootHost::applyTheme() {
  QWidget* top = window();
  if (themed_ != nullptr && themed_ != top) applyWindowTheme(themed_, nullptr);
  themed_ = top;
  const RootView view = model_.view();
  if (view == RootView::progress || view == RootView::welcome || view == RootView::restoreSummary ||
      view == RootView::startupError) {
    applyWindowTheme(top, welcomeTheme());
    return;
  }
  applyWindowTheme(top, nullptr);
  if (view != RootView::application) return;
  if (!follower_) {
    if (std::shared_ptr<ThemeManager> manager = themeManagerOf(model_.services())) {
      follower_ = std::make_unique<ThemeFollower>(std::move(manager), top);
    }
  }
}

void RootHost::rebuild() {
  // The window first, so that the new view is made in the theme it shows in.
  applyTheme();
  // The shell stays through a change of language, with its panes and history.
  if (auto* gate = dynamic_cast<AppLockGate*>(current_); gate != nullptr && model_.view() == RootView::application) {
    if (auto* shell = dynamic_cast<ShellHost*>(gate->page())) {
      gate->setFormats(wordsOf(model_).numbers());
      shell->languageChanged();
      return;
    }
  }
  QWidget* next = nullptr;
  switch (model_.view()) {
    case RootView::startupError: next = new StartupErrorView(model_, this); break;
    case RootView::welcome: next = welcomeView(model_, this); break;
    case RootView::progress: next = startupView(model_, this); break;
    case RootView::restoreSummary: next = restoreSummaryView(model_, this); break;
    case RootView::application: {
      AppLockGate* gate = applicationView(model_, this);
      std::weak_ptr<app::AppLockService> lock = model_.services().read<app::AppLockService>();
      gate->setOnRefused([this, lock] {
        if (!onUnlockRefused_) return;
        const std::shared_ptr<app::AppLockService> service = lock.lock();
        onUnlockRefused_(service && service->unavailableReason().has_value());
      });
      next = gate;
      break;
    }
  }
  layout()->addWidget(next);
  if (current_ != nullptr) {
    layout()->removeWidget(current_);
    current_->deleteLater();
  }
  current_ = next;
}

void RootHost::setOnUnlockRefused(std::function<void(bool nothingCanPrompt)> onRefused) {
  onUnlockRefused_ = std::move(onRefused);
}

void RootHost::unlockRefused(bool nothingCanPrompt) const {
  if (onUnlockRefused_) onUnlockRefused_(nothingCanPrompt);
}

}  // namespace qm::ui
