#pragma once

// `AppAgentEnvironment`: the application's `AgentEnvironment`, over the real
// wallet, contact and payment services. It holds no mutable state. The
// running ViruDuz service, the offline payment service and the active
// identity are asked for at each use, so a service that starts or stops
// later is seen by the next call.
//
// Payment outcomes become one `AgentPayOutcome`: completed, sent and
// offlineSent are successes with their fixed English sentences; any other
// status fails with the English text of its problems. A payment key paid
// while ViruDuz is not running fails at once with "ViruDuz is not running."
// (`viruDuzNotRunning`) before any wallet is touched; a ViruDuz failure keeps
// its message and code; other errors reach the caller.
//
// The payment service, the ViruDuz service and the offline payment service
// have no interface of their own to call through, so the environment calls
// each through a small one here (`AgentPeerPayer`, `AgentKeyPayer`,
// `AgentAnchorPublisher`) that a forwarding adapter over the real service
// implements (the *Of functions below).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/agent/agent_environment.h"
#include "app/models/viru_duz_send.h"
#include "app/services/payee_domain.h"
#include "app/services/payment_outcome.h"
#include "platform/value/bigint.h"

namespace qm::app {
class ContactService;
class IdentityAccount;
class PaymentNoteLookup;
class ViruDuzService;
class WalletQueryService;
namespace payment_services {
class OfflinePaymentService;
class PaymentService;
}  // namespace payment_services
}  // namespace qm::app

namespace qm::app::agent {

// A direct peer payment with the offline fall-back; never fails for a
// payment problem (the outcome carries it).
class AgentPeerPayer {
 public:
  virtual ~AgentPeerPayer() = default;
  virtual Future<PaymentOutcome> pay(BigInt amount, std::optional<std::string> memo, std::string peerId,
                                     std::string walletId, std::optional<std::string> toWallet) = 0;
};

// A payment to a BRC-100 identity key; fails with ViruDuzFailure when the
// key, the amount or the sending is refused.
class AgentKeyPayer {
 public:
  virtual ~AgentKeyPayer() = default;
  virtual Future<ViruDuzSend> pay(std::int64_t amount, std::optional<std::string> memo, std::string key,
                                  std::string walletId) = 0;
};

// Publishes the payment anchor of one payment request.
class AgentAnchorPublisher {
 public:
  virtual ~AgentAnchorPublisher() = default;
  virtual Future<bool> publishAnchorForRequest(std::string walletId, std::string ref) = 0;
};

std::shared_ptr<AgentPeerPayer> peerPayerOf(std::shared_ptr<payment_services::PaymentService> service);
std::shared_ptr<AgentKeyPayer> keyPayerOf(std::shared_ptr<ViruDuzService> service);
std::shared_ptr<AgentAnchorPublisher> anchorPublisherOf(
    std::shared_ptr<payment_services::OfflinePaymentService> service);

class AppAgentEnvironment final : public AgentEnvironment {
 public:
  static constexpr const char* kCompletedText = "Paid directly, with proof.";
  static constexpr const char* kSentText = "Paid directly, with proof; the network is confirming it.";
  static constexpr const char* kOfflineSentText =
      "The payee is offline: it waits in their mailbox until they collect it.";
  static constexpr const char* kViruDuzSentText =
      "Sent over ViruDuz: it waits in their message box until they collect it.";
  static constexpr const char* kViruDuzNotRunningText = "ViruDuz is not running.";

  struct Services {
    // The wallet service's current network name.
    std::function<std::string()> network;
    // A wallet query over the open wallet database, made for each call;
    // fails when that database is not open.
    std::function<WalletQueryService()> walletQueries;
    // What is known of the wallet's history (the wallet facade's pending
    // imports say so); empty, every wallet's is checked.
    WalletHistoryReader history;
    std::shared_ptr<ContactService> contacts;
    std::shared_ptr<PaymentNoteLookup> notes;
    std::shared_ptr<AgentPeerPayer> payments;
    // The coordinator's own peer id, none before the peer-to-peer side has
    // started.
    std::function<std::optional<std::string>()> peerId;
    // The running ViruDuz service, or null.
    std::function<std::shared_ptr<AgentKeyPayer>()> viruDuz;
    // The offline payment service, or null.
    std::function<std::shared_ptr<AgentAnchorPublisher>()> offlinePayments;
    // The active identity, or null.
    std::function<std::shared_ptr<const IdentityAccount>()> identity;
    std::shared_ptr<PayeeDomainSettings> payeeDomains;
  };

  explicit AppAgentEnvironment(Services services) : s_(std::move(services)) {}

  // The outcome of a peer payment as the agent reads it.
  static AgentPayOutcome outcomeOf(const PaymentOutcome& outcome);

  std::string network() const override;
  Future<std::optional<WalletInfo>> wallet(std::string walletId) override;
  WalletHistoryState history(const std::string& walletId) const override;
  Future<std::vector<std::string>> walletIds() override;
  Future<std::vector<TransactionInfo>> payments(std::string walletId) override;
  Future<std::vector<Contact>> contacts() override;
  Future<std::optional<std::string>> paymentNote(std::string txid) override;
  Future<std::optional<std::string>> paymentLink(std::optional<std::int64_t> amountSats,
                                                 std::optional<std::string> note, std::string ref,
                                                 std::string walletId) override;
  Future<AgentPayOutcome> payPeer(std::int64_t amountSats, std::optional<std::string> note, std::string peerId,
                                  std::optional<std::string> toWallet, std::string walletId) override;
  Future<AgentPayOutcome> payKey(std::int64_t amountSats, std::string key, std::optional<std::string> note,
                                 std::string walletId) override;

 private:
  Services s_;
};

}  // namespace qm::app::agent
