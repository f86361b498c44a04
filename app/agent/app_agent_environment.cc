/*
 * Connects the agent tools to the app's services: reads of wallets, contacts and notes pass
 * through, and payment results become an AgentPayOutcome with a success flag, txid, text and error
 * codes. Small adapters fit the payment services to the agent's payer and publisher interfaces.
 * Services that may be absent are asked for through callbacks in s_ at the moment of the call, and
 * a missing one leads to a shorter path or a failed outcome. Contacts, notes and the peer payer
 * are used without such a test and must be set.
 */
#include "app/agent/app_agent_environment.h"

#include <utility>

#include "app/l10n/english_count.h"
#include "app/l10n/error_text.h"
#include "app/services/contact_service.h"
#include "app/services/identity_account.h"
#include "app/services/offline_payment_flow.h"
#include "app/services/payment_link.h"
#include "app/services/payment_notes.h"
#include "app/services/payment_service.h"
#include "app/services/viru_duz_service.h"
#include "app/services/viru_duz_token.h"
#include "app/services/wallet_query_service.h"

namespace qm::app::agent {

namespace app_agent_environment {

// Turns the positional arguments into the service's Payment record. It shares ownership, so the
// service lives at least as long as the adapter.
class ServicePeerPayer final : public AgentPeerPayer {
 public:
  explicit ServicePeerPayer(std::shared_ptr<payment_services::PaymentService> service)
      : service_(std::move(service)) {}
  Future<PaymentOutcome> pay(BigInt amount, std::optional<std::string> memo, std::string peerId,
                             std::string walletId, std::optional<std::string> toWallet) override {
    // Fields are set by name, since the peer id and the wallet id are both plain strings that
    // could be swapped unnoticed. Fields not named here keep their defaults.
    payment_services::PaymentService::Payment payment;
    payment.amount = std::move(amount);
    payment.peerId = std::move(peerId);
    payment.walletId = std::move(walletId);
    payment.memo = std::move(memo);
    payment.toWallet = std::move(toWallet);
    return service_->pay(std::move(payment));
  }

 private:
  std::shared_ptr<payment_services::PaymentService> service_;
};

// Catches nothing: a ViruDuzFailure passes through to payKey, which turns it into an outcome.
class ServiceKeyPayer final : public AgentKeyPayer {
 public:
  explicit ServiceKeyPayer(std::shared_ptr<ViruDuzService> service) : service_(std::move(service)) {}
  Future<ViruDuzSend> pay(std::int64_t amount, std::optional<std::string> memo, std::string key,
                          std::string walletId) override {
    return service_->pay(amount, std::move(memo), std::move(key), std::move(walletId));
  }

 private:
  std::shared_ptr<ViruDuzService> service_;
};

class ServiceAnchorPublisher final : public AgentAnchorPublisher {
 public:
  explicit ServiceAnchorPublisher(std::shared_ptr<payment_services::OfflinePaymentService> service)
      : service_(std::move(service)) {}
  Future<bool> publishAnchorForRequest(std::string walletId, std::string ref) override {
    return service_->publishAnchorForRequest(std::move(walletId), std::move(ref));
  }

 private:
  std::shared_ptr<payment_services::OfflinePaymentService> service_;
};

}  // namespace app_agent_environment

std::shared_ptr<AgentPeerPayer> peerPayerOf(std::shared_ptr<payment_services::PaymentService> service) {
  // No service gives no adapter. A wrapper around null would pass a caller's pointer test and fail
  // only when used.
  if (!service) return nullptr;
  return std::make_shared<app_agent_environment::ServicePeerPayer>(std::move(service));
}

std::shared_ptr<AgentKeyPayer> keyPayerOf(std::shared_ptr<ViruDuzService> service) {
  // A null payer is what payKey answers with its not-running text.
  if (!service) return nullptr;
  return std::make_shared<app_agent_environment::ServiceKeyPayer>(std::move(service));
}

std::shared_ptr<AgentAnchorPublisher> anchorPublisherOf(
    std::shared_ptr<payment_services::OfflinePaymentService> service) {
  // A null publisher makes paymentLink skip the anchor and go on.
  if (!service) return nullptr;
  return std::make_shared<app_agent_environment::ServiceAnchorPublisher>(std::move(service));
}

AgentPayOutcome AppAgentEnvironment::outcomeOf(const PaymentOutcome& outcome) {
  // Three statuses count as success, each with its own text and no error codes. Any other status,
  // including one added later, lands in the default branch as a failure without a txid.
  switch (outcome.status) {
    case PaymentStatus::completed:
      return AgentPayOutcome{true, outcome.txid, kCompletedText, {}};
    case PaymentStatus::sent:
      return AgentPayOutcome{true, outcome.txid, kSentText, {}};
    case PaymentStatus::offlineSent:
      return AgentPayOutcome{true, outcome.txid, kOfflineSentText, {}};
    default: {
      std::vector<ErrorCode> problems = outcome.problems();
      // The text is always taken from the English catalogue. It is made before the codes are moved
      // into the outcome.
      std::string message = l10n::paymentProblemText(l10n::englishCatalogue(), problems);
      return AgentPayOutcome{false, std::nullopt, std::move(message), std::move(problems)};
    }
  }
}

std::string AppAgentEnvironment::network() const { return s_.network(); }

Future<std::optional<WalletInfo>> AppAgentEnvironment::wallet(std::string walletId) {
  // The query service is a local of the coroutine and so lives until the read is done. Returning
  // the future from a plain function would destroy it while the read may still be running.
  WalletQueryService queries = s_.walletQueries();
  auto reading = queries.getWallet(std::move(walletId));
  co_return co_await reading;
}

WalletHistoryState AppAgentEnvironment::history(const std::string& walletId) const {
  return historyIn(s_.history, walletId);
}

Future<std::vector<std::string>> AppAgentEnvironment::walletIds() {
  WalletQueryService queries = s_.walletQueries();
  auto reading = queries.getAllWallets();
  std::vector<WalletInfo> wallets = co_await reading;
  std::vector<std::string> ids;
  ids.reserve(wallets.size());
  // The list is this coroutine's own, so the ids can be moved out of it; their order is kept, and
  // no wallets give an empty list.
  for (WalletInfo& w : wallets) ids.push_back(std::move(w.walletId));
  co_return ids;
}

Future<std::vector<TransactionInfo>> AppAgentEnvironment::payments(std::string walletId) {
  WalletQueryService queries = s_.walletQueries();
  auto reading = queries.getAllTransactions(std::move(walletId));
  co_return co_await reading;
}

// No coroutine is needed here, because s_ holds the contact service beyond this call.
Future<std::vector<Contact>> AppAgentEnvironment::contacts() { return s_.contacts->getAllContacts(); }

Future<std::optional<std::string>> AppAgentEnvironment::paymentNote(std::string txid) {
  return s_.notes->forTransaction(std::move(txid), std::nullopt);
}

Future<std::optional<std::string>> AppAgentEnvironment::paymentLink(std::optional<std::int64_t> amountSats,
                                                                    std::optional<std::string> note, std::string ref,
                                                                    std::string walletId) {
  const std::optional<std::string> peerId = s_.peerId ? s_.peerId() : std::nullopt;
  // Without a peer id there is nobody to pay, so there is no link, and no anchor is published
  // either.
  if (!peerId || peerId->empty()) co_return std::nullopt;
  if (std::shared_ptr<AgentAnchorPublisher> offline = s_.offlinePayments ? s_.offlinePayments() : nullptr) {
    // Offline payments into the request need its anchor; the link does not
    // wait for the answer's value.
    auto publishing = offline->publishAnchorForRequest(walletId, ref);
    // The answer is awaited but dropped, so a false still leads to a link; an exception would end
    // the call without one. The wallet id and ref were passed as copies, as ref is needed again
    // for the link.
    co_await publishing;
  }
  // Stays empty without a domain service, and the link is then made without a domain.
  std::optional<std::string> domain;
  if (s_.payeeDomains) {
    auto reading = s_.payeeDomains->get(*peerId);
    domain = co_await reading;
  }
  PaymentLink::Fields fields;
  fields.network = s_.network();
  fields.peerId = *peerId;
  fields.amountSats = amountSats;
  fields.memo = std::move(note);
  fields.requestRef = std::move(ref);
  fields.domain = std::move(domain);
  const PaymentLink link(std::move(fields));
  // The identity of this moment signs, even after a switch since the last
  // link.
  const std::shared_ptr<const IdentityAccount> identity = s_.identity ? s_.identity() : nullptr;
  // The signer gets a plain pointer, so the shared pointer above must stay in the coroutine until
  // the signature is there.
  auto signing = PaymentLinkSigner::sign(link, identity.get());
  co_return co_await signing;
}

Future<AgentPayOutcome> AppAgentEnvironment::payPeer(std::int64_t amountSats, std::optional<std::string> note,
                                                     std::string peerId, std::optional<std::string> toWallet,
                                                     std::string walletId) {
  // The order of the last two arguments changes: payPeer takes toWallet before walletId, the payer
  // takes walletId first.
  auto paying = s_.payments->pay(BigInt(amountSats), std::move(note), std::move(peerId), std::move(walletId),
                                 std::move(toWallet));
  const PaymentOutcome outcome = co_await paying;
  co_return outcomeOf(outcome);
}

Future<AgentPayOutcome> AppAgentEnvironment::payKey(std::int64_t amountSats, std::string key,
                                                    std::optional<std::string> note, std::string walletId) {
  // Held in a local through the whole payment, so the payer stays alive even if the app lets go of
  // it meanwhile.
  const std::shared_ptr<AgentKeyPayer> viruDuz = s_.viruDuz ? s_.viruDuz() : nullptr;
  if (!viruDuz) {
    co_return AgentPayOutcome{false, std::nullopt, kViruDuzNotRunningText, {ErrorCode::viruDuzNotRunning}};
  }
  // One of these two is set once the try block is left: sent by a finished payment, failed by a
  // ViruDuzFailure. Any other exception goes on to the caller.
  std::optional<ViruDuzSend> sent;
  std::optional<AgentPayOutcome> failed;
  try {
    auto paying = viruDuz->pay(amountSats, std::move(note), std::move(key), std::move(walletId));
    sent = co_await paying;
  } catch (const ViruDuzFailure& failure) {
    // The failure's own message and its single code become the outcome; no txid is given.
    failed = AgentPayOutcome{false, std::nullopt, failure.message(), {failure.code()}};
  }
  if (failed) co_return std::move(*failed);
  // Reached only when no failure was caught, so sent holds a value here.
  co_return AgentPayOutcome{true, sent->txid, kViruDuzSentText, {}};
}

}  // namespace qm::app::agent
