#pragma once

// The launcher that runs a worker entry on a long-lived worker thread and
// joins it to the bridge that owns it: the worker's first value (its port)
// makes the bridge able to send, later values reach the bridge in arrival
// order, each uncaught error of the worker and the worker's end are reported
// once each. The wallet bridge and the peer-to-peer bridge both start their
// workers through it.
//
// Everything runs on the bridge's loop; every report is a task of that loop,
// never a call made inside the bridge's own code.

#include <functional>
#include <memory>
#include <string>

#include "platform/async/future.h"
#include "platform/value/value.h"
#include "platform/worker/worker.h"

namespace qm::app {

// What a bridge needs of one running worker.
class WorkerChannel {
 public:
  virtual ~WorkerChannel() = default;
  // Sends one value to the worker; StateError when its port is not known
  // yet or is closed (the worker has ended).
  virtual void send(Value value) = 0;
  // Ends the worker before its next event; its end is still reported unless
  // the reports were closed first.
  virtual void kill() = 0;
  // From now on nothing of this worker is reported: neither its uncaught
  // errors nor its end. Later calls do nothing.
  virtual void closeReports() {}
};

// One uncaught error of a worker, as its error port gave it.
struct WorkerErrorReport {
  std::string error;
  // Empty when the worker kept none.
  std::string stack;

  // The error, then the stack on a line of its own when there is one.
  std::string text() const { return stack.empty() ? error : error + "\n" + stack; }
  // The report as the two-item list it came as: "[<error>, <stack>]".
  std::string listText() const { return "[" + error + ", " + stack + "]"; }
};

// What the launcher reports, each a task of the bridge's loop.
struct WorkerEvents {
  // The worker's first value: its port is ready, send() may be used.
  std::function<void()> onPortReady;
  // Every later value from the worker, in arrival order.
  std::function<void(const Value&)> onValue;
  // One uncaught error of the worker (it goes on).
  std::function<void(const WorkerErrorReport&)> onError;
  // The worker has ended (once).
  std::function<void()> onExit;
};

// Starts one worker and completes once it runs; the events arrive later.
using WorkerLauncher = std::function<Future<std::shared_ptr<WorkerChannel>>(WorkerEvents events)>;

// Starts `entry` on a worker thread named `name`, its uncaught errors and
// its end reported through the events. `spawned`, when given, sees each
// worker right after its start and may keep a pointer to it while the worker
// runs (a test moves the clock of a worker with a virtual clock through it).
WorkerLauncher workerLauncher(std::string name, Worker::Entry entry, std::function<void(Worker&)> spawned = nullptr);

}  // namespace qm::app
