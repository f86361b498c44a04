#pragma once

// Supervision and worker pools: a SupervisorActor spawns children whose
// failures it decides on; a RouterActor hands messages to a fixed number of
// workers in rotation and restarts a worker that fails.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/actor.h"

namespace qm::runtime {

// The number of workers of a pool.
struct Pool {
  int workers = 1;
};

enum class SupervisionDecision { resume, restart, stop, escalate };

// "SupervisionDecision.restart" and so on.
std::string toString(SupervisionDecision decision);

// The strategy object a supervisor carries: a failure concerns only the child
// that failed.
struct OneForOneStrategy {};

class SupervisorActor : public Actor {
 public:
  explicit SupervisorActor(OneForOneStrategy strategy = {}) : strategy_(strategy) {}

  // Spawns a child "<own id>/<childId>" through LocalActorSystem::spawnChild
  // and records it under `childId`.
  Future<std::shared_ptr<LocalActorRef>> supervise(std::string childId, ActorFactory factory);

  // Called by the system, with the failed child's reference, when a child's
  // onMessage fails; the system waits for it. A failure here makes the system
  // log the supervision failure and stop the child.
  virtual Future<SupervisionDecision> onChildFailure(ActorRefPtr child) = 0;

  const OneForOneStrategy& strategy() const { return strategy_; }
  const std::map<std::string, ActorRefPtr>& children() const { return children_; }

 private:
  OneForOneStrategy strategy_;
  std::map<std::string, ActorRefPtr> children_;
};

// A pool: spawns its workers "worker-0" .. "worker-<n-1>" as children in its
// preStart, routes every payload to the next worker in turn (with the
// router's sender, so a worker answers the original sender directly), and
// restarts a failing worker under the same reference, without limit.
class RouterActor : public SupervisorActor {
 public:
  RouterActor(Pool pool, ActorFactory workerFactory)
      : pool_(pool), workerFactory_(std::move(workerFactory)) {}

  Future<void> preStart() override;
  Future<void> onMessage(MessagePtr message) override;
  Future<SupervisionDecision> onChildFailure(ActorRefPtr child) override;

  const Pool& pool() const { return pool_; }
  // In spawn order.
  const std::vector<ActorRefPtr>& workers() const { return workers_; }

 private:
  Pool pool_;
  ActorFactory workerFactory_;
  std::vector<ActorRefPtr> workers_;
  std::size_t next_ = 0;
};

}  // namespace qm::runtime
