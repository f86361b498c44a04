/*
 * Keeps the settings and clients of local agent access in memory, mirrors them to one preference
 * document and answers agents through an HTTP server on the loopback address. load fills the
 * fields and the token digests; start then builds a protocol object whose callbacks lead back to
 * authenticate and seen, while tool calls go straight to the tools. An operation that alters a
 * setting changes the field and then goes through save, which writes the whole document and
 * notifies. load has to come before them, because save writes what is in memory and would
 * otherwise put defaults in place of the stored document.
 */
#include "app/agent/agent_access_service.h"

#include <algorithm>
#include <utility>

#include "app/agent/mcp_protocol.h"
#include "app/models/console_line.h"
#include "app/services/stored_list_read.h"
#include "app/services/wallet_policy_service.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/net/http_server.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"

namespace qm::app::agent {

namespace {

constexpr const char* kPrefix = "[AgentAccess] ";

// The length follows from the base64 groups: 8 bytes give 12 characters with one padding sign, so
// 11 remain, and 24 bytes give 32 with no padding. The URL alphabet keeps the result usable in a
// header and in a keychain entry name.
std::string randomId(std::size_t n) {
  auto bytes = crypto::secureRandomBytes(n);
  std::string text = base64UrlEncode(bytes);
  text.erase(std::remove(text.begin(), text.end(), '='), text.end());
  return text;
}

// For "  Claude " the first kept index is 2 and the last is 7, so six characters are copied. Text
// of white space alone gives an empty string, which addClient turns into a default name.
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// Covers the whole token text with its prefix, the same bytes that load hashes from the keychain,
// so both ways of filling tokens_ give equal digests.
crypto::Bytes32 digestOf(std::string_view token) {
  return crypto::sha256(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
}

crypto::SecretBytes secretOf(const std::string& text) {
  return crypto::SecretBytes(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string textOf(const crypto::SecretBytes& secret) {
  return std::string(reinterpret_cast<const char*>(secret.data()), secret.size());
}

// The values of a settings document, and its clients: those that read and
// the text of each that does not, as it was stored.
struct AgentSettingsDocument {
  bool enabled = false;
  std::uint16_t port = AgentAccessService::kDefaultPort;
  std::optional<std::string> walletId;
  bool paused = false;
  StoredJsonList<AgentClientRecord> clients;
  // The document reached its clients (whatever each of them holds).
  bool clientsRead = false;
};

// Reads the document's values in their order into `into`, then its clients
// (an item that does not read is kept as it was stored). Throws at the first
// value that does not read, the values before it read into `into`.
void readAgentSettingsInto(std::string_view text, AgentSettingsDocument& into) {
  // The order of the reads decides what survives a bad value. With enabled true and the port
  // stored as the text "47402", enabled is already set when the port throws, so the port keeps its
  // earlier value and the clients are not reached.
  const Value doc = jsonDecode(text);
  if (!doc.isMap()) throw TypeError("expected map, got " + std::string(doc.kindName()));
  into.enabled = doc.optionalBool("enabled").value_or(false);
  const std::int64_t port = doc.optionalInt("port").value_or(AgentAccessService::kDefaultPort);
  // Checked before the narrowing cast, which would otherwise wrap: 65536 would become port 0.
  if (port < 0 || port > 65535) throw RangeError("port " + std::to_string(port) + " out of range");
  into.port = static_cast<std::uint16_t>(port);
  into.walletId = doc.optionalText("walletId");
  into.paused = doc.optionalBool("paused").value_or(false);
  // Filled apart from the target, so a throw while the list is read leaves the clients already in
  // it untouched.
  StoredJsonList<AgentClientRecord> clients;
  if (const ValueList* list = doc.optionalList("clients")) {
    // Each item as it was stored, so that one that does not read is written
    // back as it was.
    const std::optional<std::string_view> listText = storedJsonMemberValue(text, "clients");
    // Used when the member's own text is not found: the decoded list is encoded again. It is a
    // named local because the reader below gets only a view of it.
    const std::string fallback = listText ? std::string() : jsonEncode(Value(*list));
    clients = readStoredJsonList<AgentClientRecord>(listText ? *listText : std::string_view(fallback), "agent clients",
                                                    [](const ValueMap& map) { return AgentClientRecord::fromJson(Value(map)); });
  }
  into.clients = std::move(clients);
  into.clientsRead = true;
}

}  // namespace

std::shared_ptr<AgentAccessService> AgentAccessService::create(Policies policies, DeviceAgentAccessStore store,
                                                               MakeTools makeTools) {
  // The constructor is private, so make_shared cannot reach it. A shared owner is required all the
  // same, since the operations call shared_from_this and the callbacks take weak pointers.
  return std::shared_ptr<AgentAccessService>(
      new AgentAccessService(std::move(policies), std::move(store), std::move(makeTools)));
}

AgentAccessService::AgentAccessService(Policies policies, DeviceAgentAccessStore store, MakeTools makeTools)
    : store_(std::move(store)), policies_(std::move(policies)), makeTools_(std::move(makeTools)) {}

AgentAccessService::~AgentAccessService() {
  // The timer holds only a weak pointer, so nothing is written from here; last-seen times still
  // waiting are written by dispose.
  seenWrite_.cancel();
  if (server_) server_->close(true);
}

void AgentAccessService::notify() {
  // The flag is looked at when the notification is due, not when the operation began, so a write
  // that ends after dispose stays silent.
  if (!disposed_) notifyListeners();
}

std::string AgentAccessService::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

std::shared_ptr<AgentToolCalls> AgentAccessService::tools() {
  // Without a factory the result is null, which callers have to expect. A null from the factory is
  // not kept either, and the next call asks it again.
  if (!tools_ && makeTools_) tools_ = makeTools_(*this);
  return tools_;
}

std::size_t AgentAccessService::openConnections() const { return server_ ? server_->openConnections() : 0; }

std::string AgentAccessService::settingsText() const {
  // The clients as a stored list: a record that did not read is written
  // back after the others, as it was stored.
  std::string text = "{\"enabled\":" + jsonEncode(Value(enabled_));
  text += ",\"port\":" + jsonEncode(Value(static_cast<std::int64_t>(port_)));
  text += ",\"walletId\":" + jsonEncode(walletId_ ? Value(*walletId_) : Value());
  text += ",\"paused\":" + jsonEncode(Value(paused_));
  text += ",\"clients\":" + storedJsonListText(clients_, unreadClients_) + "}";
  return text;
}

Future<void> AgentAccessService::save() {
  // Holds the service until the coroutine ends, so its fields are still there after the wait even
  // if the last outside owner lets go meanwhile. The other operations that wait do the same.
  auto self = shared_from_this();
  if (settingsReadFailure_) {
    // What the stored document holds is not known: written over, its clients
    // would be lost.
    throw host::PreferencesException("Agent access settings not written: the stored settings could not be read",
                                     *settingsReadFailure_);
  }
  // The document holds every last-seen time as it is now.
  seenUnwritten_ = false;
  // Cleared before the wait: a message that arrives during the write sets the flag and starts a
  // new timer, so its time is not taken for written.
  seenWrite_.cancel();
  // A stored text that did not read is kept aside before the document is
  // written in its place.
  const std::optional<std::string> notRead = settingsNotRead_;
  // The text is built now, from the fields as they are at this moment; a change made during the
  // write needs a save of its own.
  auto write = writeStoredList(store_.settings(), DeviceAgentAccessStore::kSettingsKey, settingsText(), notRead);
  co_await write;
  // Dropped only after the write has succeeded, so a failed one leaves the text to be kept aside
  // next time. The comparison spares a different text that a load may have put there during the
  // wait.
  if (notRead && settingsNotRead_ == notRead) settingsNotRead_.reset();
  notify();
}

void AgentAccessService::writeSeen() {
  if (!seenUnwritten_) return;
  // Not awaited: a failure changes nothing else.
  Completer<void> landed;
  // Put in place before the save starts, so a caller that asks for seenWritten right after dispose
  // waits for this write and not for an earlier one.
  seenWritten_ = landed.future();
  auto write = save();
  write.onComplete([landed](const Future<void>& done) mutable {
    if (done.hasError()) consoleLine(std::string(kPrefix) + "Settings write failed: " + errorText(done.error()));
    // Completed without an error whether the save succeeded or not, which is what lets a waiting
    // caller go on in both cases.
    landed.complete();
  });
}

Future<void> AgentAccessService::seenWritten() const { return seenWritten_; }

Future<void> AgentAccessService::load() {
  auto self = shared_from_this();
  // The document's own line below says what does not read.
  Future<StoredRead<AgentSettingsDocument>> reading = readStoredText<AgentSettingsDocument>(
      store_.settings(), DeviceAgentAccessStore::kSettingsKey, "agent access settings",
      [](std::string_view text) {
        AgentSettingsDocument document;
        readAgentSettingsInto(text, document);
        return document;
      },
      [](const std::string&) {});
  StoredRead<AgentSettingsDocument> read = co_await reading;
  // Begins as the values held now, so when the preference is absent or cannot be read they stay:
  // the defaults on a first load, the earlier settings on a later one.
  AgentSettingsDocument document{enabled_, port_, walletId_, paused_, {clients_, unreadClients_}, false};
  settingsReadFailure_.reset();
  settingsNotRead_.reset();
  if (read.readFailed) {
    settingsReadFailure_ = read.failure;
    consoleLine(std::string(kPrefix) + "Settings could not be read, starting from defaults; nothing is written over "
                "them until they read: " + *read.failure);
  } else if (read.unreadableText) {
    // As far as it reads: the values before the first that does not read.
    std::string why;
    // The first reading threw and its partial result is gone. Reading the same text again into the
    // held values keeps what comes before the bad value and gives the reason for the log line.
    try {
      readAgentSettingsInto(*read.unreadableText, document);
    } catch (const std::exception& e) {
      why = errorText(e);
    }
    consoleLine(std::string(kPrefix) + "Settings unreadable, starting from defaults: " + why +
                "; the stored text is kept aside before the settings are written");
    settingsNotRead_ = std::move(read.unreadableText);
  } else if (read.content.clientsRead) {
    document = std::move(read.content);
  }
  enabled_ = document.enabled;
  port_ = document.port;
  walletId_ = std::move(document.walletId);
  paused_ = document.paused;
  clients_ = std::move(document.clients.entries);
  unreadClients_ = std::move(document.clients.unread);
  if (!unreadClients_.empty()) {
    consoleLine(std::string(kPrefix) + std::to_string(unreadClients_.size()) +
                " stored client record(s) do not read; they are kept as they were stored and cannot connect");
  }
  tokens_.clear();
  // A copy, because the loop waits for the keychain at every client and clients_ may be changed by
  // another operation in between.
  const auto clients = clients_;
  for (const auto& client : clients) {
    auto reading = store_.readToken(client.id);
    std::optional<crypto::SecretBytes> token = co_await reading;
    // A client without a keychain entry stays in the list but gets no digest, so it cannot
    // connect.
    if (token) tokens_.emplace_back(crypto::sha256(token->view()), client.id);
  }
  notify();
}

void AgentAccessService::settleUnfinished() {
  if (disposed_) return;
  // Makes the tools if nobody has asked for them yet, even when the endpoint is switched off.
  std::shared_ptr<AgentToolCalls> calls = tools();
  if (!calls) return;
  auto settling = calls->settleUnfinished();
  // The callback captures nothing of the service, so it may run after the service is gone.
  settling.onComplete([](const Future<void>& done) {
    if (done.hasError()) consoleLine(std::string(kPrefix) + "Settling failed: " + errorText(done.error()));
  });
}

std::optional<AgentClient> AgentAccessService::authenticate(const std::string& token) const {
  const crypto::Bytes32 digest = digestOf(token);
  std::optional<std::string> id;
  // Every digest is compared, in constant time each.
  for (const auto& [known, clientId] : tokens_) {
    // The comparison stands before the test of id, so it also runs for the digests after a match
    // and the time taken does not show where the match was.
    if (crypto::constantTimeEqual(known, digest) && !id) id = clientId;
  }
  if (!id) return std::nullopt;
  // The record is looked up at each request, so a changed access level holds from the next message
  // on. A digest whose record is gone gives no client.
  for (const auto& r : clients_) {
    if (r.id == *id) return r.client();
  }
  return std::nullopt;
}

void AgentAccessService::seen(const AgentClient& client, std::optional<std::string> reportedName) {
  auto record = std::find_if(clients_.begin(), clients_.end(), [&](const auto& r) { return r.id == client.id; });
  if (record == clients_.end()) return;
  record->lastSeen = loopNow();
  if (reportedName) record->reportedName = std::move(reportedName);
  // Written with the next settings write, or when the delay ends: a busy
  // agent's messages cost one write every few seconds, not one each.
  seenUnwritten_ = true;
  // A running timer is left alone rather than started again, so a steady stream cannot push the
  // write back. With messages at 0, 3 and 4 seconds, one write at 5 seconds carries the time of
  // the last.
  if (disposed_ || seenWrite_.isActive()) return;
  std::weak_ptr<AgentAccessService> weak = weak_from_this();
  seenWrite_ = Timer::oneShot(kSeenWriteDelay, [weak] {
    if (auto self = weak.lock()) self->writeSeen();
  });
}

namespace {

// The transport half of one request: the protocol's answer, or 500 with a
// debug line when something in it fails (a tool's escaping error among them).
Future<net::HttpServerAnswer> serveRequest(std::shared_ptr<McpProtocol> protocol, net::HttpRequestHead head,
                                           std::shared_ptr<net::HttpRequestBody> body) {
  McpHttpResponse response;
  try {
    auto serving = protocol->serve(std::move(head), std::move(body));
    response = co_await serving;
  } catch (const std::exception& e) {
    consoleLine(std::string(kPrefix) + "Request failed: " + errorText(e));
    // The agent gets an empty body; the error text goes to the console only.
    co_return net::HttpServerAnswer{500, {}, std::nullopt};
  }
  co_return net::HttpServerAnswer{response.status, std::move(response.headers), std::move(response.body)};
}

}  // namespace

Future<void> AgentAccessService::start() {
  // Being off, already running or disposed is not an error: the call completes without a
  // notification, and a second start leaves the open server alone.
  if (!enabled_ || server_ || disposed_) co_return;
  auto tools = this->tools();
  // The service owns the server, whose handler holds the protocol and these callbacks. A shared
  // pointer here would close that ring and keep the service alive for good.
  std::weak_ptr<AgentAccessService> weak = weak_from_this();
  McpProtocol::Options options;
  options.authenticate = [weak](std::string token) -> Future<std::optional<AgentClient>> {
    auto self = weak.lock();
    if (!self) return makeReadyFuture(std::optional<AgentClient>());
    return makeReadyFuture(self->authenticate(token));
  };
  // The tools are held by shared pointer, so they outlive a call that is still running when the
  // server has been closed.
  options.callTool = [tools](AgentClient client, std::string name, Value arguments) {
    return tools->call(std::move(client), std::move(name), std::move(arguments));
  };
  options.version = "1";
  options.onSeen = [weak](const AgentClient& client, std::optional<std::string> reported) {
    if (auto self = weak.lock()) self->seen(client, std::move(reported));
  };
  options.network = [tools] { return tools->networkName(); };
  auto protocol = std::make_shared<McpProtocol>(std::move(options));
  try {
    server_ = net::HttpServer::bind("127.0.0.1", port_, net::HttpServerOptions{},
                                    [protocol](net::HttpRequestHead head, std::shared_ptr<net::HttpRequestBody> body) {
                                      return serveRequest(protocol, std::move(head), std::move(body));
                                    });
    startError_.reset();
    consoleLine(std::string(kPrefix) + "Listening at " + endpoint());
  } catch (const std::exception& e) {
    // A failed bind does not fail the returned future. The reason waits in startError_ until a
    // later start succeeds, and enabled_ stays as it was.
    startError_ = AppError(ErrorCode::agentPortInUse, {{"port", std::to_string(port_)}}, errorText(e));
    consoleLine(std::string(kPrefix) + "Cannot listen on " + std::to_string(port_) + ": " + errorText(e));
  }
  notify();
}

Future<void> AgentAccessService::stop() {
  // Taken out of the field first, so isRunning already says false while the connections are being
  // closed.
  auto server = std::move(server_);
  server_.reset();
  if (server) server->close(true);
  notify();
  co_return;
}

void AgentAccessService::dispose() {
  auto server = std::move(server_);
  server_.reset();
  if (server) server->close(true);
  seenWrite_.cancel();
  // Has to come before the flag is set and after the timer is cancelled: the times go out now, and
  // the timer cannot ask for them a second time. With nothing unwritten it returns at once.
  writeSeen();
  disposed_ = true;
}

Future<void> AgentAccessService::setEnabled(bool on) {
  auto self = shared_from_this();
  enabled_ = on;
  auto saving = save();
  // The choice is stored before the endpoint follows it. If the write fails, the error leaves here
  // and the server is neither started nor stopped.
  co_await saving;
  if (on) {
    auto starting = start();
    co_await starting;
  } else {
    auto stopping = stop();
    co_await stopping;
  }
}

Future<void> AgentAccessService::setWallet(std::string walletId) {
  auto self = shared_from_this();
  WalletPolicyService policies = policies_();
  auto asking = policies.kindOf(walletId);
  WalletKind kind = co_await asking;
  // Checked before the field is touched, so a refused wallet leaves the earlier one in place, with
  // no write and no notification.
  if (kind != WalletKind::agent) {
    throw AppError(ErrorCode::agentWalletKind, {}, "Only an Agent wallet can be the agent wallet");
  }
  walletId_ = std::move(walletId);
  auto saving = save();
  co_await saving;
}

Future<void> AgentAccessService::setAccess(std::string clientId, AgentAccess access) {
  auto self = shared_from_this();
  auto record = std::find_if(clients_.begin(), clients_.end(), [&](const auto& r) { return r.id == clientId; });
  // An unknown id completes without a write or a notification.
  if (record == clients_.end()) co_return;
  record->access = access;
  auto saving = save();
  co_await saving;
}

Future<std::string> AgentAccessService::addClient(std::string name, AgentAccess access) {
  auto self = shared_from_this();
  const std::string id = randomId(8);
  const std::string token = kTokenPrefix + randomId(24);
  auto writing = store_.writeToken(id, secretOf(token));
  // The keychain comes first: if this write fails, neither a digest nor a record has been added.
  co_await writing;
  // No wait separates this line from the push of the record, so no request can find the digest
  // without its client.
  tokens_.emplace_back(digestOf(token), id);
  AgentClientRecord record;
  record.id = id;
  record.name = trim(name).empty() ? "Agent" : trim(name);
  record.access = access;
  record.createdAt = loopNow();
  clients_.push_back(std::move(record));
  auto saving = save();
  co_await saving;
  co_return token;
}

Future<void> AgentAccessService::revoke(std::string clientId) {
  auto self = shared_from_this();
  // Record and digest go before the first wait, so the next request with this token is refused
  // without waiting for the keychain or the preferences.
  std::erase_if(clients_, [&](const auto& r) { return r.id == clientId; });
  std::erase_if(tokens_, [&](const auto& t) { return t.second == clientId; });
  auto deleting = store_.deleteToken(clientId);
  co_await deleting;
  auto saving = save();
  co_await saving;
}

Future<std::optional<std::string>> AgentAccessService::tokenOf(std::string clientId) {
  auto reading = store_.readToken(std::move(clientId));
  std::optional<crypto::SecretBytes> token = co_await reading;
  // A client without a keychain entry, or an unknown id, gives none rather than an error.
  if (!token) co_return std::nullopt;
  co_return textOf(*token);
}

Future<void> AgentAccessService::pause() {
  auto self = shared_from_this();
  paused_ = true;
  auto saving = save();
  co_await saving;
}

Future<void> AgentAccessService::resume() {
  auto self = shared_from_this();
  paused_ = false;
  auto saving = save();
  co_await saving;
}

}  // namespace qm::app::agent
