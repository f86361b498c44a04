/*
 * Reads and writes texts in the keychain or the preferences through one place object, and sets an
 * unreadable text aside before its list is replaced. writeStoredList goes through keepAside, which
 * looks for a free numbered name; readKeptAside walks the same names to collect what was kept.
 * Both rely on the names in use forming an unbroken run from 1.
 */
#include "app/services/stored_list_read.h"

#include <variant>

#include "platform/host/preferences.h"
#include "platform/value/json.h"

namespace qm::app {

namespace {

// The JSON form of a preference, as the preferences file holds it.
std::string preferenceText(const host::PreferenceValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // Text is returned raw, without JSON quotes, because it is already the stored form;
        // encoding it would quote and escape a list's own JSON.
        if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
          ValueList items;
          for (const std::string& item : v) items.emplace_back(item);
          return jsonEncode(Value(std::move(items)));
        } else {
          return jsonEncode(Value(v));
        }
      },
      value);
}

Future<std::optional<std::string>> storedKeychainText(SecureStorageService* keychain, std::string key) {
  Future<std::optional<crypto::SecretBytes>> reading = keychain->getEntry(std::move(key));
  std::optional<crypto::SecretBytes> stored = co_await reading;
  if (!stored) co_return std::nullopt;
  // Copied into a string of its own, because `stored` ends with this coroutine.
  co_return std::string(host::secretTextView(*stored));
}

}  // namespace

std::optional<std::string> storedPreferenceText(const host::Preferences& preferences, std::string_view key) {
  std::optional<host::PreferenceValue> stored = preferences.get(key);
  if (!stored) return std::nullopt;
  return preferenceText(*stored);
}

StoredListPlace::StoredListPlace(std::shared_ptr<host::Preferences> preferences)
    : preferences_(std::move(preferences)) {
  // read() and write() take a null `preferences_` to mean the keychain, and `keychain_` is null in
  // a place built here, so a null store let through would make them use a null pointer.
  if (!preferences_) throw ArgumentError("preferences", "must be a preferences store", std::nullopt);
}

Future<std::optional<std::string>> StoredListPlace::read(std::string key) const {
  if (preferences_) {
    // This method is not a coroutine, so an exception from the preferences would leave it at the
    // call itself. Turning it into a failed future lets a caller handle both stores' failures at
    // the await.
    try {
      return makeReadyFuture(storedPreferenceText(*preferences_, key));
    } catch (...) {
      return makeFailedFuture<std::optional<std::string>>(std::current_exception());
    }
  }
  return storedKeychainText(keychain_, std::move(key));
}

Future<void> StoredListPlace::write(std::string key, std::string text) const {
  if (preferences_) return preferences_->setString(std::move(key), std::move(text));
  return keychain_->setString(std::move(key), host::secretText(text));
}

std::string keptAsideName(std::string_view key, int n) {
  std::string name(key);
  name += "_kept_";
  name += std::to_string(n);
  return name;
}

Future<std::vector<std::string>> readKeptAside(StoredListPlace place, std::string key) {
  std::vector<std::string> kept;
  // Kept names are taken in turn and none is ever removed: the first that
  // holds nothing ends them.
  for (int n = 1;; ++n) {
    Future<std::optional<std::string>> reading = place.read(keptAsideName(key, n));
    std::optional<std::string> text = co_await reading;
    // An empty text ends the run just as keepAside treats it as a free name. The two tests must
    // stay alike, or a text kept beyond an empty one would not be found.
    if (!text || text->empty()) break;
    kept.push_back(std::move(*text));
  }
  co_return kept;
}

Future<void> keepAside(StoredListPlace place, std::string key, std::string text) {
  for (int n = 1;; ++n) {
    const std::string name = keptAsideName(key, n);
    Future<std::optional<std::string>> reading = place.read(name);
    std::optional<std::string> held = co_await reading;
    if (held && !held->empty()) {
      // With X under 1 and Y under 2, keeping Y again writes nothing, while keeping Z passes both
      // and lands under 3.
      if (*held == text) co_return;
      continue;
    }
    Future<void> writing = place.write(name, text);
    co_await writing;
    co_return;
  }
}

Future<void> writeStoredList(StoredListPlace place, std::string key, std::string listText,
                             std::optional<std::string> notAList) {
  if (notAList) {
    Future<void> keeping = keepAside(place, key, std::move(*notAList));
    // Must finish before the list write starts: run side by side, the write could replace the old
    // text while its copy fails.
    co_await keeping;
  }
  Future<void> writing = place.write(key, std::move(listText));
  co_await writing;
}

}  // namespace qm::app
