/*
 * Drives transactions through ARC: it submits them, applies ARC's answers to the wallet and
 * replies to whoever asked. Messages enter at onMessage, go through the dispatch table to a
 * handler, and a handler that throws ends in a logged warning and, for some message types, an
 * error reply. A broadcast sends unproven ancestors first, then the subject, applies the first
 * answer, and passes through settle, which either replies at once or parks a continuation in
 * following_ until the watcher reports a settled answer. Failures may go to the retry queue
 * instead. The stopping_ flag is shared by these paths: once set, in-flight answers are no longer
 * followed and nothing more is queued.
 */
#include "wallet/chain/arc_actor.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "platform/bitcoin/transaction.h"
#include "platform/db/database.h"
#include "platform/log/logger.h"
#include "platform/value/hex.h"
#include "runtime/actor_ref.h"
#include "runtime/actor_system.h"
#include "runtime/message_dispatch.h"
#include "runtime/queue_db_storage.h"
#include "wallet/chain/arc_status_mapping.h"
#include "wallet/chain/submission_watcher_actor.h"
#include "wallet/core/deferred_network_status.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/model/extended_format.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace {

Logger& log() { return Logger::get("ARCActor"); }

// True while an answer is not final yet. settle uses this to choose between replying now and
// following the submission.
bool inFlight(const ArcSubmitResponse& answer) { return DeferredNetworkStatus::isInFlight(answer.statusText()); }

std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Subset test: true when nothing in given is new. With held {a, b}, given {b} yields true and
// given {b, c} yields false. An empty given yields true, so an answer without competing txids
// counts as bringing nothing new.
bool holdsAll(const std::vector<std::string>& held, const std::vector<std::string>& given) {
  const std::set<std::string> known(held.begin(), held.end());
  for (const auto& t : given) {
    if (known.count(t) == 0) return false;
  }
  return true;
}

}  // namespace

ARCActor::ARCActor(ARCActorOptions options)
    : walletManager_(std::move(options.walletManager)),
      config_(std::move(options.config)),
      storage_(std::move(options.storage)),
      database_(std::move(options.database)),
      blockExplorer_(std::move(options.blockExplorer)),
      proofSource_(std::move(options.proofSource)) {}

// ---- start and stop ----

Future<void> ARCActor::preStart() {
  initializeARCService();
  initializeBroadcastQueue();
  startStatusMonitoring();
  // The policy request is started but not awaited, so start-up does not wait on the network. A
  // failure here is merely logged and does not stop the actor from starting.
  if (arcService_) {
    Future<FeeRate> first = publishedRate();
    first.onComplete([](const Future<FeeRate>& done) {
      if (done.hasError()) {
        log().info("ARC's policy could not be read at start; the first fee quote asks again: " +
                   errorText(done.error()));
      }
    });
  }
  return makeReadyFuture();
}

Future<void> ARCActor::postStop() {
  // Set before the timers are cancelled, so that handlers resuming from an await already see the
  // stop.
  stopping_ = true;
  if (statusTimer_) statusTimer_->cancel();
  if (rescanTimer_) rescanTimer_->cancel();
  if (watcher_ && hasContext()) context().system().stop(watcher_);
  return makeReadyFuture();
}

// Does nothing if a service exists already. Without a configuration arcService_ stays null, and
// the broadcast handlers check for that before anything else and answer with a failure.
void ARCActor::initializeARCService() {
  if (arcService_) return;
  if (!config_) {
    log().info(
        "No ARC configuration: broadcasts, status checks, fee quotes and merkle proof retrieval will report that ARC "
        "is not available");
    return;
  }
  arcService_ = ArcService::fromConfig(*config_);
}

// Leaves retryQueue_ null when there is no database or when construction throws. The actor starts
// either way; enqueueForRetry then returns false, and the failure reply says that no retry will
// follow.
void ARCActor::initializeBroadcastQueue() {
  if (!database_) {
    log().warning("No database instance was provided; the broadcast retry queue is disabled");
    return;
  }
  try {
    auto storage = std::make_shared<runtime::DbStorage>(database_);
    auto backoff = std::make_shared<runtime::ExponentialBackoff>(Duration::seconds(10), Duration::seconds(300), 10);
    retryQueue_ = std::make_shared<runtime::Queue<ValueMap>>(kRetryQueueName, storage, backoff,
                                                             runtime::PayloadTranslator<ValueMap>(kRetryQueueName));
    log().info("Broadcast retry queue initialized");
  } catch (const std::exception& e) {
    retryQueue_.reset();
    log().warning("Failed to initialize broadcast retry queue: " + errorText(e));
  }
}

// Callers that arrive while a request is running share its future, so they cause one call to ARC
// and not several. A completed request is not reused: the next caller asks ARC again. arcService_
// must be set, as preStart checks before calling.
Future<FeeRate> ARCActor::publishedRate() {
  if (*policyRequest_ && !(*policyRequest_)->isCompleted()) return **policyRequest_;
  auto service = arcService_;
  Completer<FeeRate> rate;
  Future<ArcPolicyResponse> policy = service->getPolicy();
  // Narrows the policy answer to its mining fee and passes an error on unchanged, so that waiting
  // callers are completed in both cases.
  policy.onComplete([rate](const Future<ArcPolicyResponse>& done) mutable {
    if (done.hasError()) {
      rate.completeError(done.error());
    } else {
      rate.complete(done.get().miningFee);
    }
  });
  Future<FeeRate> request = rate.future();
  *policyRequest_ = request;
  // Cleared when done, but only while it still holds this very request.
  request.onComplete([slot = policyRequest_, state = request.state()](const Future<FeeRate>&) {
    if (*slot && (*slot)->state() == state) slot->reset();
  });
  return request;
}

// ---- dispatch ----

Future<void> ARCActor::dispatch(runtime::ActorRefPtr sender, runtime::MessagePtr message) {
  using Table = runtime::MessageTable<Future<void>(ARCActor&, runtime::ActorRefPtr)>;
  // Fee quotes, status envelopes and held-payment checks produce a reply, so
  // without a sender they are dropped unhandled.
  static const Table table =
      Table(runtime::UnknownMessage::ignored)
          .on<GetFeeRateMessage>([](ARCActor& a, runtime::ActorRefPtr s, const GetFeeRateMessage&) {
            return s ? a.handleGetFeeRate(s) : makeReadyFuture();
          })
          .on<BroadcastTransactionMessage>(&ARCActor::handleBroadcastTransaction)
          .on<BroadcastBEEFMessage>(&ARCActor::handleBroadcastBEEF)
          .on<SetBroadcastCallbacksMessage>(&ARCActor::handleSetCallbacks)
          .on<StopArcWorkMessage>(&ARCActor::handleStopWork)
          .on<SubmissionSettledMessage>(&ARCActor::handleSettled)
          .on<ApplyBroadcastStatusMessage>(
              [](ARCActor& a, runtime::ActorRefPtr s, std::shared_ptr<const ApplyBroadcastStatusMessage> m) {
                return s ? a.handleApplyBroadcastStatus(s, std::move(m)) : makeReadyFuture();
              })
          .on<CheckDeferredPaymentStatusMessage>(&ARCActor::handleCheckDeferredPayment)
          .on<BroadcastDeferredPaymentMessage>(&ARCActor::handleBroadcastDeferredPayment)
          .on<BlockHeaderStoredMessage>(&ARCActor::handleHeaderStored)
          .on<CheckStoragePendingUTXOsMessage>(&ARCActor::handleCheckPendingUTXOs)
          .on<TransactionConfirmationsRevertedMessage>(&ARCActor::handleConfirmationsReverted);
  return table.dispatch(*this, std::move(sender), *message);
}

// Last stop for exceptions from handlers. Both the dispatch call and the await sit inside the try,
// so a handler that throws at once and one that fails after suspending are treated alike. A null
// message is ignored.
Future<void> ARCActor::onMessage(runtime::MessagePtr message) {
  if (!message) co_return;
  const runtime::ActorRefPtr sender = context().sender();
  std::optional<std::string> failure;
  try {
    Future<void> handled = dispatch(sender, message);
    co_await handled;
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (failure) {
    log().warning("Handling " + message->typeName() + " failed: " + *failure);
    sendErrorResponse(*message, sender, *failure);
  }
}

Future<void> ARCActor::notYetHandled(runtime::ActorRefPtr, const runtime::Message& m) {
  log().info(m.typeName() + " is not handled yet; no answer");
  return makeReadyFuture();
}

void ARCActor::reply(const runtime::ActorRefPtr& to, runtime::MessagePtr message) {
  if (!to) return;
  runtime::ActorRefPtr self = hasContext() ? context().self() : nullptr;
  to->tell(std::move(message), std::move(self));
}

// Just the fee quote and the two broadcast messages get an error reply, in the same form as their
// normal failure answer, so the asker is not left waiting. Other types end with the warning logged
// by onMessage. The broadcast replies say willRetry false because nothing was queued on this path.
void ARCActor::sendErrorResponse(const runtime::Message& message, const runtime::ActorRefPtr& sender,
                                 const std::string& error) {
  if (!sender) return;
  if (dynamic_cast<const GetFeeRateMessage*>(&message) != nullptr) {
    reply(sender, FeeRateQuote::failed(error));
  } else if (const auto* tx = dynamic_cast<const BroadcastTransactionMessage*>(&message)) {
    reply(sender, std::make_shared<BroadcastFailedMessage>(tx->txid, error, std::nullopt, false));
  } else if (const auto* beef = dynamic_cast<const BroadcastBEEFMessage*>(&message)) {
    reply(sender, std::make_shared<BroadcastFailedMessage>(beef->txid, error, std::nullopt, false));
  }
}

// Wraps the command for the wallet manager and drops it silently if there is none. The command
// must be a WalletCommand, since the cast turns anything else into null.
void ARCActor::tellWalletCommand(const std::string& walletId, runtime::MessagePtr command) {
  if (!walletManager_) return;
  auto walletCommand = std::dynamic_pointer_cast<const WalletCommand>(command);
  walletManager_->tell(std::make_shared<WalletCommandMessage>(walletId, std::move(walletCommand)));
}

// ---- broadcasts ----

Future<void> ARCActor::handleBroadcastTransaction(runtime::ActorRefPtr sender,
                                                  std::shared_ptr<const BroadcastTransactionMessage> m) {
  if (!arcService_) {
    reply(sender, std::make_shared<BroadcastFailedMessage>(m->txid, "ARC service not available", std::nullopt, false));
    co_return;
  }
  // The error text is carried out of the catch block because C++ does not allow co_await inside a
  // handler, and queueing for retry has to be awaited.
  std::optional<std::string> failure;
  try {
    BeefPtr beef = parseBeef(m->beefHex, m->txid);
    Future<void> ancestors = submitAncestors(beef, unprovenAncestors(beef, m->rawTxHex), m->txid);
    co_await ancestors;
    Future<ArcAnswerPtr> submitted = submit(m->rawTxHex, beef);
    ArcAnswerPtr answer = co_await submitted;
    // Told before applySubmitAnswer, so the wallet manager is sent the broadcast itself ahead of
    // the status commands that follow from the same answer.
    tellWalletCommand(m->walletId, std::make_shared<BroadcastTransactionCommand>(
                                       m->walletId, BroadcastTransactionFields{m->txid, std::string(answer->statusText())}));
    Future<std::optional<ProofHeaderStatus>> applied = applySubmitAnswer(m->walletId, m->txid, m->rawTxHex, answer);
    co_await applied;
    // An early notice for a listener while the answer is still in flight; the sender's own reply
    // may come much later, once the submission settles. A final answer gives no notice, since
    // settle replies straight away.
    if (m->acceptedListener && inFlight(*answer) && !stopping_) {
      m->acceptedListener->tell(std::make_shared<BroadcastAcceptedMessage>(m->txid, std::string(answer->statusText())));
    }
    // This returns once the follow is registered, not once ARC has settled the transaction. The
    // Settling record therefore copies all that the later reply needs, including the first answer
    // for comparison.
    Future<void> settled = settle(m->txid, answer, replyWhenSettled(Settling{sender, m->walletId, m->txid, m->rawTxHex, answer}));
    co_await settled;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure) co_return;
  log().warning("Broadcast failed for " + m->txid + (m->retryOnFailure ? ", queueing for retry" : "") + ": " +
                *failure);
  bool willRetry = false;
  if (m->retryOnFailure) {
    Future<bool> queued = enqueueForRetry(m->txid, m->walletId, m->rawTxHex, m->beefHex);
    // willRetry in the reply reflects whether the queue really stored the transaction, not merely
    // that a retry was asked for.
    willRetry = co_await queued;
  }
  reply(sender, std::make_shared<BroadcastFailedMessage>(m->txid, *failure, std::nullopt, willRetry));
}

// Works like the single-transaction broadcast, except that the subject is taken from the BEEF, a
// failure is put forward for retry without the message asking for it, and there is no early notice
// to a listener.
Future<void> ARCActor::handleBroadcastBEEF(runtime::ActorRefPtr sender, std::shared_ptr<const BroadcastBEEFMessage> m) {
  if (!arcService_) {
    reply(sender, std::make_shared<BroadcastFailedMessage>(m->txid, "ARC service not available", std::nullopt, false));
    co_return;
  }
  BeefPtr beef;
  std::string subjectHex;
  try {
    // Parsed here and not through parseBeef, which turns a parse failure into null. That is fine
    // where the raw transaction is at hand, but here the BEEF is the sole source of the subject,
    // so a failure must end the broadcast.
    auto parsed = std::make_shared<BEEF>(BEEF::parse(hexDecode(m->beefHex)));
    if (parsed->transactions.empty()) throw BEEFException("BEEF contains no transactions");
    // The last transaction is taken as the subject; the ones before it are its ancestors. For a
    // BEEF holding P, A, S the subject is S.
    subjectHex = hexEncode(parsed->transactions.back());
    beef = std::move(parsed);
  } catch (const std::exception& e) {
    // The subject is not known: nothing can be queued.
    reply(sender, std::make_shared<BroadcastFailedMessage>(m->txid, errorText(e), std::nullopt, false));
    co_return;
  }
  std::optional<std::string> failure;
  try {
    Future<void> ancestors = submitAncestors(beef, unprovenAncestors(beef, subjectHex), m->txid);
    co_await ancestors;
    Future<ArcAnswerPtr> submitted = submit(subjectHex, beef);
    ArcAnswerPtr answer = co_await submitted;
    tellWalletCommand(m->walletId, std::make_shared<BroadcastTransactionCommand>(
                                       m->walletId, BroadcastTransactionFields{m->txid, std::string(answer->statusText())}));
    Future<std::optional<ProofHeaderStatus>> applied = applySubmitAnswer(m->walletId, m->txid, subjectHex, answer);
    co_await applied;
    Future<void> settled = settle(m->txid, answer, replyWhenSettled(Settling{sender, m->walletId, m->txid, subjectHex, answer}));
    co_await settled;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure) co_return;
  log().warning("BEEF broadcast failed for " + m->txid + ", queueing for retry: " + *failure);
  Future<bool> queued = enqueueForRetry(m->txid, m->walletId, subjectHex, m->beefHex);
  bool willRetry = co_await queued;
  reply(sender, std::make_shared<BroadcastFailedMessage>(m->txid, *failure, std::nullopt, willRetry));
}

// The returned function captures this, so it must not outlive the actor. settle either runs it
// directly or keeps it in following_, a member of this actor.
std::function<Future<void>(ArcAnswerPtr)> ARCActor::replyWhenSettled(Settling s) {
  return [this, s](ArcAnswerPtr final) { return finishBroadcast(s, std::move(final)); };
}

Future<void> ARCActor::finishBroadcast(Settling s, ArcAnswerPtr final) {
  // The very first answer was applied already; a watcher's answer is new.
  if (final != s.firstAnswer) {
    Future<void> applied = applySettledAnswer(s.walletId, s.txid, s.rawTxHex, final);
    co_await applied;
  }
  reply(s.sender, submitReply(s.txid, *final));
}

runtime::MessagePtr ARCActor::submitReply(const std::string& txid, const ArcSubmitResponse& answer) {
  const std::string status(answer.statusText());
  // These two statuses become a failure with willRetry false. The rest, DOUBLE_SPEND_ATTEMPTED
  // included, are reported as success with the status text attached, so a receiver that cares must
  // read the status. With the reason "fee too low" for txid ab12, the error reads "ARC rejected
  // ab12: fee too low".
  if (status == "REJECTED" || status == "INPUT_SPENT") {
    std::string error = "ARC rejected " + txid;
    if (answer.reason && !answer.reason->empty()) error += ": " + *answer.reason;
    return std::make_shared<BroadcastFailedMessage>(txid, std::move(error), status, false);
  }
  return std::make_shared<BroadcastSuccessMessage>(txid, status);
}

// Runs the continuation now if the answer is final or the actor is stopping; otherwise stores it
// under a fresh number and asks the watcher to follow the submission. The watcher is spawned on
// first need and kept for later submissions.
Future<void> ARCActor::settle(std::string txid, ArcAnswerPtr answer,
                              std::function<Future<void>(ArcAnswerPtr)> continuation) {
  if (!inFlight(*answer) || stopping_) {
    Future<void> done = continuation(answer);
    co_await done;
    co_return;
  }
  if (!watcher_) {
    // The factory captures a copy of the service pointer and not this, so the watcher shares
    // ownership of the service.
    auto service = arcService_;
    std::string name = context().self()->id() + "-submission-watcher";
    Future<std::shared_ptr<runtime::LocalActorRef>> spawned =
        context().spawn(name, [service] { return std::make_shared<SubmissionWatcherActor>(service); });
    watcher_ = co_await spawned;
  }
  // Keyed by a running number and not by txid, so two broadcasts of the same transaction get
  // separate entries and separate replies.
  const std::int64_t number = ++followCount_;
  // Stored before the watcher is told, so that the entry exists by the time a
  // SubmissionSettledMessage with this number can arrive.
  following_[number] = Following{answer, std::move(continuation)};
  watcher_->tell(std::make_shared<FollowSubmissionMessage>(number, txid, answer, context().self()),
                 context().self());
}

// An unknown number is ignored: handleStopWork may have emptied following_ and replied already,
// while the watcher's message was still on its way.
Future<void> ARCActor::handleSettled(runtime::ActorRefPtr, std::shared_ptr<const SubmissionSettledMessage> m) {
  auto it = following_.find(m->number);
  if (it == following_.end()) co_return;
  // Moved out and erased before the continuation runs. The continuation can suspend, and the entry
  // must not be found again meanwhile, or the sender would get a second reply.
  Following entry = std::move(it->second);
  following_.erase(it);
  Future<void> done = entry.continuation(m->answer);
  co_await done;
}

// Replaces the callback settings as a whole; a message without a config turns callbacks off.
// submit reads them afresh, so a change affects later submissions and not those already sent.
Future<void> ARCActor::handleSetCallbacks(runtime::ActorRefPtr, std::shared_ptr<const SetBroadcastCallbacksMessage> m) {
  if (!m->config) {
    callbacks_.reset();
    log().info("Status callbacks are off");
  } else {
    callbacks_ = Callbacks{*m->config, m->signer};
    log().info("Status callbacks are on, through " + m->config->callbackUrl());
  }
  return makeReadyFuture();
}

// Winds the work down in order: block new follows, cancel timers, tell the watcher to stop, answer
// pending senders, wait for a running scan, then confirm. The confirmation comes last, so its
// receiver knows that the pending replies have been sent.
Future<void> ARCActor::handleStopWork(runtime::ActorRefPtr sender, std::shared_ptr<const StopArcWorkMessage>) {
  stopping_ = true;
  if (statusTimer_) statusTimer_->cancel();
  if (rescanTimer_) rescanTimer_->cancel();
  if (watcher_) watcher_->tell(std::make_shared<StopFollowingMessage>(), context().self());
  // The swap empties following_ before the first await. A late message from the watcher then finds
  // no entry, and the loop does not walk a map that could change under it.
  std::map<std::int64_t, Following> pending;
  pending.swap(following_);
  for (auto& [number, entry] : pending) {
    // Passing the first answer makes finishBroadcast skip applying it again and just reply with
    // the last status known here, which may still be an in-flight one.
    Future<void> done = entry.continuation(entry.firstAnswer);
    co_await done;
  }
  if (scanRunning_ && scanDone_) {
    Future<void> scan = *scanDone_;
    co_await scan;
  }
  log().info("ARC work stopped: nothing in flight, nothing more will be started");
  reply(sender, std::make_shared<ArcWorkStoppedMessage>());
}

// ---- one submission ----

ARCActor::BeefPtr ARCActor::parseBeef(const std::optional<std::string>& beefHex, const std::string& txid) {
  if (!beefHex || beefHex->empty()) return nullptr;
  try {
    return std::make_shared<BEEF>(BEEF::parse(hexDecode(*beefHex)));
  } catch (const std::exception& e) {
    log().warning("BEEF of " + txid + " does not parse; broadcasting the transaction alone: " + errorText(e));
    return nullptr;
  }
}

// Collects transactions that have no merkle path in the BEEF, keeping the BEEF's order, leaving
// out the subject. With P proven, A unproven and S as the subject, the result is {A}. A null beef
// gives an empty list.
std::vector<std::string> ARCActor::unprovenAncestors(const BeefPtr& beef, const std::string& subjectHex) {
  std::vector<std::string> out;
  if (!beef) return out;
  const std::string subject = lower(subjectHex);
  for (std::size_t i = 0; i < beef->transactions.size(); ++i) {
    // An index beyond the end of hasBump counts as unproven, so that transaction is submitted and
    // not skipped.
    bool proven = i < beef->hasBump.size() && beef->hasBump[i];
    if (proven) continue;
    std::string hex = hexEncode(beef->transactions[i]);
    // Compares hex text, hence the lowercasing of the caller's string: uppercase input would
    // otherwise make the subject look like one of its own ancestors.
    if (hex != subject) out.push_back(std::move(hex));
  }
  return out;
}

// Sends one ancestor at a time and waits for its answer, so a child does not overtake a parent
// listed before it. A failure is logged and the loop goes on, because the subject's own submission
// decides the outcome.
Future<void> ARCActor::submitAncestors(BeefPtr beef, std::vector<std::string> ancestors, std::string txid) {
  for (const auto& hex : ancestors) {
    std::optional<std::string> failure;
    try {
      // The false turns off the status callback: an ancestor's answer is not followed or applied
      // to the wallet.
      Future<ArcAnswerPtr> submitted = submit(hex, beef, false);
      co_await submitted;
    } catch (const std::exception& e) {
      failure = errorText(e);
    }
    if (failure) log().info("Ancestor of " + txid + " not accepted by ARC (it may know it already): " + *failure);
  }
}

// Tries to build the extended format, which carries data of the spent outputs and so needs the
// parent transactions. It looks in the BEEF first and then in storage. If a parent is missing,
// encoding gives nothing or something throws, the raw hex is returned, so the submission still
// goes ahead.
Future<std::string> ARCActor::submitForm(std::string rawTxHex, BeefPtr beef) {
  std::optional<std::string> failure;
  try {
    const Bytes raw = hexDecode(rawTxHex);
    std::map<std::string, bsv::Bytes> parents;
    for (const std::string& txid : ExtendedFormat::spentTxids(raw)) {
      // Several inputs can spend outputs of the same parent; one lookup is enough. Inputs a:0, a:1
      // and b:0 need just a and b.
      if (parents.count(txid) != 0) continue;
      if (beef) {
        if (auto entry = beef->findTransactionByTxid(hexDecode(txid))) {
          parents.emplace(txid, bsv::Bytes(entry->txData.begin(), entry->txData.end()));
          continue;
        }
      }
      auto storage = storage_;
      if (!storage) co_return rawTxHex;
      Future<std::optional<BitcoinTransaction>> read = storage->getTransaction(txid);
      std::optional<BitcoinTransaction> stored = co_await read;
      if (!stored || stored->rawHex.empty()) co_return rawTxHex;
      parents.emplace(txid, hexDecode(stored->rawHex));
    }
    auto extended = ExtendedFormat::encode(raw, parents);
    if (!extended) co_return rawTxHex;
    co_return hexEncode(*extended);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  log().info("No extended format for a transaction; submitting it raw: " + failure.value_or(""));
  co_return rawTxHex;
}

Future<ArcAnswerPtr> ARCActor::submit(std::string rawTxHex, BeefPtr beef, bool callback) {
  auto service = arcService_;
  Future<std::string> formed = submitForm(rawTxHex, beef);
  std::string body = co_await formed;
  // Copied before the await on the token, so the token and the URL sent below come from the same
  // settings even if a SetBroadcastCallbacksMessage is handled in between.
  std::optional<Callbacks> callbacks = callback ? callbacks_ : std::nullopt;
  std::optional<std::string> token;
  if (callbacks) {
    std::optional<std::string> failure;
    try {
      // The txid is computed from the raw hex and not from body, which may be in extended format
      // and is not the serialization a txid is hashed from.
      std::string txid = bsv::Transaction::fromHex(rawTxHex).txid();
      Future<std::string> minted = mintCallbackToken(callbacks->config, callbacks->signer, txid);
      token = co_await minted;
    } catch (const std::exception& e) {
      failure = errorText(e);
    }
    if (failure) {
      log().warning("No status callback token for a submission; it is followed by polling: " + *failure);
    }
  }
  // The callback URL goes out only together with a token. When minting fails, the submission is
  // made without a callback and not abandoned.
  Future<ArcSubmitResponse> answered = token ? service->submitTransaction(body, callbacks->config.callbackUrl(), *token)
                                             : service->submitTransaction(body);
  ArcSubmitResponse answer = co_await answered;
  co_return std::make_shared<const ArcSubmitResponse>(std::move(answer));
}

// ---- applying an answer ----

Future<std::optional<ProofHeaderStatus>> ARCActor::applySubmitAnswer(std::string walletId, std::string txid,
                                                                    std::string, ArcAnswerPtr answer,
                                                                    bool explicitCheck) {
  updateTransactionStatusFromArc(walletId, txid, answer->txStatus);
  const std::string status(answer->statusText());
  Future<void> recorded = recordNetworkStatus(walletId, txid, status, explicitCheck, answer->blockHeight,
                                              answer->competingTxids.value_or(std::vector<std::string>{}),
                                              answer->reason);
  co_await recorded;
  if (status == "SEEN_ON_NETWORK" || status == "SEEN_MULTIPLE_NODES") {
    Future<void> spent = applyDeferredSpend(txid, walletId);
    co_await spent;
  } else if (status == "MINED") {
    Future<void> spent = applyDeferredSpend(txid, walletId);
    co_await spent;
    if (auto path = answer->merklePathHex()) {
      Future<std::optional<ProofHeaderStatus>> proof =
          handleMinedProof(txid, walletId, path, answer->blockHeight, answer->blockHash);
      co_return co_await proof;
    }
  }
  co_return std::nullopt;
}

// Swallows and logs errors, so that finishBroadcast still sends its reply after a settled answer
// could not be applied.
Future<void> ARCActor::applySettledAnswer(std::string walletId, std::string txid, std::string rawTxHex,
                                          ArcAnswerPtr answer, bool explicitCheck) {
  std::optional<std::string> failure;
  try {
    Future<std::optional<ProofHeaderStatus>> applied = applySubmitAnswer(walletId, txid, rawTxHex, answer, explicitCheck);
    co_await applied;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    log().warning("Could not act on ARC's " + std::string(answer->statusText()) + " for " + txid + ": " + *failure);
  }
}

void ARCActor::updateTransactionStatusFromArc(const std::string& walletId, const std::string& txid,
                                              ArcTransactionStatus status) {
  // A mined answer does not write a status here. It starts a scan and leaves the transaction's
  // stored status alone at this point.
  if (status == ArcTransactionStatus::mined) {
    runScan();
    return;
  }
  auto stored = storedStatusForArc(status);
  // Some ARC statuses have no stored counterpart; for those the wallet's status stays as it was.
  if (!stored) return;
  tellWalletCommand(walletId, std::make_shared<UpdateTransactionStatusCommand>(
                                  walletId, UpdateTransactionStatusFields{txid, *stored}));
  // Sent after the status update, so the wallet manager is told of the rejected status before the
  // command that voids the transaction.
  if (status == ArcTransactionStatus::rejected) {
    tellWalletCommand(walletId, std::make_shared<VoidRejectedTransactionCommand>(
                                    walletId, VoidRejectedTransactionFields{txid, "REJECTED"}));
  }
}

// Decides whether a status is worth recording, then sends one command. Failures are logged and not
// passed on, so the remaining steps of applySubmitAnswer still run.
Future<void> ARCActor::recordNetworkStatus(std::string walletId, std::string txid, std::string status,
                                           bool explicitCheck, std::optional<std::int64_t> blockHeight,
                                           std::vector<std::string> competingTxids, std::optional<std::string> detail,
                                           std::string source) {
  std::optional<std::string> failure;
  try {
    bool record = true;
    // These three statuses are recorded whether or not a deferred payment exists. Others need one
    // for this wallet and txid; without storage none can be found, so nothing is recorded.
    if (status != "REJECTED" && status != "INPUT_SPENT" && status != "DOUBLE_SPEND_ATTEMPTED") {
      auto storage = storage_;
      std::optional<DeferredPayment> payment;
      if (storage) {
        Future<std::optional<DeferredPayment>> read = storage->getDeferredPayment(walletId, txid);
        payment = co_await read;
      }
      if (!payment) {
        record = false;
      } else if (!explicitCheck && payment->lastNetworkStatus == status && payment->lastNetworkStatusSource == source) {
        // A repeat of the same status from the same source is dropped unless it names a competing
        // txid not held yet. With {x} held, a repeat naming x is skipped and one naming x and y is
        // recorded. An explicit check does not reach this branch and is recorded even when nothing
        // changed.
        record = !holdsAll(payment->competingTxids, competingTxids);
      }
    }
    if (record) {
      RecordTransactionNetworkStatusFields fields;
      fields.txid = txid;
      fields.networkStatus = status;
      fields.source = source;
      fields.blockHeight = blockHeight;
      fields.explicit_ = explicitCheck;
      fields.detail = detail;
      fields.competingTxids = competingTxids;
      tellWalletCommand(walletId, std::make_shared<RecordTransactionNetworkStatusCommand>(walletId, std::move(fields)));
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    log().warning("Could not record network status " + status + " of " + txid + " in wallet " + walletId + ": " +
                  *failure);
  }
}


// ---- retry queue ----

Future<bool> ARCActor::enqueueForRetry(std::string txid, std::string walletId, std::string rawTxHex,
                                       std::optional<std::string> beefHex) {
  if (stopping_) {
    log().warning("Not queueing transaction " + txid + " for retry: ARCActor is stopping");
    co_return false;
  }
  auto queue = retryQueue_;
  if (!queue) {
    log().warning("Broadcast retry queue not available \u2014 transaction " + txid + " will not be retried");
    co_return false;
  }
  ValueMapBuilder payload;
  payload.set("txid", Value(txid)).set("walletId", Value(walletId)).set("rawTxHex", Value(rawTxHex));
  // The key is left out when there was no BEEF, so a reader of the payload must treat beefHex as
  // optional.
  if (beefHex) payload.set("beefHex", Value(*beefHex));
  std::optional<std::string> failure;
  try {
    Future<void> stored = queue->enqueue(std::move(payload).build());
    co_await stored;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    log().warning("Failed to enqueue transaction " + txid + " for retry: " + *failure);
    co_return false;
  }
  log().info("Queued transaction " + txid + " for broadcast retry");
  co_return true;
}

}  // namespace qm::wallet
