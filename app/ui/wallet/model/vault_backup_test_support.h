/*
 * Builds a VaultRig whose clock, folders, databases, keychain and identity are ready once its
 * constructor returns, so a test can fill it and hand its options to the backup or restore
 * service. Everything asynchronous goes through the one virtual loop: the helpers run a future to
 * its end on it and return plain values. The rows written by wallet() and contact(), the keychain
 * and the preferences are the same objects that both option sets point at, so what one service
 * leaves behind the other can read. The option sets refer back to the rig, which therefore has to
 * outlive any service built from them.
 */
#pragma once

// The rig of the back-up and restore pages' model tests: a virtual loop, a
// temporary folder with the documents and temporary folders, wallet and
// identity databases filled through their collections, an in-memory
// keychain and preferences, identities from fixed phrases, a recording file
// panel, a snack queue and English formats.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/models/contact.h"
#include "app/models/db_service.h"
#include "app/services/identity_account.h"
#include "app/services/wallet_backup_service.h"
#include "app/services/wallet_restore_service.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::ui::testing {

// Phrase of the rig's own identity. Stored wallets get kVaultOtherPhrase instead, so a test can
// tell the two secrets apart.
inline const char* const kVaultPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
inline const char* const kVaultOtherPhrase =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

// The language has to be one with a catalogue, because the result of the lookup is dereferenced at
// once.
inline l10n::Formats vaultFormats(const std::string& language = "en") {
  return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
}

struct VaultRig {
  // The loop must exist before the body runs, since accountOf() drives it to derive the identity.
  // The backups folder is not created here, so a test can start without one.
  VaultRig()
      : loop(EventLoop::createVirtual(DateTime::utc(2026, 3, 1, 12, 0, 0))),
        keychain(std::make_shared<host::InMemorySecureStorage>()),
        preferences(std::make_shared<host::InMemoryPreferences>()),
        files(std::make_shared<FakeFilePanels>()),
        snacks(SnackQueue::create()) {
    std::filesystem::create_directories(documents());
    std::filesystem::create_directories(temporary());
    walletDb = db::Database::open({dir.path(), "vault_wallet", app::DbService::walletSchemas()});
    identityDb = db::Database::open({dir.path(), "vault_identity", app::DbService::identitySchemas()});
    identity = accountOf(kVaultPhrase);
  }
  // Work still queued on the loop may use the databases, so it gets virtual time to finish before
  // they are closed.
  ~VaultRig() {
    loop->advanceUntilIdle(Duration::seconds(5));
    walletDb->close();
    identityDb->close();
  }

  std::filesystem::path root() const { return dir.path(); }
  std::filesystem::path documents() const { return root() / "documents"; }
  std::filesystem::path temporary() const { return root() / "tmp"; }
  std::filesystem::path backupsFolder() const { return documents() / "backups"; }

  // Blocks on the loop until the account is derived, so it must not be called from code the loop
  // is already running.
  std::shared_ptr<const app::IdentityAccount> accountOf(const char* phrase) {
    Future<app::IdentityAccount> making = app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(phrase)));
    return std::make_shared<const app::IdentityAccount>(loop->runUntilComplete(making));
  }

  app::WalletBackupService::Options backupOptions() {
    app::WalletBackupService::Options options;
    // The flag is read at each call, not when the options are built, so a test can set walletFails
    // after the service exists.
    options.walletDb = [this] {
      if (walletFails) throw StateError("Wallet database not initialized. Call openWalletDB() first.");
      return walletDb;
    };
    options.identityDb = [this] { return identityDb; };
    // Borrowed pointers: the rig keeps ownership of the keychain and the preferences.
    options.keychain = keychain.get();
    options.preferences = preferences.get();
    options.documentsFolder = documents();
    options.temporaryFolder = temporary();
    return options;
  }
  // Unlike backupOptions(), this ignores walletFails and sets no documents folder.
  app::WalletRestoreService::Options restoreOptions() {
    app::WalletRestoreService::Options options;
    options.walletDb = [this] { return walletDb; };
    options.identityDb = [this] { return identityDb; };
    options.keychain = keychain.get();
    options.preferences = preferences.get();
    options.temporaryFolder = temporary();
    return options;
  }

  // A wallet row; a phrase in the keychain unless `withKeys` is false.
  void wallet(const std::string& walletId, const std::string& name, bool withKeys = true, bool deleted = false) {
    wallet::WalletMetadataEntity w;
    w.walletId = walletId;
    w.name = name;
    w.walletType = "hd";
    w.network = "regtest";
    // 28 days before the day the virtual clock starts on, so the wallet is older than anything
    // stamped during the test.
    w.createdAt = DateTime::utc(2026, 2, 1);
    w.lastAccessedAt = w.createdAt;
    w.confirmedBalance = "0";
    w.unconfirmedBalance = "0";
    w.isDeleted = deleted;
    wallet::walletMetadataEntitys(*walletDb).put(w);
    // The phrase is stored under the same id as the row. With `withKeys` false the row stands
    // alone, which gives a wallet whose phrase cannot be found.
    if (withKeys) {
      Future<void> stored = keychain->setMnemonic(walletId, crypto::SecretBytes(crypto::textBytes(kVaultOtherPhrase)));
      loop->runUntilComplete(stored);
    }
  }
  void contact(const std::string& peerId, const std::string& name) {
    app::Contact c;
    c.name = name;
    c.peerId = peerId;
    app::contacts(*identityDb).put(c);
  }
  // A file in the backups folder, as an older program left it.
  std::string keptFile(const std::string& name, std::size_t size = 100) {
    // Does nothing when the folder is there already, so several files can be kept in a row.
    std::filesystem::create_directories(backupsFolder());
    const std::filesystem::path file = backupsFolder() / name;
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before its path is returned. A file of the same name is overwritten.
    std::ofstream(file, std::ios::binary) << std::string(size, 'x');
    return file.string();
  }

  template <class T>
  T run(Future<T> future) {
    return loop->runUntilComplete(future);
  }
  void run(Future<void> future) { loop->runUntilComplete(future); }
  // For work that no future in the test's hands stands for, such as follow-up tasks and short
  // timers.
  void settle() { loop->advanceUntilIdle(Duration::seconds(1)); }

  // An empty string stands for no snack on show, so a test can compare without a null check.
  std::string snackText() const { return snacks->current() != nullptr ? snacks->current()->text : std::string(); }

  // Declared first and so destroyed last: the databases and the loop are gone before the folder
  // object is.
  db::testing::TempDir dir;
  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<db::Database> walletDb;
  std::shared_ptr<db::Database> identityDb;
  std::shared_ptr<host::InMemorySecureStorage> keychain;
  std::shared_ptr<host::InMemoryPreferences> preferences;
  std::shared_ptr<FakeFilePanels> files;
  std::shared_ptr<SnackQueue> snacks;
  std::shared_ptr<const app::IdentityAccount> identity;
  GuidedTour tour;
  bool walletFails = false;
};

}  // namespace qm::ui::testing
