#include "app/services/counterparty_names.h"

#include <exception>
#include <utility>

#include "app/l10n/formats.h"
#include "app/models/db_service.h"
#include "app/services/contact_service.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_transfer_service.h"

namespace qm::app {

namespace {

Future<std::optional<std::string>> storedNameInOpenWalletDb(std::string walletId) {
  WalletQueryService queries = WalletQueryService::open(DbService::instance());
  auto reading = queries.getWallet(std::move(walletId));
  std::optional<WalletInfo> wallet = co_await reading;
  if (!wallet) co_return std::nullopt;
  co_return wallet->name;
}

constexpr std::string_view kPlainAddressPrefix = "hodlocker:";

}  // namespace

CounterpartyNames::CounterpartyNames(std::shared_ptr<ContactService> contacts, StoredWalletName storedWalletName)
    : contacts_(std::move(contacts)),
      storedWalletName_(storedWalletName ? std::move(storedWalletName) : StoredWalletName(storedNameInOpenWalletDb)) {}

const Counterparty* CounterpartyNames::cached(std::string_view key) const {
  auto found = cache_.find(key);
  return found == cache_.end() ? nullptr : &found->second;
}

// Not a coroutine: a list resolves every row it reads, and an answer already
// kept (the key of an own wallet is its marker, the key of a peer its id) or
// one that needs no lookup comes back without a frame of its own.
Future<Counterparty> CounterpartyNames::resolve(std::optional<std::string> address, std::optional<std::string> marker) {
  if (marker && !marker->empty()) {
    if (const Counterparty* known = cached(*marker)) return makeReadyFuture(Counterparty(*known));
    if (std::optional<std::string> walletId = WalletTransferService::walletOfMarker(marker)) {
      return lookUpOwnWallet(std::move(*walletId), std::move(*marker));
    }
    return lookUpPeer(std::move(*marker));
  }
  if (!address || address->empty()) return makeReadyFuture(Counterparty::unknown());
  std::string_view plain = *address;
  if (plain.starts_with(kPlainAddressPrefix)) plain.remove_prefix(kPlainAddressPrefix.size());
  return makeReadyFuture(Counterparty{CounterpartyKind::address, std::string(plain)});
}

Future<Counterparty> CounterpartyNames::forTransaction(const TransactionInfo& transaction) {
  return resolve(transaction.counterpartyAddress(), transaction.counterpartyMarker);
}

Future<Counterparty> CounterpartyNames::forPeer(std::string peerId) {
  if (const Counterparty* known = cached(peerId)) return makeReadyFuture(Counterparty(*known));
  return lookUpPeer(std::move(peerId));
}

Future<Counterparty> CounterpartyNames::forOwnWallet(std::string walletId) {
  std::string key = WalletTransferService::selfMarker(walletId);
  if (const Counterparty* known = cached(key)) return makeReadyFuture(Counterparty(*known));
  return lookUpOwnWallet(std::move(walletId), std::move(key));
}

Future<Counterparty> CounterpartyNames::lookUpPeer(std::string peerId) {
  std::optional<std::string> name;
  try {
    if (contacts_ != nullptr) {
      auto finding = contacts_->getContactByPeerId(peerId);
      std::optional<Contact> contact = co_await finding;
      if (contact) name = contact->displayName ? contact->displayName : contact->name;
    }
  } catch (const std::exception&) {
    // No identity database open, or it failed: the peer shows by its id.
    name.reset();
  }
  Counterparty value = name && !name->empty() ? Counterparty{CounterpartyKind::contact, std::move(name)}
                                              : Counterparty::peer(peerId);
  cache_[std::move(peerId)] = value;
  co_return value;
}

Future<Counterparty> CounterpartyNames::lookUpOwnWallet(std::string walletId, std::string key) {
  std::optional<std::string> name;
  try {
    auto reading = storedWalletName_(std::move(walletId));
    name = co_await reading;
  } catch (const std::exception&) {
    // No wallet database open: the wallet shows without a name.
    name.reset();
  }
  if (name && name->empty()) name.reset();
  Counterparty value{CounterpartyKind::ownWallet, std::move(name)};
  cache_[std::move(key)] = value;
  co_return value;
}

std::string CounterpartyNames::shortPeer(const l10n::Catalogue& words, std::string_view peerId) {
  return l10n::shortPeer(words, peerId);
}

}  // namespace qm::app
