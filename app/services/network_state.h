#pragma once

// The network's one state, derived once from its facts: what the peer
// network's coordinator tells and what the sync status provider publishes
// of the header sync and of the block explorer (each service asked by the
// network's own checks, the wallet's requests adding to them). Every reader of the state takes it from here: the
// places that name it (their words live with the screens) and the wallet
// facade, which resumes a wallet history it owes only while the state
// answers.
//
// The states, ranked (the first that holds is the state):
//   suspended  the application is in the background: the peer network is
//              paused;
//   offline    nothing the program asked was reached (no peer, no
//              Bitcoin peer, no header service, no block explorer: none
//              answered, with an error, too slowly or at all) and a source
//              is known to be down: no source of headers answers
//              (HeaderSyncFacts::offline), or the peer network's start
//              failed;
//   error      the wallet worker's events are not heard;
//   serviceError  nothing outside answers as a source, but the header
//              service was reached and answers with an error: the link
//              works, the chain is not kept in sync;
//   serviceSlow   the same, but the header service takes its requests and
//              answers them too slowly (past the check's time-out);
//   explorerOnly  nothing outside answers as a source, each source of
//              headers is known down (HeaderSyncFacts::offline), and the
//              block explorer answers: the link works, wallet histories
//              are looked up, the chain is not kept in sync;
//   peersDown  the peer network's start failed, while the chain's sources
//              still answer;
//   online     the local peer node runs and something outside answers: a
//              peer of the peer network (a relay holding this machine's
//              reservation is one), a Bitcoin peer, or the header service;
//   alone      the local peer node runs, and nothing answers;
//   starting   the peer node has not started yet, and nothing failed.
// Plain data and functions; use on the user-interface loop.

#include <cstdint>
#include <exception>

#include "app/services/header_sync_facts.h"
#include "app/services/peer_network_state.h"

namespace qm::app {

enum class NetworkStateKind {
  starting,
  suspended,
  offline,
  error,
  serviceError,
  serviceSlow,
  explorerOnly,
  peersDown,
  online,
  alone,
};

struct NetworkStateFacts {
  // The peer network, as its coordinator tells: paused in the background,
  // running, the peers it is connected to, and its last failure (null for
  // none).
  bool suspended = false;
  bool running = false;
  std::int64_t peers = 0;
  std::exception_ptr lastError;
  // The header sync, as the sync status provider publishes it.
  HeaderSyncFacts sync;

  // The peer network's start failed: it keeps a failure and does not run.
  bool peerNetworkFailed() const { return !running && !suspended && lastError != nullptr; }
  // A peer (while the node runs), a Bitcoin peer or the header service
  // answers: a source of the peer network or of the chain.
  bool answers() const;
  // Something the program asked was reached: a source answers, the header
  // service answers with an error or too slowly, or the block explorer
  // answered at all lately (each proves the link as well as an answer).
  bool reached() const;
  // The block explorer's last answer, while current, is a plain answer.
  bool explorerAnswers() const { return sync.explorer == wallet::ServiceAnswer::answered; }
};

// The state the facts make (see the ranking above).
NetworkStateKind networkStateKind(const NetworkStateFacts& facts);

// The one test of offline: the state the facts make is offline.
bool networkOffline(const NetworkStateFacts& facts);

// The one test a wallet's history waits on: the block explorer, where the
// lookups go and the one service they need, can answer one now, by its own
// last answer and nothing else's. While it answers (with an error too: a
// lookup then fails with its reason, and is tried again after a back-off)
// yes, whatever else answers or not; while it is too slow or does not
// answer, no; while its answer is not known (the network's check asks it
// from the worker's start on, and every 20 seconds while the wallet asks
// it nothing), no: its answer is waited for, and comes within the check's
// time-out. An import started while it fails makes its wallet without the
// lookup, and the wallet facade resumes an owed history only while it
// holds, at once when it comes to hold; the import pages, their banners
// and the facade ask this and nothing else, so that they agree in every
// state.
bool canCheckHistory(const NetworkStateFacts& facts);

// The facts as they change: listeners hear every change of the sources the
// facts come from (not only changes of the state).
class NetworkStateSource : public StateListeners {
 public:
  virtual ~NetworkStateSource() = default;
  virtual NetworkStateFacts facts() const = 0;
};

}  // namespace qm::app
