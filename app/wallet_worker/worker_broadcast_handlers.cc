// The wallet worker's status callbacks, callback-token signing and
// header-sync reports.
//
// Status callbacks are switched in the library by "SetBroadcastCallbacks"
// (only for an https callback address, as the library's settings demand)
// and a delivered status is handed back in by "ApplyBroadcastStatus". The
// library's token signer asks the user-interface side for each signature.
// Every 3 seconds the heights of the header chain, the network and the node
// peers are reported, but only when one of the four values changed; the
// node peers are those connected now. Every 20 seconds the header service
// is checked (a HEAD of its manifest, 10 seconds at most) and the answer is
// reported each time, so that its answer stays current while it answers:
// three small requests a minute. A check that answers while the last
// download failed downloads again at once: the service may have mended,
// and nothing else would fetch its headers. How the block explorer meets
// the wallet's requests is reported too, when the kind of its answer
// changes and every 15 seconds while requests go on; and the explorer is
// asked by a light request of its own (through its client, paced with the
// wallet's lookups) when the reports start and at each check while no
// answer was told within those 15 seconds, so that the network's state
// holds its answer even while the wallet asks it nothing, and never
// crowds out a lookup that keeps the answer current by itself.

#include <exception>
#include <utility>

#include "app/wallet_worker/callback_token_signing.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/log/errors.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/broadcast_callbacks.h"
#include "wallet/chain/cdn_header_sync_service.h"

namespace qm::app::worker {
namespace {

namespace lib = wallet::coordinator;

constexpr Duration kSyncHeightPeriod = Duration::seconds(3);
constexpr Duration kSyncStatusTimeout = Duration::seconds(2);
constexpr Duration kServiceCheckPeriod = Duration::seconds(20);
constexpr Duration kServiceCheckTimeout = Duration::seconds(10);
// Within the main side's answer life (45 s), so that an explorer asked all
// along stays current there.
constexpr Duration kExplorerReportPeriod = Duration::seconds(15);

// The status each kind of answer is reported as, for the header service and
// for the explorer.
std::string_view headerServiceStatusOf(wallet::ServiceAnswer answer) {
  switch (answer) {
    case wallet::ServiceAnswer::answered: return kHeaderServiceAnsweredStatus;
    case wallet::ServiceAnswer::answeredError: return kHeaderServiceAnsweredErrorStatus;
    case wallet::ServiceAnswer::tooSlow: return kHeaderServiceSlowStatus;
    case wallet::ServiceAnswer::unanswered: break;
  }
  return kHeaderServiceUnansweredStatus;
}
std::string_view explorerStatusOf(wallet::ServiceAnswer answer) {
  switch (answer) {
    case wallet::ServiceAnswer::answered: return kExplorerAnsweredStatus;
    case wallet::ServiceAnswer::answeredError: return kExplorerAnsweredErrorStatus;
    case wallet::ServiceAnswer::tooSlow: return kExplorerSlowStatus;
    case wallet::ServiceAnswer::unanswered: break;
  }
  return kExplorerUnansweredStatus;
}
// "answers", "answers with an error: <why>", … for the log lines.
std::string answerLine(wallet::ServiceAnswer answer, const std::string& why) {
  switch (answer) {
    case wallet::ServiceAnswer::answered: return "answers";
    case wallet::ServiceAnswer::answeredError: return "answers with an error: " + why;
    case wallet::ServiceAnswer::tooSlow: return "answers too slowly: " + why;
    case wallet::ServiceAnswer::unanswered: break;
  }
  return "does not answer: " + why;
}
constexpr const char* kDefaultCallbackFolder = "bsv/tx-status";

template <class T>
const T& broadcastRequired(const std::optional<T>& value, const char* name) {
  if (!value) throw ArgumentError(name, "Must not be null", std::nullopt);
  return *value;
}

}  // namespace

void WalletCoordinatorActor::registerBroadcastHandlers() {
  tokenSignatures_ = std::make_shared<TokenSignatureRequests>(
      [this](CatalogueMessagePtr message) { sendToMain(std::move(message)); });
  detached<SetBroadcastCallbacksCommand>(&WalletCoordinatorActor::setBroadcastCallbacks);
  detached<ApplyBroadcastStatusCommand>(&WalletCoordinatorActor::applyBroadcastStatus);
  inlined<SignCallbackTokenResponse>(&WalletCoordinatorActor::handleSignCallbackTokenResponse);
}

Future<void> WalletCoordinatorActor::setBroadcastCallbacks(std::shared_ptr<const SetBroadcastCallbacksCommand> message) {
  try {
    co_await libraryReady();
  } catch (...) {
    co_return;  // the start failed: callbacks stay as they are, unanswered
  }
  std::shared_ptr<WorkerLibrary> library = library_;
  if (library == nullptr) co_return;
  if (!message->callbackUrl) {
    library->disableBroadcastCallbacks();
    co_return;
  }
  try {
    const std::string& bridgePeerId = broadcastRequired(message->bridgePeerId, "bridgePeerId");
    const std::string& bridgeKey = broadcastRequired(message->bridgeX25519PubHex, "bridgeX25519PubHex");
    const std::string& net = broadcastRequired(message->net, "net");
    const Bytes& peerIdBytes = broadcastRequired(message->peerIdBytes, "peerIdBytes");
    wallet::BroadcastCallbackConfig config(bridgePeerId, bridgeKey, *message->callbackUrl,
                                           message->folder.value_or(kDefaultCallbackFolder), net);
    std::weak_ptr<TokenSignatureRequests> requests = tokenSignatures_;
    auto signer = std::make_shared<MainIsolateTokenSigner>(peerIdBytes, [requests](Bytes bytes) -> Future<Bytes> {
      if (auto live = requests.lock()) return live->sign(std::move(bytes));
      return makeFailedFuture<Bytes>(std::make_exception_ptr(StateError("the wallet worker has stopped")));
    });
    library->enableBroadcastCallbacks(config, std::move(signer));
    log().info("[WalletCoordinator] Status callbacks on, through " + *message->callbackUrl);
  } catch (const std::exception& error) {
    log().warning("[WalletCoordinator] Status callbacks left off: " + errorText(error));
  }
}

Future<void> WalletCoordinatorActor::applyBroadcastStatus(std::shared_ptr<const ApplyBroadcastStatusCommand> message) {
  std::optional<std::string> failure;
  std::shared_ptr<const wallet::BroadcastStatusAppliedMessage> applied;
  try {
    co_await libraryReady();
    if (library_ == nullptr) throw StateError(kNotInitialized);
    std::shared_ptr<WorkerLibrary> library = library_;
    applied = co_await library->applyBroadcastStatusEnvelope(message->payload);
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (failure) {
    log().warning("[WalletCoordinator] A delivered status was not applied: " + *failure);
    sendToMain(std::make_shared<const QueryResponseEvent>(
        QueryResponseKeys{.queryId = message->messageId(), .success = false, .error = failure}));
    co_return;
  }
  ValueMapBuilder data;
  data.set("accepted", applied->accepted).set("applied", applied->applied).set("unknown", applied->unknown);
  sendToMain(std::make_shared<const QueryResponseEvent>(
      QueryResponseKeys{.queryId = message->messageId(), .success = true, .data = std::move(data).build()}));
}

void WalletCoordinatorActor::handleSignCallbackTokenResponse(std::shared_ptr<const SignCallbackTokenResponse> message) {
  if (tokenSignatures_ != nullptr) tokenSignatures_->handleResponse(*message);
}

void WalletCoordinatorActor::reportHeaderSyncResult(const wallet::CdnSyncResult& result) {
  std::string line = std::string("[WalletCoordinator] Header CDN: ") + (result.success ? "ok" : "failed") + ", " +
                     std::to_string(result.headersImported) + " imported, tip " + std::to_string(result.finalHeight);
  if (result.error) line += ", " + *result.error;
  log().info(line);
  downloadFailed_ = !result.success;
  const bool failed = !result.success;
  sendToMain(std::make_shared<const HeaderSyncResultEvent>(
      HeaderSyncResultKeys{.success = result.success,
                           .headersImported = result.headersImported,
                           .finalHeight = result.finalHeight,
                           .error = result.error,
                           .serviceAnswered = failed && result.serviceAnswer == wallet::ServiceAnswer::answeredError,
                           .serviceSlow = failed && result.serviceAnswer == wallet::ServiceAnswer::tooSlow}));
}

void WalletCoordinatorActor::tellHeaderService(wallet::ServiceAnswer answer, const std::string& why) {
  // A line when the kind of answer changes (the first one is a change),
  // not at each check: the report goes to the main side every time.
  if (std::exchange(serviceAnswer_, answer) != answer) {
    Logger::get(kLoggerName).info("[WalletCoordinator] The header service " + answerLine(answer, why));
  }
  const bool answered = answer == wallet::ServiceAnswer::answered;
  sendToMain(std::make_shared<WalletStatusEvent>(WalletStatusKeys{
      .status = std::string(headerServiceStatusOf(answer)), .message = answered ? "The header service answers" : why}));
}

void WalletCoordinatorActor::explorerMet(wallet::ServiceAnswer answer, const std::string& why) {
  if (stopped_) return;
  const Duration now = EventLoop::currentOrThrow().now();
  const bool changed = explorerAnswer_ != answer;
  // A burst of requests is one report, renewed while they go on.
  if (!changed && now - explorerToldAt_ < kExplorerReportPeriod) return;
  if (changed) Logger::get(kLoggerName).info("[WalletCoordinator] The block explorer " + answerLine(answer, why));
  explorerAnswer_ = answer;
  explorerToldAt_ = now;
  const bool answered = answer == wallet::ServiceAnswer::answered;
  sendToMain(std::make_shared<WalletStatusEvent>(WalletStatusKeys{
      .status = std::string(explorerStatusOf(answer)), .message = answered ? "The block explorer answers" : why}));
}

Future<void> WalletCoordinatorActor::askExplorer() {
  if (stopped_ || blockExplorer_ == nullptr) return makeReadyFuture();
  return blockExplorer_->checkAnswers(kServiceCheckTimeout);
}

Future<void> WalletCoordinatorActor::checkExplorer(std::weak_ptr<WalletCoordinatorActor> weakSelf,
                                                   std::shared_ptr<bool> busy) {
  if (*busy) co_return;
  Future<void> asking = makeReadyFuture();
  {
    std::shared_ptr<WalletCoordinatorActor> self = weakSelf.lock();
    if (self == nullptr || self->stopped_) co_return;
    // An answer told within the report period stays current on the main
    // side past the next check's answer: the wallet's own requests keep it
    // so, and a request of the check's would only take one of their slots.
    const Duration now = EventLoop::currentOrThrow().now();
    if (self->explorerAnswer_ && now - self->explorerToldAt_ < kExplorerReportPeriod) co_return;
    asking = self->askExplorer();
  }
  *busy = true;
  co_await asking;
  *busy = false;
}

void WalletCoordinatorActor::startHeaderSyncReports() {
  syncHeightTimer_.cancel();
  auto busy = std::make_shared<bool>(false);
  std::weak_ptr<WalletCoordinatorActor> self = weak_from_this();
  auto report = [self, busy]() {
    Future<void> reporting = reportSyncHeights(self, busy);
    reporting.onComplete([](const Future<void>&) {});
  };
  report();
  syncHeightTimer_ = Timer::periodic(kSyncHeightPeriod, report);

  serviceCheckTimer_.cancel();
  auto checking = std::make_shared<bool>(false);
  auto checkingExplorer = std::make_shared<bool>(false);
  // The explorer is asked at once: the state it is part of is read from
  // the start, and no lookup may have asked it yet. Whatever was told
  // before is of a start the main side has forgotten.
  explorerAnswer_.reset();
  Future<void> first = checkExplorer(self, checkingExplorer);
  first.onComplete([](const Future<void>&) {});
  serviceCheckTimer_ = Timer::periodic(kServiceCheckPeriod, [self, checking, checkingExplorer] {
    Future<void> check = checkHeaderService(self, checking);
    check.onComplete([](const Future<void>&) {});
    Future<void> explorer = checkExplorer(self, checkingExplorer);
    explorer.onComplete([](const Future<void>&) {});
  });
}

std::shared_ptr<WorkerLibrary> WalletCoordinatorActor::runningLibraryOf(
    const std::weak_ptr<WalletCoordinatorActor>& weakSelf) {
  std::shared_ptr<WorkerLibrary> library;
  if (auto self = weakSelf.lock(); self != nullptr && !self->stopped_) library = self->library_;
  return library != nullptr && library->isRunning() ? library : nullptr;
}

Future<void> WalletCoordinatorActor::checkHeaderService(std::weak_ptr<WalletCoordinatorActor> weakSelf,
                                                        std::shared_ptr<bool> busy) {
  if (*busy) co_return;
  const std::shared_ptr<WorkerLibrary> library = runningLibraryOf(weakSelf);
  if (library == nullptr) co_return;
  *busy = true;
  std::optional<HeaderServiceCheck> check;
  try {
    Future<std::optional<HeaderServiceCheck>> asking = library->checkHeaderService(kServiceCheckTimeout);
    check = co_await asking;
  } catch (const std::exception& error) {
    check = HeaderServiceCheck{.error = errorText(error)};
  }
  *busy = false;
  std::shared_ptr<WalletCoordinatorActor> self = weakSelf.lock();
  // No service to check, or an actor that is gone or runs another library.
  if (!check || self == nullptr || self->stopped_ || self->library_ != library) co_return;
  // Reached but answering with an error, or too late, is not the same as
  // not reached: the main side says which, since only the last is the
  // link's.
  self->tellHeaderService(check->answer, check->error);
  if (check->answer == wallet::ServiceAnswer::answered && self->downloadFailed_) {
    // It answers, and its last download failed (not reached, too slow, or
    // with what could not be read): its headers are fetched now, at each
    // such check until a download ends well, so that a service that mends
    // is used again by itself.
    self->downloadFailed_ = false;
    Future<void> trying = self->tryNetworkAgain();
    co_await trying;
  }
}

Future<void> WalletCoordinatorActor::reportSyncHeights(std::weak_ptr<WalletCoordinatorActor> weakSelf,
                                                      std::shared_ptr<bool> busy) {
  if (*busy) co_return;
  const std::shared_ptr<WorkerLibrary> library = runningLibraryOf(weakSelf);
  if (library == nullptr) co_return;
  *busy = true;
  try {
    // The status query gives the synced flag; without an answer it is not
    // known. The node peers are those connected now, not those of the
    // header sync's last report, which may be long gone.
    lib::HeaderSyncStatus status;
    try {
      auto query = std::make_shared<const lib::GetHeaderSyncStatusQuery>();
      std::shared_ptr<const lib::HeaderSyncStatusResponse> reply =
          co_await library->askFor<lib::HeaderSyncStatusResponse>(query, kSyncStatusTimeout);
      status = reply->status;
    } catch (const std::exception& error) {
      Logger::get(kLoggerName).fine("[WalletCoordinator] header sync status unavailable: " + errorText(error));
    }
    // An actor that is gone, or whose library changed meanwhile, reports nothing.
    std::shared_ptr<WalletCoordinatorActor> self = weakSelf.lock();
    if (self != nullptr && !self->stopped_ && self->library_ == library && library->isRunning()) {
      auto heights = std::make_shared<const HeaderSyncHeightsEvent>(HeaderSyncHeightsKeys{
          .localHeight = library->localHeight(),
          .networkHeight = library->networkHeight(),
          .peerCount = library->nodePeerCount(),
          .headerSynced = status.synced});
      const auto& last = self->lastSyncHeights_;
      const bool unchanged = last && last->localHeight == heights->localHeight &&
                             last->networkHeight == heights->networkHeight && last->peerCount == heights->peerCount &&
                             last->headerSynced == heights->headerSynced;
      if (!unchanged) {
        self->lastSyncHeights_ = heights;
        self->sendToMain(heights);
      }
    }
  } catch (const std::exception& error) {
    Logger::get(kLoggerName).fine("[WalletCoordinator] sync height report failed: " + errorText(error));
  }
  *busy = false;
}

}  // namespace qm::app::worker
