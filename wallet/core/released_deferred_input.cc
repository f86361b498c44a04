/*
 * Converts released inputs to and from their stored map form, where the status travels as its
 * enumerator's name, so a renamed enumerator would make older entries read as available.
 */
#include "wallet/core/released_deferred_input.h"

#include "wallet/model/value_fields.h"

namespace qm::wallet {

Value ReleasedDeferredInput::toMap() const {
  return Value::map({{"utxoKey", utxoKey}, {"restoredStatus", std::string(enumName(restoredStatus))}});
}

std::vector<ReleasedDeferredInput> ReleasedDeferredInput::readList(const Value& list) {
  std::vector<ReleasedDeferredInput> out;
  if (!list.isList()) return out;
  for (const Value& item : list.asList()) {
    if (!item.isMap()) continue;
    const Value* status = item.get("restoredStatus");
    out.push_back({
        .utxoKey = textOf(item["utxoKey"]),
        .restoredStatus = status != nullptr && status->isText() ? enumByName(status->asText(), UTXOStatus::available)
                                                                : UTXOStatus::available,
    });
  }
  return out;
}

// The amount is stored exactly as given, with no check that it is a number; formatting it is up to
// the caller.
Value heldInputMap(const std::string& utxoKey, const std::string& satoshis) {
  return Value::map({{"utxoKey", utxoKey}, {"satoshis", satoshis}});
}

}  // namespace qm::wallet
