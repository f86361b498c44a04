#pragma once

// `BackupCipher`: the sealed form of a wallet backup. A backup archive leaves
// the device only sealed with AES-256-GCM under a key derived from the
// recovery phrase of the identity that made it, so only a holder of that
// phrase can open it. Layout (L the file length, N the header length):
//
//   0        8    "OLVANEVB"
//   8        1    format version 1
//   9        4    N, unsigned, big-endian
//   13       N    header: compact JSON object, UTF-8 ("v", "cipher", "kdf",
//                 "info", "salt", "nonce", "created")
//   13 + N   ...  ciphertext of the archive (its length)
//   L - 16   16   GCM tag
//
// The associated data is the whole prefix (bytes 0 to 13 + N - 1), so a
// changed header byte fails like a changed ciphertext byte. File key:
// HKDF-SHA-256 over the phrase's seed (PBKDF2-HMAC-SHA-256 of the NFKD phrase
// with BIP-39's empty-pass-phrase salt, 10,000 rounds, 32 bytes), the
// header's 16-byte salt and the fixed label `kKeyLabel`. Opening reads only
// "salt" and "nonce"; the other header values describe the file.
//
// A wrong phrase and a damaged file cannot be told apart (the tag fails
// either way) and report the same error. Nothing is written or kept: each
// operation works on the bytes given. The phrase, its seed and the key live
// only in wiped memory.

#include <cstdint>
#include <string_view>

#include "app/models/app_error.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"

namespace qm::app {

// A backup that does not open, with one of four fixed messages and codes.
class BackupLockedException : public CodedException {
 public:
  // "This file is not a Quillmoor backup." (backupNotOlvane)
  static BackupLockedException notOlvane();
  // "This backup was made by a newer version of Quillmoor. Update the app
  // first." (backupNewerVersion)
  static BackupLockedException newerVersion();
  // "This backup file is damaged." (backupDamaged)
  static BackupLockedException damaged();
  // "This backup doesn't open with this identity. It belongs to another
  // identity, or the file is damaged." (backupOtherIdentity)
  static BackupLockedException otherIdentity();

 private:
  BackupLockedException(std::string message, ErrorCode code) : CodedException(std::move(message), code) {}
};

class BackupCipher {
 public:
  static constexpr std::string_view kMagic = "OLVANEVB";
  static constexpr std::uint8_t kVersion = 1;
  // Magic, version and length field.
  static constexpr std::uint64_t kFixedPrefixSize = 13;
  // The fixed prefix and the tag: the smallest file has this many bytes
  // plus its header.
  static constexpr std::uint64_t kFramingSize = 29;
  static constexpr std::size_t kSaltSize = 16;
  static constexpr std::size_t kNonceSize = 12;
  static constexpr std::size_t kKeySize = 32;
  // The HKDF "info" of every file, also written as the header's "info". It
  // names the format and its version and never changes: files sealed under
  // it must keep opening.
  static constexpr std::string_view kKeyLabel = "quillmoor-backup-v1.0";
  static_assert(kKeyLabel.size() == 21);

  BackupCipher() = delete;

  // True exactly when the bytes are at least 8 long and begin with the magic.
  static bool isSealed(crypto::ByteView bytes);

  // The sealed file of the archive: a new salt and nonce every time, so two
  // seals of one archive differ. `created` is written to the header in UTC.
  static Future<Bytes> seal(crypto::ByteView archive, const crypto::SecretBytes& phrase, DateTime created);

  // The archive inside a sealed file, in wiped memory. BackupLockedException
  // for a file that is not sealed, too short, of another version, with a
  // header length beyond the file or a header that is not a JSON object, and
  // for a tag that fails (wrong phrase or any changed byte). A header without
  // a text "salt" or "nonce", or with one that is not Base64 of the right
  // length, fails with that lower error (TypeError, FormatError,
  // ArgumentError) unchanged.
  static Future<crypto::SecretBytes> open(crypto::ByteView sealed, const crypto::SecretBytes& phrase);

  // The 32-byte file key of a phrase and a salt.
  static Future<crypto::SecretBytes> keyFor(const crypto::SecretBytes& phrase, crypto::ByteView salt);

 private:
  friend class BackupCipherTestPeer;

  // The four parts of a sealed file; the views point into the bytes split.
  struct Parts {
    crypto::ByteView prefix;
    crypto::ByteView ciphertext;
    Value header;
    crypto::ByteView tag;
  };
  // The parts, checked in order: sealed and at least 29 bytes, version 1,
  // header length within the file, header a JSON object. Each failure is its
  // BackupLockedException; nothing is derived before.
  static Parts split(crypto::ByteView sealed);
  // 16 bytes from the secure random source: a new salt.
  static Bytes random();
  // PBKDF2-HMAC-SHA-256 of the NFKD phrase, salt "mnemonic", 10,000 rounds,
  // 32 bytes.
  static crypto::SecretBytes phraseSeed(const crypto::SecretBytes& phrase);
  static crypto::SecretBytes deriveKey(const crypto::SecretBytes& phrase, crypto::ByteView salt);
};

}  // namespace qm::app
