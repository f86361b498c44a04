// Event application, recovery with its snapshot repairs, and the two
// read-only queries of the wallet aggregate.

#include <gtest/gtest.h>

#include <algorithm>

#include "wallet/core/address_book.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/wallet_aggregate_test_support.h"
#include "wallet/core/wallet_queries.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/plugin_registry.h"

namespace qm::wallet {
namespace {

using runtime::EventOptions;
using runtime::EventPtr;
using testing::WalletAggregateTest;

// Opens the aggregate's hooks to the tests.
class OpenWallet : public BitcoinWalletAggregate {
 public:
  using BitcoinWalletAggregate::applyEvent;
  using BitcoinWalletAggregate::BitcoinWalletAggregate;
  using BitcoinWalletAggregate::createInitialState;
  using BitcoinWalletAggregate::restoreStateFromMap;
};

// Replays one event at a time through eventHandler, a state per event: the
// measure for the aggregate's own replay, which folds the events into one
// builder.
class PerEventWallet : public BitcoinWalletAggregate {
 public:
  using BitcoinWalletAggregate::BitcoinWalletAggregate;

 protected:
  // Nothing is caught here, so an exception from `eventHandler` ends the loop and the later events
  // are not applied.
  void replayEvents(const std::vector<EventPtr>& events) override {
    for (const auto& event : events) eventHandler(event);
  }
};

// Claims every script it is shown.
class ClaimingPlugin : public ScriptPlugin {
 public:
  std::string pluginId() const override { return "claimer"; }
  // Ignores the script, so a coin without a plugin name shows that the aggregate did not take the
  // claim for it, not that the plugin declined.
  std::optional<std::string> identifyScript(const bsv::Script&) const override { return "claimed"; }
  std::optional<Value> extractMetadata(const bsv::Script&) const override { return std::nullopt; }
  std::shared_ptr<const LockingScriptBuilder> createLockBuilder(const PluginOutputSpec&) const override {
    return nullptr;
  }
};

// The standard pay-to-public-key-hash script in hex: three opening bytes, a 20-byte hash written
// as 40 digits, and two closing bytes, 25 bytes in all.
const std::string kP2pkh = "76a914" + std::string(40, '1') + "88ac";

// The output index is fixed at 0, so the coin's key is its txid followed by ":0". The tests pass
// the same key to `putUtxo`, for example "c1:0" for txid "c1".
BitcoinUtxo coin(const std::string& txid, const std::string& address, UTXOStatus status,
                 const std::string& script = kP2pkh, std::int64_t satoshis = 1000) {
  return BitcoinUtxo::create(BitcoinUtxo::Create{.txid = txid, .vout = 0, .satoshis = BigInt(satoshis),
                                                 .scriptPubKey = script, .address = address, .blockHeight = 100,
                                                 .status = status});
}

class WalletRecoveryTest : public WalletAggregateTest {
 protected:
  // Built directly and not spawned as an actor, so the tests can call single hooks with a state of
  // their own choosing. It uses the journal and keys of the base fixture, which are constructed
  // before this member.
  OpenWallet open{"w1", journal, keys};

  // A created wallet "w1" owning "1Own", watching "1Watch".
  WalletStateBuilder createdState(const std::string& walletId = "w1") {
    // Starts from the empty state and returns a builder, so a test can add coins or metadata
    // before building. The version 3 agrees with the default sequence of `seedSnapshot` and lies
    // one below the version that `eventOf` gives its events.
    WalletStateBuilder b = WalletState::empty(walletId).toBuilder();
    b.isCreated = true;
    b.name = "Main";
    b.version = 3;
    b.addresses = b.addresses.put("1Own", std::nullopt);
    b.watchAddresses = b.watchAddresses.put("1Watch", "p2pkh");
    return b;
  }
  // Replaces the journal's snapshot outright. The sequence is stored beside the state map and is
  // not derived from the builder's version, so a test that changes one has to keep the other in
  // step.
  void seedSnapshot(const WalletStateBuilder& b, std::int64_t sequence = 3) {
    journal->snapshot = runtime::SnapshotData{b.build().toMap(), sequence};
  }
  // The modification time is fixed in January and `eventOf` stamps June, so a test can tell
  // whether applying an event moved the time.
  std::shared_ptr<const WalletState> createdStatePtr() {
    WalletStateBuilder b = createdState();
    b.lastModified = DateTime::utc(2024, 1, 1);
    return std::make_shared<const WalletState>(b.build());
  }
  // Fields left out take the event's defaults, which is enough for events whose effect does not
  // depend on them. The wallet id, time and version are the same for all events made here.
  template <class E>
  static EventPtr eventOf(typename E::Fields fields = {}) {
    return std::make_shared<E>("w1", std::move(fields),
                               EventOptions{.timestamp = DateTime::utc(2024, 6, 1), .version = 4});
  }
  // Asks with the inbox as sender and returns the single answer.
  template <class R>
  std::shared_ptr<const R> answer(const std::shared_ptr<runtime::LocalActorRef>& ref, runtime::MessagePtr query) {
    // Earlier answers are dropped first, otherwise a reply of the same type from a previous
    // question would be counted with this one.
    inbox.messages.clear();
    send(ref, std::move(query));
    auto answers = inbox.of<R>();
    // No answer and several answers both give null, so a caller's check against null also catches
    // a question answered twice.
    return answers.size() == 1 ? answers[0] : nullptr;
  }
};

// Applies each event to the same starting state, so the cases do not build on one another and
// their order does not matter.
TEST_F(WalletRecoveryTest, EventsThatOnlyMoveTheVersionOrTheTimeLeaveEverythingElse) {
  const auto before = createdStatePtr();
  struct Case {
    const char* name;
    EventPtr event;
    bool samePointer;
    std::int64_t version;
    bool timeMoves;
  };
  // Three groups are told apart. The status update returns the very same state object and leaves
  // the version at 3; signing and broadcasting move the version to 4 but not the time; the split
  // and reservation events move both.
  const Case cases[] = {
      {"status updated", eventOf<TransactionStatusUpdatedEvent>(), true, 3, false},
      {"signed", eventOf<TransactionSignedEvent>(), false, 4, false},
      {"broadcast", eventOf<TransactionBroadcastEvent>(), false, 4, false},
      {"split initiated", eventOf<UTXOSplitInitiatedEvent>(), false, 4, true},
      {"split completed", eventOf<UTXOSplitCompletedEvent>(), false, 4, true},
      {"all splits completed", eventOf<AllUTXOsSplitCompletedEvent>(), false, 4, true},
      {"reservation placed", eventOf<UTXOReservationPlacedEvent>(), false, 4, true},
      {"reservation released", eventOf<UTXOReservationReleasedEvent>(), false, 4, true},
      {"reservation expired", eventOf<UTXOReservationExpiredEvent>(), false, 4, true},
  };
  for (const auto& c : cases) {
    const auto after = open.applyEvent(before, c.event);
    EXPECT_EQ(after == before, c.samePointer) << c.name;
    EXPECT_EQ(after->version(), c.version) << c.name;
    // Compares two booleans: for a case with `timeMoves` false, the time must differ from the
    // event's, which it does when the January time is kept.
    EXPECT_EQ(after->lastModified() == DateTime::utc(2024, 6, 1), c.timeMoves) << c.name;
    EXPECT_TRUE(after->addresses().identical(before->addresses())) << c.name;
    EXPECT_TRUE(after->metadata().identical(before->metadata())) << c.name;
    EXPECT_EQ(after->name(), "Main") << c.name;
  }
}

// An import applied to a state changes the new state's collection only: the
// state before, which still holds the collection, keeps every record as it
// was.
TEST_F(WalletRecoveryTest, AnImportLeavesTheCollectionOfTheStateBeforeAsItWas) {
  WalletStateBuilder b = createdState();
  b.metadata = b.metadata.put("importedTransactions",
                              Value::map({{std::string(64, 'a'), Value::map({{"txid", std::string(64, 'a')}})}}));
  const auto before = std::make_shared<const WalletState>(b.build());
  // Taken before the event is applied. Were the shared collection changed in place, the state
  // before would no longer equal this copy.
  const Value beforeMap = before->toMap();
  const auto after = open.applyEvent(
      before, eventOf<TransactionImportedEvent>({.txid = std::string(64, 'b'), .blockHeight = 7}));
  EXPECT_EQ(before->toMap(), beforeMap);
  EXPECT_EQ(before->metadata().find("importedTransactions")->size(), 1U);
  const Value* imported = after->metadata().find("importedTransactions");
  ASSERT_NE(imported, nullptr);
  // Comparing the key list also fixes the order: the record already there stays first and the
  // imported one is appended.
  EXPECT_EQ(imported->asMap().keys(), (std::vector<std::string>{std::string(64, 'a'), std::string(64, 'b')}));
  EXPECT_EQ((*imported)[std::string(64, 'b')].requireInt("blockHeight"), 7);
}

TEST_F(WalletRecoveryTest, AForeignEventIsRefused) {
  const auto state = createdStatePtr();
  struct Case {
    const char* name;
    EventPtr event;
    std::string error;
  };
  // The event comes from the runtime's test support and is no wallet event. The full text is
  // compared, so the refusal has to name both the expected and the actual type.
  const Case cases[] = {
      {"foreign", std::make_shared<runtime::testing::Added>("w1", 1), "Invalid argument(s): Expected WalletEvent, got Added"},
  };
  for (const auto& c : cases) {
    try {
      open.applyEvent(state, c.event);
      // Without this line an event that was accepted would leave the loop quietly and the test
      // would pass. It sits inside the try block because it records a failure and goes on.
      ADD_FAILURE() << c.name << ": applied";
    } catch (const std::exception& e) {
      EXPECT_EQ(errorText(e), c.error) << c.name;
    }
  }
}

// The stored state names wallet "other" while the aggregate is "w1". Recovery must fail as a whole
// instead of starting from an empty wallet, because a create command accepted then would write new
// events and keys beside an existing history.
TEST_F(WalletRecoveryTest, ASnapshotOfAnotherWalletFailsRecoveryAndMessagesAreDroppedUnanswered) {
  // Declared before the wallet is spawned, so that the lines logged during recovery are captured
  // as well as those for the dropped messages.
  LogCapture capture;
  seedSnapshot(createdState("other"));
  auto ref = spawnWallet();
  // A command and a query are both sent, to show that neither kind gets through. The zero counts
  // below prove that the create command had no effect on the journal or the key store.
  send(ref, create());
  send(ref, std::make_shared<WalletSpendableUtxosQuery>(WalletSpendableUtxosQueryFields{.walletId = "w1"}));
  EXPECT_TRUE(inbox.messages.empty());
  EXPECT_EQ(journalLength(), 0);
  EXPECT_EQ(keys->stores, 0);
  EXPECT_TRUE(capture.contains(
      "Recovery of BitcoinWallet_w1 failed; dropping CreateWalletCommand: Bad state: Wallet w1: snapshot at 3 cannot be "
      "restored (refusing to recover from the events after it alone): Bad state: Snapshot at 3 belongs to wallet "
      "other, not w1"));
  EXPECT_TRUE(capture.contains("Wallet w1: snapshot at 3 cannot be restored: Bad state: Snapshot at 3 belongs to wallet other, not w1"));
}

// Feeds the restore loosely typed records and a wrong balance, as a stored map might hold them,
// and checks what is kept, converted or dropped.
TEST_F(WalletRecoveryTest, RestoredDerivationRecordsAreTypedAndBalancesRecomputed) {
  WalletStateBuilder b = createdState();
  ValueMapBuilder chains;
  // The booleans become numbers, true 1 and false 0, and the number 2 stays. The number 7 and the
  // text "receive" name no chain and are dropped.
  chains.set("1A", Value(true)).set("1B", Value(false)).set("1C", Value(std::int64_t{2}));
  chains.set("1D", Value(std::int64_t{7})).set("1E", Value("receive"));
  ValueMapBuilder indices;
  // An index is kept as a number only: 4 stays, while the text "5" is dropped and not parsed.
  indices.set("1A", Value(std::int64_t{4})).set("1B", Value("5"));
  b.metadata = b.metadata.put("address_chains", std::move(chains).buildValue())
                   .put("address_indices", std::move(indices).buildValue());
  b.putUtxo("c1:0", coin("c1", "1Own", UTXOStatus::available));
  // Deliberately disagrees with the coins. The restored balance must be 1000, the value of the
  // single available coin, which shows that the stored figure is not taken over.
  b.confirmedBalance = BigInt(999999);
  const auto restored = run(open.restoreStateFromMap(b.build().toMap().asMap(), 3));

  EXPECT_EQ(restored->metadata().find("address_chains")->toString(), R"({"1A": 1, "1B": 0, "1C": 2})");
  EXPECT_EQ(restored->metadata().find("address_indices")->toString(), R"({"1A": 4})");
  EXPECT_EQ(restored->confirmedBalance(), BigInt(1000));
  EXPECT_EQ(AddressBook::chainOf(*restored, "1A"), AddressChain::change);
  // The record of "1D" was dropped above, so this address is looked up without one and falls back
  // to the receive chain.
  EXPECT_EQ(AddressBook::chainOf(*restored, "1D"), AddressChain::receive);
}

// Both coins are restored while a plugin that claims any script is registered, so the script form
// alone decides which of them gets a name.
TEST_F(WalletRecoveryTest, ARestoredP2pkhCoinGetsNoPluginNameWhileOtherScriptsAreNamed) {
  PluginRegistry::instance().registerPlugin(std::make_shared<ClaimingPlugin>());
  WalletStateBuilder b = createdState();
  b.putUtxo("c1:0", coin("c1", "1Own", UTXOStatus::available));
  b.putUtxo("c2:0", coin("c2", "", UTXOStatus::available, "5175"));
  const auto restored = run(open.restoreStateFromMap(b.build().toMap().asMap(), 3));
  // The registry is a shared instance. The plugin is taken out before the checks, so a failed
  // assertion that leaves the test early cannot leave it registered for later tests.
  PluginRegistry::instance().unregister("claimer");

  EXPECT_FALSE(restored->utxos().find("c1:0")->pluginMetadata.has_value());
  const auto& named = restored->utxos().find("c2:0")->pluginMetadata;
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->asMap().find("pluginId")->asText(), "claimer");
}

// Both cases must give the same answer: a reply does arrive, with the found flag false and the
// error text, so the asker is not left waiting.
TEST_F(WalletRecoveryTest, QueriesOfAWalletNotCreatedOrDeletedFindNoWallet) {
  struct Case {
    const char* name;
    bool seedDeleted;
  };
  const Case cases[] = {{"not created", false}, {"deleted", true}};
  int n = 0;
  for (const auto& c : cases) {
    // Each case has an id of its own, "q0" and then "q1", so the second wallet is not mixed up
    // with the actor spawned for the first.
    const std::string id = "q" + std::to_string(n++);
    if (c.seedDeleted) {
      WalletStateBuilder b = createdState(id);
      b.isDeleted = true;
      seedSnapshot(b);
    } else {
      // Leaves the wallet without any stored state, so it recovers as not created.
      journal->snapshot.reset();
    }
    auto ref = spawnWallet(id);
    auto spendable = answer<WalletSpendableUtxosResponse>(
        ref, std::make_shared<WalletSpendableUtxosQuery>(WalletSpendableUtxosQueryFields{.walletId = id}));
    ASSERT_NE(spendable, nullptr) << c.name;
    EXPECT_FALSE(spendable->walletFound) << c.name;
    EXPECT_EQ(spendable->error, "Wallet " + id + " does not exist") << c.name;
    // In the deleted case the snapshot still lists "1Own" as an address of the wallet, and the
    // reply must nevertheless report no wallet.
    auto ownership = answer<WalletOwnershipResponse>(
        ref, std::make_shared<WalletOwnershipQuery>(WalletOwnershipQueryFields{.walletId = id, .addresses = {"1Own"}}));
    ASSERT_NE(ownership, nullptr) << c.name;
    EXPECT_FALSE(ownership->walletFound) << c.name;
    EXPECT_EQ(ownership->error, "Wallet " + id + " does not exist") << c.name;
  }
}

// Five coins cover the combinations of own or watched address with available, pending or spent
// status, so that each list in the answers has something to leave out.
TEST_F(WalletRecoveryTest, QueriesAnswerSpendableWatchOnlyAndOwnedFromTheState) {
  WalletStateBuilder b = createdState();
  b.putUtxo("c1:0", coin("c1", "1Own", UTXOStatus::available));
  b.putUtxo("c2:0", coin("c2", "1Watch", UTXOStatus::available));
  b.putUtxo("c3:0", coin("c3", "1Own", UTXOStatus::spent));
  // A pending coin on a watched address is not available, so it is missing from the watch-only
  // list, yet it counts as unspent when its outpoint is asked for.
  b.putUtxo("c4:0", coin("c4", "1Watch", UTXOStatus::pending));
  // This address is in neither address map of the state; a spent coin is its only trace. It is
  // still reported as owned below.
  b.putUtxo("c5:0", coin("c5", "1SpentOnly", UTXOStatus::spent));
  seedSnapshot(b);
  auto ref = spawnWallet();

  auto spendable = answer<WalletSpendableUtxosResponse>(
      ref, std::make_shared<WalletSpendableUtxosQuery>(WalletSpendableUtxosQueryFields{.walletId = "w1"}));
  ASSERT_NE(spendable, nullptr);
  EXPECT_TRUE(spendable->walletFound);
  EXPECT_EQ(spendable->walletType, WalletType::hd);
  ASSERT_EQ(spendable->spendable.size(), 1u);
  EXPECT_EQ(spendable->spendable[0].key(), "c1:0");
  ASSERT_EQ(spendable->watchOnly.size(), 1u);
  EXPECT_EQ(spendable->watchOnly[0].key(), "c2:0");

  auto ownership = answer<WalletOwnershipResponse>(
      ref, std::make_shared<WalletOwnershipQuery>(WalletOwnershipQueryFields{
               .walletId = "w1",
               .addresses = {"1Stranger", "1Watch", "1SpentOnly", "1Own"},
               .outpoints = {"c1:0", "c3:0", "zz:0", "c4:0"}}));
  ASSERT_NE(ownership, nullptr);
  EXPECT_TRUE(ownership->walletFound);
  // The answer follows the order of the question, not that of the state: "1Stranger" falls out and
  // the other three keep their places.
  EXPECT_EQ(ownership->ownedAddresses, (std::vector<std::string>{"1Watch", "1SpentOnly", "1Own"}));
  // "c3:0" is spent and "zz:0" is unknown, so both are left out. The pending "c4:0" remains
  // because it is not spent yet.
  EXPECT_EQ(ownership->unspentOutpoints, (std::vector<std::string>{"c1:0", "c4:0"}));

  // Told without a sender, nothing is answered.
  inbox.messages.clear();
  ref->tell(std::make_shared<WalletOwnershipQuery>(WalletOwnershipQueryFields{.walletId = "w1", .addresses = {"1Own"}}));
  // An empty inbox proves something only once the query has been handled, so this has to come
  // before the check.
  idle();
  EXPECT_TRUE(inbox.messages.empty());
}

// Writes address records through live commands, then recovers a second aggregate from the same
// journal and compares the two.
TEST_F(WalletRecoveryTest, AReplayLeavesTheSameAddressRecordsAsTheCommandsThatWroteThem) {
  auto ref = spawnWallet();
  send(ref, create());
  struct Step {
    const char* address;
    std::int64_t index;
    AddressChain chain;
  };
  // The indices are out of order on purpose: receive 5 comes before receive 3, so a next index
  // taken from the latest address and not from the highest would come out as 4.
  const Step steps[] = {{"1R5", 5, AddressChain::receive}, {"1C2", 2, AddressChain::change},
                        {"1D9", 9, AddressChain::delegated}, {"1R3", 3, AddressChain::receive}};
  for (const auto& step : steps) {
    send(ref, std::make_shared<RegisterDiscoveredAddressCommand>(
                  "w1", RegisterDiscoveredAddressFields{.address = step.address, .derivationIndex = step.index,
                                                        .chain = step.chain}));
  }
  // A change that is not about addresses stands between the registrations, so the replay has to
  // bring address records up to date in the middle of the history as well as at its end.
  send(ref, std::make_shared<UpdateWalletConfigurationCommand>("w1", UpdateWalletConfigurationFields{.newName = "Renamed"}));
  send(ref, std::make_shared<RegisterDiscoveredAddressCommand>(
                "w1", RegisterDiscoveredAddressFields{.address = "1C7", .derivationIndex = 7, .chain = AddressChain::change}));
  // Held here because the spawn below points `wallet` at the new aggregate.
  const auto live = wallet->state();

  // The copy gets an actor name of its own, but the same wallet id and journal, so it replays the
  // events the first one wrote.
  auto copy = run(system->spawn("wallet-w1-replayed", [this] {
    wallet = std::make_shared<BitcoinWalletAggregate>("w1", journal, keys);
    return wallet;
  }));
  const auto replayed = wallet->state();
  // Makes sure two separate states are compared; with one shared object the checks that follow
  // would hold trivially.
  ASSERT_NE(replayed, live);
  for (const char* key : {"address_indices", "address_chains"}) {
    EXPECT_EQ(replayed->metadata().find(key)->toString(), live->metadata().find(key)->toString()) << key;
  }
  // The highest receive index is 5, so the next is 6. The change index 7 and the delegated index 9
  // do not count towards it.
  EXPECT_EQ(replayed->nextDerivationIndex(), 6);
  // The highest change index is 7, registered after the rename, so the next is 8.
  EXPECT_EQ(AddressBook::nextChangeIndex(*replayed), 8);
  EXPECT_EQ(replayed->version(), live->version());
  EXPECT_EQ(replayed->name(), "Renamed");
}

// A journal of the wallet's events and, for a failing replay, a counter
// event the wallet does not know.
class WalletReplayTest : public WalletAggregateTest {
 protected:
  // Opens the fixture's database with a registry of its own. The lambda runs once for each fixture
  // object, when the member is initialised.
  std::shared_ptr<runtime::testing::ControlledStore> mixed = [this] {
    auto registry = std::make_shared<runtime::EventRegistry>();
    registerWalletEventTypes(*registry);
    // The counter event needs a decoder here so that it can be read back from the journal. The
    // failure under test then arises when the wallet applies the event, not when the store reads
    // it.
    registry->registerType<runtime::testing::Added>([](const ValueMap& m) {
      return std::make_shared<runtime::testing::Added>(m.find("aggregateId")->asText(), m.find("amount")->asInt(),
                                                       EventOptions::fromMap(m));
    });
    return std::make_shared<runtime::testing::ControlledStore>(database, std::move(registry));
  }();
  // The version of the last event made. It grows with each call of `next`, so events must be made
  // in the order in which they are written.
  std::int64_t version = 0;

  // Raises the version first, so the first event has version 1. The time follows it by minutes:
  // version 2 is stamped two minutes past midnight on 1 June, which gives each event a distinct
  // time.
  template <class E>
  EventPtr next(typename E::Fields fields) {
    ++version;
    return std::make_shared<E>("w1", std::move(fields),
                               EventOptions{.timestamp = DateTime::utc(2024, 6, 1) + Duration::minutes(version),
                                            .version = version});
  }
  EventPtr discovered(const char* address, std::int64_t index, AddressChain chain = AddressChain::receive) {
    return next<AddressDiscoveredEvent>({.address = address, .derivationIndex = index, .chain = chain,
                                         .transactionCount = 1});
  }
  EventPtr received(const char* txid, const char* address, std::int64_t satoshis) {
    return next<UTXOReceivedEvent>({.txid = txid, .vout = 0, .satoshis = satoshis, .scriptPubKey = kP2pkh,
                                    .address = address});
  }

  // The wallet recovered from the journal under a name of its own; its
  // warnings go to `warnings`.
  template <class W>
  std::shared_ptr<W> recover(const std::string& name, std::vector<std::string>& warnings) {
    // A capture local to this call keeps the warnings of the two recoveries apart, so that their
    // lists can be compared.
    LogCapture capture;
    std::shared_ptr<W> recovered;
    run(system->spawn(name, [this, &recovered] {
      recovered = std::make_shared<W>("w1", mixed, keys);
      return recovered;
    }));
    idle();
    for (const auto& r : capture.records()) {
      // The persistent actor's own lines carry the time the replay took.
      if (r.level >= Level::WARNING && r.loggerName != "ledgewain.PersistentActor") warnings.push_back(r.message);
    }
    return recovered;
  }

  // The wallet recovered twice from the same journal: by the folded replay
  // and by a replay event by event, each with the warnings it logged.
  struct BothReplays {
    std::shared_ptr<BitcoinWalletAggregate> folded;
    std::shared_ptr<PerEventWallet> perEvent;
    std::vector<std::string> foldedWarnings;
    std::vector<std::string> perEventWarnings;
  };
  // Both recoveries read the same journal with the same keys, and the actor names differ. The
  // replay method is then the one intended difference between the resulting states.
  BothReplays recoverBothWays() {
    BothReplays both;
    both.folded = recover<BitcoinWalletAggregate>("wallet-w1-folded", both.foldedWarnings);
    both.perEvent = recover<PerEventWallet>("wallet-w1-per-event", both.perEventWarnings);
    return both;
  }
};

TEST_F(WalletReplayTest, AFoldedReplayEndsInTheStateOfAReplayByEvent) {
  const std::string t1(64, 'a');
  const std::string t2(64, 'b');
  const std::string t3(64, 'c');
  // Elements of a braced list are evaluated from left to right, so the versions run from 1 to 16
  // in the order written here.
  std::vector<EventPtr> events = {
      next<WalletCreatedEvent>({.walletName = "Main", .rootAddress = "1Root"}),
      discovered("1R5", 5),
      next<AddressGeneratedEvent>({.address = "1R6", .derivationIndex = 6, .label = "rent"}),
      discovered("1C2", 2, AddressChain::change),
      // Writes the derivations deferred by the address events above.
      next<WalletConfigurationUpdatedEvent>({.newName = "Renamed"}),
      received(t1.c_str(), "1R5", 1000),
      discovered("1R9", 9),
      // Changes nothing but the deferred derivations.
      next<TransactionStatusUpdatedEvent>({.txid = t3}),
      received(t2.c_str(), "1R6", 2500),
      next<UTXOReservedEvent>({.txid = t1, .vout = 0, .reservedByTxId = t3,
                               .expiresAt = DateTime::utc(2024, 7, 1), .priority = 1}),
      next<UTXOReleasedEvent>({.txid = t1, .vout = 0}),
      next<UTXOConfirmationUpdatedEvent>({.txid = t2, .vout = 0, .confirmations = 1, .blockHeight = 100}),
      next<UTXOSpentEvent>({.txid = t2, .vout = 0, .spentInTxId = t3}),
      next<WatchAddressAddedEvent>({.address = "1Watch", .scriptType = "p2pkh"}),
      next<AddressLabelUpdatedEvent>({.address = "1R6", .newLabel = "rent, paid"}),
      // Left deferred at the replay's end: written when recovery completes.
      discovered("1R12", 12),
  };
  run(mixed->write("BitcoinWallet_w1", events));

  auto [folded, perEvent, foldedWarnings, perEventWarnings] = recoverBothWays();
  ASSERT_TRUE(folded->isRecovered());
  ASSERT_TRUE(perEvent->isRecovered());
  // Compares the whole state and not chosen fields, and prints both maps on a mismatch. The checks
  // after it guard against both replays being wrong in the same way.
  EXPECT_EQ(folded->state()->toMap(), perEvent->state()->toMap()) << folded->state()->toMap().toString() << "\n"
                                                                    << perEvent->state()->toMap().toString();
  EXPECT_EQ(folded->state()->version(), version);
  EXPECT_EQ(folded->state()->name(), "Renamed");
  // The coin of `t2` was spent during the replay but stays in the collection, so both coins are
  // counted.
  EXPECT_EQ(folded->state()->utxos().length(), 2U);
  // The address came with the last event, with no later one to write its deferred derivation.
  // Finding it shows that the end of recovery did so.
  EXPECT_TRUE(folded->state()->metadata().find("address_indices")->toString().find("1R12") != std::string::npos);
  EXPECT_EQ(foldedWarnings, perEventWarnings);
}

// The folded replay adds each imported record to the collection in place; the
// records, their order and every repeat, height and confirmation must come
// out as a state per event leaves them.
TEST_F(WalletReplayTest, ManyImportedTransactionsReplayFoldedToTheStateOfAReplayByEvent) {
  // Pads the number on the left to the 64 characters of a txid: 7 becomes 63 letters "e" and then
  // "7". Different numbers give different ids.
  const auto txid = [](int i) {
    std::string id = std::to_string(i);
    return std::string(64 - id.size(), 'e') + id;
  };
  std::vector<EventPtr> events = {next<WalletCreatedEvent>({.walletName = "Main", .rootAddress = "1Root"})};
  constexpr int kImports = 60;
  for (int i = 0; i < kImports; ++i) {
    events.push_back(next<TransactionImportedEvent>(
        {.txid = txid(i), .blockHeight = i % 3 == 0 ? std::nullopt : std::optional<std::int64_t>(100 + i),
         .totalOutputSats = 1000 + i, .walletReceivedSats = i}));
    // A repeat delivery of an earlier transaction, now at a height.
    if (i % 7 == 6) {
      // At i = 6 this repeats transaction 3, which was first imported without a height because 3
      // is divisible by 3. The repeat supplies 506, the height checked at the end.
      events.push_back(next<TransactionImportedEvent>({.txid = txid(i - 3), .blockHeight = 500 + i}));
    }
    // A confirmation, after which a repeat keeps the confirmed height.
    if (i % 11 == 10) {
      // At i = 10 transaction 9 is confirmed at height 910. The import after it claims height 1,
      // which must not replace the confirmed height.
      events.push_back(next<TransactionConfirmedEvent>(
          {.txid = txid(i - 1), .blockHeight = 900 + i, .blockHash = std::string(64, '0')}));
      events.push_back(next<TransactionImportedEvent>({.txid = txid(i - 1), .blockHeight = 1}));
    }
  }
  run(mixed->write("BitcoinWallet_w1", events));

  auto [folded, perEvent, foldedWarnings, perEventWarnings] = recoverBothWays();
  ASSERT_TRUE(folded->isRecovered());
  ASSERT_TRUE(perEvent->isRecovered());
  EXPECT_EQ(folded->state()->toMap(), perEvent->state()->toMap());
  const Value* imported = folded->state()->metadata().find("importedTransactions");
  ASSERT_NE(imported, nullptr);
  // The journal holds 79 events: the creation, 60 first imports, 8 repeats, and 5 confirmations
  // with a repeat after each. Only the first imports add a record.
  ASSERT_EQ(imported->size(), static_cast<std::size_t>(kImports));
  std::vector<std::string> order;
  for (int i = 0; i < kImports; ++i) order.push_back(txid(i));
  // The order is that of the first import: neither a repeat nor a confirmation may move a record
  // to the end.
  EXPECT_EQ(imported->asMap().keys(), order);
  EXPECT_EQ((*imported)[txid(3)].requireInt("blockHeight"), 506);
  EXPECT_EQ((*imported)[txid(9)].requireInt("blockHeight"), 910);
  EXPECT_EQ((*imported)[txid(9)].requireText("status"), "confirmed");
  EXPECT_EQ(folded->state()->version(), version);
  EXPECT_EQ(foldedWarnings, perEventWarnings);
}

TEST_F(WalletReplayTest, AnEventThatCannotBeAppliedFailsTheFoldedReplayAsItFailsAReplayByEvent) {
  // The rename writes the derivation of "1R1", so that of "1R2" is still deferred when the next
  // event fails. The comparison of the states therefore covers a replay broken off with work
  // pending.
  std::vector<EventPtr> events = {
      next<WalletCreatedEvent>({.walletName = "Main", .rootAddress = "1Root"}),
      discovered("1R1", 1),
      next<WalletConfigurationUpdatedEvent>({.newName = "Renamed"}),
      discovered("1R2", 2),
  };
  // Built by hand instead of through `next`, with the wallet's id and the next version, 5. It fits
  // into the sequence, so its type is what makes it fail.
  events.push_back(std::make_shared<runtime::testing::Added>("w1", 1, EventOptions{.version = ++version}));
  // A valid event after the failing one. It must not be applied, which the missing "1R3" shows
  // below.
  events.push_back(discovered("1R3", 3));
  run(mixed->write("BitcoinWallet_w1", events));

  auto [folded, perEvent, foldedWarnings, perEventWarnings] = recoverBothWays();
  EXPECT_FALSE(folded->isRecovered());
  EXPECT_FALSE(perEvent->isRecovered());
  // Left at the last event before the failing one, as a replay by event
  // leaves it.
  ASSERT_TRUE(folded->state());
  EXPECT_EQ(folded->state()->version(), 4);
  EXPECT_EQ(folded->state()->toMap(), perEvent->state()->toMap());
  // "1R2" belongs to the last event before the failure and must be there; a fold thrown away on
  // the exception would lose it.
  EXPECT_TRUE(folded->state()->addresses().containsKey("1R2"));
  EXPECT_FALSE(folded->state()->addresses().containsKey("1R3"));
  // One application failure, reported once, and the same recovery failure.
  ASSERT_FALSE(foldedWarnings.empty());
  // The check before this one is needed because two empty lists would also be equal. Equal texts
  // show that the folded replay reports the failure in the same words and order.
  EXPECT_EQ(foldedWarnings, perEventWarnings);
  EXPECT_EQ(std::count_if(foldedWarnings.begin(), foldedWarnings.end(),
                          [](const std::string& m) { return m.find("could not be applied") != std::string::npos; }),
            1);
}

}  // namespace
}  // namespace qm::wallet
