#pragma once

// `InMemoryNetwork`: hosts of one process reaching each other at
// "/memory/<n>" addresses, for tests. A connection is a pair of in-memory
// pipes whose remote peer ids the network fixes; streams are negotiated by
// exact protocol id, refused with the error a real transport gives; each
// stream's receiving side holds a bounded buffer and the sender waits for
// room, so back-pressure is real. Each end of a connection runs on its own
// host's loop (hosts may live on loops of different threads): bytes, closes
// and resets cross by the loop's post, in order.
//
// Knobs: a refused dial, a dial that never answers, a latency on the
// sender's clock, a cut that drops every connection between two peers
// mid-stream, and a peer taken off the network altogether (as a machine
// whose cable is pulled, its program still running) until it is let back.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/duration.h"
#include "platform/p2p/multiaddr.h"
#include "platform/p2p/peer_id.h"
#include "platform/p2p/transport.h"

namespace qm::p2p {

class MemConnection;
class MemListener;

class InMemoryNetwork : public std::enable_shared_from_this<InMemoryNetwork> {
 public:
  // `streamBuffer`: the bytes one side of a stream holds unread before its
  // writer waits.
  static std::shared_ptr<InMemoryNetwork> create(std::size_t streamBuffer = 256 * 1024);

  // A transport for one host (listening at "/memory/0" takes the next free
  // number).
  std::shared_ptr<Transport> transport();

  void refuseDials(const Multiaddr& address, bool refuse);
  void silenceDials(const Multiaddr& address, bool silent);
  void setLatency(Duration latency);
  // Drops every connection between the two peers as if the wire went: both
  // sides see their streams reset and the connection closed.
  void cut(const PeerId& a, const PeerId& b);
  // Takes `peer` off the network: every connection it has is dropped as
  // `cut` drops them, and every dial from it or to it is refused, until
  // `rejoin`. Its hosts keep running and listening.
  void isolate(const PeerId& peer);
  void rejoin(const PeerId& peer);
  bool isolated(const PeerId& peer) const;

  std::size_t streamBuffer() const { return streamBuffer_; }
  Duration latency() const;
  // The most bytes any stream side held unread at once.
  std::size_t bufferedHighWater() const { return highWater_.load(); }
  void noteBuffered(std::size_t bytes);

  // Used by the transport.
  struct ListenerRecord {
    LoopHandle loop;
    std::weak_ptr<MemListener> listener;
    PeerId peer;
    bool refused = false;
    bool silent = false;
  };
  std::uint64_t bind(std::uint64_t requested, LoopHandle loop, std::weak_ptr<MemListener> listener, PeerId peer);
  void unbind(std::uint64_t number);
  std::optional<ListenerRecord> lookup(std::uint64_t number) const;
  std::uint64_t ephemeralNumber();
  void registerConnection(LoopHandle loop, std::weak_ptr<MemConnection> connection, PeerId local, PeerId remote);
  std::string nextConnectionId();

 private:
  explicit InMemoryNetwork(std::size_t streamBuffer) : streamBuffer_(streamBuffer) {}

  struct ConnectionRecord {
    LoopHandle loop;
    std::weak_ptr<MemConnection> connection;
    PeerId local;
    PeerId remote;
  };

  const std::size_t streamBuffer_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, ListenerRecord> listeners_;
  std::set<std::uint64_t> refused_;
  std::set<std::uint64_t> silent_;
  std::set<PeerId> isolated_;
  std::vector<ConnectionRecord> connections_;
  std::uint64_t nextNumber_ = 1;
  std::uint64_t nextConnection_ = 1;
  Duration latency_;
  std::atomic<std::size_t> highWater_{0};
};

}  // namespace qm::p2p
