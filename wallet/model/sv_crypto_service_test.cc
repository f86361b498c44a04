/*
 * Checks key derivation, addresses, signing and verification against published vectors and against
 * each other, and also the wire names of `ArcTransactionStatus`. The service's futures are run on
 * the fixture's virtual loop, and that is where a failed one throws. Addresses are worked out
 * twice, from the account's public key and from the derived private key, and the two must agree.
 */
#include "wallet/model/sv_crypto_service.h"

#include <gtest/gtest.h>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/crypto/hash.h"
#include "platform/value/json.h"
#include "testing/testdata.h"
#include "wallet/model/arc_transaction_status.h"

namespace qm::wallet {
namespace {

class SvCryptoServiceTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  SvCryptoService service;
};

// Every English row of the published BIP-39 vectors (passphrase "TREZOR"):
// its seed and its master key.
TEST_F(SvCryptoServiceTest, MasterKeysOfThePublishedVectors) {
  const Value doc = jsonDecode(qm::testing::readTestdata("bip39/vectors.json"));
  // In each row, item 1 is the phrase, item 2 the seed in hex and item 3 the serialised master
  // key.
  const ValueList& rows = doc.requireList("english");
  std::size_t checked = 0;
  for (const Value& row : rows) {
    const std::string& words = row.asList().at(1).asText();
    SCOPED_TRACE(words);
    // Checks the seed on its own first, so that a failure tells whether the phrase-to-seed step or
    // the seed-to-key step went wrong.
    EXPECT_EQ(bsv::toHex(bsv::bip39::mnemonicToSeed(words, "TREZOR").view()), row.asList().at(2).asText());
    const auto key = loop->runUntilComplete(service.mnemonicToHDPrivateKey(words, bsv::Network::mainnet, "TREZOR"));
    EXPECT_EQ(key.toString(), row.asList().at(3).asText());
    ++checked;
  }
  // An empty list would skip the loop and leave nothing compared, so the row count is checked as
  // well.
  EXPECT_FALSE(rows.empty());
  EXPECT_EQ(checked, rows.size());
}

TEST_F(SvCryptoServiceTest, WordsAreNotCheckedAndTheNetworkIsKept) {
  // A phrase with a bad checksum still gives a key, as the standard derives
  // a seed from any text.
  const auto key = loop->runUntilComplete(
      service.mnemonicToHDPrivateKey("abandon abandon abandon", bsv::Network::testnet, ""));
  // `tprv` is how a serialised testnet private key begins; mainnet keys begin with `xprv`.
  EXPECT_TRUE(key.toString().starts_with("tprv"));
}

TEST_F(SvCryptoServiceTest, AddressesOfAnAccountKey) {
  const auto master = loop->runUntilComplete(service.mnemonicToHDPrivateKey(
      "legal winner thank year wave sausage worth useful legal winner thank yellow", bsv::Network::mainnet));
  // The account path is hardened, so it has to be derived from the private master key. Only the
  // chain and index below it can be followed from the public key.
  const auto account = master.derivePath("m/44'/236'/0'");
  for (std::int64_t index : {0, 1, 7}) {
    for (AddressChain chain : {AddressChain::receive, AddressChain::change}) {
      const auto key = loop->runUntilComplete(service.derivePrivateKey(account, index, chain));
      // The left side sees only the account's public key, the right side goes through the private
      // child key. A difference would mean coins received at an address that the derived key
      // cannot spend.
      EXPECT_EQ(service.deriveAddress(account.publicKey(), index, bsv::Network::mainnet, chain),
                bsv::Address::fromPublicKey(key.publicKey(), bsv::Network::mainnet).toString())
          << index << " " << chain;
    }
    EXPECT_NE(service.deriveAddress(account.publicKey(), index, bsv::Network::mainnet),
              service.deriveAddress(account.publicKey(), index, bsv::Network::mainnet, AddressChain::change));
  }
  // Receive is the default chain, and its key is m/0/index.
  EXPECT_EQ(service.deriveAddress(account.publicKey(), 3, bsv::Network::testnet),
            bsv::Address::fromPublicKey(account.derivePath("m/0/3").privateKey().publicKey(), bsv::Network::testnet)
                .toString());
  // 2^31 is the first index out of range, written as a 64-bit value because it does not fit an
  // `int`. The call itself does not throw; the error waits in the future until the loop runs it.
  auto outOfRange = service.derivePrivateKey(account, std::int64_t{1} << 31, AddressChain::receive);
  EXPECT_THROW(loop->runUntilComplete(outOfRange), bsv::DerivationError);
}

TEST_F(SvCryptoServiceTest, SigningIsDeterministicWithLowS) {
  const auto key = crypto::PrivateKey::fromHex("4b7e595dde3d718a63f52488699881624702f0223bf14d85141eb085145b5125");
  const crypto::Bytes32 digest = crypto::sha256(bsv::Bytes{'q', 'm'});
  const auto a = loop->runUntilComplete(service.signData(key, digest));
  const auto b = loop->runUntilComplete(service.signData(key, digest));
  // Equal because RFC 6979 takes the nonce from the key and the digest; with a random nonce the
  // two would differ.
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a.isLowS());
  EXPECT_TRUE(SvCryptoService::verifySignature(key.publicKey(), a, digest));
  // Three bytes are refused, not padded, unlike in `verifySignature`, which accepts other lengths.
  auto notADigest = service.signData(key, bsv::Bytes{1, 2, 3});
  EXPECT_THROW(loop->runUntilComplete(notADigest), ArgumentError);
}

TEST_F(SvCryptoServiceTest, VerifySignatureOverTheDigestOnly) {
  const auto key = crypto::PrivateKey::fromHex("0000000000000000000000000000000000000000000000000000000000000101");
  const bsv::Bytes payload = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'r', 'e', 'c', 'o', 'r', 'd'};
  const crypto::Bytes32 digest = crypto::sha256(payload);
  const auto signature = crypto::ecdsaSign(key, digest);
  EXPECT_TRUE(SvCryptoService::verifySignature(key.publicKey(), signature, digest));
  // The payload is 13 bytes long, so it is read as a number with 19 zero bytes in front. It is not
  // hashed on the way, and the check therefore fails.
  EXPECT_FALSE(SvCryptoService::verifySignature(key.publicKey(), signature, payload));
  // The generator is the public key of scalar 1, while the signing key is 0x101, or 257.
  EXPECT_FALSE(SvCryptoService::verifySignature(crypto::PublicKey::generator(), signature, digest));

  // The high-S twin verifies too: no low-S rule here.
  crypto::Bytes64 rs = signature.toCompact();
  const crypto::Bytes32 s = signature.s();
  const crypto::Bytes32 highS = crypto::negateModN(s);
  std::copy(highS.begin(), highS.end(), rs.begin() + 32);
  const auto high = crypto::EcdsaSignature::fromCompact(rs);
  // Makes sure the twin really is high-S; otherwise the check below would only repeat the one on
  // the original signature.
  ASSERT_FALSE(high.isLowS());
  EXPECT_TRUE(SvCryptoService::verifySignature(key.publicKey(), high, digest));
}

TEST(ArcTransactionStatus, FromWire) {
  struct Case {
    std::optional<std::string_view> text;
    ArcTransactionStatus expected;
  };
  // The wire text is matched exactly, case included: `MINED` is known, `mined` is not. Empty and
  // absent text both give `unknown` and no error.
  const Case cases[] = {
      {"MINED", ArcTransactionStatus::mined},
      {"mined", ArcTransactionStatus::unknown},
      {"Mined", ArcTransactionStatus::unknown},
      {"SEEN_MULTIPLE_NODES", ArcTransactionStatus::seenMultipleNodes},
      {"SEEN_ON_NETWORK", ArcTransactionStatus::seenOnNetwork},
      {"DOUBLE_SPEND_ATTEMPTED", ArcTransactionStatus::doubleSpendAttempted},
      {"REJECTED", ArcTransactionStatus::rejected},
      {"", ArcTransactionStatus::unknown},
      {std::nullopt, ArcTransactionStatus::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(arcTransactionStatusFromWire(c.text), c.expected) << (c.text ? *c.text : "(none)");
  }
  // Every value reads back from its own wire text.
  for (ArcTransactionStatus status : enumValues<ArcTransactionStatus>()) {
    EXPECT_EQ(arcTransactionStatusFromWire(arcWireText(status)), status) << status;
  }
  EXPECT_EQ(enumText(ArcTransactionStatus::minedInStaleBlock), "ArcTransactionStatus.minedInStaleBlock");
}

}  // namespace
}  // namespace qm::wallet
