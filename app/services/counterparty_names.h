#pragma once

// `CounterpartyNames`: who the other side of each transaction was, for the
// lists. Peers are named from the contacts, own wallets from the wallet
// database. A payer known only by its BRC-100 identity key (a payment taken
// from a message box) is named as the contact that publishes that key, when
// the instance has the contacts' keys to ask; otherwise, and when no
// contact does, it reads as the short form of the key. Every answer is kept
// for the life of the instance (a failed lookup too), so screens make one
// instance per load of a list and a rename shows at the next load.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/models/counterparty.h"
#include "platform/async/future.h"

namespace qm::l10n {
class Catalogue;
}

namespace qm::app {

class ContactIdentityKeys;
class ContactService;
struct Contact;
struct TransactionInfo;

class CounterpartyNames final : public CounterpartyResolver {
 public:
  // The stored name of a wallet, none when there is no such wallet; may fail
  // (no wallet database open), which counts as no name.
  using StoredWalletName = std::function<Future<std::optional<std::string>>(std::string walletId)>;

  // By default wallet names come from the process's open wallet database.
  // Without `contactKeys` an identity key is never a contact's. The
  // instance must outlive the lookups it starts.
  explicit CounterpartyNames(std::shared_ptr<ContactService> contacts, StoredWalletName storedWalletName = nullptr,
                             std::shared_ptr<ContactIdentityKeys> contactKeys = nullptr);

  // An own wallet for a "self:" marker, else for a marker that is an
  // identity key the contact that publishes it (the key's peer form when
  // none does), else a peer for a non-empty marker, else unknown without an
  // address, else the address without "hodlocker:".
  Future<Counterparty> resolve(std::optional<std::string> address, std::optional<std::string> marker) override;
  // The transaction's counterparty address and marker, resolved.
  Future<Counterparty> forTransaction(const TransactionInfo& transaction);
  // A contact under its own name (Contact::ownName), else the peer form (a
  // contact without a name of its own too); a failed lookup gives the peer
  // form.
  Future<Counterparty> forPeer(std::string peerId) override;
  // The own wallet with its stored name, none when it has none or the name
  // cannot be read.
  Future<Counterparty> forOwnWallet(std::string walletId);

  // The display text of a bare peer id: the text of its peer form.
  static std::string shortPeer(const l10n::Catalogue& words, std::string_view peerId);

 private:
  Future<Counterparty> lookUpPeer(std::string peerId);
  Future<Counterparty> lookUpPeerLater(std::string peerId, Future<std::optional<Contact>> finding);
  // Keeps and gives the answer for a peer: a contact under `name`, else the
  // peer form.
  Counterparty keepPeer(std::string peerId, std::optional<std::string> name);
  Future<Counterparty> lookUpOwnWallet(std::string walletId, std::string key);
  // Keeps and gives the answer for an identity key: the contact publishing
  // it, else the key's peer form.
  Future<Counterparty> lookUpIdentityKey(std::string identityKey);
  // The cached answer under `key`, or null.
  const Counterparty* cached(std::string_view key) const;

  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };

  std::shared_ptr<ContactService> contacts_;
  StoredWalletName storedWalletName_;
  std::shared_ptr<ContactIdentityKeys> contactKeys_;
  // Peer id, identity key, or "self:" + wallet id, to the answer.
  std::unordered_map<std::string, Counterparty, KeyHash, std::equal_to<>> cache_;
};

}  // namespace qm::app
