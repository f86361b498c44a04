#include "app/models/payment_received.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/models/payment_records_test_support.h"
#include "platform/log/errors.h"

namespace qm::app {
namespace {

using testing::PaymentDbTest;
using testing::paymentLocalAt;
using testing::sampleReceived;

PaymentReceived minimalReceived() {
  PaymentReceived p;
  p.paymentId = "pay-1";
  p.recordingId = "";
  p.listenerPeerId = "listener";
  p.totalAmount = 1000;
  p.hostAmount = 900;
  p.derivationIndex = 0;
  p.txid = "";
  p.receivedAt = paymentLocalAt();
  p.beefHex = "";
  return p;
}

const std::vector<std::string> kMinimalKeys = {"paymentId",       "recordingId", "recordingTitle", "listenerPeerId",
                                               "totalAmount",     "hostAmount",  "derivationIndex", "txid",
                                               "beefHex",         "receivedAt",  "imported",       "importError",
                                               "source"};

TEST(PaymentReceivedTest, JsonFormWritesItsKeysInOrderAndOptionalOnesOnlyWhenSet) {
  struct Case {
    const char* name;
    std::function<void(PaymentReceived&)> change;
    std::vector<std::string> extraKeys;
  };
  const Case cases[] = {
      {"minimum", [](PaymentReceived&) {}, {}},
      {"every optional key",
       [](PaymentReceived& p) {
         p.networkType = "main";
         p.networkStatus = "MINED";
         p.derivationsJson = "[]";
         p.bellwakeMessageId = "m1";
         p.description = "note";
         p.senderPeerId = "sender";
       },
       {"senderPeerId", "description", "bellwakeMessageId", "derivationsJson", "networkStatus", "networkType"}},
      {"only a note", [](PaymentReceived& p) { p.description = "note"; }, {"description"}},
  };
  for (const auto& c : cases) {
    PaymentReceived p = minimalReceived();
    c.change(p);
    Value json = p.toJson();
    std::vector<std::string> expected = kMinimalKeys;
    expected.insert(expected.end(), c.extraKeys.begin(), c.extraKeys.end());
    EXPECT_EQ(json.asMap().keys(), expected) << c.name;
    EXPECT_TRUE(json["recordingTitle"].isNull()) << c.name;
    EXPECT_TRUE(json["importError"].isNull()) << c.name;
    EXPECT_EQ(json["source"], Value("corvelle")) << c.name;
    EXPECT_EQ(json["receivedAt"], Value(paymentLocalAt().toIso8601String())) << c.name;
    PaymentReceived back = PaymentReceived::fromJson(json);
    EXPECT_EQ(back, p) << c.name;
  }
}

TEST(PaymentReceivedTest, FromJsonDefaultsAndFailures) {
  Value full = minimalReceived().toJson();
  struct Case {
    const char* name;
    Value json;
    std::function<void(const PaymentReceived&)> check;
    bool typeError = false;
    bool formatError = false;
  };
  const Case cases[] = {
      {"no source", full.without("source"), [](const PaymentReceived& p) { EXPECT_EQ(p.source, "corvelle"); }},
      {"null source", full.with("source", Value()), [](const PaymentReceived& p) { EXPECT_EQ(p.source, "corvelle"); }},
      {"no imported", full.without("imported"), [](const PaymentReceived& p) { EXPECT_FALSE(p.imported); }},
      {"imported true", full.with("imported", true), [](const PaymentReceived& p) { EXPECT_TRUE(p.imported); }},
      {"unknown key ignored", full.with("extra", 5), [](const PaymentReceived& p) { EXPECT_EQ(p.paymentId, "pay-1"); }},
      {"no paymentId", full.without("paymentId"), nullptr, true},
      {"amount as text", full.with("totalAmount", "1000"), nullptr, true},
      {"receivedAt not a date", full.with("receivedAt", "yesterday"), nullptr, false, true},
  };
  for (const auto& c : cases) {
    if (c.typeError) {
      EXPECT_THROW(PaymentReceived::fromJson(c.json), TypeError) << c.name;
    } else if (c.formatError) {
      EXPECT_THROW(PaymentReceived::fromJson(c.json), FormatError) << c.name;
    } else {
      PaymentReceived p = PaymentReceived::fromJson(c.json);
      EXPECT_EQ(p.id, db::kAutoIncrement) << c.name;
      c.check(p);
    }
  }
}

TEST(PaymentReceivedTest, IsOnComparesCanonicalNetworkNames) {
  struct Case {
    std::optional<std::string> rowNetwork;
    const char* network;
    bool on;
  };
  const Case cases[] = {
      {std::nullopt, "test", true},       {std::nullopt, "testnet", true},    {std::nullopt, "signet", true},
      {std::nullopt, "main", false},      {std::nullopt, "mainnet", false},   {std::nullopt, "livenet", false},
      {std::nullopt, "regtest", false},   {"livenet", "mainnet", true},       {"main", "livenet", true},
      {" RegTest ", "regtest", true},     {"regtest", "test", false},         {"testnet", "", true},
      {"mainnet", "test", false},
  };
  for (const auto& c : cases) {
    PaymentReceived p = minimalReceived();
    p.networkType = c.rowNetwork;
    EXPECT_EQ(p.isOn(c.network), c.on) << (c.rowNetwork ? *c.rowNetwork : "null") << " on " << c.network;
  }
}

TEST(PaymentReceivedTest, FromOfflinePaymentFillsTheReceiptOfAPeer) {
  auto loop = EventLoop::createVirtual(DateTime::utc(2025, 3, 1, 9));
  auto p = PaymentReceived::fromOfflinePayment(777, "00ff", std::nullopt, "uuid-1", "12D3KooWPeer", "txid-1");
  EXPECT_EQ(p.id, db::kAutoIncrement);
  EXPECT_EQ(p.totalAmount, 777);
  EXPECT_EQ(p.hostAmount, 777);
  EXPECT_EQ(p.derivationIndex, 0);
  EXPECT_EQ(p.recordingId, "");
  EXPECT_EQ(p.listenerPeerId, "12D3KooWPeer");
  EXPECT_EQ(p.senderPeerId, "12D3KooWPeer");
  EXPECT_EQ(p.source, "p2p_offline");
  EXPECT_FALSE(p.imported);
  EXPECT_EQ(p.receivedAt, DateTime::utc(2025, 3, 1, 9));
  EXPECT_FALSE(p.receivedAt.isUtc());
  EXPECT_FALSE(p.recordingTitle || p.importError || p.bellwakeMessageId || p.derivationsJson || p.networkStatus ||
               p.networkType || p.description);
}

TEST(PaymentReceivedTest, HasFailedNeedsAnErrorAndNoImport) {
  struct Case {
    std::optional<std::string> error;
    bool imported;
    bool failed;
  };
  const Case cases[] = {{std::nullopt, false, false}, {"payment refused", false, true}, {"payment refused", true, false},
                        {std::nullopt, true, false}};
  for (const auto& c : cases) {
    PaymentReceived p = minimalReceived();
    p.importError = c.error;
    p.imported = c.imported;
    EXPECT_EQ(p.hasFailed(), c.failed) << c.error.value_or("null") << " imported " << c.imported;
    EXPECT_EQ(p.isImported(), c.imported);
  }
}

class PaymentReceivedDbTest : public PaymentDbTest {};

TEST_F(PaymentReceivedDbTest, ARowReadsBackAsStoredInAnyZoneWithItsDerivedFlags) {
  for (const char* zone : testing::kPaymentZones) {
    testing::PaymentTzGuard tz(zone);
    PaymentReceived p = sampleReceived(std::string("zone-") + zone, std::nullopt);
    p.importError = "wallet did not answer";
    p.networkType = "test";
    p.receivedAt = DateTime::utc(2024, 7, 1, 23, 59, 59, 999, 1);
    PaymentReceived stored = run(PaymentReceived::store(db_, p));
    ASSERT_NE(stored.id, db::kAutoIncrement) << zone;
    auto rows = paymentReceiveds(*db_);
    auto back = rows.get(stored.id);
    ASSERT_TRUE(back) << zone;
    EXPECT_EQ(*back, stored) << zone;
    EXPECT_FALSE(back->receivedAt.isUtc()) << zone;
    EXPECT_EQ(back->receivedAt.toUtc().toIso8601String(), "2024-07-01T23:59:59.999001Z") << zone;
    EXPECT_EQ(rows.query().filter(db::Filter::equalTo("hasFailed", true)).count(), 1) << zone;
    EXPECT_EQ(rows.query().filter(db::Filter::equalTo("isImported", true)).count(), 0) << zone;
    rows.query().deleteAll();
  }
}

TEST_F(PaymentReceivedDbTest, RowsMayShareAMessageIdAndQueriesFindThem) {
  auto a = sampleReceived("a", std::nullopt);
  a.bellwakeMessageId = "msg-1";
  a.source = "brc100_viruduz";
  a.imported = true;
  auto b = sampleReceived("b", std::nullopt);
  b.bellwakeMessageId = "msg-1";
  run(PaymentReceived::store(db_, a));
  run(PaymentReceived::store(db_, b));
  auto rows = paymentReceiveds(*db_);
  EXPECT_EQ(PaymentReceived::bellwakeMessageIdEqualTo(rows, "msg-1").count(), 2);
  EXPECT_EQ(PaymentReceived::paymentIdEqualTo(rows, "b").count(), 1);
  auto viruDuz = rows.findAll(
      PaymentReceived::importedEqualTo(PaymentReceived::sourceEqualTo(rows.query(), "brc100_viruduz"), true));
  ASSERT_EQ(viruDuz.size(), 1u);
  EXPECT_EQ(viruDuz[0].paymentId, "a");
  EXPECT_EQ(PaymentReceived::txidEqualTo(rows.query(), "abb").count(), 1);
  EXPECT_EQ(PaymentReceived::sourceEqualTo(rows.query(), "BRC100_viruduz").count(), 0);
}

TEST_F(PaymentReceivedDbTest, TheSameSenderReplacesItsReceiptAnotherSenderIsRefused) {
  auto first = sampleReceived("uuid-9", std::nullopt);
  run(PaymentReceived::store(db_, first));

  auto again = sampleReceived("uuid-9", std::nullopt);
  again.description = "second copy";
  run(PaymentReceived::store(db_, again));
  auto rows = paymentReceiveds(*db_);
  auto all = rows.findAll(rows.query());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].description, "second copy");

  struct Case {
    const char* name;
    std::optional<std::string> sender;
    std::string source;
  };
  const Case cases[] = {
      {"another peer", std::string("12D3KooWIntruder"), "p2p_offline"},
      {"no sender", std::nullopt, "p2p_offline"},
      {"a message-box receipt of another sender", std::string("02abc"), "brc100_viruduz"},
  };
  for (const auto& c : cases) {
    auto intruder = sampleReceived("uuid-9", std::nullopt);
    intruder.senderPeerId = c.sender;
    intruder.source = c.source;
    intruder.beefHex = "forged";
    EXPECT_THROW(run(PaymentReceived::store(db_, intruder)), StateError) << c.name;
    auto kept = rows.findAll(rows.query());
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(kept[0], all[0]) << c.name;
  }
}

TEST_F(PaymentReceivedDbTest, MessageBoxReceiptsOfOneIdReplaceEachOther) {
  auto a = sampleReceived("viruduz-m1", std::nullopt);
  a.source = "brc100_viruduz";
  a.senderPeerId = "02aa";
  run(PaymentReceived::store(db_, a));
  auto b = a;
  b.id = db::kAutoIncrement;
  b.senderPeerId = "02bb";
  run(PaymentReceived::store(db_, b));
  auto rows = paymentReceiveds(*db_);
  auto all = rows.findAll(rows.query());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].senderPeerId, "02bb");
}

TEST_F(PaymentReceivedDbTest, ARowWrittenWithoutSourceReadsTheEmptyText) {
  db_->close();
  std::vector<db::PropertySchema> older;
  for (const auto& p : PaymentReceived::schema().properties()) {
    if (p.name != "source") older.push_back(p);
  }
  std::vector<db::IndexSchema> indexes = PaymentReceived::schema().indexes();
  {
    auto oldDb = db::Database::open({dir_.path(), "identity_test", {db::CollectionSchema("PaymentReceived", older, indexes)}});
    auto rows = oldDb->collection("PaymentReceived");
    db::Row row = rows.newRow();
    row.set("paymentId", "old").set("receivedAt", paymentLocalAt()).set("imported", true);
    oldDb->writeTxnSync([&] { rows.put(row); });
    oldDb->close();
  }
  db_ = db::Database::open({dir_.path(), "identity_test", testing::paymentSchemasForTest()});
  auto rows = paymentReceiveds(*db_);
  auto back = rows.findFirst(PaymentReceived::paymentIdEqualTo(rows, "old"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->source, "");
  EXPECT_EQ(back->totalAmount, std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(back->senderPeerId);
  EXPECT_EQ(PaymentReceived::sourceEqualTo(rows.query(), "brc100_viruduz").count(), 0);
}

}  // namespace
}  // namespace qm::app
