/*
 * Settings flow from the service's stored record into copy_, where the setters change them, and
 * back to the service when the edit guard runs writeAndRestart(). A setter that accepts its input
 * writes copy_ first and then calls edited(), which marks the guard dirty and notifies listeners.
 * The status card works apart from that copy: its lines are worked out from the callbacks in deps_
 * at each call. The server dialog returns its typed fields through confirmServer(), which answers
 * whether the dialog may close. The free functions at the top trim, parse and shorten the text
 * that these methods take in or show.
 */
#include "app/ui/settings/model/p2p_settings_screen.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/models/peer_id_short.h"
#include "app/services/p2p_settings_service.h"
#include "app/ui/widgets/model/snack_messages.h"

namespace qm::ui {

std::string trimmedEntry(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Blank text has to leave here: substr() with npos as its start would throw.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  // Both positions are inclusive, hence the + 1: for "  ab " first is 2 and last is 3, which gives
  // a length of 2.
  return text.substr(first, last - first + 1);
}

// Walks the parts between slashes and looks for one that is exactly "tcp". "/dns4/host/tcp/4001"
// yields "", "dns4", "host" and then "tcp", so it is true; a host named "tcpx" does not count,
// because whole parts are compared.
bool dialledByThisBuild(const std::string& address) {
  // By its components' names only: the page makes no other check of an
  // address's form, and a TCP address with a typing slip still is one.
  std::size_t start = 0;
  // With <= a trailing slash still gives a last, empty part, as compare() accepts a start equal to
  // the size. After the last part, start becomes size + 1 and the loop ends.
  while (start <= address.size()) {
    // find() answers npos when no slash is left; min() turns that into the end of the text.
    const std::size_t end = std::min(address.find('/', start), address.size());
    if (address.compare(start, end - start, "tcp") == 0) return true;
    start = end + 1;
  }
  return false;
}

// A new setting needs a line here and one in writeAndRestart(). If it were left out here, the page
// would show the struct's own default and a save would write that default over the stored value.
P2PSettingsCopy P2PSettingsCopy::of(const app::P2PSettings& record) {
  P2PSettingsCopy copy;
  copy.maxConnections = record.maxConnections;
  copy.enableRelay = record.enableRelay;
  copy.enableHolePunching = record.enableHolePunching;
  copy.bootstrapPeers = record.bootstrapPeers;
  copy.relayServers = record.relayServers;
  copy.enableDHT = record.enableDHT;
  copy.enablePubSub = record.enablePubSub;
  copy.enableAutoNAT = record.enableAutoNAT;
  copy.connectionTimeoutSeconds = record.connectionTimeoutSeconds;
  copy.listenPort = record.listenPort;
  copy.dhtMode = record.dhtMode;
  copy.serverPeerIds = record.bellwakeServerPeerIds;
  copy.serverAddresses = record.bellwakeServerAddresses;
  copy.serverPriorities = record.bellwakeServerPriorities;
  copy.autoRetrieval = record.bellwakeAutoRetrieval;
  copy.retrievalIntervalMinutes = record.bellwakeRetrievalIntervalMinutes;
  return copy;
}

std::string multiaddrRowText(const std::string& address) {
  // Counted in bytes: 50 are shown whole, while 51 become 50 plus the dots, 53 in all.
  if (address.size() <= 50) return address;
  return address.substr(0, 50) + "...";
}

std::string truncatePeerId(const std::string& peerId) { return app::shortPeerId(peerId); }

std::string serverRowTitle(const std::string& peerId) { return app::shortPeerId(peerId); }

// The whole text must be one number: "+30" gives 30 and "-5" gives -5, while "12a", " 7" and a
// value too large for 64 bits give none. Spaces are not skipped, so a caller that allows them
// trims first.
std::optional<std::int64_t> parseWholeNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // std::from_chars takes a leading minus but not a plus, so the plus is stepped over by hand.
  if (*begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // ptr stops at the first character that is not part of the number, so ptr != end refuses
  // trailing text; ec reports overflow and text without digits.
  if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
  return value;
}

SettingsGuardTexts P2PSettingsScreen::guardTexts(const l10n::Formats& formats) {
  const l10n::AppLocalizations t(formats.words());
  SettingsGuardTexts texts;
  texts.saveLabel = t.p2pSettingsSaveRestart();
  texts.savedMessage = t.p2pSettingsRestarted();
  texts.failureLead = t.failedRestartNetwork();
  texts.dirtyBanner = t.p2pSettingsChanged();
  texts.resetBody = t.p2pSettingsResetBody();
  return texts;
}

// The initializers after the first read deps_, not the parameter, which has been moved from by
// then. This relies on deps_ being declared before guard_ in the class. The guard gets the page's
// work as callbacks: the save, the reload of the copy and the notification.
P2PSettingsScreen::P2PSettingsScreen(Deps deps, LifeRef life)
    : deps_(std::move(deps)),
      life_(life),
      guard_([formats = deps_.formats] { return guardTexts(formats()); },
             SettingsEditGuard::Steps::throughService([this] { return writeAndRestart(); }, deps_.settings,
                                                      "The peer-to-peer settings are not available.", [this] { loadFromService(); }),
             SettingsEditGuard::Deps::of(deps_), life,
             [this] { changed(); }) {
  loadFromService();
}

P2PSettingsScreen::~P2PSettingsScreen() = default;

void P2PSettingsScreen::changed() { notifyListeners(); }

void P2PSettingsScreen::edited() {
  // The guard tells only the first time; every edit rebuilds.
  if (guard_.dirty()) {
    changed();
  } else {
    // The first edit reaches changed() through the callback given to the guard in the constructor,
    // so calling it here as well would notify twice.
    guard_.markDirty();
  }
}

void P2PSettingsScreen::loadFromService() {
  // One branch makes a new optional, so the whole expression is a temporary; binding it to a const
  // reference keeps it alive to the end of the function.
  const std::optional<app::P2PSettings>& stored =
      deps_.settings ? deps_.settings->settings() : std::optional<app::P2PSettings>();
  // Without a service or a stored record, the copy takes the values of a default-constructed
  // record. Edits not yet saved are overwritten.
  copy_ = P2PSettingsCopy::of(stored ? *stored : app::P2PSettings{});
  changed();
}

// ---- the status card ----

void P2PSettingsScreen::coordinatorChanged() { changed(); }

// Read afresh at each call, with default facts when no network callback is set. Only the word for
// online is replaced; the other states keep the one networkState() gave them.
NetworkState P2PSettingsScreen::status() const {
  const NetworkStateFacts facts = deps_.network ? deps_.network() : NetworkStateFacts();
  const l10n::Formats formats = deps_.formats();
  NetworkState state = networkState(facts, formats.words());
  if (state.kind == NetworkStateKind::online) {
    state.word = l10n::AppLocalizations(formats.words()).p2pSettingsConnected();
  }
  return state;
}

bool P2PSettingsScreen::connected() const { return status().kind == NetworkStateKind::online; }

std::string P2PSettingsScreen::statusText() const { return status().word; }

std::optional<std::string> P2PSettingsScreen::peerIdLine() const {
  const std::optional<std::string> id = deps_.peerId ? deps_.peerId() : std::nullopt;
  if (!id) return std::nullopt;
  return l10n::AppLocalizations(deps_.formats().words()).p2pSettingsPeerIdLine(truncatePeerId(*id));
}

std::optional<std::string> P2PSettingsScreen::reachabilityLine() const {
  const bool running = deps_.network && deps_.network().running;
  // A verdict is not shown while the network is stopped, even if the callback could still supply
  // one.
  if (!running || !deps_.reachability) return std::nullopt;
  const std::optional<std::string> verdict = deps_.reachability();
  if (!verdict) return std::nullopt;
  const l10n::AppLocalizations t(deps_.formats().words());
  if (*verdict == "public") return t.p2pSettingsReachabilityPublic();
  if (*verdict == "private") return t.p2pSettingsReachabilityPrivate();
  // Takes in "unknown" and also any verdict other than the two above.
  return t.p2pSettingsReachabilityUnknown();
}

void P2PSettingsScreen::copyPeerId() {
  const std::optional<std::string> id = deps_.peerId ? deps_.peerId() : std::nullopt;
  if (!id) return;
  if (deps_.copyText) deps_.copyText(*id);
  deps_.snacks.show(successMessage(l10n::AppLocalizations(deps_.formats().words()).p2pSettingsPeerIdCopied()));
}

// ---- edits ----

void P2PSettingsScreen::setMaxConnections(double sliderValue) {
  // The cast cuts toward zero, so half is added first to round to the nearest integer: 54.9999
  // becomes 55.4999 and then 55. Below zero the half is subtracted, so -2.5 gives -3.
  copy_.maxConnections = static_cast<std::int64_t>(sliderValue + (sliderValue < 0 ? -0.5 : 0.5));
  edited();
}

void P2PSettingsScreen::setEnableRelay(bool on) {
  copy_.enableRelay = on;
  edited();
}

void P2PSettingsScreen::setEnableHolePunching(bool on) {
  copy_.enableHolePunching = on;
  edited();
}

void P2PSettingsScreen::setEnableDHT(bool on) {
  copy_.enableDHT = on;
  edited();
}

void P2PSettingsScreen::setEnablePubSub(bool on) {
  copy_.enablePubSub = on;
  edited();
}

void P2PSettingsScreen::setEnableAutoNAT(bool on) {
  copy_.enableAutoNAT = on;
  edited();
}

void P2PSettingsScreen::setDhtMode(std::optional<std::string> mode) {
  if (!mode) return;
  copy_.dhtMode = std::move(*mode);
  edited();
}

void P2PSettingsScreen::setConnectionTimeoutText(const std::string& text) {
  const std::optional<std::int64_t> value = parseWholeNumber(text);
  // Refused text, such as "", "abc" or "0", leaves the previous value in the copy and does not
  // mark it dirty.
  if (!value || *value <= 0) return;
  copy_.connectionTimeoutSeconds = *value;
  edited();
}

void P2PSettingsScreen::setListenPortText(const std::string& text) {
  const std::optional<std::int64_t> value = parseWholeNumber(text);
  // Zero is taken here, unlike in the timeout field.
  if (!value) return;
  copy_.listenPort = *value;
  edited();
}

std::vector<std::string>& P2PSettingsScreen::listOf(MultiaddrList list) {
  return list == MultiaddrList::bootstrapPeers ? copy_.bootstrapPeers : copy_.relayServers;
}

const std::vector<std::string>& P2PSettingsScreen::addresses(MultiaddrList list) const {
  return list == MultiaddrList::bootstrapPeers ? copy_.bootstrapPeers : copy_.relayServers;
}

std::optional<std::string> P2PSettingsScreen::unreachableMark(const std::string& address) const {
  // The empty case is tested on its own because an empty address has no "tcp" part and would
  // otherwise get the mark.
  if (address.empty() || dialledByThisBuild(address)) return std::nullopt;
  return l10n::AppLocalizations(deps_.formats().words()).p2pSettingsAddressUnreachable();
}

bool P2PSettingsScreen::addAddress(MultiaddrList list, const std::string& text) {
  std::string address = trimmedEntry(text);
  // The empty test comes first, since front() on an empty string is undefined.
  if (address.empty() || address.front() != '/') {
    deps_.snacks.show(settingsNotice(l10n::AppLocalizations(deps_.formats().words()).p2pSettingsMultiaddrSlash()));
    return false;
  }
  // Worked out before the move below, after which the content of address can't be relied on.
  const bool dialled = dialledByThisBuild(address);
  listOf(list).push_back(std::move(address));
  edited();
  if (!dialled) {
    deps_.snacks.show(settingsNotice(l10n::AppLocalizations(deps_.formats().words()).p2pSettingsAddressNotDialled()));
  }
  return true;
}

void P2PSettingsScreen::removeAddress(MultiaddrList list, std::size_t index) {
  std::vector<std::string>& entries = listOf(list);
  // An index past the end is ignored without marking the copy dirty.
  if (index >= entries.size()) return;
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
  edited();
}

// ---- the store-and-forward servers ----

std::string P2PSettingsScreen::serverRowSubtitle(std::size_t index) const {
  return index < copy_.serverAddresses.size() ? copy_.serverAddresses[index] : std::string();
}

Future<void> P2PSettingsScreen::showEditServerDialog(std::optional<std::size_t> index) {
  if (!deps_.editServer) co_return;
  // The peer id list decides which server rows exist; the other two lists are checked separately
  // below.
  if (index && *index >= copy_.serverPeerIds.size()) co_return;
  RelayServerFields initial;
  initial.priority = std::to_string(kDefaultServerPriority);
  if (index) {
    initial.peerId = copy_.serverPeerIds[*index];
    initial.address = serverRowSubtitle(*index);
    if (*index < copy_.serverPriorities.size()) initial.priority = std::to_string(copy_.serverPriorities[*index]);
  }
  const bool editing = index.has_value();
  // Captures values and not the page, so it does not depend on the page still existing. It calls
  // formats() at each run, which picks up the current language, while the initial fields stay
  // those read at opening.
  std::function<RelayServerDialog()> write = [formats = deps_.formats, editing, initial] {
    const l10n::AppLocalizations t(formats().words());
    RelayServerDialog written;
    written.title = editing ? t.p2pSettingsEditServer() : t.p2pSettingsAddServer();
    written.peerIdLabel = t.p2pSettingsPeerId();
    written.peerIdHint = "12D3KooW...";
    written.addressLabel = t.p2pSettingsAddress();
    written.addressHint = kServerAddressHint;
    written.priorityLabel = t.p2pSettingsPriority();
    written.priorityHint = "100";
    written.cancel = t.commonCancel();
    // The catalogue has no plain "Add"; the path explorer's add reads the same.
    written.confirm = editing ? t.commonSave() : t.derivationExplorerAdd();
    written.initial = initial;
    return written;
  };
  RelayServerDialog dialog = write();
  // Moved only after write() has built the first dialog, as a moved-from function can't be relied
  // on to run. The dialogs that again() returns have no again of their own, so the first one has
  // to be kept.
  dialog.again = std::move(write);
  const LifeRef life = life_;
  auto confirm = [this, life, index](const RelayServerFields& fields) {
    // The dialog may outlive the page. Once the page is gone, true lets the dialog close without
    // touching this.
    if (!life.alive()) return true;
    return confirmServer(index, fields);
  };
  Future<void> closed = deps_.editServer(std::move(dialog), std::move(confirm));
  co_await closed;
}

bool P2PSettingsScreen::confirmServer(std::optional<std::size_t> index, const RelayServerFields& fields) {
  const l10n::AppLocalizations t(deps_.formats().words());
  std::string peerId = trimmedEntry(fields.peerId);
  std::string address = trimmedEntry(fields.address);
  // Text that is not a whole number falls back to the default instead of being refused: " 20 "
  // gives 20, while "" and "abc" give 100.
  const std::int64_t priority = parseWholeNumber(trimmedEntry(fields.priority)).value_or(kDefaultServerPriority);
  if (peerId.empty()) {
    deps_.snacks.show(settingsNotice(t.p2pSettingsPeerIdRequired()));
    return false;
  }
  if (address.empty() || address.front() != '/') {
    deps_.snacks.show(settingsNotice(t.p2pSettingsAddressInvalid()));
    return false;
  }
  const bool dialled = dialledByThisBuild(address);
  if (index) {
    // The list may have changed while the dialog was open.
    if (*index >= copy_.serverPeerIds.size()) return true;
    copy_.serverPeerIds[*index] = std::move(peerId);
    if (*index < copy_.serverAddresses.size()) {
      copy_.serverAddresses[*index] = std::move(address);
    } else {
      copy_.serverAddresses.push_back(std::move(address));
    }
    if (*index < copy_.serverPriorities.size()) {
      copy_.serverPriorities[*index] = priority;
    } else {
      copy_.serverPriorities.push_back(priority);
    }
  } else {
    copy_.serverPeerIds.push_back(std::move(peerId));
    copy_.serverAddresses.push_back(std::move(address));
    copy_.serverPriorities.push_back(priority);
  }
  edited();
  if (!dialled) deps_.snacks.show(settingsNotice(t.p2pSettingsAddressNotDialled()));
  return true;
}

// Erases the same index from each list that reaches it, so the later rows stay lined up. With
// three ids and two addresses, removing index 0 leaves two and one; removing index 2 shortens the
// ids and leaves the addresses alone. Without the size checks, erase() would run past the end of a
// shorter list.
void P2PSettingsScreen::removeServer(std::size_t index) {
  if (index >= copy_.serverPeerIds.size()) return;
  const auto at = static_cast<std::ptrdiff_t>(index);
  copy_.serverPeerIds.erase(copy_.serverPeerIds.begin() + at);
  if (index < copy_.serverAddresses.size()) copy_.serverAddresses.erase(copy_.serverAddresses.begin() + at);
  if (index < copy_.serverPriorities.size()) copy_.serverPriorities.erase(copy_.serverPriorities.begin() + at);
  edited();
}

void P2PSettingsScreen::setAutoRetrieval(bool on) {
  copy_.autoRetrieval = on;
  edited();
}

void P2PSettingsScreen::setRetrievalIntervalText(const std::string& text) {
  const std::optional<std::int64_t> value = parseWholeNumber(text);
  if (!value || *value <= 0) return;
  copy_.retrievalIntervalMinutes = *value;
  edited();
}

// ---- save and restart ----

Future<void> P2PSettingsScreen::writeAndRestart() {
  // What is needed after the first wait is copied into locals, which live as long as the
  // coroutine, so the later steps don't read the page's members. The shared pointer also keeps the
  // service alive until the end.
  std::shared_ptr<app::P2PSettingsService> service = deps_.settings;
  if (!service) throw StateError("The peer-to-peer settings are not available.");
  std::function<Future<void>()> reinitialize = deps_.reinitialize;
  // Copies: the page goes on editing its own lists.
  const P2PSettingsCopy copy = copy_;
  app::P2PSettingsService::ConnectionSettings connection;
  connection.connectionTimeoutSeconds = copy.connectionTimeoutSeconds;
  connection.dhtMode = copy.dhtMode;
  connection.enableAutoNAT = copy.enableAutoNAT;
  connection.enableDHT = copy.enableDHT;
  connection.enableHolePunching = copy.enableHolePunching;
  connection.enablePubSub = copy.enablePubSub;
  connection.enableRelay = copy.enableRelay;
  connection.listenPort = copy.listenPort;
  connection.maxConnections = copy.maxConnections;
  // The updates run one after another. An exception out of any co_await ends the function there,
  // so the later updates and the restart do not run, while updates already completed are not
  // undone here.
  Future<void> first = service->updateConnectionSettings(connection);
  co_await first;
  Future<void> second = service->updateBootstrapPeers(copy.bootstrapPeers);
  co_await second;
  Future<void> third = service->updateRelayServers(copy.relayServers);
  co_await third;
  app::P2PSettingsService::BellwakeSettings bellwake;
  bellwake.autoRetrieval = copy.autoRetrieval;
  bellwake.retrievalIntervalMinutes = copy.retrievalIntervalMinutes;
  bellwake.serverPeerIds = copy.serverPeerIds;
  bellwake.serverAddresses = copy.serverAddresses;
  bellwake.serverPriorities = copy.serverPriorities;
  Future<void> fourth = service->updateBellwakeSettings(bellwake);
  co_await fourth;
  // Checked after the updates, so when no restart callback is set the settings have already gone
  // to the service before this error is thrown.
  if (!reinitialize) throw StateError("The peer-to-peer side is not available.");
  // Comes last because the restart works from the stored settings, so all four updates must have
  // completed.
  Future<void> restarted = reinitialize();
  co_await restarted;
}

}  // namespace qm::ui
