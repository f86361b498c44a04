// Snapshot states read back from the journal: any payload ends in a value or
// a StateDeserializationException (a text holding JSON is parsed, any other
// text stays text), never in a crash or unbounded memory.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/value/cbor.h"
#include "platform/value/value.h"
#include "runtime/cbor_serializer.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm;
  const std::span<const std::uint8_t> bytes(data, size);
  Value state;
  try {
    state = runtime::CborSerializer::deserializeState(bytes, "FuzzState");
  } catch (const runtime::StateDeserializationException&) {
    return 0;
  }
  // Whatever is not text came straight from the CBOR, so it is what plain
  // decoding gives; text is the decoded text or the JSON it holds.
  const Value raw = CborValues::decode(bytes);
  if (!raw.isText()) QM_FUZZ_CHECK(state == raw);
  (void)state.toString();
  return 0;
}
