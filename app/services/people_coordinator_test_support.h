#pragma once

// A scripted coordinator for the directory, presence and identity-switch
// tests: it records every call, answers as told, publishes presence reports
// when the test says so, and can fail a restart.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/services/people_coordinator.h"
#include "platform/log/errors.h"

namespace qm::app::identity_services::testing {

class ScriptedCoordinator : public PeopleCoordinator {
 public:
  Future<bool> joinDirectory(std::optional<std::string> bio, std::string displayName) override {
    joins.emplace_back(std::move(displayName), std::move(bio));
    return makeReadyFuture(joinAnswer);
  }
  Future<bool> leaveDirectory() override {
    ++leaves;
    return makeReadyFuture(leaveAnswer);
  }
  Future<std::optional<p2p_service::DirectoryBrowseResult>> browseDirectory(
      std::optional<std::string> cursor, std::optional<std::string> search) override {
    browses.emplace_back(std::move(cursor), std::move(search));
    return makeReadyFuture(browseAnswer);
  }
  BroadcastStream<PresenceChange> presenceChanges() override { return presence.stream(); }
  void trackContactPresence(std::string contactPeerId, std::string serverPeerId) override {
    tracked.emplace_back(std::move(contactPeerId), std::move(serverPeerId));
  }
  Future<std::string> queryContactPresence(std::string contactPeerId) override {
    queried.push_back(contactPeerId);
    if (queryFails.count(contactPeerId) != 0) {
      return makeFailedFuture<std::string>(std::make_exception_ptr(StateError("P2P service suspended")));
    }
    const auto answer = queryAnswers.find(contactPeerId);
    return makeReadyFuture(answer == queryAnswers.end() ? std::string("unknown") : answer->second);
  }
  Future<void> reinitialize() override {
    ++restarts;
    if (failRestartAt == restarts) {
      return makeFailedFuture<void>(std::make_exception_ptr(StateError("Failed to start P2P: injected")));
    }
    ranAs.push_back(activeIdentity ? activeIdentity() : std::string("?"));
    return makeReadyFuture();
  }

  bool joinAnswer = true;
  bool leaveAnswer = true;
  std::optional<p2p_service::DirectoryBrowseResult> browseAnswer;
  std::map<std::string, std::string> queryAnswers;
  std::set<std::string> queryFails;
  // The identity the peer-to-peer side would come up as (read at each
  // restart); which restart fails (1 = the first; 0 = none).
  std::function<std::string()> activeIdentity;
  int failRestartAt = 0;

  std::vector<std::pair<std::string, std::optional<std::string>>> joins;  // (display name, bio)
  int leaves = 0;
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> browses;  // (cursor, search)
  StreamController<PresenceChange> presence;
  std::vector<std::pair<std::string, std::string>> tracked;  // (contact, relay server)
  std::vector<std::string> queried;
  int restarts = 0;
  std::vector<std::string> ranAs;
};

}  // namespace qm::app::identity_services::testing
