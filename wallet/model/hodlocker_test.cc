/*
 * Checks the locking script of a HODLocker coin from three sides: the text form that is built and
 * read back, the sizes and metadata derived from it, and the contract itself run by the script
 * interpreter. The first group builds its templates over a made-up tail, so it tests the layout of
 * prefix, owner hash, height and tail apart from the contract's own bytes; its remaining tests
 * need no template or only the prefix. The later group takes the tail from the standard template,
 * compares it with its pinned digest, and then signs real spends against it. The owner hash
 * defined below is shared by both groups.
 */
#include "wallet/model/hodlocker.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/sighash.h"
#include "platform/bitcoin/transaction.h"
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
    // The filler depends on the index alone, so every call gives the same bytes: the first one, at
    // index 10, is 370 % 251 = 119. Two templates built from it therefore hold equal tails.
    tail.push_back(static_cast<std::uint8_t>((i * 37) % 251));
  }
  return tail;
}

// Twenty different bytes, 0xA0 up to 0xB3, so that a hash written reversed, shifted or cut short
// would not match by chance.
const bsv::Hash160 kOwner = [] {
  bsv::Hash160 h{};
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(0xA0 + i);
  return h;
}();
// Must stay below the hash it is made from: within one source file such constants are initialised
// in the order of their definitions.
const std::string kOwnerHex = bsv::toHex(kOwner);

TEST(Hodlocker, HeightsRoundTripInTheirScriptForms) {
  const HodlockerTemplate t(standInTail());
  struct Case {
    std::int64_t height;
    const char* heightHex;  // the height's opcode and bytes, from hex digit 246 on
  };
  // The heights sit on the edges of the script number forms. 1 to 16 are single opcodes, 0x51 to
  // 0x60; from 17 on a length byte is followed by the number, lowest byte first. The top bit of
  // the last byte is the sign, so 127 fits in one byte (7f) while 128 needs a zero byte after it
  // (80 00), and 255 and 32768 likewise. 499999999 is the greatest height accepted.
  const Case cases[] = {
      {1, "51"},          {16, "60"},           {17, "0111"},
      {127, "017f"},      {128, "028000"},      {255, "02ff00"},
      {32768, "03008000"}, {8388607, "03ffff7f"}, {499999999, "04ff64cd1d"},
  };
  for (const Case& c : cases) {
    const std::string hex = t.lockingScript(kOwner, c.height).toHex();
    SCOPED_TRACE(c.height);
    // The start and the end are compared separately, because the height between them varies in
    // length. Neither check would notice a stray byte between height and tail; reading the script
    // back below covers that.
    EXPECT_TRUE(hex.starts_with(HodlockerTemplate::prefixHex() + kOwnerHex + c.heightHex));
    EXPECT_TRUE(hex.ends_with(t.tailHex()));
    EXPECT_EQ(t.parseHex(hex), HodlockerLock(kOwnerHex, c.height));
  }
  // 103 + 20 + 1 + 3 + 807 bytes for a 3-byte height.
  EXPECT_EQ(t.lockingScript(kOwner, 8388607).size(), 934u);
}

// Reading is strict: a script is taken as a lock only if it is exactly what the writer would
// produce, so each case here departs from the form in one place and must give no result rather
// than an exception.
TEST(Hodlocker, ScriptsNotOfTheFormAreRefused) {
  const HodlockerTemplate t(standInTail());
  const std::string head = HodlockerTemplate::prefixHex() + kOwnerHex;
  std::string alteredTail = t.tailHex();
  // Swaps the last digit for one that surely differs, whatever the tail ends in, and keeps the
  // length, so that only the content of the tail can cause the refusal.
  alteredTail.back() = alteredTail.back() == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string hex;
  };
  // Heights have one accepted spelling each. 5 pushed as 05 00 is refused because it has its own
  // opcode, 0x55; a last byte of 80 has the sign bit set; zero is refused both as a push and as
  // OP_0. The push 04 ff promises four bytes with only one left, so the reader has to check the
  // remaining length before it takes them. The altered prefix changes just the first byte, from 20
  // to 21.
  const Case cases[] = {
      {"negative height (push 01 80)", head + "0180" + t.tailHex()},
      {"non-minimal height (push 02 05 00)", head + "020500" + t.tailHex()},
      {"minimal-looking zero (push 01 00)", head + "0100" + t.tailHex()},
      {"altered tail", head + "03ffff7f" + alteredTail},
      {"nothing after the height", head + "03ffff7f"},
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
  // The cast to unsigned char comes first because std::toupper is undefined for a negative char
  // value.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(t.parseHex(upper), HodlockerLock(kOwnerHex, 16));
}

// The writer takes heights from 1 to 499999999. From 500000000 on, a transaction's lock time is
// read as a time in seconds and not as a block height, so such a number could not serve as a
// height. The last value, 2 to the power of 40, does not even fit in the 32 bits of a lock time.
TEST(Hodlocker, LockHeightsTheContractCouldNeverUnlockAreNotWritten) {
  const HodlockerTemplate t(standInTail());
  for (std::int64_t height : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{500000000}, std::int64_t{1} << 40}) {
    try {
      t.lockingScript(kOwner, height);
      // Reached only if no exception was thrown, which is what makes a silently accepted height
      // fail the test.
      ADD_FAILURE() << height;
    } catch (const ArgumentError& e) {
      // The name of the argument is checked as well, so that an ArgumentError raised over the
      // owner hash would not pass for a refused height.
      EXPECT_EQ(e.name(), "lockHeight") << height;
    }
  }
}

// This is the cheap test before a full read: a true answer says nothing about the height or the
// tail, so callers still need the parse.
TEST(Hodlocker, LooksLikeNeedsOnlyThePrefix) {
  EXPECT_TRUE(HodlockerLock::looksLike(HodlockerTemplate::prefixHex()));
  // The first eight digits are given in upper case and the rest as the template writes them, so
  // the comparison must ignore case even within one text.
  EXPECT_TRUE(HodlockerLock::looksLike("2097DFD7" + HodlockerTemplate::prefixHex().substr(8) + "00"));
  // The prefix is 103 bytes, or 206 hex digits; 205 is one digit short and has to be refused
  // without reading past the end.
  EXPECT_FALSE(HodlockerLock::looksLike(HodlockerTemplate::prefixHex().substr(0, 205)));
  EXPECT_FALSE(HodlockerLock::looksLike("76a914" + std::string(40, '0') + "88ac"));
  // A script that does not begin with the prefix is refused on that alone.
  EXPECT_EQ(HodlockerLock::parseHex("76a914" + std::string(40, '0') + "88ac"), std::nullopt);
}

TEST(Hodlocker, UnlockSize) {
  // P = L + varint(L) + 156, U = P + push(P) + 108, size = U + varint(U) + 84.
  struct Case {
    std::int64_t length;
    std::int64_t size;
  };
  // The lengths are chosen to take different branches of the two variable-size terms. For 934:
  // varint 3, so P = 934 + 3 + 156 = 1093; a push of that takes 3 bytes, so U = 1093 + 3 + 108 =
  // 1204; the varint of U is 3, so the size is 1204 + 3 + 84 = 1291. For 100 the script's varint
  // is 1 byte, but P = 257 is just beyond 255, so the push still takes 3 bytes.
  const Case cases[] = {
      {934, 1291},  // P 1093, U 1204
      {100, 455},   // P 257, U 368
      {10, 364},    // P 167 (a 2-byte push), U 277
      {0, 354},     // P 157, U 267
  };
  for (const Case& c : cases) EXPECT_EQ(HodlockerLock::unlockSize(c.length), c.size) << c.length;
}

// Two conditions must both hold for a coin to count in the sum: its metadata names the hodlocker
// plugin, and its status is neither spent nor voided. Pending and reserved coins still count.
TEST(Hodlocker, LockedSatoshisCountLiveHodlockerCoinsOnly) {
  using testing::coin;
  const Value hodl = Value::map({{"pluginId", "hodlocker"}, {"scriptType", "hodlocker"}});
  const Value other = Value::map({{"pluginId", "pushdrop"}});
  auto with = [](BitcoinUtxo u, std::optional<Value> meta) {
    u.pluginMetadata = std::move(meta);
    return u;
  };
  // Each amount is double the one before, so every selection of coins has its own sum and a wrong
  // total tells which coins were counted. 7000 is 1000 + 2000 + 4000, the available, pending and
  // reserved coins. The last coin has a number as its plugin id, which must read as no match and
  // not throw.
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
  // This coin is spent, yet it is a locked coin: the question looks at the metadata only, and the
  // status matters just for the sum.
  EXPECT_TRUE(HodlockerLock::isLockedCoin(coins[3]));
  EXPECT_FALSE(HodlockerLock::isLockedCoin(coins[5]));
  EXPECT_FALSE(HodlockerLock::isLockedCoin(coins[6]));
}

TEST(Hodlocker, LockValueAddressAndMetadata) {
  // The hash is given in upper case and comes back in lower case, so locks made from either
  // spelling compare equal and print alike.
  const HodlockerLock lock("751E76E8199196D454941C45D1B3A323F1433BD6", 800000);
  EXPECT_EQ(lock.ownerPubkeyHash(), "751e76e8199196d454941c45d1b3a323f1433bd6");
  EXPECT_EQ(lock.toString(), "HodlockerLock(751e76e8199196d454941c45d1b3a323f1433bd6 until 800000)");
  // The key hash of the generator point's compressed key.
  EXPECT_EQ(lock.ownerAddress(bsv::Network::mainnet), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
  EXPECT_EQ(lock.ownerAddress(bsv::Network::testnet), "mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r");
  const Value meta = lock.metadata(bsv::Network::mainnet);
  // The order of the keys is part of the expectation, not only their presence.
  EXPECT_EQ(meta.asMap().keys(), (std::vector<std::string>{"pluginId", "scriptType", "lockHeight", "ownerAddress"}));
  EXPECT_EQ(meta["pluginId"], Value("hodlocker"));
  EXPECT_EQ(meta["scriptType"], Value("hodlocker"));
  EXPECT_EQ(meta["lockHeight"], Value(800000));
  EXPECT_EQ(meta["ownerAddress"], Value("1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH"));
  // One block of difference in the height makes two locks unequal, even with the same owner.
  EXPECT_NE(lock, HodlockerLock(lock.ownerPubkeyHash(), 800001));
  // Three digits cannot be a 20-byte hash, and the constructor refuses them, so a lock object
  // never holds a hash of that length.
  EXPECT_THROW(HodlockerLock("abc", 1), ArgumentError);
}

// ---- the shipped contract tail ----

TEST(HodlockerShippedTail, IsThePinnedBytes) {
  const HodlockerTemplate& t = HodlockerTemplate::standard();
  EXPECT_EQ(t.tail().size(), 807u);
  // The digest covers all 807 bytes; the two checks after it look only at the ends, and make a
  // wrong file easier to recognise when the digest fails.
  EXPECT_EQ(bsv::toHex(crypto::sha256(t.tail())), HodlockerTemplate::kTailSha256);
  EXPECT_TRUE(t.tailHex().starts_with("610079040065cd1d9f69"));
  EXPECT_TRUE(t.tailHex().ends_with("7777777777777777"));
}

TEST(HodlockerShippedTail, BuildsAndReadsA934ByteScript) {
  // 8388607 is the greatest height that fits in three bytes, and gives 103 + 20 + 4 + 807 = 934
  // bytes.
  const HodlockerLock lock(std::string(40, '0'), 8388607);
  const bsv::Script script = lock.lockingScript();
  EXPECT_EQ(script.size(), 934u);
  // The tail is the script's bytes from hex digit 254 on.
  EXPECT_EQ(script.toHex().substr(254), HodlockerTemplate::standard().tailHex());
  EXPECT_EQ(HodlockerLock::parse(script), lock);
  EXPECT_EQ(HodlockerLock::unlockSize(static_cast<std::int64_t>(script.size())), 1291);
  // One height for each length of the height field: a lone opcode, then pushes of one, two, three
  // and four bytes.
  for (std::int64_t height : {16, 17, 128, 8388607, 499999999}) {
    EXPECT_EQ(HodlockerLock::parse(HodlockerLock(kOwnerHex, height).lockingScript()), HodlockerLock(kOwnerHex, height));
  }
  // A script cut short after the height is simply not a lock.
  EXPECT_EQ(HodlockerLock::parseHex(HodlockerTemplate::prefixHex() + kOwnerHex + "60"), std::nullopt);
}

// The digest the build checks the tail file with agrees with the crypto
// layer's SHA-256 on both sides of every padding boundary, and refuses text
// that is not an even run of hex digits.
TEST(HodlockerShippedTail, TheBuildsDigestIsSha256) {
  // SHA-256 adds one marker byte and an 8-byte length before it fills up 64-byte blocks. So 55
  // bytes still fit in one block (55 + 1 + 8 = 64) and 56 need a second; 119 and 120 are the same
  // edge one block later.
  for (std::size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 807u, 1000u}) {
    bsv::Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) % 256);
    const std::string hex = bsv::toHex(bytes);
    const std::array<char, 64> digest = sha256OfHexText(hex);
    EXPECT_EQ(std::string(digest.data(), digest.size()), bsv::toHex(crypto::sha256(bytes))) << length;
  }
  const std::array<char, 64> upper = sha256OfHexText("ABCDEF");
  EXPECT_EQ(std::string(upper.data(), upper.size()), bsv::toHex(crypto::sha256(bsv::fromHex("abcdef"))));
  // An odd number of digits, no hex digit at all, and a bad digit after a good one. The answer is
  // an array of zero chars, which cannot be mistaken for a digest, since a digest consists of
  // printable hex digits.
  for (std::string_view notHex : {"abc", "zz", "0g"}) {
    EXPECT_EQ(sha256OfHexText(notHex), (std::array<char, 64>{})) << notHex;
  }
  // Evaluated while compiling, so the check has to remain usable in a constant expression or this
  // test no longer builds.
  static_assert(isPinnedHodlockerTail(std::string_view()) == false);
  const std::string shipped = HodlockerTemplate::standard().tailHex();
  EXPECT_TRUE(isPinnedHodlockerTail(shipped));
  std::string changed = shipped;
  // Changes one digit in the middle and keeps the length, so neither a length check nor a look at
  // the ends would be enough to notice it.
  changed[100] = changed[100] == '0' ? '1' : '0';
  EXPECT_FALSE(isPinnedHodlockerTail(changed));
  EXPECT_FALSE(isPinnedHodlockerTail(shipped + "00"));
}

// The shipped contract run by the script interpreter: the owner's key spends
// the coin once the spending transaction's lock time has reached the height,
// and nothing else does.
TEST(HodlockerShippedTail, TheContractLetsOnlyTheOwnerSpendFromItsHeightOn) {
  const bsv::PrivateKey owner = bsv::PrivateKey::fromHex(std::string(62, '0') + "2a");
  const bsv::PrivateKey stranger = bsv::PrivateKey::fromHex(std::string(62, '0') + "2b");
  const bsv::Address ownerAddress = bsv::Address::fromPublicKey(owner.publicKey(), bsv::Network::testnet);
  constexpr std::int64_t kHeight = 700;
  constexpr std::uint64_t kSats = 50000;
  // Only the hash of the owner's address enters the script; the network chosen for the address
  // plays no part in the spend.
  const bsv::TxOutput locked{kSats, HodlockerLock(bsv::toHex(ownerAddress.hash), kHeight).lockingScript()};

  // The defaults describe a spend the contract accepts. Each refused case below changes a single
  // field, so its refusal can be put down to that field.
  struct Spend {
    std::uint32_t lockTime = kHeight;
    // One below the final value. If every input had the final sequence 0xFFFFFFFF, the
    // transaction's lock time would not be enforced.
    std::uint32_t sequence = 0xFFFFFFFEu;
    // Null stands for the owner's key.
    const bsv::PrivateKey* signer = nullptr;
    bool preimageOfAnotherTransaction = false;
  };
  // The spend to the owner's address, signed, its preimage pushed last.
  const auto spendOf = [&](const Spend& s) {
    bsv::Transaction tx;
    tx.version = 1;
    tx.lockTime = s.lockTime;
    bsv::TxInput input;
    input.prevout.txid = bsv::hashFromDisplayHex(std::string(64, 'c'));
    input.prevout.index = 0;
    input.sequence = s.sequence;
    tx.inputs.push_back(input);
    tx.outputs.push_back(bsv::TxOutput{kSats - 500, ownerAddress.lockingScript()});
    // Copied before the unlocking script is set, and one satoshi lower in its output, so it
    // differs from the spend in just the part that the preimage commits to through the outputs.
    bsv::Transaction other = tx;
    other.outputs[0].satoshis -= 1;
    bsv::SighashCache otherCache(other);
    bsv::SighashCache cache(tx);
    // Only the pushed preimage is ever switched; the signature below is always made over the real
    // transaction. The refused case therefore carries a valid signature beside a preimage that
    // does not belong to it.
    const bsv::Bytes preimage = bsv::forkIdPreimage(s.preimageOfAnotherTransaction ? otherCache : cache, 0,
                                                    locked.lockingScript, kSats, bsv::sighash::kAll | bsv::sighash::kForkId);
    const bsv::PrivateKey& signer = s.signer ? *s.signer : owner;
    bsv::Script unlocking;
    // The order of the pushes is what the contract expects on the stack: signature, public key,
    // then the preimage on top.
    unlocking.addData(bsv::signInput(cache, 0, locked, signer));
    unlocking.addData(signer.publicKey().serialize(true));
    unlocking.addData(preimage);
    // The script can be set after signing, because a signature hash does not cover the unlocking
    // scripts of the inputs.
    tx.inputs[0].unlockingScript = std::move(unlocking);
    return tx;
  };

  // Many lock times, so that the contract's own signature over the preimage
  // comes out both low and high.
  for (std::uint32_t lockTime = kHeight; lockTime < kHeight + 24; ++lockTime) {
    EXPECT_EQ(bsv::verifySpend(spendOf({.lockTime = lockTime}), 0, locked), bsv::ScriptError::kOk) << lockTime;
  }
  struct Case {
    const char* name;
    Spend spend;
  };
  // 500000000 is greater than 700 as a plain number, yet it must be refused: from that value on a
  // lock time counts seconds, so comparing the numbers alone would let the coin go early.
  const Case refused[] = {
      {"lock time one block short", {.lockTime = kHeight - 1}},
      {"no lock time", {.lockTime = 0}},
      {"lock time read as a time", {.lockTime = 500000000}},
      {"final sequence, which switches the lock time off", {.sequence = 0xFFFFFFFFu}},
      {"another key", {.signer = &stranger}},
      {"the preimage of another transaction", {.preimageOfAnotherTransaction = true}},
  };
  for (const Case& c : refused) {
    // Only the refusal is checked, not which error the interpreter gives.
    EXPECT_NE(bsv::verifySpend(spendOf(c.spend), 0, locked), bsv::ScriptError::kOk) << c.name;
  }
}

}  // namespace
}  // namespace qm::wallet
