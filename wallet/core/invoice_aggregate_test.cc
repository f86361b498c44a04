/*
 * Checks the invoice rules on two levels: by calling the deciding, applying and restoring
 * functions directly on states, and by sending commands to an aggregate that runs as an actor over
 * a journal database in a temporary directory. Both fixtures own a virtual event loop that starts
 * at 12:30 UTC and moves on when a test advances it, so times can be compared exactly. Refusals
 * are mostly compared by their full text, which makes the wording part of what is tested. The
 * actor tests use the highest sequence number in the journal to tell whether a command was
 * recorded.
 */
#include "wallet/core/invoice_aggregate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "runtime/persistent_actor_test_util.h"
#include "wallet/core/aggregate_test_support.h"
#include "wallet/core/invoice_commands.h"
#include "wallet/core/invoice_events.h"
#include "wallet/core/invoice_status_message.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;
using runtime::MessagePtr;
using testing::FaultyStore;
using testing::ForeignEvent;
using testing::Stray;

// Three compressed keys of 66 hex characters. They have to be real points, because a multisig
// output is refused when a key does not parse. kKeyA and kKeyLong share their x coordinate and
// differ in form.
constexpr const char* kKeyA = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr const char* kKeyB = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
constexpr const char* kKeyC = "02f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";
// The generator point, uncompressed.
constexpr const char* kKeyLong =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

// Belongs to the invoice family but has no handler in the apply table, so it passes the family
// check and reaches the unknown type error, which ForeignEvent cannot.
class StrayInvoiceEvent final : public runtime::EventOf<StrayInvoiceEvent, "invoice.stray", InvoiceEvent> {
 public:
  using Fields = InvoiceExpiredFields;
  StrayInvoiceEvent() : EventOf("inv", "w", runtime::EventOptions{}) {}
  static auto fields() { return event_fields::invoiceFields(); }
};

// The text of the refusal, or "" when the command is accepted (its events
// kept in `out`).
std::string refusal(const InvoiceState& state, const runtime::Command& command, std::vector<EventPtr>* out = nullptr) {
  try {
    auto events = decideInvoiceCommand(state, command);
    if (out != nullptr) *out = std::move(events);
    return "";
  } catch (const std::exception& e) {
    // The text begins with the kind of error, "Bad state: " or "Invalid argument(s): ", so
    // comparing it checks the exception's type along with its message.
    return errorText(e);
  }
}

// Addresses are not parsed when a command is decided, so short names such as "1A" serve. The
// default amount of 100 passes the amount check, leaving each row of a table to vary one thing.
OutputSpecPtr p2pkh(std::string address, std::int64_t amount = 100) {
  return std::make_shared<P2PKHOutputSpec>(std::move(address), amount);
}
// The threshold follows the keys: p2ms({kKeyA, kKeyB, kKeyC}, 2) is the output labelled
// "p2ms:2-of-3".
OutputSpecPtr p2ms(std::vector<std::string> keys, std::int64_t threshold, std::int64_t amount = 100) {
  return std::make_shared<P2MSOutputSpec>(std::move(keys), threshold, amount);
}
// One piece of data of the given size, for testing the size limit. No amount is passed, which
// creation allows for this kind.
OutputSpecPtr opReturn(std::size_t bytes) {
  return std::make_shared<OPReturnOutputSpec>(std::vector<Bytes>{Bytes(bytes, 0x61)});
}
OutputSpecPtr hodl(std::int64_t height) { return std::make_shared<HodlockerOutputSpec>("1Owner", height, 100); }
OutputSpecPtr plugin(std::string id, std::string type) {
  return std::make_shared<PluginOutputSpec>(std::move(id), std::move(type), Value::emptyMap(), 100);
}

// Runs without actor or journal: states are passed in by hand, and what comes back is inspected
// directly.
class InvoiceRulesTest : public ::testing::Test {
 protected:
  // The decisions stamp events with loopNow(), so a loop has to exist before the first of them.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));

  // An invoice created now for 1000 satoshis to 1A and 1B, with a 2-of-3
  // multisig output, expiring in an hour unless said otherwise.
  InvoiceState created(std::optional<Duration> expiresIn = Duration::hours(1)) {
    const InvoiceState empty = InvoiceState::empty("inv");
    // The outputs add up to the amount: 500 + 400 + the multisig output's default 100 = 1000.
    CreateInvoiceCommand create("inv", {.walletId = "w", .addresses = {"1A", "1B"}, .amount = 1000,
                                        .outputs = {p2pkh("1A", 500), p2pkh("1B", 400), p2ms({kKeyA, kKeyB, kKeyC}, 2)},
                                        .expiresIn = expiresIn.value_or(Duration())});
    auto events = decideInvoiceCommand(empty, create);
    const auto& event = dynamic_cast<const InvoiceCreatedEvent&>(*events.at(0));
    // The command gives each event an expiry, so a state without one cannot be reached through it.
    // The zero duration above merely yields a valid event to copy from.
    if (!expiresIn) {
      // A journal written without an expiry.
      InvoiceCreatedFields fields = event;
      // The copy holds the event's fields alone, which is why the ids and the version are given
      // again when the event is rebuilt.
      fields.expiresAt = std::nullopt;
      return *applyInvoiceEvent(empty, InvoiceCreatedEvent("inv", "w", fields, {.version = 1}));
    }
    return *applyInvoiceEvent(empty, event);
  }
};

// Decides one creation per row on an invoice that does not exist yet, and compares the whole
// refusal, or "" for acceptance.
TEST_F(InvoiceRulesTest, Creation) {
  const InvoiceState empty = InvoiceState::empty("inv");
  // One key more than a multisig output may have. The key itself is good and the threshold used is
  // 1, so the count alone is at fault.
  std::vector<std::string> seventeen(17, kKeyA);
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    std::int64_t amount;
    std::vector<OutputSpecPtr> outputs;
    std::string refused;  // "" when accepted
  };
  // Rows with outputs pass no addresses and amount 0, which shows that neither is checked then.
  // Limits are tested on both sides: 99000 and 99001 bytes, lock heights 499999999 and 500000000.
  const Case cases[] = {
      {"no outputs, no addresses", {}, 100, {}, "Invalid argument(s): Invoice must have at least one address"},
      {"no outputs, amount 0", {"1A"}, 0, {}, "Invalid argument(s): Invoice amount must be positive"},
      {"no outputs, negative amount", {"1A"}, -1, {}, "Invalid argument(s): Invoice amount must be positive"},
      {"no outputs, an address and an amount", {"1A"}, 1, {}, ""},
      {"outputs, amount 0 and no addresses", {}, 0, {p2pkh("1A")}, ""},
      {"every kind of output",
       {},
       0,
       {p2pkh("1A"), p2ms({kKeyA, kKeyLong}, 2), opReturn(10), hodl(800000), plugin("p", "lock")},
       ""},
      {"an output of 0", {}, 0, {p2pkh("1A"), p2pkh("1B", 0)}, "Invalid argument(s): Output 1: amount must be positive"},
      {"P2MS 2 of 1 key", {}, 0, {p2ms({kKeyA}, 2)},
       "Invalid argument(s): Output 0: Invalid P2MS configuration - threshold: 2, totalKeys: 1"},
      {"P2MS of 17 keys", {}, 0, {p2ms(seventeen, 1)},
       "Invalid argument(s): Output 0: Invalid P2MS configuration - threshold: 1, totalKeys: 17"},
      {"P2MS threshold 0", {}, 0, {p2ms({kKeyA}, 0)},
       "Invalid argument(s): Output 0: Invalid P2MS configuration - threshold: 0, totalKeys: 1"},
      {"P2MS key that is no key", {}, 0, {p2ms({kKeyA, "02zz"}, 1)},
       "Invalid argument(s): Output 0: Invalid P2MS configuration - threshold: 1, totalKeys: 2"},
      {"OP_RETURN of 99000 bytes", {}, 0, {opReturn(99000)}, ""},
      {"OP_RETURN of 99001 bytes", {}, 0, {opReturn(99001)},
       "Invalid argument(s): Output 0: Invalid OP_RETURN configuration - must have non-empty data within 99000 bytes"},
      {"OP_RETURN without data", {}, 0, {std::make_shared<OPReturnOutputSpec>(std::vector<Bytes>{})},
       "Invalid argument(s): Output 0: Invalid OP_RETURN configuration - must have non-empty data within 99000 bytes"},
      {"HODLocker at 499999999", {}, 0, {hodl(499999999)}, ""},
      {"HODLocker at 500000000", {}, 0, {hodl(500000000)},
       "Invalid argument(s): Output 0: a HODLocker lock height must be a block height (1 to 499999999), not "
       "500000000"},
      {"HODLocker at 0", {}, 0, {hodl(0)},
       "Invalid argument(s): Output 0: a HODLocker lock height must be a block height (1 to 499999999), not 0"},
      {"empty P2PKH address", {}, 0, {p2pkh("1A"), p2pkh("")},
       "Invalid argument(s): Output 1: P2PKH address cannot be empty"},
      {"empty plugin id", {}, 0, {plugin("", "lock")}, "Invalid argument(s): Output 0: Plugin ID cannot be empty"},
      {"empty plugin script type", {}, 0, {p2pkh("1A"), hodl(1), plugin("p", "")},
       "Invalid argument(s): Output 2: Plugin script type cannot be empty"},
      {"the first fault stops", {}, 0, {p2pkh(""), p2pkh("1A", 0)},
       "Invalid argument(s): Output 0: P2PKH address cannot be empty"},
  };
  for (const auto& c : cases) {
    CreateInvoiceCommand command("inv", {.walletId = "w", .addresses = c.addresses, .amount = c.amount,
                                         .outputs = c.outputs, .expiresIn = Duration::minutes(30)});
    // An EXPECT, so one failing row does not hide the rest; the name tells which row it was.
    EXPECT_EQ(refusal(empty, command), c.refused) << c.name;
  }
}

// Follows two accepted creations into their events, and one on into the state, to see that nothing
// is lost or changed on the way.
TEST_F(InvoiceRulesTest, TheCreatedEvent) {
  const InvoiceState empty = InvoiceState::empty("inv");
  std::vector<EventPtr> events;
  CreateInvoiceCommand withOutputs("inv", {.walletId = "w", .addresses = {"1A"}, .amount = 0,
                                           .outputs = {p2pkh("1A")}, .description = "tea",
                                           .expiresIn = Duration::minutes(30),
                                           .metadata = Value::map({{"order", 4}})});
  // Has to stop the test on a refusal, since the event list would be empty and is indexed below.
  ASSERT_EQ(refusal(empty, withOutputs, &events), "");
  ASSERT_EQ(events.size(), 1u);
  const auto& e = dynamic_cast<const InvoiceCreatedEvent&>(*events[0]);
  // Exact equality holds because the virtual clock has not moved since the decision.
  EXPECT_EQ(e.timestamp(), loopNow());
  // Created at 12:30 for 30 minutes, so 13:00.
  EXPECT_EQ(e.expiresAt, loopNow().add(Duration::minutes(30)));
  EXPECT_EQ(e.version(), 1);
  EXPECT_EQ(e.walletId(), "w");
  EXPECT_EQ(e.invoiceId(), "inv");
  EXPECT_EQ(e.description, "tea");
  EXPECT_EQ(e.invoiceMetadata, Value::map({{"order", 4}}));
  EXPECT_EQ(e.eventId().size(), 36u);

  // Without outputs the event still holds a list, so "outputs" is written.
  CreateInvoiceCommand plain("inv", {.walletId = "w", .addresses = {"1A"}, .amount = 10});
  std::vector<EventPtr> plainEvents;
  ASSERT_EQ(refusal(empty, plain, &plainEvents), "");
  const auto& p = dynamic_cast<const InvoiceCreatedEvent&>(*plainEvents[0]);
  ASSERT_TRUE(p.outputs.has_value());
  EXPECT_EQ(*p.toMap().find("outputs"), Value::emptyList());
  // Missing metadata is written as an explicit null: the key is there, and the arrow would have
  // nothing to point to without it.
  EXPECT_TRUE(p.toMap().find("invoiceMetadata")->isNull());

  // Applied: created, pending, the event's fields; no metadata gives an
  // empty map.
  const auto s = applyInvoiceEvent(empty, p);
  EXPECT_TRUE(s->isCreated);
  EXPECT_EQ(s->status, InvoiceStatus::pending);
  EXPECT_EQ(s->walletId, "w");
  EXPECT_EQ(s->addresses, std::vector<std::string>{"1A"});
  EXPECT_EQ(s->amount, BigInt(10));
  EXPECT_EQ(s->createdAt, p.timestamp());
  EXPECT_EQ(s->lastModified, p.timestamp());
  // The version comes from the event, whose number was one above the empty state's.
  EXPECT_EQ(s->version, 1);
  EXPECT_TRUE(s->metadata.isEmpty());
  // The state holds its metadata frozen, so it is turned back into a plain map for the comparison.
  EXPECT_EQ(frozenPlainMap(applyInvoiceEvent(empty, e)->metadata), Value::map({{"order", 4}}));

  // Twice.
  EXPECT_EQ(refusal(*s, plain), "Bad state: Invoice inv already exists");
}

// Pays the same invoice, 1000 satoshis to 1A or 1B or its 2-of-3 output, in different ways.
// Accepted payments are followed into the event and the state after it.
TEST_F(InvoiceRulesTest, Payment) {
  const InvoiceState invoice = created();
  InvoiceState paid = invoice;
  // Setting the status by hand is enough, as the pending check reads nothing else and refuses
  // before the payment's data is looked at.
  paid.status = InvoiceStatus::paid;
  struct Case {
    const char* name;
    const InvoiceState* state;
    std::int64_t amount;
    std::vector<std::string> paidTo;
    std::string refused;
  };
  const InvoiceState empty = InvoiceState::empty("inv");
  // A row holds a pointer to its state, so all three states have to outlive the table. In the row
  // "a label of no output" the threshold fits and the key count does not, which shows that the
  // whole label counts.
  const Case cases[] = {
      {"exactly the amount", &invoice, 1000, {"1B"}, ""},
      {"one satoshi less", &invoice, 999, {"1A"},
       "Invalid argument(s): Payment amount 999 is less than invoice amount 1000"},
      {"more", &invoice, 5000, {"1A"}, ""},
      {"only another invoice's address", &invoice, 1000, {"1Other"},
       "Invalid argument(s): Payment was not made to any of the invoice addresses"},
      {"no address", &invoice, 1000, {}, "Invalid argument(s): Payment was not made to any of the invoice addresses"},
      {"another address and one of ours", &invoice, 1000, {"1Other", "1A"}, ""},
      {"the multisig label", &invoice, 1000, {"p2ms:2-of-3"}, ""},
      {"a label of no output", &invoice, 1000, {"p2ms:2-of-2"},
       "Invalid argument(s): Payment was not made to any of the invoice addresses"},
      {"never created", &empty, 1000, {"1A"}, "Bad state: Invoice inv does not exist"},
      {"already paid", &paid, 1000, {"1A"},
       "Bad state: Invoice inv is not pending (current status: InvoiceStatus.paid)"},
  };
  // Five seconds before the clock, so that a mix-up of the payment's own time with the event's
  // timestamp would show.
  const DateTime paidAt = loopNow().subtract(Duration::seconds(5));
  for (const auto& c : cases) {
    MarkInvoicePaidCommand pay("inv", {.txid = "tx", .amountReceived = c.amount, .addressesPaidTo = c.paidTo,
                                       .paidAt = paidAt});
    std::vector<EventPtr> events;
    EXPECT_EQ(refusal(*c.state, pay, &events), c.refused) << c.name;
    // Without the check for events, a payment refused by mistake would index an empty list instead
    // of just failing the comparison above.
    if (c.refused.empty() && !events.empty()) {
      const auto& e = dynamic_cast<const InvoicePaidEvent&>(*events[0]);
      EXPECT_EQ(e.paidAt, paidAt) << c.name;
      EXPECT_EQ(e.amountReceived, BigInt(c.amount)) << c.name;
      EXPECT_EQ(e.walletId(), "w") << c.name;
      // The creation was version 1.
      EXPECT_EQ(e.version(), 2) << c.name;
      // Applied to `invoice`, the state that the accepted rows were decided on. Applying returns a
      // new state, so each row starts from the same pending invoice.
      const auto after = applyInvoiceEvent(invoice, e);
      EXPECT_EQ(after->status, InvoiceStatus::paid);
      EXPECT_EQ(after->paymentTxid, "tx");
      EXPECT_EQ(after->paidAt, paidAt);
      EXPECT_EQ(after->amountReceived, BigInt(c.amount));
    }
  }

  // Past its expiry a pending invoice is not paid any more.
  loop->advance(Duration::hours(1) + Duration::seconds(1));
  // Full amount and a good address, so the expiry is the one thing left that can refuse it.
  MarkInvoicePaidCommand late("inv", {.txid = "tx", .amountReceived = 1000, .addressesPaidTo = {"1A"}});
  EXPECT_EQ(refusal(invoice, late), "Bad state: Invoice inv has expired");
}

// Walks the refusals of an expiry in the order in which they are checked, then lets time run to
// the expiry and just past it.
TEST_F(InvoiceRulesTest, Expiry) {
  const InvoiceState invoice = created();
  const InvoiceState forever = created(std::nullopt);
  ExpireInvoiceCommand expire("inv");
  EXPECT_EQ(refusal(InvoiceState::empty("inv"), expire), "Bad state: Invoice inv does not exist");
  EXPECT_EQ(refusal(forever, expire), "Bad state: Invoice inv does not have an expiration date");
  EXPECT_EQ(refusal(invoice, expire), "Bad state: Invoice inv has not yet expired");
  // At the expiry itself it has not passed yet.
  loop->advance(Duration::hours(1));
  // The clock is at 13:30 exactly, the expiry of an invoice created at 12:30 for an hour.
  EXPECT_EQ(refusal(invoice, expire), "Bad state: Invoice inv has not yet expired");
  // One microsecond past the limit is already enough, so the comparison is strict and has no
  // tolerance.
  loop->advance(Duration::microseconds(1));
  std::vector<EventPtr> events;
  ASSERT_EQ(refusal(invoice, expire, &events), "");
  const auto expired = applyInvoiceEvent(invoice, *events.at(0));
  EXPECT_EQ(expired->status, InvoiceStatus::expired);
  EXPECT_EQ(expired->version, 2);
  // The state's expiry has passed as well, but the pending check comes first, so both commands are
  // refused for the status.
  EXPECT_EQ(refusal(*expired, expire), "Bad state: Invoice inv is not pending (current status: InvoiceStatus.expired)");
  MarkInvoicePaidCommand pay("inv", {.txid = "tx", .amountReceived = 1000, .addressesPaidTo = {"1A"}});
  EXPECT_EQ(refusal(*expired, pay), "Bad state: Invoice inv is not pending (current status: InvoiceStatus.expired)");
  // Refused for its class, whatever the state, because the command table has no entry for it.
  EXPECT_EQ(refusal(invoice, Stray()), "Invalid argument(s): Unknown command type: Stray");
}

// No command leads to these events, so they are built by hand with the versions that would follow
// the creation.
TEST_F(InvoiceRulesTest, EventsOnlyFoundInTheJournal) {
  const InvoiceState invoice = created();
  const InvoiceCancelledEvent cancelled("inv", "w", {.reason = "r"}, {.version = 2});
  const auto c = applyInvoiceEvent(invoice, cancelled);
  EXPECT_EQ(c->status, InvoiceStatus::cancelled);
  EXPECT_EQ(c->version, 2);
  EXPECT_EQ(c->lastModified, cancelled.timestamp());
  // A change of status leaves the invoice's other fields as they were.
  EXPECT_EQ(c->addresses, invoice.addresses);
  const InvoiceStatusChangedEvent changed(
      "inv", "w", {.oldStatus = InvoiceStatus::cancelled, .newStatus = InvoiceStatus::paid}, {.version = 3});
  // A cancelled invoice becomes paid here, although the commands would refuse it: applying an
  // event does not judge the change.
  EXPECT_EQ(applyInvoiceEvent(*c, changed)->status, InvoiceStatus::paid);

  for (const auto& [event, text] :
       std::vector<std::pair<EventPtr, std::string>>{
           {std::make_shared<ForeignEvent>(), "Invalid argument(s): Expected InvoiceEvent, got ForeignEvent"},
           {std::make_shared<StrayInvoiceEvent>(), "Invalid argument(s): Unknown event type: StrayInvoiceEvent"}}) {
    try {
      applyInvoiceEvent(invoice, *event);
      // Reached when nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << text;
    } catch (const ArgumentError& e) {
      // Just ArgumentError is caught, so an error of another type leaves the test body and fails
      // it.
      EXPECT_EQ(errorText(e), text);
    }
  }
}

// Restores a complete snapshot, then one without its optional keys, then several with a single
// fault.
TEST_F(InvoiceRulesTest, Snapshots) {
  // Amounts are text. Times may be text or a time value, and both forms appear: expiresAt is a
  // value, the others text.
  const Value full = Value::map({{"invoiceId", "inv"},
                                 {"isCreated", true},
                                 {"walletId", "w"},
                                 {"addresses", Value::list({"1A"})},
                                 {"amount", "1000"},
                                 {"outputs", Value::list({p2pkh("1A", 1000)->toMap()})},
                                 {"description", "tea"},
                                 {"status", "paid"},
                                 {"createdAt", "2024-05-01T10:00:00.000"},
                                 {"expiresAt", Value(DateTime::local(2024, 5, 1, 11))},
                                 {"paidAt", "2024-05-01T10:30:00.000001"},
                                 {"paymentTxid", "tx"},
                                 {"amountReceived", "1000"},
                                 {"metadata", Value::map({{"k", "v"}})},
                                 {"version", 2},
                                 {"lastModified", "2024-05-01T10:30:00.000"}});
  const InvoiceState s = invoiceStateFromSnapshot(full, "inv", 2);
  EXPECT_TRUE(s.isCreated);
  EXPECT_EQ(s.status, InvoiceStatus::paid);
  EXPECT_EQ(s.amount, BigInt(1000));
  ASSERT_TRUE(s.outputs.has_value());
  EXPECT_EQ(s.outputs->size(), 1u);
  // A time written without a zone is read as local time, so it is compared with a local one, not
  // with UTC.
  EXPECT_EQ(s.createdAt, DateTime::local(2024, 5, 1, 10));
  EXPECT_EQ(s.expiresAt, DateTime::local(2024, 5, 1, 11));
  // The text ends in .000001, which is 0 milliseconds and 1 microsecond in the last two arguments.
  EXPECT_EQ(s.paidAt, DateTime::local(2024, 5, 1, 10, 30, 0, 0, 1));
  EXPECT_EQ(s.amountReceived, BigInt(1000));
  EXPECT_EQ(frozenPlainMap(s.metadata), Value::map({{"k", "v"}}));
  EXPECT_EQ(s.version, 2);

  // Defaults: no metadata is empty, no last change is now, optional keys none.
  const InvoiceState bare = invoiceStateFromSnapshot(
      full.without("metadata").without("lastModified").without("outputs").without("paidAt"), "inv", 2);
  EXPECT_TRUE(bare.metadata.isEmpty());
  // Equal because the virtual clock stands still between the restoring and this line.
  EXPECT_EQ(bare.lastModified, loopNow());
  EXPECT_FALSE(bare.outputs || bare.paidAt);

  struct Case {
    const char* name;
    Value snapshot;
    std::string error;
  };
  // `with` and `without` give changed copies, so `full` stays intact and each row has a single
  // fault.
  const Case cases[] = {
      {"another invoice", full.with("invoiceId", "other"), "Bad state: Snapshot at 2 belongs to invoice other, not inv"},
      {"no invoice id", full.without("invoiceId"), "Bad state: Snapshot at 2 belongs to invoice null, not inv"},
      {"no createdAt", full.without("createdAt"), "createdAt"},
      {"no version", full.without("version"), "version"},
      {"no status", full.without("status"), "status"},
      {"a status that names none", full.with("status", "refunded"),
       "Invalid argument(s): Unknown invoice status: refunded"},
      {"an amount that is a number", full.with("amount", 1000), "amount"},
  };
  for (const auto& c : cases) {
    try {
      invoiceStateFromSnapshot(c.snapshot, "inv", 2);
      ADD_FAILURE() << c.name << ": restored";
    } catch (const std::exception& e) {
      // Looks for a part of the message, since for a missing or mistyped key the test asks no more
      // than that the key is named.
      EXPECT_NE(errorText(e).find(c.error), std::string::npos) << c.name << ": " << errorText(e);
    }
  }
}

// ---- the aggregate as an actor ----

class InvoiceAggregateTest : public ::testing::Test {
 public:
  // The order of the members matters. The loop comes first, the database needs the directory, and
  // the store needs the database and the registry. Destruction runs in reverse, so the actor
  // system is gone before the store and the loop it works with.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
  db::testing::TempDir dir;
  // Holds the invoice event classes, which the store needs to know to turn journal entries back
  // into events.
  std::shared_ptr<runtime::EventRegistry> registry = [] {
    auto r = std::make_shared<runtime::EventRegistry>();
    registerInvoiceEventTypes(*r);
    return r;
  }();
  std::shared_ptr<db::Database> database = [this] {
    db::Database::Options options;
    options.directory = dir.path();
    options.name = "journal";
    options.schemas = runtime::journalSchemas();
    return db::Database::open(std::move(options));
  }();
  // Works over the real database, but a test can give it a snapshot to offer or an error for its
  // next append.
  std::shared_ptr<FaultyStore> store = std::make_shared<FaultyStore>(database, registry);
  std::unique_ptr<runtime::LocalActorSystem> system = std::make_unique<runtime::LocalActorSystem>();

  // The creation shared by the actor tests: 1000 satoshis to 1A, open for one hour.
  CreateInvoiceFields invoice{.walletId = "w", .addresses = {"1A"}, .amount = 1000, .expiresIn = Duration::hours(1)};

  // Returns once the actor is there. Each call makes a new aggregate over the same store, so a
  // second one can know of the first solely through the journal or a snapshot.
  std::shared_ptr<runtime::LocalActorRef> spawn(const std::string& invoiceId = "inv") {
    return loop->runUntilComplete(system->spawn("invoice-aggregate-" + invoiceId, [this, invoiceId] {
      return std::make_shared<InvoiceAggregate>(invoiceId, store);
    }));
  }

  // The answer, or null when none came within a second.
  std::shared_ptr<const InvoiceStatusMessage> ask(const std::shared_ptr<runtime::LocalActorRef>& ref,
                                                  MessagePtr command) {
    auto answer = ref->template ask<InvoiceStatusMessage>(std::move(command), Duration::seconds(1));
    loop->runUntilIdle();
    if (!answer.isCompleted()) {
      // Two seconds go past the one-second limit, so an unanswered question ends in a timeout
      // instead of staying open. The clock moves just in that case, and answered questions leave
      // it alone.
      loop->advance(Duration::seconds(2));
      loop->runUntilIdle();
    }
    if (!answer.isCompleted() || answer.hasError()) return nullptr;
    return answer.get();
  }
  // One event is journaled per accepted command, starting at 1, so this number is also the count
  // of accepted commands.
  std::int64_t journaled(const std::string& invoiceId = "inv") {
    return loop->runUntilComplete(store->getHighestSequenceNumber("Invoice_" + invoiceId));
  }
};

// Sends five commands in a row to one aggregate, so each answer depends on the state the earlier
// ones left.
TEST_F(InvoiceAggregateTest, RepliesToEachCommand) {
  auto ref = spawn();
  auto created = ask(ref, std::make_shared<CreateInvoiceCommand>("inv", invoice));
  // Stops the test when no answer came, since the pointer is used on the next lines.
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->success);
  EXPECT_EQ(created->message, "Invoice created");
  EXPECT_EQ(created->status, InvoiceStatus::pending);
  EXPECT_EQ(created->invoiceId, "inv");
  EXPECT_FALSE(created->error);
  EXPECT_EQ(created->correlationId(), "invoice-status-inv");
  EXPECT_EQ(journaled(), 1);

  // A refusal: the current status and the error's text; nothing journaled.
  auto again = ask(ref, std::make_shared<CreateInvoiceCommand>("inv", invoice));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->success);
  EXPECT_EQ(again->status, InvoiceStatus::pending);
  EXPECT_EQ(again->message, "Command failed: Bad state: Invoice inv already exists");
  EXPECT_EQ(again->error, "Bad state: Invoice inv already exists");
  EXPECT_EQ(journaled(), 1);

  const DateTime paidAt = loopNow();
  auto paid = ask(ref, std::make_shared<MarkInvoicePaidCommand>(
                           "inv", MarkInvoicePaidFields{.txid = "tx1", .amountReceived = 1000,
                                                        .addressesPaidTo = {"1A"}, .paidAt = paidAt}));
  ASSERT_TRUE(paid);
  EXPECT_TRUE(paid->success);
  EXPECT_EQ(paid->message, "Invoice marked as paid");
  EXPECT_EQ(paid->status, InvoiceStatus::paid);
  EXPECT_EQ(paid->paidAt, paidAt);
  EXPECT_EQ(paid->txid, "tx1");

  // Refused on a paid invoice, answered with its status.
  auto expire = ask(ref, std::make_shared<ExpireInvoiceCommand>("inv"));
  ASSERT_TRUE(expire);
  EXPECT_FALSE(expire->success);
  // A refusal reports the status the invoice has, paid, and not the one the command was after.
  EXPECT_EQ(expire->status, InvoiceStatus::paid);
  EXPECT_EQ(expire->message,
            "Command failed: Bad state: Invoice inv is not pending (current status: InvoiceStatus.paid)");

  // A command of no invoice class is answered for the aggregate's invoice.
  auto stray = ask(ref, std::make_shared<Stray>());
  ASSERT_TRUE(stray);
  EXPECT_FALSE(stray->success);
  EXPECT_EQ(stray->invoiceId, "inv");
  EXPECT_EQ(stray->error, "Invalid argument(s): Unknown command type: Stray");
  // The creation and the payment. The three refusals have added nothing.
  EXPECT_EQ(journaled(), 2);
}

TEST_F(InvoiceAggregateTest, ExpiresAndRecoversFromItsJournal) {
  auto ref = spawn();
  ASSERT_TRUE(ask(ref, std::make_shared<CreateInvoiceCommand>("inv", invoice)));
  // One hour past the expiry.
  loop->advance(Duration::hours(2));
  auto expired = ask(ref, std::make_shared<ExpireInvoiceCommand>("inv"));
  ASSERT_TRUE(expired);
  EXPECT_TRUE(expired->success);
  EXPECT_EQ(expired->message, "Invoice expired");
  EXPECT_EQ(expired->status, InvoiceStatus::expired);
  // The first aggregate is stopped before a second is started under the same name, so that one
  // actor at a time writes to the stream.
  loop->runUntilComplete(system->stop(ref));

  // A new aggregate over the same journal knows the invoice expired.
  auto again = spawn();
  auto pay = ask(again, std::make_shared<MarkInvoicePaidCommand>(
                            "inv", MarkInvoicePaidFields{.txid = "t", .amountReceived = 1000,
                                                         .addressesPaidTo = {"1A"}}));
  ASSERT_TRUE(pay);
  // The new aggregate never received the expiry command, so it can know this status just by
  // replaying the two events.
  EXPECT_EQ(pay->status, InvoiceStatus::expired);
  EXPECT_EQ(pay->error, "Bad state: Invoice inv is not pending (current status: InvoiceStatus.expired)");
}

TEST_F(InvoiceAggregateTest, ACommandWithoutSenderIsProcessedUnanswered) {
  auto ref = spawn();
  // `tell` passes no sender, unlike `ask`, so the aggregate has nobody to note.
  ref->tell(std::make_shared<CreateInvoiceCommand>("inv", invoice));
  loop->runUntilIdle();
  EXPECT_EQ(journaled(), 1);
  // Refused without a sender: nothing journaled, the aggregate serves on.
  ref->tell(std::make_shared<CreateInvoiceCommand>("inv", invoice));
  loop->runUntilIdle();
  EXPECT_EQ(journaled(), 1);
  EXPECT_TRUE(ref->isAlive());
  auto expire = ask(ref, std::make_shared<ExpireInvoiceCommand>("inv"));
  ASSERT_TRUE(expire);
  // This refusal proves two things: the unanswered creation was applied, as the invoice exists and
  // is pending, and the refused one did not disturb it.
  EXPECT_EQ(expire->error, "Bad state: Invoice inv has not yet expired");
}

// The journal is empty, so the invoice can come from nowhere but the snapshot.
TEST_F(InvoiceAggregateTest, RecoversFromASnapshot) {
  // Address 1S and amount 70 differ from the fixture's invoice, so a payment that fits them is
  // accepted on the restored state alone. There is no expiresAt, which leaves the invoice without
  // an expiry.
  store->snapshot = runtime::SnapshotData{
      .state = Value::map({{"invoiceId", "inv"}, {"isCreated", true}, {"walletId", "w"},
                          {"addresses", Value::list({"1S"})}, {"amount", "70"}, {"status", "pending"},
                          {"createdAt", "2024-05-01T10:00:00.000"}, {"version", 4}}),
      .sequenceNumber = 4};
  auto ref = spawn();
  auto paid = ask(ref, std::make_shared<MarkInvoicePaidCommand>(
                           "inv", MarkInvoicePaidFields{.txid = "t", .amountReceived = 70,
                                                        .addressesPaidTo = {"1S"}}));
  ASSERT_TRUE(paid);
  EXPECT_TRUE(paid->success) << paid->message;
}

TEST_F(InvoiceAggregateTest, AnUnreadableSnapshotFailsRecovery) {
  // Opens this logger fully, so that the report of the failed recovery is not filtered out before
  // the capture sees it.
  Logger::get("ledgewain.PersistentActor").setLevel(Level::ALL);
  struct Case {
    const char* name;
    Value snapshot;
    std::string logged;
  };
  // The same map that restores in the test before. Each row spoils one thing in it, so the failure
  // has one possible cause.
  const Value good = Value::map({{"invoiceId", "inv"}, {"isCreated", true}, {"walletId", "w"},
                                 {"addresses", Value::list({"1S"})}, {"amount", "70"}, {"status", "pending"},
                                 {"createdAt", "2024-05-01T10:00:00.000"}, {"version", 4}});
  const Case cases[] = {
      {"another invoice", good.with("invoiceId", "other"),
       "Invoice inv: snapshot at 4 cannot be restored (refusing to recover from the events after it alone): Bad "
       "state: Snapshot at 4 belongs to invoice other, not inv"},
      {"no createdAt", good.without("createdAt"),
       "Invoice inv: snapshot at 4 cannot be restored (refusing to recover from the events after it alone): "},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row, so a message logged for the first cannot satisfy the second.
    LogCapture capture;
    store->snapshot = runtime::SnapshotData{.state = c.snapshot, .sequenceNumber = 4};
    // Starting the actor still returns a reference; the failed recovery shows in the log and in
    // the silence that follows.
    auto ref = spawn();
    EXPECT_TRUE(capture.contains(c.logged)) << c.name;
    // Nothing is decided on a state that is not the journal's.
    EXPECT_FALSE(ask(ref, std::make_shared<ExpireInvoiceCommand>("inv"))) << c.name;
    // The command left no event in the journal.
    EXPECT_EQ(journaled(), 0) << c.name;
    // Stopped so that the next row can start an aggregate under the same name.
    loop->runUntilComplete(system->stop(ref));
  }
  // Takes the level off again, so that tests run later in the same process do not inherit it.
  Logger::get("ledgewain.PersistentActor").setLevel(std::nullopt);
}

// Makes one append fail and follows the aggregate from that failure to its replacement.
TEST_F(InvoiceAggregateTest, AFailedAppendTakesTheAggregateOutOfService) {
  LogCapture capture;
  auto ref = spawn();
  // Set after the actor has started, so that the creation's append is the one that meets it.
  store->failNext = std::make_exception_ptr(runtime::ConcurrencyException("stream moved"));
  auto failed = ask(ref, std::make_shared<CreateInvoiceCommand>("inv", invoice));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->error, "ConcurrencyException: stream moved");
  // The command itself was fine, but after a failed append the aggregate no longer counts its
  // state as matching the journal and takes no further work.
  EXPECT_TRUE(InvoiceAggregate::isRetiring(ref));
  auto refused = ask(ref, std::make_shared<CreateInvoiceCommand>("inv", invoice));
  ASSERT_TRUE(refused);
  // The same command gets a different error now: it is turned away before any decision is made,
  // yet its sender is still answered.
  EXPECT_TRUE(refused->error->starts_with("AggregateOutOfServiceException: CreateInvoiceCommand not processed: "
                                          "Invoice_inv is out of service"));
  int severe = 0;
  for (const auto& r : capture.records()) severe += r.level == Level::SEVERE ? 1 : 0;
  // Two commands failed, but just the failed append is logged as severe; the command turned away
  // afterwards is not.
  EXPECT_EQ(severe, 1);
  // Waits until the old aggregate has stopped, so that the replacement can take over its name and
  // stream.
  loop->runUntilComplete(InvoiceAggregate::retire(ref));
  EXPECT_FALSE(ref->isAlive());
  auto replacement = spawn();
  auto created = ask(replacement, std::make_shared<CreateInvoiceCommand>("inv", invoice));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->message, "Invoice created");
  // The failed append left nothing behind, so the replacement's creation is the first event of the
  // stream.
  EXPECT_EQ(journaled(), 1);
}

}  // namespace
}  // namespace qm::wallet
