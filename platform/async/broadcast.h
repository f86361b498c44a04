#pragma once

// Broadcast streams: a StreamController publishes events to every current
// listener of its BroadcastStream.
//
// Delivery is asynchronous: add() queues the event for each listener present
// at that moment and returns; listeners receive it later, as microtasks, in
// the order of publishing. A listener either takes callbacks (listen) or pulls
// with `co_await subscription.next()` (subscribe; events are buffered until
// read). cancel() stops delivery at once, including events already queued.
// close() ends every subscription: callback listeners get onDone, pulling
// readers get nullopt after the buffered events.
//
// Use on one loop's thread.

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/task_node.h"
#include "platform/log/errors.h"

namespace qm {

template <class T>
class StreamController;
template <class T>
class BroadcastStream;
template <class T>
class StreamSubscription;

namespace detail {

struct StreamDone {};

template <class T>
struct ControllerState;

template <class T>
struct SubscriptionState : std::enable_shared_from_this<SubscriptionState<T>> {
  using Event = std::variant<T, std::exception_ptr, StreamDone>;

  EventLoop* loop = nullptr;
  std::weak_ptr<ControllerState<T>> controller;
  std::deque<Event> queue;
  bool active = true;      // not cancelled
  bool doneQueued = false;  // the end of the stream is in the queue (or was delivered)
  // Callback mode.
  std::function<void(const T&)> onData;
  std::function<void(std::exception_ptr)> onError;
  std::function<void()> onDone;
  ContextPtr context;
  bool deliveryScheduled = false;
  bool delivering = false;  // inside deliver(): a callback may be running
  // Pull mode: the reader waiting in next().
  TaskNode* reader = nullptr;
  bool pull = false;

  void push(Event e);
  void deliver();
  void cancel();
  void releaseCallbacks();
};

template <class T>
struct ControllerState {
  std::vector<std::shared_ptr<SubscriptionState<T>>> subscriptions;
  bool closed = false;
  std::function<void()> onListen;
  std::function<void()> onCancel;

  void remove(SubscriptionState<T>* s) {
    for (auto it = subscriptions.begin(); it != subscriptions.end(); ++it) {
      if (it->get() == s) {
        subscriptions.erase(it);
        if (subscriptions.empty() && onCancel) onCancel();
        return;
      }
    }
  }
};

template <class T>
struct SubscriptionNextAwaiter final : TaskNode {
  explicit SubscriptionNextAwaiter(std::shared_ptr<SubscriptionState<T>> s) : state(std::move(s)) {}
  SubscriptionNextAwaiter(SubscriptionNextAwaiter&& o) noexcept : state(std::move(o.state)) {}
  ~SubscriptionNextAwaiter() override {
    if (state && state->reader == this) state->reader = nullptr;
  }

  bool await_ready() const { return !state || !state->active || !state->queue.empty(); }
  void await_suspend(std::coroutine_handle<> h) {
    loop = &EventLoop::currentOrThrow();
    handle = h;
    context = currentContext();
    state->reader = this;
  }
  std::optional<T> await_resume() {
    if (!state || !state->active || state->queue.empty()) return std::nullopt;
    auto event = std::move(state->queue.front());
    state->queue.pop_front();
    if (auto* v = std::get_if<0>(&event)) return std::optional<T>(std::move(*v));
    if (auto* e = std::get_if<1>(&event)) std::rethrow_exception(*e);
    state->active = false;  // the end was read; later reads see it again
    return std::nullopt;
  }
  void run() override {
    auto h = handle;
    ContextScope scope(std::move(context));
    h.resume();
  }

  std::shared_ptr<SubscriptionState<T>> state;
  std::coroutine_handle<> handle;
  ContextPtr context;
};

template <class T>
void SubscriptionState<T>::push(Event e) {
  if (!active) return;
  queue.push_back(std::move(e));
  if (pull) {
    if (reader != nullptr) {
      TaskNode* r = std::exchange(reader, nullptr);
      loop->enqueueMicrotask(r);
    }
    return;
  }
  if (!deliveryScheduled) {
    deliveryScheduled = true;
    auto self = this->shared_from_this();
    loop->enqueueMicrotask(new FunctionTask([self] { self->deliver(); }, context));
  }
}

template <class T>
void SubscriptionState<T>::deliver() {
  deliveryScheduled = false;
  auto self = this->shared_from_this();  // a callback may drop the last handle
  delivering = true;
  struct Leave {
    SubscriptionState* s;
    ~Leave() {
      s->delivering = false;
      // Callbacks kept while one of them ran (it may have cancelled) go now.
      if (!s->active) s->releaseCallbacks();
    }
  } leave{this};
  // A listener that throws loses nothing: its error goes to the loop's
  // uncaught-error handler and the events behind it are still delivered now.
  auto guarded = [this](auto&& call) {
    try {
      call();
    } catch (...) {
      loop->reportUncaughtError(std::current_exception());
    }
  };
  while (active && !queue.empty()) {
    auto event = std::move(queue.front());
    queue.pop_front();
    if (auto* v = std::get_if<0>(&event)) {
      if (onData) guarded([&] { onData(*v); });
    } else if (auto* e = std::get_if<1>(&event)) {
      if (onError) {
        guarded([&] { onError(*e); });
      } else {
        loop->reportUncaughtError(*e);
      }
    } else {
      active = false;
      if (auto done = std::move(onDone)) guarded(done);
      return;
    }
  }
}

template <class T>
void SubscriptionState<T>::releaseCallbacks() {
  onData = nullptr;
  onError = nullptr;
  onDone = nullptr;
}

template <class T>
void SubscriptionState<T>::cancel() {
  if (!active) return;
  active = false;
  queue.clear();
  // A callback cancelling its own subscription must not destroy itself while
  // it runs; deliver() releases them when it returns.
  if (!delivering) releaseCallbacks();
  if (reader != nullptr) {
    TaskNode* r = std::exchange(reader, nullptr);
    loop->enqueueMicrotask(r);
  }
  if (auto c = controller.lock()) c->remove(this);
}

}  // namespace detail

// The handle of one listener. Destroying it (or cancel()) cancels the
// subscription. Movable, not copyable.
template <class T>
class [[nodiscard]] StreamSubscription {
 public:
  StreamSubscription() = default;
  StreamSubscription(StreamSubscription&&) noexcept = default;
  StreamSubscription& operator=(StreamSubscription&& o) noexcept {
    if (this != &o) {
      cancel();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~StreamSubscription() { cancel(); }

  // Stops delivery at once: nothing more is received, not even events already
  // published. A reader waiting in next() gets nullopt.
  void cancel() {
    if (auto s = std::move(state_)) s->cancel();
  }

  // Whether events may still arrive (false after cancel() and after the end of
  // the stream was delivered).
  bool isActive() const { return state_ && state_->active; }

  // Pull mode (subscribe()): `co_await sub.next()` gives the next event, or
  // nullopt at the end of the stream or after cancel(); an error event is
  // thrown. Returns at once when an event is buffered.
  detail::SubscriptionNextAwaiter<T> next() { return detail::SubscriptionNextAwaiter<T>(state_); }

  // Lets the subscription run on without a handle, until the stream closes.
  void detach() { state_.reset(); }

 private:
  friend class BroadcastStream<T>;
  explicit StreamSubscription(std::shared_ptr<detail::SubscriptionState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::SubscriptionState<T>> state_;
};

// The listening side of a StreamController. Cheap to copy.
template <class T>
class BroadcastStream {
 public:
  BroadcastStream() = default;

  // Listens with callbacks. Subscribing to a closed stream gives a
  // subscription that receives only onDone.
  StreamSubscription<T> listen(std::function<void(const T&)> onData,
                               std::function<void(std::exception_ptr)> onError = nullptr,
                               std::function<void()> onDone = nullptr) const {
    auto s = make(false);
    s->onData = std::move(onData);
    s->onError = std::move(onError);
    s->onDone = std::move(onDone);
    return attach(std::move(s));
  }

  // Listens in pull mode: events are buffered until read with next().
  StreamSubscription<T> subscribe() const { return attach(make(true)); }

 private:
  friend class StreamController<T>;
  explicit BroadcastStream(std::shared_ptr<detail::ControllerState<T>> c) : controller_(std::move(c)) {}

  std::shared_ptr<detail::SubscriptionState<T>> make(bool pull) const {
    auto s = std::make_shared<detail::SubscriptionState<T>>();
    s->loop = &EventLoop::currentOrThrow();
    s->controller = controller_;
    s->context = detail::currentContext();
    s->pull = pull;
    return s;
  }
  StreamSubscription<T> attach(std::shared_ptr<detail::SubscriptionState<T>> s) const {
    if (controller_->closed) {
      s->doneQueued = true;
      s->push(detail::StreamDone{});
    } else {
      controller_->subscriptions.push_back(s);
      if (controller_->subscriptions.size() == 1 && controller_->onListen) controller_->onListen();
    }
    return StreamSubscription<T>(std::move(s));
  }

  std::shared_ptr<detail::ControllerState<T>> controller_;
};

// The publishing side of a broadcast stream. Destroying the controller closes
// the stream, so no reader waits forever. Movable, not copyable.
template <class T>
class StreamController {
 public:
  StreamController() : state_(std::make_shared<detail::ControllerState<T>>()) {}
  // onListen runs when the first listener arrives, onCancel when the last one
  // leaves by cancelling.
  StreamController(std::function<void()> onListen, std::function<void()> onCancel) : StreamController() {
    state_->onListen = std::move(onListen);
    state_->onCancel = std::move(onCancel);
  }
  StreamController(StreamController&&) noexcept = default;
  StreamController& operator=(StreamController&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~StreamController() { close(); }

  BroadcastStream<T> stream() const { return BroadcastStream<T>(state_); }

  // Publishes to the current listeners. StateError "Cannot add new events
  // after calling close" once closed.
  void add(T value) {
    checkOpen();
    auto subs = state_->subscriptions;
    for (std::size_t i = 0; i < subs.size(); ++i) {
      if (i + 1 == subs.size()) {
        subs[i]->push(std::move(value));
      } else {
        subs[i]->push(value);
      }
    }
  }
  void addError(std::exception_ptr error) {
    checkOpen();
    auto subs = state_->subscriptions;
    for (auto& s : subs) s->push(error);
  }

  // Ends the stream for every listener (after the events already queued).
  // Later calls do nothing.
  void close() {
    if (!state_ || state_->closed) return;
    state_->closed = true;
    auto subs = std::move(state_->subscriptions);
    state_->subscriptions.clear();
    for (auto& s : subs) {
      s->doneQueued = true;
      s->push(detail::StreamDone{});
    }
  }

  bool isClosed() const { return state_->closed; }
  bool hasListener() const { return !state_->subscriptions.empty(); }

 private:
  void checkOpen() const {
    if (state_->closed) throw StateError("Cannot add new events after calling close");
  }

  std::shared_ptr<detail::ControllerState<T>> state_;
};

}  // namespace qm
