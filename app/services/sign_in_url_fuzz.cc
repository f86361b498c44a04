// The callback and return links a sign-in meets come from the site: any
// text, checked against any domain (the input's first line), is either
// accepted as an http(s) URL on exactly that host (https unless the domain
// is a local host), or refused with the given code and one of the checker's
// own reasons. The whole input read as a challenge link or text is either a
// challenge or a refusal with authChallengeInvalid.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/services/identity_auth_service.h"
#include "platform/net/url.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qm::app::AuthChallengeException;
  using qm::app::ErrorCode;
  using qm::app::identity_services::IdentityAuthService;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string domain = newline == std::string::npos ? std::string() : input.substr(0, newline);
  const std::string url = newline == std::string::npos ? input : input.substr(newline + 1);

  try {
    IdentityAuthService::checkSiteUrl(url, domain, ErrorCode::authReturnInvalid);
    const std::optional<qm::net::Url> parsed = qm::net::Url::tryParse(url);
    QM_FUZZ_CHECK(parsed.has_value() && parsed->host() == domain);
    QM_FUZZ_CHECK(parsed->scheme() == "https" || (parsed->scheme() == "http" && IdentityAuthService::isLocalHost(domain)));
    QM_FUZZ_CHECK(url.find('#') == std::string::npos && url.find(' ') == std::string::npos);
  } catch (const AuthChallengeException& e) {
    QM_FUZZ_CHECK(e.code() == ErrorCode::authReturnInvalid);
    const std::string& m = e.message();
    const bool known = m == "Not a usable URL: " + url || m == url + " does not use HTTPS" ||
                       m == "\"" + domain + "\" is not a site's domain" ||
                       m.find("\" is not the local domain \"" + domain + "\"") != std::string::npos ||
                       m.find("\" is not the domain \"" + domain + "\"") != std::string::npos;
    QM_FUZZ_CHECK(known);
  }

  try {
    (void)IdentityAuthService::parseChallenge(input);
  } catch (const AuthChallengeException& e) {
    QM_FUZZ_CHECK(e.code() == ErrorCode::authChallengeInvalid);
  }
  return 0;
}
