#pragma once

#include "node/wire_registry.h"

namespace qm::node::messages {

// Enters the fourteen message classes in the registry, in a fixed order. Call
// once before any peer starts; calling again re-registers the same entries.
void initializeMessages(MessageRegistry& registry = MessageFactory::registry());

}  // namespace qm::node::messages
