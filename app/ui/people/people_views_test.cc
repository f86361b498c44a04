#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/people/add_contact_view.h"
#include "app/ui/people/contact_detail_view.h"
#include "app/ui/people/people_routes.h"
#include "app/ui/people/profile_header_row.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace people_views_test {

inline l10n::Formats formatsIn(const std::string& language) {
  return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
}
inline l10n::Formats english() { return formatsIn("en"); }

inline app::p2p_service::DirectoryBrowseResult demoPage() {
  app::p2p_service::DirectoryBrowseResult page;
  page.entries = {{"peer-one-0000000000000000000000", "Ada", std::string("hello")},
                  {"peer-two-0000000000000000000000", "", std::nullopt}};
  page.totalCount = 2;
  return page;
}

struct AddRig {
  AddRig() {
    auto formats = [this] { return formatsIn(language); };
    AddContactScreen::Deps deps;
    deps.browse = [](std::optional<std::string>, std::optional<std::string>) {
      return makeReadyFuture(std::optional<app::p2p_service::DirectoryBrowseResult>(demoPage()));
    };
    deps.toggleBlock = [](const std::string&, const std::string&) {};
    deps.report = [](PersonReport) {};
    deps.snacks = queue->handle();
    deps.formats = formats;
    auto model = std::make_unique<AddContactScreen>(std::move(deps), life.ref());
    view = std::make_unique<AddContactView>(std::move(model), services, formats, nullptr);
    view->resize(640, 720);
    view->show();
  }
  // The language the page's formats are in when asked.
  std::string language = "en";
  Services services;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  Lifetime life;
  std::unique_ptr<AddContactView> view;
};

TEST(PeopleViewsTest, PeerIdFormTabOrder) {
  AddRig rig;
  rig.view->tabBar()->setCurrentIndex(AddContactScreen::kPeerIdTab);
  EXPECT_EQ(rig.view->model().tab(), AddContactScreen::kPeerIdTab);
  const std::vector<QWidget*> order = {rig.view->peerIdField(), rig.view->scanButton(), rig.view->lookupButton(),
                                       rig.view->nameField(), rig.view->addButton()};
  // The next widget that Tab reaches.
  const auto nextTabStop = [](QWidget* w) {
    QWidget* next = w->nextInFocusChain();
    while (next != w && !((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(next->window()) &&
                          next->isEnabled())) {
      next = next->nextInFocusChain();
    }
    return next;
  };
  rig.view->model().setTab(AddContactScreen::kPeerIdTab);
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    if (!order[i + 1]->isVisibleTo(rig.view.get()) || !order[i + 1]->isEnabled()) continue;
    EXPECT_EQ(nextTabStop(order[i])->objectName().toStdString(), order[i + 1]->objectName().toStdString())
        << "after " << order[i]->objectName().toStdString();
  }
  EXPECT_EQ(testing::unnamedControls(rig.view.get()), std::vector<std::string>{});
}

// The page stays through a change of language (the person may go to the
// language settings and come back): its fixed texts are written again in
// the new language, and what was typed stays.
TEST(PeopleViewsTest, AddContactTakesAChangeOfLanguage) {
  AddRig rig;
  rig.view->tabBar()->setCurrentIndex(AddContactScreen::kPeerIdTab);
  rig.view->nameField()->setText("Ada");
  rig.language = "ar";
  announceLanguageChange(rig.view.get());
  const l10n::AppLocalizations arabic(formatsIn("ar").words());
  EXPECT_EQ(rig.view->tabBar()->tabText(AddContactScreen::kPeerIdTab).toStdString(), arabic.addContactTabPeerId());
  EXPECT_EQ(rig.view->addButton()->text().toStdString(), arabic.addContactButton());
  EXPECT_EQ(rig.view->nameField()->placeholderText().toStdString(), arabic.addContactNameHint());
  EXPECT_EQ(rig.view->nameField()->text(), "Ada");
  auto* title = rig.view->findChild<QLabel*>("add-contact-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text().toStdString(), arabic.addContactTitle());
}

TEST(PeopleViewsTest, DirectoryMenusByObjectName) {
  AddRig rig;
  ignore(rig.view->model().searchDirectory("a"));
  ASSERT_TRUE(
      testing::waitUntil([&] { return rig.view->findChild<QMenu*>("directory-more-peer-one-0000000000000000000000"); }));
  for (const char* peer : {"peer-one-0000000000000000000000", "peer-two-0000000000000000000000"}) {
    auto* menu = rig.view->findChild<QMenu*>(QString("directory-more-") + peer);
    ASSERT_NE(menu, nullptr) << peer;
    ASSERT_EQ(menu->actions().size(), 2) << peer;
    EXPECT_EQ(menu->actions()[0]->data().toString(), "report") << peer;
    EXPECT_EQ(menu->actions()[1]->data().toString(), "block") << peer;
  }
  auto* menu = rig.view->findChild<QMenu*>("directory-more-peer-one-0000000000000000000000");
  EXPECT_EQ(withoutBidiControls(menu->actions()[0]->text()), "Report Ada");
  EXPECT_EQ(testing::unnamedControls(rig.view.get()), std::vector<std::string>{});
}

TEST(PeopleViewsTest, ContactDetailLintAndLayout) {
  Services services;
  auto queue = SnackQueue::create();
  Lifetime life;
  ContactDetailScreen::Deps deps;
  deps.p2pStarted = [] { return false; };
  deps.snacks = queue->handle();
  deps.formats = english;
  app::Contact contact;
  contact.name = "Ada";
  contact.peerId = "12D3KooWQm7dZs3XhVfF8m2wPq9aYcLrT5n4uKeB6jHgS1vN";
  auto model = std::make_unique<ContactDetailScreen>(contact, std::move(deps), life.ref());
  ContactDetailView view(std::move(model), services, english, nullptr);
  struct Case {
    int width;
    bool sideBySide;
    bool rowWide;
  };
  const Case cases[] = {{759 + 48, false, true}, {760 + 48, true, true}, {600, false, false}};
  view.show();
  for (const Case& c : cases) {
    view.resize(c.width, 900);
    QApplication::processEvents();
    EXPECT_EQ(view.panelsSideBySide(), c.sideBySide) << c.width;
    EXPECT_EQ(view.headerRow()->wide(), c.rowWide) << c.width;
  }
  view.setNetworkingOpen(true);
  ASSERT_NE(view.checkButton(), nullptr);
  EXPECT_EQ(testing::unnamedControls(&view), std::vector<std::string>{});
}

}  // namespace people_views_test
}  // namespace qm::ui

namespace qm::ui {
namespace people_views_test {

TEST(PeopleViewsTest, ProfileHeaderRowWrapsBelow720) {
  struct Case {
    int width;
    bool wide;
    int lift;
  };
  const Case cases[] = {{719, false, 0}, {720, true, ProfileHeaderRow::kAvatarLift}};
  for (const Case& c : cases) {
    auto* avatar = new QWidget();
    avatar->setFixedSize(92, 92);
    auto* details = new QWidget();
    details->setMinimumSize(200, 40);
    auto* a = new QPushButton("Refresh profile");
    auto* b = new QPushButton("More");
    ProfileHeaderRow row(avatar, details, {a, b});
    row.resize(c.width, row.heightForWidth(c.width));
    row.show();
    QApplication::processEvents();
    EXPECT_EQ(row.wide(), c.wide) << c.width;
    EXPECT_EQ(row.lift(), c.lift) << c.width;
    // Narrow: the actions sit below the avatar, at the row's end.
    if (!c.wide) {
      EXPECT_GE(a->geometry().top(), avatar->geometry().bottom()) << c.width;
      EXPECT_EQ(b->geometry().right(), c.width - 1) << c.width;
    } else {
      // One row on the bottom line, the avatar lifted above it.
      EXPECT_EQ(a->geometry().bottom(), row.height() - 1) << c.width;
      EXPECT_EQ(avatar->geometry().bottom(), row.height() - 1 - ProfileHeaderRow::kAvatarLift) << c.width;
    }
  }
}

TEST(PeopleViewsTest, RoutesAreFilled) {
  Services services;
  ShellRoutes routes;
  connectPeopleScreens(routes, PeoplePageParts{services, SnackHandle(), english, nullptr});
  ASSERT_TRUE(routes.contactDetail);
  ASSERT_TRUE(routes.addContact);
  app::Contact contact;
  contact.name = "Ada";
  contact.peerId = "peer";
  EXPECT_EQ(routes.contactDetail(contact).name(), std::string(kWideRouteName));
  EXPECT_EQ(routes.addContact().name, "add-contact");
}

}  // namespace people_views_test
}  // namespace qm::ui
