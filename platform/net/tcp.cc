/*
 * Runs TCP connections and listeners with their state split in two: flags, write queue and
 * endpoints belong to the loop's thread, while open sockets and acceptors are used where the
 * io_context runs. An operation checks its flags, wraps its completion with bindToLoop and hands
 * the Asio call to ioDispatch, or to ioCall when the result is needed at once. The completion
 * returns to the loop, updates the flags and settles the future. Handlers share ownership of the
 * Impl, which therefore outlives a dropped connection or listener. Closing sets the flag before
 * the socket goes, so late completions can recognise a local close.
 */
#include "platform/net/tcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "platform/net/asio_support.h"

namespace qm::net {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Folds Asio's codes into the few kinds callers branch on. A code without a case here becomes
// `other`; its number and text survive in the SocketError that socketError builds.
SocketError::Kind kindOf(const error_code& ec) {
  if (ec == asio::error::connection_refused) return SocketError::Kind::connectionRefused;
  // End of stream counts as a reset here, for operations that cannot go on without the peer.
  // read() tests for eof itself and reports a normal end instead.
  if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
      ec == asio::error::connection_aborted || ec == asio::error::eof) {
    return SocketError::Kind::connectionReset;
  }
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
      ec == asio::error::no_data || ec == asio::error::no_recovery) {
    return SocketError::Kind::hostLookup;
  }
  if (ec == asio::error::network_unreachable || ec == asio::error::host_unreachable) {
    return SocketError::Kind::networkUnreachable;
  }
  // Both codes are what an operation meets when its own side has closed the socket: the pending
  // one is aborted, a later one finds no descriptor.
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return SocketError::Kind::closed;
  return SocketError::Kind::other;
}
}  // namespace

SocketError socketError(const error_code& ec, std::string message, std::optional<std::string> address,
                        std::optional<std::uint16_t> port) {
  return SocketError(kindOf(ec), std::move(message), ec.message(), ec.value(), std::move(address), port);
}

// Asks for each side separately, since the remote query fails once the peer has gone while the
// local one may still succeed. A side that cannot be read keeps the defaults of Endpoints.
Endpoints endpointsOf(const tcp::socket& socket) {
  Endpoints out;
  error_code ec;
  auto remote = socket.remote_endpoint(ec);
  if (!ec) {
    out.remoteAddress = remote.address().to_string();
    out.remotePort = remote.port();
  }
  auto local = socket.local_endpoint(ec);
  if (!ec) out.localPort = local.port();
  return out;
}

namespace {

// Where the io_context runs, once a socket is connected: no delay on small
// writes, and the addresses the loop will ask for.
Endpoints setUpConnected(EventLoop& loop, tcp::socket& socket, const char* call) {
  checkOnIoThread(loop, call);
  error_code ignored;
  // A refusal is dropped, because the connection still works without the option, only with small
  // writes possibly held back.
  socket.set_option(tcp::no_delay(true), ignored);
  return endpointsOf(socket);
}

}  // namespace

// ---- TcpConnection ----

void TcpConnection::Impl::close() {
  if (closed) return;
  // Set on the loop's thread before the socket is closed, so the completions this close aborts
  // already see it and report a close, not a network error.
  closed = true;
  // The task holds the Impl itself, as the destructor of TcpConnection also comes through here and
  // may drop the last other reference.
  ioDispatch(*loop, [self = shared_from_this()] {
    checkOnIoThread(*self->loop, "TcpConnection.close");
    error_code ignored;
    self->socket.shutdown(tcp::socket::shutdown_both, ignored);
    self->socket.close(ignored);
  });
  // Writes queued behind the one in flight never start.
  auto pending = std::move(writes);
  writes.clear();
  for (auto& w : pending) {
    w.done.completeError(SocketError(SocketError::Kind::closed, "Connection closed"));
  }
}

// Keeps at most one async_write on the socket. Asio may split a large write into several sends,
// and a second one started meanwhile could mix its bytes in. Both write() and the completion of
// the previous write call this, so the queue drains in order without a separate pump.
void TcpConnection::Impl::startNextWrite() {
  if (writing || writes.empty() || closed) return;
  writing = true;
  // Shared by the handler and the I/O task, because Asio does not copy the bytes: the buffer must
  // stay alive and in place until the write completes.
  auto current = std::make_shared<PendingWrite>(std::move(writes.front()));
  writes.erase(writes.begin());
  auto work = std::make_shared<EventLoop::ExternalWork>(loop->beginExternalWork());
  auto self = shared_from_this();
  auto handler = bindToLoop(*loop, [self, current, work](const error_code& ec, std::size_t) mutable {
    work->release();
    // Cleared before the call to startNextWrite below, which would otherwise return at once and
    // leave the queue standing.
    self->writing = false;
    if (!ec) {
      current->done.complete();
    } else if (self->closed) {
      current->done.completeError(SocketError(SocketError::Kind::closed, "Connection closed"));
    } else {
      current->done.completeError(socketError(ec, "Write failed"));
    }
    self->startNextWrite();
  });
  ioDispatch(*loop, [self, current, handler = std::move(handler)]() mutable {
    checkOnIoThread(*self->loop, "TcpConnection.write");
    asio::async_write(self->socket, asio::buffer(current->bytes), std::move(handler));
  });
}

TcpConnection::TcpConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TcpConnection::~TcpConnection() {
  if (impl_) impl_->close();
}

namespace {

// Makes one attempt at one address. The endpoints are read right after the connect, where the
// socket may be used, and travel to the loop by value, so the loop's thread never has to query the
// socket.
Future<void> connectTo(std::shared_ptr<TcpConnection::Impl> impl, tcp::endpoint endpoint) {
  Completer<void> done;
  auto work = std::make_shared<EventLoop::ExternalWork>(impl->loop->beginExternalWork());
  auto handler = bindToLoop(*impl->loop, [impl, done, work, endpoint](const error_code& ec, Endpoints e) mutable {
    work->release();
    if (ec) {
      done.completeError(socketError(ec, "Connection failed", endpoint.address().to_string(), endpoint.port()));
    } else {
      impl->endpoints = std::move(e);
      done.complete();
    }
  });
  ioDispatch(*impl->loop, [impl, endpoint, handler = std::move(handler)]() mutable {
    checkOnIoThread(*impl->loop, "TcpConnection.connect");
    impl->socket.async_connect(endpoint, [impl, handler = std::move(handler)](const error_code& ec) mutable {
      Endpoints e;
      if (!ec) e = setUpConnected(*impl->loop, impl->socket, "TcpConnection.connect");
      handler(ec, std::move(e));
    });
  });
  return done.future();
}

// Tries the addresses one after another and returns at the first that connects. With two
// addresses, a refused first and an answering second give success; if both fail, the caller gets
// the second one's error.
Future<void> connectAll(std::shared_ptr<TcpConnection::Impl> impl, std::string host, std::uint16_t port,
                        std::shared_ptr<Resolver> resolver) {
  std::vector<std::string> addresses;
  if (isNumericAddress(host)) {
    addresses.push_back(host);
  } else {
    if (!resolver) resolver = systemResolver();
    addresses = co_await resolver->resolve(host);
  }
  std::exception_ptr last;
  for (const auto& a : addresses) {
    // Checked before each attempt, because the time-out in connectedWithin may have closed the
    // Impl during the lookup or the previous attempt. Without it, async_connect would open the
    // closed socket again.
    if (impl->closed) break;
    error_code ec;
    auto address = asio::ip::make_address(a, ec);
    if (ec) {
      last = std::make_exception_ptr(socketError(ec, "Bad address from the resolver", a, port));
      continue;
    }
    try {
      co_await connectTo(impl, tcp::endpoint(address, port));
      co_return;
    } catch (...) {
      last = std::current_exception();
    }
    // The next address starts on a fresh socket.
    ioDispatch(*impl->loop, [impl] {
      checkOnIoThread(*impl->loop, "TcpConnection.connect");
      error_code ignored;
      impl->socket.close(ignored);
    });
  }
  // Tested first, since a close may leave `last` empty or holding the error of an aborted attempt.
  // After it, an empty `last` means the list had no addresses, as each failed pass sets it.
  if (impl->closed) throw SocketError(SocketError::Kind::closed, "Connection closed", {}, 0, host, port);
  if (!last) throw SocketError(SocketError::Kind::hostLookup, "No address for host", {}, 0, host, port);
  std::rethrow_exception(last);
}

// The connection once `attempt` has connected the socket of `impl`, within
// `timeout`; the socket is closed on a failure and at the time-out.
Future<std::shared_ptr<TcpConnection>> connectedWithin(std::shared_ptr<TcpConnection::Impl> impl, Future<void> attempt,
                                                       Duration timeout, std::string host, std::uint16_t port) {
  // The time-out covers the whole attempt, lookup included, not each address: with 5 seconds and
  // two addresses, a first one that takes 4 leaves 1 for the second.
  auto timed = qm::timeout(attempt, timeout);
  bool timedOut = false;
  try {
    co_await timed;
  } catch (const TimeoutError&) {
    timedOut = true;
  } catch (...) {
    impl->close();
    throw;
  }
  if (timedOut) {
    // Cancels the attempt in flight; its completion finds the socket closed.
    impl->close();
    throw TimeoutError("Connecting to " + host + ":" + std::to_string(port) + " timed out", timeout);
  }
  co_return std::make_shared<TcpConnection>(impl);
}

}  // namespace

Future<std::shared_ptr<TcpConnection>> TcpConnection::connect(std::string host, std::uint16_t port, Duration timeout,
                                                              std::shared_ptr<Resolver> resolver) {
  EventLoop& loop = EventLoop::currentOrThrow();
  auto impl = std::make_shared<Impl>(loop);
  Future<void> attempt = connectAll(impl, host, port, std::move(resolver));
  co_return co_await connectedWithin(impl, std::move(attempt), timeout, host, port);
}

Future<std::shared_ptr<TcpConnection>> TcpConnection::connectFrom(std::string localAddress, std::uint16_t localPort,
                                                                  std::string host, std::uint16_t port,
                                                                  Duration timeout) {
  EventLoop& loop = EventLoop::currentOrThrow();
  // Unlike connect(), this takes one numeric address and no resolver. The errors thrown below
  // reach the caller through the future, since this is a coroutine.
  auto impl = std::make_shared<Impl>(loop);
  error_code ec;
  const auto local = asio::ip::make_address(localAddress, ec);
  if (ec) throw socketError(ec, "Bad local address", localAddress, localPort);
  const auto remote = asio::ip::make_address(host, ec);
  if (ec) throw socketError(ec, "Bad address", host, port);
  const tcp::endpoint from(local, localPort);
  // ioCall hands back the result before this goes on, which is why the lambda may capture locals
  // by reference.
  ec = ioCall(loop, [&impl, &from] {
    checkOnIoThread(*impl->loop, "TcpConnection.connectFrom");
    error_code e;
    impl->socket.open(from.protocol(), e);
    // Both options must be set before bind, as they decide whether a port already in use is
    // granted. Each step runs only if the one before succeeded, so `e` keeps the first error.
    if (!e) impl->socket.set_option(tcp::socket::reuse_address(true), e);
    if (!e) impl->socket.set_option(ReusePort(true), e);
    if (!e) impl->socket.bind(from, e);
    if (e) {
      error_code ignored;
      impl->socket.close(ignored);
    }
    return e;
  });
  if (ec) throw socketError(ec, "Could not bind the local port", localAddress, localPort);
  // The socket is already open and bound, so async_connect keeps it and the connection leaves from
  // `from`.
  Future<void> attempt = connectTo(impl, tcp::endpoint(remote, port));
  co_return co_await connectedWithin(impl, std::move(attempt), timeout, host, port);
}

Future<std::optional<Chunk>> TcpConnection::read() {
  auto impl = impl_;
  // Tested before the closed state, so a second read fails with StateError even when close() was
  // called while the first is still pending.
  if (impl->reading) return makeFailedFuture<std::optional<Chunk>>(std::make_exception_ptr(StateError("A read is already in progress")));
  if (impl->closed || impl->ended) return makeReadyFuture(std::optional<Chunk>());
  impl->reading = true;
  Completer<std::optional<Chunk>> done;
  // Owned by both the handler and the I/O task, as Asio writes into it after this method has
  // returned. The handler shrinks it to the bytes received: 10 bytes turn the 65536 into a Chunk
  // of 10.
  auto buffer = std::make_shared<Chunk>(kReadChunk);
  auto handler = bindToLoop(*impl->loop, [impl, buffer, done](const error_code& ec, std::size_t n) mutable {
    // Cleared before the future is settled, so whoever waits for this chunk can ask for the next
    // one.
    impl->reading = false;
    if (!ec) {
      buffer->resize(n);
      done.complete(std::optional<Chunk>(std::move(*buffer)));
    } else if (ec == asio::error::eof || impl->closed) {
      impl->ended = true;
      done.complete(std::optional<Chunk>());
    } else {
      // A failure is reported once; later reads find `ended` set and give std::nullopt without
      // using the socket.
      impl->ended = true;
      done.completeError(socketError(ec, "Read failed"));
    }
  });
  ioDispatch(*impl->loop, [impl, buffer, handler = std::move(handler)]() mutable {
    checkOnIoThread(*impl->loop, "TcpConnection.read");
    impl->socket.async_read_some(asio::buffer(*buffer), std::move(handler));
  });
  return done.future();
}

Future<void> TcpConnection::write(Chunk bytes) {
  if (impl_->closed) {
    return makeFailedFuture<void>(std::make_exception_ptr(SocketError(SocketError::Kind::closed, "Connection closed")));
  }
  Completer<void> done;
  // The queue gets a copy of the completer that shares its state with the local one, so the future
  // returned below is settled by startNextWrite's handler or by close().
  impl_->writes.push_back(Impl::PendingWrite{std::move(bytes), done});
  impl_->startNextWrite();
  return done.future();
}

void TcpConnection::endWhenSilentFor(Duration bound) {
  // Works in milliseconds with a floor of 3000. A bound of 20 seconds gives idle 10 and interval
  // (20 - 10) / 3 = 3, so probes go out after 10, 13 and 16 seconds of silence, and the user
  // time-out is 20000.
  const std::int64_t boundMs = std::max<std::int64_t>(3000, bound.inMilliseconds());
  const int idle = static_cast<int>(std::max<std::int64_t>(1, boundMs / 2000));
  const int probes = 3;
  // The system takes whole seconds of at least 1. At the floor, idle is 1 and (3 - 1) / 3 rounds
  // down to 0, which is raised to 1.
  const int interval = static_cast<int>(std::max<std::int64_t>(1, (boundMs / 1000 - idle) / probes));
  const auto userTimeout = static_cast<unsigned int>(boundMs);
  ioDispatch(*impl_->loop, [impl = impl_, idle, interval, probes, userTimeout] {
    checkOnIoThread(*impl->loop, "TcpConnection.endWhenSilentFor");
    // A close dispatched earlier may have run already, and then there is no valid descriptor to
    // set options on.
    if (!impl->socket.is_open()) return;
    // Best effort, as no_delay: a system without one of these keeps its own
    // behaviour for it.
    error_code ignored;
    impl->socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int fd = impl->socket.native_handle();
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
  });
}

void TcpConnection::close() { impl_->close(); }

// Tells only whether this side has closed. The peer's end of stream or a reset sets `ended` and
// leaves this true until close() is called.
bool TcpConnection::isOpen() const { return !impl_->closed; }

// Read from the copy taken at connect time, as are the two ports below, so the answer stays the
// same after the socket is closed.
std::string TcpConnection::remoteAddress() const { return impl_->endpoints.remoteAddress; }

std::uint16_t TcpConnection::remotePort() const { return impl_->endpoints.remotePort; }

std::uint16_t TcpConnection::localPort() const { return impl_->endpoints.localPort; }

// ---- TcpListener ----

struct TcpListener::Impl : std::enable_shared_from_this<TcpListener::Impl> {
  explicit Impl(EventLoop& l) : loop(&l), acceptor(ioContext(l)) {}
  EventLoop* loop;
  // Where the io_context runs only.
  tcp::acceptor acceptor;
  // The loop's thread only.
  std::string address;
  std::uint16_t port = 0;
  bool closed = false;
};

TcpListener::TcpListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TcpListener::~TcpListener() { close(); }

std::unique_ptr<TcpListener> TcpListener::bind(std::string address, std::uint16_t port, bool reusePort) {
  EventLoop& loop = EventLoop::currentOrThrow();
  auto impl = std::make_shared<Impl>(loop);
  error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) throw socketError(ec, "Bad listening address", address, port);
  tcp::endpoint endpoint(ip, port);
  // The caller learns at once whether the address is taken.
  std::uint16_t bound = 0;
  ec = ioCall(loop, [&impl, &endpoint, &bound, reusePort] {
    checkOnIoThread(*impl->loop, "TcpListener.bind");
    error_code e;
    impl->acceptor.open(endpoint.protocol(), e);
    // Lets a restarted listener take its port while old connections on it are still in TIME_WAIT.
    if (!e) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), e);
    if (!e && reusePort) impl->acceptor.set_option(ReusePort(true), e);
    if (!e) impl->acceptor.bind(endpoint, e);
    if (!e) impl->acceptor.listen(asio::socket_base::max_listen_connections, e);
    // Asks the system for the port actually bound: with `port` 0 this is the ephemeral one, which
    // port() then reports.
    if (!e) bound = impl->acceptor.local_endpoint(e).port();
    if (e) {
      error_code ignored;
      impl->acceptor.close(ignored);
    }
    return e;
  });
  if (ec) throw socketError(ec, "Failed to listen", address, port);
  impl->address = address;
  impl->port = bound;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<TcpListener>(new TcpListener(std::move(impl)));
}

std::uint16_t TcpListener::port() const { return impl_->port; }
const std::string& TcpListener::address() const { return impl_->address; }

Future<std::shared_ptr<TcpConnection>> TcpListener::accept() {
  auto impl = impl_;
  if (impl->closed) {
    return makeFailedFuture<std::shared_ptr<TcpConnection>>(
        std::make_exception_ptr(SocketError(SocketError::Kind::closed, "Listener closed")));
  }
  Completer<std::shared_ptr<TcpConnection>> done;
  // The peer's Impl is made before anyone has dialled, because async_accept needs a socket to
  // accept into.
  auto peer = std::make_shared<TcpConnection::Impl>(*impl->loop);
  auto handler = bindToLoop(*impl->loop, [impl, peer, done](const error_code& ec, Endpoints e) mutable {
    // Comes before the error test for two cases: the accept aborted by close(), and a connection
    // accepted just before it whose completion arrives after. The second has a live socket, so the
    // peer is closed too.
    if (impl->closed) {
      peer->close();
      done.completeError(SocketError(SocketError::Kind::closed, "Listener closed"));
    } else if (ec) {
      done.completeError(socketError(ec, "Accept failed"));
    } else {
      peer->endpoints = std::move(e);
      done.complete(std::make_shared<TcpConnection>(peer));
    }
  });
  ioDispatch(*impl->loop, [impl, peer, handler = std::move(handler)]() mutable {
    checkOnIoThread(*impl->loop, "TcpListener.accept");
    impl->acceptor.async_accept(peer->socket, [peer, handler = std::move(handler)](const error_code& ec) mutable {
      Endpoints e;
      if (!ec) e = setUpConnected(*peer->loop, peer->socket, "TcpListener.accept");
      handler(ec, std::move(e));
    });
  });
  return done.future();
}

void TcpListener::close() {
  if (impl_->closed) return;
  // Set before the acceptor closes, so the handler of a pending accept reports `closed` instead of
  // a failed accept.
  impl_->closed = true;
  ioDispatch(*impl_->loop, [impl = impl_] {
    checkOnIoThread(*impl->loop, "TcpListener.close");
    error_code ignored;
    impl->acceptor.close(ignored);
  });
}

}  // namespace qm::net
