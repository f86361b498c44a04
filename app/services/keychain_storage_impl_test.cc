/*
 * Runs the two key storage layers over real store back ends and checks what they return, what the
 * stores hold afterwards and how failures read as text. The first test is a table: for each back
 * end and case it builds a harness, fills both stores, runs one operation and then compares the
 * full contents of both stores. The later tests use the in-memory store, mostly because it lets
 * them lock the store or make one operation on one key fail. Futures are run to completion on a
 * virtual event loop, so a loop must outlive the stores and layers used with it.
 */
#include "app/services/keychain_storage_impl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/secure_storage_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/sealed_file_secure_storage.h"
#include "platform/log/errors.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;
using Entries = std::map<std::string, std::string>;

// The store the layers work over and the older store of the move, both of
// one back end.
struct KeychainStores {
  // Shared pointers let the harness hold stores made by a factory and also stores on a test's own
  // stack, which come with a deleter that does nothing.
  std::shared_ptr<host::SecureStorage> current;
  std::shared_ptr<host::SecureStorage> older;
};

struct KeychainBackEnd {
  const char* name;
  // The loop is passed because opening a sealed file is itself a future. The path is the root of
  // the case's temporary directory. The in-memory maker ignores both.
  std::function<KeychainStores(EventLoop&, const fs::path&)> make;
};

// Each maker returns two separate stores, so that an entry moved out of the older one can be told
// from an entry the current one had already.
const KeychainBackEnd kKeychainBackEnds[] = {
    {"in memory",
     [](EventLoop&, const fs::path&) {
       return KeychainStores{std::make_shared<host::InMemorySecureStorage>(),
                             std::make_shared<host::InMemorySecureStorage>()};
     }},
    {"sealed file",
     [](EventLoop& loop, const fs::path& root) {
       // Each store gets its own data file and key file from its name: "older" becomes
       // data/older.sealed and keys/older.key. The two stores share no file, so an entry of one
       // cannot appear in the other.
       auto open = [&](const char* name) {
         return loop.runUntilComplete(host::SealedFileSecureStorage::open(
             root / "data" / (std::string(name) + ".sealed"), root / "keys" / (std::string(name) + ".key")));
       };
       return KeychainStores{open("current"), open("older")};
     }},
};

// Both layers over one back end's stores, driven on a virtual loop.
class KeychainHarness {
 public:
  // Both layers are built from the stores that stores_ points to, and members are initialised in
  // the order they are declared, so stores_ must stay declared before keychain_ and service_. The
  // service is given the current store alone, while the keychain gets both because it also carries
  // out the move.
  KeychainHarness(EventLoop& loop, KeychainStores stores)
      : loop_(loop), stores_(std::move(stores)), keychain_(*stores_.current, *stores_.older), service_(*stores_.current) {}

  // Drives the loop until the future is done and returns its value. A failed future throws from
  // here into the test body.
  template <class T>
  T run(Future<T> f) {
    return loop_.runUntilComplete(f);
  }
  void run(Future<void> f) { loop_.runUntilComplete(f); }

  // Writes straight to the store and not through a layer under test, so a wrong key in a setter
  // cannot be hidden by the same wrong key in the set-up.
  void fill(host::SecureStorage& store, const Entries& entries) {
    for (const auto& [key, value] : entries) run(store.setString(key, host::secretText(value)));
  }
  // Reads straight from the store. The empty prefix lists every key, and the map sorts them, so a
  // comparison does not depend on the order in which a back end lists its keys.
  Entries contents(host::SecureStorage& store) {
    Entries out;
    for (const std::string& key : run(store.listKeys(""))) out[key] = text(run(store.getString(key)));
    return out;
  }
  // A missing value becomes "none". No case may therefore store the text "none", or a present
  // entry would look like a missing one.
  static std::string text(const std::optional<crypto::SecretBytes>& value) {
    return value ? std::string(host::secretTextView(*value)) : "none";
  }
  // Joins the entries in the map's key order, with a comma before each one but the first: b=2 and
  // a=1 give "a=1,b=2".
  static std::string keysOf(const std::map<std::string, crypto::SecretBytes>& entries) {
    std::string out;
    for (const auto& [key, value] : entries) out += (out.empty() ? "" : ",") + key + "=" + std::string(host::secretTextView(value));
    return out;
  }

  host::SecureStorage& current() { return *stores_.current; }
  host::SecureStorage& older() { return *stores_.older; }
  KeychainStorageImpl& keychain() { return keychain_; }
  SecureStorageService& service() { return service_; }

 private:
  // Held by reference, so the loop has to be declared before the harness in each test and is then
  // destroyed after it.
  EventLoop& loop_;
  KeychainStores stores_;
  KeychainStorageImpl keychain_;
  SecureStorageService service_;
};

// A read whose value is dropped: only its failure matters.
Future<void> keychainReadOnly(KeychainStorageImpl& keychain, std::string walletId) {
  // Dropping the value gives reads the same Future<void> type as writes and deletes, so all three
  // fit one table. The wallet id is taken by value and lives in the coroutine; the keychain is
  // only referenced and must outlive the future.
  co_await keychain.getMnemonic(walletId);
}

// Both back ends must give the same result for a case, so an expectation here may not lean on
// something that only one of them does.
TEST(KeychainStorage, BehaviourOverEachBackEnd) {
  struct Case {
    const char* name;
    Entries current;
    Entries older;
    // Runs the operation; its result as text.
    std::function<std::string(KeychainHarness&)> act;
    std::string result;
    // The complete contents are expected, not only the keys the operation names, so a stray write
    // or a delete that reaches too far fails the case as well.
    Entries currentAfter;
    Entries olderAfter;
  };
  const Case cases[] = {
      {"a key never written reads as none through both classes",
       {{"wallet_mnemonic_w2", "other"}},
       {},
       [](KeychainHarness& h) {
         // The entry of w2 is there on purpose: a lookup that ignored the wallet id would find
         // "other" instead of nothing. The third read goes through the service with the full key
         // that the keychain builds for w1.
         return h.text(h.run(h.keychain().getMnemonic("w1"))) + " " + h.text(h.run(h.keychain().getString("x"))) +
                " " + h.text(h.run(h.service().getEntry("wallet_mnemonic_w1")));
       },
       "none none none",
       {{"wallet_mnemonic_w2", "other"}},
       {}},
      {"the typed setters and getters address the five wallet keys",
       {},
       {},
       [](KeychainHarness& h) {
         // The five values all differ. If two setters shared a key, the later write would replace
         // the earlier one, and both the text read back and the stored contents would show it.
         h.run(h.keychain().setMnemonic("w1", host::secretText("phrase")));
         h.run(h.keychain().setXPriv("w1", host::secretText("xprv")));
         h.run(h.keychain().setXPub("w1", host::secretText("xpub")));
         h.run(h.keychain().setWIF("w1", host::secretText("wif")));
         h.run(h.keychain().setPrivateKey("w1", host::secretText("raw")));
         return h.text(h.run(h.keychain().getMnemonic("w1"))) + " " + h.text(h.run(h.keychain().getXPriv("w1"))) +
                " " + h.text(h.run(h.keychain().getXPub("w1"))) + " " + h.text(h.run(h.keychain().getWIF("w1"))) +
                " " + h.text(h.run(h.keychain().getPrivateKey("w1")));
       },
       "phrase xprv xpub wif raw",
       {{"wallet_mnemonic_w1", "phrase"},
        {"wallet_private_key_w1", "raw"},
        {"wallet_wif_w1", "wif"},
        {"wallet_xpriv_w1", "xprv"},
        {"wallet_xpub_w1", "xpub"}},
       {}},
      {"a write replaces, a delete removes, a missing delete is no error",
       {{"k", "old"}},
       {},
       [](KeychainHarness& h) {
         h.run(h.keychain().setString("k", host::secretText("new")));
         // Written through the keychain and read through the service, which shows that a write by
         // one layer is seen by the other.
         const std::string read = h.text(h.run(h.service().getEntry("k")));
         h.run(h.service().setEntry("s", host::secretText("1")));
         h.run(h.service().setString("t", host::secretText("2")));
         h.run(h.service().deleteEntry("t"));
         // A missing key is deleted through each of the three delete methods. An exception from
         // any of them would leave the lambda and fail the case.
         h.run(h.keychain().delete_("never"));
         h.run(h.service().delete_("never"));
         h.run(h.service().deleteEntry("never"));
         return read;
       },
       "new",
       {{"k", "new"}, {"s", "1"}},
       {}},
      {"getAllEntries gives every entry by key",
       {{"b", "2"}, {"a", "1"}, {"identity_x", "{}"}},
       {},
       [](KeychainHarness& h) { return h.keysOf(h.run(h.service().getAllEntries())); },
       "a=1,b=2,identity_x={}",
       {{"a", "1"}, {"b", "2"}, {"identity_x", "{}"}},
       {}},
      {"getAllIdentities leaves out identity_key alone, with full keys",
       {{"identity_key", "legacy"},
        {"identity_key2", "k2"},
        {"identity_", "bare"},
        {"identity_abc", "abc"},
        {"identityabc", "no"},
        {"Identity_abc", "no"},
        {"active_identity_pubkey", "abc"}},
       {},
       [](KeychainHarness& h) { return h.keysOf(h.run(h.service().getAllIdentities())); },
       "identity_=bare,identity_abc=abc,identity_key2=k2",
       {{"identity_key", "legacy"},
        {"identity_key2", "k2"},
        {"identity_", "bare"},
        {"identity_abc", "abc"},
        {"identityabc", "no"},
        {"Identity_abc", "no"},
        {"active_identity_pubkey", "abc"}},
       {}},
      {"saveIdentity and deleteIdentity address identity_ + id",
       {{"identity_gone", "x"}},
       {},
       [](KeychainHarness& h) {
         // The id alone is passed and the prefix is added by the service: "abc" is stored under
         // identity_abc, with the JSON text unchanged.
         h.run(h.service().saveIdentity("abc", host::secretText("{\"seed_words\":\"w\"}")));
         h.run(h.service().deleteIdentity("gone"));
         // No entry identity_never exists, so this shows that deleting an absent identity is not
         // an error either.
         h.run(h.service().deleteIdentity("never"));
         return std::string("done");
       },
       "done",
       {{"identity_abc", "{\"seed_words\":\"w\"}"}},
       {}},
      {"deleteKeysWithPrefix matching nothing returns 0 and changes nothing",
       {{"a", "1"}, {"signal_x", "2"}},
       {},
       [](KeychainHarness& h) { return std::to_string(h.run(h.service().deleteKeysWithPrefix("agent_access_token_"))); },
       "0",
       {{"a", "1"}, {"signal_x", "2"}},
       {}},
      {"deleteKeysWithPrefix is a case-sensitive prefix test and counts",
       {{"signal_pre_key_priv_p1_1", "a"},
        {"signal_pre_key_priv_p1_2", "b"},
        {"Signal_pre_key_priv_p1_3", "c"},
        {"signal_pre_key_priv_p10_1", "d"},
        {"xsignal_pre_key_priv_p1_4", "e"}},
       {},
       [](KeychainHarness& h) {
         // The underscore at the end of the prefix keeps p1 apart from p10: in
         // signal_pre_key_priv_p10_1 the character after "p1" is "0", so it does not match. The
         // key with a capital "S" and the one with a leading "x" stay too, which leaves 2 of the 5
         // entries to delete.
         return std::to_string(h.run(h.service().deleteKeysWithPrefix("signal_pre_key_priv_p1_")));
       },
       "2",
       {{"Signal_pre_key_priv_p1_3", "c"}, {"signal_pre_key_priv_p10_1", "d"}, {"xsignal_pre_key_priv_p1_4", "e"}},
       {}},
      {"deleteEverything removes every entry",
       {{"a", "1"}, {"identity_x", "{}"}, {"wallet_mnemonic_w1", "p"}},
       {{"kept", "old"}},
       [](KeychainHarness& h) {
         // The older store holds one entry here to show that emptying through the service does not
         // touch it.
         h.run(h.service().deleteEverything());
         return std::string("done");
       },
       "done",
       {},
       {{"kept", "old"}}},
      {"deleteWalletKeys of a wallet with only a recovery phrase removes it",
       {{"wallet_mnemonic_w1", "p"}, {"wallet_mnemonic_w2", "q"}},
       {},
       [](KeychainHarness& h) {
         // Only one of the eleven key names of w1 is stored, so the names that are absent must not
         // stop the deletion of the one that is present.
         h.run(h.keychain().deleteWalletKeys("w1"));
         return std::string("done");
       },
       "done",
       {{"wallet_mnemonic_w2", "q"}},
       {}},
      {"deleteWalletKeys removes every entry of the wallet and none of another",
       {{"wallet_mnemonic_w1", "p"},
        {"wallet_xpriv_w1", "xprv"},
        {"wallet_xpub_w1", "xpub"},
        {"wallet_wif_w1", "wif"},
        {"wallet_private_key_w1", "raw"},
        {"wallet_passphrase_w1", "pass"},
        {"wallet_hdpubkey_w1", "account xpub"},
        {"wallet_lockkeys_w1", "{\"addr\":\"wif\"}"},
        {"quillmoor_import_mnemonic_w1", "imp"},
        {"quillmoor_import_passphrase_w1", "imp pass"},
        {"quillmoor_import_path_w1", "m"},
        {"wallet_xpub_w11", "other wallet"},
        {"wallet_lockkeys_w11", "other wallet"},
        {"quillmoor_import_path_w11", "other wallet"}},
       {},
       [](KeychainHarness& h) { return std::to_string(h.run(h.keychain().deleteWalletKeys("w1")).size()); },
       "0",
       {{"wallet_xpub_w11", "other wallet"},
        {"wallet_lockkeys_w11", "other wallet"},
        {"quillmoor_import_path_w11", "other wallet"}},
       {}},
      {"the move with an empty older store returns 0",
       {{"a", "1"}},
       {},
       [](KeychainHarness& h) { return std::to_string(h.run(h.keychain().moveKeysFromOldAppleStore())); },
       "0",
       {{"a", "1"}},
       {}},
      {"the move keeps a current value, drops its old copy and does not count it",
       {{"active_wallet_id_main", "current"}, {"a", "1"}},
       {{"active_wallet_id_main", "old"}, {"identity_abc", "{}"}, {"wallet_mnemonic_w1", "p"}},
       [](KeychainHarness& h) { return std::to_string(h.run(h.keychain().moveKeysFromOldAppleStore())); },
       "2",
       {{"active_wallet_id_main", "current"}, {"a", "1"}, {"identity_abc", "{}"}, {"wallet_mnemonic_w1", "p"}},
       {}},
      {"a second move finds nothing",
       {},
       {{"k1", "v1"}, {"k2", "v2"}},
       [](KeychainHarness& h) {
         // The two moves are separate statements because C++ does not fix the order in which the
         // operands of "+" are evaluated. Written as one expression, the result could read "0 2".
         const int first = h.run(h.keychain().moveKeysFromOldAppleStore());
         const int second = h.run(h.keychain().moveKeysFromOldAppleStore());
         return std::to_string(first) + " " + std::to_string(second);
       },
       "2 0",
       {{"k1", "v1"}, {"k2", "v2"}},
       {}},
  };
  for (const KeychainBackEnd& backEnd : kKeychainBackEnds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(backEnd.name) + ": " + c.name);
      // A fresh directory for each case: sealed files left by an earlier case would bring their
      // entries into the next one.
      db::testing::TempDir dir;
      std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
      // Declared after the directory and the loop, so it is destroyed before them. The stores are
      // gone by the time their loop and their files go.
      KeychainHarness h(*loop, backEnd.make(*loop, dir.path()));
      h.fill(h.current(), c.current);
      h.fill(h.older(), c.older);
      // The operation has to run before the two comparisons below, because they check the state it
      // leaves behind.
      EXPECT_EQ(c.act(h), c.result);
      EXPECT_EQ(h.contents(h.current()), c.currentAfter);
      EXPECT_EQ(h.contents(h.older()), c.olderAfter);
    }
  }
}

// The failure of a future as text, or "no failure".
template <class T>
std::string keychainFailureOf(EventLoop& loop, Future<T> f) {
  // Only exceptions derived from std::exception become text. Any other type passes through and
  // fails the test. A value that does arrive is dropped.
  try {
    loop.runUntilComplete(f);
  } catch (const std::exception& e) {
    return errorText(e);
  }
  return "no failure";
}

// Runs a write, a read and a delete twice each, once with an injected fault and once with a locked
// store. The expected text has three levels: the keychain's message with the full key, the store's
// own message, and the innermost cause, which is "null" for a lock.
TEST(KeychainStorage, FailuresNameTheKeyAndKeepTheCause) {
  struct Case {
    const char* name;
    // The operation that is made to fail. It is 0 in the locked cases, where no fault is injected
    // and the lock alone causes the refusal.
    std::uint8_t failing;
    std::function<Future<void>(KeychainStorageImpl&)> act;
    std::string error;
    // The store is locked rather than failing: the refusal stays one.
    bool locked = false;
  };
  const Case cases[] = {
      {"write",
       host::InMemorySecureStorage::kSet,
       [](KeychainStorageImpl& k) { return k.setMnemonic("w1", host::secretText("a phrase")); },
       "SecureStorageException: Failed to write key: wallet_mnemonic_w1 (caused by: SecureStorageException: Failed "
       "to write wallet_mnemonic_w1 (caused by: disk full))"},
      {"read",
       host::InMemorySecureStorage::kGet,
       [](KeychainStorageImpl& k) { return keychainReadOnly(k, "w1"); },
       "SecureStorageException: Failed to read key: wallet_mnemonic_w1 (caused by: SecureStorageException: Failed "
       "to read wallet_mnemonic_w1: the keychain could not be read (caused by: disk full))"},
      {"delete",
       host::InMemorySecureStorage::kDelete,
       [](KeychainStorageImpl& k) { return k.delete_("wallet_mnemonic_w1"); },
       "SecureStorageException: Failed to delete key: wallet_mnemonic_w1 (caused by: SecureStorageException: "
       "Failed to delete wallet_mnemonic_w1 (caused by: disk full))"},
      {"a locked write", 0, [](KeychainStorageImpl& k) { return k.setMnemonic("w1", host::secretText("a phrase")); },
       "SecureStorageException: Failed to write key: wallet_mnemonic_w1 (caused by: SecureStorageException: Failed "
       "to write wallet_mnemonic_w1: the keychain is locked (caused by: null))",
       true},
      {"a locked read", 0, [](KeychainStorageImpl& k) { return keychainReadOnly(k, "w1"); },
       "SecureStorageException: Failed to read key: wallet_mnemonic_w1 (caused by: SecureStorageException: Failed "
       "to read wallet_mnemonic_w1: the keychain is locked (caused by: null))",
       true},
      {"a locked delete", 0, [](KeychainStorageImpl& k) { return k.delete_("wallet_mnemonic_w1"); },
       "SecureStorageException: Failed to delete key: wallet_mnemonic_w1 (caused by: SecureStorageException: "
       "Failed to delete wallet_mnemonic_w1: the keychain is locked (caused by: null))",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
    // Both stores are declared before the keychain that refers to them, so they outlive it.
    host::InMemorySecureStorage store;
    host::InMemorySecureStorage older;
    // Stored before the lock or the fault is set, since this write would be refused after either
    // the lock or the write fault.
    loop->runUntilComplete(store.setString("wallet_mnemonic_w1", host::secretText("stored phrase")));
    if (c.locked) {
      store.setLocked(true);
    } else {
      store.failOn("wallet_mnemonic_w1", c.failing, "disk full");
    }
    KeychainStorageImpl keychain(store, older);
    // Kept as a pointer because the checks below need the exception itself, with its causes, and
    // not just its text.
    std::exception_ptr failure;
    try {
      loop->runUntilComplete(c.act(keychain));
    } catch (...) {
      failure = std::current_exception();
    }
    // An operation that wrongly succeeds gives "no failure", which equals none of the expected
    // errors, so it fails the case. The locked check below is then made on a null pointer.
    const std::string error = failure ? errorText(failure) : "no failure";
    EXPECT_EQ(error, c.error);
    // Compared in both directions: the keychain's wrapping must not hide a lock, and a disk fault
    // must not be taken for one.
    EXPECT_EQ(host::isSecureStorageLocked(failure), c.locked);
    // A read that failed is never a missing key: locked, or could not be read.
    if (c.failing == host::InMemorySecureStorage::kGet) EXPECT_TRUE(host::isSecureStorageUnreadable(failure));
    // The stored value and the value being written both contain "phrase", and no expected message
    // does, so a secret that leaked into the error text is caught here.
    EXPECT_EQ(error.find("phrase"), std::string::npos);
    // The lock and the faults are lifted first, or the read below could fail. It then shows that
    // the refused write or delete left the old value in place.
    store.setLocked(false);
    store.clearAllFaults();
    EXPECT_EQ(KeychainHarness::text(loop->runUntilComplete(store.getString("wallet_mnemonic_w1"))), "stored phrase");
  }
}

// The keychain wraps a store's failure in a message of its own, but the service does not: the
// expected text has the store's message and its cause, with nothing around them.
TEST(KeychainStorage, TheServicePassesTheStoresFailureUnchanged) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  host::InMemorySecureStorage store;
  store.failOn("k", host::InMemorySecureStorage::kSet, "disk full");
  SecureStorageService service(store);
  EXPECT_EQ(keychainFailureOf(*loop, service.setEntry("k", host::secretText("v"))),
            "SecureStorageException: Failed to write k (caused by: disk full)");
}

TEST(KeychainStorage, DeleteWalletKeysGoesOnPastAFailedDelete) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  host::InMemorySecureStorage store;
  host::InMemorySecureStorage older;
  // The deleters do nothing because the stores live on the stack. They are declared before the
  // harness and must stay so, as it refers to them until it is destroyed. Keeping the concrete
  // type at hand lets the test set faults on them.
  KeychainHarness h(*loop, {std::shared_ptr<host::SecureStorage>(&store, [](auto*) {}),
                            std::shared_ptr<host::SecureStorage>(&older, [](auto*) {})});
  h.fill(store, {{"wallet_mnemonic_w1", "p"}, {"wallet_xpriv_w1", "x"}, {"wallet_wif_w1", "w"}});
  // In the order of walletKeyNames the failing key stands between the other two: the WIF comes
  // before it and the recovery phrase after it. Both being gone shows that the work continues past
  // the failure.
  store.failOn("wallet_xpriv_w1", host::InMemorySecureStorage::kDelete);
  EXPECT_EQ(keychainFailureOf(*loop, h.keychain().deleteWalletKeys("w1")), "no failure");
  EXPECT_EQ(h.contents(store), (Entries{{"wallet_xpriv_w1", "x"}}));

  // What stayed is answered by name, with the failure that kept it.
  h.fill(store, {{"wallet_lockkeys_w1", "l"}, {"quillmoor_import_path_w1", "m"}});
  // The fault on wallet_xpriv_w1 from above is still set, so the next call meets two keys that
  // cannot be deleted and one, wallet_lockkeys_w1, that can.
  store.failOn("quillmoor_import_path_w1", host::InMemorySecureStorage::kDelete, "locked");
  const std::vector<KeychainStorageImpl::KeyLeft> left = h.run(h.keychain().deleteWalletKeys("w1"));
  // ASSERT ends the test here if the count is wrong, because the lines below index both elements.
  ASSERT_EQ(left.size(), 2u);
  // The keys left come in the order of walletKeyNames, where the xpriv entry is second and the
  // import path is last.
  EXPECT_EQ(left[0].key, "wallet_xpriv_w1");
  EXPECT_EQ(left[1].key, "quillmoor_import_path_w1");
  EXPECT_EQ(errorText(left[1].failure),
            "SecureStorageException: Failed to delete key: quillmoor_import_path_w1 (caused by: "
            "SecureStorageException: Failed to delete quillmoor_import_path_w1 (caused by: locked))");
  EXPECT_EQ(h.contents(store), (Entries{{"quillmoor_import_path_w1", "m"}, {"wallet_xpriv_w1", "x"}}));
}

TEST(KeychainStorage, TheWalletKeyNamesAreEveryEntryOfOneWallet) {
  // The id is appended as it stands, hyphen included. Comparing vectors fixes the order as well as
  // the names, so adding or moving a per-wallet key has to be matched here.
  EXPECT_EQ(KeychainStorageImpl::walletKeyNames("w-7"),
            (std::vector<std::string>{"wallet_wif_w-7", "wallet_xpriv_w-7", "wallet_xpub_w-7", "wallet_mnemonic_w-7",
                                      "wallet_passphrase_w-7", "wallet_hdpubkey_w-7", "wallet_lockkeys_w-7",
                                      "wallet_private_key_w-7", "quillmoor_import_mnemonic_w-7",
                                      "quillmoor_import_passphrase_w-7", "quillmoor_import_path_w-7"}));
}

TEST(KeychainStorage, AMoveThatFailsMidwayKeepsWhatMovedAndGoesOnLater) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  host::InMemorySecureStorage store;
  host::InMemorySecureStorage older;
  KeychainHarness h(*loop, {std::shared_ptr<host::SecureStorage>(&store, [](auto*) {}),
                            std::shared_ptr<host::SecureStorage>(&older, [](auto*) {})});
  h.fill(older, {{"k1", "v1"}, {"k2", "v2"}, {"k3", "v3"}});
  // The middle one of three keys fails, which leaves one entry already moved before it and one not
  // yet reached after it.
  store.failOn("k2", host::InMemorySecureStorage::kSet, "keychain locked");

  EXPECT_EQ(keychainFailureOf(*loop, h.keychain().moveKeysFromOldAppleStore()),
            "SecureStorageException: Failed to write key: k2 (caused by: SecureStorageException: Failed to write k2 "
            "(caused by: keychain locked))");
  EXPECT_EQ(h.contents(store), (Entries{{"k1", "v1"}}));
  // k1 is gone from the older store although the move failed later. Each entry is written and its
  // old copy deleted before the next one is tried, so an interruption leaves every value in at
  // least one store.
  EXPECT_EQ(h.contents(older), (Entries{{"k2", "v2"}, {"k3", "v3"}}));

  store.clearAllFaults();
  // Counts this run alone: k2 and k3 are moved now, while k1 left the older store in the first run
  // and is not met again.
  EXPECT_EQ(h.run(h.keychain().moveKeysFromOldAppleStore()), 2);
  EXPECT_EQ(h.contents(store), (Entries{{"k1", "v1"}, {"k2", "v2"}, {"k3", "v3"}}));
  EXPECT_EQ(h.contents(older), Entries{});
  EXPECT_EQ(h.run(h.keychain().moveKeysFromOldAppleStore()), 0);
}

TEST(KeychainStorage, AnOldCopyThatCannotBeDeletedEndsTheMoveNamingTheKey) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  host::InMemorySecureStorage store;
  host::InMemorySecureStorage older;
  KeychainStorageImpl keychain(store, older);
  loop->runUntilComplete(older.setString("k1", host::secretText("v1")));
  // The write to the current store succeeds and only the delete from the older one fails, so the
  // value is in both stores when the move stops.
  older.failOn("k1", host::InMemorySecureStorage::kDelete, "denied");
  EXPECT_EQ(keychainFailureOf(*loop, keychain.moveKeysFromOldAppleStore()),
            "SecureStorageException: Failed to delete key: k1 (caused by: SecureStorageException: Failed to delete "
            "k1 (caused by: denied))");
  // Written before the old copy could go: the next run keeps it and counts
  // nothing new.
  older.clearAllFaults();
  EXPECT_EQ(loop->runUntilComplete(keychain.moveKeysFromOldAppleStore()), 0);
  // Read from the current store itself: the value survived both the move that stopped and the one
  // that finished it.
  EXPECT_EQ(KeychainHarness::text(loop->runUntilComplete(store.getString("k1"))), "v1");
}

TEST(KeychainStorage, WithDefaultsWorksOverTheStoreAndHasNothingToMove) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  host::InMemorySecureStorage store;
  KeychainStorageImpl keychain = KeychainStorageImpl::withDefaults(store);
  loop->runUntilComplete(keychain.setWIF("w1", host::secretText("wif")));
  // The entry just written is in the store and still the answer is 0, so a keychain made this way
  // does not take its own entries for old ones to move.
  EXPECT_EQ(loop->runUntilComplete(keychain.moveKeysFromOldAppleStore()), 0);
  EXPECT_EQ(KeychainHarness::text(loop->runUntilComplete(store.getString("wallet_wif_w1"))), "wif");
  // A second instance over the same store sees the same entries.
  KeychainStorageImpl other = KeychainStorageImpl::withDefaults(store);
  EXPECT_EQ(KeychainHarness::text(loop->runUntilComplete(other.getWIF("w1"))), "wif");
}

}  // namespace
}  // namespace qm::app
