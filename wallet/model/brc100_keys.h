#pragma once

// `Brc100Keys`: the BRC-100 key operations under one root private key (the
// anchor key of a request's context). Every key is a BRC-42 child of the
// root for the invoice number "<level>-<protocol>-<keyID>" and a counterparty:
//
//   derivePrivateKey   Type42.deriveChildPrivate(root, counterparty key, invoice)
//   derivePublicKey    the counterparty's child (Type42.deriveChildPublic), or
//                      with forSelf the public key of derivePrivateKey
//   shared point       derivePublicKey(...) * derivePrivateKey(...): both
//                      parties reach the same point, so the symmetric key and
//                      HMAC key agree on both sides
//
// BRC-2 encryption is AES-256-GCM under the shared x-coordinate padded to 32
// bytes, with a fresh 32-byte IV: IV || ciphertext || 16-byte tag. HMACs are
// HMAC-SHA-256 keyed with the same x-coordinate in its minimal form (leading
// zero bytes dropped), as the standard's peers compute it; the two keys
// differ when the coordinate begins with a zero byte.
//
// Pure functions of their inputs and the root, except the IV `encrypt` draws.
// Made for one request and not shared; holds the root in wiped memory and
// has no text form. Nothing is caught: every error reaches the caller.

#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/secret.h"
#include "wallet/model/brc100_protocol.h"
#include "wallet/model/brc100_request.h"

namespace qm::wallet {

class Brc100Keys {
 public:
  explicit Brc100Keys(crypto::PrivateKey root);

  // The root's public key in lower-case compressed hex.
  const std::string& identityKey() const { return identityKey_; }

  crypto::PrivateKey derivePrivateKey(const Brc43Protocol& protocol, std::string_view keyID,
                                      const Brc100Counterparty& counterparty) const;
  crypto::PublicKey derivePublicKey(const Brc43Protocol& protocol, std::string_view keyID,
                                    const Brc100Counterparty& counterparty, bool forSelf = false) const;
  // The shared x-coordinate left-padded with zero bytes to 32 bytes.
  crypto::SecretBytes deriveSymmetricKey(const Brc43Protocol& protocol, std::string_view keyID,
                                         const Brc100Counterparty& counterparty) const;

  // DER of an ECDSA signature (RFC 6979 nonce, low S) over SHA-256 of data.
  crypto::Bytes createSignature(const Brc43Protocol& protocol, std::string_view keyID, crypto::ByteView data,
                                const Brc100Counterparty& counterparty) const;
  // False for a signature that is not DER or does not verify under
  // derivePublicKey(..., forSelf).
  bool verifySignature(const Brc43Protocol& protocol, std::string_view keyID, crypto::ByteView data,
                       crypto::ByteView signature, const Brc100Counterparty& counterparty, bool forSelf = false) const;

  // IV (32 bytes from the secure source) || ciphertext || tag (16 bytes).
  crypto::Bytes encrypt(const Brc43Protocol& protocol, std::string_view keyID, crypto::ByteView plaintext,
                        const Brc100Counterparty& counterparty) const;
  // ArgumentError on "ciphertext" ("is shorter than an IV and a tag", the
  // length as value) below 48 bytes; ArgumentError "The ciphertext does not
  // decrypt under this key" when the tag does not authenticate.
  crypto::Bytes decrypt(const Brc43Protocol& protocol, std::string_view keyID, crypto::ByteView ciphertext,
                        const Brc100Counterparty& counterparty) const;

  crypto::Bytes createHmac(const Brc43Protocol& protocol, std::string_view keyID, crypto::ByteView data,
                           const Brc100Counterparty& counterparty) const;
  // False when the lengths differ; otherwise a comparison whose time does not
  // depend on where the first difference is.
  bool verifyHmac(const Brc43Protocol& protocol, std::string_view keyID, crypto::ByteView data, crypto::ByteView hmac,
                  const Brc100Counterparty& counterparty) const;

  // The request's counterparty, or anyone for createSignature and self
  // otherwise when it names none. ArgumentError on "counterparty" ("is not
  // self, anyone or a public key", the request's counterparty or none as
  // value) for a text that is none of these.
  static Brc100Counterparty requestCounterparty(const Brc100KeyRequest& request);

  // Runs one request: getPublicKey answers a public key, verifySignature and
  // verifyHmac (with the proof, empty when none) a validity flag, the others
  // bytes; always with the identity key. Protocol and counterparty errors
  // propagate.
  Brc100KeyResult run(const Brc100KeyRequest& request) const;

 private:
  // The shared x-coordinate, minimal big-endian.
  crypto::SecretBytes sharedX(const Brc43Protocol& protocol, std::string_view keyID,
                              const Brc100Counterparty& counterparty) const;

  crypto::PrivateKey root_;
  crypto::PublicKey rootPublic_;
  std::string identityKey_;
};

}  // namespace qm::wallet
