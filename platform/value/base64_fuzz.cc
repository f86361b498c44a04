// Base64 from outside (backups, payloads in JSON): both strict readers take
// exactly what their writers write, so a text has one meaning, and any bytes
// round-trip through both alphabets.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/errors.h"
#include "platform/value/base64.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::vector<std::uint8_t> original(bytes.begin(), bytes.end());
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  QM_FUZZ_CHECK(qm::base64Decode(qm::base64Encode(bytes)) == original);
  QM_FUZZ_CHECK(qm::base64UrlDecode(qm::base64UrlEncode(bytes)) == original);

  try {
    const std::vector<std::uint8_t> decoded = qm::base64Decode(text);
    QM_FUZZ_CHECK(qm::base64Encode(decoded) == text);
  } catch (const qm::FormatError& e) {
    QM_FUZZ_CHECK(!e.offset() || *e.offset() <= size);
  }
  try {
    const std::vector<std::uint8_t> decoded = qm::base64UrlDecode(text);
    QM_FUZZ_CHECK(qm::base64UrlEncode(decoded) == text);
  } catch (const qm::FormatError& e) {
    QM_FUZZ_CHECK(!e.offset() || *e.offset() <= size);
  }
  return 0;
}
