// The payment coordinator's side of script plugins: whether a payment is a
// plugin transaction, the guard every plugin call runs in, the funding
// inputs the wallet offers, the plugin's own build of the whole
// transaction, and its package (a BEEF without proofs).

#include <exception>
#include <map>
#include <utility>

#include "platform/bitcoin/templates.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/logger.h"
#include "wallet/actors/aggregate_signing_client.h"
#include "wallet/actors/payment_coordinator_actor.h"
#include "wallet/core/wallet_transaction_signer.h"
#include "wallet/model/plugin_registry.h"
#include "wallet/model/script_unlockers.h"

namespace qm::wallet {

namespace payment_plugins_detail {

Logger& pluginLog() { return Logger::get("PaymentCoordinatorActor"); }

// Returns a pointer into the message, valid only while the message lives, or null when there are
// no output specs or none is a plugin's.
const PluginOutputSpec* firstPluginSpec(const PayInvoiceMessage& message) {
  if (!message.outputSpecs) return nullptr;
  for (const OutputSpecPtr& spec : *message.outputSpecs) {
    if (const auto* plugin = dynamic_cast<const PluginOutputSpec*>(spec.get())) return plugin;
  }
  return nullptr;
}

// The "action" parameter when it is a text.
std::optional<std::string> actionOf(const PluginOutputSpec& spec) {
  // Parameters may be any Value, so the map check comes before the lookup.
  if (!spec.params().isMap()) return std::nullopt;
  const Value* action = spec.params().get("action");
  if (action == nullptr || !action->isText()) return std::nullopt;
  return action->asText();
}

// Looser than actionOf: a key whose value is not text counts here, while actionOf gives nothing
// for it.
bool hasActionKey(const PluginOutputSpec& spec) {
  return spec.params().isMap() && spec.params().get("action") != nullptr;
}

// Bitcoin's variable-length integer: one byte below 0xfd, otherwise a marker byte and 2, 4 or 8
// bytes, lowest byte first. For example, 3 becomes 03, and 300 (0x012c) becomes fd 2c 01.
void appendVarInt(Bytes& out, std::uint64_t n) {
  if (n < 0xfd) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xffff) {
    out.push_back(0xfd);
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  } else if (n <= 0xffffffffu) {
    out.push_back(0xfe);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  } else {
    out.push_back(0xff);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  }
}

}  // namespace payment_plugins_detail

using namespace payment_plugins_detail;

// message_ is put together from the members, not the parameters, because those have been moved
// from by then. It therefore has to stay declared after the other three, as members are
// initialised in declaration order.
PaymentCoordinatorActor::PluginCallFailure::PluginCallFailure(std::string pluginId, std::string doing,
                                                              std::string error)
    : pluginId_(std::move(pluginId)),
      doing_(std::move(doing)),
      error_(std::move(error)),
      message_("Plugin \"" + pluginId_ + "\" failed while " + doing_ + ": " + error_) {}

// Only logs; whether the failure ends the payment is left to the caller.
void PaymentCoordinatorActor::warnPluginThrew(const std::string& pluginId, const std::string& doing,
                                              const std::string& error) {
  pluginLog().warning("Plugin \"" + pluginId + "\" threw while " + doing + ": " + error, error);
}

// The match is exact and case-sensitive. A plugin that throws while listing its actions fails the
// payment with the guard's message instead of counting as not supporting the action.
bool PaymentCoordinatorActor::supportsAction(const ScriptPlugin& plugin, const std::string& pluginId,
                                             const std::string& action) {
  const std::vector<std::string> actions =
      guardPlugin(pluginId, "reading its supported actions", [&] { return plugin.supportedActions(); });
  return std::find(actions.begin(), actions.end(), action) != actions.end();
}

// Decides between the plugin building the whole transaction and an ordinary payment. An
// unregistered plugin, a missing or non-text action and an unlisted action all give false, not an
// error. With "create" and "spend" listed, "melt" ends up as an ordinary payment in which the
// plugin only locks its output.
bool PaymentCoordinatorActor::isPluginTransaction(const PayInvoiceMessage& message) {
  if (!message.outputSpecs) return false;
  for (const OutputSpecPtr& spec : *message.outputSpecs) {
    const auto* plugin = dynamic_cast<const PluginOutputSpec*>(spec.get());
    if (plugin == nullptr || !hasActionKey(*plugin)) continue;
    const std::shared_ptr<ScriptPlugin> registered = PluginRegistry::instance().plugin(plugin->pluginId());
    if (!registered) continue;
    const std::optional<std::string> action = actionOf(*plugin);
    if (action && supportsAction(*registered, plugin->pluginId(), *action)) return true;
  }
  return false;
}

// False is the restrictive answer, given when there is no plugin output or the plugin is not
// registered. Bare multisig and P2PK coins are then not used for funding.
bool PaymentCoordinatorActor::pluginSpendsAnyOutput(const PayInvoiceMessage& message) {
  const PluginOutputSpec* spec = firstPluginSpec(message);
  if (spec == nullptr) return false;
  const std::shared_ptr<ScriptPlugin> plugin = PluginRegistry::instance().plugin(spec->pluginId());
  if (!plugin) return false;
  return guardPlugin(spec->pluginId(), "saying which outputs it spends", [&] { return plugin->canSpendAnyOutput(); });
}

// Nothing means the question does not apply: no plugin output, no registered plugin or no text
// action. It is distinct from a plugin that answers zero.
std::optional<std::int64_t> PaymentCoordinatorActor::pluginFundingCount(const PayInvoiceMessage& message) {
  const PluginOutputSpec* spec = firstPluginSpec(message);
  if (spec == nullptr) return std::nullopt;
  const std::shared_ptr<ScriptPlugin> plugin = PluginRegistry::instance().plugin(spec->pluginId());
  const std::optional<std::string> action = actionOf(*spec);
  if (!plugin || !action) return std::nullopt;
  return guardPlugin(spec->pluginId(), "deciding how many funding UTXOs it needs",
                     [&] { return plugin->fundingUtxoCount(*action); });
}

// Pairs a coin with its script and a way to unlock it. newUnlocker is a factory, so every
// signature gets its own builder. autoProvisionForPlugin uses the same method to spend the coin it
// splits.
PluginFundingInput PaymentCoordinatorActor::fundingInput(const BitcoinUtxo& coin, const crypto::PublicKey& publicKey) {
  // A coin stored without its script is taken to be locked to its address.
  const bsv::Script script = coin.scriptPubKey.empty() ? bsv::Address::fromString(coin.address).lockingScript()
                                                       : bsv::Script::fromHex(coin.scriptPubKey);
  // No plan means the wallet cannot spend this script, so the coin is refused before any
  // transaction is built with it.
  const std::optional<UnlockingScriptPlan> plan = WalletTransactionSigner::unlockingScriptFor(script, publicKey);
  if (!plan) {
    throw StateError("UTXO " + coin.txid + ":" + std::to_string(coin.vout) +
                     " is locked by a script the wallet writes no unlocking script for");
  }
  return PluginFundingInput{.utxo = coin, .lockingScript = script, .signatures = plan->signatures,
                            .newUnlocker = plan->newUnlocker};
}

// keys[i] must belong to coins[i]. The loop stops at the shorter list, so callers have to pass
// lists of equal length for every coin to be offered.
std::vector<PluginFundingInput> PaymentCoordinatorActor::fundingInputs(const std::vector<BitcoinUtxo>& coins,
                                                                       const std::vector<crypto::PublicKey>& keys) {
  std::vector<PluginFundingInput> out;
  for (std::size_t i = 0; i < coins.size() && i < keys.size(); ++i) out.push_back(fundingInput(coins[i], keys[i]));
  return out;
}

// Writes the package for a receiver that reads it front to back, so ancestors must come parents
// first. With a split and two earmarks the count is 4, and each transaction is followed by a 00
// byte saying it has no proof.
Bytes PaymentCoordinatorActor::createPluginBEEF(const std::vector<Bytes>& ancestors, const Bytes& transaction) {
  Bytes out{0x01, 0x00, 0xBE, 0xEF};
  out.push_back(0x00);  // no BUMPs: nothing in the package carries a proof
  // The extra one is the payment transaction itself, written last.
  appendVarInt(out, ancestors.size() + 1);
  for (const Bytes& ancestor : ancestors) {
    out.insert(out.end(), ancestor.begin(), ancestor.end());
    out.push_back(0x00);
  }
  out.insert(out.end(), transaction.begin(), transaction.end());
  out.push_back(0x00);
  return out;
}

// Gathers keys, provisions funding if the plugin wants more coins than were selected, lets the
// plugin build and sign, then checks the result. It does not record the plugin's transaction, but
// provisioning inside it does record the split and the earmarks, so a later throw can leave those
// behind for the caller's side to undo.
Future<PaymentCoordinatorActor::PluginBuild> PaymentCoordinatorActor::buildPluginTransaction(
    std::string walletId, std::shared_ptr<const PayInvoiceMessage> request, std::vector<BitcoinUtxo> coins,
    FeeRate rate, std::shared_ptr<AggregateSigningClient> signing) {
  const PluginOutputSpec* found = firstPluginSpec(*request);
  if (found == nullptr) throw StateError("The payment names no plugin output");
  const PluginOutputSpec spec = *found;
  const std::string pluginId = spec.pluginId();
  const std::shared_ptr<ScriptPlugin> plugin = PluginRegistry::instance().plugin(pluginId);
  const std::optional<std::string> action = actionOf(spec);
  if (!plugin || !action) throw StateError("No plugin registered for \"" + pluginId + "\"");
  // Null for a plugin that only locks outputs. That is checked inside the signing pass, so it
  // surfaces as a failure of the guarded call.
  auto builder = std::dynamic_pointer_cast<TransactionBuilderPlugin>(plugin);

  // One public key per distinct address, asked once.
  std::vector<KeyPath> paths;
  // Runs parallel to coins and paths: entry i belongs to coin i. Two coins on one address get the
  // same key twice.
  std::vector<crypto::PublicKey> keys;
  std::map<std::string, crypto::PublicKey> keyOfAddress;
  for (const BitcoinUtxo& coin : coins) {
    Future<std::optional<KeyPath>> finding = signing->pathForAddress(walletId, coin.address);
    std::optional<KeyPath> path = co_await finding;
    // With no path known for the address, the coin's own derivation index on the receive chain is
    // used, or index 0 when the coin has none.
    if (!path) path = KeyPath(HdKeyPath{.index = coin.derivationIndex.value_or(0), .chain = AddressChain::receive});
    paths.push_back(*path);
    // The path is looked up for every coin, but the public key is requested once per address.
    auto known = keyOfAddress.find(coin.address);
    if (known == keyOfAddress.end()) {
      Future<crypto::PublicKey> asking = signing->publicKeyForAddress(walletId, coin.address, *path);
      const crypto::PublicKey key = co_await asking;
      known = keyOfAddress.emplace(coin.address, key).first;
    }
    keys.push_back(known->second);
  }

  const std::int64_t needed = guardPlugin(pluginId, "deciding how many funding UTXOs it needs",
                                          [&] { return plugin->fundingUtxoCount(*action); });
  // These start as the selected coins and are replaced as a whole by provisioning, so the code
  // below does not need to know which case it is in.
  std::vector<BitcoinUtxo> fundingCoins = coins;
  std::vector<crypto::PublicKey> fundingKeys = keys;
  std::optional<std::vector<std::string>> ancestors;
  if (static_cast<std::int64_t>(coins.size()) < needed) {
    // Provisioning starts from a selected coin; without one there is
    // nothing to split.
    if (coins.empty()) {
      throw StateError("Plugin action \"" + *action + "\" needs " + std::to_string(needed) +
                       " funding UTXOs and none was selected");
    }
    pluginLog().info("[pay " + request->invoiceId + "] plugin action \"" + *action + "\" needs " +
                     std::to_string(needed) + " funding UTXOs but only " + std::to_string(coins.size()) +
                     " selected — auto-provisioning");
    // Asks for the full number needed, not the shortfall. With 2 coins selected and 3 needed, the
    // first coin is split into 3 and the second is not offered to the plugin.
    Future<Provisioned> provisioning =
        autoProvisionForPlugin(keys.front(), rate, signing, paths.front(), coins.front(), walletId, needed);
    Provisioned provisioned = co_await provisioning;
    fundingCoins = std::move(provisioned.earmarks);
    // Every earmark pays the first coin's address, so one key fits them all.
    fundingKeys.assign(fundingCoins.size(), keys.front());
    // Stays empty without provisioning, which later means that there are no ancestors to package.
    ancestors = std::move(provisioned.ancestorTxids);
  }

  // A plugin may ask for no coins at all, yet the signing call still wants a path, so the first
  // receive path stands in.
  const KeyPath firstPath =
      paths.empty() ? KeyPath(HdKeyPath{.index = 0, .chain = AddressChain::receive}) : paths.front();
  const Value params = spec.params();
  // Runs once a signer is available. All state is captured by value or shared pointer, because the
  // pass can run after this coroutine has suspended.
  std::function<Future<TransactionBuilderResult>(std::shared_ptr<TransactionSigner>)> pass =
      [builder, pluginId, params, fundingCoins, fundingKeys, rate, signing,
       walletId](std::shared_ptr<TransactionSigner> signer) {
        if (!builder) throw StateError("Plugin \"" + pluginId + "\" builds no transactions");
        PluginTransactionRequest pluginRequest;
        pluginRequest.signer = signer;
        pluginRequest.params = params;
        pluginRequest.fundingInputs = fundingInputs(fundingCoins, fundingKeys);
        pluginRequest.feeRate = rate;
        // Lets the plugin look up a wallet key by hash while it builds. The signer is captured so
        // that it stays alive as long as the plugin holds this function.
        pluginRequest.keyForHash = [signing, walletId, signer](std::string hash) {
          return signing->keyFor(walletId, signer, std::move(hash));
        };
        return builder->buildTransaction(std::move(pluginRequest));
      };
  // Wrapped in a function so that the guard starts the build itself, and an exception thrown at
  // the start is caught the same way as one thrown later.
  std::function<Future<TransactionBuilderResult>()> building = [signing, pass, firstPath, walletId] {
    return signing->buildWithSigner<TransactionBuilderResult>(pass, firstPath, walletId);
  };
  Future<TransactionBuilderResult> guarded = guardPluginAsync<TransactionBuilderResult>(pluginId, building);
  const TransactionBuilderResult built = co_await guarded;

  // Runs before the plugin's transaction is recorded. Earmarks are already recorded by now, so a
  // false answer makes them, and the split, go through cancellation.
  const bool valid = guardPlugin(pluginId, "validating the transaction it built", [&] {
    return builder->validateTransactionStructure(built.transaction, *action);
  });
  if (!valid) throw StateError("Plugin transaction structure validation failed");

  // What the built transaction spends: the funding coins (after
  // provisioning, the earmarks rather than the coin they came from).
  BigInt totalInput;
  // Three earmarks of 16104 satoshis give 48312. The value of the selected coin would be too high
  // here, as the split, the earmarks and their fees have already taken their part.
  for (const BitcoinUtxo& coin : fundingCoins) totalInput += coin.satoshis;
  PluginBuild result;
  // The amount is negative because it leaves the wallet. The recipient is a label such as
  // "tok:token", not an address.
  result.record = BitcoinTransaction::fromSvTransaction(totalInput, BigInt(0) - spec.amount(),
                                                        {pluginId + ":" + spec.pluginScriptType()}, {},
                                                        built.transaction, walletId);
  result.outputCount = static_cast<std::int64_t>(built.transaction.outputs.size());
  // Left unset when no coin was selected; the signer description then carries a null key path.
  if (!paths.empty()) result.firstPath = paths.front();
  result.fundingCoins = std::move(fundingCoins);
  result.ancestors = std::move(ancestors);
  co_return result;
}

// Runs a plugin payment on coins that are already reserved: build, find what is spent, record,
// package, reply. A false result comes with its reason in failure->text. Errors from the build are
// not caught here and leave as exceptions. The success reply is sent only after recording and
// packaging have both worked.
Future<bool> PaymentCoordinatorActor::payPluginWithReservedUtxos(std::shared_ptr<FailureNote> failure,
                                                                 std::shared_ptr<const PayInvoiceMessage> request,
                                                                 runtime::ActorRefPtr replyTo, FeeRate rate,
                                                                 std::vector<BitcoinUtxo> coins, DateTime startedAt) {
  const std::string invoiceId = request->invoiceId;
  const std::string walletId = request->walletId;
  const std::string tag = "[pay " + invoiceId + "] ";
  auto signing = std::make_shared<AggregateSigningClient>(context().system(), walletManager_, storage_, kSigningWait);

  DateTime step = runtime::actorNow();
  // On return the plugin's transaction is fully signed, so there is no separate signing step
  // afterwards.
  Future<PluginBuild> building = buildPluginTransaction(walletId, request, coins, rate, signing);
  const PluginBuild built = co_await building;
  pluginLog().info(tag + "buildTx: " + std::to_string((runtime::actorNow() - step).inMilliseconds()) +
                   "ms, preSigned=true");

  const std::vector<std::string> recipients = recipientAddresses(request->outputSpecs, request->addresses);
  // The coins the plugin was given: the selected ones, or, after
  // provisioning, the earmark outputs (the selected coin is then spent by
  // the split, not by this transaction).
  std::vector<std::string> spentKeys;
  for (const BitcoinUtxo& coin : built.fundingCoins) spentKeys.push_back(coin.txid + ":" + std::to_string(coin.vout));
  const bsv::Transaction tx = bsv::Transaction::fromHex(built.record.rawHex);
  // The plugin may have added inputs beyond the coins it was given. Each input is either already
  // listed, an output of an ancestor, a coin of this wallet or foreign, and the first three must
  // be reported as spent.
  for (const bsv::TxInput& input : tx.inputs) {
    const std::string txid = input.prevout.txidHex();
    const std::string key = txid + ":" + std::to_string(input.prevout.index);
    if (std::find(spentKeys.begin(), spentKeys.end(), key) != spentKeys.end()) continue;
    // Covers, for example, a plugin that also spends output 0 of an earmark, although only output
    // 1 was offered to it. Such an output is accepted without a lookup, since this payment has
    // just created it.
    if (built.ancestors && std::find(built.ancestors->begin(), built.ancestors->end(), txid) != built.ancestors->end()) {
      spentKeys.push_back(key);
      continue;
    }
    Future<std::optional<BitcoinUtxo>> reading = storage_->getUTXO(walletId, txid, input.prevout.index);
    const std::optional<BitcoinUtxo> coin = co_await reading;
    // Not a coin of this wallet, so there is nothing to mark as spent.
    if (!coin) continue;
    // A coin that is reserved, pending or already spent elsewhere must not be spent again by this
    // payment. The coins reserved for this payment were listed above and never reach this check.
    if (coin->status != UTXOStatus::available) {
      failure->text = "The plugin transaction spends " + key + ", which the wallet holds as " +
                      std::string(enumName(coin->status)) +
                      (coin->spentInTxId ? " (spent in " + *coin->spentInTxId + ")" : "");
      co_return false;
    }
    spentKeys.push_back(key);
  }
  const Value signer = Value::map({{"signerType", "plugin-callback"},
                                   {"role", "primary"},
                                   {"keyPath", built.firstPath ? Value(keyPathText(*built.firstPath)) : Value()}});
  // Only a refusal by the wallet is turned into a failure text here; other exceptions pass through
  // to the caller.
  try {
    Future<void> recording = recordOutgoingTransaction(request->effectiveAmount(), true, "invoice-payment", recipients,
                                                       signer, spentKeys, built.record, built.outputCount, walletId,
                                                       std::nullopt);
    co_await recording;
  } catch (const payment_coordinator_detail::RecordingRefused& e) {
    failure->text = "The wallet refused to record payment transaction " + built.record.txid + ": " + e.reason();
    co_return false;
  }

  // Packaging follows recording, so that nothing reaches the payer before the wallet holds the
  // coins as spent. A failure below therefore concerns a transaction that is already recorded.
  Bytes beef;
  std::optional<std::string> packagingError;
  try {
    std::vector<Bytes> ancestorBytes;
    // The ancestors were recorded during the build, which is why they can be read back from
    // storage now.
    if (built.ancestors) {
      Future<std::vector<Bytes>> reading = orderedAncestorBytes(*built.ancestors, built.record.txid);
      ancestorBytes = co_await reading;
    }
    beef = createPluginBEEF(ancestorBytes, bsv::fromHex(built.record.rawHex));
  } catch (const std::exception& e) {
    packagingError = errorText(e);
  }
  if (packagingError) {
    failure->text = "Failed to package plugin transaction: " + *packagingError;
    co_return false;
  }
  pluginLog().info(tag + "plugin tx TOTAL: " + std::to_string((runtime::actorNow() - startedAt).inMilliseconds()) +
                   "ms");
  // Without a receiver the payment still counts as done.
  if (replyTo) {
    // The change amount is reported as zero, whatever outputs the plugin sent back to the wallet.
    // The ancestor count is zero too, even when the package carries a split and earmarks.
    replyTo->tell(std::make_shared<BEEFPaymentResponse>(BEEFPaymentResponseFields{.invoiceId = invoiceId,
                                                                                  .beef = std::move(beef),
                                                                                  .txid = built.record.txid,
                                                                                  .amount = request->effectiveAmount(),
                                                                                  .changeAmount = BigInt(0),
                                                                                  .ancestorCount = 0,
                                                                                  .success = true}));
  }
  co_return true;
}

}  // namespace qm::wallet
