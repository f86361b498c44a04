// One payment's whole road after it is signed, over loopback only and on the
// virtual clock: recorded by the real wallet aggregate (its events journaled
// and projected into the read model), broadcast through the ARC actor to the
// loopback processor, followed by the status scans, mined in a regtest block
// whose header reaches the wallet's header chain from a loopback Bitcoin node
// through the header-sync actor and the SPV actor, and confirmed exactly once
// through the proof path against that header.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "node/peer_manager.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/logger.h"
#include "runtime/event_registry.h"
#include "runtime/event_store.h"
#include "runtime/journal_records.h"
#include "runtime/projection_actor.h"
#include "testing/fake_bitcoin_node.h"
#include "wallet/chain/arc_follow_up_test_support.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/header_sync_actor.h"
#include "wallet/chain/header_sync_messages.h"
#include "wallet/chain/network_params.h"
#include "wallet/chain/olvane_node_bridge.h"
#include "wallet/chain/spv_actor.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/chain/vad_uzored_peer_handler.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_key_book.h"
#include "wallet/storage/projections/wallet_projection.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::FakeBitcoinNode;
using qm::testing::RegtestCoin;
using qm::testing::RegtestKey;

// Roots the wallet at a fixed address of the regression-test network and
// keeps no key material: the payment is signed by the test's chain.
class RegtestRootKeyBook : public WalletKeyBook {
 public:
  Future<WalletRoot> walletRoot(std::shared_ptr<const CreateWalletCommand>) override {
    return makeReadyFuture(WalletRoot{.networkName = bsv::NetworkName::canonical("regtest"),
                                      .rootAddress = RegtestChain::key(9).address.toString(),
                                      .walletType = WalletType::hd});
  }
  Future<void> storeKeyMaterial(std::shared_ptr<const CreateWalletCommand>) override { return makeReadyFuture(); }
  Future<void> removeKeyMaterial(std::string) override { return makeReadyFuture(); }
};

class ArcEndToEndTest : public ::testing::Test {
 protected:
  ArcEndToEndTest() {
    chain.mineBlocks(6);
    auto registry = std::make_shared<runtime::EventRegistry>();
    registerWalletEventTypes(*registry);
    journalDb = db::Database::open({dir.path(), "journal", runtime::journalSchemas()});
    journal = std::make_shared<runtime::DbEventStore>(journalDb, registry);
    EventLoop* clockLoop = loop.get();
    headerChain = std::make_unique<BlockHeaderChain>(*storage, BlockHeaderAnchor{chain.genesis().header, 0},
                                                     NetworkParams::regtest(),
                                                     [clockLoop] { return clockLoop->wallNow(); });
    run(headerChain->initialize());
  }
  ~ArcEndToEndTest() override {
    if (bridge) run(bridge->shutdown());
    if (peers) run(peers->shutdown());
    system->shutdown();
    loop->runUntilIdle();
    node.reset();
    journalDb->close();
  }

  template <class T>
  T run(Future<T> f) {
    return loop->runUntilComplete(f);
  }
  void run(Future<void> f) { loop->runUntilComplete(f); }
  std::shared_ptr<runtime::LocalActorRef> spawn(std::string id, runtime::ActorFactory factory) {
    return run(system->spawn(std::move(id), std::move(factory)));
  }
  // Moves the clock on and lets what it started (loopback requests, journal
  // writes, projections) finish.
  void pass(Duration d) {
    loop->advance(d);
    loop->runUntilComplete(delay(Duration::milliseconds(1)));
    loop->runUntilIdle();
  }

  // The wallet's side: the aggregate journals, a projection actor writes the
  // read model, and the wallet manager routes each command told to it to the
  // aggregate, as the real one does, writing one line per message.
  void startWallet() {
    auto store = journal;
    auto keys = std::make_shared<RegtestRootKeyBook>();
    aggregate = spawn(BitcoinWalletAggregate::actorName("w1"),
                      [store, keys] { return std::make_shared<BitcoinWalletAggregate>("w1", store, keys); });
    auto projection = std::make_shared<WalletProjection>(storage);
    projector = run(system->spawnAndGetActor<runtime::ProjectionActor>(
        "projection-wallet-projection",
        [projection, store] { return std::make_shared<runtime::ProjectionActor>(projection, store, nullptr); }));
    auto lines = commands;
    runtime::ActorRefPtr wallet = aggregate;
    walletManager = spawn("wallet-manager", [lines, wallet] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [lines, wallet](runtime::testing::ScriptedActor&, runtime::MessagePtr m) {
            lines->push_back(describeFollowUp(m));
            if (const auto* routed = dynamic_cast<const WalletCommandMessage*>(m.get())) wallet->tell(routed->command);
            return makeReadyFuture();
          });
    });
    asker = spawn("asker", followUpRecorder(replies));
  }

  // The chain's side: the SPV actor, the ARC actor it tells about new
  // headers, and the header-sync actor fed by a loopback node that serves
  // the test chain's headers up to `tip`.
  void startChain(std::int64_t tip) {
    ARCActorOptions options;
    options.config = ArcServiceConfig::custom(arcServer.baseUrl());
    options.storage = storage;
    options.walletManager = walletManager;
    arc = spawn("arc-actor", [options] { return std::make_shared<ARCActor>(options); });

    const auto spvOptions = SPVActorOptions{.walletManager = walletManager, .storage = storage, .network = "regtest"};
    auto spv = spawn(SPVActor::kActorName, [spvOptions] { return std::make_shared<SPVActor>(spvOptions); });
    spv->tell(std::make_shared<SetArcActorForSPVMessage>(arc));

    BlockHeaderChain* headers = headerChain.get();
    runtime::ActorRefPtr spvRef = spv;
    headerSync = spawn(HeaderSyncActor::kActorName,
                       [headers, spvRef] { return std::make_shared<HeaderSyncActor>(*headers, spvRef); });

    node = FakeBitcoinNode::start(node::BitcoinNetwork::regtest, {.startHeight = static_cast<std::uint32_t>(tip)});
    node->setChain(chain.headers(0, tip));
    peers = std::make_shared<node::PeerManager>(Logger::get("PeerManager"), node::BitcoinNetwork::regtest);
    bridge = std::make_shared<OlvaneNodeBridge>(headerSync, peers);
    auto handler = std::make_shared<VadUzoredPeerHandler>(bridge, *headerChain, headerSync);
    run(bridge->initialize());
    run(peers->addPeerByAddress(node->host(), node->port(), handler, node::PeerConfig{}));
    headerSync->tell(std::make_shared<SetOlvaneNodeBridgeMessage>(bridge));
    headerSync->tell(std::make_shared<SetPeerManagerMessage>(peers));
    headerSync->tell(std::make_shared<InitiateHeaderSyncMessage>());
    reachHeight(tip);
  }

  void reachHeight(std::int64_t height) {
    loop->runUntil([&] { return headerChain->tipHeight() == height; }, Duration::minutes(5));
    ASSERT_EQ(headerChain->tipHeight(), height);
    // The ARC actor rescans 500 ms after the SPV actor passes the news on.
    pass(Duration::seconds(1));
  }

  void tellWallet(runtime::MessagePtr command) {
    aggregate->tell(std::move(command));
    loop->runUntilIdle();
  }

  std::size_t statusAsks(const std::string& txid) const {
    std::size_t n = 0;
    for (const auto& r : arcServer.requests()) {
      if (r.method == "GET" && r.path == "/tx/" + txid) ++n;
    }
    return n;
  }
  std::vector<std::string> linesWith(const std::string& what) const {
    std::vector<std::string> out;
    for (const auto& line : *commands) {
      if (line.find(what) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  // The confirmations of the txid the journal holds.
  std::vector<std::shared_ptr<const TransactionConfirmedEvent>> journaledConfirmations(const std::string& txid) {
    std::vector<std::shared_ptr<const TransactionConfirmedEvent>> out;
    for (const auto& event : run(journal->getEvents("BitcoinWallet_w1", 0))) {
      auto confirmed = std::dynamic_pointer_cast<const TransactionConfirmedEvent>(event);
      if (confirmed && confirmed->txid == txid) out.push_back(confirmed);
    }
    return out;
  }
  TransactionStatus storedStatus(const std::string& txid) {
    auto row = run(storage->getTransaction(txid, std::string("w1")));
    EXPECT_TRUE(row.has_value()) << "no row for " << txid;
    return row ? row->status : TransactionStatus::pending;
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  RegtestChain chain;
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> journalDb;
  std::shared_ptr<runtime::DbEventStore> journal;
  std::shared_ptr<InMemoryWalletStorage> storage = std::make_shared<InMemoryWalletStorage>();
  std::unique_ptr<BlockHeaderChain> headerChain;
  FakeArcServer arcServer;
  std::unique_ptr<runtime::LocalActorSystem> system = std::make_unique<runtime::LocalActorSystem>();
  std::unique_ptr<FakeBitcoinNode> node;
  std::shared_ptr<node::PeerManager> peers;
  std::shared_ptr<OlvaneNodeBridge> bridge;
  FollowUpJournal commands = std::make_shared<std::vector<std::string>>();
  FollowUpJournal replies = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<runtime::LocalActorRef> aggregate, walletManager, asker, arc, headerSync;
  runtime::SpawnedActor<runtime::ProjectionActor> projector;
};

TEST_F(ArcEndToEndTest, APaymentIsBroadcastFollowedMinedAndConfirmedOnceAgainstItsSyncedHeader) {
  LogCapture quiet;
  startWallet();
  startChain(6);

  // The wallet holds the coinbase of block 1 and records a payment from it.
  const RegtestKey own = RegtestChain::key(1);
  const RegtestKey payee = RegtestChain::key(2);
  const RegtestCoin coin = chain.coinbaseCoin(1);
  tellWallet(std::make_shared<CreateWalletCommand>(
      "w1", CreateWalletFields{.walletName = "Main", .walletMetadata = Value::map({{"network", Value("regtest")}})}));
  tellWallet(std::make_shared<RegisterDiscoveredAddressCommand>(
      "w1", RegisterDiscoveredAddressFields{.address = own.address.toString()}));
  tellWallet(std::make_shared<ReceiveUTXOCommand>(
      "w1", ReceiveUTXOFields{.txid = coin.txid(), .vout = 0, .satoshis = BigInt(static_cast<std::int64_t>(coin.output.satoshis)),
                              .scriptPubKey = coin.output.lockingScript.toHex(), .address = own.address.toString(),
                              .blockHeight = 1, .initialStatus = UTXOStatus::available}));
  const bsv::Transaction payment = chain.spend({coin}, own, {bsv::TxOutput{100000, payee.lockingScript()}});
  const std::string txid = payment.txid();
  ASSERT_EQ(payment.outputs.size(), 2u);
  const auto change = static_cast<std::int64_t>(payment.outputs[1].satoshis);
  const auto paid = static_cast<std::int64_t>(100000 + change);
  tellWallet(std::make_shared<RecordOutgoingTransactionCommand>(
      "w1", RecordOutgoingTransactionFields{
                .txid = txid, .rawHex = payment.toHex(),
                .totalInputSats = static_cast<std::int64_t>(coin.output.satoshis), .totalOutputSats = paid,
                .fee = static_cast<std::int64_t>(coin.output.satoshis) - paid, .numInputs = 1, .numOutputs = 2,
                .txVersion = payment.version, .spentUtxoKeys = {coin.txid() + ":0"},
                .recipientAddresses = {payee.address.toString()}, .paymentAmount = BigInt(100000),
                .changeAddress = own.address.toString(), .changeAmount = BigInt(change), .purpose = "payment"}));
  ASSERT_EQ(journaledConfirmations(txid).size(), 0u);
  ASSERT_EQ(storedStatus(txid), TransactionStatus::pending);

  // Broadcast: the processor sees it, and the wallet is told so.
  arc->tell(std::make_shared<BroadcastTransactionMessage>(
                BroadcastTransactionMessageFields{.walletId = "w1", .rawTxHex = payment.toHex(), .txid = txid}),
            asker);
  loop->runUntil([&] { return !replies->empty(); }, Duration::seconds(30));
  loop->runUntilIdle();
  EXPECT_EQ(*replies, (std::vector<std::string>{"success " + txid.substr(0, 8) + " SEEN_ON_NETWORK"}));
  ASSERT_EQ(arcServer.submissions().size(), 1u);
  EXPECT_EQ(arcServer.submissions()[0].txid, txid);
  EXPECT_EQ(storedStatus(txid), TransactionStatus::seenOnNetwork);

  // Two scans follow it while it waits in the mempool.
  const std::size_t asksBefore = statusAsks(txid);
  pass(Duration::seconds(30));
  pass(Duration::seconds(30));
  EXPECT_EQ(statusAsks(txid), asksBefore + 2);
  EXPECT_EQ(storedStatus(txid), TransactionStatus::seenOnNetwork);

  // Mined in block 7, which the wallet's header chain does not hold yet: the
  // processor's proof waits, scan after scan, and confirms nothing.
  chain.mine();
  ASSERT_EQ(chain.minedHeight(txid), std::optional<std::int64_t>(7));
  arcServer.script(txid, {ArcScriptedAnswer::mined(chain, txid)});
  pass(Duration::seconds(30));
  pass(Duration::seconds(30));
  EXPECT_EQ(statusAsks(txid), asksBefore + 4);
  EXPECT_TRUE(linesWith(" confirm ").empty());
  EXPECT_TRUE(journaledConfirmations(txid).empty());
  EXPECT_EQ(storedStatus(txid), TransactionStatus::seenOnNetwork);

  // The node announces block 7; its header comes through header sync, the
  // SPV actor tells the ARC actor, and the waiting proof confirms.
  node->setChain(chain.headers(0, 7));
  run(node->announceBlock(chain.at(7).header.hash()));
  reachHeight(7);
  const std::string blockHash = chain.at(7).hash;
  EXPECT_EQ(linesWith(" confirm "),
            (std::vector<std::string>{"w1 confirm " + txid.substr(0, 8) + " at 7 " + blockHash.substr(0, 8)}));

  // Later scans leave the confirmed payment alone; nothing confirms twice.
  const std::size_t asksAtConfirmation = statusAsks(txid);
  for (int i = 0; i < 10; ++i) pass(Duration::seconds(30));
  EXPECT_EQ(statusAsks(txid), asksAtConfirmation);
  EXPECT_EQ(linesWith(" confirm ").size(), 1u);

  // Journal and read model: one confirmation at block 7 with the processor's
  // path, the row confirmed, the proof stored as verified against the local
  // header of that height.
  const auto confirmed = journaledConfirmations(txid);
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0]->blockHeight, std::optional<std::int64_t>(7));
  EXPECT_EQ(confirmed[0]->blockHash, blockHash);
  EXPECT_EQ(confirmed[0]->bumpHex, std::optional<std::string>(chain.bump(txid).toHex()));
  const auto row = run(storage->getTransaction(txid, std::string("w1")));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->status, TransactionStatus::confirmed);
  EXPECT_EQ(row->blockHeight, std::optional<std::int64_t>(7));
  const auto proof = run(storage->getMerkleProof(txid));
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(proof->status(), MerkleProofStatus::verified);
  const auto localHeader = run(storage->getBlockHeaderByHeight(7));
  ASSERT_TRUE(localHeader.has_value());
  EXPECT_EQ(proof->blockHash(), std::optional<std::string>(localHeader->hash().toString()));
  EXPECT_EQ(localHeader->hash().toString(), blockHash);
  EXPECT_FALSE(projector.actor->lastError().has_value());
}

}  // namespace
}  // namespace qm::wallet::testing
