// Multiaddresses from outside (peer records, the DHT, identify, settings):
// bytes and texts either read or fail with FormatError, and what reads writes
// back to a form that reads as the same address.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/log/errors.h"
#include "platform/p2p/multiaddr.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Peer ids inside are base58, quadratic in their length; addresses are short.
  if (size > 1024) return 0;
  try {
    const qm::p2p::Multiaddr a = qm::p2p::Multiaddr::fromBytes(qm::crypto::ByteView(data, size));
    QM_FUZZ_CHECK(qm::p2p::Multiaddr::fromBytes(a.toBytes()) == a);
    QM_FUZZ_CHECK(qm::p2p::Multiaddr::fromText(a.toText()) == a);
  } catch (const qm::FormatError&) {
  }
  try {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qm::p2p::Multiaddr a = qm::p2p::Multiaddr::fromText(text);
    QM_FUZZ_CHECK(qm::p2p::Multiaddr::fromText(a.toText()) == a);
    try {
      QM_FUZZ_CHECK(qm::p2p::Multiaddr::fromBytes(a.toBytes()) == a);
    } catch (const qm::FormatError&) {
      QM_FUZZ_CHECK(a.toText().find("/udx") != std::string::npos);
    }
  } catch (const qm::FormatError&) {
  }
  return 0;
}
