#include "host/desktop_link_source.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>

#include <boost/asio/error.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "app/models/console_line.h"
#include "platform/async/event_loop.h"
#include "platform/host/atomic_file.h"
#include "platform/host/folders.h"
#include "platform/net/asio_support.h"

namespace qm::host {

namespace asio = boost::asio;
using boost::system::error_code;
using local = asio::local::stream_protocol;

namespace desktop_link_source_detail {

// One connection to or from the socket. The socket is touched only where
// the io_context runs; the flags only on the loop's thread, except
// `sameUser`, written where the io_context runs before the accept's or the
// connect's completion is posted to the loop.
struct LinkConnection : std::enable_shared_from_this<LinkConnection> {
  explicit LinkConnection(EventLoop& l) : loop(&l), socket(ioContext(l)) {}
  EventLoop* loop;
  local::socket socket;
  std::array<std::uint8_t, 4> header{};
  std::string body;
  bool sameUser = false;
  bool closed = false;

  void close() {
    if (closed) return;
    closed = true;
    ioDispatch(*loop, [self = shared_from_this()] {
      checkOnIoThread(*self->loop, "DesktopLinkSource.close");
      error_code ignored;
      self->socket.shutdown(local::socket::shutdown_both, ignored);
      self->socket.close(ignored);
    });
  }
};

// Awaits `op`, bounded by `bound`: once it passes, `connection` is closed
// and `op` awaited to its end (it refers to the connection's buffers);
// false then.
Future<std::optional<net::IoResult>> within(std::shared_ptr<LinkConnection> connection, Future<net::IoResult> op,
                                            Duration bound) {
  auto timed = qm::timeout(op, bound);
  try {
    net::IoResult result = co_await timed;
    co_return result;
  } catch (const TimeoutError&) {
    // `op` itself never fails: the bound passed.
  }
  connection->close();
  co_await op;
  co_return std::nullopt;
}

void dropped(const std::string& why) { app::consoleLine("⚠️ Deep link dropped (" + why + ")"); }

bool socketPathFits(const std::filesystem::path& path) { return path.native().size() < sizeof(sockaddr_un{}.sun_path); }

// Whether `socket` can be a program of this user's: a socket of this user
// in a folder private to the user, as the running program leaves both. A
// runtime folder in a shared /tmp can be made first by another user, who
// would then listen there for the links of this one.
bool socketOfThisUser(const std::filesystem::path& socket) {
  try {
    Folders::checkPrivateFolder(socket.parent_path());
  } catch (const FileSystemException&) {
    return false;
  }
  struct stat info {};
  return ::lstat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace desktop_link_source_detail

using namespace desktop_link_source_detail;

struct DesktopLinkSource::Server : std::enable_shared_from_this<DesktopLinkSource::Server> {
  explicit Server(EventLoop& l) : loop(&l), acceptor(ioContext(l)) {}
  EventLoop* loop;
  // Where the io_context runs only.
  local::acceptor acceptor;
  // The loop's thread only.
  std::filesystem::path path;
  bool closed = false;
  std::function<void(std::string)> listener;
  std::deque<std::string> waiting;

  void deliver(std::string link) {
    if (closed) return;
    if (listener) {
      listener(std::move(link));
    } else {
      waiting.push_back(std::move(link));
    }
  }
};

namespace desktop_link_source_detail {

// Reads the one link of `connection` and hands it on.
Future<void> readOne(std::shared_ptr<DesktopLinkSource::Server> server, std::shared_ptr<LinkConnection> connection) {
  if (!connection->sameUser) {
    dropped("a connection from another user");
    connection->close();
    co_return;
  }
  auto startHeader = [&](auto handler) {
    asio::async_read(connection->socket, asio::buffer(connection->header), std::move(handler));
  };
  auto header = net::ioOp(*connection->loop, "DesktopLinkSource.read", connection, startHeader);
  auto headerBounded = within(connection, header, DesktopLinkSource::kQuietTimeout);
  std::optional<net::IoResult> got = co_await headerBounded;
  if (!got) {
    dropped("no link within 5 seconds");
    co_return;
  }
  if (got->ec) {
    // Closed without a link: a second start that had none.
    if (got->ec != asio::error::eof || got->n != 0) dropped("cut short");
    connection->close();
    co_return;
  }
  const std::optional<std::size_t> announced = linkFrameLength(connection->header);
  if (!announced) {
    dropped("over 4096 bytes");
    connection->close();
    co_return;
  }
  const std::size_t length = *announced;
  connection->body.resize(length);
  if (length > 0) {
    auto startBody = [&](auto handler) {
      asio::async_read(connection->socket, asio::buffer(connection->body), std::move(handler));
    };
    auto body = net::ioOp(*connection->loop, "DesktopLinkSource.read", connection, startBody);
    auto bodyBounded = within(connection, body, DesktopLinkSource::kQuietTimeout);
    std::optional<net::IoResult> read = co_await bodyBounded;
    if (!read) {
      dropped("no link within 5 seconds");
      co_return;
    }
    if (read->ec) {
      dropped("cut short");
      connection->close();
      co_return;
    }
  }
  connection->close();
  if (length > 0) server->deliver(std::move(connection->body));
}

Future<void> acceptLoop(std::shared_ptr<DesktopLinkSource::Server> server) {
  while (!server->closed) {
    auto connection = std::make_shared<LinkConnection>(*server->loop);
    auto startAccept = [&](auto handler) {
      server->acceptor.async_accept(connection->socket,
                                    [connection, handler = std::move(handler)](const error_code& ec) mutable {
                                      if (!ec) {
                                        ucred peer{};
                                        socklen_t size = sizeof(peer);
                                        connection->sameUser =
                                            ::getsockopt(connection->socket.native_handle(), SOL_SOCKET, SO_PEERCRED,
                                                         &peer, &size) == 0 &&
                                            peer.uid == ::geteuid();
                                      }
                                      handler(ec);
                                    });
    };
    auto accepting = net::ioOp(*server->loop, "DesktopLinkSource.accept", server, startAccept);
    net::IoResult accepted = co_await accepting;
    if (server->closed) {
      connection->close();
      co_return;
    }
    if (accepted.ec) {
      if (accepted.ec == asio::error::operation_aborted) co_return;
      // Out of descriptors or the like: wait a little rather than spin.
      auto pause = delay(Duration::milliseconds(100));
      co_await pause;
      continue;
    }
    ignore(readOne(server, connection));
  }
}

}  // namespace desktop_link_source_detail

std::optional<std::string> deepLinkArgument(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (argument.size() < 10) continue;
    std::string scheme = argument.substr(0, 10);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "quillmoor:") return argument;
  }
  return std::nullopt;
}

std::string linkFrame(std::string_view link) {
  const auto n = static_cast<std::uint32_t>(link.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  out += link;
  return out;
}

std::optional<std::size_t> linkFrameLength(std::span<const std::uint8_t, 4> head) {
  const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                               (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  if (length > DesktopLinkSource::kMaxLinkBytes) return std::nullopt;
  return length;
}

std::filesystem::path linkSocketPath(const std::filesystem::path& temporary) { return temporary / "links.socket"; }

Future<bool> forwardLink(std::filesystem::path socket, std::optional<std::string> link) {
  if (!socketPathFits(socket)) throw ArgumentError("socket", "The socket path is too long", socket.string());
  if (!socketOfThisUser(socket)) co_return false;
  EventLoop& loop = EventLoop::currentOrThrow();
  auto connection = std::make_shared<LinkConnection>(loop);
  const local::endpoint endpoint(socket.native());
  auto startConnect = [&](auto handler) {
    auto connected = [connection, handler = std::move(handler)](const error_code& ec) mutable {
      // Who listens, as the kernel took it when the listener began: the
      // socket file can be swapped between its check and the connection.
      if (!ec) {
        ucred peer{};
        socklen_t size = sizeof(peer);
        connection->sameUser = ::getsockopt(connection->socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer,
                                            &size) == 0 &&
                               peer.uid == ::geteuid();
      }
      handler(ec);
    };
    connection->socket.async_connect(endpoint, std::move(connected));
  };
  auto connecting = net::ioOp(loop, "DesktopLinkSource.connect", connection, startConnect);
  auto connectBounded = within(connection, connecting, DesktopLinkSource::kQuietTimeout);
  std::optional<net::IoResult> connected = co_await connectBounded;
  if (!connected || connected->ec || !connection->sameUser) {
    connection->close();
    co_return false;
  }
  if (link && link->size() > DesktopLinkSource::kMaxLinkBytes) {
    dropped("over 4096 bytes");
    link.reset();
  }
  if (link) {
    connection->body = linkFrame(*link);
    auto startWrite = [&](auto handler) {
      asio::async_write(connection->socket, asio::buffer(connection->body), std::move(handler));
    };
    auto writing = net::ioOp(loop, "DesktopLinkSource.write", connection, startWrite);
    auto writeBounded = within(connection, writing, DesktopLinkSource::kQuietTimeout);
    std::optional<net::IoResult> wrote = co_await writeBounded;
    if (!wrote || wrote->ec) app::consoleLine("⚠️ Could not hand the link to the running Quillmoor");
  }
  connection->close();
  co_return true;
}

Future<std::shared_ptr<DesktopLinkSource>> DesktopLinkSource::claim(std::filesystem::path socket,
                                                                    std::optional<std::string> link) {
  auto forwarding = forwardLink(socket, link);
  if (co_await forwarding) co_return nullptr;

  // Two programs started at once both find nobody listening: the one that
  // takes the lock first listens, the other then finds it and hands over.
  const std::string lockPath = socket.string() + ".lock";
  const int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) throw StateError("Cannot open " + lockPath + ": " + std::strerror(errno));
  struct Unlock {
    int fd;
    ~Unlock() {
      ::flock(fd, LOCK_UN);
      ::close(fd);
    }
  } unlock{lock};
  // Held only while one program checks and binds: a wait of moments, asked
  // for without blocking the loop.
  for (int tries = 0; ::flock(lock, LOCK_EX | LOCK_NB) != 0; ++tries) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || tries == 500) {
      throw StateError("Cannot lock " + lockPath + ": " + std::strerror(errno));
    }
    auto pause = delay(Duration::milliseconds(10));
    co_await pause;
  }
  auto again = forwardLink(socket, link);
  if (co_await again) co_return nullptr;

  // Nobody listens: a socket file left by an ended run goes; anything else
  // at that path is not ours to remove.
  struct stat info {};
  if (::lstat(socket.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
      throw StateError("Not a socket of this user: " + socket.string());
    }
    ::unlink(socket.c_str());
  }
  EventLoop& loop = EventLoop::currentOrThrow();
  auto server = std::make_shared<Server>(loop);
  server->path = socket;
  const local::endpoint endpoint(socket.native());
  error_code ec = ioCall(loop, [&server, &endpoint] {
    checkOnIoThread(*server->loop, "DesktopLinkSource.listen");
    error_code e;
    server->acceptor.open(endpoint.protocol(), e);
    if (!e) server->acceptor.bind(endpoint, e);
    if (!e) server->acceptor.listen(asio::socket_base::max_listen_connections, e);
    if (e) {
      error_code ignored;
      server->acceptor.close(ignored);
    }
    return e;
  });
  if (ec) throw net::socketError(ec, "Cannot listen for links on " + socket.string());
  // The folder is private to the user; the socket is as well.
  if (::chmod(socket.c_str(), 0600) != 0) {
    const std::string why = std::strerror(errno);
    ioCall(loop, [&server] {
      error_code ignored;
      server->acceptor.close(ignored);
    });
    ::unlink(socket.c_str());
    throw StateError("Cannot make the link socket private: " + why);
  }
  ignore(acceptLoop(server));
  co_return std::shared_ptr<DesktopLinkSource>(new DesktopLinkSource(server, std::move(link)));
}

DesktopLinkSource::DesktopLinkSource(std::shared_ptr<Server> server, std::optional<std::string> link)
    : server_(std::move(server)), initial_(std::move(link)) {}

DesktopLinkSource::~DesktopLinkSource() { close(); }

Future<std::optional<std::string>> DesktopLinkSource::initialLink() { return makeReadyFuture(initial_); }

void DesktopLinkSource::listen(std::function<void(std::string)> onLink) {
  server_->listener = std::move(onLink);
  while (!server_->waiting.empty() && server_->listener && !server_->closed) {
    std::string link = std::move(server_->waiting.front());
    server_->waiting.pop_front();
    server_->listener(std::move(link));
  }
}

void DesktopLinkSource::close() {
  if (server_->closed) return;
  server_->closed = true;
  server_->listener = nullptr;
  ioDispatch(*server_->loop, [server = server_] {
    checkOnIoThread(*server->loop, "DesktopLinkSource.close");
    error_code ignored;
    server->acceptor.close(ignored);
  });
  ::unlink(server_->path.c_str());
}

LinksToFront::LinksToFront(std::shared_ptr<app::DeepLinkSource> links, std::function<void()> toFront)
    : links_(std::move(links)), toFront_(std::move(toFront)) {}

Future<std::optional<std::string>> LinksToFront::initialLink() { return links_->initialLink(); }

void LinksToFront::listen(std::function<void(std::string)> onLink) {
  links_->listen([toFront = toFront_, onLink = std::move(onLink)](std::string link) {
    if (toFront) toFront();
    onLink(std::move(link));
  });
}

}  // namespace qm::host
