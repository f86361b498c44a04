#include "app/services/wallet_policy_service.h"

#include <gtest/gtest.h>

#include "app/models/app_db_test_support.h"
#include "app/models/db_schemas.h"
#include "app/models/db_service.h"
#include "platform/db/connection.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"

namespace qm::app::testing {
namespace {

class PolicyServiceRig : public AppDbFixture {
 public:
  PolicyServiceRig() : database(open("ardentil_config", configSchemas())), service(database) {}

  template <class T>
  T run(Future<T> f) {
    return loop().runUntilComplete(f);
  }
  void run(Future<void> f) { loop().runUntilComplete(f); }

  // SQLite itself refuses to store a policy of wallet "refused" and to
  // delete one of wallet "kept".
  void refuseWritesOfSomeWallets() {
    database->writeTxnSync([&] {
      database->writeConnection().exec(
          "CREATE TRIGGER policy_refused BEFORE INSERT ON WalletPolicy WHEN NEW.walletId = 'refused' "
          "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END");
      database->writeConnection().exec(
          "CREATE TRIGGER policy_kept BEFORE DELETE ON WalletPolicy WHEN OLD.walletId = 'kept' "
          "BEGIN SELECT RAISE(ABORT, 'injected delete failure'); END");
    });
  }

  std::shared_ptr<db::Database> database;
  WalletPolicyService service;
};

TEST(WalletPolicyService, AWalletWithoutAPolicyReadsTheDefaults) {
  PolicyServiceRig r;
  EXPECT_EQ(r.run(r.service.policyFor("w")), std::nullopt);
  EXPECT_EQ(r.run(r.service.kindOf("w")), WalletKind::everyday);
  EXPECT_EQ(r.run(r.service.receiveSplitOf("w")), ReceiveSplit::automatic);

  r.loop().advance(Duration::seconds(30));
  const auto saved = r.run(r.service.setReceiveSplit("w", ReceiveSplit::three));
  WalletPolicy expected;
  expected.walletId = "w";
  expected.receiveSplit = "three";
  expected.id = saved.id;
  expected.updatedAt = loopNow().toLocal();
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(r.run(r.service.policyFor("w")), expected);
  EXPECT_EQ(r.run(r.service.receiveSplitOf("w")), ReceiveSplit::three);
  EXPECT_EQ(r.run(r.service.kindOf("w")), WalletKind::everyday);
}

TEST(WalletPolicyService, ChangingOneFieldKeepsTheOthers) {
  PolicyServiceRig r;
  WalletPolicy policy;
  policy.walletId = "w";
  policy.maxSingleSats = 77;
  policy.approvedKeys = {"k"};
  r.run(r.service.save(policy));
  r.run(r.service.setKind("w", WalletKind::agent));
  const auto read = r.run(r.service.policyFor("w"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, "agent");
  EXPECT_EQ(read->maxSingleSats, 77);
  EXPECT_EQ(read->approvedKeys, std::vector<std::string>{"k"});
  EXPECT_EQ(walletPolicys(*r.database).count(), 1);

  r.run(r.service.setKind("x", WalletKind::agent));
  r.run(r.service.setKind("y", WalletKind::everyday));
  EXPECT_EQ(r.run(r.service.walletsOfKind()), (std::vector<std::string>{"w", "x"}));
}

TEST(WalletPolicyService, ChangesRiseOnlyAfterAWriteThatSucceeded) {
  PolicyServiceRig r;
  r.refuseWritesOfSomeWallets();
  r.run(r.service.setKind("kept", WalletKind::agent));
  int told = 0;
  auto listener = WalletPolicyService::addChangesListener([&] { ++told; });

  struct Case {
    const char* name;
    std::function<Future<void>()> write;
    bool succeeds;
  };
  auto asVoid = [](Future<WalletPolicy> f) -> Future<void> { co_await f; };
  const Case cases[] = {
      {"a save", [&] { return asVoid(r.service.setReceiveSplit("w", ReceiveSplit::two)); }, true},
      {"a save of a refused wallet", [&] { return asVoid(r.service.setKind("refused", WalletKind::agent)); }, false},
      {"a save without a wallet id", [&] { return asVoid(r.service.save(WalletPolicy{})); }, false},
      {"a removal", [&] { return r.service.forget("w"); }, true},
      {"a removal of no policy", [&] { return r.service.forget("none"); }, true},
      {"a refused removal", [&] { return r.service.forget("kept"); }, false},
  };
  for (const auto& c : cases) {
    const auto before = WalletPolicyService::changes();
    const int toldBefore = told;
    auto write = c.write();
    if (c.succeeds) {
      r.run(write);
    } else {
      EXPECT_ANY_THROW(r.run(write)) << c.name;
    }
    EXPECT_EQ(WalletPolicyService::changes(), before + (c.succeeds ? 1 : 0)) << c.name;
    EXPECT_EQ(told, toldBefore + (c.succeeds ? 1 : 0)) << c.name;
  }
  WalletPolicyService::removeChangesListener(listener);
  EXPECT_EQ(r.run(r.service.policyFor("w")), std::nullopt);
  EXPECT_EQ(r.run(r.service.policyFor("refused")), std::nullopt);
  EXPECT_EQ(r.run(r.service.kindOf("kept")), WalletKind::agent);
}

TEST(WalletPolicyService, ForgetRemovesEveryRowOfTheWallet) {
  PolicyServiceRig r;
  r.run(r.service.setKind("a", WalletKind::agent));
  r.run(r.service.setKind("b", WalletKind::agent));
  r.run(r.service.forget("a"));
  EXPECT_EQ(r.run(r.service.policyFor("a")), std::nullopt);
  EXPECT_EQ(r.run(r.service.kindOf("b")), WalletKind::agent);
}

TEST(WalletPolicyService, NeedsAnOpenConfigurationDatabase) {
  AppDbFixture f;
  DbService service(DbService::Options{});
  try {
    WalletPolicyService::fromDbService(service);
    ADD_FAILURE() << "made without a database";
  } catch (const std::exception& e) {
    EXPECT_EQ(errorText(e), "Exception: Config Db database not initialized. Call openConfigDB() first.");
  }
  EXPECT_THROW(WalletPolicyService(nullptr), ArgumentError);
}

}  // namespace
}  // namespace qm::app::testing
