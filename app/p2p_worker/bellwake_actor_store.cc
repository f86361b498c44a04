// The relay actor's administration of the own mailboxes, documents,
// directory, feeds and presence: one relay client call per command, one
// answer with the command's id (presence tracking has none).

#include <exception>
#include <utility>

#include "app/p2p_worker/bellwake_actor.h"
#include "app/p2p_worker/bellwake_actor_log.h"
#include "app/p2p_worker/bellwake_conversions.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/base64.h"

namespace qm::app::p2p_worker {

namespace blog = bellwake_log;

namespace {

// Gives the text of a caught exception for the log and, where the response has an error field, for
// the answer too. Each caller tests its exception_ptr first, so a null pointer does not get here.
// Changing the wording here changes it for every handler below that catches.
std::string bellwakeStoreError(const std::exception_ptr& error) { return errorText(error); }

// The not-started line of most handlers.
void bellwakeCannot(std::string_view action) {
  // The action is copied into a std::string because a string literal and a string_view cannot be
  // joined with +. Callers pass a bare verb phrase: "create feed" gives "Cannot create feed:
  // client not started".
  blog::info("⚠️  Cannot " + std::string(action) + ": client not started");
}

// Shared by creation and by the config update, so both read the same three fields in the same way.
// Nothing is clamped or compared here; each value goes on as the command brought it. A limit added
// to relay::MailboxLimits has to be copied here as well, in the order the struct declares it,
// since designated initializers must follow that order.
relay::MailboxLimits bellwakeLimitsOf(const BellwakeMailboxLimitsKeys& keys) {
  return relay::MailboxLimits{
      .maxMessages = keys.maxMessages, .retentionDays = keys.retentionDays, .retentionCount = keys.retentionCount};
}

}  // namespace

// ---- mailbox administration ----
// The mailbox manager raises on every failure: these handlers answer
// success, not started, or the error's text.

Future<void> BellwakeActor::handleCreateMailbox(std::shared_ptr<const BellwakeCreateMailboxCommand> command) {
  // This test comes before the first use of client_ and outside the try block. The early co_return
  // keeps the command at a single answer on this path. The other coroutine handlers below open in
  // the same way, though a few leave out the log line.
  if (!clientRunning()) {
    bellwakeCannot("create mailbox");
    answer<BellwakeMailboxCreatedResponse>({.success = false, .error = "Client not started"}, *command);
    co_return;
  }
  // Carries a failure out of the catch block. It stays null when the try block ran to its end, and
  // then the success answer is already sent. A throw from the parse, from the client call or from
  // the awaited result skips that answer, and the block after the try sends the failure instead.
  std::exception_ptr failed;
  try {
    // Parsed inside the try block and ahead of the client call, so a type text that cannot be
    // converted becomes an error answer and no request goes out. The parsed value is also what the
    // log prints, by its relay name and not by the command's spelling.
    const relay::MailboxType type = mailboxTypeOfText(command->mailboxType);
    blog::info("📦 Creating mailbox " + command->folderPath + " (" + relay::mailboxTypeName(type) + ")");
    // The call and the co_await are separate statements, so temporaries such as the converted
    // limits are gone before the coroutine can suspend; the future itself lives in the coroutine
    // frame. The command is a shared_ptr taken by value and is kept in that frame too, which is
    // why its folder path can still be read after the await.
    auto pending = client_->createMailbox(command->folderPath, bellwakeLimitsOf(command->keys()), type);
    co_await std::move(pending);
    blog::info("✅ Mailbox created: " + command->folderPath);
    answer<BellwakeMailboxCreatedResponse>({.success = true}, *command);
  } catch (...) {
    failed = std::current_exception();
  }
  // The text is built once, so the log and the answer carry the same words.
  if (failed) {
    const std::string text = bellwakeStoreError(failed);
    blog::failure("❌ Failed to create mailbox: " + text);
    answer<BellwakeMailboxCreatedResponse>({.success = false, .error = text}, *command);
  }
}

// Follows the steps of handleCreateMailbox without the limits. The client gets the type together
// with the folder path, so a right path with a wrong type is a different request. Whether the
// mailbox exists is not tested here; a refusal arrives as an exception and its text becomes the
// answer.
Future<void> BellwakeActor::handleDeleteMailbox(std::shared_ptr<const BellwakeDeleteMailboxCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("delete mailbox");
    answer<BellwakeMailboxDeletedResponse>({.success = false, .error = "Client not started"}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    const relay::MailboxType type = mailboxTypeOfText(command->mailboxType);
    blog::info("🗑️ Deleting mailbox " + command->folderPath + " (" + relay::mailboxTypeName(type) + ")");
    auto pending = client_->deleteMailbox(command->folderPath, type);
    co_await std::move(pending);
    blog::info("✅ Mailbox deleted: " + command->folderPath);
    answer<BellwakeMailboxDeletedResponse>({.success = true}, *command);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeStoreError(failed);
    blog::failure("❌ Failed to delete mailbox: " + text);
    answer<BellwakeMailboxDeletedResponse>({.success = false, .error = text}, *command);
  }
}

// Hands over the three limits together, through the same conversion as at creation. The handler
// does not read the present config first or work out which limit changed, and the answer reports
// success without repeating the values.
Future<void> BellwakeActor::handleUpdateMailboxConfig(
    std::shared_ptr<const BellwakeUpdateMailboxConfigCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("update mailbox config");
    answer<BellwakeMailboxConfigUpdatedResponse>({.success = false, .error = "Client not started"}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    const relay::MailboxType type = mailboxTypeOfText(command->mailboxType);
    blog::info("⚙️ Updating mailbox config of " + command->folderPath + " (" + relay::mailboxTypeName(type) + ")");
    auto pending = client_->updateMailboxConfig(command->folderPath, bellwakeLimitsOf(command->keys()), type);
    co_await std::move(pending);
    blog::info("✅ Mailbox config updated: " + command->folderPath);
    answer<BellwakeMailboxConfigUpdatedResponse>({.success = true}, *command);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeStoreError(failed);
    blog::failure("❌ Failed to update mailbox config: " + text);
    answer<BellwakeMailboxConfigUpdatedResponse>({.success = false, .error = text}, *command);
  }
}

Future<void> BellwakeActor::handleListMailboxes(std::shared_ptr<const BellwakeListMailboxesCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("list mailboxes");
    answer<BellwakeMailboxListResponse>({.success = false, .error = "Client not started"}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    blog::info("📋 Listing mailboxes");
    auto pending = client_->listMailboxes();
    // The await yields the whole list at once. An empty list is a success: the log says "Listed 0
    // mailbox(es)" and the answer has success set with no mailboxes.
    const std::vector<relay::MailboxInfo> mailboxes = co_await std::move(pending);
    std::vector<ValueMap> summaries;
    summaries.reserve(mailboxes.size());
    // The answer goes out after this loop, so a conversion that throws for one mailbox turns the
    // whole listing into a failure; no partial list is sent.
    for (const relay::MailboxInfo& info : mailboxes) summaries.push_back(mailboxSummaryOf(info));
    // Has to stay above the answer, which moves summaries away; the size read after that move
    // would no longer be reliable.
    blog::info("✅ Listed " + std::to_string(summaries.size()) + " mailbox(es)");
    answer<BellwakeMailboxListResponse>({.success = true, .mailboxes = std::move(summaries)}, *command);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeStoreError(failed);
    blog::failure("❌ Failed to list mailboxes: " + text);
    answer<BellwakeMailboxListResponse>({.success = false, .error = text}, *command);
  }
}

Future<void> BellwakeActor::handleGetMailboxInfo(std::shared_ptr<const BellwakeGetMailboxInfoCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("get mailbox info");
    answer<BellwakeMailboxInfoResponse>({.success = false, .error = "Client not started"}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    const relay::MailboxType type = mailboxTypeOfText(command->mailboxType);
    blog::info("ℹ️ Getting mailbox info of " + command->folderPath + " (" + relay::mailboxTypeName(type) + ")");
    auto pending = client_->getMailboxInfo(command->folderPath, type);
    const relay::MailboxInfo info = co_await std::move(pending);
    blog::info("✅ Mailbox " + command->folderPath + ": " + std::to_string(info.messageCount) + " message(s)");
    // The mailbox type in the answer is taken from the address the relay returned, not from the
    // command. The folder path is not sent back, so the requester matches the answer to its
    // question by the command's id.
    answer<BellwakeMailboxInfoResponse>({.success = true,
                                         .mailboxType = relay::mailboxTypeName(info.address.type()),
                                         .messageCount = info.messageCount},
                                        *command);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeStoreError(failed);
    blog::failure("❌ Failed to get mailbox info: " + text);
    answer<BellwakeMailboxInfoResponse>({.success = false, .error = text}, *command);
  }
}

Future<void> BellwakeActor::handleGrantAccess(std::shared_ptr<const BellwakeGrantAccessCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("grant access");
    answer<BellwakeAccessGrantedResponse>({.success = false, .error = "Client not started"}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    // In this order, so a wrong type is reported before a wrong mode.
    const relay::MailboxType type = mailboxTypeOfText(command->mailboxType);
    const relay::AccessMode mode = accessModeOfText(command->accessMode);
    // The last of the three conversions, so a bad peer id is reported only when type and mode were
    // both good. For example, a command with a wrong mode and a wrong peer id answers with the
    // mode's error alone.
    p2p::PeerId target = p2p::PeerId::fromText(command->targetPeerId);
    blog::info("🔑 Granting " + relay::accessModeName(mode) + " access to " + command->folderPath + " for " +
               command->targetPeerId);
    // target is moved into the call and must not be read afterwards. The log line above therefore
    // prints the command's own text of the peer id, which stays intact.
    auto pending = client_->grantAccess(mode, command->folderPath, std::move(target), type);
    co_await std::move(pending);
    blog::info("✅ Access granted");
    answer<BellwakeAccessGrantedResponse>({.success = true}, *command);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeStoreError(failed);
    blog::failure("❌ Failed to grant access: " + text);
    answer<BellwakeAccessGrantedResponse>({.success = false, .error = text}, *command);
  }
}

// Counterpart of handleGrantAccess, but without an access mode: the client is told only the
// folder, the peer and the mailbox type. A caller cannot use this command to take back one mode
// and name another to keep.
Future<void> BellwakeActor::handleRevokeAccess(std::shared_ptr<const BellwakeRevokeAccessCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("revoke access");
    answer<BellwakeAccessRevokedResponse>({.success = false, .error = "Client not started"}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    const relay::MailboxType type = mailboxTypeOfText(command->mailboxType);
    p2p::PeerId target = p2p::PeerId::fromText(command->targetPeerId);
    blog::info("🔒 Revoking access to " + command->folderPath + " for " + command->targetPeerId);
    auto pending = client_->revokeAccess(command->folderPath, std::move(target), type);
    co_await std::move(pending);
    blog::info("✅ Access revoked");
    answer<BellwakeAccessRevokedResponse>({.success = true}, *command);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeStoreError(failed);
    blog::failure("❌ Failed to revoke access: " + text);
    answer<BellwakeAccessRevokedResponse>({.success = false, .error = text}, *command);
  }
}

Future<void> BellwakeActor::handleListAccess(std::shared_ptr<const BellwakeListAccessCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("list access");
    answer<BellwakeAccessListResponse>({.success = false, .error = "Client not started"}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    const relay::MailboxType type = mailboxTypeOfText(command->mailboxType);
    blog::info("📋 Listing access to " + command->folderPath);
    // Reads the entries of one mailbox, named by path and type. An empty result is still a
    // success, with an empty entry list.
    auto pending = client_->listACL(command->folderPath, type);
    const std::vector<relay::ACLEntry> entries = co_await std::move(pending);
    std::vector<BellwakeACLEntry> out;
    out.reserve(entries.size());
    for (const relay::ACLEntry& e : entries) out.push_back(aclEntryOf(e));
    // Picks the ending by count: 1 gives "1 access entry", while 0 and 2 give "0 access entries"
    // and "2 access entries". It reads out before the answer moves it away.
    blog::info("✅ " + std::to_string(out.size()) + " access entr" + (out.size() == 1 ? "y" : "ies"));
    answer<BellwakeAccessListResponse>({.success = true, .entries = std::move(out)}, *command);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeStoreError(failed);
    blog::failure("❌ Failed to list ACL: " + text);
    answer<BellwakeAccessListResponse>({.success = false, .error = text}, *command);
  }
}

// ---- documents ----

Future<void> BellwakeActor::handleGetDocument(std::shared_ptr<const BellwakeGetDocumentCommand> command) {
  // The document answer is sent without an error text, so its status has to tell the failure. 500
  // is set here for a client that is not started, for a null result and for an exception alike;
  // only the log tells the three apart.
  if (!clientRunning()) {
    bellwakeCannot("get document");
    answer<BellwakeDocumentResponseEvent>({.status = 500}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    p2p::PeerId owner = p2p::PeerId::fromText(command->ownerPeerId);
    blog::info("📄 Getting document " + command->path + " of " + command->ownerPeerId);
    // ifNoneMatch goes to the client as it came, and no etag is compared here. A conditional read
    // can therefore come back with a status and no content, which the answer below has to allow
    // for.
    auto pending = client_->getDocument(std::move(owner), command->path, command->ifNoneMatch);
    const std::optional<relay::DocumentResponse> got = co_await std::move(pending);
    // Null means that the client has no response to show at all. A response with an error status
    // is not null: it takes the other branch, and its own status is forwarded, so a 404 from the
    // relay stays 404 and does not become 500.
    if (!got) {
      blog::info("❌ Get document returned null");
      answer<BellwakeDocumentResponseEvent>({.status = 500}, *command);
    } else {
      blog::info("✅ Document " + command->path + ": " + std::to_string(got->status));
      // Content is optional in the response. When it is absent, the field gets a default Value;
      // when it is there, even with zero bytes, it is encoded. Base64 makes 4 characters from each
      // 3 bytes, so 300 bytes of content travel as 400 characters.
      answer<BellwakeDocumentResponseEvent>(
          {.status = got->status,
           .etag = got->etag,
           .contentType = got->contentType,
           .lastModified = got->lastModified,
           .contentBase64 = got->content ? Value(base64Encode(*got->content)) : Value()},
          *command);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    blog::failure("❌ Failed to get document: " + bellwakeStoreError(failed));
    answer<BellwakeDocumentResponseEvent>({.status = 500}, *command);
  }
}

Future<void> BellwakeActor::handlePutDocument(std::shared_ptr<const BellwakePutDocumentCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("put document");
    answer<BellwakeDocumentPutResponseEvent>({.status = 500, .created = false}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    // Decoded inside the try block, so a value that is not text or not valid base64, if the
    // conversion throws on it, ends in the 500 answer before anything is sent to the relay.
    crypto::Bytes content = base64Decode(command->contentBase64.asText());
    std::optional<relay::DocumentVisibility> visibility;
    // An absent visibility stays an empty optional and reaches the client that way, so no default
    // is chosen here. Only a text that is present is parsed.
    if (command->visibility) visibility = documentVisibilityOfText(*command->visibility);
    // The byte count is that of the decoded content, not of the base64 text. It must be read
    // before the next statement, which moves content into the client call.
    blog::info("📝 Putting document " + command->path + " (" + std::to_string(content.size()) + " bytes, " +
               command->contentType + ")");
    auto pending = client_->putDocument(
        std::move(content), command->contentType, command->ifMatch, command->path, visibility);
    const std::optional<relay::DocumentPutResponse> put = co_await std::move(pending);
    // As with reading, null becomes status 500, while a response keeps the relay's own status,
    // such as one for a failed ifMatch condition. created is copied from the response and is not
    // derived from the status.
    if (!put) {
      blog::info("❌ Put document returned null");
      answer<BellwakeDocumentPutResponseEvent>({.status = 500, .created = false}, *command);
    } else {
      blog::info("✅ Document " + command->path + " stored: " + std::to_string(put->status) + ", etag " +
                 put->etag.value_or("null"));
      answer<BellwakeDocumentPutResponseEvent>(
          {.status = put->status, .etag = put->etag, .lastModified = put->lastModified, .created = put->created},
          *command);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    blog::failure("❌ Failed to put document: " + bellwakeStoreError(failed));
    answer<BellwakeDocumentPutResponseEvent>({.status = 500, .created = false}, *command);
  }
}

// The metadata answer is sent without a status or an error text. An empty event therefore stands
// for a client that is not started, for a document that was not found and for a failed request; a
// requester cannot tell these apart from the answer, only a reader of the log can.
Future<void> BellwakeActor::handleHeadDocument(std::shared_ptr<const BellwakeHeadDocumentCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("head document");
    answer<BellwakeDocumentMetadataEvent>({}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    p2p::PeerId owner = p2p::PeerId::fromText(command->ownerPeerId);
    blog::info("📄 Reading metadata of document " + command->path + " of " + command->ownerPeerId);
    auto pending = client_->headDocument(std::move(owner), command->path);
    const std::optional<relay::DocumentMetadata> head = co_await std::move(pending);
    if (!head) {
      blog::info("❌ Head document returned null (not found)");
      answer<BellwakeDocumentMetadataEvent>({}, *command);
    } else {
      blog::info("✅ Document " + command->path + ": etag " + head->etag + ", " + std::to_string(head->contentLength) +
                 " bytes");
      // The fields are set only in this branch, so an answer with an etag shows that the relay
      // returned metadata. contentLength is the length the relay reports; no content is fetched to
      // measure it.
      answer<BellwakeDocumentMetadataEvent>({.etag = head->etag,
                                             .contentType = head->contentType,
                                             .lastModified = head->lastModified,
                                             .contentLength = head->contentLength},
                                            *command);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    blog::failure("❌ Failed to head document: " + bellwakeStoreError(failed));
    answer<BellwakeDocumentMetadataEvent>({}, *command);
  }
}

// Takes only a path and no owner, unlike reading a document. The answer is a single flag: false
// covers a client that is not started, a deletion the client reports as not done, and an
// exception.
Future<void> BellwakeActor::handleDeleteDocument(std::shared_ptr<const BellwakeDeleteDocumentCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("delete document");
    answer<BellwakeDocumentDeletedEvent>({.deleted = false}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    blog::info("🗑️ Deleting document " + command->path);
    auto pending = client_->deleteDocument(command->path);
    const bool deleted = co_await std::move(pending);
    blog::info("Document " + command->path + (deleted ? " deleted" : " not deleted"));
    answer<BellwakeDocumentDeletedEvent>({.deleted = deleted}, *command);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    blog::info("❌ Failed to delete document: " + bellwakeStoreError(failed));
    answer<BellwakeDocumentDeletedEvent>({.deleted = false}, *command);
  }
}

Future<void> BellwakeActor::handleSetDocumentVisibility(
    std::shared_ptr<const BellwakeSetDocumentVisibilityCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("set document visibility");
    answer<BellwakeDocumentVisibilityEvent>({.status = 0}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    // Parsed before the client call, so an unknown visibility text sends no request and answers
    // with status 0 from the block at the end.
    const relay::DocumentVisibility visibility = documentVisibilityOfText(command->visibility);
    auto pending = client_->setDocumentVisibility(command->path, visibility);
    const std::optional<relay::DocumentFrameResponse> changed = co_await std::move(pending);
    // Both values are taken from the optional response once, so that the log and the answer use
    // the same ones. Without a response both are empty: the log prints "null null" and the answer
    // has status 0 with no visibility. With a response of status 200 that names no visibility, the
    // log prints "200 null" and the answer has status 200.
    const std::optional<std::int64_t> status = changed ? std::optional<std::int64_t>(changed->status) : std::nullopt;
    const std::optional<std::string> reported = changed ? changed->visibility() : std::nullopt;
    blog::info("🔓 Document " + command->path + " visibility: " + blog::orText(status, "null") + " " +
               blog::orText(reported, "null"));
    answer<BellwakeDocumentVisibilityEvent>({.status = status.value_or(0), .visibility = reported}, *command);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    blog::info("❌ Failed to set document visibility: " + bellwakeStoreError(failed));
    answer<BellwakeDocumentVisibilityEvent>({.status = 0}, *command);
  }
}

// Lists the documents stored under the own peer id, then deletes them one after another. The
// answer has a flag for the listing and two path lists. When listed is false the lists say nothing
// about what is stored; when it is true, each listed path is in exactly one of them.
Future<void> BellwakeActor::handleDeleteOwnDocuments(std::shared_ptr<const BellwakeDeleteOwnDocumentsCommand> command) {
  using Keys = BellwakeOwnDocumentsDeletedKeys;
  if (!clientRunning()) {
    answer<BellwakeOwnDocumentsDeletedEvent>(Keys{.listed = false}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    auto pending = client_->listDocuments(p2p::PeerId::fromText(ownPeerId()));
    const std::optional<std::vector<relay::DocumentInfo>> listed = co_await std::move(pending);
    // Null means the listing failed and ends the work with listed = false. An empty list is
    // different: the loop does not run, and the answer has listed = true with both path lists
    // empty.
    if (!listed) {
      answer<BellwakeOwnDocumentsDeletedEvent>(Keys{.listed = false}, *command);
      co_return;
    }
    Keys result{.listed = true};
    for (const relay::DocumentInfo& document : *listed) {
      // One failing deletion does not end the walk.
      bool deleted = false;
      try {
        // Each deletion is awaited before the next one starts, so the paths keep the order of the
        // listing. With /a, /b and /c, where /b throws, the answer has /a and /c as deleted and /b
        // as failed.
        Future<bool> deleting = client_->deleteDocument(document.path);
        deleted = co_await std::move(deleting);
      } catch (const std::exception&) {
        // A deletion that throws and one that returns false end up in the same list, and the
        // exception's text is not kept. Only types derived from std::exception are caught here;
        // anything else leaves the loop for the outer catch, and the answer is then listed = false
        // without the paths gathered so far.
        deleted = false;
      }
      (deleted ? result.deleted : result.failed).push_back(document.path);
    }
    // Reads the sizes while result is still whole; the next statement moves it into the answer.
    blog::info("🗑️ Own documents: " + std::to_string(result.deleted.size()) + " deleted, " +
               std::to_string(result.failed.size()) + " failed");
    answer<BellwakeOwnDocumentsDeletedEvent>(std::move(result), *command);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    blog::info("❌ Failed to delete own documents: " + bellwakeStoreError(failed));
    answer<BellwakeOwnDocumentsDeletedEvent>(Keys{.listed = false}, *command);
  }
}

// ---- directory ----

Future<void> BellwakeActor::handleDirectoryJoin(std::shared_ptr<const DirectoryJoinCommand> command) {
  if (!clientRunning()) {
    answer<DirectoryJoinResponseEvent>({.success = false, .error = "Client not started"}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    blog::info("📇 Joining the directory as " + command->displayName);
    auto pending = client_->joinDirectory(command->displayName, command->bio, command->extras);
    const bool joined = co_await std::move(pending);
    blog::info(std::string(joined ? "✅" : "❌") + " Directory join: " + (joined ? "success" : "failed"));
    // A false from the client is answered without an error text, while an exception is answered
    // with one. A requester has to look at success first and treat the error as optional.
    answer<DirectoryJoinResponseEvent>({.success = joined}, *command);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeStoreError(failed);
    blog::failure("❌ Failed to join directory: " + text);
    answer<DirectoryJoinResponseEvent>({.success = false, .error = text}, *command);
  }
}

// The response is filled with the success flag alone. The reason for a failure, be it the missing
// start or an exception, is therefore not sent to the requester; an exception's text goes only to
// the log.
Future<void> BellwakeActor::handleDirectoryLeave(std::shared_ptr<const DirectoryLeaveCommand> command) {
  if (!clientRunning()) {
    answer<DirectoryLeaveResponseEvent>({.success = false}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    blog::info("📇 Leaving the directory");
    auto pending = client_->leaveDirectory();
    const bool left = co_await std::move(pending);
    blog::info(std::string(left ? "✅" : "❌") + " Directory leave: " + (left ? "success" : "failed"));
    answer<DirectoryLeaveResponseEvent>({.success = left}, *command);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    blog::failure("❌ Failed to leave directory: " + bellwakeStoreError(failed));
    answer<DirectoryLeaveResponseEvent>({.success = false}, *command);
  }
}

Future<void> BellwakeActor::handleDirectoryBrowse(std::shared_ptr<const DirectoryBrowseCommand> command) {
  using Keys = DirectoryBrowseResponseKeys;
  if (!clientRunning()) {
    answer<DirectoryBrowseResponseEvent>(Keys{.success = false, .totalCount = 0, .error = "Client not started"},
                                         *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    blog::info("📇 Browsing the directory (limit " + std::to_string(command->limit) + ", search " +
               blog::orText(command->search, "none") + ")");
    // Fetches one page per command. The cursor comes from the command and the next one goes back
    // in the answer, so nothing about the position is kept here between pages; the requester has
    // to send nextCursor back to go on.
    auto pending = client_->browseDirectory(command->cursor, command->limit, command->search);
    const std::optional<relay::DirectoryBrowseResult> page = co_await std::move(pending);
    // Null is answered as a failure with a fixed text, so it cannot be mistaken for a search
    // without hits, which is a success with an empty entry list.
    if (!page) {
      blog::info("❌ Directory browse returned null");
      answer<DirectoryBrowseResponseEvent>(Keys{.success = false, .totalCount = 0, .error = "Server unreachable"},
                                           *command);
    } else {
      std::vector<ValueMap> entries;
      entries.reserve(page->entries.size());
      for (const relay::DirectoryEntryInfo& e : page->entries) entries.push_back(directoryEntryOf(e));
      // Compares the size of this page with the count the relay gives for the total: 20 entries
      // out of 57 print "20 of 57". The size must be read before entries is moved into the answer.
      blog::info("✅ Directory page: " + std::to_string(entries.size()) + " of " + std::to_string(page->totalCount));
      answer<DirectoryBrowseResponseEvent>(Keys{.success = true,
                                                .entries = std::move(entries),
                                                .totalCount = page->totalCount,
                                                .nextCursor = page->nextCursor},
                                           *command);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeStoreError(failed);
    blog::failure("❌ Failed to browse directory: " + text);
    answer<DirectoryBrowseResponseEvent>(Keys{.success = false, .totalCount = 0, .error = text}, *command);
  }
}

// ---- feeds ----

Future<void> BellwakeActor::handleCreateFeed(std::shared_ptr<const BellwakeCreateFeedCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("create feed");
    answer<BellwakeFeedCreatedEvent>({.success = false, .error = "Client not started"}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    blog::info("📰 Creating feed " + command->path);
    // collaborative and the descriptive fields go to the client as the command has them. The
    // result is optional, so there are two ways to fail: a null, answered with a fixed text, and
    // an exception, answered with its own.
    auto pending = client_->createFeed(
        command->path, command->title, command->description, command->collaborative);
    const std::optional<relay::FeedInfo> created = co_await std::move(pending);
    if (!created) {
      blog::info("❌ Create feed returned null");
      answer<BellwakeFeedCreatedEvent>({.success = false, .error = "Create feed returned null"}, *command);
    } else {
      blog::info("✅ Feed created: " + created->path + " at " + std::to_string(created->currentSequence));
      // Path and sequence come from the feed the relay returned, not from the command, so the
      // requester learns the state as the relay gives it.
      answer<BellwakeFeedCreatedEvent>(
          {.success = true, .path = created->path, .currentSequence = created->currentSequence}, *command);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeStoreError(failed);
    blog::failure("❌ Failed to create feed: " + text);
    answer<BellwakeFeedCreatedEvent>({.success = false, .error = text}, *command);
  }
}

Future<void> BellwakeActor::handleAppendFeedEntry(std::shared_ptr<const BellwakeAppendFeedEntryCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("append feed entry");
    answer<BellwakeFeedEntryAppendedEvent>({.success = false, .error = "Client not started"}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    crypto::Bytes content = base64Decode(command->contentBase64.asText());
    std::optional<p2p::PeerId> owner;
    // Without an owner in the command the optional stays empty, and the client decides which feed
    // the path then means. With one, the text must be a valid peer id, or the command fails before
    // anything is appended.
    if (command->ownerPeerId) owner = p2p::PeerId::fromText(*command->ownerPeerId);
    blog::info("📰 Appending " + std::to_string(content.size()) + " bytes to feed " + command->path);
    auto pending = client_->appendFeedEntry(std::move(content), command->path, command->entryType, std::move(owner));
    const std::optional<relay::FeedAppendResult> appended = co_await std::move(pending);
    if (!appended) {
      blog::info("❌ Append feed entry returned null");
      answer<BellwakeFeedEntryAppendedEvent>({.success = false, .error = "Append returned null"}, *command);
    } else {
      blog::info("✅ Feed entry appended: " + std::to_string(appended->status) + ", sequence " +
                 std::to_string(appended->sequence) + ", etag " + appended->etag);
      // Only status 201 counts as success. With any other status the answer has success = false
      // and no error text, but sequence and etag are still filled from the response, so their
      // presence does not prove that the entry was appended.
      answer<BellwakeFeedEntryAppendedEvent>(
          {.success = appended->status == 201, .sequence = appended->sequence, .etag = appended->etag}, *command);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeStoreError(failed);
    blog::failure("❌ Failed to append feed entry: " + text);
    answer<BellwakeFeedEntryAppendedEvent>({.success = false, .error = text}, *command);
  }
}

Future<void> BellwakeActor::handleGetFeedEntries(std::shared_ptr<const BellwakeGetFeedEntriesCommand> command) {
  using Keys = BellwakeFeedEntriesResponseKeys;
  if (!clientRunning()) {
    bellwakeCannot("get feed entries");
    answer<BellwakeFeedEntriesResponseEvent>(Keys{.status = 500, .hasMore = false}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    p2p::PeerId owner = p2p::PeerId::fromText(command->ownerPeerId);
    blog::info("📰 Reading feed " + command->path + " of " + command->ownerPeerId + " from " +
               blog::orText(command->fromSequence, "the start"));
    // Range, limit and entry type are passed on unchecked. An absent fromSequence stays absent in
    // the call; "the start" is only the wording of the log line above.
    auto pending = client_->getFeedEntries(std::move(owner), command->path, command->fromSequence, command->toSequence,
                                         command->limit, command->entryType);
    const std::optional<relay::FeedEntriesResult> read = co_await std::move(pending);
    if (!read) {
      blog::info("❌ Get feed entries returned null");
      answer<BellwakeFeedEntriesResponseEvent>(Keys{.status = 500, .hasMore = false}, *command);
    } else {
      std::vector<ValueMap> entries;
      entries.reserve(read->entries.size());
      for (const relay::FeedEntry& e : read->entries) entries.push_back(feedEntryOf(e));
      blog::info("✅ Feed " + command->path + ": " + std::to_string(entries.size()) + " entries, next " +
                 blog::orText(read->nextSequence, "none"));
      // The result has no status of its own in this code, so 200 is set here for each result that
      // is not null, also for one without entries. hasMore and nextSequence are copied from the
      // result, and a requester reading on needs them for its next command.
      answer<BellwakeFeedEntriesResponseEvent>(
          Keys{.status = 200, .entries = std::move(entries), .hasMore = read->hasMore, .nextSequence = read->nextSequence},
          *command);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    blog::failure("❌ Failed to get feed entries: " + bellwakeStoreError(failed));
    answer<BellwakeFeedEntriesResponseEvent>(Keys{.status = 500, .hasMore = false}, *command);
  }
}

Future<void> BellwakeActor::handleBatchGetFeedEntries(
    std::shared_ptr<const BellwakeBatchGetFeedEntriesCommand> command) {
  using Keys = BellwakeBatchFeedEntriesResponseKeys;
  if (!clientRunning()) {
    blog::info("Cannot batch get feed entries: client not started");
    answer<BellwakeBatchFeedEntriesResponseEvent>(Keys{.status = 500}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    ValueList queries;
    queries.reserve(command->queries.size());
    // Wraps each query map in a Value, the form the client call takes. The command is const, so
    // the maps are copied and stay unchanged. Their keys are not looked at here.
    for (const ValueMap& q : command->queries) queries.emplace_back(q);
    blog::info("📰 Reading " + std::to_string(queries.size()) + " feed(s) at once");
    auto pending = client_->batchGetFeedEntries(std::move(queries));
    const std::optional<relay::BatchFeedEntriesResult> read = co_await std::move(pending);
    if (!read) {
      blog::info("Batch get feed entries returned null");
      answer<BellwakeBatchFeedEntriesResponseEvent>(Keys{.status = 500}, *command);
    } else {
      ValueMapBuilder feeds;
      // Keeps the key under which the client returned each feed, so the requester can match
      // results to its queries by that key and need not rely on order. The status 200 in the
      // answer speaks for the batch as a whole; what became of a single feed has to be read from
      // its own result.
      for (const auto& [feed, result] : read->results) feeds.set(feed, Value(feedResultOf(result)));
      blog::info("✅ Batch read of " + std::to_string(read->results.size()) + " feed(s)");
      answer<BellwakeBatchFeedEntriesResponseEvent>(Keys{.status = 200, .feeds = std::move(feeds).build()}, *command);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    blog::failure("Failed to batch get feed entries: " + bellwakeStoreError(failed));
    answer<BellwakeBatchFeedEntriesResponseEvent>(Keys{.status = 500}, *command);
  }
}

// ---- presence ----
// Run at once; a contact or server that is no peer id fails the handler,
// and the dispatch reports it.

Future<void> BellwakeActor::handlePresenceTrack(std::shared_ptr<const PresenceTrackCommand> command) {
  // The presence handlers are plain functions, not coroutines: they do their work during the call
  // and return a finished future. An exception from fromText therefore leaves the call itself and
  // is not stored in the returned future, which the caller has to allow for.
  if (!clientRunning()) {
    bellwakeCannot("track presence");
    return makeReadyFuture();
  }
  const p2p::PeerId contact = p2p::PeerId::fromText(command->contactPeerId);
  // Both ids are converted before the client is touched, so a bad server id does not leave a
  // contact tracked by half.
  const p2p::PeerId server = p2p::PeerId::fromText(command->serverPeerId);
  // Logs at most the first 12 characters of each id. substr with position 0 accepts shorter texts
  // as well: an id of 5 characters is printed whole, still followed by the dots.
  blog::info("👤 Tracking presence of " + command->contactPeerId.substr(0, 12) + "... through " +
             command->serverPeerId.substr(0, 12) + "...");
  client_->trackContactPresence(contact, server);
  return makeReadyFuture();
}

Future<void> BellwakeActor::handlePresenceUntrack(std::shared_ptr<const PresenceUntrackCommand> command) {
  if (!clientRunning()) {
    bellwakeCannot("untrack presence");
    return makeReadyFuture();
  }
  // Needs only the contact; the server named when tracking began is not part of this call.
  const p2p::PeerId contact = p2p::PeerId::fromText(command->contactPeerId);
  blog::info("👤 No longer tracking presence of " + command->contactPeerId.substr(0, 12) + "...");
  client_->untrackContactPresence(contact);
  return makeReadyFuture();
}

Future<void> BellwakeActor::handlePresenceQuery(std::shared_ptr<const PresenceQueryCommand> command) {
  // Starts from the answer for "nothing known", which goes out unchanged when the client is not
  // started or has no status for the contact. The contact id is the command's own text, so the
  // requester gets back exactly what it sent.
  PresenceStateKeys keys{.contactPeerId = command->contactPeerId, .state = "unknown"};
  if (clientRunning()) {
    const p2p::PeerId contact = p2p::PeerId::fromText(command->contactPeerId);
    // Read without an await: the status comes directly from the client's call and no future is
    // involved. An id that cannot be parsed throws on the line above, before the answer is sent.
    if (const std::optional<relay::PresenceStatus> status = client_->getContactPresence(contact)) {
      keys.state = relay::presenceStateName(status->state);
      // ttlSeconds is set only when the status has a ttl, so an absent value means that no
      // lifetime is known and not that it is zero.
      if (status->ttl) keys.ttlSeconds = status->ttl->inSeconds();
    }
  }
  answer<PresenceQueryResponseEvent>(std::move(keys), *command);
  return makeReadyFuture();
}

}  // namespace qm::app::p2p_worker
