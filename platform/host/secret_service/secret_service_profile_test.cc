// Profiles side by side in one real Secret Service: the private session bus
// with an unlocked gnome-keyring-daemon that scripts/test starts and names
// in QM_TEST_SECRET_SERVICE_BUS (never the desktop's own keychain; without
// it the tests are skipped by name). The usual profile's store and the
// stores of two other profiles write the same keys; what one writes, lists
// or erases the others never see, and the usual store reads and writes its
// items exactly as it always did.

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/host/atomic_file.h"
#include "platform/host/folders.h"
#include "platform/host/secret_service/desktop_secure_storage.h"
#include "platform/host/secret_service/secret_service_secure_storage.h"
#include "testing/private_keyring.h"
#include "testing/removed_at_exit.h"

namespace qm::host {
namespace {

// Profiles of this run's own: a search reaches every keyring of the
// service, so fixed names would meet the items of another copy of these
// tests running at once.
const std::string kProfileA = crypto::uuidV4();
const std::string kProfileB = crypto::uuidV4();

#define QM_NEEDS_PRIVATE_SECRET_SERVICE()                                                              \
  if (!qm::testing::usePrivateSecretService()) {                                                       \
    GTEST_SKIP() << "no private Secret Service bus (scripts/test starts one and sets "                 \
                    "QM_TEST_SECRET_SERVICE_BUS)";                                                     \
  }

// The schema the program wrote every item under before profiles had names
// of their own, as it wrote it: what a keychain of an earlier start holds.
const SecretSchema* profileTestEarlierSchema() {
  static const SecretSchema schema = {
      "org.quillmoor.SecureStorage",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The labels and attributes of the keychain's items of the usual schema
// under `key`, read with libsecret alone (no schema name matched, so items of
// every schema with that key are found).
std::vector<std::map<std::string, std::string>> profileTestItemsWithKey(const std::string& key) {
  std::vector<std::map<std::string, std::string>> out;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
  if (service == nullptr) return out;
  GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(query, const_cast<gchar*>("key"), const_cast<gchar*>(key.c_str()));
  GList* found = secret_service_search_sync(service, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(query);
  EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
  if (error != nullptr) g_error_free(error);
  for (GList* item = found; item != nullptr; item = item->next) {
    std::map<std::string, std::string> row;
    GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(item->data));
    GHashTableIter at;
    gpointer name = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&at, attributes);
    while (g_hash_table_iter_next(&at, &name, &value)) {
      row[static_cast<const char*>(name)] = static_cast<const char*>(value);
    }
    g_hash_table_unref(attributes);
    gchar* label = secret_item_get_label(SECRET_ITEM(item->data));
    row["(label)"] = label != nullptr ? label : "";
    g_free(label);
    out.push_back(std::move(row));
  }
  g_list_free_full(found, g_object_unref);
  g_object_unref(service);
  return out;
}

class SecretServiceProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_NEEDS_PRIVATE_SECRET_SERVICE();
    // The usual profile's items are every test program's.
    turn_.emplace(*qm::testing::usePrivateSecretService());
    ASSERT_EQ(loop_->runUntilComplete(SecretServiceSecureStorage::probe()), std::nullopt)
        << "the private Secret Service does not answer";
    stores_ = {{"usual", SecretServiceSecureStorage::create()},
               {"profile A", SecretServiceSecureStorage::create(kProfileA)},
               {"profile B", SecretServiceSecureStorage::create(kProfileB)}};
    clearAll();
  }
  void TearDown() override { clearAll(); }

  void clearAll() {
    for (auto& [name, store] : stores_) loop_->runUntilComplete(store->deleteWithPrefix(""));
  }
  std::optional<std::string> read(SecureStorage& store, const std::string& key) {
    std::optional<crypto::SecretBytes> value = loop_->runUntilComplete(store.getString(key));
    if (!value) return std::nullopt;
    return std::string(secretTextView(*value));
  }
  std::vector<std::string> list(SecureStorage& store, const std::string& prefix = "") {
    return loop_->runUntilComplete(store.listKeys(prefix));
  }
  void write(SecureStorage& store, const std::string& key, const std::string& value) {
    loop_->runUntilComplete(store.setString(key, secretText(value)));
  }

  std::optional<qm::testing::PrivateServiceTurn> turn_;
  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  std::vector<std::pair<std::string, std::shared_ptr<SecretServiceSecureStorage>>> stores_;
};

// Each store in turn writes over, erases one entry of and then clears every
// entry it has, while the other two hold entries under the same keys.
TEST_F(SecretServiceProfileTest, WhatOneProfileWritesListsOrErasesTheOthersNeverSee) {
  struct Case {
    const char* name;
    std::size_t actor;
  };
  const Case cases[] = {{"the usual profile acts", 0}, {"profile A acts", 1}, {"profile B acts", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearAll();
    // The same keys everywhere, each store's own values; one key of its own.
    for (std::size_t i = 0; i < stores_.size(); ++i) {
      const auto& [name, store] = stores_[i];
      write(*store, "pending_wallet_imports", "imports of " + name);
      write(*store, "wallet_password_hash", "password of " + name);
      write(*store, "identity_" + std::to_string(i), "identity of " + name);
    }
    std::vector<std::vector<std::string>> listedBefore;
    for (auto& [name, store] : stores_) listedBefore.push_back(list(*store));

    SecretServiceSecureStorage& actor = *stores_[c.actor].second;
    const std::string& actorName = stores_[c.actor].first;
    write(actor, "wallet_password_hash", "changed by " + actorName);
    EXPECT_EQ(read(actor, "wallet_password_hash"), "changed by " + actorName);
    for (std::size_t i = 0; i < stores_.size(); ++i) {
      const auto& [name, store] = stores_[i];
      EXPECT_EQ(list(*store), listedBefore[i]) << name << " lists what it listed";
      if (i == c.actor) continue;
      EXPECT_EQ(read(*store, "wallet_password_hash"), "password of " + name) << name;
      EXPECT_EQ(read(*store, "pending_wallet_imports"), "imports of " + name) << name;
    }

    loop_->runUntilComplete(actor.delete_("pending_wallet_imports"));
    EXPECT_EQ(read(actor, "pending_wallet_imports"), std::nullopt);
    loop_->runUntilComplete(actor.deleteWithPrefix("identity_"));
    EXPECT_EQ(list(actor), std::vector<std::string>{"wallet_password_hash"});
    for (std::size_t i = 0; i < stores_.size(); ++i) {
      if (i == c.actor) continue;
      const auto& [name, store] = stores_[i];
      EXPECT_EQ(read(*store, "pending_wallet_imports"), "imports of " + name) << name;
      EXPECT_EQ(list(*store, "identity_"), (std::vector<std::string>{listedBefore[i][0]})) << name;
    }

    loop_->runUntilComplete(actor.deleteWithPrefix(""));
    EXPECT_TRUE(list(actor).empty());
    for (std::size_t i = 0; i < stores_.size(); ++i) {
      if (i == c.actor) continue;
      EXPECT_EQ(list(*stores_[i].second), listedBefore[i]) << stores_[i].first;
    }
  }
}

TEST_F(SecretServiceProfileTest, TheUsualProfileKeepsItsItemsAsTheyWereWritten) {
  // An entry as an earlier start wrote it.
  const std::string earlier = "wallet_wif_before-profiles";
  SecretValue* secret = secret_value_new("L1earlier", -1, "text/plain");
  GError* error = nullptr;
  secret_password_store_binary_sync(profileTestEarlierSchema(), SECRET_COLLECTION_DEFAULT,
                                    ("Quillmoor: " + earlier).c_str(), secret, nullptr, &error, "key",
                                    earlier.c_str(), nullptr);
  secret_value_unref(secret);
  ASSERT_EQ(error, nullptr) << error->message;

  SecretServiceSecureStorage& usual = *stores_[0].second;
  EXPECT_EQ(read(usual, earlier), "L1earlier");
  EXPECT_EQ(list(usual), std::vector<std::string>{earlier});
  for (std::size_t i = 1; i < stores_.size(); ++i) {
    EXPECT_EQ(read(*stores_[i].second, earlier), std::nullopt) << stores_[i].first;
    EXPECT_TRUE(list(*stores_[i].second).empty()) << stores_[i].first;
  }

  // What the usual store writes is the item it always wrote: one attribute
  // besides the schema's name, and the same label.
  write(usual, "active_identity_pubkey", "02ab");
  write(*stores_[1].second, "active_identity_pubkey", "03cd");
  const std::vector<std::map<std::string, std::string>> items = profileTestItemsWithKey("active_identity_pubkey");
  ASSERT_EQ(items.size(), 2u);
  const std::map<std::string, std::string> usualItem = {{"(label)", "Quillmoor: active_identity_pubkey"},
                                                        {"key", "active_identity_pubkey"},
                                                        {"xdg:schema", "org.quillmoor.SecureStorage"}};
  const std::map<std::string, std::string> profileItem = {{"(label)", "Quillmoor: active_identity_pubkey"},
                                                          {"key", "active_identity_pubkey"},
                                                          {"profile", kProfileA},
                                                          {"xdg:schema", "org.quillmoor.ProfileSecureStorage"}};
  EXPECT_TRUE((items[0] == usualItem && items[1] == profileItem) || (items[1] == usualItem && items[0] == profileItem));

  // An erase of the usual profile reaches the earlier item and only that.
  loop_->runUntilComplete(usual.delete_(earlier));
  EXPECT_TRUE(profileTestItemsWithKey(earlier).empty());
  EXPECT_EQ(read(*stores_[1].second, "active_identity_pubkey"), "03cd");
}

TEST(SecretServiceProfileNameTest, AProfileNeedsANameOfText) {
  EXPECT_THROW(SecretServiceSecureStorage::create(std::string()), SecureStorageException);
  EXPECT_THROW(SecretServiceSecureStorage::create(std::string("a\xff", 2)), SecureStorageException);
  EXPECT_EQ(SecretServiceSecureStorage::create()->profile(), std::nullopt);
  EXPECT_EQ(SecretServiceSecureStorage::create(kProfileA)->profile(), kProfileA);
}

// The program's own opening of the keychain for the usual profile and for
// two --documents profiles, each in a folder of its own, over the one
// private Secret Service.
class DesktopProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_NEEDS_PRIVATE_SECRET_SERVICE();
    turn_.emplace(*qm::testing::usePrivateSecretService());
    char pattern[] = "/tmp/qm_desktop_profiles_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    qm::testing::removeAtExit(root_.string());
    clear();
  }
  void TearDown() override {
    if (root_.empty()) return;
    clear();
    std::filesystem::remove_all(root_);
    qm::testing::forgetAtExit(root_.string());
  }

  Folders folders(const std::string& profile) {
    Folders::Overrides overrides;
    overrides.documents = root_ / profile;
    overrides.applicationSupport = root_ / profile / "application-support";
    overrides.temporary = root_ / profile / "temporary";
    return Folders::open(overrides);
  }
  DesktopSecureStorage open(const std::string& profile, bool separate) {
    DesktopSecureStorageOptions options;
    options.separateProfile = separate;
    const std::string config = (root_ / "config").string();
    EnvironmentLookup environment = [config](const std::string& name) -> std::optional<std::string> {
      if (name == "XDG_CONFIG_HOME") return config;
      return std::nullopt;
    };
    return loop_->runUntilComplete(openDesktopSecureStorage(folders(profile), options, environment));
  }
  std::filesystem::path nameFile(const std::string& profile) const {
    return root_ / profile / "application-support" / "secure_storage_profile";
  }
  std::optional<std::string> read(SecureStorage& store, const std::string& key) {
    std::optional<crypto::SecretBytes> value = loop_->runUntilComplete(store.getString(key));
    if (!value) return std::nullopt;
    return std::string(secretTextView(*value));
  }
  void clear() {
    for (const std::string& kept : kept_) {
      loop_->runUntilComplete(SecretServiceSecureStorage::create(kept)->deleteWithPrefix(""));
    }
    loop_->runUntilComplete(SecretServiceSecureStorage::create()->deleteWithPrefix(""));
  }

  std::optional<qm::testing::PrivateServiceTurn> turn_;
  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  std::filesystem::path root_;
  std::vector<std::string> kept_;
};

TEST_F(DesktopProfileTest, EachDocumentsProfileKeepsItsOwnSecretsAcrossStarts) {
  struct Case {
    const char* name;
    bool separate;
  };
  const Case cases[] = {{"usual", false}, {"first", true}, {"second", true}};
  std::vector<DesktopSecureStorage> opened;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened.push_back(open(c.name, c.separate));
    EXPECT_EQ(opened.back().kind, DesktopSecureStorageKind::secretService);
    EXPECT_EQ(opened.back().profile.has_value(), c.separate);
    EXPECT_EQ(std::filesystem::exists(nameFile(c.name)), c.separate);
    if (opened.back().profile) kept_.push_back(*opened.back().profile);
    loop_->runUntilComplete(opened.back().storage->setString("wallet_password_hash", secretText(c.name)));
  }
  ASSERT_EQ(kept_.size(), 2u);
  EXPECT_NE(kept_[0], kept_[1]);
  // Started again, each finds its own entry and only that.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    DesktopSecureStorage again = open(cases[i].name, cases[i].separate);
    EXPECT_EQ(again.profile, opened[i].profile);
    EXPECT_EQ(read(*again.storage, "wallet_password_hash"), cases[i].name);
    EXPECT_EQ(loop_->runUntilComplete(again.storage->listKeys("")), std::vector<std::string>{"wallet_password_hash"});
  }
  // A profile's folder moved elsewhere keeps its name, and so its entries.
  std::filesystem::rename(root_ / "first", root_ / "moved");
  EXPECT_EQ(read(*open("moved", true).storage, "wallet_password_hash"), "first");
}

TEST_F(DesktopProfileTest, AProfileThatChoseTheKeychainBeforeNamesKeepsReachingItsEntries) {
  // The usual profile's entry, which such a profile wrote and read then.
  loop_->runUntilComplete(
      SecretServiceSecureStorage::create()->setString("pending_wallet_imports", secretText("[\"w-1\"]")));
  Folders earlier = folders("earlier");
  writeFileAtomically(earlier.applicationSupport() / "secure_storage_backend", crypto::textBytes("secret_service\n"),
                      0600);
  DesktopSecureStorage opened = open("earlier", true);
  EXPECT_EQ(opened.kind, DesktopSecureStorageKind::secretService);
  EXPECT_EQ(opened.profile, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(nameFile("earlier"))) << "no name is made up for entries already kept";
  EXPECT_EQ(read(*opened.storage, "pending_wallet_imports"), "[\"w-1\"]");
}

}  // namespace
}  // namespace qm::host
