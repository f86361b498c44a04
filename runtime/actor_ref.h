#pragma once

// Actor addresses: the `ActorRef` interface, the `LocalActorRef` of a live
// actor, the per-actor `Mailbox`, the ask defaults `AskConfig` and the
// `DeadLetterQueue`. Everything here is used on its system's event loop only.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "platform/log/duration.h"
#include "platform/async/future.h"
#include "runtime/actor_message.h"

namespace qm::runtime {

// The ask defaults of a system.
struct AskConfig {
  Duration defaultTimeout = Duration::seconds(5);
  int maxRetries = 3;
  bool enableRetries = false;
  // Error types after which an attempt is repeated (when retries are enabled).
  std::vector<std::type_index> retryableErrors{typeid(TimeoutError)};

  // "AskConfig{defaultTimeout: 0:00:05.000000, maxRetries: 3, enableRetries: false}".
  std::string toString() const;
};

// The undeliverable messages, for inspection only: a FIFO ring that drops its
// oldest entry when full.
class DeadLetterQueue {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000;

  explicit DeadLetterQueue(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  void enqueue(MessagePtr message);
  std::size_t length() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }
  // Oldest first.
  const std::deque<MessagePtr>& entries() const { return entries_; }
  // Empties the queue; it stays usable.
  void dispose() { entries_.clear(); }

 private:
  std::size_t capacity_;
  std::deque<MessagePtr> entries_;
};

class Mailbox;

// What a mailbox calls when it has a new message: the owning system.
class MailboxScheduler {
 public:
  virtual void scheduleMailbox(const std::shared_ptr<Mailbox>& mailbox) = 0;

 protected:
  ~MailboxScheduler() = default;
};

struct ActorRecord;

// The unbounded FIFO of one actor id. It survives restarts and is disposed
// only when the actor stops.
class Mailbox : public std::enable_shared_from_this<Mailbox> {
 public:
  Mailbox(std::string actorId, MailboxScheduler* scheduler)
      : actorId_(std::move(actorId)), scheduler_(scheduler) {}

  const std::string& actorId() const { return actorId_; }
  // Dropped when disposed; otherwise appended, then the mailbox is scheduled.
  void enqueue(MessagePtr message);
  // The first message, or null when empty.
  MessagePtr dequeue();
  bool isEmpty() const { return queue_.empty(); }
  std::size_t size() const { return queue_.size(); }
  bool isDisposed() const { return disposed_; }
  // Sets the disposed flag and discards the queued messages.
  void dispose();

 private:
  friend class LocalActorSystem;
  std::string actorId_;
  MailboxScheduler* scheduler_;
  std::deque<MessagePtr> queue_;
  bool disposed_ = false;
  // Bookkeeping of the owning system's pump.
  bool scheduled_ = false;        // in the ready queue
  bool busy_ = false;             // a message of this actor is being handled
  ActorRecord* record_ = nullptr;  // cleared when the actor stops
};

// The address of an actor.
class ActorRef : public std::enable_shared_from_this<ActorRef> {
 public:
  virtual ~ActorRef() = default;

  virtual const std::string& id() const = 0;
  // True until the reference is stopped.
  virtual bool isAlive() const = 0;
  // Delivers a message; never waits and never fails for a stopped actor.
  virtual void tell(MessagePtr message, ActorRefPtr sender = nullptr) = 0;
  // Asks and waits for the answer's payload, whatever its type (null
  // included), at most `timeout` (the system's default when not given).
  //
  // The asked actor answers by telling its `context().sender()` (a one-shot
  // reference made for this ask) a LocalMessage whose payload is the answer:
  // a reply declared with ReplyOf, or the answer wrapped in a LocalMessage.
  // A bare Message is refused (the ask fails), the first answer wins, and
  // answers after the time-out are ignored. Fails with TimeoutError "Ask
  // request to actor <id> timed out after <ms>ms (attempt 1)" at exactly the
  // deadline, and with StateError "Actor <id> is not alive" for a stopped
  // actor.
  Future<MessagePtr> ask(MessagePtr message, std::optional<Duration> timeout = std::nullopt) {
    return askAnswer(std::move(message), timeout, AnswerType::any());
  }
  // Asks for an answer of type T; an answer of another type fails the ask.
  // Declare replies with ReplyOf (message_family.h): they are their own
  // envelopes, so the asked actor answers with the reply object itself.
  template <class T>
    requires std::is_base_of_v<Message, T>
  Future<std::shared_ptr<const T>> ask(MessagePtr message,
                                       std::optional<Duration> timeout = std::nullopt) {
    return castAnswer<T>(askAnswer(std::move(message), timeout, AnswerType::of<T>()));
  }
  // Stops the reference (the system does this when it stops the actor).
  virtual void stop() = 0;
  // The watcher is told `Terminated` when this actor stops.
  virtual void watch(ActorRefPtr watcher) = 0;

  // The answer type an ask expects.
  struct AnswerType {
    std::string (*name)() = nullptr;            // for the mismatch text; made only when needed
    bool (*accepts)(const Message*) = nullptr;  // null: any payload, null included

    static AnswerType any() { return {}; }
    template <class T>
    static AnswerType of() {
      return {[] { return typeNameOf<T>(); },
              [](const Message* m) { return m != nullptr && dynamic_cast<const T*>(m) != nullptr; }};
    }
  };

 protected:
  virtual Future<MessagePtr> askAnswer(MessagePtr message, std::optional<Duration> timeout,
                                       AnswerType type) = 0;

 private:
  template <class T>
  static Future<std::shared_ptr<const T>> castAnswer(Future<MessagePtr> answer) {
    MessagePtr value = co_await answer;
    co_return std::dynamic_pointer_cast<const T>(value);
  }
};

// The reference of a live actor of a LocalActorSystem. The same reference
// serves every incarnation of its actor; created only by the system.
class LocalActorRef : public ActorRef {
 public:
  LocalActorRef(std::string id, std::shared_ptr<Mailbox> mailbox,
                std::shared_ptr<DeadLetterQueue> deadLetters, AskConfig askConfig);

  const std::string& id() const override { return id_; }
  bool isAlive() const override { return alive_; }
  void tell(MessagePtr message, ActorRefPtr sender = nullptr) override;
  // Same result as `ask`; further attempts only when the system's AskConfig
  // enables retries.
  Future<MessagePtr> askWithRetry(MessagePtr message, std::optional<Duration> timeout = std::nullopt);
  void stop() override;
  void watch(ActorRefPtr watcher) override;

  const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }

  // The signal that completes when an aggregate taken out of service behind
  // this reference has stopped (null until one is set). It lives exactly as
  // long as the reference, and a reference belongs to one system of one
  // event loop, so the signal is never shared across loops.
  const std::shared_ptr<Completer<void>>& retirementSignal() const { return retirementSignal_; }
  void setRetirementSignal(std::shared_ptr<Completer<void>> signal) { retirementSignal_ = std::move(signal); }

 protected:
  Future<MessagePtr> askAnswer(MessagePtr message, std::optional<Duration> timeout,
                               AnswerType type) override;

 private:
  Future<MessagePtr> performAsk(MessagePtr message, Duration timeout, int attempt,
                                const AnswerType& type);

  std::string id_;
  std::shared_ptr<Mailbox> mailbox_;
  std::shared_ptr<DeadLetterQueue> deadLetters_;
  AskConfig askConfig_;
  std::vector<ActorRefPtr> watchers_;  // duplicates allowed
  std::shared_ptr<Completer<void>> retirementSignal_;
  bool alive_ = true;
};

}  // namespace qm::runtime
