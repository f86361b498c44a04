// A change of language over the pages whose texts were once written when
// they were made, in the program's window over a real start-up controller:
// a wallet's page with the banner that offers to scan the addresses shared
// from it (its title and both its buttons), and the import progress of that
// wallet after the import failed (the failure's sentence). The language goes
// from English to Arabic and then to Japanese; no visible text keeps an
// English word the new language does not write as it is.

#include <gtest/gtest.h>

#include <string>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/shared_address_store.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/navigator.h"
#include "app/ui/root/language_test_support.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/wallet/shared_address_banner.h"
#include "app/ui/widgets/model/widget_services.h"
#include "platform/value/value.h"
#include "testing/fake_wallet_worker.h"

namespace qm::ui {
namespace language_change_pages_test {

constexpr const char* kWallet = "w-language";

// The visible widget named `name` under `root`, or null.
template <class W = QWidget>
W* shown(QWidget* root, const QString& name) {
  for (W* widget : root->findChildren<W*>(name)) {
    if (widget->isVisible()) return widget;
  }
  return nullptr;
}

// Goes through Arabic and Japanese and back to English, checking after each
// change that the window keeps no English `probe` saw, and then `check`.
void throughTheLanguages(const testing::LanguageWindow& app, const std::function<void(const char*)>& check) {
  const testing::LanguageProbe probe(&app.window);
  EXPECT_FALSE(probe.englishShown().empty());
  for (const char* language : {"ar", "ja"}) {
    app.choose(language);
    for (const std::string& left : probe.leftInEnglish(&app.window, *l10n::catalogueNamed(language))) {
      ADD_FAILURE() << language << ": " << left;
    }
    check(language);
  }
  app.choose("en");
}

TEST(LanguageChangePages, TheScanBannerAndAFailedImportFollowAChangeOfLanguage) {
  testing::overTheApplicationInEnglish([](const testing::LanguageWindow& app) {
    // An address handed out from the wallet and not yet paid: the wallet's
    // page offers to scan it.
    auto store = app.model.services().read<app::SharedAddressStore>();
    ASSERT_TRUE(store);
    ignore(store->add(kWallet, "1BoatSLRHtKNngkdXEeobR76b53LETtpy"));
    testing::settleLanguage();
    app.shell.go("wallets");
    testing::settleLanguage();
    ASSERT_TRUE(app.shell.routes().walletDetail);
    app::WalletInfo wallet;
    wallet.walletId = kWallet;
    wallet.name = "Daily";
    const ShellRoutes routes = app.shell.routes();
    ignore(app.shell.paneFor("wallets").push(Route<NoResult>{
        "wallet-page", [routes, wallet](const PageContext& context) { return routes.walletDetail(context, wallet); },
        nullptr}));
    ASSERT_TRUE(testing::waitUntil([&] {
      auto* banner = shown(&app.window, "shared-address-banner");
      return banner != nullptr && shown(banner, "shared-address-card") != nullptr;
    }));
    auto* banner = dynamic_cast<SharedAddressBanner*>(shown(&app.window, "shared-address-banner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->titleLabel()->text().toStdString(), "Scan your bitcoin address for coins?");
    throughTheLanguages(app, [&](const char* language) {
      const l10n::AppLocalizations t(*l10n::catalogueNamed(language));
      EXPECT_EQ(banner->titleLabel()->text().toStdString(), t.sharedAddressTitle(1)) << language;
      EXPECT_EQ(banner->dismissButton()->text().toStdString(), t.sharedAddressDismiss()) << language;
      EXPECT_EQ(banner->scanButton()->text().toStdString(), t.sharedAddressScan()) << language;
    });
    app.shell.paneFor("wallets").popUntilFirst();
    testing::settleLanguage();

    // The wallet's import, resumed and then stopped by the worker: the
    // failure's sentence, a rescan's, shows in place.
    ASSERT_TRUE(app.shell.routes().importProgress);
    app.networkAnswers();
    ignore(app.shell.paneFor("wallets").push(app.shell.routes().importProgress(kWallet, "Daily", 20)));
    testing::settleLanguage();
    ValueMapBuilder stopped;
    stopped.set("walletId", Value(kWallet));
    stopped.set("success", Value(false));
    stopped.set("error", Value("explorer down"));
    stopped.set("errorCode", Value("chainServiceUnreachable"));
    stopped.set("addressCount", Value(0));
    stopped.set("transactionCount", Value(0));
    ASSERT_TRUE(app.rig.fake);
    // The worker's own word for sending a map, which Qt's keyword hides here.
#pragma push_macro("emit")
#undef emit
    app.rig.fake->emit(qm::testing::FakeWalletWorker::message("WalletImportCompleted", std::move(stopped).build()));
#pragma pop_macro("emit")
    // A visible label that holds both the lead and the reason of a language.
    auto failureShown = [&app](const char* language) {
      const l10n::AppLocalizations t(*l10n::catalogueNamed(language));
      for (auto* label : app.window.findChildren<QLabel*>()) {
        const std::string text = label->text().toStdString();
        if (label->isVisible() && text.find(t.failedRescan()) != std::string::npos &&
            text.find(t.errorChainServiceUnreachable()) != std::string::npos) {
          return true;
        }
      }
      return false;
    };
    ASSERT_TRUE(testing::waitUntil([&] { return failureShown("en"); })) << "the failure shows";
    throughTheLanguages(app, [&](const char* language) {
      EXPECT_FALSE(failureShown("en")) << language;
      EXPECT_TRUE(failureShown(language)) << language;
    });
    app.shell.paneFor("wallets").popUntilFirst();
    testing::settleLanguage();
  }, [](app::testing::StartupRig& rig) { rig.processDatabases = true; });
}

}  // namespace language_change_pages_test
}  // namespace qm::ui
