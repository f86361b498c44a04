/*
 * Carries a web sign-in from link text to the site's answer: the text becomes a challenge, the
 * challenge is checked, the active identity signs it with a key derived for its domain, and the
 * assertion is posted to the callback. One URL check guards the callback before signing and again
 * before the post, and also the link a site sends back. Signing repeats the validation itself, so
 * it doesn't depend on an earlier call. Validation reads the current event loop's clock, so it
 * needs a loop to be running it. The identity is looked up afresh for each key or signature.
 */
#include "app/services/identity_auth_service.h"

#include <exception>
#include <utility>
#include <vector>

#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/sign_in_keys.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/log/errors.h"
#include "platform/net/http_client.h"
#include "platform/net/url.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::app::identity_services {

namespace {

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// "code", "expired", "used" and "unknown" name what the site refused; any
// other word, or none, is a plain refusal.
ErrorCode codeOfRefusal(const std::optional<std::string>& error) {
  if (!error) return ErrorCode::authCallbackFailed;
  if (*error == "code") return ErrorCode::authCodeWrong;
  if (*error == "expired") return ErrorCode::authChallengeExpired;
  if (*error == "used") return ErrorCode::authChallengeUsed;
  if (*error == "unknown") return ErrorCode::authChallengeUnknown;
  return ErrorCode::authCallbackFailed;
}

// The raw value of the query parameter `name` ("" when it has no "="), or
// none. Left percent-escaped: the challenge reader takes escaped base64
// characters, and a "+" of the standard alphabet must not become a blank.
std::optional<std::string> queryParameter(const std::string& query, std::string_view name) {
  // With "a=1&c=xy" the first pass reads "a=1" and moves to 4, the second reads "c=xy" and returns
  // "xy". After the last pair the position becomes size + 1, which ends the loop. When a name is
  // repeated, the first one wins.
  std::size_t at = 0;
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string_view pair(query.data() + at, end - at);
    const std::size_t equals = pair.find('=');
    const std::string_view key = pair.substr(0, equals);
    // Only the first "=" separates name from value, so base64 padding survives: "c=YWI=" gives
    // "YWI=".
    if (key == name) return equals == std::string_view::npos ? std::string() : std::string(pair.substr(equals + 1));
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

IdentityAuthService::IdentityAuthService(IdentityAccountManager& identities, std::shared_ptr<net::HttpClient> http)
    : identities_(identities), http_(std::move(http)) {}

void IdentityAuthService::checkSiteUrl(std::string_view url, std::string_view domain, ErrorCode code) {
  const std::string text(url);
  auto unusable = [&] { return AuthChallengeException("Not a usable URL: " + text, code); };
  // Blanks and control characters make no usable URL, whatever a lenient
  // parser would make of them.
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and fall under the 0x20 limit.
    // The cast lets such bytes pass on to the parser.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) throw unusable();
  }
  if (text.find('#') != std::string::npos) throw unusable();
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos) throw unusable();
  const std::size_t authorityEnd = text.find_first_of("/?", schemeEnd + 3);
  const std::string_view authority =
      std::string_view(text).substr(schemeEnd + 3, authorityEnd == std::string::npos ? std::string::npos
                                                                                    : authorityEnd - schemeEnd - 3);
  if (authority.find('@') != std::string_view::npos) throw unusable();
  const std::optional<net::Url> parsed = net::Url::tryParse(text);
  if (!parsed || parsed->host().empty()) throw unusable();

  const std::string& host = parsed->host();  // lower case already
  const std::string& scheme = parsed->scheme();
  if (isLocalHost(domain)) {
    if ((scheme != "http" && scheme != "https") || host != domain) {
      throw AuthChallengeException(inQuotes(host) + " is not the local domain " + inQuotes(domain), code);
    }
    return;
  }
  if (domain.find('.') != std::string_view::npos) {
    if (scheme != "https") throw AuthChallengeException(text + " does not use HTTPS", code);
    // The comparison is exact: a subdomain doesn't match its parent, and a domain written with
    // capitals matches nothing, as the host is lower case.
    if (host != domain) throw AuthChallengeException(inQuotes(host) + " is not the domain " + inQuotes(domain), code);
    return;
  }
  throw AuthChallengeException(inQuotes(domain) + " is not a site's domain", code);
}

bool IdentityAuthService::isLocalHost(std::string_view host) {
  if (host == "localhost" || host == "127.0.0.1") return true;
  std::vector<int> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = host.find('.', at);
    const std::string_view part = host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    // Decimal digits only: a sign or a blank reads as no number.
    if (part.empty() || part.size() > 3) return false;
    // At most three digits reach this point, so the value stays at or below 999 and can't
    // overflow.
    int value = 0;
    for (char c : part) {
      if (!isAsciiDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    parts.push_back(value);
    if (parts.size() > 4) return false;
    if (dot == std::string_view::npos) break;
    // After a trailing dot this equals the size, the next part is empty, and "10.0.0.1." is
    // refused.
    at = dot + 1;
  }
  if (parts.size() != 4) return false;
  if (parts[0] == 10) return true;
  if (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31) return true;
  return parts[0] == 192 && parts[1] == 168;
}

AuthChallenge IdentityAuthService::parseChallenge(std::string_view text) {
  std::optional<std::string> carried = std::string(text);
  // Text that doesn't parse as a URL, or has another scheme or host, is kept whole and read as the
  // bare challenge.
  if (const std::optional<net::Url> link = net::Url::tryParse(std::string(text));
      link && link->scheme() == "quillmoor" && link->host() == "auth") {
    // A link without the parameter clears the text, so the link itself is never decoded as a
    // challenge.
    carried = link->query() ? queryParameter(*link->query(), "c") : std::nullopt;
  }
  if (!carried || carried->empty()) throw AuthChallengeException("No challenge in the link");
  return AuthChallenge::fromBase64Url(*carried);
}

void IdentityAuthService::validateChallenge(const AuthChallenge& challenge) const {
  checkSiteUrl(challenge.callback(), challenge.domain());
  const std::int64_t now = EventLoop::currentOrThrow().wallNow().microsecondsSinceEpoch() / 1000000;
  // Unsigned, so that a time stamp at either end of the integers cannot
  // overflow the difference.
  const std::int64_t ts = challenge.ts();
  // With now at 1000, time stamps 700 and 1300 both give 300 and pass; 699 and 1301 give 301 and
  // fail.
  const std::uint64_t drift = now >= ts ? static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(ts)
                                        : static_cast<std::uint64_t>(ts) - static_cast<std::uint64_t>(now);
  if (drift > static_cast<std::uint64_t>(kMaxDriftSeconds)) {
    // The "300s" in the message is a literal and has to be changed together with kMaxDriftSeconds.
    throw AuthChallengeException("Challenge expired (" + std::to_string(drift) + "s drift, max 300s)",
                                 ErrorCode::authChallengeExpired);
  }
}

std::shared_ptr<const IdentityAccount> IdentityAuthService::identity() const {
  std::shared_ptr<const IdentityAccount> current = identities_.currentIdentity();
  if (!current) throw AuthChallengeException("No active identity", ErrorCode::identityNone);
  return current;
}

Future<std::string> IdentityAuthService::siteKey(std::string domain) const {
  const std::shared_ptr<const IdentityAccount> account = identity();
  // The same derivation as in signChallenge, so for the same identity and domain the key shown is
  // the key that signs.
  co_return SignInKeys::publicKeyHex(SignInKeys::siteKeyPair(account->seed().view(), domain));
}

Future<AuthAssertion> IdentityAuthService::signChallenge(AuthChallenge challenge, std::optional<std::string> code) {
  validateChallenge(challenge);
  if (challenge.mode() == AuthMode::code) {
    // A missing code makes this false before its size is read.
    bool sixDigits = code && code->size() == 6;
    if (sixDigits) {
      for (char c : *code) sixDigits = sixDigits && isAsciiDigit(c);
    }
    if (!sixDigits) throw AuthChallengeException("The code is not 6 digits", ErrorCode::authCodeWrong);
  }
  const std::shared_ptr<const IdentityAccount> account = identity();
  AuthAssertion assertion;
  try {
    const crypto::Ed25519KeyPair keyPair = SignInKeys::siteKeyPair(account->seed().view(), challenge.domain());
    // In return mode a code passed in is ignored and stays out of the signed text.
    const std::string text =
        challenge.mode() == AuthMode::code ? challenge.signedText(code) : challenge.signedText();
    assertion.publicKey = SignInKeys::publicKeyHex(keyPair);
    assertion.signature = crypto::toHex(keyPair.sign(crypto::textBytes(text)));
    assertion.nonce = challenge.nonce();
  } catch (const AuthChallengeException&) {
    // Passed on unchanged, so the failure keeps its own code instead of becoming
    // authSigningFailed.
    throw;
  } catch (const std::exception& e) {
    throw AuthChallengeException("Signing failed: " + errorText(e), ErrorCode::authSigningFailed);
  }
  co_return assertion;
}

Future<AuthAssertionResponse> IdentityAuthService::postAssertion(AuthChallenge challenge, AuthAssertion assertion) {
  net::HttpResponse answer;
  std::optional<std::string> failure;
  try {
    // Checked again here: the answer carries a signature and goes nowhere
    // but to the challenge's own site.
    checkSiteUrl(challenge.callback(), challenge.domain(), ErrorCode::authCallbackFailed);
    net::HttpRequest request;
    request.method = "POST";
    request.url = challenge.callback();
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = jsonEncode(assertion.toJson());
    request.timeout = kCallbackTimeout;
    request.maxBodyBytes = kMaxAnswerBytes;
    // This local pointer keeps the client alive while the coroutine is suspended on the answer.
    std::shared_ptr<net::HttpClient> client = http_ ? http_ : net::HttpClient::current();
    Future<net::HttpResponse> sending = client->send(std::move(request));
    answer = co_await sending;
  } catch (const AuthChallengeException& e) {
    // A refused callback URL ends up here too, so it gets the same prefix and code as a network
    // failure.
    failure = e.message();
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (failure) throw AuthChallengeException("Callback failed: " + *failure, ErrorCode::authCallbackFailed);

  Value object;
  try {
    Value decoded = jsonDecode(answer.body);
    // An array, number or text is dropped as well, and every field lookup then finds nothing.
    if (decoded.isMap()) object = std::move(decoded);
  } catch (const std::exception&) {
    // Not JSON: read as no object.
  }
  auto field = [&](std::string_view key) -> const Value* { return object.isMap() ? object.get(key) : nullptr; };
  const Value* ok = field("ok");
  // Only the boolean true counts: "ok" as 1 or "true", or a status of 201, is treated as a
  // refusal.
  if (answer.status == 200 && ok != nullptr && ok->isBool() && ok->asBool()) {
    if (challenge.mode() == AuthMode::code) co_return AuthAssertionResponse{};
    const Value* link = field("return_url");
    if (link == nullptr || !link->isText()) throw AuthChallengeException("No return link", ErrorCode::authReturnInvalid);
    // The link comes from the answer, so it must pass the same domain check as the callback before
    // a caller gets it.
    checkSiteUrl(link->asText(), challenge.domain(), ErrorCode::authReturnInvalid);
    co_return AuthAssertionResponse{std::string(link->asText())};
  }
  const Value* error = field("error");
  // A 403 with "error" set to "expired" gives "Callback refused: HTTP 403 expired" and
  // authChallengeExpired. An "error" that isn't text counts as none and gives authCallbackFailed.
  const std::optional<std::string> word =
      error != nullptr && error->isText() ? std::optional<std::string>(std::string(error->asText())) : std::nullopt;
  throw AuthChallengeException("Callback refused: HTTP " + std::to_string(answer.status) + " " + word.value_or(""),
                               codeOfRefusal(word));
}

}  // namespace qm::app::identity_services
