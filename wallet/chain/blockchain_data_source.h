#pragma once

// `BlockchainDataSource`: what the wallet asks a block explorer about the
// chain: the raw bytes of a transaction, the merkle proof of a mined one, the
// unspent outputs and the confirmed history of an address, and who spends an
// output. The records it answers are plain immutable values owned by the
// caller. Every failure is a thrown error, a `DataSourceException` for the
// explorer's own refusals; nothing is cached between questions.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/value/value.h"
#include "wallet/chain/service_answer.h"
#include "wallet/core/data_source_exception.h"
#include "wallet/model/merkle_proof_data.h"

namespace qm::wallet {

// One unspent output of an address, as the explorer reports it.
struct UtxoInfo {
  std::string txid;  // display-order hex, as the explorer writes it
  std::int64_t vout = 0;
  std::int64_t value = 0;  // satoshis
  // Set only when the explorer reports the output as confirmed.
  std::optional<std::int64_t> height;
  std::optional<std::string> scriptPubKey;  // locking script hex, when sent
  std::string address;                      // the address asked about
  // Set when the explorer reports an unmined transaction spending it: it is
  // no longer there to spend, though its payment reached the address.
  bool spentInMempool = false;

  // "txid", "vout", "value", "height", "scriptPubKey", "address" and
  // "spentInMempool" in this order; the two optional keys left out when
  // absent, the last when false.
  Value toJson() const;
  // Whether the transaction that made it is still unmined, as the explorer
  // says: no height, or none above 0.
  bool unmined() const { return !height || *height < 1; }
  bool operator==(const UtxoInfo&) const = default;
};

// The transactions behind the unmined outputs among `outputs` that no
// unmined transaction spends yet (payments on their way to the address asked
// about, with a coin of it to bring in), each once, in the order they were
// first met.
std::vector<std::string> unminedPaymentTxids(const std::vector<UtxoInfo>& outputs);

// One entry of an address's confirmed history. A record of the data source
// alone; the screens' transaction record of the same name is another type.
struct TransactionInfo {
  std::string txid;  // empty when the explorer sent none
  std::optional<std::int64_t> blockHeight;

  // "txid" and "blockHeight", the latter left out when absent.
  Value toJson() const;
  bool operator==(const TransactionInfo&) const = default;
};

// The transaction that spends an output.
struct OutputSpender {
  std::string txid;
  bool confirmed = false;
  bool operator==(const OutputSpender&) const = default;
};

class BlockchainDataSource {
 public:
  // Told how the explorer met one request (an HTTP exchange, each attempt
  // of a retried question apart) and, unless it answered, why; called on
  // the loop the source runs on.
  using AnswerObserver = std::function<void(ServiceAnswer answer, const std::string& why)>;

  virtual ~BlockchainDataSource() = default;

  // Tells `observer` of every request from now on (replacing any before);
  // a source that asks no outside service tells nothing.
  virtual void observeAnswers(AnswerObserver observer) { (void)observer; }

  // Asks the explorer one light question of its own (nothing of a wallet
  // in it), paced with every other request, one attempt of at most
  // `timeout`, so that the network's state learns whether it answers even
  // while the wallet asks it nothing; the observer hears the exchange as
  // it hears any other. Completes once the exchange ended; never fails (a
  // failure is what the observer hears). A source that asks no outside
  // service asks nothing and completes at once.
  virtual Future<void> checkAnswers(Duration timeout) {
    (void)timeout;
    return makeReadyFuture();
  }

  // The raw transaction as hex text, exactly as the explorer sent it.
  virtual Future<std::string> getRawTransaction(std::string txid) = 0;
  // The TSC merkle proof of a mined transaction with its block height.
  virtual Future<MerkleProofData> getMerkleProof(std::string txid) = 0;
  // The unspent outputs of the address (possibly none), those an unmined
  // transaction already spends among them flagged `spentInMempool`.
  virtual Future<std::vector<UtxoInfo>> getUtxos(std::string address) = 0;
  // The whole confirmed history of the address, every page (possibly none).
  virtual Future<std::vector<TransactionInfo>> getTransactionHistory(std::string address) = 0;
  // The transaction spending output `vout` of `txid`, or none while it is
  // unspent.
  virtual Future<std::optional<OutputSpender>> getOutputSpender(std::string txid, std::int64_t vout) = 0;
  // Closes the source's HTTP client; later questions fail.
  virtual void dispose() = 0;
};

}  // namespace qm::wallet
