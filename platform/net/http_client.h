#pragma once

// An HTTP/1.1 client on the event loop: http and https URLs, any method, with
// headers and a body; the answer's status, headers and body.
//
// A connection whose answer came whole, on a server that keeps it open, waits
// for the next request to the same scheme, host and port: at most four wait
// per server, each closed after 60 s unused on the loop's clock. A connection
// is never kept after a failure, a time-out, an answer the server ends with
// the connection (`Connection: close`, HTTP/1.0 without keep-alive) or bytes
// beyond the answer. A server may close an idle connection at any moment: a
// request on a reused connection that fails before any byte of its answer is
// sent once more on a fresh connection when that cannot make the server act
// twice: no byte of it reached the old connection (checked before writing),
// or it is a GET or HEAD. Any other request fails then with HttpError
// `unanswered` (it may have been delivered), and its caller decides. A
// request is never sent twice otherwise. A fresh https connection resumes
// the server's last TLS session when the server still knows it.
//
// A request holds the loop's ExternalWork from its connect until its answer is
// read, so a virtual clock does not jump past a time-out while an answer is on
// its way (tests that hold an answer on purpose drive time with advance()).
// Idle connections hold none; their expiry is a timer of the loop.
//
// Failures keep their kinds apart: SocketError (refused, reset, lookup),
// TlsError (an untrusted certificate among others), HttpError (an answer cut
// short, a body above the limit, a malformed answer, a request on a reused
// connection left unanswered) and TimeoutError when the
// whole request takes longer than its time-out, or the opening of its
// connection longer than its connection time-out. A time-out that passes
// once the connection is open (the server reached, its answer late) is an
// AnswerTimeoutError (net_errors.h).
//
// The client for the current context: HttpClient::current() is the client a
// surrounding HttpClient::runWith() installed (seen by everything the body
// awaits), else a default client of the loop's thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/task_local.h"
#include "platform/log/duration.h"
#include "platform/net/resolver.h"

namespace qm::net {

class TlsContext;
struct IdleConnections;

// Header fields in the order given; names compare without regard to case.
class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> fields) : fields_(fields) {}
  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every field of that name by one.
  void set(const std::string& name, std::string value);
  // The first value of `name`, or std::nullopt.
  std::optional<std::string> get(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // Overrides the client's default time-out for this request.
  std::optional<Duration> timeout;
  // Bounds the opening of a fresh connection (name lookup, TCP connect and,
  // for https, the TLS handshake) apart from the whole request's time-out:
  // a TimeoutError once it passes. None: only the whole request's time-out.
  // A reused idle connection has nothing to open.
  std::optional<Duration> connectTimeout;
  // Overrides the client's answer body limit for this request.
  std::optional<std::size_t> maxBodyBytes;
  // Bounds the wait for the answer's head once the request is written, and
  // the wait between two reads of its body, apart from the whole request's
  // time-out: a TimeoutError once either passes, so a server that trickles
  // an answer cannot hold the request for the whole time-out. None: only the
  // whole request's time-out.
  std::optional<Duration> headTimeout;
  std::optional<Duration> readGapTimeout;
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  HttpHeaders headers;
  std::string body;
};

struct HttpClientOptions {
  // The time-out of a request that names none.
  Duration timeout = Duration::seconds(30);
  // The largest answer body a request accepts when it names no limit of its
  // own; a longer answer fails instead of being buffered.
  std::size_t maxBodyBytes = 64 * 1024 * 1024;
  // Name resolution; the system's when null.
  std::shared_ptr<Resolver> resolver;
  // The certificates an https request trusts; the system store when null.
  std::shared_ptr<TlsContext> tls;
  // false: every request opens its own connection, closed after its answer
  // (to compare the two).
  bool keepConnections = true;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and reads the whole answer, whatever its status. Throws
  // ArgumentError (at once, in the future) for a URL that does not parse or
  // whose scheme is not http or https; StateError once the client is closed.
  Future<HttpResponse> send(HttpRequest request);
  Future<HttpResponse> get(std::string url, HttpHeaders headers = {});
  Future<HttpResponse> post(std::string url, std::string body, HttpHeaders headers = {});

  // Refuses later requests and closes the idle connections; requests in
  // flight finish. Idempotent.
  void close();
  bool isClosed() const { return closed_; }

  const HttpClientOptions& options() const { return options_; }

  // The client installed by the innermost runWith() around the running task,
  // else the default client of this thread (created on first use).
  static std::shared_ptr<HttpClient> current();
  // Calls body() with `client` as the current client for everything it runs
  // and awaits.
  template <class F>
  static auto runWith(std::shared_ptr<HttpClient> client, F&& body) {
    return scoped().runWith(std::move(client), std::forward<F>(body));
  }

 private:
  static const TaskLocal<std::shared_ptr<HttpClient>>& scoped();
  HttpClientOptions options_;
  std::shared_ptr<IdleConnections> pool_;
  bool closed_ = false;
};

}  // namespace qm::net
