#pragma once

// `AgentRequestsScreen`: the agent requests pane over
// `AgentRequestsScreenModel`. Its faces: a progress indicator until the
// drafts and the requests have loaded; the empty view (`NoRequestsYet`)
// when nothing waits and no request was ever made; the board (header with
// the agent access pill, three tiles side by side from 640 wide, the
// needs-you cards, the four tabs, the request table that keeps 960 wide and
// scrolls sideways below, the show-all footer); and the split view (the
// 380-wide list from 900 wide, else only the back button, beside the open
// item's detail with its timeline). Escape goes back. The board and the
// split view fade and slide into each other in 280 ms and another opened
// item's detail cross-fades in 180 ms, on the loop's clock, at once when
// motion is reduced. The table and the list are painted by delegates. The
// view holds no rule of its own.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QtWidgets/QWidget>

#include "app/ui/agent/model/agent_requests_screen_model.h"

class QPixmap;
class QStackedWidget;
class QScrollArea;
class QVBoxLayout;
class QListView;

namespace qm::ui {

class RequestTableModel;
class RequestListModel;

// Where a running passage between faces stands: opacities 0..1 and shifts
// as parts of the width, toward the right (mirrored right to left).
struct AgentRequestsTransitionFrame {
  Duration length;
  double leavingOpacity = 1.0;
  double leavingShift = 0.0;
  double enteringOpacity = 0.0;
  double enteringShift = 0.0;
};

struct AgentRequestsScreenPorts {
  // Opens the agent access settings screen.
  std::function<void()> openAccess;
  // Motion is reduced: transitions jump to their end state.
  std::function<bool()> reducedMotion;
};

class AgentRequestsScreen : public QWidget {
 public:
  AgentRequestsScreen(std::unique_ptr<AgentRequestsScreenModel> model, AgentRequestsScreenPorts ports,
                      QWidget* parent = nullptr);
  ~AgentRequestsScreen() override;

  AgentRequestsScreenModel& model() { return *model_; }
  // What is on screen.
  AgentRequestsScreenModel::Face shownFace() const { return shownFace_; }
  QListView* table() const { return table_; }
  QListView* list() const { return list_; }
  QWidget* detailPane() const { return detail_; }
  bool listShown() const;

  // Draws again from the model.
  void render();
  // The passage under way between faces, or none.
  std::optional<AgentRequestsTransitionFrame> transitionFrame() const;

  // The dialogs of a request (asynchronous, over this pane).
  void showQr(const app::PaymentRequest& request);
  void askCancel(const app::PaymentRequest& request);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // A change of language writes the screen again where it stands.
  void changeEvent(QEvent* event) override;

 private:
  void buildBoard();
  void buildSplit();
  QWidget* emptyView();
  QWidget* tiles();
  QWidget* needsYouCard(const NeedsYouCard& card);
  QWidget* detailView(const DetailTexts& detail);
  // As many 220-wide facts on a line as the detail has room for at this screen width.
  static int factsPerRow(int screenWidth);
  void requestAction(const std::string& id, int action);
  const app::PaymentRequest* requestById(const std::string& id) const;
  bool motionIsReduced() const;
  // Draws `leaving` and `entering` over `over` (a face, or the detail) for
  // `length`, sliding by the parts of its width given.
  void startTransition(QWidget* over, QWidget* entering, const QPixmap& leaving, double leavingTo, double enteringFrom,
                       Duration length);
  void finishTransitions();

  std::unique_ptr<AgentRequestsScreenModel> model_;
  AgentRequestsScreenPorts ports_;
  QStackedWidget* stack_ = nullptr;
  QWidget* loading_ = nullptr;
  QScrollArea* emptyArea_ = nullptr;
  QScrollArea* boardArea_ = nullptr;
  QWidget* split_ = nullptr;
  QListView* table_ = nullptr;
  QListView* list_ = nullptr;
  QWidget* listColumn_ = nullptr;
  QWidget* narrowBack_ = nullptr;
  QScrollArea* detailArea_ = nullptr;
  QWidget* detail_ = nullptr;
  RequestTableModel* tableModel_ = nullptr;
  RequestListModel* listModel_ = nullptr;
  AgentRequestsScreenModel::Face shownFace_ = AgentRequestsScreenModel::Face::loading;
  std::optional<std::string> shownOpen_;
  bool tilesInRow_ = false;
  // How many facts the detail was built with on a line: a resize that changes it builds the detail again.
  int factsPerRow_ = 0;
  bool focusedOnce_ = false;
};

}  // namespace qm::ui
