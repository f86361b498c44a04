#pragma once

// The media family of the peer-to-peer worker's catalogue: the commands with
// which the user-interface side has the worker ask the media service (a
// libp2p peer hosting live rooms, called spaces in the recording messages,
// their recordings and playback) to list live rooms, trending topics,
// popular hosts and recordings, to give a playback address and count a
// play, to start, stop and inspect a room's recording, to register a host's
// extended public key for payments, and to pass session, admin, room and
// token requests through unchanged; and the one response event of each.
// The coordinator answers each command with its event, built with the
// command's message id. `RequestRecordingAccessCommand` and
// `RecordingAccessGrantedEvent` are read and written but neither handled
// nor sent.
//
// Every map starts with "type" and "messageId" and carries no "timestamp";
// a map without a text "messageId" is not read. Each "type" is the class
// name without its ending "Command" or "Event". A key is written even when
// null unless its rule says "when set". A missing, null or mistyped
// required key rejects the whole map; a defaulted key (limit 20 or 10,
// offset 0, no tags, expiry 1 hour, empty lists, total 0, no further page,
// not recording, empty texts) reads its default when missing or null and is
// always written back, so a read message names every defaulted key. Lists
// of the service's objects must hold objects only; those objects, and the
// free-form requests and answers, pass through unread. Every response has a
// required "success" and an "error" written only when set (always in
// `RecordingAccessGrantedEvent`).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/catalogue_key_rules.h"
#include "app/p2p_worker/media_key_rules.h"
#include "app/p2p_worker/p2p_isolate_message.h"
#include "platform/log/datetime.h"

namespace qm::app::p2p_worker {

// The media family's types, for the registry.
std::span<const P2PMessageType> mediaMessageTypes();

// ---- listings ----

struct QueryLiveRoomsKeys {
  // The media service's peer id, as every command of the family has it.
  std::string servicePeerId{};
  std::int64_t limit = 20;
  std::int64_t offset = 0;
  // Empty filters nothing.
  std::vector<std::string> tags{};
};
class QueryLiveRoomsCommand final : public CatalogueMessage<QueryLiveRoomsCommand, QueryLiveRoomsKeys> {
 public:
  static constexpr std::string_view kType = "QueryLiveRooms";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("servicePeerId", &Keys::servicePeerId), key::intOr("limit", &Keys::limit, 20),
                  key::intOr("offset", &Keys::offset, 0), key::textsOrEmpty("tags", &Keys::tags));
  }
};

struct LiveRoomsResponseKeys {
  bool success = false;
  // The service's own descriptions, one object each.
  std::vector<ValueMap> rooms{};
  // How many the whole listing has.
  std::int64_t total = 0;
  bool hasMore = false;
  std::optional<std::string> error{};
};
class LiveRoomsResponseEvent final : public CatalogueMessage<LiveRoomsResponseEvent, LiveRoomsResponseKeys> {
 public:
  static constexpr std::string_view kType = "LiveRoomsResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::mapsOrEmpty("rooms", &Keys::rooms),
                  key::intOr("total", &Keys::total, 0), key::flagOr("hasMore", &Keys::hasMore, false),
                  key::optTextWhenSet("error", &Keys::error));
  }
};

struct QueryTopListKeys {
  std::string servicePeerId{};
  std::int64_t limit = 10;
};
class QueryTrendingTopicsCommand final : public CatalogueMessage<QueryTrendingTopicsCommand, QueryTopListKeys> {
 public:
  static constexpr std::string_view kType = "QueryTrendingTopics";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("servicePeerId", &Keys::servicePeerId), key::intOr("limit", &Keys::limit, 10));
  }
};

struct TrendingTopicsResponseKeys {
  bool success = false;
  std::vector<ValueMap> topics{};
  std::optional<std::string> error{};
};
class TrendingTopicsResponseEvent final
    : public CatalogueMessage<TrendingTopicsResponseEvent, TrendingTopicsResponseKeys> {
 public:
  static constexpr std::string_view kType = "TrendingTopicsResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::mapsOrEmpty("topics", &Keys::topics),
                  key::optTextWhenSet("error", &Keys::error));
  }
};

class QueryPopularHostsCommand final : public CatalogueMessage<QueryPopularHostsCommand, QueryTopListKeys> {
 public:
  static constexpr std::string_view kType = "QueryPopularHosts";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("servicePeerId", &Keys::servicePeerId), key::intOr("limit", &Keys::limit, 10));
  }
};

struct PopularHostsResponseKeys {
  bool success = false;
  std::vector<ValueMap> hosts{};
  std::optional<std::string> error{};
};
class PopularHostsResponseEvent final : public CatalogueMessage<PopularHostsResponseEvent, PopularHostsResponseKeys> {
 public:
  static constexpr std::string_view kType = "PopularHostsResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::mapsOrEmpty("hosts", &Keys::hosts),
                  key::optTextWhenSet("error", &Keys::error));
  }
};

struct QueryRecordingsKeys {
  std::string servicePeerId{};
  std::int64_t limit = 20;
  std::int64_t offset = 0;
  // The service's premium filter; none asks for no filter.
  std::optional<bool> premium{};
  // Only this host's recordings.
  std::optional<std::string> hostPeerId{};
  // The service's name of a sort order.
  std::optional<std::string> sortBy{};
};
class QueryRecordingsCommand final : public CatalogueMessage<QueryRecordingsCommand, QueryRecordingsKeys> {
 public:
  static constexpr std::string_view kType = "QueryRecordings";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("servicePeerId", &Keys::servicePeerId), key::intOr("limit", &Keys::limit, 20),
                  key::intOr("offset", &Keys::offset, 0), key::optFlagWhenSet("premium", &Keys::premium),
                  key::optTextWhenSet("hostPeerId", &Keys::hostPeerId), key::optTextWhenSet("sortBy", &Keys::sortBy));
  }
};

struct RecordingsResponseKeys {
  bool success = false;
  std::vector<ValueMap> recordings{};
  std::int64_t total = 0;
  bool hasMore = false;
  std::optional<std::string> error{};
};
class RecordingsResponseEvent final : public CatalogueMessage<RecordingsResponseEvent, RecordingsResponseKeys> {
 public:
  static constexpr std::string_view kType = "RecordingsResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::mapsOrEmpty("recordings", &Keys::recordings),
                  key::intOr("total", &Keys::total, 0), key::flagOr("hasMore", &Keys::hasMore, false),
                  key::optTextWhenSet("error", &Keys::error));
  }
};

// ---- playback and plays ----

struct GetPlaybackUrlKeys {
  std::string servicePeerId{};
  std::string recordingId{};
  // How long the address is to stay valid.
  std::int64_t expiryHours = 1;
};
class GetPlaybackUrlCommand final : public CatalogueMessage<GetPlaybackUrlCommand, GetPlaybackUrlKeys> {
 public:
  static constexpr std::string_view kType = "GetPlaybackUrl";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("servicePeerId", &Keys::servicePeerId), key::text("recordingId", &Keys::recordingId),
                  key::intOr("expiryHours", &Keys::expiryHours, 1));
  }
};

struct GetPlaybackUrlResponseKeys {
  bool success = false;
  std::optional<std::string> url{};
  // As the service states it.
  std::optional<std::string> expiresAt{};
  std::optional<std::string> recordingId{};
  std::optional<std::string> title{};
  std::optional<std::int64_t> durationSeconds{};
  std::optional<std::string> error{};
};
class GetPlaybackUrlResponseEvent final
    : public CatalogueMessage<GetPlaybackUrlResponseEvent, GetPlaybackUrlResponseKeys> {
 public:
  static constexpr std::string_view kType = "GetPlaybackUrlResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::optTextWhenSet("url", &Keys::url),
                  key::optTextWhenSet("expiresAt", &Keys::expiresAt),
                  key::optTextWhenSet("recordingId", &Keys::recordingId), key::optTextWhenSet("title", &Keys::title),
                  key::optIntWhenSet("durationSeconds", &Keys::durationSeconds),
                  key::optTextWhenSet("error", &Keys::error));
  }
};

struct TrackPlayKeys {
  std::string servicePeerId{};
  std::string recordingId{};
};
class TrackPlayCommand final : public CatalogueMessage<TrackPlayCommand, TrackPlayKeys> {
 public:
  static constexpr std::string_view kType = "TrackPlay";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("servicePeerId", &Keys::servicePeerId), key::text("recordingId", &Keys::recordingId));
  }
};

struct TrackPlayResponseKeys {
  bool success = false;
  // The recording's play count after this play.
  std::optional<std::int64_t> newPlayCount{};
  std::optional<std::string> error{};
};
class TrackPlayResponseEvent final : public CatalogueMessage<TrackPlayResponseEvent, TrackPlayResponseKeys> {
 public:
  static constexpr std::string_view kType = "TrackPlayResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::optIntWhenSet("newPlayCount", &Keys::newPlayCount),
                  key::optTextWhenSet("error", &Keys::error));
  }
};

// ---- recording control ----

struct StartRecordingKeys {
  std::string servicePeerId{};
  // The live room to record.
  std::string spaceId{};
  // The room's host.
  std::string hostPeerId{};
};
class StartRecordingCommand final : public CatalogueMessage<StartRecordingCommand, StartRecordingKeys> {
 public:
  static constexpr std::string_view kType = "StartRecording";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("servicePeerId", &Keys::servicePeerId), key::text("spaceId", &Keys::spaceId),
                  key::text("hostPeerId", &Keys::hostPeerId));
  }
};

struct StartRecordingResponseKeys {
  bool success = false;
  // The running recording, needed to stop it.
  std::optional<std::string> egressId{};
  std::optional<std::string> error{};
};
class StartRecordingResponseEvent final
    : public CatalogueMessage<StartRecordingResponseEvent, StartRecordingResponseKeys> {
 public:
  static constexpr std::string_view kType = "StartRecordingResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::optTextWhenSet("egressId", &Keys::egressId),
                  key::optTextWhenSet("error", &Keys::error));
  }
};

struct StopRecordingKeys {
  std::string servicePeerId{};
  std::string spaceId{};
  // From the start's answer.
  std::string egressId{};
  std::string hostPeerId{};
};
class StopRecordingCommand final : public CatalogueMessage<StopRecordingCommand, StopRecordingKeys> {
 public:
  static constexpr std::string_view kType = "StopRecording";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("servicePeerId", &Keys::servicePeerId), key::text("spaceId", &Keys::spaceId),
                  key::text("egressId", &Keys::egressId), key::text("hostPeerId", &Keys::hostPeerId));
  }
};

struct StopRecordingResponseKeys {
  bool success = false;
  // Where the finished recording is.
  std::optional<std::string> recordingUrl{};
  std::optional<std::int64_t> durationSeconds{};
  std::optional<std::string> error{};
};
class StopRecordingResponseEvent final
    : public CatalogueMessage<StopRecordingResponseEvent, StopRecordingResponseKeys> {
 public:
  static constexpr std::string_view kType = "StopRecordingResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::optTextWhenSet("recordingUrl", &Keys::recordingUrl),
                  key::optIntWhenSet("durationSeconds", &Keys::durationSeconds),
                  key::optTextWhenSet("error", &Keys::error));
  }
};

struct GetRecordingStatusKeys {
  std::string servicePeerId{};
  std::string spaceId{};
};
class GetRecordingStatusCommand final : public CatalogueMessage<GetRecordingStatusCommand, GetRecordingStatusKeys> {
 public:
  static constexpr std::string_view kType = "GetRecordingStatus";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("servicePeerId", &Keys::servicePeerId), key::text("spaceId", &Keys::spaceId));
  }
};

struct RecordingStatusResponseKeys {
  bool success = false;
  bool isRecording = false;
  std::optional<std::string> egressId{};
  // When the running recording started: UTC when its text had a zone or an
  // offset, local time when it had none.
  std::optional<DateTime> startedAt{};
  std::optional<std::string> error{};
};
class RecordingStatusResponseEvent final
    : public CatalogueMessage<RecordingStatusResponseEvent, RecordingStatusResponseKeys> {
 public:
  static constexpr std::string_view kType = "RecordingStatusResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::flagOr("isRecording", &Keys::isRecording, false),
                  key::optTextWhenSet("egressId", &Keys::egressId),
                  key::optDateTimeWhenSet("startedAt", &Keys::startedAt), key::optTextWhenSet("error", &Keys::error));
  }
};

// ---- payment key ----

struct RegisterPaymentXpubKeys {
  std::string servicePeerId{};
  // The host's extended public key for payments, in its usual text form.
  std::string xpub{};
  // The signature that goes with the registration.
  std::string signature{};
  std::string hostPeerId{};
};
class RegisterPaymentXpubCommand final : public CatalogueMessage<RegisterPaymentXpubCommand, RegisterPaymentXpubKeys> {
 public:
  static constexpr std::string_view kType = "RegisterPaymentXpub";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("servicePeerId", &Keys::servicePeerId), key::text("xpub", &Keys::xpub),
                  key::text("signature", &Keys::signature), key::text("hostPeerId", &Keys::hostPeerId));
  }
};

struct RegisterPaymentXpubResponseKeys {
  bool success = false;
  // An address the service gives for the registered key.
  std::optional<std::string> testAddress{};
  std::optional<std::string> error{};
};
class RegisterPaymentXpubResponseEvent final
    : public CatalogueMessage<RegisterPaymentXpubResponseEvent, RegisterPaymentXpubResponseKeys> {
 public:
  static constexpr std::string_view kType = "RegisterPaymentXpubResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::optTextWhenSet("testAddress", &Keys::testAddress),
                  key::optTextWhenSet("error", &Keys::error));
  }
};

// ---- free-form requests: session, admin, room, token ----

struct MediaRequestKeys {
  std::string servicePeerId{};
  // Exactly as the service's interface for it expects.
  ValueMap request{};
};
template <class D>
class MediaRequestCommand : public CatalogueMessage<D, MediaRequestKeys> {
 public:
  using CatalogueMessage<D, MediaRequestKeys>::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("servicePeerId", &MediaRequestKeys::servicePeerId),
                  key::map("request", &MediaRequestKeys::request));
  }
};

struct MediaAnswerKeys {
  // True when the service answered; its own flag and error are inside
  // the answer.
  bool success = false;
  // The service's whole answer.
  std::optional<ValueMap> response{};
  // Why no answer came.
  std::optional<std::string> error{};
};
template <class D>
class MediaAnswerEvent : public CatalogueMessage<D, MediaAnswerKeys> {
 public:
  using CatalogueMessage<D, MediaAnswerKeys>::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &MediaAnswerKeys::success),
                  key::optMapWhenSet("response", &MediaAnswerKeys::response),
                  key::optTextWhenSet("error", &MediaAnswerKeys::error));
  }
};

class SendSessionQueryCommand final : public MediaRequestCommand<SendSessionQueryCommand> {
 public:
  static constexpr std::string_view kType = "SendSessionQuery";
  using MediaRequestCommand::MediaRequestCommand;
};
class SessionQueryResponseEvent final : public MediaAnswerEvent<SessionQueryResponseEvent> {
 public:
  static constexpr std::string_view kType = "SessionQueryResponse";
  using MediaAnswerEvent::MediaAnswerEvent;
};
class SendAdminRequestCommand final : public MediaRequestCommand<SendAdminRequestCommand> {
 public:
  static constexpr std::string_view kType = "SendAdminRequest";
  using MediaRequestCommand::MediaRequestCommand;
};
class AdminRequestResponseEvent final : public MediaAnswerEvent<AdminRequestResponseEvent> {
 public:
  static constexpr std::string_view kType = "AdminRequestResponse";
  using MediaAnswerEvent::MediaAnswerEvent;
};
class SendRoomRequestCommand final : public MediaRequestCommand<SendRoomRequestCommand> {
 public:
  static constexpr std::string_view kType = "SendRoomRequest";
  using MediaRequestCommand::MediaRequestCommand;
};
class RoomRequestResponseEvent final : public MediaAnswerEvent<RoomRequestResponseEvent> {
 public:
  static constexpr std::string_view kType = "RoomRequestResponse";
  using MediaAnswerEvent::MediaAnswerEvent;
};
class SendTokenRequestCommand final : public MediaRequestCommand<SendTokenRequestCommand> {
 public:
  static constexpr std::string_view kType = "SendTokenRequest";
  using MediaRequestCommand::MediaRequestCommand;
};
class TokenRequestResponseEvent final : public MediaAnswerEvent<TokenRequestResponseEvent> {
 public:
  static constexpr std::string_view kType = "TokenRequestResponse";
  using MediaAnswerEvent::MediaAnswerEvent;
};

// ---- recording access: read and written, never sent or handled ----

struct RequestRecordingAccessKeys {
  // The host that sells access.
  std::string hostPeerId{};
  std::string recordingId{};
  std::int64_t priceSats = 0;
  // The wallet that would pay.
  std::string walletId{};
};
class RequestRecordingAccessCommand final
    : public CatalogueMessage<RequestRecordingAccessCommand, RequestRecordingAccessKeys> {
 public:
  static constexpr std::string_view kType = "RequestRecordingAccess";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("hostPeerId", &Keys::hostPeerId), key::text("recordingId", &Keys::recordingId),
                  key::integer("priceSats", &Keys::priceSats), key::text("walletId", &Keys::walletId));
  }
};

struct RecordingAccessGrantedKeys {
  std::string recordingId{};
  std::string authToken{};
  std::string expiresAt{};
  // The paying transaction.
  std::string txid{};
  bool success = false;
  // Written as null when absent.
  std::optional<std::string> error{};
};
class RecordingAccessGrantedEvent final
    : public CatalogueMessage<RecordingAccessGrantedEvent, RecordingAccessGrantedKeys> {
 public:
  static constexpr std::string_view kType = "RecordingAccessGranted";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("recordingId", &Keys::recordingId), key::textOr("authToken", &Keys::authToken, ""),
                  key::textOr("expiresAt", &Keys::expiresAt, ""), key::textOr("txid", &Keys::txid, ""),
                  key::flag("success", &Keys::success), key::optText("error", &Keys::error));
  }
};

}  // namespace qm::app::p2p_worker
