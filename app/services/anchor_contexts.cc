/*
 * Lays out the bytes of both contexts through one helper, so they differ only in their tag and in
 * the epoch that the offline form appends. No state is kept between calls. Any change to the order
 * or width of the parts gives other contexts, and with them other anchor keys.
 */
#include "app/services/anchor_contexts.h"

#include "platform/bitcoin/chain_rules.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"

namespace qm::app {

namespace {

// Tag bytes, the zero separator and the key's bytes.
crypto::Bytes anchorContextHead(std::string_view tag, std::string_view network, const crypto::Bytes& key) {
  const std::string tagged = AnchorContexts::tagFor(tag, network);
  crypto::Bytes out(tagged.begin(), tagged.end());
  // Room for the zero byte, the key and the 4 epoch bytes that offline appends afterwards.
  out.reserve(out.size() + 1 + key.size() + 4);
  out.push_back(0);
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

}  // namespace

std::string AnchorContexts::tagFor(std::string_view tag, std::string_view network) {
  const std::string canonical = bsv::NetworkName::canonical(network);
  if (canonical == bsv::NetworkName::testnet) return std::string(tag);
  return std::string(tag) + "/" + canonical;
}

crypto::Bytes AnchorContexts::offline(std::string_view identityPublicKeyHex, std::int64_t epoch,
                                      std::string_view network) {
  // Has to precede the cast below, which keeps only the low 32 bits: 4294967296 would become epoch
  // 0.
  if (epoch < 0 || epoch > 0xFFFFFFFFLL) throw ArgumentError("epoch", "must fit in 32 bits", std::to_string(epoch));
  const crypto::Bytes key = hexDecode(identityPublicKeyHex);
  if (key.empty()) throw ArgumentError("identityPublicKeyHex", "is empty", std::string(identityPublicKeyHex));
  crypto::Bytes out = anchorContextHead(kOfflineTag, network, key);
  const auto e = static_cast<std::uint32_t>(epoch);
  // Highest byte first: 0x01020304 is appended as 01 02 03 04.
  out.push_back(static_cast<std::uint8_t>(e >> 24));
  out.push_back(static_cast<std::uint8_t>(e >> 16));
  out.push_back(static_cast<std::uint8_t>(e >> 8));
  out.push_back(static_cast<std::uint8_t>(e));
  return out;
}

std::string AnchorContexts::brc100Hex(std::string_view identityPublicKeyHex, std::string_view network) {
  return hexEncode(anchorContextHead(kBrc100IdentityTag, network, hexDecode(identityPublicKeyHex)));
}

}  // namespace qm::app
