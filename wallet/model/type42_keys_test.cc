/*
 * Checks the key derivation against a file of test vectors and against itself, by deriving the
 * same child from both sides. The vector test runs the private and the public list in turn through
 * one pair of counters; the second test reads no file, as it builds two fixed keys and compares
 * the results of the two derivations.
 */
#include "wallet/model/type42_keys.h"

#include <gtest/gtest.h>

#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/testdata.h"

namespace qm::wallet {
namespace {

using crypto::PrivateKey;
using crypto::PublicKey;

TEST(Type42Vectors, EveryPrivateAndPublicDerivation) {
  const Value doc = jsonDecode(qm::testing::readTestdata("brc/brc42_key_derivation.json"));
  // seen rises at the start of each loop body and checked at its end, so a vector that is skipped
  // in between shows as a difference after the loops.
  std::size_t seen = 0;
  std::size_t checked = 0;
  for (const Value& v : doc["privateKeyDerivation"].asList()) {
    ++seen;
    SCOPED_TRACE("private " + v["invoiceNumber"].asText());
    const PrivateKey child = Type42::deriveChildPrivate(PrivateKey::fromHex(v["recipientPrivateKey"].asText()),
                                                        PublicKey::fromHex(v["senderPublicKey"].asText()),
                                                        v["invoiceNumber"].asText());
    EXPECT_EQ(child, PrivateKey::fromHex(v["privateKey"].asText()));
    ++checked;
  }
  for (const Value& v : doc["publicKeyDerivation"].asList()) {
    ++seen;
    SCOPED_TRACE("public " + v["invoiceNumber"].asText());
    const PublicKey child = Type42::deriveChildPublic(PublicKey::fromHex(v["recipientPublicKey"].asText()),
                                                      PrivateKey::fromHex(v["senderPrivateKey"].asText()),
                                                      v["invoiceNumber"].asText());
    EXPECT_EQ(child.toHex(), v["publicKey"].asText());
    ++checked;
  }
  // Without this, two empty lists would leave both counters at 0 and the test would pass without
  // deriving a key.
  EXPECT_GT(seen, 0u);
  EXPECT_EQ(checked, seen) << "every vector of the file runs";
}

TEST(Type42, BothPartiesReachOneChild) {
  const PrivateKey alice = PrivateKey::fromHex("5837154e06f5e98da9c684e70b4a042fd49be596341f09360d7d2623e1b702a7");
  const PrivateKey bob = PrivateKey::fromHex("6a14ec530ad67b3dcc1f62e1aa4c7d9b9fe690061cb731129182c08d0c7a7bfc");
  const crypto::SecretBytes shared = Type42::sharedSecret(alice, bob.publicKey());
  EXPECT_EQ(shared.size(), 33u);
  // Swapping whose private and whose public key is used gives the same point, a*(b*G) = b*(a*G),
  // which is why both sides reach one tweak.
  EXPECT_EQ(shared, Type42::sharedSecret(bob, alice.publicKey()));

  // Bob's child private key and the child public key Alice computes for him agree.
  for (const char* invoice : {"1", "2-3241645161d8-a b", "ünïcode invoice"}) {
    EXPECT_EQ(Type42::deriveChildPrivate(bob, alice.publicKey(), invoice).publicKey(),
              Type42::deriveChildPublic(bob.publicKey(), alice, invoice))
        << invoice;
  }

  // The private child is the key plus the tweak.
  const crypto::Bytes32 t = Type42::tweak(Type42::sharedSecret(bob, alice.publicKey()).view(), "1");
  EXPECT_EQ(Type42::deriveChildPrivate(bob, alice.publicKey(), "1"), bob.addTweakModN(t));
}

}  // namespace
}  // namespace qm::wallet
