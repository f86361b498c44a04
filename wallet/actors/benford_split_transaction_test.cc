#include "wallet/actors/benford_split_transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/script.h"
#include "platform/log/errors.h"

namespace qm::wallet {
namespace benford_split_transaction_test_detail {

std::string addressOf(std::uint8_t fill) {
  bsv::Hash160 hash{};
  hash.fill(fill);
  return bsv::Address::p2pkh(hash, bsv::Network::mainnet).toString();
}

BitcoinUtxo splitCoin(std::int64_t sats, const std::string& address = addressOf(7), bool withScript = true) {
  BitcoinUtxo u;
  u.txid = std::string(62, 'a') + "0b";
  u.vout = 3;
  u.satoshis = sats;
  u.address = address;
  if (withScript) u.scriptPubKey = bsv::Address::fromString(address).lockingScript().toHex();
  return u;
}

TEST(BenfordSplitTransaction, PiecesAndFeesAsATable) {
  struct Case {
    const char* name;
    std::int64_t coin;
    FeeRate rate;
    std::optional<std::int64_t> minimum;
    std::int64_t askedPieces;
    std::int64_t pieces;  // 0: refused
    std::int64_t fee;
    std::string refusal;
  };
  const std::string key = std::string(62, 'a') + "0b:3";
  const Case cases[] = {
      // 226 bytes at 1 sat/byte, and one satoshi for each of two pieces.
      {"227 satoshis cannot make two pieces", 227, {1, 1}, std::nullopt, 2, 0, 0,
       key + " is too small to split into 2 outputs: it holds 227 satoshis and 228 are needed (226 of fee at ARC's "
             "policy rate of 1 sat/1 bytes, and one satoshi per output). Nothing was reserved and the source is "
             "untouched."},
      {"228 satoshis can", 228, {1, 1}, std::nullopt, 2, 2, 226, ""},
      // 8 + 1 + 1 + 148 + 5 * 34 = 328 bytes at 50 per 1,000 bytes is 16.4.
      {"five pieces at 50 per 1,000 bytes", 100000, {50, 1000}, std::nullopt, 5, 5, 17, ""},
      // 3 pieces cost 260: 3,240 >= 3 * 1,000, while 4 pieces leave 3,206.
      {"3,500 for five pieces of at least 1,000 makes three", 3500, {1, 1}, 1000, 5, 3, 260, ""},
      {"too few for two pieces of the minimum", 2225, {1, 1}, 1000, 5, 0, 0,
       key + " holds 2225 satoshis: too few for two pieces of at least 1000 and the fee. Nothing was reserved and "
             "the source is untouched."},
      {"exactly two pieces of the minimum", 2226, {1, 1}, 1000, 5, 2, 226, ""},
      {"one piece asked with a minimum", 100000, {1, 1}, 1, 1, 0, 0,
       key + " holds 100000 satoshis: too few for two pieces of at least 1 and the fee. Nothing was reserved and "
             "the source is untouched."},
  };
  for (const Case& c : cases) {
    std::optional<BigInt> minimum;
    if (c.minimum) minimum = BigInt(*c.minimum);
    SplitSizing sizing = sizeSplit(c.rate, minimum, splitCoin(c.coin), c.askedPieces);
    EXPECT_EQ(sizing.pieces, c.pieces) << c.name;
    EXPECT_EQ(sizing.fee, BigInt(c.fee)) << c.name;
    EXPECT_EQ(sizing.refusal.value_or(""), c.refusal) << c.name;
  }
}

TEST(BenfordSplitTransaction, ACoinWithoutAScriptIsMeasuredByItsAddress) {
  BitcoinUtxo bare = splitCoin(5000, addressOf(9), false);
  EXPECT_EQ(splitLockingScript(bare), bsv::Address::fromString(addressOf(9)).lockingScript().toHex());
  EXPECT_EQ(splitFee({1, 1}, bare, 2), BigInt(226));
  bare.address = "";
  EXPECT_THROW(splitLockingScript(bare), FormatError);
}

TEST(BenfordSplitTransaction, OverManySeedsThePiecesPayTheCoinLessTheFee) {
  const FeeRate rate{50, 1000};
  int checked = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    const std::int64_t coinSats = 2000 + static_cast<std::int64_t>(seed * 7919 % 5000000);
    const std::int64_t asked = 2 + static_cast<std::int64_t>(seed % 9);
    const std::optional<BigInt> minimum = seed % 3 == 0 ? std::optional<BigInt>(BigInt(100)) : std::nullopt;
    const BitcoinUtxo coin = splitCoin(coinSats);
    SplitSizing sizing = sizeSplit(rate, minimum, coin, asked);
    ASSERT_FALSE(sizing.refusal) << "seed " << seed << ": " << *sizing.refusal;
    crypto::SeededRandom random(seed);
    std::vector<BigInt> amounts = splitAmounts(coin, sizing.fee, sizing.pieces, minimum, &random);
    ASSERT_EQ(static_cast<std::int64_t>(amounts.size()), sizing.pieces) << "seed " << seed;
    BigInt sum;
    for (const BigInt& a : amounts) {
      EXPECT_GE(a, minimum.value_or(BigInt(1))) << "seed " << seed;
      sum += a;
    }
    EXPECT_EQ(sum, coin.satoshis - sizing.fee) << "seed " << seed;

    // A single-key wallet pays every piece to the coin's own address.
    const std::vector<std::string> addresses(amounts.size(), coin.address);
    UnsignedSplit split = buildUnsignedSplit(coin, addresses, amounts);
    EXPECT_EQ(split.fee, sizing.fee) << "seed " << seed;
    bsv::Transaction parsed = bsv::Transaction::fromBytes(bsv::fromHex(split.hex));
    EXPECT_EQ(parsed.txid(), split.txid);
    EXPECT_EQ(parsed.version, 2u);
    EXPECT_EQ(parsed.lockTime, 0u);
    ASSERT_EQ(parsed.inputs.size(), 1u);
    EXPECT_EQ(parsed.inputs[0].prevout.txidHex(), coin.txid);
    EXPECT_EQ(parsed.inputs[0].prevout.index, 3u);
    EXPECT_EQ(parsed.inputs[0].sequence, bsv::kFinalSequence);
    EXPECT_TRUE(parsed.inputs[0].unlockingScript.bytes().empty());
    ASSERT_EQ(parsed.outputs.size(), amounts.size());
    for (std::size_t i = 0; i < amounts.size(); ++i) {
      EXPECT_EQ(BigInt(parsed.outputs[i].satoshis), amounts[i]);
      EXPECT_EQ(parsed.outputs[i].lockingScript.toHex(), coin.scriptPubKey);
    }
    ++checked;
  }
  EXPECT_EQ(checked, 200) << "no seed was skipped";
}

TEST(BenfordSplitTransaction, BuildRefusals) {
  const BitcoinUtxo coin = splitCoin(1000);
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    std::vector<BigInt> amounts;
  };
  const Case cases[] = {
      {"no pieces", {}, {}},
      {"an address short", {addressOf(1)}, {BigInt(10), BigInt(20)}},
      {"a zero piece", {addressOf(1), addressOf(2)}, {BigInt(0), BigInt(20)}},
      {"more than the coin", {addressOf(1), addressOf(2)}, {BigInt(600), BigInt(500)}},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(buildUnsignedSplit(coin, c.addresses, c.amounts), ArgumentError) << c.name;
  }
  // One-satoshi pieces are allowed: no dust limit.
  UnsignedSplit ones = buildUnsignedSplit(coin, {addressOf(1), addressOf(2)}, {BigInt(1), BigInt(1)});
  EXPECT_EQ(ones.fee, BigInt(998));
}

}  // namespace benford_split_transaction_test_detail
}  // namespace qm::wallet
