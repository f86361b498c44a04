#pragma once

// `DirectoryService`: whether the current identity is listed in the relay's
// public directory, and the listing and unlisting of it. The listed flag is
// remembered per identity in the preferences, as a boolean (absent: false)
// under
//   "directory_listed_" + the first 8 characters of the identity key (the
//   whole key when shorter), or "directory_listed_default" with no key.
// The flag and its preference change only after the relay said yes: a
// refused, failed or timed-out join or leave leaves both as they were. An
// answer that arrives after `initialize` moved to another identity is
// stored under the identity it was asked for and leaves the current flag
// alone.
//
// Notifies its listeners on every change. User-interface loop only.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/services/listenable_service.h"
#include "app/services/people_coordinator.h"
#include "platform/async/future.h"

namespace qm::host {
class Preferences;
}

namespace qm::app::identity_services {

// The two texts of a listing, each named at the call, so that the display
// name and the bio cannot change places.
struct DisplayName {
  explicit DisplayName(std::string text) : text(std::move(text)) {}
  std::string text;
};
struct Bio {
  explicit Bio(std::optional<std::string> text) : text(std::move(text)) {}
  std::optional<std::string> text;
};

class DirectoryService : public ListenableService {
 public:
  static constexpr std::string_view kPrefPrefix = "directory_listed_";

  // Not listed and no identity until `initialize`. The preferences must
  // outlive the service.
  DirectoryService(std::shared_ptr<PeopleCoordinator> coordinator, host::Preferences& preferences);

  // Takes the identity key (empty: none), reads its listed flag (absent:
  // false) and notifies. A preferences failure reaches the caller; the key and flag are
  // then unchanged.
  Future<void> initialize(std::string identityKey);
  // Asks the coordinator to list the identity; on yes sets the flag, stores
  // true and notifies. Answers the coordinator's answer. A preference that
  // cannot be written reaches the caller with the flag unchanged.
  Future<bool> joinDirectory(DisplayName displayName, Bio bio);
  // Asks the coordinator to unlist the identity; on yes clears the flag,
  // stores false and notifies. Answers the coordinator's answer.
  Future<bool> leaveDirectory();
  // One page of the directory for the search text and cursor, passed
  // through unchanged; none on any failure.
  Future<std::optional<p2p_service::DirectoryBrowseResult>> browse(std::optional<std::string> search,
                                                                   std::optional<std::string> cursor = std::nullopt);

  bool listed() const { return listed_; }
  const std::optional<std::string>& identityKey() const { return identityKey_; }

  // The preference key of an identity key (none: the default key).
  static std::string prefKeyForIdentity(const std::optional<std::string>& identityKey);

 private:
  // Stores the answer's flag for the identity it was asked for, and takes
  // it over when that identity is still the current one.
  Future<void> record(std::optional<std::string> askedFor, bool listed);

  std::shared_ptr<PeopleCoordinator> coordinator_;
  host::Preferences& preferences_;
  // Dropped with the service, so that an answer arriving later touches
  // nothing.
  std::shared_ptr<char> life_ = std::make_shared<char>();
  bool listed_ = false;
  std::optional<std::string> identityKey_;
};

}  // namespace qm::app::identity_services
