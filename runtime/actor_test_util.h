#pragma once

// Small messages, actors and a fixture shared by the actor runtime's tests.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "runtime/actor_system.h"
#include "runtime/message_dispatch.h"
#include "runtime/message_family.h"
#include "runtime/system_messages.h"

namespace qm::runtime::testing {

// A message carrying a text.
class Note final : public MessageOf<Note> {
 public:
  explicit Note(std::string text) : text(std::move(text)) {}
  std::string text;
};

// A reply carrying a text.
class Reply final : public ReplyOf<Reply> {
 public:
  explicit Reply(std::string text) : text(std::move(text)) {}
  std::string text;
};

inline MessagePtr note(std::string text) { return std::make_shared<Note>(std::move(text)); }

// The text of a Note or a Reply, "<Terminated>" for a Terminated notice,
// "<null>" for no payload, else the type name in angle brackets.
inline std::string textOf(const MessagePtr& m) {
  if (!m) return "<null>";
  static const auto texts = MessageTable<std::string()>(UnknownMessage::ignored)
                                .on<Note>([](const Note& n) { return n.text; })
                                .on<Reply>([](const Reply& r) { return r.text; })
                                .on<TextMessage>([](const TextMessage& t) { return t.text(); })
                                .otherwise([](const Message& other) { return "<" + other.typeName() + ">"; });
  return texts.dispatch(*m);
}

// An actor whose behaviour is given as functions. The handler's captures live
// in the actor, which the system keeps alive while a message is handled.
class ScriptedActor : public Actor {
 public:
  using Handler = std::function<Future<void>(ScriptedActor& self, MessagePtr message)>;
  using Hook = std::function<Future<void>(ScriptedActor& self)>;

  explicit ScriptedActor(Handler onMessage, Hook preStart = nullptr, Hook postStop = nullptr)
      : onMessage_(std::move(onMessage)), preStart_(std::move(preStart)), postStop_(std::move(postStop)) {}

  Future<void> preStart() override { return preStart_ ? preStart_(*this) : makeReadyFuture(); }
  Future<void> onMessage(MessagePtr message) override { return onMessage_(*this, std::move(message)); }
  Future<void> postStop() override { return postStop_ ? postStop_(*this) : makeReadyFuture(); }

 private:
  Handler onMessage_;
  Hook preStart_;
  Hook postStop_;
};

// A shared, ordered record of what happened.
using Journal = std::shared_ptr<std::vector<std::string>>;
inline Journal newJournal() { return std::make_shared<std::vector<std::string>>(); }

// An actor that writes "<name>:<text>" for every message it handles.
inline ActorFactory recorder(Journal journal, std::string name) {
  return [journal, name] {
    return std::make_shared<ScriptedActor>([journal, name](ScriptedActor&, MessagePtr m) {
      journal->push_back(name + ":" + textOf(m));
      return makeReadyFuture();
    });
  };
}

// The error text of a failed future ("" when it did not fail).
template <class T>
std::string errorOf(const Future<T>& f) {
  if (!f.isCompleted() || !f.hasError()) return "";
  return errorText(f.error());
}

// A virtual-time loop with one actor system on it.
class ActorTest : public ::testing::Test {
 protected:
  template <class T>
  T run(const Future<T>& f) {
    return loop->runUntilComplete(f);
  }
  std::shared_ptr<LocalActorRef> spawn(std::string id, ActorFactory factory) {
    return run(system->spawn(std::move(id), std::move(factory)));
  }
  void idle() { loop->runUntilIdle(); }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::unique_ptr<LocalActorSystem> system = std::make_unique<LocalActorSystem>();
};

}  // namespace qm::runtime::testing
