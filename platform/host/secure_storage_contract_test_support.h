#pragma once

// The behaviour every back end of the secure store shares, as one
// value-parameterised suite. A test program instantiates it once per back
// end with a `SecureStorageBackEnd` that makes fresh, empty stores under a
// scratch folder:
//
//   INSTANTIATE_TEST_SUITE_P(Sealed, SecureStorageContractTest,
//                            ::testing::Values(&sealedBackEnd), backEndName);
//
// Include it in one file of a test program only (it defines tests).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/host/secure_storage.h"
#include "platform/log/logger.h"
#include "platform/value/base64.h"
#include "testing/removed_at_exit.h"

namespace qm::host::testing {

class SecureStorageBackEnd {
 public:
  virtual ~SecureStorageBackEnd() = default;
  virtual std::string name() const = 0;
  // Why this back end cannot run here (the test is then reported skipped
  // with the reason), or none.
  virtual std::optional<std::string> unavailableReason() { return std::nullopt; }
  // A fresh, empty store whose files (if any) live under `scratch`, used on
  // `loop`.
  virtual std::shared_ptr<SecureStorage> make(EventLoop& loop, const std::filesystem::path& scratch) = 0;
  // A second store over the same entries as `store` (a restart of the
  // program), or `store` itself where the entries live in the object.
  virtual std::shared_ptr<SecureStorage> reopen(EventLoop& loop, const std::filesystem::path& scratch,
                                                std::shared_ptr<SecureStorage> store) = 0;
  // Makes every later operation of `store` fail (a damaged file, a failing
  // keychain), so tests can read the errors.
  virtual void breakStore(const std::filesystem::path& scratch, SecureStorage& store) = 0;
  // Runs `check` on `store` once it is broken. Where breaking cannot be
  // undone within the process, a back end runs it in a child process.
  virtual void withBrokenStore(const std::filesystem::path& scratch, SecureStorage& store,
                               const std::function<void(SecureStorage&)>& check) {
    breakStore(scratch, store);
    check(store);
  }
  // The files a store keeps under `scratch`, relative to it, however many
  // entries it holds.
  virtual std::set<std::string> expectedFiles() const = 0;
  // Removes what the store left outside the scratch folder (keychain items).
  virtual void cleanUp(EventLoop&, SecureStorage&) {}
  // Locks or unlocks `store` as a person locks the desktop's keychain; false
  // where the back end is never locked (the tests of a locked store then
  // report it skipped).
  virtual bool setLocked(SecureStorage&, bool) { return false; }
  // Makes the reads of `store`'s held entries fail (true) or be served again
  // (false), as a keychain that is locked and then unlocked; false where
  // that cannot be undone within the process (the tests that need it then
  // report it skipped). The default locks the store.
  virtual bool setFailingReads(const std::filesystem::path&, SecureStorage& store, bool failing) {
    return setLocked(store, failing);
  }
};

inline std::string backEndName(const ::testing::TestParamInfo<SecureStorageBackEnd*>& info) {
  return info.param->name();
}

// How often `store` told its open listeners while this lives: it listens
// from its making to its end, however the test leaves (a skip, a failed
// assertion), so no telling reaches it once it is gone.
class OpenedCount {
 public:
  explicit OpenedCount(SecureStorage& store) : store_(store), id_(store.addOpenedListener([this] { ++told_; })) {}
  ~OpenedCount() { store_.removeOpenedListener(id_); }
  OpenedCount(const OpenedCount&) = delete;
  OpenedCount& operator=(const OpenedCount&) = delete;
  int told() const { return told_; }

 private:
  SecureStorage& store_;
  int told_ = 0;
  std::uint64_t id_;
};

class SecureStorageContractTest : public ::testing::TestWithParam<SecureStorageBackEnd*> {
 protected:
  void SetUp() override {
    if (auto reason = GetParam()->unavailableReason()) GTEST_SKIP() << GetParam()->name() << ": " << *reason;
    char pattern[] = "/tmp/qm_secure_storage_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    qm::testing::removeAtExit(scratch_.string());
    store_ = GetParam()->make(*loop_, scratch_);
  }
  void TearDown() override {
    if (store_) GetParam()->cleanUp(*loop_, *store_);
    store_.reset();
    if (!scratch_.empty()) {
      std::filesystem::remove_all(scratch_);
      qm::testing::forgetAtExit(scratch_.string());
    }
  }

  template <class T>
  T await(const Future<T>& f) {
    return loop_->runUntilComplete(f);
  }
  void await(const Future<void>& f) { loop_->runUntilComplete(f); }

  std::optional<std::string> read(SecureStorage& store, std::string key) {
    std::optional<crypto::SecretBytes> value = await(store.getString(std::move(key)));
    if (!value) return std::nullopt;
    return std::string(secretTextView(*value));
  }
  void write(SecureStorage& store, std::string key, std::string_view value) {
    await(store.setString(std::move(key), secretText(value)));
  }
  std::vector<std::string> list(SecureStorage& store, std::string prefix) {
    return await(store.listKeys(std::move(prefix)));
  }

  // The error text of a failed operation, or none when it succeeded.
  template <class T>
  std::optional<std::string> failure(const Future<T>& f) {
    try {
      loop_->runUntilComplete(f);
      return std::nullopt;
    } catch (const std::exception& e) {
      return errorText(e);
    }
  }

  std::set<std::string> filesUnderScratch() const {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch_)) {
      if (!entry.is_directory()) files.insert(std::filesystem::relative(entry.path(), scratch_).string());
    }
    return files;
  }

  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  std::filesystem::path scratch_;
  std::shared_ptr<SecureStorage> store_;
};

TEST_P(SecureStorageContractTest, SetGetReplaceAndDelete) {
  SecureStorage& store = *store_;
  EXPECT_EQ(read(store, "wallet_mnemonic_w1"), std::nullopt) << "a fresh store is empty";

  write(store, "wallet_mnemonic_w1", "first phrase");
  write(store, "wallet_wif_w1", "first wif");
  EXPECT_EQ(read(store, "wallet_mnemonic_w1"), "first phrase");
  EXPECT_EQ(read(store, "wallet_wif_w1"), "first wif");

  write(store, "wallet_mnemonic_w1", "replaced phrase");
  EXPECT_EQ(read(store, "wallet_mnemonic_w1"), "replaced phrase");
  EXPECT_EQ(read(store, "wallet_wif_w1"), "first wif") << "a replace touches its own key only";

  EXPECT_EQ(failure(store.delete_("never written")), std::nullopt) << "deleting a missing key is no error";
  await(store.delete_("wallet_mnemonic_w1"));
  EXPECT_EQ(read(store, "wallet_mnemonic_w1"), std::nullopt);
  EXPECT_EQ(read(store, "wallet_wif_w1"), "first wif");

  // Values of every shape come back byte for byte.
  const std::string shapes[] = {"", "multi\nline\ttext", "ünïcødé ✓ 日本語", std::string(4096, 'x'),
                                std::string("nul\0inside", 10)};
  for (const std::string& value : shapes) {
    write(store, "shape", value);
    EXPECT_EQ(read(store, "shape"), value) << "value of " << value.size() << " bytes";
  }

  // A restart of the program finds what was stored.
  std::shared_ptr<SecureStorage> again = GetParam()->reopen(*loop_, scratch_, store_);
  EXPECT_EQ(read(*again, "wallet_wif_w1"), "first wif");
  EXPECT_EQ(read(*again, "wallet_mnemonic_w1"), std::nullopt);
}

TEST_P(SecureStorageContractTest, ListsAndDeletesByPrefix) {
  SecureStorage& store = *store_;
  for (const char* key : {"wallet_xpub_b", "wallet_wif_a", "wallet_wif_b", "wallet_wif", "wallet_wifx", "other"}) {
    write(store, key, std::string("value of ") + key);
  }
  struct Case {
    const char* prefix;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"wallet_wif_", {"wallet_wif_a", "wallet_wif_b"}},
      {"wallet_wif", {"wallet_wif", "wallet_wif_a", "wallet_wif_b", "wallet_wifx"}},
      {"", {"other", "wallet_wif", "wallet_wif_a", "wallet_wif_b", "wallet_wifx", "wallet_xpub_b"}},
      {"nothing_", {}},
      {"wallet_wif_a", {"wallet_wif_a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list(store, c.prefix), c.keys) << "prefix \"" << c.prefix << "\"";
  }

  await(store.deleteWithPrefix("wallet_wif_"));
  EXPECT_EQ(list(store, ""), (std::vector<std::string>{"other", "wallet_wif", "wallet_wifx", "wallet_xpub_b"}));
  EXPECT_EQ(read(store, "wallet_wif"), "value of wallet_wif") << "the bare prefix is not under the prefix_";
  await(store.deleteWithPrefix("nothing_"));
  EXPECT_EQ(list(store, "").size(), 4u);
}

TEST_P(SecureStorageContractTest, KeysThatLookLikePathsStayKeys) {
  SecureStorage& store = *store_;
  const std::vector<std::string> keys = {
      "a/b",  "../escape", "..",       "/",      "/etc/passwd", "with space", " lead and trail ",
      "ключ", "日本語",    "emoji 🔑", "dot.",   ".hidden",     "back\\slash", "wallet_mnemonic_../../x",
      "a//b", "./a",       "%2e%2e",   "tab\tk", "new\nline",   "quote\"'",    "*?[glob]",
  };
  for (const std::string& key : keys) write(store, key, "value of " + key);
  for (const std::string& key : keys) EXPECT_EQ(read(store, key), "value of " + key) << "key [" << key << "]";

  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(list(store, ""), sorted);
  EXPECT_EQ(list(store, "a/"), (std::vector<std::string>{"a//b", "a/b"})) << "\"a/\" is a prefix of text, not a folder";
  std::vector<std::string> dotted = {"..", "../escape", ".hidden", "./a"};
  std::sort(dotted.begin(), dotted.end());
  EXPECT_EQ(list(store, "."), dotted);

  // However many keys, a store keeps exactly its own files, all in its
  // scratch folder: no key became a path.
  EXPECT_EQ(filesUnderScratch(), GetParam()->expectedFiles());

  for (const std::string& key : keys) await(store.delete_(key));
  EXPECT_EQ(list(store, ""), std::vector<std::string>{});
  EXPECT_EQ(filesUnderScratch(), GetParam()->expectedFiles());
}

TEST_P(SecureStorageContractTest, NoErrorOrLogLineCarriesAValue) {
  SecureStorage& store = *store_;
  const std::string kept = "kept secret value 7b1f";
  const std::string attempted = "attempted secret value 93ac";
  write(store, "wallet_mnemonic_w", kept);

  GetParam()->withBrokenStore(scratch_, store, [this, kept, attempted](SecureStorage& broken) {
    Logger& root = Logger::root();
    const Level level = root.level();
    root.setLevel(Level::ALL);
    LogCapture capture;

    std::vector<std::string> errors;
    auto collect = [&](const std::optional<std::string>& error, const char* what) {
      EXPECT_TRUE(error.has_value()) << what << " should fail on a broken store";
      if (error) errors.push_back(*error);
    };
    collect(failure(broken.setString("wallet_mnemonic_w", secretText(attempted))), "replace");
    collect(failure(broken.setString("wallet_wif_w", secretText(attempted))), "set");
    collect(failure(broken.getString("wallet_mnemonic_w")), "get");
    collect(failure(broken.listKeys("wallet_")), "list");
    collect(failure(broken.delete_("wallet_mnemonic_w")), "delete");
    root.setLevel(level);

    std::vector<std::string> texts = errors;
    for (const std::string& line : capture.lines()) texts.push_back(line);
    for (const std::string& value : {kept, attempted}) {
      const std::vector<std::string> forms = {value, crypto::toHex(crypto::textBytes(value)), base64Encode(value)};
      for (const std::string& text : texts) {
        for (const std::string& form : forms) {
          EXPECT_EQ(text.find(form), std::string::npos) << "[" << text << "] carries a value";
        }
      }
    }
    // The errors say which key they are about.
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("wallet_mnemonic_w"), std::string::npos) << errors.front();
  });
}

TEST_P(SecureStorageContractTest, ALockedEntryIsRefusedNeverMissingAndStaysAsItWas) {
  SecureStorage& store = *store_;
  write(store, "wallet_wif_w", "held wif");
  write(store, "quillmoor_wallet_password", "held hash");
  EXPECT_FALSE(await(store.isLocked()));
  EXPECT_FALSE(await(store.isEntryLocked("wallet_wif_w")));
  if (!GetParam()->setLocked(store, true)) GTEST_SKIP() << GetParam()->name() << " is never locked";
  // Asked without a prompt, which leaves it locked; of one entry too, and
  // an entry the store does not hold is not locked.
  EXPECT_TRUE(await(store.isLocked()));
  EXPECT_TRUE(await(store.isEntryLocked("wallet_wif_w")));
  EXPECT_FALSE(await(store.isEntryLocked("wallet_mnemonic_w")));

  struct Case {
    const char* what;
    std::function<Future<void>()> operation;
    const char* key;
  };
  auto readLocked = [&store](const char* key) -> Future<void> {
    std::optional<crypto::SecretBytes> value = co_await store.getString(key);
    ADD_FAILURE() << key << " read as " << (value ? "a value" : "missing") << " while locked";
  };
  const Case cases[] = {
      {"a held entry's read", [&] { return readLocked("wallet_wif_w"); }, "wallet_wif_w"},
      {"the read of another", [&] { return readLocked("quillmoor_wallet_password"); }, "quillmoor_wallet_password"},
      {"a replacement", [&] { return store.setString("wallet_wif_w", secretText("other wif")); }, "wallet_wif_w"},
      {"a new entry", [&] { return store.setString("wallet_xpriv_w", secretText("new xpriv")); }, "wallet_xpriv_w"},
      {"a removal", [&] { return store.delete_("quillmoor_wallet_password"); }, "quillmoor_wallet_password"},
      {"a removal by prefix", [&] { return store.deleteWithPrefix("wallet_"); }, "wallet_wif_w"},
      {"the unlock", [&] { return store.ensureUnlocked(); }, nullptr},
  };
  for (const Case& c : cases) {
    std::exception_ptr refused;
    try {
      await(c.operation());
    } catch (...) {
      refused = std::current_exception();
    }
    ASSERT_TRUE(refused) << c.what << " went ahead while locked";
    EXPECT_TRUE(isSecureStorageLocked(refused)) << c.what << ": " << errorText(refused);
    const std::string text = errorText(refused);
    EXPECT_NE(text.find(SecureStorageLocked::kLockedText), std::string::npos) << c.what << ": " << text;
    if (c.key != nullptr) EXPECT_NE(text.find(c.key), std::string::npos) << c.what << ": " << text;
  }
  // What is not there is still missing, and keys are no secret.
  EXPECT_EQ(read(store, "wallet_mnemonic_w"), std::nullopt);
  EXPECT_EQ(failure(store.delete_("wallet_mnemonic_w")), std::nullopt);
  EXPECT_EQ(list(store, ""), (std::vector<std::string>{"quillmoor_wallet_password", "wallet_wif_w"}));

  EXPECT_TRUE(await(store.isLocked()));

  ASSERT_TRUE(GetParam()->setLocked(store, false));
  EXPECT_FALSE(await(store.isLocked()));
  EXPECT_FALSE(await(store.isEntryLocked("wallet_wif_w")));
  EXPECT_EQ(failure(store.ensureUnlocked()), std::nullopt);
  EXPECT_EQ(read(store, "wallet_wif_w"), "held wif");
  EXPECT_EQ(read(store, "quillmoor_wallet_password"), "held hash");
  EXPECT_EQ(read(store, "wallet_xpriv_w"), std::nullopt);
  EXPECT_EQ(list(store, ""), (std::vector<std::string>{"quillmoor_wallet_password", "wallet_wif_w"}));
}

TEST_P(SecureStorageContractTest, TellsItsOpenListenersOnceWhenItServesAgainAfterAFailedRead) {
  SecureStorage& store = *store_;
  write(store, "wallet_wif_w", "held wif");
  struct Case {
    const char* what;
    // The first operation after the reads are served again.
    std::function<void()> serve;
  };
  const Case cases[] = {
      {"a read", [&] { EXPECT_EQ(read(store, "wallet_wif_w"), "held wif"); }},
      {"a write", [&] { write(store, "wallet_xpub_w", "xpub"); }},
      {"a removal", [&] { await(store.delete_("wallet_xpub_w")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OpenedCount opened(store);
    EXPECT_EQ(read(store, "wallet_wif_w"), "held wif");
    EXPECT_EQ(opened.told(), 0) << "a store that served all along tells nothing";
    if (!GetParam()->setFailingReads(scratch_, store, true)) {
      GTEST_SKIP() << GetParam()->name() << " cannot fail a read and serve again";
    }
    const std::optional<std::string> refused = failure(store.getString("wallet_wif_w"));
    EXPECT_TRUE(refused.has_value()) << "the read went ahead";
    EXPECT_EQ(opened.told(), 0) << "a failed read tells nothing";
    ASSERT_TRUE(GetParam()->setFailingReads(scratch_, store, false));
    EXPECT_EQ(opened.told(), 0) << "the store tells when it serves, not when it could";
    c.serve();
    EXPECT_EQ(opened.told(), 1) << "serving again is told";
    EXPECT_EQ(read(store, "wallet_wif_w"), "held wif");
    EXPECT_EQ(read(store, "wallet_wif_w"), "held wif");
    EXPECT_EQ(opened.told(), 1) << "told once, not at every operation after it";
  }
}

TEST_P(SecureStorageContractTest, TellsItsOpenListenersNothingOfWhatItAnswersWhileReadsFail) {
  // A locked keychain lists its entries and answers a missing one as an open
  // one does: neither proves it open, and a screen told so would read its
  // locked entries again (and ask to unlock them) at every missing one.
  SecureStorage& store = *store_;
  write(store, "wallet_wif_w", "held wif");
  const OpenedCount opened(store);
  if (!GetParam()->setFailingReads(scratch_, store, true)) {
    GTEST_SKIP() << GetParam()->name() << " cannot fail a read and serve again";
  }
  EXPECT_TRUE(failure(store.getString("wallet_wif_w")).has_value()) << "the read went ahead";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Each may be answered or refused, as the store can; none is told.
    static_cast<void>(failure(store.listKeys("wallet_")));
    static_cast<void>(failure(store.getString("wallet_mnemonic_w")));
    EXPECT_EQ(opened.told(), 0) << "a listing or a missing entry told the store open";
  }
  ASSERT_TRUE(GetParam()->setFailingReads(scratch_, store, false));
  EXPECT_EQ(read(store, "wallet_wif_w"), "held wif");
  EXPECT_EQ(opened.told(), 1) << "the entry given back is told";
}

TEST_P(SecureStorageContractTest, AStoreOpenedFromOutsideIsFoundWithoutAnOperationOfItsOwn) {
  // The reads fail, and then the store is opened another way than by this
  // program (the desktop's keyring manager, the file's mode given back):
  // nothing of the program runs on it, yet what it showed as not known must
  // be read again. A look, asked when a screen is shown again, finds it; so
  // does the store's own, every kOpenedLook, when the read was refused as
  // locked.
  SecureStorage& store = *store_;
  write(store, "wallet_wif_w", "held wif");
  struct Case {
    const char* what;
    // Finds the store open, on the loop's clock.
    std::function<void(const OpenedCount& opened)> find;
    // Only a store refused as locked looks by itself.
    bool lockedOnly;
  };
  const Case cases[] = {
      {"a screen shown again", [&](const OpenedCount&) { await(store.checkOpened()); }, false},
      {"the store's own look",
       [&](const OpenedCount& opened) {
         loop_->advance(SecureStorage::kOpenedLook - Duration::milliseconds(1));
         EXPECT_EQ(opened.told(), 0) << "found before its look";
         try {
           loop_->runUntil([&opened] { return opened.told() > 0; }, Duration::seconds(1));
         } catch (const Error&) {
           // Not found within its time: said below.
         }
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OpenedCount opened(store);
    if (!GetParam()->setFailingReads(scratch_, store, true)) {
      GTEST_SKIP() << GetParam()->name() << " cannot fail a read and serve again";
    }
    const std::optional<std::string> refused = failure(store.getString("wallet_wif_w"));
    ASSERT_TRUE(refused.has_value()) << "the read went ahead";
    if (c.lockedOnly && refused->find(SecureStorageLocked::kLockedText) == std::string::npos) {
      ASSERT_TRUE(GetParam()->setFailingReads(scratch_, store, false));
      EXPECT_EQ(read(store, "wallet_wif_w"), "held wif");
      continue;
    }
    // Still failing: a look finds nothing, and tells nothing.
    await(store.checkOpened());
    EXPECT_EQ(opened.told(), 0) << "a store that still fails was told open";
    ASSERT_TRUE(GetParam()->setFailingReads(scratch_, store, false));
    c.find(opened);
    EXPECT_EQ(opened.told(), 1) << "the opening was not found";
    EXPECT_EQ(read(store, "wallet_wif_w"), "held wif");
    await(store.checkOpened());
    EXPECT_EQ(opened.told(), 1) << "told again with nothing new";
  }
}

}  // namespace qm::host::testing
