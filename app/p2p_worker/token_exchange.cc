/*
 * Serves and opens the streams of a token protocol and takes their frames to the sessions. An
 * incoming frame finds its session by remote peer and session id, or passes admission and gets a
 * new one, whose answer goes back on the same stream. An outgoing request hands its reply to the
 * stored session, then to the caller. Both directions share the session maps, which can change
 * during a wait, so look-ups are made afresh after one.
 */
#include "app/p2p_worker/token_exchange.h"

#include <exception>
#include <utility>

#include "app/p2p_worker/message_frame.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/p2p/host.h"
#include "platform/p2p/stream.h"

namespace qm::app::p2p_worker {

namespace {

class RefuseEveryTokenPeer final : public TokenPeerPolicy {
 public:
  bool allows(const p2p::PeerId&, const std::string&, const ValueMap&) const override { return false; }
};

}  // namespace

std::shared_ptr<TokenPeerPolicy> refuseEveryTokenPeer() { return std::make_shared<RefuseEveryTokenPeer>(); }

// walletRequests_ is built from the member sendToMain_, as the parameter has been moved from by
// then; this relies on sendToMain_ being declared first. The texts are views, so their strings
// must outlive this object. A null policy becomes the refusing one.
TokenExchange::TokenExchange(TokenExchangeTexts texts, SendToMain sendToMain, std::shared_ptr<TokenPeerPolicy> policy,
                             RandomFill random)
    : sendToMain_(std::move(sendToMain)),
      walletRequests_(sendToMain_, std::move(random)),
      texts_(texts),
      policy_(policy ? std::move(policy) : refuseEveryTokenPeer()) {}

void TokenExchange::info(const std::string& line) const {
  Logger::get(std::string(texts_.loggerName)).info(std::string(texts_.logPrefix) + line);
}

void TokenExchange::warning(const std::string& line) const {
  Logger::get(std::string(texts_.loggerName)).warning(std::string(texts_.logPrefix) + line);
}

Future<ValueMap> TokenExchange::sendToWalletIsolate(ValueMap request, std::string walletId,
                                                    WalletCommandFor commandFor) {
  // The builder runs within send, so it refers to the values here; a single
  // reference keeps it within the function object, with nothing allocated.
  struct Call {
    const ValueMap& request;
    const std::string& walletId;
    WalletCommandFor commandFor;
  };
  const Call call{request, walletId, commandFor};
  return walletRequests_.send(token_values::commandOf(request), [&call](std::string&& correlationId) {
    return call.commandFor(call.request, std::move(correlationId), call.walletId);
  });
}

void TokenExchange::failWalletRequest(const std::string& correlationId, const std::optional<std::string>& error,
                                      const char* fallback) {
  walletRequests_.fail(correlationId, std::make_exception_ptr(NamedError("Exception", error.value_or(fallback))));
}

// Peer P with session stmp_5 gives P:stmp_5, so two peers may use the same session id without
// meeting.
std::string TokenExchange::sessionKey(const std::string& peerText, const std::string& sessionId) {
  std::string key;
  key.reserve(peerText.size() + 1 + sessionId.size());
  key.append(peerText).append(":").append(sessionId);
  return key;
}

std::shared_ptr<TokenSession> TokenExchange::session(const std::string& key) const {
  const auto found = sessions_.find(key);
  return found == sessions_.end() ? nullptr : found->second;
}

// With stmp_1000 and stmp_1001 held at millisecond 1000, the loop returns stmp_1002. Nothing is
// reserved here: an id counts as taken only after store, so store the session before asking for
// another id.
std::string TokenExchange::newSessionId() const {
  std::int64_t millis = EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch();
  for (;;) {
    std::string id = std::string(texts_.idPrefix) + std::to_string(millis);
    bool taken = false;
    for (const auto& [key, session] : sessions_) taken = taken || session->exchangeId() == id;
    if (!taken) return id;
    ++millis;
  }
}

// Both maps take the same key and must be changed together, since admissionFault counts a peer's
// sessions through peerOfKey_. A session already under the key is replaced.
void TokenExchange::store(const std::string& peerText, const std::shared_ptr<TokenSession>& session) {
  const std::string key = sessionKey(peerText, session->exchangeId());
  sessions_[key] = session;
  peerOfKey_[key] = peerText;
}

std::optional<std::string> TokenExchange::admissionFault(const p2p::PeerId& peer, const std::string& peerText,
                                                         const ValueMap& first) const {
  std::string kind(texts_.requests);
  // Upper-cases by ASCII offset, so the text must start with a lower-case letter: 's' gives 115 -
  // 97 + 65 = 83, which is 'S'.
  if (!kind.empty()) kind[0] = static_cast<char>(kind[0] - 'a' + 'A');
  if (!policy_->allows(peer, peerText, first)) return kind + " are not accepted";
  std::size_t open = 0;
  std::size_t fromPeer = 0;
  for (const auto& [key, session] : sessions_) {
    // Outgoing sessions, and ended ones still in the map, use up no place.
    if (!session->isIncoming() || !session->isOpen()) continue;
    ++open;
    const auto owner = peerOfKey_.find(key);
    if (owner != peerOfKey_.end() && owner->second == peerText) ++fromPeer;
  }
  // The new exchange is not stored yet, hence >=: with 2 open from a peer the third is let in,
  // with 3 the fourth is refused.
  if (open >= kMaxIncoming) return "Too many " + std::string(texts_.requests) + " at once";
  if (fromPeer >= kMaxIncomingPerPeer) return "Too many " + std::string(texts_.requests) + " from you at once";
  return std::nullopt;
}

Future<void> TokenExchange::handleStream(std::shared_ptr<p2p::Stream> stream) { return serve(std::move(stream)); }

Future<void> TokenExchange::serve(std::shared_ptr<p2p::Stream> stream) {
  // Keeps this object alive while the coroutine is suspended; a shared_ptr must already own it.
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    const std::string remoteText = stream->remotePeer().toText();
    info("Incoming stream from " + remoteText);
    // A peer that opens a stream and sends nothing must not hold it.
    Future<ProtocolMessage> read = timeout(MessageFrame::read(stream), kFirstFrameTimeout);
    const ProtocolMessage first = co_await read;
    const ValueMap& payload = first.payload;
    const std::optional<std::string> given = token_values::text(payload, "sessionId");
    const std::string sessionId = given ? *given : newSessionId();
    const std::string key = sessionKey(remoteText, sessionId);
    std::shared_ptr<TokenSession> session = this->session(key);
    // Admission is asked only for an unknown key, so later frames of a stored exchange pass
    // neither policy nor limits again.
    if (!session) {
      if (const std::optional<std::string> fault = admissionFault(stream->remotePeer(), remoteText, payload)) {
        info("Refused a new exchange from " + remoteText + ": " + *fault);
        if (const std::optional<ValueMap> answer = refuse(sessionId, payload, *fault)) {
          Future<void> written =
              MessageFrame::write(stream, texts_.protocol.id, token_values::withSessionId(*answer, sessionId));
          co_await written;
          stream->closeWrite();
        } else {
          stream->close();
        }
        co_return;
      }
      session = createIncomingSession(sessionId, stream->remotePeer());
      // Stored before the first wait on the session, so that a second stream finds it and the
      // limits count it. Its exchangeId must equal sessionId, since store keys by the former and
      // the removal below by the latter.
      store(remoteText, session);
    }
    Future<std::optional<SessionResponse>> handled = session->handleMessage(payload);
    const std::optional<SessionResponse> answer = co_await handled;
    if (answer) {
      Future<void> written =
          MessageFrame::write(stream, texts_.protocol.id, token_values::withSessionId(answer->message, sessionId));
      co_await written;
      if (answer->endsSession) {
        const auto found = sessions_.find(key);
        // Other streams may have run during the waits, so the entry is removed only if it still
        // holds this very session.
        if (found != sessions_.end() && found->second == session) {
          sessions_.erase(found);
          peerOfKey_.erase(key);
        }
        session->endExchange();
      }
    }
    stream->closeWrite();
    afterIncoming(session);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Logger::get(std::string(texts_.loggerName))
        .log(Level::WARNING, std::string(texts_.logPrefix) + "Error handling stream: " + errorText(failure),
             std::nullopt, currentStackTrace());
    stream->close();
  }
}

Future<ValueMap> TokenExchange::sendRequest(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, ValueMap message) {
  return exchange(std::move(host), std::move(peer), std::move(message));
}

Future<ValueMap> TokenExchange::exchange(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, ValueMap message) {
  auto self = shared_from_this();
  if (!host) throw StateError("Host not available");
  std::vector<std::string> protocols{std::string(texts_.protocol.protocolString)};
  // Opened outside the try, as a failure here leaves no stream to close. The peer is copied
  // because the key below needs it.
  Future<std::shared_ptr<p2p::Stream>> opened = host->newStream(peer, std::move(protocols), kStreamOpenTimeout);
  const std::shared_ptr<p2p::Stream> stream = co_await opened;
  std::exception_ptr failure;
  ValueMap reply;
  try {
    // Taken from the message sent, not from the reply, so the peer's answer does not choose the
    // session.
    const std::string sessionId = token_values::text(message, "sessionId").value_or("");
    Future<void> written = MessageFrame::write(stream, texts_.protocol.id, message);
    co_await written;
    Future<ProtocolMessage> read = timeout(MessageFrame::read(stream), kReplyTimeout);
    const ProtocolMessage frame = co_await read;
    reply = frame.payload;
    const std::shared_ptr<TokenSession> session = this->session(sessionKey(peer.toText(), sessionId));
    if (session) {
      // Its own answer is dropped: nothing more goes on this stream.
      Future<std::optional<SessionResponse>> handled = session->handleMessage(reply);
      co_await handled;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success and failure alike, which is why the error is held until the stream is
  // closed.
  stream->close();
  if (failure) std::rethrow_exception(failure);
  co_return reply;
}

}  // namespace qm::app::p2p_worker
