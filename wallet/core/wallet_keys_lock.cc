// WalletKeys: lock keys, kept in the secure store as one JSON object from
// address to WIF key under "wallet_lockkeys_" + wallet id.

#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "wallet/core/lock_keys.h"
#include "wallet/core/wallet_keys.h"

namespace qm::wallet {

namespace {

// The text of a secret that left wiped memory for a moment (JSON in and
// out); wiped before it is freed.
struct WipedText {
  std::string text;
  ~WipedText() { crypto::wipe(text.data(), text.size()); }
};

}  // namespace

Future<WalletKeys::LockKeyMap> WalletKeys::storedLockKeys(std::string walletId) {
  std::optional<crypto::SecretBytes> stored = co_await store_->getString(lockKeysKey(walletId));
  LockKeyMap keys;
  if (!stored || stored->empty()) co_return keys;
  // A parser's error could quote the text it stopped at, and that text is
  // key material: the failure names the entry instead.
  const std::string unreadable =
      "The lock keys of wallet " + walletId + " in secure storage are not a JSON object of texts";
  Value decoded;
  try {
    decoded = jsonDecode(secretTextView(*stored));
  } catch (const std::exception&) {
    throw StateError(unreadable);
  }
  if (!decoded.isMap()) throw StateError(unreadable);
  for (const auto& [address, wif] : decoded.asMap()) {
    if (!wif.isText()) throw StateError(unreadable);
    keys.emplace_back(address, secretText(wif.asText()));
  }
  co_return keys;
}

Future<crypto::PrivateKey> WalletKeys::lockKey(std::string walletId, std::string address) {
  const LockKeyMap keys = co_await storedLockKeys(walletId);
  for (const auto& [stored, wif] : keys) {
    if (stored == address) co_return bsv::fromWif(secretTextView(wif)).key;
  }
  throw StateError("Lock key " + address + " of wallet " + walletId + " is not in secure storage");
}

Future<WalletKeys::LockKeyAdded> WalletKeys::addLockKey(StatePtr state, const AddLockKeyCommand& command) {
  return addLockKeyOf(std::move(state), command.walletId(), command.wif);
}

Future<WalletKeys::LockKeyAdded> WalletKeys::addLockKeyOf(StatePtr state, std::string walletId,
                                                          crypto::SecretBytes wif) {
  if (state->walletType() == WalletType::xpub) {
    throw StateError("Wallet " + walletId + " is watch-only and cannot hold a lock key");
  }
  std::optional<bsv::WifKey> key;
  try {
    key = bsv::fromWif(secretTextView(wif));
  } catch (const Error& e) {
    // The parser names what is wrong, never the text it was given.
    throw ArgumentError("The lock key is not a WIF-encoded private key: " + e.toString());
  }
  if (bsv::NetworkName::isMainnet(state->networkType()) != (key->network == bsv::Network::mainnet)) {
    throw ArgumentError("The lock key is for another network than wallet " + walletId + " (" + state->networkType() +
                        ")");
  }
  LockKeyAdded result;
  result.address = p2pkh(key->key.publicKey(), *state);
  const bool adopted = LockKeys::lockKeyAddresses(state->bookMetadata()).contains(result.address);
  const bool elsewhere =
      state->addresses().containsKey(result.address) || state->watchAddresses().containsKey(result.address);
  if (!adopted && elsewhere) {
    throw StateError("The lock key's address " + result.address + " is already one of wallet " + walletId + "'s");
  }

  // The key is stored before its event is journaled, and written only when
  // the stored one differs.
  LockKeyMap keys = co_await storedLockKeys(walletId);
  bool same = false;
  bool replaced = false;
  for (auto& [address, storedWif] : keys) {
    if (address != result.address) continue;
    same = storedWif == wif;
    if (!same) storedWif = wif;
    replaced = true;
  }
  if (!same) {
    if (!replaced) keys.emplace_back(result.address, wif);
    ValueMapBuilder object;
    for (const auto& [address, storedWif] : keys) object.set(address, Value(std::string(secretTextView(storedWif))));
    WipedText json{jsonEncode(std::move(object).buildValue())};
    co_await store_->setString(lockKeysKey(walletId), secretText(json.text));
  }
  if (!adopted) {
    runtime::EventOptions options;
    options.version = static_cast<int>(state->version() + 1);
    result.events.push_back(
        std::make_shared<LockKeyAddedEvent>(walletId, LockKeyAddedFields{.address = result.address}, options));
  }
  co_return result;
}

}  // namespace qm::wallet
