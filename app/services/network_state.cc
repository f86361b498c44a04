#include "app/services/network_state.h"

namespace qm::app {

bool NetworkStateFacts::answers() const {
  // Peers count only while the node runs: a stopped one reaches none.
  return (running && peers > 0) || sync.peerCount > 0 || sync.headerServiceAnswered;
}

bool NetworkStateFacts::reached() const {
  const bool explorerReached = sync.explorer && *sync.explorer != wallet::ServiceAnswer::unanswered;
  return answers() || sync.headerServiceAnsweredError || sync.headerServiceSlow || explorerReached;
}

NetworkStateKind networkStateKind(const NetworkStateFacts& facts) {
  if (facts.suspended) return NetworkStateKind::suspended;
  const bool answers = facts.answers();
  // Offline outranks an error: what the person can act on is that nothing
  // answers, and the card's reason and retry say so.
  if (!facts.reached() && (facts.sync.offline || facts.peerNetworkFailed())) return NetworkStateKind::offline;
  if (facts.sync.error) return NetworkStateKind::error;
  // Reached, but only by a header service that answers with an error or
  // too slowly: not offline, and not the link's to mend.
  if (!answers && facts.sync.headerServiceAnsweredError) return NetworkStateKind::serviceError;
  if (!answers && facts.sync.headerServiceSlow) return NetworkStateKind::serviceSlow;
  // No source of headers answers, but the explorer does: what answers is
  // said, neither offline (the link works) nor the peer network's state
  // alone (the chain does not sync either).
  if (!answers && facts.sync.offline && facts.explorerAnswers()) return NetworkStateKind::explorerOnly;
  // Not "online" while the chain answers: the peers, the relays and the
  // mail are what the peer network is for, and none of them is reached.
  if (facts.peerNetworkFailed()) return NetworkStateKind::peersDown;
  if (facts.running) return answers ? NetworkStateKind::online : NetworkStateKind::alone;
  return NetworkStateKind::starting;
}

bool networkOffline(const NetworkStateFacts& facts) { return networkStateKind(facts) == NetworkStateKind::offline; }

bool canCheckHistory(const NetworkStateFacts& facts) {
  if (!facts.sync.explorer) return false;
  switch (*facts.sync.explorer) {
    case wallet::ServiceAnswer::answered:
    case wallet::ServiceAnswer::answeredError: return true;
    case wallet::ServiceAnswer::tooSlow:
    case wallet::ServiceAnswer::unanswered: break;
  }
  return false;
}

}  // namespace qm::app
