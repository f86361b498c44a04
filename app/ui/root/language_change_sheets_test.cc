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
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/payment_link.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/root/language_test_support.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/shell/model/settings_pane_model.h"
#include "app/ui/shell/settings_pane.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/settings/model/report_sheet_model.h"
#include "app/ui/settings/trust_safety_views.h"
#include "app/ui/widgets/model/widget_services.h"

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

struct Opened {
  QWidget* window = nullptr;
  AppRootModel* root = nullptr;
  DesktopShellModel* shell = nullptr;
  l10n::AppLocale* locale = nullptr;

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
  settle();
  for (const std::string& pane :
       {std::string("settings"), std::string("overview"), std::string("wallets"), std::string("contacts")}) {
    if (Navigator* navigator = app.shell->builtPane(pane)) navigator->popUntilFirst();
  }
  if (SettingsPane* pane = app.settings()) {
    if (Navigator* navigator = pane->model().navigator()) navigator->popUntilFirst();
  }
  settle();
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
      // The other payment pages as the start-up reaches them: its rig keeps
      // no wallet database where the pages read, so they wait for the wallet
      // under their bar (their forms are checked by the pages' own tests).
      payPageOverWallets("moving money over the wallets pane", &ShellRoutes::moveMoney, "moveMoney",
                         [](const l10n::AppLocalizations& t) { return t.moveTitle(); }),
      payPageOverWallets("paying an address over the wallets pane", &ShellRoutes::sendToAddress, "sendToAddress",
                         [](const l10n::AppLocalizations& t) { return t.sendAddressTitle(); }),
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
  });
}

}  // namespace language_change_sheets_test
}  // namespace qm::ui
