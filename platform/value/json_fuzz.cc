// JSON text from outside (backups, service replies): decoding any text ends in
// a value or a FormatError, and what is decoded writes and reads back stably.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"

namespace {

using qm::Value;
using qm::ValueKind;

// True when a number in the value overflowed to an infinity: such a value is
// read (as the system's other JSON readers read it) but cannot be written.
bool holdsInfinity(const Value& v) {
  switch (v.kind()) {
    case ValueKind::floating:
      return std::isinf(v.asDouble());
    case ValueKind::list:
      for (const Value& item : v.asList()) {
        if (holdsInfinity(item)) return true;
      }
      return false;
    case ValueKind::map:
      for (const auto& [key, item] : v.asMap()) {
        if (holdsInfinity(item)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Value first;
  try {
    first = qm::jsonDecode(text);
  } catch (const qm::FormatError& e) {
    QM_FUZZ_CHECK(!e.offset() || *e.offset() <= size);
    return 0;
  }

  std::string once;
  try {
    once = qm::jsonEncode(first);
  } catch (const qm::ArgumentError&) {
    QM_FUZZ_CHECK(holdsInfinity(first));
    return 0;
  }
  const Value second = qm::jsonDecode(once);
  QM_FUZZ_CHECK(second == first);
  QM_FUZZ_CHECK(qm::jsonEncode(second) == once);
  return 0;
}
