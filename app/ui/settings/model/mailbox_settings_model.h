#pragma once

// The mailbox settings screen's model: the user's own mailboxes on the relay
// servers as the peer-to-peer side lists them, with their counters and
// limits, and the change of a mailbox's kind between private, shared and
// public. A change deletes the mailbox and creates it again under the new
// kind, so every message in it is lost: the screen asks first, and the
// relay side refuses to change a mailbox that holds messages (the change
// then answers false). A "claim" mailbox's kind never changes.
//
// Loading -> list, empty or error after each load; a change of kind goes
// back to loading until the reload ends.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/settings/model/yes_no_question.h"
#include "platform/async/future.h"
#include "platform/value/value.h"

namespace qm::ui {

// The colour of a kind, by theme hue.
enum class MailboxTone { green, orange, red, blue, grey };
MailboxTone mailboxTone(const std::string& kind);

// One figure of a card: the small grey label above the value.
struct MailboxStat {
  std::string label;
  std::string value;
  bool operator==(const MailboxStat&) const = default;
};

// One kind chip: "private", "shared" and "public" in that order.
struct MailboxChip {
  std::string kind;
  std::string text;
  // The mailbox's current kind: drawn filled and does nothing when tapped.
  bool current = false;
};

// What one mailbox card shows.
struct MailboxCard {
  ValueMap map;
  std::string folderPath;
  std::string kind;
  MailboxTone tone = MailboxTone::grey;
  // The kind's display name in capital letters.
  std::string badge;
  std::vector<MailboxStat> stats;
  std::optional<std::string> created;
  // A "claim" mailbox: the note and no chips.
  std::optional<std::string> claimNote;
  std::string changeTypeLabel;
  std::vector<MailboxChip> chips;
};
MailboxCard mailboxCard(const ValueMap& map, const l10n::Formats& formats);

class MailboxSettingsModel : public app::ListenableService {
 public:
  struct Deps {
    // Whether the peer-to-peer side has been started.
    std::function<bool()> p2pStarted;
    std::function<Future<std::vector<ValueMap>>()> listMailboxes;
    // Deletes the mailbox under its current kind and creates it under the
    // new one; true only when both happened.
    std::function<Future<bool>(std::string currentType, std::string folderPath, std::string newType)> changeType;
    AskYesNo ask;
    SnackHandle snacks;
    std::function<SnackMessage(const std::exception_ptr&, const std::string& lead)> errorSnack;
    std::function<l10n::Formats()> formats;
  };

  MailboxSettingsModel(Deps deps, LifeRef life);

  // (Re)loads the list: the first load, the refresh (button and F5) and
  // the retry.
  Future<void> load();
  // Asks, then changes the kind of the mailbox; nothing for its own kind or
  // a claim mailbox.
  Future<void> changeType(const ValueMap& mailbox, std::string newKind);

  bool loading() const { return loading_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::vector<ValueMap>& mailboxes() const { return mailboxes_; }
  std::vector<MailboxCard> cards() const;
  // How many loads ran (a cancelled change reloads nothing).
  std::uint64_t loads() const { return loads_; }

  std::string title() const;
  std::string emptyText() const;
  std::string retryText() const;

 private:
  l10n::Catalogue words() const { return deps_.formats().words(); }

  Deps deps_;
  LifeRef life_;
  std::vector<ValueMap> mailboxes_;
  bool loading_ = true;
  std::optional<std::string> error_;
  std::uint64_t loads_ = 0;
};

}  // namespace qm::ui
