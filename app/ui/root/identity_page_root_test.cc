// The identity page as the program composes it, on Qt's offscreen platform
// over a real controller with a stored identity: the "profile" pane shows
// the active identity's page with the profile editor, the payment key card,
// the website link card and the menu's export item, each over the services
// of the registry; the editor and the export screen open from it, and the
// cards stay the same widgets through a redraw.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_locale.h"
#include "app/services/startup/startup_test_support.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/people/edit_profile_view.h"
#include "app/ui/people/export_identity_view.h"
#include "app/ui/people/identity_detail_view.h"
#include "app/ui/people/payment_key_card_view.h"
#include "app/ui/people/website_link_view.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/root/root_views.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/app_lock_gate.h"

namespace qm::ui {
namespace identity_page_root_test {

// The first widget of type T under `root` (these views have no meta-object
// of their own, so Qt's lookup by type would take any widget).
template <class T>
T* firstOf(QObject* root) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<T*>(widget)) return found;
  }
  return nullptr;
}

QPushButton* menuButton(IdentityDetailView* page, const std::string& value) {
  QMenu* menu = page->identityMenu();
  if (menu == nullptr) return nullptr;
  return menu->findChild<QPushButton*>(QString::fromStdString("identity-menu-" + value));
}

bool menuOffers(IdentityDetailView* page, const std::string& value) {
  QMenu* menu = page->identityMenu();
  if (menu == nullptr) return false;
  for (QAction* action : menu->actions()) {
    if (action->data().toString().toStdString() == value) return true;
  }
  return false;
}

TEST(IdentityPageRoot, TheActiveIdentitysPageHasEveryPieceOverTheRegistry) {
  app::testing::StartupRig rig(&testing::uiLoop());
  testing::prepareReturningStart(rig);
  rig.make();
  l10n::AppLocale locale{nullptr, [] { return std::vector<std::string>{"en"}; }};
  AppRootModel model(*rig.controller, AppRootModel::Hooks{}, &locale.override());
  model.setAppLocale(&locale);
  {
    MainWindow window(SnackQueue::create());
    const testing::OpenedApplication opened = testing::openApplication(window, model, 1280, 860);
    ASSERT_TRUE(opened.reached);
    ASSERT_NE(opened.gate, nullptr);
    ShellHost* shell = opened.shell;
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(shell->shellModel().offersPane("profile"));
    shell->shellModel().go("profile");
    IdentityDetailView* page = nullptr;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
          page = firstOf<IdentityDetailView>(&window);
          return page != nullptr && page->isVisible() && !page->model().loading();
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(page->model().active()) << "the pane opens on the active identity";

    struct Piece {
      const char* name;
      std::function<bool()> found;
    };
    const Piece pieces[] = {
        {"Edit profile", [&] { return page->findChild<QPushButton*>("identity-edit-profile") != nullptr; }},
        {"payment key card", [&] { return firstOf<PaymentKeyCardView>(page) != nullptr; }},
        {"website link card", [&] { return firstOf<WebsiteLinkCardView>(page) != nullptr; }},
        {"export item", [&] { return menuOffers(page, "export") && menuButton(page, "export") != nullptr; }},
    };
    for (const Piece& piece : pieces) EXPECT_TRUE(piece.found()) << piece.name;

    // A redraw (the theme's palette reaching the page) keeps the cards: made
    // again, they would load again.
    QPointer<PaymentKeyCardView> keyCard = firstOf<PaymentKeyCardView>(page);
    QPointer<WebsiteLinkCardView> websiteCard = firstOf<WebsiteLinkCardView>(page);
    ASSERT_TRUE(keyCard && websiteCard);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor(1, 2, 3));
    page->setPalette(palette);
    testing::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(firstOf<PaymentKeyCardView>(page), keyCard.data());
    EXPECT_EQ(firstOf<WebsiteLinkCardView>(page), websiteCard.data());
    EXPECT_TRUE(keyCard && keyCard->isVisible());

    // The editor opens over the pane for the identity's profile and closes
    // with its cross.
    auto* edit = page->findChild<QPushButton*>("identity-edit-profile");
    ASSERT_NE(edit, nullptr);
    edit->click();
    EditProfileView* editor = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] {
      editor = firstOf<EditProfileView>(&window);
      return editor != nullptr && editor->isVisible();
    }));
    QPointer<EditProfileView> openEditor = editor;
    editor->closeButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !openEditor || !openEditor->isVisible(); }));

    // The menu opens inside the window, its trailing edge at the ⋮ button's,
    // however near the window's edge the button stands.
    auto* more = page->findChild<QToolButton*>("identity-more");
    ASSERT_NE(more, nullptr);
    QMenu* menu = page->identityMenu();
    menu->popup(more->mapToGlobal(QPoint(0, more->height())));
    ASSERT_TRUE(testing::waitUntil([&] { return menu->isVisible(); }));
    const QRect inWindow(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QRect shown(menu->pos(), menu->size());
    EXPECT_TRUE(inWindow.contains(shown)) << "menu at " << shown.x() << "," << shown.y() << " " << shown.width()
                                          << "x" << shown.height();
    EXPECT_EQ(shown.right(), more->mapToGlobal(QPoint(more->width() - 1, 0)).x());
    menu->close();

    // The export item opens the export screen of this identity, its warning
    // first.
    QPushButton* exportItem = menuButton(page, "export");
    ASSERT_NE(exportItem, nullptr);
    exportItem->click();
    ExportIdentityView* exportScreen = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] {
      exportScreen = firstOf<ExportIdentityView>(&window);
      return exportScreen != nullptr && exportScreen->isVisible();
    }));
    // Its title bar heads the dialog's card from the card's top edge, the
    // full width of it.
    OverlayHost* host = OverlayHost::around(exportScreen);
    ASSERT_NE(host, nullptr);
    auto* bar = exportScreen->findChild<QWidget*>("exportIdentityTitleBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->mapTo(host->card(), QPoint(0, 0)), QPoint(0, 0));
    EXPECT_EQ(bar->width(), host->card()->width());
  }
  rig.run(rig.controller->shutdown());
}

}  // namespace identity_page_root_test
}  // namespace qm::ui
