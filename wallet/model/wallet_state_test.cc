#include "wallet/model/wallet_state.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "wallet/model/model_test_support.h"

namespace qm::wallet {
namespace {

using testing::at;
using testing::coin;

struct Balances {
  BigInt confirmed, unconfirmed, reserved;
  bool operator==(const Balances&) const = default;
};

Balances balancesOf(const WalletStateFields& f) {
  return {f.confirmedBalance, f.unconfirmedBalance, f.reservedBalance};
}

std::ostream& operator<<(std::ostream& os, const Balances& b) {
  return os << "{confirmed " << b.confirmed << ", unconfirmed " << b.unconfirmed << ", reserved " << b.reserved
            << "}";
}

TEST(WalletState, EmptyState) {
  auto loop = EventLoop::createVirtual(at(1700000000));
  WalletState s = WalletState::empty("w1");
  EXPECT_EQ(s.walletId(), "w1");
  EXPECT_EQ(s.version(), 0);
  EXPECT_EQ(s.networkType(), "testnet");
  EXPECT_EQ(s.walletType(), WalletType::hd);
  EXPECT_EQ(s.balance(), 0);
  EXPECT_EQ(s.reservedBalance(), 0);
  EXPECT_TRUE(s.utxos().isEmpty());
  EXPECT_TRUE(s.metadata().isEmpty());
  EXPECT_FALSE(s.isCreated());
  EXPECT_EQ(s.timestamp(), at(1700000000));
  EXPECT_EQ(s.lastModified(), at(1700000000));
  EXPECT_EQ(s.toString(), "WalletState(walletId: w1, name: , version: 0, isCreated: false, utxos: 0, balance: 0 sats)");
}

TEST(WalletState, PutUtxoKeepsBalancesInStepOverARandomSequence) {
  std::mt19937_64 rng(20240501);
  WalletStateBuilder b = WalletState::empty("w").toBuilder();
  const UTXOStatus statuses[] = {UTXOStatus::pending, UTXOStatus::available, UTXOStatus::reserved, UTXOStatus::spent,
                                 UTXOStatus::voided};
  for (int step = 0; step < 3000; ++step) {
    // Few keys, so most puts replace a coin.
    std::string txid = "tx" + std::to_string(rng() % 40);
    std::int64_t vout = static_cast<std::int64_t>(rng() % 3);
    UTXOStatus status = statuses[rng() % 5];
    std::optional<std::int64_t> height;
    if (rng() % 2) height = static_cast<std::int64_t>(800000 + rng() % 100);
    // Now and then an amount beyond 64 bits, so the sums leave the inline form.
    BigInt sats = (rng() % 50 == 0) ? BigInt::parse("100000000000000000000") : BigInt(rng() % 1000000);
    BitcoinUtxo u = coin(txid, vout, 0, status, height);
    u.satoshis = sats;
    b.putUtxo(u.key(), u);

    WalletStateBuilder check = b;
    check.recomputeBalances();
    ASSERT_EQ(balancesOf(b), balancesOf(check)) << "step " << step << ": " << u;
  }
}

TEST(WalletState, PutUtxoNamedCases) {
  struct Case {
    const char* name;
    std::optional<BitcoinUtxo> before;
    BitcoinUtxo after;
    Balances expected;
  };
  const Case cases[] = {
      {"a reserved coin replaced by an available one moves to unconfirmed",
       coin("a", 0, 700, UTXOStatus::reserved), coin("a", 0, 700, UTXOStatus::available), {0, 700, 0}},
      {"a reserved coin replaced by a confirmed one moves to confirmed", coin("a", 0, 700, UTXOStatus::reserved),
       coin("a", 0, 700, UTXOStatus::available, 800000), {700, 0, 0}},
      {"spent over available leaves the balances", coin("a", 0, 700, UTXOStatus::available),
       coin("a", 0, 700, UTXOStatus::spent), {0, 0, 0}},
      {"pending with a height is confirmed", std::nullopt, coin("a", 0, 700, UTXOStatus::pending, 5), {700, 0, 0}},
      {"pending without a height is unconfirmed", std::nullopt, coin("a", 0, 700, UTXOStatus::pending), {0, 700, 0}},
      {"voided counts nowhere", std::nullopt, coin("a", 0, 700, UTXOStatus::voided, 5), {0, 0, 0}},
      {"reserved with a height is reserved", std::nullopt, coin("a", 0, 700, UTXOStatus::reserved, 5), {0, 0, 700}},
  };
  for (const auto& c : cases) {
    WalletStateBuilder b = WalletState::empty("w").toBuilder();
    if (c.before) b.putUtxo(c.before->key(), *c.before);
    b.putUtxo(c.after.key(), c.after);
    EXPECT_EQ(balancesOf(b), c.expected) << c.name;
    // The replacing coin is what is stored, even though it equals the old one by key.
    EXPECT_EQ(b.utxos.find("a:0")->status, c.after.status) << c.name;
    EXPECT_EQ(b.utxos.length(), 1u) << c.name;
  }
}

TEST(WalletState, BuildAndToBuilderShareTheMaps) {
  WalletStateBuilder b = WalletState::empty("w").toBuilder();
  for (int i = 0; i < 100; ++i) b.putUtxo("t:" + std::to_string(i), coin("t", i, 10));
  b.metadata = freezeMap(Value::map({{"k", 1}}));
  b.addresses = b.addresses.put("addr", std::optional<std::string>("label"));
  WalletState s1 = b.build();
  WalletStateBuilder b2 = s1.toBuilder();
  EXPECT_TRUE(b2.utxos.identical(s1.utxos()));
  EXPECT_TRUE(b2.metadata.identical(s1.metadata()));
  EXPECT_TRUE(b2.addresses.identical(s1.addresses()));
  WalletState s2 = std::move(b2).build();
  EXPECT_TRUE(s2.utxos().identical(s1.utxos()));
  EXPECT_TRUE(s2.metadata().identical(s1.metadata()));
  EXPECT_EQ(s2.balance(), 1000);
}

TEST(WalletState, EqualityIsWalletAndVersion) {
  WalletStateBuilder a = WalletState::empty("w").toBuilder();
  a.version = 3;
  WalletStateBuilder b = a;
  b.putUtxo("x:0", coin("x", 0, 99));
  b.name = "other name";
  WalletStateBuilder c = a;
  c.version = 4;
  WalletStateBuilder d = a;
  d.walletId = "w2";
  EXPECT_EQ(a.build(), b.build());
  EXPECT_EQ(a.build().hashCode(), b.build().hashCode());
  EXPECT_NE(a.build(), c.build());
  EXPECT_NE(a.build(), d.build());
}

Value snapshot(std::initializer_list<std::pair<std::string, Value>> changes,
               std::initializer_list<std::string> removed = {}) {
  ValueMapBuilder b;
  b.set("walletId", "w")
      .set("name", "Main")
      .set("isCreated", true)
      .set("networkType", "mainnet")
      .set("walletType", "hd")
      .set("timestamp", "2024-01-02T03:04:05.000Z")
      .set("nextDerivationIndex", 5)
      .set("confirmedBalance", "100")
      .set("unconfirmedBalance", "20")
      .set("reservedBalance", "3")
      .set("version", 9)
      .set("lastModified", "2024-01-03T00:00:00.000Z");
  for (const auto& [k, v] : changes) b.set(k, v);
  for (const auto& k : removed) b.remove(k);
  return std::move(b).buildValue();
}

TEST(WalletState, FromMapTable) {
  struct Case {
    const char* name;
    Value map;
    std::function<void(const WalletState&)> check;
    std::string error;  // expected error text; empty when it reads
  };
  const Case cases[] = {
      {"missing walletType is hd", snapshot({}, {"walletType"}),
       [](const WalletState& s) { EXPECT_EQ(s.walletType(), WalletType::hd); }, ""},
      {"xpub is watch-only", snapshot({{"walletType", "xpub"}}),
       [](const WalletState& s) { EXPECT_EQ(s.walletType(), WalletType::xpub); }, ""},
      {"XPUB is unknown", snapshot({{"walletType", "XPUB"}}), nullptr,
       "Invalid argument(s): Unknown wallet type: XPUB"},
      {"a balance of 1.5 is a format error", snapshot({{"confirmedBalance", "1.5"}}), nullptr,
       "FormatException: Invalid decimal integer: \"1.5\""},
      {"a balance as a number is a type error", snapshot({{"confirmedBalance", 100}}), nullptr,
       "expected decimal text for \"confirmedBalance\", got int"},
      {"missing walletId", snapshot({}, {"walletId"}), nullptr,
       "expected text for \"walletId\", got nothing (key absent)"},
      {"dates as values", snapshot({{"timestamp", at(1704164645)}, {"lastModified", at(1704240000)}}),
       [](const WalletState& s) {
         EXPECT_EQ(s.timestamp(), at(1704164645));
         EXPECT_EQ(s.lastModified(), at(1704240000));
       },
       ""},
      {"dates as ISO text", snapshot({}),
       [](const WalletState& s) {
         EXPECT_EQ(s.timestamp(), at(1704164645));
         EXPECT_TRUE(s.timestamp().isUtc());
       },
       ""},
      {"a bad date text", snapshot({{"timestamp", "yesterday"}}), nullptr, "FormatException"},
      {"isDeleted defaults to false, balances as stored", snapshot({}),
       [](const WalletState& s) {
         EXPECT_FALSE(s.isDeleted());
         EXPECT_EQ(s.confirmedBalance(), 100);
         EXPECT_EQ(s.balance(), 120);
         EXPECT_EQ(s.version(), 9);
         EXPECT_EQ(s.nextDerivationIndex(), 5);
       },
       ""},
      {"addresses, watch addresses and metadata",
       snapshot({{"addresses", Value::map({{"a1", "savings"}, {"a2", nullptr}})},
                 {"watchAddresses", Value::map({{"w1", "p2pkh"}, {"w2", 7}})},
                 {"metadata", Value::map({{"outgoingTransactions", Value::emptyMap()}})}}),
       [](const WalletState& s) {
         EXPECT_EQ(*s.addresses().find("a1"), std::optional<std::string>("savings"));
         EXPECT_EQ(*s.addresses().find("a2"), std::nullopt);
         EXPECT_EQ(*s.watchAddresses().find("w2"), "7");
         EXPECT_TRUE(s.metadata().containsKey("outgoingTransactions"));
       },
       ""},
  };
  for (const auto& c : cases) {
    try {
      WalletState s = WalletState::fromMap(c.map);
      EXPECT_TRUE(c.error.empty()) << c.name << ": read, expected " << c.error;
      if (c.check) c.check(s);
    } catch (const std::exception& e) {
      EXPECT_FALSE(c.error.empty()) << c.name << ": " << errorText(e);
      EXPECT_EQ(errorText(e).substr(0, c.error.size()), c.error) << c.name;
    }
  }
}

TEST(WalletState, SnapshotRoundTripAndRestoredBalancesRecomputed) {
  for (const char* zone : testing::kZones) {
    testing::TzGuard tz(zone);
    WalletStateBuilder b = WalletState::empty("w").toBuilder();
    b.name = "Main";
    b.isCreated = true;
    b.timestamp = DateTime::local(2024, 3, 10, 2, 30);
    BitcoinUtxo reserved = coin("r", 0, 40, UTXOStatus::reserved);
    reserved.reservationExpiresAt = DateTime::local(2024, 11, 3, 1, 30);
    reserved.pluginMetadata = Value::map({{"pluginId", "token"}, {"n", Value::list({1, 2})}});
    b.putUtxo(reserved.key(), reserved);
    b.putUtxo("c:1", coin("c", 1, 500, UTXOStatus::available, 7));
    b.version = 2;
    WalletState s = b.build();

    Value map = s.toMap();
    WalletState back = WalletState::fromMap(map);
    EXPECT_EQ(back, s) << zone;
    EXPECT_EQ(back.timestamp(), s.timestamp()) << zone;
    EXPECT_EQ(back.utxos().length(), 2u) << zone;
    EXPECT_TRUE(back.utxos().find("r:0")->identical(reserved)) << zone << " " << back.utxos().find("r:0")->toMap();
    EXPECT_EQ(back.toMap(), map) << zone;

    // Stored balances that disagree with the coins are replaced on restore.
    Value tampered = map.with("confirmedBalance", "999999").with("reservedBalance", "0");
    WalletStateBuilder restored = WalletState::fromMap(tampered).toBuilder();
    EXPECT_EQ(restored.confirmedBalance, 999999);
    restored.recomputeBalances();
    EXPECT_EQ(restored.confirmedBalance, 500) << zone;
    EXPECT_EQ(restored.reservedBalance, 40) << zone;
  }
}

TEST(BitcoinUtxoMap, FromMapTable) {
  auto base = [](std::initializer_list<std::pair<std::string, Value>> changes,
                 std::initializer_list<std::string> removed = {}) {
    ValueMapBuilder b;
    b.set("txid", "ab")
        .set("vout", 2)
        .set("satoshis", "1500")
        .set("scriptPubKey", "76a9")
        .set("address", "1Addr")
        .set("status", "reserved")
        .set("createdAt", "2024-01-01T00:00:00.000Z")
        .set("updatedAt", "2024-01-02T00:00:00.000");
    for (const auto& [k, v] : changes) b.set(k, v);
    for (const auto& k : removed) b.remove(k);
    return std::move(b).buildValue();
  };
  struct Case {
    const char* name;
    Value map;
    std::function<void(const BitcoinUtxo&)> check;
    std::string error;
  };
  const Case cases[] = {
      {"required keys only", base({}),
       [](const BitcoinUtxo& u) {
         EXPECT_EQ(u.key(), "ab:2");
         EXPECT_EQ(u.satoshis, 1500);
         EXPECT_EQ(u.status, UTXOStatus::reserved);
         EXPECT_EQ(u.blockHeight, std::nullopt);
         EXPECT_EQ(u.pluginMetadata, std::nullopt);
         EXPECT_TRUE(u.createdAt.isUtc());
         EXPECT_FALSE(u.updatedAt.isUtc());
       },
       ""},
      {"a coin without status is available", base({}, {"status"}),
       [](const BitcoinUtxo& u) { EXPECT_EQ(u.status, UTXOStatus::available); }, ""},
      {"an unknown status is available", base({{"status", "Spent"}}),
       [](const BitcoinUtxo& u) { EXPECT_EQ(u.status, UTXOStatus::available); }, ""},
      {"an unknown statusBeforeReservation is none", base({{"statusBeforeReservation", "held"}}),
       [](const BitcoinUtxo& u) { EXPECT_EQ(u.statusBeforeReservation, std::nullopt); }, ""},
      {"a known statusBeforeReservation", base({{"statusBeforeReservation", "pending"}}),
       [](const BitcoinUtxo& u) { EXPECT_EQ(u.statusBeforeReservation, UTXOStatus::pending); }, ""},
      {"pluginMetadata null is none", base({{"pluginMetadata", nullptr}}),
       [](const BitcoinUtxo& u) { EXPECT_EQ(u.pluginMetadata, std::nullopt); }, ""},
      {"pluginMetadata map is kept", base({{"pluginMetadata", Value::map({{"pluginId", "p"}})}}),
       [](const BitcoinUtxo& u) { EXPECT_EQ(u.pluginMetadata, Value::map({{"pluginId", "p"}})); }, ""},
      {"dates as values", base({{"createdAt", at(5)}, {"reservationExpiresAt", at(9)}}),
       [](const BitcoinUtxo& u) {
         EXPECT_EQ(u.createdAt, at(5));
         EXPECT_EQ(u.reservationExpiresAt, at(9));
       },
       ""},
      {"optional integers", base({{"blockHeight", 800000}, {"confirmations", 6}, {"derivationIndex", 3}}),
       [](const BitcoinUtxo& u) {
         EXPECT_EQ(u.blockHeight, 800000);
         EXPECT_EQ(u.confirmations, 6);
         EXPECT_EQ(u.derivationIndex, 3);
       },
       ""},
      {"satoshis beyond 64 bits", base({{"satoshis", "99999999999999999999999"}}),
       [](const BitcoinUtxo& u) { EXPECT_EQ(u.satoshis.toString(), "99999999999999999999999"); }, ""},
      {"missing txid", base({}, {"txid"}), nullptr, "expected text for \"txid\", got nothing (key absent)"},
      {"vout as text", base({{"vout", "2"}}), nullptr, "expected int for \"vout\", got text"},
      {"satoshis not decimal", base({{"satoshis", "1e3"}}), nullptr, "FormatException"},
      {"missing updatedAt", base({}, {"updatedAt"}), nullptr, "expected datetime or ISO-8601 text for \"updatedAt\""},
      {"bad date text", base({{"createdAt", "1st of May"}}), nullptr, "FormatException"},
  };
  for (const auto& c : cases) {
    try {
      BitcoinUtxo u = BitcoinUtxo::fromMap(c.map);
      EXPECT_TRUE(c.error.empty()) << c.name << ": read, expected " << c.error;
      if (c.check) c.check(u);
      EXPECT_TRUE(BitcoinUtxo::fromMap(u.toMap()).identical(u)) << c.name;
    } catch (const std::exception& e) {
      EXPECT_FALSE(c.error.empty()) << c.name << ": " << errorText(e);
      EXPECT_EQ(errorText(e).substr(0, c.error.size()), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace qm::wallet
