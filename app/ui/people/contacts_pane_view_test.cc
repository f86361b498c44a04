/*
 * Drives the real pane and its conversation widgets by mouse, keyboard and model calls, over ports
 * that answer with fixed data. PaneRig lists Ada, Bo and one payment key, which makes four rows: 0
 * and 1 the contacts, 2 the section label, 3 the key. Its ports record what they are asked for,
 * and a payment stays open until the test completes `held`. Answers arrive through futures, so the
 * tests wait or turn the event loop before they read a result. The language test builds a
 * conversation by itself, and the last test reaches the pane through the shell.
 */
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>

#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/people/contacts_pane_view.h"
#include "app/ui/people/conversation_view.h"
#include "app/ui/people/key_conversation_view.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/wait_until.h"
#include "platform/log/errors.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {
namespace contacts_pane_view_test {

using ui::testing::waitUntil;

// Handed over as the formats function itself, so the models and views call it whenever they need
// words.
inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The balance of 50,000 sets the two payment tests apart: 1,200 is within it and 60,000 is above
// it.
inline app::WalletInfo everyday() {
  app::WalletInfo wallet;
  wallet.walletId = "w1";
  wallet.name = "Everyday";
  wallet.availableSats = 50000;
  return wallet;
}

inline app::Contact contactOf(std::string name, std::string peerId) {
  app::Contact contact;
  contact.name = std::move(name);
  contact.peerId = std::move(peerId);
  return contact;
}

// The pane over fixed lists, its conversations over ports that record
// payments and hold them until the test answers.
struct PaneRig {
  // `failing`: peers whose payments cannot be read, until the test says.
  explicit PaneRig(std::set<std::string> failingPeers = {}) : failing(std::move(failingPeers)) {
    // The ports capture `this` and use members declared further down. That works because all
    // members are initialised before the constructor's body runs.
    ContactsPaneModel::Deps deps;
    deps.contacts = [] {
      return makeReadyFuture(std::vector<app::Contact>{contactOf("Ada", "12D3KooWada"), contactOf("Bo", "12D3KooWbo")});
    };
    deps.paymentsWithPeer = [this](std::string peerId, std::int64_t) {
      // Looked up at each call, so a test that empties `failing` makes the next read of the same
      // peer succeed.
      if (failing.contains(peerId)) {
        return makeFailedFuture<std::vector<app::TransactionInfo>>(
            std::make_exception_ptr(StateError("no wallet database")));
      }
      return makeReadyFuture(std::vector<app::TransactionInfo>());
    };
    deps.keyCounterparties = [] {
      app::ViruDuzActivity key;
      // 66 characters in all. The tests expect this whole string from the copy action and from
      // selectedKey(), not the short form the row shows.
      key.counterpartyKey = "02" + std::string(64, 'c');
      key.incoming = true;
      key.sats = 700;
      key.status = "received";
      return makeReadyFuture(std::vector<app::ViruDuzActivity>{key});
    };
    deps.addContact = [] { return makeReadyFuture(std::optional<std::string>()); };
    deps.openProfile = [this](const app::Contact& contact) { profiles.push_back(contact.peerId); };
    deps.copyToClipboard = [this](const std::string& text) { copied.push_back(text); };
    deps.snacks = queue->handle();
    deps.formats = english;
    auto model = std::make_unique<ContactsPaneModel>(std::move(deps), life.ref());
    // The model moves into the view below, and this pointer still reaches it for the call to
    // open().
    ContactsPaneModel* pane = model.get();
    ContactsPaneView::Conversations conversations;
    conversations.contact = [this](const app::Contact& contact, QWidget* parent) -> QWidget* {
      ConversationModel::Deps d;
      d.wallets = {everyday()};
      d.paymentsWithPeer = [](std::string, std::int64_t) {
        return makeReadyFuture(std::vector<app::TransactionInfo>());
      };
      d.formats = english;
      d.snacks = queue->handle();
      // Agrees at once, so a payment goes ahead without a question on screen.
      d.composer.confirmSend = [](std::int64_t) { return makeReadyFuture(true); };
      // Reads the rig's field at each call, which lets a test change the history after the
      // conversation has been built.
      d.composer.history = [this](const std::string&) { return WalletHistoryState(history); };
      // Records the amount and returns a future that nobody has completed, which keeps the payment
      // running for as long as the test wants. Each payment gets a completer of its own.
      d.composer.payContact = [this](ContactPayment payment) {
        paid.push_back(payment.amount);
        held = std::make_shared<Completer<app::PaymentOutcome>>();
        return held->future();
      };
      return new ConversationView(contact, std::move(d), ConversationView::Parts{nullptr, nullptr, english}, parent);
    };
    conversations.key = [this](const std::string& key, QWidget* parent) -> QWidget* {
      KeyConversationModel::Deps d;
      d.wallets = {everyday()};
      d.formats = english;
      d.snacks = queue->handle();
      return new KeyConversationView(key, std::move(d), english, parent);
    };
    view = std::make_unique<ContactsPaneView>(std::move(model), std::move(conversations), english);
    // Called once the view exists and listens, so the lists it loads reach the screen. No entry is
    // named, and the wait below counts on a conversation opening by itself: Ada's, as the tests
    // rely on.
    pane->open(std::nullopt);
    view->resize(1000, 700);
    view->show();
    // EXPECT and not ASSERT, because ASSERT returns from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(waitUntil([this] { return view->model().loaded() && view->conversation() != nullptr; }));
  }

  std::set<std::string> failing;
  // The history of every wallet the composer pays from.
  WalletHistory history = WalletHistory::checked;
  // Null while a key's conversation or the side line shows, so the callers assert on it first.
  ComposerBox* composer() const {
    auto* conversation = dynamic_cast<ConversationView*>(view->conversation());
    return conversation != nullptr ? conversation->composer() : nullptr;
  }

  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  Lifetime life;
  std::vector<std::string> profiles, copied;
  std::vector<std::int64_t> paid;
  std::shared_ptr<Completer<app::PaymentOutcome>> held;
  // Declared last to be destroyed first: the view's ports refer to the queue, the lists and `held`
  // above.
  std::unique_ptr<ContactsPaneView> view;
};

TEST(ContactsPaneViewTest, CtrlReturnPaysOnceWhileAPaymentRuns) {
  PaneRig rig;
  ComposerBox* composer = rig.composer();
  ASSERT_NE(composer, nullptr);
  // The native text of a shortcut differs between platforms, so the expected one is worked out the
  // same way instead of written down.
  EXPECT_EQ(composer->shortcutHint()->text(), QKeySequence(Qt::CTRL | Qt::Key_Return).toString(QKeySequence::NativeText));
  composer->amountField()->setFocus();
  // The letter is dropped and the comma counts as grouping, not as a decimal mark: the field reads
  // 1,200 and the port is later asked for 1200.
  QTest::keyClicks(composer->amountField(), "1,2a00");
  EXPECT_EQ(composer->amountField()->text(), "1,200");
  QTest::keyClick(composer->amountField(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return !rig.paid.empty(); }));
  EXPECT_EQ(rig.paid, (std::vector<std::int64_t>{1200}));
  // `held` is not completed yet, so this is the state in the middle of a payment.
  EXPECT_FALSE(composer->payButton()->isEnabled());
  EXPECT_FALSE(composer->amountField()->isEnabled());
  // While the payment runs, the shortcut and the button do nothing.
  QTest::keyClick(composer->noteField(), Qt::Key_Return, Qt::ControlModifier);
  composer->payButton()->click();
  // Gives a wrongly started second payment the chance to reach the port before the count is read.
  QApplication::processEvents();
  EXPECT_EQ(rig.paid.size(), 1u);
  app::PaymentOutcome outcome;
  outcome.status = app::PaymentStatus::completed;
  // Ends the payment, after which the button comes back, the status line names the payee and the
  // amount field is empty again.
  rig.held->complete(outcome);
  ASSERT_TRUE(waitUntil([&] { return composer->payButton()->isEnabled(); }));
  // Invisible direction marks may surround the name and the amount; they are taken out so that
  // plain words can be compared.
  EXPECT_EQ(withoutBidiControls(composer->statusLine()->text()), "Paid Ada 1,200 sats");
  EXPECT_EQ(composer->amountField()->text(), "");
}

// Why a payment cannot go is a whole sentence or two: the line wraps, and
// every word of it shows.
TEST(ContactsPaneViewTest, TheComposersLineWrapsWhole) {
  PaneRig rig;
  // Set after the rig is built, which works because the composer's port reads the field when
  // asked.
  rig.history = WalletHistory::owed;
  ComposerBox* composer = rig.composer();
  ASSERT_NE(composer, nullptr);
  // More than the wallet's 50,000, so the payment is refused and the reason takes its place in the
  // status line.
  QTest::keyClicks(composer->amountField(), "60000");
  composer->payButton()->click();
  QLabel* line = composer->statusLine();
  // Reads the label anew at each call, for the wait as well as for the failure messages.
  auto text = [line] { return withoutBidiControls(line->text()).toStdString(); };
  ASSERT_TRUE(waitUntil([&] { return text().starts_with("This wallet's history is not checked yet"); })) << text();
  EXPECT_TRUE(text().ends_with(" once its history is checked.")) << text();
  EXPECT_TRUE(rig.paid.empty());
  EXPECT_TRUE(line->wordWrap());
  // Once the window has laid the line out again.
  (void)waitUntil([line] { return line->height() >= line->heightForWidth(line->width()); });
  // The wait's result is dropped on purpose: if the layout never settles, this check reports it
  // with both heights.
  EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "the last lines are cut";
  const QFontMetrics metrics(line->font());
  // A text that fits on one line would pass the check above as well; this one demands more than a
  // single line's height.
  EXPECT_GT(line->height(), metrics.height()) << "one line of " << line->width() << " px cannot hold it";
}

// The payments listed are written again in the language in use after a
// change of it, as when the list changes.
TEST(ContactsPaneViewTest, AConversationsPaymentsAreWrittenAgainOnAChangeOfLanguage) {
  // The formats function below captures this by reference, so assigning to it changes the language
  // of all later calls, while no widget is told yet.
  std::string language = "en";
  auto formats = [&language] {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  };
  app::TransactionInfo paid;
  paid.txid = std::string(64, 'a');
  // The id of the wallet that everyday() makes, so the payment belongs to the wallet given to the
  // conversation.
  paid.walletId = "w1";
  paid.isIncoming = true;
  paid.amount = BigInt(1500);
  paid.confirmations = 3;
  paid.time = DateTime::now();
  auto queue = SnackQueue::create();
  ConversationModel::Deps d;
  d.wallets = {everyday()};
  d.paymentsWithPeer = [paid](std::string, std::int64_t) {
    return makeReadyFuture(std::vector<app::TransactionInfo>{paid});
  };
  d.formats = formats;
  d.snacks = queue->handle();
  ConversationView view(contactOf("Ada", "12D3KooWada"), std::move(d), ConversationView::Parts{nullptr, nullptr, formats});
  view.resize(900, 700);
  view.show();
  // Hidden labels are left out, so a card that is still around but no longer displayed does not
  // count as shown.
  auto shown = [&view] {
    std::set<std::string> texts;
    for (QLabel* label : view.findChildren<QLabel*>()) {
      if (label->isVisible()) texts.insert(l10n::withoutBidiControls(label->text().toStdString()));
    }
    return texts;
  };
  // What the listed payment's card says of its kind, in the language now.
  auto kind = [&view] {
    // The list mixes kinds of items, so the first one holding a payment is looked for; before the
    // payments have loaded the result is an empty string.
    for (const auto& item : view.model().items()) {
      if (const auto* payment = std::get_if<const ConversationPayment*>(&item)) {
        return l10n::withoutBidiControls(view.model().card(**payment).kind);
      }
    }
    return std::string();
  };
  // The test for empty comes first: without it an unfilled label on screen would match the empty
  // kind and end the wait too early.
  ASSERT_TRUE(waitUntil([&] { return !kind().empty() && shown().contains(kind()); }));
  const std::string english = kind();
  // Changing the variable alone alters nothing on screen; the announcement on the next line makes
  // the widgets write their texts again.
  language = "ar";
  announceLanguageChange(&view);
  // The card is made at the moment of the call, so it is in the new language at once, while the
  // labels need a turn of the loop.
  EXPECT_NE(kind(), english);
  // The entries made again show once the loop turns.
  EXPECT_TRUE(waitUntil([&] { return shown().contains(kind()) && !shown().contains(english); }));
  // The header's fixed texts too.
  auto* peerId = view.findChild<QPushButton*>("conversation-peer-id");
  ASSERT_NE(peerId, nullptr);
  // Compared with the Arabic catalogue's own entry, so a new translation does not break the test.
  EXPECT_EQ(peerId->toolTip().toStdString(),
            l10n::AppLocalizations(*l10n::catalogueNamed("ar")).contactsPaneCopyPeerId());
}

TEST(ContactsPaneViewTest, RowActionsByRightClickAndKeyboard) {
  PaneRig rig;
  QTableView* list = rig.view->list();
  ASSERT_EQ(list->model()->rowCount(), 4);  // two contacts, the section, a key
  struct Case {
    const char* name;
    int row;
    bool keyboard;
    std::vector<std::string> labels;
  };
  // The section label is left out, as it has no actions and would open no menu. Bo takes the
  // keyboard's way and the other two the mouse's.
  const Case cases[] = {
      {"contact by right click", 0, false, {"Copy peer id", "Profile"}},
      {"contact by the menu key", 1, true, {"Copy peer id", "Profile"}},
      {"key by right click", 3, false, {"Copy payment key"}},
  };
  for (const Case& c : cases) {
    const QModelIndex index = list->model()->index(c.row, 0);
    if (c.keyboard) {
      list->setFocus();
      // Shift+F10 acts on the current row, so it has to be set before the key is pressed.
      list->setCurrentIndex(index);
      QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    } else {
      QTest::mouseClick(list->viewport(), Qt::RightButton, Qt::NoModifier, list->visualRect(index).center());
    }
    ASSERT_TRUE(waitUntil([] { return openRowActionsMenu() != nullptr && openRowActionsMenu()->isVisible(); }))
        << c.name;
    QMenu* menu = openRowActionsMenu();
    std::vector<std::string> labels;
    for (QAction* action : menu->actions()) labels.push_back(action->text().toStdString());
    // The order is compared too, since the first action is the one triggered next.
    EXPECT_EQ(labels, c.labels) << c.name;
    menu->actions()[0]->trigger();
    // The menu is found through one global function, so it must be gone before the next case waits
    // for its own.
    menu->hide();
    QApplication::processEvents();
  }
  // One entry per case, in the order run: Ada, Bo, then the full payment key.
  EXPECT_EQ(rig.copied, (std::vector<std::string>{"12D3KooWada", "12D3KooWbo", "02" + std::string(64, 'c')}));

  // Return selects the current row; the key's conversation replaces Ada's.
  list->setFocus();
  list->setCurrentIndex(list->model()->index(3, 0));
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return dynamic_cast<KeyConversationView*>(rig.view->conversation()) != nullptr; }));
  // selectedKey() gives the bare key, without the "key:" that the selection string carries.
  EXPECT_EQ(rig.view->model().selectedKey(), "02" + std::string(64, 'c'));
}

// A left click and Return on each kind of row, each from another entry
// open: the model tells its change at once and the rows are made anew
// inside the call, so what the tap needs is taken before it.
TEST(ContactsPaneViewTest, ALeftClickAndReturnOpenEachKindOfRow) {
  // In the form the model's selection takes, with the prefix, to be compared with selected()
  // directly.
  const std::string key = "key:02" + std::string(64, 'c');
  struct Case {
    const char* name;
    int row;
    std::string openBefore;
    // What the row opens; the one open before for the section label.
    std::string opened;
  };
  // `opened` differs from `openBefore` in each case but the section label, where both are Bo: the
  // tap must leave his conversation open.
  const Case cases[] = {
      {"the other contact", 1, "12D3KooWada", "12D3KooWbo"},
      {"the first contact", 0, "12D3KooWbo", "12D3KooWada"},
      {"the section label", 2, "12D3KooWbo", "12D3KooWbo"},
      {"a payment key", 3, "12D3KooWada", key},
      {"a contact after a key", 0, key, "12D3KooWada"},
  };
  PaneRig rig;
  QTableView* list = rig.view->list();
  ASSERT_EQ(list->model()->rowCount(), 4);
  for (const bool keyboard : {false, true}) {
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + (keyboard ? " by Return" : " by a left click");
      // The cases share one rig, so each sets its own starting entry whatever the case before left
      // open.
      rig.view->model().select(c.openBefore);
      // Fetched after select(), whose notice resets the rows and makes earlier indexes invalid.
      const QModelIndex index = list->model()->index(c.row, 0);
      if (keyboard) {
        list->setFocus();
        // The current row moves as the arrow keys move it; the selection
        // stays the model's.
        list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        QTest::keyClick(list, Qt::Key_Return);
      } else {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(index).center());
      }
      QApplication::processEvents();
      EXPECT_EQ(rig.view->model().selected(), c.opened) << name;
      const bool keyShown = dynamic_cast<KeyConversationView*>(rig.view->conversation()) != nullptr;
      // Checks the widget as well as the model: a selection that moved while the old conversation
      // stayed would fail here.
      EXPECT_EQ(keyShown, c.opened == key) << name;
      const QModelIndexList shown = list->selectionModel()->selectedRows();
      // The reset clears the table's selection, so exactly one selected row shows that it was set
      // again, after a tap on the section label too.
      ASSERT_EQ(shown.size(), 1) << name;
      // Turns the expected entry back into its row: the key is 3, Bo 1 and Ada 0.
      EXPECT_EQ(shown.front().row(), c.opened == key ? 3 : c.opened == "12D3KooWbo" ? 1 : 0) << name;
    }
  }
}

// A contact whose payments cannot be read keeps its row, with the error in
// the error colour's line and Try again first among its actions.
TEST(ContactsPaneViewTest, AFailingRowOffersTryAgain) {
  PaneRig rig({"12D3KooWbo"});
  QTableView* list = rig.view->list();
  // The failed read costs Bo his payment line, not his place in the list.
  ASSERT_EQ(list->model()->rowCount(), 4) << "both contacts, the section and the key are listed";
  // Opens a row's menu by right click. It returns a value, so it uses EXPECT, and the callers
  // assert on the pointer.
  auto actionsOfRow = [&](int row) {
    QTest::mouseClick(list->viewport(), Qt::RightButton, Qt::NoModifier,
                      list->visualRect(list->model()->index(row, 0)).center());
    EXPECT_TRUE(waitUntil([] { return openRowActionsMenu() != nullptr && openRowActionsMenu()->isVisible(); }));
    return openRowActionsMenu();
  };
  QMenu* menu = actionsOfRow(1);
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> labels;
  for (QAction* action : menu->actions()) labels.push_back(action->text().toStdString());
  EXPECT_EQ(labels, (std::vector<std::string>{"Try again", "Copy peer id", "Profile"}));
  // Cleared before the action runs, so that the retry meets a port that answers.
  rig.failing.clear();
  menu->actions()[0]->trigger();
  menu->hide();
  // The retry runs through a future; once it succeeds, the model no longer counts Bo's payments as
  // failed.
  ASSERT_TRUE(waitUntil([&] { return !rig.view->model().paymentsFailed("12D3KooWbo"); }));
  QApplication::processEvents();
  // The menu is opened afresh because the first one kept the actions it was made with.
  menu = actionsOfRow(1);
  ASSERT_NE(menu, nullptr);
  labels.clear();
  for (QAction* action : menu->actions()) labels.push_back(action->text().toStdString());
  EXPECT_EQ(labels, (std::vector<std::string>{"Copy peer id", "Profile"}));
  menu->hide();
  QApplication::processEvents();
}

TEST(ContactsPaneViewTest, AccessibilityLintClean) {
  PaneRig rig;
  // Compared with an empty list instead of counted, so a failure prints the controls that lack a
  // name.
  EXPECT_EQ(ui::testing::unnamedControls(rig.view.get()), std::vector<std::string>{});
  // The key's conversation has other controls than Ada's, so the check runs once more with it
  // open.
  rig.view->model().select("key:02" + std::string(64, 'c'));
  ASSERT_TRUE(waitUntil([&] { return dynamic_cast<KeyConversationView*>(rig.view->conversation()) != nullptr; }));
  EXPECT_EQ(ui::testing::unnamedControls(rig.view.get()), std::vector<std::string>{});
  // Nothing selectable matches: the line says so.
  rig.view->searchField()->setText("zzz");
  // Lets the pane settle on its line of text before the label is read.
  QApplication::processEvents();
  EXPECT_EQ(rig.view->listLine()->text(), "Nobody matches");
}

}  // namespace contacts_pane_view_test
}  // namespace qm::ui

#include "app/ui/kit/widget_page.h"
#include "app/ui/people/contacts_pane_routes.h"
#include "app/ui/shell/model/desktop_shell_model.h"

namespace qm::ui {
namespace contacts_pane_view_test {

// The pane as the shell's "contacts" root over an empty registry: the
// shell's "show contact" and "show payment key" reach it through the
// selection notifier, and the add button opens the shell's add-contact page.
TEST(ContactsPaneViewTest, TheShellsContactsRoot) {
  // Declared before the shell, whose contacts pane reads it at each use, and therefore destroyed
  // after it.
  Services services;
  auto queue = SnackQueue::create();
  int addPages = 0;
  DesktopShellModel::Deps deps;
  deps.routes.contacts = contactsPaneRoot(PeoplePageParts{services, queue->handle(), english, nullptr});
  // Stands in for the add-contact page with an empty widget and counts how often the route is
  // asked for.
  deps.routes.addContact = [&addPages] {
    ++addPages;
    return Route<std::string>{"add-contact", [](const PageContext&) { return std::make_unique<WidgetPage>(new QWidget()); },
                       nullptr};
  };
  deps.loadWallets = [] { return makeReadyFuture(std::vector<app::WalletInfo>{everyday()}); };
  deps.catalogue = [] { return *l10n::catalogueNamed("en"); };
  deps.snacks = queue->handle();
  DesktopShellModel shell(std::move(deps));
  shell.start();
  ASSERT_TRUE(shell.offersPane("contacts"));
  // In no list, as the registry is empty: a payment key can be opened without being listed.
  const std::string key = "02" + std::string(64, 'd');
  shell.showContact("key:" + key);
  Navigator* pane = shell.builtPane("contacts");
  ASSERT_NE(pane, nullptr);
  // The pane is a navigator whose first route holds the root page, and that page wraps the widget;
  // each cast is asserted before the next step uses it.
  auto* page = dynamic_cast<WidgetPage*>(pane->first().page());
  ASSERT_NE(page, nullptr);
  auto* view = dynamic_cast<ContactsPaneView*>(page->widget());
  ASSERT_NE(view, nullptr);
  view->resize(1000, 700);
  view->show();
  ASSERT_TRUE(waitUntil([&] { return dynamic_cast<KeyConversationView*>(view->conversation()) != nullptr; }));
  // The prefix given to showContact is gone here, which shows that the string was taken as a
  // payment key and not as a peer id.
  EXPECT_EQ(view->model().selectedKey(), key);
  // Asked again for a peer id that is no contact: the line says so.
  shell.showContact("12D3KooWnobody");
  ASSERT_TRUE(waitUntil([&] { return view->conversation() == nullptr; }));
  EXPECT_EQ(withoutBidiControls(view->sideLine()->text()), "Add a contact to pay them");
  // Asked relative to the view, so the answer depends on the button and the widgets between them,
  // not on the window being on screen.
  ASSERT_TRUE(view->addButton()->isVisibleTo(view));
  view->addButton()->click();
  // The root page and the page pushed over it make 2; the checks below confirm that one press
  // asked for one page, and which page lies on top.
  ASSERT_TRUE(waitUntil([&] { return pane->depth() == 2; }));
  EXPECT_EQ(addPages, 1);
  EXPECT_EQ(pane->top().name(), "add-contact");
}

}  // namespace contacts_pane_view_test
}  // namespace qm::ui
