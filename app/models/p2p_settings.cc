/*
 * Supplies the default relay server, the copy rules of the settings record and its mapping to a
 * database row. The relay's values come from build macros, unless a scoped override has set this
 * thread's pointer; new records take their lists from whichever is in force. The schema takes its
 * defaults from the build's values alone. Reading and writing go through one EntityType, whose
 * property names have to agree with the schema.
 */
#include "app/models/p2p_settings.h"

#include "platform/async/event_loop.h"
#include "platform/db/database.h"

// The installation's default relay server. A build names its own with
// -DQM_DEFAULT_RELAY_HOST=... and the two others.
#ifndef QM_DEFAULT_RELAY_HOST
#define QM_DEFAULT_RELAY_HOST "relay.quillmoor.net"
#endif
#ifndef QM_DEFAULT_RELAY_PEER_ID
// Each macro has its own guard, so a build can replace one value and keep the others. A host given
// without its matching peer id would yield addresses that pair the new host with this id.
#define QM_DEFAULT_RELAY_PEER_ID "12D3KooWLAxbnsm1bwDHVn5L3yF1dUK88cD9hy5TyCpePfEUCUcr"
#endif
#ifndef QM_DEFAULT_RELAY_IPV4
// Kept in formerIpv4 only; none of the address builders below uses it.
#define QM_DEFAULT_RELAY_IPV4 "203.0.113.10"
#endif
#ifndef QM_DEFAULT_RELAY_TCP_PORT
// A bare number, while the three values above are string literals, so a -D for those has to carry
// its quotes through to the compiler.
#define QM_DEFAULT_RELAY_TCP_PORT 4001
#endif

namespace qm::app {

namespace {
// Null means no override. Being thread_local, an override set on one thread is not seen by
// another, which goes on using the build's values.
thread_local const DefaultRelayServer* relayServerInForce = nullptr;
}  // namespace

const DefaultRelayServer& DefaultRelayServer::built() {
  // Filled by position: host name, peer id, IPv4. All three are texts, so reordering the struct's
  // fields would swap them without a compile error. The static is built once, and each call
  // returns the same object.
  static const DefaultRelayServer server{QM_DEFAULT_RELAY_HOST, QM_DEFAULT_RELAY_PEER_ID, QM_DEFAULT_RELAY_IPV4};
  return server;
}

const DefaultRelayServer& DefaultRelayServer::current() {
  // The reference points into the override object while one is alive, so it must not be kept past
  // that object's scope.
  return relayServerInForce != nullptr ? *relayServerInForce : built();
}

std::string DefaultRelayServer::address() const {
  return "/dns4/" + hostName + "/udp/" + std::to_string(kUdpPort) + "/udx";
}

std::string DefaultRelayServer::addressWithPeerId() const { return address() + "/p2p/" + peerId; }

int DefaultRelayServer::tcpPort() { return QM_DEFAULT_RELAY_TCP_PORT; }

std::string DefaultRelayServer::tcpAddress() const { return "/dns4/" + hostName + "/tcp/" + std::to_string(tcpPort()); }

std::string DefaultRelayServer::tcpAddressWithPeerId() const { return tcpAddress() + "/p2p/" + peerId; }

// Full addresses, each ending in the peer id, unlike serverAddresses(), whose peer ids travel in a
// list of their own.
std::vector<std::string> DefaultRelayServer::peerAddresses() const {
  return {addressWithPeerId(), tcpAddressWithPeerId()};
}

// This list and the two below are parallel: entry 0 is the UDX address, entry 1 the TCP one.
// Adding an address means adding an entry to all three, or the positions no longer match.
std::vector<std::string> DefaultRelayServer::serverPeerIds() const { return {peerId, peerId}; }

std::vector<std::string> DefaultRelayServer::serverAddresses() const { return {address(), tcpAddress()}; }

std::vector<std::int64_t> DefaultRelayServer::serverPriorities() const { return {100, 100}; }

// Remembers the override that was in force, so scopes can nest. They have to end in reverse order
// and on the thread that opened them, or the pointer is left on the wrong server.
ScopedDefaultRelayServer::ScopedDefaultRelayServer(DefaultRelayServer server)
    : server_(std::move(server)), previous_(relayServerInForce) {
  // Points at this object's own member, which is why the class cannot be copied: a copy's
  // destructor would restore the pointer too early.
  relayServerInForce = &server_;
}

ScopedDefaultRelayServer::~ScopedDefaultRelayServer() { relayServerInForce = previous_; }

// Local time, the same form the row reader gives updatedAt.
DateTime P2PSettings::constructionTime() { return loopNow().toLocal(); }

// With no changes given, the result differs from the source in updatedAt alone.
P2PSettings P2PSettings::copyWith() const { return copyWith(Changes{}); }

P2PSettings P2PSettings::copyWith(Changes changes) const {
  // Every field is copied first, so the lists left out are new lists of the
  // same texts and the two relay time-outs stay as they are.
  P2PSettings copy = *this;
  // The tests here and below ask whether a value was given, not what it is: false, 0 and an empty
  // list all replace the field. Moving out of `changes` leaves the caller's object alone, since it
  // was passed by value.
  if (changes.bootstrapPeers) copy.bootstrapPeers = std::move(*changes.bootstrapPeers);
  if (changes.connectionTimeoutSeconds) copy.connectionTimeoutSeconds = *changes.connectionTimeoutSeconds;
  if (changes.dhtMode) copy.dhtMode = std::move(*changes.dhtMode);
  if (changes.enableAutoNAT) copy.enableAutoNAT = *changes.enableAutoNAT;
  if (changes.enableDHT) copy.enableDHT = *changes.enableDHT;
  if (changes.enableHolePunching) copy.enableHolePunching = *changes.enableHolePunching;
  if (changes.enablePubSub) copy.enablePubSub = *changes.enablePubSub;
  if (changes.enableRelay) copy.enableRelay = *changes.enableRelay;
  if (changes.listenPort) copy.listenPort = *changes.listenPort;
  if (changes.maxConnections) copy.maxConnections = *changes.maxConnections;
  if (changes.relayServers) copy.relayServers = std::move(*changes.relayServers);
  if (changes.bellwakeAutoRetrieval) copy.bellwakeAutoRetrieval = *changes.bellwakeAutoRetrieval;
  if (changes.bellwakeRetrievalIntervalMinutes) {
    copy.bellwakeRetrievalIntervalMinutes = *changes.bellwakeRetrievalIntervalMinutes;
  }
  // The three server lists are replaced independently, and their lengths are not compared. A
  // caller changing the number of servers should pass all three to keep positions aligned.
  if (changes.bellwakeServerAddresses) copy.bellwakeServerAddresses = std::move(*changes.bellwakeServerAddresses);
  if (changes.bellwakeServerPeerIds) copy.bellwakeServerPeerIds = std::move(*changes.bellwakeServerPeerIds);
  if (changes.bellwakeServerPriorities) copy.bellwakeServerPriorities = std::move(*changes.bellwakeServerPriorities);
  copy.updatedAt = constructionTime();
  return copy;
}

namespace {

// Reads a list property, putting the schema's default in place of null. A list that is not null is
// returned as stored, even when empty, so a user's emptied list does not turn back into the
// defaults.
std::vector<std::string> p2pSettingsTextList(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (!v.isNull()) return v.asTextList();
  // The default is looked up by name through the row's own schema; requireProperty gives the
  // position that property() takes. A property without a default gives an empty list.
  db::DbValue d = r.schema().property(static_cast<std::int64_t>(r.schema().requireProperty(name))).readDefault();
  return d.isNull() ? std::vector<std::string>{} : d.asTextList();
}

// The integer twin of the function above: a null bellwakeServerPriorities reads as the schema's
// {100, 100}.
std::vector<std::int64_t> p2pSettingsIntList(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (!v.isNull()) return v.asIntList();
  db::DbValue d = r.schema().property(static_cast<std::int64_t>(r.schema().requireProperty(name))).readDefault();
  return d.isNull() ? std::vector<std::int64_t>{} : d.asIntList();
}

}  // namespace

const db::CollectionSchema& P2PSettings::schema() {
  using namespace db::prop;
  // A row written before a property existed reads the constructor's value,
  // the default relay server being the build's.
  const DefaultRelayServer& relay = DefaultRelayServer::built();
  // Built on the first call and shared by all threads from then on. Taking current() here would
  // freeze a test's override into the defaults if the first call fell inside its scope. The
  // literals repeat the member initializers in the header, so a default has to be changed in both
  // places.
  static const db::CollectionSchema s(
      "P2PSettings",
      {
          withDefault(flag("bellwakeAutoRetrieval"), false),
          withDefault(integer("bellwakeConnectionTimeoutSeconds"), std::int64_t{30}),
          withDefault(integer("bellwakeMessageTimeoutSeconds"), std::int64_t{30}),
          withDefault(integer("bellwakeRetrievalIntervalMinutes"), std::int64_t{5}),
          withDefault(textList("bellwakeServerAddresses"), relay.serverAddresses()),
          withDefault(textList("bellwakeServerPeerIds"), relay.serverPeerIds()),
          withDefault(intList("bellwakeServerPriorities"), relay.serverPriorities()),
          withDefault(textList("bootstrapPeers"), relay.peerAddresses()),
          withDefault(integer("connectionTimeoutSeconds"), std::int64_t{30}),
          withDefault(text("dhtMode"), "client"),
          withDefault(flag("enableAutoNAT"), true),
          withDefault(flag("enableDHT"), true),
          withDefault(flag("enableHolePunching"), true),
          withDefault(flag("enablePubSub"), true),
          withDefault(flag("enableRelay"), true),
          withDefault(integer("listenPort"), std::int64_t{0}),
          withDefault(integer("maxConnections"), std::int64_t{50}),
          withDefault(textList("relayServers"), relay.peerAddresses()),
          dateTime("updatedAt"),
      });
  return s;
}

const db::EntityType<P2PSettings>& P2PSettings::entityType() {
  // Filled by position: schema, writer, reader, id getter, id setter.
  static const db::EntityType<P2PSettings> type{
      schema,
      [](const P2PSettings& p, db::Row& r) {
        // The id is not among the properties; it goes through the getter and setter at the end. A
        // new field needs a line here, one in the reader and one in the schema.
        r.set("bellwakeAutoRetrieval", p.bellwakeAutoRetrieval)
            .set("bellwakeConnectionTimeoutSeconds", p.bellwakeConnectionTimeoutSeconds)
            .set("bellwakeMessageTimeoutSeconds", p.bellwakeMessageTimeoutSeconds)
            .set("bellwakeRetrievalIntervalMinutes", p.bellwakeRetrievalIntervalMinutes)
            .set("bellwakeServerAddresses", p.bellwakeServerAddresses)
            .set("bellwakeServerPeerIds", p.bellwakeServerPeerIds)
            .set("bellwakeServerPriorities", p.bellwakeServerPriorities)
            .set("bootstrapPeers", p.bootstrapPeers)
            .set("connectionTimeoutSeconds", p.connectionTimeoutSeconds)
            .set("dhtMode", p.dhtMode)
            .set("enableAutoNAT", p.enableAutoNAT)
            .set("enableDHT", p.enableDHT)
            .set("enableHolePunching", p.enableHolePunching)
            .set("enablePubSub", p.enablePubSub)
            .set("enableRelay", p.enableRelay)
            .set("listenPort", p.listenPort)
            .set("maxConnections", p.maxConnections)
            .set("relayServers", p.relayServers)
            .set("updatedAt", p.updatedAt);
      },
      [](const db::Row& r) {
        // Construction fills the lists from the relay in force and reads the clock, but every
        // field is then assigned from the row, so an active override does not leak into a loaded
        // record.
        P2PSettings p;
        p.id = r.id();
        p.bellwakeAutoRetrieval = r.flag("bellwakeAutoRetrieval");
        p.bellwakeConnectionTimeoutSeconds = r.integer("bellwakeConnectionTimeoutSeconds");
        p.bellwakeMessageTimeoutSeconds = r.integer("bellwakeMessageTimeoutSeconds");
        p.bellwakeRetrievalIntervalMinutes = r.integer("bellwakeRetrievalIntervalMinutes");
        p.bellwakeServerAddresses = p2pSettingsTextList(r, "bellwakeServerAddresses");
        p.bellwakeServerPeerIds = p2pSettingsTextList(r, "bellwakeServerPeerIds");
        p.bellwakeServerPriorities = p2pSettingsIntList(r, "bellwakeServerPriorities");
        p.bootstrapPeers = p2pSettingsTextList(r, "bootstrapPeers");
        p.connectionTimeoutSeconds = r.integer("connectionTimeoutSeconds");
        p.dhtMode = r.text("dhtMode");
        p.enableAutoNAT = r.flag("enableAutoNAT");
        p.enableDHT = r.flag("enableDHT");
        p.enableHolePunching = r.flag("enableHolePunching");
        p.enablePubSub = r.flag("enablePubSub");
        p.enableRelay = r.flag("enableRelay");
        p.listenPort = r.integer("listenPort");
        p.maxConnections = r.integer("maxConnections");
        p.relayServers = p2pSettingsTextList(r, "relayServers");
        // Converted so that a loaded time is local whatever form it was written in.
        p.updatedAt = r.dateTime("updatedAt").toLocal();
        return p;
      },
      [](const P2PSettings& p) { return p.id; },
      [](P2PSettings& p, std::int64_t id) { p.id = id; },
  };
  return type;
}

db::Collection<P2PSettings> p2PSettings(db::Database& database) {
  return database.collection(P2PSettings::entityType());
}

}  // namespace qm::app
