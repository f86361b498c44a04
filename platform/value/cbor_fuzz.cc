// CBOR from outside (journal payloads, backups): decoding any bytes ends in a
// value or a FormatError, and what is decoded writes and reads back stably.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/log/errors.h"
#include "platform/value/cbor.h"
#include "testing/fuzz_check.h"

namespace {

using qm::Bytes;
using qm::CborValues;
using qm::Value;

// The writer's bytes for a decoded value: a map (an event, a state) is
// written as the journal writes maps, which allows one level more than a
// value written on its own, just as the decoder does.
Bytes write(const Value& v) { return v.isMap() ? CborValues::encodeMap(v.asMap()) : CborValues::encode(v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  Value first;
  try {
    first = CborValues::decode(input);
  } catch (const qm::FormatError&) {
    // Malformed maps fail the same way through decodeMap.
    try {
      (void)CborValues::decodeMap(input);
      QM_FUZZ_CHECK(false);
    } catch (const qm::FormatError&) {
    }
    return 0;
  }

  // decodeMap agrees with decode on which items are maps.
  try {
    const qm::ValueMap map = CborValues::decodeMap(input);
    QM_FUZZ_CHECK(first.isMap());
    QM_FUZZ_CHECK(Value(map) == first);
  } catch (const qm::ArgumentError&) {
    QM_FUZZ_CHECK(!first.isMap());
  }

  Bytes once;
  try {
    once = write(first);
  } catch (const qm::StateError&) {
    // Only a list or a tag-wrapped item at the decoder's full depth is
    // beyond the value writer; a map never is.
    QM_FUZZ_CHECK(!first.isMap());
    return 0;
  }
  // Decoding what was written gives the same value, and writing it again the
  // same bytes: the first pass settles keys, dates, numbers and lengths.
  const Value second = CborValues::decode(once);
  QM_FUZZ_CHECK(second == first);
  QM_FUZZ_CHECK(write(second) == once);
  return 0;
}
