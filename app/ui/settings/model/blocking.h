#pragma once

// Blocking as the user meets it: one routine that blocks or unblocks a
// person with the right confirmation and messages, the label of a block or
// unblock menu entry, and the rows of the blocked people screen.
//
// A person is addressed by the peer id (the key) and a display name used
// only in texts; the name never decides anything. Unblocking is immediate;
// blocking asks first. A block list that fails is never silent: the error is
// logged (log name "Blocking") and shown in the error snack bar with the
// lead `failedChangeBlock`, and nothing is confirmed.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/blocked_entry.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/settings/model/yes_no_question.h"
#include "platform/async/future.h"

namespace qm::app {
class Blocks;
}

namespace qm::ui {

// How long the message after an unblock shows.
inline constexpr Duration kUnblockMessageDuration = Duration::seconds(3);

struct BlockingDeps {
  // The block list as views read it; null reads as nobody blocked.
  std::function<std::shared_ptr<app::Blocks>()> blocks;
  // The block list's changes: block a person (peer id, trimmed name or
  // none) and unblock one.
  std::function<Future<void>(std::string peerId, std::optional<std::string> name)> block;
  std::function<Future<void>(std::string peerId)> unblock;
  AskYesNo ask;
  SnackHandle snacks;
  // The error snack bar of an error under a lead text.
  std::function<SnackMessage(const std::exception_ptr&, const std::string& lead)> errorSnack;
  std::function<l10n::Formats()> formats;
};

// Blocks or unblocks the person: true when something changed, false when
// the user did not confirm a block or the block list failed (then the error
// snack bar shows). Owns what it uses: the call may outlive its caller.
Future<bool> toggleBlock(BlockingDeps deps, std::string peerId, std::string name);

// "Unblock " + name when the peer is blocked now, else "Block " + name
// (`blocks` null: nobody is blocked; an empty id is never blocked).
std::string blockLabel(const app::Blocks* blocks, const l10n::Catalogue& words, const std::string& peerId,
                       const std::string& name);

// One row of the blocked people screen.
struct BlockedPersonRow {
  std::string peerId;
  // The stored name trimmed, else "peer …" and the id's last 6 characters.
  std::string name;
  // "Blocked " and the day of blocking (`Formats.date`, local time).
  std::string since;
  bool operator==(const BlockedPersonRow&) const = default;
};

// The rows of the persons among `entries`, newest block first.
std::vector<BlockedPersonRow> blockedPersonRows(std::vector<app::BlockedEntry> entries, const l10n::Formats& formats);

// The text under the screen's title: the note when someone is blocked,
// else the empty text.
std::string blockedPeopleText(const l10n::Catalogue& words, bool anyone);

}  // namespace qm::ui
