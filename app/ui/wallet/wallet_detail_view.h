#pragma once

// `WalletDetailView`: the wallet detail screen on a desktop pane, a thin view
// over WalletDetailScreen. One row of header (the name editor, the badges,
// the balance, Receive, the split send button and the menu button), the
// Activity and Coins tabs, the filters with the search field, and the
// activity table: one QTableView with fixed 34-pixel rows, painted and
// hit-tested by one delegate, its keys taken by one event filter. Beside the
// table, the selected row's inspector. Narrower than 640 (980 with the
// inspector) the content keeps that width and scrolls sideways.

#include <functional>
#include <memory>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/shell/model/transaction_inspector_model.h"
#include "app/ui/wallet/model/wallet_detail_screen.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTableView;
class QToolButton;
class QHBoxLayout;

namespace qm::ui {

class CoinsPanelView;
class ElidedLabel;
class InlineNameEditor;
class LockedCoinsSummary;
class StatusPill;
class StrandedPaymentsBanner;
class Navigator;
class Services;
class WalletRowsTable;
class WalletRowDelegate;

class WalletDetailView : public QWidget {
 public:
  static constexpr int kMinimumWidth = 640;
  static constexpr int kMinimumWidthWithInspector = 980;
  static constexpr int kInspectorWidth = 340;

  // `navigator` (the pane's, may be null) shows the explanation of money on
  // the way and the inspector's pages; `inspector` is what the selected
  // row's inspector reads through; `services` (may be null) lets its note
  // hide blocked payers. Both outlive the view. `formats` gives the language
  // in use: a change of language writes the view again where it stands.
  WalletDetailView(std::unique_ptr<WalletDetailScreen> model, std::function<l10n::Formats()> formats,
                   TransactionInspectorModel::Deps inspector, Navigator* navigator = nullptr,
                   Services* services = nullptr, QWidget* parent = nullptr);
  ~WalletDetailView() override;

  WalletDetailScreen& model() { return *model_; }
  QTableView* table() const { return table_; }
  QPushButton* sendChevron() const { return sendMore_; }
  QPushButton* sendButton() const { return send_; }
  QToolButton* menuButton() const { return menu_; }
  QScrollArea* scroller() const { return scroller_; }
  QWidget* inspector() const { return inspector_; }
  QLineEdit* searchField() const { return search_; }
  // The spendable line (hidden while money is on the way and the link
  // shows instead).
  ElidedLabel* spendableLine() const { return spendable_; }
  // The menus opened last (null before), kept while they are open.
  QMenu* sendMenu() const { return sendMenu_; }
  QMenu* actionMenu() const { return actionMenu_; }

  // Places the wallet's stranded payments banner (taken over) between the
  // filters and the table; it shows only on the activity tab and only while
  // it has payments to name.
  void placeStrandedBanner(StrandedPaymentsBanner* banner);
  // The banner's place (hidden while it shows nothing).
  QWidget* strandedSlot() const { return strandedSlot_; }
  // Places the shared-address banner (taken over) above the activity table;
  // it is empty while no shared address waits.
  void placeSharedAddressBanner(QWidget* banner);
  QWidget* sharedAddressSlot() const { return sharedAddressSlot_; }
  // The mark under the balance while the history is owed or being checked;
  // null while checked.
  StatusPill* historyPill() const { return historyPill_; }

  // Makes the coins tab's panel, each time the tab is chosen (a fresh read
  // with a fresh plan); the panel goes when the tab is left.
  void setCoinsPanelFactory(std::function<CoinsPanelView*()> factory);
  CoinsPanelView* coinsPanel() const { return coinsPanel_; }
  LockedCoinsSummary* lockedSummary() const { return lockedSummary_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void build();
  // The texts the view writes once (buttons, tabs, filters, hints), in the
  // language in use.
  void relabel();
  void render();
  void openSendMenu();
  void openActionMenu();
  // An open action menu takes the model's entries as they are now.
  void followActionMenu();
  void renderInspector(const WalletTransaction* row);
  void syncSelection();
  void showStrandedSlot();

  std::unique_ptr<WalletDetailScreen> model_;
  std::function<l10n::Formats()> formatsNow_;
  // The language written in now, read from formatsNow_ at each change.
  l10n::Formats formats_;
  std::uint64_t listener_ = 0;
  bool firstShown_ = false;
  std::uint64_t renameRequestsSeen_ = 0;

  QScrollArea* scroller_ = nullptr;
  QWidget* content_ = nullptr;
  InlineNameEditor* name_ = nullptr;
  QHBoxLayout* badges_ = nullptr;
  ElidedLabel* type_ = nullptr;
  QLabel* balance_ = nullptr;
  QLabel* unit_ = nullptr;
  ElidedLabel* spendable_ = nullptr;
  // The notice that the figures are behind the wallet's journal; hidden
  // while they are not.
  QLabel* readModelNotice_ = nullptr;
  QHBoxLayout* spendableRow_ = nullptr;
  // Under the balance while the history is owed or being checked.
  QHBoxLayout* historyRow_ = nullptr;
  StatusPill* historyPill_ = nullptr;
  QLabel* balanceNotKnown_ = nullptr;
  QLabel* historyReason_ = nullptr;
  QWidget* onTheWayLink_ = nullptr;
  std::string onTheWayShown_;
  Navigator* navigator_ = nullptr;
  QPushButton* receive_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* sendMore_ = nullptr;
  QToolButton* menu_ = nullptr;
  QPushButton* activityTab_ = nullptr;
  QPushButton* coinsTab_ = nullptr;
  QWidget* filters_ = nullptr;
  std::vector<QPushButton*> segments_;
  QLineEdit* search_ = nullptr;
  QWidget* strandedSlot_ = nullptr;
  StrandedPaymentsBanner* stranded_ = nullptr;
  std::uint64_t strandedListener_ = 0;
  QWidget* sharedAddressSlot_ = nullptr;
  LockedCoinsSummary* lockedSummary_ = nullptr;
  QWidget* coinsSlot_ = nullptr;
  CoinsPanelView* coinsPanel_ = nullptr;
  std::function<CoinsPanelView*()> coinsFactory_;
  QStackedWidget* body_ = nullptr;
  QLabel* emptyText_ = nullptr;
  QWidget* firstPage_ = nullptr;
  QWidget* morePage_ = nullptr;
  QTableView* table_ = nullptr;
  WalletRowsTable* rows_ = nullptr;
  WalletRowDelegate* delegate_ = nullptr;
  QWidget* inspector_ = nullptr;
  QWidget* inspectorView_ = nullptr;
  std::shared_ptr<TransactionInspectorModel> inspectorModel_;
  TransactionInspectorModel::Deps inspectorDeps_;
  Services* services_ = nullptr;
  QMenu* sendMenu_ = nullptr;
  QMenu* actionMenu_ = nullptr;
};

}  // namespace qm::ui
