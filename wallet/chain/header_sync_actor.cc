/*
 * Runs the getheaders loop as a set of message handlers that share one request state. Messages
 * enter through onMessage, which passes them to dispatch and turns an escaped exception into an
 * error reply to the sender. Triggers from several handlers meet in triggerHeaderSync, where
 * getHeadersSentAt_ decides whether another request may go out. Received batches go through
 * processHeaders, which updates the chain, answers parked height requests, decides whether to ask
 * again and then notifies the coordinator, the SPV actor and the sender. Handlers suspend while
 * they wait for the chain or a peer, so member state can change across a co_await.
 */
#include "wallet/chain/header_sync_actor.h"

#include <algorithm>
#include <utility>

#include "node/msg_chain.h"
#include "platform/log/errors.h"
#include "runtime/actor_ref.h"
#include "runtime/message_dispatch.h"
#include "wallet/chain/header_chain_messages.h"
#include "wallet/chain/sync_order.h"

namespace qm::wallet {

namespace {

// A failure raised with one of the actor's own texts.
class HeaderFetchError : public Error {
 public:
  explicit HeaderFetchError(std::string message) : message_(std::move(message)) {}
  std::string toString() const override { return "Exception: " + message_; }

 private:
  std::string message_;
};

// Formats a list for the log: {"a", "b"} becomes "[a, b]" and an empty list becomes "[]".
std::string join(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

}  // namespace

HeaderSyncActor::HeaderSyncActor(BlockHeaderChain& headerChain, runtime::ActorRefPtr spvActor)
    : headerChain_(headerChain), spvActor_(std::move(spvActor)), logger_(Logger::get("HeaderSyncActor")) {}

// Sends nothing to the network; it only opens the gate that handleInitiate, handleSyncRequest and
// handleChainTip check through initialized_. lastKnownHeight_ starts at the stored tip so that the
// first chain tip event is measured against what the wallet already holds, not against 0.
Future<void> HeaderSyncActor::preStart() {
  logger_.info("HeaderSyncActor starting - initializing block header management");
  initialized_ = true;
  lastKnownHeight_ = headerChain_.tipHeight();
  logger_.info("HeaderSyncActor initialized successfully");
  logger_.info("Current chain state: height " + std::to_string(headerChain_.tipHeight()));
  return makeReadyFuture();
}

Future<void> HeaderSyncActor::postStop() {
  for (auto& [height, requests] : pendingHeaderRequests_) {
    for (auto& request : requests) request.timer.cancel();
  }
  pendingHeaderRequests_.clear();
  logger_.info("HeaderSyncActor stopped");
  return makeReadyFuture();
}

// Does nothing without a recipient, so handlers can pass on a sender that may be null. Outside
// message handling there is no context to take self from, and the reply then carries a null
// sender.
void HeaderSyncActor::answer(const runtime::ActorRefPtr& to, runtime::MessagePtr reply) {
  if (to) to->tell(std::move(reply), hasContext() ? context().self() : nullptr);
}

Future<void> HeaderSyncActor::onMessage(runtime::MessagePtr message) {
  if (!message) co_return;
  // Taken before the first suspension, so the error reply does not depend on what the context
  // holds afterwards.
  const runtime::ActorRefPtr sender = context().sender();
  std::optional<std::string> failure;
  try {
    // dispatch gets its own copy of the pointer, because the message is inspected again below to
    // choose the error reply.
    Future<void> handled = dispatch(message);
    co_await handled;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure) co_return;
  logger_.severe("Error in HeaderSyncActor: " + *failure, *failure);
  if (!sender) co_return;
  // The reply type follows the request type. A height request must get a
  // SpecificHeaderResponseMessage with its own correlationId, as its requester matches answers by
  // that and not by a general SPV error.
  if (auto* request = dynamic_cast<const RequestSpecificHeaderMessage*>(message.get())) {
    answer(sender, std::make_shared<SpecificHeaderResponseMessage>(SpecificHeaderResponseFields{
                       .height = request->height, .success = false, .error = *failure,
                       .correlationId = request->correlationId}));
  } else if (dynamic_cast<const BlockHeadersReceivedMessage*>(message.get())) {
    answer(sender, std::make_shared<SPVErrorMessage>(*failure, "process_headers"));
  } else if (dynamic_cast<const RequestHeaderSyncMessage*>(message.get())) {
    answer(sender, std::make_shared<SPVErrorMessage>(*failure, "header_sync_request"));
  } else {
    answer(sender, std::make_shared<SPVErrorMessage>(*failure, "unknown"));
  }
}

Future<void> HeaderSyncActor::dispatch(runtime::MessagePtr message) {
  using Table = runtime::MessageTable<Future<void>(HeaderSyncActor&)>;
  // Built once and shared by all instances, which is why the actor is passed in at dispatch time.
  // A new message type needs an entry here, or it ends in the warning of the fallback.
  static const Table table =
      Table(runtime::UnknownMessage::ignored)
          .on<RequestSpecificHeaderMessage>(&HeaderSyncActor::handleSpecificHeader)
          .on<ChainTipEventMessage>(&HeaderSyncActor::handleChainTip)
          .on<RequestHeaderSyncMessage>(&HeaderSyncActor::handleSyncRequest)
          .on<BlockHeadersReceivedMessage>(&HeaderSyncActor::handleHeaders)
          .on<InitiateHeaderSyncMessage>(&HeaderSyncActor::handleInitiate)
          .on<SetPeerManagerMessage>(&HeaderSyncActor::handleSetPeerManager)
          .on<SetOlvaneNodeBridgeMessage>(&HeaderSyncActor::handleSetBridge)
          .on<SetCoordinatorForHeadersMessage>(&HeaderSyncActor::handleSetCoordinator)
          .otherwise([](HeaderSyncActor& self, const runtime::Message& other) {
            self.logger_.warning("HeaderSyncActor received unknown message: " + runtime::messageClassName(other));
            return makeReadyFuture();
          });
  return table.dispatch(*this, *message);
}

// ---- wiring ----

Future<void> HeaderSyncActor::handleSetPeerManager(std::shared_ptr<const SetPeerManagerMessage> m) {
  // Only stores the manager. Syncing starts with a later message, and triggers that came before
  // this one have returned without sending.
  peerManager_ = m->peerManager;
  logger_.info("PeerManager set via message");
  return makeReadyFuture();
}

// Changes no state; the entry exists so that this message is not logged as unknown.
Future<void> HeaderSyncActor::handleSetBridge(std::shared_ptr<const SetOlvaneNodeBridgeMessage>) {
  logger_.info("OlvaneNode bridge set via message");
  return makeReadyFuture();
}

Future<void> HeaderSyncActor::handleSetCoordinator(std::shared_ptr<const SetCoordinatorForHeadersMessage> m) {
  coordinator_ = m->coordinator;
  // Gives a newly set coordinator the current heights and peer count at once, without a batch, so
  // it need not wait for the next headers.
  report(std::nullopt, std::nullopt);
  return makeReadyFuture();
}

std::vector<std::shared_ptr<node::PeerI>> HeaderSyncActor::orderedPeers() const {
  // An empty result can mean no manager or no peers. Callers that must tell the two apart test
  // peerManager_ first.
  if (!peerManager_) return {};
  return sync_order::inSyncOrder(peerManager_->getPeers());
}

// Sends a snapshot of the sync state, with the outcome of a batch if there was one. Without a
// coordinator it is a no-op. A failure to list the peers is logged and the report still goes out
// with a peer count of 0, so the outcome of a batch is not lost with it.
void HeaderSyncActor::report(std::optional<HeaderBatchOutcome> batch, std::optional<std::string> requestId) {
  if (!coordinator_) return;
  std::vector<std::shared_ptr<node::PeerI>> peers;
  if (peerManager_) {
    try {
      peers = peerManager_->getPeers();
    } catch (const std::exception& e) {
      logger_.warning("Could not list the peers: " + errorText(e));
      peers.clear();
    }
  }
  // Read once, so that the reported height and the one the network height is worked out from are
  // the same.
  const std::int64_t height = headerChain_.tipHeight();
  coordinator_->tell(std::make_shared<HeaderSyncReport>(height, sync_order::networkHeightOf(peers, height), caughtUp_,
                                                        static_cast<std::int64_t>(peers.size()), std::move(batch),
                                                        std::move(requestId)),
                     context().self());
}

// ---- the getheaders loop ----

Future<std::shared_ptr<const node::MsgGetHeaders>> HeaderSyncActor::buildGetHeaders() {
  // Used by both the sync loop and handleSpecificHeader. It neither reads nor sets
  // getHeadersSentAt_; that is left to the caller.
  Future<std::vector<bsv::Hash>> locating = headerChain_.buildBlockLocator();
  std::vector<bsv::Hash> locator = co_await locating;
  // The log text has to be made before the locator is moved into the message below.
  std::vector<std::string> shown;
  shown.reserve(locator.size());
  for (const auto& hash : locator) shown.push_back(hash.toString().substr(0, 16));
  logger_.info("getHeaders locators: " + join(shown));
  // A zero stop hash sets no end to the range, so the peer may fill the batch up to its limit.
  co_return std::make_shared<const node::MsgGetHeaders>(std::move(locator), bsv::Hash::zero(), kProtocolVersion);
}

void HeaderSyncActor::startTrigger() {
  // The request runs beside later messages; it keeps the actor alive.
  auto self = shared_from_this();
  Future<void> started = self->triggerHeaderSync();
  // The callback holds self until the trigger is done. The outcome is dropped here because
  // triggerHeaderSync logs its own send failures and clears its state.
  started.onComplete([self](const Future<void>&) {});
}

Future<void> HeaderSyncActor::triggerHeaderSync() {
  // Members are used after each suspension, so the coroutine frame holds its own reference to the
  // actor.
  auto keepAlive = shared_from_this();
  if (getHeadersSentAt_) {
    // The stamp doubles as the "request outstanding" flag. With a request sent 12 seconds ago this
    // trigger returns; from 30 seconds on the old request counts as lost and a new one may go out,
    // so a silent peer cannot block the loop for good.
    if (runtime::actorNow() - *getHeadersSentAt_ < kResendAfter) {
      logger_.fine("Header sync already in progress, skipping duplicate request");
      co_return;
    }
    logger_.warning("The getHeaders request sent at " + getHeadersSentAt_->toIso8601String() +
                    " was never answered; asking again");
  }
  if (!peerManager_) {
    logger_.log(saidNoPeerManager_ ? Level::FINE : Level::WARNING,
                "Cannot trigger header sync: no peer manager available");
    saidNoPeerManager_ = true;
    co_return;
  }
  std::optional<std::string> failure;
  try {
    const std::vector<std::shared_ptr<node::PeerI>> peers = orderedPeers();
    std::vector<std::string> states;
    for (const auto& peer : peers) states.push_back(peer->stateText());
    std::string triggering = "Triggering header sync from height " + std::to_string(headerChain_.tipHeight()) +
                             "... (" + std::to_string(peers.size()) + " peers, states: " + join(states) + ")";
    logger_.log(triggering == lastTrigger_ ? Level::FINE : Level::INFO, triggering);
    lastTrigger_ = std::move(triggering);
    // Leaves before the stamp is set, so a trigger that found nobody does not make the next one
    // look like a duplicate.
    if (peers.empty()) {
      logger_.log(foundNoPeers_ ? Level::FINE : Level::WARNING, "No peers available for header sync");
      foundNoPeers_ = true;
      co_return;
    }
    foundNoPeers_ = false;
    // Must be set before the first co_await. While the locator is being built another trigger can
    // run, and without the stamp it would send a second request.
    getHeadersSentAt_ = runtime::actorNow();
    Future<std::shared_ptr<const node::MsgGetHeaders>> building = buildGetHeaders();
    const std::shared_ptr<const node::MsgGetHeaders> request = co_await building;
    // Peers are tried in order until one write succeeds, so at most one peer gets the request. A
    // failed write only moves on to the next peer.
    for (const auto& peer : peers) {
      logger_.info("Sending getHeaders to " + peer->toString() + " (state: " + peer->stateText() + ")");
      std::optional<std::string> writeFailure;
      try {
        Future<void> written = peer->writeMessage(request);
        co_await written;
      } catch (const std::exception& e) {
        writeFailure = errorText(e);
      }
      if (writeFailure) {
        logger_.warning("Failed to send getHeaders to " + peer->toString() + ": " + *writeFailure);
        continue;
      }
      const std::string height = std::to_string(headerChain_.tipHeight());
      logger_.info("Sent getHeaders request to " + peer->toString() + " from height " + height);
      logger_.info("✓ Requested next batch of headers from height " + height);
      // The stamp stays set on success. processHeaders or handleHeaders clears it when the answer
      // arrives, or the resend limit runs out.
      co_return;
    }
    logger_.warning("❌ Failed to send getHeaders to any peer");
    // Nothing is outstanding after all, so the next trigger may try at once and need not wait out
    // the resend limit.
    getHeadersSentAt_.reset();
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    logger_.severe("Error triggering header sync: " + *failure, *failure);
    // The exception may have come after the stamp was set, for example while the locator was being
    // built; leaving it would hold back triggers for a request that was never sent.
    getHeadersSentAt_.reset();
  }
}

Future<void> HeaderSyncActor::handleInitiate(std::shared_ptr<const InitiateHeaderSyncMessage>) {
  if (!initialized_) {
    logger_.warning("Cannot initiate sync: HeaderSyncActor not initialized yet");
    co_return;
  }
  if (!peerManager_) {
    logger_.warning("Cannot initiate sync: PeerManager not set");
    co_return;
  }
  logger_.info("P2P setup complete, initiating header sync...");
  // Awaited, unlike startTrigger: this message counts as handled only when the request has been
  // written or given up.
  Future<void> triggered = triggerHeaderSync();
  co_await triggered;
}

Future<void> HeaderSyncActor::handleSyncRequest(std::shared_ptr<const RequestHeaderSyncMessage> m) {
  const runtime::ActorRefPtr sender = context().sender();
  if (!initialized_) {
    answer(sender, std::make_shared<SPVErrorMessage>("HeaderSyncActor not initialized", "header_sync_request"));
    return makeReadyFuture();
  }
  try {
    // Asked every few seconds by the coordinator's status query.
    logger_.fine("Processing header sync request from height " + std::to_string(m->fromHeight));
    // The reply carries the height at the time of asking. It does not wait for new headers and
    // does not tell whether the trigger really sent a request or skipped it as a duplicate.
    const std::int64_t current = headerChain_.tipHeight();
    startTrigger();
    answer(sender, std::make_shared<HeaderSyncStatusMessage>(m->fromHeight, current));
  } catch (const std::exception& e) {
    logger_.severe("Error handling header sync request: " + errorText(e), errorText(e));
    answer(sender, std::make_shared<SPVErrorMessage>(errorText(e), "header_sync_request"));
  }
  return makeReadyFuture();
}

// Works in three steps: look up the tip of a reorganization, start a catch-up if the wallet is far
// behind, then pass the event on to the SPV actor. Failures are logged here and do not reach
// onMessage, so the sender gets no error reply for them.
Future<void> HeaderSyncActor::handleChainTip(std::shared_ptr<const ChainTipEventMessage> m) {
  if (!initialized_) {
    logger_.warning("HeaderSyncActor not initialized, ignoring chain tip event");
    co_return;
  }
  std::optional<std::string> failure;
  try {
    logger_.info("Processing chain tip event: " + node::toString(m->eventType));
    if (m->eventType == node::ChainTipEventType::reorganization) {
      logger_.warning("Handling blockchain reorganization: " + m->description);
      const std::string hash = m->tip.hash.toString();
      std::optional<std::string> reorgFailure;
      try {
        Future<std::optional<bsv::BlockHeader>> lookup = headerChain_.getHeaderByHash(hash);
        const std::optional<bsv::BlockHeader> held = co_await lookup;
        if (!held) {
          // An earlier request may still be unanswered; clearing the stamp lets this trigger send
          // in spite of it.
          getHeadersSentAt_.reset();
          Future<void> triggered = triggerHeaderSync();
          co_await triggered;
        } else {
          logger_.info("Reorganized tip " + hash + " is already our active tip");
        }
      } catch (const std::exception& e) {
        reorgFailure = errorText(e);
      }
      if (reorgFailure) {
        logger_.severe("Failed to handle reorganization: " + *reorgFailure, *reorgFailure);
        // Thrown into the outer try, so after a failed reorganization neither the catch-up check
        // nor the forwarding to the SPV actor takes place.
        throw StateError(*reorgFailure);
      }
    }
    // Measured against lastKnownHeight_. With 850000 known, a tip of 850100 is 100 ahead and is
    // only logged, while 850101 starts a sync. A tip at or below the known height does neither. If
    // the reorganization branch has just sent a request, the trigger started here is skipped as a
    // duplicate.
    const std::int64_t behind = m->tip.height - lastKnownHeight_;
    if (behind > 100) {
      logger_.info("⚠️  Behind by " + std::to_string(behind) + " blocks (" + std::to_string(m->tip.height) + " > " +
                   std::to_string(lastKnownHeight_) + "), triggering catch-up sync...");
      startTrigger();
    } else if (behind > 0) {
      logger_.info("Slightly behind by " + std::to_string(behind) + " blocks, will catch up naturally");
    }
    if (spvActor_) spvActor_->tell(m, context().self());
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) logger_.severe("Error handling chain tip event: " + *failure, *failure);
}

// ---- batches ----

Future<void> HeaderSyncActor::handleHeaders(std::shared_ptr<const BlockHeadersReceivedMessage> m) {
  const runtime::ActorRefPtr sender = context().sender();
  std::optional<std::string> failure;
  try {
    Future<void> processed = processHeaders(m, sender);
    co_await processed;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure) co_return;
  logger_.severe("Error processing headers from " + m->peer + ": " + *failure, *failure);
  // A batch that failed to process still was the answer to the request, so the stamp is cleared
  // and the next trigger can ask again at once. A batch handed in by the application is instead
  // reported as failed in full, with its requestId, so that the coordinator can tie the failure to
  // the request.
  if (m->answersGetHeaders) {
    getHeadersSentAt_.reset();
  } else {
    report(HeaderBatchOutcome{.answersGetHeaders = false,
                              .peer = m->peer,
                              .headersStored = 0,
                              .startHeight = 0,
                              .endHeight = 0,
                              .failed = static_cast<std::int64_t>(m->headers.size()),
                              .firstRejection = "The headers could not be processed: " + *failure,
                              .requestId = m->requestId},
           m->requestId);
  }
  answer(sender, std::make_shared<SPVErrorMessage>(*failure, "process_headers"));
}

// The order matters: accept the batch, tally the results, answer parked requests, update the
// request state, and only then report, so that the report carries the new caughtUp_. An exception
// at any point goes to handleHeaders, which sends the error reply.
Future<void> HeaderSyncActor::processHeaders(std::shared_ptr<const BlockHeadersReceivedMessage> m,
                                             runtime::ActorRefPtr sender) {
  const auto& headers = m->headers;
  logger_.info("Processing " + std::to_string(headers.size()) + " headers from peer " + m->peer +
               " (sender says start height " + std::to_string(m->startHeight) + ")");
  Future<std::vector<HeaderAcceptResult>> accepting = headerChain_.acceptHeaders(headers);
  const std::vector<HeaderAcceptResult> results = co_await accepting;

  // accepted includes headers the chain already had, stored does not. For 2000 accepted headers of
  // which the first 5 were known, accepted is 2000, stored is 1995, and firstStored is the height
  // of the sixth.
  std::int64_t accepted = 0;
  std::int64_t stored = 0;
  std::int64_t failed = 0;
  std::int64_t firstStored = 0;
  std::int64_t lastStored = 0;
  std::optional<std::int64_t> forkHeight;
  std::vector<std::string> orphaned;
  std::optional<bsv::BlockHeader> lastAccepted;
  std::optional<std::string> firstRejection;
  bool doesNotConnect = false;
  // Results are matched to headers by index, so the loop stops at the shorter of the two lists.
  for (std::size_t i = 0; i < results.size() && i < headers.size(); ++i) {
    const HeaderAcceptResult& r = results[i];
    if (r.accepted) {
      ++accepted;
      if (r.height) lastKnownHeight_ = *r.height;
      if (!r.alreadyKnown) {
        ++stored;
        if (r.height) {
          if (stored == 1) firstStored = *r.height;
          lastStored = *r.height;
        }
      }
      if (r.reorganized) {
        const std::int64_t fork = r.forkHeight.value_or(0);
        // One batch can reorganize the chain more than once. With forks at 120 and then 115 the
        // SPV actor is told 115, the lowest height affected.
        forkHeight = forkHeight ? std::min(*forkHeight, fork) : fork;
        for (const auto& gone : r.orphaned) {
          std::string hash = gone.hash().toString();
          // A header displaced more than once within the batch is listed only once.
          if (std::find(orphaned.begin(), orphaned.end(), hash) == orphaned.end()) orphaned.push_back(std::move(hash));
        }
        logger_.warning("Reorganization applied: fork at height " + std::to_string(fork) + ", " +
                        std::to_string(r.orphaned.size()) + " header(s) orphaned, new tip at height " +
                        std::to_string(r.height.value_or(headerChain_.tipHeight())));
      }
      lastAccepted = headers[i];
    } else {
      ++failed;
      const std::string reason = r.reason ? std::string(enumName(*r.reason)) : "unknown";
      const std::string text = r.message.value_or("");
      // Only the first reason goes into the report; the rejections that follow are in the log.
      if (!firstRejection) firstRejection = reason + ": " + text;
      logger_.warning("Rejected header from " + m->peer + ": " +
                      (r.reason ? std::string(enumText(*r.reason)) : reason) + " - " + text);
      // Only the first header counts here. An unknown parent at index 0 means the batch starts off
      // the known chain, whereas one further on is a gap inside the batch and no reason to ask
      // with a new locator.
      if (i == 0 && r.reason == HeaderRejectReason::unknownParent) doesNotConnect = true;
    }
  }

  // Runs for batches handed in by the application too, since those can also bring a header that
  // someone is waiting for.
  Future<void> resolving = resolvePendingHeaderRequests();
  co_await resolving;

  logger_.info("Header processing complete: " + std::to_string(stored) + " stored, " +
               std::to_string(accepted - stored) + " already known, " + std::to_string(failed) + " failed");
  logger_.info("Current height: " + std::to_string(lastKnownHeight_));

  if (m->answersGetHeaders) {
    // Has to come before the startTrigger calls below, which would otherwise be skipped as
    // duplicates of the request just answered.
    getHeadersSentAt_.reset();
    // Batches 1 to 3 that do not connect each cause a new request; the fourth is only logged. The
    // count returns to 0 once a batch has an accepted header. An empty batch leaves it as it is.
    // Giving up ends only the automatic repeat: a trigger from another message can still send.
    if (doesNotConnect && accepted == 0) {
      ++unconnectableBatches_;
      if (unconnectableBatches_ > kUnconnectableAttempts) {
        logger_.severe("Giving up on unconnectable batches from " + m->peer + " after " +
                       std::to_string(kUnconnectableAttempts) + " attempts");
      } else {
        logger_.warning("Batch from " + m->peer +
                        " does not connect to any known header; re-requesting with a full block locator (attempt " +
                        std::to_string(unconnectableBatches_) + ")");
        startTrigger();
      }
    } else if (accepted > 0) {
      unconnectableBatches_ = 0;
    }
    if (headers.size() >= kFullBatch) {
      caughtUp_ = false;
      // A full batch of known headers is worth following up only if it ends at the tip, because
      // the next locator then leads past it. If it ends elsewhere and nothing was stored, the
      // chain has not moved, and asking again could bring the same 2000 headers in an endless
      // loop.
      const bool endsAtTip = headerChain_.tip() && headers.back().hash() == headerChain_.tip()->hash();
      if (failed == 0 && (stored > 0 || endsAtTip)) {
        logger_.info("📡 Received full batch (2000 headers), requesting more...");
        startTrigger();
      }
    } else if (failed == 0) {
      if (!caughtUp_) {
        logger_.info("✅ Header sync caught up with its peer at height " + std::to_string(headerChain_.tipHeight()));
      }
      caughtUp_ = true;
    }
  }

  // Both heights are 0 when nothing was stored, so headersStored has to be read before they are
  // used.
  report(HeaderBatchOutcome{.answersGetHeaders = m->answersGetHeaders,
                            .peer = m->peer,
                            .headersStored = stored,
                            .startHeight = stored > 0 ? firstStored : 0,
                            .endHeight = stored > 0 ? lastStored : 0,
                            .failed = failed,
                            .firstRejection = firstRejection,
                            .requestId = m->requestId},
         m->requestId);

  // orphaned is moved into this message and must not be used afterwards.
  if (forkHeight) {
    spvActor_->tell(std::make_shared<HeaderChainReorganizedMessage>(*forkHeight, std::move(orphaned),
                                                                    headerChain_.tipHeight()),
                    context().self());
  }
  // Sent once for the batch, with its last accepted header, and not once for each. That header may
  // be one the chain already had.
  if (lastAccepted) {
    spvActor_->tell(std::make_shared<BlockHeaderStoredMessage>(*lastAccepted, lastKnownHeight_), context().self());
  }
  // The sender gets the accepted count, known headers included, while the coordinator's report
  // carries the stored count.
  answer(sender, std::make_shared<BlockHeadersProcessedMessage>(accepted, failed, lastKnownHeight_));
}

// ---- the header at one height ----

Future<void> HeaderSyncActor::handleSpecificHeader(std::shared_ptr<const RequestSpecificHeaderMessage> m) {
  // A held header is answered at once. Otherwise a request goes to a peer and the asker is parked
  // in pendingHeaderRequests_, to be answered by resolvePendingHeaderRequests or timeOut. Failures
  // before the parking are answered at the end of this method.
  const runtime::ActorRefPtr sender = context().sender();
  const std::int64_t height = m->height;
  const std::string heightText = std::to_string(height);
  std::optional<std::string> failure;
  try {
    logger_.info("📡 Received request for specific block header at height " + heightText);
    Future<std::optional<bsv::BlockHeader>> lookup = headerChain_.getHeaderByHeight(height);
    const std::optional<bsv::BlockHeader> held = co_await lookup;
    if (held) {
      logger_.info("✅ Header at height " + heightText + " already available locally");
      answer(sender, std::make_shared<SpecificHeaderResponseMessage>(SpecificHeaderResponseFields{
                         .height = height, .header = held, .success = true, .correlationId = m->correlationId}));
      co_return;
    }
    if (!peerManager_) throw HeaderFetchError("PeerManager not available for header fetch");
    const std::vector<std::shared_ptr<node::PeerI>> peers = orderedPeers();
    if (peers.empty()) throw HeaderFetchError("No peers available for header fetch");
    const std::int64_t tip = headerChain_.tipHeight();
    // Fails at once rather than parking: a sync asks for headers beyond the known chain and would
    // not be expected to bring this one, so the asker would only wait for the time-out.
    if (height <= tip) {
      throw HeaderFetchError("Header at height " + heightText + " should exist (current height: " +
                             std::to_string(tip) + ") but not found in storage");
    }
    logger_.info("⚠️  Requested height " + heightText + " is ahead of current height " + std::to_string(tip));
    logger_.info("📡 Triggering header sync to fetch missing headers...");
    // Sent without regard to getHeadersSentAt_, which is neither checked nor set here, so an
    // outstanding request of the sync loop does not hold this one back.
    Future<std::shared_ptr<const node::MsgGetHeaders>> building = buildGetHeaders();
    const std::shared_ptr<const node::MsgGetHeaders> request = co_await building;
    bool sent = false;
    for (const auto& peer : peers) {
      std::optional<std::string> writeFailure;
      try {
        Future<void> written = peer->writeMessage(request);
        co_await written;
      } catch (const std::exception& e) {
        writeFailure = errorText(e);
      }
      if (writeFailure) {
        logger_.warning("Failed to send getHeaders to peer: " + *writeFailure);
        continue;
      }
      logger_.info("✉️  Sent getHeaders request to peer " + peer->toString());
      sent = true;
      break;
    }
    if (!sent) throw HeaderFetchError("Failed to send getHeaders request to any peer");

    // Several askers can wait for the same height, and correlation ids are chosen by them, so the
    // actor's own running number tells the timer which entry is its own.
    const std::uint64_t number = ++requestNumber_;
    const Duration timeout = m->timeout;
    // The timer holds only a weak pointer, so a long time-out does not keep the actor alive; if
    // the actor is gone, the callback does nothing.
    std::weak_ptr<HeaderSyncActor> weak = weak_from_this();
    Timer timer = Timer::oneShot(timeout, [weak, height, number, timeout] {
      if (auto self = weak.lock()) self->timeOut(height, number, timeout);
    });
    // Parked only after a peer has taken the request, so an asker who gets the failure reply below
    // is not left waiting in the map as well.
    pendingHeaderRequests_[height].push_back(PendingHeaderRequest{sender, m->correlationId, timer, number});
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure) co_return;
  logger_.severe("❌ Failed to fetch specific header at height " + heightText + ": " + *failure, *failure);
  answer(sender, std::make_shared<SpecificHeaderResponseMessage>(SpecificHeaderResponseFields{
                     .height = height, .success = false, .error = *failure, .correlationId = m->correlationId}));
}

// Called from the timer. A missing height or number means the request was already answered or
// dropped at stop, and nothing is sent.
void HeaderSyncActor::timeOut(std::int64_t height, std::uint64_t number, Duration timeout) {
  auto entry = pendingHeaderRequests_.find(height);
  if (entry == pendingHeaderRequests_.end()) return;
  auto& requests = entry->second;
  auto it = std::find_if(requests.begin(), requests.end(),
                         [number](const PendingHeaderRequest& r) { return r.number == number; });
  if (it == requests.end()) return;
  // Moved out before the erasures, which invalidate both the iterator and the reference to the
  // list. The entry is gone before the reply is sent, so it cannot be answered a second time.
  PendingHeaderRequest request = std::move(*it);
  requests.erase(it);
  if (requests.empty()) pendingHeaderRequests_.erase(entry);
  const std::string heightText = std::to_string(height);
  logger_.warning("⏰ Timeout waiting for header at height " + heightText + " after " +
                  std::to_string(timeout.inSeconds()) + "s");
  if (request.replyTo) {
    request.replyTo->tell(std::make_shared<SpecificHeaderResponseMessage>(SpecificHeaderResponseFields{
        .height = height, .success = false, .error = "Timeout waiting for header at height " + heightText,
        .correlationId = request.correlationId}));
  }
}

Future<void> HeaderSyncActor::resolvePendingHeaderRequests() {
  // The heights are copied first because the loop suspends, and a timer may change the map in the
  // meantime and invalidate an iterator into it. With requests parked at 105 and 110 and a chain
  // that now reaches 107, the one at 105 is answered and the one at 110 stays.
  std::vector<std::int64_t> heights;
  for (const auto& [height, requests] : pendingHeaderRequests_) heights.push_back(height);
  for (std::int64_t height : heights) {
    Future<std::optional<bsv::BlockHeader>> lookup = headerChain_.getHeaderByHeight(height);
    const std::optional<bsv::BlockHeader> header = co_await lookup;
    if (!header) continue;
    // Looked up again after the suspension, during which timeOut may have removed the last request
    // for this height.
    auto entry = pendingHeaderRequests_.find(height);
    if (entry == pendingHeaderRequests_.end()) continue;
    // The whole list is taken out of the map before anyone is answered, so each request gets one
    // reply even if its timer fires late: timeOut then finds no entry.
    std::vector<PendingHeaderRequest> requests = std::move(entry->second);
    pendingHeaderRequests_.erase(entry);
    for (auto& request : requests) {
      request.timer.cancel();
      logger_.info("✅ Header at height " + std::to_string(height) + " arrived; answering parked request");
      if (request.replyTo) {
        request.replyTo->tell(std::make_shared<SpecificHeaderResponseMessage>(SpecificHeaderResponseFields{
                                  .height = height, .header = header, .success = true,
                                  .correlationId = request.correlationId}),
                              context().self());
      }
    }
  }
}

}  // namespace qm::wallet
