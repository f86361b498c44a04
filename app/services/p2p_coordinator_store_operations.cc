// The coordinator service's document and directory operations.

#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/models/worker_answer.h"
#include "app/p2p_worker/bellwake_store_messages.h"
#include "app/services/p2p_coordinator_service.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"
#include "relay/document_handler.h"

namespace qm::app::p2p_service {

namespace bw = p2p_worker;

namespace {

void storeLine(const std::string& text) { consoleLine("[P2PCoordinator] " + text); }

// A directory entry of the answer; TypeError for one that breaks the
// rules, which fails the whole page.
DirectoryEntryInfo entryOf(const ValueMap& map) {
  // Gives null for an absent key, which lets the checks below tell a missing field from one
  // holding a null value.
  auto kindOf = [&](std::string_view key) -> const Value* { return map.find(key); };
  auto requireText = [&](std::string_view key) -> const std::string& {
    const Value* v = kindOf(key);
    if (v == nullptr || !v->isText()) throw TypeError("directory entry: \"" + std::string(key) + "\" is not text");
    return v->asText();
  };
  // Absent and null both count as none, but a value of another type still throws: a numeric "bio"
  // fails the page and is not dropped.
  auto optionalText = [&](std::string_view key) -> std::optional<std::string> {
    const Value* v = kindOf(key);
    if (v == nullptr || v->isNull()) return std::nullopt;
    if (!v->isText()) throw TypeError("directory entry: \"" + std::string(key) + "\" is not text");
    return v->asText();
  };
  auto requireInt = [&](std::string_view key) {
    const Value* v = kindOf(key);
    if (v == nullptr || !v->isInt()) throw TypeError("directory entry: \"" + std::string(key) + "\" is not an integer");
  };
  // Braces evaluate from left to right, so the error names the first bad field in this order,
  // starting with peerId.
  DirectoryEntryInfo entry{requireText("peerId"), requireText("displayName"), optionalText("bio")};
  (void)optionalText("avatarHash");
  // The two times are checked but not kept, like avatarHash above. An entry whose "listedAt" is
  // text therefore fails, although the caller would never see that field.
  requireInt("listedAt");
  requireInt("updatedAt");
  return entry;
}

}  // namespace

// Sends one command and turns its answer into a document. None covers a service that is not
// started, a failed wait, an answer of another type and content that cannot be decoded. The
// answer's status is passed on unjudged, so a returned document does not by itself mean that the
// document was found.
Future<std::optional<relay::DocumentResponse>> TollamereP2PCoordinator::bellwakeGetDocument(
    std::string ownerPeerId, std::string path, std::optional<std::string> ifNoneMatch) {
  // The coroutine holds only a raw this, so this share keeps the service alive until the answer
  // has come. It needs the service to be owned by a shared_ptr.
  auto self = shared_from_this();
  if (!operationsStarted()) {
    storeLine("⚠️ Cannot get document - P2P not started");
    co_return std::nullopt;
  }
  // Written before the command is built, since that moves both strings away. An id shorter than 12
  // characters is shown whole.
  storeLine("📄 Get document " + ownerPeerId.substr(0, 12) + " " + path);
  auto command = std::make_shared<const bw::BellwakeGetDocumentCommand>(bw::BellwakeGetDocumentKeys{
      .ownerPeerId = std::move(ownerPeerId), .path = std::move(path), .ifNoneMatch = std::move(ifNoneMatch)});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "Get document timed out");
  std::string failure;
  try {
    // Awaited inside the try so that a failed wait ends in the handler below and becomes none, not
    // a failed future for the caller.
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const bw::BellwakeDocumentResponseEvent>(answer);
    // An answer of another type gives none without an error line; only exceptions reach the line
    // at the end.
    if (!response) co_return std::nullopt;
    relay::DocumentResponse document{response->status, response->etag, response->contentType,
                                     response->lastModified, std::nullopt};
    // Content stays none unless the answer carries text, so a caller can tell an answer without a
    // body from one with a body. An exception from the decoding discards the whole document, its
    // status included.
    if (response->contentBase64.isText()) document.content = base64Decode(response->contentBase64.asText());
    storeLine("📄 Document status " + std::to_string(document.status));
    co_return document;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  storeLine("❌ Error getting document: " + failure);
  co_return std::nullopt;
}

// Works like bellwakeGetDocument, with the content sent as base64 text. A returned value means
// that an answer came, not that the document was stored: the caller has to read the status.
Future<std::optional<relay::DocumentPutResponse>> TollamereP2PCoordinator::bellwakePutDocument(
    crypto::Bytes content, std::string contentType, std::string path, std::optional<relay::DocumentVisibility> visibility) {
  auto self = shared_from_this();
  if (!operationsStarted()) {
    storeLine("⚠️ Cannot put document - P2P not started");
    co_return std::nullopt;
  }
  // Counts the raw bytes. The command carries more, since base64 turns 3 bytes into 4 characters:
  // 3000 bytes become 4000 characters.
  storeLine("📄 Put document " + path + " (" + std::to_string(content.size()) + " bytes, " + contentType + ")");
  std::optional<std::string> visibilityName;
  // Without a visibility the command's field stays none; no default is filled in here.
  if (visibility) visibilityName = relay::documentVisibilityName(*visibility);
  auto command = std::make_shared<const bw::BellwakePutDocumentCommand>(
      bw::BellwakePutDocumentKeys{.path = std::move(path),
                                  .contentBase64 = Value(base64Encode(content)),
                                  .contentType = std::move(contentType),
                                  .visibility = std::move(visibilityName)});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "Put document timed out");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const bw::BellwakeDocumentPutResponseEvent>(answer);
    if (!response) co_return std::nullopt;
    storeLine("📄 Put status " + std::to_string(response->status) + ", created " + (response->created ? "true" : "false"));
    co_return relay::DocumentPutResponse{response->status, response->etag, response->lastModified, response->created};
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  storeLine("❌ Error putting document: " + failure);
  co_return std::nullopt;
}

// False covers a service that is not started, a failed wait, an unexpected answer and an answer
// that says nothing was deleted. After a failed wait it does not prove that the document still
// exists.
Future<bool> TollamereP2PCoordinator::bellwakeDeleteDocument(std::string path) {
  auto self = shared_from_this();
  if (!operationsStarted()) {
    storeLine("⚠️ Cannot delete document - P2P not started");
    co_return false;
  }
  auto command = std::make_shared<const bw::BellwakeDeleteDocumentCommand>(bw::BellwakeDocumentPathKeys{.path = std::move(path)});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "Delete document timed out");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const bw::BellwakeDocumentDeletedEvent>(answer);
    // The pointer is tested first, so an answer of another type gives false and is not
    // dereferenced.
    co_return response && response->deleted;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  storeLine("❌ Error deleting document: " + failure);
  co_return false;
}

// Takes only a path because the one visibility it sets is "public"; it cannot make a document
// private again.
Future<std::optional<std::int64_t>> TollamereP2PCoordinator::bellwakeSetDocumentVisibility(std::string path) {
  auto self = shared_from_this();
  if (!operationsStarted()) {
    storeLine("⚠️ Cannot set document visibility - P2P not started");
    co_return std::nullopt;
  }
  auto command = std::make_shared<const bw::BellwakeSetDocumentVisibilityCommand>(
      bw::BellwakeSetDocumentVisibilityKeys{.path = std::move(path), .visibility = "public"});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "Set document visibility timed out");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const bw::BellwakeDocumentVisibilityEvent>(answer);
    // A status of 0 is treated like a missing answer. Any other status is returned as it came, so
    // 200 and 404 both give a value and the caller must tell them apart.
    if (!response || response->status == 0) co_return std::nullopt;
    co_return response->status;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  storeLine("❌ Error setting document visibility: " + failure);
  co_return std::nullopt;
}

// Returns the worker's whole answer, so the caller can read its details. Null stands for a service
// that is not started, a failed wait or an answer of another type.
Future<std::shared_ptr<const bw::BellwakeOwnDocumentsDeletedEvent>> TollamereP2PCoordinator::bellwakeDeleteOwnDocuments() {
  auto self = shared_from_this();
  // Returns without a console line, unlike the other operations here, so this null leaves no trace
  // in the console.
  if (!operationsStarted()) co_return nullptr;
  auto command = std::make_shared<const bw::BellwakeDeleteOwnDocumentsCommand>();
  // Waits with its own time limit instead of the one the other operations share, and passes no
  // text for a timeout.
  Future<P2PMessagePtr> asked = awaitAnswer(command, kDeleteOwnDocumentsTimeout, "");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    // The cast shares ownership with the answer, so the event outlives this coroutine. A mismatch
    // gives null.
    co_return std::dynamic_pointer_cast<const bw::BellwakeOwnDocumentsDeletedEvent>(answer);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  storeLine("❌ Error deleting own documents: " + failure);
  co_return nullptr;
}

// The optional bio comes before the name, and a plain string fits either parameter, so swapped
// arguments would still compile. True needs an answer of the right type that carries no refusal.
Future<bool> TollamereP2PCoordinator::joinDirectory(std::optional<std::string> bio, std::string displayName) {
  auto self = shared_from_this();
  if (!operationsStarted()) {
    storeLine("⚠️ Cannot join directory - P2P not started");
    co_return false;
  }
  storeLine("📇 Joining the directory as " + displayName);
  auto command = std::make_shared<const bw::DirectoryJoinCommand>(
      bw::DirectoryJoinKeys{.displayName = std::move(displayName), .bio = std::move(bio)});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "Join directory timed out");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const bw::DirectoryJoinResponseEvent>(answer);
    // Stays none both for an accepted join and for an answer of another type, so it cannot decide
    // the result alone.
    const std::optional<WorkerRefusal> refused =
        response ? refusalOf(*response, {.unnamed = "declined", .emptyIsUnnamed = false}) : std::nullopt;
    // Tests the response as well, because a missing one also has no refusal and would otherwise
    // count as joined.
    const bool joined = response && !refused;
    // Names one of three outcomes: success, the refusal's own message, or "unexpected answer" when
    // the cast failed. The last two return false alike, so only this line tells them apart.
    storeLine(std::string(joined ? "✅" : "❌") + " Directory join: " +
              (joined ? std::string("success") : refused ? refused->message() : std::string("unexpected answer")));
    co_return joined;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  storeLine("❌ Error joining directory: " + failure);
  co_return false;
}

// Mirrors joinDirectory, but its result line shows only true or false: a refusal's reason is not
// written.
Future<bool> TollamereP2PCoordinator::leaveDirectory() {
  auto self = shared_from_this();
  if (!operationsStarted()) {
    storeLine("⚠️ Cannot leave directory - P2P not started");
    co_return false;
  }
  auto command = std::make_shared<const bw::DirectoryLeaveCommand>();
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "Leave directory timed out");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const bw::DirectoryLeaveResponseEvent>(answer);
    const bool left = response && !refusalOf(*response);
    storeLine(std::string(left ? "✅" : "❌") + " Directory leave: " + (left ? "true" : "false"));
    co_return left;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  storeLine("❌ Error leaving directory: " + failure);
  co_return false;
}

// Fetches a single page of at most the requested limit; it does not loop. To go on, a caller
// passes the page's nextCursor back as cursor with the same search.
Future<std::optional<DirectoryBrowseResult>> TollamereP2PCoordinator::browseDirectory(std::optional<std::string> cursor,
                                                                                    std::optional<std::string> search) {
  auto self = shared_from_this();
  if (!operationsStarted()) {
    storeLine("⚠️ Cannot browse directory - P2P not started");
    co_return std::nullopt;
  }
  // Reads the search before the command takes it. An absent search is shown as "none".
  storeLine("📇 Browsing the directory (search: " + search.value_or("none") + ", limit " +
            std::to_string(kDirectoryPageSize) + ")");
  auto command = std::make_shared<const bw::DirectoryBrowseCommand>(
      bw::DirectoryBrowseKeys{.limit = kDirectoryPageSize, .cursor = std::move(cursor), .search = std::move(search)});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "Browse directory timed out");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const bw::DirectoryBrowseResponseEvent>(answer);
    // A refusal and an answer of another type both give none without a line, so the caller cannot
    // tell them from a failed wait.
    if (!response || refusalOf(*response)) co_return std::nullopt;
    DirectoryBrowseResult page;
    // One bad entry throws out of the loop, and the entries already read are lost with the local
    // page: if the second of three is bad, the caller gets none, not one entry.
    for (const ValueMap& entry : response->entries) page.entries.push_back(entryOf(entry));
    page.nextCursor = response->nextCursor;
    page.totalCount = response->totalCount;
    // The two numbers differ when the directory is larger than the page: 20 entries out of 57
    // reads "20 entries of 57". The total is the answer's own figure and is not checked against
    // the entries.
    storeLine("📇 Directory: " + std::to_string(page.entries.size()) + " entries of " + std::to_string(page.totalCount));
    co_return page;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  storeLine("❌ Error browsing directory: " + failure);
  co_return std::nullopt;
}

}  // namespace qm::app::p2p_service
