#include "app/p2p_worker/p2p_isolate_coordinator.h"

#include <array>
#include <exception>
#include <utility>

#include "app/models/worker_entry_shutdown.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "runtime/actor_ref.h"
#include "runtime/actor_system.h"

namespace qm::app::p2p_worker {

namespace {

std::string isolateLine(std::string_view text) {
  std::string line = "[P2P Isolate] ";
  line += text;
  return line;
}

// The answers the worker's protocols wait for; the two answers of the stamp
// family are not among them and go to the root actor.
constexpr std::array<std::string_view, 9> kWalletResponseTypes = {
    "WalletCreateInvoiceResponse",     "WalletPayInvoiceResponse",
    "WalletValidateBEEFResponse",      "WalletGetReceiveAddressResponse",
    "WalletProvisionWitnessFundingResponse", "WalletBuildTokenTransferResponse",
    "WalletImportTokenBeefResponse",   "WalletBuildWitnessTxResponse",
    "PaymentNetworkResult",
};

}  // namespace

bool P2PIsolateCoordinator::isWalletResponseType(std::string_view type) {
  for (std::string_view t : kWalletResponseTypes) {
    if (t == type) return true;
  }
  return false;
}

void P2PIsolateCoordinator::start(SendPort mainSendPort, P2PIsolateOptions options) {
  auto self = std::make_shared<P2PIsolateCoordinator>(std::move(mainSendPort), std::move(options));
  self->log().info(isolateLine("🚀 Starting P2P isolate..."));
  // The first thing the user-interface side receives: the way in.
  self->mainSendPort_.send(self->receivePort_->sendPort());
  Future<void> initializing = self->initialize();
  (void)initializing;
}

Worker::Entry P2PIsolateCoordinator::workerEntry(P2PIsolateOptions options) {
  return [options = std::move(options)](SendPort mainSendPort) { start(std::move(mainSendPort), options); };
}

P2PIsolateCoordinator::P2PIsolateCoordinator(SendPort mainSendPort, P2PIsolateOptions options)
    : mainSendPort_(std::move(mainSendPort)), options_(std::move(options)) {
  logSink_ = std::make_unique<ScopedLogSink>(workerLogSink(logformat::p2pWorker, options_.logWrite));
  receivePort_ = std::make_unique<ReceivePort>();
}

P2PIsolateCoordinator::~P2PIsolateCoordinator() = default;

Logger& P2PIsolateCoordinator::log() const { return Logger::get(kLoggerName); }

void P2PIsolateCoordinator::registerWalletResponseHandler(WalletAnswerRouter handler) {
  walletResponseHandler_ = std::move(handler);
  log().info(isolateLine("Wallet response handler registered"));
}

Future<void> P2PIsolateCoordinator::initialize() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    registerP2PIsolateMessageTypes();
    log().info(isolateLine("🔧 Initializing actor system..."));
    actorSystem_ = std::make_unique<runtime::LocalActorSystem>();
    log().info(isolateLine("🎭 Spawning coordinator actor..."));
    // The actors hold the entry only weakly: the port's listener owns it.
    std::weak_ptr<P2PIsolateCoordinator> weak = self;
    SendToMain send = [weak](P2PMessagePtr message) {
      if (auto entry = weak.lock()) entry->sendToMain(message);
    };
    RegisterWalletResponseHandler registerHandler = [weak](WalletAnswerRouter handler) {
      if (auto entry = weak.lock()) entry->registerWalletResponseHandler(std::move(handler));
    };
    runtime::ActorFactory factory;
    if (options_.makeCoordinator) {
      factory = [make = options_.makeCoordinator, send, registerHandler]() { return make(send, registerHandler); };
    } else {
      factory = [makeParts = options_.parts, send, registerHandler]() -> std::shared_ptr<runtime::Actor> {
        P2PCoordinatorParts parts = makeParts ? makeParts() : P2PCoordinatorParts{};
        parts.sendToMain = send;
        parts.registerWalletResponseHandler = registerHandler;
        return std::make_shared<P2PCoordinatorActor>(std::move(parts));
      };
    }
    Future<std::shared_ptr<runtime::LocalActorRef>> spawned = actorSystem_->spawn(kCoordinatorName, factory);
    coordinator_ = co_await spawned;
    // Maps that arrived meanwhile waited in the port; they come now, in
    // order. The listener owns the entry until the port closes.
    receivePort_->listen([self](PortMessage value) { self->handleMessageFromMain(std::move(value)); });
    log().info(isolateLine("✅ P2P isolate ready and listening"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = errorText(failure);
    log().log(Level::INFO, isolateLine("❌ Initialization failed: " + text), std::nullopt, currentStackTrace());
    sendError(text);
    // The worker stays up (its port keeps it alive) and handles nothing;
    // what arrives is dropped instead of piling up in the port.
    receivePort_->listen([self](PortMessage) {});
  }
}

void P2PIsolateCoordinator::handleMessageFromMain(PortMessage value) {
  if (shuttingDown_) return;
  if (!value.isValue() || !value.value().isMap()) {
    log().info(isolateLine("⚠️  Received non-JSON message"));
    return;
  }
  const ValueMap& map = value.value().asMap();
  const Value* type = map.find("type");
  if (type != nullptr && type->isText() && type->asText() == "Shutdown") {
    shuttingDown_ = true;
    Future<void> stopping = shutdown();
    (void)stopping;
    return;
  }
  // A "type" that is missing or not text fails in the decoding, like an
  // unknown one: one error status, and the worker goes on.
  try {
    dispatch(P2PIsolateMessage::fromJson(map));
  } catch (...) {
    const std::string text = errorText(std::current_exception());
    log().log(Level::INFO, isolateLine("❌ Error processing message: " + text), std::nullopt, currentStackTrace());
    sendError(text);
  }
}

void P2PIsolateCoordinator::dispatch(P2PMessagePtr message) {
  if (walletResponseHandler_ && isWalletResponseType(message->messageType())) {
    log().info(isolateLine("Routing wallet response directly to protocol handler"));
    // A copy: the handler may register another one while it runs.
    WalletAnswerRouter handler = walletResponseHandler_;
    handler(std::move(message));
    return;
  }
  coordinator_->tell(std::make_shared<runtime::LocalMessage>(std::move(message)));
}

void P2PIsolateCoordinator::sendError(std::string text) {
  sendToMain(std::make_shared<P2PStatusEvent>(
      P2PStatusKeys{.status = std::string(p2p_status::kError), .message = std::move(text)}));
}

void P2PIsolateCoordinator::sendToMain(const P2PMessagePtr& message) {
  try {
    if (!mainSendPort_.send(Value(message->toJson()))) throw StateError("The main port is closed");
  } catch (...) {
    log().info(isolateLine("❌ Error sending to main: " + errorText(std::current_exception())));
  }
}

Future<void> P2PIsolateCoordinator::shutdown() {
  auto self = shared_from_this();
  log().info(isolateLine("🛑 Shutting down..."));
  Future<void> stopping = shutDownWorkerEntry({}, actorSystem_.get(), coordinator_, [this] { receivePort_->close(); },
                                              log(), isolateLine(""), options_.onStopStep);
  co_await stopping;
}

}  // namespace qm::app::p2p_worker
