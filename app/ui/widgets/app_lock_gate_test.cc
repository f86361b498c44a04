/*
 * Drives an AppLockGate around a small page and checks what can be seen, clicked and read while
 * the app lock is on or off. The fixture shares one lock service, one network state and one
 * scripted authenticator with the gate, so a test locks through the service and then decides the
 * prompt's answer itself. The prompt arrives through the event loop, so tests wait until it is
 * open before they release an answer. The last test stands apart and checks the image cache of
 * AppBackground.
 */
#include "app/ui/widgets/app_lock_gate.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>

#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/services/app_lock_service.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/model/network_state_test_support.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/model/lock_screen_model.h"
#include "app/ui/widgets/widget_test_support.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace {

using Answer = qm::testing::ScriptedDeviceAuthenticator::Answer;
using qm::ui::testing::runFor;
using qm::ui::testing::waitUntil;


// The network's facts: running with a relay connected, or with nothing
// answering (no peer, no source of headers).
NetworkStateFacts networkFacts(bool answering) {
  NetworkStateFacts facts;
  facts.running = true;
  facts.peers = answering ? 1 : 0;
  // Both facts follow the one argument while running stays true: false gives 0 peers and offline
  // set, so the offline state is reached without stopping the network.
  facts.sync.offline = !answering;
  return facts;
}

// A page with state: a field holding text and a button counting presses.
struct GuardedPage {
  GuardedPage() {
    // The struct holds plain pointers and deletes nothing. The field and the button are children
    // of this widget and go when it goes.
    widget = new QWidget();
    auto* layout = new QVBoxLayout(widget);
    field = new QLineEdit(widget);
    field->setAccessibleName("Note");
    button = new QPushButton("Press", widget);
    button->setMinimumHeight(400);
    layout->addWidget(field);
    layout->addWidget(button);
    // The lambda keeps the address of this struct, so a GuardedPage must not be copied or moved
    // while its button lives.
    QObject::connect(button, &QPushButton::clicked, [this] { ++presses; });
  }
  QWidget* widget;
  QLineEdit* field;
  QPushButton* button;
  int presses = 0;
};

// Delivers a left click to whatever a person would hit at that point. childAt passes over hidden
// widgets, so a hidden page cannot be the target; with no child there, the root takes the click.
// Press and release go to the same widget, which is what makes a QPushButton emit clicked.
void clickChildAt(QWidget* root, QPoint at) {
  QWidget* target = root->childAt(at);
  if (!target) target = root;
  const QPoint local = target->mapFrom(root, at);
  QMouseEvent press(QEvent::MouseButtonPress, local, target->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, target->mapToGlobal(local), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// Walks the accessibility tree from root with an explicit stack. Comparing pointers works because
// Qt keeps one interface per object. A node found but marked invisible does not count, and its
// children are still visited.
bool inAccessibleTree(QWidget* root, QWidget* wanted) {
  QAccessibleInterface* target = QAccessible::queryAccessibleInterface(wanted);
  std::vector<QAccessibleInterface*> stack = {QAccessible::queryAccessibleInterface(root)};
  while (!stack.empty()) {
    QAccessibleInterface* node = stack.back();
    stack.pop_back();
    if (!node) continue;
    if (node == target && !node->state().invisible) return true;
    for (int i = 0; i < node->childCount(); ++i) stack.push_back(node->child(i));
  }
  return false;
}

class AppLockGateTest : public ::testing::Test {
 public:
  // The default member initialisers have run by now, so the authenticator exists when the lock
  // service is loaded with it.
  AppLockGateTest() {
    lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  }
  // Shown at once, since visibility checks and the first paint need a window on screen. The page's
  // one widget goes to the gate, so a test calls this once.
  std::unique_ptr<AppLockGate> gate() {
    auto made = std::make_unique<AppLockGate>(lock, network, page.widget, qm::ui::testing::englishFormats());
    made->resize(480, 640);
    made->show();
    return made;
  }

  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator =
      std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  std::shared_ptr<app::AppLockService> lock;
  std::shared_ptr<FixedNetworkState> network = std::make_shared<FixedNetworkState>(networkFacts(true));
  GuardedPage page;
};

// Also proves that the two helpers do find the button when nothing covers it; without that, their
// negative results in the locked test would mean little.
TEST_F(AppLockGateTest, NotLockedThePageAloneAndUsable) {
  auto g = gate();
  EXPECT_EQ(g->lockScreen(), nullptr);
  EXPECT_TRUE(page.widget->isVisible());
  clickChildAt(g.get(), page.button->mapTo(g.get(), page.button->rect().center()));
  EXPECT_EQ(page.presses, 1);
  EXPECT_TRUE(inAccessibleTree(g.get(), page.button));
}

TEST_F(AppLockGateTest, LockedThePageIsOutOfReachAndUnlockIsAskedOnceAfterTheFirstPaint) {
  auto g = gate();
  page.field->setText("half-typed note");
  // Taken while the page is still shown and laid out; the same point is clicked again under the
  // lock screen and after unlocking.
  const QPoint buttonAt = page.button->mapTo(g.get(), page.button->rect().center());
  // Held keeps the prompt open until release, and it has to be set before the lock is turned on,
  // as locking leads to the prompt.
  authenticator->answer(Answer::held);
  lock->lock();
  ASSERT_NE(g->lockScreen(), nullptr);
  EXPECT_FALSE(page.widget->isVisible());
  EXPECT_FALSE(inAccessibleTree(g.get(), page.button));
  EXPECT_FALSE(inAccessibleTree(g.get(), page.field));
  clickChildAt(g.get(), buttonAt);
  EXPECT_EQ(page.presses, 0) << "a click at the page's place reaches nothing under the lock screen";
  ASSERT_TRUE(waitUntil([&] { return authenticator->promptsShown() == 1; }));
  // Keeps the event loop turning a little longer, so that a second prompt would have time to show
  // up in the count.
  runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(authenticator->promptsShown(), 1u) << "asked exactly once";
  EXPECT_FALSE(g->lockScreen()->unlockButton()->isEnabled());

  authenticator->release(false);
  ASSERT_TRUE(waitUntil([&] { return g->lockScreen()->unlockButton()->isEnabled(); }));
  QLabel* error = g->lockScreen()->errorLabel();
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), "Not unlocked. Try again.");
  // The button's top is mapped into the label's parent, so that both heights are in the same
  // coordinates: the message must end above the button.
  EXPECT_LT(error->geometry().bottom(), g->lockScreen()->unlockButton()->mapTo(error->parentWidget(), QPoint(0, 0)).y());

  authenticator->answer(Answer::held);
  g->lockScreen()->unlockButton()->click();
  ASSERT_TRUE(waitUntil([&] { return authenticator->promptsShown() == 2; }));
  EXPECT_TRUE(error->isVisible()) << "the message stays until the next answer";
  authenticator->release(true);
  ASSERT_TRUE(waitUntil([&] { return g->lockScreen() == nullptr; }));
  EXPECT_TRUE(page.widget->isVisible());
  EXPECT_EQ(page.field->text(), "half-typed note") << "the page kept its state";
  clickChildAt(g.get(), buttonAt);
  EXPECT_EQ(page.presses, 1);
}

TEST_F(AppLockGateTest, TheNetworkStoppingWhileLockedChangesTheDotAndText) {
  auto g = gate();
  authenticator->answer(Answer::held);
  lock->lock();
  LockScreen* screen = g->lockScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->statusLabel()->text(), "Still online");
  EXPECT_EQ(screen->dotColour(), QColor::fromRgba(kNetworkOnlineGreen));
  // The label and dot are read straight after this with no wait, so the screen has to follow the
  // network state within the call.
  network->set(networkFacts(false));
  EXPECT_EQ(screen->statusLabel()->text(), "Offline");
  EXPECT_NE(screen->dotColour(), QColor::fromRgba(kNetworkOnlineGreen));
  // The held prompt is answered before the test ends, so none is left open.
  ASSERT_TRUE(waitUntil([&] { return authenticator->openPrompts() == 1; }));
  authenticator->release(false);
  ASSERT_TRUE(waitUntil([&] { return screen->unlockButton()->isEnabled(); }));
}

TEST_F(AppLockGateTest, ALanguageChangeRelabelsTheShownScreenAndTheNextOne) {
  auto g = gate();
  authenticator->answer(Answer::held);
  lock->lock();
  LockScreen* screen = g->lockScreen();
  ASSERT_NE(screen, nullptr);
  const QString englishStatus = screen->statusLabel()->text();
  const QString englishButton = screen->unlockButton()->text();
  const l10n::Catalogue arabic = *l10n::catalogueNamed("ar");
  // The screen pointer from before is used afterwards, so the shown screen must be relabelled in
  // place and not replaced.
  g->setFormats(l10n::Formats("ar", l10n::Locale::parse("ar"), arabic));
  EXPECT_EQ(screen->statusLabel()->text().toStdString(), screen->model().statusText(arabic));
  EXPECT_EQ(screen->unlockButton()->text().toStdString(), screen->model().buttonLabel(arabic));
  // Guards against an Arabic text that merely equals the English one, which the model comparison
  // above would let through.
  EXPECT_NE(screen->statusLabel()->text(), englishStatus);
  EXPECT_NE(screen->unlockButton()->text(), englishButton);
  ASSERT_TRUE(waitUntil([&] { return authenticator->openPrompts() == 1; }));
  authenticator->release(true);
  ASSERT_TRUE(waitUntil([&] { return g->lockScreen() == nullptr; }));

  // A later locking shows its screen in the new language too.
  authenticator->answer(Answer::held);
  lock->lock();
  ASSERT_NE(g->lockScreen(), nullptr);
  EXPECT_EQ(g->lockScreen()->unlockButton()->text().toStdString(), g->lockScreen()->model().buttonLabel(arabic));
  ASSERT_TRUE(waitUntil([&] { return authenticator->openPrompts() == 1; }));
  authenticator->release(false);
  ASSERT_TRUE(waitUntil([&] { return g->lockScreen()->unlockButton()->isEnabled(); }));
}

TEST(AppBackgroundTest, RecolouredOncePerColourAndSize) {
  const QImage first = AppBackground::recoloured(QColor(0x1E, 0x88, 0xE5), QSize(64, 40));
  const QImage again = AppBackground::recoloured(QColor(0x1E, 0x88, 0xE5), QSize(64, 40));
  // Copies of a QImage that share pixel data have the same cacheKey, so equal keys mean that
  // nothing was drawn anew.
  EXPECT_EQ(first.cacheKey(), again.cacheKey()) << "from the cache";
  const QImage other = AppBackground::recoloured(QColor(0xE5, 0x39, 0x35), QSize(64, 40));
  EXPECT_NE(first.cacheKey(), other.cacheKey());
  // Every pixel has the primary colour; only the opacity varies.
  for (int y = 0; y < first.height(); y += 7) {
    // Every seventh pixel is enough here: a 64 by 40 image gives 10 columns and 6 rows, 60
    // samples.
    for (int x = 0; x < first.width(); x += 7) {
      const QRgb p = first.pixel(x, y);
      // A fully transparent pixel shows no colour, and premultiplied formats store it as zero, so
      // its channels say nothing.
      if (qAlpha(p) == 0) continue;
      EXPECT_EQ(qRgb(qRed(p), qGreen(p), qBlue(p)), qRgb(0x1E, 0x88, 0xE5));
    }
  }
}

}  // namespace
}  // namespace qm::ui
