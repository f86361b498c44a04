/*
 * Tests the JSON form, the trimming and the stored behaviour of the address list against in-memory
 * preferences on an event loop with a virtual clock. The fixture runs each future to its end on
 * that loop, and several tests put text straight into the preference to start from a state the
 * store would not write itself. Tests with a table of cases that touch the store give each case
 * new preferences and a new store. The change counter is process-wide and is not reset, so the
 * tests compare it with a value taken just before the step they check.
 */
#include "app/services/shared_address_store.h"

#include <gtest/gtest.h>

#include "app/models/console_line.h"
#include "app/services/stored_json_list.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "platform/value/json.h"

namespace qm::app {
namespace {

// Preferences whose writes take a second of the loop's clock before they are
// stored, as a file written off the loop does: an operation that read the
// list before an earlier write landed would write back a stale copy.
class SharedAddressSlowPreferences final : public host::InMemoryPreferences {
 protected:
  Future<void> store(std::string key, std::optional<host::PreferenceValue> value) override {
    // The wait comes before the base class stores the value, so for that second a read still finds
    // the old list.
    co_await delay(Duration::seconds(1));
    co_await host::InMemoryPreferences::store(std::move(key), std::move(value));
  }
};

// Owns the loop, the preferences and a store over them. Its members are public because the case
// lambdas below get the fixture as an argument and work on it from outside.
class SharedAddressStoreTest : public ::testing::Test {
 public:
  template <class T>
  T run(Future<T> f) {
    // Drives the loop until the future is done and hands on its result; an exception from the
    // operation comes out here, which the EXPECT_THROW checks rely on.
    return loop->runUntilComplete(f);
  }
  void run(Future<void> f) { loop->runUntilComplete(f); }

  // n entries of wallet "w", addresses "a0".."a<n-1>", shared a minute apart.
  std::vector<SharedAddress> entries(int n) const {
    std::vector<SharedAddress> out;
    for (int i = 0; i < n; ++i) {
      // The index gives both the address and the position in the list. Trimming goes by position
      // and state and does not look at sharedAt.
      out.push_back(SharedAddress{"w", "a" + std::to_string(i), DateTime::utc(2026, 1, 1, 0, i).toLocal(),
                                  std::nullopt, std::nullopt, false});
    }
    return out;
  }
  // Writes the preference directly, past the store: nothing is trimmed and the change counter does
  // not move, so a test can begin with a full list.
  void storeList(const std::vector<SharedAddress>& list) {
    ValueList items;
    for (const auto& e : list) items.push_back(e.toJson());
    run(preferences->setString("shared_addresses_v1", jsonEncode(Value(std::move(items)))));
  }
  std::vector<std::string> addressesOf(const std::vector<SharedAddress>& list) const {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.address);
    return out;
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  // Declared before the store, whose initializer reads it; members are initialized in the order of
  // declaration.
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  SharedAddressStore store{preferences};
};

TEST_F(SharedAddressStoreTest, EntriesKeepTheirFormThroughJson) {
  const DateTime shared = DateTime::local(2026, 5, 2, 9, 30, 1, 250);
  // Every optional field is set, so a field lost in either direction breaks the comparison below.
  // Paid and dismissed together can really occur, when a dismissed address is later found paid.
  const SharedAddress full{"w", "mzA", shared, shared + Duration::minutes(1), shared + Duration::minutes(2), true};
  EXPECT_EQ(SharedAddress::fromJson(full.toJson()), full);
  const Value json = full.toJson();
  // Pins the stored text: local time, milliseconds kept, no zone suffix. Built from a local time,
  // it comes out the same in any time zone.
  EXPECT_EQ(json.requireText("sharedAt"), "2026-05-02T09:30:01.250");

  struct Case {
    const char* name;
    const char* json;
    bool readable;
    bool dismissed;
  };
  const Case cases[] = {
      {"dismissed absent reads as false", R"({"walletId":"w","address":"a","sharedAt":"2026-01-01T00:00:00.000"})", true,
       false},
      {"dismissed and times null", R"({"walletId":"w","address":"a","sharedAt":"2026-01-01T00:00:00.000",
        "scannedAt":null,"paidAt":null,"dismissed":null})",
       true, false},
      {"missing wallet id", R"({"address":"a","sharedAt":"2026-01-01T00:00:00.000"})", false, false},
      {"missing shared time", R"({"walletId":"w","address":"a"})", false, false},
      {"shared time not a time", R"({"walletId":"w","address":"a","sharedAt":"soon"})", false, false},
      {"dismissed not a flag", R"({"walletId":"w","address":"a","sharedAt":"2026-01-01","dismissed":"yes"})", false,
       false},
  };
  for (const Case& c : cases) {
    try {
      const SharedAddress read = SharedAddress::fromJson(jsonDecode(c.json));
      // Reached only when the item was read, so an item expected to be refused fails here; one
      // that is refused against expectation fails in the catch below.
      EXPECT_TRUE(c.readable) << c.name;
      EXPECT_EQ(read.dismissed, c.dismissed) << c.name;
      // No case gives a scan time, so this checks that null and absent both read as no value.
      EXPECT_FALSE(read.scannedAt.has_value()) << c.name;
    } catch (const Error& e) {
      EXPECT_FALSE(c.readable) << c.name << ": " << e.toString();
    }
  }
}

TEST_F(SharedAddressStoreTest, TrimRemovesSettledEntriesBeforeWaitingOnes) {
  auto paid = [](SharedAddress e) {
    e.paidAt = e.sharedAt;
    return e;
  };
  auto dismissed = [](SharedAddress e) {
    e.dismissed = true;
    return e;
  };
  struct Case {
    const char* name;
    // Takes the list by value and returns the changed copy.
    std::function<std::vector<SharedAddress>(std::vector<SharedAddress>)> shape;
    int size;
    // The addresses expected to be missing afterwards; the expected list is the input without
    // them.
    std::vector<std::string> gone;
  };
  const Case cases[] = {
      {"100 entries stay", [](auto l) { return l; }, 100, {}},
      {"101 waiting: the oldest goes", [](auto l) { return l; }, 101, {"a0"}},
      {"101, the second oldest paid: it goes, the waiting oldest stays",
       [&](auto l) {
         l[1] = paid(l[1]);
         return l;
       },
       101, {"a1"}},
      {"102, one dismissed far back: it goes, then the oldest",
       [&](auto l) {
         l[60] = dismissed(l[60]);
         return l;
       },
       102, {"a0", "a60"}},
      {"103, three settled: only the two oldest of them go",
       [&](auto l) {
         l[5] = paid(l[5]);
         l[7] = dismissed(l[7]);
         l[9] = paid(l[9]);
         return l;
       },
       102, {"a5", "a7"}},
  };
  for (const Case& c : cases) {
    std::vector<SharedAddress> list = c.shape(entries(c.size));
    // trim takes its list by value, so this passes a copy and the untouched list can still serve
    // to build the expectation.
    const std::vector<SharedAddress> trimmed = SharedAddressStore::trim(list);
    EXPECT_EQ(trimmed.size(), std::min<std::size_t>(list.size(), 100)) << c.name;
    std::vector<std::string> expected;
    for (const auto& e : list) {
      if (std::find(c.gone.begin(), c.gone.end(), e.address) == c.gone.end()) expected.push_back(e.address);
    }
    if (expected.size() > 100) expected.erase(expected.begin(), expected.begin() + (expected.size() - 100));
    // Compares the whole sequence, so survivors that changed their order would fail as well.
    EXPECT_EQ(addressesOf(trimmed), expected) << c.name;
  }
}

TEST_F(SharedAddressStoreTest, OperationsFollowTheirRules) {
  struct Case {
    const char* name;
    // Gets the fixture as an argument, because the preferences and the store are replaced just
    // before each call.
    std::function<void(SharedAddressStoreTest&)> run;
  };
  const Case cases[] = {
      {"an address another wallet shared is not added again",
       [](SharedAddressStoreTest& t) {
         t.run(t.store.add("w1", "mzA"));
         const std::uint64_t before = SharedAddressStore::changes();
         t.run(t.store.add("w2", "mzA"));
         // The second add finds the address under w1 and returns before the save, so the counter
         // stands still although the wallet differs.
         EXPECT_EQ(SharedAddressStore::changes(), before);
         const auto all = t.run(t.store.all());
         ASSERT_EQ(all.size(), 1u);
         EXPECT_EQ(all[0].walletId, "w1");
       }},
      {"an add stores the loop's time and raises the counter once",
       [](SharedAddressStoreTest& t) {
         const std::uint64_t before = SharedAddressStore::changes();
         // Moves the clock away from its start, so a time taken from anywhere but the loop would
         // not match.
         t.loop->advance(Duration::minutes(3));
         const DateTime expected = loopNow();
         t.run(t.store.add("w1", "mzA"));
         EXPECT_EQ(SharedAddressStore::changes(), before + 1);
         const auto all = t.run(t.store.all());
         ASSERT_EQ(all.size(), 1u);
         EXPECT_EQ(all[0].sharedAt, expected);
         // The comparison above is about the moment; this one checks that the time read back is
         // local.
         EXPECT_FALSE(all[0].sharedAt.isUtc());
         EXPECT_TRUE(all[0].isWaiting());
       }},
      {"100 stored with the second oldest paid: the add removes the paid one",
       [](SharedAddressStoreTest& t) {
         auto list = t.entries(100);
         list[1].paidAt = list[1].sharedAt;
         t.storeList(list);
         t.run(t.store.add("w", "new"));
         const auto all = t.run(t.store.all());
         ASSERT_EQ(all.size(), 100u);
         EXPECT_EQ(all.front().address, "a0");
         // The add makes 101 entries, one too many. The waiting a0 is passed over and the paid a1
         // goes, so a2 moves up to index 1.
         EXPECT_EQ(all[1].address, "a2");
         EXPECT_EQ(all.back().address, "new");
       }},
      {"100 waiting stored: the add drops the oldest",
       [](SharedAddressStoreTest& t) {
         t.storeList(t.entries(100));
         t.run(t.store.add("w", "new"));
         const auto all = t.run(t.store.all());
         ASSERT_EQ(all.size(), 100u);
         // With nothing settled to remove, the one entry too many is cut from the front, and the
         // new address at the end survives.
         EXPECT_EQ(all.front().address, "a1");
         EXPECT_EQ(all.back().address, "new");
       }},
      {"an absent or empty preference is an empty list without a line",
       [](SharedAddressStoreTest& t) {
         // Collects the console lines written while it is in scope.
         ConsoleCapture console;
         EXPECT_TRUE(t.run(t.store.all()).empty());
         t.run(t.preferences->setString("shared_addresses_v1", ""));
         EXPECT_TRUE(t.run(t.store.all()).empty());
         EXPECT_TRUE(console.lines().empty());
       }},
      {"waiting lists the wallet's waiting addresses newest first; dismiss leaves paid ones",
       [](SharedAddressStoreTest& t) {
         for (const char* a : {"a1", "a2", "a3", "a4"}) {
           t.run(t.store.add("w1", a));
           t.loop->advance(Duration::seconds(1));
         }
         t.run(t.store.add("w2", "b1"));
         t.run(t.store.scanned({"a2"}, {"a2"}));
         // a2 was just marked paid and b1 belongs to w2, so neither appears; the others come in
         // reverse order of their adds.
         EXPECT_EQ(t.addressesOf(t.run(t.store.waiting("w1"))), (std::vector<std::string>{"a4", "a3", "a1"}));
         t.run(t.store.dismiss("w1"));
         EXPECT_TRUE(t.run(t.store.waiting("w1")).empty());
         // The dismissal of w1 must leave the other wallet's address waiting.
         EXPECT_EQ(t.addressesOf(t.run(t.store.waiting("w2"))), std::vector<std::string>{"b1"});
         for (const SharedAddress& e : t.run(t.store.all())) {
           if (e.address == "a2") {
             EXPECT_TRUE(e.isPaid());
             // isPaid() would hold even with the flag set, so the flag itself is checked.
             EXPECT_FALSE(e.dismissed) << "dismiss touched a paid address";
           } else if (e.walletId == "w1") {
             EXPECT_TRUE(e.isDismissed()) << e.address;
           }
         }
       }},
      {"a scan stamps every scanned entry and marks the paid ones; earlier payments stay",
       [](SharedAddressStoreTest& t) {
         for (const char* a : {"a1", "a2", "a3"}) t.run(t.store.add("w1", a));
         t.run(t.store.scanned({"a1"}, {"a1"}));
         // Read after the scan, yet equal to its stamp: these preferences take no time on the
         // virtual clock, which moves on at the advance below.
         const DateTime firstPaid = loopNow();
         t.loop->advance(Duration::minutes(5));
         // Covers a1 again without naming it as paid: its scan time moves on by five minutes while
         // its payment time has to stay.
         t.run(t.store.scanned({"a1", "a2"}, {}));
         const DateTime second = loopNow();
         for (const SharedAddress& e : t.run(t.store.all())) {
           if (e.address == "a1") {
             EXPECT_EQ(e.scannedAt, second);
             EXPECT_EQ(e.paidAt, firstPaid);
           } else if (e.address == "a2") {
             EXPECT_EQ(e.scannedAt, second);
             EXPECT_FALSE(e.paidAt);
           } else {
             // a3 was in neither scan.
             EXPECT_FALSE(e.scannedAt) << "an address not scanned was stamped";
           }
         }
       }},
      {"a failed write reaches the caller and changes nothing",
       [](SharedAddressStoreTest& t) {
         t.run(t.store.add("w1", "a1"));
         const std::uint64_t before = SharedAddressStore::changes();
         // Affects writes alone, so the add below still reads the list and fails at its save.
         t.preferences->failWritesOf("shared_addresses_v1", "disk full");
         EXPECT_THROW(t.run(t.store.add("w1", "a2")), host::PreferencesException);
         EXPECT_EQ(SharedAddressStore::changes(), before);
         t.preferences->clearFailures();
         // a2 was appended to the operation's own copy, which went with the failed coroutine; the
         // stored list still holds a1 alone.
         EXPECT_EQ(t.addressesOf(t.run(t.store.all())), std::vector<std::string>{"a1"});
         // The lock was let go: the next operation runs.
         t.run(t.store.add("w1", "a3"));
         EXPECT_EQ(t.run(t.store.all()).size(), 2u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same fixture object under another name. Its preferences and store are replaced for each
    // case, while the loop and its clock run on.
    SharedAddressStoreTest* fresh = this;
    fresh->preferences = std::make_shared<host::InMemoryPreferences>();
    // The new store also takes the lock that belongs to the new preferences.
    fresh->store = SharedAddressStore(fresh->preferences);
    c.run(*fresh);
  }
}

// An item that does not read is no reason to forget the addresses beside
// it: they stay in use, and every write keeps the item as it was stored.
TEST_F(SharedAddressStoreTest, AnItemThatDoesNotReadIsKeptByteForByteAndTheOthersStayInUse) {
  struct Case {
    const char* name;
    // The item's exact text. The spaces in the first case would not survive decoding and encoding,
    // so that case tells a kept text from a rebuilt one.
    std::string damaged;
  };
  const Case cases[] = {
      {"a time that does not read", R"({ "walletId" : "w", "address": "mzDamaged", "sharedAt": "soon" })"},
      {"no wallet", R"({"address":"mzDamaged","sharedAt":"2026-01-01T00:00:00.000"})"},
      {"a flag of the wrong type", R"({"walletId":"w","address":"mzDamaged","sharedAt":"2026-01-01","dismissed":"yes"})"},
      {"no object", R"("mzDamaged")"},
      {"a later build's layout", R"({"v":2,"entry":{"wallet":"w","address":"mzDamaged"}})"},
  };
  // One entry for each operation that writes. Together with the five damaged items this makes
  // fifteen runs.
  const std::vector<std::pair<const char*, std::function<void(SharedAddressStoreTest&)>>> writes = {
      {"an add", [](SharedAddressStoreTest& t) { t.run(t.store.add("w", "mzNew")); }},
      {"a scan", [](SharedAddressStoreTest& t) { t.run(t.store.scanned({"a1"}, {"a1"})); }},
      {"a dismissal", [](SharedAddressStoreTest& t) { t.run(t.store.dismiss("w")); }},
  };
  for (const Case& c : cases) {
    for (const auto& [writeName, write] : writes) {
      SCOPED_TRACE(std::string(c.name) + ", then " + writeName);
      preferences = std::make_shared<host::InMemoryPreferences>();
      store = SharedAddressStore(preferences);
      const std::vector<SharedAddress> two = entries(2);
      // The damaged item stands between the two good ones, so the read has to go on past it and
      // the write has to move it to the end.
      const std::string stored = "[" + jsonEncode(two[0].toJson()) + "," + c.damaged + "," +
                                 jsonEncode(two[1].toJson()) + "]";
      run(preferences->setString("shared_addresses_v1", stored));
      {
        ConsoleCapture console;
        EXPECT_EQ(addressesOf(run(store.all())), (std::vector<std::string>{"a0", "a1"}));
        EXPECT_EQ(addressesOf(run(store.waiting("w"))), (std::vector<std::string>{"a1", "a0"}));
        // One line for each of the two reads above.
        ASSERT_EQ(console.lines().size(), 2u);
        EXPECT_EQ(console.lines()[0],
                  "[SharedAddressStore] 1 of the stored shared addresses do not read; they are kept as they were "
                  "stored");
        // The warning must not carry the text of the damaged item, which holds an address.
        EXPECT_EQ(console.lines()[0].find("mzDamaged"), std::string::npos);
      }
      const std::uint64_t before = SharedAddressStore::changes();
      write(*this);
      EXPECT_EQ(SharedAddressStore::changes(), before + 1);
      // Kept in a variable because the item texts below are views into it.
      const std::string written = *preferences->getString("shared_addresses_v1");
      const std::vector<std::string_view> items = storedJsonItemTexts(written);
      ASSERT_FALSE(items.empty()) << written;
      // Readable entries are written first: after the add the list is a0, a1, mzNew and then the
      // damaged item.
      EXPECT_EQ(items.back(), c.damaged) << written;
      // Exactly once: the item must be neither lost nor doubled by the write.
      EXPECT_EQ(std::count(items.begin(), items.end(), std::string_view(c.damaged)), 1) << written;
      // Written again by the next operation, and still kept.
      run(store.add("w", "mzLater"));
      // The item now starts out at the end of the list, so this checks that a second round of
      // reading and writing keeps it too.
      const std::string writtenAgain = *preferences->getString("shared_addresses_v1");
      const std::vector<std::string_view> again = storedJsonItemTexts(writtenAgain);
      EXPECT_EQ(std::count(again.begin(), again.end(), std::string_view(c.damaged)), 1);
      const std::vector<std::string> inUse = addressesOf(run(store.all()));
      EXPECT_EQ(std::count(inUse.begin(), inUse.end(), "a0"), 1);
      EXPECT_EQ(std::count(inUse.begin(), inUse.end(), "a1"), 1);
      // The damaged item follows mzLater in the stored text but is not among the entries, so
      // mzLater is the last one in use.
      EXPECT_EQ(inUse.back(), "mzLater");
      // The stored value was still a list, so nothing was set aside under another name.
      EXPECT_FALSE(preferences->containsKey("shared_addresses_v1_kept_1"));
    }
  }
}

// A stored value that is no list holds nothing this build can use, and may
// hold what a person shared: it is kept aside, byte for byte, under a name
// of its own, and the add goes ahead in a list of its own.
TEST_F(SharedAddressStoreTest, AValueThatIsNoListIsKeptAsideAndAnAddGoesAhead) {
  struct Case {
    const char* name;
    // A preference value and not just a string, so that a case can store a number.
    host::PreferenceValue stored;
    // The text expected under the set-aside name. The spaces around the 7 must survive, and the
    // stored integer 7 is kept as the text "7".
    std::string kept;
  };
  const Case cases[] = {
      {"no JSON", std::string(R"([{"walletId":"w","address":"mzCut","sharedAt":"2026-01-0)"),
       R"([{"walletId":"w","address":"mzCut","sharedAt":"2026-01-0)"},
      {"a single object", std::string(R"({"walletId":"w","address":"mzOne","sharedAt":"2026-01-01T00:00:00.000"})"),
       R"({"walletId":"w","address":"mzOne","sharedAt":"2026-01-01T00:00:00.000"})"},
      {"a number", std::string(" 7 "), " 7 "},
      {"a value of another type", std::int64_t{7}, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built from a map, because setString could not store the integer case.
    preferences = std::make_shared<host::InMemoryPreferences>(host::PreferenceMap{{"shared_addresses_v1", c.stored}});
    store = SharedAddressStore(preferences);
    {
      ConsoleCapture console;
      EXPECT_TRUE(run(store.all()).empty());
      ASSERT_EQ(console.lines().size(), 1u);
      EXPECT_EQ(console.lines()[0].rfind("[SharedAddressStore] Stored shared addresses do not read (", 0), 0u)
          << console.lines()[0];
      // The addresses in these cases begin with "mz", so finding none of it shows that the line
      // names no address.
      EXPECT_EQ(console.lines()[0].find("mz"), std::string::npos) << console.lines()[0];
    }
    run(store.add("w", "mzNew"));
    // The add's own read finds the bad text and passes it to the save, which puts it aside before
    // writing the new list.
    EXPECT_EQ(preferences->getString("shared_addresses_v1_kept_1"), c.kept);
    EXPECT_EQ(addressesOf(run(store.all())), std::vector<std::string>{"mzNew"});
    // A second text that does not read is kept beside the first.
    run(preferences->setString("shared_addresses_v1", "[{"));
    run(store.add("w", "mzSecond"));
    EXPECT_EQ(preferences->getString("shared_addresses_v1_kept_1"), c.kept);
    // The first set-aside name is taken, so the second text gets the next number and the first
    // stays as it was.
    EXPECT_EQ(preferences->getString("shared_addresses_v1_kept_2"), "[{");
    // mzNew is gone because the test itself replaced the whole list with the broken text; the add
    // began a new one.
    EXPECT_EQ(addressesOf(run(store.all())), std::vector<std::string>{"mzSecond"});
  }
}

// A store that cannot be read is not an empty list: every operation fails
// and nothing is written over what it holds.
TEST_F(SharedAddressStoreTest, AStoreThatCannotBeReadFailsAndIsNotWrittenOver) {
  storeList(entries(2));
  // A copy of the text before the failures, to compare with afterwards.
  const std::string stored = *preferences->getString("shared_addresses_v1");
  const std::uint64_t before = SharedAddressStore::changes();
  preferences->failReadsOf("shared_addresses_v1", "disk gone");
  EXPECT_THROW(run(store.all()), host::PreferencesException);
  EXPECT_THROW(run(store.waiting("w")), host::PreferencesException);
  // The writing operations fail in their read, so they do not reach the save; treating the failure
  // as an empty list would overwrite both stored addresses.
  EXPECT_THROW(run(store.add("w", "mzNew")), host::PreferencesException);
  EXPECT_THROW(run(store.scanned({"a0"}, {"a0"})), host::PreferencesException);
  EXPECT_THROW(run(store.dismiss("w")), host::PreferencesException);
  EXPECT_EQ(SharedAddressStore::changes(), before);
  preferences->clearFailures();
  EXPECT_EQ(*preferences->getString("shared_addresses_v1"), stored);
  // A failed read is no unreadable text, so nothing is set aside either.
  EXPECT_FALSE(preferences->containsKey("shared_addresses_v1_kept_1"));
  EXPECT_EQ(addressesOf(run(store.all())), (std::vector<std::string>{"a0", "a1"}));
}

TEST_F(SharedAddressStoreTest, OverlappingOperationsKeepEachOthersChanges) {
  // With writes that take a second, operations without a common lock would all read the empty list
  // before the first write landed.
  auto slow = std::make_shared<SharedAddressSlowPreferences>();
  SharedAddressStore receiveView(slow);
  SharedAddressStore notice(slow);  // another screen's store over the same preferences
  // A braced list is evaluated from left to right, so the add of mzOne asks for the lock first.
  // Neither add is waited for before the next operation starts.
  std::vector<Future<void>> started{receiveView.add("w1", "mzOne"), notice.add("w2", "mzTwo")};
  // Started while the adds are still under way. It can find mzOne only because it waits its turn
  // and reads after the first add was stored.
  started.push_back(notice.scanned({"mzOne"}, {"mzOne"}));
  started.push_back(receiveView.add("w1", "mzThree"));
  run(waitAll(std::move(started)));
  const auto all = run(receiveView.all());
  // The order shows that the operations ran one after another in the order of the calls, across
  // both stores.
  EXPECT_EQ(addressesOf(all), (std::vector<std::string>{"mzOne", "mzTwo", "mzThree"}));
  // Stops the test here if entries are missing, since the checks below index the list.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].walletId, "w1");
  EXPECT_EQ(all[1].walletId, "w2");
  // mzThree was added after the scan; had that add worked on a list read earlier, its write would
  // have removed the payment.
  EXPECT_TRUE(all[0].isPaid()) << "the scan's record was lost";
}

}  // namespace
}  // namespace qm::app
