/*
 * Checks the offline payment row first in memory and then in a real collection. The in-memory
 * tests run tables of cases over the status rules, the stranded limit and the backup form,
 * starting from a sample row and overwriting the fields that matter. The database test stores one
 * row per situation and compares the resume query with isResumable, so the two forms of that rule
 * cannot drift apart unnoticed. Expected texts are mostly written out as literals, because stored
 * rows and backups depend on their exact wording.
 */
#include "app/models/offline_payment_send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/models/payment_records_test_support.h"
#include "platform/log/errors.h"

namespace qm::app {
namespace {

using testing::PaymentDbTest;
using testing::paymentLocalAt;
using testing::sampleOfflineSend;

// Written out and not taken from kErrorReclaimWaiting, so changing that constant fails here. Rows
// without the flag are recognised by this exact text.
constexpr const char* kWaiting = "Reclaim sent; waiting for the network";

// Pins the position of two enumerators as well as their names, so inserting or reordering values
// before them shows up. The streamed form carries the type name, while enumName gives the bare
// text that is stored in status.
TEST(OfflinePaymentSendTest, StatusNamesAndTheirTextForm) {
  EXPECT_EQ(wallet::enumIndex(OfflinePaymentSendStatus::collected), 3u);
  EXPECT_EQ(wallet::enumIndex(OfflinePaymentSendStatus::reclaimed), 6u);
  std::ostringstream out;
  out << OfflinePaymentSendStatus::reclaimed;
  EXPECT_EQ(out.str(), "OfflinePaymentSendStatus.reclaimed");
  EXPECT_EQ(wallet::enumName(OfflinePaymentSendStatus::handedOff), "handedOff");
}

// Covers each status with the marks that matter to it. For "reclaimed", either the flag or the
// exact waiting text makes the row resumable; the shorter "Reclaim sent" does not, which shows
// that the whole text is compared. An empty status and the capitalised "Built" match no rule.
TEST(OfflinePaymentSendTest, WhichRowsAreResumedAndWhichAreFinal) {
  struct Case {
    const char* status;
    bool unsettledFlag;
    std::optional<std::string> lastError;
    bool handOff;
    bool resumable;
  };
  const Case cases[] = {
      {"built", false, std::nullopt, true, true},
      {"broadcast", false, std::nullopt, true, true},
      {"handedOff", false, std::nullopt, false, true},
      {"collected", false, std::nullopt, false, true},
      {"confirmed", false, std::nullopt, false, false},
      {"failed", false, std::string("Rejected by the network"), false, false},
      {"untracked", false, std::nullopt, false, false},
      {"reclaimed", true, std::nullopt, false, true},
      {"reclaimed", false, std::string(kWaiting), false, true},
      {"reclaimed", false, std::string("Reclaim sent"), false, false},
      {"reclaimed", false, std::nullopt, false, false},
      {"", false, std::nullopt, false, false},
      {"Built", false, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    auto s = sampleOfflineSend("p");
    s.status = c.status;
    s.reclaimUnsettled = c.unsettledFlag;
    s.lastError = c.lastError;
    // Labels a failure with all three inputs, since several cases share the same status.
    std::string name = std::string(c.status) + " flag " + std::to_string(c.unsettledFlag) + " " +
                       c.lastError.value_or("null");
    EXPECT_EQ(s.needsHandOff(), c.handOff) << name;
    EXPECT_EQ(s.isResumable(), c.resumable) << name;
  }
}

// Each case gives the state before, the report and the state after. The first eight follow a
// payment that was handed off or collected; the last six start from an unsettled reclaim, where
// "REJECTED" leaves "reclaimed" in place and clears the marks instead of turning the row to
// "failed".
TEST(OfflinePaymentSendTest, StatusChecksOfFollowedRowsAndOfUnsettledReclaims) {
  struct Case {
    const char* name;
    const char* status;
    bool unsettled;
    std::optional<std::string> lastError;
    OfflineSendStatusReport report;
    const char* newStatus;
    std::optional<std::string> newError;
    bool newUnsettled;
  };
  // The braces of a report fill its members in order: network status, confirmed, unknownToWallet,
  // error. So {nullopt, false, true} is a wallet without a record, and {"MINED", true} is
  // confirmed even though "MINED" alone would give collected.
  const Case cases[] = {
      {"seen", "handedOff", false, std::nullopt, {std::string("SEEN_ON_NETWORK")}, "collected", std::nullopt, false},
      {"mined", "handedOff", false, std::nullopt, {std::string("MINED")}, "collected", std::nullopt, false},
      {"confirmed", "collected", false, std::nullopt, {std::string("MINED"), true}, "confirmed", std::nullopt, false},
      {"rejected", "handedOff", false, std::nullopt, {std::string("REJECTED")}, "failed",
       std::string("Rejected by the network"), false},
      {"input spent", "handedOff", false, std::nullopt, {std::string("INPUT_SPENT")}, "failed",
       std::string("A coin it uses is already spent"), false},
      {"rejected with text", "handedOff", false, std::nullopt,
       {std::string("REJECTED"), false, false, std::string("bad-txns")}, "failed", std::string("bad-txns"), false},
      {"no record", "handedOff", false, std::nullopt, {std::nullopt, false, true}, "untracked",
       std::string("The wallet has no record of this payment"), false},
      {"nothing reported", "handedOff", false, std::nullopt, {std::string("QUEUED")}, "handedOff", std::nullopt,
       false},
      {"unsettled by flag, payee collected", "reclaimed", true, std::nullopt, {std::string("SEEN_ON_NETWORK")},
       "collected", std::nullopt, false},
      {"unsettled by waiting text, payee collected", "reclaimed", false, std::string(kWaiting),
       {std::string("SEEN_ON_NETWORK")}, "collected", std::nullopt, false},
      {"unsettled, payee confirmed", "reclaimed", true, std::nullopt, {std::string("MINED"), true}, "confirmed",
       std::nullopt, false},
      {"unsettled, payment rejected: reclaim final", "reclaimed", true, std::string(kWaiting),
       {std::string("REJECTED")}, "reclaimed", std::nullopt, false},
      {"unsettled, no record: still waiting", "reclaimed", true, std::string(kWaiting), {std::nullopt, false, true},
       "reclaimed", std::string(kWaiting), true},
      {"unsettled, nothing reported", "reclaimed", true, std::nullopt, {std::string("QUEUED")}, "reclaimed",
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto s = sampleOfflineSend("p");
    s.status = c.status;
    s.reclaimUnsettled = c.unsettled;
    s.lastError = c.lastError;
    // A text that no report uses, so the last check can tell a kept network status from a replaced
    // one.
    s.networkStatus = "OLD";
    s.applyStatusCheck(c.report);
    EXPECT_EQ(s.status, c.newStatus) << c.name;
    EXPECT_EQ(s.lastError, c.newError) << c.name;
    EXPECT_EQ(s.reclaimUnsettled, c.newUnsettled) << c.name;
    // The reported text is stored in every case that has one, even with "QUEUED", which gives no
    // outcome. Only the reports without a network status leave "OLD" standing.
    EXPECT_EQ(s.networkStatus, c.report.networkStatus ? c.report.networkStatus : std::string("OLD")) << c.name;
  }
}

// Runs the steps on one row in sequence, so each check also depends on what the steps before left
// behind. The two hand-off failures keep "built", which is what lets the next pass try again.
TEST(OfflinePaymentSendTest, HandOffReclaimAndFailedSteps) {
  auto s = sampleOfflineSend("p");
  s.markSealFailed("no session");
  EXPECT_EQ(s.lastError, "Encryption failed: no session");
  EXPECT_EQ(s.status, "built");
  s.markDeliveryFailed();
  EXPECT_EQ(s.lastError, "Mailbox delivery failed");
  s.markHandedOff(paymentLocalAt(100));
  EXPECT_EQ(s.status, "handedOff");
  EXPECT_EQ(s.handedOffAt, paymentLocalAt(100));
  // The delivery error set just before must be gone after the hand-off, and the BEEF with it.
  EXPECT_FALSE(s.lastError);
  EXPECT_FALSE(s.beefBase64);
  // Without an error text the default message is used, and the payment stays handed off.
  s.markReclaimFailed(std::nullopt);
  EXPECT_EQ(s.lastError, "Reclaim failed");
  EXPECT_EQ(s.status, "handedOff");
  // No network status and no success: the flag alone has to mark the reclaim as unsettled, because
  // the error text is cleared.
  s.markReclaimed(std::nullopt, false);
  EXPECT_EQ(s.status, "reclaimed");
  EXPECT_FALSE(s.lastError);
  EXPECT_FALSE(s.networkStatus);
  EXPECT_TRUE(s.reclaimUnsettled);
  EXPECT_TRUE(s.isUnsettledReclaim());
  // A second call, now with success, settles the same row by resetting the flag.
  s.markReclaimed(std::string("SEEN_ON_NETWORK"), true);
  EXPECT_FALSE(s.isUnsettledReclaim());
}

// Times are seconds after the sample's creation, and three days are 259200 seconds.
TEST(OfflinePaymentSendTest, StrandedAfterThreeDaysCountedFromHandOffElseCreation) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> handedOffSeconds;
    std::int64_t nowSeconds;
    bool stranded;
  };
  // The first two cases stand on both sides of the limit, counted from creation: 259201 is over
  // it, 259200 is not. The other two count from the hand-off: 259300 - 200000 = 59300 is far below
  // the limit although the row itself is older, and 259211 - 10 = 259201 is just over it.
  const Case cases[] = {
      {"created long ago, no hand-off time", std::nullopt, 259201, true},
      {"created exactly three days ago", std::nullopt, 259200, false},
      {"handed off recently", std::int64_t{200000}, 259300, false},
      {"handed off long ago", std::int64_t{10}, 259211, true},
  };
  for (const auto& c : cases) {
    auto s = sampleOfflineSend("p", paymentLocalAt());
    s.status = "handedOff";
    if (c.handedOffSeconds) s.handedOffAt = paymentLocalAt(*c.handedOffSeconds);
    EXPECT_EQ(s.isStranded(paymentLocalAt(c.nowSeconds)), c.stranded) << c.name;
  }
}

// Uses an unsettled reclaim without error text, the state that only the flag can carry through a
// backup.
TEST(OfflinePaymentSendTest, BackupFormCarriesTheUnsettledReclaimAndOldBackupsReadByTheirError) {
  auto s = sampleOfflineSend("p");
  s.markHandedOff(paymentLocalAt(50));
  s.markReclaimed(std::nullopt, false);
  Value json = s.toBackupJson();
  // Compares the keys as an ordered list, so a moved key fails as well as a missing or an extra
  // one.
  EXPECT_EQ(json.asMap().keys(),
            (std::vector<std::string>{"paymentId", "recipientPeerId", "walletId", "networkType", "amountSats",
                                      "description", "anchorPublicKey", "address", "derivationJson", "txid",
                                      "beefBase64", "status", "networkStatus", "lastError", "reclaimUnsettled",
                                      "createdAt", "updatedAt", "handedOffAt"}));
  // The sample's creation time is local, so this also checks the conversion to UTC and that the
  // microseconds are kept.
  EXPECT_EQ(json["createdAt"], Value("2024-05-01T12:30:00.123456Z"));
  auto back = OfflinePaymentSend::fromBackupJson(json);
  EXPECT_TRUE(back.reclaimUnsettled);
  EXPECT_TRUE(back.isUnsettledReclaim());
  EXPECT_EQ(back.handedOffAt, paymentLocalAt(50));
  // The backup has no database id, so it is copied over before the whole rows are compared. The
  // comparison covers every field, including one added later.
  back.id = s.id;
  EXPECT_EQ(back, s);

  struct Case {
    const char* name;
    Value lastError;
    bool unsettled;
  };
  // All three keep the status "reclaimed" and lose the flag, so the error text alone decides. Only
  // the waiting text leaves the reclaim open.
  const Case cases[] = {
      {"waiting text", Value(kWaiting), true},
      {"no error", Value(), false},
      {"another error", Value("Reclaim failed"), false},
  };
  for (const auto& c : cases) {
    // Stands for a backup written without the flag: the key is removed, not set to false.
    Value old = json.without("reclaimUnsettled").with("lastError", c.lastError);
    auto restored = OfflinePaymentSend::fromBackupJson(old);
    EXPECT_FALSE(restored.reclaimUnsettled) << c.name;
    EXPECT_EQ(restored.isUnsettledReclaim(), c.unsettled) << c.name;
    EXPECT_EQ(restored.isResumable(), c.unsettled) << c.name;
  }

  // A double without a fraction is accepted as an integer, while 900.5 is refused and not rounded.
  EXPECT_EQ(OfflinePaymentSend::fromBackupJson(json.with("amountSats", 900.0)).amountSats, 900);
  EXPECT_THROW(OfflinePaymentSend::fromBackupJson(json.with("amountSats", 900.5)), TypeError);
  // A missing time is a TypeError, as for any required key; a time that is present but unreadable
  // is a FormatError.
  EXPECT_THROW(OfflinePaymentSend::fromBackupJson(json.without("createdAt")), TypeError);
  EXPECT_THROW(OfflinePaymentSend::fromBackupJson(json.without("derivationJson")), TypeError);
  EXPECT_THROW(OfflinePaymentSend::fromBackupJson(json.with("updatedAt", "soon")), FormatError);
}

class OfflinePaymentSendDbTest : public PaymentDbTest {};

// Repeats the whole scenario in several time zones, because stored times must come back as the
// same instants whatever the local zone is.
TEST_F(OfflinePaymentSendDbTest, TheResumeQueryAndTheWaitingList) {
  for (const char* zone : testing::kPaymentZones) {
    testing::PaymentTzGuard tz(zone);
    auto rows = offlinePaymentSends(*db_);
    // Both tests of one zone share the database with the zones before, so the rows are cleared to
    // start each round from an empty collection.
    rows.query().deleteAll();
    struct Row {
      const char* id;
      const char* status;
      bool unsettled;
      std::optional<std::string> lastError;
      const char* network;
      std::optional<std::int64_t> handedOff;
    };
    // Both spellings "test" and "testnet" occur, so the network comparison has to work on
    // canonical names. Each id names the situation, which keeps the expected lists below readable.
    const Row rowsToStore[] = {
        {"built", "built", false, std::nullopt, "test", std::nullopt},
        {"broadcast", "broadcast", false, std::nullopt, "testnet", std::nullopt},
        {"waiting-old", "handedOff", false, std::nullopt, "test", std::nullopt},
        {"waiting-new", "handedOff", false, std::nullopt, "test", std::int64_t{500}},
        {"waiting-main", "handedOff", false, std::nullopt, "main", std::int64_t{600}},
        {"collected", "collected", false, std::nullopt, "test", std::nullopt},
        {"confirmed", "confirmed", false, std::nullopt, "test", std::nullopt},
        {"unsettled-flag", "reclaimed", true, std::nullopt, "test", std::nullopt},
        {"unsettled-text", "reclaimed", false, std::string(kWaiting), "test", std::nullopt},
        {"reclaimed", "reclaimed", false, std::nullopt, "test", std::nullopt},
        {"failed", "failed", false, std::string("Rejected by the network"), "test", std::nullopt},
    };
    for (const auto& r : rowsToStore) {
      // Every row is created at second 100, so "waiting-old", which has no hand-off time, counts
      // as waiting since 100.
      auto s = sampleOfflineSend(r.id, paymentLocalAt(100));
      s.status = r.status;
      s.reclaimUnsettled = r.unsettled;
      s.lastError = r.lastError;
      s.networkType = r.network;
      if (r.handedOff) s.handedOffAt = paymentLocalAt(*r.handedOff);
      // Stored at 1000, apart from the creation time, so the later check can see that store stamps
      // updatedAt and leaves createdAt alone.
      run(OfflinePaymentSend::store(db_, s, paymentLocalAt(1000)));
    }
    std::vector<std::string> resumed;
    for (const auto& s : rows.findAll(OfflinePaymentSend::resumable(rows))) {
      // Ties the query to the in-memory rule for each returned row; the list compared below
      // catches rows the query would miss.
      EXPECT_TRUE(s.isResumable()) << s.paymentId;
      resumed.push_back(s.paymentId);
    }
    // "waiting-main" is included because the query does not look at the network. The rows are
    // expected in the order in which they were stored.
    EXPECT_EQ(resumed, (std::vector<std::string>{"built", "broadcast", "waiting-old", "waiting-new", "waiting-main",
                                                 "collected", "unsettled-flag", "unsettled-text"}))
        << zone;
    std::vector<std::string> waiting;
    for (const auto& s : OfflinePaymentSend::waitingOn(rows, "testnet")) waiting.push_back(s.paymentId);
    // The newest comes first, 500 before 100. "waiting-main" has the latest time, 600, but belongs
    // to another network.
    EXPECT_EQ(waiting, (std::vector<std::string>{"waiting-new", "waiting-old"})) << zone;

    auto back = rows.findFirst(OfflinePaymentSend::paymentIdEqualTo(rows, "waiting-new"));
    ASSERT_TRUE(back) << zone;
    EXPECT_EQ(back->handedOffAt, paymentLocalAt(500)) << zone;
    EXPECT_EQ(back->updatedAt, paymentLocalAt(1000)) << zone;
    // The sample starts at 12:30:00.123456 UTC, and 100 seconds later is 12:31:40.123456 in every
    // zone.
    EXPECT_EQ(back->createdAt.toUtc().toIso8601String(), "2024-05-01T12:31:40.123456Z") << zone;
    // Only "unsettled-flag" has the flag and only "unsettled-text" has the waiting text, so each
    // filter finds one row and neither finds the other's.
    EXPECT_EQ(OfflinePaymentSend::reclaimUnsettledEqualTo(rows.query(), true).count(), 1) << zone;
    EXPECT_EQ(OfflinePaymentSend::lastErrorEqualTo(rows.query(), kWaiting).count(), 1) << zone;
    // The payee and the txid come from the shared sample, so these two filters match all 11 stored
    // rows. That also shows that an equal txid does not replace a row, unlike an equal paymentId.
    EXPECT_EQ(OfflinePaymentSend::recipientPeerIdEqualTo(rows.query(), "12D3KooWPayee").count(), 11) << zone;
    EXPECT_EQ(OfflinePaymentSend::txidEqualTo(rows.query(), std::string(64, 'e')).count(), 11) << zone;
  }
}

}  // namespace
}  // namespace qm::app
