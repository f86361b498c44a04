// The relay families of the worker's catalogue: every type's keys, their
// order, what its reader requires and defaults, what is left out when null,
// the envelope (timestamp written, message id required or not), and the
// edge cases of each family.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/p2p_worker/bellwake_messages.h"
#include "app/p2p_worker/p2p_catalogue_test_support.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::app::p2p_worker {
namespace {

using testing::mapOf;
using testing::p2pCatalogueLoop;
using testing::textList;

// One message built with every key set: its map's keys in order, the own
// keys its reader cannot do without, and whether a map without "messageId"
// still reads.
struct RelayCatalogueCase {
  P2PMessagePtr message;
  std::vector<std::string> keys;
  // Holds own keys only. relayRequiredKeys skips "type", "messageId" and "timestamp", so naming
  // one of those here would make the comparison fail.
  std::set<std::string> required;
  // False means that reading without an id must end in the TypeError that expectRelayRoundTrips
  // looks for. True means that the reader makes an id of its own.
  bool idOptional;
};

// Finds the required keys by experiment: it drops one key, reads what is left, and counts a
// refusal as "required". Only keys present in the map are tried, which is why the table rows set
// optional keys too. For a BellwakeHeadDocument map with "ownerPeerId" and "path", both single
// removals are refused and both names come back; for a full DirectoryBrowse map none is, and the
// set is empty.
std::set<std::string> relayRequiredKeys(const ValueMap& map) {
  std::set<std::string> required;
  for (const auto& [k, v] : map) {
    // The envelope is not part of the answer. The id has its own check against idOptional in
    // expectRelayRoundTrips, and a missing timestamp is not tried here.
    if (k == "type" || k == "messageId" || k == "timestamp") continue;
    try {
      // The other keys stay in place, so a refusal can be put down to this one key. Each round
      // starts again from the full map; removals do not add up.
      P2PIsolateMessage::fromJson(Value(map).without(k).asMap());
    } catch (const Error&) {
      // The kind of error is not looked at, so the result says that the reader refuses, not why.
      // An exception that is not an Error would leave the function and fail the test.
      required.insert(k);
    }
  }
  return required;
}

// Builds the full expected key list by putting the three envelope keys before a type's own keys.
// relayKeys({"success"}) gives type, messageId, timestamp, success, and relayKeys({}) gives the
// envelope alone. The result is compared as a vector, so the own keys have to be passed in the
// order in which the message writes them.
std::vector<std::string> relayKeys(std::initializer_list<const char*> own) {
  std::vector<std::string> out{"type", "messageId", "timestamp"};
  for (const char* k : own) out.emplace_back(k);
  return out;
}

// Writes each message, reads the map back, writes the result again, and then tries damaged copies
// of the first map. The loop must be the one whose clock stamped the messages, and that clock must
// not move between building the table and this call, because timestamps are compared with the
// loop's present time for exact equality.
void expectRelayRoundTrips(const std::vector<RelayCatalogueCase>& cases, const EventLoop& loop) {
  for (const RelayCatalogueCase& c : cases) {
    // Added to the failure texts, since the same checks run for a whole table and would not
    // otherwise tell which message failed.
    const std::string type(c.message->messageType());
    // Written once and then used as the base for the later steps, so that they all work with the
    // same id and timestamp.
    const ValueMap map = c.message->toJson();
    // A vector comparison, so a key in the wrong place fails just as a missing or surplus one
    // does.
    EXPECT_EQ(map.keys(), c.keys) << type;
    EXPECT_EQ(map.find("type")->asText(), type);
    // The time of building, in the catalogue's form.
    EXPECT_EQ(map.find("timestamp")->asText(), loop.wallNow().toLocal().toIso8601String()) << type;
    const P2PMessagePtr read = P2PIsolateMessage::fromJson(map);
    // typeid reports the dynamic class only when given an object of a polymorphic class. Comparing
    // typeid of the two pointers would compare the pointer types instead, which tell nothing about
    // the messages behind them.
    const P2PIsolateMessage& readMessage = *read;
    const P2PIsolateMessage& sentMessage = *c.message;
    // Several answers have the same two own keys, "success" and "error", so matching keys would
    // not prove that the reader built the right class.
    EXPECT_EQ(typeid(readMessage), typeid(sentMessage)) << type;
    EXPECT_EQ(read->messageId(), c.message->messageId()) << type;
    // The timestamp is taken out on both sides, so this comparison makes no statement about
    // whether a message that was read keeps the sender's time. The id stays in and has to survive.
    EXPECT_EQ(Value(read->toJson()).without("timestamp"), Value(map).without("timestamp")) << type;
    EXPECT_EQ(relayRequiredKeys(map), c.required) << type;

    // Stays true unless one of the two reads below throws a TypeError, and is then compared with
    // the table's flag.
    bool readWithoutId = true;
    try {
      // A reader that does without the id must make a new one. Getting the old id back would mean
      // that it came from somewhere other than the map.
      const P2PMessagePtr fresh = P2PIsolateMessage::fromJson(Value(map).without("messageId").asMap());
      EXPECT_NE(fresh->messageId(), c.message->messageId()) << type << ": a fresh id";
      // A null id has to count as no id. This is reached only when the read without the key went
      // through; for a type that insists on its id, the line above has already thrown.
      const P2PMessagePtr nulled = P2PIsolateMessage::fromJson(Value(map).with("messageId", Value()).asMap());
      EXPECT_NE(nulled->messageId(), c.message->messageId()) << type << ": a fresh id for null";
    } catch (const TypeError& e) {
      // Only a TypeError counts as "the id is required"; another kind of error leaves the function
      // and fails the test. The text is compared too, so a TypeError about some other key cannot
      // pass for this one.
      readWithoutId = false;
      EXPECT_EQ(e.toString(), "messageId must be String, got null") << type;
    }
    EXPECT_EQ(readWithoutId, c.idOptional) << type;
    // An id that is not text is refused by every reader.
    EXPECT_THROW(P2PIsolateMessage::fromJson(Value(map).with("messageId", 7).asMap()), TypeError) << type;
  }
}

// Turns a refusal into false, for the tables that only ask whether a map is accepted. The message
// that was read is thrown away, and so is the reason for a refusal.
bool relayReads(const ValueMap& map) {
  try {
    P2PIsolateMessage::fromJson(map);
    return true;
  } catch (const Error&) {
    return false;
  }
}

template <class M>
std::shared_ptr<const M> relayRead(const ValueMap& map) {
  // The cast gives null when the map was read as another class. A refusal by fromJson is not
  // caught here and ends the calling test.
  auto read = std::dynamic_pointer_cast<const M>(P2PIsolateMessage::fromJson(map));
  // EXPECT records the failure but does not stop, so after a mismatch the null pointer is still
  // returned to the caller.
  EXPECT_TRUE(read) << "not read as " << M::kType;
  return read;
}

// ---- the mailbox family ----

TEST(BellwakeMailboxCatalogue, EachTypeRoundTripsWithItsKeysInOrder) {
  // The loop comes before the messages, and the same one is handed to expectRelayRoundTrips, which
  // compares the timestamps with its clock.
  auto loop = p2pCatalogueLoop();
  // An entry for the mailbox list. It carries a null among its values, so the round trip covers a
  // null inside a nested map and not only at the top level.
  const ValueMap summary = mapOf({{"folderPath", "inbox"},
                                  {"type", "private"},
                                  {"messageCount", 2},
                                  {"createdAt", 1767225600000},
                                  {"maxMessages", 100},
                                  {"retentionDays", 7},
                                  {"retentionCount", Value()}});
  // The time needs more than 32 bits, whose largest signed value is 2147483647, and its last three
  // digits would be lost if it were cut to whole seconds. Either change would show as an unequal
  // entry after reading.
  const BellwakeACLEntry entry{.peerId = "12D3KooWB", .accessMode = "readWrite", .grantedAtMs = 1767225600123};
  // Used for both the create and the update command, which have to write the same five keys in the
  // same order and require the same two of them.
  const BellwakeMailboxLimitsKeys limits{.folderPath = "shared/notes",
                                         .mailboxType = "Shared",
                                         .maxMessages = 50,
                                         .retentionDays = 3,
                                         .retentionCount = 10};
  // Used by the delete, info and access list commands, which name a mailbox by folder and type and
  // carry nothing else.
  const BellwakeMailboxAddressKeys address{.folderPath = "shared/notes", .mailboxType = "shared"};
  // Used by the five plain answers (created, deleted, config updated, access granted, access
  // revoked). They differ in class and type only.
  const BellwakeDoneKeys done{.success = false, .error = "MailboxManagementError: refused"};
  const auto limitKeys = relayKeys({"folderPath", "mailboxType", "maxMessages", "retentionDays", "retentionCount"});
  const auto doneKeys = relayKeys({"success", "error"});
  // Each row gives the message, its full key list, its required own keys and whether the id may be
  // missing, in the field order of RelayCatalogueCase. Only five rows allow a missing id:
  // mark-delivered, its answer, delete messages, expunge and its answer. Similar types can still
  // differ in what they require: "mailboxes" may be missing from a mailbox list while "entries"
  // may not be missing from an access list, and a received message needs the "priority" that a
  // send command can leave out.
  const std::vector<RelayCatalogueCase> cases = {
      {std::make_shared<BellwakeSendMessageCommand>(BellwakeSendMessageKeys{.recipientPeerId = "12D3KooWA",
                                                                            .payload = Value("aGk="),
                                                                            .folderPath = "wallet/payment-results",
                                                                            .priority = 2,
                                                                            .persistent = true}),
       relayKeys({"recipientPeerId", "payload", "folderPath", "priority", "persistent"}),
       {"recipientPeerId", "payload"},
       false},
      {std::make_shared<BellwakeRetrieveMessagesCommand>(BellwakeRetrieveMessagesKeys{.folderPath = "inbox",
                                                                                      .maxMessages = 10,
                                                                                      .targetPeerId = "12D3KooWA",
                                                                                      .fromSequence = 1,
                                                                                      .fromServerPeerId = "12D3KooWS"}),
       relayKeys({"folderPath", "maxMessages", "targetPeerId", "fromSequence", "fromServerPeerId"}),
       {},
       false},
      {std::make_shared<BellwakeMarkDeliveredCommand>(
           BellwakeMarkDeliveredKeys{.bellwakeMessageIds = {"m1", "m2"}, .folderPath = "inbox"}),
       relayKeys({"bellwakeMessageIds", "folderPath"}),
       {"bellwakeMessageIds"},
       true},
      {std::make_shared<BellwakeMarkDeliveredResponse>(
           BellwakeMarkDeliveredResponseKeys{.success = false, .updatedCount = 0, .error = "refused"}),
       relayKeys({"success", "updatedCount", "error"}),
       {"success", "updatedCount"},
       true},
      {std::make_shared<BellwakeDeleteMessagesCommand>(BellwakeDeleteMessagesKeys{.bellwakeMessageIds = {"m1"}}),
       relayKeys({"bellwakeMessageIds"}),
       {"bellwakeMessageIds"},
       true},
      {std::make_shared<BellwakeExpungeCommand>(BellwakeExpungeKeys{.folderPath = "inbox"}), relayKeys({"folderPath"}),
       {},
       true},
      {std::make_shared<BellwakeExpungeResponse>(
           BellwakeExpungeResponseKeys{.success = true, .deletedCount = 4, .error = "e"}),
       relayKeys({"success", "deletedCount", "error"}),
       {"success", "deletedCount"},
       true},
      {std::make_shared<BellwakeClaimMessageCommand>(
           BellwakeClaimMessageKeys{.targetPeerId = "12D3KooWA", .folderPath = "claims/one"}),
       relayKeys({"targetPeerId", "folderPath"}),
       {"targetPeerId", "folderPath"},
       false},
      {std::make_shared<BellwakeClaimMessageResponse>(BellwakeClaimMessageResponseKeys{
           .success = false, .payload = Value("aGk="), .senderPeerId = "12D3KooWA", .status = 403, .error = "e"}),
       relayKeys({"success", "payload", "senderPeerId", "status", "error"}),
       {"success"},
       false},
      {std::make_shared<BellwakeMessageReceivedEvent>(BellwakeMessageReceivedKeys{.bellwakeMessageId = "m1",
                                                                                  .senderPeerId = "12D3KooWA",
                                                                                  .payload = Value("aGk="),
                                                                                  .folderPath = "inbox",
                                                                                  .priority = 3,
                                                                                  .sequenceNumber = 9}),
       relayKeys({"bellwakeMessageId", "senderPeerId", "payload", "folderPath", "priority", "sequenceNumber"}),
       {"bellwakeMessageId", "senderPeerId", "payload", "priority"},
       false},
      {std::make_shared<BellwakeStatusEvent>(
           BellwakeStatusKeys{.status = "refused", .message = "Access denied", .code = 403}),
       relayKeys({"status", "message", "code"}),
       {"status"},
       false},
      {std::make_shared<BellwakeCreateMailboxCommand>(limits), limitKeys, {"folderPath", "mailboxType"}, false},
      {std::make_shared<BellwakeMailboxCreatedResponse>(done), doneKeys, {"success"}, false},
      {std::make_shared<BellwakeDeleteMailboxCommand>(address), relayKeys({"folderPath", "mailboxType"}),
       {"folderPath", "mailboxType"},
       false},
      {std::make_shared<BellwakeMailboxDeletedResponse>(done), doneKeys, {"success"}, false},
      {std::make_shared<BellwakeListMailboxesCommand>(), relayKeys({}), {}, false},
      {std::make_shared<BellwakeMailboxListResponse>(
           BellwakeMailboxListKeys{.success = true, .mailboxes = {summary}, .error = "e"}),
       relayKeys({"success", "mailboxes", "error"}),
       {"success"},
       false},
      {std::make_shared<BellwakeGetMailboxInfoCommand>(address), relayKeys({"folderPath", "mailboxType"}),
       {"folderPath", "mailboxType"},
       false},
      {std::make_shared<BellwakeMailboxInfoResponse>(
           BellwakeMailboxInfoKeys{.success = true, .mailboxType = "shared", .messageCount = 5, .error = "e"}),
       relayKeys({"success", "mailboxType", "messageCount", "error"}),
       {"success"},
       false},
      {std::make_shared<BellwakeUpdateMailboxConfigCommand>(limits), limitKeys, {"folderPath", "mailboxType"}, false},
      {std::make_shared<BellwakeMailboxConfigUpdatedResponse>(done), doneKeys, {"success"}, false},
      {std::make_shared<BellwakeGrantAccessCommand>(BellwakeGrantAccessKeys{.folderPath = "shared/notes",
                                                                            .mailboxType = "shared",
                                                                            .targetPeerId = "12D3KooWB",
                                                                            .accessMode = "ReadWrite"}),
       relayKeys({"folderPath", "mailboxType", "targetPeerId", "accessMode"}),
       {"folderPath", "mailboxType", "targetPeerId", "accessMode"},
       false},
      {std::make_shared<BellwakeAccessGrantedResponse>(done), doneKeys, {"success"}, false},
      {std::make_shared<BellwakeRevokeAccessCommand>(BellwakeRevokeAccessKeys{
           .folderPath = "shared/notes", .mailboxType = "shared", .targetPeerId = "12D3KooWB"}),
       relayKeys({"folderPath", "mailboxType", "targetPeerId"}),
       {"folderPath", "mailboxType", "targetPeerId"},
       false},
      {std::make_shared<BellwakeAccessRevokedResponse>(done), doneKeys, {"success"}, false},
      {std::make_shared<BellwakeListAccessCommand>(address), relayKeys({"folderPath", "mailboxType"}),
       {"folderPath", "mailboxType"},
       false},
      {std::make_shared<BellwakeAccessListResponse>(
           BellwakeAccessListKeys{.success = true, .entries = {entry}, .error = "e"}),
       relayKeys({"success", "entries", "error"}),
       {"success", "entries"},
       false},
  };
  // Checks the rows one by one, so their order in the table does not matter.
  expectRelayRoundTrips(cases, *loop);
  // Every type of the family is in the table above, each once.
  std::set<std::string> covered;
  // The set drops repeats. If one type stood in two of the 27 rows, 26 names would be left and the
  // count below would fail. A new mailbox type needs a row here, a higher count, and its name in
  // the list that BothFamiliesAreRegisteredWithTheCatalogue compares.
  for (const RelayCatalogueCase& c : cases) covered.insert(std::string(c.message->messageType()));
  EXPECT_EQ(covered.size(), 27u);
}

// Starts mostly from maps or messages with little in them, where the round trip above uses full
// ones, and so shows what a reader fills in, what a writer leaves out and what is refused.
TEST(BellwakeMailboxCatalogue, DefaultsNullsAndRefusals) {
  auto loop = p2pCatalogueLoop();
  // Send: priority 1 and persistent false by default, written again.
  const auto send = relayRead<BellwakeSendMessageCommand>(
      mapOf({{"type", "BellwakeSendMessage"}, {"messageId", "1"}, {"recipientPeerId", "p"}, {"payload", "aGk="}}));
  // Stops the test on null, since the lines below dereference the pointer.
  ASSERT_TRUE(send);
  EXPECT_EQ(send->priority, 1);
  EXPECT_FALSE(send->persistent);
  EXPECT_FALSE(send->folderPath);
  // A default does not stay invisible: once the message is written again, the key is there with
  // its value, and the next reader sees 1 instead of a missing key.
  EXPECT_EQ(Value(send->toJson())["priority"], Value(1));
  EXPECT_EQ(Value(send->toJson())["persistent"], Value(false));
  // The folder has no default. It was missing from the map that was read, yet it is written as a
  // key with null, so reading and writing again can add keys.
  EXPECT_TRUE(send->toJson().find("folderPath")->isNull());

  // Retrieve with a folder alone: the other four written as null and read
  // back as none, with the same id.
  const BellwakeRetrieveMessagesCommand retrieve(BellwakeRetrieveMessagesKeys{.folderPath = "bsv/tx-status"}, "7_7");
  const ValueMap retrieveMap = retrieve.toJson();
  // A key that is missing and a key that holds null are different results here, and null is the
  // one wanted. The ASSERT also keeps find from being dereferenced for a key that is not there.
  for (const char* key : {"maxMessages", "targetPeerId", "fromSequence", "fromServerPeerId"}) {
    ASSERT_TRUE(retrieveMap.contains(key)) << key;
    EXPECT_TRUE(retrieveMap.find(key)->isNull()) << key;
  }
  const auto retrieveRead = relayRead<BellwakeRetrieveMessagesCommand>(retrieveMap);
  // The id given as the second constructor argument is written to the map and comes back
  // unchanged. Messages built without that argument get an id made for them.
  EXPECT_EQ(retrieveRead->messageId(), "7_7");
  EXPECT_EQ(retrieveRead->folderPath, "bsv/tx-status");
  // Tests presence, not value: an optional holding 0 would count as set and fail, so a reader that
  // turned null into 0 would be noticed.
  EXPECT_FALSE(retrieveRead->maxMessages || retrieveRead->targetPeerId || retrieveRead->fromSequence ||
               retrieveRead->fromServerPeerId);

  // The status event: "code" only when set.
  const ValueMap sent = BellwakeStatusEvent(BellwakeStatusKeys{.status = "sent", .message = "Message sent: m"}).toJson();
  // The whole key list is compared because "code" has to be gone altogether. A null in its place,
  // as the claim answer below writes for its unset keys, would fail.
  EXPECT_EQ(sent.keys(), relayKeys({"status", "message"}));
  const ValueMap refused =
      BellwakeStatusEvent(BellwakeStatusKeys{.status = "refused", .message = "no", .code = 403}).toJson();
  EXPECT_EQ(Value(refused)["code"], Value(403));

  // A claim with nothing left: every optional key present and null.
  const ValueMap nothing = BellwakeClaimMessageResponse(BellwakeClaimMessageResponseKeys{.success = true}).toJson();
  EXPECT_EQ(nothing.keys(), relayKeys({"success", "payload", "senderPeerId", "status", "error"}));
  // The key list was compared just above; this adds that the four keys hold null and not some
  // default such as 0 for "status".
  for (const char* key : {"payload", "senderPeerId", "status", "error"}) {
    EXPECT_TRUE(nothing.find(key)->isNull()) << key;
  }
  EXPECT_EQ(Value(nothing)["success"], Value(true));

  // The mailbox list: none gives an empty list.
  const auto list = relayRead<BellwakeMailboxListResponse>(
      mapOf({{"type", "BellwakeMailboxList"}, {"messageId", "1"}, {"success", true}}));
  // A missing "mailboxes" is read as an empty list and, as the next check shows, written again as
  // an empty list, neither null nor left out.
  EXPECT_TRUE(list->mailboxes.empty());
  EXPECT_EQ(Value(list->toJson())["mailboxes"], Value::emptyList());

  // Access list entries: exactly three keys, read back equal.
  const BellwakeACLEntry entry{.peerId = "12D3KooWB", .accessMode = "writeOnly", .grantedAtMs = 5};
  const ValueMap acl = BellwakeAccessListResponse(BellwakeAccessListKeys{.success = true, .entries = {entry}}).toJson();
  // Looks at the nested entry itself, where order counts as it does at the top level.
  EXPECT_EQ(Value(acl)["entries"].at(0).asMap().keys(), (std::vector<std::string>{"peerId", "accessMode", "grantedAtMs"}));
  const auto aclRead = relayRead<BellwakeAccessListResponse>(acl);
  ASSERT_EQ(aclRead->entries.size(), 1u);
  EXPECT_EQ(aclRead->entries[0], entry);
  // The same round trip on the entry alone, without a message around it, so a failure here points
  // to the entry's own reader or writer.
  EXPECT_EQ(BellwakeACLEntry::fromJson(entry.toJson()), entry);
  // "grantedAtMs" is the one key left out, and it has no default: the entry is refused instead of
  // being given a time of 0.
  EXPECT_THROW(BellwakeACLEntry::fromJson(mapOf({{"peerId", "p"}, {"accessMode", "readOnly"}})), TypeError);

  // Types and modes travel in the letter case they came in.
  const auto grant = relayRead<BellwakeGrantAccessCommand>(mapOf({{"type", "BellwakeGrantAccess"},
                                                                  {"messageId", "1"},
                                                                  {"folderPath", "f"},
                                                                  {"mailboxType", "CLAIM"},
                                                                  {"targetPeerId", "not a peer"},
                                                                  {"accessMode", "ReadWrite"}}));
  // The reader neither lowers the case nor checks that the target looks like a peer id. Code that
  // acts on such a message gets the texts as they were sent and has to do its own matching and
  // checking.
  EXPECT_EQ(grant->mailboxType, "CLAIM");
  EXPECT_EQ(grant->accessMode, "ReadWrite");
  EXPECT_EQ(grant->targetPeerId, "not a peer");

  // The name describes the map and is printed when the outcome is not the expected one; reads is
  // what relayReads must return for it.
  struct Case {
    const char* name;
    ValueMap map;
    bool reads;
  };
  // The base for the first three rows, which change one key at a time in a copy. Its payload is
  // plain text that is no base64, and since the unchanged map must read, the reader is shown to
  // ask for a text without decoding it.
  const ValueMap send4 = mapOf({{"type", "BellwakeSendMessage"},
                                {"messageId", "1"},
                                {"recipientPeerId", "p"},
                                {"payload", "not base64 at all"},
                                {"priority", 4}});
  // A refused row has one thing wrong, so the refusal can be traced to it. Maps of types that need
  // an id therefore carry "messageId", except where the missing id is the point, as in the mailbox
  // list command. The priority rows show the line that readers draw: the number 4 has the right
  // kind and travels, while the text "1" has the wrong kind and is not converted.
  const Case cases[] = {
      {"a priority outside 0 to 3 travels", send4, true},
      {"a text priority", Value(send4).with("priority", "1").asMap(), false},
      {"a payload that is not text", Value(send4).with("payload", Value(Bytes{1, 2})).asMap(), false},
      {"an expunge without id", mapOf({{"type", "BellwakeExpunge"}}), true},
      {"a mailbox list command without id", mapOf({{"type", "BellwakeListMailboxes"}}), false},
      {"a mark-delivered with a number among the ids",
       mapOf({{"type", "BellwakeMarkDelivered"}, {"bellwakeMessageIds", Value::list({Value("m"), Value(3)})}}), false},
      {"a mark-delivered without ids", mapOf({{"type", "BellwakeMarkDelivered"}}), false},
      {"a mark-delivered answer without a count", mapOf({{"type", "BellwakeMarkDeliveredResponse"}, {"success", true}}),
       false},
      {"mailboxes holding a text",
       mapOf({{"type", "BellwakeMailboxList"}, {"messageId", "1"}, {"success", true}, {"mailboxes", textList({"x"})}}),
       false},
      {"mailboxes being a text",
       mapOf({{"type", "BellwakeMailboxList"}, {"messageId", "1"}, {"success", true}, {"mailboxes", "x"}}), false},
      {"an access entry that is not an object",
       mapOf({{"type", "BellwakeAccessList"}, {"messageId", "1"}, {"success", true}, {"entries", textList({"x"})}}),
       false},
      {"an access list without entries", mapOf({{"type", "BellwakeAccessList"}, {"messageId", "1"}, {"success", true}}),
       false},
      {"a received message without priority",
       mapOf({{"type", "BellwakeMessageReceived"},
              {"messageId", "1"},
              {"bellwakeMessageId", "m"},
              {"senderPeerId", "p"},
              {"payload", "aGk="}}),
       false},
      {"the claim answer under its class name",
       mapOf({{"type", "BellwakeClaimMessageResponse"}, {"messageId", "1"}, {"success", true}}), false},
      {"the claim answer under its type", mapOf({{"type", "BellwakeClaimMessageResult"}, {"messageId", "1"}, {"success", true}}),
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(relayReads(c.map), c.reads) << c.name;
  // The rows above have already shown that this name is refused; this pins the wording. The class
  // is called BellwakeClaimMessageResponse but its type is "BellwakeClaimMessageResult", so the
  // class name is unknown to the catalogue. The map also lacks "success", yet the error speaks of
  // the type, so the type is looked up before the keys are read.
  try {
    P2PIsolateMessage::fromJson(mapOf({{"type", "BellwakeClaimMessageResponse"}, {"messageId", "1"}}));
  } catch (const Error& e) {
    EXPECT_EQ(e.toString(), "Invalid argument(s): Unknown message type: BellwakeClaimMessageResponse");
  }
}

// These texts are compared as literals because the value, not the constant's name, is what a
// receiver sees. Changing one changes what other code has to match.
TEST(BellwakeMailboxCatalogue, StatusValuesAreTheFamilysOwn) {
  EXPECT_EQ(bellwake_status::kInitialized, "initialized");
  EXPECT_EQ(bellwake_status::kStarted, "started");
  EXPECT_EQ(bellwake_status::kSent, "sent");
  EXPECT_EQ(bellwake_status::kError, "error");
  EXPECT_EQ(bellwake_status::kRetrieved, "retrieved");
  EXPECT_EQ(bellwake_status::kUnreachable, "unreachable");
  EXPECT_EQ(bellwake_status::kRefused, "refused");
}

// ---- the store family ----

TEST(BellwakeStoreCatalogue, EachTypeRoundTripsWithItsKeysInOrder) {
  // As in the mailbox test, one loop serves both the building of the messages and the check of
  // their timestamps.
  auto loop = p2pCatalogueLoop();
  // A directory entry with two nulls among its values, so nested nulls pass through the browse
  // answer's round trip.
  const ValueMap directoryEntry = mapOf({{"peerId", "12D3KooWA"},
                                         {"displayName", "Ann"},
                                         {"bio", Value()},
                                         {"avatarHash", Value()},
                                         {"listedAt", 1},
                                         {"updatedAt", 2}});
  // Serves twice: directly in the list of the feed entries answer, and one level deeper in the
  // batch answer, inside a list inside a map keyed by feed.
  const ValueMap feedEntry = mapOf({{"sequence", 1},
                                    {"entryType", "note"},
                                    {"contentBase64", "aGk="},
                                    {"contentHash", ""},
                                    {"createdAt", 0}});
  // The rows have the same layout as in the mailbox table, but here all of them let the id be
  // missing. What is required follows the single type: own documents deleted needs only "listed"
  // and fills in its two lists, while the browse answer insists on "entries" but not on
  // "totalCount".
  const std::vector<RelayCatalogueCase> cases = {
      {std::make_shared<BellwakeGetDocumentCommand>(
           BellwakeGetDocumentKeys{.ownerPeerId = "12D3KooWA", .path = "profile", .ifNoneMatch = "e1"}),
       relayKeys({"ownerPeerId", "path", "ifNoneMatch"}),
       {"ownerPeerId", "path"},
       true},
      {std::make_shared<BellwakeDocumentResponseEvent>(BellwakeDocumentResponseKeys{.status = 200,
                                                                                    .etag = "e1",
                                                                                    .contentType = "application/json",
                                                                                    .lastModified = 17,
                                                                                    .contentBase64 = Value("e30=")}),
       relayKeys({"status", "etag", "contentType", "lastModified", "contentBase64"}),
       {"status"},
       true},
      {std::make_shared<BellwakeHeadDocumentCommand>(
           BellwakeDocumentAddressKeys{.ownerPeerId = "12D3KooWA", .path = "profile"}),
       relayKeys({"ownerPeerId", "path"}),
       {"ownerPeerId", "path"},
       true},
      {std::make_shared<BellwakeDocumentMetadataEvent>(BellwakeDocumentMetadataKeys{
           .etag = "e1", .contentType = "text/plain", .lastModified = 17, .contentLength = 2}),
       relayKeys({"etag", "contentType", "lastModified", "contentLength"}),
       {"etag", "contentType", "lastModified", "contentLength"},
       true},
      {std::make_shared<BellwakePutDocumentCommand>(BellwakePutDocumentKeys{.path = "profile",
                                                                            .contentBase64 = Value("e30="),
                                                                            .contentType = "application/json",
                                                                            .ifMatch = "e0",
                                                                            .visibility = "public"}),
       relayKeys({"path", "contentBase64", "contentType", "ifMatch", "visibility"}),
       {"path", "contentBase64", "contentType"},
       true},
      {std::make_shared<BellwakeDocumentPutResponseEvent>(
           BellwakeDocumentPutResponseKeys{.status = 201, .etag = "e1", .lastModified = 17, .created = true}),
       relayKeys({"status", "etag", "lastModified", "created"}),
       {"status", "created"},
       true},
      {std::make_shared<BellwakeDeleteDocumentCommand>(BellwakeDocumentPathKeys{.path = "profile"}), relayKeys({"path"}),
       {"path"},
       true},
      {std::make_shared<BellwakeDocumentDeletedEvent>(BellwakeDocumentDeletedKeys{.deleted = true}),
       relayKeys({"deleted"}),
       {"deleted"},
       true},
      {std::make_shared<BellwakeSetDocumentVisibilityCommand>(
           BellwakeSetDocumentVisibilityKeys{.path = "profile", .visibility = "shared"}),
       relayKeys({"path", "visibility"}),
       {"path", "visibility"},
       true},
      {std::make_shared<BellwakeDocumentVisibilityEvent>(
           BellwakeDocumentVisibilityKeys{.status = 200, .visibility = "shared"}),
       relayKeys({"status", "visibility"}),
       {"status"},
       true},
      {std::make_shared<BellwakeDeleteOwnDocumentsCommand>(), relayKeys({}), {}, true},
      {std::make_shared<BellwakeOwnDocumentsDeletedEvent>(
           BellwakeOwnDocumentsDeletedKeys{.listed = true, .deleted = {"a", "b"}, .failed = {"c"}}),
       relayKeys({"listed", "deleted", "failed"}),
       {"listed"},
       true},
      {std::make_shared<DirectoryJoinCommand>(
           DirectoryJoinKeys{.displayName = "Ann", .bio = "hi", .extras = mapOf({{"lang", "en"}})}),
       relayKeys({"displayName", "bio", "extras"}),
       {"displayName"},
       true},
      {std::make_shared<DirectoryJoinResponseEvent>(DirectoryJoinResponseKeys{.success = false, .error = "e"}),
       relayKeys({"success", "error"}),
       {"success"},
       true},
      {std::make_shared<DirectoryLeaveCommand>(), relayKeys({}), {}, true},
      {std::make_shared<DirectoryLeaveResponseEvent>(DirectoryLeaveResponseKeys{.success = true}),
       relayKeys({"success"}),
       {"success"},
       true},
      {std::make_shared<DirectoryBrowseCommand>(DirectoryBrowseKeys{.limit = 5, .cursor = "c1", .search = "ann"}),
       relayKeys({"limit", "cursor", "search"}),
       {},
       true},
      {std::make_shared<DirectoryBrowseResponseEvent>(DirectoryBrowseResponseKeys{
           .success = true, .entries = {directoryEntry}, .totalCount = 9, .nextCursor = "c2", .error = "e"}),
       relayKeys({"success", "entries", "totalCount", "nextCursor", "error"}),
       {"success", "entries"},
       true},
      {std::make_shared<BellwakeCreateFeedCommand>(BellwakeCreateFeedKeys{
           .path = "notes", .title = "Notes", .description = "mine", .collaborative = true}),
       relayKeys({"path", "title", "description", "collaborative"}),
       {"path", "title"},
       true},
      {std::make_shared<BellwakeFeedCreatedEvent>(
           BellwakeFeedCreatedKeys{.success = true, .path = "notes", .currentSequence = 0, .error = "e"}),
       relayKeys({"success", "path", "currentSequence", "error"}),
       {"success"},
       true},
      {std::make_shared<BellwakeAppendFeedEntryCommand>(BellwakeAppendFeedEntryKeys{
           .path = "notes", .contentBase64 = Value("aGk="), .entryType = "note", .ownerPeerId = "12D3KooWA"}),
       relayKeys({"path", "contentBase64", "entryType", "ownerPeerId"}),
       {"path", "contentBase64"},
       true},
      {std::make_shared<BellwakeFeedEntryAppendedEvent>(
           BellwakeFeedEntryAppendedKeys{.success = true, .sequence = 3, .etag = "e3", .error = "e"}),
       relayKeys({"success", "sequence", "etag", "error"}),
       {"success"},
       true},
      {std::make_shared<BellwakeGetFeedEntriesCommand>(BellwakeGetFeedEntriesKeys{.ownerPeerId = "12D3KooWA",
                                                                                  .path = "notes",
                                                                                  .fromSequence = 1,
                                                                                  .toSequence = 9,
                                                                                  .limit = 5,
                                                                                  .entryType = "note"}),
       relayKeys({"ownerPeerId", "path", "fromSequence", "toSequence", "limit", "entryType"}),
       {"ownerPeerId", "path"},
       true},
      {std::make_shared<BellwakeFeedEntriesResponseEvent>(BellwakeFeedEntriesResponseKeys{
           .status = 200, .entries = {feedEntry}, .hasMore = true, .nextSequence = 2}),
       relayKeys({"status", "entries", "hasMore", "nextSequence"}),
       {"status", "entries", "hasMore"},
       true},
      {std::make_shared<BellwakeBatchGetFeedEntriesCommand>(
           BellwakeBatchGetFeedEntriesKeys{.queries = {mapOf({{"ownerPeerId", "12D3KooWA"}, {"path", "notes"}})}}),
       relayKeys({"queries"}),
       {"queries"},
       true},
      {std::make_shared<BellwakeBatchFeedEntriesResponseEvent>(BellwakeBatchFeedEntriesResponseKeys{
           .status = 200,
           .feeds = mapOf({{"12D3KooWA/notes",
                            Value::map({{"entries", Value::list({Value(feedEntry)})}, {"hasMore", false}})}})}),
       relayKeys({"status", "feeds"}),
       {"status", "feeds"},
       true},
  };
  expectRelayRoundTrips(cases, *loop);
  // Counts distinct types as the mailbox test does: one of the 26 used twice would leave 25.
  std::set<std::string> covered;
  for (const RelayCatalogueCase& c : cases) covered.insert(std::string(c.message->messageType()));
  EXPECT_EQ(covered.size(), 26u);
}

// Maps in this test mostly come without "messageId", which the readers of this family do not need,
// so a missing id is never the cause of a refusal here.
TEST(BellwakeStoreCatalogue, DefaultsOmissionsAndRefusals) {
  auto loop = p2pCatalogueLoop();
  // A failed document read: exactly the envelope and the status, read back
  // with everything else none.
  const ValueMap failedRead = BellwakeDocumentResponseEvent(BellwakeDocumentResponseKeys{.status = 500}).toJson();
  // Unset keys are left out of this event, where the retrieve command writes them as null. Its
  // reader therefore has to take a missing key as none, which the lines below check.
  EXPECT_EQ(failedRead.keys(), relayKeys({"status"}));
  const auto readBack = relayRead<BellwakeDocumentResponseEvent>(failedRead);
  EXPECT_EQ(readBack->status, 500);
  EXPECT_FALSE(readBack->etag || readBack->contentType || readBack->lastModified);
  // The content is held as a Value and not as an optional, so its absence shows as a null Value
  // and needs a check of its own.
  EXPECT_TRUE(readBack->contentBase64.isNull());

  // Metadata of a document not found: empty texts and zeros.
  const ValueMap notFound = BellwakeDocumentMetadataEvent().toJson();
  // The envelope is removed first, because the id and the time are not the subject and would not
  // match a fixed map. The four defaults have to be written out: the reader requires all four
  // keys, so leaving them out would make this event unreadable.
  EXPECT_EQ(Value(notFound).without("type").without("messageId").without("timestamp"),
            Value::map({{"etag", ""}, {"contentType", ""}, {"lastModified", 0}, {"contentLength", 0}}));

  // Browse: limit 20 by default; neither cursor nor search written.
  const auto browse = relayRead<DirectoryBrowseCommand>(mapOf({{"type", "DirectoryBrowse"}}));
  // The limit was not in the map, so 20 comes from the reader. The next check shows that a command
  // built without arguments writes "limit" too, while the unset cursor and search are left out.
  EXPECT_EQ(browse->limit, 20);
  EXPECT_EQ(DirectoryBrowseCommand().toJson().keys(), relayKeys({"limit"}));
  const auto page =
      relayRead<DirectoryBrowseResponseEvent>(mapOf({{"type", "DirectoryBrowseResponse"}, {"success", true}, {"entries", Value::emptyList()}}));
  // The total is filled in with 0, but the empty "entries" list had to be given: without it the
  // page is refused, as a row further down shows.
  EXPECT_EQ(page->totalCount, 0);

  // A feed without description and collaborative flag: "" and false, both
  // written again.
  const auto feed = relayRead<BellwakeCreateFeedCommand>(
      mapOf({{"type", "BellwakeCreateFeed"}, {"path", "notes"}, {"title", "Notes"}}));
  EXPECT_EQ(feed->description, "");
  EXPECT_FALSE(feed->collaborative);
  // Built from a map with only "path" and "title", the message writes four own keys, so the two
  // defaults become explicit for the next reader.
  EXPECT_EQ(feed->toJson().keys(), relayKeys({"path", "title", "description", "collaborative"}));

  // Own documents not listed: two empty lists.
  const auto own =
      relayRead<BellwakeOwnDocumentsDeletedEvent>(mapOf({{"type", "BellwakeOwnDocumentsDeleted"}, {"listed", false}}));
  // With "listed" false the map has neither list, and the reader gives empty ones instead of
  // refusing.
  EXPECT_TRUE(own->deleted.empty());
  EXPECT_TRUE(own->failed.empty());

  // A join without bio and extras: only the name.
  EXPECT_EQ(DirectoryJoinCommand(DirectoryJoinKeys{.displayName = "Ann"}).toJson().keys(), relayKeys({"displayName"}));

  // A failed feed read and an append answered 200.
  EXPECT_EQ(BellwakeFeedEntriesResponseEvent(BellwakeFeedEntriesResponseKeys{.status = 500}).toJson().keys(),
            relayKeys({"status", "entries", "hasMore"}));
  // Success is false while the sequence and etag are set, and both are still written: the writer
  // does not drop them because of the flag. Only the unset "error" is left out.
  EXPECT_EQ(BellwakeFeedEntryAppendedEvent(
                BellwakeFeedEntryAppendedKeys{.success = false, .sequence = 4, .etag = "e4"})
                .toJson()
                .keys(),
            relayKeys({"success", "sequence", "etag"}));

  // Used like the table of the mailbox test: relayReads must return reads for the map, and the
  // name is printed if it does not.
  struct Case {
    const char* name;
    ValueMap map;
    bool reads;
  };
  // The refusals come from a missing required key or a value of the wrong kind, nested ones
  // included: a single number in the "deleted" list or among the "queries" refuses the whole
  // message. Content is not judged, so a visibility of "Secret" and an owner of "nobody" are read.
  // As in the mailbox family, the text "200" is not taken for the number 200.
  const Case cases[] = {
      {"metadata without a length",
       mapOf({{"type", "BellwakeDocumentMetadata"}, {"etag", ""}, {"contentType", ""}, {"lastModified", 0}}), false},
      {"a page without entries", mapOf({{"type", "DirectoryBrowseResponse"}, {"success", true}}), false},
      {"a page entry that is not an object",
       mapOf({{"type", "DirectoryBrowseResponse"}, {"success", true}, {"entries", textList({"x"})}}), false},
      {"a text status", mapOf({{"type", "BellwakeDocumentResponse"}, {"status", "200"}}), false},
      {"feeds as a list",
       mapOf({{"type", "BellwakeBatchFeedEntriesResponse"}, {"status", 200}, {"feeds", Value::emptyList()}}), false},
      {"a deleted path that is a number",
       mapOf({{"type", "BellwakeOwnDocumentsDeleted"}, {"listed", true}, {"deleted", Value::list({Value(1)})}}), false},
      {"a query that is not an object",
       mapOf({{"type", "BellwakeBatchGetFeedEntries"}, {"queries", Value::list({Value(1)})}}), false},
      {"any visibility text travels",
       mapOf({{"type", "BellwakeSetDocumentVisibility"}, {"path", "p"}, {"visibility", "Secret"}}), true},
      {"an owner that is no peer id travels",
       mapOf({{"type", "BellwakeHeadDocument"}, {"ownerPeerId", "nobody"}, {"path", "p"}}), true},
      {"extras that are not an object",
       mapOf({{"type", "DirectoryJoin"}, {"displayName", "Ann"}, {"extras", Value::emptyList()}}), false},
      {"a content that is not text", mapOf({{"type", "BellwakePutDocument"},
                                            {"path", "p"},
                                            {"contentBase64", 5},
                                            {"contentType", "text/plain"}}),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(relayReads(c.map), c.reads) << c.name;
}

// ---- both ----

TEST(BellwakeCatalogue, BothFamiliesAreRegisteredWithTheCatalogue) {
  auto loop = p2pCatalogueLoop();
  // 27 mailbox types and 26 store types. A type added to either family changes this number, the
  // count in its round trip test and the list of names below.
  ASSERT_EQ(bellwakeMessageTypes().size(), 53u);
  // Being in this list and being registered are two separate facts: fromJson refuses a type the
  // catalogue does not know, so each listed type is looked up in the table as well.
  for (const P2PMessageType& t : bellwakeMessageTypes()) {
    EXPECT_TRUE(P2PMessageTable::isRegistered(t.type)) << t.type;
  }
  // The names are written out by hand and not taken from the classes' constants. A changed
  // constant would otherwise change both sides of the comparison and go unnoticed.
  const std::set<std::string> expected = {
      "BellwakeSendMessage",        "BellwakeRetrieveMessages",    "BellwakeMarkDelivered",
      "BellwakeMarkDeliveredResponse", "BellwakeDeleteMessages",   "BellwakeExpunge",
      "BellwakeExpungeResponse",    "BellwakeClaimMessage",        "BellwakeClaimMessageResult",
      "BellwakeMessageReceived",    "BellwakeStatus",              "BellwakeCreateMailbox",
      "BellwakeMailboxCreated",     "BellwakeDeleteMailbox",       "BellwakeMailboxDeleted",
      "BellwakeListMailboxes",      "BellwakeMailboxList",         "BellwakeGetMailboxInfo",
      "BellwakeMailboxInfo",        "BellwakeUpdateMailboxConfig", "BellwakeMailboxConfigUpdated",
      "BellwakeGrantAccess",        "BellwakeAccessGranted",       "BellwakeRevokeAccess",
      "BellwakeAccessRevoked",      "BellwakeListAccess",          "BellwakeAccessList",
      "BellwakeGetDocument",        "BellwakeDocumentResponse",    "BellwakeHeadDocument",
      "BellwakeDocumentMetadata",   "BellwakePutDocument",         "BellwakeDocumentPutResponse",
      "BellwakeDeleteDocument",     "BellwakeDocumentDeleted",     "BellwakeSetDocumentVisibility",
      "BellwakeDocumentVisibility", "BellwakeDeleteOwnDocuments",  "BellwakeOwnDocumentsDeleted",
      "DirectoryJoin",              "DirectoryJoinResponse",       "DirectoryLeave",
      "DirectoryLeaveResponse",     "DirectoryBrowse",             "DirectoryBrowseResponse",
      "BellwakeCreateFeed",         "BellwakeFeedCreated",         "BellwakeAppendFeedEntry",
      "BellwakeFeedEntryAppended",  "BellwakeGetFeedEntries",      "BellwakeFeedEntriesResponse",
      "BellwakeBatchGetFeedEntries", "BellwakeBatchFeedEntriesResponse"};
  // Compared as sets, so the order of the list is free. Together with the size of 53 above,
  // equality also rules out a repeated type, since a repeat would leave at most 52 distinct names.
  std::set<std::string> listed;
  for (const P2PMessageType& t : bellwakeMessageTypes()) listed.insert(std::string(t.type));
  EXPECT_EQ(listed, expected);
}

// Payloads and contents must stay out of toString, whose result may end up in places such as log
// lines, but must remain in the map form, which is what a receiver reads.
TEST(BellwakeCatalogue, TextFormsShowNoPayloadOrContent) {
  auto loop = p2pCatalogueLoop();
  // Long and unlike the other values in these messages ("p", "m", "t"), so finding it in a text
  // means that the payload was printed. It consists of letters, digits and "=", which JSON does
  // not need to escape, so the same search also works on the encoded map.
  const std::string secret = "c2IpdfD2SAQrcCyyZHQeXcc1LOK=";
  // The types that hold a payload or content directly under a key of their own. A new type of that
  // kind belongs in this list, or its text form goes unchecked.
  const std::vector<P2PMessagePtr> messages = {
      std::make_shared<BellwakeSendMessageCommand>(
          BellwakeSendMessageKeys{.recipientPeerId = "p", .payload = Value(secret)}),
      std::make_shared<BellwakeMessageReceivedEvent>(
          BellwakeMessageReceivedKeys{.bellwakeMessageId = "m", .senderPeerId = "p", .payload = Value(secret)}),
      std::make_shared<BellwakeClaimMessageResponse>(
          BellwakeClaimMessageResponseKeys{.success = true, .payload = Value(secret)}),
      std::make_shared<BellwakeDocumentResponseEvent>(
          BellwakeDocumentResponseKeys{.status = 200, .contentBase64 = Value(secret)}),
      std::make_shared<BellwakePutDocumentCommand>(
          BellwakePutDocumentKeys{.path = "p", .contentBase64 = Value(secret), .contentType = "t"}),
      std::make_shared<BellwakeAppendFeedEntryCommand>(
          BellwakeAppendFeedEntryKeys{.path = "p", .contentBase64 = Value(secret)}),
  };
  for (const P2PMessagePtr& m : messages) {
    const std::string text = m->toString();
    EXPECT_EQ(text.find(secret), std::string::npos) << m->messageType();
    // The absence of the content alone would also pass for a text that says nothing about it. The
    // marker shows that a payload was there and was hidden, which the final check tells apart from
    // a claim that had none.
    EXPECT_NE(text.find("<redacted>"), std::string::npos) << m->messageType();
    // The map form still carries it.
    EXPECT_NE(jsonEncode(Value(m->toJson())).find(secret), std::string::npos) << m->messageType();
  }
  // A claim with nothing left shows null, not a redaction.
  EXPECT_EQ(BellwakeClaimMessageResponse(BellwakeClaimMessageResponseKeys{.success = true}).toString().find("<redacted>"),
            std::string::npos);
}

}  // namespace
}  // namespace qm::app::p2p_worker
