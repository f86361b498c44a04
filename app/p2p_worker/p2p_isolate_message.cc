#include "app/p2p_worker/p2p_isolate_message.h"

#include <string>

#include "platform/log/errors.h"

namespace qm::app::p2p_worker {

P2PMessagePtr P2PIsolateMessage::fromJson(const ValueMap& map) {
  const Value* type = map.find("type");
  if (type == nullptr || !type->isText()) catalogue::key::failKind("type", "String", type);
  const P2PMessageTable::Factory factory = P2PMessageTable::find(type->asText());
  if (factory == nullptr) throw ArgumentError("Unknown message type: " + type->asText());
  return factory(map);
}

}  // namespace qm::app::p2p_worker
