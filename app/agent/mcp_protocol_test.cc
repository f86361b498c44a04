#include "app/agent/mcp_protocol.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/net/http_server.h"
#include "platform/net/net_errors.h"
#include "platform/value/json.h"

namespace qm::app::agent {

// The folder of the committed tables, defined by the build (qm_path_constants).
extern const char* const kAgentTestdata;

namespace mcp_protocol_test {

constexpr const char* kToken = "qm_agt_valid";

// A body held in memory that records whether anyone read it.
class MemoryBody final : public net::HttpRequestBody {
 public:
  explicit MemoryBody(std::string text, int* reads) : text_(std::move(text)), reads_(reads) {}
  Future<std::string> read(std::size_t limit) override {
    ++*reads_;
    if (text_.size() > limit) {
      return makeFailedFuture<std::string>(
          std::make_exception_ptr(net::HttpError(net::HttpError::Kind::bodyTooLarge, "too large")));
    }
    return makeReadyFuture(text_);
  }

 private:
  std::string text_;
  int* reads_;
};

struct Head {
  std::string method = "POST";
  std::string target = "/mcp";
  std::vector<std::pair<std::string, std::string>> fields = {{"Host", "127.0.0.1:47321"},
                                                             {"Authorization", std::string("Bearer ") + kToken}};
};

Head withFields(std::vector<std::pair<std::string, std::string>> fields, std::string method = "POST") {
  Head h;
  h.fields = std::move(fields);
  h.method = std::move(method);
  return h;
}

std::string auth() { return std::string("Bearer ") + kToken; }

class McpProtocolTest : public ::testing::Test {
 protected:
  EventLoop loop{EventLoop::Options{.virtualClock = true}};
  int authenticated = 0;
  int seen = 0;
  int bodyReads = 0;
  std::vector<std::string> reportedNames;
  std::vector<std::pair<std::string, Value>> toolCalls;
  std::function<std::optional<std::string>()> network = [] { return std::optional<std::string>("mainnet"); };

  McpProtocol protocol() {
    McpProtocol::Options o;
    o.authenticate = [this](std::string token) {
      ++authenticated;
      std::optional<AgentClient> client;
      if (token == kToken) client = AgentClient{"client00001", "Agent", AgentAccess::pay};
      return makeReadyFuture(client);
    };
    o.callTool = [this](AgentClient, std::string name, Value arguments) {
      toolCalls.emplace_back(name, arguments);
      AgentToolResult r{"Balance: 5 sats", Value::map({{"balance_sats", 5}}), false};
      return makeReadyFuture(r);
    };
    o.onSeen = [this](const AgentClient&, std::optional<std::string> name) {
      ++seen;
      if (name) reportedNames.push_back(*name);
    };
    o.network = [this] { return network(); };
    return McpProtocol(std::move(o));
  }

  McpHttpResponse serve(const Head& h, std::string body) {
    net::HttpRequestHead head;
    head.method = h.method;
    head.target = h.target;
    head.path = h.target.substr(0, h.target.find('?'));
    for (const auto& [n, v] : h.fields) head.headers.add(n, v);
    auto p = protocol();
    return loop.runUntilComplete(p.serve(head, std::make_shared<MemoryBody>(std::move(body), &bodyReads)));
  }
};

std::string headersText(const McpHttpResponse& r) {
  std::string out;
  for (const auto& [n, v] : r.headers.fields()) out += n + ": " + v + "\n";
  return out;
}

TEST_F(McpProtocolTest, EveryRequestGetsItsAnswerFromTheHeadAndBodyInTheCheckOrder) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string parseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  const std::string json = "Content-Type: application/json\n";
  const std::string unauthorized = R"({"error":"An agent access key from Quillmoor › Settings › Agent access is needed."})";
  const std::string unauthorizedHeaders = "WWW-Authenticate: Bearer realm=\"Quillmoor\"\n" + json;
  std::string batch33 = "[";
  for (int i = 0; i < 33; ++i) batch33 += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"method":"ping"})";
  batch33 += "]";
  struct Case {
    const char* name;
    Head head;
    std::string body;
    int status;
    std::string headers;
    std::optional<std::string> answer;
    bool reachesToken;  // authenticate was asked
    bool marksSeen;
  };
  const Case cases[] = {
      {"no Host with a valid token", withFields({{"Authorization", auth()}}), ping, 200, json,
       R"({"jsonrpc":"2.0","id":1,"result":{}})", true, true},
      {"LOCALHOST with a port", withFields({{"Host", "LOCALHOST:8080"}, {"Authorization", auth()}}), ping, 200, json,
       R"({"jsonrpc":"2.0","id":1,"result":{}})", true, true},
      {"[::1] with a port", withFields({{"Host", "[::1]:47321"}, {"Authorization", auth()}}), ping, 200, json,
       R"({"jsonrpc":"2.0","id":1,"result":{}})", true, true},
      {"a Host that only begins with 127.0.0.1",
       withFields({{"Host", "127.0.0.1.evil.example"}, {"Authorization", auth()}}), ping, 403, "", "Forbidden host",
       false, false},
      {"a foreign Host without a token gets 403, not 401", withFields({{"Host", "evil.example"}}), ping, 403, "",
       "Forbidden host", false, false},
      {"a local Origin with a port", withFields({{"Origin", "http://localhost:5173"}, {"Authorization", auth()}}), ping,
       200, json, R"({"jsonrpc":"2.0","id":1,"result":{}})", true, true},
      {"the Origin null", withFields({{"Origin", "null"}, {"Authorization", auth()}}), ping, 200, json,
       R"({"jsonrpc":"2.0","id":1,"result":{}})", true, true},
      {"another site's Origin", withFields({{"Origin", "https://evil.example"}, {"Authorization", auth()}}), ping, 403,
       "", "Forbidden origin", false, false},
      {"GET", withFields({{"Authorization", auth()}}, "GET"), "", 405, "Allow: POST\n", std::nullopt, false, false},
      {"DELETE", withFields({{"Authorization", auth()}}, "DELETE"), "", 405, "Allow: POST\n", std::nullopt, false, false},
      // The scheme's name is case-insensitive (RFC 7235).
      {"bearer in lower case", withFields({{"Authorization", std::string("bearer ") + kToken}}), ping, 200, json,
       R"({"jsonrpc":"2.0","id":1,"result":{}})", true, true},
      {"BEARER and two spaces", withFields({{"Authorization", std::string("BEARER  ") + kToken}}), ping, 200, json,
       R"({"jsonrpc":"2.0","id":1,"result":{}})", true, true},
      {"a scheme that only begins with Bearer", withFields({{"Authorization", std::string("Bearerx ") + kToken}}), ping,
       401, unauthorizedHeaders, unauthorized, false, false},
      {"another scheme", withFields({{"Authorization", std::string("Basic ") + kToken}}), ping, 401,
       unauthorizedHeaders, unauthorized, false, false},
      {"no Authorization", withFields({}), ping, 401, unauthorizedHeaders, unauthorized, false, false},
      {"an unknown token", withFields({{"Authorization", "Bearer qm_agt_other"}}), ping, 401, unauthorizedHeaders,
       unauthorized, true, false},
      {"an empty token", withFields({{"Authorization", "Bearer   "}}), ping, 401, unauthorizedHeaders, unauthorized,
       false, false},
      {"an empty body", Head{}, "", 400, json, parseError, true, false},
      {"malformed UTF-8", Head{}, "{\"id\":1,\"method\":\"p\xC3\x28\"}", 400, json, parseError, true, false},
      {"a single notification", Head{}, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, "",
       std::nullopt, true, true},
      {"a request and a notification in a batch", Head{}, R"([{"id":"a","method":"ping"},{"method":"x"}])", 200, json,
       R"([{"jsonrpc":"2.0","id":"a","result":{}}])", true, true},
      {"only notifications", Head{}, R"([{"method":"x"},{"method":"y"}])", 202, "", std::nullopt, true, true},
      // JSON-RPC answers an empty batch with one error object.
      {"an empty batch", Head{}, "[]", 200, json,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})", true, false},
      {"a number and then a ping", Head{}, R"([5,{"id":2,"method":"ping"}])", 200, json,
       R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}},{"jsonrpc":"2.0","id":2,"result":{}}])",
       true, true},
      {"a method that is not text, with an id", Head{}, R"({"id":3,"method":7})", 200, json,
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid request"}})", true, false},
      {"no method and no id", Head{}, R"({"params":{}})", 200, json,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})", true, false},
      {"a method that is not text, with an id that is no id", Head{}, R"({"id":{"a":1},"method":null})", 200, json,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})", true, false},
      {"a method that is not text beside a ping", Head{}, R"([{"id":"x","method":[]},{"id":2,"method":"ping"}])", 200,
       json,
       R"([{"jsonrpc":"2.0","id":"x","error":{"code":-32600,"message":"Invalid request"}},{"jsonrpc":"2.0","id":2,"result":{}}])",
       true, true},
      // An answer to a request of the server's (it sends none) is no request.
      {"an answer", Head{}, R"({"jsonrpc":"2.0","id":5,"result":{}})", 202, "", std::nullopt, true, false},
      {"an error answer", Head{}, R"({"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"x"}})", 202, "",
       std::nullopt, true, false},
      {"an unknown method", Head{}, R"({"id":{"x":[1]},"method":"resources/list"})", 200, json,
       R"({"jsonrpc":"2.0","id":{"x":[1]},"error":{"code":-32601,"message":"Method not found: resources/list"}})", true,
       true},
      {"an unknown tool", Head{}, R"({"id":4,"method":"tools/call","params":{"name":"steal"}})", 200, json,
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Unknown tool: steal"}})", true, true},
      {"a missing tool name", Head{}, R"({"id":5,"method":"tools/call","params":{}})", 200, json,
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Unknown tool: null"}})", true, true},
      {"arguments as an array", Head{}, R"({"id":6,"method":"tools/call","params":{"name":"get_balance","arguments":[1]}})",
       200, json,
       R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"Balance: 5 sats"}],"structuredContent":{"balance_sats":5},"isError":false}})",
       true, true},
      {"1e999 as an id", Head{}, R"({"id":1e999,"method":"ping"})", 200, json,
       R"({"jsonrpc":"2.0","id":null,"result":{}})", true, true},
      {"a duplicated Host", withFields({{"Host", "localhost"}, {"host", "localhost"}, {"Authorization", auth()}}), ping,
       400, json, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Duplicate header: host"}})", false,
       false},
      {"a duplicated Authorization", withFields({{"Authorization", auth()}, {"Authorization", auth()}}), ping, 400, json,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Duplicate header: authorization"}})", false,
       false},
      {"a supported protocol version header", withFields({{"Authorization", auth()}, {"MCP-Protocol-Version", "2025-03-26"}}),
       ping, 200, json, R"({"jsonrpc":"2.0","id":1,"result":{}})", true, true},
      {"the protocol version 2025-11-25", withFields({{"Authorization", auth()}, {"MCP-Protocol-Version", "2025-11-25"}}),
       ping, 200, json, R"({"jsonrpc":"2.0","id":1,"result":{}})", true, true},
      {"a bad protocol version header", withFields({{"Authorization", auth()}, {"MCP-Protocol-Version", "2099-01-01"}}),
       ping, 400, json,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Unsupported MCP-Protocol-Version: 2099-01-01"}})",
       true, false},
      {"33 messages", Head{}, batch33, 400, json,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Batch too large: at most 32 messages"}})", true,
       false},
      {"a body above 1048576 bytes", Head{}, std::string(1048577, ' '), 413, json,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Request body too large: at most 1048576 bytes"}})",
       true, false},
      {"a trailing slash", Head{"POST", "/mcp/", {{"Authorization", auth()}}}, ping, 404, "", std::nullopt, false, false},
      {"capitals", Head{"POST", "/MCP", {{"Authorization", auth()}}}, ping, 404, "", std::nullopt, false, false},
      {"a query", Head{"POST", "/mcp?x=1", {{"Authorization", auth()}}}, ping, 200, json,
       R"({"jsonrpc":"2.0","id":1,"result":{}})", true, true},
  };
  for (const Case& c : cases) {
    authenticated = seen = bodyReads = 0;
    toolCalls.clear();
    McpHttpResponse r = serve(c.head, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(headersText(r), c.headers) << c.name;
    EXPECT_EQ(r.body, c.answer) << c.name;
    EXPECT_EQ(authenticated > 0, c.reachesToken) << c.name;
    EXPECT_EQ(seen > 0, c.marksSeen) << c.name;
    // Refused before the token: the body was never read.
    if (!c.reachesToken) {
      EXPECT_EQ(bodyReads, 0) << c.name;
    }
    if (c.status != 200) {
      EXPECT_TRUE(toolCalls.empty()) << c.name;
    }
  }
}

TEST_F(McpProtocolTest, ToolCallsGetTheirArgumentsAsGivenAndHugeNumbersAsInfinities) {
  serve(Head{}, R"({"id":1,"method":"tools/call","params":{"name":"get_balance","arguments":[1]}})");
  serve(Head{}, R"({"id":2,"method":"tools/call","params":{"name":"list_payments","arguments":{"limit":1e999,"cursor":"c","since":null}}})");
  ASSERT_EQ(toolCalls.size(), 2u);
  EXPECT_EQ(toolCalls[0].first, "get_balance");
  EXPECT_EQ(jsonEncode(toolCalls[0].second), "{}");
  EXPECT_EQ(toolCalls[1].first, "list_payments");
  // The tools tell such a number from null and refuse it.
  const Value& args = toolCalls[1].second;
  EXPECT_EQ(args["limit"], Value(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(args["cursor"], Value("c"));
  EXPECT_TRUE(args["since"].isNull());
  // Echoed, it is null: no answer carries a number JSON cannot write.
  McpHttpResponse r = serve(Head{}, R"({"id":[1e999],"method":"tools/call","params":{"name":-1e999}})");
  EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","id":[null],"error":{"code":-32602,"message":"Unknown tool: null"}})");
}

TEST_F(McpProtocolTest, InitializeEchoesAKnownVersionReportsTheClientAndSendsTheInstructions) {
  struct Case {
    const char* name;
    std::string version;  // JSON
    std::string expected;
  };
  const Case cases[] = {
      {"2024-11-05", R"("2024-11-05")", "2024-11-05"},
      {"2025-03-26", R"("2025-03-26")", "2025-03-26"},
      {"2025-11-25", R"("2025-11-25")", "2025-11-25"},
      {"an unknown text", R"("1999-01-01")", "2025-06-18"},
      {"a number", "20250618", "2025-06-18"},
  };
  for (const Case& c : cases) {
    reportedNames.clear();
    McpHttpResponse r = serve(Head{}, R"({"id":"i","method":"initialize","params":{"protocolVersion":)" + c.version +
                                          R"(,"clientInfo":{"name":"probe"}}})");
    ASSERT_EQ(r.status, 200) << c.name;
    const Value answer = jsonDecode(*r.body);
    const Value& result = answer["result"];
    EXPECT_EQ(result["protocolVersion"], Value(c.expected)) << c.name;
    EXPECT_EQ(jsonEncode(result["capabilities"]), R"({"tools":{"listChanged":false}})") << c.name;
    EXPECT_EQ(jsonEncode(result["serverInfo"]), R"({"name":"Quillmoor","title":"Quillmoor BSV wallet","version":"1"})");
    EXPECT_EQ(reportedNames, std::vector<std::string>{"probe"}) << c.name;
    EXPECT_EQ(result.asMap().keys(),
              (std::vector<std::string>{"protocolVersion", "capabilities", "serverInfo", "instructions"}));
  }
}

TEST_F(McpProtocolTest, TheInstructionsNameTheNetworkAndLeaveItOutWhenItFails) {
  const std::string first =
      "Quillmoor is a BSV (Bitcoin SV) wallet. It holds BSV, not BTC: never call these coins BTC or convert them at a "
      "BTC price. All amounts are in satoshis of BSV (100,000,000 satoshis = 1 BSV).";
  const std::string last =
      " You can use one wallet, the agent wallet, that its owner set aside for you. Check get_balance before paying. "
      "Pay contacts by name, or a Quillmoor payment link. The owner set limits; a payment above some amounts, or to "
      "someone new, waits for the owner to approve it. Give every payment its own request_id and reuse it when you "
      "retry. To be paid, make a request with request_payment and follow it with get_payment_request by its ref.";
  struct Case {
    const char* name;
    std::function<std::optional<std::string>()> network;
    std::string sentence;
  };
  const Case cases[] = {
      {"mainnet", [] { return std::optional<std::string>("mainnet"); }, " This wallet is on the BSV mainnet."},
      {"testnet", [] { return std::optional<std::string>("testnet"); },
       " This wallet is on the BSV testnet, whose coins have no money value."},
      {"failing", []() -> std::optional<std::string> { throw StateError("no wallet"); }, ""},
      {"none", [] { return std::optional<std::string>(); }, ""},
  };
  for (const Case& c : cases) {
    network = c.network;
    EXPECT_EQ(protocol().instructions(), first + c.sentence + last) << c.name;
  }
}

TEST_F(McpProtocolTest, ToolsListIsTheCommittedTableByteForByte) {
  std::ifstream in(std::string(kAgentTestdata) + "/tools_list.json");
  ASSERT_TRUE(in) << "tools_list.json missing";
  std::stringstream expected;
  expected << in.rdbuf();
  std::string want = expected.str();
  while (!want.empty() && want.back() == '\n') want.pop_back();
  McpHttpResponse r = serve(Head{}, R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(*r.body, R"({"jsonrpc":"2.0","id":1,"result":)" + want + "}");
  ASSERT_EQ(agentToolSpecs().size(), 12u);
}

}  // namespace mcp_protocol_test
}  // namespace qm::app::agent
