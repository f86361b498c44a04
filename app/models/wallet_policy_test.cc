/*
 * Exercises the policy row both as a plain object and through a real configuration database:
 * defaults, name fall-backs, the one-row-per-wallet index, null handling and rows stored under an
 * older schema. The database tests open "ardentil_config" through the fixture, put records made by
 * `policyOf`, and read them back by index, id or filter. Two facts about `put` carry much of the
 * checking: it writes the assigned id back into the record it is given, and it refuses a record
 * without a walletId.
 */
#include "app/models/wallet_policy.h"

#include <gtest/gtest.h>

#include "app/models/app_db_test_support.h"
#include "app/models/db_schemas.h"
#include "platform/log/errors.h"

namespace qm::app::testing {
namespace {

// Sets the walletId, without which `put` throws, and leaves the other fields at their defaults, so
// a test states just the fields it is about.
WalletPolicy policyOf(const std::string& walletId) {
  WalletPolicy p;
  p.walletId = walletId;
  return p;
}

TEST(WalletPolicy, NewPolicyCarriesTheDefaults) {
  // The loop has to exist before the policy does, because the initializer of `updatedAt` reads the
  // loop's clock. The check against loopNow() below relies on that clock standing still in
  // between.
  auto loop = EventLoop::createVirtual();
  WalletPolicy p;
  EXPECT_EQ(p.id, db::kAutoIncrement);
  EXPECT_EQ(p.kind, "everyday");
  EXPECT_EQ(p.walletKind(), WalletKind::everyday);
  EXPECT_EQ(p.maxSingleSats, 10000);
  EXPECT_EQ(p.maxDaySats, 50000);
  EXPECT_EQ(p.maxWeekSats, 200000);
  EXPECT_EQ(p.maxPaymentsPerHour, 6);
  EXPECT_EQ(p.recipients, "contacts");
  EXPECT_EQ(p.askAboveSats, 5000);
  EXPECT_TRUE(p.askFirstPayment);
  EXPECT_TRUE(p.approvedKeys.empty());
  EXPECT_EQ(p.receiveSplit, "automatic");
  EXPECT_EQ(p.updatedAt, loopNow());
  // enumText puts the type's name in front ("WalletKind.agent"), while the stored field holds the
  // bare name ("agent"), so the two texts are not interchangeable.
  EXPECT_EQ(wallet::enumText(WalletKind::agent), "WalletKind.agent");
  EXPECT_EQ(wallet::enumText(AgentRecipients::contactsAndApproved), "AgentRecipients.contactsAndApproved");
  EXPECT_EQ(wallet::enumText(ReceiveSplit::five), "ReceiveSplit.five");
}

TEST(WalletPolicy, StoredNamesReadThroughTheirFallBacks) {
  struct Case {
    const char* name;
    const char* kind;
    const char* recipients;
    const char* split;
    WalletKind expectedKind;
    AgentRecipients expectedRecipients;
    ReceiveSplit expectedSplit;
  };
  const Case cases[] = {
      {"exact names", "agent", "anyone", "off", WalletKind::agent, AgentRecipients::anyone, ReceiveSplit::off},
      {"other exact names", "everyday", "contactsAndApproved", "three", WalletKind::everyday,
       AgentRecipients::contactsAndApproved, ReceiveSplit::three},
      {"letter case differs", "Agent", "Anyone", "Two", WalletKind::everyday, AgentRecipients::contacts,
       ReceiveSplit::automatic},
      {"upper case", "AGENT", "ANYONE", "FIVE", WalletKind::everyday, AgentRecipients::contacts,
       ReceiveSplit::automatic},
      {"empty texts", "", "", "", WalletKind::everyday, AgentRecipients::contacts, ReceiveSplit::automatic},
      {"no value names", "robot", "everyone", "six", WalletKind::everyday, AgentRecipients::contacts,
       ReceiveSplit::automatic},
  };
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  for (const auto& c : cases) {
    // The case's name doubles as the walletId. Distinct ids keep the cases in separate rows; a
    // shared one would make each put replace the row before it.
    WalletPolicy p = policyOf(c.name);
    p.kind = c.kind;
    p.recipients = c.recipients;
    p.receiveSplit = c.split;
    walletPolicys(*database).put(p);
    auto read = walletPolicys(*database).findFirst(WalletPolicy::whereWalletIdEqualTo(*database, c.name));
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->kind, c.kind) << c.name;  // the text is kept as stored
    EXPECT_EQ(read->walletKind(), c.expectedKind) << c.name;
    EXPECT_EQ(read->agentRecipients(), c.expectedRecipients) << c.name;
    EXPECT_EQ(read->receiveSplitSetting(), c.expectedSplit) << c.name;
  }
}

TEST(WalletPolicy, ANewPolicyForTheSameWalletReplacesTheRow) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  auto policies = walletPolicys(*database);
  WalletPolicy first = policyOf("w1");
  first.kind = "agent";
  policies.put(first);
  WalletPolicy other = policyOf("w2");
  policies.put(other);
  WalletPolicy second = policyOf("w1");
  second.maxSingleSats = 1;
  policies.put(second);
  // The clash on "w1" removes the older row instead of reusing it: the new record gets an id of
  // its own, so an id kept from `first` no longer leads to the wallet's policy.
  EXPECT_NE(second.id, first.id);
  auto rows = policies.findAll(WalletPolicy::whereWalletIdEqualTo(*database, "w1"));
  ASSERT_EQ(rows.size(), 1u);
  // The defaulted comparison covers the id and `updatedAt` too, and shows that nothing is merged:
  // the first row's kind "agent" is gone and "everyday" stands.
  EXPECT_EQ(rows[0], second);
  EXPECT_EQ(policies.count(), 2);
  // The index is exact: another case is another wallet.
  EXPECT_FALSE(policies.findFirst(WalletPolicy::whereWalletIdEqualTo(*database, "W1")));
}

TEST(WalletPolicy, AskAboveKeepsNullAndZero) {
  for (const char* zone : kAppTestZones) {
    AppTzGuard tz(zone);
    AppDbFixture f;
    auto database = f.open("ardentil_config", configSchemas());
    struct Case {
      const char* walletId;
      std::optional<std::int64_t> askAbove;
    };
    // Null and zero must stay apart, and neither may come back as the default 5,000: null asks for
    // no approval because of the amount, zero is a real threshold.
    const Case cases[] = {{"null", std::nullopt}, {"zero", 0}, {"some", 7}};
    for (const auto& c : cases) {
      WalletPolicy p = policyOf(c.walletId);
      p.askAboveSats = c.askAbove;
      p.approvedKeys = {"k1", "k2"};
      // One microsecond before 01:00 UTC on the day the European Union's summer time ends. In such
      // a zone the local time 02:59:59.999999 occurs twice that night, so a round trip through
      // local fields could land an hour off.
      p.updatedAt = DateTime::utc(2025, 10, 26, 0, 59, 59, 999, 999);
      walletPolicys(*database).put(p);
      auto read = walletPolicys(*database).get(p.id);
      ASSERT_TRUE(read) << c.walletId;
      EXPECT_EQ(*read, p) << c.walletId << " " << zone;
      // A UTC time was stored, yet it is read back as local time.
      EXPECT_FALSE(read->updatedAt.isUtc());
    }
  }
}

TEST(WalletPolicy, KindFilterIsExact) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  auto policies = walletPolicys(*database);
  for (auto [id, kind] : {std::pair{"a", "agent"}, {"b", "Agent"}, {"c", "everyday"}, {"d", "agent"}}) {
    WalletPolicy p = policyOf(id);
    p.kind = kind;
    policies.put(p);
  }
  auto q = policies.query();
  q.filter(WalletPolicy::kindEqualTo("agent"));
  std::vector<std::string> ids;
  for (const auto& p : policies.findAll(q)) ids.push_back(p.walletId);
  // "b" is left out because its kind "Agent" differs in case, and the matches come back in the
  // order they were stored.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "d"}));
}

TEST(WalletPolicy, AWalletIdMustBeSetBeforeStoring) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  WalletPolicy p;
  EXPECT_THROW(walletPolicys(*database).put(p), ArgumentError);
  EXPECT_EQ(walletPolicys(*database).count(), 0);
  // The refused put left the id unassigned, so the record still counts as new.
  EXPECT_EQ(p.id, db::kAutoIncrement);
}

TEST(WalletPolicy, MissingFieldsReadTheRestrictiveDefaults) {
  AppDbFixture f;
  {
    // A row from before the limits and approvals existed.
    auto old = f.open("ardentil_config",
                      {db::CollectionSchema("WalletPolicy", {db::prop::text("kind"), db::prop::text("walletId")})});
    auto row = old->collection("WalletPolicy").newRow();
    row.set("kind", "agent").set("walletId", "w");
    old->collection("WalletPolicy").put(row);
    // The old database is closed before the same name is opened again with the full schemas, which
    // then have to fill in the properties this row lacks.
    old->close();
  }
  auto database = f.open("ardentil_config", configSchemas());
  auto policies = walletPolicys(*database);
  auto read = policies.findFirst(WalletPolicy::whereWalletIdEqualTo(*database, "w"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->walletKind(), WalletKind::agent);
  EXPECT_EQ(read->askAboveSats, 5000);
  EXPECT_TRUE(read->askFirstPayment);
  EXPECT_EQ(read->maxSingleSats, 10000);
  EXPECT_EQ(read->maxDaySats, 50000);
  EXPECT_EQ(read->maxWeekSats, 200000);
  EXPECT_EQ(read->maxPaymentsPerHour, 6);
  EXPECT_EQ(read->recipients, "contacts");
  EXPECT_EQ(read->receiveSplit, "automatic");
  EXPECT_TRUE(read->approvedKeys.empty());

  // The owner's later choice of "no amount approval" is kept as null.
  read->askAboveSats = std::nullopt;
  // The record read carries its id, so this writes to the same row. It separates a stored null
  // from a property that is absent, which read as 5,000 above.
  policies.put(*read);
  EXPECT_EQ(policies.get(read->id)->askAboveSats, std::nullopt);
}

}  // namespace
}  // namespace qm::app::testing
