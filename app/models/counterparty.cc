/*
 * Builds the peer form of a counterparty and turns counterparties into text for logs and test
 * failures.
 */
#include "app/models/counterparty.h"

#include <ostream>

#include "app/models/peer_id_short.h"

namespace qm::app {

std::string_view counterpartyKindName(CounterpartyKind kind) {
  switch (kind) {
    case CounterpartyKind::contact: return "contact";
    case CounterpartyKind::address: return "address";
    case CounterpartyKind::peer: return "peer";
    case CounterpartyKind::ownWallet: return "ownWallet";
    // Breaks out to the final return, which also serves a value outside the enumerators.
    case CounterpartyKind::unknown: break;
  }
  return "unknown";
}

Counterparty Counterparty::peer(std::string_view peerId) {
  return {CounterpartyKind::peer, std::string(peerIdTail(peerId))};
}

std::string Counterparty::toString() const {
  // A missing label prints as "null", so an own wallet without a name gives
  // "Counterparty.ownWallet(null)".
  return "Counterparty." + std::string(counterpartyKindName(kind)) + "(" + label.value_or("null") + ")";
}

void PrintTo(const Counterparty& value, std::ostream* out) { *out << value.toString(); }

}  // namespace qm::app
