#include "relay/presence_tracker.h"

#include <algorithm>
#include <limits>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/p2p/gossipsub.h"
#include "platform/value/json.h"
#include "relay/console_lines.h"

namespace qm::relay {

namespace {

Logger& trackerLogger() { return Logger::get("PresenceTracker"); }

std::string cut(std::string_view text, std::size_t n) { return std::string(text.substr(0, n)); }

template <class Items, class Show>
std::string bracketed(const Items& items, Show show) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += show(item);
  }
  return out + "]";
}

// A server's ttl in seconds as a span, held within what a span can count.
Duration presenceTtl(std::int64_t seconds) {
  constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max() / 1000000;
  return Duration::seconds(std::clamp(seconds, -kLongest, kLongest));
}

}  // namespace

// The reader of one topic's messages; `active` goes false when the
// listener is cancelled, so its end is not reported as the stream's.
struct PresenceTracker::Listener {
  bool active = true;
};

namespace {

Future<void> presenceListen(PresenceTracker* tracker, std::shared_ptr<PresenceTracker::Listener> listener,
                            StreamSubscription<p2p::PubsubMessage>* subscription, std::string topic,
                            std::string serverId) {
  try {
    while (listener->active) {
      std::optional<p2p::PubsubMessage> message = co_await subscription->next();
      if (!listener->active) co_return;
      if (!message) {
        consoleLine("[PresenceTracker] ⚠️ DIAG: Subscription closed for " + topic);
        co_return;
      }
      tracker->handleMessage(message->from, serverId, message->data);
    }
  } catch (const std::exception& e) {
    if (listener->active) consoleLine("[PresenceTracker] ❌ DIAG: Subscription error for " + topic + ": " + errorText(e));
  }
}

}  // namespace

PresenceTracker::PresenceTracker(p2p::GossipSub& pubsub) : pubsub_(pubsub) {}

PresenceTracker::~PresenceTracker() { dispose(); }

void PresenceTracker::trackContact(const p2p::PeerId& contact, const p2p::PeerId& server) {
  const std::string contactText = contact.toText();
  const std::string serverText = server.toText();
  // The server's text once: its base58 form is the dearest part of a call.
  const std::string topic = kPresenceTopicPrefix + serverText;
  tracked_.insert_or_assign(contactText, Tracked{contact, serverText});
  const bool already = subscriptions_.contains(topic);
  if (consoleEnabled()) {
    consoleLine("[PresenceTracker] 📌 DIAG: trackContact contact=" + cut(contactText, 16) +
                "... server=" + cut(serverText, 12) + "... topic=" + topic +
                " alreadySubscribed=" + (already ? "true" : "false"));
  }
  if (!already) {
    trackerLogger().info("Subscribing to presence topic: " + topic);
    auto [it, inserted] = subscriptions_.emplace(topic, pubsub_.subscribe(topic));
    auto listener = std::make_shared<Listener>();
    listeners_[topic] = listener;
    // The subscription lives in the map, at a stable address, until the
    // listener is cancelled first.
    unawaited(presenceListen(this, listener, &it->second, topic, serverText));
  }
  if (consoleEnabled()) {
    consoleLine("[PresenceTracker] 📌 DIAG: Now tracking " + std::to_string(tracked_.size()) + " contacts, " +
                std::to_string(subscriptions_.size()) + " server subscriptions");
  }
}

void PresenceTracker::untrackContact(const p2p::PeerId& contact) {
  const std::string contactText = contact.toText();
  const auto it = tracked_.find(contactText);
  if (it != tracked_.end()) {
    const std::string server = it->second.server;
    tracked_.erase(it);
    bool stillUsed = false;
    for (const auto& [c, t] : tracked_) stillUsed = stillUsed || t.server == server;
    if (!stillUsed) {
      const std::string topic = kPresenceTopicPrefix + server;
      // Both maps first, so a contact of the same server tracked again
      // meanwhile gets a fresh subscription.
      auto listenerNode = listeners_.extract(topic);
      auto subscriptionNode = subscriptions_.extract(topic);
      if (!listenerNode.empty()) listenerNode.mapped()->active = false;
      if (!subscriptionNode.empty()) subscriptionNode.mapped().cancel();
      assembler_.forget(topic.substr(topic.rfind('/') + 1));
      trackerLogger().info("Unsubscribed from presence topic: " + topic);
    }
  }
  cache_.remove(contactText);
  if (trackerLogger().isLoggable(Level::FINE)) trackerLogger().fine("Untracked contact " + cut(contactText, 12) + "...");
}

std::optional<PresenceStatus> PresenceTracker::getPresence(const p2p::PeerId& contact) {
  return cache_.get(contact.toText());
}

void PresenceTracker::handleMessage(const p2p::PeerId& from, const std::string& serverId, crypto::ByteView data) {
  if (disposed_) return;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (consoleEnabled()) {
    consoleLine("[PresenceTracker] 📥 DIAG: Received GossipSub message on topic: " + (kPresenceTopicPrefix + serverId) +
                " (" + std::to_string(data.size()) + " bytes)");
  }
  if (!signedByServer(from, serverId)) {
    trackerLogger().warning("Rejected presence message on " + cut(serverId, 12) + "...'s topic signed by " +
                            cut(from.toText(), 12) + "...");
    return;
  }
  try {
    const Value json = jsonDecode(text);
    if (!json.isMap()) throw FormatError("a presence message must be a JSON object");
    const std::optional<std::string> type = json.optionalText("type");
    if (consoleEnabled()) {
      consoleLine("[PresenceTracker] 📋 DIAG: Message type=" + type.value_or("null") +
                  ", server=" + json.optionalText("serverId").value_or("null") +
                  ", raw keys=" + bracketed(json.asMap().keys(), [](const std::string& k) { return k; }));
    }
    if (type == "presence_event" || type == "event") {
      const PresenceEvent event = PresenceEvent::fromJson(json);
      if (event.serverId != serverId) {
        trackerLogger().warning("Rejected presence event naming server " + event.serverId + " signed by " +
                                cut(serverId, 12) + "...");
        return;
      }
      processEvent(event);
    } else if (type == "presence_heartbeat" || type == "heartbeat") {
      PresenceHeartbeat heartbeat = PresenceHeartbeat::fromJson(json);
      if (heartbeat.serverId != serverId) {
        trackerLogger().warning("Rejected presence heartbeat naming server " + heartbeat.serverId + " signed by " +
                                cut(serverId, 12) + "...");
        return;
      }
      processHeartbeat(std::move(heartbeat));
    } else if (consoleEnabled()) {
      consoleLine("[PresenceTracker] ⚠️ DIAG: Unknown message type: " + type.value_or("null") +
                  ", raw=" + json.toString());
    }
  } catch (const std::exception& e) {
    if (consoleEnabled()) {
      consoleLine("[PresenceTracker] ❌ DIAG: Failed to parse presence message: " + errorText(e));
      consoleLine("[PresenceTracker] ❌ DIAG: Raw JSON was: " + std::string(text));
      consoleLine("[PresenceTracker] ❌ DIAG: Stack: " + currentStackTrace());
    }
  }
}

void PresenceTracker::store(const std::string& key, const p2p::PeerId& contact, PresenceState state,
                            std::optional<Duration> ttl) {
  cache_.put(key, PresenceStatus{contact, state, ttl, std::nullopt, EventLoop::currentOrThrow().wallNow()});
}

void PresenceTracker::processEvent(const PresenceEvent& event) {
  if (consoleEnabled()) {
    consoleLine("[PresenceTracker] 🔍 DIAG: presence_event with " + std::to_string(event.changes.size()) +
                " changes. Tracked contacts: " +
                bracketed(tracked_, [](const auto& entry) { return cut(entry.first, 12); }));
  }
  for (const PresenceChange& change : event.changes) {
    const auto trackedAt = tracked_.find(change.peerId);
    const bool tracked = trackedAt != tracked_.end();
    if (consoleEnabled()) {
      consoleLine("[PresenceTracker] 🔍 DIAG: Change peerId=" + cut(change.peerId, 16) +
                  "... state=" + presenceStateName(change.state) + " — tracked=" + (tracked ? "true" : "false"));
    }
    if (!tracked) continue;
    if (change.state == PresenceState::online) {
      store(change.peerId, trackedAt->second.contact, PresenceState::online,
            change.ttlSeconds ? presenceTtl(*change.ttlSeconds) : kPresenceDefaultTtl);
    } else {
      store(change.peerId, trackedAt->second.contact, PresenceState::offline, std::nullopt);
    }
    if (consoleEnabled()) {
      consoleLine("[PresenceTracker] ✅ DIAG: Emitting presence change for " + cut(change.peerId, 12) + "... → " +
                  presenceStateName(change.state));
    }
    if (!disposed_) changes_.add(change);
  }
}

bool PresenceTracker::signedByServer(const p2p::PeerId& from, const std::string& serverId) {
  auto it = serverIds_.find(serverId);
  if (it == serverIds_.end()) it = serverIds_.emplace(serverId, p2p::PeerId::tryFromText(serverId)).first;
  return it->second && *it->second == from;
}

void PresenceTracker::processHeartbeat(PresenceHeartbeat heartbeat) {
  if (consoleEnabled()) {
    consoleLine("[PresenceTracker] 💓 DIAG: Heartbeat from server=" + cut(heartbeat.serverId, 12) +
                "... onlineCount=" + std::to_string(heartbeat.onlineCount) + " onlinePeers=" +
                bracketed(heartbeat.onlinePeerIds, [](const std::string& id) { return cut(id, 12); }) +
                " seq=" + std::to_string(heartbeat.heartbeatSequence) + " page=" + std::to_string(heartbeat.page + 1) +
                "/" + std::to_string(heartbeat.pageCount));
  }
  const std::string server = heartbeat.serverId;
  const std::optional<std::unordered_set<std::string>> online = assembler_.add(std::move(heartbeat));
  if (!online) return;
  if (consoleEnabled()) {
    consoleLine("[PresenceTracker] 💓 DIAG: Tracked contacts: " +
                bracketed(tracked_, [](const auto& e) { return cut(e.first, 12) + "→" + cut(e.second.server, 12); }));
  }
  Logger& log = trackerLogger();
  const bool fine = log.isLoggable(Level::FINE);
  for (const auto& [contact, entry] : tracked_) {
    if (entry.server != server) continue;
    const std::optional<PresenceStatus> status = cache_.get(contact);
    const bool listed = online->contains(contact);
    if (listed && (!status || status->state == PresenceState::offline)) {
      store(contact, entry.contact, PresenceState::online, kPresenceDefaultTtl);
      if (!disposed_) changes_.add(PresenceChange({contact, PresenceState::online, kPresenceDefaultTtl.inSeconds()}));
      if (fine) log.fine("Reconciled: " + cut(contact, 12) + "... is online");
    } else if (!listed && status &&
               (status->state == PresenceState::online || status->state == PresenceState::probablyOnline)) {
      store(contact, entry.contact, PresenceState::offline, std::nullopt);
      if (!disposed_) changes_.add(PresenceChange({contact, PresenceState::offline, std::nullopt}));
      if (fine) log.fine("Reconciled: " + cut(contact, 12) + "... is offline");
    }
  }
}

void PresenceTracker::dispose() {
  if (disposed_) return;
  disposed_ = true;
  for (auto& [topic, listener] : listeners_) listener->active = false;
  listeners_.clear();
  for (auto& [topic, subscription] : subscriptions_) subscription.cancel();
  subscriptions_.clear();
  tracked_.clear();
  cache_.clear();
  changes_.close();
  trackerLogger().info("PresenceTracker disposed");
}

}  // namespace qm::relay
