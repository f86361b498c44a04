/*
 * Derives child keys from one root and uses them to sign, encrypt and authenticate data. A
 * protocol and key ID become an invoice number, which together with the counterparty's key selects
 * a child of the root. Signatures use a child key directly, while encryption and HMACs go through
 * sharedX, which combines the children of both parties. run resolves a request's protocol and
 * counterparty, then hands it to one of these methods. The members are set in the constructor and
 * only read afterwards, so the operations can be called in any order.
 */
#include "wallet/model/brc100_keys.h"

#include <optional>

#include "platform/crypto/cipher.h"
#include "platform/crypto/ecdsa.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "wallet/model/type42_keys.h"

namespace qm::wallet {

namespace {

constexpr std::size_t kIvSize = 32;

}  // namespace

// Members are initialised in the order the class declares them, root_ first. rootPublic_ reads the
// member and not the parameter, which has been moved from by then, so the declaration order must
// stay.
Brc100Keys::Brc100Keys(crypto::PrivateKey root)
    : root_(std::move(root)), rootPublic_(root_.publicKey()), identityKey_(rootPublic_.toHex()) {}

crypto::PrivateKey Brc100Keys::derivePrivateKey(const Brc43Protocol& protocol, std::string_view keyID,
                                                const Brc100Counterparty& counterparty) const {
  return Type42::deriveChildPrivate(root_, counterparty.key(rootPublic_), protocol.invoiceNumber(keyID));
}

crypto::PublicKey Brc100Keys::derivePublicKey(const Brc43Protocol& protocol, std::string_view keyID,
                                              const Brc100Counterparty& counterparty, bool forSelf) const {
  if (forSelf) return derivePrivateKey(protocol, keyID, counterparty).publicKey();
  // Needs just the public half of the counterparty. The peer gets the same key by asking for its
  // own child with forSelf, naming this root as counterparty.
  return Type42::deriveChildPublic(counterparty.key(rootPublic_), root_, protocol.invoiceNumber(keyID));
}

crypto::SecretBytes Brc100Keys::sharedX(const Brc43Protocol& protocol, std::string_view keyID,
                                        const Brc100Counterparty& counterparty) const {
  // forSelf stays false here: the point must combine the other party's child with our own, or the
  // two sides would reach different points.
  const crypto::PublicKey theirs = derivePublicKey(protocol, keyID, counterparty);
  const crypto::PrivateKey ours = derivePrivateKey(protocol, keyID, counterparty);
  crypto::WipedArray<32> x;
  try {
    x.bytes = crypto::ecdhPoint(ours, theirs).x();
  } catch (const ArgumentError&) {
    // Only the multiplication sits in the try, so an ArgumentError from the derivations above,
    // such as a bad key ID, keeps its type.
    throw StateError("BRC-2 shared point is the point at infinity");
  }
  // Two leading zero bytes give start 2 and a 30-byte result. The size test keeps the scan inside
  // the array.
  std::size_t start = 0;
  while (start < x.bytes.size() && x.bytes[start] == 0) ++start;
  return crypto::SecretBytes(crypto::ByteView(x.bytes).subspan(start));
}

crypto::SecretBytes Brc100Keys::deriveSymmetricKey(const Brc43Protocol& protocol, std::string_view keyID,
                                                   const Brc100Counterparty& counterparty) const {
  const crypto::SecretBytes x = sharedX(protocol, keyID, counterparty);
  crypto::SecretBytes key(32);
  // Right-aligns the coordinate: 31 bytes land at offset 1. The bytes before the offset are not
  // written here, so the padding rests on the buffer starting zero-filled.
  std::copy(x.data(), x.data() + x.size(), key.data() + (32 - x.size()));
  return key;
}

crypto::Bytes Brc100Keys::createSignature(const Brc43Protocol& protocol, std::string_view keyID,
                                          crypto::ByteView data, const Brc100Counterparty& counterparty) const {
  const crypto::PrivateKey key = derivePrivateKey(protocol, keyID, counterparty);
  return crypto::ecdsaSign(key, crypto::sha256(data)).toDer();
}

bool Brc100Keys::verifySignature(const Brc43Protocol& protocol, std::string_view keyID, crypto::ByteView data,
                                 crypto::ByteView signature, const Brc100Counterparty& counterparty,
                                 bool forSelf) const {
  const crypto::PublicKey key = derivePublicKey(protocol, keyID, counterparty, forSelf);
  // The key is derived first, so a bad key ID throws even when the signature is malformed too.
  const std::optional<crypto::EcdsaSignature> parsed = crypto::EcdsaSignature::tryFromDer(signature);
  if (!parsed) return false;
  return crypto::ecdsaVerify(key, crypto::sha256(data), *parsed);
}

crypto::Bytes Brc100Keys::encrypt(const Brc43Protocol& protocol, std::string_view keyID, crypto::ByteView plaintext,
                                  const Brc100Counterparty& counterparty) const {
  const crypto::SecretBytes key = deriveSymmetricKey(protocol, keyID, counterparty);
  // The key is the same for each call with equal protocol, key ID and counterparty, so the IV
  // alone varies. Repeating one would break GCM's secrecy and authentication.
  const crypto::Bytes iv = crypto::secureRandomBytes(kIvSize);
  const crypto::Bytes sealed = crypto::aes256GcmEncrypt(key.view(), iv, plaintext);
  return crypto::concat({iv, sealed});
}

crypto::Bytes Brc100Keys::decrypt(const Brc43Protocol& protocol, std::string_view keyID, crypto::ByteView ciphertext,
                                  const Brc100Counterparty& counterparty) const {
  // Must precede first and subspan, which need that many bytes. Exactly 48 bytes passes: it is an
  // empty plaintext.
  if (ciphertext.size() < kIvSize + crypto::kAesGcmTagSize) {
    throw ArgumentError("ciphertext", "is shorter than an IV and a tag", std::to_string(ciphertext.size()));
  }
  const crypto::SecretBytes key = deriveSymmetricKey(protocol, keyID, counterparty);
  try {
    return crypto::aes256GcmDecrypt(key.view(), ciphertext.first(kIvSize), ciphertext.subspan(kIvSize));
  } catch (const crypto::DecryptionError&) {
    throw ArgumentError("The ciphertext does not decrypt under this key");
  }
}

crypto::Bytes Brc100Keys::createHmac(const Brc43Protocol& protocol, std::string_view keyID, crypto::ByteView data,
                                     const Brc100Counterparty& counterparty) const {
  // Uses sharedX and not deriveSymmetricKey: HMAC pads short keys at the end, so leading zero
  // bytes would change the result.
  const crypto::SecretBytes key = sharedX(protocol, keyID, counterparty);
  const crypto::Bytes32 mac = crypto::hmacSha256(key.view(), data);
  return crypto::Bytes(mac.begin(), mac.end());
}

bool Brc100Keys::verifyHmac(const Brc43Protocol& protocol, std::string_view keyID, crypto::ByteView data,
                            crypto::ByteView hmac, const Brc100Counterparty& counterparty) const {
  const crypto::Bytes expected = createHmac(protocol, keyID, data, counterparty);
  return crypto::constantTimeEqual(expected, hmac);
}

Brc100Counterparty Brc100Keys::requestCounterparty(const Brc100KeyRequest& request) {
  // The default replaces an absent counterparty only; an empty text that is present goes to the
  // parser and is refused.
  const std::string text = request.counterparty().value_or(
      request.operation() == Brc100KeyOperation::createSignature ? "anyone" : "self");
  try {
    return Brc100Counterparty::parse(text);
  } catch (const Error&) {
    throw ArgumentError("counterparty", "is not self, anyone or a public key", request.counterparty());
  }
}

Brc100KeyResult Brc100Keys::run(const Brc100KeyRequest& request) const {
  // Built before the counterparty is read, so a request wrong in both reports the protocol error.
  const Brc43Protocol protocol(request.securityLevel(), request.protocolName());
  const Brc100Counterparty counterparty = requestCounterparty(request);
  const crypto::Bytes& data = request.data();
  // An absent proof becomes empty bytes, which are neither a DER signature nor 32 bytes of HMAC,
  // so verification answers false instead of throwing.
  const crypto::Bytes proof = request.proof().value_or(crypto::Bytes{});
  const std::string& keyID = request.keyID();
  Brc100KeyResult result{.identityKey = identityKey_};
  // Each case fills one optional field of the result. There is no default, so a new operation
  // needs its own case, or the result would hold just the identity key.
  switch (request.operation()) {
    case Brc100KeyOperation::getPublicKey:
      result.publicKey = derivePublicKey(protocol, keyID, counterparty, request.forSelf()).toHex();
      break;
    case Brc100KeyOperation::createSignature:
      result.bytes = createSignature(protocol, keyID, data, counterparty);
      break;
    case Brc100KeyOperation::verifySignature:
      result.valid = verifySignature(protocol, keyID, data, proof, counterparty, request.forSelf());
      break;
    case Brc100KeyOperation::encrypt:
      result.bytes = encrypt(protocol, keyID, data, counterparty);
      break;
    case Brc100KeyOperation::decrypt:
      result.bytes = decrypt(protocol, keyID, data, counterparty);
      break;
    case Brc100KeyOperation::createHmac:
      result.bytes = createHmac(protocol, keyID, data, counterparty);
      break;
    case Brc100KeyOperation::verifyHmac:
      result.valid = verifyHmac(protocol, keyID, data, proof, counterparty);
      break;
  }
  return result;
}

}  // namespace qm::wallet
