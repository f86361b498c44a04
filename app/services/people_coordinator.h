#pragma once

// `PeopleCoordinator`: the few operations of the peer-to-peer coordinator
// service that the directory, presence and identity-switch services use, as
// the coordinator service answers them. The program gives an adapter over
// that service; tests give a scripted one.
//
// None of the directory and presence operations fails for a refusal or a
// time-out: each answers its failure value (false, none, "unknown"), as the
// coordinator service does. `reinitialize` fails with the reason when the
// peer-to-peer side cannot be brought up again.

#include <optional>
#include <string>

#include "app/services/p2p_directory_records.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"

namespace qm::app::identity_services {

// One presence report of the relay: a contact and its state ("online",
// "probablyOnline", "offline" or "unknown").
struct PresenceChange {
  std::string contactPeerId;
  std::string state;
};

class PeopleCoordinator {
 public:
  virtual ~PeopleCoordinator() = default;

  // Lists the identity in the relay's public directory (30 s); false when
  // not started, refused, failed or timed out.
  virtual Future<bool> joinDirectory(std::optional<std::string> bio, std::string displayName) = 0;
  // Removes the identity from the directory (30 s); false as above.
  virtual Future<bool> leaveDirectory() = 0;
  // One page of at most 20 entries; none on any failure.
  virtual Future<std::optional<p2p_service::DirectoryBrowseResult>> browseDirectory(
      std::optional<std::string> cursor, std::optional<std::string> search) = 0;

  // Every presence report of the relay, as it arrives.
  virtual BroadcastStream<PresenceChange> presenceChanges() = 0;
  // Follows the contact's presence through the relay server.
  virtual void trackContactPresence(std::string contactPeerId, std::string serverPeerId) = 0;
  // The contact's state now (10 s; "unknown" on any failure).
  virtual Future<std::string> queryContactPresence(std::string contactPeerId) = 0;

  // Restarts the peer-to-peer side as the identity that is active now.
  virtual Future<void> reinitialize() = 0;
};

}  // namespace qm::app::identity_services
