// The agent requests screens over demo data: the approval sheet, the board
// at 1280 and 639 wide, the split view at 900 and 899 wide with an approval,
// a draft and a paid request, the empty view in both forms and the QR
// dialog, each in Light and Blue Dark One, in en, ar and ja
// ("agent-requests-<view>-<theme>-<language>").

#include <memory>
#include <string>
#include <vector>

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QBoxLayout>

#include "app/agent/agent_approvals.h"
#include "app/ui/agent/agent_approval_sheet.h"
#include "app/ui/agent/agent_requests_screen.h"
#include "app/ui/agent/agent_widgets.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "platform/async/event_loop.h"

namespace qm::ui::screens {

namespace agent_requests_scenes {

// Shows the agent requests screens over made-up records and futures that are ready at once, with
// no database behind them. The table in agentRequestsScenes names each picture; its builder makes
// a fresh AgentScene and calls either sheetPage for the approval sheet alone or screenOver for the
// whole screen. Both ask a real AgentApprovals for an answer that nobody gives, so the request
// stays pending in the picture. Times are offsets from the event loop's clock at the moment of
// building, which keeps ages and time left the same from run to run and means that a loop must be
// current.
DateTime sceneNow() { return EventLoop::currentOrThrow().wallNow().toLocal(); }

app::agent::AgentApprovalRequest::Fields approvalFields(std::string client, std::int64_t amount) {
  app::agent::AgentApprovalRequest::Fields f;
  f.clientName = std::move(client);
  f.walletLabel = "Agent wallet";
  f.payee.kind = app::agent::AgentPayeeKind::contact;
  f.payee.id = "12D3KooWQmVxkPa7LcE2rT9sFzYbN4";
  f.payee.contact = "Dana Okafor";
  f.requestId = "hosting-2026-06";
  f.amountSats = amount;
  f.agentReason = "Monthly hosting invoice for the research cluster";
  f.note = "Invoice 4411";
  f.why.rule = app::SpendRule::firstToPayee;
  // The totals stand at or close to their limits: 46'500 of 50'000 for the day, 200'000 of 200'000
  // for the week and 5 of 6 for the hour.
  f.dayTotal = 46'500;
  f.dayLimit = 50'000;
  f.weekTotal = 200'000;
  f.weekLimit = 200'000;
  f.hourCount = 5;
  f.hourLimit = 6;
  // 452 seconds ahead is 7 minutes 32 seconds left when the scene is built.
  f.expiresAt = sceneNow() + Duration::seconds(452);
  return f;
}

app::AgentDraft demoDraft(std::string id, std::int64_t sats, Duration age) {
  app::AgentDraft d;
  d.draftId = std::move(id);
  d.clientName = "Shopping agent";
  d.walletId = "w-agent";
  d.payeeName = "Lindiwe's Bakery";
  d.amountSats = sats;
  d.agentReason = "Weekly bread order";
  d.note = "Order 88";
  d.requestId = "bread-week-25";
  d.createdAt = sceneNow() - age;
  // Expiry counts from creation, not from now: a draft 3 hours old has 21 hours left.
  d.expiresAt = d.createdAt + Duration::hours(24);
  return d;
}

// The status is taken as given and not worked out from the times, so the caller must pick an age
// that fits it. Expiry is 24 hours after creation: 2 hours old can be "open", while 70 hours old
// is 46 hours past its end. An amount of nullopt makes a request that names no sum.
app::PaymentRequest demoRequest(std::string ref, std::string status, std::optional<std::int64_t> amount,
                                Duration age) {
  app::PaymentRequest r;
  r.ref = std::move(ref);
  r.walletId = "w-agent";
  // Built from r.ref, because ref was moved from two lines above and no longer holds the
  // reference.
  r.link = "quillmoor:pay?to=12D3KooWQmVxkPa7LcE2rT9sFzYbN4&ref=" + r.ref;
  r.createdAt = sceneNow() - age;
  r.expiresAt = r.createdAt + Duration::hours(24);
  r.status = std::move(status);
  r.amountSats = amount;
  r.clientName = "Research bot";
  return r;
}

// Runs from newest to oldest. The first entry must stay an open request, as the QR view takes
// requests.front(). In each entry paidTxids and paidWalletIds run in parallel, one wallet for each
// payment, since demoTransactions reads both with the same index.
std::vector<app::PaymentRequest> demoRequests() {
  std::vector<app::PaymentRequest> out;
  auto open = demoRequest("K7Q2M9XA", "open", 12'000, Duration::hours(2));
  open.note = "Consulting call, 30 minutes";
  // Paid in part: 3'600 of 12'000 has come in and the status is still open. The money went to
  // w-day, although the request belongs to w-agent.
  open.paidSats = 3'600;
  open.paidTxids = {"5f2ab5c6d7e8f90112233445566778899aabbccddeeff00112233445566777a1"};
  open.paidWalletIds = {"w-day"};
  out.push_back(open);
  auto any = demoRequest("P3D8W1ZQ", "open", std::nullopt, Duration::hours(5));
  any.clientName.reset();
  any.note = "Tips";
  out.push_back(any);
  auto paid = demoRequest("H4N6T2RB", "paid", 25'000, Duration::hours(30));
  paid.note = "Dataset licence";
  // Two payments make up this sum; demoTransactions turns them into 12'500 each.
  paid.paidSats = 25'000;
  paid.paidTxids = {"9e1d5c6d7e8f90112233445566778899aabbccddeeff0011223344556677b2c3",
                    "a0b1c2d3e4f5060718293a4b5c6d7e8f90112233445566778899aabbccdd4e5f"};
  paid.paidWalletIds = {"w-agent", "w-agent"};
  paid.paidAt = paid.createdAt + Duration::hours(3);
  out.push_back(paid);
  auto late = demoRequest("C9L5V7MJ", "paid", 4'000, Duration::hours(50));
  late.note = "Report review";
  late.paidSats = 4'000;
  // Cancelled 2 hours after creation and paid at 4 hours, so this is the case of money arriving
  // after a request was called off.
  late.cancelledAt = late.createdAt + Duration::hours(2);
  late.paidTxids = {"b1c2d3e4f5060718293a4b5c6d7e8f90112233445566778899aabbccdd4e5f60"};
  // screenOver lists just w-agent and w-day, so this payment sits in a wallet that the screen is
  // given no name for.
  late.paidWalletIds = {"w-old"};
  late.paidAt = late.createdAt + Duration::hours(4);
  out.push_back(late);
  auto expired = demoRequest("E2X8K4PN", "expired", 8'000, Duration::hours(70));
  expired.note = "Translation, chapter 3";
  out.push_back(expired);
  auto cancelled = demoRequest("Z6R3B9QT", "cancelled", 1'500, Duration::hours(90));
  cancelled.cancelledAt = cancelled.createdAt + Duration::hours(1);
  out.push_back(cancelled);
  return out;
}

std::vector<app::TransactionInfo> demoTransactions(const std::vector<app::PaymentRequest>& requests) {
  std::vector<app::TransactionInfo> out;
  for (const auto& r : requests) {
    for (std::size_t i = 0; i < r.paidTxids.size(); ++i) {
      app::TransactionInfo t;
      t.txid = r.paidTxids[i];
      t.walletId = r.paidWalletIds[i];
      t.isIncoming = true;
      // The sum is shared evenly in whole sats and a remainder would be dropped: 25'000 over two
      // payments is 12'500 each, 3'600 over one stays 3'600. The divisor cannot be zero, as the
      // loop body runs only for a request with at least one txid.
      t.amount = BigInt(r.paidSats / std::int64_t(r.paidTxids.size()));
      // Payments follow each other 40 minutes apart, the first at 40 and the second at 80 minutes
      // after creation.
      t.time = r.createdAt + Duration::minutes(40 * std::int64_t(i + 1));
      out.push_back(t);
    }
  }
  return out;
}

// asked keeps the futures returned by ask for as long as the scene lives; nothing here waits for
// them.
struct AgentScene {
  std::shared_ptr<app::agent::AgentApprovals> approvals = app::agent::AgentApprovals::create();
  std::vector<Future<app::agent::AgentApprovalAnswer>> asked;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
};

// board and split are built alike in screenOver. What sets them apart is the window size and the
// item opened in the table below.
enum class View { board, split, emptyNoAgents, emptyNoRequests, qr };

AgentRequestsScreen* screenOver(const std::shared_ptr<AgentScene>& state, const std::function<l10n::Formats()>& formats, View view,
                                std::string openItem) {
  const bool empty = view == View::emptyNoAgents || view == View::emptyNoRequests;
  if (!empty) {
    // Has to come before openItem is resolved further down, which takes the first pending
    // approval. The two empty views ask for none.
    state->asked.push_back(state->approvals->ask(app::agent::AgentApprovalRequest::create(approvalFields("Research bot", 6'000))));
  }
  auto requests = empty ? std::vector<app::PaymentRequest>{} : demoRequests();
  auto transactions = demoTransactions(requests);
  AgentRequestsDeps d;
  d.approvals = state->approvals;
  d.accessFacts = [view] {
    // The only difference between the two empty views: no access and 0 agents in one, access with
    // 2 agents in the other. Their lists are equally empty.
    return view == View::emptyNoAgents ? AgentAccessFacts{false, false, 0} : AgentAccessFacts{true, false, 2};
  };
  d.formats = formats;
  d.loadDrafts = [empty] {
    return makeReadyFuture(empty ? std::vector<app::AgentDraft>{}
                                 : std::vector<app::AgentDraft>{demoDraft("dr-1", 2'500, Duration::hours(3))});
  };
  // The list is copied into the callback, which the model may call after this function has
  // returned.
  d.loadRequests = [requests] { return makeReadyFuture(requests); };
  std::vector<app::WalletInfo> wallets(2);
  wallets[0].walletId = "w-agent";
  wallets[0].name = "Agent wallet";
  wallets[1].walletId = "w-day";
  wallets[1].name = "Everyday";
  d.wallets = [wallets] { return makeReadyFuture(wallets); };
  d.transactions = [transactions](std::string walletId) {
    std::vector<app::TransactionInfo> mine;
    for (const auto& t : transactions) {
      if (t.walletId == walletId) mine.push_back(t);
    }
    return makeReadyFuture(mine);
  };
  d.refreshRequests = [](std::vector<app::TransactionInfo>) { return makeReadyFuture(); };
  d.snacks = state->snacks->handle();
  auto model = std::make_unique<AgentRequestsScreenModel>(std::move(d));
  AgentRequestsScreenPorts ports;
  ports.openAccess = [] {};
  auto* screen = new AgentRequestsScreen(std::move(model), std::move(ports));
  if (!openItem.empty()) {
    // The approval's id is known only after it has been asked for, so the table writes "approval"
    // and the real id is looked up here. Drafts and requests have fixed ids and come ready made,
    // such as "d:dr-1" for the draft above.
    if (openItem == "approval") {
      const auto pending = state->approvals->pending();
      openItem = app::agent::approvalItemId(pending.front().get());
    }
    screen->model().open(openItem);
  }
  if (view == View::qr) {
    const auto req = requests.front();
    // Put off to the event loop so that the screen has been handed back and placed before the
    // dialog opens over it. With screen as the timer's context, the call is dropped if the screen
    // is deleted first.
    QTimer::singleShot(0, screen, [screen, req] { screen->showQr(req); });
  }
  return screen;
}

// Holds `card` at the height its content needs at the sheet's width, again
// whenever the sheet asks for another layout (its texts written in another
// language), as the sheet's overlay places it.
class FittedSheet final : public QObject {
 public:
  FittedSheet(QWidget* card, QWidget* sheet) : QObject(card), card_(card) {
    sheet->installEventFilter(this);
    fit();
  }

 protected:
  // Only watches: returning false lets the sheet handle the event as usual. The new height is set
  // on the card and not on the sheet being watched.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) fit();
    return false;
  }

 private:
  void fit() { card_->setFixedHeight(card_->heightForWidth(AgentApprovalSheet::kWidth)); }

  QWidget* card_;
};

QWidget* sheetPage(const std::shared_ptr<AgentScene>& state, const std::function<l10n::Formats()>& formats) {
  // The program shows the sheet over the whole shell, and no click beside
  // it closes it: only a change of the device's language reaches it while
  // it shows.
  auto* page = new QWidget();
  auto* column = new QVBoxLayout(page);
  auto request = app::agent::AgentApprovalRequest::create(approvalFields("Research bot", 6'000));
  state->asked.push_back(state->approvals->ask(request));
  auto* sheet = new AgentApprovalSheet(request, formats, nullptr);
  auto* card = new agent_widgets::AgentPanel(sheet, QMargins(0, 0, 0, 0), std::nullopt, std::nullopt, page);
  card->setFixedWidth(AgentApprovalSheet::kWidth);
  // Owned by the card, its QObject parent, so it needs no variable and goes when the card does.
  new FittedSheet(card, sheet);
  column->addStretch(1);
  column->addWidget(card, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return page;
}

}  // namespace agent_requests_scenes

std::vector<Scene> agentRequestsScenes() {
  namespace ars = agent_requests_scenes;
  using View = ars::View;
  // open is empty for no item, "approval" for the pending one, or an item id. When sheet is true,
  // view and open are not read.
  struct Kind {
    const char* name;
    QSize size;
    View view;
    const char* open;
    bool sheet;
  };
  const Kind kinds[] = {
      {"sheet", QSize(1000, 760), View::board, "", true},
      {"board-1280", QSize(1280, 860), View::board, "", false},
      {"board-639", QSize(639, 880), View::board, "", false},
      {"split-900-approval", QSize(900, 860), View::split, "approval", false},
      {"split-899-draft", QSize(899, 860), View::split, "d:dr-1", false},
      {"split-900-paid", QSize(900, 860), View::split, "r:H4N6T2RB", false},
      {"empty-noagents", QSize(1100, 760), View::emptyNoAgents, "", false},
      {"empty-norequests", QSize(1100, 760), View::emptyNoRequests, "", false},
      {"qr", QSize(1100, 800), View::qr, "", false},
  };
  std::vector<Scene> scenes;
  for (const auto& kind : kinds) {
    for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
      for (const char* language : sceneLanguages()) {
        const std::string name = "agent-requests-" + std::string(kind.name) + "-" +
                                 std::string(builtInThemeName(theme)) + "-" + language;
        // Copied because kinds is local and gone when the scene is built. The name and open
        // pointers in the copy stay good, as they point to string literals.
        const Kind k = kind;
        scenes.push_back(Scene{name, k.size,
                               [k, theme, language] {
                                 // Made inside the builder, so each build starts with its own
                                 // approvals and no leftovers from another.
                                 auto state = std::make_shared<ars::AgentScene>();
                                 return themedPageScene(theme, language, state, [state, k](const std::function<l10n::Formats()>& f) {
                                   if (k.sheet) return ars::sheetPage(state, f);
                                   // The cast gives both returns the type QWidget*; without it the
                                   // lambda's return type could not be deduced.
                                   return static_cast<QWidget*>(ars::screenOver(state, f, k.view, k.open));
                                 });
                               },
                               clippedLabelProblems});
      }
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
