#pragma once

// What the token stamp and token transfer protocols share: the stream
// exchange (one frame out and one frame in per stream), the sessions of
// both roles keyed by the remote peer id's text, ":" and the session id,
// the wallet requests through the shared wallet-request core, and who may
// start an exchange.
//
// Either protocol makes this wallet spend for a peer that starts an
// exchange (a stamp transaction, witness funding and a witness output), so
// a peer that opens one is asked about first: `TokenPeerPolicy` decides,
// given the peer and its first message, before any wallet request is sent.
// The shipped policy refuses every peer; an owner's approval would plug in
// there. An allowed peer may hold at most 3 open incoming exchanges of a
// protocol, and at most 64 are open in all; a peer's first frame must come
// within 30 seconds. A refused peer gets no session.
//
// Session ids are the prefix and the epoch milliseconds; an id a session
// of this protocol already holds is not given again (the next free
// millisecond is taken), so two exchanges started in one millisecond stay
// apart.
//
// Everything runs on the worker's loop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/p2p_worker/peer_values.h"
#include "app/p2p_worker/protocol_handler.h"
#include "app/p2p_worker/protocol_session.h"
#include "app/p2p_worker/send_to_main.h"
#include "app/p2p_worker/wallet_requests.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/value.h"

namespace qm::p2p {
class Host;
class Stream;
}  // namespace qm::p2p

namespace qm::app::p2p_worker {

// Who may start a token exchange with this wallet.
class TokenPeerPolicy {
 public:
  virtual ~TokenPeerPolicy() = default;
  // Whether `peer` may start the exchange its first message `first` opens
  // (a "stamp_request", a "transfer_offer", or anything else a peer sends
  // for a session this side does not know).
  virtual bool allows(const p2p::PeerId& peer, const std::string& peerText, const ValueMap& first) const = 0;
};

// Refuses every peer.
std::shared_ptr<TokenPeerPolicy> refuseEveryTokenPeer();

// One exchange as the shared code sees it.
class TokenSession {
 public:
  virtual ~TokenSession() = default;
  virtual const std::string& exchangeId() const = 0;
  virtual Future<std::optional<SessionResponse>> handleMessage(ValueMap payload) = 0;
  // Started by the peer (this side answers its first message).
  virtual bool isIncoming() const = 0;
  // Neither completed nor failed, nor disposed.
  virtual bool isOpen() const = 0;
  virtual void endExchange() = 0;
};

// What a session of either protocol holds besides its own values: the
// peer's text, its role, its error, the calls out to its protocol, and how
// it ends (completed or failed, then disposed; a time-out fails it).
// `Derived` is the session class the calls out are given.
template <typename Derived, wallet::Enumeration State>
class TokenSessionOf : public ProtocolSession<State>, public TokenSession {
 public:
  struct Callbacks {
    // Sends a wallet request map; resolves to the answer map.
    std::function<Future<ValueMap>(Derived&, ValueMap)> sendToWallet;
    std::function<void(Derived&)> onCompleted;
    std::function<void(Derived&, const std::string&)> onFailed;
  };

  std::optional<std::string> error;

  const std::string& peerText() const { return peerText_; }

  // TokenSession
  const std::string& exchangeId() const override { return this->sessionId(); }
  bool isIncoming() const override { return incoming_; }
  bool isOpen() const override { return !this->isDisposed() && !ended(); }
  void endExchange() override { this->dispose(); }

 protected:
  TokenSessionOf(std::string sessionId, p2p::PeerId peer, std::string peerText, bool incoming, Callbacks callbacks)
      : ProtocolSession<State>(State::idle, std::move(peer), std::move(sessionId)),
        callbacks_(std::move(callbacks)),
        peerText_(std::move(peerText)),
        incoming_(incoming) {}

  bool ended() const { return this->state() == State::completed || this->state() == State::failed; }

  void onStateChanged(State, State next) override {
    if (next == State::completed || next == State::failed) this->dispose();
  }

  void onTimeout() override {
    error = "Timeout in state " + wallet::enumText(this->state());
    try {
      this->transitionTo(State::failed);
    } catch (const StateError&) {
      // From idle there is no way to failed; the failure is reported anyway.
    }
    if (callbacks_.onFailed) callbacks_.onFailed(derived(), *error);
  }

  // Moves to failed (unless already ended) and reports it.
  void fail(const std::string& reason) {
    if (ended()) return;
    error = reason;
    this->transitionTo(State::failed);
    if (callbacks_.onFailed) callbacks_.onFailed(derived(), reason);
  }

  // Moves to completed and reports it.
  void complete() {
    this->transitionTo(State::completed);
    if (callbacks_.onCompleted) callbacks_.onCompleted(derived());
  }

  Callbacks callbacks_;

 private:
  Derived& derived() { return static_cast<Derived&>(*this); }

  std::string peerText_;
  bool incoming_;
};

struct TokenExchangeTexts {
  PeerProtocol protocol;
  // "[TokenStamp] ", "[TokenTransfer] ".
  std::string_view logPrefix;
  // The logger of the protocol.
  std::string_view loggerName;
  // "stmp_", "tok_".
  std::string_view idPrefix;
  // The kind of exchange in the refusals' texts: "stamp requests",
  // "transfer offers".
  std::string_view requests;
};

class TokenExchange : public ProtocolHandler,
                      public WalletAnswerHandler,
                      public std::enable_shared_from_this<TokenExchange> {
 public:
  static constexpr Duration kStreamOpenTimeout = Duration::seconds(30);
  static constexpr Duration kReplyTimeout = Duration::seconds(30);
  static constexpr Duration kFirstFrameTimeout = Duration::seconds(30);
  static constexpr std::size_t kMaxIncoming = 64;
  static constexpr std::size_t kMaxIncomingPerPeer = 3;

  int protocolId() const override { return texts_.protocol.id; }
  std::vector<std::string> protocolStrings() const override { return {std::string(texts_.protocol.protocolString)}; }
  std::string protocolName() const override { return std::string(texts_.protocol.name); }

  // Serves one incoming stream (either role); never throws.
  Future<void> handleStream(std::shared_ptr<p2p::Stream> stream) override;

  // Opens a stream to `peer`, writes `message`, reads one answer (30 s),
  // hands it to the session the message names, closes the stream and
  // returns the answer. Failures propagate after the stream is closed.
  Future<ValueMap> sendRequest(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, ValueMap message);

  static std::string sessionKey(const std::string& peerText, const std::string& sessionId);
  // The session under the key, or null.
  std::shared_ptr<TokenSession> session(const std::string& key) const;
  std::size_t sessionCount() const { return sessions_.size(); }
  std::size_t waitingWalletRequests() const { return walletRequests_.waiting(); }

 protected:
  TokenExchange(TokenExchangeTexts texts, SendToMain sendToMain, std::shared_ptr<TokenPeerPolicy> policy,
                RandomFill random);

  // A new session for an unknown session id on an incoming stream.
  virtual std::shared_ptr<TokenSession> createIncomingSession(const std::string& sessionId,
                                                              const p2p::PeerId& peer) = 0;
  // A peer refused before its exchange began (by the policy or the limits):
  // the answer to write, or none to close the stream without one.
  virtual std::optional<ValueMap> refuse(const std::string& sessionId, const ValueMap& first,
                                         const std::string& reason) = 0;
  // After the stream's answer is written and the stream closed for writing.
  virtual void afterIncoming(const std::shared_ptr<TokenSession>& session) { (void)session; }

  // The next free session id.
  std::string newSessionId() const;
  void store(const std::string& peerText, const std::shared_ptr<TokenSession>& session);
  void info(const std::string& line) const;
  void warning(const std::string& line) const;
  const TokenExchangeTexts& texts() const { return texts_; }

  // The wallet command of a request map ("command" names it), given its
  // correlation id and the wallet's id.
  using WalletCommandFor = P2PMessagePtr (*)(const ValueMap& request, std::string correlationId,
                                             const std::string& walletId);
  // Sends `request` to the wallet as the command `commandFor` makes of it;
  // resolves to the answer map.
  Future<ValueMap> sendToWalletIsolate(ValueMap request, std::string walletId, WalletCommandFor commandFor);
  // Fails the waiting wallet request `correlationId` with the wallet's
  // `error`, or `fallback` when it gave none.
  void failWalletRequest(const std::string& correlationId, const std::optional<std::string>& error,
                         const char* fallback);

  SendToMain sendToMain_;
  WalletRequests walletRequests_;

 private:
  Future<void> serve(std::shared_ptr<p2p::Stream> stream);
  Future<ValueMap> exchange(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, ValueMap message);
  // Why a new incoming exchange is refused, or none.
  std::optional<std::string> admissionFault(const p2p::PeerId& peer, const std::string& peerText,
                                            const ValueMap& first) const;

  TokenExchangeTexts texts_;
  std::shared_ptr<TokenPeerPolicy> policy_;
  std::map<std::string, std::shared_ptr<TokenSession>> sessions_;
  std::map<std::string, std::string> peerOfKey_;
};

// Helpers of both protocols' messages.
namespace token_values {
using peer_values::integer;
using peer_values::text;
using peer_values::value;
using peer_values::withSessionId;
using peer_values::optionalInt;
using peer_values::optionalText;
inline ValueMap answerOf(std::initializer_list<std::pair<std::string, Value>> entries) {
  return Value::map(entries).asMap();
}
// The request's "command" as it stands in the map (empty when it is not a
// text), read without a copy.
inline std::string_view commandOf(const ValueMap& request) {
  const Value* command = request.find("command");
  return command != nullptr && command->isText() ? std::string_view(command->asText()) : std::string_view();
}
// Reads a request map's values in the order its session wrote them: each
// look-up first tries the entry after the one read last, then searches the
// map, so a command built from a map of its own keys compares each key
// once.
class RequestReader {
 public:
  explicit RequestReader(const ValueMap& map) : map_(map), next_(map.begin()), end_(map.end()) {}
  const Value* find(std::string_view key) {
    if (next_ != end_ && next_->first == key) return &(next_++)->second;
    return map_.find(key);
  }

 private:
  const ValueMap& map_;
  const ValueMap::Entry* next_;
  const ValueMap::Entry* end_;
};
// The answer as the catalogue class M, or null when it is another (or
// none). Catalogue classes are final, so the class's type id says it
// without a dynamic cast.
template <class M>
const M* answerAs(const P2PMessagePtr& answer) {
  return answer != nullptr && answer->messageTypeId() == runtime::messageTypeIdOf<M>()
             ? static_cast<const M*>(answer.get())
             : nullptr;
}
}  // namespace token_values

}  // namespace qm::app::p2p_worker
