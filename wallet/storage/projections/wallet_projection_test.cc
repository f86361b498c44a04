// The wallet projection's dispatch, wallet and address handlers and the
// address and coin steps they share, run by a projection actor over the
// journal on both read-model back ends.

#include "wallet/storage/projections/wallet_projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "wallet/core/wallet_event_test_support.h"
#include "wallet/storage/projections/wallet_projection_test_support.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;
using testing::at;
using testing::when;

// The name "Savings" and root address "1Root" are fixed here, and the tests below compare against
// both. t is the event's time, which the handlers copy into createdAt and lastUpdated, so a
// creation at 5 is expected to leave at(5) in the rows. Without metadata the event carries no
// network at all.
EventPtr created(const std::string& walletId, std::optional<Value> metadata = std::nullopt, int t = 0,
                 WalletType type = WalletType::hd) {
  return std::make_shared<WalletCreatedEvent>(walletId,
                                              WalletCreatedEvent::Fields{.walletName = "Savings",
                                                                         .rootAddress = "1Root",
                                                                         .walletType = type,
                                                                         .walletMetadata = std::move(metadata)},
                                              when(t));
}

// The defaults describe a labelled receive address at index 1. Passing std::nullopt for label,
// purpose or chain leaves that field out of the event, which is not the same as passing the
// default: the table of address events uses it to check the fallbacks.
EventPtr generated(const std::string& walletId, const std::string& address, int t, std::int64_t index = 1,
                   std::optional<std::string> label = "Shop", std::optional<std::string> purpose = "invoice",
                   std::optional<AddressChain> chain = AddressChain::receive) {
  return std::make_shared<AddressGeneratedEvent>(
      walletId,
      AddressGeneratedEvent::Fields{
          .address = address, .derivationIndex = index, .label = label, .purpose = purpose, .chain = chain},
      when(t));
}

// The transaction count is what the handler weighs against the stored row's usageCount; the larger
// of the two stays.
EventPtr discovered(const std::string& walletId, const std::string& address, int t, AddressChain chain,
                    std::int64_t index, std::int64_t transactions) {
  return std::make_shared<AddressDiscoveredEvent>(walletId,
                                                  AddressDiscoveredEvent::Fields{.address = address,
                                                                                 .derivationIndex = index,
                                                                                 .chain = chain,
                                                                                 .transactionCount = transactions},
                                                  when(t));
}

// Two times are at play: t is when the event happened and ends up in the wallet's lastUpdated,
// while registeredAt becomes createdAt of a new address row. Tests that tell them apart pass
// different values, such as 10 and 3.
EventPtr watched(const std::string& walletId, const std::string& address, int t, int registeredAt,
                 std::optional<std::string> label = std::nullopt, std::string scriptType = "p2pkh") {
  return std::make_shared<WatchAddressAddedEvent>(walletId,
                                                  WatchAddressAddedEvent::Fields{.address = address,
                                                                                 .scriptType = std::move(scriptType),
                                                                                 .label = std::move(label),
                                                                                 .registeredAt = at(registeredAt)},
                                                  when(t));
}

EventPtr lockKey(const std::string& walletId, const std::string& address, int t) {
  return std::make_shared<LockKeyAddedEvent>(walletId, LockKeyAddedEvent::Fields{.address = address}, when(t));
}

EventPtr type42(const std::string& walletId, const std::string& address, int t) {
  return std::make_shared<Type42AddressRecordedEvent>(
      walletId, Type42AddressRecordedEvent::Fields{.address = address, .derivation = testing::derivationForTest(false)},
      when(t));
}

// An absent name or metadata means "leave as it is", so a call with both absent still makes a
// valid event that moves only the wallet's lastUpdated.
EventPtr configured(const std::string& walletId, std::optional<std::string> name, std::optional<Value> metadata,
                    int t) {
  return std::make_shared<WalletConfigurationUpdatedEvent>(
      walletId, WalletConfigurationUpdatedEvent::Fields{.newName = std::move(name), .newMetadata = std::move(metadata)},
      when(t));
}

// The txid is one character repeated 64 times, so coin('a', 0, ...) has a key of 64 a's followed
// by ":0", and coins sharing the character are outputs of one transaction. Pass std::nullopt as
// the height for an unconfirmed coin.
BitcoinUtxo coin(char txid, std::int64_t vout, std::int64_t satoshis, const std::string& address,
                 UTXOStatus status = UTXOStatus::available, std::optional<std::int64_t> height = 100) {
  BitcoinUtxo u;
  u.txid = std::string(64, txid);
  u.vout = vout;
  u.satoshis = satoshis;
  u.scriptPubKey = "76a914" + std::string(40, '1') + "88ac";
  u.address = address;
  u.status = status;
  u.blockHeight = height;
  // This asks whether a height is present, not whether it is non-zero: a coin at height 0 would
  // still get one confirmation.
  u.confirmations = height ? 1 : 0;
  // The output number doubles as the creation time, so outputs 0 and 1 of one transaction are one
  // step apart in age.
  u.createdAt = at(static_cast<int>(vout));
  u.updatedAt = u.createdAt;
  return u;
}

// A row with a past: three uses, a balance of 700, and times before at(0), where the tests' events
// begin. If a handler replaced the usage or createdAt of a known row with values of its own, the
// comparison with this row would show it.
AddressMetadata usedRow(const std::string& address) {
  AddressMetadata a;
  a.address = address;
  a.derivationPath = "m/0/5";
  a.derivationIndex = 5;
  a.chain = AddressChain::receive;
  a.label = "Old label";
  a.purpose = "receive";
  a.usageCount = 3;
  a.balance = 700;
  a.firstUsedAt = at(-500);
  a.lastUsedAt = at(-100);
  a.createdAt = at(-1000);
  return a;
}

// Being typed on the rig, each test body below runs once per back end in testing::Rigs. The base
// class depends on R, so its members have to be reached through this-> in the tests. Where the
// back ends rightly differ, a test asks TypeParam::kDb.
template <class R>
class WalletProjectionHandlers : public testing::WalletProjectionTest<R> {};
TYPED_TEST_SUITE(WalletProjectionHandlers, testing::Rigs, testing::RigNames);

// ---- wallet life cycle ----

TYPED_TEST(WalletProjectionHandlers, CreationWritesTheRootRowAndZeroedBalancesWithoutRecalculating) {
  // The metadata mixes a free entry with ones the wallet keeps for itself. Were the host's values
  // let through, the row would show a balance of 99 and 7 coins instead of zeros. "main" is
  // normalised to "mainnet" in the row's network column, while the metadata keeps the host's
  // spelling.
  this->journal(created("w1",
                        Value::map({{"theme", "dark"},
                                    {"network", "main"},
                                    {"confirmedBalance", "99"},
                                    {"utxoCount", 7},
                                    {"deferredSpends", "[]"}}),
                        5, WalletType::xpriv));
  EXPECT_EQ(this->actor_->info().processed, 1);

  const auto root = this->address("w1", "1Root");
  ASSERT_TRUE(root.has_value());
  AddressMetadata expected;
  expected.address = "1Root";
  expected.scriptType = "p2pkh";
  expected.derivationPath = "m/0/0";
  expected.derivationIndex = 0;
  expected.chain = AddressChain::receive;
  expected.label = "Root address (m/0/0)";
  expected.purpose = "receive";
  expected.createdAt = at(5);
  expected.isWatched = true;
  EXPECT_EQ(*root, expected);

  const auto row = this->walletRow("w1");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)["name"], Value("Savings"));
  EXPECT_EQ((*row)["network"], Value("mainnet"));
  EXPECT_EQ((*row)["rootAddress"], Value("1Root"));
  EXPECT_EQ((*row)["walletType"], Value("xpriv"));
  // The host's entries first ("network" passes at creation), then the
  // wallet's own in their order; the host's reserved ones never land.
  EXPECT_EQ((*row)["metadata"], Value::map({{"theme", "dark"},
                                            {"network", "main"},
                                            {"walletType", "xpriv"},
                                            {"confirmedBalance", "0"},
                                            {"unconfirmedBalance", "0"},
                                            {"totalBalance", "0"},
                                            {"addressCount", 1},
                                            {"utxoCount", 0},
                                            {"availableUtxoCount", 0},
                                            {"lastUpdated", at(5).toIso8601String()}}));
  // A recalculation has to read the coins and count the spent ones, so zero calls to both show
  // that the zeros were written directly. The opposite case, a creation over existing rows, is the
  // replay test below.
  EXPECT_EQ(this->store().calls("getUTXOs"), 0);
  EXPECT_EQ(this->store().calls("countSpentUTXOs"), 0);
  EXPECT_TRUE(this->warnings().empty());
}

// Both values are fallbacks or defaults: "testnet" is what the handler picks when no metadata
// names a network, and "hd" is the wallet type the helper sends by default.
TYPED_TEST(WalletProjectionHandlers, CreationWithoutNetworkOrMetadataIsOnTheTestNetwork) {
  this->journal(created("w1"));
  EXPECT_EQ((*this->walletRow("w1"))["network"], Value("testnet"));
  EXPECT_EQ(this->metadata("w1")["walletType"], Value("hd"));
}

// A creation event must not reset a wallet that already has rows. Writing its usual zeros on a
// replay would wipe balances that no later event in the journal brings back, so it recalculates
// from the stored coins instead.
TYPED_TEST(WalletProjectionHandlers, ReplayedCreationKeepsTheRootRowAndRestoresTheTrueNumbers) {
  this->journal({created("w1", Value::map({{"theme", "dark"}}), 0), generated("w1", "1Second", 10)});
  // Rows that later coin events would have written.
  AddressMetadata usedRoot = usedRow("1Root");
  // The creation event at 0 made this row, so its createdAt is put back to at(0). The balance of
  // 700 deliberately disagrees with the 1000 coin stored next: the whole row is compared after the
  // replay, which shows that the root row is left alone and not rebuilt.
  usedRoot.createdAt = at(0);
  this->run(this->store().upsertAddress("w1", usedRoot));
  this->run(this->store().upsertUTXO("w1", coin('a', 0, 1000, "1Root")));
  this->run(this->store().upsertUTXO("w1", coin('a', 1, 300, "1Second", UTXOStatus::spent)));

  // The in-memory app replays its journal from the first event at every
  // start; the rows are still there.
  this->startActor(/*fromStart=*/true);
  // Both events count as processed again, so the new actor really went through the journal from
  // its first event and did not resume after it.
  EXPECT_EQ(this->actor_->info().processed, 2);

  EXPECT_EQ(*this->address("w1", "1Root"), usedRoot);
  const Value m = this->metadata("w1");
  EXPECT_EQ(m["theme"], Value("dark"));
  EXPECT_EQ(m["addressCount"], Value(2));
  // Only the unspent 1000 counts towards the balance; the spent 300 does not. The spent coin still
  // counts as a coin, so utxoCount is 2, made up of one spent and one available.
  EXPECT_EQ(m["confirmedBalance"], Value("1000"));
  EXPECT_EQ(m["totalBalance"], Value("1000"));
  EXPECT_EQ(m["utxoCount"], Value(2));
  EXPECT_EQ(m["spentUtxoCount"], Value(1));
  EXPECT_EQ(m["availableUtxoCount"], Value(1));
  // The time is that of the last event, at(10), and not the moment of the replay. Taking the clock
  // here would make the rows differ from one start to the next.
  EXPECT_EQ(m["lastUpdated"], Value(at(10).toIso8601String()));
}

TYPED_TEST(WalletProjectionHandlers, ConfigurationUpdatesTakeHostEntriesOnlyAndAlwaysTheTime) {
  this->journal(created("w1", Value::map({{"network", "mainnet"}, {"theme", "dark"}}), 0));
  // The cases run in order against one wallet and build on each other: the third gives no name yet
  // expects "Holiday", which the second one set. Adding or moving a case changes what the later
  // ones must expect.
  struct Case {
    const char* name;
    std::optional<std::string> newName;
    std::optional<Value> newMetadata;
    std::string expectedName;
    Value expectedMetadata;
  };
  const std::string t0 = at(0).toIso8601String();
  // Taken once, straight after creation, so it also holds the entries the wallet wrote itself.
  // Each expected value changes only what its case may change, and any other entry that moved
  // would fail the comparison.
  const Value base = this->metadata("w1");
  const Case cases[] = {
      {"neither name nor metadata", std::nullopt, std::nullopt, "Savings", base.with("lastUpdated", at(1).toIso8601String())},
      {"a new name", "Holiday", std::nullopt, "Holiday", base.with("lastUpdated", at(2).toIso8601String())},
      {"host entries, reserved ones dropped",
       std::nullopt,
       Value::map({{"theme", "light"}, {"network", "regtest"}, {"utxoCount", 9}, {"confirmedBalance", "5"}, {"pin", 1}}),
       "Holiday",
       base.with("theme", "light").with("lastUpdated", at(3).toIso8601String()).with("pin", 1)},
  };
  int t = 0;
  for (const Case& c : cases) {
    // The time goes up before use, so the cases happen at 1, 2 and 3, matching the lastUpdated
    // each one expects.
    this->journal(configured("w1", c.newName, c.newMetadata, ++t));
    const auto row = this->walletRow("w1");
    EXPECT_EQ((*row)["name"], Value(c.expectedName)) << c.name;
    EXPECT_EQ((*row)["metadata"], c.expectedMetadata) << c.name;
    // The third case sends "regtest", yet the network stays "mainnet". An update treats "network"
    // as reserved, whereas a creation lets the host set it.
    EXPECT_EQ((*row)["network"], Value("mainnet")) << c.name;
    EXPECT_EQ((*row)["rootAddress"], Value("1Root")) << c.name;
  }
  EXPECT_TRUE(this->warnings().empty());
}

// An update or a count for an unknown wallet must not create a wallet row, since it would lack the
// root address, type and network that only a creation brings.
TYPED_TEST(WalletProjectionHandlers, WithoutAWalletRowUpdatesAndCountsLogAndWriteNoWalletRow) {
  this->journal(configured("w9", "Name", Value::map({{"theme", "x"}}), 1));
  EXPECT_EQ(this->warnings(), std::vector<std::string>{"WalletConfigurationUpdated for w9: no wallet row; skipped"});
  EXPECT_EQ(this->store().calls("storeWallet"), 0);

  this->clearLog();
  // A lock key asks for two writes, its address row and the wallet's address count. Only the
  // second needs a wallet row, so the first goes ahead and the second is logged and left out.
  this->journal(lockKey("w9", "1Lock", 2));
  EXPECT_EQ(this->warnings(), std::vector<std::string>{"No wallet row for w9; address count not updated"});
  EXPECT_EQ(this->store().calls("storeWallet"), 0);
  EXPECT_FALSE(this->walletRow("w9").has_value());
  // The address row itself is still kept.
  EXPECT_TRUE(this->address("w9", "1Lock").has_value());
  // Both events count as processed: a missing wallet row is a warning, not a failure. If the
  // handlers threw here, the actor would stop at the event and hold back the ones behind it.
  EXPECT_EQ(this->actor_->info().processed, 2);
}

// The second wallet has the same root address as the first, as the helper gives both "1Root", so
// the deletion has to go by wallet id.
TYPED_TEST(WalletProjectionHandlers, DeletionRemovesTheWalletsRows) {
  this->journal({created("w1"), generated("w1", "1A", 1), created("w2")});
  this->journal(std::make_shared<WalletDeletedEvent>("w1", WalletDeletedEvent::Fields{}, when(2)));
  EXPECT_FALSE(this->walletRow("w1").has_value());
  EXPECT_FALSE(this->address("w1", "1A").has_value());
  EXPECT_TRUE(this->walletRow("w2").has_value());
}

// Creation writes the root address first and the wallet row second. Failing the second write is
// therefore what reveals whether the first is taken back with it.
TYPED_TEST(WalletProjectionHandlers, AStorageFailureFailsTheEventAndTheDatabaseKeepsNoneOfItsRows) {
  this->store().failOn("storeWallet");
  this->journal(created("w1"));
  // The actor records the failure and applies nothing in its place.
  EXPECT_EQ(this->actor_->info().processed, 0);
  ASSERT_TRUE(this->actor_->lastError().has_value());
  EXPECT_NE(this->actor_->lastError()->find("Injected failure of storeWallet"), std::string::npos)
      << *this->actor_->lastError();
  // The event's rows are written as one: the database takes back the root
  // address written before the failure; the in-memory store, which is
  // rebuilt at every start anyway, keeps it.
  EXPECT_EQ(this->address("w1", "1Root").has_value(), !TypeParam::kDb);
  EXPECT_FALSE(this->walletRow("w1").has_value());
  // Straight through handle, the same failure reaches the caller.
  this->store().failOn("upsertAddress");
  // The exception has to leave the handler. It is how the actor learns that the event was not
  // applied; a handler that caught it would let the journal move on without the rows.
  EXPECT_THROW(this->apply(lockKey("w1", "1Lock", 1)), StateError);
}

// Order matters more than progress here: the lock key could be written by itself, but applying it
// ahead of the failed address would break the journal's order.
TYPED_TEST(WalletProjectionHandlers, AFailedEventStopsTheActorUntilTheStorageTakesItsRows) {
  this->journal(created("w1"));
  // Creation writes an address row too, so the counts start afresh after it. From here on, the
  // calls to upsertAddress are the tries of the failed event alone.
  this->store().resetCounts();
  this->store().failOn("upsertAddress");
  this->journal(generated("w1", "1A", 1));
  this->journal(lockKey("w1", "1Lock", 2));
  // Stopped at the address: the lock key after it is not even offered.
  EXPECT_EQ(this->actor_->info().processed, 1);
  ASSERT_TRUE(this->actor_->info().stall.has_value());
  EXPECT_EQ(this->actor_->info().stall->error, "Bad state: Injected failure of upsertAddress");
  EXPECT_EQ(this->store().calls("upsertAddress"), 1);
  // The retry hangs on the loop's clock, so it happens only when the test moves time forward.
  // After one second the second try has been made and has failed as well; the next one is given
  // two seconds.
  this->rig_.loop->advance(Duration::seconds(1));
  this->idle();
  EXPECT_EQ(this->actor_->info().stall->tries, 2);
  EXPECT_EQ(this->store().calls("upsertAddress"), 2);
  EXPECT_FALSE(this->address("w1", "1A").has_value());
  EXPECT_FALSE(this->address("w1", "1Lock").has_value());

  // The next try after the storage works again applies both, in order.
  this->store().stopFailing("upsertAddress");
  this->rig_.loop->advance(Duration::seconds(2));
  this->idle();
  EXPECT_EQ(this->actor_->info().stall, std::nullopt);
  // The creation, the address and the lock key, each counted once: failed tries add nothing to the
  // number. The address count of 3 below is the root, "1A" and "1Lock".
  EXPECT_EQ(this->actor_->info().processed, 3);
  EXPECT_TRUE(this->address("w1", "1A").has_value());
  EXPECT_TRUE(this->address("w1", "1Lock").has_value());
  EXPECT_EQ(this->metadata("w1")["addressCount"], Value(3));
}

// ---- addresses ----

TYPED_TEST(WalletProjectionHandlers, EachAddressEventBuildsItsRowAndKeepsAKnownRowsUsage) {
  // stored is the address row in place before the event, if there is one. expect turns a row that
  // has only the address and the receive chain into the full row wanted, so whatever a case does
  // not mention must still hold its default.
  struct Case {
    const char* name;
    std::optional<AddressMetadata> stored;
    EventPtr event;
    std::function<void(AddressMetadata&)> expect;  // applied to a row of defaults
  };
  const std::string a = "1Addr";
  const Case cases[] = {
      {"generated", std::nullopt, generated("w1", a, 10, 4, "Shop", "invoice", AddressChain::change),
       [](AddressMetadata& e) {
         e.derivationIndex = 4;
         e.chain = AddressChain::change;
         e.label = "Shop";
         e.purpose = "invoice";
         e.createdAt = at(10);
       }},
      {"generated without a purpose or label", std::nullopt,
       generated("w1", a, 10, 2, std::nullopt, std::nullopt, std::nullopt),
       [](AddressMetadata& e) {
         e.derivationIndex = 2;  // the event reads a missing chain as receive
         e.label = std::nullopt;
         e.purpose = "receive";
         e.createdAt = at(10);
       }},
      {"generated over a used row", usedRow(a), generated("w1", a, 10, 4, "Shop", "invoice"),
       [](AddressMetadata& e) {
         // Starting from the used row states the rule: the event decides index, label and purpose,
         // while uses, balance, first and last use and createdAt stay. createdAt remains
         // at(-1000), although the event is at 10.
         e = usedRow("1Addr");
         e.derivationIndex = 4;  // the event's
         e.label = "Shop";
         e.purpose = "invoice";
       }},
      {"discovered with more uses than stored", usedRow(a), discovered("w1", a, 10, AddressChain::receive, 5, 5),
       [](AddressMetadata& e) {
         // The count is the larger of the two, not their sum: 3 stored and 5 discovered give 5,
         // and in the next case 3 stored and 2 discovered stay 3. Adding them would count the same
         // transactions again at each replay.
         e = usedRow("1Addr");
         e.label = "Imported (receive #5)";
         e.usageCount = 5;
       }},
      {"discovered with fewer uses than stored", usedRow(a), discovered("w1", a, 10, AddressChain::receive, 5, 2),
       [](AddressMetadata& e) {
         e = usedRow("1Addr");
         e.label = "Imported (receive #5)";
       }},
      {"discovered on the change chain", std::nullopt, discovered("w1", a, 10, AddressChain::change, 7, 0),
       [](AddressMetadata& e) {
         e.derivationIndex = 7;
         e.chain = AddressChain::change;
         e.label = "Imported (change #7)";
         e.purpose = "change";
         e.createdAt = at(10);
       }},
      {"type-42", std::nullopt, type42("w1", a, 10),
       [](AddressMetadata& e) {
         // The starting row has the receive chain, so it must be cleared here: a type-42 address
         // belongs to neither chain and carries its derivation instead.
         e.chain = std::nullopt;
         e.type42Derivation = testing::derivationForTest(false);
         e.label = "Type-42 (2-3241645161d8-pay 1)";
         e.purpose = "type42";
         e.createdAt = at(10);
       }},
      {"watch address, created when registered", std::nullopt, watched("w1", a, 10, 3, "Cold", "p2pk"),
       [](AddressMetadata& e) {
         e.scriptType = "p2pk";
         e.label = "Cold";
         e.purpose = "watch";
         e.createdAt = at(3);
       }},
      {"watch address over a used row", usedRow(a), watched("w1", a, 10, 3),
       [](AddressMetadata& e) {
         // The event has no label, and that clears "Old label" instead of keeping it. The known
         // row's createdAt also wins over the registration time at(3), which is used only for a
         // new row.
         e = usedRow("1Addr");
         e.label = std::nullopt;
         e.purpose = "watch";
       }},
      {"lock key", std::nullopt, lockKey("w1", a, 10),
       [](AddressMetadata& e) {
         e.label = "Lock key";
         e.purpose = "lock-key";
         e.createdAt = at(10);
         e.isWatched = false;
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty wallet. The creation goes through apply and not the journal,
    // so the case's event is the only one the actor is given.
    this->run(this->store().deleteWallet("w1"));
    this->apply(created("w1"));
    if (c.stored) this->run(this->store().upsertAddress("w1", *c.stored));
    this->journal(c.event);
    AddressMetadata expected;
    expected.address = a;
    expected.chain = AddressChain::receive;
    c.expect(expected);
    const auto row = this->address("w1", a);
    ASSERT_TRUE(row.has_value()) << c.name;
    EXPECT_EQ(*row, expected) << c.name;
    // The root and this address make 2, with or without a stored row. A stored row was put in
    // behind the projection's back while the count stood at 1, so a handler adding one only for
    // new addresses would leave 1; the number has to come from the rows.
    EXPECT_EQ(this->metadata("w1")["addressCount"], Value(2)) << c.name;
    EXPECT_EQ(this->metadata("w1")["lastUpdated"], Value(at(10).toIso8601String())) << c.name;
  }
}

// A new key may let the wallet sign for coins it could only watch before. Recalculating is needed
// if the stored count of such coins is above zero, or if that count is absent and the wallet has
// coins. Lock keys and watch addresses go by rules of their own.
TYPED_TEST(WalletProjectionHandlers, ANewKeyRecalculatesOnlyWhenCoinsMayHaveBecomeSignable) {
  struct Case {
    const char* name;
    Value metadata;  // stored on the wallet row before the event
    std::function<EventPtr(const std::string&)> event;
    bool recalculates;
  };
  // The same event serves the first four cases, so the stored metadata alone makes the difference
  // between them. No coins are stored either: the twelve are only a number in the metadata, and
  // that is what the decision reads.
  auto gen = [](const std::string& w) { return generated(w, "1New", 10); };
  const Case cases[] = {
      {"nothing unsignable among twelve coins", Value::map({{"notSpendableAloneUtxoCount", 0}, {"utxoCount", 12}}), gen,
       false},
      {"twelve coins, none counted as unsignable yet", Value::map({{"utxoCount", 12}}), gen, true},
      {"one unsignable coin", Value::map({{"notSpendableAloneUtxoCount", 1}, {"utxoCount", 12}}), gen, true},
      {"no coins", Value::map({{"utxoCount", 0}}), gen, false},
      {"a discovered address", Value::map({{"utxoCount", 12}}),
       [](const std::string& w) { return discovered(w, "1New", 10, AddressChain::receive, 3, 1); }, true},
      {"a type-42 address", Value::map({{"utxoCount", 12}}), [](const std::string& w) { return type42(w, "1New", 10); },
       true},
      {"a lock key never", Value::map({{"utxoCount", 12}}), [](const std::string& w) { return lockKey(w, "1New", 10); },
       false},
      {"a watch address always", Value::map({{"utxoCount", 0}}),
       [](const std::string& w) { return watched(w, "1New", 10, 10); }, true},
  };
  // A fresh wallet id for each case keeps one case's rows out of the next.
  int n = 0;
  for (const Case& c : cases) {
    const std::string w = "w" + std::to_string(++n);
    this->apply(created(w));
    this->run(this->store().storeWallet(w, "Savings", c.metadata));
    this->store().resetCounts();
    this->journal(c.event(w));
    // Two signs of one recalculation: the spent coins are counted exactly once, and the row gains
    // spentUtxoCount, an entry that neither creation nor the stored metadata puts there.
    EXPECT_EQ(this->store().calls("countSpentUTXOs"), c.recalculates ? 1 : 0) << c.name;
    EXPECT_EQ(this->metadata(w).containsKey("spentUtxoCount"), c.recalculates) << c.name;
  }
}

// ---- dispatch ----

// A journaled event of no wallet.
class ForeignEvent final : public runtime::EventOf<ForeignEvent, "test.foreign"> {
 public:
  explicit ForeignEvent(std::string id) : EventOf(std::move(id), "Foreign", runtime::EventOptions{}) {}
  std::int64_t n = 0;
  static auto fields() { return fieldsOf(field("n", &ForeignEvent::n)); }
};

// True means that the projection follows the event's class, not that a row changed. The label
// update shows the difference: it answers true, writes nothing, and the root keeps the label from
// its creation.
TYPED_TEST(WalletProjectionHandlers, DispatchAnswersTrueExactlyForTheClassesItFollows) {
  this->apply(created("w1"));
  this->store().resetCounts();
  const EventPtr label = std::make_shared<AddressLabelUpdatedEvent>(
      "w1", AddressLabelUpdatedEvent::Fields{.address = "1Root", .newLabel = "Mine"}, when(1));
  EXPECT_TRUE(this->apply(label));
  EXPECT_EQ(this->store().writes(), 0);
  EXPECT_EQ(this->address("w1", "1Root")->label, "Root address (m/0/0)");
  EXPECT_FALSE(this->apply(std::make_shared<TransactionSignedEvent>(
      "w1", TransactionSignedEvent::Fields{.txid = std::string(64, 'a'), .signedRawHex = "00"}, when(1))));
  EXPECT_FALSE(this->apply(std::make_shared<ForeignEvent>("f1")));
  // A null event is answered like one of an unknown class, with false and no exception.
  EXPECT_FALSE(this->apply(nullptr));

  // Every wallet event class: true exactly for the classes the actor offers.
  std::set<std::type_index> interested;
  for (const auto& t : this->projection().interestedEventTypes()) interested.insert(t);
  // A set drops repeats, so this is the number of different classes. Following one more class
  // means changing it here, and the loop below then checks that handle and the offered list agree
  // on it.
  EXPECT_EQ(interested.size(), 30u);
  for (const auto& s : testing::everyWalletEvent()) {
    // typeid needs the object itself to give the event's real class; asked about the pointer, it
    // would give the pointer's type, which matches no entry in the set.
    const runtime::Event& event = *s.event;
    const bool offered = interested.count(std::type_index(typeid(event))) != 0;
    EXPECT_EQ(this->apply(s.event), offered) << s.name;
  }
  EXPECT_EQ(this->projection().projectionId(), "wallet-projection");
  EXPECT_EQ(this->run(this->projection().getCheckpoint()), 0);
}

// Applying an event twice must leave what applying it once left, since a replay hands over events
// whose rows are already there. For the discovery that means 4 uses after both runs, not 8.
TYPED_TEST(WalletProjectionHandlers, EveryHandlerLeavesTheSameRowsWhenItsEventComesAgain) {
  const std::vector<EventPtr> events = {
      created("w1", Value::map({{"network", "mainnet"}, {"theme", "dark"}}), 0),
      generated("w1", "1Gen", 1),
      discovered("w1", "1Disc", 2, AddressChain::change, 3, 4),
      type42("w1", "1T42", 3),
      watched("w1", "1Watch", 4, 1, "Cold"),
      lockKey("w1", "1Lock", 5),
      configured("w1", "Renamed", Value::map({{"theme", "light"}}), 6),
      std::make_shared<WalletDeletedEvent>("w1", WalletDeletedEvent::Fields{}, when(7)),
  };
  // The coins are there before their addresses, one on an own address and one on a watched one, so
  // the recalculations have something to sort into spendable and watch-only amounts.
  this->run(this->store().upsertUTXO("w1", coin('a', 0, 1000, "1Gen")));
  this->run(this->store().upsertUTXO("w1", coin('b', 0, 50, "1Watch")));
  auto rows = [this] {
    std::vector<std::string> out;
    // lastAccessedAt is blanked because it is no part of what the event decides; left in, it could
    // make two equal rows look different.
    if (auto row = this->walletRow("w1")) out.push_back(row->with("lastAccessedAt", Value()).toString());
    for (const auto& a : this->run(this->store().getAddressesWithMetadata("w1", true))) {
      out.push_back(a.address + " " + a.label.value_or("-") + " " + a.purpose + " " + std::to_string(a.usageCount) +
                    " " + a.balance.toString() + " " + a.createdAt.toIso8601String());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const auto& e : events) {
    EXPECT_TRUE(this->apply(e));
    // A creation seen again over its own rows recalculates, which adds the
    // numbers it does not write itself; from then on nothing moves.
    if (e == events[0]) {
      EXPECT_TRUE(this->apply(e));
    }
    const auto once = rows();
    EXPECT_TRUE(this->apply(e));
    EXPECT_EQ(rows(), once) << e->typeName();
    // Checked after the lock key, while the wallet still exists. The 50 on the watched address
    // stays out of the confirmed 1000, and the six addresses are the root and the five added by
    // events 1 to 5.
    if (e == events[5]) {
      EXPECT_EQ(this->metadata("w1")["watchOnlyBalance"], Value("50"));
      EXPECT_EQ(this->metadata("w1")["confirmedBalance"], Value("1000"));
      EXPECT_EQ(this->metadata("w1")["addressCount"], Value(6));
    }
  }
  EXPECT_FALSE(this->walletRow("w1").has_value());
}

// ---- the address and coin steps ----

TYPED_TEST(WalletProjectionHandlers, SyncingAnAddressWritesOnlyWhatMoved) {
  this->apply(created("w1"));
  struct Case {
    const char* name;
    AddressMetadata stored;
    std::vector<BitcoinUtxo> coins;
    std::optional<DateTime> newUseAt;
    std::optional<AddressMetadata> expected;  // none: nothing written
  };
  const std::string a = "1Addr";
  // A row that was never used: with no first use stored, a new use has to set both the first and
  // the last time.
  AddressMetadata unused = usedRow(a);
  unused.usageCount = 0;
  unused.balance = 0;
  unused.firstUsedAt = std::nullopt;
  unused.lastUsedAt = std::nullopt;
  // Spent coins and coins of other addresses never count; voided, pending
  // and reserved ones do.
  const std::vector<BitcoinUtxo> seven = {coin('a', 0, 400, a), coin('a', 1, 200, a, UTXOStatus::voided),
                                          coin('a', 2, 100, a, UTXOStatus::reserved), coin('a', 3, 5, a, UTXOStatus::spent),
                                          coin('a', 4, 9, "1Other")};
  // The expected rows are built with the projection's own copying step, where an absent time keeps
  // the row's; the next test checks that step by itself.
  auto with = [](AddressMetadata row, BigInt balance, std::optional<DateTime> first, std::optional<DateTime> last,
                 std::int64_t uses) { return WalletProjectionTestPeer::copyAddress(row, balance, first, last, uses); };
  const Case cases[] = {
      {"unchanged balance, no use", usedRow(a), seven, std::nullopt, std::nullopt},
      {"new balance", usedRow(a), {coin('a', 0, 900, a, UTXOStatus::pending)}, std::nullopt,
       with(usedRow(a), 900, at(-500), at(-100), 3)},
      {"a use earlier than the last one", usedRow(a), seven, at(-300), with(usedRow(a), 700, at(-500), at(-100), 4)},
      {"a later use", usedRow(a), seven, at(50), with(usedRow(a), 700, at(-500), at(50), 4)},
      {"the first use", unused, {coin('b', 0, 10, a)}, at(50), with(unused, 10, at(50), at(50), 1)},
  };
  for (const Case& c : cases) {
    this->run(this->store().upsertAddress("w1", c.stored));
    this->store().resetCounts();
    this->run(this->peer().syncAddress("w1", a, c.coins, c.newUseAt));
    EXPECT_EQ(this->store().calls("upsertAddress"), c.expected ? 1 : 0) << c.name;
    EXPECT_EQ(*this->address("w1", a), c.expected.value_or(c.stored)) << c.name;
  }

  // An empty address ends the step before the storage is asked. An address without a row is looked
  // up, logged and left out: this step updates rows and never makes one.
  this->store().resetCounts();
  this->run(this->peer().syncAddress("w1", "", seven, at(1)));
  EXPECT_EQ(this->store().calls("getAddressMetadata"), 0);
  this->run(this->peer().syncAddress("w1", "1Nope", seven, at(1)));
  EXPECT_EQ(this->warnings(), std::vector<std::string>{"No address row for w1 1Nope; balance not updated"});
  EXPECT_EQ(this->store().writes(), 0);
}

// Balance and uses are always replaced, while the other arguments are optional and absent means
// "keep". The step therefore cannot clear a first or last use, only set it.
TYPED_TEST(WalletProjectionHandlers, CopyingAnAddressReplacesOnlyWhatIsGiven) {
  const AddressMetadata row = usedRow("1Addr");
  AddressMetadata expected = row;
  expected.balance = 5;
  expected.usageCount = 9;
  EXPECT_EQ(WalletProjectionTestPeer::copyAddress(row, 5, std::nullopt, std::nullopt, 9), expected);
  expected.firstUsedAt = at(1);
  expected.lastUsedAt = at(2);
  expected.createdAt = at(3);
  expected.derivationIndex = 8;
  expected.derivationPath = "m/1/8";
  EXPECT_EQ(WalletProjectionTestPeer::copyAddress(row, 5, at(1), at(2), 9, at(3), 8, "m/1/8"), expected);
}

TYPED_TEST(WalletProjectionHandlers, TheEventsCoinRowsLoadOnceAndLayWrittenRowsOver) {
  for (const auto& c : {coin('a', 0, 10, "1A"), coin('a', 1, 20, "1A"), coin('b', 0, 30, "1B", UTXOStatus::spent)}) {
    this->run(this->store().upsertUTXO("w1", c));
  }
  this->store().resetCounts();
  auto peer = this->peer();
  // The rows object serves one event: it loads the unspent coins on first demand and afterwards
  // lays over them what the event writes, so later steps see those writes without another read.
  auto rows = peer.utxoRows("w1");
  // Before the load a written row is simply read from the storage.
  rows.put(coin('z', 9, 1, "1Z"));
  // A find goes to the storage and also returns spent coins, unlike unspent() below, which leaves
  // out the same coin.
  EXPECT_EQ(this->run(rows.find(std::string(64, 'b'), 0))->status, UTXOStatus::spent);
  EXPECT_EQ(this->run(rows.outputsOf(std::string(64, 'a'))).size(), 2u);
  auto keys = [](const std::vector<BitcoinUtxo>& coins) {
    std::vector<std::string> out;
    for (const auto& c : coins) out.push_back(c.key() + " " + std::string(enumName(c.status)));
    return out;
  };
  const std::string a0 = std::string(64, 'a') + ":0";
  const std::string a1 = std::string(64, 'a') + ":1";
  const std::string c0 = std::string(64, 'c') + ":0";
  // The coin put before the load is missing, as it was never written to the storage here. A
  // handler writes its rows to the storage too, so the load would bring them in by itself.
  EXPECT_EQ(keys(*this->run(rows.unspent())), (std::vector<std::string>{a1 + " available", a0 + " available"}));
  rows.put(coin('a', 0, 10, "1A", UTXOStatus::spent));
  rows.put(coin('c', 0, 5, "1C", UTXOStatus::pending));
  // The last put of a coin wins. The first output was spent a moment ago and is now back as
  // reserved, still in its old place ahead of the coin added in between.
  rows.put(coin('a', 0, 10, "1A", UTXOStatus::reserved));
  EXPECT_EQ(keys(*this->run(rows.unspent())),
            (std::vector<std::string>{a1 + " available", a0 + " reserved", c0 + " pending"}));
  // Read once per event; the finds and output lists always read afresh.
  EXPECT_EQ(this->store().calls("getUTXOs"), 1);
  // One find and one list of outputs, each costing a read of its own.
  EXPECT_EQ(this->store().calls("getUTXO") + this->store().calls("getUTXOsByTxid"), 2);
}

// Three coins mark out the limits: a pending output that must change, an available one of the same
// transaction that must not, and a pending one of another transaction that must not either.
TYPED_TEST(WalletProjectionHandlers, OwnOutputsTurnVoidedAndBackOnlyFromPending) {
  this->run(this->store().upsertUTXO("w1", coin('a', 0, 10, "1A", UTXOStatus::pending, std::nullopt)));
  this->run(this->store().upsertUTXO("w1", coin('a', 1, 20, "1A", UTXOStatus::available)));
  this->run(this->store().upsertUTXO("w1", coin('b', 0, 30, "1A", UTXOStatus::pending, std::nullopt)));
  auto peer = this->peer();
  auto rows = peer.utxoRows("w1");
  // Loading the coins first is what gives the later check its meaning. Without it, the view would
  // be read from the storage after the change and show the voided row even if the step had not put
  // it there.
  this->run(rows.unspent());
  const std::string txa(64, 'a');
  // The answer says whether any row changed. updatedAt takes the time passed in, so a second run
  // that changes nothing also leaves the times alone.
  EXPECT_TRUE(this->run(peer.voidOwnOutputs("w1", txa, at(40), rows)));
  const auto voided = *this->run(this->store().getUTXO("w1", txa, 0));
  EXPECT_EQ(voided.status, UTXOStatus::voided);
  EXPECT_EQ(voided.updatedAt, at(40));
  EXPECT_EQ(this->run(this->store().getUTXO("w1", txa, 1))->status, UTXOStatus::available);
  EXPECT_EQ(this->run(this->store().getUTXO("w1", std::string(64, 'b'), 0))->status, UTXOStatus::pending);
  // The event's view of the coins has the voided row.
  bool seen = false;
  const auto view = this->run(rows.unspent());
  for (const auto& c : *view) seen = seen || (c.key() == voided.key() && c.status == UTXOStatus::voided);
  EXPECT_TRUE(seen);
  // Again: nothing pending is left to void.
  EXPECT_FALSE(this->run(peer.voidOwnOutputs("w1", txa, at(41), rows)));

  // The way back touches only voided outputs and returns them to pending. Run again, it finds none
  // voided and answers false, just as voiding did.
  EXPECT_TRUE(this->run(peer.unvoidOwnOutputs("w1", txa, at(50), rows)));
  const auto back = *this->run(this->store().getUTXO("w1", txa, 0));
  EXPECT_EQ(back.status, UTXOStatus::pending);
  EXPECT_EQ(back.updatedAt, at(50));
  EXPECT_FALSE(this->run(peer.unvoidOwnOutputs("w1", txa, at(51), rows)));
}

}  // namespace
}  // namespace qm::wallet
