#pragma once

// `IdentityAuthService`: signing in to a web site with the active identity.
// A site shows a challenge (a link "quillmoor://auth?c=…" or the bare
// challenge text); the consent sheet reads it (`parseChallenge`), checks it
// (`validateChallenge`), shows the site's key (`siteKey`), signs it
// (`signChallenge`) and posts the answer to the site (`postAssertion`).
//
// What a hostile challenge could do is kept small:
//   - the answer goes only to a callback on the challenge's own domain, over
//     HTTPS, or over plain HTTP to a host of this machine or a private
//     network when the domain is one (`checkSiteUrl`, `isLocalHost`); the
//     callback is checked again right before the post;
//   - only a challenge that `validateChallenge` accepts is signed, and in
//     code mode only with six typed digits;
//   - each site gets a key of its own (sign_in_keys.h), so a signature for
//     one site is worthless at another;
//   - the post waits at most 20 seconds (the client's TimeoutError past it)
//     and reads at most 64 KiB of answer.
// No log line or error text holds a seed, a site key or a whole challenge.
//
// Every failure is an AuthChallengeException with its code. The service
// holds no state between calls; time is the loop's wall clock. Runs on the
// user-interface loop.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/auth_challenge.h"
#include "app/models/error_code.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"

namespace qm::net {
class HttpClient;
}

namespace qm::app {
class IdentityAccount;
class IdentityAccountManager;
}  // namespace qm::app

namespace qm::app::identity_services {

// What a site answered to an accepted assertion: in return mode the link back
// to the site (checked against the challenge's domain), else none.
struct AuthAssertionResponse {
  std::optional<std::string> returnUrl;
};

class IdentityAuthService {
 public:
  static constexpr std::int64_t kMaxDriftSeconds = 300;
  static constexpr Duration kCallbackTimeout = Duration::seconds(20);
  static constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

  // The manager must outlive the service. Without a client, each post uses
  // the client of its context (HttpClient::current()).
  explicit IdentityAuthService(IdentityAccountManager& identities, std::shared_ptr<net::HttpClient> http = nullptr);

  // Returns when `url` is an absolute URL with a host, without user
  // information or fragment, whose lower-cased host equals `domain`: for a
  // local domain (isLocalHost) over http or https, else only over https and
  // only for a domain with a dot. Otherwise AuthChallengeException with
  // `code` and the reason. The port and the path are not compared.
  static void checkSiteUrl(std::string_view url, std::string_view domain,
                           ErrorCode code = ErrorCode::authChallengeInvalid);
  // True for "localhost", "127.0.0.1" and the dotted addresses 10.x.x.x,
  // 172.16.x.x to 172.31.x.x and 192.168.x.x (four parts of decimal digits,
  // each at most 255); false for everything else.
  static bool isLocalHost(std::string_view host);

  // The challenge of a "quillmoor://auth" link (its "c" parameter) or of the
  // text itself. "No challenge in the link" when there is none; otherwise
  // AuthChallenge::fromBase64Url's failures (all authChallengeInvalid).
  static AuthChallenge parseChallenge(std::string_view text);
  // Returns when the callback passes checkSiteUrl and the time stamp lies
  // within 300 seconds of now either way; else "Challenge expired (" + drift
  // + "s drift, max 300s)" with authChallengeExpired.
  void validateChallenge(const AuthChallenge& challenge) const;

  // The active identity's public key hex for the domain; "No active
  // identity" (identityNone) without one.
  Future<std::string> siteKey(std::string domain) const;
  // Validates the challenge again; in code mode `code` must be six ASCII
  // digits ("The code is not 6 digits", authCodeWrong), checked before any
  // key is made; signs the challenge's signed text with the site key of the
  // active identity. Failures other than AuthChallengeException become
  // "Signing failed: " + the error (authSigningFailed).
  Future<AuthAssertion> signChallenge(AuthChallenge challenge, std::optional<std::string> code);
  // Posts the assertion's JSON to the callback ("Content-Type" and "Accept"
  // "application/json"). Any failure to get an answer: "Callback failed: " +
  // the error (authCallbackFailed). A 200 answer whose JSON object has "ok"
  // true succeeds (in return mode with its "return_url", "No return link"
  // or the checkSiteUrl failure with authReturnInvalid); any other answer
  // fails with "Callback refused: HTTP " + status + " " + its "error" and the
  // code that error names.
  Future<AuthAssertionResponse> postAssertion(AuthChallenge challenge, AuthAssertion assertion);

 private:
  // The active identity, else "No active identity" (identityNone).
  std::shared_ptr<const IdentityAccount> identity() const;

  IdentityAccountManager& identities_;
  std::shared_ptr<net::HttpClient> http_;
};

}  // namespace qm::app::identity_services
