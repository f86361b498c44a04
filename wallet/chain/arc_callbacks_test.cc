/*
 * Runs a table of status-callback envelopes against an ARC actor and a scripted processor, and
 * compares the reply, the commands told and the number of status requests. Rows, held payments and
 * processor answers are all set up first, one txid per scenario; the loop then sends the envelopes
 * one at a time. The cases share actors, storage and the request count, so their order matters:
 * the last one reuses a txid that an earlier one has already asked about.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "wallet/chain/arc_follow_test_support.h"

namespace qm::wallet::arc_follow_testing {
namespace {

using qm::testing::ArcScriptedAnswer;
using TS = TransactionStatus;

// A status callback only triggers a question to the processor; what the
// processor answers is applied, whatever the envelope claims.
TEST_F(ArcFollowTest, ACallbackAppliesOnlyWhatTheProcessorItselfReports) {
  auto arc = startArc();
  // The second actor needs its own name beside the first; without a service its lookups fail
  // before a request is made, which counts the item as unknown.
  auto withoutService = startArc(ArcSetup{.withService = false, .name = "arc-actor-2"});

  const std::string heldSeen = caseTxid(1);
  storeRow("w1", heldSeen, TS::seenOnNetwork);
  storeHeld("w1", heldSeen, "SEEN_ON_NETWORK", "arc");
  fake.script(heldSeen, {ArcScriptedAnswer::status("SEEN_ON_NETWORK")});

  // The answer repeats the held state, so the case expects applied=1 with no command: applied
  // counts items the processor answered for, not changes made.
  const std::string heldQueued = caseTxid(2);
  storeRow("w1", heldQueued, TS::broadcast);
  storeHeld("w1", heldQueued, "QUEUED", "arc");
  fake.script(heldQueued, {ArcScriptedAnswer::status("QUEUED")});

  const std::string rejected = caseTxid(3);
  storeRow("w1", rejected, TS::pending);
  fake.script(rejected, {ArcScriptedAnswer::rejected("bad-txns")});

  const std::string shared = caseTxid(4);
  storeRow("w1", shared, TS::broadcast);
  storeRow("w2", shared, TS::broadcast);
  fake.script(shared, {ArcScriptedAnswer::status("SEEN_MULTIPLE_NODES")});

  // The second item reuses the first one's outcome: two items give applied=2, but one request and
  // one update, taken from STORED rather than from either claim.
  const std::string twice = caseTxid(5);
  storeRow("w1", twice, TS::pending);
  fake.script(twice, {ArcScriptedAnswer::status("STORED")});

  // No row is stored for this txid, so the scripted rejection must stay unread: unknown=1 and zero
  // requests.
  const std::string nobodys = caseTxid(6);
  fake.script(nobodys, {ArcScriptedAnswer::status("REJECTED")});

  const std::string failing = caseTxid(7);
  storeRow("w1", failing, TS::pending);
  fake.script(failing, {ArcScriptedAnswer::failure(500, "busy")});

  const std::string unknownToArc = caseTxid(8);
  storeRow("w1", unknownToArc, TS::pending);
  fake.script(unknownToArc, {ArcScriptedAnswer::failure(404, "not found")});

  const std::string noService = caseTxid(9);
  storeRow("w1", noService, TS::pending);

  struct Case {
    std::string name;
    bool withService;
    std::vector<EnvelopeItem> items;
    // Network written into the envelope. The message itself always names "test", so "main" makes
    // the two disagree and the whole envelope is refused with both counts at 0.
    std::string net;
    std::string reply;
    std::vector<std::pair<std::string, std::vector<std::string>>> commands;  // txid -> expected
    // Totals since the start of the test, not per case: the refused envelope expects 1 for its
    // txid, left over from the confirmed rejection.
    std::vector<std::pair<std::string, std::size_t>> asks;                   // txid -> status requests
  };
  const std::vector<Case> cases = {
      {"a forged REJECTED for a held payment the processor sees", true, {{heldSeen, "REJECTED", "bridge"}}, "test",
       "applied accepted=true applied=1 unknown=0", {{heldSeen, {}}}, {{heldSeen, 1}}},
      {"a forged INPUT_SPENT for a held payment still queued", true, {{heldQueued, "INPUT_SPENT"}}, "test",
       "applied accepted=true applied=1 unknown=0", {{heldQueued, {}}}, {{heldQueued, 1}}},
      {"a rejection the processor confirms", true, {{rejected, "REJECTED"}}, "test",
       "applied accepted=true applied=1 unknown=0",
       {{rejected,
         {"record " + rejected + " REJECTED arc", "update " + rejected + " failed @w1",
          "void " + rejected + " REJECTED @w1"}}},
       {{rejected, 1}}},
      {"a txid two wallets hold", true, {{shared, "MINED"}}, "test", "applied accepted=true applied=1 unknown=0",
       {{shared, {"update " + shared + " seenOnNetwork @w1", "update " + shared + " seenOnNetwork @w2"}}},
       {{shared, 1}}},
      {"a txid named twice", true, {{twice, "SEEN_ON_NETWORK"}, {twice, "MINED"}}, "test",
       "applied accepted=true applied=2 unknown=0", {{twice, {"update " + twice + " broadcast @w1"}}}, {{twice, 1}}},
      {"a txid of no wallet", true, {{nobodys, "REJECTED"}}, "test", "applied accepted=true applied=0 unknown=1",
       {{nobodys, {}}}, {{nobodys, 0}}},
      {"a failing processor", true, {{failing, "REJECTED"}}, "test", "applied accepted=true applied=0 unknown=1",
       {{failing, {}}}, {{failing, 1}}},
      {"a txid the processor does not know", true, {{unknownToArc, "REJECTED"}}, "test",
       "applied accepted=true applied=0 unknown=1", {{unknownToArc, {}}}, {{unknownToArc, 1}}},
      {"no processor configured", false, {{noService, "REJECTED"}}, "test",
       "applied accepted=true applied=0 unknown=1", {{noService, {}}}, {{noService, 0}}},
      {"an envelope of the other network", true, {{rejected, "REJECTED"}}, "main",
       "applied accepted=false applied=0 unknown=0", {}, {{rejected, 1}}},
  };
  std::size_t ran = 0;
  for (const auto& c : cases) {
    replies->clear();
    commands->clear();
    (c.withService ? arc : withoutService)
        ->tell(std::make_shared<ApplyBroadcastStatusMessage>(envelopeBytes(c.items, c.net), "test"), asker);
    // The actor replies after it has gone through all the items, so the reply marks the end of the
    // case's work.
    loop->runUntil([&] { return !replies->empty(); });
    EXPECT_EQ(replies->front(), c.reply) << c.name;
    for (const auto& [txid, expected] : c.commands) {
      // Rows of one txid are applied in the read model's order.
      auto told = commandsFor(txid);
      auto wanted = expected;
      // Sorting both sides also means that the order of record, update and void for a rejection is
      // not checked here.
      std::sort(told.begin(), told.end());
      std::sort(wanted.begin(), wanted.end());
      EXPECT_EQ(told, wanted) << c.name;
    }
    for (const auto& [txid, asks] : c.asks) EXPECT_EQ(statusAsks(txid), asks) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, cases.size());
}

}  // namespace
}  // namespace qm::wallet::arc_follow_testing
