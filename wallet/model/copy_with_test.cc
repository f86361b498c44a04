// The copy operations of the wallet's value types, side by side: which
// arguments replace, which keep when left out, and which clear when given as
// none.

#include <gtest/gtest.h>

#include <functional>

#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/deferred_payment.h"
#include "wallet/model/invoice_state.h"
#include "wallet/model/model_test_support.h"
#include "wallet/model/payment_channel.h"

namespace qm::wallet {
namespace {

using testing::at;

// Two kinds of argument meet here. blockHeight and confirmations given as std::nullopt keep the
// old value, while the reservation fields, spentInTxId and pluginMetadata are cleared by it.
// updatedAt is an ordinary change, kept when left out, unlike in DeferredPayment::copyWith, which
// takes it on each call.
TEST(CopyWith, BitcoinUtxo) {
  BitcoinUtxo base = testing::coin("aa", 1, 5000, UTXOStatus::reserved, 10);
  base.confirmations = 3;
  base.derivationIndex = 7;
  // Each field that a row below clears is set here first; were it already none, a copyWith that
  // ignored the argument would still pass.
  base.reservedByTxId = "holder";
  base.reservationExpiresAt = at(1700000600);
  base.reservationPriority = 5;
  base.reservationReason = "payment";
  base.statusBeforeReservation = UTXOStatus::available;
  base.spentInTxId = "spender";
  base.pluginMetadata = Value::map({{"pluginId", "token"}});

  struct Case {
    const char* name;
    BitcoinUtxo::Changes changes;
    // Edits a copy of base into the expected result, so a row names just the fields that change
    // and the comparison still covers the ones it leaves alone.
    std::function<void(BitcoinUtxo&)> expect;
  };
  const Case cases[] = {
      {"nothing given keeps everything", {}, [](BitcoinUtxo&) {}},
      {"blockHeight given as none keeps the height", {.blockHeight = std::nullopt}, [](BitcoinUtxo&) {}},
      {"blockHeight replaced", {.blockHeight = 20}, [](BitcoinUtxo& u) { u.blockHeight = 20; }},
      {"confirmations as none keeps", {.confirmations = std::nullopt}, [](BitcoinUtxo&) {}},
      {"derivationIndex replaced", {.derivationIndex = 9}, [](BitcoinUtxo& u) { u.derivationIndex = 9; }},
      {"status and updatedAt replaced",
       {.status = UTXOStatus::available, .updatedAt = at(1700000100)},
       [](BitcoinUtxo& u) {
         u.status = UTXOStatus::available;
         u.updatedAt = at(1700000100);
       }},
      {"reservedByTxId given as none clears", {.reservedByTxId = std::nullopt},
       [](BitcoinUtxo& u) { u.reservedByTxId.reset(); }},
      {"reservedByTxId replaced", {.reservedByTxId = "other"}, [](BitcoinUtxo& u) { u.reservedByTxId = "other"; }},
      {"reservationExpiresAt cleared", {.reservationExpiresAt = std::nullopt},
       [](BitcoinUtxo& u) { u.reservationExpiresAt.reset(); }},
      {"reservationPriority cleared", {.reservationPriority = std::nullopt},
       [](BitcoinUtxo& u) { u.reservationPriority.reset(); }},
      {"reservationReason cleared", {.reservationReason = std::nullopt},
       [](BitcoinUtxo& u) { u.reservationReason.reset(); }},
      {"statusBeforeReservation cleared", {.statusBeforeReservation = std::nullopt},
       [](BitcoinUtxo& u) { u.statusBeforeReservation.reset(); }},
      {"statusBeforeReservation replaced", {.statusBeforeReservation = UTXOStatus::pending},
       [](BitcoinUtxo& u) { u.statusBeforeReservation = UTXOStatus::pending; }},
      {"spentInTxId cleared", {.spentInTxId = std::nullopt}, [](BitcoinUtxo& u) { u.spentInTxId.reset(); }},
      {"pluginMetadata cleared", {.pluginMetadata = std::nullopt}, [](BitcoinUtxo& u) { u.pluginMetadata.reset(); }},
      {"pluginMetadata replaced", {.pluginMetadata = Value::map({{"pluginId", "x"}})},
       [](BitcoinUtxo& u) { u.pluginMetadata = Value::map({{"pluginId", "x"}}); }},
  };
  for (const auto& c : cases) {
    // want starts from base again for each row, so no row sees the edits of an earlier one. In the
    // row that replaces derivationIndex, want is base with 7 turned into 9, and got must match it
    // while reservedByTxId is still "holder".
    BitcoinUtxo want = base;
    c.expect(want);
    BitcoinUtxo got = base.copyWith(c.changes);
    EXPECT_TRUE(got.identical(want)) << c.name << "\n got " << got.toMap() << "\nwant " << want.toMap();
  }
}

// The new state and updatedAt are arguments of their own, outside Changes, so the table carries
// state beside changes and the loop passes one fixed time. The members that rows clear are set in
// base so that clearing them shows.
TEST(CopyWith, DeferredPayment) {
  DeferredPayment base;
  base.walletId = "w";
  base.txid = "t";
  base.heldInputs = {{"a:0", 10}};
  base.competingTxids = {"c1"};
  base.lastNetworkStatus = "SEEN_ON_NETWORK";
  base.lastNetworkStatusSource = "arc";
  base.lastCheckedAt = at(100);
  base.createdAt = at(50);
  base.updatedAt = at(60);
  base.resolvedAt = at(200);
  base.resolutionReason = "why";
  base.deadline = at(300);

  struct Case {
    const char* name;
    // std::nullopt here means keep the state, which in base is the default, outstanding; there is
    // no way to clear a state.
    std::optional<DeferredPaymentState> state;
    DeferredPayment::Changes changes;
    std::function<void(DeferredPayment&)> expect;
  };
  const Case cases[] = {
      {"only updatedAt", std::nullopt, {}, [](DeferredPayment&) {}},
      {"state replaced", DeferredPaymentState::seen, {},
       [](DeferredPayment& p) { p.state = DeferredPaymentState::seen; }},
      {"resolvedAt passed as none clears", std::nullopt, {.resolvedAt = std::nullopt},
       [](DeferredPayment& p) { p.resolvedAt.reset(); }},
      {"resolvedAt replaced", std::nullopt, {.resolvedAt = at(250)}, [](DeferredPayment& p) { p.resolvedAt = at(250); }},
      {"resolutionReason cleared", std::nullopt, {.resolutionReason = std::nullopt},
       [](DeferredPayment& p) { p.resolutionReason.reset(); }},
      {"network status fields cleared",
       std::nullopt,
       {.lastNetworkStatus = std::nullopt, .lastNetworkStatusSource = std::nullopt, .lastCheckedAt = std::nullopt},
       [](DeferredPayment& p) {
         p.lastNetworkStatus.reset();
         p.lastNetworkStatusSource.reset();
         p.lastCheckedAt.reset();
       }},
      {"deadline cleared", std::nullopt, {.deadline = std::nullopt}, [](DeferredPayment& p) { p.deadline.reset(); }},
      {"lists replaced", std::nullopt,
       {.heldInputs = std::vector<DeferredPaymentInput>{}, .competingTxids = std::vector<std::string>{"c2"}},
       [](DeferredPayment& p) {
         // A given empty list is still given: heldInputs goes from one entry to none, where
         // leaving it out would keep "a:0".
         p.heldInputs.clear();
         p.competingTxids = {"c2"};
       }},
  };
  for (const auto& c : cases) {
    DeferredPayment want = base;
    // updatedAt is set before the row's own edits because copyWith stamps it even when nothing
    // else is given, as in the first row: 60 becomes 999 and the rest stays.
    want.updatedAt = at(999);
    c.expect(want);
    EXPECT_EQ(base.copyWith(c.state, at(999), c.changes), want) << c.name;
  }
  // The overload without Changes must keep the members that Changes could clear, here resolvedAt.
  EXPECT_EQ(base.copyWith(std::nullopt, at(999)).resolvedAt, at(200));
}

// walletId and amount cannot be taken away: given as none they keep "w" and 1000. The same
// std::nullopt clears paidAt, paymentTxid, amountReceived, description, expiresAt and outputs.
TEST(CopyWith, InvoiceState) {
  InvoiceState base = InvoiceState::empty("inv");
  base.walletId = "w";
  base.amount = 1000;
  base.paidAt = at(10);
  base.paymentTxid = "tx";
  base.amountReceived = 1000;
  base.description = "coffee";
  base.expiresAt = at(20);
  base.outputs = std::vector<OutputSpecPtr>{std::make_shared<P2PKHOutputSpec>("addr", 1000)};

  struct Case {
    const char* name;
    InvoiceState::Changes changes;
    std::function<void(InvoiceState&)> expect;
  };
  const Case cases[] = {
      {"nothing given", {}, [](InvoiceState&) {}},
      {"paidAt passed as none clears", {.paidAt = std::nullopt}, [](InvoiceState& s) { s.paidAt.reset(); }},
      {"walletId passed as none keeps", {.walletId = std::nullopt}, [](InvoiceState&) {}},
      {"walletId replaced", {.walletId = "w2"}, [](InvoiceState& s) { s.walletId = "w2"; }},
      {"amount as none keeps", {.amount = std::nullopt}, [](InvoiceState&) {}},
      {"optional fields cleared",
       {.amountReceived = std::nullopt,
        .description = std::nullopt,
        .expiresAt = std::nullopt,
        .outputs = std::nullopt,
        .paymentTxid = std::nullopt},
       [](InvoiceState& s) {
         s.amountReceived.reset();
         s.description.reset();
         s.expiresAt.reset();
         s.outputs.reset();
         s.paymentTxid.reset();
       }},
  };
  for (const auto& c : cases) {
    InvoiceState want = base;
    // These three are set for each row, also the one that gives nothing, since copyWith takes them
    // outside Changes.
    want.lastModified = at(77);
    want.status = InvoiceStatus::paid;
    want.version = 4;
    c.expect(want);
    InvoiceState got = base.copyWith(at(77), InvoiceStatus::paid, 4, c.changes);
    EXPECT_EQ(got.walletId, want.walletId) << c.name;
    EXPECT_EQ(got.amount, want.amount) << c.name;
    EXPECT_EQ(got.paidAt, want.paidAt) << c.name;
    EXPECT_EQ(got.paymentTxid, want.paymentTxid) << c.name;
    EXPECT_EQ(got.amountReceived, want.amountReceived) << c.name;
    EXPECT_EQ(got.description, want.description) << c.name;
    EXPECT_EQ(got.expiresAt, want.expiresAt) << c.name;
    // The specs sit behind pointers from make_shared, and == on shared pointers compares
    // addresses, so the lists go through sameOutputSpecs instead.
    EXPECT_TRUE(sameOutputSpecs(got.outputs, want.outputs)) << c.name;
    EXPECT_EQ(got.lastModified, want.lastModified) << c.name;
    EXPECT_EQ(got.status, want.status) << c.name;
    EXPECT_EQ(got.version, want.version) << c.name;
    // No row edits invoiceId, so it is checked against the literal that base was made with.
    EXPECT_EQ(got.invoiceId, "inv") << c.name;
  }
}

// Here std::nullopt for amountReceived or txid keeps the old value, the opposite of amountReceived
// in InvoiceState::Changes, so the habit of one type must not be carried over to the other. With 5
// in base, the last row still expects 5.
TEST(CopyWith, InvoiceReadModel) {
  InvoiceReadModel base;
  base.invoiceId = "inv";
  base.amountReceived = 5;
  base.paidAt = at(10);
  base.txid = "tx";
  struct Case {
    const char* name;
    InvoiceReadModel::Changes changes;
    std::optional<BigInt> amountReceived;
    std::optional<DateTime> paidAt;
    std::optional<std::string> txid;
  };
  const Case cases[] = {
      {"none keeps", {}, 5, at(10), "tx"},
      {"given replaces", {.amountReceived = 6, .paidAt = at(11), .txid = "tx2"}, 6, at(11), "tx2"},
      {"none given as none keeps", {.amountReceived = std::nullopt, .txid = std::nullopt}, 5, at(10), "tx"},
  };
  for (const auto& c : cases) {
    InvoiceReadModel got = base.copyWith(InvoiceStatus::paid, c.changes);
    EXPECT_EQ(got.status, InvoiceStatus::paid) << c.name;
    EXPECT_EQ(got.amountReceived, c.amountReceived) << c.name;
    EXPECT_EQ(got.paidAt, c.paidAt) << c.name;
    EXPECT_EQ(got.txid, c.txid) << c.name;
    EXPECT_EQ(got.invoiceId, "inv") << c.name;
  }
}

// PaymentChannel is built from a Fields struct, so expected channels are made by editing the
// Fields that fields() returns and constructing a new channel from them. errorMessage is cleared
// through a flag, clearErrorMessage, and a given errorMessage wins over that flag.
TEST(CopyWith, PaymentChannel) {
  PaymentChannel base({.channelId = "ch",
                       .walletId = "w",
                       .clientPeerId = "peerC",
                       .serverPeerId = "peerS",
                       .clientPubKeyHex = "02ab",
                       .fundingAmountSats = 10000,
                       .lockTimeUnix = 1700000000,
                       .state = PaymentChannelState::funding,
                       .clientBalanceSats = 10000,
                       .createdAt = at(1),
                       .errorMessage = "broadcast failed"});
  struct Case {
    const char* name;
    PaymentChannel::Changes changes;
    std::function<void(PaymentChannel::Fields&)> expect;
  };
  // C++ requires designated initializers to follow the declaration order of the members, so a row
  // has to name errorMessage before clearErrorMessage and clientBalanceSats before state.
  const Case cases[] = {
      {"nothing given", {}, [](PaymentChannel::Fields&) {}},
      {"clearErrorMessage without errorMessage removes it", {.clearErrorMessage = true},
       [](PaymentChannel::Fields& f) { f.errorMessage.reset(); }},
      {"clearErrorMessage with errorMessage sets it", {.errorMessage = "new", .clearErrorMessage = true},
       [](PaymentChannel::Fields& f) { f.errorMessage = "new"; }},
      {"no clear and no errorMessage keeps it", {.clearErrorMessage = false}, [](PaymentChannel::Fields&) {}},
      {"errorMessage replaced", {.errorMessage = "other"}, [](PaymentChannel::Fields& f) { f.errorMessage = "other"; }},
      {"state and balances replaced",
       {.clientBalanceSats = 9000, .serverBalanceSats = 1000, .state = PaymentChannelState::open},
       [](PaymentChannel::Fields& f) {
         // 9000 and 1000 add up to the 10000 of fundingAmountSats, so the row moves value between
         // the two sides and leaves the total as it was.
         f.clientBalanceSats = 9000;
         f.serverBalanceSats = 1000;
         f.state = PaymentChannelState::open;
       }},
      {"an empty server key becomes none", {.serverPubKeyHex = ""}, [](PaymentChannel::Fields&) {}},
      {"server key set", {.serverPubKeyHex = "03cd"}, [](PaymentChannel::Fields& f) { f.serverPubKeyHex = "03cd"; }},
      {"funding fields and ancestors",
       {.fundingAncestorTxids = std::vector<std::string>{"p1", "p2"},
        .fundingOutputIndex = 0,
        .fundingTxId = "ftx",
        .latestSequenceNumber = 3},
       [](PaymentChannel::Fields& f) {
         f.fundingAncestorTxids = {"p1", "p2"};
         f.fundingOutputIndex = 0;
         f.fundingTxId = "ftx";
         f.latestSequenceNumber = 3;
       }},
  };
  for (const auto& c : cases) {
    // want is a copy that the row may edit; base stays as built and serves the next row. In the
    // row with the empty server key nothing is edited: base has no server key, and an empty one
    // given has to end as none too.
    PaymentChannel::Fields want = base.fields();
    c.expect(want);
    EXPECT_EQ(base.copyWith(c.changes), PaymentChannel(want)) << c.name << ": " << base.copyWith(c.changes);
  }
}

}  // namespace
}  // namespace qm::wallet
