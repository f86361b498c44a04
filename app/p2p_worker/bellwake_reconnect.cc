/*
 * Runs a redial chain for each server as coroutines: a closed connection or a returning network
 * starts attempt 0, and a failed dial arms a timer for the next attempt. The pending and in-flight
 * records show where a server stands in its chain, and the entry points consult them before
 * starting another. A dial that succeeds, or a server found connected, ends the chain in the
 * read-again step, which limits its own rate. Stopping sets a flag that is checked again after the
 * awaited dial.
 */
#include "app/p2p_worker/bellwake_reconnect.h"

#include <exception>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app::p2p_worker {
namespace {

Logger& reconnectLog() { return Logger::get("BellwakeReconnect"); }

}  // namespace

std::shared_ptr<BellwakeReconnect> BellwakeReconnect::create(std::set<std::string> servers, Dial dial,
                                                             IsConnected isConnected, ReadAgain readAgain) {
  return std::make_shared<BellwakeReconnect>(std::move(servers), std::move(dial), std::move(isConnected),
                                             std::move(readAgain));
}

BellwakeReconnect::BellwakeReconnect(std::set<std::string> servers, Dial dial, IsConnected isConnected,
                                     ReadAgain readAgain)
    : servers_(std::move(servers)),
      dial_(std::move(dial)),
      isConnected_(std::move(isConnected)),
      readAgain_(std::move(readAgain)) {}

std::string BellwakeReconnect::shortId(const std::string& peer) {
  if (peer.size() >= 17) return peer.substr(0, 16) + "\u2026";
  return peer;
}

// The shift doubles the wait: n = 0 gives 2 s, n = 3 gives 2 s × 8 = 16 s. attempt() passes 0 to
// 3; a negative n would be an invalid shift.
Duration BellwakeReconnect::retryDelay(int n) { return kFirstRetryDelay * (std::int64_t{1} << n); }

void BellwakeReconnect::connectionClosed(const std::string& peer) {
  if (stopped_ || !servers_.contains(peer)) return;
  // The round under way keeps its attempt number; another close does not reset it.
  if (pending_.contains(peer) || inFlight_.contains(peer)) return;
  // Another connection to it is still open.
  if (isConnected_(peer)) return;
  reconnectLog().info("Connection to Bellwake server " + shortId(peer) + " closed; dialling again");
  // shared_from_this() needs an object already owned by a shared_ptr, hence create().
  unawaited(attempt(shared_from_this(), peer, 0));
}

void BellwakeReconnect::networkChanged(bool answers) {
  if (!answers) {
    // Silence before the first answer leaves notYetAnswered in place, so false then true starts
    // nothing.
    if (network_ == Network::answering) network_ = Network::silent;
    return;
  }
  // Must be read before the next line overwrites the state.
  const bool again = network_ == Network::silent;
  network_ = Network::answering;
  if (stopped_ || !again) return;
  for (const std::string& peer : servers_) {
    if (inFlight_.contains(peer)) continue;
    // The failures before the return say nothing of the server now: a
    // fresh round, at once.
    if (auto waiting = pending_.find(peer); waiting != pending_.end()) {
      waiting->second.cancel();
      pending_.erase(waiting);
    }
    if (!isConnected_(peer)) {
      reconnectLog().info("The network answers again; dialling Bellwake server " + shortId(peer));
    }
    // Connected servers come here too: attempt() skips their dial and goes straight to restored().
    unawaited(attempt(shared_from_this(), peer, 0));
  }
}

void BellwakeReconnect::stop() {
  stopped_ = true;
  for (auto& [peer, timer] : pending_) timer.cancel();
  pending_.clear();
}

// self and peer are taken by value so they live in the coroutine frame across the co_await.
Future<void> BellwakeReconnect::attempt(std::shared_ptr<BellwakeReconnect> self, std::string peer, int n) {
  self->pending_.erase(peer);
  if (self->stopped_) co_return;
  if (self->isConnected_(peer)) {
    self->restored(peer);
    co_return;
  }
  self->inFlight_.insert(peer);
  bool dialled = true;
  std::string failure;
  try {
    // Called inside the try, so a throw from dial_ itself counts as a failed dial, like a failed
    // future.
    Future<void> dialling = self->dial_(peer);
    co_await std::move(dialling);
  } catch (const std::exception& e) {
    dialled = false;
    failure = errorText(e);
  } catch (...) {
    dialled = false;
    failure = "Unknown error";
  }
  self->inFlight_.erase(peer);
  // stop() may have run while the dial was awaited.
  if (self->stopped_) co_return;
  if (dialled) {
    reconnectLog().info("Connection to Bellwake server " + shortId(peer) + " open again (attempt " +
                        std::to_string(n + 1) + ")");
    self->restored(peer);
    co_return;
  }
  // n counts from 0, so n = 4 is the fifth failure.
  if (n + 1 >= kMaxAttempts) {
    reconnectLog().info("Cannot dial Bellwake server " + shortId(peer) + " after " + std::to_string(kMaxAttempts) +
                        " attempts (" + failure + "); the next mailbox poll dials again");
    co_return;
  }
  const Duration wait = retryDelay(n);
  reconnectLog().info("Cannot dial Bellwake server " + shortId(peer) + " (" + failure + "); trying again in " +
                      std::to_string(wait.inSeconds()) + "s");
  // A strong pointer would form a cycle: object, pending_, timer, closure, object.
  const std::weak_ptr<BellwakeReconnect> weak = self;
  self->pending_[peer] = Timer::oneShot(wait, [weak, peer, n] {
    if (auto alive = weak.lock()) unawaited(attempt(std::move(alive), peer, n + 1));
  });
}

void BellwakeReconnect::restored(const std::string& peer) {
  const Duration now = EventLoop::currentOrThrow().now();
  // A skipped pass leaves the stamp alone: after a read at 0 s, 12 s is skipped and 30 s reads.
  if (auto last = lastReadAgain_.find(peer); last != lastReadAgain_.end() && now - last->second < kReadAgainSpacing) {
    reconnectLog().fine("Mailbox of " + shortId(peer) + " read " + std::to_string((now - last->second).inSeconds()) +
                        "s ago; not read again");
    return;
  }
  lastReadAgain_[peer] = now;
  readAgain_(peer);
}

}  // namespace qm::app::p2p_worker
