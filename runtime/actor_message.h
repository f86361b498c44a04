#pragma once

// The messages of the actor runtime: the `Message` base of everything that can
// be told to an actor, the `LocalMessage` envelope the system delivers, and the
// runtime's own notices (`DeadLetter`, `Terminated`).
//
// Messages are immutable once told and are passed around as
// `std::shared_ptr<const Message>`; they stay on the event loop that made them
// (only plain values cross between loops), so their lazily made ids need no
// locking.

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "platform/log/datetime.h"

namespace qm::runtime {

class ActorRef;
using ActorRefPtr = std::shared_ptr<ActorRef>;

// The empty base of everything that can be told to an actor. Polymorphic, so a
// receiver (or a typed ask) finds the concrete type with dynamic_cast.
class Message : public std::enable_shared_from_this<Message> {
 public:
  Message() = default;
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;
  virtual ~Message() = default;

  // The name of the message's type as error texts show it: the class name
  // without namespaces.
  virtual std::string typeName() const;
};
using MessagePtr = std::shared_ptr<const Message>;

// The class name of a C++ type without namespaces ("Foo" for qm::wallet::Foo,
// "Bar<Foo>" for a template instance).
std::string typeNameOf(const std::type_info& type);
template <class T>
std::string typeNameOf() {
  return typeNameOf(typeid(T));
}
// The type name of a payload as error texts show it; "Null" for no payload.
std::string payloadTypeName(const Message* payload);

// A plain text told as a message (the dead letter left by stopping an actor
// that does not exist carries one). Its type name is "String".
class TextMessage : public Message {
 public:
  explicit TextMessage(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  std::string typeName() const override { return "String"; }

 private:
  std::string text_;
};

// Free annotations of an envelope. Re-wrapped envelopes share the same map.
using Metadata = std::map<std::string, std::any>;

// A new random version-4 UUID in its canonical text form.
std::string newCorrelationId();
// The current local time of the calling thread's event loop (its virtual
// clock in tests), or the wall clock outside a loop.
DateTime actorNow();

// Everything but the payload; left out, a field takes its default: a new
// UUID v4 as correlation id, the loop's local time as timestamp, a new
// empty metadata map, and no sender or reply-to.
struct EnvelopeOptions {
  ActorRefPtr sender = nullptr;
  ActorRefPtr replyTo = nullptr;
  std::optional<std::string> correlationId = std::nullopt;
  std::optional<DateTime> timestamp = std::nullopt;
  std::shared_ptr<Metadata> metadata = nullptr;  // used itself, not copied
};

// The envelope in which every message travels.
class LocalMessage : public Message {
 public:
  using Options = EnvelopeOptions;

  explicit LocalMessage(MessagePtr payload, Options options = {});

  // The object the receiving actor gets. Classes that are messages in their
  // own right and extend LocalMessage (commands, replies) override it to
  // return the object itself (`shared_from_this()`), so a receiver gets the
  // same object whether it was told bare or re-wrapped.
  virtual MessagePtr payload() const { return payload_; }

  // Made on first read when none was given (a UUID nobody read is never
  // needed, and making one per tell would dominate the cost of a tell).
  const std::string& correlationId() const;
  const ActorRefPtr& replyTo() const { return replyTo_; }
  const DateTime& timestamp() const { return timestamp_; }
  const std::shared_ptr<Metadata>& metadata() const;
  const ActorRefPtr& sender() const { return sender_; }

 protected:
  // For subclasses that override payload() to return themselves.
  explicit LocalMessage(Options options) : LocalMessage(nullptr, std::move(options)) {}

 private:
  MessagePtr payload_;
  ActorRefPtr sender_;
  ActorRefPtr replyTo_;
  mutable std::optional<std::string> correlationId_;  // until given or first read
  DateTime timestamp_;
  mutable std::shared_ptr<Metadata> metadata_;  // made on first read when not given
};

// A message that could not be delivered: the message as it was told, an id of
// its own and the time it was made.
class DeadLetter : public Message {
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
class Terminated : public Message {
 public:
  Terminated() : time_(actorNow()) {}
  const std::string& id() const;
  const DateTime& time() const { return time_; }

 private:
  mutable std::string id_;
  DateTime time_;
};

}  // namespace qm::runtime
