/*
 * Awaits the shared proof-against-header check for one BUMP and folds its answer into the four
 * outcomes of RetainedProofCheck. The index, header and text are copied across whatever the
 * outcome.
 */
#include "wallet/chain/spv_proof_check.h"

#include <utility>

#include "wallet/model/proof_header_check.h"

namespace qm::wallet {

Future<RetainedProofCheck> checkRetainedBump(BUMP bump, StoredHeaderLookup headerAt, std::string txid) {
  LocalHeaderLookup lookup = std::move(headerAt);
  Future<ProofHeaderCheck> pending = merkle_proof_header_check::checkBumpAgainstHeaders(std::move(bump), lookup, txid);
  const ProofHeaderCheck check = co_await pending;
  RetainedProofCheck result;
  result.index = check.index;
  result.header = check.header;
  result.text = check.toString();
  // The missing index is tested before the status, so a BUMP without the txid counts as notProving
  // whatever status came with it.
  if (!check.index) {
    result.outcome = RetainedProofCheck::Outcome::notProving;
  } else if (check.status == ProofHeaderStatus::verified) {
    result.outcome = RetainedProofCheck::Outcome::verified;
  } else if (check.status == ProofHeaderStatus::headerUnknown) {
    result.outcome = RetainedProofCheck::Outcome::pendingHeader;
  } else {
    result.outcome = RetainedProofCheck::Outcome::rejected;
  }
  co_return result;
}

}  // namespace qm::wallet
