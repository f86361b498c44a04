// The reader of stored session records: a record either reads whole or
// fails with the package's own failure, having allocated no more than the
// bytes it was given. A record that reads writes back to a form that reads
// to itself, never longer than what was read (a skipped key stored twice is
// kept once).

#include <cstddef>
#include <cstdint>

#include "relay/double_ratchet/exceptions.h"
#include "relay/double_ratchet/session_record.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::double_ratchet;
  try {
    const SessionRecord record = SessionRecord::decode(qm::crypto::ByteView(data, size));
    const qm::crypto::SecretBytes once = record.encode();
    QM_FUZZ_CHECK(once.size() <= size);
    const SessionRecord again = SessionRecord::decode(once.view());
    QM_FUZZ_CHECK(again.states().size() == record.states().size());
    QM_FUZZ_CHECK(again.encode() == once);
  } catch (const DoubleRatchetException&) {
  }
  return 0;
}
