#include "platform/worker/worker.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/log/errors.h"
#include "platform/worker/worker_state.h"

namespace qm {

namespace worker_detail {

namespace {

// Holds outside work on the owner's loop until `until` completes; the frame
// belongs to that loop, so a loop torn down first releases the work itself.
Future<void> workerHoldOwner(Future<void> until, EventLoop::ExternalWork work) {
  co_await until;
  work.release();
}

}  // namespace

OwnerTracker::~OwnerTracker() { finish(); }

void OwnerTracker::issue() {
  ++issued;
  if (finished || hold) return;
  hold.emplace();
  Future<void> held = workerHoldOwner(hold->future(), loop->beginExternalWork());
  (void)held;
}

void OwnerTracker::settle(std::uint64_t handled) {
  settled = std::max(settled, handled);
  releaseSettled();
}

void OwnerTracker::finish() {
  finished = true;
  settled = std::max(settled, issued);
  releaseSettled();
  clockBound();
}

void OwnerTracker::clockBound() {
  for (Completer<void>& waiter : std::exchange(clockWaiters, {})) waiter.complete();
}

Future<void> OwnerTracker::waitForClock() {
  Completer<void> done;
  if (finished) {
    done.complete();
    return done.future();
  }
  clockWaiters.push_back(done);
  // As every other question of the worker: the owner's loop is not idle
  // while the answer is still to be posted to it.
  Future<void> held = workerHoldOwner(done.future(), loop->beginExternalWork());
  (void)held;
  return done.future();
}

void OwnerTracker::releaseSettled() {
  auto pending = std::move(waiters);
  waiters.clear();
  for (auto& [count, waiter] : pending) {
    if (count <= settled) {
      waiter.complete();
    } else {
      waiters.emplace_back(count, std::move(waiter));
    }
  }
  if (settled >= issued && hold) {
    Completer<void> release = std::move(*hold);
    hold.reset();
    release.complete();
  }
}

Future<void> OwnerTracker::waitFor(std::uint64_t count) {
  Completer<void> done;
  if (finished || settled >= count) {
    done.complete();
  } else {
    waiters.emplace_back(count, done);
  }
  return done.future();
}

WorkerState::~WorkerState() {
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

bool WorkerState::countSend() {
  if (std::this_thread::get_id() != ownerThread) return false;
  std::shared_ptr<OwnerTracker> owner = tracker.lock();
  if (!owner) return false;
  owner->issue();
  return true;
}

namespace {

void workerReportError(WorkerState& state, const std::exception_ptr& error) {
  const std::string text = errorText(error);
  Value report = Value::list({Value(text), Value("")});
  if (!state.onError.send(report)) {
    std::fprintf(stderr, "Uncaught error in worker %s: %s\n", state.name.c_str(), text.c_str());
  }
}

// Tells the owner that the worker is idle, having handled what it counted.
void workerReportIdle(WorkerState& state) {
  if (state.handledCounted == state.reported) return;
  state.reported = state.handledCounted;
  std::weak_ptr<OwnerTracker> tracker = state.tracker;
  const std::uint64_t handled = state.reported;
  state.ownerLoop.post([tracker, handled]() {
    if (auto owner = tracker.lock()) owner->settle(handled);
  });
}

bool workerShouldEnd(WorkerState& state) {
  return state.killed.load() || (state.openPorts <= 0 && state.loop->activeTimers() == 0);
}

// Tells an owner that asked when the worker waits on nothing but its virtual
// clock: a timer is active and no outside work (a connection, a request in
// flight) is held beyond the token that keeps the clock frozen. Work still
// ready to run does not matter: it runs before anything the owner posts in
// answer.
void workerNoteClockBound(WorkerState& state, EventLoop& loop) {
  if (!state.clockWatch || loop.activeTimers() == 0 || loop.outsideWork() > 1) return;
  state.clockWatch = false;
  std::weak_ptr<OwnerTracker> tracker = state.tracker;
  state.ownerLoop.post([tracker]() {
    if (auto owner = tracker.lock()) owner->clockBound();
  });
}

// Runs the worker's loop until the worker ends. Each pass runs what is ready,
// reports idleness to the owner, then blocks for the next event. A virtual
// clock moves only on the owner's advance().
void workerDrive(WorkerState& state, EventLoop& loop) {
  while (true) {
    loop.runUntilIdle();
    if (state.killed.load()) return;
    if (state.pendingAdvance > Duration()) {
      const Duration step = std::exchange(state.pendingAdvance, Duration());
      loop.advance(step);
      continue;
    }
    // A worker about to end reports nothing: the owner hears of the end.
    if (workerShouldEnd(state)) return;
    workerReportIdle(state);
    state.wake = false;
    try {
      // Asked before every wait of the run, so a worker that comes to wait on
      // its clock inside the run (an answer it read, then a delay) says so.
      loop.runUntil([&state, &loop]() {
        workerNoteClockBound(state, loop);
        return state.wake || workerShouldEnd(state);
      });
    } catch (const TimeoutError&) {
      // A virtual clock that waited long for outside events: wait again.
    } catch (const StateError&) {
      // Stopped from outside: the checks above decide.
    }
  }
}

// Closes every port of the worker and lets go of their handlers (which may
// hold the worker's objects), while the loop still exists.
void workerClosePorts(WorkerState& state) {
  auto ports = std::move(state.ports);
  state.ports.clear();
  for (auto& weak : ports) {
    std::shared_ptr<PortInbox> inbox = weak.lock();
    if (!inbox) continue;
    inbox->shut();
    if (std::shared_ptr<PortReceiver> receiver = inbox->receiver.lock()) receiver->closeDown();
  }
  state.openPorts = 0;
}

void workerRun(std::shared_ptr<WorkerState> state, Worker::Entry entry, SendPort argument) {
  {
    const std::string threadName = state->name.substr(0, 15);
    pthread_setname_np(pthread_self(), threadName.c_str());
  }
  currentWorkerState() = state.get();
  {
    EventLoop::Options options;
    if (state->virtualClock) {
      options.virtualClock = true;
      options.virtualStart = state->virtualStart;
      options.externalWaitLimit = Duration::hours(24);
    }
    auto loop = std::make_unique<EventLoop>(options);
    state->loop = loop.get();
    loop->setUncaughtErrorHandler([raw = state.get()](std::exception_ptr error) { workerReportError(*raw, error); });
    {
      // The owner's clock must never wait for this loop's own clock: time
      // moves only on advance().
      std::optional<EventLoop::ExternalWork> frozen;
      if (state->virtualClock) frozen.emplace(loop->beginExternalWork());
      {
        std::lock_guard lock(state->mutex);
        state->workerLoop = loop->handle();
        state->loopReady = true;
      }
      state->started.notify_all();
      loop->post([raw = state.get(), &entry, argument]() {
        raw->beginEvent(true);
        entry(argument);
      });
      workerDrive(*state, *loop);
      state->ended.store(true);
      workerClosePorts(*state);
      frozen.reset();
    }
    loop.reset();
    state->loop = nullptr;
  }
  entry = nullptr;
  currentWorkerState() = nullptr;

  // The owner joins the thread, then tells the exit port: by the time the
  // exit message arrives the thread is gone.
  std::shared_ptr<WorkerState> forOwner = state;
  const bool posted = state->ownerLoop.post([forOwner]() {
    {
      std::lock_guard lock(forOwner->mutex);
      if (forOwner->thread.joinable()) forOwner->thread.join();
    }
    if (auto owner = forOwner->tracker.lock()) owner->finish();
    forOwner->onExit.send(Value());
  });
  if (!posted) {
    {
      std::lock_guard lock(state->mutex);
      if (state->thread.joinable()) state->thread.detach();
    }
    state->onExit.send(Value());
  }
}

}  // namespace

}  // namespace worker_detail

Worker::Worker(std::shared_ptr<worker_detail::WorkerState> state,
               std::shared_ptr<worker_detail::OwnerTracker> tracker)
    : state_(std::move(state)), tracker_(std::move(tracker)) {}

Worker::Worker(Worker&&) noexcept = default;
Worker& Worker::operator=(Worker&&) noexcept = default;
Worker::~Worker() = default;

Worker Worker::spawn(Entry entry, SendPort argument, WorkerOptions options) {
  EventLoop& owner = EventLoop::currentOrThrow();
  auto tracker = std::make_shared<worker_detail::OwnerTracker>(&owner);
  auto state = std::make_shared<worker_detail::WorkerState>();
  state->name = std::move(options.name);
  state->onError = std::move(options.onError);
  state->onExit = std::move(options.onExit);
  state->virtualClock = options.virtualClock.value_or(owner.isVirtual());
  state->virtualStart = owner.wallNow();
  state->ownerThread = std::this_thread::get_id();
  state->tracker = tracker;
  state->ownerLoop = owner.handle();
  // The start is the first thing the worker handles.
  tracker->issue();
  {
    std::unique_lock lock(state->mutex);
    state->thread = std::thread(worker_detail::workerRun, state, std::move(entry), std::move(argument));
    state->started.wait(lock, [&state]() { return state->loopReady; });
  }
  return Worker(std::move(state), std::move(tracker));
}

void Worker::kill() {
  if (!state_) return;
  if (state_->killed.exchange(true)) return;
  // The owner's clock waits for the end.
  if (tracker_ && state_->ownerThread == std::this_thread::get_id()) tracker_->issue();
  // Wakes the worker so that it sees the kill before its next event.
  state_->workerLoop.post([]() {});
}

bool Worker::isRunning() const { return state_ && !state_->ended.load(); }

const std::string& Worker::name() const { return state_->name; }

Future<void> Worker::idle() {
  if (!state_) throw StateError("The worker is gone");
  return tracker_->waitFor(tracker_->issued);
}

Future<void> Worker::advance(Duration d) {
  if (!state_) throw StateError("The worker is gone");
  if (!state_->virtualClock) throw StateError("The worker's clock is real");
  tracker_->issue();
  const std::uint64_t count = tracker_->issued;
  const bool posted = state_->workerLoop.post([raw = state_.get(), d]() {
    raw->beginEvent(true);
    raw->pendingAdvance = raw->pendingAdvance + d;
  });
  if (!posted) tracker_->settle(count);
  return tracker_->waitFor(count);
}

Future<void> Worker::waitsOnItsClock() {
  if (!state_) throw StateError("The worker is gone");
  if (!state_->virtualClock) throw StateError("The worker's clock is real");
  Future<void> bound = tracker_->waitForClock();
  if (!state_->workerLoop.post([raw = state_.get()]() {
        raw->clockWatch = true;
        // Woken by this task: the run's next check answers.
      })) {
    tracker_->clockBound();
  }
  return bound;
}

void Worker::endCurrentForTesting(std::string error) {
  worker_detail::WorkerState* state = worker_detail::currentWorkerState();
  if (state == nullptr) throw StateError("Not inside a worker");
  if (!error.empty()) worker_detail::workerReportError(*state, std::make_exception_ptr(StateError(error)));
  state->killed.store(true);
}

}  // namespace qm
