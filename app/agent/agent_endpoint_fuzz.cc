// The agent endpoint from an agent's side: requests whose head the input
// builds (the method, the path, the header fields, Host and Origin among
// them, the bearer token of a reading, a preparing or a paying agent or an
// unknown one, the protocol version, fields given twice) and whose body is
// raw text or JSON-RPC built from the input: single messages and batches of
// initialize, ping, tools/list and tools/call of every tool, or of other
// methods, with ids and params of any kind and tool arguments under each
// tool's own argument names holding values of any JSON kind, numbers past
// every double among them. The real tools answer, over a scripted wallet
// environment and stores in a scratch database kept for the whole run.
//
// Every request is answered, with no error escaping, with one of the
// endpoint's statuses; a refused head runs no tool; a 200 answer is JSON-RPC
// 2.0 (a map, or a list for a batch, each naming its id), and the answer of
// a tool call carries its content and whether it is an error.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/agent_call_log.h"
#include "app/agent/agent_tool_spec.h"
#include "app/agent/agent_tools_test_support.h"
#include "app/agent/mcp_protocol.h"
#include "platform/log/errors.h"
#include "platform/net/http_server.h"
#include "platform/net/net_errors.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"
#include "testing/removed_at_exit.h"

namespace {

using namespace qm;
using namespace qm::app;
using namespace qm::app::agent;

class FuzzBody final : public net::HttpRequestBody {
 public:
  explicit FuzzBody(std::string text) : text_(std::move(text)) {}
  Future<std::string> read(std::size_t limit) override {
    if (text_.size() > limit) {
      return makeFailedFuture<std::string>(
          std::make_exception_ptr(net::HttpError(net::HttpError::Kind::bodyTooLarge, "too large")));
    }
    return makeReadyFuture(text_);
  }

 private:
  std::string text_;
};

struct World {
  agent_tools_test_support::ToolsFixture fixture;
  std::vector<std::pair<std::string, std::vector<std::string>>> toolArguments;
  std::unique_ptr<McpProtocol> protocol;

  World() {
    // Kept for the whole run, its configuration database too: libFuzzer
    // ends a target it stops (an interrupt, a time-out, a memory limit) with
    // _Exit, past the exit handlers that would remove the folder.
    qm::testing::removeWhenProcessEnds(fixture.folder());
    for (const AgentToolSpec& spec : agentToolSpecs()) {
      std::vector<std::string> names;
      const Value schema = jsonDecode(spec.inputSchema);
      if (const Value* properties = schema.get("properties"); properties != nullptr && properties->isMap()) {
        for (const auto& [name, value] : properties->asMap()) names.push_back(name);
      }
      toolArguments.emplace_back(std::string(spec.name), std::move(names));
    }
    McpProtocol::Options options;
    options.authenticate = [](std::string token) -> Future<std::optional<AgentClient>> {
      if (token == "k-read") return makeReadyFuture(std::optional<AgentClient>(AgentClient{"c-read", "Reader", AgentAccess::read}));
      if (token == "k-prepare") {
        return makeReadyFuture(std::optional<AgentClient>(AgentClient{"c-prep", "Preparer", AgentAccess::prepare}));
      }
      if (token == "k-pay") return makeReadyFuture(std::optional<AgentClient>(AgentClient{"c-pay", "Payer", AgentAccess::pay}));
      return makeReadyFuture(std::optional<AgentClient>());
    };
    auto tools = fixture.tools;
    options.callTool = [tools](AgentClient client, std::string name, Value arguments) {
      return tools->call(std::move(client), std::move(name), std::move(arguments));
    };
    options.network = [] { return std::optional<std::string>("regtest"); };
    protocol = std::make_unique<McpProtocol>(std::move(options));
    fixture.env->contactList.push_back(::qm::testing::FakeAgentEnvironment::contactOf("Bob", "12D3KooWBob"));
    fixture.env->peerId = "12D3KooWSelf";
  }
};

World& world() {
  static World* w = new World;
  return *w;
}

// A JSON text of any kind, some of it past what a double holds.
std::string anyJson(qm::testing::FuzzReader& in, int depth = 0) {
  switch (in.choice(depth > 2 ? 9 : 11)) {
    case 0:
      return "null";
    case 1:
      return in.choice(2) == 0 ? "true" : "false";
    case 2:
      return std::to_string(static_cast<std::int64_t>(in.u16()) * (in.choice(2) == 0 ? 1 : 1000) - 500);
    case 3:
      return in.choice(2) == 0 ? "1e400" : "-1e400";
    case 4:
      return std::to_string(in.u16()) + ".5";
    case 5:
      return "9223372036854775807";
    case 6:
      return "99999999999999999999";
    case 7:
      return jsonEncode(Value(in.utf8(60)));
    case 8:
      return jsonEncode(Value(std::string(in.choice(3) == 0 ? 5000 : 20, 'x')));
    case 9: {
      std::string out = "[";
      for (std::size_t n = in.choice(3); n > 0; --n) out += anyJson(in, depth + 1) + (n > 1 ? "," : "");
      return out + "]";
    }
    default: {
      std::string out = "{";
      for (std::size_t n = in.choice(3); n > 0; --n) {
        out += jsonEncode(Value(in.utf8(8))) + ":" + anyJson(in, depth + 1) + (n > 1 ? "," : "");
      }
      return out + "}";
    }
  }
}

std::string message(qm::testing::FuzzReader& in, World& w) {
  std::string out = "{\"jsonrpc\":\"2.0\"";
  if (in.choice(6) != 0) out += ",\"id\":" + (in.choice(3) == 0 ? anyJson(in, 2) : std::to_string(in.u16()));
  const std::size_t method = in.choice(7);
  const char* methods[] = {"initialize", "ping", "tools/list", "tools/call", "tools/call", "notifications/initialized"};
  if (method < 6) {
    out += std::string(",\"method\":\"") + methods[method] + "\"";
  } else {
    out += ",\"method\":" + anyJson(in, 2);
  }
  if (method == 3 || method == 4) {
    const std::size_t tool = in.choice(w.toolArguments.size() + 1);
    const std::string name = tool < w.toolArguments.size() ? w.toolArguments[tool].first : in.utf8(12);
    std::string args = "{";
    if (tool < w.toolArguments.size()) {
      bool first = true;
      for (const std::string& key : w.toolArguments[tool].second) {
        if (in.choice(3) == 0) continue;
        args += std::string(first ? "" : ",") + jsonEncode(Value(key)) + ":" + anyJson(in, 1);
        first = false;
      }
    }
    args += "}";
    out += ",\"params\":{\"name\":" + jsonEncode(Value(name)) + ",\"arguments\":" +
           (in.choice(8) == 0 ? anyJson(in, 2) : args) + "}";
  } else if (method == 0) {
    out += ",\"params\":{\"protocolVersion\":" + (in.choice(2) == 0 ? std::string("\"2025-06-18\"") : anyJson(in, 2)) +
           ",\"clientInfo\":{\"name\":" + anyJson(in, 2) + "}}";
  } else if (in.choice(3) == 0) {
    out += ",\"params\":" + anyJson(in, 1);
  }
  return out + "}";
}

net::HttpRequestHead head(qm::testing::FuzzReader& in) {
  net::HttpRequestHead h;
  const std::size_t method = in.choice(8);
  h.method = method == 0 ? "GET" : method == 1 ? "OPTIONS" : method == 2 ? in.utf8(6) : "POST";
  const std::size_t path = in.choice(8);
  h.target = path == 0 ? "/" : path == 1 ? "/mcp?x=1" : path == 2 ? in.utf8(10) : "/mcp";
  h.path = h.target.substr(0, h.target.find('?'));
  const char* tokens[] = {"k-read", "k-prepare", "k-pay", "k-pay", "k-unknown", ""};
  if (in.choice(8) != 0) {
    const std::size_t t = in.choice(6);
    h.headers.add(in.choice(6) == 0 ? "authorization" : "Authorization",
                  (in.choice(6) == 0 ? "bearer " : "Bearer ") + std::string(tokens[t]));
  }
  for (std::size_t n = in.choice(5); n > 0; --n) {
    switch (in.choice(7)) {
      case 0:
        h.headers.add("Host", in.choice(3) == 0 ? in.utf8(20) : "127.0.0.1:3090");
        break;
      case 1:
        h.headers.add("Origin", in.choice(2) == 0 ? "http://localhost:5173" : in.utf8(30));
        break;
      case 2:
        h.headers.add("MCP-Protocol-Version", in.choice(2) == 0 ? "2025-06-18" : in.utf8(12));
        break;
      case 3:
        h.headers.add("Authorization", "Bearer " + in.utf8(8));
        break;
      case 4:
        h.headers.add("Content-Type", "application/json");
        break;
      default:
        h.headers.add(in.utf8(10), in.utf8(10));
        break;
    }
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  if (size > 1 << 14) return 0;
  World& w = world();
  qm::testing::FuzzReader in(data, size);
  net::HttpRequestHead h = head(in);
  std::string body;
  switch (in.choice(6)) {
    case 0:
      body = in.restText();
      break;
    case 1: {
      body = "[";
      for (std::size_t n = in.choice(5); n > 0; --n) body += message(in, w) + (n > 1 ? "," : "");
      body += "]";
      break;
    }
    case 2:
      if (in.choice(4) == 0) {
        body = std::string(McpProtocol::kMaxBodyBytes + 1, ' ');
        break;
      }
      [[fallthrough]];
    default:
      body = message(in, w);
      break;
  }
  const std::int64_t callsBefore = AgentCallLog::changes().value();
  Future<McpHttpResponse> serving = w.protocol->serve(std::move(h), std::make_shared<FuzzBody>(body));
  const McpHttpResponse answer = w.fixture.run(serving);
  const int s = answer.status;
  QM_FUZZ_CHECK(s == 200 || s == 202 || s == 400 || s == 401 || s == 403 || s == 404 || s == 405 || s == 413);
  if (s != 200 && s != 202) QM_FUZZ_CHECK(AgentCallLog::changes().value() == callsBefore);
  if (s == 200) {
    QM_FUZZ_CHECK(answer.body.has_value());
    const Value decoded = jsonDecode(*answer.body);
    const ValueList answers = decoded.isList() ? decoded.asList() : ValueList{decoded};
    for (const Value& a : answers) {
      QM_FUZZ_CHECK(a.isMap());
      const Value* version = a.get("jsonrpc");
      QM_FUZZ_CHECK(version != nullptr && version->isText() && version->asText() == "2.0");
      QM_FUZZ_CHECK(a.get("id") != nullptr);
      const Value* result = a.get("result");
      const Value* error = a.get("error");
      QM_FUZZ_CHECK((result != nullptr) != (error != nullptr));
      if (result != nullptr && result->isMap() && result->get("content") != nullptr) {
        QM_FUZZ_CHECK(result->get("content")->isList());
        const Value* isError = result->get("isError");
        QM_FUZZ_CHECK(isError != nullptr && isError->isBool());
      }
    }
  }
  return 0;
}
