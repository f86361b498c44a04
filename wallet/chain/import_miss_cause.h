#pragma once

// Why a transaction of an import was not brought in, as far as the person
// can act on it, read from the failure the import met:
//   notReached     the explorer was not reached (or the failure was of
//                  this side);
//   tooSlow        it took the requests but answered nothing in time, try
//                  after try (the library's chainServiceSlow);
//   notFound       the explorer answered that the transaction does not
//                  exist;
//   answeredError  it answered, but with an error status or with data that
//                  could not be read (no JSON of the right shape) or proven.
// The causes of several failures meet in the one that says all of them
// truly, as far as one can: the weaker claim of what was reached wins.
// Plain functions; never throw.

#include <exception>

#include "wallet/model/enum.h"

namespace qm::wallet {

QM_ENUM(ImportMissCause, notReached, notFound, answeredError, tooSlow)

// The cause of one failure of TransactionImportService::importTransaction
// (a TransactionImportException and what it was caused by, or anything
// else thrown).
ImportMissCause importMissCause(const std::exception_ptr& failure);
// The cause that says both of two failures truly: the same cause, an
// answer for two answers (not found and an error), not reached beside
// anything else, else (a slow one beside an answer) too slow.
ImportMissCause commonMissCause(ImportMissCause a, ImportMissCause b);

}  // namespace qm::wallet
