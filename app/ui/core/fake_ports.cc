/*
 * Drives the two fakes that do more than record a call. Each panel request queues a completer, and
 * answer() completes them oldest first. The frame source plays its queue through a timer that is
 * started anew after each frame.
 */
#include "app/ui/core/fake_ports.h"

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {

Future<std::optional<std::string>> FakeFilePanels::openFile(std::string title, std::vector<FileFilter> filters) {
  return ask(Request{Kind::Open, std::move(title), std::move(filters), ""});
}

Future<std::optional<std::string>> FakeFilePanels::saveFile(std::string title, std::string proposedName,
                                                            std::vector<FileFilter> filters) {
  return ask(Request{Kind::Save, std::move(title), std::move(filters), std::move(proposedName)});
}

Future<std::optional<std::string>> FakeFilePanels::pickImage(std::string title, std::string filterLabel) {
  std::vector<FileFilter> filters{FileFilter{std::move(filterLabel), {"*.png", "*.jpg", "*.jpeg"}}};
  return ask(Request{Kind::Image, std::move(title), std::move(filters), ""});
}

Future<std::optional<std::string>> FakeFilePanels::ask(Request request) {
  requests.push_back(std::move(request));
  pending_.emplace_back();
  return pending_.back().future();
}

bool FakeFilePanels::answer(std::optional<std::string> path) {
  if (pending_.empty()) return false;
  // Taken off the queue before it completes, so openPanels() no longer counts this panel when the
  // waiting code goes on.
  auto completer = std::move(pending_.front());
  pending_.pop_front();
  completer.complete(std::move(path));
  return true;
}

Future<void> FakeFrameSource::start() {
  if (released_) return makeFailedFuture<void>(std::make_exception_ptr(StateError("The camera was released")));
  ++starts;
  // A second start() while running is only counted; another playNext() would start a further
  // timer.
  if (!started_) {
    started_ = true;
    playNext();
  }
  return makeReadyFuture();
}

Future<void> FakeFrameSource::stop() {
  ++stops;
  // Frames still queued stay there, so a later start() goes on with the next one.
  started_ = false;
  timer_.cancel();
  return makeReadyFuture();
}

void FakeFrameSource::release() {
  started_ = false;
  released_ = true;
  timer_.cancel();
  controller_.close();
}

void FakeFrameSource::addFrame(GreyFrame frame) {
  queued_.push_back(std::move(frame));
  // Once the queue has run dry no timer is pending, so a late frame must start one.
  if (started_ && !timer_.isActive()) playNext();
}

void FakeFrameSource::playNext() {
  if (queued_.empty()) return;
  timer_ = EventLoop::currentOrThrow().startTimer(interval_, [this] {
    if (!started_ || queued_.empty()) return;
    GreyFrame frame = std::move(queued_.front());
    queued_.pop_front();
    controller_.add(std::move(frame));
    playNext();
  });
}

}  // namespace qm::ui
