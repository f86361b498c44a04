#pragma once

// `IdentitiesPaneView`: the "profile" pane over `IdentitiesPaneModel`: the
// list of identities (280 wide on the sidebar token) beside the detail
// area, a stack of its own whose first page is the selected identity's
// page. The stack is replaced whenever the model's `detailStackId` changes;
// a `RootPopObserver` hears it.

#include <functional>
#include <memory>
#include <string>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/people/model/identities_pane_model.h"

class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace qm::ui {

class NavigatorView;

class IdentitiesPaneView : public QWidget {
 public:
  // The identity page of a key as a stack's page; `rootClosed` is what the
  // page calls when it closes itself while it is the stack's first page.
  using DetailPage = std::function<std::unique_ptr<Page>(const PageContext&, const std::string& key,
                                                         std::function<void()> rootClosed)>;

  // `openAdd` opens the add-identity sheet.
  IdentitiesPaneView(std::unique_ptr<IdentitiesPaneModel> model, std::function<l10n::Formats()> formats,
                     DetailPage detailPage, std::function<void()> openAdd, QWidget* parent = nullptr);
  ~IdentitiesPaneView() override;

  IdentitiesPaneModel& model() { return *model_; }
  // The right-hand stack, or null while no identity is shown.
  Navigator* detailNavigator() const { return detail_.get(); }
  NavigatorView* detailView() const { return detailView_; }
  QWidget* list() const { return list_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void renderList();
  void syncDetail();
  void dropDetail();

  std::unique_ptr<IdentitiesPaneModel> model_;
  std::function<l10n::Formats()> formats_;
  DetailPage detailPage_;
  std::function<void()> openAdd_;
  QWidget* side_;
  QVBoxLayout* sideLayout_;
  QWidget* header_ = nullptr;
  QWidget* list_ = nullptr;
  QWidget* detailArea_;
  QVBoxLayout* detailLayout_;
  QLabel* choose_ = nullptr;
  std::unique_ptr<RootPopObserver> observer_;
  std::unique_ptr<Navigator> detail_;
  NavigatorView* detailView_ = nullptr;
  std::string shownStack_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
};

}  // namespace qm::ui
