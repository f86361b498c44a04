/*
 * Renders the stored cause afresh on each call, writing null when none exists.
 */
#include "wallet/storage/storage_exception.h"

namespace qm::wallet {

std::string StorageException::toString() const {
  std::string cause = cause_ ? errorText(cause_) : std::string("null");
  return "StorageException: " + message_ + " (caused by: " + cause + ")";
}

}  // namespace qm::wallet
