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

// Wraps an already connected socket.
std::shared_ptr<TcpConnection> adoptSocket(EventLoop& loop, boost::asio::ip::tcp::socket socket);

}  // namespace qm::net
