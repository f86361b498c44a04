/*
 * Keeps the last known presence state per peer, fed by the coordinator's live stream and by one
 * delayed poll of the contacts. startTracking replaces the subscription and timer, has the
 * contacts followed, then schedules the poll. Both sources write through store, which notifies
 * listeners; isOnline and stateOf read the same map. Work that outlasts a wait holds a weak_ptr to
 * life_, which dispose resets, and checks it before touching the object again.
 */
#include "app/services/presence_service.h"

#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/services/contact_service.h"
#include "platform/log/errors.h"

namespace qm::app::identity_services {

namespace {

void line(const std::string& text) { consoleLine("[PresenceService] " + text); }

std::string shortPeer(const std::string& peerId) { return peerId.substr(0, 12); }

}  // namespace

PresenceService::PresenceService(std::shared_ptr<PeopleCoordinator> coordinator,
                                 std::shared_ptr<ContactService> contacts)
    : coordinator_(std::move(coordinator)), contacts_(std::move(contacts)) {}

PresenceService::~PresenceService() { dispose(); }

void PresenceService::store(const std::string& peerId, const std::string& state) {
  presence_[peerId] = state;
  notifyListeners();
}

Future<void> PresenceService::startTracking(std::string relayPeerId) {
  if (disposed_) co_return;
  relayPeerId_ = relayPeerId;
  subscription_.cancel();
  pollTimer_.cancel();
  // Subscribed before the contacts are read, so reports that arrive during that wait are stored
  // too.
  subscription_ = coordinator_->presenceChanges().listen(
      [this](const PresenceChange& change) {
        line("📡 Received presence: " + shortPeer(change.contactPeerId) + "... → " + change.state);
        store(change.contactPeerId, change.state);
      },
      [](std::exception_ptr error) { line("Stream error: " + errorText(error)); },
      [] { line("Presence stream completed unexpectedly"); });

  const std::weak_ptr<Life> life = life_;
  Future<std::vector<Contact>> reading = contacts_->getAllContacts();
  std::vector<Contact> contacts = co_await reading;
  // The order matters: once the object is destroyed, disposed_ may not be read, and the expired
  // check short-circuits before it.
  if (life.expired() || disposed_) co_return;
  for (const Contact& contact : contacts) coordinator_->trackContactPresence(contact.peerId, relayPeerId);
  line("Started tracking " + std::to_string(contacts.size()) + " contacts");
  if (contacts.empty()) co_return;
  pollTimer_ = Timer::oneShot(kInitialPollDelay, [this, life, contacts = std::move(contacts)]() mutable {
    if (life.expired()) return;
    unawaited(poll(std::move(contacts)));
  });
}

Future<void> PresenceService::poll(std::vector<Contact> contacts) {
  const std::weak_ptr<Life> life = life_;
  line("Running initial presence poll for " + std::to_string(contacts.size()) + " contacts...");
  for (const Contact& contact : contacts) {
    std::string state;
    try {
      Future<std::string> asking = coordinator_->queryContactPresence(contact.peerId);
      // Contacts are asked one after another: at the coordinator's 10 s limit, three silent ones
      // take about 30 s.
      state = co_await asking;
    } catch (...) {
      // One contact's failure does not hold up the others.
      if (life.expired()) co_return;
      continue;
    }
    if (life.expired() || disposed_) co_return;
    // "unknown" is also the failure answer, so it must not replace an "online" the stream
    // delivered.
    if (state == "unknown") continue;
    const auto known = presence_.find(contact.peerId);
    // store notifies even when nothing changed, so equal states are skipped here.
    if (known != presence_.end() && known->second == state) continue;
    line("Poll result: " + shortPeer(contact.peerId) + "... → " + state);
    store(contact.peerId, state);
  }
}

bool PresenceService::isOnline(const std::string& peerId) const {
  const auto known = presence_.find(peerId);
  // "probablyOnline" counts as not online, as does a peer without a stored state.
  return known != presence_.end() && known->second == "online";
}

std::optional<std::string> PresenceService::stateOf(const std::string& peerId) const {
  const auto known = presence_.find(peerId);
  if (known == presence_.end()) return std::nullopt;
  return known->second;
}

void PresenceService::trackContact(std::string peerId) {
  if (!relayPeerId_ || disposed_) {
    line("Cannot track - not started yet");
    return;
  }
  coordinator_->trackContactPresence(std::move(peerId), *relayPeerId_);
}

// The destructor calls this again after an explicit dispose, so each step must bear repeating.
void PresenceService::dispose() {
  disposed_ = true;
  subscription_.cancel();
  pollTimer_.cancel();
  life_.reset();
}

}  // namespace qm::app::identity_services
