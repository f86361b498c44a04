#pragma once

// Paying a plain Bitcoin address, which cannot take a peer-to-peer payment:
// the wallet builds and records the transaction, then broadcasts it itself.
// The send-to-address screen calls `pay` once the user confirmed the payment
// and passed device authentication.
//
// A transaction the network refused (and the wallet will not retry) is
// released in the wallet again, so its coins are not held for a payment that
// never went out. A broadcast that got no answer is left held: it may still
// reach the network, and paying again at once could pay twice.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/app_error.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/value/bigint.h"
#include "wallet/model/enum.h"

namespace qm::app {

class BitcoinWalletService;

// `sent`: the network took it; `retrying`: not yet, the wallet tries again.
QM_ENUM(AddressPaymentStatus, sent, retrying)

struct AddressPaymentResult {
  AddressPaymentStatus status = AddressPaymentStatus::sent;
  std::string txid;
  bool operator==(const AddressPaymentResult&) const = default;
};

// A payment that did not go out: an English message, the code the screens
// show, no arguments.
class AddressPaymentFailure : public CodedException {
 public:
  AddressPaymentFailure(std::string message, ErrorCode code) : CodedException(std::move(message), code) {}
};

class AddressPaymentService {
 public:
  using UuidSource = std::function<std::string()>;
  static constexpr Duration kBuildWait = Duration::seconds(30);
  static constexpr Duration kBroadcastWait = Duration::seconds(90);
  static constexpr Duration kReleaseWait = Duration::seconds(30);

  // Over the wallet facade; invoice and request ids from `newUuid` (UUID v4
  // by default).
  explicit AddressPaymentService(std::shared_ptr<BitcoinWalletService> wallet, UuidSource newUuid = nullptr);

  // Builds, records and broadcasts a payment of `amountSats` to the trimmed
  // address from the wallet. Fails with AddressPaymentFailure: the wallet's
  // code or paymentCannotBuild when it cannot build it, networkNoAnswer when
  // the broadcast got no answer within 90 seconds (the transaction stays
  // held), networkRefused after a refusal (the transaction released first).
  // No answer to the build within 30 seconds passes the wait's TimeoutError
  // on.
  Future<AddressPaymentResult> pay(std::string address, BigInt amountSats, std::string walletId);

  // What forbids paying `address` from a wallet on `network`: addressInvalid
  // for text that is no Base58Check address, addressTestnet (a test address
  // for a main-network wallet) or addressMainnet (a main address for any
  // other); none when it belongs to the wallet's network.
  static std::optional<ErrorCode> problemWith(std::string_view address, std::string_view network);

 private:
  std::shared_ptr<BitcoinWalletService> wallet_;
  UuidSource newUuid_;
};

}  // namespace qm::app
