#pragma once

// The messages of the ARC actor ("arc-actor") and of its submission watcher:
// the broadcasts, callback switching and stop work the actor takes, the
// replies it sends (FeeRateQuote, BroadcastSuccessMessage,
// BroadcastFailedMessage, ArcWorkStoppedMessage), the notice it tells a
// broadcast's listener (BroadcastAcceptedMessage), and the follow-up
// exchange with the watcher (FollowSubmissionMessage, StopFollowingMessage,
// SubmissionSettledMessage). Answers travel as shared pointers, so a settled
// follow that got no new answer hands back the very first answer object.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/bytes.h"
#include "runtime/actor_message.h"
#include "runtime/message_family.h"
#include "wallet/chain/arc_service.h"
#include "wallet/chain/broadcast_callbacks.h"
#include "wallet/core/actor_response.h"
#include "wallet/model/fee_rate.h"

namespace qm::wallet {

using ArcAnswerPtr = std::shared_ptr<const ArcSubmitResponse>;

// ---- taken by the ARC actor ----

class GetFeeRateMessage final : public runtime::QueryOf<GetFeeRateMessage> {};

struct BroadcastTransactionMessageFields {
  std::string walletId = {};
  std::string rawTxHex = {};
  std::string txid = {};
  bool retryOnFailure = false;
  std::optional<std::string> beefHex = std::nullopt;
  runtime::ActorRefPtr acceptedListener = nullptr;
};
class BroadcastTransactionMessage final : public runtime::QueryOf<BroadcastTransactionMessage>,
                                          public BroadcastTransactionMessageFields {
 public:
  explicit BroadcastTransactionMessage(BroadcastTransactionMessageFields fields)
      : BroadcastTransactionMessageFields(std::move(fields)) {}
};

class BroadcastBEEFMessage final : public runtime::QueryOf<BroadcastBEEFMessage> {
 public:
  BroadcastBEEFMessage(std::string walletId, std::string beefHex, std::string txid)
      : walletId(std::move(walletId)), beefHex(std::move(beefHex)), txid(std::move(txid)) {}
  std::string walletId;
  std::string beefHex;
  std::string txid;
};

// Callbacks on (both set) or off (neither). ArgumentError "config and signer
// are set together or not at all" for one without the other.
class SetBroadcastCallbacksMessage final : public runtime::MessageOf<SetBroadcastCallbacksMessage> {
 public:
  SetBroadcastCallbacksMessage(std::optional<BroadcastCallbackConfig> config,
                               std::shared_ptr<CallbackTokenSigner> signer);
  std::optional<BroadcastCallbackConfig> config;
  std::shared_ptr<CallbackTokenSigner> signer;
};

class StopArcWorkMessage final : public runtime::QueryOf<StopArcWorkMessage> {};

// A status-callback envelope to apply; `net` is "main" or "test".
class ApplyBroadcastStatusMessage final : public runtime::QueryOf<ApplyBroadcastStatusMessage> {
 public:
  ApplyBroadcastStatusMessage(crypto::Bytes envelope, std::string net)
      : envelope(std::move(envelope)), net(std::move(net)) {}
  crypto::Bytes envelope;
  std::string net;
};

// A held (deferred) payment to broadcast; `networkSource` is always "arc".
struct BroadcastDeferredPaymentFields {
  std::string walletId = {};
  std::string txid = {};
  std::string rawTxHex = {};
  std::optional<std::string> beefHex = std::nullopt;
  std::string networkSource = "arc";
};
class BroadcastDeferredPaymentMessage final : public runtime::QueryOf<BroadcastDeferredPaymentMessage>,
                                              public BroadcastDeferredPaymentFields {
 public:
  explicit BroadcastDeferredPaymentMessage(BroadcastDeferredPaymentFields fields)
      : BroadcastDeferredPaymentFields(std::move(fields)) {}
};

class CheckDeferredPaymentStatusMessage final : public runtime::QueryOf<CheckDeferredPaymentStatusMessage> {
 public:
  CheckDeferredPaymentStatusMessage(std::string walletId, std::string txid, std::string networkSource = "arc")
      : walletId(std::move(walletId)), txid(std::move(txid)), networkSource(std::move(networkSource)) {}
  std::string walletId;
  std::string txid;
  std::string networkSource;
};

// ---- replies and notices of the ARC actor ----

// A fee quote. Metadata {"rate": the rate's text} or, failed, {"error": the
// error}; text form "FeeRateQuote(<rate>)" or "FeeRateQuote(failed: <error>)".
class FeeRateQuote final : public runtime::ReplyOf<FeeRateQuote, ActorResponse> {
 public:
  explicit FeeRateQuote(FeeRate rate);
  static std::shared_ptr<const FeeRateQuote> failed(std::string error);
  std::optional<FeeRate> rate;
  bool success = true;
  std::optional<std::string> error;
  std::string toString() const override;

 private:
  struct Failed {};
  FeeRateQuote(Failed, std::string error);
};

// Correlation id "broadcast-success-" + txid.
class BroadcastSuccessMessage final : public runtime::ReplyOf<BroadcastSuccessMessage, ActorResponse> {
 public:
  BroadcastSuccessMessage(std::string txid, std::string networkStatus);
  std::string txid;
  std::string networkStatus;
};

// Correlation id "broadcast-failed-" + txid; networkStatus only for a
// rejection.
class BroadcastFailedMessage final : public runtime::ReplyOf<BroadcastFailedMessage, FailureResponse> {
 public:
  BroadcastFailedMessage(std::string txid, std::string error, std::optional<std::string> networkStatus,
                         bool willRetry);
  std::string txid;
  std::string error;
  std::optional<std::string> networkStatus;
  bool willRetry;
};

class ArcWorkStoppedMessage final : public runtime::ReplyOf<ArcWorkStoppedMessage, ActorResponse> {};

// The outcome of a status-callback envelope: whether it was accepted, and
// how many of its items were applied and how many were of no wallet (or
// could not be confirmed with the processor).
class BroadcastStatusAppliedMessage final : public runtime::ReplyOf<BroadcastStatusAppliedMessage, ActorResponse> {
 public:
  BroadcastStatusAppliedMessage(bool accepted, std::int64_t applied, std::int64_t unknown)
      : accepted(accepted), applied(applied), unknown(unknown) {}
  bool accepted;
  std::int64_t applied;
  std::int64_t unknown;
};

// Told, without sender, to a broadcast's listener when the first answer is
// still in flight.
class BroadcastAcceptedMessage final : public runtime::MessageOf<BroadcastAcceptedMessage> {
 public:
  BroadcastAcceptedMessage(std::string txid, std::string networkStatus)
      : txid(std::move(txid)), networkStatus(std::move(networkStatus)) {}
  std::string txid;
  std::string networkStatus;
};

// ---- between the ARC actor and its submission watcher ----

class FollowSubmissionMessage final : public runtime::MessageOf<FollowSubmissionMessage> {
 public:
  FollowSubmissionMessage(std::int64_t number, std::string txid, ArcAnswerPtr firstAnswer, runtime::ActorRefPtr replyTo)
      : number(number), txid(std::move(txid)), firstAnswer(std::move(firstAnswer)), replyTo(std::move(replyTo)) {}
  std::int64_t number;
  std::string txid;
  ArcAnswerPtr firstAnswer;
  runtime::ActorRefPtr replyTo;
};

class StopFollowingMessage final : public runtime::MessageOf<StopFollowingMessage> {};

class SubmissionSettledMessage final : public runtime::MessageOf<SubmissionSettledMessage> {
 public:
  SubmissionSettledMessage(std::int64_t number, ArcAnswerPtr answer) : number(number), answer(std::move(answer)) {}
  std::int64_t number;
  ArcAnswerPtr answer;
};

}  // namespace qm::wallet
