// Answers of HTTP servers through the client: a loopback server reads the
// client's request and answers with the input's bytes (in two writes, cut
// where the input's first byte says), then closes its side. Every answer
// ends in a response or an HttpError, never another failure; a response is
// the final answer (its three-digit status is no interim 1xx one) with a
// body within the request's limit and header names and values without line
// breaks; no error text shows the request's query, which may carry keys.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/net/asio_support.h"
#include "platform/net/http_client.h"
#include "platform/net/net_errors.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using qm::EventLoop;
using qm::Future;
using qm::net::IoResult;
using qm::net::ioOp;

// A limit small enough that inputs reach past it.
constexpr std::size_t kBodyLimit = 1024;

struct Fixture {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  tcp::acceptor acceptor{qm::ioContext(*loop), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::string url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/answer?key=secret";
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

// Accepts one connection, reads the request's head, writes the answer in
// two pieces, ends its side and waits for the client to close.
Future<void> serveOnce(std::string first, std::string second) {
  EventLoop& loop = *fixture().loop;
  auto work = loop.beginExternalWork();
  tcp::socket socket(qm::ioContext(loop));
  auto startAccept = [&](auto handler) { fixture().acceptor.async_accept(socket, std::move(handler)); };
  auto accepting = ioOp(loop, "accept", nullptr, startAccept);
  const IoResult accepted = co_await accepting;
  if (accepted.ec) co_return;

  std::string request;
  std::array<char, 1024> buffer{};
  while (request.find("\r\n\r\n") == std::string::npos) {
    auto startRead = [&](auto handler) { socket.async_read_some(asio::buffer(buffer), std::move(handler)); };
    auto reading = ioOp(loop, "read", nullptr, startRead);
    const IoResult read = co_await reading;
    if (read.ec) co_return;
    request.append(buffer.data(), read.n);
  }
  const std::array<const std::string*, 2> pieces{&first, &second};
  for (const std::string* piece : pieces) {
    if (piece->empty()) continue;
    auto startWrite = [&](auto handler) { asio::async_write(socket, asio::buffer(*piece), std::move(handler)); };
    auto writing = ioOp(loop, "write", nullptr, startWrite);
    const IoResult wrote = co_await writing;
    if (wrote.ec) co_return;  // the client stopped reading: it has its answer
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  while (true) {
    auto startRead = [&](auto handler) { socket.async_read_some(asio::buffer(buffer), std::move(handler)); };
    auto reading = ioOp(loop, "read", nullptr, startRead);
    const IoResult read = co_await reading;
    if (read.ec) break;
  }
}

bool hasLineBreak(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  if (size == 0) return 0;
  Fixture& f = fixture();
  const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = answer.empty() ? 0 : data[0] % (answer.size() + 1);

  Future<void> served = serveOnce(answer.substr(0, cut), answer.substr(cut));
  qm::net::HttpRequest request;
  request.url = f.url;
  request.maxBodyBytes = kBodyLimit;
  // A client of its own: a connection kept from one input would carry the
  // next input's request.
  auto client = std::make_shared<qm::net::HttpClient>();
  Future<qm::net::HttpResponse> sent = client->send(request);
  try {
    const qm::net::HttpResponse response = f.loop->runUntilComplete(sent);
    QM_FUZZ_CHECK(response.status >= 0 && response.status <= 999);
    QM_FUZZ_CHECK(response.status < 100 || response.status > 199);
    QM_FUZZ_CHECK(response.body.size() <= kBodyLimit);
    QM_FUZZ_CHECK(!hasLineBreak(response.reason));
    for (const auto& [name, value] : response.headers.fields()) {
      QM_FUZZ_CHECK(!name.empty() && !hasLineBreak(name) && name.find(':') == std::string::npos);
      QM_FUZZ_CHECK(!hasLineBreak(value));
    }
  } catch (const qm::net::HttpError& e) {
    QM_FUZZ_CHECK(e.toString().find("secret") == std::string::npos);
  }
  // The server waits for the client to close, which a client keeping the
  // connection does only now.
  client->close();
  f.loop->runUntilComplete(served);
  return 0;
}
