#include "testing/fake_merkle_proof_service.h"

#include <algorithm>
#include <utility>

#include "platform/async/event_loop.h"
#include "testing/regtest_chain.h"

namespace qm::testing {

struct FakeMerkleProofService::State {
  const RegtestChain* chain = nullptr;
  std::map<std::string, MerkleProofAnswer> answers;
  std::shared_ptr<Completer<void>> held;
  std::vector<MerkleProofRequest> requests;
};

namespace fake_merkle_detail {

constexpr std::string_view kPrefix = "/merkle_proof/";
constexpr std::string_view kSuffix = "/hex";

// The txid of a path "/merkle_proof/<txid>/hex", taken as it stands.
std::optional<std::string> txidOf(const std::string& path) {
  if (path.size() <= kPrefix.size() + kSuffix.size()) return std::nullopt;
  if (path.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  if (path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) return std::nullopt;
  std::string txid = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
  if (txid.find('/') != std::string::npos) return std::nullopt;
  return txid;
}

HttpServerResponse respond(int status, std::string body) {
  HttpServerResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.set("Content-Type", "text/plain");
  return r;
}

HttpServerResponse answerFor(const FakeMerkleProofService::State& s, const std::optional<std::string>& txid) {
  if (!txid) return respond(404, "not found");
  if (auto scripted = s.answers.find(*txid); scripted != s.answers.end()) {
    return respond(scripted->second.status, scripted->second.body);
  }
  if (!s.chain->minedHeight(*txid)) return respond(404, "not found");
  return respond(200, s.chain->bump(*txid).toHex());
}

Future<HttpServerResponse> handle(std::shared_ptr<FakeMerkleProofService::State> s, HttpServerRequest req) {
  const std::optional<std::string> txid = req.method == "GET" ? txidOf(req.path) : std::nullopt;
  s->requests.push_back(MerkleProofRequest{req.target, txid, EventLoop::currentOrThrow().now()});
  if (auto gate = s->held) {
    Future<void> released = gate->future();
    co_await released;
  }
  co_return answerFor(*s, txid);
}

}  // namespace fake_merkle_detail

FakeMerkleProofService::FakeMerkleProofService(const RegtestChain& chain)
    : server_(HttpServer::start()), state_(std::make_shared<State>()) {
  state_->chain = &chain;
  std::weak_ptr<State> weak = state_;
  server_->routeOtherwise([weak](HttpServerRequest req) -> Future<HttpServerResponse> {
    auto s = weak.lock();
    if (!s) return makeReadyFuture(fake_merkle_detail::respond(503, ""));
    return fake_merkle_detail::handle(s, std::move(req));
  });
}

FakeMerkleProofService::~FakeMerkleProofService() {
  // Let held handlers finish so their frames are not left waiting.
  if (state_->held && !state_->held->isCompleted()) state_->held->complete();
}

std::string FakeMerkleProofService::baseUrl() const { return server_->baseUrl(); }

void FakeMerkleProofService::answer(const std::string& txid, MerkleProofAnswer answer) {
  state_->answers[txid] = std::move(answer);
}

void FakeMerkleProofService::hold() { state_->held = std::make_shared<Completer<void>>(); }

void FakeMerkleProofService::release() {
  auto gate = std::move(state_->held);
  state_->held.reset();
  if (gate && !gate->isCompleted()) gate->complete();
}

const std::vector<MerkleProofRequest>& FakeMerkleProofService::requests() const { return state_->requests; }

std::size_t FakeMerkleProofService::count(const std::string& txid) const {
  return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                [&txid](const MerkleProofRequest& r) { return r.txid == txid; }));
}

}  // namespace qm::testing
