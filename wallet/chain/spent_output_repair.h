#pragma once

// `SpentOutputRepair`: finds coins that the read model holds as unspent
// although a confirmed transaction of the same wallet spends them (an import
// records transactions in block order, so a coin can be recorded after its
// spender; a reserved coin can be spent by another transaction than the one
// it was reserved for), and issues the wallet commands that mark them spent.
// It asks nothing of the network. When the coin was reserved for a held
// payment that is still outstanding, that payment can never be mined: the
// repair records "INPUT_SPENT" on it and marks it failed, once per payment,
// before the spend.
//
// Commands are handed to `send` in order and not waited for; the aggregate
// applies them one at a time and refuses what it must there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "wallet/model/bitcoin_transaction.h"
#include "wallet/model/bitcoin_utxo.h"

namespace qm::wallet {

class ReadModelStorage;
class WalletCommand;

// One coin to repair.
struct SpentOutputFinding {
  std::string outpoint;  // "<txid>:<vout>"
  std::string spenderTxid;
  std::optional<std::int64_t> spenderHeight;
  // The transaction the coin is reserved for, when that is not the spender.
  std::optional<std::string> heldFor;

  // "<outpoint> spent by <spenderTxid>", then " (held by <heldFor>)".
  std::string toString() const;
  bool operator==(const SpentOutputFinding&) const = default;
};

class SpentOutputRepair {
 public:
  using Send = std::function<void(std::shared_ptr<const WalletCommand>)>;

  // The findings for a wallet's transaction rows (newest first) and coin
  // rows, in coin order. Pure; an unparseable raw transaction is skipped.
  static std::vector<SpentOutputFinding> find(const std::vector<BitcoinTransaction>& transactions,
                                              const std::vector<BitcoinUtxo>& coins);

  // Reads the wallet's rows, sends the repairing commands and answers every
  // finding. A read failure ends it with that failure (commands sent stay
  // sent).
  static Future<std::vector<SpentOutputFinding>> run(Send send, std::shared_ptr<ReadModelStorage> storage,
                                                     std::string walletId);
};

}  // namespace qm::wallet
