#pragma once

// `WalletTransactionSigner`: the wallet aggregate's signing book. It signs
// the inputs of a transaction the wallet built itself, makes one signature
// for one input of a transaction somebody else built, signs the multisig
// input of a payment-channel transaction, and decides for each coin how it
// is unlocked and with which keys (`unlockFor`, which channel funding uses
// too).
//
// Keys come only from WalletKeys; the signatures, digests, unlocking scripts
// and the spend check are the Bitcoin layer's (bsv::signInput over one
// SighashCache per transaction, the unlocking builders, bsv::verifySpend).
// Every input the wallet signs for its own transaction is checked with the
// script interpreter under FORKID signatures and the rules for outputs
// created after Genesis before the transaction is handed back.
//
// The key checks of an input run before any signature is made for it; a
// coin at a watch address fails before any key is read. The signer
// journals nothing: the aggregate turns its results into an event or
// replies. Every failure is thrown to the caller.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/script.h"
#include "platform/bitcoin/transaction.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/key_path.h"
#include "wallet/model/output_ownership.h"
#include "wallet/model/script_unlockers.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

class WalletKeys;

class WalletTransactionSigner {
 public:
  using StatePtr = std::shared_ptr<const WalletState>;

  // How a coin is unlocked: the keys that sign it, in signature order, and
  // the builder their signatures go into.
  struct UnlockPlan {
    std::vector<crypto::PrivateKey> signingKeys;
    std::shared_ptr<bsv::UnlockingScriptBuilder> unlocker;
  };
  struct InputSignature {
    std::string publicKeyHex;
    std::string signatureHex;  // DER and the sighash byte
  };
  struct MultisigSignature {
    std::string signatureHex;  // DER and the sighash byte
    std::string txHex;         // the command's transaction, unsigned
    std::string txid;
  };

  explicit WalletTransactionSigner(std::shared_ptr<WalletKeys> keys);

  // The unlocking-script rule the signer shares with the payment paths.
  static std::optional<UnlockingScriptPlan> unlockingScriptFor(
      const bsv::Script& lockingScript, const std::optional<crypto::PublicKey>& publicKey = std::nullopt) {
    return wallet::unlockingScriptFor(lockingScript, publicKey);
  }

  // The plan of one wallet coin: bare multisig (the keys the wallet holds of
  // the script, in script order, up to its threshold), P2PK or P2PKH (the
  // key of the coin's address, checked against the script); none for any
  // other kind of script. A coin without a locking script counts with the
  // P2PKH script of its address. `utxoKey` names the coin in error texts
  // (default: its key). Key lookups and checks fail with their StateErrors.
  Future<std::optional<UnlockPlan>> unlockFor(StatePtr state, std::string walletId, BitcoinUtxo utxo,
                                              std::optional<KeyPath> keyPath,
                                              std::optional<std::string> utxoKey = std::nullopt);

  // The command's transaction with every listed input signed (sighash ALL
  // with FORKID) and checked by the interpreter, under one hold of the
  // wallet's HD root. A listed input becomes a spend of its coin's outpoint
  // with the final sequence number; inputs past the list stay as they are.
  // StateErrors: "Cannot sign transaction for non-existent wallet", "Signing
  // not supported for watch-only wallets", "UTXO <key> not found in wallet
  // state", "Cannot sign UTXO <key>: it is at watch address <address>, ...",
  // the key checks' texts, "Input <i> (<key>) does not verify: <failure>";
  // an empty list fails with "Failed to sign transaction".
  Future<bsv::Transaction> signTransaction(StatePtr state, std::shared_ptr<const SignTransactionCommand> command);

  // One signature of one input for the command's sighash type, spent
  // script and amount, by the key of the command's key path; the
  // transaction is not changed. ArgumentErrors "Input index <i> out of
  // range (transaction has <n> inputs)", "Spent amount must not be
  // negative", and the Bitcoin layer's refusal of a sighash type without
  // FORKID.
  Future<InputSignature> signInput(StatePtr state, std::shared_ptr<const SignInputCommand> command);

  // The signature of input 0 of the command's transaction by the wallet's
  // receive key at the command's index, for the command's multisig script,
  // amount and sighash type, with the unsigned transaction and its txid.
  Future<MultisigSignature> signMultisigInput(StatePtr state,
                                              std::shared_ptr<const SignMultisigTransactionCommand> command);

  // StateError "Cannot sign UTXO <utxoKey> at <address>: the wallet holds no
  // key for it (the key derived for <address> does not control its script)"
  // when a five-chunk P2PKH script locks to neither encoding of the key; a
  // script of another shape is not checked.
  static void requireKeyForP2pkh(const std::string& utxoKey, const std::string& address, const bsv::Script& script,
                                 const crypto::PublicKey& publicKey);
  // StateError "Cannot sign UTXO <utxoKey> at <address>: the wallet holds no
  // key for it (its P2PK script locks to a key the wallet did not derive for
  // <address>)" when the P2PK script's key is neither encoding of the key; a
  // script without a readable key is not checked.
  static void requireKeyForP2pk(const std::string& utxoKey, const std::string& address, const std::string& scriptHex,
                                const crypto::PublicKey& publicKey);
  // The last signature the builder collected; StateError "No signature added
  // by TransactionSigner" when it has none.
  static bsv::Bytes lastCollectedSignature(const bsv::UnlockingScriptBuilder& builder);

 private:
  static constexpr std::uint32_t sighashAllForkId = 0x41;

  // The keys found while one transaction is signed, by address and key
  // path, with their public keys: a wallet's many coins at one address
  // derive its key once.
  struct KeyMemo;
  struct FoundKey {
    crypto::PrivateKey key;
    crypto::PublicKey publicKey;
  };

  Future<bsv::Transaction> signTransactionHolding(StatePtr state, std::shared_ptr<const SignTransactionCommand> command);
  Future<std::optional<UnlockPlan>> unlockWith(StatePtr state, std::string walletId, BitcoinUtxo utxo,
                                               std::optional<KeyPath> keyPath, std::string utxoKey,
                                               std::shared_ptr<KeyMemo> memo);
  Future<FoundKey> keyForAddress(std::string address, std::string walletId, StatePtr state,
                                 std::optional<KeyPath> keyPath, std::shared_ptr<KeyMemo> memo);
  Future<std::vector<crypto::PrivateKey>> multisigSigningKeys(BareMultisigScript script, BitcoinUtxo utxo,
                                                              std::string walletId, StatePtr state,
                                                              std::optional<FoundKey> key,
                                                              std::shared_ptr<KeyMemo> memo);

  std::shared_ptr<WalletKeys> keys_;
};

}  // namespace qm::wallet
