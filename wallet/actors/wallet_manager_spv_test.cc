#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wallet/actors/actors_test_support.h"
#include "wallet/actors/wallet_manager_actor.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet::testing {
namespace {

// The two ids differ in every character, so the four-character prefixes in the described commands
// are enough to tell them apart.
const std::string kTxid(64, 'a');
const std::string kParent(64, 'b');

// An absent argument leaves its key out of the map, which is how the cases build an output with a
// missing field. The arguments are of type Value, not integers or strings, so a field can also be
// given the wrong type, such as the text "1" as a vout.
Value output(std::optional<Value> vout, std::optional<Value> satoshis, std::optional<Value> address) {
  ValueMapBuilder m;
  m.set("txid", Value(kTxid));
  if (vout) m.set("vout", *vout);
  if (satoshis) m.set("satoshis", *satoshis);
  m.set("script", Value("76a914" + std::string(40, '1') + "88ac"));
  if (address) m.set("address", *address);
  return std::move(m).buildValue();
}

// Unlike in output(), the height's key is always present: without a height it holds a default
// Value.
Value transactionData(std::string bump, std::optional<std::int64_t> height) {
  ValueMapBuilder m;
  m.set("rawHex", Value("0100"))
      .set("blockHeight", height ? Value(*height) : Value())
      .set("bumpProof", Value(std::move(bump)))
      .set("totalOutputSats", Value(1500))
      .set("numInputs", Value(1))
      .set("numOutputs", Value(2))
      .set("walletReceivingAddresses", Value::list({"1Recv"}))
      .set("walletReceivedSats", Value(1500))
      .set("ancestors", Value::list({BeefAncestor{.txid = kParent, .rawHex = "01", .bumpHex = ""}.toMap()}));
  return std::move(m).buildValue();
}

// What the stand-in aggregate was told, one line per command.
std::vector<std::string> describe(const std::vector<runtime::MessagePtr>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    // Other message types fall through without a line. The reconciliation commands that follow a
    // load therefore do not appear in the expected lists.
    if (const auto* r = dynamic_cast<const ReceiveUTXOCommand*>(m.get())) {
      // Reads, for example, "receive <txid>:1 1500 available h=100 1Recv memo"; a missing height
      // prints as "none" and a missing memo as "-".
      out.push_back("receive " + r->txid + ":" + std::to_string(r->vout) + " " + r->satoshis.toString() + " " +
                    std::string(enumName(r->initialStatus)) + " h=" +
                    (r->blockHeight ? std::to_string(*r->blockHeight) : "none") + " " + r->address + " " +
                    r->memo.value_or("-"));
    } else if (const auto* s = dynamic_cast<const SpendUTXOCommand*>(m.get())) {
      out.push_back("spend " + s->utxoKey + " by " + s->spentInTxId.substr(0, 4) + " h=" +
                    (s->blockHeight ? std::to_string(*s->blockHeight) : "none"));
    } else if (const auto* t = dynamic_cast<const RecordImportedTransactionCommand*>(m.get())) {
      out.push_back("record h=" + (t->blockHeight ? std::to_string(*t->blockHeight) : std::string("none")) +
                    " bump=" + t->bumpProof + " v=" + std::to_string(t->txVersion) +
                    " ancestors=" + std::to_string(t->ancestors.size()));
    } else if (const auto* c = dynamic_cast<const ConfirmTransactionCommand*>(m.get())) {
      // The suffix makes the condition part of the comparison: a confirmation without it would not
      // match the expected line.
      out.push_back("confirm " + c->txid.substr(0, 4) + " h=" + std::to_string(c->blockHeight) +
                    (c->onlyIfRecorded ? " only-if-recorded" : ""));
    }
  }
  return out;
}

class WalletManagerSPVTest : public ActorsTest {
 protected:
  // To be called before the first message is sent, as the manager takes the factory over when it
  // starts.
  void useStandIns() {
    aggregateFactory = [this](const std::string&) { return told.factory()(); };
  }
  void journalWallet(const std::string& walletId) {
    run(journal->write("BitcoinWallet_" + walletId,
                       {std::make_shared<WalletCreatedEvent>(walletId, WalletCreatedFields{.walletName = "n"})}));
  }
  Inbox told;
};

TEST_F(WalletManagerSPVTest, AValidResultIsToldAsItsCommandsAndAMalformedOneAsNothing) {
  useStandIns();
  journalWallet("w1");
  // The amount is given as text here and as the integer 700 in the pending case; both forms have
  // to be read.
  const std::string sats = "1500";
  struct Case {
    const char* name;
    bool valid;
    ValueList outputs;
    ValueList spent;
    std::optional<Value> data;
    std::vector<ProvenTransaction> proven;
    std::vector<std::string> expected;
    bool warned;
  };
  const ProvenTransaction proof{.txid = kTxid, .bumpHex = SharedText("fe00"), .blockHeight = 100, .blockHash = "ab"};
  // The proven case shows the full order: receive, spend, record, confirm, with the coin available
  // at height 100. Without a proof the coin is pending with no height and nothing is confirmed,
  // though the record keeps height 100. Two malformed cases put a good output before the bad one,
  // so a manager that told commands while still reading would be caught by the first. The invalid
  // result is dropped without the warning the malformed ones get.
  const Case cases[] = {
      {"proven",
       true,
       {output(Value(1), Value(sats), Value("1Recv"))},
       {Value::map({{"txid", kParent}, {"vout", 3}})},
       transactionData("fe00", 100),
       {proof},
       {"receive " + kTxid + ":1 1500 available h=100 1Recv memo", "spend " + kParent + ":3 by aaaa h=100",
        "record h=100 bump=fe00 v=1 ancestors=1", "confirm aaaa h=100 only-if-recorded"},
       false},
      {"pending: an empty bumpProof keeps the record's height",
       true,
       {output(Value(0), Value(700), Value("1Recv"))},
       {},
       transactionData("", 100),
       {},
       {"receive " + kTxid + ":0 700 pending h=none 1Recv memo", "record h=100 bump= v=1 ancestors=1"},
       false},
      {"no transaction data",
       true,
       {output(Value(2), Value(sats), Value("1Recv"))},
       {},
       std::nullopt,
       {},
       {"receive " + kTxid + ":2 1500 pending h=none 1Recv memo"},
       false},
      {"invalid", false, {output(Value(1), Value(sats), Value("1Recv"))}, {}, transactionData("fe00", 100), {proof},
       {}, false},
      {"an output without vout", true,
       {output(Value(1), Value(sats), Value("1Recv")), output(std::nullopt, Value(sats), Value("1Recv"))}, {},
       transactionData("fe00", 100), {proof}, {}, true},
      {"an output without satoshis", true, {output(Value(1), std::nullopt, Value("1Recv"))}, {},
       transactionData("", std::nullopt), {}, {}, true},
      {"unreadable satoshis", true, {output(Value(1), Value("12x"), Value("1Recv"))}, {}, std::nullopt, {}, {}, true},
      {"an output without address", true,
       {output(Value(1), Value(sats), Value("1Recv")), output(Value(2), Value(sats), std::nullopt)}, {},
       transactionData("fe00", 100), {proof}, {}, true},
      {"a vout that is not an integer", true, {output(Value("1"), Value(sats), Value("1Recv"))}, {}, std::nullopt, {},
       {}, true},
      {"a spent entry without vout", true, {output(Value(1), Value(sats), Value("1Recv"))},
       {Value::map({{"txid", kParent}})}, std::nullopt, {}, {}, true},
  };
  int checked = 0;
  for (const auto& c : cases) {
    told.messages.clear();
    capture.clear();
    SPVValidationFields fields;
    fields.spendableUTXOs = c.outputs;
    fields.spentUTXOs = c.spent;
    fields.targetWalletId = "w1";
    fields.transactionData = c.data;
    fields.provenTransactions = c.proven;
    fields.memo = "memo";
    send(std::make_shared<SPVValidationResult>(c.valid, kTxid, fields));
    EXPECT_EQ(describe(told.messages), c.expected) << c.name;
    // Compares in both directions: the warning must appear for the malformed cases and must be
    // absent for the others.
    EXPECT_EQ(managerLogged("Failed to process SPV result " + kTxid + " for wallet w1: "), c.warned) << c.name;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(std::size(cases)));
}

TEST_F(WalletManagerSPVTest, ResultsWithoutAWalletToRecordIntoAreLoggedAndDropped) {
  useStandIns();
  SPVValidationFields noTarget;
  // The output itself is well formed, so the missing target wallet is the one reason to drop the
  // result.
  noTarget.spendableUTXOs = {output(Value(1), Value(5), Value("1Recv"))};
  send(std::make_shared<SPVValidationResult>(true, kTxid, noTarget));
  EXPECT_TRUE(managerLogged("SPV result for " + kTxid + " names no target wallet; not recorded"));

  // Adds a target to the same result. Its wallet has no journal stream, so it is dropped with a
  // different log line and no aggregate is loaded for it.
  SPVValidationFields unknown = noTarget;
  unknown.targetWalletId = "ghost";
  send(std::make_shared<SPVValidationResult>(true, kTxid, unknown));
  EXPECT_TRUE(managerLogged("SPV result " + kTxid + " names wallet ghost, which does not exist; not recorded"));
  EXPECT_TRUE(told.messages.empty());
  EXPECT_TRUE(manager->loadedWalletIds().empty());
}

TEST_F(WalletManagerSPVTest, AMalformedResultLeavesTheRealJournalAsItWas) {
  startProjection();
  ASSERT_TRUE(createWallet("w1"));
  command("w1", std::make_shared<GenerateAddressCommand>("w1"));
  auto generated = inbox.of<AddressGeneratedResponse>();
  ASSERT_EQ(generated.size(), 1u);
  // The payment goes to an address the wallet generated itself, so that the real aggregate has a
  // reason to record it.
  const std::string address = generated[0]->address;
  const std::int64_t before = journalLength("w1");

  SPVValidationFields malformed;
  malformed.targetWalletId = "w1";
  // The first output is complete and the second lacks its address. If the first were told before
  // the second was checked, the journal would already have grown by one event.
  malformed.spendableUTXOs = {output(Value(0), Value(900), Value(address)), output(Value(1), Value(900), std::nullopt)};
  send(std::make_shared<SPVValidationResult>(true, kTxid, malformed));
  EXPECT_EQ(journalLength("w1"), before);

  // The counter-check: the same result without the bad output is recorded, so the unchanged
  // journal above was due to the second output and not to the first.
  SPVValidationFields wellFormed = malformed;
  wellFormed.spendableUTXOs = {output(Value(0), Value(900), Value(address))};
  send(std::make_shared<SPVValidationResult>(true, kTxid, wellFormed));
  // Reads from the length noted before, which skips the events of the creation and the address.
  // With one output and no transaction data, a single event is left.
  auto events = run(journal->getEvents("BitcoinWallet_w1", before));
  ASSERT_EQ(events.size(), 1u);
  const auto* received = dynamic_cast<const UTXOReceivedEvent*>(events[0].get());
  ASSERT_NE(received, nullptr) << events[0]->typeName();
}

}  // namespace
}  // namespace qm::wallet::testing
