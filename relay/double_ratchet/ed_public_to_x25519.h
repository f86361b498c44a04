#pragma once

// The birational map from an Ed25519 public key to the X25519 public key of
// the same point (u = (1 + y) / (1 - y) mod 2^255 - 19), so that an
// identity's signing key also names its Diffie-Hellman key.

#include "platform/crypto/bytes.h"

namespace qm::double_ratchet {

// The X25519 public key (32 bytes, little-endian u) of an Ed25519 public key.
// The sign bit of x (the top bit of the last byte) is ignored. Throws
// InvalidKeyException "an Ed25519 key is 32 bytes" for another length, "not
// an Ed25519 key" when y >= p or y = 1 (the neutral point), and "not a point
// on Ed25519" when no point of the curve has that y.
crypto::Bytes32 edPublicToX25519(crypto::ByteView edPublicKey);

}  // namespace qm::double_ratchet
