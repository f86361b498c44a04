#pragma once

// `IdentityDetailView`: the page of one of the user's identities over
// `IdentityDetailScreen`: the header (banner or gradient, ringed avatar,
// name, short peer id, Edit profile and the identity menu), the facts and
// profile panels beside the payment key and website cards (side by side
// from 760 across the columns), and the danger zone. It redraws on the
// model's notifications, the theme's palette changes and the directory's.
//
// The profile editor, the payment key card, the website link card and the
// export screen are made elsewhere and reach the page through
// `IdentityPieces`; a piece left empty is not offered.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/people/identity_detail_dialogs.h"
#include "app/ui/people/model/identity_detail_screen.h"

class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace qm::ui {

struct IdentityPieces {
  // The profile editor, given what it opens with and the function that
  // closes its dialog with the answer.
  ProfileEditorFactory profileEditor;
  // The active identity's payment key card and website link card.
  std::function<QWidget*()> paymentKeyCard;
  std::function<QWidget*()> websiteLinkCard;
  // Opens the export screen of the identity (public key) over the
  // navigator; completes when it closes.
  std::function<Future<void>(Navigator& navigator, const std::string& publicKey)> exportIdentity;
  // Wraps the menu's export item in the guided tour's callout; the item
  // itself when empty.
  std::function<QWidget*(QWidget* item)> exportCallout;
};

class IdentityDetailView : public QWidget {
 public:
  // `watchDirectory` subscribes to the directory service and gives the
  // function that ends the subscription (empty: nothing to watch).
  IdentityDetailView(std::unique_ptr<IdentityDetailScreen> model, std::function<l10n::Formats()> formats,
                     IdentityPieces pieces, std::function<std::function<void()>(std::function<void()>)> watchDirectory,
                     QWidget* parent = nullptr);
  ~IdentityDetailView() override;

  IdentityDetailScreen& model() { return *model_; }
  // Whether the two columns stand side by side now.
  bool columnsSideBySide() const;
  QMenu* identityMenu() const { return menu_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  QWidget* buildHeader();
  QWidget* buildLeftColumn();
  QWidget* buildRightColumn();
  QWidget* buildDangerZone();
  QWidget* copyableFact(const std::string& label, const std::string& value, std::function<void()> copy);
  QWidget* dangerAction(const std::string& title, const std::string& detail, QPushButton* button);
  void fillMenu();

  std::unique_ptr<IdentityDetailScreen> model_;
  std::function<l10n::Formats()> formats_;
  IdentityPieces pieces_;
  std::function<void()> unwatchDirectory_;
  QScrollArea* scroll_ = nullptr;
  QWidget* columns_ = nullptr;
  QMenu* menu_ = nullptr;
  // The cards are made once and moved into each redraw: made again, they
  // would load again and flash their spinners at every change.
  QPointer<QWidget> paymentKeyCard_;
  QPointer<QWidget> websiteLinkCard_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
};

}  // namespace qm::ui
