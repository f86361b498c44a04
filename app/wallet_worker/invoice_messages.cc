#include "app/wallet_worker/invoice_messages.h"

namespace qm::app::worker {

std::shared_ptr<const PayInvoiceCommand> PayInvoiceCommand::withPrivacy(std::optional<ValueMap> privacy) const {
  Keys changed = keys();
  changed.privacy = std::move(privacy);
  return std::make_shared<const PayInvoiceCommand>(std::move(changed), messageId());
}

std::optional<std::int64_t> BEEFValidationResultEvent::creditedOf(const ValueList* credited,
                                                                  const std::optional<std::string>& txid) {
  if (credited == nullptr || credited->empty()) return std::nullopt;
  std::int64_t sum = 0;
  for (const Value& entry : *credited) {
    if (!entry.isMap()) continue;
    const Value* entryTxid = entry.get("txid");
    const bool counts = !txid || entryTxid == nullptr || (entryTxid->isText() && entryTxid->asText() == *txid);
    if (!counts) continue;
    const Value* satoshis = entry.get("satoshis");
    if (satoshis != nullptr && satoshis->isInt()) sum += satoshis->asInt();
  }
  return sum;
}

}  // namespace qm::app::worker
