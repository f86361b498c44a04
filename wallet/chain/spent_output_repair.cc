#include "wallet/chain/spent_output_repair.h"

#include <map>
#include <set>
#include <utility>

#include "platform/bitcoin/transaction.h"
#include "platform/log/logger.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace spent_output_repair_detail {

Logger& logger() { return Logger::get("SpentOutputRepair"); }

Future<std::vector<SpentOutputFinding>> run(SpentOutputRepair::Send send, std::shared_ptr<ReadModelStorage> storage,
                                            std::string walletId) {
  auto readingHistory = storage->getTransactionHistory(walletId);
  const std::vector<BitcoinTransaction> transactions = co_await readingHistory;
  auto readingCoins = storage->getUTXOs(walletId);
  const std::vector<BitcoinUtxo> coins = co_await readingCoins;
  const std::vector<SpentOutputFinding> findings = SpentOutputRepair::find(transactions, coins);

  std::set<std::string> paymentsFailed;
  for (const SpentOutputFinding& finding : findings) {
    if (finding.heldFor) {
      const std::string& heldFor = *finding.heldFor;
      auto reading = storage->getDeferredPayment(walletId, heldFor);
      const std::optional<DeferredPayment> payment = co_await reading;
      const bool outstanding = payment && payment->state == DeferredPaymentState::outstanding;
      if (!outstanding && !finding.spenderHeight) {
        logger().warning("Wallet " + walletId + ": " + finding.outpoint + " is spent by " + finding.spenderTxid +
                         " but reserved for " + heldFor +
                         ", and the spender has no block height; left for the reservation to end");
        continue;
      }
      if (outstanding && paymentsFailed.insert(heldFor).second) {
        send(std::make_shared<RecordTransactionNetworkStatusCommand>(
            walletId, RecordTransactionNetworkStatusFields{
                          .txid = heldFor,
                          .networkStatus = "INPUT_SPENT",
                          .source = "wallet",
                          .checkedAt = EventLoop::currentOrThrow().wallNow(),
                          .blockHeight = std::nullopt,
                          .explicit_ = true,
                          .detail = "Input " + finding.outpoint + " is already spent by " + finding.spenderTxid +
                                    ", a confirmed transaction; this payment can never be mined",
                          .competingTxids = {},
                      }));
        send(std::make_shared<UpdateTransactionStatusCommand>(
            walletId, UpdateTransactionStatusFields{.txid = heldFor, .status = TransactionStatus::failed}));
      }
    }
    send(std::make_shared<SpendUTXOCommand>(walletId, SpendUTXOFields{.utxoKey = finding.outpoint,
                                                                      .spentInTxId = finding.spenderTxid,
                                                                      .blockHeight = finding.spenderHeight}));
  }
  if (!findings.empty()) {
    std::string list;
    for (const SpentOutputFinding& f : findings) list += (list.empty() ? "" : ", ") + f.toString();
    logger().warning("Wallet " + walletId + ": " + std::to_string(findings.size()) +
                     " output(s) were held as unspent although a confirmed transaction of the wallet spends them; "
                     "repaired: " +
                     list);
  }
  co_return findings;
}

}  // namespace spent_output_repair_detail

std::string SpentOutputFinding::toString() const {
  return outpoint + " spent by " + spenderTxid + (heldFor ? " (held by " + *heldFor + ")" : std::string());
}

std::vector<SpentOutputFinding> SpentOutputRepair::find(const std::vector<BitcoinTransaction>& transactions,
                                                        const std::vector<BitcoinUtxo>& coins) {
  // Outpoint to the first confirmed transaction (in the given order) that
  // spends it.
  std::map<std::string, const BitcoinTransaction*> spenders;
  for (const BitcoinTransaction& row : transactions) {
    if (row.status != TransactionStatus::confirmed || row.rawHex.empty()) continue;
    bsv::Transaction parsed;
    try {
      parsed = bsv::Transaction::fromHex(row.rawHex);
    } catch (const std::exception& e) {
      spent_output_repair_detail::logger().fine("Skipping " + row.txid + ": unparseable raw transaction (" +
                                                errorText(e) + ")");
      continue;
    }
    for (const bsv::TxInput& in : parsed.inputs) {
      spenders.emplace(in.prevout.txidHex() + ":" + std::to_string(in.prevout.index), &row);
    }
  }
  std::vector<SpentOutputFinding> findings;
  for (const BitcoinUtxo& coin : coins) {
    if (coin.status == UTXOStatus::spent || coin.status == UTXOStatus::voided) continue;
    const std::string key = coin.txid + ":" + std::to_string(coin.vout);
    auto spender = spenders.find(key);
    if (spender == spenders.end() || spender->second->txid == coin.txid) continue;
    std::optional<std::string> heldFor;
    if (coin.status == UTXOStatus::reserved && coin.reservedByTxId && *coin.reservedByTxId != spender->second->txid) {
      heldFor = coin.reservedByTxId;
    }
    findings.push_back(SpentOutputFinding{key, spender->second->txid, spender->second->blockHeight, heldFor});
  }
  return findings;
}

Future<std::vector<SpentOutputFinding>> SpentOutputRepair::run(Send send, std::shared_ptr<ReadModelStorage> storage,
                                                               std::string walletId) {
  return spent_output_repair_detail::run(std::move(send), std::move(storage), std::move(walletId));
}

}  // namespace qm::wallet
