#include "app/models/agent_draft.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/models/app_db_test_support.h"
#include "app/models/db_schemas.h"
#include "platform/db/db_errors.h"

namespace qm::app::testing {
namespace agent_draft_test {

AgentDraft fullDraft(std::string draftId) {
  AgentDraft d;
  d.draftId = std::move(draftId);
  d.createdAt = DateTime::fromMicrosecondsSinceEpoch(1'767'225'600'000'001);
  d.expiresAt = d.createdAt + Duration::seconds(86'400);
  d.clientId = "cl_abc12345";
  d.clientName = "Research bot";
  d.walletId = "w-agent";
  d.to = "alice";
  d.payeeName = "Alice";
  d.payeeId = "12D3KooWAlice";
  d.payeeIsKey = true;
  d.toWallet = "w-alice";
  d.amountSats = 2500;
  d.note = "books";
  d.agentReason = "order 17";
  d.requestId = "req-7";
  d.setStatus(AgentDraftStatus::failed);
  d.decidedAt = d.createdAt + Duration::microseconds(1);
  d.txid = std::string(64, 'b');
  d.error = "Not enough funds";
  d.problems = std::vector<std::string>{"insufficientFunds"};
  d.payee = R"({"kind":"key"})";
  return d;
}

TEST(AgentDraftRecord, SchemaHasItsPropertiesInStoredOrder) {
  struct Case {
    const char* name;
    db::PropertyType type;
    bool optional;
  };
  const Case cases[] = {
      {"agentReason", db::PropertyType::Text, true},  {"amountSats", db::PropertyType::Int, false},
      {"clientId", db::PropertyType::Text, false},    {"clientName", db::PropertyType::Text, false},
      {"createdAt", db::PropertyType::DateTime, false}, {"decidedAt", db::PropertyType::DateTime, true},
      {"draftId", db::PropertyType::Text, false},     {"error", db::PropertyType::Text, true},
      {"expiresAt", db::PropertyType::DateTime, false}, {"note", db::PropertyType::Text, true},
      {"payee", db::PropertyType::Text, true},        {"payeeId", db::PropertyType::Text, false},
      {"payeeIsKey", db::PropertyType::Bool, false},  {"payeeName", db::PropertyType::Text, false},
      {"problems", db::PropertyType::TextList, true}, {"requestId", db::PropertyType::Text, true},
      {"status", db::PropertyType::Text, false},      {"to", db::PropertyType::Text, false},
      {"toWallet", db::PropertyType::Text, true},     {"txid", db::PropertyType::Text, true},
      {"walletId", db::PropertyType::Text, false},
  };
  const auto& schema = AgentDraft::schema();
  EXPECT_EQ(schema.name(), "AgentDraft");
  ASSERT_EQ(schema.properties().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& p = schema.property(static_cast<std::int64_t>(i));
    EXPECT_EQ(p.name, cases[i].name) << "property " << i;
    EXPECT_EQ(p.type, cases[i].type) << cases[i].name;
    EXPECT_EQ(p.optional, cases[i].optional) << cases[i].name;
  }
  EXPECT_THROW(schema.property(21), db::DatabaseError);
}

TEST(AgentDraftRecord, FiveIndexesOnlyDraftIdUniqueNoneReplacing) {
  struct Case {
    const char* name;
    db::IndexKind kind;
    bool unique;
  };
  const Case cases[] = {
      {"draftId", db::IndexKind::Hash, true},    {"createdAt", db::IndexKind::Value, false},
      {"walletId", db::IndexKind::Hash, false},  {"requestId", db::IndexKind::Hash, false},
      {"status", db::IndexKind::Hash, false},
  };
  const auto& schema = AgentDraft::schema();
  ASSERT_EQ(schema.indexes().size(), std::size(cases));
  for (const auto& c : cases) {
    const db::IndexSchema* index = schema.index(c.name);
    ASSERT_NE(index, nullptr) << c.name;
    ASSERT_EQ(index->parts.size(), 1u) << c.name;
    EXPECT_EQ(index->parts[0].property, c.name) << c.name;
    EXPECT_EQ(index->parts[0].kind, c.kind) << c.name;
    EXPECT_TRUE(index->parts[0].caseSensitive) << c.name;
    EXPECT_EQ(index->unique, c.unique) << c.name;
    EXPECT_FALSE(index->replace) << c.name;
  }
}

TEST(AgentDraftRecord, StatusesReadByExactNameElseWaiting) {
  struct Case {
    const char* name;
    AgentDraftStatus expected;
  };
  const Case cases[] = {
      {"waiting", AgentDraftStatus::waiting},   {"sent", AgentDraftStatus::sent},
      {"declined", AgentDraftStatus::declined}, {"expired", AgentDraftStatus::expired},
      {"failed", AgentDraftStatus::failed},     {"Sent", AgentDraftStatus::waiting},
      {"FAILED", AgentDraftStatus::waiting},    {"", AgentDraftStatus::waiting},
      {"sent ", AgentDraftStatus::waiting},     {"AgentDraftStatus.sent", AgentDraftStatus::waiting},
  };
  for (const auto& c : cases) EXPECT_EQ(agentDraftStatusByName(c.name), c.expected) << '"' << c.name << '"';
  EXPECT_EQ(wallet::enumText(AgentDraftStatus::waiting), "AgentDraftStatus.waiting");
  AgentDraft fresh;
  EXPECT_EQ(fresh.status, "waiting");
  EXPECT_FALSE(fresh.payeeIsKey);
  EXPECT_EQ(fresh.id, db::kAutoIncrement);
}

TEST(AgentDraftRecord, RoundTripKeepsEveryFieldAndReadsTimesAsLocal) {
  for (const char* zone : kAppTestZones) {
    AppTzGuard tz(zone);
    AppDbFixture f;
    auto database = f.open("ardentil_config", configSchemas());
    auto drafts = agentDrafts(*database);

    AgentDraft full = fullDraft("d-1");
    drafts.put(full);
    ASSERT_NE(full.id, db::kAutoIncrement);
    auto read = drafts.get(full.id);
    ASSERT_TRUE(read) << zone;
    EXPECT_EQ(*read, full) << zone;
    for (const DateTime& t : {read->createdAt, read->expiresAt, *read->decidedAt}) EXPECT_FALSE(t.isUtc()) << zone;
    EXPECT_EQ(read->createdAt.microsecondsSinceEpoch(), 1'767'225'600'000'001) << zone;
    EXPECT_EQ(read->decidedAt->microsecondsSinceEpoch(), 1'767'225'600'000'002) << zone;
    auto row = database->collection("AgentDraft").get(full.id);
    EXPECT_EQ(row->get("expiresAt").asDateTime().microsecondsSinceEpoch(), 1'767'312'000'000'001) << zone;

    // A waiting draft as its creator makes it: no decision, no outcome.
    AgentDraft fresh = fullDraft("d-2");
    fresh.createdAt = DateTime::local(2026, 7, 8, 23, 30);
    fresh.payeeIsKey = false;
    fresh.status = "waiting";
    fresh.toWallet = std::nullopt;
    fresh.note = std::nullopt;
    fresh.agentReason = std::nullopt;
    fresh.requestId = std::nullopt;
    fresh.decidedAt = std::nullopt;
    fresh.txid = std::nullopt;
    fresh.error = std::nullopt;
    fresh.problems = std::nullopt;
    fresh.payee = std::nullopt;
    drafts.put(fresh);
    auto back = drafts.get(fresh.id);
    ASSERT_TRUE(back) << zone;
    EXPECT_EQ(*back, fresh) << zone;
    EXPECT_EQ(back->createdAt.hour(), 23) << zone;
    EXPECT_EQ(back->createdAt.day(), 8) << zone;
    EXPECT_FALSE(back->payeeIsKey) << zone;
    database->close();
  }
}

TEST(AgentDraftRecord, AStoredRowMissingValuesReadsItsFallBacks) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  auto rows = database->collection("AgentDraft");
  db::Row row = rows.newRow();
  row.set("draftId", "bare").set("status", "Sent");
  rows.put(row);

  auto read = agentDrafts(*database).get(row.id());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->draftId, "bare");
  EXPECT_EQ(read->draftStatus(), AgentDraftStatus::waiting);
  EXPECT_EQ(read->amountSats, std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(read->payeeIsKey);
  EXPECT_EQ(read->createdAt.microsecondsSinceEpoch(), 0);
  EXPECT_EQ(read->expiresAt.microsecondsSinceEpoch(), 0);
  EXPECT_FALSE(read->createdAt.isUtc());
  EXPECT_EQ(read->decidedAt, std::nullopt);
  for (const std::string* text : {&read->clientId, &read->clientName, &read->payeeId, &read->payeeName, &read->to,
                                  &read->walletId}) {
    EXPECT_EQ(*text, "");
  }
  for (const auto* text : {&read->toWallet, &read->note, &read->agentReason, &read->requestId, &read->txid,
                           &read->error, &read->payee}) {
    EXPECT_EQ(*text, std::nullopt);
  }
  EXPECT_EQ(read->problems, std::nullopt);
}

TEST(AgentDraftRecord, ASecondDraftWithAStoredDraftIdIsRefusedAndNothingWritten) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  auto drafts = agentDrafts(*database);
  AgentDraft first = fullDraft("d-same");
  drafts.put(first);
  AgentDraft second = fullDraft("d-same");
  second.amountSats = 1;
  EXPECT_THROW(drafts.put(second), db::UniqueViolationError);
  EXPECT_EQ(second.id, db::kAutoIncrement);
  EXPECT_EQ(drafts.count(), 1);
  EXPECT_EQ(drafts.get(first.id)->amountSats, 2500);
  // The index is case-sensitive: another case is another draft.
  AgentDraft other = fullDraft("D-SAME");
  drafts.put(other);
  EXPECT_EQ(drafts.count(), 2);
  EXPECT_EQ(drafts.findFirst(AgentDraft::whereDraftIdEqualTo(*database, "d-same"))->id, first.id);
}

TEST(AgentDraftRecord, QueryStepsFindByIndexAndFilter) {
  AppDbFixture f;
  auto database = f.open("ardentil_config", configSchemas());
  auto drafts = agentDrafts(*database);
  const DateTime base = DateTime::utc(2026, 5, 1, 12);
  struct Made {
    const char* id;
    const char* status;
    const char* wallet;
    int minutes;
  };
  const Made made[] = {
      {"a", "waiting", "w1", 0}, {"b", "sent", "w1", 1}, {"c", "waiting", "w2", 2}, {"d", "Waiting", "w1", 3},
  };
  for (const auto& m : made) {
    AgentDraft d = fullDraft(m.id);
    d.status = m.status;
    d.walletId = m.wallet;
    d.createdAt = base + Duration::minutes(m.minutes);
    d.expiresAt = d.createdAt + Duration::minutes(10);
    drafts.put(d);
  }
  auto ids = [&](db::Query q) {
    std::string out;
    for (const auto& d : drafts.findAll(q)) out += d.draftId;
    return out;
  };
  EXPECT_EQ(ids(AgentDraft::whereStatusEqualTo(*database, "waiting")), "ac");
  db::Query after = AgentDraft::whereCreatedAtGreaterThan(*database, base + Duration::minutes(1));
  EXPECT_EQ(ids(AgentDraft::sortByCreatedAtDesc(after)), "dc");
  db::Query all = drafts.query();
  EXPECT_EQ(ids(AgentDraft::sortByCreatedAt(all)), "abcd");
  db::Query early = drafts.query();
  early.filter(AgentDraft::expiresAtLessThan(base + Duration::minutes(11)));
  early.filter(AgentDraft::walletIdEqualTo("w1"));
  EXPECT_EQ(ids(early), "a");  // b expires exactly then: not strictly earlier
  EXPECT_EQ(ids(AgentDraft::whereRequestIdEqualTo(*database, "req-7")), "abcd");
}

}  // namespace agent_draft_test
}  // namespace qm::app::testing
