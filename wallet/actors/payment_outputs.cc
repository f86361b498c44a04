/*
 * Turns an invoice request and the coins chosen for it into locking scripts, amounts, labels,
 * change and an unsigned transaction. The list built by paymentOutputs feeds the rest: changeParts
 * sizes the fee from its script lengths, and paysChange and buildPaymentTransaction subtract its
 * total from that of the coins. The parts and the fee that changeParts returns belong together,
 * since buildPaymentTransaction rejects parts that do not add up to the change its fee leaves.
 * Nothing is remembered between calls here; only the caller's random generator moves on.
 */
#include "wallet/actors/payment_outputs.h"

#include <algorithm>
#include <utility>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"
#include "wallet/actors/payment_coordinator_messages.h"
#include "wallet/actors/payment_selection.h"
#include "wallet/core/olvane_error.h"
#include "wallet/model/benford.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/plugin_registry.h"

namespace qm::wallet {

namespace payment_outputs_detail {

// The sort runs on a local copy of the hex text before decoding, so the specification keeps its
// own key order while the script gets the sorted one.
bsv::Script multisigLock(const P2MSOutputSpec& spec) {
  std::vector<std::string> keys = spec.publicKeys();
  // Sorted, so that the same keys in any order give the same script.
  std::sort(keys.begin(), keys.end());
  std::vector<bsv::Bytes> decoded;
  decoded.reserve(keys.size());
  for (const std::string& key : keys) decoded.push_back(bsv::fromHex(key));
  return bsv::multisigLockingScript(static_cast<int>(spec.threshold()), decoded);
}

bsv::Script hodlockerLock(const HodlockerOutputSpec& spec) {
  const std::optional<bsv::Address> owner = bsv::Address::tryFromString(spec.ownerAddress());
  if (!owner) {
    throw OlvaneArgumentError(spec.ownerAddress(), "ownerAddress", "not a valid address to lock to",
                              OlvaneErrorCode::addressInvalid);
  }
  return HodlockerLock(bsv::toHex(owner->hash), spec.lockHeight()).lockingScript();
}

bsv::Script pluginLock(const PluginOutputSpec& spec) {
  // Checked before asking for a builder, so that an unknown plugin and a known plugin that cannot
  // build this script type give different errors.
  if (!PluginRegistry::instance().isRegistered(spec.pluginId())) {
    throw ArgumentError("No plugin registered for \"" + spec.pluginId() + "\"");
  }
  std::shared_ptr<const LockingScriptBuilder> builder = PluginRegistry::instance().createLockBuilder(spec);
  if (!builder) {
    throw ArgumentError("Plugin \"" + spec.pluginId() + "\" cannot build lock for script type \"" +
                     spec.pluginScriptType() + "\"");
  }
  return builder->lockingScript();
}

std::string multisigLabel(const P2MSOutputSpec& spec) {
  return "multisig:" + std::to_string(spec.threshold()) + "-of-" + std::to_string(spec.totalKeys());
}

// The casts are tried in order and the first match decides. One specification may append several
// outputs: three data chunks with separateOutputs give three zero-amount outputs, and no chunks
// give none. Only the P2PKH branch uses `network`.
void appendOutputsOf(const InvoiceOutputSpec& spec, bsv::Network network, std::vector<PaymentOutput>& out) {
  if (const auto* p2pkh = dynamic_cast<const P2PKHOutputSpec*>(&spec)) {
    out.push_back({p2pkhTo(p2pkh->address(), network), p2pkh->amount(), p2pkh->address()});
  } else if (const auto* p2ms = dynamic_cast<const P2MSOutputSpec*>(&spec)) {
    out.push_back({multisigLock(*p2ms), p2ms->amount(), multisigLabel(*p2ms)});
  } else if (const auto* data = dynamic_cast<const OPReturnOutputSpec*>(&spec)) {
    if (data->separateOutputs()) {
      for (const Bytes& chunk : data->dataChunks()) out.push_back({bsv::opReturnScript({chunk}), 0, "op_return"});
    } else {
      out.push_back({bsv::opReturnScript(data->dataChunks()), 0, "op_return"});
    }
  } else if (const auto* hodl = dynamic_cast<const HodlockerOutputSpec*>(&spec)) {
    out.push_back({hodlockerLock(*hodl), hodl->amount(), "hodlocker:" + hodl->ownerAddress()});
  } else if (const auto* plugin = dynamic_cast<const PluginOutputSpec*>(&spec)) {
    out.push_back({pluginLock(*plugin), plugin->amount(), plugin->pluginId() + ":" + plugin->pluginScriptType()});
  } else {
    // Throwing, rather than skipping the kind, keeps a payment from going out with one of its
    // requested outputs missing.
    throw ArgumentError::value(std::string(spec.type()), "outputSpecs", "an output kind the payment cannot make");
  }
}

}  // namespace payment_outputs_detail

bsv::Script p2pkhTo(const std::string& address, bsv::Network network) {
  const std::optional<bsv::Address> parsed = bsv::Address::tryFromString(address);
  // An address that parses but is of another kind gets the same error as one that does not parse,
  // because the lock built below must be a P2PKH one.
  if (!parsed || parsed->kind != bsv::AddressKind::p2pkh) {
    throw OlvaneArgumentError(address, "address", "not a valid address to pay", OlvaneErrorCode::addressInvalid);
  }
  if (parsed->network != network) {
    // The networks are already known to differ, so the wallet's own network is enough to pick the
    // message.
    if (network == bsv::Network::mainnet) {
      throw OlvaneArgumentError(address, "address", "is a testnet address; this wallet is on mainnet",
                                OlvaneErrorCode::addressTestnet);
    }
    throw OlvaneArgumentError(address, "address", "is a mainnet address; this wallet is on testnet",
                              OlvaneErrorCode::addressMainnet);
  }
  return parsed->lockingScript();
}

std::vector<PaymentOutput> paymentOutputs(const PayInvoiceMessage& request, bsv::Network network) {
  std::vector<PaymentOutput> out;
  if (request.usesOutputSpecs()) {
    for (const OutputSpecPtr& spec : *request.outputSpecs) {
      // Null entries are skipped. With specifications in use, the request's amount and addresses
      // play no part in the outputs.
      if (spec) payment_outputs_detail::appendOutputsOf(*spec, network, out);
    }
    return out;
  }
  // Must come before the split, which would otherwise be asked for zero parts.
  if (request.addresses.empty()) {
    throw ArgumentError("A payment needs at least one output: the invoice has no addresses and no outputs");
  }
  // For example, 100 satoshis over three addresses become 33, 33 and 34. An address listed twice
  // gets two outputs, one for each share.
  const std::vector<BigInt> amounts = evenSplit(request.amount, static_cast<std::int64_t>(request.addresses.size()));
  for (std::size_t i = 0; i < request.addresses.size(); ++i) {
    out.push_back({p2pkhTo(request.addresses[i], network), amounts[i], request.addresses[i]});
  }
  return out;
}

std::vector<std::string> recipientAddresses(const std::optional<std::vector<OutputSpecPtr>>& outputSpecs,
                                            const std::vector<std::string>& addresses) {
  // A list that is present but empty counts as absent, so the addresses are still recorded.
  if (!outputSpecs || outputSpecs->empty()) return addresses;
  std::vector<std::string> labels;
  for (const OutputSpecPtr& spec : *outputSpecs) {
    if (const auto* hodl = dynamic_cast<const HodlockerOutputSpec*>(spec.get())) {
      labels.push_back("hodlocker:" + hodl->ownerAddress());
    } else if (dynamic_cast<const OPReturnOutputSpec*>(spec.get())) {
      labels.push_back("op_return");
    } else if (const auto* p2ms = dynamic_cast<const P2MSOutputSpec*>(spec.get())) {
      labels.push_back(payment_outputs_detail::multisigLabel(*p2ms));
    } else if (const auto* p2pkh = dynamic_cast<const P2PKHOutputSpec*>(spec.get())) {
      labels.push_back(p2pkh->address());
    } else {
      // A null entry also ends here, since every cast of it fails; the labels therefore stay one
      // to one with the specifications.
      labels.push_back("unknown");
    }
  }
  return labels;
}

std::vector<std::int64_t> outputScriptLengths(const std::vector<PaymentOutput>& outputs) {
  std::vector<std::int64_t> lengths;
  lengths.reserve(outputs.size());
  for (const PaymentOutput& output : outputs) lengths.push_back(static_cast<std::int64_t>(output.lock.size()));
  return lengths;
}

BigInt outputsTotal(const std::vector<PaymentOutput>& outputs) {
  BigInt total;
  for (const PaymentOutput& output : outputs) total += output.amount;
  return total;
}

BigInt coinsTotal(const std::vector<BitcoinUtxo>& coins) {
  BigInt total;
  for (const BitcoinUtxo& coin : coins) total += coin.satoshis;
  return total;
}

// Strictly positive: coins of 1000 and outputs of 900 leave change with a fee of 99 but not with
// 100. Coins that fall short also give false, so false does not mean that the payment is covered.
bool paysChange(const std::vector<BitcoinUtxo>& coins, const std::vector<PaymentOutput>& outputs, const BigInt& fee) {
  return coinsTotal(coins) - outputsTotal(outputs) - fee > BigInt(0);
}

std::optional<ChangeSplit> changeParts(const PaymentPrivacy& privacy, const std::vector<BitcoinUtxo>& coins,
                                       const std::vector<PaymentOutput>& outputs, const FeeRate& rate,
                                       crypto::SeededRandom& random) {
  if (privacy.maxChangeParts <= 1) return std::nullopt;
  std::int64_t n = privacy.maxChangeParts;
  // With maxChangeParts 5 the draw is 0 to 3, giving 2 to 5 parts. This draw, the split and the
  // shuffle share one generator, so changing their order changes the result for a given seed.
  if (privacy.randomChangeParts) n = random.nextInt(privacy.maxChangeParts - 1) + 2;
  const std::vector<std::int64_t> lengths = outputScriptLengths(outputs);
  const BigInt available = coinsTotal(coins) - outputsTotal(outputs);
  const BigInt minPart(privacy.minChangePartSats);
  // The fee is worked out again for each n because fewer change outputs make a smaller
  // transaction. Say 10000 is available, the minimum part is 3000 and the fees are 220 for four
  // parts and 200 for three: four fail, as 9780 is below 12000, and three pass, as 9800 reaches
  // 9000.
  for (; n > 1; --n) {
    const BigInt fee = feeFor(rate, coins, lengths, n);
    const BigInt change = available - fee;
    if (change >= minPart * BigInt(n)) {
      std::vector<BigInt> parts = BenfordDistribution::distribute(change, n, minPart, &random);
      shuffle(parts, random);
      return ChangeSplit{std::move(parts), fee};
    }
  }
  return std::nullopt;
}

std::vector<std::string> changeLabels(const std::string& invoiceId, std::int64_t count) {
  std::vector<std::string> labels;
  // The first label has no number, so a single change output and the first of several are labelled
  // alike. A count of 0 gives no labels.
  for (std::int64_t i = 0; i < count; ++i) {
    labels.push_back(i == 0 ? "change:" + invoiceId : "change:" + invoiceId + ":" + std::to_string(i));
  }
  return labels;
}

BuiltPayment buildPaymentTransaction(const std::optional<std::string>& changeAddress,
                                     const std::optional<std::vector<PaymentOutput>>& changeOutputs,
                                     const BigInt& fee, const std::vector<PaymentOutput>& outputs,
                                     const std::vector<BitcoinUtxo>& coins, DateTime now) {
  const BigInt inputs = coinsTotal(coins);
  std::vector<bsv::TxOutput> paid;
  std::vector<std::string> labels;
  for (const PaymentOutput& output : outputs) {
    // Checked before the conversion to an unsigned amount, which has no negative values.
    if (output.amount.isNegative()) {
      throw ArgumentError::value(output.amount.toString(), "amount", "an output cannot pay less than 0 satoshis");
    }
    paid.push_back({output.amount.toUint64(), output.lock});
    labels.push_back(output.label);
  }
  const BigInt paidTotal = outputsTotal(outputs);
  const BigInt change = inputs - paidTotal - fee;
  // A change of exactly 0 is accepted and makes no change output below.
  if (change.isNegative()) {
    throw StateError(inputs.toString() + " satoshis of inputs do not cover " + paidTotal.toString() +
                     " of outputs and a " + fee.toString() + " fee");
  }

  bsv::Transaction tx;
  tx.version = 2;
  tx.lockTime = 0;
  // The two branches place payments differently. A single change output takes index 0 and moves
  // payment i to i + 1; with change parts, or with no change, payment i stays at i. Code that
  // looks up an output by index must allow for this.
  if (!changeOutputs) {
    if (change > BigInt(0)) {
      // Positive change with a fee of 0 or more means that the inputs are above 0, so there is a
      // first coin to fall back on.
      const std::string& to = changeAddress ? *changeAddress : coins.front().address;
      const bsv::Address address = bsv::Address::fromString(to);
      tx.outputs.push_back({change.toUint64(), address.lockingScript()});
    }
    tx.outputs.insert(tx.outputs.end(), paid.begin(), paid.end());
  } else {
    const BigInt partsTotal = outputsTotal(*changeOutputs);
    // An exact match is needed because any difference would silently raise or lower the
    // transaction's fee. A present but empty list passes only when the change is 0.
    if (partsTotal != change) {
      throw StateError("Change parts of " + partsTotal.toString() + " satoshis for " + change.toString() +
                       " of change");
    }
    tx.outputs = paid;
    for (const PaymentOutput& part : *changeOutputs) tx.outputs.push_back({part.amount.toUint64(), part.lock});
  }
  std::vector<std::string> senders;
  for (const BitcoinUtxo& coin : coins) {
    tx.inputs.push_back(bsv::TxInput{.prevout = {bsv::hashFromDisplayHex(coin.txid), static_cast<std::uint32_t>(coin.vout)},
                                     .unlockingScript = {},
                                     .sequence = bsv::kFinalSequence});
    senders.push_back(coin.address);
  }

  BitcoinTransaction record;
  // Taken once all inputs and outputs are in place. Both values cover the empty unlocking scripts,
  // so signing the inputs changes the txid and the hex.
  record.txid = tx.txid();
  record.rawHex = tx.toHex();
  record.status = TransactionStatus::created;
  record.totalInput = inputs;
  record.totalOutput = BigInt(tx.totalOutputSatoshis());
  // Equals the fee passed in, because all change has been paid out above. Inputs of 10000,
  // payments of 6000 and a fee of 100 give 3900 of change, a total output of 9900 and a net amount
  // of -6100, which leaves the change out.
  record.fee = inputs - record.totalOutput;
  record.receivingAddresses = std::move(labels);
  record.sendingAddresses = std::move(senders);
  record.netAmount = -(paidTotal + fee);
  record.createdAt = now;
  record.updatedAt = now;
  record.lockTime = 0;
  record.version = 2;
  return BuiltPayment{std::move(tx), std::move(record)};
}

}  // namespace qm::wallet
