#include "wallet/model/pending_receive.h"

#include <ostream>

namespace qm::wallet {

PendingReceive PendingReceive::copyWith(const Changes& changes) const {
  PendingReceive next = *this;
  if (changes.createdAt) next.createdAt = *changes.createdAt;
  if (changes.updatedAt) next.updatedAt = *changes.updatedAt;
  if (changes.resolvedAt) next.resolvedAt = changes.resolvedAt;
  if (changes.resolution) next.resolution = changes.resolution;
  return next;
}

std::string PendingReceive::toString() const {
  std::string out =
      "PendingReceive(" + walletId + ", " + txid + ", needs height " + std::to_string(neededHeight) + ", ";
  out += isWaiting() ? std::string("waiting") : "resolved: " + resolution.value_or("null");
  return out + ")";
}

std::ostream& operator<<(std::ostream& os, const PendingReceive& receive) { return os << receive.toString(); }

}  // namespace qm::wallet
