#pragma once

// `Blocks`: the block list as views see it. A blocked person's profile is
// never shown (avatars show a block sign, notes are replaced by a line that
// says why), and an item the user reported (a payment note, keyed by its
// transaction id) stays hidden. The list notifies its listeners on every
// change, so a view shows the person again as soon as they are unblocked.
//
// `NoBlocks` is the view that blocks nobody: it stands in where no block
// list is provided, and never notifies.

#include <string>
#include <string_view>
#include <vector>

#include "app/models/blocked_entry.h"
#include "app/services/listenable_service.h"

namespace qm::app {

class Blocks : public ListenableService {
 public:
  // Whether the peer is blocked as a person; false for an empty id.
  virtual bool isBlocked(std::string_view peerId) const = 0;
  // Whether the item of `kind` with `id` is hidden after a report.
  virtual bool isHidden(BlockedKind kind, std::string_view id) const = 0;
  // The peer ids blocked as persons.
  virtual std::vector<std::string> blockedPeerIds() const = 0;
};

class NoBlocks final : public Blocks {
 public:
  bool isBlocked(std::string_view) const override { return false; }
  bool isHidden(BlockedKind, std::string_view) const override { return false; }
  std::vector<std::string> blockedPeerIds() const override { return {}; }
};

}  // namespace qm::app
