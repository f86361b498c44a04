#pragma once

// The facts of the header sync that its status lines read: where headers
// come from (`HeaderSource`) and a small value the sync status provider
// fills, with how the block explorer answers beside them (the provider
// hears both from the wallet worker). Plain data.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "wallet/chain/service_answer.h"
#include "wallet/model/enum.h"

namespace qm::app {

// cdn: the header service's download; peers: Bitcoin peers; waitingForPeers:
// no peer to sync from yet.
QM_ENUM(HeaderSource, cdn, peers, waitingForPeers)

struct HeaderSyncFacts {
  bool syncComplete = false;
  // 0 to 1.
  double overallProgress = 0;
  HeaderSource headerSource = HeaderSource::waitingForPeers;
  bool isIndeterminate = false;
  // Headers of the header service's download: done and total (0: none).
  std::int64_t serviceDone = 0;
  std::int64_t serviceTotal = 0;
  // The best height peers report (below 1: unknown) and ours.
  std::int64_t bestHeight = 0;
  std::int64_t headerHeight = 0;
  // Bitcoin peers connected.
  std::int64_t peerCount = 0;
  bool headerServiceFailed = false;
  // The header service answered its last request.
  bool headerServiceAnswered = false;
  // The header service answered its last request, but with an error status
  // or with data that could not be read: it was reached, and is no source
  // of headers now.
  bool headerServiceAnsweredError = false;
  // The header service took its last request's connection but did not
  // answer within the time-out: reached, and no source of headers now.
  bool headerServiceSlow = false;
  // How the block explorer (where a wallet's history is looked up) met the
  // last requests of it (the network's own checks and the wallet's
  // lookups), while that is current; none before its first answer and
  // when it was not asked lately.
  std::optional<wallet::ServiceAnswer> explorer;
  // The wallet worker's events are not heard (their stream failed, or the
  // worker reported an error): the text of the failure.
  std::optional<std::string> error;
  // No source of headers answers (NetworkSyncState::offline), and what did
  // not: the Bitcoin peers, the peer network's start.
  bool offline = false;
  bool bitcoinPeersUnreachable = false;
  bool peerNetworkDown = false;
  // A retry of the network is under way.
  bool retrying = false;
  // When the last retry ended (the loop's wall clock) with the network still
  // not answering; none before any retry and once the network answers.
  std::optional<DateTime> lastRetryFailedAt;
  std::optional<Duration> timeLeft;
};

}  // namespace qm::app
