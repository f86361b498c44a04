/*
 * Recognises PushDrop token scripts, describes them, and builds the signed transactions that make
 * or spend them. `outputSpec` packs the spends and outputs into a parameter map with an estimated
 * amount, and `buildTransaction` reads the same "outputs" and "spends" back, so both sides must
 * agree on those keys. Building collects keys and coins first, prices the transaction from
 * estimated sizes, and signs last, because a signature covers the inputs and outputs as they
 * finally stand.
 */
#include "wallet/model/pushdrop_plugin.h"

#include <utility>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/keys.h"

namespace qm::wallet {

namespace pushdrop_plugin_detail {

// One spent token: 40 fixed bytes, a 1-byte length prefix and 73 for the lone signature, the same
// sum `fundingInputSize` makes for one signature without a key.
constexpr std::int64_t kTokenSpendSize = 114;
// A P2PKH change output: 8 bytes of amount, 1 of length, 25 of script.
constexpr std::int64_t kChangeOutputSize = 34;
// Version, lock time and the two counts.
constexpr std::int64_t kTransactionOverhead = 10;

// Bytes taken by the length prefix alone: 1 for n = 252, 3 for 253, 5 for 65,536.
std::int64_t varIntPrefix(std::size_t n) { return n < 253 ? 1 : n <= 0xffff ? 3 : 5; }

// Length plus its prefix, so 107 gives 108 and 293 gives 296. The thresholds must match
// `varIntPrefix`, or `outputSpec` and `buildTransaction` would price the same token output
// differently.
std::int64_t lengthPrefixed(std::int64_t n) { return n + (n < 253 ? 1 : n <= 0xffff ? 3 : 5); }

// The hash by which `keyForHash` is asked for a token's key. It is taken over the decoded key
// bytes, not over their hex text.
std::string keyHashHex(const PushDropToken& token) {
  const Bytes key = bsv::fromHex(token.lockingPublicKey);
  const bsv::Hash160 hash = bsv::hash160(key);
  return bsv::toHex(hash);
}

// An absent "spends" list reads as no spends.
std::vector<PushDropSpend> spendsOf(const Value& params) {
  std::vector<PushDropSpend> spends;
  if (const ValueList* list = params.optionalList("spends")) {
    spends.reserve(list->size());
    for (const Value& entry : *list) spends.push_back(PushDropSpend::fromMap(entry));
  }
  return spends;
}

// The range check comes before the cast, which would otherwise wrap: 4294967296 would silently
// become output 0.
std::uint32_t outputIndexOf(std::int64_t vout) {
  if (vout < 0 || vout > 0xFFFFFFFFLL) {
    throw RangeError("The output index " + std::to_string(vout) + " is out of range");
  }
  return static_cast<std::uint32_t>(vout);
}

// Turns an amount that does not fit 64 unsigned bits, such as -1, into a RangeError; `what` tells
// the reader which coin or output it belonged to.
std::uint64_t amountOf(const BigInt& satoshis, const std::string& what) {
  const std::optional<std::uint64_t> amount = satoshis.tryToUint64();
  if (!amount) throw RangeError("The " + what + " amount " + satoshis.toString() + " is not a satoshi amount");
  return *amount;
}

// One input to sign: the builder's entry and the signer that fills it.
struct InputToSign {
  bsv::TransactionBuilder::Input input;
  std::shared_ptr<TransactionSigner> signer;
};

}  // namespace pushdrop_plugin_detail

using namespace pushdrop_plugin_detail;

std::optional<std::string> PushDropPlugin::identifyScript(const bsv::Script& script) const {
  if (PushDrop::isToken(script)) return std::string(kId);
  return std::nullopt;
}

std::optional<Value> PushDropPlugin::extractMetadata(const bsv::Script& script) const {
  const std::optional<PushDropToken> token = PushDrop::decode(script);
  if (!token) return std::nullopt;
  // A key or field that cannot be converted gives no metadata rather than an error for the caller.
  try {
    const Bytes key = bsv::fromHex(token->lockingPublicKey);
    const bsv::Address owner = bsv::Address::p2pkh(bsv::hash160(key), network_);
    ValueList fields;
    fields.reserve(token->fields.size());
    for (const Bytes& field : token->fields) fields.emplace_back(bsv::toHex(field));
    return Value::map({{"ownerAddress", owner.toString()},
                       {"lockingPublicKey", token->lockingPublicKey},
                       {"fields", Value(std::move(fields))}});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Only the first output is locked here, however many the plugin output carries; a plugin output
// that only spends tokens gives null.
std::shared_ptr<const LockingScriptBuilder> PushDropPlugin::createLockBuilder(const PluginOutputSpec& spec) const {
  const std::vector<PushDropOutput> tokens = outputs(spec.params());
  if (tokens.empty()) return nullptr;
  std::optional<PushDropToken> token = PushDrop::decode(tokens.front().lockingScript);
  if (!token) return nullptr;  // never: the output checked its script
  return std::make_shared<PushDropLockBuilder>(std::move(token->lockingPublicKey), std::move(token->fields),
                                               LockPosition::before);
}

std::vector<std::string> PushDropPlugin::supportedActions() const { return {"create", "spend"}; }

std::int64_t PushDropPlugin::fundingUtxoCount(const std::string& action) const {
  (void)action;
  return 1;
}

// A transaction that both spends and makes tokens is named "create" by `outputSpec`, so it passes
// here with its new tokens; "spend" is kept for those that leave none.
bool PushDropPlugin::validateTransactionStructure(const bsv::Transaction& transaction,
                                                  const std::string& action) const {
  std::size_t tokens = 0;
  for (const bsv::TxOutput& output : transaction.outputs) {
    if (PushDrop::isToken(output.lockingScript)) ++tokens;
  }
  return action == "spend" ? tokens == 0 : tokens >= 1;
}

std::vector<PushDropOutput> PushDropPlugin::outputs(const Value& params) {
  std::vector<PushDropOutput> tokens;
  if (const ValueList* list = params.optionalList("outputs")) {
    tokens.reserve(list->size());
    for (const Value& entry : *list) tokens.push_back(PushDropOutput::fromMap(entry));
  }
  return tokens;
}

std::int64_t PushDropPlugin::outputSize(std::size_t scriptLength) {
  return static_cast<std::int64_t>(scriptLength) + 8 + varIntPrefix(scriptLength);
}

// Counts 73 bytes for each signature. A P2PKH coin gives 73 + 34 = 107, with prefix 108, in all
// 148; a coin with two signatures gives 146 + 1 = 147, in all 188.
std::int64_t PushDropPlugin::fundingInputSize(const PluginFundingInput& input) {
  const auto signatures = static_cast<std::int64_t>(input.signatures);
  std::int64_t unlocking = 73 * signatures;
  const Bytes& script = input.lockingScript.bytes();
  if (script.size() == 25 && script[0] == 0x76) unlocking += 34;  // P2PKH pushes the key too
  if (signatures > 1) unlocking += 1;                              // multisig's leading OP_0
  // 32 bytes of txid, 4 of index, the length prefix, the script, 4 of sequence.
  return 40 + lengthPrefixed(unlocking);
}

// The estimate leaves out the funding inputs and the transaction frame, which are priced only in
// `buildTransaction`. The satoshis held by the spent tokens are not deducted from the amount
// either.
PluginOutputSpec PushDropPlugin::outputSpec(std::optional<std::string> label, const std::vector<PushDropSpend>& spends,
                                            const std::vector<PushDropOutput>& outputs) {
  if (outputs.empty() && spends.empty()) {
    throw ArgumentError("A PushDrop transaction makes or spends at least one token");
  }
  std::int64_t size = 0;
  BigInt tokenSatoshis = 0;
  ValueList outputMaps;
  outputMaps.reserve(outputs.size());
  for (const PushDropOutput& output : outputs) {
    size += lengthPrefixed(static_cast<std::int64_t>(output.lockingScript.size())) + 8;
    tokenSatoshis += output.satoshis;
    outputMaps.push_back(output.toMap());
  }
  size += kTokenSpendSize * static_cast<std::int64_t>(spends.size());
  size += outputSize(25);
  ValueList spendMaps;
  spendMaps.reserve(spends.size());
  for (const PushDropSpend& spend : spends) spendMaps.push_back(spend.toMap());

  // The division rounds down and the extra satoshi makes up for it: 148 bytes give 14 + 1 = 15.
  const BigInt amount = tokenSatoshis + BigInt(size / 10) + BigInt(1);
  Value params = Value::map({{"action", outputs.empty() ? "spend" : "create"},
                             {"outputs", Value(std::move(outputMaps))},
                             {"spends", Value(std::move(spendMaps))}});
  return PluginOutputSpec(kId, kId, std::move(params), amount, std::move(label));
}

Future<TransactionBuilderResult> PushDropPlugin::buildTransaction(PluginTransactionRequest request) {
  // Nothing below reads the plugin itself: the registry may drop it while
  // a key is being asked for.
  const std::vector<PushDropOutput> tokenOutputs = outputs(request.params);
  const std::vector<PushDropSpend> spends = spendsOf(request.params);
  if (request.fundingInputs.empty()) throw StateError("A PushDrop transaction needs a funding input for its fee");

  std::vector<InputToSign> inputs;
  inputs.reserve(spends.size() + request.fundingInputs.size());
  BigInt inputTotal = 0;
  for (const PushDropSpend& spend : spends) {
    const std::optional<PushDropToken> token = PushDrop::decode(spend.lockingScript);
    if (!token) {
      throw ArgumentError(spend.txid + ":" + std::to_string(spend.vout) + " is not a PushDrop token");
    }
    // The awaits follow one another inside the loop, so inputs are appended in the order of the
    // spends.
    Future<PluginKey> asking = request.keyForHash(keyHashHex(*token));
    PluginKey key = co_await asking;
    bsv::TransactionBuilder::Input input;
    input.prevout = bsv::OutPoint{bsv::hashFromDisplayHex(spend.txid), outputIndexOf(spend.vout)};
    input.spent = bsv::TxOutput{amountOf(spend.satoshis, "token spend"), spend.lockingScript};
    input.sequence = bsv::kFinalSequence;
    input.unlocker = std::make_shared<PushDropUnlockBuilder>();
    inputs.push_back(InputToSign{std::move(input), std::move(key.signer)});
    inputTotal += spend.satoshis;
  }
  std::int64_t size = kTokenSpendSize * static_cast<std::int64_t>(spends.size());
  for (const PluginFundingInput& funding : request.fundingInputs) {
    bsv::TransactionBuilder::Input input;
    input.prevout =
        bsv::OutPoint{bsv::hashFromDisplayHex(funding.utxo.txid), outputIndexOf(funding.utxo.vout)};
    input.spent = bsv::TxOutput{amountOf(funding.utxo.satoshis, "funding"), funding.lockingScript};
    input.sequence = bsv::kFinalSequence;
    // Each coin gets its own unlocker, since signatures are gathered in it. All coins share the
    // request's signer, while a token input keeps the signer found for its key.
    input.unlocker = funding.newUnlocker();
    inputs.push_back(InputToSign{std::move(input), request.signer});
    inputTotal += funding.utxo.satoshis;
    size += fundingInputSize(funding);
  }

  bsv::TransactionBuilder builder;
  builder.setFeeRate(0, 1);  // the fee is priced here, not by the builder
  // Added in the order of `inputs`, and not moved from, because the signing loop below needs the
  // same entries and finds each by its index.
  for (InputToSign& entry : inputs) builder.addInput(entry.input);
  BigInt tokenTotal = 0;
  for (const PushDropOutput& output : tokenOutputs) {
    std::optional<PushDropToken> token = PushDrop::decode(output.lockingScript);
    if (!token) throw ArgumentError("Not a PushDrop locking script");  // never: the output checked its script
    // The script is written anew from the decoded key and fields, and its size is measured on the
    // result, which is what the transaction will carry.
    const PushDropLockBuilder lock(std::move(token->lockingPublicKey), std::move(token->fields), LockPosition::before);
    bsv::Script script = lock.getScriptPubkey();
    size += outputSize(script.size());
    builder.addOutput(bsv::TxOutput{amountOf(output.satoshis, "token output"), std::move(script)});
    tokenTotal += output.satoshis;
  }
  // The change output is always priced in, even if it is then left out, so the fee does not depend
  // on whether there is change.
  size += kChangeOutputSize + kTransactionOverhead;

  const BigInt fee = request.feeRate.feeFor(size);
  const BigInt change = inputTotal - tokenTotal - fee;
  if (change.isNegative()) {
    throw StateError("The funding (" + inputTotal.toString() + " satoshis) does not cover " + tokenTotal.toString() +
                     " satoshis of tokens and the " + fee.toString() + " fee");
  }
  // Any positive change, even 1 satoshi, becomes an output. It goes to the address of the first
  // funding coin, whichever coins the others are.
  if (!change.isZero()) {
    const bsv::Address changeAddress = bsv::Address::fromString(request.fundingInputs.front().utxo.address);
    builder.addOutput(bsv::TxOutput{change.toUint64(), changeAddress.lockingScript()});
  }

  bsv::Transaction transaction = builder.build();
  std::vector<bsv::Script> unlocking;
  unlocking.reserve(inputs.size());
  // Index i means the same input in `inputs`, in the transaction and in the signer's call. The
  // unlocker is emptied first so that it holds only signatures for this transaction.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    bsv::UnlockingScriptBuilder& unlocker = *inputs[i].input.unlocker;
    unlocker.clearSignatures();
    inputs[i].signer->sign(transaction, inputs[i].input.spent, i, unlocker);
    unlocking.push_back(unlocker.script());
  }
  // Scripts are attached only after the last signature, so every signer is handed the transaction
  // in the same unsigned state.
  for (std::size_t i = 0; i < unlocking.size(); ++i) transaction.inputs[i].unlockingScript = std::move(unlocking[i]);
  co_return TransactionBuilderResult{std::move(transaction)};
}

}  // namespace qm::wallet
