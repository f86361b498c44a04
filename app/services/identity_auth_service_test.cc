/*
 * Tests the sign-in service from reading a challenge to posting the signed answer. The fixture
 * wires a real account manager, in-memory storage, an HTTP client and a loopback HTTP server to
 * one virtual event loop, so that drift and time-outs are measured without real waiting.
 * Challenges start as JSON, become AuthChallenge objects, are signed with a key derived from the
 * current identity and the site's domain, and go to the server, which records each request. Most
 * tests are tables that compare an expected Outcome with the one a call produced. Signing needs an
 * identity, so tests that expect a signature add one first.
 */
#include "app/services/identity_auth_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/identity_account_manager.h"
#include "app/services/secure_storage_service.h"
#include "app/services/sign_in_keys.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/vectors_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/net/http_client.h"
#include "platform/net/net_errors.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "platform/value/value.h"
#include "testing/http_server.h"

namespace qm::app::identity_services {
namespace {

using qm::testing::HttpServer;
using qm::testing::HttpServerRequest;
using qm::testing::HttpServerResponse;

const char* const kSignInPhraseA =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const char* const kSignInPhraseB = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const char* const kSignInNonce = "abcdefghijklmnopqrstuv";

// A failure's message and code, or "accepted".
struct Outcome {
  std::string message;
  std::optional<ErrorCode> code;
  bool operator==(const Outcome&) const = default;
};
// Lets a failed comparison print both message and code instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << o.message << " [";
  if (o.code) {
    os << *o.code;
  } else {
    os << "no code";
  }
  return os << "]";
}
// Carries no code, so it cannot equal a refusal that has one, whatever the message says.
const Outcome kAccepted{"accepted", std::nullopt};

// Turns a call into a comparable value. Only AuthChallengeException is caught; another exception
// type escapes and fails the test. The callable's result is dropped, so a caller that needs it
// assigns it to a captured variable inside the lambda.
template <class F>
Outcome outcomeOf(F&& f) {
  try {
    f();
  } catch (const AuthChallengeException& e) {
    // Each refusal caught here is also held to the exception's text form and to having no
    // arguments, so the tables need no rows for that.
    EXPECT_EQ(e.toString(), "AuthChallengeException: " + e.message());
    EXPECT_TRUE(e.arguments().empty());
    return {e.message(), e.code()};
  }
  return kAccepted;
}

// Shared setup. The members are built in declaration order and several take an earlier one:
// storage takes store, manager takes storage, and auth takes manager and http. Keep that order
// when adding members.
class SignInRig : public ::testing::Test {
 protected:
  SignInRig() {
    // The route is added in the constructor's body, when posted and answer already exist, though
    // they are declared after server. The request is recorded before the answer is chosen, so a
    // test can see its arrival even if the answer never comes.
    server->route("POST", "/cb", [this](HttpServerRequest request) {
      posted.push_back(request);
      return answer ? answer(request) : makeReadyFuture(HttpServerResponse{});
    });
  }

  template <class T>
  T run(Future<T> f) {
    // A failed future throws here, which is how outcomeOf sees the refusals of asynchronous calls.
    return loop->runUntilComplete(f);
  }
  void run(Future<void> f) { loop->runUntilComplete(f); }

  // Whole seconds of the loop's own wall clock, the unit of a challenge's "ts".
  std::int64_t now() const { return loop->wallNow().microsecondsSinceEpoch() / 1000000; }
  // The tests rely on the new identity being the current one afterwards, also when another was
  // added before.
  void addIdentity(const char* phrase) { run(manager.createIdentityAccount(host::secretText(phrase), true)); }

  // A challenge for the loopback callback (127.0.0.1 is a local host), or
  // for the given domain and callback.
  Value challengeJson(std::string mode = "code", std::optional<std::string> domain = std::nullopt,
                      std::optional<std::string> callback = std::nullopt, std::int64_t skew = 0,
                      std::optional<std::int64_t> ts = std::nullopt) const {
    // A given ts replaces now() + skew, so the extreme 64-bit values can be used without an
    // overflowing sum here.
    return Value::map({
        {"v", 2},
        {"domain", domain.value_or("127.0.0.1")},
        {"nonce", kSignInNonce},
        {"ts", ts.value_or(now() + skew)},
        {"mode", mode},
        {"callback", callback.value_or(server->baseUrl() + "/cb")},
        {"name", "Example Shop"},
    });
  }
  // Reads the JSON but does not validate it, so a test can hold an expired challenge or one whose
  // callback does not fit its domain.
  AuthChallenge challenge(std::string mode = "code", std::optional<std::string> domain = std::nullopt,
                          std::optional<std::string> callback = std::nullopt, std::int64_t skew = 0) const {
    return AuthChallenge::fromJson(challengeJson(std::move(mode), std::move(domain), std::move(callback), skew));
  }
  // The form a challenge has in a link: its JSON in base64url.
  static std::string textOf(const Value& json) { return base64UrlEncode(jsonEncode(json)); }

  // Declared first, so it is in place while the other members are built.
  LogCapture log;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::unique_ptr<HttpServer> server = HttpServer::start();
  host::InMemorySecureStorage store;
  SecureStorageService storage{store};
  IdentityAccountManager manager{storage};
  std::shared_ptr<net::HttpClient> http = std::make_shared<net::HttpClient>();
  IdentityAuthService auth{manager, http};
  // While this is empty, the server answers with a default HttpServerResponse.
  std::function<Future<HttpServerResponse>(const HttpServerRequest&)> answer;
  std::vector<HttpServerRequest> posted;
};

// The content type is JSON whatever the body holds, so the case with an HTML body tests the
// parsing of the body and not the header.
HttpServerResponse jsonAnswer(int status, std::string body) {
  HttpServerResponse r;
  r.status = status;
  r.headers.add("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

// The callback rules and the local hosts, with the message of each refusal.
TEST_F(SignInRig, CallbackUrlAndLocalHostTable) {
  struct Case {
    const char* url;
    const char* domain;
    Outcome outcome;
  };
  const Case cases[] = {
      {"http://localhost:8123/cb", "localhost", kAccepted},
      {"https://localhost/cb", "localhost", kAccepted},
      {"http://LOCALHOST:1/x?y=1", "localhost", kAccepted},
      {"http://192.168.1.20:9/cb", "192.168.1.20", kAccepted},
      {"http://172.20.0.5/cb", "172.20.0.5", kAccepted},
      {"http://10.0.0.7/cb", "10.0.0.7", kAccepted},
      {"ftp://localhost/cb", "localhost", {"\"localhost\" is not the local domain \"localhost\"",
                                           ErrorCode::authChallengeInvalid}},
      {"http://127.0.0.1/cb", "localhost", {"\"127.0.0.1\" is not the local domain \"localhost\"",
                                            ErrorCode::authChallengeInvalid}},
      {"http://shop.example.com:8080/cb", "shop.example.com",
       {"http://shop.example.com:8080/cb does not use HTTPS", ErrorCode::authChallengeInvalid}},
      {"https://shop.example.com:8443/a/b?c", "shop.example.com", kAccepted},
      {"https://login.shop.example.com/cb", "shop.example.com",
       {"\"login.shop.example.com\" is not the domain \"shop.example.com\"", ErrorCode::authChallengeInvalid}},
      {"https://shop.example.com.evil.net/cb", "shop.example.com",
       {"\"shop.example.com.evil.net\" is not the domain \"shop.example.com\"", ErrorCode::authChallengeInvalid}},
      {"https://intranet/cb", "intranet", {"\"intranet\" is not a site's domain", ErrorCode::authChallengeInvalid}},
      {"http://172.32.0.1/cb", "172.32.0.1", {"http://172.32.0.1/cb does not use HTTPS", ErrorCode::authChallengeInvalid}},
      {"https://shop.example.com/cb#top", "shop.example.com",
       {"Not a usable URL: https://shop.example.com/cb#top", ErrorCode::authChallengeInvalid}},
      {"https://user@shop.example.com/cb", "shop.example.com",
       {"Not a usable URL: https://user@shop.example.com/cb", ErrorCode::authChallengeInvalid}},
      {"/cb", "shop.example.com", {"Not a usable URL: /cb", ErrorCode::authChallengeInvalid}},
      {"https:///cb", "shop.example.com", {"Not a usable URL: https:///cb", ErrorCode::authChallengeInvalid}},
      {"https://shop.example.com/a b", "shop.example.com",
       {"Not a usable URL: https://shop.example.com/a b", ErrorCode::authChallengeInvalid}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcomeOf([&] { IdentityAuthService::checkSiteUrl(c.url, c.domain); }), c.outcome) << c.url;
  }
  // The code given is the code of every refusal.
  EXPECT_EQ(outcomeOf([] {
              // The table leaves the third argument out and gets authChallengeInvalid; a.example
              // against b.example fails the same host check but must carry the code passed in.
              IdentityAuthService::checkSiteUrl("https://a.example/x", "b.example", ErrorCode::authReturnInvalid);
            }).code,
            ErrorCode::authReturnInvalid);

  struct Host {
    const char* host;
    bool local;
  };
  const Host hosts[] = {
      {"localhost", true},     {"127.0.0.1", true},    {"192.168.1.20", true},  {"172.20.0.5", true},
      {"172.16.0.0", true},    {"172.31.255.255", true}, {"10.0.0.1", true},     {"172.32.0.1", false},
      {"172.15.0.1", false},   {"192.169.0.1", false}, {"127.0.0.2", false},    {"10.0.0", false},
      {"10.0.0.0.1", false},   {"10.256.0.1", false},  {"10.-1.0.1", false},    {"10.+1.0.1", false},
      {"10..0.1", false},      {"10.0.0.1 ", false},   {"example.com", false},  {"", false},
  };
  // The brackets make the empty host and the trailing space visible in a failure.
  for (const Host& h : hosts) EXPECT_EQ(IdentityAuthService::isLocalHost(h.host), h.local) << "[" << h.host << "]";
}

// Links and bare texts, and the time stamp's allowed drift.
TEST_F(SignInRig, ReadingAndCheckingChallengesTable) {
  const std::string bare = textOf(challengeJson());
  const AuthChallenge fromLink = IdentityAuthService::parseChallenge("quillmoor://auth?c=" + bare);
  const AuthChallenge fromText = IdentityAuthService::parseChallenge(bare);
  EXPECT_EQ(jsonEncode(fromLink.toJson()), jsonEncode(fromText.toJson()));
  // challenge() takes a new time stamp, so this equality also needs the loop's clock to show the
  // same second as when bare was made.
  EXPECT_EQ(jsonEncode(fromText.toJson()), jsonEncode(challenge().toJson()));
  EXPECT_EQ(jsonEncode(IdentityAuthService::parseChallenge("quillmoor://auth?x=1&c=" + bare).toJson()),
            jsonEncode(fromText.toJson()));

  struct Case {
    const char* name;
    std::string text;
    Outcome outcome;
  };
  const Outcome noChallenge{"No challenge in the link", ErrorCode::authChallengeInvalid};
  // The link to another host is not unpacked: the whole string goes to the challenge reader, which
  // fails on it. Its empty message means that the text is not compared.
  const Case cases[] = {
      {"a link without c", "quillmoor://auth", noChallenge},
      {"a link with an empty c", "quillmoor://auth?c=", noChallenge},
      {"a link with another parameter only", "quillmoor://auth?d=" + bare, noChallenge},
      {"empty text", "", noChallenge},
      {"a link of another host is read as a challenge text", "quillmoor://pay?c=" + bare,
       {"", ErrorCode::authChallengeInvalid}},
      {"too long", std::string(2049, 'A'), {"Challenge is too long", ErrorCode::authChallengeInvalid}},
  };
  for (const Case& c : cases) {
    Outcome got = outcomeOf([&] { IdentityAuthService::parseChallenge(c.text); });
    // Clearing the message leaves only the error code to compare for such a row.
    if (c.outcome.message.empty()) got.message.clear();  // the reader's own reason
    EXPECT_EQ(got, c.outcome) << c.name;
  }

  struct Drift {
    std::int64_t skew;
    Outcome outcome;
  };
  // The limit is inclusive and the same in both directions: 300 seconds early or late passes, 301
  // fails. The message gives the drift without its sign, so -301 and 301 read alike.
  const Drift drifts[] = {
      {0, kAccepted},
      {-300, kAccepted},
      {300, kAccepted},
      {-301, {"Challenge expired (301s drift, max 300s)", ErrorCode::authChallengeExpired}},
      {301, {"Challenge expired (301s drift, max 300s)", ErrorCode::authChallengeExpired}},
      {-86400, {"Challenge expired (86400s drift, max 300s)", ErrorCode::authChallengeExpired}},
  };
  // A plain subtraction would overflow here: a clock value of zero or more minus the smallest
  // 64-bit value is greater than the largest one. The check must still report such a stamp as
  // expired.
  for (const std::int64_t extreme : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    const AuthChallenge c = AuthChallenge::fromJson(challengeJson("code", std::nullopt, std::nullopt, 0, extreme));
    EXPECT_EQ(outcomeOf([&] { auth.validateChallenge(c); }).code, ErrorCode::authChallengeExpired) << extreme;
  }
  for (const Drift& d : drifts) {
    const AuthChallenge c = challenge("code", std::nullopt, std::nullopt, d.skew);
    EXPECT_EQ(outcomeOf([&] { auth.validateChallenge(c); }), d.outcome) << d.skew;
  }
  // The callback is checked against the domain.
  EXPECT_EQ(outcomeOf([&] {
              // The time stamp is fresh, so the refusal can only come from the callback check.
              auth.validateChallenge(challenge("code", "shop.example.com", "http://shop.example.com/cb"));
            }),
            (Outcome{"http://shop.example.com/cb does not use HTTPS", ErrorCode::authChallengeInvalid}));
}

// The derivation itself, held against every published HKDF-SHA-256 vector.
TEST_F(SignInRig, SiteSeedDerivationPassesEveryHkdfVector) {
  const auto vectors = crypto::test::loadVectors("wycheproof/hkdf_sha256_test.json");
  int ran = 0, skipped = 0;
  for (const auto& group : vectors.at("testGroups")) {
    for (const auto& t : group.at("tests")) {
      const std::size_t size = t.at("size").get<std::size_t>();
      const std::string result = t.at("result");
      const auto ikm = crypto::test::hexField(t, "ikm");
      const auto salt = crypto::test::hexField(t, "salt");
      const auto info = crypto::test::hexField(t, "info");
      // Both result words require the exact output bytes; "invalid" requires an ArgumentError
      // instead.
      if (result == "valid" || result == "acceptable") {
        EXPECT_EQ(crypto::toHex(SignInKeys::derive(ikm, salt, info, size).view()), t.at("okm").get<std::string>())
            << crypto::test::caseName(t);
        ++ran;
      } else if (result == "invalid") {
        EXPECT_THROW(SignInKeys::derive(ikm, salt, info, size), ArgumentError) << crypto::test::caseName(t);
        ++ran;
      } else {
        // A result word not handled above is counted, and the check after the loops then fails, so
        // new kinds of vector cannot pass unnoticed.
        ++skipped;
      }
    }
  }
  // Without this, a vector file with no tests in it would pass.
  EXPECT_GT(ran, 0);
  EXPECT_EQ(skipped, 0);
}

// Site keys: stable per identity and domain, unrelated across either, the
// domain taken into the info exactly; and the site seed is the HKDF of the
// identity seed with the fixed salt and info.
TEST_F(SignInRig, SiteKeysPerIdentityAndDomain) {
  addIdentity(kSignInPhraseA);
  const auto a = manager.currentIdentity();
  addIdentity(kSignInPhraseB);
  const auto b = manager.currentIdentity();
  // Stops the test at once, since the comparisons between two identities below mean nothing if
  // both are the same. The pointer a still refers to the first identity after the second became
  // current.
  ASSERT_NE(a->publicKey(), b->publicKey());

  // Worked out apart from this code (Python's hmac for HKDF, OpenSSL for the
  // public key of the seed): a change of salt, info or length would give
  // every user new keys at every site, and shows here first.
  EXPECT_EQ(crypto::toHex(SignInKeys::siteSeed(a->seed().view(), "shop.example.com").view()),
            "e373162d3296741856f08905f24d1bc5b8c52c11ef04a2f65f09e595fb07a6b6");
  EXPECT_EQ(SignInKeys::publicKeyHex(SignInKeys::siteKeyPair(a->seed().view(), "shop.example.com")),
            "0f728bb9da81155e20c1056b6202918731edade217a2a064ea0621a4ad2b7735");

  // Derives the key directly from an identity's seed, without the service, to give the table an
  // independent value.
  auto key = [](const std::shared_ptr<const IdentityAccount>& who, std::string_view domain) {
    return SignInKeys::publicKeyHex(SignInKeys::siteKeyPair(who->seed().view(), domain));
  };
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    bool equal;
  };
  // The service signs for the current identity, which is b by now, so its key is compared with
  // key(b, ...) and not with key(a, ...).
  const Case cases[] = {
      {"one identity and domain, twice", key(a, "shop.example.com"), key(a, "shop.example.com"), true},
      {"the service's site key is the derived one", run(auth.siteKey("shop.example.com")), key(b, "shop.example.com"),
       true},
      {"two domains", key(a, "shop.example.com"), key(a, "news.example.com"), false},
      {"two identities", key(a, "shop.example.com"), key(b, "shop.example.com"), false},
      {"the domain is taken as given", key(a, "shop.example.com"), key(a, "Shop.example.com"), false},
      {"not the identity key", key(a, "shop.example.com"), a->publicKey(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.first == c.second, c.equal) << c.name;
    // 64 hex digits are the 32 bytes of an Ed25519 public key.
    EXPECT_EQ(c.first.size(), 64u) << c.name;
    // Decoding and encoding again gives lower case, so an upper-case digit in the key would make
    // the two differ.
    EXPECT_EQ(c.first, crypto::toHex(crypto::fromHex(c.first))) << c.name << ": lower-case hex";
  }
  EXPECT_FALSE(log.contains(kSignInPhraseA));
}

// Signing: the code rule before any key, the signature over the signed
// text with the site key, and no identity.
TEST_F(SignInRig, SigningTable) {
  // No identity exists yet. A well-formed code gets as far as the identity lookup and fails there,
  // while the five-digit code below fails earlier with its own error; the pair fixes the order of
  // the two checks.
  EXPECT_EQ(outcomeOf([&] { run(auth.signChallenge(challenge(), std::string("123456"))); }),
            (Outcome{"No active identity", ErrorCode::identityNone}));
  EXPECT_EQ(outcomeOf([&] { run(auth.siteKey("127.0.0.1")); }), (Outcome{"No active identity", ErrorCode::identityNone}));
  // The code is refused before the identity is even looked for.
  EXPECT_EQ(outcomeOf([&] { run(auth.signChallenge(challenge(), std::string("12345"))); }),
            (Outcome{"The code is not 6 digits", ErrorCode::authCodeWrong}));
  addIdentity(kSignInPhraseA);

  const Outcome wrongCode{"The code is not 6 digits", ErrorCode::authCodeWrong};
  struct Case {
    const char* name;
    const char* mode;
    std::optional<std::string> code;
    std::int64_t skew;
    Outcome outcome;
  };
  // "012345" shows that the code is text whose leading zero counts. "123 45" has six characters,
  // so a length check alone would let it through. The non-ASCII row has six digits too, but in
  // UTF-8 they take twelve bytes. The expired row has a good code, so only the time stamp can
  // refuse it.
  const Case cases[] = {
      {"six digits", "code", "012345", 0, kAccepted},
      {"five digits", "code", "12345", 0, wrongCode},
      {"seven digits", "code", "1234567", 0, wrongCode},
      {"a space", "code", "123 45", 0, wrongCode},
      {"a trailing line feed", "code", "123456\n", 0, wrongCode},
      {"non-ASCII digits", "code", "١٢٣٤٥٦", 0, wrongCode},
      {"no code", "code", std::nullopt, 0, wrongCode},
      {"return mode ignores the code", "return", "x", 0, kAccepted},
      {"an expired challenge is not signed", "code", "123456", 301,
       {"Challenge expired (301s drift, max 300s)", ErrorCode::authChallengeExpired}},
  };
  for (const Case& c : cases) {
    const AuthChallenge ch = challenge(c.mode, std::nullopt, std::nullopt, c.skew);
    std::optional<AuthAssertion> signedOne;
    EXPECT_EQ(outcomeOf([&] { signedOne = run(auth.signChallenge(ch, c.code)); }), c.outcome) << c.name;
    // A refused row leaves signedOne empty and has no signature to check.
    if (!signedOne) continue;
    const std::string siteKey = run(auth.siteKey("127.0.0.1"));
    EXPECT_EQ(signedOne->publicKey, siteKey) << c.name;
    EXPECT_EQ(signedOne->nonce, kSignInNonce) << c.name;
    // In code mode the code is part of the signed text. In return mode it is left out, so the
    // signature must verify without the "x" that the row passed in.
    const std::string text = ch.mode() == AuthMode::code ? ch.signedText(c.code) : ch.signedText();
    EXPECT_TRUE(crypto::ed25519Verify(crypto::fromHex(siteKey), crypto::textBytes(text),
                                      crypto::fromHex(signedOne->signature)))
        << c.name;
    // An Ed25519 signature is 64 bytes, hence 128 hex digits.
    EXPECT_EQ(signedOne->signature.size(), 128u) << c.name;
  }
}

// What the site answers, and what the user sees of it.
TEST_F(SignInRig, CallbackAnswersTable) {
  addIdentity(kSignInPhraseA);
  struct Case {
    const char* name;
    const char* mode;
    int status;
    std::string body;
    Outcome outcome;
    std::optional<std::string> returnUrl;
  };
  const std::string other = "http://127.0.0.2/back";
  // The word in "error" selects the error code, not the HTTP status: "used" arrives with status
  // 200 and still gives authChallengeUsed, and an unlisted word gives authCallbackFailed. Without
  // a word the message ends in the blank after the status. Success needs the JSON value true, so
  // the text "true" is refused. In return mode a missing, non-text or off-domain link gives
  // authReturnInvalid even though "ok" is true.
  const Case cases[] = {
      {"ok in code mode", "code", 200, R"({"ok":true})", kAccepted, std::nullopt},
      {"ok missing", "code", 200, R"({})", {"Callback refused: HTTP 200 ", ErrorCode::authCallbackFailed}, {}},
      {"ok false", "code", 200, R"({"ok":false})", {"Callback refused: HTTP 200 ", ErrorCode::authCallbackFailed}, {}},
      {"ok as text is not true", "code", 200, R"({"ok":"true"})",
       {"Callback refused: HTTP 200 ", ErrorCode::authCallbackFailed}, {}},
      {"used", "code", 200, R"({"ok":false,"error":"used"})",
       {"Callback refused: HTTP 200 used", ErrorCode::authChallengeUsed}, {}},
      {"wrong code", "code", 400, R"({"error":"code"})",
       {"Callback refused: HTTP 400 code", ErrorCode::authCodeWrong}, {}},
      {"expired", "code", 410, R"({"error":"expired"})",
       {"Callback refused: HTTP 410 expired", ErrorCode::authChallengeExpired}, {}},
      {"unknown", "code", 404, R"({"error":"unknown"})",
       {"Callback refused: HTTP 404 unknown", ErrorCode::authChallengeUnknown}, {}},
      {"another word", "code", 403, R"({"error":"nope"})",
       {"Callback refused: HTTP 403 nope", ErrorCode::authCallbackFailed}, {}},
      {"a 500 that is not JSON", "code", 500, "<html>oops</html>",
       {"Callback refused: HTTP 500 ", ErrorCode::authCallbackFailed}, {}},
      {"a JSON list is no object", "code", 200, R"([true])",
       {"Callback refused: HTTP 200 ", ErrorCode::authCallbackFailed}, {}},
      {"return mode with a link on the domain", "return", 200,
       R"({"ok":true,"return_url":"BASE/done?x=1"})", kAccepted, std::string("BASE/done?x=1")},
      {"return mode without a link", "return", 200, R"({"ok":true})",
       {"No return link", ErrorCode::authReturnInvalid}, {}},
      {"return mode with a link that is not text", "return", 200, R"({"ok":true,"return_url":7})",
       {"No return link", ErrorCode::authReturnInvalid}, {}},
      {"return mode with a link on another host", "return", 200,
       R"({"ok":true,"return_url":")" + other + R"("})",
       {"\"127.0.0.2\" is not the local domain \"127.0.0.1\"", ErrorCode::authReturnInvalid}, {}},
  };
  const std::string base = server->baseUrl();
  // The server's address is known only at run time, so the rows hold BASE in its place. The search
  // restarts from the beginning after each replacement and ends because the address does not
  // itself contain BASE.
  auto withBase = [&](std::string text) {
    for (std::size_t at = text.find("BASE"); at != std::string::npos; at = text.find("BASE")) text.replace(at, 4, base);
    return text;
  };
  for (const Case& c : cases) {
    posted.clear();
    const int status = c.status;
    const std::string body = withBase(c.body);
    // Status and body are captured by value because the handler stays in answer after this round's
    // variables are gone.
    answer = [status, body](const HttpServerRequest&) { return makeReadyFuture(jsonAnswer(status, body)); };
    const AuthChallenge ch = challenge(c.mode);
    const AuthAssertion assertion = run(auth.signChallenge(ch, std::string("123456")));
    std::optional<AuthAssertionResponse> response;
    EXPECT_EQ(outcomeOf([&] { response = run(auth.postAssertion(ch, assertion)); }), c.outcome) << c.name;
    if (response) {
      EXPECT_EQ(response->returnUrl, c.returnUrl ? std::optional<std::string>(withBase(*c.returnUrl)) : std::nullopt)
          << c.name;
    }
    // Exactly one request per row, the 500 included, so a refusal is not retried. It is an ASSERT
    // because posted[0] is read next.
    ASSERT_EQ(posted.size(), 1u) << c.name;
    EXPECT_EQ(posted[0].headers.get("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(posted[0].headers.get("Accept"), "application/json") << c.name;
    EXPECT_EQ(posted[0].body, jsonEncode(assertion.toJson())) << c.name;
  }
  // No line names the site key or the signed challenge.
  const AuthAssertion last = run(auth.signChallenge(challenge(), std::string("123456")));
  EXPECT_FALSE(log.contains(last.publicKey));
  EXPECT_FALSE(log.contains(kSignInNonce));
}

// A callback off the challenge's domain, or plain HTTP to a site, is never
// posted to, even for a challenge that skipped the checks.
TEST_F(SignInRig, NothingIsPostedOffTheDomainOrWithoutTls) {
  addIdentity(kSignInPhraseA);
  // Signed for an ordinary loopback challenge, because signChallenge validates and would refuse
  // the two below before postAssertion was reached.
  const AuthAssertion assertion = run(auth.signChallenge(challenge(), std::string("123456")));
  const AuthChallenge plain = challenge("code", "shop.example.com", server->baseUrl() + "/cb");
  EXPECT_EQ(outcomeOf([&] { run(auth.postAssertion(plain, assertion)); }),
            (Outcome{"Callback failed: " + server->baseUrl() + "/cb does not use HTTPS", ErrorCode::authCallbackFailed}));
  // The expected message carries the URL check's own reason after the prefix, which tells this
  // refusal apart from a failed connection. The code is authCallbackFailed here, not the
  // authChallengeInvalid that validation gives.
  const std::string offDomain = "https://127.0.0.1:" + std::to_string(server->port()) + "/cb";
  const AuthChallenge elsewhere = challenge("code", "shop.example.com", offDomain);
  EXPECT_EQ(outcomeOf([&] { run(auth.postAssertion(elsewhere, assertion)); }),
            (Outcome{"Callback failed: \"127.0.0.1\" is not the domain \"shop.example.com\"",
                     ErrorCode::authCallbackFailed}));
  EXPECT_TRUE(posted.empty());
}

// The 20-second limit (the client's own time-out) and the 64 KiB answer
// limit.
TEST_F(SignInRig, CallbackBoundsInTimeAndSize) {
  addIdentity(kSignInPhraseA);
  const AuthChallenge ch = challenge();
  const AuthAssertion assertion = run(auth.signChallenge(ch, std::string("123456")));

  auto never = std::make_shared<Completer<HttpServerResponse>>();
  answer = [never](const HttpServerRequest&) { return never->future(); };
  Future<AuthAssertionResponse> pending = auth.postAssertion(ch, assertion);
  // Waits until the request has reached the server, so that the time-out is measured with the
  // answer outstanding.
  loop->runUntil([&] { return !posted.empty(); });
  const Duration start = loop->now();
  // One microsecond short of the limit the call must still be pending; the next microsecond must
  // end it.
  loop->advance(IdentityAuthService::kCallbackTimeout - Duration::microseconds(1));
  EXPECT_FALSE(pending.isCompleted());
  loop->advance(Duration::microseconds(1));
  ASSERT_TRUE(pending.isCompleted());
  EXPECT_EQ(loop->now() - start, Duration::seconds(20));
  const Outcome timedOut = outcomeOf([&] { pending.get(); });
  EXPECT_EQ(timedOut.code, ErrorCode::authCallbackFailed);
  // rfind from position 0 tests for a prefix; the rest of the time-out's text is left open.
  EXPECT_EQ(timedOut.message.rfind("Callback failed: TimeoutException", 0), 0u) << timedOut.message;
  // Releases the held request and lets the late answer run through before the next part installs
  // another handler.
  never->complete(HttpServerResponse{});
  loop->runUntilIdle();

  struct Size {
    std::size_t bytes;
    bool accepted;
  };
  for (const Size s : {Size{IdentityAuthService::kMaxAnswerBytes, true}, Size{IdentityAuthService::kMaxAnswerBytes + 1, false}}) {
    std::string body = R"({"ok":true,"pad":")";
    // Pads the body to the exact size. The opening text is 18 bytes and the closing quote and
    // brace are 2, so 65536 bytes need 65516 letters; one more letter must tip the answer into
    // refusal.
    body += std::string(s.bytes - body.size() - 2, 'x');
    body += "\"}";
    ASSERT_EQ(body.size(), s.bytes);
    answer = [body](const HttpServerRequest&) { return makeReadyFuture(jsonAnswer(200, body)); };
    const Outcome got = outcomeOf([&] { run(auth.postAssertion(ch, assertion)); });
    if (s.accepted) {
      EXPECT_EQ(got, kAccepted) << s.bytes;
    } else {
      EXPECT_EQ(got.code, ErrorCode::authCallbackFailed) << s.bytes;
      EXPECT_EQ(got.message.rfind("Callback failed: ", 0), 0u) << got.message;
    }
  }
}

}  // namespace
}  // namespace qm::app::identity_services
