/*
 * Drives the wallet bridge against a fake worker on an event loop whose clock the tests advance,
 * and checks what the worker received, what the listener heard, what was logged and what the exit
 * log holds. Scenarios are rows of one table, each run with a rig of its own, and follow one
 * pattern: start the worker, tell or ask the bridge something or crash the worker, let the loop
 * settle, then compare. Settling matters, since the bridge acts only while the loop runs. Two
 * further tests call the restart budget and the exit note text directly, without a rig.
 */
#include "app/services/wallet_bridge_actor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "app/services/wallet_bridge_test_support.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "testing/tz_guard.h"

namespace qm::app {
namespace {

using qm::testing::FakeWalletReply;
using qm::testing::FakeWalletWorker;
using testing::BridgeRig;
using testing::settle;
using testing::settleUntil;
using testing::statusesOf;
using testing::typesOfRun;

// Reads in binary so that line ends are compared as written. A file that cannot be opened gives an
// empty text, so a missing log shows up as a failed comparison.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Picks the exit notes out of the status events the listener heard, in the order heard, so index 0
// belongs to the first unexpected exit of the case.
std::vector<std::string> exitNotes(const std::vector<worker::WalletMessagePtr>& heard) {
  std::vector<std::string> out;
  for (const auto& m : heard) {
    if (auto s = std::dynamic_pointer_cast<const worker::WalletStatusEvent>(m); s && s->status == "isolate_exited") {
      out.push_back(s->message);
    }
  }
  return out;
}

// The size is tested first because the subtraction is unsigned and would wrap for a text shorter
// than the tail.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Answers every "GetWalletBalance" with a QueryResponse to it, and fails on
// "GetTransactions" (an uncaught error of the worker, which goes on).
FakeWalletReply answeringScript(const ValueMap& map) {
  const std::string type = map.find("type")->asText();
  if (type == "GetTransactions") throw std::runtime_error("transactions table missing");
  // An empty answer list means the script itself sends nothing back, as for the start message.
  if (type != "GetWalletBalance") return {};
  ValueMapBuilder keys;
  // The asking message's id returns as "queryId"; the bridge finds the waiting ask by it.
  keys.set("queryId", *map.find("messageId"));
  keys.set("success", Value(true));
  ValueMapBuilder data;
  data.set("balance", Value(5000));
  keys.set("data", Value::map(std::move(data).build()));
  return {{FakeWalletWorker::message("QueryResponse", std::move(keys).build())}};
}

// Crashes the worker and waits until the bridge has dealt with the exit. `runsAfter` counts all
// runs including the first, so 2 means one restart. When no restart is expected the count is
// reached already, and the closing settle is what lets the exit be handled.
void crashAndSettle(BridgeRig& rig, std::size_t runsAfter, std::string error = "worker crashed") {
  rig.fake.crash(std::move(error));
  settleUntil(*rig.loop, [&] { return rig.fake.runs() >= runsAfter && !rig.bridge->isRestarting(); });
  settle(*rig.loop);
}

TEST(WalletBridgeActor, EdgeCases) {
  qm::testing::TzGuard tz("UTC0");
  struct Case {
    const char* name;
    // Sets up the fake worker for the case, such as its answering script or whether it confirms a
    // stop.
    FakeWalletWorker::Options options;
    std::function<void(BridgeRig&)> run;
  };
  const Case cases[] = {
      {"a second spawn while a worker runs changes nothing", {},
       [](BridgeRig& rig) {
         rig.start();
         rig.bridgeRef->tell(std::make_shared<SpawnWalletIsolateCommand>(rig.startMessage()));
         settle(*rig.loop);
         EXPECT_EQ(rig.fake.runs(), 1u);
         // One start message in run 1 shows that the second spawn neither launched a worker nor
         // sent anything to the running one.
         EXPECT_EQ(typesOfRun(rig.fake, 1), std::vector<std::string>{"InitializeWallet"});
         EXPECT_TRUE(rig.logs.contains("[WalletBridge] ⚠️  Wallet isolate already running"));
       }},
      {"a setting told before the worker's port follows the start message on the first run", {},
       [](BridgeRig& rig) {
         rig.bridgeRef->tell(std::make_shared<SpawnWalletIsolateCommand>(rig.startMessage()));
         // Both tells are queued before the loop runs, so the setting is handled while the worker
         // is still starting and no port is known.
         rig.bridgeRef->tell(std::make_shared<const worker::UpdatePeerIdCommand>(worker::UpdatePeerIdKeys{"12D3KooWpeer"}));
         settleUntil(*rig.loop, [&] { return rig.readyCount() >= 1; });
         settle(*rig.loop);
         // The logged failure proves that the direct send did not go out, so the "UpdatePeerId"
         // seen below can only come from the replay after the start message.
         EXPECT_TRUE(rig.logs.contains("UpdatePeerIdCommand not handled: Bad state: Wallet isolate not ready - no "
                                       "SendPort available"));
         EXPECT_EQ(typesOfRun(rig.fake, 1), (std::vector<std::string>{"InitializeWallet", "UpdatePeerId"}));
         EXPECT_EQ(rig.fake.received().at(1).find("peerId")->asText(), "12D3KooWpeer");
       }},
      {"three exits in 600 seconds are restarted, the fourth is not and its note says so", {},
       [](BridgeRig& rig) {
         rig.start();
         for (std::size_t i = 0; i < 3; ++i) {
           rig.loop->advance(Duration::seconds(100));
           // Run 1 is the start, so the crashes for i = 0, 1, 2 lead to 2, 3 and 4 runs.
           crashAndSettle(rig, i + 2);
         }
         EXPECT_EQ(rig.fake.runs(), 4u);
         rig.loop->advance(Duration::seconds(100));
         // About 400 seconds after the start all three restarts still lie inside the 600-second
         // window, so the budget refuses and the count stays at 4.
         crashAndSettle(rig, 4);
         EXPECT_EQ(rig.fake.runs(), 4u);
         EXPECT_FALSE(rig.bridge->hasWorker());
         const auto notes = exitNotes(*rig.heard);
         ASSERT_EQ(notes.size(), 4u);
         for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(endsWith(notes[i], "Starting it again.")) << notes[i];
         EXPECT_TRUE(endsWith(notes[3], "Not started again: it exited too often; restart the app.")) << notes[3];
       }},
      {"an exit 600 seconds after the first of three restarts is restarted again", {},
       [](BridgeRig& rig) {
         rig.start();
         for (std::size_t i = 0; i < 3; ++i) {
           crashAndSettle(rig, i + 2);
           rig.loop->advance(Duration::seconds(10));
         }
         // The first restart now lies 600 seconds back: it no longer counts.
         rig.loop->advance(Duration::seconds(600) - Duration::seconds(30));
         // The restarts fell at about 0, 10 and 20 seconds, and the clock now stands at about 600.
         // The first drops out, two remain, and the budget allows a fourth restart, which is the
         // fifth run.
         crashAndSettle(rig, 5);
         EXPECT_EQ(rig.fake.runs(), 5u);
         EXPECT_TRUE(endsWith(exitNotes(*rig.heard).back(), "Starting it again."));
       }},
      {"a restart replays the settings once in their order, then one status check", {},
       [](BridgeRig& rig) {
         rig.start();
         auto peer = std::make_shared<const worker::UpdatePeerIdCommand>(worker::UpdatePeerIdKeys{"12D3KooWpeer"});
         auto backfill = std::make_shared<const worker::SetHeaderBackfillAllowedCommand>(
             worker::SetHeaderBackfillAllowedKeys{false});
         auto active = std::make_shared<const worker::SetActiveWalletCommand>(worker::SetActiveWalletKeys{"w-1"});
         worker::SetBroadcastCallbacksKeys off;
         auto callbacks = std::make_shared<const worker::SetBroadcastCallbacksCommand>(off);
         // Told out of order, and the active wallet twice: the last one counts.
         rig.bridgeRef->tell(backfill);
         rig.bridgeRef->tell(std::make_shared<const worker::SetActiveWalletCommand>(worker::SetActiveWalletKeys{"w-0"}));
         rig.bridgeRef->tell(callbacks);
         rig.bridgeRef->tell(active);
         rig.bridgeRef->tell(peer);
         settle(*rig.loop);
         crashAndSettle(rig, 2);
         // The replay waits for the new worker's "ready", so a second run alone is not enough to
         // wait for.
         settleUntil(*rig.loop, [&] { return rig.readyCount() >= 2; });
         settle(*rig.loop);
         // The order is fixed by the replay state, not by the order of telling: the backfill
         // setting was told first yet comes last of the four. The status check is added by the
         // bridge after them.
         const std::vector<std::string> expected{"InitializeWallet",       "UpdatePeerId",
                                                 "SetActiveWallet",        "SetBroadcastCallbacks",
                                                 "SetHeaderBackfillAllowed", "TriggerTransactionStatusCheck"};
         EXPECT_EQ(typesOfRun(rig.fake, 2), expected);
         const auto received = rig.fake.received();
         // Counting back from the end of run 2: status check, header backfill, broadcast
         // callbacks, then the active wallet as the fourth from last.
         const ValueMap& resentActive = received.at(received.size() - 4);
         EXPECT_EQ(resentActive.find("walletId")->asText(), "w-1");
         // The remembered message itself is sent again, so it keeps its id instead of getting a
         // new one.
         EXPECT_EQ(resentActive.find("messageId")->asText(), active->messageId());
         // Four settings are counted; the start message and the status check are not among them.
         EXPECT_TRUE(rig.logs.contains("[WalletBridge] 🔁 Wallet isolate running again; resent 4 setting(s)"));
         // A later "ready" without a restart replays nothing.
         ValueMapBuilder again;
         // The replay belongs to a restart in progress. That one is over, so this "ready" reaches
         // the listener and must leave the list of run 2 unchanged.
         again.set("status", Value("ready"));
         again.set("message", Value("again"));
         rig.fake.emit(FakeWalletWorker::message("WalletStatus", std::move(again).build()));
         settleUntil(*rig.loop, [&] { return rig.readyCount() >= 3; });
         settle(*rig.loop);
         EXPECT_EQ(typesOfRun(rig.fake, 2), expected);
       }},
      {"an exit log above 65,536 bytes is replaced by one holding only the new note", {},
       [](BridgeRig& rig) {
         {
           std::ofstream old(rig.exitLog(), std::ios::binary);
           // One byte above the limit, 65,537, is the smallest size that causes a replacement. The
           // inner block closes the stream, so the bytes are on disk before the bridge writes its
           // note.
           old << std::string(kWalletExitLogLimit + 1, 'x');
         }
         rig.start();
         crashAndSettle(rig, 2);
         const auto notes = exitNotes(*rig.heard);
         ASSERT_EQ(notes.size(), 1u);
         // The listener's note and the line in the file are the same text; the file adds a line
         // end.
         EXPECT_EQ(fileText(rig.exitLog()), notes[0] + "\n");
         // Below the limit the next note is appended.
         crashAndSettle(rig, 3);
         // The file now holds a single short note, far below the limit, so the second one goes
         // after it.
         EXPECT_EQ(fileText(rig.exitLog()), exitNotes(*rig.heard)[0] + "\n" + exitNotes(*rig.heard)[1] + "\n");
       }},
      {"a note without errors says none reported; of five errors it keeps the last three",
       {.script = answeringScript},
       [](BridgeRig& rig) {
         rig.start();
         crashAndSettle(rig, 2, "");
         const std::string first = exitNotes(*rig.heard).at(0);
         EXPECT_NE(first.find(" Wallet isolate exited unexpectedly. Process memory 150 MB. 0 waiting request(s) "
                              "failed. Last errors: none reported. Starting it again."),
                   std::string::npos)
             << first;
         for (int i = 0; i < 5; ++i) {
           rig.bridgeRef->tell(
               std::make_shared<const worker::GetTransactionsQuery>(worker::GetTransactionsKeys{"w-" + std::to_string(i)}));
           // Settling after each query lets its error reach the bridge before the next one is
           // sent.
           settle(*rig.loop);
         }
         settleUntil(*rig.loop, [&] { return rig.bridge->lastErrors().size() == 3; });
         EXPECT_EQ(rig.bridge->lastErrors().size(), 3u);
         rig.fake.crash("");
         settleUntil(*rig.loop, [&] { return exitNotes(*rig.heard).size() == 2; });
         const std::string second = exitNotes(*rig.heard).at(1);
         std::size_t count = 0;
         // Counts how often the error text occurs in the note. Five failures were reported, and
         // only the three the bridge still held may appear.
         for (std::size_t at = second.find("transactions table missing"); at != std::string::npos;
              at = second.find("transactions table missing", at + 1)) {
           ++count;
         }
         EXPECT_EQ(count, 3u) << second;
         EXPECT_NE(second.find(" | "), std::string::npos) << second;
       }},
      {"a stop the worker never confirms takes 25 seconds, ends the worker and is not restarted",
       {.confirmShutdown = false},
       [](BridgeRig& rig) {
         rig.start();
         // The ask waits 60 seconds, longer than the bridge's own limit, so the answer comes from
         // the bridge giving up and not from the ask timing out.
         Future<runtime::MessagePtr> stopped =
             rig.bridgeRef->ask(std::make_shared<ShutdownWalletIsolateCommand>(), Duration::seconds(60));
         const Duration before = rig.loop->now();
         rig.loop->runUntilComplete(stopped);
         // The loop's clock is simulated, so the wait can be compared exactly.
         EXPECT_EQ(rig.loop->now() - before, Duration::seconds(25));
         EXPECT_TRUE(rig.logs.contains("[WalletBridge] ⚠️  Wallet isolate did not confirm shutdown in time"));
         // The asking sender gets the same answer as after a confirmed stop; only the log tells
         // the difference.
         EXPECT_TRUE(std::dynamic_pointer_cast<const WalletIsolateShutdownDone>(stopped.get()) != nullptr);
         // Gives a wrongly scheduled restart or exit note time to show up before the checks below.
         settle(*rig.loop, Duration::seconds(1));
         EXPECT_FALSE(rig.bridge->hasWorker());
         EXPECT_EQ(rig.fake.runs(), 1u);
         EXPECT_TRUE(exitNotes(*rig.heard).empty());
       }},
      {"a delivery answers whether the worker got the message, which it does not before its port", {},
       [](BridgeRig& rig) {
         // Sends an import through the delivery command and returns the failure text, or none when
         // the map went out.
         auto deliver = [&](const std::string& walletId) {
           auto command = std::make_shared<const worker::ImportWalletCommand>(
               worker::ImportWalletKeys{.walletId = walletId, .walletName = "W", .resume = true});
           Future<std::shared_ptr<const WalletIsolateDelivery>> answer = rig.bridgeRef->ask<WalletIsolateDelivery>(
               std::make_shared<DeliverWalletIsolateCommand>(command), Duration::seconds(10));
           return rig.loop->runUntilComplete(answer)->failure;
         };
         // No worker has been started yet, so there is no port to send on.
         EXPECT_EQ(deliver("w-before"),
                   std::optional<std::string>("Bad state: Wallet isolate not ready - no SendPort available"));
         EXPECT_TRUE(rig.logs.contains("ImportWalletCommand not handled: Bad state: Wallet isolate not ready"));
         rig.start();
         EXPECT_EQ(deliver("w-running"), std::nullopt);
         // Run 1 holds just the start message and "w-running". The failed import "w-before" is not
         // replayed, because imports are not among the remembered settings.
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return typesOfRun(rig.fake, 1).size() == 2; }));
         EXPECT_EQ(rig.fake.received().back().find("walletId")->asText(), "w-running");
         // A setting delivered before the port is still remembered for the
         // worker.
         auto peer = std::make_shared<const worker::UpdatePeerIdCommand>(worker::UpdatePeerIdKeys{"12D3KooWpeer"});
         EXPECT_EQ(rig.loop->runUntilComplete(rig.bridgeRef->ask<WalletIsolateDelivery>(
                                                  std::make_shared<DeliverWalletIsolateCommand>(peer),
                                                  Duration::seconds(10)))
                       ->failure,
                   std::nullopt);
       }},
      {"a QueryResponse answering an ask completes it and is not told to the listener",
       {.script = answeringScript},
       [](BridgeRig& rig) {
         rig.start();
         auto query = std::make_shared<const worker::GetWalletBalanceQuery>(worker::GetWalletBalanceKeys{"w-1"});
         // The outer ask outlasts the inner timeout, 40 against 30 seconds, so a worker that never
         // answered would still yield a response with `success` false instead of a failed outer
         // ask.
         Future<runtime::MessagePtr> answer = rig.bridgeRef->ask(
             std::make_shared<AskWalletIsolateCommand>(query, Duration::seconds(30)), Duration::seconds(40));
         auto response = std::dynamic_pointer_cast<const worker::QueryResponseEvent>(rig.loop->runUntilComplete(answer));
         ASSERT_TRUE(response);
         EXPECT_EQ(response->queryId, query->messageId());
         EXPECT_TRUE(response->success);
         settle(*rig.loop);
         for (const auto& m : *rig.heard) EXPECT_EQ(std::dynamic_pointer_cast<const worker::QueryResponseEvent>(m), nullptr);
         // A completed ask must leave the table of waiting asks, or a later exit would count it as
         // a failed request.
         EXPECT_EQ(rig.bridge->pendingAskCount(), 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps run numbers, logs, heard events and the clock from carrying
    // over.
    BridgeRig rig(c.options);
    c.run(rig);
    // The failure flag covers the whole test, so once a case has failed, the logs of the cases
    // after it are printed too.
    if (::testing::Test::HasFailure() && std::getenv("QM_SHOW_LOGS") != nullptr) {
      for (const auto& line : rig.logs.lines()) std::cerr << line << "\n";
    }
  }
}

TEST(WalletBridgeActor, RestartBudgetCountsRestartsOfTheLast600Seconds) {
  const DateTime t0 = DateTime::utc(2026, 1, 1);
  struct Case {
    const char* name;
    std::vector<std::int64_t> earlier;  // seconds after t0 of restarts allowed before
    std::int64_t at;
    bool allowed;
  };
  // The window edge lies between the last two rows. At 599 the restart of second 0 still counts,
  // making three, and the answer is no; at 600 it is forgotten, two are left, and the answer is
  // yes.
  const Case cases[] = {
      {"the first", {}, 0, true},
      {"the third within the window", {0, 10}, 20, true},
      {"a fourth within the window", {0, 10, 20}, 599, false},
      {"the first has just left the window", {0, 10, 20}, 600, true},
  };
  for (const Case& c : cases) {
    WalletRestartBudget budget;
    // The earlier restarts go through the budget itself, so each must be allowed or the row would
    // not test what it says.
    for (std::int64_t s : c.earlier) ASSERT_TRUE(budget.allow(t0 + Duration::seconds(s))) << c.name;
    // A copy, since `restarts()` returns a reference to the list that the next call may change.
    const std::vector<DateTime> before = budget.restarts();
    EXPECT_EQ(budget.allow(t0 + Duration::seconds(c.at)), c.allowed) << c.name;
    if (c.allowed) {
      EXPECT_EQ(budget.restarts().back(), t0 + Duration::seconds(c.at)) << c.name;
    } else {
      // A refusal must not be recorded; otherwise repeated exits would keep pushing back the
      // moment a restart is allowed again.
      EXPECT_EQ(budget.restarts(), before) << c.name;
    }
  }
}

TEST(WalletBridgeActor, ExitNoteForms) {
  qm::testing::TzGuard tz("UTC0");
  const DateTime at = DateTime::local(2026, 12, 17, 10, 30, 5);
  struct Case {
    const char* name;
    std::size_t failed;
    std::vector<std::string> errors;
    bool restarting;
    std::int64_t memory;
    std::string expected;
  };
  // 157,286,400 bytes are exactly 150 times 1,048,576. 1,572,864 bytes are 1.5 times that, which
  // rounds up to 2.
  const Case cases[] = {
      {"no errors, within the budget", 0, {}, true, 157286400,
       "2026-12-17T10:30:05.000 Wallet isolate exited unexpectedly. Process memory 150 MB. 0 waiting request(s) "
       "failed. Last errors: none reported. Starting it again."},
      {"errors joined, out of budget, half a megabyte rounds up", 2, {"e1", "e2"}, false, 1572864,
       "2026-12-17T10:30:05.000 Wallet isolate exited unexpectedly. Process memory 2 MB. 2 waiting request(s) "
       "failed. Last errors: e1 | e2. Not started again: it exited too often; restart the app."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walletExitNote(at, c.failed, c.errors, c.restarting, c.memory), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qm::app
