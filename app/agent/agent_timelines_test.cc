/*
 * Checks the three timelines by comparing whole lists of steps, with title, detail and stage,
 * against the English text expected. The fixture fixes the time zone, the language and the moment
 * now, so that day times such as "09:00" and "Yesterday 18:05" come out the same on each computer.
 * Small builders make transactions and requests with shared defaults, and each case changes just
 * the fields it is about. The request and approval tests run through tables of cases, where a
 * failure prints the case's name and the steps it got.
 */
#include "app/agent/agent_timelines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/agent/agent_approvals.h"
#include "app/l10n/catalogue.h"
#include "app/models/agent_draft.h"
#include "app/l10n/formats.h"
#include "app/services/wallet_query_service.h"
#include "testing/tz_guard.h"

namespace qm::app::agent {
namespace agent_timelines_test {

// The catalogue lookup is dereferenced at once, so the "en" catalogue must be there for these
// tests to run at all.
l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// Local times of a UTC zone so the day times read plainly.
DateTime at(int day, int hour, int minute = 0) { return DateTime::local(2026, 6, day, hour, minute); }
// Mid-month, so kToday - 1 is a valid day of the same month for the "Yesterday" cases.
const int kToday = 15;

// The default wallet is the one request() uses, so a payment names its wallet in the detail only
// when a test passes another id.
TransactionInfo tx(std::string txid, std::int64_t sats, DateTime time, std::string walletId = "w-agent") {
  TransactionInfo t;
  t.txid = std::move(txid);
  t.walletId = std::move(walletId);
  t.isIncoming = true;
  t.amount = BigInt(sats);
  t.time = time;
  return t;
}

// Open from 09:00 to 21:00 on the test day, with the fixture's now at 12:00 in between. No amount
// means the payer may send any. The cancelled and paid times stay unset, and a test that needs
// them sets them itself.
PaymentRequest request(std::optional<std::int64_t> amount, std::string status = "open") {
  PaymentRequest r;
  r.ref = "K7Q2M9XA";
  r.walletId = "w-agent";
  r.link = "quillmoor:pay";
  r.createdAt = at(kToday, 9);
  r.expiresAt = at(kToday, 21);
  r.amountSats = amount;
  r.status = std::move(status);
  return r;
}

// Plays the WalletNamer: two known ids, and the removed-wallet text for any other, such as
// "w-gone".
std::string name(std::string_view id) {
  if (id == "w-agent") return "Agent wallet";
  if (id == "w-day") return "Everyday";
  return "a removed wallet";
}

// One line per step, as in "done Request made [09:00]", so that a failed comparison can be read.
std::string describe(const std::vector<TimelineStep>& steps) {
  std::string out;
  for (const auto& s : steps) out += std::string(wallet::enumName(s.stage)) + " " + s.title + " [" + s.detail + "]\n";
  return out;
}

class TimelinesTest : public ::testing::Test {
 protected:
  // Must stay the first member. Members are initialised in the order they are declared, and now is
  // a local time, so the zone has to be set before it is worked out.
  qm::testing::TzGuard tz{"UTC0"};
  l10n::Formats formats = english();
  const DateTime now = at(kToday, 12);
  // Each id starts and ends with its own four characters, so the shortened forms, such as
  // "aaaa…1111", tell the three apart.
  const std::string aTxid = "aaaa0000000000000000000000001111";
  const std::string bTxid = "bbbb0000000000000000000000002222";
  const std::string cTxid = "cccc0000000000000000000000003333";

  std::vector<TimelineStep> of(const PaymentRequest& r, const std::vector<TransactionInfo>& txs) {
    return requestTimeline(formats, r, txs, name, now);
  }
};

// The edge is between 14 and 15 characters: 14 come back whole, 15 are cut to the first and last
// 4. An empty id stays empty.
TEST_F(TimelinesTest, ShortTxid) {
  EXPECT_EQ(shortTxid("abcd0123456789ef"), "abcd…89ef");
  EXPECT_EQ(shortTxid("12345678901234"), "12345678901234");  // 14: whole
  EXPECT_EQ(shortTxid("123456789012345"), "1234…2345");
  EXPECT_EQ(shortTxid(""), "");
}

TEST_F(TimelinesTest, RequestTimelines) {
  // Works on a copy of the request. paidSats is set by hand and need not match the transactions:
  // the part-paid titles come from the loaded transactions, while paidSats settles the wording of
  // an expired request.
  auto paidBy = [&](PaymentRequest r, std::vector<std::string> txids, std::int64_t sats) {
    r.paidTxids = std::move(txids);
    r.paidSats = sats;
    return r;
  };
  // The three differ in amount, time and wallet: 400 at 10:00 into the request's own wallet, 300
  // at 11:00 into another known one, and 600 at 10:30 into a removed one.
  const std::vector<TransactionInfo> txs = {
      tx(aTxid, 400, at(kToday, 10)),
      tx(bTxid, 300, at(kToday, 11), "w-day"),
      tx(cTxid, 600, at(kToday, 10, 30), "w-gone"),
  };

  auto agentMade = request(1'000);
  agentMade.clientName = "Research bot";
  // 400 at 10:00 and 600 at 10:30 make up the 1,000. The cancellation at 10:15 falls between them,
  // so the payment that completes the request comes too late.
  auto paidLateCancelled = paidBy(request(1'000, "paid"), {aTxid, cTxid}, 1'000);
  paidLateCancelled.cancelledAt = at(kToday, 10, 15);
  paidLateCancelled.paidAt = at(kToday, 10, 30);
  // Expiry is moved to 09:30, before the payment at 10:00. With no cancelled time set, the
  // lateness has to be put down to the expiry.
  auto paidLateExpired = paidBy(request(400, "paid"), {aTxid}, 400);
  paidLateExpired.expiresAt = at(kToday, 9, 30);
  paidLateExpired.paidAt = at(kToday, 10);
  auto paidOnTime = paidBy(request(400, "paid"), {aTxid}, 400);
  paidOnTime.paidAt = at(kToday, 10);
  // Cancelled the day before the fixture's now, so the detail must carry "Yesterday" in front of
  // the time.
  auto cancelled = request(1'000, "cancelled");
  cancelled.cancelledAt = at(kToday - 1, 18, 5);

  struct Case {
    const char* name;
    PaymentRequest request;
    std::vector<TimelineStep> steps;
  };
  // Several cases pass their txids out of order on purpose. In the 400 then 300 case the later
  // payment is listed first, so the steps match only if they are sorted by time before the sum
  // runs. The unknown "ffff" id is listed last and must still come first, without adding to the
  // 400.
  const Case cases[] = {
      {"open without payments, an amount",
       agentMade,
       {{"Request made", "09:00 · by Research bot", StepStage::done},
        {"Waiting for the payer", "", StepStage::now},
        {"Paid in full", "Expires 21:00", StepStage::todo}}},
      {"open without payments, any amount",
       request(std::nullopt),
       {{"Request made", "09:00", StepStage::done},
        {"Waiting for the payer", "", StepStage::now},
        {"Paid", "Expires 21:00", StepStage::todo}}},
      {"400 then 300, one into another wallet",
       paidBy(request(1'000), {bTxid, aTxid}, 700),
       {{"Request made", "09:00", StepStage::done},
        {"Part paid: 400 of 1,000 sats", "10:00 · txid aaaa…1111", StepStage::done},
        {"Part paid: 700 of 1,000 sats", "11:00 · txid bbbb…2222 · into Everyday", StepStage::done},
        {"Paid in full", "Expires 21:00", StepStage::todo}}},
      {"600 then 600 into a removed wallet",
       paidBy(request(1'000), {cTxid, cTxid}, 1'200),
       {{"Request made", "09:00", StepStage::done},
        {"Part paid: 600 of 1,000 sats", "10:30 · txid cccc…3333 · into a removed wallet", StepStage::done},
        {"Received 600 sats", "10:30 · txid cccc…3333 · into a removed wallet", StepStage::done},
        {"Paid in full", "Expires 21:00", StepStage::todo}}},
      {"an unknown txid first, adding nothing",
       paidBy(request(1'000), {aTxid, "ffff000000000000000000000000ffff"}, 400),
       {{"Request made", "09:00", StepStage::done},
        {"Payment received", "txid ffff…ffff", StepStage::done},
        {"Part paid: 400 of 1,000 sats", "10:00 · txid aaaa…1111", StepStage::done},
        {"Paid in full", "Expires 21:00", StepStage::todo}}},
      {"any amount, one payment",
       paidBy(request(std::nullopt), {aTxid}, 400),
       {{"Request made", "09:00", StepStage::done},
        {"Received 400 sats", "10:00 · txid aaaa…1111", StepStage::done},
        {"Paid", "Expires 21:00", StepStage::todo}}},
      {"paid after it was cancelled",
       paidLateCancelled,
       {{"Request made", "09:00", StepStage::done},
        {"Part paid: 400 of 1,000 sats", "10:00 · txid aaaa…1111", StepStage::done},
        {"Received 600 sats", "10:30 · txid cccc…3333 · into a removed wallet", StepStage::done},
        {"Paid in full, late", "10:30 · after it was cancelled", StepStage::done}}},
      {"paid after it expired",
       paidLateExpired,
       {{"Request made", "09:00", StepStage::done},
        {"Received 400 sats", "10:00 · txid aaaa…1111", StepStage::done},
        {"Paid in full, late", "10:00 · after it expired", StepStage::done}}},
      {"paid in time",
       paidOnTime,
       {{"Request made", "09:00", StepStage::done},
        {"Received 400 sats", "10:00 · txid aaaa…1111", StepStage::done},
        {"Paid in full", "10:00", StepStage::done}}},
      {"paid without a paid time",
       paidBy(request(400, "paid"), {}, 400),
       {{"Request made", "09:00", StepStage::done}, {"Paid in full", "", StepStage::done}}},
      {"expired unpaid",
       request(1'000, "expired"),
       {{"Request made", "09:00", StepStage::done}, {"Expired unpaid", "21:00", StepStage::todo}}},
      {"expired part paid",
       paidBy(request(1'000, "expired"), {aTxid}, 400),
       {{"Request made", "09:00", StepStage::done},
        {"Part paid: 400 of 1,000 sats", "10:00 · txid aaaa…1111", StepStage::done},
        {"Expired, part paid", "21:00", StepStage::todo}}},
      {"cancelled yesterday",
       cancelled,
       {{"Request made", "09:00", StepStage::done}, {"Cancelled", "Yesterday 18:05", StepStage::todo}}},
      {"cancelled without a time",
       request(1'000, "cancelled"),
       {{"Request made", "09:00", StepStage::done}, {"Cancelled", "", StepStage::todo}}},
  };
  for (const auto& c : cases) {
    const auto steps = of(c.request, txs);
    // Compares with TimelineStep's own equality, so a wrong stage fails the case just as a wrong
    // word does.
    EXPECT_EQ(steps, c.steps) << c.name << "\n" << describe(steps);
  }
}

// Moves now around a fixed answer-by time of 12:10. The asked step must read 12:00 in each case,
// as it depends on the answer-by time and not on now.
TEST_F(TimelinesTest, ApprovalTimelineAroundTheAnswerByTime) {
  AgentApprovalRequest::Fields fields;
  fields.clientName = "Research bot";
  fields.amountSats = 6'000;
  fields.expiresAt = at(kToday, 12, 10);  // asked at 12:00
  const AgentApprovalRequest request(fields);
  struct Case {
    const char* name;
    DateTime now;
    std::string waitingDetail;
  };
  // 12:08 plus 55 seconds leaves 65 seconds, written as 1:05. The last two cases fix the edge: at
  // 12:10:00 the countdown still shows 0:00, and one second later the time is up.
  const Case cases[] = {
      {"just asked", at(kToday, 12), "Answer within 10:00"},
      {"with 65 seconds left", at(kToday, 12, 8) + Duration::seconds(55), "Answer within 1:05"},
      {"exactly at the answer-by time", at(kToday, 12, 10), "Answer within 0:00"},
      {"one second past it", at(kToday, 12, 10) + Duration::seconds(1), "Time is up"},
  };
  for (const auto& c : cases) {
    const std::vector<TimelineStep> expected = {{"Asked by Research bot", "12:00", StepStage::done},
                                                {"Waiting for your answer", c.waitingDetail, StepStage::now},
                                                {"Paid", "", StepStage::todo}};
    const auto steps = approvalTimeline(formats, request, c.now);
    EXPECT_EQ(steps, expected) << c.name << "\n" << describe(steps);
  }
}

// Created yesterday and waiting until today, each at 13:30, so the first time carries "Yesterday"
// and the second is a bare time.
TEST_F(TimelinesTest, DraftTimelineIsTheSameWhateverTheStatus) {
  AgentDraft draft;
  draft.draftId = "dr-1";
  draft.clientName = "Shopping agent";
  draft.createdAt = at(kToday - 1, 13, 30);
  draft.expiresAt = at(kToday, 13, 30);
  const std::vector<TimelineStep> expected = {{"Prepared by Shopping agent", "Yesterday 13:30", StepStage::done},
                                              {"Waiting for you to send", "Waits until 13:30", StepStage::now},
                                              {"Sent", "", StepStage::todo}};
  // The same draft goes through with each status in turn and must give the same three steps, which
  // would fail if draftTimeline began to read the status.
  for (const char* status : {"waiting", "sent", "declined"}) {
    draft.status = status;
    const auto steps = draftTimeline(formats, draft, now);
    EXPECT_EQ(steps, expected) << status << "\n" << describe(steps);
  }
}

}  // namespace agent_timelines_test
}  // namespace qm::app::agent
