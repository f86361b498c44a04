#pragma once

// `AddContactView`: the thin Qt view over AddContactScreen: a title, a tab
// bar over a stacked area (the directory tab and the peer-id tab), the
// directory's search field, empty states, result list with its count line
// and "Load more" row, each entry with its badge, presence indicator and
// menu; the peer-id form with its lookup, profile or failure card, the
// manual name field and the Add Contact button. Moving to the peer-id tab
// slides the page in briefly (not under reduced motion).

#include <functional>
#include <memory>
#include <string>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/people/model/add_contact_screen.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace qm::ui {

// Makes the presence indicator of a peer at `size`; empty while none is
// offered.
using PresenceIndicatorFactory = std::function<QWidget*(const std::string& peerId, int size)>;

class AddContactView : public QWidget {
 public:
  AddContactView(std::unique_ptr<AddContactScreen> model, Services& services, std::function<l10n::Formats()> formats,
                 PresenceIndicatorFactory presence, QWidget* parent = nullptr);
  ~AddContactView() override;

  AddContactScreen& model() { return *model_; }
  QTabBar* tabBar() const { return tabs_; }
  QStackedWidget* stack() const { return stack_; }
  QLineEdit* searchField() const { return search_; }
  QLineEdit* peerIdField() const { return peerId_; }
  QToolButton* scanButton() const { return scan_; }
  QPushButton* lookupButton() const { return lookup_; }
  QLineEdit* nameField() const { return name_; }
  QPushButton* addButton() const { return add_; }
  QWidget* directoryBody() const { return directoryBody_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildDirectoryTab();
  QWidget* buildPeerIdTab();
  void render();
  void renderDirectory();
  void renderPeerId();
  QWidget* entryTile(const app::p2p_service::DirectoryEntryInfo& entry);
  void showTab(int index);

  std::unique_ptr<AddContactScreen> model_;
  Services& services_;
  std::function<l10n::Formats()> formats_;
  // The texts that stay as the page stays, written again on a change of
  // language.
  FixedTexts fixed_;
  PresenceIndicatorFactory presence_;
  std::uint64_t listener_ = 0;
  ServiceWatch blocksWatch_;
  bool started_ = false;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QLineEdit* search_ = nullptr;
  QScrollArea* directoryScroll_ = nullptr;
  QPointer<QWidget> directoryBody_;
  QLineEdit* peerId_ = nullptr;
  QToolButton* scan_ = nullptr;
  QPushButton* lookup_ = nullptr;
  QVBoxLayout* cards_ = nullptr;
  QPointer<QWidget> card_;
  QLabel* nameIntro_ = nullptr;
  QLineEdit* name_ = nullptr;
  QPushButton* add_ = nullptr;
  QWidget* spinner_ = nullptr;
  std::string shownSearch_;
};

}  // namespace qm::ui
