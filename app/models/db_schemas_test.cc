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
    if (n == "NodeConfig" || n == "P2PSettings" || n == "WalletPolicy" || n == "AgentCall" || n == "AgentDraft" ||
        n == "PaymentRequest") {
      ours.push_back(n);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"NodeConfig", "P2PSettings", "WalletPolicy", "AgentCall", "AgentDraft",
                                            "PaymentRequest"}));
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

TEST(DbSchemas, AConfigurationFileFromBeforeTheAgentCollectionsGainsThemEmpty) {
  AppDbFixture f;
  {
    // The list as it stood before the agent's call log and drafts.
    std::vector<db::CollectionSchema> older;
    for (auto& s : configSchemas()) {
      if (s.name() != "AgentCall" && s.name() != "AgentDraft") older.push_back(std::move(s));
    }
    auto database = f.open("ardentil_config", older);
    EXPECT_FALSE(database->hasCollection("AgentCall"));
    auto policies = database->collection("WalletPolicy");
    db::Row row = policies.newRow();
    row.set("walletId", "w-agent").set("kind", "agent");
    policies.put(row);
    database->close();
  }
  auto database = f.open("ardentil_config", configSchemas());
  for (const char* name : {"AgentCall", "AgentDraft"}) {
    ASSERT_TRUE(database->hasCollection(name)) << name;
    EXPECT_EQ(database->collection(name).count(), 0) << name;
  }
  EXPECT_EQ(database->collection("WalletPolicy").count(), 1);
  // The new collections take writes at once, and keep them over a reopen.
  auto calls = database->collection("AgentCall");
  db::Row call = calls.newRow();
  call.set("tool", "get_balance");
  calls.put(call);
  database->close();
  database = f.open("ardentil_config", configSchemas());
  EXPECT_EQ(database->collection("AgentCall").count(), 1);
  EXPECT_EQ(database->collection("WalletPolicy").count(), 1);
}

}  // namespace
}  // namespace qm::app::testing
