#include "app/ui/pay/model/wallet_choices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/services/amounts.h"
#include "app/ui/pay/model/pay_model_test_support.h"

namespace qm::ui {
namespace wallet_choices_test {

app::WalletInfo walletOf(std::string id, std::string name, std::int64_t sats) {
  app::WalletInfo w;
  w.walletId = std::move(id);
  w.name = std::move(name);
  w.availableSats = BigInt(sats);
  return w;
}

TEST(WalletChoices, RowsMarkTheNamedWalletAndNameTheActiveOneOrGiveBalances) {
  const std::vector<app::WalletInfo> wallets = {walletOf("w1", "Daily", 2500), walletOf("w2", "Savings", 150'000'000),
                                                walletOf("w3", "Empty", 0)};
  struct Case {
    const char* name;
    std::optional<std::string> named;
    std::optional<std::string> active;
    std::vector<WalletChooserRow> rows;
  };
  const Case cases[] = {
      {"code page: the active wallet named",
       "w1",
       "w1",
       {{"w1", "Daily", "Active wallet", true}, {"w2", "Savings", "1.5000 BSV", false}, {"w3", "Empty", "0 sats", false}}},
      {"code page: another wallet named",
       "w2",
       "w1",
       {{"w1", "Daily", "Active wallet", false}, {"w2", "Savings", "1.5000 BSV", true}, {"w3", "Empty", "0 sats", false}}},
      {"address page: balances for all",
       "w3",
       std::nullopt,
       {{"w1", "Daily", "2,500 sats", false}, {"w2", "Savings", "1.5000 BSV", false}, {"w3", "Empty", "0 sats", true}}},
      {"nothing named", std::nullopt, std::nullopt,
       {{"w1", "Daily", "2,500 sats", false}, {"w2", "Savings", "1.5000 BSV", false}, {"w3", "Empty", "0 sats", false}}},
  };
  const l10n::Formats formats = pay_testing::formatsOf("en");
  for (const Case& c : cases) {
    const std::vector<WalletChooserRow> rows = walletChoices(wallets, c.named, c.active, formats);
    ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].walletId, c.rows[i].walletId) << c.name;
      EXPECT_EQ(rows[i].name, c.rows[i].name) << c.name;
      EXPECT_EQ(rows[i].detail, c.rows[i].detail) << c.name << " " << rows[i].walletId;
      EXPECT_EQ(rows[i].chosen, c.rows[i].chosen) << c.name << " " << rows[i].walletId;
    }
  }
  EXPECT_TRUE(walletChoices({}, "w1", "w1", formats).empty());
  // A wallet whose change is still on its way says so after its figure, each
  // amount in the unit it picks.
  app::WalletInfo waiting = walletOf("w4", "Change", 0);
  waiting.pendingSats = BigInt(94'999);
  EXPECT_EQ(walletChoices({waiting}, std::nullopt, std::nullopt, formats).front().detail,
            "0 sats  +94,999 sats waiting for a block");
}

// A wallet whose history is not checked is offered as any other, its line
// saying its balance is not known (or being checked), never 0; the active
// wallet's line stays what it is.
TEST(WalletChoices, AWalletNotCheckedIsOfferedWithItsBalanceNotKnown) {
  const std::vector<app::WalletInfo> wallets = {walletOf("w1", "Daily", 0), walletOf("w2", "Imported", 0),
                                                walletOf("w3", "Found", 0)};
  const WalletHistoryReader history = [](const std::string& id) {
    if (id == "w2") return WalletHistoryState(WalletHistory::owed);
    if (id == "w3") return WalletHistoryState(WalletHistory::checking);
    return WalletHistoryState();
  };
  struct Case {
    const char* name;
    const char* language;
    std::optional<std::string> active;
    // The lines of the owed and the checking wallet; the checked one shows
    // its figure.
    std::string owed;
    std::string checking;
  };
  const Case cases[] = {
      {"address page", "en", std::nullopt, "Not checked yet", "Checking…"},
      {"code page, the owed wallet active", "en", "w2", "Active wallet", "Checking…"},
      {"address page in Japanese", "ja", std::nullopt, "未確認", "確認中…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const l10n::Formats formats = pay_testing::formatsOf(c.language);
    const std::vector<WalletChooserRow> rows = walletChoices(wallets, "w2", c.active, formats, history);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].detail, app::Amounts::withUnit(formats, 0, app::Amounts::unitFor(0)));
    EXPECT_EQ(rows[1].detail, c.owed);
    EXPECT_EQ(rows[2].detail, c.checking);
    EXPECT_TRUE(rows[1].chosen);
  }
}

// The line beside a choice that leaves out the wallets without their keys
// here names them, each isolated, in the language's list; none for none.
TEST(WalletChoices, TheWalletsLeftOutWithoutTheirKeysAreNamed) {
  struct Case {
    const char* language;
    std::vector<std::string> names;
    std::optional<std::string> said;
  };
  const Case cases[] = {
      {"en", {}, std::nullopt},
      {"en", {"Second"}, "Not offered here, as none of their keys is on this device: \u2068Second\u2069."},
      {"en", {"Second", "Old"},
       "Not offered here, as none of their keys is on this device: \u2068Second\u2069, \u2068Old\u2069."},
      {"ja", {"Second"}, "鍵がこの端末にないため、ここでは選べないウォレット：\u2068Second\u2069。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leftOutNoKeysText(*l10n::catalogueNamed(c.language), c.names), c.said)
        << c.language << ": " << c.names.size();
  }
}

}  // namespace wallet_choices_test
}  // namespace qm::ui
