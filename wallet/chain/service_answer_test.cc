// What a failure of a request says of the service asked: the one reading
// of it that the header download, its checks and the block explorer share.

#include "wallet/chain/service_answer.h"

#include <gtest/gtest.h>

#include "platform/log/errors.h"
#include "platform/net/net_errors.h"
#include "wallet/chain/cdn_header_sync_service.h"

namespace qm::wallet {
namespace {

// Each row wraps one exception as a request would leave it and names the expected reading. Rows
// that look alike are there to hold the boundaries between the answers apart.
TEST(ServiceAnswer, EachFailureSaysHowTheServiceMetTheRequest) {
  using A = ServiceAnswer;
  using net::HttpError;
  struct Case {
    // Printed when the row fails, since the exception pointer itself would tell a reader nothing.
    const char* name;
    std::exception_ptr failure;
    A answer;
  };
  // Two pairs matter most. A time-out with the connection open is tooSlow, while a plain
  // TimeoutError is unanswered. An HttpError is split by its kind: bodyTooLarge and malformed mean
  // that something was sent, but cutShort counts as a failed link. The StateError row reaches the
  // catch-all, so an unrecognised exception reads as unanswered.
  const Case cases[] = {
      {"no failure", nullptr, A::answered},
      {"an error status", std::make_exception_ptr(CdnSyncException("The header CDN answered HTTP 500")),
       A::answeredError},
      {"a manifest that is no JSON", std::make_exception_ptr(FormatError("Invalid JSON")), A::answeredError},
      {"a manifest of the wrong shape", std::make_exception_ptr(TypeError("chunks is not a list")), A::answeredError},
      {"an answer too long", std::make_exception_ptr(HttpError(HttpError::Kind::bodyTooLarge, "too long")),
       A::answeredError},
      {"an answer that is no HTTP", std::make_exception_ptr(HttpError(HttpError::Kind::malformed, "bad")),
       A::answeredError},
      {"the connection open, the answer late",
       std::make_exception_ptr(net::AnswerTimeoutError("HTTP request timed out", Duration::seconds(10))), A::tooSlow},
      {"no connection in time", std::make_exception_ptr(TimeoutError("HTTP connection timed out")), A::unanswered},
      {"refused",
       std::make_exception_ptr(net::SocketError(net::SocketError::Kind::connectionRefused, "Connection refused")),
       A::unanswered},
      {"an answer cut short", std::make_exception_ptr(HttpError(HttpError::Kind::cutShort, "closed")), A::unanswered},
      {"a TLS handshake that failed", std::make_exception_ptr(net::TlsError("untrusted")), A::unanswered},
      {"a failure of this side", std::make_exception_ptr(StateError("the store is closed")), A::unanswered},
  };
  // EXPECT_EQ rather than a fatal assertion, so one wrong row does not hide the rows after it.
  for (const Case& c : cases) EXPECT_EQ(serviceAnswerOf(c.failure), c.answer) << c.name;
}

}  // namespace
}  // namespace qm::wallet
