// The relay client's document, directory and feed operations: one server,
// one stream, one exchange each, judged by the answer's status. Every
// failure is a log line and no result (or false); nothing is retried.

#include <functional>

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/host.h"
#include "platform/value/json.h"
#include "relay/sf_client.h"

namespace qm::relay {

namespace {

// Uses the same logger name as the mailbox operations, so all the client's lines appear under one
// name.
Logger& storeLogger() { return Logger::get("SFClient"); }

// The warnings for one operation. They are kept as owned strings because the struct is passed by
// value into a coroutine that uses them after the caller's temporary is gone.
struct StoreTexts {
  std::string noServer;  // the whole warning
  std::string timedOut;
  std::string failed;  // followed by the error
};

// Chooses a server, opens a stream for `protocol`, runs `exchange` within
// the message time-out, closes the stream, then `judge`s the answer. A
// failure of `judge` is the operation's failure too.
template <class Response, class Result>
Future<std::optional<Result>> storeOperation(p2p::Host& host, ServerSelector& selector, const SFClientConfig& config,
                                             const char* protocol, StoreTexts texts,
                                             std::function<Future<Response>(std::shared_ptr<p2p::Stream>)> exchange,
                                             std::function<std::optional<Result>(const Response&)> judge) {
  // The operations below build their arguments in one statement and await the future in a later
  // one, so texts, exchange and judge must stay by-value parameters: the temporary StoreTexts is
  // destroyed in between. The host, selector and config are references and have to outlive the
  // operation.
  const std::optional<p2p::PeerId> server = co_await selector.selectServer(config.servers);
  if (!server) {
    storeLogger().warning(texts.noServer);
    co_return std::nullopt;
  }
  // Both are declared outside the try block because the steps after it depend on them: the stream
  // tells whether there is something to close, the response whether there is something to judge.
  std::shared_ptr<p2p::Stream> stream;
  std::optional<Response> response;
  try {
    std::vector<std::string> protocols{protocol};
    Future<std::shared_ptr<p2p::Stream>> opening = host.newStream(*server, std::move(protocols), config.connectionTimeout);
    stream = co_await std::move(opening);
    Future<Response> running = exchange(stream);
    // The message time-out covers the exchange alone; opening the stream is given the connection
    // time-out, so the two waits can add up.
    response = co_await qm::timeout(std::move(running), config.messageTimeout);
  } catch (const TimeoutError&) {
    // Leaves response empty, so judge is not run. The same text serves for a time-out while
    // opening the stream.
    storeLogger().warning(texts.timedOut);
  } catch (const std::exception& e) {
    storeLogger().warning(texts.failed + errorText(e));
  }
  // Closed after a failed exchange too: a stream is never left open.
  if (stream) {
    // A close that fails is logged at the lowest level used here and does not cost the caller an
    // answer that has already arrived.
    try {
      stream->close();
    } catch (const std::exception& e) {
      storeLogger().fine("Error closing document stream: " + errorText(e));
    }
  }
  // The reason has been logged by one of the handlers above, so nothing more is written here.
  if (!response) co_return std::nullopt;
  try {
    // An empty result from judge is passed on as it is, and judge does its own logging for it.
    // Only an exception, such as a body that does not parse, gets the operation's failure text.
    co_return judge(*response);
  } catch (const std::exception& e) {
    storeLogger().warning(texts.failed + errorText(e));
    co_return std::nullopt;
  }
}

// Completes the first text: "document HEAD" becomes "No S&F server available for document HEAD".
// The failure text gets the error appended directly, so it has to end with a colon and a space.
StoreTexts storeTexts(const char* words, const char* timedOut, const char* failed) {
  return StoreTexts{std::string("No S&F server available for ") + words, timedOut, failed};
}

// The shortened own peer id, used for log lines only; requests carry the full id.
std::string own12(const p2p::Host& host) { return first12(host.peerId().toText()); }

// Both ends are included: 200 and 299 pass, 199 and 300 do not. The feed operations use this,
// while several document and directory operations insist on one exact status.
bool is2xx(std::int64_t status) { return status >= 200 && status <= 299; }

}  // namespace

// Gives metadata only for status 200 with all four headers present. No value can therefore mean a
// missing document, an incomplete answer or no answer at all, and only the log tells which.
Future<std::optional<DocumentMetadata>> SFClient::headDocument(p2p::PeerId ownerPeerId, std::string path) {
  const std::string owner12 = first12(ownerPeerId.toText());
  std::function<Future<DocumentFrameResponse>(std::shared_ptr<p2p::Stream>)> exchange =
      [ownerPeerId, path](std::shared_ptr<p2p::Stream> s) { return DocumentHandler::headDocument(s, ownerPeerId, path); };
  // The closures hold copies of the path and the shortened owner because they run later, inside
  // storeOperation.
  std::function<std::optional<DocumentMetadata>(const DocumentFrameResponse&)> judge =
      [owner12, path](const DocumentFrameResponse& r) -> std::optional<DocumentMetadata> {
    if (r.status != 200) {
      storeLogger().info("HEAD document " + owner12 + ".../doc/" + path + ": " + std::to_string(r.status));
      return std::nullopt;
    }
    (void)r.version();
    (void)r.history();
    // Unwraps an optional header or throws a FormatError naming it, which storeOperation logs and
    // turns into no result. The test is for presence, not for the value: a Content-Length of 0 is
    // present and passes, so an empty document still has metadata.
    auto need = [](auto value, const char* header) {
      if (!value) throw FormatError(std::string("HEAD answer lacks \"") + header + "\"");
      return *value;
    };
    // Braces fix the order of evaluation from left to right, so the first missing header in this
    // order is the one named: if ETag and Last-Modified are both absent, the log mentions ETag.
    return DocumentMetadata{need(r.etag(), "ETag"), need(r.contentType(), "Content-Type"),
                            need(r.lastModified(), "Last-Modified"), need(r.contentLength(), "Content-Length")};
  };
  Future<std::optional<DocumentMetadata>> operation = storeOperation<DocumentFrameResponse, DocumentMetadata>(
      host_, *selector_, config_, kDocumentProtocol,
      storeTexts("document HEAD", "HEAD document timed out", "Failed to HEAD document: "), std::move(exchange),
      std::move(judge));
  co_return co_await std::move(operation);
}

// The status is reported, not judged: a 304 to a matching ifNoneMatch or a 404 comes back as a
// result too. Callers must look at the status before using the body; no value means that there was
// no usable answer.
Future<std::optional<DocumentResponse>> SFClient::getDocument(p2p::PeerId ownerPeerId, std::string path,
                                                              std::optional<std::string> ifNoneMatch) {
  const std::string owner12 = first12(ownerPeerId.toText());
  std::function<Future<DocumentFrameResponse>(std::shared_ptr<p2p::Stream>)> exchange =
      [ownerPeerId, path, ifNoneMatch](std::shared_ptr<p2p::Stream> s) {
        return DocumentHandler::getDocument(s, ownerPeerId, path, ifNoneMatch);
      };
  std::function<std::optional<DocumentResponse>(const DocumentFrameResponse&)> judge =
      [owner12, path](const DocumentFrameResponse& r) -> std::optional<DocumentResponse> {
    (void)r.version();
    (void)r.history();
    storeLogger().info("GET document " + owner12 + ".../doc/" + path + ": " + std::to_string(r.status));
    // The headers stay optional here, unlike in headDocument, since answers without a document may
    // lack them.
    return DocumentResponse{r.status, r.etag(), r.contentType(), r.lastModified(), r.body};
  };
  Future<std::optional<DocumentResponse>> operation = storeOperation<DocumentFrameResponse, DocumentResponse>(
      host_, *selector_, config_, kDocumentProtocol,
      storeTexts("document retrieval", "GET document timed out", "Failed to GET document: "), std::move(exchange),
      std::move(judge));
  co_return co_await std::move(operation);
}

Future<std::optional<DocumentPutResponse>> SFClient::putDocument(crypto::Bytes content, std::string contentType,
                                                                 std::optional<std::string> ifMatch, std::string path,
                                                                 std::optional<DocumentVisibility> visibility) {
  // Documents are stored under this host's own id; the method has no parameter for another owner.
  const p2p::PeerId own = host_.peerId();
  const std::string me = own12(host_);
  std::function<Future<DocumentFrameResponse>(std::shared_ptr<p2p::Stream>)> exchange =
      [own, path, content = std::move(content), contentType, ifMatch, visibility](std::shared_ptr<p2p::Stream> s) {
        return DocumentHandler::putDocument(s, own, path, content, contentType, ifMatch, visibility);
      };
  std::function<std::optional<DocumentPutResponse>(const DocumentFrameResponse&)> judge =
      [me, path](const DocumentFrameResponse& r) -> std::optional<DocumentPutResponse> {
    // True for 201 and nothing else, so 200 and 412 both give false. A caller has to read the
    // status first: false alone does not say that an existing document was replaced.
    const bool created = r.status == 201;
    storeLogger().info("PUT document " + me + ".../doc/" + path + ": " + std::to_string(r.status) + " " +
                       (created ? "Created" : "Updated"));
    return DocumentPutResponse{r.status, r.etag(), r.lastModified(), created};
  };
  Future<std::optional<DocumentPutResponse>> operation = storeOperation<DocumentFrameResponse, DocumentPutResponse>(
      host_, *selector_, config_, kDocumentProtocol,
      storeTexts("document storage", "PUT document timed out", "Failed to PUT document: "), std::move(exchange),
      std::move(judge));
  co_return co_await std::move(operation);
}

// True only when the server confirms with 204. False covers a missing document, a refusal and a
// failed exchange alike, so it does not prove that the document still exists.
Future<bool> SFClient::deleteDocument(std::string path) {
  const p2p::PeerId own = host_.peerId();
  std::function<Future<DocumentFrameResponse>(std::shared_ptr<p2p::Stream>)> exchange =
      [own, path](std::shared_ptr<p2p::Stream> s) { return DocumentHandler::deleteDocument(s, own, path); };
  std::function<std::optional<bool>(const DocumentFrameResponse&)> judge =
      [path](const DocumentFrameResponse& r) -> std::optional<bool> {
    if (r.status == 204) {
      storeLogger().info("Deleted document: doc/" + path);
      return true;
    }
    // A missing document is logged at info level, apart from the warning for other statuses, but
    // the caller gets false in both cases.
    if (r.status == 404) {
      storeLogger().info("Document not found for deletion: doc/" + path);
      return false;
    }
    storeLogger().warning("DELETE document failed with status " + std::to_string(r.status) + ": " + orNull(r.error()));
    return false;
  };
  Future<std::optional<bool>> operation = storeOperation<DocumentFrameResponse, bool>(
      host_, *selector_, config_, kDocumentProtocol,
      storeTexts("document DELETE", "DELETE document timed out", "Failed to DELETE document: "),
      std::move(exchange), std::move(judge));
  const std::optional<bool> done = co_await std::move(operation);
  // An optional<bool> has three states, and testing it directly would ask whether there is a
  // value, not whether that value is true. value_or reads the inner bool and makes a missing
  // answer false.
  co_return done.value_or(false);
}

Future<std::optional<std::vector<DocumentInfo>>> SFClient::listDocuments(p2p::PeerId ownerPeerId) {
  std::function<Future<DocumentFrameResponse>(std::shared_ptr<p2p::Stream>)> exchange =
      [ownerPeerId](std::shared_ptr<p2p::Stream> s) { return DocumentHandler::listDocuments(s, ownerPeerId); };
  std::function<std::optional<std::vector<DocumentInfo>>(const DocumentFrameResponse&)> judge =
      [](const DocumentFrameResponse& r) -> std::optional<std::vector<DocumentInfo>> {
    // Any other status gives no value, which differs from an empty list: the first means that the
    // documents are unknown, the second that the server listed none.
    if (r.status != 200) {
      storeLogger().warning("LIST documents failed with status " + std::to_string(r.status) + ": " +
                            orNull(r.error()));
      return std::nullopt;
    }
    // Either parsing step may throw on a malformed body; storeOperation then logs it and returns
    // no value, so callers never get a partly read list.
    return parseDocumentList(storeBodyJson(r));
  };
  Future<std::optional<std::vector<DocumentInfo>>> operation = storeOperation<DocumentFrameResponse, std::vector<DocumentInfo>>(
      host_, *selector_, config_, kDocumentProtocol,
      storeTexts("document LIST", "LIST documents timed out", "Failed to LIST documents: "), std::move(exchange),
      std::move(judge));
  co_return co_await std::move(operation);
}

// Hands back the server's whole answer for any status, so a refusal is a result as well and the
// caller has to check the status.
Future<std::optional<DocumentFrameResponse>> SFClient::setDocumentVisibility(std::string path,
                                                                             DocumentVisibility visibility) {
  const p2p::PeerId own = host_.peerId();
  const std::string me = own12(host_);
  std::function<Future<DocumentFrameResponse>(std::shared_ptr<p2p::Stream>)> exchange =
      [own, path, visibility](std::shared_ptr<p2p::Stream> s) {
        return DocumentHandler::setDocumentVisibility(s, own, path, visibility);
      };
  std::function<std::optional<DocumentFrameResponse>(const DocumentFrameResponse&)> judge =
      [me, path, visibility](const DocumentFrameResponse& r) -> std::optional<DocumentFrameResponse> {
    storeLogger().info("ACCESS set " + me + ".../doc/" + path + " " + documentVisibilityName(visibility) + ": " +
                       std::to_string(r.status));
    return r;
  };
  Future<std::optional<DocumentFrameResponse>> operation = storeOperation<DocumentFrameResponse, DocumentFrameResponse>(
      host_, *selector_, config_, kDocumentProtocol,
      storeTexts("document storage", "Document ACCESS timed out", "Failed to set document visibility: "),
      std::move(exchange), std::move(judge));
  co_return co_await std::move(operation);
}

Future<bool> SFClient::joinDirectory(std::string displayName, std::optional<std::string> bio,
                                     std::optional<ValueMap> extras) {
  const p2p::PeerId own = host_.peerId();
  std::function<Future<DocumentFrameResponse>(std::shared_ptr<p2p::Stream>)> exchange =
      [own, displayName, bio, extras](std::shared_ptr<p2p::Stream> s) {
        return DocumentHandler::joinDirectory(s, own, displayName, bio, extras);
      };
  std::function<std::optional<bool>(const DocumentFrameResponse&)> judge =
      [](const DocumentFrameResponse& r) -> std::optional<bool> {
    // Only 200 counts as joined. A different success code such as 201 would be logged as a failure
    // and give false.
    if (r.status == 200) {
      storeLogger().info("Successfully joined directory");
      return true;
    }
    storeLogger().warning("DIRECTORY join failed: " + std::to_string(r.status) + " " + orNull(r.error()));
    return false;
  };
  Future<std::optional<bool>> operation = storeOperation<DocumentFrameResponse, bool>(
      host_, *selector_, config_, kDocumentProtocol,
      storeTexts("directory join", "DIRECTORY join timed out", "Failed to join directory: "), std::move(exchange),
      std::move(judge));
  const std::optional<bool> done = co_await std::move(operation);
  // No answer becomes false. After a time-out the server may still have taken the request, so
  // false means "not confirmed".
  co_return done.value_or(false);
}

Future<bool> SFClient::leaveDirectory() {
  const p2p::PeerId own = host_.peerId();
  std::function<Future<DocumentFrameResponse>(std::shared_ptr<p2p::Stream>)> exchange =
      [own](std::shared_ptr<p2p::Stream> s) { return DocumentHandler::leaveDirectory(s, own); };
  std::function<std::optional<bool>(const DocumentFrameResponse&)> judge =
      [](const DocumentFrameResponse& r) -> std::optional<bool> {
    // Leaving is confirmed by 204, not by the 200 that joining expects; the two tests are not
    // interchangeable.
    if (r.status == 204) {
      storeLogger().info("Successfully left directory");
      return true;
    }
    storeLogger().warning("DIRECTORY leave failed: " + std::to_string(r.status));
    return false;
  };
  Future<std::optional<bool>> operation = storeOperation<DocumentFrameResponse, bool>(
      host_, *selector_, config_, kDocumentProtocol,
      storeTexts("directory leave", "DIRECTORY leave timed out", "Failed to leave directory: "),
      std::move(exchange), std::move(judge));
  const std::optional<bool> done = co_await std::move(operation);
  co_return done.value_or(false);
}

// The cursor, limit and query go to the handler as given, with no range check here. They are
// copied into the closure, as are the other arguments, because the exchange runs after this method
// has first suspended.
Future<std::optional<DirectoryBrowseResult>> SFClient::browseDirectory(std::optional<std::string> cursor,
                                                                       std::int64_t limit,
                                                                       std::optional<std::string> query) {
  const p2p::PeerId own = host_.peerId();
  std::function<Future<DocumentFrameResponse>(std::shared_ptr<p2p::Stream>)> exchange =
      [own, cursor, limit, query](std::shared_ptr<p2p::Stream> s) {
        return DocumentHandler::browseDirectory(s, own, cursor, limit, query);
      };
  std::function<std::optional<DirectoryBrowseResult>(const DocumentFrameResponse&)> judge =
      [](const DocumentFrameResponse& r) -> std::optional<DirectoryBrowseResult> {
    if (r.status != 200) {
      storeLogger().warning("DIRECTORY browse failed: " + std::to_string(r.status));
      return std::nullopt;
    }
    // The body is optional, so a 200 without one has to be caught before it is dereferenced. The
    // exception ends as a logged failure and no page.
    if (!r.body) throw FormatError("the browse answer has no body");
    const std::string text(r.body->begin(), r.body->end());
    // Logged before decoding, so a body that fails to parse can still be read in the log. The
    // whole page is written at info level.
    storeLogger().info("DIRECTORY browse raw response: " + text);
    return parseDirectoryPage(jsonDecode(text));
  };
  Future<std::optional<DirectoryBrowseResult>> operation = storeOperation<DocumentFrameResponse, DirectoryBrowseResult>(
      host_, *selector_, config_, kDocumentProtocol,
      storeTexts("directory browse", "DIRECTORY browse timed out", "Failed to browse directory: "),
      std::move(exchange), std::move(judge));
  co_return co_await std::move(operation);
}

// No value does not prove that the feed was not created: the exchange may time out after the
// server acted, or a 2xx answer may have a body that does not parse. Nothing is undone in either
// case.
Future<std::optional<FeedInfo>> SFClient::createFeed(std::string path, std::optional<std::string> title,
                                                     std::optional<std::string> description, bool collaborative) {
  const p2p::PeerId own = host_.peerId();
  std::function<Future<FeedFrameResponse>(std::shared_ptr<p2p::Stream>)> exchange =
      [own, path, title, description, collaborative](std::shared_ptr<p2p::Stream> s) {
        return FeedHandler::createFeed(s, own, path, title, description, collaborative);
      };
  std::function<std::optional<FeedInfo>(const FeedFrameResponse&)> judge =
      [path](const FeedFrameResponse& r) -> std::optional<FeedInfo> {
    if (!is2xx(r.status)) {
      storeLogger().warning("CREATE feed " + path + ": " + std::to_string(r.status) + " " + orNull(r.error()));
      return std::nullopt;
    }
    return parseCreatedFeed(storeBodyJson(r));
  };
  Future<std::optional<FeedInfo>> operation = storeOperation<FeedFrameResponse, FeedInfo>(
      host_, *selector_, config_, kFeedProtocol,
      storeTexts("feed creation", "CREATE feed timed out", "Failed to CREATE feed: "),
      std::move(exchange), std::move(judge));
  co_return co_await std::move(operation);
}

// Each call sends one append request. After a time-out it is unknown here whether the entry was
// stored, so a caller who repeats the call may add it twice.
Future<std::optional<FeedAppendResult>> SFClient::appendFeedEntry(crypto::Bytes content, std::string path,
                                                                  std::optional<std::string> entryType,
                                                                  std::optional<p2p::PeerId> ownerPeerId) {
  // Without an owner the entry goes to this host's own feed. The log line below gives both ids and
  // says whether the owner was passed in, so an append to the wrong feed can be traced.
  const p2p::PeerId owner = ownerPeerId.value_or(host_.peerId());
  storeLogger().info("APPEND feed " + path + " owner=" + owner.toText() + " caller=" + host_.peerId().toText() +
                     " (ownerPeerId param " + (ownerPeerId ? "provided" : "NULL/defaulting to self") + ")");
  std::function<Future<FeedFrameResponse>(std::shared_ptr<p2p::Stream>)> exchange =
      [owner, path, content = std::move(content), entryType](std::shared_ptr<p2p::Stream> s) {
        return FeedHandler::appendFeedEntry(s, owner, path, content, entryType);
      };
  std::function<std::optional<FeedAppendResult>(const FeedFrameResponse&)> judge =
      [path, ownerText = owner.toText()](const FeedFrameResponse& r) -> std::optional<FeedAppendResult> {
    if (!is2xx(r.status)) {
      storeLogger().warning("APPEND feed " + path + " owner=" + ownerText + ": " + std::to_string(r.status) + " " +
                            orNull(r.error()));
      return std::nullopt;
    }
    // Missing headers are replaced by defaults: without a sequence the result says 0, without an
    // ETag an empty string. A caller can't tell a reported 0 from an absent one.
    return FeedAppendResult{r.status, r.sequence().value_or(0), r.etag().value_or("")};
  };
  Future<std::optional<FeedAppendResult>> operation = storeOperation<FeedFrameResponse, FeedAppendResult>(
      host_, *selector_, config_, kFeedProtocol,
      storeTexts("feed append", "APPEND feed timed out", "Failed to APPEND feed: "),
      std::move(exchange), std::move(judge));
  co_return co_await std::move(operation);
}

// Reads entries of any owner's feed. The range, limit and type filters are passed on unchecked,
// and absent ones stay absent, so no defaults are set on this side.
Future<std::optional<FeedEntriesResult>> SFClient::getFeedEntries(p2p::PeerId ownerPeerId, std::string path,
                                                                  std::optional<std::int64_t> fromSequence,
                                                                  std::optional<std::int64_t> toSequence,
                                                                  std::optional<std::int64_t> limit,
                                                                  std::optional<std::string> entryType) {
  std::function<Future<FeedFrameResponse>(std::shared_ptr<p2p::Stream>)> exchange =
      [ownerPeerId, path, fromSequence, toSequence, limit, entryType](std::shared_ptr<p2p::Stream> s) {
        return FeedHandler::getFeedEntries(s, ownerPeerId, path, fromSequence, toSequence, limit, entryType);
      };
  std::function<std::optional<FeedEntriesResult>(const FeedFrameResponse&)> judge =
      [path](const FeedFrameResponse& r) -> std::optional<FeedEntriesResult> {
    if (!is2xx(r.status)) {
      storeLogger().warning("GET feed entries " + path + ": " + std::to_string(r.status));
      return std::nullopt;
    }
    // An absent more-entries mark counts as false, so a caller that pages by it stops. The next
    // sequence stays optional, so its absence remains visible.
    return FeedEntriesResult{parseFeedEntries(storeBodyJson(r)), r.hasMore().value_or(false), r.nextSequence()};
  };
  Future<std::optional<FeedEntriesResult>> operation = storeOperation<FeedFrameResponse, FeedEntriesResult>(
      host_, *selector_, config_, kFeedProtocol,
      storeTexts("feed entries retrieval", "GET feed entries timed out",
                 "Failed to GET feed entries: "),
      std::move(exchange), std::move(judge));
  co_return co_await std::move(operation);
}

// The query list goes through unchanged, and one status judges the whole batch: a status outside
// 2xx gives no result for any of the queries.
Future<std::optional<BatchFeedEntriesResult>> SFClient::batchGetFeedEntries(ValueList queries) {
  std::function<Future<FeedFrameResponse>(std::shared_ptr<p2p::Stream>)> exchange =
      [queries = std::move(queries)](std::shared_ptr<p2p::Stream> s) {
        return FeedHandler::batchGetFeedEntries(s, queries);
      };
  std::function<std::optional<BatchFeedEntriesResult>(const FeedFrameResponse&)> judge =
      [](const FeedFrameResponse& r) -> std::optional<BatchFeedEntriesResult> {
    if (!is2xx(r.status)) {
      storeLogger().warning("BATCH_GET feed entries: " + std::to_string(r.status));
      return std::nullopt;
    }
    // An exception while reading the body loses the complete batch, since storeOperation turns it
    // into no value and does not return the feeds already parsed.
    return parseBatchFeeds(storeBodyJson(r));
  };
  Future<std::optional<BatchFeedEntriesResult>> operation = storeOperation<FeedFrameResponse, BatchFeedEntriesResult>(
      host_, *selector_, config_, kFeedProtocol,
      storeTexts("batch feed entries retrieval", "BATCH_GET feed entries timed out",
                 "Failed to BATCH_GET feed entries: "),
      std::move(exchange), std::move(judge));
  co_return co_await std::move(operation);
}

}  // namespace qm::relay
