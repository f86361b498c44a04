// multistream-select messages from a peer: each reads whole, asks for more
// bytes, or fails with FormatError; what reads is exactly its encoding, and
// never longer than the limit.

#include <cstddef>
#include <cstdint>

#include "platform/log/errors.h"
#include "platform/p2p/multistream.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::crypto::ByteView rest(data, size);
  try {
    while (const auto parsed = qm::p2p::parseMultistreamMessage(rest)) {
      QM_FUZZ_CHECK(parsed->consumed <= rest.size());
      QM_FUZZ_CHECK(parsed->text.size() < qm::p2p::kMultistreamMaxMessage);
      const qm::crypto::Bytes again = qm::p2p::multistreamMessage(parsed->text);
      QM_FUZZ_CHECK(again.size() == parsed->consumed);
      QM_FUZZ_CHECK(std::equal(again.begin(), again.end(), rest.begin()));
      rest = rest.subspan(parsed->consumed);
    }
  } catch (const qm::FormatError&) {
  }
  return 0;
}
