#pragma once

// Moving money between two of the user's own wallets, and the two ways out
// of a held payment.
//
// `WalletTransferService.move` plays a move out exactly like a payment
// between two parties inside the one wallet worker: the receiving wallet
// makes an invoice, the sending wallet pays it and builds the package
// (BEEF), and the receiving wallet validates, accepts and broadcasts it.
// Both sides carry the counterparty marker "self:" + the other wallet's id,
// so lists can name the other wallet instead of a stranger. A package the
// receiving wallet refuses is released again in the sending wallet; a
// package whose verdict never came is left as the worker holds it, and the
// failure asks the user to check both wallets before moving again (moving
// again at once could pay twice).
//
// A held payment is one the wallet built that never reached its payee.
// `releaseHeldPayment` gives its coins back when the payee never got it;
// `reclaimHeldPayment` spends it back to the payer when the payee may have
// it but has not taken it.
//
// Every request goes through the facade's `request` (subscribed before it
// sends, so an answer cannot be missed); two moves at once are told apart by
// invoice id, the held-payment requests by a fresh UUID v4 request id.
// Everything runs on the user-interface loop; console lines are
// "[WalletTransfer] ..." and "[HeldPayment] ...".

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/app_error.h"
#include "platform/async/future.h"
#include "platform/value/bigint.h"
#include "wallet/model/enum.h"

namespace qm::app {

class BitcoinWalletService;

// `moved`: accepted and broadcast; `retrying`: accepted, the broadcast did
// not go through yet and the worker retries it; `awaitingHeader`: the
// receiving wallet holds the payment until its header chain has the block it
// needs.
QM_ENUM(WalletTransferStatus, moved, retrying, awaitingHeader)

struct WalletTransferResult {
  WalletTransferStatus status = WalletTransferStatus::moved;
  bool operator==(const WalletTransferResult&) const = default;
};

// A move that did not happen: the message (for logs and the details view)
// and the code the screens show; no arguments.
class WalletTransferFailure : public CodedException {
 public:
  WalletTransferFailure(std::string message, ErrorCode code) : CodedException(std::move(message), code) {}
};

// `reclaimed`: the reclaim is on the network and the coins came back;
// `payeeHadIt`: the payee's transaction won, the payment went through after
// all; `retrying`: the reclaim was built but the network has not taken it
// (yet), so the coins are not back and the payment stays held.
QM_ENUM(HeldReclaim, reclaimed, payeeHadIt, retrying)

class WalletTransferService {
 public:
  using UuidSource = std::function<std::string()>;

  // Over the wallet facade; request ids from `newUuid` (UUID v4 by default).
  explicit WalletTransferService(std::shared_ptr<BitcoinWalletService> wallet, UuidSource newUuid = nullptr);

  // "self:" + the wallet id.
  static std::string selfMarker(std::string_view walletId);
  // The text after "self:" of a marker that begins with it; none otherwise.
  static std::optional<std::string> walletOfMarker(const std::optional<std::string>& marker);

  // Moves the amount and answers how far it got. Fails with a
  // WalletTransferFailure: transferSameWallet, amountMissing (nothing is
  // sent for either), transferReceiverFailed, paymentCannotBuild (or the
  // worker's own code), transferNoAnswer (the package is left as the worker
  // holds it), transferRefused (the package was released in the sending
  // wallet first); the payment's 30-second wait passes its TimeoutError on.
  Future<WalletTransferResult> move(std::string fromWalletId, std::string toWalletId, BigInt amountSats,
                                    std::optional<std::string> note);

  // True when the worker released the held payment; false (with a console
  // line) for a refusal, a time-out or any other failure. Never fails.
  Future<bool> releaseHeldPayment(std::string walletId, std::string txid);

  // How the reclaim ended. Fails with the wait's TimeoutError after 90
  // seconds, or with AppError reclaimFailed (the worker's error as detail).
  Future<HeldReclaim> reclaimHeldPayment(std::string walletId, std::string txid);

 private:
  std::shared_ptr<BitcoinWalletService> wallet_;
  UuidSource newUuid_;
};

// The same operations over a facade, for callers that hold no service.
Future<bool> releaseHeldPayment(std::shared_ptr<BitcoinWalletService> wallet, std::string walletId, std::string txid);
Future<HeldReclaim> reclaimHeldPayment(std::shared_ptr<BitcoinWalletService> wallet, std::string walletId,
                                       std::string txid);

}  // namespace qm::app
