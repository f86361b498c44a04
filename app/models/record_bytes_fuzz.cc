// Published records and backup objects from outside: the anchor and identity
// records read from bytes either give a record that its own bytes give back
// or fail with FormatError or TypeError; a block-list backup object made of
// the same JSON gives an entry or none, never an error.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/models/blocked_entry.h"
#include "app/models/brc100_identity_record.h"
#include "app/models/payment_anchor_record.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const qm::crypto::ByteView bytes(data, size);
  try {
    const auto anchor = qm::app::PaymentAnchorRecord::fromBytes(bytes);
    QM_FUZZ_CHECK(qm::app::PaymentAnchorRecord::fromBytes(anchor.toBytes()) == anchor);
  } catch (const qm::FormatError&) {
  } catch (const qm::TypeError&) {
  }
  try {
    const auto identity = qm::app::Brc100IdentityRecord::fromBytes(bytes);
    if (identity) {
      QM_FUZZ_CHECK(qm::app::Brc100IdentityRecord::fromBytes(identity->toBytes()) == identity);
      (void)identity->verifyNow("main", identity->peerId);  // reports, never throws
    }
  } catch (const qm::FormatError&) {
  } catch (const qm::TypeError&) {
  }
  qm::Value object;
  try {
    object = qm::jsonDecode(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const qm::FormatError&) {
    return 0;
  }
  const auto entry = qm::app::BlockedEntry::fromBackup(object);
  if (entry) QM_FUZZ_CHECK(qm::app::BlockedEntry::fromBackup(entry->toBackup())->key == entry->key);
  return 0;
}
