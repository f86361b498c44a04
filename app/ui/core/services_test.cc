#include "app/ui/core/services.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qm::ui {
namespace {

// A service with the house's listener idiom.
class Counter {
 public:
  std::uint64_t addListener(std::function<void()> listener) {
    listeners_.emplace_back(nextId_, std::move(listener));
    return nextId_++;
  }
  void removeListener(std::uint64_t id) {
    std::erase_if(listeners_, [id](const auto& e) { return e.first == id; });
  }
  void bump() {
    ++value;
    auto copy = listeners_;
    for (auto& [id, fn] : copy) fn();
  }
  std::size_t listenerCount() const { return listeners_.size(); }
  int value = 0;

 private:
  std::uint64_t nextId_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners_;
};

struct Named {
  explicit Named(std::string n, std::vector<std::string>* disposed = nullptr) : name(std::move(n)), log(disposed) {}
  void dispose() {
    if (log != nullptr) log->push_back(name);
  }
  std::string name;
  std::vector<std::string>* log;
};

struct Other {
  std::string name;
};

TEST(ServicesTest, GivenServicesAreReadByTypeAndMissingOnesAreNull) {
  Services services;
  EXPECT_EQ(services.read<Counter>(), nullptr);
  auto counter = std::make_shared<Counter>();
  services.provide(counter);
  EXPECT_EQ(services.read<Counter>(), counter);
  EXPECT_EQ(services.read<Named>(), nullptr);
  // A service provided later is seen by the next read.
  auto replacement = std::make_shared<Counter>();
  services.provide(replacement);
  EXPECT_EQ(services.read<Counter>(), replacement);
  services.remove<Counter>();
  EXPECT_EQ(services.read<Counter>(), nullptr);
  EXPECT_FALSE(services.contains<Counter>());
}

TEST(ServicesTest, CreatedServicesAreMadeOnFirstReadAndDisposedOfNewestFirst) {
  std::vector<std::string> disposed;
  int made = 0;
  {
    Services services;
    services.provideCreated<Named>([&] {
      ++made;
      return std::make_shared<Named>("named", &disposed);
    });
    // The second one needs the first: it is made after it, so it goes first.
    services.provideCreated<Other>(
        [&] { return std::make_shared<Other>(Other{services.read<Named>()->name + "+other"}); },
        [&](Other& o) { disposed.push_back(o.name); });
    services.provideCreated<Counter>([] { return std::make_shared<Counter>(); });
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(services.contains<Named>());
    EXPECT_EQ(services.read<Other>()->name, "named+other");
    EXPECT_EQ(services.read<Named>(), services.read<Named>());
    EXPECT_EQ(made, 1);
  }
  // Counter was never read: nothing to dispose of.
  EXPECT_EQ(disposed, (std::vector<std::string>{"named+other", "named"}));
}

TEST(ServicesTest, ReplacingACreatedServiceDisposesOfTheMadeOneAndAGivenOneIsNotDisposed) {
  std::vector<std::string> disposed;
  Services services;
  services.provideCreated<Named>([&] { return std::make_shared<Named>("first", &disposed); });
  (void)services.read<Named>();
  services.provide(std::make_shared<Named>("given", &disposed));
  EXPECT_EQ(disposed, std::vector<std::string>{"first"});
  services.remove<Named>();
  EXPECT_EQ(disposed, std::vector<std::string>{"first"});
}

TEST(ServicesTest, AFactoryNeedingItselfFails) {
  Services services;
  services.provideCreated<Named>([&] {
    auto self = services.read<Named>();
    return std::make_shared<Named>("never");
  });
  EXPECT_THROW(services.read<Named>(), StateError);
  // The failure leaves the entry readable again.
  EXPECT_THROW(services.read<Named>(), StateError);
}

TEST(ServicesTest, WatchAddsAListenerUntilTheSubscriptionGoes) {
  Services services;
  EXPECT_FALSE(services.watch<Counter>([] {}).active());
  auto counter = std::make_shared<Counter>();
  services.provide(counter);
  int heard = 0;
  {
    ServiceWatch watch = services.watch<Counter>([&] { ++heard; });
    EXPECT_TRUE(watch.active());
    counter->bump();
    counter->bump();
    EXPECT_EQ(heard, 2);
  }
  EXPECT_EQ(counter->listenerCount(), 0u);
  counter->bump();
  EXPECT_EQ(heard, 2);

  // A subscription that outlives its service ends quietly.
  ServiceWatch late = services.watch<Counter>([&] { ++heard; });
  services.remove<Counter>();
  counter.reset();
  late.cancel();
  EXPECT_FALSE(late.active());
}

}  // namespace

namespace services_behind_test {

struct Real {
  std::string name;
};
// A stand-in interface whose `service()` gives the real service behind it.
class StandIn {
 public:
  explicit StandIn(std::shared_ptr<Real> real) : real_(std::move(real)) {}
  std::shared_ptr<Real> service() const { return real_; }

 private:
  std::shared_ptr<Real> real_;
};

// The real service is found behind the stand-in start-up provides, or as
// itself when provided directly (taken first); null when neither holds one.
TEST(ServicesTest, ServiceBehindAStandIn) {
  struct Case {
    const char* name;
    const char* direct;   // the real one provided directly (null: none)
    bool standIn;         // a stand-in provided
    const char* behind;   // the real one behind the stand-in (null: inert)
    const char* found;    // null: none found
  };
  const Case cases[] = {
      {"the stand-in with a real service behind it", nullptr, true, "behind", "behind"},
      {"an inert stand-in", nullptr, true, nullptr, nullptr},
      {"the real service provided directly", "direct", false, nullptr, "direct"},
      {"both: the direct one first", "direct", true, "behind", "direct"},
      {"nothing", nullptr, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Services services;
    if (c.direct != nullptr) services.provide<Real>(std::make_shared<Real>(Real{c.direct}));
    if (c.standIn) {
      services.provide<StandIn>(
          std::make_shared<StandIn>(c.behind != nullptr ? std::make_shared<Real>(Real{c.behind}) : nullptr));
    }
    const std::shared_ptr<Real> found = serviceBehind<Real, StandIn>(services);
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, c.found);
    }
  }
}

}  // namespace services_behind_test
}  // namespace qm::ui
