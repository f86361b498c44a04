// A payment between two wallets of one root object, from funding to
// confirmation and across a restart, driven only through the facade and the
// coordinator event stream: a regtest chain makes the blocks, headers and
// proofs, and the real ARC actor talks to the loopback transaction processor.
// No node peers, no header download.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/hex.h"
#include "runtime/journal_records.h"
#include "testing/fake_arc_server.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/store_headers_test_support.h"
#include "wallet/actors/vad_uzored_actor_system_test_support.h"
#include "wallet/core/wallet_aggregate_test_support.h"
#include "wallet/model/beef.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::root_end_to_end_tests {

using qm::testing::ArcScriptedAnswer;
using qm::testing::RegtestChain;

// A second valid phrase (a BIP-39 test vector), so the payee's keys differ
// from the payer's.
constexpr const char* kPayeePhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

class RootEndToEndTest : public testing::RootTest {
 protected:
  VadUzoredOptions paymentOptions() {
    VadUzoredOptions options = rootOptions();
    options.arcConfig = ArcServiceConfig::custom(arc.baseUrl());
    return options;
  }

  VadUzoredActorSystem& start() {
    VadUzoredActorSystem& root = newRoot();
    // Listening before start-up: events of the start reach the test too.
    Future<void> starting = root.initialize(paymentOptions());
    idle();
    listening.reset();
    published.clear();
    if (root.coordinatorEvents()) {
      listening.emplace(root.coordinatorEvents()->listen([this](const coordinator::CoordinatorEventPtr& e) { published.push_back(e); }));
    }
    run(starting);
    return root;
  }

  // Hands the chain's headers from `from` to its tip to the wallet.
  void storeHeaders(VadUzoredActorSystem& root, std::int64_t from) {
    const std::vector<ValueMap> maps = testing::storeHeadersMapsOf(chain, from);
    auto stored = ask<coordinator::BlockHeadersStoredEvent>(
        root, std::make_shared<coordinator::StoreHeadersCommand>(coordinator::StoreHeadersCommandFields{.headers = maps, .source = "app"}));
    ASSERT_TRUE(stored && stored->success) << (stored ? stored->error.value_or("") : "");
    EXPECT_EQ(stored->endHeight, chain.tipHeight());
  }

  std::shared_ptr<const coordinator::BEEFValidationResultEvent> validate(VadUzoredActorSystem& root, const std::string& walletId,
                                                            const Bytes& beef,
                                                            std::optional<std::string> invoiceId = std::nullopt) {
    return ask<coordinator::BEEFValidationResultEvent>(
        root, std::make_shared<coordinator::ValidateBEEFCommand>(coordinator::ValidateBEEFCommandFields{
                  .walletId = walletId, .beef = hexEncode(beef), .invoiceId = std::move(invoiceId)}));
  }

  // The chain pays each amount to the payer's address in a mined block; the
  // block's header reaches the wallet, and the proven package makes the
  // coins available. The funding transaction.
  bsv::Transaction fundPayer(VadUzoredActorSystem& root, const std::string& payerAddress,
                             const std::vector<std::uint64_t>& amounts) {
    std::vector<bsv::TxOutput> outputs;
    for (std::uint64_t amount : amounts) {
      outputs.push_back(bsv::TxOutput{amount, bsv::Address::fromString(payerAddress).lockingScript()});
    }
    const bsv::Transaction funding = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1), std::move(outputs));
    chain.mine();
    storeHeaders(root, 0);
    auto funded = validate(root, "payer", chain.beef(funding).serialize());
    EXPECT_TRUE(funded && funded->valid) << (funded ? funded->error.value_or("") : "");
    if (funded) {
      EXPECT_EQ(funded->networkStatus, std::optional<std::string>("MINED"));
    }
    settle();
    return funding;
  }

  // The invoice the payee asks and the payer pays; its package.
  struct Paid {
    std::string invoiceId;
    std::string txid;
    Bytes beef;
  };
  Paid payInvoice(VadUzoredActorSystem& root, std::int64_t amount) {
    auto invoice = ask<coordinator::InvoiceCreatedEvent>(root, std::make_shared<coordinator::CreateInvoiceCommand>(coordinator::CreateInvoiceCommandFields{
                                                      .walletId = "payee", .amount = BigInt(amount)}));
    EXPECT_TRUE(invoice && invoice->success) << (invoice ? invoice->error.value_or("") : "");
    if (!invoice) return {};
    auto ready = ask<coordinator::PaymentReadyEvent>(root, std::make_shared<coordinator::PayInvoiceCommand>(coordinator::PayInvoiceCommandFields{
                                                  .walletId = "payer",
                                                  .invoiceId = invoice->invoiceId,
                                                  .addresses = invoice->addresses,
                                                  .amount = BigInt(amount)}));
    EXPECT_TRUE(ready && ready->success) << (ready ? ready->error.value_or("") : "");
    if (!ready) return {};
    return Paid{invoice->invoiceId, ready->txid, ready->beef};
  }

  template <class E>
  std::vector<std::shared_ptr<const E>> publishedOf() const {
    std::vector<std::shared_ptr<const E>> out;
    for (const auto& e : published) {
      if (auto typed = std::dynamic_pointer_cast<const E>(e)) out.push_back(typed);
    }
    return out;
  }
  std::vector<std::string> confirmations() const {
    std::vector<std::string> out;
    for (const auto& c : publishedOf<coordinator::TransactionConfirmedEvent>()) {
      out.push_back(c->walletId + " " + c->txid + " at " + std::to_string(c->blockHeight));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The last balance announced for the wallet, as "confirmed/unconfirmed".
  std::optional<std::string> lastBalance(const std::string& walletId) const {
    std::optional<std::string> last;
    for (const auto& b : publishedOf<coordinator::BalanceUpdatedEvent>()) {
      if (b->walletId == walletId) last = b->confirmedBalance.toString() + "/" + b->unconfirmedBalance.toString();
    }
    return last;
  }

  // What the restart must keep, read from the read model.
  std::vector<std::string> walletState(VadUzoredActorSystem& root, const std::string& walletId) {
    std::shared_ptr<ReadModelStorage> model = VadUzoredActorSystemTestPeer(root).readModel();
    std::vector<std::string> lines;
    for (const BitcoinUtxo& coin : run(model->getUTXOs(walletId))) {
      lines.push_back("coin " + coin.txid + ":" + std::to_string(coin.vout) + " " + coin.satoshis.toString() + " " +
                      std::string(enumName(coin.status)));
    }
    for (const BitcoinTransaction& tx : run(model->getTransactionHistory(walletId))) {
      lines.push_back("tx " + tx.txid + " " + std::string(enumName(tx.status)) + " " +
                      (tx.blockHeight ? std::to_string(*tx.blockHeight) : "-"));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  qm::testing::FakeArcServer arc;
  RegtestChain chain;
  std::vector<coordinator::CoordinatorEventPtr> published;
  std::optional<StreamSubscription<coordinator::CoordinatorEventPtr>> listening;
};

TEST_F(RootEndToEndTest, AnInvoiceIsPaidConfirmedAndKeptAcrossARestart) {
  LogCapture quiet;
  chain.mineBlocks(4);

  // 1. A root object on a fresh database, a payer and a payee.
  VadUzoredActorSystem& first = start();
  const std::string payerAddress = createWallet(first, "payer", testing::kRootPayerPhrase);
  createWallet(first, "payee", kPayeePhrase);
  ASSERT_FALSE(payerAddress.empty());

  // 2. The chain pays the payer's root address in a mined block.
  const bsv::Transaction funding = fundPayer(first, payerAddress, {60000, 50000});
  EXPECT_EQ(lastBalance("payer"), std::optional<std::string>("110000/0"));
  EXPECT_EQ(confirmations(), (std::vector<std::string>{"payer " + funding.txid() + " at " +
                                                       std::to_string(*chain.minedHeight(funding.txid()))}));

  // 3. The payee's invoice, paid by the payer, who does not broadcast; the
  // payee validates the package and submits it, and the invoice is paid.
  const Paid paid = payInvoice(first, 30000);
  ASSERT_FALSE(paid.txid.empty());
  EXPECT_TRUE(arc.submissions().empty()) << "the payer broadcasts nothing";
  auto received = validate(first, "payee", paid.beef, paid.invoiceId);
  ASSERT_TRUE(received && received->valid) << (received ? received->error.value_or("") : "");
  EXPECT_TRUE(received->broadcasted);
  EXPECT_EQ(received->networkStatus, std::optional<std::string>("SEEN_ON_NETWORK"));
  ASSERT_EQ(arc.submissions().size(), 1u);
  EXPECT_EQ(arc.submissions()[0].txid, paid.txid);
  settle();
  auto invoicesPaid = publishedOf<coordinator::InvoicePaidEvent>();
  ASSERT_EQ(invoicesPaid.size(), 1u);
  EXPECT_EQ(invoicesPaid[0]->walletId, "payee");
  EXPECT_EQ(invoicesPaid[0]->invoiceId, paid.invoiceId);

  // 4. Mined: the processor reports it with its path, the new header is
  // stored, and both wallets announce the confirmation and their balances.
  published.clear();
  const BEEF package = BEEF::parse(paid.beef);
  chain.submit(bsv::Transaction::parse(package.transactions.back()));
  chain.mine();
  ASSERT_TRUE(chain.minedHeight(paid.txid).has_value());
  const std::int64_t minedAt = *chain.minedHeight(paid.txid);
  arc.script(paid.txid, {ArcScriptedAnswer::mined(chain, paid.txid)});
  storeHeaders(first, minedAt);
  for (int i = 0; i < 6 && confirmations().size() < 2; ++i) advance(Duration::seconds(30));
  settle();
  EXPECT_EQ(confirmations(), (std::vector<std::string>{"payee " + paid.txid + " at " + std::to_string(minedAt),
                                                       "payer " + paid.txid + " at " + std::to_string(minedAt)}));
  const std::optional<std::string> payerBalance = lastBalance("payer");
  const std::optional<std::string> payeeBalance = lastBalance("payee");
  EXPECT_EQ(payeeBalance, std::optional<std::string>("30000/0"));
  ASSERT_TRUE(payerBalance.has_value());
  const std::vector<std::string> payerState = walletState(first, "payer");
  const std::vector<std::string> payeeState = walletState(first, "payee");
  const auto invoiceBefore = run(VadUzoredActorSystemTestPeer(first).readModel()->getInvoice(paid.invoiceId));
  ASSERT_TRUE(invoiceBefore.has_value());
  EXPECT_EQ(invoiceBefore->status, InvoiceStatus::paid);

  // 5. A restart over the same database and secure store. The projections
  // are made to apply the whole journal again: nothing of it is announced
  // as new, yet the balances are announced again and nothing changes.
  run(first.shutdown());
  {
    auto database = openWalletDatabase();
    auto checkpoints = runtime::projectionCheckpoints(*database);
    for (const char* id : {"wallet-projection", "invoice-projection"}) {
      auto row = checkpoints.findFirst(runtime::ProjectionCheckpoint::projectionIdEqualTo(checkpoints, id));
      ASSERT_TRUE(row.has_value()) << id;
      row->lastProcessedSequence = 0;
      database->writeTxnSync([&] { checkpoints.put(*row); });
    }
  }
  VadUzoredActorSystem& second = start();
  settle();
  EXPECT_TRUE(confirmations().empty()) << "replayed confirmations are not announced again";
  EXPECT_TRUE(publishedOf<coordinator::InvoicePaidEvent>().empty());
  EXPECT_EQ(lastBalance("payer"), payerBalance);
  EXPECT_EQ(lastBalance("payee"), payeeBalance);
  EXPECT_EQ(walletState(second, "payer"), payerState);
  EXPECT_EQ(walletState(second, "payee"), payeeState);
  const auto invoiceAfter = run(VadUzoredActorSystemTestPeer(second).readModel()->getInvoice(paid.invoiceId));
  ASSERT_TRUE(invoiceAfter.has_value());
  EXPECT_EQ(invoiceAfter->status, InvoiceStatus::paid);

  // The keys came back with the secure store: a second invoice is paid.
  const Paid again = payInvoice(second, 20000);
  ASSERT_FALSE(again.txid.empty());
  auto secondReceived = validate(second, "payee", again.beef, again.invoiceId);
  ASSERT_TRUE(secondReceived && secondReceived->valid) << (secondReceived ? secondReceived->error.value_or("") : "");
  EXPECT_TRUE(secondReceived->broadcasted);
  settle();
  auto paidAfterRestart = publishedOf<coordinator::InvoicePaidEvent>();
  ASSERT_EQ(paidAfterRestart.size(), 1u);
  EXPECT_EQ(paidAfterRestart[0]->invoiceId, again.invoiceId);
}

// What the journal file holds of one stream, as event types in order, and
// how many of its events wait in memory for the stream's next append.
struct JournalView {
  std::vector<std::string> stored;
  std::size_t held = 0;
};

JournalView journalOf(VadUzoredActorSystem& root, const std::string& stream) {
  std::shared_ptr<runtime::DbEventStore> journal = VadUzoredActorSystemTestPeer(root).journal();
  auto envelopes = runtime::eventEnvelopes(*journal->database());
  JournalView view;
  for (const runtime::EventEnvelope& row : envelopes.findAll(runtime::EventEnvelope::anyId(envelopes))) {
    if (row.persistenceId == stream) view.stored.push_back(row.eventType);
  }
  view.held = journal->heldEventCount(stream);
  return view;
}

bool holds(const std::vector<std::string>& types, const std::string& type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

TEST_F(RootEndToEndTest, EachSideAnswersAPaymentOnlyOnceEveryEventOfItIsInTheJournalFile) {
  LogCapture quiet;
  chain.mineBlocks(4);
  VadUzoredActorSystem& root = start();
  const std::string payerAddress = createWallet(root, "payer", testing::kRootPayerPhrase);
  createWallet(root, "payee", kPayeePhrase);
  fundPayer(root, payerAddress, {20000, 20000});
  // The received package was journaled whole, in one append with its coins.
  const JournalView fundedPayer = journalOf(root, "BitcoinWallet_payer");
  EXPECT_EQ(fundedPayer.held, 0u);
  EXPECT_EQ(std::count(fundedPayer.stored.begin(), fundedPayer.stored.end(), "wallet.utxo.received"), 2);

  // What each side's journal holds at the moment its answer is published.
  std::optional<JournalView> payerAtAnswer;
  std::optional<JournalView> payeeAtAnswer;
  auto watching = root.coordinatorEvents()->listen([&](const coordinator::CoordinatorEventPtr& e) {
    if (dynamic_cast<const coordinator::PaymentReadyEvent*>(e.get()) != nullptr) {
      payerAtAnswer = journalOf(root, "BitcoinWallet_payer");
    } else if (dynamic_cast<const coordinator::BEEFValidationResultEvent*>(e.get()) != nullptr) {
      payeeAtAnswer = journalOf(root, "BitcoinWallet_payee");
    }
  });
  const Paid paid = payInvoice(root, 30000);  // two inputs and change
  ASSERT_FALSE(paid.txid.empty());
  auto received = validate(root, "payee", paid.beef, paid.invoiceId);
  ASSERT_TRUE(received && received->valid) << (received ? received->error.value_or("") : "");
  watching.cancel();

  // The payer's steps (reservation, change address, signature) went in with
  // its record, and the package left only once all of them were stored.
  ASSERT_TRUE(payerAtAnswer.has_value());
  EXPECT_EQ(payerAtAnswer->held, 0u);
  const auto from = std::find(payerAtAnswer->stored.begin(), payerAtAnswer->stored.end(), "wallet.utxo.reserved");
  const std::vector<std::string> payment(from, payerAtAnswer->stored.end());
  EXPECT_EQ(payment, (std::vector<std::string>{"wallet.utxo.reserved", "wallet.utxo.reserved",
                                               "wallet.address.generated", "wallet.transaction.signed",
                                               "wallet.transaction.recorded", "wallet.transaction.spend_deferred",
                                               "wallet.utxo.received"}));
  // The payee answered once its coin, the transaction and the network's
  // acceptance were stored.
  ASSERT_TRUE(payeeAtAnswer.has_value());
  EXPECT_EQ(payeeAtAnswer->held, 0u);
  for (const char* type : {"wallet.utxo.received", "wallet.transaction.imported", "wallet.transaction.broadcast",
                           "wallet.utxo.marked_available"}) {
    EXPECT_TRUE(holds(payeeAtAnswer->stored, type)) << type;
  }
}

}  // namespace qm::wallet::root_end_to_end_tests
