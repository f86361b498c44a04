/*
 * Serves a release manifest and its signature from a TLS test server, with answers a test can swap
 * between requests. The route handlers and the site share one State: `publish` and the setters
 * write the answers there, and a handler logs each request and reads the answer current at that
 * moment. A body with `holdAfter` waits on the shared completer until `releaseHeld`, which the
 * destructor also calls before it closes the server.
 */
#include "testing/fake_release_site.h"

#include "platform/crypto/hash.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "platform/value/value.h"
#include "testing/test_certificates.h"

namespace qm::testing {

// Both files answer 404 until something is set. A handler appends to both lists, so `requests[i]`
// belongs with `headers[i]`.
struct FakeReleaseSite::State {
  ReleaseFileAnswer manifest{404, "", {}, std::nullopt};
  ReleaseFileAnswer signature{404, "", {}, std::nullopt};
  Completer<void> held;
  std::vector<std::string> requests;
  std::vector<net::HttpHeaders> headers;
};

namespace fake_release_site_detail {

// The seed is the 32 bytes 0x51, 0x52 and so on up to 0x70, so the key is the same on every run.
crypto::Ed25519KeyPair testReleaseKey() {
  crypto::Bytes32 seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x51 + i);
  return crypto::Ed25519KeyPair::fromSeed(seed);
}

HttpHandler serve(std::shared_ptr<FakeReleaseSite::State> state, bool manifest) {
  return [state, manifest](HttpServerRequest request) -> Future<HttpServerResponse> {
    state->requests.push_back(request.path);
    state->headers.push_back(request.headers);
    const ReleaseFileAnswer& answer = manifest ? state->manifest : state->signature;
    HttpServerResponse response;
    response.status = answer.status;
    response.body = answer.body;
    response.headers = answer.headers;
    if (answer.holdAfter) {
      response.holdBodyAfter = answer.holdAfter;
      // The future belongs to the completer current at this request, so one release frees the
      // bodies held so far and none held later.
      response.releaseBody = state->held.future();
    }
    return makeReadyFuture(std::move(response));
  };
}

}  // namespace fake_release_site_detail

FakeReleaseSite::FakeReleaseSite()
    : key_(fake_release_site_detail::testReleaseKey()),
      server_(HttpServer::start(testServerTls())),
      state_(std::make_shared<State>()) {
  server_->route("GET", "/releases/latest.json", fake_release_site_detail::serve(state_, true));
  server_->route("GET", "/releases/latest.json.sig", fake_release_site_detail::serve(state_, false));
}

FakeReleaseSite::~FakeReleaseSite() {
  releaseHeld();
  server_->close();
}

std::string FakeReleaseSite::baseUrl() const { return server_->baseUrl(); }

app::ReleaseSettings FakeReleaseSite::settings(std::string siteDomain) const {
  app::ReleaseSettings settings;
  settings.publicKey = key_.publicKey();
  settings.siteDomain = std::move(siteDomain);
  settings.downloadSite = baseUrl();
  return settings;
}

std::string FakeReleaseSite::manifestJson(const std::string& version, long long build,
                                          const std::optional<std::string>& minimumSafe, const std::string& pageUrl) {
  ValueMapBuilder out;
  out.set("schema", Value(std::int64_t{1}));
  out.set("product", Value("Quillmoor"));
  out.set("version", Value(version));
  out.set("build", Value(static_cast<std::int64_t>(build)));
  out.set("releaseDate", Value("2026-11-02"));
  if (minimumSafe) out.set("minimumSafeVersion", Value(*minimumSafe));
  out.set("pageUrl", Value(pageUrl));
  return jsonEncode(std::move(out).buildValue());
}

// Signs the exact bytes of `manifest`, so even a change of whitespace needs a new signature. `alg`
// and `keyId` are only written into the JSON and do not affect the signing, which lets a test
// mislabel a good signature.
std::string FakeReleaseSite::signatureFile(const std::string& manifest, const crypto::Ed25519KeyPair* key,
                                           std::optional<std::string> keyId, const std::string& alg) const {
  const crypto::Ed25519KeyPair& signer = key ? *key : key_;
  const crypto::Bytes64 signature = signer.sign(crypto::textBytes(manifest));
  ValueMapBuilder out;
  out.set("alg", Value(alg));
  // The default is 16 hex digits, the first 8 bytes of the SHA-256 of the signer's public key, so
  // it follows `key` when one is passed.
  out.set("keyId", Value(keyId.value_or(hexEncode(crypto::sha256(signer.publicKey())).substr(0, 16))));
  out.set("signature", Value(base64Encode(signature)));
  return jsonEncode(std::move(out).buildValue());
}

void FakeReleaseSite::publish(const std::string& manifest) {
  state_->manifest = ReleaseFileAnswer{200, manifest, {}, std::nullopt};
  state_->signature = ReleaseFileAnswer{200, signatureFile(manifest), {}, std::nullopt};
}

// Does not sign anew: the signature answer stays as it was until `setSignature` or `publish`
// replaces it.
void FakeReleaseSite::setManifest(ReleaseFileAnswer answer) { state_->manifest = std::move(answer); }
void FakeReleaseSite::setSignature(ReleaseFileAnswer answer) { state_->signature = std::move(answer); }

void FakeReleaseSite::releaseHeld() {
  Completer<void> held = std::move(state_->held);
  // A fresh completer is in place before the old one completes, so a request handled after the
  // release is held again.
  state_->held = Completer<void>();
  held.complete();
}

const std::vector<std::string>& FakeReleaseSite::requests() const { return state_->requests; }
const std::vector<net::HttpHeaders>& FakeReleaseSite::requestHeaders() const { return state_->headers; }

}  // namespace qm::testing
