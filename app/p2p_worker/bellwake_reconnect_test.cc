// The redial logic on scripted operations and the virtual clock: which
// closes start dials, when the dials start, when they end, and how often the
// followed folders are read again.

#include "app/p2p_worker/bellwake_reconnect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app::p2p_worker {
namespace {

// The ids differ from the 15th character on, so their 16-character short forms differ too and a
// log line can be tied to one server.
constexpr const char* kServerA = "12D3KooWServerAAAAAAAAAAAAAAAAAAAA";
constexpr const char* kServerB = "12D3KooWServerBBBBBBBBBBBBBBBBBBBB";

// Dials answered from a script: each dial waits for its completer, which
// the test completes or fails; or every dial fails or succeeds at once.
struct ReconnectScript {
  // fail and succeed settle the future before the dial returns; hold leaves it open, for tests
  // that need a dial in flight.
  enum class Mode { fail, succeed, hold };
  Mode mode = Mode::fail;
  // Backs the IsConnected callback. Only succeed mode fills it by itself; completing a held dial
  // does not, and tests erase entries to act out a lost connection.
  std::set<std::string> connected;
  // When each dial started (virtual time) and to whom.
  std::vector<std::pair<std::string, Duration>> dials;
  // Ownership is shared so that a test can settle a dial long after the callback that made it has
  // returned.
  std::vector<std::shared_ptr<Completer<void>>> held;
  std::vector<std::string> readAgain;
};

// Members are destroyed in reverse order, so the reconnect object and its timers go before the
// loop that is declared first.
struct ReconnectWorld {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  LogCapture logs;
  std::shared_ptr<ReconnectScript> script = std::make_shared<ReconnectScript>();
  std::shared_ptr<BellwakeReconnect> reconnect;

  ReconnectWorld() {
    // The skipped read-again is logged at FINE, so the level is lowered for the capture. The
    // logger is looked up by name and outlives this world, which is why the destructor resets the
    // level.
    Logger::get("BellwakeReconnect").setLevel(Level::FINE);
    // The callbacks hold the script through this shared copy instead of through the world. The
    // loop is captured as a plain pointer, since the world owns it.
    auto script = this->script;
    EventLoop* l = loop.get();
    reconnect = BellwakeReconnect::create(
        {kServerA, kServerB},
        [script, l](const std::string& server) -> Future<void> {
          script->dials.emplace_back(server, l->now());
          switch (script->mode) {
            case ReconnectScript::Mode::fail:
              // This error text comes back in the log lines as "Bad state: no route", which the
              // tests compare word for word.
              return makeFailedFuture<void>(std::make_exception_ptr(StateError("no route")));
            case ReconnectScript::Mode::succeed:
              script->connected.insert(server);
              return makeReadyFuture();
            case ReconnectScript::Mode::hold:
              break;
          }
          auto completer = std::make_shared<Completer<void>>();
          script->held.push_back(completer);
          return completer->future();
        },
        [script](const std::string& server) { return script->connected.contains(server); },
        [script](const std::string& server) { script->readAgain.push_back(server); });
  }
  ~ReconnectWorld() {
    Logger::get("BellwakeReconnect").setLevel(std::nullopt);
    // Stopping comes first: the dials failed below would otherwise arm new retry timers.
    reconnect->stop();
    // A dial still held ends, so no attempt is left waiting.
    for (const auto& c : script->held) {
      // A test may have completed its held dial already, and a completer is settled only once.
      if (!c->isCompleted()) c->completeError(StateError("the test is over"));
    }
    // Lets the resumed attempts run to their end while the loop still exists.
    loop->runUntilIdle();
  }

  std::vector<Duration> dialTimes() const {
    std::vector<Duration> out;
    for (const auto& d : script->dials) out.push_back(d.second);
    return out;
  }
  // Compares whole lines, so a changed attempt number, wait or punctuation makes the check fail.
  bool logged(const std::string& line) const {
    for (const std::string& m : logs.messages()) {
      if (m == line) return true;
    }
    return false;
  }
};

// Gives "12D3KooWServerAA" and the ellipsis. It comes from the code under test, so the log checks
// follow shortId, while the next test pins the exact cut.
const std::string kShortA = BellwakeReconnect::shortId(kServerA);

TEST(BellwakeReconnect, ShortIdsKeepSixteenCharacters) {
  struct Case {
    std::string id;
    std::string shown;
  };
  // Sixteen characters is the longest id shown whole and seventeen the shortest one cut, so the
  // second and third rows hold the two sides of the limit.
  const Case cases[] = {
      {"", ""},
      {"0123456789abcdef", "0123456789abcdef"},
      {"0123456789abcdefg", "0123456789abcdef\u2026"},
      {kServerA, std::string(kServerA).substr(0, 16) + "\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(BellwakeReconnect::shortId(c.id), c.shown) << c.id;
}

TEST(BellwakeReconnect, ClosesThatStartNoDial) {
  struct Case {
    const char* name;
    std::string peer;
    bool stillConnected;
  };
  // Each row meets a different guard in connectionClosed: the first peer is not in the watched
  // set, the second is watched but reported as connected.
  const Case cases[] = {
      {"a peer that is not a relay server", "12D3KooWSomebodyElse", false},
      {"a server still connected through another connection", kServerA, true},
  };
  for (const Case& c : cases) {
    ReconnectWorld world;
    if (c.stillConnected) world.script->connected.insert(c.peer);
    world.reconnect->connectionClosed(c.peer);
    // Moves the virtual clock through any timers, so a retry set by mistake would show up too, not
    // just an immediate dial.
    world.loop->advanceUntilIdle();
    EXPECT_TRUE(world.script->dials.empty()) << c.name;
    EXPECT_TRUE(world.script->readAgain.empty()) << c.name;
    // An empty log shows that the call returned before its "closed; dialling again" line.
    EXPECT_TRUE(world.logs.messages().empty()) << c.name;
  }
}

TEST(BellwakeReconnect, FiveFailedDialsWaitTwoFourEightAndSixteenSecondsThenGiveUp) {
  ReconnectWorld world;
  world.reconnect->connectionClosed(kServerA);
  world.loop->advanceUntilIdle();
  // Failed dials take no virtual time, so the starts are sums of the waits: 0, 0 + 2 = 2, 2 + 4 =
  // 6, 6 + 8 = 14 and 14 + 16 = 30.
  EXPECT_EQ(world.dialTimes(), (std::vector<Duration>{Duration::seconds(0), Duration::seconds(2), Duration::seconds(6),
                                                      Duration::seconds(14), Duration::seconds(30)}));
  EXPECT_TRUE(world.logged("Connection to Bellwake server " + kShortA + " closed; dialling again"));
  // Four waits for five dials: the last failure gives up instead of waiting again.
  for (int wait : {2, 4, 8, 16}) {
    EXPECT_TRUE(world.logged("Cannot dial Bellwake server " + kShortA + " (Bad state: no route); trying again in " +
                             std::to_string(wait) + "s"))
        << wait;
  }
  EXPECT_TRUE(world.logged("Cannot dial Bellwake server " + kShortA +
                           " after 5 attempts (Bad state: no route); the next mailbox poll dials again"));
  EXPECT_TRUE(world.script->readAgain.empty());
  for (const LogRecord& r : world.logs.records()) EXPECT_EQ(r.level, Level::INFO) << r.message;
  // Given up: the next close starts over at the first attempt.
  world.reconnect->connectionClosed(kServerA);
  // Runs what is due without moving the clock, so only the immediate dial of the new round is
  // added: 5 + 1 = 6.
  world.loop->runUntilIdle();
  EXPECT_EQ(world.script->dials.size(), 6u);
}

TEST(BellwakeReconnect, ASecondCloseWhileARetryWaitsOrADialRunsStartsNothing) {
  {
    ReconnectWorld world;  // a retry timer pending
    world.reconnect->connectionClosed(kServerA);
    world.loop->runUntilIdle();
    ASSERT_TRUE(world.reconnect->hasPendingRetry(kServerA));
    world.reconnect->connectionClosed(kServerA);
    // Halfway through the 2 s wait: had the second close started a round of its own, its dial
    // would be counted here.
    world.loop->advance(Duration::seconds(1));
    EXPECT_EQ(world.script->dials.size(), 1u);
    // Reaches 2 s in all, when the one timer fires. A duplicate timer would make the count three.
    world.loop->advance(Duration::seconds(1));
    EXPECT_EQ(world.script->dials.size(), 2u) << "the pending retry, once";
  }
  {
    ReconnectWorld world;  // a dial in flight
    world.script->mode = ReconnectScript::Mode::hold;
    world.reconnect->connectionClosed(kServerA);
    world.loop->runUntilIdle();
    ASSERT_TRUE(world.reconnect->isDialling(kServerA));
    world.reconnect->connectionClosed(kServerA);
    // Longer than the first retry delay of 2 s, so a retry armed beside the open dial would have
    // fired by now.
    world.loop->advance(Duration::seconds(5));
    EXPECT_EQ(world.script->dials.size(), 1u);
    // Another server is handled on its own.
    world.reconnect->connectionClosed(kServerB);
    world.loop->runUntilIdle();
    EXPECT_EQ(world.script->dials.size(), 2u);
  }
}

TEST(BellwakeReconnect, ADialThatSucceedsReadsAgainAndAServerFoundConnectedReadsWithoutDialling) {
  {
    ReconnectWorld world;
    world.script->mode = ReconnectScript::Mode::succeed;
    world.reconnect->connectionClosed(kServerA);
    world.loop->runUntilIdle();
    EXPECT_EQ(world.script->dials.size(), 1u);
    EXPECT_TRUE(world.logged("Connection to Bellwake server " + kShortA + " open again (attempt 1)"));
    EXPECT_EQ(world.script->readAgain, (std::vector<std::string>{kServerA}));
  }
  {
    // The first dial fails; by the retry another connection came up.
    ReconnectWorld world;
    world.reconnect->connectionClosed(kServerA);
    world.loop->runUntilIdle();
    // Acts out a connection made by someone else. The timer at 2 s then runs the second attempt,
    // which finds the server connected and reads without dialling.
    world.script->connected.insert(kServerA);
    world.loop->advance(Duration::seconds(2));
    EXPECT_EQ(world.script->dials.size(), 1u);
    EXPECT_EQ(world.script->readAgain, (std::vector<std::string>{kServerA}));
    // "open again" is logged only after a dial of our own, so it must be absent here.
    for (const std::string& m : world.logs.messages()) EXPECT_EQ(m.find("open again"), std::string::npos) << m;
  }
}

TEST(BellwakeReconnect, TwoRestorationsWithinThirtySecondsReadOnce) {
  ReconnectWorld world;
  world.script->mode = ReconnectScript::Mode::succeed;
  world.reconnect->connectionClosed(kServerA);
  world.loop->runUntilIdle();
  // Without this the next close would return at the isConnected check and no second dial would
  // run.
  world.script->connected.erase(kServerA);
  world.loop->advance(Duration::seconds(12));
  world.reconnect->connectionClosed(kServerA);
  world.loop->runUntilIdle();
  EXPECT_EQ(world.script->dials.size(), 2u);
  EXPECT_EQ(world.script->readAgain.size(), 1u);
  bool fine = false;
  for (const LogRecord& r : world.logs.records()) {
    fine = fine || (r.level == Level::FINE && r.message == "Mailbox of " + kShortA + " read 12s ago; not read again");
  }
  EXPECT_TRUE(fine);
  // Thirty seconds after the first pass, a restoration reads again.
  world.script->connected.erase(kServerA);
  // 12 + 18 = 30 s since the first read, and the comparison is strict, so exactly 30 s is enough.
  // Had the skipped pass at 12 s moved the stamp, only 18 s would have gone by and this one would
  // be skipped.
  world.loop->advance(Duration::seconds(18));
  world.reconnect->connectionClosed(kServerA);
  world.loop->runUntilIdle();
  EXPECT_EQ(world.script->readAgain.size(), 2u);
}

// An outage longer than the five tries gives the server up; the network
// answering again dials it at that moment, not at a later close or poll.
TEST(BellwakeReconnect, TheNetworkAnsweringAfterAnOutageLongerThanTheFiveTriesRedialsAtOnce) {
  ReconnectWorld world;
  world.script->connected = {kServerA, kServerB};
  // Records that the network has answered once; without it the later silence would not count and
  // the return would start nothing.
  world.reconnect->networkChanged(true);
  world.script->connected.clear();
  world.reconnect->connectionClosed(kServerA);
  world.reconnect->connectionClosed(kServerB);
  world.reconnect->networkChanged(false);
  // A round lasts 30 s, so two minutes cover both servers' rounds: 5 + 5 = 10 dials.
  world.loop->advance(Duration::minutes(2));
  ASSERT_EQ(world.script->dials.size(), 10u) << "five each, then given up";
  world.loop->advance(Duration::minutes(3));
  EXPECT_EQ(world.script->dials.size(), 10u) << "nothing while the network is away";

  world.script->mode = ReconnectScript::Mode::succeed;
  const Duration back = world.loop->now();
  world.reconnect->networkChanged(true);
  world.loop->runUntilIdle();
  ASSERT_EQ(world.script->dials.size(), 12u);
  // Entries 10 and 11 are the first after the ten failed dials, and both must carry the very time
  // of the return.
  for (std::size_t i = 10; i < 12; ++i) EXPECT_EQ(world.script->dials[i].second, back);
  EXPECT_TRUE(world.logged("The network answers again; dialling Bellwake server " + kShortA));
  EXPECT_TRUE(world.logged("Connection to Bellwake server " + kShortA + " open again (attempt 1)"));
  // A comes before B because the watched servers are kept in a sorted set. Neither was read
  // before, so the 30 s spacing holds nothing back.
  EXPECT_EQ(world.script->readAgain, (std::vector<std::string>{kServerA, kServerB}));
}

TEST(BellwakeReconnect, WhatTheNetworkAnsweringDoesForEachServer) {
  // Both counts cover the whole case, including dials made by the before step.
  struct Case {
    const char* name;
    std::function<void(ReconnectWorld&)> before;  // run before the network's words
    std::vector<bool> words;                      // what the network says, in order
    std::size_t dialsOfA;                         // dials of server A, all told
    std::size_t readsOfA;
  };
  // Counts one server only, because B is watched as well and is dialled in several of these cases.
  const auto dialsOf = [](const ReconnectWorld& w, const std::string& peer) {
    std::size_t n = 0;
    for (const auto& d : w.script->dials) n += d.first == peer ? 1 : 0;
    return n;
  };
  const Case cases[] = {
      {"answering from the first word", [](ReconnectWorld&) {}, {true}, 0, 0},
      {"answering for the first time after silence", [](ReconnectWorld&) {}, {false, true}, 0, 0},
      {"answering while it answered already", [](ReconnectWorld&) {}, {true, true}, 0, 0},
      {"answering no more", [](ReconnectWorld&) {}, {true, false}, 0, 0},
      {"a retry waiting is dialled now, not at its timer",
       [](ReconnectWorld& w) {
         // The first dial fails and leaves a 2 s retry; with the mode then switched, the dial on
         // the network's return succeeds. That makes two dials and one read.
         w.reconnect->connectionClosed(kServerA);
         w.loop->runUntilIdle();
         w.script->mode = ReconnectScript::Mode::succeed;
       },
       {true, false, true}, 2, 1},
      {"a server the network came back through is read again without a dial",
       [](ReconnectWorld& w) { w.script->connected.insert(kServerA); }, {true, false, true}, 0, 1},
      {"a dial in flight is left to end",
       [](ReconnectWorld& w) {
         // The held dial keeps A in flight, so networkChanged passes over it: still one dial, and
         // no read since it never completes during the case.
         w.script->mode = ReconnectScript::Mode::hold;
         w.reconnect->connectionClosed(kServerA);
         w.loop->runUntilIdle();
       },
       {true, false, true}, 1, 0},
      {"nothing once stopped", [](ReconnectWorld& w) { w.reconnect->stop(); }, {true, false, true}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReconnectWorld world;
    c.before(world);
    // The words follow each other without the clock moving, so no retry timer can come due and a
    // second dial must stem from the network's return.
    for (bool answers : c.words) world.reconnect->networkChanged(answers);
    world.loop->runUntilIdle();
    EXPECT_EQ(dialsOf(world, kServerA), c.dialsOfA);
    EXPECT_EQ(std::count(world.script->readAgain.begin(), world.script->readAgain.end(), kServerA),
              static_cast<std::ptrdiff_t>(c.readsOfA));
    // Looks at A alone: where only A is connected, B's dial fails and rightly leaves a retry of
    // its own.
    EXPECT_FALSE(world.reconnect->hasPendingRetry(kServerA));
  }
}

TEST(BellwakeReconnect, StopIgnoresTheDialInFlightAndCancelsTheRetries) {
  {
    ReconnectWorld world;
    world.script->mode = ReconnectScript::Mode::hold;
    world.reconnect->connectionClosed(kServerA);
    world.loop->runUntilIdle();
    world.reconnect->stop();
    // The dial succeeds after the stop. The attempt resumes, sees the flag and returns before it
    // logs or reads.
    world.script->held.front()->complete();
    world.loop->runUntilIdle();
    EXPECT_TRUE(world.script->readAgain.empty());
    for (const std::string& m : world.logs.messages()) EXPECT_EQ(m.find("open again"), std::string::npos) << m;
  }
  {
    ReconnectWorld world;
    world.reconnect->connectionClosed(kServerA);
    world.reconnect->connectionClosed(kServerB);
    world.loop->runUntilIdle();
    ASSERT_TRUE(world.reconnect->hasPendingRetry(kServerA));
    world.reconnect->stop();
    EXPECT_FALSE(world.reconnect->hasPendingRetry(kServerA));
    EXPECT_FALSE(world.reconnect->hasPendingRetry(kServerB));
    // Would carry the clock past the 2 s retries if they were still armed; the two dials counted
    // are the first one to each server.
    world.loop->advanceUntilIdle();
    EXPECT_EQ(world.script->dials.size(), 2u) << "the pending retries never fired";
    // The stop is final: a later close of a watched server returns at the flag.
    world.reconnect->connectionClosed(kServerA);
    world.loop->runUntilIdle();
    EXPECT_EQ(world.script->dials.size(), 2u) << "nothing after the stop";
  }
}

}  // namespace
}  // namespace qm::app::p2p_worker
