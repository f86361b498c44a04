/*
 * Makes the stored-header and backfill notices and gives all three header messages their one-line
 * text; nothing is sent or kept here.
 */
#include "wallet/chain/header_chain_messages.h"

#include <utility>

#include "platform/log/errors.h"

namespace qm::wallet {

// The id has millisecond resolution, so two messages made within the same millisecond carry the
// same one.
BlockHeaderStoredMessage::BlockHeaderStoredMessage(bsv::BlockHeader header, std::int64_t height)
    : header(std::move(header)),
      height(height),
      id("header_stored_" + std::to_string(runtime::actorNow().millisecondsSinceEpoch())) {}

std::string BlockHeaderStoredMessage::toString() const {
  return "BlockHeaderStoredMessage(height: " + std::to_string(height) +
         ", hash: " + header.hash().toString().substr(0, 16) + "...)";
}

BlockHeadersBackfilledMessage::BlockHeadersBackfilledMessage(std::int64_t fromHeight, std::int64_t toHeight)
    : fromHeight(fromHeight), toHeight(toHeight) {
  // Equal ends are allowed and mean one header: 7 to 7 passes, 7 to 6 throws.
  if (toHeight < fromHeight) {
    throw ArgumentError("toHeight " + std::to_string(toHeight) + " is below fromHeight " +
                        std::to_string(fromHeight));
  }
}

std::string BlockHeadersBackfilledMessage::toString() const {
  return "BlockHeadersBackfilledMessage(" + std::to_string(fromHeight) + "-" + std::to_string(toHeight) + ")";
}

std::string HeaderChainReorganizedMessage::toString() const {
  // Only the number of orphaned hashes is printed, so the text stays short however deep the
  // reorganisation.
  return "HeaderChainReorganizedMessage(fork: " + std::to_string(forkHeight) +
         ", orphaned: " + std::to_string(orphanedHashes.size()) + ", newTip: " + std::to_string(newTipHeight) + ")";
}

}  // namespace qm::wallet
