#include "runtime/actor.h"

#include "platform/log/errors.h"

namespace qm::runtime {

ActorContext& Actor::context() const {
  if (!context_) throw StateError("Field 'context' has not been initialized.");
  return *context_;
}

Future<void> Actor::preStart() { return makeReadyFuture(); }

Future<void> Actor::postStop() { return makeReadyFuture(); }

}  // namespace qm::runtime
