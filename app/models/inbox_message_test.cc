/*
 * Checks the inbox records against real database files: folder rule, flag bits, status names,
 * field round trips, repeated arrivals, pruning and filters. Most tests build messages with the
 * fixture's `arrival`, change the fields that matter, store them and compare what reads back. Most
 * are driven by tables of cases, with the case named in the failure text. Asynchronous functions
 * go through `run`, which turns the virtual-clock loop until the result is there.
 */
#include "app/models/inbox_message.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/models/identity_records_test_support.h"
#include "platform/db/db_errors.h"

namespace qm::app {
namespace {

using testing::IdentityRecordsTest;

class InboxMessageTest : public IdentityRecordsTest {
 protected:
  // Sender, payload, priority and arrival time are fixed, so messages made here differ only by id
  // and folder. The default folder is a kept one, so a test that needs an ephemeral row must name
  // a folder or pass none.
  InboxMessage arrival(std::string id, std::optional<std::string> folder = "trust-safety") {
    return InboxMessage::arrived(std::move(id), "12D3KooWSender", db::Bytes{1, 2, 3}, std::move(folder), 5,
                                 DateTime::utc(2026, 4, 1, 9));
  }
};

TEST_F(InboxMessageTest, EphemeralFoldersAreThoseWithoutAFolderOrWithAnEphemeralPrefix) {
  struct Case {
    std::optional<std::string> folder;
    bool ephemeral;
  };
  // The pairs mark the edges of the rule: text running on after a prefix still matches, whereas a
  // different letter case, or a prefix that is not at the very start, does not.
  const Case cases[] = {
      {std::nullopt, true},
      {"wallet/payments", true},
      {"wallet/payments/mainnet", true},
      {"wallet/paymentsAndMore", true},
      {"wallet/offline-payments/regtest", true},
      {"signal/prekeys/mainnet", true},
      {"spaces/invitations", true},
      {"bsv/tx-status", true},
      {"wallet/payment-results", false},
      {"wallet/payment-results/mainnet", false},
      {"trust-safety", false},
      {"", false},
      {"Wallet/payments", false},
      {"x/wallet/payments", false},
  };
  for (const auto& c : cases) {
    const std::string label = c.folder.value_or("(no folder)");
    EXPECT_EQ(InboxMessage::isEphemeralFolder(c.folder), c.ephemeral) << label;
    // Also goes through `arrived`, which moves the folder into the message; the mark would be
    // wrong if it were worked out after that move.
    EXPECT_EQ(arrival("m", c.folder).ephemeral, c.ephemeral) << label;
  }
}

TEST_F(InboxMessageTest, FlagsReadAsTheirBitsAndAcknowledgementLeavesOnlySeen) {
  struct Case {
    std::int64_t flags;
    bool seen;
    bool flagged;
    bool deleted;
  };
  // Each number is a sum of bits: 17 is arrived and seen (16 + 1), 6 is flagged and deleted (2 +
  // 4). The arrival bit has no getter here, so 16 reads as false three times.
  const Case cases[] = {
      {16, false, false, false}, {17, true, false, false}, {1, true, false, false},
      {6, false, true, true},    {0, false, false, false},
  };
  for (const auto& c : cases) {
    InboxMessage m = arrival("flags-" + std::to_string(c.flags));
    m.flags = c.flags;
    inboxMessages(*identityDb_).put(m);
    // `put` has filled in `m.id`, which makes this lookup possible.
    auto back = inboxMessages(*identityDb_).get(m.id);
    ASSERT_TRUE(back.has_value()) << c.flags;
    EXPECT_EQ(back->isSeen(), c.seen) << c.flags;
    EXPECT_EQ(back->isFlagged(), c.flagged) << c.flags;
    EXPECT_EQ(back->isDeleted(), c.deleted) << c.flags;
    // The stored derived columns agree with the getters.
    auto row = identityDb_->collection("InboxMessage").get(m.id);
    EXPECT_EQ(row->get("isSeen"), db::DbValue(c.seen)) << c.flags;
    EXPECT_EQ(row->get("isFlagged"), db::DbValue(c.flagged)) << c.flags;
    EXPECT_EQ(row->get("isDeleted"), db::DbValue(c.deleted)) << c.flags;
  }

  InboxMessage m = arrival("ack");
  EXPECT_EQ(m.flags, 16);
  // Starts with the seen bit already set: 17 stays 17 when that bit is added and becomes 1 when 16
  // is cleared. The fresh message below starts at 16 and must end at the same value.
  m.flags = 17;
  const DateTime later = DateTime::utc(2026, 4, 1, 10);
  m.acknowledge(later);
  EXPECT_EQ(m.flags, 1);
  EXPECT_EQ(m.status, InboxMessageStatus::acknowledged);
  EXPECT_EQ(m.processedAt, later);
  InboxMessage fresh = arrival("ack2");
  fresh.acknowledge(later);
  EXPECT_EQ(fresh.flags, 1);
}

TEST_F(InboxMessageTest, AStatusNameThisVersionDoesNotKnowReadsAsReceived) {
  struct Case {
    const char* stored;
    InboxMessageStatus expected;
  };
  // Known names come back as themselves. The others, including "Delivered" with its capital
  // letter, must fall back without an error.
  const Case cases[] = {
      {"deliveryFailed", InboxMessageStatus::deliveryFailed},
      {"processingFailed", InboxMessageStatus::processingFailed},
      {"archived", InboxMessageStatus::received},
      {"Delivered", InboxMessageStatus::received},
      {"", InboxMessageStatus::received},
  };
  auto rows = identityDb_->collection("InboxMessage");
  for (const auto& c : cases) {
    InboxMessage m = arrival(std::string("status-") + c.stored);
    inboxMessages(*identityDb_).put(m);
    // The status is overwritten through the untyped collection, because a typed write stores only
    // names of existing enumerators. The row keeps its id, so the second put replaces it.
    db::Row row = *rows.get(m.id);
    row.set("status", std::string(c.stored));
    rows.put(row);
    EXPECT_EQ(inboxMessages(*identityDb_).get(m.id)->status, c.expected) << c.stored;
  }
  std::ostringstream text;
  text << InboxMessageStatus::deliveryFailed;
  // Streamed text carries the type name in front, unlike the bare name stored in the database.
  EXPECT_EQ(text.str(), "InboxMessageStatus.deliveryFailed");
}

TEST_F(InboxMessageTest, EveryFieldRoundTripsAndTimesReadBackAsTheSameLocalInstant) {
  for (const char* zone : testing::kZones) {
    testing::TzGuard tz(zone);
    InboxMessage m = arrival(std::string("round-") + zone, "wallet/offline-payments/mainnet");
    // In zones that move their clocks forward that night, such as New York, 02:30 does not exist
    // on this day, so the value tests how a skipped local time survives storage.
    m.receivedAt = DateTime::local(2026, 3, 8, 2, 30, 0, 1, 2);
    // In New York this instant is 01:30 for the second time that night. A store that kept only the
    // local clock reading could not tell it from the first, an hour earlier.
    m.processedAt = DateTime::utc(2026, 11, 1, 6, 30);
    m.deliveredAt = DateTime::utc(2026, 11, 1, 6, 31, 0, 0, 9);
    m.status = InboxMessageStatus::delivered;
    m.lastError = "relay down";
    m.deliveryAttempts = 3;
    inboxMessages(*identityDb_).put(m);
    auto back = inboxMessageByBellwakeId(*identityDb_, m.bellwakeMessageId);
    ASSERT_TRUE(back.has_value()) << zone;
    // Two of the times were written as UTC and read back as local, so this equality relies on
    // times being compared by instant; the checks below confirm the change of form.
    EXPECT_EQ(*back, m) << zone;
    EXPECT_FALSE(back->receivedAt.isUtc()) << zone;
    EXPECT_FALSE(back->deliveredAt->isUtc()) << zone;
  }
}

TEST_F(InboxMessageTest, ASecondArrivalOfAStoredIdWritesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> folder;
    InboxMessageStatus status;
    InboxArrivalOutcome expected;
  };
  // The second and third cases are both delivered and differ only in folder, which shows that the
  // marker answer depends on the ephemeral mark too.
  const Case cases[] = {
      {"delivery failed", "trust-safety", InboxMessageStatus::deliveryFailed, InboxArrivalOutcome::duplicateRetry},
      {"ephemeral marker", "wallet/payments", InboxMessageStatus::delivered, InboxArrivalOutcome::duplicateMarker},
      {"kept delivered", "trust-safety", InboxMessageStatus::delivered, InboxArrivalOutcome::duplicate},
      {"received", "trust-safety", InboxMessageStatus::received, InboxArrivalOutcome::duplicate},
  };
  for (const auto& c : cases) {
    InboxMessage stored = arrival(std::string("dup-") + c.name, c.folder);
    stored.status = c.status;
    stored.deliveryAttempts = 2;
    stored.lastError = "relay down";
    // The status set above is stored as given: recording does not reset the fields of the message
    // it receives.
    InboxArrival first = run(recordInboxArrival(identityDb_, stored));
    ASSERT_EQ(first.outcome, InboxArrivalOutcome::stored) << c.name;
    const std::int64_t rowsBefore = inboxMessages(*identityDb_).count();

    InboxMessage again = arrival(std::string("dup-") + c.name, c.folder);
    // A different payload makes an overwrite visible: the stored row must still hold bytes 1, 2, 3
    // afterwards.
    again.payload = db::Bytes{9};
    // The first arrival is already complete, so this one is answered by the lookup before the
    // write scope, not by the one inside it.
    InboxArrival second = run(recordInboxArrival(identityDb_, again));
    EXPECT_EQ(second.outcome, c.expected) << c.name;
    EXPECT_EQ(second.message, first.message) << c.name;
    EXPECT_EQ(inboxMessages(*identityDb_).count(), rowsBefore) << c.name;
    EXPECT_EQ(*inboxMessages(*identityDb_).get(first.message.id), first.message) << c.name;
  }
}

TEST_F(InboxMessageTest, ADuplicateMessageIdFailsTheWrite) {
  InboxMessage first = arrival("same-id");
  inboxMessages(*identityDb_).put(first);
  InboxMessage second = arrival("same-id");
  EXPECT_THROW(inboxMessages(*identityDb_).put(second), db::UniqueViolationError);
  EXPECT_EQ(inboxMessages(*identityDb_).count(), 1);
  // A failed put leaves the entity without an id, so it still counts as new and does not point at
  // the first row.
  EXPECT_EQ(second.id, db::kAutoIncrement);
  // Ids differing in case are two messages.
  InboxMessage other = arrival("SAME-ID");
  inboxMessages(*identityDb_).put(other);
  EXPECT_EQ(inboxMessages(*identityDb_).count(), 2);
}

TEST_F(InboxMessageTest, PruningTakesOnlyDeliveredEphemeralRowsStrictlyOlderThan30Days) {
  for (const char* zone : testing::kZones) {
    testing::TzGuard tz(zone);
    // The ids repeat for each zone, so rows left from the previous round would break the unique
    // index.
    inboxMessages(*identityDb_).clear();
    // Thirty days back from here crosses the autumn clock change in some zones, where a limit
    // counted in calendar days would differ by an hour from one counted in elapsed time.
    const DateTime now = DateTime::local(2026, 11, 1, 12);
    const DateTime cutoff = now - Duration::seconds(30LL * 24 * 3600);
    struct Case {
      const char* id;
      std::optional<std::string> folder;
      InboxMessageStatus status;
      std::optional<DateTime> deliveredAt;
      bool taken;
    };
    // Only two of the six rows go. The first two sit on either side of the strict limit, one
    // microsecond apart, and each of the last three fails exactly one of the pruning conditions.
    const Case cases[] = {
        {"exactly 30 days", "wallet/payments", InboxMessageStatus::delivered, cutoff, false},
        {"a microsecond older", "wallet/payments", InboxMessageStatus::delivered,
         cutoff - Duration::microseconds(1), true},
        {"a year older", std::nullopt, InboxMessageStatus::delivered, cutoff - Duration::hours(24 * 365), true},
        {"kept folder", "trust-safety", InboxMessageStatus::delivered, cutoff - Duration::hours(1), false},
        {"not delivered", "wallet/payments", InboxMessageStatus::deliveryFailed, cutoff - Duration::hours(1), false},
        {"no delivery time", "wallet/payments", InboxMessageStatus::delivered, std::nullopt, false},
    };
    for (const auto& c : cases) {
      InboxMessage m = arrival(c.id, c.folder);
      m.status = c.status;
      m.deliveredAt = c.deliveredAt;
      inboxMessages(*identityDb_).put(m);
    }
    std::int64_t taken = run(pruneDeliveredInboxMarkers(identityDb_, now));
    std::int64_t expectedTaken = 0;
    for (const auto& c : cases) {
      expectedTaken += c.taken ? 1 : 0;
      // Looks up each row by its message id, so a right total with the wrong rows deleted would
      // still fail.
      EXPECT_EQ(inboxMessageByBellwakeId(*identityDb_, c.id).has_value(), !c.taken) << zone << ": " << c.id;
    }
    EXPECT_EQ(taken, expectedTaken) << zone;
  }
}

TEST_F(InboxMessageTest, FiltersSelectByStatusFolderAndEphemeral) {
  struct Row {
    const char* id;
    std::optional<std::string> folder;
    InboxMessageStatus status;
  };
  const Row rows[] = {
      {"a", "trust-safety", InboxMessageStatus::received},
      {"b", "trust-safety", InboxMessageStatus::processingFailed},
      {"c", "wallet/offline-payments", InboxMessageStatus::received},
      {"d", "trust-safety", InboxMessageStatus::acknowledged},
  };
  for (const auto& r : rows) {
    InboxMessage m = arrival(r.id, r.folder);
    m.status = r.status;
    inboxMessages(*identityDb_).put(m);
  }
  auto inbox = inboxMessages(*identityDb_);
  // Joins the message ids into one string, so a comparison covers both which rows were found and
  // their order.
  auto ids = [&](db::Query q) {
    std::string out;
    for (const auto& m : inbox.findAll(q)) out += m.bellwakeMessageId;
    return out;
  };
  // Row "c" has a matching status but another folder, and "d" the right folder but another status;
  // both drop out because filters on one query must all hold.
  EXPECT_EQ(ids(inbox.query()
                    .filter(inboxFolderPathEqualTo("trust-safety"))
                    .filter(inboxStatusEither(InboxMessageStatus::received, InboxMessageStatus::processingFailed))),
            "ab");
  EXPECT_EQ(ids(inbox.query().filter(inboxEphemeralEqualTo(true))), "c");
  EXPECT_EQ(ids(inbox.query().filter(inboxStatusEqualTo(InboxMessageStatus::acknowledged))), "d");
}

}  // namespace
}  // namespace qm::app
