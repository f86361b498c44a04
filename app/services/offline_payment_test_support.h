/*
 * Runs the real payment service, inbox, registry and publisher for both parties, with doubles only
 * at the edges: the wallet worker, the relay, the sealer and the document stores. A payment passes
 * from the payer's service through LoopbackSeals into the mail list of RelayNet; the payee's
 * retrieveMessages feeds it to the inbox, and marking it delivered removes it from the list.
 * WalletScript decides what the worker answers, and its mutex must be held when a test changes it.
 * After constructing OfflineRig a test calls start for each party that is to run, and publishBob
 * before Alice can find an anchor to pay.
 */
#pragma once

// The rig of the offline payment tests: two identities (Alice pays, Bob is
// paid), each with its own identity database, inbox, anchor registry and
// publisher, document store and offline payment service, over one real
// wallet facade whose FakeWalletWorker answers with real BRC-42
// derivations: Bob's anchor keys are children of his wallets' roots, Alice's
// wallet derives the destination towards them, and Bob's validation derives
// the destination's key again and refuses a package that does not pay it.
// A loopback relay carries documents and mailbox messages between the two
// (a peer's side can be stopped), and a loopback sealer stands in for the
// peer sessions: a sealed message opens once, and only after the opening's
// callback completed. All on the virtual loop.
//
// The fake package is the text "beef|<txid>|<address>|<satoshis>".

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/models/db_service.h"
#include "app/models/offline_payment_message.h"
#include "app/models/payment_received.h"
#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/services/identity_databases.h"
#include "app/services/network_folders.h"
#include "app/services/offline_payment_flow.h"
#include "app/services/offline_payment_ports.h"
#include "app/services/sf_inbox_service.h"
#include "app/services/signed_publications_test_support.h"
#include "platform/crypto/hash.h"
#include "relay/double_ratchet/exceptions.h"

namespace qm::app::testing::offline_payment_rig {

namespace ps = payment_services;

// ---- the wallet worker's script ----

struct StatusAnswer {
  // Left out of the reply when unset, so a test can tell a missing network status from an empty
  // one.
  std::optional<std::string> networkStatus = {};
  bool confirmed = false;
  std::optional<std::string> error = {};
  bool noRecord = false;
  // The check was not answered (success false), whatever else it carries.
  bool unanswered = false;
};

// The scripted answer to a reclaim. The defaults describe a refusal without an error text, and
// that is what the worker returns when a test has set nothing.
struct ReclaimAnswer {
  bool success = false;
  std::optional<std::string> reclaimTxid = {};
  std::vector<std::string> competing = {};
  std::optional<std::string> error = {};
  std::optional<std::string> networkStatus = {};
  std::int64_t sats = 0;
};

// A ready-made verdict that replaces the derivation check for one package. Its reply carries no
// credited amount, even when valid is true.
struct ValidateAnswer {
  bool valid = false;
  std::optional<std::string> error = {};
  std::optional<std::string> errorCode = {};
  bool awaitingHeader = false;
};

// Shared between the test thread and the worker's; every access locked.
struct WalletScript {
  // The worker takes this lock for each message it answers. A test must release it before waiting
  // for a wallet answer, or the two block each other.
  std::mutex mutex;
  FakeKeyWallets wallets;
  // While set, each PayInvoice is refused with this text and an empty package.
  std::optional<std::string> payFailure;
  bool exportFails = false;
  // The silent switches make the worker send no reply at all, which exercises the caller's
  // handling of an answer that does not come; a refusal is scripted through the answers instead.
  bool statusSilent = false;
  bool validateSilent = false;
  // By txid; the front answer is used and dropped while more than one is left.
  std::map<std::string, std::deque<StatusAnswer>> statuses;
  // Stays in place after use, unlike the validations, so repeated reclaims get the same answer.
  std::optional<ReclaimAnswer> reclaim;
  // Used (and dropped) before the real check.
  std::deque<ValidateAnswer> validations;
  // Satoshis kept back from what a valid package pays.
  std::int64_t shortBy = 0;
  // Wallet ids whose IssueAnchorKey requests are refused; requests for other wallets go to the
  // signing script.
  std::set<std::string> issueRefusals;
  // Counts the packages made by successful PayInvoice commands, so a test can show that a payment
  // was built once only.
  int built = 0;
};

inline std::string txidOf(const std::string& invoiceId) { return hexEncode(crypto::sha256(bytesOf(invoiceId))); }

inline std::string fakeBeefText(const std::string& txid, const std::string& address, std::int64_t sats) {
  return "beef|" + txid + "|" + address + "|" + std::to_string(sats);
}

// Empty parts are kept: a||b gives three parts and an empty text gives one empty part. A package
// made by fakeBeefText gives exactly four as long as its fields hold no bar, and ValidateBEEF
// relies on that number.
inline std::vector<std::string> splitBar(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return parts;
}

inline Value answerOf(std::string type, ValueMapBuilder keys) {
  return qm::testing::FakeWalletWorker::message(std::move(type), std::move(keys).build());
}

// Wraps a single event as the worker's whole reply. A handler that returns empty braces instead
// sends nothing, which is how the silent switches work.
inline qm::testing::FakeWalletReply one(Value v) { return qm::testing::FakeWalletReply{{std::move(v)}}; }

// Returns the function that answers wallet commands one message at a time. Types known here are
// answered from the shared script, and the rest fall through to the signing script at the end.
// Replies repeat the ids of their request, since the service matches answers by them.
inline qm::testing::FakeWalletWorker::Script offlineWalletScript(std::shared_ptr<WalletScript> script) {
  auto signing = std::make_shared<qm::testing::FakeWalletWorker::Script>(
      anchorSigningService(script->wallets, std::make_shared<AnchorSigningSwitches>()));
  return [script, signing](const ValueMap& m) -> qm::testing::FakeWalletReply {
    const std::string type = fakeKeyText(m, "type");
    const std::string walletId = fakeKeyText(m, "walletId");
    // Held until the reply is ready, including the call to the signing script, so a test never
    // changes the script halfway through an answer.
    std::lock_guard lock(script->mutex);
    if (type == "IssueAnchorKey" && script->issueRefusals.contains(walletId)) {
      ValueMapBuilder keys;
      keys.set("walletId", walletId).set("requestId", fakeKeyText(m, "requestId")).set("success", false);
      keys.set("error", "no anchors here");
      return one(answerOf("AnchorKeyIssued", std::move(keys)));
    }
    if (type == "DeriveType42Destination") {
      ValueMapBuilder keys;
      keys.set("walletId", walletId).set("requestId", fakeKeyText(m, "requestId"));
      const auto found = script->wallets.find(walletId);
      // Failures such as an unknown wallet or a malformed anchor key become a refused reply that
      // carries the error text, just as the service would receive a refusal from a worker.
      try {
        if (found == script->wallets.end()) throw StateError("Wallet not found: " + walletId);
        const crypto::PrivateKey payer = crypto::PrivateKey::fromHex(found->second.rootHex);
        const std::string invoice = "offline-" + fakeKeyText(m, "requestId");
        const std::string anchor = fakeKeyText(m, "anchorPublicKey");
        // The payer combines her private key with the payee's anchor public key and the invoice
        // number. The payee reaches the matching private key from his anchor key, the sender's
        // public key and the same invoice number, so all of these must travel in the derivation
        // map below.
        const crypto::PublicKey destination =
            wallet::Type42::deriveChildPublic(crypto::PublicKey::fromHex(anchor), payer, invoice);
        ValueMapBuilder derivation;
        derivation.set("anchorPublicKey", anchor);
        if (!fakeKeyText(m, "anchorContextHex").empty()) derivation.set("anchorContext", fakeKeyText(m, "anchorContextHex"));
        derivation.set("senderPublicKey", payer.publicKey().toHex()).set("invoiceNumber", invoice);
        keys.set("success", true)
            .set("address", bsv::Address::fromPublicKey(destination, bsv::Network::testnet).toString())
            .set("derivation", std::move(derivation).buildValue());
      } catch (const std::exception& e) {
        keys.set("success", false).set("error", errorText(e));
      }
      return one(answerOf("Type42DestinationDerived", std::move(keys)));
    }
    if (type == "PayInvoice") {
      const std::string invoiceId = fakeKeyText(m, "invoiceId");
      ValueMapBuilder keys;
      keys.set("invoiceId", invoiceId).set("changeAmount", "0").set("ancestorCount", 0);
      if (script->payFailure) {
        keys.set("beefBytesBase64", "").set("txid", "").set("amountPaid", "0").set("success", false);
        keys.set("error", *script->payFailure);
      } else {
        // The txid depends on the invoice id alone: paying the same invoice again gives the same
        // txid, whatever the amount or address.
        const std::string txid = txidOf(invoiceId);
        const Value* addresses = m.find("addresses");
        const std::string address = addresses->asList().front().asText();
        const std::string amount = fakeKeyText(m, "amount");
        ++script->built;
        // The package text holds what ValidateBEEF needs later. An amount of 1200 ends it with
        // |1200, which is read back as the satoshis paid.
        keys.set("beefBytesBase64", base64Encode(bytesOf(fakeBeefText(txid, address, std::stoll(amount)))))
            .set("txid", txid)
            .set("amountPaid", amount)
            .set("success", true);
      }
      return one(answerOf("BEEFCreated", std::move(keys)));
    }
    if (type == "ExportTransaction") {
      ValueMapBuilder keys;
      keys.set("walletId", walletId).set("txid", fakeKeyText(m, "txid")).set("queryId", fakeKeyText(m, "queryId"));
      // Export matters when a stored send has no package of its own. The exported text has two
      // parts instead of four, so the validation below would refuse it unless a test has queued a
      // verdict.
      if (script->exportFails) {
        keys.set("success", false).set("error", "not in this wallet");
      } else {
        // The exported package names no address: enough for sealing.
        keys.set("success", true).set("beefBase64", base64Encode(bytesOf("exported|" + fakeKeyText(m, "txid"))));
      }
      return one(answerOf("TransactionExported", std::move(keys)));
    }
    if (type == "CheckDeferredPaymentStatus") {
      if (script->statusSilent) return {};
      const std::string txid = fakeKeyText(m, "txid");
      StatusAnswer answer;
      // The last queued answer stays and repeats: with two queued, the first check gets the first
      // and all later checks get the second. A txid without a queue gets the default, a successful
      // check that is unconfirmed and has no network status.
      if (auto found = script->statuses.find(txid); found != script->statuses.end() && !found->second.empty()) {
        answer = found->second.front();
        if (found->second.size() > 1) found->second.pop_front();
      }
      ValueMapBuilder keys;
      keys.set("walletId", walletId).set("txid", txid).set("requestId", fakeKeyText(m, "requestId"));
      // Both noRecord and unanswered make the check unsuccessful, but only noRecord also tells the
      // caller that the wallet does not know the payment.
      keys.set("success", !answer.noRecord && !answer.unanswered)
          .set("confirmed", answer.confirmed)
          .set("walletHasNoRecord", answer.noRecord);
      if (answer.networkStatus) keys.set("networkStatus", *answer.networkStatus);
      if (answer.error) keys.set("error", *answer.error);
      return one(answerOf("DeferredPaymentStatus", std::move(keys)));
    }
    if (type == "ReclaimDeferredPayment") {
      const ReclaimAnswer answer = script->reclaim.value_or(ReclaimAnswer{});
      ValueMapBuilder keys;
      keys.set("walletId", walletId).set("txid", fakeKeyText(m, "txid")).set("requestId", fakeKeyText(m, "requestId"));
      keys.set("success", answer.success).set("reclaimedSatoshis", answer.sats);
      if (answer.reclaimTxid) keys.set("reclaimTxid", *answer.reclaimTxid);
      if (answer.networkStatus) keys.set("networkStatus", *answer.networkStatus);
      if (answer.error) keys.set("error", *answer.error);
      std::vector<Value> competing;
      for (const std::string& t : answer.competing) competing.push_back(Value(t));
      // Set even when there are no competing transactions, so the reply then carries an empty list
      // and not a missing key.
      keys.set("competingTxids", Value::list(std::move(competing)));
      return one(answerOf("DeferredPaymentReclaimed", std::move(keys)));
    }
    if (type == "ValidateBEEF") {
      if (script->validateSilent) return {};
      const crypto::Bytes beef = base64Decode(fakeKeyText(m, "beefBytesBase64"));
      const std::vector<std::string> parts = splitBar(std::string(beef.begin(), beef.end()));
      // Text that does not split into four parts has no txid to report; unless a verdict is queued
      // it is refused below as not a package.
      const std::string txid = parts.size() == 4 ? parts[1] : std::string();
      ValueMapBuilder keys;
      keys.set("invoiceId", "").set("walletId", walletId).set("txid", txid);
      // Queued verdicts are used up first, one per validation, and skip the key check altogether.
      // Once the queue is empty, packages are judged by their content again.
      if (!script->validations.empty()) {
        const ValidateAnswer answer = script->validations.front();
        script->validations.pop_front();
        keys.set("valid", answer.valid).set("awaitingHeader", answer.awaitingHeader);
        if (answer.error) keys.set("error", *answer.error);
        if (answer.errorCode) keys.set("errorCode", *answer.errorCode);
        return one(answerOf("BEEFValidationResult", std::move(keys)));
      }
      std::optional<std::string> refusal;
      std::int64_t sats = 0;
      try {
        const auto found = script->wallets.find(walletId);
        if (found == script->wallets.end()) throw StateError("Wallet not found: " + walletId);
        if (parts.size() != 4) throw StateError("not a package");
        const Value* list = m.find("type42Derivations");
        if (list == nullptr || !list->isList() || list->asList().empty()) throw StateError("no derivation");
        const ValueMap& d = list->asList().front().asMap();
        // Rebuilds the anchor key from the wallet's own data and the context in the derivation,
        // then compares public keys. A package made for an anchor of b2 is thus refused when it is
        // validated against b1.
        const crypto::PrivateKey anchor = fakeAnchorKey(found->second, fakeKeyText(d, "anchorContext"));
        if (anchor.publicKey().toHex() != fakeKeyText(d, "anchorPublicKey")) throw StateError("not our anchor");
        const crypto::PrivateKey key = wallet::Type42::deriveChildPrivate(
            anchor, crypto::PublicKey::fromHex(fakeKeyText(d, "senderPublicKey")), fakeKeyText(d, "invoiceNumber"));
        // The address has to follow from the key just derived. This catches a package whose
        // derivation is well formed but whose money goes elsewhere.
        if (bsv::Address::fromPublicKey(key.publicKey(), bsv::Network::testnet).toString() != parts[2]) {
          throw StateError("the package does not pay this wallet");
        }
        // Lets a test credit less than the package states: 1200 satoshis with shortBy at 200 are
        // reported as 1000, while the package still counts as valid.
        sats = std::stoll(parts[3]) - script->shortBy;
      } catch (const std::exception& e) {
        refusal = errorText(e);
      }
      keys.set("valid", !refusal.has_value());
      if (refusal) {
        keys.set("error", *refusal);
      } else {
        keys.set("broadcasted", true).set("networkStatus", "SEEN_ON_NETWORK").set("creditedSats", sats);
      }
      return one(answerOf("BEEFValidationResult", std::move(keys)));
    }
    // Command types not handled above, and IssueAnchorKey for wallets that are not refused, are
    // answered here.
    return (*signing)(m);
  };
}

// ---- the relay ----

struct Mail {
  // The handle by which the inbox reports delivery; LoopbackRelay numbers them m1, m2 and so on
  // across both parties.
  std::string id;
  std::string sender;
  std::string recipient;
  std::string folder;
  crypto::Bytes payload;
};

// The state that both parties' relays share, with stores and inboxes keyed by peer id. Mail stays
// listed until it is marked delivered, so a message whose processing did not get that far is
// offered again at the next retrieval.
struct RelayNet {
  std::map<std::string, std::shared_ptr<ScriptedDocumentStore>> stores;
  std::map<std::string, std::shared_ptr<inbox_services::SFInboxService>> inboxes;
  // Peers whose own sending and retrieving fail. Their documents can still be read, and mail
  // addressed to them is still queued.
  std::set<std::string> stopped;
  // Makes the relay answer false, which the service records as a failed delivery; a stopped peer
  // fails with an exception instead and takes the service's other path.
  bool refuseSends = false;
  std::vector<Mail> mail;
  int nextId = 0;
  // Keeps the ids in the order they were marked, even after the mail itself is gone.
  std::vector<std::string> marked;

  // Counts undelivered mail across all folders of the recipient.
  std::size_t waitingFor(const std::string& recipient) const {
    std::size_t n = 0;
    for (const Mail& m : mail) n += m.recipient == recipient ? 1 : 0;
    return n;
  }
};

class LoopbackRelay final : public OfflinePaymentRelay {
 public:
  LoopbackRelay(std::shared_ptr<RelayNet> net, std::string self) : net_(std::move(net)), self_(std::move(self)) {}

  Future<std::optional<relay::DocumentResponse>> getDocument(std::string owner, std::string path) override {
    auto found = net_->stores.find(owner);
    // An unknown owner gives an answer with status 404, not an empty optional. The caller treats
    // the two alike, but they reach it by different tests.
    if (found == net_->stores.end()) return makeReadyFuture(std::optional<relay::DocumentResponse>(responseOf(404)));
    return found->second->getDocument(std::move(owner), std::move(path));
  }
  Future<bool> sendMessage(std::string folder, crypto::Bytes payload, std::int64_t, std::string recipient,
                           bool) override {
    if (net_->stopped.contains(self_)) {
      return makeFailedFuture<bool>(std::make_exception_ptr(StateError("P2P service not started")));
    }
    if (net_->refuseSends) return makeReadyFuture(false);
    net_->mail.push_back(Mail{"m" + std::to_string(++net_->nextId), self_, std::move(recipient), std::move(folder),
                              std::move(payload)});
    return makeReadyFuture(true);
  }
  Future<void> retrieveMessages(std::string folder) override {
    // Local copies keep the net and the peer id valid across the awaits below, even if the relay
    // object goes away in the meantime.
    auto net = net_;
    const std::string self = self_;
    if (net->stopped.contains(self)) throw StateError("P2P service not started");
    // The matching mail is copied out first because processing a message can mark it delivered,
    // which erases it from the shared list and would upset a loop running over that list.
    std::vector<Mail> mine;
    for (const Mail& m : net->mail) {
      if (m.recipient == self && m.folder == folder) mine.push_back(m);
    }
    for (const Mail& m : mine) {
      const p2p_worker::BellwakeMessageReceivedEvent event(p2p_worker::BellwakeMessageReceivedKeys{
          .bellwakeMessageId = m.id,
          .senderPeerId = m.sender,
          .payload = Value(base64Encode(m.payload)),
          .folderPath = m.folder,
          .priority = 2});
      // Each message is stored before the next is offered, so the inbox sees them in the order
      // they were sent.
      Future<std::optional<InboxMessage>> storing = net->inboxes.at(self)->processIncomingMessage(event);
      co_await storing;
    }
  }

 private:
  std::shared_ptr<RelayNet> net_;
  std::string self_;
};

class LoopbackInboxRelay final : public inbox_services::InboxRelay {
 public:
  // Weak: the net holds the inboxes, which hold this.
  explicit LoopbackInboxRelay(std::shared_ptr<RelayNet> net) : net_(net) {}
  Future<bool> bellwakeMarkDelivered(std::optional<std::string>, std::vector<std::string> ids) override {
    auto net = net_.lock();
    if (!net) return makeReadyFuture(false);
    for (const std::string& id : ids) {
      // The id is recorded even if no mail with it is left, so a repeated marking shows up twice
      // in this list.
      net->marked.push_back(id);
      std::erase_if(net->mail, [&](const Mail& m) { return m.id == id; });
    }
    return makeReadyFuture(true);
  }
  void bellwakeDeleteMessages(std::vector<std::string>) override {}
  void setInboxService(std::shared_ptr<p2p_service::P2PInbox>) override {}

 private:
  std::weak_ptr<RelayNet> net_;
};

// ---- the sealer ----

// What one identity has opened; survives a restart of its service.
struct OpenedMessages {
  // The sealed bytes as text (a set of byte vectors trips g++ 12's
  // optimiser warnings).
  std::set<std::string> opened;
  // Goes into the third byte of sealed messages, so two seals of the same plaintext differ and are
  // not mistaken for duplicates. Only the low eight bits are used, so the values repeat after 256
  // seals.
  int sealed = 0;
};

class LoopbackSeals final : public OfflinePaymentSeals {
 public:
  explicit LoopbackSeals(std::shared_ptr<OpenedMessages> state) : state_(std::move(state)) {}

  // Checks only the two leading bytes. What seal and sealedOf produce begins with 1 and 2 and so
  // passes.
  bool isSealed(crypto::ByteView bytes) const override {
    return bytes.size() >= 2 && bytes[0] == 1 && (bytes[1] == 1 || bytes[1] == 2);
  }
  Future<crypto::Bytes> seal(std::string, crypto::Bytes message) override {
    // Unlike openFailure, this stays in force until the test clears it, so repeated attempts keep
    // failing.
    if (sealFailure) return makeFailedFuture<crypto::Bytes>(std::make_exception_ptr(OfflineSessionUnavailable(*sealFailure)));
    crypto::Bytes out{1, 2, static_cast<std::uint8_t>(++state_->sealed)};
    out.insert(out.end(), message.begin(), message.end());
    return makeReadyFuture(std::move(out));
  }
  // The order of steps here is the rule under test: refuse a duplicate, let the callback finish,
  // and only then record the message as opened. If the callback throws, the message is not
  // recorded and can be opened again.
  Future<crypto::Bytes> open(std::string, crypto::Bytes sealed, PlaintextCallback onPlaintext) override {
    auto state = state_;
    // Counts attempts, including those that fail or turn out to be duplicates.
    ++opens;
    // Applies to one opening only: it is cleared before it is thrown, so the next attempt goes
    // through.
    if (openFailure) {
      std::exception_ptr failure = openFailure;
      openFailure = nullptr;
      std::rethrow_exception(failure);
    }
    const std::string key(sealed.begin(), sealed.end());
    if (state->opened.contains(key)) throw double_ratchet::DuplicateMessageException("message already processed");
    // Drops the three leading bytes that seal put in front; the input must be at least that long.
    const crypto::Bytes plaintext(sealed.begin() + 3, sealed.end());
    Future<void> keeping = onPlaintext(plaintext);
    co_await keeping;
    // Fails once, after the callback has done its work but before the message is recorded as
    // opened. The same bytes can then be opened again, so the receiver meets a payment it has
    // already handled.
    if (sessionStoreFails) {
      sessionStoreFails = false;
      throw StateError("keychain write failed");
    }
    state->opened.insert(key);
    co_return plaintext;
  }

  std::optional<std::string> sealFailure;
  std::exception_ptr openFailure;
  bool sessionStoreFails = false;
  int opens = 0;

 private:
  std::shared_ptr<OpenedMessages> state_;
};

// Seals the bytes of a plaintext the way LoopbackSeals does.
inline crypto::Bytes sealedOf(const std::string& plaintext, std::uint8_t n = 200) {
  // The default of 200 keeps these messages apart from those of LoopbackSeals, whose counter
  // starts at 1. Sealing the same text twice with the same number gives equal bytes, which the
  // sealer reports as a duplicate once the first was opened.
  crypto::Bytes out{1, 2, n};
  out.insert(out.end(), plaintext.begin(), plaintext.end());
  return out;
}

// ---- the parties ----

class FixedDatabases final : public IdentityDatabases {
 public:
  explicit FixedDatabases(std::shared_ptr<db::Database> database) : database_(std::move(database)) {}
  Future<std::shared_ptr<db::Database>> openDB() override { return makeReadyFuture(database_); }
  std::optional<std::string> identityDbName() const override { return database_->name(); }

 private:
  std::shared_ptr<db::Database> database_;
};

// One side of the payment with its own stores. The state in opened is made once per party and
// outlives the service, so a restarted service still recognises messages opened before.
struct Party {
  std::shared_ptr<const IdentityAccount> account;
  std::string peerId;
  std::vector<std::string> walletIds;
  std::shared_ptr<db::Database> database;
  std::shared_ptr<ScriptedDocumentStore> store;
  std::shared_ptr<PaymentAnchorRegistry> registry;
  std::shared_ptr<PaymentAnchorPublisher> publisher;
  std::shared_ptr<inbox_services::SFInboxService> inbox;
  std::shared_ptr<LoopbackRelay> relay;
  std::shared_ptr<OpenedMessages> opened = std::make_shared<OpenedMessages>();
  std::shared_ptr<LoopbackSeals> seals;
  std::shared_ptr<ps::OfflinePaymentService> service;
  std::vector<std::string> events;
  StreamSubscription<ps::OfflinePaymentEventPtr> listening;
};

struct OfflineRig {
  explicit OfflineRig(std::string network = "test")
      : script(makeScript()), wallet(offlineWalletScript(script), network), net(std::make_shared<RelayNet>()) {
    // The counter gives each rig its own database names, alice_db1 and then alice_db2, so rigs in
    // the same process do not share a name.
    static int rigs = 0;
    const std::string n = std::to_string(++rigs);
    makeParty(alice, kAlicePhrase, "alice_db" + n, {"a1"});
    makeParty(bob, kCarolPhrase, "bob_db" + n, {"b1", "b2"});
    // The facade is common to both parties, so the active wallet is too: b1 is also what Alice's
    // service sees as active. Alice's payments therefore name their wallet, a1, explicitly.
    run(wallet.facade->setActiveWalletId("b1"));
  }
  ~OfflineRig() {
    for (Party* p : {&alice, &bob}) {
      if (p->service) p->service->dispose();
      p->inbox->dispose();
    }
    // Gives work already under way a virtual second to finish while the databases and stores it
    // uses still exist.
    settle(*wallet.loop, Duration::seconds(1));
  }

  // Static because it runs in the initialiser list, before the members exist. Each wallet has its
  // own root, so keys derived for one do not match another.
  static std::shared_ptr<WalletScript> makeScript() {
    auto s = std::make_shared<WalletScript>();
    s->wallets = FakeKeyWallets{{"a1", FakeKeyWallet{.rootHex = kAliceRoot}},
                                {"b1", FakeKeyWallet{.rootHex = kBobRoot}},
                                {"b2", FakeKeyWallet{.rootHex = "1f3c8a0d7b6e5a4f3e2d1c0b9a8f7e6d5c4b3a29180f7e6d5c4b3a2918070605"}}};
    return s;
  }

  void makeParty(Party& p, const char* phrase, const std::string& dbName, std::vector<std::string> wallets) {
    p.account = std::make_shared<const IdentityAccount>(wallet.identity(phrase));
    p.peerId = peerIdOf(*p.account);
    p.walletIds = std::move(wallets);
    p.database = db::Database::open({wallet.documents.path(), dbName, DbService::identitySchemas()});
    p.store = std::make_shared<ScriptedDocumentStore>();
    p.store->peer = p.peerId;
    // Store and inbox are entered under the peer id because the relay finds the other side by it:
    // a missing store reads as 404, and a missing inbox makes retrieval throw.
    net->stores[p.peerId] = p.store;
    p.registry = std::make_shared<PaymentAnchorRegistry>(p.database);
    p.publisher = std::make_shared<PaymentAnchorPublisher>(wallet.facade, p.store, p.registry);
    p.inbox = inbox_services::SFInboxService::create(std::make_shared<LoopbackInboxRelay>(net),
                                                     std::make_shared<FixedDatabases>(p.database));
    net->inboxes[p.peerId] = p.inbox;
    p.relay = std::make_shared<LoopbackRelay>(net, p.peerId);
    p.seals = std::make_shared<LoopbackSeals>(p.opened);
    makeService(p);
  }

  void makeService(Party& p) {
    // The list is copied into the service's wallet lister. Later changes to walletIds take effect
    // only when the service is made again.
    const std::vector<std::string> ids = p.walletIds;
    p.service = ps::OfflinePaymentService::create(
        p.account, p.inbox, p.database, p.relay, p.seals, p.publisher, p.registry,
        [ids] { return makeReadyFuture(ids); }, wallet.facade);
    // The listener refers to the party by address, so the rig must not be copied or moved while a
    // service is listening.
    p.listening = p.service->events().listen(
        [&p](const ps::OfflinePaymentEventPtr& e) { p.events.push_back(ps::offlinePaymentStatusText(e->status)); });
  }

  // A new service over the same stores, as after a restart.
  void restart(Party& p) {
    // The old service is disposed before the new one is made, so that two do not work on the same
    // inbox and rows. The new one is not initialised: until start is called again, it refuses to
    // send.
    p.service->dispose();
    p.listening.cancel();
    p.events.clear();
    makeService(p);
  }

  void start(Party& p) {
    run(p.service->initialize(p.peerId));
    // Initialisation starts its first round without waiting for it; settling lets that round
    // finish before the test goes on.
    settle(*wallet.loop);
  }

  // Bob's usual anchor document, published from his active wallet.
  PaymentAnchorRecord publishBob() { return *run(bob.publisher->publish(bob.account, "b1")); }

  template <class T>
  T run(Future<T> future) {
    return wallet.run(std::move(future));
  }
  void run(Future<void> future) { wallet.run(std::move(future)); }
  // Moves the virtual clock, so periodic rounds and waits take place without real time passing.
  void pass(Duration d) { settle(*wallet.loop, d); }

  // Reads the table directly and not through the service, so a test sees what was stored whatever
  // the network or status.
  std::vector<OfflinePaymentSend> sendsOf(Party& p) {
    auto c = offlinePaymentSends(*p.database);
    return c.findAll(c.query());
  }
  std::optional<OfflinePaymentSend> sendOf(Party& p, const std::string& paymentId) {
    auto c = offlinePaymentSends(*p.database);
    return c.findFirst(OfflinePaymentSend::paymentIdEqualTo(c, paymentId));
  }
  std::vector<PaymentReceived> receivedOf(Party& p) {
    auto c = paymentReceiveds(*p.database);
    return c.findAll(c.query());
  }
  std::vector<InboxMessage> inboxOf(Party& p) {
    // The folder follows the facade's current network, like the one the service listens on.
    return run(p.inbox->getMessages(NetworkFolders::forNetwork(NetworkFolders::kOfflinePayments, wallet.facade->network())));
  }
  std::size_t countOf(const std::string& type) const { return wallet.receivedOf(type).size(); }
  // Needs the whole line to match; loggedStart accepts a line that merely begins with the text,
  // for messages that end in ids or error texts.
  bool logged(const std::string& line) const {
    for (const std::string& l : console.lines()) {
      if (l == line) return true;
    }
    return false;
  }
  bool loggedStart(const std::string& head) const {
    for (const std::string& l : console.lines()) {
      if (l.starts_with(head)) return true;
    }
    return false;
  }
  std::string lines() const {
    std::string out;
    for (const std::string& l : console.lines()) out += l + "\n";
    return out;
  }

  // Declaration order matters here. The capture comes first, so it sees what the other members log
  // while being built and torn down; script precedes wallet because the wallet's initialiser uses
  // it; the parties come last and so are destroyed before the wallet and the net.
  ConsoleCapture console;
  std::shared_ptr<WalletScript> script;
  Brc100Rig wallet;
  std::shared_ptr<RelayNet> net;
  Party alice;
  Party bob;
};

// A payment of Alice's to the anchor key (and context) of Bob's, as her
// wallet would derive it.
inline OfflinePaymentMessage paymentTo(OfflineRig& rig, const std::string& paymentId, const std::string& anchorKey,
                                       const std::optional<std::string>& context, std::int64_t sats = 1200) {
  // Builds the message by hand, without Alice's service or a PayInvoice command, so a test can
  // deliver payments her service would not send. The invoice number starts with inv- here, which
  // works because the payee takes it from the derivation.
  const crypto::PrivateKey payer = crypto::PrivateKey::fromHex(kAliceRoot);
  const std::string invoice = "inv-" + paymentId;
  const crypto::PublicKey destination =
      wallet::Type42::deriveChildPublic(crypto::PublicKey::fromHex(anchorKey), payer, invoice);
  const std::string address = bsv::Address::fromPublicKey(destination, bsv::Network::testnet).toString();
  OfflinePaymentMessage m;
  m.paymentId = paymentId;
  m.senderPeerId = rig.alice.peerId;
  // Hashes the bare payment id, so this txid differs from the one a payment with the same id would
  // get through the service.
  m.txid = txidOf(paymentId);
  m.beefHex = hexEncode(bytesOf(fakeBeefText(m.txid, address, sats)));
  ValueMapBuilder d;
  d.set("anchorPublicKey", anchorKey);
  // The context has to be the one that belongs to the anchor key. With another one the payee
  // derives a different key and refuses the package as not his anchor.
  if (context) d.set("anchorContext", *context);
  d.set("senderPublicKey", payer.publicKey().toHex()).set("invoiceNumber", invoice);
  m.type42Derivations = {std::move(d).buildValue()};
  m.amountSats = sats;
  m.description = "for the bike";
  // A fixed time, so messages built from the same arguments are identical.
  m.timestamp = 1'700'000'000'000;
  return m;
}

}  // namespace qm::app::testing::offline_payment_rig
