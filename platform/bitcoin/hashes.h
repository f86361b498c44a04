#pragma once

// The hashes of the Bitcoin forms, from the crypto layer.

#include "platform/bitcoin/bytes.h"
#include "platform/crypto/hash.h"

namespace qm::bsv {

inline Hash256 sha256(ByteView data) { return crypto::sha256(data); }
inline Hash256 doubleSha256(ByteView data) { return crypto::sha256d(data); }
inline Hash160 hash160(ByteView data) { return crypto::hash160(data); }

}  // namespace qm::bsv
