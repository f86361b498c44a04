#pragma once

// `ProtocolSession<S>`: the timed state machine every multi-step peer
// exchange derives from, and `SessionResponse`, a session's answer to one
// peer message.
//
// A session is in one state of its enumeration S (declared with QM_ENUM, so
// a state prints as "PaymentState.requestSent"). Its class names, in
// validTransitions, the states each state may move to; a state absent from
// the table is terminal and allows no move at all. A live session runs a
// one-shot 60-second timer on its loop's clock: every accepted transition
// restarts it (a transition into a terminal state too), cancelTimeout()
// leaves the session untimed until its next transition, and dispose() ends
// the timing for good. When the timer fires, the session calls onTimeout();
// the base changes no state, the class decides.
//
// Every attempted transition prints "[<sessionId>] State: <from> → <to>" on
// standard output (app/models/console_line.h), a time-out
// "[<sessionId>] ⏰ Timeout in state <state>". A session lives on one loop
// and must outlive nothing but its own timer: destroying it cancels the
// timer.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/console_line.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/duration.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/value.h"
#include "wallet/model/enum.h"

namespace qm::app::p2p_worker {

// A session's answer to one incoming peer message.
struct SessionResponse {
  // The object to send back; the stream handler adds "sessionId".
  ValueMap message;
  // The exchange is over after this answer: the handler forgets the session
  // and disposes it.
  bool endsSession = false;
  // A payee's payment status that is not final yet: the handler keeps the
  // stream to report the network outcome on it later.
  bool awaitsNetwork = false;
};

template <wallet::Enumeration S>
using TransitionTable = std::map<S, std::vector<S>>;

template <wallet::Enumeration S>
class ProtocolSession {
 public:
  // The same for every state and every session class.
  static constexpr Duration kTimeout = Duration::seconds(60);

  virtual ~ProtocolSession() { timer_.cancel(); }
  ProtocolSession(const ProtocolSession&) = delete;
  ProtocolSession& operator=(const ProtocolSession&) = delete;

  const std::string& sessionId() const { return sessionId_; }
  const p2p::PeerId& peerId() const { return peerId_; }
  S state() const { return state_; }
  // Whether the timer runs.
  bool isTimed() const { return timer_.isActive(); }

  // Moves to `next`, restarts the timer, then calls onStateChanged.
  // StateError "Invalid transition: <from> → <to>" when the table does not
  // allow it; the session is then left exactly as it was.
  void transitionTo(S next) {
    const S previous = state_;
    consoleLine("[" + sessionId_ + "] State: " + wallet::enumText(previous) + " → " + wallet::enumText(next));
    const TransitionTable<S>& table = validTransitions();
    const auto allowed = table.find(previous);
    bool ok = false;
    if (allowed != table.end()) {
      for (S s : allowed->second) ok = ok || s == next;
    }
    if (!ok) throw StateError("Invalid transition: " + wallet::enumText(previous) + " → " + wallet::enumText(next));
    state_ = next;
    startTimer();
    onStateChanged(previous, next);
  }

  // Stops the timer without touching the state.
  void cancelTimeout() { timer_.cancel(); }
  // Stops the timer for good; harmless twice.
  void dispose() {
    disposed_ = true;
    timer_.cancel();
  }
  bool isDisposed() const { return disposed_; }

  // The session's answer to one incoming peer message, or none.
  virtual Future<std::optional<SessionResponse>> handleMessage(ValueMap payload) = 0;

 protected:
  // Starts in `initial` with the timer running.
  ProtocolSession(S initial, p2p::PeerId peerId, std::string sessionId)
      : sessionId_(std::move(sessionId)), peerId_(std::move(peerId)), state_(initial) {
    startTimer();
  }

  // The states each state may move to; terminal states are absent.
  virtual const TransitionTable<S>& validTransitions() const = 0;
  // After every accepted transition.
  virtual void onStateChanged(S previous, S next) {
    (void)previous;
    (void)next;
  }
  // When the timer fires.
  virtual void onTimeout() {}

 private:
  void startTimer() {
    timer_.cancel();
    if (disposed_) return;
    timer_ = Timer::oneShot(kTimeout, [this] {
      consoleLine("[" + sessionId_ + "] ⏰ Timeout in state " + wallet::enumText(state_));
      onTimeout();
    });
  }

  std::string sessionId_;
  p2p::PeerId peerId_;
  S state_;
  Timer timer_;
  bool disposed_ = false;
};

}  // namespace qm::app::p2p_worker
