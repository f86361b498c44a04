#pragma once

// `P2PSettingsScreen`: the state of the peer-to-peer settings page: the
// coordinator's status, and an edited copy of every stored peer-to-peer
// setting (limits and switches, the bootstrap and circuit-relay lists, the
// advanced host options, and the store-and-forward servers with their
// retrieval schedule). Nothing is stored until "Save & Restart", which
// writes the copy through `P2PSettingsService` in four updates and then
// restarts the peer-to-peer side; the dirty flag, the save, the leave guard
// and the reset are the settings edit guard's.
//
// The lists handed to the service are copies: the page goes on editing its
// own after a save. Number fields hold digits only (the view sees to it);
// each applies its own rule here. Use on the user-interface loop's thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/p2p_settings.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/settings/model/settings_edit_guard.h"
#include "app/ui/widgets/model/network_state.h"
#include "platform/async/future.h"

namespace qm::app {
class P2PSettingsService;
}

namespace qm::ui {

// The edited copy of the stored peer-to-peer settings.
struct P2PSettingsCopy {
  std::int64_t maxConnections = 50;
  bool enableRelay = true;
  bool enableHolePunching = true;
  std::vector<std::string> bootstrapPeers;
  std::vector<std::string> relayServers;
  bool enableDHT = true;
  bool enablePubSub = true;
  bool enableAutoNAT = true;
  std::int64_t connectionTimeoutSeconds = 30;
  std::int64_t listenPort = 0;
  std::string dhtMode = "client";
  std::vector<std::string> serverPeerIds;
  // Parallel to the peer ids; either may be shorter.
  std::vector<std::string> serverAddresses;
  std::vector<std::int64_t> serverPriorities;
  bool autoRetrieval = false;
  std::int64_t retrievalIntervalMinutes = 5;

  // The record's values (the record's defaults when there is none).
  static P2PSettingsCopy of(const app::P2PSettings& record);
  bool operator==(const P2PSettingsCopy&) const = default;
};

// Which multiaddress list a control edits.
enum class MultiaddrList { bootstrapPeers, relayServers };

// The fields of the relay server dialog as typed.
struct RelayServerFields {
  std::string peerId;
  std::string address;
  std::string priority;
};

// What the relay server dialog shows.
struct RelayServerDialog {
  std::string title;
  std::string peerIdLabel;
  std::string peerIdHint;
  std::string addressLabel;
  std::string addressHint;
  std::string priorityLabel;
  std::string priorityHint;
  std::string cancel;
  std::string confirm;
  RelayServerFields initial;
  // The dialog's texts written in the language now in use (its initial
  // fields as they were), so an open dialog follows a change of language.
  std::function<RelayServerDialog()> again = nullptr;
};

// The slider of the connection limit: 10 to 100 in steps of 5.
inline constexpr int kMaxConnectionsMin = 10;
inline constexpr int kMaxConnectionsMax = 100;
inline constexpr int kMaxConnectionsStep = 5;
// The priority of a server whose field is empty.
inline constexpr std::int64_t kDefaultServerPriority = 100;
// The hints of the multiaddress add rows and of the relay server dialog's
// address: forms this build dials (TCP).
inline constexpr const char* kMultiaddrHint = "/dns4/host/tcp/port/p2p/PeerID";
inline constexpr const char* kServerAddressHint = "/dns4/host/tcp/port";

// A list row: the first 50 characters and "..." when longer.
std::string multiaddrRowText(const std::string& address);
// The status card's peer id, and a server row's title: the peer id in its
// one short form (app::shortPeerId).
std::string truncatePeerId(const std::string& peerId);
std::string serverRowTitle(const std::string& peerId);
// An integer of digits only (optionally signed), or none.
std::optional<std::int64_t> parseWholeNumber(const std::string& text);
// The text without its leading and trailing spaces, tabs and line breaks (the
// node and peer-to-peer address fields).
std::string trimmedEntry(const std::string& text);
// Whether this build can ever dial the multiaddress: it names a TCP
// transport (directly, or to the relay of a circuit). A UDX address is kept
// in the settings all the same, and said to be out of reach.
bool dialledByThisBuild(const std::string& address);

class P2PSettingsScreen : public app::ListenableService {
 public:
  struct Deps {
    std::shared_ptr<app::P2PSettingsService> settings;
    // The network's state's facts, as every place that names the state
    // reads them (whether the coordinator runs among them); none: nothing
    // runs.
    std::function<NetworkStateFacts()> network;
    // The coordinator's peer id, and its restart with the stored settings
    // (fails when it could not start again).
    std::function<std::optional<std::string>()> peerId;
    // The host's AutoNAT verdict ("public", "private", "unknown"), none
    // while not known.
    std::function<std::optional<std::string>()> reachability;
    std::function<Future<void>()> reinitialize;
    // Puts text on the clipboard.
    std::function<void(const std::string&)> copyText;
    // Shows the relay server dialog; `confirm` runs at every press of its
    // confirm button with the fields as typed, and the dialog closes only
    // when it answers true. Completes when the dialog has closed.
    std::function<Future<void>(RelayServerDialog, std::function<bool(const RelayServerFields&)> confirm)> editServer;
    // The guard's ports: the alerts, the direct pop, the messages.
    std::function<Future<bool>(SettingsAlert)> ask;
    std::function<void()> leave;
    SnackHandle snacks;
    std::function<void(const std::exception_ptr& error, const std::string& lead)> showError;
    std::function<l10n::Formats()> formats;
  };

  P2PSettingsScreen(Deps deps, LifeRef life);
  ~P2PSettingsScreen() override;
  P2PSettingsScreen(const P2PSettingsScreen&) = delete;
  P2PSettingsScreen& operator=(const P2PSettingsScreen&) = delete;

  // Copies the service's current record (or the defaults) into the copy;
  // the dirty flag is left alone.
  void loadFromService();

  const P2PSettingsCopy& copy() const { return copy_; }
  SettingsEditGuard& guard() { return guard_; }
  const SettingsEditGuard& guard() const { return guard_; }

  // ---- the status card ----
  // The coordinator or the sync status changed: the card is read again.
  void coordinatorChanged();
  // The network's state, as the overview and the footer name it; its word
  // for online is this page's "Connected".
  NetworkState status() const;
  bool connected() const;
  std::string statusText() const;
  // "Peer ID: " and the shortened id; none while the id is not known.
  std::optional<std::string> peerIdLine() const;
  // Copies the whole peer id and says so.
  void copyPeerId();
  // What AutoNAT found of this machine, while running and once a round of
  // probes has told it; none otherwise.
  std::optional<std::string> reachabilityLine() const;

  // ---- edits (each marks the copy dirty) ----
  void setMaxConnections(double sliderValue);
  void setEnableRelay(bool on);
  void setEnableHolePunching(bool on);
  void setEnableDHT(bool on);
  void setEnablePubSub(bool on);
  void setEnableAutoNAT(bool on);
  // A chosen item ("client", "server", "auto"); none is ignored.
  void setDhtMode(std::optional<std::string> mode);
  // Taken when it reads as an integer above 0.
  void setConnectionTimeoutText(const std::string& text);
  // Taken whenever it reads as an integer.
  void setListenPortText(const std::string& text);
  // Appends the trimmed text when it begins with "/" and answers true (the
  // add row is cleared), saying so when this build cannot dial it;
  // otherwise says why and answers false.
  bool addAddress(MultiaddrList list, const std::string& text);
  void removeAddress(MultiaddrList list, std::size_t index);
  const std::vector<std::string>& addresses(MultiaddrList list) const;
  // The line under a row of any list (the defaults as much as one a person
  // added) whose address this build cannot dial; none for one it dials and
  // for an empty one (a server row without an address).
  std::optional<std::string> unreachableMark(const std::string& address) const;

  // ---- the store-and-forward servers ----
  // The subtitle of a server row: its address, or empty.
  std::string serverRowSubtitle(std::size_t index) const;
  // Opens the dialog for the server at `index`, or to add one.
  Future<void> showEditServerDialog(std::optional<std::size_t> index);
  // The dialog's confirm button: true when the lists took the fields.
  bool confirmServer(std::optional<std::size_t> index, const RelayServerFields& fields);
  void removeServer(std::size_t index);
  void setAutoRetrieval(bool on);
  // Taken when it reads as an integer above 0.
  void setRetrievalIntervalText(const std::string& text);

  // The guard's save: the four updates and the restart.
  Future<void> saveAndRestart() { return guard_.save(); }

 private:
  static SettingsGuardTexts guardTexts(const l10n::Formats& formats);
  Future<void> writeAndRestart();
  void edited();
  void changed();
  std::vector<std::string>& listOf(MultiaddrList list);

  Deps deps_;
  LifeRef life_;
  P2PSettingsCopy copy_;
  SettingsEditGuard guard_;
};

}  // namespace qm::ui
