/*
 * Speaks both sides of a proof exchange between peers: it answers requests with a serialized BEEF
 * package and passes packages from responses to the SPV actor. In both directions the sender must
 * match the counterparty marker stored with the transaction, otherwise nothing is handed out or
 * taken in. A package under check waits in a table keyed by a request id until the SPV result, a
 * timeout or the stop removes its entry, and whichever comes first completes the caller's future.
 * The coordinator must be attached beforehand, since outgoing events and the SPV actor's replies
 * go through it.
 */
#include "wallet/actors/proof_p2p_adapter.h"

#include <exception>
#include <utility>

#include "platform/bitcoin/chain_rules.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "wallet/chain/ancestor_chain_service.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/model/beef.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::coordinator {

namespace proof_p2p_adapter_detail {

constexpr const char* kRequestType = "proof_request";
constexpr const char* kResponseType = "proof_response";

// A txid as peers must write it: 64 hexadecimal digits. Anything else is
// treated as naming no transaction.
bool isTxidText(const Value* value) {
  // The length is tested on the text as it stands, so a 64-digit id with a 0x prefix has 66
  // characters and is refused.
  if (value == nullptr || !value->isText()) return false;
  const std::string& text = value->asText();
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

}  // namespace proof_p2p_adapter_detail

namespace proofp2p = proof_p2p_adapter_detail;

ProofP2PAdapter::ProofP2PAdapter(runtime::ActorRefPtr spvActor, std::shared_ptr<ReadModelStorage> storage)
    : spvActor_(std::move(spvActor)), storage_(std::move(storage)), logger_(Logger::get(kLoggerName)) {}

// Stops the timers and completes nothing. A response being processed holds a reference to the
// adapter while it waits, so its check cannot still be pending here.
ProofP2PAdapter::~ProofP2PAdapter() {
  for (auto& [id, check] : pendingChecks_) {
    if (check.timer) check.timer->cancel();
  }
}

// Kept apart from the constructor because publishing and the sender of SPV questions both depend
// on the coordinator.
void ProofP2PAdapter::attach(runtime::ActorRefPtr coordinator, std::function<void(CoordinatorEventPtr)> publish) {
  coordinator_ = std::move(coordinator);
  publish_ = std::move(publish);
}

bool ProofP2PAdapter::handles(const std::string& messageType) const {
  return messageType == proofp2p::kRequestType || messageType == proofp2p::kResponseType;
}

void ProofP2PAdapter::publish(CoordinatorEventPtr event) {
  // After the stop the coordinator drops what it is handed.
  if (publish_) publish_(std::move(event));
}

Future<void> ProofP2PAdapter::handleP2PMessage(std::string senderPeerId, std::string messageType, ValueMap payload) {
  if (!handles(messageType)) {
    logger_.warning("Not a proof protocol message: " + messageType);
    return makeReadyFuture();
  }
  const Value* requestIdValue = payload.find("requestId");
  // A missing or null id is allowed and means the message carries none; an id of another type,
  // such as the number 7, makes the message unusable.
  if (requestIdValue != nullptr && !requestIdValue->isNull() && !requestIdValue->isText()) {
    return makeReadyFuture();  // unusable: dropped without an answer
  }
  std::optional<std::string> requestId;
  if (requestIdValue != nullptr && requestIdValue->isText()) requestId = requestIdValue->asText();
  const Value* txidValue = payload.find("txid");
  if (!proofp2p::isTxidText(txidValue)) {
    logger_.warning(messageType + " from " + senderPeerId + " names no transaction");
    return makeReadyFuture();
  }
  const std::string txid = txidValue->asText();
  if (messageType == proofp2p::kRequestType) {
    return handleProofRequest(std::move(senderPeerId), std::move(requestId), txid);
  }
  // The payload is moved on here, so values needed from it, the id and the txid, were copied out
  // above.
  return handleProofResponse(std::move(senderPeerId), std::move(requestId), txid, std::move(payload));
}

Future<void> ProofP2PAdapter::handleProofRequest(std::string sender, std::optional<std::string> requestId,
                                                 std::string txid) {
  // No reply can be addressed without a name, and an empty name must not be compared with a stored
  // marker, which could be empty too.
  if (sender.empty()) {
    logger_.warning("proof_request for " + txid + " from an unnamed peer: nothing can be matched to a marker");
    co_return;
  }
  // The coroutine may outlast its caller's reference, so it holds one of its own until it ends.
  auto keepAlive = shared_from_this();
  std::optional<std::string> beefHex;
  std::optional<std::string> failure;
  try {
    Future<std::optional<std::string>> answering = proofFor(sender, txid);
    beefHex = co_await answering;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  // The peer gets the same refusal text for a failure as for a transaction it has no claim to; the
  // reason is written to the local log alone.
  if (failure) logger_.warning("Answering a proof_request for " + txid + " failed: " + *failure, *failure);
  ValueMapBuilder response;
  // The id is echoed so that the peer can match the answer; a request without one gets an answer
  // without one.
  if (requestId) response.set("requestId", Value(*requestId));
  response.set("txid", Value(txid));
  if (beefHex) {
    response.set("beefHex", Value(*beefHex));
  } else {
    response.set("error", Value(std::string(kRefusal)));
  }
  publish(std::make_shared<P2PMessageToSendEvent>(P2PMessageToSendEventFields{
      .peerId = sender, .messageType = proofp2p::kResponseType, .payload = std::move(response).build()}));
  // Published after the answer, and for refused requests as well; it names the peer but not the
  // outcome.
  publish(std::make_shared<AncestorProofRequestReceivedEvent>(AncestorProofRequestReceivedEventFields{.peerId = sender}));
}

Future<std::optional<std::string>> ProofP2PAdapter::proofFor(std::string sender, std::string txid) {
  auto keepAlive = shared_from_this();
  std::shared_ptr<ReadModelStorage> storage = storage_;
  Future<std::vector<BitcoinTransaction>> reading = storage->getTransactionsByTxids({txid});
  const std::vector<BitcoinTransaction> rows = co_await reading;
  bool counterparty = false;
  // One transaction can have several rows, and a single matching marker is enough: with markers
  // none, B and A, a request from A is granted by the third row.
  for (const BitcoinTransaction& row : rows) {
    counterparty = counterparty || (row.counterpartyMarker && *row.counterpartyMarker == sender);
  }
  // No row, no marker, or markers of other peers only: refused.
  if (!counterparty) co_return std::nullopt;
  const AncestorChainService ancestors(storage);
  Future<AncestorChainResult> collecting = ancestors.collectAncestorChainForUtxos({txid});
  const AncestorChainResult chain = co_await collecting;
  // An incomplete ancestor chain ends in the same refusal as an unknown peer, so no partial
  // package is sent.
  if (!chain.success) co_return std::nullopt;
  const Bytes beef = AncestorChainService::buildBeef(chain.transactions, {}, chain.merkleProofs).serialize();
  co_return hexEncode(beef);
}

// Waits for the whole intake, including the SPV check, before it publishes the event. The event
// also follows a refusal, an ignored response or a failure, so it says that a response was
// processed, not that a proof was accepted.
Future<void> ProofP2PAdapter::handleProofResponse(std::string sender, std::optional<std::string> requestId,
                                                  std::string txid, ValueMap payload) {
  auto keepAlive = shared_from_this();
  std::optional<std::string> failure;
  try {
    Future<void> taking = takeResponse(sender, std::move(requestId), txid, std::move(payload));
    co_await taking;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) logger_.warning("Taking in a proof_response for " + txid + " failed: " + *failure, *failure);
  publish(std::make_shared<AncestorProofResponseEvent>(AncestorProofResponseEventFields{.peerId = sender}));
}

Future<void> ProofP2PAdapter::takeResponse(std::string sender, std::optional<std::string> requestId, std::string txid,
                                           ValueMap payload) {
  auto keepAlive = shared_from_this();
  std::optional<std::string> requestedFor;
  // The entry is removed before anything else is examined, so the first response naming an id uses
  // it up even if it carries an error. An unknown id does not end the intake; it just supplies no
  // wallet.
  if (requestId) {
    if (auto found = outstandingRequests_.find(*requestId); found != outstandingRequests_.end()) {
      requestedFor = found->second;
      outstandingRequests_.erase(found);
    }
  }
  const Value* error = payload.find("error");
  if (error != nullptr && error->isText()) co_return;  // the counterparty refused
  std::shared_ptr<ReadModelStorage> storage = storage_;
  Future<std::vector<BitcoinTransaction>> reading = storage->getTransactionsByTxids({txid});
  const std::vector<BitcoinTransaction> rows = co_await reading;
  // Points into `rows`, which stays unchanged in the coroutine's frame for as long as the pointer
  // is used.
  const BitcoinTransaction* kept = nullptr;
  if (!sender.empty()) {
    for (const BitcoinTransaction& row : rows) {
      if (row.counterpartyMarker && *row.counterpartyMarker == sender) {
        kept = &row;
        break;
      }
    }
  }
  // Taken only from the counterparty recorded for the transaction.
  if (kept == nullptr) co_return;
  // The wallet stored with the row wins over the one noted at the request: row w1 and request w2
  // give w1, a row without a wallet gives w2, and with neither the SPV actor gets none.
  const std::optional<std::string> walletId = kept->walletId ? kept->walletId : requestedFor;
  const Value* beefHex = payload.find("beefHex");
  if (beefHex == nullptr || !beefHex->isText() || beefHex->asText().empty()) co_return;
  std::shared_ptr<const BEEF> beef;
  // Caught here so that malformed hexadecimal or a broken package ends quietly, without the
  // warning that handleProofResponse logs for other failures.
  try {
    beef = std::make_shared<const BEEF>(BEEF::parse(hexDecode(beefHex->asText())));
  } catch (const std::exception&) {
    co_return;  // not a package: nothing to verify
  }
  Future<std::shared_ptr<const SPVValidationResult>> receiving = receive(txid, std::move(beef), sender, walletId);
  co_await receiving;
}

// Not a coroutine: the two refusals at the top are thrown at the caller directly and do not arrive
// through the future. takeResponse lets them pass to handleProofResponse, which logs them.
Future<std::shared_ptr<const SPVValidationResult>> ProofP2PAdapter::receive(std::string txid,
                                                                           std::shared_ptr<const BEEF> beef,
                                                                           std::string counterparty,
                                                                           std::optional<std::string> walletId) {
  if (disposed_) throw StateError(kStopped);
  if (!spvActor_) throw StateError("The SPV actor is not running");
  const std::string id = bsv::uniqueId("proof-recv");
  // Registered before the message goes out, so that an answer finds its entry however quickly it
  // comes. The reference stays valid while other checks are added, because map insertions do not
  // move elements.
  PendingCheck& check = pendingChecks_[id];
  const std::weak_ptr<ProofP2PAdapter> weak = weak_from_this();
  // The timer holds a weak reference, so a waiting check does not keep the adapter alive, and it
  // looks the entry up again by id because an answer may have removed it.
  check.timer = Timer::oneShot(kReceiveWait, [weak, id, txid] {
    auto self = weak.lock();
    if (!self) return;
    auto found = self->pendingChecks_.find(id);
    if (found == self->pendingChecks_.end()) return;
    // Copied out before the erase, which destroys the entry. The table is then already up to date
    // when the waiting code resumes.
    Completer<std::shared_ptr<const SPVValidationResult>> completer = found->second.completer;
    self->pendingChecks_.erase(found);
    if (!completer.isCompleted()) {
      completer.completeError(TimeoutError("the receive path did not answer for " + txid));
    }
  });
  Future<std::shared_ptr<const SPVValidationResult>> answered = check.completer.future();
  // The coordinator is named as the sender, so the result is addressed to it and has to be handed
  // to handleReceiveResult to reach the waiting caller.
  spvActor_->tell(std::make_shared<ReceiveTransactionMessage>(ReceiveTransactionFields{.txid = txid,
                                                                                      .beef = std::move(beef),
                                                                                      .fromCounterparty = counterparty,
                                                                                      .walletId = walletId,
                                                                                      .requestId = id}),
                  coordinator_);
  return answered;
}

// True means the result belonged to a check started here and has been used. False leaves it to the
// caller: there is no result or id, or the id is unknown, as it is once the check has timed out.
bool ProofP2PAdapter::handleReceiveResult(const std::shared_ptr<const SPVValidationResult>& result) {
  if (!result || !result->requestId) return false;
  auto found = pendingChecks_.find(*result->requestId);
  if (found == pendingChecks_.end()) return false;
  // Moved out and erased before completion, so a second result with the same id finds nothing and
  // returns false.
  PendingCheck check = std::move(found->second);
  pendingChecks_.erase(found);
  if (check.timer) check.timer->cancel();
  if (!check.completer.isCompleted()) check.completer.complete(result);
  return true;
}

// Ends the waiting checks with an error at once, so their callers need not sit out the timeout.
// The flag is set first, so code resumed by those errors cannot start a new check.
void ProofP2PAdapter::dispose() {
  disposed_ = true;
  outstandingRequests_.clear();
  // The table is emptied before any completer runs, so resumed code cannot alter the map being
  // walked. The explicit clear is needed because a moved-from map has no guaranteed content.
  std::map<std::string, PendingCheck> checks = std::move(pendingChecks_);
  pendingChecks_.clear();
  for (auto& [id, check] : checks) {
    if (check.timer) check.timer->cancel();
    if (!check.completer.isCompleted()) check.completer.completeError(StateError(kStopped));
  }
}

}  // namespace qm::wallet::coordinator
