#pragma once

// `AnchorKeys`: where below a wallet's HD root the anchor key of an anchor
// context lives. A payee publishes the public key of that node so that payers
// can derive fresh payment addresses for it; the same context must give the
// same node on every run and in a backup replay, so the path is a pure
// function of the context bytes:
//
//   d = SHA-256("vaduzored/type42-anchor" || context)
//   a = big-endian d[0..4) with the top bit cleared
//   b = big-endian d[4..8) with the top bit cleared
//   path = "m/3'/0'/<a>'/<b>'"
//
// Clearing the top bits keeps both numbers below 2^31, so each step is a
// valid hardened child index.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/value/value.h"

namespace qm::wallet {

class AnchorKeys {
 public:
  AnchorKeys() = delete;

  // The two numbers a and b of the context, each below 2^31. ArgumentError on
  // "anchorContext" ("must be 1 to 256 bytes", the byte count as value) for
  // an empty context or one longer than 256 bytes.
  static std::pair<std::uint32_t, std::uint32_t> components(const Bytes& anchorContext);
  // "m/3'/0'/<a>'/<b>'"; the same ArgumentError.
  static std::string path(const Bytes& anchorContext);
};

}  // namespace qm::wallet
