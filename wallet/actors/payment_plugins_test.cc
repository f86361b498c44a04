// Script plugins in payments, with a test plugin registered on the loop: a
// payment is a plugin transaction only when a registered plugin lists the
// output's action; the plugin then builds and signs the whole transaction
// and it travels as a BEEF without proofs. Otherwise the plugin only locks
// its output inside an ordinary payment.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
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

class TokenLock final : public LockingScriptBuilder {
 public:
  bsv::Script lockingScript() const override { return tokenScript(); }
};

// Builds a one-satoshi token output and returns the rest, less a fee of 1
// satoshi a byte on a generous size, to the first funding coin's script.
class TokenTestPlugin final : public TransactionBuilderPlugin {
 public:
  std::string id = "tok";
  std::vector<std::string> actions{"create", "spend"};
  std::int64_t funding = 1;
  bool anyOutput = true;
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
  std::vector<std::string> supportedActions() const override {
    if (failActions) throw StateError(*failActions);
    return actions;
  }
  std::int64_t fundingUtxoCount(const std::string&) const override { return funding; }
  bool canSpendAnyOutput() const override { return anyOutput; }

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
    const std::uint64_t fee = 200 + 150 * request.fundingInputs.size();
    tx.outputs.push_back(bsv::TxOutput{total - 1 - fee, request.fundingInputs.front().lockingScript});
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
  bool validateTransactionStructure(const bsv::Transaction& tx, const std::string&) const override {
    return !tx.outputs.empty() && tx.outputs[0].lockingScript == tokenScript();
  }
};

class PaymentPluginsTest : public PaymentLockRig {
 protected:
  void SetUp() override {
    PaymentLockRig::SetUp();
    plugin = std::make_shared<TokenTestPlugin>();
    PluginRegistry::instance().registerPlugin(plugin);
  }
  void TearDown() override { PluginRegistry::instance().unregister("tok"); }

  std::shared_ptr<const BEEFPaymentResponse> pay(const std::string& walletId, std::vector<OutputSpecPtr> outputs) {
    const std::size_t before = payerReplies->size();
    payments->tell(std::make_shared<PayInvoiceMessage>(PayInvoiceMessageFields{
                       .walletId = walletId, .invoiceId = "inv-" + walletId, .outputSpecs = std::move(outputs)}),
                   payer);
    idle();
    EXPECT_EQ(payerReplies->size(), before + 1);
    return payerReplies->size() > before ? payerReplies->back() : nullptr;
  }
  static OutputSpecPtr tokenSpec(const std::string& pluginId, std::optional<std::string> action) {
    Value params = action ? Value::map({{"action", *action}}) : Value::emptyMap();
    return std::make_shared<PluginOutputSpec>(pluginId, "token", params, BigInt(1));
  }

  std::shared_ptr<TokenTestPlugin> plugin;
};

TEST_F(PaymentPluginsTest, APluginBuildsThePaymentOnlyForAnActionItLists) {
  struct Case {
    std::string name;
    OutputSpecPtr spec;
    std::optional<std::string> failActions;
    bool pluginTransaction;
    std::string error;  // empty: paid
  };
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
    const std::string funded = fundScript(walletId, own, bsv::Address::fromString(own).lockingScript(), 50000);
    plugin->failActions = c.failActions;
    const auto reply = pay(walletId, {c.spec});
    plugin->failActions.reset();
    ASSERT_TRUE(reply);
    if (!c.error.empty()) {
      EXPECT_FALSE(reply->success);
      EXPECT_EQ(reply->error, c.error);
      continue;
    }
    ASSERT_TRUE(reply->success) << reply->error.value_or("");
    const BEEF beef = BEEF::parse(reply->beef);
    const bsv::Transaction tx = bsv::Transaction::fromBytes(beef.transactions.back());
    EXPECT_EQ(tx.txid(), reply->txid);
    std::uint64_t toToken = 0;
    for (const auto& out : tx.outputs) {
      if (out.lockingScript == tokenScript()) toToken += out.satoshis;
    }
    EXPECT_EQ(toToken, 1u);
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
      EXPECT_EQ(beef.transactions.size(), 2u);
      EXPECT_EQ(reply->ancestorCount, 1);
    }
    EXPECT_EQ(tx.inputs[0].prevout.txidHex() + ":" + std::to_string(tx.inputs[0].prevout.index), funded);
    const auto held = run(readModel->getDeferredPayment(walletId, reply->txid));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->purpose, "invoice-payment");
  }
}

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
    command(walletId, std::make_shared<GenerateAddressCommand>(walletId, GenerateAddressFields{.includePublicKey = true}));
    const auto generated = inbox.of<AddressGeneratedResponse>().back();
    ASSERT_TRUE(generated->publicKeyHex);
    const std::string funded =
        fundScript(walletId, generated->address, bsv::p2pkLockingScript(bsv::fromHex(*generated->publicKeyHex)), 40000);
    plugin->anyOutput = c.anyOutput;
    const auto reply = pay(walletId, {tokenSpec("tok", "create")});
    plugin->anyOutput = true;
    ASSERT_TRUE(reply);
    if (!c.errorStart.empty()) {
      EXPECT_FALSE(reply->success);
      const std::string error = reply->error.value_or("");
      EXPECT_EQ(error.substr(0, c.errorStart.size()), c.errorStart) << error;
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

}  // namespace payment_plugins_test_detail
}  // namespace qm::wallet::testing
