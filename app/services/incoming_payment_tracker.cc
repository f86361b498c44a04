/*
 * Keeps, per wallet, the set of txids reported as validated and not yet looked at. A message goes
 * from the stream's listener through examine, which drops incomplete or invalid results, to
 * record, which drops repeated txids and notifies. When the stream ends, or the source has none to
 * give, streamEnded starts a timer that leads back to subscribe. The end and timer callbacks
 * compare generation_ with the value they captured, so one left over from an earlier subscription
 * does nothing.
 */
#include "app/services/incoming_payment_tracker.h"

#include "app/wallet_worker/invoice_messages.h"
#include "platform/async/event_loop.h"

namespace qm::app::payment_services {

std::shared_ptr<IncomingPaymentTracker> IncomingPaymentTracker::create(Source source) {
  std::shared_ptr<IncomingPaymentTracker> tracker(new IncomingPaymentTracker(std::move(source)));
  // Has to follow the construction: subscribe calls weak_from_this, which yields an empty pointer
  // until a shared_ptr owns the object.
  tracker->subscribe();
  return tracker;
}

IncomingPaymentTracker::~IncomingPaymentTracker() {
  again_.cancel();
  if (subscription_) subscription_->cancel();
}

void IncomingPaymentTracker::subscribe() {
  if (disposed_) return;
  std::optional<WalletEvents> stream = source_ ? source_() : std::nullopt;
  if (!stream) {
    // No facade yet: look again as after an end, so a later one is found.
    streamEnded();
    return;
  }
  const std::uint64_t generation = ++generation_;
  std::weak_ptr<IncomingPaymentTracker> weak = weak_from_this();
  subscription_ = stream->listen(
      [weak](const worker::WalletMessagePtr& message) {
        if (auto self = weak.lock()) self->examine(message);
      },
      nullptr,
      [weak, generation]() {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        self->streamEnded();
      });
}

void IncomingPaymentTracker::streamEnded() {
  // The timer's callback gives up while a subscription is held, so the ended one must go first.
  subscription_.reset();
  if (disposed_) return;
  const std::uint64_t ended = generation_;
  std::weak_ptr<IncomingPaymentTracker> weak = weak_from_this();
  again_.cancel();
  again_ = EventLoop::currentOrThrow().startTimer(kResubscribeDelay, [weak, ended]() {
    auto self = weak.lock();
    // Disposed, or subscribed again in the meantime.
    if (!self || self->disposed_ || self->generation_ != ended || self->subscription_) return;
    self->subscribe();
  });
}

void IncomingPaymentTracker::examine(const worker::WalletMessagePtr& message) {
  auto result = std::dynamic_pointer_cast<const worker::BEEFValidationResultEvent>(message);
  if (!result || !result->valid || !result->walletId || result->walletId->empty() || !result->txid) return;
  record(*result->txid, *result->walletId);
}

void IncomingPaymentTracker::record(const std::string& txid, const std::string& walletId) {
  // recorded_ is not keyed by wallet: a txid recorded for w1 is ignored when it comes again for
  // w2.
  if (disposed_ || !recorded_.insert(txid).second) return;
  unseen_[walletId].insert(txid);
  notifyListeners();
}

std::int64_t IncomingPaymentTracker::unseenFor(const std::string& walletId) const {
  auto it = unseen_.find(walletId);
  return it == unseen_.end() ? 0 : static_cast<std::int64_t>(it->second.size());
}

void IncomingPaymentTracker::markSeen(const std::string& walletId) {
  auto it = unseen_.find(walletId);
  if (it == unseen_.end()) return;
  const bool had = !it->second.empty();
  unseen_.erase(it);
  if (had && !disposed_) notifyListeners();
}

void IncomingPaymentTracker::dispose() {
  if (disposed_) return;
  disposed_ = true;
  again_.cancel();
  if (subscription_) subscription_->cancel();
  subscription_.reset();
  // An end callback already on its way now fails its generation check.
  ++generation_;
}

}  // namespace qm::app::payment_services
