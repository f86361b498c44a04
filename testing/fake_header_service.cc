#include "testing/fake_header_service.h"

#include <algorithm>

#include "platform/async/future.h"
#include "platform/bitcoin/hashes.h"
#include "platform/log/datetime.h"
#include "platform/net/resolver.h"
#include "platform/net/url.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "testing/test_certificates.h"

namespace qm::testing {

namespace {

constexpr const char* kManifest = "manifest.json";
constexpr std::size_t kOversizedExtra = 1024 * 1024;

std::string key(const std::string& network, const std::string& file) { return network + "/" + file; }

std::string sha256Hex(const std::string& bytes) {
  return hexEncode(bsv::sha256(bsv::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

}  // namespace

struct FakeHeaderService::State {
  struct Network {
    std::deque<FakeHeaderChunk> chunks;
    std::vector<std::pair<std::int64_t, std::string>> checkpoints;
    std::optional<std::int64_t> chunkSize;
    std::optional<std::pair<int, std::string>> manifestBody;
  };
  std::map<std::string, Network> networks;
  std::map<std::string, std::deque<FakeHeaderFault>> faults;
  std::map<std::string, std::size_t> counts;
  std::vector<std::string> requests;
  std::vector<Completer<void>> held;
  std::size_t heads = 0;
  std::optional<int> headStatus;
  std::optional<Duration> answerDelay;

  Value manifest(const std::string& network) const {
    static const Network kNone;
    auto it = networks.find(network);
    const Network& n = it == networks.end() ? kNone : it->second;
    ValueList chunkValues;
    std::int64_t total = 0;
    std::int64_t largest = 0;
    for (const auto& c : n.chunks) {
      const auto count = static_cast<std::int64_t>(c.bytes.size() / 80);
      const std::int64_t headerCount = c.headerCount.value_or(count);
      total += headerCount;
      largest = std::max(largest, headerCount);
      ValueMapBuilder b;
      b.set("filename", c.filename);
      b.set("startHeight", c.startHeight);
      b.set("endHeight", c.endHeight.value_or(c.startHeight + count - 1));
      b.set("headerCount", headerCount);
      b.set("sha256", c.sha256.value_or(sha256Hex(c.bytes)));
      b.set("sizeBytes", c.sizeBytes.value_or(static_cast<std::int64_t>(c.bytes.size())));
      chunkValues.push_back(std::move(b).buildValue());
    }
    ValueMapBuilder checkpoints;
    for (const auto& [height, hash] : n.checkpoints) checkpoints.set(std::to_string(height), hash);
    ValueMapBuilder m;
    m.set("version", 1);
    m.set("network", network);
    m.set("generatedAt", DateTime::utc(2024, 1, 1).toIso8601String());
    m.set("totalHeaders", total);
    m.set("chunkSize", n.chunkSize.value_or(largest));
    m.set("headerSizeBytes", 80);
    m.set("chunks", Value::list(std::move(chunkValues)));
    m.set("checkpoints", std::move(checkpoints).buildValue());
    return std::move(m).buildValue();
  }

  HttpServerResponse answer(const std::string& network, const std::string& file) const {
    HttpServerResponse r;
    auto it = networks.find(network);
    if (file == kManifest) {
      if (it != networks.end() && it->second.manifestBody) {
        r.status = it->second.manifestBody->first;
        r.body = it->second.manifestBody->second;
      } else {
        r.body = jsonEncode(manifest(network));
      }
      r.headers.set("Content-Type", "application/json");
      return r;
    }
    if (it != networks.end()) {
      for (const auto& c : it->second.chunks) {
        if (c.filename == file) {
          r.body = c.bytes;
          r.headers.set("Content-Type", "application/octet-stream");
          return r;
        }
      }
    }
    r.status = 404;
    return r;
  }
};

namespace {

Future<HttpServerResponse> serve(std::shared_ptr<FakeHeaderService::State> s, std::string network, std::string file,
                                 std::string target) {
  const std::string k = key(network, file);
  s->requests.push_back(target);
  ++s->counts[k];
  if (s->answerDelay) {
    Future<void> waited = delay(*s->answerDelay);
    co_await waited;
  }
  std::optional<FakeHeaderFault> fault;
  if (auto it = s->faults.find(k); it != s->faults.end() && !it->second.empty()) {
    fault = it->second.front();
    it->second.pop_front();
  }
  if (fault == FakeHeaderFault::hold) {
    Completer<void> gate;
    s->held.push_back(gate);
    Future<void> released = gate.future();
    co_await released;
  }
  HttpServerResponse r = s->answer(network, file);
  if (!fault) co_return r;
  switch (*fault) {
    case FakeHeaderFault::notFound:
      r.status = 404;
      r.body = "not found";
      break;
    case FakeHeaderFault::serverError:
      r.status = 500;
      r.body = "server error";
      break;
    case FakeHeaderFault::hold:
      break;
    case FakeHeaderFault::cutShort:
      r.cutBodyAfter = r.body.size() / 2;
      break;
    case FakeHeaderFault::corrupt:
      if (r.body.empty()) {
        r.body = "x";
      } else {
        r.body[0] = static_cast<char>(r.body[0] ^ 0x01);
      }
      break;
    case FakeHeaderFault::oversized: {
      const std::size_t real = r.body.size();
      r.body.append(kOversizedExtra, '\0');
      r.cutBodyAfter = real + 80;
      break;
    }
  }
  co_return r;
}

}  // namespace

FakeHeaderService::FakeHeaderService(bool https)
    : https_(https),
      server_(HttpServer::start(https ? testServerTls() : nullptr)),
      state_(std::make_shared<State>()) {}

FakeHeaderService::~FakeHeaderService() {
  for (auto& gate : state_->held) {
    if (!gate.isCompleted()) gate.complete();
  }
  server_->close();
}

std::string FakeHeaderService::baseUrl() const { return server_->baseUrl(); }

std::shared_ptr<net::HttpClient> FakeHeaderService::client() const {
  net::HttpClientOptions options;
  options.resolver =
      std::make_shared<net::FixedResolver>(std::map<std::string, std::string>{{"localhost", "127.0.0.1"}});
  options.tls = testClientTls();
  return std::make_shared<net::HttpClient>(options);
}

std::string FakeHeaderService::chunkBytes(const std::vector<bsv::BlockHeader>& headers) {
  std::string out;
  out.reserve(headers.size() * 80);
  for (const auto& h : headers) {
    const bsv::Bytes s = h.serialize();
    out.append(reinterpret_cast<const char*>(s.data()), s.size());
  }
  return out;
}

void FakeHeaderService::routeFile(const std::string& network, const std::string& file) {
  const std::string path = "/" + net::encodePathSegment(network) + "/" + net::encodePathSegment(file);
  std::shared_ptr<State> s = state_;
  server_->route("GET", path, [s, network, file](HttpServerRequest request) {
    return serve(s, network, file, request.target);
  });
  // A HEAD gets the head of what a GET would get now (no fault, no hold),
  // counted apart from the GETs.
  server_->route("HEAD", path, [s, network, file](HttpServerRequest) -> Future<HttpServerResponse> {
    ++s->heads;
    if (s->answerDelay) {
      Future<void> waited = delay(*s->answerDelay);
      co_await waited;
    }
    HttpServerResponse r = s->answer(network, file);
    if (s->headStatus) {
      r = HttpServerResponse();
      r.status = *s->headStatus;
    }
    co_return r;
  });
}

void FakeHeaderService::publish(const std::string& network, const std::vector<bsv::BlockHeader>& headers,
                                std::int64_t startHeight, std::int64_t chunkSize) {
  for (std::size_t from = 0; from < headers.size(); from += static_cast<std::size_t>(chunkSize)) {
    const std::size_t to = std::min(headers.size(), from + static_cast<std::size_t>(chunkSize));
    const std::int64_t start = startHeight + static_cast<std::int64_t>(from);
    std::vector<bsv::BlockHeader> part(headers.begin() + static_cast<std::ptrdiff_t>(from),
                                       headers.begin() + static_cast<std::ptrdiff_t>(to));
    addChunk(network, "chunk-" + std::to_string(start) + ".bin", part, start);
  }
  setChunkSize(network, chunkSize);
}

FakeHeaderChunk& FakeHeaderService::addChunk(const std::string& network, std::string filename,
                                             const std::vector<bsv::BlockHeader>& headers, std::int64_t startHeight) {
  FakeHeaderChunk chunk;
  chunk.filename = std::move(filename);
  chunk.startHeight = startHeight;
  chunk.bytes = chunkBytes(headers);
  return addChunk(network, std::move(chunk));
}

FakeHeaderChunk& FakeHeaderService::addChunk(const std::string& network, FakeHeaderChunk chunk) {
  if (state_->networks.find(network) == state_->networks.end()) routeFile(network, kManifest);
  auto& n = state_->networks[network];
  routeFile(network, chunk.filename);
  n.chunks.push_back(std::move(chunk));
  return n.chunks.back();
}

std::deque<FakeHeaderChunk>& FakeHeaderService::chunks(const std::string& network) {
  return state_->networks[network].chunks;
}

void FakeHeaderService::setCheckpoint(const std::string& network, std::int64_t height, std::string hash) {
  state_->networks[network].checkpoints.emplace_back(height, std::move(hash));
}

void FakeHeaderService::setChunkSize(const std::string& network, std::int64_t chunkSize) {
  state_->networks[network].chunkSize = chunkSize;
}

Value FakeHeaderService::manifest(const std::string& network) const { return state_->manifest(network); }

void FakeHeaderService::setManifestBody(const std::string& network, int status, std::string body) {
  if (state_->networks.find(network) == state_->networks.end()) routeFile(network, kManifest);
  state_->networks[network].manifestBody = std::make_pair(status, std::move(body));
}

void FakeHeaderService::restoreManifest(const std::string& network) {
  state_->networks[network].manifestBody.reset();
}

void FakeHeaderService::setAnswerDelay(std::optional<Duration> delay) { state_->answerDelay = delay; }

void FakeHeaderService::fault(const std::string& network, const std::string& file,
                              std::vector<FakeHeaderFault> faults) {
  auto& queue = state_->faults[key(network, file)];
  queue.insert(queue.end(), faults.begin(), faults.end());
}

void FakeHeaderService::clearFaults(const std::string& network, const std::string& file) {
  state_->faults.erase(key(network, file));
}

void FakeHeaderService::release() {
  std::vector<Completer<void>> gates;
  gates.swap(state_->held);
  for (auto& gate : gates) {
    if (!gate.isCompleted()) gate.complete();
  }
}

std::size_t FakeHeaderService::heldCount() const { return state_->held.size(); }

const std::vector<std::string>& FakeHeaderService::requests() const { return state_->requests; }

std::size_t FakeHeaderService::headRequests() const { return state_->heads; }

void FakeHeaderService::answerHeadsWith(int status) { state_->headStatus = status; }

std::size_t FakeHeaderService::count(const std::string& network, const std::string& file) const {
  auto it = state_->counts.find(key(network, file));
  return it == state_->counts.end() ? 0 : it->second;
}

}  // namespace qm::testing
