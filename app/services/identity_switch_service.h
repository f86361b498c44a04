#pragma once

// `IdentitySwitchService`: makes another stored identity the active one and
// brings everything bound to the identity over to it: the identity
// database, the directory flag, the peer-to-peer side and the peer sessions.
//
// The switch never leaves the active identity and the open identity
// database disagreeing, and never leaves the peer-to-peer side running as
// one identity over another's data:
//   1. the new identity's database is opened first; only once it is open
//      does the identity become the active one;
//   2. then the directory flag, the restart of the peer-to-peer side and the
//      peer sessions follow, in that order;
//   3. when any of these fails, what was done is undone: the previous
//      identity is made active again, its directory flag read back, its
//      database opened again, and, when the peer-to-peer side had been
//      restarted, it is restarted as the previous identity and its peer
//      sessions set up again (last, as both need the identity and its
//      database back); then the failure reaches the caller. A step of the
//      undoing that fails too is logged and the undoing goes on.
// Once the new identity runs, a listed identity is listed again under its
// profile's display name; a failure there is only logged.
//
// Lines: "[IdentitySwitchService] …" console lines naming public keys only.
// User-interface loop only; one switch at a time is the caller's affair
// (the identity screen runs them one after another).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/models/user_profile.h"
#include "platform/async/future.h"

namespace qm::app {
class DbProvider;
class IdentityAccountManager;
}  // namespace qm::app

namespace qm::app::identity_services {

class DirectoryService;
class PeopleCoordinator;

class IdentitySwitchService {
 public:
  // Sets up the peer sessions and the identity-bound services of the
  // identity that is active now, replacing those of the one before.
  using StartPeerSessions = std::function<Future<void>()>;
  // The stored profile of an identity public key, or none.
  using ReadProfile = std::function<Future<std::optional<UserProfile>>(std::string publicKey)>;

  // The manager, databases and directory must outlive the service.
  IdentitySwitchService(IdentityAccountManager& identities, DbProvider& databases, DirectoryService& directory,
                        std::shared_ptr<PeopleCoordinator> coordinator, StartPeerSessions startPeerSessions,
                        ReadProfile readProfile);

  // True once the identity of that public key runs everywhere; false,
  // changing nothing, when no loaded identity has the key. Any other
  // failure is thrown after the previous identity was put back (above).
  Future<bool> switchToIdentity(std::string publicKey);

 private:
  // Undoes the steps a failed switch made (how many in `stepsDone`), back to
  // the identity `previous` (none: there was no active identity).
  Future<void> rollBack(std::optional<std::string> previous, int stepsDone);

  IdentityAccountManager& identities_;
  DbProvider& databases_;
  DirectoryService& directory_;
  std::shared_ptr<PeopleCoordinator> coordinator_;
  StartPeerSessions startPeerSessions_;
  ReadProfile readProfile_;
};

}  // namespace qm::app::identity_services
