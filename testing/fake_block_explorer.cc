#include "testing/fake_block_explorer.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/bitcoin/keys.h"
#include "platform/value/json.h"
#include "platform/value/value.h"
#include "testing/regtest_chain.h"

namespace qm::testing {

struct FakeBlockExplorer::State {
  const RegtestChain* chain = nullptr;
  std::vector<bsv::Transaction> mempool;
  std::map<std::string, std::string> lies;
  TscProofShape proofShape = TscProofShape::object;
  bool unspentBare = false;
  bool unspentScripts = false;
  std::map<std::string, std::vector<ExplorerHistoryEntry>> histories;
  std::function<std::string(std::size_t)> tokenOf = [](std::size_t offset) {
    return "page-" + std::to_string(offset);
  };
  std::map<ExplorerRoute, std::vector<ExplorerAnswer>> scripts;
  std::map<ExplorerRoute, std::shared_ptr<Completer<void>>> held;
  std::vector<ExplorerRequest> requests;
  std::optional<double> exchangeRate;
  bool down = false;
};

namespace fake_explorer_detail {

using StatePtr = std::shared_ptr<FakeBlockExplorer::State>;

// A transaction the explorer knows: mined at a height, or unmined.
struct Known {
  const bsv::Transaction* tx = nullptr;
  std::optional<std::int64_t> height;
};

struct Spend {
  std::string txid;
  std::int64_t vin = 0;
  bool confirmed = false;
};

// What the chain and the fake's mempool hold now: every transaction by
// txid, in chain order (mined by height and position, then unmined), and
// the spender of every spent output.
struct Index {
  std::vector<std::pair<std::string, Known>> ordered;
  std::unordered_map<std::string, Known> byTxid;
  std::map<std::string, Spend> spentBy;  // "<txid>:<vout>"

  explicit Index(const FakeBlockExplorer::State& s) {
    const RegtestChain& chain = *s.chain;
    for (std::int64_t h = 1; h <= chain.tipHeight(); ++h) {
      for (const bsv::Transaction& tx : chain.at(h).transactions) add(tx, h);
    }
    for (const bsv::Transaction& tx : chain.mempool()) add(tx, std::nullopt);
    for (const bsv::Transaction& tx : s.mempool) add(tx, std::nullopt);
  }

  void add(const bsv::Transaction& tx, std::optional<std::int64_t> height) {
    const std::string txid = tx.txid();
    if (byTxid.contains(txid)) return;
    Known k{&tx, height};
    byTxid.emplace(txid, k);
    ordered.emplace_back(txid, k);
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
      const bsv::OutPoint& prev = tx.inputs[i].prevout;
      const std::string key = prev.txidHex() + ":" + std::to_string(prev.index);
      auto it = spentBy.find(key);
      // A mined spender wins over an unmined one of the same output.
      if (it == spentBy.end() || (!it->second.confirmed && height)) {
        spentBy[key] = Spend{txid, static_cast<std::int64_t>(i), height.has_value()};
      }
    }
  }

  const Known* find(const std::string& txid) const {
    auto it = byTxid.find(txid);
    return it == byTxid.end() ? nullptr : &it->second;
  }
};

std::optional<std::string> addressOf(const bsv::TxOutput& output) {
  auto a = bsv::addressOfScript(output.lockingScript, bsv::Network::testnet);
  if (!a) return std::nullopt;
  return a->toString();
}

HttpServerResponse answer(int status, std::string body) {
  HttpServerResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpServerResponse json(const Value& body) {
  HttpServerResponse r = answer(200, jsonEncode(body));
  r.headers.add("Content-Type", "application/json");
  return r;
}

HttpServerResponse notFound() { return answer(404, "Not Found"); }

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

ExplorerRoute routeOf(const std::vector<std::string>& p) {
  if (p.size() == 3 && p[0] == "tx" && p[1] == "hash") return ExplorerRoute::details;
  if (p.size() == 3 && p[0] == "tx" && p[2] == "hex") return ExplorerRoute::rawTx;
  if (p.size() == 4 && p[0] == "tx" && p[2] == "proof" && p[3] == "tsc") return ExplorerRoute::proof;
  if (p.size() == 4 && p[0] == "tx" && p[3] == "spent") return ExplorerRoute::spent;
  if (p.size() == 4 && p[0] == "address" && p[2] == "unspent" && p[3] == "all") return ExplorerRoute::unspent;
  if (p.size() == 4 && p[0] == "address" && p[2] == "confirmed" && p[3] == "history") return ExplorerRoute::history;
  if (p.size() == 1 && p[0] == "exchangerate") return ExplorerRoute::exchangeRate;
  if (p.size() == 2 && p[0] == "chain" && p[1] == "info") return ExplorerRoute::chainInfo;
  return ExplorerRoute::unknown;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else if (text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> queryOf(const std::optional<std::string>& query) {
  std::map<std::string, std::string> out;
  if (!query) return out;
  std::size_t start = 0;
  while (start <= query->size()) {
    std::size_t end = query->find('&', start);
    if (end == std::string::npos) end = query->size();
    const std::string pair = query->substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos) {
      out[percentDecode(pair)] = "";
    } else {
      out[percentDecode(pair.substr(0, eq))] = percentDecode(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return out;
}

Value proofOf(const FakeBlockExplorer::State& s, const std::string& txid, std::int64_t height) {
  const RegtestChain& chain = *s.chain;
  ValueList nodes;
  for (const auto& node : chain.merklePath(txid)) {
    nodes.push_back(node ? Value(bsv::hashToDisplayHex(*node)) : Value("*"));
  }
  const Value nodeList = Value::list(std::move(nodes));
  const std::string root = bsv::hashToDisplayHex(chain.at(height).header.merkleRoot.bytes());
  const std::int64_t index = chain.indexInBlock(txid);
  const Value object = Value::map({{"index", index}, {"txOrId", txid}, {"target", root}, {"nodes", nodeList}});
  switch (s.proofShape) {
    case TscProofShape::object:
      return object;
    case TscProofShape::listOfObject:
      return Value::list({object});
    case TscProofShape::hashAndMerkleroot:
      return Value::map({{"index", index}, {"hash", txid}, {"merkleroot", root}, {"nodes", nodeList}});
    case TscProofShape::positional:
      return Value::list({Value(txid), Value(root), nodeList, Value(index)});
  }
  return object;
}

HttpServerResponse rawTx(const FakeBlockExplorer::State& s, const Index& index, const std::string& txid) {
  if (auto lie = s.lies.find(txid); lie != s.lies.end()) return answer(200, lie->second);
  const Known* k = index.find(txid);
  return k ? answer(200, k->tx->toHex()) : notFound();
}

HttpServerResponse proof(const FakeBlockExplorer::State& s, const Index& index, const std::string& txid) {
  const Known* k = index.find(txid);
  if (k == nullptr) return notFound();
  if (!k->height) return answer(200, "null");
  return json(proofOf(s, txid, *k->height));
}

HttpServerResponse details(const FakeBlockExplorer::State& s, const Index& index, const std::string& txid) {
  const Known* k = index.find(txid);
  if (k == nullptr) return notFound();
  ValueMapBuilder b;
  b.set("txid", txid).set("hash", txid).set("size", static_cast<std::int64_t>(k->tx->serializedSize()));
  if (k->height) {
    b.set("blockhash", s.chain->at(*k->height).hash);
    b.set("blockheight", *k->height);
    b.set("confirmations", s.chain->tipHeight() - *k->height + 1);
  }
  return json(std::move(b).buildValue());
}

HttpServerResponse unspent(const FakeBlockExplorer::State& s, const Index& index, const std::string& address) {
  ValueList entries;
  for (const auto& [txid, k] : index.ordered) {
    for (std::size_t vout = 0; vout < k.tx->outputs.size(); ++vout) {
      const bsv::TxOutput& output = k.tx->outputs[vout];
      if (addressOf(output) != address) continue;
      auto spend = index.spentBy.find(txid + ":" + std::to_string(vout));
      if (spend != index.spentBy.end() && spend->second.confirmed) continue;
      ValueMapBuilder b;
      b.set("height", k.height.value_or(0))
          .set("tx_pos", static_cast<std::int64_t>(vout))
          .set("tx_hash", txid)
          .set("value", static_cast<std::int64_t>(output.satoshis))
          .set("isSpentInMempoolTx", spend != index.spentBy.end())
          .set("status", k.height ? "confirmed" : "unconfirmed");
      if (s.unspentScripts) b.set("hex", output.lockingScript.toHex());
      entries.push_back(std::move(b).buildValue());
    }
  }
  Value list = Value::list(std::move(entries));
  if (s.unspentBare) return json(list);
  return json(Value::map({{"address", address}, {"script", ""}, {"result", list}, {"error", ""}}));
}

std::vector<ExplorerHistoryEntry> historyOf(const FakeBlockExplorer::State& s, const Index& index,
                                            const std::string& address) {
  if (auto set = s.histories.find(address); set != s.histories.end()) return set->second;
  std::vector<ExplorerHistoryEntry> out;
  for (const auto& [txid, k] : index.ordered) {
    if (!k.height) continue;
    bool touches = std::any_of(k.tx->outputs.begin(), k.tx->outputs.end(),
                               [&](const bsv::TxOutput& o) { return addressOf(o) == address; });
    for (const bsv::TxInput& in : k.tx->inputs) {
      if (touches) break;
      const Known* parent = index.find(in.prevout.txidHex());
      if (parent != nullptr && in.prevout.index < parent->tx->outputs.size()) {
        touches = addressOf(parent->tx->outputs[in.prevout.index]) == address;
      }
    }
    if (touches) out.push_back(ExplorerHistoryEntry{txid, k.height});
  }
  return out;
}

HttpServerResponse history(const FakeBlockExplorer::State& s, const Index& index, const std::string& address,
                           const std::optional<std::string>& query) {
  const auto params = queryOf(query);
  std::size_t limit = 1000;
  if (auto l = params.find("limit"); l != params.end()) limit = std::max<std::size_t>(1, std::stoul(l->second));
  const std::vector<ExplorerHistoryEntry> all = historyOf(s, index, address);
  std::size_t offset = 0;
  if (auto t = params.find("token"); t != params.end()) {
    // The token names the page it starts; find the offset that gives it.
    bool found = false;
    for (std::size_t o = 0; o <= all.size() && !found; o += limit) {
      if (s.tokenOf(o) == t->second) {
        offset = o;
        found = true;
      }
    }
    if (!found) return answer(400, "Unknown token");
  }
  ValueList result;
  for (std::size_t i = offset; i < all.size() && i < offset + limit; ++i) {
    ValueMapBuilder b;
    b.set("tx_hash", all[i].txid);
    if (all[i].height) b.set("height", *all[i].height);
    result.push_back(std::move(b).buildValue());
  }
  const std::string next = offset + limit < all.size() ? s.tokenOf(offset + limit) : "";
  return json(Value::map(
      {{"address", address}, {"script", ""}, {"result", Value::list(std::move(result))}, {"error", ""}, {"token", next}}));
}

HttpServerResponse spent(const Index& index, const std::string& txid, const std::string& vout) {
  auto spend = index.spentBy.find(txid + ":" + vout);
  if (spend == index.spentBy.end()) return notFound();
  return json(Value::map({{"txid", spend->second.txid},
                          {"vin", spend->second.vin},
                          {"status", spend->second.confirmed ? "confirmed" : "unconfirmed"}}));
}

HttpServerResponse exchangeRate(const FakeBlockExplorer::State& s) {
  if (!s.exchangeRate) return notFound();
  return json(Value::map({{"currency", "USD"}, {"rate", *s.exchangeRate}, {"time", std::int64_t{1700000000}}}));
}

HttpServerResponse chainInfo(const FakeBlockExplorer::State& s) {
  const RegtestBlock& tip = s.chain->tip();
  return json(Value::map(
      {{"chain", "test"}, {"blocks", tip.height}, {"headers", tip.height}, {"bestblockhash", tip.hash}}));
}

Future<HttpServerResponse> handle(StatePtr s, HttpServerRequest req) {
  std::vector<std::string> parts = split(req.path);
  std::optional<std::string> network;
  if (parts.size() > 3 && parts[0] == "v1" && parts[1] == "bsv" && (parts[2] == "main" || parts[2] == "test")) {
    network = parts[2];
    parts.erase(parts.begin(), parts.begin() + 3);
  }
  const ExplorerRoute route = req.method == "GET" ? routeOf(parts) : ExplorerRoute::unknown;
  s->requests.push_back(
      ExplorerRequest{route, req.target, req.path, req.query, EventLoop::currentOrThrow().now(), network});
  if (s->down) {
    HttpServerResponse gone;
    gone.closeWithoutAnswer = true;
    co_return gone;
  }
  if (auto gate = s->held.find(route); gate != s->held.end()) {
    auto waiting = gate->second->future();
    co_await waiting;
  }
  if (auto scripted = s->scripts.find(route); scripted != s->scripts.end() && !scripted->second.empty()) {
    ExplorerAnswer a = scripted->second.front();
    scripted->second.erase(scripted->second.begin());
    HttpServerResponse r = answer(a.status, a.body);
    r.closeWithoutAnswer = a.closeWithoutAnswer;
    co_return r;
  }
  const Index index(*s);
  switch (route) {
    case ExplorerRoute::rawTx:
      co_return rawTx(*s, index, parts[1]);
    case ExplorerRoute::proof:
      co_return proof(*s, index, parts[1]);
    case ExplorerRoute::details:
      co_return details(*s, index, parts[2]);
    case ExplorerRoute::unspent:
      co_return unspent(*s, index, parts[1]);
    case ExplorerRoute::history:
      co_return history(*s, index, parts[1], req.query);
    case ExplorerRoute::spent:
      co_return spent(index, parts[1], parts[2]);
    case ExplorerRoute::exchangeRate:
      co_return exchangeRate(*s);
    case ExplorerRoute::chainInfo:
      co_return chainInfo(*s);
    case ExplorerRoute::unknown:
      break;
  }
  co_return notFound();
}

}  // namespace fake_explorer_detail

FakeBlockExplorer::FakeBlockExplorer(const RegtestChain& chain)
    : server_(HttpServer::start()), state_(std::make_shared<State>()) {
  state_->chain = &chain;
  std::weak_ptr<State> weak = state_;
  server_->routeOtherwise([weak](HttpServerRequest req) -> Future<HttpServerResponse> {
    auto s = weak.lock();
    if (!s) return makeReadyFuture(fake_explorer_detail::answer(503, ""));
    return fake_explorer_detail::handle(s, std::move(req));
  });
}

FakeBlockExplorer::~FakeBlockExplorer() {
  // Let held handlers finish so their frames are not left waiting.
  for (auto& [route, gate] : state_->held) {
    if (!gate->isCompleted()) gate->complete();
  }
}

std::string FakeBlockExplorer::baseUrl() const { return server_->baseUrl(); }

void FakeBlockExplorer::addToMempool(const bsv::Transaction& tx) { state_->mempool.push_back(tx); }
void FakeBlockExplorer::lie(const std::string& txid, std::string rawHex) { state_->lies[txid] = std::move(rawHex); }
void FakeBlockExplorer::setProofShape(TscProofShape shape) { state_->proofShape = shape; }
void FakeBlockExplorer::setUnspentBare(bool bare) { state_->unspentBare = bare; }
void FakeBlockExplorer::setUnspentScripts(bool withScripts) { state_->unspentScripts = withScripts; }
void FakeBlockExplorer::setExchangeRate(std::optional<double> rate) { state_->exchangeRate = rate; }

void FakeBlockExplorer::setHistory(const std::string& address, std::vector<ExplorerHistoryEntry> entries) {
  state_->histories[address] = std::move(entries);
}

void FakeBlockExplorer::setTokenOf(std::function<std::string(std::size_t offset)> tokenOf) {
  state_->tokenOf = std::move(tokenOf);
}

void FakeBlockExplorer::script(ExplorerRoute route, std::vector<ExplorerAnswer> answers) {
  auto& queue = state_->scripts[route];
  queue.insert(queue.end(), answers.begin(), answers.end());
}

void FakeBlockExplorer::setDown(bool down) { state_->down = down; }

void FakeBlockExplorer::hold(ExplorerRoute route) { state_->held[route] = std::make_shared<Completer<void>>(); }

void FakeBlockExplorer::release(ExplorerRoute route) {
  auto it = state_->held.find(route);
  if (it == state_->held.end()) return;
  auto gate = it->second;
  state_->held.erase(it);
  gate->complete();
}

const std::vector<ExplorerRequest>& FakeBlockExplorer::requests() const { return state_->requests; }

std::size_t FakeBlockExplorer::count(ExplorerRoute route) const {
  return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                [route](const ExplorerRequest& r) { return r.route == route; }));
}

void FakeBlockExplorer::clearRequests() { state_->requests.clear(); }

}  // namespace qm::testing
