// The agent endpoint under agents that do not play fair, over loopback with
// the real tools: numbers no double holds, amounts beyond all the coins,
// JSON-RPC corners, heads sent a byte at a time, calls left waiting for the
// owner and bursts of questions.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_pay_tool_rig.h"
#include "app/agent/mcp_protocol.h"
#include "platform/net/http_client.h"
#include "platform/net/tcp.h"
#include "platform/value/json.h"
#include "testing/reserved_port.h"

namespace qm::app::agent {
namespace agent_endpoint_hostile_test {

using pay_rig::PayRig;

std::string request(const std::string& body, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The length its head announces of a whole head, else none.
std::optional<std::size_t> announcedLength(const std::string& in) {
  const auto end = in.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  const auto at = in.find("Content-Length: ");
  const std::size_t length = at != std::string::npos && at < end ? std::stoul(in.substr(at + 16)) : 0;
  return end + 4 + length;
}

// Writes `bytes` on a fresh connection and reads one answer, its head and
// the body its head announces (or what comes before the stream ends),
// holding the loop's work meanwhile so that the virtual clock waits for it.
Future<std::string> exchange(std::uint16_t port, std::string bytes) {
  auto work = EventLoop::currentOrThrow().beginExternalWork();
  auto c = co_await net::TcpConnection::connect("127.0.0.1", port, Duration::seconds(5));
  co_await c->write(net::Chunk(bytes.begin(), bytes.end()));
  std::string out;
  for (;;) {
    if (std::optional<std::size_t> whole = announcedLength(out); whole && out.size() >= *whole) break;
    std::optional<net::Chunk> chunk;
    try {
      chunk = co_await c->read();
    } catch (const std::exception&) {
      break;
    }
    if (!chunk) break;
    out.append(chunk->begin(), chunk->end());
  }
  c->close();
  co_return out;
}

Future<std::shared_ptr<net::TcpConnection>> connectTo(std::uint16_t port) {
  auto work = EventLoop::currentOrThrow().beginExternalWork();
  auto c = co_await net::TcpConnection::connect("127.0.0.1", port, Duration::seconds(5));
  co_return c;
}

int statusOf(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

std::string bodyOf(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The pay rig with its endpoint switched on at a free port, and three
// agents: two that may pay and one that may read.
class EndpointRig : public PayRig {
 public:
  // Held while the rig lives, so no other program takes the port first.
  qm::testing::ReservedPort reserved{qm::testing::ReservedPort::Use::forListener};
  std::uint16_t port = reserved.port();
  std::string payToken;
  std::string otherToken;
  std::string readToken;

  EndpointRig() {
    run(preferences->setString("agent_access_v1", R"({"enabled":true,"port":)" + std::to_string(port) +
                                                      R"(,"walletId":")" + kWallet + R"("})"));
    run(access->load());
    payToken = run(access->addClient("Claude", AgentAccess::pay));
    otherToken = run(access->addClient("Other", AgentAccess::pay));
    readToken = run(access->addClient("Reader", AgentAccess::read));
    run(access->start());
  }

  std::string post(const std::string& body, std::vector<std::pair<std::string, std::string>> fields = {}) {
    return run(exchange(port, request(body, fields)));
  }
  std::vector<std::pair<std::string, std::string>> bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}, {"Connection", "close"}};
  }
  static std::string toolCall(const std::string& name, const std::string& arguments, int id = 1) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
           R"(","arguments":)" + arguments + "}}";
  }
  static std::string payCall(const std::string& requestId, int id = 1) {
    return toolCall("pay",
                    R"({"to":"Alice","amount_sats":1000,"reason":"beans","request_id":")" + requestId +
                        R"(","wait_seconds":55})",
                    id);
  }
};

// The text and error flag of a tool result in an answer body.
struct ToolAnswer {
  std::string text;
  bool isError = false;
};
ToolAnswer toolAnswerOf(const std::string& body) {
  const Value v = jsonDecode(body);
  const Value& result = v["result"];
  return ToolAnswer{result["content"].at(0)["text"].asText(), result["isError"].asBool()};
}

TEST(AgentEndpointHostile, EachHostileRequestGetsItsRefusalOrItsAnswerAndMovesNothing) {
  const std::string outOfRange = " is out of range: no number that large can be read.";
  const std::string aboveAllCoins = "amount_sats must be at most 2100000000000000 (21 million BSV).";
  struct Case {
    const char* name;
    std::string body;
    // Besides the pay agent's bearer token and Connection: close.
    std::vector<std::pair<std::string, std::string>> fields;
    bool withToken;
    int status;
    // The tool result's text and error flag, for a tool call.
    std::optional<ToolAnswer> tool;
    // Else the whole answer body, when it has one.
    std::optional<std::string> body_;
  };
  const Case cases[] = {
      {"an any-amount link asked with 1e400", EndpointRig::toolCall("request_payment", R"({"amount_sats":1e400})"), {},
       true, 200, ToolAnswer{"amount_sats" + outOfRange, true}, std::nullopt},
      {"a link asked with -1e400", EndpointRig::toolCall("request_payment", R"({"amount_sats":-1e400})"), {}, true, 200,
       ToolAnswer{"amount_sats" + outOfRange, true}, std::nullopt},
      {"a link whose lifetime is 1e400 minutes",
       EndpointRig::toolCall("request_payment", R"({"amount_sats":500,"expires_in_minutes":1e400})"), {}, true, 200,
       ToolAnswer{"expires_in_minutes" + outOfRange, true}, std::nullopt},
      {"payments of at least 1e400 sats", EndpointRig::toolCall("list_payments", R"({"min_amount_sats":1e400})"), {},
       true, 200, ToolAnswer{"min_amount_sats" + outOfRange, true}, std::nullopt},
      {"a pay of 1e400", EndpointRig::toolCall("pay", R"({"to":"Alice","amount_sats":1e400,"reason":"r","request_id":"h1"})"),
       {}, true, 200, ToolAnswer{"amount_sats" + outOfRange, true}, std::nullopt},
      // Whole numbers a double holds but no 64-bit integer does.
      {"a link of 99999999999999999999 sats",
       EndpointRig::toolCall("request_payment", R"({"amount_sats":99999999999999999999})"), {}, true, 200,
       ToolAnswer{"amount_sats" + outOfRange, true}, std::nullopt},
      {"a link of -99999999999999999999 sats",
       EndpointRig::toolCall("request_payment", R"({"amount_sats":-99999999999999999999})"), {}, true, 200,
       ToolAnswer{"amount_sats" + outOfRange, true}, std::nullopt},
      {"a link of 2^63 sats, the first whole number past the largest integer",
       EndpointRig::toolCall("request_payment", R"({"amount_sats":9223372036854775808})"), {}, true, 200,
       ToolAnswer{"amount_sats" + outOfRange, true}, std::nullopt},
      {"a link whose lifetime is 1e20 minutes",
       EndpointRig::toolCall("request_payment", R"({"amount_sats":500,"expires_in_minutes":1e20})"), {}, true, 200,
       ToolAnswer{"expires_in_minutes" + outOfRange, true}, std::nullopt},
      {"a draft of 99999999999999999999",
       EndpointRig::toolCall("prepare_payment",
                             R"({"to":"Alice","amount_sats":99999999999999999999,"reason":"r","request_id":"h4"})"),
       {}, true, 200, ToolAnswer{"amount_sats" + outOfRange, true}, std::nullopt},
      {"a pay of 99999999999999999999",
       EndpointRig::toolCall("pay", R"({"to":"Alice","amount_sats":99999999999999999999,"reason":"r","request_id":"h5"})"),
       {}, true, 200, ToolAnswer{"amount_sats" + outOfRange, true}, std::nullopt},
      {"a recipient checked for 99999999999999999999 sats",
       EndpointRig::toolCall("resolve_recipient", R"({"to":"Alice","amount_sats":99999999999999999999})"), {}, true,
       200, ToolAnswer{"amount_sats" + outOfRange, true}, std::nullopt},
      {"payments of at least 1e20 sats", EndpointRig::toolCall("list_payments", R"({"min_amount_sats":1e20})"), {},
       true, 200, ToolAnswer{"min_amount_sats" + outOfRange, true}, std::nullopt},
      {"a page of 1e20 requests", EndpointRig::toolCall("list_payment_requests", R"({"limit":1e20})"), {}, true, 200,
       ToolAnswer{"limit" + outOfRange, true}, std::nullopt},
      {"a huge number deep inside an argument",
       EndpointRig::toolCall("get_balance", R"({"extra":{"list":[1,{"n":-2E+999}]}})"), {}, true, 200,
       ToolAnswer{"extra" + outOfRange, true}, std::nullopt},
      {"a draft of the largest integer",
       EndpointRig::toolCall("prepare_payment",
                             R"({"to":"Alice","amount_sats":9223372036854775807,"reason":"r","request_id":"h2"})"),
       {}, true, 200, ToolAnswer{aboveAllCoins, true}, std::nullopt},
      {"a draft of one satoshi above all the coins",
       EndpointRig::toolCall("prepare_payment",
                             R"({"to":"Alice","amount_sats":2100000000000001,"reason":"r","request_id":"h3"})"),
       {}, true, 200, ToolAnswer{aboveAllCoins, true}, std::nullopt},
      {"a link above all the coins", EndpointRig::toolCall("request_payment", R"({"amount_sats":2100000000000001})"),
       {}, true, 200, ToolAnswer{aboveAllCoins, true}, std::nullopt},
      {"an id beyond every double", R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", {}, true, 200, std::nullopt,
       R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {"an empty batch", "[]", {}, true, 200, std::nullopt,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
      {"a method that is a number", R"({"jsonrpc":"2.0","id":4,"method":7})", {}, true, 200, std::nullopt,
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid request"}})"},
      {"a method that is an object, without an id", R"({"jsonrpc":"2.0","method":{"x":1}})", {}, true, 200,
       std::nullopt, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
      {"the scheme in lower case", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {{"Authorization", ""}}, false, 200,
       std::nullopt, R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"the newest protocol version", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       {{"MCP-Protocol-Version", "2025-11-25"}}, true, 200, std::nullopt, R"({"jsonrpc":"2.0","id":1,"result":{}})"},
  };
  EndpointRig r;
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> fields = {{"Connection", "close"}};
    if (c.withToken) fields.emplace_back("Authorization", "Bearer " + r.payToken);
    for (const auto& field : c.fields) {
      // The lower-case case carries the token under "bearer".
      fields.emplace_back(field.first, field.second.empty() ? "bearer " + r.payToken : field.second);
    }
    const std::string answer = r.post(c.body, fields);
    EXPECT_EQ(statusOf(answer), c.status) << c.name << ": " << answer;
    if (c.tool) {
      const ToolAnswer got = toolAnswerOf(bodyOf(answer));
      EXPECT_EQ(got.text, c.tool->text) << c.name;
      EXPECT_EQ(got.isError, c.tool->isError) << c.name;
    }
    if (c.body_) {
      EXPECT_EQ(bodyOf(answer), *c.body_) << c.name;
    }
  }
  // Nothing paid, no link made, no draft left.
  EXPECT_TRUE(r.fake->peerPayments.empty());
  EXPECT_EQ(r.env->payCalls, 0);
  EXPECT_TRUE(r.run(r.drafts->waiting()).empty());
  for (const AgentCall& call : r.entries()) {
    EXPECT_NE(call.callResult(), AgentCallResult::requested) << call.summary;
    EXPECT_NE(call.callResult(), AgentCallResult::drafted) << call.summary;
  }
  // The newest version is the one initialize answers with when asked for it.
  const std::string init = r.post(
      R"({"jsonrpc":"2.0","id":9,"method":"initialize","params":{"protocolVersion":"2025-11-25","clientInfo":{"name":"sdk"}}})",
      r.bearer(r.payToken));
  EXPECT_EQ(jsonDecode(bodyOf(init))["result"]["protocolVersion"], Value("2025-11-25")) << init;
}

TEST(AgentEndpointHostile, HeadsSentAByteASecondAreCutAtTheirDeadlineAndARefusalIsReadNotReset) {
  EndpointRig r;
  const Duration began = r.loop().now();
  std::vector<std::shared_ptr<net::TcpConnection>> slow;
  for (std::size_t i = 0; i < 16; ++i) slow.push_back(r.run(connectTo(r.port)));
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + r.payToken;
  auto trickle = [&](std::size_t at) {
    for (auto& c : slow) r.run(c->write(net::Chunk(head.begin() + at, head.begin() + at + 1)));
    {
      auto work = r.loop().beginExternalWork();
      r.loop().runUntilIdle();
    }
    r.loop().advance(Duration::seconds(1));
  };
  for (std::size_t i = 0; i < 3; ++i) trickle(i);
  EXPECT_EQ(r.access->openConnections(), 16u);
  // Every place is taken: another agent's whole request is answered 503,
  // and the answer arrives although the request was sent before it.
  const std::string refused =
      r.run(exchange(r.port, request(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", r.bearer(r.otherToken))));
  EXPECT_EQ(statusOf(refused), 503) << refused;
  EXPECT_NE(refused.find("Retry-After: 1"), std::string::npos) << refused;
  // Ten seconds after they began, however the bytes still come, they are cut.
  while (r.loop().now() - began < Duration::seconds(9)) trickle(3);
  EXPECT_EQ(r.access->openConnections(), 16u);
  r.loop().advance(Duration::seconds(1));
  EXPECT_EQ(r.access->openConnections(), 0u);
  const std::string served =
      r.run(exchange(r.port, request(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", r.bearer(r.otherToken))));
  EXPECT_EQ(bodyOf(served), R"({"jsonrpc":"2.0","id":1,"result":{}})") << served;
}

TEST(AgentEndpointHostile, PayCallsWaitingForTheOwnerLeaveTheEndpointToOtherAgents) {
  EndpointRig r;
  // Every payment is a question; the hour's limit is not what stops them.
  r.setPolicy([](WalletPolicy& p) {
    p.askFirstPayment = true;
    p.maxPaymentsPerHour = 100;
  });
  // Sixteen pay calls of one agent, each on its connection, each left
  // waiting for the owner.
  std::vector<Future<std::string>> waiting;
  for (int i = 0; i < 16; ++i) {
    waiting.push_back(exchange(r.port, request(EndpointRig::payCall("w-" + std::to_string(i)), r.bearer(r.payToken))));
  }
  auto done = [&] {
    std::size_t n = 0;
    for (auto& w : waiting) n += w.isCompleted() ? 1 : 0;
    return n;
  };
  const std::size_t share = McpProtocol::kMaxRequestsPerClient;
  {
    auto work = r.loop().beginExternalWork();
    r.loop().runUntil([&] { return r.approvals->pending().size() == share && done() == 16 - share; },
                      Duration::seconds(10));
  }
  ASSERT_EQ(r.approvals->pending().size(), share);
  // Beyond its share, the agent is told to come back; nothing was asked.
  std::size_t told = 0;
  for (auto& w : waiting) {
    if (!w.isCompleted()) continue;
    const std::string a = w.get();
    EXPECT_EQ(statusOf(a), 429) << a;
    EXPECT_NE(a.find("Retry-After: 1"), std::string::npos) << a;
    ++told;
  }
  EXPECT_EQ(told, 16 - share);
  // Another agent, and the same agent's reads, are served meanwhile.
  const std::string other = r.post(EndpointRig::toolCall("get_balance", "{}"), r.bearer(r.readToken));
  EXPECT_EQ(statusOf(other), 200) << other;
  EXPECT_FALSE(toolAnswerOf(bodyOf(other)).isError) << other;
  // The other agent's own question is put to the owner like the first's.
  auto otherPay = exchange(r.port, request(EndpointRig::payCall("o-1"), r.bearer(r.otherToken)));
  {
    auto work = r.loop().beginExternalWork();
    r.loop().runUntil([&] { return r.approvals->pending().size() == share + 1; }, Duration::seconds(10));
  }
  ASSERT_EQ(r.approvals->pending().size(), share + 1);
  EXPECT_FALSE(otherPay.isCompleted());
  // The owner says no to each; every waiting call reads its answer.
  for (auto& q : r.approvals->pending()) q->answer(AgentApprovalAnswer::no);
  waiting.push_back(otherPay);
  for (auto& w : waiting) {
    const std::string a = r.run(w);
    if (statusOf(a) == 429) continue;
    EXPECT_EQ(toolAnswerOf(bodyOf(a)).text, "The owner said no.") << a;
  }
  EXPECT_EQ(r.env->payCalls, 0);
}

TEST(AgentEndpointHostile, QuestionsWaitingForTheOwnerCountTowardTheHourlyLimit) {
  EndpointRig r;
  r.setPolicy([](WalletPolicy& p) {
    p.askFirstPayment = true;
    p.maxPaymentsPerHour = 6;
  });
  // A burst of questions, none waited for.
  std::vector<ToolAnswer> answers;
  for (int i = 0; i < 8; ++i) {
    const std::string body = EndpointRig::toolCall(
        "pay", R"({"to":"Alice","amount_sats":1000,"reason":"beans","wait_seconds":0,"request_id":"q-)" +
                   std::to_string(i) + R"("})");
    answers.push_back(toolAnswerOf(bodyOf(r.post(body, r.bearer(r.payToken)))));
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(answers[i].text.starts_with("Waiting for the owner to approve paying 1000")) << answers[i].text;
    EXPECT_FALSE(answers[i].isError);
  }
  for (int i = 6; i < 8; ++i) {
    EXPECT_EQ(answers[i].text, "Refused: Over the limit of 6 payments an hour.") << i;
    EXPECT_TRUE(answers[i].isError);
  }
  EXPECT_EQ(r.approvals->pending().size(), 6u);
  // The owner's yes to one pays it: its own question is not counted against
  // it, though the five others still wait.
  r.approvals->pending().front()->answer(AgentApprovalAnswer::yes);
  r.loop().runUntilIdle();
  EXPECT_EQ(r.entryOf("q-0")->result, "approved");
  EXPECT_EQ(r.fake->peerPayments.size(), 1u);
}

}  // namespace agent_endpoint_hostile_test
}  // namespace qm::app::agent
