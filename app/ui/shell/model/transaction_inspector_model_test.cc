/*
 * Checks the inspector model and the transaction actions on a virtual event loop, with a fake
 * clipboard behind the real Clipboard and a real snack queue. InspectorRig holds a default
 * incoming transaction; a test changes its fields, calls make() to build and load the model, and
 * then reads the texts. Since make() runs the loop until idle, checks see the finished load and
 * need no waiting. The last test calls the actions directly, with its own ports and a navigator.
 */
#include "app/ui/shell/model/transaction_inspector_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/shell/model/activity_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

const std::string kTxid = testing::txidOf(42);

// Returns a future that has already failed instead of throwing at the call, so the error reaches
// run() at its second co_await, after the detail has arrived.
class FailingNotes final : public app::PaymentNoteLookup {
 public:
  Future<std::optional<std::string>> forTransaction(std::string, std::optional<std::string>) override {
    return makeFailedFuture<std::optional<std::string>>(std::make_exception_ptr(StateError("notes unreadable")));
  }
};

// The defaults describe a confirmed payment of 123,456,789 sats from Ann with a note and a peer
// marker. Changes to input, notesFail and the detail fields must be made before make().
struct InspectorRig {
  InspectorRig() : loop(EventLoop::createVirtual()), snacks(SnackQueue::create()) {
    input.txid = kTxid;
    input.walletId = "w1";
    input.amount = BigInt(123'456'789);
    input.incoming = true;
    input.counterparty = "Ann";
    input.time = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, true);
    input.status = StatusPillSpec{"Confirmed", PillTone::good};
    input.walletName = "Everyday";
    detail.txid = kTxid;
    detail.blockHeight = 812345;
    detail.confirmations = 6;
    detail.isIncoming = true;
    // loopNow() needs the loop made in the initializer list, so this cannot move ahead of it.
    detail.createdAt = loopNow() - Duration::minutes(5);
    detail.counterpartyMarker = "12D3KooWPayer";
    detail.note = "Rent for May";
  }
  ~InspectorRig() {
    // The model goes first, then the loop runs what is still queued, so pending work finishes
    // while the loop and the rig's fields exist.
    inspector.reset();
    loop->runUntilIdle();
  }

  // Wires the fakes into a new model, loads it and drains the loop. The full detail is left
  // unconnected: no transactionDetail is set and no navigator is passed.
  void make() {
    TransactionInspectorModel::Deps deps;
    // Reads stored, detail and detailFails when the model asks, which happens inside load() below,
    // not when the lambda is made.
    deps.detail = [this](std::string txid, std::string walletId) -> Future<std::optional<app::TransactionDetailInfo>> {
      // Recorded before the failure branch, so a failing request is counted too.
      asked.push_back(txid + " " + walletId);
      if (detailFails) {
        return makeFailedFuture<std::optional<app::TransactionDetailInfo>>(
            std::make_exception_ptr(StateError("Wallet database not initialized")));
      }
      return makeReadyFuture(stored ? std::optional(detail) : std::nullopt);
    };
    // The cast gives both branches of the conditional one pointer type. The normal branch uses the
    // real lookup without its two collaborators, and the note stored in the detail is what these
    // tests expect back.
    deps.notes = notesFail ? std::shared_ptr<app::PaymentNoteLookup>(std::make_shared<FailingNotes>())
                           : std::make_shared<app::PaymentNotes>(nullptr, nullptr);
    // Follows language at each call, while the catalogue for the actions below stays English.
    deps.formats = [this] { return testing::formatsFor(language); };
    deps.actions.clipboard = std::make_shared<Clipboard>(clipboard);
    deps.actions.snacks = snacks->handle();
    deps.actions.catalogue = [] { return *l10n::catalogueNamed("en"); };
    // The model gets a copy of input, so later changes to the rig's input do not reach it.
    inspector = std::make_unique<TransactionInspectorModel>(std::move(deps), input, [this] { ++closes; });
    inspector->load();
    loop->runUntilIdle();
  }

  std::vector<std::string> factLabels() const {
    std::vector<std::string> labels;
    for (const InspectorFact& fact : inspector->facts()) labels.push_back(fact.label);
    return labels;
  }
  // Finds a line by its shown label, so it suits the English cases. None means the line is absent,
  // which differs from a line with an empty value.
  std::optional<std::string> fact(const std::string& label) const {
    for (const InspectorFact& fact : inspector->facts()) {
      if (fact.label == label) return fact.value;
    }
    return std::nullopt;
  }

  // Declared first, so it is created before the other members and destroyed after them.
  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<SnackQueue> snacks;
  std::shared_ptr<FakeClipboardBackend> clipboard = std::make_shared<FakeClipboardBackend>();
  std::string language = "en";
  InspectedTransaction input;
  app::TransactionDetailInfo detail;
  bool stored = true;
  bool detailFails = false;
  bool notesFail = false;
  std::vector<std::string> asked;
  int closes = 0;
  std::unique_ptr<TransactionInspectorModel> inspector;
};

using Labels = std::vector<std::string>;

// Right to left, the sign and the digits are one left-to-right run in the
// amount's words, so the sign stays before the digits ("+44,052", never
// "44,052+") whether the unit is written from the right or in Latin letters.
TEST(TransactionInspectorModelTest, RightToLeftTheSignStaysBeforeItsDigits) {
  struct Case {
    const char* language;
    bool incoming;
    const char* sign;
  };
  const Case cases[] = {{"ar", true, "+"}, {"ar", false, "\u2212"}, {"ur", true, "+"}, {"ur", false, "\u2212"}};
  for (const Case& c : cases) {
    InspectorRig rig;
    rig.language = c.language;
    rig.input.incoming = c.incoming;
    rig.make();
    const l10n::Formats formats = testing::formatsFor(c.language);
    // U+2066 and U+2069 are the Unicode marks that open and close a left-to-right isolate. The
    // sign must be inside the pair with the digits; outside it, the surrounding right-to-left text
    // could move it.
    const std::string run = "\u2066" + std::string(c.sign) + formats.integer(123'456'789) + "\u2069";
    const std::string text = rig.inspector->amountText();
    EXPECT_NE(text.find(run), std::string::npos) << c.language << " " << c.sign << ": " << text;
    // Stricter than the search above: the whole text must be the unit's words around this run, so
    // a second sign or stray mark outside it fails.
    EXPECT_EQ(text, l10n::AppLocalizations(formats.words()).amountSats(123'456'789, run)) << c.language << " " << c.sign;
  }
}

// Each row changes a fresh rig in setUp, before the model exists, and reads the result in check,
// so no row depends on another.
TEST(TransactionInspectorModelTest, EdgeCasesAsATable) {
  struct Case {
    const char* name;
    std::function<void(InspectorRig&)> setUp;
    std::function<void(InspectorRig&)> check;
  };
  const Case cases[] = {
      {"incoming: the plus form in green, from the counterparty",
       [](InspectorRig&) {},
       [](InspectorRig& rig) {
         EXPECT_EQ(rig.inspector->amountText(), "+123,456,789 sats");
         EXPECT_TRUE(rig.inspector->amountIncoming());
         // One BSV is 100,000,000 sats, so 123,456,789 sats are 1.23456789 BSV, rounded to four
         // decimals as 1.2346.
         EXPECT_EQ(rig.inspector->amountLine(), "1.2346 BSV \u00b7 from Ann");
         // There is no Fee line, because the stored detail is not outgoing.
         EXPECT_EQ(rig.factLabels(),
                   (Labels{"Status", "Time", "Wallet", "Block", "Confirmations", "Seen first", "Txid"}));
         EXPECT_EQ(rig.fact("Block"), "812,345");
         EXPECT_EQ(rig.fact("Confirmations"), "6");
         EXPECT_EQ(rig.fact("Txid"), kTxid);
         EXPECT_EQ(rig.fact("Status"), "Confirmed");
         EXPECT_EQ(rig.inspector->problem(), std::nullopt);
       }},
      {"outgoing: the minus form, to the counterparty, with its fee",
       [](InspectorRig& rig) {
         // The direction is set in two places: the sign and the "to" line follow input, while the
         // Fee line follows the detail.
         rig.input.incoming = false;
         rig.detail.isIncoming = false;
         rig.detail.isOutgoing = true;
         rig.detail.fee = BigInt(250);
       },
       [](InspectorRig& rig) {
         EXPECT_EQ(rig.inspector->amountText(), "\u2212123,456,789 sats");
         EXPECT_FALSE(rig.inspector->amountIncoming());
         EXPECT_EQ(rig.inspector->amountLine(), "1.2346 BSV \u00b7 to Ann");
         EXPECT_EQ(rig.fact("Fee"), "250 sats");
       }},
      {"a fee of zero still shows for an outgoing transaction",
       [](InspectorRig& rig) {
         rig.input.incoming = false;
         rig.detail.isOutgoing = true;
         rig.detail.isIncoming = false;
       },
       [](InspectorRig& rig) { EXPECT_EQ(rig.fact("Fee"), "0 sats"); }},
      {"to self: no sign, to this wallet",
       [](InspectorRig& rig) {
         rig.input.incoming = false;
         rig.input.toSelf = true;
       },
       [](InspectorRig& rig) {
         EXPECT_EQ(rig.inspector->amountText(), "123,456,789 sats");
         EXPECT_EQ(rig.inspector->amountLine(), "1.2346 BSV \u00b7 to this wallet");
         // The detail still has its default incoming direction, so no fee line is added although
         // input is no longer incoming.
         EXPECT_EQ(rig.fact("Fee"), std::nullopt);
       }},
      {"no block height: not mined yet",
       [](InspectorRig& rig) { rig.detail.blockHeight.reset(); },
       [](InspectorRig& rig) { EXPECT_EQ(rig.fact("Block"), "Not mined yet"); }},
      {"no wallet name: no wallet line",
       [](InspectorRig& rig) { rig.input.walletName.reset(); },
       [](InspectorRig& rig) { EXPECT_EQ(rig.fact("Wallet"), std::nullopt); }},
      {"a peer's note names its payer",
       [](InspectorRig&) {},
       [](InspectorRig& rig) {
         const auto note = rig.inspector->notePanel();
         ASSERT_TRUE(note);
         EXPECT_EQ(note->text, "Rent for May");
         // The payer is the detail's counterparty marker, while the name shown beside it comes
         // from the list's input.
         EXPECT_EQ(note->payer, "12D3KooWPayer");
         EXPECT_EQ(note->txid, kTxid);
       }},
      {"an own-wallet marker gives the note no payer",
       [](InspectorRig& rig) { rig.detail.counterpartyMarker = "self:w2"; },
       [](InspectorRig& rig) {
         // The note itself still shows; only the payer is missing, so there is nobody to block or
         // report.
         ASSERT_TRUE(rig.inspector->notePanel());
         EXPECT_EQ(rig.inspector->notePanel()->payer, std::nullopt);
       }},
      {"a transaction not stored for the wallet",
       [](InspectorRig& rig) { rig.stored = false; },
       [](InspectorRig& rig) {
         // Status, time, wallet and txid come from the list's input and survive a missing detail.
         // The Details line takes the place of Block, Confirmations and Seen first.
         EXPECT_EQ(rig.factLabels(), (Labels{"Status", "Time", "Wallet", "Details", "Txid"}));
         EXPECT_EQ(rig.fact("Details"), "Transaction not found");
         EXPECT_FALSE(rig.inspector->notePanel());
       }},
      {"a load error gives the error sentence and no detail lines",
       [](InspectorRig& rig) { rig.detailFails = true; },
       [](InspectorRig& rig) {
         EXPECT_EQ(rig.factLabels(), (Labels{"Status", "Time", "Wallet", "Details", "Txid"}));
         // The panel shows the general sentence, not the text of the StateError thrown by the rig.
         EXPECT_EQ(rig.fact("Details"), "The transaction could not be loaded.");
       }},
      {"a note lookup that fails counts as a load error",
       [](InspectorRig& rig) { rig.notesFail = true; },
       [](InspectorRig& rig) {
         EXPECT_EQ(rig.factLabels(), (Labels{"Status", "Time", "Wallet", "Details", "Txid"}));
         EXPECT_EQ(rig.fact("Details"), "The transaction could not be loaded.");
         EXPECT_FALSE(rig.inspector->notePanel());
         // The detail did arrive in this case, but run() drops it when the note fails, so no
         // half-loaded panel appears.
         EXPECT_EQ(rig.inspector->detail(), std::nullopt);
       }},
      {"copying twice: two messages, the clipboard holds the id only",
       [](InspectorRig&) {},
       [](InspectorRig& rig) {
         rig.inspector->copyTxid();
         rig.inspector->copyTxid();
         ASSERT_NE(rig.snacks->current(), nullptr);
         EXPECT_EQ(rig.snacks->current()->text, "Txid copied");
         EXPECT_EQ(rig.snacks->current()->tone, SnackTone::Success);
         // The first message is showing and the second waits behind it; they are not merged
         // although their texts are equal.
         EXPECT_EQ(rig.snacks->waiting(), 1u);
         EXPECT_EQ(rig.clipboard->text(), kTxid);
         ASSERT_EQ(rig.clipboard->writes.size(), 2u);
         EXPECT_FALSE(rig.clipboard->writes[1].secret);
         // Each message lasts two seconds: at 2 s the first gives way to the second, and at 4 s
         // the queue is empty.
         rig.loop->advance(Duration::seconds(2));
         ASSERT_NE(rig.snacks->current(), nullptr);
         EXPECT_EQ(rig.snacks->current()->text, "Txid copied");
         rig.loop->advance(Duration::seconds(2));
         EXPECT_EQ(rig.snacks->current(), nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InspectorRig rig;
    c.setUp(rig);
    rig.make();
    // Holds for the failing rows as well: exactly one request, with the id and the wallet in that
    // order.
    EXPECT_EQ(rig.asked, std::vector<std::string>{kTxid + " w1"});
    c.check(rig);
  }
}

TEST(TransactionInspectorModelTest, TextsAroundTheFacts) {
  InspectorRig rig;
  rig.make();
  EXPECT_EQ(rig.inspector->title(), "Transaction");
  EXPECT_EQ(rig.inspector->closeTooltip(), "Close  esc");
  EXPECT_EQ(rig.inspector->keysHint(), "\u2191\u2193 move between rows \u00b7 esc closes");
  // First seen five minutes before now on the loop's clock, in the short form.
  EXPECT_EQ(rig.fact("Seen first"), testing::formatsFor("en").ago(rig.detail.createdAt, true, loopNow()));
  // The expected text above comes from the same formatter, so this check rules out both sides
  // being empty.
  EXPECT_NE(rig.fact("Seen first"), std::optional<std::string>(""));
  // The whole detail is not connected: no button for it.
  EXPECT_EQ(rig.inspector->fullDetailLabel(), "");
  rig.inspector->close();
  EXPECT_EQ(rig.closes, 1);
}

TEST(TransactionInspectorModelTest, LoadsOnceAndNotAfterItWent) {
  InspectorRig rig;
  rig.make();
  rig.inspector->load();
  // Gives a wrongly started second load the chance to reach the detail port before the requests
  // are counted.
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.asked.size(), 1u);
}

// Builds the action list three times: without a detail route, with a route but no navigator, and
// with both. Only the last offers the second action.
TEST(TransactionActionsTest, CopyAloneUntilTheDetailIsConnected) {
  auto loop = EventLoop::createVirtual();
  auto snacks = SnackQueue::create();
  auto backend = std::make_shared<FakeClipboardBackend>();
  TransactionActionPorts ports;
  ports.clipboard = std::make_shared<Clipboard>(backend);
  ports.snacks = snacks->handle();
  ports.catalogue = [] { return *l10n::catalogueNamed("en"); };
  struct DetailPage : Page {};
  Navigator navigator(AnyRoute(Route<NoResult>{"root", [](const PageContext&) { return std::make_unique<DetailPage>(); }, nullptr}));

  // The navigator is valid here, so the missing route builder alone keeps the second action out.
  std::vector<RowAction> actions = transactionActions(ports, &navigator, kTxid, "w1");
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].label, "Copy txid");
  EXPECT_EQ(actions[0].icon, "copy");

  std::vector<std::string> opened;
  // Set after the first list was built; the actions hold copies of the ports, so only lists built
  // from here on see it.
  ports.transactionDetail = [&opened](const app::TransactionInfo& tx) {
    opened.push_back(tx.txid + " " + tx.walletId);
    return AnyRoute(wideRoute<NoResult>([](const PageContext&) { return std::make_unique<DetailPage>(); }));
  };
  EXPECT_EQ(transactionActions(ports, nullptr, kTxid, "w1").size(), 1u);
  actions = transactionActions(ports, &navigator, kTxid, "w1");
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[1].label, "Inputs, outputs and raw");
  EXPECT_EQ(actions[1].icon, "open-in-new");
  actions[1].onSelected();
  loop->runUntilIdle();
  // One entry shows that the route is built when the action is selected, not when the list is
  // made, and that both ids reach the builder.
  EXPECT_EQ(opened, std::vector<std::string>{kTxid + " w1"});
  // The root page plus the pushed detail page.
  EXPECT_EQ(navigator.depth(), 2u);
  EXPECT_TRUE(navigator.top().isWide());
  actions[0].onSelected();
  EXPECT_EQ(backend->text(), kTxid);
  loop->runUntilIdle();
}

}  // namespace
}  // namespace qm::ui
