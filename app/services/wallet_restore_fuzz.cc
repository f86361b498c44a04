// Backups from outside, opened and restored as the restore screen does: the
// archive's entries through WalletRestoreService::open, every preview of
// the opened backup, then restoreWallets and restoreIdentityData into this
// process's own databases. Any file ends in an opened backup or one of the
// system's errors, never a machine path in its text and nothing left in the
// temporary folder; an opened backup's previews and restores end in a
// result or one of the system's errors, and closing it leaves the temporary
// folder empty.
//
// An input is either a zip archive as it is (it begins with "PK"), or a
// listing the target packs into one, so that mutations reach the entries'
// names and texts rather than break the archive's checksums:
//
//   @@ name        a file entry; the lines up to the next "@@" line are its text
//   @@/ name       a folder entry
//   @@> name       an entry that says it is a symbolic link (its text the target)
//
// The databases are opened once per process and emptied after each input;
// the keychain and the preferences are new for each. Sealed backups are left
// out: the phrase's key derivation would cost each input many milliseconds
// and no mutation passes the seal's tag.

#include <sys/stat.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/console_line.h"
#include "app/models/db_schemas.h"
#include "app/services/backup_cipher.h"
#include "app/services/wallet_restore_service.h"
#include "app/services/zip_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using qm::app::OpenedBackup;
using qm::app::WalletRestoreService;

// The identity the restores are for.
const std::string kIdentity(64, 'c');

// ---- The archive of an input ----

struct ListedEntry {
  enum class Kind { file, folder, link };
  Kind kind = Kind::file;
  std::string name;
  std::string text;
};

std::vector<ListedEntry> listedEntries(std::string_view input) {
  std::vector<ListedEntry> entries;
  bool firstLine = true;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.substr(0, 2) == "@@") {
      ListedEntry entry;
      std::string_view rest = line.substr(2);
      if (!rest.empty() && rest.front() == '/') {
        entry.kind = ListedEntry::Kind::folder;
        rest.remove_prefix(1);
      } else if (!rest.empty() && rest.front() == '>') {
        entry.kind = ListedEntry::Kind::link;
        rest.remove_prefix(1);
      }
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      entry.name = std::string(rest);
      entries.push_back(std::move(entry));
      firstLine = true;
    } else if (!entries.empty()) {
      if (!firstLine) entries.back().text += '\n';
      entries.back().text += line;
      firstLine = false;
    }
  }
  return entries;
}

// A stored (uncompressed) zip of the entries; entries libzip refuses (an
// empty or repeated name) are left out.
std::vector<std::uint8_t> zipOf(const std::vector<ListedEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  QM_FUZZ_CHECK(archive != nullptr);
  zip_source_keep(target);
  for (const ListedEntry& entry : entries) {
    zip_int64_t index = -1;
    if (entry.kind == ListedEntry::Kind::folder) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source = zip_source_buffer_create(entry.text.data(), entry.text.size(), 0, &error);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        zip_source_free(source);
        continue;
      }
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (index >= 0 && entry.kind == ListedEntry::Kind::link) {
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  QM_FUZZ_CHECK(zip_close(archive) == 0);
  zip_error_fini(&error);
  return qm::app::testing::zipTargetBytes(target);
}

// ---- The device: databases opened once per process ----

struct Device {
  fs::path root;
  std::unique_ptr<qm::EventLoop> loop;
  std::shared_ptr<qm::db::Database> walletDb;
  std::shared_ptr<qm::db::Database> identityDb;
  std::shared_ptr<qm::db::Database> configDb;
  qm::app::ConsoleCapture console;

  Device() {
    // A temporary folder in memory when the machine has one and the caller
    // named none: every input writes its archive, unpacks it and commits to
    // the databases, and a disk would make that the whole cost of a run.
    std::error_code ec;
    if (std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm", ec)) ::setenv("TMPDIR", "/dev/shm", 0);
    root = qm::testing::FuzzScratch::instance().path();
    loop = qm::EventLoop::createVirtual(qm::DateTime::utc(2025, 3, 7, 3, 35, 1));
    const fs::path folder = root / "databases";
    fs::create_directories(folder);
    walletDb = qm::db::Database::open({folder.string(), "fuzz_wallet_main", qm::app::walletSchemas()});
    identityDb = qm::db::Database::open({folder.string(), "fuzz_identity", qm::app::identitySchemas()});
    configDb = qm::db::Database::open({folder.string(), "fuzz_config", qm::app::configSchemas()});
  }

  // Empties every collection, so no input sees what the one before it
  // restored. Only needed after a restore: a backup that does not open
  // writes nothing.
  void empty() {
    for (const auto& database : {walletDb, identityDb, configDb}) {
      database->writeTxnSync([&database] {
        for (const std::string& name : database->collectionNames()) database->collection(name).clear();
      });
    }
    console.clear();
  }

  // The folder of the inputs' files, made once: each input overwrites the
  // backup file, and the temporary folder is empty after every input (a
  // property checked below).
  fs::path input() const {
    static const fs::path folder = [this] {
      const fs::path made = root / "input";
      fs::create_directories(made);
      return made;
    }();
    return folder;
  }

  template <class T>
  T run(const qm::Future<T>& future) {
    return loop->runUntilComplete(future);
  }
  void run(const qm::Future<void>& future) { loop->runUntilComplete(future); }
};

// Never destroyed: the loop's bookkeeping is thread-local and is gone before
// the static objects at exit, so the loop and its databases stay open until
// the process ends.
Device& device() {
  static Device* const instance = new Device();
  return *instance;
}

bool emptyFolder(const fs::path& folder) {
  std::error_code ec;
  return !fs::exists(folder, ec) || fs::is_empty(folder, ec);
}

// Runs one step of an opened backup; the system's errors end it quietly,
// anything else escapes.
template <class F>
void step(F&& body) {
  try {
    body();
  } catch (const qm::Error&) {
  }
}

void restore(Device& d, WalletRestoreService& service, const OpenedBackup& backup) {
  step([&] { backup.network(); });
  step([&] { backup.wallets(); });
  step([&] { backup.walletsWithKeys(); });
  step([&] { backup.walletsWithoutKeys(); });
  step([&] { backup.payments(); });
  step([&] { backup.contacts(); });
  step([&] { backup.ledgerEntries(); });
  step([&] { backup.brc100WalletId(); });
  step([&] { backup.profileOf(kIdentity); });
  step([&] { d.run(service.missingWallets(backup)); });

  std::optional<qm::app::RestoreReport> report;
  step([&] { report = d.run(service.restoreWallets(backup, kIdentity, "main")); });
  step([&] { d.run(service.restoreIdentityData(backup, report)); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (qm::app::BackupCipher::isSealed(qm::crypto::ByteView(data, size))) return 0;
  Device& d = device();
  const fs::path folder = d.input();
  const fs::path file = folder / "chosen.backup";
  {
    std::ofstream out(file, std::ios::binary);
    if (input.substr(0, 2) == "PK") {
      out.write(input.data(), static_cast<std::streamsize>(input.size()));
    } else {
      const std::vector<std::uint8_t> archive = zipOf(listedEntries(input));
      out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    }
    QM_FUZZ_CHECK(out.good());
  }

  const fs::path temporary = folder / "tmp";
  qm::host::InMemorySecureStorage keychain;
  qm::host::InMemoryPreferences preferences;
  WalletRestoreService::Options options;
  options.walletDb = [&d] { return d.walletDb; };
  options.identityDb = [&d] { return d.identityDb; };
  options.configDb = [&d] { return d.configDb; };
  options.keychain = &keychain;
  options.preferences = &preferences;
  options.temporaryFolder = temporary;
  // Small limits, so a crafted entry is refused for its size within the
  // run's memory.
  options.maxEntryBytes = 16 << 20;
  options.maxTotalBytes = 64 << 20;
  WalletRestoreService service(options);

  std::optional<OpenedBackup> backup;
  try {
    backup = d.run(service.open(file, qm::crypto::SecretBytes()));
  } catch (const qm::Error& e) {
    // An entry's name may be anything, a path of this machine included; the
    // text names no other.
    if (input.find(d.root.string()) == std::string_view::npos) {
      QM_FUZZ_CHECK(qm::errorText(e).find(d.root.string()) == std::string::npos);
    }
    QM_FUZZ_CHECK(emptyFolder(temporary));
  }
  if (backup) {
    restore(d, service, *backup);
    d.run(backup->close());
    QM_FUZZ_CHECK(emptyFolder(temporary));
    d.empty();
  }
  return 0;
}
