/*
 * Renders a key request and its result as one line of text, leaving out a request's data and proof
 * and giving a result's bytes by count.
 */
#include "wallet/model/brc100_request.h"

#include <ostream>

namespace qm::wallet {

std::string Brc100KeyRequest::toString() const {
  return std::string(enumName(f_.operation)) + "([" + std::to_string(f_.securityLevel) + ", " + f_.protocolName +
         "], " + f_.keyID + ", " + f_.counterparty.value_or("default") + ")";
}

std::ostream& operator<<(std::ostream& os, const Brc100KeyRequest& request) { return os << request.toString(); }

std::string Brc100KeyResult::toString() const {
  std::string out = "Brc100KeyResult(" + identityKey;
  if (publicKey) out += ", publicKey: " + *publicKey;
  if (bytes) out += ", " + std::to_string(bytes->size()) + " bytes";
  // Tests presence before value, so a failed check still prints ", valid: false".
  if (valid) out += std::string(", valid: ") + (*valid ? "true" : "false");
  return out + ")";
}

std::ostream& operator<<(std::ostream& os, const Brc100KeyResult& result) { return os << result.toString(); }

}  // namespace qm::wallet
