// The approval presenter with the real sheet, the requests button and the
// waiting count, as scripted sequences on Qt's offscreen platform. The
// loop's clock is a virtual one the tests move; nothing sleeps.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/agent/agent_approvals.h"
#include "app/agent/agent_drafts.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/agent/agent_approval_sheet.h"
#include "app/ui/agent/agent_requests_button.h"
#include "app/ui/agent/agent_waiting_count.h"
#include "app/ui/shell/agent_approval_presenter.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/language_check.h"
#include "platform/async/event_loop.h"

namespace qm::ui::agent_approval_sheet_test {

using app::agent::AgentApprovalAnswer;
using app::agent::AgentApprovalRequest;

l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

class ApprovalSheetTest : public ::testing::Test {
 protected:
  ApprovalSheetTest() {
    window = std::make_unique<QWidget>();
    window->resize(1000, 760);
    window->show();
  }
  ~ApprovalSheetTest() override {
    presenter.reset();
    window.reset();
    settle();
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<app::agent::AgentApprovals> approvals = app::agent::AgentApprovals::create();
  std::unique_ptr<QWidget> window;
  std::unique_ptr<AgentApprovalPresenter> presenter;
  std::vector<Future<AgentApprovalAnswer>> asked;
  // The app lock's send confirmations asked, and how they answer.
  std::vector<std::int64_t> confirmations;
  bool confirmationPasses = true;
  // The language in use, read by the sheets as they write.
  std::string language = "en";

  void present() {
    QWidget* place = window.get();
    presenter = makeAgentApprovalPresenter(
        approvals, [place] { return place; },
        [this](std::shared_ptr<AgentApprovalRequest> request, QWidget* at) {
          auto formats = [this] {
            return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
          };
          return showAgentApprovalSheet(std::move(request), at, formats, [this](std::int64_t sats) {
            confirmations.push_back(sats);
            return makeReadyFuture(confirmationPasses);
          });
        });
  }

  std::shared_ptr<AgentApprovalRequest> ask(std::string client, std::int64_t dayTotal = 1'000,
                                            std::int64_t dayLimit = 50'000) {
    AgentApprovalRequest::Fields f;
    f.clientName = std::move(client);
    f.walletLabel = "Agent wallet";
    f.payee.kind = app::agent::AgentPayeeKind::contact;
    f.payee.id = "12D3KooWAbCdEfGhIjKlMn";
    f.payee.contact = "Dana";
    f.amountSats = 6'000;
    f.agentReason = "Hosting";
    f.why.rule = app::SpendRule::firstToPayee;
    f.dayTotal = dayTotal;
    f.dayLimit = dayLimit;
    f.weekTotal = 2'000;
    f.weekLimit = 200'000;
    f.hourCount = 1;
    f.hourLimit = 6;
    f.expiresAt = loop->wallNow().toLocal() + app::agent::AgentApprovals::kAnswerTime;
    auto request = AgentApprovalRequest::create(f);
    asked.push_back(approvals->ask(request));
    settle();
    return request;
  }

  void settle() {
    for (int i = 0; i < 4; ++i) {
      loop->runUntilIdle();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QApplication::processEvents();
    }
  }
  void advance(Duration d) {
    loop->advance(d);
    settle();
  }

  // The sheets on screen.
  std::vector<AgentApprovalSheet*> sheets() const {
    std::vector<AgentApprovalSheet*> out;
    // The sheet has no meta-object of its own: found by its C++ type.
    for (auto* w : window->findChildren<QWidget*>()) {
      auto* s = dynamic_cast<AgentApprovalSheet*>(w);
      if (s && s->isVisible()) out.push_back(s);
    }
    return out;
  }
  std::string shownClient() const {
    const auto shown = sheets();
    if (shown.size() != 1) return "<" + std::to_string(shown.size()) + " sheets>";
    return shown.front()->model().request()->clientName;
  }
};

// A sheet open while the language changes (the device's, say) writes its
// texts again in the new language, the countdown still running.
TEST_F(ApprovalSheetTest, AnOpenSheetFollowsAChangeOfLanguage) {
  present();
  auto request = ask("Agent A");
  ASSERT_EQ(sheets().size(), 1u);
  AgentApprovalSheet* sheet = sheets().front();
  const std::vector<std::string> left = testing::leftAfterChanges(
      window.get(), {"ar", "ja"}, [&](const char* next) { language = next; },
      [&](const char* next) {
        const ApprovalSheetTexts texts = sheet->model().texts();
        EXPECT_EQ(sheet->payButton()->text().toStdString(), texts.pay) << next;
        EXPECT_EQ(sheet->meterValue(0)->text().toStdString(), texts.meters[0].value) << next;
        EXPECT_EQ(sheet->countdownLabel()->text().toStdString(), texts.countdown) << next;
      });
  EXPECT_EQ(left, std::vector<std::string>{});
  advance(Duration::seconds(1));
  EXPECT_EQ(sheet->countdownLabel()->text().toStdString(), sheet->model().texts().countdown);
}

// Where a language's labels make the four actions wider than the sheet,
// the one that pauses every agent takes a line of its own above the other
// three rather than any label being cut; a change of language while the
// sheet shows places them as a sheet opened in that language does, and Tab
// still goes from the line above to the one below.
TEST_F(ApprovalSheetTest, ActionsTooWideForOneLinePutThePausingOneOnALineAbove) {
  present();
  auto request = ask("Agent A");
  AgentApprovalSheet* sheet = sheets().front();
  auto actions = [](const AgentApprovalSheet& s) {
    return std::vector<QPushButton*>{s.noAndPauseButton(), s.decideLaterButton(), s.noButton(), s.payButton()};
  };
  auto nextTabStop = [](QWidget* from) {
    QWidget* w = from->nextInFocusChain();
    while (w != from && !(w->isVisible() && (w->focusPolicy() & Qt::TabFocus))) w = w->nextInFocusChain();
    return w;
  };
  auto check = [&](const char* next, bool apart) {
    SCOPED_TRACE(next);
    const auto buttons = actions(*sheet);
    for (QPushButton* b : buttons) {
      EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
      EXPECT_TRUE(sheet->rect().contains(b->geometry())) << b->objectName().toStdString();
    }
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      for (std::size_t j = i + 1; j < buttons.size(); ++j) {
        EXPECT_FALSE(buttons[i]->geometry().intersects(buttons[j]->geometry()));
      }
    }
    if (apart) {
      EXPECT_LE(sheet->noAndPauseButton()->geometry().bottom(), sheet->decideLaterButton()->geometry().top());
    } else {
      for (QPushButton* b : buttons) EXPECT_EQ(b->y(), sheet->payButton()->y()) << b->objectName().toStdString();
    }
    for (std::size_t i = 0; i + 1 < buttons.size(); ++i) EXPECT_EQ(nextTabStop(buttons[i]), buttons[i + 1]);

    // A sheet opened in this language, as wide and as tall (placed in a
    // window as the overlay places it, not a window of its own that its
    // layout could widen).
    const std::string opened = next;
    QWidget holder;
    holder.resize(window->size());
    auto* fresh = new AgentApprovalSheet(
        request, [opened] { return l10n::Formats(opened, l10n::Locale::parse(opened), *l10n::catalogueNamed(opened)); },
        nullptr, &holder);
    fresh->setGeometry(QRect(QPoint(0, 0), sheet->size()));
    holder.show();
    settle();
    const auto freshButtons = actions(*fresh);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      EXPECT_EQ(freshButtons[i]->geometry(), buttons[i]->geometry()) << buttons[i]->objectName().toStdString();
    }
  };
  check("en", false);
  // Vietnamese and Japanese need more than the sheet; the change back
  // to English puts all four on one line again.
  const std::vector<const char*> languages = {"vi", "en", "ja", "en"};
  const std::vector<bool> apart = {true, false, true, false};
  std::size_t step = 0;
  const std::vector<std::string> left = testing::leftAfterChanges(
      window.get(), languages, [&](const char* next) { language = next; },
      [&](const char* next) {
        settle();
        check(next, apart[step++]);
      });
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(ApprovalSheetTest, ThreeApprovalsWithinASecondShowOldestFirstOneAtATime) {
  present();
  auto a = ask("Agent A");
  advance(Duration::milliseconds(300));
  auto b = ask("Agent B");
  advance(Duration::milliseconds(300));
  auto c = ask("Agent C");
  EXPECT_EQ(shownClient(), "Agent A");

  sheets().front()->noButton()->click();
  settle();
  EXPECT_EQ(a->answerFuture().get(), AgentApprovalAnswer::no);
  EXPECT_EQ(shownClient(), "Agent B");

  // Pay is a send: the confirmation with the amount comes first, and a
  // refused one pays nothing and leaves the sheet.
  confirmationPasses = false;
  sheets().front()->payButton()->click();
  settle();
  EXPECT_EQ(confirmations, std::vector<std::int64_t>{6'000});
  EXPECT_FALSE(b->answered());
  EXPECT_EQ(shownClient(), "Agent B");
  confirmationPasses = true;
  sheets().front()->payButton()->click();
  settle();
  EXPECT_EQ(confirmations, (std::vector<std::int64_t>{6'000, 6'000}));
  EXPECT_EQ(b->answerFuture().get(), AgentApprovalAnswer::yes);
  EXPECT_EQ(shownClient(), "Agent C");

  sheets().front()->noAndPauseButton()->click();
  settle();
  EXPECT_EQ(c->answerFuture().get(), AgentApprovalAnswer::noAndPause);
  EXPECT_TRUE(sheets().empty());
  EXPECT_FALSE(presenter->showing());
}

TEST_F(ApprovalSheetTest, AnsweredElsewhereTheSheetClosesWithinASecondAndTheNextShows) {
  present();
  auto a = ask("Agent A");
  auto b = ask("Agent B");
  AgentApprovalSheet* first = sheets().front();
  QPointer<QPushButton> pay(first->payButton());
  a->answer(AgentApprovalAnswer::no);  // the requests screen answered
  settle();
  advance(Duration::seconds(1));
  EXPECT_EQ(a->answerFuture().get(), AgentApprovalAnswer::no);
  EXPECT_EQ(shownClient(), "Agent B");
  // The old sheet's buttons are gone with it, or do nothing.
  if (pay) pay->click();
  settle();
  EXPECT_EQ(a->answerFuture().get(), AgentApprovalAnswer::no);
  EXPECT_FALSE(b->answered());
}

TEST_F(ApprovalSheetTest, ASheetLeftOpenClosesAtTheFirstTickAfterTheAnswerByTime) {
  present();
  auto a = ask("Agent A");
  AgentApprovalSheet* sheet = sheets().front();
  EXPECT_EQ(sheet->countdownLabel()->text().toStdString(), "No answer in 10:00 = No");
  advance(Duration::seconds(1));
  EXPECT_EQ(sheet->countdownLabel()->text().toStdString(), "No answer in 9:59 = No");
  advance(Duration::seconds(598));
  ASSERT_EQ(sheets().size(), 1u);
  EXPECT_EQ(sheets().front()->countdownLabel()->text().toStdString(), "No answer in 0:01 = No");
  advance(Duration::seconds(2));
  EXPECT_TRUE(sheets().empty());
  EXPECT_EQ(a->answerFuture().get(), AgentApprovalAnswer::timedOut);
}

TEST_F(ApprovalSheetTest, DecideLaterKeepsTheRequestWaitingAndNeverShowsItAgain) {
  present();
  auto a = ask("Agent A");
  sheets().front()->decideLaterButton()->click();
  settle();
  EXPECT_TRUE(sheets().empty());
  EXPECT_FALSE(a->answered());
  EXPECT_EQ(approvals->pending().size(), 1u);

  auto b = ask("Agent B");
  EXPECT_EQ(shownClient(), "Agent B");
  sheets().front()->noButton()->click();
  settle();
  EXPECT_TRUE(sheets().empty());  // A is not shown again
  ask("Agent C");
  EXPECT_EQ(shownClient(), "Agent C");
  EXPECT_FALSE(a->answered());
}

TEST_F(ApprovalSheetTest, RequestsPendingBeforeThePresenterWaitForTheNextChange) {
  auto early = ask("Agent early");
  present();
  settle();
  EXPECT_TRUE(sheets().empty());
  ask("Agent later");
  EXPECT_EQ(shownClient(), "Agent early");

  presenter->dispose();
  sheets().front()->noButton()->click();
  settle();
  EXPECT_TRUE(sheets().empty());  // disposed: nothing more is shown
  ask("Agent after");
  EXPECT_TRUE(sheets().empty());
}

TEST_F(ApprovalSheetTest, ALimitOfZeroAndATotalAboveTheLimitGiveFullMeters) {
  present();
  ask("Agent A", 0, 0);
  AgentApprovalSheet* sheet = sheets().front();
  EXPECT_DOUBLE_EQ(sheet->meterFill(0), 1.0);
  sheet->noButton()->click();
  settle();
  ask("Agent B", 80'000, 50'000);
  sheet = sheets().front();
  EXPECT_DOUBLE_EQ(sheet->meterFill(0), 1.0);
  EXPECT_EQ(sheet->meterValue(0)->text().toStdString(), "80,000 / 50,000 sats");
  EXPECT_LT(sheet->meterFill(1), 0.1);
  EXPECT_EQ(sheet->payButton()->text().toStdString(), "Pay 6,000 sats");
  EXPECT_TRUE(testing::unnamedControls(sheet).empty());
}

// ---------------------------------------------------------------------------

app::AgentDraft draft(std::string id, std::string client, std::int64_t sats) {
  app::AgentDraft d;
  d.draftId = std::move(id);
  d.clientName = std::move(client);
  d.amountSats = sats;
  d.payeeName = "Dana";
  return d;
}

class RequestsButtonTest : public ApprovalSheetTest {
 protected:
  std::vector<app::AgentDraft> stored;
  bool failing = false;
  int opened = 0;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();

  AgentWaitingCountModel::LoadWaiting loader() {
    return [this]() -> Future<std::vector<app::AgentDraft>> {
      if (failing) throw StateError("The configuration database is not initialised");
      co_return stored;
    };
  }
  AgentRequestsButton* makeButton() {
    auto* row = new QHBoxLayout(window.get());
    auto* button = new AgentRequestsButton(approvals, loader(), [this] { ++opened; }, snacks->handle(),
                                           [] { return english(); }, window.get());
    row->addWidget(button);
    settle();
    return button;
  }
  void draftsChanged() {
    app::agent::AgentDrafts::changes().bump();
    settle();
  }
};

TEST_F(RequestsButtonTest, AbsentAtZeroFirstLoadSilentGrowthAnnouncesTheNewest) {
  stored = {draft("d1", "Shopping agent", 100)};
  failing = false;
  auto* button = makeButton();
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(button->badgeText().toStdString(), "1");
  EXPECT_EQ(button->text().toStdString(), "Agent requests");
  EXPECT_EQ(snacks->current(), nullptr);  // the first load never announces

  stored.push_back(draft("d2", "Travel agent", 2'500));
  draftsChanged();
  EXPECT_EQ(button->badgeText().toStdString(), "2");
  ASSERT_NE(snacks->current(), nullptr);
  EXPECT_EQ(snacks->current()->text, "Travel agent prepared a payment: 2,500 sats to Dana");
  ASSERT_TRUE(snacks->current()->action);
  EXPECT_EQ(snacks->current()->action->label, "Review");
  loop->advance(Duration::seconds(30));
  EXPECT_NE(snacks->current(), nullptr);  // stays until dismissed
  snacks->pressAction();
  settle();
  EXPECT_EQ(opened, 1);

  stored.clear();
  draftsChanged();
  EXPECT_EQ(snacks->current(), nullptr);  // shrinking is silent
  EXPECT_FALSE(button->isVisible());      // and at 0 the button is gone
  button->click();
  EXPECT_EQ(opened, 2);  // a hidden button's own action still runs when called
}

TEST_F(RequestsButtonTest, ApprovalsAloneCountWhenTheConfigurationDatabaseIsClosed) {
  failing = true;
  auto* button = makeButton();
  EXPECT_FALSE(button->isVisible());
  AgentWaitingCount count(approvals, loader());
  int changes = 0;
  const auto id = count.addListener([&] { ++changes; });
  count.start();
  settle();
  EXPECT_EQ(count.waiting(), 0);

  auto a = ask("Agent A");
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(button->badgeText().toStdString(), "1");
  EXPECT_EQ(count.waiting(), 1);
  EXPECT_GT(changes, 0);
  a->answer(AgentApprovalAnswer::yes);
  settle();
  EXPECT_FALSE(button->isVisible());
  EXPECT_EQ(count.waiting(), 0);
  count.removeListener(id);
}

}  // namespace qm::ui::agent_approval_sheet_test
