/*
 * Imports transactions by fetching the raw bytes and the merkle proof, turning the proof into a
 * BUMP and checking it against a block header. A single import runs through `importOne`, a list
 * through `importMany`; both call `importChecked`, which sorts the failures of `fetchAndProve`
 * into `TransactionImportException`. An error from the caller's own check travels as
 * `CheckFailure` instead, and both callers unwrap it. The coroutines share the service's settings
 * through a `Shared` pointer.
 */
#include "wallet/chain/transaction_import_service.h"

#include <exception>
#include <utility>

#include "platform/log/logger.h"
#include "wallet/model/proof_header_check.h"
#include "wallet/model/tsc_converter.h"

namespace qm::wallet {

const bsv::Transaction& ImportedTransaction::transaction() const {
  // Parsed on the first call and kept for later ones. Raw hex that does not parse throws here, at
  // first use.
  if (!parsed_) parsed_ = std::make_shared<const bsv::Transaction>(bsv::Transaction::fromHex(rawHex));
  return *parsed_;
}

std::string ImportedTransaction::toString() const {
  return "ImportedTransaction(txid: " + txid + ", blockHeight: " + std::to_string(blockHeight) + ")";
}

std::string TransactionImportException::toString() const {
  std::string text = "TransactionImportException: " + message_ + " (txid: " + txid_ + ")";
  if (cause_) text += "\nCaused by: " + errorText(cause_);
  return text;
}

// Held by shared pointer and copied into each coroutine, so an import under way does not depend on
// the service object staying alive.
struct TransactionImportService::Shared {
  Logger& logger = Logger::get("TransactionImportService");
  std::shared_ptr<BlockchainDataSource> dataSource;
  TscConverter converter;
  ImportHeaderLookup headerAt;
  bool requireVerifiedHeader = false;
};

namespace transaction_import_detail {

using SharedPtr = std::shared_ptr<TransactionImportService::Shared>;

std::string heightText(const ProofHeaderCheck& check) {
  return check.height ? std::to_string(*check.height) : std::string("null");
}

// What the caller's check threw before a lookup of one import, carried past
// the sorting of the import's failures.
struct CheckFailure {
  // `CheckFailure` has no base class, so the `std::exception` handlers do not take it for a failed
  // import.
  std::exception_ptr error;
};

void checkBeforeLookup(const std::function<void()>& check) {
  if (!check) return;
  try {
    check();
  } catch (...) {
    // Wraps whatever was thrown, of any type, so the original error can be rethrown unchanged
    // later.
    throw CheckFailure{std::current_exception()};
  }
}

// Steps 2 to 7 of one import; every failure is sorted by the caller.
Future<ImportedTransaction> fetchAndProve(SharedPtr s, std::string txid, std::function<void()> beforeLookup) {
  auto fetching = s->dataSource->getRawTransaction(txid);
  std::string rawHex = co_await fetching;
  // Two hex digits make one byte: 500 digits are logged as 250 bytes.
  s->logger.info("      ✅ Raw TX fetched (" + std::to_string(rawHex.size() / 2) + " bytes)");

  std::string computed;
  try {
    // The id is computed from the received bytes, so an answer for another transaction is refused
    // before its proof is asked for. The comparison is of strings: the requested txid must be
    // written the way `txid()` writes it.
    computed = bsv::Transaction::fromHex(rawHex).txid();
  } catch (const std::exception& e) {
    throw TransactionImportException("Raw transaction does not parse: " + errorText(e), txid);
  }
  if (computed != txid) {
    throw TransactionImportException("Raw transaction hashes to " + computed + ", not the requested txid", txid);
  }

  // Second run of the caller's check. The first came before the raw fetch, and the caller's
  // situation may have changed while that was awaited.
  checkBeforeLookup(beforeLookup);
  s->logger.info("      → Fetching merkle proof for " + txid + "...");
  auto proving = s->dataSource->getMerkleProof(txid);
  MerkleProofData proof = co_await proving;
  s->logger.info("      ✅ Merkle proof fetched (height: " + std::to_string(proof.blockHeight) + ")");

  s->logger.info("      → Converting TSC proof to BUMP...");
  BUMP bump = s->converter.convertToBump(proof);
  s->logger.info("      ✅ BUMP created (" + std::to_string(bump.path().size()) + " levels)");
  if (!s->converter.validateBump(bump)) throw TransactionImportException("Generated BUMP failed validation", txid);

  // The height the data source gave goes along as the claimed height, next to the one in the BUMP.
  auto checking = merkle_proof_header_check::checkBumpAgainstHeaders(bump, s->headerAt, txid, proof.blockHeight);
  const ProofHeaderCheck check = co_await checking;
  const std::string detail = check.detail.value_or("");
  switch (check.status) {
    case ProofHeaderStatus::verified:
      break;
    case ProofHeaderStatus::rootMismatch:
      s->logger.severe("      ❌ Merkle proof for " + txid + " does not match the stored block header at height " +
                       heightText(check) + ": " + detail);
      throw TransactionImportException("Merkle proof does not match the block header at height " + heightText(check),
                                       txid);
    case ProofHeaderStatus::headerUnknown:
      // A missing header is fatal only when the service demands verified headers. Otherwise the
      // import goes on and the result is marked as not verified.
      if (s->requireVerifiedHeader) {
        throw TransactionImportException(
            "No block header at height " + heightText(check) + " to verify the merkle proof", txid);
      }
      s->logger.warning("      ⚠️ No block header at height " + heightText(check) + " yet; " + txid +
                        " imported without header verification");
      break;
    case ProofHeaderStatus::malformed:
      throw TransactionImportException("Merkle proof is invalid: " + detail, txid);
  }
  s->logger.info("      ✅ Transaction " + txid + " fully imported and validated");
  // Just two statuses get this far: `verified` gives true, and `headerUnknown` without the strict
  // setting gives false.
  co_return ImportedTransaction(txid, std::move(rawHex), proof.blockHeight, std::move(bump),
                               check.status == ProofHeaderStatus::verified);
}

// One import; a check that fails throws CheckFailure, which the callers
// unwrap.
Future<ImportedTransaction> importChecked(SharedPtr s, std::string txid, std::function<void()> check) {
  // Runs ahead of the first log line and request, so a check that throws here leaves nothing
  // started.
  checkBeforeLookup(check);
  s->logger.fine("Importing transaction " + txid);
  s->logger.info("      → Fetching raw transaction for " + txid + "...");
  std::exception_ptr failure;
  try {
    // The check was already used above and is not needed here again, so it can be moved.
    auto proving = fetchAndProve(s, txid, std::move(check));
    ImportedTransaction imported = co_await proving;
    co_return imported;
  } catch (const CheckFailure&) {
    throw;
  } catch (const TransactionImportException&) {
    // Passed on as it is, so its specific reason is not buried under a general "Import failed".
    throw;
  } catch (const DataSourceException& e) {
    s->logger.severe("      ❌ Data source error for " + txid + ": " + e.message());
    failure = std::current_exception();
    throw TransactionImportException("Data source error: " + e.message(), txid, failure);
  } catch (const std::exception& e) {
    s->logger.severe("      ❌ Import failed for " + txid + ": " + errorText(e));
    failure = std::current_exception();
    // The message stays general; the reason travels as the cause, which `toString` prints after
    // "Caused by:".
    throw TransactionImportException("Import failed", txid, failure);
  }
}

Future<ImportedTransaction> importOne(SharedPtr s, std::string txid, std::function<void()> check) {
  std::exception_ptr stopped;
  try {
    auto importing = importChecked(std::move(s), std::move(txid), std::move(check));
    ImportedTransaction imported = co_await importing;
    co_return imported;
  } catch (const CheckFailure& failed) {
    stopped = failed.error;
  }
  // Gives the caller the exception its own check threw, not the `CheckFailure` around it.
  std::rethrow_exception(stopped);
}

Future<std::vector<ImportedTransaction>> importMany(
    SharedPtr s, std::vector<std::string> txids, std::function<void(std::int64_t, std::int64_t)> onProgress,
    std::function<void(const ImportedTransaction&)> onImported, std::function<void()> check,
    std::function<void(const std::string&, const std::exception_ptr&)> onFailed) {
  const auto total = static_cast<std::int64_t>(txids.size());
  s->logger.info("📦 Importing " + std::to_string(total) + " transactions");
  std::vector<ImportedTransaction> results;
  // Counts from 1, because `i` is also the progress number reported to the log and to
  // `onProgress`.
  for (std::int64_t i = 1; i <= total; ++i) {
    const std::string& txid = txids[static_cast<std::size_t>(i - 1)];
    s->logger.info("   → Importing TX " + txid + " (" + std::to_string(i) + "/" + std::to_string(total) + ")");
    bool imported = false;
    // The handlers only note the outcome, and the callbacks run after the `try`. An exception from
    // a callback therefore ends the run instead of being recorded as a failed import.
    std::exception_ptr stopped;
    std::exception_ptr failed;
    try {
      // The check is copied, not moved, because the next transaction needs it too.
      auto importing = importChecked(s, txid, check);
      results.push_back(co_await importing);
      imported = true;
    } catch (const CheckFailure& failure) {
      stopped = failure.error;
    } catch (const std::exception& e) {
      s->logger.warning("   ❌ Failed to import transaction " + txid + ": " + errorText(e));
      failed = std::current_exception();
    }
    // A check that fails before any lookup ends the run with its error.
    if (stopped) std::rethrow_exception(stopped);
    // A failed import does not stop the run. If the second of three fails, `onFailed` is called
    // once, `onImported` twice and `onProgress` with 1, 2 and 3 of 3, and the result holds the
    // first and third in that order.
    if (failed && onFailed) onFailed(txid, failed);
    if (imported) {
      s->logger.info("   ✅ TX " + txid + " imported successfully");
      // The reference is good for the duration of the callback; a later `push_back` may move the
      // elements.
      if (onImported) onImported(results.back());
    }
    // Called for failures as well as successes, but not for the transaction at which a failing
    // check ends the run.
    if (onProgress) onProgress(i, total);
  }
  s->logger.info("📊 Import complete: " + std::to_string(results.size()) + "/" + std::to_string(total) +
                 " transactions successful");
  co_return results;
}

}  // namespace transaction_import_detail

TransactionImportService::TransactionImportService(std::shared_ptr<BlockchainDataSource> dataSource,
                                                   ImportHeaderLookup headerAt, bool requireVerifiedHeader)
    : shared_(std::make_shared<Shared>()) {
  // Set once here; the import coroutines read these settings and do not change them.
  shared_->dataSource = std::move(dataSource);
  shared_->headerAt = std::move(headerAt);
  shared_->requireVerifiedHeader = requireVerifiedHeader;
}

Future<ImportedTransaction> TransactionImportService::importTransaction(std::string txid, std::function<void()> check) {
  return transaction_import_detail::importOne(shared_, std::move(txid), std::move(check));
}

Future<std::vector<ImportedTransaction>> TransactionImportService::importTransactions(
    std::vector<std::string> txids, std::function<void(std::int64_t, std::int64_t)> onProgress,
    std::function<void(const ImportedTransaction&)> onImported, std::function<void()> check,
    std::function<void(const std::string& txid, const std::exception_ptr& failure)> onFailed) {
  return transaction_import_detail::importMany(shared_, std::move(txids), std::move(onProgress), std::move(onImported),
                                               std::move(check), std::move(onFailed));
}

}  // namespace qm::wallet
