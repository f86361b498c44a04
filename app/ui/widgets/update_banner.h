#pragma once

// `UpdateBanner`: announces an available or an urgent update above a pane's
// panels: an icon, the title over the detail, "Get it" (the release page in
// the external browser) and a close button that dismisses the notice. It
// follows the update service: with no notice it takes no space, and a
// dismissal (which the service reports) removes it. Texts come from
// updateBannerTexts (widgets model).

#include <functional>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/services.h"

class QLabel;
class QToolButton;

namespace qm::app {
struct UpdateNotice;
}

namespace qm::ui {

class AddressOpener;

// Opens the notice's release page in the external browser; false when the
// desktop refused it.
bool openReleasePage(AddressOpener& opener, const app::UpdateNotice& notice);

class UpdateBanner : public QWidget {
 public:
  // `gapBelow`: the space under the banner (16 on the overview pane). Its
  // texts are those of the language in use, again on each change of it.
  UpdateBanner(Services& services, std::function<l10n::Formats()> formats, int gapBelow = 16,
               QWidget* parent = nullptr);
  ~UpdateBanner() override;

  QLabel* titleLabel() const { return title_; }
  QLabel* detailLabel() const { return detail_; }
  QToolButton* getItButton() const { return getIt_; }
  QToolButton* dismissButton() const { return dismiss_; }
  // Whether the urgent form shows.
  bool urgent() const { return urgent_; }

 private:
  void refresh();
  class Card;

  Services& services_;
  std::function<l10n::Formats()> formats_;
  Card* card_;
  QLabel* icon_;
  QLabel* title_;
  QLabel* detail_;
  QToolButton* getIt_;
  QToolButton* dismiss_;
  bool urgent_ = false;
  ServiceWatch watch_;
};

}  // namespace qm::ui
