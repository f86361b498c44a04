// The facade's state about wallets: the active wallet of the network, the
// peer-id and header-backfill settings, an import's events and the address
// scans.

#include <algorithm>
#include <set>

#include "app/services/bitcoin_wallet_service.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "runtime/actor_ref.h"

namespace qm::app {

namespace {

Logger& walletsLog() { return Logger::get("BitcoinWalletService"); }

std::optional<std::string> walletsSecretToText(const std::optional<crypto::SecretBytes>& value) {
  if (!value) return std::nullopt;
  return std::string(host::secretTextView(*value));
}

// A filtered view of the facade's events for one import. The view's
// controller lives as long as its upstream listener, which ends with the
// last downstream listener or with the facade's stream.
struct WalletImportEventView {
  StreamController<worker::WalletMessagePtr> controller;
  StreamSubscription<worker::WalletMessagePtr> upstream;
};

bool walletsConcernsImport(const worker::WalletIsolateMessageBase& message, const std::string& walletId) {
  if (auto p = dynamic_cast<const worker::WalletImportProgressEvent*>(&message)) return p->walletId == walletId;
  if (auto q = dynamic_cast<const worker::WalletImportQueuedEvent*>(&message)) return q->walletId == walletId;
  if (auto u = dynamic_cast<const worker::WalletImportUTXOConfirmedEvent*>(&message)) return u->walletId == walletId;
  if (auto t = dynamic_cast<const worker::WalletImportTransactionConfirmedEvent*>(&message)) {
    return t->walletId == walletId;
  }
  if (auto c = dynamic_cast<const worker::WalletImportCompletedEvent*>(&message)) return c->walletId == walletId;
  if (auto e = dynamic_cast<const worker::WalletErrorEvent*>(&message)) return e->walletId == walletId;
  return false;
}

}  // namespace

// ---- active wallet ----

std::string BitcoinWalletService::activeWalletKeyFor(std::string_view network) {
  if (bsv::NetworkName::isMainnet(network)) return "active_wallet_id_main";
  if (bsv::NetworkName::isRegtest(network)) return "active_wallet_id_regtest";
  return "active_wallet_id";
}

Future<std::optional<std::string>> BitcoinWalletService::getActiveWalletId() {
  auto self = shared_from_this();
  std::optional<crypto::SecretBytes> stored = co_await keychain_.getEntry(activeWalletKeyFor(network_));
  co_return walletsSecretToText(stored);
}

Future<void> BitcoinWalletService::setActiveWalletId(std::string walletId) {
  auto self = shared_from_this();
  if (!walletId.empty() && !lists_->paysAndReceives(walletId)) {
    // A wallet listed nowhere, or without its keys here, can neither pay
    // nor be paid: it is never the one the screens and the peers use.
    const bool leftOut = lists_->leftOut(walletId);
    throw CodedException("Wallet " + walletId +
                             (leftOut ? " is being deleted" : " has none of its keys on this device") +
                             ": it cannot be the active wallet",
                         leftOut ? ErrorCode::walletNone : ErrorCode::walletKeysNotHere);
  }
  activeWalletId_ = walletId;
  co_await keychain_.setString(activeWalletKeyFor(network_), host::secretText(walletId));
  walletsLog().info("Active wallet set to: " + walletId);
  tellIsolateActiveWallet();
  if (!activeWalletChanges_.isClosed()) activeWalletChanges_.add(walletId);
}

void BitcoinWalletService::tellIsolateActiveWallet() {
  if (!initialized_ || !bridge_ || activeWalletId_.empty()) return;
  bridge_->tell(std::make_shared<const worker::SetActiveWalletCommand>(worker::SetActiveWalletKeys{activeWalletId_}));
}

Future<void> BitcoinWalletService::restoreActiveWallet() {
  auto self = shared_from_this();
  // A wallet being deleted is never the active one, stored or not.
  co_await loadOwedDeletions();
  if (lists_->held()) {
    // Any wallet may be one being deleted: the choice waits for the record
    // to read.
    activeWalletWaits_ = true;
    walletsLog().info("No wallet becomes active until the wallet deletions under way are read");
    co_return;
  }
  std::optional<std::string> stored;
  std::exception_ptr failure;
  try {
    Future<std::optional<std::string>> reading = getActiveWalletId();
    stored = co_await reading;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!host::isSecureStorageReadFailure(failure)) std::rethrow_exception(failure);
    // Not known is not none: no other wallet is made active in its place.
    walletsLog().warning("The active wallet is not known: " + errorText(failure) +
                         "; it is read again once the keychain opens");
    activeWalletUnread_ = true;
    listenForKeychainOpening();
    co_return;
  }
  activeWalletUnread_ = false;
  Future<void> checking = checkWalletKeys();
  co_await checking;
  // A wallet being deleted, or without its keys here, is never the active
  // one: the newest other takes its place.
  auto mayBeActive = [this](const std::string& wallet) {
    return deletedWallets_.count(wallet) == 0 && lists_->paysAndReceives(wallet);
  };
  const std::string storedId = stored.value_or("");
  std::string id = storedId;
  if (!id.empty() && !mayBeActive(id)) id.clear();
  if (id.empty()) {
    if (!options_.wallets) co_return;
    std::vector<std::string> wallets = co_await options_.wallets->allWalletIdsNewestFirst();
    std::erase_if(wallets, [&](const std::string& wallet) { return !mayBeActive(wallet); });
    if (wallets.empty()) {
      if (!storedId.empty()) {
        walletsLog().info("The stored active wallet " + storedId +
                          " cannot pay or be paid here, and no other wallet can: no wallet is active");
        activeWalletId_.clear();
      }
      co_return;
    }
    id = wallets.front();
    walletsLog().info(storedId.empty() ? "No active wallet stored: " + id + " becomes the active wallet"
                                       : "The stored active wallet " + storedId + " cannot pay or be paid here: " + id +
                                             " becomes the active wallet");
  }
  co_await setActiveWalletId(id);
}

Future<void> BitcoinWalletService::checkWalletKeys() {
  auto self = shared_from_this();
  if (!options_.wallets) co_return;
  std::set<std::string> without;
  std::exception_ptr failure;
  try {
    Future<std::set<std::string>> finding = WalletListRule::findWithoutKeys(options_.wallets, *options_.keychain);
    without = co_await finding;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Not known is not keyless: the wallets stay as the last check found.
    walletsLog().warning("Could not check which wallets have their keys on this device: " + errorText(failure));
    co_return;
  }
  if (!lists_->setWithoutKeys(without)) co_return;
  for (const std::string& walletId : without) {
    walletsLog().warning("Wallet " + walletId + " has none of its keys on this device: it can neither pay nor be paid here");
  }
  auto checked = std::make_shared<const worker::WalletStatusEvent>(worker::WalletStatusKeys{
      std::string(worker::kWalletKeysCheckedStatus), "The wallets' keys on this device were checked"});
  if (!events_.isClosed()) events_.add(std::move(checked));
}

Future<void> BitcoinWalletService::activateIfNoneActive(std::string walletId) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  // A wallet deleted (or being deleted) never becomes active, whatever
  // ends of it still arrive.
  if (deletedWallets_.count(walletId) != 0) co_return;
  // Found without its keys before, and made again since (an import of its
  // phrase): looked at again.
  if (lists_->keysNotHere(walletId)) {
    Future<void> checking = checkWalletKeys();
    co_await checking;
  }
  try {
    std::string current = activeWalletId_;
    if (current.empty()) {
      std::optional<std::string> stored = co_await getActiveWalletId();
      current = stored.value_or("");
    }
    bool exists = false;
    if (!current.empty() && lists_->paysAndReceives(current)) {
      if (options_.wallets) {
        exists = co_await options_.wallets->walletExists(current);
      } else {
        exists = true;
      }
    }
    if (!exists && deletedWallets_.count(walletId) == 0) {
      walletsLog().info("No active wallet: " + walletId + ", just created, becomes the active wallet");
      co_await setActiveWalletId(walletId);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    walletsLog().warning("Could not make " + walletId + " the active wallet: " + errorText(failure));
  }
}

// ---- settings ----

void BitcoinWalletService::updatePeerId(std::string peerId) {
  if (!bridge_) {
    walletsLog().warning("Cannot update peer ID - wallet bridge not ready");
    return;
  }
  walletsLog().info("🔄 Sending peer ID update to wallet isolate: " + peerId.substr(0, 12) + "...");
  bridge_->tell(std::make_shared<const worker::UpdatePeerIdCommand>(worker::UpdatePeerIdKeys{std::move(peerId)}));
}

void BitcoinWalletService::setHeaderBackfillAllowed(bool allowed) {
  if (allowed == headerBackfillAllowed_) return;
  headerBackfillAllowed_ = allowed;
  if (bridge_) {
    bridge_->tell(
        std::make_shared<const worker::SetHeaderBackfillAllowedCommand>(worker::SetHeaderBackfillAllowedKeys{allowed}));
  }
}

void BitcoinWalletService::retryNetwork() {
  if (!initialized_ || !bridge_) return;
  walletsLog().info("Trying the network again");
  bridge_->tell(std::make_shared<const worker::RetryNetworkCommand>());
}

// ---- imports (the rest in bitcoin_wallet_service_imports.cc) ----

WalletEvents BitcoinWalletService::walletImportEvents(std::string walletId) const {
  auto view = std::make_shared<WalletImportEventView>();
  std::weak_ptr<WalletImportEventView> weak = view;
  view->controller = StreamController<worker::WalletMessagePtr>(nullptr, [weak] {
    if (auto v = weak.lock()) v->upstream.cancel();
  });
  WalletEvents out = view->controller.stream();
  // The upstream listener holds the view; it lets go when the view's last
  // listener leaves or the facade's stream ends.
  view->upstream = eventStream().listen(
      [view, walletId](const worker::WalletMessagePtr& message) {
        if (walletsConcernsImport(*message, walletId) && !view->controller.isClosed()) view->controller.add(message);
      },
      nullptr, [weak] {
        if (auto v = weak.lock()) v->controller.close();
      });
  return out;
}

Future<std::shared_ptr<const worker::WalletImportCompletedEvent>> BitcoinWalletService::scanAddresses(
    std::vector<std::string> addresses, std::string walletId, std::string walletName) {
  auto self = shared_from_this();
  if (!initialized_ || !bridge_) {
    throw WalletServiceFailure("Address scan before the wallet started", ErrorCode::walletNotReady);
  }
  walletsLog().info("Scanning " + std::to_string(addresses.size()) + " address(es) of " + walletId);
  // A scan of a wallet whose import runs joins that import in the worker;
  // otherwise no resume is sent until the scan has ended, as a resume would
  // join the scan and take its end for a whole history.
  const std::uint64_t send = ++importSends_;
  runningImports_.emplace(walletId, RunningWork{Running::scan, loopNow(), std::nullopt, send});
  Future<std::shared_ptr<const worker::WalletImportCompletedEvent>> completed =
      firstWalletEvent<worker::WalletImportCompletedEvent>(
          eventStream(), [walletId](const worker::WalletImportCompletedEvent& e) { return e.walletId == walletId; },
          std::nullopt);
  worker::ImportWalletKeys keys;
  keys.networkType = network_;
  keys.walletId = walletId;
  keys.walletName = walletName;
  keys.resume = true;
  keys.addresses = std::move(addresses);
  keys.gapLimit = PendingWalletImport::kDefaultGapLimit;
  runtime::ActorRefPtr bridge = bridge_;
  std::optional<std::string> failure;
  try {
    Future<std::shared_ptr<const WalletIsolateDelivery>> delivered = bridge->ask<WalletIsolateDelivery>(
        std::make_shared<DeliverWalletIsolateCommand>(std::make_shared<const worker::ImportWalletCommand>(std::move(keys))),
        Duration::seconds(60));
    std::shared_ptr<const WalletIsolateDelivery> answer = co_await delivered;
    failure = answer->failure;
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (failure) {
    // A scan the worker never got runs nowhere: it must not hold back what
    // the wallet owes, and its caller hears it now instead of never.
    if (auto it = runningImports_.find(walletId); it != runningImports_.end() && it->second.send == send) {
      runningImports_.erase(it);
    }
    walletsLog().warning("Address scan of " + walletId + " did not reach the wallet worker: " + *failure);
    throw WalletServiceFailure("Address scan did not reach the wallet worker", ErrorCode::walletNotReady);
  }
  co_return co_await completed;
}

}  // namespace qm::app
