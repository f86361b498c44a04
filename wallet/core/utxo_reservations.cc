#include "wallet/core/utxo_reservations.h"

#include <set>
#include <utility>

#include "platform/log/errors.h"
#include "runtime/actor_message.h"
#include "wallet/core/book_support.h"
#include "wallet/core/deferred_payments.h"

namespace qm::wallet {

namespace {

runtime::EventOptions eventAt(std::int64_t version, const DateTime& now) {
  return runtime::EventOptions{.timestamp = now, .version = static_cast<int>(version)};
}

// The walks over reservations decode only the reserved coins: the periodic
// clean-up passes every coin of the wallet.
bool isReserved(const utxo_map_detail::StoredCoin& coin) { return coin.status() == UTXOStatus::reserved; }

}  // namespace

UtxoReservations::Events UtxoReservations::reserve(const WalletState& state, const ReserveUTXOCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot reserve UTXO for non-existent wallet");
  Events events{reservationEvent(state, command.reason, command.reservedByTxId, command.utxoKey, state.version() + 1,
                                 command.walletId())};
  std::set<std::string> named{command.utxoKey};
  for (const std::string& key : command.moreUtxoKeys) {
    if (!named.insert(key).second) throw StateError("UTXO " + key + " is named twice in one reservation");
    events.push_back(reservationEvent(state, command.reason, command.reservedByTxId, key,
                                      state.version() + 1 + static_cast<std::int64_t>(events.size()),
                                      command.walletId()));
  }
  return events;
}

std::shared_ptr<const UTXOReservedEvent> UtxoReservations::reservationEvent(const WalletState& state,
                                                                          const std::string& reason,
                                                                          const std::string& holderTxid,
                                                                          const std::string& utxoKey,
                                                                          std::int64_t version,
                                                                          const std::string& walletId) {
  const BitcoinUtxo* coin = state.utxos().find(utxoKey);
  if (coin == nullptr) throw StateError("UTXO " + utxoKey + " not found in wallet");
  if (coin->status == UTXOStatus::spent) throw StateError("Cannot reserve spent UTXO " + utxoKey);
  if (std::optional<std::string> holder = DeferredPayments::holderOf(state, utxoKey)) {
    throw StateError("UTXO " + utxoKey + " is held by deferred payment " + *holder +
                     " until the network settles it, ARC reports it failed, or it is cancelled");
  }
  const bool live = coin->status == UTXOStatus::reserved && !coin->isReservationExpired();
  if (live && (!coin->reservationPriority || *coin->reservationPriority >= ReserveUTXOCommand::priority)) {
    throw StateError("UTXO " + utxoKey + " is already reserved with higher or equal priority");
  }
  const DateTime now = runtime::actorNow();
  return std::make_shared<UTXOReservedEvent>(
      walletId,
      UTXOReservedFields{.txid = coin->txid, .vout = coin->vout, .reservedByTxId = holderTxid,
                         .reservationReason = reason, .expiresAt = now + ReserveUTXOCommand::timeToLive,
                         .priority = ReserveUTXOCommand::priority},
      eventAt(version, now));
}

std::shared_ptr<const UTXOReleasedEvent> UtxoReservations::releaseEvent(const BitcoinUtxo& coin, std::string reason,
                                                                      bool wasExpired, std::int64_t version,
                                                                      const std::string& walletId,
                                                                      const DateTime& now) {
  return std::make_shared<UTXOReleasedEvent>(
      walletId,
      UTXOReleasedFields{.txid = coin.txid, .vout = coin.vout, .releaseReason = std::move(reason),
                         .wasExpired = wasExpired,
                         .restoredStatus = coin.statusBeforeReservation.value_or(UTXOStatus::available)},
      eventAt(version, now));
}

UtxoReservations::Events UtxoReservations::releaseMany(const WalletState& state, const ReleaseUTXOsCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot release UTXOs for non-existent wallet");
  const DateTime now = runtime::actorNow();
  const auto& legacyHeld = state.legacyDeferredHeldKeys();
  Events events;
  state.utxos().forEachWhere(isReserved, [&](const std::string& key, const BitcoinUtxo& coin) {
    if (coin.reservedByTxId != command.reservedByTxId) return;
    if (DeferredPayments::explicitHolder(state, key) || legacyHeld.contains(key)) return;
    const bool wasExpired = coin.reservationExpiresAt && now > *coin.reservationExpiresAt;
    events.push_back(releaseEvent(coin, "Reservation " + command.reservedByTxId + " released", wasExpired,
                                  state.version() + 1 + static_cast<std::int64_t>(events.size()),
                                  command.walletId(), now));
  });
  return events;
}

UtxoReservations::Events UtxoReservations::cleanupExpired(const WalletState& state,
                                                          const CleanupExpiredReservationsCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot cleanup reservations for non-existent wallet");
  const DateTime now = runtime::actorNow();
  Events events;
  std::set<std::string> held;
  for (const auto& hold : DeferredPayments::inferredHoldEvents(state, command.walletId(), state.version() + 1)) {
    for (const Value& input : hold->heldInputs) {
      if (input.isMap()) {
        if (const Value* key = input.asMap().find("utxoKey"); key != nullptr && key->isText()) {
          held.insert(std::string(key->asText()));
        }
      }
    }
    events.push_back(hold);
  }
  state.utxos().forEachWhere(isReserved, [&](const std::string& key, const BitcoinUtxo& coin) {
    if (!coin.reservationExpiresAt) return;
    if (!(*coin.reservationExpiresAt < command.now)) return;
    if (DeferredPayments::explicitHolder(state, key) || held.contains(key)) return;
    events.push_back(releaseEvent(coin, "Expired reservation cleanup", true,
                                  state.version() + 1 + static_cast<std::int64_t>(events.size()),
                                  command.walletId(), now));
  });
  return events;
}

void UtxoReservations::applyReserved(WalletStateBuilder& b, const UTXOReservedEvent& e) {
  const std::string key = keyOf(e.txid, e.vout);
  if (const BitcoinUtxo* coin = b.utxos.find(key)) {
    // A take-over keeps the status from before the first reservation.
    const UTXOStatus before = coin->status == UTXOStatus::reserved
                                  ? coin->statusBeforeReservation.value_or(UTXOStatus::available)
                                  : coin->status;
    BitcoinUtxo reserved = coin->copyWith(BitcoinUtxo::Changes{.status = UTXOStatus::reserved,
                                                               .updatedAt = e.timestamp(),
                                                               .reservedByTxId = e.reservedByTxId,
                                                               .reservationExpiresAt = e.expiresAt,
                                                               .reservationPriority = e.priority,
                                                               .reservationReason = e.reservationReason,
                                                               .statusBeforeReservation = before});
    b.putUtxo(key, std::move(reserved));
  }
  stamp(b, e);
}

void UtxoReservations::applyReleased(WalletStateBuilder& b, const UTXOReleasedEvent& e) {
  const std::string key = keyOf(e.txid, e.vout);
  if (const BitcoinUtxo* coin = b.utxos.find(key); coin != nullptr && coin->status == UTXOStatus::reserved) {
    b.putUtxo(key, coin->releaseReservation(e.restoredStatus.value_or(UTXOStatus::available), e.timestamp()));
  }
  stamp(b, e);
}

void UtxoReservations::applyRenewed(WalletStateBuilder& b, const UTXOReservationRenewedEvent& e) {
  const std::string key = keyOf(e.txid, e.vout);
  if (const BitcoinUtxo* coin = b.utxos.find(key); coin != nullptr && coin->status == UTXOStatus::reserved) {
    BitcoinUtxo renewed = coin->copyWith(BitcoinUtxo::Changes{.reservationExpiresAt = e.newExpiresAt});
    if (e.renewalReason) renewed = renewed.copyWith(BitcoinUtxo::Changes{.reservationReason = *e.renewalReason});
    b.putUtxo(key, std::move(renewed));
  }
  stamp(b, e);
}

}  // namespace qm::wallet
