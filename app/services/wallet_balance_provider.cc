#include "app/services/wallet_balance_provider.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/wallet_query_service.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

Future<std::vector<WalletInfo>> balanceProviderDefaultLoad() {
  return WalletQueryService::open(DbService::instance()).getAllWallets();
}

}  // namespace

WalletBalanceProvider::WalletBalanceProvider(std::shared_ptr<BitcoinWalletService> wallets, Options options)
    : wallets_(std::move(wallets)), options_(std::move(options)) {
  if (!options_.loadWallets) options_.loadWallets = balanceProviderDefaultLoad;
}

WalletBalanceProvider::~WalletBalanceProvider() = default;

std::shared_ptr<WalletBalanceProvider> WalletBalanceProvider::create(std::shared_ptr<BitcoinWalletService> wallets,
                                                                     Options options) {
  std::shared_ptr<WalletBalanceProvider> provider(new WalletBalanceProvider(std::move(wallets), std::move(options)));
  ignore(provider->firstLoad());  // never fails; its end shows as isLoading false
  return provider;
}

bool WalletBalanceProvider::causesRefresh(const worker::WalletIsolateMessageBase& message) {
  static constexpr std::string_view kRefreshing[] = {
      worker::TransactionImportedEvent::kType, worker::TransactionConfirmedEvent::kType,
      worker::TransactionConfirmationRevertedEvent::kType, worker::BalanceUpdatedEvent::kType,
      worker::WalletCreatedEvent::kType, worker::WalletImportCompletedEvent::kType};
  const std::string_view type = message.messageType();
  // Whatever changes which wallets are listed changes what they add up to
  // (a wallet deleted, the deletions under way read at last).
  return std::find(std::begin(kRefreshing), std::end(kRefreshing), type) != std::end(kRefreshing) ||
         worker::changesWallets(message);
}

Future<bool> WalletBalanceProvider::load() {
  auto self = shared_from_this();
  const std::uint64_t number = ++loadsStarted_;
  std::vector<WalletInfo> wallets;
  try {
    auto reading = options_.loadWallets();
    wallets = co_await reading;
  } catch (const std::exception& e) {
    consoleLine("[WalletBalance] Failed to load the balance: " + errorText(e));
    throw;
  }
  BigInt available;
  BigInt pending;
  // What can be spent here: a wallet none of whose keys is on this device
  // holds coins nothing here can spend.
  for (const WalletInfo& wallet : walletsThatPay(wallets)) {
    available += wallet.availableSats;
    pending += wallet.pendingSats;
  }
  // A load started later has shown its sums already: these are older.
  if (number < loadShown_) co_return false;
  loadShown_ = number;
  availableSats_ = std::move(available);
  pendingSats_ = std::move(pending);
  walletsRead_ = std::move(wallets);
  sumsKnown_ = true;
  co_return true;
}

Future<void> WalletBalanceProvider::firstLoad() {
  auto self = shared_from_this();
  try {
    auto loading = load();
    co_await loading;
  } catch (const std::exception& e) {
    consoleLine("[WalletBalance] Failed to initialize the balance: " + errorText(e));
  }
  if (disposed_) co_return;
  // Watched even when the first load failed: the list may be held only
  // until the deletions under way are read, and the event that says so is
  // what reads the sums at last.
  subscribe();
  isLoading_ = false;
  notifyListeners();
}

Future<void> WalletBalanceProvider::refresh() {
  auto self = shared_from_this();
  bool stored = false;
  try {
    auto loading = load();
    stored = co_await loading;
  } catch (const std::exception& e) {
    consoleLine("[WalletBalance] Failed to refresh the balance: " + errorText(e));
    co_return;
  }
  if (stored) notifyListeners();
}

void WalletBalanceProvider::subscribe() {
  std::weak_ptr<WalletBalanceProvider> weak = weak_from_this();
  subscription_ = wallets_->eventStream().listen(
      [weak](const worker::WalletMessagePtr& message) {
        auto self = weak.lock();
        if (!self || self->disposed_ || !message || !causesRefresh(*message)) return;
        ignore(self->refresh());  // refresh prints its own failures
      },
      [](std::exception_ptr error) { consoleLine("[WalletBalance] Wallet event error: " + errorText(error)); });
  subscribed_ = true;
}

void WalletBalanceProvider::dispose() {
  disposed_ = true;
  subscription_.cancel();
  subscribed_ = false;
  listeners_.clear();
}

std::uint64_t WalletBalanceProvider::addListener(std::function<void()> listener) {
  return listeners_.add(std::move(listener));
}

void WalletBalanceProvider::removeListener(std::uint64_t id) {
  listeners_.remove(id);
}

void WalletBalanceProvider::notifyListeners() {
  if (disposed_) return;
  listeners_.notify();
}

}  // namespace qm::app
