#include "runtime/actor_ref.h"

#include <algorithm>
#include <functional>

#include "platform/log/errors.h"
#include "runtime/system_messages.h"

namespace qm::runtime {

// ---- AskConfig ----

std::string AskConfig::toString() const {
  return "AskConfig{defaultTimeout: " + defaultTimeout.toString() +
         ", maxRetries: " + std::to_string(maxRetries) +
         ", enableRetries: " + (enableRetries ? "true" : "false") + "}";
}

// ---- DeadLetterQueue ----

void DeadLetterQueue::enqueue(MessagePtr message) {
  if (capacity_ == 0) return;
  while (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back(std::move(message));
}

// ---- Mailbox ----

void Mailbox::enqueue(MessagePtr message) {
  if (disposed_) return;
  queue_.push_back(std::move(message));
  if (scheduler_ != nullptr) scheduler_->scheduleMailbox(shared_from_this());
}

MessagePtr Mailbox::dequeue() {
  if (queue_.empty()) return nullptr;
  MessagePtr first = std::move(queue_.front());
  queue_.pop_front();
  return first;
}

void Mailbox::dispose() {
  disposed_ = true;
  queue_.clear();
}

namespace {

// The one-shot reference that receives the answer of one ask.
class TemporaryActorRef final : public ActorRef {
 public:
  TemporaryActorRef(int attempt, ActorRef::AnswerType type) : attempt_(attempt), type_(std::move(type)) {}

  // Made on first read: most asks never show it.
  const std::string& id() const override {
    if (id_.empty()) {
      // Identifies the pending answer, as an identity hash would.
      id_ = "temp_" + std::to_string(attempt_) + "_" +
            std::to_string(std::hash<const void*>()(static_cast<const void*>(this)) & 0x3fffffff);
    }
    return id_;
  }
  bool isAlive() const override { return !answer_.isCompleted(); }

  void tell(MessagePtr message, ActorRefPtr /*sender*/) override {
    if (answer_.isCompleted()) return;
    const auto* envelope = dynamic_cast<const LocalMessage*>(message.get());
    if (envelope == nullptr) {
      const std::string received = payloadTypeName(message.get());
      fail(std::make_exception_ptr(
          StateError("Ask response must be a LocalMessage. Received: " + received +
                     ". Exception: type '" + received +
                     "' is not a subtype of type 'LocalMessage' in type cast")));
      return;
    }
    MessagePtr payload = envelope->payload();
    if (type_.accepts == nullptr || type_.accepts(payload.get())) {
      answer_.complete(std::move(payload));
      return;
    }
    fail(std::make_exception_ptr(StateError(
        "Ask response type mismatch. Expected: " + (type_.name ? type_.name() : std::string("dynamic")) +
        ", but received: " + payloadTypeName(payload.get()) +
        ". Response messages should extend LocalMessage and override the payload getter to "
        "return the response object itself.")));
  }

  void stop() override {
    if (!answer_.isCompleted()) fail(std::make_exception_ptr(StateError("Temporary actor reference stopped")));
  }

  void watch(ActorRefPtr /*watcher*/) override {
    throw UnsupportedError("Cannot watch a temporary actor reference.");
  }

  Future<MessagePtr> answer() { return answer_.future(); }
  // Fails a pending answer with `error`.
  void fail(std::exception_ptr error) {
    if (!answer_.isCompleted()) answer_.completeError(std::move(error));
  }

 protected:
  Future<MessagePtr> askAnswer(MessagePtr, std::optional<Duration>, AnswerType) override {
    return makeFailedFuture<MessagePtr>(
        std::make_exception_ptr(UnsupportedError("Cannot ask a temporary actor reference.")));
  }

 private:
  int attempt_;
  AnswerType type_;
  mutable std::string id_;
  Completer<MessagePtr> answer_;
};

bool isRetryable(const AskConfig& config, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const std::type_index type(typeid(e));
    return std::find(config.retryableErrors.begin(), config.retryableErrors.end(), type) !=
           config.retryableErrors.end();
  } catch (...) {
    return false;
  }
}

// Waits for the answer and stops its time-out timer.
Future<MessagePtr> finishAsk(Future<MessagePtr> answer, Timer timer) {
  std::exception_ptr failure;
  MessagePtr value;
  try {
    value = co_await std::move(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  timer.cancel();
  if (failure) std::rethrow_exception(failure);
  co_return value;
}

}  // namespace

// ---- LocalActorRef ----

LocalActorRef::LocalActorRef(std::string id, std::shared_ptr<Mailbox> mailbox,
                             std::shared_ptr<DeadLetterQueue> deadLetters, AskConfig askConfig)
    : id_(std::move(id)),
      mailbox_(std::move(mailbox)),
      deadLetters_(std::move(deadLetters)),
      askConfig_(std::move(askConfig)) {}

void LocalActorRef::tell(MessagePtr message, ActorRefPtr sender) {
  if (!alive_) {
    // The message as it was told, not its wrapping.
    if (deadLetters_) deadLetters_->enqueue(std::make_shared<DeadLetter>(std::move(message)));
    return;
  }
  const auto* envelope = dynamic_cast<const LocalMessage*>(message.get());
  if (envelope == nullptr) {
    message = std::make_shared<LocalMessage>(std::move(message), LocalMessage::Options{.sender = std::move(sender)});
  } else if (sender) {
    // Re-wrapped with the new sender; everything else is carried over, the
    // metadata map itself included.
    message = std::make_shared<LocalMessage>(envelope->payload(),
                                             LocalMessage::Options{
                                                 .sender = std::move(sender),
                                                 .replyTo = envelope->replyTo(),
                                                 .correlationId = envelope->correlationId(),
                                                 .timestamp = envelope->timestamp(),
                                                 .metadata = envelope->metadata(),
                                             });
  }
  mailbox_->enqueue(std::move(message));
}

void LocalActorRef::stop() {
  if (!alive_) return;
  alive_ = false;
  mailbox_->dispose();
  // Watchers may stop (and so change) other references; walk a copy.
  const auto watchers = std::move(watchers_);
  watchers_.clear();
  for (const auto& watcher : watchers) {
    watcher->tell(std::make_shared<LocalMessage>(std::make_shared<Terminated>()));
  }
}

void LocalActorRef::watch(ActorRefPtr watcher) {
  if (watcher) watchers_.push_back(std::move(watcher));
}

Future<MessagePtr> LocalActorRef::askAnswer(MessagePtr message, std::optional<Duration> timeout,
                                            AnswerType type) {
  if (!alive_) throw StateError("Actor " + id_ + " is not alive");
  auto self = std::static_pointer_cast<LocalActorRef>(shared_from_this());
  const Duration limit = timeout.value_or(askConfig_.defaultTimeout);
  int attempt = 0;
  while (true) {
    std::exception_ptr failure;
    try {
      co_return co_await self->performAsk(message, limit, attempt, type);
    } catch (...) {
      failure = std::current_exception();
    }
    const bool again = self->askConfig_.enableRetries && attempt < self->askConfig_.maxRetries &&
                       isRetryable(self->askConfig_, failure) && self->alive_;
    if (!again) std::rethrow_exception(failure);
    ++attempt;
  }
}

Future<MessagePtr> LocalActorRef::askWithRetry(MessagePtr message, std::optional<Duration> timeout) {
  return askAnswer(std::move(message), timeout, AnswerType::any());
}

Future<MessagePtr> LocalActorRef::performAsk(MessagePtr message, Duration timeout, int attempt,
                                             const AnswerType& type) {
  if (!alive_) throw StateError("Actor " + id_ + " is not alive");
  auto temporary = std::make_shared<TemporaryActorRef>(attempt, type);
  MessagePtr request;
  if (const auto* envelope = dynamic_cast<const LocalMessage*>(message.get())) {
    request = std::make_shared<LocalMessage>(envelope->payload(), LocalMessage::Options{
                                                                      .sender = temporary,
                                                                      .replyTo = envelope->replyTo(),
                                                                      .correlationId = envelope->correlationId(),
                                                                      .timestamp = envelope->timestamp(),
                                                                      .metadata = envelope->metadata(),
                                                                  });
  } else {
    request = std::make_shared<LocalMessage>(std::move(message), LocalMessage::Options{.sender = temporary});
  }
  tell(std::move(request));

  // The time-out stops the temporary reference and fails the ask; an answer
  // that comes later finds the answer complete and is ignored. The text is
  // made only when the time-out fires.
  auto self = std::static_pointer_cast<LocalActorRef>(shared_from_this());
  Timer timer = Timer::oneShot(timeout, [temporary, self, timeout, attempt] {
    const std::string text = "Ask request to actor " + self->id_ + " timed out after " +
                             std::to_string(timeout.inMilliseconds()) + "ms (attempt " +
                             std::to_string(attempt + 1) + ")";
    temporary->fail(std::make_exception_ptr(TimeoutError(text, timeout)));
  });
  Future<MessagePtr> answer = temporary->answer();
  return finishAsk(std::move(answer), std::move(timer));
}

}  // namespace qm::runtime
