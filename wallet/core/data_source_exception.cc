/*
 * Renders a failed request as text, adding the parts that are set in a fixed order and the cause
 * last on its own line, since retry rules read the result.
 */
#include "wallet/core/data_source_exception.h"

namespace qm::wallet {

DataSourceException::DataSourceException(std::string message, Details details)
    : message_(std::move(message)), details_(std::move(details)) {}

std::string DataSourceException::toString() const {
  std::string text = "DataSourceException: " + message_;
  if (details_.txid) text += " (txid: " + *details_.txid + ")";
  if (details_.address) text += " (address: " + *details_.address + ")";
  if (details_.cause) text += "\nCaused by: " + errorText(details_.cause);
  return text;
}

}  // namespace qm::wallet
