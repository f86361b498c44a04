/*
 * Creates coins, converts them to and from a map form, and produces the copies that carry a coin
 * through reservation, release and spending. No method here changes the coin it is called on; each
 * transition copies it, edits the copy and returns that. Equality and the hash use only txid and
 * vout, while identical compares the full contents. Transitions take their time from the caller;
 * create and isReservationExpired read the event loop's clock.
 */
#include "wallet/model/bitcoin_utxo.h"

#include <functional>
#include <ostream>

#include "platform/async/event_loop.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet {

std::string BitcoinUtxo::key() const { return txid + ":" + std::to_string(vout); }

BitcoinUtxo BitcoinUtxo::create(Create args) {
  BitcoinUtxo u;
  u.txid = std::move(args.txid);
  u.vout = args.vout;
  u.satoshis = std::move(args.satoshis);
  u.scriptPubKey = std::move(args.scriptPubKey);
  u.address = std::move(args.address);
  u.status = args.status;
  u.blockHeight = args.blockHeight;
  u.confirmations = args.confirmations;
  // The argument of value_or is evaluated in either case, so loopNow() runs even when createdAt is
  // given.
  u.createdAt = args.createdAt.value_or(loopNow());
  u.updatedAt = u.createdAt;
  u.derivationIndex = args.derivationIndex;
  u.pluginMetadata = std::move(args.pluginMetadata);
  return u;
}

BitcoinUtxo BitcoinUtxo::fromMap(const Value& map) {
  BitcoinUtxo u;
  // The required reads throw on bad input, and the coin is returned only at the end, so a caller
  // gets a complete coin or an exception.
  u.txid = map.requireText("txid");
  u.vout = map.requireInt("vout");
  u.satoshis = requireAmount(map, "satoshis");
  u.scriptPubKey = map.requireText("scriptPubKey");
  u.address = map.requireText("address");
  // A status that is not text is as unknown as a name that matches none.
  const Value& status = map["status"];
  // The fallback is available, not the pending that a default-constructed coin starts with.
  u.status = status.isText() ? enumByName(status.asText(), UTXOStatus::available) : UTXOStatus::available;
  u.blockHeight = map.optionalInt("blockHeight");
  u.confirmations = map.optionalInt("confirmations");
  u.createdAt = requireTime(map, "createdAt");
  u.updatedAt = requireTime(map, "updatedAt");
  u.reservedByTxId = map.optionalText("reservedByTxId");
  u.reservationExpiresAt = optionalTime(map, "reservationExpiresAt");
  u.reservationPriority = map.optionalInt("reservationPriority");
  u.reservationReason = map.optionalText("reservationReason");
  u.derivationIndex = map.optionalInt("derivationIndex");
  if (const Value* plugin = map.optionalMap("pluginMetadata")) u.pluginMetadata = *plugin;
  const Value& before = map["statusBeforeReservation"];
  // Without a fallback argument an unknown name gives none, so an unreadable earlier status is not
  // mistaken for available, unlike the status above.
  if (before.isText()) u.statusBeforeReservation = enumByName<UTXOStatus>(before.asText());
  u.spentInTxId = map.optionalText("spentInTxId");
  return u;
}

Value BitcoinUtxo::toMap() const {
  ValueMapBuilder b;
  // One slot for each of the 18 keys set below. A new field needs a key here, a read in fromMap
  // and a comparison in identical, or it is lost on a round trip or its changes go unnoticed.
  b.reserve(18);
  b.set("txid", txid)
      .set("vout", vout)
      .set("satoshis", satoshis.toString())
      .set("scriptPubKey", scriptPubKey)
      .set("address", address)
      .set("status", std::string(enumName(status)))
      .set("blockHeight", intValue(blockHeight))
      .set("confirmations", intValue(confirmations))
      .set("createdAt", createdAt.toIso8601String())
      .set("updatedAt", updatedAt.toIso8601String())
      .set("reservedByTxId", textValue(reservedByTxId))
      .set("reservationExpiresAt", timeValue(reservationExpiresAt))
      .set("reservationPriority", intValue(reservationPriority))
      .set("reservationReason", textValue(reservationReason))
      .set("derivationIndex", intValue(derivationIndex))
      .set("pluginMetadata", pluginMetadata ? *pluginMetadata : Value())
      .set("statusBeforeReservation",
           statusBeforeReservation ? Value(std::string(enumName(*statusBeforeReservation))) : Value())
      .set("spentInTxId", textValue(spentInTxId));
  return std::move(b).buildValue();
}

BitcoinUtxo BitcoinUtxo::copyWith(const Changes& c) const {
  BitcoinUtxo u = *this;
  // For these five an empty optional keeps the current value, so they can be replaced but not
  // cleared.
  if (c.blockHeight) u.blockHeight = c.blockHeight;
  if (c.confirmations) u.confirmations = c.confirmations;
  if (c.derivationIndex) u.derivationIndex = c.derivationIndex;
  if (c.status) u.status = *c.status;
  if (c.updatedAt) u.updatedAt = *c.updatedAt;
  // orKeep receives the current value and returns it when the change was left out. For a coin held
  // by "holder", leaving reservedByTxId out keeps "holder", std::nullopt gives none, and "x" gives
  // "x".
  u.reservedByTxId = c.reservedByTxId.orKeep(reservedByTxId);
  u.reservationExpiresAt = c.reservationExpiresAt.orKeep(reservationExpiresAt);
  u.reservationPriority = c.reservationPriority.orKeep(reservationPriority);
  u.reservationReason = c.reservationReason.orKeep(reservationReason);
  u.statusBeforeReservation = c.statusBeforeReservation.orKeep(statusBeforeReservation);
  u.spentInTxId = c.spentInTxId.orKeep(spentInTxId);
  u.pluginMetadata = c.pluginMetadata.orKeep(pluginMetadata);
  return u;
}

BitcoinUtxo BitcoinUtxo::releaseReservation(UTXOStatus newStatus, DateTime time) const {
  BitcoinUtxo u = *this;
  // The caller chooses the new status; statusBeforeReservation is not consulted here. To restore
  // the earlier status, read it from the coin before the call, since the copy no longer has it.
  // spentInTxId is kept.
  u.status = newStatus;
  u.updatedAt = time;
  u.statusBeforeReservation.reset();
  u.reservedByTxId.reset();
  u.reservationExpiresAt.reset();
  u.reservationPriority.reset();
  u.reservationReason.reset();
  return u;
}

BitcoinUtxo BitcoinUtxo::markSpent(std::string spender, DateTime time) const {
  BitcoinUtxo u = *this;
  u.status = UTXOStatus::spent;
  u.spentInTxId = std::move(spender);
  u.updatedAt = time;
  return u;
}

BitcoinUtxo BitcoinUtxo::markAvailable(DateTime time) const {
  BitcoinUtxo u = *this;
  // Only status and time change: a reserved coin still carries its reservedByTxId and expiry
  // afterwards. Use releaseReservation where those must go.
  u.status = UTXOStatus::available;
  u.updatedAt = time;
  return u;
}

bool BitcoinUtxo::isReservationExpired() const {
  // The comparison is strict: a reservation that expires at second 60 still holds at 60 and is
  // expired at 61. The expiry is tested for presence before it is dereferenced.
  return status == UTXOStatus::reserved && reservationExpiresAt && loopNow().isAfter(*reservationExpiresAt);
}

bool BitcoinUtxo::identical(const BitcoinUtxo& o) const {
  // Times compare by instant and by zone: a stored coin whose time moved to
  // another zone is a change worth keeping.
  auto sameTime = [](const DateTime& a, const DateTime& b) { return a == b && a.isUtc() == b.isUtc(); };
  auto sameOptionalTime = [&](const std::optional<DateTime>& a, const std::optional<DateTime>& b) {
    // Once both are known to agree on having a value, an empty a means both are empty, so neither
    // is dereferenced without one.
    return a.has_value() == b.has_value() && (!a || sameTime(*a, *b));
  };
  // Every field of the struct has to appear here. A store relying on this comparison would drop an
  // update that touched only a field left out.
  return txid == o.txid && vout == o.vout && satoshis == o.satoshis && scriptPubKey == o.scriptPubKey &&
         address == o.address && status == o.status && blockHeight == o.blockHeight &&
         confirmations == o.confirmations && sameTime(createdAt, o.createdAt) &&
         sameTime(updatedAt, o.updatedAt) && reservedByTxId == o.reservedByTxId &&
         sameOptionalTime(reservationExpiresAt, o.reservationExpiresAt) &&
         reservationPriority == o.reservationPriority && reservationReason == o.reservationReason &&
         derivationIndex == o.derivationIndex && statusBeforeReservation == o.statusBeforeReservation &&
         spentInTxId == o.spentInTxId && pluginMetadata == o.pluginMetadata;
}

std::size_t BitcoinUtxo::hashCode() const {
  // Built from the same two fields as equality, so a change of status leaves the hash alone. The
  // unsigned arithmetic may wrap, which is well defined.
  return std::hash<std::string>{}(txid) * 31 + std::hash<std::int64_t>{}(vout);
}

std::string BitcoinUtxo::toString() const {
  return "BitcoinUtxo(key: " + key() + ", value: " + satoshis.toString() +
         " sats, status: " + std::string(enumName(status)) + ", address: " + address +
         ", confirmations: " + (confirmations ? std::to_string(*confirmations) : "null") + ")";
}

std::ostream& operator<<(std::ostream& os, const BitcoinUtxo& utxo) { return os << utxo.toString(); }

}  // namespace qm::wallet
