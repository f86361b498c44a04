#pragma once

// `OverviewPaneView`: the thin view of the "overview" pane over its model
// and the facts its panels watch. On the desktop background, 24 at the
// sides and 20 above and below: the update banner; a row of the balance,
// network and chain panels (14 : 10 : 12, of equal height, as high as the
// tallest needs at its width); then, sharing the width 2 : 1, the recent
// activity filling the height beside a column of the mesh and the wallets
// panels, each at most half of the column. Where the window is too low for
// the panels' least heights (a long reason on the network card in a narrow
// window), the panels scroll.
//
// The view rebuilds the panels a change touches, once for the changes that
// arrive together: the watched services' facts give the balance, network,
// chain and mesh panels; the model's loads the chain, activity, mesh and
// wallets panels; a change of theme all of them. Clicks go to the callbacks
// it is given.

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/l10n/formats.h"
#include "app/ui/shell/model/overview_panels.h"
#include "app/ui/shell/model/transaction_actions.h"

class QVBoxLayout;

namespace qm::app {
struct Contact;
struct TransactionInfo;
}  // namespace qm::app

namespace qm::ui {

class FittingScrollArea;
class Navigator;
class OverviewPaneModel;
class Services;

// What the panels read besides the model, and where their clicks lead.
struct OverviewFeeds {
  struct Balance {
    bool loading = true;
    // The checked wallets' available and on-the-way amounts, and how many
    // wallets are left out (their history not checked).
    HistoryTotal total;
    // Whether any wallet could be read (none while the lists are held): the
    // total is not known until then.
    bool read = true;
  };
  std::function<Balance()> balance;
  // What each wallet's history is now (its balance known only while
  // checked); empty: every history is checked.
  std::function<WalletHistoryState(const std::string& walletId)> history;
  std::function<NetworkPanelFacts()> network;
  // Tries the network again (the offline state's button); empty: no retry.
  std::function<void()> retryNetwork;
  // The chain's facts without the tip (the model holds it).
  std::function<ChainPanelFacts()> chain;
  std::function<bool(const std::string& peerId)> isOnline;
  // Adds a listener of every watched service; returns its removal.
  std::function<std::function<void()>(std::function<void()>)> watch;
  // Adds a listener of the changes of what the wallets' histories are (the
  // facade's pending imports); returns its removal.
  std::function<std::function<void()>(std::function<void()>)> watchHistory;
  // The update banner's services (none: no banner).
  Services* services = nullptr;

  std::function<void(const std::string& walletId)> onOpenWallet;
  std::function<void()> onShowActivity;
  std::function<void()> onShowContacts;
  // Makes a wallet as the wallets list does (the wallets card without
  // wallets offers it); empty: the card offers nothing.
  std::function<void()> onCreateWallet;
  // Empty while the screens they open are not connected: a click then does
  // nothing.
  std::function<void(const app::TransactionInfo&)> openTransaction;
  std::function<void(const app::Contact&)> openContact;
  // What the payment rows' actions (copy the id, open the whole detail on
  // the pane's stack) reach; without a catalogue the rows have no actions.
  TransactionActionPorts transactionActions;
};

class OverviewPaneView final : public QWidget {
 public:
  // `navigator`: the pane's own stack, which outlives the view.
  OverviewPaneView(std::unique_ptr<OverviewPaneModel> model, OverviewFeeds feeds,
                   std::function<l10n::Formats()> formats, Navigator& navigator, QWidget* parent = nullptr);
  ~OverviewPaneView() override;

  OverviewPaneModel& model() { return *model_; }
  // Whether the pane shows its wallets' data: the balance read and the
  // recent payments listed.
  bool showsData() const { return showsData_; }

  // Runs `hook` once, just after the first frame in which an overview pane
  // of this process painted its wallets' data (the start-up measurement
  // waits for it). A later call replaces a hook not yet run.
  static void whenFirstShowingData(std::function<void()> hook);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The panels of each kind of change.
  static constexpr unsigned kFactParts = 1;
  static constexpr unsigned kPaymentParts = 2;
  // The wallets card alone (a history checked or owed changes its figures).
  static constexpr unsigned kWalletsPart = 4;
  static constexpr unsigned kAllParts = kFactParts | kPaymentParts | kWalletsPart;

  void schedule(unsigned parts);
  void render(unsigned parts);
  QWidget* slot(QWidget* parent);
  void place(QWidget* holder, QWidget* panel);
  QWidget* balancePanel(const l10n::Formats& formats);
  QWidget* networkPanel(const l10n::Formats& formats);
  QWidget* chainPanel(const l10n::Formats& formats);
  QWidget* activityPanel(const l10n::Formats& formats);
  QWidget* meshPanel(const l10n::Formats& formats);
  QWidget* walletsPanel(const l10n::Formats& formats);

  std::unique_ptr<OverviewPaneModel> model_;
  OverviewFeeds feeds_;
  std::function<l10n::Formats()> formats_;
  Navigator& navigator_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* banner_ = nullptr;
  // The scroll area of the panels, and the panels' page in it.
  FittingScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  std::uint64_t listener_ = 0;
  std::function<void()> unwatch_;
  std::function<void()> unwatchHistory_;
  bool rendering_ = false;
  bool showsData_ = false;
  unsigned dirty_ = 0;
  bool flushScheduled_ = false;
  QWidget* balanceSlot_ = nullptr;
  QWidget* networkSlot_ = nullptr;
  QWidget* chainSlot_ = nullptr;
  QWidget* activitySlot_ = nullptr;
  QWidget* meshSlot_ = nullptr;
  QWidget* walletsSlot_ = nullptr;
};

}  // namespace qm::ui
