#include "app/services/pending_restore.h"

#include <exception>
#include <set>
#include <system_error>

#include "app/models/console_line.h"
#include "app/services/partial_file_copy.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"

namespace qm::app {

PendingRestore::PendingRestore(Options options) : options_(std::move(options)) {}

std::filesystem::path PendingRestore::file() const { return options_.supportFolder / kFileName; }

bool PendingRestore::isStaged() const { return options_.preferences->getString(kIdentityPreference).has_value(); }

namespace {

// The wallets the review named, as the preference holds them (a list of
// ids); none when it holds none, or a value of another type (taken for
// none kept, the careful reading).
std::optional<RestoreChoice> stagedChoice(const host::Preferences& preferences) {
  std::optional<std::vector<std::string>> ids = preferences.getStringList(PendingRestore::kWalletsPreference);
  if (!ids) return std::nullopt;
  return RestoreChoice{std::set<std::string>(ids->begin(), ids->end()), false};
}

}  // namespace

Future<void> PendingRestore::stage(std::filesystem::path path, std::string identity,
                                   std::optional<std::vector<std::string>> wallets) {
  const std::filesystem::path staged = file();
  host::Preferences* preferences = options_.preferences;
  std::filesystem::create_directories(staged.parent_path());
  // A copy a stopped stage left behind is replaced.
  copyFileThroughPartial(path, staged, PartialCopyName::part);
  // The names before the identity: a restore is staged once the identity
  // is stored, and then carries its own names (or none).
  if (wallets) {
    Future<void> named = preferences->setStringList(kWalletsPreference, std::move(*wallets));
    co_await named;
  } else {
    Future<void> unnamed = preferences->remove(kWalletsPreference);
    co_await unnamed;
  }
  Future<void> stored = preferences->setString(kIdentityPreference, std::move(identity));
  co_await stored;
}

Future<void> PendingRestore::cancel() {
  const std::filesystem::path staged = file();
  Future<void> removed = options_.preferences->remove(kIdentityPreference);
  co_await removed;
  std::error_code ignored;
  if (std::filesystem::exists(staged, ignored)) std::filesystem::remove(staged);
  Future<void> unnamed = options_.preferences->remove(kWalletsPreference);
  co_await unnamed;
}

Future<void> PendingRestore::cancelFor(std::string identity) {
  if (options_.preferences->getString(kIdentityPreference) != identity) co_return;
  Future<void> cancelled = cancel();
  co_await cancelled;
}

Future<std::optional<RestoreReport>> PendingRestore::applyIfAny(crypto::SecretBytes phrase, std::string identity,
                                                                std::string network) {
  // 1. Nothing staged, or staged for another identity: nothing changes.
  if (options_.preferences->getString(kIdentityPreference) != identity) co_return std::nullopt;

  WalletRestoreService service(options_.restore);
  std::optional<OpenedBackup> backup;
  RestoreReport report;
  std::exception_ptr failure;
  try {
    // 2. Open.
    Future<OpenedBackup> opening = service.open(file(), std::move(phrase));
    backup = co_await opening;
    // 3. Wallets, then the identity data, also after the other-network
    // error.
    // Only what the review named comes back; without its names, no
    // deletion under way is undone.
    RestoreChoice choice = stagedChoice(*options_.preferences).value_or(RestoreChoice{std::nullopt, true});
    Future<RestoreReport> wallets = service.restoreWallets(*backup, identity, network, std::move(choice));
    RestoreReport walletReport = co_await wallets;
    Future<RestoreReport> identityData = service.restoreIdentityData(*backup, std::move(walletReport));
    report = co_await identityData;
    // 4.
    consoleLine("✅ Restored from backup: profile " + std::string(report.profile ? "true" : "false") + ", " +
                std::to_string(report.wallets.size()) + " wallets, " + std::to_string(report.payments) +
                " payments, " + std::to_string(report.contacts) + " contacts, " +
                std::to_string(report.sendsToDeliver) + " sends to deliver");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // 6. One report holding only the error.
    const std::string text = errorText(failure);
    consoleLine("❌ Staged restore failed: " + text);
    report = RestoreReport();
    report.error = AppError(ErrorCode::restoreFailed, {}, "The restore failed: " + text);
  }
  // 5.
  lastReport_ = report;
  // 7. Clean up last, whatever happened.
  if (backup) {
    Future<void> closing = backup->close();
    co_await closing;
  }
  Future<void> cancelled = cancel();
  co_await cancelled;
  co_return report;
}

}  // namespace qm::app
