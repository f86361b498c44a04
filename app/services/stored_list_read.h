#pragma once

// The read of a list kept in one stored text (stored_json_list.h): an entry
// of the keychain (the wallet facade's lists) or a preference (the shared
// addresses; the agent access settings, a document that holds a list, read
// the same way), its place. What could not be read
// is never taken for an empty list: when the store fails the read, nothing
// of the list is known and it is not written over; a stored text that does
// not read as a list (a damaged text, or one of a layout this build does
// not know) is nothing of this build's list, and its text stays as it is
// for a build that reads it. Items of a list that do not read are kept as
// they were stored, byte for byte, to be written back with the list.
//
// A list whose text does not read as a list may still be written anew,
// once that text is kept aside (writeStoredList, keepAside): byte for byte,
// under a name of its own, where a build that reads it finds it again.
// Texts kept aside are never written over nor removed; the one read of a
// list reads them with it (readStoredList), and only a store that does not
// read the list or one of them leaves the list unknown. So a text that
// does not read never holds the list back for good: what reads keeps its
// meaning, and the rest is kept for a build that reads it.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/secure_storage_service.h"
#include "app/services/stored_json_list.h"
#include "platform/async/future.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::host {
class Preferences;
}

namespace qm::app {

// Where a stored text is kept: an entry of the keychain, or a preference.
// A copy reads and writes the same store. The keychain given must outlive
// every read and write made through the place.
class StoredListPlace {
 public:
  explicit StoredListPlace(SecureStorageService& keychain) : keychain_(&keychain) {}
  explicit StoredListPlace(std::shared_ptr<host::Preferences> preferences);

  // The text stored under `key`, none when there is none. A preference of
  // another type than text is read as its JSON form, as the preferences file
  // holds it. The store's failure passes on.
  Future<std::optional<std::string>> read(std::string key) const;
  // Stores `text` under `key`. The store's failure passes on.
  Future<void> write(std::string key, std::string text) const;

 private:
  SecureStorageService* keychain_ = nullptr;
  std::shared_ptr<host::Preferences> preferences_;
};

// The text of the preference `key` as StoredListPlace reads it (a value of
// another type than text as its JSON form); none when there is none. The
// store's failure passes on. For a reader that reads the preferences at
// once.
std::optional<std::string> storedPreferenceText(const host::Preferences& preferences, std::string_view key);

// What one read of a stored text found: its `content`, as `parse` read it.
template <class Content>
struct StoredRead {
  Content content;
  // Why nothing may be taken from the stored text: the store's read failed
  // (readFailed, `error` its failure, and `locked` when the keychain refused
  // because it is locked; nothing may then be written over it), or the text
  // does not read (written over only once kept aside, writeStoredList).
  std::optional<std::string> failure;
  bool readFailed = false;
  std::exception_ptr error;
  bool locked = false;
  // The stored text, when it does not read: what a caller may
  // still find in it (never to be logged, nor written anywhere but aside,
  // by writeStoredList).
  std::optional<std::string> unreadableText;
  // The texts kept aside from the list, in the order they were kept.
  std::vector<std::string> keptAside;
};

// What one read of a stored list found: `content`, its items that read and
// those that do not.
template <class T>
using StoredListRead = StoredRead<StoredJsonList<T>>;

// Where the warnings of a read go: one whole line each.
using StoredListWarn = std::function<void(const std::string& line)>;

// The texts kept aside from the list `key`, in the order they were kept:
// those under its kept names from the first up to the first that holds
// none. The store's failure passes on.
Future<std::vector<std::string>> readKeptAside(StoredListPlace place, std::string key);

// Reads the text `key` with `parse` (text to Content, throwing when the
// text does not read), and the texts kept aside from it; an absent or empty
// text is an empty Content. A store that fails the read of either leaves
// nothing of the text known (a text kept aside may say anything the text
// would). `warn` is told of a text that does not read, naming it by `what`
// ("Stored <what> do not read ..."), and of the items of a list that do
// not; the text may hold names, so a line gives its length only. Never
// fails.
template <class Content, class Parse>
Future<StoredRead<Content>> readStoredText(StoredListPlace place, std::string key, std::string what, Parse parse,
                                           StoredListWarn warn) {
  StoredRead<Content> out;
  std::optional<std::string> text;
  std::exception_ptr failure;
  try {
    Future<std::optional<std::string>> reading = place.read(key);
    text = co_await reading;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    try {
      Future<std::vector<std::string>> keptReading = readKeptAside(place, key);
      out.keptAside = co_await keptReading;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    out.failure = errorText(failure);
    out.readFailed = true;
    out.error = failure;
    out.locked = host::isSecureStorageLocked(failure);
    co_return out;
  }
  if (!text || text->empty()) co_return out;
  std::exception_ptr unreadable;
  try {
    out.content = parse(*text);
  } catch (...) {
    unreadable = std::current_exception();
  }
  if (unreadable) {
    out.content = Content{};
    out.failure = "its text does not read: " + errorText(unreadable);
    warn("Stored " + what + " do not read (" + errorText(unreadable) + "); their text (" +
         std::to_string(text->size()) + " characters) is kept as it is and never written over");
    out.unreadableText = std::move(text);
    co_return out;
  }
  if constexpr (requires { out.content.unread.size(); }) {
    if (!out.content.unread.empty()) {
      warn(std::to_string(out.content.unread.size()) + " of the stored " + what +
           " do not read; they are kept as they were stored");
    }
  }
  co_return out;
}

// readStoredText of a list: `parse` reads a text to a StoredJsonList<T>.
template <class T, class Parse>
Future<StoredListRead<T>> readStoredList(StoredListPlace place, std::string key, std::string what, Parse parse,
                                         StoredListWarn warn) {
  return readStoredText<StoredJsonList<T>>(std::move(place), std::move(key), std::move(what), std::move(parse),
                                           std::move(warn));
}

// readStoredList, its warnings told to `log` (a logger lives for the whole
// process).
template <class T, class Parse>
Future<StoredListRead<T>> readStoredList(StoredListPlace place, std::string key, std::string what, Parse parse,
                                         Logger& log) {
  return readStoredList<T>(std::move(place), std::move(key), std::move(what), std::move(parse),
                           StoredListWarn([&log](const std::string& line) { log.warning(line); }));
}

// The name of the `n`th text kept aside from the list `key` (n from 1):
// "<key>_kept_<n>".
std::string keptAsideName(std::string_view key, int n);

// Keeps `text` aside from the list `key`: under the first kept name that
// holds none, unless one holds that very text already (a keep whose list
// was then not written). Writes over no text kept before. The store's
// failure passes on, with nothing kept.
Future<void> keepAside(StoredListPlace place, std::string key, std::string text);

// Writes `listText` as the list `key`. `notAList`, the text the entry held
// when it did not read as a list (StoredRead::unreadableText), is first
// kept aside (keepAside); nothing is written in its place when that fails.
// The store's failure passes on.
Future<void> writeStoredList(StoredListPlace place, std::string key, std::string listText,
                             std::optional<std::string> notAList);

}  // namespace qm::app
