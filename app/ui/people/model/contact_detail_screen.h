#pragma once

// `ContactDetailScreen`: the state of the page that shows one contact: its
// refreshed profile, its published payment key, its verified pre-key
// bundle, and the two connection tests (a reachability ping over the peer
// network and a round trip over a direct stream).
//
// Opening takes the contact as the caller had it and, without waiting for
// one another: opens the contact store, runs the reachability check, fetches
// the profile when it is due and looks up the payment key. Nothing polls; the
// pre-key bundle and the stream ping wait for their buttons.
//
// The peer-to-peer side and the stores are reached through `Deps`, so the
// program hands over its coordinator, profile sync and contact store and the
// tests hand over loopback ones. Every command checks the screen's lifetime
// after each wait: a page that closed is left alone.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/models/peer_id_short.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "relay/double_ratchet/pre_keys.h"

namespace qm::app {
class ContactsStorage;
class ProfileSyncService;
}  // namespace qm::app

namespace qm::ui {

// Outcome of the last reachability check, in this order.
enum class LinkCheck { notChecked, online, p2pUnavailable, failed };

// The answer of a reachability ping.
struct PeerPingAnswer {
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::int64_t> latencyMs;
  std::vector<std::string> addresses;
};

// The answer of a stream ping.
struct StreamPingAnswer {
  bool success = false;
  std::optional<std::string> error;
  std::int64_t roundTripMs = 0;
};

// What the delete dialog shows; the answer is true for "Delete", false for
// "Cancel" and none when the dialog was closed otherwise.
struct DeleteContactDialog {
  std::string title;
  std::string text;
  std::string cancel;
  std::string confirm;
  // The same dialog written in the language now in use, so an open dialog
  // follows a change of language; unset, its texts stay.
  std::function<DeleteContactDialog()> again = nullptr;
};

// The subject of a report about a person: the peer id and the shown name.
struct PersonReport {
  std::string peerId;
  std::string name;
};

// One row of the "Contact" panel that can be copied.
struct ContactFact {
  std::string label;
  std::string value;
  std::string copiedText;
};

// The body of the "Secure messaging keys" panel.
enum class PreKeysBody { loading, message, bundle };

// The pill of a connection test.
struct CheckPill {
  std::string text;
  PillTone tone = PillTone::neutral;
};

// Bytes as lower-case hex, two digits a byte, no separators.
std::string hexOf(crypto::ByteView bytes);

class ContactDetailScreen : public app::ListenableService {
 public:
  // The two panels stand side by side from this width.
  static constexpr int kSideBySideWidth = 760;
  // The content is at most this wide.
  static constexpr int kMaxContentWidth = 1100;
  // The peer link view reads the link this often.
  static constexpr Duration kLinkInterval = Duration::seconds(5);

  struct Deps {
    // The contact store of the identity database; fails when it cannot be
    // opened.
    std::function<Future<std::shared_ptr<app::ContactsStorage>>()> contactStore;
    // The profile sync service; null when there is none.
    std::shared_ptr<app::ProfileSyncService> profileSync;
    // Whether the peer-to-peer side is started, and whether it also knows its
    // own peer id (the profile fetch needs both).
    std::function<bool()> p2pStarted;
    std::function<bool()> p2pKnowsOwnPeerId;
    std::function<Future<PeerPingAnswer>(std::string peerId)> pingPeer;
    std::function<Future<StreamPingAnswer>(std::string peerId)> streamPingPeer;
    // The newest pre-key bundle of the peer signed by its own identity key,
    // through the coordinator's mailboxes; a PeerSessionException says why
    // there is none.
    std::function<Future<double_ratchet::PreKeyBundle>(std::string peerId)> verifiedBundle;
    // The published payment key of the peer; null when no publisher runs.
    std::function<Future<std::optional<std::string>>(std::string peerId)> fetchPaymentKey;
    // Forgets the cached avatar and name of a peer.
    std::function<void(const std::string& peerId)> forgetCachedAvatar;
    // Whether the peer is online, and whether it is blocked.
    std::function<bool(const std::string& peerId)> isOnline;
    std::function<bool(const std::string& peerId)> isBlocked;
    // The block label asked of the blocking routes (peer id, name); empty
    // when blocking is not offered.
    std::function<std::string(const std::string& peerId, const std::string& name)> blockLabel;
    std::function<void(const std::string& peerId, const std::string& name)> toggleBlock;
    // Opens the report sheet; empty when reporting is not offered.
    std::function<void(PersonReport)> report;
    std::function<Future<std::optional<bool>>(DeleteContactDialog)> confirmDelete;
    std::function<void(const std::string& text)> copyToClipboard;
    // Closes the page with its result.
    std::function<void(bool)> close;
    SnackHandle snacks;
    std::function<void(const SnackHandle&, const std::exception_ptr&, const std::string& lead)> showError;
    std::function<l10n::Formats()> formats;
    // The current time; the loop's clock when empty.
    std::function<DateTime()> now;
  };

  ContactDetailScreen(app::Contact contact, Deps deps, LifeRef life);

  // Starts what opening the page starts; returns when all four have ended.
  Future<void> open();

  // ---- State ----
  const app::Contact& contact() const { return contact_; }
  bool hasStorage() const { return storage_ != nullptr; }
  bool checking() const { return checking_; }
  bool reachable() const { return reachable_; }
  LinkCheck linkCheck() const { return linkCheck_; }
  std::int64_t latencyMs() const { return latencyMs_; }
  bool streamChecking() const { return streamChecking_; }
  std::int64_t streamRoundTripMs() const { return streamRoundTripMs_; }
  const std::optional<double_ratchet::PreKeyBundle>& bundle() const { return bundle_; }
  bool loadingPreKeys() const { return loadingPreKeys_; }
  const std::optional<std::string>& preKeyError() const { return preKeyError_; }
  const std::optional<std::string>& paymentKey() const { return brc100Key_; }
  bool paymentKeyLoaded() const { return brc100KeyLoaded_; }

  // ---- Commands ----
  Future<void> initializeStorage();
  Future<void> connectionCheck();
  Future<void> loadContactProfile(bool force = false);
  Future<void> loadPaymentKey();
  Future<void> refreshProfile();
  Future<void> loadPreKeys();
  Future<void> streamConnectionCheck();
  Future<void> deleteContact();
  void report();
  void copyPeerId();
  void toggleBlock();
  void copyFact(const ContactFact& fact);
  void scheduleRedraw() { notifyListeners(); }

  // ---- What the page shows ----
  // The name the contact is shown under (l10n::contactShownName).
  std::string name() const;
  bool blocked() const;
  bool online() const;
  std::string presenceText() const;
  // The header's peer id in its one short form (app::shortPeerId).
  std::string shortPeerIdText() const { return app::shortPeerId(contact_.peerId); }
  // The banner bytes to decode, none when the strip shows its gradient.
  std::optional<db::Bytes> bannerBytes() const;
  std::string connectionStatusText() const;
  CheckPill reachabilityPill() const;
  CheckPill streamPill() const;
  // The menu's texts; `reportLabel`/`blockLabel` are empty when that entry is
  // not offered.
  std::string reportLabel() const;
  std::string blockLabel() const;
  std::string deleteLabel() const;
  // The copyable rows of the "Contact" panel (peer id, public key, payment
  // key when known).
  std::vector<ContactFact> facts() const;
  // The payment key's line when the key is not known.
  std::string paymentKeyPendingText() const;
  // The bio, or none for "No bio".
  std::optional<std::string> bioText() const;
  // "Profile fetched …", empty without a sync time.
  std::string profileFetchedText() const;
  // The keys panel: its action label (empty while loading), its body and
  // the body's message.
  std::string preKeysActionLabel() const;
  PreKeysBody preKeysBody() const;
  std::string preKeysMessage() const;
  std::string bundleIdentityKeyText() const;
  std::string bundleSignedPreKeyText() const;

  // Whether the two panels stand side by side at `availableWidth`.
  static bool panelsSideBySide(int availableWidth) { return availableWidth >= kSideBySideWidth; }

 private:
  DateTime now() const;
  l10n::Formats formats() const;

  app::Contact contact_;
  Deps deps_;
  LifeRef life_;
  std::shared_ptr<app::ContactsStorage> storage_;
  bool checking_ = false;
  bool reachable_ = false;
  LinkCheck linkCheck_ = LinkCheck::notChecked;
  std::int64_t latencyMs_ = 0;
  bool streamChecking_ = false;
  std::int64_t streamRoundTripMs_ = 0;
  std::optional<double_ratchet::PreKeyBundle> bundle_;
  bool loadingPreKeys_ = false;
  std::optional<std::string> preKeyError_;
  std::optional<std::string> brc100Key_;
  bool brc100KeyLoaded_ = false;
};

}  // namespace qm::ui
