#pragma once

// `AgentActivityScreen`: the state of the owner's record of what the agents
// did: the loaded calls of the call log with the agent wallet's limits and
// spends, the filters (period, agent, kind, each read shown or grouped) and
// the selection, and everything the view draws derived from them in one go
// (`view`): the feed's rows with their day labels, the spend card, the
// selected entry's detail with its facts, rule check and actions, the menus'
// labels and the header's buttons. It loads at start and again at every
// raise of the call log's change counter until it goes, and follows the agent
// access service for the pause button. After every wait it checks that it is
// still shown before it changes anything. Use on the user-interface loop's
// thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_activity_feed.h"
#include "app/l10n/formats.h"
#include "app/models/agent_call.h"
#include "app/models/wallet_policy.h"
#include "app/services/listenable_service.h"
#include "app/services/spend_policy.h"
#include "app/ui/agent/model/agent_widget_rules.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"

namespace qm::db {
class Database;
}
namespace qm::app::agent {
class AgentAccessService;
}

namespace qm::ui {

class Clipboard;
class FilePanels;

// The kind filter's values, in the order of its chips.
enum class AgentActivityShow { all, money, needsYou, refused };
// The period filter's values, in the order of its menu.
enum class AgentActivityPeriod { day, week, month, all };

// The tone of an entry's pill and rule-check box.
agent_widgets::PillTone activityTone(app::agent::ActivityKind kind);
// Whether the kind filter keeps an entry of that kind.
bool activityShowKeeps(AgentActivityShow show, app::agent::ActivityKind kind);
// The period's window; none for all time.
std::optional<Duration> activityPeriodWindow(AgentActivityPeriod period);

// The feed of the calls: the activity feed's entries, with a request tool
// that was refused (for its agent's read access) told as refused rather than
// as a request that was made.
std::vector<app::agent::ActivityEntry> activityEntries(const std::vector<app::AgentCall>& calls, bool groupReads);

// A fill of 1 or more (the limit reached) is `reached`, from 0.8 `near`.
enum class AgentSpendLevel { below, near, reached };

struct AgentSpendBar {
  std::string label;
  std::string usage;  // "1,200 / 50,000", "2 / 6 payments"
  double fill = 0;    // 0 to 1; 0 for a limit of 0 or less
  AgentSpendLevel level = AgentSpendLevel::below;
};

struct AgentSpendCard {
  std::string heading;
  std::string editLimits;  // the heading's button; empty when limits cannot be opened
  // None: the muted text in place of the bars.
  std::optional<std::string> noWallet;
  std::vector<AgentSpendBar> bars;  // day, week, hour
  struct Tile {
    std::string label;
    std::string count;
    bool alarm = false;  // the refused tile above 0
  };
  std::vector<Tile> tiles;  // paid, refused, reads
  std::int64_t paid = 0;
  std::int64_t refused = 0;
  std::int64_t reads = 0;
};

struct AgentActivityRow {
  std::int64_t key = 0;  // the database id of the entry's first call
  // The day label drawn before this row (the first row of each day).
  std::optional<std::string> dayLabel;
  std::string time;
  std::string clientId;
  std::string clientName;
  std::string title;
  std::string sub;
  bool quiet = false;  // a read: normal weight, muted
  std::string pill;
  agent_widgets::PillTone tone = agent_widgets::PillTone::quiet;
  // Grouped digits without unit, "−" in front unless struck; empty when
  // the entry has no amount out. Reads left to right.
  std::string amount;
  bool struck = false;
  bool selected = false;  // wide layout only
};

struct AgentActivityFact {
  std::string label;
  std::string value;
  bool monospace = false;
};

struct AgentActivityDetail {
  std::int64_t key = 0;
  std::string clientId;
  std::string clientName;
  std::string pill;
  agent_widgets::PillTone tone = agent_widgets::PillTone::quiet;
  std::string title;
  std::string sub;
  std::optional<std::string> reasonQuoted;  // one call with an agent's reason
  std::string reasonLabel;
  std::vector<AgentActivityFact> facts;
  std::optional<std::string> ruleCheck;  // not for reads
  std::string ruleCheckLabel;
  // The actions shown, with their labels.
  std::optional<std::string> openInRequests;
  std::optional<std::string> openPayment;
  std::optional<std::string> copyTxid;
  std::optional<std::string> changeLimits;
  std::optional<std::string> txid;  // whole
  std::string walletId;
};

struct AgentActivityMenuItem {
  std::string label;
  std::optional<std::string> agent;  // none: all agents
};

// Everything the screen draws, derived at one moment.
struct AgentActivityView {
  bool loaded = false;
  std::string title;  // the app bar's, when not embedded
  std::string heading;
  std::string intro;
  std::string exportLabel;
  bool exportEnabled = false;
  // None: no agent access service to pause.
  std::optional<std::string> pauseLabel;
  bool paused = false;  // the button resumes
  AgentSpendCard spend;
  std::string agentMenuLabel;
  std::vector<AgentActivityMenuItem> agentMenu;
  std::string periodMenuLabel;
  std::vector<std::string> periodMenu;
  std::vector<std::string> chips;  // one per AgentActivityShow, in order
  AgentActivityShow show = AgentActivityShow::all;
  std::string showEachReadLabel;
  bool showEachRead = false;
  std::vector<AgentActivityRow> rows;
  // The centred text in place of an empty feed.
  std::optional<std::string> emptyText;
  std::optional<AgentActivityDetail> detail;
  std::size_t inScopeCalls = 0;
};

class AgentActivityScreen : public app::ListenableService {
 public:
  struct Config {
    // None: the calls of every wallet, the spending of the agent wallet.
    std::optional<std::string> walletId;
    // Shown as a pane of the desktop shell: no app bar.
    bool embedded = false;
    // Opens the agent requests view; only the shell gives one.
    std::function<void()> onOpenRequests;
  };
  struct Deps {
    // The open configuration database, read at every load (null: not open).
    std::function<std::shared_ptr<db::Database>()> configDb;
    // May be null: no pause button, no agent wallet.
    std::shared_ptr<app::agent::AgentAccessService> access;
    std::function<l10n::Formats()> formats;
    // The loop's clock when empty.
    std::function<DateTime()> now;
    std::shared_ptr<FilePanels> files;
    // Writes the text to the path, replacing a file there; the default
    // writes it whole or not at all.
    std::function<void(const std::string& path, const std::string& text)> writeFile;
    SnackHandle snacks;
    std::function<void(const std::exception_ptr& error, const std::string& lead)> showError;
    std::shared_ptr<Clipboard> clipboard;
    // Pushes the transaction's detail (txid, wallet id).
    std::function<void(const std::string& txid, const std::string& walletId)> openPayment;
    // Pushes the agent access screen; empty: the limits actions are not
    // shown.
    std::function<void()> openLimits;
  };

  static constexpr std::int64_t kLoadLimit = 1000;

  AgentActivityScreen(Config config, Deps deps, LifeRef life);
  ~AgentActivityScreen() override;
  AgentActivityScreen(const AgentActivityScreen&) = delete;
  AgentActivityScreen& operator=(const AgentActivityScreen&) = delete;

  // Loads once and from then on at every raise of the call log's counter;
  // follows the access service. The destructor stops both.
  void start();
  // One load; a failure leaves the state as it was.
  Future<void> load();

  const Config& config() const { return config_; }
  bool loaded() const { return loaded_; }
  const std::vector<app::AgentCall>& calls() const { return calls_; }
  const std::optional<app::WalletPolicy>& policy() const { return policy_; }
  const std::vector<app::PastSpend>& spends() const { return spends_; }
  AgentActivityShow show() const { return show_; }
  AgentActivityPeriod period() const { return period_; }
  const std::optional<std::string>& agent() const { return agent_; }
  bool showEachRead() const { return showEachRead_; }
  const std::optional<std::int64_t>& selected() const { return selected_; }
  // How many loads have completed (tests).
  int loads() const { return loads_; }

  void setShow(AgentActivityShow show);
  void setPeriod(AgentActivityPeriod period);
  void setAgent(std::optional<std::string> clientId);
  void setShowEachRead(bool on);
  void select(std::int64_t key);

  // ---- derivations, at `now` ----
  std::vector<app::AgentCall> inScope(const DateTime& now) const;
  std::vector<app::agent::ActivityEntry> entries(const DateTime& now) const;
  // Everything drawn; `wide` marks the selected row.
  AgentActivityView view(bool wide) const;
  AgentActivityView viewAt(const DateTime& now, bool wide) const;

  // ---- actions ----
  // Asks for a file and writes the in-scope calls as CSV.
  Future<void> exportCsv();
  Future<void> pauseOrResume();
  void copyTxid(const std::string& txid);
  void openPayment(const AgentActivityDetail& detail);
  void openRequests();
  void openLimits();

 private:
  DateTime now() const;
  l10n::Formats formats() const { return deps_.formats(); }
  void changed() { notifyListeners(); }

  Config config_;
  Deps deps_;
  LifeRef life_;
  std::vector<app::AgentCall> calls_;
  std::optional<app::WalletPolicy> policy_;
  std::vector<app::PastSpend> spends_;
  bool loaded_ = false;
  AgentActivityShow show_ = AgentActivityShow::all;
  AgentActivityPeriod period_ = AgentActivityPeriod::week;
  std::optional<std::string> agent_;
  bool showEachRead_ = false;
  std::optional<std::int64_t> selected_;
  int loads_ = 0;
  std::optional<std::uint64_t> changesListener_;
  std::optional<std::uint64_t> accessListener_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm::ui
