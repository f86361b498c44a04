#pragma once

// `PaymentArrivals`: watches, while a code is shown, for payments that the
// wallet validated (a ViruDuz receipt, an offline payment, any package a
// service took in) and reports each once as a `ReceivedPayment`. The
// transactions already among a wallet's 30 latest when the watch starts are
// never reported; a new transaction is looked up among its wallet's 30
// latest up to 10 times, 300 ms apart on the loop's clock, and reported
// without amount and sender when it never shows.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/wallet_query_service.h"
#include "platform/async/future.h"

namespace qm::ui {

struct ReceivedPayment {
  // The transaction's absolute net amount.
  std::optional<std::int64_t> amountSats;
  // Who paid, as the counterparty text; none when unknown.
  std::optional<std::string> from;
  std::optional<std::string> walletName;
  bool operator==(const ReceivedPayment&) const = default;
};

// A package validation's result as the watcher reads it.
struct ValidatedPackage {
  bool valid = false;
  std::optional<std::string> txid;
  std::optional<std::string> walletId;
};

class PaymentArrivals {
 public:
  static constexpr std::int64_t kRecent = 30;
  static constexpr int kAttempts = 10;
  static constexpr std::int64_t kAttemptGapMs = 300;

  struct Deps {
    // Subscribes; the result cancels the subscription.
    std::function<std::function<void()>(std::function<void(ValidatedPackage)>)> subscribe;
    std::function<Future<std::vector<app::WalletInfo>>()> allWallets;
    std::function<Future<std::vector<app::TransactionInfo>>(std::string walletId, std::int64_t limit)> recent;
    // The counterparty's text, none when it is unknown.
    std::function<Future<std::optional<std::string>>(app::TransactionInfo)> from;
    std::function<Future<std::optional<std::string>>(std::string walletId)> walletName;
  };

  PaymentArrivals(Deps deps, std::function<void(ReceivedPayment)> onArrival);
  ~PaymentArrivals();
  PaymentArrivals(const PaymentArrivals&) = delete;
  PaymentArrivals& operator=(const PaymentArrivals&) = delete;

  // Subscribes first, then seeds the seen set (an event in between is
  // caught, and the seed never reports).
  Future<void> start();
  // Stops the watch; a lookup under way ends at its next step.
  void dispose();
  bool disposed() const;

  // The watch's state, shared with the lookups under way.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::ui
