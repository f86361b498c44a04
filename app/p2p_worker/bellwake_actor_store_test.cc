// The relay actor's administration, document, directory, feed and presence
// commands with the real relay client against a loopback relay server on
// the in-memory network; canned server answers where a case needs one the
// server would not give of itself.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/bellwake_actor.h"
#include "app/p2p_worker/bellwake_actor_test_support.h"
#include "platform/value/json.h"
#include "relay/document_handler.h"
#include "relay/feed_handler.h"
#include "relay/store_frame.h"

namespace qm::app::p2p_worker {
namespace {

using testing::relayBytes;
using testing::relayPeerOf;
using testing::RelayActorWorld;

// A document or feed answer as the server writes it.
Value storeCanned(std::int64_t status, std::vector<std::pair<std::string, Value>> headers = {},
                  std::optional<Value> body = std::nullopt) {
  // The answer is built with the relay's own frame type and written by its toJson, so a canned
  // answer has the same JSON form as one the frame code writes. Without a body argument r.body
  // stays unset; a given body is turned into JSON text first and then into bytes.
  relay::StoreFrameResponse r;
  r.status = status;
  ValueMapBuilder h;
  for (auto& [k, v] : headers) h.set(k, std::move(v));
  r.headers = std::move(h).build();
  if (body) r.body = relayBytes(jsonEncode(*body));
  return r.toJson();
}

// M has to be named by the caller, while K is deduced from the argument. Callers write the key
// struct's type out, as in BellwakeMailboxLimitsKeys{...}, because a bare braced list gives the
// compiler nothing to deduce K from.
template <class M, class K>
std::shared_ptr<M> storeCommand(K keys) {
  return std::make_shared<M>(std::move(keys));
}

// Tells the command, lets its answer come, and gives the one answer of
// type A, which must carry the command's id.
template <class A>
std::shared_ptr<const A> storeAnswer(RelayActorWorld& world, const P2PMessagePtr& command) {
  // Messages of earlier commands are dropped first, so that the search for the one answer of type
  // A below cannot meet an older answer of the same type.
  world.sent.clear();
  world.tell(command);
  // The answer has to arrive within 12 seconds of loop time, and the same window serves the cases
  // where the server is stopped. Callers that compare times must reckon with it: the clock reading
  // for an expected time has to be taken before the call, not after.
  world.loop->advance(Duration::seconds(12));
  const auto answer = world.only<A>();
  // The id is compared only when an answer came. Without one the null pointer goes back to the
  // caller, whose ASSERT_TRUE then fails with the name of the case and keeps the test from reading
  // through null.
  if (answer) {
    EXPECT_EQ(answer->messageId(), command->messageId()) << A::kType;
  }
  return answer;
}

// ---- mailbox administration ----

TEST(BellwakeActorAdministration, TypesAndModesAreTakenInAnyLetterCase) {
  RelayActorWorld world;
  world.ready();
  struct Case {
    const char* name;
    P2PMessagePtr command;
    bool success;
    std::string errorPart;
  };
  // This peer is the target of the grants and of the revocation, and its text form is expected
  // back unchanged in the access list.
  const auto own = relayPeerOf(0x73).toText();
  // The cases run in order in one world and leave their mailboxes behind for the rest of the test:
  // "notes" is later updated and deleted, "claims" is looked up, and "shared/box" takes the
  // grants. Adding or dropping a successful case changes the count of 3 expected from the mailbox
  // list.
  const Case cases[] = {
      {"a private mailbox written Private",
       storeCommand<BellwakeCreateMailboxCommand>(BellwakeMailboxLimitsKeys{.folderPath = "notes", .mailboxType = "Private"}),
       true, ""},
      {"a claim mailbox written CLAIM",
       storeCommand<BellwakeCreateMailboxCommand>(
           BellwakeMailboxLimitsKeys{.folderPath = "claims", .mailboxType = "CLAIM", .retentionDays = 2}),
       true, ""},
      {"a shared mailbox", storeCommand<BellwakeCreateMailboxCommand>(
                               BellwakeMailboxLimitsKeys{.folderPath = "shared/box", .mailboxType = "shared"}),
       true, ""},
      {"the type inbox", storeCommand<BellwakeCreateMailboxCommand>(
                             BellwakeMailboxLimitsKeys{.folderPath = "x", .mailboxType = "inbox"}),
       false, "Invalid mailbox type: inbox"},
  };
  for (const Case& c : cases) {
    const auto answer = storeAnswer<BellwakeMailboxCreatedResponse>(world, c.command);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->success, c.success) << c.name;
    if (c.success) {
      EXPECT_FALSE(answer->error) << c.name;
    } else {
      ASSERT_TRUE(answer->error) << c.name;
      // A part of the text is searched for, not the whole, because the error carries a prefix: the
      // log line checked below reads "Invalid argument(s): " before "Invalid mailbox type: inbox".
      EXPECT_NE(answer->error->find(c.errorPart), std::string::npos) << c.name << ": " << *answer->error;
    }
  }
  EXPECT_TRUE(world.logs.contains("[BellwakeActor] ❌ Failed to create mailbox: Invalid argument(s): Invalid mailbox "
                                  "type: inbox"));

  struct GrantCase {
    const char* name;
    std::string type;
    std::string mode;
    bool success;
    std::string errorPart;
  };
  // Read before the first grant is sent, since the access list must later report exactly this
  // time. The grant that succeeds therefore has to stay first in the table; behind another case it
  // would be sent 12 seconds of loop time later.
  const std::int64_t grantedAt = world.loop->wallNow().millisecondsSinceEpoch();
  // The last case fixes the order of the checks. With type "inbox" and mode "admin" both wrong,
  // the error must speak of the type, so the type has to be looked at before the mode.
  const GrantCase grants[] = {
      {"read-write written ReadWrite", "shared", "ReadWrite", true, ""},
      {"the mode admin", "shared", "admin", false, "Invalid access mode: admin"},
      {"both wrong: the type is reported", "inbox", "admin", false, "Invalid mailbox type: inbox"},
  };
  for (const GrantCase& g : grants) {
    const auto answer = storeAnswer<BellwakeAccessGrantedResponse>(
        world, storeCommand<BellwakeGrantAccessCommand>(BellwakeGrantAccessKeys{
                   .folderPath = "shared/box", .mailboxType = g.type, .targetPeerId = own, .accessMode = g.mode}));
    ASSERT_TRUE(answer) << g.name;
    EXPECT_EQ(answer->success, g.success) << g.name;
    if (!g.success) {
      ASSERT_TRUE(answer->error) << g.name;
      EXPECT_NE(answer->error->find(g.errorPart), std::string::npos) << g.name << ": " << *answer->error;
    }
  }

  // The access list, in the relay's words.
  const auto acl = storeAnswer<BellwakeAccessListResponse>(
      world, storeCommand<BellwakeListAccessCommand>(
                 BellwakeMailboxAddressKeys{.folderPath = "shared/box", .mailboxType = "SHARED"}));
  ASSERT_TRUE(acl);
  EXPECT_TRUE(acl->success);
  // Three grants were sent for this mailbox and two were refused, so a single entry also shows
  // that a refused grant leaves nothing in the list.
  ASSERT_EQ(acl->entries.size(), 1u);
  EXPECT_EQ(acl->entries[0].peerId, own);
  // The mode was sent as "ReadWrite" and comes back as "readWrite": the spelling of the sender is
  // not kept.
  EXPECT_EQ(acl->entries[0].accessMode, "readWrite");
  EXPECT_EQ(acl->entries[0].grantedAtMs, grantedAt);

  // The mailbox list: one summary per mailbox, every key present.
  const auto list = storeAnswer<BellwakeMailboxListResponse>(world, std::make_shared<BellwakeListMailboxesCommand>());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->success);
  // Four creations were asked for and the one of type "inbox" was refused, which leaves notes,
  // claims and shared/box.
  ASSERT_EQ(list->mailboxes.size(), 3u);
  for (const ValueMap& m : list->mailboxes) {
    // The key lists are compared as vectors, so the order of the keys counts as well as their
    // presence. A limit that was not set must still have its key, with null as its value.
    EXPECT_EQ(m.keys(), (std::vector<std::string>{"folderPath", "type", "messageCount", "createdAt", "maxMessages",
                                                  "retentionDays", "retentionCount"}));
  }
  // The loop checks the claim mailbox only if it meets it. Without this flag a list that lacks
  // "claims" would pass unnoticed.
  bool sawClaim = false;
  for (const ValueMap& m : list->mailboxes) {
    if (Value(m)["folderPath"] == Value("claims")) {
      sawClaim = true;
      EXPECT_EQ(Value(m)["type"], Value("claim"));
      EXPECT_EQ(Value(m)["retentionDays"], Value(2));
      // The mailbox was created with retentionDays 2 and no retentionCount, so the first comes
      // back as 2 and the second as null.
      EXPECT_TRUE(Value(m)["retentionCount"].isNull());
    }
  }
  EXPECT_TRUE(sawClaim);

  // Details, limits, revocation and deletion; a missing mailbox is the
  // manager's error.
  const auto info = storeAnswer<BellwakeMailboxInfoResponse>(
      world, storeCommand<BellwakeGetMailboxInfoCommand>(
                 BellwakeMailboxAddressKeys{.folderPath = "claims", .mailboxType = "Claim"}));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->success);
  EXPECT_EQ(info->mailboxType, "claim");
  // An existing mailbox without messages reports a count of 0. That differs from the missing
  // mailbox below, where type and count are not set at all, so a reader can tell "empty" from "not
  // there".
  EXPECT_EQ(info->messageCount, 0);
  const auto missing = storeAnswer<BellwakeMailboxInfoResponse>(
      world, storeCommand<BellwakeGetMailboxInfoCommand>(
                 BellwakeMailboxAddressKeys{.folderPath = "nothing", .mailboxType = "private"}));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->success);
  EXPECT_FALSE(missing->mailboxType);
  EXPECT_FALSE(missing->messageCount);
  ASSERT_TRUE(missing->error);
  EXPECT_NE(missing->error->find("Mailbox not found"), std::string::npos) << *missing->error;
  const auto updated = storeAnswer<BellwakeMailboxConfigUpdatedResponse>(
      world, storeCommand<BellwakeUpdateMailboxConfigCommand>(
                 BellwakeMailboxLimitsKeys{.folderPath = "notes", .mailboxType = "private", .maxMessages = 9}));
  ASSERT_TRUE(updated);
  EXPECT_TRUE(updated->success);
  const auto revoked = storeAnswer<BellwakeAccessRevokedResponse>(
      world, storeCommand<BellwakeRevokeAccessCommand>(
                 BellwakeRevokeAccessKeys{.folderPath = "shared/box", .mailboxType = "shared", .targetPeerId = own}));
  ASSERT_TRUE(revoked);
  EXPECT_TRUE(revoked->success);
  const auto deleted = storeAnswer<BellwakeMailboxDeletedResponse>(
      world, storeCommand<BellwakeDeleteMailboxCommand>(
                 BellwakeMailboxAddressKeys{.folderPath = "notes", .mailboxType = "private"}));
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->success);
  // The same command is sent a second time. Deleting is not silently repeatable: once "notes" is
  // gone the answer is a failure with an error text.
  const auto deletedAgain = storeAnswer<BellwakeMailboxDeletedResponse>(
      world, storeCommand<BellwakeDeleteMailboxCommand>(
                 BellwakeMailboxAddressKeys{.folderPath = "notes", .mailboxType = "private"}));
  ASSERT_TRUE(deletedAgain);
  EXPECT_FALSE(deletedAgain->success);
  EXPECT_TRUE(deletedAgain->error);
}

// ---- documents ----

TEST(BellwakeActorDocuments, StoreReadHeadChangeAndDelete) {
  RelayActorWorld world;
  world.ready();
  const std::string own = world.ownPeerId();
  // The text is 14 bytes long and its base64 form has 20 characters. The head check below expects
  // a contentLength of 14, so the length must be that of the decoded content.
  const std::string content = base64Encode(std::string(R"({"name":"Ann"})"));

  struct PutCase {
    const char* name;
    std::optional<std::string> visibility;
    std::int64_t status;
    bool created;
  };
  // All three cases write the same path, so their order matters: the first creates the document
  // (201), the second replaces it (200, created false), and the third must fail without touching
  // it. Unlike mailbox types, visibility names are taken in their exact letter case, so "Public"
  // is refused where "public" works.
  const PutCase puts[] = {
      {"a new public document", std::string("public"), 201, true},
      {"written again without a visibility", std::nullopt, 200, false},
      {"a visibility name outside the three", std::string("Public"), 500, false},
  };
  std::vector<std::int64_t> writtenAt;
  for (const PutCase& p : puts) {
    // One time is kept per case, read before the write is sent, so the index here is the index in
    // the table. The times differ because every storeAnswer call advances the loop.
    writtenAt.push_back(world.loop->wallNow().millisecondsSinceEpoch());
    const auto answer = storeAnswer<BellwakeDocumentPutResponseEvent>(
        world, storeCommand<BellwakePutDocumentCommand>(BellwakePutDocumentKeys{.path = "profile",
                                                                                .contentBase64 = Value(content),
                                                                                .contentType = "application/json",
                                                                                .visibility = p.visibility}));
    ASSERT_TRUE(answer) << p.name;
    EXPECT_EQ(answer->status, p.status) << p.name;
    EXPECT_EQ(answer->created, p.created) << p.name;
    // An etag and a time are expected exactly for the two writes that succeeded; the refused one
    // must leave both unset, not empty or 0.
    EXPECT_EQ(answer->etag.has_value(), p.status != 500) << p.name;
    EXPECT_EQ(answer->lastModified.has_value(), p.status != 500) << p.name;
  }
  EXPECT_TRUE(world.logs.contains(
      "[BellwakeActor] ❌ Failed to put document: Invalid argument (name): No enum value with that name: \"Public\""));

  // Head of a present and a missing document.
  const auto head = storeAnswer<BellwakeDocumentMetadataEvent>(
      world, storeCommand<BellwakeHeadDocumentCommand>(BellwakeDocumentAddressKeys{.ownerPeerId = own, .path = "profile"}));
  ASSERT_TRUE(head);
  EXPECT_FALSE(head->etag.empty());
  EXPECT_EQ(head->contentType, "application/json");
  // Index 1 is the second write, the one answered 200. If the refused third write had reached the
  // document, the time would be that of index 2, which is later.
  EXPECT_EQ(head->lastModified, writtenAt[1]) << "the last write that went through";
  EXPECT_EQ(head->contentLength, 14);
  const auto headMissing = storeAnswer<BellwakeDocumentMetadataEvent>(
      world, storeCommand<BellwakeHeadDocumentCommand>(BellwakeDocumentAddressKeys{.ownerPeerId = own, .path = "none"}));
  ASSERT_TRUE(headMissing);
  // A document that is not there still gets a metadata answer, with empty texts and zeros in place
  // of values. The event is read without a status here, so the empty etag is what sets it apart
  // from the present document, whose etag is not empty.
  EXPECT_EQ(headMissing->etag, "");
  EXPECT_EQ(headMissing->contentType, "");
  EXPECT_EQ(headMissing->lastModified, 0);
  EXPECT_EQ(headMissing->contentLength, 0);
  EXPECT_TRUE(world.logged("[BellwakeActor] ❌ Head document returned null (not found)"));

  // Reads: the body, a conditional read, a missing one (statuses pass
  // through).
  struct GetCase {
    const char* name;
    std::string path;
    std::optional<std::string> ifNoneMatch;
    std::int64_t status;
    bool body;
  };
  // The conditional read needs the etag from the head answer above, so the head has to come first.
  // It gives 304 only while the document still has that etag, so no write may be put in between.
  const GetCase gets[] = {
      {"found", "profile", std::nullopt, 200, true},
      {"not modified", "profile", head->etag, 304, false},
      {"not found", "none", std::nullopt, 404, false},
  };
  for (const GetCase& g : gets) {
    const auto read = storeAnswer<BellwakeDocumentResponseEvent>(
        world, storeCommand<BellwakeGetDocumentCommand>(
                   BellwakeGetDocumentKeys{.ownerPeerId = own, .path = g.path, .ifNoneMatch = g.ifNoneMatch}));
    ASSERT_TRUE(read) << g.name;
    EXPECT_EQ(read->status, g.status) << g.name;
    // For 304 and 404 the content must be null. An empty text would not do, since it would look
    // like a found document without content.
    EXPECT_EQ(!read->contentBase64.isNull(), g.body) << g.name;
    if (g.body) {
      // The base64 text must come back just as it was sent, so the way to the relay and back does
      // not change the content.
      EXPECT_EQ(read->contentBase64.asText(), content) << g.name;
      EXPECT_EQ(read->contentType, "application/json") << g.name;
      EXPECT_EQ(read->etag, head->etag) << g.name;
    }
  }

  // Visibility: the relay's status and header, or 0 without an answer.
  struct VisibilityCase {
    const char* name;
    std::string path;
    std::string visibility;
    std::int64_t status;
    std::optional<std::string> reported;
  };
  // The two failures are told apart by the status: 404 comes from the relay, which was asked about
  // a path it does not have, while 0 means that the name "secret" got no relay status at all. In
  // both, the reported visibility stays unset.
  const VisibilityCase visibilities[] = {
      {"shared", "profile", "shared", 200, std::string("shared")},
      {"a missing document", "none", "private", 404, std::nullopt},
      {"a name outside the three", "profile", "secret", 0, std::nullopt},
  };
  for (const VisibilityCase& v : visibilities) {
    const auto changed = storeAnswer<BellwakeDocumentVisibilityEvent>(
        world, storeCommand<BellwakeSetDocumentVisibilityCommand>(
                   BellwakeSetDocumentVisibilityKeys{.path = v.path, .visibility = v.visibility}));
    ASSERT_TRUE(changed) << v.name;
    EXPECT_EQ(changed->status, v.status) << v.name;
    EXPECT_EQ(changed->visibility, v.reported) << v.name;
  }
  EXPECT_TRUE(world.logged("[BellwakeActor] 🔓 Document profile visibility: 200 shared"));
  // A visibility that is not set appears in the line as the word "null".
  EXPECT_TRUE(world.logged("[BellwakeActor] 🔓 Document none visibility: 404 null"));

  // Deletion: true only for the relay's 204.
  for (bool exists : {true, false}) {
    // The same path is deleted twice. The first pass finds the document and gives true; the second
    // finds it gone and gives false, so the loop variable doubles as the expected result.
    const auto gone = storeAnswer<BellwakeDocumentDeletedEvent>(
        world, storeCommand<BellwakeDeleteDocumentCommand>(BellwakeDocumentPathKeys{.path = "profile"}));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->deleted, exists);
  }
}

// Covers the command that lists the own documents and then deletes them one after another,
// including a path that cannot be deleted and a listing that does not come. The result has to name
// the deleted and the failed paths separately.
TEST(BellwakeActorDocuments, DeletingEveryOwnDocument) {
  struct Case {
    const char* name;
    std::vector<std::string> stored;
    std::optional<std::vector<std::string>> listed;  // a canned listing, or the server's own
    bool serverGone;
    // Tells an empty result from no result: with nothing stored, both path lists are empty and
    // this is true, while with the server gone they are empty too but this is false.
    bool listedFlag;
    std::vector<std::string> deleted;
    std::vector<std::string> failed;
  };
  // In the second case "b" is in the canned listing but was not stored, so its deletion fails
  // while "a" and "c" are deleted. It stands between the two on purpose of the check: the failure
  // must not stop the deletion of "c". In the third case "a" is stored, yet it appears in neither
  // list because no listing came.
  const Case cases[] = {
      {"none found", {}, std::nullopt, false, true, {}, {}},
      {"one of three failing", {"a", "c"}, std::vector<std::string>{"a", "b", "c"}, false, true, {"a", "c"}, {"b"}},
      {"no listing", {"a"}, std::nullopt, true, false, {}, {}},
  };
  for (const Case& c : cases) {
    // Each case gets a world of its own, because stored documents and a stopped server would
    // otherwise carry over into the next case.
    RelayActorWorld world;
    world.ready();
    for (const std::string& path : c.stored) {
      world.tell(storeCommand<BellwakePutDocumentCommand>(BellwakePutDocumentKeys{
          .path = path, .contentBase64 = Value(base64Encode(path)), .contentType = "text/plain"}));
    }
    if (c.listed) {
      ValueList items;
      for (const std::string& p : *c.listed) {
        items.push_back(Value::map({{"path", p}, {"contentType", "text/plain"}, {"size", 1}}));
      }
      // Set after the documents are stored, because the writes use the same protocol and the
      // canned answer is meant for the listing request. The deletions that follow are answered by
      // the server itself, which is why "a" and "c" can succeed and "b" cannot.
      world.server().answerNextWith(relay::kDocumentProtocol, storeCanned(200, {}, Value(std::move(items))));
    }
    // The server is stopped only after the world is ready and the writes are sent, so the case is
    // one of a server lost later, not one of a client that did not start.
    if (c.serverGone) world.servers[0].host->stop();
    const auto answer = storeAnswer<BellwakeOwnDocumentsDeletedEvent>(
        world, std::make_shared<BellwakeDeleteOwnDocumentsCommand>());
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->listed, c.listedFlag) << c.name;
    // Paths are compared in order, so they have to be reported in the order of the listing.
    EXPECT_EQ(answer->deleted, c.deleted) << c.name;
    EXPECT_EQ(answer->failed, c.failed) << c.name;
    // The summary line is looked for only where a listing came. For the second case it reads "2
    // deleted, 1 failed".
    if (c.listedFlag) {
      EXPECT_TRUE(world.logged("[BellwakeActor] 🗑️ Own documents: " + std::to_string(c.deleted.size()) + " deleted, " +
                               std::to_string(c.failed.size()) + " failed"))
          << c.name;
    }
  }
}

// ---- directory ----

TEST(BellwakeActorDirectory, JoinLeaveAndBrowse) {
  RelayActorWorld world;
  world.ready();
  const auto joined = storeAnswer<DirectoryJoinResponseEvent>(
      world, storeCommand<DirectoryJoinCommand>(DirectoryJoinKeys{.displayName = "Ann", .bio = "hello"}));
  ASSERT_TRUE(joined);
  EXPECT_TRUE(joined->success);
  EXPECT_FALSE(joined->error);
  EXPECT_TRUE(world.logged("[BellwakeActor] ✅ Directory join: success"));

  const auto page = storeAnswer<DirectoryBrowseResponseEvent>(world, std::make_shared<DirectoryBrowseCommand>());
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->success);
  // The one entry is the peer's own, from the join just before.
  EXPECT_EQ(page->totalCount, 1);
  EXPECT_FALSE(page->nextCursor);
  EXPECT_FALSE(page->error);
  ASSERT_EQ(page->entries.size(), 1u);
  const Value entry(page->entries[0]);
  // All six keys must be present in this order, even avatarHash, which the join did not give and
  // which is therefore null.
  EXPECT_EQ(page->entries[0].keys(),
            (std::vector<std::string>{"peerId", "displayName", "bio", "avatarHash", "listedAt", "updatedAt"}));
  EXPECT_EQ(entry["peerId"], Value(world.ownPeerId()));
  EXPECT_EQ(entry["displayName"], Value("Ann"));
  EXPECT_EQ(entry["bio"], Value("hello"));
  EXPECT_TRUE(entry["avatarHash"].isNull());
  // The command was made without arguments, so the line shows its defaults: a limit of 20 and
  // "none" for the search.
  EXPECT_TRUE(world.logged("[BellwakeActor] 📇 Browsing the directory (limit 20, search none)"));

  // A join the relay declines: false, without an error text.
  world.server().answerNextWith(relay::kDocumentProtocol, storeCanned(400, {{"error", Value("name taken")}}));
  const auto declined = storeAnswer<DirectoryJoinResponseEvent>(
      world, storeCommand<DirectoryJoinCommand>(DirectoryJoinKeys{.displayName = "Ann"}));
  ASSERT_TRUE(declined);
  EXPECT_FALSE(declined->success);
  EXPECT_FALSE(declined->error);
  EXPECT_TRUE(world.logged("[BellwakeActor] ❌ Directory join: failed"));

  const auto left = storeAnswer<DirectoryLeaveResponseEvent>(world, std::make_shared<DirectoryLeaveCommand>());
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->success);
  EXPECT_TRUE(world.logged("[BellwakeActor] ✅ Directory leave: success"));

  // No server reachable.
  world.servers[0].host->stop();
  const auto unreachable = storeAnswer<DirectoryBrowseResponseEvent>(
      world, storeCommand<DirectoryBrowseCommand>(DirectoryBrowseKeys{.limit = 5, .search = "Ann"}));
  ASSERT_TRUE(unreachable);
  EXPECT_FALSE(unreachable->success);
  EXPECT_TRUE(unreachable->entries.empty());
  EXPECT_EQ(unreachable->totalCount, 0);
  // An unreachable server does give an error text, while a join that the relay declined gives
  // none. The caller can tell the two kinds of failure apart by that.
  EXPECT_EQ(unreachable->error, "Server unreachable");
  EXPECT_TRUE(world.logged("[BellwakeActor] ❌ Directory browse returned null"));
}

// ---- feeds ----

TEST(BellwakeActorFeeds, CreateAppendReadAndBatch) {
  RelayActorWorld world;
  world.ready();
  const std::string own = world.ownPeerId();
  const auto created = storeAnswer<BellwakeFeedCreatedEvent>(
      world, storeCommand<BellwakeCreateFeedCommand>(BellwakeCreateFeedKeys{.path = "notes", .title = "Notes"}));
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->success);
  EXPECT_EQ(created->path, "notes");
  // A new feed starts at 0 and its first entry gets 1, so after one append the next sequence is 2,
  // as the read below expects.
  EXPECT_EQ(created->currentSequence, 0);
  const auto again = storeAnswer<BellwakeFeedCreatedEvent>(
      world, storeCommand<BellwakeCreateFeedCommand>(BellwakeCreateFeedKeys{.path = "notes", .title = "Notes"}));
  ASSERT_TRUE(again);
  // Creating the same path again does not hand back the existing feed. It fails, and the text says
  // only that no result came, not that the path is taken.
  EXPECT_FALSE(again->success);
  EXPECT_EQ(again->error, "Create feed returned null");

  struct AppendCase {
    const char* name;
    std::optional<Value> canned;
    bool success;
    std::int64_t sequence;
    std::string etag;
  };
  // Read before the appends, because the entry read later must carry exactly this time as
  // createdAt. The append that the server really handles has to stay first in the table for that
  // reason.
  const std::int64_t appendedAt = world.loop->wallNow().millisecondsSinceEpoch();
  // Success depends on the status 201 alone. The canned 200 still has its sequence 7 and its etag
  // taken from the headers, but success is false, and that without an error text.
  const AppendCase appends[] = {
      {"answered 201", std::nullopt, true, 1, "\"h1\""},
      {"answered 200", storeCanned(200, {{"X-Sequence", Value(7)}, {"ETag", Value("\"e7\"")}}), false, 7, "\"e7\""},
  };
  for (const AppendCase& a : appends) {
    if (a.canned) world.server().answerNextWith(relay::kFeedProtocol, *a.canned);
    const auto appended = storeAnswer<BellwakeFeedEntryAppendedEvent>(
        world, storeCommand<BellwakeAppendFeedEntryCommand>(BellwakeAppendFeedEntryKeys{
                   .path = "notes", .contentBase64 = Value(base64Encode(std::string("first"))), .entryType = "note"}));
    ASSERT_TRUE(appended) << a.name;
    EXPECT_EQ(appended->success, a.success) << a.name;
    EXPECT_EQ(appended->sequence, a.sequence) << a.name;
    EXPECT_EQ(appended->etag, a.etag) << a.name;
    EXPECT_FALSE(appended->error) << a.name;
  }

  const auto read = storeAnswer<BellwakeFeedEntriesResponseEvent>(
      world, storeCommand<BellwakeGetFeedEntriesCommand>(BellwakeGetFeedEntriesKeys{.ownerPeerId = own, .path = "notes"}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200);
  EXPECT_FALSE(read->hasMore);
  // The canned append with sequence 7 left no trace in the feed: there is one entry, and the next
  // sequence is 2, not 8.
  EXPECT_EQ(read->nextSequence, 2);
  ASSERT_EQ(read->entries.size(), 1u);
  // The content hash is the bare h1, while the etag of the same append was h1 within quotation
  // marks.
  EXPECT_EQ(Value(read->entries[0]), Value::map({{"sequence", 1},
                                                 {"entryType", "note"},
                                                 {"contentBase64", base64Encode(std::string("first"))},
                                                 {"contentHash", "h1"},
                                                 {"createdAt", appendedAt},
                                                 {"createdBy", own}}));

  // An entry without an author and without a hash or time.
  world.server().answerNextWith(
      relay::kFeedProtocol,
      storeCanned(200, {{"X-Has-More", Value(true)}},
                  Value::map({{"entries", Value::list({Value::map({{"seq", 4}, {"content", "YQ=="}})})}})));
  // The canned entry uses the relay's short names, and the answer must rename them: "seq" 4
  // becomes "sequence" 4 and "content" becomes "contentBase64".
  const auto bare = storeAnswer<BellwakeFeedEntriesResponseEvent>(
      world, storeCommand<BellwakeGetFeedEntriesCommand>(BellwakeGetFeedEntriesKeys{.ownerPeerId = own, .path = "notes"}));
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->entries.size(), 1u);
  // The missing fields are filled in differently: entryType is null, contentHash is an empty text,
  // createdAt is 0, and createdBy has no key at all.
  EXPECT_EQ(Value(bare->entries[0]),
            Value::map({{"sequence", 4}, {"entryType", Value()}, {"contentBase64", "YQ=="}, {"contentHash", ""},
                        {"createdAt", 0}}));
  EXPECT_TRUE(bare->hasMore);
  // The canned answer has a header for more entries but none for the next sequence, so hasMore may
  // be true while nextSequence is not set. A reader must not count on having both.
  EXPECT_FALSE(bare->nextSequence);

  // A missing feed: the read fails as a whole.
  const auto none = storeAnswer<BellwakeFeedEntriesResponseEvent>(
      world, storeCommand<BellwakeGetFeedEntriesCommand>(BellwakeGetFeedEntriesKeys{.ownerPeerId = own, .path = "x"}));
  ASSERT_TRUE(none);
  // A missing document passes the relay's 404 on, but a missing feed shows as 500, so this status
  // does not tell a missing feed from another failure.
  EXPECT_EQ(none->status, 500);
  EXPECT_TRUE(none->entries.empty());
  EXPECT_FALSE(none->hasMore);
  EXPECT_FALSE(none->nextSequence);

  // A batch with one feed's error.
  const auto batch = storeAnswer<BellwakeBatchFeedEntriesResponseEvent>(
      world, storeCommand<BellwakeBatchGetFeedEntriesCommand>(BellwakeBatchGetFeedEntriesKeys{
                 .queries = {Value::map({{"ownerPeerId", own}, {"path", "notes"}}).asMap(),
                             Value::map({{"ownerPeerId", own}, {"path", "missing"}}).asMap()}}));
  ASSERT_TRUE(batch);
  // The batch as a whole is answered 200 although one of its feeds failed. The failure has to be
  // looked for in the map of that feed.
  EXPECT_EQ(batch->status, 200);
  const Value feeds(batch->feeds);
  ASSERT_EQ(batch->feeds.size(), 2u);
  // Each feed is found under the owner's peer id and the path, joined by a slash.
  const Value present = feeds[own + "/notes"];
  EXPECT_EQ(present.asMap().keys(), (std::vector<std::string>{"entries", "hasMore"}));
  EXPECT_EQ(present["entries"].size(), 1u);
  const Value failed = feeds[own + "/missing"];
  // The "error" key exists only for the failed feed. Its "entries" is an empty list and not null,
  // so a reader can go through both feeds in the same way.
  EXPECT_EQ(failed.asMap().keys(), (std::vector<std::string>{"entries", "hasMore", "error"}));
  EXPECT_EQ(failed["error"], Value("not found"));
  EXPECT_EQ(failed["entries"], Value::emptyList());
  // The batch was the last request on the feed protocol, so back() gives it. Both queries must be
  // in this one request, not in one request per feed.
  const auto queries = world.server().requests(relay::kFeedProtocol).back();
  EXPECT_EQ(queries["batchQueries"].size(), 2u) << "handed on unchanged";
}

// ---- presence ----

TEST(BellwakeActorPresence, ChangesAreForwardedAndQueriesAnswered) {
  RelayActorWorld world(1, true);
  world.ready();
  const std::string server = world.serverPeerId();
  const std::string alice = relayPeerOf(0x74).toText();
  const std::string bob = relayPeerOf(0x75).toText();
  // The dial is run to its end first, so that the connection to the server stands before tracking
  // begins.
  world.loop->runUntilComplete(world.host->dial(world.servers[0].host->peerId(), Duration::seconds(5)));
  world.tell(std::make_shared<PresenceTrackCommand>(PresenceTrackKeys{.contactPeerId = alice, .serverPeerId = server}));
  // Nothing clears the sent messages before this check, so it also requires that getting the world
  // ready leaves none behind.
  EXPECT_TRUE(world.sent.empty()) << "tracking is not answered";
  // The event is published only after the meshes have settled, and the loop must then advance
  // before the change appears among the sent messages.
  world.settleMeshes();
  world.server().publishPresenceEvent({relay::PresenceChange({alice, relay::PresenceState::online, 120})});
  world.loop->advance(Duration::seconds(1));
  const auto change = world.only<PresenceChangeEvent>();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->contactPeerId, alice);
  EXPECT_EQ(change->state, "online");
  EXPECT_EQ(change->ttlSeconds, 120);
  // The line shortens the peer id to its first 12 characters; the event itself carries the full
  // id.
  EXPECT_TRUE(world.logged("[BellwakeActor] 👤 Presence change: " + alice.substr(0, 12) + "... → online"));

  struct Case {
    const char* name;
    std::string contact;
    std::string state;
    std::optional<std::int64_t> ttl;
  };
  // Alice's answer repeats the state and the 120 from the published change, although the loop has
  // advanced a second since. Nothing was tracked or published for bob, which is an answer too:
  // "unknown", without a ttl.
  const Case cases[] = {
      {"a tracked contact", alice, "online", 120},
      {"a contact not tracked", bob, "unknown", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto answer = storeAnswer<PresenceQueryResponseEvent>(
        world, std::make_shared<PresenceQueryCommand>(ContactKeys{.contactPeerId = c.contact}));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->contactPeerId, c.contact) << c.name;
    EXPECT_EQ(answer->state, c.state) << c.name;
    EXPECT_EQ(answer->ttlSeconds, c.ttl) << c.name;
    // Where no ttl is expected, the key must be missing from the JSON, not there with null. For
    // the tracked contact the second half is false, so this check lets it pass either way.
    EXPECT_FALSE(answer->toJson().contains("ttlSeconds") && !c.ttl) << c.name;
  }
  world.sent.clear();
  world.tell(std::make_shared<PresenceUntrackCommand>(ContactKeys{.contactPeerId = alice}));
  EXPECT_TRUE(world.sent.empty());
  // Untracking sends no message, so its effect is read from the tracker inside the client.
  EXPECT_EQ(world.actor->client()->sfClient()->presenceTracker()->trackedCount(), 0u);
  // A contact that is no peer id: no answer, the dispatch's error report.
  const auto bad = std::make_shared<PresenceQueryCommand>(ContactKeys{.contactPeerId = "nobody"});
  // Sent with tell and not through storeAnswer, which waits for an answer with the command's id;
  // here no such answer comes.
  world.tell(bad);
  EXPECT_TRUE(world.sentOf<PresenceQueryResponseEvent>().empty());
  const auto error = world.only<BellwakeStatusEvent>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, "error");
  // The error report has an id of its own, so a sender that matches answers by id will not connect
  // it with the failed query.
  EXPECT_NE(error->messageId(), bad->messageId());
}

// ---- not started ----

TEST(BellwakeActorStore, EveryNotStartedAnswerComesBeforeTheFieldsAreLookedAt) {
  RelayActorWorld world;
  // The actor is spawned but ready() is not called, which is what keeps its client not started for
  // the whole test.
  world.spawn();
  struct Case {
    const char* name;
    P2PMessagePtr command;
    // Each answer has a type of its own, so every case brings its own check. An ASSERT in such a
    // function leaves that function only, and the loop goes on with the next case.
    std::function<void(const P2PMessagePtr&)> check;
    const char* line;  // null: none
  };
  auto noKey = [](const P2PMessagePtr& m, const char* key) { return !m->toJson().contains(key); };
  // Many commands carry fields that would fail if they were looked at: the type "inbox", the peer
  // "nobody", the content "*", the visibility "nope". The first case shows the point: a started
  // client answers "Invalid mailbox type: inbox", so getting "Client not started" proves that the
  // start is checked before the type.
  const Case cases[] = {
      {"create mailbox",
       storeCommand<BellwakeCreateMailboxCommand>(BellwakeMailboxLimitsKeys{.folderPath = "", .mailboxType = "inbox"}),
       [](const P2PMessagePtr& m) {
         // The cast gives null when the answer is of another type, so the ASSERT after it checks
         // the type and guards the reads that follow.
         auto a = std::dynamic_pointer_cast<const BellwakeMailboxCreatedResponse>(m);
         ASSERT_TRUE(a);
         EXPECT_FALSE(a->success);
         EXPECT_EQ(a->error, "Client not started");
       },
       "[BellwakeActor] ⚠️  Cannot create mailbox: client not started"},
      {"grant access",
       storeCommand<BellwakeGrantAccessCommand>(BellwakeGrantAccessKeys{
           .folderPath = "f", .mailboxType = "x", .targetPeerId = "nobody", .accessMode = "admin"}),
       [](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const BellwakeAccessGrantedResponse>(m);
         ASSERT_TRUE(a);
         EXPECT_EQ(a->error, "Client not started");
       },
       "[BellwakeActor] ⚠️  Cannot grant access: client not started"},
      {"list access",
       storeCommand<BellwakeListAccessCommand>(BellwakeMailboxAddressKeys{.folderPath = "f", .mailboxType = "x"}),
       [](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const BellwakeAccessListResponse>(m);
         ASSERT_TRUE(a);
         EXPECT_TRUE(a->entries.empty());
         EXPECT_EQ(a->error, "Client not started");
       },
       "[BellwakeActor] ⚠️  Cannot list access: client not started"},
      {"list mailboxes", std::make_shared<BellwakeListMailboxesCommand>(),
       [](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const BellwakeMailboxListResponse>(m);
         ASSERT_TRUE(a);
         EXPECT_TRUE(a->mailboxes.empty());
       },
       "[BellwakeActor] ⚠️  Cannot list mailboxes: client not started"},
      {"get document",
       storeCommand<BellwakeGetDocumentCommand>(BellwakeGetDocumentKeys{.ownerPeerId = "nobody", .path = "p"}),
       [noKey](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const BellwakeDocumentResponseEvent>(m);
         ASSERT_TRUE(a);
         EXPECT_EQ(a->status, 500);
         // The keys are looked for in the JSON, since an unset field must be left out there and
         // not written as null.
         EXPECT_TRUE(noKey(m, "etag") && noKey(m, "contentBase64"));
       },
       "[BellwakeActor] ⚠️  Cannot get document: client not started"},
      {"put document",
       storeCommand<BellwakePutDocumentCommand>(BellwakePutDocumentKeys{
           .path = "p", .contentBase64 = Value("*"), .contentType = "t", .visibility = "nope"}),
       [](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const BellwakeDocumentPutResponseEvent>(m);
         ASSERT_TRUE(a);
         // A visibility outside the three names ends in 500 on a started client as well, so the
         // status does not show which check came first. The expected log line does.
         EXPECT_EQ(a->status, 500);
         EXPECT_FALSE(a->created);
       },
       "[BellwakeActor] ⚠️  Cannot put document: client not started"},
      {"head document",
       storeCommand<BellwakeHeadDocumentCommand>(BellwakeDocumentAddressKeys{.ownerPeerId = "nobody", .path = "p"}),
       [](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const BellwakeDocumentMetadataEvent>(m);
         ASSERT_TRUE(a);
         // The zero length is the same as for a missing document, so here too the log line is what
         // names the cause.
         EXPECT_EQ(a->contentLength, 0);
       },
       "[BellwakeActor] ⚠️  Cannot head document: client not started"},
      {"set visibility",
       storeCommand<BellwakeSetDocumentVisibilityCommand>(
           BellwakeSetDocumentVisibilityKeys{.path = "p", .visibility = "nope"}),
       [](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const BellwakeDocumentVisibilityEvent>(m);
         ASSERT_TRUE(a);
         // The same 0 that a started client gives for an unknown visibility name: it stands for no
         // status from the relay.
         EXPECT_EQ(a->status, 0);
       },
       "[BellwakeActor] ⚠️  Cannot set document visibility: client not started"},
      {"delete own documents", std::make_shared<BellwakeDeleteOwnDocumentsCommand>(),
       [](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const BellwakeOwnDocumentsDeletedEvent>(m);
         ASSERT_TRUE(a);
         EXPECT_FALSE(a->listed);
       },
       nullptr},
      {"join", storeCommand<DirectoryJoinCommand>(DirectoryJoinKeys{.displayName = ""}),
       [](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const DirectoryJoinResponseEvent>(m);
         ASSERT_TRUE(a);
         EXPECT_EQ(a->error, "Client not started");
       },
       nullptr},
      {"browse", std::make_shared<DirectoryBrowseCommand>(),
       [](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const DirectoryBrowseResponseEvent>(m);
         ASSERT_TRUE(a);
         EXPECT_EQ(a->error, "Client not started");
         EXPECT_EQ(a->totalCount, 0);
       },
       nullptr},
      {"append",
       storeCommand<BellwakeAppendFeedEntryCommand>(
           BellwakeAppendFeedEntryKeys{.path = "p", .contentBase64 = Value("*"), .ownerPeerId = "nobody"}),
       [](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const BellwakeFeedEntryAppendedEvent>(m);
         ASSERT_TRUE(a);
         EXPECT_EQ(a->error, "Client not started");
       },
       "[BellwakeActor] ⚠️  Cannot append feed entry: client not started"},
      {"get feed entries",
       storeCommand<BellwakeGetFeedEntriesCommand>(BellwakeGetFeedEntriesKeys{.ownerPeerId = "nobody", .path = "p"}),
       [](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const BellwakeFeedEntriesResponseEvent>(m);
         ASSERT_TRUE(a);
         EXPECT_EQ(a->status, 500);
       },
       "[BellwakeActor] ⚠️  Cannot get feed entries: client not started"},
      {"batch", std::make_shared<BellwakeBatchGetFeedEntriesCommand>(),
       [](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const BellwakeBatchFeedEntriesResponseEvent>(m);
         ASSERT_TRUE(a);
         EXPECT_EQ(a->status, 500);
         EXPECT_TRUE(a->feeds.empty());
       },
       "[BellwakeActor] Cannot batch get feed entries: client not started"},
      {"presence query", std::make_shared<PresenceQueryCommand>(ContactKeys{.contactPeerId = "nobody"}),
       [](const P2PMessagePtr& m) {
         auto a = std::dynamic_pointer_cast<const PresenceQueryResponseEvent>(m);
         ASSERT_TRUE(a);
         // A started client gives no query answer for "nobody" but an error report. Getting
         // "unknown" here shows that the peer id was not parsed before the start was checked.
         EXPECT_EQ(a->state, "unknown");
         EXPECT_FALSE(a->ttlSeconds);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    world.sent.clear();
    world.tell(c.command);
    // The loop is not advanced after tell, so the answer must already be there when tell returns.
    // The count is asserted because the next lines read the first message.
    ASSERT_EQ(world.sent.size(), 1u) << c.name;
    EXPECT_EQ(world.sent[0]->messageId(), c.command->messageId()) << c.name;
    c.check(world.sent[0]);
    if (c.line != nullptr) {
      EXPECT_TRUE(world.logged(c.line)) << c.name;
    }
  }
  // Tracking while not started: a line, no answer.
  world.sent.clear();
  world.tell(std::make_shared<PresenceTrackCommand>(PresenceTrackKeys{.contactPeerId = "x", .serverPeerId = "y"}));
  world.tell(std::make_shared<PresenceUntrackCommand>(ContactKeys{.contactPeerId = "x"}));
  // One check covers both commands: neither tracking nor untracking may leave a message.
  EXPECT_TRUE(world.sent.empty());
  EXPECT_TRUE(world.logged("[BellwakeActor] ⚠️  Cannot track presence: client not started"));
  EXPECT_TRUE(world.logged("[BellwakeActor] ⚠️  Cannot untrack presence: client not started"));
}

}  // namespace
}  // namespace qm::app::p2p_worker
