#pragma once

// The relay store family of the peer-to-peer worker's catalogue: documents
// in the relay servers' document store (read, read the metadata of, store,
// delete, change the visibility of, delete every own one), the public
// directory (join, leave, browse a page), and append-only feeds (create,
// append, read a range, read several at once).
//
// Every map writes "type", "messageId", "timestamp", then the keys of its
// table in order; a key marked "when set" is left out when it has no value,
// every other one is written even when null. No reader takes "timestamp"
// back, and every reader gives a fresh id where "messageId" is absent or
// null. Values travel unchanged: contents stay base64 text, times stay the
// integers the relay server gave, a visibility other than "private",
// "shared" and "public" is carried as it is (the relay actor refuses it).
//
// A "status" of 500 in a document or feed answer means the worker itself
// could not carry the command out; any other status is the store's own, in
// the manner of HTTP. An answer carries the id of the command it answers.
//
// Nested forms built by the relay actor, kept as string-keyed maps:
//   directory entry   "peerId", "displayName", "bio", "avatarHash",
//                     "listedAt", "updatedAt" (all six, null where missing)
//   feed entry        "sequence", "entryType", "contentBase64",
//                     "contentHash", "createdAt", and "createdBy" only when
//                     the store names an author
//   per-feed result   "entries", "hasMore", and "error" only when the store
//                     gives one

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/catalogue_key_rules.h"
#include "app/p2p_worker/bellwake_key_rules.h"
#include "app/p2p_worker/p2p_isolate_message.h"
#include "platform/value/value.h"

namespace qm::app::p2p_worker {

template <class D, class K>
using BellwakeStoreCatalogueMessage = CatalogueMessage<D, K, P2PTimestampedMessage>;

// ---- documents ----

struct BellwakeDocumentAddressKeys {
  std::string ownerPeerId;
  std::string path;
};

struct BellwakeGetDocumentKeys {
  std::string ownerPeerId;
  std::string path;
  // A conditional read: the store answers 304 while the document still
  // carries this entity tag. Written only when set.
  std::optional<std::string> ifNoneMatch{};
};
class BellwakeGetDocumentCommand final
    : public BellwakeStoreCatalogueMessage<BellwakeGetDocumentCommand, BellwakeGetDocumentKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeGetDocument";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("ownerPeerId", &Keys::ownerPeerId), key::text("path", &Keys::path),
                  key::optTextWhenSet("ifNoneMatch", &Keys::ifNoneMatch));
  }
};

struct BellwakeDocumentResponseKeys {
  // The store's status (200, 304, 404, ...); 500 when the worker could not
  // read.
  std::int64_t status = 500;
  // Each written only when set.
  std::optional<std::string> etag{};
  std::optional<std::string> contentType{};
  std::optional<std::int64_t> lastModified{};
  // Base64 of the body; null when the answer has none.
  Value contentBase64{};
};
class BellwakeDocumentResponseEvent final
    : public BellwakeStoreCatalogueMessage<BellwakeDocumentResponseEvent, BellwakeDocumentResponseKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeDocumentResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::integer("status", &Keys::status), key::optTextWhenSet("etag", &Keys::etag),
                  key::optTextWhenSet("contentType", &Keys::contentType),
                  key::optIntWhenSet("lastModified", &Keys::lastModified),
                  key::optPayloadTextWhenSet("contentBase64", &Keys::contentBase64));
  }
};

class BellwakeHeadDocumentCommand final
    : public BellwakeStoreCatalogueMessage<BellwakeHeadDocumentCommand, BellwakeDocumentAddressKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeHeadDocument";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("ownerPeerId", &Keys::ownerPeerId), key::text("path", &Keys::path));
  }
};

struct BellwakeDocumentMetadataKeys {
  // Empty texts and zeros when the document was not found, the relay client
  // was not running or the read failed.
  std::string etag;
  std::string contentType;
  std::int64_t lastModified = 0;
  std::int64_t contentLength = 0;
};
class BellwakeDocumentMetadataEvent final
    : public BellwakeStoreCatalogueMessage<BellwakeDocumentMetadataEvent, BellwakeDocumentMetadataKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeDocumentMetadata";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("etag", &Keys::etag), key::text("contentType", &Keys::contentType),
                  key::integer("lastModified", &Keys::lastModified),
                  key::integer("contentLength", &Keys::contentLength));
  }
};

struct BellwakePutDocumentKeys {
  std::string path;
  Value contentBase64{""};
  std::string contentType;
  // A conditional write; written only when set.
  std::optional<std::string> ifMatch{};
  // "private", "shared" or "public"; none leaves it to the server. Written
  // only when set.
  std::optional<std::string> visibility{};
};
class BellwakePutDocumentCommand final
    : public BellwakeStoreCatalogueMessage<BellwakePutDocumentCommand, BellwakePutDocumentKeys> {
 public:
  static constexpr std::string_view kType = "BellwakePutDocument";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("path", &Keys::path), key::payloadText("contentBase64", &Keys::contentBase64),
                  key::text("contentType", &Keys::contentType), key::optTextWhenSet("ifMatch", &Keys::ifMatch),
                  key::optTextWhenSet("visibility", &Keys::visibility));
  }
};

struct BellwakeDocumentPutResponseKeys {
  // 500 when the worker could not write.
  std::int64_t status = 500;
  std::optional<std::string> etag{};
  std::optional<std::int64_t> lastModified{};
  // True when the store reports that the write created the document.
  bool created = false;
};
class BellwakeDocumentPutResponseEvent final
    : public BellwakeStoreCatalogueMessage<BellwakeDocumentPutResponseEvent, BellwakeDocumentPutResponseKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeDocumentPutResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::integer("status", &Keys::status), key::optTextWhenSet("etag", &Keys::etag),
                  key::optIntWhenSet("lastModified", &Keys::lastModified), key::flag("created", &Keys::created));
  }
};

struct BellwakeDocumentPathKeys {
  std::string path;
};
class BellwakeDeleteDocumentCommand final
    : public BellwakeStoreCatalogueMessage<BellwakeDeleteDocumentCommand, BellwakeDocumentPathKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeDeleteDocument";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("path", &Keys::path)); }
};

struct BellwakeDocumentDeletedKeys {
  bool deleted = false;
};
class BellwakeDocumentDeletedEvent final
    : public BellwakeStoreCatalogueMessage<BellwakeDocumentDeletedEvent, BellwakeDocumentDeletedKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeDocumentDeleted";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::flag("deleted", &Keys::deleted)); }
};

struct BellwakeSetDocumentVisibilityKeys {
  std::string path;
  std::string visibility;
};
class BellwakeSetDocumentVisibilityCommand final
    : public BellwakeStoreCatalogueMessage<BellwakeSetDocumentVisibilityCommand, BellwakeSetDocumentVisibilityKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeSetDocumentVisibility";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("path", &Keys::path), key::text("visibility", &Keys::visibility));
  }
};

struct BellwakeDocumentVisibilityKeys {
  // 0 when no answer came or the change failed.
  std::int64_t status = 0;
  // The visibility the store reports; written only when set.
  std::optional<std::string> visibility{};
};
class BellwakeDocumentVisibilityEvent final
    : public BellwakeStoreCatalogueMessage<BellwakeDocumentVisibilityEvent, BellwakeDocumentVisibilityKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeDocumentVisibility";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::integer("status", &Keys::status), key::optTextWhenSet("visibility", &Keys::visibility));
  }
};

// Deletes every document of the own identity, one by one.
class BellwakeDeleteOwnDocumentsCommand final
    : public BellwakeStoreCatalogueMessage<BellwakeDeleteOwnDocumentsCommand, NoKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeDeleteOwnDocuments";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(); }
};

struct BellwakeOwnDocumentsDeletedKeys {
  // False when nothing was tried.
  bool listed = false;
  // Empty when the map has none.
  std::vector<std::string> deleted{};
  std::vector<std::string> failed{};
};
class BellwakeOwnDocumentsDeletedEvent final
    : public BellwakeStoreCatalogueMessage<BellwakeOwnDocumentsDeletedEvent, BellwakeOwnDocumentsDeletedKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeOwnDocumentsDeleted";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("listed", &Keys::listed), key::textsOrEmpty("deleted", &Keys::deleted),
                  key::textsOrEmpty("failed", &Keys::failed));
  }
};

// ---- directory ----

struct DirectoryJoinKeys {
  std::string displayName;
  // Each written only when set.
  std::optional<std::string> bio{};
  // Further listing fields, handed to the directory as they are.
  std::optional<ValueMap> extras{};
};
class DirectoryJoinCommand final : public BellwakeStoreCatalogueMessage<DirectoryJoinCommand, DirectoryJoinKeys> {
 public:
  static constexpr std::string_view kType = "DirectoryJoin";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("displayName", &Keys::displayName), key::optTextWhenSet("bio", &Keys::bio),
                  key::optMapWhenSet("extras", &Keys::extras));
  }
};

struct DirectoryJoinResponseKeys {
  bool success = false;
  // Only when the relay client was not running or the join raised an error;
  // a declined join has none.
  std::optional<std::string> error{};
};
class DirectoryJoinResponseEvent final
    : public BellwakeStoreCatalogueMessage<DirectoryJoinResponseEvent, DirectoryJoinResponseKeys> {
 public:
  static constexpr std::string_view kType = "DirectoryJoinResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::optTextWhenSet("error", &Keys::error));
  }
};

class DirectoryLeaveCommand final : public BellwakeStoreCatalogueMessage<DirectoryLeaveCommand, NoKeys> {
 public:
  static constexpr std::string_view kType = "DirectoryLeave";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(); }
};

struct DirectoryLeaveResponseKeys {
  bool success = false;
};
class DirectoryLeaveResponseEvent final
    : public BellwakeStoreCatalogueMessage<DirectoryLeaveResponseEvent, DirectoryLeaveResponseKeys> {
 public:
  static constexpr std::string_view kType = "DirectoryLeaveResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::flag("success", &Keys::success)); }
};

struct DirectoryBrowseKeys {
  // 20 when the map has none.
  std::int64_t limit = 20;
  // The "nextCursor" of the page before; written only when set.
  std::optional<std::string> cursor{};
  std::optional<std::string> search{};
};
class DirectoryBrowseCommand final : public BellwakeStoreCatalogueMessage<DirectoryBrowseCommand, DirectoryBrowseKeys> {
 public:
  static constexpr std::string_view kType = "DirectoryBrowse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::intOr("limit", &Keys::limit, 20), key::optTextWhenSet("cursor", &Keys::cursor),
                  key::optTextWhenSet("search", &Keys::search));
  }
};

struct DirectoryBrowseResponseKeys {
  bool success = false;
  // Directory entries in the relay server's order; empty on failure.
  std::vector<ValueMap> entries{};
  // 0 when the map has none.
  std::int64_t totalCount = 0;
  std::optional<std::string> nextCursor{};
  std::optional<std::string> error{};
};
class DirectoryBrowseResponseEvent final
    : public BellwakeStoreCatalogueMessage<DirectoryBrowseResponseEvent, DirectoryBrowseResponseKeys> {
 public:
  static constexpr std::string_view kType = "DirectoryBrowseResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::maps("entries", &Keys::entries),
                  key::intOr("totalCount", &Keys::totalCount, 0), key::optTextWhenSet("nextCursor", &Keys::nextCursor),
                  key::optTextWhenSet("error", &Keys::error));
  }
};

// ---- feeds ----

struct BellwakeCreateFeedKeys {
  std::string path;
  std::string title;
  // "" and false when the map has none.
  std::string description{};
  bool collaborative = false;
};
class BellwakeCreateFeedCommand final
    : public BellwakeStoreCatalogueMessage<BellwakeCreateFeedCommand, BellwakeCreateFeedKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeCreateFeed";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("path", &Keys::path), key::text("title", &Keys::title),
                  key::textOr("description", &Keys::description, ""),
                  key::flagOr("collaborative", &Keys::collaborative, false));
  }
};

struct BellwakeFeedCreatedKeys {
  bool success = false;
  // As the store reports them; each written only when set.
  std::optional<std::string> path{};
  std::optional<std::int64_t> currentSequence{};
  std::optional<std::string> error{};
};
class BellwakeFeedCreatedEvent final
    : public BellwakeStoreCatalogueMessage<BellwakeFeedCreatedEvent, BellwakeFeedCreatedKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeFeedCreated";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::optTextWhenSet("path", &Keys::path),
                  key::optIntWhenSet("currentSequence", &Keys::currentSequence),
                  key::optTextWhenSet("error", &Keys::error));
  }
};

struct BellwakeAppendFeedEntryKeys {
  std::string path;
  Value contentBase64{""};
  // Each written only when set; no owner appends to an own feed.
  std::optional<std::string> entryType{};
  std::optional<std::string> ownerPeerId{};
};
class BellwakeAppendFeedEntryCommand final
    : public BellwakeStoreCatalogueMessage<BellwakeAppendFeedEntryCommand, BellwakeAppendFeedEntryKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeAppendFeedEntry";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("path", &Keys::path), key::payloadText("contentBase64", &Keys::contentBase64),
                  key::optTextWhenSet("entryType", &Keys::entryType),
                  key::optTextWhenSet("ownerPeerId", &Keys::ownerPeerId));
  }
};

struct BellwakeFeedEntryAppendedKeys {
  // True exactly when the store answered 201.
  bool success = false;
  std::optional<std::int64_t> sequence{};
  std::optional<std::string> etag{};
  // None whenever the store answered, whatever its status.
  std::optional<std::string> error{};
};
class BellwakeFeedEntryAppendedEvent final
    : public BellwakeStoreCatalogueMessage<BellwakeFeedEntryAppendedEvent, BellwakeFeedEntryAppendedKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeFeedEntryAppended";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::optIntWhenSet("sequence", &Keys::sequence),
                  key::optTextWhenSet("etag", &Keys::etag), key::optTextWhenSet("error", &Keys::error));
  }
};

struct BellwakeGetFeedEntriesKeys {
  std::string ownerPeerId;
  std::string path;
  // Each written only when set.
  std::optional<std::int64_t> fromSequence{};
  std::optional<std::int64_t> toSequence{};
  std::optional<std::int64_t> limit{};
  std::optional<std::string> entryType{};
};
class BellwakeGetFeedEntriesCommand final
    : public BellwakeStoreCatalogueMessage<BellwakeGetFeedEntriesCommand, BellwakeGetFeedEntriesKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeGetFeedEntries";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("ownerPeerId", &Keys::ownerPeerId), key::text("path", &Keys::path),
                  key::optIntWhenSet("fromSequence", &Keys::fromSequence),
                  key::optIntWhenSet("toSequence", &Keys::toSequence), key::optIntWhenSet("limit", &Keys::limit),
                  key::optTextWhenSet("entryType", &Keys::entryType));
  }
};

struct BellwakeFeedEntriesResponseKeys {
  // 200 read; 500 when the worker could not read.
  std::int64_t status = 500;
  // Feed entries in the store's order; empty on failure.
  std::vector<ValueMap> entries{};
  bool hasMore = false;
  std::optional<std::int64_t> nextSequence{};
};
class BellwakeFeedEntriesResponseEvent final
    : public BellwakeStoreCatalogueMessage<BellwakeFeedEntriesResponseEvent, BellwakeFeedEntriesResponseKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeFeedEntriesResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::integer("status", &Keys::status), key::maps("entries", &Keys::entries),
                  key::flag("hasMore", &Keys::hasMore), key::optIntWhenSet("nextSequence", &Keys::nextSequence));
  }
};

struct BellwakeBatchGetFeedEntriesKeys {
  // One query object per feed, handed to the relay unchanged.
  std::vector<ValueMap> queries{};
};
class BellwakeBatchGetFeedEntriesCommand final
    : public BellwakeStoreCatalogueMessage<BellwakeBatchGetFeedEntriesCommand, BellwakeBatchGetFeedEntriesKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeBatchGetFeedEntries";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::maps("queries", &Keys::queries)); }
};

struct BellwakeBatchFeedEntriesResponseKeys {
  std::int64_t status = 500;
  // One per-feed result under the server's key for each feed; empty on
  // failure.
  ValueMap feeds{};
};
class BellwakeBatchFeedEntriesResponseEvent final
    : public BellwakeStoreCatalogueMessage<BellwakeBatchFeedEntriesResponseEvent, BellwakeBatchFeedEntriesResponseKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeBatchFeedEntriesResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::integer("status", &Keys::status), key::map("feeds", &Keys::feeds)); }
};

}  // namespace qm::app::p2p_worker
