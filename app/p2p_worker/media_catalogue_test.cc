/*
 * Checks the media message family in two ways. The first test builds one message of each type from
 * its key struct, hands it to the shared round-trip check with the keys it should write and those
 * it can't be read without, and then compares the types it covered with the registered list. The
 * second goes the other way: it reads small hand-made maps with P2PIsolateMessage::fromJson,
 * writes them back with toJson, and compares the result with an expected map or the error with an
 * expected text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/p2p_worker/media_messages.h"
#include "app/p2p_worker/p2p_catalogue_test_support.h"
#include "platform/log/errors.h"

namespace qm::app::p2p_worker {
namespace {

using testing::expectFamilyRoundTrips;
using testing::FamilyCase;
using testing::mapOf;
using testing::p2pCatalogueLoop;
using testing::textList;

// The servicePeerId of every command here that carries one. The host ids are different texts, so
// two peer ids swapped between their keys would show up in a comparison.
const char kService[] = "12D3KooWService";

// An object such as the service might list, also used as a host and a recording. None of its keys
// belongs to the family's key tables, and it has a second level, so it only comes back equal if
// the reader leaves the whole object alone.
ValueMap room(const char* id) { return mapOf({{"id", id}, {"nested", Value::map({{"kept", true}})}}); }

// Each case holds a message, the keys its map must have in that order, and its required keys. The
// order is that of the class's keyTable, after the two envelope keys. No case supplies a
// messageId, yet each expects one.
TEST(MediaCatalogue, EachTypeRoundTripsWithItsKeysInOrder) {
  // Declared first so that it is destroyed last: locals go in reverse order, so the messages in
  // the table are gone before it.
  auto loop = p2pCatalogueLoop();
  // Used both as a request and as an answer in the free-form cases. It mixes a text and a number
  // under keys that no key table knows.
  const ValueMap request = mapOf({{"action", "list"}, {"page", 2}});
  // For the four listing queries, where servicePeerId is the only required key: their other keys
  // either have a default or may be absent.
  const std::set<std::string> sentOnly = {"servicePeerId"};
  // The expected keys follow from the values set. QueryRecordings sets no limit or offset, but
  // both are listed because defaulted keys are written back; its premium is listed although false,
  // since the rule asks whether the optional has a value and not what it is. An empty answer map
  // counts as set in the same way. An unset error is left out, except in RecordingAccessGranted,
  // whose rule writes it as null.
  const std::vector<FamilyCase> cases = {
      {std::make_shared<QueryLiveRoomsCommand>(
           QueryLiveRoomsKeys{.servicePeerId = kService, .limit = 5, .offset = 10, .tags = {"music"}}),
       {"type", "messageId", "servicePeerId", "limit", "offset", "tags"},
       sentOnly},
      {std::make_shared<LiveRoomsResponseEvent>(
           LiveRoomsResponseKeys{.success = true, .rooms = {room("r1")}, .total = 7, .hasMore = true}),
       {"type", "messageId", "success", "rooms", "total", "hasMore"},
       {"success"}},
      {std::make_shared<QueryTrendingTopicsCommand>(QueryTopListKeys{.servicePeerId = kService, .limit = 3}),
       {"type", "messageId", "servicePeerId", "limit"},
       sentOnly},
      {std::make_shared<TrendingTopicsResponseEvent>(
           TrendingTopicsResponseKeys{.success = false, .error = "No answer"}),
       {"type", "messageId", "success", "topics", "error"},
       {"success"}},
      {std::make_shared<QueryPopularHostsCommand>(QueryTopListKeys{.servicePeerId = kService}),
       {"type", "messageId", "servicePeerId", "limit"},
       sentOnly},
      {std::make_shared<PopularHostsResponseEvent>(PopularHostsResponseKeys{.success = true, .hosts = {room("h")}}),
       {"type", "messageId", "success", "hosts"},
       {"success"}},
      {std::make_shared<QueryRecordingsCommand>(QueryRecordingsKeys{
           .servicePeerId = kService, .premium = false, .hostPeerId = "12D3KooWHost", .sortBy = "popular"}),
       {"type", "messageId", "servicePeerId", "limit", "offset", "premium", "hostPeerId", "sortBy"},
       sentOnly},
      {std::make_shared<RecordingsResponseEvent>(RecordingsResponseKeys{.success = true, .recordings = {room("x")}}),
       {"type", "messageId", "success", "recordings", "total", "hasMore"},
       {"success"}},
      {std::make_shared<GetPlaybackUrlCommand>(
           GetPlaybackUrlKeys{.servicePeerId = kService, .recordingId = "rec-1", .expiryHours = 4}),
       {"type", "messageId", "servicePeerId", "recordingId", "expiryHours"},
       {"servicePeerId", "recordingId"}},
      {std::make_shared<GetPlaybackUrlResponseEvent>(GetPlaybackUrlResponseKeys{.success = true,
                                                                                .url = "https://m/r",
                                                                                .expiresAt = "later",
                                                                                .recordingId = "rec-1",
                                                                                .title = "T",
                                                                                .durationSeconds = 90}),
       {"type", "messageId", "success", "url", "expiresAt", "recordingId", "title", "durationSeconds"},
       {"success"}},
      {std::make_shared<TrackPlayCommand>(TrackPlayKeys{.servicePeerId = kService, .recordingId = "rec-1"}),
       {"type", "messageId", "servicePeerId", "recordingId"},
       {"servicePeerId", "recordingId"}},
      {std::make_shared<TrackPlayResponseEvent>(TrackPlayResponseKeys{.success = true, .newPlayCount = 12}),
       {"type", "messageId", "success", "newPlayCount"},
       {"success"}},
      {std::make_shared<StartRecordingCommand>(
           StartRecordingKeys{.servicePeerId = kService, .spaceId = "space-1", .hostPeerId = "12D3KooWHost"}),
       {"type", "messageId", "servicePeerId", "spaceId", "hostPeerId"},
       {"servicePeerId", "spaceId", "hostPeerId"}},
      {std::make_shared<StartRecordingResponseEvent>(StartRecordingResponseKeys{.success = true, .egressId = "eg-1"}),
       {"type", "messageId", "success", "egressId"},
       {"success"}},
      {std::make_shared<StopRecordingCommand>(StopRecordingKeys{
           .servicePeerId = kService, .spaceId = "space-1", .egressId = "eg-1", .hostPeerId = "12D3KooWHost"}),
       {"type", "messageId", "servicePeerId", "spaceId", "egressId", "hostPeerId"},
       {"servicePeerId", "spaceId", "egressId", "hostPeerId"}},
      {std::make_shared<StopRecordingResponseEvent>(
           StopRecordingResponseKeys{.success = true, .recordingUrl = "https://m/r", .durationSeconds = 61}),
       {"type", "messageId", "success", "recordingUrl", "durationSeconds"},
       {"success"}},
      {std::make_shared<GetRecordingStatusCommand>(
           GetRecordingStatusKeys{.servicePeerId = kService, .spaceId = "space-1"}),
       {"type", "messageId", "servicePeerId", "spaceId"},
       {"servicePeerId", "spaceId"}},
      {std::make_shared<RecordingStatusResponseEvent>(
           RecordingStatusResponseKeys{.success = true,
                                       .isRecording = true,
                                       .egressId = "eg-1",
                                       .startedAt = DateTime::utc(2026, 3, 4, 5, 0, 0, 250, 7)}),
       {"type", "messageId", "success", "isRecording", "egressId", "startedAt"},
       {"success"}},
      {std::make_shared<RegisterPaymentXpubCommand>(RegisterPaymentXpubKeys{
           .servicePeerId = kService, .xpub = "xpub6C", .signature = "3045", .hostPeerId = "12D3KooWHost"}),
       {"type", "messageId", "servicePeerId", "xpub", "signature", "hostPeerId"},
       {"servicePeerId", "xpub", "signature", "hostPeerId"}},
      {std::make_shared<RegisterPaymentXpubResponseEvent>(
           RegisterPaymentXpubResponseKeys{.success = true, .testAddress = "1Test"}),
       {"type", "messageId", "success", "testAddress"},
       {"success"}},
      {std::make_shared<SendSessionQueryCommand>(MediaRequestKeys{.servicePeerId = kService, .request = request}),
       {"type", "messageId", "servicePeerId", "request"},
       {"servicePeerId", "request"}},
      {std::make_shared<SessionQueryResponseEvent>(MediaAnswerKeys{.success = true, .response = request}),
       {"type", "messageId", "success", "response"},
       {"success"}},
      {std::make_shared<SendAdminRequestCommand>(MediaRequestKeys{.servicePeerId = kService, .request = request}),
       {"type", "messageId", "servicePeerId", "request"},
       {"servicePeerId", "request"}},
      {std::make_shared<AdminRequestResponseEvent>(MediaAnswerKeys{.success = false, .error = "gone"}),
       {"type", "messageId", "success", "error"},
       {"success"}},
      {std::make_shared<SendRoomRequestCommand>(MediaRequestKeys{.servicePeerId = kService, .request = request}),
       {"type", "messageId", "servicePeerId", "request"},
       {"servicePeerId", "request"}},
      {std::make_shared<RoomRequestResponseEvent>(MediaAnswerKeys{.success = true, .response = request}),
       {"type", "messageId", "success", "response"},
       {"success"}},
      {std::make_shared<SendTokenRequestCommand>(MediaRequestKeys{.servicePeerId = kService, .request = request}),
       {"type", "messageId", "servicePeerId", "request"},
       {"servicePeerId", "request"}},
      {std::make_shared<TokenRequestResponseEvent>(MediaAnswerKeys{.success = true, .response = ValueMap()}),
       {"type", "messageId", "success", "response"},
       {"success"}},
      {std::make_shared<RequestRecordingAccessCommand>(RequestRecordingAccessKeys{
           .hostPeerId = "12D3KooWHost", .recordingId = "rec-1", .priceSats = 500, .walletId = "w1"}),
       {"type", "messageId", "hostPeerId", "recordingId", "priceSats", "walletId"},
       {"hostPeerId", "recordingId", "priceSats", "walletId"}},
      {std::make_shared<RecordingAccessGrantedEvent>(
           RecordingAccessGrantedKeys{.recordingId = "rec-1", .authToken = "tok", .txid = "aa", .success = true}),
       {"type", "messageId", "recordingId", "authToken", "expiresAt", "txid", "success", "error"},
       {"recordingId", "success"}},
  };
  // Runs before the loop below, which goes through the same table again for the messageId refusals
  // and the set of types.
  expectFamilyRoundTrips(cases);

  // Every type of the family is among them; its text is the class name
  // without "Command" or "Event"; and no map of it is read without a text
  // "messageId".
  std::set<std::string> covered;
  for (const FamilyCase& c : cases) {
    const std::string type(c.message->messageType());
    covered.insert(type);
    // A map the message wrote itself, so the variants made from it differ from a readable one in
    // messageId alone, and a refusal can only be due to that key.
    const ValueMap map = c.message->toJson();
    // The key missing, null, and of the wrong kind. Each variant starts from the unchanged map, so
    // the changes don't add up.
    for (const Value& without :
         {Value(map).without("messageId"), Value(map).with("messageId", Value()), Value(map).with("messageId", 7)}) {
      // The read has to throw, and its result is dropped. Only TypeError is caught; another
      // exception would leave the test body, which gtest by default reports as a failure, with the
      // remaining types unchecked.
      try {
        P2PIsolateMessage::fromJson(without.asMap());
        // Reached only when the read succeeded. It records the failure without throwing, so the
        // loop carries on with the next variant.
        ADD_FAILURE() << type << ": read without a text messageId";
      } catch (const TypeError& e) {
        // Only the start of the text is compared, because its end names the kind that was found,
        // which differs between the variants: a missing key gives "null", a number something else.
        EXPECT_TRUE(std::string(e.toString()).starts_with("messageId must be String, got ")) << type;
      }
    }
  }
  // The registered side of the comparison, copied into strings so that both sets compare by
  // content.
  std::set<std::string> family;
  for (const P2PMessageType& t : mediaMessageTypes()) family.insert(std::string(t.type));
  // Equality works in both directions: a registered type without a case above fails, and so does a
  // case whose type is not registered.
  EXPECT_EQ(covered, family);
  // Sets drop duplicates, so this counts distinct type texts: two of the thirty classes sharing
  // one kType would leave 29. A new message type needs an entry in kMediaMessageTypes, a case
  // above and a higher number here.
  EXPECT_EQ(family.size(), 30u);
  // Both sets are computed from the message classes, so a changed type text could alter them alike
  // and still compare equal. Spelling some out here pins the text itself.
  for (const char* type : {"QueryLiveRooms", "LiveRoomsResponse", "RequestRecordingAccess", "RecordingAccessGranted",
                           "GetPlaybackUrlResponse", "RecordingStatusResponse"}) {
    EXPECT_TRUE(family.contains(type)) << type;
  }
}

// What a map of the family reads as, written back; or why it is refused.
TEST(MediaCatalogue, DefaultsOmissionsAndRefusals) {
  auto loop = p2pCatalogueLoop();
  // A row has one of three shapes. With out set, the map must be read and written back as out.
  // With out empty and a refusal given, the error text must match it. With both empty, any refusal
  // will do, as for the tag that is no text.
  struct Case {
    // Put into the failure messages, where it is what tells the rows apart.
    const char* name;
    ValueMap in;
    // The read message's map form, keys in this order; none when refused.
    std::optional<ValueMap> out;
    // The refusal's text, when refused.
    const char* refusal = nullptr;
  };
  // Adds the type but no messageId, so each row decides whether its map has one; the "no
  // messageId" row depends on that.
  auto read = [](const char* type, std::initializer_list<std::pair<std::string, Value>> keys) {
    ValueMap m = mapOf(keys);
    // The key is added through Value, hence the wrapping and the asMap that takes the map out
    // again.
    return Value(m).with("type", type).asMap();
  };
  // The envelope first, as every written map has it.
  auto written = [](const char* type, std::initializer_list<std::pair<std::string, Value>> keys) {
    // The order of the set calls matters, since the key order is compared below. The messageId is
    // fixed, so a row that expects a map has to give "m-1" in its input too.
    ValueMapBuilder b;
    b.set("type", Value(type));
    b.set("messageId", Value("m-1"));
    for (const auto& [k, v] : keys) b.set(k, v);
    // Returned as an optional to fit the out member of a row. The builder is moved from and not
    // used again.
    return std::optional<ValueMap>(std::move(b).build());
  };
  // An empty list, not null: this is how a missing tags, rooms or recordings key is written back.
  const Value noList = Value(ValueList{});
  // Null and missing read alike, but what is written depends on the rule: a null limit comes back
  // as 20, a null premium disappears. Times are rewritten, not copied: "07:06:07.5+02:00" loses
  // its two hours and gains a full millisecond field, giving "05:06:07.500Z", while a text without
  // zone gets no "Z". In the refused rows "yesterday" passes the check for text and fails only in
  // DateTime::parse, whereas a text limit already fails the check of its kind.
  const Case cases[] = {
      {"live rooms: limit 20, offset 0, no tags, all written back",
       read("QueryLiveRooms", {{"messageId", "m-1"}, {"servicePeerId", kService}}),
       written("QueryLiveRooms", {{"servicePeerId", kService}, {"limit", 20}, {"offset", 0}, {"tags", noList}})},
      {"live rooms: null defaults read as missing",
       read("QueryLiveRooms",
            {{"messageId", "m-1"}, {"servicePeerId", kService}, {"limit", Value()}, {"tags", Value()}}),
       written("QueryLiveRooms", {{"servicePeerId", kService}, {"limit", 20}, {"offset", 0}, {"tags", noList}})},
      {"trending topics: limit 10", read("QueryTrendingTopics", {{"messageId", "m-1"}, {"servicePeerId", kService}}),
       written("QueryTrendingTopics", {{"servicePeerId", kService}, {"limit", 10}})},
      {"popular hosts: limit 10", read("QueryPopularHosts", {{"messageId", "m-1"}, {"servicePeerId", kService}}),
       written("QueryPopularHosts", {{"servicePeerId", kService}, {"limit", 10}})},
      {"recordings: limit 20, offset 0, the filters left out",
       read("QueryRecordings", {{"messageId", "m-1"}, {"servicePeerId", kService}, {"premium", Value()}}),
       written("QueryRecordings", {{"servicePeerId", kService}, {"limit", 20}, {"offset", 0}})},
      {"playback: expiry 1 hour",
       read("GetPlaybackUrl", {{"messageId", "m-1"}, {"servicePeerId", kService}, {"recordingId", "rec-1"}}),
       written("GetPlaybackUrl", {{"servicePeerId", kService}, {"recordingId", "rec-1"}, {"expiryHours", 1}})},
      {"live rooms answer: no rooms, total 0, no further page",
       read("LiveRoomsResponse", {{"messageId", "m-1"}, {"success", true}}),
       written("LiveRoomsResponse", {{"success", true}, {"rooms", noList}, {"total", 0}, {"hasMore", false}})},
      {"recordings answer: the same defaults", read("RecordingsResponse", {{"messageId", "m-1"}, {"success", true}}),
       written("RecordingsResponse", {{"success", true}, {"recordings", noList}, {"total", 0}, {"hasMore", false}})},
      {"playback failure: exactly type, messageId, success and error",
       read("GetPlaybackUrlResponse", {{"messageId", "m-1"}, {"success", false}, {"error", "No such recording"}}),
       written("GetPlaybackUrlResponse", {{"success", false}, {"error", "No such recording"}})},
      {"status: a UTC time in whole seconds gets three zero milliseconds and Z",
       read("RecordingStatusResponse",
            {{"messageId", "m-1"}, {"success", true}, {"isRecording", true}, {"startedAt", "2026-03-04T05:06:07Z"}}),
       written("RecordingStatusResponse",
               {{"success", true}, {"isRecording", true}, {"startedAt", "2026-03-04T05:06:07.000Z"}})},
      {"status: an offset is taken as its UTC time",
       read("RecordingStatusResponse",
            {{"messageId", "m-1"}, {"success", true}, {"startedAt", "2026-03-04T07:06:07.5+02:00"}}),
       written("RecordingStatusResponse",
               {{"success", true}, {"isRecording", false}, {"startedAt", "2026-03-04T05:06:07.500Z"}})},
      {"status: microseconds kept, a time without zone stays local",
       read("RecordingStatusResponse",
            {{"messageId", "m-1"}, {"success", true}, {"startedAt", "2026-03-04T05:06:07.123456"}}),
       written("RecordingStatusResponse",
               {{"success", true}, {"isRecording", false}, {"startedAt", "2026-03-04T05:06:07.123456"}})},
      {"status failure: isRecording written as false",
       read("RecordingStatusResponse", {{"messageId", "m-1"}, {"success", false}, {"error", "Unknown error"}}),
       written("RecordingStatusResponse", {{"success", false}, {"isRecording", false}, {"error", "Unknown error"}})},
      {"access granted: empty-string defaults, error written as null",
       read("RecordingAccessGranted", {{"messageId", "m-1"}, {"recordingId", "rec-1"}, {"success", true}}),
       written("RecordingAccessGranted", {{"recordingId", "rec-1"},
                                          {"authToken", ""},
                                          {"expiresAt", ""},
                                          {"txid", ""},
                                          {"success", true},
                                          {"error", Value()}})},
      {"free-form answer without its object",
       read("TokenRequestResponse", {{"messageId", "m-1"}, {"success", false}, {"error", "e"}}),
       written("TokenRequestResponse", {{"success", false}, {"error", "e"}})},
      {"no messageId", read("QueryLiveRooms", {{"servicePeerId", kService}}), std::nullopt,
       "messageId must be String, got null"},
      {"a text limit", read("QueryLiveRooms", {{"messageId", "m-1"}, {"servicePeerId", kService}, {"limit", "5"}}),
       std::nullopt, "limit must be int, got text"},
      {"a tag that is no text",
       read("QueryLiveRooms",
            {{"messageId", "m-1"}, {"servicePeerId", kService}, {"tags", Value(ValueList{Value(1)})}}),
       std::nullopt, nullptr},
      {"a room that is no object",
       read("LiveRoomsResponse", {{"messageId", "m-1"}, {"success", true}, {"rooms", textList({"r"})}}), std::nullopt,
       nullptr},
      {"a request that is no object",
       read("SendRoomRequest", {{"messageId", "m-1"}, {"servicePeerId", kService}, {"request", textList({})}}),
       std::nullopt, "request must be Map, got list"},
      {"a startedAt that is no date-time",
       read("RecordingStatusResponse", {{"messageId", "m-1"}, {"success", true}, {"startedAt", "yesterday"}}),
       std::nullopt, nullptr},
      {"a response without success", read("TrackPlayResponse", {{"messageId", "m-1"}, {"newPlayCount", 3}}),
       std::nullopt, "success must be bool, got null"},
      {"a premium that is no flag",
       read("QueryRecordings", {{"messageId", "m-1"}, {"servicePeerId", kService}, {"premium", "yes"}}), std::nullopt,
       "premium must be bool, got text"},
      {"access request without its price",
       read("RequestRecordingAccess",
            {{"messageId", "m-1"}, {"hostPeerId", "h"}, {"recordingId", "r"}, {"walletId", "w"}}),
       std::nullopt, "priceSats must be int, got null"},
  };
  for (const Case& c : cases) {
    // Fresh for each row. It stays empty if anything in the try block throws, which is how a
    // refusal is recognised below.
    std::optional<ValueMap> got;
    std::string refusal;
    try {
      // The assignment comes after both calls, so a throw from reading or from writing leaves got
      // empty.
      got = P2PIsolateMessage::fromJson(c.in)->toJson();
    } catch (const std::exception& e) {
      // The rows raise different error types, so the handler takes std::exception and keeps just
      // the text, to be compared or shown.
      refusal = errorText(e);
    }
    if (c.out) {
      // An ASSERT because the next lines dereference got. It ends the whole test, so the rows
      // after a wrongly refused one are not run.
      ASSERT_TRUE(got) << c.name << ": refused with " << refusal;
      // Compares the key lists by themselves, so the check of the order does not rest on how whole
      // maps compare.
      EXPECT_EQ(got->keys(), c.out->keys()) << c.name;
      // Covers the values, filled-in defaults included, such as limit 20 or isRecording false.
      EXPECT_EQ(Value(*got), Value(*c.out)) << c.name;
    } else {
      // An EXPECT is enough here, as nothing below uses got, and the remaining rows still run.
      EXPECT_FALSE(got) << c.name << ": read";
      // A row without a text still had to be refused by the check above; only its wording is left
      // open.
      if (c.refusal != nullptr) {
        // The whole text must match, including the kind found at its end, unlike the prefix check
        // in the first test.
        EXPECT_EQ(refusal, c.refusal) << c.name;
      }
    }
  }

  // The objects of the service pass through as they are.
  const auto rooms = std::dynamic_pointer_cast<const LiveRoomsResponseEvent>(P2PIsolateMessage::fromJson(read(
      "LiveRoomsResponse", {{"messageId", "m-1"}, {"success", true}, {"rooms", Value(ValueList{Value(room("a"))})}})));
  // The cast gives null if the read produced another class, so this has to hold before the members
  // are used.
  ASSERT_TRUE(rooms);
  // Must stop the test when it fails, because indexing an empty vector is undefined.
  ASSERT_EQ(rooms->rooms.size(), 1u);
  // Looks at the field of the read message itself, not at its written form, and covers the nested
  // level of the object as well.
  EXPECT_EQ(Value(rooms->rooms[0]), Value(room("a")));
  // A zoned startedAt is held in UTC; one without zone in local time.
  const auto status = std::dynamic_pointer_cast<const RecordingStatusResponseEvent>(P2PIsolateMessage::fromJson(read(
      "RecordingStatusResponse", {{"messageId", "m-1"}, {"success", true}, {"startedAt", "2026-03-04T05:06:07Z"}})));
  // The pointer is tested first, so a failed cast is not dereferenced. A missing startedAt also
  // stops the test before the optional is used.
  ASSERT_TRUE(status && status->startedAt);
  // Checked apart from the value, so that the test does not rest on == telling a UTC time from a
  // local one.
  EXPECT_TRUE(status->startedAt->isUtc());
  // The text has whole seconds, so it must equal a time built without any smaller part.
  EXPECT_EQ(*status->startedAt, DateTime::utc(2026, 3, 4, 5, 6, 7));
}

}  // namespace
}  // namespace qm::app::p2p_worker
