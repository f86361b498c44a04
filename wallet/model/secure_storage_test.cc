/*
 * Checks the wallet's secret store contract on the in-memory store: which key each wallet
 * operation uses, that reads give copies, and that printed forms leave values out. Operations
 * return futures, which the fixture's `await` runs to completion on a virtual loop, and `text`
 * turns a secret read back into a string to compare. Entries are often written through the named
 * operation and read through the plain string calls, or the other way round, so that both are held
 * to the same key.
 */
#include "wallet/model/in_memory_secure_storage.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"

namespace qm::wallet {
namespace {

// `NoTextFormOrErrorShowsAValue` searches the printed store for the word "abandon", so a
// replacement phrase has to contain it or that check proves nothing.
const char* const kPhrase = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const char* const kWif = "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn";

class SecureStorageTest : public ::testing::Test {
 protected:
  // Runs the loop until the future completes. A failed future throws here and so fails the test,
  // which is why calls without a result are awaited too.
  template <class T>
  T await(const Future<T>& f) {
    return loop_->runUntilComplete(f);
  }
  void await(const Future<void>& f) { loop_->runUntilComplete(f); }

  // Keeps an absent entry as nullopt, so that it cannot be mistaken for an empty value.
  std::optional<std::string> text(const Future<std::optional<crypto::SecretBytes>>& f) {
    std::optional<crypto::SecretBytes> v = await(f);
    if (!v) return std::nullopt;
    return std::string(secretTextView(*v));
  }

  // Declared before the store, so it is destroyed after it.
  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  InMemorySecureStorage store_;
};

TEST_F(SecureStorageTest, EachWalletOperationReadsItsPrefixedKey) {
  // The operations take the store as a parameter so that each row can run against a new one. A
  // null `set` marks an operation that is only read here.
  struct Case {
    const char* prefix;
    std::function<Future<std::optional<crypto::SecretBytes>>(SecureStorage&, std::string_view)> get;
    std::function<Future<void>(SecureStorage&, std::string_view, crypto::SecretBytes)> set;
  };
  const Case cases[] = {
      {"wallet_mnemonic_", [](SecureStorage& s, std::string_view w) { return s.getMnemonic(w); },
       [](SecureStorage& s, std::string_view w, crypto::SecretBytes v) { return s.setMnemonic(w, std::move(v)); }},
      {"wallet_wif_", [](SecureStorage& s, std::string_view w) { return s.getWIF(w); },
       [](SecureStorage& s, std::string_view w, crypto::SecretBytes v) { return s.setWIF(w, std::move(v)); }},
      {"wallet_xpriv_", [](SecureStorage& s, std::string_view w) { return s.getXPriv(w); },
       [](SecureStorage& s, std::string_view w, crypto::SecretBytes v) { return s.setXPriv(w, std::move(v)); }},
      {"wallet_xpub_", [](SecureStorage& s, std::string_view w) { return s.getXPub(w); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    InMemorySecureStorage store;
    const std::string value = std::string("value of ") + c.prefix;
    // Written with setString under the prefixed key, read by the operation.
    await(store.setString(std::string(c.prefix) + "w1", secretText(value)));
    EXPECT_EQ(text(c.get(store, "w1")), value);
    EXPECT_EQ(text(c.get(store, "w2")), std::nullopt) << "another wallet";
    // An empty wallet id must not fall back on the entry of `w1`.
    EXPECT_EQ(text(c.get(store, "")), std::nullopt);
    // An empty `std::function` is false, which skips the write half for the `wallet_xpub_` row.
    if (c.set) {
      // Written by the operation, read with getString.
      await(c.set(store, "w3", secretText("three")));
      EXPECT_EQ(text(store.getString(std::string(c.prefix) + "w3")), "three");
    }
  }
  // The keys of the book that go through getString and setString directly.
  EXPECT_EQ(SecureStorage::walletKey(SecureStorage::kHdPubKeyPrefix, "w1"), "wallet_hdpubkey_w1");
  EXPECT_EQ(SecureStorage::walletKey(SecureStorage::kPassphrasePrefix, "w1"), "wallet_passphrase_w1");
  EXPECT_EQ(SecureStorage::walletKey(SecureStorage::kLockKeysPrefix, "w1"), "wallet_lockkeys_w1");
}

TEST_F(SecureStorageTest, ReplaceAndDelete) {
  await(store_.setMnemonic("w", secretText(kPhrase)));
  EXPECT_EQ(text(store_.getString("wallet_mnemonic_w")), kPhrase);
  // Overwrites through the plain key what `setMnemonic` stored, which shows that both ways reach
  // one entry and no second copy is kept.
  await(store_.setString("wallet_mnemonic_w", secretText("replaced")));
  EXPECT_EQ(text(store_.getMnemonic("w")), "replaced");

  // Deleting a key that was never written completes normally; a failure would be thrown by
  // `await`. The second delete of the mnemonic at the end checks the same for a key already
  // removed.
  await(store_.delete_("never written"));
  EXPECT_EQ(text(store_.getString("never written")), std::nullopt);
  await(store_.delete_("wallet_mnemonic_w"));
  EXPECT_EQ(text(store_.getMnemonic("w")), std::nullopt);
  await(store_.delete_("wallet_mnemonic_w"));
}

TEST_F(SecureStorageTest, ValuesAreCopiesOfWhatRests) {
  await(store_.setWIF("w", secretText(kWif)));
  std::optional<crypto::SecretBytes> read = await(store_.getWIF("w"));
  ASSERT_TRUE(read);
  // The stored text begins with K, so a write that reached the store would show in the second
  // read.
  read->data()[0] = 'X';  // the caller's copy
  EXPECT_EQ(text(store_.getWIF("w")), kWif);
}

TEST_F(SecureStorageTest, NoTextFormOrErrorShowsAValue) {
  await(store_.setMnemonic("w1", secretText(kPhrase)));
  await(store_.setWIF("w1", secretText(kWif)));
  std::ostringstream printed;
  printed << store_;
  EXPECT_EQ(printed.str(), "InMemorySecureStorage(2 entries: wallet_mnemonic_w1, wallet_wif_w1)");
  EXPECT_EQ(printed.str().find("abandon"), std::string::npos);
  EXPECT_EQ(printed.str().find(kWif), std::string::npos);
  const std::optional<crypto::SecretBytes> read = await(store_.getWIF("w1"));
  // GoogleTest uses this same printer for the operands of a failed expectation, so a printable
  // secret would end up in test logs.
  EXPECT_EQ(::testing::PrintToString(*read).find(kWif), std::string::npos);
}

TEST(SecureStorageException, TextForms) {
  // Without a cause the text still has the "caused by" part, filled with `null`.
  EXPECT_EQ(SecureStorageException("Failed to read key: wallet_wif_w1").toString(),
            "SecureStorageException: Failed to read key: wallet_wif_w1 (caused by: null)");
  EXPECT_EQ(SecureStorageException("Failed to write key: k", "StateError: locked").toString(),
            "SecureStorageException: Failed to write key: k (caused by: StateError: locked)");
  const SecureStorageException e("Failed to delete key: k");
  EXPECT_STREQ(e.what(), "SecureStorageException: Failed to delete key: k (caused by: null)");
}

}  // namespace
}  // namespace qm::wallet
