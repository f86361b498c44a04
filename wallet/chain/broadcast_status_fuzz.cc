// Status-callback envelopes as they arrive from the bridge anyone can write
// to: any bytes are read for the main and the test network without an
// exception. An envelope is for one network at most; each item it gives has
// the txid and status the item's own answer reader gives, and a source that
// is text when there is one.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"
#include "wallet/chain/arc_service.h"
#include "wallet/chain/broadcast_callbacks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::wallet;
  const qm::crypto::ByteView bytes(data, size);
  const auto main = parseBroadcastStatusEnvelope(bytes, "main");
  const auto test = parseBroadcastStatusEnvelope(bytes, "test");
  QM_FUZZ_CHECK(!(main && test));
  const auto& items = main ? main : test;
  if (!items) return 0;

  // The items that read, in order, to compare with those given.
  const qm::Value envelope = qm::jsonDecode(std::string_view(reinterpret_cast<const char*>(data), size));
  std::size_t next = 0;
  for (const qm::Value& item : envelope.get("items")->asList()) {
    if (!item.isMap() || item.get("txid") == nullptr || !item.get("txid")->isText()) continue;
    const qm::Value* source = item.get("source");
    if (source != nullptr && !source->isNull() && !source->isText()) continue;
    ArcTransactionResponse answer;
    try {
      answer = ArcTransactionResponse::fromJson(item);
    } catch (const qm::Error&) {
      continue;
    }
    QM_FUZZ_CHECK(next < items->size());
    const auto& [givenSource, given] = (*items)[next++];
    QM_FUZZ_CHECK(given.txid == item.get("txid")->asText());
    QM_FUZZ_CHECK(given.txid == answer.txid && given.txStatus == answer.txStatus);
    QM_FUZZ_CHECK(givenSource.has_value() == (source != nullptr && !source->isNull()));
  }
  QM_FUZZ_CHECK(next == items->size());
  return 0;
}
