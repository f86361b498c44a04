#pragma once

// The rig of the import actor's tests: the wallet actors' rig (journal,
// wallet projection over the in-memory read model, real aggregates, the
// wallet manager) plus a regtest chain, the loopback block explorer over it
// and a "test" network client of that explorer. The import actor publishes
// into `notes`; `importAndWait` runs the loop (moving the virtual clock)
// until the wallet's import has ended.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/net/http_client.h"
#include "runtime/actor_test_util.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/actors/import_actor.h"
#include "wallet/actors/import_messages.h"
#include "wallet/chain/whats_on_chain_data_source.h"

namespace qm::wallet {

// Reaches the import's cancel signal and queue, which nothing in the product
// offers.
class ImportActorProbe {
 public:
  static bool cancel(ImportActor& actor) {
    if (!actor.cancelSignal_ || actor.cancelSignal_->isCompleted()) return false;
    actor.cancelSignal_->complete();
    return true;
  }
  static std::optional<std::string> running(const ImportActor& actor) { return actor.currentWalletId_; }
  static std::vector<std::string> queued(const ImportActor& actor) {
    std::vector<std::string> out;
    for (const auto& request : actor.queue_) out.push_back(request->walletId);
    return out;
  }
  static std::size_t pendingRecordings(const ImportActor& actor) { return actor.pendingRecordings_.size(); }
  static std::vector<std::string> unusedAddresses(const ImportActor& actor) {
    std::vector<std::string> out;
    for (const auto& [address, entry] : actor.unusedAddresses_) out.push_back(address);
    return out;
  }
  static std::set<std::string> lockKeyAddresses(const ImportActor& actor) { return actor.lockKeyAddresses_; }
};

namespace testing {

using qm::testing::ExplorerAnswer;
using qm::testing::ExplorerRoute;
using qm::testing::FakeBlockExplorer;
using qm::testing::RegtestChain;
using qm::testing::RegtestCoin;
using qm::testing::RegtestKey;

inline crypto::SecretBytes importSecret(const std::string& text) {
  return crypto::SecretBytes(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The key of an HD child as the chain builder's key type, on the test network.
inline RegtestKey importKeyOf(const bsv::ExtendedPrivateKey& key) {
  const bsv::Address address = bsv::Address::fromPublicKey(key.privateKey().publicKey(), bsv::Network::testnet, true);
  return RegtestKey{key.privateKey(), key.privateKey().publicKey(), address.hash, address};
}

class ImportActorTest : public ActorsTest {
 protected:
  ImportActorTest() { Logger::get("ImportActor").setLevel(Level::ALL); }
  ~ImportActorTest() override { Logger::get("ImportActor").setLevel(std::nullopt); }

  // Starts the wallet manager (and, when asked, the wallet projection) and
  // the import actor over them.
  // `manager` and `projection` stand in for the real ones when given.
  void startImporter(bool withProjection = true, runtime::ActorRefPtr manager = nullptr,
                     runtime::ActorRefPtr projection = nullptr) {
    startManager();
    if (withProjection && !projection) startProjection();
    runtime::ActorRefPtr projectionUsed = projection ? projection : projectionRef;
    ImportActorDependencies deps{.dataSource = source,
                                 .storage = readModel,
                                 .secureStorage = secureStorage,
                                 .walletManager = manager ? manager : managerRef,
                                 .walletProjection = withProjection ? projectionUsed : nullptr,
                                 .notify = [this](WalletImportNotificationPtr n) { noted(std::move(n)); }};
    auto spawned = run(system->spawnAndGetActor<ImportActor>(
        ImportActor::kActorName, [deps] { return std::make_shared<ImportActor>(deps); }));
    importRef = spawned.ref;
    importer = spawned.actor;
  }

  // Stores the active chain's headers in the read model (heights from..to;
  // to defaults to the tip).
  void storeHeaders(std::int64_t from = 0, std::optional<std::int64_t> to = std::nullopt) {
    for (std::int64_t h = from; h <= to.value_or(chain.tipHeight()); ++h) {
      run(readModel->storeBlockHeader(chain.at(h).header, h));
    }
  }

  // Pays `satoshis` from the coinbase of block `height` (key 1's) to each
  // locking script; joins the mempool.
  bsv::Transaction fund(std::int64_t height, std::vector<bsv::TxOutput> outputs) {
    return chain.spend({chain.coinbaseCoin(height)}, RegtestChain::key(1), std::move(outputs));
  }

  // An actor that hands each message to `handler` (with the actor itself).
  std::shared_ptr<runtime::LocalActorRef> spawnScripted(const std::string& name,
                                                        runtime::testing::ScriptedActor::Handler handler) {
    return run(system->spawn(name, [handler] { return std::make_shared<runtime::testing::ScriptedActor>(handler); }));
  }

  // The WIF text of a chain builder's key on the test network.
  static std::string wifOf(std::uint32_t key) {
    return bsv::toWif(RegtestChain::key(key).privateKey, bsv::Network::testnet, true);
  }
  static std::shared_ptr<const ImportWalletMessage> wifImport(const std::string& walletId, std::uint32_t key) {
    return ImportWalletMessage::of(
        WifImport{.walletId = walletId, .walletName = walletId, .wif = importSecret(wifOf(key)), .networkType = "test"});
  }

  void tell(std::shared_ptr<const ImportWalletMessage> request) { importRef->tell(std::move(request)); }

  // Tells the request and runs until the wallet's import ends; the last
  // notification (completed or failed), or null after `limit` of loop time.
  WalletImportNotificationPtr importAndWait(std::shared_ptr<const ImportWalletMessage> request,
                                            Duration limit = Duration::seconds(900)) {
    const std::string walletId = request->walletId;
    tell(std::move(request));
    return waitForEnd(walletId, limit);
  }
  WalletImportNotificationPtr waitForEnd(const std::string& walletId, Duration limit = Duration::seconds(900)) {
    Future<WalletImportNotificationPtr> bounded = timeout(endOf(walletId).future(), limit);
    try {
      return loop->runUntilComplete(bounded);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "import of " << walletId << " did not end: " << errorText(e);
      return nullptr;
    }
  }

  Completer<WalletImportNotificationPtr>& endOf(const std::string& walletId) { return ends[walletId]; }

  void noted(WalletImportNotificationPtr n) {
    notes.push_back(n);
    if (onNote) onNote(n);
    const bool terminal = dynamic_cast<const WalletImportCompletedEvent*>(n.get()) != nullptr ||
                          dynamic_cast<const WalletImportFailedEvent*>(n.get()) != nullptr;
    if (!terminal) return;
    Completer<WalletImportNotificationPtr>& end = endOf(n->notifiedWalletId());
    if (!end.isCompleted()) end.complete(n);
  }

  template <class N>
  std::vector<std::shared_ptr<const N>> notesOf(const std::string& walletId) const {
    std::vector<std::shared_ptr<const N>> out;
    for (const auto& n : notes) {
      if (auto typed = std::dynamic_pointer_cast<const N>(n); typed && typed->notifiedWalletId() == walletId) {
        out.push_back(typed);
      }
    }
    return out;
  }

  // The import actor's log messages.
  std::vector<std::string> importLog() const {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
      if (r.loggerName == "ImportActor") out.push_back(r.message);
    }
    return out;
  }
  bool importLogged(const std::string& fragment) const {
    for (const auto& line : importLog()) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  RegtestChain chain;
  FakeBlockExplorer fake{chain};
  std::shared_ptr<WhatsOnChainDataSource> source = std::make_shared<WhatsOnChainDataSource>(
      "test", std::make_shared<net::HttpClient>(), WhatsOnChainBaseUrls{fake.baseUrl(), fake.baseUrl()});
  std::vector<WalletImportNotificationPtr> notes;
  // Called with each notification as it is published.
  std::function<void(const WalletImportNotificationPtr&)> onNote;
  std::map<std::string, Completer<WalletImportNotificationPtr>> ends;
  std::shared_ptr<runtime::LocalActorRef> importRef;
  std::shared_ptr<ImportActor> importer;
};

}  // namespace testing
}  // namespace qm::wallet
