#pragma once

// `TransactionImportService`: turns a txid into a proven transaction. It
// fetches the raw transaction and its TSC merkle proof from the block
// explorer, checks that the raw bytes hash to the txid, converts the proof
// into a BUMP and checks that BUMP against the header held locally at its
// height. A proof that contradicts a held header always fails; a height
// without a held header passes unverified unless `requireVerifiedHeader`.
//
// Every failure is a `TransactionImportException` carrying the requested
// txid; an explorer failure is its cause, so callers can tell "the explorer
// has no proof" (the transaction is unmined) from "the proof is wrong".
//
// The service keeps no state between calls; a run fetches one transaction at
// a time and shares the data source's pacing.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/block_header.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/model/bump.h"

namespace qm::wallet {

// The stored block header at a height, or none (the read model's
// getBlockHeaderByHeight).
using ImportHeaderLookup = std::function<Future<std::optional<bsv::BlockHeader>>(std::int64_t height)>;

// One proven transaction.
struct ImportedTransaction {
  ImportedTransaction(std::string txid, std::string rawHex, std::int64_t blockHeight, BUMP bump, bool headerVerified)
      : txid(std::move(txid)),
        rawHex(std::move(rawHex)),
        blockHeight(blockHeight),
        bump(std::move(bump)),
        headerVerified(headerVerified) {}

  std::string txid;  // as requested
  std::string rawHex;  // as fetched
  std::int64_t blockHeight = 0;  // the proof's; 0 when the explorer gave none
  BUMP bump;
  // True when the BUMP's root was checked against a held header; false when
  // no header was held at that height.
  bool headerVerified = false;

  // The parsed raw transaction, parsed on first use and kept. FormatError
  // when the raw hex does not parse (an import never answers such a one).
  const bsv::Transaction& transaction() const;
  // "ImportedTransaction(txid: <txid>, blockHeight: <height>)".
  std::string toString() const;

 private:
  mutable std::shared_ptr<const bsv::Transaction> parsed_;
};

// The failure of one import. Text form "TransactionImportException: " +
// message + " (txid: <txid>)", then "\nCaused by: <cause>" with a cause.
class TransactionImportException : public Error {
 public:
  TransactionImportException(std::string message, std::string txid, std::exception_ptr cause = nullptr)
      : message_(std::move(message)), txid_(std::move(txid)), cause_(std::move(cause)) {}
  const std::string& message() const { return message_; }
  const std::string& txid() const { return txid_; }
  const std::exception_ptr& cause() const { return cause_; }
  std::string toString() const override;

 private:
  std::string message_;
  std::string txid_;
  std::exception_ptr cause_;
};

class TransactionImportService {
 public:
  TransactionImportService(std::shared_ptr<BlockchainDataSource> dataSource, ImportHeaderLookup headerAt,
                           bool requireVerifiedHeader = false);

  // The proven transaction, or a TransactionImportException. Before each
  // of its two lookups (the raw transaction, then its proof) `check` is
  // called when it is not empty; what it throws ends the import unchanged.
  Future<ImportedTransaction> importTransaction(std::string txid, std::function<void()> check = nullptr);

  // Imports the txids one after another and answers the successes in txid
  // order. Before each lookup `check` is called; when it throws, the run
  // ends with that error. After each success `onImported` gets the result,
  // then after every txid, successful or not, `onProgress` gets (done,
  // total). A failed txid is logged and skipped, and `onFailed` gets it with
  // its failure. Empty functions are not called.
  Future<std::vector<ImportedTransaction>> importTransactions(
      std::vector<std::string> txids, std::function<void(std::int64_t done, std::int64_t total)> onProgress,
      std::function<void(const ImportedTransaction&)> onImported, std::function<void()> check,
      std::function<void(const std::string& txid, const std::exception_ptr& failure)> onFailed = nullptr);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace qm::wallet
