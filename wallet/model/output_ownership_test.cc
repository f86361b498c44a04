/*
 * Checks the script recognisers and the ownership rules against scripts built from small fixed
 * keys. ownerKey gives the keys, addressOf their mainnet addresses, and ownsOnly turns a set of
 * addresses into the predicate that stands for a wallet's owned or watched addresses. Most rules
 * are tested as tables of named cases, and the name is printed when a case fails.
 */
#include "wallet/model/output_ownership.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/templates.h"
#include "platform/crypto/ec_keys.h"

namespace qm::wallet {
namespace {

using bsv::Network;

// Puts `n` in the last byte of an otherwise zero scalar, so the same number gives the same key in
// each test. Use 1 to 255: zero is not a valid private key, and the cast keeps only the low byte,
// so 257 would give the key of 1.
crypto::PublicKey ownerKey(int n) {
  crypto::Bytes32 scalar{};
  scalar[31] = static_cast<std::uint8_t>(n);
  return crypto::PublicKey::fromScalar(scalar);
}

std::string addressOf(const crypto::PublicKey& key, bool compressed = true) {
  return bsv::Address::fromPublicKey(key, Network::mainnet, compressed).toString();
}

// The set is moved into the closure, so the predicate owns its addresses and may outlive the
// caller's set.
AddressPredicate ownsOnly(std::set<std::string> addresses) {
  return [addresses = std::move(addresses)](const std::string& a) { return addresses.contains(a); };
}

// A well-formed P2PKH script with a filler hash, for cases where only the kind of script matters.
const std::string kOwnedP2pkh = "76a914" + std::string(40, 'a') + "88ac";

TEST(OutputOwnership, P2pkhRecogniser) {
  struct Case {
    const char* name;
    std::string hex;
    bool expected;
  };
  // The 26-byte and 24-byte rows have 52 and 48 characters and fail on length. The row with z's
  // has the right 50 characters, so it gets past the length check and is refused when the hex is
  // decoded.
  const Case cases[] = {
      {"lower case", kOwnedP2pkh, true},
      {"upper case", "76A914" + std::string(40, 'B') + "88AC", true},
      {"26 bytes with the same start and end", "76a914" + std::string(42, 'a') + "88ac", false},
      {"24 bytes", "76a914" + std::string(38, 'a') + "88ac", false},
      {"not hex in the middle", "76a914" + std::string(40, 'z') + "88ac", false},
      {"empty", "", false},
      {"P2SH", "a914" + std::string(40, 'a') + "87", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isP2pkhScript(c.hex), c.expected) << c.name;
}

TEST(OutputOwnership, P2pkKeyAndItsTwoAddresses) {
  const auto key = ownerKey(7);
  const std::string compressedScript = bsv::p2pkLockingScript(key.serialize(true)).toHex();
  const std::string uncompressedScript = bsv::p2pkLockingScript(key.serialize(false)).toHex();

  EXPECT_EQ(p2pkPublicKeyHex(compressedScript), key.toHex());
  // Any case in, lower case out.
  std::string upper = uncompressedScript;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(p2pkPublicKeyHex(upper), bsv::toHex(key.serialize(false)));
  // Whichever encoding the script holds, both addresses, compressed first.
  const std::vector<std::string> both = {addressOf(key, true), addressOf(key, false)};
  EXPECT_EQ(p2pkAddresses(compressedScript, Network::mainnet), both);
  EXPECT_EQ(p2pkAddresses(uncompressedScript, Network::mainnet), both);

  // A 33-byte push that is no point of the curve is still P2PK, with no address.
  const std::string offCurve = "21" + std::string("05") + std::string(64, '1') + "ac";
  // The byte 21 pushes 33 bytes, here 05 and 32 bytes of 11. That is the shape of a P2PK key, but
  // 05 does not begin a valid encoding.
  EXPECT_TRUE(p2pkPublicKeyHex(offCurve).has_value());
  EXPECT_TRUE(p2pkAddresses(offCurve, Network::mainnet).empty());

  // The last entry, 21aa, announces a push of 33 bytes and supplies one, so it stands for a script
  // that is cut short.
  for (const std::string& other : {std::string(), std::string("zz"), kOwnedP2pkh, std::string("21aa")}) {
    EXPECT_FALSE(p2pkPublicKeyHex(other).has_value()) << other;
    EXPECT_TRUE(p2pkAddresses(other, Network::mainnet).empty()) << other;
  }
}

// `m` and `n` are written as given and not checked against the number of keys, which lets a test
// build scripts that contradict themselves.
std::string multisigHex(int m, const std::vector<bsv::Bytes>& keys, int n) {
  bsv::Script s;
  s.addOpcode(bsv::smallIntOpcode(m));
  for (const auto& k : keys) s.addData(k);
  s.addOpcode(bsv::smallIntOpcode(n)).addOpcode(bsv::Opcode::OP_CHECKMULTISIG);
  return s.toHex();
}

TEST(OutputOwnership, BareMultisigParsing) {
  const bsv::Bytes k1 = ownerKey(1).serialize(true);
  // One uncompressed key among compressed ones shows that both lengths are accepted in a single
  // script and that each address follows its own key's encoding.
  const bsv::Bytes k2 = ownerKey(2).serialize(false);  // 65 bytes
  const bsv::Bytes k3 = ownerKey(3).serialize(true);

  auto parsed = BareMultisigScript::parseHex(multisigHex(2, {k1, k2, k3}, 3));
  // Stops here on failure, because the lines below dereference the result.
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->threshold(), 2);
  EXPECT_EQ(parsed->publicKeys(), (std::vector<std::string>{bsv::toHex(k1), bsv::toHex(k2), bsv::toHex(k3)}));
  EXPECT_EQ(parsed->keyAddresses(Network::mainnet),
            (std::vector<std::optional<std::string>>{addressOf(ownerKey(1)), addressOf(ownerKey(2), false),
                                                     addressOf(ownerKey(3))}));

  struct Case {
    const char* name;
    std::string hex;
  };
  // The row without OP_CHECKMULTISIG drops the last two characters, which are that one-byte
  // opcode, from an otherwise valid script.
  const Case refused[] = {
      {"1 of 2 keys declared as 3", multisigHex(1, {k1, k3}, 3)},
      {"3 of 2", multisigHex(3, {k1, k3}, 2)},
      {"a 20-byte key", multisigHex(1, {bsv::Bytes(20, 1)}, 1)},
      {"no OP_CHECKMULTISIG", multisigHex(1, {k1}, 1).substr(0, multisigHex(1, {k1}, 1).size() - 2)},
      {"empty", ""},
      {"not hex", "5g"},
  };
  for (const Case& c : refused) EXPECT_FALSE(BareMultisigScript::parseHex(c.hex).has_value()) << c.name;
}

TEST(OutputOwnership, SpendableAloneNeedsThresholdOwnedKeys) {
  const auto script =
      *BareMultisigScript::parseHex(multisigHex(2, {ownerKey(1).serialize(true), ownerKey(2).serialize(true),
                                                    ownerKey(3).serialize(true)}, 3));
  // Keys 2 and 3 are owned, which meets the threshold of 2, and key 2 comes first in the script.
  // The order of the set behind the predicate has no influence.
  EXPECT_EQ(script.spendableAloneBy(ownsOnly({addressOf(ownerKey(2)), addressOf(ownerKey(3))}), Network::mainnet),
            addressOf(ownerKey(2)));
  // One owned key against a threshold of 2.
  EXPECT_EQ(script.spendableAloneBy(ownsOnly({addressOf(ownerKey(3))}), Network::mainnet), std::nullopt);
  // The address must be the key as the script encodes it: the uncompressed
  // form of a compressed key does not count.
  EXPECT_EQ(script.spendableAloneBy(ownsOnly({addressOf(ownerKey(2), false), addressOf(ownerKey(3))}), Network::mainnet),
            std::nullopt);
}

TEST(OutputOwnership, UnlocksAlone) {
  const auto owned = ownerKey(9);
  const auto stranger = ownerKey(10);
  // Key 9 is owned by its uncompressed address and key 1 by its compressed one. The P2PK rows use
  // the first, the multisig rows the second.
  const auto owns = ownsOnly({addressOf(owned, false), addressOf(ownerKey(1))});
  struct Case {
    const char* name;
    std::string hex;
    bool expected;
  };
  // The compressed P2PK row holds because both addresses of the key are tried, though only the
  // uncompressed one is owned. In the multisig rows one owned key meets a threshold of 1 but not
  // of 2. The last two rows end in a known opcode without being a readable script of that kind,
  // and so count as unlockable.
  const Case cases[] = {
      {"P2PK of an owned uncompressed key", bsv::p2pkLockingScript(owned.serialize(false)).toHex(), true},
      {"the same key compressed (either address counts)", bsv::p2pkLockingScript(owned.serialize(true)).toHex(),
       true},
      {"P2PK of a stranger's key", bsv::p2pkLockingScript(stranger.serialize(true)).toHex(), false},
      {"OP_RETURN", bsv::opReturnScript({bsv::Bytes{1, 2}}).toHex(), true},
      {"P2PKH of anyone", kOwnedP2pkh, true},
      {"1-of-2 with an owned key", multisigHex(1, {ownerKey(1).serialize(true), stranger.serialize(true)}, 2), true},
      {"2-of-2 with one owned key", multisigHex(2, {ownerKey(1).serialize(true), stranger.serialize(true)}, 2), false},
      {"ends in OP_CHECKMULTISIG, unreadable", "51ae", true},
      {"ends in OP_CHECKSIG, not P2PK", "5151ac", true},
  };
  for (const Case& c : cases) EXPECT_EQ(unlocksAlone(owns, Network::mainnet, c.hex), c.expected) << c.name;
}

TEST(OutputOwnership, WatchOnlyOutputs) {
  const std::string mine = addressOf(ownerKey(1));
  const std::string watched = addressOf(ownerKey(2));
  const auto owns = ownsOnly({mine});
  // Includes the owned address too, so that the "watched and owned" row is decided by ownership
  // and not by a missing watch.
  const auto watches = ownsOnly({watched, mine});
  // The same two keys, one owned and one only watched, under both thresholds: needing 2 leaves the
  // output watch-only, needing 1 makes it spendable.
  const std::string twoOfTwo = multisigHex(2, {ownerKey(1).serialize(true), ownerKey(2).serialize(true)}, 2);
  const std::string oneOfTwo = multisigHex(1, {ownerKey(1).serialize(true), ownerKey(2).serialize(true)}, 2);
  struct Case {
    const char* name;
    std::string address;
    std::string hex;
    bool expected;
  };
  // The multisig rows pass an empty address, since the answer for them must come from the keys in
  // the script.
  const Case cases[] = {
      {"watched, not owned", watched, kOwnedP2pkh, true},
      {"watched and owned", mine, kOwnedP2pkh, false},
      {"neither", addressOf(ownerKey(5)), kOwnedP2pkh, false},
      {"multisig with a watched key the wallet cannot meet alone", "", twoOfTwo, true},
      {"multisig the wallet meets alone", "", oneOfTwo, false},
      {"multisig without a watched key", "", multisigHex(1, {ownerKey(6).serialize(true)}, 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isWatchOnlyOutput(c.address, owns, watches, Network::mainnet, c.hex), c.expected) << c.name;
  }
}

TEST(OutputOwnership, NeedsNonP2pkhUnlock) {
  EXPECT_TRUE(needsNonP2pkhUnlock(bsv::p2pkLockingScript(ownerKey(1).serialize(true)).toHex()));
  EXPECT_TRUE(needsNonP2pkhUnlock(multisigHex(1, {ownerKey(1).serialize(true)}, 1)));
  EXPECT_FALSE(needsNonP2pkhUnlock(kOwnedP2pkh));
  // Empty text is neither kind of script, so the answer is false and not an error.
  EXPECT_FALSE(needsNonP2pkhUnlock(""));
}

}  // namespace
}  // namespace qm::wallet
