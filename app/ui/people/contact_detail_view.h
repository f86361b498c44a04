#pragma once

// `ContactDetailView`: the thin Qt view over ContactDetailScreen: the header
// (banner, avatar, name, presence, short peer id, "Refresh profile" and the
// menu), the "Contact" and "Secure messaging keys" panels (side by side from
// 760 wide, 6 to 5), and the collapsed "Advanced networking" card with the
// peer link and the two connection tests; while the contact is blocked, the
// blocked person's card stands under the header. The page redraws on every
// change of the model and of the presence and block services it watches.

#include <functional>
#include <memory>
#include <string>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/services.h"
#include "app/ui/people/model/contact_detail_screen.h"
#include "platform/log/duration.h"

class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace qm::ui {

class ProfileHeaderRow;

// Makes the live peer link view of a peer that reads the link every
// `interval`; empty while no such view is offered.
using PeerLinkViewFactory = std::function<QWidget*(const std::string& peerId, Duration interval)>;

class ContactDetailView : public QWidget {
 public:
  ContactDetailView(std::unique_ptr<ContactDetailScreen> model, Services& services,
                    std::function<l10n::Formats()> formats, PeerLinkViewFactory linkView, QWidget* parent = nullptr);
  ~ContactDetailView() override;

  ContactDetailScreen& model() { return *model_; }
  bool networkingOpen() const { return networkingOpen_; }
  void setNetworkingOpen(bool open);
  // The parts as drawn now (rebuilt on every change).
  ProfileHeaderRow* headerRow() const { return headerRow_; }
  QPushButton* refreshButton() const { return refresh_; }
  QToolButton* moreButton() const { return more_; }
  QMenu* moreMenu() const { return menu_; }
  QWidget* panelsRow() const { return panels_; }
  QPushButton* checkButton() const { return check_; }
  QPushButton* pingButton() const { return ping_; }
  // Whether the two panels stand side by side now.
  bool panelsSideBySide() const;
  // The card shown under the header while the contact is blocked (peer id,
  // name); without one the page shows no card.
  using BlockedCardFactory = std::function<std::unique_ptr<Page>(const std::string& peerId, const std::string& name)>;
  void setBlockedCard(BlockedCardFactory card);
  // The blocked person's card as drawn now; null while none shows.
  QWidget* blockedCard() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  QWidget* buildHeader();
  QWidget* buildContactPanel();
  QWidget* buildKeysPanel();
  QWidget* buildNetworkingCard();

  std::unique_ptr<ContactDetailScreen> model_;
  Services& services_;
  std::function<l10n::Formats()> formats_;
  PeerLinkViewFactory linkView_;
  BlockedCardFactory blockedCard_;
  // The page that owns the drawn card; replaced on every redraw.
  std::unique_ptr<Page> blockedCardPage_;
  std::uint64_t listener_ = 0;
  ServiceWatch presenceWatch_;
  ServiceWatch blocksWatch_;
  bool started_ = false;
  bool networkingOpen_ = false;
  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> content_;
  ProfileHeaderRow* headerRow_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QToolButton* more_ = nullptr;
  QMenu* menu_ = nullptr;
  QWidget* panels_ = nullptr;
  QPushButton* check_ = nullptr;
  QPushButton* ping_ = nullptr;
};

}  // namespace qm::ui
