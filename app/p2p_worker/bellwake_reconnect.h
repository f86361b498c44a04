#pragma once

// `BellwakeReconnect`: dials a relay server again after its connection
// closed, and reads the followed mailbox folders once it is back.
//
// A closed connection to a watched server that is not connected through
// another connection, not waiting on a retry and not being dialled now
// starts at most five dials: at once, then 2, 4, 8 and 16 seconds after each
// failure (0, 2, 6, 14 and 30 seconds after the close, not counting the
// dials' own time), without any random spread. After the fifth failure the
// server is given up until its next closed connection (the relay client's
// own server choice dials again when it needs the server) or until the
// network answers again after it did not: then every watched server not
// being dialled starts a new round of five at once (one waiting on a retry
// is dialled now instead of at its timer), so the mailbox is back as soon
// as the network is, whatever the length of the outage. A dial that
// succeeds, or an attempt that finds the server connected already, leads to
// one read-again pass, at most one per server in 30 seconds.
//
// Per server at most one retry timer and one dial are pending. Once stopped,
// nothing is dialled or read again: pending timers are cancelled and the
// outcome of a dial in flight is ignored. Time and timers are the calling
// loop's (virtual in tests). Lines go to the logger "BellwakeReconnect" at
// INFO (the skipped read-again at FINE), peers shown by `shortId`.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/duration.h"

namespace qm::app::p2p_worker {

class BellwakeReconnect : public std::enable_shared_from_this<BellwakeReconnect> {
 public:
  static constexpr int kMaxAttempts = 5;
  static constexpr Duration kFirstRetryDelay = Duration::seconds(2);
  static constexpr Duration kReadAgainSpacing = Duration::seconds(30);

  // Connects the host to the server; completes when connected, fails
  // otherwise.
  using Dial = std::function<Future<void>(const std::string& server)>;
  // Whether the host reports the server as connected.
  using IsConnected = std::function<bool(const std::string& server)>;
  // Reads the followed folders from the server (without waiting).
  using ReadAgain = std::function<void(const std::string& server)>;

  // Watches `servers` (peer id texts), fixed from now on.
  static std::shared_ptr<BellwakeReconnect> create(std::set<std::string> servers, Dial dial, IsConnected isConnected,
                                                   ReadAgain readAgain);

  // A connection of the host to `peer` closed (any peer: those not watched
  // are ignored).
  void connectionClosed(const std::string& peer);
  // Whether the network answers now (the host is connected to a peer).
  // Answering again after it answered and then went silent starts the dials
  // described above, logging "The network answers again; dialling Bellwake
  // server " and the server for each one that is not connected; answering
  // for the first time starts nothing (the start dials its servers itself).
  void networkChanged(bool answers);
  // Ends every retry for good.
  void stop();

  bool isStopped() const { return stopped_; }
  bool hasPendingRetry(const std::string& peer) const { return pending_.contains(peer); }
  bool isDialling(const std::string& peer) const { return inFlight_.contains(peer); }

  // The first 16 characters and "…" for an id of 17 characters or more, else
  // the whole id.
  static std::string shortId(const std::string& peer);

  // The wait after the failed attempt `n` (counted from 0): 2 s × 2^n.
  static Duration retryDelay(int n);

  // Use create().
  BellwakeReconnect(std::set<std::string> servers, Dial dial, IsConnected isConnected, ReadAgain readAgain);

 private:
  static Future<void> attempt(std::shared_ptr<BellwakeReconnect> self, std::string peer, int n);
  void restored(const std::string& peer);

  std::set<std::string> servers_;
  Dial dial_;
  IsConnected isConnected_;
  ReadAgain readAgain_;
  std::map<std::string, Timer> pending_;
  std::set<std::string> inFlight_;
  std::map<std::string, Duration> lastReadAgain_;
  // The network: not yet heard answering, answering, or silent after it
  // answered.
  enum class Network { notYetAnswered, answering, silent };
  Network network_ = Network::notYetAnswered;
  bool stopped_ = false;
};

}  // namespace qm::app::p2p_worker
