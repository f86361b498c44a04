#pragma once

// Who the other side of a transaction was, as the lists show it: a contact
// by name, a plain address, a peer by the end of its id, one of the user's
// own wallets (by name, or none when it has no name), or nobody known.
// The text shown for each depends on the language, so screens turn these
// values into text themselves; these are plain data.
//
// `CounterpartyResolver` is the seam the screens look counterparties up
// through: `CounterpartyNames` (app/services/counterparty_names.h) in the
// program; a stand-in that knows no contact names serves tests and rendered
// scenes (app/services/counterparty_stand_in.h).

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"

namespace qm::app {

enum class CounterpartyKind { contact, address, peer, ownWallet, unknown };

std::string_view counterpartyKindName(CounterpartyKind kind);

struct Counterparty {
  CounterpartyKind kind = CounterpartyKind::unknown;
  // The contact's name, the address, the peer id's last six characters
  // (all of it when shorter), the wallet's name or none; none for unknown.
  std::optional<std::string> label;

  static Counterparty peer(std::string_view peerId);
  static Counterparty unknown() { return {}; }

  bool operator==(const Counterparty&) const = default;
  // "Counterparty.peer(3c9a1f)" for logs.
  std::string toString() const;
};

// Test failures print the log form.
void PrintTo(const Counterparty& value, std::ostream* out);

class CounterpartyResolver {
 public:
  virtual ~CounterpartyResolver() = default;
  // The other side of a transaction from its counterparty address and its
  // marker ("self:" + a wallet id, or a peer id). Never fails: a lookup that
  // fails gives the plain form (a peer, an own wallet without a name).
  virtual Future<Counterparty> resolve(std::optional<std::string> address, std::optional<std::string> marker) = 0;
  // A contact by name, else the peer form. Never fails.
  virtual Future<Counterparty> forPeer(std::string peerId) = 0;
};

}  // namespace qm::app
