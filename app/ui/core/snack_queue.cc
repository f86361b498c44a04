/*
 * Moves messages from the waiting deque into the current slot. Each change goes through showNext,
 * which starts the timer of a message without an action and tells the listeners. The timer comes
 * back through dismiss, which brings up the next message.
 */
#include "app/ui/core/snack_queue.h"

#include <algorithm>

#include "platform/async/event_loop.h"

namespace qm::ui {

bool SnackHandle::show(SnackMessage message) const {
  auto queue = queue_.lock();
  if (!queue) return false;
  queue->show(std::move(message));
  return true;
}

bool SnackHandle::showFirst(SnackMessage message) const {
  auto queue = queue_.lock();
  if (!queue) return false;
  queue->showFirst(std::move(message));
  return true;
}

SnackQueue::~SnackQueue() { timer_.cancel(); }

void SnackQueue::showFirst(SnackMessage message) {
  // A message with an action starts no timer of its own, so the displaced one's would still run
  // and dismiss it.
  timer_.cancel();
  if (current_) waiting_.push_front(std::move(*current_));
  current_.reset();
  waiting_.push_front(std::move(message));
  showNext();
}

void SnackQueue::show(SnackMessage message) {
  waiting_.push_back(std::move(message));
  if (!current_) showNext();
}

void SnackQueue::dismiss() {
  if (!current_) return;
  timer_.cancel();
  current_.reset();
  showNext();
  // showNext notifies only when it finds a message, so the change to none is announced here.
  if (!current_) notifyListeners();
}

void SnackQueue::pressAction() {
  if (!current_ || !current_->action) return;
  // Copied first because dismiss destroys the message that holds it.
  auto onPressed = current_->action->onPressed;
  dismiss();
  if (onPressed) onPressed();
}

void SnackQueue::showNext() {
  if (waiting_.empty()) return;
  current_ = std::move(waiting_.front());
  waiting_.pop_front();
  if (!current_->action) {
    // A weak reference, so a pending timer doesn't keep the queue alive.
    std::weak_ptr<SnackQueue> weak = weak_from_this();
    timer_ = EventLoop::currentOrThrow().startTimer(current_->duration, [weak] {
      if (auto self = weak.lock()) self->dismiss();
    });
  }
  notifyListeners();
}

std::uint64_t SnackQueue::addListener(std::function<void()> listener) {
  return listeners_.add(std::move(listener));
}

void SnackQueue::removeListener(std::uint64_t id) {
  listeners_.remove(id);
}

void SnackQueue::notifyListeners() { listeners_.notify(); }

}  // namespace qm::ui
