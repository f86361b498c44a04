// Every text form of the wallet's value records in one table: these texts
// reach logs and replies, so they are kept exactly.

#include <gtest/gtest.h>

#include <sstream>

#include "platform/async/event_loop.h"
#include "wallet/model/benford.h"
#include "wallet/model/bitcoin_transaction.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/channel_timing.h"
#include "wallet/model/deferred_payment.h"
#include "wallet/model/fee_rate.h"
#include "wallet/model/invoice_output_spec.h"
#include "wallet/model/invoice_state.h"
#include "wallet/model/model_test_support.h"
#include "wallet/model/payment_channel.h"
#include "wallet/model/payment_privacy.h"
#include "wallet/model/split_transaction_status.h"
#include "wallet/model/type42_derivation.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {
namespace {

using testing::at;

// Goes through `operator<<`, so a record whose stream operator gave something other than its
// `toString` would show up in the table below. A type without that operator does not compile here.
template <class T>
std::string streamed(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// The expected type-42 texts are joined from these same two constants, so changing a key changes
// both sides of those rows together. In the P2MS row neither key is printed: they only make up the
// count `totalKeys: 2`.
constexpr const char* kTextAnchor = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr const char* kTextSender = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";

// Builds one or two samples of each record first, then lists them against their exact texts. Where
// there are two samples, one usually leaves an optional field unset and the other fills it, so
// that both spellings are held.
TEST(TextForms, Records) {
  auto loop = EventLoop::createVirtual(at(1700000000));

  // The three coins are chosen to tell the count from the balance. All three count as utxos, but
  // only the available 1500 and the pending 250 enter the balance, 1500 + 250 = 1750; the reserved
  // 4000 is left out.
  WalletStateBuilder state = WalletState::empty("w1").toBuilder();
  state.name = "Savings";
  state.version = 7;
  state.isCreated = true;
  state.putUtxo("a:0", testing::coin("a", 0, 1500, UTXOStatus::available, 10));
  state.putUtxo("b:0", testing::coin("b", 0, 250, UTXOStatus::pending));
  state.putUtxo("c:0", testing::coin("c", 0, 4000, UTXOStatus::reserved));

  // The key in the text is txid and output index, here `ab12:3`. This coin has no confirmations
  // and prints `null`, while the copy below differs only in that field and prints 6.
  BitcoinUtxo utxo = testing::coin("ab12", 3, 1500, UTXOStatus::reserved);
  BitcoinUtxo confirmed = utxo.copyWith({.confirmations = 6});

  BitcoinTransaction tx;
  tx.txid = "cd34";
  tx.status = TransactionStatus::seenOnNetwork;
  // A negative amount shows that the sign is kept: `net: -2500 sats`.
  tx.netAmount = -2500;
  // `signed` is a C++ keyword, hence the trailing underscore of the enumerator. The text must not
  // carry it: `status: signed` here and `TransactionStatus.signed` from `enumText`.
  BitcoinTransaction minedTx = tx.copyWith({.status = TransactionStatus::signed_});
  minedTx.confirmations = 2;

  // Neither state nor network status is set, so the text shows the starting state `outstanding`
  // and `status: null`. With no competing txids the whole `competing` part is absent instead of
  // being printed as an empty list. Inputs keep the order given here.
  DeferredPayment held;
  held.walletId = "w1";
  held.txid = "ef56";
  held.heldInputs = {{"a:0", 1500}, {"b:1", 20}};
  // The time passed to `copyWith` has no place in the text; only the new state and the network
  // status show up.
  DeferredPayment checked = held.copyWith(DeferredPaymentState::seen, at(1), {.lastNetworkStatus = "SEEN_ON_NETWORK"});
  // Filling this list makes the `competing: [x1, x2]` part appear, between the status and the
  // inputs.
  checked.competingTxids = {"x1", "x2"};

  // The balances add up to the funding amount, 9000 + 1000 = 10000. The wallet id is set but is
  // not part of the channel's text.
  PaymentChannel channel({.channelId = "ch1",
                          .walletId = "w1",
                          .role = PaymentChannelRole::server,
                          .fundingAmountSats = 10000,
                          .state = PaymentChannelState::open,
                          .clientBalanceSats = 9000,
                          .serverBalanceSats = 1000,
                          .latestSequenceNumber = 3});

  // Durations print as hours without padding, two-digit minutes and seconds, and six fraction
  // digits: 1800 seconds become `0:30:00.000000` and 2700 become `0:45:00.000000`.
  ChannelTiming timing{.settlementMargin = Duration::seconds(1800),
                       .minimumLifetime = Duration::seconds(2700),
                       .resendAfter = Duration::seconds(2),
                       .resendAtMost = Duration::seconds(30),
                       .confirmWithin = Duration::seconds(20)};

  // The middle argument holds hyphens and a space and must come out unchanged; it moves to the end
  // of the text, after both keys.
  Type42Derivation derivation(kTextAnchor, "2-3241645161d8-a b", kTextSender);
  // The extra bytes are written as lower-case hex behind the first key and a slash, `/ab01`. The
  // derivation above has none, and its text has no slash either.
  Type42Derivation withContext(kTextAnchor, "1-x", kTextSender, Bytes{0xab, 0x01});
  // The text is the address, an arrow and the derivation's own text. The 4 does not appear in it.
  Type42Destination destination("1Dest", derivation, 4);

  // Both sides are owned strings, so the comparison is by content and no row depends on a
  // temporary record that is gone by then.
  struct Case {
    std::string got;
    std::string want;
  };
  // All rows are evaluated before the first comparison, so an exception while making one text ends
  // the test with nothing compared. `state.build()` is called in two rows, which also needs the
  // builder to give the same state twice.
  const Case cases[] = {
      {state.build().toString(),
       "WalletState(walletId: w1, name: Savings, version: 7, isCreated: true, utxos: 3, balance: 1750 sats)"},
      {streamed(state.build()),
       "WalletState(walletId: w1, name: Savings, version: 7, isCreated: true, utxos: 3, balance: 1750 sats)"},
      {enumText(WalletType::xpriv), "WalletType.xpriv"},
      {enumText(BalanceBucket::unconfirmed), "BalanceBucket.unconfirmed"},
      {utxo.toString(),
       "BitcoinUtxo(key: ab12:3, value: 1500 sats, status: reserved, address: 1BitcoinEaterAddressDontSendf59kuE, "
       "confirmations: null)"},
      {streamed(confirmed),
       "BitcoinUtxo(key: ab12:3, value: 1500 sats, status: reserved, address: 1BitcoinEaterAddressDontSendf59kuE, "
       "confirmations: 6)"},
      {enumText(UTXOStatus::voided), "UTXOStatus.voided"},
      {enumText(BitcoinScriptType::opReturn), "BitcoinScriptType.opReturn"},
      {enumText(TransactionStatus::seenOnNetwork), "TransactionStatus.seenOnNetwork"},
      {enumText(TransactionStatus::signed_), "TransactionStatus.signed"},
      {tx.toString(), "BitcoinTransaction(txid: cd34, status: seenOnNetwork, net: -2500 sats, confirmations: null)"},
      {streamed(minedTx), "BitcoinTransaction(txid: cd34, status: signed, net: -2500 sats, confirmations: 2)"},
      {(FeeRate{100, 1000}).toString(), "100 sat/1000 bytes"},
      {streamed(FeeRate{1, 1}), "1 sat/1 bytes"},
      {held.toString(), "DeferredPayment(w1, ef56, outstanding, status: null, inputs: [a:0 (1500 sat), b:1 (20 sat)])"},
      {streamed(checked),
       "DeferredPayment(w1, ef56, seen, status: SEEN_ON_NETWORK, competing: [x1, x2], inputs: [a:0 (1500 sat), b:1 "
       "(20 sat)])"},
      {streamed(DeferredPaymentInput{"a:0", 0}), "a:0 (0 sat)"},
      {enumText(DeferredPaymentState::reclaimed), "DeferredPaymentState.reclaimed"},
      {enumText(DeferredPaymentNetworkSource::arc), "DeferredPaymentNetworkSource.arc"},
      {enumText(InvoiceStatus::cancelled), "InvoiceStatus.cancelled"},
      {channel.toString(),
       "PaymentChannel(id: ch1, role: server, state: open, funding: 10000 sats, balances: client=9000 server=1000, "
       "seq: 3)"},
      {enumText(PaymentChannelRole::client), "PaymentChannelRole.client"},
      {enumText(PaymentChannelState::negotiating), "PaymentChannelState.negotiating"},
      {enumText(ChannelStatus::refundSigned), "ChannelStatus.refundSigned"},
      {enumText(ChannelRole::server), "ChannelRole.server"},
      {streamed(timing),
       "ChannelTiming(settlementMargin: 0:30:00.000000, minimumLifetime: 0:45:00.000000, resendAfter: "
       "0:00:02.000000, resendAtMost: 0:00:30.000000, confirmWithin: 0:00:20.000000)"},
      {P2PKHOutputSpec("1Addr", 1000, "rent").toString(), "P2PKHOutputSpec(address: 1Addr, amount: 1000, label: rent)"},
      {streamed(P2PKHOutputSpec("1Addr", 1000)), "P2PKHOutputSpec(address: 1Addr, amount: 1000, label: null)"},
      {P2MSOutputSpec({kTextAnchor, kTextSender}, 1, 600).toString(),
       "P2MSOutputSpec(threshold: 1, totalKeys: 2, amount: 600, label: null)"},
      {OPReturnOutputSpec(std::vector<Bytes>{{1, 2, 3}, {4}}, true, "memo").toString(),
       "OPReturnOutputSpec(chunks: 2, totalBytes: 4, separateOutputs: true, label: memo)"},
      {OPReturnOutputSpec(std::vector<Bytes>{{1}}).toString(),
       "OPReturnOutputSpec(chunks: 1, totalBytes: 1, separateOutputs: false, label: null)"},
      {PluginOutputSpec("token", "p2pkh-token", Value::emptyMap(), 1, "t").toString(),
       "PluginOutputSpec(pluginId: token, pluginScriptType: p2pkh-token, amount: 1, label: t)"},
      {HodlockerOutputSpec("1Owner", 850000, 5000, "ignored").toString(),
       "HodlockerOutputSpec(5000 sats to 1Owner until 850000)"},
      {derivation.toString(), std::string("type-42(") + kTextAnchor + ", " + kTextSender + ", 2-3241645161d8-a b)"},
      {streamed(withContext), std::string("type-42(") + kTextAnchor + "/ab01, " + kTextSender + ", 1-x)"},
      {streamed(destination), std::string("1Dest <- type-42(") + kTextAnchor + ", " + kTextSender + ", 2-3241645161d8-a b)"},
      {PaymentPrivacy{}.toString(),
       "PaymentPrivacy({maxChangeParts: 1, randomChangeParts: false, minChangePartSats: 1000, spreadInputs: false, "
       "maxInputs: 6})"},
      {streamed(PaymentPrivacy{.maxChangeParts = 3, .randomChangeParts = true, .spreadInputs = true, .maxInputs = 9}),
       "PaymentPrivacy({maxChangeParts: 3, randomChangeParts: true, minChangePartSats: 1000, spreadInputs: true, "
       "maxInputs: 9})"},
      {enumText(SplitTransactionStatus::notBroadcast), "SplitTransactionStatus.notBroadcast"},
  };
  // EXPECT and not ASSERT, so one changed text does not hide the others. Rows have no name; the
  // printed strings tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace qm::wallet
