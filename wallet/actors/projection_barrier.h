#pragma once

// The read-your-writes barrier: waits until a projection actor has applied a
// journaled event, so that a caller does not answer before the read model
// shows a change it journaled.
//
// The wait asks the projection to report the first applied event that
// `matches` (30 seconds inside the projection, the ask itself limited to 32)
// and, at the same time, asks the projection for its info (30 seconds) and
// then runs `alreadyApplied` against the read model. Because the projection
// handles its messages in order, its info answer means the await is
// registered and every event applied before it is in the read model; so an
// event applied around the call is found by one side or the other. Callers
// start the barrier before they send the command whose effect they await.

#include <functional>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "runtime/actor_ref.h"
#include "runtime/event.h"

namespace qm::wallet {

// The projection's own wait and the limit of the ask that carries it.
inline constexpr int kProjectionAwaitSeconds = 30;
inline constexpr int kProjectionAskSeconds = 32;

// None once the change is applied (or was already visible): `alreadyApplied`
// answering true, or the projection reporting a matching event, whichever
// settles first. Otherwise the reason the wait ended without it: the
// projection's refusal ("timeout" when its 30 seconds ran out) or the text
// of the ask's error. A check that fails or answers false leaves the decision
// to the projection. Never throws on the projection's behalf.
Future<std::optional<std::string>> awaitProjectionApplied(runtime::ActorRefPtr projection,
                                                          std::function<Future<bool>()> alreadyApplied,
                                                          std::function<bool(const runtime::EventPtr&)> matches);

}  // namespace qm::wallet
