#pragma once

// The actor runtime's own messages: the text of a dead letter, the dead
// letter itself and the notice told to watchers.

#include <string>

#include "platform/log/datetime.h"
#include "runtime/message_family.h"

namespace qm::runtime {

// A plain text told as a message (the dead letter left by stopping an actor
// that does not exist carries one). Its type name is "String".
class TextMessage final : public MessageOf<TextMessage> {
 public:
  explicit TextMessage(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  std::string typeName() const override { return "String"; }

 private:
  std::string text_;
};

// A message that could not be delivered: the message as it was told, an id of
// its own and the time it was made.
class DeadLetter final : public MessageOf<DeadLetter> {
 public:
  explicit DeadLetter(MessagePtr message) : message_(std::move(message)), time_(actorNow()) {}
  const MessagePtr& message() const { return message_; }
  const std::string& id() const;
  const DateTime& time() const { return time_; }

 private:
  MessagePtr message_;
  mutable std::string id_;
  DateTime time_;
};

// Told to each watcher of an actor when that actor stops. It does not name the
// stopped actor.
class Terminated final : public MessageOf<Terminated> {
 public:
  Terminated() : time_(actorNow()) {}
  const std::string& id() const;
  const DateTime& time() const { return time_; }

 private:
  mutable std::string id_;
  DateTime time_;
};

}  // namespace qm::runtime
