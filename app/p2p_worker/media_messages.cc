/*
 * Gathers the thirty message types of the media family into one constant table and gives callers a
 * read-only view of it.
 */
#include "app/p2p_worker/media_messages.h"

namespace qm::app::p2p_worker {
namespace {

// Membership is decided here: a message class from the header joins the family only through its
// entry. The catalogue test compares this list with its own cases as sets, so it notices a missing
// type but not a changed order. The array takes its length from the entries.
const P2PMessageType kMediaMessageTypes[] = {
    p2pMessageTypeOf<SendTokenRequestCommand>(),
    p2pMessageTypeOf<TokenRequestResponseEvent>(),
    p2pMessageTypeOf<SendRoomRequestCommand>(),
    p2pMessageTypeOf<RoomRequestResponseEvent>(),
    p2pMessageTypeOf<SendAdminRequestCommand>(),
    p2pMessageTypeOf<AdminRequestResponseEvent>(),
    p2pMessageTypeOf<QueryLiveRoomsCommand>(),
    p2pMessageTypeOf<LiveRoomsResponseEvent>(),
    p2pMessageTypeOf<QueryTrendingTopicsCommand>(),
    p2pMessageTypeOf<TrendingTopicsResponseEvent>(),
    p2pMessageTypeOf<QueryPopularHostsCommand>(),
    p2pMessageTypeOf<PopularHostsResponseEvent>(),
    p2pMessageTypeOf<QueryRecordingsCommand>(),
    p2pMessageTypeOf<RecordingsResponseEvent>(),
    p2pMessageTypeOf<GetPlaybackUrlCommand>(),
    p2pMessageTypeOf<GetPlaybackUrlResponseEvent>(),
    p2pMessageTypeOf<TrackPlayCommand>(),
    p2pMessageTypeOf<TrackPlayResponseEvent>(),
    p2pMessageTypeOf<StartRecordingCommand>(),
    p2pMessageTypeOf<StartRecordingResponseEvent>(),
    p2pMessageTypeOf<StopRecordingCommand>(),
    p2pMessageTypeOf<StopRecordingResponseEvent>(),
    p2pMessageTypeOf<GetRecordingStatusCommand>(),
    p2pMessageTypeOf<RecordingStatusResponseEvent>(),
    p2pMessageTypeOf<SendSessionQueryCommand>(),
    p2pMessageTypeOf<SessionQueryResponseEvent>(),
    p2pMessageTypeOf<RequestRecordingAccessCommand>(),
    p2pMessageTypeOf<RecordingAccessGrantedEvent>(),
    p2pMessageTypeOf<RegisterPaymentXpubCommand>(),
    p2pMessageTypeOf<RegisterPaymentXpubResponseEvent>(),
};

}  // namespace

// The view points into the table and copies nothing. It stays valid after the call because the
// table has static storage duration.
std::span<const P2PMessageType> mediaMessageTypes() { return kMediaMessageTypes; }

}  // namespace qm::app::p2p_worker
