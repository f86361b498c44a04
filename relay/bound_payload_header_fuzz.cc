// The header of an opened bound payload: it reads into three UTF-8 fields
// and the rest, or fails with the payload layer's error; never more bytes
// than were given.

#include <cstddef>
#include <cstdint>

#include "relay/payload_encryptor.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto [binding, payload] = qm::relay::PayloadBinding::split(qm::crypto::ByteView(data, size));
    QM_FUZZ_CHECK(6 + binding.recipient.size() + binding.folder.size() + binding.messageId.size() + payload.size() ==
                  size);
  } catch (const qm::relay::PayloadDecryptException&) {
  }
  return 0;
}
