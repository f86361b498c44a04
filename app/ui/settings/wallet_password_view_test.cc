// The wallet password's settings page on Qt's offscreen platform: listed
// only where the program authenticates with a wallet password; set from two
// masked fields; a change with a wrong current password, then the right
// one; the desktop's line.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/core/services.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/settings/settings_routes.h"
#include "app/ui/settings/wallet_password_view.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/wallet_password_fields.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/wallet_password_authenticator.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace wallet_password_view_test {

using testing::waitUntil;

// A plain function with the signature the settings parts take for their formats. The texts
// expected below are those of the English catalogue.
l10n::Formats inEnglish() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The page as the settings pane opens it, over the registry's device
// authentication.
struct PageWindow {
  // Storage in memory, made anew for each window, so no password carries over from one test to the
  // next.
  std::shared_ptr<host::WalletPasswordAuthenticator> passwords = host::WalletPasswordAuthenticator::create(
      std::make_shared<host::InMemorySecureStorage>(), host::WalletPasswordOptions{1000});
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> desktop;
  Services services;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::unique_ptr<Navigator> navigator;
  // Belongs to the navigator's page and is null until open() has found it.
  WalletPasswordView* view = nullptr;

  explicit PageWindow(bool desktopAnswers = false) {
    desktop = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
    desktop->setAvailable(desktopAnswers);
    // The registry gets the same authenticator that the tests hold in passwords, so a test can set
    // a password before the page opens and ask afterwards what was really stored.
    services.provide<DeviceAuthentication>(std::make_shared<DeviceAuthentication>(DeviceAuthentication{passwords, desktop}));
  }
  // Takes the pages down while the services and the snack queue given to them are still there.
  ~PageWindow() { navigator.reset(); }

  SettingsPageParts parts() { return SettingsPageParts{services, snacks->handle(), inEnglish, nullptr, nullptr, nullptr}; }

  // Returns void because the ASSERT macros can only be used in such a function.
  void open() {
    ShellRoutes routes;
    connectSettingsScreens(routes, parts());
    ASSERT_TRUE(routes.settingsScreens.count("password"));
    // The password screen becomes the navigator's first route; the casts below then check that it
    // gave a widget page holding this view.
    navigator = std::make_unique<Navigator>(AnyRoute(Route<NoResult>{"password", routes.settingsScreens["password"], nullptr}));
    auto* page = dynamic_cast<WidgetPage*>(navigator->first().page());
    ASSERT_NE(page, nullptr);
    view = dynamic_cast<WalletPasswordView*>(page->widget());
    ASSERT_NE(view, nullptr);
    view->resize(820, 640);
    // Really shown, since problem() asks isVisible(), which is true only when the parents are
    // shown too.
    view->show();
    // The state is loaded after the page is made; without the wait the first texts could be read
    // too early.
    ASSERT_TRUE(waitUntil([&] { return !view->model().loading(); }));
  }
  // Sends key presses, which add to what the field already holds instead of replacing it.
  void type(QLineEdit* field, const char* text) { QTest::keyClicks(field, QString::fromUtf8(text)); }
  // Gives an empty text while no form is open or the line is hidden, so waiting for a message also
  // waits until it can be seen.
  QString problem() const {
    QLabel* line = view->fields() != nullptr ? view->fields()->problemLabel() : nullptr;
    return line != nullptr && line->isVisible() ? line->text() : QString();
  }
  QString snack() const {
    return snacks->current() != nullptr ? QString::fromStdString(snacks->current()->text) : QString();
  }
  // Changes the password to itself: this succeeds only when the given text is the current
  // password, and leaves it in place. EXPECT_TRUE does not stop the function, so get() is asked
  // only of a completed future.
  bool isThePassword(const char* password) {
    Future<bool> answer = passwords->changePassword(host::secretText(password), host::secretText(password));
    EXPECT_TRUE(waitUntil([&] { return answer.isCompleted(); }));
    return answer.isCompleted() && answer.get();
  }
};

TEST(WalletPasswordView, ListedOnlyWhereTheProgramHasAWalletPassword) {
  {
    PageWindow w;
    ShellRoutes routes;
    connectSettingsScreens(routes, w.parts());
    EXPECT_TRUE(routes.settingsScreens.count("password"));
  }
  {
    // An empty registry, with no DeviceAuthentication in it, must leave the route out.
    Services none;
    std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
    ShellRoutes routes;
    connectSettingsScreens(routes, SettingsPageParts{none, snacks->handle(), inEnglish, nullptr, nullptr, nullptr});
    EXPECT_FALSE(routes.settingsScreens.count("password"));
  }
}

// One form goes through a refusal and then a success, sent first with the button and then with
// Return.
TEST(WalletPasswordView, SetsThePasswordFromTwoMaskedFields) {
  PageWindow w;
  w.open();
  WalletPasswordView* view = w.view;
  EXPECT_EQ(view->stateLabel()->text(),
            "No wallet password is set yet. Quillmoor asks you to set one when it is first needed.");
  EXPECT_TRUE(view->desktopLabel()->isHidden());
  EXPECT_EQ(view->openButton()->text(), "Set password");
  EXPECT_EQ(view->fields(), nullptr);
  EXPECT_EQ(qm::ui::testing::unnamedControls(view), std::vector<std::string>());

  QTest::mouseClick(view->openButton(), Qt::LeftButton);
  ASSERT_NE(view->fields(), nullptr);
  WalletPasswordFields* fields = view->fields();
  // Nothing is set yet, so this kind of form has no field for a current password.
  EXPECT_EQ(fields->currentField(), nullptr);
  EXPECT_EQ(fields->newField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(fields->repeatField()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(view->openButton()->isHidden());
  EXPECT_EQ(view->confirmButton()->text(), "Set password");
  // Checked a second time because the form has brought controls that the closed page did not have.
  EXPECT_EQ(qm::ui::testing::unnamedControls(view), std::vector<std::string>());

  w.type(fields->newField(), "correct horse");
  w.type(fields->repeatField(), "correct horsf");
  QTest::mouseClick(view->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return w.problem() == "The two passwords differ."; }));
  EXPECT_TRUE(fields->newField()->text().isEmpty());

  // Both are typed in full. Had the repeated one kept its text it would now read "correct
  // horsfcorrect horse", and the form would not close.
  w.type(fields->newField(), "correct horse");
  w.type(fields->repeatField(), "correct horse");
  QTest::keyClick(fields->repeatField(), Qt::Key_Return);
  // The form closes only on success. The fields are deleted with it, so the local pointer must not
  // be used from here on.
  ASSERT_TRUE(waitUntil([&] { return view->fields() == nullptr; }));
  EXPECT_EQ(w.snack(), "Wallet password set.");
  EXPECT_EQ(view->stateLabel()->text(), "A wallet password is set.");
  EXPECT_EQ(view->openButton()->text(), "Change password");
  EXPECT_FALSE(view->openButton()->isHidden());
  EXPECT_TRUE(w.isThePassword("correct horse"));
}

TEST(WalletPasswordView, ChangesItWithTheCurrentPasswordFirst) {
  PageWindow w;
  // Set through the authenticator before the page opens, so that the page loads with a password in
  // place and offers a change.
  Future<void> setting = w.passwords->setPassword(host::secretText("correct horse"));
  ASSERT_TRUE(waitUntil([&] { return setting.isCompleted(); }));
  w.open();
  WalletPasswordView* view = w.view;
  EXPECT_EQ(view->stateLabel()->text(), "A wallet password is set.");
  QTest::mouseClick(view->openButton(), Qt::LeftButton);
  WalletPasswordFields* fields = view->fields();
  ASSERT_NE(fields, nullptr);
  ASSERT_NE(fields->currentField(), nullptr);
  EXPECT_EQ(fields->currentField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(fields->currentField()->placeholderText(), "Current wallet password");
  EXPECT_EQ(view->confirmButton()->text(), "Change password");

  // A wrong current password: said under the fields, counted, nothing
  // changed.
  w.type(fields->currentField(), "wrong horse");
  w.type(fields->newField(), "battery staple");
  w.type(fields->repeatField(), "battery staple");
  QTest::mouseClick(view->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return w.problem() == "That is not the wallet password."; }));
  EXPECT_EQ(w.passwords->wrongAnswersInARow(), 1);
  // The same object as before the try: a refusal does not rebuild the form, which is why the other
  // two texts can survive it.
  EXPECT_EQ(view->fields(), fields);
  EXPECT_TRUE(fields->currentField()->text().isEmpty());
  // Only what was refused is emptied: the new password stays as typed, and
  // the typing goes on in the current one.
  EXPECT_EQ(fields->newField()->text(), "battery staple");
  EXPECT_EQ(fields->repeatField()->text(), "battery staple");
  EXPECT_TRUE(fields->currentField()->hasFocus());
  EXPECT_EQ(w.snack(), "");

  // New passwords that differ: those two are emptied, the current one stays.
  w.type(fields->currentField(), "correct horse");
  // The new password still stands in its field, and so does the repeated one, which is cleared by
  // hand because typing would add to it.
  fields->repeatField()->clear();
  w.type(fields->repeatField(), "battery stapler");
  QTest::mouseClick(view->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return w.problem() == "The two passwords differ."; }));
  EXPECT_EQ(fields->currentField()->text(), "correct horse");
  EXPECT_TRUE(fields->newField()->text().isEmpty());
  EXPECT_TRUE(fields->repeatField()->text().isEmpty());
  // The focus goes to the first emptied field, not to the first field of the form.
  EXPECT_TRUE(fields->newField()->hasFocus());

  // The current password is not typed again: it was kept through the last refusal, and this try
  // succeeds only with it.
  w.type(fields->newField(), "battery staple");
  w.type(fields->repeatField(), "battery staple");
  QTest::mouseClick(view->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view->fields() == nullptr; }));
  EXPECT_EQ(w.snack(), "Wallet password changed.");
  // An accepted password sets the count of wrong answers back from 1 to 0.
  EXPECT_EQ(w.passwords->wrongAnswersInARow(), 0);
  EXPECT_TRUE(w.isThePassword("battery staple"));

  // Cancel closes a form without changing anything.
  QTest::mouseClick(view->openButton(), Qt::LeftButton);
  ASSERT_NE(view->fields(), nullptr);
  // No wait follows, since cancelling has closed the form by the time the click returns.
  QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
  EXPECT_EQ(view->fields(), nullptr);
  EXPECT_FALSE(view->openButton()->isHidden());
}

TEST(WalletPasswordView, SaysWhenTheDesktopsOwnAuthenticationIsUsed) {
  PageWindow w(true);
  w.open();
  EXPECT_FALSE(w.view->desktopLabel()->isHidden());
  EXPECT_EQ(w.view->desktopLabel()->text(),
            "This computer confirms it's you with its own sign-in. The wallet password is used when that cannot ask.");
  // Showing the page asks only whether the desktop can authenticate; it must not raise a prompt.
  EXPECT_EQ(w.desktop->promptsShown(), 0u);
}

}  // namespace wallet_password_view_test
}  // namespace qm::ui
