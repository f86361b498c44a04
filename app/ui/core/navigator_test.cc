/*
 * Runs a navigator through pushes, pops, replacements and guarded pops, then compares the stack,
 * the value a route closed with and the events observers heard. The table-driven test starts each
 * case from a fresh NavigatorRig; the later tests look at page destruction, factory arguments,
 * wide routes and a guard that outlives its navigator. Stub pages carry a LifeRef, which can still
 * be asked once the page is gone. Results travel through futures, so the virtual loop runs until
 * idle before they are read.
 */
#include "app/ui/core/navigator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"

namespace qm::ui {
namespace {

// A page as tests see it: its route's name and lifetime.
struct StubPage : Page {
  StubPage(std::string n, LifeRef l) : name(std::move(n)), life(std::move(l)) {}
  std::string name;
  LifeRef life;
};

// The factory keeps its own copy of the name, since it can run after the argument is gone.
PageFactory stubPage(const std::string& name) {
  return [name](const PageContext& context) { return std::make_unique<StubPage>(name, context.life); };
}

// T is the type of value the route closes with: pushing a Route<int> gives a
// Future<std::optional<int>>.
template <class T>
Route<T> stubRoute(const std::string& name) {
  return Route<T>{name, stubPage(name), nullptr};
}

const char* kindName(NavigationEvent::Kind kind) {
  switch (kind) {
    case NavigationEvent::Kind::Push:
      return "push";
    case NavigationEvent::Kind::Pop:
      return "pop";
    case NavigationEvent::Kind::Replace:
      return "replace";
  }
  return "?";
}

// A navigator whose first route is "root", with a route "a" (closing with a
// text, guarded by `allowPop`) pushed on it, and a log of what observers hear
// from then on: "push b over a", "pop b to a", "replace a by b over root".
struct NavigatorRig {
  NavigatorRig() : navigator(AnyRoute(stubRoute<NoResult>("root"))) {
    // The observer writes through this, so a rig has to stay where it was built.
    navigator.addObserver([this](const NavigationEvent& e) {
      std::string line = std::string(kindName(e.kind)) + " ";
      if (e.kind == NavigationEvent::Kind::Replace) line += e.replaced->name() + " by ";
      line += e.route.name();
      line += e.kind == NavigationEvent::Kind::Pop ? " to " : " over ";
      // Below is null when no route lies underneath, as when the first route itself is replaced.
      line += e.below != nullptr ? e.below->name() : "nothing";
      events.push_back(line);
    });
    Route<std::string> a = stubRoute<std::string>("a");
    // The guard looks up guardAnswer when it is called, not here, so a case can swap in another
    // completer before maybePop(). It has to be set before the push, which moves the route away.
    a.willPop = [this] { return guardAnswer.future(); };
    aResult = navigator.push(std::move(a));
    // The cast holds because "a" was built by stubPage, and "a" has to be on top at this moment.
    aLife = static_cast<StubPage*>(navigator.top().page())->life;
    // Answered in advance, so by default maybePop() needs nothing more than a run of the loop.
    guardAnswer.complete(true);
    // Drops "push a over root", so a case's log begins with its own first operation.
    events.clear();
  }

  // Names from the first route up to the top one, as in {"root", "a"}.
  std::vector<std::string> stack() const {
    std::vector<std::string> names;
    for (const RouteEntry* r : navigator.routes()) names.push_back(r->name());
    return names;
  }

  // Declared first, so the loop exists before the completer and navigator are built and is
  // destroyed after them.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Completer<bool> guardAnswer;
  Navigator navigator;
  Future<std::optional<std::string>> aResult;
  LifeRef aLife;
  std::vector<std::string> events;
};

TEST(NavigatorTest, StackResultsAndObserversFollowEachOperation) {
  struct Case {
    const char* name;
    std::function<void(NavigatorRig&)> act;
    std::vector<std::string> stack;
    // The value "a" closed with; unset while "a" is still open.
    std::optional<std::optional<std::string>> result;
    std::vector<std::string> events;
  };
  // The result has two layers. std::nullopt leaves the outer one unset, meaning "a" is still open;
  // std::optional<std::string>() sets the outer one around an empty value, meaning "a" closed with
  // nothing.
  const Case cases[] = {
      {"a pushed page's value reaches the caller",
       [](NavigatorRig& r) { EXPECT_TRUE(r.navigator.pop(std::string("chosen"))); },
       {"root"},
       std::optional<std::string>("chosen"),
       {"pop a to root"}},
      {"pop without a value gives nothing",
       [](NavigatorRig& r) { EXPECT_TRUE(r.navigator.pop()); },
       {"root"},
       std::optional<std::string>(),
       {"pop a to root"}},
      {"replace completes the replaced route with nothing",
       [](NavigatorRig& r) { (void)r.navigator.pushReplacement(stubRoute<int>("b")); },
       {"root", "b"},
       std::optional<std::string>(),
       {"replace a by b over root"}},
      {"replace completes the replaced route with the value given",
       [](NavigatorRig& r) { (void)r.navigator.pushReplacement(stubRoute<int>("b"), std::string("left")); },
       {"root", "b"},
       std::optional<std::string>("left"),
       {"replace a by b over root"}},
      {"pop until first closes every route above the first, top first",
       [](NavigatorRig& r) {
         (void)r.navigator.push(stubRoute<int>("b"));
         (void)r.navigator.push(stubRoute<int>("c"));
         r.navigator.popUntilFirst();
       },
       {"root"},
       std::optional<std::string>(),
       {"push b over a", "push c over b", "pop c to b", "pop b to a", "pop a to root"}},
      {"a guard saying no keeps the page",
       [](NavigatorRig& r) {
         // The rig's completer already holds true, so a new one is needed to say no. It has to be
         // in place before maybePop() calls the guard.
         r.guardAnswer = Completer<bool>();
         r.guardAnswer.complete(false);
         Future<bool> popped = r.navigator.maybePop();
         r.loop->runUntilIdle();
         EXPECT_FALSE(popped.get());
       },
       {"root", "a"},
       std::nullopt,
       {}},
      {"a guard saying yes pops the page with nothing",
       [](NavigatorRig& r) {
         Future<bool> popped = r.navigator.maybePop();
         r.loop->runUntilIdle();
         EXPECT_TRUE(popped.get());
       },
       {"root"},
       std::optional<std::string>(),
       {"pop a to root"}},
      {"a route that left while its guard thought is not popped again",
       [](NavigatorRig& r) {
         r.guardAnswer = Completer<bool>();
         // The new completer has no answer yet, so this request waits while the pop below closes
         // "a" with "meanwhile".
         Future<bool> popped = r.navigator.maybePop();
         r.navigator.pop(std::string("meanwhile"));
         // The late yes finds "a" gone: the request ends with false, and "root", now on top, is
         // not popped in its place.
         r.guardAnswer.complete(true);
         r.loop->runUntilIdle();
         EXPECT_FALSE(popped.get());
       },
       {"root"},
       std::optional<std::string>("meanwhile"),
       {"pop a to root"}},
      {"a route returned as a page's value is pushed on the same navigator",
       [](NavigatorRig& r) {
         (void)r.navigator.pushFollowing(stubRoute<AnyRoute>("chooser"));
         r.loop->runUntilIdle();
         // The chooser closes with a route as its value. Once the loop is idle that route has been
         // pushed, after the chooser's pop, so it lies over "a" and not over the chooser.
         EXPECT_TRUE(r.navigator.pop(AnyRoute(stubRoute<int>("next"))));
         r.loop->runUntilIdle();
       },
       {"root", "a", "next"},
       std::nullopt,
       {"push chooser over a", "pop chooser to a", "push next over a"}},
      {"the first route cannot be popped",
       [](NavigatorRig& r) {
         // This takes "a" away and leaves "root" alone; each attempt below then has to be refused
         // without an event.
         EXPECT_TRUE(r.navigator.pop());
         EXPECT_FALSE(r.navigator.pop());
         // NoResult is the type "root" itself closes with, so it is the route's place on the stack
         // that refuses this pop, not the value's type.
         EXPECT_FALSE(r.navigator.pop(NoResult{}));
         Future<bool> popped = r.navigator.maybePop();
         r.navigator.popUntilFirst();
         r.loop->runUntilIdle();
         EXPECT_FALSE(popped.get());
         EXPECT_FALSE(r.navigator.canPop());
       },
       {"root"},
       std::optional<std::string>(),
       {"pop a to root"}},
      {"a value of another type is refused and changes nothing",
       [](NavigatorRig& r) { EXPECT_THROW(r.navigator.pop(42), ArgumentError); },
       {"root", "a"},
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NavigatorRig rig;
    c.act(rig);
    rig.loop->runUntilIdle();
    EXPECT_EQ(rig.stack(), c.stack);
    EXPECT_EQ(rig.events, c.events);
    // An ASSERT, so a mismatch leaves the test before get() is called on a future without a value.
    ASSERT_EQ(rig.aResult.isCompleted(), c.result.has_value());
    if (c.result) {
      // Only the outer layer is unwrapped, so closing with nothing stays distinct from closing
      // with an empty text.
      EXPECT_EQ(rig.aResult.get(), *c.result);
    }
    // The page of "a" is alive exactly while its route is on the stack.
    const bool aOnStack = std::find(c.stack.begin(), c.stack.end(), "a") != c.stack.end();
    EXPECT_EQ(rig.aLife.alive(), aOnStack);
  }
}

TEST(NavigatorTest, PagesBelowTheTopStayAndTheirPagesGoWhenPopped) {
  NavigatorRig rig;
  // Traced pages write here when destroyed, and this vector goes before the rig does, so both have
  // to be popped within the test.
  std::vector<std::string> destroyed;
  struct TracedPage : Page {
    TracedPage(std::vector<std::string>* log, std::string n) : log(log), name(std::move(n)) {}
    ~TracedPage() override { log->push_back(name); }
    std::vector<std::string>* log;
    std::string name;
  };
  auto traced = [&destroyed](const std::string& name) {
    return Route<int>{name, [&destroyed, name](const PageContext&) { return std::make_unique<TracedPage>(&destroyed, name); },
                      nullptr};
  };
  Future<std::optional<int>> b = rig.navigator.push(traced("b"));
  (void)rig.navigator.push(traced("c"));
  // Covering "b" with "c" must not destroy the page of "b".
  EXPECT_TRUE(destroyed.empty());
  rig.navigator.pop(7);
  // Checked before the loop runs: the page is destroyed within pop() itself.
  EXPECT_EQ(destroyed, std::vector<std::string>{"c"});
  rig.navigator.pop(8);
  rig.loop->runUntilIdle();
  EXPECT_EQ(destroyed, (std::vector<std::string>{"c", "b"}));
  // The 7 went to "c", which was on top then; "b" gets the 8 of the second pop.
  EXPECT_EQ(b.get(), std::optional<int>(8));
}

TEST(NavigatorTest, PageFactoryIsGivenItsNavigatorAndLifetime) {
  auto loop = EventLoop::createVirtual();
  Navigator* seen = nullptr;
  LifeRef life;
  Navigator navigator(AnyRoute(Route<NoResult>{"root", [&](const PageContext& context) {
                                                  seen = &context.navigator;
                                                  life = context.life;
                                                  // A factory may give no page; the route is still
                                                  // pushed and has a lifetime of its own.
                                                  return std::unique_ptr<Page>();
                                                },
                                                nullptr}));
  // The first route's factory has already run inside the constructor, with the address the
  // navigator keeps.
  EXPECT_EQ(seen, &navigator);
  EXPECT_TRUE(life.alive());
  EXPECT_EQ(navigator.top().page(), nullptr);
  (void)navigator.pushReplacement(stubRoute<int>("home"));
  // Unlike pop(), a replacement may take the first route, and that ends the old route's lifetime.
  EXPECT_FALSE(life.alive());
  EXPECT_EQ(navigator.first().name(), "home");
}

TEST(NavigatorTest, WideRoutesAreMarkedByTheirName) {
  auto loop = EventLoop::createVirtual();
  Navigator navigator(AnyRoute(stubRoute<NoResult>("root")));
  (void)navigator.push(wideRoute<int>(stubPage("detail")));
  EXPECT_TRUE(navigator.top().isWide());
  // The caller passes no name to wideRoute(); this fixed one is what isWide() goes with.
  EXPECT_EQ(navigator.top().name(), "desktop-wide");
  EXPECT_FALSE(navigator.first().isWide());
}

TEST(NavigatorTest, AGuardAnsweringAfterTheNavigatorIsGoneChangesNothing) {
  auto loop = EventLoop::createVirtual();
  Completer<bool> answer;
  Future<bool> popped;
  {
    Navigator navigator(AnyRoute(stubRoute<NoResult>("root")));
    Route<int> guarded = stubRoute<int>("guarded");
    // The guard holds a copy of the completer, and the test relies on both copies answering the
    // same future.
    guarded.willPop = [answer] { return answer.future(); };
    (void)navigator.push(std::move(guarded));
    // The guard is still unanswered when the navigator's scope ends below.
    popped = navigator.maybePop();
  }
  answer.complete(true);
  loop->runUntilIdle();
  // The waiting request must still finish, with false, and not stay pending for ever.
  ASSERT_TRUE(popped.isCompleted());
  EXPECT_FALSE(popped.get());
}

}  // namespace
}  // namespace qm::ui
