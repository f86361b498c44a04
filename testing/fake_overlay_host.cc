#include "testing/fake_overlay_host.h"

#include <algorithm>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "testing/test_certificates.h"
#include "wallet/model/beef.h"
#include "wallet/model/brc95.h"

namespace qm::testing {

struct FakeOverlayHost::State {
  struct RawAnswer {
    int status = 200;
    std::string body;
  };
  std::map<std::string, std::vector<OverlayHostOutput>> outputs;
  std::map<std::string, RawAnswer> lookupAnswers;
  RawAnswer submitAnswer{200, "{}"};
  bool silent = false;
  // Completed when the host goes, so held handlers end with it.
  Completer<void> gone;
  std::vector<OverlayHostRequest> requests;
};

namespace {

// The generator point, compressed: a valid key that nobody needs to sign for.
constexpr std::string_view kTokenKeyHex = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

HttpServerResponse respond(int status, std::string body, std::string contentType = "application/json") {
  HttpServerResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.set("Content-Type", std::move(contentType));
  return r;
}

std::string outputListOf(const std::vector<OverlayHostOutput>& outputs) {
  ValueList items;
  for (const OverlayHostOutput& o : outputs) {
    ValueList bytes;
    bytes.reserve(o.beef.size());
    for (std::uint8_t b : o.beef) bytes.emplace_back(static_cast<std::int64_t>(b));
    items.push_back(Value::map({{"beef", Value(std::move(bytes))}, {"outputIndex", Value(o.outputIndex)}}));
  }
  return jsonEncode(Value::map({{"type", Value("output-list")}, {"outputs", Value(std::move(items))}}));
}

HttpServerResponse lookupAnswer(const FakeOverlayHost::State& s, const std::optional<std::string>& service) {
  if (!service) return respond(400, "not a lookup request", "text/plain");
  if (auto raw = s.lookupAnswers.find(*service); raw != s.lookupAnswers.end()) {
    return respond(raw->second.status, raw->second.body);
  }
  auto found = s.outputs.find(*service);
  return respond(200, outputListOf(found == s.outputs.end() ? std::vector<OverlayHostOutput>{} : found->second));
}

Future<HttpServerResponse> handle(std::shared_ptr<FakeOverlayHost::State> s, HttpServerRequest req) {
  OverlayHostRequest logged;
  logged.path = req.path;
  logged.contentType = req.headers.get("Content-Type").value_or("");
  logged.topics = req.headers.get("X-Topics");
  logged.body = req.body;
  logged.at = EventLoop::currentOrThrow().now();
  if (req.method == "POST" && req.path == "/lookup") {
    try {
      const Value body = jsonDecode(req.body);
      if (const Value* service = body.isMap() ? body.get("service") : nullptr; service && service->isText()) {
        logged.service = service->asText();
      }
      if (const Value* query = body.isMap() ? body.get("query") : nullptr) logged.query = jsonEncode(*query);
    } catch (const std::exception&) {
    }
  }
  s->requests.push_back(logged);
  if (s->silent) {
    Future<void> gone = s->gone.future();
    co_await gone;
    HttpServerResponse none;
    none.closeWithoutAnswer = true;
    co_return none;
  }
  if (req.method != "POST") co_return respond(404, "not found", "text/plain");
  if (req.path == "/lookup") co_return lookupAnswer(*s, logged.service);
  if (req.path == "/submit") co_return respond(s->submitAnswer.status, s->submitAnswer.body);
  co_return respond(404, "not found", "text/plain");
}

}  // namespace

FakeOverlayHost::FakeOverlayHost() : server_(HttpServer::start(testServerTls())), state_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = state_;
  server_->routeOtherwise([weak](HttpServerRequest req) -> Future<HttpServerResponse> {
    auto s = weak.lock();
    if (!s) return makeReadyFuture(respond(503, "", "text/plain"));
    return handle(s, std::move(req));
  });
}

FakeOverlayHost::~FakeOverlayHost() {
  if (!state_->gone.isCompleted()) state_->gone.complete();
}

std::string FakeOverlayHost::baseUrl() const { return server_->baseUrl(); }

void FakeOverlayHost::outputs(const std::string& service, std::vector<OverlayHostOutput> outputs) {
  state_->lookupAnswers.erase(service);
  state_->outputs[service] = std::move(outputs);
}

void FakeOverlayHost::answerLookup(const std::string& service, int status, std::string body) {
  state_->lookupAnswers[service] = State::RawAnswer{status, std::move(body)};
}

void FakeOverlayHost::answerSubmit(int status, std::string body) {
  state_->submitAnswer = State::RawAnswer{status, std::move(body)};
}

void FakeOverlayHost::neverAnswer() { state_->silent = true; }

const std::vector<OverlayHostRequest>& FakeOverlayHost::requests() const { return state_->requests; }

std::size_t FakeOverlayHost::lookups(const std::string& service) const {
  return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                [&service](const OverlayHostRequest& r) {
                                                  return r.path == "/lookup" && r.service == service;
                                                }));
}

std::size_t FakeOverlayHost::submissions() const {
  return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                [](const OverlayHostRequest& r) { return r.path == "/submit"; }));
}

bsv::Script FakeOverlayHost::tokenScript(const std::vector<std::string>& fields) {
  bsv::Script script;
  script.addData(hexDecode(kTokenKeyHex));
  script.addOpcode(bsv::Opcode::OP_CHECKSIG);
  for (const std::string& field : fields) {
    script.addData(bsv::ByteView(reinterpret_cast<const std::uint8_t*>(field.data()), field.size()));
  }
  for (std::size_t i = 0; i < fields.size() / 2; ++i) script.addOpcode(bsv::Opcode::OP_2DROP);
  if (fields.size() % 2 == 1) script.addOpcode(bsv::Opcode::OP_DROP);
  return script;
}

bsv::Script FakeOverlayHost::advertisement(const std::string& protocol, const std::string& domain,
                                           const std::string& topicOrService) {
  const bsv::Bytes key = hexDecode(kTokenKeyHex);
  return tokenScript({protocol, std::string(key.begin(), key.end()), domain, topicOrService});
}

bsv::Transaction FakeOverlayHost::transactionWith(const std::vector<bsv::Script>& lockingScripts, std::uint32_t salt) {
  bsv::Transaction tx;
  bsv::TxInput in;
  in.prevout.txid.fill(0x5a);
  in.prevout.index = salt;
  in.unlockingScript.addData(bsv::Bytes{0x01});
  tx.inputs.push_back(in);
  for (const bsv::Script& script : lockingScripts) tx.outputs.push_back(bsv::TxOutput{1, script});
  return tx;
}

bsv::Bytes FakeOverlayHost::package(const bsv::Transaction& tx, bool atomic,
                                    const std::vector<bsv::Transaction>& parents) {
  std::vector<bsv::Bytes> transactions;
  for (const bsv::Transaction& parent : parents) transactions.push_back(parent.serialize());
  transactions.push_back(tx.serialize());
  const std::size_t count = transactions.size();
  wallet::BEEF beef = wallet::BEEF::create({}, std::move(transactions), std::vector<bool>(count, false), {});
  return atomic ? wallet::Brc95::wrap(beef, tx.txid()) : beef.serialize();
}

OverlayHostOutput FakeOverlayHost::advertisementOutput(const std::string& protocol, const std::string& domain,
                                                       const std::string& topicOrService, std::uint32_t salt) {
  const bsv::Transaction tx = transactionWith({advertisement(protocol, domain, topicOrService)}, salt);
  return OverlayHostOutput{package(tx), 0};
}

}  // namespace qm::testing
