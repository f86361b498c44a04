#include "app/ui/wallet/model/import_options_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace {

std::unique_ptr<Page> noOptionPage(const PageContext&) { return nullptr; }

// What an option's screen answers when its page closes.
OpenImportOption optionAnswering(std::vector<std::string>* opened, std::string name, bool answer) {
  return [opened, name, answer](Navigator& navigator) -> Future<bool> {
    opened->push_back(name + " on depth " + std::to_string(navigator.depth()));
    return makeReadyFuture(answer);
  };
}

TEST(ImportOptionsModel, SheetVisits) {
  struct Case {
    const char* name;
    std::optional<ImportOption> chosen;
    bool connectCreate;
    std::vector<std::string> opened;
    int done;
  };
  const Case cases[] = {
      {"an import form ends on the result screen: no onDone", ImportOption::xpriv, true,
       {"xpriv on depth 1"}, 0},
      {"Create answering true calls onDone", ImportOption::create, true, {"create on depth 1"}, 1},
      {"a dismissed sheet calls nothing", std::nullopt, true, {}, 0},
      {"the phrase form answering nothing", ImportOption::mnemonic, true, {"mnemonic on depth 1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loop = EventLoop::createVirtual();
    Navigator navigator(AnyRoute(Route<NoResult>{"root", noOptionPage, nullptr}));
    std::vector<std::string> opened;
    ImportOptionScreens screens;
    if (c.connectCreate) screens.create = optionAnswering(&opened, "create", true);
    screens.xpriv = optionAnswering(&opened, "xpriv", false);
    screens.wif = optionAnswering(&opened, "wif", false);
    screens.mnemonic = optionAnswering(&opened, "mnemonic", false);
    int done = 0;
    std::vector<std::string> shownTitles;
    const ImportOptionsSheetTexts sheet = importOptionsSheet(testing::formatsOf("en").words(), screens);
    ShowImportOptions show = [&](ImportOptionsSheetTexts texts) {
      for (const auto& row : texts.rows) shownTitles.push_back(row.title);
      return makeReadyFuture(c.chosen);
    };
    loop->runUntilComplete(runImportOptions(navigator, screens, sheet, show, [&] { ++done; }));
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(shownTitles, (std::vector<std::string>{"Create New Wallet", "Import from Xpriv", "Import from WIF",
                                                     "Import from Mnemonic"}));
  }
}

TEST(ImportOptionsModel, OptionsNotConnectedAreLeftOut) {
  ImportOptionScreens screens;
  screens.wif = [](Navigator&) { return makeReadyFuture(false); };
  const ImportOptionsSheetTexts sheet = importOptionsSheet(testing::formatsOf("en").words(), screens);
  EXPECT_EQ(sheet.title, "Add Wallet");
  EXPECT_EQ(sheet.subtitle, "Create a new wallet or import an existing one");
  ASSERT_EQ(sheet.rows.size(), 1u);
  EXPECT_EQ(sheet.rows[0].option, ImportOption::wif);
  EXPECT_EQ(sheet.rows[0].hint, "Import wallet using a single private key (WIF format)");
  EXPECT_FALSE(ImportOptionScreens().any());
}

TEST(ImportOptionsModel, BannerAndConfirmation) {
  const l10n::Catalogue en = testing::formatsOf("en").words();
  struct BannerCase {
    const char* name;
    const char* network;
    app::NetworkBannerAction action;
    bool canChoose;
    bool mainnet;
    std::string title;
    std::string body;
  };
  const BannerCase banners[] = {
      {"mixed case with a trailing blank is main", "MainNet ", app::NetworkBannerAction::importing, false, true,
       "Importing on Mainnet", "Paste the key."},
      {"regtest, creating, with the settings sentence", "regtest", app::NetworkBannerAction::creating, true, false,
       "Creating on Regtest", "Paste the key. The network is set under Settings → Node."},
      {"test", "test", app::NetworkBannerAction::importing, false, false, "Importing on Testnet", "Paste the key."},
  };
  for (const BannerCase& c : banners) {
    SCOPED_TRACE(c.name);
    const ImportNetworkBannerLook look = importNetworkBanner(en, c.network, "Paste the key.", c.action, c.canChoose);
    EXPECT_EQ(look.mainnet, c.mainnet);
    EXPECT_EQ(look.title, c.title);
    EXPECT_EQ(look.body, c.body);
  }

  struct DialogCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> details;
    std::vector<std::pair<std::string, std::string>> rows;
  };
  const DialogCase dialogs[] = {
      {"no details: the wallet and network rows alone", {}, {{"Wallet", "Savings"}, {"Network", "Regtest"}}},
      {"repeated labels kept in order",
       {{"Path", "m/44'"}, {"Path", "m/0'"}, {"Scheme", "BIP44"}},
       {{"Wallet", "Savings"}, {"Network", "Regtest"}, {"Path", "m/44'"}, {"Path", "m/0'"}, {"Scheme", "BIP44"}}},
  };
  for (const DialogCase& c : dialogs) {
    SCOPED_TRACE(c.name);
    const ImportConfirmationTexts texts =
        importConfirmationTexts(en, ImportConfirmation{"First address", "mzAddress", "regtest", "Savings", c.details});
    EXPECT_EQ(texts.title, "Restore this wallet?");
    EXPECT_EQ(texts.rows, c.rows);
    EXPECT_EQ(texts.addressLabel, "First address");
    EXPECT_EQ(texts.address, "mzAddress");
    EXPECT_EQ(texts.back, "Back");
    EXPECT_EQ(texts.start, "Start Import");
    EXPECT_EQ(texts.check.rfind("If this is not an address", 0), 0u);
    EXPECT_NE(texts.check.find("derivation scheme"), std::string::npos);
  }
  // A single key has no derivation scheme to check.
  ImportConfirmation key{"Address of this key", "mzAddress", "regtest", "Savings", {}};
  key.singleKey = true;
  const ImportConfirmationTexts keyTexts = importConfirmationTexts(en, key);
  EXPECT_EQ(keyTexts.check,
            "If this is not the address of the wallet you are restoring, go back and check the key and the network. "
            "Scanning the wrong key finds nothing and creates an empty wallet.");
}

}  // namespace
}  // namespace qm::ui
