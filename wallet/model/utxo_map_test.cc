#include "wallet/model/utxo_map.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/async/event_loop.h"
#include "wallet/model/model_test_support.h"

namespace qm::wallet {
namespace utxo_map_test {

using testing::at;
using testing::coin;

const std::string kTxid = "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Keys inside and outside the compact form are found by their exact text,
// come back from forEach as that text, and stay apart from keys that only
// look alike.
TEST(UtxoMap, KeysOfEveryShapeReadBackAsWritten) {
  auto loop = EventLoop::createVirtual(at(1700000000));
  struct Case {
    const char* name;
    std::string key;
    std::string lookalike;  // another key that must not find the coin
  };
  const std::vector<Case> cases = {
      {"outpoint", kTxid + ":0", kTxid + ":00"},
      {"largest index", kTxid + ":4294967295", kTxid + ":4294967295 "},
      {"index past 32 bits", kTxid + ":4294967296", kTxid + ":0"},
      {"leading zero", kTxid + ":07", kTxid + ":7"},
      {"upper-case txid", upper(kTxid) + ":1", kTxid + ":1"},
      {"negative index", kTxid + ":-1", kTxid + ":1"},
      {"short txid", "a:0", "A:0"},
      {"no index", kTxid, kTxid + ":"},
      {"empty", "", ":"},
  };
  int checked = 0;
  for (const Case& c : cases) {
    const BitcoinUtxo stored = coin("tx-" + c.key, 3, 1000);
    UtxoMap map = UtxoMap::empty().put(kTxid + ":5", coin(kTxid, 5, 1));
    map.putInPlace(c.key, stored);
    ASSERT_NE(map.find(c.key), nullptr) << c.name;
    EXPECT_TRUE(map.find(c.key)->identical(stored)) << c.name;
    EXPECT_TRUE(map.containsKey(c.key)) << c.name;
    EXPECT_FALSE(map.containsKey(c.lookalike)) << c.name;
    std::vector<std::string> keys;
    map.forEach([&keys](const std::string& key, const BitcoinUtxo&) { keys.push_back(key); });
    EXPECT_EQ(keys, (std::vector<std::string>{kTxid + ":5", c.key})) << c.name;
    EXPECT_EQ(map.without(c.key).length(), 1U) << c.name;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(cases.size()));
}

// Every field of a coin reads back exactly, in the compact form and outside
// it; the walk by txid finds the coins of that exact txid text.
TEST(UtxoMap, CoinsOfEveryShapeReadBackAsStored) {
  auto loop = EventLoop::createVirtual(at(1700000000));
  BitcoinUtxo full = coin(kTxid, 4294967295LL, 5000, UTXOStatus::reserved, 800000);
  full.confirmations = 6;
  full.derivationIndex = 17;
  full.reservedByTxId = std::string(64, 'b');
  full.reservationExpiresAt = DateTime::fromMicrosecondsSinceEpoch(1700000123456789LL, /*isUtc=*/false);
  full.reservationPriority = -3;
  full.reservationReason = "payment";
  full.statusBeforeReservation = UTXOStatus::pending;
  full.spentInTxId = std::string(64, 'c');
  full.pluginMetadata = Value::map({{"pluginId", "token"}});
  full.updatedAt = DateTime::fromMicrosecondsSinceEpoch(1700000999000001LL, /*isUtc=*/false);
  BitcoinUtxo wideAmount = coin(kTxid, 1, 0);
  wideAmount.satoshis = BigInt::parse("123456789012345678901234567890");
  BitcoinUtxo noScript = coin(kTxid, 2, 7, UTXOStatus::spent);
  noScript.scriptPubKey.clear();
  noScript.address.clear();
  struct Case {
    const char* name;
    BitcoinUtxo coin;
  };
  const std::vector<Case> cases = {
      {"every field set", full},
      {"amount past 64 bits", wideAmount},
      {"no script or address", noScript},
      {"upper-case txid", coin(upper(kTxid), 0, 9, UTXOStatus::pending)},
      {"txid of another length", coin("abc", 0, 9, UTXOStatus::voided)},
      {"negative index", coin(kTxid, -2, 9)},
      {"index past 32 bits", coin(kTxid, 1LL << 40, 9)},
  };
  int checked = 0;
  for (const Case& c : cases) {
    const std::string key = c.coin.key();
    const UtxoMap map = UtxoMap::of({{key, c.coin}});
    ASSERT_NE(map.find(key), nullptr) << c.name;
    EXPECT_TRUE(map.find(key)->identical(c.coin)) << c.name;
    EXPECT_EQ(map.find(key)->toMap(), c.coin.toMap()) << c.name;
    int seen = 0;
    map.forEach([&](const std::string& k, const BitcoinUtxo& u) {
      EXPECT_EQ(k, key) << c.name;
      EXPECT_TRUE(u.identical(c.coin)) << c.name;
      ++seen;
    });
    EXPECT_EQ(seen, 1) << c.name;
    EXPECT_EQ(map.keysOfTxid(c.coin.txid), std::vector<std::string>{key}) << c.name;
    EXPECT_TRUE(map.keysOfTxid(c.coin.txid == kTxid ? upper(kTxid) : kTxid).empty()) << c.name;
    // Storing the same coin again changes nothing; a time moved to another
    // zone, or another reservation reason, is a change.
    EXPECT_TRUE(map.put(key, c.coin).identical(map)) << c.name;
    BitcoinUtxo rezoned = c.coin;
    rezoned.updatedAt =
        DateTime::fromMicrosecondsSinceEpoch(c.coin.updatedAt.microsecondsSinceEpoch(), !c.coin.updatedAt.isUtc());
    EXPECT_FALSE(map.put(key, rezoned).identical(map)) << c.name;
    BitcoinUtxo reasoned = c.coin;
    reasoned.reservationReason = "another";
    EXPECT_FALSE(map.put(key, reasoned).identical(map)) << c.name;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(cases.size()));
}

// A coin found stays readable while a map holding it lives, after the map
// it was found in has moved on.
TEST(UtxoMap, AFoundCoinOutlivesTheChangeOfItsKey) {
  auto loop = EventLoop::createVirtual(at(1700000000));
  const std::string key = kTxid + ":0";
  UtxoMap before = UtxoMap::of({{key, coin(kTxid, 0, 10)}});
  const BitcoinUtxo* found = before.find(key);
  UtxoMap after = before.put(key, coin(kTxid, 0, 10, UTXOStatus::spent));
  EXPECT_EQ(found->status, UTXOStatus::available);
  EXPECT_EQ(after.find(key)->status, UTXOStatus::spent);
  EXPECT_EQ(before.find(key), found);
}

}  // namespace utxo_map_test
}  // namespace qm::wallet
