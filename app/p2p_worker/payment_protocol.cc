/*
 * Runs both roles of a direct payment as coroutines over peer-to-peer streams, handing the frames
 * they read to a PaymentSession and writing back what it answers. Paying goes through runPayment,
 * exchangeRequest and sendBeef; serving goes through serveStream and, while the network outcome is
 * open, tellNetworkOutcome. The roles share sessions_, where a payer session must be registered
 * before its request goes out, because the reply is matched to it by key. Wallet work leaves
 * through sendToWalletIsolate and returns through handleWalletResponse, paired by correlation id.
 * The coroutines interleave at their waits, so a session can leave the map during one, and entries
 * are removed by identity, not by key alone.
 */
#include "app/p2p_worker/payment_protocol.h"

#include <exception>
#include <utility>

#include "app/models/error_classifier.h"
#include "app/p2p_worker/message_frame.h"
#include "app/p2p_worker/peer_values.h"
#include "app/p2p_worker/wallet_request_messages.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/p2p/host.h"
#include "platform/p2p/p2p_errors.h"

namespace qm::app::p2p_worker {
namespace {

Logger& protocolLog() { return Logger::get("PaymentProtocol"); }
void protocolInfo(const std::string& line) { protocolLog().info("[PaymentProtocol] " + line); }
void protocolWarning(const std::string& line) { protocolLog().warning("[PaymentProtocol] " + line); }
// A failure line with the stack where it was met.
void protocolFailure(const std::string& line) {
  protocolLog().log(Level::INFO, "[PaymentProtocol] " + line, std::nullopt, currentStackTrace());
}

// Finds the dynamic type by rethrowing and catching, since an exception_ptr cannot be inspected
// directly. The pointer must not be null: rethrowing a null one is undefined behaviour.
bool isPeerUnreachable(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PeerUnreachableException&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isTimeoutError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// What a person is told of a connection to the payee that could not be
// made: its cause as the peer-to-peer layer found it.
ErrorCode connectProblem(const std::exception_ptr& failure) {
  // The four named causes return at once; `other` leaves the switch and gets the general code
  // below. A timed-out dial thus gives paymentTimedOut, an unclassified one paymentUnreachable.
  switch (p2p::dialFailureOf(failure)) {
    case p2p::DialFailure::noRoute: return ErrorCode::paymentNoRoute;
    case p2p::DialFailure::refused: return ErrorCode::paymentRefused;
    case p2p::DialFailure::timedOut: return ErrorCode::paymentTimedOut;
    case p2p::DialFailure::relayOnly: return ErrorCode::paymentRelayOnly;
    case p2p::DialFailure::other: break;
  }
  return ErrorCode::paymentUnreachable;
}

}  // namespace

// The base class is initialised before the members, so its text is built while `peer` and `cause`
// still hold their values; only afterwards are they moved.
PeerUnreachableException::PeerUnreachableException(std::string peer, std::string cause, ErrorCode code)
    : CodedException("Peer " + peer + " is unreachable: " + cause, code),
      peer_(std::move(peer)),
      cause_(std::move(cause)) {}

std::exception_ptr PaymentProtocol::walletError(const std::optional<std::string>& errorCode, const std::string& error) {
  std::optional<ErrorCode> code;
  // A code name that errorCodeByName does not know leaves `code` empty, so it is treated like a
  // missing one and the text is classified instead. Only when both give nothing does the result
  // become ErrorCode::unknown.
  if (errorCode) code = errorCodeByName(*errorCode);
  if (!code) code = ErrorClassifier::classify(error);
  return std::make_exception_ptr(AppError(code.value_or(ErrorCode::unknown), {}, error));
}

// Shared ownership is required, not just convenient: createSession calls weak_from_this and the
// public coroutines call shared_from_this, which throws on an object no shared_ptr owns.
std::shared_ptr<PaymentProtocol> PaymentProtocol::create(SendToMain sendToMain, RandomFill random) {
  return std::make_shared<PaymentProtocol>(std::move(sendToMain), std::move(random));
}

// walletRequests_ is built from the members, not from the parameters, which have been moved from
// by then. Members are initialised in declaration order, so sendToMain_ and random_ must stay
// declared before walletRequests_.
PaymentProtocol::PaymentProtocol(SendToMain sendToMain, RandomFill random)
    : sendToMain_(std::move(sendToMain)), random_(std::move(random)), walletRequests_(sendToMain_, random_) {}

// Peer "P" and session "pay_1" give "P:pay_1". With the remote peer in the key, a peer that names
// another peer's session id does not reach that session.
std::string PaymentProtocol::sessionKey(const p2p::PeerId& peer, const std::string& sessionId) {
  return keyOf(peer.toText(), sessionId);
}

std::string PaymentProtocol::keyOf(const std::string& peerText, const std::string& sessionId) {
  std::string key;
  key.reserve(peerText.size() + 1 + sessionId.size());
  key.append(peerText).append(":").append(sessionId);
  return key;
}

std::string PaymentProtocol::newId(std::string_view prefix, const RandomFill& random) {
  return newProtocolId(prefix, random);
}

std::shared_ptr<PaymentSession> PaymentProtocol::session(const std::string& key) const {
  const auto found = sessions_.find(key);
  return found == sessions_.end() ? nullptr : found->second;
}

std::string PaymentProtocol::newSessionId() const {
  // The map key also holds the peer, so the ids are compared session by session. This makes a new
  // id unique across the live sessions of all peers, not just within one.
  return newFreeProtocolId("pay", random_, [this](const std::string& id) {
    for (const auto& [key, session] : sessions_) {
      if (session->sessionId() == id) return true;
    }
    return false;
  });
}

std::string PaymentProtocol::newRequestId() const {
  return newFreeProtocolId("req", random_, [this](const std::string& id) {
    // A request id must differ from the ids of waiting wallet requests as well as from those the
    // live sessions carry, so both places are asked.
    if (walletRequests_.isWaiting(id)) return true;
    for (const auto& [key, session] : sessions_) {
      if (session->requestId() == id) return true;
    }
    return false;
  });
}

// The reference points into peerTexts_ and lasts only until a later call clears the map. Copy the
// text before keeping it across a co_await, as serveStream does.
const std::string& PaymentProtocol::textOf(const p2p::PeerId& peer) {
  constexpr std::size_t kRemembered = 256;
  if (const auto found = peerTexts_.find(peer); found != peerTexts_.end()) return found->second;
  // The whole cache is dropped once it is full, which bounds its size without tracking use. With
  // 256 texts held, a 257th peer empties the map and becomes its only entry; a dropped text is
  // simply made again when next wanted.
  if (peerTexts_.size() >= kRemembered) peerTexts_.clear();
  return peerTexts_.emplace(peer, peer.toText()).first->second;
}

void PaymentProtocol::forget(const std::string& key, const PaymentSession* session) {
  // Both a session's onFinished callback and the coroutine serving it may call this, so a missing
  // key is normal. The pointer comparison protects a newer session registered under the same key
  // from a late call made for the old one.
  const auto found = sessions_.find(key);
  if (found != sessions_.end() && found->second.get() == session) sessions_.erase(found);
}

// ---- sessions ----

std::shared_ptr<PaymentSession> PaymentProtocol::createSession(const std::string& sessionId, const p2p::PeerId& peer,
                                                               bool asPayee, const std::optional<std::string>& walletId) {
  // The protocol owns its sessions and the sessions hold these callbacks, so a strong pointer here
  // would form a cycle that keeps both alive. The callbacks that need the protocol lock the weak
  // pointer when they run.
  std::weak_ptr<PaymentProtocol> weak = weak_from_this();
  // The completion and failure callbacks take their own copy of the sender, so they can report an
  // outcome without reaching the protocol object.
  const SendToMain send = sendToMain_;
  PaymentSession::Callbacks callbacks;
  callbacks.sendToWallet = [weak, walletId](PaymentSession& session, ValueMap command) -> Future<ValueMap> {
    const std::shared_ptr<PaymentProtocol> self = weak.lock();
    // Answers with a failed future instead of throwing, so the session meets this case where it
    // waits for the wallet, like other wallet failures.
    if (!self) return makeFailedFuture<ValueMap>(std::make_exception_ptr(StateError("Payment protocol is gone")));
    // The session's current wallet id wins over the one given at creation, because it may be set
    // later. With neither, the text is empty, which stands for the default wallet. Payee sessions
    // are created without an id, so they depend on the session's own.
    return self->sendToWalletIsolate(command, session.walletId().value_or(walletId.value_or("")));
  };
  callbacks.onCompleted = [send](PaymentSession& session) {
    protocolInfo("✅ Payment completed: " + session.txid().value_or(""));
    send(std::make_shared<PaymentCompletedEvent>(PaymentTxidKeys{
        .sessionId = session.sessionId(), .txid = session.txid().value_or(""), .requestId = session.requestId()}));
  };
  callbacks.onFailed = [send](PaymentSession& session, const std::string& error) {
    const std::string stage = session.failureStage();
    protocolInfo("❌ Payment failed at " + stage + ": " + error);
    PaymentFailedKeys keys{.sessionId = session.sessionId(), .error = error, .requestId = session.requestId(),
                           .stage = stage};
    if (session.code()) keys.code = std::string(wallet::enumName(*session.code()));
    // The transaction id goes out only for a failure at the delivery stage, where the wallet has
    // already paid but the package could not be handed over. Failures at other stages leave it
    // unset.
    if (stage == payment_stage::kDeliver) keys.txid = session.txid();
    send(std::make_shared<PaymentFailedEvent>(std::move(keys)));
  };
  callbacks.onFinished = [weak](PaymentSession& session) {
    // A protocol that is already gone has no map to clean, so a failed lock needs no handling.
    if (const std::shared_ptr<PaymentProtocol> self = weak.lock()) {
      self->forget(keyOf(session.peerText(), session.sessionId()), &session);
    }
  };
  callbacks.sendToMain = send;
  std::shared_ptr<PaymentSession> session =
      PaymentSession::create(sessionId, peer, textOf(peer), asPayee, std::move(callbacks));
  // An absent id is not written, so the session's walletId stays unset and remains distinguishable
  // from an empty one.
  if (walletId) session->setWalletId(*walletId);
  return session;
}

Future<ValueMap> PaymentProtocol::sendToWalletIsolate(const ValueMap& command, const std::string& walletId) {
  protocolInfo("Using wallet ID: " + (walletId.empty() ? std::string("(default)") : walletId));
  const std::string name = peer_values::text(command, "command").value_or("");
  // The command is built inside the callback because it must carry the correlation id, which
  // WalletRequests supplies. The callback holds copies of the command and wallet id, so it does
  // not depend on this call's references.
  return walletRequests_.send(name, [command, walletId](const std::string& correlationId) {
    return walletCommandFor(command, correlationId, walletId);
  });
}

P2PMessagePtr PaymentProtocol::walletCommandFor(const ValueMap& command, const std::string& correlationId,
                                                const std::string& walletId) {
  const std::string name = peer_values::text(command, "command").value_or("");
  // Returns nothing when the key is absent or not a list, but an empty vector for an empty list,
  // so the two stay distinct. Items that are not maps are dropped: a map, a number and a map give
  // two entries.
  auto maps = [&command](std::string_view key) -> std::optional<std::vector<ValueMap>> {
    const Value* v = command.find(key);
    if (v == nullptr || !v->isList()) return std::nullopt;
    std::vector<ValueMap> out;
    for (const Value& item : v->asList()) {
      if (item.isMap()) out.push_back(item.asMap());
    }
    return out;
  };
  if (name == "create_invoice") {
    // Only a boolean true turns splitting on; an absent key or a value of another type, such as
    // the text "true", counts as false.
    const Value* split = command.find("split");
    return std::make_shared<WalletCreateInvoiceCommand>(
        WalletCreateInvoiceKeys{.walletId = walletId,
                                .amount = peer_values::text(command, "amount").value_or(""),
                                .description = peer_values::text(command, "description").value_or(""),
                                .correlationId = correlationId,
                                .split = split != nullptr && split->isBool() && split->asBool()});
  }
  if (name == "pay_invoice") {
    return std::make_shared<WalletPayInvoiceCommand>(
        WalletPayInvoiceKeys{.walletId = walletId,
                             .invoiceId = peer_values::text(command, "invoiceId").value_or(""),
                             .addresses = peer_values::texts(command, "addresses"),
                             .amount = peer_values::text(command, "amount").value_or(""),
                             .correlationId = correlationId,
                             .counterpartyMarker = peer_values::text(command, "counterpartyMarker"),
                             .network = peer_values::text(command, "network"),
                             .memo = peer_values::text(command, "memo"),
                             .outputs = maps("outputs")});
  }
  if (name == "validate_beef") {
    return std::make_shared<WalletValidateBEEFCommand>(
        WalletValidateBEEFKeys{.walletId = walletId,
                               .invoiceId = peer_values::text(command, "invoiceId").value_or(""),
                               .beef = peer_values::text(command, "beef").value_or(""),
                               .correlationId = correlationId,
                               .fromCounterparty = peer_values::text(command, "fromCounterparty"),
                               .memo = peer_values::text(command, "memo")});
  }
  throw ArgumentError("Unknown command type: " + name);
}

// Tries the four answer types in turn, and an answer of another type falls through without effect.
// The raw pointers from the casts borrow from `answer`, which lives until the function returns.
void PaymentProtocol::handleWalletResponse(P2PMessagePtr answer) {
  if (const auto* invoice = dynamic_cast<const WalletCreateInvoiceResponse*>(answer.get())) {
    if (!invoice->success) {
      walletRequests_.fail(invoice->correlationId,
                           walletError(invoice->errorCode, invoice->error.value_or("Failed to create invoice")));
      return;
    }
    // A success that lacks a required field neither completes nor fails the request here; the
    // waiting session then hears of it through the request's time-out. The payment and validation
    // branches below follow the same rule.
    if (!invoice->walletId || !invoice->invoiceId || !invoice->addresses || !invoice->expiresAt) return;
    ValueMapBuilder result;
    result.set("walletId", Value(*invoice->walletId));
    result.set("invoiceId", Value(*invoice->invoiceId));
    result.set("addresses", Value(peer_values::textList(*invoice->addresses)));
    result.set("expiresAt", Value(*invoice->expiresAt));
    // The network and outputs are optional, so their keys are left out when absent, and a reader
    // must expect that.
    if (invoice->network) result.set("network", Value(*invoice->network));
    if (invoice->outputs) {
      ValueList outputs;
      for (const ValueMap& part : *invoice->outputs) outputs.emplace_back(part);
      result.set("outputs", Value(std::move(outputs)));
    }
    walletRequests_.complete(invoice->correlationId, std::move(result).build());
    return;
  }
  if (const auto* paid = dynamic_cast<const WalletPayInvoiceResponse*>(answer.get())) {
    if (!paid->success) {
      walletRequests_.fail(paid->correlationId, walletError(paid->errorCode, paid->error.value_or("Failed to pay invoice")));
      return;
    }
    if (!paid->beef || !paid->txid) return;
    ValueMapBuilder result;
    result.set("beef", Value(*paid->beef));
    result.set("txid", Value(*paid->txid));
    walletRequests_.complete(paid->correlationId, std::move(result).build());
    return;
  }
  if (const auto* validated = dynamic_cast<const WalletValidateBEEFResponse*>(answer.get())) {
    // success == false means the validation itself could not be carried out, and the request
    // fails. A package that was examined and rejected arrives as a success with valid == false and
    // is completed as a result below.
    if (!validated->success) {
      walletRequests_.fail(validated->correlationId,
                           std::make_exception_ptr(NamedError(
                               "Exception", validated->error.value_or("Failed to validate BEEF"))));
      return;
    }
    if (!validated->valid) return;
    ValueMapBuilder result;
    result.set("valid", Value(*validated->valid));
    result.set("txid", peer_values::optionalText(validated->txid));
    result.set("broadcasted", Value(validated->broadcasted));
    result.set("networkStatus", peer_values::optionalText(validated->networkStatus));
    result.set("broadcastError", peer_values::optionalText(validated->broadcastError));
    result.set("networkFinal", Value(validated->networkFinal));
    // A rejected package gets an error text even when the wallet gave none, so whoever reads the
    // result can count on a reason whenever `valid` is false.
    if (!*validated->valid) result.set("error", Value(validated->error.value_or("BEEF validation failed")));
    walletRequests_.complete(validated->correlationId, std::move(result).build());
    return;
  }
  if (const auto* network = dynamic_cast<const PaymentNetworkResult*>(answer.get())) {
    // Shares ownership with `answer`, so a session can keep the result after this function has
    // returned without copying it.
    const auto result = std::static_pointer_cast<const PaymentNetworkResult>(answer);
    for (const auto& [key, session] : sessions_) {
      // A network result names a transaction, not a request, so it is matched by txid, and each
      // waiting session with that txid receives it. A session without a txid does not match, and
      // one that already has a result keeps its first.
      if (session->awaitingNetwork() && session->txid() == network->txid && !session->hasNetworkResult()) {
        session->receiveNetworkResult(result);
      }
    }
  }
}

// ---- paying ----

Future<std::string> PaymentProtocol::initiatePayment(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, BigInt amount,
                                                     std::string description, std::optional<std::string> requestId,
                                                     std::optional<std::string> toWallet, std::string walletId) {
  // The work is in a static coroutine that takes `self` and its arguments by value. They live in
  // the coroutine frame, so the protocol and the arguments survive each suspension even if the
  // caller lets go of them. sendRequest and handleStream follow the same pattern.
  return runPayment(shared_from_this(), std::move(host), std::move(peer), std::move(amount), std::move(description),
                    std::move(requestId), std::move(toWallet), std::move(walletId));
}

// Makes both payer exchanges in sequence: the request, whose reply lets the session have its
// wallet pay, then the package on a second stream. Errors from either exchange are turned into
// session->fail, and the session id is returned in those cases too.
Future<std::string> PaymentProtocol::runPayment(std::shared_ptr<PaymentProtocol> self, std::shared_ptr<p2p::Host> host,
                                                p2p::PeerId peer, BigInt amount, std::string description,
                                                std::optional<std::string> requestId,
                                                std::optional<std::string> toWallet, std::string walletId) {
  const std::string sessionId = self->newSessionId();
  const std::string request = requestId ? *requestId : self->newRequestId();
  protocolInfo("Initiating payment from wallet: " + (walletId.empty() ? std::string("(default)") : walletId));
  std::shared_ptr<PaymentSession> session = self->createSession(sessionId, peer, false, walletId);
  session->setRequestId(request);
  session->setAmount(amount);
  session->setDescription(description);
  session->setWalletId(walletId);
  session->transitionTo(PaymentState::requestSent);
  // Must precede sendRequest: exchangeRequest finds the session by this key when the reply
  // arrives, and an unregistered one would never see its invoice.
  self->sessions_[keyOf(session->peerText(), sessionId)] = session;

  ValueMapBuilder message;
  message.set("type", Value("payment_request"));
  message.set("sessionId", Value(sessionId));
  message.set("requestId", Value(request));
  message.set("amount", Value(amount.toString()));
  message.set("description", Value(description));
  if (toWallet) message.set("toWallet", Value(*toWallet));
  message.set("caps", Value::list({"split"}));
  std::exception_ptr failure;
  try {
    co_await self->sendRequest(host, peer, std::move(message).build());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string error = errorText(failure);
    protocolInfo("Step 1 failed for session " + sessionId + ": " + error);
    // Separates a payee that could not be reached from an exchange that broke on an open stream.
    // Only the first carries the dial's error code; the second, which includes a reply time-out or
    // an error thrown while the session handled the reply, is reported by text alone.
    if (isPeerUnreachable(failure)) {
      session->fail(error, std::string(payment_stage::kConnect), ErrorClassifier::codeOf(failure));
    } else {
      session->fail(error, std::string(payment_stage::kRequest));
    }
    co_return sessionId;
  }

  // sendRequest completes only after the session has finished handling the reply, so the state
  // read here already reflects the invoice and the wallet's payment.
  if (session->state() == PaymentState::beefSent && session->beef()) {
    ValueMapBuilder beef;
    beef.set("type", Value("beef_payment"));
    beef.set("sessionId", Value(sessionId));
    // Absent values are still written, as a default Value, so the message has the same set of keys
    // each time.
    beef.set("requestId", session->requestId() ? Value(*session->requestId()) : Value());
    beef.set("invoiceId", session->invoiceId() ? Value(*session->invoiceId()) : Value());
    beef.set("beef", Value(*session->beef()));
    beef.set("txid", session->txid() ? Value(*session->txid()) : Value());
    try {
      co_await sendBeef(self, host, peer, session, std::move(beef).build());
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const std::string error = errorText(failure);
      // The stage depends on whether a stream opened. If none did, the package was not delivered
      // and the event carries the txid. If one opened and then failed, for instance by a reply
      // time-out, the payee may hold the package, so the payment is reported as unconfirmed
      // instead.
      if (isPeerUnreachable(failure)) {
        session->fail("Payment not delivered: " + error, std::string(payment_stage::kDeliver));
      } else {
        session->fail("Payment sent but not confirmed by the recipient: " + error, std::string(payment_stage::kSettle));
      }
    }
  } else if (session->state() != PaymentState::failed) {
    // Reached when the exchange ended without an error but left no package, for example when the
    // session still stands in requestSent. A session that has already failed is skipped, so its
    // first reason is not replaced.
    session->fail("No invoice was received from the recipient", std::string(payment_stage::kRequest));
  }
  co_return sessionId;
}

Future<std::shared_ptr<p2p::Stream>> PaymentProtocol::openStream(std::shared_ptr<p2p::Host> host, p2p::PeerId peer) {
  std::exception_ptr failure;
  try {
    // The connection within the time-out, direct or through a relay.
    co_await host->dial(peer, kStreamOpenTimeout);
    // Through a relay, the stream waits for what a hole punch under way
    // decides (the punch ends by itself, long before kPunchVerdictWait),
    // not for a time-out of its own that could end it a moment before the
    // punch's success; a punch that failed, or none, refuses it at once
    // (the relay alone reaches the payee).
    const Duration limit =
        host->connectedness(peer) == p2p::Connectedness::limited ? kPunchVerdictWait : kStreamOpenTimeout;
    std::vector<std::string> protocols{std::string(kPaymentProtocol.protocolString)};
    co_return co_await host->newStream(peer, std::move(protocols), limit);
  } catch (...) {
    failure = std::current_exception();
  }
  // Wraps failures of the dial and of the stream opening alike. Callers rely on this type to know
  // that nothing was written to the peer, as opposed to an error on a stream that did open.
  throw PeerUnreachableException(peer.toText(), errorText(failure), connectProblem(failure));
}

Future<ValueMap> PaymentProtocol::sendRequest(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, ValueMap message) {
  return exchangeRequest(shared_from_this(), std::move(host), std::move(peer), std::move(message));
}

Future<ValueMap> PaymentProtocol::exchangeRequest(std::shared_ptr<PaymentProtocol> self,
                                                  std::shared_ptr<p2p::Host> host, p2p::PeerId peer,
                                                  ValueMap message) {
  // Stands outside the try block because a failure here leaves no stream to close; the exception
  // goes straight to the caller.
  const std::shared_ptr<p2p::Stream> stream = co_await openStream(host, peer);
  std::exception_ptr failure;
  ValueMap reply;
  try {
    const std::string sessionId = peer_values::text(message, "sessionId").value_or("");
    co_await MessageFrame::write(stream, kPaymentProtocol.id, message);
    const ProtocolMessage frame = co_await timeout(MessageFrame::read(stream), kReplyTimeout);
    reply = frame.payload;
    protocolInfo("Response received for session: " + sessionId);
    // Looked up only now, as the session may have ended during the wait for the reply. That is not
    // an error: it is logged, and the reply is still returned to the caller.
    const std::shared_ptr<PaymentSession> session = self->session(keyOf(self->textOf(peer), sessionId));
    if (!session) {
      protocolWarning("Session not found: " + sessionId);
    } else {
      co_await session->handleMessage(reply);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The error is held until after this line so that the stream is closed on success and failure
  // alike, then rethrown.
  stream->close();
  if (failure) std::rethrow_exception(failure);
  co_return reply;
}

Future<void> PaymentProtocol::sendBeef(std::shared_ptr<PaymentProtocol> self, std::shared_ptr<p2p::Host> host,
                                       p2p::PeerId peer, std::shared_ptr<PaymentSession> session, ValueMap message) {
  const std::shared_ptr<p2p::Stream> stream = co_await openStream(host, peer);
  std::exception_ptr failure;
  // Records who closes the stream. While false, this coroutine does; once true,
  // awaitNetworkOnStream has taken it over, and closing it here would cut off the payee's network
  // answer.
  bool kept = false;
  try {
    co_await MessageFrame::write(stream, kPaymentProtocol.id, std::move(message));
    const ProtocolMessage frame = co_await timeout(MessageFrame::read(stream), kReplyTimeout);
    protocolInfo("Response received for session: " + session->sessionId());
    // Uses the session passed in, not a lookup by key, so the reply reaches it even if its entry
    // has left sessions_ meanwhile.
    co_await session->handleMessage(frame.payload);
    if (session->awaitingNetwork()) {
      // The stream stays open for the payee's network answer.
      kept = true;
      // Runs on without being awaited, so initiatePayment can return the session id while the
      // network is still undecided. The coroutine holds its own references to the protocol, stream
      // and session.
      unawaited(awaitNetworkOnStream(self, stream, session));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!kept) stream->close();
  if (failure) std::rethrow_exception(failure);
}

Future<void> PaymentProtocol::awaitNetworkOnStream(std::shared_ptr<PaymentProtocol> self,
                                                   std::shared_ptr<p2p::Stream> stream,
                                                   std::shared_ptr<PaymentSession> session) {
  const std::string id = session->sessionId();
  protocolInfo(id + ": the payee took it; waiting for the network");
  std::exception_ptr failure;
  try {
    // The payer waits 60 s and the payee 240 s, so the payer may leave first. An outcome after 20
    // s arrives on this stream; one after 100 s finds the payer gone, and the payee turns to the
    // mailbox.
    const ProtocolMessage frame = co_await timeout(MessageFrame::read(stream), kPayerNetworkWait);
    const std::optional<SessionResponse> answer = co_await session->handleMessage(frame.payload);
    if (answer) co_await MessageFrame::write(stream, kPaymentProtocol.id, peer_values::withSessionId(answer->message, id));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Running out of time here is an expected end, not a failed payment, so it is only logged and
    // session->fail is not called.
    protocolInfo(id + ": no network answer on the stream (" + errorText(failure) + "); the payee will use our mailbox");
  }
  self->forget(keyOf(session->peerText(), id), session.get());
  // Still waiting means no outcome was taken in, so the session is released here. If handleMessage
  // did settle it, it is left as that call put it.
  if (session->awaitingNetwork()) session->dispose();
  stream->close();
}

// ---- serving a stream ----

Future<void> PaymentProtocol::handleStream(std::shared_ptr<p2p::Stream> stream) {
  return serveStream(shared_from_this(), std::move(stream));
}

std::optional<ValueMap> PaymentProtocol::refuseNewSession(const ValueMap& payload, const p2p::PeerId& peer,
                                                          const std::string& peerText) const {
  // Only a payment request may start a session. Another type, such as a package for a session that
  // has already ended, is answered with an unsuccessful status, and no session is created.
  if (peer_values::text(payload, "type") != "payment_request") {
    return Value::map({{"type", "payment_status"}, {"success", false}, {"error", "No payment request for this session"}})
        .asMap();
  }
  std::size_t live = 0;
  std::size_t fromPeer = 0;
  for (const auto& [key, session] : sessions_) {
    // Payments this side is making do not count, so outgoing ones cannot use up the places for
    // incoming requests.
    if (!session->asPayee()) continue;
    ++live;
    if (session->peerId() == peer) ++fromPeer;
  }
  std::string reason;
  // The counts exclude the request being judged, so with 63 live sessions the 64th is admitted,
  // and with 64 the next is refused. The overall limit is tested first: a peer that already has 3
  // sessions while 64 are live is given the general reason.
  if (live >= kMaxPayeeSessions) {
    reason = "Too many payment requests at once";
  } else if (fromPeer >= kMaxPayeeSessionsPerPeer) {
    reason = "Too many payment requests from you at once";
  } else {
    return std::nullopt;
  }
  protocolInfo("Refused a payment request from " + peerText + ": " + reason);
  const Value* requestId = payload.find("requestId");
  ValueMapBuilder refusal;
  refusal.set("type", Value("payment_error"));
  // The payer's own value is echoed unchanged, whatever its type, so the payer can match the
  // refusal to its request.
  refusal.set("requestId", requestId ? *requestId : Value());
  refusal.set("error", Value(reason));
  refusal.set("code", Value(std::string(wallet::enumName(ErrorCode::paymentNoInvoice))));
  return std::move(refusal).build();
}

Future<void> PaymentProtocol::serveStream(std::shared_ptr<PaymentProtocol> self, std::shared_ptr<p2p::Stream> stream) {
  std::exception_ptr failure;
  try {
    const p2p::PeerId remote = stream->remotePeer();
    // A copy, not a reference: this coroutine suspends several times, and another stream may make
    // textOf clear its cache in between.
    const std::string remoteText = self->textOf(remote);
    protocolInfo("Incoming payment stream from " + remoteText);
    // A peer that opens a stream and sends nothing must not hold it, nor a
    // session, for ever.
    const ProtocolMessage first = co_await timeout(MessageFrame::read(stream), kFirstFrameTimeout);
    const ValueMap& payload = first.payload;
    protocolInfo("Message type: " + peer_values::text(payload, "type").value_or(""));
    const std::optional<std::string> given = peer_values::text(payload, "sessionId");
    // A first frame without a session id gets a fresh one, which the payer learns because
    // withSessionId puts it into the reply.
    const std::string sessionId = given ? *given : self->newSessionId();
    const std::string key = keyOf(remoteText, sessionId);
    // A session found here is one already under way, typically waiting for the package that the
    // payer sends on a second stream. It skips admission, as it was counted when it was created.
    std::shared_ptr<PaymentSession> session = self->session(key);
    if (!session) {
      if (std::optional<ValueMap> refusal = self->refuseNewSession(payload, remote, remoteText)) {
        co_await MessageFrame::write(stream, kPaymentProtocol.id, peer_values::withSessionId(*refusal, sessionId));
        stream->closeWrite();
        co_return;
      }
      session = self->createSession(sessionId, remote, true, std::nullopt);
      // There is no co_await between the admission check and this line, so on the single loop two
      // streams cannot both take the last free place.
      self->sessions_[key] = session;
    }
    const std::optional<SessionResponse> answer = co_await session->handleMessage(payload);
    if (answer) {
      co_await MessageFrame::write(stream, kPaymentProtocol.id, peer_values::withSessionId(answer->message, sessionId));
      // Three cases follow an answer. One awaiting the network keeps this coroutine and its stream
      // until the outcome is dealt with; one that ends the session removes it; any other, such as
      // an invoice, leaves the session registered for the payer's next stream.
      if (answer->awaitsNetwork) {
        co_await tellNetworkOutcome(self, stream, session);
        self->forget(key, session.get());
      } else if (answer->endsSession) {
        self->forget(key, session.get());
        session->dispose();
      }
    }
    // Ends only the sending side, so the payer can still read the last frame. The failure path
    // below closes the whole stream instead.
    stream->closeWrite();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    protocolFailure("Error handling stream: " + errorText(failure));
    stream->close();
  }
}

// Waits for the network outcome, settles the payee session with it, then delivers it to the payer,
// first on the open stream and otherwise by mailbox. Removing the session from the map is left to
// serveStream.
Future<void> PaymentProtocol::tellNetworkOutcome(std::shared_ptr<PaymentProtocol> self,
                                                 std::shared_ptr<p2p::Stream> stream,
                                                 std::shared_ptr<PaymentSession> session) {
  const std::string id = session->sessionId();
  std::shared_ptr<const PaymentNetworkResult> result;
  std::exception_ptr failure;
  try {
    result = co_await timeout(session->networkResult(), kPayeeNetworkWait);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Only a time-out is an ordinary end of this wait. Other errors go back to serveStream, which
    // logs them and closes the stream.
    if (!isTimeoutError(failure)) std::rethrow_exception(failure);
    protocolInfo(id + ": no network answer for " + session->txid().value_or("") + "; the wallet keeps following it");
    session->dispose();
    co_return;
  }
  // Settled before the payer is told, so the payee's own result does not depend on the payer being
  // there. The detail is the error if there is one, otherwise the network status.
  session->settleNetwork(result->onNetwork, result->error ? result->error : result->networkStatus);

  // Built once, so the payer gets the same object whether it arrives on the stream or through the
  // mailbox.
  const ValueMap notice = result->frame(id);
  try {
    co_await MessageFrame::write(stream, kPaymentProtocol.id, notice);
    const ProtocolMessage reply = co_await timeout(MessageFrame::read(stream), kAckTimeout);
    // Only an acknowledgement proves that the payer took the notice. A failed write, a 10 s
    // silence or a reply of another type all lead on to the mailbox, so the payer may receive the
    // same notice twice if just its acknowledgement was lost.
    if (peer_values::text(reply.payload, "type") == "ack") co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) protocolInfo(id + ": payer not on the stream (" + errorText(failure) + ")");
  protocolInfo(id + ": telling the payer through its mailbox");
  self->sendToMain_(std::make_shared<PaymentNetworkNoticeCommand>(
      PaymentNetworkNoticeKeys{.recipientPeerId = session->peerText(), .notice = notice}));
}

}  // namespace qm::app::p2p_worker
