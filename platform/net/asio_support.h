#pragma once

// Asio details shared by this folder's .cc files (and the testing/ servers);
// never include it from a header that others include.
//
// Every call on a socket, acceptor, resolver or TLS stream is made through
// ioDispatch() (platform/async/asio_context.h), on the thread that runs the
// loop's io_context, and starts with checkOnIoThread() naming the call: with
// a loop in I/O-thread mode that thread is not the loop's. The state of an
// object is split accordingly: its Asio object is touched only there, its
// flags and queues only on the loop's thread.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "platform/async/asio_binder.h"
#include "platform/async/asio_context.h"
#include "platform/async/future.h"
#include "platform/net/net_errors.h"
#include "platform/net/tcp.h"

namespace qm::net {

// The SocketError for an operating-system or Asio error code.
SocketError socketError(const boost::system::error_code& ec, std::string message,
                        std::optional<std::string> address = std::nullopt,
                        std::optional<std::uint16_t> port = std::nullopt);

// The addresses of a connected socket, read where the io_context runs and
// kept for the loop.
struct Endpoints {
  std::string remoteAddress;
  std::uint16_t remotePort = 0;
  std::uint16_t localPort = 0;
};

// Reads them; on the thread that runs the io_context.
Endpoints endpointsOf(const boost::asio::ip::tcp::socket& socket);

struct TcpConnection::Impl : std::enable_shared_from_this<TcpConnection::Impl> {
  explicit Impl(EventLoop& l) : loop(&l), socket(ioContext(l)) {}
  EventLoop* loop;
  // Where the io_context runs only.
  boost::asio::ip::tcp::socket socket;
  // The loop's thread only.
  Endpoints endpoints;
  bool closed = false;     // close() was called
  bool ended = false;      // the read side reported its end
  bool reading = false;
  bool writing = false;
  struct PendingWrite {
    Chunk bytes;
    Completer<void> done;
  };
  std::vector<PendingWrite> writes;  // queued behind the one in flight
  void startNextWrite();
  // Marks the connection closed and closes the socket where the io_context
  // runs; queued writes fail.
  void close();
};

// The outcome of one Asio operation.
struct IoResult {
  boost::system::error_code ec;
  std::size_t n = 0;
};

struct IoDone {
  Completer<IoResult> done;
  void operator()(const boost::system::error_code& ec) { done.complete(IoResult{ec, 0}); }
  void operator()(const boost::system::error_code& ec, std::size_t n) { done.complete(IoResult{ec, n}); }
};

// Starts an Asio operation, `start(handler)`, through ioDispatch: `start`
// runs where the io_context runs (checked, naming `call`), with `keep` held
// until it has run; the handler completes the returned future as a task of
// `loop`. The future never fails. `start` may refer to locals of the awaiting
// coroutine: it runs while that coroutine waits for the result (or never, when
// the loop is destroyed first). In a coroutine, name the lambda before
// awaiting (see platform/async/future.h).
template <class Start>
Future<IoResult> ioOp(EventLoop& loop, const char* call, std::shared_ptr<const void> keep, Start start) {
  IoDone handler;
  auto future = handler.done.future();
  ioDispatch(loop, [l = &loop, call, keep = std::move(keep), start = std::move(start),
                    bound = bindToLoop(loop, std::move(handler))]() mutable {
    checkOnIoThread(*l, call);
    start(std::move(bound));
  });
  return future;
}

}  // namespace qm::net
