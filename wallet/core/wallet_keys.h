#pragma once

// `WalletKeys`: the wallet aggregate's book of key material, and the only
// part of the aggregate that reads or writes a wallet's secrets in the
// secure store. It decides a new wallet's kind and root address, stores the
// material a creation carries, turns stored material into signing keys (HD
// children of a phrase or an extended private key, the key of a WIF wallet,
// lock keys, Type-42 children of anchor keys), recovers the account public
// key new addresses come from, derives anchor and payer keys, and removes a
// wallet's material again when its creation fails.
//
// It journals nothing: every operation is given the current state and
// answers with the events the aggregate journals. Its in-memory state is
// lost on restart and never needed again:
//   - held roots: while an operation holds a wallet's HD root
//     (`withHdRoot`), the root is derived once and shared by every caller
//     until the last holder finishes, so a transaction with many inputs
//     derives it once;
//   - open roots: over a store that keeps the values it serves in memory
//     (`SecureStorage::holdsValuesInMemory`), a phrase wallet's HD root is
//     derived from the phrase once and kept, in wiped memory, while the
//     stored phrase and pass phrase are those it came from (an HMAC of them
//     under a key of this book's own is kept, never the texts) and the
//     network is the state's, so a payment does not stretch the phrase
//     again. It is wiped when the wallet is deleted, when its aggregate
//     stops (`forgetDerivedSecrets`), when its key material is removed, and
//     replaced when the phrase or pass phrase changes; a deleted wallet's
//     root is never kept. A store that keeps nothing has the root derived
//     for every operation;
//   - the anchor-key cache: "<wallet id>/<context hex>" to the pending or
//     finished derivation of the anchor key, used for 300 seconds of the
//     loop's clock after the derivation started.
//
// Secrets never leave the book as text: no error, reply or log line shows a
// phrase, a pass phrase, a WIF key, an extended private key or a lock key.
// The parsers underneath fail with texts that name the fault and never the
// input, and the book adds no input to them.
//
// Refusals are StateErrors (ArgumentErrors where the command's own data is
// wrong) thrown before anything is written or journaled; failures of the
// store propagate as the store raised them unless an operation says it logs
// and passes over them. A read the store could not make (locked, or could
// not be read: isSecureStorageReadFailure) is never passed over nor taken
// for a missing key: nothing is derived, signed or written from it (an
// empty pass phrase in place of one that did not read would derive another
// wallet's keys; no lock keys in place of the stored ones would write over
// them). Logs go to the logger "BitcoinWalletAggregate".

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/secret.h"
#include "platform/log/duration.h"
#include "runtime/event.h"
#include "wallet/core/key_material_names.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_key_book.h"
#include "wallet/model/address_chain.h"
#include "wallet/model/brc100_request.h"
#include "wallet/model/key_path.h"
#include "wallet/model/secure_storage.h"
#include "wallet/model/sv_crypto_service.h"
#include "wallet/model/type42_derivation.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

class WalletKeys : public WalletKeyBook {
 public:
  using WalletKeyBook::AddressesRecorded;
  using WalletKeyBook::AnchorKeyIssue;
  using WalletKeyBook::AnchorSignature;
  using WalletKeyBook::Events;
  using WalletKeyBook::LockKeyAdded;
  using WalletKeyBook::StatePtr;
  using WalletKeyBook::Type42DestinationsRecorded;

  // How long a derived anchor key is used from the cache.
  static constexpr Duration kAnchorKeyLifetime = Duration::seconds(300);

  WalletKeys(std::shared_ptr<const SvCryptoService> crypto, std::shared_ptr<SecureStorage> store);
  WalletKeys(const WalletKeys&) = delete;
  WalletKeys& operator=(const WalletKeys&) = delete;

  // ---- names of the key-material entries ----

  static std::string hdPubKeyKey(std::string_view walletId) { return KeyMaterialNames::hdPubKeyKey(walletId); }
  static std::string passphraseKey(std::string_view walletId) { return KeyMaterialNames::passphraseKey(walletId); }
  static std::string lockKeysKey(std::string_view walletId) { return KeyMaterialNames::lockKeysKey(walletId); }
  static std::array<std::string, 7> keyMaterialKeys(std::string_view walletId) {
    return KeyMaterialNames::keyMaterialKeys(walletId);
  }

  // ---- creation ----

  // The network (the host metadata's "network", canonical), kind, root
  // address and account key (`xpub`) of a creation: a non-empty WIF wins,
  // then an xpriv, then the phrase (with the empty pass phrase). StateErrors:
  // "WIF network type does not match wallet network type", "XPRIV network
  // type does not match wallet network type", and "No key material: ..."
  // when all three are empty; a key that does not parse fails with its
  // parser's FormatError, which never quotes the key. Reads nothing from the
  // store.
  Future<WalletRoot> walletRoot(std::shared_ptr<const CreateWalletCommand> command) override;
  // Writes the one secret the command carries (WIF, else xpriv, else phrase;
  // nothing when all are empty) and, after an xpriv or a phrase, the account
  // key under hdPubKeyKey when one is given. A failing write propagates.
  Future<void> storeKeyMaterial(const CreateWalletCommand& command, std::optional<std::string> hdPublicKeyXpub);
  // As above, with the account key of walletRoot (computed again).
  Future<void> storeKeyMaterial(std::shared_ptr<const CreateWalletCommand> command) override;
  // Forgets the wallet's cached anchor keys and held root, then deletes its
  // seven entries in keyMaterialKeys order; each failing delete is a SEVERE
  // line naming the reason, and the next is tried. Never fails.
  Future<void> removeKeyMaterial(std::string walletId, std::string reason);
  // As above, for a creation whose events never reached the journal.
  Future<void> removeKeyMaterial(std::string walletId) override;
  // Wipes the wallet's open root and cached anchor keys; a derivation still
  // running keeps nothing it finishes.
  void forgetDerivedSecrets(const std::string& walletId) override;
  // Whether an open root of the wallet is kept (for tests).
  bool holdsOpenRoot(std::string_view walletId) const { return openRoots_.contains(walletId); }

  // ---- HD keys ----

  // The stored pass phrase of the wallet's phrase, empty when none; a read
  // that could not be made fails as the store failed.
  Future<crypto::SecretBytes> mnemonicPassphrase(std::string walletId);

  // Runs `body` while holding the wallet's HD root: overlapping holders of
  // one wallet share one derivation of the root, dropped when the last
  // holder finishes (also when a body fails; its failure is rethrown).
  template <class T>
  Future<T> withHdRoot(std::string walletId, std::function<Future<T>()> body);

  // The key of HD wallet key m/<chain>/<index>, or the key of a WIF wallet.
  // StateErrors "WIF not found for wallet <id>", "No xpriv or mnemonic found
  // for wallet <id>", "Unsupported wallet type: WalletType.xpub".
  Future<crypto::PrivateKey> privateKeyAtIndex(std::string walletId, std::int64_t index, StatePtr state,
                                               AddressChain chain);
  // The key a key path names: a lock key, a Type-42 child key, or an HD key.
  Future<crypto::PrivateKey> privateKeyAt(std::string walletId, StatePtr state, KeyPath keyPath);
  // The key that controls an address of the wallet, first rule that applies:
  // a recorded Type-42 address (before any key path), a Type-42 key path, a
  // lock key (by path or address), then by kind: a WIF wallet's one key; an
  // xpub wallet is refused; an HD wallet's key at the path's index and chain,
  // or at the address's recorded index and chain.
  Future<crypto::PrivateKey> privateKeyForAddress(std::string address, std::string walletId, StatePtr state,
                                                  std::optional<KeyPath> keyPath = std::nullopt);
  // The account public key: the stored one, trusted as it is; otherwise
  // recovered from the stored xpub, xpriv or phrase (in that order), checked
  // against the root address and written back. A source that does not yield
  // one is passed over; a read the store could not make fails it.
  Future<bsv::ExtendedPublicKey> accountXpub(std::string walletId, StatePtr state);
  // The one AddressGeneratedEvent naming the wallet's next address. Advances
  // nothing: the indices move when the event is applied.
  Future<Events> generateAddress(StatePtr state, const GenerateAddressCommand& command) override;

  // ---- Type-42: anchor keys, payer keys, destinations ----

  // The anchor private key of a context given as hex, from the cache when it
  // was derived less than 300 seconds ago.
  Future<crypto::PrivateKey> anchorKey(std::string walletId, StatePtr state, std::string contextHex);
  // The private key of a Type-42 address the wallet receives on.
  Future<crypto::PrivateKey> type42ChildKey(std::string walletId, StatePtr state, Type42Derivation derivation);
  Future<AnchorKeyIssue> issueAnchorKey(StatePtr state, const IssueAnchorKeyCommand& command) override;
  // The deterministic ECDSA signature of SHA-256 of the command's data with
  // the anchor key of its context, made by the key service.
  Future<AnchorSignature> signWithAnchorKey(StatePtr state, const SignWithAnchorKeyCommand& command) override;
  Future<std::shared_ptr<const Type42DestinationDerivedEvent>> deriveType42Destination(
      StatePtr state, const DeriveType42DestinationCommand& command) override;
  Future<Type42DestinationsRecorded> recordType42Destinations(StatePtr state,
                                                              const RecordType42DestinationsCommand& command) override;
  Future<AddressesRecorded> recordType42Addresses(StatePtr state, const RecordType42AddressesCommand& command) override;
  Future<AddressesRecorded> recordDelegatedAddresses(StatePtr state,
                                                     const RecordDelegatedAddressesCommand& command) override;
  // A BRC-100 key operation under the anchor key of the command's context.
  // Every operation but getPublicKey is refused when its child key would be
  // a payment key: "<operation> under [<level>, <name>], key <keyID>, would
  // use a payment spend key: refused".
  Future<Brc100KeyResult> brc100KeyOperation(StatePtr state, const Brc100KeyOperationCommand& command) override;

  // "m/3'/1'/<index>'".
  static std::string payerKeyPath(std::int64_t index);
  // Drops every cached anchor key of the wallet.
  void forgetAnchorKeys(std::string_view walletId);

  // ---- lock keys ----

  // Adopts a lock key: the WIF goes to the store (written before the event
  // is journaled, and only when it differs from the stored one), its address
  // into one LockKeyAddedEvent unless it is a lock-key address already.
  Future<LockKeyAdded> addLockKey(StatePtr state, const AddLockKeyCommand& command) override;
  // The stored lock key of an address; StateError "Lock key <address> of
  // wallet <id> is not in secure storage" when there is none.
  Future<crypto::PrivateKey> lockKey(std::string walletId, std::string address);

 private:
  struct HeldRoot {
    int holds = 0;
    std::optional<Future<bsv::ExtendedPrivateKey>> pending;
  };
  // A master key in wiped memory, with what it was derived from.
  struct OpenRoot {
    crypto::SecretBytes material;  // HMAC of the phrase and pass phrase under materialKey_
    bsv::Network network;
    crypto::SecretBytes key;        // the master's private key
    crypto::SecretBytes chainCode;  // and its chain code
    bsv::ExtendedPrivateKey root() const;
  };
  struct CachedAnchorKey {
    Duration at;
    Future<crypto::PrivateKey> key;
  };
  using LockKeyMap = std::vector<std::pair<std::string, crypto::SecretBytes>>;

  Future<WalletRoot> walletRootOf(std::optional<std::string> network, crypto::SecretBytes wif,
                                  crypto::SecretBytes xpriv, crypto::SecretBytes phrase) const;
  Future<void> storeKeyMaterialOf(std::string walletId, crypto::SecretBytes wif, crypto::SecretBytes xpriv,
                                  crypto::SecretBytes phrase, std::optional<std::string> hdPublicKeyXpub);
  Future<bsv::ExtendedPrivateKey> deriveHdPrivateKey(std::string walletId, StatePtr state);
  Future<bsv::ExtendedPrivateKey> hdPrivateKey(std::string walletId, StatePtr state);
  // The HMAC under materialKey_ naming a phrase and its pass phrase.
  crypto::SecretBytes rootMaterial(const crypto::SecretBytes& phrase, const crypto::SecretBytes& passphrase) const;
  std::string p2pkh(const crypto::PublicKey& publicKey, const WalletState& state) const;
  Future<Events> generateAddressOf(StatePtr state, std::string walletId, GenerateAddressFields fields,
                                   std::optional<std::string> correlationId, runtime::EventMetadata metadata);
  Future<std::optional<std::string>> candidateXpub(std::string walletId, StatePtr state, std::string source);

  void requireType42Keys(const std::string& walletId, const WalletState& state, std::string_view what) const;
  Future<crypto::PrivateKey> type42Key(std::string walletId, StatePtr state, std::string path, std::string what);
  Future<crypto::PrivateKey> deriveAnchorKey(std::string walletId, StatePtr state, std::string contextHex);
  Future<AnchorKeyIssue> issueAnchorKeyOf(StatePtr state, std::string walletId, crypto::Bytes context);
  Future<AnchorSignature> signWithAnchorKeyOf(StatePtr state, std::string walletId, crypto::Bytes context,
                                              crypto::Bytes data);
  Future<std::shared_ptr<const Type42DestinationDerivedEvent>> deriveType42DestinationOf(
      StatePtr state, std::string walletId, DeriveType42DestinationFields fields);
  Future<Type42DestinationsRecorded> recordType42DestinationsOf(StatePtr state, std::string walletId,
                                                                std::vector<Type42Derivation> derivations);
  Future<AddressesRecorded> recordType42AddressesOf(StatePtr state, std::string walletId,
                                                    std::vector<Type42Derivation> derivations);
  Future<Type42Derivation> resolveAnchor(std::string walletId, StatePtr state, Type42Derivation derivation);
  Future<AddressesRecorded> recordDelegatedAddressesOf(StatePtr state, std::string walletId,
                                                       std::vector<std::int64_t> indices);
  Future<Brc100KeyResult> brc100KeyOperationOf(StatePtr state, std::string walletId, crypto::Bytes context,
                                               Brc100KeyRequest request);
  static std::string randomBase64();

  Future<LockKeyAdded> addLockKeyOf(StatePtr state, std::string walletId, crypto::SecretBytes wif);
  Future<LockKeyMap> storedLockKeys(std::string walletId);

  std::shared_ptr<const SvCryptoService> crypto_;
  std::shared_ptr<SecureStorage> store_;
  std::map<std::string, std::shared_ptr<HeldRoot>, std::less<>> heldRoots_;
  std::map<std::string, OpenRoot, std::less<>> openRoots_;
  // Keys the material HMACs: random per book, so what is kept names no
  // phrase outside this process.
  crypto::SecretBytes materialKey_;
  // Counts forgetDerivedSecrets calls, so a derivation that overlapped one
  // keeps nothing.
  std::uint64_t forgets_ = 0;
  std::map<std::string, std::shared_ptr<CachedAnchorKey>, std::less<>> anchorKeys_;
};

template <class T>
Future<T> WalletKeys::withHdRoot(std::string walletId, std::function<Future<T>()> body) {
  std::shared_ptr<HeldRoot> held;
  if (auto it = heldRoots_.find(walletId); it != heldRoots_.end()) {
    held = it->second;
  } else {
    held = std::make_shared<HeldRoot>();
    heldRoots_.emplace(walletId, held);
  }
  ++held->holds;
  // Let go of the root whichever way the body ends; only the last holder
  // removes the record, and only while it is still this wallet's record
  // (removeKeyMaterial may have dropped it meanwhile).
  const auto release = [this, walletId, held] {
    const int before = held->holds--;
    if (before == 1) {
      auto it = heldRoots_.find(walletId);
      if (it != heldRoots_.end() && it->second == held) heldRoots_.erase(it);
    }
  };
  std::exception_ptr failure;
  std::optional<detail::Stored<T>> result;
  try {
    Future<T> running = body();
    if constexpr (std::is_void_v<T>) {
      co_await running;
      result.emplace();
    } else {
      result.emplace(co_await running);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  release();
  if (failure) std::rethrow_exception(failure);
  if constexpr (std::is_void_v<T>) {
    co_return;
  } else {
    co_return std::move(*result);
  }
}

}  // namespace qm::wallet
