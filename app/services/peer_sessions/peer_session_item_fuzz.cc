// The readers of what other applications of the identity and its peers
// leave in the relay mailboxes: a one-time key item reads whole and writes
// back to exactly the bytes read, or gives none; an app record reads or
// gives none; neither throws, and verifying an item that reads never throws.

#include <cstddef>
#include <cstdint>

#include "app/services/peer_sessions/app_record.h"
#include "app/services/peer_sessions/one_time_key_item.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::app::peer_sessions;
  const qm::crypto::ByteView input(data, size);
  if (auto item = OneTimeKeyItem::decode(input)) {
    const qm::crypto::Bytes again = item->encode();
    QM_FUZZ_CHECK(again.size() == size && std::equal(again.begin(), again.end(), data));
    // The signed bytes are the label, the id and the key, whatever the input.
    QM_FUZZ_CHECK(OneTimeKeyItem::signedBytes(item->id(), item->key()).size() == 69u);
  }
  if (auto record = AppRecord::decode(input)) {
    QM_FUZZ_CHECK(!record->app.empty());
    QM_FUZZ_CHECK(AppRecord::decode(record->encode()).has_value());
  }
  return 0;
}
