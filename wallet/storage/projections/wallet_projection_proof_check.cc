/*
 * Runs the BUMP check over the caller's header lookup and turns its outcome into a verdict, a
 * header and a log text, so the projection can act on it without the check's own types.
 */
#include "wallet/storage/projections/wallet_projection_proof_check.h"

#include <utility>

#include "wallet/model/proof_header_check.h"

namespace qm::wallet::projection_proofs {

Future<CheckedBump> checkAgainstStoredHeaders(BUMP bump, StoredHeaderAt headerAt, std::string txid) {
  LocalHeaderLookup lookup = std::move(headerAt);
  Future<ProofHeaderCheck> checking =
      merkle_proof_header_check::checkBumpAgainstHeaders(std::move(bump), std::move(lookup), std::move(txid));
  const ProofHeaderCheck check = co_await checking;
  CheckedBump out;
  switch (check.status) {
    case ProofHeaderStatus::verified:
      out.verdict = Verdict::verified;
      break;
    case ProofHeaderStatus::headerUnknown:
      out.verdict = Verdict::headerUnknown;
      break;
    // A malformed BUMP counts as contradicted too; only an unknown header leaves the question
    // open.
    case ProofHeaderStatus::rootMismatch:
    case ProofHeaderStatus::malformed:
      out.verdict = Verdict::contradicted;
      break;
  }
  out.header = check.header;
  out.text = check.toString();
  co_return out;
}

}  // namespace qm::wallet::projection_proofs
