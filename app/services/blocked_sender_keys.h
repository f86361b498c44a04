#pragma once

// `BlockedSenderKeys`: the block list applied to ViruDuz senders, who are
// known by their BRC-100 identity key while the list holds peer ids. Each
// blocked peer's key is asked of the lookup (the identity publisher's
// fetch of the key a peer publishes) and kept once found; a peer whose key
// is not found is asked again next time, so that a key published later
// still counts.
//
// Runs on the user-interface loop.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/services/blocks.h"
#include "platform/async/future.h"

namespace qm::app {

class BlockedSenderKeys {
 public:
  // The key a peer publishes (any case), none when it publishes none.
  using KeyLookup = std::function<Future<std::optional<std::string>>(std::string peerId)>;

  // No block list: a list that blocks nobody. No lookup: nothing is found.
  BlockedSenderKeys(std::shared_ptr<const Blocks> blocks, KeyLookup lookup);

  // Whether the key (any case) is the key of a blocked peer: the blocked
  // peers are walked in order, and the answer is true at the first match.
  Future<bool> isBlocked(std::string identityKey);

 private:
  std::shared_ptr<const Blocks> blocks_;
  KeyLookup lookup_;
  std::map<std::string, std::string> keysByPeer_;
};

}  // namespace qm::app
