// Feed answers' bodies: entries, a created feed and a batch read, or fail
// with the readers' own errors.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "relay/feed_handler.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  try {
    const qm::Value json = qm::jsonDecode(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
      const auto entries = qm::relay::parseFeedEntries(json);
      for (const auto& e : entries) QM_FUZZ_CHECK(e.content.size() <= size);
    } catch (const qm::FormatError&) {
    } catch (const qm::TypeError&) {
    }
    try {
      (void)qm::relay::parseCreatedFeed(json);
    } catch (const qm::FormatError&) {
    } catch (const qm::TypeError&) {
    }
    (void)qm::relay::parseBatchFeeds(json);
  } catch (const qm::FormatError&) {
  } catch (const qm::TypeError&) {
  }
  return 0;
}
