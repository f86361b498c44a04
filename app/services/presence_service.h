#pragma once

// `PresenceService`: the last presence state the relay reported for each
// contact ("online", "probablyOnline", "offline" or "unknown"), so that the
// contact lists and the contact view can show who is reachable, and the
// request to follow one more contact.
//
// `startTracking` subscribes to the coordinator's presence reports (each one
// stored and notified), asks the coordinator to follow every contact through
// the given relay server and, when there is at least one contact, polls each
// contact once 15 seconds later. The poll stores only answers that are
// neither "unknown" nor the state already stored; there is no periodic poll.
// Nothing here fails towards the screens: a failed poll of one contact is
// passed over, stream errors are logged.
//
// Lines: "[PresenceService] …" console lines, naming at most the first 12
// characters of a peer id. User-interface loop only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/contact.h"
#include "app/services/listenable_service.h"
#include "app/services/people_coordinator.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/duration.h"

namespace qm::app {
class ContactService;
}

namespace qm::app::identity_services {

class PresenceService : public ListenableService {
 public:
  static constexpr Duration kInitialPollDelay = Duration::seconds(15);

  // Empty, not tracking.
  PresenceService(std::shared_ptr<PeopleCoordinator> coordinator, std::shared_ptr<ContactService> contacts);
  ~PresenceService() override;

  // Follows presence through the relay server (replacing an earlier
  // subscription). Reading the contacts may fail (no identity database):
  // that failure reaches the caller, with the subscription already made.
  Future<void> startTracking(std::string relayPeerId);
  // Whether the last known state of the peer is "online"; false for every
  // other state and for a peer never reported.
  bool isOnline(const std::string& peerId) const;
  // The last known state of the peer, or none.
  std::optional<std::string> stateOf(const std::string& peerId) const;
  // Asks the coordinator to follow one more contact through the relay
  // server of `startTracking`; before that only logs.
  void trackContact(std::string peerId);
  // Ends the subscription and the pending poll; the service stays silent
  // from then on.
  void dispose();

 private:
  struct Life {};
  void store(const std::string& peerId, const std::string& state);
  Future<void> poll(std::vector<Contact> contacts);

  std::shared_ptr<PeopleCoordinator> coordinator_;
  std::shared_ptr<ContactService> contacts_;
  StreamSubscription<PresenceChange> subscription_;
  std::map<std::string, std::string, std::less<>> presence_;
  std::optional<std::string> relayPeerId_;
  Timer pollTimer_;
  bool disposed_ = false;
  // Dropped with the service (or on dispose), so that a poll under way stops.
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
};

}  // namespace qm::app::identity_services
