/*
 * Runs a loopback HTTP server that answers transaction submissions, status requests and policy
 * requests from scripts. A handler records and counts its request, waits while its route is held,
 * and only then works out the answer, so it sees the state as it is on release. Submissions claim
 * the outpoints they spend, and a later transaction spending one of them is answered as a double
 * spend. The state is shared with running handlers, while the registered routes refer to it
 * weakly.
 */
#include "testing/fake_arc_server.h"

#include <utility>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/hashes.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "testing/regtest_chain.h"

namespace qm::testing {

struct FakeArcServer::State {
  std::map<std::string, std::vector<ArcScriptedAnswer>> scripts;
  // The position in each txid's script; it keeps growing past the last answer.
  std::map<std::string, std::size_t> nextAnswer;
  std::map<std::string, std::string> spentBy;  // outpoint -> txid
  std::vector<ArcSubmission> submissions;
  std::vector<HttpServerRequest> requests;
  std::map<ArcRoute, std::size_t> counts;
  // A route is held exactly while it has an entry here.
  std::map<ArcRoute, std::shared_ptr<Completer<void>>> held;
  Value satoshis = Value(std::int64_t{1});
  Value bytes = Value(std::int64_t{1000});
  bool nested = true;
  // When set, sent in place of the policy built from the fields above.
  std::optional<std::pair<int, std::string>> policyBody;
  HttpServer* server = nullptr;  // owned by the fake, which outlives its requests
  std::map<std::string, bool> statusRoutes;
};

namespace {

Future<HttpServerResponse> unavailable() {
  HttpServerResponse r;
  r.status = 503;
  return makeReadyFuture(std::move(r));
}

// Stands right after the 4-byte version in Extended Format. A raw transaction has its input count
// there, and a count of zero is no real transaction, so the two forms can be told apart.
const std::uint8_t kEfMarker[6] = {0, 0, 0, 0, 0, 0xEF};

struct ParsedSubmission {
  std::string txid;
  std::vector<std::string> outpoints;
  bool extendedFormat = false;
};

// Reads a raw or Extended Format transaction: the txid of its raw form and
// the outpoints it spends.
ParsedSubmission parseSubmission(const bsv::Bytes& bytes) {
  ParsedSubmission out;
  // More than 10 bytes means the version and the whole marker are there to compare.
  out.extendedFormat = bytes.size() > 10 && std::equal(kEfMarker, kEfMarker + 6, bytes.begin() + 4);
  bsv::ByteReader reader(bytes);
  bsv::ByteWriter raw;
  // The raw form is written out as the input is read, leaving out what Extended Format adds, so a
  // transaction gets the same txid in either form.
  raw.writeU32(reader.readU32());
  if (out.extendedFormat) reader.readView(6);
  // 41 bytes is the smallest input: a 32-byte hash, a 4-byte index, a one-byte script length and a
  // 4-byte sequence.
  std::size_t inputs = reader.readCount(41, "inputs");
  raw.writeVarInt(inputs);
  for (std::size_t i = 0; i < inputs; ++i) {
    bsv::Hash256 prev = reader.readHash();
    std::uint32_t index = reader.readU32();
    out.outpoints.push_back(bsv::hashToDisplayHex(prev) + ":" + std::to_string(index));
    raw.writeBytes(prev);
    raw.writeU32(index);
    std::size_t scriptLength = reader.readCount(1, "script");
    raw.writeVarInt(scriptLength);
    raw.writeBytes(reader.readView(scriptLength));
    raw.writeU32(reader.readU32());
    // The amount and locking script of the spent output are read only to move past them.
    if (out.extendedFormat) {
      reader.readU64();
      std::size_t lockLength = reader.readCount(1, "locking script");
      reader.readView(lockLength);
    }
  }
  // Outputs and lock time are the same in both forms, so they are copied without being parsed.
  raw.writeBytes(reader.readView(reader.remaining()));
  out.txid = bsv::hashToDisplayHex(bsv::doubleSha256(raw.bytes()));
  return out;
}

// Absent fields are left out, not sent as null, and the fixed time stamp keeps answers the same
// from run to run.
Value answerJson(const std::string& txid, const ArcScriptedAnswer& a) {
  ValueMapBuilder m;
  m.set("txid", Value(txid));
  m.set("txStatus", Value(a.txStatus));
  if (a.extraInfo) m.set("extraInfo", Value(*a.extraInfo));
  if (a.blockHeight) m.set("blockHeight", Value(*a.blockHeight));
  if (a.blockHash) m.set("blockHash", Value(*a.blockHash));
  if (a.merklePath) m.set("merklePath", Value(*a.merklePath));
  if (a.competingTxs) {
    ValueList items;
    for (const auto& t : *a.competingTxs) items.push_back(Value(t));
    m.set("competingTxs", Value(std::move(items)));
  }
  m.set("timestamp", Value("2026-01-01T00:00:00Z"));
  return std::move(m).buildValue();
}

HttpServerResponse jsonAnswer(int status, const Value& body) {
  HttpServerResponse r;
  r.status = status;
  r.headers.add("Content-Type", "application/json");
  r.body = jsonEncode(body);
  return r;
}

HttpServerResponse scriptedResponse(const std::string& txid, const ArcScriptedAnswer& a) {
  // A scripted HTTP failure wins over the other fields, and its body goes out as it stands, with
  // no content type.
  if (a.httpFailure) {
    HttpServerResponse r;
    r.status = *a.httpFailure;
    r.body = a.failureBody;
    return r;
  }
  return jsonAnswer(200, answerJson(txid, a));
}

// The txid's next scripted answer, or none without a script.
std::optional<ArcScriptedAnswer> nextAnswer(FakeArcServer::State& s, const std::string& txid) {
  auto it = s.scripts.find(txid);
  if (it == s.scripts.end() || it->second.empty()) return std::nullopt;
  std::size_t& next = s.nextAnswer[txid];
  // The last answer repeats: a script of A and B gives A, B, B. Submissions and status requests
  // share the position, so after a submission took A the first status request gets B.
  const ArcScriptedAnswer& a = it->second[std::min(next, it->second.size() - 1)];
  ++next;
  return a;
}

Future<void> waitIfHeld(std::shared_ptr<FakeArcServer::State> s, ArcRoute route) {
  auto it = s->held.find(route);
  if (it == s->held.end()) co_return;
  // The future is taken before waiting, because release() erases the map entry and `it` must not
  // be used afterwards.
  auto gate = it->second->future();
  co_await gate;
}

Future<HttpServerResponse> handleStatus(std::shared_ptr<FakeArcServer::State> s, HttpServerRequest req);

// The loopback server routes exact paths, so each known txid gets its own
// status route; any other txid is answered 404 by the server.
void ensureStatusRoute(const std::shared_ptr<FakeArcServer::State>& s, const std::string& txid) {
  // The lookup adds a false entry for a new txid, so each txid's route is registered once however
  // often it is scripted or submitted.
  if (s->statusRoutes[txid]) return;
  s->statusRoutes[txid] = true;
  std::weak_ptr<FakeArcServer::State> weak = s;
  s->server->route("GET", "/tx/" + txid, [weak](HttpServerRequest req) {
    auto state = weak.lock();
    if (!state) return unavailable();
    return handleStatus(state, std::move(req));
  });
}

Future<HttpServerResponse> handleSubmit(std::shared_ptr<FakeArcServer::State> s, HttpServerRequest req) {
  s->requests.push_back(req);
  ++s->counts[ArcRoute::submit];
  auto held = waitIfHeld(s, ArcRoute::submit);
  co_await held;
  ParsedSubmission parsed;
  std::string rawTx;
  try {
    Value body = jsonDecode(req.body);
    rawTx = body.requireText("rawTx");
    parsed = parseSubmission(hexDecode(rawTx));
  } catch (const std::exception& e) {
    // A body that cannot be decoded is listed among the requests but not among the submissions.
    co_return jsonAnswer(400, Value::map({{"status", Value(400)}, {"detail", Value(std::string(e.what()))}}));
  }
  // Recorded before the double-spend check, so refused transactions are listed too.
  s->submissions.push_back(ArcSubmission{parsed.txid, rawTx, parsed.extendedFormat,
                                         req.headers.get("X-CallbackUrl"), req.headers.get("X-CallbackToken")});
  // All outpoints are checked before one is claimed, so a refused transaction claims nothing: if A
  // spent x:0, then B spending y:1 and x:0 is refused naming A, and y:1 stays free. The refusal
  // also uses up no scripted answer. Submitting the same transaction again is no conflict.
  for (const auto& outpoint : parsed.outpoints) {
    auto spent = s->spentBy.find(outpoint);
    if (spent != s->spentBy.end() && spent->second != parsed.txid) {
      co_return jsonAnswer(200, answerJson(parsed.txid, ArcScriptedAnswer::doubleSpend({spent->second})));
    }
  }
  // Claimed whatever the script answers next, even a failure.
  for (const auto& outpoint : parsed.outpoints) s->spentBy.emplace(outpoint, parsed.txid);
  ensureStatusRoute(s, parsed.txid);
  auto scripted = nextAnswer(*s, parsed.txid);
  if (!scripted) {
    // Known from now on: a later status request repeats this answer.
    s->scripts[parsed.txid] = {ArcScriptedAnswer::status("SEEN_ON_NETWORK")};
    s->nextAnswer[parsed.txid] = 1;
    scripted = s->scripts[parsed.txid].front();
  }
  co_return scriptedResponse(parsed.txid, *scripted);
}

Future<HttpServerResponse> handleStatus(std::shared_ptr<FakeArcServer::State> s, HttpServerRequest req) {
  s->requests.push_back(req);
  ++s->counts[ArcRoute::status];
  auto held = waitIfHeld(s, ArcRoute::status);
  co_await held;
  std::string txid = req.path.substr(std::string("/tx/").size());
  auto scripted = nextAnswer(*s, txid);
  // Reached when the txid was given an empty script, which registers the route but has no answer.
  if (!scripted) {
    co_return jsonAnswer(404, Value::map({{"status", Value(404)}, {"title", Value("Not found")}}));
  }
  co_return scriptedResponse(txid, *scripted);
}

Future<HttpServerResponse> handlePolicy(std::shared_ptr<FakeArcServer::State> s, HttpServerRequest req) {
  s->requests.push_back(req);
  ++s->counts[ArcRoute::policy];
  auto held = waitIfHeld(s, ArcRoute::policy);
  co_await held;
  if (s->policyBody) {
    HttpServerResponse r;
    r.status = s->policyBody->first;
    r.body = s->policyBody->second;
    co_return r;
  }
  // The fee parts are JSON values, not integers, so a test can send other types as well.
  Value fee = Value::map({{"satoshis", s->satoshis}, {"bytes", s->bytes}});
  Value limits = Value::map({{"maxscriptsizepolicy", Value(std::int64_t{100000000})}, {"miningFee", fee}});
  if (s->nested) co_return jsonAnswer(200, Value::map({{"policy", limits}, {"timestamp", Value("2026-01-01T00:00:00Z")}}));
  co_return jsonAnswer(200, limits);
}

}  // namespace

ArcScriptedAnswer ArcScriptedAnswer::mined(const RegtestChain& chain, const std::string& txid) {
  // A transaction the chain has not mined still gets the status MINED, but without height, block
  // hash or Merkle path.
  auto height = chain.minedHeight(txid);
  ArcScriptedAnswer a = status("MINED");
  if (height) {
    a.blockHeight = *height;
    a.blockHash = chain.at(*height).hash;
    a.merklePath = chain.bump(txid).toHex();
  }
  return a;
}

FakeArcServer::FakeArcServer() : server_(HttpServer::start()), state_(std::make_shared<State>()) {
  state_->server = server_.get();
  std::weak_ptr<State> weak = state_;
  server_->route("POST", "/tx", [weak](HttpServerRequest req) {
    auto s = weak.lock();
    if (!s) return unavailable();
    return handleSubmit(s, std::move(req));
  });
  server_->route("GET", "/policy", [weak](HttpServerRequest req) {
    auto s = weak.lock();
    if (!s) return unavailable();
    return handlePolicy(s, std::move(req));
  });
}

FakeArcServer::~FakeArcServer() {
  // Let held handlers finish so their frames are not left waiting.
  for (auto& [route, gate] : state_->held) {
    if (!gate->isCompleted()) gate->complete();
  }
}

std::string FakeArcServer::baseUrl() const { return server_->baseUrl(); }

// Replaces an earlier script and starts at its first answer. Status can be asked before a
// submission, since the route is made here; outpoints already claimed stay claimed.
void FakeArcServer::script(const std::string& txid, std::vector<ArcScriptedAnswer> answers) {
  state_->scripts[txid] = std::move(answers);
  state_->nextAnswer[txid] = 0;
  ensureStatusRoute(state_, txid);
}

void FakeArcServer::setPolicy(Value satoshis, Value bytes, bool nested) {
  state_->satoshis = std::move(satoshis);
  state_->bytes = std::move(bytes);
  state_->nested = nested;
  // Drops a body set by setPolicyBody(), which would otherwise still be sent.
  state_->policyBody.reset();
}

void FakeArcServer::setPolicyBody(int httpStatus, std::string body) {
  state_->policyBody = std::make_pair(httpStatus, std::move(body));
}

void FakeArcServer::hold(ArcRoute route) { state_->held[route] = std::make_shared<Completer<void>>(); }

void FakeArcServer::release(ArcRoute route) {
  auto it = state_->held.find(route);
  if (it == state_->held.end()) return;
  auto gate = it->second;
  // Erased before completing, so a handler that runs as a result finds the route open; `gate`
  // keeps the completer alive meanwhile.
  state_->held.erase(it);
  gate->complete();
}

const std::vector<ArcSubmission>& FakeArcServer::submissions() const { return state_->submissions; }
const std::vector<HttpServerRequest>& FakeArcServer::requests() const { return state_->requests; }

// Requests still waiting on a held route are included, so a test can tell that one has arrived
// before releasing it.
std::size_t FakeArcServer::count(ArcRoute route) const {
  auto it = state_->counts.find(route);
  return it == state_->counts.end() ? 0 : it->second;
}

// The outpoint is written as the display-order txid, a colon and the output index, as
// parseSubmission() builds it.
std::optional<std::string> FakeArcServer::spenderOf(const std::string& outpoint) const {
  auto it = state_->spentBy.find(outpoint);
  if (it == state_->spentBy.end()) return std::nullopt;
  return it->second;
}

}  // namespace qm::testing
