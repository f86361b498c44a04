/*
 * Spawns children under a supervisor's own id and passes messages round a router's workers. Each
 * worker is recorded twice, by child id in the supervisor and in spawn order in the router. A
 * restart keeps the worker's reference, so neither record is updated after a failure.
 */
#include "runtime/actor_router.h"

#include "runtime/actor_system.h"

namespace qm::runtime {

std::string toString(SupervisionDecision decision) {
  switch (decision) {
    case SupervisionDecision::resume: return "SupervisionDecision.resume";
    case SupervisionDecision::restart: return "SupervisionDecision.restart";
    case SupervisionDecision::stop: return "SupervisionDecision.stop";
    case SupervisionDecision::escalate: return "SupervisionDecision.escalate";
  }
  return "SupervisionDecision.restart";
}

Future<std::shared_ptr<LocalActorRef>> SupervisorActor::supervise(std::string childId, ActorFactory factory) {
  ActorContext& ctx = context();
  // Keep the context (and so this incarnation's reference) alive across the wait.
  std::shared_ptr<LocalActorRef> self = ctx.self();
  std::shared_ptr<LocalActorRef> child =
      co_await ctx.system().spawnChild(self->id(), childId, std::move(factory));
  // Reached only when the spawn succeeded; a failed one leaves the map as it was.
  children_[childId] = child;
  co_return child;
}

Future<void> RouterActor::preStart() {
  for (int i = 0; i < pool_.workers; ++i) {
    std::shared_ptr<LocalActorRef> worker = co_await supervise("worker-" + std::to_string(i), workerFactory_);
    workers_.push_back(worker);
    worker->watch(context().self());
  }
}

Future<void> RouterActor::onMessage(MessagePtr message) {
  // Without workers the message is dropped, and the modulo below never sees a size of zero.
  if (workers_.empty()) return makeReadyFuture();
  const ActorRefPtr& worker = workers_[next_];
  next_ = (next_ + 1) % workers_.size();
  // The worker answers the router's sender directly.
  worker->tell(std::make_shared<LocalMessage>(std::move(message), LocalMessage::Options{.sender = context().sender()}));
  return makeReadyFuture();
}

Future<SupervisionDecision> RouterActor::onChildFailure(ActorRefPtr child) {
  // A failed restart throws out of here, so no decision is returned and the system stops the
  // worker.
  co_await context().restart(std::move(child));
  co_return SupervisionDecision::restart;
}

}  // namespace qm::runtime
