#pragma once

// `ExploreDerivationPathsModel`: finds funds another wallet program left
// under other derivation paths of a wallet's seed or account key. It loads
// the wallet's key material from the keychain, offers candidate paths (the
// usual ones for a seed, or paths the user types), scans the chosen ones for
// address history through a block-explorer data source made for each run,
// and imports a path with history as a new wallet through the import
// confirmation and progress ports.
//
// A run scans one path at a time; the stop request is read before each path
// here and before each address by the discovery, so a stop takes effect
// after the lookup under way. The run's data source is disposed when the run
// ends, however it ends (also when the screen has gone). Closing the screen
// (destroying the model) requests the stop.
//
// Key material stays in `crypto::SecretBytes`; no text this model gives
// shows a key, a phrase or a pass phrase.
//
// Use on the user-interface loop's thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/derivation_explorer.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/wallet/model/wallet_import_request.h"
#include "platform/async/future.h"

namespace qm::host {
class SecureStorage;
}

namespace qm::wallet {
class BlockchainDataSource;
}

namespace qm::ui {

// One candidate tile as the page draws it.
struct CandidateTile {
  enum class Result { none, error, history, noHistory };

  app::DerivationPathCandidate candidate;
  std::string label;
  // "<path>  ·  <hint>".
  std::string pathLine;
  bool checked = false;
  bool checkEnabled = false;
  // The wallet's own path: badged, never selectable, never imported.
  bool own = false;
  bool scanning = false;
  std::string firstAddress;
  Result result = Result::none;
  std::string resultText;
  bool offersImport = false;
  bool importEnabled = false;
};

class ExploreDerivationPathsModel : public app::ListenableService {
 public:
  static constexpr std::array<std::int64_t, 8> kGapSteps = {5, 10, 20, 50, 100, 200, 500, 1000};
  static constexpr std::int64_t kStartGap = 10;
  // An imported path is scanned again with at least this gap limit.
  static constexpr std::int64_t kMinImportGap = 20;

  using DataSourceFactory = std::function<std::shared_ptr<wallet::BlockchainDataSource>(const std::string& network)>;

  struct Deps {
    // The wallet facade's network name, read once when the screen opens.
    std::string networkName = "main";
    // The keychain; must outlive the model.
    host::SecureStorage* keychain = nullptr;
    // Makes each run's data source; unset: a source of the explorer at
    // `explorerHost`.
    DataSourceFactory dataSource;
    // The block explorer's host (scheme and host) when `dataSource` is
    // unset; empty: the build's, app::blockExplorerHost().
    std::string explorerHost;
    // Both unset: no path offers an import.
    ConfirmImport confirm;
    RunImport run;
    SnackHandle snacks;
    std::function<l10n::Formats()> formats;
  };

  ExploreDerivationPathsModel(std::string walletId, std::string walletName, Deps deps, LifeRef life);
  // Requests the stop of a running scan.
  ~ExploreDerivationPathsModel() override;

  const std::string& walletName() const { return walletName_; }
  const std::string& networkName() const { return deps_.networkName; }
  bool loading() const { return loading_; }
  // Why there is nothing to explore, written in the language in use.
  std::optional<std::string> message() const;
  const std::optional<app::ExplorableKey>& key() const { return key_; }
  const std::vector<app::DerivationPathCandidate>& candidates() const { return candidates_; }
  const std::set<std::string>& selected() const { return selected_; }
  const std::map<std::string, app::DerivationPathScan>& results() const { return results_; }
  const std::optional<std::string>& currentPath() const { return currentPath_; }
  std::int64_t addressesChecked() const { return addressesChecked_; }
  std::int64_t gapLimit() const { return gapLimit_; }
  bool scanning() const { return scanning_; }
  bool stopRequested() const { return *stop_; }
  const std::string& pathText() const { return pathText_; }

  // Reads the key material once; the page shows a message in its place when
  // there is none, it is a single key, or the keychain fails.
  Future<void> loadKey();

  void setPathText(std::string text);
  // Adds the typed path: empty or invalid tells why in a message, a known
  // one is ignored, else it is appended, selected and the field cleared.
  void addCustomPath();
  // Selects or unselects a path; nothing for the wallet's own path or while
  // scanning.
  void toggle(const std::string& path);
  // The slider's position (0 to 7), rounded.
  void setGapPosition(double position);
  int gapPosition() const;
  // Scans the selected paths in list order. A failure escaping the run is
  // raised again after its clean-up.
  Future<void> scan();
  void requestStop();
  // Confirms and imports the scanned path as a new wallet.
  Future<void> importAsWallet(const std::string& path);

  bool isOwnPath(const std::string& path) const;
  bool offersImport() const { return static_cast<bool>(deps_.confirm) && static_cast<bool>(deps_.run); }

  // Texts of the page.
  std::string bannerDetail() const;
  std::string keyCard() const;
  std::string customPathLabel() const;
  std::string customPathHint() const;
  std::string gapLimitText() const;
  std::string scanButtonText() const;
  bool scanEnabled() const;
  std::vector<CandidateTile> tiles() const;

 private:
  bool derivesWalletKey(const std::string& path) const;
  void showMessage(std::string text);

  std::string walletId_;
  std::string walletName_;
  Deps deps_;
  LifeRef life_;
  bool loading_ = true;
  std::function<std::string(const l10n::Catalogue&)> message_;
  std::optional<app::ExplorableKey> key_;
  std::vector<app::DerivationPathCandidate> candidates_;
  // Paths whose root is the wallet's own key, judged when they were added.
  std::set<std::string> ownBeforeScan_;
  std::set<std::string> selected_;
  std::map<std::string, app::DerivationPathScan> results_;
  std::optional<std::string> currentPath_;
  std::int64_t addressesChecked_ = 0;
  std::int64_t gapLimit_ = kStartGap;
  bool scanning_ = false;
  // Shared with a running scan, which may outlast the model.
  std::shared_ptr<bool> stop_ = std::make_shared<bool>(false);
  std::string pathText_;
};

}  // namespace qm::ui
