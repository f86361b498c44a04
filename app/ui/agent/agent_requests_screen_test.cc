// The agent requests screen's view on Qt's offscreen platform, over its
// model with scripted loads, on the virtual clock: the faces, the widths at
// which the tiles and the list change, Escape, the cancel dialog and the
// accessible names of its controls.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>

#include "app/agent/agent_approvals.h"
#include "app/services/payment_requests.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/ui/agent/agent_requests_screen.h"
#include "app/ui/agent/agent_widgets.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/testing/accessibility_lint.h"
#include "platform/async/event_loop.h"

namespace qm::ui::agent_requests_screen_test {

using Face = AgentRequestsScreenModel::Face;

// The catalogue pointer is dereferenced unchecked, so `language` must name a catalogue that
// exists; the tests use "en", "ar" and "ja".
l10n::Formats formatsIn(const std::string& language) {
  return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
}

// Fixture that holds one screen in a plain window, with its model's dependencies replaced by the
// fields below. A test sets those fields, calls `make`, then acts and calls `settle` before it
// checks anything, since loads and repaints are queued rather than done on the spot.
class RequestsScreenViewTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the other members can still rely on the loop while they
  // go.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<app::agent::AgentApprovals> approvals = app::agent::AgentApprovals::create();
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  // What `loadRequests` hands out, read afresh at each load. A change made after `make` reaches
  // the screen once the model loads again.
  std::vector<app::PaymentRequest> requests;
  std::vector<std::string> cancelled;
  std::vector<std::string> copied;
  std::unique_ptr<QWidget> window;
  // Whether views move (else they show their end state at once).
  bool moving = false;
  // The language the screen's formats are in when asked.
  std::string language = "en";
  // Owned by `window` as its child, so this pointer dangles once `window` is reset.
  AgentRequestsScreen* screen = nullptr;

  // The window goes first and takes the screen and its model with it. Settling afterwards runs
  // what they left queued while the loop and the fields captured by the lambdas still exist, as
  // members are destroyed after this body.
  ~RequestsScreenViewTest() override {
    window.reset();
    settle();
  }

  // Builds a request made one hour ago that lasts 24 hours from then, so it has 23 hours left on
  // the virtual clock. The model knows it as "r:" plus its ref, for example "r:OPEN1".
  app::PaymentRequest request(std::string ref, std::string status = "open") {
    app::PaymentRequest r;
    r.ref = std::move(ref);
    r.walletId = "w-agent";
    r.link = "quillmoor:pay?r=" + r.ref;
    r.createdAt = loop->wallNow().toLocal() - Duration::hours(1);
    r.expiresAt = r.createdAt + Duration::hours(24);
    r.status = std::move(status);
    r.amountSats = 1'000;
    return r;
  }

  // Builds and shows the screen at this width and returns with the first load done. The lambdas
  // capture `this` and read the fields when called, so a test may still change `language`,
  // `moving` or `requests` afterwards.
  void make(int width) {
    AgentRequestsDeps d;
    d.approvals = approvals;
    d.accessFacts = [] { return AgentAccessFacts{true, false, 1}; };
    d.formats = [this] { return formatsIn(language); };
    d.loadDrafts = [] { return makeReadyFuture(std::vector<app::AgentDraft>{}); };
    d.loadRequests = [this] { return makeReadyFuture(requests); };
    d.wallets = [] { return makeReadyFuture(std::vector<app::WalletInfo>{}); };
    // The request is taken by value because this is a coroutine: its frame then keeps its own
    // copy, whatever becomes of the caller's argument.
    d.cancelRequest = [this](app::PaymentRequest r) -> Future<void> {
      cancelled.push_back(r.ref);
      co_return;
    };
    d.copy = [this](const std::string& text) { copied.push_back(text); };
    d.snacks = snacks->handle();
    window = std::make_unique<QWidget>();
    window->resize(width, 720);
    AgentRequestsScreenPorts ports;
    // Asked anew at each call, so flipping `moving` works on a screen that is already built.
    ports.reducedMotion = [this] { return !moving; };
    screen = new AgentRequestsScreen(std::make_unique<AgentRequestsScreenModel>(std::move(d)), std::move(ports),
                                     window.get());
    // The window has no layout, so the screen doesn't follow its size and must be resized by
    // itself; `resize` below does both for the same reason.
    screen->resize(width, 720);
    window->show();
    settle();
  }
  // Runs queued work without moving a transition's clock. Loop tasks can post Qt events and Qt
  // events can queue loop tasks, hence several passes over both.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      loop->runUntilIdle();
      // `processEvents` called outside a running Qt event loop leaves `deleteLater` objects alone,
      // so their deletion is sent explicitly; otherwise closed widgets would still be found.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QApplication::processEvents();
    }
  }
  void resize(int width) {
    window->resize(width, 720);
    screen->resize(width, 720);
    settle();
  }
  // Searches the whole window, dialogs included, and skips hidden buttons. Null therefore means
  // that no button of this name is on screen, which the tests use to tell that a dialog has
  // closed.
  QPushButton* buttonNamed(const char* name) const {
    for (auto* b : window->findChildren<QPushButton*>(name)) {
      if (b->isVisible()) return b;
    }
    return nullptr;
  }
  // Counts the visible tiles whose top equals that of the first one found, measured in the
  // screen's coordinates because a tile's own y is relative to its parent. Three tiles side by
  // side give 3, three stacked give 1, none gives 0.
  int tilesOnOneRow() const {
    std::vector<int> tops;
    for (auto* w : screen->findChildren<QWidget*>()) {
      if (auto* tile = dynamic_cast<agent_widgets::SummaryTile*>(w); tile && tile->isVisible()) {
        tops.push_back(tile->mapTo(screen, QPoint(0, 0)).y());
      }
    }
    return tops.empty() ? 0 : int(std::count(tops.begin(), tops.end(), tops.front()));
  }
};

TEST_F(RequestsScreenViewTest, EmptyViewThenTheBoardWithTilesByWidth) {
  make(1280);
  EXPECT_EQ(screen->shownFace(), Face::empty);
  requests = {request("OPEN1"), request("PAID1", "paid")};
  // Changing `requests` alone does nothing to the screen; this bump is what makes the model load
  // again.
  app::PaymentRequests::changes().bump();
  settle();
  ASSERT_EQ(screen->shownFace(), Face::board);
  EXPECT_EQ(tilesOnOneRow(), 3);
  ASSERT_NE(screen->table(), nullptr);
  EXPECT_EQ(screen->table()->model()->rowCount(), 2);
  // Both sides of the limit: 640 is the least width that keeps three tiles on a row, and one pixel
  // less stacks them.
  resize(640);
  EXPECT_EQ(tilesOnOneRow(), 3);
  resize(639);
  EXPECT_EQ(tilesOnOneRow(), 1);
  // Checked in the stacked layout; a failure prints the first control without a name.
  const auto unnamed = testing::unnamedControls(screen);
  EXPECT_TRUE(unnamed.empty()) << (unnamed.empty() ? "" : unnamed.front());
}

TEST_F(RequestsScreenViewTest, TheSplitViewByWidthAndEscapeGoesBack) {
  requests = {request("OPEN1"), request("PAID1", "paid")};
  // 900 is the least width that shows the list beside the detail, and 899 below is the first that
  // hides it.
  make(900);
  screen->model().open("r:OPEN1");
  settle();
  ASSERT_EQ(screen->shownFace(), Face::split);
  EXPECT_TRUE(screen->listShown());
  // Opening an item must leave the keyboard focus on the screen or inside it, so that keys still
  // reach it.
  EXPECT_TRUE(screen->hasFocus() || screen->isAncestorOf(QApplication::focusWidget()));
  resize(899);
  EXPECT_FALSE(screen->listShown());
  EXPECT_NE(buttonNamed("agentRequestsBack"), nullptr);
  const auto unnamed = testing::unnamedControls(screen);
  EXPECT_TRUE(unnamed.empty()) << (unnamed.empty() ? "" : unnamed.front());

  // Sent straight to the screen, so the result doesn't depend on which child has the focus.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(screen, &escape);
  settle();
  EXPECT_EQ(screen->shownFace(), Face::board);
  // The model must have let go of the item too, not just the view changed its face.
  EXPECT_FALSE(screen->model().openItem());
}

// Names, ids, figures and times in a right-to-left layout sit at the right
// as their labels do (a label aligns by its own text's direction unless told
// otherwise), and the detail's buttons wrap rather than widen the pane.
TEST_F(RequestsScreenViewTest, RightToLeftLabelsSitAtTheRightAndNothingScrollsSideways) {
  requests = {request("OPEN1"), request("PAID1", "paid")};
  make(1280);
  // Set on the window after the screen is built, so the change has to reach widgets that already
  // exist.
  window->setLayoutDirection(Qt::RightToLeft);
  settle();
  // Returns the texts of visible labels that would not sit at the right. Both flags are needed: in
  // a right-to-left layout Qt mirrors a plain `AlignRight` to the left, and `AlignAbsolute` stops
  // that. Centred and empty labels are passed over, and text painted by delegates isn't seen here.
  auto misplaced = [this] {
    std::vector<std::string> out;
    for (QLabel* label : screen->findChildren<QLabel*>()) {
      if (!label->isVisible() || label->text().isEmpty() || (label->alignment() & Qt::AlignHCenter)) continue;
      const Qt::Alignment a = label->alignment();
      if (!(a & Qt::AlignRight) || !(a & Qt::AlignAbsolute)) out.push_back(label->text().toStdString());
    }
    return out;
  };
  ASSERT_EQ(screen->shownFace(), Face::board);
  // Compared with an empty list rather than tested for emptiness, so a failure prints the
  // misplaced texts.
  EXPECT_EQ(misplaced(), std::vector<std::string>{});
  screen->model().open("r:OPEN1");
  settle();
  ASSERT_EQ(screen->shownFace(), Face::split);
  EXPECT_EQ(misplaced(), std::vector<std::string>{});
  // One width with the list beside the detail and one without it.
  for (int width : {900, 640}) {
    resize(width);
    for (QScrollArea* area : screen->findChildren<QScrollArea*>()) {
      if (area->isVisible()) {
        // A maximum of 0 means the content is no wider than its viewport.
        EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << width;
      }
    }
  }
}

// A dialog open over the screen when the language changes (the person may
// leave the pane for the language settings and come back) is written again
// in the new language, and its buttons still answer.
TEST_F(RequestsScreenViewTest, TheDialogsOverTheScreenAreWrittenAgainOnAChangeOfLanguage) {
  requests = {request("OPEN1")};
  make(1280);
  screen->showQr(requests[0]);
  settle();
  ASSERT_NE(buttonNamed("agentRequestsQrDone"), nullptr);
  const QString english = buttonNamed("agentRequestsQrDone")->text();
  // Set before the announcement, because the screen asks for its formats while it writes itself
  // again.
  language = "ar";
  announceLanguageChange(window.get());
  settle();
  // Looked up again, as the earlier button may not have outlived the rewriting.
  QPushButton* done = buttonNamed("agentRequestsQrDone");
  ASSERT_NE(done, nullptr);
  EXPECT_NE(done->text(), english);
  EXPECT_EQ(done->text().toStdString(), l10n::AppLocalizations(formatsIn("ar").words()).commonDone());
  done->click();
  settle();
  EXPECT_EQ(buttonNamed("agentRequestsQrDone"), nullptr);

  screen->askCancel(requests[0]);
  settle();
  // `language` is still "ar" here, so this dialog opened in Arabic and changes to Japanese.
  language = "ja";
  announceLanguageChange(window.get());
  settle();
  QPushButton* confirm = buttonNamed("agentRequestsCancelConfirm");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text().toStdString(),
            l10n::AppLocalizations(formatsIn("ja").words()).agentRequestsCancelRequest());
  confirm->click();
  settle();
  // The rewritten button still cancels the request the dialog was opened for, and does so once.
  EXPECT_EQ(cancelled, (std::vector<std::string>{"OPEN1"}));
  EXPECT_EQ(buttonNamed("agentRequestsCancelConfirm"), nullptr);
}

// Closes the dialog in three ways in turn: the keep button, Escape and the confirming button.
// `cancelled` gathers over all three, so the single entry at the end also shows that the first two
// added nothing late.
TEST_F(RequestsScreenViewTest, TheCancelDialogCancelsOnlyOnItsConfirmingButton) {
  requests = {request("OPEN1")};
  make(1280);
  screen->askCancel(requests[0]);
  settle();
  ASSERT_NE(buttonNamed("agentRequestsKeepIt"), nullptr);
  buttonNamed("agentRequestsKeepIt")->click();
  settle();
  EXPECT_TRUE(cancelled.empty());
  EXPECT_EQ(buttonNamed("agentRequestsKeepIt"), nullptr);

  screen->askCancel(requests[0]);
  settle();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Goes to the focused widget, where a real key press would land, and to the screen when nothing
  // has the focus.
  QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : screen, &escape);
  settle();
  EXPECT_TRUE(cancelled.empty());

  screen->askCancel(requests[0]);
  settle();
  ASSERT_NE(buttonNamed("agentRequestsCancelConfirm"), nullptr);
  buttonNamed("agentRequestsCancelConfirm")->click();
  settle();
  EXPECT_EQ(cancelled, (std::vector<std::string>{"OPEN1"}));
}

TEST_F(RequestsScreenViewTest, TableRowsOpenTheirDetailAndCopyTheirLink) {
  requests = {request("OPEN1"), request("PAID1", "paid")};
  make(1280);
  QListView* table = screen->table();
  ASSERT_NE(table, nullptr);
  // In viewport coordinates, as the mouse events below need. The seven weights add up to 22, of
  // which the last cell has 4. For a row 960 wide starting at 0, (960 - 84 - 24) * 4 / 22 is 154
  // in whole numbers, and `right()` is 959, so the click lands at x = 959 - 12 - 154 + 10 = 803.
  const QRect first = table->visualRect(table->model()->index(0, 0));
  // The actions cell is the last of seven (weights 2, 4, 3, 3, 3, 3, 4):
  // its start holds "Copy link".
  const QPoint copyAt(first.right() - 12 - (first.width() - 7 * 12 - 24) * 4 / 22 + 10, first.top() + 14);
  // Sends a full click, press then release, to the viewport, which is where a scroll area receives
  // its mouse events. The release carries no held buttons, since the left one is already up by
  // then.
  auto release = [table](QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, table->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, at, table->viewport()->mapToGlobal(at), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &press);
    QApplication::sendEvent(table->viewport(), &up);
  };
  release(copyAt);
  settle();
  EXPECT_EQ(copied, (std::vector<std::string>{requests[0].link}));
  ASSERT_NE(snacks->current(), nullptr);
  EXPECT_EQ(snacks->current()->text, "Payment link copied");
  // The click on the link must not also open the row.
  EXPECT_EQ(screen->shownFace(), Face::board);

  release(QPoint(first.left() + 40, first.top() + 14));  // the amount: opens the request
  settle();
  EXPECT_EQ(screen->shownFace(), Face::split);
  EXPECT_EQ(screen->model().openItem(), std::optional<std::string>("r:OPEN1"));
}

TEST_F(RequestsScreenViewTest, TheFacesSlideIntoEachOtherOnTheLoopsClock) {
  requests = {request("OPEN1"), request("PAID1", "paid")};
  moving = true;
  make(1280);
  // The passage from loading to the board leaves no transition running, so the first case starts
  // from rest.
  EXPECT_FALSE(screen->transitionFrame());
  struct Frame {
    int atMs;
    // Half-way values come from the eased parts: leaving opacity 1 - 0.125 = 0.875 and shift -0.04
    // * 0.125 = -0.005; entering opacity 0.875 and shift 0.06 * (1 - 0.875) = 0.0075. Going back
    // swaps the two shifts.
    double leavingOpacity, leavingShift, enteringOpacity, enteringShift;
  };
  struct Case {
    const char* name;
    std::function<void()> act;
    Face face;
    int lengthMs;
    // Must be in rising order of `atMs`, because the loop is advanced by the difference between
    // neighbours.
    std::vector<Frame> frames;  // by the loop's time since the change
  };
  // Eased out on the way in (1 - (1 - t)^3), in on the way out (t^3): at
  // half time 0.875 of the way in and 0.125 of the way out.
  const Case cases[] = {
      {"board to split: the split view from 0.06 to the right, the board toward 0.04 to the left",
       [this] { screen->model().open("r:OPEN1"); }, Face::split, 280,
       {{0, 1.0, 0.0, 0.0, 0.06}, {140, 0.875, -0.005, 0.875, 0.0075}}},
      {"another item: the detail cross-fades without sliding", [this] { screen->model().open("r:PAID1"); },
       Face::split, 180, {{0, 1.0, 0.0, 0.0, 0.0}, {90, 0.875, 0.0, 0.875, 0.0}}},
      {"split to board: the reverse", [this] { screen->model().back(); }, Face::board, 280,
       {{0, 1.0, 0.0, 0.0, -0.04}, {140, 0.875, 0.0075, 0.875, -0.005}}},
  };
  // The order matters, as each case starts where the one before ended: board, OPEN1, PAID1, board.
  for (const auto& c : cases) {
    c.act();
    settle();
    EXPECT_EQ(screen->shownFace(), c.face) << c.name << ": the real face is in place beneath";
    int at = 0;
    for (const auto& frame : c.frames) {
      loop->advance(Duration::milliseconds(frame.atMs - at));
      at = frame.atMs;
      const auto f = screen->transitionFrame();
      ASSERT_TRUE(f) << c.name << " at " << frame.atMs;
      EXPECT_EQ(f->length, Duration::milliseconds(c.lengthMs)) << c.name;
      EXPECT_NEAR(f->leavingOpacity, frame.leavingOpacity, 1e-9) << c.name << " at " << frame.atMs;
      EXPECT_NEAR(f->leavingShift, frame.leavingShift, 1e-9) << c.name << " at " << frame.atMs;
      EXPECT_NEAR(f->enteringOpacity, frame.enteringOpacity, 1e-9) << c.name << " at " << frame.atMs;
      EXPECT_NEAR(f->enteringShift, frame.enteringShift, 1e-9) << c.name << " at " << frame.atMs;
    }
    // Stops 1 ms before the end: for 280 ms, 280 - 140 - 1 = 139 more makes 279. The 20 ms after
    // that pass the end, at 299.
    loop->advance(Duration::milliseconds(c.lengthMs - at - 1));
    EXPECT_TRUE(screen->transitionFrame()) << c.name << ": still moving a moment before its end";
    loop->advance(Duration::milliseconds(20));
    settle();
    EXPECT_FALSE(screen->transitionFrame()) << c.name << ": done once its time is up";
  }

  // With motion reduced the end state shows at once.
  moving = false;
  // The same screen is used again; only the answer of `reducedMotion` has changed.
  screen->model().open("r:OPEN1");
  settle();
  EXPECT_EQ(screen->shownFace(), Face::split);
  EXPECT_FALSE(screen->transitionFrame());
  screen->model().back();
  settle();
  EXPECT_EQ(screen->shownFace(), Face::board);
  EXPECT_FALSE(screen->transitionFrame());
}

}  // namespace qm::ui::agent_requests_screen_test
