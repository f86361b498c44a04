/*
 * Derives type-42 child keys from one party's private key and the other's public key. Both
 * derivations go through derivationTweak, which calls sharedSecret, feeds the result to tweak and
 * refuses a tweak that is 0 mod N; they then add it to the private or the public key. Nothing is
 * kept between calls.
 */
#include "wallet/model/type42_keys.h"

#include "platform/crypto/hash.h"
#include "platform/log/errors.h"

namespace qm::wallet {

namespace {

// The tweak of a derivation from its two keys, wiped when it goes out of scope.
void derivationTweak(crypto::WipedArray<32>& out, const crypto::PrivateKey& privateKey,
                     const crypto::PublicKey& publicKey, std::string_view invoiceNumber) {
  const crypto::SecretBytes shared = Type42::sharedSecret(privateKey, publicKey);
  out.bytes = Type42::tweak(shared.view(), invoiceNumber);
  crypto::WipedArray<32> reduced;
  reduced.bytes = crypto::reduceModN(out.view());
  // The reduced copy is compared, not the raw bytes: a tweak equal to N itself is not all zero
  // bytes, yet adds nothing to the key.
  if (reduced.bytes == crypto::Bytes32{}) {
    throw StateError("The type-42 tweak is 0 mod N: the child key would be the anchor key");
  }
}

}  // namespace

crypto::SecretBytes Type42::sharedSecret(const crypto::PrivateKey& privateKey, const crypto::PublicKey& publicKey) {
  crypto::WipedArray<33> compressed;
  compressed.bytes = crypto::ecdhPoint(privateKey, publicKey).compressed();
  return crypto::SecretBytes(compressed.view());
}

crypto::Bytes32 Type42::tweak(crypto::ByteView sharedSecret, std::string_view invoiceNumber) {
  return crypto::hmacSha256(sharedSecret, crypto::textBytes(invoiceNumber));
}

crypto::PrivateKey Type42::deriveChildPrivate(const crypto::PrivateKey& privateKey,
                                              const crypto::PublicKey& counterpartyPublicKey,
                                              std::string_view invoiceNumber) {
  crypto::WipedArray<32> t;
  derivationTweak(t, privateKey, counterpartyPublicKey, invoiceNumber);
  return privateKey.addTweakModN(t.view());
}

crypto::PublicKey Type42::deriveChildPublic(const crypto::PublicKey& publicKey, const crypto::PrivateKey& privateKey,
                                            std::string_view invoiceNumber) {
  crypto::WipedArray<32> t;
  // Stays outside the try block, so the StateError for a zero tweak keeps its own text and is not
  // reported as the point at infinity.
  derivationTweak(t, privateKey, publicKey, invoiceNumber);
  try {
    return publicKey.addTweakModN(t.view());
  } catch (const StateError&) {
    throw StateError("Derived child public key is the point at infinity");
  }
}

}  // namespace qm::wallet
