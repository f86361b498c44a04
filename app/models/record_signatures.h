#pragma once

// The two signature checks that accept a published identity record: the
// identity's Ed25519 signature over the record's text, and the secp256k1
// signature of its BRC-100 key over the SHA-256 digest of that text.

#include "platform/crypto/bytes.h"
#include "platform/crypto/ec_keys.h"

namespace qm::app {

// Whether `signature` is the identity's Ed25519 signature of `message` under
// the 32-byte `publicKey` (RFC 8032, canonical encodings only); wrong
// lengths give false.
bool identitySignatureVerifies(crypto::ByteView publicKey, crypto::ByteView message, crypto::ByteView signature);

// Whether the DER signature `der` of the 32-byte `digest` (used as it is)
// verifies under `key`. The signature is read as strict DER (FormatError
// when it breaks a rule); an r or s outside 1 to n-1, or an s above n/2 (the
// malleated twin of a valid signature), gives false.
bool keySignatureVerifies(const crypto::PublicKey& key, crypto::ByteView der, const crypto::Bytes32& digest);

}  // namespace qm::app
