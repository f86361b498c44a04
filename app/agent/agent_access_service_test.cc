/*
 * Runs the access service against in-memory preferences and an in-memory keychain, with scripted
 * tools in place of real ones and real HTTP requests over loopback. The fixture's make builds a
 * service on the shared storage, so a second one made in a case stands for a restart and shows
 * what was stored. Futures are driven by run on the fixture's loop, and timers fire when a case
 * advances that loop. The cases follow the service from reading its document through clients and
 * tokens to requests, stopping and delayed writes.
 */
#include "app/agent/agent_access_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/models/app_db_test_support.h"
#include "app/models/console_line.h"
#include "app/models/db_schemas.h"
#include "app/services/secure_storage_service.h"
#include "app/services/stored_json_list.h"
#include "app/services/wallet_policy_service.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/net/http_client.h"
#include "platform/net/tcp.h"
#include "platform/value/json.h"
#include "testing/reserved_port.h"

namespace qm::app::agent {
namespace agent_access_service_test {

// Answers get_balance; a call of "hold" waits for `release`.
class ScriptedTools final : public AgentToolCalls {
 public:
  // Replaced by a new one for every round that holds a call, since a completer can be completed
  // only once.
  Completer<void> release;
  int calls = 0;
  // Set after the wait in held, so it tells a call that ran to its end from one that was dropped.
  bool holdEnded = false;
  Future<AgentToolResult> call(AgentClient, std::string name, Value) override {
    ++calls;
    // The tool name picks the behaviour: list_contacts hangs until release completes, get_payment
    // fails with an error that escapes the tool, and any other name gets the balance.
    if (name == "list_contacts") return held();
    if (name == "get_payment") {
      return makeFailedFuture<AgentToolResult>(std::make_exception_ptr(StateError("the tool broke")));
    }
    return makeReadyFuture(AgentToolResult{"Balance: 7 sats", Value::map({{"balance_sats", 7}}), false});
  }
  std::optional<std::string> networkName() override { return "testnet"; }

 private:
  Future<AgentToolResult> held() {
    auto wait = release.future();
    co_await wait;
    holdEnded = true;
    co_return AgentToolResult{"late", std::nullopt, false};
  }
};

// Counts the settings documents written.
class CountingPreferences final : public host::InMemoryPreferences {
 public:
  int writes = 0;

 protected:
  Future<void> store(std::string key, std::optional<host::PreferenceValue> value) override {
    // Only the settings key counts. A text kept aside goes under a longer key such as
    // agent_access_v1_kept_1 and leaves the number as it is.
    if (key == "agent_access_v1") ++writes;
    return host::InMemoryPreferences::store(std::move(key), std::move(value));
  }
};

class AgentAccessServiceTest : public app::testing::AppDbFixture, public ::testing::Test {
 protected:
  // A pointer, so a case can put an empty store in its place and start the next document without
  // leftovers.
  std::shared_ptr<CountingPreferences> preferences = std::make_shared<CountingPreferences>();
  host::InMemorySecureStorage secure;
  // Built from secure, which therefore has to be declared before it.
  std::shared_ptr<SecureStorageService> keychain = std::make_shared<SecureStorageService>(secure);
  // The base class AppDbFixture is complete before the members are initialized, which is what
  // allows open to be called here.
  std::shared_ptr<db::Database> configDb = open("config", configSchemas());
  std::shared_ptr<ScriptedTools> scripted = std::make_shared<ScriptedTools>();
  int toolsMade = 0;
  // Shared by every service a case makes, so the cases compare it with a value taken just before a
  // step.
  int notified = 0;
  ConsoleCapture console;
  net::HttpClient http;
  std::vector<qm::testing::ReservedPort> reserved;

  // A port for the endpoint, held until the case ends so that no other
  // program takes it first.
  std::uint16_t freePort() {
    return reserved.emplace_back(qm::testing::ReservedPort::Use::forListener).port();
  }

  std::shared_ptr<AgentAccessService> make() {
    auto db = configDb;
    auto service = AgentAccessService::create([db] { return WalletPolicyService(db); },
                                              DeviceAgentAccessStore(preferences, keychain),
                                              [this](AgentAccessService&) {
                                                ++toolsMade;
                                                // All services get the same scripted object, so a
                                                // case can look at its counters whichever service
                                                // made the call.
                                                return std::static_pointer_cast<AgentToolCalls>(scripted);
                                              });
    service->addListener([this] { ++notified; });
    return service;
  }
  template <class T>
  T run(Future<T> f) {
    // A failed future throws out of here, which is how the cases check for errors with
    // EXPECT_THROW.
    return loop().runUntilComplete(f);
  }
  void run(Future<void> f) { loop().runUntilComplete(f); }
  void store(const std::string& text) { run(preferences->setString("agent_access_v1", text)); }
  std::optional<std::string> stored() { return preferences->getString("agent_access_v1"); }

  net::HttpResponse post(const std::string& url, const std::string& token, const std::string& body,
                         const std::string& method = "POST") {
    net::HttpRequest r;
    r.method = method;
    r.url = url;
    r.body = body;
    // An empty token leaves the header out altogether instead of sending an empty one.
    if (!token.empty()) r.headers.add("Authorization", "Bearer " + token);
    r.headers.add("Content-Type", "application/json");
    return run(http.send(r));
  }
  static std::string ping() { return R"({"jsonrpc":"2.0","id":1,"method":"ping"})"; }

  // A service switched on at a free port, loaded, with one client "Bot" of
  // that level, and started; the client's token.
  struct Started {
    std::shared_ptr<AgentAccessService> service;
    std::string token;
  };
  Started startedWith(AgentAccess access) {
    // Stored before the service loads, because the port and the enabled flag can come only from
    // the document here.
    store(R"({"enabled":true,"port":)" + std::to_string(freePort()) + "}");
    Started out{make(), {}};
    run(out.service->load());
    // Comes after load, which replaces the client list and the digests with the stored ones and
    // would drop a client added earlier.
    out.token = run(out.service->addClient("Bot", access));
    run(out.service->start());
    return out;
  }
};

TEST_F(AgentAccessServiceTest, AFirstStartHasTheDefaultsAndWritesNothing) {
  auto service = make();
  run(service->load());
  EXPECT_FALSE(service->enabled());
  EXPECT_EQ(service->port(), 47321);
  EXPECT_EQ(service->endpoint(), "http://127.0.0.1:47321/mcp");
  EXPECT_FALSE(service->walletId());
  EXPECT_FALSE(service->paused());
  EXPECT_TRUE(service->clients().empty());
  EXPECT_FALSE(stored());
  // The one notification is that of load; the start below returns before it would notify.
  EXPECT_EQ(notified, 1);
  run(service->start());  // off: nothing opens
  EXPECT_FALSE(service->isRunning());
  // start looks at the enabled flag before it asks for the tools, so the factory has not run.
  EXPECT_EQ(toolsMade, 0);
}

TEST_F(AgentAccessServiceTest, TheStoredDocumentIsReadByItsRules) {
  const std::string client = R"("id":"abcdefghijk","name":"Bot","createdAt":"2025-01-02T03:04:05.000")";
  struct Case {
    const char* name;
    std::string document;
    bool enabled;
    int port;
    std::vector<AgentAccess> access;  // of the clients read
    bool unreadable;                  // a debug line was printed
  };
  // A client without a usable access value gets its level from canPay, and read when that is
  // missing too. In the row with the port as text, enabled was read before it and stays true,
  // while the port falls back to 47321 and the client list is never reached.
  const Case cases[] = {
      {"canPay true", R"({"clients":[{)" + client + R"(,"canPay":true}]})", false, 47321, {AgentAccess::pay}, false},
      {"canPay false", R"({"clients":[{)" + client + R"(,"canPay":false}]})", false, 47321, {AgentAccess::read}, false},
      {"access null and no canPay", R"({"clients":[{)" + client + R"(,"access":null}]})", false, 47321,
       {AgentAccess::read}, false},
      {"an unknown access text", R"({"clients":[{)" + client + R"(,"access":"admin"}]})", false, 47321,
       {AgentAccess::read}, false},
      {"prepare", R"({"clients":[{)" + client + R"(,"access":"prepare"}]})", false, 47321, {AgentAccess::prepare},
       false},
      {"another port", R"({"enabled":true,"port":47400,"walletId":null,"paused":false,"clients":[]})", true, 47400, {},
       false},
      {"a bad record is passed over; the others read",
       R"({"enabled":true,"port":47401,"clients":[{)" + client + R"(},{"id":"x","name":"N","createdAt":"not a date"}]})",
       true, 47401, {AgentAccess::read}, false},
      {"a wrong type stops the reading there", R"({"enabled":true,"port":"47402","clients":[{)" + client + "}]}", true,
       47321, {}, true},
      {"not JSON", "{", false, 47321, {}, true},
  };
  for (const Case& c : cases) {
    console.clear();
    store(c.document);
    auto service = make();
    run(service->load());
    EXPECT_EQ(service->enabled(), c.enabled) << c.name;
    EXPECT_EQ(service->port(), c.port) << c.name;
    EXPECT_EQ(service->endpoint(), "http://127.0.0.1:" + std::to_string(c.port) + "/mcp") << c.name;
    std::vector<AgentAccess> access;
    for (const auto& r : service->clients()) access.push_back(r.access);
    EXPECT_EQ(access, c.access) << c.name;
    // Only the first line is looked at, and by its opening words. The row with one bad client
    // record prints a line too, but a different one, so it counts as readable.
    const bool printed = !console.lines().empty() &&
                         console.lines()[0].starts_with("[AgentAccess] Settings unreadable, starting from defaults: ");
    EXPECT_EQ(printed, c.unreadable) << c.name;
    // Compared as text, so even a rewrite with the same meaning but other spacing would show.
    EXPECT_EQ(stored(), c.document) << c.name << ": nothing written back";
  }
}

// A client record that does not read is no reason to forget the agents
// beside it: they still connect, and every write keeps the record as it was
// stored.
TEST_F(AgentAccessServiceTest, AClientRecordThatDoesNotReadIsKeptByteForByteAndTheOthersStayInUse) {
  const std::string good = R"({"id":"abcdefghijk","name":"Bot","access":"pay","createdAt":"2025-01-02T03:04:05.000"})";
  struct Case {
    const char* name;
    std::string damaged;
  };
  // The first record has uneven spaces on purpose: decoding and encoding it again would lose them,
  // so the comparison below holds only if the raw text is carried along.
  const Case cases[] = {
      {"a time that does not read", R"({ "id" : "zyxwvutsrqp", "name": "Old", "createdAt": "not a date" })"},
      {"no id", R"({"name":"Old","createdAt":"2025-01-02T03:04:05.000"})"},
      {"no object", R"("zyxwvutsrqp")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preferences = std::make_shared<CountingPreferences>();
    console.clear();
    // The damaged record stands before the good one, so reading has to go on past it to find the
    // client.
    store(R"({"enabled":false,"port":47321,"walletId":null,"paused":false,"clients":[)" + c.damaged + "," + good +
          "]}");
    // Made by hand with the length of a real token, the 7 characters of the prefix and 32 more.
    // The load hashes whatever the keychain holds for the id.
    const std::string token = "qm_agt_" + std::string(32, 'A');
    run(keychain->setEntry("agent_access_token_abcdefghijk", host::secretText(token)));
    auto service = make();
    run(service->load());
    ASSERT_EQ(service->clients().size(), 1u);
    EXPECT_EQ(service->clients()[0].id, "abcdefghijk");
    ASSERT_TRUE(service->authenticate(token));
    EXPECT_EQ(service->authenticate(token)->access, AgentAccess::pay);
    // One line and no more: the damaged record is counted, and the document as a whole is not
    // reported as unreadable.
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_EQ(console.lines()[0],
              "[AgentAccess] 1 stored client record(s) do not read; they are kept as they were stored and cannot "
              "connect");

    // Two writes in a row, so a record that survived the first but was dropped or doubled by the
    // second would be noticed.
    run(service->addClient("New", AgentAccess::read));
    run(service->pause());
    const std::string written = *stored();
    const std::optional<std::string_view> clients = storedJsonMemberValue(written, "clients");
    ASSERT_TRUE(clients) << written;
    const std::vector<std::string_view> items = storedJsonItemTexts(*clients);
    // Exactly one copy, neither lost nor repeated.
    EXPECT_EQ(std::count(items.begin(), items.end(), std::string_view(c.damaged)), 1) << written;
    EXPECT_TRUE(jsonDecode(written)["paused"].asBool());
    // The document itself did read, so there was no reason to keep a copy of it aside.
    EXPECT_FALSE(preferences->containsKey("agent_access_v1_kept_1"));
    auto again = make();
    run(again->load());
    // The damaged record is still no client after the restart; the list holds the stored one and
    // the added one.
    ASSERT_EQ(again->clients().size(), 2u);
    EXPECT_EQ(again->clients()[0].id, "abcdefghijk");
    EXPECT_EQ(again->clients()[1].name, "New");
  }
}

// A document that does not read may hold the agents a person set up: it is
// kept aside, byte for byte, under a name of its own before a document is
// written in its place, and the change asked for goes ahead.
TEST_F(AgentAccessServiceTest, ADocumentThatDoesNotReadIsKeptAsideAndAnAddGoesAhead) {
  const std::string client = R"({"id":"abcdefghijk","name":"Bot","createdAt":"2025-01-02T03:04:05.000"})";
  // Each text fails at a different step: it is not JSON, its top is a list instead of an object,
  // its port is text, and its clients are an object instead of a list.
  const std::string cases[] = {
      "{",
      R"([)" + client + "]",
      R"({"enabled":false,"port":"47402","clients":[)" + client + "]}",
      R"({"enabled":false,"clients":{"abcdefghijk":)" + client + "}}",
  };
  for (const std::string& document : cases) {
    SCOPED_TRACE(document);
    preferences = std::make_shared<CountingPreferences>();
    console.clear();
    store(document);
    auto service = make();
    run(service->load());
    EXPECT_TRUE(service->clients().empty());
    ASSERT_FALSE(console.lines().empty());
    EXPECT_TRUE(console.lines()[0].starts_with("[AgentAccess] Settings unreadable, starting from defaults: "))
        << console.lines()[0];
    // Keeping aside belongs to the next write, so a load alone leaves the document under its own
    // key.
    EXPECT_EQ(stored(), document) << "nothing written at the load";

    // The save inside addClient hands the unread text to the list writer, which stores it under
    // the kept name before the new document goes in.
    run(service->addClient("New", AgentAccess::read));
    EXPECT_EQ(preferences->getString("agent_access_v1_kept_1"), document);
    auto again = make();
    run(again->load());
    // Only the new client is there, because the clients of the unread document were never taken
    // into memory.
    ASSERT_EQ(again->clients().size(), 1u);
    EXPECT_EQ(again->clients()[0].name, "New");
    // Written again: nothing more is kept aside.
    run(again->pause());
    // The second service loaded a document that reads, so its write has nothing to keep aside; a
    // second copy would appear under this name.
    EXPECT_FALSE(preferences->containsKey("agent_access_v1_kept_2"));
    EXPECT_EQ(preferences->getString("agent_access_v1_kept_1"), document);
  }
}

// Settings that cannot be read are not the defaults: nothing is written over
// them, and every change that would write them fails.
TEST_F(AgentAccessServiceTest, SettingsThatCannotBeReadAreNeverWrittenOver) {
  const std::string document =
      R"({"enabled":false,"port":47321,"walletId":null,"paused":false,"clients":[{"id":"abcdefghijk","name":"Bot","access":"read","createdAt":"2025-01-02T03:04:05.000"}]})";
  store(document);
  // The failure is in reading the preference, not in its text, so the service cannot tell what a
  // write would destroy.
  preferences->failReadsOf("agent_access_v1", "disk gone");
  auto service = make();
  run(service->load());
  EXPECT_TRUE(service->clients().empty());
  ASSERT_FALSE(console.lines().empty());
  EXPECT_TRUE(console.lines()[0].starts_with("[AgentAccess] Settings could not be read")) << console.lines()[0];
  // Taken after the load, so the comparison below covers just the two refused operations.
  const int writes = preferences->writes;
  EXPECT_THROW(run(service->addClient("New", AgentAccess::read)), host::PreferencesException);
  EXPECT_THROW(run(service->pause()), host::PreferencesException);
  EXPECT_EQ(preferences->writes, writes);
  // Reads have to work again before the stored text can be compared.
  preferences->clearFailures();
  EXPECT_EQ(stored(), document);
  // Read at the next load, the stored clients are there.
  auto again = make();
  run(again->load());
  ASSERT_EQ(again->clients().size(), 1u);
  EXPECT_EQ(again->clients()[0].id, "abcdefghijk");
}

TEST_F(AgentAccessServiceTest, AddedClientsGetTokensThatStayOutOfTheDocumentAndTheLog) {
  auto service = make();
  run(service->load());
  struct Case {
    std::string name;
    std::string expected;
  };
  // The first two names come out empty after trimming and get the default, the third loses its
  // outer spaces, and the last passes through as it is.
  const Case cases[] = {{"", "Agent"}, {"   ", "Agent"}, {"  Claude ", "Claude"}, {"Claude", "Claude"}};
  std::vector<std::string> tokens;
  for (const Case& c : cases) {
    const int before = notified;
    std::string token = run(service->addClient(c.name, AgentAccess::prepare));
    EXPECT_GT(notified, before) << c.name;
    // The prefix has 7 characters and 24 random bytes encode to 32, which makes 39.
    EXPECT_EQ(token.size(), 39u) << c.name;
    EXPECT_TRUE(token.starts_with("qm_agt_")) << c.name;
    // The search begins at index 7, behind the prefix, and looks for a character outside the URL
    // form of base64. A padding sign would be found as well.
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 7),
              std::string::npos)
        << c.name;
    const AgentClientRecord r = service->clients().back();
    EXPECT_EQ(r.name, c.expected) << "name " << c.name;
    // Eight random bytes give 12 characters of base64, one of them padding, which is removed.
    EXPECT_EQ(r.id.size(), 11u);
    EXPECT_EQ(r.access, AgentAccess::prepare);
    EXPECT_EQ(run(service->tokenOf(r.id)), token);
    tokens.push_back(token);
  }
  ASSERT_EQ(service->clients().size(), 4u);
  const Value doc = jsonDecode(*stored());
  // The order is the one in which settingsText joins the values, and it matters to a partial read,
  // which stops at the first bad value.
  EXPECT_EQ(doc.asMap().keys(), (std::vector<std::string>{"enabled", "port", "walletId", "paused", "clients"}));
  // A client that has never connected has no lastSeen or reportedName key, rather than one with
  // null.
  EXPECT_EQ(doc["clients"].at(0).asMap().keys(), (std::vector<std::string>{"id", "name", "access", "createdAt"}));
  for (const std::string& token : tokens) {
    // The random part is searched for without its prefix, so a token stored or logged in pieces
    // around the prefix would still be found.
    EXPECT_EQ(stored()->find(token.substr(7)), std::string::npos);
    for (const std::string& line : console.lines()) EXPECT_EQ(line.find(token.substr(7)), std::string::npos) << line;
  }
  // A fresh service reads the same clients and their tokens back.
  auto again = make();
  run(again->load());
  EXPECT_EQ(again->clients(), service->clients());
  ASSERT_TRUE(again->authenticate(tokens[2]));
  EXPECT_EQ(again->authenticate(tokens[2])->id, service->clients()[2].id);
  // The digest covers the whole text, so one more character at the end already makes the token
  // unknown.
  EXPECT_FALSE(again->authenticate(tokens[2] + "x"));
}

TEST_F(AgentAccessServiceTest, SettingsOperationsStoreAndNotify) {
  auto service = make();
  run(service->load());
  // Called on the spot: the client has to exist before its generated id can be read and used in
  // the cases below.
  const std::string id = [&] {
    run(service->addClient("Bot", AgentAccess::read));
    return service->clients()[0].id;
  }();
  struct Case {
    const char* name;
    std::function<Future<void>()> op;
    const char* key;
    // Empty for setAccess, whose key holds the whole client list with a generated id and a time;
    // its result is checked after the loop instead.
    std::string value;  // JSON of the stored value after
  };
  // setWallet asks for the stored kind and refuses anything but an agent wallet, so the kind has
  // to be set before that case runs.
  run(WalletPolicyService(configDb).setKind("agent-wallet", WalletKind::agent));
  const Case cases[] = {
      {"pause", [&] { return service->pause(); }, "paused", "true"},
      {"resume", [&] { return service->resume(); }, "paused", "false"},
      {"setWallet", [&] { return service->setWallet("agent-wallet"); }, "walletId", R"("agent-wallet")"},
      {"setAccess", [&] { return service->setAccess(id, AgentAccess::pay); }, "clients", ""},
  };
  for (const Case& c : cases) {
    const int before = notified;
    run(c.op());
    EXPECT_GT(notified, before) << c.name;
    if (!c.value.empty()) {
      // Encoded again so that a flag and a text can both be compared as JSON, the text with its
      // quotes.
      EXPECT_EQ(jsonEncode(jsonDecode(*stored())[c.key]), c.value) << c.name;
    }
  }
  EXPECT_EQ(service->clients()[0].access, AgentAccess::pay);
  EXPECT_EQ(jsonDecode(*stored())["clients"].at(0)["access"], Value("pay"));
  // An everyday wallet (or one without a policy) is refused and nothing changes.
  const int before = notified;
  // Caught by hand rather than with EXPECT_THROW, because the code and the detail of the error are
  // compared too.
  try {
    run(service->setWallet("everyday-wallet"));
    ADD_FAILURE() << "setWallet accepted an everyday wallet";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), ErrorCode::agentWalletKind);
    EXPECT_EQ(e.detail(), "Only an Agent wallet can be the agent wallet");
  }
  // The kind is checked before the field is assigned, so the wallet chosen earlier is still there,
  // and without a save no listener ran.
  EXPECT_EQ(service->walletId(), "agent-wallet");
  EXPECT_EQ(notified, before);
  // An unknown id does nothing.
  const auto doc = stored();
  run(service->setAccess("nobody", AgentAccess::read));
  // The unknown id returns before the save, so the text is the same to the last byte.
  EXPECT_EQ(stored(), doc);
}

TEST_F(AgentAccessServiceTest, TheEndpointServesOverLoopbackAndRevokingRefusesAtOnce) {
  const auto [service, token] = startedWith(AgentAccess::pay);
  const std::uint16_t port = service->port();
  ASSERT_TRUE(service->isRunning());
  // The load and the added client did not need the tools; start asked for them when it built the
  // protocol.
  EXPECT_EQ(toolsMade, 1);
  const std::string url = service->endpoint();
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + "/mcp");
  EXPECT_NE(std::find(console.lines().begin(), console.lines().end(), "[AgentAccess] Listening at " + url),
            console.lines().end());
  struct Case {
    const char* name;
    std::string url;
    std::string method;
    int status;
  };
  // The query is not part of the path comparison, while a trailing slash and capital letters make
  // another path.
  const Case cases[] = {
      {"the path", url, "POST", 200},
      {"a query", url + "?session=1", "POST", 200},
      {"a trailing slash", url + "/", "POST", 404},
      {"capitals", "http://127.0.0.1:" + std::to_string(port) + "/MCP", "POST", 404},
      {"GET reaches the protocol's 405", url, "GET", 405},
  };
  for (const Case& c : cases) {
    auto r = post(c.url, token, c.method == "POST" ? ping() : "", c.method);
    EXPECT_EQ(r.status, c.status) << c.name;
  }
  EXPECT_TRUE(service->clients()[0].lastSeen);
  // The first accepted message started the timer, and advancing by the whole delay lets it fire
  // and write the document.
  loop().advance(AgentAccessService::kSeenWriteDelay);
  EXPECT_TRUE(jsonDecode(*stored())["clients"].at(0).containsKey("lastSeen"));
  auto call = post(url, token, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_balance"}})");
  EXPECT_EQ(call.body,
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"Balance: 7 sats"}],"structuredContent":{"balance_sats":7},"isError":false}})");
  // An error that escapes a tool ends the request with 500; the endpoint
  // serves on.
  auto broken = post(url, token, R"({"id":9,"method":"tools/call","params":{"name":"get_payment"}})");
  // The failure passes through the catch in serveRequest, which answers with a status and no body,
  // so the agent learns nothing of the error text.
  EXPECT_EQ(broken.status, 500);
  EXPECT_TRUE(broken.body.empty());
  EXPECT_EQ(console.lines().back(), "[AgentAccess] Request failed: Bad state: the tool broke") << console.lines().back();
  EXPECT_EQ(post(url, token, ping()).status, 200);
  // Initialize names the client and the network of the tools.
  auto init = post(url, token, R"({"id":3,"method":"initialize","params":{"clientInfo":{"name":"probe"}}})");
  EXPECT_NE(init.body.find("This wallet is on the BSV testnet, whose coins have no money value."), std::string::npos);
  // The name comes from clientInfo in the initialize message and reaches the record through seen.
  EXPECT_EQ(service->clients()[0].reportedName, "probe");
  run(service->revoke(service->clients()[0].id));
  // The server is still running; the digest has gone from memory, so the token no longer leads to
  // a client.
  EXPECT_EQ(post(url, token, ping()).status, 401);
  EXPECT_FALSE(run(keychain->getEntry("agent_access_token_" + std::string("x"))));
  for (const std::string& line : console.lines()) EXPECT_EQ(line.find(token.substr(7)), std::string::npos) << line;
  EXPECT_EQ(stored()->find(token.substr(7)), std::string::npos);
}

TEST_F(AgentAccessServiceTest, AHeldPortGivesThePortErrorWithoutRetryUntilOffAndOn) {
  // Port 0 lets the system choose a free port, and the open listener holds it, so the service's
  // own bind is bound to fail.
  auto other = net::TcpListener::bind("127.0.0.1", 0);
  const std::uint16_t port = other->port();
  // There is no enabled value here, so the service loads switched off and setEnabled makes the
  // first attempt.
  store(R"({"port":)" + std::to_string(port) + "}");
  auto service = make();
  run(service->load());
  const int before = notified;
  // Completes without throwing although the bind fails: the error is kept in startError, and the
  // wish to be on stays stored.
  run(service->setEnabled(true));
  EXPECT_FALSE(service->isRunning());
  ASSERT_TRUE(service->startError());
  EXPECT_EQ(service->startError()->code(), ErrorCode::agentPortInUse);
  EXPECT_EQ(service->startError()->args(), (ErrorArgs{{"port", std::to_string(port)}}));
  EXPECT_TRUE(service->enabled());
  EXPECT_GE(notified, before + 2);  // the write and the attempt
  EXPECT_TRUE(console.lines().back().starts_with("[AgentAccess] Cannot listen on " + std::to_string(port) + ": "))
      << console.lines().back();
  // No retry: freeing the port changes nothing by itself.
  other->close();
  // Five minutes of loop time would let a retry timer fire if there were one.
  loop().advance(Duration::minutes(5));
  EXPECT_FALSE(service->isRunning());
  // Switching off stores the flag and stops, but neither step clears the start error.
  run(service->setEnabled(false));
  EXPECT_TRUE(service->startError());  // kept until a start succeeds
  run(service->setEnabled(true));
  EXPECT_TRUE(service->isRunning());
  EXPECT_FALSE(service->startError());
  // The factory ran before the first bind failed, and the second attempt took the tools it had
  // made.
  EXPECT_EQ(toolsMade, 1);  // made once, kept across attempts
  run(service->stop());
}

// Writes `request` on a fresh connection and reads until the stream ends;
// holds the loop's work so the answer is awaited in real time.
Future<std::string> rawExchange(std::uint16_t port, std::string request) {
  auto work = EventLoop::currentOrThrow().beginExternalWork();
  auto c = co_await net::TcpConnection::connect("127.0.0.1", port, Duration::seconds(5));
  co_await c->write(net::Chunk(request.begin(), request.end()));
  std::string out;
  for (;;) {
    std::optional<net::Chunk> chunk;
    try {
      chunk = co_await c->read();
    } catch (const std::exception&) {
      // A reset while reading counts as the end of the stream, so what has arrived by then is
      // still returned.
      break;
    }
    if (!chunk) break;
    out.append(chunk->begin(), chunk->end());
    // The answer is whole: let the stream's end come without holding work.
    if (out.find("\r\n\r\n") != std::string::npos) work.release();
  }
  co_return out;
}

TEST_F(AgentAccessServiceTest, ARefusalFromTheHeadNeverAwaitsAnAnnouncedBody) {
  const auto [service, token] = startedWith(AgentAccess::pay);
  struct Case {
    const char* name;
    std::string head;
    std::string status;
  };
  // Each head is turned away for one reason. The two with a valid token show that the Host check
  // and the method check refuse on their own, and the last has neither token nor Host because its
  // path alone is enough.
  const Case cases[] = {
      {"no key", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n", "401"},
      {"a foreign Host", "POST /mcp HTTP/1.1\r\nHost: evil.example\r\nAuthorization: Bearer " + token + "\r\n", "403"},
      {"GET", "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n", "405"},
      {"another path", "POST /other HTTP/1.1\r\n", "404"},
  };
  for (const Case& c : cases) {
    const int calls = scripted->calls;
    // 10 MiB announced, not one body byte sent: the answer comes at once
    // and the connection ends.
    std::string answer = run(rawExchange(service->port(), c.head + "Content-Length: 10485760\r\n\r\n"));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status + " ")) << c.name << ": " << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.name;
    // An unchanged count shows that no refused request got as far as a tool.
    EXPECT_EQ(scripted->calls, calls) << c.name;
  }
  // Only a message that names a method counts as seen, and none of these was read that far,
  // although two carried the client's token.
  EXPECT_FALSE(service->clients()[0].lastSeen);
  run(service->stop());
}

TEST_F(AgentAccessServiceTest, StopAndDisposeCloseOpenConnectionsAndARunningCallEndsWithoutHarm) {
  // Both ways of closing go through the same steps; they differ in the notification that is
  // checked at the end of the round.
  for (const bool dispose : {false, true}) {
    const std::uint16_t port = freePort();
    store(R"({"enabled":true,"port":)" + std::to_string(port) + "}");
    // The first round has completed the old one, and a call waiting on it would end at once
    // instead of hanging.
    scripted->release = Completer<void>();
    scripted->holdEnded = false;
    auto service = make();
    run(service->load());
    const std::string token = run(service->addClient("Bot", AgentAccess::read));
    run(service->start());
    net::HttpRequest r;
    r.method = "POST";
    r.url = service->endpoint();
    r.headers.add("Authorization", "Bearer " + token);
    r.body = R"({"id":1,"method":"tools/call","params":{"name":"list_contacts"}})";
    // Not run to its end here, because the tool holds the answer back until after the endpoint has
    // closed.
    auto pending = http.send(r);
    loop().runUntil([&] { return scripted->calls > 0 && !scripted->release.isCompleted() && service->openConnections() == 1; },
                    Duration::seconds(5));
    const int before = notified;
    if (dispose) {
      service->dispose();
    } else {
      run(service->stop());
    }
    EXPECT_FALSE(service->isRunning());
    // The connection was closed by force under the waiting client, so its request fails instead of
    // getting a late answer.
    EXPECT_THROW(loop().runUntilComplete(pending), std::exception) << (dispose ? "dispose" : "stop");
    // The tool is let go only now, with the server already gone: the call has to finish and its
    // answer has to be dropped quietly.
    scripted->release.complete();
    loop().runUntilIdle();
    EXPECT_TRUE(scripted->holdEnded);
    if (dispose) {
      EXPECT_EQ(notified, before);
      // The save still runs after dispose and completes; just its notification is left out.
      run(service->pause());
      EXPECT_EQ(notified, before) << "a listener ran after dispose";
    } else {
      // The one notification is that of stop, so the late end of the tool call adds none.
      EXPECT_EQ(notified, before + 1);
    }
  }
}

TEST_F(AgentAccessServiceTest, AFailedSeenWriteIsLoggedAndChangesNothingElse) {
  const auto [service, token] = startedWith(AgentAccess::read);
  // Set after startedWith, whose added client needs a write that succeeds.
  preferences->failWritesOf("agent_access_v1", "disk full");
  // The message is answered before the write is due, so its status cannot depend on it.
  auto r = post(service->endpoint(), token, ping());
  loop().advance(AgentAccessService::kSeenWriteDelay);
  loop().runUntilIdle();
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(service->isRunning());
  bool logged = false;
  // The whole log is searched, since other lines may stand before or after this one.
  for (const auto& line : console.lines()) logged |= line.starts_with("[AgentAccess] Settings write failed: ");
  EXPECT_TRUE(logged);
  preferences->clearFailures();
  run(service->stop());
}

TEST_F(AgentAccessServiceTest, LastSeenTimesAreWrittenAtMostOnceInTheirDelayAndAtDispose) {
  const auto [service, token] = startedWith(AgentAccess::read);
  // Taken after the start, so the write made for the added client is not counted below.
  const int before = preferences->writes;
  const DateTime first = loopNow();
  // The first of the twenty starts the timer, and the others only move the time held in memory.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(post(service->endpoint(), token, ping()).status, 200);
  loop().runUntilIdle();
  EXPECT_EQ(preferences->writes, before) << "none at once";
  EXPECT_TRUE(service->clients()[0].lastSeen) << "kept in memory";
  // One millisecond short of the delay, at 4999 ms, nothing may have been written; the next
  // millisecond brings the write.
  loop().advance(AgentAccessService::kSeenWriteDelay - Duration::milliseconds(1));
  EXPECT_EQ(preferences->writes, before);
  loop().advance(Duration::milliseconds(1));
  EXPECT_EQ(preferences->writes, before + 1) << "one for the twenty";
  const Value written = jsonDecode(*stored())["clients"].at(0);
  EXPECT_TRUE(written.containsKey("lastSeen"));
  // The stored time cannot be earlier than the moment before the first message.
  EXPECT_FALSE(DateTime::parse(written["lastSeen"].asText()).isBefore(first));
  // Nothing more to write: no timer, no write.
  loop().advance(Duration::seconds(60));
  // The write has cleared the flag, and only a new message would start the timer again.
  EXPECT_EQ(preferences->writes, before + 1);

  // A settings write in between takes the time with it.
  post(service->endpoint(), token, R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"probe"}}})");
  // This save carries the new last-seen time and the reported name along, and it cancels the timer
  // that the message had started.
  run(service->setAccess(service->clients()[0].id, AgentAccess::pay));
  EXPECT_EQ(preferences->writes, before + 2);
  EXPECT_EQ(jsonDecode(*stored())["clients"].at(0)["reportedName"], Value("probe"));
  loop().advance(Duration::seconds(60));
  // A third write here would mean that the cancelled timer had fired all the same.
  EXPECT_EQ(preferences->writes, before + 2) << "the write due was done";

  // At dispose what is still in memory is written.
  loop().advance(Duration::seconds(1));
  post(service->endpoint(), token, ping());
  // The clock was moved on a second before the message, so this time differs from the ones written
  // earlier and an old value could not pass for it.
  const DateTime last = *service->clients()[0].lastSeen;
  service->dispose();
  // What the program's stop waits for.
  run(service->seenWritten());
  EXPECT_EQ(preferences->writes, before + 3);
  // Compared in microseconds, so the time has to come back from the document without being
  // rounded.
  EXPECT_EQ(DateTime::parse(jsonDecode(*stored())["clients"].at(0)["lastSeen"].asText()).microsecondsSinceEpoch(),
            last.microsecondsSinceEpoch());
}

}  // namespace agent_access_service_test
}  // namespace qm::app::agent
