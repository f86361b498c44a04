#pragma once

// The agent activity screen's view over `AgentActivityScreen`: a header with
// the export and pause buttons, the spend card (the limits panel with its
// three bars beside or over the three count tiles), the filter bar (agent
// and period menus, the kind chips, "Show each read"), the feed painted by a
// delegate with its day labels, and the selected entry's detail: beside the
// feed in a 400-pixel panel from 980 pixels of width, in a full-height
// bottom sheet below that. Everything it shows is the model's view, drawn
// again at every change of the model.

#include <functional>
#include <memory>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "app/services/wallet_query_service.h"
#include "app/ui/agent/model/agent_activity_screen.h"
#include "app/ui/core/navigator.h"
#include "app/ui/shell/model/shell_routes.h"

class QBoxLayout;
class QCheckBox;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedLayout;

namespace qm::db {
class Database;
}

namespace qm::ui {

class OverlayHost;
class Services;

namespace agent_activity_view_detail {
class FeedModel;
}

class AgentActivityPage : public QWidget {
 public:
  static constexpr int kWideFrom = 980;
  static constexpr int kDetailWidth = 400;
  static constexpr int kCardSideBySideFrom = 900;

  // `life` ends when the page goes, before the model.
  AgentActivityPage(std::unique_ptr<AgentActivityScreen> model, std::shared_ptr<Lifetime> life,
                    QWidget* parent = nullptr);
  ~AgentActivityPage() override;

  AgentActivityScreen& model() { return *model_; }
  bool wide() const { return wide_; }

  // ---- parts, for tests ----
  QListView* feed() const { return feed_; }
  QPushButton* exportButton() const { return export_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* agentMenuButton() const { return agentMenu_; }
  QPushButton* periodMenuButton() const { return periodMenu_; }
  QMenu* openMenu() const;
  QCheckBox* eachRead() const { return eachRead_; }
  QPushButton* chip(int i) const { return chips_[i]; }
  QWidget* detailPanel() const { return detailPanel_; }
  QWidget* spendCard() const { return card_; }
  // The detail's bottom sheet while one is open (narrow layout).
  OverlayHost* sheet() const;
  // The feed's index of the row of the entry with that key (-1: none).
  int feedRowOf(std::int64_t key) const;
  // Taps a feed item as a click does.
  void tapFeedItem(int row);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void build();
  void refresh();
  void placeLayout();
  void rebuildCard(const AgentActivityView& view);
  void rebuildDetail(const AgentActivityView& view);
  QWidget* detailWidget(const AgentActivityDetail& detail);
  void openSheet(std::int64_t key);
  void closeSheet();
  void showMenu(QPushButton* button, std::vector<QString> labels, std::function<void(int)> chosen);

  std::unique_ptr<AgentActivityScreen> model_;
  std::shared_ptr<Lifetime> life_;
  std::uint64_t listener_ = 0;
  bool wide_ = true;
  bool cardSideBySide_ = true;

  QStackedLayout* stack_ = nullptr;
  QWidget* loading_ = nullptr;
  QWidget* content_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  QBoxLayout* columnLayout_ = nullptr;
  QWidget* top_ = nullptr;
  QWidget* body_ = nullptr;
  QBoxLayout* bodyLayout_ = nullptr;
  QLabel* appBar_ = nullptr;
  QLabel* heading_ = nullptr;
  QLabel* intro_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* pause_ = nullptr;
  QWidget* card_ = nullptr;
  QBoxLayout* cardLayout_ = nullptr;
  QPushButton* agentMenu_ = nullptr;
  QPushButton* periodMenu_ = nullptr;
  QPushButton* chips_[4] = {};
  QCheckBox* eachRead_ = nullptr;
  QListView* feed_ = nullptr;
  agent_activity_view_detail::FeedModel* feedModel_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* detailPanel_ = nullptr;
  QScrollArea* detailScroll_ = nullptr;
  QPointer<QMenu> openMenu_;
  QPointer<QPushButton> menuOwner_;
  QPointer<OverlayHost> sheet_;
  std::optional<std::int64_t> sheetKey_;
};

// What the agent activity pages are built with.
struct AgentActivityParts {
  Services* services = nullptr;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<FilePanels> files;
  // The detail of one transaction (only its txid and wallet id are read).
  std::function<AnyRoute(const app::TransactionInfo&)> transactionDetail;
  // The agent access screen; empty until it is connected, and the limits
  // actions are not shown.
  std::function<AnyRoute()> accessScreen;
  // The configuration database of the moment; the program's (DbService)
  // when empty.
  std::function<std::shared_ptr<db::Database>()> configDb;
};

// The page over the model made from the program's services: the agent access
// service behind its start-up interface, the configuration database of the
// moment, and the parts' ports.
QWidget* agentActivityPage(const AgentActivityParts& parts, AgentActivityScreen::Config config,
                           Navigator& navigator);
// The shell's agent-activity pane: embedded, every wallet, and a way to the
// agent-requests pane when the shell offers one.
ShellRoutes::PaneRoot agentActivityPaneRoot(AgentActivityParts parts);
// The screen as a page of its own, with its app bar, for one wallet.
AnyRoute agentActivityRoute(AgentActivityParts parts, std::optional<std::string> walletId);

}  // namespace qm::ui
