#pragma once

// `AnchorContexts`: the anchor contexts under which a wallet issues the
// anchor keys of an identity. A context is a byte string; the wallet derives
// the same anchor key for the same context every time, so these functions
// are pure: the same identity key, network (and epoch) always give the same
// bytes.
//
//   offline      tag "tollamere/offline-payments" for the network, one zero
//                byte, the identity key's bytes, the epoch (4 bytes,
//                unsigned, big-endian)
//   brc100Hex    tag "quillmoor/brc100-identity" for the network, one zero
//                byte, the identity key's bytes; as lower-case hex
//
// A tag for a network is the tag itself on the test network and the tag,
// "/" and the canonical network name ("mainnet", "regtest") otherwise, so
// the networks never share an anchor key.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"

namespace qm::app {

class AnchorContexts {
 public:
  AnchorContexts() = delete;

  static constexpr std::string_view kOfflineTag = "tollamere/offline-payments";
  static constexpr std::string_view kBrc100IdentityTag = "quillmoor/brc100-identity";

  // The context of an offline-payment anchor. ArgumentError on "epoch"
  // ("must fit in 32 bits", the epoch as value) for an epoch below 0 or
  // above 4294967295; then ArgumentError on "identityPublicKeyHex" ("is
  // empty") when the key holds no bytes; a key that is not hex fails with
  // the hex reader's FormatError.
  static crypto::Bytes offline(std::string_view identityPublicKeyHex, std::int64_t epoch, std::string_view network);

  // The lower-case hex of the BRC-100 identity context. A key that is not
  // hex fails with the hex reader's FormatError.
  static std::string brc100Hex(std::string_view identityPublicKeyHex, std::string_view network);

  // `tag` for the network: `tag` on the test network (any name that is
  // neither a main-network name nor "regtest"), else `tag` + "/" + the
  // canonical name.
  static std::string tagFor(std::string_view tag, std::string_view network);
};

}  // namespace qm::app
