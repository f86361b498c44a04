// Received payments against the real wallet and chain side
// (coordinator_chain_rig_test_support.h) with the real invoice coordinator:
// the answer to a counterparty's payment with its network status, the
// outputs awaited and the invoice marked; partners that stay silent or
// refuse; and the routing of the SPV actor's results.

#include <gtest/gtest.h>

#include "wallet/actors/coordinator_chain_rig_test_support.h"
#include "wallet/actors/coordinator_test_support.h"
#include "wallet/core/invoice_status_message.h"

namespace qm::wallet::coordinator::coordinator_receive_test {

using qm::testing::ArcScriptedAnswer;
using qm::testing::RegtestChain;
using qm::wallet::coordinator::testing::eventsOf;

// Adds to the chain rig what the cases share: sending a package for validation and taking its
// reply, then reading the invoice and the coins back from the read model. The wallet is "w1"
// throughout, so the tests create their invoices and addresses there too.
class CoordinatorReceiveTest : public qm::wallet::coordinator::testing::CoordinatorChainTest {
 protected:
  // An empty invoiceId becomes an absent one in the command, so a payment without an invoice is
  // not sent as one for an invoice named "".
  std::shared_ptr<const BEEFValidationResultEvent> validate(const bsv::Transaction& tx, const std::string& invoiceId) {
    return answer<BEEFValidationResultEvent>(std::make_shared<ValidateBEEFCommand>(ValidateBEEFCommandFields{
        .walletId = "w1",
        .beef = hexEncode(chain.beef(tx).serialize()),
        .invoiceId = invoiceId.empty() ? std::nullopt : std::optional<std::string>(invoiceId)}));
  }
  // A missing row reads as cancelled, a status that no test here expects, so an absent invoice can
  // pass neither for paid nor for pending.
  InvoiceStatus invoiceStatus(const std::string& invoiceId) {
    auto row = run(readModel->getInvoice(invoiceId));
    return row ? row->status : InvoiceStatus::cancelled;
  }
  bool coinAvailable(const std::string& txid, std::int64_t vout) {
    auto coin = run(readModel->getUTXO("w1", txid, vout));
    return coin && coin->status == UTXOStatus::available;
  }
};

// Sends four payments through one coordinator, each with an invoice and a transaction of its own.
// What builds up over the rounds is either cleared, as the published events are, or measured as a
// difference, as the submissions are.
TEST_F(CoordinatorReceiveTest, APaymentIsAnsweredWithItsNetworkStatusOnceItsOutputsAreSpendableAndItsInvoicePaid) {
  startInvoices();
  startCoordinator();
  struct Case {
    std::string name;
    std::int64_t addresses;  // of the invoice, each paid 1000
    bool mined;
    std::vector<ArcScriptedAnswer> script;  // none: the processor's default (seen)
    bool broadcasted;
    std::string networkStatus;
    std::string broadcastError;  // the start; "" for none
    bool invoicePaid;
    std::optional<std::string> accepted;  // the PaymentAcceptedEvent's status
    std::size_t newSubmissions;
  };
  // In the third case the script answers STORED and then SEEN_ON_NETWORK: that is one submission,
  // one PaymentAcceptedEvent with STORED, and a reply that carries the later status only. In the
  // first case broadcasted is false although the invoice is paid, because a payment that brings
  // its proof needs no submission.
  const std::vector<Case> cases = {
      {"proven in its package: never submitted, invoice marked", 1, true, {}, false, "MINED", "", true, std::nullopt, 0},
      {"seen on the network: both outputs awaited, invoice marked", 2, false, {}, true, "SEEN_ON_NETWORK", "", true,
       std::nullopt, 1},
      {"taken into flight first, seen later", 1, false,
       {ArcScriptedAnswer::status("STORED"), ArcScriptedAnswer::status("SEEN_ON_NETWORK")}, true, "SEEN_ON_NETWORK", "",
       true, "STORED", 1},
      {"refused by the processor: valid, not broadcast", 1, false, {ArcScriptedAnswer::rejected("bad script")}, false,
       "REJECTED", "bad script", false, std::nullopt, 1},
  };
  int ran = 0;
  for (const auto& c : cases) {
    // Events of the round before would otherwise be counted in the checks that expect exactly one
    // PaymentAcceptedEvent or none.
    published.clear();
    // The amount grows with the addresses: two addresses make an invoice of 2000, which the two
    // outputs of 1000 pay in full only together.
    auto invoice = createInvoice("w1", 1000 * c.addresses, c.addresses);
    ASSERT_NE(invoice, nullptr) << c.name;
    std::vector<std::pair<std::string, std::uint64_t>> outputs;
    for (const auto& address : invoice->addresses) outputs.emplace_back(address, 1000);
    const bsv::Transaction tx = payAll(outputs, c.mined);
    // The script is keyed by the txid, so it can be set only once the transaction is built, and it
    // has to be there before validate leads to the submission.
    if (!c.script.empty()) fake.script(tx.txid(), c.script);
    const std::size_t before = fake.submissions().size();

    auto reply = validate(tx, invoice->invoiceId);
    ASSERT_NE(reply, nullptr) << c.name;
    // Valid speaks of the package and not of the network: the payment that the processor refuses
    // is valid too and has no error, and its refusal shows in broadcastError and networkStatus.
    EXPECT_TRUE(reply->valid) << c.name << ": " << reply->error.value_or("");
    EXPECT_EQ(reply->error, std::nullopt) << c.name;
    EXPECT_EQ(reply->txid, tx.txid()) << c.name;
    EXPECT_EQ(reply->invoiceId, invoice->invoiceId) << c.name;
    EXPECT_EQ(reply->broadcasted, c.broadcasted) << c.name;
    EXPECT_EQ(reply->networkStatus, c.networkStatus) << c.name;
    // An empty expectation is found at position 0 of whatever text there is, so this line alone
    // proves nothing for the cases without an error; the check that follows demands that the field
    // is absent.
    EXPECT_NE(reply->broadcastError.value_or("").find(c.broadcastError), std::string::npos)
        << c.name << ": " << reply->broadcastError.value_or("");
    if (c.broadcastError.empty()) {
      EXPECT_EQ(reply->broadcastError, std::nullopt) << c.name;
    }
    // The reply lists one spendable output for each address paid, in the refused case as well,
    // where nothing was broadcast.
    ASSERT_TRUE(reply->spendableUTXOs.has_value()) << c.name;
    EXPECT_EQ(reply->spendableUTXOs->size(), static_cast<std::size_t>(c.addresses)) << c.name;
    EXPECT_EQ(fake.submissions().size() - before, c.newSubmissions) << c.name;
    settle();
    EXPECT_EQ(invoiceStatus(invoice->invoiceId) == InvoiceStatus::paid, c.invoicePaid) << c.name;
    if (c.networkStatus == "SEEN_ON_NETWORK") {
      // The answer came only once the read model showed every output.
      for (std::int64_t vout = 0; vout < c.addresses; ++vout) {
        EXPECT_TRUE(coinAvailable(tx.txid(), vout)) << c.name << " output " << vout;
      }
    }
    auto accepted = eventsOf<PaymentAcceptedEvent>(published);
    if (c.accepted) {
      ASSERT_EQ(accepted.size(), 1u) << c.name;
      EXPECT_EQ(accepted[0]->walletId, "w1") << c.name;
      EXPECT_EQ(accepted[0]->invoiceId, invoice->invoiceId) << c.name;
      EXPECT_EQ(accepted[0]->txid, tx.txid()) << c.name;
      EXPECT_EQ(accepted[0]->networkStatus, *c.accepted) << c.name;
    } else {
      EXPECT_TRUE(accepted.empty()) << c.name;
    }
    // The coordinator must drop its entry however the payment ended, refusal included; one left
    // behind would let a late answer for the txid announce the payment again.
    EXPECT_TRUE(coordinator->paymentsAtNetwork().empty()) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

// Each case fails one partner and checks that the reason lands in its own field: silence from ARC
// in broadcastError, a refused marking in error. In both the payment stays valid and the invoice
// pending.
TEST_F(CoordinatorReceiveTest, ASilentProcessorOrARefusedInvoiceMarkingLeavesThePaymentValidWithTheReason) {
  startInvoices();
  startCoordinator();
  // Mined first: a block takes the mempool along.
  auto second = createInvoice("w1", 1000, 1);
  ASSERT_NE(second, nullptr);
  const bsv::Transaction mined = payAll({{second->addresses[0], 1000}}, true);
  auto invoice = createInvoice("w1", 1000, 1);
  ASSERT_NE(invoice, nullptr);
  // Left unmined, so the package brings no proof of this payment and the coordinator has to turn
  // to the ARC actor, which is silent in that case.
  const bsv::Transaction unmined = payAll({{invoice->addresses[0], 1000}}, false);
  // Stand-ins: an ARC actor that never answers, and an invoice coordinator
  // that refuses every marking.
  auto silentArc = silentActor("silent-arc");
  // Gives the same refusal to whatever message it gets. Its invoice id "x" belongs to no invoice
  // of the test and the refusal still counts, since markInvoicePaid looks at the success flag and
  // the error text and not at the id.
  auto refusing = run(system->spawn("refusing-invoices", [] {
    return std::make_shared<runtime::testing::ScriptedActor>([](runtime::testing::ScriptedActor& self, runtime::MessagePtr) {
      self.context().sender()->tell(std::make_shared<InvoiceStatusMessage>(
          InvoiceStatusFields{.invoiceId = "x", .success = false, .error = "Invoice is cancelled"}));
      return makeReadyFuture();
    });
  }));

  struct Case {
    std::string name;
    bool silentArc;
    const bsv::Transaction* tx;
    std::string invoiceId;
    std::string error;           // "" for none
    std::string broadcastError;  // the start; "" for none
    std::optional<std::string> networkStatus;
  };
  // The error expected in the second case is the text markInvoicePaid builds: the prefix with
  // invoice, txid and network status, then the reason taken from the refusal. In the first case
  // there is no network status at all, as nobody reported one.
  const std::vector<Case> cases = {
      {"no answer from ARC in 120 seconds", true, &unmined, invoice->invoiceId, "",
       "ARC did not answer the submission: TimeoutException", std::nullopt},
      {"the invoice coordinator refuses the marking", false, &mined, second->invoiceId,
       "Invoice " + second->invoiceId + " was not marked paid by " + mined.txid() +
           " (the network reports MINED): Invoice is cancelled",
       "", "MINED"},
  };
  int ran = 0;
  for (const auto& c : cases) {
    // The refusing coordinator is in place in both cases. The empty error expected in the first
    // therefore also shows that no marking was refused there: a payment that ARC never answered
    // leaves its invoice alone.
    baseConfig.invoiceCoordinator = refusing;
    restartCoordinator(c.silentArc ? runtime::ActorRefPtr(silentArc) : runtime::ActorRefPtr(arc));
    auto reply = validate(*c.tx, c.invoiceId);
    ASSERT_NE(reply, nullptr) << c.name;
    EXPECT_TRUE(reply->valid) << c.name;
    EXPECT_FALSE(reply->broadcasted) << c.name;
    EXPECT_EQ(reply->error.value_or(""), c.error) << c.name;
    // Compares only as many characters as the expectation has, so whatever follows
    // "TimeoutException" in the text does not matter.
    EXPECT_EQ(reply->broadcastError.value_or("").substr(0, c.broadcastError.size()), c.broadcastError) << c.name;
    EXPECT_EQ(reply->networkStatus, c.networkStatus) << c.name;
    // Pending also proves that the row exists, since invoiceStatus reports a missing one as
    // cancelled.
    EXPECT_EQ(invoiceStatus(c.invoiceId), InvoiceStatus::pending) << c.name;
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

// Three flows share one coordinator: a result nobody asked for, an import, and a payment that is
// answered twice. The order matters for the counts: the import events of the first flow are
// counted before the second adds its own, and the list is cleared before the third.
TEST_F(CoordinatorReceiveTest, TheSpvResultsAreRoutedToTheRequestThatStartedThemOrAnnouncedWithoutOne) {
  startCoordinator();
  const std::string a1 = addressOf("w1");
  const std::string a2 = addressOf("w1");

  // A result of no request of the coordinator, whose subject is proven: an
  // SPV result event and an import announcement without request id.
  const bsv::Transaction proven = payAll({{a1, 700}}, true);
  // Told to the SPV actor directly with the coordinator as the sender, so the result reaches a
  // coordinator that has no receive open for it. No request id is set, which is why the import
  // event is expected without one.
  spv->tell(std::make_shared<ReceiveTransactionMessage>(ReceiveTransactionFields{
                .txid = proven.txid(),
                .beef = std::make_shared<const BEEF>(chain.beef(proven)),
                .walletId = std::string("w1")}),
            coordinatorRef);
  // Waits for the import event alone and then reads the SPV result event as well, so the latter
  // has to be published by that time.
  loop->runUntil([&] { return !eventsOf<TransactionImportedEvent>(published).empty(); }, Duration::seconds(60));
  auto spvEvents = eventsOf<SPVValidationResultEvent>(published);
  ASSERT_EQ(spvEvents.size(), 1u);
  EXPECT_EQ(spvEvents[0]->txid, proven.txid());
  EXPECT_TRUE(spvEvents[0]->valid);
  auto imported = eventsOf<TransactionImportedEvent>(published);
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0]->requestId, std::nullopt);
  EXPECT_TRUE(imported[0]->success) << imported[0]->error.value_or("");
  EXPECT_EQ(imported[0]->walletId, "w1");

  // An import of three outputs counts them and their total.
  const bsv::Transaction three = payAll({{a1, 1000}, {a2, 2000}, {a1, 500}}, true);
  // Two of the three outputs go to the same address, so 3 is a count of outputs and not of
  // addresses. The total is 1000 + 2000 + 500, reported as the text "3500".
  auto reply = answer<TransactionImportedEvent>(std::make_shared<ImportTransactionCommand>(
      ImportTransactionCommandFields{.walletId = "w1", .beef = chain.beef(three).serialize()}));
  ASSERT_NE(reply, nullptr);
  EXPECT_TRUE(reply->success) << reply->error.value_or("");
  EXPECT_EQ(reply->utxosCreated, 3);
  EXPECT_EQ(reply->totalValueReceived, "3500");

  // A payment whose block header is not stored yet: answered awaiting the
  // header, its receive kept; the final result, whenever it comes, answers
  // the request again and ends the receive.
  published.clear();
  const bsv::Transaction early = chain.spend({chain.coinbaseCoin(nextCoinbase++)}, RegtestChain::key(1),
                                             {bsv::TxOutput{900, bsv::Address::fromString(a1).lockingScript()}});
  // Mined before the package is taken from the chain in the request, so that the package can refer
  // to the new block.
  chain.mine();
  const std::int64_t tip = chain.tipHeight();
  auto request = std::make_shared<ValidateBEEFCommand>(
      ValidateBEEFCommandFields{.walletId = "w1", .beef = hexEncode(chain.beef(early).serialize())});
  auto first = answer<BEEFValidationResultEvent>(request);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->awaitingHeader);
  EXPECT_FALSE(first->valid);
  EXPECT_EQ(coordinator->pendingReceives().size(), 1u);
  // This is the coordinator's own key for the receive, and the SPV result has to carry it to be
  // matched. The answer published afterwards bears the id of the original request again.
  const std::string key = coordinator->pendingReceives().begin()->first;
  // The final result, as the SPV actor answers once it gives up on the
  // header.
  coordinatorRef->tell(std::make_shared<SPVValidationResult>(
      false, early.txid(),
      SPVValidationFields{.validationError = std::string("no header at " + std::to_string(tip)), .requestId = key}));
  settle();
  auto answers = eventsOf<BEEFValidationResultEvent>(published);
  // The first of the two is the answer that awaited the header, the second the final one; both
  // belong to the same request.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1]->requestId, request->requestId);
  EXPECT_FALSE(answers[1]->valid);
  EXPECT_EQ(answers[1]->error, "no header at " + std::to_string(tip));
  EXPECT_FALSE(answers[1]->awaitingHeader);
  EXPECT_TRUE(coordinator->pendingReceives().empty());
}

// The test plays the validator itself: it tells the coordinator a valid result for an empty
// package, which has no transaction to take a txid from, and then looks at what was handed on.
TEST_F(CoordinatorReceiveTest, AValidPackageWithoutTransactionsIsHandedToTheSpvActorAsUnknown) {
  // A stand-in SPV actor that keeps what it is told and never answers.
  baseConfig.spvActor = silentActor("silent-spv");
  startCoordinator();
  auto request = std::make_shared<ValidateBEEFCommand>(
      ValidateBEEFCommandFields{.walletId = "w1", .beef = hexEncode(BEEF().serialize())});
  coordinatorRef->tell(request);
  settle();
  // The validation must still be open after settling, so that the result told next is the one that
  // ends it. The numbers in "beef-validation-1" and "receive-1" hold because this is the first
  // request of a coordinator just started.
  ASSERT_EQ(coordinator->pendingBeefValidations().count("beef-validation-1"), 1u);
  coordinatorRef->tell(std::make_shared<BEEFValidationResult>(
      BEEFValidationFields{.valid = true, .walletId = "w1", .validationId = "beef-validation-1"}));
  settle();
  const ReceiveTransactionMessage* receive = nullptr;
  for (const auto& m : *silent) {
    if (const auto* r = dynamic_cast<const ReceiveTransactionMessage*>(m.get())) receive = r;
  }
  ASSERT_NE(receive, nullptr);
  EXPECT_EQ(receive->txid, "unknown");
  EXPECT_EQ(receive->requestId, "receive-1");
  EXPECT_EQ(coordinator->pendingReceives().count("receive-1"), 1u);
}

}  // namespace qm::wallet::coordinator::coordinator_receive_test
