// Sealed store files as found on disk, opened and read through the store
// itself. The first input byte picks how the rest becomes the file: even,
// the rest is the file as it is (header, version and seal checks); odd, the
// rest is an entry table that the harness seals under the store's key, so
// that it reaches the table reader. With its bit 0x02 set, a store that
// opens is also written to and opened again.
//
// A file that is refused fails with SecureStorageException and is left as it
// was; a sealed table is refused exactly when the table reader refuses it. A
// store that opens lists its keys in ascending order, once each, those of the
// table, and gives the table's value for a key; after one more entry is
// written, the file opens again with the same keys plus the new one.
//
// Every store operation runs on a thread of its own, so the harness keeps to
// a few of them per input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/crypto/cipher.h"
#include "platform/host/atomic_file.h"
#include "platform/host/sealed_file_secure_storage.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using qm::crypto::ByteView;
using qm::crypto::Bytes;
using qm::crypto::SecretBytes;
using qm::host::SealedFileSecureStorage;
using qm::host::SecureStorageException;

const std::string kAddedKey = "fuzz.added";

// Made before the first store call: the store's work starts at once and
// needs the loop of its thread.
qm::EventLoop& loop() {
  static qm::EventLoop* l = qm::EventLoop::createVirtual().release();
  return *l;
}

const Bytes& storeKey() {
  static const Bytes key(SealedFileSecureStorage::kKeySize, 0x5a);
  return key;
}

void writeFile(const fs::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  QM_FUZZ_CHECK(out.good());
}

Bytes sealed(ByteView plaintext) {
  Bytes file = {'Q', 'M', 'S', 'E', 'A', 'L', 'E', 'D', SealedFileSecureStorage::kVersion};
  const Bytes nonce(SealedFileSecureStorage::kNonceSize, 0x07);
  const Bytes sealedPart = qm::crypto::aes256GcmEncrypt(storeKey(), nonce, plaintext, file);
  file.insert(file.end(), nonce.begin(), nonce.end());
  file.insert(file.end(), sealedPart.begin(), sealedPart.end());
  return file;
}

std::shared_ptr<SealedFileSecureStorage> open(const fs::path& store, const fs::path& key) {
  auto opening = SealedFileSecureStorage::open(store, key);
  return loop().runUntilComplete(opening);
}

std::vector<std::string> keysOf(SealedFileSecureStorage& storage) {
  auto listing = storage.listKeys("");
  return loop().runUntilComplete(listing);
}

std::optional<SecretBytes> valueOf(SealedFileSecureStorage& storage, const std::string& key) {
  auto reading = storage.getString(key);
  return loop().runUntilComplete(reading);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  loop();
  if (size == 0) return 0;
  const fs::path& scratch = qm::testing::fuzzScratch();
  const fs::path store = scratch / "store" / "secrets.sealed";
  const fs::path key = scratch / "key" / "secrets.key";
  fs::create_directories(store.parent_path());
  fs::create_directories(key.parent_path());
  fs::permissions(store.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(key.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  writeFile(key, storeKey());

  const ByteView rest(data + 1, size - 1);
  const bool seal = data[0] % 2 == 1;
  const Bytes file = seal ? sealed(rest) : Bytes(rest.begin(), rest.end());
  writeFile(store, file);

  // What the table reader makes of a sealed table, to compare with the store.
  std::optional<SealedFileSecureStorage::Entries> table;
  if (seal) {
    try {
      table = SealedFileSecureStorage::decodeEntries(rest);
    } catch (const SecureStorageException&) {
    }
  }

  std::shared_ptr<SealedFileSecureStorage> storage;
  try {
    storage = open(store, key);
  } catch (const SecureStorageException&) {
    QM_FUZZ_CHECK(!table.has_value());
    QM_FUZZ_CHECK(qm::host::readWholeFile(store) == file);
    return 0;
  }
  QM_FUZZ_CHECK(table.has_value() || !seal);

  const std::vector<std::string> keys = keysOf(*storage);
  QM_FUZZ_CHECK(std::is_sorted(keys.begin(), keys.end()));
  QM_FUZZ_CHECK(std::adjacent_find(keys.begin(), keys.end()) == keys.end());
  if (table) {
    QM_FUZZ_CHECK(keys.size() == table->size());
    std::size_t i = 0;
    for (const auto& [k, v] : *table) QM_FUZZ_CHECK(keys[i++] == k);
    if (!keys.empty()) QM_FUZZ_CHECK(valueOf(*storage, keys.front()) == table->begin()->second);
  }

  if ((data[0] & 0x02) == 0) return 0;
  auto writing = storage->setString(kAddedKey, SecretBytes(Bytes{1, 2, 3}));
  loop().runUntilComplete(writing);
  std::vector<std::string> expected = keys;
  if (!std::binary_search(expected.begin(), expected.end(), kAddedKey)) {
    expected.insert(std::lower_bound(expected.begin(), expected.end(), kAddedKey), kAddedKey);
  }
  QM_FUZZ_CHECK(keysOf(*open(store, key)) == expected);
  return 0;
}
