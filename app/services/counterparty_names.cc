#include "app/services/counterparty_names.h"

#include <exception>
#include <utility>

#include "app/l10n/formats.h"
#include "app/models/db_service.h"
#include "app/models/contact.h"
#include "app/services/contact_identity_keys.h"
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

CounterpartyNames::CounterpartyNames(std::shared_ptr<ContactService> contacts, StoredWalletName storedWalletName,
                                     std::shared_ptr<ContactIdentityKeys> contactKeys)
    : contacts_(std::move(contacts)),
      storedWalletName_(storedWalletName ? std::move(storedWalletName) : StoredWalletName(storedNameInOpenWalletDb)),
      contactKeys_(std::move(contactKeys)) {}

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
    if (contactKeys_ && ContactIdentityKeys::looksLikeIdentityKey(*marker)) {
      return lookUpIdentityKey(std::move(*marker));
    }
    return lookUpPeer(std::move(*marker));
  }
  if (!address || address->empty()) return makeReadyFuture(Counterparty::unknown());
  std::string_view plain = *address;
  if (plain.starts_with(kPlainAddressPrefix)) plain.remove_prefix(kPlainAddressPrefix.size());
  return makeReadyFuture(Counterparty{CounterpartyKind::address, std::string(plain)});
}

Future<Counterparty> CounterpartyNames::forTransaction(const TransactionInfo& transaction) {
  // A marker decides alone, so the address is only worked out without one,
  // and a kept answer comes back without copying the marker.
  const std::optional<std::string>& marker = transaction.counterpartyMarker;
  if (marker && !marker->empty()) {
    if (const Counterparty* known = cached(*marker)) return makeReadyFuture(Counterparty(*known));
    return resolve(std::nullopt, marker);
  }
  return resolve(transaction.counterpartyAddress(), std::nullopt);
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

namespace {

// The contact's own name (Contact::ownName); none when there is no contact
// or it has no name of its own, which reads as the peer form, the short form
// its screens name it by too.
std::optional<std::string> contactName(const std::optional<Contact>& contact) {
  if (!contact) return std::nullopt;
  return contact->ownName();
}

}  // namespace

Counterparty CounterpartyNames::keepPeer(std::string peerId, std::optional<std::string> name) {
  Counterparty value = Counterparty::peer(peerId);
  if (name) {
    value.kind = CounterpartyKind::contact;
    value.label = std::move(*name);
  }
  cache_[std::move(peerId)] = value;
  return value;
}

// The contact store usually answers at once: the answer is then made here,
// without a frame of its own or a turn of the loop.
Future<Counterparty> CounterpartyNames::lookUpPeer(std::string peerId) {
  if (contacts_ == nullptr) return makeReadyFuture(keepPeer(std::move(peerId), std::nullopt));
  Future<std::optional<Contact>> finding;
  try {
    finding = contacts_->getContactByPeerId(peerId);
  } catch (const std::exception&) {
    return makeReadyFuture(keepPeer(std::move(peerId), std::nullopt));
  }
  if (!finding.isCompleted()) return lookUpPeerLater(std::move(peerId), std::move(finding));
  std::optional<std::string> name;
  // A failed lookup (no identity database open) shows the peer by its id.
  if (!finding.hasError()) name = contactName(finding.get());
  return makeReadyFuture(keepPeer(std::move(peerId), std::move(name)));
}

Future<Counterparty> CounterpartyNames::lookUpPeerLater(std::string peerId, Future<std::optional<Contact>> finding) {
  std::optional<std::string> name;
  try {
    name = contactName(co_await finding);
  } catch (const std::exception&) {
    name.reset();
  }
  co_return keepPeer(std::move(peerId), std::move(name));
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

Future<Counterparty> CounterpartyNames::lookUpIdentityKey(std::string identityKey) {
  Counterparty value = Counterparty::peer(identityKey);
  Future<std::optional<std::string>> finding = contactKeys_->contactOf(identityKey);
  const std::optional<std::string> peerId = co_await finding;
  if (peerId) {
    Future<Counterparty> naming = forPeer(*peerId);
    Counterparty contact = co_await naming;
    if (contact.kind == CounterpartyKind::contact) value = std::move(contact);
  }
  cache_[std::move(identityKey)] = value;
  co_return value;
}

std::string CounterpartyNames::shortPeer(const l10n::Catalogue& words, std::string_view peerId) {
  return l10n::shortPeer(words, peerId);
}

}  // namespace qm::app
