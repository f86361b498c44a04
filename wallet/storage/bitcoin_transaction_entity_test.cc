#include "wallet/storage/bitcoin_transaction_entity.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/log/errors.h"
#include "wallet/storage/storage_json_test_support.h"

namespace qm::wallet {
namespace {

using testing::sampleRecord;
using S = TransactionStatus;

// The rows two writes leave: the first record, then the second over it.
BitcoinTransactionEntity twoWrites(const BitcoinTransaction& first, const BitcoinTransaction& second,
                                   bool reverted = false) {
  BitcoinTransactionEntity row = BitcoinTransactionEntity::forStore(std::nullopt, first, "w1");
  // A found row carries an id, so one is set by hand here. The merge must hand the same 5 back, or
  // a put would add a second row instead of replacing the first.
  row.id = 5;
  return BitcoinTransactionEntity::forStore(row, second, "w1", reverted);
}

// The raw hex comes from a real serialized transaction, so lock time and version can be learned
// from it and the txid matches. The second half reads the row back and compares it with the
// record.
TEST(BitcoinTransactionEntityTest, FirstWriteFillsEveryColumnFromTheRecord) {
  bsv::Transaction raw = testing::sampleTransaction(2, 0);
  BitcoinTransaction tx = sampleRecord();
  tx.txid = raw.txid();
  tx.rawHex = raw.toHex();
  tx.memo = "lunch";
  tx.counterpartyMarker = "peer-1";
  // Zero is chosen because a test for truth instead of presence would drop it; the row and the
  // record read back must both still hold 0.
  tx.blockHeight = 0;
  BitcoinTransactionEntity row = BitcoinTransactionEntity::forStore(std::nullopt, tx, "w1");
  EXPECT_EQ(row.id, db::kAutoIncrement);
  EXPECT_EQ(row.walletId, "w1");
  EXPECT_EQ(row.rawHex, tx.rawHex);
  EXPECT_EQ(row.status, "pending");
  EXPECT_EQ(row.blockHeight, 0);  // height 0 is a height
  EXPECT_EQ(row.confirmations, 0);
  EXPECT_EQ(row.totalInput, "5000");
  EXPECT_EQ(row.totalOutput, "4800");
  EXPECT_EQ(row.fee, "200");
  EXPECT_EQ(row.netAmount, "4800");
  EXPECT_TRUE(row.isIncoming);
  EXPECT_FALSE(row.isOutgoing);
  EXPECT_EQ(row.receivingAddressesJson, R"(["1Receiver"])");
  EXPECT_EQ(row.sendingAddressesJson, R"(["1Sender"])");
  // The net amount is +4800, so the money came in and the other side is the sender. At creation
  // counterparty and primaryCounterparty agree; they can part on later writes.
  EXPECT_EQ(row.counterparty, "1Sender");
  EXPECT_EQ(row.primaryCounterparty, "1Sender");
  EXPECT_EQ(row.counterpartyMarker, "peer-1");
  EXPECT_EQ(row.notes, "lunch");
  // These are the values the raw transaction was built with: version 2 and lock time 0. A lock
  // time of 0 is a known value, not an absent one.
  EXPECT_EQ(row.lockTime, 0);
  EXPECT_EQ(row.version, 2);
  EXPECT_EQ(row.createdAt, tx.createdAt);
  EXPECT_EQ(row.updatedAt, tx.updatedAt);
  // The record is pending, so there is no confirmation time yet. Block hash and broadcast time
  // have no source in a record and stay absent after a write.
  EXPECT_FALSE(row.confirmedAt.has_value());
  EXPECT_FALSE(row.blockHash.has_value());
  EXPECT_FALSE(row.broadcastAt.has_value());

  BitcoinTransaction back = row.toDomain();
  // The wallet id read back is the one passed to `forStore`, taken from the row's column.
  EXPECT_EQ(back.walletId, "w1");
  EXPECT_EQ(back.txid, tx.txid);
  EXPECT_EQ(back.status, S::pending);
  EXPECT_EQ(back.netAmount, tx.netAmount);
  EXPECT_EQ(back.fee, tx.fee);
  EXPECT_EQ(back.receivingAddresses, tx.receivingAddresses);
  EXPECT_EQ(back.sendingAddresses, tx.sendingAddresses);
  EXPECT_EQ(back.memo, "lunch");
  EXPECT_EQ(back.counterpartyMarker, "peer-1");
  EXPECT_EQ(back.blockHeight, 0);
  EXPECT_EQ(back.confirmations, 0);
  EXPECT_EQ(back.lockTime, 0);
  EXPECT_EQ(back.version, 2);
  EXPECT_EQ(back.createdAt, tx.createdAt);
  EXPECT_EQ(back.updatedAt, tx.updatedAt);
}

// The sign of the net amount decides both flags and which address list names the other side. With
// 0 there is no direction, so neither flag is set and no counterparty is chosen; with -300 the
// first receiver becomes the counterparty.
TEST(BitcoinTransactionEntityTest, NetAmountZeroIsNeitherWayAndHasNoCounterparty) {
  BitcoinTransaction tx = sampleRecord();
  tx.netAmount = 0;
  BitcoinTransactionEntity row = BitcoinTransactionEntity::fromDomain(tx, "w1");
  EXPECT_FALSE(row.isIncoming);
  EXPECT_FALSE(row.isOutgoing);
  EXPECT_FALSE(row.primaryCounterparty.has_value());
  EXPECT_FALSE(row.counterparty.has_value());
  tx.netAmount = -300;
  row = BitcoinTransactionEntity::fromDomain(tx, "w1");
  EXPECT_TRUE(row.isOutgoing);
  EXPECT_EQ(row.netAmount, "-300");
  EXPECT_EQ(row.primaryCounterparty, "1Receiver");
}

TEST(BitcoinTransactionEntityTest, LaterWritesMergeByTheColumnRules) {
  bsv::Transaction raw = testing::sampleTransaction(2, 0);
  BitcoinTransaction first = sampleRecord();
  first.txid = raw.txid();
  first.rawHex = raw.toHex();
  // Without a sender an incoming record has no counterparty at creation. That makes the difference
  // visible below: counterparty stays absent while primaryCounterparty picks up the sender the
  // second record brings.
  first.sendingAddresses = {};

  // An empty raw hex keeps the stored one; lock time and version stay as
  // first learned (0 from the raw hex) whatever later records carry.
  BitcoinTransaction second = first.copyWith({.rawHex = "", .lockTime = 9, .version = 7});
  // Assigned directly as well, so the case does not depend on how `copyWith` treats an empty text.
  second.rawHex = "";
  second.sendingAddresses = {"1LateSender"};
  BitcoinTransactionEntity row = twoWrites(first, second);
  EXPECT_EQ(row.id, 5);
  EXPECT_EQ(row.rawHex, raw.toHex());
  EXPECT_EQ(row.lockTime, 0);
  EXPECT_EQ(row.version, 2);
  // counterparty was decided at creation; primaryCounterparty follows.
  EXPECT_FALSE(row.counterparty.has_value());
  EXPECT_EQ(row.primaryCounterparty, "1LateSender");

  // A later non-empty raw hex replaces the stored one.
  BitcoinTransaction third = first;
  third.rawHex = testing::sampleTransaction(1, 5).toHex();
  EXPECT_EQ(twoWrites(first, third).rawHex, third.rawHex);
}

// An empty text counts as no text, so it does not block a later one. Memo and marker get the same
// inputs in each case because both columns follow the same rule.
TEST(BitcoinTransactionEntityTest, MemoAndMarkerKeepTheFirstNonEmptyText) {
  using O = std::optional<std::string>;
  struct Case {
    const char* name;
    O first;
    O second;
    O expected;
  };
  const Case cases[] = {
      {"two texts: the first stays", O("first"), O("second"), O("first")},
      {"none then a text", O(), O("second"), O("second")},
      {"empty then a text", O(""), O("second"), O("second")},
      {"a text then none", O("first"), O(), O("first")},
      {"none twice", O(), O(), O()},
  };
  for (const auto& c : cases) {
    BitcoinTransaction a = sampleRecord();
    a.memo = c.first;
    a.counterpartyMarker = c.first;
    BitcoinTransaction b = sampleRecord();
    b.memo = c.second;
    b.counterpartyMarker = c.second;
    BitcoinTransactionEntity row = twoWrites(a, b);
    EXPECT_EQ(row.notes, c.expected) << c.name;
    EXPECT_EQ(row.counterpartyMarker, c.expected) << c.name;
  }
}

// Calls `applyDomain` directly, so each status reaches the height rule without `forStore` refusing
// it first.
TEST(BitcoinTransactionEntityTest, BlockHeightFollowsTheRecordOrItsStatus) {
  struct Case {
    const char* name;
    S status;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"confirmed without height keeps the stored one", S::confirmed, std::nullopt, 800000},
      {"pending without height clears it", S::pending, std::nullopt, std::nullopt},
      {"orphaned without height clears it", S::orphaned, std::nullopt, std::nullopt},
      {"a given height replaces it", S::confirmed, 800001, 800001},
      {"height 0 is stored", S::seenOnNetwork, 0, 0},
  };
  for (const auto& c : cases) {
    BitcoinTransactionEntity row = BitcoinTransactionEntity::fromDomain(sampleRecord(), "w1");
    // Each case starts from this stored height. A confirmed record without a height leaves 800000
    // in place, a pending one clears it, and a record with 800001 replaces it.
    row.blockHeight = 800000;
    BitcoinTransaction tx = sampleRecord();
    tx.status = c.status;
    tx.blockHeight = c.height;
    row.applyDomain(tx);
    EXPECT_EQ(row.blockHeight, c.expected) << c.name;
  }
}

// A pending record arriving after seenOnNetwork is out of date about the status but may still
// carry news. Status, height and confirmations describe one state and are kept together
// (seenOnNetwork, 100, 2), while the memo and update time are taken.
TEST(BitcoinTransactionEntityTest, RefusedStatusKeepsStatusHeightAndConfirmationsButTakesTheRest) {
  BitcoinTransaction seen = sampleRecord();
  seen.status = S::seenOnNetwork;
  seen.blockHeight = 100;
  seen.confirmations = 2;
  BitcoinTransaction older = sampleRecord();
  older.status = S::pending;
  older.confirmations = 0;
  older.memo = "late memo";
  older.updatedAt = DateTime::utc(2024, 6, 1);
  BitcoinTransactionEntity row = twoWrites(seen, older);
  EXPECT_EQ(row.status, "seenOnNetwork");
  EXPECT_EQ(row.blockHeight, 100);
  EXPECT_EQ(row.confirmations, 2);
  EXPECT_EQ(row.notes, "late memo");
  EXPECT_EQ(row.updatedAt, older.updatedAt);

  // A revert bypasses the rule.
  BitcoinTransactionEntity reverted = twoWrites(seen, older, /*reverted=*/true);
  EXPECT_EQ(reverted.status, "pending");
  EXPECT_FALSE(reverted.blockHeight.has_value());
  EXPECT_EQ(reverted.confirmations, 0);

  // A stored name of no status counts as the record's: the update goes on.
  BitcoinTransactionEntity odd = BitcoinTransactionEntity::fromDomain(seen, "w1");
  // Status names are compared exactly, so "Seen" matches no TransactionStatus and gives the
  // refusal rule nothing to compare against.
  odd.status = "Seen";
  EXPECT_EQ(BitcoinTransactionEntity::forStore(odd, older, "w1").status, "pending");
}

// The two confirmed records differ by one day, 2 May and 3 May, so the expected value shows which
// write set the time.
TEST(BitcoinTransactionEntityTest, ConfirmedAtIsTheUpdateTimeOfTheFirstConfirmedWrite) {
  BitcoinTransaction confirmed = sampleRecord();
  confirmed.status = S::confirmed;
  confirmed.blockHeight = 800000;
  confirmed.updatedAt = DateTime::utc(2024, 5, 2);
  BitcoinTransaction again = confirmed;
  again.updatedAt = DateTime::utc(2024, 5, 3);

  EXPECT_EQ(BitcoinTransactionEntity::forStore(std::nullopt, confirmed, "w1").confirmedAt, confirmed.updatedAt);
  EXPECT_EQ(twoWrites(sampleRecord(), confirmed).confirmedAt, confirmed.updatedAt);
  EXPECT_EQ(twoWrites(confirmed, again).confirmedAt, confirmed.updatedAt);

  // Confirmed without a confirmedAt (a restored row) learns it.
  BitcoinTransactionEntity restored = BitcoinTransactionEntity::fromDomain(confirmed, "w1");
  // `fromDomain` does not set confirmedAt, so this row is confirmed but has no time. The next
  // confirmed write fills it with its own 3 May, since the earlier time is not known from the row.
  EXPECT_EQ(BitcoinTransactionEntity::forStore(restored, again, "w1").confirmedAt, again.updatedAt);

  // A refused status leaves it as it was.
  BitcoinTransactionEntity stored = BitcoinTransactionEntity::forStore(std::nullopt, confirmed, "w1");
  BitcoinTransaction failed = sampleRecord();
  failed.status = S::failed;
  // Failed does not replace confirmed. The height stays too, although the failed record has none
  // and a plain merge would have cleared it.
  BitcoinTransactionEntity after = BitcoinTransactionEntity::forStore(stored, failed, "w1");
  EXPECT_EQ(after.status, "confirmed");
  EXPECT_EQ(after.confirmedAt, confirmed.updatedAt);
  EXPECT_EQ(after.blockHeight, 800000);
}

TEST(BitcoinTransactionEntityTest, ReadingARowBack) {
  BitcoinTransactionEntity row = testing::fullTransactionRow();
  struct Case {
    const char* name;
    std::string receiving;
    std::vector<std::string> expected;
  };
  // The spaced array shows that an empty list is recognized by decoding and not by comparing with
  // the text "[]".
  const Case cases[] = {
      {"empty text", "", {}},
      {"empty array", "[]", {}},
      {"spaced empty array", " [ ] ", {}},
      {"two addresses", R"(["1A","1B"])", {"1A", "1B"}},
  };
  for (const auto& c : cases) {
    row.receivingAddressesJson = c.receiving;
    EXPECT_EQ(row.toDomain().receivingAddresses, c.expected) << c.name;
  }
  row.receivingAddressesJson = "[]";

  row.walletId = "";
  EXPECT_FALSE(row.toDomain().walletId.has_value());
  row.updatedAt.reset();
  EXPECT_EQ(row.toDomain().updatedAt, row.createdAt);

  // Empty lock time and version come from the raw hex when it parses.
  bsv::Transaction raw = testing::sampleTransaction(2, 640000);
  row.rawHex = raw.toHex();
  row.lockTime.reset();
  // The raw hex says version 2 while the column says 1. The stored value must win; only the absent
  // lock time is filled from the hex.
  row.version = 1;
  BitcoinTransaction back = row.toDomain();
  EXPECT_EQ(back.lockTime, 640000);
  EXPECT_EQ(back.version, 1);
  // Hex that does not parse is no error when reading: the lock time just stays absent.
  row.rawHex = "not hex";
  EXPECT_FALSE(row.toDomain().lockTime.has_value());

  struct Bad {
    const char* name;
    std::function<void(BitcoinTransactionEntity&)> spoil;
    std::function<void(const BitcoinTransactionEntity&)> expectThrow;
  };
  // Checks the message as well as the type, and reports a failure when nothing is thrown, which a
  // bare try block would let pass.
  auto throwsState = [](const BitcoinTransactionEntity& r) {
    try {
      r.toDomain();
      ADD_FAILURE() << "read";
    } catch (const StateError& e) {
      EXPECT_EQ(e.message(), "No element");
    }
  };
  auto throwsFormat = [](const BitcoinTransactionEntity& r) { EXPECT_THROW(r.toDomain(), FormatError); };
  auto throwsType = [](const BitcoinTransactionEntity& r) { EXPECT_THROW(r.toDomain(), TypeError); };
  const Bad bad[] = {
      {"unknown status", [](auto& r) { r.status = "Confirmed"; }, throwsState},
      {"empty status", [](auto& r) { r.status = ""; }, throwsState},
      {"amount not decimal", [](auto& r) { r.fee = "1.5"; }, throwsFormat},
      {"empty amount", [](auto& r) { r.netAmount = ""; }, throwsFormat},
      {"address list not JSON", [](auto& r) { r.sendingAddressesJson = "[1A"; }, throwsFormat},
      {"address list an object", [](auto& r) { r.sendingAddressesJson = "{}"; }, throwsType},
      {"address list of numbers", [](auto& r) { r.sendingAddressesJson = "[1]"; }, throwsType},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    // A fresh row for each case, so one spoiled column cannot cause the error expected of the
    // next.
    BitcoinTransactionEntity r = testing::fullTransactionRow();
    b.spoil(r);
    b.expectThrow(r);
  }
}

}  // namespace
}  // namespace qm::wallet
