#pragma once

// `PhraseSavedStore`: when the user said they wrote an identity's recovery
// phrase down, per identity, as a local ISO-8601 time in the preference
// "identity_phrase_written_down_at_" + the identity key. On the
// user-interface loop; the time is the loop's clock.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/log/datetime.h"

namespace qm::host {
class Preferences;
}

namespace qm::app {

class PhraseSavedStore {
 public:
  static constexpr std::string_view kKeyPrefix = "identity_phrase_written_down_at_";

  explicit PhraseSavedStore(std::shared_ptr<host::Preferences> preferences);

  // The stored time; none when absent, not a text or not a time. Throws what
  // the preferences throw on a failed read.
  std::optional<DateTime> writtenDownAt(std::string_view identityKey) const;
  // Stores the loop's current time, local; a failed write reaches the caller.
  Future<void> markWrittenDown(std::string_view identityKey);

  // The one rule for an identity made from a recovery phrase the person
  // entered themselves, typed or pasted: restored at the first run, or
  // imported beside the others. Its phrase counts as written down.
  //
  // Why: the mark stands for "the person holds this phrase apart from the
  // app", so that a backup, which only the phrase opens, can be opened
  // without this device. Whoever entered the phrase brought it from such a
  // record (paper, a password manager, a file, their memory), and how the
  // words reached the field says nothing more: a paste may come from a
  // password manager, typing may come from another screen, and neither can
  // be told from the other (a field takes a paste from the keyboard too).
  // Asking them to write down what they have just produced, and a reminder
  // on every pane until they say so, would be asked for nothing, and a
  // reminder that nags after the fact teaches people to ignore it. A phrase
  // the app took from its own keychain (the identity a reinstall left)
  // proves no record and is not marked: nobody entered it.
  //
  // A failed write is logged, never thrown: the identity is there all the
  // same, and the reminder staying up is no reason to fail a restore or an
  // import. The store may go once this returns.
  Future<void> markEnteredPhraseWrittenDown(std::string identityKey);

 private:
  std::shared_ptr<host::Preferences> preferences_;
};

}  // namespace qm::app
