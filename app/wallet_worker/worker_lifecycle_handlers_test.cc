// The worker's lifecycle, query, broadcast-callback and header-sync handlers,
// and the translation of library events, on the coordinator actor with a
// scripted library and the loop's virtual clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/worker_coordinator_test_support.h"
#include "platform/log/errors.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/broadcast_callbacks.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/chain/cdn_header_sync_service.h"
#include "wallet/model/beef.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app::worker {
namespace {

namespace lib = wallet::coordinator;

// Each test drives one actor by hand: tell() delivers a command, the scripted library records what
// reaches it, and the messages for the main side are read back by type. The helpers below add what
// these handlers need on top of the shared base: a ready actor, rows written straight into the
// worker's database, and the newest message of a type.
class WorkerLifecycleTest : public testing::WorkerCoordinatorTest {
 protected:
  // Tests that walk a table of cases call reset() again for each case, because they assert exact
  // counts (one command told, one answer sent) that a previous case's traffic would spoil.
  void SetUp() override { reset(); }

  // Spawned, initialized and ready on "regtest".
  void readyActor() {
    start();
    initializeAndReady();
    // Starting and becoming ready sends messages of its own. Dropping them here lets a test assert
    // that nothing, or exactly one message, was sent by its own command.
    sent.clear();
  }
  // Needs the database to be open, so it is called after readyActor(). The row is written
  // directly, without any command, so the actor is not told of it and finds it only by reading.
  void addWalletRow(std::string id, bool deleted = false) {
    wallet::WalletMetadataEntity row{.walletId = std::move(id), .name = "n", .isDeleted = deleted,
                                     .confirmedBalance = "0", .unconfirmedBalance = "0"};
    wallet::walletMetadataEntitys(*walletDb()).put(row);
  }
  // Plays the part of the library finishing a delete. The row must already exist, as the lookup's
  // result is used without a check; call addWalletRow() with the same id first.
  void markDeleted(const std::string& id) {
    auto rows = wallet::walletMetadataEntitys(*walletDb());
    auto row = rows.findFirst(rows.query().filter(db::Filter::equalTo("walletId", id)));
    row->isDeleted = true;
    rows.put(*row);
  }
  // Amounts are decimal text, as the entity stores them. Incoming and outgoing are set as
  // opposites, so a row built here cannot be both or neither.
  void addTransactionRow(std::string walletId, std::string txid, bool incoming, std::string in, std::string out,
                         DateTime at) {
    wallet::BitcoinTransactionEntity row{.walletId = std::move(walletId), .txid = std::move(txid),
                                         .totalInput = std::move(in), .totalOutput = std::move(out), .fee = "0",
                                         .isIncoming = incoming, .isOutgoing = !incoming, .status = "confirmed",
                                         .createdAt = at};
    wallet::bitcoinTransactionEntitys(*walletDb()).put(row);
  }
  // Gives null when no message of this type was sent since the last clear, so a test whose message
  // may be missing asserts on the pointer before reading through it.
  template <class T>
  std::shared_ptr<const T> lastSent() const {
    auto all = sentOf<T>();
    return all.empty() ? nullptr : all.back();
  }
};

// The library's created event below carries no wallet name, yet the answer must. The worker
// therefore has to keep the name from the command until the event for the same request comes back.
TEST_F(WorkerLifecycleTest, CreateTellsTheLibraryAndAnswersWithTheAskedName) {
  readyActor();
  tell(std::make_shared<CreateWalletCommand>(
      CreateWalletKeys{.walletId = "w1", .walletName = "Savings", .walletMetadata = [] {
                         ValueMapBuilder m;
                         m.set("network", "x").set("colour", "blue");
                         return std::move(m).build();
                       }()}));
  auto told = library->sentOf<lib::CreateWalletCommand>();
  ASSERT_EQ(told.size(), 1u);
  // Creation is told, not asked: no reply is awaited on the request itself, and the result arrives
  // later through the library's event stream, which is why the test emits it instead of answering.
  EXPECT_FALSE(library->sent.back().asked);
  EXPECT_EQ(told[0]->walletId, "w1");
  EXPECT_EQ(told[0]->walletName, "Savings");
  const ValueMap& metadata = *told[0]->walletMetadata;
  // The actor runs on "regtest", but the caller's own "network" entry comes through as given.
  // "createdFrom" was not among the caller's entries, so the worker added it beside them.
  EXPECT_EQ(metadata.find("network")->asText(), "x");
  EXPECT_EQ(metadata.find("createdFrom")->asText(), "create_command");
  EXPECT_EQ(metadata.find("colour")->asText(), "blue");
  EXPECT_TRUE(logs.contains("[WalletCoordinator] 📤 Create wallet command sent"));

  // The event repeats the request id of the recorded command, which ties it to this creation. The
  // actor handles it on the loop, so runUntilIdle() has to come before the answer is looked for.
  library->emit(std::make_shared<const lib::WalletCreatedEvent>(
      told[0]->requestId, lib::WalletCreatedEventFields{.walletId = "w1", .rootAddress = "mroot", .success = true}));
  loop->runUntilIdle();
  auto created = lastSent<WalletCreatedEvent>();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->walletName, "Savings");
  EXPECT_EQ(created->rootAddress, "mroot");
  EXPECT_TRUE(created->success);
  // A successful creation also makes the new wallet the active one, without a separate command to
  // select it.
  EXPECT_EQ(WalletCoordinatorActorTestPeer::activeWalletId(*instance), "w1");
}

TEST_F(WorkerLifecycleTest, CreationWhoseKeysCouldNotBeStoredAnswersTheFailure) {
  readyActor();
  // An active wallet is set beforehand so that the last check can tell "left as it was" from
  // "never set".
  tell(std::make_shared<SetActiveWalletCommand>(SetActiveWalletKeys{.walletId = "before"}));
  tell(std::make_shared<CreateWalletCommand>(CreateWalletKeys{.walletId = "w1", .walletName = "Savings"}));
  auto told = library->sentOf<lib::CreateWalletCommand>();
  ASSERT_EQ(told.size(), 1u);
  // The library's answer when its key store refused the write.
  library->emit(std::make_shared<const lib::WalletCreatedEvent>(
      told[0]->requestId,
      lib::WalletCreatedEventFields{.walletId = "w1", .success = false, .error = "Secure storage operation failed"}));
  loop->runUntilIdle();
  auto created = lastSent<WalletCreatedEvent>();
  ASSERT_NE(created, nullptr);
  EXPECT_FALSE(created->success);
  EXPECT_EQ(created->error, "Secure storage operation failed");
  EXPECT_EQ(created->walletName, "Savings");
  // The failed creation must not move the selection: the active wallet would otherwise name one
  // that has no stored keys.
  EXPECT_EQ(WalletCoordinatorActorTestPeer::activeWalletId(*instance), "before");
}

// Four ways to import go through one command, and the worker derives three things from which key
// is filled: the source named in the log line, the wallet id when none is given, and whether the
// finished import becomes the active wallet.
TEST_F(WorkerLifecycleTest, ImportsNameTheirSourceAndOnlyKeyImportsBecomeActive) {
  struct Case {
    const char* name;
    ImportWalletKeys keys;
    std::string logged;  // the source part of the import line
    // True for an import that merely watches a list of addresses. Such a wallet does not replace
    // the active one when its import completes.
    bool scan;
  };
  const Case cases[] = {
      {"without an id: a new UUID", ImportWalletKeys{.walletName = "Old", .wif = lib::secretText("L1aW4")}, "(wif,",
       false},
      {"xpriv", ImportWalletKeys{.walletId = "w2", .walletName = "Old", .xpriv = lib::secretText("xprv")}, "(xpriv,",
       false},
      {"resume", ImportWalletKeys{.walletId = "w3", .walletName = "Old", .resume = true}, "(resume,", false},
      {"address list",
       ImportWalletKeys{.walletId = "w4", .walletName = "Watch", .addresses = std::vector<std::string>{"a", "b"}},
       "(scan of 2 address(es),", true},
  };
  for (const Case& c : cases) {
    // A fresh actor for each case: the told command is expected exactly once, and the active
    // wallet must start from "before" rather than from the previous case's import.
    reset();
    readyActor();
    tell(std::make_shared<SetActiveWalletCommand>(SetActiveWalletKeys{.walletId = "before"}));
    tell(std::make_shared<ImportWalletCommand>(c.keys));
    auto told = library->sentOf<lib::ImportWalletCommand>();
    ASSERT_EQ(told.size(), 1u) << c.name;
    const std::string walletId = told[0]->walletId;
    // An id given by the caller is used unchanged. Without one the worker makes its own, and the
    // test can learn it only from the command that reached the library.
    if (c.keys.walletId) {
      EXPECT_EQ(walletId, *c.keys.walletId) << c.name;
    } else {
      // A UUID in text form has 36 characters. The version digit follows two groups and two
      // dashes, 8 + 1 + 4 + 1 = 14 characters in, so index 14 holds '4' for a random UUID.
      EXPECT_EQ(walletId.size(), 36u) << c.name;
      EXPECT_EQ(walletId[14], '4') << c.name;
    }
    EXPECT_EQ(told[0]->networkType, "regtest") << c.name;
    // The pieces join to one line, for instance "(wif, network=regtest, gap=20) → " and the id. No
    // case sets a gap, so 20 is what the worker uses when the command leaves it out.
    EXPECT_TRUE(logs.contains(std::string(c.logged) + " network=regtest, gap=20) → " + walletId)) << c.name;
    library->emit(std::make_shared<const lib::ImportCompleteEvent>(
        told[0]->requestId, lib::ImportCompleteEventFields{.walletId = walletId, .success = true}));
    loop->runUntilIdle();
    ASSERT_NE(lastSent<WalletImportCompletedEvent>(), nullptr) << c.name;
    EXPECT_EQ(lastSent<WalletImportCompletedEvent>()->walletId, walletId) << c.name;
    // After the address-list import the selection is still "before"; after the other three it is
    // the imported wallet.
    EXPECT_EQ(WalletCoordinatorActorTestPeer::activeWalletId(*instance), c.scan ? "before" : walletId) << c.name;
  }
}

// The library gives no reply that the worker waits on here. The worker judges a delete by the
// wallet's row instead: gone or marked as deleted means success, and still present after ten
// seconds means failure.
TEST_F(WorkerLifecycleTest, DeleteIsFollowedUntilTheRowIsMarked) {
  struct Case {
    const char* name;
    bool row;
    // Virtual time after which the row is marked; none leaves it unmarked. Marking at 450 ms is
    // answered at 500 ms, because the row is looked at in intervals and the change is seen at the
    // next look.
    std::optional<Duration> markedAfter;
    bool success;
    Duration answeredAfter;
  };
  const Case cases[] = {
      {"no row: answered at once", false, std::nullopt, true, Duration()},
      {"marked after 450 ms", true, Duration::milliseconds(450), true, Duration::milliseconds(500)},
      {"never marked: answered after 10 s as not deleted", true, std::nullopt, false, Duration::seconds(10)},
  };
  for (const Case& c : cases) {
    reset();
    readyActor();
    if (c.row) addWalletRow("w1");
    // The timer is set before the command is told, at the same virtual moment that is read as the
    // start, so the 450 ms and the measured answer time count from one instant.
    if (c.markedAfter) loop->startTimer(*c.markedAfter, [this] { markDeleted("w1"); });
    const Duration start = loop->now();
    tell(std::make_shared<DeleteWalletCommand>(DeleteWalletKeys{.walletId = "w1", .reason = "empty import removed"}));
    auto told = library->sentOf<lib::DeleteWalletCommand>();
    ASSERT_EQ(told.size(), 1u) << c.name;
    EXPECT_EQ(told[0]->reason, "empty import removed") << c.name;
    // The loop stops as soon as the event is out, which makes the clock difference below the exact
    // answering time. The 30 s bound lies well past the 10 s limit, so a late answer shows up as a
    // wrong time and not as a missing one.
    loop->runUntil([this] { return !sentOf<WalletDeletedEvent>().empty(); }, Duration::seconds(30));
    EXPECT_EQ(loop->now() - start, c.answeredAfter) << c.name;
    auto deleted = sentOf<WalletDeletedEvent>();
    ASSERT_EQ(deleted.size(), 1u) << c.name;
    EXPECT_EQ(deleted[0]->walletId, "w1") << c.name;
    EXPECT_EQ(deleted[0]->success, c.success) << c.name;
    // The error is present exactly when the delete did not succeed; a success must not carry one.
    EXPECT_EQ(deleted[0]->error.has_value(), !c.success) << c.name;
    if (!c.success) {
      EXPECT_EQ(*deleted[0]->error, "Wallet w1 was still present 10 seconds after its delete");
    }
  }
}

// A deletion drops what the worker's key store holds of the wallet: once
// the user-interface side has removed its keys, no read serves them from
// memory (nor anything derived from them); another wallet's stay held.
TEST_F(WorkerLifecycleTest, DeleteDropsTheKeysTheWorkerHoldsOfTheWallet) {
  readyActor();
  keychain["wallet_xpriv_w1"] = "xprv of w1";
  keychain["wallet_wif_w1"] = "wif of w1";
  keychain["wallet_xpriv_w2"] = "xprv of w2";
  std::shared_ptr<host::SecureStorage> keys = WalletCoordinatorActorTestPeer::keyStore(*instance);
  ASSERT_NE(keys, nullptr);
  // A read answered from the user-interface side's keychain.
  auto read = [&](const std::string& key) {
    Future<std::optional<crypto::SecretBytes>> reading = keys->getString(key);
    settleKeyStore();
    return loop->runUntilComplete(reading).has_value();
  };
  // Reading all three once puts them in the worker's memory. Without this step the reads after the
  // delete would prove nothing about what had been held.
  for (const char* key : {"wallet_xpriv_w1", "wallet_wif_w1", "wallet_xpriv_w2"}) ASSERT_TRUE(read(key)) << key;
  tell(std::make_shared<DeleteWalletCommand>(DeleteWalletKeys{.walletId = "w1"}));
  keychain.erase("wallet_xpriv_w1");
  keychain.erase("wallet_wif_w1");
  // The other wallet's key is removed from the keychain as well. A later read of it can then
  // succeed only from memory, which shows that the delete dropped one wallet's keys and not the
  // whole store.
  keychain.erase("wallet_xpriv_w2");
  // Forgets the read commands of the first round, so that the list built below holds just those
  // made after the delete.
  sent.clear();
  struct Case {
    const char* key;
    bool served;
  };
  const Case cases[] = {{"wallet_xpriv_w1", false}, {"wallet_wif_w1", false}, {"wallet_xpriv_w2", true}};
  for (const Case& c : cases) EXPECT_EQ(read(c.key), c.served) << c.key;
  // Only the deleted wallet's keys were asked for again.
  std::vector<std::string> asked;
  for (const auto& read : sentOf<SecureStorageReadCommand>()) asked.push_back(read->key);
  // Each of the deleted wallet's keys appears twice because a read that finds nothing is asked a
  // second time before it counts as absent. The other wallet's key is missing from the list, since
  // memory served it and no command was sent.
  EXPECT_EQ(asked, (std::vector<std::string>{"wallet_xpriv_w1", "wallet_xpriv_w1", "wallet_wif_w1", "wallet_wif_w1"}));
}

// The row exists and is not marked, so the delete is still being followed when the next command
// arrives. That command must take effect at once, with no time passing on the clock, while the
// delete stays unanswered. A handler that waited inside the mailbox would block it for up to ten
// seconds.
TEST_F(WorkerLifecycleTest, DeleteFollowUpDoesNotHoldTheMailbox) {
  readyActor();
  addWalletRow("w1");
  tell(std::make_shared<DeleteWalletCommand>(DeleteWalletKeys{.walletId = "w1"}));
  tell(std::make_shared<SetActiveWalletCommand>(SetActiveWalletKeys{.walletId = "w9"}));
  EXPECT_EQ(WalletCoordinatorActorTestPeer::activeWalletId(*instance), "w9");
  EXPECT_TRUE(sentOf<WalletDeletedEvent>().empty());
}

// The worker passes its own message id on as the library's request id. One id then links the
// command, the library's reply and the answer to the main side, and two requests in flight cannot
// be mixed up.
TEST_F(WorkerLifecycleTest, RenameAndNewAddressAskUnderTheMessageId) {
  readyActor();
  auto rename = std::make_shared<RenameWalletCommand>(RenameWalletKeys{.walletId = "w1", .name = "Savings"});
  tell(rename);
  auto address = std::make_shared<GenerateAddressCommand>(GenerateAddressKeys{.walletId = "w1", .label = "shop"});
  tell(address);
  ASSERT_EQ(library->sentOf<lib::RenameWalletCommand>().size(), 1u);
  ASSERT_EQ(library->sentOf<lib::GenerateAddressCommand>().size(), 1u);
  // Unlike create, import and delete, these requests wait for a reply, so a time limit and a
  // failure path belong to them.
  EXPECT_TRUE(library->sent.back().asked);
  EXPECT_EQ(library->sentOf<lib::RenameWalletCommand>()[0]->requestId, rename->messageId());
  EXPECT_EQ(library->sentOf<lib::GenerateAddressCommand>()[0]->requestId, address->messageId());
  library->answer(rename->messageId(), std::make_shared<const lib::WalletRenamedEvent>(
                                           rename->messageId(), lib::WalletRenamedEventFields{.walletId = "w1", .success = true}));
  library->answer(address->messageId(),
                  std::make_shared<const lib::AddressGeneratedEvent>(
                      address->messageId(), lib::AddressGeneratedEventFields{.walletId = "w1", .success = true, .address = "maddr"}));
  loop->runUntilIdle();
  // The library's replies also reach its event stream: they are not answered twice.
  library->emit(std::make_shared<const lib::AddressGeneratedEvent>(
      address->messageId(), lib::AddressGeneratedEventFields{.walletId = "w1", .success = true, .address = "maddr"}));
  loop->runUntilIdle();
  ASSERT_EQ(sentOf<WalletRenamedEvent>().size(), 1u);
  EXPECT_EQ(sentOf<WalletRenamedEvent>()[0]->requestId, rename->messageId());
  EXPECT_TRUE(sentOf<WalletRenamedEvent>()[0]->success);
  ASSERT_EQ(sentOf<AddressGeneratedEvent>().size(), 1u);
  EXPECT_EQ(sentOf<AddressGeneratedEvent>()[0]->address, "maddr");
  EXPECT_EQ(sentOf<AddressGeneratedEvent>()[0]->requestId, address->messageId());
}

// Three failures at different stages (before sending, in the reply, and no reply at all) must each
// end in one answer of the request's own event type, with success false and an error text, so that
// the caller is not left waiting.
TEST_F(WorkerLifecycleTest, RenameAndNewAddressFailuresAnswerThemselves) {
  struct Case {
    const char* name;
    // Brings the failure about. It takes the request id because a reply can be matched only to the
    // request that bears it; the other two cases ignore it.
    std::function<void(testing::ScriptedWorkerLibrary&, const std::string& id)> fail;
    std::string error;
    std::optional<ErrorCode> code;
  };
  const Case cases[] = {
      {"the library's coordinator does not exist yet",
       [](testing::ScriptedWorkerLibrary& l, const std::string&) { l.coordinatorExists = false; },
       "Bad state: VadUzored actor system not initialized", ErrorCode::walletNotReady},
      {"a failed reply",
       [](testing::ScriptedWorkerLibrary& l, const std::string& id) {
         // The reply arrives, but reports failure in its fields. The worker has to turn this into
         // an error itself, as the request as such completed normally.
         l.answer(id, std::make_shared<const lib::AddressGeneratedEvent>(
                          id, lib::AddressGeneratedEventFields{.walletId = "w1", .success = false, .error = "locked"}));
       },
       "", std::nullopt},
      {"no reply within 60 s", [](testing::ScriptedWorkerLibrary&, const std::string&) {}, "No reply to ", std::nullopt},
  };
  for (const Case& c : cases) {
    reset();
    readyActor();
    auto address = std::make_shared<GenerateAddressCommand>(GenerateAddressKeys{.walletId = "w1"});
    // This failure has to be in place before the command is told, since the worker meets it while
    // sending. The others come afterwards, when a pending request exists that can be answered or
    // left alone.
    if (std::string(c.name).starts_with("the library")) c.fail(*library, "");
    tell(address);
    if (!std::string(c.name).starts_with("the library")) c.fail(*library, address->messageId());
    // One second past the 60 s limit. For the two cases that have failed already, the wait also
    // shows that the time limit does not add a second answer.
    loop->advance(Duration::seconds(61));
    auto answers = sentOf<AddressGeneratedEvent>();
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_FALSE(answers[0]->success) << c.name;
    ASSERT_TRUE(answers[0]->error.has_value()) << c.name;
    // The expected text contains the message id, which is made anew for each run, so it cannot
    // stand in the table and is put together here.
    if (std::string(c.name) == "a failed reply") {
      EXPECT_EQ(*answers[0]->error, "CoordinatorFailure(" + address->messageId() + ": locked)") << c.name;
    } else {
      EXPECT_NE(answers[0]->error->find(c.error), std::string::npos) << c.name << ": " << *answers[0]->error;
    }
    // A code is checked only for the case that names one: the caller can then tell "not ready yet"
    // from other failures without reading the text.
    if (c.code) {
      EXPECT_EQ(answers[0]->errorCode, c.code) << c.name;
    }
    EXPECT_TRUE(logs.contains("[WalletCoordinator] New address for w1 failed: ")) << c.name;
  }
}

TEST_F(WorkerLifecycleTest, QueriesAnswerFromTheDatabase) {
  readyActor();
  addWalletRow("w1");
  const DateTime t0 = DateTime::utc(2026, 3, 1);
  // Both directions come to 300: this row sends 1500 - 1200, the next receives 1800 - 1500. The
  // query gives the amount without a sign, and the direction has to be taken from elsewhere.
  addTransactionRow("w1", "out", false, "1500", "1200", t0);
  // Five seconds younger than the outgoing row and inserted after it. The list is expected newest
  // first, so this row comes out at index 0.
  addTransactionRow("w1", "in", true, "1500", "1800", t0 + Duration::seconds(5));
  // Belongs to another wallet. It must stay out of the list for "w1", which expects two rows, but
  // the detail query is to find it all the same.
  addTransactionRow("w2", "theirs", true, "0", "42", t0);
  struct Case {
    const char* name;
    runtime::MessagePtr query;
    bool success;
    std::function<void(const QueryResponseEvent&)> check;
  };
  // No wallet row has this id. The query must still be answered, as a failure whose text names the
  // wallet, not left open.
  auto balance = std::make_shared<GetWalletBalanceQuery>(GetWalletBalanceKeys{.walletId = "nope"});
  auto list = std::make_shared<GetTransactionsQuery>(GetTransactionsKeys{.walletId = "w1"});
  // The wallet id does not match the row's owner on purpose: the transaction id alone is enough to
  // find the details.
  auto detail = std::make_shared<GetTransactionDetailQuery>(GetTransactionDetailKeys{.txid = "theirs", .walletId = "w1"});
  const Case cases[] = {
      {"balance of an unknown wallet", balance, false,
       [](const QueryResponseEvent& r) { EXPECT_EQ(r.error, "Exception: Wallet not found: nope"); }},
      {"300 both ways", list, true,
       [](const QueryResponseEvent& r) {
         const ValueList& rows = r.data->find("transactions")->asList();
         ASSERT_EQ(rows.size(), 2u);
         EXPECT_EQ(rows[0].asMap().find("txid")->asText(), "in");
         EXPECT_EQ(rows[0].asMap().find("amount")->asText(), "300");
         EXPECT_EQ(rows[1].asMap().find("amount")->asText(), "300");
       }},
      {"detail found in another wallet", detail, true,
       [](const QueryResponseEvent& r) { EXPECT_EQ(r.data->find("totalOutput")->asText(), "42"); }},
  };
  // Kept in the same order as the cases, since the loop pairs them by position; a case added above
  // needs its id at the same place here.
  const std::string ids[] = {balance->messageId(), list->messageId(), detail->messageId()};
  int i = 0;
  for (const Case& c : cases) {
    sent.clear();
    tell(c.query);
    auto answers = sentOf<QueryResponseEvent>();
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0]->queryId, ids[i++]) << c.name;
    EXPECT_EQ(answers[0]->success, c.success) << c.name;
    c.check(*answers[0]);
  }
}

TEST_F(WorkerLifecycleTest, FeedingHandlersBeforeInitializationAndOnBadInput) {
  // Started but not initialized, so there is no database and no library to pass work to. Each
  // command must still be answered in its own event type, as its sender waits for that type and
  // would otherwise hear nothing.
  start();
  tell(std::make_shared<StoreBlockHeadersCommand>(StoreBlockHeadersKeys{.headers = {BlockHeaderData{.height = 1, .prevBlockHash = "", .merkleRoot = ""}}}));
  tell(std::make_shared<RegisterWatchAddressCommand>(RegisterWatchAddressKeys{.walletId = "w", .address = "a"}));
  tell(std::make_shared<ImportTransactionCommand>(
      ImportTransactionKeys{.walletId = "w", .transactionId = "mine", .beef = Bytes{1}}));
  ASSERT_EQ(sentOf<BlockHeadersStoredEvent>().size(), 1u);
  EXPECT_EQ(sentOf<BlockHeadersStoredEvent>()[0]->error, "Wallet not initialized");
  ASSERT_EQ(sentOf<WatchAddressRegisteredEvent>().size(), 1u);
  EXPECT_EQ(sentOf<WatchAddressRegisteredEvent>()[0]->error, "Wallet not initialized");
  ASSERT_EQ(sentOf<TransactionImportedEvent>().size(), 1u);
  EXPECT_EQ(sentOf<TransactionImportedEvent>()[0]->error, "Wallet not initialized");

  initializeAndReady();
  sent.clear();
  // An empty list is a success with nothing stored. It is answered on the spot, and the library is
  // not troubled with an empty command.
  tell(std::make_shared<StoreBlockHeadersCommand>(StoreBlockHeadersKeys{}));
  ASSERT_EQ(sentOf<BlockHeadersStoredEvent>().size(), 1u);
  EXPECT_TRUE(sentOf<BlockHeadersStoredEvent>()[0]->success);
  EXPECT_EQ(sentOf<BlockHeadersStoredEvent>()[0]->headersStored, 0);
  EXPECT_TRUE(library->sentOf<lib::StoreHeadersCommand>().empty());

  // Three bytes that are no valid BEEF. Parsing happens in the worker, so the library receives
  // nothing, and the answer repeats the caller's transaction id so that the caller can match it.
  tell(std::make_shared<ImportTransactionCommand>(
      ImportTransactionKeys{.walletId = "w", .transactionId = "mine", .beef = Bytes{1, 2, 3}}));
  auto refused = lastSent<TransactionImportedEvent>();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->transactionId, "mine");
  EXPECT_TRUE(refused->error->starts_with("Failed to parse BEEF: ")) << *refused->error;
  EXPECT_TRUE(library->sentOf<lib::ImportTransactionCommand>().empty());

  // A valid header is carried over field by field into a map for the library. The names are not
  // all kept: timestampSeconds becomes "timestamp", while prevBlockHash keeps its name.
  tell(std::make_shared<StoreBlockHeadersCommand>(StoreBlockHeadersKeys{
      .headers = {BlockHeaderData{.height = 7, .version = 1, .prevBlockHash = "aa", .merkleRoot = "bb",
                                  .timestampSeconds = 1700000000, .bits = 5, .nonce = 9}},
      .source = "manual"}));
  auto stored = library->sentOf<lib::StoreHeadersCommand>();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->headers[0].find("timestamp")->asInt(), 1700000000);
  EXPECT_EQ(stored[0]->headers[0].find("prevBlockHash")->asText(), "aa");
  EXPECT_TRUE(logs.contains("[WalletCoordinator] 📤 Store 1 block headers command sent"));
}

// Two shutdowns may reach the actor one after the other. The second finds nothing left to stop, so
// the library is stopped once, but each sender gets a "shutdown" status to end its wait.
TEST_F(WorkerLifecycleTest, ShutdownReleasesAndASecondOneStillAnswers) {
  readyActor();
  tell(std::make_shared<ShutdownWalletCommand>());
  tell(std::make_shared<ShutdownWalletCommand>());
  EXPECT_EQ(library->shutdowns, 1);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"shutdown", "shutdown"}));
  EXPECT_EQ(walletDb(), nullptr);
  // Events after shutdown reach nobody.
  library->emit(std::make_shared<const lib::BalanceUpdatedEvent>(lib::BalanceUpdatedEventFields{.walletId = "w"}));
  loop->runUntilIdle();
  EXPECT_TRUE(sentOf<BalanceUpdatedEvent>().empty());
}

// A library whose stop fails has still stopped: the database closes, the
// key store goes and nothing more reaches the library's events, and the
// failure is told as the shutdown's instead of a "shutdown" status.
TEST_F(WorkerLifecycleTest, AFailedLibraryStopStillClosesTheDatabaseAndReleasesTheRest) {
  readyActor();
  // The test keeps its own reference. The actor lets go of the database on shutdown, and isOpen()
  // could not be asked afterwards through walletDb(), which is null by then.
  std::shared_ptr<db::Database> database = walletDb();
  ASSERT_TRUE(database && database->isOpen());
  // StateError puts "Bad state: " before its text, which is why the expected messages below
  // contain it.
  library->shutdownFailure = std::make_exception_ptr(StateError("the journal did not close"));
  tell(std::make_shared<ShutdownWalletCommand>());
  EXPECT_EQ(library->shutdowns, 1);
  EXPECT_FALSE(database->isOpen()) << "the database closes all the same";
  EXPECT_EQ(walletDb(), nullptr);
  // The key store is released even though the library's stop failed before it; the release must
  // not depend on that step succeeding.
  EXPECT_EQ(WalletCoordinatorActorTestPeer::keyStore(*instance), nullptr);
  EXPECT_FALSE(WalletCoordinatorActorTestPeer::initialized(*instance));
  EXPECT_TRUE(statuses().empty()) << "no shutdown is confirmed that failed";
  auto error = lastSent<WalletErrorEvent>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->error, "Shutdown failed: Bad state: the journal did not close");
  EXPECT_TRUE(logs.contains("[WalletCoordinator] ❌ Shutdown error: Bad state: the journal did not close"));
  // Events after the shutdown reach nobody.
  sent.clear();
  library->emit(std::make_shared<const lib::BalanceUpdatedEvent>(lib::BalanceUpdatedEventFields{.walletId = "w"}));
  loop->runUntilIdle();
  EXPECT_TRUE(sent.empty());
}

// ---- status callbacks, token signing and header-sync reports ----

TEST_F(WorkerLifecycleTest, StatusCallbackSettings) {
  // 64 hex digits stand for the 32 bytes of an X25519 public key. It has the right form in each
  // case that uses it, so a refusal comes from the field that the case changes.
  const std::string key(64, 'a');
  const Bytes peer{0, 1, 2};
  struct Case {
    const char* name;
    SetBroadcastCallbacksKeys keys;
    // How often the library is told to switch callbacks on and off. A missing URL is a valid wish
    // for "off" and gives 0 and 1; refused settings give 0 and 0, since the worker then does
    // neither and just logs why.
    int enabled, disabled;
    std::string logged;
    std::string folder;
  };
  const Case cases[] = {
      {"no callback URL: off, silently", {}, 0, 1, "", ""},
      {"https without a folder", {.callbackUrl = "https://bridge.example/cb", .bridgePeerId = "12D3KooWA",
                                  .bridgeX25519PubHex = key, .net = "test", .peerIdBytes = peer},
       1, 0, "[WalletCoordinator] Status callbacks on, through https://bridge.example/cb", "bsv/tx-status"},
      {"plain http refused", {.callbackUrl = "http://bridge.example/cb", .bridgePeerId = "12D3KooWA",
                              .bridgeX25519PubHex = key, .net = "test", .peerIdBytes = peer},
       0, 0, "[WalletCoordinator] Status callbacks left off: Invalid argument (callbackUrl): must be https", ""},
      {"missing net", {.callbackUrl = "https://bridge.example/cb", .bridgePeerId = "12D3KooWA",
                       .bridgeX25519PubHex = key, .peerIdBytes = peer},
       0, 0, "[WalletCoordinator] Status callbacks left off: Invalid argument", ""},
  };
  for (const Case& c : cases) {
    reset();
    readyActor();
    tell(std::make_shared<SetBroadcastCallbacksCommand>(c.keys));
    EXPECT_EQ(library->callbacksEnabled, c.enabled) << c.name;
    EXPECT_EQ(library->callbacksDisabled, c.disabled) << c.name;
    // The command has no answer. Even refused settings are only logged, and nothing goes to the
    // main side.
    EXPECT_TRUE(sent.empty()) << c.name;
    if (!c.logged.empty()) {
      EXPECT_TRUE(logs.contains(c.logged)) << c.name;
    }
    // The folder was not given in the command, so the value found in the library's configuration
    // is the one filled in when it is absent.
    if (c.enabled > 0) {
      ASSERT_EQ(library->enabledConfigs.size(), 1u) << c.name;
      EXPECT_EQ(library->enabledConfigs[0].folder(), c.folder) << c.name;
    }
  }
}

TEST_F(WorkerLifecycleTest, DeliveredStatusIsAnsweredByItsQuery) {
  readyActor();
  // The library handles the envelope but rejects its content: not accepted, with zero counts.
  library->applyResult = [](const bsv::Bytes&) {
    return makeReadyFuture(std::make_shared<const wallet::BroadcastStatusAppliedMessage>(false, 0, 0));
  };
  auto apply = std::make_shared<ApplyBroadcastStatusCommand>(ApplyBroadcastStatusKeys{.payload = Bytes{'n', 'o'}});
  tell(apply);
  auto answers = sentOf<QueryResponseEvent>();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]->queryId, apply->messageId());
  // Success says that the query was carried out; whether the status was accepted stands in the
  // data. A rejected envelope is therefore a successful answer with "accepted" false.
  EXPECT_TRUE(answers[0]->success);
  EXPECT_FALSE(answers[0]->data->find("accepted")->asBool());
  EXPECT_EQ(answers[0]->data->find("applied")->asInt(), 0);
  EXPECT_EQ(library->appliedEnvelopes, (std::vector<bsv::Bytes>{bsv::Bytes{'n', 'o'}}));
}

TEST_F(WorkerLifecycleTest, TokenSignatureTimesOutAndALateAnswerIsIgnored) {
  readyActor();
  tell(std::make_shared<SetBroadcastCallbacksCommand>(SetBroadcastCallbacksKeys{
      .callbackUrl = "https://bridge.example/cb", .bridgePeerId = "12D3KooWA",
      .bridgeX25519PubHex = std::string(64, 'a'), .net = "test", .peerIdBytes = Bytes{4, 5}}));
  // Switching callbacks on hands the library a signer. The worker does not sign by itself: the
  // signer sends the bytes to the main side and completes its future when the response with the
  // same correlation id returns.
  ASSERT_EQ(library->enabledSigners.size(), 1u);
  auto signer = library->enabledSigners[0];
  EXPECT_EQ(signer->peerIdBytes(), (Bytes{4, 5}));
  Future<crypto::Bytes> signature = signer->sign(crypto::Bytes{1, 2});
  loop->runUntilIdle();
  auto asked = sentOf<SignCallbackTokenCommand>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->message, (Bytes{1, 2}));
  // Exactly the limit for a signature. The future must fail by then, or a main side that does not
  // respond would hold up the library's request for good.
  loop->advance(Duration::seconds(10));
  ASSERT_TRUE(signature.hasError());
  try {
    signature.get();
  } catch (const std::exception& e) {
    EXPECT_EQ(errorText(e), "TimeoutException after 0:00:10.000000: the main isolate did not sign the callback token");
  }
  // The answer to the request that has already timed out. Its correlation id has no waiting future
  // any more, and it is dropped without an error being reported.
  tell(std::make_shared<SignCallbackTokenResponse>(
      SignCallbackTokenResponseKeys{.correlationId = asked[0]->correlationId, .signature = Bytes(64, 1)}));
  EXPECT_TRUE(sentOf<WalletErrorEvent>().empty());

  // A second request, to show that the time-out left the signer usable. The response carries an
  // error instead of a signature and fails the future at once, without the ten seconds passing.
  Future<crypto::Bytes> refused = signer->sign(crypto::Bytes{3});
  loop->runUntilIdle();
  tell(std::make_shared<SignCallbackTokenResponse>(SignCallbackTokenResponseKeys{
      .correlationId = sentOf<SignCallbackTokenCommand>().back()->correlationId,
      .error = "status callbacks are off"}));
  ASSERT_TRUE(refused.hasError());
}

TEST_F(WorkerLifecycleTest, HeightReportsOnlyWhenOneOfTheFourValuesChanged) {
  readyActor();
  loop->runUntilIdle();
  // The first report went out at once, on the synced flag the status query
  // gave (none: false after 2 s) and peer count 0 without a node client.
  library->autoAnswer = [](const lib::CoordinatorRequest& r) -> std::optional<testing::ScriptedWorkerLibrary::Outcome> {
    if (dynamic_cast<const lib::GetHeaderSyncStatusQuery*>(&r) == nullptr) return std::nullopt;
    return testing::ScriptedWorkerLibrary::Outcome{std::make_shared<const lib::HeaderSyncStatusResponse>(
        r.requestId, lib::HeaderSyncStatusResponseFields{.status = {.synced = false}}), nullptr};
  };
  loop->advance(Duration::seconds(3));
  auto reports = [this] { return sentOf<HeaderSyncHeightsEvent>(); };
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0]->peerCount, 0);
  EXPECT_FALSE(reports()[0]->headerSynced);
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  // Shared by reference between the last case and the scripted answer below: setting it changes
  // what the next status query returns.
  bool synced = false;
  const Case cases[] = {
      {"nothing changed", [] {}},
      {"local height", [this] { library->localTip = 101; }},
      {"network height", [this] { library->height = 150; }},
      {"peer count", [this] { library->nodePeers = 2; }},
      {"synced flag", [&] { synced = true; }},
  };
  // The header sync's own count of peers is old news: the count is the
  // library's, of the peers connected now.
  library->autoAnswer = [&synced](const lib::CoordinatorRequest& r)
      -> std::optional<testing::ScriptedWorkerLibrary::Outcome> {
    if (dynamic_cast<const lib::GetHeaderSyncStatusQuery*>(&r) == nullptr) return std::nullopt;
    return testing::ScriptedWorkerLibrary::Outcome{std::make_shared<const lib::HeaderSyncStatusResponse>(
        r.requestId, lib::HeaderSyncStatusResponseFields{.status = {.synced = synced, .peers = 7}}), nullptr};
  };
  std::size_t before = reports().size();
  for (const Case& c : cases) {
    c.change();
    // Long enough for one round of the reports. A changed value adds exactly one report, and an
    // unchanged round adds none.
    loop->advance(Duration::seconds(3));
    const bool changed = std::string(c.name) != "nothing changed";
    ASSERT_EQ(reports().size(), before + (changed ? 1 : 0)) << c.name;
    before = reports().size();
  }
  // The changes are not undone between the cases, so the last report holds them together: heights
  // 101 and 150, two peers, synced.
  auto last = reports().back();
  EXPECT_EQ(last->localHeight, 101);
  EXPECT_EQ(last->networkHeight, 150);
  EXPECT_EQ(last->peerCount, 2);
  EXPECT_TRUE(last->headerSynced);
  // The peers gone are told at the next report.
  library->nodePeers = 0;
  loop->advance(Duration::seconds(3));
  EXPECT_EQ(reports().back()->peerCount, 0);
  before = reports().size();
  // A shutdown stops the reports.
  tell(std::make_shared<ShutdownWalletCommand>());
  // A changed height would bring a new report within three seconds. After the shutdown, nine
  // seconds pass without one.
  library->height = 999;
  loop->advance(Duration::seconds(9));
  EXPECT_EQ(reports().size(), before);
}

// The header service is checked every 20 seconds from the ready sequence
// on, each answer reported (the main side counts an answer only while it
// is current), one check at a time; the first answer after a failed
// download tries the network again, once; a library without a service is
// never reported on; a shutdown ends the checks.
TEST_F(WorkerLifecycleTest, TheHeaderServiceIsCheckedEveryTwentySecondsAndEachAnswerTold) {
  readyActor();
  // A download that has failed is the precondition for the retry checked further down; an
  // answering service alone gives no reason to download again.
  library->starts[0].onDownloadResult(wallet::CdnSyncResult{.success = false, .error = "Failed host lookup"});
  // Collects the header-service statuses in the order sent and skips other statuses, so that whole
  // sequences can be compared.
  const auto told = [this] {
    std::vector<std::string> out;
    for (const auto& s : sentOf<WalletStatusEvent>()) {
      if (s->status.rfind("header_service_", 0) == 0) out.push_back(s->status);
    }
    return out;
  };
  library->serviceAnswer = HeaderServiceCheck{.error = "Network is unreachable"};
  // 19 s and then 1 s pin the first check to 20 s after the ready sequence: not at once, and not
  // later.
  loop->advance(Duration::seconds(19));
  EXPECT_TRUE(library->serviceChecks.empty());
  loop->advance(Duration::seconds(1));
  ASSERT_EQ(library->serviceChecks.size(), 1u);
  // The time limit handed to the check. It is half the interval, so a check that keeps to it ends
  // before the next one is due.
  EXPECT_EQ(library->serviceChecks[0], Duration::seconds(10));
  EXPECT_EQ(told(), (std::vector<std::string>{"header_service_unanswered"}));
  EXPECT_EQ(sentOf<WalletStatusEvent>().back()->message, "Network is unreachable");
  // An unanswered check must not start a download, even though the last one failed: it would go to
  // the same silent service.
  EXPECT_EQ(library->networkRetries, 0);

  // The service is back: its download is tried again, once.
  library->serviceAnswer = HeaderServiceCheck{.answer = wallet::ServiceAnswer::answered};
  library->retryConnects = true;
  // Two checks, at 40 s and 60 s, both answered and both reported, but the network is tried once:
  // no further failed download has been reported between them.
  loop->advance(Duration::seconds(20));
  loop->advance(Duration::seconds(20));
  EXPECT_EQ(told(), (std::vector<std::string>{"header_service_unanswered", "header_service_answered",
                                              "header_service_answered"}));
  EXPECT_EQ(library->networkRetries, 1);
  EXPECT_EQ(lastSent<WalletStatusEvent>()->status, "header_service_answered");
  EXPECT_TRUE(logs.contains("[WalletCoordinator] The header service answers"));

  // A check that takes long is not doubled.
  library->holdChecks = true;
  // Three checks have run by now. The fourth starts at 80 s and is held open; the one due at 100 s
  // is left out because the fourth has not ended, so the count is 4 and not 5.
  loop->advance(Duration::seconds(40));
  EXPECT_EQ(library->serviceChecks.size(), 4u);
  library->heldCheck->complete(HeaderServiceCheck{.error = "timed out"});
  loop->runUntilIdle();
  EXPECT_EQ(told().back(), "header_service_unanswered");
  EXPECT_TRUE(logs.contains("[WalletCoordinator] The header service does not answer: timed out"));
  library->holdChecks = false;

  // No service: nothing is told.
  library->serviceAnswer.reset();
  const std::size_t before = told().size();
  loop->advance(Duration::seconds(60));
  EXPECT_EQ(told().size(), before);

  tell(std::make_shared<ShutdownWalletCommand>());
  // Counted after the shutdown, so that the three intervals that follow must add nothing.
  const std::size_t checks = library->serviceChecks.size();
  loop->advance(Duration::seconds(60));
  EXPECT_EQ(library->serviceChecks.size(), checks);
}

// A run of checks writes a line when the answer changes (the first answer
// is one) and says what it changed to, while every check is reported.
TEST_F(WorkerLifecycleTest, ARunOfHeaderServiceChecksLogsOnlyTheChangesOfTheAnswer) {
  readyActor();
  const HeaderServiceCheck down{.error = "Network is unreachable"};
  const HeaderServiceCheck late{.error = "timed out"};
  const HeaderServiceCheck up{.answer = wallet::ServiceAnswer::answered};
  // Eight checks give three lines. The first "down" is a change from nothing, the second repeats
  // it, and "timed out" differs in its text but is also unanswered, so it is no change. The first
  // "up" writes a line, the next three do not, and the last "down" writes the third.
  const std::vector<HeaderServiceCheck> answers = {down, down, late, up, up, up, up, down};
  const auto serviceLines = [this] {
    std::vector<std::string> out;
    for (const LogRecord& r : logs.records()) {
      if (r.message.find("The header service") != std::string::npos) {
        // An outage is logged at the same level as a recovery, not as a warning or an error.
        EXPECT_EQ(r.level, Level::INFO) << r.message;
        out.push_back(r.message);
      }
    }
    return out;
  };
  // Statuses sent while the actor became ready may lie before this point; counting from here
  // leaves the eight checks' reports.
  const std::size_t reportsBefore = sentOf<WalletStatusEvent>().size();
  for (const HeaderServiceCheck& answer : answers) {
    library->serviceAnswer = answer;
    loop->advance(Duration::seconds(20));
  }
  EXPECT_EQ(serviceLines(), (std::vector<std::string>{
                                "[WalletCoordinator] The header service does not answer: Network is unreachable",
                                "[WalletCoordinator] The header service answers",
                                "[WalletCoordinator] The header service does not answer: Network is unreachable",
                            }));
  std::size_t reports = 0;
  const auto sent = sentOf<WalletStatusEvent>();
  for (std::size_t i = reportsBefore; i < sent.size(); ++i) reports += isServiceAnswerReport(*sent[i]) ? 1 : 0;
  EXPECT_EQ(reports, answers.size());
}

// Each answer of the header service is told as its kind (answered, with
// an error, too slowly, not at all), from a check and from a download pass
// that failed, with a line when the kind changes; and each check it
// answers while the last download failed downloads again, until a
// download ends well, so that a service that mends is used by itself.
TEST_F(WorkerLifecycleTest, EachAnswerOfTheHeaderServiceIsToldAsItsKindAndAnAnswerAfterAFailedDownloadDownloadsAgain) {
  readyActor();
  struct Case {
    const char* name;
    HeaderServiceCheck check;
    const char* status;
    const char* line;
  };
  // The kinds differ from one case to the next, so each check must write its line. The last one
  // sets no answer kind at all, which counts as unanswered.
  const Case cases[] = {
      {"answered", HeaderServiceCheck{.answer = wallet::ServiceAnswer::answered}, "header_service_answered",
       "[WalletCoordinator] The header service answers"},
      {"an error status",
       HeaderServiceCheck{.answer = wallet::ServiceAnswer::answeredError,
                          .error = "Exception: The header CDN answered HTTP 500"},
       "header_service_answered_error",
       "[WalletCoordinator] The header service answers with an error: Exception: The header CDN answered HTTP 500"},
      {"too slow", HeaderServiceCheck{.answer = wallet::ServiceAnswer::tooSlow,
                                       .error = "TimeoutException: HTTP request timed out"},
       "header_service_slow",
       "[WalletCoordinator] The header service answers too slowly: TimeoutException: HTTP request timed out"},
      {"not reached", HeaderServiceCheck{.error = "SocketException: Connection refused"}, "header_service_unanswered",
       "[WalletCoordinator] The header service does not answer: SocketException: Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    library->serviceAnswer = c.check;
    loop->advance(Duration::seconds(20));
    ASSERT_NE(lastSent<WalletStatusEvent>(), nullptr);
    EXPECT_EQ(lastSent<WalletStatusEvent>()->status, c.status);
    EXPECT_TRUE(logs.contains(c.line));
  }

  // A download pass that failed is told as a check's answer would be, so
  // that its fall-back is never read as silence.
  ASSERT_TRUE(library->starts[0].onDownloadPassFailed);
  // Called between two checks: the failure is reported at once, and the status has the same form
  // as one from a check, with the cause as its message.
  library->starts[0].onDownloadPassFailed(wallet::ServiceAnswer::answeredError, "FormatException: Invalid JSON");
  loop->runUntilIdle();
  EXPECT_EQ(lastSent<WalletStatusEvent>()->status, "header_service_answered_error");
  EXPECT_EQ(lastSent<WalletStatusEvent>()->message, "FormatException: Invalid JSON");
  library->starts[0].onDownloadResult(wallet::CdnSyncResult{.success = false,
                                                            .error = "FormatException: Invalid JSON",
                                                            .serviceAnswer = wallet::ServiceAnswer::answeredError});
  loop->runUntilIdle();
  // A service that returns unusable data has still answered. The result keeps this apart from
  // silence and from slowness, so the main side can say which it was.
  EXPECT_TRUE(lastSent<HeaderSyncResultEvent>()->serviceAnswered);
  EXPECT_FALSE(lastSent<HeaderSyncResultEvent>()->serviceSlow);

  // It answers its checks again: each answer downloads again while the
  // download fails, none once one ends well.
  library->serviceAnswer = HeaderServiceCheck{.answer = wallet::ServiceAnswer::answered};
  // Taken as a base here because the cases above may have caused retries of their own; what counts
  // from now on is the difference.
  const int before = library->networkRetries;
  loop->advance(Duration::seconds(20));
  EXPECT_EQ(library->networkRetries, before + 1);
  // The retried download fails too, this time for slowness. This failure is what permits another
  // retry at the next answered check.
  library->starts[0].onDownloadResult(wallet::CdnSyncResult{.success = false,
                                                            .error = "TimeoutException: HTTP request timed out",
                                                            .serviceAnswer = wallet::ServiceAnswer::tooSlow});
  loop->runUntilIdle();
  EXPECT_TRUE(lastSent<HeaderSyncResultEvent>()->serviceSlow);
  loop->advance(Duration::seconds(20));
  EXPECT_EQ(library->networkRetries, before + 2) << "a second answer after a second failed download";
  library->starts[0].onDownloadResult(wallet::CdnSyncResult{.success = true, .finalHeight = 10});
  // Two more answered checks pass, at which a failed download would have been tried again. The
  // successful result has ended that, so the count stays.
  loop->advance(Duration::seconds(40));
  EXPECT_EQ(library->networkRetries, before + 2) << "a download that ended well is not made again";
}

// A block explorer that records the observer the worker gives it and the
// light checks it is asked (answering none, or each with `checkAnswer`
// told to the observer, or holding them until `heldCheck` completes).
class ObservedExplorer final : public wallet::BlockchainDataSource {
 public:
  // Holding takes precedence: the observer hears nothing, and the future stays open until the test
  // completes heldCheck, which is made anew for each held call. Otherwise the observer is told
  // before the finished future is returned, so the answer is in when the check ends.
  Future<void> checkAnswers(Duration timeout) override {
    checks.push_back(timeout);
    if (holdChecks) {
      heldCheck = std::make_shared<Completer<void>>();
      return heldCheck->future();
    }
    if (checkAnswer && observer) observer(*checkAnswer, "");
    return makeReadyFuture();
  }
  Future<std::string> getRawTransaction(std::string) override { return refused<std::string>(); }
  Future<wallet::MerkleProofData> getMerkleProof(std::string) override { return refused<wallet::MerkleProofData>(); }
  Future<std::vector<wallet::UtxoInfo>> getUtxos(std::string) override {
    return refused<std::vector<wallet::UtxoInfo>>();
  }
  Future<std::vector<wallet::TransactionInfo>> getTransactionHistory(std::string) override {
    return refused<std::vector<wallet::TransactionInfo>>();
  }
  Future<std::optional<wallet::OutputSpender>> getOutputSpender(std::string, std::int64_t) override {
    return refused<std::optional<wallet::OutputSpender>>();
  }
  void dispose() override {}
  // Keeps one observer; a later one replaces it. The tests call it directly to play an answer to
  // one of the wallet's own requests.
  void observeAnswers(AnswerObserver given) override { observer = std::move(given); }

  AnswerObserver observer;
  std::vector<Duration> checks;
  // Empty means that a check ends without telling the observer anything.
  std::optional<wallet::ServiceAnswer> checkAnswer;
  bool holdChecks = false;
  std::shared_ptr<Completer<void>> heldCheck;

 private:
  template <class T>
  static Future<T> refused() {
    return makeFailedFuture<T>(std::make_exception_ptr(StateError("no explorer in this test")));
  }
};

// How the block explorer meets the wallet's requests is told to the main
// side when its kind changes, and again every 15 seconds while requests go
// on (a burst is one report), with a line when the kind changes.
TEST_F(WorkerLifecycleTest, TheExplorersAnswersAreToldWhenTheirKindChangesAndEveryFifteenSecondsWhileAsked) {
  auto source = std::make_shared<ObservedExplorer>();
  WalletCoordinatorOptions options = coordinatorOptions();
  // The factory hands out the object the test holds, so the test can call the observer and count
  // the checks of the very explorer that the worker uses.
  options.makeBlockExplorer = [source](std::string) -> std::shared_ptr<wallet::BlockchainDataSource> { return source; };
  start(options);
  initialize(initKeys("test"));
  library->makeReady();
  settleKeyStore();
  ASSERT_TRUE(source->observer) << "the worker watches its explorer";
  using A = wallet::ServiceAnswer;
  struct Step {
    Duration after;
    A answer;
    const char* why;
    std::optional<std::string> told;  // the status sent, none: nothing
  };
  // On a running clock: told at 0 s, not again at 0 s or 10 s, and told at 15 s because a full 15
  // seconds have passed. Then three changes of kind, at 16, 17 and 19 s, are each told at once,
  // while the repeated slow answer at 18 s is not.
  const Step steps[] = {
      {Duration(), A::answered, "", "explorer_answered"},
      {Duration(), A::answered, "", std::nullopt},
      {Duration::seconds(10), A::answered, "", std::nullopt},
      {Duration::seconds(5), A::answered, "", "explorer_answered"},
      {Duration::seconds(1), A::answeredError, "HTTP 503", "explorer_answered_error"},
      {Duration::seconds(1), A::tooSlow, "TimeoutException", "explorer_slow"},
      {Duration::seconds(1), A::tooSlow, "TimeoutException", std::nullopt},
      {Duration::seconds(1), A::unanswered, "SocketException", "explorer_unanswered"},
  };
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    sent.clear();
    loop->advance(step.after);
    // The wait may itself send messages, such as the worker's regular reports. Clearing again
    // leaves just what the single observer call below sends.
    sent.clear();
    source->observer(step.answer, step.why);
    std::vector<std::string> explorerReports;
    for (const auto& status : sentOf<WalletStatusEvent>()) {
      if (status->status.rfind("explorer_", 0) == 0) explorerReports.push_back(status->status);
      // A status with the explorer prefix must also be recognised by isServiceAnswerReport(), or
      // code relying on that function would miss it.
      EXPECT_TRUE(isServiceAnswerReport(*status) || status->status.rfind("explorer_", 0) != 0);
    }
    EXPECT_EQ(explorerReports, step.told ? std::vector<std::string>{*step.told} : std::vector<std::string>{});
  }
  EXPECT_TRUE(logs.contains("[WalletCoordinator] The block explorer answers"));
  EXPECT_TRUE(logs.contains("[WalletCoordinator] The block explorer answers too slowly: TimeoutException"));
  EXPECT_TRUE(logs.contains("[WalletCoordinator] The block explorer does not answer: SocketException"));
}

// The worker asks the block explorer by itself, so that the network's
// state holds its answer while the wallet asks it nothing: at once when the
// reports start, then at each check (every 20 seconds) unless an answer of
// it was told within the 15 seconds before (the wallet's own requests keep
// it current then, and a check would only take one of their slots); Try
// again asks it at once, and says its try ended only once that answer is
// in; a shutdown ends the checks.
TEST_F(WorkerLifecycleTest, TheExplorerIsAskedByTheChecksWhileTheWalletAsksItNothingAndByTryAgain) {
  auto source = std::make_shared<ObservedExplorer>();
  // Each check now tells the observer that the explorer answered, so a check counts as a told
  // answer in the same way as a wallet request does.
  source->checkAnswer = wallet::ServiceAnswer::answered;
  WalletCoordinatorOptions options = coordinatorOptions();
  options.makeBlockExplorer = [source](std::string) -> std::shared_ptr<wallet::BlockchainDataSource> { return source; };
  start(options);
  initialize(initKeys("test"));
  EXPECT_TRUE(source->checks.empty()) << "asked before the library is ready";
  library->makeReady();
  settleKeyStore();
  ASSERT_EQ(source->checks.size(), 1u) << "asked at once";
  EXPECT_EQ(source->checks[0], Duration::seconds(10)) << "within the check's time-out";
  const auto told = sentOf<WalletStatusEvent>();
  EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const auto& s) { return s->status == "explorer_answered"; }))
      << "its answer told";

  struct Step {
    Duration after;
    // The wallet's own request answered after the wait.
    bool walletAsks;
    std::size_t checks;
  };
  // Seconds from the first check: checks at 20 and 40; the wallet's answer at 56 is told, so 60 is
  // skipped; 80 checks again. The wallet's answers at 95 and 110 are each told, being 15 s after
  // the last one, so 100 and 120 are skipped. At 140 the last told answer is 30 s old, and the
  // fifth check is made.
  const Step steps[] = {
      {Duration::seconds(20), false, 2},
      {Duration::seconds(20), false, 3},
      // A lookup answered 16 s after the last check's answer: told, and the
      // next check, 4 s later, is not made.
      {Duration::seconds(16), true, 3},
      {Duration::seconds(4), false, 3},
      {Duration::seconds(20), false, 4},
      // Lookups going on keep it told: no check at all.
      {Duration::seconds(15), true, 4},
      {Duration::seconds(5), false, 4},
      {Duration::seconds(10), true, 4},
      {Duration::seconds(10), false, 4},
      {Duration::seconds(20), false, 5},
  };
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    loop->advance(step.after);
    // Plays the answer to a lookup of the wallet's own, which reaches the worker by the same
    // observer as a check's answer.
    if (step.walletAsks) source->observer(wallet::ServiceAnswer::answered, "");
    loop->runUntilIdle();
    EXPECT_EQ(source->checks.size(), step.checks);
  }

  // Try again: the explorer is asked at once, beside the library's try, and
  // the try ends once its answer is in.
  source->holdChecks = true;
  const std::size_t before = source->checks.size();
  tell(std::make_shared<RetryNetworkCommand>(NoKeys{}));
  // The explorer is asked straight away, whatever the 15-second rule says, and the library's own
  // retry has started too, without waiting for the explorer.
  EXPECT_EQ(source->checks.size(), before + 1);
  EXPECT_EQ(library->networkRetries, 1);
  // The try must not be called finished while the explorer's answer is still out, or the main side
  // would show a state that is about to change.
  for (const auto& status : sentOf<WalletStatusEvent>()) EXPECT_NE(status->status, "network_retried");
  source->heldCheck->complete();
  loop->runUntilIdle();
  EXPECT_EQ(lastSent<WalletStatusEvent>()->status, "network_retried");
  source->holdChecks = false;

  tell(std::make_shared<ShutdownWalletCommand>());
  // Three check intervals follow the shutdown, and none may add to this count.
  const std::size_t asked = source->checks.size();
  loop->advance(Duration::seconds(60));
  EXPECT_EQ(source->checks.size(), asked) << "asked after the shutdown";
}

TEST_F(WorkerLifecycleTest, HeaderDownloadResultIsReported) {
  start();
  // The library is not made ready here. The download callback is handed over when the library
  // starts, so a result that comes before the ready sequence must be reported as well.
  initialize(initKeys("regtest"));
  ASSERT_EQ(library->starts.size(), 1u);
  ASSERT_TRUE(library->starts[0].onDownloadResult);
  // A failure with all counts at zero. The log line prints these zeros together with the cause,
  // and the event passes the same cause to the main side.
  library->starts[0].onDownloadResult(
      wallet::CdnSyncResult{.success = false, .headersImported = 0, .finalHeight = 0, .elapsed = Duration(), .error = "No header CDN configured"});
  loop->runUntilIdle();
  auto results = sentOf<HeaderSyncResultEvent>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0]->success);
  EXPECT_EQ(results[0]->error, "No header CDN configured");
  EXPECT_TRUE(logs.contains("[WalletCoordinator] Header CDN: failed, 0 imported, tip 0, No header CDN configured"));
}

}  // namespace
}  // namespace qm::app::worker
