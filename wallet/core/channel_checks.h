#pragma once

// The checks the payment-channel aggregate runs on every transaction a
// command carries, against what the channel's state has journaled: the
// agreed funding amount, the parties' keys and addresses, the funding
// outpoint and the lock time. Each reads the state, the command's data and
// (two of them) the loop's wall clock, changes nothing, and returns or
// throws a StateError with its message; the aggregate lets that propagate,
// so the command is refused with it. Errors of the Bitcoin library that no
// check catches (a key or an address that does not parse) propagate with
// the library's text.
//
// Every wallet signs channel transactions with sighash type 0x41 (ALL with
// FORKID): a client signature under any other type is refused, because the
// network would refuse the transaction it makes valid for us.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/script.h"
#include "platform/bitcoin/transaction.h"
#include "platform/value/bigint.h"
#include "wallet/core/channel_state.h"
#include "wallet/model/channel_timing.h"
#include "wallet/model/fee_rate.h"

namespace qm::wallet {

// The only sighash type a channel signature may carry.
inline constexpr std::uint8_t kChannelSighashType = 0x41;

struct ChannelKeys {
  bsv::PublicKey client;
  bsv::Script multisig;  // the 2-of-2 locking script of both keys
  bsv::PublicKey server;
};

class ChannelChecks {
 public:
  explicit ChannelChecks(const ChannelState& state) : state_(state) {}

  // The current Unix time in whole seconds, from the loop's wall clock.
  static std::int64_t nowUnix();

  // The two keys and the 2-of-2 script. "Channel <id> has no client public
  // key yet" / "... no server public key yet"; a key that does not parse
  // fails with the library's error.
  ChannelKeys channelKeys() const;

  // The client's signature (hex: DER and a sighash byte) on input 0 of `tx`
  // spending the funding output. "Client <what> signature is malformed:
  // <reason>" for a signature that does not parse or carries a sighash type
  // other than 0x41; "Client <what> signature does not verify" for a wrong
  // one. <what> is "payment" or "refund".
  void checkClientSignature(const bsv::Transaction& tx, const std::string& signatureHex,
                            std::string_view what) const;

  // The funding transaction, after checking that it is `fundingTxId` and
  // that its output `index` is the channel's 2-of-2 holding exactly the
  // agreed amount.
  bsv::Transaction checkFundingOutput(const std::string& fundingTxHex, const std::string& fundingTxId,
                                      std::int64_t index) const;

  // "Invalid refund transaction: <error>" for hex that does not parse.
  bsv::Transaction parseRefund(const std::string& refundTxHex) const;
  // The refund spends exactly the funding output, carries the channel's
  // lock time and a sequence that leaves the lock time in force.
  void checkRefundSpends(const bsv::Transaction& refund, std::int64_t fundingOutputIndex,
                         const std::string& fundingTxId) const;

  // "Invalid payment transaction: <error>" for hex that does not parse.
  bsv::Transaction parsePaymentTransaction(const std::string& paymentTxHex) const;
  // The proposed balances follow from the journaled ones by a payment of
  // `amount` (0 for the closing payment of a channel without payments).
  void checkPaymentInvariants(const BigInt& amount, bool closing, const BigInt& proposedClient,
                              const BigInt& proposedServer) const;
  // The payment spends exactly the funding output, has no lock time, pays
  // only the two parties (the server exactly its balance, the client at most
  // its own) and leaves at least the fee `feeRate` asks.
  void checkPaymentTransaction(const bsv::Transaction& payment, const BigInt& proposedClient, const FeeRate& feeRate,
                               const BigInt& proposedServer) const;

  // Payments end the timing's settlement margin before the lock time.
  void checkBeforeSettlement(const ChannelTiming& timing) const;

  // The BEEF (hex) carries the funding transaction, byte for byte.
  void checkBeefCarriesFunding(const std::string& fundingBeefHex, const std::string& fundingTxHex,
                               const std::string& fundingTxId) const;

 private:
  const ChannelState& state_;
};

}  // namespace qm::wallet
