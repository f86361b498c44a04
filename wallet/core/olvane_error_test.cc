/*
 * Checks which code olvaneErrorCodeOf gives for thrown objects of many kinds, and how the errors
 * read as text. The first two tests walk tables of named cases. The first table holds errors on
 * their own, the second mostly the same kinds of error as causes of a data-source failure, where
 * the code can differ: a TimeoutError gives timedOut alone but chainServiceUnreachable as a cause.
 * The third test compares texts character by character.
 */
#include "wallet/core/olvane_error.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/log/errors.h"
#include "platform/net/net_errors.h"
#include "wallet/core/data_source_exception.h"
#include "wallet/model/secure_storage.h"

namespace qm::wallet {
namespace {

// A code-carrying error of another class, as the coordinator's failure is.
class WrappedReplyFailure : public StateError, public OlvaneCodedError {
 public:
  // Derives from OlvaneCodedError directly and from neither of the library's two coded classes, so
  // its code can be found only through that interface.
  WrappedReplyFailure(std::string text, std::optional<OlvaneErrorCode> code)
      : StateError(std::move(text)), code_(code) {}
  std::optional<OlvaneErrorCode> olvaneCode() const override { return code_; }

 private:
  std::optional<OlvaneErrorCode> code_;
};

// Packs an error into an exception_ptr under its static type E, as a catch block elsewhere would
// receive it. A string literal is passed by value as const char*, so the C string case holds an
// object that is no std::exception.
template <class E>
std::exception_ptr thrown(E error) {
  return std::make_exception_ptr(std::move(error));
}

// Pins the order of the checks as well as their results. An AnswerTimeoutError outside a
// data-source failure counts as a plain time-out, and a TlsError alone gives no code, though as a
// cause it counts as unreachable in the next test.
TEST(OlvaneErrorTest, ClassifiesByWhatTheErrorIs) {
  struct Case {
    const char* name;
    // May be null: the last case expects no code for an empty pointer.
    std::exception_ptr error;
    std::optional<OlvaneErrorCode> code;
  };
  // The raw errors cover the lookup by category name. connection_refused and ECONNRESET are
  // operating-system codes that must be in the list of network conditions; host_not_found and eof
  // belong to Asio's own categories, which count whatever their value. ENOENT has the same
  // category as ECONNRESET but is no network condition, so it gives none.
  const Case cases[] = {
      {"coded state error",
       thrown(OlvaneStateError("Transaction t is not a deferred payment of wallet w", OlvaneErrorCode::noSuchPayment)),
       OlvaneErrorCode::noSuchPayment},
      {"uncoded state error", thrown(OlvaneStateError("Transaction t is not a deferred payment of wallet w")),
       std::nullopt},
      {"coded argument error",
       thrown(OlvaneArgumentError("abc", "address", "not a valid address to pay", OlvaneErrorCode::addressInvalid)),
       OlvaneErrorCode::addressInvalid},
      {"another coded class", thrown(WrappedReplyFailure("in use", OlvaneErrorCode::coinsInUse)),
       OlvaneErrorCode::coinsInUse},
      {"another coded class without a code", thrown(WrappedReplyFailure("generic", std::nullopt)), std::nullopt},
      {"data source", thrown(DataSourceException("Transaction not found", {.txid = "ab", .notFound = true})),
       OlvaneErrorCode::chainServiceAnsweredError},
      {"asio socket failure", thrown(boost::system::system_error(boost::asio::error::connection_refused)),
       OlvaneErrorCode::chainServiceUnreachable},
      {"asio resolver failure", thrown(boost::system::system_error(boost::asio::error::host_not_found)),
       OlvaneErrorCode::chainServiceUnreachable},
      {"connection closed by the peer", thrown(boost::system::system_error(boost::asio::error::eof)),
       OlvaneErrorCode::chainServiceUnreachable},
      {"std socket failure", thrown(std::system_error(ECONNRESET, std::system_category(), "read")),
       OlvaneErrorCode::chainServiceUnreachable},
      {"HTTP protocol failure", thrown(boost::system::system_error(boost::beast::http::error::bad_field)),
       OlvaneErrorCode::chainServiceUnreachable},
      {"network layer socket failure",
       thrown(net::SocketError(net::SocketError::Kind::connectionRefused, "Connection refused", "Connection refused",
                               ECONNREFUSED, "127.0.0.1", 443)),
       OlvaneErrorCode::chainServiceUnreachable},
      {"network layer HTTP failure",
       thrown(net::HttpError(net::HttpError::Kind::cutShort, "Connection closed before full header was received")),
       OlvaneErrorCode::chainServiceUnreachable},
      {"TLS handshake failure", thrown(net::TlsError("CERTIFICATE_VERIFY_FAILED")), std::nullopt},
      {"general HTTP client failure",
       thrown(NamedError("ClientException", "Connection closed before full header was received")), std::nullopt},
      {"a file that is not there", thrown(std::system_error(ENOENT, std::system_category(), "open")), std::nullopt},
      {"time-out", thrown(TimeoutError("Future not completed", Duration::seconds(30))), OlvaneErrorCode::timedOut},
      // Of no data source: a service's slowness is the explorer's only in
      // a lookup of it.
      {"time-out with a connection open", thrown(net::AnswerTimeoutError("HTTP request timed out", Duration::seconds(30))),
       OlvaneErrorCode::timedOut},
      {"a locked keychain's refusal", thrown(SecureStorageLocked("Failed to read wallet_wif_w: the keychain is locked")),
       OlvaneErrorCode::keychainLocked},
      {"another failure of the keychain", thrown(SecureStorageException("Failed to read wallet_wif_w", "no bus")),
       std::nullopt},
      {"plain text", thrown(std::string("boom")), std::nullopt},
      {"C string", thrown("boom"), std::nullopt},
      {"plain argument error", thrown(ArgumentError("bad")), std::nullopt},
      {"no error", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // The case's name is printed on a mismatch, and EXPECT lets the remaining cases run.
    EXPECT_EQ(olvaneErrorCodeOf(c.error), c.code) << c.name;
  }
  // The same through a caught exception.
  EXPECT_EQ(olvaneErrorCodeOf(TimeoutError("x")), OlvaneErrorCode::timedOut);
}

// A data-source failure says whether the explorer was reached by what made
// the request fail in the end: an answer of any kind (a status, a refusal,
// a body that cannot be read) is not a connection that failed, and neither
// is a request it took and answered nothing to in time.
TEST(OlvaneErrorTest, ADataSourceFailureIsUnreachableOnlyWhenNothingAnswered) {
  // Both helpers use a fixed message whatever the cause, so a difference in the resulting code can
  // come only from the chain of causes.
  const auto failed = [](std::exception_ptr cause) {
    return thrown(DataSourceException("Error getting UTXOs (max retries exceeded)", {.cause = std::move(cause)}));
  };
  // Adds one more data-source failure around its cause. Around failed(...) this makes a chain of
  // two, which the classification has to follow to its end.
  const auto wrapped = [](std::exception_ptr cause) {
    return thrown(DataSourceException("Could not check the history of 1Addr", {.address = "1Addr", .cause = cause}));
  };
  // Shared by two cases, once directly below a data-source failure and once two levels down; both
  // must give the same code.
  const auto refused = thrown(net::SocketError(net::SocketError::Kind::connectionRefused, "Connection refused",
                                               "Connection refused", ECONNREFUSED, "127.0.0.1", 443));
  struct Case {
    const char* name;
    std::exception_ptr error;
    // Not optional, unlike in the test above: a data-source failure gives some code in each of
    // these cases, with chainServiceAnsweredError as the fallback.
    OlvaneErrorCode code;
  };
  // For wrapped(failed(refused)) the search goes from the outer failure to the inner one and then
  // to the SocketError, which gives chainServiceUnreachable. For the rate limit it ends at an
  // inner failure without a cause, which gives chainServiceAnsweredError. A NamedError or
  // FormatError is neither a network failure nor a time-out, so it counts as an answer too.
  const Case cases[] = {
      {"a refused connection", failed(refused), OlvaneErrorCode::chainServiceUnreachable},
      {"a refused connection, two failures down", wrapped(failed(refused)), OlvaneErrorCode::chainServiceUnreachable},
      {"a time-out before any connection", failed(thrown(TimeoutError("Future not completed", Duration::seconds(30)))),
       OlvaneErrorCode::chainServiceUnreachable},
      {"a time-out with the connection open",
       failed(thrown(net::AnswerTimeoutError("HTTP request timed out", Duration::seconds(30)))),
       OlvaneErrorCode::chainServiceSlow},
      {"a time-out with the connection open, two failures down",
       wrapped(failed(thrown(net::AnswerTimeoutError("HTTP request timed out", Duration::seconds(30))))),
       OlvaneErrorCode::chainServiceSlow},
      {"a connection closed before any answer",
       failed(thrown(net::HttpError(net::HttpError::Kind::unanswered, "Connection closed before any answer"))),
       OlvaneErrorCode::chainServiceUnreachable},
      {"a TLS handshake failure", failed(thrown(net::TlsError("CERTIFICATE_VERIFY_FAILED"))),
       OlvaneErrorCode::chainServiceUnreachable},
      {"a raw socket failure", failed(thrown(boost::system::system_error(boost::asio::error::connection_refused))),
       OlvaneErrorCode::chainServiceUnreachable},
      {"an error status", thrown(DataSourceException("Failed to get UTXOs: 500", {.address = "1Addr"})),
       OlvaneErrorCode::chainServiceAnsweredError},
      {"rate limits until the retries ran out",
       failed(thrown(DataSourceException("Failed to get raw transaction: 429", {.txid = "ab"}))),
       OlvaneErrorCode::chainServiceAnsweredError},
      {"the history page's refusal, wrapped",
       wrapped(thrown(NamedError("Exception", "Failed to get confirmed history: 500"))),
       OlvaneErrorCode::chainServiceAnsweredError},
      {"an answer that is no JSON", wrapped(thrown(FormatError("Unexpected character"))),
       OlvaneErrorCode::chainServiceAnsweredError},
      {"an answer of the wrong shape", thrown(DataSourceException("Unexpected merkle proof format", {.txid = "ab"})),
       OlvaneErrorCode::chainServiceAnsweredError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(olvaneErrorCodeOf(c.error), std::optional<OlvaneErrorCode>(c.code)) << c.name;
  }
}

TEST(OlvaneErrorTest, TextForms) {
  // The rejected value stands in quotes at the end of the text, even when it holds nothing that
  // needs escaping.
  EXPECT_EQ(OlvaneArgumentError("abc", "address", "not a valid address to pay").toString(),
            "Invalid argument (address): not a valid address to pay: \"abc\"");
  // The value is a JSON string literal: a quote or a new line cannot end it.
  EXPECT_EQ(OlvaneArgumentError("a\"b\\c\nd", "address", "is a mainnet address; this wallet is on testnet",
                                OlvaneErrorCode::addressMainnet)
                .toString(),
            "Invalid argument (address): is a mainnet address; this wallet is on testnet: \"a\\\"b\\\\c\\nd\"");
  // rejectedText gives the value without the quotes that the text form puts around it.
  EXPECT_EQ(OlvaneArgumentError("abc", "address", "m").rejectedText(), "abc");
  // The code does not show in the text; a caller has to ask for it separately.
  EXPECT_EQ(OlvaneStateError("Insufficient funds: need 1100, have 900", OlvaneErrorCode::insufficientFunds).toString(),
            "Bad state: Insufficient funds: need 1100, have 900");
  // Caught as the platform's errors, with the same texts.
  try {
    // Caught by its StateError base, to show that the second base class with the code changes
    // neither the catching nor the text.
    throw OlvaneStateError("VadUzored actor system not initialized", OlvaneErrorCode::notInitialized);
  } catch (const StateError& e) {
    EXPECT_EQ(errorText(e), "Bad state: VadUzored actor system not initialized");
  }
  EXPECT_EQ(enumText(OlvaneErrorCode::chainServiceUnreachable), "OlvaneErrorCode.chainServiceUnreachable");

  struct Case {
    const char* name;
    DataSourceException error;
    std::string text;
  };
  // The parts have a fixed order: message, txid, address, then the cause on a line of its own. A
  // part that was not given leaves no empty brackets behind.
  const Case cases[] = {
      {"message only", DataSourceException("Empty merkle proof"), "DataSourceException: Empty merkle proof"},
      {"txid", DataSourceException("Transaction not found", {.txid = "ab12"}),
       "DataSourceException: Transaction not found (txid: ab12)"},
      {"address and cause",
       DataSourceException("Error getting UTXOs",
                           {.address = "1Addr", .cause = thrown(NamedError("ClientException", "refused"))}),
       "DataSourceException: Error getting UTXOs (address: 1Addr)\nCaused by: ClientException: refused"},
      {"all", DataSourceException("m", {.txid = "t", .address = "a", .cause = thrown(StateError("s"))}),
       "DataSourceException: m (txid: t) (address: a)\nCaused by: Bad state: s"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.toString(), c.text) << c.name;
  // notFound has to be set by whoever raises the error; without it the answer is false.
  EXPECT_TRUE(DataSourceException("x", {.notFound = true}).notFound());
  EXPECT_FALSE(DataSourceException("x").notFound());
}

}  // namespace
}  // namespace qm::wallet
