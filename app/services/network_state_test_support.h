#pragma once

// For tests and scenes: the network's facts set by hand, each change told to
// the listeners as a real source tells it.

#include <utility>

#include "app/services/network_state.h"

namespace qm::app {

class FixedNetworkState final : public NetworkStateSource {
 public:
  FixedNetworkState() = default;
  explicit FixedNetworkState(NetworkStateFacts facts) : facts_(std::move(facts)) {}
  NetworkStateFacts facts() const override { return facts_; }
  // Takes the new facts and tells the listeners.
  void set(NetworkStateFacts facts) {
    facts_ = std::move(facts);
    notifyListeners();
  }
  // Facts in which nothing answers and the chain's sources are known down
  // (offline), or in which the header service and the block explorer answer
  // (a lookup goes ahead).
  static NetworkStateFacts offline() {
    NetworkStateFacts facts;
    facts.sync.offline = true;
    return facts;
  }
  static NetworkStateFacts answering() {
    NetworkStateFacts facts;
    facts.running = true;
    facts.sync.headerServiceAnswered = true;
    facts.sync.explorer = wallet::ServiceAnswer::answered;
    return facts;
  }

 private:
  NetworkStateFacts facts_;
};

}  // namespace qm::app
