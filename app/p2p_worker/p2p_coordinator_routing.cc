// The coordinator's routing of the messages that are not its life cycle:
// what is told to which actor, the protocol commands with the DHT lookup
// before them, the connections answer and the wallet answers that come
// through the mailbox.

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/p2p_worker/bellwake_store_messages.h"
#include "app/p2p_worker/p2p_coordinator_actor.h"
#include "app/p2p_worker/payment_protocol.h"
#include "app/p2p_worker/token_stamp_protocol.h"
#include "app/p2p_worker/token_transfer_protocol.h"
#include "app/p2p_worker/peer_connection_map.h"
#include "app/p2p_worker/peer_protocol_calls.h"
#include "app/p2p_worker/wallet_request_messages.h"
#include "app/p2p_worker/worker_messages.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/p2p/host.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/bigint.h"
#include "runtime/message_dispatch.h"

namespace qm::app::p2p_worker {
namespace {

// Loggers live for the whole process: looked up once, not on every line.
Logger& routingLog() {
  static Logger& log = Logger::get("P2PCoordinator");
  return log;
}
void routingInfo(const std::string& line) { routingLog().info("[P2PCoordinator] " + line); }
// A failure line, then the stack where it was met as a line of its own.
void routingFailure(const std::string& line) {
  routingInfo(line);
  routingLog().info(currentStackTrace());
}

// How long the DHT may take to say where a peer is before a dial.
constexpr Duration kPeerLookupTimeout = Duration::seconds(10);

using RouteTable = runtime::MessageTable<Future<void>(P2PCoordinatorActor&)>;

// One handler for several classes, each handed over as the message it is.
template <class... Ts, class F>
void routeEach(RouteTable& table, F route) {
  (table.on<Ts>([route](P2PCoordinatorActor& self, std::shared_ptr<const Ts> message) {
    return route(self, runtime::MessagePtr(std::move(message)));
  }),
   ...);
}

}  // namespace

void P2PCoordinatorActor::tellTo(const runtime::ActorRefPtr& actor, runtime::MessagePtr message) {
  // No actor (the feature is off, or not yet initialised): dropped.
  if (actor) actor->tell(std::move(message));
}

Future<void> P2PCoordinatorActor::route(runtime::MessagePtr message) {
  static const RouteTable table = [] {
    RouteTable t(runtime::UnknownMessage::ignored);
    t.on<InitializeP2PMessage>(&P2PCoordinatorActor::handleInitialize)
        .on<StartP2PMessage>(&P2PCoordinatorActor::handleStart)
        .on<StopP2PMessage>(&P2PCoordinatorActor::handleStop)
        .on<GetStatsCommand>(&P2PCoordinatorActor::handleGetStats)
        .on<InitiatePaymentCommand>(&P2PCoordinatorActor::handleInitiatePayment)
        .on<InitiateTokenStampCommand>(&P2PCoordinatorActor::handleInitiateTokenStamp)
        .on<InitiateTokenTransferCommand>(&P2PCoordinatorActor::handleInitiateTokenTransfer)
        .on<ChannelSendCommand>(&P2PCoordinatorActor::handleChannelSend)
        .on<SendStreamPingCommand>(&P2PCoordinatorActor::handleSendStreamPing)
        .on<GetRecordingStatusCommand>(&P2PCoordinatorActor::handleGetRecordingStatus)
        .on<StartRecordingCommand>(&P2PCoordinatorActor::handleStartRecording)
        .on<StopRecordingCommand>(&P2PCoordinatorActor::handleStopRecording)
        .on<TrackPlayCommand>(&P2PCoordinatorActor::handleTrackPlay)
        .on<GetPlaybackUrlCommand>(&P2PCoordinatorActor::handleGetPlaybackUrl)
        .on<QueryRecordingsCommand>(&P2PCoordinatorActor::handleQueryRecordings)
        .on<QueryPopularHostsCommand>(&P2PCoordinatorActor::handleQueryPopularHosts)
        .on<QueryTrendingTopicsCommand>(&P2PCoordinatorActor::handleQueryTrendingTopics)
        .on<QueryLiveRoomsCommand>(&P2PCoordinatorActor::handleQueryLiveRooms)
        .on<SendSessionQueryCommand>(&P2PCoordinatorActor::handleSendSessionQuery)
        .on<SendAdminRequestCommand>(&P2PCoordinatorActor::handleSendAdminRequest)
        .on<SendRoomRequestCommand>(&P2PCoordinatorActor::handleSendRoomRequest)
        .on<SendTokenRequestCommand>(&P2PCoordinatorActor::handleSendTokenRequest)
        .on<RegisterPaymentXpubCommand>(&P2PCoordinatorActor::handleRegisterPaymentXpub)
        .on<PeerConnectionsQueryCommand>([](P2PCoordinatorActor& self, const PeerConnectionsQueryCommand& query) {
          self.handlePeerConnections(query);
          return makeReadyFuture();
        });
    routeEach<PingPeerCommand, ProtectPeerCommand, UnprotectPeerCommand, AddPeerAddressesCommand>(
        t, [](P2PCoordinatorActor& self, runtime::MessagePtr m) {
          self.tellTo(self.networkActor_, std::move(m));
          return makeReadyFuture();
        });
    routeEach<FindPeerCommand, DHTFindProvidersCommand>(t, [](P2PCoordinatorActor& self, runtime::MessagePtr m) {
      self.tellTo(self.dhtActor_, std::move(m));
      return makeReadyFuture();
    });
    routeEach<SubscribeTopicCommand, PublishToTopicCommand, SendMessageCommand>(
        t, [](P2PCoordinatorActor& self, runtime::MessagePtr m) {
          self.tellTo(self.messageActor_, std::move(m));
          return makeReadyFuture();
        });
    routeEach<BellwakeGetDocumentCommand, BellwakeHeadDocumentCommand>(
        t, [](P2PCoordinatorActor& self, runtime::MessagePtr m) {
          self.routeDocumentRead(std::move(m));
          return makeReadyFuture();
        });
    routeEach<BellwakeSendMessageCommand, BellwakeRetrieveMessagesCommand, BellwakeMarkDeliveredCommand,
              BellwakeDeleteMessagesCommand, BellwakeExpungeCommand, BellwakeClaimMessageCommand,
              BellwakeCreateMailboxCommand, BellwakeDeleteMailboxCommand, BellwakeListMailboxesCommand,
              BellwakeGetMailboxInfoCommand, BellwakeUpdateMailboxConfigCommand, BellwakeGrantAccessCommand,
              BellwakeRevokeAccessCommand, BellwakeListAccessCommand, BellwakePutDocumentCommand,
              BellwakeSetDocumentVisibilityCommand, BellwakeDeleteDocumentCommand, BellwakeDeleteOwnDocumentsCommand,
              BellwakeCreateFeedCommand, BellwakeAppendFeedEntryCommand, BellwakeGetFeedEntriesCommand,
              BellwakeBatchGetFeedEntriesCommand, DirectoryJoinCommand, DirectoryLeaveCommand, DirectoryBrowseCommand,
              PresenceTrackCommand, PresenceUntrackCommand, PresenceQueryCommand>(
        t, [](P2PCoordinatorActor& self, runtime::MessagePtr m) {
          self.routeRelayCommand(std::move(m));
          return makeReadyFuture();
        });
    routeEach<WalletCreateInvoiceResponse, WalletPayInvoiceResponse, WalletValidateBEEFResponse>(
        t, [](P2PCoordinatorActor& self, runtime::MessagePtr m) {
          self.handleWalletResponse(std::dynamic_pointer_cast<const P2PIsolateMessage>(m));
          return makeReadyFuture();
        });
    // The entry does not short-cut the stamp family's answers: they come
    // here, and without this the issuer's stamp would wait for them until
    // its wallet request timed out.
    routeEach<WalletValidateStampRequestResponse, WalletBuildStampTxResponse>(
        t, [](P2PCoordinatorActor& self, runtime::MessagePtr m) {
          routeWalletAnswer(WalletAnswerTargets{self.paymentProtocol_, self.tokenTransferProtocol_,
                                                self.tokenStampProtocol_},
                            std::dynamic_pointer_cast<const P2PIsolateMessage>(m));
          return makeReadyFuture();
        });
    t.otherwise([](P2PCoordinatorActor&, const runtime::Message& m) {
      routingInfo("Unknown message type: " + m.typeName());
      return makeReadyFuture();
    });
    return t;
  }();
  // Not a coroutine of its own: onMessage, which holds the message, awaits
  // the handler directly.
  return table.dispatch(*this, *message);
}

// ---- relay ----

void P2PCoordinatorActor::routeRelayCommand(runtime::MessagePtr message) {
  const std::string name = message->typeName();
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  routingInfo("🔀 ========== ROUTING BELLWAKE MESSAGE ==========");
  routingInfo("🔀 Message type: " + name);
  routingInfo("🔀 Is BellwakeRetrieveMessagesCommand: " + flag(name == "BellwakeRetrieveMessagesCommand"));
  routingInfo("🔀 BellwakeActor null: " + flag(bellwakeActor_ == nullptr));
  if (!bellwakeActor_) {
    routingInfo("❌ BellwakeActor is null! Cannot route message.");
  } else {
    routingInfo("✅ BellwakeActor exists, sending via tell()");
    bellwakeActor_->tell(std::move(message));
    routingInfo("✅ Message sent to BellwakeActor");
  }
  routingInfo("🔀 ========================================");
}

void P2PCoordinatorActor::routeDocumentRead(runtime::MessagePtr message) {
  routingInfo("🔀 Routing document fetch to pool: " + message->typeName());
  if (documentFetchPool_) {
    documentFetchPool_->tell(std::move(message));
  } else if (bellwakeActor_) {
    routingInfo("⚠️  Document fetch pool not available, falling back to BellwakeActor");
    bellwakeActor_->tell(std::move(message));
  } else {
    routingInfo("❌ No actor available for document fetch");
  }
}

// ---- the DHT lookup before a dial ----

Future<void> P2PCoordinatorActor::lookUpPeer(std::string peerId, std::string purpose, std::string failurePurpose,
                                             std::optional<std::string> notFoundPurpose) {
  const runtime::ActorRefPtr dht = dhtActor_;
  if (!dht) co_return;
  routingInfo("🔍 Looking up peer addresses for " + purpose + "...");
  std::string failure;
  try {
    auto request = std::make_shared<internal::LookupPeerRequest>(std::move(peerId));
    const runtime::MessagePtr answer = co_await dht->ask(std::move(request), kPeerLookupTimeout);
    const auto response = std::dynamic_pointer_cast<const internal::LookupPeerResponse>(answer);
    if (response && response->record) {
      routingInfo("📍 Found " + std::to_string(response->record->addresses.size()) + " addresses");
    } else if (notFoundPurpose) {
      routingInfo("⚠️ DHT lookup returned no addresses, " + *notFoundPurpose + " may fail");
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  // The answer is only logged: the protocol dials with what the peer store
  // knows either way.
  if (!failure.empty()) routingInfo("⚠️ DHT lookup failed: " + failure + ", attempting " + failurePurpose + " anyway");
}

// ---- payment ----

Future<void> P2PCoordinatorActor::handleInitiatePayment(std::shared_ptr<const InitiatePaymentCommand> command) {
  std::string failure;
  try {
    co_await paymentSteps(command);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure.empty()) co_return;
  routingFailure("❌ Payment initiation failed: " + failure);
  parts_.sendToMain(std::make_shared<PaymentFailedEvent>(PaymentFailedKeys{.sessionId = "unknown",
                                                                           .error = failure,
                                                                           .requestId = command->requestId,
                                                                           .stage = std::string(payment_stage::kConnect)}));
}

Future<void> P2PCoordinatorActor::paymentSteps(std::shared_ptr<const InitiatePaymentCommand> command) {
  routingInfo("💰 Initiating payment to " + command->recipientPeerId);
  const std::shared_ptr<p2p::Host> host = host_;
  if (!host) throw StateError("Host not available");
  const auto payment = std::dynamic_pointer_cast<PaymentProtocol>(paymentProtocol_);
  if (!payment) throw StateError("Payment protocol not registered");
  p2p::PeerId peer = peerOf(command->recipientPeerId);
  // Checked before any lookup or stream: a malformed amount opens nothing.
  BigInt amount = BigInt::parse(command->amountSats);
  co_await lookUpPeer(command->recipientPeerId, "payment", "payment", std::string("payment"));
  auto session = payment->initiatePayment(host, std::move(peer), std::move(amount), command->description,
                                          command->requestId, command->toWallet, command->walletId);
  const std::string sessionId = co_await std::move(session);
  routingInfo("✅ Payment session finished: " + sessionId);
}

// ---- tokens ----

Future<void> P2PCoordinatorActor::handleInitiateTokenStamp(std::shared_ptr<const InitiateTokenStampCommand> command) {
  std::string failure;
  try {
    co_await tokenStampSteps(command);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure.empty()) co_return;
  routingFailure("❌ Token stamp initiation failed: " + failure);
  parts_.sendToMain(std::make_shared<TokenStampFailedEvent>(
      TokenStampFailedKeys{.sessionId = "unknown", .error = failure, .tokenIdHex = command->tokenIdHex}));
}

Future<void> P2PCoordinatorActor::tokenStampSteps(std::shared_ptr<const InitiateTokenStampCommand> command) {
  routingInfo("🪙 Initiating token stamp to " + command->issuerPeerId);
  const std::shared_ptr<p2p::Host> host = host_;
  if (!host) throw StateError("Host not available");
  const auto stamp = std::dynamic_pointer_cast<TokenStampProtocol>(tokenStampProtocol_);
  if (!stamp) throw StateError("Token stamp protocol not registered");
  p2p::PeerId peer = peerOf(command->issuerPeerId);
  co_await lookUpPeer(command->issuerPeerId, "stamp", "stamp", std::nullopt);
  auto session = stamp->initiateStamp(host, std::move(peer), *command);
  const std::string sessionId = co_await std::move(session);
  routingInfo("✅ Token stamp session initiated: " + sessionId);
}

Future<void> P2PCoordinatorActor::handleInitiateTokenTransfer(
    std::shared_ptr<const InitiateTokenTransferCommand> command) {
  std::string failure;
  try {
    co_await tokenTransferSteps(command);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure.empty()) co_return;
  routingFailure("❌ Token transfer initiation failed: " + failure);
  parts_.sendToMain(std::make_shared<TokenTransferFailedEvent>(
      TokenTransferFailedKeys{.sessionId = "unknown", .error = failure, .tokenUuid = command->tokenUuid}));
}

Future<void> P2PCoordinatorActor::tokenTransferSteps(std::shared_ptr<const InitiateTokenTransferCommand> command) {
  routingInfo("🪙 Initiating token transfer to " + command->recipientPeerId);
  const std::shared_ptr<p2p::Host> host = host_;
  if (!host) throw StateError("Host not available");
  const auto transfer = std::dynamic_pointer_cast<TokenTransferProtocol>(tokenTransferProtocol_);
  if (!transfer) throw StateError("Token transfer protocol not registered");
  p2p::PeerId peer = peerOf(command->recipientPeerId);
  co_await lookUpPeer(command->recipientPeerId, "token transfer", "transfer", std::nullopt);
  auto session = transfer->initiateTransfer(host, std::move(peer), *command);
  const std::string sessionId = co_await std::move(session);
  routingInfo("✅ Token transfer session initiated: " + sessionId);
}

// ---- channel ----

Future<void> P2PCoordinatorActor::handleChannelSend(std::shared_ptr<const ChannelSendCommand> command) {
  std::string failure;
  try {
    co_await channelSteps(command);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure.empty()) co_return;
  routingFailure("❌ Channel message send failed: " + failure);
  parts_.sendToMain(std::make_shared<ChannelProtocolErrorEvent>(
      ChannelProtocolErrorKeys{.channelId = command->channelId,
                               .errorCode = "send_failed",
                               .message = "Failed to send channel message: " + failure}));
}

Future<void> P2PCoordinatorActor::channelSteps(std::shared_ptr<const ChannelSendCommand> command) {
  // The key shares its name with the catalogue's own messageType().
  const std::string& messageType = static_cast<const ChannelSendKeys&>(*command).messageType;
  routingInfo("📤 Sending channel message to " + command->targetPeerId);
  routingInfo("   Type: " + messageType);
  const std::shared_ptr<p2p::Host> host = host_;
  if (!host) throw StateError("Host not available");
  // Held for the send: a later start replaces the protocol objects.
  const std::shared_ptr<ProtocolHandler> protocol = channelProtocol_;
  auto* sender = dynamic_cast<ChannelSender*>(protocol.get());
  if (sender == nullptr) throw StateError("Channel protocol not registered");
  co_await lookUpPeer(command->targetPeerId, "channel send", "channel send", std::string("channel send"));
  auto sent = sender->sendChannelMessage(host, command->targetPeerId, messageType, command->payload);
  co_await std::move(sent);
  // Also after a failed delivery, which the protocol reports itself.
  routingInfo("✅ Channel message sent");
}

// ---- stream ping ----

Future<void> P2PCoordinatorActor::handleSendStreamPing(std::shared_ptr<const SendStreamPingCommand> command) {
  routingInfo("🏓 Sending stream ping to " + command->targetPeerId);
  EventLoop& loop = EventLoop::currentOrThrow();
  const Duration began = loop.now();
  std::string failure;
  std::int64_t roundTrip = 0;
  try {
    const std::shared_ptr<p2p::Host> host = host_;
    if (!host) throw StateError("Host not available");
    std::shared_ptr<ProtocolHandler> protocol;
    for (const auto& [id, handler] : protocolHandlers_) {
      if (id == kPingProtocol.id) protocol = handler;
    }
    auto* sender = dynamic_cast<PingSender*>(protocol.get());
    if (sender == nullptr) throw StateError("Ping protocol not registered");
    p2p::PeerId peer = peerOf(command->targetPeerId);
    ValueMapBuilder ping;
    ping.set("type", Value("ping"));
    ping.set("pingId", Value(command->pingId));
    ping.set("timestamp", Value(loop.wallNow().toLocal().toIso8601String()));
    // The answer's content is not examined: that it came is the pong.
    auto answered = sender->sendRequest(host, std::move(peer), std::move(ping).build());
    co_await std::move(answered);
    roundTrip = (loop.now() - began).inMilliseconds();
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure.empty()) {
    routingFailure("❌ Stream ping failed: " + failure);
    parts_.sendToMain(std::make_shared<StreamPongReceivedEvent>(StreamPongReceivedKeys{
        .pingId = command->pingId, .fromPeerId = command->targetPeerId, .roundTripMs = 0, .success = false,
        .error = failure}));
    co_return;
  }
  routingInfo("✅ Stream ping successful: " + std::to_string(roundTrip) + "ms");
  parts_.sendToMain(std::make_shared<StreamPongReceivedEvent>(StreamPongReceivedKeys{
      .pingId = command->pingId, .fromPeerId = command->targetPeerId, .roundTripMs = roundTrip, .success = true}));
}

// ---- peer ids ----

p2p::PeerId P2PCoordinatorActor::peerOf(const std::string& text) {
  // A handful of contacts at a time: a small table, emptied when it fills.
  constexpr std::size_t kRemembered = 64;
  if (auto found = peerIds_.find(text); found != peerIds_.end()) return found->second;
  p2p::PeerId peer = p2p::PeerId::fromText(text);
  if (peerIds_.size() >= kRemembered) peerIds_.clear();
  peerIds_.emplace(text, peer);
  return peer;
}

// ---- connections ----

void P2PCoordinatorActor::handlePeerConnections(const PeerConnectionsQueryCommand& query) {
  std::vector<ValueMap> connections;
  if (host_) {
    try {
      const p2p::PeerId peer = peerOf(query.peerId);
      for (const p2p::ConnectionInfo& c : host_->connections(peer)) {
        if (!c.closed) connections.push_back(peerConnectionMap(c));
      }
    } catch (const std::exception& e) {
      // What was listed before the error stays.
      routingInfo("Cannot list connections to " + query.peerId + ": " + errorText(e));
    }
  }
  parts_.sendToMain(std::make_shared<PeerConnectionsResponseEvent>(
      PeerConnectionsResponseKeys{.peerId = query.peerId, .connections = std::move(connections)}, query.messageId()));
}

// ---- wallet answers before the router ----

void P2PCoordinatorActor::handleWalletResponse(const P2PMessagePtr& answer) {
  try {
    routingInfo("📦 Routing wallet response to payment protocol");
    auto* payment = dynamic_cast<WalletAnswerHandler*>(paymentProtocol_.get());
    if (payment == nullptr) {
      routingInfo("⚠️  Payment protocol not available");
      return;
    }
    payment->handleWalletResponse(answer);
    routingInfo("✅ Wallet response routed");
  } catch (const std::exception& e) {
    routingFailure("❌ Error routing wallet response: " + errorText(e));
  }
}

}  // namespace qm::app::p2p_worker
