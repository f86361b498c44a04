#pragma once

// The messages of the actor runtime: the `Message` base of everything that can
// be told to an actor and the `LocalMessage` envelope the system delivers.
// Concrete messages are declared with message_family.h; the runtime's own
// (`TextMessage`, `DeadLetter`, `Terminated`) are in system_messages.h.
//
// Messages are immutable once told and are passed around as
// `std::shared_ptr<const Message>`; they stay on the event loop that made them
// (only plain values cross between loops), so their lazily made ids need no
// locking.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "platform/log/datetime.h"

namespace qm::runtime {

class ActorRef;
using ActorRefPtr = std::shared_ptr<ActorRef>;

// A small number that names one declared message class within the process
// (runtime/message_family.h); dispatch tables are indexed by it. 0 is the id
// of every class not declared that way.
using MessageTypeId = std::uint32_t;
inline constexpr MessageTypeId kUndeclaredMessageType = 0;
// A new id, never 0; thread-safe.
MessageTypeId newMessageTypeId();
// The id of the class T, made on first use and the same for the whole run.
template <class T>
MessageTypeId messageTypeIdOf() {
  static const MessageTypeId id = newMessageTypeId();
  return id;
}

// The empty base of everything that can be told to an actor. Concrete
// messages are declared with runtime/message_family.h, which gives each class
// its type id; receivers dispatch on it with a MessageTable
// (runtime/message_dispatch.h).
class Message : public std::enable_shared_from_this<Message> {
 public:
  Message() = default;
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;
  virtual ~Message() = default;

  // The name of the message's type as error texts show it: the class name
  // without namespaces.
  virtual std::string typeName() const;

  // The id of the message's declared class; kUndeclaredMessageType for a
  // class not declared with message_family.h.
  virtual MessageTypeId messageTypeId() const { return kUndeclaredMessageType; }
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

  // The object the receiving actor gets. Replies and commands are their own
  // envelopes (ReplyOf and CommandOf of message_family.h return the object
  // itself), so a receiver gets the same object whether it was told bare or
  // re-wrapped.
  virtual MessagePtr payload() const { return payload_; }

  // Made on first read when none was given (a UUID nobody read is never
  // needed, and making one per tell would dominate the cost of a tell).
  const std::string& correlationId() const;
  const ActorRefPtr& replyTo() const { return replyTo_; }
  const DateTime& timestamp() const { return timestamp_; }
  const std::shared_ptr<Metadata>& metadata() const;
  const ActorRefPtr& sender() const { return sender_; }

 protected:
  // For envelopes that are their own payload (replies, commands: see
  // message_family.h), which override payload() to return themselves.
  // Defined out of line: inlined into every message class, moving the
  // empty options trips g++ 12's maybe-uninitialized false positive in
  // file-by-file builds.
  explicit LocalMessage(Options options);
  LocalMessage();

 private:
  MessagePtr payload_;
  ActorRefPtr sender_;
  ActorRefPtr replyTo_;
  mutable std::optional<std::string> correlationId_;  // until given or first read
  DateTime timestamp_;
  mutable std::shared_ptr<Metadata> metadata_;  // made on first read when not given
};

}  // namespace qm::runtime
