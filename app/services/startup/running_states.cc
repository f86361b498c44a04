/*
 * Lets user-interface code hold one identity-holder object while the guard behind it is replaced.
 * A watch on the static `StartupController::appGuard` slot reports replacements, and a listener on
 * the current guard reports its state changes; both end in the follower's own `notifyListeners`.
 * Questions and moves are passed to whichever guard is current.
 */
#include "app/services/startup/running_states.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "app/services/p2p_coordinator_service.h"
#include "app/services/peer_sessions/app_guard.h"
#include "app/services/startup/later_services.h"
#include "app/services/startup/startup_controller.h"

namespace qm::app {

namespace running_states {

class FollowedGuard final : public IdentityHolderGuard {
 public:
  // Watching alone would miss a guard already in the slot, so `follow` also runs once here.
  FollowedGuard() {
    watch_ = StartupController::appGuard.watch([this] { follow(); });
    follow();
  }
  // Both registered callbacks capture `this`, so both must be removed before the object goes.
  ~FollowedGuard() override {
    StartupController::appGuard.unwatch(watch_);
    if (guard_) guard_->removeListener(listener_);
  }
  FollowedGuard(const FollowedGuard&) = delete;
  FollowedGuard& operator=(const FollowedGuard&) = delete;

  std::optional<AppElsewhere> elsewhere() const override { return guard_ ? guard_->elsewhere() : std::nullopt; }
  Future<bool> moveHere() override {
    if (!guard_) return makeReadyFuture(false);
    // The guard stays alive for its move even when a switch replaces it.
    std::shared_ptr<peer_sessions::AppGuard> guard = guard_;
    return guard->moveHere();
  }

 private:
  // Listeners are told last, so one that calls `elsewhere` at once reads the new guard.
  // `listener_` means something only while `guard_` is set.
  void follow() {
    std::shared_ptr<peer_sessions::AppGuard> now = StartupController::appGuard.get();
    if (now == guard_) return;
    if (guard_) guard_->removeListener(listener_);
    guard_ = std::move(now);
    if (guard_) listener_ = guard_->addListener([this] { notifyListeners(); });
    notifyListeners();
  }

  std::uint64_t watch_ = 0;
  std::shared_ptr<peer_sessions::AppGuard> guard_;
  std::uint64_t listener_ = 0;
};

}  // namespace running_states

std::shared_ptr<PeerNetworkState> peerNetworkStateOf(const std::shared_ptr<TollamereP2PCoordinator>& coordinator) {
  if (coordinator) {
    if (std::shared_ptr<p2p_service::TollamereP2PCoordinator> real = coordinator->service()) return real;
  }
  return std::make_shared<InertPeerNetworkState>();
}

std::shared_ptr<IdentityHolderGuard> runningIdentityGuard() { return std::make_shared<running_states::FollowedGuard>(); }

}  // namespace qm::app
