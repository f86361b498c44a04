#pragma once

// Asio details shared by this folder's .cc files (and the testing/ servers);
// never include it from a header that others include.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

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

struct TcpConnection::Impl {
  explicit Impl(EventLoop& l) : loop(&l), socket(ioContext(l)) {}
  EventLoop* loop;
  boost::asio::ip::tcp::socket socket;
  bool closed = false;     // close() was called
  bool ended = false;      // the read side reported its end
  bool reading = false;
  bool writing = false;
  struct PendingWrite {
    Chunk bytes;
    Completer<void> done;
  };
  std::vector<PendingWrite> writes;  // queued behind the one in flight
  void startNextWrite(std::shared_ptr<Impl> self);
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

// Starts an Asio operation, `start(handler)`, whose handler completes the
// returned future as a task of `loop`; the future never fails. In a
// coroutine, name the lambda before awaiting (see platform/async/future.h).
template <class Start>
Future<IoResult> ioOp(EventLoop& loop, Start&& start) {
  IoDone handler;
  auto future = handler.done.future();
  start(bindToLoop(loop, std::move(handler)));
  return future;
}

// Wraps an already connected socket.
std::shared_ptr<TcpConnection> adoptSocket(EventLoop& loop, boost::asio::ip::tcp::socket socket);

}  // namespace qm::net
