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

}  // namespace qm::app::testing::offline_payment_rig
