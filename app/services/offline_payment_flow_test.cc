#include "app/services/offline_payment_flow.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/offline_payment_message.h"
#include "app/models/payment_anchor.h"
#include "app/models/recovery_entry.h"
#include "app/models/recovery_ledger.h"
#include "app/services/offline_payment_test_support.h"
#include "app/services/wallet_list_rule_test_support.h"
#include "platform/value/json.h"

namespace qm::app::testing::offline_payment_rig {

using E = ErrorCode;

// ---- helpers of this file ----

inline std::string folderOf(const std::string& network) {
  return NetworkFolders::forNetwork(NetworkFolders::kOfflinePayments, network);
}

inline bool hasLedgerEntry(db::Database& database, const std::string& key) {
  auto c = recoveryEntrys(database);
  return c.findFirst(RecoveryEntry::keyEqualTo(c, key)).has_value();
}

// The failure of a future: its code and text, or none when it succeeded.
struct Failure {
  std::optional<ErrorCode> code;
  std::string text;
  bool collected = false;
  bool untracked = false;
};

template <class T>
std::optional<Failure> failureOf(OfflineRig& rig, Future<T> future) {
  try {
    rig.run(std::move(future));
  } catch (const OfflinePaymentCollected& e) {
    return Failure{e.code(), e.message(), true, false};
  } catch (const OfflinePaymentUntracked& e) {
    return Failure{e.code(), e.message(), false, true};
  } catch (const CodedException& e) {
    return Failure{e.code(), e.message()};
  } catch (const std::exception& e) {
    return Failure{std::nullopt, errorText(e)};
  }
  return std::nullopt;
}

// A stored send of Alice's to Bob, as a test sets it up.
inline OfflinePaymentSend aliceSend(OfflineRig& rig, std::string paymentId, std::string status,
                                    std::string network = "test") {
  OfflinePaymentSend row;
  row.paymentId = std::move(paymentId);
  row.recipientPeerId = rig.bob.peerId;
  row.walletId = "a1";
  row.networkType = std::move(network);
  row.amountSats = 700;
  row.anchorPublicKey = "02aa";
  row.address = "addr";
  row.derivationJson = R"({"anchorPublicKey":"02aa","senderPublicKey":"03bb","invoiceNumber":"i"})";
  row.txid = txidOf(row.paymentId);
  const DateTime now = rig.wallet.loop->wallNow();
  OfflinePaymentSend built = OfflinePaymentSend::built(std::move(row), now);
  built.status = std::move(status);
  if (built.status != OfflinePaymentSend::kStatusBuilt && built.status != OfflinePaymentSend::kStatusBroadcast) {
    built.handedOffAt = now;
  }
  return rig.run(OfflinePaymentSend::store(rig.alice.database, std::move(built), now));
}

inline void answerStatus(OfflineRig& rig, const std::string& txid, std::vector<StatusAnswer> answers) {
  std::lock_guard lock(rig.script->mutex);
  rig.script->statuses[txid] = std::deque<StatusAnswer>(answers.begin(), answers.end());
}

// ---- sending ----

TEST(OfflinePaymentSending, TheAnchorCandidatesAndTheirFailures) {
  struct Case {
    const char* name;
    // Prepares Bob's documents; gets the rig and Bob's usual record.
    std::function<void(OfflineRig&, const PaymentAnchorRecord&)> prepare;
    std::optional<std::string> memo;
    std::optional<std::string> payeeWallet;
    std::optional<ErrorCode> code;  // none: the send succeeds
    std::string text;               // the failure's text, or a line that must be logged
  };
  auto copyAt = [](OfflineRig& rig, const std::string& path, std::function<void(Value&)> change) {
    const auto* usual = rig.bob.store->own(rig.bob.publisher->usualPath());
    Value json = jsonDecode(std::string(usual->content.begin(), usual->content.end()));
    if (change) change(json);
    const std::string text = jsonEncode(json);
    rig.bob.store->putAs(rig.bob.peerId, path, bytesOf(text));
  };
  auto networkOf = [](std::string network) {
    return [network](Value& v) { v = v.with("networkType", Value(network)); };
  };
  const Case cases[] = {
      {"a wallet document that is missing: the usual one", nullptr, "lunch", "b2", std::nullopt,
       "[OfflinePayment] Using the usual anchor of "},
      {"a request document the verifier rejects, a valid usual one",
       [&](OfflineRig& rig, const PaymentAnchorRecord&) {
         copyAt(rig, rig.bob.publisher->requestPath("ABCD2345"), nullptr);
       },
       "rent ref ABCD2345", std::nullopt, std::nullopt, "[OfflinePayment] ⚠️ Rejected anchor record from "},
      {"a regtest document on the test network",
       [&](OfflineRig& rig, const PaymentAnchorRecord&) {
         copyAt(rig, rig.bob.publisher->usualPath(), networkOf("regtest"));
       },
       std::nullopt, std::nullopt, E::offlineBadKey, "Could not derive from the contact's offline payment key: "},
      {"a main-network document first: at once",
       [&](OfflineRig& rig, const PaymentAnchorRecord&) {
         copyAt(rig, rig.bob.publisher->walletPath("b2"), networkOf("main"));
       },
       std::nullopt, "b2", E::paymentPayeeOnMainnet,
       "Contact's offline payment key is for mainnet; this wallet is on testnet"},
      {"no document at all",
       [](OfflineRig& rig, const PaymentAnchorRecord&) { rig.bob.store->documents.clear(); }, std::nullopt,
       std::nullopt, E::offlineNotEnabled, "Contact has not published an offline payment key"},
      {"a document that does not read",
       [](OfflineRig& rig, const PaymentAnchorRecord&) {
         rig.bob.store->putAs(rig.bob.peerId, rig.bob.publisher->usualPath(), bytesOf("{not json"));
       },
       std::nullopt, std::nullopt, E::offlineBadKey, "Could not read the contact's offline payment key"},
      {"the wallet does not build the payment",
       [](OfflineRig& rig, const PaymentAnchorRecord&) {
         std::lock_guard lock(rig.script->mutex);
         rig.script->payFailure = "plugin failed";
       },
       std::nullopt, std::nullopt, E::offlineFailed, "Transaction failed: plugin failed"},
      {"the wallet does not build the payment, saying why",
       [](OfflineRig& rig, const PaymentAnchorRecord&) {
         std::lock_guard lock(rig.script->mutex);
         rig.script->payFailure = "Insufficient funds";
       },
       std::nullopt, std::nullopt, E::insufficientFunds, "Transaction failed: Insufficient funds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineRig rig;
    const PaymentAnchorRecord usual = rig.publishBob();
    if (c.prepare) c.prepare(rig, usual);
    rig.start(rig.alice);
    rig.bob.store->calls.clear();
    auto sending = rig.alice.service->sendOfflinePayment(1000, c.memo, rig.bob.peerId, c.payeeWallet, "a1");
    const std::optional<Failure> failure = failureOf(rig, sending);
    if (!c.code) {
      ASSERT_FALSE(failure) << failure->text;
      EXPECT_TRUE(rig.loggedStart(c.text)) << rig.lines();
      ASSERT_EQ(rig.sendsOf(rig.alice).size(), 1u);
      EXPECT_EQ(rig.sendsOf(rig.alice)[0].anchorPublicKey, usual.anchorPublicKey);
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, c.code);
    EXPECT_TRUE(failure->text.starts_with(c.text)) << failure->text;
    EXPECT_TRUE(rig.sendsOf(rig.alice).empty());
    EXPECT_EQ(rig.alice.events.back(), "OfflinePaymentStatus.failed");
    if (c.code == E::paymentPayeeOnMainnet) {
      EXPECT_EQ(rig.bob.store->count("get"), 1u);
    }
  }
}

TEST(OfflinePaymentSending, BeforeInitializeNothingIsSentOrStored) {
  OfflineRig rig;
  rig.publishBob();
  const auto failure =
      failureOf(rig, rig.alice.service->sendOfflinePayment(1000, std::nullopt, rig.bob.peerId, std::nullopt, "a1"));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, E::offlineUnavailable);
  EXPECT_EQ(failure->text, "Offline payments are not configured");
  EXPECT_TRUE(rig.logged("[OfflinePayment] ❌ Cannot send - not configured"));
  EXPECT_TRUE(rig.sendsOf(rig.alice).empty());
  EXPECT_EQ(rig.countOf("PayInvoice"), 0u);
}

TEST(OfflinePaymentSending, AHandOffLeavesTheSealedMessageAndDropsThePackage) {
  OfflineRig rig;
  rig.publishBob();
  rig.start(rig.alice);
  const OfflinePaymentSend built =
      rig.run(rig.alice.service->sendOfflinePayment(1000, std::nullopt, rig.bob.peerId, std::nullopt, "a1"));
  EXPECT_EQ(built.status, "built");
  ASSERT_TRUE(built.txid);
  EXPECT_FALSE(built.description);
  rig.pass(Duration::seconds(1));
  const OfflinePaymentSend sent = *rig.sendOf(rig.alice, built.paymentId);
  EXPECT_EQ(sent.status, "handedOff");
  EXPECT_FALSE(sent.beefBase64);
  EXPECT_FALSE(sent.lastError);
  EXPECT_TRUE(sent.handedOffAt);
  EXPECT_TRUE(hasLedgerEntry(*rig.alice.database, RecoveryLedger::sentKey(built.paymentId)));
  EXPECT_TRUE(rig.logged("[OfflinePayment] ✅ Handed " + *built.txid + " to " + rig.bob.peerId));

  // The mail: sealed for Bob, in the folder of the test network, the
  // message without a description.
  ASSERT_EQ(rig.net->mail.size(), 1u);
  const Mail& mail = rig.net->mail[0];
  EXPECT_EQ(mail.folder, "wallet/offline-payments");
  EXPECT_EQ(mail.recipient, rig.bob.peerId);
  const crypto::Bytes plain(mail.payload.begin() + 3, mail.payload.end());
  const Value message = jsonDecode(std::string(plain.begin(), plain.end()));
  EXPECT_EQ(message.asMap().find("description"), nullptr);
  EXPECT_EQ(message.asMap().find("senderPeerId")->asText(), rig.alice.peerId);
  EXPECT_EQ(message.asMap().find("version")->asInt(), 2);
  EXPECT_EQ((std::vector<std::string>(rig.alice.events.begin(), rig.alice.events.end())),
            (std::vector<std::string>{"OfflinePaymentStatus.fetchingAddress", "OfflinePaymentStatus.buildingTransaction",
                                      "OfflinePaymentStatus.encrypting", "OfflinePaymentStatus.sendingToMailbox",
                                      "OfflinePaymentStatus.sent"}));
  // Nothing of the package or the derivation in a line.
  const std::string beefHex = message.asMap().find("beefHex")->asText();
  EXPECT_EQ(rig.lines().find(beefHex), std::string::npos);
  const std::string invoice =
      message.asMap().find("type42Derivations")->asList().front().asMap().find("invoiceNumber")->asText();
  EXPECT_EQ(rig.lines().find(invoice), std::string::npos) << rig.lines();
}

TEST(OfflinePaymentSending, ARefusingRelayKeepsItBuiltAndEachTickTriesAgain) {
  OfflineRig rig;
  rig.publishBob();
  rig.start(rig.alice);
  rig.net->refuseSends = true;
  const OfflinePaymentSend built =
      rig.run(rig.alice.service->sendOfflinePayment(1000, "lunch", rig.bob.peerId, std::nullopt, "a1"));
  EXPECT_EQ(built.status, "built");
  rig.pass(Duration::seconds(1));
  EXPECT_EQ(rig.sendOf(rig.alice, built.paymentId)->lastError, "Mailbox delivery failed");
  const int sealedBefore = rig.alice.opened->sealed;
  rig.pass(Duration::seconds(60));
  EXPECT_EQ(rig.alice.opened->sealed, sealedBefore + 2);
  EXPECT_EQ(rig.sendOf(rig.alice, built.paymentId)->status, "built");
  EXPECT_TRUE(rig.sendOf(rig.alice, built.paymentId)->beefBase64);
  rig.net->refuseSends = false;
  rig.pass(Duration::seconds(30));
  EXPECT_EQ(rig.sendOf(rig.alice, built.paymentId)->status, "handedOff");
  EXPECT_EQ(rig.sendOf(rig.alice, built.paymentId)->description, "lunch");
}

TEST(OfflinePaymentSending, ABuiltSendWithoutItsPackageIsExportedFirst) {
  OfflineRig rig;
  OfflinePaymentSend row = aliceSend(rig, "p-export", "built");
  row.beefBase64 = "";
  rig.run(OfflinePaymentSend::store(rig.alice.database, row, rig.wallet.loop->wallNow()));
  rig.start(rig.alice);
  EXPECT_EQ(rig.countOf("ExportTransaction"), 1u);
  EXPECT_EQ(rig.sendOf(rig.alice, "p-export")->status, "handedOff");
  ASSERT_EQ(rig.net->mail.size(), 1u);

  // A wallet that cannot export leaves the send as it was.
  OfflineRig other;
  {
    std::lock_guard lock(other.script->mutex);
    other.script->exportFails = true;
  }
  OfflinePaymentSend again = aliceSend(other, "p-lost", "broadcast");
  again.beefBase64.reset();
  other.run(OfflinePaymentSend::store(other.alice.database, again, other.wallet.loop->wallNow()));
  other.start(other.alice);
  EXPECT_EQ(other.sendOf(other.alice, "p-lost")->status, "broadcast");
  EXPECT_TRUE(other.loggedStart("[OfflinePayment] Export of " + *again.txid + " not available: not in this wallet"));
}

TEST(OfflinePaymentSending, ASealFailureIsKeptInTheSend) {
  OfflineRig rig;
  aliceSend(rig, "p-seal", "built");
  rig.alice.seals->sealFailure = "PeerSessionException(noBundle): no bundle of the peer";
  rig.start(rig.alice);
  const OfflinePaymentSend send = *rig.sendOf(rig.alice, "p-seal");
  EXPECT_EQ(send.status, "built");
  EXPECT_EQ(send.lastError, "Encryption failed: PeerSessionException(noBundle): no bundle of the peer");
  EXPECT_TRUE(hasLedgerEntry(*rig.alice.database, RecoveryLedger::sentKey("p-seal")));
}

// ---- follow-up and reclaim ----

TEST(OfflinePaymentFollowUp, TheStatusMapping) {
  struct Case {
    const char* name;
    StatusAnswer answer;
    std::string status;
    std::optional<std::string> lastError;
    bool emitsCollected;
    bool emitsFailed;
    bool stillScheduled;
  };
  const Case cases[] = {
      {"seen", {.networkStatus = "SEEN_ON_NETWORK"}, "collected", std::nullopt, true, false, true},
      {"mined", {.networkStatus = "MINED"}, "collected", std::nullopt, true, false, true},
      {"confirmed", {.networkStatus = "MINED", .confirmed = true}, "confirmed", std::nullopt, false, false, false},
      {"rejected without a text", {.networkStatus = "REJECTED"}, "failed", "Rejected by the network", false, true, false},
      {"input spent without a text", {.networkStatus = "INPUT_SPENT"}, "failed", "A coin it uses is already spent",
       false, true, false},
      {"rejected with a text", {.networkStatus = "REJECTED", .error = "bad script"}, "failed", "bad script", false, true,
       false},
      {"unknown to the wallet", {.noRecord = true}, "untracked", "The wallet has no record of this payment", false,
       false, false},
      {"nothing yet", {}, "handedOff", std::nullopt, false, false, true},
      {"nothing yet, with a text", {.error = "node busy"}, "handedOff", std::nullopt, false, false, true},
      {"a check not answered, whatever it carries",
       {.networkStatus = "REJECTED", .confirmed = true, .error = "ARC not reached", .unanswered = true}, "handedOff",
       std::nullopt, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineRig rig;
    const OfflinePaymentSend send = aliceSend(rig, "p-map", "handedOff");
    answerStatus(rig, *send.txid, {c.answer});
    const std::optional<OfflinePaymentSend> after = rig.run(rig.alice.service->checkNow("p-map"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, c.status);
    EXPECT_EQ(after->lastError, c.lastError);
    EXPECT_EQ(after->networkStatus, c.answer.unanswered ? std::nullopt : c.answer.networkStatus);
    const auto count = [&](const char* e) { return std::count(rig.alice.events.begin(), rig.alice.events.end(), e); };
    EXPECT_EQ(count("OfflinePaymentStatus.collected"), c.emitsCollected ? 1 : 0);
    EXPECT_EQ(count("OfflinePaymentStatus.failed"), c.emitsFailed ? 1 : 0);
    EXPECT_EQ(rig.alice.service->schedule().due("p-map"), !c.stillScheduled);
    EXPECT_TRUE(hasLedgerEntry(*rig.alice.database, RecoveryLedger::sentKey("p-map")));
    if (c.status == "handedOff") {
      const std::string detail = c.answer.error ? " (" + *c.answer.error + ")" : "";
      const std::string seen = c.answer.unanswered ? " not checked" : " not seen yet";
      EXPECT_TRUE(rig.logged("[OfflinePayment] ⏳ " + *send.txid + seen + detail + "; next check in 30s"))
          << rig.lines();
    }
  }
  // A check of a payment that is not followed changes nothing; none for no payment.
  OfflineRig rig;
  aliceSend(rig, "p-built", "built");
  EXPECT_EQ(rig.run(rig.alice.service->checkNow("p-built"))->status, "built");
  EXPECT_FALSE(rig.run(rig.alice.service->checkNow("nothing")));
  EXPECT_EQ(rig.countOf("CheckDeferredPaymentStatus"), 0u);
}

TEST(OfflinePaymentFollowUp, Reclaims) {
  struct Case {
    const char* name;
    std::string status;                    // of the stored send; none: no send
    std::vector<StatusAnswer> checks;      // answers of the status checks, in turn
    std::optional<ReclaimAnswer> reclaim;  // the wallet's answer
    std::optional<ErrorCode> code;         // none: reclaimed
    std::string text;
    bool collected = false;
    bool untracked = false;
    std::size_t reclaimCommands = 0;
    std::string statusAfter = "";
    bool unsettled = false;
  };
  const char* kCollected = "The payee already collected this payment, so nothing was reclaimed";
  const Case cases[] = {
      {"no such payment", "", {}, std::nullopt, E::unknown, "No such payment"},
      {"still built", "built", {}, std::nullopt, E::reclaimNotWaiting,
       "Only a payment waiting for the payee can be reclaimed", false, false, 0, "built"},
      {"already reclaimed", "reclaimed", {}, std::nullopt, E::reclaimNotWaiting,
       "Only a payment waiting for the payee can be reclaimed", false, false, 0, "reclaimed"},
      {"failed", "failed", {}, std::nullopt, E::reclaimNothingHeld,
       "This payment failed, so nothing is held and there is nothing to reclaim", false, false, 0, "failed"},
      {"untracked", "untracked", {}, std::nullopt, E::reclaimNotWaiting,
       "The wallet has no record of this payment, so nothing was reclaimed", false, true, 0, "untracked"},
      {"confirmed", "confirmed", {}, std::nullopt, E::reclaimCollected, kCollected, true, false, 0, "confirmed"},
      {"a pre-check that shows it seen", "handedOff", {{.networkStatus = "SEEN_ON_NETWORK"}}, std::nullopt,
       E::reclaimCollected, kCollected, true, false, 0, "collected"},
      {"reclaimed at once", "handedOff", {{}}, ReclaimAnswer{.success = true, .reclaimTxid = "rtx", .sats = 650},
       std::nullopt, "", false, false, 1, "reclaimed", false},
      {"reclaim sent, not settled", "handedOff", {{}}, ReclaimAnswer{.reclaimTxid = "rtx"}, std::nullopt, "", false,
       false, 1, "reclaimed", true},
      {"the payment's own txid competes", "handedOff", {{}}, ReclaimAnswer{.competing = {"OWN"}}, E::reclaimCollected,
       kCollected, true, false, 1, "handedOff"},
      {"another spend competes, the payment then seen", "handedOff", {{}, {.networkStatus = "MINED"}},
       ReclaimAnswer{.reclaimTxid = "rtx", .competing = {"other"}}, E::reclaimCollected, kCollected, true, false, 1,
       "collected"},
      {"the wallet did not reclaim", "handedOff", {{}}, ReclaimAnswer{.error = "coins locked"}, E::reclaimFailed,
       "The payment could not be reclaimed: coins locked", false, false, 1, "handedOff"},
      {"the wallet did not reclaim, no text", "handedOff", {{}}, ReclaimAnswer{}, E::reclaimFailed,
       "The payment could not be reclaimed: unknown error", false, false, 1, "handedOff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineRig rig;
    std::optional<OfflinePaymentSend> send;
    if (!c.status.empty()) send = aliceSend(rig, "p-r", c.status);
    if (send) answerStatus(rig, *send->txid, c.checks);
    if (c.reclaim) {
      ReclaimAnswer answer = *c.reclaim;
      for (std::string& t : answer.competing) {
        if (t == "OWN") t = *send->txid;
      }
      std::lock_guard lock(rig.script->mutex);
      rig.script->reclaim = answer;
    }
    const std::optional<Failure> failure = failureOf(rig, rig.alice.service->reclaim("p-r"));
    EXPECT_EQ(rig.countOf("ReclaimDeferredPayment"), c.reclaimCommands);
    if (!c.code) {
      ASSERT_FALSE(failure) << failure->text;
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->code, c.code);
      EXPECT_EQ(failure->text, c.text);
      EXPECT_EQ(failure->collected, c.collected);
      EXPECT_EQ(failure->untracked, c.untracked);
    }
    if (!send) continue;
    const OfflinePaymentSend after = *rig.sendOf(rig.alice, "p-r");
    EXPECT_EQ(after.status, c.statusAfter);
    EXPECT_EQ(after.reclaimUnsettled, c.unsettled);
    if (c.code == E::reclaimFailed) {
      EXPECT_EQ(after.lastError, c.reclaim->error.value_or("Reclaim failed"));
    }
    if (!c.code) {
      EXPECT_FALSE(after.lastError);
      EXPECT_EQ(rig.alice.service->schedule().due("p-r"), !c.unsettled);
      EXPECT_TRUE(rig.loggedStart("[OfflinePayment] ↩️ Reclaimed " + *send->txid + " ("));
    }
    if (c.reclaim && !c.reclaim->competing.empty() && c.reclaim->competing[0] == "OWN") {
      EXPECT_FALSE(rig.alice.service->schedule().due("p-r"));  // still followed
    }
  }
}

TEST(OfflinePaymentFollowUp, AnUnsettledReclaimSettlesByThePaymentsOwnStatus) {
  struct Case {
    const char* name;
    StatusAnswer later;
    std::string settled;
    bool emitsCollected;
  };
  const Case cases[] = {
      {"input spent: the reclaim won", {.networkStatus = "INPUT_SPENT"}, "reclaimed", false},
      {"mined: the payee has it", {.networkStatus = "MINED"}, "collected", true},
      {"confirmed: the payee has it", {.confirmed = true}, "confirmed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineRig rig;
    const OfflinePaymentSend send = aliceSend(rig, "p-u", "handedOff");
    answerStatus(rig, *send.txid, {{}, {}, c.later});
    {
      std::lock_guard lock(rig.script->mutex);
      rig.script->reclaim = ReclaimAnswer{.reclaimTxid = "rtx"};
    }
    const OfflinePaymentSend reclaimed = rig.run(rig.alice.service->reclaim("p-u"));
    EXPECT_TRUE(reclaimed.reclaimUnsettled);
    // Still unsettled after a check that says nothing.
    EXPECT_EQ(rig.run(rig.alice.service->checkNow("p-u"))->reclaimUnsettled, true);
    const OfflinePaymentSend after = *rig.run(rig.alice.service->checkNow("p-u"));
    EXPECT_EQ(after.status, c.settled);
    EXPECT_FALSE(after.reclaimUnsettled);
    EXPECT_FALSE(after.lastError);
    EXPECT_EQ(std::count(rig.alice.events.begin(), rig.alice.events.end(), "OfflinePaymentStatus.collected"),
              c.emitsCollected ? 1 : 0);
    EXPECT_EQ(rig.loggedStart("[OfflinePayment] " + *send.txid + " reached the network before its reclaim"),
              c.emitsCollected);
  }
  // The older form of an unsettled reclaim: its waiting text.
  OfflineRig rig;
  OfflinePaymentSend old = aliceSend(rig, "p-old", "reclaimed");
  old.lastError = std::string(OfflinePaymentSend::kErrorReclaimWaiting);
  rig.run(OfflinePaymentSend::store(rig.alice.database, old, rig.wallet.loop->wallNow()));
  answerStatus(rig, *old.txid, {{.networkStatus = "INPUT_SPENT"}});
  EXPECT_EQ(rig.run(rig.alice.service->checkNow("p-old"))->lastError, std::nullopt);
}

TEST(OfflinePaymentFollowUp, AReclaimWaitsForAnAdvanceOfThePayment) {
  OfflineRig rig;
  const OfflinePaymentSend send = aliceSend(rig, "p-x", "handedOff");
  {
    std::lock_guard lock(rig.script->mutex);
    rig.script->statusSilent = true;
    rig.script->reclaim = ReclaimAnswer{.success = true, .reclaimTxid = "rtx"};
  }
  // The advance holds the payment while its check waits for the wallet.
  auto advancing = rig.alice.service->advance("p-x");
  rig.pass(Duration::seconds(1));
  auto reclaiming = rig.alice.service->reclaim("p-x");
  rig.pass(Duration::seconds(10));
  EXPECT_FALSE(reclaiming.isCompleted());
  EXPECT_EQ(rig.countOf("CheckDeferredPaymentStatus"), 1u);
  {
    std::lock_guard lock(rig.script->mutex);
    rig.script->statusSilent = false;
  }
  // The advance's check times out after 60 seconds: it is logged, then the
  // reclaim runs its own check and reclaims.
  const OfflinePaymentSend reclaimed = rig.run(reclaiming);
  rig.run(advancing);
  EXPECT_EQ(reclaimed.status, "reclaimed");
  EXPECT_TRUE(rig.loggedStart("[OfflinePayment] ⚠️ Could not advance p-x: "));
  EXPECT_EQ(rig.countOf("CheckDeferredPaymentStatus"), 2u);
  (void)send;
}

TEST(OfflinePaymentFollowUp, StrandedWaitingAndSendsToAPeer) {
  OfflineRig rig;
  const DateTime now = rig.wallet.loop->wallNow();
  OfflinePaymentSend send = aliceSend(rig, "p-s", "handedOff");
  send.handedOffAt = now - Duration::seconds(259200);
  EXPECT_FALSE(rig.alice.service->isStranded(send));
  send.handedOffAt = now - Duration::seconds(259201);
  EXPECT_TRUE(rig.alice.service->isStranded(send));
  send.handedOffAt.reset();
  send.createdAt = now - Duration::seconds(259201);
  EXPECT_TRUE(rig.alice.service->isStranded(send));

  struct Row {
    const char* id;
    const char* status;
    const char* network;
    int ageSeconds;
  };
  const Row rows[] = {{"w-old", "handedOff", "test", 500}, {"w-new", "handedOff", "testnet", 10},
                      {"w-main", "handedOff", "main", 5},  {"w-reg", "handedOff", "regtest", 5},
                      {"w-built", "built", "test", 5},     {"w-coll", "collected", "test", 5}};
  for (const Row& r : rows) {
    OfflinePaymentSend row = aliceSend(rig, r.id, r.status, r.network);
    row.handedOffAt = now - Duration::seconds(r.ageSeconds);
    rig.run(OfflinePaymentSend::store(rig.alice.database, row, now));
  }
  std::vector<std::string> waiting;
  for (const OfflinePaymentSend& s : rig.run(rig.alice.service->waitingSends())) waiting.push_back(s.paymentId);
  EXPECT_EQ(waiting, (std::vector<std::string>{"p-s", "w-new", "w-old"}));

  // Sends to Bob on this network by txid; the main-network one and another
  // peer's are left out.
  OfflinePaymentSend other = aliceSend(rig, "w-other", "handedOff");
  other.recipientPeerId = "12D3KooWSomeoneElse";
  rig.run(OfflinePaymentSend::store(rig.alice.database, other, now));
  const auto byTxid = rig.run(rig.alice.service->sendsTo(rig.bob.peerId));
  std::vector<std::string> ids;
  for (const auto& [txid, s] : byTxid) {
    EXPECT_EQ(txid, *s.txid);
    ids.push_back(s.paymentId);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"p-s", "w-built", "w-coll", "w-new", "w-old"}));
}

TEST(OfflinePaymentFollowUp, TheChecksComeAtTheBackOffsTicks) {
  OfflineRig rig;
  rig.publishBob();
  rig.start(rig.alice);
  const Duration started = rig.wallet.loop->now();
  rig.pass(Duration::seconds(5));
  rig.run(rig.alice.service->sendOfflinePayment(1000, std::nullopt, rig.bob.peerId, std::nullopt, "a1"));
  std::vector<std::int64_t> checkedAt;
  std::size_t seen = 0;
  while (rig.wallet.loop->now() - started < Duration::seconds(2200)) {
    rig.pass(Duration::seconds(30));
    const std::size_t now = rig.countOf("CheckDeferredPaymentStatus");
    if (now != seen) {
      seen = now;
      // The tick that made the check: the last multiple of 30 seconds.
      checkedAt.push_back((rig.wallet.loop->now() - started).inSeconds() / 30 * 30);
    }
  }
  // Handed off at 5 s: due at 35, 95, 215, 455, 935, 1535 and 2135 after the
  // checks of each tick at or after it.
  EXPECT_EQ(checkedAt, (std::vector<std::int64_t>{60, 120, 240, 480, 960, 1560, 2160}));
}

// ---- receiving ----

inline std::string textOfBytes(const crypto::Bytes& b) { return std::string(b.begin(), b.end()); }

// Leaves bytes in Bob's mailbox as if `sender` had sent them.
inline std::string mailToBob(OfflineRig& rig, crypto::Bytes payload, std::string sender = "") {
  const std::string id = "m" + std::to_string(++rig.net->nextId);
  rig.net->mail.push_back(Mail{id, sender.empty() ? rig.alice.peerId : sender, rig.bob.peerId,
                               folderOf(rig.wallet.facade->network()), std::move(payload)});
  return id;
}

inline std::optional<InboxMessage> inboxRow(OfflineRig& rig, const std::string& id) {
  for (const InboxMessage& m : rig.inboxOf(rig.bob)) {
    if (m.bellwakeMessageId == id) return m;
  }
  return std::nullopt;
}

enum class Then { acknowledged, reported };

TEST(OfflinePaymentReceiving, WhatBecomesOfEachMessage) {
  struct Case {
    const char* name;
    // The payload, given the message of a valid payment to Bob's anchor.
    std::function<crypto::Bytes(OfflineRig&, const OfflinePaymentMessage&)> payload;
    std::function<void(OfflineRig&)> prepare;
    bool row;
    bool imported;
    Then then;
    std::string line;  // logged, as the start of a line
    int seconds = 2;   // how long Bob runs
  };
  auto sealedJson = [](std::function<void(Value&)> change) {
    return [change](OfflineRig&, const OfflinePaymentMessage& m) {
      Value json = m.toJson();
      if (change) change(json);
      return sealedOf(jsonEncode(json));
    };
  };
  auto failingOpen = [](std::exception_ptr e) { return [e](OfflineRig& rig) { rig.bob.seals->openFailure = e; }; };
  const Case cases[] = {
      {"one byte", [](OfflineRig&, const OfflinePaymentMessage&) { return crypto::Bytes{1}; }, nullptr, false, false,
       Then::acknowledged, "[OfflinePayment] ❌ Offline payment from "},
      {"another first byte", [](OfflineRig&, const OfflinePaymentMessage&) { return crypto::Bytes{2, 1, 5, 5}; },
       nullptr, false, false, Then::acknowledged, "[OfflinePayment] ❌ Offline payment from "},
      {"another claimed sender",
       sealedJson([](Value& v) { v = v.with("senderPeerId", Value("12D3KooWSomeoneElse")); }), nullptr, false, false,
       Then::acknowledged, "[OfflinePayment] ⚠️ Payment claims sender 12D3KooWSomeoneElse, delivered by "},
      {"version 1", sealedJson([](Value& v) { v = v.with("version", Value(std::int64_t{1})); }), nullptr, false, false,
       Then::acknowledged, "[OfflinePayment] ❌ Offline payment from "},
      {"no version", sealedJson([](Value& v) { v = v.without("version"); }), nullptr, false, false,
       Then::acknowledged, "[OfflinePayment] ❌ Offline payment from "},
      {"not JSON", [](OfflineRig&, const OfflinePaymentMessage&) { return sealedOf("{nope"); }, nullptr, false, false,
       Then::acknowledged, "[OfflinePayment] ❌ Offline payment from "},
      {"a missing key", sealedJson([](Value& v) { v = v.without("txid"); }), nullptr, false, false,
       Then::acknowledged, "[OfflinePayment] ❌ Offline payment from "},
      {"the peer sessions not ready", sealedJson(nullptr),
       failingOpen(std::make_exception_ptr(OfflineSessionUnavailable("PeerSessionException(noAnswer): no answer"))),
       false, false, Then::reported, "[OfflinePayment] Payment from "},
      {"a stored session that does not read", sealedJson(nullptr),
       failingOpen(std::make_exception_ptr(double_ratchet::InvalidSessionRecordException("bad record"))), false, false,
       Then::reported, "[OfflinePayment] Payment from "},
      {"a message that does not decrypt", sealedJson(nullptr),
       failingOpen(std::make_exception_ptr(double_ratchet::InvalidMessageException("bad MAC"))), false, false,
       Then::acknowledged, "[OfflinePayment] ❌ Offline payment from "},
      {"opened before", sealedJson(nullptr),
       failingOpen(std::make_exception_ptr(double_ratchet::DuplicateMessageException("seen"))), false, false,
       Then::acknowledged, "[OfflinePayment] A payment from "},
      {"a valid payment", sealedJson(nullptr), nullptr, true, true, Then::acknowledged, "[OfflinePayment] ✅ Received 1200 sats from "},
      {"its session not stored after the keep", sealedJson(nullptr),
       [](OfflineRig& rig) { rig.bob.seals->sessionStoreFails = true; }, true, true, Then::acknowledged,
       "[OfflinePayment] Payment from "},
      {"refused for good", sealedJson(nullptr),
       [](OfflineRig& rig) {
         std::lock_guard lock(rig.script->mutex);
         rig.script->validations.push_back({.valid = false, .error = "bad proof"});
       },
       true, false, Then::acknowledged, "[OfflinePayment] ⚠️ Offline payment p-in refused: bad proof"},
      {"a wallet that does not answer", sealedJson(nullptr),
       [](OfflineRig& rig) {
         std::lock_guard lock(rig.script->mutex);
         rig.script->validateSilent = true;
       },
       true, false, Then::reported, "[OfflinePayment] ⚠️ Offline payment p-in not accepted yet: wallet did not answer",
       61},
      {"a header not yet there", sealedJson(nullptr),
       [](OfflineRig& rig) {
         std::lock_guard lock(rig.script->mutex);
         rig.script->validations.push_back({.valid = false, .error = "no header", .awaitingHeader = true});
       },
       true, false, Then::reported, "[OfflinePayment] ⚠️ Offline payment p-in not accepted yet: no header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineRig rig;
    const PaymentAnchorRecord anchor = rig.publishBob();
    const OfflinePaymentMessage message = paymentTo(rig, "p-in", anchor.anchorPublicKey, anchor.anchorContextHex);
    const std::string id = mailToBob(rig, c.payload(rig, message));
    if (c.prepare) c.prepare(rig);
    rig.start(rig.bob);
    rig.pass(Duration::seconds(c.seconds));
    const std::vector<PaymentReceived> rows = rig.receivedOf(rig.bob);
    ASSERT_EQ(rows.size(), c.row ? 1u : 0u);
    const std::optional<InboxMessage> inbox = inboxRow(rig, id);
    ASSERT_TRUE(inbox);
    const bool marked = std::find(rig.net->marked.begin(), rig.net->marked.end(), id) != rig.net->marked.end();
    if (c.then == Then::acknowledged) {
      EXPECT_TRUE(marked) << wallet::enumName(inbox->status);
    } else {
      EXPECT_EQ(inbox->status, InboxMessageStatus::processingFailed);
      EXPECT_FALSE(marked);
    }
    EXPECT_TRUE(rig.loggedStart(c.line)) << rig.lines();
    if (!c.row) continue;
    const PaymentReceived& row = rows[0];
    EXPECT_EQ(row.imported, c.imported);
    EXPECT_EQ(row.source, "p2p_offline");
    EXPECT_EQ(row.senderPeerId, rig.alice.peerId);
    EXPECT_EQ(row.bellwakeMessageId, id);
    EXPECT_EQ(row.totalAmount, 1200);
    EXPECT_EQ(row.txid, message.txid);
    EXPECT_EQ(row.description, "for the bike");
    EXPECT_EQ(row.networkType, "test");
    EXPECT_TRUE(hasLedgerEntry(*rig.bob.database, RecoveryLedger::receivedKey("p-in")));
    if (c.imported) {
      EXPECT_EQ(row.networkStatus, "SEEN_ON_NETWORK");
      EXPECT_EQ(row.hostAmount, 1200);
      EXPECT_EQ(rig.bob.events, (std::vector<std::string>{"OfflinePaymentStatus.received"}));
      EXPECT_TRUE(rig.logged("[OfflinePayment] ✅ Received 1200 sats from " + rig.alice.peerId + " into wallet b1"));
    } else {
      EXPECT_TRUE(row.importError);
    }
  }
}

TEST(OfflinePaymentReceiving, ARefusalThatMayPassIsHandledAgainFromTheRow) {
  OfflineRig rig;
  const PaymentAnchorRecord anchor = rig.publishBob();
  const OfflinePaymentMessage message = paymentTo(rig, "p-retry", anchor.anchorPublicKey, anchor.anchorContextHex);
  const std::string id = mailToBob(rig, sealedOf(textOfBytes(message.toBytes())));
  {
    std::lock_guard lock(rig.script->mutex);
    rig.script->validations.push_back({.valid = false, .error = "Wallet not initialized"});
  }
  rig.start(rig.bob);
  rig.pass(Duration::seconds(2));
  EXPECT_EQ(inboxRow(rig, id)->status, InboxMessageStatus::processingFailed);
  EXPECT_EQ(rig.receivedOf(rig.bob)[0].importError, "Wallet not initialized");
  EXPECT_EQ(rig.bob.seals->opens, 1);
  rig.pass(Duration::seconds(31));
  EXPECT_EQ(rig.bob.seals->opens, 1);
  EXPECT_TRUE(rig.receivedOf(rig.bob)[0].imported);
  EXPECT_FALSE(rig.receivedOf(rig.bob)[0].importError);
  EXPECT_TRUE(std::find(rig.net->marked.begin(), rig.net->marked.end(), id) != rig.net->marked.end());
}

TEST(OfflinePaymentReceiving, OnePaymentIdIsCreditedOnce) {
  OfflineRig rig;
  const PaymentAnchorRecord anchor = rig.publishBob();
  const OfflinePaymentMessage message = paymentTo(rig, "p-once", anchor.anchorPublicKey, anchor.anchorContextHex);
  mailToBob(rig, sealedOf(textOfBytes(message.toBytes()), 1));
  {
    std::lock_guard lock(rig.script->mutex);
    rig.script->shortBy = 200;
  }
  rig.start(rig.bob);
  rig.pass(Duration::seconds(2));
  ASSERT_EQ(rig.receivedOf(rig.bob).size(), 1u);
  EXPECT_EQ(rig.receivedOf(rig.bob)[0].hostAmount, 1000);
  EXPECT_EQ(rig.receivedOf(rig.bob)[0].totalAmount, 1200);
  EXPECT_TRUE(rig.logged("[OfflinePayment] ⚠️ Short payment p-once: claims 1200 sats, pays this wallet 1000"));
  EXPECT_TRUE(rig.logged("[OfflinePayment] ✅ Received 1000 sats from " + rig.alice.peerId + " into wallet b1"));

  // The same payment in a second relay message, and the same id from a
  // third peer: both acknowledged, nothing credited again.
  const std::string again = mailToBob(rig, sealedOf(textOfBytes(message.toBytes()), 2));
  OfflinePaymentMessage third = message;
  third.senderPeerId = "12D3KooWThirdPeer";
  const std::string stolen = mailToBob(rig, sealedOf(textOfBytes(third.toBytes()), 3), "12D3KooWThirdPeer");
  rig.pass(Duration::seconds(31));
  EXPECT_EQ(rig.countOf("ValidateBEEF"), 1u);
  ASSERT_EQ(rig.receivedOf(rig.bob).size(), 1u);
  EXPECT_EQ(rig.receivedOf(rig.bob)[0].senderPeerId, rig.alice.peerId);
  EXPECT_EQ(rig.bob.events, (std::vector<std::string>{"OfflinePaymentStatus.received"}));
  for (const std::string& id : {again, stolen}) {
    EXPECT_TRUE(std::find(rig.net->marked.begin(), rig.net->marked.end(), id) != rig.net->marked.end()) << id;
  }
  EXPECT_TRUE(rig.loggedStart("[OfflinePayment] ⚠️ Payment p-once from 12D3KooWThirdPeer reuses the id"));
}

// A hand-off sent again leaves the same payment in two relay messages; read
// in one pull they are opened side by side, and still the wallet validates
// the payment once and it is announced received once.
TEST(OfflinePaymentReceiving, OnePaymentInTwoMessagesOfOnePullIsCreditedOnce) {
  OfflineRig rig;
  const PaymentAnchorRecord anchor = rig.publishBob();
  const OfflinePaymentMessage message = paymentTo(rig, "p-twice", anchor.anchorPublicKey, anchor.anchorContextHex);
  const std::string first = mailToBob(rig, sealedOf(textOfBytes(message.toBytes()), 1));
  const std::string second = mailToBob(rig, sealedOf(textOfBytes(message.toBytes()), 2));
  rig.start(rig.bob);
  rig.pass(Duration::seconds(2));
  EXPECT_EQ(rig.countOf("ValidateBEEF"), 1u);
  const std::vector<PaymentReceived> rows = rig.receivedOf(rig.bob);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].imported);
  EXPECT_EQ(rig.bob.events, (std::vector<std::string>{"OfflinePaymentStatus.received"}));
  for (const std::string& id : {first, second}) {
    EXPECT_TRUE(std::find(rig.net->marked.begin(), rig.net->marked.end(), id) != rig.net->marked.end()) << id;
  }
}

TEST(OfflinePaymentReceiving, ChoosingTheWallet) {
  const std::int64_t k32 = 4294967295;
  struct Case {
    const char* name;
    // The anchor key's wallet ("" for a key no wallet issued) and epoch.
    std::string keyOf;
    std::int64_t epoch;
    bool registered;  // the key is Bob's published anchor
    std::set<std::string> refusing;
    std::string chosen;
    std::size_t issues;  // IssueAnchorKey commands for the payment
    bool imported;
    std::string line;
    std::string active = "b1";
  };
  const Case cases[] = {
      {"a recorded anchor", "b1", 0, true, {}, "b1", 0, true, "[OfflinePayment] Payment names anchor "},
      {"no wallet active: \"default\"", "", 0, false, {}, "default", 2, false,
       "[OfflinePayment] Payment names no anchor this device issued (", ""},
      {"an anchor found by asking each wallet", "b2", 0, false, {}, "b2", 2, true, "[OfflinePayment] Anchor "},
      {"a wallet that does not answer is passed over", "b2", 0, false, {"b1"}, "b2", 2, true,
       "[OfflinePayment] Wallet b1 did not issue an anchor: "},
      {"an anchor no wallet issued", "", 0, false, {}, "b1", 2, false,
       "[OfflinePayment] Payment names no anchor this device issued ("},
      {"an epoch above the latest", "b2", 1, false, {}, "b1", 0, false,
       "[OfflinePayment] Payment names no anchor this device issued ("},
      {"epoch 2^31", "b2", 2147483648, false, {}, "b1", 0, false,
       "[OfflinePayment] Payment names no anchor this device issued ("},
      {"epoch 4294967295", "b2", k32, false, {}, "b1", 0, false,
       "[OfflinePayment] Payment names no anchor this device issued ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineRig rig;
    const PaymentAnchorRecord anchor = rig.publishBob();
    const std::string context =
        PaymentAnchorRegistry::anchorContextHex(rig.bob.account->publicKey(), c.epoch, rig.wallet.facade->network());
    std::string key = anchor.anchorPublicKey;
    if (!c.registered) {
      key = c.keyOf.empty() ? crypto::PrivateKey::fromHex(std::string(64, '1')).publicKey().toHex()
                            : fakeAnchorKey(rig.script->wallets.at(c.keyOf), context).publicKey().toHex();
    }
    {
      std::lock_guard lock(rig.script->mutex);
      rig.script->issueRefusals = c.refusing;
    }
    const std::size_t anchorsBefore = paymentAnchors(*rig.bob.database).count();
    // The asks for the payment's context of Bob's two wallets (the upkeep
    // may ask the active wallet, when it is none, for its own anchor).
    auto issuesOf = [&] {
      std::size_t n = 0;
      for (const ValueMap& m : rig.wallet.receivedOf("IssueAnchorKey")) {
        const std::string w = fakeKeyText(m, "walletId");
        n += fakeKeyText(m, "anchorContextHex") == context && (w == "b1" || w == "b2") ? 1 : 0;
      }
      return n;
    };
    const std::size_t issuesBefore = issuesOf();
    const OfflinePaymentMessage message = paymentTo(rig, "p-w", key, context);
    mailToBob(rig, sealedOf(textOfBytes(message.toBytes())));
    rig.run(rig.wallet.facade->setActiveWalletId(c.active));
    rig.start(rig.bob);
    rig.pass(Duration::seconds(2));
    EXPECT_EQ(issuesOf() - issuesBefore, c.issues);
    EXPECT_TRUE(rig.loggedStart(c.line)) << rig.lines();
    const auto validations = rig.wallet.receivedOf("ValidateBEEF");
    ASSERT_EQ(validations.size(), 1u);
    EXPECT_EQ(fakeKeyText(validations[0], "walletId"), c.chosen);
    EXPECT_EQ(fakeKeyText(validations[0], "fromCounterparty"), rig.alice.peerId);
    EXPECT_EQ(rig.receivedOf(rig.bob).at(0).imported, c.imported);
    const auto recorded = PaymentAnchorQuery::rowOfKey(*rig.bob.database, key, "test");
    if (c.issues > 0 && c.imported) {
      ASSERT_TRUE(recorded);
      EXPECT_EQ(recorded->walletId, c.chosen);
      EXPECT_TRUE(recorded->retiredAt);
      EXPECT_EQ(paymentAnchors(*rig.bob.database).count(), anchorsBefore + 1);
    } else if (!c.registered) {
      EXPECT_FALSE(recorded);
      EXPECT_EQ(paymentAnchors(*rig.bob.database).count(), anchorsBefore);
    }
    if (c.chosen != "b2" && !c.registered) {
      EXPECT_TRUE(rig.logged("[OfflinePayment] Payment names no anchor this device issued (" + key +
                             "); offered to the active wallet " + c.chosen));
    }
  }
}

// A payment naming an anchor of a wallet that cannot be paid into here pays
// that wallet's keys alone: it is offered neither to it nor to any other,
// and waits, kept with why, until the wallet can take it; then it is taken
// in, nothing lost.
TEST(OfflinePaymentReceiving, AnAnchorsWalletThatCannotBePaidIntoKeepsThePaymentUntilItCan) {
  for (const testing::NotPaidInto& c : testing::waysNotPaidInto("b1")) {
    SCOPED_TRACE(c.name);
    OfflineRig rig;
    const PaymentAnchorRecord anchor = rig.publishBob();
    const OfflinePaymentMessage message = paymentTo(rig, "p-k", anchor.anchorPublicKey, anchor.anchorContextHex);
    const std::string id = mailToBob(rig, sealedOf(textOfBytes(message.toBytes())));
    const std::shared_ptr<WalletListRule> rule = WalletListRule::inForce();
    ASSERT_TRUE(rule);
    c.apply(*rule);
    rig.start(rig.bob);
    rig.pass(Duration::seconds(2));
    EXPECT_EQ(rig.countOf("ValidateBEEF"), 0u) << "a wallet that cannot be paid into, or another, was offered it";
    ASSERT_EQ(rig.receivedOf(rig.bob).size(), 1u);
    EXPECT_FALSE(rig.receivedOf(rig.bob)[0].imported);
    EXPECT_EQ(rig.receivedOf(rig.bob)[0].importError.value_or("").rfind(c.why, 0), 0u)
        << rig.receivedOf(rig.bob)[0].importError.value_or("");
    EXPECT_EQ(inboxRow(rig, id)->status, InboxMessageStatus::processingFailed);
    EXPECT_TRUE(rig.loggedStart("[OfflinePayment] ⚠️ Offline payment p-k not accepted yet: " + c.why)) << rig.lines();

    c.lift(*rule);
    rig.pass(Duration::seconds(31));
    const auto validations = rig.wallet.receivedOf("ValidateBEEF");
    ASSERT_EQ(validations.size(), 1u);
    EXPECT_EQ(fakeKeyText(validations[0], "walletId"), "b1");
    EXPECT_TRUE(rig.receivedOf(rig.bob)[0].imported);
    EXPECT_TRUE(std::find(rig.net->marked.begin(), rig.net->marked.end(), id) != rig.net->marked.end());
  }
}

// ---- end to end ----

TEST(OfflinePaymentEndToEnd, APaymentWaitsInTheMailboxUntilThePayeeStarts) {
  OfflineRig rig;
  rig.publishBob();
  rig.net->stopped.insert(rig.bob.peerId);
  rig.start(rig.alice);
  const OfflinePaymentSend built =
      rig.run(rig.alice.service->sendOfflinePayment(2500, "rent", rig.bob.peerId, std::nullopt, "a1"));
  rig.pass(Duration::seconds(1));
  EXPECT_EQ(rig.sendOf(rig.alice, built.paymentId)->status, "handedOff");
  EXPECT_EQ(rig.net->waitingFor(rig.bob.peerId), 1u);
  rig.pass(Duration::seconds(60));
  EXPECT_EQ(rig.net->waitingFor(rig.bob.peerId), 1u);
  EXPECT_TRUE(rig.receivedOf(rig.bob).empty());

  // Bob starts: his tick pulls, opens, validates and credits it once; the
  // relay's copy is confirmed.
  rig.net->stopped.erase(rig.bob.peerId);
  rig.start(rig.bob);
  rig.pass(Duration::seconds(2));
  ASSERT_EQ(rig.receivedOf(rig.bob).size(), 1u);
  const PaymentReceived received = rig.receivedOf(rig.bob)[0];
  EXPECT_TRUE(received.imported);
  EXPECT_EQ(received.hostAmount, 2500);
  EXPECT_EQ(received.paymentId, built.paymentId);
  EXPECT_EQ(received.description, "rent");
  EXPECT_EQ(rig.net->waitingFor(rig.bob.peerId), 0u);
  EXPECT_EQ(rig.countOf("ValidateBEEF"), 1u);

  // Alice's follow-up sees it on the network.
  answerStatus(rig, *built.txid, {{.networkStatus = "SEEN_ON_NETWORK"}});
  rig.pass(Duration::seconds(120));
  EXPECT_EQ(rig.sendOf(rig.alice, built.paymentId)->status, "collected");
  EXPECT_EQ(std::count(rig.alice.events.begin(), rig.alice.events.end(), "OfflinePaymentStatus.collected"), 1);

  // A restart of both changes nothing.
  rig.restart(rig.alice);
  rig.restart(rig.bob);
  rig.start(rig.alice);
  rig.start(rig.bob);
  rig.pass(Duration::seconds(120));
  EXPECT_EQ(rig.countOf("ValidateBEEF"), 1u);
  ASSERT_EQ(rig.receivedOf(rig.bob).size(), 1u);
  EXPECT_TRUE(rig.receivedOf(rig.bob)[0].imported);
  EXPECT_EQ(rig.sendOf(rig.alice, built.paymentId)->status, "collected");
  EXPECT_TRUE(rig.alice.events.empty());
  EXPECT_TRUE(rig.bob.events.empty());
  EXPECT_EQ(rig.sendsOf(rig.alice).size(), 1u);
}

}  // namespace qm::app::testing::offline_payment_rig
