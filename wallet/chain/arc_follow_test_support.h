#pragma once

// A fixture for the following side of the ARC actor: a loopback processor
// (FakeArcServer), an in-memory read model the test fills with rows and held
// payments, a scripted wallet manager that writes one line per command it is
// told, an asker that writes one line per reply, and the status timer driven
// on the virtual clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "runtime/actor_system.h"
#include "runtime/actor_test_util.h"
#include "runtime/message_dispatch.h"
#include "runtime/queue_db_storage.h"
#include "testing/fake_arc_server.h"
#include "testing/regtest_chain.h"
#include "wallet/chain/arc_actor.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/storage/in_memory_wallet_storage.h"

namespace qm::wallet::arc_follow_testing {

using Lines = std::shared_ptr<std::vector<std::string>>;

// One line per message: commands as "<kind> <txid> <what>" with the whole
// txid, replies by their fields.
inline std::string followLine(const runtime::MessagePtr& m) {
  using Table = runtime::MessageTable<std::string()>;
  static const Table table =
      Table(runtime::UnknownMessage::ignored)
          .on<BroadcastStatusAppliedMessage>([](const BroadcastStatusAppliedMessage& a) {
            return std::string("applied accepted=") + (a.accepted ? "true" : "false") +
                   " applied=" + std::to_string(a.applied) + " unknown=" + std::to_string(a.unknown);
          })
          .on<FeeRateQuote>([](const FeeRateQuote& q) { return q.toString(); })
          .on<BroadcastSuccessMessage>(
              [](const BroadcastSuccessMessage& s) { return "success " + s.txid + " " + s.networkStatus; })
          .on<WalletCommandMessage>([](const WalletCommandMessage& w) {
            const auto* c = w.command.get();
            if (const auto* u = dynamic_cast<const UpdateTransactionStatusCommand*>(c)) {
              return "update " + u->txid + " " + std::string(enumName(u->status)) + " @" + w.walletId;
            }
            if (const auto* b = dynamic_cast<const BroadcastTransactionCommand*>(c)) {
              return "broadcast " + b->txid + " " + b->broadcastResponse;
            }
            if (const auto* v = dynamic_cast<const VoidRejectedTransactionCommand*>(c)) {
              return "void " + v->txid + " " + v->networkStatus + " @" + w.walletId;
            }
            if (const auto* r = dynamic_cast<const RecordTransactionNetworkStatusCommand*>(c)) {
              std::string competing;
              for (const auto& t : r->competingTxids) competing += " " + t;
              return "record " + r->txid + " " + r->networkStatus + " " + r->source +
                     (r->explicit_ ? " explicit" : "") + competing;
            }
            return c->commandType() + " (other)";
          })
          .otherwise([](const runtime::Message& other) { return "<" + other.typeName() + ">"; });
  return table.dispatch(*m);
}

inline runtime::ActorFactory lineRecorder(Lines lines) {
  return [lines] {
    return std::make_shared<runtime::testing::ScriptedActor>([lines](runtime::testing::ScriptedActor&,
                                                                      runtime::MessagePtr m) {
      lines->push_back(followLine(m));
      return makeReadyFuture();
    });
  };
}

// A txid made of one repeated hex digit pair and a number, so each case of a
// table has its own.
inline std::string caseTxid(int n, char fill = 'a') {
  std::string id = std::to_string(n);
  return std::string(64 - id.size(), fill) + id;
}

// One item of a status envelope.
struct EnvelopeItem {
  std::string txid;
  std::string txStatus;
  std::optional<std::string> source = std::nullopt;
};
// The bytes of a "bsv.tx-status" envelope for `net`.
inline crypto::Bytes envelopeBytes(const std::vector<EnvelopeItem>& items, std::string net = "test") {
  ValueList list;
  for (const auto& item : items) {
    ValueMapBuilder b;
    b.set("txid", Value(item.txid)).set("txStatus", Value(item.txStatus));
    if (item.source) b.set("source", Value(*item.source));
    list.push_back(Value(std::move(b).build()));
  }
  ValueMapBuilder envelope;
  envelope.set("v", Value(1)).set("type", Value("bsv.tx-status")).set("net", Value(net)).set("items", Value(list));
  const std::string text = jsonEncode(Value(std::move(envelope).build()));
  return crypto::Bytes(text.begin(), text.end());
}

// A read model whose reads of rows by status can be held, so a test can keep
// a scan waiting at a point of its choosing.
class GatedStorage : public InMemoryWalletStorage {
 public:
  Future<std::vector<BitcoinTransaction>> getTransactionsByStatus(TransactionStatus status) override {
    if (!gate) return InMemoryWalletStorage::getTransactionsByStatus(status);
    return readAfter(gate->future(), status);
  }
  std::optional<Completer<void>> gate;

 private:
  Future<std::vector<BitcoinTransaction>> readAfter(Future<void> open, TransactionStatus status) {
    co_await open;
    Future<std::vector<BitcoinTransaction>> read = InMemoryWalletStorage::getTransactionsByStatus(status);
    co_return co_await read;
  }
};

class ArcFollowTest : public ::testing::Test {
 protected:
  ArcFollowTest() {
    chain.mineBlocks(6);
    db = db::Database::open({dir.path(), "wallet", runtime::DbStorage::requiredSchemas()});
    walletManager = spawn("wallet-manager", lineRecorder(commands));
    asker = spawn("asker", lineRecorder(replies));
  }
  ~ArcFollowTest() override {
    system->shutdown();
    loop->runUntilIdle();
    if (db) db->close();
  }

  std::shared_ptr<runtime::LocalActorRef> spawn(std::string id, runtime::ActorFactory factory) {
    return loop->runUntilComplete(system->spawn(std::move(id), std::move(factory)));
  }

  struct ArcSetup {
    bool withService = true;
    bool withDatabase = true;
    std::optional<FeeRate> floor = std::nullopt;
    std::string name = "arc-actor";
  };
  std::shared_ptr<runtime::LocalActorRef> startArc(ArcSetup setup) {
    std::optional<ArcServiceConfig> config;
    if (setup.withService) {
      config = ArcServiceConfig::custom(fake.baseUrl());
      config->feeRateFloor = setup.floor;
    }
    auto options = ARCActorOptions{.config = config,
                                   .database = setup.withDatabase ? db : nullptr,
                                   .storage = storage,
                                   .walletManager = walletManager};
    started = loopNow();
    return spawn(setup.name, [options] { return std::make_shared<ARCActor>(options); });
  }
  std::shared_ptr<runtime::LocalActorRef> startArc() { return startArc(ArcSetup{}); }

  // Runs what is under way (loopback requests included) to its end.
  void settle() { loop->runUntilComplete(delay(Duration::milliseconds(1))); }
  // Moves to the status timer's next tick and lets that scan finish.
  void tick() {
    const std::int64_t sinceStart = (loopNow() - started).inMicroseconds();
    const std::int64_t period = Duration::seconds(30).inMicroseconds();
    loop->advance(Duration::microseconds(period - sinceStart % period));
    settle();
  }
  // Seconds since the actor started.
  std::int64_t elapsed() const { return (loopNow() - started).inSeconds(); }

  // A stored row of the wallet.
  BitcoinTransaction storeRow(const std::string& walletId, const std::string& txid, TransactionStatus status,
                              std::int64_t netAmount = 0, std::string rawHex = "") {
    BitcoinTransaction row;
    row.walletId = walletId;
    row.txid = txid;
    row.rawHex = std::move(rawHex);
    row.status = status;
    row.netAmount = BigInt(netAmount);
    row.createdAt = loopNow();
    row.updatedAt = loopNow();
    loop->runUntilComplete(storage->storeTransaction(walletId, row));
    return row;
  }
  // A held payment of the wallet with its last recorded network status.
  void storeHeld(const std::string& walletId, const std::string& txid, std::optional<std::string> lastStatus = {},
                 std::optional<std::string> source = {}, std::vector<std::string> competing = {}) {
    DeferredPayment p;
    p.walletId = walletId;
    p.txid = txid;
    p.lastNetworkStatus = std::move(lastStatus);
    p.lastNetworkStatusSource = std::move(source);
    p.competingTxids = std::move(competing);
    p.createdAt = loopNow();
    p.updatedAt = loopNow();
    loop->runUntilComplete(storage->storeDeferredPayment(p));
  }

  // Status requests the processor got for the txid.
  std::size_t statusAsks(const std::string& txid) const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) {
      if (r.method == "GET" && r.path == "/tx/" + txid) ++n;
    }
    return n;
  }
  // The commands told about the txid, in order.
  std::vector<std::string> commandsFor(const std::string& txid) const {
    std::vector<std::string> out;
    for (const auto& line : *commands) {
      if (line.find(" " + txid) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  testing::FakeArcServer fake;
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> db;
  std::shared_ptr<GatedStorage> storage = std::make_shared<GatedStorage>();
  std::unique_ptr<runtime::LocalActorSystem> system = std::make_unique<runtime::LocalActorSystem>();
  testing::RegtestChain chain;
  Lines commands = std::make_shared<std::vector<std::string>>();
  Lines replies = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<runtime::LocalActorRef> walletManager, asker;
  DateTime started;
};

}  // namespace qm::wallet::arc_follow_testing
