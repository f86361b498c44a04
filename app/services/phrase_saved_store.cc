/*
 * Keeps one time per identity key in the preferences, as text, and reads it back. markWrittenDown
 * hands a failure to its caller, while markEnteredPhraseWrittenDown awaits it and turns the
 * failure into a console line.
 */
#include "app/services/phrase_saved_store.h"

#include <exception>
#include <string>

#include "app/models/console_line.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"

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

Future<void> PhraseSavedStore::markEnteredPhraseWrittenDown(std::string identityKey) {
  try {
    // Inside the try because the call itself can throw, as currentOrThrow does without a loop.
    Future<void> marking = markWrittenDown(identityKey);
    // No member is used after this point, so the store need not outlive the wait.
    co_await marking;
  } catch (const std::exception& e) {
    consoleLine("[PhraseSavedStore] The entered identity phrase was not marked written down: " + errorText(e));
  }
}

}  // namespace qm::app
