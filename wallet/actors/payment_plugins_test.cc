// Script plugins in payments, with a test plugin registered on the loop: a
// payment is a plugin transaction only when a registered plugin lists the
// output's action; the plugin then builds and signs the whole transaction
// and it travels as a BEEF without proofs. Otherwise the plugin only locks
// its output inside an ordinary payment.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/templates.h"
#include "wallet/actors/payment_unlock_test_support.h"
#include "wallet/model/beef.h"
#include "wallet/model/plugin_registry.h"

namespace qm::wallet::testing {
namespace payment_plugins_test_detail {

// The script of the test plugin's outputs.
bsv::Script tokenScript() { return qm::testing::RegtestChain::key(20).lockingScript(); }

// Locks to one fixed script, so the tests can recognise a token output by comparing scripts,
// whether the plugin or the ordinary payment wrote it.
class TokenLock final : public LockingScriptBuilder {
 public:
  bsv::Script lockingScript() const override { return tokenScript(); }
};

// Builds a one-satoshi token output and returns the rest, less a fee of 1
// satoshi a byte on a generous size, to the first funding coin's script.
class TokenTestPlugin final : public TransactionBuilderPlugin {
 public:
  // Also the name that TearDown unregisters, so changing it in a test would leave the plugin in
  // the registry.
  std::string id = "tok";
  // "create" and "spend" are the listed actions; the tests use "melt" as one that is not.
  std::vector<std::string> actions{"create", "spend"};
  // A wallet in these tests holds one coin, so 1 means no provisioning and any higher value forces
  // it.
  std::int64_t funding = 1;
  // Decides whether bare multisig and P2PK coins may fund the payment.
  bool anyOutput = true;
  bool valid = true;  // validateTransactionStructure's answer when the token output is there
  std::optional<std::string> failActions;  // supportedActions throws this

  std::string pluginId() const override { return id; }
  std::optional<std::string> identifyScript(const bsv::Script& script) const override {
    if (script == tokenScript()) return std::string("token");
    return std::nullopt;
  }
  std::optional<Value> extractMetadata(const bsv::Script&) const override { return std::nullopt; }
  std::shared_ptr<const LockingScriptBuilder> createLockBuilder(const PluginOutputSpec&) const override {
    return std::make_shared<TokenLock>();
  }
  // Throws on request, to show how the payment reports a plugin that fails before it builds
  // anything.
  std::vector<std::string> supportedActions() const override {
    if (failActions) throw StateError(*failActions);
    return actions;
  }
  std::int64_t fundingUtxoCount(const std::string&) const override { return funding; }
  bool canSpendAnyOutput() const override { return anyOutput; }

  // Spends every funding input in the order received, which lets the tests match input i to
  // earmark i. It needs at least one input, and the total must cover the token satoshi and the
  // fee, because the change is computed unsigned.
  Future<TransactionBuilderResult> buildTransaction(PluginTransactionRequest request) override {
    bsv::Transaction tx;
    std::uint64_t total = 0;
    for (const PluginFundingInput& input : request.fundingInputs) {
      bsv::TxInput in;
      in.prevout.txid = bsv::hashFromDisplayHex(input.utxo.txid);
      in.prevout.index = static_cast<std::uint32_t>(input.utxo.vout);
      tx.inputs.push_back(in);
      total += static_cast<std::uint64_t>(input.utxo.satoshis.toInt64());
    }
    tx.outputs.push_back(bsv::TxOutput{1, tokenScript()});
    // One input gives 350 satoshis and three give 650. A 50000-satoshi coin therefore returns
    // 50000 - 1 - 350 = 49649.
    const std::uint64_t fee = 200 + 150 * request.fundingInputs.size();
    tx.outputs.push_back(bsv::TxOutput{total - 1 - fee, request.fundingInputs.front().lockingScript});
    // Signing starts only after all inputs and outputs are in place, since the signatures commit
    // to them. Filling in one input's unlocking script does not disturb the signatures of the
    // others.
    for (std::size_t i = 0; i < request.fundingInputs.size(); ++i) {
      const PluginFundingInput& input = request.fundingInputs[i];
      auto unlocker = input.newUnlocker();
      request.signer->sign(tx, bsv::TxOutput{static_cast<std::uint64_t>(input.utxo.satoshis.toInt64()),
                                             input.lockingScript},
                           i, *unlocker);
      tx.inputs[i].unlockingScript = unlocker->script();
    }
    return makeReadyFuture(TransactionBuilderResult{tx});
  }
  // The action is ignored. Setting `valid` to false makes a correctly built transaction fail,
  // which is how the tests reach the failure after provisioning.
  bool validateTransactionStructure(const bsv::Transaction& tx, const std::string&) const override {
    return valid && !tx.outputs.empty() && tx.outputs[0].lockingScript == tokenScript();
  }
};

// Adds a registered test plugin to the payment rig. Tests change the plugin's fields around a
// payment and put them back straight after it, because one plugin object serves all cases of a
// table.
class PaymentPluginsTest : public PaymentLockRig {
 protected:
  void SetUp() override {
    PaymentLockRig::SetUp();
    // A new plugin for each test, so settings do not leak from one test to the next.
    plugin = std::make_shared<TokenTestPlugin>();
    PluginRegistry::instance().registerPlugin(plugin);
  }
  // The registry is shared by the whole process, so an entry left behind would be seen by later
  // tests.
  void TearDown() override { PluginRegistry::instance().unregister("tok"); }

  // A wallet funded with one coin of `satoshis` whose source transaction
  // the read model holds as a row of the wallet (unless `withSourceRow` is
  // false). The coin's key.
  std::string fundedWithSourceRow(const std::string& walletId, std::int64_t satoshis, bool withSourceRow = true) {
    const std::string own = newWallet(walletId);
    // The key has the form "txid:vout".
    const std::string key = fundScript(walletId, own, bsv::Address::fromString(own).lockingScript(), satoshis);
    const std::string txid = key.substr(0, key.find(':'));
    // Provisioning looks up the coin's source transaction in storage. Leaving the row out produces
    // the case where that lookup fails.
    if (withSourceRow) {
      const bsv::Transaction* source = chain.transaction(txid);
      EXPECT_NE(source, nullptr);
      if (source != nullptr) {
        run(readModel->storeTransaction(
            walletId, BitcoinTransaction::fromSvTransaction(BigInt(0), BigInt(satoshis), {own}, {}, *source, walletId)));
      }
    }
    return key;
  }
  // The txids of the deferred spends cancelled since mail `from`, in order,
  // and whether the reservation was released after the last of them.
  std::pair<std::vector<std::string>, bool> undoneSince(std::size_t from) const {
    std::vector<std::string> cancelled;
    bool releasedAfter = false;
    for (std::size_t i = from; i < managerMail->size(); ++i) {
      const auto& mail = (*managerMail)[i];
      // Cancellations are collected in the order they were sent, which is what the undo test
      // compares.
      if (auto cancel = std::dynamic_pointer_cast<const CancelDeferredSpendCommand>(mail.command)) {
        cancelled.push_back(cancel->txid);
        // Every further cancellation clears the flag, so a release counts only when it follows the
        // last one. Release, cancel gives false; cancel, release gives true.
        releasedAfter = false;
      } else if (mail.what == "ReleaseUTXOsCommand") {
        releasedAfter = true;
      }
    }
    return {cancelled, releasedAfter};
  }
  // The txids recorded since mail `from`, in order, by purpose.
  std::vector<std::pair<std::string, std::string>> recordedSince(std::size_t from) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = from; i < managerMail->size(); ++i) {
      // Reads the commands sent to the manager, not the stored rows, so the order is the order of
      // sending.
      if (auto r = std::dynamic_pointer_cast<const RecordOutgoingTransactionCommand>((*managerMail)[i].command)) {
        out.emplace_back(r->purpose, r->txid);
      }
    }
    return out;
  }

  // Sends one payment, runs the loop until it is idle and expects exactly one reply. Null is
  // returned when none arrived, so callers assert the reply before using it.
  std::shared_ptr<const BEEFPaymentResponse> pay(const std::string& walletId, std::vector<OutputSpecPtr> outputs) {
    const std::size_t before = payerReplies->size();
    payments->tell(std::make_shared<PayInvoiceMessage>(PayInvoiceMessageFields{
                       .walletId = walletId, .invoiceId = "inv-" + walletId, .outputSpecs = std::move(outputs)}),
                   payer);
    idle();
    EXPECT_EQ(payerReplies->size(), before + 1);
    return payerReplies->size() > before ? payerReplies->back() : nullptr;
  }
  // Without an action the parameters are an empty map, so the key is absent and not merely empty.
  // The output is always worth 1 satoshi.
  static OutputSpecPtr tokenSpec(const std::string& pluginId, std::optional<std::string> action) {
    Value params = action ? Value::map({{"action", *action}}) : Value::emptyMap();
    return std::make_shared<PluginOutputSpec>(pluginId, "token", params, BigInt(1));
  }

  std::shared_ptr<TokenTestPlugin> plugin;
};

// Runs one payment per row, each in a wallet of its own, and tells the two ways of paying apart by
// the shape of the package.
TEST_F(PaymentPluginsTest, APluginBuildsThePaymentOnlyForAnActionItLists) {
  struct Case {
    std::string name;
    OutputSpecPtr spec;
    std::optional<std::string> failActions;
    bool pluginTransaction;
    std::string error;  // empty: paid
  };
  // The two failing rows differ in where they stop. The unregistered plugin is passed on to the
  // ordinary payment, which cannot build its output. The throwing plugin already fails while the
  // payment is being classified.
  const Case cases[] = {
      {"a listed action", tokenSpec("tok", "create"), std::nullopt, true, ""},
      {"the other listed action", tokenSpec("tok", "spend"), std::nullopt, true, ""},
      {"an action the plugin does not list", tokenSpec("tok", "melt"), std::nullopt, false, ""},
      {"no action", tokenSpec("tok", std::nullopt), std::nullopt, false, ""},
      {"an unregistered plugin", tokenSpec("ghost", "create"), std::nullopt, false,
       "Failed to build payment transaction: Invalid argument(s): No plugin registered for \"ghost\""},
      {"a plugin failing to list its actions", tokenSpec("tok", "create"), "boom", false,
       "Plugin \"tok\" failed while reading its supported actions: Bad state: boom"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string walletId = "p" + std::to_string(++n);
    const std::string own = newWallet(walletId);
    // One coin of 50000 satoshis covers the token output and the fee either way, so the amount
    // never decides a case.
    const std::string funded = fundScript(walletId, own, bsv::Address::fromString(own).lockingScript(), 50000);
    plugin->failActions = c.failActions;
    const auto reply = pay(walletId, {c.spec});
    // Reset before the assertions, as a failing row jumps to the next one with `continue`.
    plugin->failActions.reset();
    ASSERT_TRUE(reply);
    if (!c.error.empty()) {
      EXPECT_FALSE(reply->success);
      EXPECT_EQ(reply->error, c.error);
      continue;
    }
    ASSERT_TRUE(reply->success) << reply->error.value_or("");
    const BEEF beef = BEEF::parse(reply->beef);
    // The payment is the last transaction in both kinds of package, since parents come first.
    const bsv::Transaction tx = bsv::Transaction::fromBytes(beef.transactions.back());
    EXPECT_EQ(tx.txid(), reply->txid);
    std::uint64_t toToken = 0;
    for (const auto& out : tx.outputs) {
      // Summed over all outputs, because an ordinary payment does not promise a position for the
      // token output.
      if (out.lockingScript == tokenScript()) toToken += out.satoshis;
    }
    EXPECT_EQ(toToken, 1u);
    // The spent output is taken from the test chain, so the signature is checked against what was
    // really funded and not against what the wallet believes.
    const bsv::Transaction* parent = chain.transaction(tx.inputs[0].prevout.txidHex());
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(bsv::verifySpend(tx, 0, parent->outputs[tx.inputs[0].prevout.index]), bsv::ScriptError::kOk);
    if (c.pluginTransaction) {
      // Exactly 01 00 BE EF, no BUMPs, one transaction, its bytes, no BUMP.
      Bytes expected{0x01, 0x00, 0xBE, 0xEF, 0x00, 0x01};
      const Bytes raw = tx.serialize();
      expected.insert(expected.end(), raw.begin(), raw.end());
      expected.push_back(0x00);
      EXPECT_EQ(reply->beef, expected);
      EXPECT_EQ(reply->ancestorCount, 0);
      EXPECT_EQ(tx.outputs[0].lockingScript, tokenScript());
    } else {
      // An ordinary payment carries the funding transaction as well: one ancestor and the payment
      // make two.
      EXPECT_EQ(beef.transactions.size(), 2u);
      EXPECT_EQ(reply->ancestorCount, 1);
    }
    EXPECT_EQ(tx.inputs[0].prevout.txidHex() + ":" + std::to_string(tx.inputs[0].prevout.index), funded);
    // Both kinds end up held as a deferred payment under the same purpose.
    const auto held = run(readModel->getDeferredPayment(walletId, reply->txid));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->purpose, "invoice-payment");
  }
}

// The same P2PK coin is paid from twice, changing only what the plugin says it can spend. Success
// is proved by running the scripts, refusal by an error that names the coins left out.
TEST_F(PaymentPluginsTest, BareMultisigAndP2pkCoinsFundOnlyAPluginThatSpendsEveryKind) {
  struct Case {
    std::string name;
    bool anyOutput;
    std::string errorStart;  // empty: paid
  };
  const Case cases[] = {
      {"a plugin that spends every kind", true, ""},
      {"a plugin that spends only P2PKH",
       false, "Insufficient funds: need 1 satoshis and the fee of the transaction, have no spendable coin"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string walletId = "k" + std::to_string(++n);
    EXPECT_TRUE(createWallet(walletId));
    // The public key is requested along with the address because a P2PK script contains the key
    // itself, not its hash.
    command(walletId, std::make_shared<GenerateAddressCommand>(walletId, GenerateAddressFields{.includePublicKey = true}));
    const auto generated = inbox.of<AddressGeneratedResponse>().back();
    ASSERT_TRUE(generated->publicKeyHex);
    const std::string funded =
        fundScript(walletId, generated->address, bsv::p2pkLockingScript(bsv::fromHex(*generated->publicKeyHex)), 40000);
    // With false, the wallet's single coin is filtered out and the payment has nothing left to
    // spend.
    plugin->anyOutput = c.anyOutput;
    const auto reply = pay(walletId, {tokenSpec("tok", "create")});
    plugin->anyOutput = true;
    ASSERT_TRUE(reply);
    if (!c.errorStart.empty()) {
      EXPECT_FALSE(reply->success);
      const std::string error = reply->error.value_or("");
      EXPECT_EQ(error.substr(0, c.errorStart.size()), c.errorStart) << error;
      // The amount and the number of excluded coins must be in the message, so a payer can tell
      // this from an empty wallet.
      EXPECT_NE(error.find("(40000 satoshis in 1 bare multisig or P2PK UTXO(s) cannot fund a plugin transaction)"),
                std::string::npos)
          << error;
      continue;
    }
    ASSERT_TRUE(reply->success) << reply->error.value_or("");
    const bsv::Transaction tx = bsv::Transaction::fromBytes(BEEF::parse(reply->beef).transactions.back());
    EXPECT_EQ(tx.inputs[0].prevout.txidHex() + ":" + std::to_string(tx.inputs[0].prevout.index), funded);
    const bsv::Transaction* parent = chain.transaction(tx.inputs[0].prevout.txidHex());
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(bsv::verifySpend(tx, 0, parent->outputs[tx.inputs[0].prevout.index]), bsv::ScriptError::kOk);
  }
}

// Follows the whole chain from the selected coin through the split and the earmarks to the
// payment: values, scripts, signatures, package bytes and the order of recording.
TEST_F(PaymentPluginsTest, APluginNeedingMoreFundingCoinsIsFundedByEarmarksOfOneSplit) {
  // At 50 satoshis per 1,000 bytes: a one-input split of n P2PKH outputs is
  // 158 + 34n bytes, an earmark (one input, two outputs) 226 bytes, 12
  // satoshis.
  struct Case {
    std::string name;
    std::int64_t needed;
    std::int64_t coin;
    std::int64_t share;  // each split output: (coin - split fee) / needed, rounded down
    std::int64_t funding;  // output 1 of each earmark: share - 546 - 12
  };
  // For two, the split has 226 bytes and costs 12, so the share is 24994 and the funding 24436.
  // For three, it has 260 bytes and costs 13, so the share is 16662 and the funding 16104.
  const Case cases[] = {
      {"two funding coins from one selected", 2, 50000, (50000 - 12) / 2, (50000 - 12) / 2 - 546 - 12},
      {"three, the split's remainder left to its fee", 3, 50000, (50000 - 13) / 3, (50000 - 13) / 3 - 546 - 12},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string walletId = "v" + std::to_string(++n);
    const std::string coinKey = fundedWithSourceRow(walletId, c.coin);
    // The first 64 characters of the key are the txid in hex. The coin sits at output 0 of its
    // source transaction.
    const std::string own = run(readModel->getUTXO(walletId, coinKey.substr(0, 64), 0))->address;
    const bsv::Script ownScript = bsv::Address::fromString(own).lockingScript();
    plugin->funding = c.needed;
    // Taken after funding, so that only the mail of this payment is examined.
    const std::size_t mailBefore = managerMail->size();
    const auto reply = pay(walletId, {tokenSpec("tok", "create")});
    plugin->funding = 1;
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->success) << reply->error.value_or("");
    EXPECT_EQ(reply->ancestorCount, 0);
    EXPECT_EQ(reply->changeAmount, BigInt(0));

    // The package: the split, each earmark, the plugin's transaction, none
    // with a proof.
    const BEEF beef = BEEF::parse(reply->beef);
    // One split, one earmark per funding coin and the payment: 4 transactions for two coins, 5 for
    // three.
    ASSERT_EQ(beef.transactions.size(), static_cast<std::size_t>(c.needed + 2));
    std::vector<bsv::Transaction> txs;
    // A single byte holds the count here because it stays far below 0xfd, where the longer form
    // begins.
    Bytes expected{0x01, 0x00, 0xBE, 0xEF, 0x00, static_cast<std::uint8_t>(c.needed + 2)};
    for (const Bytes& raw : beef.transactions) {
      txs.push_back(bsv::Transaction::fromBytes(raw));
      // Rebuilding the package from its parsed transactions and comparing all bytes shows that
      // each one is followed by 00 and that nothing else is in between.
      expected.insert(expected.end(), raw.begin(), raw.end());
      expected.push_back(0x00);
    }
    EXPECT_EQ(reply->beef, expected);
    const bsv::Transaction& split = txs.front();
    const bsv::Transaction& paid = txs.back();
    EXPECT_EQ(paid.txid(), reply->txid);

    ASSERT_EQ(split.inputs.size(), 1u);
    EXPECT_EQ(split.inputs[0].prevout.txidHex() + ":" + std::to_string(split.inputs[0].prevout.index), coinKey);
    const bsv::Transaction* source = chain.transaction(coinKey.substr(0, 64));
    ASSERT_NE(source, nullptr);
    // The split spends a coin that is on the chain; the transactions after it are checked against
    // outputs found in the package itself.
    EXPECT_EQ(bsv::verifySpend(split, 0, source->outputs[0]), bsv::ScriptError::kOk);
    ASSERT_EQ(split.outputs.size(), static_cast<std::size_t>(c.needed));
    for (const bsv::TxOutput& out : split.outputs) {
      EXPECT_EQ(out.satoshis, static_cast<std::uint64_t>(c.share));
      EXPECT_EQ(out.lockingScript, ownScript);
    }
    ASSERT_EQ(paid.inputs.size(), static_cast<std::size_t>(c.needed));
    for (std::int64_t i = 0; i < c.needed; ++i) {
      // Index 0 is the split, so earmark i is at i + 1.
      const bsv::Transaction& earmark = txs[static_cast<std::size_t>(i + 1)];
      SCOPED_TRACE("earmark " + std::to_string(i));
      ASSERT_EQ(earmark.inputs.size(), 1u);
      EXPECT_EQ(earmark.inputs[0].prevout.txidHex(), split.txid());
      EXPECT_EQ(earmark.inputs[0].prevout.index, static_cast<std::uint32_t>(i));
      EXPECT_EQ(bsv::verifySpend(earmark, 0, split.outputs[static_cast<std::size_t>(i)]), bsv::ScriptError::kOk);
      ASSERT_EQ(earmark.outputs.size(), 2u);
      EXPECT_EQ(earmark.outputs[0].satoshis, 546u);
      EXPECT_EQ(earmark.outputs[1].satoshis, static_cast<std::uint64_t>(c.funding));
      EXPECT_EQ(earmark.outputs[0].lockingScript, ownScript);
      EXPECT_EQ(earmark.outputs[1].lockingScript, ownScript);
      // The plugin is funded by output 1 of each earmark, in order.
      const auto& input = paid.inputs[static_cast<std::size_t>(i)];
      EXPECT_EQ(input.prevout.txidHex(), earmark.txid());
      EXPECT_EQ(input.prevout.index, 1u);
      EXPECT_EQ(bsv::verifySpend(paid, static_cast<std::size_t>(i), earmark.outputs[1]), bsv::ScriptError::kOk);
    }

    // Recorded parents first, each held by what spends it.
    const auto recorded = recordedSince(mailBefore);
    ASSERT_EQ(recorded.size(), static_cast<std::size_t>(c.needed + 2));
    // The recorded order must be the same as the package order, so txs[i] serves both checks.
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      const std::string purpose = i == 0 ? "provisioning-split"
                                  : i + 1 == recorded.size() ? "invoice-payment"
                                                             : "provisioning-earmark";
      EXPECT_EQ(recorded[i], std::make_pair(purpose, txs[i].txid()));
      // Every transaction of the payment is held on its own, which is what allows each to be
      // cancelled separately when something fails.
      const auto held = run(readModel->getDeferredPayment(walletId, txs[i].txid()));
      ASSERT_TRUE(held) << purpose;
      EXPECT_EQ(held->purpose, purpose);
    }
    // A payment that succeeds must not cancel any of its own records.
    EXPECT_EQ(undoneSince(mailBefore).first, std::vector<std::string>{});
  }
}

// Stops the payment at four different points and checks that exactly what had been recorded is
// cancelled, children before parents, and that the selected coin can be used again.
TEST_F(PaymentPluginsTest, AFailedProvisioningIsUndoneLastRecordedFirst) {
  struct Case {
    std::string name;
    std::int64_t coin;
    bool withSourceRow;
    bool refuseSecondEarmark;
    bool pluginValid;
    std::string error;  // "<coin>" stands for the coin's txid
    std::vector<std::string> cancelled;  // "split", "earmark 0", "earmark 1"
  };
  // The first two rows fail before anything is signed, so there is nothing to cancel. In the
  // second, (1100 - 12) / 2 = 544 does not even cover the earmark. The third stops halfway through
  // recording, and the fourth after both earmarks were recorded.
  const Case cases[] = {
      {"the coin's source transaction unknown", 50000, false, false, true,
       "Internal error: Bad state: Cannot resolve source TX <coin> for auto-provisioning", {}},
      {"a coin too small for two earmarks and their fees", 1100, true, false, true,
       "Internal error: Bad state: UTXO <coin>:0 of 1100 satoshis is too small to provision 2 funding UTXOs: each "
       "split output of 544 satoshis must cover the 546-satoshi earmark, its 12-satoshi fee and at least 1 satoshi "
       "of funding",
       {}},
      {"the wallet refusing the second earmark", 50000, true, true, true,
       "Internal error: RecordingRefused: refused on purpose", {"earmark 0", "split"}},
      {"the plugin's transaction failing its own check", 50000, true, false, false,
       "Internal error: Bad state: Plugin transaction structure validation failed",
       {"earmark 1", "earmark 0", "split"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string walletId = "u" + std::to_string(++n);
    const std::string coinKey = fundedWithSourceRow(walletId, c.coin, c.withSourceRow);
    const std::string coinTxid = coinKey.substr(0, 64);
    *intercept = [c, walletId](const WalletCommand& command, const runtime::ActorRefPtr& sender) {
      // Watches for one particular command, the record of the second earmark, and recognises it by
      // its recipient label.
      const auto* record = dynamic_cast<const RecordOutgoingTransactionCommand*>(&command);
      if (!c.refuseSecondEarmark || record == nullptr ||
          record->recipientAddresses != std::vector<std::string>{"self:earmark-1"}) {
        // False lets the command go on to the wallet as usual.
        return false;
      }
      if (sender) {
        // The interceptor has to answer in the wallet's place, since the payment is waiting for a
        // reply to this command.
        sender->tell(std::make_shared<WalletCommandFailed>(WalletCommandFailedReplyFields{
            .walletId = walletId, .request = "RecordOutgoingTransactionCommand", .error = "refused on purpose"}));
      }
      return true;
    };
    // The wallet has one coin, so asking for two forces provisioning in every row.
    plugin->funding = 2;
    plugin->valid = c.pluginValid;
    const std::size_t mailBefore = managerMail->size();
    const auto reply = pay(walletId, {tokenSpec("tok", "create")});
    plugin->funding = 1;
    plugin->valid = true;
    *intercept = nullptr;
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->success);
    std::string error = c.error;
    // The txid is known only at run time, so the placeholder of 6 characters is replaced now.
    if (const std::size_t at = error.find("<coin>"); at != std::string::npos) error.replace(at, 6, coinTxid);
    EXPECT_EQ(reply->error.value_or(""), error);

    // What was recorded, by the names of the table.
    std::map<std::string, std::string> named;
    for (const auto& [purpose, txid] : recordedSince(mailBefore)) {
      if (purpose == "provisioning-split") named[txid] = "split";
      // The right side is evaluated before the new entry is made. With only the split in the map
      // the size is 1, giving "earmark 0"; the next one gets "earmark 1".
      if (purpose == "provisioning-earmark") named[txid] = "earmark " + std::to_string(named.size() - 1);
    }
    const auto [cancelledTxids, releasedLast] = undoneSince(mailBefore);
    std::vector<std::string> cancelled;
    // An unknown txid is kept as it is, so an unexpected cancellation shows up in the comparison
    // instead of being dropped.
    for (const std::string& txid : cancelledTxids) cancelled.push_back(named.count(txid) ? named[txid] : txid);
    EXPECT_EQ(cancelled, c.cancelled);
    // The reservation may be released only after the last cancellation, and it must be released
    // even when nothing was recorded.
    EXPECT_TRUE(releasedLast);
    const auto coin = run(readModel->getUTXO(walletId, coinTxid, 0));
    ASSERT_TRUE(coin);
    // Checked in the read model, so the undo has to have reached the stored coin and not just been
    // requested.
    EXPECT_EQ(coin->status, UTXOStatus::available);
  }
}

}  // namespace payment_plugins_test_detail
}  // namespace qm::wallet::testing
