/*
 * Builds, signs, checks and serialises a one-time public key with its id. The encoded form is 102
 * bytes: version (1), id (4), key (33) and signature (64). Signing and verifying share
 * signedBytes, while decode checks only the form, so a decoded item still needs verify before its
 * signature means anything.
 */
#include "app/services/peer_sessions/one_time_key_item.h"

#include <algorithm>
#include <string_view>

#include "relay/double_ratchet/exceptions.h"

namespace qm::app::peer_sessions {

namespace dr = double_ratchet;

namespace {

// Part of the signed bytes but not of the encoded item; changing it makes earlier signatures fail
// to verify.
constexpr std::string_view kSignedLabel = "peer-sessions/1 one-time pre-key";

// Most significant byte first: 258 becomes 0, 0, 1, 2.
void putU32(crypto::Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

// The id is signed along with the key, so a signature cannot be moved to another id.
crypto::Bytes OneTimeKeyItem::signedBytes(std::uint32_t id, const dr::DhPublicKey& key) {
  crypto::Bytes out(kSignedLabel.begin(), kSignedLabel.end());
  putU32(out, id);
  const crypto::Bytes33 encoded = key.encode();
  out.insert(out.end(), encoded.begin(), encoded.end());
  return out;
}

Future<OneTimeKeyItem> OneTimeKeyItem::sign(const dr::IdentityKeyPair& identity, const dr::OneTimePreKey& key) {
  const dr::DhPublicKey publicKey = key.keyPair().publicKey();
  const crypto::Bytes64 signature = identity.sign(signedBytes(key.id(), publicKey));
  co_return OneTimeKeyItem(key.id(), publicKey, signature);
}

Future<bool> OneTimeKeyItem::verify(const dr::IdentityKey& identity) const {
  co_return identity.verify(signedBytes(id_, key_), signature_);
}

crypto::Bytes OneTimeKeyItem::encode() const {
  crypto::Bytes out;
  out.reserve(kSize);
  out.push_back(kVersion);
  putU32(out, id_);
  const crypto::Bytes33 encoded = key_.encode();
  out.insert(out.end(), encoded.begin(), encoded.end());
  out.insert(out.end(), signature_.begin(), signature_.end());
  return out;
}

std::optional<OneTimeKeyItem> OneTimeKeyItem::decode(crypto::ByteView bytes) {
  // The size is tested first, so empty input never reaches bytes[0] and the fixed offsets below
  // stay in range.
  if (bytes.size() != kSize || bytes[0] != kVersion) return std::nullopt;
  const std::uint32_t id = (std::uint32_t{bytes[1]} << 24) | (std::uint32_t{bytes[2]} << 16) |
                           (std::uint32_t{bytes[3]} << 8) | std::uint32_t{bytes[4]};
  try {
    dr::DhPublicKey key = dr::DhPublicKey::decode(bytes.subspan(5, 33));
    crypto::Bytes64 signature{};
    // The signature starts at 38, after 1 + 4 + 33 bytes.
    std::copy_n(bytes.begin() + 38, 64, signature.begin());
    return OneTimeKeyItem(id, std::move(key), signature);
  } catch (const dr::InvalidKeyException&) {
    return std::nullopt;
  }
}

}  // namespace qm::app::peer_sessions
