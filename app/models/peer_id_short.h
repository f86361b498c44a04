#pragma once

// The short forms of a peer id. A peer id is long (52 characters for an
// Ed25519 key) and every id of that kind opens with the same "12D3KooW", so
// every screen shows one short form of it: its first ten characters (the
// shared opening and two of its own), an ellipsis and its last six, the six
// that a name written from a peer id ends in ("peer …essHaB"), so that a
// peer's short id and its name end alike. Both count characters, not bytes:
// an id from outside that is not plain ASCII is never cut inside one.

#include <string>
#include <string_view>

namespace qm::app {

// The last six characters of a peer id, the whole id when shorter.
std::string_view peerIdTail(std::string_view peerId);

// The first ten characters, "…" and the last six (peerIdTail); the whole id
// when that is no shorter than the id.
std::string shortPeerId(std::string_view peerId);

}  // namespace qm::app
