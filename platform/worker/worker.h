#pragma once

// A long-lived worker: a thread with an event loop of its own, started with
// an entry function and one send port (the owner's way in), talking to other
// loops only through ports (platform/worker/ports.h).
//
// Life: the entry runs as the worker's first event; the worker then lives as
// long as it has an open receive port or an active timer, until it is killed,
// or until its code ends it. When it ends, its ports close, its loop is
// destroyed (pending work dropped), the thread is joined on the owner's loop,
// and only then does the exit port receive one null Value.
//
// Errors: an error that escapes an event of the worker (a port handler, a
// timer, a failed future nobody awaits) goes to the error port as a list of
// two texts, the error's text form and a stack text (empty: none is kept),
// and the worker goes on.
//
// Virtual time: a worker spawned from a loop with a virtual clock gets a
// virtual clock of its own (unless told otherwise) that never moves by
// itself; the owner moves it with advance(). And the owner's loop counts the
// worker as outside work while anything the owner gave it (its start, a
// message sent on the owner's thread to a port of the worker, an advance) is
// still being handled: the owner's virtual clock does not move until the
// worker has gone idle, and by then everything the worker sent to the
// owner's loop meanwhile has arrived. Sends from third threads, and I/O the
// worker waits for, are not counted; to wait for what a third thread sent,
// send something from the owner's thread after it (ports keep order).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/worker/ports.h"

namespace qm {

namespace worker_detail {
struct WorkerState;
struct OwnerTracker;
}  // namespace worker_detail

struct WorkerOptions {
  // The worker's name, for the owner's logs and the thread's name.
  std::string name = "worker";
  // Receives [error text, stack text] for every uncaught error; without one
  // the error is written to standard error.
  SendPort onError;
  // Receives one null Value after the worker's thread has ended.
  SendPort onExit;
  // A virtual clock for the worker; by default it follows the owner's loop.
  std::optional<bool> virtualClock;
};

class Worker {
 public:
  using Entry = std::function<void(SendPort)>;

  // Starts a new thread that runs `entry(argument)` as the first event of
  // its own loop. StateError when the calling thread has no loop.
  static Worker spawn(Entry entry, SendPort argument, WorkerOptions options = {});

  Worker(Worker&&) noexcept;
  Worker& operator=(Worker&&) noexcept;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Leaves the worker running (it still ends as described above).
  ~Worker();

  // Ends the worker before its next event; messages not yet handled are
  // dropped. Thread-safe; later calls do nothing.
  void kill();

  // False once the worker has ended (as seen on the owner's loop).
  bool isRunning() const;
  const std::string& name() const;

  // Owner's loop only, when it has a virtual clock. Completes once the
  // worker has handled everything the owner gave it so far and gone idle
  // (at once when the worker has ended).
  Future<void> idle();
  // Moves the worker's virtual clock forward by `d` (firing its timers due
  // on the way) and completes when the worker is idle again. StateError when
  // the worker's clock is real or the owner's loop is not virtual.
  Future<void> advance(Duration d);

  // Owner's loop only, when the worker's clock is virtual: completes once the
  // worker next waits on nothing but that clock (a timer is active, and no
  // outside work such as a connection or a request in flight is held), or
  // once it has ended. What the worker still had ready then runs before
  // anything the owner sends in answer. Until the answer is posted the
  // owner's loop counts the question as outside work, as it counts what it
  // gave the worker: its virtual clock does not move and it is not idle
  // meanwhile (a worker that never comes to wait on its clock alone ends
  // the owner's wait at its loop's limit for outside work). For a test that
  // moves the worker's clock only when the worker needs it to move.
  // StateError when the worker's clock is real.
  Future<void> waitsOnItsClock();

  // For tests that need a worker to end unexpectedly: called inside a
  // worker, reports `error` on its error port (when not empty) and ends the
  // worker once the current event is over, as a kill does. StateError
  // outside a worker.
  static void endCurrentForTesting(std::string error);

 private:
  Worker(std::shared_ptr<worker_detail::WorkerState> state, std::shared_ptr<worker_detail::OwnerTracker> tracker);
  std::shared_ptr<worker_detail::WorkerState> state_;
  std::shared_ptr<worker_detail::OwnerTracker> tracker_;
};

}  // namespace qm
