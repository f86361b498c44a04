#pragma once

// `BenfordCoordinatorActor` ("benford-coordinator", logger
// "BenfordCoordinatorActor"): splits coins of one wallet into many smaller
// coins whose amounts follow Benford's first-digit law. Each chosen coin
// becomes one transaction with the coin as its only input and one P2PKH
// output per piece, paying the wallet's own addresses, with no change (the
// arithmetic is benford_split_transaction.h).
//
// A `SplitUTXOsToBenfordCommand` reaches it from the wallet manager with
// the asker as sender, and the asker gets exactly one `SplitUTXOsResponse`.
// The road of a request: read the wallet's spendable coins; choose the
// candidates (the named ones when keys are given), largest first, equal
// amounts by key; keep at most `maxUtxosToSplit`; read ARC's policy fee
// rate; tell the coordinator the split started; then, one coin at a time,
// size the split, reserve the coin under "benford-split-<key>-<ms>", draw
// the amounts, make the addresses, build, have the wallet sign, and record
// the transaction as a held spend ("benford-split") before it goes out.
// Each recorded transaction is broadcast by this actor through the ARC
// actor, beside its message handling; the answers come back as private
// messages and the request is answered once every coin was attempted and
// every broadcast answered or timed out.
//
// Undo: a failure after the reservation and before the recording releases
// the reservation; a recording the wallet refused releases it too; a
// recording the wallet did not acknowledge in time is also cancelled, so a
// late journal entry never holds the coin. A recorded transaction holds its
// coin until its network status settles or it is cancelled.
//
// Every wait is bounded: spendable coins 30 s, fee rate 30 s, reservation
// 10 s, addresses 30 s together, each signing request 20 s, recording 30 s,
// each broadcast 120 s. The short-lived receivers are stopped in every case.
// Pending requests live only in memory.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/random.h"
#include "platform/log/duration.h"
#include "platform/value/bigint.h"
#include "runtime/actor.h"
#include "runtime/actor_ref.h"
#include "runtime/message_family.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/fee_rate.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

class ReadModelStorage;
class SplitUTXOsToBenfordCommand;
class SetCoordinatorForSplitsMessage;
class WalletSpendableUtxosResponse;
class RecordOutgoingTransactionCommand;
class DeferredPaymentNetworkResult;

class BenfordCoordinatorActor final : public runtime::Actor {
 public:
  static constexpr const char* kActorName = "benford-coordinator";
  static constexpr const char* kLoggerName = "BenfordCoordinatorActor";
  static constexpr Duration kWalletAskWait = Duration::seconds(30);
  static constexpr Duration kFeeRateWait = Duration::seconds(30);
  static constexpr Duration kReservationWait = Duration::seconds(10);
  static constexpr Duration kAddressWait = Duration::seconds(30);
  static constexpr Duration kSigningWait = Duration::seconds(20);
  static constexpr Duration kRecordingWait = Duration::seconds(30);
  static constexpr Duration kBroadcastWait = Duration::seconds(120);

  // `random` draws the piece amounts; none: the secure random source (tests
  // pass a seeded one).
  BenfordCoordinatorActor(runtime::ActorRefPtr arcActor, std::shared_ptr<ReadModelStorage> storage,
                          runtime::ActorRefPtr walletManager, std::shared_ptr<crypto::SeededRandom> random = nullptr);
  ~BenfordCoordinatorActor() override;

  Future<void> onMessage(runtime::MessagePtr message) override;

  // The number of requests whose broadcasts are still outstanding.
  std::size_t pendingRequestCount() const { return pending_.size(); }

 private:
  // What became of one coin: a recorded transaction ready to go out (no
  // outcome), or the outcome that says why nothing went out.
  struct SplitAttempt {
    std::optional<std::string> txid;
    std::optional<std::string> rawHex;
    std::string source;  // the coin key
    std::optional<BigInt> actualFee;
    std::optional<SplitTransactionOutcome> outcome;
    std::int64_t pieces = 0;  // 0 when nothing goes out
  };
  // One request in the splitting or waiting stage.
  struct PendingSplitReply {
    runtime::ActorRefPtr replyTo;
    std::shared_ptr<const SplitUTXOsToBenfordCommand> command;
    // One slot per coin attempted, in order; empty while its broadcast runs.
    std::vector<std::optional<SplitTransactionOutcome>> outcomes;
    std::map<std::string, std::int64_t> piecesByTxid;
    std::int64_t pendingBroadcasts = 0;
    bool allStarted = false;
  };
  // The ARC actor's answer to one broadcast (none with the failure text when
  // it gave none), told by the broadcast to the actor itself.
  class SplitBroadcastOutcome final : public runtime::MessageOf<SplitBroadcastOutcome> {
   public:
    SplitBroadcastOutcome(std::int64_t requestNumber, std::size_t slot, SplitAttempt attempt,
                          std::shared_ptr<const DeferredPaymentNetworkResult> answer,
                          std::optional<std::string> failureText);
    std::int64_t requestNumber;
    std::size_t slot;
    SplitAttempt attempt;
    std::shared_ptr<const DeferredPaymentNetworkResult> answer;
    std::optional<std::string> failureText;
  };
  // The short-lived receivers of the wallet's answers (defined in the .cc).
  class ReservationReceiverActor;
  class AddressReceiverActor;
  class RecordingReceiverActor;
  // How a recording ended: whether the wallet answered in time, and its
  // refusal (none: recorded).
  struct RecordResult {
    bool answered = false;
    std::optional<std::string> error;
  };
  struct BuildResult {
    std::string txid;
    std::string hex;
    BigInt actualFee;
  };

  Future<void> handleSplitCommand(std::shared_ptr<const SplitUTXOsToBenfordCommand> command);
  Future<void> handleSetCoordinator(std::shared_ptr<const SetCoordinatorForSplitsMessage> message);
  Future<void> handleBroadcastOutcome(std::shared_ptr<const SplitBroadcastOutcome> outcome);

  Future<std::shared_ptr<const WalletSpendableUtxosResponse>> walletSpendableUtxos(std::string walletId);
  // OlvaneStateError-free: a StateError of the quote's error, or of "ARC gave
  // no rate", or the ask's own error.
  Future<FeeRate> askFeeRate();
  Future<SplitAttempt> splitSingleUtxo(FeeRate rate, std::optional<BigInt> minimum, BitcoinUtxo coin,
                                       std::int64_t pieces, std::string walletId,
                                       std::optional<WalletType> walletType);
  // The part of a split after the reservation; throws what ends it before
  // the recording.
  Future<SplitAttempt> splitReservedUtxo(std::optional<BigInt> minimum, BitcoinUtxo coin, std::int64_t pieces,
                                         BigInt fee, std::string walletId, std::optional<WalletType> walletType,
                                         std::string reservationId);
  Future<bool> reserveUTXO(std::string walletId, BitcoinUtxo coin, std::string reservationId);
  void releaseReservation(const std::string& reservationId, const std::string& walletId);
  Future<std::vector<std::string>> generateAddresses(std::int64_t count, std::string coinAddress,
                                                     std::string walletId, std::optional<WalletType> walletType);
  Future<std::optional<BuildResult>> buildAndSignTransaction(std::vector<std::string> addresses,
                                                             std::vector<BigInt> amounts, BitcoinUtxo coin,
                                                             std::string walletId);
  Future<RecordResult> recordSplit(std::shared_ptr<const RecordOutgoingTransactionCommand> command);
  static Future<void> awaitBroadcast(runtime::ActorRefPtr arcActor, runtime::ActorRefPtr self,
                                     std::int64_t requestNumber, std::size_t slot, std::string walletId,
                                     SplitAttempt attempt);
  static SplitTransactionOutcome classify(const SplitBroadcastOutcome& outcome);
  void replyIfSettled(std::int64_t requestNumber);

  void reply(const runtime::ActorRefPtr& replyTo, const SplitUTXOsToBenfordCommand& command, std::string text,
             std::optional<OlvaneErrorCode> code = std::nullopt);
  void tellManager(const std::string& walletId, std::shared_ptr<const WalletCommand> command,
                   runtime::ActorRefPtr sender = nullptr);

  runtime::ActorRefPtr arcActor_;
  std::shared_ptr<ReadModelStorage> storage_;
  runtime::ActorRefPtr walletManager_;
  std::shared_ptr<crypto::SeededRandom> random_;
  runtime::ActorRefPtr coordinator_;
  std::map<std::int64_t, PendingSplitReply> pending_;
  std::int64_t nextRequestNumber_ = 0;
};

}  // namespace qm::wallet
