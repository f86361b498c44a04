#include "platform/bitcoin/keys.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/sighash.h"
#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"
#include "testing/testdata.h"

namespace qm::bsv {
namespace {

using nlohmann::json;

// Each valid row: a P2PKH or P2SH address with its 20-byte hash, or a WIF key
// with its 32 bytes, network and compression. Every kind in the file is one
// of these four.
TEST(Base58KeyVectors, ValidAddressesAndKeysDecodeToTheirPayloads) {
  json rows = json::parse(testing::readTestdata("bitcoin/base58_keys_valid.json"));
  int addresses = 0, keys = 0;
  for (const json& row : rows) {
    const std::string text = row[0].get<std::string>();
    const std::string payload = row[1].get<std::string>();
    const json& meta = row[2];
    const Network network = meta["isTestnet"].get<bool>() ? Network::testnet : Network::mainnet;
    SCOPED_TRACE(text);
    if (meta["isPrivkey"].get<bool>()) {
      const WifKey k = fromWif(text);
      EXPECT_EQ(toHex(k.key.bytes().view()), payload);
      EXPECT_EQ(k.network, network);
      EXPECT_EQ(k.compressed, meta["isCompressed"].get<bool>());
      EXPECT_EQ(toWif(k.key, k.network, k.compressed), text);
      EXPECT_THROW(Address::fromString(text), FormatError);
      ++keys;
    } else {
      const Address a = Address::fromString(text);
      const std::string type = meta["addrType"].get<std::string>();
      EXPECT_EQ(a.kind, type == "script" ? AddressKind::p2sh : AddressKind::p2pkh) << type;
      EXPECT_EQ(toHex(a.hash), payload);
      EXPECT_EQ(a.network, network);
      EXPECT_EQ(a.toString(), text);
      EXPECT_THROW(fromWif(text), FormatError);
      ++addresses;
    }
  }
  EXPECT_GT(addresses, 0);
  EXPECT_GT(keys, 0);
}

TEST(Base58KeyVectors, InvalidStringsAreNeitherAddressesNorKeys) {
  json rows = json::parse(testing::readTestdata("bitcoin/base58_keys_invalid.json"));
  for (const json& row : rows) {
    const std::string text = row[0].get<std::string>();
    EXPECT_THROW(Address::fromString(text), FormatError) << text;
    EXPECT_THROW(fromWif(text), FormatError) << text;
  }
}

TEST(Address, FromPublicKeyMatchesTheP2pkhScript) {
  const PrivateKey key = PrivateKey::fromHex("0000000000000000000000000000000000000000000000000000000000000001");
  // The well-known addresses of the key 1.
  EXPECT_EQ(Address::fromPublicKey(key.publicKey(), Network::mainnet).toString(), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
  EXPECT_EQ(Address::fromPublicKey(key.publicKey(), Network::mainnet, false).toString(),
            "1EHNa6Q4Jz2uvNExL497mE43ikXhwF6kZm");
  const Address a = Address::fromPublicKey(key.publicKey(), Network::testnet);
  EXPECT_EQ(a.toString().front(), 'm');
  EXPECT_EQ(addressOfScript(a.lockingScript(), Network::testnet), a);
  Address p2sh = a;
  p2sh.kind = AddressKind::p2sh;
  EXPECT_THROW(p2sh.lockingScript(), UnsupportedError);
}

TEST(Wif, RefusesTheWrongSuffixAndOutOfRangeKeys) {
  Bytes payload(34, 0x11);
  payload[0] = 0x80;
  payload[33] = 0x02;  // not the compression flag
  EXPECT_THROW(fromWif(base58CheckEncode(payload)), FormatError);
  Bytes zero(33, 0);
  zero[0] = 0x80;
  EXPECT_THROW(fromWif(base58CheckEncode(zero)), FormatError);
}

// A P2PKH input signed with SIGHASH_ALL|FORKID verifies against its digest;
// a flipped byte of the signature does not.
TEST(Signing, P2pkhForkIdSignatureRoundTrip) {
  const PrivateKey key = PrivateKey::fromHex("c28a9f80738f770d527803a566cf6fc3edf6cea586c4fc4a5223a5ad797e1ac3");
  const PublicKey pub = key.publicKey();
  const Script locking = p2pkhLockingScript(hash160(pub.compressed()));

  Transaction tx;
  TxInput in;
  in.prevout.txid.fill(0x42);
  tx.inputs.push_back(in);
  tx.outputs.push_back(TxOutput{900, locking});
  const std::uint32_t type = sighash::kAll | sighash::kForkId;
  const Hash256 digest = forkIdSignatureHash(tx, 0, locking, 1000, type);
  const Bytes sig = signatureWithHashType(crypto::ecdsaSign(key, digest), type);
  tx.inputs[0].unlockingScript = p2pkhUnlockingScript(sig, pub.compressed());

  // Read the signature back out of the unlocking script, as a verifier would.
  const auto chunks = tx.inputs[0].unlockingScript.chunks();
  ASSERT_EQ(chunks.size(), 2u);
  auto [parsed, hashType] = parseSignatureWithHashType(chunks[0].data);
  EXPECT_EQ(hashType, type);
  const PublicKey signer = PublicKey::fromBytes(chunks[1].data);
  EXPECT_TRUE(crypto::ecdsaVerify(signer, forkIdSignatureHash(tx, 0, locking, 1000, hashType), parsed));

  // Wrong amount: a different digest.
  EXPECT_FALSE(crypto::ecdsaVerify(signer, forkIdSignatureHash(tx, 0, locking, 999, hashType), parsed));

  // Flip each byte of the signature in turn: either it no longer parses as
  // strict DER, or it no longer verifies.
  for (std::size_t i = 0; i + 1 < sig.size(); ++i) {
    Bytes flipped = sig;
    flipped[i] ^= 0x01;
    bool verified = false;
    try {
      auto [s, t] = parseSignatureWithHashType(flipped);
      verified = crypto::ecdsaVerify(signer, forkIdSignatureHash(tx, 0, locking, 1000, t), s);
    } catch (const Error&) {
    }
    EXPECT_FALSE(verified) << "byte " << i;
  }
}

}  // namespace
}  // namespace qm::bsv
