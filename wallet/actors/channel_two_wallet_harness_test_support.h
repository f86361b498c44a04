#pragma once

// Two wallet libraries in one process, talking payment channels to each
// other, for end-to-end tests of the channel peer adapters.
//
// Each side has its own database in a temporary folder (the journal, the
// read model and the wallet projection's checkpoint row, as the app keeps
// them) and its own actor system on the one virtual-clock loop: the wallet
// manager with real wallet aggregates, the wallet and channel projections,
// the real ARC actor, the real SPV actor over the side's stored headers, the
// channel manager, and the coordinator with the channel adapter it makes
// for itself. The journal head read at each start splits the channel
// projection's applied events into the adapter's live and replayed streams.
// The channel projection keeps no checkpoint row, so every start replays a
// side's whole channel history into the replayed stream.
//
// Between the coordinators sits a shim: a `P2PMessageToSendEvent` of one
// side addressed to the other side's peer id reaches the other coordinator
// as `P2PMessageReceived`, with the sending side's peer id as the
// authenticated sender. Its knobs (drop, duplicate, delay, reorder) draw
// from one generator seeded by the test, so a run is repeated exactly.
// Messages to a side that is down are lost, as on a network.
//
// Both ARC actors talk to one loopback transaction processor, so a
// transaction submitted by one side is in the ledger the other sees. Coins
// come from a regtest chain whose headers every side stores.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "runtime/actor_test_util.h"
#include "runtime/event_store.h"
#include "runtime/projection_actor.h"
#include "testing/fake_arc_server.h"
#include "testing/regtest_chain.h"
#include "platform/log/errors.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/actors/channel_p2p_adapter.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/event_type_registry.h"
#include "wallet/actors/payment_channel_manager_actor.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/actors/wallet_manager_actor.h"
#include "wallet/chain/arc_actor.h"
#include "wallet/chain/arc_service.h"
#include "wallet/chain/spv_actor.h"
#include "wallet/core/channel_events.h"
#include "wallet/core/wallet_aggregate_test_support.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/in_memory_secure_storage.h"
#include "wallet/model/merkle_proof.h"
#include "wallet/model/sv_crypto_service.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/projections/channel_projection.h"
#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::wallet::testing {

// What the shim does to the messages it carries. Each message draws from
// the generator in a fixed order (drop, duplicate, then a delay per copy),
// so the same seed gives the same run.
struct ChannelShimKnobs {
  std::uint32_t seed = 1;
  // One message in `dropOneIn` is lost; 0: none.
  std::uint32_t dropOneIn = 0;
  // One message in `duplicateOneIn` arrives twice; 0: none.
  std::uint32_t duplicateOneIn = 0;
  // Every copy arrives this long after it was sent.
  Duration delay = Duration::milliseconds(10);
  // Each copy waits up to this much longer, drawn per copy: later messages
  // may overtake earlier ones. Zero: messages arrive in order.
  Duration reorderWithin = Duration();
  // Message types that may be lost; empty: every type. Duplicates, delay
  // and reordering apply to every type.
  std::vector<std::string> droppableTypes = {};
};

// One carried copy as the shim saw it.
struct ChannelShimRecord {
  std::string from;  // peer id
  std::string to;
  std::string messageType;
  ValueMap payload;
  bool dropped = false;
  bool duplicated = false;
  bool delivered = false;  // a copy reached a running coordinator
};

class ChannelTwoWalletHarness : public ::testing::Test {
 protected:
  // One wallet library: its database, its keys (which outlive a restart,
  // as the platform's key store does), and the actors of one run.
  struct Side {
    Side(std::string name, std::string peerId, std::string walletId, std::string phrase)
        : name(std::move(name)), peerId(std::move(peerId)), walletId(std::move(walletId)), phrase(std::move(phrase)) {}
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    std::string name;      // database instance name
    std::string peerId;    // what the other side's transport authenticates
    std::string walletId;  // its one wallet
    std::string phrase;
    std::shared_ptr<InMemorySecureStorage> keys = std::make_shared<InMemorySecureStorage>();

    // ---- one run (rebuilt by a restart) ----
    std::shared_ptr<db::Database> database;
    std::shared_ptr<runtime::DbEventStore> journal;
    std::shared_ptr<DbWalletStorage> readModel;
    std::int64_t journalHead = 0;
    std::unique_ptr<runtime::LocalActorSystem> system;
    std::shared_ptr<runtime::LocalActorRef> walletManager, walletProjection, channelProjection, arc, spv,
        channelManager, coordinatorRef, inboxRef;
    std::shared_ptr<runtime::ProjectionActor> channelProjectionActor;
    std::shared_ptr<coordinator::WalletCoordinatorActor> coordinator;
    std::unique_ptr<StreamController<runtime::EventPtr>> live, replayed;
    std::optional<StreamSubscription<runtime::SequencedEvent>> channelApplied;
    std::optional<StreamSubscription<coordinator::CoordinatorEventPtr>> events;
    Inbox inbox;
    bool running = false;
    int runs = 0;

    // ---- kept across runs ----
    // Every event the coordinator published, in every run.
    std::vector<coordinator::CoordinatorEventPtr> published;
    // Answers the coordinator's "channel_request" announcements when set.
    bool acceptsChannels = false;
  };

  ChannelTwoWalletHarness() {
    Logger::get(coordinator::ChannelP2PAdapter::kLoggerName).setLevel(Level::ALL);
    Logger::get(PaymentChannelManagerActor::kLoggerName).setLevel(Level::ALL);
    fakeArc.setPolicy(Value(kRate.satoshis), Value(kRate.bytes));
    chain.mineBlocks(3);
  }
  ~ChannelTwoWalletHarness() override {
    for (Side* side : {&client, &server}) stop(*side);
    for (Timer& t : pending) t.cancel();
    pending.clear();
    Logger::get(coordinator::ChannelP2PAdapter::kLoggerName).setLevel(std::nullopt);
    Logger::get(PaymentChannelManagerActor::kLoggerName).setLevel(std::nullopt);
  }

  static ChannelTiming timing() {
    return ChannelTiming{.settlementMargin = Duration::seconds(1800),
                         .minimumLifetime = Duration::seconds(2700),
                         .resendAfter = Duration::seconds(2),
                         .resendAtMost = Duration::seconds(30),
                         .confirmWithin = Duration::seconds(20)};
  }

  template <class T>
  T run(const Future<T>& f) {
    return loop->runUntilComplete(f);
  }
  void idle() { loop->runUntilIdle(); }
  // Runs the loop for `d` of virtual time, every timer due on the way
  // included.
  void pass(Duration d) {
    run(delay(d));
    idle();
  }
  std::int64_t nowUnix() const { return loop->wallNow().microsecondsSinceEpoch() / 1'000'000; }

  // ---- a side's life ----

  // Opens the side's database and builds its actors; creates its wallet on
  // the first run.
  void start(Side& side) {
    ASSERT_FALSE(side.running) << side.name;
    db::Database::Options options;
    options.directory = dir.path();
    options.name = side.name;
    options.schemas = VadUzoredSchemas::allSchemas();
    side.database = db::Database::open(std::move(options));
    side.journal = std::make_shared<runtime::DbEventStore>(side.database, registry);
    side.readModel = std::make_shared<DbWalletStorage>(side.database);
    side.journalHead = journalHead(*side.journal);
    side.system = std::make_unique<runtime::LocalActorSystem>();
    side.live = std::make_unique<StreamController<runtime::EventPtr>>();
    side.replayed = std::make_unique<StreamController<runtime::EventPtr>>();
    runtime::LocalActorSystem& system = *side.system;

    auto journal = side.journal;
    auto readModel = side.readModel;
    auto database = side.database;
    auto walletRows = std::make_shared<WalletProjection>(readModel);
    side.walletProjection = run(system.spawn("projection-wallet-projection", [walletRows, journal, database] {
      return std::make_shared<runtime::ProjectionActor>(walletRows, journal, database);
    }));
    auto channelRows = std::make_shared<ChannelProjection>(readModel);
    auto channelSpawn = run(system.spawnAndGetActor<runtime::ProjectionActor>(
        "projection-channel-projection",
        [channelRows, journal] { return std::make_shared<runtime::ProjectionActor>(channelRows, journal); }));
    side.channelProjection = channelSpawn.ref;
    side.channelProjectionActor = channelSpawn.actor;
    StreamController<runtime::EventPtr>* live = side.live.get();
    StreamController<runtime::EventPtr>* replayed = side.replayed.get();
    const std::int64_t head = side.journalHead;
    side.channelApplied.emplace(side.channelProjectionActor->appliedEventsWithSequence().listen(
        [live, replayed, head](const runtime::SequencedEvent& applied) {
          if (!std::dynamic_pointer_cast<const ChannelEvent>(applied.first)) return;
          (applied.second > head ? live : replayed)->add(applied.first);
        }));

    WalletManagerDependencies managerDeps{
        .eventStore = journal, .crypto = crypto, .keyMaterial = side.keys, .readModel = readModel};
    side.walletManager = run(system.spawn(WalletManagerActor::kActorName, [managerDeps] {
      return std::make_shared<WalletManagerActor>(managerDeps);
    }));
    const ARCActorOptions arcOptions{.config = ArcServiceConfig::custom(fakeArc.baseUrl()),
                                     .storage = readModel,
                                     .walletManager = side.walletManager};
    side.arc = run(system.spawn("arc-actor", [arcOptions] { return std::make_shared<ARCActor>(arcOptions); }));
    auto manager = side.walletManager;
    side.spv = run(system.spawn("spv-actor", [manager, readModel] {
      return std::make_shared<SPVActor>(
          SPVActorOptions{.walletManager = manager, .storage = readModel, .network = "mainnet"});
    }));
    PaymentChannelManagerDependencies channelDeps{.arcActor = side.arc,
                                                  .channelProjection = side.channelProjection,
                                                  .crypto = crypto,
                                                  .eventStore = journal,
                                                  .headerChain = nullptr,
                                                  .addressNetwork = bsv::Network::mainnet,
                                                  .spvActor = side.spv,
                                                  .readModel = readModel,
                                                  .timing = timing(),
                                                  .walletManager = side.walletManager,
                                                  .walletProjection = side.walletProjection};
    side.channelManager = run(system.spawn(PaymentChannelManagerActor::kActorName, [channelDeps] {
      return std::make_shared<PaymentChannelManagerActor>(channelDeps);
    }));
    coordinator::WalletCoordinatorConfig config;
    config.walletManager = side.walletManager;
    config.spvActor = side.spv;
    config.arcActor = side.arc;
    config.walletProjection = side.walletProjection;
    config.channelManager = side.channelManager;
    config.storage = readModel;
    config.channelEvents = side.live->stream();
    config.replayedChannelEvents = side.replayed->stream();
    config.channelTiming = timing();
    auto coordinatorSpawn = run(system.spawnAndGetActor<coordinator::WalletCoordinatorActor>(
        coordinator::WalletCoordinatorActor::kActorName,
        [config] { return std::make_shared<coordinator::WalletCoordinatorActor>(config); }));
    side.coordinator = coordinatorSpawn.actor;
    side.coordinatorRef = coordinatorSpawn.ref;
    side.inboxRef = run(system.spawn("inbox", side.inbox.factory()));
    Side* self = &side;
    side.events.emplace(side.coordinator->events().listen(
        [this, self](const coordinator::CoordinatorEventPtr& e) { onPublished(*self, e); }));
    side.running = true;
    ++side.runs;
    storeHeaders(side);
    if (side.runs == 1) createWallet(side);
    idle();
  }

  // Stops the side's actors (the coordinator disposes its adapter), closes
  // its journal and database. Messages for it are lost until it starts.
  void stop(Side& side) {
    if (!side.running) return;
    side.running = false;
    side.events.reset();
    run(side.system->shutdown());
    side.channelApplied.reset();
    idle();
    side.live->close();
    side.replayed->close();
    run(side.journal->close());
    idle();
    side.coordinator.reset();
    side.channelProjectionActor.reset();
    side.system.reset();
    side.readModel.reset();
    side.journal.reset();
    side.database.reset();
  }

  void restart(Side& side) {
    stop(side);
    start(side);
  }

  // The highest journal position now stored: the replay reads every stored
  // row before it waits for new ones.
  std::int64_t journalHead(runtime::DbEventStore& journal) {
    auto highest = std::make_shared<std::int64_t>(0);
    auto reading = std::make_shared<Stream<runtime::SequencedEvent>>(journal.allEventsWithSequence(0));
    Future<void> reader = readHead(reading, highest);
    idle();
    reading->cancel();
    idle();
    (void)reader;
    return *highest;
  }
  static Future<void> readHead(std::shared_ptr<Stream<runtime::SequencedEvent>> stream,
                               std::shared_ptr<std::int64_t> highest) {
    while (auto next = co_await stream->next()) *highest = std::max(*highest, next->second);
  }

  void createWallet(Side& side) {
    ValueMapBuilder metadata;
    metadata.set("network", "mainnet");
    auto create = std::make_shared<coordinator::CreateWalletCommand>(coordinator::CreateWalletCommandFields{
        .walletId = side.walletId,
        .walletName = "Wallet " + side.walletId,
        .mnemonic = coordinator::secretText(std::string(side.phrase)),
        .walletMetadata = std::move(metadata).build()});
    auto created = ask<coordinator::WalletCreatedEvent>(side, create);
    ASSERT_TRUE(created && !created->failure()) << side.name << ": " << (created ? created->toString() : "no reply");
  }

  // ---- the shim ----

  void onPublished(Side& from, const coordinator::CoordinatorEventPtr& event) {
    from.published.push_back(event);
    if (auto request = std::dynamic_pointer_cast<const coordinator::ChannelRequestReceivedEvent>(event)) {
      if (from.acceptsChannels) accept(from, *request);
    }
    auto message = std::dynamic_pointer_cast<const coordinator::P2PMessageToSendEvent>(event);
    if (!message) return;
    Side* to = message->peerId == client.peerId ? &client : message->peerId == server.peerId ? &server : nullptr;
    ChannelShimRecord record{.from = from.peerId,
                             .to = message->peerId,
                             .messageType = message->messageType,
                             .payload = message->payload};
    if (to == nullptr) {
      shimLog.push_back(std::move(record));
      return;
    }
    const bool droppable = knobs.droppableTypes.empty() ||
                           std::find(knobs.droppableTypes.begin(), knobs.droppableTypes.end(),
                                     message->messageType) != knobs.droppableTypes.end();
    const bool drop = oneIn(knobs.dropOneIn) && droppable;
    const bool twice = !drop && oneIn(knobs.duplicateOneIn);
    record.dropped = drop;
    record.duplicated = twice;
    const std::size_t index = shimLog.size();
    shimLog.push_back(std::move(record));
    if (drop) return;
    for (int copy = 0; copy < (twice ? 2 : 1); ++copy) {
      Duration wait = knobs.delay;
      if (knobs.reorderWithin > Duration()) {
        wait = wait + Duration::microseconds(static_cast<std::int64_t>(
                          random() % static_cast<std::uint64_t>(knobs.reorderWithin.inMicroseconds() + 1)));
      }
      const std::string sender = from.peerId;
      pending.push_back(Timer::oneShot(wait, [this, to, sender, index] { deliver(*to, sender, index); }));
    }
  }

  void deliver(Side& to, const std::string& sender, std::size_t index) {
    if (!to.running) return;
    ChannelShimRecord& record = shimLog[index];
    record.delivered = true;
    to.coordinatorRef->tell(std::make_shared<coordinator::P2PMessageReceived>(coordinator::P2PMessageReceivedFields{
        .senderPeerId = sender, .messageType = record.messageType, .payload = record.payload}));
  }

  bool oneIn(std::uint32_t n) { return n != 0 && random() % n == 0; }
  std::uint64_t random() {
    if (!generator) generator.emplace(knobs.seed);
    return (*generator)();
  }

  void accept(Side& side, const coordinator::ChannelRequestReceivedEvent& request) {
    side.coordinatorRef->tell(std::make_shared<coordinator::AcceptChannelCommand>(
        coordinator::AcceptChannelCommandFields{.channelId = request.channelId,
                                                .walletId = side.walletId,
                                                .clientPeerId = request.clientPeerId,
                                                .clientPubKey = request.clientPubKey,
                                                .clientAddress = request.clientAddress,
                                                .fundingAmountSats = request.fundingAmountSats,
                                                .lockTimeUnix = request.lockTimeUnix}));
  }

  // ---- requests ----

  // Sends the request to the side's coordinator and waits (on the virtual
  // clock, at most `limit`) for its reply; null when none came.
  template <class R>
  std::shared_ptr<const R> ask(Side& side, coordinator::CoordinatorRequestPtr request,
                               Duration limit = Duration::seconds(600)) {
    Future<coordinator::CoordinatorEventPtr> reply = side.coordinator->awaitReply(request->requestId);
    side.coordinatorRef->tell(std::move(request));
    Future<coordinator::CoordinatorEventPtr> bounded = timeout(reply, limit);
    coordinator::CoordinatorEventPtr event;
    try {
      event = run(bounded);
    } catch (const std::exception& e) {
      ADD_FAILURE() << side.name << ": no reply: " << errorText(e);
      return nullptr;
    }
    auto typed = std::dynamic_pointer_cast<const R>(event);
    EXPECT_NE(typed, nullptr) << (event ? event->toString() : "null");
    return typed;
  }

  // ---- chain ----

  void storeHeaders(Side& side) {
    std::vector<HeaderAtHeight> rows;
    for (std::int64_t h = 0; h <= chain.tipHeight(); ++h) rows.emplace_back(chain.at(h).header, h);
    run(side.readModel->storeBlockHeadersBulk(rows));
  }

  std::string newAddress(Side& side) {
    side.walletManager->tell(std::make_shared<WalletCommandMessage>(
                                 side.walletId, std::make_shared<GenerateAddressCommand>(side.walletId)),
                             side.inboxRef);
    idle();
    auto generated = side.inbox.of<AddressGeneratedResponse>();
    EXPECT_FALSE(generated.empty()) << side.name;
    return generated.empty() ? std::string() : generated.back()->address;
  }

  // Pays `amount` to a fresh address of the side's wallet in a mined
  // transaction: the wallet holds the coin as confirmed, every side the
  // headers, and this side the parent and its proof. The txid.
  std::string fund(Side& side, std::int64_t amount) {
    const std::string address = newAddress(side);
    const bsv::Script lock = bsv::Address::fromString(address).lockingScript();
    const bsv::Transaction tx = chain.spend({chain.coinbaseCoin(nextCoinbase++)}, qm::testing::RegtestChain::key(1),
                                            {bsv::TxOutput{static_cast<std::uint64_t>(amount), lock}});
    chain.mine();
    for (Side* s : {&client, &server}) {
      if (s->running) storeHeaders(*s);
    }
    const std::string txid = tx.txid();
    const BUMP bump = chain.bump(txid);
    run(side.readModel->storeAncestorTransaction(txid, tx.toHex()));
    run(side.readModel->storeMerkleProof(txid, MerkleProof(chain.at(bump.blockHeight()).hash, bump.blockHeight(),
                                                           {bump.toHex()}, chain.indexInBlock(txid),
                                                           MerkleProofStatus::verified, txid)));
    side.walletManager->tell(
        std::make_shared<WalletCommandMessage>(
            side.walletId, std::make_shared<ReceiveUTXOCommand>(
                               side.walletId, ReceiveUTXOFields{.txid = txid,
                                                                .vout = 0,
                                                                .satoshis = amount,
                                                                .scriptPubKey = lock.toHex(),
                                                                .address = address,
                                                                .blockHeight = bump.blockHeight(),
                                                                .confirmations = 1,
                                                                .initialStatus = UTXOStatus::available})),
        side.inboxRef);
    pass(Duration::seconds(1));
    return txid;
  }

  // ---- what happened ----

  // The side's coins that still count: neither spent nor voided.
  std::int64_t unspentSats(Side& side) {
    std::int64_t sum = 0;
    for (const BitcoinUtxo& coin : run(side.readModel->getUTXOs(side.walletId))) {
      if (coin.status != UTXOStatus::spent && coin.status != UTXOStatus::voided) sum += coin.satoshis.toInt64();
    }
    return sum;
  }

  template <class E>
  std::vector<std::shared_ptr<const E>> journaled(Side& side, const std::string& channelId) {
    std::vector<std::shared_ptr<const E>> out;
    for (const auto& event : run(side.journal->getEvents("PaymentChannel_" + channelId, 0))) {
      if (auto e = std::dynamic_pointer_cast<const E>(event)) out.push_back(e);
    }
    return out;
  }

  template <class E>
  static std::vector<std::shared_ptr<const E>> publishedOf(const Side& side) {
    std::vector<std::shared_ptr<const E>> out;
    for (const auto& e : side.published) {
      if (auto t = std::dynamic_pointer_cast<const E>(e)) out.push_back(t);
    }
    return out;
  }

  // The shim's log, one line per carried message, for failure messages.
  std::string shimSummary() const {
    std::string out;
    for (const auto& r : shimLog) {
      out += r.from + " -> " + r.to + " " + r.messageType + (r.dropped ? " DROPPED" : "") +
             (r.duplicated ? " TWICE" : "") + (!r.dropped && !r.delivered ? " LOST" : "") + "\n";
    }
    return out;
  }

  // Warnings of the channel adapters and managers, for failure messages.
  std::string channelWarnings() const {
    std::string out;
    for (const auto& r : capture.records()) {
      if (r.level < Level::WARNING) continue;
      out += r.loggerName + ": " + r.message + "\n";
    }
    return out;
  }

  static inline const FeeRate kRate{50, 1000};
  static inline constexpr const char* kServerPhrase =
      "legal winner thank year wave sausage worth useful legal winner thank yellow";

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 6, 1, 10, 0));
  db::testing::TempDir dir;
  LogCapture capture;
  std::shared_ptr<const runtime::EventRegistry> registry = [] {
    auto r = std::make_shared<runtime::EventRegistry>();
    registerEventTypes(*r);
    return std::shared_ptr<const runtime::EventRegistry>(r);
  }();
  std::shared_ptr<const SvCryptoService> crypto = std::make_shared<SvCryptoService>();
  qm::testing::FakeArcServer fakeArc;
  qm::testing::RegtestChain chain;
  std::int64_t nextCoinbase = 1;
  Side client{"wallet-client", "peer-client", "wc", kTestPhrase};
  Side server{"wallet-server", "peer-server", "ws", kServerPhrase};
  ChannelShimKnobs knobs;
  std::optional<std::mt19937> generator;
  std::vector<ChannelShimRecord> shimLog;
  std::vector<Timer> pending;
};

}  // namespace qm::wallet::testing
