#pragma once

// The read of a list the wallet facade keeps in the keychain
// (stored_json_list.h). What could not be read is never taken for an empty
// list: when the keychain fails the read, nothing of the list is known and
// it is not written over; a stored text that does not read as a list (a
// damaged text, or one of a layout this build does not know) is nothing of
// this build's list, and its text stays as it is for a build that reads it.
// Items of a list that do not read are kept as they were stored, byte for
// byte, to be written back with the list.
//
// A list whose text does not read as a list may still be written anew,
// once that text is kept aside (writeStoredList, keepAside): byte for byte,
// under a name of its own, where a build that reads it finds it again.
// Texts kept aside are never written over nor removed; the one read of a
// list reads them with it (readStoredList), and only a keychain that does
// not read the list or one of them leaves the list unknown. So a text that
// does not read never holds the list back for good: what reads keeps its
// meaning, and the rest is kept for a build that reads it.

#include <exception>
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

namespace qm::app {

// What one read of a stored list found.
template <class T>
struct StoredListRead {
  StoredJsonList<T> list;
  // Why nothing may be taken from the stored list: the keychain's read
  // failed (readFailed, and `locked` when it refused because it is locked;
  // nothing may then be written over it), or its text does not read as a
  // list (written over only once kept aside, writeStoredList).
  std::optional<std::string> failure;
  bool readFailed = false;
  bool locked = false;
  // The stored text, when it does not read as a list: what a caller may
  // still find in it (never to be logged, nor written anywhere but aside,
  // by writeStoredList).
  std::optional<std::string> unreadableText;
  // The texts kept aside from the list, in the order they were kept.
  std::vector<std::string> keptAside;
};

// The texts kept aside from the list `key`, in the order they were kept:
// those under its kept names from the first up to the first that holds
// none. The keychain's failure passes on.
Future<std::vector<std::string>> readKeptAside(SecureStorageService& keychain, std::string key);

// Reads the entry `key` with `parse` (text to StoredJsonList<T>, throwing
// when the text is no list), and the texts kept aside from it; an absent or
// empty entry is an empty list. A keychain that fails the read of either
// leaves nothing of the list known (a text kept aside may say anything the
// list would). `log` warns of a text that does not read, and of items that
// do not, naming the list by `what` ("Stored <what> do not read ..."); the
// text may hold names, so a line gives its length only. Never fails.
template <class T, class Parse>
Future<StoredListRead<T>> readStoredList(SecureStorageService& keychain, std::string key, std::string what,
                                         Parse parse, Logger& log) {
  StoredListRead<T> out;
  std::optional<std::string> text;
  std::exception_ptr failure;
  try {
    std::optional<crypto::SecretBytes> stored = co_await keychain.getEntry(key);
    if (stored) text = std::string(host::secretTextView(*stored));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    try {
      Future<std::vector<std::string>> keptReading = readKeptAside(keychain, key);
      out.keptAside = co_await keptReading;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    out.failure = errorText(failure);
    out.readFailed = true;
    out.locked = host::isSecureStorageLocked(failure);
    co_return out;
  }
  if (!text || text->empty()) co_return out;
  std::exception_ptr unreadable;
  try {
    out.list = parse(*text);
  } catch (...) {
    unreadable = std::current_exception();
  }
  if (unreadable) {
    out.list = StoredJsonList<T>{};
    out.failure = "its text does not read: " + errorText(unreadable);
    log.warning("Stored " + what + " do not read (" + errorText(unreadable) + "); their text (" +
                std::to_string(text->size()) + " characters) is kept as it is and never written over");
    out.unreadableText = std::move(text);
    co_return out;
  }
  if (!out.list.unread.empty()) {
    log.warning(std::to_string(out.list.unread.size()) + " of the stored " + what +
                " do not read; they are kept as they were stored");
  }
  co_return out;
}

// The name of the `n`th text kept aside from the list `key` (n from 1):
// "<key>_kept_<n>".
std::string keptAsideName(std::string_view key, int n);

// Keeps `text` aside from the list `key`: under the first kept name that
// holds none, unless one holds that very text already (a keep whose list
// was then not written). Writes over no text kept before. The keychain's
// failure passes on, with nothing kept.
Future<void> keepAside(SecureStorageService& keychain, std::string key, std::string text);

// Writes `listText` as the list `key`. `notAList`, the text the entry held
// when it did not read as a list (StoredListRead::unreadableText), is first
// kept aside (keepAside); nothing is written in its place when that fails.
// The keychain's failure passes on.
Future<void> writeStoredList(SecureStorageService& keychain, std::string key, std::string listText,
                             std::optional<std::string> notAList);

}  // namespace qm::app
