#pragma once

// The wallet worker's messages on held payments, coin locks, coin release
// and Benford splits. Held-payment commands carry a "requestId" of the
// sender's that the answer repeats; lock, unlock and quote answers repeat
// the request's messageId as "requestId"; split events are matched by
// "walletId". Satoshi amounts are whole numbers, except the split's
// "totalFeePaid" (decimal text). A coin is named "<txid>:<output index>".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/wallet_worker/catalogue_key_rules.h"
#include "app/wallet_worker/catalogue_message.h"

namespace qm::app::worker {

struct CancelDeferredPaymentCommandKeys {
  std::string walletId = {};
  std::string txid = {};
  std::optional<std::string> reason = {};
  std::string requestId = {};
};
// Releases a held payment that never reached the payee, so its coins can be spent
// again; answered by DeferredPaymentCancelledEvent with the same "requestId".
class CancelDeferredPaymentCommand final
    : public CatalogueMessage<CancelDeferredPaymentCommand, CancelDeferredPaymentCommandKeys> {
 public:
  static constexpr std::string_view kType = "CancelDeferredPayment";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::optText("reason", &Keys::reason), key::text("requestId", &Keys::requestId));
  }
};

struct DeferredPaymentCancelledEventKeys {
  std::string walletId = {};
  std::string txid = {};
  std::optional<std::string> requestId = {};
  bool success = false;
  std::optional<std::string> networkStatus = {};
  std::optional<std::string> error = {};
};
// Whether a held payment was released.
class DeferredPaymentCancelledEvent final
    : public CatalogueMessage<DeferredPaymentCancelledEvent, DeferredPaymentCancelledEventKeys> {
 public:
  static constexpr std::string_view kType = "DeferredPaymentCancelled";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::optText("requestId", &Keys::requestId), key::flag("success", &Keys::success),
                  key::optText("networkStatus", &Keys::networkStatus), key::optText("error", &Keys::error));
  }
};

struct BroadcastDeferredPaymentCommandKeys {
  std::string walletId = {};
  std::string txid = {};
  std::string requestId = {};
};
// Broadcasts a held payment now; answered by DeferredPaymentBroadcastEvent with the
// same "requestId".
class BroadcastDeferredPaymentCommand final
    : public CatalogueMessage<BroadcastDeferredPaymentCommand, BroadcastDeferredPaymentCommandKeys> {
 public:
  static constexpr std::string_view kType = "BroadcastDeferredPayment";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::text("requestId", &Keys::requestId));
  }
};

struct DeferredPaymentBroadcastEventKeys {
  std::string walletId = {};
  std::string txid = {};
  std::optional<std::string> requestId = {};
  bool success = false;
  std::optional<std::string> networkStatus = {};
  bool confirmed = false;
  bool willRetry = false;
  std::optional<std::string> error = {};
  std::vector<std::string> competingTxids = {};
};
// The outcome of broadcasting a held payment; "willRetry" when the library tries
// again later.
class DeferredPaymentBroadcastEvent final
    : public CatalogueMessage<DeferredPaymentBroadcastEvent, DeferredPaymentBroadcastEventKeys> {
 public:
  static constexpr std::string_view kType = "DeferredPaymentBroadcast";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::optText("requestId", &Keys::requestId), key::flag("success", &Keys::success),
                  key::optText("networkStatus", &Keys::networkStatus),
                  key::flagOr("confirmed", &Keys::confirmed, false), key::flagOr("willRetry", &Keys::willRetry, false),
                  key::optText("error", &Keys::error), key::textsOrEmpty("competingTxids", &Keys::competingTxids));
  }
};

struct ReclaimDeferredPaymentCommandKeys {
  std::string walletId = {};
  std::string txid = {};
  std::optional<std::string> reason = {};
  std::string requestId = {};
};
// Spends a held payment's coins back to the payer; answered by
// DeferredPaymentReclaimedEvent with the same "requestId".
class ReclaimDeferredPaymentCommand final
    : public CatalogueMessage<ReclaimDeferredPaymentCommand, ReclaimDeferredPaymentCommandKeys> {
 public:
  static constexpr std::string_view kType = "ReclaimDeferredPayment";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::optText("reason", &Keys::reason), key::text("requestId", &Keys::requestId));
  }
};

struct DeferredPaymentReclaimedEventKeys {
  std::string walletId = {};
  std::string txid = {};
  std::optional<std::string> requestId = {};
  bool success = false;
  std::optional<std::string> reclaimTxid = {};
  std::optional<std::int64_t> reclaimedSatoshis = {};
  std::optional<std::int64_t> fee = {};
  std::optional<std::string> networkStatus = {};
  std::vector<std::string> competingTxids = {};
  std::optional<std::string> error = {};
};
// The outcome of a reclaim; "reclaimTxid" may be set even on failure.
class DeferredPaymentReclaimedEvent final
    : public CatalogueMessage<DeferredPaymentReclaimedEvent, DeferredPaymentReclaimedEventKeys> {
 public:
  static constexpr std::string_view kType = "DeferredPaymentReclaimed";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::optText("requestId", &Keys::requestId), key::flag("success", &Keys::success),
                  key::optText("reclaimTxid", &Keys::reclaimTxid),
                  key::optInt("reclaimedSatoshis", &Keys::reclaimedSatoshis), key::optInt("fee", &Keys::fee),
                  key::optText("networkStatus", &Keys::networkStatus),
                  key::textsOrEmpty("competingTxids", &Keys::competingTxids), key::optText("error", &Keys::error));
  }
};

struct CheckDeferredPaymentStatusCommandKeys {
  std::string walletId = {};
  std::string txid = {};
  std::string requestId = {};
};
// Asks the network for a held payment's state; answered by DeferredPaymentStatusEvent
// with the same "requestId".
class CheckDeferredPaymentStatusCommand final
    : public CatalogueMessage<CheckDeferredPaymentStatusCommand, CheckDeferredPaymentStatusCommandKeys> {
 public:
  static constexpr std::string_view kType = "CheckDeferredPaymentStatus";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::text("requestId", &Keys::requestId));
  }
};

struct DeferredPaymentStatusEventKeys {
  std::string walletId = {};
  std::string txid = {};
  std::optional<std::string> requestId = {};
  bool success = false;
  std::optional<std::string> networkStatus = {};
  std::optional<std::int64_t> blockHeight = {};
  std::optional<std::string> proofStatus = {};
  bool confirmed = false;
  std::optional<std::string> error = {};
  bool walletHasNoRecord = false;
};
// A held payment's network state; "walletHasNoRecord" when the wallet knows no such
// payment.
class DeferredPaymentStatusEvent final
    : public CatalogueMessage<DeferredPaymentStatusEvent, DeferredPaymentStatusEventKeys> {
 public:
  static constexpr std::string_view kType = "DeferredPaymentStatus";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::optText("requestId", &Keys::requestId), key::flag("success", &Keys::success),
                  key::optText("networkStatus", &Keys::networkStatus), key::optInt("blockHeight", &Keys::blockHeight),
                  key::optText("proofStatus", &Keys::proofStatus), key::flagOr("confirmed", &Keys::confirmed, false),
                  key::optText("error", &Keys::error),
                  key::flagOr("walletHasNoRecord", &Keys::walletHasNoRecord, false));
  }
};

struct LockCoinsCommandKeys {
  std::string walletId = {};
  std::int64_t sats = 0;
  std::int64_t lockHeight = 0;
};
// Locks an amount in a time-locked coin until a height; answered by CoinsLockedEvent
// whose "requestId" is this command's messageId.
class LockCoinsCommand final : public CatalogueMessage<LockCoinsCommand, LockCoinsCommandKeys> {
 public:
  static constexpr std::string_view kType = "LockCoins";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::integer("sats", &Keys::sats),
                  key::integer("lockHeight", &Keys::lockHeight));
  }
};

struct CoinsLockedEventKeys {
  std::string walletId = {};
  std::string requestId = {};
  bool success = false;
  std::optional<std::string> transactionId = {};
  std::optional<std::string> ownerAddress = {};
  std::int64_t lockHeight = 0;
  std::int64_t sats = 0;
  std::optional<std::string> error = {};
  std::optional<ErrorCode> errorCode = {};
};
// The lock transaction, or why none was made; keeps the command's amount and height.
class CoinsLockedEvent final : public CatalogueMessage<CoinsLockedEvent, CoinsLockedEventKeys> {
 public:
  static constexpr std::string_view kType = "CoinsLocked";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("requestId", &Keys::requestId),
                  key::flag("success", &Keys::success), key::optText("transactionId", &Keys::transactionId),
                  key::optText("ownerAddress", &Keys::ownerAddress), key::integer("lockHeight", &Keys::lockHeight),
                  key::integer("sats", &Keys::sats), key::optText("error", &Keys::error),
                  key::errorCode("errorCode", &Keys::errorCode));
  }
};

struct UnlockCoinsCommandKeys {
  std::string walletId = {};
  std::string utxoKey = {};
};
// Spends a time-locked coin whose height has passed back into the wallet; answered by
// CoinsUnlockedEvent whose "requestId" is this command's messageId.
class UnlockCoinsCommand final : public CatalogueMessage<UnlockCoinsCommand, UnlockCoinsCommandKeys> {
 public:
  static constexpr std::string_view kType = "UnlockCoins";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("utxoKey", &Keys::utxoKey));
  }
};

struct CoinsUnlockedEventKeys {
  std::string walletId = {};
  std::string requestId = {};
  std::string utxoKey = {};
  bool success = false;
  std::optional<std::string> transactionId = {};
  std::optional<std::int64_t> sats = {};
  std::optional<std::string> error = {};
  std::optional<ErrorCode> errorCode = {};
};
// The unlocking transaction, or why none was made; keeps the command's coin key.
class CoinsUnlockedEvent final : public CatalogueMessage<CoinsUnlockedEvent, CoinsUnlockedEventKeys> {
 public:
  static constexpr std::string_view kType = "CoinsUnlocked";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("requestId", &Keys::requestId),
                  key::text("utxoKey", &Keys::utxoKey), key::flag("success", &Keys::success),
                  key::optText("transactionId", &Keys::transactionId), key::optInt("sats", &Keys::sats),
                  key::optText("error", &Keys::error), key::errorCode("errorCode", &Keys::errorCode));
  }
};

struct QuoteUnlockFeeQueryKeys {
  std::int64_t lockingScriptLength = 0;
};
// Asks what unlocking a coin would cost; it names no wallet, so two quotes for one
// script length differ only by messageId, which the answer repeats as "requestId".
class QuoteUnlockFeeQuery final : public CatalogueMessage<QuoteUnlockFeeQuery, QuoteUnlockFeeQueryKeys> {
 public:
  static constexpr std::string_view kType = "QuoteUnlockFee";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::integer("lockingScriptLength", &Keys::lockingScriptLength)); }
};

struct UnlockFeeQuotedEventKeys {
  std::string requestId = {};
  std::int64_t lockingScriptLength = 0;
  std::optional<std::int64_t> fee = {};
  std::optional<std::string> error = {};
};
// The fee of an unlock, or null with the reason.
class UnlockFeeQuotedEvent final : public CatalogueMessage<UnlockFeeQuotedEvent, UnlockFeeQuotedEventKeys> {
 public:
  static constexpr std::string_view kType = "UnlockFeeQuoted";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId),
                  key::integer("lockingScriptLength", &Keys::lockingScriptLength), key::optInt("fee", &Keys::fee),
                  key::optText("error", &Keys::error));
  }
};

struct ReleaseUTXOsCommandKeys {
  std::string walletId = {};
  std::string reservationId = {};
};
// Releases a coin reservation; unanswered on success, a WalletErrorEvent on failure.
class ReleaseUTXOsCommand final : public CatalogueMessage<ReleaseUTXOsCommand, ReleaseUTXOsCommandKeys> {
 public:
  static constexpr std::string_view kType = "ReleaseUTXOs";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("reservationId", &Keys::reservationId));
  }
};

struct SplitUTXOsToBenfordCommandKeys {
  std::string walletId = {};
  std::int64_t targetUtxoCount = 0;
  std::optional<std::int64_t> maxUtxosToSplit = {};
  std::optional<std::vector<std::string>> utxoKeys = {};
  std::optional<std::int64_t> partSats = {};
  std::optional<std::int64_t> minPartSats = {};
};
// Splits coins into Benford-distributed pieces; answered by BenfordSplitStartedEvent
// and BenfordSplitCompletedEvent, both matched by "walletId".
class SplitUTXOsToBenfordCommand final
    : public CatalogueMessage<SplitUTXOsToBenfordCommand, SplitUTXOsToBenfordCommandKeys> {
 public:
  static constexpr std::string_view kType = "SplitUTXOsToBenford";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::integer("targetUtxoCount", &Keys::targetUtxoCount),
                  key::optInt("maxUtxosToSplit", &Keys::maxUtxosToSplit),
                  key::optTextsWhenSet("utxoKeys", &Keys::utxoKeys), key::optIntWhenSet("partSats", &Keys::partSats),
                  key::optIntWhenSet("minPartSats", &Keys::minPartSats));
  }
};

struct BenfordSplitStartedEventKeys {
  std::string walletId = {};
  std::int64_t utxoCount = 0;
  std::int64_t targetOutputsPerUtxo = 0;
};
// A split has begun.
class BenfordSplitStartedEvent final : public CatalogueMessage<BenfordSplitStartedEvent, BenfordSplitStartedEventKeys> {
 public:
  static constexpr std::string_view kType = "BenfordSplitStarted";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::integer("utxoCount", &Keys::utxoCount),
                  key::integer("targetOutputsPerUtxo", &Keys::targetOutputsPerUtxo));
  }
};

struct BenfordSplitCompletedEventKeys {
  std::string walletId = {};
  std::int64_t transactionCount = 0;
  std::int64_t newUtxoCount = 0;
  // None when the fee did not read as a whole number.
  std::optional<BigInt> totalFeePaid = {};
  bool success = false;
  std::optional<std::string> error = {};
  std::optional<ErrorCode> errorCode = {};
};
// A split's transactions and fees (decimal text, read as none when it is not
// a number, so the answer still reaches the waiting caller and nobody takes
// an unknown fee for a fee of 0), or its failure with zero counts.
class BenfordSplitCompletedEvent final
    : public CatalogueMessage<BenfordSplitCompletedEvent, BenfordSplitCompletedEventKeys> {
 public:
  static constexpr std::string_view kType = "BenfordSplitCompleted";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::integer("transactionCount", &Keys::transactionCount),
                  key::integer("newUtxoCount", &Keys::newUtxoCount),
                  key::optWholeNumberText("totalFeePaid", &Keys::totalFeePaid), key::flag("success", &Keys::success),
                  key::optText("error", &Keys::error), key::errorCode("errorCode", &Keys::errorCode));
  }
};
}  // namespace qm::app::worker
