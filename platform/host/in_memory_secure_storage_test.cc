#include "platform/host/in_memory_secure_storage.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/async/event_loop.h"

namespace qm::host {
namespace {

class InMemorySecureStorageTest : public ::testing::Test {
 protected:
  std::optional<std::string> read(std::string key) {
    std::optional<crypto::SecretBytes> value = loop_->runUntilComplete(store_.getString(std::move(key)));
    if (!value) return std::nullopt;
    return std::string(secretTextView(*value));
  }
  void write(std::string key, std::string_view value) {
    loop_->runUntilComplete(store_.setString(std::move(key), secretText(value)));
  }

  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  InMemorySecureStorage store_;
};

TEST_F(InMemorySecureStorageTest, InjectedFailuresHitTheirOperationsAndChangeNothing) {
  using S = InMemorySecureStorage;
  struct Case {
    const char* name;
    std::string faultKey;
    std::uint8_t operations;
    // Which of get, set, delete (of "k") and list (of prefix "k") fail.
    bool getFails, setFails, deleteFails, listFails;
  };
  const Case cases[] = {
      {"every operation on the key", "k", S::kAll, true, true, true, true},
      {"writes only", "k", S::kSet, false, true, false, false},
      {"reads only", "k", S::kGet, true, false, false, false},
      {"deletes only", "k", S::kDelete, false, false, true, false},
      {"listing of the prefix only", "k", S::kList, false, false, false, true},
      {"another key", "other", S::kAll, false, false, false, false},
      {"the empty key stands for every key", "", S::kSet | S::kList, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemorySecureStorage store;
    loop_->runUntilComplete(store.setString("k", secretText("before")));
    store.failOn(c.faultKey, c.operations, "the keychain is locked");

    auto outcome = [&](auto future) -> std::optional<std::string> {
      try {
        loop_->runUntilComplete(future);
        return std::nullopt;
      } catch (const SecureStorageException& e) {
        return e.toString();
      }
    };
    const auto get = outcome(store.getString("k"));
    const auto set = outcome(store.setString("k", secretText("after")));
    const auto list = outcome(store.listKeys("k"));
    EXPECT_EQ(get.has_value(), c.getFails);
    EXPECT_EQ(set.has_value(), c.setFails);
    EXPECT_EQ(list.has_value(), c.listFails);
    if (set) {
      EXPECT_EQ(*set, "SecureStorageException: Failed to write k (caused by: the keychain is locked)");
    }
    store.clearFaults(c.faultKey);
    std::optional<crypto::SecretBytes> now = loop_->runUntilComplete(store.getString("k"));
    ASSERT_TRUE(now);
    EXPECT_EQ(secretTextView(*now), c.setFails ? "before" : "after") << "a failed write changes nothing";

    store.failOn(c.faultKey, c.operations, "the keychain is locked");
    const auto del = outcome(store.delete_("k"));
    EXPECT_EQ(del.has_value(), c.deleteFails);
    store.clearAllFaults();
    EXPECT_EQ(loop_->runUntilComplete(store.getString("k")).has_value(), c.deleteFails)
        << "a failed delete leaves the entry";
  }
}

TEST_F(InMemorySecureStorageTest, DelaysRunOnTheLoopClockAndTakeEffectWhenOver) {
  write("k", "before");
  store_.delayOn("k", Duration::seconds(15), InMemorySecureStorage::kSet | InMemorySecureStorage::kGet);

  Future<void> set = store_.setString("k", secretText("after"));
  loop_->advance(Duration::seconds(14));
  EXPECT_FALSE(set.isCompleted());
  // Another key is not held up, and the slow write has not landed yet.
  Future<std::vector<std::string>> listed = store_.listKeys("");
  EXPECT_TRUE(listed.isCompleted());
  store_.clearFaults("k");
  EXPECT_EQ(read("k"), "before");
  loop_->advance(Duration::seconds(1));
  EXPECT_TRUE(set.isCompleted());
  EXPECT_EQ(read("k"), "after");

  // A delayed failure fails at the end of its delay.
  store_.delayOn("k", Duration::seconds(3));
  store_.failOn("k", InMemorySecureStorage::kGet);
  Future<std::optional<crypto::SecretBytes>> get = store_.getString("k");
  loop_->advance(Duration::seconds(2));
  EXPECT_FALSE(get.isCompleted());
  loop_->advance(Duration::seconds(1));
  ASSERT_TRUE(get.isCompleted());
  EXPECT_TRUE(get.hasError());
}

// One entry locked on its own refuses as a locked store does, the others
// serving as ever; the store counts as locked while it holds that entry.
TEST_F(InMemorySecureStorageTest, AnEntryLockedOnItsOwnRefusesAloneAndLocksTheStore) {
  write("pending_wallet_deletions", "[]");
  write("wallet_wif_w", "held wif");
  store_.setEntryLocked("wallet_wif_w", true);
  EXPECT_TRUE(loop_->runUntilComplete(store_.isEntryLocked("wallet_wif_w")));
  EXPECT_FALSE(loop_->runUntilComplete(store_.isEntryLocked("pending_wallet_deletions")));
  EXPECT_TRUE(loop_->runUntilComplete(store_.isLocked()));
  EXPECT_EQ(read("pending_wallet_deletions"), "[]");
  Future<std::optional<crypto::SecretBytes>> refused = store_.getString("wallet_wif_w");
  loop_->runUntilIdle();
  ASSERT_TRUE(refused.hasError());
  EXPECT_TRUE(isSecureStorageLocked(refused.error()));
  Future<void> unlocking = store_.ensureUnlocked();
  loop_->runUntilIdle();
  EXPECT_TRUE(unlocking.hasError()) << "the store said it is open";
  store_.setEntryLocked("wallet_wif_w", false);
  EXPECT_FALSE(loop_->runUntilComplete(store_.isLocked()));
  EXPECT_EQ(read("wallet_wif_w"), "held wif");
}

// The store's one look asks of the entries whose reads it refused: an entry
// that opens while another stays locked (in a keyring locked apart) is
// found within a look, and every reader that waits is told; the entry still
// locked is looked at until it opens too, without a prompt, and never
// whatever of the store stays locked unread.
TEST_F(InMemorySecureStorageTest, AnEntryRefusedAsLockedIsFoundOpenThoughAnotherStaysLocked) {
  write("pending_wallet_deletions", "[]");
  write("wallet_wif_w", "held wif");
  write("wallet_mnemonic_w", "held words");
  store_.setEntryLocked("pending_wallet_deletions", true);
  store_.setEntryLocked("wallet_wif_w", true);
  // Never read: the look asks nothing of it.
  store_.setEntryLocked("wallet_mnemonic_w", true);
  int told = 0;
  const std::uint64_t id = store_.addOpenedListener([&told] { ++told; });
  for (const char* key : {"pending_wallet_deletions", "wallet_wif_w"}) {
    Future<std::optional<crypto::SecretBytes>> refused = store_.getString(key);
    loop_->runUntilIdle();
    ASSERT_TRUE(refused.hasError()) << key;
  }
  loop_->advance(SecureStorage::kOpenedLook * 3);
  EXPECT_EQ(told, 0) << "told while every entry read stays locked";

  store_.setEntryLocked("pending_wallet_deletions", false);
  loop_->advance(SecureStorage::kOpenedLook);
  EXPECT_EQ(told, 1) << "the entry that opened was not found";
  EXPECT_EQ(read("pending_wallet_deletions"), "[]");
  // The other is still looked at, though nothing of it was read again.
  loop_->advance(SecureStorage::kOpenedLook * 3);
  EXPECT_EQ(told, 1);
  store_.setEntryLocked("wallet_wif_w", false);
  loop_->advance(SecureStorage::kOpenedLook);
  EXPECT_EQ(told, 2) << "the second entry that opened was not found";
  EXPECT_EQ(read("wallet_wif_w"), "held wif");
  loop_->advance(SecureStorage::kOpenedLook * 3);
  EXPECT_EQ(told, 2) << "told again with nothing new";
  store_.removeOpenedListener(id);
}

TEST_F(InMemorySecureStorageTest, TextFormNamesKeysNeverValues) {
  write("wallet_wif_b", "secret wif");
  write("wallet_mnemonic_a", "secret phrase");
  std::ostringstream out;
  out << store_;
  EXPECT_EQ(out.str(), "InMemorySecureStorage(2 entries: wallet_mnemonic_a, wallet_wif_b)");
  EXPECT_EQ(store_.operationCount(), 2u);
}

}  // namespace
}  // namespace qm::host
