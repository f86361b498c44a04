#pragma once

// `SealedFileSecureStorage`: the secure store in one file sealed with
// AES-256-GCM, for desktops where no Secret Service answers.
//
// The file is the whole entry table sealed at once:
//
//   "QMSEALED" (8 bytes) | version 1 (1 byte) | nonce (12 bytes) | ciphertext | tag (16 bytes)
//
// with the first nine bytes (the version header) as associated data, so a
// changed version byte fails the seal like any other damage. The plaintext
// is the entries in ascending key order: a 4-byte big-endian count, then per
// entry the key and the value, each as a 4-byte big-endian length and its
// bytes. Every write seals the whole table again under a fresh random nonce
// and replaces the file atomically (atomic_file.h), so the file always holds
// a complete table: the old one or the new one.
//
// The 32-byte key lives in a key file of its own (the raw bytes, 0600) in a
// folder other than the store's (0700): never beside the data, so a copy of
// the data folder alone opens nothing. The first open creates the key when
// neither file exists; an existing key is never replaced.
//
// A store file that is damaged, truncated, of another version or sealed
// under another key is refused with SecureStorageException (a read's with
// SecureStorageUnreadable) and left as it was; it is never read as empty. Each operation reads and checks the file
// again (another open of the same files sees every change), on a one-shot
// worker thread: the calling loop never waits for the disk. Operations of
// one store run one at a time in the order they were made. Plaintext and key
// rest in wiped memory; errors name keys and paths, never values.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/async_mutex.h"
#include "platform/crypto/secret.h"
#include "platform/host/atomic_file.h"
#include "platform/host/secure_storage.h"

namespace qm::host {

class SealedFileSecureStorage : public SecureStorage,
                                public std::enable_shared_from_this<SealedFileSecureStorage> {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kNonceSize = 12;
  static constexpr std::size_t kTagSize = 16;
  static constexpr std::uint8_t kVersion = 1;

  struct Options {
    // Test hook of interrupted writes (see atomic_file.h).
    BeforeRenameHook beforeRename;
  };

  // Opens the store at `storeFile` under the key at `keyFile`, off the
  // calling loop: makes both folders (0700), creates the key file when
  // neither file exists, and checks the store file when there is one.
  // Fails with SecureStorageException when the key file is in the store's
  // folder, when the store file exists without its key file, when the key
  // file does not hold 32 bytes, or when the store file is refused (above).
  static Future<std::shared_ptr<SealedFileSecureStorage>> open(std::filesystem::path storeFile,
                                                               std::filesystem::path keyFile, Options options = {});

  Future<std::optional<crypto::SecretBytes>> getString(std::string key) override;
  Future<void> setString(std::string key, crypto::SecretBytes value) override;
  Future<void> delete_(std::string key) override;
  Future<std::vector<std::string>> listKeys(std::string prefix) override;

  const std::filesystem::path& storeFile() const { return storeFile_; }
  const std::filesystem::path& keyFile() const { return keyFile_; }

  // The entry table of a plaintext, and the plaintext of a table (both
  // throw SecureStorageException on a malformed plaintext).
  using Entries = std::map<std::string, crypto::SecretBytes, std::less<>>;
  static crypto::SecretBytes encodeEntries(const Entries& entries);
  static Entries decodeEntries(crypto::ByteView plaintext);

  // Use `open`.
  SealedFileSecureStorage(std::filesystem::path storeFile, std::filesystem::path keyFile, crypto::SecretBytes key,
                          Options options);

 protected:
  // Reads and unseals the file, changing nothing: a file that reads again
  // (its mode given back, its disk mounted) serves again.
  Future<void> lookOpened() override;

 private:
  // One operation: read and unseal the file, apply `change` (which may
  // alter the table and fill the result), seal and write when it changed.
  // The failure of a read (`reading`) is SecureStorageUnreadable.
  template <class Result>
  Future<Result> run(std::string what, std::function<bool(Entries&, Result&)> change, bool reading = false);

  std::filesystem::path storeFile_;
  std::filesystem::path keyFile_;
  crypto::SecretBytes key_;
  Options options_;
  AsyncMutex operating_;
};

}  // namespace qm::host
