/*
 * Lets listeners add, remove and destroy things in the middle of notify(), and records each call
 * in a vector. Comparing the whole vector catches a missing call, an extra one and a wrong order
 * alike. Owner ties a listener to an object's lifetime, so destroying the object is what removes
 * it.
 */
#include "platform/async/listener_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qm {
namespace {

// A listener's owner that says when it is called, and removes its listener
// when it goes (as a page's model does).
struct Owner {
  // The listener is registered before `name` is initialised, which is fine because add() does not
  // run it. It holds `this`, so an Owner must stay at its address.
  Owner(ListenerList& list, std::vector<std::string>& calls, std::string name)
      : list(list), id(list.add([this, &calls] { calls.push_back(this->name); })), name(std::move(name)) {}
  // Reaches the list through a reference, so the list must outlive the owner; the tests declare it
  // first.
  ~Owner() { list.remove(id); }
  ListenerList& list;
  std::uint64_t id;
  std::string name;
};

TEST(ListenerList, RunsInTheOrderAddedAndOnlyWhatIsStillThere) {
  ListenerList list;
  std::vector<std::string> calls;
  const std::uint64_t a = list.add([&] { calls.push_back("a"); });
  list.add([&] { calls.push_back("b"); });
  list.notify();
  list.remove(a);
  list.remove(a);
  list.remove(999);
  list.notify();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "b"}));
}

TEST(ListenerList, AListenerThatDestroysAnotherOwnerKeepsItsListenerFromRunning) {
  // The first listener rebuilds what the second's owner belongs to: the
  // owner is gone before the second's turn, in the same notification.
  ListenerList list;
  std::vector<std::string> calls;
  std::unique_ptr<Owner> page;
  list.add([&] {
    calls.push_back("rebuild");
    // Marks the page's entry as removed while the snapshot still holds it, so notify() skips it
    // and goes on to "after".
    page.reset();
  });
  page = std::make_unique<Owner>(list, calls, "page");
  list.add([&] { calls.push_back("after"); });
  list.notify();
  EXPECT_EQ(calls, (std::vector<std::string>{"rebuild", "after"}));
  EXPECT_TRUE(page == nullptr);
}

TEST(ListenerList, ARebuildThatMakesANewOwnerRunsTheNewOneOnlyFromTheNextNotification) {
  ListenerList list;
  std::vector<std::string> calls;
  std::unique_ptr<Owner> page;
  bool rebuild = true;
  list.add([&] {
    if (!rebuild) return;
    rebuild = false;
    // The new owner registers before the assignment destroys the old one. It is not in the
    // snapshot, so the first notification logs nothing.
    page = std::make_unique<Owner>(list, calls, "page 1");
  });
  page = std::make_unique<Owner>(list, calls, "page 0");
  list.notify();
  EXPECT_EQ(calls, std::vector<std::string>{}) << "the old page was gone, the new one not yet listening";
  list.notify();
  EXPECT_EQ(calls, (std::vector<std::string>{"page 1"}));
}

TEST(ListenerList, AListenerMayRemoveItselfWhileItRuns) {
  ListenerList list;
  std::vector<std::string> calls;
  std::uint64_t self = 0;
  self = list.add([&, text = std::string("itself")] {
    // `self` is captured by reference because add() returns the id only after the lambda is made.
    list.remove(self);
    // Its captures are still there after the removal.
    calls.push_back(text);
  });
  list.add([&] { calls.push_back("next"); });
  list.notify();
  list.notify();
  EXPECT_EQ(calls, (std::vector<std::string>{"itself", "next", "next"}));
}

TEST(ListenerList, AListenerMayDestroyTheListsOwner) {
  struct Service {
    ListenerList listeners;
  };
  auto service = std::make_unique<Service>();
  std::vector<std::string> calls;
  service->listeners.add([&] {
    calls.push_back("ends the service");
    // Destroys the list during its own notify(), which then reads only its snapshot.
    service.reset();
  });
  service->listeners.add([&] { calls.push_back("never"); });
  service->listeners.notify();
  EXPECT_EQ(calls, (std::vector<std::string>{"ends the service"}));
}

TEST(ListenerList, AMoveHandsTheListenersOver) {
  ListenerList first;
  std::vector<std::string> calls;
  const std::uint64_t id = first.add([&] { calls.push_back("moved"); });
  ListenerList second(std::move(first));
  first.notify();
  second.notify();
  ListenerList third;
  third.add([&] { calls.push_back("replaced"); });
  // Drops "replaced" before taking the entries over. They keep their ids, so the id from `first`
  // still removes the listener below.
  third = std::move(second);
  third.notify();
  third.remove(id);
  third.notify();
  EXPECT_EQ(calls, (std::vector<std::string>{"moved", "moved"}));
}

}  // namespace
}  // namespace qm
