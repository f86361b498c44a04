/*
 * Takes wallet commands, broadcast and validation outcomes, header reports and peer messages as
 * one actor, and turns their results into coordinator events. onMessage routes a message through a
 * static type table to a handler that is either awaited or started beside later messages, and a
 * failure on either route becomes an ErrorEvent. emitEvent first completes a caller waiting on the
 * answered request id, then buffers or publishes the event. Applied wallet events feed a serial
 * chain of balance announcements, while a timer drives the sweep of overdue held payments.
 * preStart has to run before adapters can publish, and postStop fails the open waiters before it
 * closes the stream.
 */
#include "wallet/actors/wallet_coordinator_actor.h"

#include <exception>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/block_header.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "runtime/actor_system.h"
#include "runtime/message_dispatch.h"
#include "wallet/actors/benford_coordinator_messages.h"
#include "wallet/actors/channel_p2p_adapter.h"
#include "wallet/actors/payment_channel_messages.h"
#include "wallet/actors/proof_p2p_adapter.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/header_sync_messages.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/core/channel_replies.h"
#include "wallet/core/invoice_events.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/hodlocker.h"
#include "wallet/storage/coin_sums.h"
#include "wallet/storage/deferred_payment_query.h"
#include "wallet/storage/read_model_storage.h"
#include "wallet/storage/watch_only_split.h"

namespace qm::wallet::coordinator {

namespace wallet_coordinator_actor_detail {

// Logged on each drop in emitEvent, so a long start without a listener repeats it once per lost
// event.
constexpr const char* kStartupOverflowWarning =
    "More than 256 coordinator events were emitted before anything listened to the event stream; the oldest is "
    "dropped. Listen to `coordinatorEvents` as soon as the actor system is initialized";

// A coin counts as plugin managed when its metadata is a map with a "pluginId" key, whatever that
// key holds. balancesOf leaves such coins out of every figure except locked, which it adds up
// before this test is applied.
bool isPluginManaged(const BitcoinUtxo& coin) {
  return coin.pluginMetadata && coin.pluginMetadata->isMap() && coin.pluginMetadata->get("pluginId") != nullptr;
}

// One integer key of a header map that must fit 32 bits unsigned.
std::uint32_t headerWord(const ValueMap& map, std::string_view key) {
  const Value* value = map.find(key);
  if (value == nullptr) throw ArgumentError("the header has no \"" + std::string(key) + "\"");
  if (!value->isInt()) throw ArgumentError("\"" + std::string(key) + "\" of the header is not an integer");
  const std::int64_t n = value->asInt();
  // The value is checked as 64 bits so that the cast below cannot change it: 4294967295 passes,
  // while -1 and 4294967296 are refused instead of wrapping round to another valid-looking word.
  if (n < 0 || n > 0xFFFFFFFFLL) {
    throw ArgumentError("\"" + std::string(key) + "\" of the header is out of range: " + std::to_string(n));
  }
  return static_cast<std::uint32_t>(n);
}

// A missing key and a value of the wrong type give separate messages, because the text ends up in
// the reply to the sender. Whatever hexDecode or fromBytes throws passes through to
// handleStoreHeaders in the same way.
bsv::Hash headerHash(const ValueMap& map, std::string_view key) {
  const Value* value = map.find(key);
  if (value == nullptr) throw ArgumentError("the header has no \"" + std::string(key) + "\"");
  if (!value->isText()) throw ArgumentError("\"" + std::string(key) + "\" of the header is not text");
  const Bytes bytes = hexDecode(value->asText());
  return bsv::Hash::fromBytes(bytes);
}

// The first missing or unusable key throws, so no half-filled header gets out. The map's "height"
// is not part of a block header and is not read here; handleStoreHeaders takes it from the first
// map of the batch.
bsv::BlockHeader headerOfMap(const ValueMap& map) {
  bsv::BlockHeader header;
  header.version = headerWord(map, "version");
  header.prevBlock = headerHash(map, "prevBlockHash");
  header.merkleRoot = headerHash(map, "merkleRoot");
  header.timestamp = headerWord(map, "timestamp");
  header.bits = headerWord(map, "bits");
  header.nonce = headerWord(map, "nonce");
  return header;
}

}  // namespace wallet_coordinator_actor_detail

using wallet_coordinator_actor_detail::headerOfMap;
using wallet_coordinator_actor_detail::isPluginManaged;
using wallet_coordinator_actor_detail::kStartupOverflowWarning;

// Tests all six figures, so a wallet that holds nothing but locked or watch-only coins is not
// zero. announceBalance relies on this to keep quiet about a wallet that is empty the first time
// it is read.
bool BalanceFigures::isZero() const {
  const BigInt zero;
  return confirmed == zero && locked == zero && pending == zero && reserved == zero && unconfirmed == zero &&
         watchOnly == zero;
}

// The dispatch table and its entries.
struct WalletCoordinatorActor::Handlers {
  using Table = runtime::MessageTable<Future<void>(WalletCoordinatorActor&)>;

  // The handler runs to its end before the next message is taken.
  template <class T>
  static auto awaited(Future<void> (WalletCoordinatorActor::*handler)(std::shared_ptr<const T>)) {
    return [handler](WalletCoordinatorActor& self, std::shared_ptr<const T> m) {
      if (std::optional<Future<void>> taken = standInFor(self, m)) return std::move(*taken);
      return (self.*handler)(std::move(m));
    };
  }
  // The handler is started and runs on beside later messages.
  template <class T>
  static auto detached(Future<void> (WalletCoordinatorActor::*handler)(std::shared_ptr<const T>)) {
    return [handler](WalletCoordinatorActor& self, std::shared_ptr<const T> m) {
      // The message is passed to the handler as a copy, because runDetached still needs it
      // afterwards to name the request if the handler fails. The ready future returned below is
      // what lets the actor take its next message at once, so handlers registered this way can
      // interleave at each of their suspension points.
      Future<void> running = startSafely([&] {
        if (std::optional<Future<void>> taken = standInFor(self, m)) return std::move(*taken);
        return (self.*handler)(m);
      });
      self.runDetached(m, std::move(running));
      return makeReadyFuture();
    };
  }
  // The configured stand-in's handling of a request, when it takes it.
  template <class T>
  static std::optional<Future<void>> standInFor(WalletCoordinatorActor& self, const std::shared_ptr<const T>& m) {
    if constexpr (std::is_base_of_v<CoordinatorRequest, T>) {
      if (self.config_.standIn) return self.config_.standIn(m);
    }
    return std::nullopt;
  }
  // An entry whose handler a later change builds: a stand-in from the
  // configuration when it takes the request, else the not-handled answer.
  template <class T>
  static auto later(bool isAwaited) {
    return [isAwaited](WalletCoordinatorActor& self, std::shared_ptr<const T> m) {
      Future<void> running = startSafely([&] { return self.handleLater<T>(m); });
      if (isAwaited) return running;
      self.runDetached(m, std::move(running));
      return makeReadyFuture();
    };
  }

  // A channel request: the channel adapter's entry when there is a channel
  // adapter, else the not-handled answer.
  template <class T>
  static auto channel(Future<void> (WalletCoordinatorActor::*handler)(std::shared_ptr<const T>)) {
    // The adapter is looked up when the message arrives, not when the table is built, because one
    // static table serves every coordinator instance and some may run without channels.
    return [handler](WalletCoordinatorActor& self, std::shared_ptr<const T> m) {
      if (!self.channels_) return later<T>(false)(self, std::move(m));
      return detached(handler)(self, std::move(m));
    };
  }
  // A channel manager's answer to what the channel adapter sent with the
  // coordinator as reply address: handed to the adapter's entry.
  template <class T>
  static auto channelAnswer(void (ChannelP2PAdapter::*entry)(std::shared_ptr<const T>)) {
    // These messages are answers, not requests, so without an adapter there is nobody to reply to
    // and the message is only logged. The adapter's entry returns void and has run up to its
    // return before the ready future is handed back.
    return [entry](WalletCoordinatorActor& self, std::shared_ptr<const T> m) {
      if (self.channels_) {
        ((*self.channels_).*entry)(std::move(m));
      } else {
        self.logger_.fine("Unhandled message type: " + runtime::typeNameOf<T>());
      }
      return makeReadyFuture();
    };
  }

  template <class F>
  static Future<void> startSafely(F&& start) {
    // A handler that is not a coroutine can throw before it has a future to return, as a
    // StateError or ArgumentError would. Turning that into a failed future gives detached callers
    // one route for early and late failures, namely the completion callback in runDetached.
    try {
      return start();
    } catch (...) {
      return makeFailedFuture<void>(std::current_exception());
    }
  }

  static const Table& table() {
    // Built once, on first use, and shared by all instances, so entries must take their state from
    // the self argument and capture nothing of a particular actor. A new message type needs a line
    // here; without one it falls to the last entry and leaves just a fine-level log line. Choose
    // awaited where later messages must see the finished result, and detached where a slow request
    // must not hold up the mailbox.
    static const Table t =
        Table(runtime::UnknownMessage::ignored)
            // wallet life cycle
            .on<CreateWalletCommand>(detached(&WalletCoordinatorActor::handleCreateWallet))
            .on<DeleteWalletCommand>(detached(&WalletCoordinatorActor::handleDeleteWallet))
            .on<ImportWalletCommand>(awaited(&WalletCoordinatorActor::handleImportWallet))
            .on<RenameWalletCommand>(detached(&WalletCoordinatorActor::handleRenameWallet))
            // invoices and payments
            .on<CreateInvoiceCommand>(detached(&WalletCoordinatorActor::handleCreateInvoice))
            .on<PayInvoiceCommand>(detached(&WalletCoordinatorActor::handlePayInvoice))
            // transactions
            .on<ValidateBEEFCommand>(awaited(&WalletCoordinatorActor::handleValidateBEEF))
            .on<ImportTransactionCommand>(awaited(&WalletCoordinatorActor::handleImportTransaction))
            .on<ExportTransactionQuery>(awaited(&WalletCoordinatorActor::handleExportTransaction))
            .on<SettleBEEFCommand>(awaited(&WalletCoordinatorActor::handleSettleBEEF))
            .on<BroadcastTransactionCommand>(detached(&WalletCoordinatorActor::handleBroadcastTransaction))
            .on<BEEFValidationResult>(awaited(&WalletCoordinatorActor::handleBEEFValidationResult))
            .on<SPVValidationResult>(awaited(&WalletCoordinatorActor::handleSPVValidationResult))
            .on<BroadcastSuccessMessage>([](WalletCoordinatorActor& self, const BroadcastSuccessMessage& success) {
              self.handleBroadcastSucceeded(success.txid);
              return makeReadyFuture();
            })
            .on<BroadcastFailedMessage>([](WalletCoordinatorActor& self, const BroadcastFailedMessage& failed) {
              self.handleBroadcastFailed(failed.txid, failed.error);
              return makeReadyFuture();
            })
            .on<BroadcastAcceptedMessage>([](WalletCoordinatorActor& self, const BroadcastAcceptedMessage& accepted) {
              self.handleBroadcastAccepted(accepted.txid, accepted.networkStatus);
              return makeReadyFuture();
            })
            // keys and addresses
            .on<GenerateAddressCommand>(detached(&WalletCoordinatorActor::handleGenerateAddress))
            .on<RegisterWatchAddressCommand>(detached(&WalletCoordinatorActor::handleRegisterWatchAddress))
            .on<IssueAnchorKeyCommand>(detached(&WalletCoordinatorActor::handleIssueAnchorKey))
            .on<SignWithAnchorKeyCommand>(detached(&WalletCoordinatorActor::handleSignWithAnchorKey))
            .on<Brc100KeyOperationCommand>(detached(&WalletCoordinatorActor::handleBrc100KeyOperation))
            .on<DeriveType42DestinationCommand>(detached(&WalletCoordinatorActor::handleDeriveType42Destination))
            .on<RecordType42AddressesCommand>(detached(&WalletCoordinatorActor::handleRecordType42Addresses))
            .on<RecordType42DestinationsCommand>(detached(&WalletCoordinatorActor::handleRecordType42Destinations))
            // coins
            .on<ReleaseUTXOsCommand>(detached(&WalletCoordinatorActor::handleReleaseUTXOs))
            .on<SplitUTXOsCommand>(detached(&WalletCoordinatorActor::handleSplitUTXOs))
            .on<SplitUTXOsStartedMessage>(awaited(&WalletCoordinatorActor::handleSplitUTXOsStarted))
            .on<LockCoinsCommand>(detached(&WalletCoordinatorActor::handleLockCoins))
            .on<UnlockCoinsCommand>(detached(&WalletCoordinatorActor::handleUnlockCoins))
            .on<QuoteUnlockFeeCommand>(detached(&WalletCoordinatorActor::handleQuoteUnlockFee))
            // held payments
            .on<ReclaimDeferredPaymentCommand>(detached(&WalletCoordinatorActor::handleReclaimDeferredPayment))
            .on<CancelDeferredPaymentCommand>(detached(&WalletCoordinatorActor::handleCancelDeferredPayment))
            .on<CheckDeferredPaymentStatusCommand>(detached(&WalletCoordinatorActor::handleCheckDeferredPaymentStatus))
            .on<BroadcastDeferredPaymentCommand>(detached(&WalletCoordinatorActor::handleBroadcastDeferredPayment))
            // headers
            .on<StoreHeadersCommand>(detached(&WalletCoordinatorActor::handleStoreHeaders))
            .on<GetHeaderSyncStatusQuery>(detached(&WalletCoordinatorActor::handleGetHeaderSyncStatus))
            .on<HeaderSyncReport>([](WalletCoordinatorActor& self, const HeaderSyncReport& report) {
              self.handleHeaderSyncReport(report);
              return makeReadyFuture();
            })
            // payment channels
            .on<OpenChannelCommand>(channel(&WalletCoordinatorActor::handleOpenChannel))
            .on<AcceptChannelCommand>(channel(&WalletCoordinatorActor::handleAcceptChannel))
            .on<RejectChannelCommand>(channel(&WalletCoordinatorActor::handleRejectChannel))
            .on<ChannelPayCommand>(channel(&WalletCoordinatorActor::handleChannelPay))
            .on<CloseChannelCommand>(channel(&WalletCoordinatorActor::handleCloseChannel))
            .on<ExpireChannelCommand>(channel(&WalletCoordinatorActor::handleExpireChannel))
            .on<ClaimChannelRefundCommand>(channel(&WalletCoordinatorActor::handleClaimChannelRefund))
            .on<FundingTransactionBuiltResponse>(channelAnswer(&ChannelP2PAdapter::handleFundingTransactionBuilt))
            .on<RefundTransactionBuiltResponse>(channelAnswer(&ChannelP2PAdapter::handleRefundTransactionBuilt))
            .on<RefundSignatureRecordedResponse>(channelAnswer(&ChannelP2PAdapter::handleRefundSignatureRecorded))
            .on<ChannelOpenedResponse>(channelAnswer(&ChannelP2PAdapter::handleChannelOpenedResponse))
            .on<PaymentAcknowledgedResponse>(channelAnswer(&ChannelP2PAdapter::handlePaymentAcknowledged))
            .on<ChannelRefundClaimedResponse>(channelAnswer(&ChannelP2PAdapter::handleChannelRefundClaimed))
            .on<ChannelClosedResponse>(channelAnswer(&ChannelP2PAdapter::handleChannelCloseAnswered))
            .on<ChannelExpiredResponse>(channelAnswer(&ChannelP2PAdapter::handleChannelExpiryAnswered))
            .on<ChannelOpenResentResponse>(channelAnswer(&ChannelP2PAdapter::handleChannelOpenResent))
            .on<ServerOpenRecordedResponse>(channelAnswer(&ChannelP2PAdapter::handleServerOpenRecorded))
            // partners
            .on<P2PMessageReceived>(detached(&WalletCoordinatorActor::handleP2PMessage))
            .on<CheckPendingTransactionsCommand>([](WalletCoordinatorActor& self, const CheckPendingTransactionsCommand&) {
              // Without an arc actor the command does nothing. With one, the coordinator is given
              // as sender.
              if (self.config_.arcActor) {
                self.config_.arcActor->tell(std::make_shared<CheckStoragePendingUTXOsMessage>(), self.self_);
              }
              return makeReadyFuture();
            })
            .on<WalletManagerFailure>([](WalletCoordinatorActor& self, const WalletManagerFailure& f) {
              self.handleWalletFailure("WalletManagerActor", f.walletId, f.request, f.error);
              return makeReadyFuture();
            })
            .on<WalletCommandFailed>([](WalletCoordinatorActor& self, const WalletCommandFailed& f) {
              std::optional<std::string> walletId;
              // An empty wallet id means no wallet is known, and is turned into nullopt so that
              // the log line and the ErrorEvent do not carry a blank id.
              if (!f.walletId.empty()) walletId = f.walletId;
              self.handleWalletFailure("BitcoinWalletAggregate", walletId, f.request, f.error);
              return makeReadyFuture();
            })
            .otherwise([](WalletCoordinatorActor& self, const runtime::Message& other) {
              self.logger_.fine("Unhandled message type: " + runtime::messageClassName(other));
              return makeReadyFuture();
            });
    return t;
  }
};

// The answer of a request whose handler is not built yet: its reply class
// with success false, or an ErrorEvent for a class that cannot fail.
template <class T>
Future<void> WalletCoordinatorActor::handleLater(std::shared_ptr<const T> request) {
  if (config_.standIn) {
    std::optional<Future<void>> taken = config_.standIn(request);
    if (taken) return std::move(*taken);
  }
  using R = typename T::Reply;
  const std::string text = runtime::typeNameOf<T>() + " is not handled yet";
  // The choice is made at compile time from the reply class. A reply type that declares
  // kNeverFails has no way to say no, hence the ErrorEvent under the same request id.
  if constexpr (requires { R::kNeverFails; }) {
    emitEvent(std::make_shared<ErrorEvent>(
        ErrorEventFields{.source = kLoggerName, .error = text, .requestId = request->requestId}));
  } else {
    typename R::Fields fields;
    if constexpr (requires { fields.success; }) fields.success = false;
    fields.error = text;
    // The wallet id and the txid are copied over when both the request and the reply fields have
    // them, checked per type by the compiler. A refused request with walletId "w1" thus gets a
    // reply that names "w1", while a type without that field still compiles.
    if constexpr (requires { fields.walletId = request->walletId; }) fields.walletId = request->walletId;
    if constexpr (requires { fields.txid = request->txid; }) fields.txid = request->txid;
    emitEvent(std::make_shared<R>(request->requestId, std::move(fields)));
  }
  return makeReadyFuture();
}

// The announcing_ chain starts as a completed future, so the first announceAfter has something to
// await. Messages to other actors and the attaching of adapters wait for preStart, since neither
// the actor's own reference nor a weak pointer to this object can be had during construction.
WalletCoordinatorActor::WalletCoordinatorActor(WalletCoordinatorConfig config)
    : config_(std::move(config)),
      logger_(Logger::get(kLoggerName)),
      eventStream_([this] { flushStartupEvents(); }, nullptr),
      announcing_(makeReadyFuture()) {
  if (!config_.storage) throw ArgumentError("storage", "The coordinator needs the read model", std::nullopt);
  // The coordinator owns its proof adapter unless one is given.
  if (!config_.proofAdapter && config_.spvActor) {
    // An adapter given in the configuration is kept as it is. Without an spvActor none is made,
    // and handleP2PMessage then passes proof messages on to the channel adapter, if there is one.
    config_.proofAdapter = std::make_shared<ProofP2PAdapter>(config_.spvActor, config_.storage);
  }
  makeChannelAdapter();
  if (config_.appliedEvents) {
    // The listener holds a bare this pointer, so the subscription must not outlive the object.
    // postStop cancels it, and the destructor does so for a coordinator that was never stopped.
    appliedSubscription_.emplace(
        config_.appliedEvents->listen([this](const runtime::EventPtr& event) { announceApplied(event); }));
  }
}

WalletCoordinatorActor::~WalletCoordinatorActor() {
  if (deadlineTimer_) deadlineTimer_->cancel();
  if (appliedSubscription_) appliedSubscription_->cancel();
}

Future<void> WalletCoordinatorActor::preStart() {
  // Has to come first, because the adapters and the messages below all carry this reference as the
  // address to answer to.
  self_ = context().self();
  const std::weak_ptr<WalletCoordinatorActor> weak = weak_from_this();
  // The adapters keep this callback, so it holds the coordinator weakly. A strong pointer would
  // form a cycle through config_ and keep both alive; as it is, an event published after the
  // coordinator is gone is dropped.
  auto publish = [weak](CoordinatorEventPtr event) {
    if (auto self = weak.lock()) self->emitEvent(std::move(event));
  };
  if (config_.channelAdapter) config_.channelAdapter->attach(self_, publish);
  if (config_.proofAdapter) config_.proofAdapter->attach(self_, publish);
  if (config_.spvActor) config_.spvActor->tell(std::make_shared<SetCoordinatorForSPVMessage>(self_), self_);
  if (config_.headerSync) config_.headerSync->tell(std::make_shared<SetCoordinatorForHeadersMessage>(self_), self_);
  if (config_.benfordCoordinator) {
    config_.benfordCoordinator->tell(std::make_shared<SetCoordinatorForSplitsMessage>(self_), self_);
  }
  // The timer calls onDeadlineTick every 60 seconds and also holds the coordinator weakly. The
  // first sweep comes with the first tick, not at start.
  deadlineTimer_ = Timer::periodic(Duration::seconds(60), [weak] {
    if (auto self = weak.lock()) self->onDeadlineTick();
  });
  startChannelRecovery();
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::onMessage(runtime::MessagePtr message) {
  if (!message) co_return;
  // Keeps the actor alive while the coroutine is suspended in a handler, even if the actor system
  // lets go of it meanwhile. The message is a by-value parameter for the same reason: it lives in
  // the coroutine frame until the report below has used it.
  auto keepAlive = shared_from_this();
  std::exception_ptr failure;
  try {
    Future<void> handling = Handlers::table().dispatch(*this, *message);
    co_await handling;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reportHandlerFailure(*message, failure);
}

void WalletCoordinatorActor::runDetached(runtime::MessagePtr message, Future<void> handling) {
  const std::weak_ptr<WalletCoordinatorActor> weak = weak_from_this();
  // The callback captures the message so that the request id can still be read when the handler
  // ends, perhaps long after the mailbox has moved on. If the coordinator is gone by then, the
  // failure is dropped without a log line.
  handling.onComplete([weak, message](const Future<void>& done) {
    if (!done.hasError()) return;
    if (auto self = weak.lock()) self->reportHandlerFailure(*message, done.error());
  });
}

void WalletCoordinatorActor::reportHandlerFailure(const runtime::Message& message, std::exception_ptr error) {
  const std::string text = errorText(error);
  logger_.severe("Error handling message: " + text, text);
  std::optional<std::string> requestId;
  // Only requests have an id to give back. With it the ErrorEvent can be matched to the request
  // that failed; for other messages the field stays empty and listeners see a general error.
  if (const auto* request = dynamic_cast<const CoordinatorRequest*>(&message)) requestId = request->requestId;
  emitEvent(std::make_shared<ErrorEvent>(
      ErrorEventFields{.source = kLoggerName, .error = text, .stackTrace = std::nullopt, .requestId = requestId}));
}

// ---- the event stream ----

BroadcastStream<CoordinatorEventPtr> WalletCoordinatorActor::events() { return eventStream_.stream(); }

void WalletCoordinatorActor::emitEvent(CoordinatorEventPtr event) {
  // A closed stream also ends the search for a waiter. That costs nothing during a stop, because
  // postStop has already failed every waiter before it closes the stream.
  if (!event || eventStream_.isClosed()) return;
  const std::optional<std::string>* requestId = event->answeredRequestId();
  if (requestId != nullptr && requestId->has_value()) {
    if (auto it = awaitedReplies_.find(**requestId); it != awaitedReplies_.end()) {
      // The waiter is taken out of the map before it is completed, so code that runs on completion
      // can register or forget replies without touching a live iterator. Completing it does not
      // consume the event, which goes on to the stream listeners too. This also precedes the
      // buffering, so a caller gets its reply even when nobody listens to the stream.
      Completer<CoordinatorEventPtr> waiter = std::move(it->second);
      awaitedReplies_.erase(it);
      waiter.complete(event);
    }
  }
  if (flushing_) {
    // A flush is queued: later events wait behind the buffered ones.
    flushing_->push_back(std::move(event));
    return;
  }
  // startupEvents_ exists until the first flush and is not filled again afterwards. From then on
  // events go straight to the stream, including while it has no listener.
  if (!startupEvents_) {
    eventStream_.add(std::move(event));
    return;
  }
  if (startupEvents_->size() >= kStartupBufferLimit) {
    logger_.warning(kStartupOverflowWarning);
    startupEvents_->pop_front();
  }
  startupEvents_->push_back(std::move(event));
}

void WalletCoordinatorActor::flushStartupEvents() {
  // The reset below makes this a one-time step: later calls, for instance when another listener
  // arrives, return here. With an empty buffer no microtask is queued and the stream is used
  // directly from now on.
  if (!startupEvents_) return;
  std::deque<CoordinatorEventPtr> buffered = std::move(*startupEvents_);
  startupEvents_.reset();
  if (buffered.empty()) return;
  flushing_ = std::move(buffered);
  const std::weak_ptr<WalletCoordinatorActor> weak = weak_from_this();
  // Between this call and the microtask, flushing_ is set and emitEvent appends to it. With A and
  // B buffered and C emitted before the microtask runs, listeners get A, B, C; sending C directly
  // would have put it ahead of both.
  EventLoop::currentOrThrow().scheduleMicrotask([weak] {
    auto self = weak.lock();
    if (!self || !self->flushing_) return;
    std::deque<CoordinatorEventPtr> events = std::move(*self->flushing_);
    self->flushing_.reset();
    for (auto& event : events) {
      if (self->eventStream_.isClosed()) return;
      self->eventStream_.add(std::move(event));
    }
  });
}

// ---- the facade's waiters ----

Future<CoordinatorEventPtr> WalletCoordinatorActor::awaitReply(const std::string& requestId) {
  // After a stop nothing would complete a new waiter, so the caller gets a failed future at once
  // instead of one that hangs.
  if (repliesClosed_) {
    return makeFailedFuture<CoordinatorEventPtr>(
        std::make_exception_ptr(CoordinatorFailure(requestId, "The coordinator has stopped")));
  }
  // The map holds one waiter per id. A second one is refused, since emplace would leave the first
  // in place and the second caller's future would not be tied to any reply.
  if (awaitedReplies_.contains(requestId)) {
    return makeFailedFuture<CoordinatorEventPtr>(std::make_exception_ptr(StateError(
        "A reply to request " + requestId + " is already awaited; each request needs its own requestId")));
  }
  // Register before sending the request: emitEvent looks for a waiter at the moment of the reply
  // and keeps nothing for one that comes later. The future is taken before the completer is moved
  // into the map.
  Completer<CoordinatorEventPtr> waiter;
  Future<CoordinatorEventPtr> result = waiter.future();
  awaitedReplies_.emplace(requestId, std::move(waiter));
  return result;
}

// For a caller that gives up. The entry is dropped without being completed, which frees the id for
// another awaitReply; a reply that still arrives goes to the stream alone. An unknown id is
// ignored.
void WalletCoordinatorActor::forgetReply(const std::string& requestId) { awaitedReplies_.erase(requestId); }

bool WalletCoordinatorActor::awaitsReply(const std::string& requestId) const {
  return awaitedReplies_.contains(requestId);
}

void WalletCoordinatorActor::closeAwaitedReplies() {
  // The flag is set first and the map moved out before the loop, because a failed waiter may run
  // code that calls awaitReply or forgetReply. Those calls then meet a closed, empty map and
  // cannot disturb the iteration.
  repliesClosed_ = true;
  auto waiters = std::move(awaitedReplies_);
  awaitedReplies_.clear();
  for (auto& [requestId, waiter] : waiters) {
    waiter.completeError(CoordinatorFailure(requestId, "The coordinator stopped before it answered"));
  }
}

// ---- stop ----

Future<void> WalletCoordinatorActor::postStop() {
  // Both flags are set before anything is torn down, since suspended coroutines read them when
  // they resume: sweepDeadlines looks at stopped_ before each payment, and announceBalance looks
  // at announcementsStopped_ before and after its read.
  stopped_ = true;
  announcementsStopped_ = true;
  closeAwaitedReplies();
  if (deadlineTimer_) {
    deadlineTimer_->cancel();
    deadlineTimer_.reset();
  }
  cancelImports();
  cancelSettlements();
  if (config_.channelAdapter) config_.channelAdapter->dispose();
  if (config_.proofAdapter) config_.proofAdapter->dispose();
  if (appliedSubscription_) {
    appliedSubscription_->cancel();
    appliedSubscription_.reset();
  }
  // Dropping the buffer makes a flush that is already queued find nothing and return, so buffered
  // events are not added to the stream closed on the next line.
  flushing_.reset();
  eventStream_.close();
  return makeReadyFuture();
}

// ---- failures from the wallet side ----

void WalletCoordinatorActor::handleWalletFailure(const std::string& source, const std::optional<std::string>& walletId,
                                                 const std::string& request, const std::string& error) {
  logger_.warning(source + " gave up on " + request + (walletId ? " for wallet " + *walletId : "") + ": " + error);
  // The message names no request id, so no waiter can be matched and the event carries the
  // request's name inside the error text. A request "X" that failed with "timeout" reads "X:
  // timeout", with the source telling which side gave up.
  emitEvent(std::make_shared<ErrorEvent>(
      ErrorEventFields{.walletId = walletId, .source = source, .error = request + ": " + error}));
}

// ---- peer messages ----

Future<void> WalletCoordinatorActor::handleP2PMessage(std::shared_ptr<const P2PMessageReceived> message) {
  // The proof adapter is asked first and takes only the types it claims. Everything else goes to
  // the channel adapter, which has to cope with unknown types itself, because the warning below is
  // reached only when there is no channel adapter.
  if (config_.proofAdapter && config_.proofAdapter->handles(message->messageType)) {
    return config_.proofAdapter->handleP2PMessage(message->senderPeerId, message->messageType, message->payload);
  }
  if (config_.channelAdapter) {
    return config_.channelAdapter->handleP2PMessage(message->senderPeerId, message->messageType, message->payload);
  }
  logger_.warning("No peer adapter takes \"" + message->messageType + "\" from " + message->senderPeerId);
  return makeReadyFuture();
}

// ---- balances and announcements ----

Future<BalanceFigures> WalletCoordinatorActor::balancesOf(std::string walletId) {
  auto keepAlive = shared_from_this();
  std::shared_ptr<ReadModelStorage> storage = config_.storage;
  // A payment moves the balances several times, and an import with every
  // coin it records: reading and decoding every coin each time was most of
  // their cost, and adding up every coin of a large wallet the rest. The
  // projection's sums of its copy at the version read now are the sums of
  // the list a read would give.
  std::shared_ptr<const CoinSums> sums;
  // The sums come from the cheapest source that works: kept sums, then sums worked out from kept
  // coins, then storage. Both kept sources are asked for the exact version just read, so a stale
  // copy is passed over. If storage reports no version, both are skipped.
  if (config_.keptSums || config_.keptCoins) {
    Future<std::optional<std::int64_t>> versioning = storage->coinRowsVersion(walletId);
    const std::optional<std::int64_t> version = co_await versioning;
    if (version && config_.keptSums) sums = config_.keptSums(walletId, *version);
    if (version && !sums && config_.keptCoins) {
      if (std::shared_ptr<const std::vector<BitcoinUtxo>> coins = config_.keptCoins(walletId, *version)) {
        sums = std::make_shared<const CoinSums>(CoinSums::of(*coins));
      }
    }
  }
  if (!sums) {
    Future<std::shared_ptr<const CoinSums>> summing = storage->sumUnspentCoins(walletId);
    sums = co_await summing;
  }
  BalanceFigures figures;
  // Locked coins are looked for among the coins listed singly, not in the plain slots. Voided ones
  // are left out, as their transaction no longer counts.
  for (const auto& [key, coin] : sums->others()) {
    if (HodlockerLock::isLockedCoin(coin) && coin.status != UTXOStatus::voided) figures.locked += coin.satoshis;
  }
  // The wallet row is read once, and only when some coin needs the split.
  std::optional<Value> row;
  if (!sums->plain().empty() || !sums->others().empty()) {
    Future<std::optional<Value>> rowReading = storage->getWallet(walletId);
    row = co_await rowReading;
  }
  Future<SidedCoinSums> siding = sideCoinSums(*storage, walletId, *sums, row);
  const SidedCoinSums sided = co_await siding;
  using Slot = CoinSums::Slot;
  // Coins already summed by slot are spread by status and by whether the wallet can sign for them.
  // With signable slots of 5000 available mined, 1000 available unmined and 300 reserved mined,
  // plus 700 watch-only available mined, the result is confirmed 5000, unconfirmed 1000, reserved
  // 300 and watch-only 700. Pending watch-only coins enter no figure.
  for (const Slot slot : {Slot::pendingUnmined, Slot::pendingMined}) figures.pending += sided.signable[slot].satoshis;
  for (const Slot slot : {Slot::availableUnmined, Slot::availableMined, Slot::reservedUnmined, Slot::reservedMined}) {
    figures.watchOnly += sided.watchOnly[slot].satoshis;
  }
  for (const Slot slot : {Slot::reservedUnmined, Slot::reservedMined}) figures.reserved += sided.signable[slot].satoshis;
  figures.unconfirmed += sided.signable[Slot::availableUnmined].satoshis;
  figures.confirmed += sided.signable[Slot::availableMined].satoshis;
  // The remaining coins follow the same rules one by one, and the order of the tests matters:
  // pending comes before the side, so a pending watch-only coin is skipped rather than added to
  // watchOnly. otherSides runs parallel to others, so both are read with the same index. Coins on
  // neither side add nothing.
  for (std::size_t i = 0; i < sided.others.size(); ++i) {
    const BitcoinUtxo& coin = *sided.others[i];
    if (isPluginManaged(coin)) continue;
    const BalanceSide side = sided.otherSides[i];
    if (coin.status == UTXOStatus::pending) {
      if (side == BalanceSide::signable) figures.pending += coin.satoshis;
      continue;
    }
    if (side == BalanceSide::watchOnly) {
      figures.watchOnly += coin.satoshis;
      continue;
    }
    if (side != BalanceSide::signable) continue;
    if (coin.status == UTXOStatus::reserved) {
      figures.reserved += coin.satoshis;
    } else if (!coin.blockHeight) {
      figures.unconfirmed += coin.satoshis;
    } else {
      figures.confirmed += coin.satoshis;
    }
  }
  co_return figures;
}

std::optional<std::string> WalletCoordinatorActor::walletWhoseBalanceMoved(const runtime::Event& event) {
  using Table = runtime::MessageTable<bool()>;
  // The table serves as a set of event types; one without an entry gives false. An event type that
  // can change what balancesOf returns has to be listed here, or listeners keep the old figures
  // until some other event moves that wallet. Listing too many costs a read at most, since
  // announceBalance drops unchanged figures.
  static const Table moving = [] {
    Table t(runtime::UnknownMessage::ignored);
    const auto yes = [](const runtime::Message&) { return true; };
    t.on<wallet::DeferredSpendReclaimedEvent>(yes)
        .on<wallet::DeferredTransactionCancelledEvent>(yes)
        .on<wallet::RejectedTransactionVoidedEvent>(yes)
        .on<wallet::TransactionVoidedEvent>(yes)
        .on<wallet::DeferredTransactionFailedEvent>(yes)
        .on<wallet::TransactionSpendDeferredEvent>(yes)
        .on<wallet::TransactionConfirmationRevertedEvent>(yes)
        .on<wallet::TransactionConfirmedEvent>(yes)
        .on<wallet::UTXOReleasedEvent>(yes)
        .on<wallet::UTXOReservedEvent>(yes)
        .on<wallet::UTXOConfirmationUpdatedEvent>(yes)
        .on<wallet::UTXOSpentEvent>(yes)
        .on<wallet::UTXOMarkedAvailableEvent>(yes)
        .on<wallet::UTXOReceivedEvent>(yes)
        .on<wallet::Type42AddressRecordedEvent>(yes)
        .on<wallet::WatchAddressAddedEvent>(yes)
        .on<wallet::AddressGeneratedEvent>(yes)
        .on<wallet::AddressDiscoveredEvent>(yes);
    return t;
  }();
  if (!moving.dispatch(event)) return std::nullopt;
  const auto* walletEvent = dynamic_cast<const WalletEvent*>(&event);
  if (walletEvent == nullptr) return std::nullopt;
  return walletEvent->walletId();
}

void WalletCoordinatorActor::announceApplied(const runtime::EventPtr& event) {
  if (!event) return;
  // A replayed event still queues a balance announcement, starts settlement checks and reports
  // failed channel funding, because those bring state up to date. What it does not do is emit the
  // confirmed, reverted or invoice-paid events again, which listeners would take for news.
  const bool replayed = config_.isReplayed && config_.isReplayed(*event);
  if (std::optional<std::string> walletId = walletWhoseBalanceMoved(*event)) {
    // A batch of events (a replay, an import, a payment's several moves)
    // is announced once from the balances after it, not once per event
    // with a walk over every coin each time.
    if (queuedAnnouncements_.insert(*walletId).second) announcing_ = announceAfter(announcing_, std::move(*walletId));
  }
  if (const auto* confirmed = dynamic_cast<const wallet::TransactionConfirmedEvent*>(event.get())) {
    // Without a height there is nothing to announce as mined, and the settlement check is skipped
    // as well. The balance announcement above has already been queued by then.
    if (!confirmed->blockHeight) return;
    if (!replayed) {
      emitEvent(std::make_shared<TransactionConfirmedEvent>(TransactionConfirmedEventFields{
          .walletId = confirmed->walletId(), .txid = confirmed->txid, .blockHeight = *confirmed->blockHeight}));
    }
    startInvoiceSettlementCheck(confirmed->walletId(), confirmed->txid, "MINED");
  } else if (const auto* reverted = dynamic_cast<const wallet::TransactionConfirmationRevertedEvent*>(event.get())) {
    if (replayed) return;
    emitEvent(std::make_shared<TransactionConfirmationRevertedEvent>(
        TransactionConfirmationRevertedEventFields{.walletId = reverted->walletId(),
                                                   .txid = reverted->txid,
                                                   .blockHeight = reverted->blockHeight.value_or(0),
                                                   .blockHash = reverted->blockHash.value_or(""),
                                                   .reason = reverted->reason}));
  } else if (const auto* available = dynamic_cast<const wallet::UTXOMarkedAvailableEvent*>(event.get())) {
    // A coin that becomes available starts the same check as a mined transaction, under the weaker
    // network status.
    startInvoiceSettlementCheck(available->walletId(), available->txid, "SEEN_ON_NETWORK");
  } else if (const auto* failed = dynamic_cast<const wallet::DeferredTransactionFailedEvent*>(event.get())) {
    if (config_.failChannelOfFunding) {
      // The reason falls back to the network status, so the channel side gets some text in either
      // case.
      config_.failChannelOfFunding(failed->walletId(), failed->txid, failed->reason.value_or(failed->networkStatus));
    }
  } else if (const auto* paid = dynamic_cast<const wallet::InvoicePaidEvent*>(event.get())) {
    if (replayed) return;
    emitEvent(std::make_shared<InvoicePaidEvent>(InvoicePaidEventFields{.walletId = paid->walletId(), .invoiceId = paid->invoiceId()}));
  }
}

Future<void> WalletCoordinatorActor::announceAfter(Future<void> previous, std::string walletId) {
  // Each call awaits the one before it, so balances are read one at a time and in order. Suppose
  // three events for "w1" arrive while another wallet is being read: the first puts the id in the
  // set, the other two find it there, and one read covers all three.
  auto keepAlive = shared_from_this();
  std::exception_ptr failed;
  try {
    co_await previous;
  } catch (...) {
    failed = std::current_exception();
  }
  // The id leaves the set before the balance is read, not after. An event that arrives during the
  // read then queues a further announcement; if the id were still there, the event would be
  // skipped and its change might be missing from the figures just read.
  queuedAnnouncements_.erase(walletId);
  if (failed) std::rethrow_exception(failed);
  Future<void> announcing = announceBalance(std::move(walletId));
  co_await announcing;
}

Future<void> WalletCoordinatorActor::announceBalance(std::string walletId) {
  if (announcementsStopped_) co_return;
  auto keepAlive = shared_from_this();
  std::optional<BalanceFigures> figures;
  std::optional<std::string> failure;
  try {
    Future<BalanceFigures> reading = balancesOf(walletId);
    figures = co_await reading;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    logger_.warning("Could not read wallet " + walletId + "'s balance to announce it: " + *failure, *failure);
    co_return;
  }
  // Asked again because the coordinator may have been stopped while the read was suspended.
  if (announcementsStopped_) co_return;
  auto known = announcedBalances_.find(walletId);
  const bool announcedBefore = known != announcedBalances_.end();
  if (announcedBefore && known->second == *figures) co_return;
  // The figures are stored even when nothing is emitted. A new empty wallet is recorded in
  // silence; a receipt of 500 then differs and is announced, and a later return to zero is
  // announced too, because by then the wallet is known.
  announcedBalances_[walletId] = *figures;
  if (!announcedBefore && figures->isZero()) co_return;
  // The total covers confirmed and unconfirmed coins: 5000 and 1000 give 6000. Pending, reserved
  // and watch-only amounts stand beside it and must not be expected inside it.
  emitEvent(std::make_shared<BalanceUpdatedEvent>(BalanceUpdatedEventFields{
      .walletId = walletId,
      .confirmedBalance = figures->confirmed,
      .unconfirmedBalance = figures->unconfirmed,
      .totalBalance = figures->confirmed + figures->unconfirmed,
      .pendingBalance = figures->pending,
      .watchOnlyBalance = figures->watchOnly,
      .reservedBalance = figures->reserved}));
}

Future<void> WalletCoordinatorActor::stopAnnouncements() {
  // The flag goes up first, so announcements still queued in the chain end without reading
  // storage. Awaiting the returned future, the tail of that chain, waits for the read in progress
  // as well.
  announcementsStopped_ = true;
  Future<void> inProgress = announcing_;
  return inProgress;
}

// ---- the deadline sweep ----

void WalletCoordinatorActor::onDeadlineTick() {
  // One sweep runs at a time. If a sweep begun at one tick takes 150 seconds, the ticks after 60
  // and 120 seconds return here and the one at 180 starts the next. The future can be discarded
  // because the sweep logs its own failures.
  if (sweeping_ || stopped_) return;
  sweeping_ = true;
  Future<void> sweep = sweepDeadlines();
  (void)sweep;
}

Future<void> WalletCoordinatorActor::sweepDeadlines() {
  auto keepAlive = shared_from_this();
  std::optional<std::string> failure;
  try {
    // The time is read once, so all wallets of a pass are measured against the same moment, even
    // if the reclaims take long.
    const DateTime now = runtime::actorNow().toUtc();
    std::shared_ptr<ReadModelStorage> storage = config_.storage;
    Future<std::vector<std::string>> listing = storage->listWallets();
    const std::vector<std::string> walletIds = co_await listing;
    for (const std::string& walletId : walletIds) {
      DeferredPaymentQuery query;
      query.dueAt = now;
      // Bounds the work per wallet and pass. Of 250 due payments the 100 oldest are tried now and
      // the rest are left to later ticks; oldest first keeps long-overdue ones from being pushed
      // back by newer ones.
      query.limit = 100;
      query.oldestFirst = true;
      Future<DeferredPaymentPage> paging = storage->listDeferredPayments(walletId, query);
      const DeferredPaymentPage page = co_await paging;
      for (const DeferredPayment& payment : page.payments) {
        if (stopped_) {
          // This early way out has to clear the flag like the normal end does, since a flag left
          // set would make onDeadlineTick turn away every later tick.
          sweeping_ = false;
          co_return;
        }
        const std::string deadline = payment.deadline ? payment.deadline->toUtc().toIso8601String() : "none";
        ReclaimDeferredPaymentCommandFields fields;
        fields.walletId = walletId;
        fields.txid = payment.txid;
        fields.source = DeferredPaymentNetworkSource::arc;
        fields.reason = "deadline " + deadline + " passed";
        // The request id is built from the txid, so replies to the sweep can be told from those to
        // a user's request, and a payment tried again in a later pass carries the same id.
        auto command = std::make_shared<const ReclaimDeferredPaymentCommand>(std::move(fields), "deadline-" + payment.txid);
        // Called directly and awaited, not sent through the mailbox, so payments are reclaimed one
        // after another and a failure lands in the catch block below, not in an ErrorEvent.
        Future<void> reclaiming = reclaim(command);
        co_await reclaiming;
      }
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) logger_.warning("The deferred payment deadline sweep failed: " + *failure, *failure);
  sweeping_ = false;
}

Future<void> WalletCoordinatorActor::reclaim(std::shared_ptr<const ReclaimDeferredPaymentCommand> command) {
  if (config_.standIn) {
    std::optional<Future<void>> taken = config_.standIn(command);
    if (taken) return std::move(*taken);
  }
  return handleReclaimDeferredPayment(std::move(command));
}

// ---- header requests ----

Future<void> WalletCoordinatorActor::handleStoreHeaders(std::shared_ptr<const StoreHeadersCommand> command) {
  std::vector<bsv::BlockHeader> headers;
  headers.reserve(command->headers.size());
  std::optional<std::string> malformed;
  try {
    // One bad header refuses the whole batch: the error is kept, the reply has success false, and
    // none of the headers already parsed are passed on.
    for (const ValueMap& map : command->headers) headers.push_back(headerOfMap(map));
  } catch (const std::exception& e) {
    malformed = errorText(e);
  }
  if (malformed) {
    emitEvent(std::make_shared<BlockHeadersStoredEvent>(
        command->requestId, BlockHeadersStoredEventFields{.success = false, .error = "malformed header: " + *malformed}));
    return makeReadyFuture();
  }
  // The height comes from the first map alone and stands for the whole batch. It stays 0 when the
  // list is empty or when "height" is missing or not an integer.
  std::int64_t startHeight = 0;
  if (!command->headers.empty()) {
    const Value* height = command->headers.front().find("height");
    if (height != nullptr && height->isInt()) startHeight = height->asInt();
  }
  if (!config_.headerSync) {
    emitEvent(std::make_shared<BlockHeadersStoredEvent>(
        command->requestId, BlockHeadersStoredEventFields{.success = false, .error = "Header sync is not running"}));
    return makeReadyFuture();
  }
  // No reply is emitted on this path. The outcome returns later as a HeaderSyncReport whose batch
  // can carry this request id, and handleHeaderSyncReport turns it into the
  // BlockHeadersStoredEvent. The batch is marked as unsolicited, so even an outcome with nothing
  // stored is answered.
  config_.headerSync->tell(
      std::make_shared<BlockHeadersReceivedMessage>(
          command->source, std::move(headers), startHeight,
          BlockHeadersReceivedOptions{.answersGetHeaders = false, .requestId = command->requestId}),
      self_);
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::handleGetHeaderSyncStatus(std::shared_ptr<const GetHeaderSyncStatusQuery> query) {
  auto keepAlive = shared_from_this();
  // Failures in this handler are thrown, not answered in place. It runs detached, so runDetached
  // turns them into an ErrorEvent with the query's request id.
  if (!config_.headerSync) throw StateError("Header sync is not running");
  // Header sync answers a status request with its chain height; the rest of
  // the status is what its last report said.
  const std::int64_t known = headerSyncStatus_ ? headerSyncStatus_->height : 0;
  Future<runtime::MessagePtr> asking =
      config_.headerSync->ask(std::make_shared<RequestHeaderSyncMessage>(known), config_.headerSyncAskTimeout);
  const runtime::MessagePtr answer = co_await asking;
  // The type id is compared before the static_cast below, which does no check of its own. The
  // branches inside merely pick the clearest error text for a refusal, a failure answer, or a null
  // or unexpected message.
  if (!answer || answer->messageTypeId() != runtime::messageTypeIdOf<HeaderSyncStatusMessage>()) {
    if (const auto* refusal = dynamic_cast<const SPVErrorMessage*>(answer.get())) {
      throw StateError("Header sync could not report its status: " + refusal->error);
    }
    if (const auto* failure = dynamic_cast<const FailureResponse*>(answer.get())) {
      throw StateError("Header sync could not report its status: " + failure->toString());
    }
    throw StateError("Expected HeaderSyncStatusMessage, received " + runtime::payloadTypeName(answer.get()));
  }
  const auto* status = static_cast<const HeaderSyncStatusMessage*>(answer.get());
  HeaderSyncStatus current;
  current.height = status->current;
  if (headerSyncStatus_) {
    // The fresh answer may be ahead of the last report. If that report gave a network height of
    // 900 and the chain now stands at 905, 905 is returned, so the network height does not fall
    // below the wallet's own.
    current.networkHeight = std::max(headerSyncStatus_->networkHeight, status->current);
    current.synced = headerSyncStatus_->synced;
    current.peers = headerSyncStatus_->peers;
  } else {
    current.networkHeight = status->current;
  }
  emitEvent(std::make_shared<HeaderSyncStatusResponse>(query->requestId, HeaderSyncStatusResponseFields{.status = current}));
}

void WalletCoordinatorActor::handleHeaderSyncReport(const HeaderSyncReport& report) {
  const HeaderSyncStatus status{
      .height = report.height, .networkHeight = report.networkHeight, .synced = report.synced, .peers = report.peers};
  if (report.batch) {
    const HeaderBatchOutcome& batch = *report.batch;
    // Routine answers to header sync's own requests that store nothing and fail nothing are left
    // out. A batch somebody handed in is reported even at zero stored, because its sender is
    // waiting. Success requires zero failures: 10 stored and 1 failed gives success false, with
    // headersStored still 10.
    if (!batch.answersGetHeaders || batch.headersStored > 0 || batch.failed > 0) {
      emitEvent(std::make_shared<BlockHeadersStoredEvent>(
          batch.requestId, BlockHeadersStoredEventFields{.headersStored = batch.headersStored,
                                                         .startHeight = batch.startHeight,
                                                         .endHeight = batch.endHeight,
                                                         .success = batch.failed == 0,
                                                         .error = batch.firstRejection}));
    }
  }
  // Copied before the new status overwrites it, because the test below needs both. Only a change
  // of synced is announced: the first report has nothing to compare with and stays silent, as do
  // reports that move just the height or the peer count.
  const std::optional<HeaderSyncStatus> previous = headerSyncStatus_;
  headerSyncStatus_ = status;
  if (previous && previous->synced != status.synced) {
    emitEvent(std::make_shared<HeaderSyncStatusEvent>(HeaderSyncStatusEventFields{.status = status}));
  }
  // A report that names a request is also its answer, given whether or not synced changed. It
  // comes after the status is stored, so a caller that asks again at once sees the same state.
  if (report.requestId) {
    emitEvent(std::make_shared<HeaderSyncStatusResponse>(*report.requestId,
                                                         HeaderSyncStatusResponseFields{.status = status}));
  }
}

}  // namespace qm::wallet::coordinator
