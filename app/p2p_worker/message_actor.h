#pragma once

// `MessageActor` ("message-actor"): the owner of the worker's GossipSub
// service. It creates the service over the network actor's host, signing
// every message with the identity's key (strict signing), starts it, and
// hands it out to the coordinator, which gives it to the relay client's
// presence tracking. For the user-interface side it publishes a map as the
// UTF-8 bytes of its JSON text, subscribes to topics and forwards each
// message of a subscribed topic as a TopicMessageEvent whose data is
// {"raw": the payload as text} (a payload that is not UTF-8 is dropped).
// Direct sending to one peer is not offered: the command is answered
// "Direct messaging not yet implemented" and nothing is sent.
//
// States: new (no service), created, running, stopped. Publish and
// subscribe work only while running and otherwise answer "PubSub not
// available". Stopping cancels every topic listener (nothing more is
// forwarded) but leaves the service and its topic memberships as they are,
// for the relay client that shares it; a later start does not bring the
// listeners back. A second subscription to a topic replaces the listener
// kept for it and cancels the earlier one, so each message is forwarded
// once and a stop silences every topic.
//
// One message at a time; answers go to the sender of the message in hand;
// status events to the user-interface side have fresh ids. Logs go to the
// logger "MessageActor", each line beginning "[MessageActor] ".

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/p2p_worker/send_to_main.h"
#include "app/p2p_worker/worker_messages.h"
#include "runtime/actor.h"
#include "runtime/actor_ref.h"

namespace qm {
template <class T>
class StreamSubscription;
}
namespace qm::p2p {
struct PubsubMessage;
}

namespace qm::app::p2p_worker {

class MessageActor final : public runtime::Actor {
 public:
  static constexpr const char* kName = "message-actor";

  explicit MessageActor(SendToMain sendToMain);
  ~MessageActor() override;

  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  Future<void> postStop() override;

  bool isStarted() const { return started_; }
  std::size_t listenedTopics() const { return listeners_.size(); }

 // One topic's subscription with the reader forwarding it.
  struct Listener;

 private:

  Future<void> handleCreatePubSub(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::CreatePubSubCommand> command);
  Future<void> handleStartPubSub(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::StartPubSubCommand> command);
  Future<void> handleStopPubSub(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::StopPubSubCommand> command);
  Future<void> handleGetPubSub(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::GetPubSubCommand> command);
  Future<void> handlePublishToTopic(runtime::ActorRefPtr replyTo, std::shared_ptr<const PublishToTopicCommand> command);
  Future<void> handleSubscribeTopic(runtime::ActorRefPtr replyTo, std::shared_ptr<const SubscribeTopicCommand> command);
  Future<void> handleSendMessage(runtime::ActorRefPtr replyTo, std::shared_ptr<const SendMessageCommand> command);
  void cancelListeners();
  void status(std::string_view status, std::string message);
  bool running() const { return started_ && pubSub_ != nullptr; }

  SendToMain sendToMain_;
  // What the service needs to outlive it: the host and the signing key.
  std::shared_ptr<p2p::Host> host_;
  std::shared_ptr<const p2p::KeyPair> keyPair_;
  std::shared_ptr<p2p::GossipSub> pubSub_;
  bool started_ = false;
  std::map<std::string, std::shared_ptr<Listener>> listeners_;
};

// Forwards one message of `topic` to the user-interface side: the payload
// as UTF-8 text under "raw", the signer's peer id and the loop's local
// time. Nothing is sent for a payload that is not valid UTF-8.
void forwardTopicMessage(const SendToMain& sendToMain, const std::string& topic, const p2p::PubsubMessage& message);

}  // namespace qm::app::p2p_worker
