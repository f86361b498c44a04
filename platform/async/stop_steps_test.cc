/*
 * Drives runStopSteps() with steps that succeed or fail in different ways, then checks the order
 * of events, the failures told and the first failure returned. The table test derives both the
 * steps and the expected events from the same Ends values. A virtual loop is made before each
 * stop, since the stop is itself a coroutine and its steps may wait on the clock.
 */
#include "platform/async/stop_steps.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm {
namespace {

using Strings = std::vector<std::string>;

// How a step of the table ends.
enum class Ends { well, throwing, failedFuture, failingLater, refusedAtBegin };

// Steps "a".."d", each taking a millisecond of the loop's clock before it
// ends, so a step that began before the one before it had ended would show
// in the order of `events`.
TEST(StopSteps, EveryStepRunsInOrderWhateverAnEarlierOneDid) {
  // `ends` holds one entry per step, and its length decides how many steps are built.
  struct Case {
    const char* name;
    std::vector<Ends> ends;
    // The failures told, as "<step>: <error>", and the first's text.
    Strings told;
    std::string first;
  };
  const Case cases[] = {
      {"nothing fails", {Ends::well, Ends::well, Ends::well, Ends::well}, {}, ""},
      {"the first throws",
       {Ends::throwing, Ends::well, Ends::well, Ends::well},
       {"a: Bad state: a refused"},
       "Bad state: a refused"},
      {"a future fails in the middle",
       {Ends::well, Ends::failedFuture, Ends::well, Ends::well},
       {"b: Bad state: b refused"},
       "Bad state: b refused"},
      {"one fails after its wait, another at its beginning",
       {Ends::well, Ends::failingLater, Ends::refusedAtBegin, Ends::well},
       {"b: Bad state: b refused", "c: Bad state: c refused at its beginning"},
       "Bad state: b refused"},
      {"every step fails",
       {Ends::throwing, Ends::failedFuture, Ends::failingLater, Ends::refusedAtBegin},
       {"a: Bad state: a refused", "b: Bad state: b refused", "c: Bad state: c refused",
        "d: Bad state: d refused at its beginning"},
       "Bad state: a refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loop = EventLoop::createVirtual();
    auto events = std::make_shared<Strings>();
    std::vector<StopStep> steps;
    Strings begunExpected;
    Strings eventsExpected;
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      // Index 0 gives "a" and index 3 gives "d". The `begun` callback turns the letter back into
      // the index, so names must stay single letters in this order.
      const std::string name(1, static_cast<char>('a' + i));
      const Ends ends = c.ends[i];
      begunExpected.push_back("begun " + name);
      eventsExpected.push_back("begun " + name);
      // A step refused at its beginning logs only "begun", as its work is never called. One that
      // throws or returns a failed future adds "start", and only those that wait reach "end". In
      // the fourth case that makes: begun, start and end for a and for b, begun c, then all three
      // for d.
      if (ends != Ends::refusedAtBegin) {
        eventsExpected.push_back("start " + name);
        if (ends == Ends::well || ends == Ends::failingLater) eventsExpected.push_back("end " + name);
      }
      // Not a coroutine itself: it returns futures made elsewhere. A throw here therefore leaves
      // the call to run() directly, which is a different path from a future that fails.
      steps.push_back({name, [events, name, ends]() -> Future<void> {
                         events->push_back("start " + name);
                         if (ends == Ends::throwing) throw StateError(name + " refused");
                         if (ends == Ends::failedFuture) {
                           return makeFailedFuture<void>(std::make_exception_ptr(StateError(name + " refused")));
                         }
                         // Gets its data as parameters, because this closure is a temporary that
                         // is gone once the return statement ends, while the coroutine still waits
                         // out its millisecond.
                         return [](std::shared_ptr<Strings> events, std::string name, bool fails) -> Future<void> {
                           co_await delay(Duration::milliseconds(1));
                           events->push_back("end " + name);
                           if (fails) throw StateError(name + " refused");
                         }(events, name, ends == Ends::failingLater);
                       }});
    }
    auto told = std::make_shared<Strings>();
    StopStepFailed failed = [told](const std::string& step, const std::exception_ptr& error) {
      told->push_back(step + ": " + errorText(error));
    };
    const std::vector<Ends> ends = c.ends;
    StopStepBegun begun = [events, ends](const std::string& step) {
      events->push_back("begun " + step);
      if (ends[static_cast<std::size_t>(step[0] - 'a')] == Ends::refusedAtBegin) {
        // Thrown from the callback, yet it counts as this step's failure: the work is skipped, the
        // failure told and the next step begun.
        throw StateError(step + " refused at its beginning");
      }
    };

    Future<std::exception_ptr> stopping = runStopSteps(std::move(steps), failed, begun);
    // The failure comes back as the future's value, so this call does not throw even when every
    // step has failed.
    const std::exception_ptr first = loop->runUntilComplete(stopping);
    EXPECT_EQ(*events, eventsExpected) << "one at a time, in order, none left out";
    EXPECT_EQ(*told, c.told);
    EXPECT_EQ(first ? errorText(first) : std::string(), c.first);
  }
}

TEST(StopSteps, AFailureThatCannotBeToldStopsNothingAndNoStepsIsAStopThatSucceeds) {
  auto loop = EventLoop::createVirtual();
  auto ran = std::make_shared<Strings>();
  std::vector<StopStep> steps;
  steps.push_back({"first", [ran]() -> Future<void> {
                     ran->push_back("first");
                     // There is no co_return or co_await here, so this throws out of the call
                     // instead of failing a future.
                     throw StateError("first refused");
                   }});
  steps.push_back({"second", [ran]() -> Future<void> {
                     ran->push_back("second");
                     return makeReadyFuture();
                   }});
  // What this throws is dropped. The step's own error was kept before the call, so it is still the
  // one returned, and "second" still runs.
  StopStepFailed failed = [](const std::string&, const std::exception_ptr&) { throw StateError("no log today"); };
  Future<std::exception_ptr> stopping = runStopSteps(std::move(steps), failed);
  const std::exception_ptr first = loop->runUntilComplete(stopping);
  EXPECT_EQ(*ran, (Strings{"first", "second"}));
  ASSERT_TRUE(first);
  EXPECT_EQ(errorText(first), "Bad state: first refused");

  // Nobody told: the failure is still the stop's first.
  std::vector<StopStep> untold;
  untold.push_back({"only", []() -> Future<void> { throw StateError("only refused"); }});
  // With a null callback the telling is skipped, but the error is still recorded and returned.
  Future<std::exception_ptr> quiet = runStopSteps(std::move(untold), nullptr);
  const std::exception_ptr only = loop->runUntilComplete(quiet);
  ASSERT_TRUE(only);
  EXPECT_EQ(errorText(only), "Bad state: only refused");

  // With no steps the loop body never runs, and the result is a null exception_ptr, which tests as
  // false.
  Future<std::exception_ptr> none = runStopSteps({}, nullptr);
  EXPECT_FALSE(loop->runUntilComplete(none));
}

}  // namespace
}  // namespace qm
