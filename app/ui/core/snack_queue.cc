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

SnackQueue::~SnackQueue() { timer_.cancel(); }

void SnackQueue::show(SnackMessage message) {
  waiting_.push_back(std::move(message));
  if (!current_) showNext();
}

void SnackQueue::dismiss() {
  if (!current_) return;
  timer_.cancel();
  current_.reset();
  showNext();
  if (!current_) notifyListeners();
}

void SnackQueue::pressAction() {
  if (!current_ || !current_->action) return;
  auto onPressed = current_->action->onPressed;
  dismiss();
  if (onPressed) onPressed();
}

void SnackQueue::showNext() {
  if (waiting_.empty()) return;
  current_ = std::move(waiting_.front());
  waiting_.pop_front();
  if (!current_->action) {
    std::weak_ptr<SnackQueue> weak = weak_from_this();
    timer_ = EventLoop::currentOrThrow().startTimer(current_->duration, [weak] {
      if (auto self = weak.lock()) self->dismiss();
    });
  }
  notifyListeners();
}

std::uint64_t SnackQueue::addListener(std::function<void()> listener) {
  const std::uint64_t id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void SnackQueue::removeListener(std::uint64_t id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void SnackQueue::notifyListeners() {
  auto listeners = listeners_;
  for (auto& [id, fn] : listeners) fn();
}

}  // namespace qm::ui
