/*
 * Keeps typed settings under text keys, either in memory or in a JSON file. The base class turns
 * each typed getter into one `get` on the map from `values()` and each setter into one `store`,
 * where an absent value means removal, so a back end supplies just those parts and may refuse
 * reads through `checkReadable`. The file back end reads its file once in `open`, then serves
 * reads from memory. Each of its changes writes the whole map out on a worker and only then
 * replaces the map in memory.
 */
#include "platform/host/preferences.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/worker/one_shot_worker.h"

namespace qm::host {

namespace {

// No conversion between types: an integer 3 read with `getDouble` gives none, just as a missing
// key does.
template <class T>
std::optional<T> preferenceOfType(const std::optional<PreferenceValue>& value) {
  if (!value) return std::nullopt;
  if (const T* typed = std::get_if<T>(&*value)) return *typed;
  return std::nullopt;
}

// Reads and writes run on a one-shot worker thread: the caller's loop (the
// user interface's) never waits for the disk.
std::optional<crypto::Bytes> preferencesReadFile(std::filesystem::path path) { return readWholeFile(path); }

// Takes its arguments by value because it runs on another thread. Mode 0600 lets only the file's
// owner read or write it.
void preferencesWriteFile(std::filesystem::path path, std::string text, BeforeRenameHook beforeRename) {
  writeFileAtomically(path, crypto::textBytes(text), 0600, beforeRename);
}

}  // namespace

// ---- Preferences ----

void Preferences::checkReadable(std::string_view) const {}

std::optional<PreferenceValue> Preferences::get(std::string_view key) const {
  checkReadable(key);
  const PreferenceMap& all = values();
  auto it = all.find(key);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Preferences::getString(std::string_view key) const {
  return preferenceOfType<std::string>(get(key));
}
std::optional<std::int64_t> Preferences::getInt(std::string_view key) const {
  return preferenceOfType<std::int64_t>(get(key));
}
std::optional<bool> Preferences::getBool(std::string_view key) const { return preferenceOfType<bool>(get(key)); }
std::optional<double> Preferences::getDouble(std::string_view key) const {
  return preferenceOfType<double>(get(key));
}
std::optional<std::vector<std::string>> Preferences::getStringList(std::string_view key) const {
  return preferenceOfType<std::vector<std::string>>(get(key));
}

// True whatever the type of the value. It goes through `get`, so a refused read throws here as
// well.
bool Preferences::containsKey(std::string_view key) const { return get(key).has_value(); }

std::vector<std::string> Preferences::keys() const {
  // Listing has no key of its own, so it asks with the empty one. In memory, a failure set for ""
  // stops it, while one set for a single key does not.
  checkReadable("");
  std::vector<std::string> out;
  for (const auto& [key, value] : values()) out.push_back(key);
  return out;
}

Future<void> Preferences::setString(std::string key, std::string value) {
  return store(std::move(key), PreferenceValue(std::move(value)));
}
Future<void> Preferences::setInt(std::string key, std::int64_t value) {
  return store(std::move(key), PreferenceValue(value));
}
Future<void> Preferences::setBool(std::string key, bool value) {
  // Names the alternative outright, so the choice does not rest on how the variant converts a
  // bool.
  return store(std::move(key), PreferenceValue(std::in_place_type<bool>, value));
}
Future<void> Preferences::setDouble(std::string key, double value) {
  // JSON has no NaN or infinity. The library would write null, which `decode` refuses, so one such
  // value would make the whole file unreadable at the next `open`.
  if (!std::isfinite(value)) {
    return makeFailedFuture<void>(
        std::make_exception_ptr(ArgumentError("Preference " + key + ": a double must be finite")));
  }
  return store(std::move(key), PreferenceValue(std::in_place_type<double>, value));
}
Future<void> Preferences::setStringList(std::string key, std::vector<std::string> value) {
  return store(std::move(key), PreferenceValue(std::move(value)));
}
Future<void> Preferences::remove(std::string key) { return store(std::move(key), std::nullopt); }

// ---- InMemoryPreferences ----

void InMemoryPreferences::failReadsOf(std::string key, std::string cause) {
  readFailures_.insert_or_assign(std::move(key), std::move(cause));
}
void InMemoryPreferences::failWritesOf(std::string key, std::string cause) {
  writeFailures_.insert_or_assign(std::move(key), std::move(cause));
}
void InMemoryPreferences::clearFailures() {
  readFailures_.clear();
  writeFailures_.clear();
}

void InMemoryPreferences::checkReadable(std::string_view key) const {
  auto it = readFailures_.find(key);
  // A failure set for the key itself goes before the one set under "", which stands for every key.
  if (it == readFailures_.end()) it = readFailures_.find("");
  if (it != readFailures_.end()) throw PreferencesException("Cannot read preference " + std::string(key), it->second);
}

Future<void> InMemoryPreferences::store(std::string key, std::optional<PreferenceValue> value) {
  auto it = writeFailures_.find(key);
  if (it == writeFailures_.end()) it = writeFailures_.find("");
  // Checked before anything is changed, so a refused write leaves the old value in place.
  if (it != writeFailures_.end()) {
    return makeFailedFuture<void>(
        std::make_exception_ptr(PreferencesException("Cannot write preference " + key, it->second)));
  }
  if (value) {
    values_.insert_or_assign(std::move(key), std::move(*value));
  } else {
    // Removing a key that is not there succeeds too.
    values_.erase(key);
  }
  return makeReadyFuture();
}

// ---- JsonFilePreferences ----

JsonFilePreferences::JsonFilePreferences(std::filesystem::path path, Options options, PreferenceMap values)
    : path_(std::move(path)), options_(std::move(options)), values_(std::move(values)) {}

// The result must read back through `decode` with the same types. A double keeps its mark in the
// text, since 3.0 is written as "3.0" and not as "3", and so returns as a double.
std::string JsonFilePreferences::encode(const PreferenceMap& values) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : values) {
    std::visit([&object, &key](const auto& v) { object[key] = v; }, value);
  }
  try {
    return object.dump(2);
  } catch (const nlohmann::json::exception&) {
    // Only text that is not UTF-8 fails here; the message says which key
    // without repeating the text.
    for (const auto& [key, value] : values) {
      // Each entry is dumped by itself to find the one that fails. This costs a second pass, but
      // only after a failure.
      nlohmann::json one = nlohmann::json::object();
      std::visit([&one, &key](const auto& v) { one[key] = v; }, value);
      try {
        (void)one.dump();
      } catch (const nlohmann::json::exception&) {
        // The key may be the broken text itself. With the replacing handler this dump cannot throw
        // over it, and the key appears in the message in quotes.
        throw PreferencesException("Preference " + nlohmann::json(key).dump(-1, '?', false,
                                                                            nlohmann::json::error_handler_t::replace) +
                                   " is not valid UTF-8 text");
      }
    }
    throw PreferencesException("Preferences cannot be written as JSON");
  }
}

// All or nothing: one entry of a wrong kind fails the whole text, so no preference is dropped
// silently and then lost at the next write.
PreferenceMap JsonFilePreferences::decode(std::string_view text) {
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw PreferencesException("Preferences are not JSON", e.what());
  }
  if (!object.is_object()) throw PreferencesException("Preferences are not a JSON object");
  PreferenceMap values;
  for (const auto& [key, value] : object.items()) {
    if (value.is_string()) {
      values.emplace(key, value.get<std::string>());
    } else if (value.is_boolean()) {
      values.emplace(key, PreferenceValue(std::in_place_type<bool>, value.get<bool>()));
    } else if (value.is_number_integer()) {
      // The parser holds non-negative integers as unsigned, so 9223372036854775808, one more than
      // INT64_MAX, gets this far and would turn negative in the conversion below.
      if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        throw PreferencesException("Preference " + key + " is an integer beyond 64 bits");
      }
      values.emplace(key, PreferenceValue(value.get<std::int64_t>()));
    } else if (value.is_number_float()) {
      values.emplace(key, PreferenceValue(std::in_place_type<double>, value.get<double>()));
    } else if (value.is_array()) {
      // An empty array becomes an empty list, which is a value and not the same as a missing key.
      std::vector<std::string> list;
      for (const auto& element : value) {
        if (!element.is_string()) throw PreferencesException("Preference " + key + " is a list of something else than texts");
        list.push_back(element.get<std::string>());
      }
      values.emplace(key, std::move(list));
    } else {
      // Reached by null and by nested objects.
      throw PreferencesException("Preference " + key + " has a value of no preference type");
    }
  }
  return values;
}

Future<std::shared_ptr<JsonFilePreferences>> JsonFilePreferences::open(std::filesystem::path path, Options options) {
  std::optional<crypto::Bytes> content;
  try {
    // The worker gets a copy of the path, which is still needed for the messages and for the
    // object made at the end.
    Future<std::optional<crypto::Bytes>> read = runOneShotWorker(&preferencesReadFile, path);
    content = co_await read;
  } catch (const std::exception& e) {
    throw PreferencesException("Cannot read preferences " + path.string(), errorText(e));
  }
  PreferenceMap values;
  // With no content the map stays empty and `decode` is not called. Content of zero bytes does go
  // to `decode`, where it fails as not being JSON.
  if (content) {
    try {
      values = decode(std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
    } catch (const PreferencesException& e) {
      throw PreferencesException("Cannot read preferences " + path.string(), e.toString());
    }
  }
  co_return std::make_shared<JsonFilePreferences>(std::move(path), std::move(options), std::move(values));
}

Future<void> JsonFilePreferences::store(std::string key, std::optional<PreferenceValue> value) {
  // The writes of a store go one at a time, in the order they were made,
  // each from the values the previous one left. A store dropped by its
  // owner stays alive until its writes are done.
  std::shared_ptr<JsonFilePreferences> self = weak_from_this().lock();
  // The guard lives in the coroutine's frame until the end, across the wait for the disk.
  AsyncMutex::Guard guard = co_await writing_.lock();
  // Copied after the lock is held. If two calls set "a" and "b" at once and both copied before it,
  // the second write would lose "a".
  PreferenceMap next = values_;
  if (value) {
    // The key is copied here, not moved, as the failure message below still names it.
    next.insert_or_assign(key, std::move(*value));
  } else if (next.erase(key) == 0) {
    // Nothing to remove, so the file is not written.
    co_return;
  }
  // Text that cannot be encoded throws here, before the file is touched.
  std::string text = encode(next);
  try {
    Future<void> written = runOneShotWorker(&preferencesWriteFile, path_, std::move(text), options_.beforeRename);
    co_await written;
  } catch (const std::exception& e) {
    throw PreferencesException("Cannot write preference " + key + " to " + path_.string(), errorText(e));
  }
  // Only reached once the file is written. Until then reads give the old value, and after a failed
  // write the map in memory stays as it was.
  values_ = std::move(next);
}

}  // namespace qm::host
