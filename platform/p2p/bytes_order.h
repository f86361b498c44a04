#pragma once

// Byte strings ordered as memcmp orders them, for maps keyed by ids,
// keys and distances. (g++ 12 at -O3 misreads the standard library's
// three-way comparison of byte vectors and warns of impossible lengths.)

#include <algorithm>
#include <cstring>

#include "platform/crypto/bytes.h"

namespace qm::p2p {

struct BytesLess {
  using is_transparent = void;
  bool operator()(crypto::ByteView a, crypto::ByteView b) const {
    const std::size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c != 0 ? c < 0 : a.size() < b.size();
  }
};

}  // namespace qm::p2p
