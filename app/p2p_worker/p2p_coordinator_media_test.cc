/*
 * Drives a coordinator through its media commands against a fake media service and checks three
 * things: the request the service received, the event sent back and the logged lines. MediaWorld
 * joins the two hosts over one in-memory network. Its tell() posts a command and runs the loop
 * until idle, so whatever can finish without the clock moving is in sent, logs and the service's
 * received() when it returns. The first test runs a table of cases through one shared world, so
 * connection state carries over from case to case. The other tests build worlds of their own for
 * failures before a stream opens and for a service that stays silent, where time moves only when
 * the test advances it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/p2p_worker/media_messages.h"
#include "app/p2p_worker/network_actor.h"
#include "app/p2p_worker/p2p_coordinator_actor.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/p2p_worker/p2p_worker_test_support.h"
#include "platform/p2p/key_pair.h"
#include "testing/fake_media_service.h"

namespace qm::app::p2p_worker {
namespace {

using qm::testing::FakeMediaService;

// A started coordinator (the real network actor over the in-memory
// network) and a media service on a host of its own whose address the
// coordinator's host knows.
struct MediaWorld : testing::WorkerWorld {
  // The order of the steps matters: the network actor factory is wrapped before the parts are
  // copied for the spawn, and the service host is listening before its address is handed over.
  // With start false the world stops short of the initialize and start messages, so the
  // coordinator runs without a host while the service already exists.
  explicit MediaWorld(bool start = true) {
    registerP2PIsolateMessageTypes();
    P2PCoordinatorParts parts = testing::standInParts(*this);
    // Kept, to look at its host's connection manager.
    parts.networkActor = [make = parts.networkActor, this](SendToMain send, runtime::ActorRefPtr dht) {
      // The capture copies the factory already in parts before the assignment replaces it.
      // Reaching it through parts at call time would make the wrapper call itself. Because this is
      // captured as well, the world has to stay at one address for as long as the coordinator may
      // call the factory.
      std::shared_ptr<runtime::Actor> actor = make(std::move(send), std::move(dht));
      // Shares ownership of the very actor the coordinator gets, not of a second one. If the
      // factory made some other type the cast would give null, and serviceProtected() would then
      // report false.
      networkActor = std::dynamic_pointer_cast<NetworkActor>(actor);
      return actor;
    };
    // Holds its own copy of the parts, since the local one ends with the constructor. The copy is
    // taken after the wrapping above, so it carries the wrapped network actor factory.
    auto factory = [parts] { return std::make_shared<P2PCoordinatorActor>(parts); };
    // The loop runs until the spawn has finished, so the reference can be used for tell() at once.
    coordinator = loop->runUntilComplete(system->spawn("p2p-coordinator", factory));
    serviceHost = testing::startedMemoryHost(*loop, *network, 0x51);
    service = std::make_unique<FakeMediaService>(*serviceHost);
    // Set before the early return, because a test of an unstarted world still needs a well-formed
    // peer id to address its command to.
    servicePeer = serviceHost->peerId().toText();
    if (!start) return;
    InitializeP2PKeys keys = testing::testInitializeKeys();
    keys.bellwakeConfig.reset();
    // Each tell() runs the loop until idle, so the keys are handled before the start, and the
    // start before the addresses. The commands under test name the service by peer id alone, so
    // this last message is what tells the coordinator's host where to reach it.
    tell(std::make_shared<InitializeP2PMessage>(std::move(keys)));
    tell(std::make_shared<StartP2PMessage>());
    tell(std::make_shared<AddPeerAddressesCommand>(
        AddPeerAddressesKeys{.peerId = servicePeer, .addresses = {Value(serviceHost->listenAddresses()[0].toText())}}));
    // Drops the events caused by starting up, so a test finds in sent only what its own commands
    // led to. The log lines are kept; a test that needs a clean log clears it itself.
    sent.clear();
  }
  // The service was built on a reference to the host, so it goes first. A destructor's body runs
  // before members and the base are destroyed, so the host, the loop and the network are all still
  // there at this point.
  ~MediaWorld() { service.reset(); }

  void tell(runtime::MessagePtr message) {
    coordinator->tell(std::move(message));
    // Runs what is ready without moving the virtual clock. A command that is waiting for a time
    // limit is therefore still pending when this returns, and the silent-service test depends on
    // that.
    loop->runUntilIdle();
  }
  // Picks out the sent events of type T, or of a type derived from it, in the order they were
  // sent. The pointers are borrowed from the entries of sent, so read them before clearing it.
  template <class T>
  std::vector<const T*> sentOf() const {
    std::vector<const T*> out;
    for (const P2PMessagePtr& m : sent) {
      if (const auto* t = dynamic_cast<const T*>(m.get())) out.push_back(t);
    }
    return out;
  }

  // Looks at the coordinator's side of the connection, not the service's. Without a network actor
  // or a host the answer is false rather than a null access, so a false result alone does not
  // prove that a connection exists.
  bool serviceProtected() const {
    return networkActor && networkActor->host() &&
           networkActor->host()->connectionManager().tags(serviceHost->peerId()).contains("corvelle-service");
  }

  std::shared_ptr<runtime::LocalActorRef> coordinator;
  // Null until the coordinator calls the wrapped factory from the constructor.
  std::shared_ptr<NetworkActor> networkActor;
  std::shared_ptr<p2p::Host> serviceHost;
  // Declared after serviceHost, so that it would also be destroyed ahead of it by member order.
  std::unique_ptr<FakeMediaService> service;
  std::string servicePeer;
};

// The coordinator's own peer id: its host's, from the identity seed.
std::string ownPeerId() { return p2p::KeyPair::fromSeed(testing::testSeed().view()).peerId().toText(); }

// Lets a case write its values as nested braces. An empty pair gives an empty list value, which is
// different from a key that is absent.
Value list(std::initializer_list<Value> items) { return Value(ValueList(items)); }
// Entries are written in the order the keys are expected to appear, because expectSameOrder
// compares that order as well as the names.
Value object(std::initializer_list<std::pair<std::string, Value>> entries) { return Value::map(entries); }

// The keys of a map value, and of every map inside it, in order.
void expectSameOrder(const Value& got, const Value& want, const std::string& where) {
  // Descends through map values only; any other kind of value, a list included, ends that branch.
  // A difference in kind is left to the equality check that accompanies each call.
  if (!got.isMap() || !want.isMap()) return;
  EXPECT_EQ(got.asMap().keys(), want.asMap().keys()) << where;
  // The path grows by one key at each level, so a wrong order inside the parameters of the first
  // case is reported as "live rooms with tags: request.params". The check above does not stop the
  // function, so deeper maps are still compared after a mismatch.
  for (const auto& [k, v] : want.asMap()) {
    // A key missing from got has already failed the comparison of the key lists, so it is passed
    // over here instead of being followed through a null pointer.
    if (const Value* g = got.get(k)) {
      expectSameOrder(*g, v, where + "." + k);
    }
  }
}

// For each case the canned answer is installed, the command is told, and then the request, the
// event, the key order, the protection and the log line are compared. The cases share one world,
// so each must undo its faults and clear the recorded events before the next can be judged.
TEST(P2PCoordinatorMedia, EachHandlerSendsItsRequestAndMapsItsAnswer) {
  MediaWorld w;
  const std::string service = w.servicePeer;
  const std::string own = ownPeerId();
  // These four requests are kept as maps because each serves twice: as the body of the command
  // and, wrapped in a Value, as the request the service must receive. The handlers for sessions,
  // admin, rooms and tokens are thus held to passing the caller's map on unchanged.
  const ValueMap sessionAsk = object({{"action", "list_sessions"}, {"room", "r"}}).asMap();
  const ValueMap adminAsk = object({{"action", "ban"}, {"peer", "p"}}).asMap();
  const ValueMap roomAsk = object({{"action", "join_room"}, {"roomId", "r"}}).asMap();
  const ValueMap tokenAsk = object({{"action", "issue_token"}, {"room", "r"}}).asMap();
  // Listings that fail, or whose answer holds no data, are expected to carry an empty list under
  // their key, not to leave the key out.
  const Value none = list({});
  // The cases fill this by position, and members with an initializer may be left off at the end. A
  // case that sets a late member must fill the ones before it, which is why the room request
  // passes an empty fault and a null errorStart to reach protects.
  struct Case {
    const char* name;
    P2PMessagePtr command;
    // The canned answer, under the request's action.
    const char* action;
    // A missing "success" is not read alike by the handlers. Track play answered with only
    // playCount 12 is a success with newPlayCount 12, while stop recording answered with only a
    // recordingUrl is a failure with "Unknown error".
    Value answer;
    // Checked apart from the action because the two do not follow from each other:
    // get_playback_url goes out on the discovery protocol, and track_play on the recordings one.
    const char* protocol;
    // The request as the service got it, keys in this order.
    Value request;
    // The answer event's map without its "messageId", keys in this order.
    Value expected;
    // A line the handler logs, when the case shows one.
    std::string line{};
    // A fault of the service for this case alone.
    std::function<void(FakeMediaService&)> fault{};
    // When set, the event's "error" only has to begin with this.
    const char* errorStart = nullptr;
    // The connection to the service is protected from this case on.
    bool protects = false;
  };
  // Plain data in these cases: it has to reach the service exactly as given, while servicePeerId
  // is the value used to find the connection.
  const std::string hostPeer = "12D3KooWHost";
  // Unset command fields show their defaults in the request: live rooms ask for limit 20 and
  // offset 0, popular hosts for limit 10, playback for expiryHours 1. A startedAt of 05:00 at
  // +01:00 comes back as 04:00:00.000Z. Answers begin with a four-byte length, so 0xffffffff
  // announces 4294967295 bytes, far over the limit of 1048576. For a session query the outer
  // success only says that the exchange worked; the service's own refusal stays inside "response".
  const Case cases[] = {
      {"live rooms with tags",
       std::make_shared<QueryLiveRoomsCommand>(
           QueryLiveRoomsKeys{.servicePeerId = service, .limit = 5, .offset = 10, .tags = {"music", "talk"}}),
       "query_live",
       object({{"success", true}, {"data", list({object({{"id", "r1"}})})}, {"total", 7}, {"hasMore", true}}),
       "/corvelle/discovery/1.0.0",
       object({{"action", "query_live"},
               {"params", object({{"limit", 5}, {"offset", 10}, {"tags", list({"music", "talk"})}})}}),
       object({{"type", "LiveRoomsResponse"},
               {"success", true},
               {"rooms", list({object({{"id", "r1"}})})},
               {"total", 7},
               {"hasMore", true}}),
       "[P2PCoordinator] 🔴 Querying live rooms from " + service},
      {"live rooms: an empty tags list sends no tags; default true, false kept without error",
       std::make_shared<QueryLiveRoomsCommand>(QueryLiveRoomsKeys{.servicePeerId = service}), "query_live",
       object({{"success", false}, {"error", "busy"}}), "/corvelle/discovery/1.0.0",
       object({{"action", "query_live"}, {"params", object({{"limit", 20}, {"offset", 0}})}}),
       object({{"type", "LiveRoomsResponse"}, {"success", false}, {"rooms", none}, {"total", 0}, {"hasMore", false}}),
       "[P2PCoordinator] ✅ Live rooms query successful"},
      {"trending topics without success read as true",
       std::make_shared<QueryTrendingTopicsCommand>(QueryTopListKeys{.servicePeerId = service, .limit = 3}),
       "trending_tags", object({{"data", list({object({{"tag", "a"}})})}}), "/corvelle/discovery/1.0.0",
       object({{"action", "trending_tags"}, {"params", object({{"limit", 3}})}}),
       object({{"type", "TrendingTopicsResponse"}, {"success", true}, {"topics", list({object({{"tag", "a"}})})}})},
      {"popular hosts: {} is a success with no hosts",
       std::make_shared<QueryPopularHostsCommand>(QueryTopListKeys{.servicePeerId = service}), "popular_hosts",
       object({}), "/corvelle/discovery/1.0.0",
       object({{"action", "popular_hosts"}, {"params", object({{"limit", 10}})}}),
       object({{"type", "PopularHostsResponse"}, {"success", true}, {"hosts", none}}),
       "[P2PCoordinator] 👥 Querying popular hosts from " + service},
      {"recordings with every filter",
       std::make_shared<QueryRecordingsCommand>(
           QueryRecordingsKeys{.servicePeerId = service, .premium = true, .hostPeerId = hostPeer, .sortBy = "recent"}),
       "recordings", object({{"success", true}, {"data", list({object({{"id", "x"}})})}, {"total", 1}}),
       "/corvelle/discovery/1.0.0",
       object(
           {{"action", "recordings"},
            {"params",
             object(
                 {{"limit", 20}, {"offset", 0}, {"premium", true}, {"hostPeerId", hostPeer}, {"sortBy", "recent"}})}}),
       object({{"type", "RecordingsResponse"},
               {"success", true},
               {"recordings", list({object({{"id", "x"}})})},
               {"total", 1},
               {"hasMore", false}})},
      {"recordings without filters, refused",
       std::make_shared<QueryRecordingsCommand>(
           QueryRecordingsKeys{.servicePeerId = service, .limit = 4, .offset = 8, .premium = false}),
       "recordings", object({{"success", false}, {"error", "down"}}), "/corvelle/discovery/1.0.0",
       object({{"action", "recordings"}, {"params", object({{"limit", 4}, {"offset", 8}, {"premium", false}})}}),
       object({{"type", "RecordingsResponse"},
               {"success", false},
               {"recordings", none},
               {"total", 0},
               {"hasMore", false}})},
      {"playback address",
       std::make_shared<GetPlaybackUrlCommand>(
           GetPlaybackUrlKeys{.servicePeerId = service, .recordingId = "rec-1", .expiryHours = 2}),
       "get_playback_url",
       object({{"url", "https://cdn/r"},
               {"expiresAt", "2026-03-04T06:00:00Z"},
               {"recordingId", "rec-1"},
               {"title", "T"},
               {"durationSeconds", 90}}),
       "/corvelle/discovery/1.0.0",
       object({{"action", "get_playback_url"},
               {"params", object({{"recordingId", "rec-1"}, {"peerId", own}, {"expiryHours", 2}})}}),
       object({{"type", "GetPlaybackUrlResponse"},
               {"success", true},
               {"url", "https://cdn/r"},
               {"expiresAt", "2026-03-04T06:00:00Z"},
               {"recordingId", "rec-1"},
               {"title", "T"},
               {"durationSeconds", 90}}),
       "[P2PCoordinator] 🎬 Getting playback URL for recording rec-1"},
      {"playback refused: its error kept",
       std::make_shared<GetPlaybackUrlCommand>(GetPlaybackUrlKeys{.servicePeerId = service, .recordingId = "gone"}),
       "get_playback_url", object({{"success", false}, {"error", "No such recording"}}), "/corvelle/discovery/1.0.0",
       object({{"action", "get_playback_url"},
               {"params", object({{"recordingId", "gone"}, {"peerId", own}, {"expiryHours", 1}})}}),
       object({{"type", "GetPlaybackUrlResponse"}, {"success", false}, {"error", "No such recording"}})},
      {"track play without success",
       std::make_shared<TrackPlayCommand>(TrackPlayKeys{.servicePeerId = service, .recordingId = "rec-1"}),
       "track_play", object({{"playCount", 12}}), "/corvelle/recordings/1.0.0",
       object({{"action", "track_play"}, {"recordingId", "rec-1"}, {"listenerPeerId", own}}),
       object({{"type", "TrackPlayResponse"}, {"success", true}, {"newPlayCount", 12}}),
       "[P2PCoordinator] ✅ Track play request successful"},
      {"track play refused",
       std::make_shared<TrackPlayCommand>(TrackPlayKeys{.servicePeerId = service, .recordingId = "rec-2"}),
       "track_play", object({{"success", false}, {"error", "limit"}}), "/corvelle/recordings/1.0.0",
       object({{"action", "track_play"}, {"recordingId", "rec-2"}, {"listenerPeerId", own}}),
       object({{"type", "TrackPlayResponse"}, {"success", false}, {"error", "limit"}})},
      {"start recording",
       std::make_shared<StartRecordingCommand>(
           StartRecordingKeys{.servicePeerId = service, .spaceId = "space-1", .hostPeerId = hostPeer}),
       "start_recording", object({{"success", true}, {"egressId", "eg-1"}}), "/corvelle/rooms/1.0.0",
       object({{"action", "start_recording"}, {"meetingId", "space-1"}, {"hostPeerId", hostPeer}}),
       object({{"type", "StartRecordingResponse"}, {"success", true}, {"egressId", "eg-1"}}),
       "[P2PCoordinator] ✅ Recording started: eg-1"},
      {"start refused: the flag decides, its error kept",
       std::make_shared<StartRecordingCommand>(
           StartRecordingKeys{.servicePeerId = service, .spaceId = "space-2", .hostPeerId = hostPeer}),
       "start_recording", object({{"success", false}, {"error", "not the host"}, {"egressId", "x"}}),
       "/corvelle/rooms/1.0.0",
       object({{"action", "start_recording"}, {"meetingId", "space-2"}, {"hostPeerId", hostPeer}}),
       object({{"type", "StartRecordingResponse"}, {"success", false}, {"error", "not the host"}}),
       "[P2PCoordinator] ❌ Start recording failed: not the host"},
      {"stop recording",
       std::make_shared<StopRecordingCommand>(StopRecordingKeys{
           .servicePeerId = service, .spaceId = "space-1", .egressId = "eg-1", .hostPeerId = hostPeer}),
       "stop_recording", object({{"success", true}, {"recordingUrl", "https://cdn/rec"}, {"durationSeconds", 61}}),
       "/corvelle/rooms/1.0.0",
       object({{"action", "stop_recording"}, {"meetingId", "space-1"}, {"egressId", "eg-1"}, {"hostPeerId", hostPeer}}),
       object({{"type", "StopRecordingResponse"},
               {"success", true},
               {"recordingUrl", "https://cdn/rec"},
               {"durationSeconds", 61}}),
       "[P2PCoordinator] ✅ Recording stopped: https://cdn/rec (61s)"},
      {"stop without success: the flag counts as false, Unknown error",
       std::make_shared<StopRecordingCommand>(StopRecordingKeys{
           .servicePeerId = service, .spaceId = "space-3", .egressId = "eg-3", .hostPeerId = hostPeer}),
       "stop_recording", object({{"recordingUrl", "u"}}), "/corvelle/rooms/1.0.0",
       object({{"action", "stop_recording"}, {"meetingId", "space-3"}, {"egressId", "eg-3"}, {"hostPeerId", hostPeer}}),
       object({{"type", "StopRecordingResponse"}, {"success", false}, {"error", "Unknown error"}}),
       "[P2PCoordinator] ❌ Stop recording failed: Unknown error"},
      {"recording status, its time taken as UTC",
       std::make_shared<GetRecordingStatusCommand>(
           GetRecordingStatusKeys{.servicePeerId = service, .spaceId = "space-1"}),
       "get_recording_status",
       object({{"success", true},
               {"isRecording", true},
               {"egressId", "eg-1"},
               {"startedAt", "2026-03-04T05:00:00+01:00"}}),
       "/corvelle/rooms/1.0.0", object({{"action", "get_recording_status"}, {"meetingId", "space-1"}}),
       object({{"type", "RecordingStatusResponse"},
               {"success", true},
               {"isRecording", true},
               {"egressId", "eg-1"},
               {"startedAt", "2026-03-04T04:00:00.000Z"}}),
       "[P2PCoordinator] ✅ Recording status: isRecording=true, egressId=eg-1"},
      {"recording status {\"success\": false}: Unknown error",
       std::make_shared<GetRecordingStatusCommand>(
           GetRecordingStatusKeys{.servicePeerId = service, .spaceId = "space-2"}),
       "get_recording_status", object({{"success", false}}), "/corvelle/rooms/1.0.0",
       object({{"action", "get_recording_status"}, {"meetingId", "space-2"}}),
       object({{"type", "RecordingStatusResponse"},
               {"success", false},
               {"isRecording", false},
               {"error", "Unknown error"}}),
       "[P2PCoordinator] ❌ Get recording status failed: Unknown error"},
      {"recording status with a startedAt that is no date-time",
       std::make_shared<GetRecordingStatusCommand>(
           GetRecordingStatusKeys{.servicePeerId = service, .spaceId = "space-4"}),
       "get_recording_status",
       object({{"success", true}, {"startedAt", "soon"}}),
       "/corvelle/rooms/1.0.0",
       object({{"action", "get_recording_status"}, {"meetingId", "space-4"}}),
       object({{"type", "RecordingStatusResponse"}, {"success", false}, {"isRecording", false}, {"error", ""}}),
       "",
       {},
       "FormatException"},
      {"recording status with a startedAt of year 10000",
       std::make_shared<GetRecordingStatusCommand>(
           GetRecordingStatusKeys{.servicePeerId = service, .spaceId = "space-5"}),
       "get_recording_status",
       object({{"success", true}, {"startedAt", "+010000-01-01T00:00:00Z"}}),
       "/corvelle/rooms/1.0.0",
       object({{"action", "get_recording_status"}, {"meetingId", "space-5"}}),
       object({{"type", "RecordingStatusResponse"}, {"success", false}, {"isRecording", false}, {"error", ""}}),
       "",
       {},
       "FormatException: \"startedAt\" is not a time in the years 0001 to 9999"},
      {"payment xpub",
       std::make_shared<RegisterPaymentXpubCommand>(RegisterPaymentXpubKeys{
           .servicePeerId = service, .xpub = "xpub6C", .signature = "3045", .hostPeerId = hostPeer}),
       "register_payment_xpub", object({{"success", true}, {"testAddress", "1Test"}}), "/corvelle/discovery/1.0.0",
       object({{"action", "register_payment_xpub"},
               {"params", object({{"xpub", "xpub6C"}, {"signature", "3045"}, {"hostPeerId", hostPeer}})}}),
       object({{"type", "RegisterPaymentXpubResponse"}, {"success", true}, {"testAddress", "1Test"}}),
       "[P2PCoordinator] ✅ xpub registered successfully"},
      {"payment xpub refused",
       std::make_shared<RegisterPaymentXpubCommand>(RegisterPaymentXpubKeys{
           .servicePeerId = service, .xpub = "xpub6D", .signature = "00", .hostPeerId = hostPeer}),
       "register_payment_xpub", object({{"success", false}, {"error", "bad signature"}}), "/corvelle/discovery/1.0.0",
       object({{"action", "register_payment_xpub"},
               {"params", object({{"xpub", "xpub6D"}, {"signature", "00"}, {"hostPeerId", hostPeer}})}}),
       object({{"type", "RegisterPaymentXpubResponse"}, {"success", false}, {"error", "bad signature"}}),
       "[P2PCoordinator] ❌ xpub registration failed: bad signature"},
      {"session query: always a success, the service's own refusal inside",
       std::make_shared<SendSessionQueryCommand>(MediaRequestKeys{.servicePeerId = service, .request = sessionAsk}),
       "list_sessions", object({{"success", false}, {"error", "inner"}}), "/corvelle/sessions/1.0.0", Value(sessionAsk),
       object({{"type", "SessionQueryResponse"},
               {"success", true},
               {"response", object({{"success", false}, {"error", "inner"}})}}),
       "[P2PCoordinator] ✅ Session query successful"},
      {"admin request",
       std::make_shared<SendAdminRequestCommand>(MediaRequestKeys{.servicePeerId = service, .request = adminAsk}),
       "ban", object({{"ok", 1}}), "/corvelle/admin/1.0.0", Value(adminAsk),
       object({{"type", "AdminRequestResponse"}, {"success", true}, {"response", object({{"ok", 1}})}}),
       "[P2PCoordinator] 🔧 Sending admin request to " + service},
      {"room request, the connection protected",
       std::make_shared<SendRoomRequestCommand>(MediaRequestKeys{.servicePeerId = service, .request = roomAsk}),
       "join_room",
       object({{"token", "t"}}),
       "/corvelle/rooms/1.0.0",
       Value(roomAsk),
       object({{"type", "RoomRequestResponse"}, {"success", true}, {"response", object({{"token", "t"}})}}),
       "[P2PCoordinator] 🛡️ Protected connection to Corvelle service " + service.substr(0, 12) + "...",
       {},
       nullptr,
       true},
      {"token request",
       std::make_shared<SendTokenRequestCommand>(MediaRequestKeys{.servicePeerId = service, .request = tokenAsk}),
       "issue_token", object({{"token", "abc"}}), "/corvelle/tokens/1.0.0", Value(tokenAsk),
       object({{"type", "TokenRequestResponse"}, {"success", true}, {"response", object({{"token", "abc"}})}}),
       "[P2PCoordinator] ✅ Token request successful"},
      {"a list entry that is no object fails the listing",
       std::make_shared<QueryLiveRoomsCommand>(QueryLiveRoomsKeys{.servicePeerId = service, .limit = 1}), "query_live",
       object({{"data", list({1})}}), "/corvelle/discovery/1.0.0",
       object({{"action", "query_live"}, {"params", object({{"limit", 1}, {"offset", 0}})}}),
       object({{"type", "LiveRoomsResponse"},
               {"success", false},
               {"rooms", none},
               {"total", 0},
               {"hasMore", false},
               {"error", "data must be a list of Map, got int"}}),
       "[P2PCoordinator] ❌ Live rooms query failed: data must be a list of Map, got int"},
      {"a zero-length answer is no JSON object",
       std::make_shared<QueryLiveRoomsCommand>(QueryLiveRoomsKeys{.servicePeerId = service, .limit = 2}), "query_live",
       object({}), "/corvelle/discovery/1.0.0",
       object({{"action", "query_live"}, {"params", object({{"limit", 2}, {"offset", 0}})}}),
       object({{"type", "LiveRoomsResponse"},
               {"success", false},
               {"rooms", none},
               {"total", 0},
               {"hasMore", false},
               {"error", ""}}),
       "", [](FakeMediaService& s) { s.answerWithBody(crypto::Bytes{}); }, "FormatException: Invalid JSON"},
      {"an answer that is JSON but no object",
       std::make_shared<SendSessionQueryCommand>(MediaRequestKeys{.servicePeerId = service, .request = sessionAsk}),
       "list_sessions", object({}), "/corvelle/sessions/1.0.0", Value(sessionAsk),
       object({{"type", "SessionQueryResponse"}, {"success", false}, {"error", "answer must be Map, got list"}}),
       "[P2PCoordinator] ❌ Session query failed: answer must be Map, got list",
       [](FakeMediaService& s) { s.answerWithBody(crypto::Bytes{'[', '1', ']'}); }},
      {"a service closing after 2 of the 4 length bytes",
       std::make_shared<GetRecordingStatusCommand>(
           GetRecordingStatusKeys{.servicePeerId = service, .spaceId = "space-5"}),
       "get_recording_status", object({{"success", true}}), "/corvelle/rooms/1.0.0",
       object({{"action", "get_recording_status"}, {"meetingId", "space-5"}}),
       object({{"type", "RecordingStatusResponse"},
               {"success", false},
               {"isRecording", false},
               {"error", "Bad state: Stream closed after reading 2 bytes, expected 4 bytes"}}),
       "", [](FakeMediaService& s) { s.cutAnswersAfter(2); }},
      {"an announced answer of 4 GiB is refused before its body is read",
       std::make_shared<SendTokenRequestCommand>(MediaRequestKeys{.servicePeerId = service, .request = tokenAsk}),
       "issue_token", object({{"token", "abc"}}), "/corvelle/tokens/1.0.0", Value(tokenAsk),
       object(
           {{"type", "TokenRequestResponse"},
            {"success", false},
            {"error", "FormatException: Media service answer of 4294967295 bytes exceeds the limit of 1048576 bytes"}}),
       "[P2PCoordinator] ❌ Token request failed: FormatException: Media service answer of 4294967295 bytes exceeds "
       "the limit of 1048576 bytes",
       [](FakeMediaService& s) { s.announceLength(0xffffffffu); }},
  };
  // Collects the type names of the commands. Several cases share a type and count once, so the
  // size at the end tells how many different handlers were reached, not how many cases ran.
  std::set<std::string> handled;
  // Protection outlasts the request that caused it: cases ahead of the room request expect none,
  // and that case and those after it expect it to be there. A new case that protects the
  // connection earlier in the table must set protects, or it fails.
  bool protectedSoFar = false;
  for (const Case& c : cases) {
    // Must come before the command, since tell() carries the whole exchange through. Answers are
    // kept by action, so the second live rooms case replaces the canned answer of the first.
    w.service->answer(c.action, c.answer);
    // An empty function tests false, so a case without a fault leaves the service answering
    // normally.
    if (c.fault) c.fault(*w.service);
    // The service's record grows over all cases, so the number before the command is what the
    // number after it is measured against.
    const std::size_t asked = w.service->received().size();
    const Duration began = w.loop->now();
    // Without clearing both, an event or log line left by an earlier case could satisfy this one,
    // as several cases use the same handler.
    w.sent.clear();
    w.logs.clear();
    w.tell(c.command);
    // All three faults are lifted whether or not this case set one, so that none leaks into the
    // next case. This can be done right away because the exchange ended within tell().
    w.service->answerWithBody(std::nullopt);
    w.service->cutAnswersAfter(std::nullopt);
    w.service->announceLength(std::nullopt);

    // Answered at once on the virtual clock: nothing waited for a bound.
    EXPECT_EQ(w.loop->now(), began) << c.name;
    // Exactly one more request: none would mean the handler failed before sending, two that it
    // repeated itself. It has to be an assertion that stops the test, because back() below needs
    // an entry. The fault cases pass it too, as their faults touch only the answer.
    ASSERT_EQ(w.service->received().size(), asked + 1) << c.name;
    const FakeMediaService::Received& got = w.service->received().back();
    EXPECT_EQ(got.protocol, c.protocol) << c.name;
    EXPECT_EQ(got.request, c.request) << c.name;
    // Reports key order separately, so a request with "offset" ahead of "limit" fails here with
    // the path to the map concerned.
    expectSameOrder(got.request, c.request, std::string(c.name) + ": request");

    // The answer alone (the host's count of connected peers, told when the
    // first request connects, is no answer).
    std::vector<P2PMessagePtr> answers;
    for (const P2PMessagePtr& m : w.sent) {
      const auto* status = dynamic_cast<const P2PStatusEvent*>(m.get());
      // Only the status about peers is left out. Any other status event still counts as an answer
      // and breaks the expectation of exactly one below.
      if (status == nullptr || status->status != p2p_status::kPeers) answers.push_back(m);
    }
    ASSERT_EQ(answers.size(), 1u) << c.name;
    // The message id, type name and map form are read through this base, so one loop can check
    // events of every type in the table.
    const auto* message = dynamic_cast<const catalogue::CatalogueMessageBase*>(answers[0].get());
    ASSERT_NE(message, nullptr) << c.name;
    const auto* command = dynamic_cast<const catalogue::CatalogueMessageBase*>(c.command.get());
    // The table's commands are built without an explicit id, so the event is compared with the id
    // its command carries, not with a literal. That is also why the id is taken out before the
    // maps are compared.
    EXPECT_EQ(message->messageId(), command->messageId()) << c.name;
    handled.insert(std::string(command->messageType()));
    Value answer = Value(message->toJson()).without("messageId");
    Value expected = c.expected;
    // Some error texts are fixed only at their start. The start is checked here, and the text in
    // the copy is then overwritten to match the one in expected, so that the remaining keys can
    // still be compared as a whole map.
    if (c.errorStart != nullptr) {
      const Value* error = answer.get("error");
      // Stops the test if the error is absent or not text, since the next lines read through the
      // pointer.
      ASSERT_TRUE(error && error->isText()) << c.name;
      EXPECT_TRUE(error->asText().starts_with(c.errorStart)) << c.name << ": " << error->asText();
      answer = answer.with("error", "");
    }
    EXPECT_EQ(answer, expected) << c.name;
    expectSameOrder(answer, expected, std::string(c.name) + ": answer");
    // Updated before the comparison, so the case that brings the protection about is itself
    // expected to show it.
    protectedSoFar = protectedSoFar || c.protects;
    EXPECT_EQ(w.serviceProtected(), protectedSoFar) << c.name;
    if (!c.line.empty()) {
      EXPECT_TRUE(w.logged(c.line)) << c.name << ": " << c.line;
    }
  }
  // Every one of the fourteen handlers was among them.
  EXPECT_EQ(handled.size(), 14u);
}

// Without a host, and for a peer id that does not parse, the handler still
// answers, with the failure's text.
TEST(P2PCoordinatorMedia, FailuresBeforeAnyStreamAreAnswered) {
  // The service is up and listening, so the failure below can come only from the coordinator's
  // side having no host.
  MediaWorld unstarted(false);
  unstarted.tell(std::make_shared<TrackPlayCommand>(
      TrackPlayKeys{.servicePeerId = unstarted.servicePeer, .recordingId = "r"}, "m-1"));
  // The id was given with the command, so the event can be checked against the literal "m-1".
  const auto plays = unstarted.sentOf<TrackPlayResponseEvent>();
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0]->messageId(), "m-1");
  EXPECT_FALSE(plays[0]->success);
  EXPECT_EQ(plays[0]->error, "Bad state: Host not available");
  EXPECT_TRUE(unstarted.logged("[P2PCoordinator] ❌ Track play request failed: Bad state: Host not available"));
  // Shows that the failure came before any request went out, and was not a refusal by the service.
  EXPECT_TRUE(unstarted.service->received().empty());

  // A started world, so that this time a host is available and the peer id is the only obstacle.
  MediaWorld w;
  w.tell(std::make_shared<QueryRecordingsCommand>(QueryRecordingsKeys{.servicePeerId = "not-a-peer"}, "m-2"));
  const auto listings = w.sentOf<RecordingsResponseEvent>();
  ASSERT_EQ(listings.size(), 1u);
  EXPECT_FALSE(listings[0]->success);
  // The error is optional, so it is tested for presence before its text is read. The wording is
  // left open here; only that some text reaches the caller matters.
  EXPECT_TRUE(listings[0]->error && !listings[0]->error->empty());
  EXPECT_TRUE(listings[0]->recordings.empty());
  EXPECT_TRUE(w.service->received().empty());

  // The access request has no handler: logged as unknown and dropped.
  w.sent.clear();
  // The events of the listing above were cleared first, because the check that follows wants sent
  // to be empty altogether, not merely free of one type.
  w.tell(std::make_shared<RequestRecordingAccessCommand>(
      RequestRecordingAccessKeys{.hostPeerId = w.servicePeer, .recordingId = "r", .priceSats = 100, .walletId = "w"}));
  EXPECT_TRUE(w.logged("[P2PCoordinator] Unknown message type: RequestRecordingAccessCommand"));
  EXPECT_TRUE(w.sent.empty());
  EXPECT_TRUE(w.service->received().empty());
}

// A service that never answers holds the coordinator for 30 seconds of the
// virtual clock and no longer: the answer is then success false with the
// bound's text, and a ping told meanwhile is served afterwards.
TEST(P2PCoordinatorMedia, ASilentServiceIsAnsweredFalseAtThirtySecondsAndLaterCommandsRun) {
  MediaWorld w;
  // Set before the command, which would otherwise be answered within tell(). The service then
  // takes the request and keeps the stream open without replying.
  w.service->stayQuiet(true);
  w.tell(std::make_shared<QueryLiveRoomsCommand>(QueryLiveRoomsKeys{.servicePeerId = w.servicePeer}, "m-1"));
  w.tell(std::make_shared<PingPeerCommand>(PeerIdKeys{.peerId = w.servicePeer}, "ping-1"));
  // One held stream proves that the request arrived, so the wait that follows is for the answer
  // and not for the connection.
  ASSERT_EQ(w.service->heldStreams(), 1u);
  // Stops at 29.999 seconds, one millisecond short of the limit, to show that the coordinator does
  // not give up early.
  w.loop->advance(Duration::seconds(30) - Duration::milliseconds(1));
  EXPECT_TRUE(w.sentOf<LiveRoomsResponseEvent>().empty());
  EXPECT_TRUE(w.sentOf<PingPeerResultEvent>().empty()) << "the ping waits behind the exchange";

  // Brings the clock to exactly 30 seconds. The loop then runs until idle so that the expired wait
  // can turn into an event and a log line.
  w.loop->advance(Duration::milliseconds(1));
  w.loop->runUntilIdle();
  const auto rooms = w.sentOf<LiveRoomsResponseEvent>();
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0]->messageId(), "m-1");
  EXPECT_FALSE(rooms[0]->success);
  // The limit is written as hours, minutes, seconds and six decimals, so 30 seconds reads
  // 0:00:30.000000. The same text must appear in the log line checked below.
  EXPECT_EQ(rooms[0]->error, "TimeoutException after 0:00:30.000000: No answer from the media service");
  EXPECT_TRUE(rooms[0]->rooms.empty());
  EXPECT_TRUE(w.logged(
      "[P2PCoordinator] ❌ Live rooms query failed: TimeoutException after 0:00:30.000000: No answer from the media "
      "service"));

  // Gives the queued ping, which could start only after the exchange ended, time to finish. It
  // goes to the same peer and succeeds, so a silent media service does not make its host count as
  // unreachable.
  w.loop->advance(Duration::seconds(1));
  const auto pings = w.sentOf<PingPeerResultEvent>();
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0]->messageId(), "ping-1");
  EXPECT_TRUE(pings[0]->success) << pings[0]->error.value_or("");

  // The service stays quiet, so the next exchange ends the same way.
  w.tell(std::make_shared<TrackPlayCommand>(TrackPlayKeys{.servicePeerId = w.servicePeer, .recordingId = "r"}, "m-2"));
  // The limit counts from the new command, not from the first one, so a full 30 seconds are needed
  // again. This command has a different event type, so the earlier events in sent do not get in
  // the way.
  w.loop->advance(Duration::seconds(30));
  const auto plays = w.sentOf<TrackPlayResponseEvent>();
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_FALSE(plays[0]->success);
}

}  // namespace
}  // namespace qm::app::p2p_worker
