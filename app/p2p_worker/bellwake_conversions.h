#pragma once

// What the relay actor turns catalogue texts into before it calls the relay
// client, and the map forms it builds from the client's records for the
// user-interface side.

#include <string>

#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "platform/value/value.h"
#include "relay/document_handler.h"
#include "relay/feed_handler.h"
#include "relay/mailbox_address.h"
#include "relay/mailbox_manager.h"

namespace qm::app::p2p_worker {

// "private", "shared", "public" or "claim" in any letter case.
// ArgumentError "Invalid mailbox type: " + the text as it came.
relay::MailboxType mailboxTypeOfText(const std::string& text);
// "readonly", "writeonly" or "readwrite" in any letter case.
// ArgumentError "Invalid access mode: " + the text as it came.
relay::AccessMode accessModeOfText(const std::string& text);
// Exactly "private", "shared" or "public". ArgumentError "Invalid argument
// (name): No enum value with that name: "<text>"" otherwise.
relay::DocumentVisibility documentVisibilityOfText(const std::string& text);

// {"folderPath", "type" (lower case), "messageCount", "createdAt" (ms since
// the epoch), "maxMessages", "retentionDays", "retentionCount" (null when
// none)}.
ValueMap mailboxSummaryOf(const relay::MailboxInfo& info);
BellwakeACLEntry aclEntryOf(const relay::ACLEntry& entry);
// All six keys, null where the relay gave nothing.
ValueMap directoryEntryOf(const relay::DirectoryEntryInfo& entry);
// "createdBy" only when the entry names its author.
ValueMap feedEntryOf(const relay::FeedEntry& entry);
// "error" only when the relay gave one for the feed.
ValueMap feedResultOf(const relay::BatchFeedResult& result);

}  // namespace qm::app::p2p_worker
