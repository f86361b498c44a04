#include "app/models/agent_call.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/models/app_db_test_support.h"
#include "app/models/db_schemas.h"
#include "platform/db/db_errors.h"

namespace qm::app::testing {
namespace agent_call_test {

AgentCall fullCall() {
  AgentCall c;
  c.at = DateTime::fromMicrosecondsSinceEpoch(1'767'225'600'123'456);  // 2026-01-01T00:00:00.123456Z
  c.clientId = "cl_abc12345";
  c.clientName = "Research bot";
  c.walletId = "w-agent";
  c.tool = "pay";
  c.setResult(AgentCallResult::failed);
  c.summary = "pay 1200 sats";
  c.reason = "Not enough in Agent";
  c.amountSats = 1200;
  c.payeeName = "Alice";
  c.payeeId = "12D3KooWAlice";
  c.agentReason = "book order";
  c.ruleCheck = "Checked by hand.";
  c.check = R"({"kind":"allowed"})";
  c.problems = std::vector<std::string>{"insufficientFunds", "unknown"};
  c.payee = R"({"kind":"peer","id":"12D3KooWAlice"})";
  c.requestId = "req-1";
  c.txid = std::string(64, 'a');
  return c;
}

TEST(AgentCallRecord, SchemaHasItsPropertiesInStoredOrder) {
  struct Case {
    const char* name;
    db::PropertyType type;
    bool optional;
  };
  const Case cases[] = {
      {"agentReason", db::PropertyType::Text, true}, {"amountSats", db::PropertyType::Int, true},
      {"at", db::PropertyType::DateTime, false},     {"check", db::PropertyType::Text, true},
      {"clientId", db::PropertyType::Text, false},   {"clientName", db::PropertyType::Text, false},
      {"payee", db::PropertyType::Text, true},       {"payeeId", db::PropertyType::Text, true},
      {"payeeName", db::PropertyType::Text, true},   {"problems", db::PropertyType::TextList, true},
      {"reason", db::PropertyType::Text, true},      {"requestId", db::PropertyType::Text, true},
      {"result", db::PropertyType::Text, false},     {"ruleCheck", db::PropertyType::Text, true},
      {"summary", db::PropertyType::Text, false},    {"tool", db::PropertyType::Text, false},
      {"txid", db::PropertyType::Text, true},        {"walletId", db::PropertyType::Text, false},
  };
  const auto& schema = AgentCall::schema();
  EXPECT_EQ(schema.name(), "AgentCall");
  ASSERT_EQ(schema.properties().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& p = schema.property(static_cast<std::int64_t>(i));
    EXPECT_EQ(p.name, cases[i].name) << "property " << i;
    EXPECT_EQ(p.type, cases[i].type) << cases[i].name;
    EXPECT_EQ(p.optional, cases[i].optional) << cases[i].name;
  }
  EXPECT_THROW(schema.property(18), db::DatabaseError);
}

// The four look-up indexes, and the spends index of the calls with an
// amount, by wallet and time.
TEST(AgentCallRecord, FiveIndexesNoneUniqueNoneReplacing) {
  struct Case {
    const char* name;
    db::IndexKind kind;
  };
  const Case cases[] = {
      {"at", db::IndexKind::Value},
      {"walletId", db::IndexKind::Hash},
      {"payeeId", db::IndexKind::Hash},
      {"requestId", db::IndexKind::Hash},
  };
  const auto& schema = AgentCall::schema();
  ASSERT_EQ(schema.indexes().size(), std::size(cases) + 1);
  const db::IndexSchema* spends = schema.index(AgentCall::kIndexSpends);
  ASSERT_NE(spends, nullptr);
  ASSERT_EQ(spends->parts.size(), 2u);
  EXPECT_EQ(spends->parts[0].property, "walletId");
  EXPECT_EQ(spends->parts[1].property, "at");
  EXPECT_EQ(spends->onlyWhereSet, "amountSats");
  EXPECT_FALSE(spends->unique);
  EXPECT_FALSE(spends->replace);
  for (const auto& c : cases) {
    const db::IndexSchema* index = schema.index(c.name);
    ASSERT_NE(index, nullptr) << c.name;
    ASSERT_EQ(index->parts.size(), 1u) << c.name;
    EXPECT_EQ(index->parts[0].property, c.name) << c.name;
    EXPECT_EQ(index->parts[0].kind, c.kind) << c.name;
    EXPECT_TRUE(index->parts[0].caseSensitive) << c.name;
    EXPECT_FALSE(index->unique) << c.name;
    EXPECT_FALSE(index->replace) << c.name;
    EXPECT_TRUE(index->onlyWhereSet.empty()) << c.name;
  }
}

TEST(AgentCallRecord, ResultsReadByExactNameElseFailed) {
  struct Case {
    const char* name;
    AgentCallResult expected;
  };
  const Case cases[] = {
      {"read", AgentCallResult::read},
      {"requested", AgentCallResult::requested},
      {"paid", AgentCallResult::paid},
      {"approved", AgentCallResult::approved},
      {"pending", AgentCallResult::pending},
      {"awaiting", AgentCallResult::awaiting},
      {"drafted", AgentCallResult::drafted},
      {"ownerSent", AgentCallResult::ownerSent},
      {"refused", AgentCallResult::refused},
      {"denied", AgentCallResult::denied},
      {"expired", AgentCallResult::expired},
      {"failed", AgentCallResult::failed},
      {"cancelled", AgentCallResult::cancelled},
      {"Paid", AgentCallResult::failed},
      {"ownersent", AgentCallResult::failed},
      {" paid", AgentCallResult::failed},
      {"", AgentCallResult::failed},
      {"AgentCallResult.paid", AgentCallResult::failed},
  };
  for (const auto& c : cases) EXPECT_EQ(agentCallResultByName(c.name), c.expected) << '"' << c.name << '"';
  // Declared order is the stored enumeration's order.
  EXPECT_EQ(wallet::enumIndex(AgentCallResult::read), 0u);
  EXPECT_EQ(wallet::enumIndex(AgentCallResult::cancelled), 12u);
  EXPECT_EQ(wallet::enumText(AgentCallResult::ownerSent), "AgentCallResult.ownerSent");
}

TEST(AgentCallRecord, RoundTripKeepsEveryFieldAndReadsTimesAsLocal) {
  for (const char* zone : kAppTestZones) {
    AppTzGuard tz(zone);
    AppDbFixture f;
    auto database = f.open("ardentil_config", configSchemas());
    auto calls = agentCalls(*database);

    AgentCall full = fullCall();
    calls.put(full);
    ASSERT_NE(full.id, db::kAutoIncrement) << zone;
    auto read = calls.get(full.id);
    ASSERT_TRUE(read) << zone;
    EXPECT_EQ(*read, full) << zone;
    EXPECT_FALSE(read->at.isUtc()) << zone;
    EXPECT_EQ(read->at.microsecondsSinceEpoch(), 1'767'225'600'123'456) << zone;
    // The instant is kept, not the wall-clock fields: a UTC time stored reads
    // back as the same moment in local time.
    EXPECT_EQ(read->at.toUtc().toIso8601String(), "2026-01-01T00:00:00.123456Z") << zone;

    // Stored as microseconds since the epoch in UTC.
    auto row = database->collection("AgentCall").get(full.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->get("at").asDateTime().microsecondsSinceEpoch(), 1'767'225'600'123'456) << zone;
    EXPECT_EQ(row->get("result").asText(), "failed") << zone;

    // Every optional field absent stays absent.
    AgentCall bare;
    bare.at = DateTime::local(2026, 3, 4, 5, 6, 7);
    bare.clientId = "c";
    bare.clientName = "n";
    bare.walletId = "w";
    bare.tool = "get_balance";
    bare.setResult(AgentCallResult::read);
    bare.summary = "balance";
    calls.put(bare);
    auto back = calls.get(bare.id);
    ASSERT_TRUE(back) << zone;
    EXPECT_EQ(*back, bare) << zone;
    EXPECT_EQ(back->amountSats, std::nullopt) << zone;
    EXPECT_EQ(back->problems, std::nullopt) << zone;
    EXPECT_EQ(back->at.hour(), 5) << zone;
    EXPECT_TRUE(database->collection("AgentCall").get(bare.id)->get("amountSats").isNull()) << zone;

    // An empty list of problems is kept apart from none, and an amount of 0
    // from no amount.
    bare.problems = std::vector<std::string>{};
    bare.amountSats = 0;
    calls.put(bare);
    back = calls.get(bare.id);
    EXPECT_EQ(back->problems, std::vector<std::string>{}) << zone;
    EXPECT_EQ(back->amountSats, 0) << zone;
    database->close();
  }
}

TEST(AgentCallRecord, ABoundWriteStoresWhatARowWriteStores) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  auto rows = database->collection("AgentCall");
  AgentCall bare;
  bare.at = DateTime::utc(2026, 2, 3, 4, 5, 6);
  bare.tool = "get_balance";
  for (AgentCall call : {fullCall(), bare}) {
    agentCalls(*database).put(call);  // bound into the statement
    db::Row built = rows.newRow();
    AgentCall::entityType().toRow(call, built);
    rows.put(built);  // written as a row
    EXPECT_EQ(rows.get(call.id)->values(), rows.get(built.id())->values()) << call.tool;
  }
}

TEST(AgentCallRecord, AStoredRowMissingValuesReadsEmptyTextsAndNoneForTheRest) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  auto rows = database->collection("AgentCall");
  db::Row row = rows.newRow();
  row.set("tool", "pay").set("result", "notAResult");
  rows.put(row);

  auto read = agentCalls(*database).get(row.id());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->clientId, "");
  EXPECT_EQ(read->clientName, "");
  EXPECT_EQ(read->walletId, "");
  EXPECT_EQ(read->summary, "");
  EXPECT_EQ(read->tool, "pay");
  EXPECT_EQ(read->result, "notAResult");
  EXPECT_EQ(read->callResult(), AgentCallResult::failed);
  EXPECT_EQ(read->at.microsecondsSinceEpoch(), 0);  // the null date: the epoch
  EXPECT_FALSE(read->at.isUtc());
  EXPECT_EQ(read->reason, std::nullopt);
  EXPECT_EQ(read->amountSats, std::nullopt);
  EXPECT_EQ(read->payeeName, std::nullopt);
  EXPECT_EQ(read->payeeId, std::nullopt);
  EXPECT_EQ(read->agentReason, std::nullopt);
  EXPECT_EQ(read->ruleCheck, std::nullopt);
  EXPECT_EQ(read->check, std::nullopt);
  EXPECT_EQ(read->problems, std::nullopt);
  EXPECT_EQ(read->payee, std::nullopt);
  EXPECT_EQ(read->requestId, std::nullopt);
  EXPECT_EQ(read->txid, std::nullopt);
}

TEST(AgentCallRecord, QueryStepsFindByIndexAndFilter) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  auto calls = agentCalls(*database);
  const DateTime base = DateTime::utc(2026, 5, 1, 12);
  struct Row {
    const char* wallet;
    const char* payee;
    const char* request;
    int minutes;
  };
  const Row made[] = {
      {"w1", "p1", "r1", 0}, {"w1", "P1", "r1", 1}, {"w2", "p1", "R1", 2}, {"W1", "p2", "r2", 3},
  };
  for (const auto& m : made) {
    AgentCall c;
    c.walletId = m.wallet;
    c.payeeId = m.payee;
    c.requestId = m.request;
    c.at = base + Duration::minutes(m.minutes);
    calls.put(c);
  }
  // Hash indexes are case-sensitive.
  EXPECT_EQ(calls.findAll(AgentCall::whereWalletIdEqualTo(*database, "w1")).size(), 2u);
  EXPECT_EQ(calls.findAll(AgentCall::wherePayeeIdEqualTo(*database, "p1")).size(), 2u);
  EXPECT_EQ(calls.findAll(AgentCall::whereRequestIdEqualTo(*database, "r1")).size(), 2u);
  db::Query q = AgentCall::wherePayeeIdEqualTo(*database, "p1");
  q.filter(AgentCall::walletIdEqualTo("w2"));
  EXPECT_EQ(calls.findAll(q).size(), 1u);
  // Strictly later, and newest first.
  db::Query later = calls.query();
  later.filter(AgentCall::atGreaterThan(base + Duration::minutes(1)));
  auto found = calls.findAll(AgentCall::sortByAtDesc(later));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].walletId, "W1");
  EXPECT_EQ(found[1].walletId, "w2");
}

TEST(AgentCallRecord, ADatabaseWithoutTheCollectionRefusesTheAccessor) {
  AppDbFixture f;
  auto database = f.open("other", {db::CollectionSchema("Other", {db::prop::text("x")})});
  EXPECT_THROW(agentCalls(*database), db::MissingCollectionError);
}

}  // namespace agent_call_test
}  // namespace qm::app::testing
