/*
 * Turns a TSC proof into a BUMP and checks a BUMP's shape. Conversion is left to
 * `BUMP::fromTscProof`; its BUMPException is wrapped together with the txid, so a caller can tell
 * which proof failed. The check reports problems by a logged warning and false, not by throwing.
 */
#include "wallet/model/tsc_converter.h"

namespace qm::wallet {

std::string TscConversionException::toString() const {
  return "TscConversionException: " + message_ + " (txid: " + txid_ + ")\nCaused by: " + cause_.toString();
}

TscConverter::TscConverter() : logger_(Logger::get("TscConverter")) {}

BUMP TscConverter::convertToBump(const MerkleProofData& proof) const {
  logger_.fine("Converting TSC proof for " + proof.txid);
  try {
    return BUMP::fromTscProof(proof.blockHeight, proof.index, proof.nodes, proof.txid);
  } catch (const BUMPException& e) {
    throw TscConversionException(e.message(), proof.txid, e);
  }
}

// The checks run from the height down to single leaves and stop at the first problem, so a bad
// BUMP logs one warning.
bool TscConverter::validateBump(const BUMP& bump) const {
  try {
    if (bump.blockHeight() < 0) {
      logger_.warning("BUMP has invalid block height: " + std::to_string(bump.blockHeight()));
      return false;
    }
    if (bump.path().empty()) {
      logger_.warning("BUMP has empty path");
      return false;
    }
    for (std::size_t i = 0; i < bump.path().size(); ++i) {
      const std::vector<BUMP::Leaf>& leaves = bump.path()[i].leaves;
      if (leaves.empty()) {
        logger_.warning("BUMP level " + std::to_string(i) + " has no leaves");
        return false;
      }
      // A duplicate leaf passes without a hash, since it stands for its neighbour.
      for (const BUMP::Leaf& leaf : leaves) {
        // A hash is 32 bytes by type, so the only fault left is a missing one.
        if (!leaf.duplicate && !leaf.hash) {
          logger_.warning("BUMP level " + std::to_string(i) + " has invalid hash (length: null)");
          return false;
        }
      }
    }
    return true;
  } catch (const std::exception& e) {
    logger_.warning("Error validating BUMP: " + errorText(e));
    return false;
  }
}

}  // namespace qm::wallet
