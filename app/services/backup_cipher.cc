/*
 * Turns an archive into a sealed file and back. `seal` draws a salt and a nonce, writes the prefix
 * with its JSON header, derives the key from phrase and salt, and encrypts with that prefix as
 * associated data. `open` lets `split` check and cut the file, reads salt and nonce from the
 * header, derives the same key and decrypts. Both directions share `deriveKey`, so a change there
 * also affects files already sealed. No state is kept between calls.
 */
#include "app/services/backup_cipher.h"

#include <string>

#include "platform/crypto/cipher.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/crypto/unicode.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"

namespace qm::app {

namespace {

// BIP-39's salt for an empty pass phrase: the phrase seed is the seed other
// parts of the identity derive, so the same words give the same key
// everywhere.
constexpr std::string_view kBackupSeedSalt = "mnemonic";
// The count shapes the key but the header doesn't record it, so another value would leave files
// sealed with this one unreadable.
constexpr std::uint32_t kBackupSeedRounds = 10000;

// Each byte is widened before its shift, since a byte of 128 or more shifted by 24 would overflow
// an `int`. The caller makes sure that `at + 3` is in range. The bytes 00 00 00 B3 give 179.
std::uint64_t backupReadBigEndian32(crypto::ByteView bytes, std::size_t at) {
  return (std::uint64_t{bytes[at]} << 24) | (std::uint64_t{bytes[at + 1]} << 16) |
         (std::uint64_t{bytes[at + 2]} << 8) | std::uint64_t{bytes[at + 3]};
}

}  // namespace

BackupLockedException BackupLockedException::notOlvane() {
  return BackupLockedException("This file is not a Quillmoor backup.", ErrorCode::backupNotOlvane);
}

BackupLockedException BackupLockedException::newerVersion() {
  return BackupLockedException("This backup was made by a newer version of Quillmoor. Update the app first.",
                               ErrorCode::backupNewerVersion);
}

BackupLockedException BackupLockedException::damaged() {
  return BackupLockedException("This backup file is damaged.", ErrorCode::backupDamaged);
}

BackupLockedException BackupLockedException::otherIdentity() {
  return BackupLockedException(
      "This backup doesn't open with this identity. It belongs to another identity, or the file is damaged.",
      ErrorCode::backupOtherIdentity);
}

bool BackupCipher::isSealed(crypto::ByteView bytes) {
  if (bytes.size() < kMagic.size()) return false;
  for (std::size_t i = 0; i < kMagic.size(); ++i) {
    if (bytes[i] != static_cast<std::uint8_t>(kMagic[i])) return false;
  }
  return true;
}

crypto::SecretBytes BackupCipher::phraseSeed(const crypto::SecretBytes& phrase) {
  std::string normalized =
      crypto::nfkd(std::string_view(reinterpret_cast<const char*>(phrase.data()), phrase.size()));
  crypto::SecretBytes seed;
  try {
    seed = crypto::pbkdf2HmacSha256(crypto::textBytes(normalized), crypto::textBytes(kBackupSeedSalt),
                                    kBackupSeedRounds, kKeySize);
  } catch (...) {
    crypto::wipe(normalized.data(), normalized.size());
    throw;
  }
  crypto::wipe(normalized.data(), normalized.size());
  return seed;
}

crypto::SecretBytes BackupCipher::deriveKey(const crypto::SecretBytes& phrase, crypto::ByteView salt) {
  // The slow step depends on the phrase alone; the salt enters in the second step and makes the
  // key differ from file to file.
  const crypto::SecretBytes seed = phraseSeed(phrase);
  return crypto::hkdfSha256(seed.view(), salt, crypto::textBytes(kKeyLabel), kKeySize);
}

Future<crypto::SecretBytes> BackupCipher::keyFor(const crypto::SecretBytes& phrase, crypto::ByteView salt) {
  // The phrase is held by reference and the salt as a view, so the caller keeps both alive until
  // the future completes; `seal` and `open` need the same.
  co_return deriveKey(phrase, salt);
}

Bytes BackupCipher::random() { return crypto::secureRandomBytes(kSaltSize); }

Future<Bytes> BackupCipher::seal(crypto::ByteView archive, const crypto::SecretBytes& phrase, DateTime created) {
  const Bytes salt = random();
  const Bytes nonce = crypto::secureRandomBytes(kNonceSize);

  ValueMapBuilder header;
  header.set("v", Value(1));
  header.set("cipher", Value("AES-256-GCM"));
  header.set("kdf", Value("HKDF-SHA256"));
  header.set("info", Value(std::string(kKeyLabel)));
  header.set("salt", Value(base64Encode(salt)));
  header.set("nonce", Value(base64Encode(nonce)));
  header.set("created", Value(created.toUtc().toIso8601String()));
  const std::string headerText = jsonEncode(std::move(header).buildValue());

  // Made from the magic rather than inserted into an empty reserved vector:
  // g++ 12 at -O3 wrongly reports that insert as writing past the end.
  Bytes out(kMagic.begin(), kMagic.end());
  out.reserve(kFixedPrefixSize + headerText.size() + archive.size() + crypto::kAesGcmTagSize);
  out.push_back(kVersion);
  // A creation time in whole milliseconds gives a header of 179 bytes, so the field reads 00 00 00
  // B3 and the ciphertext begins at 13 + 179 = 192.
  const auto n = static_cast<std::uint32_t>(headerText.size());
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), headerText.begin(), headerText.end());

  const crypto::SecretBytes key = deriveKey(phrase, salt);
  // `out` must hold exactly the prefix here, as `open` authenticates those same bytes; the
  // ciphertext is appended afterwards.
  const Bytes body = crypto::aes256GcmEncrypt(key.view(), nonce, archive, out);
  out.insert(out.end(), body.begin(), body.end());
  co_return out;
}

BackupCipher::Parts BackupCipher::split(crypto::ByteView sealed) {
  const std::uint64_t length = sealed.size();
  // The size is checked before the version and length bytes are read, which keeps those reads in
  // range. The magic with fewer than 29 bytes counts as no backup.
  if (!isSealed(sealed) || length < kFramingSize) throw BackupLockedException::notOlvane();
  if (sealed[kMagic.size()] != kVersion) throw BackupLockedException::newerVersion();
  const std::uint64_t headerLength = backupReadBigEndian32(sealed, kMagic.size() + 1);
  // Both sides in 64 bits: a 32-bit length near its maximum cannot wrap.
  if (length < headerLength + kFramingSize) throw BackupLockedException::damaged();

  const std::size_t headerEnd = static_cast<std::size_t>(kFixedPrefixSize + headerLength);
  const auto headerBytes = sealed.subspan(kFixedPrefixSize, static_cast<std::size_t>(headerLength));
  Value header;
  try {
    header = jsonDecode(std::string_view(reinterpret_cast<const char*>(headerBytes.data()), headerBytes.size()));
  } catch (const Error&) {
    throw BackupLockedException::damaged();
  }
  if (!header.isMap()) throw BackupLockedException::damaged();

  // The length check left room for header and tag, so neither subtraction goes below zero. With
  // 224 bytes and a 179-byte header, `headerEnd` is 192, `tagStart` is 208 and the ciphertext has
  // 16 bytes.
  const std::size_t tagStart = sealed.size() - crypto::kAesGcmTagSize;
  return Parts{sealed.first(headerEnd), sealed.subspan(headerEnd, tagStart - headerEnd), std::move(header),
               sealed.subspan(tagStart)};
}

Future<crypto::SecretBytes> BackupCipher::open(crypto::ByteView sealed, const crypto::SecretBytes& phrase) {
  const Parts parts = split(sealed);
  const Bytes salt = base64Decode(parts.header.requireText("salt"));
  const Bytes nonce = base64Decode(parts.header.requireText("nonce"));
  const crypto::SecretBytes key = deriveKey(phrase, salt);
  // Ciphertext and tag lie side by side in the file, as the decryption
  // takes them.
  const crypto::ByteView body = sealed.subspan(parts.prefix.size());
  Bytes plain;
  try {
    plain = crypto::aes256GcmDecrypt(key.view(), nonce, body, parts.prefix);
  } catch (const crypto::DecryptionError&) {
    throw BackupLockedException::otherIdentity();
  }
  // `plain` is an ordinary buffer, so it is wiped, but only after `archive` has taken the bytes.
  crypto::SecretBytes archive(plain);
  crypto::wipe(plain);
  co_return archive;
}

}  // namespace qm::app
