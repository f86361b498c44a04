// Funding coins for a plugin that needs more of them than the payment's
// selection gave: the first selected coin is split into equal outputs to its
// own address, and each output into an earmark transaction (546 satoshis,
// then the rest back to the same address). Output 1 of every earmark funds
// the plugin. All of it is signed in one build, recorded before anything
// else happens, parents first, and packaged with the plugin's transaction.

#include <exception>
#include <utility>

#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/hex.h"
#include "wallet/actors/aggregate_signing_client.h"
#include "wallet/actors/payment_coordinator_actor.h"
#include "wallet/model/transaction_size.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace payment_plugin_provisioning_detail {

Logger& provisionLog() { return Logger::get("PaymentCoordinatorActor"); }

// Value of output 0 in every earmark. It is subtracted from each split share, so raising it lowers
// what output 1 gives the plugin and raises the smallest coin that can be split.
constexpr std::uint64_t kProvisionEarmarkSats = 546;
// Byte length of a P2PKH locking script, the form an address yields here. The fee estimates below
// count it once for each output.
constexpr std::int64_t kProvisionOutputScriptLength = 25;

// Both generations of one provisioning, as one signing pass built them.
struct ProvisionGenerations {
  // Spends the selected coin; its output i is the single input of earmarks[i].
  bsv::Transaction split;
  // Kept in split output order, because the recording step derives the spent output "split:i" from
  // the position in this vector.
  std::vector<bsv::Transaction> earmarks;
};

Value provisionKeyPathValue(const KeyPath& path) { return Value(keyPathText(path)); }

// A path that is not an HD path has no index, and the earmark coin then carries no derivation
// index either.
std::optional<std::int64_t> provisionHdIndex(const KeyPath& path) {
  if (const auto* hd = std::get_if<HdKeyPath>(&path)) return hd->index;
  return std::nullopt;
}

}  // namespace payment_plugin_provisioning_detail

using namespace payment_plugin_provisioning_detail;

// Turns one coin into `count` funding coins and records the split and the earmarks before
// returning. The caller gets here with at least one coin and fewer than it needs, so count is 2 or
// more and the division below is defined. Parameters are taken by value because the coroutine
// suspends several times and must own what it uses after each resume. Errors are thrown, not
// returned.
Future<PaymentCoordinatorActor::Provisioned> PaymentCoordinatorActor::autoProvisionForPlugin(
    crypto::PublicKey publicKey, FeeRate rate, std::shared_ptr<AggregateSigningClient> signing, KeyPath keyPath,
    BitcoinUtxo coin, std::string walletId, std::int64_t count) {
  const std::string coinKey = coin.txid + ":" + std::to_string(coin.vout);
  Future<std::optional<BitcoinTransaction>> reading = storage_->getTransaction(coin.txid);
  const std::optional<BitcoinTransaction> sourceRow = co_await reading;
  // The coin row alone is not enough: the signer is given the actual output being spent, and that
  // is read from the raw source transaction. Failing here leaves nothing recorded.
  if (!sourceRow || sourceRow->rawHex.empty()) {
    throw StateError("Cannot resolve source TX " + coin.txid + " for auto-provisioning");
  }
  const bsv::Transaction source = bsv::Transaction::fromHex(sourceRow->rawHex);
  // vout is signed, so the negative case is ruled out before the cast to an unsigned index.
  if (coin.vout < 0 || static_cast<std::size_t>(coin.vout) >= source.outputs.size()) {
    throw StateError("Source TX " + coin.txid + " has no output " + std::to_string(coin.vout) +
                     " to auto-provision from");
  }
  const bsv::TxOutput spent = source.outputs[static_cast<std::size_t>(coin.vout)];

  // The split and the earmarks pay back to the address of the coin, which lets one key sign both
  // generations and, later, the plugin's inputs.
  const bsv::Script ownScript = bsv::Address::fromString(coin.address).lockingScript();
  const std::string ownHex = ownScript.toHex();
  // One input and two outputs. At 50 satoshis per 1,000 bytes an earmark of 226 bytes costs 11.3,
  // charged as 12.
  const BigInt earmarkFee = rate.feeFor(TransactionSize::of(
      {ownHex}, {kProvisionOutputScriptLength, kProvisionOutputScriptLength}));
  // The coin's recorded script sizes the input, as the coin need not be P2PKH. An empty script
  // falls back to the address script, the same choice fundingInput makes.
  const BigInt splitFee = rate.feeFor(TransactionSize::of(
      {coin.scriptPubKey.empty() ? ownHex : coin.scriptPubKey},
      std::vector<std::int64_t>(static_cast<std::size_t>(count), kProvisionOutputScriptLength)));
  // The division rounds down and the remainder is left to the split's fee. With 50000 satoshis, 3
  // outputs and a fee of 13, the share is 49987 / 3 = 16662, and the 1 satoshi left over is paid
  // as extra fee.
  const BigInt share = (coin.satoshis - splitFee) / BigInt(count);
  // May be negative, which is why it stays a BigInt until checked. A share of 16662 leaves 16662 -
  // 546 - 12 = 16104; a share of 544 leaves -14 and is refused.
  const BigInt rest = share - BigInt(static_cast<std::int64_t>(kProvisionEarmarkSats)) - earmarkFee;
  // A split output must carry the earmark, its fee and at least one satoshi
  // to fund the plugin; anything less would write a negative amount.
  if (rest < BigInt(1)) {
    throw StateError("UTXO " + coinKey + " of " + coin.satoshis.toString() + " satoshis is too small to provision " +
                     std::to_string(count) + " funding UTXOs: each split output of " + share.toString() +
                     " satoshis must cover the " + std::to_string(kProvisionEarmarkSats) + "-satoshi earmark, its " +
                     earmarkFee.toString() + "-satoshi fee and at least 1 satoshi of funding");
  }
  // Conversion to unsigned is sound from here on: rest is at least 1, and share is larger than
  // rest.
  const std::uint64_t shareSats = share.toUint64();
  const std::uint64_t restSats = rest.toUint64();
  const PluginFundingInput funding = fundingInput(coin, publicKey);

  // Builds both generations with one signer. Everything is captured by value, and each call starts
  // from an empty ProvisionGenerations, so no half-built state is carried from one call to
  // another.
  std::function<Future<ProvisionGenerations>(std::shared_ptr<TransactionSigner>)> pass =
      [coin, spent, ownScript, publicKey, funding, count, shareSats,
       restSats](std::shared_ptr<TransactionSigner> signer) {
        ProvisionGenerations built;
        built.split.version = 2;
        built.split.lockTime = 0;
        built.split.inputs.push_back(
            bsv::TxInput{.prevout = {bsv::hashFromDisplayHex(coin.txid), static_cast<std::uint32_t>(coin.vout)},
                         .unlockingScript = {},
                         .sequence = bsv::kFinalSequence});
        for (std::int64_t i = 0; i < count; ++i) built.split.outputs.push_back({shareSats, ownScript});
        // The unlocker comes from the funding plan because the selected coin may have a script
        // other than P2PKH. The earmarks below spend outputs to the own address and can use the
        // P2PKH builder directly.
        const std::shared_ptr<bsv::UnlockingScriptBuilder> splitUnlocker = funding.newUnlocker();
        signer->sign(built.split, spent, 0, *splitUnlocker);
        built.split.inputs[0].unlockingScript = splitUnlocker->script();

        // A txid covers the unlocking scripts, so it may be taken only after the split is signed
        // and its script is in place. Taken earlier, the earmarks would point to a transaction
        // that does not exist.
        const bsv::Hash256 splitHash = bsv::hashFromDisplayHex(built.split.txid());
        for (std::int64_t i = 0; i < count; ++i) {
          bsv::Transaction earmark;
          earmark.version = 2;
          earmark.lockTime = 0;
          earmark.inputs.push_back(bsv::TxInput{.prevout = {splitHash, static_cast<std::uint32_t>(i)},
                                                .unlockingScript = {},
                                                .sequence = bsv::kFinalSequence});
          earmark.outputs.push_back({kProvisionEarmarkSats, ownScript});
          earmark.outputs.push_back({restSats, ownScript});
          bsv::P2pkhUnlockBuilder unlocker(publicKey);
          // The output being spent is not stored anywhere yet, so it is rebuilt from the share and
          // the own script. Both must equal what the split's output i holds, or the signature
          // fails.
          signer->sign(earmark, bsv::TxOutput{shareSats, ownScript}, 0, unlocker);
          earmark.inputs[0].unlockingScript = unlocker.script();
          built.earmarks.push_back(std::move(earmark));
        }
        return makeReadyFuture(std::move(built));
      };
  Future<ProvisionGenerations> building = signing->buildWithSigner<ProvisionGenerations>(pass, keyPath, walletId);
  const ProvisionGenerations built = co_await building;

  const std::string splitTxid = built.split.txid();
  provisionLog().info("[provision] split TX: " + splitTxid + ", " + std::to_string(count) + " earmark outputs");
  Provisioned result;
  // The split goes first and earmark i lands at index i + 1. The recording loop reads txids by
  // that offset, and the package is written in this order.
  result.ancestorTxids.push_back(splitTxid);
  for (std::size_t i = 0; i < built.earmarks.size(); ++i) {
    const std::string earmarkTxid = built.earmarks[i].txid();
    result.ancestorTxids.push_back(earmarkTxid);
    // Describes output 1, the one the plugin spends. The coin is pending, but the payment's
    // availability check does not trip on it, since funding coins are listed as spent before that
    // check runs.
    result.earmarks.push_back(BitcoinUtxo::create({.txid = earmarkTxid,
                                                   .vout = 1,
                                                   .satoshis = BigInt(restSats),
                                                   .scriptPubKey = ownHex,
                                                   .address = coin.address,
                                                   .derivationIndex = provisionHdIndex(keyPath),
                                                   .status = UTXOStatus::pending}));
    provisionLog().info("[provision] earmark " + std::to_string(i) + ": " + earmarkTxid +
                        ", funding=" + std::to_string(restSats) + " sats at vout=1");
  }

  const BitcoinTransaction splitRecord = BitcoinTransaction::fromSvTransaction(
      coin.satoshis, BigInt(0), {"self:earmark"}, {}, built.split, walletId);
  const Value splitSigner = Value::map({{"signerType", "plugin-callback"},
                                        {"role", "provisioning-split"},
                                        {"keyPath", provisionKeyPathValue(keyPath)}});
  // The amount is zero because the satoshis return to the wallet's own address. The selected coin
  // is named as spent here, not by the plugin's transaction.
  Future<void> recordingSplit =
      recordOutgoingTransaction(BigInt(0), true, "provisioning-split", {"self:earmark-split"}, splitSigner, {coinKey},
                                splitRecord, count, walletId, coin.address);
  // Must finish before the loop, as every earmark spends an output of the split.
  co_await recordingSplit;

  for (std::size_t i = 0; i < built.earmarks.size(); ++i) {
    const std::string index = std::to_string(i);
    const std::string earmarkTxid = result.ancestorTxids[i + 1];
    const BitcoinTransaction record = BitcoinTransaction::fromSvTransaction(
        BigInt(shareSats), BigInt(0), {"self:earmark-" + index}, {}, built.earmarks[i], walletId);
    const Value signer = Value::map({{"signerType", "plugin-callback"},
                                     {"role", "provisioning-earmark"},
                                     {"earmarkIndex", static_cast<std::int64_t>(i)},
                                     {"keyPath", provisionKeyPathValue(keyPath)}});
    // Earmark i is held against split output i. A refusal throws out of this loop, leaving the
    // split and the earlier earmarks recorded for the failure handling to cancel.
    Future<void> recording =
        recordOutgoingTransaction(BigInt(0), true, "provisioning-earmark", {"self:earmark-" + index}, signer,
                                  {splitTxid + ":" + index}, record, 2, walletId, coin.address);
    co_await recording;
    provisionLog().fine("[provision] recorded earmark " + earmarkTxid + " (funding=" + std::to_string(restSats) +
                        " sats, deferred-spend on " + splitTxid + ":" + index + ")");
  }
  co_return result;
}

// Reads the raw ancestors back from storage in the order given, which must already be parents
// first, since nothing is sorted here. One missing row fails the whole package.
Future<std::vector<Bytes>> PaymentCoordinatorActor::orderedAncestorBytes(std::vector<std::string> txids,
                                                                         std::string ownTxid) {
  std::vector<Bytes> out;
  for (const std::string& txid : txids) {
    // The payment's own transaction is appended separately by createPluginBEEF, so it must not
    // appear among the ancestors as well.
    if (txid == ownTxid) continue;
    Future<std::optional<BitcoinTransaction>> reading = storage_->getTransaction(txid);
    const std::optional<BitcoinTransaction> row = co_await reading;
    if (!row || row->rawHex.empty()) {
      throw StateError("Auto-provisioned ancestor " + txid +
                       " not found in wallet read model. This should not happen — _autoProvisionForPlugin awaits "
                       "projection persistence for every ancestor before returning.");
    }
    out.push_back(bsv::fromHex(row->rawHex));
  }
  co_return out;
}

}  // namespace qm::wallet
