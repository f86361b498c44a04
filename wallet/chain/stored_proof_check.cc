/*
 * Runs the wallet's proof-against-header check on a BUMP in hex and copies its outcome into a
 * `StoredProofCheck`. The form without a claimed height forwards to the other with an empty one,
 * so both take the same path through `checkBumpHexAgainstHeaders`. The text is rendered here,
 * while the source result is still at hand.
 */
#include "wallet/chain/stored_proof_check.h"

#include <utility>

#include "wallet/model/proof_header_check.h"

namespace qm::wallet {

std::string StoredProofCheck::statusName() const {
  switch (status) {
    case Status::verified: return "verified";
    case Status::rootMismatch: return "rootMismatch";
    case Status::headerUnknown: return "headerUnknown";
    case Status::malformed: return "malformed";
  }
  // Reached only if `status` holds a value outside the enum.
  return "malformed";
}

Future<StoredProofCheck> checkStoredBumpHex(std::string bumpHex, ProofHeaderLookup headerAt, std::string txid) {
  return checkStoredBumpHex(std::move(bumpHex), std::move(headerAt), std::move(txid), std::nullopt);
}

Future<StoredProofCheck> checkStoredBumpHex(std::string bumpHex, ProofHeaderLookup headerAt, std::string txid,
                                            std::optional<std::int64_t> claimedHeight) {
  // A local of the coroutine, so the lookup lives in its frame until the awaited check has
  // finished.
  LocalHeaderLookup lookup = std::move(headerAt);
  Future<ProofHeaderCheck> pending = merkle_proof_header_check::checkBumpHexAgainstHeaders(
      std::move(bumpHex), lookup, std::move(txid), claimedHeight);
  const ProofHeaderCheck check = co_await pending;
  // Starts as malformed, so a status that matched no case below could not pass for verified.
  StoredProofCheck result;
  switch (check.status) {
    case ProofHeaderStatus::verified: result.status = StoredProofCheck::Status::verified; break;
    case ProofHeaderStatus::rootMismatch: result.status = StoredProofCheck::Status::rootMismatch; break;
    case ProofHeaderStatus::headerUnknown: result.status = StoredProofCheck::Status::headerUnknown; break;
    case ProofHeaderStatus::malformed: result.status = StoredProofCheck::Status::malformed; break;
  }
  result.header = check.header;
  result.height = check.height;
  result.index = check.index;
  result.detail = check.detail;
  result.text = check.toString();
  co_return result;
}

}  // namespace qm::wallet
