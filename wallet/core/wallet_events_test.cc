/*
 * Checks that wallet events keep their content and stored shape through the journal, and pins how
 * strictly or leniently each key is read back. The samples of everyWalletEvent feed the tests,
 * which pick them by name or position, so renaming or reordering samples affects the expectations
 * here. One test writes the samples to a database, reopens it and compares both the events and the
 * raw rows; another checks the map forms the writers produce. The reading tests start from a
 * sample's valid map, change a key or two and pass the result to the registry, directly or as CBOR
 * bytes.
 */
#include "wallet/core/wallet_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/log/errors.h"
#include "platform/value/cbor.h"
#include "runtime/cbor_serializer.h"
#include "runtime/journal_records.h"
#include "runtime/journal_test_support.h"
#include "wallet/core/wallet_event_test_support.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;
using testing::EventSample;
using testing::everyWalletEvent;

// The envelope keys in the order they are written. The journal test compares them by position with
// the first seven stored keys, so a reordered writer fails there even if no key is lost.
const std::vector<std::string> kBaseKeys{"eventId", "timestamp",   "version",      "metadata",
                                         "type",    "aggregateId", "aggregateType"};

// Adds the wallet's event types to the registry of the journal fixture, which the store also uses
// when it reads rows back into events.
class WalletEventJournalTest : public runtime::testing::JournalTest {
 protected:
  WalletEventJournalTest() { registerWalletEventTypes(*registry); }

  // Closes the store before opening the database again, then puts a new store over it. What is
  // read afterwards has to come from the database and not from event objects the first store may
  // still hold. The registry is kept, so the types need no second registration.
  void reopen() {
    run(store->close());
    database = openDatabase();
    store = std::make_shared<runtime::testing::PageCountingStore>(database, registry);
  }
};

TEST_F(WalletEventJournalTest, EveryEventSurvivesTheJournal) {
  const std::vector<EventSample> samples = everyWalletEvent();
  std::set<std::string> types;
  std::vector<EventPtr> events;
  for (const auto& s : samples) {
    types.insert(s.event->typeName());
    events.push_back(s.event);
  }
  // Counted through a set because several samples can share a type, as "deferred" and "deferred
  // bare" do. A new event type needs a sample of its own and a higher count here and in
  // TypeNamesAndAliases.
  EXPECT_EQ(types.size(), 40u);

  // The samples go in as one batch and as the first rows of the journal; the row lookup below
  // depends on that.
  run(store->persistEvents("BitcoinWallet_w1", events, 0));
  reopen();
  const std::vector<EventPtr> read = run(store->getEvents("BitcoinWallet_w1", 0));
  ASSERT_EQ(read.size(), samples.size());

  auto rows = runtime::eventEnvelopes(*database);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const EventSample& s = samples[i];
    // Two comparisons that complement each other: the sample's own one looks at the typed events,
    // the map forms at what would be written again. A field forgotten in one of them can still
    // show up in the other.
    EXPECT_TRUE(s.same(*s.event, *read[i])) << s.name;
    EXPECT_EQ(Value(read[i]->toMap()), Value(s.event->toMap())) << s.name;

    // Row numbers start at 1, so samples[0] is in row 1 and samples[i] in row i + 1.
    const auto row = rows.get(static_cast<std::int64_t>(i + 1));
    ASSERT_TRUE(row.has_value()) << s.name;
    EXPECT_EQ(row->eventType, s.event->typeName()) << s.name;
    // The payload is decoded without the event reader. A reader fills in defaults for missing
    // keys, so a rebuilt event could not show whether a key was absent, null or out of order in
    // the stored bytes.
    const ValueMap stored = CborValues::decodeMap(row->payload());
    const std::vector<std::string> keys = stored.keys();
    // An assertion that ends the test, because the next check takes an iterator seven places in,
    // which is valid only with at least seven keys. The comparison is strict since walletId has to
    // follow the envelope.
    ASSERT_GT(keys.size(), kBaseKeys.size()) << s.name;
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7), kBaseKeys) << s.name;
    EXPECT_EQ(*stored.find("aggregateType"), Value("Wallet")) << s.name;
    EXPECT_EQ(*stored.find("aggregateId"), Value("w1")) << s.name;
    // The payload keys sit between the envelope and walletId, so an event that writes something
    // after walletId fails here.
    EXPECT_EQ(keys.back(), "walletId") << s.name;
    EXPECT_EQ(*stored.find("walletId"), Value("w1")) << s.name;
    // Leaving a key out and storing it as null are kept apart because the readers can treat them
    // differently: an absent initialStatus reads as pending, a null one is an error.
    for (const auto& key : s.absentKeys) EXPECT_FALSE(stored.contains(key)) << s.name << " " << key;
    for (const auto& key : s.nullKeys) {
      // Has to stop the test on a missing key, since the next line dereferences what find returns.
      ASSERT_TRUE(stored.contains(key)) << s.name << " " << key;
      EXPECT_TRUE(stored.find(key)->isNull()) << s.name << " " << key;
    }
  }
}

// What the writers put into the map form, beyond what the round trip shows.
TEST(WalletEventsTest, WrittenForms) {
  // Created ahead of the samples and kept alive through the test: events given no time of their
  // own take it from this virtual clock, which stands at 12:30 UTC.
  auto loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
  const std::vector<EventSample> samples = everyWalletEvent();
  std::map<std::string, ValueMap> forms;
  // Keyed by sample name. Looking up a misspelt name with operator[] yields an empty map and no
  // error at that point.
  for (const auto& s : samples) forms[s.name] = s.event->toMap();

  // The wallet's own data is the map form without the envelope and walletId.
  const auto& received = dynamic_cast<const WalletEvent&>(*samples[0].event);
  // samples[0] is picked by position, so the first sample must remain one whose payload has
  // exactly these four keys in this order.
  EXPECT_EQ(received.getWalletEventData().keys(),
            (std::vector<std::string>{"walletName", "rootAddress", "walletType", "walletMetadata"}));
  EXPECT_EQ(forms["received bare"].size(), 7u + 10u + 1u);  // envelope, ten payload keys, walletId

  EXPECT_EQ(*forms["created"].find("walletType"), Value("xpriv"));
  // isChange is true for chain 1 and false for chain 2, so a delegated address does not count as
  // change. It is written beside chain, and the reader falls back on it when chain is missing.
  EXPECT_EQ(*forms["discovered change"].find("chain"), Value(1));
  EXPECT_EQ(*forms["discovered change"].find("isChange"), Value(true));
  EXPECT_EQ(*forms["discovered delegated"].find("chain"), Value(2));
  EXPECT_EQ(*forms["discovered delegated"].find("isChange"), Value(false));
  EXPECT_EQ(*forms["generated"].find("chain"), Value(1));  // from the purpose "change"
  // The correlation id travels inside the envelope's metadata and not as a payload key; a reading
  // row below takes it back from there.
  EXPECT_EQ(*forms["generated"].find("metadata"), Value::map({{"correlationId", "corr-1"}}));
  // A local time is written without a zone suffix and with its microseconds.
  EXPECT_EQ(*forms["watch"].find("registeredAt"), Value("2024-05-01T13:45:07.123456"));

  const ValueMap& deferred = forms["deferred"];
  // The deadline is converted to UTC before it is written, hence the closing Z, while recordedAt
  // in the same event stays local and has no suffix. The expected text is computed, so the check
  // holds in whatever time zone the test runs.
  EXPECT_EQ(*deferred.find("deadline"), Value(DateTime::local(2024, 5, 1, 13, 47, 7, 123).toUtc().toIso8601String()));
  EXPECT_EQ(deferred.find("deadline")->asText().back(), 'Z');
  EXPECT_EQ(*deferred.find("recordedAt"), Value("2024-05-01T13:45:07.123456"));
  EXPECT_EQ(*deferred.find("reactivated"), Value(true));
  const ValueMap& bare = forms["deferred bare"];
  // Defaults are written out: the amount as the text "0", the flag as false and the held inputs as
  // an empty list, not as missing keys.
  EXPECT_EQ(*bare.find("paymentAmount"), Value("0"));
  EXPECT_EQ(*bare.find("inferred"), Value(false));
  EXPECT_EQ(*bare.find("heldInputs"), Value::emptyList());
  // Without a recording time the hold is recorded at the event's time.
  EXPECT_EQ(*bare.find("recordedAt"), *bare.find("timestamp"));

  const auto& spend = dynamic_cast<const TransactionSpendDeferredEvent&>(
      *std::find_if(samples.begin(), samples.end(), [](const EventSample& s) { return s.name == "deferred"; })->event);
  // Each key is the txid, a colon and the output index, in the order of the held inputs.
  EXPECT_EQ(spend.heldUtxoKeys(), (std::vector<std::string>{std::string(64, 'e') + ":0", std::string(64, 'e') + ":1"}));
  // The second ancestor has just txid and rawHex in its map: members that are not set are left out
  // of an ancestor, not written as null.
  EXPECT_EQ(*forms["imported"].find("ancestors"),
            Value::list({testing::ancestorForTest(1, true).toMap(),
                         Value::map({{"txid", std::string(63, 'a') + "2"},
                                     {"rawHex", "0100000001" + std::string(300, 'c')}})}));
  // Thirty digits do not fit in 64 bits, whose largest signed value has nineteen, so the rate is
  // written as decimal text.
  EXPECT_EQ(*forms["split initiated"].find("feeRate"), Value("123456789012345678901234567890"));
  EXPECT_EQ(*forms["released"].find("restoredStatus"), Value("pending"));
  EXPECT_EQ(*forms["status"].find("newStatus"), Value("seenOnNetwork"));
  // Both ways a reservation ends write the same keys in the same order.
  EXPECT_EQ(forms["reservation released"].keys(), forms["reservation expired"].keys());

  // The reason is composed from the fields: spentInput "a:0" and spentBy "b" appear in the
  // sentence.
  const TransactionVoidedEvent voided("w", {.txid = "t", .spentInput = "a:0", .spentBy = "b"});
  EXPECT_EQ(voided.reason(), "Input a:0 is already spent by b, a confirmed transaction");
  // No network status is given here, so the reason shows the default REJECTED.
  const RejectedTransactionVoidedEvent rejected("w", {.txid = "t"});
  EXPECT_EQ(rejected.reason(), "ARC reported it REJECTED");
  // rfind with position 0 matches at the start only, which makes this a prefix test. The rest of
  // the text holds a generated id and cannot be pinned.
  EXPECT_EQ(rejected.toString().rfind("RejectedTransactionVoidedEvent(id: evt_", 0), 0u);
  // An explicit bare UUID is kept.
  const LockKeyAddedEvent lock("w", {.address = "1L"}, {.eventId = "0d2f8c1e-3b7a-4c55-9e0f-1a2b3c4d5e6f"});
  EXPECT_EQ(lock.eventId(), "0d2f8c1e-3b7a-4c55-9e0f-1a2b3c4d5e6f");
}

// ---- reading rules ----

class WalletEventReadingTest : public ::testing::Test {
 protected:
  // Registers the types in this fixture's own registry; no database is involved in the reading
  // tests.
  WalletEventReadingTest() { registerWalletEventTypes(registry); }

  // The stored map of the sample named `name`.
  Value stored(const std::string& name) {
    for (const auto& s : samples) {
      if (s.name == name) return Value(s.event->toMap());
    }
    // Records the failure and goes on with an empty map, so a misspelt name is reported by name
    // besides whatever then goes wrong in the row that uses it.
    ADD_FAILURE() << "no sample " << name;
    return Value::emptyMap();
  }

  // Must be declared before samples. Members are initialised in declaration order, and the samples
  // need the virtual clock in place when they are made.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
  runtime::EventRegistry registry;
  std::vector<EventSample> samples = everyWalletEvent();
};

// Casting to a reference throws std::bad_cast when the reader built another class, so a wrong type
// fails the test and is not read as E. The pointer must not be null.
template <class E>
const E& as(const EventPtr& e) {
  return dynamic_cast<const E&>(*e);
}

TEST_F(WalletEventReadingTest, EachRuleOnItsRow) {
  using Check = std::function<void(const EventPtr&)>;
  // One case of the table. It expects either an error or an event, and the loop at the end of the
  // test decides by whether failure is empty.
  struct Row {
    const char* name;
    Value map;
    std::string failure;  // a part of the error's text; empty when the map reads
    // Runs on the event that was read; rows expecting an error leave it null.
    Check check = nullptr;
  };
  // Base maps that rows derive their variants from. They are const: with and without return a
  // changed copy, so no row sees another row's edit.
  const Value reserved = stored("reserved");
  const Value received = stored("received bare");
  const Value deferred = stored("deferred bare");
  const Value checked = stored("checked bare");
  const Value failed = stored("failed");
  const Value cancelled = stored("cancelled");
  // A date-time value, not text. The rows go straight to fromMap without passing through CBOR, so
  // the reader meets the value in this form.
  const Value now = Value(DateTime::utc(2024, 5, 1, 12, 30));
  // The first row lacks nearly every key, yet the error names expiresAt: that key is checked
  // before the other missing ones are noticed. Elsewhere, failures name the offending key where
  // the error carries it, or else the kind of error, such as FormatException.
  const Row rows[] = {
      {"expiresAt an integer, other keys missing too", Value::map({{"expiresAt", 5}, {"type", "wallet.utxo.reserved"}}),
       "expiresAt must be String or DateTime, got int"},
      {"reserved without priority", reserved.without("priority"), "",
       [](const EventPtr& e) { EXPECT_EQ(as<UTXOReservedEvent>(e).priority, 0); }},
      {"expiresAt as a date-time", reserved.with("expiresAt", Value(DateTime::utc(2024, 6, 1))), "",
       [](const EventPtr& e) { EXPECT_EQ(as<UTXOReservedEvent>(e).expiresAt, DateTime::utc(2024, 6, 1)); }},
      {"renewed without oldExpiresAt", stored("renewed").without("oldExpiresAt"),
       "oldExpiresAt must be String or DateTime, got null"},
      {"initialStatus absent", received.without("initialStatus"), "",
       [](const EventPtr& e) { EXPECT_EQ(as<UTXOReceivedEvent>(e).initialStatus, UTXOStatus::pending); }},
      {"initialStatus unknown", received.with("initialStatus", "frozen"), "",
       [](const EventPtr& e) { EXPECT_EQ(as<UTXOReceivedEvent>(e).initialStatus, UTXOStatus::pending); }},
      {"initialStatus available", received.with("initialStatus", "available"), "",
       [](const EventPtr& e) { EXPECT_EQ(as<UTXOReceivedEvent>(e).initialStatus, UTXOStatus::available); }},
      {"initialStatus null", received.with("initialStatus", Value()), "expected text for \"initialStatus\", got null"},
      {"satoshis as text", received.with("satoshis", "100"), "expected int for \"satoshis\", got text"},
      {"newStatus unmatched", stored("status").with("newStatus", "lost"), "",
       [](const EventPtr& e) { EXPECT_EQ(as<TransactionStatusUpdatedEvent>(e).newStatus, TransactionStatus::pending); }},
      {"deferred defaults",
       deferred.without("paymentAmount").without("fee").without("heldInputs").without("recipientAddresses").without(
           "recordedAt"),
       "",
       [](const EventPtr& e) {
         // Five keys are removed at once to show that each has its own fallback. recordedAt takes
         // the event's timestamp, not the current time.
         const auto& d = as<TransactionSpendDeferredEvent>(e);
         EXPECT_EQ(d.paymentAmount, "0");
         EXPECT_EQ(d.fee, 0);
         EXPECT_TRUE(d.heldInputs.empty());
         EXPECT_TRUE(d.recipientAddresses.empty());
         EXPECT_EQ(d.recordedAt, d.timestamp());
         EXPECT_FALSE(d.inferred);
         EXPECT_FALSE(d.reactivated);
       }},
      {"deferred real fee and integer amount", deferred.with("fee", 120.9).with("paymentAmount", 650), "",
       [](const EventPtr& e) {
         // A real fee is cut toward zero: 120.9 gives 120, and in the next row -2.5 gives -2,
         // where rounding down would give -3. An integer amount becomes its decimal text, so 650
         // reads as "650".
         EXPECT_EQ(as<TransactionSpendDeferredEvent>(e).fee, 120);
         EXPECT_EQ(as<TransactionSpendDeferredEvent>(e).paymentAmount, "650");
       }},
      {"deferred negative real fee", deferred.with("fee", -2.5), "",
       [](const EventPtr& e) { EXPECT_EQ(as<TransactionSpendDeferredEvent>(e).fee, -2); }},
      {"held inputs with a text element",
       deferred.with("heldInputs", Value::list({"junk", Value::map({{"utxoKey", "k:0"}, {"satoshis", "5"}})})), "",
       [](const EventPtr& e) {
         // The text element is skipped and the map after it is still read, although its satoshis
         // are text. One bad entry does not lose the event.
         EXPECT_EQ(as<TransactionSpendDeferredEvent>(e).heldUtxoKeys(), std::vector<std::string>{"k:0"});
       }},
      {"deferred recordedAt from the timestamp", deferred.without("recordedAt").with("timestamp", "2023-01-02T03:04:05.000"),
       "",
       [](const EventPtr& e) {
         // The stored timestamp has no zone suffix, so it reads as local time, and recordedAt
         // takes over that value.
         EXPECT_EQ(as<TransactionSpendDeferredEvent>(e).recordedAt, DateTime::local(2023, 1, 2, 3, 4, 5));
       }},
      {"network status defaults", checked.without("source").without("checkedAt").without("explicit"), "",
       [](const EventPtr& e) {
         // Unlike recordedAt above, a missing checkedAt does not fall back on the timestamp. It
         // becomes the epoch in local form, which is why isUtc is checked as well.
         const auto& c = as<TransactionNetworkStatusCheckedEvent>(e);
         EXPECT_EQ(c.source, "arc");
         EXPECT_EQ(c.checkedAt, DateTime::fromMicrosecondsSinceEpoch(0));
         EXPECT_FALSE(c.checkedAt.isUtc());
         EXPECT_FALSE(c.explicit_);
       }},
      {"competingTxids not a list", checked.with("competingTxids", "abc"), "",
       [](const EventPtr& e) { EXPECT_TRUE(as<TransactionNetworkStatusCheckedEvent>(e).competingTxids.empty()); }},
      {"competingTxids in text form", checked.with("competingTxids", Value::list({"a", 7})), "",
       [](const EventPtr& e) {
         // Elements are turned into text, so the number 7 reads as "7". A value that is no list at
         // all gives an empty list, as the row before shows.
         EXPECT_EQ(as<TransactionNetworkStatusCheckedEvent>(e).competingTxids, (std::vector<std::string>{"a", "7"}));
       }},
      {"released inputs lenient",
       failed.with("releasedInputs",
                   Value::list({Value::map({{"utxoKey", "a:0"}, {"restoredStatus", "frozen"}}), "junk",
                                Value::map({{"utxoKey", "b:1"}}),
                                Value::map({{"utxoKey", "c:2"}, {"restoredStatus", "pending"}})})),
       "",
       [](const EventPtr& e) {
         // An unknown or missing restoredStatus reads as available, whereas an unknown
         // initialStatus reads as pending. Elements that are not maps are dropped, so four entries
         // give three inputs.
         EXPECT_EQ(as<DeferredTransactionFailedEvent>(e).releasedInputs,
                   (std::vector<ReleasedDeferredInput>{{"a:0", UTXOStatus::available},
                                                       {"b:1", UTXOStatus::available},
                                                       {"c:2", UTXOStatus::pending}}));
       }},
      {"released inputs not a list", cancelled.with("releasedInputs", "x"), "",
       [](const EventPtr& e) { EXPECT_TRUE(as<DeferredTransactionCancelledEvent>(e).releasedInputs.empty()); }},
      {"rejected voided without a status", stored("rejected voided").without("networkStatus"), "",
       [](const EventPtr& e) {
         // A missing status falls back on REJECTED here. The next two rows differ: the failed
         // event requires the key, and the cancelled one reads it as no value.
         EXPECT_EQ(as<RejectedTransactionVoidedEvent>(e).networkStatus, "REJECTED");
         EXPECT_EQ(as<RejectedTransactionVoidedEvent>(e).reason(), "ARC reported it REJECTED");
       }},
      {"failed without networkStatus", failed.without("networkStatus"), "\"networkStatus\""},
      {"cancelled without networkStatus", cancelled.without("networkStatus"), "",
       [](const EventPtr& e) { EXPECT_EQ(as<DeferredTransactionCancelledEvent>(e).networkStatus, std::nullopt); }},
      {"feeRate an integer", stored("split initiated").with("feeRate", 5), "expected text for \"feeRate\", got int"},
      {"feeRate a long decimal", stored("split initiated").with("feeRate", "99999999999999999999999999999999999"), "",
       [](const EventPtr& e) {
         // The rate goes through BigInt, so digits beyond 64 bits survive. It has to be text: the
         // integer 5 is refused in the row before.
         EXPECT_EQ(as<UTXOSplitInitiatedEvent>(e).feeRate, BigInt::parse("99999999999999999999999999999999999"));
       }},
      {"feeRate not a numeral", stored("split initiated").with("feeRate", "fast"), "FormatException"},
      {"chain 3", stored("generated").with("chain", 3), "not an address chain (0 receive, 1 change, 2 delegated)"},
      {"chain by name", stored("generated").with("chain", "delegated"), "",
       [](const EventPtr& e) { EXPECT_EQ(as<AddressGeneratedEvent>(e).chain, AddressChain::delegated); }},
      {"chain absent, purpose change", stored("generated").without("chain"), "",
       [](const EventPtr& e) { EXPECT_EQ(as<AddressGeneratedEvent>(e).chain, AddressChain::change); }},
      {"discovered without chain, isChange true", stored("discovered delegated").without("chain").with("isChange", true),
       "", [](const EventPtr& e) { EXPECT_EQ(as<AddressDiscoveredEvent>(e).chain, AddressChain::change); }},
      {"discovered without chain, isChange text", stored("discovered change").without("chain").with("isChange", "true"),
       "", [](const EventPtr& e) { EXPECT_EQ(as<AddressDiscoveredEvent>(e).chain, AddressChain::receive); }},
      {"created without walletType", stored("created").without("walletType"), "",
       [](const EventPtr& e) { EXPECT_EQ(as<WalletCreatedEvent>(e).walletType, WalletType::hd); }},
      {"created with an unknown walletType", stored("created").with("walletType", "paper"),
       "Unknown wallet type: paper"},
      {"created with hdPublicKeyXpub", stored("created").with("hdPublicKeyXpub", "xpub661"), "",
       [](const EventPtr& e) { EXPECT_FALSE(e->toMap().contains("hdPublicKeyXpub")); }},
      {"correlation id from the metadata", stored("generated"), "",
       [](const EventPtr& e) { EXPECT_EQ(as<AddressGeneratedEvent>(e).correlationId, "corr-1"); }},
      {"watch without registeredAt", stored("watch").without("registeredAt"), "\"registeredAt\""},
      {"watch without reconciled", stored("watch").without("reconciled"), "",
       [](const EventPtr& e) { EXPECT_FALSE(as<WatchAddressAddedEvent>(e).reconciled); }},
      {"placed with a text identifier",
       stored("placed").with("utxoIdentifiers", Value::list({Value::map({{"k", 1}}), "abc"})), "\"utxoIdentifiers\""},
      {"recorded real fee", stored("recorded").with("fee", 1.0), "expected int for \"fee\", got double"},
      {"imported null bumpProof", stored("imported bare").with("bumpProof", Value()), "\"bumpProof\""},
      {"imported ancestor not a map", stored("imported").with("ancestors", Value::list({"x"})), "\"ancestors\""},
      {"imported without ancestors", stored("imported bare"), "",
       [](const EventPtr& e) { EXPECT_TRUE(as<TransactionImportedEvent>(e).ancestors.empty()); }},
      {"ancestors recorded without ancestors", stored("ancestors").without("ancestors"), "\"ancestors\""},
      {"reverted without reason, null proof", stored("reverted").without("reason").with("merkleProof", Value()), "",
       [](const EventPtr& e) {
         // A null merkleProof means no proof here, while a null bumpProof on an imported
         // transaction is an error. Whether null is accepted depends on the event.
         EXPECT_EQ(as<TransactionConfirmationRevertedEvent>(e).reason, "");
         EXPECT_EQ(as<TransactionConfirmationRevertedEvent>(e).merkleProof, std::nullopt);
       }},
      {"released with restoredStatus available", stored("released bare").with("restoredStatus", "available"), "",
       [](const EventPtr& e) { EXPECT_EQ(as<UTXOReleasedEvent>(e).restoredStatus, UTXOStatus::available); }},
      {"type42 destination with both payer keys", stored("type42 destination").with("payerAnchorContext", "0a"),
       "type-42 destination"},
      {"walletId missing", received.without("walletId"), "\"walletId\""},
      // "timestamp" by the date-or-text rule, and by the any-form rule.
      {"timestamp a date-time", received.with("timestamp", now), "",
       [](const EventPtr& e) { EXPECT_EQ(e->timestamp(), DateTime::utc(2024, 5, 1, 12, 30)); }},
      {"timestamp as text", received.with("timestamp", "2024-05-01T12:30:00.000Z"), "",
       [](const EventPtr& e) { EXPECT_EQ(e->timestamp(), DateTime::utc(2024, 5, 1, 12, 30)); }},
      {"timestamp absent", received.without("timestamp"), "",
       [](const EventPtr& e) { EXPECT_EQ(e->timestamp(), DateTime::utc(2024, 5, 1, 12, 30)); }},
      {"timestamp 5", received.with("timestamp", 5), "got int"},
      {"timestamp 5, any form", stored("ancestors").with("timestamp", 5), "FormatException"},
      {"timestamp a number whose text is a date, any form", stored("ancestors").with("timestamp", 20240501), "",
       [](const EventPtr& e) { EXPECT_EQ(e->timestamp(), DateTime::local(2024, 5, 1)); }},
      {"timestamp not a date, any form", checked.with("timestamp", "soon"), "FormatException"},
  };
  // Errors are caught per row, so one failing row does not hide the results of those after it, and
  // each message carries the row's name.
  for (const auto& row : rows) {
    std::string failure;
    EventPtr event;
    try {
      event = registry.fromMap(row.map.asMap());
    } catch (const std::exception& e) {
      failure = errorText(e);
    }
    if (row.failure.empty()) {
      EXPECT_EQ(failure, "") << row.name;
      // The check is skipped when reading failed: event is then null, and the line above has
      // already reported the error.
      if (event && row.check) row.check(event);
    } else {
      // Also fails when the map reads although an error was expected, because failure is then
      // empty and cannot contain the text.
      EXPECT_NE(failure.find(row.failure), std::string::npos) << row.name << ": " << failure;
    }
  }
}

TEST_F(WalletEventReadingTest, TypeNamesAndAliases) {
  const Value created = stored("created");
  auto bytesOf = [](const Value& map) { return CborValues::encodeMap(map.asMap()); };
  // Returns the type name on success and the error's text otherwise, so both outcomes can be
  // compared as plain strings.
  auto read = [&](const Value& map, const std::string& rowType) -> std::string {
    try {
      return runtime::CborSerializer::deserializeEvent(bytesOf(map), rowType, registry)->typeName();
    } catch (const std::exception& e) {
      return errorText(e);
    }
  };
  // Older class names are accepted both in the map and as the row's type, and the event reports
  // its current name. In the next line the row has the class name and the map the current one;
  // both resolve to the same type, so that is no mismatch.
  EXPECT_EQ(read(created.with("type", "WalletCreatedEvent"), "WalletCreatedEvent"), "wallet.created");
  EXPECT_EQ(read(created, "WalletCreatedEvent"), "wallet.created");
  // This class has no alias, so its name resolves to itself and is refused as not registered.
  EXPECT_EQ(read(stored("anchor").with("type", "AnchorKeyIssuedEvent"), "AnchorKeyIssuedEvent"),
            "EventDeserializationException: Failed to deserialize event of type AnchorKeyIssuedEvent (caused by: "
            "Invalid argument(s): Event type AnchorKeyIssuedEvent not registered)");
  // Two names that resolve to different types are refused, even though the map alone could be
  // read.
  EXPECT_EQ(read(created, "wallet.deleted"),
            "EventDeserializationException: Event type mismatch: expected wallet.deleted, got wallet.created");

  // Forty types, thirty-six of them also under their class name.
  std::set<std::string> types;
  int aliases = 0;
  for (const auto& s : samples) {
    const std::string type = s.event->typeName();
    // Skips further samples of a type already seen; otherwise its alias would be counted more than
    // once.
    if (!types.insert(type).second) continue;
    EXPECT_TRUE(registry.isRegistered(type)) << type;
    // typeid of a reference to a polymorphic object gives the class of the object itself, which is
    // the name an alias is registered under.
    const runtime::Event& event = *s.event;
    const std::string className = runtime::typeNameOf(typeid(event));
    if (registry.resolve(className) == type) ++aliases;
  }
  EXPECT_EQ(types.size(), 40u);
  // Forty types less the four listed below, which are known by their type name alone.
  EXPECT_EQ(aliases, 36);
  for (const char* noAlias :
       {"AnchorKeyIssuedEvent", "LockKeyAddedEvent", "Type42AddressRecordedEvent", "Type42DestinationDerivedEvent"}) {
    // resolve hands back a name it does not know unchanged, so equality here means that no alias
    // exists.
    EXPECT_EQ(registry.resolve(noAlias), noAlias);
  }
}

}  // namespace
}  // namespace qm::wallet
