#include "app/wallet_worker/wallet_message_registry.h"

#include <string>

#include "platform/log/errors.h"

namespace qm::app::worker {

WalletMessagePtr WalletMessageRegistry::fromJson(const ValueMap& map) {
  const Value* type = map.find("type");
  if (type == nullptr || type->isNull()) throw ArgumentError("Message JSON missing \"type\" field");
  if (!type->isText()) throw TypeError("type must be String, got " + std::string(type->kindName()));
  const WalletMessageFactory factory = WalletMessageTable::find(type->asText());
  if (factory == nullptr) {
    throw ArgumentError("Unknown message type: " + type->asText() +
                        ". Register it with WalletMessageRegistry.register()");
  }
  return factory(map);
}

}  // namespace qm::app::worker
