#pragma once

// `AgentAccessService`: the owner's side of agent access. It keeps the agent
// access settings (on or off, the port, the agent wallet, the paused flag and
// the clients) in one settings document, one bearer token per client in the
// keychain, and runs the local agent endpoint on 127.0.0.1. A change
// notifier: listeners run after load, after every start attempt, after stop
// and after every settings write. Tokens never reach the settings document,
// a log line or an error text; the service keeps only their SHA-256 digests.
// When each client was last seen is kept in memory and written with the
// next settings write, at most kSeenWriteDelay after the message, or at
// dispose: an agent's every message does not rewrite the preferences file.
//
// The stored document is never written over with less than it holds: a
// client record that does not read is kept as it was stored (it cannot
// connect) and written back after the others; a document that does not read
// is kept aside under a name of its own (stored_list_read.h) before one is
// written in its place; and while the preference cannot be read, no write
// is made and every operation that would write fails.
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_records.h"
#include "app/agent/device_agent_access_store.h"
#include "app/models/app_error.h"
#include "app/services/listenable_service.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/duration.h"
#include "platform/crypto/bytes.h"
#include "platform/value/value.h"

namespace qm::net {
class HttpServer;
struct HttpRequestHead;
class HttpRequestBody;
}  // namespace qm::net

namespace qm::app {
class WalletPolicyService;
}

namespace qm::app::agent {

class McpProtocol;

// What answers tool calls: the agent tools, or a scripted stand-in.
class AgentToolCalls {
 public:
  virtual ~AgentToolCalls() = default;
  virtual Future<AgentToolResult> call(AgentClient client, std::string name, Value arguments) = 0;
  // "mainnet", "testnet" or "regtest"; may fail or give none.
  virtual std::optional<std::string> networkName() = 0;
  // Settles the payments whose end was never recorded (a send that broke
  // off, a program that stopped); run at every load. Never fails.
  virtual Future<void> settleUnfinished() { return makeReadyFuture(); }
};

class AgentAccessService : public ListenableService, public std::enable_shared_from_this<AgentAccessService> {
 public:
  static constexpr std::uint16_t kDefaultPort = 47321;
  // Seven characters, the last an underscore.
  static constexpr const char* kTokenPrefix = "qm_agt_";
  // The longest a client's last-seen time waits in memory for its write.
  static constexpr Duration kSeenWriteDelay = Duration::seconds(5);

  // Fails when the configuration database is not open.
  using Policies = std::function<WalletPolicyService()>;
  using MakeTools = std::function<std::shared_ptr<AgentToolCalls>(AgentAccessService& service)>;

  // The defaults; no storage access.
  static std::shared_ptr<AgentAccessService> create(Policies policies, DeviceAgentAccessStore store, MakeTools makeTools);
  ~AgentAccessService() override;

  Future<void> load();
  // Starts, without waiting, the settling of the payments whose end was
  // never recorded (a send that broke off, a program that stopped): the
  // tools' settleUnfinished, making the tools when there are none yet. The
  // start-up runs it after every load.
  void settleUnfinished();
  Future<void> start();
  Future<void> stop();
  Future<void> setEnabled(bool on);
  Future<void> setWallet(std::string walletId);
  Future<void> setAccess(std::string clientId, AgentAccess access);
  // The new client's token.
  Future<std::string> addClient(std::string name, AgentAccess access);
  Future<void> revoke(std::string clientId);
  Future<std::optional<std::string>> tokenOf(std::string clientId);
  Future<void> pause();
  Future<void> resume();

  std::vector<AgentClientRecord> clients() const { return clients_; }
  std::string endpoint() const;
  const std::optional<AppError>& startError() const { return startError_; }
  bool enabled() const { return enabled_; }
  std::uint16_t port() const { return port_; }
  const std::optional<std::string>& walletId() const { return walletId_; }
  bool paused() const { return paused_; }
  bool isRunning() const { return server_ != nullptr; }
  // The tools, made on first use by the factory and kept.
  std::shared_ptr<AgentToolCalls> tools();
  // The endpoint's open connections (none when it is not running).
  std::size_t openConnections() const;

  // Closes an open server with force and forgets it, and starts the write of
  // last-seen times not yet written; no listener runs after.
  void dispose();
  // Completes once the newest write of last-seen times has landed or failed
  // (at once when none was started); never fails. The program's stop waits
  // for it after dispose, so the times are on disk at exit.
  Future<void> seenWritten() const;

  // Called by the protocol for every message that names a method: the
  // client's last-seen time (and the name it reported) in memory at once,
  // in the settings within kSeenWriteDelay.
  void seen(const AgentClient& client, std::optional<std::string> reportedName);

 private:
  AgentAccessService(Policies policies, DeviceAgentAccessStore store, MakeTools makeTools);
  Future<void> save();
  // Writes the settings for last-seen times still in memory only.
  void writeSeen();
  void notify();
  std::string settingsText() const;

 public:
  // The client of a token, or none.
  std::optional<AgentClient> authenticate(const std::string& token) const;

 private:

  DeviceAgentAccessStore store_;
  Policies policies_;
  MakeTools makeTools_;
  bool enabled_ = false;
  std::uint16_t port_ = kDefaultPort;
  std::optional<std::string> walletId_;
  bool paused_ = false;
  std::vector<AgentClientRecord> clients_;
  // The stored client records that do not read, as they were stored.
  std::vector<std::string> unreadClients_;
  // The stored text when it did not read as a document: kept aside before
  // the next write.
  std::optional<std::string> settingsNotRead_;
  // Why the stored settings could not be read: nothing is written then.
  std::optional<std::string> settingsReadFailure_;
  // SHA-256 of each token, with its client id.
  std::vector<std::pair<crypto::Bytes32, std::string>> tokens_;
  std::unique_ptr<net::HttpServer> server_;
  std::shared_ptr<AgentToolCalls> tools_;
  std::optional<AppError> startError_;
  bool disposed_ = false;
  // A last-seen time is in memory only; its write is due when the timer
  // fires.
  bool seenUnwritten_ = false;
  Timer seenWrite_;
  Future<void> seenWritten_ = makeReadyFuture();
};

}  // namespace qm::app::agent
