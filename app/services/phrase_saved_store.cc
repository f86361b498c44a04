#include "app/services/phrase_saved_store.h"

#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"

namespace qm::app {

PhraseSavedStore::PhraseSavedStore(std::shared_ptr<host::Preferences> preferences)
    : preferences_(std::move(preferences)) {}

std::optional<DateTime> PhraseSavedStore::writtenDownAt(std::string_view identityKey) const {
  std::optional<std::string> text = preferences_->getString(std::string(kKeyPrefix) + std::string(identityKey));
  if (!text) return std::nullopt;
  return DateTime::tryParse(*text);
}

Future<void> PhraseSavedStore::markWrittenDown(std::string_view identityKey) {
  const DateTime now = EventLoop::currentOrThrow().wallNow().toLocal();
  return preferences_->setString(std::string(kKeyPrefix) + std::string(identityKey), now.toIso8601String());
}

}  // namespace qm::app
