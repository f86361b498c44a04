#pragma once

// `Preferences`: the key-value store of small user choices ("amount_display",
// "shared_addresses_v1", ...), one typed value per key: text, integer (64-bit),
// boolean, double or a list of texts. Never secrets: those belong in the
// secure store.
//
// Reads are synchronous: the screens and services read preferences on the
// user-interface loop while they build what they show, so a store holds its
// whole content in memory, loaded once when it is opened. Writes are
// asynchronous: each returns a Future that completes once the change is
// stored, and reads see the change from then on; a write that fails changes
// nothing, in the store or in what reads return. Writes of one store are
// applied in the order they were made. Use a store from one event loop.
//
// Implementations: `InMemoryPreferences` (tests; can be told to fail) and
// `JsonFilePreferences` (one JSON object in one file, rewritten atomically).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/async/async_mutex.h"
#include "platform/async/future.h"
#include "platform/host/atomic_file.h"
#include "platform/log/errors.h"

namespace qm::host {

// A preference value; the index is its type.
using PreferenceValue = std::variant<std::string, std::int64_t, bool, double, std::vector<std::string>>;
using PreferenceMap = std::map<std::string, PreferenceValue, std::less<>>;

// A preferences store that cannot be read or written:
// "PreferencesException: <message> (caused by: <cause>)".
class PreferencesException : public NamedError {
 public:
  explicit PreferencesException(std::string message, std::optional<std::string> cause = std::nullopt)
      : NamedError("PreferencesException", std::move(message), std::move(cause)) {}
};

class Preferences {
 public:
  virtual ~Preferences() = default;

  // The value under the key when it is held with that type; none when the
  // key is absent or holds another type. Throws PreferencesException only
  // where the store cannot be read (an in-memory store told to fail).
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<std::int64_t> getInt(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;
  std::optional<std::vector<std::string>> getStringList(std::string_view key) const;
  // The value under the key, whatever its type, or none.
  std::optional<PreferenceValue> get(std::string_view key) const;
  bool containsKey(std::string_view key) const;
  // Every key, in ascending byte order.
  std::vector<std::string> keys() const;

  // Stores the value under the key, replacing any earlier one of any type.
  // Fails with PreferencesException when it cannot be stored; setDouble
  // fails with ArgumentError for a value that is not finite (no JSON number
  // holds it), storing nothing.
  Future<void> setString(std::string key, std::string value);
  Future<void> setInt(std::string key, std::int64_t value);
  Future<void> setBool(std::string key, bool value);
  Future<void> setDouble(std::string key, double value);
  Future<void> setStringList(std::string key, std::vector<std::string> value);
  // Removes the key; a key never written is no error.
  Future<void> remove(std::string key);

 protected:
  // The values as stored now.
  virtual const PreferenceMap& values() const = 0;
  // Throws when reads of the key should fail (see InMemoryPreferences).
  virtual void checkReadable(std::string_view key) const;
  // Stores the change (none: remove the key); values() shows it only once it
  // is stored.
  virtual Future<void> store(std::string key, std::optional<PreferenceValue> value) = 0;
};

class InMemoryPreferences : public Preferences {
 public:
  InMemoryPreferences() = default;
  explicit InMemoryPreferences(PreferenceMap values) : values_(std::move(values)) {}

  // From now on reads (and/or writes) of the key throw / fail with a
  // PreferencesException whose cause is `cause`; a failed write changes
  // nothing. An empty key stands for every key.
  void failReadsOf(std::string key, std::string cause = "injected failure");
  void failWritesOf(std::string key, std::string cause = "injected failure");
  void clearFailures();

 protected:
  const PreferenceMap& values() const override { return values_; }
  void checkReadable(std::string_view key) const override;
  Future<void> store(std::string key, std::optional<PreferenceValue> value) override;

 private:
  PreferenceMap values_;
  std::map<std::string, std::string, std::less<>> readFailures_;
  std::map<std::string, std::string, std::less<>> writeFailures_;
};

// The preferences in one file: a JSON object whose members are the keys,
// each value a JSON string, integer, boolean, number with a fraction or
// exponent (a double) or array of strings. Every write rewrites the whole
// file atomically (see atomic_file.h), created 0600, off the calling loop.
class JsonFilePreferences : public Preferences, public std::enable_shared_from_this<JsonFilePreferences> {
 public:
  struct Options {
    // Test hook of interrupted writes (see atomic_file.h).
    BeforeRenameHook beforeRename;
  };

  // Reads the file off the calling loop. No file gives an empty store (it is
  // created by the first write). A file that cannot be read, is not JSON, or
  // holds a value of none of the five types is refused with
  // PreferencesException naming the path and is left as it is; it is never
  // read as empty.
  static Future<std::shared_ptr<JsonFilePreferences>> open(std::filesystem::path path, Options options = {});

  const std::filesystem::path& path() const { return path_; }

  // The JSON text of the values, and the values of a JSON text (throws
  // PreferencesException).
  static std::string encode(const PreferenceMap& values);
  static PreferenceMap decode(std::string_view text);

  // Use `open`.
  JsonFilePreferences(std::filesystem::path path, Options options, PreferenceMap values);

 protected:
  const PreferenceMap& values() const override { return values_; }
  Future<void> store(std::string key, std::optional<PreferenceValue> value) override;

 private:
  std::filesystem::path path_;
  Options options_;
  PreferenceMap values_;
  AsyncMutex writing_;
};

}  // namespace qm::host
