#include "wallet/chain/spent_output_repair.h"

#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/bitcoin/transaction.h"
#include "platform/log/logger.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace spent_output_repair_detail {

Logger& logger() { return Logger::get("SpentOutputRepair"); }

// A coin a confirmed transaction could spend unnoticed (neither spent nor
// voided), with only what a finding needs: its outpoint ("<txid>:<vout>",
// whose txid part is the coin's own transaction) and its holder.
struct OpenCoin {
  std::string outpoint;
  std::optional<std::string> reservedFor;

  std::string_view txid() const { return std::string_view(outpoint).substr(0, outpoint.rfind(':')); }
};

std::vector<OpenCoin> openCoinsOf(const std::vector<CoinOutpoint>& coins) {
  std::vector<OpenCoin> open;
  for (const CoinOutpoint& coin : coins) {
    if (coin.status == UTXOStatus::spent || coin.status == UTXOStatus::voided) continue;
    std::optional<std::string> reservedFor;
    if (coin.status == UTXOStatus::reserved) reservedFor = coin.reservedByTxId;
    open.push_back(OpenCoin{coin.txid + ":" + std::to_string(coin.vout), std::move(reservedFor)});
  }
  return open;
}

// The spenders of the open coins, found among confirmed transactions handed
// in one at a time: each coin's spender is the first such transaction with
// an input on it. Only the open coins' outpoints (looked up in place, not
// copied) and the spenders' txids and heights are kept while the
// transactions are parsed.
class Spenders {
 public:
  explicit Spenders(const std::vector<OpenCoin>& open) : open_(open) {
    spenders_.reserve(open.size());
    for (const OpenCoin& coin : open) spenders_.emplace(coin.outpoint, std::nullopt);
  }

  void see(const ConfirmedRawTransaction& row) {
    bsv::Transaction parsed;
    try {
      parsed = bsv::Transaction::fromHex(row.rawHex);
    } catch (const std::exception& e) {
      logger().fine("Skipping " + row.txid + ": unparseable raw transaction (" + errorText(e) + ")");
      return;
    }
    for (const bsv::TxInput& in : parsed.inputs) {
      const std::string outpoint = in.prevout.txidHex() + ":" + std::to_string(in.prevout.index);
      auto spent = spenders_.find(outpoint);
      if (spent != spenders_.end() && !spent->second) spent->second = Spender{row.txid, row.blockHeight};
    }
  }

  std::vector<SpentOutputFinding> findings() const {
    std::vector<SpentOutputFinding> out;
    for (const OpenCoin& coin : open_) {
      const std::optional<Spender>& spender = spenders_.at(coin.outpoint);
      if (!spender || spender->txid == coin.txid()) continue;
      std::optional<std::string> heldFor;
      if (coin.reservedFor && *coin.reservedFor != spender->txid) heldFor = coin.reservedFor;
      out.push_back(SpentOutputFinding{coin.outpoint, spender->txid, spender->height, heldFor});
    }
    return out;
  }

 private:
  struct Spender {
    std::string txid;
    std::optional<std::int64_t> height;
  };
  const std::vector<OpenCoin>& open_;
  std::unordered_map<std::string_view, std::optional<Spender>> spenders_;
};

Future<std::vector<SpentOutputFinding>> run(SpentOutputRepair::Send send, std::shared_ptr<ReadModelStorage> storage,
                                            std::string walletId) {
  // The coins are read first and cut down to the open ones before the
  // history is read: a large wallet never holds every coin row and every
  // transaction row at once.
  std::vector<OpenCoin> open;
  {
    auto readingCoins = storage->getUnspentOutpoints(walletId);
    const std::vector<CoinOutpoint> coins = co_await readingCoins;
    open = openCoinsOf(coins);
  }
  std::vector<SpentOutputFinding> findings;
  {
    // The transactions are parsed as they are read, never held together.
    Spenders spenders(open);
    std::function<void(const ConfirmedRawTransaction&)> seeing = [&spenders](const ConfirmedRawTransaction& row) {
      spenders.see(row);
    };
    auto visiting = storage->visitConfirmedRawTransactions(walletId, std::move(seeing));
    co_await visiting;
    findings = spenders.findings();
  }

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
  using namespace spent_output_repair_detail;
  std::vector<CoinOutpoint> outpoints;
  outpoints.reserve(coins.size());
  for (const BitcoinUtxo& coin : coins) outpoints.push_back(CoinOutpoint::of(coin));
  const std::vector<OpenCoin> open = openCoinsOf(outpoints);
  Spenders spenders(open);
  for (const BitcoinTransaction& row : transactions) {
    if (row.status != TransactionStatus::confirmed || row.rawHex.empty()) continue;
    spenders.see(ConfirmedRawTransaction{row.txid, row.blockHeight, row.rawHex});
  }
  return spenders.findings();
}

Future<std::vector<SpentOutputFinding>> SpentOutputRepair::run(Send send, std::shared_ptr<ReadModelStorage> storage,
                                                               std::string walletId) {
  return spent_output_repair_detail::run(std::move(send), std::move(storage), std::move(walletId));
}

}  // namespace qm::wallet
