/*
 * Turns host names into lists of textual addresses, either through the operating system or from a
 * fixed table. Both ways answer a numeric host with itself before any lookup. The system lookup
 * starts where the io_context runs and comes back through bindToLoop to the calling loop, where
 * the future is settled.
 */
#include "platform/net/resolver.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/net/asio_support.h"

namespace qm::net {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// Parses with the error_code overload, so a name such as "localhost" gives false instead of an
// exception.
bool isNumericAddress(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

namespace {

class SystemResolver : public Resolver {
 public:
  Future<std::vector<std::string>> resolve(std::string host) override {
    if (isNumericAddress(host)) return makeReadyFuture(std::vector<std::string>{host});
    EventLoop& loop = EventLoop::currentOrThrow();
    // Shared with the handler, because destroying a tcp::resolver cancels its outstanding lookup.
    auto resolver = std::make_shared<tcp::resolver>(ioContext(loop));
    Completer<std::vector<std::string>> done;
    auto work = std::make_shared<EventLoop::ExternalWork>(loop.beginExternalWork());
    auto handler = bindToLoop(loop, [resolver, done, work, host](const error_code& ec,
                                                                tcp::resolver::results_type results) mutable {
      work->release();
      if (ec) {
        done.completeError(socketError(ec, "Failed host lookup: '" + host + "'", host));
        return;
      }
      std::vector<std::string> out;
      for (const auto& r : results) {
        auto a = r.endpoint().address().to_string();
        // Keeps the first of equal addresses and the system's order: a, b, a becomes a, b, so a
        // caller does not try one address twice.
        if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
      }
      // A lookup that succeeds without addresses counts as failed, so a list delivered here has at
      // least one entry.
      if (out.empty()) {
        done.completeError(SocketError(SocketError::Kind::hostLookup, "Failed host lookup: '" + host + "'", {}, 0, host));
      } else {
        done.complete(std::move(out));
      }
    });
    ioDispatch(loop, [l = &loop, resolver, host, handler = std::move(handler)]() mutable {
      checkOnIoThread(*l, "Resolver.resolve");
      resolver->async_resolve(host, "", std::move(handler));
    });
    return done.future();
  }
};

}  // namespace

std::shared_ptr<Resolver> systemResolver() { return std::make_shared<SystemResolver>(); }

Future<std::vector<std::string>> FixedResolver::resolve(std::string host) {
  if (isNumericAddress(host)) return makeReadyFuture(std::vector<std::string>{host});
  auto it = table_.find(host);
  if (it == table_.end()) {
    return makeFailedFuture<std::vector<std::string>>(std::make_exception_ptr(
        SocketError(SocketError::Kind::hostLookup, "Failed host lookup: '" + host + "'", {}, 0, host)));
  }
  return makeReadyFuture(std::vector<std::string>{it->second});
}

}  // namespace qm::net
