#pragma once

// Internal building blocks of the event loop: intrusive task lists and the
// task-local context. Nothing here is meant for direct use outside
// platform/async.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace qm {

class EventLoop;

namespace detail {

// A link of an intrusive, circular, doubly linked list. A hook that is not in a
// list has null links.
struct ListHook {
  ListHook* prev = nullptr;
  ListHook* next = nullptr;

  ListHook() = default;
  ListHook(const ListHook&) = delete;
  ListHook& operator=(const ListHook&) = delete;

  bool linked() const { return next != nullptr; }
  void unlink() {
    if (next != nullptr) {
      prev->next = next;
      next->prev = prev;
      prev = next = nullptr;
    }
  }
};

// The bindings of task-local values seen by the running task: an immutable
// chain, newest binding first. A null pointer is the empty context.
struct TaskContext {
  std::uint64_t key = 0;
  std::shared_ptr<const void> value;
  std::shared_ptr<const TaskContext> parent;
};
using ContextPtr = std::shared_ptr<const TaskContext>;

// The context of the code now running on this thread.
inline ContextPtr& currentContext() {
  thread_local ContextPtr current;
  return current;
}

// Installs a context for the lifetime of the scope and restores the previous
// one afterwards. It touches nothing but the thread's current context, so it
// may outlive the object whose context it installed.
class ContextScope {
 public:
  explicit ContextScope(ContextPtr context) : saved_(std::exchange(currentContext(), std::move(context))) {}
  ~ContextScope() { currentContext() = std::move(saved_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  ContextPtr saved_;
};

// A unit of work that can wait in a list (a loop's microtask queue, the
// waiters of a future, the queue of a mutex). Nodes embedded in a suspended
// coroutine's awaiter unlink themselves when the coroutine frame is destroyed,
// so a list never holds a dangling node. Heap nodes owned by their list delete
// themselves in run() or discard().
struct TaskNode : ListHook {
  // The loop on whose microtask queue the node runs once it is ready.
  EventLoop* loop = nullptr;

  TaskNode() = default;
  virtual ~TaskNode() { unlink(); }

  // Runs the task; the node has already been taken out of its list.
  virtual void run() = 0;
  // Called when a list is torn down without running the node.
  virtual void discard() {}
  // Called when a future completes, before the node is queued; a listener
  // keeps the future's state alive from here on.
  virtual void prepare(const std::shared_ptr<void>& /*state*/) {}
};

// A FIFO of task nodes (not owning; see TaskNode).
class TaskList {
 public:
  TaskList() { head_.prev = head_.next = &head_; }
  ~TaskList() { clear(); }
  TaskList(const TaskList&) = delete;
  TaskList& operator=(const TaskList&) = delete;

  bool empty() const { return head_.next == &head_; }

  void pushBack(TaskNode* node) {
    node->unlink();
    node->prev = head_.prev;
    node->next = &head_;
    head_.prev->next = node;
    head_.prev = node;
  }

  // Takes the first node out of the list, or returns null.
  TaskNode* popFront() {
    if (empty()) return nullptr;
    auto* node = static_cast<TaskNode*>(head_.next);
    node->unlink();
    return node;
  }

  // Moves every node of `other` to the end of this list.
  void splice(TaskList& other) {
    while (TaskNode* n = other.popFront()) pushBack(n);
  }

  // Drops every node without running it.
  void clear() {
    while (TaskNode* n = popFront()) n->discard();
  }

 private:
  ListHook head_;
};

// A heap node that runs a function in the task-local context it was made in.
struct FunctionTask final : TaskNode {
  explicit FunctionTask(std::function<void()> f, ContextPtr c = currentContext())
      : fn(std::move(f)), context(std::move(c)) {}
  void run() override {
    std::unique_ptr<FunctionTask> self(this);
    ContextScope scope(std::move(context));
    fn();
  }
  void discard() override { delete this; }

  std::function<void()> fn;
  ContextPtr context;
};

// The registration of a running Future coroutine frame with its loop, so a
// loop that is destroyed can destroy the frames still suspended on it.
struct FrameHook : ListHook {
  void (*destroyFrame)(FrameHook*) = nullptr;
};

}  // namespace detail
}  // namespace qm
