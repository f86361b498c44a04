#include "app/ui/pay/model/wallet_choices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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
}

}  // namespace wallet_choices_test
}  // namespace qm::ui
