#include "wallet/chain/import_miss_cause.h"

#include <optional>

#include "wallet/chain/transaction_import_service.h"
#include "wallet/core/data_source_exception.h"
#include "platform/log/errors.h"
#include "wallet/core/olvane_error.h"

namespace qm::wallet {

namespace {

// Whether the explorer answered, in a failure or any failure it was caused
// by, that the raw transaction does not exist.
bool saysNotFound(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const DataSourceException& e) {
    return e.notFound() || saysNotFound(e.cause());
  } catch (const TransactionImportException& e) {
    return saysNotFound(e.cause());
  } catch (...) {
  }
  return false;
}

}  // namespace

ImportMissCause importMissCause(const std::exception_ptr& failure) {
  if (!failure) return ImportMissCause::notReached;
  if (saysNotFound(failure)) return ImportMissCause::notFound;
  std::exception_ptr cause = failure;
  try {
    std::rethrow_exception(failure);
  } catch (const TransactionImportException& e) {
    // A failure of its own check is of what the explorer sent: a raw form
    // that does not parse or hash to the txid, a proof that is not one or
    // that contradicts a held header.
    if (!e.cause()) return ImportMissCause::answeredError;
    cause = e.cause();
  } catch (...) {
  }
  // An answer that could not be read (a proof or details that are no JSON
  // of the right shape) is what the explorer sent, too.
  try {
    std::rethrow_exception(cause);
  } catch (const FormatError&) {
    return ImportMissCause::answeredError;
  } catch (const TypeError&) {
    return ImportMissCause::answeredError;
  } catch (...) {
  }
  switch (olvaneErrorCodeOf(cause).value_or(OlvaneErrorCode::chainServiceUnreachable)) {
    case OlvaneErrorCode::chainServiceAnsweredError: return ImportMissCause::answeredError;
    case OlvaneErrorCode::chainServiceSlow: return ImportMissCause::tooSlow;
    default: break;
  }
  return ImportMissCause::notReached;
}

ImportMissCause commonMissCause(ImportMissCause a, ImportMissCause b) {
  if (a == b) return a;
  if (a == ImportMissCause::notReached || b == ImportMissCause::notReached) return ImportMissCause::notReached;
  if (a == ImportMissCause::tooSlow || b == ImportMissCause::tooSlow) return ImportMissCause::tooSlow;
  return ImportMissCause::answeredError;
}

}  // namespace qm::wallet
