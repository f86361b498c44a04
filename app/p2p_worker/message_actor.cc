/*
 * Turns the commands an actor receives into calls on one shared GossipSub service. onMessage picks
 * a handler by message type; the create, start, stop and get handlers answer the sender, while
 * publish, subscribe and send report through sendToMain_ as status events. Create must come before
 * start, and start before publish or subscribe, since running() tests both pubSub_ and started_. A
 * subscription gets its own forwardMessages coroutine, which runs beside the actor and hands
 * payloads to forwardTopicMessage until its listener is cancelled.
 */
#include "app/p2p_worker/message_actor.h"

#include <exception>
#include <string>
#include <utility>

#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/utf8.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/host.h"
#include "platform/p2p/key_pair.h"
#include "platform/value/json.h"
#include "runtime/message_dispatch.h"

namespace qm::app::p2p_worker {
namespace {

Logger& messageLog() { return Logger::get("MessageActor"); }
void messageInfo(const std::string& line) { messageLog().info("[MessageActor] " + line); }
// A failure line, then the stack where it was met as a line of its own.
void messageFailure(const std::string& line) {
  messageInfo(line);
  messageLog().info(currentStackTrace());
}

// The service with what it refers to: the host and the signing key live as
// long as anyone holds the service.
struct HeldPubSub {
  HeldPubSub(std::shared_ptr<p2p::Host> h, std::shared_ptr<const p2p::KeyPair> k)
      : host(std::move(h)), keyPair(std::move(k)), pubSub(*host, *keyPair) {}
  std::shared_ptr<p2p::Host> host;
  std::shared_ptr<const p2p::KeyPair> keyPair;
  // Declared last because it refers to the two members above: members are destroyed in reverse
  // order, so the service goes before the host and key. The constructor reads *host and *keyPair
  // from the members, since h and k are already moved from.
  p2p::GossipSub pubSub;
};

}  // namespace

// One topic's subscription and the reader that forwards its messages.
struct MessageActor::Listener {
  explicit Listener(StreamSubscription<p2p::PubsubMessage> s) : subscription(std::move(s)) {}
  StreamSubscription<p2p::PubsubMessage> subscription;
};

namespace {

// Reads the topic's messages until the listener is cancelled.
Future<void> forwardMessages(std::shared_ptr<MessageActor::Listener> listener, std::string topic, SendToMain send);

}  // namespace

void forwardTopicMessage(const SendToMain& sendToMain, const std::string& topic, const p2p::PubsubMessage& message) {
  try {
    std::string text(message.data.begin(), message.data.end());
    // Throws on invalid UTF-8 before any event is built, so the catch below turns such a payload
    // into a log line and nothing else.
    crypto::requireUtf8(text);
    const std::string sender = message.from.toText();
    ValueMapBuilder data;
    data.set("raw", Value(std::move(text)));
    const DateTime receivedAt = EventLoop::currentOrThrow().wallNow().toLocal();
    sendToMain(std::make_shared<TopicMessageEvent>(TopicMessageKeys{
        .topic = topic, .senderPeerId = sender, .data = std::move(data).build(), .receivedAt = receivedAt}));
    messageLog().fine("[MessageActor] 📩 Received message on topic: " + topic + " from " + sender);
  } catch (const std::exception& e) {
    // Swallowing the failure keeps the reader alive: an exception leaving here would end the loop
    // in forwardMessages, and one bad payload would silence the topic.
    messageInfo("⚠️  Error handling topic message: " + errorText(e));
  }
}

namespace {

// The parameters are taken by value because this coroutine runs on after handleSubscribeTopic
// returns: its frame needs its own topic, callback and share of the listener. An empty optional
// from next() ends the loop.
Future<void> forwardMessages(std::shared_ptr<MessageActor::Listener> listener, std::string topic, SendToMain send) {
  while (std::optional<p2p::PubsubMessage> message = co_await listener->subscription.next()) {
    forwardTopicMessage(send, topic, *message);
  }
}

}  // namespace

MessageActor::MessageActor(SendToMain sendToMain) : sendToMain_(std::move(sendToMain)) {}

MessageActor::~MessageActor() { cancelListeners(); }

Future<void> MessageActor::preStart() {
  messageInfo("Message actor started in P2P isolate");
  return makeReadyFuture();
}

Future<void> MessageActor::postStop() {
  cancelListeners();
  messageInfo("🛑 Message actor stopped");
  return makeReadyFuture();
}

void MessageActor::cancelListeners() {
  // Cancelling has to come before the clear: each reader coroutine holds its own share of its
  // listener, so dropping the map entries alone would leave the subscriptions open and the readers
  // forwarding.
  for (auto& [topic, listener] : listeners_) listener->subscription.cancel();
  listeners_.clear();
}

void MessageActor::status(std::string_view status, std::string message) {
  sendToMain_(std::make_shared<P2PStatusEvent>(P2PStatusKeys{.status = std::string(status), .message = std::move(message)}));
}

Future<void> MessageActor::onMessage(runtime::MessagePtr message) {
  using Table = runtime::MessageTable<Future<void>(MessageActor&, runtime::ActorRefPtr)>;
  // Built once, on the first call, and shared by every MessageActor, which is why it holds member
  // pointers and dispatch is given the actor.
  static const Table table = Table(runtime::UnknownMessage::ignored)
                                 .on<internal::CreatePubSubCommand>(&MessageActor::handleCreatePubSub)
                                 .on<internal::StartPubSubCommand>(&MessageActor::handleStartPubSub)
                                 .on<internal::StopPubSubCommand>(&MessageActor::handleStopPubSub)
                                 .on<internal::GetPubSubCommand>(&MessageActor::handleGetPubSub)
                                 .on<PublishToTopicCommand>(&MessageActor::handlePublishToTopic)
                                 .on<SubscribeTopicCommand>(&MessageActor::handleSubscribeTopic)
                                 .on<SendMessageCommand>(&MessageActor::handleSendMessage)
                                 .otherwise([](MessageActor&, runtime::ActorRefPtr, const runtime::Message& m) {
                                   messageInfo("Unknown message type: " + m.typeName());
                                   return makeReadyFuture();
                                 });
  if (!message) co_return;
  messageInfo("📨 Received message: " + message->typeName());
  runtime::ActorRefPtr replyTo = context().sender();
  std::string failure;
  try {
    // What a handler does not catch itself, such as a jsonEncode failure in handleSendMessage,
    // ends up in the catch below and is only logged; no reply or status goes out for it.
    co_await table.dispatch(*this, std::move(replyTo), *message);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure.empty()) messageFailure("❌ Error handling message: " + failure);
}

Future<void> MessageActor::handleCreatePubSub(runtime::ActorRefPtr replyTo,
                                              std::shared_ptr<const internal::CreatePubSubCommand> command) {
  messageInfo("🚀 Creating PubSub...");
  runtime::MessagePtr reply;
  try {
    // HeldPubSub dereferences both pointers, so a null one becomes an exception here, and from
    // there a failed response.
    if (!command->host) throw StateError("No host to create PubSub on");
    if (!command->keyPair) throw StateError("No key pair to sign with");
    // Default GossipSub parameters; every message signed (strict signing).
    auto held = std::make_shared<HeldPubSub>(command->host, command->keyPair);
    // The aliasing constructor: the pointer addresses the service but shares ownership of the
    // whole HeldPubSub. Whoever gets pubSub_ from handleGetPubSub therefore keeps the host and key
    // alive too, even after this actor is gone.
    pubSub_ = std::shared_ptr<p2p::GossipSub>(held, &held->pubSub);
    // A new service has not been started, so running() refuses publish and subscribe until the
    // next start. A creation that throws above leaves both members as they were.
    started_ = false;
    messageInfo("✅ PubSub created");
    reply = std::make_shared<internal::PubSubCreatedResponse>(true);
  } catch (const std::exception& e) {
    messageFailure("❌ PubSub creation failed: " + errorText(e));
    reply = std::make_shared<internal::PubSubCreatedResponse>(false, errorText(e));
  }
  if (replyTo) replyTo->tell(std::move(reply));
  co_return;
}

Future<void> MessageActor::handleStartPubSub(runtime::ActorRefPtr replyTo,
                                             std::shared_ptr<const internal::StartPubSubCommand>) {
  if (!pubSub_) {
    messageInfo("❌ Cannot start - PubSub not created");
    if (replyTo) replyTo->tell(std::make_shared<internal::PubSubStartedResponse>(false, "PubSub not created"));
    co_return;
  }
  if (started_) {
    // The coordinator never starts twice; an answer keeps an asker from
    // waiting out its time-out all the same.
    messageInfo("⚠️  PubSub already started");
    if (replyTo) replyTo->tell(std::make_shared<internal::PubSubStartedResponse>(true));
    co_return;
  }
  runtime::MessagePtr reply;
  try {
    messageInfo("🚀 Starting PubSub...");
    pubSub_->start();
    // Set only once start() has returned: if it throws, the flag stays false, running() keeps
    // refusing, and another start command tries again.
    started_ = true;
    messageInfo("✅ PubSub started");
    reply = std::make_shared<internal::PubSubStartedResponse>(true);
  } catch (const std::exception& e) {
    messageFailure("❌ PubSub start failed: " + errorText(e));
    reply = std::make_shared<internal::PubSubStartedResponse>(false, errorText(e));
  }
  if (replyTo) replyTo->tell(std::move(reply));
  co_return;
}

Future<void> MessageActor::handleStopPubSub(runtime::ActorRefPtr replyTo,
                                            std::shared_ptr<const internal::StopPubSubCommand>) {
  if (pubSub_ && started_) {
    messageInfo("🛑 Stopping PubSub...");
    // The service keeps running for the relay client that shares it; only
    // the forwarding to the user-interface side ends.
    cancelListeners();
    started_ = false;
    messageInfo("✅ PubSub stopped");
  }
  // Answered even when nothing was running, so an asker is not left waiting on a stop that had
  // nothing to do.
  if (replyTo) replyTo->tell(std::make_shared<internal::PubSubStoppedResponse>());
  co_return;
}

Future<void> MessageActor::handleGetPubSub(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::GetPubSubCommand>) {
  messageInfo(std::string("📮 GetPubSub request - _pubSub is ") + (pubSub_ ? "GossipSub" : "NULL"));
  if (replyTo) replyTo->tell(std::make_shared<internal::GetPubSubResponse>(pubSub_));
  co_return;
}

Future<void> MessageActor::handlePublishToTopic(runtime::ActorRefPtr, std::shared_ptr<const PublishToTopicCommand> command) {
  if (!running()) {
    status(p2p_status::kError, "PubSub not available");
    co_return;
  }
  try {
    messageInfo("📢 Publishing to topic: " + command->topic);
    // A map with n set to 1 becomes the 7 bytes {"n":1}, which a receiving actor forwards as text
    // without parsing them.
    const std::string text = jsonEncode(Value(command->data));
    pubSub_->publish(command->topic, crypto::Bytes(text.begin(), text.end()));
    status("topic_published", "Published to topic: " + command->topic);
    messageInfo("✅ Published to " + command->topic);
  } catch (const std::exception& e) {
    messageInfo("❌ Publish failed: " + errorText(e));
    status(p2p_status::kError, "Publish failed: " + errorText(e));
  }
}

Future<void> MessageActor::handleSubscribeTopic(runtime::ActorRefPtr, std::shared_ptr<const SubscribeTopicCommand> command) {
  if (!running()) {
    status(p2p_status::kError, "PubSub not available");
    co_return;
  }
  try {
    messageInfo("📬 Subscribing to topic: " + command->topic);
    // Subscribing before touching listeners_ means that a throw here leaves the topic's earlier
    // listener, if there is one, in place and forwarding.
    auto listener = std::make_shared<Listener>(pubSub_->subscribe(command->topic));
    // Not awaited, since the reader finishes only when its subscription ends; waiting for it would
    // hold up this handler and the actor's later messages.
    unawaited(forwardMessages(listener, command->topic, sendToMain_));
    // operator[] yields a null entry for a new topic, so only a resubscription has something to
    // cancel. Overwriting the entry would not stop the old reader, which holds its own share of
    // the listener, and each message would be forwarded twice.
    std::shared_ptr<Listener>& kept = listeners_[command->topic];
    if (kept) kept->subscription.cancel();
    kept = std::move(listener);
    status("topic_subscribed", "Subscribed to topic: " + command->topic);
    messageInfo("✅ Subscribed to " + command->topic);
  } catch (const std::exception& e) {
    messageInfo("❌ Subscribe failed: " + errorText(e));
    status(p2p_status::kError, "Subscribe failed: " + errorText(e));
  }
}

Future<void> MessageActor::handleSendMessage(runtime::ActorRefPtr, std::shared_ptr<const SendMessageCommand> command) {
  // The payload may be private: the line gives its size, never its content.
  const std::string size = std::to_string(jsonEncode(Value(command->payload)).size());
  messageInfo("📤 Send message to " + command->recipientPeerId + ": payload of " + size + " bytes");
  status(p2p_status::kInfo, "Direct messaging not yet implemented");
  co_return;
}

}  // namespace qm::app::p2p_worker
