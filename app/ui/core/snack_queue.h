#pragma once

// `SnackQueue`: the short messages at the bottom of a window, one at a time,
// in the order they were sent.
//
// A message has a text, a tone (plain; success, shown green; warning or an
// action under way, orange; failure, red), a duration on the loop's clock and
// at most one action. A message without an action goes when its duration has
// passed; one with an action stays until it is dismissed (its close button,
// its action, or dismiss()). The next message shows as soon as the current
// one has gone. A message that answers what the person just did may go
// first (showFirst): it shows at once, and the one it displaces waits at the
// head of the queue to show again after it, so nothing is lost.
//
// Screens send through a `SnackHandle` taken from the window's queue before
// they wait: the handle does not depend on the screen, so a message sent
// after the screen that took it closed still shows. When the window's queue
// is gone a handle drops what it is given.
//
// The view (the kit's SnackBarHost) renders current() and listens for
// changes. Use on the user-interface loop's thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/listener_list.h"
#include "platform/async/timer.h"
#include "platform/log/duration.h"

namespace qm::ui {

enum class SnackTone { Plain, Success, Warning, Failure };

struct SnackAction {
  std::string label;
  std::function<void()> onPressed;
};

struct SnackMessage {
  // The toolkit's usual duration of a short message.
  static constexpr Duration kUsualDuration = Duration::seconds(4);

  std::string text;
  // Writes `text` again in the language now in use; where set, the bar
  // follows a change of language while the message shows.
  std::function<std::string()> again;
  SnackTone tone = SnackTone::Plain;
  Duration duration = kUsualDuration;
  std::optional<SnackAction> action;
  // The accessible name of the close button; no close button when empty.
  std::string closeLabel;
};

class SnackQueue;

// A screen's way to send to a window's queue, independent of the screen.
class SnackHandle {
 public:
  SnackHandle() = default;
  // Queues `message` on the window's queue; false (dropped) when it is gone.
  bool show(SnackMessage message) const;
  // Shows `message` at once (SnackQueue::showFirst); false (dropped) when
  // the window's queue is gone.
  bool showFirst(SnackMessage message) const;
  bool attached() const { return !queue_.expired(); }

 private:
  friend class SnackQueue;
  explicit SnackHandle(std::weak_ptr<SnackQueue> queue) : queue_(std::move(queue)) {}
  std::weak_ptr<SnackQueue> queue_;
};

class SnackQueue : public std::enable_shared_from_this<SnackQueue> {
 public:
  static std::shared_ptr<SnackQueue> create() { return std::shared_ptr<SnackQueue>(new SnackQueue()); }
  ~SnackQueue();
  SnackQueue(const SnackQueue&) = delete;
  SnackQueue& operator=(const SnackQueue&) = delete;

  SnackHandle handle() { return SnackHandle(weak_from_this()); }

  // Queues `message`; it shows at once when nothing shows.
  void show(SnackMessage message);
  // Shows `message` now; the message showing, if any, goes back to the head
  // of the queue and shows again (its whole duration) once this one has
  // gone.
  void showFirst(SnackMessage message);
  // The message showing, or null.
  const SnackMessage* current() const { return current_ ? &*current_ : nullptr; }
  // Messages waiting behind the current one.
  std::size_t waiting() const { return waiting_.size(); }
  // Takes the current message away (its close button); the next one shows.
  void dismiss();
  // Runs the current message's action and takes the message away; does
  // nothing when it has none.
  void pressAction();

  // `listener` runs whenever the current message changes, until removed.
  std::uint64_t addListener(std::function<void()> listener);
  void removeListener(std::uint64_t id);

 private:
  SnackQueue() = default;
  void showNext();
  void notifyListeners();

  std::optional<SnackMessage> current_;
  std::deque<SnackMessage> waiting_;
  Timer timer_;
  ListenerList listeners_;
};

}  // namespace qm::ui
