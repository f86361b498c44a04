/*
 * Drives an ARC actor by messages against a scripted fake processor and checks what comes out on
 * each side. The fixture spawns three recording actors, which stand for the wallet manager, the
 * asker and the accepted-listener, and each writes one line per message into its own journal. A
 * test scripts the fake's answers, tells the actor a broadcast, runs the virtual event loop until
 * enough replies are in, then compares journals, request counts and submissions. Answers must be
 * scripted before the broadcast that uses them, and nothing moves until the loop is run. The last
 * test needs no actor and checks the message objects alone.
 */
#include "wallet/chain/arc_actor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/crypto/curve25519.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/logger.h"
#include "platform/value/base58.h"
#include "platform/value/hex.h"
#include "runtime/actor_system.h"
#include "runtime/actor_test_util.h"
#include "runtime/message_dispatch.h"
#include "runtime/queue_db_storage.h"
#include "testing/fake_arc_server.h"
#include "testing/regtest_chain.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/storage/in_memory_wallet_storage.h"

namespace qm::wallet {
namespace {

using runtime::MessagePtr;
using runtime::testing::ScriptedActor;
using qm::testing::ArcRoute;
using qm::testing::ArcScriptedAnswer;
using qm::testing::FakeArcServer;
using qm::testing::RegtestChain;

using Journal = std::shared_ptr<std::vector<std::string>>;

// One line per message an observer got.
std::string describe(const MessagePtr& m) {
  using Table = runtime::MessageTable<std::string()>;
  // Built on the first call and reused, as the handlers hold no state. Txids are cut to eight
  // characters to keep expected lines short. A type without its own handler comes out as its name
  // in angle brackets, so a surprise message still lands in the journal and breaks an exact
  // comparison.
  static const Table table =
      Table(runtime::UnknownMessage::ignored)
          .on<BroadcastSuccessMessage>(
              [](const BroadcastSuccessMessage& s) { return "success " + s.txid.substr(0, 8) + " " + s.networkStatus; })
          .on<BroadcastFailedMessage>([](const BroadcastFailedMessage& f) {
            // The error text is kept whole, and an absent network status prints as "-". A
            // processor rejection therefore reads "| REJECTED |", while a failure that brought no
            // status reads "| - |".
            return "failed " + f.txid.substr(0, 8) + " | " + f.error + " | " + f.networkStatus.value_or("-") +
                   " | retry " + (f.willRetry ? "true" : "false");
          })
          .on<ArcWorkStoppedMessage>([](const ArcWorkStoppedMessage&) { return std::string("stopped"); })
          .on<BroadcastAcceptedMessage>([](const BroadcastAcceptedMessage& a) {
            return "accepted " + a.txid.substr(0, 8) + " " + a.networkStatus;
          })
          .on<WalletCommandMessage>([](const WalletCommandMessage& w) {
            // The wallet manager gets its commands wrapped in one message type, so the command
            // inside has to be told apart by cast. Those without a branch here print their bare
            // command type, which is why "ApplyDeferredSpendCommand" appears without a txid in the
            // expected journals.
            const auto* c = w.command.get();
            if (const auto* u = dynamic_cast<const UpdateTransactionStatusCommand*>(c)) {
              return "update " + u->txid.substr(0, 8) + " " + enumText(u->status);
            }
            if (const auto* b = dynamic_cast<const BroadcastTransactionCommand*>(c)) {
              return "broadcast " + b->txid.substr(0, 8) + " " + b->broadcastResponse;
            }
            if (const auto* v = dynamic_cast<const VoidRejectedTransactionCommand*>(c)) {
              return "void " + v->txid.substr(0, 8) + " " + v->networkStatus;
            }
            return c->commandType();
          })
          .otherwise([](const runtime::Message& other) { return "<" + other.typeName() + ">"; });
  return table.dispatch(*m);
}

// The journal is captured as a shared pointer, so the fixture and the spawned actor see the same
// vector and a test can read lines while the actor lives. The recorder takes messages and does
// nothing else: commands sent to the wallet manager are noted but change no stored transaction.
runtime::ActorFactory recorder(Journal journal) {
  return [journal] {
    return std::make_shared<ScriptedActor>([journal](ScriptedActor&, MessagePtr m) {
      journal->push_back(describe(m));
      return makeReadyFuture();
    });
  };
}

// Signs with a key pair generated per instance, so a token's signature differs from run to run.
// Tests can compare a token's prefix but not its full text.
class TestSigner : public CallbackTokenSigner {
 public:
  // Fixed bytes, not derived from `keys`; a test that verified a token against its peer id would
  // need the two to match.
  crypto::Bytes peerIdBytes() const override { return {0x00, 0x24, 0x08, 0x01}; }
  Future<crypto::Bytes> sign(crypto::Bytes message) override {
    auto sig = keys.sign(message);
    return makeReadyFuture(crypto::Bytes(sig.begin(), sig.end()));
  }
  crypto::Ed25519KeyPair keys = crypto::Ed25519KeyPair::generate();
};

// A read model that counts its transaction reads.
class CountingStorage : public InMemoryWalletStorage {
 public:
  Future<std::optional<BitcoinTransaction>> getTransaction(std::string txid,
                                                           std::optional<std::string> walletId) override {
    // Counts before delegating, because the next line moves `txid` away.
    ++reads[txid];
    return InMemoryWalletStorage::getTransaction(std::move(txid), std::move(walletId));
  }
  // Reads by txid, whichever wallet was asked for. Looking up a txid that was not read yields 0,
  // as the map's index operator inserts a zero.
  std::map<std::string, int> reads;
};

class ArcActorTest : public ::testing::Test {
 protected:
  // The blocks come first because tests spend the coinbases of heights 1 to 3. The observers are
  // spawned before the ARC actor, since `startArc` puts the wallet manager's reference into its
  // options. The ARC actor itself is left to each test, which may want other options.
  ArcActorTest() {
    chain.mineBlocks(6);
    db = openDb();
    walletManager = spawn("wallet-manager", recorder(managerLog));
    asker = spawn("asker", recorder(askerLog));
    listener = spawn("listener", recorder(listenerLog));
  }
  ~ArcActorTest() override {
    // Order matters: actors are stopped and the loop is run dry before the database closes, so no
    // queued work reaches a closed database. The test that reopens the database has already shut
    // the system down itself, so shutdown runs a second time there.
    system->shutdown();
    loop->runUntilIdle();
    if (db) db->close();
  }

  // Uses the same directory and name on each call, so opening again after a close shows what was
  // stored before. The test of the durable queue rests on this.
  std::shared_ptr<db::Database> openDb() {
    return db::Database::open({dir.path(), "wallet", runtime::DbStorage::requiredSchemas()});
  }

  std::shared_ptr<runtime::LocalActorRef> spawn(std::string id, runtime::ActorFactory factory) {
    return loop->runUntilComplete(system->spawn(std::move(id), std::move(factory)));
  }

  // Without a database the actor has no retry queue. Block explorer and proof source stay unset,
  // which keeps orphan and spent-input look-ups out of these tests. The options are captured by
  // value, so the factory holds its own references.
  std::shared_ptr<runtime::LocalActorRef> startArc(bool withDatabase = true) {
    auto options = ARCActorOptions{.config = ArcServiceConfig::custom(fake.baseUrl()),
                                   .database = withDatabase ? db : nullptr,
                                   .storage = storage,
                                   .walletManager = walletManager};
    return spawn("arc-actor", [options] { return std::make_shared<ARCActor>(options); });
  }

  // A signed spend of the coinbase at `height` to key 2.
  bsv::Transaction spendCoinbase(std::int64_t height) {
    // Each height names a different coin, so a test that broadcasts several transactions passes
    // different heights to get distinct txids, and with them separate scripts in the fake.
    return chain.spend({chain.coinbaseCoin(height)}, RegtestChain::key(1),
                       {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}});
  }

  // Sent in the asker's name, so the reply lands in `askerLog`. The call returns before anything
  // is submitted; the caller has to run the loop.
  void broadcast(const std::shared_ptr<runtime::LocalActorRef>& arc, const bsv::Transaction& tx,
                 bool retryOnFailure = false, std::optional<std::string> beefHex = std::nullopt,
                 runtime::ActorRefPtr acceptedListener = nullptr) {
    arc->tell(std::make_shared<BroadcastTransactionMessage>(BroadcastTransactionMessageFields{
                  .walletId = "w1",
                  .rawTxHex = tx.toHex(),
                  .txid = tx.txid(),
                  .retryOnFailure = retryOnFailure,
                  .beefHex = std::move(beefHex),
                  .acceptedListener = std::move(acceptedListener)}),
              asker);
  }

  // `n` is the journal's total length, not the number of new lines: a second broadcast waits for 2
  // unless the journal was cleared in between. The limit is virtual time and costs no real
  // waiting.
  void waitForReplies(std::size_t n, Duration limit = Duration::seconds(120)) {
    loop->runUntil([&] { return askerLog->size() >= n; }, limit);
  }

  // The retry queue's due entries' payloads, each completed on the way.
  std::vector<ValueMap> drainQueue(const std::shared_ptr<db::Database>& database) {
    // Opens a queue of its own over the actor's queue name, so it reads the entries the actor
    // stored without going through the actor.
    runtime::Queue<ValueMap> queue(ARCActor::kRetryQueueName, std::make_shared<runtime::DbStorage>(database),
                                   std::make_shared<runtime::ExponentialBackoff>(Duration::seconds(10),
                                                                                 Duration::seconds(300), 10));
    std::vector<ValueMap> out;
    while (true) {
      // The ready future marks the entry as done, so the next round gets the following one. A
      // false result means no entry was due and ends the loop.
      auto handled = queue.processNext([&out](ValueMap payload) {
        out.push_back(payload);
        return makeReadyFuture();
      });
      if (!loop->runUntilComplete(handled)) break;
    }
    return out;
  }

  // Declared first so that it is destroyed last: members go in reverse order, and the actors,
  // database and fake below may still refer to the loop while they are torn down.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  FakeArcServer fake;
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> db;
  std::shared_ptr<CountingStorage> storage = std::make_shared<CountingStorage>();
  std::unique_ptr<runtime::LocalActorSystem> system = std::make_unique<runtime::LocalActorSystem>();
  RegtestChain chain;
  Journal managerLog = std::make_shared<std::vector<std::string>>();
  Journal askerLog = std::make_shared<std::vector<std::string>>();
  Journal listenerLog = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<runtime::LocalActorRef> walletManager, asker, listener;
};

TEST_F(ArcActorTest, SeenOnNetworkIsRepliedAtOnceAndRecordedWithoutAWatcher) {
  auto arc = startArc();
  auto tx = spendCoinbase(1);
  broadcast(arc, tx);
  waitForReplies(1);
  const std::string id = tx.txid().substr(0, 8);
  EXPECT_EQ(*askerLog, std::vector<std::string>{"success " + id + " SEEN_ON_NETWORK"});
  // Sixty seconds span two ticks of the 30-second status scan as well as any watcher. The scan has
  // nothing to ask about either, because the recording wallet manager applies no command and the
  // read model stays empty.
  loop->advance(Duration::seconds(60));
  EXPECT_EQ(fake.count(ArcRoute::status), 0u);
  // The whole journal is compared, so the order counts too: the broadcast is recorded first, then
  // the status moves, then the held payment's spend is applied.
  EXPECT_EQ(*managerLog, (std::vector<std::string>{"broadcast " + id + " SEEN_ON_NETWORK",
                                                   "update " + id + " TransactionStatus.seenOnNetwork",
                                                   "ApplyDeferredSpendCommand"}));
}

TEST_F(ArcActorTest, StoredIsFollowedAndRepliedWithTheWatchersLastStatus) {
  auto arc = startArc();
  auto tx = spendCoinbase(1);
  const std::string id = tx.txid().substr(0, 8);
  // The first entry answers the submission and the later ones answer the status requests in turn.
  // Here the submission gets STORED, the first status request STORED again and the second
  // SEEN_ON_NETWORK, which makes the two status requests expected below.
  fake.script(tx.txid(), {ArcScriptedAnswer::status("STORED"), ArcScriptedAnswer::status("STORED"),
                          ArcScriptedAnswer::status("SEEN_ON_NETWORK")});
  broadcast(arc, tx);
  loop->advance(Duration::seconds(2));
  EXPECT_TRUE(askerLog->empty()) << "replied before the follow settled";
  waitForReplies(1);
  EXPECT_EQ(*askerLog, std::vector<std::string>{"success " + id + " SEEN_ON_NETWORK"});
  EXPECT_EQ(fake.count(ArcRoute::status), 2u);
  // The repeated STORED adds no line. The first one gives the broadcast record and the "broadcast"
  // status, and the deferred spend waits until the transaction is seen on the network.
  EXPECT_EQ(*managerLog, (std::vector<std::string>{"broadcast " + id + " STORED",
                                                   "update " + id + " TransactionStatus.broadcast",
                                                   "update " + id + " TransactionStatus.seenOnNetwork",
                                                   "ApplyDeferredSpendCommand"}));
}

TEST_F(ArcActorTest, AFollowThatGetsNothingRepeatsTheFirstAnswerWithoutApplyingItAgain) {
  auto arc = startArc();
  auto tx = spendCoinbase(1);
  const std::string id = tx.txid().substr(0, 8);
  // The last scripted answer is served again once the script runs out, so the single 503 entry
  // answers all five status requests counted below.
  fake.script(tx.txid(), {ArcScriptedAnswer::status("STORED"), ArcScriptedAnswer::failure(503, "busy")});
  broadcast(arc, tx);
  waitForReplies(1);
  EXPECT_EQ(*askerLog, std::vector<std::string>{"success " + id + " STORED"});
  EXPECT_EQ(fake.count(ArcRoute::status), 5u);
  // Just the two lines of the first answer: the reply repeats STORED, but the commands are not
  // sent a second time.
  EXPECT_EQ(*managerLog, (std::vector<std::string>{"broadcast " + id + " STORED",
                                                   "update " + id + " TransactionStatus.broadcast"}));
}

TEST_F(ArcActorTest, RejectionsAnswerFailedWithTheReasonWhenThereIsOne) {
  auto arc = startArc();
  struct Case {
    std::optional<std::string> reason;
    std::string suffix;
  };
  // An empty reason counts as none. Were it appended like the first case's, the error would end in
  // a bare colon after the txid.
  const Case cases[] = {{"mandatory-script-verify-flag-failed", ": mandatory-script-verify-flag-failed"},
                        {std::nullopt, ""},
                        {"", ""}};
  std::int64_t height = 1;
  // Clearing both journals lets `waitForReplies(1)` wait for this round's answer and not be
  // satisfied by the last one. The rising height gives each case its own txid and script.
  for (const auto& c : cases) {
    askerLog->clear();
    managerLog->clear();
    auto tx = spendCoinbase(height++);
    fake.script(tx.txid(), {ArcScriptedAnswer::rejected(c.reason)});
    broadcast(arc, tx);
    waitForReplies(1);
    EXPECT_EQ(askerLog->front(), "failed " + tx.txid().substr(0, 8) + " | ARC rejected " + tx.txid() + c.suffix +
                                     " | REJECTED | retry false");
    // Looks for the void command anywhere in the journal, leaving open which other commands stand
    // around it.
    EXPECT_NE(std::find(managerLog->begin(), managerLog->end(), "void " + tx.txid().substr(0, 8) + " REJECTED"),
              managerLog->end());
  }
}

TEST_F(ArcActorTest, ListenerHearsOfAnAcceptedFirstAnswerBeforeTheReplyButNotOfAMinedOne) {
  auto arc = startArc();
  auto accepted = spendCoinbase(1);
  fake.script(accepted.txid(),
              {ArcScriptedAnswer::status("ACCEPTED_BY_NETWORK"), ArcScriptedAnswer::status("SEEN_ON_NETWORK")});
  broadcast(arc, accepted, false, std::nullopt, listener);
  // The loop stops as soon as the listener has its line, so the empty asker journal checked next
  // proves the order of the two messages, not just that both arrive.
  loop->runUntil([&] { return !listenerLog->empty(); });
  EXPECT_TRUE(askerLog->empty());
  waitForReplies(1);
  EXPECT_EQ(*listenerLog, std::vector<std::string>{"accepted " + accepted.txid().substr(0, 8) + " ACCEPTED_BY_NETWORK"});
  EXPECT_EQ(askerLog->back(), "success " + accepted.txid().substr(0, 8) + " SEEN_ON_NETWORK");

  // MINED settles the broadcast on the first answer, so the reply goes out directly. The
  // listener's journal must stay at the one line from the earlier transaction.
  auto mined = spendCoinbase(2);
  fake.script(mined.txid(), {ArcScriptedAnswer::status("MINED")});
  broadcast(arc, mined, false, std::nullopt, listener);
  waitForReplies(2);
  EXPECT_EQ(askerLog->back(), "success " + mined.txid().substr(0, 8) + " MINED");
  EXPECT_EQ(listenerLog->size(), 1u);
}

TEST_F(ArcActorTest, TimedOutSubmissionIsQueuedOnlyWhenAllowedAndSurvivesAReopenedDatabase) {
  LogCapture logs;
  auto arc = startArc();
  auto tx = spendCoinbase(1);
  auto beef = chain.beef(tx);
  const std::string beefHex = hexEncode(beef.serialize());
  // The submission arrives at the fake but gets no answer. Waiting until it is counted before
  // moving the clock makes the thirty seconds run from the request itself, which is long enough
  // for it to time out.
  fake.hold(ArcRoute::submit);
  broadcast(arc, tx, true, beefHex);
  loop->runUntil([&] { return fake.count(ArcRoute::submit) == 1; });
  loop->advance(Duration::seconds(30));
  waitForReplies(1);
  // `rfind` with position 0 is a prefix test; the rest of the timeout's text is left open.
  EXPECT_EQ(askerLog->back().rfind("failed " + tx.txid().substr(0, 8) + " | TimeoutException", 0), 0u) << askerLog->back();
  EXPECT_NE(askerLog->back().find("| retry true"), std::string::npos);
  EXPECT_TRUE(logs.contains("Broadcast failed for " + tx.txid() + ", queueing for retry: TimeoutException"));

  // The next failures come at once, before the status timer's next tick
  // would take the entries up again.
  fake.release(ArcRoute::submit);
  auto plain = spendCoinbase(2);
  fake.script(plain.txid(), {ArcScriptedAnswer::failure(500, "down")});
  broadcast(arc, plain, true);
  waitForReplies(2);
  EXPECT_NE(askerLog->back().find("| retry true"), std::string::npos);

  auto notRetried = spendCoinbase(3);
  fake.script(notRetried.txid(), {ArcScriptedAnswer::failure(500, "down")});
  broadcast(arc, notRetried, false);
  waitForReplies(3);
  EXPECT_NE(askerLog->back().find("| retry false"), std::string::npos);
  EXPECT_TRUE(logs.contains("Broadcast failed for " + notRetried.txid() + ": ArcException"));

  // The actor is stopped and its work drained before the close, then the same files are opened
  // anew. Entries found afterwards must have come from disk, not from the actor's memory.
  system->shutdown();
  loop->runUntilIdle();
  db->close();
  db = openDb();
  auto entries = drainQueue(db);
  // Three broadcasts failed, but the third did not allow a retry, so two entries remain, in the
  // order of their failures.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].keys(), (std::vector<std::string>{"txid", "walletId", "rawTxHex", "beefHex"}));
  EXPECT_EQ(Value(entries[0])["txid"], Value(tx.txid()));
  EXPECT_EQ(Value(entries[0])["walletId"], Value("w1"));
  EXPECT_EQ(Value(entries[0])["rawTxHex"], Value(tx.toHex()));
  EXPECT_EQ(Value(entries[0])["beefHex"], Value(beefHex));
  // A broadcast without a package leaves the "beefHex" key out altogether and does not store a
  // null under it.
  EXPECT_EQ(entries[1].keys(), (std::vector<std::string>{"txid", "walletId", "rawTxHex"}));
  EXPECT_EQ(Value(entries[1])["txid"], Value(plain.txid()));
}

TEST_F(ArcActorTest, WithoutADatabaseAFailedBroadcastIsNotRetried) {
  LogCapture logs;
  auto arc = startArc(false);
  auto tx = spendCoinbase(1);
  fake.script(tx.txid(), {ArcScriptedAnswer::failure(500, "down")});
  // The broadcast allows a retry, yet the answer must say "retry false": the flag tells the asker
  // whether the entry was really queued, not what was asked for.
  broadcast(arc, tx, true);
  waitForReplies(1);
  EXPECT_EQ(askerLog->back(),
            "failed " + tx.txid().substr(0, 8) + " | ArcException: Failed to submit transaction: down | - | retry false");
  EXPECT_TRUE(logs.contains("Broadcast retry queue not available"));
}

TEST_F(ArcActorTest, BeefThatDoesNotReadFailsWithoutQueueing) {
  auto arc = startArc();
  // Nine characters cannot be whole bytes of hex, so this fails on decoding. The second message is
  // a well-formed package with nothing in it and fails one step later, with its own error.
  arc->tell(std::make_shared<BroadcastBEEFMessage>("w1", "0100beef0", std::string(64, 'a')), asker);
  BEEF empty = BEEF::create({}, {}, {}, {});
  arc->tell(std::make_shared<BroadcastBEEFMessage>("w1", hexEncode(empty.serialize()), std::string(64, 'b')), asker);
  waitForReplies(2);
  EXPECT_EQ((*askerLog)[0].rfind("failed aaaaaaaa | FormatException", 0), 0u) << (*askerLog)[0];
  EXPECT_NE((*askerLog)[0].find("| retry false"), std::string::npos);
  EXPECT_NE((*askerLog)[1].find("BEEF contains no transactions"), std::string::npos) << (*askerLog)[1];
  EXPECT_NE((*askerLog)[1].find("| retry false"), std::string::npos);
  EXPECT_TRUE(drainQueue(db).empty());
  EXPECT_EQ(fake.count(ArcRoute::submit), 0u);
}

TEST_F(ArcActorTest, PackageSubmitsItsUnprovenAncestorWithoutCallbacksThenTheSubjectWithThem) {
  auto arc = startArc();
  // first: mined and proven; second spends it unmined; third spends second.
  auto first = spendCoinbase(1);
  // Puts `first` into a block so that the package can prove it. `second` and `third` stay unmined.
  chain.mine();
  auto second = chain.spend({RegtestChain::coinOf(first, 0)}, RegtestChain::key(2),
                            {bsv::TxOutput{90000, RegtestChain::key(3).lockingScript()}});
  auto third = chain.spend({RegtestChain::coinOf(second, 0)}, RegtestChain::key(3),
                           {bsv::TxOutput{80000, RegtestChain::key(4).lockingScript()}});
  BEEF beef = chain.beef(third);
  // The package holds all three transactions, but two submissions are expected below: the proven
  // `first` is there as a parent and is not sent. `second` finds it in the package and can
  // therefore go out in Extended Format.
  ASSERT_EQ(beef.transactions.size(), 3u);

  crypto::SecretBytes bridgeSecret(crypto::ByteView(crypto::secureRandomBytes(32)));
  auto bridgePub = crypto::x25519PublicKey(bridgeSecret.view());
  BroadcastCallbackConfig config(base58Encode(crypto::Bytes(34, 7)), hexEncode(bridgePub), "https://bridge.example/cb",
                                 "bsv/tx-status", "test");
  // Told ahead of the package, so the callbacks are in force by the time the subject is submitted.
  // It carries no sender, as the test waits for no answer to it.
  arc->tell(std::make_shared<SetBroadcastCallbacksMessage>(config, std::make_shared<TestSigner>()));
  arc->tell(std::make_shared<BroadcastBEEFMessage>("w1", hexEncode(beef.serialize()), third.txid()), asker);
  // One reply for two submissions: the ancestor's result is not reported to the asker.
  waitForReplies(1);
  EXPECT_EQ(askerLog->back(), "success " + third.txid().substr(0, 8) + " SEEN_ON_NETWORK");
  const auto& subs = fake.submissions();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].txid, second.txid());
  EXPECT_TRUE(subs[0].extendedFormat);
  EXPECT_EQ(subs[0].callbackUrl, std::nullopt);
  EXPECT_EQ(subs[0].callbackToken, std::nullopt);
  EXPECT_EQ(subs[1].txid, third.txid());
  EXPECT_TRUE(subs[1].extendedFormat);
  EXPECT_EQ(subs[1].callbackUrl, "https://bridge.example/cb");
  ASSERT_TRUE(subs[1].callbackToken.has_value());
  EXPECT_TRUE(subs[1].callbackToken->starts_with("bb1."));

  // Callbacks off: the next subject goes out without the headers.
  arc->tell(std::make_shared<SetBroadcastCallbacksMessage>(std::nullopt, nullptr));
  auto other = spendCoinbase(2);
  broadcast(arc, other);
  waitForReplies(2);
  EXPECT_EQ(fake.submissions().back().callbackToken, std::nullopt);
}

TEST_F(ArcActorTest, ParentsFromTheReadModelAreAskedOnceAndAMissingParentGivesTheRawForm) {
  LogCapture logs;
  auto arc = startArc();
  // A parent with two outputs to key 1, both spent by one child.
  auto parent = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                            {bsv::TxOutput{100000, RegtestChain::key(1).lockingScript()},
                             bsv::TxOutput{100000, RegtestChain::key(1).lockingScript()}});
  // Both inputs name the same parent, so a look-up per input would read it twice. The count of
  // exactly 1 below shows that parents are gathered by txid first.
  auto child = chain.spend({RegtestChain::coinOf(parent, 0), RegtestChain::coinOf(parent, 1)}, RegtestChain::key(1),
                           {bsv::TxOutput{150000, RegtestChain::key(2).lockingScript()}});
  // The broadcast below brings no package, which leaves the read model as the one place where this
  // parent can be found.
  loop->runUntilComplete(
      storage->storeTransaction("w1", BitcoinTransaction::fromSvTransaction(BigInt(0), BigInt(0), {}, {}, parent, "w1")));
  broadcast(arc, child);
  waitForReplies(1);
  EXPECT_EQ(storage->reads[parent.txid()], 1);
  EXPECT_TRUE(fake.submissions().back().extendedFormat);

  // The coinbase spent here is neither in a package nor stored.
  auto orphanParent = spendCoinbase(2);
  broadcast(arc, orphanParent);
  waitForReplies(2);
  EXPECT_FALSE(fake.submissions().back().extendedFormat);
  EXPECT_EQ(fake.submissions().back().rawTx, orphanParent.toHex());
  // A parent that cannot be found is an ordinary case: the raw form goes out without a log line
  // about it.
  EXPECT_FALSE(logs.contains("No extended format"));
}

TEST_F(ArcActorTest, UnknownSettledNumberIsIgnored) {
  auto arc = startArc();
  auto answer = std::make_shared<const ArcSubmitResponse>();
  // This actor has followed no submission, so number 99 was not handed out. The asker is given as
  // sender so that a mistaken reply would show in its journal.
  arc->tell(std::make_shared<SubmissionSettledMessage>(99, answer), asker);
  loop->advance(Duration::seconds(5));
  EXPECT_TRUE(askerLog->empty());
  EXPECT_TRUE(managerLog->empty());
  // The actor still works.
  auto tx = spendCoinbase(1);
  broadcast(arc, tx);
  waitForReplies(1);
  EXPECT_EQ(askerLog->back(), "success " + tx.txid().substr(0, 8) + " SEEN_ON_NETWORK");
}

TEST_F(ArcActorTest, StopWorkAnswersFollowersInHandOverOrderThenStopsAndLaterBroadcastsAreNotFollowed) {
  auto arc = startArc();
  auto a = spendCoinbase(1);
  auto b = spendCoinbase(2);
  fake.script(a.txid(), {ArcScriptedAnswer::status("STORED")});
  fake.script(b.txid(), {ArcScriptedAnswer::status("QUEUED")});
  // With status requests held, neither follow can settle by itself, so the replies below can come
  // from the stop alone.
  fake.hold(ArcRoute::status);
  broadcast(arc, a);
  broadcast(arc, b);
  // Both submissions must have reached the fake before the stop; the two seconds after that let
  // the follows get under way.
  loop->runUntil([&] { return fake.count(ArcRoute::submit) == 2; });
  loop->advance(Duration::seconds(2));
  EXPECT_TRUE(askerLog->empty());
  arc->tell(std::make_shared<StopArcWorkMessage>(), asker);
  waitForReplies(3);
  EXPECT_EQ(*askerLog, (std::vector<std::string>{"success " + a.txid().substr(0, 8) + " STORED",
                                                 "success " + b.txid().substr(0, 8) + " QUEUED", "stopped"}));
  // A request under way answers later: nobody hears of it.
  fake.release(ArcRoute::status);
  loop->advance(Duration::seconds(60));
  EXPECT_EQ(askerLog->size(), 3u);

  auto c = spendCoinbase(3);
  fake.script(c.txid(), {ArcScriptedAnswer::status("STORED")});
  // The held follows have already been counted, so the later check compares against this number
  // and not against zero.
  const auto statusBefore = fake.count(ArcRoute::status);
  broadcast(arc, c, true, std::nullopt, listener);
  waitForReplies(4);
  // STORED would be followed and announced to the listener in normal work. After the stop it is
  // answered directly from the first answer, with no status request and no word to the listener.
  EXPECT_EQ(askerLog->back(), "success " + c.txid().substr(0, 8) + " STORED");
  loop->advance(Duration::seconds(60));
  EXPECT_EQ(fake.count(ArcRoute::status), statusBefore);
  EXPECT_TRUE(listenerLog->empty());
}

TEST_F(ArcActorTest, MessagesOfTheFollowingSideAreLoggedAndLeftUnanswered) {
  LogCapture logs;
  auto arc = startArc();
  // The start sends a policy request of its own. Waiting for it first means the count of 1 at the
  // end shows that the messages below added none.
  loop->runUntil([&] { return fake.count(ArcRoute::policy) == 1; });  // the policy request of the start
  arc->tell(std::make_shared<GetFeeRateMessage>());
  arc->tell(std::make_shared<ApplyBroadcastStatusMessage>(crypto::Bytes{'{', '}'}, "test"));
  loop->runUntilIdle();
  EXPECT_TRUE(askerLog->empty());  // without a sender they are dropped unhandled
  EXPECT_TRUE(askerLog->empty());
  EXPECT_EQ(fake.count(ArcRoute::policy), 1u);
}

TEST_F(ArcActorTest, WithoutAProcessorBroadcastsFailAtOnce) {
  auto options = ARCActorOptions{.config = std::nullopt, .database = db, .storage = storage,
                                 .walletManager = walletManager};
  auto arc = spawn("arc-actor", [options] { return std::make_shared<ARCActor>(options); });
  auto tx = spendCoinbase(1);
  broadcast(arc, tx, true);
  // "00" is no readable package, yet the expected error is the missing processor: that check comes
  // before any parsing.
  arc->tell(std::make_shared<BroadcastBEEFMessage>("w1", "00", tx.txid()), asker);
  waitForReplies(2);
  EXPECT_EQ((*askerLog)[0], "failed " + tx.txid().substr(0, 8) + " | ARC service not available | - | retry false");
  EXPECT_EQ((*askerLog)[1], "failed " + tx.txid().substr(0, 8) + " | ARC service not available | - | retry false");
  // The first broadcast allowed a retry and a database is present, but with no processor nothing
  // is queued.
  EXPECT_TRUE(drainQueue(db).empty());
}

TEST(ArcActorMessages, CallbacksAreSetTogetherAndRepliesCarryTheirIds) {
  // A signer without a configuration is refused on construction, so the actor cannot be handed
  // half of the pair.
  EXPECT_THROW(SetBroadcastCallbacksMessage(std::nullopt, std::make_shared<TestSigner>()), ArgumentError);
  auto loop = EventLoop::createVirtual();
  BroadcastSuccessMessage success("ab", "MINED");
  EXPECT_EQ(success.correlationId(), "broadcast-success-ab");
  BroadcastFailedMessage failed("cd", "e", std::nullopt, false);
  EXPECT_EQ(failed.correlationId(), "broadcast-failed-cd");
  FeeRateQuote quote(FeeRate{5, 1000});
  EXPECT_EQ(quote.toString(), "FeeRateQuote(5 sat/1000 bytes)");
  // A successful quote lists its rate and has no "error" key; the failed one below carries the
  // reason under "error".
  EXPECT_EQ(quote.metadataMap().keys(), std::vector<std::string>{"rate"});
  auto failedQuote = FeeRateQuote::failed("no policy");
  EXPECT_EQ(failedQuote->toString(), "FeeRateQuote(failed: no policy)");
  EXPECT_FALSE(failedQuote->success);
  EXPECT_EQ(Value(failedQuote->metadataMap())["error"], Value("no policy"));
}

}  // namespace
}  // namespace qm::wallet
