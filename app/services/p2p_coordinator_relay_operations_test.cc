// The coordinator service's relay mailbox operations over a worker whose
// root answers each command type as a test scripts it: one table over the
// operations for the not-started outcome, the answer that succeeds, an
// answer of another class and no answer at all, then the cases of single
// operations.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/services/p2p_answering_root_for_test.h"
#include "app/services/p2p_wallet_request_handlers.h"
#include "platform/value/json.h"
#include "platform/value/base64.h"
#include "app/p2p_worker/bellwake_store_messages.h"
#include "relay/document_handler.h"

namespace qm::app::p2p_service::testing {
namespace {

namespace bw = p2p_worker;
using p2p_worker::P2PIsolateMessage;

// An answer of a class the operation does not expect, under its id.
CommandAnswer wrongClass() {
  // The flag says success on purpose: a failure result can then come only from the class of the
  // answer, not from a refusal.
  return answerWith<bw::BellwakeMailboxDeletedResponse>(bw::BellwakeDoneKeys{.success = true});
}
// The delete operation expects the very class that wrongClass gives, so it needs another one to be
// surprised by.
CommandAnswer wrongClassForDelete() {
  return answerWith<bw::BellwakeMailboxCreatedResponse>(bw::BellwakeDoneKeys{.success = true});
}

// One operation of the table: the command it sends, the answer that makes
// it succeed, and its result as text.
struct OperationCase {
  // Printed with a failed check, and used by callOf in a later test to look the operation up.
  const char* name;
  // The message type the rig's root is scripted for and by which sent commands are counted.
  const char* command;
  CommandAnswer success;
  CommandAnswer otherClass;
  std::function<Future<std::string>(TollamereP2PCoordinator&)> call;
  // What call yields when the scripted answer is success, already turned to text by asText.
  const char* successText;
  // The result of an answer of another class and of none; none: the
  // operation fails then, as one whose answer could not be read.
  const char* failureText;
  // True: before the start the Future fails with the not-started error. False: the operation gives
  // failureText then as well, without failing.
  bool throwsBeforeStart;
};

// Brings operations with different result types under one signature so that a single table can
// hold them. T has to be named by the caller: it cannot be deduced from a lambda, and once it is
// named the lambda converts to the std::function.
template <class T, class F>
std::function<Future<std::string>(TollamereP2PCoordinator&)> asText(std::function<Future<T>(TollamereP2PCoordinator&)> op, F show) {
  // op and show live in the closure, not in the coroutine's frame. The function object must
  // therefore outlive the Future it returned, which the tests ensure by keeping it in their table
  // until the Future has settled.
  return [op, show](TollamereP2PCoordinator& c) -> Future<std::string> {
    Future<T> running = op(c);
    T value = co_await running;
    co_return show(value);
  };
}

// Used by two tests. A new operation added here runs through the four situations of the first test
// without further code.
std::vector<OperationCase> operationCases() {
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  std::vector<OperationCase> cases;
  // The one operation here whose success is decided by a status text instead of a success flag.
  cases.push_back({"send", "BellwakeSendMessage",
                   answerWith<bw::BellwakeStatusEvent>(bw::BellwakeStatusKeys{.status = "sent"}), wrongClass(),
                   asText<bool>([](TollamereP2PCoordinator& c) { return c.bellwakeSendMessage("inbox", crypto::Bytes{1, 2}, 1, "peer"); }, flag),
                   "true", "false", true});
  // Before the start this one yields "false" instead of failing, hence the last flag. The
  // updatedCount of 2 plays no part in the result.
  cases.push_back({"mark delivered", "BellwakeMarkDelivered",
                   answerWith<bw::BellwakeMarkDeliveredResponse>(bw::BellwakeMarkDeliveredResponseKeys{.success = true, .updatedCount = 2}),
                   wrongClass(),
                   asText<bool>([](TollamereP2PCoordinator& c) { return c.bellwakeMarkDelivered("inbox", {"a", "b"}); }, flag),
                   "true", "false", false});
  // The failure text is the number 0, the same as an expunge that removed nothing; 7 makes the
  // success distinguishable.
  cases.push_back({"expunge", "BellwakeExpunge",
                   answerWith<bw::BellwakeExpungeResponse>(bw::BellwakeExpungeResponseKeys{.success = true, .deletedCount = 7}),
                   wrongClass(),
                   asText<std::int64_t>([](TollamereP2PCoordinator& c) { return c.bellwakeExpunge(); },
                                        [](std::int64_t n) { return std::to_string(n); }),
                   "7", "0", false});
  // The answer that counts as success here is itself a refusal, with status 404. The expected
  // "claim 404" shows that the response reaches the caller as it came, while "null" stands for no
  // response.
  cases.push_back({"claim", "BellwakeClaimMessage",
                   answerWith<bw::BellwakeClaimMessageResponse>(bw::BellwakeClaimMessageResponseKeys{
                       .success = false, .payload = Value(), .senderPeerId = std::nullopt, .status = 404, .error = "empty"}),
                   wrongClass(),
                   asText<std::shared_ptr<const bw::BellwakeClaimMessageResponse>>(
                       [](TollamereP2PCoordinator& c) { return c.bellwakeClaimFromPeer("keys", "peer"); },
                       [](const auto& r) { return r ? "claim " + std::to_string(r->status.value_or(0)) : std::string("null"); }),
                   "claim 404", "null", false});
  cases.push_back({"create", "BellwakeCreateMailbox",
                   answerWith<bw::BellwakeMailboxCreatedResponse>(bw::BellwakeDoneKeys{.success = true}), wrongClass(),
                   asText<bool>([](TollamereP2PCoordinator& c) { return c.createBellwakeMailbox("box", "public", 30, 5); }, flag),
                   "true", "false", true});
  // Paired with wrongClassForDelete, since the usual wrong answer would be the right one here.
  cases.push_back({"delete", "BellwakeDeleteMailbox",
                   answerWith<bw::BellwakeMailboxDeletedResponse>(bw::BellwakeDoneKeys{.success = true}),
                   wrongClassForDelete(),
                   asText<bool>([](TollamereP2PCoordinator& c) { return c.deleteBellwakeMailbox("box", "public"); }, flag),
                   "true", "false", true});
  // No failure text: this operation has to fail when the list cannot be read. Two entries in the
  // answer give "list 2".
  cases.push_back({"list", "BellwakeListMailboxes",
                   answerWith<bw::BellwakeMailboxListResponse>(bw::BellwakeMailboxListKeys{
                       .success = true, .mailboxes = {Value::map({{"folderPath", "a"}}).asMap(), Value::map({{"folderPath", "b"}}).asMap()}}),
                   wrongClass(),
                   asText<std::vector<ValueMap>>([](TollamereP2PCoordinator& c) { return c.listBellwakeMailboxes(); },
                                                 [](const auto& list) { return "list " + std::to_string(list.size()); }),
                   "list 2", nullptr, true});
  // The text joins both fields, so "claim 12" proves that type and count each reached the map. The
  // lambda uses find's result unchecked, so a success answer must carry both.
  cases.push_back({"info", "BellwakeGetMailboxInfo",
                   answerWith<bw::BellwakeMailboxInfoResponse>(
                       bw::BellwakeMailboxInfoKeys{.success = true, .mailboxType = "claim", .messageCount = 12}),
                   wrongClass(),
                   asText<std::optional<ValueMap>>(
                       [](TollamereP2PCoordinator& c) { return c.getBellwakeMailboxInfo("keys", "claim"); },
                       [](const auto& info) {
                         return info ? (*info).find("mailboxType")->asText() + " " +
                                           std::to_string((*info).find("messageCount")->asInt())
                                     : std::string("null");
                       }),
                   "claim 12", "null", true});
  return cases;
}

// Takes each operation through four situations: before the start, a good answer, an answer of
// another class, and silence.
TEST(P2PCoordinatorRelayOperationsTest, EveryOperationBeforeTheStartOnSuccessOnAnotherClassAndOnATimeOut) {
  for (const OperationCase& c : operationCases()) {
    {
      // The rig is not brought up in this block, so the coordinator is still in its state before
      // the start.
      CoordinatorRig rig(answeringRig({}));
      std::string error;
      auto result = settleValue(rig, c.call(*rig.coordinator), &error);
      if (c.throwsBeforeStart) {
        EXPECT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(error, "Bad state: P2P system not started") << c.name;
      } else {
        // A failed Future would show here as "<error ...>" and so differ from the failure text.
        EXPECT_EQ(result.value_or("<error " + error + ">"), c.failureText) << c.name << " before the start";
      }
    }
    struct Outcome {
      const char* name;
      CommandAnswer answer;
      const char* expected;
      // The least time that must pass on the loop's clock before the result is there; zero where
      // an answer comes.
      Duration atLeast;
    };
    // An answer of another class and no answer lead to the same result and differ only in time:
    // the silent case may not give up before 30 seconds.
    const Outcome outcomes[] = {
        {"success", c.success, c.successText, Duration()},
        {"another class", c.otherClass, c.failureText, Duration()},
        {"no answer", silentAnswer(), c.failureText, Duration::seconds(30)},
    };
    for (const Outcome& o : outcomes) {
      // A new rig for each outcome keeps command counts and pending answers from carrying over.
      CoordinatorRig rig(answeringRig({{c.command, o.answer}}));
      rig.up();
      // The start's own expunge is one of the commands seen.
      const std::size_t seenAtStart = rig.countSeen(c.command);
      const DateTime asked = loopNow();
      std::string error;
      auto result = settleValue(rig, c.call(*rig.coordinator), &error);
      // A null expectation marks the list operation, which must fail with some error text instead
      // of giving a value.
      if (o.expected != nullptr) {
        EXPECT_EQ(result.value_or("<error " + error + ">"), o.expected) << c.name << ", " << o.name;
      } else {
        EXPECT_FALSE(result.has_value()) << c.name << ", " << o.name << ": a failure, not " << result.value_or("");
        EXPECT_FALSE(error.empty()) << c.name << ", " << o.name;
      }
      EXPECT_GE(loopNow().difference(asked), o.atLeast) << c.name << ", " << o.name;
      // Exactly one more command than at the start: the operation did send it, and did not repeat
      // it after a bad answer or a timeout.
      EXPECT_EQ(rig.countSeen(c.command), seenAtStart + 1) << c.name << ", " << o.name;
      // Nothing may stay registered as waiting, and that includes the command whose answer never
      // came.
      EXPECT_EQ(TollamereP2PCoordinatorTestPeer::pendingAnswers(*rig.coordinator), 0u) << c.name << ", " << o.name;
    }
  }
}

// Here the answers are of the expected class but report a failure themselves, which is a different
// path from the unexpected answers of the table.
TEST(P2PCoordinatorRelayOperationsTest, FailureFlagsGiveTheFailureValue) {
  struct Case {
    const char* name;
    const char* command;
    CommandAnswer answer;
    std::function<Future<std::string>(TollamereP2PCoordinator&)> call;
    const char* expected;
  };
  const auto cases = operationCases();
  // Borrows the calls from the table by name and returns a copy. A name not found falls back to
  // the first entry, the send, so the names used below must match the table exactly.
  auto callOf = [&](const char* name) {
    for (const auto& c : cases) {
      if (std::string(c.name) == name) return c.call;
    }
    return cases[0].call;
  };
  // Two answers carry data next to the failure flag: deletedCount 4 and a mailbox of type claim
  // with one message. The results "0" and "null" show that such data is ignored. The list is the
  // one that fails, with the relay's reason after the operation's own context.
  const Case failing[] = {
      {"send answered error", "BellwakeSendMessage",
       answerWith<bw::BellwakeStatusEvent>(bw::BellwakeStatusKeys{.status = "error", .message = "mailbox full"}),
       callOf("send"), "false"},
      {"mark delivered refused by the relay", "BellwakeMarkDelivered",
       answerWith<bw::BellwakeMarkDeliveredResponse>(bw::BellwakeMarkDeliveredResponseKeys{.success = false, .error = "refused"}),
       callOf("mark delivered"), "false"},
      {"expunge with success false", "BellwakeExpunge",
       answerWith<bw::BellwakeExpungeResponse>(bw::BellwakeExpungeResponseKeys{.success = false, .deletedCount = 4}),
       callOf("expunge"), "0"},
      {"info with success false", "BellwakeGetMailboxInfo",
       answerWith<bw::BellwakeMailboxInfoResponse>(bw::BellwakeMailboxInfoKeys{.success = false, .mailboxType = "claim", .messageCount = 1}),
       callOf("info"), "null"},
      {"list with success false", "BellwakeListMailboxes",
       answerWith<bw::BellwakeMailboxListResponse>(bw::BellwakeMailboxListKeys{.success = false, .error = "no access"}),
       callOf("list"), "<error The relay did not list the mailboxes: no access>"},
      {"create refused", "BellwakeCreateMailbox",
       answerWith<bw::BellwakeMailboxCreatedResponse>(bw::BellwakeDoneKeys{.success = false}), callOf("create"), "false"},
  };
  for (const Case& c : failing) {
    CoordinatorRig rig(answeringRig({{c.command, c.answer}}));
    rig.up();
    const DateTime asked = loopNow();
    std::string error;
    auto result = settleValue(rig, c.call(*rig.coordinator), &error);
    EXPECT_EQ(result.value_or("<error " + error + ">"), c.expected) << c.name;
    // A timeout would give the same value in nearly all of these cases. Staying below 5 seconds,
    // against the 30 of a timeout, shows that the answer itself ended the call.
    EXPECT_LT(loopNow().difference(asked), Duration::seconds(5)) << c.name;
  }
}

// The result is a bare false, so the relay's reason can be found only in the console line.
TEST(P2PCoordinatorRelayOperationsTest, ASendAnsweredWithAnErrorLogsTheRelaysMessage) {
  CoordinatorRig rig(answeringRig(
      {{"BellwakeSendMessage", answerWith<bw::BellwakeStatusEvent>(bw::BellwakeStatusKeys{.status = "error", .message = "mailbox full"})}}));
  rig.up();
  // settleValue gives an optional, and an empty one is not equal to false. A failed Future would
  // therefore not pass this check.
  EXPECT_EQ(settleValue(rig, rig.coordinator->bellwakeSendMessage("inbox", crypto::Bytes{1}, 1, "peer", true)), false);
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ❌ Bellwake send failed: mailbox full"));
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 📤 Bellwake send to peer (persistent: true)"));
}

// The scripted root puts the fields it received into the status message, and the coordinator logs
// that message. The console line thus shows what crossed over to the worker.
TEST(P2PCoordinatorRelayOperationsTest, ASendCarriesThePayloadAsBase64) {
  auto sent = std::make_shared<std::vector<std::string>>();
  CoordinatorRig rig(answeringRig({{"BellwakeSendMessage", [](const P2PIsolateMessage& c) {
                                        // A cast to a reference throws if the command is of
                                        // another class, so a wrong message type cannot slip
                                        // through here.
                                        const auto& send = dynamic_cast<const bw::BellwakeSendMessageCommand&>(c);
                                        return std::vector<P2PMessagePtr>{std::make_shared<const bw::BellwakeStatusEvent>(
                                            bw::BellwakeStatusKeys{.status = "sent",
                                                                   .message = send.payload.asText() + " " +
                                                                              send.folderPath.value_or("") + " " +
                                                                              std::to_string(send.priority) +
                                                                              (send.persistent ? " persistent" : "")},
                                            c.messageId())};
                                      }}}));
  rig.up();
  EXPECT_EQ(settleValue(rig, rig.coordinator->bellwakeSendMessage("inbox", crypto::Bytes{1, 2, 3}, 2, "peer", true)), true);
  // AQID is the base64 form of the bytes 1, 2, 3; after it come the folder, priority 2 and the
  // persistence flag.
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 📬 Bellwake status: sent - AQID inbox 2 persistent"));
}

// Three messages in the mailbox have to stop the change at its first step, the count.
TEST(P2PCoordinatorRelayOperationsTest, ATypeChangeRefusesAMailboxHoldingMessages) {
  CoordinatorRig rig(answeringRig(
      {{"BellwakeGetMailboxInfo",
        answerWith<bw::BellwakeMailboxInfoResponse>(bw::BellwakeMailboxInfoKeys{.success = true, .mailboxType = "private", .messageCount = 3})},
       {"BellwakeDeleteMailbox", answerWith<bw::BellwakeMailboxDeletedResponse>(bw::BellwakeDoneKeys{.success = true})},
       {"BellwakeCreateMailbox", answerWith<bw::BellwakeMailboxCreatedResponse>(bw::BellwakeDoneKeys{.success = true})}}));
  rig.up();
  EXPECT_EQ(settleValue(rig, rig.coordinator->changeBellwakeMailboxType("private", "box", "claim")), false);
  // Delete and create are both scripted to succeed, so counts of zero come from the refusal and
  // not from a lack of answers.
  EXPECT_EQ(rig.countSeen("BellwakeDeleteMailbox"), 0u);
  EXPECT_EQ(rig.countSeen("BellwakeCreateMailbox"), 0u);
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ❌ Not changing mailbox box: it holds 3 messages"));
}

// The info answer says success false, which getBellwakeMailboxInfo turns into an empty result. The
// change has to treat that like a full mailbox and not like an empty one.
TEST(P2PCoordinatorRelayOperationsTest, ATypeChangeRefusesAMailboxWhoseMessagesCouldNotBeCounted) {
  CoordinatorRig rig(answeringRig(
      {{"BellwakeGetMailboxInfo",
        answerWith<bw::BellwakeMailboxInfoResponse>(bw::BellwakeMailboxInfoKeys{.success = false, .error = "busy"})},
       {"BellwakeDeleteMailbox", answerWith<bw::BellwakeMailboxDeletedResponse>(bw::BellwakeDoneKeys{.success = true})},
       {"BellwakeCreateMailbox",
        answerWith<bw::BellwakeMailboxCreatedResponse>(bw::BellwakeDoneKeys{.success = true})}}));
  rig.up();
  EXPECT_EQ(settleValue(rig, rig.coordinator->changeBellwakeMailboxType("private", "box", "claim")), false);
  EXPECT_EQ(rig.countSeen("BellwakeDeleteMailbox"), 0u) << "nothing deleted on an unread count";
  EXPECT_EQ(rig.countSeen("BellwakeCreateMailbox"), 0u);
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ❌ Not changing mailbox box: its messages could not be counted"));
}

// With a count of 0 the change goes on to the delete, and the three cases end it at different
// points after that.
TEST(P2PCoordinatorRelayOperationsTest, ATypeChangeOfAnEmptyMailbox) {
  struct Case {
    const char* name;
    bool deleteSucceeds;
    std::vector<bool> creates;  // the answers to the creates, in order
    bool expected;
    std::size_t createsSent;
    const char* line;
  };
  // In the second case the scripted create is never used, as the failed delete stops the change.
  // In the third the create as claim is refused and the one as private accepted: two creates sent,
  // a result of false, and the old type back.
  const Case cases[] = {
      {"changed", true, {true}, true, 1, "[P2PCoordinator] ✅ Mailbox type changed to claim"},
      {"the delete fails: no create", false, {true}, false, 0, "[P2PCoordinator] ❌ Failed to delete private mailbox"},
      {"the create fails: the old type again", true, {false, true}, false, 2,
       "[P2PCoordinator] ❌ Mailbox box is private again"},
  };
  for (const Case& c : cases) {
    // The answers and the position in them are shared by pointer because the script must remember
    // across calls which create it is answering; a captured plain index could not be advanced in a
    // lambda that is not mutable.
    auto creates = std::make_shared<std::vector<bool>>(c.creates);
    auto next = std::make_shared<std::size_t>(0);
    CoordinatorRig rig(answeringRig(
        {{"BellwakeGetMailboxInfo",
          answerWith<bw::BellwakeMailboxInfoResponse>(bw::BellwakeMailboxInfoKeys{.success = true, .mailboxType = "private", .messageCount = 0})},
         {"BellwakeDeleteMailbox", answerWith<bw::BellwakeMailboxDeletedResponse>(bw::BellwakeDoneKeys{.success = c.deleteSucceeds})},
         {"BellwakeCreateMailbox", [creates, next](const P2PIsolateMessage& m) {
            const auto& create = dynamic_cast<const bw::BellwakeCreateMailboxCommand&>(m);
            // Each create takes the next scripted answer. Once they are used up further creates
            // are refused and the position stays, so an extra create cannot read past the end.
            const bool ok = *next < creates->size() && (*creates)[(*next)++];
            return std::vector<P2PMessagePtr>{std::make_shared<const bw::BellwakeMailboxCreatedResponse>(
                bw::BellwakeDoneKeys{.success = ok, .error = create.mailboxType}, m.messageId())};
          }}}));
    rig.up();
    EXPECT_EQ(settleValue(rig, rig.coordinator->changeBellwakeMailboxType("private", "box", "claim")), c.expected) << c.name;
    EXPECT_EQ(rig.countSeen("BellwakeCreateMailbox"), c.createsSent) << c.name;
    EXPECT_TRUE(rig.consoleHas(c.line)) << c.name;
  }
}

// Covers the operations that do not wait for an answer: what they do before the start, with an
// empty list, and which fields their commands carry.
TEST(P2PCoordinatorRelayOperationsTest, FireAndForgetCommands) {
  // The delete is left unanswered, since nothing waits for it. The retrieve answers with the
  // fields it received, using "-" for an absent peer and 0 for an absent number.
  CoordinatorRig rig(answeringRig({{"BellwakeDeleteMessages", silentAnswer()},
                                     {"BellwakeRetrieveMessages", [](const P2PIsolateMessage& c) {
                                        const auto& r = dynamic_cast<const bw::BellwakeRetrieveMessagesCommand&>(c);
                                        return std::vector<P2PMessagePtr>{std::make_shared<const bw::BellwakeStatusEvent>(
                                            bw::BellwakeStatusKeys{.status = "retrieved",
                                                                   .message = r.folderPath.value_or("") + " " +
                                                                              r.targetPeerId.value_or("-") + " " +
                                                                              std::to_string(r.maxMessages.value_or(0)) + " " +
                                                                              std::to_string(r.fromSequence.value_or(0))},
                                            c.messageId())};
                                      }}}));
  // Before the start.
  std::string error;
  EXPECT_FALSE(settleDone(rig, rig.coordinator->bellwakeRetrieveMessages("inbox"), &error));
  EXPECT_EQ(error, "Bad state: P2P system not started");
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ❌ Cannot retrieve - P2P not started"));
  // The line names both conditions, and on a rig that is not up neither holds: the flag is false
  // and the bridge is absent.
  EXPECT_FALSE(settleDone(rig, rig.coordinator->bellwakeRetrieveMessagesFromPeer("box", "id-1", "peer"), &error));
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ❌ P2P system not started! _isStarted=false, _bridgeActorRef=null"));
  // Returns nothing and must not throw. That nothing was sent is checked further down, by the
  // count of zero.
  rig.coordinator->bellwakeDeleteMessages({"a"});

  rig.up();
  rig.coordinator->bellwakeDeleteMessages({});
  // A command sent by mistake would need time to arrive, so the loop runs for a second before the
  // count of zero means anything.
  settleFor(*rig.loop, Duration::seconds(1));
  EXPECT_EQ(rig.countSeen("BellwakeDeleteMessages"), 0u);
  rig.coordinator->bellwakeDeleteMessages({"a", "b"});
  // The call gives no Future to wait on, so the test waits for the command to turn up at the root.
  settleUntil(*rig.loop, [&] { return rig.countSeen("BellwakeDeleteMessages") == 1; });
  EXPECT_EQ(rig.countSeen("BellwakeDeleteMessages"), 1u);

  EXPECT_TRUE(settleDone(rig, rig.coordinator->bellwakeRetrieveMessages("inbox")));
  EXPECT_TRUE(settleDone(rig, rig.coordinator->bellwakeRetrieveMessagesFromPeer("box", "id-2", "peer")));
  settleUntil(*rig.loop, [&] { return rig.countSeen("BellwakeRetrieveMessages") == 2; });
  // Both commands have been seen by now, but their status answers still have to travel back and be
  // logged.
  settleFor(*rig.loop, Duration::seconds(1));
  // Read after the folder: no peer, no limit, no starting sequence. The retrieve from a peer below
  // shows peer, limit 10 and sequence 1 in the same places.
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 📬 Bellwake status: retrieved - inbox - 0 0"));
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 📬 Bellwake status: retrieved - box peer 10 1"));
  // Looks for the status event under the caller's own id, which shows that "id-2" went out with
  // the command and came back on its answer.
  bool carriedId = false;
  for (const auto& m : rig.messages) carriedId = carriedId || (m->messageType() == "BellwakeStatus" && m->messageId() == "id-2");
  EXPECT_TRUE(carriedId);
}

}  // namespace
}  // namespace qm::app::p2p_service::testing

namespace qm::app::p2p_service::testing {
namespace {

// The document and directory operations give an empty, false or null result before the start,
// where several mailbox operations fail instead.
TEST(P2PCoordinatorStoreOperationsTest, BeforeTheStartEachGivesItsFailureValueWithAWarning) {
  CoordinatorRig rig(answeringRig({}));
  // Two optionals are nested here: the outer one tells whether the Future gave a value, the inner
  // one whether there was a document. value_or flattens them.
  EXPECT_EQ(settleValue(rig, rig.coordinator->bellwakeGetDocument("owner", "p")).value_or(std::nullopt).has_value(), false);
  EXPECT_EQ(settleValue(rig, rig.coordinator->bellwakePutDocument({1}, "text/plain", "p")).value_or(std::nullopt).has_value(), false);
  EXPECT_EQ(settleValue(rig, rig.coordinator->bellwakeDeleteDocument("p")), false);
  EXPECT_EQ(settleValue(rig, rig.coordinator->bellwakeSetDocumentVisibility("p")).value_or(std::nullopt).has_value(), false);
  EXPECT_EQ(settleValue(rig, rig.coordinator->bellwakeDeleteOwnDocuments()).value_or(nullptr), nullptr);
  EXPECT_EQ(settleValue(rig, rig.coordinator->joinDirectory(std::nullopt, "Ann")), false);
  EXPECT_EQ(settleValue(rig, rig.coordinator->leaveDirectory()), false);
  EXPECT_EQ(settleValue(rig, rig.coordinator->browseDirectory(std::nullopt, std::nullopt)).value_or(std::nullopt).has_value(), false);
  for (const char* line : {"Cannot get document", "Cannot put document", "Cannot delete document",
                           "Cannot set document visibility", "Cannot join directory", "Cannot leave directory",
                           "Cannot browse directory"}) {
    EXPECT_TRUE(rig.consoleHas(std::string("[P2PCoordinator] ⚠️ ") + line + " - P2P not started")) << line;
  }
}

// A 304 is an answer and not a failure: the caller gets a document object with status and etag,
// only without content.
TEST(P2PCoordinatorStoreOperationsTest, DocumentsWithAndWithoutContent) {
  struct Case {
    const char* name;
    bw::BellwakeDocumentResponseKeys answer;
    std::int64_t status;
    std::optional<crypto::Bytes> content;
  };
  // The content goes in as base64 text and is expected back as the bytes 1, 2, 3, so the decoding
  // is checked along with the fields.
  const Case cases[] = {
      {"200 with content", {.status = 200, .etag = "e1", .contentType = "application/json", .lastModified = 5,
                            .contentBase64 = Value(base64Encode(crypto::Bytes{1, 2, 3}))}, 200, crypto::Bytes{1, 2, 3}},
      {"304 without content", {.status = 304, .etag = "e1"}, 304, std::nullopt},
  };
  for (const Case& c : cases) {
    CoordinatorRig rig(answeringRig({{"BellwakeGetDocument", answerWith<bw::BellwakeDocumentResponseEvent>(c.answer)}}));
    rig.up();
    auto got = settleValue(rig, rig.coordinator->bellwakeGetDocument("12D3KooWowner", "profile", "e1"));
    // An ASSERT and not an EXPECT, because the lines below dereference both levels.
    ASSERT_TRUE(got.has_value() && got->has_value()) << c.name;
    EXPECT_EQ((*got)->status, c.status) << c.name;
    EXPECT_EQ((*got)->content, c.content) << c.name;
    EXPECT_EQ((*got)->etag, "e1") << c.name;
  }
}

TEST(P2PCoordinatorStoreOperationsTest, VisibilityDeletePutAndOwnDocuments) {
  struct Case {
    const char* name;
    std::int64_t status;
    std::optional<std::int64_t> expected;
  };
  // Status 0 becomes an empty result, while a real status is handed on even when it is an error:
  // 404 stays 404.
  const Case cases[] = {{"0", 0, std::nullopt}, {"200", 200, 200}, {"404", 404, 404}};
  for (const Case& c : cases) {
    CoordinatorRig rig(answeringRig(
        {{"BellwakeSetDocumentVisibility", answerWith<bw::BellwakeDocumentVisibilityEvent>(bw::BellwakeDocumentVisibilityKeys{.status = c.status})}}));
    rig.up();
    // A Future that failed would show as -1, which no case expects. It can thus not be mistaken
    // for the empty result of status 0.
    EXPECT_EQ(settleValue(rig, rig.coordinator->bellwakeSetDocumentVisibility("p")).value_or(-1), c.expected) << c.name;
  }
  // The remaining operations share one rig, since each sends a command type of its own and so
  // meets its own scripted answer.
  CoordinatorRig rig(answeringRig(
      {{"BellwakeDeleteDocument", answerWith<bw::BellwakeDocumentDeletedEvent>(bw::BellwakeDocumentDeletedKeys{.deleted = true})},
       {"BellwakePutDocument", answerWith<bw::BellwakeDocumentPutResponseEvent>(
                                   bw::BellwakeDocumentPutResponseKeys{.status = 201, .etag = "e2", .created = true})},
       {"BellwakeDeleteOwnDocuments", answerWith<bw::BellwakeOwnDocumentsDeletedEvent>(
                                          bw::BellwakeOwnDocumentsDeletedKeys{.listed = true, .deleted = {"a", "b"}})},
       {"DirectoryJoin", answerWith<bw::DirectoryJoinResponseEvent>(bw::DirectoryJoinResponseKeys{.success = false})},
       {"DirectoryLeave", answerWith<bw::DirectoryLeaveResponseEvent>(bw::DirectoryLeaveResponseKeys{.success = true})}}));
  rig.up();
  EXPECT_EQ(settleValue(rig, rig.coordinator->bellwakeDeleteDocument("p")), true);
  auto put = settleValue(rig, rig.coordinator->bellwakePutDocument({1, 2}, "text/plain", "p", relay::DocumentVisibility::publicDoc));
  ASSERT_TRUE(put.has_value() && put->has_value());
  EXPECT_TRUE((*put)->created);
  EXPECT_EQ((*put)->status, 201);
  auto own = settleValue(rig, rig.coordinator->bellwakeDeleteOwnDocuments());
  ASSERT_TRUE(own.has_value() && *own != nullptr);
  EXPECT_EQ((*own)->deleted.size(), 2u);
  // The answer carries success false and no error text, and the console line then gives "declined"
  // as the reason.
  EXPECT_EQ(settleValue(rig, rig.coordinator->joinDirectory("bio", "Ann")), false);
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ❌ Directory join: declined"));
  EXPECT_EQ(settleValue(rig, rig.coordinator->leaveDirectory()), true);
}

// Checks the request the worker receives, limit and cursor, as well as the page made from the
// answer.
TEST(P2PCoordinatorStoreOperationsTest, BrowsingPagesOfTwentyAndMalformedEntries) {
  // listedAt comes in as a Value so that a case can put text where an integer belongs.
  auto entry = [](std::string peer, Value listedAt) {
    return Value::map({{"peerId", Value(peer)}, {"displayName", Value("Name " + peer)}, {"listedAt", listedAt}, {"updatedAt", Value(2)}})
        .asMap();
  };
  struct Case {
    const char* name;
    bw::DirectoryBrowseResponseKeys answer;
    std::optional<std::string> cursor;
    // Whether a page is expected at all; when false the call must still complete, with an empty
    // result.
    bool page;
    std::optional<std::string> nextCursor;
  };
  // The first page hands out cursor "c2", the second is asked for with it and has no next one,
  // which marks the end. In the third case one of two entries has the text "1" as listedAt, and
  // that one entry costs the whole page instead of being left out.
  const Case cases[] = {
      {"first page", {.success = true, .entries = {entry("a", Value(1))}, .totalCount = 25, .nextCursor = "c2"},
       std::nullopt, true, "c2"},
      {"last page", {.success = true, .entries = {entry("b", Value(1))}, .totalCount = 25}, "c2", true, std::nullopt},
      {"a listedAt that is no integer", {.success = true, .entries = {entry("a", Value(1)), entry("b", Value("1"))}},
       std::nullopt, false, std::nullopt},
      {"success false", {.success = false}, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    CoordinatorRig rig(answeringRig({{"DirectoryBrowse", [c](const P2PIsolateMessage& m) {
                                        const auto& browse = dynamic_cast<const bw::DirectoryBrowseCommand&>(m);
                                        std::vector<P2PMessagePtr> out;
                                        // The request as the worker got it, then the answer.
                                        out.push_back(std::make_shared<bw::P2PStatusEvent>(bw::P2PStatusKeys{
                                            .status = "browse-asked",
                                            .message = std::to_string(browse.limit) + " " + browse.cursor.value_or("first")}));
                                        // Only this message carries the command's id. The status
                                        // before it has none passed in, and serves the test alone.
                                        out.push_back(std::make_shared<const bw::DirectoryBrowseResponseEvent>(c.answer, m.messageId()));
                                        return out;
                                      }}}));
    rig.up();
    auto page = settleValue(rig, rig.coordinator->browseDirectory(c.cursor, std::nullopt));
    ASSERT_TRUE(page.has_value()) << c.name;
    const auto statuses = rig.statuses();
    // Without a cursor the worker is expected to have seen "20 first", with one "20 c2".
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "browse-asked: 20 " + c.cursor.value_or("first")), statuses.end())
        << c.name;
    ASSERT_EQ(page->has_value(), c.page) << c.name;
    // Cases without a page end here, since the checks below dereference it.
    if (!c.page) continue;
    EXPECT_EQ((*page)->nextCursor, c.nextCursor) << c.name;
    EXPECT_EQ((*page)->totalCount, 25) << c.name;
    EXPECT_EQ((*page)->entries.size(), 1u) << c.name;
    EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 📇 Browsing the directory (search: none, limit 20)")) << c.name;
  }
}

// The payee's payment notice reaches the payer's mailbox through the
// coordinator's own relay send: the worker is told the folder of the
// network, priority 2, the payer and persistence, with the notice as JSON.
TEST(P2PCoordinatorRelayOperationsTest, ThePaymentNoticeGoesOutThroughTheRelaySend) {
  // Filled by the script with a copy of the keys of each send that arrives, so the checks can read
  // them after the message itself is gone.
  auto sent = std::make_shared<std::vector<bw::BellwakeSendMessageKeys>>();
  CoordinatorRig rig(answeringRig({{"BellwakeSendMessage", [sent](const P2PIsolateMessage& c) {
                                      const auto& send = dynamic_cast<const bw::BellwakeSendMessageCommand&>(c);
                                      sent->push_back(static_cast<const bw::BellwakeSendMessageKeys&>(send));
                                      return std::vector<P2PMessagePtr>{std::make_shared<const bw::BellwakeStatusEvent>(
                                          bw::BellwakeStatusKeys{.status = "sent"}, c.messageId())};
                                    }}}));
  // Captured by reference in the handlers below: assigning to it changes the network for the next
  // notice without building new handlers.
  std::string network = "main";
  auto handlers = WalletServiceRequests::create({.walletService = [] { return nullptr; },
                                                 .book = nullptr,
                                                 .sendToMailbox = coordinatorMailboxSend(rig.coordinator),
                                                 .network = [&network] { return network; }});
  const ValueMap notice =
      Value::map({{"type", "payment_network"}, {"sessionId", "pay_1"}, {"txid", "tx"}, {"onNetwork", true}}).asMap();
  auto noticeCommand = std::make_shared<const p2p_worker::PaymentNetworkNoticeCommand>(
      p2p_worker::PaymentNetworkNoticeKeys{.recipientPeerId = "12D3KooWPayer", .notice = notice});
  // The same text serves both checks: it must appear once before the start and must not be added
  // to afterwards.
  const std::string failureLine =
      "[P2PCoordinator] ⚠️ Payment notice to 12D3KooWPayer not sent: " + errorText(StateError("P2P system not started"));

  // Before the start nothing reaches the worker and the failure is logged.
  handlers->sendPaymentNetworkNotice(noticeCommand);
  // The handler gives nothing to wait on, so the loop is run for a while to let the failed send
  // reach the console.
  settleFor(*rig.loop, Duration::seconds(1));
  EXPECT_EQ(rig.consoleCount(failureLine), 1u);

  rig.up();
  struct Case {
    const char* network;
    const char* folder;
  };
  // "main" maps to the subfolder mainnet and "regtest" to one of its own name, while "test" gets
  // the plain folder with nothing appended.
  const Case cases[] = {{"main", "wallet/payment-results/mainnet"},
                        {"regtest", "wallet/payment-results/regtest"},
                        {"test", "wallet/payment-results"}};
  for (const Case& c : cases) {
    network = c.network;
    // Cleared for each network so that the size of 1 below counts only this notice.
    sent->clear();
    handlers->sendPaymentNetworkNotice(noticeCommand);
    settleUntil(*rig.loop, [&] { return !sent->empty(); }, Duration::seconds(5));
    ASSERT_EQ(sent->size(), 1u) << c.network;
    const bw::BellwakeSendMessageKeys& keys = sent->front();
    EXPECT_EQ(keys.folderPath.value_or(""), c.folder) << c.network;
    EXPECT_EQ(keys.recipientPeerId, "12D3KooWPayer") << c.network;
    EXPECT_EQ(keys.priority, 2) << c.network;
    EXPECT_TRUE(keys.persistent) << c.network;
    // The expected payload is rebuilt from the notice: encoded to JSON, taken as bytes, then put
    // into base64 as bellwakeSendMessage does.
    const std::string json = jsonEncode(Value(notice));
    EXPECT_EQ(keys.payload.asText(), base64Encode(crypto::Bytes(json.begin(), json.end()))) << c.network;
  }
  settleFor(*rig.loop, Duration::seconds(1));
  // Still a single failure line, so none of the three notices sent after the start was reported as
  // failed.
  EXPECT_EQ(rig.consoleCount(failureLine), 1u);
}

// Once the coordinator is gone the handlers it held say so, and send nothing.
TEST(P2PCoordinatorRelayOperationsTest, ANoticeAfterTheCoordinatorIsGoneIsLoggedAsNotSent) {
  // There is no rig here, and so no coordinator; the test sets up the loop and the console capture
  // itself.
  auto loop = EventLoop::createVirtual(DateTime::utc(2026, 5, 6, 7, 8, 9, 0));
  ConsoleCapture console;
  // The mailbox send is given an empty weak_ptr, which locks to null exactly as one whose
  // coordinator has been destroyed.
  auto handlers = WalletServiceRequests::create(
      {.walletService = {},
       .book = nullptr,
       .sendToMailbox = coordinatorMailboxSend(std::weak_ptr<TollamereP2PCoordinator>()),
       .network = [] { return "main"; }});
  // The notice may be empty, as nothing is sent and the peer id is all that the console line shows
  // of it.
  handlers->sendPaymentNetworkNotice(std::make_shared<const p2p_worker::PaymentNetworkNoticeCommand>(
      p2p_worker::PaymentNetworkNoticeKeys{.recipientPeerId = "12D3KooWPayer", .notice = {}}));
  settleFor(*loop, Duration::seconds(1));
  const auto& lines = console.lines();
  // The reason is the same text as for a coordinator that is not started, and it is logged exactly
  // once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[P2PCoordinator] ⚠️ Payment notice to 12D3KooWPayer not sent: " +
                           errorText(StateError("P2P system not started"))),
            1);
}

}  // namespace
}  // namespace qm::app::p2p_service::testing
