#pragma once

// TCP connections and listeners on the event loop's io_context.
//
// Every completion runs as a task of the loop that started the operation. A
// connect holds the loop's ExternalWork while it is in flight, and so does a
// write; a read does not (a connection may stay silent for ever), nor does a
// listener's accept. Time-outs run on the loop's timers, so a virtual clock
// governs them.
//
// Use a connection or a listener on its loop's thread only, and drop it before
// the loop goes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/net/resolver.h"

namespace qm::net {

using Chunk = std::vector<std::uint8_t>;

class TcpListener;

class TcpConnection {
 public:
  struct Impl;
  explicit TcpConnection(std::shared_ptr<Impl> impl);
  // Closes the socket.
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Connects to `host` (a name, resolved by `resolver` or else the system's,
  // or a numeric address) on `port`, trying each address in turn. Fails with
  // SocketError when every address fails, with TimeoutError when the whole
  // attempt takes longer than `timeout` (the socket is then closed).
  static Future<std::shared_ptr<TcpConnection>> connect(std::string host, std::uint16_t port, Duration timeout,
                                                        std::shared_ptr<Resolver> resolver = nullptr);
  // Connects to the numeric `host` from `localAddress`:`localPort`, a port a
  // listener of this user may hold (the socket shares it, as a listener
  // bound with `reusePort` allows): a hole punch needs the packets to leave
  // from the port the peer was told. When the peer dials this port at the
  // same moment, both ends get one connection. SocketError when the
  // address is taken or the connect fails; TimeoutError after `timeout`.
  static Future<std::shared_ptr<TcpConnection>> connectFrom(std::string localAddress, std::uint16_t localPort,
                                                            std::string host, std::uint16_t port, Duration timeout);

  // The next chunk of bytes the peer sent, as it arrived; std::nullopt once
  // the stream has ended (the peer closed, or close() was called). One read at
  // a time (StateError otherwise). Fails with SocketError on a reset.
  Future<std::optional<Chunk>> read();

  // Queues `bytes` to be written after every earlier write; completes once all
  // of them are handed to the operating system. Fails with SocketError when
  // the connection breaks or was closed first.
  Future<void> write(Chunk bytes);

  // Has the system end a connection whose other side stops answering (a
  // link that went down without a word: no reset, no close): a pending read
  // and later writes fail with SocketError instead of waiting out the
  // system's retransmissions (some 15 minutes). While nothing is sent,
  // keep-alive probes go out after half of `bound` (at least 3 seconds) of
  // silence, three over the other half, and the connection ends `bound`
  // after the last answer; bytes sent and left unanswered end it `bound`
  // after they went (the user time-out). So a connection ends within twice
  // `bound` of the last answer, mostly within `bound`. An answering peer
  // never notices. For long-lived connections that may stay silent; on the
  // real clock (the system's timers), not the loop's.
  void endWhenSilentFor(Duration bound);

  // Closes the socket at once: a pending read ends with std::nullopt, pending
  // writes fail. Idempotent.
  void close();
  bool isOpen() const;

  std::string remoteAddress() const;
  std::uint16_t remotePort() const;
  std::uint16_t localPort() const;

 private:
  std::shared_ptr<Impl> impl_;
};

class TcpListener {
 public:
  struct Impl;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Listens on `address` and `port` (0: an ephemeral port chosen by the
  // system) on the current loop. Throws SocketError when the address is taken.
  // With `reusePort`, sockets of this user may bind the same port to dial
  // from it (connectFrom).
  static std::unique_ptr<TcpListener> bind(std::string address = "127.0.0.1", std::uint16_t port = 0,
                                           bool reusePort = false);

  // The port listened on.
  std::uint16_t port() const;
  const std::string& address() const;

  // The next incoming connection. Fails with SocketError of kind closed once
  // the listener is closed.
  Future<std::shared_ptr<TcpConnection>> accept();

  // Stops listening; a pending accept fails. Idempotent.
  void close();

 private:
  explicit TcpListener(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qm::net
