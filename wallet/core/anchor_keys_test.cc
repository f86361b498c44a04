/*
 * Checks the anchor path against a recomputation, a pinned value and a sweep of contexts, then the
 * length limits of a context, and last the storage names of a wallet's key material.
 */
#include "wallet/core/anchor_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/bitcoin/hd_keys.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "wallet/core/key_material_names.h"
#include "wallet/core/wallet_keys_test_support.h"

namespace qm::wallet {
namespace {

using testing_keys::bytesOf;

TEST(AnchorKeysTest, PathIsTheDomainHashOfTheContextWithBothWordsHardenedAndBelowTwoToThe31) {
  // Recomputed here from the definition, so a change of domain text, byte
  // order or masking shows up.
  const Bytes context = bytesOf("shop invoices");
  // Concatenating before hashing must equal the two updates that the production code feeds to its
  // hasher.
  const crypto::Bytes32 digest =
      crypto::sha256(crypto::concat({crypto::textBytes("vaduzored/type42-anchor"), context}));
  const auto word = [&](std::size_t at) {
    return ((std::uint32_t{digest[at]} << 24) | (std::uint32_t{digest[at + 1]} << 16) |
            (std::uint32_t{digest[at + 2]} << 8) | digest[at + 3]) &
           0x7FFFFFFFu;
  };
  const std::string expected = "m/3'/0'/" + std::to_string(word(0)) + "'/" + std::to_string(word(4)) + "'";
  EXPECT_EQ(AnchorKeys::path(context), expected);
  // Pinned as well, computed once outside this code.
  EXPECT_EQ(AnchorKeys::path(context), "m/3'/0'/792907021'/1356013608'");
  // The second context is a fresh buffer with equal bytes, so the path can depend on content
  // alone.
  EXPECT_EQ(AnchorKeys::path(context), AnchorKeys::path(bytesOf("shop invoices"))) << "stable";
  // One changed letter must give another path.
  EXPECT_NE(AnchorKeys::path(context), AnchorKeys::path(bytesOf("shop invoicez")));

  // Over many contexts both components stay below 2^31 (a set top bit would
  // make the hardened step overflow), and the path parses as four hardened
  // steps.
  for (int i = 0; i < 512; ++i) {
    // Lengths run from 1 to 256, and the fill byte is i * 37 cut to eight bits: i = 7 gives eight
    // bytes of value 3, since 259 - 256 = 3.
    const Bytes c(static_cast<std::size_t>(1 + i % 256), static_cast<std::uint8_t>(i * 37));
    const auto [a, b] = AnchorKeys::components(c);
    EXPECT_LT(a, 0x80000000u) << i;
    EXPECT_LT(b, 0x80000000u) << i;
    const auto steps = bsv::parseDerivationPath(AnchorKeys::path(c));
    // An assertion that stops the test, because the lines below index four steps.
    ASSERT_EQ(steps.size(), 4u) << i;
    EXPECT_EQ(steps[0], bsv::kHardened + 3);
    EXPECT_EQ(steps[1], bsv::kHardened + 0);
    EXPECT_EQ(steps[2], bsv::kHardened + a);
    EXPECT_EQ(steps[3], bsv::kHardened + b);
  }
}

TEST(AnchorKeysTest, ContextLengthMustBeOneTo256Bytes) {
  // 1 and 256 are the outermost lengths accepted; the loop below takes their neighbours outside, 0
  // and 257.
  EXPECT_NO_THROW(AnchorKeys::path(Bytes(1, 0)));
  EXPECT_NO_THROW(AnchorKeys::path(Bytes(256, 0xff)));
  for (const std::size_t size : {std::size_t{0}, std::size_t{257}}) {
    try {
      AnchorKeys::path(Bytes(size, 7));
      // Reached only when nothing was thrown; without it an accepted length would pass unnoticed.
      ADD_FAILURE() << size << " bytes accepted";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.name(), "anchorContext");
      EXPECT_EQ(e.message(), "must be 1 to 256 bytes");
      EXPECT_EQ(e.invalidValue(), std::to_string(size));
    }
  }
}

TEST(KeyMaterialNamesTest, SevenPrefixedEntriesInTheirFixedOrder) {
  // Array equality pins the order of the names as well as their text.
  const auto keys = KeyMaterialNames::keyMaterialKeys("w1");
  const std::array<std::string, 7> expected = {"wallet_wif_w1",      "wallet_xpriv_w1",      "wallet_xpub_w1",
                                               "wallet_mnemonic_w1", "wallet_passphrase_w1", "wallet_hdpubkey_w1",
                                               "wallet_lockkeys_w1"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(KeyMaterialNames::hdPubKeyKey("w1"), "wallet_hdpubkey_w1");
  EXPECT_EQ(KeyMaterialNames::passphraseKey("w1"), "wallet_passphrase_w1");
  EXPECT_EQ(KeyMaterialNames::lockKeysKey("w1"), "wallet_lockkeys_w1");
}

}  // namespace
}  // namespace qm::wallet
