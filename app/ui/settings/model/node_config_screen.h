#pragma once

// `NodeConfigScreen`: the state of the node configuration page: the network
// the wallet side starts on, the Bitcoin node list of each network, whether
// node connections are used, and the transaction processor's address and
// the header start height of the chosen network. The values live in
// `AppNodeConfigService` and take effect when the wallet side next starts,
// so a save marks that a restart is needed and the page offers to quit. The
// dirty flag, the save, the leave guard and the reset are the settings edit
// guard's. Use on the user-interface loop's thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/settings/model/settings_edit_guard.h"
#include "platform/async/future.h"

namespace qm::app {
class AppNodeConfigService;
}

namespace qm::ui {

// The network choices in the order the page shows them.
inline constexpr const char* kNodeNetworks[] = {"regtest", "test", "main"};

// What the banner says: nothing, the unsaved edits, or the saved settings
// waiting for a restart (with the Quit button).
enum class NodeBanner { none, changed, savedRestart };

class NodeConfigScreen : public app::ListenableService {
 public:
  struct Deps {
    std::shared_ptr<app::AppNodeConfigService> service;
    // Whether the wallet service is initialised, and the network it runs on.
    std::function<bool()> walletActive;
    std::function<std::optional<std::string>()> walletNetwork;
    // The networks this build offers.
    std::function<std::set<std::string>()> availableNetworks;
    // Asks for the application's orderly exit (which may be refused).
    std::function<void()> requestExit;
    std::function<Future<bool>(SettingsAlert)> ask;
    std::function<void()> leave;
    SnackHandle snacks;
    std::function<void(const std::exception_ptr& error, const std::string& lead)> showError;
    std::function<l10n::Formats()> formats;
  };

  NodeConfigScreen(Deps deps, LifeRef life);
  ~NodeConfigScreen() override;
  NodeConfigScreen(const NodeConfigScreen&) = delete;
  NodeConfigScreen& operator=(const NodeConfigScreen&) = delete;

  // Fills every edited value from the service; the dirty flag is left alone.
  void loadFromService();

  SettingsEditGuard& guard() { return guard_; }
  const SettingsEditGuard& guard() const { return guard_; }

  // ---- the state ----
  const std::string& networkType() const { return networkType_; }
  const std::vector<std::string>& mainnetNodes() const { return mainnetNodes_; }
  const std::vector<std::string>& testnetNodes() const { return testnetNodes_; }
  const std::vector<std::string>& regtestNodes() const { return regtestNodes_; }
  // The list of the chosen network.
  const std::vector<std::string>& activeNodes() const;
  bool enableP2P() const { return enableP2P_; }
  std::int64_t startHeight() const { return startHeight_; }
  const std::optional<std::string>& arcBaseUrl() const { return arcBaseUrl_; }
  // 8333 on the main network, 18333 on the others.
  int defaultPort() const;
  // The new-node input's hint: "host:" and the default port.
  std::string nodeHint() const;

  // ---- what the page shows ----
  bool walletActive() const;
  std::string walletStatusText() const;
  // The wallet's network name, upper-cased in the current locale by the view.
  std::string walletNetworkText() const;
  NodeBanner banner() const;
  std::string bannerText() const;
  // Whether the "this version runs on the main network" note shows.
  bool showsReleaseNote() const;
  bool showsMainnetWarning() const;

  // ---- edits ----
  // Takes the stored ARC address and start height of that network (unsaved
  // edits of them are dropped); the node lists keep their edits.
  void chooseNetwork(const std::string& network);
  // Appends the trimmed text to the chosen network's list when it is
  // "host:port" with a port from 1 to 65535, and answers true (the input is
  // cleared); otherwise says why (blanks: silently) and answers false.
  bool addNode(const std::string& text);
  void removeNode(std::size_t index);
  void setEnableP2P(bool on);
  // The trimmed text; empty means none.
  void setArcText(const std::string& text);
  // Taken when it reads as an integer of 0 or more.
  void setStartHeightText(const std::string& text);

  // "Quit Quillmoor".
  void quit();

  Future<void> save() { return guard_.save(); }

 private:
  static SettingsGuardTexts guardTexts(const l10n::Formats& formats);
  Future<void> write();
  std::vector<std::string>& activeList();
  void edited();
  void changed() { notifyListeners(); }

  Deps deps_;
  LifeRef life_;
  std::string networkType_ = "main";
  std::vector<std::string> mainnetNodes_;
  std::vector<std::string> testnetNodes_;
  std::vector<std::string> regtestNodes_;
  bool enableP2P_ = true;
  std::int64_t startHeight_ = 0;
  std::optional<std::string> arcBaseUrl_;
  std::uint64_t serviceListener_ = 0;
  SettingsEditGuard guard_;
};

}  // namespace qm::ui
