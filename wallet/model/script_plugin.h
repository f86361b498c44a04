#pragma once

// Script plugins: the handlers of coins whose locking scripts the wallet
// does not write itself, such as tokens. A plugin recognises its own
// scripts, describes one as metadata, writes the locking script of a plugin
// output specification and (as a TransactionBuilderPlugin) builds the
// transactions that create or spend its outputs, with wallet coins paying
// the fee. Plugins are reached through the PluginRegistry of the loop.
//
// The wallet's private keys never leave the wallet aggregate, so a plugin
// never sees one: it signs through a TransactionSigner, which the signing
// client hands it (for the funding coins in the request, for one wallet key
// in a PluginKey).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/script.h"
#include "platform/bitcoin/transaction.h"
#include "platform/value/value.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/fee_rate.h"
#include "wallet/model/invoice_output_spec.h"
#include "wallet/model/script_unlockers.h"

namespace qm::wallet {

// Writes one locking script (of an output being paid to).
class LockingScriptBuilder {
 public:
  virtual ~LockingScriptBuilder() = default;
  virtual bsv::Script lockingScript() const = 0;
};

// The signer a transaction build calls for each input it signs, with the
// transaction as built so far, the output the input spends and the input's
// index: it adds the input's signatures to `unlocker`. A signer that cannot
// sign by itself may add placeholders and note what remains to be signed.
class TransactionSigner {
 public:
  virtual ~TransactionSigner() = default;
  virtual void sign(const bsv::Transaction& transaction, const bsv::TxOutput& spent, std::size_t inputIndex,
                    bsv::UnlockingScriptBuilder& unlocker) = 0;
};

// A signer bound to one wallet key, handed to a plugin that must sign with
// that key.
struct PluginKey {
  std::shared_ptr<TransactionSigner> signer;
};

// One wallet coin offered to a plugin to pay for a transaction.
struct PluginFundingInput {
  BitcoinUtxo utxo;
  bsv::Script lockingScript;
  // How many signatures its unlocking script needs (1 for P2PKH and P2PK,
  // the threshold for bare multisig).
  std::size_t signatures = 1;
  // A new, empty unlocking builder for the coin at each call.
  UnlockerFactory newUnlocker;
};

// What a plugin receives to build a transaction.
struct PluginTransactionRequest {
  // Signs the wallet's funding inputs.
  std::shared_ptr<TransactionSigner> signer;
  // The params of the plugin output specification that asked for it.
  Value params = Value::emptyMap();
  // The coins that pay the fee, in the order given.
  std::vector<PluginFundingInput> fundingInputs;
  FeeRate feeRate;
  // The PluginKey of the wallet key whose public-key hash is given (40
  // lower-case hex digits); fails for a key the wallet does not hold.
  std::function<Future<PluginKey>(std::string publicKeyHashHex)> keyForHash;
};

// The transaction a plugin built.
struct TransactionBuilderResult {
  bsv::Transaction transaction;
};

class ScriptPlugin {
 public:
  virtual ~ScriptPlugin() = default;

  // The id under which the plugin is registered; the "pluginId" of output
  // specifications and coin metadata.
  virtual std::string pluginId() const = 0;
  // The plugin's own type of the script when it is one of the plugin's.
  virtual std::optional<std::string> identifyScript(const bsv::Script& script) const = 0;
  // A map describing one of the plugin's scripts, or none.
  virtual std::optional<Value> extractMetadata(const bsv::Script& script) const = 0;
  // The locking-script builder of a specification addressed to this plugin,
  // or null when it holds nothing to lock.
  virtual std::shared_ptr<const LockingScriptBuilder> createLockBuilder(const PluginOutputSpec& spec) const = 0;

  // The actions (the "action" parameter of an output specification) for
  // which the plugin builds the whole transaction; none by default.
  virtual std::vector<std::string> supportedActions() const { return {}; }
  // How many wallet coins fund a transaction of `action`; 1 by default.
  virtual std::int64_t fundingUtxoCount(const std::string& action) const {
    (void)action;
    return 1;
  }
  // Whether coins of every kind (bare multisig and P2PK too) can fund its
  // transactions; by default only P2PKH coins can.
  virtual bool canSpendAnyOutput() const { return false; }
};

class TransactionBuilderPlugin : public ScriptPlugin {
 public:
  // The built transaction.
  virtual Future<TransactionBuilderResult> buildTransaction(PluginTransactionRequest request) = 0;
  // Whether a built transaction has the shape that `operation` (such as
  // "spend") requires.
  virtual bool validateTransactionStructure(const bsv::Transaction& transaction, const std::string& operation) const = 0;
};

}  // namespace qm::wallet
