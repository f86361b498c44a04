/*
 * Checks a sender's identity key against the blocked peers' keys in lower case, so that `02AB` and
 * `02ab` count as the same key.
 */
#include "app/services/blocked_sender_keys.h"

#include <utility>
#include <vector>

namespace qm::app {

namespace blocked_sender_keys_detail {

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace blocked_sender_keys_detail

using namespace blocked_sender_keys_detail;

BlockedSenderKeys::BlockedSenderKeys(std::shared_ptr<const Blocks> blocks, KeyLookup lookup)
    : blocks_(blocks ? std::move(blocks) : std::make_shared<NoBlocks>()), lookup_(std::move(lookup)) {}

Future<bool> BlockedSenderKeys::isBlocked(std::string identityKey) {
  const std::string key = lowerCase(std::move(identityKey));
  // The list is read afresh on each call, so an unblocked peer stops counting at once even though
  // its key stays in `keysByPeer_`.
  const std::vector<std::string> peers = blocks_->blockedPeerIds();
  for (const std::string& peer : peers) {
    std::optional<std::string> peerKey;
    if (const auto cached = keysByPeer_.find(peer); cached != keysByPeer_.end()) {
      peerKey = cached->second;
    } else if (lookup_) {
      Future<std::optional<std::string>> asking = lookup_(peer);
      std::optional<std::string> found = co_await asking;
      if (found) {
        peerKey = lowerCase(std::move(*found));
        keysByPeer_[peer] = *peerKey;
      }
    }
    // An empty `peerKey` is unequal to every string, so a peer whose key was not found cannot
    // match, even when `key` is empty.
    if (peerKey == key) co_return true;
  }
  co_return false;
}

}  // namespace qm::app
