/*
 * Checks the row rules against tables of inputs and expected results, one test for each rule. The
 * status test walks the full grid of stored and incoming statuses, while the others list chosen
 * cases, including empty, blank and unparsable input. Every table loop adds the case to its
 * failure message, so one run can report several broken rows.
 */
#include "wallet/storage/transaction_row_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/bitcoin/transaction.h"
#include "wallet/storage/storage_json_test_support.h"

namespace qm::wallet {
namespace {

using S = TransactionStatus;

TEST(TransactionRowRulesTest, SetsStatusFollowsTheStageTable) {
  // Stored status down, incoming across, in declared order: created, signed,
  // broadcast, pending, seenOnNetwork, confirmed, failed, orphaned.
  const char* table[] = {
      "TTTTTTTT",  // created
      "FTTTTTTT",  // signed
      "FFTTTTTT",  // broadcast
      "FFTTTTTT",  // pending
      "FFFFTTTT",  // seenOnNetwork
      "FFFFFTFF",  // confirmed
      "TTTTTTTT",  // failed
      "TTTTTTTT",  // orphaned
  };
  // Rows and columns are matched by position, so a status added or moved in the enum needs the
  // table rewritten in the same order.
  auto statuses = enumValues<TransactionStatus>();
  // Stops the test before the loops could index past the eight rows and columns.
  ASSERT_EQ(statuses.size(), 8u);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    for (std::size_t j = 0; j < statuses.size(); ++j) {
      // For example, i = 1 and j = 0 read the F in the signed row: a signed transaction must not
      // return to created.
      EXPECT_EQ(TransactionRowRules::setsStatus(statuses[i], statuses[j]), table[i][j] == 'T')
          << enumName(statuses[i]) << " -> " << enumName(statuses[j]);
    }
  }
}

TEST(TransactionRowRulesTest, CounterpartyMarkerKeepsTheFirstNonEmptyText) {
  using O = std::optional<std::string>;
  struct Case {
    O existing;
    O incoming;
    O expected;
  };
  const Case cases[] = {
      {O(), O(), O()},
      {O(""), O(""), O()},
      {O(""), O("peer-b"), O("peer-b")},
      {O(), O("peer-b"), O("peer-b")},
      {O("peer-a"), O("peer-b"), O("peer-a")},
      {O("peer-a"), O(), O("peer-a")},
      {O("  "), O("peer-b"), O("  ")},  // blanks are a text
      {O(), O(" "), O(" ")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TransactionRowRules::counterpartyMarkerAfter(c.existing, c.incoming), c.expected)
        << c.existing.value_or("<none>") << " / " << c.incoming.value_or("<none>");
  }
}

TEST(TransactionRowRulesTest, PrimaryCounterpartyFollowsTheSignOfTheNetAmount) {
  struct Case {
    const char* name;
    std::int64_t net;
    std::vector<std::string> sending;
    std::vector<std::string> receiving;
    std::optional<std::string> expected;
  };
  // The two lists hold different addresses, so a result taken from the wrong side shows. Where a
  // list has two entries, only the first is accepted.
  const Case cases[] = {
      {"incoming", 500, {"s1", "s2"}, {"r1"}, "s1"},
      {"outgoing", -500, {"s1"}, {"r1", "r2"}, "r1"},
      {"zero", 0, {"s1"}, {"r1"}, std::nullopt},
      {"incoming without senders", 500, {}, {"r1"}, std::nullopt},
      {"outgoing without receivers", -1, {"s1"}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    BitcoinTransaction tx = testing::sampleRecord();
    tx.netAmount = c.net;
    tx.sendingAddresses = c.sending;
    tx.receivingAddresses = c.receiving;
    EXPECT_EQ(TransactionRowRules::primaryCounterpartyOf(tx), c.expected) << c.name;
  }
}

TEST(TransactionRowRulesTest, IntrinsicsTrustTheRawHexOnlyWhenItIsTheRecordsOwn) {
  // The two transactions differ in both fields, own having version 2 and lock time 500, other 1
  // and 700. The records use 9, 3 and 4, so each expected number tells which source it came from.
  bsv::Transaction own = testing::sampleTransaction(2, 500);
  bsv::Transaction other = testing::sampleTransaction(1, 700);
  using I = TransactionIntrinsics;
  struct Case {
    const char* name;
    std::string rawHex;
    std::string txid;
    std::optional<std::int64_t> lockTime;
    std::optional<std::int64_t> version;
    I expected;
  };
  const Case cases[] = {
      {"own hex fills an empty record", own.toHex(), own.txid(), {}, {}, I{500, 2}},
      {"own hex wins over the record", own.toHex(), own.txid(), 9, 9, I{500, 2}},
      {"foreign hex yields the record's values", other.toHex(), own.txid(), 9, 3, I{9, 3}},
      {"foreign hex still fills empty fields", other.toHex(), own.txid(), {}, 3, I{700, 3}},
      {"no txid: the hex only fills", own.toHex(), "", 9, {}, I{9, 2}},
      {"empty hex yields the record's values", "", own.txid(), 9, {}, I{9, {}}},
      {"empty hex and empty record", "", own.txid(), {}, {}, I{}},
      {"unparsable hex", "zz01", own.txid(), {}, 4, I{{}, 4}},
      {"truncated hex", own.toHex().substr(0, 20), own.txid(), {}, {}, I{}},
  };
  for (const auto& c : cases) {
    // Starts from a full sample record and replaces just the four fields that intrinsicsOf reads.
    BitcoinTransaction tx = testing::sampleRecord();
    tx.rawHex = c.rawHex;
    tx.txid = c.txid;
    tx.lockTime = c.lockTime;
    tx.version = c.version;
    I got = TransactionRowRules::intrinsicsOf(tx);
    // In the message, -1 stands for an unset value.
    EXPECT_EQ(got, c.expected) << c.name << ": lockTime " << got.lockTime.value_or(-1) << " version "
                               << got.version.value_or(-1);
  }
  EXPECT_EQ(TransactionRowRules::intrinsicsOfRawHex(own.toHex()), (I{500, 2}));
  EXPECT_EQ(TransactionRowRules::intrinsicsOfRawHex(""), std::nullopt);
  // A single hex digit is half a byte, so it cannot be decoded.
  EXPECT_EQ(TransactionRowRules::intrinsicsOfRawHex("0"), std::nullopt);
  // One extra zero byte after a whole transaction must make the parse fail, not be ignored.
  EXPECT_EQ(TransactionRowRules::intrinsicsOfRawHex(own.toHex() + "00"), std::nullopt);
}

}  // namespace
}  // namespace qm::wallet
