// The import actor's frame: one import at a time with the rest queued,
// duplicates dropped, failures releasing the actor like successes, answers
// of the aggregate after an import ended, imports without a wallet
// projection, and the cancel signal at each point where an import waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wallet/actors/import_actor_test_support.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet::testing {
namespace {

std::string importEndKind(const WalletImportNotificationPtr& n) {
  if (dynamic_cast<const WalletImportCompletedEvent*>(n.get())) return "completed";
  if (dynamic_cast<const WalletImportFailedEvent*>(n.get())) return "failed";
  return "";
}

TEST_F(ImportActorTest, QueueRunsOneImportAtATimeOldestFirstAndDropsDuplicates) {
  struct Request {
    std::string walletId;
    bool missingResume = false;  // a resumed import of a wallet that does not exist: fails
  };
  struct Case {
    std::string name;
    std::vector<Request> requests;
    std::vector<std::string> ends;  // "<wallet>:<completed|failed>" in order
    int duplicatesDropped = 0;
    // Import log lines that must appear, in this order.
    std::vector<std::string> orderedLines;
  };
  const Case cases[] = {
      {"second request for the running wallet",
       {{"a1"}, {"a1"}},
       {"a1:completed"},
       1,
       {"▶️ Starting import for wallet: a1", "⚠️ Import already in progress for wallet a1, ignoring duplicate request",
        "🔓 Import lock released for wallet a1"}},
      {"second request for a queued wallet",
       {{"b1"}, {"b2"}, {"b2"}},
       {"b1:completed", "b2:completed"},
       1,
       {"⏳ Import for b2 queued behind b1", "⚠️ Import already in progress for wallet b2, ignoring duplicate request",
        "🔓 Import lock released for wallet b1", "▶️ Starting import for wallet: b2"}},
      {"queued imports start oldest first",
       {{"c1"}, {"c2"}, {"c3"}},
       {"c1:completed", "c2:completed", "c3:completed"},
       0,
       {"⏳ Import for c2 queued behind c1", "⏳ Import for c3 queued behind c1", "🔓 Import lock released for wallet c1",
        "▶️ Starting import for wallet: c2", "🔓 Import lock released for wallet c2",
        "▶️ Starting import for wallet: c3"}},
      // The resumed import of a missing wallet fails at its first read, which
      // may end it before the next request arrives: then that request finds
      // the actor idle and starts at once, without a queue line. Either way
      // it starts only after the failed import released the actor.
      {"a failed import releases the actor",
       {{"d1", true}, {"d2"}},
       {"d1:failed", "d2:completed"},
       0,
       {"Cannot resume the import of d1: the wallet does not exist", "🔓 Import lock released for wallet d1",
        "▶️ Starting import for wallet: d2"}},
  };
  startImporter();
  std::uint32_t key = 20;
  for (const Case& c : cases) {
    notes.clear();
    capture.clear();
    for (const Request& r : c.requests) {
      if (r.missingResume) {
        tell(ImportWalletMessage::of(ResumedImport{.walletId = r.walletId, .networkType = "test"}));
      } else {
        tell(wifImport(r.walletId, key++));
      }
    }
    for (const Request& r : c.requests) waitForEnd(r.walletId);
    std::vector<std::string> ends;
    std::vector<std::string> started;
    for (const auto& n : notes) {
      if (const std::string kind = importEndKind(n); !kind.empty()) ends.push_back(n->notifiedWalletId() + ":" + kind);
    }
    EXPECT_EQ(ends, c.ends) << c.name;
    int dropped = 0;
    for (const auto& line : importLog()) {
      if (line.find("ignoring duplicate request") != std::string::npos) ++dropped;
    }
    EXPECT_EQ(dropped, c.duplicatesDropped) << c.name;
    const std::vector<std::string> log = importLog();
    auto at = log.begin();
    for (const auto& line : c.orderedLines) {
      at = std::find_if(at, log.end(), [&line](const std::string& l) { return l.find(line) != std::string::npos; });
      EXPECT_NE(at, log.end()) << c.name << ": not logged in order: " << line;
      if (at == log.end()) break;
      ++at;
    }
    EXPECT_EQ(ImportActorProbe::running(*importer), std::nullopt) << c.name;
    EXPECT_TRUE(ImportActorProbe::queued(*importer).empty()) << c.name;
  }
}

// An import that waits its turn says so, naming the import it waits behind,
// before anything of its own: its first progress is its start. One that
// starts at once says nothing of a queue.
TEST_F(ImportActorTest, AQueuedImportSaysWhoseImportItWaitsBehindBeforeItStarts) {
  startImporter();
  tell(wifImport("q1", 60));
  tell(wifImport("q2", 61));
  tell(wifImport("q3", 62));
  for (const char* id : {"q1", "q2", "q3"}) waitForEnd(id);
  struct Case {
    const char* walletId;
    std::optional<std::string> behind;
  };
  const Case cases[] = {{"q1", std::nullopt}, {"q2", "q1"}, {"q3", "q1"}};
  for (const Case& c : cases) {
    std::vector<std::string> told;
    for (const auto& n : notes) {
      if (n->notifiedWalletId() != c.walletId) continue;
      if (const auto* queued = dynamic_cast<const WalletImportQueuedEvent*>(n.get())) {
        told.push_back("queued behind " + queued->behindWalletId);
      } else if (dynamic_cast<const WalletImportProgressEvent*>(n.get()) != nullptr) {
        told.push_back("progress");
      }
    }
    ASSERT_FALSE(told.empty()) << c.walletId;
    const auto queuedLines = std::count_if(told.begin(), told.end(), [](const std::string& line) {
      return line.starts_with("queued");
    });
    if (c.behind) {
      EXPECT_EQ(told.front(), "queued behind " + *c.behind) << c.walletId << ": said before its first progress";
      EXPECT_EQ(queuedLines, 1) << c.walletId;
    } else {
      EXPECT_EQ(queuedLines, 0) << c.walletId << " started at once";
    }
  }
}

TEST_F(ImportActorTest, AnswersOfTheAggregateStillNotifyAfterTheImportEnded) {
  startImporter();
  auto end = importAndWait(wifImport("late", 30));
  ASSERT_NE(end, nullptr);
  notes.clear();
  importRef->tell(std::make_shared<TransactionRecordedResponse>(
      TransactionRecordedReplyFields{.walletId = "late", .txid = std::string(64, 'a'), .success = true}));
  importRef->tell(std::make_shared<UTXOReceivedResponse>(
      UTXOReceivedReplyFields{.walletId = "late", .txid = std::string(64, 'b'), .vout = 3, .success = true}));
  idle();
  auto recorded = notesOf<WalletImportTransactionConfirmedEvent>("late");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]->txid, std::string(64, 'a'));
  EXPECT_TRUE(recorded[0]->success);
  auto received = notesOf<WalletImportUTXOConfirmedEvent>("late");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]->txid, std::string(64, 'b'));
  EXPECT_EQ(received[0]->vout, 3);
  EXPECT_TRUE(importLogged("✅ Transaction recorded: " + std::string(64, 'a')));
  EXPECT_TRUE(importLogged("✅ UTXO received: " + std::string(64, 'b') + ":3"));
}

TEST_F(ImportActorTest, WithoutAWalletProjectionEachTransactionWaitsForTheAggregatesAnswer) {
  chain.mineBlocks(2);
  const bsv::Transaction paid = fund(1, {bsv::TxOutput{7000, RegtestChain::key(40).lockingScript()}});
  chain.mine();
  storeHeaders();
  startImporter(/*withProjection=*/false);
  auto end = importAndWait(wifImport("np", 40));
  auto completed = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(end);
  ASSERT_NE(completed, nullptr);
  EXPECT_EQ(completed->transactionCount, 1);
  EXPECT_TRUE(importLogged("⚠️ No wallet projection wired; not waiting for address persistence"));
  EXPECT_FALSE(importLogged("confirmed in the wallet read model"));
  EXPECT_TRUE(importLogged("✅ Transaction recorded: " + paid.txid()));
  EXPECT_EQ(ImportActorProbe::pendingRecordings(*importer), 0u);
}

TEST_F(ImportActorTest, ATransactionTheAggregateNeverAnswersEndsTheImportAfterThirtySeconds) {
  chain.mineBlocks(2);
  const bsv::Transaction paid = fund(1, {bsv::TxOutput{7000, RegtestChain::key(41).lockingScript()}});
  chain.mine();
  storeHeaders();
  // A wallet manager that creates the wallet and then answers nothing.
  auto silent = spawnScripted("silent-manager", [](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
    if (auto create = std::dynamic_pointer_cast<const CreateWalletMessage>(m)) {
      self.context().sender()->tell(std::make_shared<WalletCreatedMessage>(WalletCreatedMessageFields{
          .walletId = create->walletId, .rootAddress = "root", .success = true}));
    }
    return makeReadyFuture();
  });
  startImporter(/*withProjection=*/false, silent);
  auto end = importAndWait(wifImport("mute", 41));
  auto failed = std::dynamic_pointer_cast<const WalletImportFailedEvent>(end);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error,
            "TimeoutException: No TransactionRecordedResponse for " + paid.txid() + " within 0:00:30.000000");
  EXPECT_EQ(failed->errorCode, std::optional(OlvaneErrorCode::timedOut));
  EXPECT_EQ(ImportActorProbe::pendingRecordings(*importer), 0u);
  EXPECT_EQ(ImportActorProbe::running(*importer), std::nullopt);
}

// A cancel of a wallet (a deletion sends one) ends that wallet's import
// alone: a queued one leaves the queue, the running one stops at its wait,
// each ending as cancelled; a cancel of a wallet without an import changes
// nothing.
TEST_F(ImportActorTest, ACancelEndsTheWalletsOwnImportRunningOrQueued) {
  startImporter();
  fake.hold(ExplorerRoute::history);
  tell(wifImport("running", 60));
  tell(wifImport("queued", 61));
  tell(wifImport("next", 62));
  loop->runUntil([&] { return fake.count(ExplorerRoute::history) > 0; });
  ASSERT_EQ(ImportActorProbe::running(*importer), std::optional<std::string>("running"));
  ASSERT_EQ(ImportActorProbe::queued(*importer), (std::vector<std::string>{"queued", "next"}));

  struct Cancel {
    std::string walletId;
    std::optional<std::string> runningAfter;
    std::vector<std::string> queuedAfter;
  };
  const Cancel cancels[] = {
      {"nobody", "running", {"queued", "next"}},
      {"queued", "running", {"next"}},
      {"running", "next", {}},
  };
  for (const Cancel& c : cancels) {
    SCOPED_TRACE("a cancel of " + c.walletId);
    importRef->tell(std::make_shared<const CancelImportMessage>(c.walletId));
    if (c.walletId != "nobody") {
      auto failed = std::dynamic_pointer_cast<const WalletImportFailedEvent>(waitForEnd(c.walletId));
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->error, "Import cancelled");
      EXPECT_EQ(failed->errorCode, std::optional(OlvaneErrorCode::cancelled));
      EXPECT_TRUE(notesOf<WalletImportCompletedEvent>(c.walletId).empty());
    }
    loop->runUntilIdle();
    EXPECT_EQ(ImportActorProbe::running(*importer), c.runningAfter);
    EXPECT_EQ(ImportActorProbe::queued(*importer), c.queuedAfter);
  }
  EXPECT_TRUE(importLogged("⏹️ Queued import for wallet queued cancelled"));
  EXPECT_TRUE(importLogged("⏹️ Cancelling the import of wallet running"));
  fake.release(ExplorerRoute::history);
  EXPECT_NE(std::dynamic_pointer_cast<const WalletImportCompletedEvent>(waitForEnd("next")), nullptr);
}

TEST_F(ImportActorTest, TheCancelSignalEndsTheImportCancelledAtEachWait) {
  chain.mineBlocks(2);
  const bsv::Transaction paid = fund(1, {bsv::TxOutput{7000, RegtestChain::key(50).lockingScript()}});
  chain.mine();
  storeHeaders();
  enum class Rig { explorer, silentManager, answeringManager, silentProjection };
  struct Case {
    std::string name;
    Rig rig;
    std::optional<ExplorerRoute> held;
    bool resumeListed = false;  // a resumed import of the paid address, listed
    std::string waitingLine;    // logged just before the wait (for rigs without a held route)
    bool lockKey = false;       // an extended-key import with a lock key the manager never answers
    bool parentFetch = false;   // the parents' lookup is held, after the transaction itself was fetched
  };
  const Case cases[] = {
      {"wallet creation ask", Rig::silentManager, std::nullopt, false, "Creating wallet via CreateWalletMessage"},
      {"read-model barrier of the creation", Rig::silentProjection, std::nullopt, false,
       "Wallet aggregate confirmed spawned"},
      {"address history lookup", Rig::explorer, ExplorerRoute::history, false, ""},
      {"transaction import", Rig::explorer, ExplorerRoute::rawTx, false, ""},
      {"recording answer", Rig::answeringManager, std::nullopt, false, "Sending RecordImportedTransactionCommand"},
      {"unmined-payment finder", Rig::explorer, ExplorerRoute::unspent, true, ""},
      {"lock-key answer", Rig::answeringManager, std::nullopt, false, "", true},
      {"fetch of the parents", Rig::explorer, std::nullopt, false, "", false, true},
  };
  const std::string lockingXpriv =
      bsv::ExtendedPrivateKey::fromSeed(std::vector<std::uint8_t>(32, 0x51), bsv::Network::testnet).toString();
  // The paid address's wallet, imported once, for the listed scan.
  startImporter();
  ASSERT_NE(std::dynamic_pointer_cast<const WalletImportCompletedEvent>(importAndWait(wifImport("listed", 50))), nullptr);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ActorRefPtr manager;
    runtime::ActorRefPtr projection;
    auto lockKeysAsked = std::make_shared<int>(0);
    if (c.rig == Rig::silentManager || c.rig == Rig::answeringManager) {
      const bool answers = c.rig == Rig::answeringManager;
      manager = spawnScripted("manager-" + std::to_string(n),
                              [answers, lockKeysAsked](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
                                if (const auto* wrapped = dynamic_cast<const WalletCommandMessage*>(m.get());
                                    wrapped && dynamic_cast<const AddLockKeyCommand*>(wrapped->command.get())) {
                                  ++*lockKeysAsked;
                                }
                                auto create = std::dynamic_pointer_cast<const CreateWalletMessage>(m);
                                if (answers && create) {
                                  self.context().sender()->tell(std::make_shared<WalletCreatedMessage>(
                                      WalletCreatedMessageFields{.walletId = create->walletId,
                                                                 .rootAddress = "root",
                                                                 .success = true}));
                                }
                                return makeReadyFuture();
                              });
    }
    if (c.rig == Rig::silentProjection) {
      projection = spawnScripted("projection-" + std::to_string(n),
                                 [](runtime::testing::ScriptedActor&, runtime::MessagePtr) { return makeReadyFuture(); });
    }
    if (importRef) run(system->stop(importRef));
    startImporter(/*withProjection=*/c.rig != Rig::answeringManager, manager, projection);
    // Lines of the earlier rows would end the wait below at once, and the
    // first import of "listed" completed.
    capture.clear();
    notes.clear();
    if (c.held) fake.hold(*c.held);
    const std::size_t before = c.held ? fake.count(*c.held) : 0;
    const std::size_t proofsBefore = fake.count(ExplorerRoute::proof);
    const std::string walletId = "cancel-" + std::to_string(n++);
    if (c.resumeListed) {
      tell(ImportWalletMessage::of(ResumedImport{
          .walletId = "listed",
          .networkType = "test",
          .addresses = std::vector<std::string>{RegtestChain::key(50).address.toString()}}));
    } else if (c.lockKey) {
      tell(ImportWalletMessage::of(XprivImport{.walletId = walletId,
                                               .xpriv = importSecret(lockingXpriv),
                                               .networkType = "test",
                                               .addressGapLimit = 1,
                                               .lockKeyWifs = {importSecret(wifOf(51))}}));
    } else {
      tell(wifImport(walletId, 50));
    }
    const std::string id = c.resumeListed ? "listed" : walletId;
    ends.erase(id);
    std::optional<std::size_t> rawBeforeParents;
    loop->runUntil([&] {
      if (c.held) return fake.count(*c.held) > before;
      if (c.lockKey) return *lockKeysAsked > 0;
      if (c.parentFetch) {
        // The proof is asked after the transaction's own raw fetch; the
        // next raw fetch is a parent's.
        if (!rawBeforeParents && fake.count(ExplorerRoute::proof) > proofsBefore) {
          fake.hold(ExplorerRoute::rawTx);
          rawBeforeParents = fake.count(ExplorerRoute::rawTx);
        }
        return rawBeforeParents && fake.count(ExplorerRoute::rawTx) > *rawBeforeParents;
      }
      return importLogged(c.waitingLine);
    });
    if (c.lockKey) {
      EXPECT_FALSE(importLogged("Phase 2/4"));
    }
    if (c.parentFetch) {
      EXPECT_TRUE(importLogged("Recording transactions: 1/1"));
      EXPECT_FALSE(importLogged("Parsing TX"));
    }
    ASSERT_TRUE(ImportActorProbe::cancel(*importer));
    auto end = waitForEnd(id);
    auto failed = std::dynamic_pointer_cast<const WalletImportFailedEvent>(end);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, "Import cancelled");
    EXPECT_EQ(failed->errorCode, std::optional(OlvaneErrorCode::cancelled));
    EXPECT_TRUE(importLogged("❌ Import cancelled for wallet " + id));
    EXPECT_TRUE(notesOf<WalletImportCompletedEvent>(id).empty());
    EXPECT_EQ(ImportActorProbe::running(*importer), std::nullopt);
    if (c.held) fake.release(*c.held);
    if (c.parentFetch) fake.release(ExplorerRoute::rawTx);
    loop->advance(Duration::seconds(40));
  }
}

// A cancel (a deletion sends one) ends the import at once; the lookups it
// drives stop too: the one in flight is let answer, and no further address
// or transaction of the wallet is asked for, nor reported under the import
// that runs next.
TEST_F(ImportActorTest, ACancelStopsTheLookupsTheImportDrivesAfterTheOneInFlight) {
  chain.mineBlocks(5);
  const RegtestKey paidKey = RegtestChain::key(70);
  for (std::int64_t height = 1; height <= 3; ++height) {
    fund(height, {bsv::TxOutput{static_cast<std::uint64_t>(5000 + height), paidKey.lockingScript()}});
  }
  // A listed address whose payment is still unmined: the search for it
  // looks up the address's outputs, then the payment and its parents.
  const RegtestKey listedKey = RegtestChain::key(72);
  const bsv::Transaction listedFunding = fund(4, {bsv::TxOutput{6000, listedKey.lockingScript()}});
  chain.mine();
  storeHeaders();
  fake.addToMempool(chain.build({RegtestChain::p2pkhInput(RegtestChain::coinOf(listedFunding, 0), listedKey)},
                                {bsv::TxOutput{5500, listedKey.lockingScript()}}));
  const std::string xpriv =
      bsv::ExtendedPrivateKey::fromSeed(std::vector<std::uint8_t>(32, 0x5c), bsv::Network::testnet).toString();
  // The import that runs next looks up one address of its own.
  const std::string nextAddress = RegtestChain::key(71).address.toString();
  struct Case {
    const char* name;
    ExplorerRoute held;
    std::function<std::shared_ptr<const ImportWalletMessage>(const std::string& walletId)> request;
    const char* stoppedLine;  // the stopped work's own line
    // The routes of the stopped work's lookups; the held one alone when
    // empty.
    std::vector<ExplorerRoute> counted = {};
  };
  const Case cases[] = {
      {"the address scan of an extended key", ExplorerRoute::history,
       [&](const std::string& walletId) {
         return ImportWalletMessage::of(XprivImport{.walletId = walletId,
                                                    .walletName = walletId,
                                                    .xpriv = importSecret(xpriv),
                                                    .networkType = "test",
                                                    .addressGapLimit = 20});
       },
       "Address scan stopped early at index 1 (cancelled)"},
      {"the fetch of the transactions found", ExplorerRoute::rawTx,
       [&](const std::string& walletId) { return wifImport(walletId, 70); }, ""},
      {"the search for unmined payments to listed addresses", ExplorerRoute::unspent,
       [&](const std::string& walletId) {
         // The wallet and its address first, then a scan of that address.
         EXPECT_NE(std::dynamic_pointer_cast<const WalletImportCompletedEvent>(
                       importAndWait(wifImport(walletId, 72))),
                   nullptr);
         return ImportWalletMessage::of(ResumedImport{
             .walletId = walletId,
             .networkType = "test",
             .addresses = std::vector<std::string>{listedKey.address.toString()}});
       },
       "The search for unmined payments to", {ExplorerRoute::unspent, ExplorerRoute::rawTx, ExplorerRoute::proof}},
  };
  startImporter();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string walletId = "deleted-" + std::to_string(n);
    const std::string nextId = "next-" + std::to_string(n++);
    capture.clear();
    notes.clear();
    // Requests of the cancelled wallet's route, the next import's address
    // left out.
    const std::vector<ExplorerRoute> counted = c.counted.empty() ? std::vector<ExplorerRoute>{c.held} : c.counted;
    auto asked = [&] {
      std::size_t count = 0;
      for (const auto& r : fake.requests()) {
        const bool ours = std::find(counted.begin(), counted.end(), r.route) != counted.end();
        count += ours && r.path.find(nextAddress) == std::string::npos ? 1 : 0;
      }
      return count;
    };
    std::shared_ptr<const ImportWalletMessage> request = c.request(walletId);
    ends.erase(walletId);
    fake.hold(c.held);
    const std::size_t before = asked();
    tell(request);
    tell(wifImport(nextId, 71));
    loop->runUntil([&] { return asked() > before; });
    const std::size_t atCancel = asked();
    importRef->tell(std::make_shared<const CancelImportMessage>(walletId));
    auto failed = std::dynamic_pointer_cast<const WalletImportFailedEvent>(waitForEnd(walletId));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->errorCode, std::optional(OlvaneErrorCode::cancelled));
    const std::size_t notesAtCancel = notes.size();

    // The lookup in flight answers; nothing follows it, however long.
    fake.release(c.held);
    ASSERT_NE(std::dynamic_pointer_cast<const WalletImportCompletedEvent>(waitForEnd(nextId)), nullptr);
    loop->advance(Duration::minutes(10));
    loop->runUntilIdle();
    EXPECT_EQ(asked(), atCancel) << "looked up after the cancel";
    if (*c.stoppedLine != '\0') {
      bool logged = false;
      for (const auto& r : capture.records()) logged = logged || r.message.find(c.stoppedLine) != std::string::npos;
      EXPECT_TRUE(logged) << c.stoppedLine;
    }
    for (std::size_t i = notesAtCancel; i < notes.size(); ++i) {
      auto progress = std::dynamic_pointer_cast<const WalletImportProgressEvent>(notes[i]);
      if (!progress) continue;
      EXPECT_EQ(progress->message.find("Scanning addresses"), std::string::npos)
          << "the cancelled scan reported as " << progress->walletId << ": " << progress->message;
      EXPECT_EQ(progress->message.find("Fetching transactions: 1/3"), std::string::npos)
          << "the cancelled fetch reported as " << progress->walletId << ": " << progress->message;
    }
  }
}

}  // namespace
}  // namespace qm::wallet::testing
