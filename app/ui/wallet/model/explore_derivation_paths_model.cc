/*
 * Looks for used addresses under different derivation paths of one wallet's key and can import a
 * path that has history as a wallet of its own. `loadKey()` comes first: it sets either the key,
 * with the known paths as candidates when it is a master key, or a message that leaves scanning
 * off. `scan()` then walks the selected candidates one after another and stores a result for each,
 * which `tiles()` turns into rows and `importAsWallet()` takes its key from. The model may be
 * destroyed while a coroutine waits, so members are used after a wait only once the `LifeRef` says
 * it is alive. The stop flag is shared instead, because a running scan still reads it then.
 */
#include "app/ui/wallet/model/explore_derivation_paths_model.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/text_trim.h"
#include "app/services/backup_rows.h"
#include "app/services/block_explorer_host.h"
#include "app/services/import_key_derivation.h"
#include "app/services/keychain_storage_impl.h"
#include "app/services/secure_storage_service.h"
#include "app/ui/wallet/model/screen_messages.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/chain/whats_on_chain_data_source.h"

namespace qm::ui {

ExploreDerivationPathsModel::ExploreDerivationPathsModel(std::string walletId, std::string walletName, Deps deps,
                                                         LifeRef life)
    : walletId_(std::move(walletId)),
      walletName_(std::move(walletName)),
      deps_(std::move(deps)),
      life_(std::move(life)) {}

// A scan still under way holds its own pointer to the flag, so it sees the stop although the model
// is gone.
ExploreDerivationPathsModel::~ExploreDerivationPathsModel() { *stop_ = true; }

std::optional<std::string> ExploreDerivationPathsModel::message() const {
  if (!message_) return std::nullopt;
  // What is stored is a function of the catalogue, not a text, so the message follows the language
  // in use at each call.
  return message_(deps_.formats().words());
}

void ExploreDerivationPathsModel::showMessage(std::string text) { deps_.snacks.show(plainSnack(std::move(text))); }

// Works on locals only until the life check after the `try` block, because each keychain read may
// outlast the model.
Future<void> ExploreDerivationPathsModel::loadKey() {
  const LifeRef life = life_;
  host::SecureStorage* store = deps_.keychain;
  const std::string id = walletId_;
  const std::string network = deps_.networkName;
  using T = l10n::AppLocalizations;
  std::optional<app::ExplorableKey> key;
  std::function<std::string(const l10n::Catalogue&)> message;
  std::exception_ptr failure;
  try {
    // Thrown inside the `try`, so a missing keychain ends as the error message and not as a failed
    // future.
    if (store == nullptr) throw StateError("No keychain");
    app::KeychainStorageImpl keys = app::KeychainStorageImpl::withDefaults(*store);
    std::optional<crypto::SecretBytes> wif = co_await keys.getWIF(id);
    // A WIF is a single private key with nothing to derive below it, so the remaining entries are
    // not read.
    if (wif) {
      message = [](const l10n::Catalogue& words) { return T(words).derivationExplorerWifWallet(); };
    } else {
      std::optional<crypto::SecretBytes> xpriv = co_await keys.getXPriv(id);
      std::optional<crypto::SecretBytes> phrase = co_await keys.getMnemonic(id);
      app::SecureStorageService secure(keys);
      std::optional<crypto::SecretBytes> passphrase =
          co_await secure.getEntry(std::string(host::SecureStorage::kPassphrasePrefix) + id);
      // The imported wallet's entries serve only where the first lookup found nothing. Phrase and
      // passphrase fall back independently of each other.
      if (!phrase) phrase = co_await keys.getString(app::ImportedMnemonicKeys::mnemonic(id));
      if (!passphrase) passphrase = co_await keys.getString(app::ImportedMnemonicKeys::passphrase(id));
      if (!phrase && !xpriv) {
        message = [](const l10n::Catalogue& words) { return T(words).derivationExplorerNoKey(); };
      } else if (!phrase) {
        bsv::ExtendedPrivateKey root = app::ImportKeyDerivation::readXpriv(*xpriv);
        // Depth 0 is the root of a key tree, from which full paths starting at m can be derived. A
        // deeper key reaches only what lies below itself.
        const bool isMaster = root.depth() == 0;
        key = app::ExplorableKey{std::move(root), isMaster, *xpriv, std::nullopt, std::nullopt};
      } else {
        const crypto::SecretBytes pass = passphrase ? *passphrase : crypto::SecretBytes();
        bsv::ExtendedPrivateKey root = app::ImportKeyDerivation::readXpriv(
            app::ImportKeyDerivation::xprivForMnemonic(*phrase, network, pass, "m"));
        // The key that candidates are compared with to find the wallet's own path: the stored
        // xpriv if there is one, else the root made from the phrase. If the stored xpriv is the
        // key at m/44'/236'/2', that path is the wallet's own.
        crypto::SecretBytes walletKey = xpriv ? *xpriv : app::ImportKeyDerivation::xprivText(root);
        key = app::ExplorableKey{std::move(root), true, std::move(walletKey), *phrase, pass};
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  // A failure replaces a message set earlier. The exception is kept in the function, so its
  // sentence can be made anew in another language.
  if (failure) {
    message = [failure](const l10n::Catalogue& words) {
      return l10n::errorSentence(words, failure, T(words).failedLoadWalletKeys());
    };
  }
  // Leaves `key_` empty, which keeps `scan()` and `importAsWallet()` from doing anything.
  if (message) {
    message_ = std::move(message);
    loading_ = false;
    notifyListeners();
    co_return;
  }
  key_ = std::move(key);
  // The known paths start at the root, so a key from deeper in the tree begins with an empty list,
  // to be filled by `addCustomPath()`.
  if (key_->isMaster) {
    for (auto& candidate : app::DerivationPathCandidate::knownCandidates()) {
      // The wallet's own path is marked and left unselected; the others start selected. Both sets
      // copy the path before the candidate is moved into the list.
      if (derivesWalletKey(candidate.path)) {
        ownBeforeScan_.insert(candidate.path);
      } else {
        selected_.insert(candidate.path);
      }
      candidates_.push_back(std::move(candidate));
    }
  }
  loading_ = false;
  notifyListeners();
}

// Derives the key at `path` and compares its xpriv text with the wallet's. A path that cannot be
// derived from this key counts as not the wallet's own instead of failing the caller.
bool ExploreDerivationPathsModel::derivesWalletKey(const std::string& path) const {
  if (!key_) return false;
  try {
    return app::ImportKeyDerivation::xprivText(app::DerivationExplorer::rootFor(key_->key, path)) == key_->walletKey;
  } catch (const std::exception&) {
    return false;
  }
}

void ExploreDerivationPathsModel::setPathText(std::string text) { pathText_ = std::move(text); }

void ExploreDerivationPathsModel::addCustomPath() {
  // `scan()` walks a copy of the candidates taken at its start, so a path added now would not be
  // scanned.
  if (scanning_) return;
  const l10n::Catalogue words = deps_.formats().words();
  const std::string path = app::trimmedText(pathText_);
  if (path.empty()) {
    showMessage(l10n::AppLocalizations(words).derivationExplorerEnterPath());
    return;
  }
  if (auto error = app::ImportKeyDerivation::validateAccountPath(path)) {
    showMessage(l10n::errorText(words, *error));
    return;
  }
  // Paths are compared as text, after trimming. A path already listed changes nothing, and the
  // typed text stays.
  const bool known = std::any_of(candidates_.begin(), candidates_.end(),
                                 [&](const app::DerivationPathCandidate& c) { return c.path == path; });
  if (known) return;
  candidates_.push_back({std::nullopt, path});
  if (derivesWalletKey(path)) {
    ownBeforeScan_.insert(path);
  }
  selected_.insert(path);
  pathText_.clear();
  notifyListeners();
}

// A scan's finding wins over the comparison made before it. `scan()` erases the results of
// selected paths at its start, so until a new one arrives the earlier comparison answers again.
bool ExploreDerivationPathsModel::isOwnPath(const std::string& path) const {
  if (auto found = results_.find(path); found != results_.end()) return found->second.isCurrent;
  return ownBeforeScan_.contains(path);
}

void ExploreDerivationPathsModel::toggle(const std::string& path) {
  if (scanning_ || isOwnPath(path)) return;
  // `erase` returns 0 when the path was not selected, and then it is added.
  if (!selected_.erase(path)) selected_.insert(path);
  notifyListeners();
}

// Takes a position that may lie between steps or outside them: 2.4 becomes 2 and -3 becomes 0. The
// clamp comes before the cast, since converting a negative or too large double to an unsigned
// index is undefined. Infinity and NaN go to position 1, not to an end.
void ExploreDerivationPathsModel::setGapPosition(double position) {
  const double rounded = std::isfinite(position) ? std::round(position) : 1.0;
  const auto index = static_cast<std::size_t>(std::clamp(rounded, 0.0, static_cast<double>(kGapSteps.size() - 1)));
  if (scanning_ || kGapSteps[index] == gapLimit_) return;
  gapLimit_ = kGapSteps[index];
  notifyListeners();
}

// Returns the first step that is not below the limit, or the last step when all are. This relies
// on `kGapSteps` being in ascending order.
int ExploreDerivationPathsModel::gapPosition() const {
  for (std::size_t i = 0; i < kGapSteps.size(); ++i) {
    if (kGapSteps[i] >= gapLimit_) return static_cast<int>(i);
  }
  return static_cast<int>(kGapSteps.size() - 1);
}

// Only raises the flag and tells the view. The scan ends when it next looks at the flag, and
// `scanning_` stays true until then.
void ExploreDerivationPathsModel::requestStop() {
  if (*stop_) return;
  *stop_ = true;
  notifyListeners();
}

Future<void> ExploreDerivationPathsModel::scan() {
  if (!key_ || scanning_) co_return;
  const LifeRef life = life_;
  const std::string network = deps_.networkName;
  // Tested before `scanning_` is set, so leaving here needs no cleanup.
  if (network == "regtest") {
    showMessage(l10n::AppLocalizations(deps_.formats().words()).derivationExplorerNoRegtest());
    co_return;
  }
  scanning_ = true;
  *stop_ = false;
  // Results of paths not selected this time stay visible and importable.
  for (const std::string& path : selected_) results_.erase(path);
  notifyListeners();

  // The copy keeps the flag readable in `shouldStop` and in the loop after the model is destroyed.
  const std::shared_ptr<bool> stop = stop_;
  std::shared_ptr<wallet::BlockchainDataSource> source;
  std::exception_ptr failure;
  try {
    // This scan disposes of the source at its end, so `deps_.dataSource` must return one that may
    // be used up by a single scan.
    source = deps_.dataSource ? deps_.dataSource(network) : app::blockExplorerSource(network, deps_.explorerHost);
    const std::vector<app::DerivationPathCandidate> candidates = candidates_;
    for (const app::DerivationPathCandidate& candidate : candidates) {
      // The life check must precede the use of `selected_` in the next line, as the wait at the
      // end of the previous round may have outlasted the model.
      if (*stop || !life.alive()) break;
      if (!selected_.contains(candidate.path)) continue;
      currentPath_ = candidate.path;
      addressesChecked_ = 0;
      notifyListeners();
      // Can be called while the model is already gone, so it checks its own `LifeRef` before it
      // touches `this`.
      std::function<void(std::int64_t, std::int64_t)> onProgress = [this, life](std::int64_t count, std::int64_t) {
        if (!life.alive()) return;
        addressesChecked_ = count;
        notifyListeners();
      };
      std::function<bool()> shouldStop = [stop] { return *stop; };
      Future<app::DerivationPathScan> scanning = app::DerivationExplorer::scan(
          candidate, source, gapLimit_, *key_, network, std::move(onProgress), std::move(shouldStop));
      app::DerivationPathScan result = co_await scanning;
      if (!life.alive()) break;
      // A stop requested during the wait does not discard this result; the loop ends at its next
      // check. An error recorded in the result belongs to this path alone, and the scan goes on
      // with the next one.
      results_[candidate.path] = std::move(result);
      notifyListeners();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs after success, failure and the model's end alike. The pointer is null if making the
  // source threw.
  if (source) source->dispose();
  if (life.alive()) {
    scanning_ = false;
    currentPath_.reset();
    notifyListeners();
  }
  // Rethrown last, so the source is disposed of and the view is out of its scanning state before
  // the caller sees the failure.
  if (failure) std::rethrow_exception(failure);
}

// Does nothing unless a finished scan found history under a path that is not the wallet's own. The
// user is asked first; the import starts only on a yes and while the model is alive.
Future<void> ExploreDerivationPathsModel::importAsWallet(const std::string& path) {
  const auto found = results_.find(path);
  if (scanning_ || !key_ || !offersImport() || found == results_.end() || found->second.isCurrent ||
      !found->second.hasHistory()) {
    co_return;
  }
  const LifeRef life = life_;
  // A copy, because the stored result can be replaced or erased while the question is open.
  const app::DerivationPathScan result = found->second;
  const l10n::Formats formats = deps_.formats();
  const l10n::Catalogue words = formats.words();
  const l10n::AppLocalizations t(words);
  const std::string label = result.candidate.known ? l10n::derivationPathLabel(words, result.candidate) : path;
  const std::string name = t.derivationExplorerWalletName(walletName_, label);
  const std::int64_t used = result.usedReceive + result.usedChange + result.usedDelegated;
  // Captures values and not `this`, so the dialog can have its texts written again in the current
  // language without the model. The wallet name is fixed beforehand, so the name shown is the one
  // the import uses.
  std::function<ImportConfirmation()> write = [formatsNow = deps_.formats, path, used,
                                               transactions = result.transactions, address = result.firstAddress,
                                               network = deps_.networkName, name] {
    const l10n::Formats now = formatsNow();
    const l10n::AppLocalizations w(now.words());
    ImportConfirmation written;
    // The first receive address lies at /0/0 below the account, for example m/44'/236'/2'/0/0 for
    // m/44'/236'/2'.
    written.addressLabel = w.walletFormFirstReceiveAddress(now.ltrDerivationPath(path + "/0/0"));
    written.address = address;
    written.networkName = network;
    written.walletName = name;
    written.details = {{w.derivationExplorerPath(), path},
                       {w.derivationExplorerFound(), w.derivationExplorerFoundValue(used, transactions)}};
    return written;
  };
  ImportConfirmation dialog = write();
  dialog.again = write;
  const app::ExplorableKey key = *key_;
  auto confirm = deps_.confirm;
  auto run = deps_.run;
  Future<bool> asking = confirm(std::move(dialog));
  const bool yes = co_await asking;
  if (!yes || !life.alive()) co_return;
  WalletImportRequest request;
  request.walletName = name;
  request.xpriv = result.accountXpriv;
  // A scan with a small gap limit does not pass it on below `kMinImportGap`; a larger one is kept.
  request.gapLimit = std::max(result.gapLimit, kMinImportGap);
  // Below the root there is no phrase to hand over, so the new wallet gets the account xpriv
  // alone. The account path goes along only with a phrase, since a master xpriv may have been
  // stored without one.
  if (key.isMaster) {
    request.mnemonic = key.mnemonic;
    request.passphrase = key.passphrase;
    if (key.mnemonic) request.accountPath = path;
  }
  Future<bool> running = run(std::move(request));
  co_await running;
}

std::string ExploreDerivationPathsModel::bannerDetail() const {
  const l10n::Catalogue words = deps_.formats().words();
  return l10n::AppLocalizations(words).derivationExplorerKeyHint(l10n::networkText(words, deps_.networkName));
}

std::string ExploreDerivationPathsModel::keyCard() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  if (!key_) return {};
  if (key_->isMaster) return t.derivationExplorerFromSeed(walletName_);
  return t.derivationExplorerFromAccountKey(key_->depth());
}

std::string ExploreDerivationPathsModel::customPathLabel() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  // Until the key is loaded, the wording for a relative path is used here and in the hint.
  return key_ && key_->isMaster ? t.derivationExplorerCustomPath() : t.derivationExplorerRelativePath();
}

std::string ExploreDerivationPathsModel::customPathHint() const {
  return key_ && key_->isMaster ? "m/44'/236'/2'" : "m/0'";
}

std::string ExploreDerivationPathsModel::gapLimitText() const {
  const l10n::Formats formats = deps_.formats();
  return l10n::AppLocalizations(formats.words()).derivationExplorerGapLimitValue(gapLimit_);
}

// The stop flag matters only during a scan, as it may still be set from an earlier one.
std::string ExploreDerivationPathsModel::scanButtonText() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  if (!scanning_) return t.derivationExplorerScan(static_cast<std::int64_t>(selected_.size()));
  if (*stop_) return t.derivationExplorerStopping();
  // The view is told of the scan's start before the first path is set, so the path can be empty
  // here.
  return t.derivationExplorerScanning(formats.ltrDerivationPath(currentPath_.value_or("")), addressesChecked_);
}

bool ExploreDerivationPathsModel::scanEnabled() const { return scanning_ || (key_ && !selected_.empty()); }

std::vector<CandidateTile> ExploreDerivationPathsModel::tiles() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::Catalogue words = formats.words();
  const l10n::AppLocalizations t(words);
  const bool fromSeed = key_ && key_->isMaster;
  std::vector<CandidateTile> out;
  for (const app::DerivationPathCandidate& candidate : candidates_) {
    CandidateTile tile;
    tile.candidate = candidate;
    tile.label = l10n::derivationPathLabel(words, candidate);
    // The path keeps its own direction inside a right-to-left line.
    tile.pathLine = t.derivationExplorerPathLine(formats.ltrDerivationPath(candidate.path),
                                                 l10n::derivationPathHint(words, candidate, fromSeed));
    tile.own = isOwnPath(candidate.path);
    tile.checked = selected_.contains(candidate.path);
    // Matches the condition under which `toggle()` ignores a path, so a box that looks enabled
    // does respond.
    tile.checkEnabled = !scanning_ && !tile.own;
    tile.scanning = scanning_ && currentPath_ == candidate.path;
    if (auto found = results_.find(candidate.path); found != results_.end()) {
      const app::DerivationPathScan& scan = found->second;
      tile.firstAddress = scan.firstAddress;
      // The error is tested first: a scan that failed after finding some history shows the error
      // and offers no import.
      if (scan.error) {
        tile.result = CandidateTile::Result::error;
        tile.resultText = l10n::errorSentence(words, *scan.error, t.derivationScanFailed());
      } else if (scan.hasHistory()) {
        tile.result = CandidateTile::Result::history;
        // The total covers all three kinds: 3 receive, 1 change and 2 delegated addresses give 6.
        // Delegated ones are named only when there are some.
        const std::int64_t total = scan.usedReceive + scan.usedChange + scan.usedDelegated;
        tile.resultText = scan.usedDelegated == 0
                              ? t.derivationExplorerUsed(total, scan.usedReceive, scan.usedChange, scan.transactions)
                              : t.derivationExplorerUsedDelegated(total, scan.usedReceive, scan.usedChange,
                                                                  scan.usedDelegated, scan.transactions);
        tile.offersImport = !tile.own && offersImport();
        tile.importEnabled = tile.offersImport && !scanning_;
      } else {
        tile.result = CandidateTile::Result::noHistory;
        tile.resultText = t.derivationExplorerNoHistory();
      }
    }
    out.push_back(std::move(tile));
  }
  return out;
}

}  // namespace qm::ui
