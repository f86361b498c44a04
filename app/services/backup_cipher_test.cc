/*
 * Checks the sealed format from three sides: the AES-GCM, HKDF and PBKDF2 calls against published
 * vectors, the file key and header text against fixed values, and whole files through `seal` and
 * `open`. The fixture owns a virtual event loop and runs each future to its end, so the tests read
 * as plain calls. Damaged or unusual files come from a sealed file with bytes changed, or from two
 * builders that write the prefix by hand. `BackupCipherTestPeer` opens the private `split` to
 * tests that look at single parts.
 */
#include "app/services/backup_cipher.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/crypto/cipher.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/vectors_for_test.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"

namespace qm::app {

// `BackupCipher` names this class as its friend. Tests keep the result in `auto`, since the type
// `Parts` is private and can't be named there.
class BackupCipherTestPeer {
 public:
  static BackupCipher::Parts split(crypto::ByteView sealed) { return BackupCipher::split(sealed); }
};

namespace {

using crypto::ByteView;
using crypto::SecretBytes;
using crypto::test::caseName;
using crypto::test::hexField;

const char* const kCipherPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
const char* const kOtherPhrase = "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

SecretBytes cipherPhrase(std::string_view text) { return SecretBytes(crypto::textBytes(text)); }

Bytes cipherBytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

class BackupCipherTest : public ::testing::Test {
 protected:
  BackupCipherTest() : loop_(EventLoop::createVirtual()) {}

  Bytes seal(ByteView archive, std::string_view phrase = kCipherPhrase,
             DateTime created = DateTime::utc(2025, 3, 7, 9, 5, 1)) {
    // `secret` must outlive the future, as `seal` takes the phrase by reference.
    const SecretBytes secret = cipherPhrase(phrase);
    Future<Bytes> sealed = BackupCipher::seal(archive, secret, created);
    return loop_->runUntilComplete(sealed);
  }
  SecretBytes open(ByteView sealed, std::string_view phrase = kCipherPhrase) {
    const SecretBytes secret = cipherPhrase(phrase);
    Future<SecretBytes> opened = BackupCipher::open(sealed, secret);
    return loop_->runUntilComplete(opened);
  }

  std::unique_ptr<EventLoop> loop_;
};

// Every AES-256-GCM entry with a 96-bit IV (the cipher's nonce size), both
// ways, through the calls the cipher makes.
TEST_F(BackupCipherTest, WycheproofAesGcmWith96BitNonces) {
  const auto vectors = crypto::test::loadVectors("wycheproof/aes_gcm_test.json");
  int ran = 0, skipped = 0;
  for (const auto& group : vectors.at("testGroups")) {
    // The vectors give sizes in bits: 256 is the 32-byte key and 96 the 12-byte nonce that the
    // backup uses. Groups left out here don't count as skipped.
    if (group.at("keySize") != 256 || group.at("ivSize") != 96) continue;
    for (const auto& t : group.at("tests")) {
      const Bytes key = hexField(t, "key"), iv = hexField(t, "iv"), aad = hexField(t, "aad");
      const Bytes msg = hexField(t, "msg");
      // The vectors keep ciphertext and tag apart, while the cipher calls take and return them
      // joined, tag last.
      const Bytes sealed = crypto::concat({hexField(t, "ct"), hexField(t, "tag")});
      const std::string result = t.at("result");
      if (result == "valid") {
        EXPECT_EQ(crypto::toHex(crypto::aes256GcmEncrypt(key, iv, msg, aad)), crypto::toHex(sealed)) << caseName(t);
        EXPECT_EQ(crypto::toHex(crypto::aes256GcmDecrypt(key, iv, sealed, aad)), crypto::toHex(msg)) << caseName(t);
        ++ran;
      } else if (result == "invalid") {
        EXPECT_THROW(crypto::aes256GcmDecrypt(key, iv, sealed, aad), crypto::DecryptionError) << caseName(t);
        ++ran;
      } else {
        // A result that is neither valid nor invalid lands here and fails the test at the end, so
        // a new kind of entry can't pass unnoticed.
        ++skipped;
      }
    }
  }
  // Without this, a vector file with no matching group would pass with nothing tested.
  EXPECT_GT(ran, 0);
  EXPECT_EQ(skipped, 0);
}

// Every HKDF-SHA-256 entry, through the derivation the file key takes.
TEST_F(BackupCipherTest, WycheproofHkdfSha256) {
  const auto vectors = crypto::test::loadVectors("wycheproof/hkdf_sha256_test.json");
  int ran = 0, skipped = 0;
  for (const auto& group : vectors.at("testGroups")) {
    for (const auto& t : group.at("tests")) {
      const std::size_t size = t.at("size").get<std::size_t>();
      const std::string result = t.at("result");
      if (result == "valid") {
        const SecretBytes okm = crypto::hkdfSha256(hexField(t, "ikm"), hexField(t, "salt"), hexField(t, "info"), size);
        EXPECT_EQ(crypto::toHex(okm.view()), t.at("okm").get<std::string>()) << caseName(t);
        ++ran;
      } else if (result == "invalid") {
        // HKDF with SHA-256 can give at most 255 * 32 = 8160 bytes. A request that the vectors
        // mark invalid must throw and not return a shorter key.
        EXPECT_THROW(crypto::hkdfSha256(hexField(t, "ikm"), hexField(t, "salt"), hexField(t, "info"), size),
                     ArgumentError)
            << caseName(t);
        ++ran;
      } else {
        ++skipped;
      }
    }
  }
  EXPECT_GT(ran, 0);
  EXPECT_EQ(skipped, 0);
}

// The published PBKDF2-HMAC-SHA-256 vectors of the scrypt standard.
TEST_F(BackupCipherTest, Pbkdf2HmacSha256PublishedVectors) {
  struct Case {
    const char* password;
    const char* salt;
    std::uint32_t rounds;
    const char* hex;
  };
  const Case cases[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const auto& c : cases) {
    // 64 bytes take two SHA-256 blocks, so the block counter is tested too, although the backup
    // itself asks for only 32 bytes.
    const SecretBytes dk =
        crypto::pbkdf2HmacSha256(crypto::textBytes(c.password), crypto::textBytes(c.salt), c.rounds, 64);
    EXPECT_EQ(crypto::toHex(dk.view()), c.hex) << c.password << "/" << c.salt;
  }
}

// The file key of a known phrase and salt, worked out apart from this code:
// a change of label, seed salt or rounds would leave every sealed backup
// unreadable, and shows here first.
TEST_F(BackupCipherTest, FileKeyIsPinned) {
  Bytes salt(16);
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
  const SecretBytes phrase = cipherPhrase(kCipherPhrase);
  // `keyFor` goes through the same `deriveKey` as `seal` and `open`, so this one value covers the
  // key of both.
  Future<SecretBytes> key = BackupCipher::keyFor(phrase, salt);
  EXPECT_EQ(crypto::toHex(loop_->runUntilComplete(key).view()),
            "1759d0eb8ef453e024ab7dcf9aed70c522863d0ac20ebdcdc90e5b5cc19bd3d2");
}

TEST_F(BackupCipherTest, HeaderHasItsKeysInOrderAndTheCreationTimeInUtc) {
  struct Case {
    const char* name;
    DateTime created;
    const char* createdText;
  };
  // The fraction has three digits for whole milliseconds and six otherwise: 250 milliseconds and 7
  // microseconds give `.250007`. The last case is the epoch made as a local time, which must come
  // out in UTC whatever the time zone of the machine.
  const Case cases[] = {
      {"whole milliseconds", DateTime::utc(2025, 3, 7, 9, 5, 1, 250), "2025-03-07T09:05:01.250Z"},
      {"microseconds", DateTime::utc(2025, 3, 7, 9, 5, 1, 250, 7), "2025-03-07T09:05:01.250007Z"},
      {"a local time", DateTime::fromMicrosecondsSinceEpoch(0, false), "1970-01-01T00:00:00.000Z"},
  };
  const Bytes archive = cipherBytesOf("PK archive bytes");
  for (const auto& c : cases) {
    const Bytes sealed = seal(archive, kCipherPhrase, c.created);
    const auto parts = BackupCipherTestPeer::split(sealed);
    const std::string headerText(parts.prefix.begin() + 13, parts.prefix.end());
    const std::string salt = parts.header.requireText("salt");
    const std::string nonce = parts.header.requireText("nonce");
    // Base64 turns 3 bytes into 4 characters and pads the last group: 16 bytes of salt give 24
    // characters, 12 bytes of nonce give 16.
    EXPECT_EQ(salt.size(), 24u) << c.name;
    EXPECT_EQ(nonce.size(), 16u) << c.name;
    // Salt and nonce are random, so the expected text borrows them from the parsed header; the
    // rest, key order included, is fixed.
    EXPECT_EQ(headerText, std::string("{\"v\":1,\"cipher\":\"AES-256-GCM\",\"kdf\":\"HKDF-SHA256\",\"info\":\"") +
                              std::string(BackupCipher::kKeyLabel) + "\",\"salt\":\"" + salt + "\",\"nonce\":\"" +
                              nonce + "\",\"created\":\"" + c.createdText + "\"}")
        << c.name;
    // Magic, version 1, big-endian length of the header.
    EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 8), "OLVANEVB") << c.name;
    EXPECT_EQ(sealed[8], 1) << c.name;
    const std::uint64_t n = (std::uint64_t{sealed[9]} << 24) | (sealed[10] << 16) | (sealed[11] << 8) | sealed[12];
    EXPECT_EQ(n, headerText.size()) << c.name;
    // GCM adds no padding, so the size is exact: the first case has 29 + 179 + 16 = 224 bytes, and
    // the microseconds of the second add 3 characters to the header and give 227.
    EXPECT_EQ(sealed.size(), 29 + n + archive.size()) << c.name;
    EXPECT_EQ(crypto::toHex(parts.tag), crypto::toHex(ByteView(sealed).last(16))) << c.name;
    EXPECT_EQ(parts.ciphertext.size(), archive.size()) << c.name;
  }
}

// A sealed file made by hand: the header given, the body sealed under the
// phrase with the whole prefix as associated data, as the format requires.
Bytes cipherSealByHand(const std::string& headerText, ByteView salt, ByteView nonce, ByteView archive,
                       std::string_view phrase) {
  Bytes out = cipherBytesOf("OLVANEVB");
  out.push_back(1);
  const auto n = static_cast<std::uint32_t>(headerText.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), headerText.begin(), headerText.end());
  auto loop = EventLoop::createVirtual();
  const SecretBytes secret = cipherPhrase(phrase);
  Future<SecretBytes> keyFuture = BackupCipher::keyFor(secret, salt);
  const SecretBytes key = loop->runUntilComplete(keyFuture);
  // As in `seal`, `out` holds just the prefix at this call. Appending the body first would change
  // the associated data, and the file wouldn't open.
  const Bytes body = crypto::aes256GcmEncrypt(key.view(), nonce, archive, out);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A file with the given header, no ciphertext and 16 filler bytes where the tag belongs. It suits
// cases that must fail before the tag is compared, since the filler is no real tag.
Bytes cipherWithHeader(const std::string& headerText) {
  Bytes out = cipherBytesOf("OLVANEVB");
  out.push_back(1);
  const auto n = static_cast<std::uint32_t>(headerText.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), headerText.begin(), headerText.end());
  out.resize(out.size() + 16, 0xAB);
  return out;
}

// Each row gives a file, the answer of `isSealed` and the way `open` must end. `isSealed` looks at
// the magic alone, so many files that don't open are still `true` there.
TEST_F(BackupCipherTest, EdgeCases) {
  const Bytes archive = cipherBytesOf("an archive of a wallet");
  const Bytes good = seal(archive);
  // Read from the file itself, because the position of the first ciphertext byte, `13 +
  // headerLength`, depends on it.
  const std::size_t headerLength = (good[9] << 24) | (good[10] << 16) | (good[11] << 8) | good[12];
  // The search text is 11 characters long, so this is the position of the first digit of the year.
  const std::size_t createdAt = std::string(good.begin(), good.end()).find("\"created\":\"") + 11;
  const Bytes salt(16, 7), nonce(12, 9);
  const std::string saltText = base64Encode(salt), nonceText = base64Encode(nonce);

  enum class Expect { opens, locked, other };
  struct Case {
    const char* name;
    std::function<Bytes()> bytes;
    bool sealed;
    Expect expect;
    std::optional<ErrorCode> code = std::nullopt;  // locked
    std::string phrase = kCipherPhrase;
    Bytes plain = {};  // opens
  };
  // Cutting off one byte leaves the lengths plausible: `good` has 29 + 179 + 22 = 230 bytes, and
  // 229 still pass the length check. The last 16 bytes then begin inside the ciphertext, so the
  // tag fails.
  const Case cases[] = {
      {"seven bytes", [] { return cipherBytesOf("OLVANEV"); }, false, Expect::locked, ErrorCode::backupNotOlvane},
      {"a zip archive", [] { return cipherBytesOf("PK\x03\x04 and more than twenty-nine bytes of zip"); }, false,
       Expect::locked, ErrorCode::backupNotOlvane},
      {"the magic alone", [] { return cipherBytesOf("OLVANEVB"); }, true, Expect::locked, ErrorCode::backupNotOlvane},
      {"28 bytes with an empty header",
       [] {
         // 13 + 0 + 16 = 29 bytes is the smallest size that gets past the first check; without its
         // last byte the file is refused before its version is read.
         Bytes b = cipherWithHeader("");
         b.pop_back();
         return b;
       },
       true, Expect::locked, ErrorCode::backupNotOlvane},
      {"29 + N bytes, empty ciphertext", [&] { return seal({}); }, true, Expect::opens, std::nullopt, kCipherPhrase,
       {}},
      {"29 + N bytes, tag of another plaintext",
       [&] {
         Bytes b = seal({});
         b.back() ^= 1;
         return b;
       },
       true, Expect::locked, ErrorCode::backupOtherIdentity},
      {"version 2",
       [&] {
         Bytes b = good;
         b[8] = 2;
         return b;
       },
       true, Expect::locked, ErrorCode::backupNewerVersion},
      {"version 0",
       [&] {
         Bytes b = good;
         // Version 0 gets the newer-version error as well: `split` accepts 1 and treats every
         // other value alike.
         b[8] = 0;
         return b;
       },
       true, Expect::locked, ErrorCode::backupNewerVersion},
      {"length field of the largest value",
       [&] {
         Bytes b = good;
         // The field now says 4294967295. Adding 29 in 32 bits would wrap to 28 and pass the
         // length check; in 64 bits the sum is 4294967324 and fails it.
         b[9] = b[10] = b[11] = b[12] = 0xFF;
         return b;
       },
       true, Expect::locked, ErrorCode::backupDamaged},
      {"length field one byte beyond the file",
       [&] {
         Bytes b = cipherWithHeader("{}");
         // The file has 31 bytes, so the field becomes 31 - 28 = 3, one more than the true header
         // length of 2, and 3 + 29 = 32 is beyond the file.
         b[12] = static_cast<std::uint8_t>(b.size() - 28);
         return b;
       },
       true, Expect::locked, ErrorCode::backupDamaged},
      {"a JSON list header", [] { return cipherWithHeader("[1,2,3]"); }, true, Expect::locked,
       ErrorCode::backupDamaged},
      {"a JSON text header", [] { return cipherWithHeader("\"salt\""); }, true, Expect::locked,
       ErrorCode::backupDamaged},
      {"a header that is not JSON", [] { return cipherWithHeader("{\"salt\":"); }, true, Expect::locked,
       ErrorCode::backupDamaged},
      {"a header that is not UTF-8", [] { return cipherWithHeader("{\"a\":\"\xC3\x28\"}"); }, true,
       Expect::locked, ErrorCode::backupDamaged},
      {"one changed header byte (the creation time)",
       [&] {
         Bytes b = good;
         // The year 2025 becomes 3025, which keeps the JSON valid, so the associated data and not
         // the parser must reveal the change.
         b[createdAt] = b[createdAt] == '2' ? '3' : '2';
         return b;
       },
       true, Expect::locked, ErrorCode::backupOtherIdentity},
      {"one changed ciphertext byte",
       [&] {
         Bytes b = good;
         b[13 + headerLength] ^= 0x80;
         return b;
       },
       true, Expect::locked, ErrorCode::backupOtherIdentity},
      {"one changed tag byte",
       [&] {
         Bytes b = good;
         b[b.size() - 16] ^= 0x01;
         return b;
       },
       true, Expect::locked, ErrorCode::backupOtherIdentity},
      {"one byte cut off", [&] { return Bytes(good.begin(), good.end() - 1); }, true, Expect::locked,
       ErrorCode::backupOtherIdentity},
      {"another identity's phrase", [&] { return good; }, true, Expect::locked, ErrorCode::backupOtherIdentity,
       kOtherPhrase},
      {"the same words in another normal form",
       [&] { return seal(archive, "caf\u00e9 na\u00efve r\u00e9sum\u00e9"); }, true, Expect::opens, std::nullopt,
       "cafe\u0301 nai\u0308ve re\u0301sume\u0301", archive},
      {"header values other than salt and nonce ignored",
       [&] {
         // `open` reads neither the version nor the cipher name in the header, so even 99 and a
         // false name leave the file readable while salt and nonce are right.
         return cipherSealByHand("{\"v\":99,\"cipher\":\"ROT13\",\"kdf\":7,\"info\":null,\"salt\":\"" + saltText +
                                     "\",\"nonce\":\"" + nonceText + "\",\"extra\":[1]}",
                                 salt, nonce, archive, kCipherPhrase);
       },
       true, Expect::opens, std::nullopt, kCipherPhrase, archive},
      {"header without a creation time",
       [&] {
         return cipherSealByHand("{\"salt\":\"" + saltText + "\",\"nonce\":\"" + nonceText + "\"}", salt, nonce,
                                 archive, kCipherPhrase);
       },
       true, Expect::opens, std::nullopt, kCipherPhrase, archive},
      // Not turned into the backup's own error: the caller sees the lower one.
      {"header without a salt", [&] { return cipherWithHeader("{\"nonce\":\"" + nonceText + "\"}"); }, true,
       Expect::other},
      {"a salt that is a number", [&] { return cipherWithHeader("{\"salt\":5,\"nonce\":\"" + nonceText + "\"}"); },
       true, Expect::other},
      {"a nonce that is not Base64",
       [&] { return cipherWithHeader("{\"salt\":\"" + saltText + "\",\"nonce\":\"***\"}"); }, true, Expect::other},
      {"an empty nonce", [&] { return cipherWithHeader("{\"salt\":\"" + saltText + "\",\"nonce\":\"\"}"); }, true,
       Expect::other},
  };
  for (const auto& c : cases) {
    const Bytes bytes = c.bytes();
    EXPECT_EQ(BackupCipher::isSealed(bytes), c.sealed) << c.name;
    try {
      // Getting past this line means that the file opened; the handlers below take the two other
      // outcomes. The backup's own exception is caught before the general `Error`, so an `other`
      // row can only match a lower error.
      const SecretBytes opened = open(bytes, c.phrase);
      EXPECT_EQ(c.expect, Expect::opens) << c.name << ": opened";
      EXPECT_EQ(crypto::toHex(opened.view()), crypto::toHex(c.plain)) << c.name;
    } catch (const BackupLockedException& e) {
      EXPECT_EQ(c.expect, Expect::locked) << c.name << ": " << e.toString();
      if (c.code) {
        EXPECT_EQ(e.code(), *c.code) << c.name << ": " << e.toString();
      }
      EXPECT_TRUE(e.args().empty()) << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(c.expect, Expect::other) << c.name << ": " << e.toString();
    }
  }
}

TEST_F(BackupCipherTest, TheFourMessagesAndCodes) {
  struct Case {
    BackupLockedException error;
    const char* message;
    ErrorCode code;
  };
  const Case cases[] = {
      {BackupLockedException::notOlvane(), "This file is not a Quillmoor backup.", ErrorCode::backupNotOlvane},
      {BackupLockedException::newerVersion(),
       "This backup was made by a newer version of Quillmoor. Update the app first.", ErrorCode::backupNewerVersion},
      {BackupLockedException::damaged(), "This backup file is damaged.", ErrorCode::backupDamaged},
      {BackupLockedException::otherIdentity(),
       "This backup doesn't open with this identity. It belongs to another identity, or the file is damaged.",
       ErrorCode::backupOtherIdentity},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    // `toString` gives the bare message without a class name in front.
    EXPECT_EQ(c.error.toString(), c.message);
    EXPECT_EQ(c.error.code(), c.code) << c.message;
    EXPECT_TRUE(c.error.args().empty()) << c.message;
  }
}

TEST_F(BackupCipherTest, TwoSealsOfOneArchiveDifferAndBothOpen) {
  const Bytes archive = cipherBytesOf("the same archive, sealed twice");
  // Phrase, archive and creation time are the same in both calls, so any difference comes from the
  // random salt and nonce.
  const Bytes first = seal(archive);
  const Bytes second = seal(archive);
  EXPECT_NE(first, second);
  const auto a = BackupCipherTestPeer::split(first);
  const auto b = BackupCipherTestPeer::split(second);
  EXPECT_NE(a.header.requireText("salt"), b.header.requireText("salt"));
  EXPECT_NE(a.header.requireText("nonce"), b.header.requireText("nonce"));
  EXPECT_EQ(crypto::toHex(open(first).view()), crypto::toHex(archive));
  EXPECT_EQ(crypto::toHex(open(second).view()), crypto::toHex(archive));
}

// Neither the phrase nor the archive shows in the sealed bytes, and a large
// archive (beyond any 16-bit length) goes through whole.
TEST_F(BackupCipherTest, NothingOfThePhraseOrArchiveInTheFile) {
  Bytes archive(200000);
  // The pattern has 14 characters, so the index runs from 0 to 13 and doesn't reach the closing
  // zero byte.
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<std::uint8_t>("wallet secret "[i % 14]);
  const Bytes sealed = seal(archive);
  // Built from a range, so zero bytes in the sealed data don't end the text early and the searches
  // cover the whole file.
  const std::string text(sealed.begin(), sealed.end());
  EXPECT_EQ(text.find("wallet secret"), std::string::npos);
  EXPECT_EQ(text.find("legal winner"), std::string::npos);
  EXPECT_EQ(text.find(crypto::toHex(crypto::textBytes("legal winner"))), std::string::npos);
  EXPECT_EQ(crypto::toHex(open(sealed).view()), crypto::toHex(archive));
}

}  // namespace
}  // namespace qm::app
