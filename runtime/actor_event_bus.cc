#include "runtime/actor_event_bus.h"

#include "runtime/actor_ref.h"

namespace qm::runtime {

CleanupEvent::CleanupEvent(std::shared_ptr<LocalActorRef> actor, std::size_t subscriptionsRemoved)
    : actor_(std::move(actor)), removed_(subscriptionsRemoved), time_(actorNow()) {}

std::string CleanupEvent::toString() const {
  const std::string ref = actor_ ? "LocalActorRef(" + actor_->id() + ")" : "null";
  return "CleanupEvent(" + ref + ", " + std::to_string(removed_) + " subscriptions)";
}

void EventBus::subscribe(const std::shared_ptr<LocalActorRef>& actor, std::type_index type) {
  subscribers_[type].insert(actor);
  subscriptions_[actor].insert(type);
}

std::set<std::shared_ptr<LocalActorRef>> EventBus::subscribers(std::type_index type) const {
  auto it = subscribers_.find(type);
  return it == subscribers_.end() ? std::set<std::shared_ptr<LocalActorRef>>{} : it->second;
}

void EventBus::cleanup(const std::shared_ptr<LocalActorRef>& actor) {
  auto it = subscriptions_.find(actor);
  if (it == subscriptions_.end()) return;
  const std::set<std::type_index> types = std::move(it->second);
  subscriptions_.erase(it);
  for (const auto& type : types) {
    auto sub = subscribers_.find(type);
    if (sub == subscribers_.end()) continue;
    sub->second.erase(actor);
    if (sub->second.empty()) subscribers_.erase(sub);
  }
  if (!events_.isClosed()) events_.add(std::make_shared<CleanupEvent>(actor, types.size()));
}

void EventBus::dispose() {
  subscribers_.clear();
  subscriptions_.clear();
  events_.close();
}

}  // namespace qm::runtime
