// One authenticated round trip of AuthFetch.postJson on loopback against the
// loopback message-box server, after the handshake, beside its floor:
//
//   postJson        the request signed, posted, answered, the answer's
//                   headers and signature checked; the key operations are a
//                   stub that does the real secp256k1 work in process (no
//                   wallet worker)
//   bare post       a plain HTTP POST of the same body on the same server and
//                   connection settings, answered with a body of the same
//                   size, without any checking
//   bare secp       the client's libsecp256k1 work of one exchange: one
//                   BRC-42 child derivation and one signature for the
//                   request, one derivation and one verification for the
//                   answer
//   floor           bare post and bare secp in one iteration
//   server secp     the server's libsecp256k1 work of the same exchange: one
//                   derivation and one verification for the request, one
//                   derivation and one signature for the answer
//   floor and server  the floor and the server's work in one iteration
//
// postJson / floor is the figure asked for. The server's own checking and
// signing is inside postJson's round trip but not inside the floor, so
// postJson / (floor and server) shows what the client adds beyond the work
// of the exchange itself. The loop runs on the real clock.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "app/services/auth_fetch.h"
#include "app/services/brc100_key_ops.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/ecdsa.h"
#include "platform/crypto/hash.h"
#include "platform/log/logger.h"
#include "platform/net/http_client.h"
#include "platform/value/json.h"
#include "testing/fake_message_box_server.h"
#include "wallet/model/brc100_keys.h"
#include "wallet/model/type42_keys.h"

namespace qm::app {
namespace {

constexpr const char* kBenchClientRoot = "6a2991c9de20e38b31d7ea147bf55f5039e4bbc073160f5e0d541d1f17e321b8";

// The key operations of one root, run in process.
class InProcessKeyOps final : public Brc100KeyOps {
 public:
  explicit InProcessKeyOps(const char* rootHex) : keys_(crypto::PrivateKey::fromHex(rootHex)) {}
  Future<wallet::Brc100KeyResult> run(wallet::Brc100KeyRequest request) override {
    return makeReadyFuture(keys_.run(request));
  }
  std::string identityKey() const override { return keys_.identityKey(); }

 private:
  wallet::Brc100Keys keys_;
};

Value benchListing() { return Value::map({{"messageBox", "payment_inbox"}, {"offset", 0}, {"limit", 50}}); }

// The server, an AuthFetch that has made its handshake, and a bare route
// answering as the listing does.
struct PostJsonBenchRig {
  PostJsonBenchRig() {
    server = qm::testing::FakeMessageBoxServer::start();
    server->http().keepConnectionsOpen();
    keys = std::make_shared<InProcessKeyOps>(kBenchClientRoot);
    fetch = std::make_shared<AuthFetch>(server->baseUrl(), keys, http, AuthFetch::Options{.allowLoopbackHttp = true});
    const AuthResponse first = loop->runUntilComplete(fetch->postJson("/listMessages", benchListing()));
    if (first.status != 200) throw std::runtime_error("the listing was refused");
    answerBody = first.body;
    const std::string body = answerBody;
    server->http().route("POST", "/bare", [body](qm::testing::HttpServerRequest) {
      qm::testing::HttpServerResponse r;
      r.headers.add("content-type", "application/json");
      r.body = body;
      return makeReadyFuture(std::move(r));
    });
  }

  LogCapture quiet;
  std::unique_ptr<EventLoop> loop = std::make_unique<EventLoop>(EventLoop::Options{});
  std::shared_ptr<net::HttpClient> http = std::make_shared<net::HttpClient>();
  std::unique_ptr<qm::testing::FakeMessageBoxServer> server;
  std::shared_ptr<InProcessKeyOps> keys;
  std::shared_ptr<AuthFetch> fetch;
  std::string answerBody;
};

void BM_PostJsonRoundTrip(benchmark::State& state) {
  PostJsonBenchRig rig;
  for (auto _ : state) {
    AuthResponse answer = rig.loop->runUntilComplete(rig.fetch->postJson("/listMessages", benchListing()));
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostJsonRoundTrip)->Unit(benchmark::kMicrosecond);

// The client's secp256k1 work of one exchange, on inputs of the exchange's
// sizes.
struct BareSecp {
  crypto::PrivateKey client = crypto::PrivateKey::fromHex(kBenchClientRoot);
  crypto::PrivateKey server = crypto::PrivateKey::fromHex(
      "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");
  crypto::PublicKey serverPublic = server.publicKey();
  crypto::PublicKey clientPublic = client.publicKey();
  std::string requestInvoice = "2-auth message signature-" + std::string(44, 'r') + " " + std::string(44, 's');
  std::string answerInvoice = "2-auth message signature-" + std::string(44, 'a') + " " + std::string(64, 'c');
  crypto::Bytes payload = crypto::Bytes(220, 0x5a);
  crypto::Bytes32 answerDigest = crypto::sha256(crypto::Bytes(180, 0x33));
  crypto::EcdsaSignature answerSignature =
      crypto::ecdsaSign(wallet::Type42::deriveChildPrivate(server, clientPublic, answerInvoice), answerDigest);

  bool once() {
    const crypto::PrivateKey signing = wallet::Type42::deriveChildPrivate(client, serverPublic, requestInvoice);
    const crypto::Bytes der = crypto::ecdsaSign(signing, crypto::sha256(payload)).toDer();
    const crypto::PublicKey checking = wallet::Type42::deriveChildPublic(serverPublic, client, answerInvoice);
    return !der.empty() && crypto::ecdsaVerify(checking, answerDigest, answerSignature);
  }
};

// The server's secp256k1 work of one exchange.
struct ServerSecp {
  BareSecp keys;
  crypto::Bytes32 requestDigest = crypto::sha256(keys.payload);
  crypto::EcdsaSignature requestSignature = crypto::ecdsaSign(
      wallet::Type42::deriveChildPrivate(keys.client, keys.serverPublic, keys.requestInvoice), requestDigest);

  bool once() {
    const crypto::PublicKey checking =
        wallet::Type42::deriveChildPublic(keys.clientPublic, keys.server, keys.requestInvoice);
    const bool valid = crypto::ecdsaVerify(checking, requestDigest, requestSignature);
    const crypto::PrivateKey signing = wallet::Type42::deriveChildPrivate(keys.server, keys.clientPublic, keys.answerInvoice);
    return valid && !crypto::ecdsaSign(signing, keys.answerDigest).toDer().empty();
  }
};

void BM_ServerSecpOfOneExchange(benchmark::State& state) {
  ServerSecp secp;
  if (!secp.once()) throw std::runtime_error("the request signature does not verify");
  for (auto _ : state) benchmark::DoNotOptimize(secp.once());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerSecpOfOneExchange)->Unit(benchmark::kMicrosecond);

void BM_BareSecpOfOneExchange(benchmark::State& state) {
  BareSecp secp;
  if (!secp.once()) throw std::runtime_error("the answer signature does not verify");
  for (auto _ : state) benchmark::DoNotOptimize(secp.once());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSecpOfOneExchange)->Unit(benchmark::kMicrosecond);

std::string benchBody() { return jsonEncode(benchListing()); }

// One bare post of the listing per iteration, then `alsoEach` (the floor's
// signature work beside it).
template <class Also>
void runBarePosts(benchmark::State& state, Also alsoEach) {
  PostJsonBenchRig rig;
  const std::string url = rig.server->baseUrl() + "/bare";
  for (auto _ : state) {
    net::HttpResponse answer =
        rig.loop->runUntilComplete(rig.http->post(url, benchBody(), {{"content-type", "application/json"}}));
    benchmark::DoNotOptimize(answer);
    alsoEach();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareHttpPost(benchmark::State& state) {
  runBarePosts(state, [] {});
}
BENCHMARK(BM_BareHttpPost)->Unit(benchmark::kMicrosecond);

void BM_FloorBarePostPlusSecp(benchmark::State& state) {
  BareSecp secp;
  runBarePosts(state, [&] { benchmark::DoNotOptimize(secp.once()); });
}
BENCHMARK(BM_FloorBarePostPlusSecp)->Unit(benchmark::kMicrosecond);

void BM_FloorAndServerSecp(benchmark::State& state) {
  BareSecp secp;
  ServerSecp server;
  runBarePosts(state, [&] {
    benchmark::DoNotOptimize(secp.once());
    benchmark::DoNotOptimize(server.once());
  });
}
BENCHMARK(BM_FloorAndServerSecp)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::app
