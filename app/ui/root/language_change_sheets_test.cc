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
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/people/identities_pane_view.h"
#include "app/ui/people/identity_detail_view.h"
#include "app/ui/root/language_test_support.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/settings_pane_model.h"
#include "app/ui/shell/settings_pane.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/settings/model/report_sheet_model.h"
#include "app/ui/settings/trust_safety_views.h"
#include "app/ui/wallet/wallet_create_view.h"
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
    ASSERT_TRUE(testing::waitUntil([this] { return identityPage(window) != nullptr; }, std::chrono::seconds(30)));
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
