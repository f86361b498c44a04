#pragma once

// `AgentAccessScreen`: the state of the owner's agent access settings: the
// switch of the endpoint, the pause of every agent, the one wallet agents
// may use, the agents with their access levels, and the limits the spend
// check applies before every agent payment. It holds no agent state of its
// own: everything it changes goes through `AgentAccessService`, the limits
// through `WalletPolicyService`.
//
// It loads when made and again after every saved policy (the policies'
// change counter), and tells its view after every change of the service.
// A wallet's balance follows each change of its history: a history checked
// has the wallets read again (the policy, the fields and what was chosen
// stay), one owed again says so at once.
// The limit fields hold what the owner typed; they are judged only when the
// limits are saved. After every wait it checks that its page is still
// there. Tokens never reach a text it gives. Use on the user-interface
// loop's thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_records.h"
#include "app/l10n/formats.h"
#include "app/models/wallet_policy.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "app/ui/widgets/model/wallet_history_follow.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"

namespace qm::app {
class WalletPolicyService;
namespace agent {
class AgentAccessService;
}
}  // namespace qm::app

namespace qm::ui {

class Clipboard;

// What the add-an-agent dialog answers on Add.
struct AgentAccessAddAnswer {
  std::string name;
  app::agent::AgentAccess access = app::agent::AgentAccess::prepare;
};

// One agent's line.
struct AgentClientLine {
  std::string id;
  std::string name;
  // "connects as …" when it named itself, then the last call or "not
  // connected yet", joined by " · ".
  std::string subtitle;
  app::agent::AgentAccess access = app::agent::AgentAccess::read;
  // The chosen level's one-line description (the levels' tooltip).
  std::string accessHint;
  // Its last call was less than 10 whole minutes ago.
  bool recent = false;
};

// One entry of the wallet drop-down.
struct AgentWalletOption {
  std::string walletId;
  std::string text;
};

class AgentAccessScreen : public app::ListenableService {
 public:
  // The ask-above amount shown for a policy that asks at no amount.
  static constexpr std::int64_t kShownAskAbove = 5000;
  // A client that called within this long is shown as active.
  static constexpr Duration kRecentCall = Duration::minutes(10);

  enum class Field { single, day, week, hour, askAbove };

  struct Deps {
    std::shared_ptr<app::agent::AgentAccessService> service;
    // The wallet policies; fails when the configuration database is not open.
    std::function<app::WalletPolicyService()> policies;
    // Every wallet of the wallet database; fails when it is not open.
    std::function<Future<std::vector<app::WalletInfo>>()> allWallets;
    // The wallet the rest of the program shows (the proposed source of
    // money moved in); none when there is none.
    std::function<std::optional<std::string>()> currentWalletId;
    // Opens the creation of an agent wallet; true when one was made.
    std::function<Future<bool>()> createAgentWallet;
    // Opens moving money between two own wallets (proposed source, target).
    std::function<void(std::optional<std::string> source, std::string target)> moveMoney;
    // Shows the get-paid code of a wallet (id, name).
    std::function<void(std::string walletId, std::string name)> getPaidCode;
    // Opens the activity screen of the agent wallet (none: every wallet).
    std::function<void(std::optional<std::string> walletId)> openActivity;
    // The add-an-agent dialog; none when cancelled.
    std::function<Future<std::optional<AgentAccessAddAnswer>>()> askAddAgent;
    // The connection dialog for an agent and its full token.
    std::function<Future<void>(app::agent::AgentClientRecord agent, std::string token)> connect;
    // The clipboard port; must outlive the page.
    Clipboard* clipboard = nullptr;
    SnackHandle snacks;
    std::function<l10n::Formats()> formats;
    // What is known of each wallet's history (empty: all checked): a
    // wallet's balance is named only once it is checked; and its changes
    // (empty: none heard).
    WalletHistoryReader history;
    WalletHistoryChanges historyChanges;
  };

  // Starts loading and listening.
  AgentAccessScreen(Deps deps, LifeRef life);
  ~AgentAccessScreen() override;
  AgentAccessScreen(const AgentAccessScreen&) = delete;
  AgentAccessScreen& operator=(const AgentAccessScreen&) = delete;

  // The qualifying agent wallets, the policy and the limit fields from the
  // services. A failure (a database not open) keeps what was shown.
  Future<void> load();

  // ---- state ----
  const std::vector<app::WalletInfo>& wallets() const { return wallets_; }
  const std::optional<app::WalletPolicy>& policy() const { return policy_; }
  const std::string& fieldText(Field field) const;
  app::AgentRecipients rule() const { return rule_; }
  bool askAboveOn() const { return askAboveOn_; }
  bool askFirstOn() const { return askFirstOn_; }
  bool dirty() const { return dirty_; }

  // ---- what the page shows ----
  bool enabled() const;
  bool paused() const;
  // The start error's sentence while the service keeps one.
  std::optional<std::string> problemTitle() const;
  // "Agents use: <name> · <spendable>" while the agent wallet qualifies (its
  // spendable amount said to be not known while its history is not
  // checked).
  std::optional<std::string> agentsUseLine() const;
  // The service names a wallet that does not qualify.
  bool showsNotAgentWalletCard() const;
  // No wallet qualifies: the text and the create button.
  bool showsNoWallet() const { return wallets_.empty(); }
  std::vector<AgentWalletOption> walletOptions() const;
  // The entry of the agent wallet when it qualifies.
  std::optional<std::size_t> preselectedWallet() const;
  // Changes whenever the service's agent wallet changes, so the drop-down
  // is made again.
  std::string walletChoiceKey() const;
  bool showsWalletNote() const { return !wallets_.empty(); }
  // Move money in and get paid: while the agent wallet qualifies.
  bool showsWalletButtons() const { return agentWallet() != nullptr; }
  // "Listening on this computer only, at …" or "Not listening".
  std::string endpointLine() const;
  std::string endpoint() const;
  std::vector<AgentClientLine> clientLines() const;
  // Whether the client's last call is recent at `now`.
  static bool isRecent(const app::agent::AgentClientRecord& client, DateTime now);
  // What the page offers of other screens (those it was given).
  bool offersActivity() const { return bool(deps_.openActivity); }
  // Not while no wallet can be listed (the keychain holding the deletions
  // under way could not be read): one made then could not be listed either.
  bool offersCreateWallet() const { return bool(deps_.createAgentWallet) && !walletsHeld_; }
  bool offersMoveMoney() const { return bool(deps_.moveMoney); }
  bool offersGetPaid() const { return bool(deps_.getPaidCode); }
  // "Save limits" is enabled.
  bool canSave() const { return dirty_ && policy_.has_value(); }

  // ---- edits ----
  void setFieldText(Field field, const std::string& text);
  void chooseRule(app::AgentRecipients rule);
  // A box that reports no value counts as unticked.
  void setAskAboveOn(std::optional<bool> on);
  void setAskFirstOn(std::optional<bool> on);

  // ---- commands ----
  Future<void> setEnabled(bool on);
  Future<void> pause();
  Future<void> resume();
  Future<void> saveLimits();
  // Makes the wallet the agent wallet; a refusal is said and the page
  // reloaded. None does nothing.
  Future<void> chooseWallet(std::optional<std::string> walletId);
  Future<void> createAgentWallet();
  Future<void> addAgent();
  // Opens the connection dialog with the client's stored token; nothing
  // when none is stored.
  Future<void> connect(const std::string& clientId);
  Future<void> setAccess(const std::string& clientId, app::agent::AgentAccess access);
  Future<void> revoke(const std::string& clientId);
  void copyEndpoint();
  void moveMoneyIn();
  void getPaid();
  void openActivity();

 private:
  void setPolicy(std::optional<app::WalletPolicy> policy);
  // The wallets that qualify, read from the services.
  Future<std::vector<app::WalletInfo>> qualifyingWallets();
  // Reads the wallets again, all else kept.
  Future<void> readWallets();
  // Takes the wallets of the read numbered `read` unless a later one began.
  bool takeWallets(std::uint64_t read, std::vector<app::WalletInfo> wallets);
  // Notes whether the read's failure (the newest read's alone) is a hold of
  // the lists, which offers no new wallet.
  void noteHold(std::uint64_t read, const std::exception_ptr& failure);
  void changedField();
  const app::WalletInfo* agentWallet() const;
  std::string walletText(const app::WalletInfo& wallet) const;
  // The wallet's spendable satoshis with the unit, or what stands in place
  // of a balance not known.
  std::string balanceText(const app::WalletInfo& wallet) const;
  l10n::Formats formats() const { return deps_.formats(); }
  void changed() { notifyListeners(); }
  void say(std::string text);

  // The page's life and this state's own: a wait may end after either.
  struct Alive {
    LifeRef page;
    LifeRef self;
    bool alive() const { return page.alive() && self.alive(); }
  };
  Alive alive() const { return Alive{life_, own_.ref()}; }

  Deps deps_;
  LifeRef life_;
  Lifetime own_;
  std::vector<app::WalletInfo> wallets_;
  // The last read of the wallets failed with a hold of the lists.
  bool walletsHeld_ = false;
  std::optional<app::WalletPolicy> policy_;
  std::string single_;
  std::string day_;
  std::string week_;
  std::string hour_;
  std::string askAbove_;
  app::AgentRecipients rule_ = app::AgentRecipients::contacts;
  bool askAboveOn_ = true;
  bool askFirstOn_ = true;
  bool dirty_ = false;
  std::uint64_t serviceListener_ = 0;
  std::uint64_t policiesListener_ = 0;
  // The latest read of the wallets.
  std::uint64_t walletReads_ = 0;
  WalletHistoryFollow history_;
};

}  // namespace qm::ui
