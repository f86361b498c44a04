// The agent requests screen's model with scripted loads and actions, on the
// virtual clock: its faces, the board, the list, the detail of each kind,
// the request rows, and the owner's actions.

#include "app/ui/agent/model/agent_requests_screen_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/agent/agent_draft_failure.h"
#include "app/agent/agent_drafts.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/error_text.h"
#include "app/services/payment_requests.h"
#include "platform/async/event_loop.h"
#include "testing/tz_guard.h"

namespace qm::ui::agent_requests_screen_model_test {

using app::AgentDraft;
using app::PaymentRequest;
using app::agent::AgentApprovalAnswer;
using app::agent::AgentApprovalRequest;
using Face = AgentRequestsScreenModel::Face;

l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// ListenableService's notifyListeners() is reached through ping(), so a test can announce a
// tracker change at a moment it picks.
class Notifier final : public app::ListenableService {
 public:
  void ping() { notifyListeners(); }
};

app::WalletInfo walletNamed(std::string id, std::string name) {
  app::WalletInfo w;
  w.walletId = std::move(id);
  w.name = std::move(name);
  return w;
}

app::TransactionInfo txOf(std::string txid, std::string walletId) {
  app::TransactionInfo t;
  t.txid = std::move(txid);
  t.walletId = std::move(walletId);
  return t;
}

class RequestsScreenTest : public ::testing::Test {
 protected:
  // Declared first, so the zone is set before the loop and the other members are built and is put
  // back after they are gone. The expected clock texts such as "11:00" rely on local time being
  // UTC.
  qm::testing::TzGuard tz{"UTC0"};
  // The clock starts at 12:00 on June 15 and moves when a test advances it. A request one hour old
  // therefore reads "11:00", and a draft made then waits until "Jun 16 11:00".
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 6, 15, 12));
  std::shared_ptr<app::agent::AgentApprovals> approvals = app::agent::AgentApprovals::create();
  std::shared_ptr<Notifier> tracker = std::make_shared<Notifier>();
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  // Read through the accessFacts callback at the time of the call, so a test may change it after
  // make() without any change signal. The first and last values matter here: {false, false, 0}
  // makes noAgents() true and {true, false, 1} makes it false.
  AgentAccessFacts access{true, false, 1};

  // These containers are the stores behind the loads, and the loads return copies. Changing one
  // does not reach the model until it loads again, so a test that edits drafts or requests after
  // make() must also send the matching change signal and settle.
  std::vector<AgentDraft> drafts;
  std::vector<PaymentRequest> requests;
  std::vector<app::WalletInfo> wallets;
  std::map<std::string, std::vector<app::TransactionInfo>> txs;
  // Makes both the drafts load and the requests load throw, which is how a test holds the model in
  // its loading face.
  bool configClosed = false;
  bool walletsFail = false;
  // Counts the request loads that got past the configClosed check; a load refused by it is not
  // counted.
  int requestLoads = 0;
  int refreshes = 0;

  bool confirm = true;
  // What the owner's send asked, in order ("check", "confirm", "send"), and
  // the refusal of the check, when it refuses.
  std::vector<std::string> asked;
  // Refuses a draft by throwing. While it is empty the check passes.
  std::function<void(const std::string&)> refuseCheck;
  std::vector<std::int64_t> confirmAsked;
  std::vector<std::string> sent;
  // When set, a send stays suspended until the test completes it, which makes the running state
  // visible. While it is set, sendResult is not consulted.
  std::optional<Completer<AgentDraft>> sendWaits;
  // Must be set before a send that gets as far as sendDraft, unless sendWaits is set: calling an
  // empty std::function throws std::bad_function_call.
  std::function<AgentDraft(std::string)> sendResult;
  std::vector<std::string> declined;
  bool declineFails = false;
  std::vector<std::string> cancelled;
  std::vector<std::string> copied;
  std::vector<std::pair<std::string, std::string>> openedTx;
  // The leads handed to errorSnack, in order. An outcome shown by other means leaves this empty,
  // so a test can tell which path a failure took.
  std::vector<std::string> errorLeads;

  // Declared after the state its callbacks reach through this, so the model is destroyed while
  // that state still exists.
  std::unique_ptr<AgentRequestsScreenModel> model;

  // Local time of the virtual clock. The helpers below measure ages from it, so a record built
  // after an advance() gets later times than one built before.
  DateTime now() const { return loop->wallNow().toLocal(); }

  // The lambdas capture the fixture by this and read its fields when called, so a test can change
  // an outcome between two actions without building the model again. Several of them are
  // coroutines: a capture lives in the closure and not in the coroutine frame, so the stored
  // function has to outlive a call that is suspended. Their parameters are taken by value for the
  // same reason, as those are copied into the frame.
  AgentRequestsDeps deps() {
    AgentRequestsDeps d;
    d.approvals = approvals;
    d.accessFacts = [this] { return access; };
    d.formats = [] { return english(); };
    d.loadDrafts = [this]() -> Future<std::vector<AgentDraft>> {
      if (configClosed) throw StateError("The configuration database is not initialised");
      co_return drafts;
    };
    d.loadRequests = [this]() -> Future<std::vector<PaymentRequest>> {
      if (configClosed) throw StateError("The configuration database is not initialised");
      ++requestLoads;
      co_return requests;
    };
    d.wallets = [this]() -> Future<std::vector<app::WalletInfo>> {
      if (walletsFail) throw StateError("The wallet database is not open");
      co_return wallets;
    };
    // operator[] gives an empty list for a wallet id that has no entry, so a test need not fill
    // txs for a wallet without transactions.
    d.transactions = [this](std::string id) -> Future<std::vector<app::TransactionInfo>> { co_return txs[id]; };
    d.refreshRequests = [this](std::vector<app::TransactionInfo>) -> Future<void> {
      // Counts calls and ignores the transactions passed in.
      ++refreshes;
      co_return;
    };
    d.tracker = tracker;
    d.confirmSend = [this](std::int64_t amount) -> Future<bool> {
      asked.push_back("confirm");
      confirmAsked.push_back(amount);
      co_return confirm;
    };
    d.checkDraft = [this](std::string id) -> Future<void> {
      // Recorded before the refusal can throw, so a refused check still shows up in asked.
      asked.push_back("check");
      if (refuseCheck) refuseCheck(id);
      co_return;
    };
    d.sendDraft = [this](std::string id) -> Future<AgentDraft> {
      asked.push_back("send");
      sent.push_back(id);
      if (sendWaits) {
        Future<AgentDraft> waiting = sendWaits->future();
        co_return co_await waiting;
      }
      co_return sendResult(id);
    };
    d.declineDraft = [this](std::string id) -> Future<AgentDraft> {
      // Thrown before the id is recorded, so declined holds the declines that succeeded.
      if (declineFails) throw StateError("No such draft");
      declined.push_back(id);
      co_return AgentDraft{};
    };
    d.cancelRequest = [this](PaymentRequest r) -> Future<void> {
      cancelled.push_back(r.ref);
      co_return;
    };
    d.copy = [this](const std::string& text) { copied.push_back(text); };
    d.openTransaction = [this](std::string txid, std::string wallet) { openedTx.emplace_back(txid, wallet); };
    // Puts the lead in front of the error's sentence and adds a "Details" action. The send tests
    // use that action to tell an error snack from a plain outcome message.
    d.errorSnack = [this](std::exception_ptr error, const std::string& lead) {
      errorLeads.push_back(lead);
      SnackMessage m;
      m.text = l10n::errorSentence(english().words(), error, lead);
      m.action = SnackAction{"Details", [] {}};
      return m;
    };
    d.snacks = snacks->handle();
    return d;
  }

  // Runs the first loads to their end, so what a test scripts before make() is what the model
  // starts with. Later changes need a signal and settle().
  void make() {
    model = std::make_unique<AgentRequestsScreenModel>(deps());
    model->start();
    loop->runUntilIdle();
  }
  void settle() { loop->runUntilIdle(); }

  // Builds a request made age ago that expires 24 hours after it was made. The status is taken as
  // given and not derived from the expiry: an age of 25 hours with "open" gives a request that
  // expired an hour ago and is not marked so. A null amount means the payer may choose any.
  PaymentRequest request(std::string ref, Duration age, std::string status = "open",
                         std::optional<std::int64_t> amount = 1'000) {
    PaymentRequest r;
    r.ref = std::move(ref);
    r.walletId = "w-agent";
    r.link = "quillmoor:pay?r=" + r.ref;
    r.createdAt = now() - age;
    r.expiresAt = r.createdAt + Duration::hours(24);
    r.status = std::move(status);
    r.amountSats = amount;
    r.clientName = "Research bot";
    return r;
  }
  // A draft made one hour ago that waits 23 hours more. The status is left at the default of
  // AgentDraft, so a test that needs a sent or failed draft sets it on the result.
  AgentDraft draft(std::string id, std::int64_t sats = 2'500) {
    AgentDraft d;
    d.draftId = std::move(id);
    d.clientName = "Shopping agent";
    d.walletId = "w-agent";
    d.payeeName = "Dana";
    d.amountSats = sats;
    d.createdAt = now() - Duration::hours(1);
    d.expiresAt = d.createdAt + Duration::hours(24);
    return d;
  }
  // Files an approval and settles, so the model has taken it up on return. It expires a full
  // kAnswerTime from now, which the cards show as "10:00". The returned pointer also gives the
  // item id through approvalItemId(), so hold on to it as long as that id is used.
  std::shared_ptr<AgentApprovalRequest> ask(std::string client = "Research bot") {
    AgentApprovalRequest::Fields f;
    f.clientName = std::move(client);
    f.walletLabel = "Agent wallet";
    f.payee.kind = app::agent::AgentPayeeKind::contact;
    f.payee.id = "12D3KooWAbCdEfGhIjKlMn";
    f.payee.contact = "Dana";
    f.requestId = "req-7";
    f.amountSats = 6'000;
    f.agentReason = "Hosting";
    f.why.rule = app::SpendRule::firstToPayee;
    f.dayTotal = 7'000;
    f.dayLimit = 50'000;
    f.expiresAt = now() + app::agent::AgentApprovals::kAnswerTime;
    auto r = AgentApprovalRequest::create(f);
    // The answer's Future is kept for the fixture's life instead of being dropped at the end of
    // the statement.
    answers.push_back(approvals->ask(r));
    settle();
    return r;
  }
  // Signals that the drafts changed and lets the model load them again. Payment requests have a
  // signal of their own, so an edit to requests needs PaymentRequests::changes() instead.
  void draftsChanged() {
    app::agent::AgentDrafts::changes().bump();
    settle();
  }
  std::vector<Future<AgentApprovalAnswer>> answers;
};

// The loading face lasts until both the drafts and the requests have loaded once. A failed load
// leaves it in place, and the drafts signal does not bring in the requests, so each list needs its
// own signal here.
TEST_F(RequestsScreenTest, LoadingThenTheEmptyViewInItsTwoForms) {
  configClosed = true;
  access = {false, false, 0};
  make();
  EXPECT_EQ(model->face(), Face::loading);  // the configuration database is closed
  configClosed = false;
  draftsChanged();
  EXPECT_EQ(model->face(), Face::loading);  // the requests are not loaded yet
  app::PaymentRequests::changes().bump();
  settle();
  EXPECT_EQ(model->face(), Face::empty);
  EXPECT_TRUE(model->noAgents());
  // No signal follows: noAgents() asks for the access facts anew.
  access = {true, false, 1};
  EXPECT_FALSE(model->noAgents());
  // One waiting approval is enough for the board, with no drafts and no requests.
  ask();
  EXPECT_EQ(model->face(), Face::board);
}

// Checks both sides of each limit: the tiles stand in a row from 640 and the list goes beside from
// 900. The table is as wide as the screen but not under 960, so 900 gives 960 and 1280 stays 1280.
TEST_F(RequestsScreenTest, LayoutThresholds) {
  struct Case {
    int width;
    bool tilesInRow;
    bool listBeside;
    int tableWidth;
  };
  const Case cases[] = {
      {639, false, false, 960}, {640, true, false, 960}, {899, true, false, 960},
      {900, true, true, 960},   {1280, true, true, 1280},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AgentRequestsScreenModel::tilesInRow(c.width), c.tilesInRow) << c.width;
    EXPECT_EQ(AgentRequestsScreenModel::listBeside(c.width), c.listBeside) << c.width;
    EXPECT_EQ(AgentRequestsScreenModel::tableWidth(c.width), c.tableWidth) << c.width;
  }
}

// The open item is looked up among the items there now, so the screen falls back to the board by
// itself once the item is gone. No call to back() is made in this test.
TEST_F(RequestsScreenTest, TheOpenItemReturnsToTheBoardOnceAnsweredSentOrDeclined) {
  drafts = {draft("dr-1"), draft("dr-2")};
  requests = {request("OPEN1", Duration::hours(1))};
  make();
  auto a = ask();
  model->open(app::agent::approvalItemId(a.get()));
  EXPECT_EQ(model->face(), Face::split);
  a->answer(AgentApprovalAnswer::yes);  // answered in its sheet
  // Checked before settle(): the answered approval must stop counting at once, not when the loop
  // next runs.
  EXPECT_EQ(model->face(), Face::board);
  settle();
  EXPECT_EQ(model->face(), Face::board);

  model->open("d:dr-1");
  EXPECT_EQ(model->face(), Face::split);
  sendResult = [this](std::string id) {
    AgentDraft d = draft(id);
    d.status = "sent";
    return d;
  };
  (void)model->send("dr-1");
  settle();
  EXPECT_EQ(model->face(), Face::split);  // until the drafts load again
  drafts = {draft("dr-2")};
  draftsChanged();
  EXPECT_EQ(model->face(), Face::board);

  model->open("d:dr-2");
  (void)model->decline("dr-2");
  settle();
  EXPECT_EQ(declined, (std::vector<std::string>{"dr-2"}));
  // A decline, like a send, does not take the draft out of the model's list by itself. The store
  // changes and the signal makes the model load it.
  drafts.clear();
  draftsChanged();
  EXPECT_EQ(model->face(), Face::board);
  model->open("r:NOPE");  // an item that is not there shows the board
  EXPECT_EQ(model->face(), Face::board);
}

TEST_F(RequestsScreenTest, ShowAllTheWindowAndTheTableMessages) {
  // Both are closed and older than the seven-day window, at 8 and 9 days, so the table starts
  // empty although requests exist. With everything shown the newer one comes first.
  requests = {request("OLDPAID", Duration::hours(24 * 8), "paid"), request("OLDEXP", Duration::hours(24 * 9), "expired")};
  make();
  EXPECT_TRUE(model->tableRows().empty());
  EXPECT_EQ(model->tableMessage(), "No requests here.");
  EXPECT_EQ(model->footerText(), "Showing open requests and the last 7 days.");
  EXPECT_EQ(model->showAllLabel(), "Show all");
  // An item outside the window can still be opened, but that does not bring its row into the list.
  model->open("r:OLDPAID");
  EXPECT_TRUE(model->listRows().empty());  // the list keeps the window too
  model->back();

  model->toggleShowAll();
  ASSERT_EQ(model->tableRows().size(), 2u);
  EXPECT_EQ(model->tableRows()[0]->id, "r:OLDPAID");
  EXPECT_EQ(model->footerText(), "Showing every request.");
  EXPECT_EQ(model->showAllLabel(), "Show fewer");
  model->open("r:OLDPAID");
  ASSERT_EQ(model->listRows().size(), 2u);
  EXPECT_TRUE(model->listRows()[0].selected);

  struct Case {
    app::agent::RequestTab tab;
    const char* message;
  };
  // Back to the window, so that every tab is empty and shows its own message.
  model->toggleShowAll();
  const Case cases[] = {{app::agent::RequestTab::open, "No open requests here."},
                        {app::agent::RequestTab::paid, "No paid requests here."},
                        {app::agent::RequestTab::expired, "No expired requests here."}};
  for (const auto& c : cases) {
    model->setTab(c.tab);
    EXPECT_EQ(model->tableMessage(), c.message) << wallet::enumName(c.tab);
  }
}

// With no request loaded at all the message explains the table. The shorter "No requests here."
// belongs to the case where requests exist but none is in view. The approval is there so that the
// face is the board and not the empty view.
TEST_F(RequestsScreenTest, NoRequestsAtAllHasItsOwnMessage) {
  make();
  ask();
  EXPECT_EQ(model->tableMessage(),
            "Open requests and their status show here. An agent makes one when it asks to be paid.");
}

TEST_F(RequestsScreenTest, NeedsYouChipTilesAndCards) {
  requests = {request("OPEN1", Duration::hours(1))};
  // 400 of the 1,000 sats are in, so the tile below says 600 are still asked.
  requests[0].paidSats = 400;
  make();
  EXPECT_EQ(model->filterLabels()[1], "Needs you");
  auto tiles = model->tiles();
  EXPECT_EQ(tiles[0].value, "0");
  EXPECT_EQ(tiles[0].caption, "Nothing to decide");
  EXPECT_FALSE(tiles[0].highlighted);
  EXPECT_EQ(tiles[1].caption, "600 sats still asked");

  // Amounts of 1 and 2 sats, to tell the singular unit from the plural on the cards.
  drafts = {draft("dr-1", 1), draft("dr-2", 2)};
  draftsChanged();
  auto a = ask();
  // One approval and two drafts make three. With nothing to decide the chip has no number at all,
  // not a zero.
  EXPECT_EQ(model->filterLabels()[1], "Needs you · 3");
  tiles = model->tiles();
  EXPECT_EQ(tiles[0].value, "3");
  EXPECT_EQ(tiles[0].caption, "1 approval · 2 drafts");
  EXPECT_TRUE(tiles[0].highlighted);

  const auto cards = model->needsYouCards();
  ASSERT_EQ(cards.size(), 3u);
  // The approval comes first although the drafts were there before it.
  EXPECT_EQ(cards[0].line, "Research bot wants to pay Dana");
  EXPECT_EQ(cards[0].note, "Answer within 10:00 — the agent keeps working meanwhile");
  EXPECT_EQ(cards[0].primary, "Approve & pay");
  EXPECT_EQ(cards[1].line, "Draft from Shopping agent: pay Dana");
  EXPECT_EQ(cards[1].detail, "you send it, no limits apply");
  EXPECT_EQ(cards[1].amount, "1");
  EXPECT_EQ(cards[1].unit, "sat");
  EXPECT_EQ(cards[2].unit, "sats");
  EXPECT_EQ(cards[2].primary, "Review & send");
}

TEST_F(RequestsScreenTest, RedrawsEverySecondOnlyWhileAnApprovalWaits) {
  make();
  // The counter is compared by difference, as the first loads have already drawn the screen a
  // number of times this test does not fix.
  const auto idle = model->redraws();
  loop->advance(Duration::seconds(10));
  EXPECT_EQ(model->redraws(), idle);

  auto a = ask();
  // Read after ask() has settled, so what the arrival itself draws is left out: ten seconds then
  // add exactly ten redraws.
  const auto waiting = model->redraws();
  loop->advance(Duration::seconds(10));
  EXPECT_EQ(model->redraws() - waiting, 10);
  a->answer(AgentApprovalAnswer::no);
  settle();
  // Read after the answer has settled. No further redraw proves that the one-second timer stopped,
  // and did not merely run unseen.
  const auto answered = model->redraws();
  loop->advance(Duration::seconds(10));
  EXPECT_EQ(model->redraws(), answered);
}

TEST_F(RequestsScreenTest, AFailedRefreshKeepsTheTransactionsAndStillReloadsTheRequests) {
  wallets = {walletNamed("w-agent", "Agent wallet"), walletNamed("w-day", "Everyday")};
  txs["w-agent"] = {txOf("t1", "w-agent")};
  txs["w-day"] = {txOf("t2", "w-day")};
  make();
  EXPECT_EQ(model->transactions().size(), 2u);
  // One refresh for each of the two wallets.
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(model->walletName("w-day"), "Everyday");

  // From here the wallets load throws. The transactions and wallet names of the earlier load must
  // survive it, and the requests must still load again, since an incoming payment may have changed
  // them.
  walletsFail = true;
  const int loads = requestLoads;
  tracker->ping();  // an incoming payment
  settle();
  EXPECT_EQ(model->transactions().size(), 2u);
  EXPECT_EQ(requestLoads, loads + 1);
  EXPECT_EQ(model->walletName("w-day"), "Everyday");
  // An id the model has never loaded gets this wording instead of the raw id.
  EXPECT_EQ(model->walletName("w-gone"), "a removed wallet");
}

// Rows are made straight from requests that were never loaded into the model, so each case can
// have fields of its own. The wallets are loaded first because the "paid into" text needs their
// names.
TEST_F(RequestsScreenTest, RowCells) {
  wallets = {walletNamed("w-agent", "Agent wallet"), walletNamed("w-day", "Everyday")};
  make();
  auto any = request("ANY", Duration::hours(1), "open", std::nullopt);
  // 300 of 1,000 gives a progress of 0.3. The payment went into the request's own wallet, so no
  // "paid into" text is expected.
  auto part = request("PART", Duration::hours(1));
  part.paidSats = 300;
  part.paidTxids = {"t1"};
  part.paidWalletIds = {"w-agent"};
  // 1,500 of 1,000 would be 1.5. The bar is held at 1.0 while the text still gives the true
  // figures.
  auto over = request("OVER", Duration::hours(1));
  over.paidSats = 1'500;
  // Made 25 hours ago, so it ran out an hour ago. While the status is still "open" the row keeps
  // its actions and the time left is held at one minute instead of going to zero or below.
  auto stale = request("STALE", Duration::hours(25));  // expired, not yet marked
  // One payment went into the request's own wallet and one into another. The row names just the
  // other, "Everyday".
  auto intoOther = request("OTHER", Duration::hours(2), "paid");
  intoOther.paidTxids = {"t1", "t2"};
  intoOther.paidWalletIds = {"w-agent", "w-day"};
  intoOther.paidAt = now() - Duration::hours(1);
  // Neither wallet is known, so both appear as "a removed wallet", and the repeated wording is not
  // merged. There is no paidAt, so the time detail is empty.
  auto removed = request("GONE", Duration::hours(2), "paid");
  removed.paidTxids = {"t1", "t2"};
  removed.paidWalletIds = {"w-x", "w-y"};
  // Cancelled at 10:00 and paid at 11:00. The cancellation time on a paid request is what turns
  // the pill into "Paid late".
  auto late = request("LATE", Duration::hours(3), "paid");
  late.cancelledAt = now() - Duration::hours(2);
  late.paidAt = now() - Duration::hours(1);
  // Without transaction ids there is no payment to view, so the row offers no action.
  auto noTime = request("NOTIME", Duration::hours(3), "paid");
  auto cancelledOne = request("CAN", Duration::hours(3), "cancelled");
  // The line break must come through in forText unchanged.
  cancelledOne.note = "Dinner\nwith friends";

  struct Case {
    const char* name;
    PaymentRequest request;
    std::string amount;
    std::optional<double> progress;
    std::optional<std::string> paidOfWanted;
    std::optional<std::string> paidInto;
    std::string pill;
    std::string whenDetail;
    bool copyLink;
    bool viewPayment;
    bool cancel;
    bool muted;
  };
  const Case cases[] = {
      {"any amount", any, "Any", std::nullopt, std::nullopt, std::nullopt, "Open", "expires in 23 h", true, false,
       true, false},
      {"300 of 1,000", part, "1,000", 0.3, "300 of 1,000 in", std::nullopt, "Open", "expires in 23 h", true, false,
       true, false},
      {"1,500 of 1,000 held full", over, "1,000", 1.0, "1,500 of 1,000 in", std::nullopt, "Open",
       "expires in 23 h", true, false, true, false},
      {"expired but not marked", stale, "1,000", std::nullopt, std::nullopt, std::nullopt, "Open", "expires in 1 min",
       true, false, true, false},
      {"paid into its own and one other", intoOther, "1,000", std::nullopt, std::nullopt, "paid into Everyday",
       "✓ Paid", "paid 11:00", false, true, false, false},
      {"two removed wallets", removed, "1,000", std::nullopt, std::nullopt,
       "paid into a removed wallet, a removed wallet", "✓ Paid", "", false, true, false, false},
      {"paid after the cancellation", late, "1,000", std::nullopt, std::nullopt, std::nullopt, "✓ Paid late",
       "paid 11:00", false, false, false, false},
      {"paid without a paid time or payments", noTime, "1,000", std::nullopt, std::nullopt, std::nullopt, "✓ Paid", "",
       false, false, false, false},
      {"cancelled", cancelledOne, "1,000", std::nullopt, std::nullopt, std::nullopt, "Cancelled", "cancelled", false,
       false, false, true},
  };
  for (const auto& c : cases) {
    const auto row = model->requestRow(c.request);
    EXPECT_EQ(row.amount, c.amount) << c.name;
    EXPECT_EQ(row.anyAmount, !c.request.amountSats) << c.name;
    // Compared exactly, without a tolerance. One division of 300 by 1,000 rounds to the same
    // double as the literal 0.3; a result reached by more steps might not.
    EXPECT_EQ(row.progress, c.progress) << c.name;
    EXPECT_EQ(row.paidOfWanted, c.paidOfWanted) << c.name;
    EXPECT_EQ(row.paidInto, c.paidInto) << c.name;
    EXPECT_EQ(row.pill, c.pill) << c.name;
    EXPECT_EQ(row.whenDetail, c.whenDetail) << c.name;
    EXPECT_EQ(row.copyLink, c.copyLink) << c.name;
    EXPECT_EQ(row.viewPayment, c.viewPayment) << c.name;
    EXPECT_EQ(row.cancel, c.cancel) << c.name;
    EXPECT_EQ(row.muted, c.muted) << c.name;
    EXPECT_EQ(row.agent, "Research bot") << c.name;
  }
  EXPECT_EQ(model->requestRow(cancelledOne).forText, "Dinner\nwith friends");
  EXPECT_EQ(model->requestRow(any).forText, "—");
  // A request without a client name is the owner's own, shown as "You".
  auto mine = any;
  mine.clientName.reset();
  EXPECT_EQ(model->requestRow(mine).agent, "You");
  EXPECT_EQ(model->requestRow(any).when, "11:00");

  EXPECT_EQ(model->qrCaption(any), "Any amount");
  auto noted = part;
  noted.note = "Invoice 12";
  EXPECT_EQ(model->qrCaption(noted), "1,000 sats · Invoice 12");
  EXPECT_EQ(model->qrCaption(part), "1,000 sats");
  EXPECT_EQ(model->cancelTitle(part), "Cancel request PART?");
}

TEST_F(RequestsScreenTest, TableRowsMoveOnWithTheClock) {
  auto soon = request("SOON", Duration::hours(1));
  // 150 seconds are two and a half minutes. Whole minutes are rounded down: 150 and 120 seconds
  // left read "2 min", 119 read "1 min".
  soon.expiresAt = now() + Duration::seconds(150);
  requests = {soon};
  drafts = {draft("dr-1")};
  make();
  EXPECT_EQ(model->needsYouCards().at(0).note, "Prepared 11:00 · waits until Jun 16 11:00");
  // Asks the model for its rows at every call, so the text is that of the current clock and not of
  // a row kept from before.
  auto detail = [this] { return model->tableRows().at(0)->whenDetail; };
  auto when = [this] { return model->tableRows().at(0)->when; };
  EXPECT_EQ(detail(), "expires in 2 min");
  EXPECT_EQ(when(), "11:00");
  loop->advance(Duration::seconds(30));  // exactly two minutes left
  EXPECT_EQ(detail(), "expires in 2 min");
  loop->advance(Duration::seconds(1));
  EXPECT_EQ(detail(), "expires in 1 min");
  loop->advance(Duration::seconds(600));  // past the expiry, not yet marked
  EXPECT_EQ(detail(), "expires in 1 min");
  // The clock has moved 631 seconds and 12 hours, to 00:10:31 on June 16. The request's 11:00 is
  // now yesterday, and the draft's end, June 16 at 11:00, is today and loses its date.
  loop->advance(Duration::hours(12));  // the next day
  EXPECT_EQ(when(), "Yesterday 11:00");
  EXPECT_EQ(model->needsYouCards().at(0).note, "Prepared Yesterday 11:00 · waits until 11:00");
  requests[0].note = "Renamed";  // a reload is drawn at once
  app::PaymentRequests::changes().bump();
  settle();
  EXPECT_EQ(model->tableRows().at(0)->forText, "Renamed");
}

// The one-second redraw reuses what it drew; what the clock changes still
// changes: a closed request leaves the table as the window moves past it,
// an approval's countdown moves on, and the tiles follow their figures.
TEST_F(RequestsScreenTest, RedrawsKeepWhatTheyDrewUntilTheClockChangesIt) {
  // EDGE is 30 seconds short of seven days and OPEN 40 seconds short, so OPEN is the newer and
  // stands before EDGE. EDGE is paid and drops out at the limit; OPEN stays however old it gets,
  // as it is still open.
  requests = {request("NEW", Duration::hours(1), "paid"),
              request("EDGE", Duration::hours(24 * 7) - Duration::seconds(30), "paid"),
              request("OPEN", Duration::hours(24 * 7) - Duration::seconds(40))};
  requests[1].paidSats = 1'000;
  // Paid one minute after it was made, so the payment leaves the tile's seven days 60 seconds
  // after the request leaves the table: 30 seconds in for the row, 90 seconds in for the tile.
  requests[1].paidAt = requests[1].createdAt + Duration::minutes(1);
  make();
  auto refs = [this] {
    std::vector<std::string> out;
    for (const auto& row : model->tableRows()) out.push_back(row->ref);
    return out;
  };
  auto a = ask();
  ASSERT_EQ(refs(), (std::vector<std::string>{"NEW", "OPEN", "EDGE"}));
  const auto firstRows = model->tableRows();
  // The rows are held by pointer, so this compares identity: an equal row built anew would fail.
  EXPECT_EQ(model->tableRows()[0], firstRows[0]) << "a redraw that changes nothing reuses the row";
  EXPECT_EQ(model->needsYouCards().at(0).note, "Answer within 10:00 — the agent keeps working meanwhile");
  EXPECT_EQ(model->tiles()[2].caption, "sats from 1 request");

  loop->advance(Duration::seconds(29));
  EXPECT_EQ(refs(), (std::vector<std::string>{"NEW", "OPEN", "EDGE"})) << "one second inside the window";
  EXPECT_EQ(model->needsYouCards().at(0).note, "Answer within 9:31 — the agent keeps working meanwhile");
  // The limit itself is outside the window: at exactly seven days the closed request is gone.
  loop->advance(Duration::seconds(1));
  EXPECT_EQ(refs(), (std::vector<std::string>{"NEW", "OPEN"})) << "exactly seven days old: gone; open stays";
  EXPECT_EQ(model->tableMessage(), std::nullopt);
  EXPECT_EQ(model->needsYouCards().at(0).note, "Answer within 9:30 — the agent keeps working meanwhile");
  EXPECT_EQ(model->tiles()[2].caption, "sats from 1 request") << "paid a minute after it was made";
  loop->advance(Duration::seconds(60));
  // The paid tile goes by the time of payment, not by the time the request was made, so it drops
  // to zero only at this point.
  EXPECT_EQ(model->tiles()[2].value, "0");
  EXPECT_EQ(model->tiles()[2].caption, "sats from 0 requests");

  // Another tab and show-all are drawn anew, and back again.
  model->toggleShowAll();
  EXPECT_EQ(refs(), (std::vector<std::string>{"NEW", "OPEN", "EDGE"}));
  model->toggleShowAll();
  model->setTab(app::agent::RequestTab::paid);
  EXPECT_EQ(refs(), (std::vector<std::string>{"NEW"}));
  // There are no drafts, so answering the one approval leaves nothing that needs the owner.
  a->answer(AgentApprovalAnswer::no);
  settle();
  EXPECT_TRUE(model->needsYouCards().empty());
}

TEST_F(RequestsScreenTest, DetailsOfEachKind) {
  wallets = {walletNamed("w-agent", "Agent wallet"), walletNamed("w-day", "Everyday")};
  auto openPaid = request("OPENPD", Duration::hours(1));
  openPaid.paidSats = 400;
  openPaid.paidTxids = {"t1"};
  // The money went into a wallet other than the request's own, which adds the fourth fact, "Paid
  // into", checked below.
  openPaid.paidWalletIds = {"w-day"};
  auto paid = request("PAID1", Duration::hours(2), "paid", std::nullopt);
  paid.clientName.reset();
  paid.paidSats = 700;
  // The transaction ids and wallet ids run in parallel, entry by entry. Both wallets are the
  // request's own, so no "Paid into" fact is added and three facts remain.
  paid.paidTxids = {"t1", "t9"};
  paid.paidWalletIds = {"w-agent", "w-agent"};
  paid.paidAt = now() - Duration::hours(1);
  requests = {openPaid, paid};
  auto one = draft("dr-1", 1);
  one.agentReason = "Coffee beans";
  // The agent's request id adds a fact of its own, the fifth, at the end of the draft's list.
  one.requestId = "agent-42";
  drafts = {one, draft("dr-2", 2)};
  make();

  auto a = ask();
  model->open(app::agent::approvalItemId(a.get()));
  auto d = model->detail();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kindLabel, "Approval");
  EXPECT_EQ(d->pill, "Waits for you");
  EXPECT_EQ(d->amount, "6,000");
  EXPECT_EQ(d->unit, "sats");
  EXPECT_EQ(d->title, "Research bot wants to pay Dana");
  // rfind with position 0 tests for a prefix, so what follows the quoted reason is left open.
  EXPECT_EQ(d->subtitle.rfind("“Hosting” · ", 0), 0u) << d->subtitle;
  ASSERT_EQ(d->facts.size(), 6u);
  EXPECT_EQ(d->facts[2].value, "10:00");
  EXPECT_TRUE(d->facts[2].mono);
  EXPECT_EQ(d->facts[5].value, "7,000 of 50,000 sats in 24 h");
  ASSERT_EQ(d->actions.size(), 3u);
  EXPECT_EQ(d->actions[0].label, "Approve & pay 6,000 sats");
  EXPECT_EQ(d->timeline[1].detail, "Answer within 10:00");

  model->open("d:dr-1");
  d = model->detail();
  EXPECT_EQ(d->amount, "1");
  EXPECT_EQ(d->unit, "sat");
  EXPECT_EQ(d->title, "Pay Dana");
  EXPECT_EQ(d->subtitle, "“Coffee beans” · prepared by Shopping agent, you send it");
  ASSERT_EQ(d->facts.size(), 5u);
  EXPECT_EQ(d->facts[1].value, "Agent wallet");
  EXPECT_EQ(d->facts[3].value, "None — you decide");
  EXPECT_EQ(d->facts[4].value, "agent-42");
  model->open("d:dr-2");
  EXPECT_EQ(model->detail()->unit, "sats");

  model->open("r:OPENPD");
  d = model->detail();
  EXPECT_EQ(d->subtitle, "Asked by Research bot · 400 sats in so far · expires in 23 h");
  ASSERT_EQ(d->facts.size(), 4u);
  EXPECT_EQ(d->facts[3].label, "Paid into");
  EXPECT_EQ(d->facts[3].value, "Everyday (not Agent wallet)");
  ASSERT_EQ(d->actions.size(), 3u);
  EXPECT_EQ(d->actions[0].action, DetailAction::copyLink);
  EXPECT_EQ(d->actions[1].action, DetailAction::cancelRequest);
  EXPECT_EQ(d->actions[2].action, DetailAction::viewPayment);
  // Viewing the payment is outlined here, after two other actions. On the paid request below it is
  // the sole action and is filled.
  EXPECT_EQ(d->actions[2].look, ActionLook::outlined);
  EXPECT_EQ(d->link, openPaid.link);

  model->open("r:PAID1");
  d = model->detail();
  EXPECT_EQ(d->amount, "Any amount");
  EXPECT_FALSE(d->unit);
  EXPECT_EQ(d->title, "Request PAID1");
  EXPECT_EQ(d->subtitle, "Asked by you · paid 11:00");
  EXPECT_EQ(d->facts[0].value, "You");
  EXPECT_EQ(d->facts.size(), 3u);
  ASSERT_EQ(d->actions.size(), 1u);
  EXPECT_EQ(d->actions[0].look, ActionLook::filled);
  // With two payments the last one opens, "t9", together with the wallet at the same place in the
  // list.
  model->act(DetailAction::viewPayment);
  EXPECT_EQ(openedTx, (std::vector<std::pair<std::string, std::string>>{{"t9", "w-agent"}}));
}

// A send goes through the owner's confirmation, which is given the amount, and then holds the
// draft in sending() until the outcome is in. While it is held, another send or a decline of the
// same draft does nothing.
TEST_F(RequestsScreenTest, SendingAsksFirstAndIsRefusedWhileItRuns) {
  drafts = {draft("dr-1", 4'200)};
  make();
  confirm = false;
  model->open("d:dr-1");
  (void)model->send("dr-1");
  settle();
  EXPECT_EQ(confirmAsked, (std::vector<std::int64_t>{4'200}));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(snacks->current(), nullptr);  // refused: nothing sent, nothing shown

  confirm = true;
  // An open completer keeps the send running past settle(), so the busy texts and disabled buttons
  // can be checked.
  sendWaits.emplace();
  (void)model->send("dr-1");
  settle();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(model->sending().count("dr-1"), 1u);
  EXPECT_FALSE(model->needsYouCards()[0].enabled);
  EXPECT_EQ(model->needsYouCards()[0].primary, "Sending…");
  const auto busy = model->detail();
  EXPECT_FALSE(busy->actions[0].enabled);
  EXPECT_FALSE(busy->actions[1].enabled);
  EXPECT_EQ(busy->actions[0].label, "Sending…");
  (void)model->send("dr-1");  // a second press while it runs
  (void)model->decline("dr-1");
  settle();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(declined.empty());

  AgentDraft done = draft("dr-1", 4'200);
  done.status = "sent";
  sendWaits->complete(done);
  settle();
  EXPECT_TRUE(model->sending().empty());
  ASSERT_NE(snacks->current(), nullptr);
  EXPECT_EQ(snacks->current()->text, "Sent 4,200 sats to Dana.");
  // The draft is still listed because the drafts have not loaded again, and its button works again
  // once the send is over.
  EXPECT_TRUE(model->detail()->actions[0].enabled);
}

// A send can fail in two ways. A draft returned with status "failed" gives a plain sentence
// without details and never reaches errorSnack. An exception goes through errorSnack, which brings
// the lead and the "Details" action.
TEST_F(RequestsScreenTest, SendOutcomes) {
  drafts = {draft("dr-1")};
  make();
  struct Case {
    const char* name;
    std::function<AgentDraft(std::string)> result;
    std::string text;
    bool details;
    std::vector<std::string> leads;
  };
  const Case cases[] = {
      {"failed payment",
       [this](std::string id) {
         AgentDraft d = draft(id);
         d.status = "failed";
         d.problems = std::vector<std::string>{"insufficientFunds"};
         return d;
       },
       "", false, {}},
      {"refused before paying",
       [](std::string) -> AgentDraft {
         throw app::agent::AgentDraftFailure("The wallet is not on this computer any more", app::ErrorCode::walletNone);
       },
       "", true, {"The payment was not sent."}},
  };
  for (const auto& c : cases) {
    errorLeads.clear();
    sendResult = c.result;
    (void)model->send("dr-1");
    settle();
    ASSERT_NE(snacks->current(), nullptr) << c.name;
    if (c.leads.empty()) {
      EXPECT_EQ(snacks->current()->text.rfind("It did not go through: ", 0), 0u) << c.name << snacks->current()->text;
    } else {
      EXPECT_EQ(snacks->current()->text.rfind("The payment was not sent.", 0), 0u) << c.name;
    }
    EXPECT_EQ(snacks->current()->action.has_value(), c.details) << c.name;
    EXPECT_EQ(errorLeads, c.leads) << c.name;
    EXPECT_TRUE(model->sending().empty()) << c.name;
    // Clears the message, so the next case cannot pass on the text of this one.
    snacks->dismiss();
  }
  EXPECT_EQ(model->drafts().size(), 1u);  // a refused draft stays, to be tried again
}

// A draft its wallet cannot pay now (its history not checked) is refused
// before the owner is asked for the password, and the refusal shows at once,
// ahead of the notice that the agent prepared a payment, which comes back
// once the refusal is closed. A draft that can be paid is judged, then
// confirmed, then sent, and the outcome shows at once too.
TEST_F(RequestsScreenTest, AnUncheckedWalletsDraftIsRefusedBeforeThePasswordAndAtOnce) {
  drafts = {draft("dr-1", 4'200)};
  make();
  SnackMessage prepared;
  prepared.text = "Shopping agent prepared a payment: 4,200 sats to Dana";
  prepared.action = SnackAction{"Review", [] {}};
  // Put up before the send, so the refusal has a message to go ahead of.
  snacks->show(prepared);
  // The sentence given to the exception is not what the owner reads: the snack is the lead
  // followed by the catalogue's text for the error code.
  refuseCheck = [](const std::string&) {
    throw app::agent::AgentDraftFailure("The history of Agent is not checked yet: 0 sats found so far",
                                        app::ErrorCode::historyNotChecked);
  };
  (void)model->send("dr-1");
  settle();
  EXPECT_EQ(asked, std::vector<std::string>{"check"}) << "no password asked, nothing sent";
  ASSERT_NE(snacks->current(), nullptr);
  const l10n::Catalogue words = english().words();
  EXPECT_EQ(snacks->current()->text,
            "The payment was not sent. " + l10n::codeText(words, app::ErrorCode::historyNotChecked));
  EXPECT_EQ(errorLeads, std::vector<std::string>{"The payment was not sent."});
  // The notice was pushed back into the queue and waits there.
  EXPECT_EQ(snacks->waiting(), 1u);
  snacks->dismiss();
  ASSERT_NE(snacks->current(), nullptr);
  EXPECT_EQ(snacks->current()->text, prepared.text) << "the notice is back, not lost";

  // An empty function lets the check pass, and the same draft can be sent without building the
  // model again.
  refuseCheck = nullptr;
  asked.clear();
  sendResult = [this](std::string id) {
    AgentDraft d = draft(id, 4'200);
    d.status = "sent";
    return d;
  };
  (void)model->send("dr-1");
  settle();
  // The order matters: the check comes before the owner is bothered, and the confirmation before
  // money moves.
  EXPECT_EQ(asked, (std::vector<std::string>{"check", "confirm", "send"}));
  ASSERT_NE(snacks->current(), nullptr);
  EXPECT_EQ(snacks->current()->text, "Sent 4,200 sats to Dana.") << "the outcome ahead of the notice";
}

TEST_F(RequestsScreenTest, AFailedDeclineIsShownAndTheDraftStays) {
  drafts = {draft("dr-1")};
  make();
  declineFails = true;
  (void)model->decline("dr-1");
  settle();
  ASSERT_NE(snacks->current(), nullptr);
  EXPECT_FALSE(snacks->current()->text.empty());
  EXPECT_EQ(snacks->current()->tone, SnackTone::Failure);
  EXPECT_EQ(model->drafts().size(), 1u);
  // "waiting" is the status a new draft starts with, so the failed decline has changed nothing in
  // it.
  EXPECT_EQ(model->drafts()[0].status, "waiting");
}

// Each approval button gives its own answer, and acting again once the item is gone does nothing.
// Of the three, approving alone asks for confirmation, since it is the one that pays.
TEST_F(RequestsScreenTest, ApprovalButtonsAnswerOnceAndRequestActions) {
  requests = {request("OPEN1", Duration::hours(1))};
  make();
  struct Case {
    DetailAction action;
    AgentApprovalAnswer answer;
  };
  const Case cases[] = {{DetailAction::approve, AgentApprovalAnswer::yes},
                        {DetailAction::decline, AgentApprovalAnswer::no},
                        {DetailAction::declineAndPause, AgentApprovalAnswer::noAndPause}};
  for (const auto& c : cases) {
    auto a = ask();
    model->open(app::agent::approvalItemId(a.get()));
    model->act(c.action);
    settle();
    // Had this press got through, it would have asked for confirmation again, and the count of one
    // after the loop would be wrong.
    model->act(DetailAction::approve);  // the item is gone: nothing more
    settle();
    EXPECT_EQ(a->answerFuture().get(), c.answer);
    EXPECT_EQ(model->face(), Face::board);
  }
  // Approving pays, so it is a send the app lock confirms with the amount
  // first; a refused confirmation answers nothing.
  EXPECT_EQ(confirmAsked.size(), 1u);
  confirm = false;
  auto refused = ask();
  model->open(app::agent::approvalItemId(refused.get()));
  model->act(DetailAction::approve);
  settle();
  EXPECT_EQ(confirmAsked.size(), 2u);
  EXPECT_EQ(confirmAsked.back(), refused->amountSats);
  EXPECT_FALSE(refused->answered());
  confirm = true;
  // Called directly instead of through act(), so the test can run the loop until this very Future
  // is complete. The request refused a moment ago can still be approved.
  loop->runUntilComplete(model->approve(app::agent::approvalItemId(refused.get())));
  EXPECT_EQ(refused->answerFuture().get(), AgentApprovalAnswer::yes);
  model->back();

  model->copyLink(requests[0]);
  EXPECT_EQ(copied, (std::vector<std::string>{requests[0].link}));
  ASSERT_NE(snacks->current(), nullptr);
  EXPECT_EQ(snacks->current()->text, "Payment link copied");
  EXPECT_EQ(snacks->current()->duration, Duration::seconds(2));
  model->open("r:OPEN1");
  model->act(DetailAction::cancelRequest);  // only the dialog's confirming button cancels
  settle();
  EXPECT_TRUE(cancelled.empty());
  (void)model->cancelConfirmed(requests[0]);
  settle();
  EXPECT_EQ(cancelled, (std::vector<std::string>{"OPEN1"}));
}

TEST_F(RequestsScreenTest, LateResultsAfterTheScreenEndedAreDropped) {
  make();
  // Keeps the send in flight, so its result can arrive after end().
  sendWaits.emplace();
  drafts = {draft("dr-1")};
  draftsChanged();
  (void)model->send("dr-1");
  settle();
  model->end();
  AgentDraft done = draft("dr-1");
  done.status = "sent";
  // The suspended send resumes here, after the end, and must neither show a message nor touch the
  // model.
  sendWaits->complete(done);
  drafts.clear();
  draftsChanged();
  EXPECT_EQ(snacks->current(), nullptr);
  // The store is empty and the signal was sent, yet the model still holds its one draft: after
  // end() it no longer loads.
  EXPECT_EQ(model->drafts().size(), 1u);
}

}  // namespace qm::ui::agent_requests_screen_model_test
