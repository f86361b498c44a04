/*
 * Gathers the descriptors of the mailbox and store messages (commands, responses and events) into
 * one constant table and offers it in two ways: as a read-only view for listing and as a bulk
 * registration. Both functions read the same array, so a type added to it shows up in the view and
 * in the registration together. The array sits in the unnamed namespace, so other code reaches it
 * through these two functions.
 */
#include "app/p2p_worker/bellwake_messages.h"

namespace qm::app::p2p_worker {
namespace {

// The length comes from the initialisers, so no count has to be kept in step. The order is part of
// what callers see through the span: a new mailbox type belongs before BellwakeGetDocumentCommand,
// the first store entry, not at the end.
const P2PMessageType kBellwakeTypes[] = {
    // mailbox: relay messages
    p2pMessageTypeOf<BellwakeSendMessageCommand>(),
    p2pMessageTypeOf<BellwakeRetrieveMessagesCommand>(),
    p2pMessageTypeOf<BellwakeMarkDeliveredCommand>(),
    p2pMessageTypeOf<BellwakeMarkDeliveredResponse>(),
    p2pMessageTypeOf<BellwakeDeleteMessagesCommand>(),
    p2pMessageTypeOf<BellwakeExpungeCommand>(),
    p2pMessageTypeOf<BellwakeExpungeResponse>(),
    p2pMessageTypeOf<BellwakeClaimMessageCommand>(),
    p2pMessageTypeOf<BellwakeClaimMessageResponse>(),
    p2pMessageTypeOf<BellwakeMessageReceivedEvent>(),
    p2pMessageTypeOf<BellwakeStatusEvent>(),
    // mailbox: administration
    p2pMessageTypeOf<BellwakeCreateMailboxCommand>(),
    p2pMessageTypeOf<BellwakeMailboxCreatedResponse>(),
    p2pMessageTypeOf<BellwakeDeleteMailboxCommand>(),
    p2pMessageTypeOf<BellwakeMailboxDeletedResponse>(),
    p2pMessageTypeOf<BellwakeListMailboxesCommand>(),
    p2pMessageTypeOf<BellwakeMailboxListResponse>(),
    p2pMessageTypeOf<BellwakeGetMailboxInfoCommand>(),
    p2pMessageTypeOf<BellwakeMailboxInfoResponse>(),
    p2pMessageTypeOf<BellwakeUpdateMailboxConfigCommand>(),
    p2pMessageTypeOf<BellwakeMailboxConfigUpdatedResponse>(),
    // mailbox: access control
    p2pMessageTypeOf<BellwakeGrantAccessCommand>(),
    p2pMessageTypeOf<BellwakeAccessGrantedResponse>(),
    p2pMessageTypeOf<BellwakeRevokeAccessCommand>(),
    p2pMessageTypeOf<BellwakeAccessRevokedResponse>(),
    p2pMessageTypeOf<BellwakeListAccessCommand>(),
    p2pMessageTypeOf<BellwakeAccessListResponse>(),
    // store: documents
    p2pMessageTypeOf<BellwakeGetDocumentCommand>(),
    p2pMessageTypeOf<BellwakeDocumentResponseEvent>(),
    p2pMessageTypeOf<BellwakeHeadDocumentCommand>(),
    p2pMessageTypeOf<BellwakeDocumentMetadataEvent>(),
    p2pMessageTypeOf<BellwakePutDocumentCommand>(),
    p2pMessageTypeOf<BellwakeDocumentPutResponseEvent>(),
    p2pMessageTypeOf<BellwakeDeleteDocumentCommand>(),
    p2pMessageTypeOf<BellwakeDocumentDeletedEvent>(),
    p2pMessageTypeOf<BellwakeSetDocumentVisibilityCommand>(),
    p2pMessageTypeOf<BellwakeDocumentVisibilityEvent>(),
    p2pMessageTypeOf<BellwakeDeleteOwnDocumentsCommand>(),
    p2pMessageTypeOf<BellwakeOwnDocumentsDeletedEvent>(),
    // store: directory
    p2pMessageTypeOf<DirectoryJoinCommand>(),
    p2pMessageTypeOf<DirectoryJoinResponseEvent>(),
    p2pMessageTypeOf<DirectoryLeaveCommand>(),
    p2pMessageTypeOf<DirectoryLeaveResponseEvent>(),
    p2pMessageTypeOf<DirectoryBrowseCommand>(),
    p2pMessageTypeOf<DirectoryBrowseResponseEvent>(),
    // store: feeds
    p2pMessageTypeOf<BellwakeCreateFeedCommand>(),
    p2pMessageTypeOf<BellwakeFeedCreatedEvent>(),
    p2pMessageTypeOf<BellwakeAppendFeedEntryCommand>(),
    p2pMessageTypeOf<BellwakeFeedEntryAppendedEvent>(),
    p2pMessageTypeOf<BellwakeGetFeedEntriesCommand>(),
    p2pMessageTypeOf<BellwakeFeedEntriesResponseEvent>(),
    p2pMessageTypeOf<BellwakeBatchGetFeedEntriesCommand>(),
    p2pMessageTypeOf<BellwakeBatchFeedEntriesResponseEvent>(),
};

}  // namespace

// The array converts to a span that takes its length from the array type. Nothing is copied, and
// the array has static storage, so the view stays valid after the call.
std::span<const P2PMessageType> bellwakeMessageTypes() { return kBellwakeTypes; }

// No flag here records an earlier call, so the promise that a repeat changes nothing rests on
// registerAll accepting types it already holds.
void registerBellwakeMessageTypes() { P2PMessageTable::registerAll(kBellwakeTypes); }

}  // namespace qm::app::p2p_worker
