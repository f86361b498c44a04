// Retrieve answers from a relay server: each reads, is a refusal, or fails
// with FormatError; never a read past the body.

#include <cstddef>
#include <cstdint>

#include "platform/log/errors.h"
#include "relay/access_frame.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  try {
    const auto response = qm::relay::AccessFrame::decodeRetrieveResponse(qm::crypto::ByteView(data, size));
    // Each record took at least its 4 length bytes.
    QM_FUZZ_CHECK(response.messages.size() * 4 <= size);
  } catch (const qm::relay::RetrieveRefusedException&) {
  } catch (const qm::FormatError&) {
  }
  return 0;
}
