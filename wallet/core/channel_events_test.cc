/*
 * Checks that payment channel events keep their content through the journal, that their map form
 * uses the expected keys and kinds of value, and that reading fills in defaults or refuses bad
 * input. One table of sample events feeds both the journal test and the written-form test. The
 * journal test stores the samples, reopens the store, reads them back as events and also decodes
 * the raw rows. The reading tests skip storage: they take an event's map, change a key and pass it
 * to a registry, which must have the channel types registered first. A last test covers command
 * ids and the lists that commands hold.
 */
#include "wallet/core/channel_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/log/errors.h"
#include "platform/value/cbor.h"
#include "runtime/journal_records.h"
#include "runtime/journal_test_support.h"
#include "wallet/core/channel_commands.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;

// One event to try, with what is needed to judge it after its concrete class is hidden behind
// EventPtr. The name appears in failure messages and is a map key in WrittenForms, so it has to be
// unique: a duplicate would overwrite the earlier entry.
struct Sample {
  std::string name;
  EventPtr event;
  // Holds sameEvent for the concrete class, since a loop over samples sees only the base type.
  std::function<bool(const runtime::Event&, const runtime::Event&)> same;
  std::vector<std::string> nullKeys;    // written as null here
  std::vector<std::string> absentKeys;  // left out here
};

// True only if both events are of class E and agree in their own fields and in the envelope. The
// fields are compared through the E::Fields base, which knows nothing of channel id, event id,
// timestamp, version or metadata, so those are compared one by one.
template <class E>
bool sameEvent(const runtime::Event& a, const runtime::Event& b) {
  const auto* x = dynamic_cast<const E*>(&a);
  const auto* y = dynamic_cast<const E*>(&b);
  // These null checks come first so that an event of another class gives false instead of a null
  // dereference further along.
  return x != nullptr && y != nullptr &&
         static_cast<const typename E::Fields&>(*x) == static_cast<const typename E::Fields&>(*y) &&
         x->channelId() == y->channelId() && x->eventId() == y->eventId() && x->timestamp() == y->timestamp() &&
         x->version() == y->version() && Value(x->persistableMetadata()) == Value(y->persistableMetadata());
}

// Every class, with its optional fields set and (where it has any) unset.
std::vector<Sample> everyChannelEvent(const std::string& c) {
  std::vector<Sample> out;
  int n = 0;
  // E appears only inside E::Fields, where it can't be deduced, so calls have to name it with
  // add.template operator()<E>(...). Knowing E is also what lets the braces at each call use the
  // field names.
  auto add = [&]<class E>(std::string name, typename E::Fields fields, std::vector<std::string> nulls = {},
                          std::vector<std::string> absent = {}) {
    ++n;
    // Versions follow the order of the table, starting at 1. Inserting a sample in the middle
    // therefore shifts the version of each later one, and also which of them get metadata.
    runtime::EventOptions options{.version = n};
    // Every third sample carries metadata, so both empty and filled metadata make the trip:
    // "accepted" is sample 3 and gets "corr-3", while "accepted bare" is sample 4 and gets none.
    if (n % 3 == 0) options.metadata.set("correlationId", Value("corr-" + std::to_string(n)));
    out.push_back({std::move(name), std::make_shared<const E>(c, std::move(fields), std::move(options)),
                   &sameEvent<E>, std::move(nulls), std::move(absent)});
  };
  const std::string tx(64, 'a');
  // Thirty digits, far beyond 64 bits, so an amount that passed through a machine integer anywhere
  // would come back changed.
  const BigInt big = BigInt::parse("123456789012345678901234567890");
  add.template operator()<ChannelRequestedEvent>(
      "requested", {.walletId = "w1", .clientPeerId = "", .serverPeerId = "peerS", .clientPubKeyHex = "02aa",
                    .clientAddressB58 = "1Client", .derivationIndex = 4, .fundingAmountSats = big,
                    .lockTimeUnix = 1'800'000'000, .context = "coffee", .counterpartyMarker = "bob"});
  add.template operator()<ChannelRequestedEvent>("requested bare", {.walletId = "w1", .fundingAmountSats = 5},
                                                 {"context", "counterpartyMarker"});
  add.template operator()<ChannelAcceptedEvent>(
      "accepted", {.walletId = "w2", .clientPeerId = "peerC", .serverPeerId = "peerS", .clientPubKeyHex = "02aa",
                   .clientAddressB58 = "1Client", .serverPubKeyHex = "03bb", .serverAddressB58 = "1Server",
                   .derivationIndex = 9, .fundingAmountSats = 10'000, .lockTimeUnix = 1'800'000'000,
                   .context = "tea", .counterpartyMarker = "alice"});
  add.template operator()<ChannelAcceptedEvent>("accepted bare", {.walletId = "w2"},
                                                {"serverPeerId", "context", "counterpartyMarker"});
  add.template operator()<ChannelRejectedEvent>("rejected", {.reason = "no thanks"});
  add.template operator()<ServerAcceptanceRecordedEvent>("server acceptance",
                                                         {.serverPubKeyHex = "03bb", .serverAddressB58 = "1S"});
  add.template operator()<RefundBuiltEvent>(
      "refund built", {.fundingTxId = tx, .fundingOutputIndex = 1, .fundingTxHex = "0100", .refundTxHex = "0200",
                       .clientSignatureHex = "3044", .fundingInputSats = 20'000});
  add.template operator()<RefundBuiltEvent>("refund built bare", {.fundingTxId = tx}, {"fundingInputSats"});
  // This class has two shapes. The server sample sets the funding fields and refundTxHex and
  // leaves signedRefundTxHex null; the client sample below does the reverse.
  add.template operator()<RefundCountersignedEvent>(
      "countersigned server", {.serverSignatureHex = "3045", .refundTxHex = "0200", .fundingTxId = tx,
                               .fundingOutputIndex = 0, .fundingTxHex = "0100"},
      {"signedRefundTxHex"});
  add.template operator()<RefundCountersignedEvent>(
      "countersigned client", {.serverSignatureHex = "3045", .signedRefundTxHex = "0300"},
      {"refundTxHex", "fundingTxId", "fundingOutputIndex", "fundingTxHex"});
  add.template operator()<FundingBroadcastStartedEvent>("started", {.fundingTxId = tx, .attempt = 2});
  add.template operator()<FundingBroadcastFailedEvent>("broadcast failed",
                                                       {.fundingTxId = tx, .error = "timeout", .walletRecorded = true});
  add.template operator()<FundingRecordedInWalletEvent>("wallet recorded", {.fundingTxId = tx});
  add.template operator()<FundingSentEvent>(
      "sent", {.fundingTxId = tx, .fundingOutputIndex = 1, .fundingTxHex = "0100", .fundingBeefHex = "beef"});
  add.template operator()<FundingSentEvent>("sent bare", {.fundingTxId = tx}, {"fundingBeefHex"});
  add.template operator()<FundingFailedEvent>("funding failed", {.fundingTxId = tx, .reason = "double spent"});
  add.template operator()<ChannelOpenedEvent>(
      "opened", {.fundingTxId = tx, .fundingOutputIndex = 0, .fundingTxHex = "0100",
                 .fundingAncestorTxids = {std::string(64, 'b'), std::string(64, 'c')},
                 .initialClientBalanceSats = 10'000, .initialServerBalanceSats = 0, .fundingBeefHex = "beef"});
  add.template operator()<ChannelOpenedEvent>("opened bare", {.fundingTxId = tx}, {"fundingBeefHex"});
  add.template operator()<PaymentRecordedEvent>(
      "payment recorded", {.amountSats = 100, .newClientBalanceSats = 9'900, .newServerBalanceSats = 100,
                           .sequenceNumber = 1, .paymentTxHex = "0400", .paymentTxId = tx,
                           .clientSignatureHex = "3044", .purpose = "coffee", .invoiceId = "inv-1"});
  add.template operator()<PaymentRecordedEvent>("payment recorded bare", {.sequenceNumber = 2},
                                                {"purpose", "invoiceId"});
  add.template operator()<ReturnLegRecordedInWalletEvent>("return leg", {.txId = tx});
  add.template operator()<PaymentCountersignedEvent>(
      "payment countersigned", {.sequenceNumber = 3, .serverSignatureHex = "3045",
                                .fullySignedPaymentTxHex = "0500", .fullySignedPaymentTxId = tx});
  add.template operator()<PaymentAcknowledgedEvent>(
      "acknowledged", {.amountSats = 100, .sequenceNumber = 1, .newClientBalanceSats = 9'900,
                       .newServerBalanceSats = 100, .fullySignedPaymentTxHex = "0500", .serverSignatureHex = "3045"});
  add.template operator()<ChannelClosingEvent>(
      "closing", {.reason = "done", .initiator = "client", .clientBalanceSats = 9'900, .serverBalanceSats = 100});
  add.template operator()<ChannelClosingEvent>("closing bare", {.initiator = "unknown"}, {"reason"});
  add.template operator()<ChannelClosedEvent>(
      "closed", {.settlementTxId = tx, .finalClientBalanceSats = 9'700, .finalServerBalanceSats = 100,
                 .settlementTxHex = "0600"});
  // The one sample with an absent key. An unset settlementTxHex is left out of the map, whereas
  // the other optional fields listed here are written as null, hence the empty null list before
  // it.
  add.template operator()<ChannelClosedEvent>("closed bare", {.settlementTxId = tx}, {}, {"settlementTxHex"});
  add.template operator()<ChannelExpiredEvent>("expired", {.observedBy = "client", .settlementOrRefundTxId = tx});
  add.template operator()<ChannelExpiredEvent>("expired bare", {.observedBy = "server"}, {"settlementOrRefundTxId"});
  add.template operator()<RefundClaimedEvent>("refund claimed", {.refundTxId = tx, .refundAmountSats = 10'000});
  return out;
}

// The keys that open each stored map, in this order, ahead of the event's own fields. The journal
// test compares a prefix of literal length 8 with this list, so a change in its size has to be
// made there too.
const std::vector<std::string> kEnvelopeKeys{"eventId", "timestamp", "version", "metadata",
                                             "type",    "aggregateId", "aggregateType", "channelId"};

class ChannelEventJournalTest : public runtime::testing::JournalTest {
 protected:
  // Registers on the fixture's registry, which reopen() hands to the new store, so the types need
  // registering only once per test.
  ChannelEventJournalTest() { registerChannelEventTypes(*registry); }

  // Swaps in a fresh database handle and store, so later reads have to decode what was stored and
  // can't return the event objects that were handed in. The old store is closed first, and run()
  // waits for that before the database is opened again.
  void reopen() {
    run(store->close());
    database = openDatabase();
    store = std::make_shared<runtime::testing::PageCountingStore>(database, registry);
  }
};

TEST_F(ChannelEventJournalTest, EveryEventSurvivesTheJournal) {
  const std::vector<Sample> samples = everyChannelEvent("ch1");
  std::set<std::string> types;
  std::vector<EventPtr> events;
  for (const auto& s : samples) {
    types.insert(s.event->typeName());
    events.push_back(s.event);
  }
  // The set drops repeats: the full and bare samples of a class share one type name, so 30 samples
  // give 20 types. A new event class needs a sample above and a higher number here.
  EXPECT_EQ(types.size(), 20u);

  run(store->persistEvents("PaymentChannel_ch1", events, 0));
  reopen();
  const std::vector<EventPtr> read = run(store->getEvents("PaymentChannel_ch1", 0));
  // Fatal on a mismatch, because the loop below indexes the events read by sample position.
  ASSERT_EQ(read.size(), samples.size());

  auto rows = runtime::eventEnvelopes(*database);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    // Two separate checks: the first compares typed fields and envelope, the second the written
    // maps, which would also show a difference in how a value is written.
    EXPECT_TRUE(s.same(*s.event, *read[i])) << s.name;
    EXPECT_EQ(Value(read[i]->toMap()), Value(s.event->toMap())) << s.name;

    // Rows are numbered from 1 in the order stored, so sample 0 is row 1 and sample 29 is row 30.
    const auto row = rows.get(static_cast<std::int64_t>(i + 1));
    ASSERT_TRUE(row.has_value()) << s.name;
    // Decoding the payload directly, without the registry, shows the keys as written; an event
    // read back can't tell a null key from a missing one.
    const ValueMap stored = CborValues::decodeMap(row->payload());
    const std::vector<std::string> keys = stored.keys();
    // Must stop the test when it fails, as the next check steps eight keys into the vector.
    // Strictly greater, because each event has at least one key beyond the envelope.
    ASSERT_GT(keys.size(), kEnvelopeKeys.size()) << s.name;
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8), kEnvelopeKeys) << s.name;
    EXPECT_EQ(*stored.find("aggregateType"), Value("PaymentChannel")) << s.name;
    EXPECT_EQ(*stored.find("channelId"), Value("ch1")) << s.name;
    for (const auto& key : s.nullKeys) {
      // Presence is asserted before the value is looked at: a missing key is a failure here, not
      // another way to be null, and find() would have no value to point to.
      ASSERT_TRUE(stored.contains(key)) << s.name << " " << key;
      EXPECT_TRUE(stored.find(key)->isNull()) << s.name << " " << key;
    }
    for (const auto& key : s.absentKeys) EXPECT_FALSE(stored.contains(key)) << s.name << " " << key;
  }
}

TEST(ChannelEventsTest, WrittenForms) {
  auto loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
  std::map<std::string, ValueMap> forms;
  std::map<std::string, EventPtr> events;
  for (const auto& s : everyChannelEvent("ch1")) {
    forms[s.name] = s.event->toMap();
    events[s.name] = s.event;
  }
  // Amounts are written as decimal text, whatever their size, while the lock time on the next line
  // stays an integer.
  EXPECT_EQ(*forms["requested"].find("fundingAmountSats"), Value("123456789012345678901234567890"));
  EXPECT_EQ(*forms["requested"].find("lockTimeUnix"), Value(1'800'000'000));
  // Zero is written out as "0", not dropped or turned into null; likewise an empty ancestor list
  // is written as an empty list.
  EXPECT_EQ(*forms["opened"].find("initialServerBalanceSats"), Value("0"));
  EXPECT_EQ(*forms["opened bare"].find("fundingAncestorTxids"), Value::emptyList());
  EXPECT_EQ(*forms["closing"].find("type"), Value("channel.closing"));
  EXPECT_TRUE(events["requested"]->eventId().starts_with("evt_"));
  const auto& closed = dynamic_cast<const ChannelEvent&>(*events["closed"]);
  // The event's own data comes in a fixed key order and without channelId; getEventData() puts
  // channelId in front.
  EXPECT_EQ(closed.getChannelEventData().keys(),
            (std::vector<std::string>{"settlementTxId", "finalClientBalanceSats", "finalServerBalanceSats",
                                      "settlementTxHex"}));
  EXPECT_EQ(closed.getEventData().keys().front(), "channelId");

  // An opened event keeps its own list.
  std::vector<std::string> ancestors{"x"};
  ChannelOpenedEvent opened("c", {.fundingAncestorTxids = ancestors});
  ancestors.push_back("y");
  EXPECT_EQ(opened.fundingAncestorTxids, std::vector<std::string>{"x"});
}

// ---- reading ----

class ChannelEventReadingTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so the registry is ready even though it is
  // declared further down.
  ChannelEventReadingTest() { registerChannelEventTypes(registry); }

  // The stored form of `event` with `key` replaced (or removed, for none).
  static ValueMap with(const runtime::Event& event, const std::string& key, std::optional<Value> value) {
    return with(event.toMap(), key, std::move(value));
  }
  // Copies all entries but `key`, then appends the new value, so a replaced key moves to the end.
  // An empty optional removes the key, while a Value() inside it stores an explicit null; callers
  // pass {} for the first and Value() for the second.
  static ValueMap with(const ValueMap& form, const std::string& key, std::optional<Value> value) {
    ValueMapBuilder map;
    for (const auto& [k, v] : form) {
      if (k != key) map.set(k, v);
    }
    if (value) map.set(key, *value);
    return std::move(map).build();
  }

  // Virtual time stands still during a test, so a timestamp filled in while reading can be
  // compared exactly with loopNow().
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
  runtime::EventRegistry registry;
};

TEST_F(ChannelEventReadingTest, DefaultsAndNulls) {
  const ChannelClosedEvent closed("c", {.settlementTxId = "s", .finalClientBalanceSats = 1});
  // The cast gives a null pointer if the registry built another class, so each read is asserted
  // before its fields are used.
  auto back = std::dynamic_pointer_cast<const ChannelClosedEvent>(registry.fromMap(closed.toMap()));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->settlementTxHex.has_value());
  EXPECT_FALSE(back->toMap().contains("settlementTxHex"));

  const RefundCountersignedEvent client("c", {.serverSignatureHex = "3045", .signedRefundTxHex = "03"});
  auto readClient = std::dynamic_pointer_cast<const RefundCountersignedEvent>(registry.fromMap(client.toMap()));
  ASSERT_TRUE(readClient);
  EXPECT_FALSE(readClient->fundingTxId || readClient->fundingOutputIndex || readClient->fundingTxHex ||
               readClient->refundTxHex);
  EXPECT_EQ(readClient->signedRefundTxHex, "03");

  const ChannelClosingEvent closing("c", {.initiator = "server", .clientBalanceSats = 5, .serverBalanceSats = 6});
  // Runs once with the balances removed and once with them null. Both must read as zero, and the
  // originals are 5 and 6 so that a zero can only come from the default.
  for (const auto& missing : {std::optional<Value>(), std::optional<Value>(Value())}) {
    auto stored = with(with(closing, "clientBalanceSats", missing), "serverBalanceSats", missing);
    auto read = std::dynamic_pointer_cast<const ChannelClosingEvent>(registry.fromMap(stored));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->clientBalanceSats.isZero());
    EXPECT_TRUE(read->serverBalanceSats.isZero());
  }

  const FundingFailedEvent failed("c", {.fundingTxId = "f", .reason = "gone"});
  auto noReason = std::dynamic_pointer_cast<const FundingFailedEvent>(registry.fromMap(with(failed, "reason", {})));
  ASSERT_TRUE(noReason);
  EXPECT_EQ(noReason->reason, "");

  // The flag starts as true, so reading false proves that the null was replaced by the default.
  const FundingBroadcastFailedEvent broadcast("c", {.fundingTxId = "f", .error = "e", .walletRecorded = true});
  auto noFlag = std::dynamic_pointer_cast<const FundingBroadcastFailedEvent>(
      registry.fromMap(with(broadcast, "walletRecorded", Value())));
  ASSERT_TRUE(noFlag);
  EXPECT_FALSE(noFlag->walletRecorded);

  const ChannelOpenedEvent opened("c", {.fundingTxId = "f", .fundingAncestorTxids = {"a"}});
  auto noList = std::dynamic_pointer_cast<const ChannelOpenedEvent>(
      registry.fromMap(with(opened, "fundingAncestorTxids", {})));
  ASSERT_TRUE(noList);
  EXPECT_TRUE(noList->fundingAncestorTxids.empty());

  // The class name reads as the type name.
  EXPECT_EQ(registry.resolve("ChannelOpenedEvent"), "channel.opened");
  EXPECT_EQ(registry.resolve("RefundClaimedEvent"), "channel.refund.claimed");
}

TEST_F(ChannelEventReadingTest, Timestamps) {
  // The explicit January time differs from the loop's date in May, so the checks below can tell a
  // stored timestamp from one filled in while reading.
  const ChannelRejectedEvent rejected("c", {.reason = "r"},
                                      {.timestamp = DateTime::local(2024, 1, 2, 3, 4, 5, 6)});
  try {
    registry.fromMap(with(rejected, "timestamp", Value(5)));
    // FAIL() returns from the test, so nothing after the try block runs if the integer is
    // accepted.
    FAIL() << "an integer timestamp was read";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "Invalid timestamp type: " + std::string(Value(5).kindName()));
  }
  // Missing: the time of reading.
  auto missing = registry.fromMap(with(rejected, "timestamp", {}));
  EXPECT_EQ(missing->timestamp(), loopNow());
  // A date-time value is taken unchanged; text is read as ISO 8601.
  const DateTime at = DateTime::local(2024, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(registry.fromMap(with(rejected, "timestamp", Value(at)))->timestamp(), at);
  EXPECT_EQ(registry.fromMap(rejected.toMap())->timestamp(), at);
}

// Stored forms that must be refused, and with which error. Unlike the failure reason above, which
// defaults to empty text, refundTxId has no default: missing and null are both type errors.
TEST_F(ChannelEventReadingTest, Refusals) {
  const RefundClaimedEvent claimed("c", {.refundTxId = "r", .refundAmountSats = 5});
  struct Case {
    const char* name;
    ValueMap stored;
    // Names the catch branch that must be reached. "12x" is text, the right kind for an amount,
    // and fails only when parsed, so it is a format error; the integer 5 is the wrong kind, so it
    // is a type error although its value would fit.
    const char* kind;  // "type", "format"
  };
  const Case cases[] = {
      {"channelId a number", with(claimed, "channelId", Value(3)), "type"},
      {"channelId missing", with(claimed, "channelId", {}), "type"},
      {"amount not a number", with(claimed, "refundAmountSats", Value("12x")), "format"},
      {"amount an integer", with(claimed, "refundAmountSats", Value(5)), "type"},
      {"required text missing", with(claimed, "refundTxId", {}), "type"},
      {"required text null", with(claimed, "refundTxId", Value()), "type"},
  };
  for (const auto& c : cases) {
    try {
      registry.fromMap(c.stored);
      // Records the failure and goes on, so one accepted form doesn't hide the results of the
      // remaining cases. An exception of a third kind would leave the loop and fail the test.
      ADD_FAILURE() << c.name << ": read";
    } catch (const TypeError&) {
      EXPECT_STREQ(c.kind, "type") << c.name;
    } catch (const FormatError&) {
      EXPECT_STREQ(c.kind, "format") << c.name;
    }
  }
}

TEST(ChannelCommandsTest, IdsAndCopies) {
  auto loop = EventLoop::createVirtual();
  const StartFundingBroadcastCommand a("c", {.fundingTxId = "f"});
  const StartFundingBroadcastCommand b("c", {.fundingTxId = "f"});
  // Equal fields still get different ids, since an id belongs to the command object and isn't
  // derived from its content.
  EXPECT_NE(a.commandId(), b.commandId());
  for (const auto* c : {&a, &b}) {
    EXPECT_TRUE(c->commandId().starts_with("cmd_"));
    // The four characters of "cmd_" plus 36 generated ones, 40 in all.
    EXPECT_EQ(c->commandId().size(), 4u + 36u);
  }
  EXPECT_EQ(a.channelId(), "c");
  EXPECT_EQ(a.commandType(), "StartFundingBroadcastCommand");
  EXPECT_TRUE(a.toString().starts_with("StartFundingBroadcastCommand(commandId: cmd_"));

  std::vector<std::string> ancestors{"a"};
  const OpenChannelCommand open("c", {.fundingAncestorTxids = ancestors});
  // Growing the source list after construction must not reach the command, which holds its own
  // copy.
  ancestors.push_back("b");
  EXPECT_EQ(open.fundingAncestorTxids, std::vector<std::string>{"a"});

  // An id passed in the options is used as given, with no prefix added and no generated part. The
  // empty braces before it are the command's fields, all left at their defaults.
  const CloseChannelCommand chosen("c", {}, {.commandId = "cmd_mine"});
  EXPECT_EQ(chosen.commandId(), "cmd_mine");
}

}  // namespace
}  // namespace qm::wallet
