#pragma once

// The single-threaded event loop that every subsystem runs on.
//
// One EventLoop per thread. Everything of a loop runs on its thread without
// locks; post() and stop() (and the LoopHandle) are the only calls that may
// come from another thread.
//
// A loop has:
//  - a queue of tasks, posted from any thread, run in order of posting;
//  - a microtask queue, emptied after every task (coroutine resumptions after
//    `co_await` and future callbacks run here);
//  - timers, fired in order of deadline and then of creation;
//  - an Asio io_context (see platform/async/asio_context.h) that the loop polls,
//    so I/O completions run as tasks of the loop; or, in I/O-thread mode, that
//    one thread of the loop's own runs, handing every completion to the loop as
//    a posted task.
//
// A loop that another event loop drives (a toolkit's, on the same thread) is
// told of work through its wake hook and asks nextDeadline() when to run
// next; it then runs with runUntilIdle(). Its io_context runs on its I/O
// thread, so the driver's loop needs no polling.
//
// Time comes from the loop's Clock: real in the program, virtual in tests. With
// a virtual clock nothing ever waits for time to pass: runUntilIdle() runs what
// is ready now, advance(d) moves time forward by d firing every timer due on
// the way, and runUntilComplete(f) moves time from timer to timer until f is
// complete.

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/task_node.h"
#include "platform/async/timer.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"

namespace qm {

template <class T>
class Future;
class EventLoop;

namespace detail {
struct PostQueue;
}

// A thread-safe reference to a loop that may outlive it: posting to a loop
// that is gone does nothing and returns false.
class LoopHandle {
 public:
  LoopHandle() = default;
  // Queues `task` on the loop; false (and the task is dropped) when the loop
  // has been destroyed or the handle is empty.
  bool post(std::function<void()> task) const;
  // Asks the loop to stop (see EventLoop::stop); false when it is gone.
  bool stop() const;
  bool isAlive() const;

 private:
  friend class EventLoop;
  explicit LoopHandle(std::shared_ptr<detail::PostQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::PostQueue> queue_;
};

class EventLoop {
 public:
  struct Options {
    // A virtual clock (tests) instead of the machine's clocks.
    bool virtualClock = false;
    // The wall-clock instant at which a virtual clock starts.
    DateTime virtualStart = DateTime::fromMicrosecondsSinceEpoch(Clock::kDefaultVirtualStartUs, true);
    // With a virtual clock, the longest real time runUntilComplete()/run() wait
    // for outside work (see ExternalWork) before they give up.
    Duration externalWaitLimit = Duration::seconds(30);
    // I/O-thread mode: one thread the loop owns runs its io_context, and the
    // loop never polls it; completions reach the loop as posted tasks (see
    // platform/async/asio_binder.h). For a loop that another event loop
    // drives, which must not block in Asio.
    bool ioThread = false;
  };

  // Work outside the loop's control that the loop should wait for, in real
  // time, before it moves a virtual clock: an I/O operation in flight, a request
  // to another thread whose answer will be posted. Held as a movable RAII token;
  // it only matters with a virtual clock. Without it a virtual loop that has
  // nothing ready moves straight to its next timer. Use on the loop's thread.
  class ExternalWork {
   public:
    ExternalWork() = default;
    ExternalWork(ExternalWork&& o) noexcept : loop_(std::exchange(o.loop_, nullptr)) {}
    ExternalWork& operator=(ExternalWork&& o) noexcept;
    ~ExternalWork() { release(); }
    void release();

   private:
    friend class EventLoop;
    explicit ExternalWork(EventLoop* loop);
    EventLoop* loop_ = nullptr;
  };

  // A loop with a real clock.
  EventLoop();
  explicit EventLoop(Options options);
  // A loop with a virtual clock that starts at `start`.
  static std::unique_ptr<EventLoop> createVirtual(
      DateTime start = DateTime::fromMicrosecondsSinceEpoch(Clock::kDefaultVirtualStartUs, true));

  // In I/O-thread mode, first stops and joins the I/O thread; completions that
  // had not reached the loop are dropped. Then destroys everything still
  // pending: queued tasks and microtasks, timers
  // (their callbacks are released without running), pending I/O handlers, and
  // every Future coroutine still suspended on this loop (their frames are
  // destroyed, running the destructors of their locals; their futures stay
  // incomplete). Must run on the loop's thread, not from inside the loop.
  ~EventLoop();

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The loop of the current thread: the loop running on it or, when none is
  // running, the loop created on it most recently and still alive. Null when
  // there is none.
  static EventLoop* current();
  // As current(), but throws StateError "No event loop on this thread" instead
  // of returning null.
  static EventLoop& currentOrThrow();

  // ---- Thread-safe ----

  // Queues a task. Tasks run in the order of posting, each followed by all
  // microtasks. A task that throws reports the error to the uncaught-error
  // handler. Posted tasks run with no task-local values (they may come from
  // another thread).
  void post(std::function<void()> task);
  // Makes run() return once the round of tasks now running is over (also when
  // called before run() starts: the next run() returns at once and clears the
  // request). runUntilComplete() ended this way throws StateError.
  void stop();
  LoopHandle handle() const;

  // ---- Loop thread only ----

  // Sets the function told that work has arrived which the loop is not already
  // running, so that whoever drives the loop runs it soon (runUntilIdle()):
  // a task posted from any thread (also through a LoopHandle), stop(), and, on
  // the loop's own thread outside a run, a microtask queued or a timer started.
  // Work the loop's own tasks queue while it runs calls nothing: the run
  // takes it. Calls may be coalesced into one until the loop next takes its
  // posted tasks. The hook is called from whichever thread queued the work,
  // never under the loop's lock; it must be cheap, thread-safe and must not
  // throw. Once this call (or the loop's destructor) returns, no call of the
  // previous hook is still running; so never call it from inside the hook.
  // An empty function removes the hook.
  void setWakeHook(std::function<void()> hook);

  // The monotonic time (see now()) of the earliest active timer, or
  // std::nullopt when no timer is active. A driver arms its own timer for it
  // after each runUntilIdle().
  std::optional<Duration> nextDeadline();

  // Queues a microtask; it runs in the current task-local context.
  void scheduleMicrotask(std::function<void()> task);

  // Starts a one-shot timer: `callback` runs once, as its own task, when
  // `delay` has passed (a negative delay counts as zero; even zero waits for
  // the loop's next round). Runs in the task-local context of the caller.
  Timer startTimer(Duration delay, std::function<void()> callback);
  // Starts a periodic timer firing every `period` (positive, else
  // ArgumentError): at start + period, start + 2 * period, ...
  Timer startPeriodicTimer(Duration period, std::function<void()> callback);

  // Runs until stop(). With a real clock it blocks while there is nothing to
  // do; with a virtual clock it moves time to the next timer when nothing else
  // is ready (after waiting for ExternalWork), and blocks for posted tasks only
  // when no timer is left. In I/O-thread mode it blocks waiting for posted
  // work (I/O completions among it), never in the io_context; so do
  // runUntil() and runUntilComplete(). A run that ends with work left or a
  // timer active calls the wake hook (its driver then arms for the timer).
  void run();

  // Runs everything ready now (tasks, microtasks, due timers, I/O completions
  // that have arrived) until nothing is ready, without waiting and without
  // moving a virtual clock. Returns the number of tasks and timers run.
  // With a virtual clock in I/O-thread mode, "ready" includes what the I/O
  // thread can complete now, as polling would: the loop waits (in real time)
  // until that thread has handled every completion the system has ready.
  std::size_t runUntilIdle();

  // Virtual clock only (StateError otherwise): runs until idle, then moves time
  // forward by `d`, stopping at each timer deadline on the way to fire the
  // timers due then and run until idle, and ends at exactly now + d.
  void advance(Duration d);

  // Virtual clock only: runs until idle and moves time from timer to timer
  // until no timer is left or the next one lies beyond now + `limit` (periodic
  // timers never run out). Returns the virtual time moved.
  Duration advanceUntilIdle(Duration limit = Duration::hours(24 * 7));

  // Runs the loop until `future` is complete and returns its value (throws its
  // error). With a virtual clock, time moves from timer to timer as needed,
  // at most by `virtualLimit` (TimeoutError beyond it); StateError when the
  // loop has nothing left that could complete it. With a real clock it blocks
  // as run() does; StateError when stop() ends it first.
  template <class T>
  T runUntilComplete(const Future<T>& future, Duration virtualLimit = Duration::hours(24 * 30));

  // As runUntilComplete, for any condition checked after each step.
  void runUntil(const std::function<bool()>& done, Duration virtualLimit = Duration::hours(24 * 30));

  const Clock& clock() const { return clock_; }
  bool isVirtual() const { return clock_.isVirtual(); }
  // Monotonic time of the loop's clock.
  Duration now() const { return clock_.now(); }
  // Wall-clock time of the loop's clock (virtual in tests).
  DateTime wallNow() const { return clock_.wallNow(); }

  // Timers that are still active.
  std::size_t activeTimers() const { return activeTimers_; }
  // ExternalWork tokens held now: the outside work a virtual clock waits for.
  std::size_t outsideWork() const { return externalWork_; }

  // Whether a thread of the loop's own runs its io_context (Options::ioThread).
  bool hasIoThread() const { return ioThread_; }

  ExternalWork beginExternalWork() { return ExternalWork(this); }

  // Receives errors nobody else will see: a posted task, timer callback or
  // microtask that threw, a fire-and-forget future that failed. The default
  // writes "Uncaught error: <text>" to standard error.
  void setUncaughtErrorHandler(std::function<void(std::exception_ptr)> handler);
  void reportUncaughtError(std::exception_ptr error);

  // ---- Internal, for platform/async ----
  void enqueueMicrotask(detail::TaskNode* node) {
    node->loop = this;
    microtasks_.pushBack(node);
    if (runDepth_ == 0 && hasWakeHook_) wakeFromLoopThread();
  }
  void registerFrame(detail::FrameHook* frame);
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend class Timer;
  friend bool onIoThread(EventLoop& loop);
  struct TimerSlot {
    Duration deadline;
    std::uint64_t sequence;
    std::shared_ptr<detail::TimerEntry> entry;
  };

  Timer addTimer(Duration delay, Duration period, std::function<void()> callback);
  void cancelTimer(detail::TimerEntry& entry);
  void dropStaleTimers();
  // The deadline of the next active timer, if any.
  bool peekDeadline(Duration& out);
  // Calls the wake hook for work queued on the loop's thread outside a run.
  void wakeFromLoopThread();
  // The loop is about to take its posted tasks: later work calls the hook
  // again.
  void noteRunning();
  // With a virtual clock in I/O-thread mode: waits until the I/O thread has
  // handled what it has ready; whether posted work (or a stop) is waiting.
  bool settleIo();
  void startIoThread();
  void stopIoThread();
  // Makes the loop the thread's running one for a scope (see current()).
  struct RunScope;
  void drainMicrotasks();
  std::size_t fireDueTimers();
  std::size_t runPosted();
  std::size_t pollIo();
  // One round over every source; returns the number of tasks run.
  std::size_t runRound();
  // Blocks (real time) until a posted task or I/O completion arrives, or
  // `maxWait` passes (negative: no limit). Returns whether anything ran.
  bool waitForWork(Duration maxWait);
  void runUntilImpl(const std::function<bool()>& done, Duration virtualLimit, bool untilStopped);
  void teardown();

  Clock clock_;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<detail::PostQueue> posted_;
  detail::TaskList microtasks_;
  std::vector<TimerSlot> timers_;  // binary heap, earliest first
  std::uint64_t timerSequence_ = 0;
  std::size_t activeTimers_ = 0;
  std::size_t staleTimers_ = 0;
  detail::ListHook frames_;  // suspended Future coroutine frames of this loop
  std::size_t externalWork_ = 0;
  Duration externalWaitLimit_;
  std::function<void(std::exception_ptr)> uncaughtErrorHandler_;
  bool tearingDown_ = false;
  bool ioThread_ = false;
  bool hasWakeHook_ = false;
  int running_ = 0;
  int runDepth_ = 0;  // runs of this loop on the stack (and its teardown)
};

// The wall-clock time of the current thread's loop, or the machine's wall
// clock when the thread has no loop. Code and log records take "now" here.
DateTime loopNow();

}  // namespace qm
