/*
 * Turns the secrets of a wallet creation into a root address and stored entries, then turns those
 * entries back into signing keys and new addresses. Public entry points copy what they need out of
 * a command and hand it to private coroutines, whose by-value parameters stay alive across
 * suspensions. Signing requests narrow from address to key path to wallet kind, and HD requests
 * meet in hdPrivateKey, which shares or derives the root. New addresses for HD and xpub wallets
 * need only the account public key, which accountXpub reads or recovers. The held and kept roots
 * are shared state, so forgetting a wallet has to reach derivations still under way.
 */
#include "wallet/core/wallet_keys.h"

#include <any>
#include <utility>

#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/hex.h"
#include "wallet/core/address_book.h"
#include "wallet/core/lock_keys.h"
#include "wallet/core/type42_book.h"

namespace qm::wallet {

namespace {

Logger& logger() { return Logger::get("BitcoinWalletAggregate"); }

// Folds an unset secret and an empty one into the same empty value, so the creation code below
// needs only empty() to choose between kinds of material.
crypto::SecretBytes secretOrEmpty(const std::optional<crypto::SecretBytes>& value) {
  return value ? *value : crypto::SecretBytes();
}

// A stored but empty entry counts as missing, so callers report or pass over it and never hand an
// empty text to a key parser.
bool present(const std::optional<crypto::SecretBytes>& value) { return value && !value->empty(); }

// Gives no network when the metadata is unset, is not a map, or holds something other than text
// under the name. That absence is passed on to NetworkName::canonical, not refused here.
std::optional<std::string> hostNetwork(const std::optional<Value>& metadata) {
  if (!metadata || !metadata->isMap()) return std::nullopt;
  const Value* network = metadata->asMap().find("network");
  if (network == nullptr || !network->isText()) return std::nullopt;
  return network->asText();
}

std::string unsupportedType(WalletType type) { return "Unsupported wallet type: " + enumText(type); }

// The command's metadata entries that an event can carry: plain values and
// actor references; anything else stays with the command.
runtime::EventMetadata eventMetadataOf(const runtime::Metadata& metadata) {
  runtime::EventMetadata out;
  for (const auto& [key, any] : metadata) {
    // The pointer form of any_cast yields null on a mismatch and matches the exact type only,
    // without conversions. That is why int and std::int64_t, or std::string and const char*, need
    // separate branches; an entry of an unlisted type, such as an unsigned integer, is dropped
    // without an error.
    if (const auto* v = std::any_cast<Value>(&any)) {
      out.set(key, *v);
    } else if (const auto* s = std::any_cast<std::string>(&any)) {
      out.set(key, Value(*s));
    } else if (const auto* c = std::any_cast<const char*>(&any)) {
      out.set(key, Value(*c));
    } else if (const auto* b = std::any_cast<bool>(&any)) {
      out.set(key, Value(*b));
    } else if (const auto* i = std::any_cast<int>(&any)) {
      out.set(key, Value(*i));
    } else if (const auto* l = std::any_cast<std::int64_t>(&any)) {
      out.set(key, Value(*l));
    } else if (const auto* d = std::any_cast<double>(&any)) {
      out.set(key, Value(*d));
    } else if (const auto* r = std::any_cast<runtime::ActorRefPtr>(&any)) {
      out.set(key, *r);
    }
  }
  return out;
}

}  // namespace

WalletKeys::WalletKeys(std::shared_ptr<const SvCryptoService> crypto, std::shared_ptr<SecureStorage> store)
    : crypto_(std::move(crypto)), store_(std::move(store)), materialKey_(crypto::secureRandomSecret(32)) {}

std::string WalletKeys::p2pkh(const crypto::PublicKey& publicKey, const WalletState& state) const {
  return bsv::Address::fromPublicKey(publicKey, bsv::NetworkName::toAddressNetwork(state.networkType()), true)
      .toString();
}

// ---- creation ----

Future<WalletRoot> WalletKeys::walletRoot(std::shared_ptr<const CreateWalletCommand> command) {
  // The coroutine below owns copies of what it needs.
  return walletRootOf(hostNetwork(command->walletMetadata), secretOrEmpty(command->wif), secretOrEmpty(command->xpriv),
                      secretOrEmpty(command->mnemonic));
}

Future<WalletRoot> WalletKeys::walletRootOf(std::optional<std::string> network, crypto::SecretBytes wif,
                                            crypto::SecretBytes xpriv, crypto::SecretBytes phrase) const {
  // The network is settled before any key is looked at, because each branch either compares its
  // key with it or derives the address for it.
  WalletRoot root;
  root.networkName = bsv::NetworkName::canonical(network);
  const bsv::Network addressNetwork = bsv::NetworkName::toAddressNetwork(root.networkName);
  if (!wif.empty()) {
    const bsv::WifKey key = bsv::fromWif(secretTextView(wif));
    // Checked before an address is made: encoding the key for the wallet's network would otherwise
    // hide that the key was issued for another one.
    if (key.network != addressNetwork) throw StateError("WIF network type does not match wallet network type");
    root.rootAddress = bsv::Address::fromPublicKey(key.key.publicKey(), addressNetwork, true).toString();
    // A WIF is a single key with nothing to derive from, so xpub is left as it was. The
    // extended-key branches below set it.
    root.walletType = WalletType::wif;
    co_return root;
  }
  if (!xpriv.empty()) {
    const bsv::ExtendedPrivateKey key = bsv::ExtendedPrivateKey::fromString(secretTextView(xpriv));
    if (key.network() != addressNetwork) throw StateError("XPRIV network type does not match wallet network type");
    const bsv::ExtendedPublicKey account = key.publicKey();
    root.xpub = account.toString();
    // Index 0 on the receive chain defines the root address of an extended key. accountXpub
    // derives the same position later to test a recovered key, so the two must stay in step.
    root.rootAddress = crypto_->deriveAddress(account, 0, addressNetwork, AddressChain::receive);
    root.walletType = WalletType::xpriv;
    co_return root;
  }
  if (phrase.empty()) {
    throw StateError(
        "No key material: create a wallet from a mnemonic, an xpriv, a WIF or an xpub. libolvane generates none; "
        "make a mnemonic with the key service's mnemonic generator and have the app back it up.");
  }
  // The root of a phrase wallet comes from the empty pass phrase, whatever
  // pass phrase is stored for signing.
  const bsv::ExtendedPrivateKey master =
      co_await crypto_->mnemonicToHDPrivateKey(secretTextView(phrase), addressNetwork, "");
  // The account key is the master's own public key, with no hardened level between them. Its child
  // <chain>/<index> therefore matches the private key at m/<chain>/<index>.
  const bsv::ExtendedPublicKey account = master.publicKey();
  root.xpub = account.toString();
  root.rootAddress = crypto_->deriveAddress(account, 0, addressNetwork, AddressChain::receive);
  root.walletType = WalletType::hd;
  co_return root;
}

// Not a coroutine itself: the id and secrets are copied out before the call returns, so the
// command reference need not outlive the returned future.
Future<void> WalletKeys::storeKeyMaterial(const CreateWalletCommand& command,
                                          std::optional<std::string> hdPublicKeyXpub) {
  return storeKeyMaterialOf(command.walletId(), secretOrEmpty(command.wif), secretOrEmpty(command.xpriv),
                            secretOrEmpty(command.mnemonic), std::move(hdPublicKeyXpub));
}

Future<void> WalletKeys::storeKeyMaterial(std::shared_ptr<const CreateWalletCommand> command) {
  // Working out the root again also repeats its checks, so a network mismatch or absent material
  // throws before the store is touched. For a phrase wallet this costs another derivation from the
  // phrase.
  const WalletRoot root = co_await walletRoot(command);
  co_await storeKeyMaterial(*command, root.xpub);
}

Future<void> WalletKeys::storeKeyMaterialOf(std::string walletId, crypto::SecretBytes wif, crypto::SecretBytes xpriv,
                                            crypto::SecretBytes phrase, std::optional<std::string> hdPublicKeyXpub) {
  if (!wif.empty()) {
    co_await store_->setWIF(walletId, std::move(wif));
    // Returns before the account key is considered, so a WIF wallet gets no such entry even if the
    // caller passes an xpub.
    co_return;
  }
  if (!xpriv.empty()) {
    co_await store_->setXPriv(walletId, std::move(xpriv));
  } else if (!phrase.empty()) {
    co_await store_->setMnemonic(walletId, std::move(phrase));
  } else {
    // With no secret to store, the account key is not written either, even when one was given.
    co_return;
  }
  // Written after the secret it belongs to. If this write fails, the secret is already stored, and
  // the exception leaves the clean-up to the caller through removeKeyMaterial.
  if (hdPublicKeyXpub) co_await store_->setString(hdPubKeyKey(walletId), secretText(*hdPublicKeyXpub));
}

Future<void> WalletKeys::removeKeyMaterial(std::string walletId) {
  return removeKeyMaterial(std::move(walletId), "its creation was never journaled");
}

Future<void> WalletKeys::removeKeyMaterial(std::string walletId, std::string reason) {
  // Runs before the first co_await of this method, so a root derivation already under way sees the
  // raised counter and does not keep a root for material that is being deleted.
  forgetDerivedSecrets(walletId);
  // Running holders keep the record alive through their own shared pointers. A later hdPrivateKey
  // call no longer finds it and reads the store afresh.
  if (auto it = heldRoots_.find(walletId); it != heldRoots_.end()) heldRoots_.erase(it);
  // The temporary array lives for the whole loop, so the reference to each name stays valid across
  // the suspension below.
  for (const std::string& key : keyMaterialKeys(walletId)) {
    std::exception_ptr failure;
    try {
      co_await store_->delete_(key);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      logger().severe("Wallet " + walletId + ": could not remove " + key +
                      " from secure storage after creation failed (" + reason +
                      "); remove it manually before retrying: " + errorText(failure));
    }
  }
}

// ---- HD keys ----

Future<crypto::SecretBytes> WalletKeys::mnemonicPassphrase(std::string walletId) {
  // No stored pass phrase becomes an empty one, which is how BIP39 treats its absence. A failing
  // read is not caught, so it cannot be mistaken for that case.
  std::optional<crypto::SecretBytes> stored = co_await store_->getString(passphraseKey(walletId));
  co_return stored ? std::move(*stored) : crypto::SecretBytes();
}

void WalletKeys::forgetDerivedSecrets(const std::string& walletId) {
  // One counter serves all wallets. Forgetting one wallet while another is deriving also stops the
  // other's root from being kept, which costs only a later derivation.
  ++forgets_;
  // Erasing destroys the entry's SecretBytes, which wipe themselves.
  openRoots_.erase(walletId);
  forgetAnchorKeys(walletId);
}

// Rebuilds the master from its stored parts. A BIP32 master has depth 0, an all-zero parent
// fingerprint and child number 0, so the network, key and chain code are all that had to be kept.
bsv::ExtendedPrivateKey WalletKeys::OpenRoot::root() const {
  // The plain copy of the chain code sits in an array that wipes itself when the function returns.
  crypto::WipedArray<32> code;
  std::copy(chainCode.view().begin(), chainCode.view().end(), code.bytes.begin());
  return bsv::ExtendedPrivateKey(network, 0, bsv::Fingerprint{}, 0, code.bytes,
                                 crypto::PrivateKey::fromBytes(key.view()));
}

crypto::SecretBytes WalletKeys::rootMaterial(const crypto::SecretBytes& phrase,
                                             const crypto::SecretBytes& passphrase) const {
  // The phrase's length goes first, so no two pairs of texts share an input.
  const std::uint64_t length = phrase.size();
  std::array<std::uint8_t, 8> lengthBytes{};
  // Writes the length low byte first in a fixed eight bytes: 300 becomes 44, 1 and six zeros.
  // Without it, phrase "ab" with pass phrase "c" and phrase "a" with "bc" would both be hashed as
  // "abc"; the lengths 2 and 1 keep them apart.
  for (std::size_t i = 0; i < lengthBytes.size(); ++i) lengthBytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
  crypto::WipedArray<32> mac;
  const crypto::ByteView lengthView(lengthBytes.data(), lengthBytes.size());
  mac.bytes = crypto::hmacSha256(materialKey_.view(), {lengthView, phrase.view(), passphrase.view()});
  return crypto::SecretBytes(mac.view());
}

Future<bsv::ExtendedPrivateKey> WalletKeys::deriveHdPrivateKey(std::string walletId, StatePtr state) {
  // Taken before the first suspension, so that a forget during any of the store reads or the
  // derivation shows as a difference at the end.
  const std::uint64_t forgetsBefore = forgets_;
  // A stored xpriv wins over a stored phrase.
  std::optional<crypto::SecretBytes> xpriv = co_await store_->getXPriv(walletId);
  if (present(xpriv)) {
    // A root kept from a phrase is out of use once an xpriv is stored, so it is dropped instead of
    // lingering in memory.
    openRoots_.erase(walletId);
    co_return bsv::ExtendedPrivateKey::fromString(secretTextView(*xpriv));
  }
  std::optional<crypto::SecretBytes> phrase = co_await store_->getMnemonic(walletId);
  if (!present(phrase)) {
    // The phrase this root came from is gone, so the root must not outlive it.
    openRoots_.erase(walletId);
    throw StateError("No xpriv or mnemonic found for wallet " + walletId);
  }
  const crypto::SecretBytes passphrase = co_await mnemonicPassphrase(walletId);
  const bsv::Network network = bsv::NetworkName::toAddressNetwork(state->networkType());
  // The root is kept only beside a store that keeps the phrase in memory
  // anyway, and never for a deleted wallet.
  const bool keep = store_->holdsValuesInMemory() && !state->isDeleted();
  std::optional<crypto::SecretBytes> material;
  if (keep) {
    // The phrase and pass phrase are read from the store on each call that gets this far, even
    // when a root is kept. That is how a changed text is noticed; a match saves only the
    // derivation below.
    material = rootMaterial(*phrase, passphrase);
    if (auto it = openRoots_.find(walletId);
        it != openRoots_.end() && it->second.network == network && it->second.material == *material) {
      co_return it->second.root();
    }
  }
  bsv::ExtendedPrivateKey root =
      co_await crypto_->mnemonicToHDPrivateKey(secretTextView(*phrase), network, secretTextView(passphrase));
  // If forgets_ was 4 at the start and a removal made it 5 meanwhile, the caller still gets its
  // root, but nothing is put back into openRoots_.
  if (!keep || forgets_ != forgetsBefore) co_return root;
  const bsv::ChainCode& code = root.chainCode();
  // Replacing an entry wipes the one it replaces.
  openRoots_.insert_or_assign(walletId,
                              OpenRoot{.material = std::move(*material),
                                       .network = network,
                                       .key = root.privateKey().bytes(),
                                       .chainCode = crypto::SecretBytes(crypto::ByteView(code.data(), code.size()))});
  co_return root;
}

Future<bsv::ExtendedPrivateKey> WalletKeys::hdPrivateKey(std::string walletId, StatePtr state) {
  auto it = heldRoots_.find(walletId);
  // Outside withHdRoot there is no record to share, so each call goes through the store reads of
  // deriveHdPrivateKey itself.
  if (it == heldRoots_.end()) return deriveHdPrivateKey(std::move(walletId), std::move(state));
  HeldRoot& held = *it->second;
  // No suspension lies between the test and the assignment, so a second caller on the same loop
  // finds the future already set, even while it is unfinished. The first caller's state is the one
  // the shared root is derived with.
  if (!held.pending) held.pending = deriveHdPrivateKey(walletId, std::move(state));
  return *held.pending;
}

Future<crypto::PrivateKey> WalletKeys::privateKeyAtIndex(std::string walletId, std::int64_t index, StatePtr state,
                                                         AddressChain chain) {
  switch (state->walletType()) {
    case WalletType::wif: {
      std::optional<crypto::SecretBytes> wif = co_await store_->getWIF(walletId);
      if (!present(wif)) throw StateError("WIF not found for wallet " + walletId);
      // The index and chain are ignored: a WIF wallet has the same key at every position.
      co_return bsv::fromWif(secretTextView(*wif)).key;
    }
    case WalletType::xpriv:
    case WalletType::hd: {
      const bsv::ExtendedPrivateKey root = co_await hdPrivateKey(walletId, state);
      co_return co_await crypto_->derivePrivateKey(root, index, chain);
    }
    // An xpub wallet ends here too, since it has no private root to derive from.
    default:
      throw StateError(unsupportedType(state->walletType()));
  }
}

Future<crypto::PrivateKey> WalletKeys::privateKeyAt(std::string walletId, StatePtr state, KeyPath keyPath) {
  // The path's own address picks the lock key, and neither this branch nor the next looks at the
  // wallet kind first.
  if (const auto* lock = std::get_if<LockKeyPath>(&keyPath)) co_return co_await lockKey(walletId, lock->address);
  if (const auto* t42 = std::get_if<Type42KeyPath>(&keyPath)) {
    co_return co_await type42ChildKey(walletId, state, t42->derivation);
  }
  // Assumes that an HD path is the only kind left. std::get throws std::bad_variant_access for any
  // other, so a new kind of path needs its own branch above.
  const HdKeyPath hd = std::get<HdKeyPath>(keyPath);
  co_return co_await privateKeyAtIndex(walletId, hd.index, state, hd.chain);
}

Future<crypto::PrivateKey> WalletKeys::privateKeyForAddress(std::string address, std::string walletId, StatePtr state,
                                                            std::optional<KeyPath> keyPath) {
  // A recorded Type-42 address is signed for by its derivation, whatever
  // path the caller believes in.
  if (std::optional<Type42Derivation> recorded = Type42Book::addressDerivation(state->bookMetadata(), address)) {
    co_return co_await type42ChildKey(walletId, state, std::move(*recorded));
  }
  if (keyPath) {
    if (const auto* t42 = std::get_if<Type42KeyPath>(&*keyPath)) {
      co_return co_await type42ChildKey(walletId, state, t42->derivation);
    }
  }
  const bool lockPath = keyPath && std::holds_alternative<LockKeyPath>(*keyPath);
  // Either the path or the wallet's own list is enough to mark a lock key. The lookup then goes by
  // the address asked for, not by the one inside the path.
  if (lockPath || LockKeys::lockKeyAddresses(state->bookMetadata()).contains(address)) {
    co_return co_await lockKey(walletId, address);
  }
  switch (state->walletType()) {
    case WalletType::wif: {
      std::optional<crypto::SecretBytes> wif = co_await store_->getWIF(walletId);
      if (!present(wif)) throw StateError("WIF not found for wallet " + walletId);
      co_return bsv::fromWif(secretTextView(*wif)).key;
    }
    case WalletType::xpub:
      // Lock-key addresses were answered above, so this refusal does not touch them, even in an
      // xpub wallet.
      throw StateError("Cannot retrieve private key: Wallet is watch-only (XPUB)");
    case WalletType::xpriv:
    case WalletType::hd: {
      // Points into the keyPath parameter, which lives in the coroutine frame and so outlasts the
      // suspension below.
      const HdKeyPath* hd = keyPath ? std::get_if<HdKeyPath>(&*keyPath) : nullptr;
      std::int64_t index = 0;
      if (hd != nullptr) {
        index = hd->index;
      } else if (state->rootAddress() != address) {
        if (!state->addresses().containsKey(address)) {
          throw StateError("Address " + address + " not found in wallet state");
        }
        const ValueMap indices = AddressBook::addressIndices(state->bookMetadata());
        if (const Value* recorded = indices.find(address); recorded != nullptr) index = recorded->asInt();
      }
      // Index and chain come from the same side: both from the path when there is an HD one.
      // Otherwise the chain is the one the address book gives for the address.
      const AddressChain chain = hd != nullptr ? hd->chain : AddressBook::chainOf(*state, address);
      co_return co_await privateKeyAtIndex(walletId, index, state, chain);
    }
  }
  throw StateError(unsupportedType(state->walletType()));
}

// Gives the candidate as text without checking it against the wallet; an absent entry is no value,
// and a failed read or parse throws. accountXpub relies on that difference to decide between going
// on quietly, logging and stopping.
Future<std::optional<std::string>> WalletKeys::candidateXpub(std::string walletId, StatePtr state, std::string source) {
  if (source == KeyMaterialNames::xpubKey(walletId)) {
    std::optional<crypto::SecretBytes> xpub = co_await store_->getXPub(walletId);
    if (!present(xpub)) co_return std::nullopt;
    co_return std::string(secretTextView(*xpub));
  }
  if (source == KeyMaterialNames::xprivKey(walletId)) {
    std::optional<crypto::SecretBytes> xpriv = co_await store_->getXPriv(walletId);
    if (!present(xpriv)) co_return std::nullopt;
    co_return bsv::ExtendedPrivateKey::fromString(secretTextView(*xpriv)).publicKey().toString();
  }
  // Reached by elimination: any source name not matched above is treated as the phrase, so a new
  // source needs its own branch before this line.
  std::optional<crypto::SecretBytes> phrase = co_await store_->getMnemonic(walletId);
  if (!present(phrase)) co_return std::nullopt;
  const crypto::SecretBytes passphrase = co_await mnemonicPassphrase(walletId);
  const bsv::ExtendedPrivateKey master = co_await crypto_->mnemonicToHDPrivateKey(
      secretTextView(*phrase), bsv::NetworkName::toAddressNetwork(state->networkType()), secretTextView(passphrase));
  co_return master.publicKey().toString();
}

// Reads the stored key first and walks the other sources only when it is missing or empty. A
// recovered key has to parse and derive an address, and must match the root address when the state
// has one, before it is written back and returned.
Future<bsv::ExtendedPublicKey> WalletKeys::accountXpub(std::string walletId, StatePtr state) {
  const std::string key = hdPubKeyKey(walletId);
  // Once written, the account key is trusted as it is.
  std::optional<crypto::SecretBytes> stored = co_await store_->getString(key);
  if (present(stored)) co_return bsv::ExtendedPublicKey::fromString(secretTextView(*stored));

  const bsv::Network network = bsv::NetworkName::toAddressNetwork(state->networkType());
  const std::string sources[] = {KeyMaterialNames::xpubKey(walletId), KeyMaterialNames::xprivKey(walletId),
                                 KeyMaterialNames::mnemonicKey(walletId)};
  for (const std::string& source : sources) {
    std::optional<std::string> candidate;
    // The exception is carried out of the handler so that what follows can choose between
    // rethrowing it and moving on to the next source.
    std::exception_ptr failure;
    try {
      candidate = co_await candidateXpub(walletId, state, source);
    } catch (...) {
      failure = std::current_exception();
    }
    // A keychain that is locked, or could not be read, holds the sources
    // still: it is said as it is, not as key material that is missing, and
    // nothing is recovered past a source it could not read.
    if (isSecureStorageReadFailure(failure)) std::rethrow_exception(failure);
    if (failure) {
      logger().warning("Wallet " + walletId + ": " + source + " did not yield an account xpub: " + errorText(failure));
      continue;
    }
    // An entry that is simply absent is passed over without a log line, unlike one that failed.
    if (!candidate) continue;

    std::optional<bsv::ExtendedPublicKey> account;
    std::string derived;
    try {
      account = bsv::ExtendedPublicKey::fromString(*candidate);
      // Derives the position that walletRootOf used for the root address, so equal strings show
      // that the candidate belongs to this wallet.
      derived = crypto_->deriveAddress(*account, 0, network, AddressChain::receive);
    } catch (...) {
      logger().warning("Wallet " + walletId + ": the account xpub recovered from " + source +
                       " does not derive an address: " + errorText(std::current_exception()));
      continue;
    }
    // A mismatch ends the search instead of trying the next source. Going on could hand out
    // addresses whose keys the stored material does not yield.
    if (state->rootAddress() && derived != *state->rootAddress()) {
      throw StateError("Wallet " + walletId + ": the account xpub recovered from " + source + " derives root address " +
                       derived + ", but the wallet was created with " + *state->rootAddress() +
                       ". The key material belongs to a different wallet, or the BIP39 passphrase it was created "
                       "with (wallet_passphrase_" +
                       walletId + ") is missing. Restore " + key +
                       ", or the passphrase, before generating another address: an address derived from this key "
                       "could not be signed for.");
    }
    logger().warning("Wallet " + walletId + ": " + key + " was missing; recovered the account xpub from " + source +
                     " and verified it against the wallet root address. Restoring the key.");
    std::exception_ptr writeFailure;
    try {
      co_await store_->setString(key, secretText(*candidate));
    } catch (...) {
      writeFailure = std::current_exception();
    }
    // The key has already been recovered, so a failed write does not fail the caller. The entry
    // stays missing and the next call walks the sources again.
    if (writeFailure) {
      logger().severe("Wallet " + walletId + ": could not restore " + key +
                      "; the recovery will run again next time: " + errorText(writeFailure));
    }
    co_return *account;
  }
  // Reached only when each source was absent, failed for a reason other than an unreadable store,
  // or gave a key that derives no address.
  throw StateError("Wallet " + walletId + ": no account xpub. " + key +
                   " is not in secure storage and none of wallet_xpub_" + walletId + ", wallet_xpriv_" + walletId +
                   " or wallet_mnemonic_" + walletId +
                   " could supply it. The wallet cannot derive another address until its key material is restored; "
                   "its existing addresses and their coin are untouched.");
}

// Takes copies of the command's fields, id and metadata before returning, since the coroutine
// below may still be running when the command reference is gone.
Future<WalletKeys::Events> WalletKeys::generateAddress(StatePtr state, const GenerateAddressCommand& command) {
  return generateAddressOf(std::move(state), command.walletId(), command, command.givenCorrelationId(),
                           eventMetadataOf(*command.metadata()));
}

Future<WalletKeys::Events> WalletKeys::generateAddressOf(StatePtr state, std::string walletId,
                                                         GenerateAddressFields fields,
                                                         std::optional<std::string> correlationId,
                                                         runtime::EventMetadata metadata) {
  if (!state->isCreated()) throw StateError("Cannot generate address for non-existent wallet");
  // Only the exact text "change" selects the change chain; any other purpose is kept as a label on
  // the event and leaves the choice to the wallet kind.
  const bool change = fields.purpose == "change";
  runtime::EventOptions options;
  options.metadata = std::move(metadata);
  // The event takes the version after the state's: a state at version 7 gives an event at version
  // 8.
  options.version = static_cast<int>(state->version() + 1);

  // A WIF wallet has one address, so each request names the root address again at index 0. A
  // "change" purpose alters only the chain noted on the event.
  if (state->walletType() == WalletType::wif) {
    if (!state->rootAddress()) throw StateError("WIF wallet has no root address");
    std::optional<std::string> publicKeyHex;
    // The secret is read only when the public key is asked for; naming the address alone needs
    // nothing from the store.
    if (fields.includePublicKey) {
      std::optional<crypto::SecretBytes> wif = co_await store_->getWIF(walletId);
      if (!present(wif)) throw StateError("WIF not found for wallet " + walletId);
      publicKeyHex = bsv::fromWif(secretTextView(*wif)).key.publicKey().toHex();
    }
    AddressGeneratedFields event{.address = *state->rootAddress(),
                                 .derivationIndex = 0,
                                 .label = fields.label,
                                 .purpose = fields.purpose,
                                 .publicKeyHex = std::move(publicKeyHex),
                                 .chain = change ? AddressChain::change : AddressChain::receive,
                                 .correlationId = std::move(correlationId)};
    co_return Events{std::make_shared<AddressGeneratedEvent>(walletId, std::move(event), std::move(options))};
  }

  const bsv::ExtendedPublicKey account = co_await accountXpub(walletId, state);
  // Change wins over the wallet kind, so an xpub wallet uses the delegated chain only for its
  // other addresses. An xpriv or phrase wallet uses the receive chain there.
  const AddressChain chain = change                                    ? AddressChain::change
                             : state->walletType() == WalletType::xpub ? AddressChain::delegated
                                                                       : AddressChain::receive;
  // Change addresses count separately from the rest. With a next change index of 2 and
  // nextDerivationIndex at 5, a change request takes 2 and any other takes 5. Two calls on the
  // same state name the same address, so the first event must be applied before the next request.
  const std::int64_t index =
      chain == AddressChain::change ? AddressBook::nextChangeIndex(*state) : state->nextDerivationIndex();
  const std::string address =
      crypto_->deriveAddress(account, index, bsv::NetworkName::toAddressNetwork(state->networkType()), chain);
  std::optional<std::string> publicKeyHex;
  if (fields.includePublicKey) {
    // Follows the same chain and index as the address above, so the hex belongs to that address. A
    // public key has no hardened children in BIP32, so the index must stay below 2147483648.
    const auto child = account.deriveChild(static_cast<std::uint32_t>(addressChainNumber(chain)))
                           .deriveChild(static_cast<std::uint32_t>(index));
    publicKeyHex = child.publicKey().toHex();
  }
  // Generated HD addresses carry a bare UUID as event id.
  options.eventId = crypto::uuidV4();
  AddressGeneratedFields event{.address = address,
                               .derivationIndex = index,
                               .label = fields.label,
                               .purpose = fields.purpose,
                               .publicKeyHex = std::move(publicKeyHex),
                               .chain = chain,
                               .correlationId = std::move(correlationId)};
  co_return Events{std::make_shared<AddressGeneratedEvent>(walletId, std::move(event), std::move(options))};
}

}  // namespace qm::wallet
