/*
 * Signs transactions with the keys of a wallet, as coroutines that wait for key lookups. For a
 * whole transaction it first plans each listed input, choosing keys and an unlocking script
 * builder by script type, then signs, writes the scripts and runs the interpreter over the result.
 * A memo shared by the steps of one call keeps the same address and path from being looked up
 * twice. Two smaller entry points return a bare signature for a single input and do not run the
 * interpreter. Problems surface as exceptions, so a caller never receives a partly signed
 * transaction.
 */
#include "wallet/core/wallet_transaction_signer.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <utility>

#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/sighash.h"
#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"
#include "wallet/core/book_support.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/model/output_ownership.h"
#include "wallet/model/script_type_registry.h"
#include "wallet/model/text_helpers.h"
#include "wallet/model/wallet_balances.h"

namespace qm::wallet {

namespace {

// The coin's locking script; the P2PKH script of its address when the coin
// carries none (as the size estimate counts it).
bsv::TxOutput spentOutputOf(const BitcoinUtxo& utxo, const std::string& key) {
  // The FORKID digest commits to the spent amount as 64 bits, so an amount without such a form
  // stops here instead of being signed over in a truncated form.
  const std::optional<std::uint64_t> amount = utxo.satoshis.tryToUint64();
  if (!amount) throw StateError("UTXO " + key + " has an amount of " + utxo.satoshis.toString() + " sats");
  return bsv::TxOutput{*amount, lockingScriptOf(utxo)};
}

// The range is tested before the cast, which would otherwise wrap silently: 4294967361 would turn
// into 65, and -1 into 4294967295.
std::uint32_t hashTypeOf(std::int64_t sighashType) {
  if (sighashType < 0 || sighashType > std::numeric_limits<std::uint32_t>::max()) {
    throw ArgumentError::value(std::to_string(sighashType), "sighashType", "not a sighash type");
  }
  return static_cast<std::uint32_t>(sighashType);
}

// The entry points run this before they parse the raw transaction. The caller supplies the text
// for a wallet that was never created, so that each operation reports its own; an xpub wallet has
// no private keys to sign with.
void requireSigningWallet(const WalletState& state, const std::string& missing) {
  if (!state.isCreated()) throw StateError(missing);
  if (state.walletType() == WalletType::xpub) throw StateError("Signing not supported for watch-only wallets");
}

// Narrows the output index to the 32 bits an outpoint has, and refuses a value that would wrap.
// The txid goes through hashFromDisplayHex because the coin keeps it as display text while the
// outpoint holds a hash.
bsv::OutPoint outPointOf(const BitcoinUtxo& utxo) {
  if (utxo.vout < 0 || utxo.vout > std::numeric_limits<std::uint32_t>::max()) {
    throw StateError("UTXO " + utxo.key() + " has no valid output index");
  }
  return bsv::OutPoint{.txid = bsv::hashFromDisplayHex(utxo.txid), .index = static_cast<std::uint32_t>(utxo.vout)};
}

}  // namespace

WalletTransactionSigner::WalletTransactionSigner(std::shared_ptr<WalletKeys> keys) : keys_(std::move(keys)) {}

// Fails early, with the coin and address named, when the derived key cannot open the script. Both
// encodings of the public key are hashed, since the same key gives a different hash for each and a
// coin may be locked to either.
void WalletTransactionSigner::requireKeyForP2pkh(const std::string& utxoKey, const std::string& address,
                                                 const bsv::Script& script, const crypto::PublicKey& publicKey) {
  const std::optional<std::vector<bsv::ScriptChunk>> chunks = script.tryChunks();
  // A P2PKH script has five chunks: DUP, HASH160, the hash, EQUALVERIFY and CHECKSIG. That is why
  // index 2 is read next. A script of another shape passes without a verdict.
  if (!chunks || chunks->size() != 5) return;
  const bsv::Bytes& hash = (*chunks)[2].data;
  const bsv::Hash160 compressed = bsv::hash160(publicKey.compressed());
  const bsv::Hash160 uncompressed = bsv::hash160(publicKey.uncompressed());
  // With both ends given, std::equal compares lengths too, so a push that is not 20 bytes long
  // counts as a mismatch and nothing is read past its end.
  if (std::equal(hash.begin(), hash.end(), compressed.begin(), compressed.end()) ||
      std::equal(hash.begin(), hash.end(), uncompressed.begin(), uncompressed.end())) {
    return;
  }
  throw StateError("Cannot sign UTXO " + utxoKey + " at " + address + ": the wallet holds no key for it (the key derived for " +
                   address + " does not control its script)");
}

// The P2PK counterpart: the script holds the public key itself, so hex text is compared instead of
// hashes, again in both encodings. A script from which no key can be read passes unchecked.
void WalletTransactionSigner::requireKeyForP2pk(const std::string& utxoKey, const std::string& address,
                                                const std::string& scriptHex, const crypto::PublicKey& publicKey) {
  const std::optional<std::string> locked = p2pkPublicKeyHex(scriptHex);
  if (!locked) return;
  if (*locked == bsv::toHex(publicKey.compressed()) || *locked == bsv::toHex(publicKey.uncompressed())) return;
  throw StateError("Cannot sign UTXO " + utxoKey + " at " + address +
                   ": the wallet holds no key for it (its P2PK script locks to a key the wallet did not derive for " +
                   address + ")");
}

bsv::Bytes WalletTransactionSigner::lastCollectedSignature(const bsv::UnlockingScriptBuilder& builder) {
  // Calling back() on an empty list is undefined, so the empty case has to be turned into an error
  // first.
  if (builder.signatures().empty()) throw StateError("No signature added by TransactionSigner");
  return builder.signatures().back();
}

// Keys found so far within one signing call. It is created per call and passed down by shared
// pointer, so the private keys in it go away with the last coroutine that holds it.
struct WalletTransactionSigner::KeyMemo {
  std::map<std::string, FoundKey> keys;
};

// Parameters are taken by value so that they live in the coroutine's frame; a reference to a
// caller's temporary could dangle once the lookup suspends. A lookup that throws leaves the memo
// as it was.
Future<WalletTransactionSigner::FoundKey> WalletTransactionSigner::keyForAddress(std::string address,
                                                                                 std::string walletId, StatePtr state,
                                                                                 std::optional<KeyPath> keyPath,
                                                                                 std::shared_ptr<KeyMemo> memo) {
  // The path is part of the name because one address asked for with two different paths may not
  // yield the same key. Without a path the name is the address and a newline.
  const std::string name = address + "\n" + (keyPath ? keyPathText(*keyPath) : std::string());
  if (auto it = memo->keys.find(name); it != memo->keys.end()) co_return it->second;
  Future<crypto::PrivateKey> lookup = keys_->privateKeyForAddress(address, walletId, state, keyPath);
  crypto::PrivateKey key = co_await lookup;
  // Has to be taken before the next statement moves the private key away.
  crypto::PublicKey publicKey = key.publicKey();
  FoundKey found{.key = std::move(key), .publicKey = std::move(publicKey)};
  memo->keys.insert_or_assign(name, found);
  co_return found;
}

// Plans a single coin with a memo of its own. The optional utxoKey serves error messages and
// defaults to the coin's own key.
Future<std::optional<WalletTransactionSigner::UnlockPlan>> WalletTransactionSigner::unlockFor(
    StatePtr state, std::string walletId, BitcoinUtxo utxo, std::optional<KeyPath> keyPath,
    std::optional<std::string> utxoKey) {
  // Worked out ahead of the call below, which moves the coin: the order in which arguments are
  // initialised is not fixed, so reading the key there could hit a moved-from coin.
  std::string name = utxoKey.value_or(utxo.key());
  return unlockWith(std::move(state), std::move(walletId), std::move(utxo), std::move(keyPath), std::move(name),
                    std::make_shared<KeyMemo>());
}

// Turns a coin into the keys that must sign and the builder that assembles their signatures. An
// empty result means the script type has no special handling and the caller should use the default
// unlock; a missing or wrong key is an exception instead.
Future<std::optional<WalletTransactionSigner::UnlockPlan>> WalletTransactionSigner::unlockWith(
    StatePtr state, std::string walletId, BitcoinUtxo utxo, std::optional<KeyPath> keyPath, std::string utxoKey,
    std::shared_ptr<KeyMemo> memo) {
  const bsv::Script script = lockingScriptOf(utxo);
  // An unidentified script becomes "", which matches none of the branches below and ends in the
  // empty result.
  const std::string type =
      lowerCase(ScriptTypeRegistry::of(networkOf(*state)).identifyScriptType(script).value_or(""));
  std::optional<BareMultisigScript> multisig;
  if (type == "p2ms") multisig = BareMultisigScript::parse(script);

  // Awaited futures are named: g++ 12 destroys a temporary of a co_await
  // expression twice.
  std::optional<FoundKey> key;
  // A multisig coin may sit at an address the wallet does not own, so its key is looked up only if
  // the address is known. For other scripts this key is the one that signs, and a failed lookup
  // ends the plan.
  if (!multisig || state->addresses().containsKey(utxo.address)) {
    Future<FoundKey> lookup = keyForAddress(utxo.address, walletId, state, keyPath, memo);
    key = co_await lookup;
  }
  if (multisig) {
    Future<std::vector<crypto::PrivateKey>> collecting =
        multisigSigningKeys(*multisig, utxo, walletId, state, key, memo);
    std::vector<crypto::PrivateKey> keys = co_await collecting;
    co_return UnlockPlan{.signingKeys = std::move(keys), .unlocker = unlockingScriptFor(script)->newUnlocker()};
  }
  if (type == "p2pk") {
    requireKeyForP2pk(utxoKey, utxo.address, script.toHex(), key->publicKey);
    // The P2PK script already contains the public key, so the unlocking side supplies nothing but
    // the signature.
    co_return UnlockPlan{.signingKeys = {key->key}, .unlocker = std::make_shared<SignatureOnlyUnlockBuilder>()};
  }
  if (type == "p2pkh") {
    requireKeyForP2pkh(utxoKey, utxo.address, script, key->publicKey);
    // A script locked to the key's uncompressed hash is unlocked by that
    // encoding; every other one by the compressed key.
    const std::optional<bsv::Hash160> locked = bsv::p2pkhHashOf(script);
    // The script hashes whichever encoding is pushed, so the 33-byte form would fail against a
    // hash of the 65-byte form. When no hash can be read from the script, the compressed form is
    // used.
    const bool compressed = !locked || *locked != bsv::hash160(key->publicKey.uncompressed());
    co_return UnlockPlan{.signingKeys = {key->key},
                         .unlocker = wallet::unlockingScriptFor(script, key->publicKey, compressed)->newUnlocker()};
  }
  co_return std::nullopt;
}

// Collects wallet keys in the order the script lists them, because CHECKMULTISIG walks signatures
// and keys in step and rejects signatures in another order. It stops at the threshold. For a
// 2-of-3 script where the wallet owns the first and third key, the second is skipped and the loop
// ends with two keys.
Future<std::vector<crypto::PrivateKey>> WalletTransactionSigner::multisigSigningKeys(
    BareMultisigScript script, BitcoinUtxo utxo, std::string walletId, StatePtr state, std::optional<FoundKey> key,
    std::shared_ptr<KeyMemo> memo) {
  const std::vector<std::optional<std::string>> addresses = script.keyAddresses(networkOf(*state));
  const auto threshold = static_cast<std::size_t>(script.threshold());
  std::vector<crypto::PrivateKey> collected;
  for (std::size_t i = 0; i < addresses.size() && collected.size() < threshold; ++i) {
    const std::optional<std::string>& address = addresses[i];
    // Keys of other parties are no error at this point; the count after the loop decides.
    if (!address || !state->addresses().containsKey(*address)) continue;
    std::optional<FoundKey> found;
    // Reuses the key found with the caller's path. The lookup in the other branch passes no path
    // and could come to a different result.
    if (*address == utxo.address && key) {
      found = *key;
    } else {
      Future<FoundKey> lookup = keyForAddress(*address, walletId, state, std::nullopt, memo);
      found = co_await lookup;
    }
    // The signature is checked against the exact key in the script, so an address match alone is
    // not enough. The message counts from 1: index 0 is reported as key 1.
    if (found->publicKey.toHex() != lowerCase(script.publicKeys()[i])) {
      throw StateError("The wallet key for " + *address + " does not match key " + std::to_string(i + 1) +
                       " of multisig UTXO " + utxo.txid + ":" + std::to_string(utxo.vout));
    }
    collected.push_back(std::move(found->key));
  }
  // Too few keys is a failure, not a partial signature. One owned key of a 2-of-3 script gives
  // "the wallet holds 1 of the keys it needs".
  if (collected.size() < threshold) {
    throw StateError("UTXO " + utxo.txid + ":" + std::to_string(utxo.vout) + " is a " + std::to_string(threshold) +
                     "-of-" + std::to_string(addresses.size()) + " multisig output; the wallet holds " +
                     std::to_string(collected.size()) + " of the keys it needs");
  }
  co_return collected;
}

Future<bsv::Transaction> WalletTransactionSigner::signTransaction(StatePtr state,
                                                                  std::shared_ptr<const SignTransactionCommand> command) {
  // The lambda is no coroutine itself: it passes the shared pointers by value into the coroutine
  // it starts, which then keeps them alive on its own. The signer is captured as a bare pointer
  // and must outlive the returned future.
  std::function<Future<bsv::Transaction>()> body = [this, state, command] {
    return signTransactionHolding(state, command);
  };
  return keys_->withHdRoot<bsv::Transaction>(command->walletId(), std::move(body));
}

// Works in passes: plan each listed input, sign, write the scripts, verify. Keys pair with inputs
// by position, and inputs beyond the list stay as parsed: with three inputs and two keys, input 2
// is neither signed nor verified.
Future<bsv::Transaction> WalletTransactionSigner::signTransactionHolding(
    StatePtr state, std::shared_ptr<const SignTransactionCommand> command) {
  requireSigningWallet(*state, "Cannot sign transaction for non-existent wallet");
  const std::string walletId = command->walletId();
  bsv::Transaction tx = bsv::Transaction::fromHex(command->rawHex);
  const std::vector<std::string>& keys = command->inputUtxoKeys;
  if (keys.empty()) throw NamedError("Exception", "Failed to sign transaction");
  // Each key's position is later used to index tx.inputs, so a longer list would run past the end.
  if (keys.size() > tx.inputs.size()) {
    throw StateError("The transaction has " + std::to_string(tx.inputs.size()) + " inputs, not the " +
                     std::to_string(keys.size()) + " UTXOs listed");
  }

  // Every listed input is resolved, checked and rewritten before the first
  // signature: a new outpoint or sequence number changes the digest of
  // every input.
  struct Signing {
    std::string key;
    // Amount and script of the spent output, needed once for the digest and again for the
    // interpreter.
    bsv::TxOutput spent;
    std::optional<UnlockPlan> plan;
    // Set exactly when plan is empty; the signing loop relies on one of the two being present.
    std::optional<FoundKey> defaultKey;
  };
  const auto memo = std::make_shared<KeyMemo>();
  std::vector<Signing> inputs;
  inputs.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    const BitcoinUtxo* found = state->utxos().find(key);
    if (found == nullptr) throw StateError("UTXO " + key + " not found in wallet state");
    const BitcoinUtxo coin = *found;
    if (WalletBalances::isWatchOnly(*state, coin)) {
      throw StateError("Cannot sign UTXO " + key + ": it is at watch address " + coin.address +
                       ", which the wallet holds no key for (watch-only funds)");
    }
    Signing signing{.key = key, .spent = spentOutputOf(coin, key), .plan = std::nullopt, .defaultKey = std::nullopt};
    std::optional<KeyPath> keyPath;
    // The path list may be shorter than the key list; a coin without an entry is looked up by
    // address alone.
    if (i < command->keyPaths.size()) keyPath = command->keyPaths[i];
    Future<std::optional<UnlockPlan>> planning = unlockWith(state, walletId, coin, keyPath, key, memo);
    signing.plan = co_await planning;
    if (!signing.plan) {
      // Planning has already looked up this address with the same path, so the memo answers.
      // Inputs on this route keep the outpoint and sequence of the raw transaction.
      Future<FoundKey> lookup = keyForAddress(coin.address, walletId, state, keyPath, memo);
      signing.defaultKey = co_await lookup;
    } else {
      // The outpoint now comes from the wallet's coin instead of the raw hex, any earlier
      // unlocking script is dropped, and a sequence such as 7 gives way to the final one.
      tx.inputs[i] = bsv::TxInput{.prevout = outPointOf(coin), .unlockingScript = bsv::Script(),
                                  .sequence = bsv::kFinalSequence};
      if (!signing.plan->unlocker) signing.plan->unlocker = std::make_shared<SignatureOnlyUnlockBuilder>();
    }
    inputs.push_back(std::move(signing));
  }

  // The FORKID digest covers no unlocking script, so one cache serves
  // every input while the scripts are written and while they are checked.
  bsv::SighashCache cache(tx);
  std::vector<bsv::Script> scripts;
  scripts.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Signing& signing = inputs[i];
    if (signing.plan) {
      bsv::UnlockingScriptBuilder& unlocker = *signing.plan->unlocker;
      // Signatures left in the builder would end up in the script next to the new ones.
      unlocker.clearSignatures();
      for (const crypto::PrivateKey& key : signing.plan->signingKeys) {
        unlocker.addSignature(bsv::signInput(cache, i, signing.spent, key, sighashAllForkId));
      }
      scripts.push_back(unlocker.script());
    } else {
      // The library's default: the signature and the compressed key.
      bsv::P2pkhUnlockBuilder unlocker(signing.defaultKey->publicKey);
      unlocker.addSignature(bsv::signInput(cache, i, signing.spent, signing.defaultKey->key, sighashAllForkId));
      scripts.push_back(unlocker.script());
    }
  }
  // All scripts must be in place before the checks below, because verifySpend is handed just the
  // cache and reaches the transaction through it.
  for (std::size_t i = 0; i < scripts.size(); ++i) tx.inputs[i].unlockingScript = std::move(scripts[i]);
  // Runs the real script rules over each listed input. A script of a type without special
  // handling, signed with the default unlock, gets its first check here. One failure discards the
  // whole transaction.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const bsv::ScriptError result = bsv::verifySpend(cache, i, inputs[i].spent, bsv::verify::kSpendFlags);
    if (result != bsv::ScriptError::kOk) {
      throw StateError("Input " + std::to_string(i) + " (" + inputs[i].key +
                       ") does not verify: " + std::string(bsv::scriptErrorText(result)));
    }
  }
  co_return tx;
}

// Produces one signature with the key at the command's path and the command's own hash type. The
// command's values are validated before the key is requested, and the parsed transaction is left
// unchanged.
Future<WalletTransactionSigner::InputSignature> WalletTransactionSigner::signInput(
    StatePtr state, std::shared_ptr<const SignInputCommand> command) {
  requireSigningWallet(*state, "Cannot sign an input for non-existent wallet " + command->walletId());
  const bsv::Transaction tx = bsv::Transaction::fromHex(command->rawHex);
  const std::int64_t count = static_cast<std::int64_t>(tx.inputs.size());
  // Checked while still signed, since -1 cast to an unsigned index would become huge. With two
  // inputs, 0 and 1 are valid.
  if (command->inputIndex < 0 || command->inputIndex >= count) {
    throw ArgumentError("Input index " + std::to_string(command->inputIndex) + " out of range (transaction has " +
                        std::to_string(count) + " inputs)");
  }
  if (command->satoshis.isNegative()) throw ArgumentError("Spent amount must not be negative");
  const std::optional<std::uint64_t> amount = command->satoshis.tryToUint64();
  if (!amount) throw ArgumentError("Spent amount " + command->satoshis.toString() + " does not fit 64 bits");
  const std::uint32_t hashType = hashTypeOf(command->sighashType);
  const bsv::TxOutput spent{*amount, bsv::Script::fromHex(command->lockingScript)};
  Future<crypto::PrivateKey> lookup = keys_->privateKeyAt(command->walletId(), state, command->keyPath);
  const crypto::PrivateKey key = co_await lookup;
  bsv::SighashCache cache(tx);
  const bsv::Bytes signature =
      bsv::signInput(cache, static_cast<std::size_t>(command->inputIndex), spent, key, hashType);
  co_return InputSignature{.publicKeyHex = key.publicKey().toHex(), .signatureHex = bsv::toHex(signature)};
}

// Signs input 0 with the receive-chain key at the given index and returns that single signature
// beside the transaction, which does not contain it.
Future<WalletTransactionSigner::MultisigSignature> WalletTransactionSigner::signMultisigInput(
    StatePtr state, std::shared_ptr<const SignMultisigTransactionCommand> command) {
  requireSigningWallet(*state, "Cannot sign multisig transaction for non-existent wallet");
  bsv::Transaction tx = bsv::Transaction::fromHex(command->rawHex);
  if (tx.inputs.empty()) throw StateError("The transaction has no input to sign");
  Future<crypto::PrivateKey> lookup =
      keys_->privateKeyAtIndex(command->walletId(), command->derivationIndex, state, AddressChain::receive);
  const crypto::PrivateKey key = co_await lookup;
  // The cast below would turn -1 into 18446744073709551615.
  if (command->satoshis < 0) throw ArgumentError("Spent amount must not be negative");
  const bsv::Script lockingScript = bsv::Script::fromHex(command->lockingScript);
  const bsv::TxOutput spent{static_cast<std::uint64_t>(command->satoshis), lockingScript};
  const std::optional<bsv::MultisigTemplate> multisig = bsv::parseMultisig(lockingScript);
  // A locking script that does not parse as multisig is treated as needing one signature.
  bsv::MultisigUnlockBuilder unlocker(multisig ? static_cast<std::size_t>(multisig->threshold) : 1);
  tx.inputs[0].unlockingScript = bsv::Script();
  {
    bsv::SighashCache cache(tx);
    unlocker.addSignature(bsv::signInput(cache, 0, spent, key, hashTypeOf(command->sighashType)));
  }
  const bsv::Bytes signature = lastCollectedSignature(unlocker);
  // Parsed afresh because the first unlocking script of tx was cleared above. A txid covers the
  // unlocking scripts, so the hex and txid returned belong to the transaction as it was received.
  const bsv::Transaction unsigned_ = bsv::Transaction::fromHex(command->rawHex);
  co_return MultisigSignature{.signatureHex = bsv::toHex(signature), .txHex = unsigned_.toHex(),
                              .txid = unsigned_.txid()};
}

}  // namespace qm::wallet
