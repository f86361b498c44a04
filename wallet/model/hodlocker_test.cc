#include "wallet/model/hodlocker.h"

#include <gtest/gtest.h>

#include "platform/bitcoin/keys.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "wallet/model/model_test_support.h"

namespace qm::wallet {
namespace {

// A stand-in of the contract's tail: its real first ten bytes, then filler,
// 807 bytes in all. The rules of the script form do not depend on the rest.
bsv::Bytes standInTail() {
  bsv::Bytes tail = bsv::fromHex("6100790400" "65cd1d9f69");
  for (std::size_t i = tail.size(); i < HodlockerTemplate::kTailSize; ++i) {
    tail.push_back(static_cast<std::uint8_t>((i * 37) % 251));
  }
  return tail;
}

const bsv::Hash160 kOwner = [] {
  bsv::Hash160 h{};
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(0xA0 + i);
  return h;
}();
const std::string kOwnerHex = bsv::toHex(kOwner);

TEST(Hodlocker, HeightsRoundTripInTheirScriptForms) {
  const HodlockerTemplate t(standInTail());
  struct Case {
    std::int64_t height;
    const char* heightHex;  // the height's opcode and bytes, from hex digit 246 on
  };
  const Case cases[] = {
      {1, "51"},          {16, "60"},           {17, "0111"},
      {127, "017f"},      {128, "028000"},      {255, "02ff00"},
      {32768, "03008000"}, {8388607, "03ffff7f"}, {499999999, "04ff64cd1d"},
  };
  for (const Case& c : cases) {
    const std::string hex = t.lockingScript(kOwner, c.height).toHex();
    SCOPED_TRACE(c.height);
    EXPECT_TRUE(hex.starts_with(HodlockerTemplate::prefixHex() + kOwnerHex + c.heightHex));
    EXPECT_TRUE(hex.ends_with(t.tailHex()));
    EXPECT_EQ(t.parseHex(hex), HodlockerLock(kOwnerHex, c.height));
  }
  // 103 + 20 + 1 + 3 + 807 bytes for a 3-byte height.
  EXPECT_EQ(t.lockingScript(kOwner, 8388607).size(), 934u);
}

TEST(Hodlocker, ScriptsNotOfTheFormAreRefused) {
  const HodlockerTemplate t(standInTail());
  const std::string head = HodlockerTemplate::prefixHex() + kOwnerHex;
  std::string alteredTail = t.tailHex();
  alteredTail.back() = alteredTail.back() == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string hex;
  };
  const Case cases[] = {
      {"negative height (push 01 80)", head + "0180" + t.tailHex()},
      {"non-minimal height (push 02 05 00)", head + "020500" + t.tailHex()},
      {"minimal-looking zero (push 01 00)", head + "0100" + t.tailHex()},
      {"altered tail", head + "03ffff7f" + alteredTail},
      {"tail missing", head + "03ffff7f"},
      {"extra byte after the tail", head + "03ffff7f" + t.tailHex() + "00"},
      {"height OP_0", head + "00" + t.tailHex()},
      {"height push of 5 bytes", head + "050000000001" + t.tailHex()},
      {"push longer than the text", head + "04ff"},
      {"altered prefix", "21" + head.substr(2) + "60" + t.tailHex()},
      {"not hex in the hash", HodlockerTemplate::prefixHex() + std::string(40, 'x') + "60" + t.tailHex()},
      {"empty", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(t.parseHex(c.hex), std::nullopt) << c.name;
  // Upper case is read like lower case.
  std::string upper = head + "60" + t.tailHex();
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(t.parseHex(upper), HodlockerLock(kOwnerHex, 16));
}

TEST(Hodlocker, LockHeightsTheContractCouldNeverUnlockAreNotWritten) {
  const HodlockerTemplate t(standInTail());
  for (std::int64_t height : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{500000000}, std::int64_t{1} << 40}) {
    try {
      t.lockingScript(kOwner, height);
      ADD_FAILURE() << height;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.name(), "lockHeight") << height;
    }
  }
}

TEST(Hodlocker, LooksLikeNeedsOnlyThePrefix) {
  EXPECT_TRUE(HodlockerLock::looksLike(HodlockerTemplate::prefixHex()));
  EXPECT_TRUE(HodlockerLock::looksLike("2097DFD7" + HodlockerTemplate::prefixHex().substr(8) + "00"));
  EXPECT_FALSE(HodlockerLock::looksLike(HodlockerTemplate::prefixHex().substr(0, 205)));
  EXPECT_FALSE(HodlockerLock::looksLike("76a914" + std::string(40, '0') + "88ac"));
  // A script that does not begin with the prefix is answered without the tail.
  EXPECT_EQ(HodlockerLock::parseHex("76a914" + std::string(40, '0') + "88ac"), std::nullopt);
}

TEST(Hodlocker, UnlockSize) {
  // P = L + varint(L) + 156, U = P + push(P) + 108, size = U + varint(U) + 84.
  struct Case {
    std::int64_t length;
    std::int64_t size;
  };
  const Case cases[] = {
      {934, 1291},  // P 1093, U 1204
      {100, 455},   // P 257, U 368
      {10, 364},    // P 167 (a 2-byte push), U 277
      {0, 354},     // P 157, U 267
  };
  for (const Case& c : cases) EXPECT_EQ(HodlockerLock::unlockSize(c.length), c.size) << c.length;
}

TEST(Hodlocker, LockedSatoshisCountLiveHodlockerCoinsOnly) {
  using testing::coin;
  const Value hodl = Value::map({{"pluginId", "hodlocker"}, {"scriptType", "hodlocker"}});
  const Value other = Value::map({{"pluginId", "pushdrop"}});
  auto with = [](BitcoinUtxo u, std::optional<Value> meta) {
    u.pluginMetadata = std::move(meta);
    return u;
  };
  const std::vector<BitcoinUtxo> coins = {
      with(coin("a", 0, 1000), hodl),
      with(coin("a", 1, 2000, UTXOStatus::pending), hodl),
      with(coin("a", 2, 4000, UTXOStatus::reserved), hodl),
      with(coin("a", 3, 8000, UTXOStatus::spent), hodl),
      with(coin("a", 4, 16000, UTXOStatus::voided), hodl),
      with(coin("a", 5, 32000), other),
      with(coin("a", 6, 64000), std::nullopt),
      with(coin("a", 7, 128000), Value::map({{"pluginId", 5}})),
  };
  EXPECT_EQ(HodlockerLock::lockedSatoshis(coins), BigInt(7000));
  EXPECT_EQ(HodlockerLock::lockedSatoshis({}), BigInt(0));
  EXPECT_TRUE(HodlockerLock::isLockedCoin(coins[3]));
  EXPECT_FALSE(HodlockerLock::isLockedCoin(coins[5]));
  EXPECT_FALSE(HodlockerLock::isLockedCoin(coins[6]));
}

TEST(Hodlocker, LockValueAddressAndMetadata) {
  const HodlockerLock lock("751E76E8199196D454941C45D1B3A323F1433BD6", 800000);
  EXPECT_EQ(lock.ownerPubkeyHash(), "751e76e8199196d454941c45d1b3a323f1433bd6");
  EXPECT_EQ(lock.toString(), "HodlockerLock(751e76e8199196d454941c45d1b3a323f1433bd6 until 800000)");
  // The key hash of the generator point's compressed key.
  EXPECT_EQ(lock.ownerAddress(bsv::Network::mainnet), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
  EXPECT_EQ(lock.ownerAddress(bsv::Network::testnet), "mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r");
  const Value meta = lock.metadata(bsv::Network::mainnet);
  EXPECT_EQ(meta.asMap().keys(), (std::vector<std::string>{"pluginId", "scriptType", "lockHeight", "ownerAddress"}));
  EXPECT_EQ(meta["pluginId"], Value("hodlocker"));
  EXPECT_EQ(meta["scriptType"], Value("hodlocker"));
  EXPECT_EQ(meta["lockHeight"], Value(800000));
  EXPECT_EQ(meta["ownerAddress"], Value("1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH"));
  EXPECT_NE(lock, HodlockerLock(lock.ownerPubkeyHash(), 800001));
  EXPECT_THROW(HodlockerLock("abc", 1), ArgumentError);
}

// ---- the shipped contract tail ----

// Skips when the build has no tail file; a file with other bytes fails.
#define SKIP_WITHOUT_SHIPPED_TAIL()                                                          \
  do {                                                                                       \
    if (auto reason = HodlockerTemplate::standardUnavailableReason()) {                      \
      if (reason->find("was made without") != std::string::npos) GTEST_SKIP() << *reason;    \
      FAIL() << *reason;                                                                     \
    }                                                                                        \
  } while (false)

TEST(HodlockerShippedTail, IsThePinnedBytes) {
  SKIP_WITHOUT_SHIPPED_TAIL();
  const HodlockerTemplate& t = HodlockerTemplate::standard();
  EXPECT_EQ(t.tail().size(), 807u);
  EXPECT_EQ(bsv::toHex(crypto::sha256(t.tail())), HodlockerTemplate::kTailSha256);
  EXPECT_TRUE(t.tailHex().starts_with("610079040065cd1d9f69"));
}

TEST(HodlockerShippedTail, BuildsAndReadsA934ByteScript) {
  SKIP_WITHOUT_SHIPPED_TAIL();
  const HodlockerLock lock(std::string(40, '0'), 8388607);
  const bsv::Script script = lock.lockingScript();
  EXPECT_EQ(script.size(), 934u);
  // The tail is the script's bytes from hex digit 254 on.
  EXPECT_EQ(script.toHex().substr(254), HodlockerTemplate::standard().tailHex());
  EXPECT_EQ(HodlockerLock::parse(script), lock);
  EXPECT_EQ(HodlockerLock::unlockSize(static_cast<std::int64_t>(script.size())), 1291);
  for (std::int64_t height : {16, 17, 128, 8388607, 499999999}) {
    EXPECT_EQ(HodlockerLock::parse(HodlockerLock(kOwnerHex, height).lockingScript()), HodlockerLock(kOwnerHex, height));
  }
}

TEST(HodlockerShippedTail, WithoutItTheWalletSaysWhatIsMissing) {
  const auto reason = HodlockerTemplate::standardUnavailableReason();
  const std::string script = HodlockerTemplate::prefixHex() + kOwnerHex + "60";
  if (!reason) {
    // Installed: a script cut short after the height is simply not a lock.
    EXPECT_EQ(HodlockerLock::parseHex(script), std::nullopt);
    return;
  }
  EXPECT_NE(reason->find("resources/hodlocker/tail.hex"), std::string::npos) << *reason;
  try {
    HodlockerLock::parseHex(script);
    ADD_FAILURE() << "no error";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), *reason);
  }
  EXPECT_THROW(HodlockerLock(kOwnerHex, 100).lockingScript(), StateError);
}

}  // namespace
}  // namespace qm::wallet
