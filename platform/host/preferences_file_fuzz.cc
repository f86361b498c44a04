// Preferences files as found on disk, opened through the store itself. A
// file that is refused fails with PreferencesException naming its path and is
// left as it was. A store that opens lists its keys in ascending order, each
// with a value; the JSON text of those values reads back to the same values;
// after one more value is written, the file opens again with the same values
// plus the new one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/host/atomic_file.h"
#include "platform/host/preferences.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using qm::host::JsonFilePreferences;
using qm::host::PreferenceMap;
using qm::host::PreferencesException;

const std::string kAddedKey = "fuzz.added";

// Made before the first store call: the store's work starts at once and
// needs the loop of its thread.
qm::EventLoop& loop() {
  static qm::EventLoop* l = qm::EventLoop::createVirtual().release();
  return *l;
}

std::shared_ptr<JsonFilePreferences> open(const fs::path& path) {
  auto opening = JsonFilePreferences::open(path);
  return loop().runUntilComplete(opening);
}

PreferenceMap valuesOf(const JsonFilePreferences& preferences) {
  PreferenceMap values;
  for (const std::string& key : preferences.keys()) {
    const auto value = preferences.get(key);
    QM_FUZZ_CHECK(value.has_value());
    values.emplace(key, *value);
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  loop();
  const fs::path path = qm::testing::fuzzScratch() / "preferences.json";
  const qm::crypto::Bytes file(data, data + size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    QM_FUZZ_CHECK(out.good());
  }

  std::shared_ptr<JsonFilePreferences> preferences;
  try {
    preferences = open(path);
  } catch (const PreferencesException& e) {
    QM_FUZZ_CHECK(e.toString().find(path.string()) != std::string::npos);
    QM_FUZZ_CHECK(qm::host::readWholeFile(path) == file);
    return 0;
  }

  const std::vector<std::string> keys = preferences->keys();
  QM_FUZZ_CHECK(std::is_sorted(keys.begin(), keys.end()));
  QM_FUZZ_CHECK(std::adjacent_find(keys.begin(), keys.end()) == keys.end());
  const PreferenceMap values = valuesOf(*preferences);
  QM_FUZZ_CHECK(JsonFilePreferences::decode(JsonFilePreferences::encode(values)) == values);

  auto writing = preferences->setString(kAddedKey, "added");
  loop().runUntilComplete(writing);
  PreferenceMap expected = values;
  expected.insert_or_assign(kAddedKey, std::string("added"));
  QM_FUZZ_CHECK(valuesOf(*open(path)) == expected);
  return 0;
}
