#include "app/services/network_sync_status_provider.h"

#include <algorithm>
#include <cmath>

#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_sync_sources.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

constexpr Duration kSampleWindow = Duration::seconds(60);
constexpr std::int64_t kShortestRateMs = 5000;

class FacadeSyncSource final : public SyncWalletSource {
 public:
  explicit FacadeSyncSource(std::shared_ptr<BitcoinWalletService> wallet) : wallet_(std::move(wallet)) {}
  WalletEvents eventStream() const override { return wallet_->eventStream(); }
  std::vector<worker::WalletMessagePtr> syncStateEvents() const override { return wallet_->syncStateEvents(); }
  bool isInitialized() const override { return wallet_->isInitialized(); }
  void retryNetwork() override { wallet_->retryNetwork(); }

 private:
  std::shared_ptr<BitcoinWalletService> wallet_;
};

class CoordinatorSyncSource final : public SyncCoordinatorSource {
 public:
  explicit CoordinatorSyncSource(std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}
  bool isSuspended() const override { return coordinator_->isSuspended(); }
  bool isStarted() const override { return coordinator_->isStarted(); }
  bool startFailed() const override { return !coordinator_->isStarted() && coordinator_->lastError().has_value(); }
  Future<void> restart() override {
    if (coordinator_->isStarted() || coordinator_->isSuspended()) return makeReadyFuture();
    return coordinator_->reinitialize();
  }
  std::uint64_t addListener(std::function<void()> listener) override {
    return coordinator_->addListener(std::move(listener));
  }
  void removeListener(std::uint64_t id) override { coordinator_->removeListener(id); }

 private:
  std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator_;
};

}  // namespace

std::shared_ptr<SyncCoordinatorSource> syncCoordinatorSourceOf(
    std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator) {
  if (!coordinator) return nullptr;
  return std::make_shared<CoordinatorSyncSource>(std::move(coordinator));
}

std::shared_ptr<SyncWalletSource> syncWalletSourceOf(std::shared_ptr<BitcoinWalletService> wallet) {
  if (!wallet) return nullptr;
  return std::make_shared<FacadeSyncSource>(std::move(wallet));
}

struct NetworkSyncStatusProvider::Links {
  StreamSubscription<worker::WalletMessagePtr> events;
  std::optional<std::uint64_t> coordinatorListener;
};

NetworkSyncStatusProvider::NetworkSyncStatusProvider() : links_(std::make_unique<Links>()) {}

NetworkSyncStatusProvider::~NetworkSyncStatusProvider() {
  answerLapse_.cancel();
  explorerLapse_.cancel();
  if (coordinator_ && links_->coordinatorListener) coordinator_->removeListener(*links_->coordinatorListener);
}

std::shared_ptr<NetworkSyncStatusProvider> NetworkSyncStatusProvider::create(
    std::shared_ptr<SyncWalletSource> wallet, std::shared_ptr<SyncCoordinatorSource> coordinator) {
  auto provider = std::make_shared<NetworkSyncStatusProvider>();
  provider->wallet_ = std::move(wallet);
  provider->coordinator_ = std::move(coordinator);
  provider->start();
  return provider;
}

void NetworkSyncStatusProvider::start() {
  std::weak_ptr<NetworkSyncStatusProvider> weak = weak_from_this();
  if (coordinator_) {
    links_->coordinatorListener = coordinator_->addListener([weak] {
      if (auto self = weak.lock()) {
        self->forgetFailedRetryWhenAnswering();
        self->notifyListeners();
      }
    });
  }
  if (!wallet_) return;
  links_->events = wallet_->eventStream().listen(
      [weak](const worker::WalletMessagePtr& message) {
        auto self = weak.lock();
        if (self && message && self->take(*message)) {
          self->forgetFailedRetryWhenAnswering();
          self->notifyListeners();
        }
      },
      [weak](std::exception_ptr error) {
        if (auto self = weak.lock()) self->failed(error);
      });
  // Subscribed first, so nothing that arrives from here on is missed.
  for (const worker::WalletMessagePtr& message : wallet_->syncStateEvents()) {
    if (message) take(*message);
  }
}

void NetworkSyncStatusProvider::dispose() {
  answerLapse_.cancel();
  explorerLapse_.cancel();
  links_->events.cancel();
  if (coordinator_ && links_->coordinatorListener) coordinator_->removeListener(*links_->coordinatorListener);
  links_->coordinatorListener.reset();
}

void NetworkSyncStatusProvider::failed(const std::exception_ptr& error) {
  fields_.error = errorText(error);
  notifyListeners();
}

bool NetworkSyncStatusProvider::take(const worker::WalletIsolateMessageBase& message) {
  Fields& f = fields_;
  if (auto status = dynamic_cast<const worker::WalletStatusEvent*>(&message)) {
    if (status->status == "initializing") {
      f = Fields{};
    } else if (status->status == "p2p_error") {
      f.error = status->message;
    } else if (status->status == "fully_initialized") {
      f.walletReady = true;
      f.cdnDone = true;
      f.error.reset();
    } else if (status->status == "p2p_unavailable") {
      f.nodeUnavailable = true;
    } else if (status->status == "p2p_connected") {
      f.nodeUnavailable = false;
    } else if (status->status == worker::kHeaderServiceAnsweredStatus) {
      headerServiceChecked();
    } else if (status->status == worker::kHeaderServiceAnsweredErrorStatus) {
      headerServiceHeard(wallet::ServiceAnswer::answeredError);
    } else if (status->status == worker::kHeaderServiceSlowStatus) {
      headerServiceHeard(wallet::ServiceAnswer::tooSlow);
    } else if (status->status == worker::kHeaderServiceUnansweredStatus) {
      headerServiceFailed();
    } else if (status->status == worker::kExplorerAnsweredStatus) {
      explorerHeard(wallet::ServiceAnswer::answered);
    } else if (status->status == worker::kExplorerAnsweredErrorStatus) {
      explorerHeard(wallet::ServiceAnswer::answeredError);
    } else if (status->status == worker::kExplorerSlowStatus) {
      explorerHeard(wallet::ServiceAnswer::tooSlow);
    } else if (status->status == worker::kExplorerUnansweredStatus) {
      explorerHeard(wallet::ServiceAnswer::unanswered);
    } else if (status->status == "network_retried") {
      if (f.walletRetrying) {
        f.walletRetrying = false;
        retryPartEnded();
      }
    } else if (status->status == "read_model_behind" || status->status == "read_model_resumed") {
      // Held by the wallet facade (readModelBehind); the network panel that
      // shows it hears it through this provider.
    } else {
      return false;
    }
    return true;
  }
  if (auto result = dynamic_cast<const worker::HeaderSyncResultEvent*>(&message)) {
    f.cdnDone = true;
    const std::optional<WorkerRefusal> refused =
        refusalOf(*result, {.unnamed = "unknown error", .emptyIsUnnamed = false});
    if (!refused) {
      f.cdnError.reset();
      f.cdnFailing = false;
      f.cdnPassFailure.reset();
      headerServiceHeard(wallet::ServiceAnswer::answered);
    } else {
      f.cdnError = refused->message();
      headerPassFailed(result->serviceAnswered ? wallet::ServiceAnswer::answeredError
                       : result->serviceSlow   ? wallet::ServiceAnswer::tooSlow
                                               : wallet::ServiceAnswer::unanswered);
    }
    return true;
  }
  if (auto progress = dynamic_cast<const worker::CdnSyncProgressEvent*>(&message)) {
    f.cdnCurrent = progress->current;
    f.cdnTotal = progress->total;
    if (progress->phase == "complete") f.cdnDone = true;
    if (progress->phase == "fetchingManifest") f.cdnPassDone.reset();
    // A pass that failed falls back to the peers; one that counts headers,
    // or ends, reached the service. The worker tells how a failed pass met
    // the service before its fall-back (and sends a result only for the
    // last pass of a run): an answer with an error or too slow is that
    // pass's failure, anything else ends as silence.
    if (progress->phase == "fallbackToP2P") {
      f.cdnFailing = true;
      const bool reached =
          f.cdnAnswer == wallet::ServiceAnswer::answeredError || f.cdnAnswer == wallet::ServiceAnswer::tooSlow;
      headerPassFailed(reached ? *f.cdnAnswer : wallet::ServiceAnswer::unanswered);
    } else if (progress->total > 0 || progress->phase == "complete") {
      // After a pass that failed on what the service sent, or on its
      // slowness, a pass reaches it as a source only once it gets past
      // where that one stopped (the chunk that failed answered) or ends;
      // until then its progress is the service answering as it did, and
      // that failure stays what it is, current.
      const bool past = !f.cdnPassFailure || progress->phase == "complete" || progress->current > f.cdnFailedAt;
      if (progress->total > 0) f.cdnPassDone = progress->current;
      if (past) {
        f.cdnFailing = false;
        f.cdnPassFailure.reset();
      }
      headerServiceHeard(f.cdnPassFailure.value_or(wallet::ServiceAnswer::answered));
    }
    f.error.reset();
    return true;
  }
  if (auto heights = dynamic_cast<const worker::HeaderSyncHeightsEvent*>(&message)) {
    // The last of the Bitcoin peers lost: none is connected, as when none
    // was reached (the worker dials again by itself and says when one
    // answers).
    if (f.peerCount > 0 && heights->peerCount == 0) f.nodeUnavailable = true;
    f.localHeight = heights->localHeight;
    f.networkHeight = heights->networkHeight;
    f.peerCount = heights->peerCount;
    f.headerSynced = heights->headerSynced;
    if (f.peerCount > 0) f.nodeUnavailable = false;
    if (!f.startHeight && f.localHeight > 0) f.startHeight = f.localHeight;
    const Duration now = EventLoop::currentOrThrow().now();
    f.samples.emplace_back(now, f.localHeight);
    while (f.samples.size() > 2 && now - f.samples.front().first > kSampleWindow) f.samples.erase(f.samples.begin());
    return true;
  }
  return dynamic_cast<const worker::HeaderBackfillProgressEvent*>(&message) != nullptr;
}

NetworkSyncState NetworkSyncStatusProvider::state() const {
  if (coordinator_ && coordinator_->isSuspended()) return NetworkSyncState::initializing;
  if (fields_.error) return NetworkSyncState::error;
  if (offline()) return NetworkSyncState::offline;
  const bool initialised = wallet_ && wallet_->isInitialized();
  if (initialised && (fields_.walletReady || (!fields_.cdnDone && fields_.cdnTotal > 0) || fields_.networkHeight > 0)) {
    if (!syncComplete()) return NetworkSyncState::syncing;
    return coordinator_ && coordinator_->isStarted() ? NetworkSyncState::connected : NetworkSyncState::p2pOnly;
  }
  return NetworkSyncState::initializing;
}

void NetworkSyncStatusProvider::armLapse(Timer& lapse) {
  // The answer lapses unless another comes first; whoever shows it hears so.
  lapse.cancel();
  std::weak_ptr<NetworkSyncStatusProvider> weak = weak_from_this();
  lapse = Timer::oneShot(kHeaderServiceAnswerLife, [weak] {
    if (auto self = weak.lock()) self->notifyListeners();
  });
}

void NetworkSyncStatusProvider::headerServiceHeard(wallet::ServiceAnswer kind) {
  if (kind == wallet::ServiceAnswer::unanswered) {
    headerServiceFailed();
    return;
  }
  fields_.cdnAnswer = kind;
  fields_.cdnAnsweredAt = EventLoop::currentOrThrow().now();
  armLapse(answerLapse_);
}

void NetworkSyncStatusProvider::headerPassFailed(wallet::ServiceAnswer kind) {
  Fields& f = fields_;
  if (kind == wallet::ServiceAnswer::answeredError || kind == wallet::ServiceAnswer::tooSlow) {
    f.cdnPassFailure = kind;
    f.cdnFailedAt = f.cdnPassDone.value_or(-1);
    headerServiceHeard(kind);
  } else {
    f.cdnPassFailure.reset();
    headerServiceFailed();
  }
}

void NetworkSyncStatusProvider::headerServiceChecked() {
  // The check reads none of the service's data: a pass that failed on it
  // (or on its slowness) is what the service still is, until a pass
  // reaches its headers.
  headerServiceHeard(fields_.cdnPassFailure.value_or(wallet::ServiceAnswer::answered));
}

void NetworkSyncStatusProvider::headerServiceFailed() {
  fields_.cdnAnswer = wallet::ServiceAnswer::unanswered;
  fields_.cdnAnsweredAt = EventLoop::currentOrThrow().now();
  // Silence does not lapse: only an answer ends it.
  answerLapse_.cancel();
}

bool NetworkSyncStatusProvider::headerServiceMetNow(wallet::ServiceAnswer kind) const {
  const Fields& f = fields_;
  if (f.cdnAnswer != kind || !f.cdnAnsweredAt) return false;
  return EventLoop::currentOrThrow().now() - *f.cdnAnsweredAt < kHeaderServiceAnswerLife;
}

bool NetworkSyncStatusProvider::headerServiceDown() const {
  const Fields& f = fields_;
  // A service that answers with an error, or too slowly, was reached: it
  // is not down.
  for (wallet::ServiceAnswer reached :
       {wallet::ServiceAnswer::answered, wallet::ServiceAnswer::answeredError, wallet::ServiceAnswer::tooSlow}) {
    if (headerServiceMetNow(reached)) return false;
  }
  return f.cdnError.has_value() || f.cdnFailing || f.cdnAnswer == wallet::ServiceAnswer::unanswered;
}

void NetworkSyncStatusProvider::explorerHeard(wallet::ServiceAnswer kind) {
  fields_.explorerAnswer = kind;
  fields_.explorerAnsweredAt = EventLoop::currentOrThrow().now();
  armLapse(explorerLapse_);
}

std::optional<wallet::ServiceAnswer> NetworkSyncStatusProvider::explorerNow() const {
  const Fields& f = fields_;
  if (!f.explorerAnswer || !f.explorerAnsweredAt) return std::nullopt;
  if (EventLoop::currentOrThrow().now() - *f.explorerAnsweredAt >= kHeaderServiceAnswerLife) return std::nullopt;
  return f.explorerAnswer;
}

bool NetworkSyncStatusProvider::peerNetworkDown() const { return coordinator_ && coordinator_->startFailed(); }

bool NetworkSyncStatusProvider::offline() const {
  // Headers held say nothing of now: only a source that answers does.
  if (fields_.peerCount > 0 || fields_.networkHeight > 0 || headerServiceMetNow(wallet::ServiceAnswer::answered)) {
    return false;
  }
  // No source of headers answers: the header service failed and no node
  // peer is connected (none was reached, or those connected were lost), or
  // the peer network could not start either (two services apart, before
  // the node peers are tried).
  return headerServiceDown() && (fields_.nodeUnavailable || peerNetworkDown());
}

bool NetworkSyncStatusProvider::retrying() const { return fields_.walletRetrying || peersRetrying_; }

void NetworkSyncStatusProvider::retry() {
  if (retrying()) return;
  // Only a source that can answer is asked: a wallet facade that was never
  // initialised drops the request, and a retry that waited on its answer
  // would never end.
  if (wallet_ && wallet_->isInitialized()) {
    fields_.walletRetrying = true;
    wallet_->retryNetwork();
  }
  if (coordinator_ && !coordinator_->isStarted()) {
    peersRetrying_ = true;
    std::weak_ptr<NetworkSyncStatusProvider> weak = weak_from_this();
    Future<void> restarting = coordinator_->restart();
    restarting.onComplete([weak](const Future<void>&) {
      // A failed start is kept by the coordinator, whose listeners hear it.
      if (auto self = weak.lock()) {
        self->peersRetrying_ = false;
        self->retryPartEnded();
        self->notifyListeners();
      }
    });
  }
  // Nothing could be asked: the try ends here, with what is down now.
  if (!retrying()) retryPartEnded();
  notifyListeners();
}

void NetworkSyncStatusProvider::retryPartEnded() {
  if (retrying()) return;
  // The worker reports what it reached before it reports the try's end, and
  // the coordinator keeps a failed start before its restart completes: what
  // is down now is what the try found.
  if (stillNotAnswering()) {
    lastRetryFailedAt_ = loopNow();
  } else {
    lastRetryFailedAt_.reset();
  }
}

bool NetworkSyncStatusProvider::stillNotAnswering() const {
  // A header service that answers with an error or too slowly, with no
  // Bitcoin peer beside it, is no source either: the card still offers the
  // try, and says what it found.
  const bool serviceOnlyReached =
      fields_.peerCount == 0 &&
      (headerServiceMetNow(wallet::ServiceAnswer::answeredError) || headerServiceMetNow(wallet::ServiceAnswer::tooSlow));
  return offline() || serviceOnlyReached || peerNetworkDown();
}

void NetworkSyncStatusProvider::forgetFailedRetryWhenAnswering() {
  if (!retrying() && !stillNotAnswering()) lastRetryFailedAt_.reset();
}

bool NetworkSyncStatusProvider::syncComplete() const {
  return fields_.headerSynced || (fields_.networkHeight >= 1 && fields_.localHeight + 1 >= fields_.networkHeight);
}

double NetworkSyncStatusProvider::overallProgress() const {
  if (syncComplete()) return 1;
  double progress = 0;
  if (fields_.networkHeight < 1) {
    progress = fields_.cdnTotal < 1 ? 0 : static_cast<double>(fields_.cdnCurrent) / static_cast<double>(fields_.cdnTotal);
  } else {
    const std::int64_t base = std::min(fields_.startHeight.value_or(0), fields_.localHeight);
    const std::int64_t span = fields_.networkHeight - base;
    progress = span < 1 ? 1 : static_cast<double>(fields_.localHeight - base) / static_cast<double>(span);
  }
  return std::clamp(progress, 0.0, 1.0);
}

HeaderSource NetworkSyncStatusProvider::headerSource() const {
  if (!fields_.cdnDone && fields_.cdnTotal > 0) return HeaderSource::cdn;
  if (fields_.networkHeight < 1) return HeaderSource::waitingForPeers;
  return HeaderSource::peers;
}

bool NetworkSyncStatusProvider::isIndeterminate() const {
  return state() == NetworkSyncState::syncing && !syncComplete() && fields_.networkHeight == 0 &&
         fields_.cdnTotal == 0;
}

std::optional<double> NetworkSyncStatusProvider::catchUpRate() const {
  if (fields_.samples.size() < 2) return std::nullopt;
  const auto& oldest = fields_.samples.front();
  const auto& newest = fields_.samples.back();
  const std::int64_t elapsedMs = (newest.first - oldest.first).inMilliseconds();
  if (elapsedMs < kShortestRateMs || newest.second <= oldest.second) return std::nullopt;
  return static_cast<double>(newest.second - oldest.second) / (static_cast<double>(elapsedMs) / 1000.0);
}

std::optional<Duration> NetworkSyncStatusProvider::timeRemaining() const {
  const std::optional<double> rate = catchUpRate();
  if (!rate || syncComplete() || fields_.networkHeight < 1) return std::nullopt;
  const std::int64_t missing = std::max<std::int64_t>(0, fields_.networkHeight - fields_.localHeight);
  return Duration::seconds(static_cast<std::int64_t>(std::ceil(static_cast<double>(missing) / *rate)));
}

HeaderSyncFacts NetworkSyncStatusProvider::headerFacts() const {
  HeaderSyncFacts facts;
  facts.syncComplete = syncComplete();
  facts.overallProgress = overallProgress();
  facts.headerSource = headerSource();
  facts.isIndeterminate = isIndeterminate();
  facts.serviceDone = fields_.cdnCurrent;
  facts.serviceTotal = fields_.cdnTotal;
  facts.bestHeight = fields_.networkHeight;
  facts.headerHeight = fields_.localHeight;
  facts.peerCount = fields_.peerCount;
  facts.headerServiceFailed = fields_.cdnError.has_value();
  facts.headerServiceAnswered = headerServiceMetNow(wallet::ServiceAnswer::answered);
  facts.headerServiceAnsweredError = headerServiceMetNow(wallet::ServiceAnswer::answeredError);
  facts.headerServiceSlow = headerServiceMetNow(wallet::ServiceAnswer::tooSlow);
  facts.explorer = explorerNow();
  facts.error = fields_.error;
  facts.offline = offline();
  facts.bitcoinPeersUnreachable = fields_.nodeUnavailable;
  facts.peerNetworkDown = peerNetworkDown();
  facts.retrying = retrying();
  if (!facts.retrying) facts.lastRetryFailedAt = lastRetryFailedAt_;
  facts.timeLeft = timeRemaining();
  return facts;
}

}  // namespace qm::app
