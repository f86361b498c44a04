// The store-and-forward inbox on a real identity database in a temporary
// folder, the virtual clock throughout: arrival and duplicates, the delivery
// queue with its batches, retries and expunges, the relay's refusals, the
// start, sync and prune, the consumer's answers, and reads across an
// identity switch.

#include "app/services/sf_inbox_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/services/notification_settings_service.h"
#include "app/services/sf_inbox_test_support.h"
#include "platform/async/event_loop.h"

namespace qm::app::inbox_services {
namespace {

using testing::InboxRig;
using testing::RecordingInboxRelay;

// Expected times below add this delay, because a confirmation waits in the delivery queue for the
// batch window before the relay sees it. The folder-batching case pins the window to 500 ms.
const Duration kBatch = SFInboxService::kBatchDelay;

// Gives the expected ids the vector type that the comparison needs. The parentheses of the call
// also keep the commas of the list from splitting the arguments of the EXPECT macros.
std::vector<std::string> ids(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// A relay answer that arrives late on the virtual clock. Both parameters are taken by value, so
// they live in the coroutine's own frame while it is suspended.
Future<bool> answerLater(bool answer, Duration after) {
  co_await delay(after);
  co_return answer;
}

// Each case is a void lambda over a rig of its own. A failed ASSERT inside it returns from that
// lambda alone, so the loop still checks the log records and goes on to the next case.
TEST(SFInboxService, ArrivalFoldersRetriesBatchesExpungesAndDuplicates) {
  struct Case {
    const char* name;
    std::function<void(InboxRig&)> check;
  };
  const Case cases[] = {
      {"a null folder is stored as ephemeral, as it arrived",
       [](InboxRig& r) {
         const auto stored = r.arrive("m1", std::nullopt, {7, 8});
         ASSERT_TRUE(stored.has_value());
         const auto back = r.row("m1");
         ASSERT_TRUE(back.has_value());
         // Compares the returned message with the row read back from the database, so a field that
         // was announced but not saved would show up here.
         EXPECT_EQ(*back, *stored);
         EXPECT_TRUE(back->ephemeral);
         EXPECT_EQ(back->status, InboxMessageStatus::received);
         // 16 is the new bit by itself. Acknowledging clears it and sets 1, the seen bit, which is
         // why the delivered row further down has flags 1.
         EXPECT_EQ(back->flags, 16);
         EXPECT_EQ(back->source, "push");
         EXPECT_EQ(back->deliveryAttempts, 0);
         EXPECT_EQ(back->priority, 2);
         EXPECT_EQ(back->payload, (db::Bytes{7, 8}));
         EXPECT_EQ(back->senderPeerId, "12D3KooWSender");
         EXPECT_EQ(back->deliveredAt, std::nullopt);
         EXPECT_EQ(back->processedAt, std::nullopt);
         EXPECT_TRUE(r.logged(Level::INFO, "New message persisted: m1 (ephemeral: true)"));
         EXPECT_TRUE(r.logged(Level::FINE, "Processing incoming message: m1 from 12D3KooWSender"));
       }},
      {"sub-folders of ephemeral folders are ephemeral, wallet/payment-results is not",
       [](InboxRig& r) {
         // The two wallet entries share their first segment and differ in the result, so matching
         // on "wallet/" alone would be wrong. The deeper paths show that a sub-folder takes the
         // answer of its parent.
         const std::pair<const char*, bool> folders[] = {
             {"spaces/requests/x", true},       {"wallet/payment-results", false},
             {"signal/prekeys/mainnet", true},  {"wallet/offline-payments/regtest", true},
             {"bsv/tx-status", true},           {"trust-safety", false},
         };
         for (const auto& [folder, ephemeral] : folders) {
           // The folder is part of the id, so no arrival here is taken for a duplicate of an
           // earlier one.
           const auto stored = r.arrive(std::string("f-") + folder, std::string(folder));
           ASSERT_TRUE(stored.has_value()) << folder;
           EXPECT_EQ(stored->ephemeral, ephemeral) << folder;
         }
       }},
      {"retries come after 10, 20, 40, 80, 160 and then 300 s; the tenth failure schedules none",
       [](InboxRig& r) {
         r.relay->answer = [](const RecordingInboxRelay::Mark&) { return makeReadyFuture(false); };
         r.arrive("r1", "trust-safety");
         r.run(r.inbox->acknowledgeMessage("r1"));
         // Ten attempts need 1510 s of back-off plus ten batch windows of 500 ms, about 25
         // minutes. The rest of the two hours would reveal an eleventh attempt.
         r.advance(Duration::hours(2));
         ASSERT_EQ(r.relay->marks.size(), 10u);
         // Nine gaps lie between ten attempts. The delay doubles from 5 s with the number of
         // failures and is capped: the fifth failure gives 5 * 32 = 160 s, the sixth would give
         // 320 s and is cut to 300 s.
         const std::int64_t delays[] = {10, 20, 40, 80, 160, 300, 300, 300, 300};
         for (std::size_t i = 0; i < std::size(delays); ++i) {
           // A retry goes back through the delivery queue instead of calling the relay directly,
           // so every gap is the back-off plus one batch window.
           EXPECT_EQ(r.relay->marks[i + 1].at - r.relay->marks[i].at, Duration::seconds(delays[i]) + kBatch)
               << "retry " << i + 1;
           EXPECT_TRUE(r.logged(Level::FINE, "Scheduling retry for r1 in " + std::to_string(delays[i]) + "s"))
               << delays[i];
         }
         const auto row = r.row("r1");
         EXPECT_EQ(row->status, InboxMessageStatus::deliveryFailed);
         EXPECT_EQ(row->deliveryAttempts, 10);
         EXPECT_EQ(row->lastError, std::optional<std::string>("Server returned false"));
         EXPECT_EQ(r.countLogged("Max retry attempts reached for r1"), 1u);
         EXPECT_TRUE(r.logged(Level::SEVERE, "Max retry attempts reached for r1"));
         EXPECT_TRUE(r.logged(Level::WARNING, "Not scheduling retry - max attempts reached for r1"));
         EXPECT_TRUE(r.logged(Level::WARNING, "Delivery failed for 1 messages: Server returned false"));
         EXPECT_TRUE(r.logged(Level::INFO, "Retrying delivery for r1 (attempt 2)"));
         EXPECT_EQ(r.relay->deletes.size(), 0u);
         // The base of the doubling, asked for directly because the attempts above start counting
         // at one failure.
         EXPECT_EQ(SFInboxService::retryDelay(0), Duration::seconds(5));
       }},
      {"three acknowledgements within 500 ms over two folders give one batch, folder A first",
       [](InboxRig& r) {
         r.arrive("a1", "folder-a");
         r.arrive("b1", "folder-b");
         r.arrive("a2", "folder-a");
         r.run(r.inbox->acknowledgeMessage("a1"));
         r.advance(Duration::milliseconds(200));
         r.run(r.inbox->acknowledgeMessage("b1"));
         r.advance(Duration::milliseconds(200));
         r.run(r.inbox->acknowledgeMessage("a2"));
         // The acknowledgements came at 0, 200 and 400 ms, and at 899 ms nothing has been sent.
         // Each one therefore restarts the window; counted from the first, the batch would have
         // left at 500 ms.
         r.advance(Duration::milliseconds(499));
         EXPECT_EQ(r.relay->marks.size(), 0u);
         r.advance(Duration::milliseconds(1));
         // One batch gives two relay calls because a mark carries a single folder. The ids are
         // grouped by folder, so a2 joins a1 although b1 was acknowledged between them.
         ASSERT_EQ(r.relay->marks.size(), 2u);
         EXPECT_EQ(r.relay->marks[0].folder, std::optional<std::string>("folder-a"));
         EXPECT_EQ(r.relay->marks[0].ids, ids({"a1", "a2"}));
         EXPECT_EQ(r.relay->marks[1].folder, std::optional<std::string>("folder-b"));
         EXPECT_EQ(r.relay->marks[1].ids, ids({"b1"}));
         EXPECT_TRUE(r.logged(Level::INFO, "Processing delivery batch of 3 messages"));
         EXPECT_TRUE(r.logged(Level::FINE, "Marking 2 messages delivered (folder: folder-a)"));
         for (const char* id : {"a1", "a2", "b1"}) EXPECT_EQ(r.row(id)->status, InboxMessageStatus::delivered) << id;
       }},
      {"a confirmed mixed batch deletes only the ephemeral copy; its second arrival deletes it again",
       [](InboxRig& r) {
         r.arrive("e1", "wallet/payments", {1, 1});
         r.arrive("k1", "trust-safety", {2, 2});
         r.run(r.inbox->acknowledgeMessage("e1"));
         r.run(r.inbox->acknowledgeMessage("k1"));
         r.advance(kBatch);
         ASSERT_EQ(r.relay->marks.size(), 2u);
         ASSERT_EQ(r.relay->deletes.size(), 1u);
         EXPECT_EQ(r.relay->deletes[0], ids({"e1"}));
         const auto e1 = r.row("e1");
         const auto k1 = r.row("k1");
         EXPECT_EQ(e1->status, InboxMessageStatus::delivered);
         EXPECT_EQ(k1->status, InboxMessageStatus::delivered);
         // The equality holds because advance() stops at the very instant the batch goes out and
         // the relay's answer is ready at once. The time is stored as local time.
         EXPECT_EQ(e1->deliveredAt, std::optional<DateTime>(loopNow().toLocal()));
         // The row outlives its payload: it stays as a marker by which a second arrival of the
         // same id is recognised. The message from the kept folder retains its bytes.
         EXPECT_TRUE(e1->payload.empty());
         EXPECT_EQ(k1->payload, (db::Bytes{2, 2}));
         EXPECT_EQ(e1->flags, 1);
         EXPECT_TRUE(r.logged(Level::INFO, "Delivery confirmed for 1 messages"));

         // No time is advanced between this arrival and the next check, so the repeated delete
         // goes out with the arrival itself and does not wait for a batch window.
         EXPECT_EQ(r.arrive("e1", "wallet/payments", {1, 1}), std::nullopt);
         ASSERT_EQ(r.relay->deletes.size(), 2u);
         EXPECT_EQ(r.relay->deletes[1], ids({"e1"}));
         // The whole row is compared with the copy taken before, so the bytes that came with the
         // duplicate must not refill the emptied payload.
         EXPECT_EQ(*r.row("e1"), *e1);
         EXPECT_TRUE(r.logged(Level::FINE, "Duplicate message ignored: e1"));
         // A kept message's second arrival deletes nothing.
         EXPECT_EQ(r.arrive("k1", "trust-safety"), std::nullopt);
         EXPECT_EQ(r.relay->deletes.size(), 2u);
       }},
      {"a duplicate of an acknowledged message changes nothing",
       [](InboxRig& r) {
         r.arrive("x1", "trust-safety");
         r.run(r.inbox->acknowledgeMessage("x1"));
         const auto before = r.row("x1");
         // The duplicate carries other bytes on purpose: if it overwrote the stored row, the
         // comparison with the earlier copy would fail.
         EXPECT_EQ(r.arrive("x1", "trust-safety", {9}), std::nullopt);
         EXPECT_EQ(*r.row("x1"), *before);
         EXPECT_EQ(r.rows(), 1);
         // The clock has not moved since the acknowledgement, so its own batch is still waiting
         // and a mark here could come only from the duplicate.
         EXPECT_EQ(r.relay->marks.size(), 0u);
         EXPECT_EQ(r.relay->deletes.size(), 0u);
       }},
      {"a duplicate of a message whose confirmation failed schedules a retry",
       [](InboxRig& r) {
         r.relay->answer = [](const RecordingInboxRelay::Mark&) { return makeReadyFuture(false); };
         r.arrive("s1", "trust-safety");
         r.run(r.inbox->acknowledgeMessage("s1"));
         r.advance(kBatch);
         ASSERT_EQ(r.relay->marks.size(), 1u);
         // The relay is switched to yes before the duplicate arrives, so the attempt that the
         // duplicate schedules is the one that gets confirmed.
         r.relay->answer = [](const RecordingInboxRelay::Mark&) { return makeReadyFuture(true); };
         r.advance(Duration::seconds(5));
         EXPECT_EQ(r.arrive("s1", "trust-safety"), std::nullopt);
         EXPECT_TRUE(r.logged(Level::INFO, "Retrying delivery for stuck message: s1"));
         // The new retry (attempts 1: 10 s) replaced the first one.
         r.advance(Duration::seconds(10) + kBatch);
         EXPECT_EQ(r.relay->marks.size(), 2u);
         EXPECT_EQ(r.row("s1")->status, InboxMessageStatus::delivered);
         // Ten more minutes without a third mark show that neither the replaced retry nor a
         // further one is still pending.
         r.advance(Duration::minutes(10));
         EXPECT_EQ(r.relay->marks.size(), 2u);
       }},
      {"two arrivals of one message started together store one row, announced once",
       [](InboxRig& r) {
         std::vector<InboxMessage> announced;
         auto sub = r.inbox->messages().listen([&](const InboxMessage& m) { announced.push_back(m); });
         auto mail = testing::relayMail("twin", "trust-safety");
         // Both calls are made before either future is run, so the second cannot rely on the first
         // having finished its write.
         Future<bool> first = r.inbox->processIncomingMessage(mail);
         Future<bool> second = r.inbox->processIncomingMessage(mail);
         const bool a = r.run(first);
         const bool b = r.run(second);
         // Drains the work still queued on the loop, so that a late second announcement would be
         // counted too.
         r.loop().runUntilIdle();
         // One call must report true and the other false. Which of them wins is left open.
         EXPECT_NE(a, b);
         EXPECT_EQ(r.rows(), 1);
         EXPECT_EQ(announced.size(), 1u);
         sub.cancel();
       }},
      {"a payload that is not base64 fails and stores nothing",
       [](InboxRig& r) {
         // The event is built by hand because relayMail() encodes whatever payload it is given and
         // so cannot produce invalid base64.
         auto mail = std::make_shared<const p2p_worker::BellwakeMessageReceivedEvent>(
             p2p_worker::BellwakeMessageReceivedKeys{
                 .bellwakeMessageId = "bad", .senderPeerId = "p", .payload = Value("%%%"), .folderPath = "x"});
         // The failure reaches the caller as an error, which keeps it apart from the false that a
         // duplicate gives.
         EXPECT_THROW(r.run(r.inbox->processIncomingMessage(mail)), Error);
         EXPECT_EQ(r.rows(), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig per case keeps ids, relay calls and log records from leaking into the next one.
    // Several checks count rows or marks from zero.
    InboxRig rig;
    c.check(rig);
    // No record of the inbox carries a payload's bytes.
    for (const auto& record : rig.logs.records()) {
      EXPECT_EQ(record.message.find("AQID"), std::string::npos) << record.message;
    }
  }
}

// A refusal, a late no and a failed call must leave the same state behind: the row is marked
// failed with one attempt, its payload is intact and no delete has been sent.
TEST(SFInboxService, AConfirmationIsBelievedOnlyWhenTheRelaySaysYes) {
  struct Case {
    const char* name;
    std::function<Future<bool>(const RecordingInboxRelay::Mark&)> answer;
    // Virtual time between the relay call and its answer. It is added to the batch window before
    // the rows are checked; otherwise the late case would be read while its answer is still
    // outstanding.
    Duration answeredAfter;
    // The text expected in lastError. A false answer gives a fixed sentence whether it comes at
    // once or after 30 s, while a failed future gives the text of its own error.
    std::string reason;
  };
  const Case cases[] = {
      {"the relay refuses", [](const auto&) { return makeReadyFuture(false); }, Duration(), "Server returned false"},
      {"the relay does not answer in 30 s",
       [](const auto&) { return answerLater(false, Duration::seconds(30)); }, Duration::seconds(30),
       "Server returned false"},
      {"the relay operation fails",
       [](const auto&) { return makeFailedFuture<bool>(std::make_exception_ptr(StateError("P2P service suspended"))); },
       Duration(), "Bad state: P2P service suspended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InboxRig r;
    r.relay->answer = c.answer;
    r.arrive("p1", "wallet/payments", {4, 5});
    r.arrive("p2", "wallet/payments", {6});
    r.run(r.inbox->acknowledgeMessage("p1"));
    // Acknowledged within the same window and folder as p1, so both ids travel in one mark and
    // share its outcome.
    r.run(r.inbox->acknowledgeMessage("p2"));
    r.advance(kBatch + c.answeredAfter);
    ASSERT_EQ(r.relay->marks.size(), 1u);
    for (const char* id : {"p1", "p2"}) {
      const auto row = r.row(id);
      EXPECT_EQ(row->status, InboxMessageStatus::deliveryFailed) << id;
      EXPECT_EQ(row->deliveryAttempts, 1) << id;
      EXPECT_EQ(row->lastError, std::optional<std::string>(c.reason)) << id;
      EXPECT_EQ(row->deliveredAt, std::nullopt) << id;
      // An unconfirmed message must keep its bytes even in an ephemeral folder. They are cleared
      // after the relay has said yes, as the second half of the test shows.
      EXPECT_FALSE(row->payload.empty()) << id;
    }
    EXPECT_TRUE(r.relay->deletes.empty());
    EXPECT_TRUE(r.logged(Level::FINE, "Scheduling retry for p1 in 10s"));

    // The retry finds the relay answering: confirmed, deleted, expunged.
    r.relay->answer = [](const auto&) { return makeReadyFuture(true); };
    // Both rows failed at the same moment with one attempt each, so their 10 s retries fall due
    // together and form one batch again, sent 500 ms later.
    r.advance(Duration::seconds(10) + kBatch);
    ASSERT_EQ(r.relay->marks.size(), 2u);
    EXPECT_EQ(r.relay->marks[1].ids, ids({"p1", "p2"}));
    for (const char* id : {"p1", "p2"}) {
      EXPECT_EQ(r.row(id)->status, InboxMessageStatus::delivered) << id;
      EXPECT_TRUE(r.row(id)->payload.empty()) << id;
    }
    ASSERT_EQ(r.relay->deletes.size(), 1u);
    EXPECT_EQ(r.relay->deletes[0], ids({"p1", "p2"}));
  }
}

// The cases drive the service through its calls and, where a state is hard to reach that way,
// write the row directly with put() before the step under test.
TEST(SFInboxService, StartSyncPruneReadsAndTheConsumersAnswers) {
  struct Case {
    const char* name;
    std::function<void(InboxRig&)> check;
  };
  const Case cases[] = {
      {"acknowledging an unknown id only warns",
       [](InboxRig& r) {
         r.arrive("m1", "trust-safety");
         const auto before = r.row("m1");
         r.run(r.inbox->acknowledgeMessage("nope"));
         // One second is twice the batch window, so a confirmation queued for the unknown id would
         // have reached the relay by now.
         r.advance(Duration::seconds(1));
         EXPECT_EQ(*r.row("m1"), *before);
         EXPECT_TRUE(r.relay->marks.empty());
         EXPECT_TRUE(r.logged(Level::WARNING, "Cannot acknowledge unknown message: nope"));
         r.run(r.inbox->reportProcessingFailed("nope", "why"));
         EXPECT_TRUE(r.logged(Level::WARNING, "Cannot report failure for unknown message: nope"));
       }},
      {"acknowledging sets seen and clears new: 16 becomes 1, 18 becomes 3",
       [](InboxRig& r) {
         r.arrive("m16", "trust-safety");
         auto m18 = *r.arrive("m18", "trust-safety");
         // 18 is the new bit 16 plus another bit, 2. Acknowledging gives 18 - 16 + 1 = 3, so flags
         // other than new and seen have to survive.
         m18.flags = 18;
         r.put(m18);
         // Moves the clock away from the arrival time, so that processedAt can match only if it
         // was taken at the acknowledgement.
         r.advance(Duration::minutes(1));
         r.run(r.inbox->acknowledgeMessage("m16"));
         r.run(r.inbox->acknowledgeMessage("m18"));
         EXPECT_EQ(r.row("m16")->flags, 1);
         EXPECT_EQ(r.row("m18")->flags, 3);
         EXPECT_EQ(r.row("m18")->status, InboxMessageStatus::acknowledged);
         EXPECT_EQ(r.row("m18")->processedAt, std::optional<DateTime>(loopNow().toLocal()));
       }},
      {"a folder without rows reads empty; other folders never appear, also when newer",
       [](InboxRig& r) {
         EXPECT_TRUE(r.run(r.inbox->getMessages("wallet/offline-payments")).empty());
         r.arrive("a-old", "folder-a");
         // The pauses give the rows distinct arrival times, which makes the expected order, newest
         // first, unambiguous.
         r.advance(Duration::seconds(1));
         r.arrive("b-new", "folder-b");
         r.advance(Duration::seconds(1));
         r.arrive("a-new", "folder-a");
         r.advance(Duration::seconds(1));
         r.arrive("b-newest", "folder-b");
         std::vector<std::string> got;
         for (const auto& m : r.run(r.inbox->getMessages("folder-a"))) got.push_back(m.bellwakeMessageId);
         // b-new lies between the two expected rows in time and b-newest after them, so a read
         // that ignored the folder would show at once.
         EXPECT_EQ(got, ids({"a-new", "a-old"}));
         EXPECT_TRUE(r.run(r.inbox->getMessages("folder-c")).empty());
       }},
      {"without a settings service the periodic sync runs every 5 minutes",
       [](InboxRig& r) {
         r.run(r.inbox->initialize());
         // initialize() runs one sync itself; the periodic ones are counted on top of it.
         EXPECT_EQ(r.countLogged("Syncing pending deliveries"), 1u);
         EXPECT_TRUE(r.logged(Level::INFO, "Initializing S&F Inbox Service"));
         EXPECT_TRUE(r.logged(Level::INFO, "S&F Inbox Service initialized"));
         EXPECT_TRUE(r.logged(Level::FINE, "No pending deliveries to sync"));
         // Stops 1 ms short of the interval, so that the next millisecond alone must bring the
         // second sync.
         r.advance(Duration::minutes(5) - Duration::milliseconds(1));
         EXPECT_EQ(r.countLogged("Syncing pending deliveries"), 1u);
         r.advance(Duration::milliseconds(1));
         EXPECT_EQ(r.countLogged("Syncing pending deliveries"), 2u);
         r.advance(Duration::minutes(5));
         EXPECT_EQ(r.countLogged("Syncing pending deliveries"), 3u);
       }},
      {"with settings the interval is theirs, and the sync re-queues acknowledged and failed rows",
       [](InboxRig& r) {
         auto settings = NotificationSettingsService::create(r.service);
         r.run(settings->loaded());
         r.run(settings->updateSettings({.deliverySyncIntervalMinutes = 7}));
         // Handed over before initialize(), so the interval of 7 minutes is already known when the
         // periodic sync starts.
         r.inbox->setNotificationSettingsService(settings);
         // One row for each of four states. Of these the sync takes up the acknowledged and the
         // failed delivery; the merely received message and the one whose processing failed are
         // not ready to be confirmed.
         for (const auto& [id, status] : {std::pair{"ack", InboxMessageStatus::acknowledged},
                                          std::pair{"failed", InboxMessageStatus::deliveryFailed},
                                          std::pair{"new", InboxMessageStatus::received},
                                          std::pair{"bad", InboxMessageStatus::processingFailed}}) {
           auto m = *r.arrive(id, "trust-safety");
           m.status = status;
           // Past the retry limit, so only the sync queues them again.
           m.deliveryAttempts = 12;
           r.put(m);
         }
         r.relay->answer = [](const auto&) { return makeReadyFuture(false); };
         r.run(r.inbox->initialize());
         EXPECT_TRUE(r.logged(Level::INFO, "Found 2 pending deliveries to sync"));
         r.advance(kBatch);
         ASSERT_EQ(r.relay->marks.size(), 1u);
         EXPECT_EQ(r.relay->marks[0].ids, ids({"ack", "failed"}));
         // Past the limit: no back-off timers, only the sync every 7 minutes.
         r.advance(Duration::minutes(7) - kBatch - Duration::milliseconds(1));
         EXPECT_EQ(r.relay->marks.size(), 1u);
         // The clock stands at 6 min 59.999 s after the start. One millisecond brings the periodic
         // sync, and the batch window then brings the second mark at 7 min 0.5 s.
         r.advance(Duration::milliseconds(1) + kBatch);
         EXPECT_EQ(r.relay->marks.size(), 2u);
       }},
      {"markers 29 days old stay, 31 days old go, kept rows are never pruned",
       [](InboxRig& r) {
         const DateTime now = loopNow().toLocal();
         // Id, folder, age in days since delivery, and whether the row must survive. d31 and
         // kept31 have the same age and differ in folder, so age alone must not decide.
         const std::tuple<const char*, const char*, std::int64_t, bool> rows[] = {
             {"d29", "wallet/payments", 29, true},
             {"d31", "wallet/payments", 31, false},
             {"kept31", "trust-safety", 31, true},
         };
         for (const auto& [id, folder, days, stays] : rows) {
           auto m = *r.arrive(id, std::string(folder));
           m.status = InboxMessageStatus::delivered;
           // Backdates the delivery instead of advancing the clock by a month. For 31 days this is
           // 744 hours before now.
           m.deliveredAt = now - Duration::hours(24 * days);
           r.put(m);
         }
         r.run(r.inbox->syncPendingDeliveries());
         // Pruning is part of the sync, so one call to it is enough to remove the old marker.
         for (const auto& [id, folder, days, stays] : rows) EXPECT_EQ(r.row(id).has_value(), stays) << id;
         EXPECT_TRUE(r.logged(Level::FINE, "Pruned 1 delivered ephemeral message marker(s)"));
       }},
      {"a reported failure keeps the payload and is not confirmed until acknowledged",
       [](InboxRig& r) {
         r.arrive("f1", "wallet/offline-payments", {3, 3});
         r.run(r.inbox->reportProcessingFailed("f1", "wallet locked"));
         EXPECT_TRUE(r.logged(Level::WARNING, "Processing failed for message: f1 - wallet locked"));
         auto row = r.row("f1");
         EXPECT_EQ(row->status, InboxMessageStatus::processingFailed);
         EXPECT_EQ(row->lastError, std::optional<std::string>("wallet locked"));
         EXPECT_EQ(row->payload, (db::Bytes{3, 3}));
         r.run(r.inbox->syncPendingDeliveries());
         // A minute is far longer than the batch window, so the empty list of marks means that the
         // sync did not queue the row.
         r.advance(Duration::minutes(1));
         EXPECT_TRUE(r.relay->marks.empty());
         // A failed processing is not final: the consumer may still acknowledge the message later,
         // and then it is confirmed like any other.
         r.run(r.inbox->acknowledgeMessage("f1"));
         r.advance(kBatch);
         ASSERT_EQ(r.relay->marks.size(), 1u);
         EXPECT_EQ(r.relay->marks[0].ids, ids({"f1"}));
       }},
      {"after dispose no timer fires and the stream is closed",
       [](InboxRig& r) {
         bool done = false;
         auto sub = r.inbox->messages().listen([](const InboxMessage&) {}, nullptr, [&] { done = true; });
         r.run(r.inbox->initialize());
         r.arrive("z1", "trust-safety");
         r.run(r.inbox->acknowledgeMessage("z1"));
         // Two timers are pending here, the periodic sync and the batch window of z1, and both
         // must stop. The rig's destructor calls dispose() again, so a second call has to be
         // harmless.
         r.inbox->dispose();
         r.advance(Duration::hours(1));
         EXPECT_TRUE(r.relay->marks.empty());
         EXPECT_TRUE(done);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InboxRig rig;
    c.check(rig);
  }
}

// One inbox object serves both identities, since it asks for the database at each operation. A
// result that was waiting during a switch belongs to neither side and must come back empty.
TEST(SFInboxService, AReadThatFinishesAfterAnIdentitySwitchIsDropped) {
  InboxRig r;
  r.arrive("mine", "wallet/offline-payments");
  // The other identity's database holds a row of the same folder.
  r.run(r.service.openIdentityDB(testing::kIdentityKey3));
  r.arrive("theirs", "wallet/offline-payments");
  // The same id as in the first identity's database. The retry at the end would find this row if
  // it carried on after the switch.
  r.arrive("mine", "elsewhere");
  r.run(r.service.openIdentityDB(testing::kIdentityKey1));

  struct Case {
    const char* name;
    bool switchMeanwhile;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no switch", false, {"mine"}},
      {"a switch while the read waits", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The switching case leaves the other identity open, so every case first returns to its
    // starting point.
    r.run(r.service.openIdentityDB(testing::kIdentityKey1));
    r.databases->hold = true;
    Future<std::vector<InboxMessage>> reading = r.inbox->getMessages("wallet/offline-payments");
    // Runs the read as far as it can go. That it is still incomplete proves it is waiting at the
    // held opening, so the switch really falls in the middle.
    r.loop().runUntilIdle();
    ASSERT_FALSE(reading.isCompleted());
    // The switch goes to the database service directly and not through the held source, so the
    // hold does not block it.
    if (c.switchMeanwhile) r.run(r.service.openIdentityDB(testing::kIdentityKey3));
    // The waiting open now gets the current database. After a switch that is the other identity's,
    // which has the row "theirs" in this very folder, yet the expected result is empty.
    r.databases->release();
    std::vector<std::string> got;
    for (const auto& m : r.run(reading)) got.push_back(m.bellwakeMessageId);
    EXPECT_EQ(got, c.expected);
  }
  // A retry whose read crossed a switch queues nothing of the other identity.
  r.run(r.service.openIdentityDB(testing::kIdentityKey1));
  r.relay->answer = [](const auto&) { return makeReadyFuture(false); };
  r.run(r.inbox->acknowledgeMessage("mine"));
  r.advance(kBatch);
  ASSERT_EQ(r.relay->marks.size(), 1u);
  // Set after the first mark is recorded, so that the batch itself reads freely and the retry is
  // what gets stuck on its read.
  r.databases->hold = true;
  r.advance(Duration::seconds(10));
  r.run(r.service.openIdentityDB(testing::kIdentityKey3));
  r.databases->release();
  // Longer than the batch window, so an id queued by the released retry would have produced a
  // second mark.
  r.advance(Duration::seconds(1));
  EXPECT_EQ(r.relay->marks.size(), 1u);
}

TEST(SFInboxService, ConnectHandsItselfToTheRelayRoutingAndCountsWhatItStored) {
  InboxRig r;
  // The relay fake now shares ownership of the inbox; the rig's destructor drops that reference
  // before it disposes of the inbox.
  r.inbox->connect();
  ASSERT_EQ(r.relay->routed, r.inbox);
  auto mail = testing::relayMail("routed", "trust-safety");
  // Goes through the interface that the relay holds: true means a row was stored, false that the
  // id was already known, and a null event is an error, not a false.
  EXPECT_TRUE(r.run(r.relay->routed->processIncomingMessage(mail)));
  EXPECT_FALSE(r.run(r.relay->routed->processIncomingMessage(mail)));
  EXPECT_THROW(r.run(r.relay->routed->processIncomingMessage(nullptr)), Error);
}

TEST(SFInboxService, WithoutAnOpenIdentityDatabaseEveryOperationFailsWithTheNotOpenError) {
  InboxRig r;
  r.run(r.service.closeAll());
  const std::string notOpen = "Identity Db database not initialized. Call openIdentityDB() first.";
  // Generic because the operations return futures of different types. The operation starts while
  // the argument is evaluated, outside the error-catching call, so its error has to arrive through
  // the future and not be thrown at the start.
  auto errorOf = [&](auto future) { return app::testing::dbServiceErrorOf([&] { r.run(std::move(future)); }); };
  // Looks for the text inside the message, so wording added around it does not matter.
  EXPECT_NE(errorOf(r.inbox->processIncomingMessage(testing::relayMail("m", "x"))).find(notOpen), std::string::npos);
  EXPECT_NE(errorOf(r.inbox->acknowledgeMessage("m")).find(notOpen), std::string::npos);
  EXPECT_NE(errorOf(r.inbox->getMessages("x")).find(notOpen), std::string::npos);
  EXPECT_NE(errorOf(r.inbox->syncPendingDeliveries()).find(notOpen), std::string::npos);
}

}  // namespace
}  // namespace qm::app::inbox_services
