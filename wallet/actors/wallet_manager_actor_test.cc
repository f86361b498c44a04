/*
 * Drives a wallet manager inside an actor system whose clock the tests move by hand, and judges it
 * by the replies gathered in a shared inbox, the journal's length, counters on the read model,
 * captured log lines and whether actor names are free. Most tests first create a wallet or write
 * its first event to the journal, then send commands or let time pass, and look at what changed.
 * The inbox keeps earlier replies for the whole test, so counts are cumulative. Replacements for
 * the key store, the read model or the aggregate factory are assigned before the manager that
 * should use them starts, since a running manager already has its dependencies.
 */
#include "wallet/actors/wallet_manager_actor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/crypto/bytes.h"
#include "runtime/event_store.h"
#include "runtime/system_messages.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/actors/wiring_messages.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/core/command_failure_containment.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_queries.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet::testing {
namespace {

// Judges aggregates from outside the manager: by their actor names and by the replies that reach
// the requester.
class WalletManagerTest : public ActorsTest {
 protected:
  WalletManagerTest() { startProjection(); }

  // A name is free when an actor can be spawned under it.
  bool nameFree(const std::string& name) {
    // The probe really spawns an actor and stops it again, so a free name is free afterwards too.
    // A taken name surfaces as an exception out of run and leaves the actor that holds it alone.
    try {
      auto ref = run(system->spawn(name, inbox.factory()));
      run(system->stop(ref));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  std::shared_ptr<const AddressGeneratedResponse> generateAddress(const std::string& walletId) {
    // Earlier answers stay in the inbox, so the last one may be old. With 2 answers before and 2
    // after, the command went unanswered and the result is null; with 3 after, the third is the
    // new one.
    const std::size_t before = inbox.of<AddressGeneratedResponse>().size();
    command(walletId, std::make_shared<GenerateAddressCommand>(walletId));
    auto answers = inbox.of<AddressGeneratedResponse>();
    return answers.size() > before ? answers.back() : nullptr;
  }
  // Holds the failures of the whole test so far, so an empty result also speaks for the earlier
  // commands.
  std::vector<std::shared_ptr<const WalletManagerFailure>> failures() { return inbox.of<WalletManagerFailure>(); }
};

// ---- creation ----

TEST_F(WalletManagerTest, CreationAnswersTheRequesterOnceAndRefusesWhatExists) {
  // Two creations of a new id told back to back: the second arrives before
  // the aggregate answered the first.
  auto create = [](const std::string& name) {
    // Both messages are valid and differ in the wallet name alone, which leaves the shared id as
    // the one ground for refusing the second.
    return std::make_shared<CreateWalletMessage>(CreateWalletMessageFields{
        .walletId = "w1", .walletName = name, .mnemonic = secret(kTestPhrase),
        .walletMetadata = Value::map({{"network", "mainnet"}})});
  };
  startManager()->tell(create("first"), inboxRef());
  startManager()->tell(create("second"), inboxRef());
  idle();
  auto created = inbox.of<WalletCreatedMessage>();
  ASSERT_EQ(created.size(), 2u);
  // The refusal overtakes the success: the manager answers the second request itself, while the
  // first has to wait for the aggregate. So created[0] belongs to "second" and created[1] to
  // "first".
  EXPECT_FALSE(created[0]->success);
  EXPECT_EQ(created[0]->error, "Wallet already exists");
  EXPECT_TRUE(created[1]->success) << created[1]->error.value_or("");
  EXPECT_FALSE(created[1]->rootAddress.empty());
  EXPECT_EQ(created[1]->correlationId(), "wallet-created-w1");
  // Baseline for the third attempt: a refused creation must not append to the stream, so the
  // length has to be the same afterwards.
  const std::int64_t journaled = journalLength("w1");
  EXPECT_GT(journaled, 0);

  // A create for a wallet whose stream has events touches nothing.
  auto again = createWallet("w1");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->success);
  EXPECT_EQ(again->error, "Wallet already exists");
  EXPECT_EQ(journalLength("w1"), journaled);
}

TEST_F(WalletManagerTest, SeveralKeySourcesFailTheCreationAndLeaveNothingPending) {
  // Two key sources in one request make the creation fail before it journals anything, and the
  // requester still gets exactly one answer.
  send(std::make_shared<CreateWalletMessage>(CreateWalletMessageFields{
      .walletId = "w1", .walletName = "two keys", .mnemonic = secret(kTestPhrase), .wif = secret("KwDiBf89Qg")}));
  auto created = inbox.of<WalletCreatedMessage>();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_FALSE(created[0]->success);
  EXPECT_EQ(created[0]->error, "Invalid argument(s): Only one of mnemonic, wif, xpriv, or xpub can be specified");
  EXPECT_EQ(journalLength("w1"), 0);
  // Nothing stayed pending: the next creation of the id goes ahead.
  auto retry = createWallet("w1");
  // Had the failed creation left its entry in pendingCreations_, this retry would be refused with
  // "Wallet already exists", as a second request is while the first one is still open.
  ASSERT_TRUE(retry);
  EXPECT_TRUE(retry->success) << retry->error.value_or("");
}

// ---- routing ----

TEST_F(WalletManagerTest, RoutingAnswersForTheWalletsItCannotReach) {
  // No stream exists for this id, so there is no aggregate that could answer and the manager
  // replies itself, naming the request and the wallet.
  command("ghost", std::make_shared<GenerateAddressCommand>("ghost"));
  ASSERT_EQ(failures().size(), 1u);
  EXPECT_EQ(failures()[0]->toString(), "WalletManagerFailure(WalletCommandMessage, ghost: Wallet not found)");
  EXPECT_EQ(failures()[0]->correlationId(), "wallet-manager-failure-ghost");
  // The free name and the empty id list cover different mistakes: an aggregate spawned but not
  // entered in the map would show up only through its name.
  EXPECT_TRUE(nameFree("wallet-ghost"));
  EXPECT_TRUE(manager->loadedWalletIds().empty());

  // w1 was not created in this test, yet the answer is about the coordinator and not about an
  // unknown wallet: a split request is settled without looking for the wallet's aggregate.
  command("w1", std::make_shared<SplitUTXOsToBenfordCommand>("w1", SplitUTXOsToBenfordFields{.targetUtxoCount = 3}));
  auto splits = inbox.of<SplitUTXOsResponse>();
  ASSERT_EQ(splits.size(), 1u);
  EXPECT_FALSE(splits[0]->success);
  EXPECT_EQ(splits[0]->error, "Benford coordinator not available");
  EXPECT_EQ(splits[0]->walletId, "w1");

  // Once wired, the split goes to the coordinator with its sender.
  Inbox benford;
  auto benfordRef = run(system->spawn("benford-coordinator", benford.factory()));
  send(std::make_shared<SetBenfordCoordinatorMessage>(benfordRef));
  command("w1", std::make_shared<SplitUTXOsToBenfordCommand>("w1", SplitUTXOsToBenfordFields{.targetUtxoCount = 3}));
  // The recording coordinator receives the bare command and does not answer. The count of split
  // responses therefore stays at the 1 from before, which shows that the manager adds no reply of
  // its own once it has forwarded the request.
  EXPECT_EQ(benford.of<SplitUTXOsToBenfordCommand>().size(), 1u);
  EXPECT_EQ(inbox.of<SplitUTXOsResponse>().size(), 1u);
}

TEST_F(WalletManagerTest, ACommandReachesTheAggregateWhichAnswersTheRequester) {
  ASSERT_TRUE(createWallet("w1"));
  auto address = generateAddress("w1");
  ASSERT_TRUE(address);
  EXPECT_TRUE(address->success) << address->error.value_or("");
  // An empty failure list shows that the manager added no answer of its own to the aggregate's.
  EXPECT_TRUE(failures().empty());
}

TEST_F(WalletManagerTest, PreloadAnswersFromTheStateItFinds) {
  ASSERT_TRUE(createWallet("w1"));
  command("w1", std::make_shared<PreloadWalletCommand>("w1"));
  command("ghost", std::make_shared<PreloadWalletCommand>("ghost"));
  auto preloaded = inbox.of<WalletPreloadedResponse>();
  // The answers come in the order of the commands, w1 first and ghost second, and the indexes
  // below rely on that. An unknown wallet gets the same reply type with loaded set to false, not a
  // WalletManagerFailure.
  ASSERT_EQ(preloaded.size(), 2u);
  EXPECT_TRUE(preloaded[0]->loaded);
  EXPECT_EQ(preloaded[0]->error, std::nullopt);
  EXPECT_EQ(preloaded[0]->correlationId(), "wallet-preloaded-w1");
  EXPECT_FALSE(preloaded[1]->loaded);
  EXPECT_EQ(preloaded[1]->error, "Wallet ghost not loaded");
  EXPECT_TRUE(nameFree("wallet-ghost"));
}

// ---- eviction ----

TEST_F(WalletManagerTest, AnIdleAggregateIsEvictedAndReloadedFromTheJournalWithoutASecondRepair) {
  ASSERT_TRUE(createWallet("w1"));
  ASSERT_TRUE(generateAddress("w1"));  // loads nothing new: the creation left it loaded
  // The repair reads the history from the read model, so this counter stands for the number of
  // repairs. The checks below compare against this baseline and do not depend on what creation
  // itself read.
  const int repairsAfterFirstUse = readModel->historyReads;

  struct Case {
    const char* name;
    int idleMinutes;
    bool stillLoaded;
  };
  // The two cases sit on either side of the 30-minute limit. Eviction happens on a 60-second tick,
  // so 31 minutes leaves room for one tick after the limit has passed. The order matters: the
  // first case must leave the aggregate loaded, and the second ends with it gone, which the steps
  // after the loop build on.
  const Case cases[] = {{"used 29 minutes ago", 29, true}, {"used 31 minutes ago", 31, false}};
  int checked = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(generateAddress("w1")) << c.name;  // the last use is now
    advance(Duration::minutes(c.idleMinutes));
    EXPECT_EQ(!manager->loadedWalletIds().empty(), c.stillLoaded) << c.name;
    // Checks that eviction stops the actor as well as dropping it from the map; a stopped
    // aggregate gives its name back, which the later reload needs.
    EXPECT_EQ(nameFree("wallet-w1"), !c.stillLoaded) << c.name;
    ++checked;
  }
  EXPECT_EQ(checked, 2);
  EXPECT_TRUE(managerLogged("Evicted idle wallet aggregate w1"));

  // The next command recovers the wallet from its journal; that first load
  // from the journal runs the repair, a reload after a second eviction not.
  auto address = generateAddress("w1");
  ASSERT_TRUE(address);
  EXPECT_TRUE(address->success) << address->error.value_or("");
  EXPECT_EQ(manager->loadedWalletIds(), std::vector<std::string>{"w1"});
  // One more than the baseline: the wallet was created, not loaded, until now, so this is its
  // first recovery from the journal. The same number is expected again after the second eviction,
  // because the record of finished repairs outlives the aggregate.
  EXPECT_EQ(readModel->historyReads, repairsAfterFirstUse + 1);
  advance(Duration::minutes(31));
  EXPECT_TRUE(manager->loadedWalletIds().empty());
  ASSERT_TRUE(generateAddress("w1"));
  EXPECT_EQ(manager->loadedWalletIds(), std::vector<std::string>{"w1"});
  EXPECT_EQ(readModel->historyReads, repairsAfterFirstUse + 1);
}

TEST_F(WalletManagerTest, TheSpentOutputRepairRunsOnceWhenAWalletIsFirstLoaded) {
  ASSERT_TRUE(createWallet("w1"));
  // A fresh manager knows nothing loaded: its first use of w1 loads it.
  run(system->stop(managerRef));
  // With the reference cleared, the next command starts another manager. The journal outlives the
  // old one, so w1 can be recovered although the new manager has empty maps.
  managerRef = nullptr;
  // Both counters restart here, so the exact numbers below belong to the new manager alone.
  readModel->resetCounts();
  readModel->historyReads = 0;
  ASSERT_TRUE(generateAddress("w1"));
  EXPECT_EQ(readModel->historyReads, 1);
  // The load also reads the addresses once, to reconcile the watch addresses with the recovered
  // aggregate.
  EXPECT_EQ(readModel->calls("getAddressesByPurpose"), 1);
  ASSERT_TRUE(generateAddress("w1"));
  // The second command finds the aggregate loaded, so there is no load and no further repair.
  EXPECT_EQ(readModel->historyReads, 1);
}

// A key store whose writes wait until the test opens the gate.
class GatedKeyStore : public InMemorySecureStorage {
 public:
  // Completing it releases the writes that wait on it; later writes pass straight through, as the
  // future stays complete.
  Completer<void> gate;
  Future<void> setString(std::string key, crypto::SecretBytes value) override {
    return gatedWrite(this, gate.future(), std::move(key), std::move(value));
  }

 private:
  // A coroutine with by-value parameters: the key and the secret live in its frame while it is
  // suspended, after the caller's arguments are gone. The store is held by a bare pointer and must
  // outlive the wait; the test keeps it alive through its own shared pointer.
  static Future<void> gatedWrite(GatedKeyStore* self, Future<void> open, std::string key, crypto::SecretBytes value) {
    co_await open;
    // The qualified call goes to the base class directly; an unqualified one would dispatch to the
    // override and wait on the gate again.
    co_await self->InMemorySecureStorage::setString(std::move(key), std::move(value));
  }
};

TEST_F(WalletManagerTest, APendingCreationIsNeverEvicted) {
  auto keys = std::make_shared<GatedKeyStore>();
  // Must be set before startManager, which hands the key store to the manager it creates.
  secureStorage = keys;
  startManager()->tell(std::make_shared<CreateWalletMessage>(CreateWalletMessageFields{
                           .walletId = "w1", .walletName = "slow", .mnemonic = secret(kTestPhrase)}),
                       inboxRef());
  idle();
  // The creation is held up at its key write, so the requester has no answer yet and the id is
  // still pending.
  ASSERT_TRUE(inbox.of<WalletCreatedMessage>().empty());
  // Forty-five eviction ticks pass, the last ones well beyond the 30-minute limit. Stopping the
  // aggregate now would lose the creation and leave the requester without an answer.
  advance(Duration::minutes(45));
  EXPECT_EQ(manager->loadedWalletIds(), std::vector<std::string>{"w1"});
  EXPECT_FALSE(nameFree("wallet-w1"));

  // The same creation resumes where it was held and answers the original requester once, 45
  // minutes after the request.
  keys->gate.complete();
  idle();
  auto created = inbox.of<WalletCreatedMessage>();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(created[0]->success) << created[0]->error.value_or("");
}

// ---- retirement ----

TEST_F(WalletManagerTest, AnAggregateOutOfServiceIsRetiredAndReplaced) {
  ASSERT_TRUE(createWallet("w1"));
  const std::int64_t before = journalLength("w1");
  // Arms the next journal write to fail. The command that follows runs into it, its event is not
  // stored, and the aggregate goes out of service because its state can no longer be relied on to
  // match the journal.
  journal->failNext = std::make_exception_ptr(runtime::EventStoreException("disk full"));
  generateAddress("w1");
  EXPECT_EQ(journalLength("w1"), before);

  // The next command retires the old aggregate and reaches a recovered one.
  auto address = generateAddress("w1");
  ASSERT_TRUE(address);
  EXPECT_TRUE(address->success) << address->error.value_or("");
  // Exactly one event more: the address generated by the replacement. The command that hit the
  // failing write is not run again.
  EXPECT_EQ(journalLength("w1"), before + 1);
  EXPECT_TRUE(managerLogged("Wallet w1: its aggregate is out of service after a journal failure; retiring it and "
                            "recovering a replacement from the journal"));
  // A real aggregate stops when asked, so the forced stop after 30 seconds must not come into
  // play.
  EXPECT_FALSE(managerLogged("did not stop within 30 s"));
}

TEST_F(WalletManagerTest, AnAggregateThatDoesNotRetireIsStoppedByForceAfterThirtySeconds) {
  // Stand-ins for the aggregate: the first goes out of service on its first
  // command and then ignores everything, the retire request included.
  auto incarnations = std::make_shared<int>(0);
  // Lists which incarnation handled each GenerateAddressCommand, in order. The counter and this
  // list are shared pointers because the factory and the actors it makes hold copies of the
  // lambdas and must see the same values.
  auto handled = std::make_shared<std::vector<std::string>>();
  aggregateFactory = [incarnations, handled](const std::string&) -> std::shared_ptr<runtime::Actor> {
    const int incarnation = ++*incarnations;
    return std::make_shared<runtime::testing::ScriptedActor>(
        [incarnation, handled](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
          const auto* c = dynamic_cast<const GenerateAddressCommand*>(m.get());
          // Everything but the one command is swallowed, including the request to retire, and that
          // keeps the first incarnation running until it is stopped by force.
          if (c == nullptr) return makeReadyFuture();
          handled->push_back(std::to_string(incarnation));
          if (incarnation == 1) {
            // Marks the actor as out of service without a real journal failure. The manager acts
            // on the mark at its next request for the wallet, not at this moment.
            containment::takeOutOfService(self.context().self(), "BitcoinWallet_w1", "GenerateAddressCommand",
                                          std::make_exception_ptr(runtime::EventStoreException("disk full")));
          }
          return makeReadyFuture();
        });
  };
  run(journal->write("BitcoinWallet_w1", {std::make_shared<WalletCreatedEvent>("w1", WalletCreatedFields{})}));
  command("w1", std::make_shared<GenerateAddressCommand>("w1"));
  ASSERT_EQ(*handled, std::vector<std::string>{"1"});

  // The second command finds the first incarnation out of service, and the manager waits for it to
  // stop. Stepping the clock to 29 and then 30 seconds observes both sides of kRetirementWait.
  const Duration start = loop->now();
  startManager()->tell(std::make_shared<WalletCommandMessage>("w1", std::make_shared<GenerateAddressCommand>("w1")),
                       inboxRef());
  advance(Duration::seconds(29));
  EXPECT_EQ(*handled, std::vector<std::string>{"1"});
  EXPECT_FALSE(managerLogged("did not stop within 30 s"));
  advance(Duration::seconds(1));
  // 29 s + 1 s = 30 s exactly, so no other step moved the clock in between and the forced stop is
  // tied to the limit itself.
  EXPECT_EQ(loop->now() - start, Duration::seconds(30));
  EXPECT_TRUE(managerLogged("Wallet w1: the out-of-service aggregate did not stop within 30 s; stopping it"));
  // The waiting command was held back and then handed to the replacement: it was neither lost nor
  // given to the first incarnation a second time.
  EXPECT_EQ(*handled, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(*incarnations, 2);
}

// ---- upkeep ----

TEST_F(WalletManagerTest, TheCleanUpTickTellsEachLoadedWalletOnceWithTheTicksTime) {
  // Recording actors stand in for the aggregates of wallets with journals.
  Inbox aggregates;
  aggregateFactory = [&aggregates](const std::string&) { return aggregates.factory()(); };
  startManager();
  const Duration started = loop->now();
  advance(Duration::seconds(300));  // nothing loaded: nothing sent
  EXPECT_TRUE(aggregates.messages.empty());

  for (const char* id : {"w1", "w2", "w3"}) {
    run(journal->write(std::string("BitcoinWallet_") + id,
                       {std::make_shared<WalletCreatedEvent>(id, WalletCreatedFields{.walletName = id})}));
    command(id, std::make_shared<PreloadWalletCommand>(id));
  }
  ASSERT_EQ(manager->loadedWalletIds().size(), 3u);
  // Loading a wallet already tells its aggregate to reconcile. Those messages are dropped here so
  // that what follows is the tick's work alone.
  aggregates.messages.clear();
  // Advances to exactly 600 s after the start, whatever time the loads took: had they used 2 s,
  // 298 s would remain. The clock then stands on the second tick, so tickTime equals the time the
  // tick put into its commands.
  advance(started + Duration::seconds(600) - loop->now());
  const DateTime tickTime = runtime::actorNow();
  auto cleanups = aggregates.of<CleanupExpiredReservationsCommand>();
  ASSERT_EQ(cleanups.size(), 3u);
  std::set<std::string> wallets, ids;
  for (const auto& c : cleanups) {
    wallets.insert(c->walletId());  // one each, in the order of the loaded map
    ids.insert(c->commandId());
    EXPECT_EQ(c->now, tickTime);
  }
  EXPECT_EQ(wallets, (std::set<std::string>{"w1", "w2", "w3"}));
  // Three distinct ids show that a fresh command is built for each wallet, not one command shared
  // between them.
  EXPECT_EQ(ids.size(), 3u);
  // Counts messages of any type, so it also rules out that the tick sent something besides the
  // clean-up commands.
  EXPECT_EQ(aggregates.messages.size(), 3u);
}

TEST_F(WalletManagerTest, StopCancelsTheTimersAndStopsEveryAggregate) {
  for (const char* id : {"w1", "w2"}) ASSERT_TRUE(createWallet(id));
  run(system->stop(managerRef));
  idle();
  EXPECT_TRUE(nameFree("wallet-w1"));
  EXPECT_TRUE(nameFree("wallet-w2"));
  // Drops the lines logged up to and during the stop; what is captured from here on could come
  // only from something still running.
  capture.clear();
  // Sixty-one minutes hold 61 eviction ticks and 12 clean-up ticks and pass the idle limit, so a
  // timer or wallet entry left behind has ample time to show itself in the log.
  advance(Duration::minutes(61));
  EXPECT_TRUE(managerLog().empty());
}

TEST_F(WalletManagerTest, AFailureWithoutWalletIdHasItsCorrelationIdAndMetadata) {
  const WalletManagerFailure failure(WalletManagerFailureFields{.request = "CreateWalletMessage", .error = "boom"});
  // A dash takes the place of the missing wallet id, after the dash that ends the prefix, hence
  // two in a row. The metadata and the text form leave the id out instead.
  EXPECT_EQ(failure.correlationId(), "wallet-manager-failure--");
  const ValueMap metadata = failure.metadataMap();
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(Value(metadata), Value::map({{"request", "CreateWalletMessage"}}));
  EXPECT_EQ(failure.toString(), "WalletManagerFailure(CreateWalletMessage: boom)");
}

// ---- queries ----

TEST_F(WalletManagerTest, QueriesForAnUnknownWalletAreAnsweredWithoutSpawning) {
  // Each query gets its own response type with walletFound set to false, so a requester waiting
  // for that type is answered and need not handle WalletManagerFailure.
  send(std::make_shared<WalletOwnershipQuery>(WalletOwnershipQueryFields{.walletId = "ghost", .addresses = {"1A"}}));
  send(std::make_shared<WalletSpendableUtxosQuery>(WalletSpendableUtxosQueryFields{.walletId = "ghost"}));
  auto owned = inbox.of<WalletOwnershipResponse>();
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_FALSE(owned[0]->walletFound);
  EXPECT_EQ(owned[0]->error, "Wallet ghost not found");
  auto spendable = inbox.of<WalletSpendableUtxosResponse>();
  ASSERT_EQ(spendable.size(), 1u);
  EXPECT_FALSE(spendable[0]->walletFound);
  EXPECT_EQ(spendable[0]->error, "Wallet ghost not found");
  EXPECT_TRUE(managerLogged("Ownership query for unknown wallet ghost"));
  EXPECT_TRUE(nameFree("wallet-ghost"));
}

// A read model whose watch-address read fails until told otherwise.
class FlakyWatchReads : public ActorsReadModel {
 public:
  // Public, so a test can let the reads succeed halfway through.
  bool fail = true;
  Future<std::vector<AddressMetadata>> getAddressesByPurpose(std::string walletId, std::string purpose) override {
    // Reads for other purposes go through even while fail is set, so just the watch reconciliation
    // is disturbed.
    if (fail && purpose == "watch") {
      ++failedReads;
      return makeFailedFuture<std::vector<AddressMetadata>>(std::make_exception_ptr(StateError("read model busy")));
    }
    return ActorsReadModel::getAddressesByPurpose(std::move(walletId), std::move(purpose));
  }
  // Failing reads do not reach the base class and its call counter, so they are counted here;
  // calls() then counts the reads that were passed on.
  int failedReads = 0;
};

TEST_F(WalletManagerTest, AQueryRunsAPendingWatchReconciliationFirst) {
  ASSERT_TRUE(createWallet("w1"));
  auto flaky = std::make_shared<FlakyWatchReads>();
  // A new manager over a read model whose first watch reads fail.
  run(system->stop(managerRef));
  managerRef = nullptr;
  readModel = flaky;
  generateAddress("w1");
  // The load tried the reconciliation once and failed. That does not fail the load; the wallet
  // stays marked as pending.
  EXPECT_EQ(flaky->failedReads, 1);
  EXPECT_TRUE(managerLogged("Wallet w1: could not read its watch addresses from the read model; retrying before its "
                            "next ownership query: Bad state: read model busy"));
  // Still failing: the query is forwarded all the same.
  send(std::make_shared<WalletOwnershipQuery>(WalletOwnershipQueryFields{.walletId = "w1", .addresses = {"1A"}}));
  // One retry before the query, and its failure does not hold the answer back: the wallet is still
  // reported as found.
  EXPECT_EQ(flaky->failedReads, 2);
  ASSERT_EQ(inbox.of<WalletOwnershipResponse>().size(), 1u);
  EXPECT_TRUE(inbox.of<WalletOwnershipResponse>()[0]->walletFound);
  // Readable again: reconciled once before the next query, then no more.
  flaky->fail = false;
  send(std::make_shared<WalletSpendableUtxosQuery>(WalletSpendableUtxosQueryFields{.walletId = "w1"}));
  // The first read that gets through clears the pending mark, so the second query below causes no
  // further read and the count stays at 1.
  EXPECT_EQ(flaky->calls("getAddressesByPurpose"), 1);
  send(std::make_shared<WalletSpendableUtxosQuery>(WalletSpendableUtxosQueryFields{.walletId = "w1"}));
  EXPECT_EQ(flaky->calls("getAddressesByPurpose"), 1);
  EXPECT_EQ(inbox.of<WalletSpendableUtxosResponse>().size(), 2u);
}

// ---- secrets ----

// The message a dead letter holds, out of its envelopes.
runtime::MessagePtr deadPayload(runtime::MessagePtr letter) {
  // Unwraps from the outside in: first the dead letter, then the local envelope inside it. A
  // message without either wrapper comes back as it is.
  if (const auto* dead = dynamic_cast<const runtime::DeadLetter*>(letter.get())) letter = dead->message();
  if (const auto* envelope = dynamic_cast<const runtime::LocalMessage*>(letter.get())) return envelope->payload();
  return letter;
}

TEST_F(WalletManagerTest, KeyMaterialStaysOutOfTextFormsDeadLettersAndLogs) {
  const std::string phrase = kTestPhrase;
  const std::string wif = "L1aW4aubDFB7yfras2S1mN3bqg9nwySY8nkoLmJebSLD5BWv3ENZ";
  const std::string xpriv =
      "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
  struct Case {
    const char* name;
    CreateWalletMessageFields fields;
  };
  const Case cases[] = {
      {"phrase", {.walletId = "w1", .walletName = "a", .mnemonic = secret(phrase)}},
      {"wif", {.walletId = "w2", .walletName = "b", .wif = secret(wif)}},
      {"extended key", {.walletId = "w3", .walletName = "c", .xpriv = secret(xpriv)}},
      {"all three", {.walletId = "w4", .walletName = "d", .mnemonic = secret(phrase), .wif = secret(wif),
                     .xpriv = secret(xpriv)}},
  };
  // Spawned and stopped at once, so that messages told to it end up in the dead-letter queue. The
  // same messages also go to the manager, which covers what it logs while handling them.
  auto dead = run(system->spawn("gone", inbox.factory()));
  run(system->stop(dead));
  int checked = 0;
  for (const auto& c : cases) {
    auto message = std::make_shared<CreateWalletMessage>(c.fields);
    dead->tell(message);
    send(message);
    const std::string text = message->toString();
    // All the secrets are searched for in every round, along with a lone word, since a search for
    // whole secrets would miss a text that carries just a part of one.
    for (const std::string& secretText : {phrase, wif, xpriv, std::string("abandon")}) {
      EXPECT_EQ(text.find(secretText), std::string::npos) << c.name;
      for (const auto& line : capture.lines()) EXPECT_EQ(line.find(secretText), std::string::npos) << c.name;
      for (const auto& letter : system->deadLetterQueue().entries()) {
        runtime::MessagePtr payload = deadPayload(letter);
        // A letter may hold the message itself or a text in its place, and both forms are
        // searched. For other payloads the check of the type name below still applies.
        if (const auto* kept = dynamic_cast<const CreateWalletMessage*>(payload.get())) {
          EXPECT_EQ(kept->toString().find(secretText), std::string::npos) << c.name;
        } else if (const auto* text = dynamic_cast<const runtime::TextMessage*>(payload.get())) {
          EXPECT_EQ(text->text().find(secretText), std::string::npos) << c.name;
        }
        EXPECT_EQ(runtime::payloadTypeName(payload.get()).find(secretText), std::string::npos) << c.name;
      }
    }
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(std::size(cases)));
  // The text form names which key sources were given, and not their values.
  EXPECT_EQ(CreateWalletMessage(cases[3].fields).toString(),
            "CreateWalletMessage(walletId: w4, walletName: d, keys: mnemonic, wif, xpriv)");
  std::size_t keptLetters = 0;
  for (const auto& letter : system->deadLetterQueue().entries()) {
    if (dynamic_cast<const CreateWalletMessage*>(deadPayload(letter).get()) != nullptr) ++keptLetters;
  }
  // Guards the loop above against passing on an empty queue: four cases must have left four
  // letters that still hold the creation message.
  EXPECT_EQ(keptLetters, std::size(cases));
}

}  // namespace
}  // namespace qm::wallet::testing
