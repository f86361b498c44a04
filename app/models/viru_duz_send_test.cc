/*
 * Follows a payment row through its stages in memory, then stores rows and finds them again in a
 * database. The in-memory tests start from a sample row in status "built" and check what each
 * transition sets, clears or leaves alone. The database tests cover the update stamp, the query
 * helpers, times under several time zones and the replacing payment id.
 */
#include "app/models/viru_duz_send.h"

#include <gtest/gtest.h>

#include "app/models/payment_records_test_support.h"

namespace qm::app {
namespace {

using testing::PaymentDbTest;
using testing::paymentLocalAt;
using testing::sampleViruDuzSend;

TEST(ViruDuzSendTest, ANewSendIsBuiltWithNothingDeliveredYet) {
  ViruDuzSend s = sampleViruDuzSend("p1", paymentLocalAt(5));
  EXPECT_EQ(s.id, db::kAutoIncrement);
  EXPECT_EQ(s.status, "built");
  EXPECT_FALSE(s.outputIndexed);
  EXPECT_EQ(s.createdAt, s.updatedAt);
  EXPECT_EQ(s.createdAt, paymentLocalAt(5));
  // An optional converts to true when it holds a value, so one expression proves that all four are
  // empty.
  EXPECT_FALSE(s.messageId || s.deliveredAt || s.lastError || s.networkStatus);
  EXPECT_TRUE(s.isUnfinished());
}

TEST(ViruDuzSendTest, BroadcastOutcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> storedStatus;
    bool success;
    std::optional<std::string> reported;
    std::optional<std::string> error;
    const char* status;
    std::optional<std::string> lastError;
    std::optional<std::string> networkStatus;
  };
  // The sample starts as "built", so that status in the expected column means the broadcast left
  // it unchanged. The cases with a stored "QUEUED" report no status and must keep it, while a
  // reported one takes its place.
  const Case cases[] = {
      {"success", std::nullopt, true, std::string("SEEN_ON_NETWORK"), std::nullopt, "broadcast", std::nullopt,
       std::string("SEEN_ON_NETWORK")},
      {"rejected without text", std::nullopt, false, std::string("REJECTED"), std::nullopt, "failed",
       std::string("Rejected by the network"), std::string("REJECTED")},
      {"rejected with text", std::nullopt, false, std::string("REJECTED"), std::string("txn-mempool-conflict"),
       "failed", std::string("txn-mempool-conflict"), std::string("REJECTED")},
      {"failure without status or text", std::string("QUEUED"), false, std::nullopt, std::nullopt, "built",
       std::string("Not broadcast yet"), std::string("QUEUED")},
      {"failure with text keeps the stored status", std::string("QUEUED"), false, std::nullopt,
       std::string("timeout"), "built", std::string("timeout"), std::string("QUEUED")},
      {"success without a status keeps the stored one", std::string("QUEUED"), true, std::nullopt, std::nullopt,
       "broadcast", std::nullopt, std::string("QUEUED")},
  };
  for (const auto& c : cases) {
    ViruDuzSend s = sampleViruDuzSend("p1");
    s.networkStatus = c.storedStatus;
    // An old error is planted first, so the success cases prove that it is cleared and the failure
    // cases that it is replaced.
    s.lastError = "earlier problem";
    s.applyBroadcast(c.success, c.reported, c.error);
    EXPECT_EQ(s.status, c.status) << c.name;
    EXPECT_EQ(s.lastError, c.lastError) << c.name;
    EXPECT_EQ(s.networkStatus, c.networkStatus) << c.name;
  }
}

TEST(ViruDuzSendTest, DeliveryDropsTheBeefAndAnUnindexedDeliveryIsRedone) {
  ViruDuzSend s = sampleViruDuzSend("p1");
  // A success without a network status is enough to go on, and the BEEF must survive it because
  // the delivery still needs it.
  s.applyBroadcast(true, std::nullopt, std::nullopt);
  EXPECT_FALSE(s.needsBeefExport());
  s.markDelivered("mb-42", paymentLocalAt(60));
  EXPECT_EQ(s.status, "delivered");
  EXPECT_EQ(s.messageId, "mb-42");
  EXPECT_TRUE(s.outputIndexed);
  EXPECT_EQ(s.deliveredAt, paymentLocalAt(60));
  EXPECT_FALSE(s.beefBase64);
  EXPECT_FALSE(s.lastError);
  // Delivery has dropped the BEEF, so sending the token again would need a new export.
  EXPECT_TRUE(s.needsBeefExport());
  EXPECT_FALSE(s.isUnfinished());
  // Stands for a delivery whose token did not name its output: the status stays "delivered", yet
  // the row becomes work for the next pass again.
  s.outputIndexed = false;
  EXPECT_TRUE(s.needsRedelivery());
  EXPECT_TRUE(s.isUnfinished());
}

TEST(ViruDuzSendTest, ARowBelongsToItsCanonicalNetworkOnly) {
  struct Case {
    const char* rowNetwork;
    const char* current;
    bool on;
  };
  // Short and long names of one network match, while "regtest" stays apart from "test". An empty
  // name in the row counts as the test network.
  const Case cases[] = {{"main", "test", false}, {"main", "mainnet", true}, {"test", "testnet", true},
                        {"regtest", "test", false}, {"", "test", true}};
  for (const auto& c : cases) {
    ViruDuzSend s = sampleViruDuzSend("p1");
    s.networkType = c.rowNetwork;
    EXPECT_EQ(s.isOn(c.current), c.on) << c.rowNetwork << " on " << c.current;
  }
}

class ViruDuzSendDbTest : public PaymentDbTest {};

TEST_F(ViruDuzSendDbTest, StoreStampsTheUpdateAndQueriesFindTheUnfinishedRows) {
  // The whole scenario is repeated per time zone, because times are made as local ones and must
  // come back as the same instant.
  for (const char* zone : testing::kPaymentZones) {
    testing::PaymentTzGuard tz(zone);
    auto rows = viruDuzSends(*db_);
    // The database is shared by all rounds, so rows of the previous zone are removed before the
    // counts below are taken.
    rows.query().deleteAll();
    auto built = sampleViruDuzSend("built");
    built.txid = std::string(64, 'b');
    auto delivered = sampleViruDuzSend("delivered");
    // Two rows share a transaction id on purpose; the last query of the round expects both.
    delivered.txid = built.txid;
    delivered.markDelivered("mb-1", paymentLocalAt(10));
    // Has to come after markDelivered, which sets the flag to true.
    delivered.outputIndexed = false;
    auto failed = sampleViruDuzSend("failed");
    failed.applyBroadcast(false, std::string("REJECTED"), std::nullopt);

    ViruDuzSend stored = run(ViruDuzSend::store(db_, built, paymentLocalAt(30)));
    EXPECT_EQ(stored.updatedAt, paymentLocalAt(30)) << zone;
    run(ViruDuzSend::store(db_, delivered, paymentLocalAt(31)));
    run(ViruDuzSend::store(db_, failed, paymentLocalAt(32)));

    auto back = rows.findFirst(ViruDuzSend::paymentIdEqualTo(rows, "built"));
    ASSERT_TRUE(back) << zone;
    // The comparison is the defaulted one over all fields, including the row id, so the object
    // that store returned must match the stored row exactly.
    EXPECT_EQ(*back, stored) << zone;
    // The expected UTC text is the same in each zone and goes down to the microsecond, so neither
    // a shift nor a loss of precision would pass.
    EXPECT_EQ(back->createdAt.toUtc().toIso8601String(), "2024-05-01T12:30:00.123456Z") << zone;
    EXPECT_EQ(ViruDuzSend::statusEqualTo(rows.query(), "built").count(), 1) << zone;
    // Two filters are nested, and only the row with both "delivered" and an unnamed output may
    // remain.
    auto redo = rows.findAll(
        ViruDuzSend::outputIndexedEqualTo(ViruDuzSend::statusEqualTo(rows.query(), "delivered"), false));
    ASSERT_EQ(redo.size(), 1u) << zone;
    EXPECT_EQ(redo[0].deliveredAt, paymentLocalAt(10)) << zone;
    EXPECT_FALSE(redo[0].beefBase64) << zone;
    EXPECT_EQ(ViruDuzSend::txidEqualTo(rows.query(), built.txid.value()).count(), 2) << zone;
  }
}

TEST_F(ViruDuzSendDbTest, ASecondRowOfAPaymentIdReplacesTheFirst) {
  run(ViruDuzSend::store(db_, sampleViruDuzSend("p1"), paymentLocalAt()));
  // The second row carries no id of the first, so the replacement can come only from the unique
  // payment id. Its amount of 1 tells which of the two survived.
  auto second = sampleViruDuzSend("p1");
  second.amountSats = 1;
  run(ViruDuzSend::store(db_, second, paymentLocalAt(1)));
  auto rows = viruDuzSends(*db_);
  auto all = rows.findAll(rows.query());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].amountSats, 1);
}

}  // namespace
}  // namespace qm::app
