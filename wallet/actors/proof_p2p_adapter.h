#pragma once

// `ProofP2PAdapter`: the wallet's side of the proof exchange between peers.
// A counterparty that handed the wallet a transaction may ask for a fresh
// package proving it ("proof_request"), and the wallet answers only the
// peer recorded as the transaction's counterparty; every refusal reads the
// same fixed text, so a peer learns nothing about why. A "proof_response"
// is taken only from the recorded counterparty and handed to the SPV actor
// as a receive, whose result the coordinator offers back here.
//
// Peer input is untrusted: a "txid" must be exactly 64 hexadecimal digits
// (anything else is treated as naming no transaction and gets no answer), a
// "requestId" that is present but not text drops the message, and
// "beefHex" is read only through the package reader, which bounds every
// count by the bytes that remain.
//
// Owned by the coordinator and run on its loop; nothing is locked.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/logger.h"
#include "runtime/actor_ref.h"
#include "wallet/actors/wallet_coordinator_actor.h"

namespace qm::wallet {
class ReadModelStorage;
}

namespace qm::wallet::coordinator {

class ProofP2PAdapter final : public PeerAdapter, public std::enable_shared_from_this<ProofP2PAdapter> {
 public:
  static constexpr const char* kLoggerName = "ProofP2PAdapter";
  static constexpr const char* kRefusal = "no proof available for this transaction";
  static constexpr const char* kStopped = "the coordinator stopped before the receive path answered";
  static constexpr Duration kReceiveWait = Duration::seconds(60);

  ProofP2PAdapter(runtime::ActorRefPtr spvActor, std::shared_ptr<ReadModelStorage> storage);
  ~ProofP2PAdapter() override;

  void attach(runtime::ActorRefPtr coordinator, std::function<void(CoordinatorEventPtr)> publish) override;
  // "proof_request" and "proof_response".
  bool handles(const std::string& messageType) const override;
  Future<void> handleP2PMessage(std::string senderPeerId, std::string messageType, ValueMap payload) override;
  // Completes the receive check the result answers; false when it answers
  // none of this adapter's.
  bool handleReceiveResult(const std::shared_ptr<const SPVValidationResult>& result) override;
  // Fails every waiting receive check with kStopped; later responses are
  // not verified.
  void dispose() override;

  std::size_t pendingReceiveChecks() const { return pendingChecks_.size(); }

 private:
  struct PendingCheck {
    Completer<std::shared_ptr<const SPVValidationResult>> completer;
    std::optional<Timer> timer;
  };

  Future<void> handleProofRequest(std::string sender, std::optional<std::string> requestId, std::string txid);
  Future<void> handleProofResponse(std::string sender, std::optional<std::string> requestId, std::string txid,
                                   ValueMap payload);
  // The answer: the package hex, or none to refuse.
  Future<std::optional<std::string>> proofFor(std::string sender, std::string txid);
  Future<void> takeResponse(std::string sender, std::optional<std::string> requestId, std::string txid,
                            ValueMap payload);
  Future<std::shared_ptr<const SPVValidationResult>> receive(std::string txid, std::shared_ptr<const BEEF> beef,
                                                             std::string counterparty, std::optional<std::string> walletId);
  void publish(CoordinatorEventPtr event);

  runtime::ActorRefPtr spvActor_;
  std::shared_ptr<ReadModelStorage> storage_;
  runtime::ActorRefPtr coordinator_;
  std::function<void(CoordinatorEventPtr)> publish_;
  Logger& logger_;
  bool disposed_ = false;
  // Proof requests of this wallet (none are sent yet): request id -> wallet.
  std::map<std::string, std::string> outstandingRequests_;
  std::map<std::string, PendingCheck> pendingChecks_;
};

}  // namespace qm::wallet::coordinator
