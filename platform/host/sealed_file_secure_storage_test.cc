/*
 * Runs the sealed store against real files in a temporary folder and checks both what callers see
 * and the bytes left on disk. The fixture holds one event loop and the paths of the store and key
 * files; its helpers start an operation and run that loop until its future completes, so most
 * tests read as plain sequential code. Several tests read the files directly, or replace them
 * between operations, to check the layout, the file modes and the refusal of damage. The last test
 * calls the entry table's encoder and decoder directly, with no file or key.
 */
#include "platform/host/sealed_file_secure_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/value/base64.h"
#include "testing/removed_at_exit.h"

namespace qm::host {
namespace {

const char* const kSealedTestPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Permission bits of a path, with the file type masked off but setuid, setgid and sticky kept, so
// 0600 matches only a file with none of those set. A path that cannot be read gives 0, which fails
// the comparisons with 0600 and 0700.
unsigned sealedTestMode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A missing file gives empty bytes here, the same as an empty file, so a test that searches the
// result should first check that it holds something.
crypto::Bytes sealedTestBytes(const std::filesystem::path& path) {
  std::optional<crypto::Bytes> bytes = readWholeFile(path);
  return bytes ? *bytes : crypto::Bytes();
}

// Byte search that does not stop at NUL bytes, which sealed data may well contain. An empty needle
// counts as found in any non-empty haystack.
bool sealedTestContains(const crypto::Bytes& haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Each test gets its own fixture object, and with it a fresh folder and loop, so no key or entry
// carries over from one test to the next.
class SealedFileSecureStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters in place, so this must be a writable
    // array, and root_ can be taken from it only after the call.
    char pattern[] = "/tmp/qm_sealed_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    qm::testing::removeAtExit(root_.string());
    // The two parent folders are not made here: open has to create them, which is what lets a test
    // check their modes.
    storeFile_ = root_ / "support" / "secure_storage.sealed";
    keyFile_ = root_ / "config" / "secure_storage.key";
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    qm::testing::forgetAtExit(root_.string());
  }

  // A failed open comes out of runUntilComplete as an exception, which openFailure relies on.
  std::shared_ptr<SealedFileSecureStorage> open(SealedFileSecureStorage::Options options = {}) {
    return loop_->runUntilComplete(SealedFileSecureStorage::open(storeFile_, keyFile_, std::move(options)));
  }
  // The error text of a failed open, or none.
  std::optional<std::string> openFailure(std::filesystem::path store, std::filesystem::path key) {
    try {
      // Only SecureStorageException is turned into text; an exception of another type escapes and
      // fails the test.
      loop_->runUntilComplete(SealedFileSecureStorage::open(std::move(store), std::move(key)));
      return std::nullopt;
    } catch (const SecureStorageException& e) {
      return e.toString();
    }
  }
  void write(SecureStorage& store, std::string key, std::string_view value) {
    loop_->runUntilComplete(store.setString(std::move(key), secretText(value)));
  }
  // An absent key gives nullopt, while a key with an empty value gives an empty string, so the two
  // stay distinct in comparisons.
  std::optional<std::string> read(SecureStorage& store, std::string key) {
    std::optional<crypto::SecretBytes> value = loop_->runUntilComplete(store.getString(std::move(key)));
    if (!value) return std::nullopt;
    return std::string(secretTextView(*value));
  }

  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  std::filesystem::path root_;
  std::filesystem::path storeFile_;
  std::filesystem::path keyFile_;
};

TEST_F(SealedFileSecureStorageTest, TheFileHoldsNoValueInAnyEncoding) {
  std::shared_ptr<SealedFileSecureStorage> store = open();
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"wallet_mnemonic_w1", kSealedTestPhrase},
      {"wallet_wif_w1", "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn"},
      {"wallet_xpriv_w1",
       "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LETybLfdW8mYbDwN4Tpck7Z5YGKNJP3TsY"},
      {"wallet_passphrase_w1", "short"},
  };
  for (const auto& [key, value] : entries) write(*store, key, value);
  const crypto::Bytes file = sealedTestBytes(storeFile_);
  // Without this check a missing file would pass every search below, since nothing is found in
  // empty bytes.
  ASSERT_FALSE(file.empty());

  for (const auto& [key, value] : entries) {
    SCOPED_TRACE(key);
    std::string upperHex = crypto::toHex(crypto::textBytes(value));
    std::transform(upperHex.begin(), upperHex.end(), upperHex.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string base64 = base64Encode(value);
    // The last form drops the base64 padding: "short" encodes as "c2hvcnQ=" and is also searched
    // for as "c2hvcnQ". When there is no padding, find gives npos and substr keeps the whole text.
    const std::string forms[] = {value, crypto::toHex(crypto::textBytes(value)), upperHex, base64,
                                 base64.substr(0, base64.find('='))};
    for (const std::string& form : forms) EXPECT_FALSE(sealedTestContains(file, form)) << form;
    // The whole table is sealed: not even the keys show.
    EXPECT_FALSE(sealedTestContains(file, key));
  }
  // Each word of the phrase on its own.
  EXPECT_FALSE(sealedTestContains(file, "abandon"));
  EXPECT_FALSE(sealedTestContains(sealedTestBytes(keyFile_), "abandon"));
}

TEST_F(SealedFileSecureStorageTest, TheKeyLivesInAnotherPrivateFolder) {
  std::shared_ptr<SealedFileSecureStorage> store = open();
  write(*store, "k", "v");
  // canonical resolves links and throws when the path does not exist, so the write above must come
  // first: open alone creates the key file but not the store file.
  EXPECT_NE(std::filesystem::canonical(keyFile_).parent_path(), std::filesystem::canonical(storeFile_).parent_path());
  EXPECT_EQ(sealedTestBytes(keyFile_).size(), SealedFileSecureStorage::kKeySize);
  EXPECT_EQ(sealedTestMode(keyFile_), 0600u);
  EXPECT_EQ(sealedTestMode(keyFile_.parent_path()), 0700u);
  EXPECT_EQ(sealedTestMode(storeFile_), 0600u);
  EXPECT_EQ(sealedTestMode(storeFile_.parent_path()), 0700u);

  // Opening again keeps the key (and so the entries).
  const crypto::Bytes key = sealedTestBytes(keyFile_);
  EXPECT_EQ(read(*open(), "k"), "v");
  EXPECT_EQ(sealedTestBytes(keyFile_), key);

  // A key beside its store is refused, however the path is spelt, and
  // nothing is created.
  const std::filesystem::path other = root_ / "other";
  struct Case {
    std::filesystem::path store, key;
  };
  // The spellings with "." and ".." name the same folder as the store's although their path text
  // differs, so comparing the parent paths as plain text would miss them. The last case uses one
  // path for both files.
  const Case cases[] = {
      {other / "s.sealed", other / "s.key"},
      {other / "s.sealed", other / "." / "s.key"},
      {other / "s.sealed", other / "sub" / ".." / "s.key"},
      {other / "s.sealed", other / "s.sealed"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> failure = openFailure(c.store, c.key);
    ASSERT_TRUE(failure) << c.key;
    EXPECT_NE(failure->find("must be kept in another folder"), std::string::npos) << *failure;
  }
  // The folder is still absent, so the refusal comes before any folder or key is made.
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(SealedFileSecureStorageTest, DamagedTruncatedOrWronglyKeyedFilesAreRefusedAndLeftAsTheyWere) {
  {
    std::shared_ptr<SealedFileSecureStorage> store = open();
    write(*store, "wallet_mnemonic_w1", kSealedTestPhrase);
    write(*store, "wallet_wif_w1", "wif");
  }
  const crypto::Bytes good = sealedTestBytes(storeFile_);
  const crypto::Bytes goodKey = sealedTestBytes(keyFile_);
  const std::size_t n = good.size();

  // One kind of damage, applied to copies of the good file and key, with the part of the error
  // text that tells which check refused it.
  struct Case {
    const char* name;
    std::function<void(crypto::Bytes& file, crypto::Bytes& key)> damage;
    const char* expected;
  };
  // Changes a single bit of the byte at the given offset. The offset is captured by value because
  // the returned lambda outlives this call.
  auto flip = [](std::size_t at) { return [at](crypto::Bytes& file, crypto::Bytes&) { file[at] ^= 0x01; }; };
  // Offsets follow the layout: magic 0 to 7, version 8, nonce 9 to 20, ciphertext from 21, so 9 +
  // 12 + 3 = 24 is the fourth ciphertext byte. A whole file needs at least 9 + 12 + 16 = 37 bytes;
  // cut to 20 it is reported as truncated, while one byte less than the good file is still long
  // enough and fails at the seal instead.
  const Case cases[] = {
      {"flipped magic byte", flip(0), "is not a sealed store"},
      {"flipped version byte", flip(8), "unknown version"},
      {"flipped nonce byte", flip(9), "is damaged or sealed under another key"},
      {"flipped ciphertext byte", flip(9 + 12 + 3), "is damaged or sealed under another key"},
      {"flipped tag byte", flip(n - 1), "is damaged or sealed under another key"},
      {"truncated by one byte", [](crypto::Bytes& f, crypto::Bytes&) { f.pop_back(); },
       "is damaged or sealed under another key"},
      {"truncated to the header", [](crypto::Bytes& f, crypto::Bytes&) { f.resize(20); }, "is truncated"},
      {"emptied", [](crypto::Bytes& f, crypto::Bytes&) { f.clear(); }, "is truncated"},
      {"extra byte", [](crypto::Bytes& f, crypto::Bytes&) { f.push_back(0); },
       "is damaged or sealed under another key"},
      {"wrong key file", [](crypto::Bytes&, crypto::Bytes& k) { k = crypto::secureRandomBytes(32); },
       "is damaged or sealed under another key"},
      {"short key file", [](crypto::Bytes&, crypto::Bytes& k) { k.pop_back(); }, "does not hold a key of 32 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    crypto::Bytes file = good;
    crypto::Bytes key = goodKey;
    c.damage(file, key);
    writeFileAtomically(storeFile_, file, 0600);
    writeFileAtomically(keyFile_, key, 0600);

    std::optional<std::string> failure = openFailure(storeFile_, keyFile_);
    ASSERT_TRUE(failure) << "read as a store";
    EXPECT_NE(failure->find(c.expected), std::string::npos) << *failure;
    EXPECT_EQ(sealedTestBytes(storeFile_), file) << "the file is left as it was";
    EXPECT_EQ(sealedTestBytes(keyFile_), key) << "the key file is left as it was";

    // A store opened before the damage refuses it too, writes included.
    writeFileAtomically(storeFile_, good, 0600);
    writeFileAtomically(keyFile_, goodKey, 0600);
    // Opened while both files are whole, and only then is the damaged file put in place, so the
    // refusals below come from each operation's own read and not from open.
    std::shared_ptr<SealedFileSecureStorage> store = open();
    writeFileAtomically(storeFile_, file, 0600);
    // In the key cases the store file itself is undamaged, so these operations would succeed and
    // the expected exceptions would not come.
    if (key != goodKey) continue;  // the open store holds the good key
    EXPECT_THROW(read(*store, "wallet_wif_w1"), SecureStorageException);
    // A write seals the whole table again, so it has to read the old one first; starting from an
    // empty table instead would lose the other entries.
    EXPECT_THROW(write(*store, "wallet_wif_w1", "replaced"), SecureStorageException);
    EXPECT_THROW(loop_->runUntilComplete(store->delete_("wallet_wif_w1")), SecureStorageException);
    EXPECT_EQ(sealedTestBytes(storeFile_), file) << "nothing was written over the damage";
  }

  // A store file whose key file is gone: refused, no new key made.
  writeFileAtomically(storeFile_, good, 0600);
  std::filesystem::remove(keyFile_);
  std::optional<std::string> failure = openFailure(storeFile_, keyFile_);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("has no key file"), std::string::npos) << *failure;
  EXPECT_FALSE(std::filesystem::exists(keyFile_));
  EXPECT_EQ(sealedTestBytes(storeFile_), good);
}

TEST_F(SealedFileSecureStorageTest, WriteInterruptedBeforeRenameLeavesThePreviousEntriesReadable) {
  // Atomic because the hook runs on the store's worker thread while the test sets the flag from
  // its own. It starts false so that the first two writes go through.
  std::atomic<bool> interrupt = false;
  SealedFileSecureStorage::Options options;
  options.beforeRename = [&interrupt](const std::filesystem::path&) {
    if (interrupt) throw std::runtime_error("process ended");
  };
  std::shared_ptr<SealedFileSecureStorage> store = open(options);
  write(*store, "wallet_mnemonic_w1", "first");
  write(*store, "wallet_wif_w1", "wif");
  const crypto::Bytes before = sealedTestBytes(storeFile_);

  interrupt = true;
  // The hook throws a runtime_error, yet the caller must see the store's own exception type.
  EXPECT_THROW(write(*store, "wallet_mnemonic_w1", "second"), SecureStorageException);
  EXPECT_THROW(loop_->runUntilComplete(store->delete_("wallet_wif_w1")), SecureStorageException);
  EXPECT_EQ(sealedTestBytes(storeFile_), before);
  // A failed write must also clear away its temporary file, not just leave the store file alone.
  EXPECT_FALSE(std::filesystem::exists(atomicTemporaryPath(storeFile_)));

  std::shared_ptr<SealedFileSecureStorage> reopened = open();
  EXPECT_EQ(read(*reopened, "wallet_mnemonic_w1"), "first");
  EXPECT_EQ(read(*reopened, "wallet_wif_w1"), "wif");

  interrupt = false;
  // The same store object works again after two failed writes, and the store opened separately
  // sees the new value because it reads the file for each operation.
  write(*store, "wallet_mnemonic_w1", "second");
  EXPECT_EQ(read(*reopened, "wallet_mnemonic_w1"), "second");
}

TEST_F(SealedFileSecureStorageTest, EveryWriteSealsUnderAFreshNonce) {
  std::shared_ptr<SealedFileSecureStorage> store = open();
  write(*store, "k", "same");
  const crypto::Bytes first = sealedTestBytes(storeFile_);
  // Writing an unchanged value still seals again. The table is the same, so the sizes match, and
  // bytes 9 to 20, the nonce, must differ: reusing a nonce under one key breaks GCM.
  write(*store, "k", "same");
  const crypto::Bytes second = sealedTestBytes(storeFile_);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(crypto::Bytes(first.begin() + 9, first.begin() + 21), crypto::Bytes(second.begin() + 9, second.begin() + 21));
  EXPECT_NE(first, second);
}

TEST_F(SealedFileSecureStorageTest, OperationsKeepTheLoopFreeAndRunInOrder) {
  std::shared_ptr<SealedFileSecureStorage> store = open();
  // Started together without waiting: each sees the one before.
  std::vector<Future<void>> writes;
  for (int i = 0; i < 4; ++i) writes.push_back(store->setString("k", secretText("v" + std::to_string(i))));
  Future<std::optional<crypto::SecretBytes>> last = store->getString("k");
  // The loop has not run since the read was queued, so the result cannot have been delivered yet.
  EXPECT_FALSE(last.isCompleted()) << "the file work is off the loop";
  loop_->runUntilComplete(waitAll(std::move(writes)));
  std::optional<crypto::SecretBytes> value = loop_->runUntilComplete(last);
  ASSERT_TRUE(value);
  // The read was queued after the writes of v0 to v3, so any other value would mean that
  // operations overtook each other.
  EXPECT_EQ(secretTextView(*value), "v3");
}

TEST_F(SealedFileSecureStorageTest, EntryTableRoundTripsAndRefusesMalformedTables) {
  SealedFileSecureStorage::Entries entries;
  entries.emplace("", secretText(""));
  // The explicit length keeps the leading NUL, giving a value of two bytes; built from the bare
  // literal it would be empty.
  entries.emplace("a", secretText(std::string("\0b", 2)));
  entries.emplace("ключ", secretText("значение"));
  const crypto::SecretBytes plain = SealedFileSecureStorage::encodeEntries(entries);
  SealedFileSecureStorage::Entries back = SealedFileSecureStorage::decodeEntries(plain.view());
  ASSERT_EQ(back.size(), entries.size());
  // With equal sizes, finding each original key with its value proves that the tables match.
  for (const auto& [key, value] : entries) EXPECT_TRUE(back.at(key) == value) << key;

  const crypto::Bytes good(plain.view().begin(), plain.view().end());
  struct Case {
    const char* name;
    crypto::Bytes bytes;
  };
  crypto::Bytes trailing = good;
  trailing.push_back(0);
  crypto::Bytes countLie = good;
  // Byte 3 is the low byte of the big-endian count, so the table claims 4 entries but holds 3.
  countLie[3] = 4;
  crypto::Bytes huge = good;
  // Raises the count from 3 to 0xff000003, over four billion entries, which must be refused rather
  // than trusted as a size.
  huge[0] = 0xff;
  // Count 2, then the same entry twice: key length 1, 'k', value length 0. Each entry is well
  // formed, so only the repeated key can be the reason for refusal.
  crypto::Bytes duplicate = {0, 0, 0, 2, 0, 0, 0, 1, 'k', 0, 0, 0, 0, 0, 0, 0, 1, 'k', 0, 0, 0, 0};
  const Case cases[] = {
      {"empty", {}},
      {"trailing byte", trailing},
      {"one entry more than held", countLie},
      {"a count beyond the bytes", huge},
      {"cut inside an entry", crypto::Bytes(good.begin(), good.end() - 3)},
      {"a key twice", duplicate},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(SealedFileSecureStorage::decodeEntries(c.bytes), SecureStorageException) << c.name;
  }
}

}  // namespace
}  // namespace qm::host
