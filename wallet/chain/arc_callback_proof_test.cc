// A status callback that leads to a confirmation: the envelope only makes the
// actor ask the processor, and a "MINED" answer carrying a merkle path
// confirms through the proof path (checked against the local headers, once
// per wallet within the re-confirm window, kept until a missing header
// arrives), never through a status command.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/value/json.h"
#include "wallet/chain/arc_follow_up_test_support.h"

namespace qm::wallet::testing {
namespace {

class ArcCallbackProofTest : public ArcFollowUpTest {
 protected:
  // The bytes of a "bsv.tx-status" envelope of the test network with one
  // item per (txid, claimed status).
  static crypto::Bytes envelopeOf(const std::vector<std::pair<std::string, std::string>>& items) {
    ValueList list;
    for (const auto& [txid, status] : items) {
      list.push_back(Value::map({{"txid", Value(txid)}, {"txStatus", Value(status)}}));
    }
    const std::string text = jsonEncode(Value::map(
        {{"v", Value(1)}, {"type", Value("bsv.tx-status")}, {"net", Value("test")}, {"items", Value(list)}}));
    return crypto::Bytes(text.begin(), text.end());
  }

  // Hands the envelope to the actor; "accepted=<b> applied=<n> unknown=<n>".
  std::string callback(const std::vector<std::pair<std::string, std::string>>& items) {
    auto answer = run(arc->ask<BroadcastStatusAppliedMessage>(
        std::make_shared<ApplyBroadcastStatusMessage>(envelopeOf(items), "test")));
    settle();
    return std::string("accepted=") + (answer->accepted ? "true" : "false") +
           " applied=" + std::to_string(answer->applied) + " unknown=" + std::to_string(answer->unknown);
  }

  std::size_t statusAsks(const std::string& txid) const {
    std::size_t n = 0;
    for (const auto& r : arcServer.requests()) {
      if (r.method == "GET" && r.path == "/tx/" + txid) ++n;
    }
    return n;
  }

  // The confirmations told, and any status command that would confirm
  // without a proof.
  std::vector<std::string> confirmations() const {
    std::vector<std::string> out;
    for (const auto& line : *commands) {
      if (line.find(" confirm ") != std::string::npos || line.find(" confirmed") != std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  }

  std::string confirmLine(const std::string& wallet, const bsv::Transaction& tx) const {
    const auto height = *chain.minedHeight(tx.txid());
    return wallet + " confirm " + id(tx) + " at " + std::to_string(height) + " " + chain.at(height).hash.substr(0, 8);
  }
};

TEST_F(ArcCallbackProofTest, AProcessorAnswerOfMinedWithAPathConfirmsThroughTheProofPath) {
  start();

  // Mined in a block whose header the wallet holds; the envelope claims less
  // than the processor knows, and the processor's answer is what counts.
  const bsv::Transaction held = pay(1);
  mine({held});
  storeRow(row(held, "w1", TransactionStatus::broadcast));
  storeRow(row(held, "w2", TransactionStatus::seenOnNetwork));
  arcServer.script(held.txid(), {ArcScriptedAnswer::mined(chain, held.txid())});

  EXPECT_EQ(callback({{held.txid(), "SEEN_ON_NETWORK"}}), "accepted=true applied=1 unknown=0");
  EXPECT_EQ(statusAsks(held.txid()), 1u);
  auto confirmed = confirmations();
  std::sort(confirmed.begin(), confirmed.end());
  EXPECT_EQ(confirmed, (std::vector<std::string>{confirmLine("w1", held), confirmLine("w2", held)}));

  // The same news again within the re-confirm window (before the next
  // scan): asked, confirmed no second time.
  commands->clear();
  EXPECT_EQ(callback({{held.txid(), "MINED"}}), "accepted=true applied=1 unknown=0");
  EXPECT_EQ(statusAsks(held.txid()), 2u);
  EXPECT_TRUE(confirmations().empty());
}

TEST_F(ArcCallbackProofTest, AMinedAnswerAheadOfTheLocalHeadersWaitsForTheHeader) {
  start();
  const bsv::Transaction tx = pay(2);
  mine({tx}, /*store=*/false);
  storeRow(row(tx, "w1", TransactionStatus::seenOnNetwork));
  arcServer.script(tx.txid(), {ArcScriptedAnswer::mined(chain, tx.txid())});

  // Two callbacks before the header arrives: nothing confirms yet, and the
  // proof waits once.
  EXPECT_EQ(callback({{tx.txid(), "MINED"}}), "accepted=true applied=1 unknown=0");
  EXPECT_EQ(callback({{tx.txid(), "MINED"}}), "accepted=true applied=1 unknown=0");
  EXPECT_TRUE(confirmations().empty());

  // The header is stored and announced: exactly one confirmation, against it.
  storeHeaders(chain.tipHeight(), chain.tipHeight());
  arc->tell(std::make_shared<CheckStoragePendingUTXOsMessage>());
  settle();
  EXPECT_EQ(confirmations(), (std::vector<std::string>{confirmLine("w1", tx)}));

  // A processor answer whose path does not hold the transaction confirms
  // nothing: the path of the earlier block, claimed for a later payment.
  const bsv::Transaction other = pay(3);
  mine({other});
  storeRow(row(other, "w1", TransactionStatus::seenOnNetwork));
  ArcScriptedAnswer forged = ArcScriptedAnswer::mined(chain, other.txid());
  forged.merklePath = chain.bump(tx.txid()).toHex();
  arcServer.script(other.txid(), {forged});
  commands->clear();
  EXPECT_EQ(callback({{other.txid(), "MINED"}}), "accepted=true applied=1 unknown=0");
  EXPECT_TRUE(confirmations().empty());
}

}  // namespace
}  // namespace qm::wallet::testing
