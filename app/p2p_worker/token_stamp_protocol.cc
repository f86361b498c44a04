#include "app/p2p_worker/token_stamp_protocol.h"

#include <exception>
#include <utility>

#include "app/p2p_worker/wallet_request_messages.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/host.h"

namespace qm::app::p2p_worker {

namespace {

using token_values::answerOf;
using token_values::optionalInt;
using token_values::optionalText;

Logger& stampSessionLog() { return Logger::get("TokenStampSession"); }
Logger& stampLog() { return Logger::get("TokenStampProtocol"); }

}  // namespace

// ---- the session ----

TokenStampSession::TokenStampSession(std::string sessionId, p2p::PeerId peer, std::string peerText, bool incoming,
                                     Callbacks callbacks)
    : TokenSessionOf(std::move(sessionId), std::move(peer), std::move(peerText), incoming, std::move(callbacks)) {}

const TransitionTable<TokenStampState>& TokenStampSession::validTransitions() const {
  using S = TokenStampState;
  static const TransitionTable<TokenStampState> table = {
      {S::idle, {S::requestSent, S::requestReceived}}, {S::requestSent, {S::beefReceived, S::failed}},
      {S::beefReceived, {S::completed, S::failed}},    {S::requestReceived, {S::acceptSent, S::failed}},
      {S::acceptSent, {S::beefBuilding, S::failed}},   {S::beefBuilding, {S::beefDelivered, S::failed}},
      {S::beefDelivered, {S::completed, S::failed}},
  };
  return table;
}

ValueMap TokenStampSession::requestValues(std::string command) const {
  ValueMapBuilder out;
  out.set("command", Value(std::move(command)));
  out.set("tokenIdHex", optionalText(tokenIdHex));
  out.set("prevTokenTxHex", optionalText(prevTokenTxHex));
  out.set("prevWitnessTxHex", optionalText(prevWitnessTxHex));
  out.set("stampMetadata", optionalText(stampMetadata));
  out.set("stampCount", optionalInt(stampCount));
  out.set("threshold", optionalInt(threshold));
  return std::move(out).build();
}

Future<std::optional<SessionResponse>> TokenStampSession::handleMessage(ValueMap payload) {
  switch (state()) {
    case TokenStampState::idle:
      return handleIdle(std::move(payload));
    case TokenStampState::requestSent:
      return handleRequestSent(std::move(payload));
    case TokenStampState::beefDelivered:
      return makeReadyFuture(handleBeefDelivered(payload));
    default:
      return makeReadyFuture(std::optional<SessionResponse>());
  }
}

Future<std::optional<SessionResponse>> TokenStampSession::handleIdle(ValueMap payload) {
  auto self = shared_from_this();
  if (token_values::text(payload, "type") != "stamp_request") co_return std::nullopt;
  tokenIdHex = token_values::text(payload, "tokenIdHex");
  prevTokenTxHex = token_values::text(payload, "prevTokenTxHex");
  prevWitnessTxHex = token_values::text(payload, "prevWitnessTxHex");
  stampMetadata = token_values::text(payload, "stampMetadata");
  stampCount = token_values::integer(payload, "stampCount");
  threshold = token_values::integer(payload, "threshold");
  transitionTo(TokenStampState::requestReceived);
  std::exception_ptr failure;
  ValueMap checked;
  try {
    Future<ValueMap> answer = callbacks_.sendToWallet(*this, requestValues("validate_stamp_request"));
    checked = co_await answer;
  } catch (...) {
    failure = std::current_exception();
  }
  // Ended meanwhile (its time-out): nothing more to say.
  if (state() != TokenStampState::requestReceived) co_return std::nullopt;
  if (failure) {
    const std::string reason = errorText(failure);
    stampSessionLog().warning("[" + sessionId() + "] Failed to validate stamp request: " + reason);
    fail(reason);
    co_return SessionResponse{
        .message = answerOf({{"type", "stamp_reject"}, {"sessionId", sessionId()}, {"reason", reason}}),
        .endsSession = true};
  }
  walletId = token_values::text(checked, "walletId").value_or("");
  transitionTo(TokenStampState::acceptSent);
  co_return SessionResponse{.message = answerOf({{"type", "stamp_accept"}, {"sessionId", sessionId()}})};
}

Future<void> TokenStampSession::buildStampTx() {
  auto self = shared_from_this();
  transitionTo(TokenStampState::beefBuilding);
  std::exception_ptr failure;
  ValueMap built;
  try {
    Future<ValueMap> answer = callbacks_.sendToWallet(*this, requestValues("build_stamp_tx"));
    built = co_await answer;
  } catch (...) {
    failure = std::current_exception();
  }
  if (state() != TokenStampState::beefBuilding) co_return;
  if (failure) {
    const std::string reason = errorText(failure);
    stampSessionLog().warning("[" + sessionId() + "] Failed to build stamp TX: " + reason);
    fail(reason);
    std::rethrow_exception(failure);
  }
  beefBase64 = token_values::text(built, "beefBase64");
  txid = token_values::text(built, "txid");
  witnessTxid = token_values::text(built, "witnessTxid");
  newStampCount = token_values::integer(built, "newStampCount");
  transitionTo(TokenStampState::beefDelivered);
}

Future<std::optional<SessionResponse>> TokenStampSession::handleRequestSent(ValueMap payload) {
  const std::optional<std::string> type = token_values::text(payload, "type");
  if (type == "stamp_accept") {
    stampSessionLog().info("[" + sessionId() + "] Stamp request accepted by issuer");
    return makeReadyFuture(std::optional<SessionResponse>());
  }
  if (type == "stamp_reject") {
    const std::string reason = token_values::text(payload, "reason").value_or("Stamp rejected");
    stampSessionLog().warning("[" + sessionId() + "] Stamp request rejected: " + reason);
    fail(reason);
    return makeReadyFuture(std::optional<SessionResponse>());
  }
  if (type == "stamp_beef") return handleStampBeef(std::move(payload));
  return makeReadyFuture(std::optional<SessionResponse>());
}

Future<std::optional<SessionResponse>> TokenStampSession::handleStampBeef(ValueMap payload) {
  auto self = shared_from_this();
  const std::optional<std::string> beef = token_values::text(payload, "beefBase64");
  const std::optional<std::string> stampTxid = token_values::text(payload, "txid");
  const std::optional<std::string> witness = token_values::text(payload, "witnessTxid");
  const std::optional<std::int64_t> count = token_values::integer(payload, "newStampCount");
  if (!beef) throw FormatError("stamp_beef without beefBase64");
  if (!stampTxid) throw FormatError("stamp_beef without txid");
  if (!witness) throw FormatError("stamp_beef without witnessTxid");
  if (!count) throw FormatError("stamp_beef without newStampCount");
  beefBase64 = beef;
  txid = stampTxid;
  witnessTxid = witness;
  newStampCount = count;
  transitionTo(TokenStampState::beefReceived);
  ValueMapBuilder request;
  request.set("command", Value("import_token_beef"));
  request.set("beefBase64", Value(*beef));
  request.set("transferTxid", Value(*stampTxid));
  request.set("senderPeerId", Value(peerText()));
  std::exception_ptr failure;
  try {
    Future<ValueMap> answer = callbacks_.sendToWallet(*this, std::move(request).build());
    co_await answer;
  } catch (...) {
    failure = std::current_exception();
  }
  if (state() != TokenStampState::beefReceived) co_return std::nullopt;
  if (failure) {
    const std::string reason = errorText(failure);
    stampSessionLog().warning("[" + sessionId() + "] Failed to import stamp BEEF: " + reason);
    fail(reason);
    co_return SessionResponse{
        .message =
            answerOf({{"type", "stamp_status"}, {"sessionId", sessionId()}, {"success", false}, {"error", reason}}),
        .endsSession = true};
  }
  complete();
  co_return SessionResponse{
      .message = answerOf({{"type", "stamp_status"}, {"sessionId", sessionId()}, {"success", true}}),
      .endsSession = true};
}

std::optional<SessionResponse> TokenStampSession::handleBeefDelivered(const ValueMap& payload) {
  if (token_values::text(payload, "type") != "stamp_status") return std::nullopt;
  const Value* success = payload.find("success");
  if (success != nullptr && success->isBool() && success->asBool()) {
    complete();
  } else {
    fail(token_values::text(payload, "error").value_or("Stamp failed at holder"));
  }
  return std::nullopt;
}

// ---- the protocol ----

std::shared_ptr<TokenStampProtocol> TokenStampProtocol::create(SendToMain sendToMain, std::shared_ptr<p2p::Host> host,
                                                               std::shared_ptr<TokenPeerPolicy> policy,
                                                               RandomFill random) {
  return std::make_shared<TokenStampProtocol>(std::move(sendToMain), std::move(host), std::move(policy),
                                              std::move(random));
}

TokenStampProtocol::TokenStampProtocol(SendToMain sendToMain, std::shared_ptr<p2p::Host> host,
                                       std::shared_ptr<TokenPeerPolicy> policy, RandomFill random)
    : TokenExchange(kTexts, std::move(sendToMain), std::move(policy), std::move(random)), host_(host) {}

std::shared_ptr<TokenStampSession> TokenStampProtocol::stampSession(const std::string& key) const {
  return std::dynamic_pointer_cast<TokenStampSession>(session(key));
}

std::shared_ptr<TokenStampSession> TokenStampProtocol::createSession(const std::string& sessionId,
                                                                     const p2p::PeerId& peer, bool incoming) {
  std::weak_ptr<TokenExchange> weak = weak_from_this();
  const SendToMain send = sendToMain_;
  TokenStampSession::Callbacks callbacks;
  callbacks.sendToWallet = [weak](TokenStampSession& session, ValueMap request) -> Future<ValueMap> {
    const auto self = std::static_pointer_cast<TokenStampProtocol>(weak.lock());
    if (!self) return makeFailedFuture<ValueMap>(std::make_exception_ptr(StateError("Token stamp protocol is gone")));
    return self->sendToWalletIsolate(std::move(request), session.walletId.value_or(""), &walletCommandFor);
  };
  callbacks.onCompleted = [send](TokenStampSession& s) {
    stampLog().info("[TokenStamp] ✅ Stamp completed: " + s.txid.value_or(""));
    if (!s.beefBase64 || !s.txid || !s.witnessTxid || !s.newStampCount) return;
    if (!s.walletId) {
      send(std::make_shared<TokenStampReceivedEvent>(TokenStampReceivedKeys{.sessionId = s.sessionId(),
                                                                            .tokenIdHex = s.tokenIdHex.value_or(""),
                                                                            .txid = *s.txid,
                                                                            .witnessTxid = *s.witnessTxid,
                                                                            .newStampCount = *s.newStampCount,
                                                                            .issuerPeerId = s.peerText()}));
    } else {
      send(std::make_shared<TokenStampCompletedEvent>(TokenStampCompletedKeys{
          .sessionId = s.sessionId(), .txid = *s.txid, .tokenIdHex = s.tokenIdHex.value_or("")}));
    }
  };
  callbacks.onFailed = [send](TokenStampSession& s, const std::string& error) {
    stampLog().warning("[TokenStamp] ❌ Stamp failed: " + error);
    send(std::make_shared<TokenStampFailedEvent>(
        TokenStampFailedKeys{.sessionId = s.sessionId(), .error = error, .tokenIdHex = s.tokenIdHex}));
  };
  return std::make_shared<TokenStampSession>(sessionId, peer, peer.toText(), incoming, std::move(callbacks));
}

std::shared_ptr<TokenSession> TokenStampProtocol::createIncomingSession(const std::string& sessionId,
                                                                        const p2p::PeerId& peer) {
  return createSession(sessionId, peer, true);
}

std::optional<ValueMap> TokenStampProtocol::refuse(const std::string& sessionId, const ValueMap& first,
                                                   const std::string& reason) {
  // Only a request is answered; anything else from a refused peer is not.
  if (token_values::text(first, "type") != "stamp_request") return std::nullopt;
  return answerOf({{"type", "stamp_reject"}, {"sessionId", sessionId}, {"reason", reason}});
}

void TokenStampProtocol::afterIncoming(const std::shared_ptr<TokenSession>& session) {
  auto stamp = std::dynamic_pointer_cast<TokenStampSession>(session);
  if (stamp && stamp->state() == TokenStampState::acceptSent) unawaited(buildAndDeliverStamp(std::move(stamp)));
}

Future<void> TokenStampProtocol::buildAndDeliverStamp(std::shared_ptr<TokenStampSession> session) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    Future<void> built = session->buildStampTx();
    co_await built;
    if (session->state() != TokenStampState::beefDelivered) {
      warning("Stamp TX not built. State: " + wallet::enumText(session->state()));
      co_return;
    }
    info("Stream 2: Sending stamp_beef to holder");
    ValueMapBuilder beef;
    beef.set("type", Value("stamp_beef"));
    beef.set("sessionId", Value(session->sessionId()));
    beef.set("beefBase64", optionalText(session->beefBase64));
    beef.set("txid", optionalText(session->txid));
    beef.set("witnessTxid", optionalText(session->witnessTxid));
    beef.set("newStampCount", optionalInt(session->newStampCount));
    Future<ValueMap> delivered = sendRequest(host_.lock(), session->peerId(), std::move(beef).build());
    co_await delivered;
    info("Stream 2 complete. State: " + wallet::enumText(session->state()));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) warning("Build/deliver stamp failed: " + errorText(failure));
}

Future<std::string> TokenStampProtocol::initiateStamp(std::shared_ptr<p2p::Host> host, p2p::PeerId issuer,
                                                      const InitiateTokenStampCommand& command) {
  return runStamp(std::move(host), std::move(issuer), static_cast<const InitiateTokenStampKeys&>(command));
}

Future<std::string> TokenStampProtocol::runStamp(std::shared_ptr<p2p::Host> host, p2p::PeerId issuer,
                                                 InitiateTokenStampKeys keys) {
  auto self = shared_from_this();
  const std::string sessionId = newSessionId();
  const std::string issuerText = issuer.toText();
  std::shared_ptr<TokenStampSession> session = createSession(sessionId, issuer, false);
  session->tokenIdHex = keys.tokenIdHex;
  session->prevTokenTxHex = keys.prevTokenTxHex;
  session->prevWitnessTxHex = keys.prevWitnessTxHex;
  session->stampMetadata = keys.stampMetadata;
  session->stampCount = keys.stampCount;
  session->threshold = keys.threshold;
  session->transitionTo(TokenStampState::requestSent);
  store(issuerText, session);

  info("Stream 1: Sending stamp_request");
  ValueMapBuilder request;
  request.set("type", Value("stamp_request"));
  request.set("sessionId", Value(sessionId));
  request.set("tokenIdHex", Value(keys.tokenIdHex));
  request.set("prevTokenTxHex", Value(keys.prevTokenTxHex));
  request.set("prevWitnessTxHex", Value(keys.prevWitnessTxHex));
  request.set("stampMetadata", Value(keys.stampMetadata));
  request.set("stampCount", Value(keys.stampCount));
  request.set("threshold", Value(keys.threshold));
  Future<ValueMap> sent = sendRequest(std::move(host), issuer, std::move(request).build());
  const ValueMap answer = co_await sent;
  info("Stream 1 complete. State: " + wallet::enumText(session->state()));
  if (token_values::text(answer, "type") == "stamp_reject") {
    warning("Stamp request rejected: " + token_values::text(answer, "reason").value_or("Stamp rejected"));
  }
  co_return sessionId;
}

P2PMessagePtr TokenStampProtocol::walletCommandFor(const ValueMap& request, std::string correlationId,
                                                   const std::string& walletId) {
  // The keys are read in the order the session wrote them.
  token_values::RequestReader reader(request);
  const Value* command = reader.find("command");
  const std::string_view name =
      command != nullptr && command->isText() ? std::string_view(command->asText()) : std::string_view();
  // Each value is read as the command's own reader reads it, with its
  // texts for a missing or mistyped one.
  auto text = [&reader](std::string_view key) { return catalogue::key::TextRule{}.read(reader.find(key), key); };
  auto integer = [&reader](std::string_view key) { return catalogue::key::IntRule{}.read(reader.find(key), key); };
  auto stampKeys = [&]() {
    return WalletStampKeys{.walletId = walletId,
                           .correlationId = std::move(correlationId),
                           .tokenIdHex = text("tokenIdHex"),
                           .prevTokenTxHex = text("prevTokenTxHex"),
                           .prevWitnessTxHex = text("prevWitnessTxHex"),
                           .stampMetadata = text("stampMetadata"),
                           .stampCount = integer("stampCount"),
                           .threshold = integer("threshold")};
  };
  if (name == "validate_stamp_request") return std::make_shared<WalletValidateStampRequestCommand>(stampKeys());
  if (name == "build_stamp_tx") return std::make_shared<WalletBuildStampTxCommand>(stampKeys());
  if (name == "import_token_beef") {
    return std::make_shared<WalletImportTokenBeefCommand>(
        WalletImportTokenBeefKeys{.walletId = walletId,
                                  .correlationId = std::move(correlationId),
                                  .beefBase64 = text("beefBase64"),
                                  .transferTxid = text("transferTxid"),
                                  .senderPeerId = text("senderPeerId")});
  }
  throw ArgumentError("Unknown command type: " + std::string(name));
}

void TokenStampProtocol::handleWalletResponse(P2PMessagePtr answer) {
  if (const auto* checked = token_values::answerAs<WalletValidateStampRequestResponse>(answer)) {
    if (!checked->success) {
      return failWalletRequest(checked->correlationId, checked->error, "Failed to validate stamp request");
    }
    if (!checked->walletId) return;
    const Value* last = lastCheckAnswer_.find("walletId");
    if (last == nullptr || last->asText() != *checked->walletId) {
      lastCheckAnswer_ = answerOf({{"walletId", *checked->walletId}});
    }
    walletRequests_.complete(checked->correlationId, lastCheckAnswer_);
    return;
  }
  if (const auto* built = token_values::answerAs<WalletBuildStampTxResponse>(answer)) {
    if (!built->success) return failWalletRequest(built->correlationId, built->error, "Failed to build stamp TX");
    if (!built->beefBase64 || !built->txid || !built->witnessTxid || !built->newStampCount) return;
    walletRequests_.complete(built->correlationId, answerOf({{"beefBase64", *built->beefBase64},
                                                             {"txid", *built->txid},
                                                             {"witnessTxid", *built->witnessTxid},
                                                             {"newStampCount", *built->newStampCount}}));
    return;
  }
  if (const auto* imported = token_values::answerAs<WalletImportTokenBeefResponse>(answer)) {
    if (!walletRequests_.isWaiting(imported->correlationId)) return;
    if (!imported->success) {
      return failWalletRequest(imported->correlationId, imported->error, "Failed to import BEEF");
    }
    walletRequests_.complete(imported->correlationId, answerOf({{"success", true}}));
  }
}

}  // namespace qm::app::p2p_worker
