/*
 * Drives the restore page's model over a real restore service and backup files made for each case,
 * then checks the stage, the texts, the port calls and the folders left on disk.
 * restoreSourceBackup() makes a sealed file from databases of its own, and the byte helpers turn
 * such a file into an unsealed one or one with an extra entry. RestorePage connects the model to a
 * rig and records what the ports receive. The table test gives each case a new rig and page, runs
 * its act and then its check; a second test covers the entry size limit.
 */
#include "app/ui/wallet/model/backup_restore_screen.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/error_text.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/services/backup_cipher.h"
#include "app/services/zip_test_support.h"
#include "app/ui/wallet/model/vault_backup_test_support.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

namespace fs = std::filesystem;
using testing::VaultRig;

// A wallet to put into a source backup; the id names both its metadata row and its phrase in the
// keychain.
struct SourceWallet {
  std::string id;
  std::string name;
};

// A backup made by the backup service on another device (databases of its
// own) for the identity of `phrase`, holding `wallets` with their keys and
// `contactCount` contacts.
std::string restoreSourceBackup(VaultRig& rig, const char* phrase, std::optional<std::string> network,
                                const std::vector<SourceWallet>& wallets, int contactCount) {
  // Counts calls across the whole test program, so each source has its own folder, database names
  // and contact ids even when one case makes two backups.
  static int made = 0;
  const std::string tag = std::to_string(++made);
  const fs::path source = rig.root() / ("source" + tag);
  fs::create_directories(source);
  auto walletDb = db::Database::open({source.string(), "restore_source_wallet" + tag, app::DbService::walletSchemas()});
  auto identityDb =
      db::Database::open({source.string(), "restore_source_identity" + tag, app::DbService::identitySchemas()});
  // Both are handed to the service by address, so they are declared before it and outlive it.
  host::InMemorySecureStorage keychain;
  host::InMemoryPreferences preferences;
  for (const SourceWallet& w : wallets) {
    wallet::WalletMetadataEntity row;
    row.walletId = w.id;
    row.name = w.name;
    row.walletType = "hd";
    // The row gets a network even when the caller gives none; the manifest's network comes from
    // the createBackup() argument instead. This read must stay ahead of the std::move of network
    // below.
    row.network = network.value_or("regtest");
    row.createdAt = DateTime::utc(2026, 2, 1);
    row.lastAccessedAt = row.createdAt;
    row.confirmedBalance = "0";
    row.unconfirmedBalance = "0";
    wallet::walletMetadataEntitys(*walletDb).put(row);
    // The wallets' own phrase is the same whatever `phrase` is: that parameter decides the
    // identity the backup is made for, not the wallet keys.
    rig.run(keychain.setMnemonic(w.id, crypto::SecretBytes(crypto::textBytes(testing::kVaultOtherPhrase))));
  }
  for (int i = 0; i < contactCount; ++i) {
    app::Contact c;
    c.name = "c" + std::to_string(i);
    // With two contacts, the first call makes peer-1-0 and peer-1-1 and the second peer-2-0 and
    // peer-2-1, so contacts of different sources do not collide.
    c.peerId = "peer-" + tag + "-" + std::to_string(i);
    app::contacts(*identityDb).put(c);
  }
  app::WalletBackupService::Options options;
  options.walletDb = [walletDb] { return walletDb; };
  options.identityDb = [identityDb] { return identityDb; };
  options.keychain = &keychain;
  options.preferences = &preferences;
  options.documentsFolder = source / "documents";
  options.temporaryFolder = source / "tmp";
  app::WalletBackupService service(options);
  const std::shared_ptr<const app::IdentityAccount> account = rig.accountOf(phrase);
  std::string path = rig.run(service.createBackup(account->seedWords(), account->publicKey(), std::move(network), {}));
  // The backup file is written by now, and later steps need its path alone.
  walletDb->close();
  identityDb->close();
  return path;
}

// Binary mode and the stream buffer iterators keep every byte, whitespace included. A file that
// cannot be opened gives empty bytes, not an error.
Bytes restoreFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  return Bytes(text.begin(), text.end());
}

void restoreWriteBytes(const fs::path& path, const Bytes& bytes) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // can be read straight away.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The archive inside a sealed backup of this identity.
Bytes restoreUnsealed(VaultRig& rig, const std::string& sealedPath) {
  const Bytes sealed = restoreFileBytes(sealedPath);
  // Opens with the rig identity's phrase, so the sealed file must have been made with
  // kVaultPhrase.
  const crypto::SecretBytes archive =
      rig.run(app::BackupCipher::open(sealed, crypto::SecretBytes(crypto::textBytes(testing::kVaultPhrase))));
  // Copied out, because the secret buffer ends with this function.
  return Bytes(archive.view().begin(), archive.view().end());
}

// The archive with one more entry, written with libzip so the name is kept
// exactly as given.
Bytes restoreWithEntry(const Bytes& archive, const std::string& name, const std::string& content) {
  zip_error_t error;
  zip_error_init(&error);
  // Starts as an empty memory source; the archive is written into it before it is opened as a zip.
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close() drops the zip's reference to the source. This extra one keeps the buffer alive so
  // the result can be read afterwards.
  zip_source_keep(target);
  zip_source_begin_write(target);
  zip_source_write(target, archive.data(), archive.size());
  zip_source_commit_write(target);
  zip_t* zip = zip_open_from_source(target, 0, &error);
  EXPECT_NE(zip, nullptr);
  // The 0 tells libzip not to take ownership of the bytes. It reads them during zip_close(), so
  // content must stay alive until then.
  zip_source_t* entry = zip_source_buffer_create(content.data(), content.size(), 0, &error);
  // Returns the new entry's index, or -1 on failure. Without the overwrite flag a name already in
  // the archive fails too.
  EXPECT_GE(zip_file_add(zip, name.c_str(), entry, ZIP_FL_ENC_UTF_8), 0);
  // The new entry reaches target here, so the bytes must not be read earlier.
  EXPECT_EQ(zip_close(zip), 0);
  zip_error_fini(&error);
  return qm::app::testing::zipTargetBytes(target);
}

// Lists the extraction folders that still exist, which is how the tests see whether a backup was
// closed. A temporary folder that was never created counts as holding none.
std::vector<fs::path> restoreFolders(VaultRig& rig) {
  std::vector<fs::path> out;
  if (!fs::exists(rig.temporary())) return out;
  for (const auto& item : fs::directory_iterator(rig.temporary())) {
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    if (item.path().filename().string().rfind("restore_", 0) == 0) out.push_back(item.path());
  }
  return out;
}

// The arguments of one call to the staging port; RestorePage fills the fields in this order.
struct Staged {
  std::string path;
  std::string identity;
  // The wallets the review named, by id.
  std::vector<std::string> wallets;
};

// The page over a rig: the real restore service, a recording panel and
// recording block-list, get-started and staging ports.
struct RestorePage {
  // The port lambdas capture this, so the page must stay where it was built, and the rig must
  // outlive it.
  explicit RestorePage(VaultRig& rig, std::uint64_t maxEntryBytes = app::WalletRestoreService::kDefaultMaxEntryBytes)
      : rig(rig) {
    app::WalletRestoreService::Options options = rig.restoreOptions();
    options.identityDb = [this] {
      // The flag is read at each call, so a case can open a backup normally and make the database
      // fail for the restore alone.
      if (identityFails) throw StateError("Identity database not initialized.");
      return this->rig.identityDb;
    };
    options.maxEntryBytes = maxEntryBytes;
    WalletRestoreScreen::Deps deps;
    deps.restore = std::make_shared<app::WalletRestoreService>(std::move(options));
    // Reads the member at each call, so a case may switch identity after the page is built.
    deps.identity = [this] { return identity; };
    deps.network = [this] { return network; };
    deps.files = rig.files.get();
    deps.reloadBlockList = [this] {
      ++blockReloads;
      return makeReadyFuture();
    };
    deps.hideGetStarted = [this] {
      ++getStartedHidden;
      return makeReadyFuture();
    };
    deps.stage = [this](std::string path, std::string key, std::vector<std::string> wallets) {
      staged.push_back({std::move(path), std::move(key), std::move(wallets)});
      return makeReadyFuture();
    };
    deps.formats = [] { return testing::vaultFormats(); };
    identity = rig.identity;
    model = std::make_unique<WalletRestoreScreen>(std::move(deps), life.ref());
  }
  // Ends the lifetime before the model is destroyed, so a coroutine that resumes later sees that
  // the page is gone.
  ~RestorePage() { life.end(); }

  // Picks `path` in the open panel and runs until the opening ended.
  void pick(const std::string& path) {
    Future<void> picking = model->pick();
    // Lets pick() reach its wait on the panel, so the question has been asked before it is
    // answered.
    rig.settle();
    rig.files->answer(path);
    rig.run(picking);
  }
  void restore() { rig.run(model->restore()); }

  VaultRig& rig;
  std::shared_ptr<const app::IdentityAccount> identity;
  // Matches the "regtest" backups most cases make; a case with another network differs from it in
  // the backup.
  std::optional<std::string> network = "regtest";
  // Declared before model, so it is destroyed after it.
  Lifetime life;
  std::unique_ptr<WalletRestoreScreen> model;
  int blockReloads = 0;
  int getStartedHidden = 0;
  std::vector<Staged> staged;
  bool identityFails = false;
};

// Counts in the device's own database, which is separate from the sources', so a contact here was
// put there by a restore.
std::size_t restoredContacts(VaultRig& rig) { return app::contacts(*rig.identityDb).rows().query().findAll().size(); }

TEST(WalletRestoreScreenTest, OpensReviewsAndRestores) {
  const SourceWallet alpha{"11111111-1111-4111-8111-111111111111", "Alpha"};
  const SourceWallet beta{"22222222-2222-4222-8222-222222222222", "Beta"};
  // act and check are separate functions: a failed ASSERT leaves just the function it stands in,
  // so check still runs after act stopped early.
  struct Case {
    const char* name;
    std::function<void(VaultRig&, RestorePage&)> act;
    std::function<void(VaultRig&, RestorePage&)> check;
  };
  const Case cases[] = {
      {"another identity's backup: the locked text, back to pick",
       [](VaultRig& rig, RestorePage& page) {
         // The file is made for the other phrase while the page keeps the rig's own identity, so
         // the seal cannot open.
         page.pick(restoreSourceBackup(rig, testing::kVaultOtherPhrase, "regtest", {}, 1));
       },
       [](VaultRig& rig, RestorePage& page) {
         EXPECT_EQ(page.model->stage(), RestoreStage::pick);
         // Built from the exception itself through the same errorText() that pick() uses, so the
         // test does not repeat the wording.
         const std::string locked = l10n::errorText(testing::vaultFormats().words(),
                                                    app::BackupLockedException::otherIdentity());
         EXPECT_EQ(page.model->message(), locked);
         EXPECT_EQ(page.model->backup(), std::nullopt);
         EXPECT_TRUE(restoreFolders(rig).empty());
       }},
      {"an unsealed backup opens without the phrase, says so, and restores",
       [](VaultRig& rig, RestorePage& page) {
         const std::string sealed = restoreSourceBackup(rig, testing::kVaultPhrase, "regtest", {}, 2);
         const fs::path zip = rig.root() / "old.zip";
         restoreWriteBytes(zip, restoreUnsealed(rig, sealed));
         // Another identity is active: an unsealed file does not need it.
         page.identity = rig.accountOf(testing::kVaultOtherPhrase);
         page.pick(zip.string());
         ASSERT_EQ(page.model->stage(), RestoreStage::review);
         const RestoreReviewTexts texts = page.model->reviewTexts();
         EXPECT_EQ(texts.oldFormat, "Old format, not locked");
         // Opening and reviewing write no contacts; the two in the backup arrive with the restore
         // that follows.
         EXPECT_EQ(restoredContacts(rig), 0u);
         page.restore();
       },
       [](VaultRig& rig, RestorePage& page) {
         EXPECT_EQ(page.model->stage(), RestoreStage::done);
         EXPECT_EQ(restoredContacts(rig), 2u);
         EXPECT_EQ(page.model->report()->contacts, 2);
       }},
      {"an entry climbing out of the folder is refused and nothing lands outside",
       [](VaultRig& rig, RestorePage& page) {
         const std::string sealed = restoreSourceBackup(rig, testing::kVaultPhrase, "regtest", {}, 0);
         // Extraction folders lie directly in the temporary folder, so two steps up from one leads
         // out of the temporary folder altogether.
         const Bytes archive = restoreWithEntry(restoreUnsealed(rig, sealed), "../../escaped.json", "[]");
         // Sealed again with the right phrase, so the opening gets past the seal and it is the
         // entry's name that gets refused.
         const Bytes resealed = rig.run(app::BackupCipher::seal(
             archive, crypto::SecretBytes(crypto::textBytes(testing::kVaultPhrase)), loopNow()));
         const fs::path file = rig.root() / "climbing.olvanebackup";
         restoreWriteBytes(file, resealed);
         page.pick(file.string());
       },
       [](VaultRig& rig, RestorePage& page) {
         EXPECT_EQ(page.model->stage(), RestoreStage::pick);
         EXPECT_EQ(page.model->message(),
                   l10n::codeText(testing::vaultFormats().words(), app::ErrorCode::backupDamaged));
         // Looks both beside and inside the temporary folder, so a file that climbed one level
         // would be noticed as well.
         EXPECT_FALSE(fs::exists(rig.root() / "escaped.json"));
         EXPECT_FALSE(fs::exists(rig.temporary() / "escaped.json"));
         EXPECT_TRUE(restoreFolders(rig).empty());
       }},
      {"no network in the manifest counts as this one",
       [alpha](VaultRig& rig, RestorePage& page) {
         // Alpha is not on this device, so it is listed as missing once the absent network counts
         // as the same.
         page.pick(restoreSourceBackup(rig, testing::kVaultPhrase, std::nullopt, {alpha}, 0));
       },
       [](VaultRig&, RestorePage& page) {
         EXPECT_TRUE(page.model->sameNetwork());
         const std::vector<std::string> missing = {"Alpha"};
         EXPECT_EQ(page.model->missingWallets(), missing);
       }},
      {"another network: named, records restored, nothing staged, no reopen",
       [alpha](VaultRig& rig, RestorePage& page) {
         // Alpha is missing here too, but "main" against the page's "regtest" means the missing
         // wallets are not looked up, so the list stays empty.
         page.pick(restoreSourceBackup(rig, testing::kVaultPhrase, "main", {alpha}, 3));
         ASSERT_EQ(page.model->stage(), RestoreStage::review);
         const std::string network = l10n::networkText(testing::vaultFormats().words(), "main");
         EXPECT_NE(page.model->reviewTexts().outcome.find("on the " + network + " network"), std::string::npos)
             << page.model->reviewTexts().outcome;
         page.restore();
       },
       [](VaultRig& rig, RestorePage& page) {
         EXPECT_FALSE(page.model->sameNetwork());
         EXPECT_TRUE(page.model->missingWallets().empty());
         EXPECT_EQ(page.model->stage(), RestoreStage::done);
         EXPECT_EQ(restoredContacts(rig), 3u);
         EXPECT_TRUE(page.staged.empty());
         EXPECT_FALSE(page.model->waitsForNextStart());
         // The reload and the hiding run once even though no wallet is staged: they follow the
         // records, not the wallets.
         EXPECT_EQ(page.blockReloads, 1);
         EXPECT_EQ(page.getStartedHidden, 1);
       }},
      {"all wallets here: already here, nothing staged",
       [alpha](VaultRig& rig, RestorePage& page) {
         // Put on the device before the pick, because the missing wallets are worked out while the
         // backup opens, not when the restore runs.
         rig.wallet(alpha.id, alpha.name);
         page.pick(restoreSourceBackup(rig, testing::kVaultPhrase, "regtest", {alpha}, 0));
         EXPECT_EQ(page.model->reviewTexts().outcome,
                   "Contacts, payments and payment keys come back now. The backup's wallets are already on this "
                   "device, so they stay as they are. Nothing here is replaced.");
         page.restore();
       },
       [](VaultRig&, RestorePage& page) {
         EXPECT_TRUE(page.staged.empty());
         EXPECT_FALSE(page.model->waitsForNextStart());
       }},
      {"some missing: named, staged for the active identity, the reopen box",
       [alpha, beta](VaultRig& rig, RestorePage& page) {
         rig.wallet(alpha.id, alpha.name);
         page.pick(restoreSourceBackup(rig, testing::kVaultPhrase, "regtest", {alpha, beta}, 0));
         const RestoreReviewTexts texts = page.model->reviewTexts();
         EXPECT_NE(texts.outcome.find("the next time you open Quillmoor: Beta."), std::string::npos) << texts.outcome;
         // The wallets row lists everything in the backup, here both names, while the outcome
         // above names just Beta, the one this device lacks.
         EXPECT_EQ(texts.facts[0].value, "Alpha, Beta");
         EXPECT_EQ(texts.oldFormat, std::nullopt);
         page.restore();
       },
       [beta](VaultRig& rig, RestorePage& page) {
         ASSERT_EQ(page.staged.size(), 1u);
         EXPECT_EQ(page.staged[0].path, *page.model->path());
         EXPECT_EQ(page.staged[0].identity, rig.identity->publicKey());
         // Only the wallet the review named comes back.
         EXPECT_EQ(page.staged[0].wallets, std::vector<std::string>{beta.id});
         EXPECT_TRUE(page.model->waitsForNextStart());
         EXPECT_EQ(page.model->stage(), RestoreStage::done);
       }},
      {"a wallet deleted here counts as missing",
       [alpha](VaultRig& rig, RestorePage& page) {
         rig.wallet(alpha.id, alpha.name, true, true);
         page.pick(restoreSourceBackup(rig, testing::kVaultPhrase, "regtest", {alpha}, 0));
       },
       [](VaultRig&, RestorePage& page) {
         const std::vector<std::string> missing = {"Alpha"};
         EXPECT_EQ(page.model->missingWallets(), missing);
       }},
      {"leaving from the review removes the extracted folder",
       [](VaultRig& rig, RestorePage& page) {
         page.pick(restoreSourceBackup(rig, testing::kVaultPhrase, "regtest", {}, 0));
         ASSERT_EQ(page.model->stage(), RestoreStage::review);
         EXPECT_EQ(restoreFolders(rig).size(), 1u);
         // Ended first, as when a page leaves, and then the model's destructor closes the backup.
         page.life.end();
         page.model.reset();
         // The destructor does not wait for the closing, so the loop must run before the folder is
         // looked for. check must not touch the model, which is gone.
         rig.settle();
       },
       [](VaultRig& rig, RestorePage&) { EXPECT_TRUE(restoreFolders(rig).empty()); }},
      {"another file closes the one opened before",
       [](VaultRig& rig, RestorePage& page) {
         page.pick(restoreSourceBackup(rig, testing::kVaultPhrase, "regtest", {}, 0));
         // Copied now, because the second pick replaces the backup this path comes from.
         const fs::path first = page.model->backup()->folder();
         // A later moment, so the next folder has a name of its own.
         rig.loop->advance(Duration::seconds(1));
         page.pick(restoreSourceBackup(rig, testing::kVaultPhrase, "regtest", {}, 1));
         // No settling is needed: pick() waits for the earlier backup to close before it opens the
         // next.
         EXPECT_FALSE(fs::exists(first));
       },
       [](VaultRig& rig, RestorePage& page) {
         EXPECT_EQ(page.model->stage(), RestoreStage::review);
         // The folder left is the second backup's, still open under review.
         EXPECT_EQ(restoreFolders(rig).size(), 1u);
       }},
      {"a failing restore goes back to the review with its sentence",
       [](VaultRig& rig, RestorePage& page) {
         page.pick(restoreSourceBackup(rig, testing::kVaultPhrase, "regtest", {}, 1));
         // Set after the opening, so the failure falls in restore() and leads back to the review,
         // not to the pick stage.
         page.identityFails = true;
         page.restore();
       },
       [](VaultRig&, RestorePage& page) {
         EXPECT_EQ(page.model->stage(), RestoreStage::review);
         // Stops here when there is no message, because the next line dereferences it.
         ASSERT_TRUE(page.model->message());
         // Checks the opening words alone, so whatever the error adds after them does not matter.
         EXPECT_EQ(page.model->message()->rfind("The restore failed.", 0), 0u) << *page.model->message();
         EXPECT_EQ(page.model->report(), std::nullopt);
       }},
      {"a cancelled panel changes nothing",
       [](VaultRig& rig, RestorePage& page) {
         // Calls the model directly, because the page's own pick() helper answers with a path and
         // cannot cancel.
         Future<void> picking = page.model->pick();
         rig.settle();
         rig.files->answer(std::nullopt);
         rig.run(picking);
       },
       [](VaultRig& rig, RestorePage& page) {
         EXPECT_EQ(page.model->stage(), RestoreStage::pick);
         EXPECT_EQ(page.model->message(), std::nullopt);
         // An ASSERT, since the lines below index the first request.
         ASSERT_EQ(rig.files->requests.size(), 1u);
         EXPECT_EQ(rig.files->requests[0].title, "Choose a backup");
         // The backups' own endings, the older unsealed form among them.
         ASSERT_EQ(rig.files->requests[0].filters.size(), 1u);
         EXPECT_EQ(rig.files->requests[0].filters[0].label, "Quillmoor backups");
         EXPECT_EQ(rig.files->requests[0].filters[0].patterns, (std::vector<std::string>{"*.olvanebackup", "*.zip"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VaultRig rig;
    // Declared after the rig it refers to, so it is destroyed first.
    RestorePage page(rig);
    c.act(rig, page);
    c.check(rig, page);
  }
}

// An entry larger than the service allows is refused with its error's text.
TEST(WalletRestoreScreenTest, AnEntryOverTheLimitIsRefused) {
  VaultRig rig;
  // Lowers the limit for one entry to 64 bytes, in place of the service's default.
  RestorePage page(rig, 64);
  page.pick(restoreSourceBackup(rig, testing::kVaultPhrase, "regtest", {{"33333333-3333-4333-8333-333333333333", "Big"}}, 4));
  EXPECT_EQ(page.model->stage(), RestoreStage::pick);
  EXPECT_EQ(page.model->message(), l10n::codeText(testing::vaultFormats().words(), app::ErrorCode::backupDamaged));
  // The opening itself failed, so the model never held a backup to close; the service has to
  // remove what it had unpacked.
  EXPECT_TRUE(restoreFolders(rig).empty());
}

}  // namespace
}  // namespace qm::ui
