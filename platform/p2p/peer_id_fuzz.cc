// Peer ids from outside (records, links, relay documents): a text either is
// a peer id or fails with FormatError; a peer id written again reads as the
// same one; a key it carries gives that peer id back; and a key protobuf has
// exactly one encoding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Base58 is quadratic in the length; peer ids are short.
  if (size > 512) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const qm::p2p::PeerId id = qm::p2p::PeerId::fromText(text);
    QM_FUZZ_CHECK(qm::p2p::PeerId::fromText(id.toText()) == id);
    QM_FUZZ_CHECK(qm::p2p::PeerId::fromMultihash(id.multihash()) == id);
    if (auto key = id.ed25519PublicKey()) QM_FUZZ_CHECK(qm::p2p::PeerId::fromEd25519PublicKey(*key) == id);
  } catch (const qm::FormatError&) {
  }
  try {
    const qm::p2p::PublicKeyProto key = qm::p2p::PublicKeyProto::decode(qm::crypto::ByteView(data, size));
    QM_FUZZ_CHECK(key.encode() == qm::crypto::Bytes(data, data + size));
  } catch (const qm::FormatError&) {
  }
  return 0;
}
