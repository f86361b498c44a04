/*
 * Exercises pull streams, where a generator runs only while next() waits for it, and broadcast
 * streams, where a StreamController pushes events to its subscriptions. Helper coroutines and
 * callbacks append to a shared log that many tests compare as a whole, so the order of steps is
 * checked along with their content. A Future coroutine runs on the caller's stack until it first
 * suspends, while a Stream generator does nothing before its first read. The rest happens when the
 * test drives the loop, so an expectation placed before that call checks what happened
 * synchronously.
 */
#include "platform/async/stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"

namespace qm {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;
using Strings = std::vector<std::string>;

class StreamTest : public ::testing::Test {
 protected:
  // Virtual time lets a test pass an hour without waiting for it. Test locals are destroyed before
  // the fixture's members, so streams and futures left over at the end of a test die while this
  // loop still exists.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  // Shared ownership lets coroutine frames and callbacks keep the log alive by themselves.
  // Callbacks write `l = log` because a member cannot be captured by its plain name.
  Log log = std::make_shared<Strings>();
};

// ---- Pull streams ----

Future<std::string> fetchPage(Log log, int n) {
  log->push_back("fetch " + std::to_string(n));
  co_await delay(Duration::milliseconds(100));
  co_return "page " + std::to_string(n);
}

// The last line needs one read more than `count`: that read resumes the generator after its final
// co_yield, the loop exits, and the reader gets nullopt.
Stream<std::string> pages(Log log, int count) {
  log->push_back("generator starts");
  for (int i = 1; i <= count; ++i) {
    auto page = co_await fetchPage(log, i);
    co_yield page;
  }
  log->push_back("generator ends");
}

// Takes a pointer so that several calls in turn can continue the same stream; the stream must
// outlive the returned future.
Future<void> readPages(Log log, Stream<std::string>* s, int reads) {
  for (int i = 0; i < reads; ++i) {
    auto page = co_await s->next();
    log->push_back(page ? "read " + *page : std::string("end"));
  }
}

TEST_F(StreamTest, PullStreamProducesNoFasterThanItIsRead) {
  auto s = pages(log, 3);
  EXPECT_TRUE(log->empty());  // nothing runs before the first read
  auto reader = readPages(log, &s, 1);
  loop->advanceUntilIdle();
  EXPECT_EQ(*log, (Strings{"generator starts", "fetch 1", "read page 1"}));
  // Long after, page 2 has still not been fetched.
  loop->advance(Duration::hours(1));
  EXPECT_EQ(log->size(), 3u);
  // Three reads for the two pages left: the third runs the generator past its loop, so "generator
  // ends" is logged before the reader's "end".
  auto rest = readPages(log, &s, 3);
  loop->runUntilComplete(rest);
  EXPECT_EQ(*log, (Strings{"generator starts", "fetch 1", "read page 1", "fetch 2", "read page 2", "fetch 3",
                           "read page 3", "generator ends", "end"}));
  EXPECT_TRUE(s.isDone());
}

// With n = 2 the reads give 0 and 1, and the third one meets the exception.
Stream<int> throwsAfter(int n) {
  for (int i = 0; i < n; ++i) co_yield i;
  throw std::runtime_error("broken source");
}

// Owns the stream through its parameter, so a temporary can be passed in. The extra read after the
// loop checks that an ended stream can still be read: next() finds the generator done and gives
// nullopt without resuming it. A stored error is cleared when it is rethrown, so it does not come
// up twice.
Future<Strings> readAll(Stream<int> s) {
  Strings out;
  try {
    while (auto v = co_await s.next()) out.push_back(std::to_string(*v));
    out.push_back("end");
  } catch (const std::exception& e) {
    out.push_back(std::string("error: ") + e.what());
  }
  // After an error the stream is done.
  auto again = co_await s.next();
  out.push_back(again ? "more" : "done");
  co_return out;
}

TEST_F(StreamTest, GeneratorErrorIsThrownByTheReadThatMeetsIt) {
  EXPECT_EQ(loop->runUntilComplete(readAll(throwsAfter(2))), (Strings{"0", "1", "error: broken source", "done"}));
  // An empty list ends on the first read, so both the loop and the extra read see nullopt.
  EXPECT_EQ(loop->runUntilComplete(readAll(Stream<int>::fromList({}))), (Strings{"end", "done"}));
}

TEST_F(StreamTest, GenerateCallsTheProducerOncePerRead) {
  auto calls = std::make_shared<int>(0);
  // The counter is shared because the producer is stored as a copy in the generator's frame. Calls
  // 1 to 3 give 10, 20 and 30; the fourth gives the empty optional that ends the stream, hence 4
  // calls for 3 elements.
  auto s = Stream<int>::generate([calls]() -> Future<std::optional<int>> {
    ++*calls;
    if (*calls > 3) return makeReadyFuture(std::optional<int>());
    return makeReadyFuture(std::optional<int>(*calls * 10));
  });
  EXPECT_EQ(*calls, 0);
  EXPECT_EQ(loop->runUntilComplete(Stream<int>::toList(std::move(s))), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(*calls, 4);
}

// Each element is produced before the reader would suspend, so await_suspend returns false and the
// reader simply goes on. If each read nested another resumption instead, 300000 of them could
// exhaust the stack.
TEST_F(StreamTest, LongSynchronousStreamsDoNotGrowTheStack) {
  std::vector<int> many(300000, 1);
  auto all = Stream<int>::toList(Stream<int>::fromList(many));
  EXPECT_EQ(loop->runUntilComplete(all).size(), many.size());
}

// Records the destruction of the frame that holds it. The flag is shared, so the test can still
// look at it once the frame is gone.
struct DestroyedFlag {
  explicit DestroyedFlag(std::shared_ptr<bool> f) : flag(std::move(f)) {}
  ~DestroyedFlag() { *flag = true; }
  std::shared_ptr<bool> flag;
};

// The flag object is built only when the body starts, so at least one read is needed before
// destroying the generator can set `destroyed`. The second read leaves the generator suspended on
// `gate` rather than at a co_yield.
Stream<int> guarded(std::shared_ptr<bool> destroyed, Future<int> gate) {
  DestroyedFlag flag(std::move(destroyed));
  co_yield 1;
  co_yield co_await gate;
}

TEST_F(StreamTest, CancelDestroysAGeneratorSuspendedOnAFuture) {
  auto destroyed = std::make_shared<bool>(false);
  Completer<int> gate;
  auto s = std::make_unique<Stream<int>>(guarded(destroyed, gate.future()));
  // The lambda must not capture anything: the closure dies at the end of this statement while its
  // coroutine lives on. Parameters are kept in the coroutine frame, so the stream pointer is
  // passed as one.
  auto reader = [](Stream<int>* st) -> Future<std::vector<std::optional<int>>> {
    std::vector<std::optional<int>> got;
    got.push_back(co_await st->next());
    got.push_back(co_await st->next());  // the generator now waits on the gate
    got.push_back(co_await st->next());
    co_return got;
  }(s.get());
  loop->runUntilIdle();
  EXPECT_FALSE(reader.isCompleted());
  // The generator's frame is destroyed inside cancel(), so the flag is set before the loop runs
  // again. The reader is only queued, and needs the loop to go on. Its third read then finds a
  // stream without a generator and gets nullopt at once, which is why the Stream object itself has
  // to stay until the reader has finished.
  s->cancel();  // the reader in next() sees the end
  EXPECT_TRUE(*destroyed);
  auto got = loop->runUntilComplete(reader);
  EXPECT_EQ(got, (std::vector<std::optional<int>>{1, std::nullopt, std::nullopt}));
  gate.complete(2);  // the destroyed generator is not resumed
  loop->runUntilIdle();
  s.reset();
}

// Here the generator is suspended at its first co_yield with no read in progress, so leaving the
// block has only the frame to destroy and no reader to wake.
TEST_F(StreamTest, DroppingAStreamBetweenReadsRunsTheGeneratorsDestructors) {
  auto destroyed = std::make_shared<bool>(false);
  Completer<int> gate;
  {
    auto s = guarded(destroyed, gate.future());
    EXPECT_EQ(loop->runUntilComplete([](Stream<int>* st) -> Future<std::optional<int>> {
                co_return co_await st->next();
              }(&s)),
              std::optional<int>(1));
  }
  EXPECT_TRUE(*destroyed);
}

// ---- Broadcast streams ----

TEST_F(StreamTest, BroadcastDeliversAfterAddReturnsInOrder) {
  StreamController<int> controller;
  auto a = controller.stream().listen([l = log](const int& v) { l->push_back("a" + std::to_string(v)); });
  auto b = controller.stream().listen([l = log](const int& v) { l->push_back("b" + std::to_string(v)); });
  controller.add(1);
  log->push_back("add returned");
  controller.add(2);
  EXPECT_EQ(*log, Strings{"add returned"});
  loop->runUntilIdle();
  // Order holds within a subscription, not across them: `a` receives both events before `b`
  // receives its first.
  EXPECT_EQ(*log, (Strings{"add returned", "a1", "a2", "b1", "b2"}));
}

TEST_F(StreamTest, ListenerSeesOnlyEventsAddedWhileListening) {
  StreamController<int> controller;
  controller.add(0);  // nobody listens: dropped
  auto early = controller.stream().listen([l = log](const int& v) { l->push_back("early" + std::to_string(v)); });
  controller.add(1);
  // Event 1 is still undelivered at this point, yet `late` does not get it: what counts is who was
  // listening when add() was called, not when delivery happens.
  auto late = controller.stream().listen([l = log](const int& v) { l->push_back("late" + std::to_string(v)); });
  controller.add(2);
  loop->runUntilIdle();
  EXPECT_EQ(*log, (Strings{"early1", "early2", "late2"}));
}

TEST_F(StreamTest, CancelledSubscriptionReceivesNothingMore) {
  StreamController<int> controller;
  // Declared before listen() because the callback refers to it by reference and cancels it from
  // inside.
  StreamSubscription<int> sub;
  sub = controller.stream().listen([l = log, &sub](const int& v) {
    l->push_back(std::to_string(v));
    if (v == 2) sub.cancel();  // from inside its own callback
  });
  controller.add(1);
  controller.add(2);
  controller.add(3);  // already queued when the cancel happens
  loop->runUntilIdle();
  controller.add(4);
  loop->runUntilIdle();
  EXPECT_EQ(*log, (Strings{"1", "2"}));
  EXPECT_FALSE(sub.isActive());
  EXPECT_FALSE(controller.hasListener());

  // Cancelling before delivery drops events already published.
  auto other = controller.stream().listen([l = log](const int&) { l->push_back("unexpected"); });
  controller.add(5);
  other.cancel();
  loop->runUntilIdle();
  EXPECT_EQ(log->size(), 2u);
}

TEST_F(StreamTest, CloseEndsEverySubscriptionAfterQueuedEvents) {
  StreamController<std::string> controller;
  // The second argument is the error callback, left out here; the third runs when the stream ends.
  auto sub = controller.stream().listen([l = log](const std::string& v) { l->push_back(v); }, nullptr,
                                        [l = log] { l->push_back("done"); });
  controller.add("last");
  controller.close();
  controller.close();  // once is enough
  EXPECT_TRUE(controller.isClosed());
  EXPECT_THROW(controller.add("after"), StateError);
  loop->runUntilIdle();
  EXPECT_EQ(*log, (Strings{"last", "done"}));
  EXPECT_FALSE(sub.isActive());

  // Listening to a closed stream gives just the end.
  auto late = controller.stream().listen([l = log](const std::string&) { l->push_back("unexpected"); }, nullptr,
                                         [l = log] { l->push_back("late done"); });
  loop->runUntilIdle();
  EXPECT_EQ(log->back(), "late done");
}

TEST_F(StreamTest, ErrorsReachTheErrorCallbackAndTheStreamGoesOn) {
  StreamController<int> controller;
  auto sub = controller.stream().listen([l = log](const int& v) { l->push_back(std::to_string(v)); },
                                        [l = log](std::exception_ptr e) { l->push_back("error " + errorText(e)); });
  controller.add(1);
  // The error keeps its place in the queue between 1 and 2, and does not end the subscription.
  controller.addError(std::make_exception_ptr(StateError("glitch")));
  controller.add(2);
  loop->runUntilIdle();
  EXPECT_EQ(*log, (Strings{"1", "error Bad state: glitch", "2"}));
}

TEST_F(StreamTest, ThrowingListenerGoesToTheUncaughtHandlerAndKeepsReceiving) {
  Strings uncaught;
  loop->setUncaughtErrorHandler([&uncaught](std::exception_ptr e) { uncaught.push_back(errorText(e)); });
  StreamController<int> controller;
  auto sub = controller.stream().listen(
      [l = log](const int& v) {
        // Logged before the throw, so "1" shows that the event arrived even though its callback
        // failed.
        l->push_back(std::to_string(v));
        if (v == 1) throw StateError("listener broke");
      },
      nullptr, [l = log] { l->push_back("done"); });
  controller.add(1);
  controller.add(2);
  controller.close();
  loop->runUntilIdle();
  EXPECT_EQ(*log, (Strings{"1", "2", "done"}));
  EXPECT_EQ(uncaught, Strings{"Bad state: listener broke"});
}

// Subscribes before its first suspension, so events added right after the call are already
// buffered for it. `expected` is an upper limit, since the end of the stream stops the loop early.
Future<Strings> pullAll(BroadcastStream<int> stream, int expected) {
  auto sub = stream.subscribe();
  Strings got;
  for (int i = 0; i < expected; ++i) {
    // The try is inside the loop so that an error counts as one read and the following elements
    // are still taken.
    try {
      auto v = co_await sub.next();
      got.push_back(v ? std::to_string(*v) : "end");
      if (!v) break;
    } catch (const Error& e) {
      got.push_back(e.toString());
    }
  }
  co_return got;
}

TEST_F(StreamTest, PullSubscriptionBuffersUntilRead) {
  StreamController<int> controller;
  // Ten is more than needed: three values, one error and the end make five reads.
  auto reader = pullAll(controller.stream(), 10);
  controller.add(1);
  controller.add(2);
  controller.addError(std::make_exception_ptr(StateError("oops")));
  controller.add(3);
  controller.close();
  EXPECT_EQ(loop->runUntilComplete(reader), (Strings{"1", "2", "Bad state: oops", "3", "end"}));
}

TEST_F(StreamTest, PullSubscriptionCancelledWhileWaitingSeesTheEnd) {
  StreamController<int> controller;
  // Shared between the test, which cancels it, and the reader's frame, which is suspended in its
  // next().
  auto sub = std::make_shared<StreamSubscription<int>>(controller.stream().subscribe());
  auto reader = [](std::shared_ptr<StreamSubscription<int>> s) -> Future<std::optional<int>> {
    co_return co_await s->next();
  }(sub);
  loop->runUntilIdle();
  sub->cancel();
  EXPECT_EQ(loop->runUntilComplete(reader), std::nullopt);
}

TEST_F(StreamTest, DestroyedControllerClosesItsStream) {
  // The optional allows the controller to be destroyed in mid-test. The 7 added before that is
  // still delivered, followed by the end.
  std::optional<StreamController<int>> controller(std::in_place);
  auto reader = pullAll(controller->stream(), 5);
  controller->add(7);
  controller.reset();
  EXPECT_EQ(loop->runUntilComplete(reader), (Strings{"7", "end"}));
}

TEST_F(StreamTest, OnListenAndOnCancelFollowTheFirstAndLastListener) {
  StreamController<int> controller([l = log] { l->push_back("listen"); }, [l = log] { l->push_back("cancel"); });
  auto a = controller.stream().listen([](const int&) {});
  auto b = controller.stream().listen([](const int&) {});
  a.cancel();
  b.cancel();
  // The loop has not run, so both callbacks were called directly from listen() and cancel(). The
  // second listen() and the first cancel() log nothing.
  EXPECT_EQ(*log, (Strings{"listen", "cancel"}));
}

// The controller, the subscription and the future all outlive `local`, so their destructors run
// after that loop is gone. The test passes by getting through this order of destruction.
TEST_F(StreamTest, LoopDestroyedWithAPendingDeliveryAndAWaitingReader) {
  auto local = EventLoop::createVirtual();
  StreamController<std::string> controller;
  auto sub = controller.stream().listen([](const std::string&) {});
  auto waiting = [](BroadcastStream<std::string> s) -> Future<void> {
    auto sub = s.subscribe();
    co_await sub.next();
  }(controller.stream());
  controller.add("pending");
  local.reset();  // frees the waiting coroutine and the queued delivery
  SUCCEED();
}

}  // namespace
}  // namespace qm
