// Hex from outside (txids, keys, service replies): the strict reader takes
// exactly what the writer writes (in either case), the lenient "0x" reader
// ends in bytes, a RangeError or a FormatError, and any bytes round-trip.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Bytes to hex and back.
  const std::string written = qm::hexEncode(bytes);
  QM_FUZZ_CHECK(written.size() == 2 * size);
  QM_FUZZ_CHECK(qm::hexDecode(written) == std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  QM_FUZZ_CHECK(qm::hex_utils::internalToDisplay(qm::hex_utils::displayToInternal(written)) == written);

  // The input as hex text.
  try {
    const std::vector<std::uint8_t> decoded = qm::hexDecode(text);
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    QM_FUZZ_CHECK(qm::hexEncode(decoded) == lower);
    // Strict hex is lenient hex too (it holds no "0x" as "0x" has no 'x' digit).
    QM_FUZZ_CHECK(qm::hex_utils::hexToBytes(text) == decoded);
  } catch (const qm::FormatError& e) {
    QM_FUZZ_CHECK(e.offset() && *e.offset() <= size);
  }

  try {
    const std::vector<std::uint8_t> lenient = qm::hex_utils::hexToBytes(text);
    QM_FUZZ_CHECK(lenient.size() <= size / 2);
  } catch (const qm::FormatError&) {
  } catch (const qm::RangeError&) {
  }
  return 0;
}
