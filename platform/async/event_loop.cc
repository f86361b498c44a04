#include "platform/async/event_loop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/async/asio_binder.h"
#include "platform/async/asio_context.h"
#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm {

namespace {

// The loop running on this thread, if any.
thread_local EventLoop* tlsRunning = nullptr;
// The loops alive on this thread, oldest first.
thread_local std::vector<EventLoop*> tlsLoops;

}  // namespace

namespace detail {

// The part of a loop that other threads touch.
struct PostQueue {
  using Hook = std::shared_ptr<const std::function<void()>>;

  std::mutex mutex;
  // A loop in I/O-thread mode sleeps here; setWakeHook waits here for the
  // calls of the hook in progress.
  std::condition_variable changed;
  std::vector<std::function<void()>> tasks;
  boost::asio::io_context* io = nullptr;  // null once the loop is gone
  const EventLoop* owner = nullptr;
  bool alive = true;
  bool sleeping = false;  // the loop waits for work
  bool waitsOnCondition = false;  // I/O-thread mode: it waits on `changed`, not in its io_context
  bool stopRequested = false;

  Hook hook;
  bool wakePending = false;  // the hook was called and the loop has not taken its tasks since
  int hookCalls = 0;         // calls of the hook in progress
  bool hookWaiter = false;

  // I/O-thread mode: the loop asks the I/O thread to report once it has run
  // everything it has ready (see EventLoop::settleIo).
  std::atomic<std::uint64_t> settleAsked{0};
  std::uint64_t settleDone = 0;

  // Wakes the loop if it sleeps. Called with the mutex held.
  void wakeLocked() {
    if (!sleeping) return;
    sleeping = false;
    if (waitsOnCondition) {
      changed.notify_all();
    } else if (io != nullptr) {
      boost::asio::post(*io, [] {});
    }
  }

  // The hook to call for new work, unless a call is already owed to the
  // loop. Called with the mutex held; pass the result to callHook().
  Hook takeHookLocked() {
    if (!hook || wakePending) return nullptr;
    wakePending = true;
    ++hookCalls;
    return hook;
  }

  // Calls a hook taken by takeHookLocked(), without the mutex held.
  void callHook(const Hook& h) {
    if (!h) return;
    struct Done {
      PostQueue* q;
      ~Done() {
        std::lock_guard lock(q->mutex);
        if (--q->hookCalls == 0 && q->hookWaiter) q->changed.notify_all();
      }
    } done{this};
    (*h)();
  }

  bool post(std::function<void()>&& task) {
    Hook h;
    {
      std::lock_guard lock(mutex);
      if (!alive) return false;
      tasks.push_back(std::move(task));
      wakeLocked();
      // A task the loop's own run queues is taken by that run.
      if (tlsRunning != owner) h = takeHookLocked();
    }
    callHook(h);
    return true;
  }

  bool stop() {
    Hook h;
    {
      std::lock_guard lock(mutex);
      if (!alive) return false;
      stopRequested = true;
      wakeLocked();
      h = takeHookLocked();
    }
    callHook(h);
    return true;
  }

  // Removes the hook and waits for the calls in progress. Called with the
  // mutex held through `lock`.
  void dropHookLocked(std::unique_lock<std::mutex>& lock) {
    hook = nullptr;
    wakePending = false;
    hookWaiter = true;
    changed.wait(lock, [this] { return hookCalls == 0; });
    hookWaiter = false;
  }
};

}  // namespace detail

struct EventLoop::Impl {
  boost::asio::io_context io{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
  // Wakes the loop's wait for I/O at its next timer's deadline.
  boost::asio::steady_timer wake{io};
  // The thread that runs the loop (the last one to run it), for the debug
  // check of Asio calls in a loop that polls its own io_context.
  std::atomic<std::thread::id> loopThread{std::this_thread::get_id()};
  // I/O-thread mode.
  std::thread ioThread;
  std::thread::id ioThreadId;

  void runIoThread(std::shared_ptr<detail::PostQueue> queue);
};

boost::asio::io_context& ioContext(EventLoop& loop) { return loop.impl().io; }

bool onIoThread(EventLoop& loop) {
  // Torn down: only the loop's thread is left.
  if (!loop.impl_) return true;
  const auto self = std::this_thread::get_id();
  return loop.hasIoThread() ? self == loop.impl_->ioThreadId
                            : self == loop.impl_->loopThread.load(std::memory_order_relaxed);
}

std::thread::id loopThreadOf(EventLoop& loop) { return loop.impl().loopThread.load(std::memory_order_relaxed); }

void failOffIoThread(const char* call) {
  std::fprintf(stderr, "%s: an Asio call off the thread that runs its loop's io_context\n", call);
  std::fflush(stderr);
  std::abort();
}

// Makes a loop the thread's running one for the scope; while any is open,
// work the loop queues for itself calls no wake hook.
struct EventLoop::RunScope {
  explicit RunScope(EventLoop* loop) : loop_(loop), saved_(std::exchange(tlsRunning, loop)) {
    ++loop_->runDepth_;
    if (loop_->impl_) loop_->impl_->loopThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  ~RunScope() {
    --loop_->runDepth_;
    tlsRunning = saved_;
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  EventLoop* loop_;
  EventLoop* saved_;
};

namespace {

// The record time of log lines written on a thread that has a virtual loop:
// the running loop's clock, so a test's log shows its virtual time.
DateTime virtualLogTime() {
  EventLoop* loop = EventLoop::current();
  return loop != nullptr && loop->isVirtual() ? loop->wallNow() : DateTime::now();
}

bool anyVirtualLoop() {
  return std::any_of(tlsLoops.begin(), tlsLoops.end(), [](const EventLoop* l) { return l->isVirtual(); });
}

// Heap order: the earliest deadline on top, ties broken by creation order.
template <class Slot>
bool slotAfter(const Slot& a, const Slot& b) {
  return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
}

}  // namespace

// ---- LoopHandle ----

bool LoopHandle::post(std::function<void()> task) const { return queue_ && queue_->post(std::move(task)); }
bool LoopHandle::stop() const { return queue_ && queue_->stop(); }
bool LoopHandle::isAlive() const {
  if (!queue_) return false;
  std::lock_guard lock(queue_->mutex);
  return queue_->alive;
}

// ---- ExternalWork ----

EventLoop::ExternalWork::ExternalWork(EventLoop* loop) : loop_(loop) { ++loop_->externalWork_; }

EventLoop::ExternalWork& EventLoop::ExternalWork::operator=(ExternalWork&& o) noexcept {
  if (this != &o) {
    release();
    loop_ = std::exchange(o.loop_, nullptr);
  }
  return *this;
}

void EventLoop::ExternalWork::release() {
  if (loop_ != nullptr) {
    --loop_->externalWork_;
    loop_ = nullptr;
  }
}

// ---- EventLoop ----

EventLoop::EventLoop() : EventLoop(Options{}) {}

EventLoop::EventLoop(Options options)
    : clock_(options.virtualClock ? Clock::virtualAt(options.virtualStart) : Clock::real()),
      impl_(std::make_unique<Impl>()),
      posted_(std::make_shared<detail::PostQueue>()),
      externalWaitLimit_(options.externalWaitLimit),
      ioThread_(options.ioThread) {
  posted_->io = &impl_->io;
  posted_->owner = this;
  posted_->waitsOnCondition = ioThread_;
  frames_.prev = frames_.next = &frames_;
  tlsLoops.push_back(this);
  if (isVirtual()) Logger::setThreadClock(virtualLogTime);
  if (ioThread_) startIoThread();
}

std::unique_ptr<EventLoop> EventLoop::createVirtual(DateTime start) {
  Options o;
  o.virtualClock = true;
  o.virtualStart = start;
  return std::make_unique<EventLoop>(o);
}

EventLoop::~EventLoop() {
  teardown();
  std::erase(tlsLoops, this);
  if (isVirtual() && !anyVirtualLoop()) Logger::setThreadClock(nullptr);
}

void EventLoop::teardown() {
  RunScope scope(this);
  tearingDown_ = true;
  // The I/O thread goes first, so that nothing of the loop is touched by two
  // threads from here on; completions it still hands over are dropped below.
  if (ioThread_) stopIoThread();
  std::vector<std::function<void()>> droppedTasks;
  {
    std::unique_lock lock(posted_->mutex);
    posted_->alive = false;
    posted_->io = nullptr;
    droppedTasks.swap(posted_->tasks);
    posted_->dropHookLocked(lock);
    hasWakeHook_ = false;
  }
  droppedTasks.clear();

  auto clearOnce = [this]() {
    bool any = false;
    // Frames first: their locals (sockets among them) go before the io_context.
    while (frames_.next != &frames_) {
      any = true;
      auto* frame = static_cast<detail::FrameHook*>(frames_.next);
      frame->destroyFrame(frame);
    }
    if (!microtasks_.empty()) {
      any = true;
      microtasks_.clear();
    }
    if (!timers_.empty()) {
      any = true;
      auto slots = std::move(timers_);
      timers_.clear();
      for (auto& slot : slots) {
        slot.entry->loop = nullptr;
        slot.entry->active = false;
        slot.entry->callback = nullptr;
        slot.entry->context = nullptr;
      }
      activeTimers_ = 0;
      staleTimers_ = 0;
    }
    return any;
  };
  while (clearOnce()) {
  }
  impl_->work.reset();
  impl_.reset();
  while (clearOnce()) {
  }
}

EventLoop* EventLoop::current() {
  if (tlsRunning != nullptr) return tlsRunning;
  return tlsLoops.empty() ? nullptr : tlsLoops.back();
}

EventLoop& EventLoop::currentOrThrow() {
  EventLoop* loop = current();
  if (loop == nullptr) throw StateError("No event loop on this thread");
  return *loop;
}

void EventLoop::post(std::function<void()> task) { posted_->post(std::move(task)); }

void EventLoop::stop() { posted_->stop(); }

LoopHandle EventLoop::handle() const { return LoopHandle(posted_); }

void EventLoop::setWakeHook(std::function<void()> hook) {
  detail::PostQueue::Hook owed;
  {
    std::unique_lock lock(posted_->mutex);
    if (!posted_->alive) return;
    posted_->dropHookLocked(lock);
    if (hook) posted_->hook = std::make_shared<const std::function<void()>>(std::move(hook));
    hasWakeHook_ = posted_->hook != nullptr;
    // Work that arrived before the hook is owed a call too.
    if (!posted_->tasks.empty() || posted_->stopRequested || !microtasks_.empty()) owed = posted_->takeHookLocked();
  }
  posted_->callHook(owed);
}

void EventLoop::wakeFromLoopThread() {
  detail::PostQueue::Hook h;
  {
    std::lock_guard lock(posted_->mutex);
    h = posted_->takeHookLocked();
  }
  posted_->callHook(h);
}

// ---- I/O thread ----

void EventLoop::startIoThread() {
  impl_->ioThread = std::thread([impl = impl_.get(), queue = posted_] { impl->runIoThread(queue); });
  impl_->ioThreadId = impl_->ioThread.get_id();
}

void EventLoop::stopIoThread() {
  if (!impl_->ioThread.joinable()) return;
  impl_->work.reset();
  impl_->io.stop();
  impl_->ioThread.join();
}

void EventLoop::Impl::runIoThread(std::shared_ptr<detail::PostQueue> queue) {
  // A handler that throws is reported by the loop, as its own tasks are.
  auto report = [&queue](std::exception_ptr error) { queue->post([error] { std::rethrow_exception(error); }); };
  std::uint64_t published = 0;
  while (!io.stopped()) {
    const std::uint64_t asked = queue->settleAsked.load(std::memory_order_acquire);
    try {
      io.poll();
    } catch (...) {
      report(std::current_exception());
      continue;
    }
    // Everything ready when `asked` was read has been handled.
    if (asked != published) {
      std::lock_guard lock(queue->mutex);
      queue->settleDone = asked;
      published = asked;
      queue->changed.notify_all();
    }
    if (queue->settleAsked.load(std::memory_order_acquire) != asked) continue;
    try {
      io.run_one();
    } catch (...) {
      report(std::current_exception());
    }
  }
}

bool EventLoop::settleIo() {
  auto& q = *posted_;
  std::unique_lock lock(q.mutex);
  if (!q.tasks.empty() || q.stopRequested) return true;
  const std::uint64_t ticket = q.settleAsked.fetch_add(1, std::memory_order_acq_rel) + 1;
  lock.unlock();
  boost::asio::post(impl_->io, [] {});  // ends the I/O thread's wait
  lock.lock();
  q.sleeping = true;
  q.changed.wait_for(lock, externalWaitLimit_.toChrono(),
                     [&] { return q.settleDone >= ticket || !q.tasks.empty() || q.stopRequested; });
  q.sleeping = false;
  return !q.tasks.empty() || q.stopRequested;
}

void EventLoop::scheduleMicrotask(std::function<void()> task) {
  enqueueMicrotask(new detail::FunctionTask(std::move(task)));
}

void EventLoop::registerFrame(detail::FrameHook* frame) {
  frame->prev = frames_.prev;
  frame->next = &frames_;
  frames_.prev->next = frame;
  frames_.prev = frame;
}

void EventLoop::setUncaughtErrorHandler(std::function<void(std::exception_ptr)> handler) {
  uncaughtErrorHandler_ = std::move(handler);
}

void EventLoop::reportUncaughtError(std::exception_ptr error) {
  if (uncaughtErrorHandler_) {
    try {
      uncaughtErrorHandler_(error);
      return;
    } catch (...) {
      // A failing handler falls back to the default report.
    }
  }
  std::fprintf(stderr, "Uncaught error: %s\n", errorText(error).c_str());
}

// ---- Timers ----

Timer EventLoop::startTimer(Duration delay, std::function<void()> callback) {
  return addTimer(delay, Duration(), std::move(callback));
}

Timer EventLoop::startPeriodicTimer(Duration period, std::function<void()> callback) {
  if (period <= Duration()) {
    throw ArgumentError("period", "must be positive", period.toString());
  }
  return addTimer(period, period, std::move(callback));
}

Timer EventLoop::addTimer(Duration delay, Duration period, std::function<void()> callback) {
  if (delay < Duration()) delay = Duration();
  auto entry = std::make_shared<detail::TimerEntry>();
  entry->loop = this;
  entry->deadline = clock_.now() + delay;
  entry->sequence = timerSequence_++;
  entry->period = period;
  entry->callback = std::move(callback);
  entry->context = detail::currentContext();
  timers_.push_back(TimerSlot{entry->deadline, entry->sequence, entry});
  std::push_heap(timers_.begin(), timers_.end(), slotAfter<TimerSlot>);
  ++activeTimers_;
  if (runDepth_ == 0 && hasWakeHook_) wakeFromLoopThread();
  return Timer(std::move(entry));
}

void EventLoop::cancelTimer(detail::TimerEntry& entry) {
  --activeTimers_;
  ++staleTimers_;
  // Many cancelled timers (time-outs of requests that were answered) would
  // otherwise sit in the heap until their deadlines.
  if (staleTimers_ > 64 && staleTimers_ > activeTimers_) {
    std::erase_if(timers_, [](const TimerSlot& s) { return !s.entry->active; });
    std::make_heap(timers_.begin(), timers_.end(), slotAfter<TimerSlot>);
    staleTimers_ = 0;
  }
  (void)entry;
}

void EventLoop::dropStaleTimers() {
  auto after = slotAfter<TimerSlot>;
  while (!timers_.empty() && !timers_.front().entry->active) {
    std::pop_heap(timers_.begin(), timers_.end(), after);
    timers_.pop_back();
    if (staleTimers_ > 0) --staleTimers_;
  }
}

bool EventLoop::peekDeadline(Duration& out) {
  dropStaleTimers();
  if (timers_.empty()) return false;
  out = timers_.front().deadline;
  return true;
}

std::optional<Duration> EventLoop::nextDeadline() {
  Duration next;
  if (!peekDeadline(next)) return std::nullopt;
  return next;
}

std::size_t EventLoop::fireDueTimers() {
  auto after = slotAfter<TimerSlot>;
  const Duration now = clock_.now();
  const std::uint64_t createdBefore = timerSequence_;
  std::size_t fired = 0;
  while (true) {
    dropStaleTimers();
    if (timers_.empty()) break;
    const TimerSlot& top = timers_.front();
    if (top.deadline > now || top.sequence >= createdBefore) break;
    std::shared_ptr<detail::TimerEntry> entry = top.entry;
    const Duration deadline = top.deadline;
    std::pop_heap(timers_.begin(), timers_.end(), after);
    timers_.pop_back();
    // A slot whose deadline no longer matches is a leftover of a re-queued
    // periodic timer.
    if (deadline != entry->deadline) continue;

    std::function<void()> callback;
    if (entry->period > Duration()) {
      // Re-queue first, so a cancel() inside the callback finds the slot.
      std::int64_t periods = 1;
      if (now - deadline >= entry->period) {
        periods = (now - deadline).inMicroseconds() / entry->period.inMicroseconds() + 1;
      }
      entry->tick += periods;
      entry->deadline = deadline + entry->period * periods;
      timers_.push_back(TimerSlot{entry->deadline, entry->sequence, entry});
      std::push_heap(timers_.begin(), timers_.end(), after);
      callback = std::move(entry->callback);
    } else {
      entry->tick += 1;
      entry->active = false;
      --activeTimers_;
      callback = std::move(entry->callback);
    }
    ++fired;
    try {
      detail::ContextScope scope(entry->context);
      if (callback) callback();
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
    if (entry->active) {
      entry->callback = std::move(callback);  // periodic: keep it for the next call
    } else {
      entry->context = nullptr;
    }
    drainMicrotasks();
  }
  return fired;
}

void Timer::cancel() {
  if (!entry_ || !entry_->active) return;
  entry_->active = false;
  auto callback = std::move(entry_->callback);
  entry_->callback = nullptr;
  entry_->context = nullptr;
  if (entry_->loop != nullptr) entry_->loop->cancelTimer(*entry_);
}

Timer Timer::oneShot(Duration delay, std::function<void()> callback) {
  return EventLoop::currentOrThrow().startTimer(delay, std::move(callback));
}

Timer Timer::periodic(Duration period, std::function<void()> callback) {
  return EventLoop::currentOrThrow().startPeriodicTimer(period, std::move(callback));
}

// ---- Running ----

void EventLoop::drainMicrotasks() {
  while (detail::TaskNode* node = microtasks_.popFront()) {
    try {
      node->run();
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
  }
}

std::size_t EventLoop::runPosted() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(posted_->mutex);
    // Work that arrives from now on is not taken by this round.
    posted_->wakePending = false;
    if (posted_->tasks.empty()) return 0;
    batch.swap(posted_->tasks);
  }
  for (auto& task : batch) {
    try {
      detail::ContextScope scope(nullptr);
      task();
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
    task = nullptr;
    drainMicrotasks();
  }
  return batch.size();
}

std::size_t EventLoop::pollIo() {
  if (ioThread_) return 0;  // completions arrive as posted tasks
  auto& io = impl_->io;
  if (io.stopped()) io.restart();
  std::size_t ran = 0;
  // A bounded number per round keeps timers and posted tasks from starving.
  for (int i = 0; i < 256; ++i) {
    std::size_t n = 0;
    try {
      detail::ContextScope scope(nullptr);
      n = io.poll_one();
    } catch (...) {
      reportUncaughtError(std::current_exception());
      n = 1;
    }
    if (n == 0) break;
    ran += n;
    drainMicrotasks();
  }
  return ran;
}

std::size_t EventLoop::runRound() {
  drainMicrotasks();
  std::size_t n = fireDueTimers();
  n += runPosted();
  n += pollIo();
  return n;
}

bool EventLoop::waitForWork(Duration maxWait) {
  if (ioThread_) {
    auto& q = *posted_;
    std::unique_lock lock(q.mutex);
    auto ready = [&q] { return !q.tasks.empty() || q.stopRequested; };
    if (ready()) return true;
    q.sleeping = true;
    if (maxWait < Duration()) {
      q.changed.wait(lock, ready);
    } else {
      q.changed.wait_for(lock, maxWait.toChrono(), ready);
    }
    q.sleeping = false;
    return ready();
  }
  {
    std::lock_guard lock(posted_->mutex);
    if (!posted_->tasks.empty() || posted_->stopRequested) return true;
    posted_->sleeping = true;
  }
  auto& io = impl_->io;
  if (io.stopped()) io.restart();
  std::size_t n = 0;
  try {
    detail::ContextScope scope(nullptr);
    if (maxWait > Duration()) {
      // The reactor's own time-out counts whole milliseconds, rounded up:
      // a timer due in a fraction of one would fire up to a millisecond
      // late (a hole punch's dial, timed to half a round trip, among
      // others). An Asio timer arms the kernel's timer for the deadline
      // itself, and its firing ends the wait.
      impl_->wake.expires_after(maxWait.toChrono());
      impl_->wake.async_wait([](const boost::system::error_code&) {});
      n = io.run_one();
      impl_->wake.cancel();
    } else if (maxWait == Duration()) {
      n = io.poll_one();
    } else {
      n = io.run_one();
    }
  } catch (...) {
    reportUncaughtError(std::current_exception());
    n = 1;
  }
  bool posted;
  {
    std::lock_guard lock(posted_->mutex);
    posted_->sleeping = false;
    posted = !posted_->tasks.empty();
  }
  drainMicrotasks();
  return n > 0 || posted;
}

std::size_t EventLoop::runUntilIdle() {
  RunScope scope(this);
  std::size_t total = 0;
  while (true) {
    std::size_t n = runRound();
    total += n;
    if (n == 0 && microtasks_.empty()) {
      if (ioThread_ && clock_.isVirtual() && settleIo()) continue;
      break;
    }
  }
  return total;
}

void EventLoop::advance(Duration d) {
  if (!clock_.isVirtual()) throw StateError("advance() needs a virtual clock");
  RunScope scope(this);
  const Duration target = clock_.now() + d;
  runUntilIdle();
  Duration next;
  while (peekDeadline(next) && next <= target) {
    clock_.advanceTo(next);
    runUntilIdle();
  }
  clock_.advanceTo(target);
  runUntilIdle();
}

Duration EventLoop::advanceUntilIdle(Duration limit) {
  if (!clock_.isVirtual()) throw StateError("advanceUntilIdle() needs a virtual clock");
  RunScope scope(this);
  const Duration start = clock_.now();
  const Duration target = start + limit;
  runUntilIdle();
  Duration next;
  while (peekDeadline(next) && next <= target) {
    clock_.advanceTo(next);
    runUntilIdle();
  }
  return clock_.now() - start;
}

void EventLoop::run() {
  runUntilImpl(nullptr, Duration(), true);
}

void EventLoop::runUntil(const std::function<bool()>& done, Duration virtualLimit) {
  runUntilImpl(done, virtualLimit, false);
}

void EventLoop::runUntilImpl(const std::function<bool()>& done, Duration virtualLimit, bool untilStopped) {
  // A run that ends with work left (a task queued after its future completed)
  // owes the driver a call; so does one that ends with a timer active, since
  // a timer its work started called nothing (work inside a run never does)
  // and the driver arms its own timer only after a run of its own.
  struct AfterRun {
    EventLoop* loop;
    ~AfterRun() {
      if (loop->runDepth_ > 0 || !loop->hasWakeHook_) return;
      bool left = !loop->microtasks_.empty() || loop->activeTimers_ > 0;
      if (!left) {
        std::lock_guard lock(loop->posted_->mutex);
        left = !loop->posted_->tasks.empty();
      }
      if (left) loop->wakeFromLoopThread();
    }
  } afterRun{this};
  RunScope scope(this);
  ++running_;
  struct Leave {
    int& r;
    ~Leave() { --r; }
  } leave{running_};
  const Duration start = clock_.now();
  while (true) {
    if (done && done()) return;
    {
      std::lock_guard lock(posted_->mutex);
      if (std::exchange(posted_->stopRequested, false)) {
        if (untilStopped) return;
        throw StateError("The event loop was stopped before the work completed");
      }
    }
    if (runRound() > 0 || !microtasks_.empty()) continue;
    if (done && done()) return;
    // A virtual clock moves only once the I/O thread has nothing ready.
    if (ioThread_ && clock_.isVirtual() && settleIo()) continue;

    Duration next;
    const bool hasTimer = peekDeadline(next);
    if (clock_.isVirtual()) {
      if (externalWork_ > 0) {
        if (!waitForWork(externalWaitLimit_)) {
          throw TimeoutError("Outside work did not finish", externalWaitLimit_);
        }
        continue;
      }
      if (hasTimer) {
        if (!untilStopped && next - start > virtualLimit) {
          throw TimeoutError("Virtual time limit reached", virtualLimit);
        }
        clock_.advanceTo(next);
        continue;
      }
      if (untilStopped) {
        waitForWork(Duration(-1));
        continue;
      }
      throw StateError("The event loop is idle and the awaited work cannot complete");
    }
    Duration wait = Duration(-1);
    if (hasTimer) {
      wait = next - clock_.now();
      if (wait < Duration()) wait = Duration();
    }
    waitForWork(wait);
  }
}

// ---- Helpers ----

Stopwatch::Stopwatch() {
  if (EventLoop* loop = EventLoop::current()) clock_ = &loop->clock();
}

Duration Stopwatch::read() const {
  if (clock_ != nullptr) return clock_->now();
  return Duration(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

DateTime loopNow() {
  if (EventLoop* loop = EventLoop::current()) return loop->wallNow();
  return Clock::real().wallNow();
}

Future<void> delay(Duration d) {
  Completer<void> c;
  EventLoop::currentOrThrow().startTimer(d, [c]() mutable { c.complete(); });
  return c.future();
}

Future<void> waitAll(std::vector<Future<void>> futures) {
  struct Shared {
    Completer<void> result;
    std::exception_ptr firstError;
    std::size_t remaining = 0;
  };
  auto shared = std::make_shared<Shared>();
  shared->remaining = futures.size();
  if (futures.empty()) shared->result.complete();
  for (auto& f : futures) {
    f.onComplete([shared](const Future<void>& done) {
      if (done.hasError() && !shared->firstError) shared->firstError = done.error();
      if (--shared->remaining == 0) {
        if (shared->firstError) {
          shared->result.completeError(shared->firstError);
        } else {
          shared->result.complete();
        }
      }
    });
  }
  return shared->result.future();
}

}  // namespace qm
