/*
 * Keeps named secrets in one file, sealed with AES-256-GCM under a key that lives in a file in
 * another folder. Opening settles the key and checks the store file on a worker before the object
 * exists. After that every operation, reads included, waits for the store's mutex and then runs on
 * a one-shot worker, which decrypts the whole file, hands the entry table to a small callback and
 * reseals the file only if the callback returns true. The object holds the key but no entries, so
 * the file is the one source of what is stored.
 */
#include "platform/host/sealed_file_secure_storage.h"

#include <algorithm>
#include <cstring>

#include "platform/crypto/cipher.h"
#include "platform/crypto/random.h"
#include "platform/host/folders.h"
#include "platform/worker/one_shot_worker.h"

namespace qm::host {

namespace {

constexpr char kSealedMagic[8] = {'Q', 'M', 'S', 'E', 'A', 'L', 'E', 'D'};
// The array has no terminating NUL, so the header is 8 + 1 = 9 bytes: the magic and one version
// byte. The nonce follows it, then the ciphertext with its tag.
constexpr std::size_t kSealedHeaderSize = sizeof kSealedMagic + 1;

// Writes four bytes, highest first: 300 becomes 00 00 01 2c. n has to fit in 32 bits.
void sealedPutLength(std::uint8_t* out, std::size_t n) {
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
}

// The bytes are widened before shifting; as plain ints, a first byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t sealedGetLength(const std::uint8_t* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

crypto::Bytes sealedHeader() {
  crypto::Bytes header(kSealedMagic, kSealedMagic + sizeof kSealedMagic);
  header.push_back(SealedFileSecureStorage::kVersion);
  return header;
}

// The entries of the store file; an empty table when there is no file.
// Throws SecureStorageException for a file that is refused.
SealedFileSecureStorage::Entries sealedRead(const std::filesystem::path& path, const crypto::SecretBytes& key) {
  std::optional<crypto::Bytes> file = readWholeFile(path);
  if (!file) return {};
  const std::string name = path.string();
  // The least size at which the header, nonce and tag are all present, so the subspans taken below
  // stay within the file.
  constexpr std::size_t kMinimum =
      kSealedHeaderSize + SealedFileSecureStorage::kNonceSize + SealedFileSecureStorage::kTagSize;
  // Tested before the minimum size, so a short file of some other kind is reported as foreign.
  // With fewer than 8 bytes the magic cannot be compared, and the file counts as truncated.
  if (file->size() >= sizeof kSealedMagic && !std::equal(kSealedMagic, kSealedMagic + sizeof kSealedMagic, file->begin())) {
    throw SecureStorageException("The file " + name + " is not a sealed store");
  }
  if (file->size() < kMinimum) throw SecureStorageException("The sealed store " + name + " is truncated");
  if ((*file)[sizeof kSealedMagic] != SealedFileSecureStorage::kVersion) {
    throw SecureStorageException("The sealed store " + name + " has the unknown version " +
                                 std::to_string((*file)[sizeof kSealedMagic]));
  }
  const crypto::ByteView bytes(*file);
  crypto::Bytes plain;
  try {
    // The header is passed as associated data, so a changed header byte fails authentication
    // although it is stored in the clear. GCM reports a wrong key and altered bytes alike, hence
    // the one message for both.
    plain = crypto::aes256GcmDecrypt(key.view(), bytes.subspan(kSealedHeaderSize, SealedFileSecureStorage::kNonceSize),
                                     bytes.subspan(kSealedHeaderSize + SealedFileSecureStorage::kNonceSize),
                                     bytes.first(kSealedHeaderSize));
  } catch (const crypto::DecryptionError&) {
    throw SecureStorageException("The sealed store " + name + " is damaged or sealed under another key");
  }
  crypto::SecretBytes plaintext(plain);
  crypto::wipe(plain);
  return SealedFileSecureStorage::decodeEntries(plaintext.view());
}

void sealedWrite(const std::filesystem::path& path, const crypto::SecretBytes& key,
                 const SealedFileSecureStorage::Entries& entries, const BeforeRenameHook& beforeRename) {
  const crypto::SecretBytes plaintext = SealedFileSecureStorage::encodeEntries(entries);
  // Every write draws a new nonce, because GCM loses its protection when a nonce is used twice
  // under one key.
  const crypto::Bytes nonce = crypto::secureRandomBytes(SealedFileSecureStorage::kNonceSize);
  crypto::Bytes file = sealedHeader();
  // At this point `file` holds just the header, which is the associated data sealedRead will pass.
  // Appending the nonce before this call would make every later read fail.
  const crypto::Bytes sealed = crypto::aes256GcmEncrypt(key.view(), nonce, plaintext.view(), file);
  file.insert(file.end(), nonce.begin(), nonce.end());
  file.insert(file.end(), sealed.begin(), sealed.end());
  writeFileAtomically(path, file, 0600, beforeRename);
}

// One operation on the worker thread: every failure becomes a
// SecureStorageException (a read's SecureStorageUnreadable) whose message
// says what failed (naming the key) and whose cause says why (naming paths
// only).
template <class Result>
Result sealedOperate(std::filesystem::path path, crypto::SecretBytes key, BeforeRenameHook beforeRename,
                     std::function<bool(SealedFileSecureStorage::Entries&, Result&)> change, std::string what,
                     bool reading) {
  std::string cause;
  try {
    SealedFileSecureStorage::Entries entries = sealedRead(path, key);
    Result result{};
    // The callback returns whether it changed the entries. On false nothing is written, so reads
    // leave the file untouched.
    if (change(entries, result)) sealedWrite(path, key, entries, beforeRename);
    return result;
  } catch (const SecureStorageException& e) {
    cause = e.message();
  } catch (const std::exception& e) {
    cause = errorText(e);
  }
  if (reading) throw SecureStorageUnreadable::of(std::move(what), std::move(cause));
  throw SecureStorageException(std::move(what), std::move(cause));
}

// Resolves links and ".." so that two spellings of one folder compare equal. weakly_canonical
// accepts a path whose last parts do not exist yet, as on first use; making it absolute first lets
// relative and absolute paths be compared.
std::filesystem::path sealedFolderOf(const std::filesystem::path& file) {
  return std::filesystem::weakly_canonical(std::filesystem::absolute(file)).parent_path();
}

// Makes the folders, finds or creates the key, checks the store file.
crypto::SecretBytes sealedPrepare(std::filesystem::path storeFile, std::filesystem::path keyFile) {
  try {
    if (storeFile.filename().empty() || keyFile.filename().empty()) {
      throw SecureStorageException("The sealed store and its key need file names");
    }
    // Checked before any folder is made, so a refused pair of paths leaves nothing behind.
    if (sealedFolderOf(storeFile) == sealedFolderOf(keyFile)) {
      throw SecureStorageException("The key of the sealed store " + storeFile.string() +
                                   " must be kept in another folder, not beside it");
    }
    Folders::ensurePrivateFolder(sealedFolderOf(storeFile));
    Folders::ensurePrivateFolder(sealedFolderOf(keyFile));
    std::optional<crypto::Bytes> stored = readWholeFile(keyFile);
    if (!stored) {
      // A new key could not open an existing store, so the missing key is reported and no
      // replacement is created.
      if (std::filesystem::exists(storeFile)) {
        throw SecureStorageException("The sealed store " + storeFile.string() + " has no key file at " +
                                     keyFile.string());
      }
      crypto::SecretBytes fresh = crypto::secureRandomSecret(SealedFileSecureStorage::kKeySize);
      // Another process may have made the key meanwhile: then that one holds.
      if (createFileExclusively(keyFile, fresh.view(), 0600)) {
        (void)sealedRead(storeFile, fresh);
        return fresh;
      }
      // The exclusive creation found a key file already there. The fresh key is dropped and the
      // other one read, so that both processes seal under the same key.
      stored = readWholeFile(keyFile);
      if (!stored) throw SecureStorageException("The key file " + keyFile.string() + " vanished");
    }
    crypto::SecretBytes key(*stored);
    crypto::wipe(*stored);
    if (key.size() != SealedFileSecureStorage::kKeySize) {
      throw SecureStorageException("The key file " + keyFile.string() + " does not hold a key of 32 bytes");
    }
    (void)sealedRead(storeFile, key);
    // The read just before is made for its checks alone: it throws if this key cannot open the
    // file, while a missing file passes as an empty table.
    return key;
  } catch (const SecureStorageException&) {
    // Passed on unchanged, so that its specific message is not wrapped in the general one below.
    throw;
  } catch (const std::exception& e) {
    throw SecureStorageException("Cannot open the sealed store " + storeFile.string(), errorText(e));
  }
}

}  // namespace

// Writes the entry count, then for each entry the key's length and bytes and the value's length
// and bytes. The size is computed first because the buffer is filled through a bare pointer: one
// entry with key "ab" and a value of 3 bytes takes 4 + 8 + 2 + 3 = 17 bytes.
crypto::SecretBytes SealedFileSecureStorage::encodeEntries(const Entries& entries) {
  std::size_t size = 4;
  for (const auto& [key, value] : entries) size += 8 + key.size() + value.size();
  crypto::SecretBytes out(size);
  std::uint8_t* p = out.data();
  sealedPutLength(p, entries.size());
  p += 4;
  for (const auto& [key, value] : entries) {
    sealedPutLength(p, key.size());
    std::memcpy(p + 4, key.data(), key.size());
    p += 4 + key.size();
    sealedPutLength(p, value.size());
    // An empty value may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!value.empty()) std::memcpy(p + 4, value.data(), value.size());
    p += 4 + value.size();
  }
  return out;
}

// Accepts only what encodeEntries could have laid out: a short table, a length past the end, a
// repeated key or bytes left over are each refused, so no partial table is returned.
SealedFileSecureStorage::Entries SealedFileSecureStorage::decodeEntries(crypto::ByteView plaintext) {
  auto malformed = [] { return SecureStorageException("The sealed entry table is malformed"); };
  if (plaintext.size() < 4) throw malformed();
  std::uint32_t count = sealedGetLength(plaintext.data());
  std::size_t at = 4;
  // Each entry takes at least its two lengths: a count beyond that is a lie.
  if (count > (plaintext.size() - at) / 8) throw malformed();
  // Returns the next length-prefixed run and moves `at` past it. The checks subtract from the size
  // instead of adding to `at`, so a huge length cannot wrap around; `at` never passes the end,
  // which keeps the subtraction valid. The view points into `plaintext`, so the entries copy from
  // it.
  auto piece = [&]() -> crypto::ByteView {
    if (plaintext.size() - at < 4) throw malformed();
    const std::uint32_t length = sealedGetLength(plaintext.data() + at);
    at += 4;
    if (plaintext.size() - at < length) throw malformed();
    crypto::ByteView out = plaintext.subspan(at, length);
    at += length;
    return out;
  };
  Entries entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Key and value are cut in separate statements because each call advances `at`, and the order
    // in which function arguments are evaluated is not fixed.
    const crypto::ByteView key = piece();
    const crypto::ByteView value = piece();
    const bool added =
        entries.emplace(std::string(reinterpret_cast<const char*>(key.data()), key.size()), crypto::SecretBytes(value))
            .second;
    if (!added) throw malformed();
  }
  if (at != plaintext.size()) throw malformed();
  return entries;
}

SealedFileSecureStorage::SealedFileSecureStorage(std::filesystem::path storeFile, std::filesystem::path keyFile,
                                                 crypto::SecretBytes key, Options options)
    : storeFile_(std::move(storeFile)),
      keyFile_(std::move(keyFile)),
      key_(std::move(key)),
      options_(std::move(options)) {}

Future<std::shared_ptr<SealedFileSecureStorage>> SealedFileSecureStorage::open(std::filesystem::path storeFile,
                                                                               std::filesystem::path keyFile,
                                                                               Options options) {
  // The paths are passed without being moved, as the store built below still needs them. If
  // preparation fails, the co_await throws and no store is made.
  Future<crypto::SecretBytes> prepared = runOneShotWorker(&sealedPrepare, storeFile, keyFile);
  crypto::SecretBytes key = co_await prepared;
  co_return std::make_shared<SealedFileSecureStorage>(std::move(storeFile), std::move(keyFile), std::move(key),
                                                      std::move(options));
}

template <class Result>
Future<Result> SealedFileSecureStorage::run(std::string what, std::function<bool(Entries&, Result&)> change,
                                            bool reading) {
  // A store dropped by its owner stays alive until its operations are done.
  std::shared_ptr<SealedFileSecureStorage> self = weak_from_this().lock();
  // The guard stays in the coroutine until the worker has finished, so a whole read, change and
  // rewrite runs alone. Otherwise two writes could both start from the old file, and the second
  // rewrite would drop the first one's change.
  AsyncMutex::Guard guard = co_await operating_.lock();
  Future<Result> done = noted(runOneShotWorker(&sealedOperate<Result>, storeFile_, key_, options_.beforeRename,
                                               std::move(change), std::move(what), reading));
  co_return co_await done;
}

Future<std::optional<crypto::SecretBytes>> SealedFileSecureStorage::getString(std::string key) {
  // Built first, because the lambda below takes the key by move.
  std::string what = "Failed to read " + key;
  return run<std::optional<crypto::SecretBytes>>(
      std::move(what), [key = std::move(key)](Entries& entries, std::optional<crypto::SecretBytes>& result) {
        auto it = entries.find(key);
        // An absent key leaves the result as none, so it is told apart from a failure, which
        // throws.
        if (it != entries.end()) result = it->second;
        return false;
      },
      true);
}

Future<void> SealedFileSecureStorage::setString(std::string key, crypto::SecretBytes value) {
  std::string what = "Failed to write " + key;
  // The bool result carries nothing and is ignored; `run` needs a Result it can create and return
  // by value, which void is not.
  Future<bool> done = run<bool>(std::move(what), [key = std::move(key), value = std::move(value)](Entries& entries, bool&) {
    entries.insert_or_assign(key, value);
    return true;
  });
  co_await done;
}

Future<void> SealedFileSecureStorage::delete_(std::string key) {
  std::string what = "Failed to delete " + key;
  Future<bool> done = run<bool>(std::move(what), [key = std::move(key)](Entries& entries, bool&) {
    // Deleting an absent key returns false, so the file is not rewritten and the call still
    // succeeds.
    return entries.erase(key) > 0;
  });
  co_await done;
}

// The callback does nothing; the work is in sealedRead, which runs before it and fails if the file
// no longer opens under the key.
Future<void> SealedFileSecureStorage::lookOpened() {
  Future<bool> reading =
      run<bool>("Failed to read the sealed store", [](Entries&, bool&) { return false; }, true);
  co_await reading;
}

Future<std::vector<std::string>> SealedFileSecureStorage::listKeys(std::string prefix) {
  std::string what = "Failed to list the keys with prefix " + prefix;
  return run<std::vector<std::string>>(std::move(what), [prefix = std::move(prefix)](Entries& entries,
                                                                                     std::vector<std::string>& keys) {
    // Keys are sorted, so those sharing a prefix lie together, starting at lower_bound. With "a",
    // "a/1", "a/2" and "b", the prefix "a/" yields "a/1" and "a/2"; an empty prefix yields every
    // key.
    for (auto it = entries.lower_bound(prefix); it != entries.end() && it->first.starts_with(prefix); ++it) {
      keys.push_back(it->first);
    }
    return false;
  });
}

}  // namespace qm::host
