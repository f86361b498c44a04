/*
 * Tests coins, fee rates and transaction records as plain values. Tests that depend on time first
 * create a virtual event loop, which fixes the clock the models read and moves only when the test
 * advances it. Coins come from a shared helper and are varied through copyWith, so the tests also
 * exercise its rules for keeping, replacing and clearing fields.
 */
#include "wallet/model/bitcoin_utxo.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/async/event_loop.h"
#include "platform/value/persistent_map.h"
#include "wallet/model/bitcoin_transaction.h"
#include "wallet/model/fee_rate.h"
#include "wallet/model/model_test_support.h"

namespace qm::wallet {
namespace {

using testing::at;
using testing::coin;

TEST(BitcoinUtxo, CreateStartsUnreservedWithUpdatedAtEqualToCreatedAt) {
  // Must come before create, which takes createdAt from the loop's clock when none is given; a
  // fixed start lets the time be compared exactly.
  auto loop = EventLoop::createVirtual(at(1700000000));
  BitcoinUtxo u = BitcoinUtxo::create({.txid = "ab", .vout = 1, .satoshis = 10, .address = "1A"});
  EXPECT_EQ(u.status, UTXOStatus::pending);
  EXPECT_EQ(u.createdAt, at(1700000000));
  EXPECT_EQ(u.updatedAt, u.createdAt);
  // Each optional counts as true when it holds a value, so this passes only if all three are
  // empty.
  EXPECT_FALSE(u.reservedByTxId || u.statusBeforeReservation || u.spentInTxId);
  EXPECT_EQ(u.key(), "ab:1");
}

TEST(BitcoinUtxo, EqualByKeyButStoredWhenAnyFieldChanges) {
  BitcoinUtxo a = coin("ab", 0, 10, UTXOStatus::available);
  // Members left out of the braces keep their defaults, which copyWith reads as "no change"; only
  // the status differs in b.
  BitcoinUtxo b = a.copyWith({.status = UTXOStatus::spent});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashCode(), b.hashCode());
  EXPECT_NE(a, coin("ab", 1, 10));
  EXPECT_NE(a, coin("ac", 0, 10));
  EXPECT_FALSE(a.identical(b));
  EXPECT_TRUE(a.identical(a.copyWith({})));
  // A time moved to another zone is a change too.
  EXPECT_FALSE(a.identical(a.copyWith({.updatedAt = a.updatedAt.toLocal()})));

  // A map keeps the new coin although it equals the old one by key.
  auto m = PersistentMap<std::string, BitcoinUtxo>().put("ab:0", a);
  // Were put to compare with ==, b would count as already stored and the map would keep the
  // available coin. Storing b a second time, further down, does change nothing.
  auto m2 = m.put("ab:0", b);
  EXPECT_FALSE(m2.identical(m));
  EXPECT_EQ(m2.find("ab:0")->status, UTXOStatus::spent);
  EXPECT_TRUE(m2.put("ab:0", b).identical(m2));
  // The set uses the hash and ==, both blind to status, so b is a duplicate of a and one element
  // remains.
  std::unordered_set<BitcoinUtxo> set{a, b};
  EXPECT_EQ(set.size(), 1u);
}

TEST(BitcoinUtxo, ReservationLifecycle) {
  // The three transitions below all start from this one coin, which works because each returns a
  // copy and leaves it as it is. Every reservation field is filled, so a field wrongly kept or
  // cleared shows up.
  BitcoinUtxo reserved = coin("ab", 0, 10, UTXOStatus::reserved)
                             .copyWith({.reservedByTxId = "holder",
                                        .reservationExpiresAt = at(1700000600),
                                        .reservationPriority = 1,
                                        .reservationReason = "payment",
                                        .statusBeforeReservation = UTXOStatus::pending});

  BitcoinUtxo released = reserved.releaseReservation(UTXOStatus::pending, at(1700000100));
  EXPECT_EQ(released.status, UTXOStatus::pending);
  EXPECT_EQ(released.updatedAt, at(1700000100));
  EXPECT_FALSE(released.reservedByTxId || released.reservationExpiresAt || released.reservationPriority ||
               released.reservationReason || released.statusBeforeReservation);

  BitcoinUtxo spent = reserved.markSpent("spender", at(1700000200));
  EXPECT_EQ(spent.status, UTXOStatus::spent);
  EXPECT_EQ(spent.spentInTxId, "spender");
  EXPECT_EQ(spent.reservedByTxId, "holder");
  EXPECT_EQ(spent.reservationReason, "payment");
  EXPECT_EQ(spent.statusBeforeReservation, UTXOStatus::pending);

  BitcoinUtxo available = reserved.markAvailable(at(1700000300));
  EXPECT_EQ(available.status, UTXOStatus::available);
  EXPECT_EQ(available.reservedByTxId, "holder");
}

TEST(BitcoinUtxo, ReservationExpiry) {
  auto loop = EventLoop::createVirtual(at(1700000000));
  BitcoinUtxo reserved = coin("ab", 0, 10, UTXOStatus::reserved).copyWith({.reservationExpiresAt = at(1700000060)});
  struct Case {
    const char* name;
    BitcoinUtxo coin;
    bool expiredAt60, expiredAt61;
  };
  // The second case needs an explicit std::nullopt, since leaving the field out would keep the
  // expiry. The third keeps the expiry and changes only the status, which alone must be enough to
  // answer false.
  const Case cases[] = {
      {"reserved with expiry", reserved, false, true},
      {"reserved without expiry", reserved.copyWith({.reservationExpiresAt = std::nullopt}), false, false},
      {"not reserved", reserved.copyWith({.status = UTXOStatus::available}), false, false},
  };
  // The clock now equals the expiry exactly, and equal is not yet expired; one more second tips
  // the first case over.
  loop->advance(Duration::seconds(60));
  for (const auto& c : cases) EXPECT_EQ(c.coin.isReservationExpired(), c.expiredAt60) << c.name;
  loop->advance(Duration::seconds(1));
  for (const auto& c : cases) EXPECT_EQ(c.coin.isReservationExpired(), c.expiredAt61) << c.name;
}

TEST(FeeRate, FeeFor) {
  struct Case {
    FeeRate rate;
    std::int64_t size;
    std::int64_t fee;
  };
  // Each row is a rate (amount, per how many units), a size and the expected fee. Fractions round
  // up: 226 * 100 / 1000 = 22.6 gives 23, and 1001 / 1000 gives 2, while exactly 1000 gives 1.
  // Size 0 costs nothing, and a zero or negative divisor gives 0 instead of a division.
  const Case cases[] = {
      {{1, 1000}, 1, 1},     {{1, 1000}, 1000, 1}, {{1, 1000}, 1001, 2}, {{100, 1000}, 226, 23},
      {{100, 1000}, 0, 0},   {{1, 1000}, 0, 0},    {{5, 0}, 226, 0},     {{5, -1}, 226, 0},
      {{50, 1}, 226, 11300},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rate.feeFor(c.size), c.fee) << c.rate << " for " << c.size;
  // The product passes 64 bits without wrapping.
  EXPECT_EQ((FeeRate{INT64_MAX, 1}.feeFor(4)).toString(), "36893488147419103228");
  EXPECT_EQ((FeeRate{1, 1000}), (FeeRate{1, 1000}));
  EXPECT_NE((FeeRate{1, 1000}), (FeeRate{1, 999}));
}

TEST(BitcoinTransaction, FromSvTransactionAndCopy) {
  auto loop = EventLoop::createVirtual(at(1700000000));
  bsv::Transaction tx;
  tx.version = 2;
  tx.lockTime = 800123;
  tx.inputs.push_back(bsv::TxInput{});
  tx.outputs.push_back({1000, {}});
  // With the 1000 above, the outputs total 2^64 + 999. A 64-bit sum would wrap to 999, so the
  // expected total shows that the sum is kept in full; the input below is the same number, hence a
  // fee of 0.
  tx.outputs.push_back({UINT64_MAX, {}});
  BitcoinTransaction t =
      BitcoinTransaction::fromSvTransaction(BigInt::parse("18446744073709552615"), -500, {"r1"}, {"s1"}, tx, "w");
  EXPECT_EQ(t.txid, tx.txid());
  EXPECT_EQ(t.rawHex, tx.toHex());
  EXPECT_EQ(t.status, TransactionStatus::pending);
  EXPECT_EQ(t.totalOutput.toString(), "18446744073709552615");
  EXPECT_EQ(t.fee, 0);
  EXPECT_EQ(t.lockTime, 800123);
  EXPECT_EQ(t.version, 2);
  EXPECT_EQ(t.createdAt, at(1700000000));
  EXPECT_EQ(t.receivingAddresses, std::vector<std::string>{"r1"});
  EXPECT_FALSE(t.isIncoming());
  EXPECT_FALSE(t.copyWith({}).netAmount.sign() > 0);

  BitcoinTransaction zero = t;
  // Zero is the boundary: only a net amount above it counts as incoming, so 0 does not and 1 does.
  zero.netAmount = 0;
  EXPECT_FALSE(zero.isIncoming());
  zero.netAmount = 1;
  EXPECT_TRUE(zero.isIncoming());

  BitcoinTransaction c = t.copyWith({.status = TransactionStatus::confirmed, .blockHeight = 9, .memo = std::nullopt});
  EXPECT_EQ(c.status, TransactionStatus::confirmed);
  EXPECT_EQ(c.blockHeight, 9);
  EXPECT_EQ(c, t);  // by txid
  BitcoinTransaction withMemo = t.copyWith({.memo = "rent"});
  // Here std::nullopt is the same as leaving the memo out, so "rent" stays. This differs from the
  // clearable fields of a coin, where it erases the value.
  EXPECT_EQ(withMemo.copyWith({.memo = std::nullopt}).memo, "rent");
  // signed is a C++ keyword, so the enumerator carries an underscore that its text form drops;
  // both directions of the conversion must agree on that.
  EXPECT_EQ(enumName(TransactionStatus::signed_), "signed");
  EXPECT_EQ(enumByName<TransactionStatus>("signed"), TransactionStatus::signed_);
}

}  // namespace
}  // namespace qm::wallet
