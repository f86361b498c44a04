// A change of language with something open over a pane, in the program's
// window over a real start-up controller: a page pushed over a settings
// page, the command palette, and the sheets and dialogs a person opens
// most. With each open, the language goes from English to Arabic and then to
// Japanese; no visible text keeps an English word the new language does not
// write as it is (app/ui/testing/language_check.h), the window and the open
// sheet read in the language's direction, and what was typed or chosen in it
// stays.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/app_lock_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_state_test_support.h"
#include "app/services/payment_link.h"
#include "app/services/update_check.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/people/identities_pane_view.h"
#include "app/ui/people/identity_detail_view.h"
#include "app/ui/root/language_test_support.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/shell/model/settings_pane_model.h"
#include "app/ui/shell/settings_pane.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/settings/model/report_sheet_model.h"
#include "app/ui/settings/trust_safety_views.h"
#include "app/ui/wallet/import_sheet_view.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/wallet/backup_reminder_dialog.h"
#include "app/ui/wallet/wallet_create_view.h"
#include "app/ui/widgets/model/widget_services.h"
#include "app/ui/widgets/on_the_way.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {
namespace language_change_sheets_test {

void settle() { testing::settleLanguage(); }

// The visible widget named `name` under `root`, or null.
template <class W = QWidget>
W* shown(QWidget* root, const QString& name) {
  for (W* widget : root->findChildren<W*>(name)) {
    if (widget->isVisible()) return widget;
  }
  return nullptr;
}

// The visible overlay over the window (a sheet, a dialog, the palette), or
// null.
OverlayHost* openOverlay(QWidget* window) {
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (auto* host = dynamic_cast<OverlayHost*>(widget); host != nullptr && host->isVisible()) return host;
  }
  return nullptr;
}

// The identity page of the profile pane, once shown and loaded, or null.
IdentityDetailView* identityPage(QWidget* window) {
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (auto* page = dynamic_cast<IdentityDetailView*>(widget);
        page != nullptr && page->isVisible() && !page->model().loading()) {
      return page;
    }
  }
  return nullptr;
}

// The create-wallet page, once shown, or null.
WalletCreateView* createPage(QWidget* window) {
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (auto* page = dynamic_cast<WalletCreateView*>(widget); page != nullptr && page->isVisible()) return page;
  }
  return nullptr;
}

struct Opened {
  QWidget* window = nullptr;
  AppRootModel* root = nullptr;
  DesktopShellModel* shell = nullptr;
  l10n::AppLocale* locale = nullptr;

  // The formats of the language in use, as the program's screens take them.
  std::function<l10n::Formats()> formats() const {
    return [locale = locale] { return l10n::Formats::of(*locale); };
  }
  SettingsPane* settings() const {
    return dynamic_cast<SettingsPane*>(shown(window, QStringLiteral("settingsPane")));
  }
  // Opens a settings category and lets it show.
  void category(const std::string& id) const {
    shell->go("settings");
    settle();
    ASSERT_NE(settings(), nullptr);
    settings()->model().select(id);
    settle();
  }
  // Shows the profile pane on the active identity's page.
  void profile() const {
    shell->go("profile");
    ASSERT_TRUE(testing::waitUntil([this] { return identityPage(window) != nullptr; }));
  }
  // Types `text` into the visible line field `name`.
  void type(const QString& name, const QString& text) const {
    auto* field = shown<QLineEdit>(window, name);
    ASSERT_NE(field, nullptr) << name.toStdString();
    field->setText(text);
    settle();
  }
  // Whether the visible line field `name` still holds `text`.
  void holds(const QString& name, const QString& text) const {
    auto* field = shown<QLineEdit>(window, name);
    ASSERT_NE(field, nullptr) << name.toStdString();
    EXPECT_EQ(field->text(), text) << name.toStdString();
  }
  // Opens the export of the active identity from its page's menu, as far
  // as its warning.
  void exportWarning() const {
    profile();
    IdentityDetailView* page = identityPage(window);
    ASSERT_NE(page, nullptr);
    auto* item = page->identityMenu()->findChild<QPushButton*>("identity-menu-export");
    ASSERT_NE(item, nullptr);
    item->click();
    ASSERT_TRUE(testing::waitUntil([this] { return shown(window, "exportIdentityWarningUnderstand") != nullptr; }));
  }
  void click(const QString& name) const {
    auto* button = shown<QAbstractButton>(window, name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    button->click();
    settle();
  }
};

// What one case opens, and what it then types or chooses there (checked to
// stay through the changes).
struct Case {
  const char* name;
  std::function<void(const Opened&)> open;
  // Whether the case opens an overlay (a sheet, a dialog, the palette).
  bool overlay = true;
  std::function<void(const Opened&)> type = nullptr;
  std::function<void(const Opened&)> kept = nullptr;
};

// Closes whatever a case left open: the overlay, then the pushed pages.
void closeAll(const Opened& app) {
  if (std::shared_ptr<PaletteModel> palette = app.shell->openedPalette()) palette->dismiss();
  for (QMessageBox* box : app.window->findChildren<QMessageBox*>()) box->reject();
  settle();
  for (const std::string& pane : {std::string("settings"), std::string("overview"), std::string("wallets"),
                                   std::string("contacts"), std::string("profile")}) {
    if (Navigator* navigator = app.shell->builtPane(pane)) navigator->popUntilFirst();
  }
  // The identity page's dialogs stand over the profile pane's inner
  // navigator.
  // (The view has no meta-object of its own: Qt's lookup by type would take
  // any widget.)
  for (QWidget* widget : app.window->findChildren<QWidget*>()) {
    if (auto* identities = dynamic_cast<IdentitiesPaneView*>(widget)) {
      if (Navigator* detail = identities->detailNavigator()) detail->popUntilFirst();
      break;
    }
  }
  settle();
  if (SettingsPane* pane = app.settings()) {
    if (Navigator* navigator = pane->model().navigator()) navigator->popUntilFirst();
  }
  settle();
}

// A release check that has found a newer release (the update dialog's
// longest message, with "Get it").
class ReleaseFound final : public app::UpdateCheckService {
 public:
  void start() override {}
  bool checksReleases() const override { return true; }
  std::optional<app::ReleaseManifest> latestManifest() const override {
    return app::ReleaseManifest{{2, 0, 0}, DateTime::utc(2026, 11, 2, 0, 0), std::nullopt, "https://q.example/2.0.0"};
  }
  std::optional<app::AppVersion> runningVersion() const override { return app::AppVersion{1, 9, 0}; }
  bool updateAvailable() const override { return true; }
};

// The message box named `name` stays open with its `buttons` buttons, in the
// window's direction.
void messageBoxKept(const Opened& app, const char* name, int buttons) {
  auto* box = app.window->findChild<QMessageBox*>(name);
  ASSERT_NE(box, nullptr) << name << " stays open";
  EXPECT_TRUE(box->isVisible()) << name;
  EXPECT_EQ(box->buttons().size(), buttons) << name;
  EXPECT_EQ(box->layoutDirection(), app.window->layoutDirection()) << name;
}

// A payment page of a wallet pushed over the wallets pane, its bar's title
// checked in each language.
Case payPageOverWallets(const char* name, std::function<Route<bool>(const app::WalletInfo&)> ShellRoutes::*route,
                        const char* page, std::string (*title)(const l10n::AppLocalizations&)) {
  return Case{name,
              [route](const Opened& app) {
                app.shell->go("wallets");
                settle();
                ASSERT_TRUE(app.shell->routes().*route);
                app::WalletInfo wallet;
                wallet.walletId = "w-language";
                wallet.name = "Daily";
                ignore(app.shell->paneFor("wallets").push((app.shell->routes().*route)(wallet)));
                settle();
              },
              false, nullptr,
              [page, title](const Opened& app) {
                QWidget* shown = app.window->findChild<QWidget*>(page);
                ASSERT_NE(shown, nullptr);
                auto* bar = shown->findChild<QLabel*>("pageTitle");
                ASSERT_NE(bar, nullptr);
                const l10n::AppLocalizations t(l10n::Formats::of(*app.locale).words());
                EXPECT_EQ(bar->text().toStdString(), title(t));
              }};
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"a document pushed over the legal page",
       [](const Opened& app) {
         app.category("legal");
         app.click("legal-privacy");
       },
       false},
      {"the reset question over the notification settings",
       [](const Opened& app) {
         app.category("notifications");
         app.click("settings-reset");
       }},
      {"the blocked people page", [](const Opened& app) { app.category("blocked"); }, false},
      {"my reports", [](const Opened& app) { app.category("reports"); }, false},
      {"the command palette with a query typed",
       [](const Opened& app) {
         app.shell->go("overview");
         settle();
         app.shell->openPalette();
         settle();
       },
       true,
       [](const Opened& app) {
         auto* field = shown<QLineEdit>(app.window, "paletteField");
         ASSERT_NE(field, nullptr);
         field->setText("zzzz");
         settle();
       },
       [](const Opened& app) {
         auto* field = shown<QLineEdit>(app.window, "paletteField");
         ASSERT_NE(field, nullptr);
         EXPECT_EQ(field->text(), "zzzz");
         EXPECT_NE(shown(app.window, "paletteNoMatch"), nullptr);
       }},
      {"the relay server dialog over the peer-to-peer settings, with an address typed",
       [](const Opened& app) {
         app.category("p2p");
         for (auto* header : app.window->findChildren<QPushButton*>("settings-expand")) header->setChecked(true);
         settle();
         app.click("p2p-add-server");
       },
       true,
       [](const Opened& app) {
         auto* address = shown<QLineEdit>(app.window, "relay-server-address");
         ASSERT_NE(address, nullptr);
         address->setText("/dns4/relay.example/tcp/4001");
       },
       [](const Opened& app) {
         auto* address = shown<QLineEdit>(app.window, "relay-server-address");
         ASSERT_NE(address, nullptr);
         EXPECT_EQ(address->text(), "/dns4/relay.example/tcp/4001");
       }},
      {"the ways to add a wallet over the wallets pane",
       [](const Opened& app) {
         app.shell->go("wallets");
         settle();
         ASSERT_TRUE(app.shell->routes().importOptions);
         app.shell->routes().importOptions(app.shell->paneFor("wallets"), [] {});
         settle();
       }},
      {"the identity export's warning over the identity page", [](const Opened& app) { app.exportWarning(); }},
      {"the identity export past its warning, the phrase hidden",
       [](const Opened& app) {
         app.exportWarning();
         app.click("exportIdentityWarningUnderstand");
         ASSERT_TRUE(testing::waitUntil([&] { return shown(app.window, "exportIdentityReveal") != nullptr; }));
       },
       true, nullptr,
       [](const Opened& app) {
         EXPECT_NE(shown(app.window, "exportIdentityReveal"), nullptr) << "the phrase stays hidden";
         auto* words = app.window->findChild<QLabel*>("exportIdentityWords");
         ASSERT_NE(words, nullptr);
         EXPECT_TRUE(words->text().isEmpty()) << "no words while hidden";
       }},
      {"the refusal to delete the only identity",
       [](const Opened& app) {
         app.profile();
         app.click("identity-delete");
       }},
      {"the destroy warning over the identity page",
       [](const Opened& app) {
         app.profile();
         app.click("identity-destroy");
       }},
      {"the typed confirmation of destroying, with a word typed",
       [](const Opened& app) {
         app.profile();
         app.click("identity-destroy");
         app.click("destroy-continue");
       },
       true, [](const Opened& app) { app.type("destroy-word", "DESTR"); },
       [](const Opened& app) {
         app.holds("destroy-word", "DESTR");
         auto* destroy = shown<QPushButton>(app.window, "destroy-confirm");
         ASSERT_NE(destroy, nullptr);
         EXPECT_FALSE(destroy->isEnabled()) << "only the language's word destroys";
       }},
      {"the ways to add an identity over the profile pane",
       [](const Opened& app) {
         app.profile();
         app.click("identities-add");
       }},
      {"the profile editor with a name and a place typed",
       [](const Opened& app) {
         app.profile();
         app.click("identity-edit-profile");
       },
       true,
       [](const Opened& app) {
         app.type("editProfileName", "Ada Lovelace");
         app.type("editProfileLocation", "London");
       },
       [](const Opened& app) {
         app.holds("editProfileName", "Ada Lovelace");
         app.holds("editProfileLocation", "London");
       }},
      {"the identity import page with words typed and the count of words refused",
       [](const Opened& app) {
         app.profile();
         app.click("identities-add");
         app.click("identity-add-import");
         ASSERT_TRUE(testing::waitUntil([&] { return shown(app.window, "identity-import-phrase") != nullptr; }));
       },
       false,
       [](const Opened& app) {
         app.type("identity-import-phrase", "legal winner thank");
         app.click("identity-import-button");
         ASSERT_NE(shown<QLabel>(app.window, "identity-import-error"), nullptr) << "the count is refused";
       },
       [](const Opened& app) {
         app.holds("identity-import-phrase", "legal winner thank");
         auto* error = shown<QLabel>(app.window, "identity-import-error");
         ASSERT_NE(error, nullptr) << "the refusal stays shown";
         const l10n::Catalogue catalogue = app.locale->catalogue();
         const l10n::AppLocalizations now(catalogue);
         EXPECT_EQ(error->text().toStdString(), now.identityImportWordCount(3));
       }},
      {"the create-wallet page with a blank name refused and the agent kind chosen",
       [](const Opened& app) {
         app.shell->newWallet().onComplete([](const Future<void>&) {});
         ASSERT_TRUE(testing::waitUntil([&] { return createPage(app.window) != nullptr; }));
       },
       false,
       [](const Opened& app) {
         WalletCreateView* page = createPage(app.window);
         ASSERT_NE(page, nullptr);
         page->agentSegment()->click();
         app.type("walletName", "   ");
         page->createButton()->click();
         settle();
         ASSERT_TRUE(page->nameError()->isVisible()) << "the blank name is refused";
       },
       [](const Opened& app) {
         WalletCreateView* page = createPage(app.window);
         ASSERT_NE(page, nullptr);
         app.holds("walletName", "   ");
         EXPECT_TRUE(page->agentSegment()->isChecked());
         ASSERT_TRUE(page->nameError()->isVisible()) << "the refusal stays shown";
         const l10n::Catalogue catalogue = app.locale->catalogue();
         const l10n::AppLocalizations now(catalogue);
         EXPECT_EQ(page->nameError()->text().toStdString(), now.walletFormNameEmpty());
       }},
      {"the report sheet with a reason chosen and a comment typed",
       [](const Opened& app) {
         // The sheet as the trust-and-safety routes show it, over a
         // reporting service that never answers (nothing is sent here).
         app.shell->go("contacts");
         settle();
         l10n::AppLocale* locale = app.locale;
         SheetBuilder builder = [locale](const PageContext& context) -> QWidget* {
           ReportSheetModel::Deps deps;
           deps.isBlocked = [](const std::string&) { return false; };
           deps.report = [](app::ReportSubject, app::ReportReason, std::string) {
             return Completer<app::ReportDelivery>().future();
           };
           deps.block = [](std::string, std::optional<std::string>) { return makeReadyFuture(); };
           deps.close = [](ReportSent) {};
           deps.formats = [locale] { return l10n::Formats::of(*locale); };
           return new ReportSheetView(
               std::make_unique<ReportSheetModel>(personSubject("12D3KooWReportedPeer", "Ada"), std::move(deps),
                                                  context.life),
               [] {});
         };
         showAdaptiveSheet<ReportSent>(std::move(builder), app.shell->paneFor("contacts"))
             .onComplete([](const Future<std::optional<ReportSent>>&) {});
         settle();
       },
       true,
       [](const Opened& app) {
         auto* comment = shown<QPlainTextEdit>(app.window, "report-comment");
         ASSERT_NE(comment, nullptr);
         comment->setPlainText("left as typed");
         auto* reason = shown<QAbstractButton>(app.window, "reason-spam");
         ASSERT_NE(reason, nullptr);
         reason->click();
         settle();
       },
       [](const Opened& app) {
         auto* comment = shown<QPlainTextEdit>(app.window, "report-comment");
         ASSERT_NE(comment, nullptr);
         EXPECT_EQ(comment->toPlainText(), "left as typed");
         auto* reason = shown<QAbstractButton>(app.window, "reason-spam");
         ASSERT_NE(reason, nullptr);
         EXPECT_TRUE(reason->isChecked());
       }},
      // Paying: the payment key page and a payment link with its payee's
      // details open.
      {"paying a payment key over the wallets pane, with a key and a note typed",
       [](const Opened& app) {
         app.shell->go("wallets");
         settle();
         ASSERT_TRUE(app.shell->routes().payPaymentKey);
         app::WalletInfo wallet;
         wallet.walletId = "w-language";
         wallet.name = "Daily";
         wallet.availableSats = 182'500;
         ignore(app.shell->paneFor("wallets").push(app.shell->routes().payPaymentKey(wallet)));
         settle();
       },
       false,
       [](const Opened& app) {
         auto* key = shown<QPlainTextEdit>(app.window, "payKeyField");
         ASSERT_NE(key, nullptr);
         key->setPlainText("02zz");
         auto* note = shown<QLineEdit>(app.window, "payKeyNote");
         ASSERT_NE(note, nullptr);
         note->setText("for the bike");
         settle();
       },
       [](const Opened& app) {
         auto* key = shown<QPlainTextEdit>(app.window, "payKeyField");
         ASSERT_NE(key, nullptr);
         EXPECT_EQ(key->toPlainText(), "02zz");
         auto* note = shown<QLineEdit>(app.window, "payKeyNote");
         ASSERT_NE(note, nullptr);
         EXPECT_EQ(note->text(), "for the bike");
       }},
      {"the question before leaving a running rescan over the wallets pane",
       [](const Opened& app) {
         app.shell->go("wallets");
         settle();
         ASSERT_TRUE(app.shell->routes().importProgress);
         // A rescan runs while the network answers, which nothing under the
         // rig does.
         auto wallet = app.root->services().read<app::BitcoinWalletService>();
         ASSERT_TRUE(wallet);
         wallet->setNetworkState(std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::answering()));
         ignore(app.shell->paneFor("wallets").push(app.shell->routes().importProgress("w-language", "Savings", 20)));
         settle();
         app.click("importLeading");
       },
       true,
       nullptr,
       [](const Opened& app) {
         // The question itself, in the language now in use.
         const l10n::AppLocalizations t(l10n::Formats::of(*app.locale).words());
         bool stay = false;
         for (QPushButton* button : app.window->findChildren<QPushButton*>()) {
           stay |= button->isVisible() && button->text().toStdString() == t.walletImportStay();
         }
         EXPECT_TRUE(stay);
       }},
      {"a payment link over the contacts pane, its payee's details open",
       [](const Opened& app) {
         app.shell->go("contacts");
         settle();
         ASSERT_TRUE(app.shell->routes().payLink);
         ignore(app.shell->paneFor("contacts").push(app.shell->routes().payLink(
             app::PaymentLink({.network = "main", .paymentKey = "02" + std::string(64, 'a'), .amountSats = 1200}))));
         settle();
         app.click("payee-avatar");
       }},
      {"the import confirmation over the wallets pane",
       [](const Opened& app) {
         app.shell->go("wallets");
         settle();
         // As a form writes it: its labels again in the language in use.
         std::function<ImportConfirmation()> write = [formats = app.formats()] {
           const l10n::AppLocalizations words(formats().words());
           return ImportConfirmation{words.importWifAddress(), "mfWxJ45yp2SFn7UciZyNpvDKrzbhyfKrY8", "test",
                                     "Savings", {{words.walletFormGapLimit(), "20"}}};
         };
         ImportConfirmation question = write();
         question.again = write;
         confirmImportOn(app.shell->paneFor("wallets"), app.formats())(std::move(question))
             .onComplete([](const Future<bool>&) {});
         settle();
       }},
      {"the on-the-way dialog over the overview",
       [](const Opened& app) {
         app.shell->go("overview");
         settle();
         showOnTheWay(app.shell->paneFor("overview"), app.formats(), BigInt(1500));
         settle();
       }},
      {"the error-details dialog over the overview",
       [](const Opened& app) {
         app.shell->go("overview");
         settle();
         NavigatorView* pane = nullptr;
         for (QWidget* widget : app.window->findChildren<QWidget*>()) {
           auto* view = dynamic_cast<NavigatorView*>(widget);
           if (view != nullptr && view->isVisible() && &view->navigator() == &app.shell->paneFor("overview")) {
             pane = view;
           }
         }
         ASSERT_NE(pane, nullptr);
         showErrorDetails(pane, app.root->services(), app.formats(), "worker: ETIMEDOUT (110)");
         settle();
       }},
      {"the backup reminder over the wallets pane, its phrase still hidden",
       [](const Opened& app) {
         app.shell->go("wallets");
         settle();
         showBackupReminderOn(app.shell->paneFor("wallets"),
                              BackupReminderRequest{"Savings", host::secretText(app::testing::kStartupPhrase), true},
                              app.root->services().read<app::AppLockService>(), app.formats())
             .onComplete([](const Future<void>&) {});
         settle();
       },
       true, nullptr,
       [](const Opened& app) {
         auto* confirm = shown<QPushButton>(app.window, "backupReminderConfirm");
         ASSERT_NE(confirm, nullptr);
         EXPECT_FALSE(confirm->isEnabled()) << "the phrase was not revealed";
         EXPECT_NE(shown(app.window, "revealArea"), nullptr);
       }},
      {"the update dialog after a check",
       [](const Opened& app) {
         ASSERT_TRUE(app.shell->offersUpdateCheck());
         app.shell->checkForUpdates().onComplete([](const Future<void>&) {});
         settle();
         ASSERT_NE(app.window->findChild<QMessageBox*>("updateDialog"), nullptr);
       },
       false, nullptr,
       [](const Opened& app) { messageBoxKept(app, "updateDialog", 2); }},
      {"the About box from the menu",
       [](const Opened& app) {
         QAction* about = nullptr;
         auto* window = dynamic_cast<QMainWindow*>(app.window);
         ASSERT_NE(window, nullptr);
         for (QAction* title : window->menuBar()->actions()) {
           if (QMenu* menu = title->menu()) {
             for (QAction* action : menu->actions()) {
               if (action->text().toStdString() == l10n::AppLocalizations(app.locale->catalogue()).menuAbout()) {
                 about = action;
               }
             }
           }
         }
         ASSERT_NE(about, nullptr);
         about->trigger();
         settle();
       },
       false, nullptr,
       [](const Opened& app) { messageBoxKept(app, "aboutBox", 1); }},
      // The other payment pages as the start-up reaches them: its rig keeps
      // no wallet database where the pages read, so they wait for the wallet
      // under their bar (their forms are checked by the pages' own tests).
      payPageOverWallets("moving money over the wallets pane", &ShellRoutes::moveMoney, "moveMoney",
                         [](const l10n::AppLocalizations& t) { return t.moveTitle(); }),
      payPageOverWallets("paying an address over the wallets pane", &ShellRoutes::sendToAddress, "sendToAddress",
                         [](const l10n::AppLocalizations& t) { return t.sendAddressTitle(); }),
      {"a wallet's export page behind its warning, the warning answered",
       [](const Opened& app) {
         app.shell->go("wallets");
         settle();
         ASSERT_TRUE(app.shell->routes().exportWallet);
         ignore(app.shell->paneFor("wallets").push(app.shell->routes().exportWallet("w-language", "Savings")));
         settle();
         app.click("exportWarningContinue");
         ASSERT_NE(shown(app.window, "walletExportPage"), nullptr);
       },
       false, nullptr,
       [](const Opened& app) { EXPECT_NE(shown(app.window, "walletExportPage"), nullptr) << "the page stays"; }},
  };
  return table;
}

TEST(LanguageChangeSheets, WhatIsOpenOverAPaneFollowsAChangeOfLanguageInPlace) {
  testing::overTheApplicationInEnglish([](const testing::LanguageWindow& window) {
    const Opened app{&window.window, &window.model, &window.shell, &window.locale};
    for (const Case& c : cases()) {
      SCOPED_TRACE(c.name);
      c.open(app);
      if (c.overlay) {
        ASSERT_NE(openOverlay(app.window), nullptr) << "the case opens a sheet";
      }
      if (c.type) c.type(app);
      const testing::LanguageProbe probe(app.window);
      EXPECT_FALSE(probe.englishShown().empty());
      for (const char* language : {"ar", "ja"}) {
        window.choose(language);
        const Qt::LayoutDirection expected = std::string(language) == "ar" ? Qt::RightToLeft : Qt::LeftToRight;
        EXPECT_EQ(app.window->layoutDirection(), expected) << language;
        if (c.overlay) {
          OverlayHost* host = openOverlay(app.window);
          ASSERT_NE(host, nullptr) << language << ": the sheet stays open";
          EXPECT_EQ(host->content()->layoutDirection(), expected) << language;
        }
        for (const std::string& left : probe.leftInEnglish(app.window, *l10n::catalogueNamed(language))) {
          ADD_FAILURE() << language << ": " << left;
        }
        if (c.kept) c.kept(app);
      }
      window.choose("en");
      closeAll(app);
    }
  }, [](app::testing::StartupRig& rig) {
    rig.later.updateCheck = [check = std::make_shared<ReleaseFound>()] { return check; };
  });
}

}  // namespace language_change_sheets_test
}  // namespace qm::ui
