#include "app/services/counterparty_stand_in.h"

#include <exception>
#include <string_view>
#include <utility>

#include "app/models/db_service.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_transfer_service.h"

namespace qm::app {

namespace {

Future<std::optional<std::string>> nameInOpenDatabase(std::string walletId) {
  WalletQueryService queries = WalletQueryService::open(DbService::instance());
  auto reading = queries.getWallet(std::move(walletId));
  std::optional<WalletInfo> wallet = co_await reading;
  if (!wallet) co_return std::nullopt;
  co_return wallet->name;
}

constexpr std::string_view kHodlockerPrefix = "hodlocker:";

}  // namespace

StandInCounterpartyResolver::StandInCounterpartyResolver(StoredWalletName storedWalletName)
    : storedWalletName_(storedWalletName ? std::move(storedWalletName) : StoredWalletName(nameInOpenDatabase)) {}

// Not a coroutine: a list resolves every row it reads, and all but own
// wallets are answered at once, without a frame of their own.
Future<Counterparty> StandInCounterpartyResolver::resolve(std::optional<std::string> address,
                                                           std::optional<std::string> marker) {
  if (std::optional<std::string> walletId = WalletTransferService::walletOfMarker(marker)) {
    return forOwnWallet(std::move(*walletId));
  }
  if (marker && !marker->empty()) return makeReadyFuture(Counterparty::peer(*marker));
  if (!address || address->empty()) return makeReadyFuture(Counterparty::unknown());
  std::string_view plain = *address;
  if (plain.starts_with(kHodlockerPrefix)) plain.remove_prefix(kHodlockerPrefix.size());
  return makeReadyFuture(Counterparty{CounterpartyKind::address, std::string(plain)});
}

Future<Counterparty> StandInCounterpartyResolver::forPeer(std::string peerId) {
  return makeReadyFuture(Counterparty::peer(peerId));
}

Future<Counterparty> StandInCounterpartyResolver::forOwnWallet(std::string walletId) {
  const std::string key = WalletTransferService::selfMarker(walletId);
  if (auto cached = ownWallets_.find(key); cached != ownWallets_.end()) co_return cached->second;
  std::optional<std::string> name;
  try {
    auto reading = storedWalletName_(walletId);
    name = co_await reading;
  } catch (const std::exception&) {
    // No wallet database open: the wallet shows without a name.
    name.reset();
  }
  if (name && name->empty()) name.reset();
  Counterparty value{CounterpartyKind::ownWallet, std::move(name)};
  ownWallets_[key] = value;
  co_return value;
}

Future<Counterparty> resolveTransaction(CounterpartyResolver& resolver, const TransactionInfo& transaction) {
  return resolver.resolve(transaction.counterpartyAddress(), transaction.counterpartyMarker);
}

}  // namespace qm::app
