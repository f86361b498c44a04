#pragma once

// `NetworkSyncStatusProvider`: one sync state with progress, header source,
// catch-up rate and time remaining, made from the wallet worker's header
// sync events and the peer-to-peer coordinator's state, for the network
// footer, the overview's network panel and the header status texts.
//
// It reads the wallet facade and the coordinator through two small
// interfaces (network_sync_sources.h). At creation it subscribes to the
// wallet's events and then replays the events the facade remembers (the
// last of each sync kind since the worker's last "initializing"), so a
// provider made late starts with the current state. It notifies after every
// event it takes in (the wallet facade's read-model reports among them, so
// that the network panel showing them redraws) and whenever the coordinator
// notifies. A failure on the
// event stream becomes the error until an "initializing" or
// "fully_initialized" status or a download progress event clears it.
//
// An answer counts only while it is current. The header service answers
// by a download pass that reaches it (headers counted, a pass complete or
// succeeded) and by the worker's light check of it ("header_service_answered",
// every 20 seconds while the worker runs); a later request of it that fails
// (a pass that falls back to the peers or fails, a check unanswered) ends
// that answer at once, and so does its age past kHeaderServiceAnswerLife
// with no answer since: the listeners are told when it lapses. After a pass
// that failed on what the service sent or on its slowness, the next passes
// count as reaching it only once they count headers past the point where
// that one stopped, or end well: a pass that fails part-way again (the
// same chunk answering 500) is the same failure all along, never an
// answer for the seconds before it fails. A request it
// answers with an error (a failed pass whose service answered, a check
// "header_service_answered_error") or too slowly (a pass or a check whose
// time-out passed once its connection was open, "header_service_slow") is
// no answer, but it is no silence either: the service was reached, so the
// network is not offline. That counts as current the same way, and any
// later answer or silence ends it, but for one case: after a pass that
// failed on what the service sent or on its slowness, a check's plain
// answer (which reads none of its data) keeps that kind current rather than
// ending it; only a pass that reaches the headers does (the worker runs one
// at each such check). The block explorer's answers ("explorer_…", every
// 15 seconds at most while the wallet's lookups ask it, and at the
// worker's own check of it every 20 seconds while they do not) count while
// current in the same way, with a lapse of the same length. Bitcoin
// peers count while the worker reports them connected (it counts the
// connections it holds now, each of which ends within 40 seconds of its
// last answer on a link gone silent, mostly within 20); when their count
// falls to none, the
// Bitcoin peers are lost as when none was reached.
//
// The catch-up rate comes from samples of the local height over about the
// last minute (never fewer than the last two): with the oldest and newest
// at least 5 seconds apart on the loop's clock and the height grown, the
// height gained per second.
//
// A provider made with no sources (the default constructor) stands in for
// one that is not connected: it stays initializing with nothing synced.
// Everything runs on the user-interface loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/services/header_sync_facts.h"
#include "app/services/listenable_service.h"
#include "platform/async/timer.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "wallet/chain/service_answer.h"

namespace qm::app::worker {
class WalletIsolateMessageBase;
}

namespace qm::app {

class SyncWalletSource;
class SyncCoordinatorSource;

// Where the network stands, in the order the states are reached: the
// peer-to-peer side still starting; headers not complete; headers complete
// with the peer-to-peer side connected; headers complete without it; failed.
// offline: no source of headers answers now and each is known down: the
// header service's last request failed unanswered (not with an answer that
// was an error) and no Bitcoin peer is connected
// (none was reached, or the ones connected were lost), or the peer network
// could not start either; at the start as after a loss while running.
enum class NetworkSyncState { initializing, syncing, connected, p2pOnly, error, offline };

class NetworkSyncStatusProvider : public ListenableService,
                                  public std::enable_shared_from_this<NetworkSyncStatusProvider> {
 public:
  // How long an answer of the header service counts with no answer since:
  // the worker's check every 20 seconds, answered within its 10-second
  // time-out, keeps a service that answers current with room for one late
  // answer.
  static constexpr Duration kHeaderServiceAnswerLife = Duration::seconds(45);

  // The stand-in: no sources.
  NetworkSyncStatusProvider();
  // Over the wallet facade and the coordinator (either may be null: no
  // events, or a coordinator that is neither suspended nor started).
  static std::shared_ptr<NetworkSyncStatusProvider> create(std::shared_ptr<SyncWalletSource> wallet,
                                                           std::shared_ptr<SyncCoordinatorSource> coordinator);
  ~NetworkSyncStatusProvider() override;
  NetworkSyncStatusProvider(const NetworkSyncStatusProvider&) = delete;
  NetworkSyncStatusProvider& operator=(const NetworkSyncStatusProvider&) = delete;

  // Ends the event subscription and stops listening to the coordinator.
  virtual void dispose();

  virtual NetworkSyncState state() const;
  // Headers synced, or a network height known that the local height is at
  // most one block short of.
  bool syncComplete() const;
  // 0 to 1.
  double overallProgress() const;
  HeaderSource headerSource() const;
  bool isIndeterminate() const;
  // Blocks per second, or none.
  std::optional<double> catchUpRate() const;
  // Whole seconds, or none.
  std::optional<Duration> timeRemaining() const;
  // The facts the header status texts read.
  virtual HeaderSyncFacts headerFacts() const;
  // No source of headers answers (see NetworkSyncState::offline).
  bool offline() const;
  // Tries again: the worker's header download and Bitcoin peers (only once
  // the wallet facade is initialised: before, nothing would answer), and the
  // peer network when it does not run. Once at a time; `retrying` holds
  // until each source asked has ended its try (when none could be asked,
  // the try ends at once). A try that ends with the network still not
  // answering (offline, only a header service that answers with an error
  // or too slowly reached, or the peer network's start failed again) is
  // kept with that time on the loop's wall clock, for the header facts
  // (`lastRetryFailedAt`), until the network answers.
  void retry();
  bool retrying() const;

  // The fields the events set, every one back at its start by the worker's
  // "initializing".
  struct Fields {
    std::int64_t cdnCurrent = 0;
    std::int64_t cdnTotal = 0;
    bool cdnDone = false;
    std::optional<std::string> cdnError;
    bool walletReady = false;
    std::optional<std::string> error;
    std::int64_t localHeight = 0;
    std::int64_t networkHeight = 0;
    std::int64_t peerCount = 0;
    bool headerSynced = false;
    std::optional<std::int64_t> startHeight;
    // The worker reached no Bitcoin peer ("p2p_unavailable") and none since.
    bool nodeUnavailable = false;
    // The last header download pass failed and fell back to the peers.
    bool cdnFailing = false;
    // How the header service met its last request (a pass: headers counted,
    // the pass complete, a result; or a check), and when, on the loop's
    // clock; none before any.
    std::optional<wallet::ServiceAnswer> cdnAnswer;
    std::optional<Duration> cdnAnsweredAt;
    // The last download pass failed on what the service sent or on its
    // slowness (answeredError, tooSlow; told at its fall-back and by its
    // result); none once a pass reached it, or after one that failed
    // otherwise.
    std::optional<wallet::ServiceAnswer> cdnPassFailure;
    // The headers done that the running pass's last progress with a total
    // counted (none before it read its manifest), and where the pass that
    // failed so stood when it failed (-1: before it read its manifest): a
    // later pass reaches the service only past that point, or by its end.
    std::optional<std::int64_t> cdnPassDone;
    std::int64_t cdnFailedAt = -1;
    // How the block explorer met the wallet's last requests, and when.
    std::optional<wallet::ServiceAnswer> explorerAnswer;
    std::optional<Duration> explorerAnsweredAt;
    // A retry the worker has not reported the end of.
    bool walletRetrying = false;
    // (time on the loop's clock, local height), oldest first.
    std::vector<std::pair<Duration, std::int64_t>> samples;
  };
  const Fields& fields() const { return fields_; }

  struct Links;

 private:
  void start();
  // Applies one wallet message; whether the listeners are to hear it.
  bool take(const worker::WalletIsolateMessageBase& message);
  void failed(const std::exception_ptr& error);
  // Its last request met `kind`, and not too long ago (see the top).
  bool headerServiceMetNow(wallet::ServiceAnswer kind) const;
  // Its last request failed unanswered, and it has not answered since.
  bool headerServiceDown() const;
  // How the header service met a request now: a pass that reached it, a
  // pass's or a check's failure of a kind, or a check's plain answer
  // (which keeps a pass's failure of what it sent current, see the top).
  void headerServiceHeard(wallet::ServiceAnswer kind);
  void headerServiceChecked();
  // A download pass failed, meeting the service so: on what it sent or on
  // its slowness that is what the service is, from where the pass stood,
  // until a pass gets past it; else silence.
  void headerPassFailed(wallet::ServiceAnswer kind);
  void headerServiceFailed();
  // How the block explorer met the wallet's requests, as reported now.
  void explorerHeard(wallet::ServiceAnswer kind);
  // The block explorer's answer while it is current.
  std::optional<wallet::ServiceAnswer> explorerNow() const;
  // Tells the listeners once an answer of now lapses.
  void armLapse(Timer& lapse);
  bool peerNetworkDown() const;
  // A retry's part ended: once both have, whether the network answers now.
  void retryPartEnded();
  // No source of headers answers (offline, or only a header service that
  // answers with an error or too slowly is reached), or the peer network's
  // start failed: what a retry that ends so leaves kept.
  bool stillNotAnswering() const;
  // Forgets a failed retry once nothing is down any more.
  void forgetFailedRetryWhenAnswering();

  Fields fields_;
  std::shared_ptr<SyncWalletSource> wallet_;
  std::shared_ptr<SyncCoordinatorSource> coordinator_;
  std::unique_ptr<Links> links_;
  bool peersRetrying_ = false;
  // Tells the listeners when the header service's answer (with an error,
  // too slow, or not) lapses, and when the block explorer's does.
  Timer answerLapse_;
  Timer explorerLapse_;
  std::optional<DateTime> lastRetryFailedAt_;
};

}  // namespace qm::app
