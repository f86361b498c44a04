#include "app/services/offline_payment_flow.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/recovery_entry.h"
#include "app/models/recovery_ledger.h"
#include "app/services/offline_payment_test_support.h"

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
         rig.script->payFailure = "Insufficient funds";
       },
       std::nullopt, std::nullopt, E::offlineFailed, "Transaction failed: Insufficient funds"},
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
    EXPECT_EQ(after->networkStatus, c.answer.networkStatus);
    const auto count = [&](const char* e) { return std::count(rig.alice.events.begin(), rig.alice.events.end(), e); };
    EXPECT_EQ(count("OfflinePaymentStatus.collected"), c.emitsCollected ? 1 : 0);
    EXPECT_EQ(count("OfflinePaymentStatus.failed"), c.emitsFailed ? 1 : 0);
    EXPECT_EQ(rig.alice.service->schedule().due("p-map"), !c.stillScheduled);
    EXPECT_TRUE(hasLedgerEntry(*rig.alice.database, RecoveryLedger::sentKey("p-map")));
    if (c.status == "handedOff") {
      const std::string detail = c.answer.error ? " (" + *c.answer.error + ")" : "";
      EXPECT_TRUE(rig.logged("[OfflinePayment] ⏳ " + *send.txid + " not seen yet" + detail + "; next check in 30s"))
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

}  // namespace qm::app::testing::offline_payment_rig
