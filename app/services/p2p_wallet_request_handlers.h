#pragma once

// `WalletServiceRequests`: the coordinator service's handlers of the wallet
// requests the peer-to-peer worker sends (invoices, payments and the check
// of a received payment for the payment protocol; receive addresses,
// witness funding, token script builds and token imports for the token
// protocols), carried out through the wallet facade, and the delivery of a
// payee's payment notice to the payer's relay mailbox.
//
// Each request is handled as its own task and answered exactly once with
// its response (the command's "correlationId" repeated); the check of a
// received payment may in addition send a `PaymentNetworkResult` later.
// Without a wallet facade every request is answered "Wallet service not
// available". A failure of any step is answered with success false and the
// failure's text, without an error code. A wait for a wallet event is set
// up before the command that causes it is sent.
//
// A stamp request's check answers true only for a request whose values are
// all well-formed (hexadecimal where the key names hex, counts not below
// zero): the worker asks it only for a peer its policy allowed, and the
// check never stands in for a wallet's consent by saying yes to anything.
//
// An invoice goes into the wallet its payment request names, else the one
// the payer names, else the facade's active wallet, each only when it is
// here and can take a payment (the book's hasWallet: not being deleted, its
// keys on this device); the worker is always told which. With none, the
// invoice is refused (paymentPayeeNoWallet) and nothing is asked of the
// worker.
//
// The token script builds ask the wallet for outputs of the script plug-in
// "tstoken"; a wallet without that plug-in refuses them, and the refusal is
// the answer.
//
// Everything runs on the user-interface loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/wallet_policy.h"
#include "app/services/p2p_coordinator_sources.h"
#include "app/services/wallet_request.h"
#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "platform/value/value.h"

namespace qm::app {
class BitcoinWalletService;
class DbService;
}  // namespace qm::app

namespace qm::app::p2p_service {
class TollamereP2PCoordinator;
}  // namespace qm::app::p2p_service

namespace qm::app::p2p_service {

// What the invoice handler reads of the stored wallets, policies and
// payment requests.
class P2PWalletBook {
 public:
  virtual ~P2PWalletBook() = default;
  // Fails when the wallet database is not open.
  virtual Future<void> open() = 0;
  // Whether the wallet is here and can take a payment: listed (not being
  // deleted) and with its keys on this device.
  virtual Future<bool> hasWallet(std::string walletId) = 0;
  virtual Future<ReceiveSplit> receiveSplitOf(std::string walletId) = 0;
  // The wallet that the payment request of this reference names; none when
  // there is no such request.
  virtual Future<std::optional<std::string>> paymentRequestWallet(std::string ref) = 0;
};

// The payment requests by their reference.
class PaymentRequestWallets {
 public:
  virtual ~PaymentRequestWallets() = default;
  virtual Future<std::optional<std::string>> walletOfRequest(std::string ref) = 0;
};

// Over the databases of a DbService; without payment requests no reference
// names a wallet.
std::shared_ptr<P2PWalletBook> databaseWalletBook(const DbService& databases,
                                                  std::shared_ptr<PaymentRequestWallets> requests = nullptr);

// Sends bytes to a peer's relay mailbox: folder, payload, priority,
// recipient peer id, persistent. Answers whether the relay took it.
using RelayMailboxSend = std::function<Future<bool>(std::string folder, Bytes payload, std::int64_t priority,
                                                    std::string recipient, bool persistent)>;

// The coordinator service's `bellwakeSendMessage`. The coordinator holds the
// handlers, so they keep only a weak hold on it; once it is gone a send
// fails with "P2P system not started".
RelayMailboxSend coordinatorMailboxSend(std::weak_ptr<TollamereP2PCoordinator> coordinator);

class WalletServiceRequests final : public P2PWalletRequests,
                                    public std::enable_shared_from_this<WalletServiceRequests> {
 public:
  static constexpr Duration kEventWait = Duration::seconds(30);
  static constexpr Duration kFirstValidationWait = Duration::seconds(30);
  static constexpr Duration kFinalValidationWait = Duration::seconds(180);
  static constexpr std::string_view kTokenPlugin = "tstoken";
  static constexpr std::string_view kTokenOutputSats = "546";

  struct Options {
    // The wallet facade the coordinator service holds now; none answers
    // "Wallet service not available".
    std::function<std::shared_ptr<BitcoinWalletService>()> walletService;
    std::shared_ptr<P2PWalletBook> book;
    // None: a notice is logged as not sent.
    RelayMailboxSend sendToMailbox;
    // The application's current network, for the notice's folder.
    std::function<std::string()> network;
  };

  static std::shared_ptr<WalletServiceRequests> create(Options options);

  void handleWalletRequest(P2PMessagePtr request, P2PWalletAnswer answer) override;
  void sendPaymentNetworkNotice(P2PMessagePtr notice) override;

  // The first event of class T on `events` that passes `test`, within 30
  // seconds; TimeoutError "Wallet event timeout: waiting for <typeName>"
  // after that. The subscription ends either way.
  template <class T>
  static Future<std::shared_ptr<const T>> waitForWalletEvent(std::string typeName, WalletEvents events,
                                                             std::function<bool(const T&)> test) {
    Future<std::shared_ptr<const T>> first = firstWalletEvent<T>(events, std::move(test), kEventWait);
    bool timedOut = false;
    try {
      co_return co_await first;
    } catch (const TimeoutError&) {
      timedOut = true;
    }
    if (timedOut) throw TimeoutError("Wallet event timeout: waiting for " + typeName, kEventWait);
    throw StateError("Wallet event wait ended");
  }

  // Whether a transaction processor's status counts as on the network.
  static bool onNetwork(std::string_view status);
  // "mainnet" for exactly "main", "testnet" for every other text.
  static std::string networkName(std::string_view network);

 private:
  explicit WalletServiceRequests(Options options) : options_(std::move(options)) {}
  Future<void> handle(P2PMessagePtr request, P2PWalletAnswer answer);
  Future<void> deliverNotice(P2PMessagePtr notice);

  Options options_;
};

}  // namespace qm::app::p2p_service
