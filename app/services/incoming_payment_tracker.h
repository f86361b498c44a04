#pragma once

// `IncomingPaymentTracker`: per wallet, the received payments the user has
// not looked at yet, for the badges of the wallet list and the panes. It
// learns of a payment when the wallet worker reports that a received
// package validated; each txid counts once per process, also after
// `markSeen`. When the worker's message stream ends it subscribes again,
// one second later, to the stream its source gives then. Listeners are
// told of every change. Runs on the user-interface loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/services/listenable_service.h"
#include "app/services/wallet_request.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"

// In a namespace of its own: the start-up's stand-in interface holds the
// plain name until the tracker is put in its place.
namespace qm::app::payment_services {

class IncomingPaymentTracker final : public ListenableService,
                                     public std::enable_shared_from_this<IncomingPaymentTracker> {
 public:
  static constexpr Duration kResubscribeDelay = Duration::seconds(1);

  // The current stream of wallet-worker messages, or none while there is
  // no wallet facade.
  using Source = std::function<std::optional<WalletEvents>()>;

  // Subscribes at once.
  static std::shared_ptr<IncomingPaymentTracker> create(Source source);
  ~IncomingPaymentTracker() override;

  // Counts a received payment of the wallet once per txid.
  void record(const std::string& txid, const std::string& walletId);
  // The wallet's unseen payments; 0 when none.
  std::int64_t unseenFor(const std::string& walletId) const;
  // Forgets the wallet's unseen payments; tells the listeners only when it
  // had any.
  void markSeen(const std::string& walletId);
  // Cancels the subscription and drops the listeners' calls to come.
  void dispose();

 private:
  explicit IncomingPaymentTracker(Source source) : source_(std::move(source)) {}
  void subscribe();
  void streamEnded();
  void examine(const worker::WalletMessagePtr& message);

  Source source_;
  std::unordered_map<std::string, std::unordered_set<std::string>> unseen_;
  std::unordered_set<std::string> recorded_;
  std::optional<StreamSubscription<worker::WalletMessagePtr>> subscription_;
  Timer again_;
  std::uint64_t generation_ = 0;
  bool disposed_ = false;
};

}  // namespace qm::app::payment_services
