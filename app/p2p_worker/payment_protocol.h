#pragma once

// `PaymentProtocol`: a direct payment between two peer-to-peer workers over
// streams of "/tollamere/payment/1.0.0" (protocol id 1, name "payment"),
// every message one frame of type 1 holding a JSON object with a "type"
// and a "sessionId".
//
// One payment, end to end:
//   1. payer: a session in requestSent; a new stream; "payment_request";
//      the payee's reply is read (30 s) and handed to the session.
//   2. payee: an unknown session id on an incoming stream; admission; a new
//      payee session asks its wallet for an invoice; "invoice_response" (or
//      "payment_error"); the session waits for the package.
//   3. payer: its wallet pays; a second new stream; "beef_payment"; the
//      reply is read (30 s).
//   4. payee: its wallet validates (and broadcasts) the package;
//      "payment_status". A final answer ends both sides here.
//   5. not final: the payee keeps the stream, waits up to 240 s for the
//      network outcome (a PaymentNetworkResult from its user-interface
//      side), writes "payment_network" and reads the payer's "ack" (10 s);
//      the payer waits up to 60 s on that stream. When the payer is no
//      longer there, the payee hands the same "payment_network" object out
//      as a PaymentNetworkNoticeCommand for the payer's relay mailbox.
//
// The protocol owns the live sessions of both roles, keyed by the remote
// peer id's text, ":" and the session id, sends the sessions' wallet
// requests (WalletRequests: 30 seconds each, "Wallet command timeout: ")
// and reports completion and failure as catalogue events. Admission: at
// most 64 live payee sessions, 3 of them per peer ("Too many payment
// requests at once", "Too many payment requests from you at once"). A peer
// that opens a payment stream must send its first frame within 30 seconds,
// or the stream is closed and nothing else happens. Session ids ("pay_")
// and request ids ("req_") are 32 random hexadecimal digits, drawn again
// when they clash with a live session or a waiting request.
//
// Everything runs on the worker's loop; payments and incoming streams
// interleave at their waits. Logs go to the logger "PaymentProtocol", each
// line beginning "[PaymentProtocol] ". Make it with create(); its work
// keeps it alive until done.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/app_error.h"
#include "app/p2p_worker/payment_session.h"
#include "app/p2p_worker/protocol_handler.h"
#include "app/p2p_worker/send_to_main.h"
#include "app/p2p_worker/wallet_requests.h"
#include "platform/log/duration.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/bigint.h"

namespace qm::p2p {
class Host;
}

namespace qm::app::p2p_worker {

// The payment stream to a peer could not be opened. Text form "Peer <peer>
// is unreachable: <cause>"; the code names why when it is known (no route,
// refused, only a relay, timed out), else paymentUnreachable.
class PeerUnreachableException : public CodedException {
 public:
  PeerUnreachableException(std::string peer, std::string cause, ErrorCode code = ErrorCode::paymentUnreachable);
  const std::string& peer() const { return peer_; }
  const std::string& cause() const { return cause_; }

 private:
  std::string peer_;
  std::string cause_;
};

class PaymentProtocol final : public ProtocolHandler,
                              public WalletAnswerHandler,
                              public std::enable_shared_from_this<PaymentProtocol> {
 public:
  static constexpr Duration kStreamOpenTimeout = Duration::seconds(30);
  // How long at most a stream waits for the verdict of a hole punch under
  // way on a relayed connection: more than the punch's own worst case (the
  // wait for the other side to begin, then three attempts), so that the
  // punch, not this, decides.
  static constexpr Duration kPunchVerdictWait = Duration::seconds(75);
  static constexpr Duration kReplyTimeout = Duration::seconds(30);
  static constexpr Duration kFirstFrameTimeout = Duration::seconds(30);
  static constexpr Duration kPayerNetworkWait = Duration::seconds(60);
  static constexpr Duration kPayeeNetworkWait = Duration::seconds(240);
  static constexpr Duration kAckTimeout = Duration::seconds(10);
  static constexpr std::size_t kMaxPayeeSessions = 64;
  static constexpr std::size_t kMaxPayeeSessionsPerPeer = 3;

  // `random` draws the ids (the secure source unless a test gives another).
  static std::shared_ptr<PaymentProtocol> create(SendToMain sendToMain, RandomFill random = secureRandomFill());

  int protocolId() const override { return kPaymentProtocol.id; }
  std::vector<std::string> protocolStrings() const override { return {std::string(kPaymentProtocol.protocolString)}; }
  std::string protocolName() const override { return std::string(kPaymentProtocol.name); }

  // Serves one incoming stream as the payee (or answers a payer's late
  // package); never throws.
  Future<void> handleStream(std::shared_ptr<p2p::Stream> stream) override;

  // Pays `amount` satoshis to `peer` from `walletId` (empty: the default
  // wallet) and completes with the session id once the exchange is over or
  // waits only for the network. `requestId` is drawn when absent; `toWallet`
  // names the payee's wallet. Never throws: every outcome is an event.
  Future<std::string> initiatePayment(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, BigInt amount,
                                      std::string description, std::optional<std::string> requestId,
                                      std::optional<std::string> toWallet, std::string walletId);

  // Writes `message` on a new payment stream to `peer`, reads the reply
  // (30 s), hands it to the session the message names, closes the stream and
  // returns the reply. PeerUnreachableException when no stream opens; any
  // other error after closing the stream.
  Future<ValueMap> sendRequest(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, ValueMap message);

  // Completes the wallet request or network wait an answer belongs to;
  // ignores anything else.
  void handleWalletResponse(P2PMessagePtr answer) override;

  // The catalogue command for a session's wallet request. ArgumentError
  // "Unknown command type: <name>" for another command.
  static P2PMessagePtr walletCommandFor(const ValueMap& command, const std::string& correlationId,
                                        const std::string& walletId);
  static std::string sessionKey(const p2p::PeerId& peer, const std::string& sessionId);
  // "<prefix>_" and 32 lower-case hexadecimal digits from `random`.
  static std::string newId(std::string_view prefix, const RandomFill& random);

  // The live session under the key, or null.
  std::shared_ptr<PaymentSession> session(const std::string& key) const;
  std::size_t sessionCount() const { return sessions_.size(); }
  std::size_t waitingWalletRequests() const { return walletRequests_.waiting(); }

  // Use create().
  PaymentProtocol(SendToMain sendToMain, RandomFill random);

 private:
  static Future<std::string> runPayment(std::shared_ptr<PaymentProtocol> self, std::shared_ptr<p2p::Host> host,
                                        p2p::PeerId peer, BigInt amount, std::string description,
                                        std::optional<std::string> requestId, std::optional<std::string> toWallet,
                                        std::string walletId);
  static Future<ValueMap> exchangeRequest(std::shared_ptr<PaymentProtocol> self, std::shared_ptr<p2p::Host> host,
                                          p2p::PeerId peer, ValueMap message);
  static Future<void> sendBeef(std::shared_ptr<PaymentProtocol> self, std::shared_ptr<p2p::Host> host,
                               p2p::PeerId peer, std::shared_ptr<PaymentSession> session, ValueMap message);
  static Future<void> awaitNetworkOnStream(std::shared_ptr<PaymentProtocol> self, std::shared_ptr<p2p::Stream> stream,
                                           std::shared_ptr<PaymentSession> session);
  static Future<void> serveStream(std::shared_ptr<PaymentProtocol> self, std::shared_ptr<p2p::Stream> stream);
  static Future<void> tellNetworkOutcome(std::shared_ptr<PaymentProtocol> self, std::shared_ptr<p2p::Stream> stream,
                                         std::shared_ptr<PaymentSession> session);
  static Future<std::shared_ptr<p2p::Stream>> openStream(std::shared_ptr<p2p::Host> host, p2p::PeerId peer);

  // The wallet's refusal as an AppError: the code it names, else the one
  // its text reveals, else unknown; the text as detail.
  static std::exception_ptr walletError(const std::optional<std::string>& errorCode, const std::string& error);
  // sessionKey from the peer id's text.
  static std::string keyOf(const std::string& peerText, const std::string& sessionId);
  std::shared_ptr<PaymentSession> createSession(const std::string& sessionId, const p2p::PeerId& peer, bool asPayee,
                                                const std::optional<std::string>& walletId);
  // The refusal of a first message that would start a payee session, or none
  // when it is admitted.
  std::optional<ValueMap> refuseNewSession(const ValueMap& payload, const p2p::PeerId& peer,
                                           const std::string& peerText) const;
  Future<ValueMap> sendToWalletIsolate(const ValueMap& command, const std::string& walletId);
  // Removes the key while it still names this session.
  void forget(const std::string& key, const PaymentSession* session);
  std::string newSessionId() const;
  std::string newRequestId() const;
  // The peer id's text form, remembered for the few peers of the moment
  // (the text form is costly to make and wanted for every frame).
  const std::string& textOf(const p2p::PeerId& peer);

  SendToMain sendToMain_;
  RandomFill random_;
  WalletRequests walletRequests_;
  std::map<std::string, std::shared_ptr<PaymentSession>> sessions_;
  std::map<p2p::PeerId, std::string> peerTexts_;
};

}  // namespace qm::app::p2p_worker
