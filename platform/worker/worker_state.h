#pragma once

// The shared insides of ports and workers; included by their .cc files only.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/worker/ports.h"

namespace qm::worker_detail {

// The owner's view of what it gave a worker and what the worker has handled;
// lives on the owner's loop only (the worker reaches it through posted tasks
// holding a weak reference). While the worker has work in hand the owner's
// loop holds outside work, so its virtual clock waits for the worker.
struct OwnerTracker {
  explicit OwnerTracker(EventLoop* owner) : loop(owner) {}
  ~OwnerTracker();
  OwnerTracker(const OwnerTracker&) = delete;
  OwnerTracker& operator=(const OwnerTracker&) = delete;

  // One more thing for the worker to handle.
  void issue();
  // The worker went idle having handled the first `handled` things.
  void settle(std::uint64_t handled);
  // The worker has ended: nothing more will be handled.
  void finish();
  // Completes once the first `count` things are handled (or the worker ends).
  Future<void> waitFor(std::uint64_t count);
  // The worker waits on nothing but its own clock (or has ended): completes
  // every waiter of waitForClock().
  void clockBound();
  // Completes on the next clockBound(), the owner's loop holding outside work
  // until then, as it does while the worker has work in hand.
  Future<void> waitForClock();

  EventLoop* loop;
  std::uint64_t issued = 0;
  std::uint64_t settled = 0;
  bool finished = false;
  std::optional<Completer<void>> hold;  // engaged while outside work is held
  std::vector<std::pair<std::uint64_t, Completer<void>>> waiters;
  std::vector<Completer<void>> clockWaiters;

 private:
  void releaseSettled();
};

struct PortInbox;

struct WorkerState : std::enable_shared_from_this<WorkerState> {
  ~WorkerState();

  // Set before the thread starts, then read-only.
  std::string name;
  SendPort onError;
  SendPort onExit;
  bool virtualClock = false;
  DateTime virtualStart;
  std::thread::id ownerThread;
  std::weak_ptr<OwnerTracker> tracker;
  LoopHandle ownerLoop;

  // Hand-over of the worker's loop handle at start.
  std::mutex mutex;
  std::condition_variable started;
  bool loopReady = false;
  LoopHandle workerLoop;
  std::thread thread;

  std::atomic<bool> killed{false};
  std::atomic<bool> ended{false};

  // The worker's thread only.
  EventLoop* loop = nullptr;
  std::uint64_t handledCounted = 0;
  std::uint64_t reported = 0;
  bool wake = false;
  Duration pendingAdvance;
  // The owner asked to hear when this worker next waits on its clock alone.
  bool clockWatch = false;
  std::vector<std::weak_ptr<PortInbox>> ports;
  int openPorts = 0;

  // On a sender's thread: counts a send to one of this worker's ports as
  // something the owner gave it, when it comes from the owner's thread.
  bool countSend();
  // On the worker's thread: the start of one of its events.
  void beginEvent(bool counted) {
    if (counted) ++handledCounted;
    wake = true;
  }
};

// The worker running on this thread, or null.
WorkerState*& currentWorkerState();

// The receiving side's loop-bound part: what takes the messages.
struct PortReceiver {
  std::function<void(PortMessage)> handler;
  std::deque<Completer<PortMessage>> waiters;
  bool hasDemand() const { return handler != nullptr || !waiters.empty(); }
  // Drops the handler and fails the waiters; the port is closing.
  void closeDown();
};

// The thread-safe part of a port, shared by its send handles.
struct PortInbox {
  std::mutex mutex;
  std::deque<PortMessage> queue;
  bool open = true;
  LoopHandle loop;
  std::weak_ptr<PortReceiver> receiver;
  // The worker whose loop the port is on, if it is on a worker's loop.
  std::shared_ptr<WorkerState> owner;

  // Marks the port closed and drops what waits in it; false when it was
  // closed already.
  bool shut();
};

}  // namespace qm::worker_detail
