#pragma once

// `ActivityPane`: the activity pane's view over its model. A filter bar (a
// segmented choice of four and a search field), then one table of fixed
// 34-pixel rows over the kit's paged table model, painted by one delegate,
// and the transaction inspector beside it for the selected row. Every text
// of a row is made once, when its page arrives.
//
// Keys reach the model through one event filter on the filter bar, the
// header and the table: the arrows move the selection, Escape clears it
// (and passes on when there is none). Scrolling to within 400 pixels of the
// end asks for the next page. Narrower than the content needs (640, or 980
// with the inspector), content and inspector scroll sideways.

#include <memory>

#include <QtWidgets/QWidget>

#include "app/ui/shell/model/activity_pane_model.h"
#include "app/ui/shell/model/shell_routes.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTableView;

namespace qm::ui {

class ActivityRowDelegate;
class HoverRowDelegate;
class ProgressCircle;
class Services;
class TransactionInspectorView;
template <class Row>
class PagedTableModel;

class ActivityPane : public QWidget {
 public:
  static constexpr int kContentMinWidth = 640;
  static constexpr int kHeaderHeight = 30;
  static constexpr int kLoadAheadPixels = 400;

  // Opens the model. `services` and `navigator` (the pane's) reach the
  // inspector's note panel and the full detail; either may be null.
  ActivityPane(std::unique_ptr<ActivityPaneModel> model, Services* services, Navigator* navigator,
               QWidget* parent = nullptr);
  ~ActivityPane() override;

  ActivityPaneModel& model() const { return *model_; }
  QTableView* table() const { return table_; }
  QLineEdit* searchField() const { return search_; }
  QScrollArea* scrollArea() const { return scroll_; }
  QAbstractButton* filterButton(ActivityFilter filter) const;
  // The centred text of an empty list (hidden otherwise).
  QLabel* emptyLabel() const { return empty_; }
  TransactionInspectorView* inspectorView() const { return inspectorView_; }
  HoverRowDelegate* delegate() const;

  // Takes the current language when it changed: the bar, the headers and
  // every row's texts are made again; the rows, the selection and the
  // search stay.
  void relabel();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void modelChanged();
  void syncSelection();
  void syncInspector();
  void applySearch(int first, int last);
  void layoutColumns();
  void placeOverlay();
  void labelBar();

  std::unique_ptr<ActivityPaneModel> model_;
  Services* services_;
  Navigator* navigator_;
  QScrollArea* scroll_;
  QWidget* content_;
  QButtonGroup* filters_;
  QLineEdit* search_;
  QTableView* table_;
  PagedTableModel<ActivityRow>* rows_;
  ActivityRowDelegate* delegate_;
  QWidget* overlay_;
  ProgressCircle* spinner_;
  QLabel* empty_;
  QWidget* moreSpinner_;
  QWidget* inspectorSlot_;
  TransactionInspectorView* inspectorView_ = nullptr;
  std::string shownSearch_;
  std::string shownLocale_;
  std::vector<std::pair<QAbstractButton*, ActivityFilter>> segments_;
  std::optional<std::string> shownSelection_;
  std::uint64_t listener_ = 0;
};

// The activity pane as the shell's pane root over the running program's
// services (which must outlive the shell); it follows the shell's wallet
// list. `transactionDetail` may be empty (no full-detail action then).
ShellRoutes::PaneRoot activityPaneRoot(Services& services, SnackHandle snacks,
                                       std::function<l10n::Formats()> formats, std::shared_ptr<Clipboard> clipboard,
                                       std::function<AnyRoute(const app::TransactionInfo&)> transactionDetail);

}  // namespace qm::ui
