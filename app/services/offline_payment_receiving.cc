// The offline payment service: the payee's side. Messages of the
// offline-payments folder are opened once; the payment is kept as a row
// inside the opening, and every later attempt works from the row.

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "app/models/console_line.h"
#include "app/models/error_classifier.h"
#include "app/models/offline_payment_message.h"
#include "app/models/payment_anchor.h"
#include "app/models/payment_received.h"
#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/identity_account.h"
#include "app/services/network_folders.h"
#include "app/services/offline_payment_flow.h"
#include "app/services/offline_payment_ports.h"
#include "app/services/payment_anchor_registry.h"
#include "app/services/sf_inbox_service.h"
#include "app/services/wallet_query_service.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "relay/double_ratchet/exceptions.h"
#include "runtime/db_write_scope.h"

namespace qm::app::payment_services {

namespace offline_payment_receiving {

std::string lowerCase(std::string text) {
  // Anchor keys are compared as text, so "AB12" and "ab12" have to come out equal. The lambda
  // takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A value that is not a map, a missing key and a value that is not text all give an empty string,
// so callers test for absence with empty() alone.
std::string textOf(const Value& map, std::string_view key) {
  if (!map.isMap()) return {};
  const Value* v = map.asMap().find(key);
  return v != nullptr && v->isText() ? v->asText() : std::string();
}

// The stored message of a kept row; none without its derivations or sender.
std::optional<OfflinePaymentMessage> rebuilt(const PaymentReceived& row) {
  // handlePayment treats an empty result as unrecoverable: it acknowledges the relay message and
  // drops the payment, because the sealed bytes cannot be opened a second time.
  if (!row.derivationsJson || !row.senderPeerId) return std::nullopt;
  OfflinePaymentMessage message;
  message.paymentId = row.paymentId;
  message.senderPeerId = *row.senderPeerId;
  message.beefHex = row.beefHex;
  message.txid = row.txid;
  const Value list = jsonDecode(*row.derivationsJson);
  if (list.isList()) {
    for (const Value& item : list.asList()) {
      ValueMapBuilder builder;
      if (item.isMap()) {
        for (const auto& [key, value] : item.asMap()) {
          // validate hands the wallet text values alone, so anything else is turned into its JSON
          // text here: a stored number 7 becomes "7" instead of being left out on a later attempt.
          builder.set(key, Value(value.isText() ? value.asText() : jsonEncode(value)));
        }
      }
      message.type42Derivations.push_back(std::move(builder).buildValue());
    }
  }
  // The claimed amount comes from totalAmount, since importPayment overwrites hostAmount with what
  // the wallet credited. The check for a short payment needs the claim.
  message.amountSats = row.totalAmount;
  message.description = row.description;
  // The row's receive time is used here, in milliseconds since the epoch, not a time given by the
  // sender.
  message.timestamp = row.receivedAt.millisecondsSinceEpoch();
  message.version = OfflinePaymentMessage::kVersion;
  return message;
}

}  // namespace offline_payment_receiving

using namespace offline_payment_receiving;

// What the keep step found, read after the opening.
struct OfflinePaymentService::Kept {
  // Set once the row's store call has completed. handlePayment relies on it to go on with the
  // import even when the opening fails afterwards.
  bool stored = false;
  // The sender named in the plaintext is not the peer that delivered the message. In this case
  // claimedSender is filled for the log and message stays empty.
  bool refused = false;
  // The payment id already has a row that does not belong to this sender; that row is left as it
  // was.
  bool conflict = false;
  bool alreadyImported = false;
  std::string claimedSender;
  std::optional<OfflinePaymentMessage> message;
};

// Carries one of three results from validate to importPayment: accepted, refused for good
// (permanent), or not accepted yet. The defaults mean the last one, so a path that sets nothing
// but a reason leaves the payment open for another attempt.
struct OfflinePaymentService::ImportOutcome {
  bool accepted = false;
  std::optional<std::string> reason;
  bool permanent = false;
  std::optional<std::string> networkStatus;
  // Empty when the wallet gave no figure; importPayment then leaves hostAmount alone and reports
  // the claimed amount.
  std::optional<std::int64_t> credited;
};

// Asks the relay for the folder's messages, then works through what the inbox holds, one message
// after the other. handleInboxMessage catches the errors of a single payment, so one bad message
// does not stop those behind it.
Future<void> OfflinePaymentService::pullMailbox() {
  // Holds the service alive while the coroutine is suspended; without it, the last outside owner
  // could let go during a co_await and the members used afterwards would be gone. The other
  // coroutines here do the same.
  auto self = shared_from_this();
  const std::string folder = NetworkFolders::forNetwork(NetworkFolders::kOfflinePayments, network());
  try {
    Future<void> retrieving = relay_->retrieveMessages(folder);
    co_await retrieving;
  } catch (const std::exception& e) {
    // A failed pull does not end the method: messages that reached the inbox earlier are still
    // handled below.
    consoleLine("[OfflinePayment] Mailbox not pulled: " + errorText(e));
  }
  Future<std::vector<InboxMessage>> reading = inbox_->getMessages(folder);
  const std::vector<InboxMessage> messages = co_await reading;
  for (const InboxMessage& message : messages) {
    // processingFailed is taken along with received so that payments reported as not accepted yet
    // get another attempt. Messages in other states are passed over.
    if (message.status != InboxMessageStatus::received && message.status != InboxMessageStatus::processingFailed) {
      continue;
    }
    Future<void> handling = handleInboxMessage(message);
    co_await handling;
  }
}

Future<void> OfflinePaymentService::handleInboxMessage(InboxMessage message) {
  auto self = shared_from_this();
  const std::string relayId = message.bellwakeMessageId;
  // The same message can come in again while its first handling is suspended. The second call
  // returns at once, so the sealed bytes are not opened twice side by side.
  if (inFlightMessages_.contains(relayId)) co_return;
  inFlightMessages_.insert(relayId);
  try {
    Future<void> handling = handlePayment(std::move(message));
    co_await handling;
  } catch (const std::exception& e) {
    // The error ends here and the message is neither acknowledged nor reported as failed by this
    // handler. Control then falls through to the erase below, which lets the message be handled
    // again later.
    consoleLine("[OfflinePayment] ⚠️ Payment message " + relayId + " not handled: " + errorText(e));
  }
  inFlightMessages_.erase(relayId);
}

// Gets the payment from one of two places, then imports it under a per-payment turn. A row found
// by relay id means an earlier attempt already opened the message; otherwise the seals open it and
// keep writes the row during the opening. Endings that are final acknowledge the relay message,
// and ones that may pass report it as failed.
Future<void> OfflinePaymentService::handlePayment(InboxMessage message) {
  auto self = shared_from_this();
  const std::string relayId = message.bellwakeMessageId;
  const std::string sender = message.senderPeerId;
  std::optional<OfflinePaymentMessage> payment;
  auto received = paymentReceiveds(*database_);
  std::optional<PaymentReceived> row;
  if (!relayId.empty()) row = received.findFirst(PaymentReceived::bellwakeMessageIdEqualTo(received, relayId));
  if (row) {
    // The payment is in, but its message is still being offered, for instance because an earlier
    // acknowledgement did not go through. Acknowledging again is all that is left to do.
    if (row->imported) {
      Future<void> acknowledging = acknowledge(relayId);
      co_await acknowledging;
      co_return;
    }
    payment = rebuilt(*row);
    if (!payment) {
      consoleLine("[OfflinePayment] ❌ Offline payment " + row->paymentId +
                  " was read before its derivations were kept and cannot be recovered; dropped. The sender must pay "
                  "again.");
      Future<void> acknowledging = acknowledge(relayId);
      co_await acknowledging;
      co_return;
    }
  } else {
    const crypto::Bytes payload(message.payload.begin(), message.payload.end());
    if (!seals_->isSealed(payload)) {
      consoleLine("[OfflinePayment] ❌ Offline payment from " + sender +
                  " was sealed by the old Signal code, which this version no longer reads. Dropped.");
      Future<void> acknowledging = acknowledge(relayId);
      co_await acknowledging;
      co_return;
    }
    // The callback can return no value through its Future<void>, so it and this coroutine share
    // one Kept object: keep fills it and the code after the opening reads it.
    auto kept = std::make_shared<Kept>();
    // The callback holds the service weakly, so seals that keep the callback do not also keep the
    // service. If the service is gone, the callback fails instead of completing, so the opening is
    // not told that the payment was kept.
    std::weak_ptr<OfflinePaymentService> weak = weak_from_this();
    OfflinePaymentSeals::PlaintextCallback onPlaintext = [weak, kept, sender, relayId](crypto::Bytes plaintext) {
      auto service = weak.lock();
      if (!service) return makeFailedFuture<void>(std::make_exception_ptr(StateError("offline payments stopped")));
      return service->keep(kept, sender, relayId, std::move(plaintext));
    };
    std::exception_ptr failure;
    try {
      Future<crypto::Bytes> opening = seals_->open(sender, payload, std::move(onPlaintext));
      co_await opening;
    } catch (...) {
      // C++ does not allow co_await inside a catch handler, so the exception is carried out and
      // sorted below, where acknowledging and reporting can be awaited.
      failure = std::current_exception();
    }
    if (failure) {
      // acknowledge gives the message up, report leaves it for another attempt, and goOn continues
      // to the import from the row that was kept.
      enum class Then { acknowledge, report, goOn } then = Then::report;
      std::string error = errorText(failure);
      try {
        // Rethrown only to sort it by type. Handlers are tried in order, so the two specific ones
        // have to stand before std::exception, which would otherwise take their cases.
        std::rethrow_exception(failure);
      } catch (const double_ratchet::DuplicateMessageException&) {
        consoleLine("[OfflinePayment] A payment from " + sender + " was read before; dropped");
        then = Then::acknowledge;
      } catch (const OfflineSessionUnavailable&) {
        consoleLine("[OfflinePayment] Payment from " + sender + " kept unread: " + error);
        then = Then::report;
      } catch (const std::exception& e) {
        // Cipher failures and malformed content count as unreadable, since the same bytes would
        // fail the same way again. InvalidSessionRecordException is left out: it concerns the
        // stored session and not the message, so it falls to the last branch and the message is
        // kept.
        const bool unreadable = (dynamic_cast<const double_ratchet::DoubleRatchetException*>(&e) != nullptr &&
                                 dynamic_cast<const double_ratchet::InvalidSessionRecordException*>(&e) == nullptr) ||
                                dynamic_cast<const FormatError*>(&e) != nullptr ||
                                dynamic_cast<const TypeError*>(&e) != nullptr;
        // Tested before unreadable on purpose: once the row is stored, the payment can be imported
        // whatever went wrong with the session afterwards, and dropping it would lose money
        // already in hand.
        if (kept->stored) {
          consoleLine("[OfflinePayment] Payment from " + sender + " kept; its session was not stored: " + error);
          then = Then::goOn;
        } else if (unreadable) {
          consoleLine("[OfflinePayment] ❌ Offline payment from " + sender + " cannot be read: " + error +
                      ". Dropped; a session message opens once.");
          then = Then::acknowledge;
        } else {
          consoleLine("[OfflinePayment] Payment from " + sender + " kept unread, the stores failed: " + error);
          then = Then::report;
        }
      }
      if (then == Then::acknowledge) {
        Future<void> acknowledging = acknowledge(relayId);
        co_await acknowledging;
        co_return;
      }
      if (then == Then::report) {
        Future<void> reporting = reportFailed(relayId, error);
        co_await reporting;
        co_return;
      }
    }
    // From here on the opening either succeeded or failed after the row was stored. The flags set
    // by keep decide what happens next.
    if (kept->refused) {
      consoleLine("[OfflinePayment] ⚠️ Payment claims sender " + kept->claimedSender + ", delivered by " + sender +
                  "; refused");
      Future<void> acknowledging = acknowledge(relayId);
      co_await acknowledging;
      co_return;
    }
    if (kept->conflict) {
      consoleLine("[OfflinePayment] ⚠️ Payment " + (kept->message ? kept->message->paymentId : std::string()) +
                  " from " + sender + " reuses the id of another sender's payment; refused");
      Future<void> acknowledging = acknowledge(relayId);
      co_await acknowledging;
      co_return;
    }
    if (kept->alreadyImported || !kept->stored || !kept->message) {
      Future<void> acknowledging = acknowledge(relayId);
      co_await acknowledging;
      co_return;
    }
    payment = kept->message;
  }

  // One import of a payment at a time: two relay messages that carry the
  // same payment (a hand-off sent again) are opened side by side, and
  // without a turn each would have the wallet validate it and announce it
  // received. The later one finds the row imported and is acknowledged.
  const std::string paymentId = payment->paymentId;
  // A loop and not a single test, because several may wait for one turn. With messages A, B and C
  // for one payment, B and C wait for A; if B then takes the turn, C finds a new entry and waits
  // again. The map is searched afresh after each wait, since the old iterator may no longer be
  // valid.
  for (auto busy = receivingPayments_.find(paymentId); busy != receivingPayments_.end();
       busy = receivingPayments_.find(paymentId)) {
    Future<void> turn = busy->second.future();
    co_await turn;
  }
  Completer<void> turn;
  // Nothing is awaited between the last search of the map and this insertion, so no other
  // coroutine can slip in at a suspension point and claim the same payment.
  receivingPayments_.emplace(paymentId, turn);
  std::exception_ptr failure;
  try {
    Future<void> importing = importPayment(std::move(*payment), relayId, sender);
    co_await importing;
  } catch (...) {
    failure = std::current_exception();
  }
  // The entry goes before the turn is completed, so a waiter that wakes finds the place free and
  // not a turn that is already over.
  receivingPayments_.erase(paymentId);
  turn.complete();
  // Rethrown only after the turn is released; a failed import would otherwise leave the waiters
  // suspended for good.
  if (failure) std::rethrow_exception(failure);
}

// Expects the caller to hold the payment's turn and the row to exist already. It picks a wallet,
// has it validate the payment, writes the result to the row, and then settles the relay message
// according to the outcome.
Future<void> OfflinePaymentService::importPayment(OfflinePaymentMessage message, std::string relayId,
                                                  std::string sender) {
  auto self = shared_from_this();
  std::optional<OfflinePaymentMessage> payment = std::move(message);
  auto received = paymentReceiveds(*database_);
  if (const std::optional<PaymentReceived> done =
          received.findFirst(PaymentReceived::paymentIdEqualTo(received, payment->paymentId));
      done && done->imported) {
    Future<void> acknowledging = acknowledge(relayId);
    co_await acknowledging;
    co_return;
  }

  Future<std::string> choosing = chooseWallet(*payment);
  const std::string walletId = co_await choosing;
  ImportOutcome outcome;
  if (std::optional<std::string> refused = WalletQueryService::whyNotPaidInto(walletId)) {
    // The payment pays that wallet's keys alone: no other wallet takes it
    // in its place. It waits, kept, until that wallet can take it.
    outcome.reason = std::move(refused);
  } else {
    Future<ImportOutcome> validating = validate(*payment, walletId);
    outcome = co_await validating;
  }

  // Read again after the wallet's answer, because the row may have changed during the waits above,
  // and storing an older copy would undo that change.
  std::optional<PaymentReceived> current =
      received.findFirst(PaymentReceived::paymentIdEqualTo(received, payment->paymentId));
  if (!current) throw StateError("the kept payment " + payment->paymentId + " is gone");
  current->imported = outcome.accepted;
  // Acceptance clears the error left by an earlier attempt.
  current->importError = outcome.accepted ? std::nullopt : outcome.reason;
  current->networkStatus = outcome.networkStatus;
  if (outcome.credited) current->hostAmount = *outcome.credited;
  // The row is stored before the relay message is acknowledged. If storing fails, the exception
  // leaves the message unacknowledged; the other way round, a payment could be acknowledged with
  // no record of its import.
  Future<PaymentReceived> writing = PaymentReceived::store(database_, *current);
  co_await writing;

  if (outcome.accepted) {
    Future<void> acknowledging = acknowledge(relayId);
    co_await acknowledging;
    const std::int64_t claimed = payment->amountSats;
    // With a claim of 5000 and 4000 credited, got is 4000 and the short payment is logged, yet it
    // still counts as received. With no credited figure, got is the claimed 5000 and no warning
    // appears.
    const std::int64_t got = outcome.credited.value_or(claimed);
    if (got < claimed) {
      consoleLine("[OfflinePayment] ⚠️ Short payment " + payment->paymentId + ": claims " + std::to_string(claimed) +
                  " sats, pays this wallet " + std::to_string(got));
    }
    consoleLine("[OfflinePayment] ✅ Received " + std::to_string(got) + " sats from " + sender + " into wallet " +
                walletId);
    emit(OfflinePaymentStatus::received);
    co_return;
  }
  const std::string reason = outcome.reason.value_or("");
  // Another attempt would bring the same refusal, so the message is acknowledged and failed is
  // emitted. The branch below emits no status, since the payment may still be accepted.
  if (outcome.permanent) {
    Future<void> acknowledging = acknowledge(relayId);
    co_await acknowledging;
    consoleLine("[OfflinePayment] ⚠️ Offline payment " + payment->paymentId + " refused: " + reason);
    emit(OfflinePaymentStatus::failed);
    co_return;
  }
  consoleLine("[OfflinePayment] ⚠️ Offline payment " + payment->paymentId + " not accepted yet: " + reason);
  Future<void> reporting = reportFailed(relayId, outcome.reason.value_or("not accepted"));
  co_await reporting;
}

// Runs on the plaintext while the message is being opened. A refusal is noted in kept and returned
// normally; an exception would make the opening fail and be sorted as a read or store error.
Future<void> OfflinePaymentService::keep(std::shared_ptr<Kept> kept, std::string relaySender,
                                         std::string relayMessageId, crypto::Bytes plaintext) {
  auto self = shared_from_this();
  OfflinePaymentMessage message = OfflinePaymentMessage::fromBytes(plaintext);
  if (message.senderPeerId != relaySender) {
    kept->refused = true;
    kept->claimedSender = message.senderPeerId;
    co_return;
  }
  // The row is read and written in one write transaction: an import of the
  // same payment that ends meanwhile is never written over with the row as
  // it was before.
  std::function<Future<void>()> body = [self, kept, message, relaySender, relayMessageId]() {
    // keepRow takes its arguments by value, so its coroutine owns copies and does not depend on
    // this closure once it has been suspended.
    return self->keepRow(kept, message, relaySender, relayMessageId);
  };
  Future<void> keeping = runtime::DbWriteScope::run(database_, std::move(body));
  co_await keeping;
}

// Has to run inside the write scope opened by keep. It ends in one of three ways, noted in kept:
// conflict, alreadyImported or stored; the first two write nothing.
Future<void> OfflinePaymentService::keepRow(std::shared_ptr<Kept> kept, OfflinePaymentMessage message,
                                            std::string relaySender, std::string relayMessageId) {
  auto self = shared_from_this();
  auto received = paymentReceiveds(*database_);
  std::optional<PaymentReceived> row =
      received.findFirst(PaymentReceived::paymentIdEqualTo(received, message.paymentId));
  // senderPeerId is optional, and an empty optional differs from any string, so a row without a
  // sender counts as a conflict too.
  if (row && row->senderPeerId != relaySender) {
    // Payment ids are chosen by senders: one sender cannot take over
    // another's row.
    kept->conflict = true;
    kept->message = std::move(message);
    co_return;
  }
  if (row && row->imported) {
    kept->alreadyImported = true;
    kept->message = std::move(message);
    co_return;
  }
  if (!row) {
    row = PaymentReceived::fromOfflinePayment(message.amountSats, message.beefHex, message.description,
                                              message.paymentId, message.senderPeerId, message.txid);
  }
  // Ties the row to the relay message being opened, so that its next delivery is found by relay id
  // in handlePayment and not opened again. An empty id is stored as none.
  row->bellwakeMessageId = relayMessageId.empty() ? std::nullopt : std::optional<std::string>(relayMessageId);
  // Without this field rebuilt returns nothing, and a later attempt would have to drop the
  // payment.
  row->derivationsJson = jsonEncode(Value::list(message.type42Derivations));
  if (!row->networkType) row->networkType = network();
  Future<PaymentReceived> writing = PaymentReceived::store(database_, *row);
  co_await writing;
  kept->stored = true;
  kept->message = std::move(message);
}

// Looks for the wallet that holds the payment's keys in three steps, cheapest first: anchors on
// record, then each wallet asked to issue the key for the named context, and finally the active
// wallet. The first derivation that matches decides for the whole payment.
Future<std::string> OfflinePaymentService::chooseWallet(OfflinePaymentMessage message) {
  auto self = shared_from_this();
  const std::string ours = network();
  for (const Value& derivation : message.type42Derivations) {
    const std::string key = lowerCase(textOf(derivation, "anchorPublicKey"));
    if (key.empty()) continue;
    const std::optional<PaymentAnchor> anchor = PaymentAnchorQuery::rowOfKey(*database_, key, ours);
    if (anchor) {
      consoleLine("[OfflinePayment] Payment names anchor " + key + ", issued by wallet " + anchor->walletId);
      co_return anchor->walletId;
    }
  }
  const std::string identity = identityKey();
  Future<std::int64_t> readingLatest = registry_->latestEpoch(identity_->publicKey());
  const std::int64_t latest = co_await readingLatest;
  std::optional<std::vector<std::string>> walletIds;
  for (const Value& derivation : message.type42Derivations) {
    const std::string key = lowerCase(textOf(derivation, "anchorPublicKey"));
    const std::string context = textOf(derivation, "anchorContext");
    if (key.empty() || context.empty()) continue;
    // With a latest epoch of 7, contexts of epochs 6 and 7 go on to the wallets and one of epoch 8
    // is skipped, as is a context that yields no epoch.
    const std::optional<std::int64_t> epoch = PaymentAnchorRegistry::epochOf(identity, context, ours);
    // Only epochs we have reached: a payer must not make every wallet
    // issue and remember keys of epochs of its choosing.
    if (!epoch || *epoch > latest) continue;
    // The wallets are listed when a derivation first needs them, and the list is reused for later
    // derivations. With no lister set, the list is empty and the search falls through to the
    // active wallet.
    if (!walletIds) {
      Future<std::vector<std::string>> listing =
          wallets_ ? wallets_() : makeReadyFuture(std::vector<std::string>{});
      walletIds = co_await listing;
    }
    for (const std::string& walletId : *walletIds) {
      // A fresh id for each request lets the filter below pick out its own answer among other
      // AnchorKeyIssuedEvents.
      const std::string requestId = newUuid();
      worker::IssueAnchorKeyCommandKeys keys;
      keys.walletId = walletId;
      keys.anchorContextHex = context;
      keys.requestId = requestId;
      std::optional<std::string> issued;
      try {
        Future<std::shared_ptr<const worker::AnchorKeyIssuedEvent>> issuing =
            wallet_->request<worker::AnchorKeyIssuedEvent>(
                std::make_shared<const worker::IssueAnchorKeyCommand>(std::move(keys)),
                [requestId](const worker::AnchorKeyIssuedEvent& e) { return e.requestId == requestId; },
                kAnchorAnswer);
        const auto answer = co_await issuing;
        // The next line dereferences publicKey, so an answer without one has to be turned into an
        // exception here.
        accepted<StateError>(*answer, {.unnamed = "no key", .emptyIsUnnamed = false, .lacking = !answer->publicKey});
        issued = lowerCase(*answer->publicKey);
      } catch (const std::exception& e) {
        consoleLine("[OfflinePayment] Wallet " + walletId + " did not issue an anchor: " + errorText(e));
        // A wallet that fails or does not answer is passed over; the key may belong to one of the
        // others.
        continue;
      }
      if (*issued != key) continue;
      Future<PaymentAnchor> recording = registry_->recordRetired(key, *epoch, identity_->publicKey(), ours, walletId);
      // The record is awaited before the wallet is returned, so a failed write fails the choice
      // and the payment is not yet offered to that wallet.
      co_await recording;
      consoleLine("[OfflinePayment] Anchor " + key + " found in wallet " + walletId);
      co_return walletId;
    }
  }
  Future<std::optional<std::string>> readingActive = wallet_->getActiveWalletId();
  const std::optional<std::string> active = co_await readingActive;
  // Both a missing and an empty active id fall back to the wallet id "default", so the caller gets
  // a non-empty id on this path.
  const std::string chosen = active && !active->empty() ? *active : std::string("default");
  std::string keys;
  for (const Value& derivation : message.type42Derivations) {
    const std::string key = textOf(derivation, "anchorPublicKey");
    if (key.empty()) continue;
    keys += (keys.empty() ? "" : ", ") + key;
  }
  consoleLine("[OfflinePayment] Payment names no anchor this device issued (" + keys + "); offered to the active wallet " +
              chosen);
  co_return chosen;
}

// Has the wallet worker check the payment and turns the answer, a timeout or a thrown error into
// an ImportOutcome, so importPayment can write a result to the row in each of these cases.
Future<OfflinePaymentService::ImportOutcome> OfflinePaymentService::validate(OfflinePaymentMessage message,
                                                                             std::string walletId) {
  auto self = shared_from_this();
  ImportOutcome outcome;
  try {
    worker::ValidateBEEFCommandKeys keys;
    keys.walletId = walletId;
    keys.beefBytesBase64 = base64Encode(hexDecode(message.beefHex));
    keys.fromCounterparty = message.senderPeerId;
    for (const Value& derivation : message.type42Derivations) {
      catalogue::TextMap map;
      if (derivation.isMap()) {
        for (const auto& [name, value] : derivation.asMap()) {
          if (value.isText()) map.emplace_back(name, value.asText());
        }
      }
      keys.type42Derivations.push_back(std::move(map));
    }
    keys.memo = message.description;
    const std::string txid = message.txid;
    Future<std::shared_ptr<const worker::BEEFValidationResultEvent>> validating =
        wallet_->request<worker::BEEFValidationResultEvent>(
            std::make_shared<const worker::ValidateBEEFCommand>(std::move(keys)),
            [txid, walletId](const worker::BEEFValidationResultEvent& e) {
              // An answer that names a transaction must name this one, even if it comes from the
              // same wallet. One without a txid is matched by its wallet id, so that a refusal
              // that names no transaction is still received.
              return e.txid ? *e.txid == txid : e.walletId == walletId;
            },
            kValidationAnswer);
    const auto result = co_await validating;
    if (result->valid) {
      outcome.accepted = true;
      // The wallet's own status wins. Failing that, a broadcast payment is marked "BROADCAST", and
      // one that was not broadcast gets no status.
      outcome.networkStatus = result->networkStatus ? result->networkStatus
                              : result->broadcasted ? std::optional<std::string>("BROADCAST")
                                                    : std::nullopt;
      outcome.credited = result->creditedSats;
    } else {
      outcome.reason = result->error.value_or("payment refused");
      // A refusal is final only if the wallet is not waiting for a block header and the error is
      // not classed as transient. With awaitingHeader true the result is false, and the payment is
      // tried again.
      outcome.permanent =
          !(result->awaitingHeader || ErrorClassifier::isTransient(result->errorCode, result->error));
    }
  } catch (const TimeoutError&) {
    // Silence says nothing about the payment itself, so permanent stays false and the kept row can
    // be tried again.
    outcome.reason = "wallet did not answer";
  } catch (const std::exception& e) {
    outcome.reason = errorText(e);
  }
  co_return outcome;
}

// An empty id means there is no relay message to settle; the ready future lets callers await this
// without testing the id first.
Future<void> OfflinePaymentService::acknowledge(const std::string& relayMessageId) {
  if (relayMessageId.empty()) return makeReadyFuture();
  return inbox_->acknowledgeMessage(relayMessageId);
}

// Unlike acknowledge, this passes the reason to the inbox and leaves the message open for
// pullMailbox to take up again.
Future<void> OfflinePaymentService::reportFailed(const std::string& relayMessageId, std::string reason) {
  if (relayMessageId.empty()) return makeReadyFuture();
  return inbox_->reportProcessingFailed(relayMessageId, std::move(reason));
}

}  // namespace qm::app::payment_services
