/*
 * Drives a wallet aggregate through its actor and compares three things after each step: the
 * replies in the inbox, the events in the journal and the secrets in secure storage. The fixture's
 * journal and key book can be told to fail, and a faulty subclass adds failures inside the
 * aggregate itself. A test arms a fault, sends a command, then reads what is left; recovery is
 * tested by retiring the aggregate and spawning another over the same journal. The fixture's
 * wallet pointer follows the latest spawn, so checks after a respawn see the replacement.
 */
#include "wallet/core/bitcoin_wallet_aggregate.h"

#include <gtest/gtest.h>

#include "wallet/core/wallet_aggregate_test_support.h"
#include "wallet/core/wallet_queries.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet {
namespace {

using runtime::CommandPtr;
using runtime::EventPtr;
using runtime::MessagePtr;
using testing::WalletAggregateTest;

// Fails on request where the base cannot be made to fail: in applying an
// event of a class, in the processed hook; and parks a reply for a
// registered-address command, as the key books do.
class FaultyWallet : public BitcoinWalletAggregate {
 public:
  using BitcoinWalletAggregate::BitcoinWalletAggregate;
  // Works once: applyEvent clears it as it throws. The two flags below stay set until a test
  // changes them.
  bool failApplyingCreation = false;
  bool failProcessedHook = false;
  bool parkForDiscovery = false;

 protected:
  // The flag is cleared before the throw, so a later application of a creation event by the same
  // object reaches the base.
  StatePtr applyEvent(const StatePtr& state, const EventPtr& event) override {
    if (failApplyingCreation && dynamic_cast<const WalletCreatedEvent*>(event.get()) != nullptr) {
      failApplyingCreation = false;
      throw StateError("cannot apply");
    }
    return BitcoinWalletAggregate::applyEvent(state, event);
  }
  // The failure comes before the base hook runs, so none of the base's work after a command is
  // done in that case.
  Future<void> onCommandProcessed(CommandPtr command, std::vector<EventPtr> events) override {
    if (failProcessedHook) throw StateError("processed hook failed");
    co_await BitcoinWalletAggregate::onCommandProcessed(command, std::move(events));
  }
  Future<std::vector<EventPtr>> handleCommand(StatePtr state, CommandPtr command) override {
    // Parking does not replace the handling: the command still goes on to the base, which returns
    // the event to journal. The test can therefore watch a parked reply wait for a real append.
    if (parkForDiscovery && dynamic_cast<const RegisterDiscoveredAddressCommand*>(command.get()) != nullptr) {
      parkReply(*command, std::make_shared<AnchorKeyResponse>(
                              AnchorKeyReplyFields{.walletId = aggregateId(), .publicKeyHex = "02parked", .success = true}));
    }
    return BitcoinWalletAggregate::handleCommand(std::move(state), std::move(command));
  }
};

class BitcoinWalletAggregateTest : public WalletAggregateTest {
 protected:
  // The factory sets both pointers to one object: faulty gives access to the flags, wallet serves
  // the checks written for an ordinary aggregate. A further spawn replaces both, so flags must be
  // set after the spawn they are meant for.
  std::shared_ptr<runtime::LocalActorRef> spawnFaulty(const std::string& walletId = "w1") {
    return run(system->spawn(BitcoinWalletAggregate::actorName(walletId), [this, walletId] {
      faulty = std::make_shared<FaultyWallet>(walletId, journal, keys);
      wallet = faulty;
      return faulty;
    }));
  }
  // The command names w1 whatever actor it is sent to, so it suits tests on that wallet only.
  static MessagePtr discover(const std::string& address, std::int64_t index) {
    return std::make_shared<RegisterDiscoveredAddressCommand>(
        "w1", RegisterDiscoveredAddressFields{.address = address, .derivationIndex = index});
  }

  std::shared_ptr<FaultyWallet> faulty;
};

TEST_F(BitcoinWalletAggregateTest, CreationIsJournaledAndAnsweredWithTheRootAddress) {
  auto ref = spawnWallet();
  auto command = create("w1", [] {
    ValueMapBuilder m;
    m.set("network", Value("main")).set("theme", Value("dark"));
    return std::move(m).buildValue();
  }());
  send(ref, command);
  auto replies = inbox.of<WalletCreatedResponse>();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0]->success);
  EXPECT_EQ(replies[0]->rootAddress, "1Root-w1");
  EXPECT_EQ(replies[0]->correlationId(), "wallet-created-response-w1");
  EXPECT_EQ(journalLength(), 1);
  EXPECT_EQ(storedKeys(), std::vector<std::string>{"wallet_mnemonic_w1"});
  const auto& state = *wallet->state();
  EXPECT_TRUE(state.isCreated());
  // The command said "main". The normalized name must appear both in the state's own field and in
  // the metadata, while the unrelated "theme" entry passes through unchanged.
  EXPECT_EQ(state.networkType(), "mainnet");
  EXPECT_EQ(state.metadata().find("network")->asText(), "mainnet");
  EXPECT_EQ(state.metadata().find("theme")->asText(), "dark");
  EXPECT_EQ(state.nextDerivationIndex(), 1);
}

TEST_F(BitcoinWalletAggregateTest, ASecondCreationIsAnsweredWithoutTouchingTheStoreOrTheJournal) {
  auto ref = spawnWallet();
  send(ref, create());
  // Appends are counted apart from the journal's length, because an append that was tried and
  // wrote nothing would leave the length the same.
  const int appends = journal->appends;
  send(ref, create());
  auto replies = inbox.of<WalletCreatedResponse>();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[1]->success);
  EXPECT_EQ(replies[1]->error, "Wallet w1 already exists");
  // The refusal still carries the root address of the existing wallet, so a caller that repeats a
  // creation learns which wallet is there.
  EXPECT_EQ(replies[1]->rootAddress, "1Root-w1");
  EXPECT_EQ(keys->stores, 1);
  EXPECT_EQ(journal->appends, appends);
  EXPECT_EQ(journalLength(), 1);
}

TEST_F(BitcoinWalletAggregateTest, ACommandWithoutASenderIsProcessedAndNothingIsToldEvenOnFailure) {
  auto ref = spawnWallet();
  inboxRef();
  ref->tell(create());
  ref->tell(std::make_shared<DeleteWalletCommand>("w1"));
  ref->tell(std::make_shared<DeleteWalletCommand>("w1"));  // refused: already deleted
  idle();
  // The creation and the first deletion make two events; the refused second deletion adds none.
  EXPECT_EQ(journalLength(), 2);
  EXPECT_TRUE(wallet->state()->isDeleted());
  EXPECT_TRUE(inbox.messages.empty());
}

// What the key book derived for a wallet (its open root) goes once the
// wallet's deletion is journaled, and whenever its aggregate stops.
TEST_F(BitcoinWalletAggregateTest, TheKeyBookWipesWhatItDerivedWhenTheWalletIsDeletedOrItsAggregateStops) {
  auto ref = spawnWallet();
  send(ref, create());
  // Creation alone wipes nothing, so the entry found after the deletion must come from the
  // deletion.
  EXPECT_TRUE(keys->forgotten.empty());
  send(ref, std::make_shared<DeleteWalletCommand>("w1"));
  EXPECT_EQ(journalLength(), 2);
  EXPECT_EQ(keys->forgotten, std::vector<std::string>{"w1"});
  // A refused deletion journals nothing and wipes nothing more.
  send(ref, std::make_shared<DeleteWalletCommand>("w1"));
  EXPECT_EQ(keys->forgotten, std::vector<std::string>{"w1"});

  auto other = spawnWallet("w2");
  send(other, create("w2"));
  // w2 is stopped without being deleted, which tests the second trigger by itself. w1 is not
  // listed again, as its aggregate is still running.
  run(system->stop(other));
  idle();
  EXPECT_EQ(keys->forgotten, (std::vector<std::string>{"w1", "w2"}));
}

TEST_F(BitcoinWalletAggregateTest, AFailedCommandGetsOneFailureReplyAlthoughTheHookRunsTwice) {
  LogCapture capture;
  auto ref = spawnWallet();
  // No wallet was created, so the deletion is refused by the aggregate's own rule and the journal
  // is not involved in the failure.
  send(ref, std::make_shared<DeleteWalletCommand>("w1"));
  ASSERT_EQ(inbox.messages.size(), 1u);
  auto failed = inbox.of<WalletCommandFailed>();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]->toString(),
            "WalletCommandFailed(DeleteWalletCommand, w1: Bad state: Cannot delete wallet w1: wallet does not exist)");
  int warnings = 0;
  // Searching from position 0 backwards makes rfind a prefix test, and its bool result adds 0 or
  // 1. The two warnings show that the hook ran twice, while the inbox holds a single reply.
  for (const auto& m : capture.messages()) warnings += m.rfind("Command processing failed for BitcoinWallet_w1", 0) == 0;
  EXPECT_EQ(warnings, 2);
}

TEST_F(BitcoinWalletAggregateTest, CommandsOutsideTheTableAndThoseOfLaterBooksAreUnknownTypes) {
  auto ref = spawnWallet();
  send(ref, create());
  // Drops the reply to the creation, so the counts below cover the two commands that follow.
  inbox.messages.clear();
  send(ref, std::make_shared<PreloadWalletCommand>("w1"));
  send(ref, std::make_shared<ReserveUTXOCommand>("w1", ReserveUTXOFields{.utxoKey = "t1:0", .reservedByTxId = "t9"}));
  ASSERT_EQ(inbox.messages.size(), 2u);
  auto failed = inbox.of<WalletCommandFailed>();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]->request, "PreloadWalletCommand");
  EXPECT_EQ(failed[0]->error, "Invalid argument(s): Unknown command type: PreloadWalletCommand");
  auto reserved = inbox.of<UTXOReservedResponse>();
  ASSERT_EQ(reserved.size(), 1u);
  // The reservation book is live: its own refusal in its own reply.
  EXPECT_EQ(reserved[0]->error, "Bad state: UTXO t1:0 not found in wallet");
  EXPECT_EQ(reserved[0]->utxoKey, "t1:0");
  // A refused or unknown command is an ordinary failure and, unlike a failed append, leaves the
  // wallet in service.
  EXPECT_FALSE(wallet->isOutOfService());
}

TEST_F(BitcoinWalletAggregateTest, AParkedReplyIsToldAfterTheAppendAndTheFailureReplyWhenTheAppendFails) {
  auto ref = spawnFaulty();
  send(ref, create());
  // Armed after the creation, so the wallet exists and the discovery command can produce an event
  // to append.
  faulty->parkForDiscovery = true;
  inbox.messages.clear();

  // The parked reply comes only once the event is journaled.
  ref->tell(discover("1Found", 4), inboxRef());
  idle();
  ASSERT_EQ(inbox.messages.size(), 1u);
  EXPECT_EQ(inbox.of<AnchorKeyResponse>().at(0)->publicKeyHex, "02parked");
  EXPECT_EQ(journalLength(), 2);

  inbox.messages.clear();
  // The next append throws and writes nothing. The reply parked by this command must then be
  // dropped: the one message in the inbox is the failure, and the journal stays at two events.
  journal->failNext = std::make_exception_ptr(runtime::ConcurrencyException("moved"));
  send(ref, discover("1Other", 5));
  ASSERT_EQ(inbox.messages.size(), 1u);
  auto failed = inbox.of<WalletCommandFailed>();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]->error, "ConcurrencyException: moved");
  EXPECT_EQ(journalLength(), 2);
}

TEST_F(BitcoinWalletAggregateTest, AFailedAppendTakesTheWalletOutOfServiceUntilAReplacementRecovers) {
  LogCapture capture;
  auto ref = spawnWallet();
  send(ref, create());
  journal->failNext = std::make_exception_ptr(runtime::EventStoreException("disk full"));
  // The creation is journaled and this address is not. After the failed append the aggregate must
  // stop serving until a replacement has recovered from the journal.
  send(ref, discover("1A", 2));
  EXPECT_TRUE(wallet->isOutOfService());
  int severe = 0;
  for (const auto& r : capture.records()) severe += r.level == Level::SEVERE;
  EXPECT_EQ(severe, 1);

  inbox.messages.clear();
  send(ref, std::make_shared<UpdateWalletConfigurationCommand>("w1", UpdateWalletConfigurationFields{.newName = "x"}));
  send(ref, std::make_shared<WalletOwnershipQuery>(WalletOwnershipQueryFields{.walletId = "w1", .addresses = {"1Root-w1"}}));
  // Two messages were sent and one is answered. The command gets a failure reply; the query gets
  // none and leaves a log line instead, so its sender has to cope with silence.
  ASSERT_EQ(inbox.messages.size(), 1u);
  auto failed = inbox.of<WalletCommandFailed>();
  ASSERT_EQ(failed.size(), 1u);
  // Compares the beginning of the text only, so whatever follows "is out of service" may change
  // without breaking the test.
  EXPECT_EQ(failed[0]->error.rfind("AggregateOutOfServiceException: UpdateWalletConfigurationCommand not processed: "
                                   "BitcoinWallet_w1 is out of service",
                                   0),
            0u)
      << failed[0]->error;
  EXPECT_TRUE(capture.contains("BitcoinWallet_w1 is out of service after a journal failure; WalletOwnershipQuery not answered"));

  ASSERT_TRUE(BitcoinWalletAggregate::isRetiring(ref));
  // The old aggregate is retired before another is spawned for the same wallet, so two of them
  // never work on one stream here.
  run(BitcoinWalletAggregate::retire(ref));
  auto replacement = spawnWallet();
  // The address whose append failed can be registered again, because the replacement rebuilt its
  // state without it. The journal ends with the creation and this one address.
  send(replacement, discover("1A", 2));
  EXPECT_FALSE(wallet->isOutOfService());
  EXPECT_TRUE(wallet->state()->addresses().containsKey("1A"));
  EXPECT_EQ(journalLength(), 2);
}

// Secrets are stored before the creation is journaled, so a failure in between must decide whether
// to remove them. They are removed when the journal can be read and does not hold the creation,
// and kept otherwise. Each row arms one combination of faults and states what must remain.
TEST_F(BitcoinWalletAggregateTest, KeyMaterialGoesOnlyWithACreationTheJournalDoesNotHold) {
  // failsAfterCommitting is the deceptive case: the caller sees an exception, yet the event is in
  // the journal. Removing the keys then would leave a recoverable wallet without its secrets.
  enum class Append { succeeds, failsBeforeWriting, failsAfterCommitting };
  struct Case {
    const char* name;
    bool failApply;
    bool failProcessed;
    Append append;
    bool failHeadRead;
    // Expected outcomes: keysKept is checked in secure storage, created after a replacement has
    // recovered. The last row shows why they are separate, with keys kept and no wallet journaled.
    // A null logged means that no log line is checked.
    bool keysKept;
    bool created;  // what the journal holds
    const char* logged;
  };
  const Case cases[] = {
      {"applying the created event fails", true, false, Append::succeeds, false, true, true, nullptr},
      {"the processed hook fails", false, true, Append::succeeds, false, true, true, nullptr},
      {"the append fails", false, false, Append::failsBeforeWriting, false, false, false,
       "creation failed after key material was stored; removing it again"},
      {"the append commits, then fails", false, false, Append::failsAfterCommitting, false, true, true,
       "the journal append failed after it committed; the creation is journaled, keeping its key material"},
      // In doubt the secrets stay: deleting them cannot be undone.
      {"the append fails and the journal cannot be read back", false, false, Append::failsBeforeWriting, true, true,
       false, "the journal append failed and the journal cannot be read back"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ids k0 to k4 give each case its own stream and its own storage key, as the journal and the
    // storage are shared by the whole loop.
    const std::string id = "k" + std::to_string(n++);
    inbox.messages.clear();
    LogCapture capture;
    auto ref = spawnFaulty(id);
    faulty->failApplyingCreation = c.failApply;
    faulty->failProcessedHook = c.failProcessed;
    // Assigned in every round, so the setting of one case does not carry over to the next.
    journal->writeBeforeFailing = c.append == Append::failsAfterCommitting;
    if (c.append == Append::failsBeforeWriting) {
      journal->failNext = std::make_exception_ptr(runtime::ConcurrencyException("moved"));
    }
    if (c.append == Append::failsAfterCommitting) {
      journal->failNext = std::make_exception_ptr(runtime::EventStoreException("disk I/O error"));
    }
    if (c.failHeadRead) journal->failNextHeadRead = std::make_exception_ptr(runtime::EventStoreException("gone"));
    send(ref, create(id));
    const bool stored = run(secureStorage->getString(KeyMaterialNames::mnemonicKey(id))).has_value();
    EXPECT_EQ(stored, c.keysKept);
    // A cleared fault proves that the journal's head was really read after the failed append.
    // Without this check the last case could pass with the read never tried.
    EXPECT_EQ(journal->failNextHeadRead, nullptr);
    if (c.logged) {
      EXPECT_TRUE(capture.contains("Wallet " + id + ": " + c.logged));
    }
    auto replies = inbox.of<WalletCreatedResponse>();
    ASSERT_EQ(replies.size(), 1u);
    // The sender is told of a failure in every case, even where the creation is journaled, and
    // gets no root address.
    EXPECT_FALSE(replies[0]->success);
    EXPECT_EQ(replies[0]->rootAddress, "");

    // The replacement recovers whatever the journal holds, with its secrets.
    run(BitcoinWalletAggregate::retire(ref));
    run(system->stop(ref));
    faulty = nullptr;
    spawnWallet(id);
    // The state may be null when the journal holds nothing for this wallet, so it is tested before
    // use.
    EXPECT_EQ(wallet->state() && wallet->state()->isCreated(), c.created);
  }
}

TEST_F(BitcoinWalletAggregateTest, AFailedKeyMaterialWriteRemovesWhatWasWrittenAndJournalsNothing) {
  LogCapture capture;
  keys->failStore = true;
  auto ref = spawnWallet();
  // The command carries a WIF, so this creation has a secret of its own to clean up after the
  // failed write.
  send(ref, std::make_shared<CreateWalletCommand>(
                "w1", CreateWalletFields{.walletName = "Main", .wif = testing::secret("L1wif")}));
  EXPECT_TRUE(storedKeys().empty());
  // The removal runs once, even though the write itself reported failure, because part of the
  // material may have been stored by then.
  EXPECT_EQ(keys->removals, 1);
  EXPECT_EQ(journalLength(), 0);
  EXPECT_TRUE(capture.contains("Wallet w1: secure storage write failed; wallet not created: Bad state: keychain locked"));
  EXPECT_TRUE(capture.contains(
      "Wallet w1: creation failed after key material was stored; removing it again: Bad state: keychain locked"));
  auto replies = inbox.of<WalletCreatedResponse>();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]->error, "Bad state: keychain locked");
  // The failure came before any append, so state and journal still agree and the wallet can go on
  // serving.
  EXPECT_FALSE(wallet->isOutOfService());
}

}  // namespace
}  // namespace qm::wallet
