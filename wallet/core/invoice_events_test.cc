/*
 * Checks that invoice events keep their content through the journal, that their stored maps have
 * the expected keys and texts, and that reading applies defaults or refuses bad values with the
 * right error. One list of samples, built by everyInvoiceEvent, feeds both the journal round trip
 * and the written-form checks. The reading tests start from a good event's map, change one or more
 * keys and pass the result through a registry. Short tests of the invoice commands and the status
 * message close the file. The tests run on a loop with virtual time where they compare against
 * loopNow().
 */
#include "wallet/core/invoice_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/log/errors.h"
#include "platform/value/cbor.h"
#include "runtime/journal_records.h"
#include "runtime/journal_test_support.h"
#include "wallet/core/invoice_commands.h"
#include "wallet/core/invoice_status_message.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;

constexpr const char* kInvoiceKeyA = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr const char* kInvoiceKeyB = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";

// A sample holds its event through the base pointer, so it also carries a comparison that knows
// the concrete class.
struct InvoiceEventSample {
  std::string name;
  EventPtr event;
  std::function<bool(const runtime::Event&, const runtime::Event&)> same;
  // Null and absent keys are listed apart because a reader may give the same empty field for both,
  // while the stored maps differ.
  std::vector<std::string> nullKeys;    // written as null here
  std::vector<std::string> absentKeys;  // left out here
};

// Compares two events as class E. If either is of another class the cast gives null and the result
// is false. The casts to Fields pick that struct's own operator==, which for a created event
// compares outputs by value and not by pointer; ids, time, version and metadata are then compared
// one by one.
template <class E>
bool sameInvoiceEvent(const runtime::Event& a, const runtime::Event& b) {
  const auto* x = dynamic_cast<const E*>(&a);
  const auto* y = dynamic_cast<const E*>(&b);
  return x != nullptr && y != nullptr &&
         static_cast<const typename E::Fields&>(*x) == static_cast<const typename E::Fields&>(*y) &&
         x->invoiceId() == y->invoiceId() && x->walletId() == y->walletId() && x->eventId() == y->eventId() &&
         x->timestamp() == y->timestamp() && x->version() == y->version() &&
         Value(x->persistableMetadata()) == Value(y->persistableMetadata());
}

// Five specifications of five different classes, so that rebuilding a list has to choose the right
// class for each element. WrittenForms relies on the count of five.
std::vector<OutputSpecPtr> everyKindOfOutput() {
  return {std::make_shared<P2PKHOutputSpec>("1Pay", 700, "rent"),
          std::make_shared<P2MSOutputSpec>(std::vector<std::string>{kInvoiceKeyA, kInvoiceKeyB}, 2, 800),
          std::make_shared<OPReturnOutputSpec>(std::vector<Bytes>{Bytes{1, 2, 3}}, true),
          std::make_shared<PluginOutputSpec>("plug", "lock", Value::map({{"k", "v"}}), 900),
          std::make_shared<HodlockerOutputSpec>("1Owner", 850000, 1000)};
}

// Every class, with its optional fields set and (where it has any) unset;
// times carry microseconds.
std::vector<InvoiceEventSample> everyInvoiceEvent(const std::string& i) {
  std::vector<InvoiceEventSample> out;
  int n = 0;
  // The event class cannot be deduced from the arguments, so the calls below name it through
  // add.template operator()<E>.
  auto add = [&]<class E>(std::string name, typename E::Fields fields, std::vector<std::string> nulls = {},
                          std::vector<std::string> absent = {}) {
    // Counting comes before use, so the first sample has version 1 and 10 microseconds (9 + 1),
    // and the ninth has version 9 and 18 microseconds. Different times and versions make swapped
    // rows show up.
    ++n;
    runtime::EventOptions options{.timestamp = DateTime::local(2024, 3, 4, 5, 6, 7, 8, 9 + n), .version = n};
    // Samples with an even number carry metadata and the odd ones have none, so both cases go
    // through the journal.
    if (n % 2 == 0) options.metadata.set("correlationId", Value("corr-" + std::to_string(n)));
    out.push_back({std::move(name), std::make_shared<const E>(i, "w1", std::move(fields), std::move(options)),
                   &sameInvoiceEvent<E>, std::move(nulls), std::move(absent)});
  };
  // Thirty digits do not fit a 64-bit integer, so a detour through a machine number would change
  // the amount.
  const BigInt big = BigInt::parse("123456789012345678901234567890");
  add.template operator()<InvoiceCreatedEvent>(
      "created", {.addresses = {"1A", "1B"}, .amount = big, .outputs = everyKindOfOutput(),
                  .description = "coffee", .expiresAt = DateTime::local(2024, 3, 5, 5, 6, 7, 8, 9),
                  .invoiceMetadata = Value::map({{"order", "17"}, {"lines", Value::list({1, 2})}})});
  // The unset fields take both paths: three are stored as null, while outputs leaves no key
  // behind.
  add.template operator()<InvoiceCreatedEvent>("created with no outputs", {.addresses = {"1A"}, .amount = 5},
                                               {"description", "expiresAt", "invoiceMetadata"}, {"outputs"});
  // Differs from the sample before in that the list exists but is empty; it must come back as an
  // empty list and not as no list.
  add.template operator()<InvoiceCreatedEvent>("created with an empty output list",
                                               {.amount = 5, .outputs = std::vector<OutputSpecPtr>{}});
  add.template operator()<InvoiceStatusChangedEvent>(
      "status changed", {.oldStatus = InvoiceStatus::pending, .newStatus = InvoiceStatus::cancelled, .reason = "r"});
  add.template operator()<InvoiceStatusChangedEvent>(
      "status changed bare", {.oldStatus = InvoiceStatus::paid, .newStatus = InvoiceStatus::expired}, {"reason"});
  // The second entry of addressesPaidTo does not look like an address: the field is a plain list
  // of texts and keeps it as given.
  add.template operator()<InvoicePaidEvent>(
      "paid", {.txid = std::string(64, 'a'), .amountReceived = big, .addressesPaidTo = {"1A", "p2ms:2-of-2"},
               .paidAt = DateTime::local(2024, 3, 4, 6, 0, 0, 1, 2)});
  add.template operator()<InvoiceExpiredEvent>("expired", {});
  add.template operator()<InvoiceCancelledEvent>("cancelled", {.reason = "customer left"});
  add.template operator()<InvoiceCancelledEvent>("cancelled bare", {}, {"reason"});
  return out;
}

// The order matters here, since the journal test compares this list with the first seven keys of a
// stored map.
const std::vector<std::string> kInvoiceEnvelopeKeys{"eventId", "timestamp", "version", "metadata",
                                             "type",    "aggregateId", "aggregateType"};

// Registers the invoice events on the base fixture's registry before a test body runs; reading the
// journal back depends on it.
class InvoiceEventJournalTest : public runtime::testing::JournalTest {
 protected:
  InvoiceEventJournalTest() { registerInvoiceEventTypes(*registry); }

  // Replaces both the database and the store, so what is read afterwards is rebuilt from stored
  // rows and not from objects held by the first store. The close is run to its end before the
  // database is opened again, and the new store shares the registry that already knows the invoice
  // events.
  void reopen() {
    run(store->close());
    database = openDatabase();
    store = std::make_shared<runtime::testing::PageCountingStore>(database, registry);
  }
};

TEST_F(InvoiceEventJournalTest, EveryEventSurvivesTheJournal) {
  const std::vector<InvoiceEventSample> samples = everyInvoiceEvent("inv1");
  std::set<std::string> types;
  std::vector<EventPtr> events;
  for (const auto& s : samples) {
    types.insert(s.event->typeName());
    events.push_back(s.event);
  }
  // Nine samples fall into five type names; the count fails if one of the five event classes loses
  // its last sample.
  EXPECT_EQ(types.size(), 5u);

  run(store->persistEvents("Invoice_inv1", events, 0));
  reopen();
  const std::vector<EventPtr> read = run(store->getEvents("Invoice_inv1", 0));
  // An assertion and not an expectation, because the loop below indexes read by the sample's
  // position.
  ASSERT_EQ(read.size(), samples.size());

  auto rows = runtime::eventEnvelopes(*database);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const InvoiceEventSample& s = samples[i];
    EXPECT_TRUE(s.same(*s.event, *read[i])) << s.name;
    EXPECT_EQ(read[i]->timestamp().microsecondsSinceEpoch(), s.event->timestamp().microsecondsSinceEpoch())
        << s.name;
    // Comparing the map forms as well catches a difference in what would be written next time,
    // even if the typed fields agree.
    EXPECT_EQ(Value(read[i]->toMap()), Value(s.event->toMap())) << s.name;

    // Rows are numbered from 1 and samples from 0, so sample 0 is looked up as row 1.
    const auto row = rows.get(static_cast<std::int64_t>(i + 1));
    ASSERT_TRUE(row.has_value()) << s.name;
    // Looks at the raw payload, because an event read back can no longer tell whether a key was
    // null or missing.
    const ValueMap stored = CborValues::decodeMap(row->payload());
    const std::vector<std::string> keys = stored.keys();
    // Seven leading and two trailing keys make nine, the exact size of an expired event's map.
    // With fewer, the slices below would overlap or run out of range.
    ASSERT_GE(keys.size(), kInvoiceEnvelopeKeys.size() + 2) << s.name;
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7), kInvoiceEnvelopeKeys) << s.name;
    EXPECT_EQ(std::vector<std::string>(keys.end() - 2, keys.end()), (std::vector<std::string>{"invoiceId", "walletId"}))
        << s.name;
    EXPECT_EQ(*stored.find("aggregateType"), Value("Invoice")) << s.name;
    EXPECT_EQ(*stored.find("aggregateId"), Value("inv1")) << s.name;
    EXPECT_EQ(*stored.find("walletId"), Value("w1")) << s.name;
    for (const auto& key : s.nullKeys) {
      // Presence is asserted first, since the next line dereferences what find returns.
      ASSERT_TRUE(stored.contains(key)) << s.name << " " << key;
      EXPECT_TRUE(stored.find(key)->isNull()) << s.name << " " << key;
    }
    for (const auto& key : s.absentKeys) EXPECT_FALSE(stored.contains(key)) << s.name << " " << key;
  }
}

TEST(InvoiceEventsTest, WrittenForms) {
  // The clock of a virtual loop does not move by itself, so an event stamped by default can be
  // compared with a later loopNow().
  auto loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
  std::map<std::string, ValueMap> forms;
  for (const auto& s : everyInvoiceEvent("inv1")) forms[s.name] = s.event->toMap();
  // The keys must match the sample names exactly: operator[] on a std::map inserts an empty form
  // for an unknown name, and the lookups below would then find nothing.
  const ValueMap& created = forms["created"];
  EXPECT_EQ(*created.find("amount"), Value("123456789012345678901234567890"));
  // The fraction has six digits, three for milliseconds and three for microseconds: 8 and 9 give
  // .008009. As the time is local, no zone mark follows.
  EXPECT_EQ(*created.find("expiresAt"), Value("2024-03-05T05:06:07.008009"));
  EXPECT_EQ(created.find("outputs")->size(), 5u);
  EXPECT_EQ(*created.find("type"), Value("invoice.created"));
  // The empty list is written out as a list, which is what lets the reader tell it from an absent
  // one.
  EXPECT_EQ(*forms["created with an empty output list"].find("outputs"), Value::emptyList());
  EXPECT_EQ(*forms["status changed"].find("newStatus"), Value("cancelled"));
  EXPECT_EQ(*forms["paid"].find("paidAt"), Value("2024-03-04T06:00:00.001002"));
  EXPECT_EQ(*forms["paid"].find("type"), Value("invoice.paid"));
  EXPECT_EQ(*forms["expired"].find("type"), Value("invoice.expired"));
  EXPECT_EQ(*forms["cancelled"].find("type"), Value("invoice.cancelled"));
  EXPECT_EQ(*forms["status changed"].find("type"), Value("invoice.status_changed"));
  // An expired event writes nothing of its own.
  EXPECT_EQ(forms["expired"].keys(), (std::vector<std::string>{"eventId", "timestamp", "version", "metadata", "type",
                                                               "aggregateId", "aggregateType", "invoiceId",
                                                               "walletId"}));

  // addressesPaidTo is left unset on purpose: the key list below still holds it, because an empty
  // list of this field is written and not dropped.
  const InvoicePaidEvent paid("inv1", "w1", {.txid = "t", .amountReceived = 5, .paidAt = loopNow()});
  EXPECT_EQ(paid.getInvoiceEventData().keys(),
            (std::vector<std::string>{"txid", "amountReceived", "addressesPaidTo", "paidAt"}));
  // The number 5 is stored as the text "5"; the reading tests show that a created event whose
  // amount is an integer is refused.
  EXPECT_EQ(*paid.toMap().find("amountReceived"), Value("5"));

  // Made without an id: a bare UUID v4; a given id is kept.
  const InvoiceExpiredEvent a("inv1", "w1");
  const InvoiceExpiredEvent b("inv1", "w1");
  EXPECT_EQ(a.eventId().size(), 36u);
  EXPECT_FALSE(a.eventId().starts_with("evt_"));
  // Two events built alike still differ in id, since a fresh one is drawn for each.
  EXPECT_NE(a.eventId(), b.eventId());
  EXPECT_EQ(a.timestamp(), loopNow());
  EXPECT_EQ(a.version(), 1);
  EXPECT_EQ(InvoiceExpiredEvent("inv1", "w1", {}, {.eventId = "evt_mine"}).eventId(), "evt_mine");
}

// ---- reading ----

class InvoiceEventReadingTest : public ::testing::Test {
 protected:
  // The registry member is already constructed when the constructor body runs, although it is
  // declared further down.
  InvoiceEventReadingTest() { registerInvoiceEventTypes(registry); }

  // The stored form of `event` with `key` replaced (or removed, for none).
  static ValueMap with(const runtime::Event& event, const std::string& key, std::optional<Value> value) {
    return with(event.toMap(), key, std::move(value));
  }
  // Edits a stored form without touching the source. An empty optional, written {} in the calls,
  // removes the key, while Value() stores a null. A replaced key moves to the end of the map,
  // which does no harm because fields are looked up by name. Calls can be nested to change several
  // keys.
  static ValueMap with(const ValueMap& form, const std::string& key, std::optional<Value> value) {
    ValueMapBuilder map;
    for (const auto& [k, v] : form) {
      if (k != key) map.set(k, v);
    }
    if (value) map.set(key, *value);
    return std::move(map).build();
  }

  // Goes through the registry and not straight to readInvoiceEvent, so the map's "type" has to
  // lead to the right class; the cast gives null if it leads elsewhere.
  template <class E>
  std::shared_ptr<const E> read(const ValueMap& stored) {
    auto event = std::dynamic_pointer_cast<const E>(registry.fromMap(stored));
    EXPECT_TRUE(event);
    return event;
  }

  // Built together with the fixture, so test bodies can call loopNow() at once and get the same
  // instant throughout.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
  runtime::EventRegistry registry;
};

// Removes keys or sets them to null and checks which default each field takes on reading.
TEST_F(InvoiceEventReadingTest, OptionalKeys) {
  const InvoiceCreatedEvent created("inv", "w", {.addresses = {"1A"}, .amount = 10, .outputs = everyKindOfOutput(),
                                                 .description = "d", .expiresAt = loopNow(),
                                                 .invoiceMetadata = Value::map({{"k", 1}})});
  // Outputs: absent or null read none, an empty list reads empty, a list is
  // rebuilt spec by spec.
  EXPECT_FALSE(read<InvoiceCreatedEvent>(with(created, "outputs", {}))->outputs.has_value());
  EXPECT_FALSE(read<InvoiceCreatedEvent>(with(created, "outputs", Value()))->outputs.has_value());
  auto empty = read<InvoiceCreatedEvent>(with(created, "outputs", Value::emptyList()));
  // Asserted because the next line dereferences the optional.
  ASSERT_TRUE(empty->outputs.has_value());
  EXPECT_TRUE(empty->outputs->empty());
  EXPECT_TRUE(sameOutputSpecs(read<InvoiceCreatedEvent>(created.toMap())->outputs, created.outputs));
  // A null expiry, description and metadata read none.
  auto bare = read<InvoiceCreatedEvent>(
      with(with(with(created, "expiresAt", Value()), "description", Value()), "invoiceMetadata", Value()));
  EXPECT_FALSE(bare->expiresAt || bare->description || bare->invoiceMetadata);
  EXPECT_EQ(read<InvoiceCreatedEvent>(with(created, "expiresAt", {}))->expiresAt, std::nullopt);

  const InvoiceCancelledEvent cancelled("inv", "w", {.reason = "r"});
  EXPECT_EQ(read<InvoiceCancelledEvent>(with(cancelled, "reason", Value()))->reason, std::nullopt);

  // Base defaults: a bare UUID v4, version 1, empty metadata.
  const InvoiceExpiredEvent expired("inv", "w", {}, {.version = 4});
  // The source event has version 4, so reading 1 proves that the default was used and not a
  // leftover value.
  auto defaults = read<InvoiceExpiredEvent>(with(with(with(expired, "eventId", {}), "version", {}), "metadata", {}));
  EXPECT_EQ(defaults->eventId().size(), 36u);
  // The id is made anew while reading, so a map stored without one gives a different id on each
  // read.
  EXPECT_NE(defaults->eventId(), expired.eventId());
  EXPECT_EQ(defaults->version(), 1);
  EXPECT_TRUE(defaults->persistableMetadata().empty());

  // Class names read as type names.
  EXPECT_EQ(registry.resolve("InvoiceCreatedEvent"), "invoice.created");
  // These aliases let a map whose type is a class name be read like one with the dotted type name.
  EXPECT_EQ(registry.resolve("InvoiceStatusChangedEvent"), "invoice.status_changed");
  EXPECT_EQ(registry.resolve("InvoicePaidEvent"), "invoice.paid");
  EXPECT_EQ(registry.resolve("InvoiceExpiredEvent"), "invoice.expired");
  EXPECT_EQ(registry.resolve("InvoiceCancelledEvent"), "invoice.cancelled");
}

TEST_F(InvoiceEventReadingTest, Timestamps) {
  // Milliseconds and microseconds are both non-zero, so a loss of precision in the text form would
  // break the comparisons below.
  const DateTime at = DateTime::local(2024, 1, 2, 3, 4, 5, 6, 7);
  const InvoiceCancelledEvent cancelled("inv", "w", {}, {.timestamp = at});
  // A date-time value is taken unchanged, text is read as ISO 8601, absence
  // stamps the time of reading.
  EXPECT_EQ(read<InvoiceCancelledEvent>(with(cancelled, "timestamp", Value(at)))->timestamp(), at);
  EXPECT_EQ(read<InvoiceCancelledEvent>(cancelled.toMap())->timestamp(), at);
  EXPECT_EQ(read<InvoiceCancelledEvent>(with(cancelled, "timestamp", {}))->timestamp(), loopNow());
  // A number is refused and not taken as a count of time units.
  EXPECT_THROW(registry.fromMap(with(cancelled, "timestamp", Value(5))), TypeError);

  // The expiry reads the same forms.
  const InvoiceCreatedEvent created("inv", "w", {.addresses = {"1A"}, .amount = 1, .expiresAt = at});
  EXPECT_EQ(read<InvoiceCreatedEvent>(with(created, "expiresAt", Value(at)))->expiresAt, at);
  EXPECT_EQ(read<InvoiceCreatedEvent>(created.toMap())->expiresAt, at);
  const InvoicePaidEvent paid("inv", "w", {.txid = "t", .amountReceived = 1, .paidAt = at});
  EXPECT_EQ(read<InvoicePaidEvent>(with(paid, "paidAt", Value(at)))->paidAt, at);
}

// Sorts refusals by error kind. A missing key or a value of the wrong kind is a TypeError; a text
// that does not parse is a FormatError.
TEST_F(InvoiceEventReadingTest, Refusals) {
  const InvoicePaidEvent paid("inv", "w", {.txid = "t", .amountReceived = 5, .paidAt = loopNow()});
  const InvoiceCreatedEvent created("inv", "w", {.addresses = {"1A"}, .amount = 5});
  struct Case {
    const char* name;
    ValueMap stored;
    const char* kind;  // "type", "format"
  };
  // Each row spoils one key of a good event, so the failure can be put down to that key. The text
  // "12x" has the right kind and fails in parsing, while the integer 5 has the wrong kind although
  // it is a fine amount.
  const Case cases[] = {
      {"paid without paidAt", with(paid, "paidAt", {}), "type"},
      {"paid with a null paidAt", with(paid, "paidAt", Value()), "type"},
      {"paidAt not a time", with(paid, "paidAt", Value("yesterday")), "format"},
      {"invoiceId missing", with(paid, "invoiceId", {}), "type"},
      {"walletId a number", with(paid, "walletId", Value(3)), "type"},
      {"amount not a number", with(paid, "amountReceived", Value("12x")), "format"},
      {"amount an integer", with(created, "amount", Value(5)), "type"},
      {"addresses not texts", with(created, "addresses", Value::list({1})), "type"},
      {"an output that is no map", with(created, "outputs", Value::list({"p2pkh"})), "type"},
      {"expiresAt a number", with(created, "expiresAt", Value(5)), "type"},
  };
  for (const auto& c : cases) {
    try {
      registry.fromMap(c.stored);
      // Reached when nothing was thrown, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << c.name << ": read";
    } catch (const TypeError&) {
      // EXPECT_STREQ compares the characters; a plain == on these pointers would compare
      // addresses.
      EXPECT_STREQ(c.kind, "type") << c.name;
    } catch (const FormatError&) {
      EXPECT_STREQ(c.kind, "format") << c.name;
    }
  }
}

TEST_F(InvoiceEventReadingTest, AStatusThatNamesNoStatus) {
  // The fixed event id "e-1" makes the whole error message predictable, so it can be compared word
  // for word below.
  const InvoiceStatusChangedEvent changed(
      "inv", "w", {.oldStatus = InvoiceStatus::pending, .newStatus = InvoiceStatus::paid}, {.eventId = "e-1"});
  auto back = read<InvoiceStatusChangedEvent>(changed.toMap());
  EXPECT_EQ(back->oldStatus, InvoiceStatus::pending);
  EXPECT_EQ(back->newStatus, InvoiceStatus::paid);
  struct Case {
    const char* key;
    Value value;
    const char* shown;
  };
  // "Paid" differs from a real name in its capital alone, so names match by exact case. The number
  // 2 is not taken as a position in the enum.
  const Case cases[] = {{"newStatus", Value("refunded"), "refunded"},
                        {"oldStatus", Value("Paid"), "Paid"},
                        {"newStatus", Value(2), "2"}};
  for (const auto& c : cases) {
    try {
      registry.fromMap(with(changed, c.key, c.value));
      ADD_FAILURE() << c.key << " " << c.shown << ": read";
    } catch (const FormatError& e) {
      // The list of names follows the order of enumValues, so adding or moving a status changes
      // this text.
      EXPECT_EQ(e.message(), std::string("InvoiceStatusChangedEvent e-1: unknown ") + c.key + " \"" + c.shown +
                                 "\"; expected one of pending, paid, expired, cancelled");
    }
  }
}

// ---- commands and the status message ----

TEST(InvoiceCommandsTest, IdsAndCopies) {
  auto loop = EventLoop::createVirtual();
  const ExpireInvoiceCommand a("inv");
  const ExpireInvoiceCommand b("inv");
  EXPECT_NE(a.commandId(), b.commandId());
  EXPECT_TRUE(a.commandId().starts_with("cmd_"));
  EXPECT_EQ(a.invoiceId(), "inv");
  EXPECT_EQ(a.commandType(), "ExpireInvoiceCommand");
  EXPECT_TRUE(a.toString().starts_with("ExpireInvoiceCommand(commandId: cmd_"));

  std::vector<std::string> addresses{"1A"};
  const CreateInvoiceCommand create("inv", {.addresses = addresses, .amount = 5,
                                            .metadata = Value::map({{"k", "v"}})});
  // Grows the source list after the command was made; the command must still hold one address,
  // which shows that it has its own copy.
  addresses.push_back("1B");
  EXPECT_EQ(create.addresses, std::vector<std::string>{"1A"});
  EXPECT_EQ(create.metadata, Value::map({{"k", "v"}}));
  // A given command id replaces the generated one, as with event ids.
  EXPECT_EQ(MarkInvoicePaidCommand("inv", {}, {.commandId = "cmd_mine"}).commandId(), "cmd_mine");
}

TEST(InvoiceStatusMessageTest, CorrelationAndMetadata) {
  auto loop = EventLoop::createVirtual();
  const InvoiceStatusMessage paid({.invoiceId = "inv-9", .status = InvoiceStatus::paid, .paidAt = loopNow(),
                                   .txid = "t", .message = "Invoice marked as paid"});
  EXPECT_EQ(paid.correlationId(), "invoice-status-inv-9");
  // The metadata names the status as "InvoiceStatus.paid", while a stored event writes plain
  // "paid"; the two forms are not interchangeable. Time, transaction id and message stay out of
  // this map.
  EXPECT_EQ(Value(paid.metadataMap()), Value::map({{"invoiceId", "inv-9"}, {"status", "InvoiceStatus.paid"}}));
  EXPECT_EQ(paid.metadataMap().keys(), (std::vector<std::string>{"invoiceId", "status"}));
  EXPECT_TRUE(paid.success);
  EXPECT_FALSE(paid.error);
}

}  // namespace
}  // namespace qm::wallet
