#pragma once

// How the payment-channel aggregate decides each channel command: the rules
// of a channel's life, by status and role, with every transaction the
// command carries checked against the journaled state (channel_checks.h).
//
// A decision reads the state, the command and the loop's wall clock only and
// changes nothing, so the aggregate also runs it as a dry run for a command
// check. It gives one event, or none where a repeated step has nothing left
// to record; every event carries the command's channel id and the version
// state.version + 1. A broken rule throws a StateError with its message,
// except the funding-amount and lifetime rules of a request or an
// acceptance, which throw an ArgumentError.

#include <vector>

#include "runtime/command.h"
#include "runtime/event.h"
#include "wallet/core/channel_state.h"

namespace qm::wallet {

// The events that `command` journals on `state`. ArgumentError "Unknown
// command type: <class>" for a command that is not a channel command.
std::vector<runtime::EventPtr> decideChannelCommand(const ChannelState& state, const runtime::Command& command);

}  // namespace qm::wallet
