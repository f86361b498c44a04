/*
 * Carries messages from any thread to the event loop that opened a port. A send queues its message
 * in the inbox shared by both ends, under the inbox's mutex, then posts a task to the receiving
 * loop. That task takes the oldest message if a waiter or handler wants it; otherwise the message
 * stays queued until listen() or next() posts a fresh task. Waiters and handler live in the
 * receiver, which is touched without a lock and so belongs to the receiving loop alone.
 */
#include "platform/worker/ports.h"

#include <utility>

#include "platform/log/errors.h"
#include "platform/worker/worker_state.h"

namespace qm {

namespace worker_detail {

// Null except on a worker's thread, where workerRun sets it before the loop is built and clears it
// once the loop is gone.
WorkerState*& currentWorkerState() {
  thread_local WorkerState* current = nullptr;
  return current;
}

void PortReceiver::closeDown() {
  // Taken out first: the handler may own the port whose closing brings us
  // here, and may own this receiver; nothing of `this` is touched after.
  std::function<void(PortMessage)> dropped = std::move(handler);
  // A moved-from std::function has an unspecified state, and listen() tests this field.
  handler = nullptr;
  auto pending = std::move(waiters);
  waiters.clear();
  for (auto& waiter : pending) {
    waiter.completeError(std::make_exception_ptr(StateError("The port is closed")));
  }
}

// True only for the call that really closed the port, so close() lowers the worker's port count
// once. The dropped messages are destroyed after the lock is released, since `dropped` outlives
// it.
bool PortInbox::shut() {
  std::deque<PortMessage> dropped;
  {
    std::lock_guard lock(mutex);
    if (!open) return false;
    open = false;
    dropped.swap(queue);
  }
  return true;
}

namespace {

// One delivery, run on the port's loop: takes the oldest waiting message when
// something wants it. Tasks never carry their message, so however the tasks
// of racing senders are ordered, messages leave in the order they queued.
void portDeliverOne(const std::shared_ptr<PortInbox>& inbox, const std::weak_ptr<PortReceiver>& weakReceiver,
                    bool counted) {
  // Comes before every early return, so a counted send is noted even if its message finds no
  // taker.
  if (WorkerState* worker = inbox->owner.get()) {
    worker->beginEvent(counted);
    if (worker->killed.load()) return;
  }
  std::shared_ptr<PortReceiver> receiver = weakReceiver.lock();
  if (!receiver || !receiver->hasDemand()) return;
  PortMessage message;
  {
    std::lock_guard lock(inbox->mutex);
    // Tasks can outnumber messages: with one message queued and its task pending, next() posts a
    // second task, which finds the queue empty.
    if (!inbox->open || inbox->queue.empty()) return;
    message = std::move(inbox->queue.front());
    inbox->queue.pop_front();
  }
  if (!receiver->waiters.empty()) {
    Completer<PortMessage> waiter = std::move(receiver->waiters.front());
    receiver->waiters.pop_front();
    waiter.complete(std::move(message));
    return;
  }
  // A copy: the handler may close the port, which drops the stored one.
  std::function<void(PortMessage)> handler = receiver->handler;
  handler(std::move(message));
}

}  // namespace

}  // namespace worker_detail

// ---- PortMessage ----

namespace {
[[noreturn]] void portMessageKind(std::string_view expected, const PortMessage& m) {
  std::string_view got = m.isValue() ? "a value" : m.isSendPort() ? "a send port" : "a secret";
  throw TypeError("Port message: expected " + std::string(expected) + ", got " + std::string(got));
}
}  // namespace

const Value& PortMessage::value() const {
  if (!isValue()) portMessageKind("a value", *this);
  return std::get<0>(v_);
}
const SendPort& PortMessage::sendPort() const {
  if (!isSendPort()) portMessageKind("a send port", *this);
  return std::get<1>(v_);
}
const crypto::SecretBytes& PortMessage::secret() const {
  if (!isSecret()) portMessageKind("a secret", *this);
  return std::get<2>(v_);
}
// The message still reports isSecret() afterwards, but what it holds has been moved from.
crypto::SecretBytes PortMessage::takeSecret() {
  if (!isSecret()) portMessageKind("a secret", *this);
  return std::move(std::get<2>(v_));
}

// ---- SendPort ----

namespace {

// The task holds the receiver weakly, so pending deliveries don't prolong the handler's life.
bool portPost(const std::shared_ptr<worker_detail::PortInbox>& inbox, bool counted) {
  std::weak_ptr<worker_detail::PortReceiver> receiver = inbox->receiver;
  return inbox->loop.post(
      [inbox, receiver, counted]() { worker_detail::portDeliverOne(inbox, receiver, counted); });
}

}  // namespace

bool SendPort::send(PortMessage message) const {
  if (!inbox_) return false;
  {
    std::lock_guard lock(inbox_->mutex);
    if (!inbox_->open) return false;
    inbox_->queue.push_back(std::move(message));
  }
  // Counted before posting, so the owner's tally is raised before the worker can handle the
  // message.
  const bool counted = inbox_->owner && inbox_->owner->countSend();
  return portPost(inbox_, counted);
}

bool SendPort::isOpen() const {
  if (!inbox_) return false;
  std::lock_guard lock(inbox_->mutex);
  return inbox_->open && inbox_->loop.isAlive();
}

// ---- ReceivePort ----

ReceivePort::ReceivePort() {
  EventLoop& loop = EventLoop::currentOrThrow();
  inbox_ = std::make_shared<worker_detail::PortInbox>();
  receiver_ = std::make_shared<worker_detail::PortReceiver>();
  inbox_->loop = loop.handle();
  inbox_->receiver = receiver_;
  worker_detail::WorkerState* worker = worker_detail::currentWorkerState();
  // An open port keeps its worker running, so only ports on the worker's own loop count.
  if (worker != nullptr && worker->loop == &loop) {
    inbox_->owner = worker->shared_from_this();
    worker->ports.push_back(inbox_);
    ++worker->openPorts;
  }
}

ReceivePort::~ReceivePort() { close(); }

ReceivePort::ReceivePort(ReceivePort&& o) noexcept
    : inbox_(std::move(o.inbox_)), receiver_(std::move(o.receiver_)) {}

ReceivePort& ReceivePort::operator=(ReceivePort&& o) noexcept {
  if (this != &o) {
    close();
    inbox_ = std::move(o.inbox_);
    receiver_ = std::move(o.receiver_);
  }
  return *this;
}

SendPort ReceivePort::sendPort() const { return SendPort(inbox_); }

void ReceivePort::listen(std::function<void(PortMessage)> handler) {
  if (!isOpen()) throw StateError("The port is closed");
  if (receiver_->handler) throw StateError("The port has a listener already");
  receiver_->handler = std::move(handler);
  std::size_t waiting;
  {
    std::lock_guard lock(inbox_->mutex);
    waiting = inbox_->queue.size();
  }
  // Earlier tasks found no demand and left their messages: three waiting messages need three new
  // tasks. They go uncounted because send() already did the counting.
  for (std::size_t i = 0; i < waiting; ++i) portPost(inbox_, false);
}

Future<PortMessage> ReceivePort::next() {
  Completer<PortMessage> waiter;
  if (!isOpen()) {
    waiter.completeError(std::make_exception_ptr(StateError("The port is closed")));
    return waiter.future();
  }
  receiver_->waiters.push_back(waiter);
  bool waiting;
  {
    std::lock_guard lock(inbox_->mutex);
    waiting = !inbox_->queue.empty();
  }
  if (waiting) portPost(inbox_, false);
  return waiter.future();
}

void ReceivePort::close() {
  if (!inbox_) return;
  if (inbox_->shut()) {
    if (worker_detail::WorkerState* worker = inbox_->owner.get()) {
      if (worker_detail::currentWorkerState() == worker) --worker->openPorts;
    }
  }
  // The local copy keeps the receiver alive if dropping the handler destroys this port.
  if (std::shared_ptr<worker_detail::PortReceiver> receiver = receiver_) receiver->closeDown();
}

bool ReceivePort::isOpen() const {
  if (!inbox_) return false;
  std::lock_guard lock(inbox_->mutex);
  return inbox_->open;
}

}  // namespace qm
