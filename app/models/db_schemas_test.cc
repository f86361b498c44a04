#include "app/models/db_schemas.h"

#include <gtest/gtest.h>

#include "app/models/app_db_test_support.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::app::testing {
namespace {

std::vector<std::string> schemaNames(const std::vector<db::CollectionSchema>& list) {
  std::vector<std::string> names;
  for (const auto& s : list) names.push_back(s.name());
  return names;
}

TEST(DbSchemas, ConfigurationListKeepsItsOrder) {
  // Collections other subsystems add take their places between these.
  std::vector<std::string> names = schemaNames(configSchemas());
  std::vector<std::string> ours;
  for (const auto& n : names) {
    if (n == "NodeConfig" || n == "P2PSettings" || n == "WalletPolicy" || n == "PaymentRequest") ours.push_back(n);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"NodeConfig", "P2PSettings", "WalletPolicy", "PaymentRequest"}));
  EXPECT_EQ(names.front(), "NodeConfig");
  EXPECT_EQ(names.back(), "PaymentRequest");
}

TEST(DbSchemas, WalletListIsTheWalletLibrarysListInItsOrder) {
  EXPECT_EQ(schemaNames(walletSchemas()), schemaNames(wallet::VadUzoredSchemas::allSchemas()));
  // A new list each call: extending one leaves the next untouched.
  auto first = walletSchemas();
  first.push_back(db::CollectionSchema("Extra", {db::prop::text("x")}));
  EXPECT_EQ(walletSchemas().size() + 1, first.size());
}

TEST(DbSchemas, EveryListOpensADatabase) {
  AppDbFixture f;
  struct Case {
    const char* name;
    std::vector<db::CollectionSchema> schemas;
  };
  const Case cases[] = {
      {"config", configSchemas()},
      {"wallet", walletSchemas()},
      {"identity", identitySchemas()},
  };
  for (const auto& c : cases) {
    auto database = f.open(c.name, c.schemas);
    for (const auto& s : c.schemas) EXPECT_TRUE(database->hasCollection(s.name())) << c.name << " " << s.name();
    database->close();
  }
}

}  // namespace
}  // namespace qm::app::testing
