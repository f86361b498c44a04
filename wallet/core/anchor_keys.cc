/*
 * Hashes a fixed domain text followed by the anchor context and turns the first eight digest bytes
 * into two numbers, which the path method formats as hardened steps.
 */
#include "wallet/core/anchor_keys.h"

#include <string_view>

#include "platform/crypto/hash.h"
#include "wallet/model/type42_derivation.h"

namespace qm::wallet {

namespace {

constexpr std::string_view kDomain = "vaduzored/type42-anchor";

// The mask drops the top bit: bytes ff 00 00 01 give 0x7F000001. The caller must leave four bytes
// from `offset` on.
std::uint32_t word31(const crypto::Bytes32& digest, std::size_t offset) {
  const std::uint32_t word = (std::uint32_t{digest[offset]} << 24) | (std::uint32_t{digest[offset + 1]} << 16) |
                             (std::uint32_t{digest[offset + 2]} << 8) | std::uint32_t{digest[offset + 3]};
  return word & 0x7FFFFFFFu;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> AnchorKeys::components(const Bytes& anchorContext) {
  // One length rule for every reader of a context: the derivation record's.
  (void)Type42Derivation::anchorContextHex(anchorContext);
  // The domain goes in first and without a separator; changing either its text or this order would
  // move the anchor keys of existing contexts.
  crypto::Sha256Hasher hasher;
  hasher.update(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(kDomain.data()), kDomain.size()));
  hasher.update(anchorContext);
  const crypto::Bytes32 digest = hasher.finish();
  return {word31(digest, 0), word31(digest, 4)};
}

std::string AnchorKeys::path(const Bytes& anchorContext) {
  const auto [a, b] = components(anchorContext);
  return "m/3'/0'/" + std::to_string(a) + "'/" + std::to_string(b) + "'";
}

}  // namespace qm::wallet
