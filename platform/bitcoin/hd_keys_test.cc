/*
 * Checks extended keys against the BIP-32 vector file and against each other: private and public
 * derivation, network prefixes, the depth limit and the path grammar. The vector tests walk a JSON
 * document read from the test data; the key tests after them start from a fixed seed and compare
 * two ways to the same key, or expect a named error.
 */
#include "platform/bitcoin/hd_keys.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/log/errors.h"
#include "testing/testdata.h"

namespace qm::bsv {
namespace {

using nlohmann::json;

// The vector files write a hardened component as "H"; the path grammar uses
// an apostrophe.
std::string toPathText(std::string path) {
  for (char& c : path) {
    if (c == 'H') c = '\'';
  }
  return path;
}

TEST(Bip32Vectors, EveryChainDerivesItsKeys) {
  json doc = json::parse(testing::readTestdata("bip32/vectors.json"));
  int chains = 0;
  for (const json& vector : doc["vectors"]) {
    const Bytes seed = fromHex(vector["seedHex"].get<std::string>());
    const ExtendedPrivateKey master = ExtendedPrivateKey::fromSeed(seed, Network::mainnet);
    for (const json& chain : vector["chains"]) {
      const std::string path = chain["path"].get<std::string>();
      SCOPED_TRACE(vector["name"].get<std::string>() + " " + path);
      // The parser refuses a bare "m", so that chain is the master key itself; in the other paths
      // H is turned into an apostrophe.
      const ExtendedPrivateKey key = path == "m" ? master : master.derivePath(toPathText(path));
      EXPECT_EQ(key.toString(), chain["xprv"].get<std::string>());
      EXPECT_EQ(key.publicKey().toString(), chain["xpub"].get<std::string>());
      // Both forms read back to the same key.
      EXPECT_EQ(ExtendedPrivateKey::fromString(chain["xprv"].get<std::string>()), key);
      EXPECT_EQ(ExtendedPublicKey::fromString(chain["xpub"].get<std::string>()), key.publicKey());
      ++chains;
    }
  }
  // Without the count, an empty or shortened vector file would pass with nothing compared.
  EXPECT_EQ(chains, 17);
}

TEST(Bip32Vectors, InvalidKeysAreRefusedWithTheirReason) {
  json doc = json::parse(testing::readTestdata("bip32/vectors.json"));
  for (const json& entry : doc["invalidKeys"]) {
    const std::string key = entry["key"].get<std::string>();
    const std::string reason = entry["reason"].get<std::string>();
    SCOPED_TRACE(key + " (" + reason + ")");
    // Read with the kind its version names, so the reason is the one given.
    const bool looksPublic = key.rfind("xpub", 0) == 0 || key.rfind("tpub", 0) == 0;
    try {
      if (looksPublic) {
        ExtendedPublicKey::fromString(key);
      } else {
        ExtendedPrivateKey::fromString(key);
      }
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
      std::string expected = reason;
      // Our message says "not in 1..n-1" without naming the value.
      if (reason.rfind("private key", 0) == 0) expected = "private key not in 1..n-1";
      // The file's reason is matched as a part of the message; for a checksum error just the word
      // itself is looked for.
      if (reason == "invalid checksum") expected = "checksum";
      EXPECT_NE(e.message().find(expected), std::string::npos) << e.message();
    }
    // Whatever the version says, both readers have to refuse the key.
    EXPECT_THROW(ExtendedPublicKey::fromString(key), FormatError);
    EXPECT_THROW(ExtendedPrivateKey::fromString(key), FormatError);
  }
}

ExtendedPrivateKey master() {
  return ExtendedPrivateKey::fromSeed(fromHex("009e604a6e419cd6a010ed980eea3d8a"), Network::mainnet);
}

TEST(Bip32, PublicDerivationMatchesPrivateDerivation) {
  const ExtendedPrivateKey account = master().derivePath("m/44'/0'/0'");
  // 0x7FFFFFFF is the last index with a public derivation; one more is hardened.
  for (std::uint32_t i : {0u, 1u, 7u, 0x7FFFFFFFu}) {
    EXPECT_EQ(account.publicKey().deriveChild(i), account.deriveChild(i).publicKey()) << i;
  }
  EXPECT_EQ(account.publicKey().derivePath("m/0/7"), account.derivePath("m/0/7").publicKey());
}

TEST(Bip32, HardenedChildOfAPublicKeyFails) {
  const ExtendedPublicKey pub = master().publicKey();
  EXPECT_THROW(pub.deriveChild(0x80000000u), DerivationError);
  // The first step, 1, succeeds; the hardened second step makes the whole path throw.
  EXPECT_THROW(pub.derivePath("m/1/2'"), DerivationError);
  EXPECT_NO_THROW(pub.deriveChild(0x7FFFFFFFu));
}

TEST(Bip32, TestNetworkKeysUseTheirOwnPrefixes) {
  const ExtendedPrivateKey k = ExtendedPrivateKey::fromSeed(fromHex("009e604a6e419cd6a010ed980eea3d8a"), Network::testnet);
  EXPECT_EQ(k.toString().substr(0, 4), "tprv");
  EXPECT_EQ(k.publicKey().toString().substr(0, 4), "tpub");
  EXPECT_EQ(ExtendedPrivateKey::fromString(k.toString()).network(), Network::testnet);
  EXPECT_EQ(k.deriveChild(5).network(), Network::testnet);
}

TEST(Bip32, DepthStopsAt255) {
  // Built through the constructor at depth 255, so no chain of 255 derivations is needed to reach
  // the limit.
  ExtendedPrivateKey k(Network::mainnet, 255, Fingerprint{1, 2, 3, 4}, 9, master().chainCode(), master().privateKey());
  EXPECT_THROW(k.deriveChild(0), DerivationError);
  EXPECT_THROW(k.publicKey().deriveChild(0), DerivationError);
}

TEST(DerivationPath, ParsesAndRefuses) {
  EXPECT_EQ(parseDerivationPath("m/0/7"), (std::vector<std::uint32_t>{0, 7}));
  EXPECT_EQ(parseDerivationPath("M/3'/1'/5'"), (std::vector<std::uint32_t>{0x80000003u, 0x80000001u, 0x80000005u}));
  EXPECT_EQ(parseDerivationPath("m/2147483647"), (std::vector<std::uint32_t>{0x7FFFFFFFu}));
  // The top of the range: 2147483647 + 2^31 = 4294967295, the largest 32-bit value.
  EXPECT_EQ(parseDerivationPath("m/2147483647'"), (std::vector<std::uint32_t>{0xFFFFFFFFu}));
  // Among these, 2147483648 is one past the last index, the 20-digit number overflows 64 bits,
  // "m/1/" ends in an empty component, and "m1" lacks the slash.
  for (const char* bad : {"", "m", "M", "x/1", "m/", "m//1", "m/1/", "m/1h", "m/1H", "m/-1", "m/2147483648",
                          "m/99999999999999999999", "m/1''", "m/ 1", "/1", "m1"}) {
    EXPECT_THROW(parseDerivationPath(bad), DerivationPathError) << bad;
  }
}

}  // namespace
}  // namespace qm::bsv
