#pragma once

// The read of a list the wallet facade keeps in the keychain
// (stored_json_list.h): a text that does not read whole is kept aside, as it
// was, before the caller may write the list anew, so that nothing it owes is
// dropped unseen.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app/services/secure_storage_service.h"
#include "app/services/stored_json_list.h"
#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app {

// What one read of a stored list found.
template <class T>
struct StoredListRead {
  StoredJsonList<T> list;
  // The stored text did not read whole and was kept aside: the list is to
  // be written anew.
  bool keptAside = false;
  // Why nothing may be taken from it (the list must not be written over
  // then): the keychain's read failed (readFailed), or a text that does not
  // read could not be kept aside.
  std::optional<std::string> failure;
  bool readFailed = false;
};

// Reads the entry `key` with `parse` (text to StoredJsonList<T>); an absent
// or empty entry is an empty list. A text that does not read whole is first
// kept as it was under `asideKey`, and `log` says so, naming the list by
// `what` ("Stored <what> do not read ..."); the text may hold names, so the
// line gives its length only. Never fails.
template <class T, class Parse>
Future<StoredListRead<T>> readStoredList(SecureStorageService& keychain, std::string key, std::string asideKey,
                                         std::string what, Parse parse, Logger& log) {
  StoredListRead<T> out;
  std::optional<std::string> text;
  std::exception_ptr failure;
  try {
    std::optional<crypto::SecretBytes> stored = co_await keychain.getEntry(key);
    if (stored) text = std::string(host::secretTextView(*stored));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    out.failure = errorText(failure);
    out.readFailed = true;
    co_return out;
  }
  std::optional<std::string> unreadable;
  if (text && !text->empty()) {
    try {
      out.list = parse(*text);
      if (out.list.unreadItems > 0) unreadable = std::to_string(out.list.unreadItems) + " entries do not read";
    } catch (...) {
      unreadable = errorText(std::current_exception());
    }
  }
  if (!unreadable) co_return out;
  std::exception_ptr keepFailure;
  try {
    Future<void> keeping = keychain.setString(asideKey, host::secretText(*text));
    co_await keeping;
  } catch (...) {
    keepFailure = std::current_exception();
  }
  if (keepFailure) {
    out.failure = "its text does not read and could not be kept aside: " + errorText(keepFailure);
    log.warning("Stored " + what + " do not read (" + *unreadable + ") and could not be kept aside: " +
                errorText(keepFailure) + "; the stored list is read again before it is written");
    co_return out;
  }
  log.warning("Stored " + what + " do not read (" + *unreadable + "); their text (" + std::to_string(text->size()) +
              " characters) is kept under \"" + asideKey + "\" and the list is written anew");
  out.keptAside = true;
  co_return out;
}

}  // namespace qm::app
