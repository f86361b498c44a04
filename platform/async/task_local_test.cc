/*
 * Checks which task-local value code sees when it starts, after it resumes and inside callbacks.
 * Helpers log seen(), which reads the one TaskLocal behind marker(), and tests bind it with
 * runWith(). That call restores the previous context as soon as its body returns, usually with the
 * started coroutine still suspended. Values logged later, while the loop is driven from outside
 * the binding, must therefore come from the context saved at the suspension or registration.
 */
#include "platform/async/task_local.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/async_mutex.h"
#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/async/stream.h"

namespace qm {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;
using Strings = std::vector<std::string>;

// Bindings are matched by a key given to each TaskLocal object when it is constructed, so every
// helper has to use this same instance.
TaskLocal<std::string>& marker() {
  static TaskLocal<std::string> local;
  return local;
}

// Copies the string, so no pointer into the binding is kept across a suspension.
std::string seen() {
  const std::string* v = marker().get();
  return v ? *v : "-";
}

class TaskLocalTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Log log = std::make_shared<Strings>();
};

Future<void> child(Log log, std::string name) {
  log->push_back(name + " starts: " + seen());
  co_await delay(Duration::milliseconds(5));
  log->push_back(name + " resumes: " + seen());
}

Future<void> body(Log log) {
  log->push_back("body: " + seen());
  co_await child(log, "child");
  co_await delay(Duration::milliseconds(5));
  log->push_back("body after: " + seen());
  co_await child(log, "late child");
}

Future<void> sibling(Log log, Future<void> wake) {
  log->push_back("sibling starts: " + seen());
  co_await wake;
  log->push_back("sibling resumes: " + seen());
}

TEST_F(TaskLocalTest, BodyAndAwaitedChildrenSeeTheValueASiblingStartedBeforeDoesNot) {
  Completer<void> wake;
  auto s = sibling(log, wake.future());
  // A plain function, not a coroutine: body() runs up to the child's 5 ms delay, then the sibling
  // is woken while "tx" is current. It still logs "-", because its awaiter saved the empty context
  // when it suspended. It comes before "child resumes" since no timer has to pass for it.
  auto b = marker().runWith("tx", [l = log, wake]() mutable -> Future<void> {
    auto inner = body(l);
    wake.complete();  // wakes the sibling from inside the bound task
    return inner;
  });
  EXPECT_FALSE(marker().isBound());  // restored when runWith returns
  loop->runUntilComplete(b);
  loop->runUntilComplete(s);
  EXPECT_EQ(*log, (Strings{"sibling starts: -", "body: tx", "child starts: tx", "sibling resumes: -",
                           "child resumes: tx", "body after: tx", "late child starts: tx", "late child resumes: tx"}));
}

TEST_F(TaskLocalTest, InnerBindingShadowsAndOuterComesBack) {
  auto f = marker().runWith("outer", [l = log]() -> Future<void> {
    // The log is a parameter rather than a capture, because the closure is gone by the time the
    // coroutine resumes.
    return [](Log log) -> Future<void> {
      log->push_back("1 " + seen());
      // Returns once the child suspends, which brings "outer" back. The co_await below saves that
      // context, so "2" logs "outer" although the child finished under "inner".
      auto inner = marker().runWith("inner", [log] { return child(log, "c"); });
      co_await inner;
      log->push_back("2 " + seen());
    }(l);
  });
  loop->runUntilComplete(f);
  EXPECT_EQ(*log, (Strings{"1 outer", "c starts: inner", "c resumes: inner", "2 outer"}));
}

TEST_F(TaskLocalTest, TimersMicrotasksAndCallbacksKeepTheirRegistrationContext) {
  Completer<int> c;
  StreamController<int> controller;
  StreamSubscription<int> sub;
  marker().runWith("reg", [&] {
    loop->startTimer(Duration::seconds(1), [l = log] { l->push_back("timer " + seen()); });
    loop->scheduleMicrotask([l = log] { l->push_back("microtask " + seen()); });
    c.future().onComplete([l = log](const Future<int>&) { l->push_back("listener " + seen()); });
    sub = controller.stream().listen([l = log](const int&) { l->push_back("stream " + seen()); });
  });
  // Completing, adding and posting happen outside the binding. The first two still run callbacks
  // that see "reg", the context of their registration; the posted function is registered here and
  // sees none.
  c.complete(1);
  controller.add(1);
  loop->post([l = log] { l->push_back("posted " + seen()); });
  loop->advance(Duration::seconds(1));
  EXPECT_EQ(*log, (Strings{"microtask reg", "listener reg", "stream reg", "posted -", "timer reg"}));
}

// The guard is held across the delay, so a second caller has to wait in lock().
Future<void> lockAndLog(std::shared_ptr<AsyncMutex> m, Log log, std::string name) {
  auto guard = co_await m->lock();
  log->push_back(name + " " + seen());
  co_await delay(Duration::milliseconds(1));
}

Stream<std::string> seenByGenerator() {
  co_await delay(Duration::milliseconds(1));
  // Evaluated after the delay, so it shows the context the generator got back on resuming, not
  // just the one it started in.
  co_yield seen();
}

TEST_F(TaskLocalTest, MutexWaitersAndStreamsResumeInTheirOwnContext) {
  auto m = std::make_shared<AsyncMutex>();
  auto a = marker().runWith("a", [m, l = log] { return lockAndLog(m, l, "first"); });
  // Waits under "b" and gets the mutex from a task running under "a", yet resumes with its own
  // binding.
  auto b = marker().runWith("b", [m, l = log] { return lockAndLog(m, l, "second"); });  // handed over by a
  loop->runUntilComplete(waitAll(std::vector<Future<void>>{a, b}));
  EXPECT_EQ(*log, (Strings{"first a", "second b"}));

  auto list = marker().runWith("gen", [] { return Stream<std::string>::toList(seenByGenerator()); });
  EXPECT_EQ(loop->runUntilComplete(list), Strings{"gen"});
}

TEST_F(TaskLocalTest, RunDetachedStartsWithoutBindings) {
  auto f = marker().runWith("x", [l = log] {
    // The empty context is current when the child reaches its delay, so that is what it saves, and
    // it logs "-" after resuming too.
    return runDetachedFromTaskLocals([l] { return child(l, "detached"); });
  });
  loop->runUntilComplete(f);
  EXPECT_EQ(*log, (Strings{"detached starts: -", "detached resumes: -"}));
}

TEST_F(TaskLocalTest, DistinctTaskLocalsDoNotMix) {
  TaskLocal<int> number;
  marker().runWith("m", [&] {
    number.runWith(5, [&] {
      EXPECT_EQ(*number.get(), 5);
      // The lookup walks past the newer `number` entry, whose key differs, to the outer "m".
      EXPECT_EQ(seen(), "m");
    });
    EXPECT_EQ(number.get(), nullptr);
  });
}

}  // namespace
}  // namespace qm
