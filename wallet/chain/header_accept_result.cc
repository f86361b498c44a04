/*
 * Builds rejected results and prints results as one line; `accepted` alone picks between the two
 * text forms.
 */
#include "wallet/chain/header_accept_result.h"

namespace qm::wallet {

HeaderAcceptResult HeaderAcceptResult::rejected(HeaderRejectReason reason, std::string message,
                                                std::optional<std::int64_t> height) {
  // Every flag keeps its default of false, so the result reads as not held.
  HeaderAcceptResult r;
  r.reason = reason;
  r.message = std::move(message);
  r.height = height;
  return r;
}

std::string HeaderAcceptResult::toString() const {
  if (!accepted) {
    return "HeaderAcceptResult(rejected: " + (reason ? enumText(*reason) : std::string("null")) + ", " +
           message.value_or("null") + ")";
  }
  std::string text = "HeaderAcceptResult(accepted at " + (height ? std::to_string(*height) : std::string("null"));
  if (alreadyKnown) text += ", already known";
  if (newTip) text += ", new tip";
  // An accepted header at 7 that orphans two from fork height 4 ends with "reorg from 4 orphaning
  // 2".
  if (reorganized) {
    text += ", reorg from " + (forkHeight ? std::to_string(*forkHeight) : std::string("null")) + " orphaning " +
            std::to_string(orphaned.size());
  }
  return text + ")";
}

}  // namespace qm::wallet
