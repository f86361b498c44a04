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

 private:
  std::shared_ptr<host::Preferences> preferences_;
};

}  // namespace qm::app
