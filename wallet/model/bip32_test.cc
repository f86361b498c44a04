/*
 * Checks wallet key derivation against a vector file and hand-picked edge cases. The vector test
 * reaches the same key by whole path, child by child, and, for trailing non-hardened components,
 * from the public key above them. The other tests call the helpers directly and turn failures into
 * text or catch them by type, so the kind and wording of an error are checked too. The tests share
 * only constants and small helpers, so they can run in any order.
 */
#include "wallet/model/bip32.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/testdata.h"

namespace qm::wallet {
namespace {

// The vector file writes a hardened component as "H"; the path grammar uses
// an apostrophe.
std::string pathText(std::string path) {
  // The parameter is a copy, so the caller keeps the file's spelling: "m/0H/1" comes back as
  // "m/0'/1".
  for (char& c : path) {
    if (c == 'H') c = '\'';
  }
  return path;
}

// The non-hardened tail of a path: the components after its last hardened one.
std::vector<std::uint32_t> publicTail(const std::vector<std::uint32_t>& indexes, std::size_t* split) {
  // Ends up one past the last hardened index, since each later one overwrites it. For m/0'/1/2'/3
  // it goes 0, 1, 3, and the tail is {3}. With no hardened component the whole path is the tail;
  // with a hardened last one the tail is empty.
  std::size_t start = 0;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i] >= bsv::kHardened) start = i + 1;
  }
  *split = start;
  return {indexes.begin() + static_cast<std::ptrdiff_t>(start), indexes.end()};
}

TEST(Bip32Vectors, EverySeedAndChainThroughTheWalletLayer) {
  const Value doc = jsonDecode(qm::testing::readTestdata("bip32/vectors.json"));
  std::size_t chainsSeen = 0;
  // The counters guard against an empty pass: with no vectors or no tails the loops would run no
  // expectation and still succeed.
  std::size_t chainsChecked = 0;
  std::size_t tailsChecked = 0;
  for (const Value& vector : doc["vectors"].asList()) {
    const bsv::ExtendedPrivateKey master =
        Bip32::masterFromSeed(vector["seedHex"].asText(), bsv::Network::mainnet);
    for (const Value& chain : vector["chains"].asList()) {
      ++chainsSeen;
      const std::string path = chain["path"].asText();
      SCOPED_TRACE(vector["name"].asText() + " " + path);
      // A bare "m" is answered with the master itself, because derivePrivatePath rejects a path
      // without components, as IndexChecks expects.
      const bsv::ExtendedPrivateKey key = path == "m" ? master : Bip32::derivePrivatePath(master, pathText(path));
      EXPECT_EQ(key.toString(), chain["xprv"].asText());
      EXPECT_EQ(key.publicKey().toString(), chain["xpub"].asText());
      ++chainsChecked;
      if (path == "m") continue;

      // Child by child through derivePrivateChild gives the same key.
      const std::vector<std::uint32_t> indexes = bsv::parseDerivationPath(pathText(path));
      bsv::ExtendedPrivateKey stepwise = master;
      for (std::uint32_t i : indexes) stepwise = Bip32::derivePrivateChild(stepwise, i);
      EXPECT_EQ(stepwise, key);

      // The non-hardened tail, derived publicly from the xpub above it,
      // equals the public key of the private child.
      std::size_t split = 0;
      const std::vector<std::uint32_t> tail = publicTail(indexes, &split);
      // A path ending in a hardened component has nothing to derive publicly, so tailsChecked may
      // stay below chainsSeen and is only required to be above zero.
      if (tail.empty()) continue;
      bsv::ExtendedPrivateKey parent = master;
      // The hardened steps need the private key, so everything before split is derived privately
      // and only then is the public half taken. With split 0 the parent is the master.
      for (std::size_t i = 0; i < split; ++i) parent = Bip32::derivePrivateChild(parent, indexes[i]);
      bsv::ExtendedPublicKey publicChild = parent.publicKey();
      for (std::uint32_t i : tail) publicChild = Bip32::derivePublicChild(publicChild, i);
      EXPECT_EQ(publicChild.toString(), chain["xpub"].asText());
      EXPECT_EQ(publicChild.publicKey(), key.privateKey().publicKey());
      ++tailsChecked;
    }
  }
  EXPECT_GT(chainsSeen, 0u);
  EXPECT_EQ(chainsChecked, chainsSeen) << "every chain of the file runs";
  EXPECT_GT(tailsChecked, 0u);
}

// Turns success and failure alike into text, so one table can hold both outcomes. Only exceptions
// derived from std::exception are turned into text; others would escape to the test runner.
std::string errorOf(const std::function<void()>& step) {
  try {
    step();
    return "no error";
  } catch (const std::exception& e) {
    return errorText(e);
  }
}

const char* const kSeed = "000102030405060708090a0b0c0d0e0f";

TEST(Bip32, IndexChecks) {
  const bsv::ExtendedPrivateKey master = Bip32::masterFromSeed(kSeed, bsv::Network::mainnet);
  const bsv::ExtendedPublicKey xpub = master.publicKey();
  struct Case {
    const char* name;
    std::function<void()> step;
    std::string expected;
  };
  // The cases sit on both sides of each limit: 0x7FFFFFFF is the last non-hardened index,
  // 0x80000000 the first hardened one, and 2^32 the first that no longer fits 32 bits. The ll
  // suffix keeps the values 64 bits wide. In the path case 1' means 1 + 0x80000000 = 2147483649.
  const Case cases[] = {
      {"public 0x80000000", [&] { Bip32::derivePublicChild(xpub, 0x80000000ll); },
       "DerivationError: a public key has no hardened children: 2147483648"},
      {"public 0x7FFFFFFF", [&] { Bip32::derivePublicChild(xpub, 0x7FFFFFFFll); }, "no error"},
      {"private -1", [&] { Bip32::derivePrivateChild(master, -1); }, "DerivationError: Child index out of range: -1"},
      {"private 2^32", [&] { Bip32::derivePrivateChild(master, 4294967296ll); },
       "DerivationError: Child index out of range: 4294967296"},
      {"public -1", [&] { Bip32::derivePublicChild(xpub, -1); }, "DerivationError: Child index out of range: -1"},
      {"public 2^32", [&] { Bip32::derivePublicChild(xpub, 4294967296ll); },
       "DerivationError: Child index out of range: 4294967296"},
      {"private 0xFFFFFFFF", [&] { Bip32::derivePrivateChild(master, 0xFFFFFFFFll); }, "no error"},
      {"public path through a hardened step", [&] { Bip32::derivePublicPath(xpub, "m/0/1'"); },
       "DerivationError: a public key has no hardened children: 2147483649"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.step), c.expected) << c.name;

  // A path that breaks the grammar fails in the parser.
  for (const char* path : {"m", "m/0h", "m//1", "x/0"}) {
    EXPECT_THROW(Bip32::derivePrivatePath(master, path), bsv::DerivationPathError) << path;
  }
}

TEST(Bip32, SeedTextIsCheckedBeforeHashingAndNeverShown) {
  // 128 + 1 = 129 characters, all valid hex digits, so the odd length is the only reason to reject
  // it.
  const std::string seed129 = std::string(128, 'a') + "b";
  try {
    Bip32::masterFromSeed(seed129, bsv::Network::mainnet);
    // FAIL() leaves the test at once; without it, a seed accepted by mistake would skip the catch
    // block and pass.
    FAIL() << "accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "seedHex");
    EXPECT_EQ(e.message(), "odd-length hex string");
    EXPECT_EQ(e.toString().find(seed129), std::string::npos) << e.toString();
    // A shortened quotation would escape the search for the full seed, so a short run of it is
    // looked for as well.
    EXPECT_EQ(e.toString().find("aaaa"), std::string::npos) << e.toString();
  }
  try {
    // The 34 characters have an even length, so this text gets past the length check and fails on
    // "zz", with a different exception type.
    Bip32::masterFromSeed("00112233445566778899aabbccddeeffzz", bsv::Network::mainnet);
    FAIL() << "accepted";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.toString().find("8899aabb"), std::string::npos) << e.toString();
  }
  // Either case of hex reads the same seed; the test network keeps its versions.
  EXPECT_EQ(Bip32::masterFromSeed("000102030405060708090A0B0C0D0E0F", bsv::Network::mainnet),
            Bip32::masterFromSeed(kSeed, bsv::Network::mainnet));
  EXPECT_EQ(Bip32::masterFromSeed(kSeed, bsv::Network::testnet).toString().substr(0, 4), "tprv");
}

TEST(Bip32, HelpersFollowTheStandard) {
  EXPECT_EQ(Bip32::ser32(0x80000001u), (std::array<std::uint8_t, 4>{0x80, 0x00, 0x00, 0x01}));
  crypto::Bytes32 one{};
  // The encoding is big-endian, so the last byte is the least significant.
  one[31] = 1;
  EXPECT_EQ(Bip32::ser256(BigInt(1)), one);
  crypto::Bytes32 max;
  max.fill(0xFF);
  const BigInt twoTo256 =
      BigInt::parse("115792089237316195423570985008687907853269984665640564039457584007913129639936");
  // 2^256 - 1 fills all 32 bytes with 0xFF; one more would need a 33rd byte, which is why twoTo256
  // itself must fail.
  EXPECT_EQ(Bip32::ser256(twoTo256 - BigInt(1)), max);
  EXPECT_EQ(errorOf([&] { Bip32::ser256(twoTo256); }),
            "Invalid argument (value): not a 256-bit unsigned integer: " + twoTo256.toString());
  EXPECT_EQ(errorOf([] { Bip32::ser256(BigInt(-1)); }),
            "Invalid argument (value): not a 256-bit unsigned integer: -1");
  EXPECT_EQ(Bip32::hmacSha512(crypto::textBytes("Bitcoin seed"), crypto::textBytes("x")),
            crypto::hmacSha512(crypto::textBytes("Bitcoin seed"), crypto::textBytes("x")));

  // The tweak rules: IL = 0 keeps the key; IL >= n fails; a sum of zero fails.
  const crypto::PrivateKey k = crypto::PrivateKey::fromHex(std::string(63, '0') + "5");
  EXPECT_EQ(Bip32::addPrivateTweak(crypto::Bytes32{}, k), k);
  EXPECT_EQ(Bip32::addPublicTweak(crypto::Bytes32{}, k.publicKey()), k.publicKey());
  EXPECT_THROW(Bip32::addPrivateTweak(crypto::curveOrder(), k), bsv::DerivationError);
  EXPECT_THROW(Bip32::addPublicTweak(crypto::curveOrder(), k.publicKey()), bsv::DerivationError);
  // minusK is n - 5, which is below n and passes the range check; adding the key 5 then gives n,
  // which is zero modulo n. On the public side the two points cancel.
  const crypto::Bytes32 minusK = crypto::negateModN(crypto::toArray<32>(k.bytes().view()));
  EXPECT_THROW(Bip32::addPrivateTweak(minusK, k), bsv::DerivationError);
  EXPECT_THROW(Bip32::addPublicTweak(minusK, k.publicKey()), bsv::DerivationError);
  crypto::Bytes32 three{};
  three[31] = 3;
  // Both ways must reach the public key of 3 + 5 = 8, the property that lets public derivation
  // follow private derivation.
  EXPECT_EQ(Bip32::addPrivateTweak(three, k).publicKey(), Bip32::addPublicTweak(three, k.publicKey()));
}

}  // namespace
}  // namespace qm::wallet
