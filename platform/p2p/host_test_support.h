#pragma once

// Hosts on one in-memory network for the tests of the host, its streams
// and ping.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/p2p/host.h"
#include "platform/p2p/in_memory_network.h"

namespace qm::p2p {

inline HostOptions memoryHostOptions(InMemoryNetwork& network, std::uint8_t seed,
                                     ConnectionManagerOption manager = {}) {
  HostOptions options;
  options.add(IdentityOption{std::make_shared<KeyPair>(KeyPair::fromSeed(crypto::Bytes(32, seed)))})
      .add(manager)
      .add(TransportOption{"memory", network.transport()})
      .add(ListenAddressOption{Multiaddr::fromText("/memory/0")});
  return options;
}

// Makes `dialler` know where `listener` listens.
inline void introduce(Host& dialler, const Host& listener, Duration ttl = Duration::hours(1)) {
  dialler.peerStore().addAddress(listener.peerId(), listener.listenAddresses().at(0), ttl);
}

inline std::string bytesText(const crypto::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline crypto::Bytes textBytes(std::string_view text) { return crypto::Bytes(text.begin(), text.end()); }

}  // namespace qm::p2p
