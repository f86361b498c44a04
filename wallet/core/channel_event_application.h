#pragma once

// What each channel event does to a `ChannelState`: one copy with the
// event's time as lastModified and its version as version, plus the fields
// the event sets (see channel_events.h for the events). The application
// accepts any event in any status; the order of a channel's life is what the
// aggregate's commands allow.

#include <memory>

#include "runtime/event.h"
#include "wallet/core/channel_state.h"

namespace qm::wallet {

// The state after `event`. ArgumentError "Expected ChannelEvent, got
// <class>" for an event of another family and "Unknown event type: <class>"
// for a channel event of no known class. `state` is left unchanged.
std::shared_ptr<const ChannelState> applyChannelEvent(const ChannelState& state, const runtime::Event& event);

}  // namespace qm::wallet
