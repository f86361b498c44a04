#pragma once

// `P2PCoordinatorActor` ("p2p-coordinator"): the root actor of the
// peer-to-peer worker. Every catalogue message the user-interface side sends
// into the worker reaches it; this class handles the life cycle
// (initialise, start, stop) and the statistics, and drives the other
// actors with the worker-internal messages of worker_messages.h.
//
// Initialise derives the host's key pair from the identity seed, spawns
// "dht-actor" (always: the network actor needs it) and "network-actor", has
// the network actor create the host, then, as configured, the DHT, the
// publish-subscribe actor "message-actor" with its service, and, when the
// relay settings name a server, the relay actor "bellwake-actor" with its
// client and the pool "document-fetch-pool" of 4 fetch actors. All are
// spawned at the top level of the worker's actor system, beside this actor.
// Start starts the host, the DHT and publish-subscribe, creates the five peer
// protocols (ping 0, payment 1, channel 2, token transfer 3, token stamp 4),
// registers the wallet-answer router with the worker entry (it hands each
// answer by its class to the token stamp or token transfer protocol, or
// else to the payment protocol) and installs one incoming-stream handler on
// the host per protocol string. Stop first takes those handlers off the
// host (a stopped side accepts no peer stream, so it takes no payment and a
// payer finds it unreachable; postStop does the same), then stops
// publish-subscribe, the DHT and the host and leaves everything else in
// place. Each of these steps runs whatever an earlier one did (a
// publish-subscribe that does not answer leaves neither the DHT nor the host
// running); a stop with a failed step is reported once, with the first
// failure, and leaves the actor started, so a later stop runs every step
// again. Asks wait 30 seconds to create and start, 60 to start the DHT, 10
// to stop, 5 to hand out the publish-subscribe service and the relay client.
//
// States: new, initialised, started (and stopped, which is initialised
// again). A failed initialise leaves the actor new but keeps every actor it
// spawned, so a second one fails on the first name in use; a new
// initialisation needs a new worker. Each command is handled to its end
// before the next (one message at a time); the incoming-stream handlers and
// the wallet-answer router run outside the mailbox on the same loop.
//
// Every report to the user-interface side is a P2PStatusEvent with a fresh
// id: "initialized", "started", "stopped", "stats", and "error" with
// "Initialization failed: ", "Start failed: ", "Stop failed: ", "Get stats
// failed: " or "Error handling <class>: " and the error's text form (a step
// failure reads "Exception: <step text>", a failed check "Bad state: …", an
// ask that ran out of time the runtime's time-out text). A failed initialise
// or start is reported twice: by its handler, then as "Error handling".
// Logs go to the logger "P2PCoordinator", every line beginning
// "[P2PCoordinator] "; a failure's stack follows as a line of its own.
//
// Every other message is routed: the host commands are told to the network
// actor, the DHT searches to the DHT actor, the topic commands to the
// message actor, the relay commands to the relay actor and the document
// reads to the pool (to the relay actor when there is no pool), each
// dropped when its actor does not exist. A payment and a channel message
// first ask the DHT where the peer is (10 seconds; the answer is only
// logged), then run on their protocol; a stream ping runs the ping protocol
// and reports the round trip; a connections query lists the host's open
// connections to the peer. Early failures are reported with each command's
// own event (PaymentFailedEvent at stage "connect", ChannelProtocolError,
// StreamPongReceivedEvent with success false). Wallet answers that arrive
// before the router is registered go to the payment protocol. A payment
// holds the coordinator until its session has ended. A media-service
// command is forwarded to the service peer it names and answered with its
// response event under the command's id; it holds the coordinator for at
// most the 30 seconds of its exchange.
//
// The actors and protocols enter through the factories of
// P2PCoordinatorParts; an empty factory gives the worker's own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "app/p2p_worker/media_messages.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/p2p_worker/protocol_handler.h"
#include "app/p2p_worker/send_to_main.h"
#include "app/p2p_worker/token_messages.h"
#include "platform/async/stop_steps.h"
#include "platform/log/duration.h"
#include "platform/p2p/peer_id.h"
#include "runtime/actor.h"
#include "runtime/actor_ref.h"

namespace qm::p2p {
class Host;
}
namespace qm::relay {
class SFClient;
}

namespace qm::app::p2p_worker {

class CorvelleResponse;

// What a peer protocol is made with: the function it reports through, and
// the host on which it opens its own streams.
struct ProtocolContext {
  SendToMain sendToMain;
  std::shared_ptr<p2p::Host> host;
};
using ProtocolFactory = std::function<std::shared_ptr<ProtocolHandler>(const ProtocolContext& context)>;

// Hands one wallet answer to the protocol that waits for it.
using WalletAnswerRouter = std::function<void(P2PMessagePtr answer)>;

// The pieces the coordinator builds the worker from. Each actor factory is
// called once per spawn (the document fetch pool's once per worker); each
// protocol factory once per start.
struct P2PCoordinatorParts {
  SendToMain sendToMain;
  // Empty: a DHTActor over the Kademlia client.
  std::function<std::shared_ptr<runtime::Actor>(SendToMain)> dhtActor;
  // Empty: a NetworkActor with its default settings.
  std::function<std::shared_ptr<runtime::Actor>(SendToMain, runtime::ActorRefPtr dhtActor)> networkActor;
  // Empty: a MessageActor over GossipSub.
  std::function<std::shared_ptr<runtime::Actor>(SendToMain)> messageActor;
  // Empty: a BellwakeActor reporting through sendToMain.
  std::function<std::shared_ptr<runtime::Actor>()> bellwakeActor;
  // Empty: a DocumentFetchActor reading through the relay client.
  std::function<std::shared_ptr<runtime::Actor>(SendToMain, std::shared_ptr<relay::SFClient>)> documentFetchActor;
  // Empty: a PingProtocol.
  ProtocolFactory pingProtocol;
  // Empty: a PaymentProtocol on the secure random source.
  ProtocolFactory paymentProtocol;
  // Empty: a ChannelProtocol reporting through sendToMain.
  ProtocolFactory channelProtocol;
  // Empty: the token protocol refusing every peer's exchanges. A factory
  // that makes none: no such protocol, so its commands fail their "not
  // registered" check and its wallet answers are dropped.
  ProtocolFactory tokenTransferProtocol;
  ProtocolFactory tokenStampProtocol;
  // The worker entry's registration of the wallet-answer router (a later
  // registration replaces an earlier one).
  std::function<void(WalletAnswerRouter)> registerWalletResponseHandler;
};

class P2PCoordinatorActor final : public runtime::Actor {
 public:
  static constexpr const char* kName = "p2p-coordinator";
  static constexpr Duration kCreateTimeout = Duration::seconds(30);
  static constexpr Duration kStartTimeout = Duration::seconds(30);
  static constexpr Duration kStartDhtTimeout = Duration::seconds(60);
  static constexpr Duration kStopTimeout = Duration::seconds(10);
  static constexpr Duration kHandOutTimeout = Duration::seconds(5);
  static constexpr int kDocumentFetchWorkers = 4;

  // ArgumentError without sendToMain or registerWalletResponseHandler; every
  // other part has its default.
  explicit P2PCoordinatorActor(P2PCoordinatorParts parts);

  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  Future<void> postStop() override;

  // The statistics map: "initialized", "started", "userId" (null before
  // initialisation), "actors" {"network", "dht", "message"} and
  // "protocols" {"ping", "payment"}, each flag true when that exists.
  ValueMap statistics() const;

 private:
  Future<void> handleInitialize(std::shared_ptr<const InitializeP2PMessage> message);
  Future<void> handleStart(std::shared_ptr<const StartP2PMessage> message);
  Future<void> handleStop(std::shared_ptr<const StopP2PMessage> message);
  Future<void> handleGetStats(std::shared_ptr<const GetStatsCommand> message);

  // The routing of every other message (p2p_coordinator_routing.cc).
  Future<void> route(runtime::MessagePtr message);
  void tellTo(const runtime::ActorRefPtr& actor, runtime::MessagePtr message);
  void routeRelayCommand(runtime::MessagePtr message);
  void routeDocumentRead(runtime::MessagePtr message);
  // The DHT's answer to where `peerId` is, logged; never fails.
  Future<void> lookUpPeer(std::string peerId, std::string purpose, std::string failurePurpose,
                          std::optional<std::string> notFoundPurpose);
  Future<void> handleInitiatePayment(std::shared_ptr<const InitiatePaymentCommand> command);
  Future<void> paymentSteps(std::shared_ptr<const InitiatePaymentCommand> command);
  Future<void> handleInitiateTokenStamp(std::shared_ptr<const InitiateTokenStampCommand> command);
  Future<void> tokenStampSteps(std::shared_ptr<const InitiateTokenStampCommand> command);
  Future<void> handleInitiateTokenTransfer(std::shared_ptr<const InitiateTokenTransferCommand> command);
  Future<void> tokenTransferSteps(std::shared_ptr<const InitiateTokenTransferCommand> command);
  Future<void> handleChannelSend(std::shared_ptr<const ChannelSendCommand> command);
  Future<void> channelSteps(std::shared_ptr<const ChannelSendCommand> command);
  Future<void> handleSendStreamPing(std::shared_ptr<const SendStreamPingCommand> command);
  void handlePeerConnections(const PeerConnectionsQueryCommand& query);
  // The peer of a text id, parsed once for the few peers of the moment.
  p2p::PeerId peerOf(const std::string& text);
  void handleWalletResponse(const P2PMessagePtr& answer);

  // The media-service requests (p2p_coordinator_media.cc): each forwards its
  // command to the service peer it names in one bounded exchange and
  // answers with its response event under the command's message id.
  struct MediaExchange;
  Future<CorvelleResponse> sendCorvelleRequest(const std::string& servicePeerId, std::string_view protocol,
                                               const ValueMap& request);
  Future<void> runMediaExchange(std::shared_ptr<const MediaExchange> exchange);
  Future<void> handleGetRecordingStatus(std::shared_ptr<const GetRecordingStatusCommand> command);
  Future<void> handleStartRecording(std::shared_ptr<const StartRecordingCommand> command);
  Future<void> handleStopRecording(std::shared_ptr<const StopRecordingCommand> command);
  Future<void> handleTrackPlay(std::shared_ptr<const TrackPlayCommand> command);
  Future<void> handleGetPlaybackUrl(std::shared_ptr<const GetPlaybackUrlCommand> command);
  Future<void> handleQueryRecordings(std::shared_ptr<const QueryRecordingsCommand> command);
  Future<void> handleQueryPopularHosts(std::shared_ptr<const QueryPopularHostsCommand> command);
  Future<void> handleQueryTrendingTopics(std::shared_ptr<const QueryTrendingTopicsCommand> command);
  Future<void> handleQueryLiveRooms(std::shared_ptr<const QueryLiveRoomsCommand> command);
  Future<void> handleSendSessionQuery(std::shared_ptr<const SendSessionQueryCommand> command);
  Future<void> handleSendAdminRequest(std::shared_ptr<const SendAdminRequestCommand> command);
  Future<void> handleSendRoomRequest(std::shared_ptr<const SendRoomRequestCommand> command);
  Future<void> handleSendTokenRequest(std::shared_ptr<const SendTokenRequestCommand> command);
  Future<void> handleRegisterPaymentXpub(std::shared_ptr<const RegisterPaymentXpubCommand> command);

  Future<void> initializeSteps(std::shared_ptr<const InitializeP2PMessage> message);
  Future<void> startRelay(std::shared_ptr<const InitializeP2PMessage> message);
  Future<void> startSteps();
  // The stop's steps, in order (see the top of this file).
  std::vector<StopStep> stopSteps();
  void registerProtocolHandler(std::shared_ptr<ProtocolHandler> handler);
  // Takes every protocol's incoming-stream handler off the host.
  void removeProtocolHandlers();
  // The protocols that wait for wallet answers, as the router holds them.
  struct WalletAnswerTargets {
    std::shared_ptr<ProtocolHandler> payment;
    std::shared_ptr<ProtocolHandler> tokenTransfer;
    std::shared_ptr<ProtocolHandler> tokenStamp;
  };
  static void routeWalletAnswer(const WalletAnswerTargets& targets, const P2PMessagePtr& answer);
  void report(std::string_view status, std::string message, std::optional<ValueMap> data = std::nullopt);

  P2PCoordinatorParts parts_;
  runtime::ActorRefPtr networkActor_;
  runtime::ActorRefPtr dhtActor_;
  runtime::ActorRefPtr messageActor_;
  runtime::ActorRefPtr bellwakeActor_;
  runtime::ActorRefPtr documentFetchPool_;
  // By protocol id, in the order first registered.
  std::vector<std::pair<int, std::shared_ptr<ProtocolHandler>>> protocolHandlers_;
  std::shared_ptr<ProtocolHandler> paymentProtocol_;
  std::shared_ptr<ProtocolHandler> channelProtocol_;
  std::shared_ptr<ProtocolHandler> tokenTransferProtocol_;
  std::shared_ptr<ProtocolHandler> tokenStampProtocol_;
  bool initialized_ = false;
  bool started_ = false;
  std::optional<std::string> userId_;
  std::shared_ptr<p2p::Host> host_;
  bool dhtCreated_ = false;
  std::unordered_map<std::string, p2p::PeerId> peerIds_;
};

}  // namespace qm::app::p2p_worker
