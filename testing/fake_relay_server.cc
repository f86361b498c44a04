/*
 * Plays a relay server on a loopback host, answering one request frame per stream on five
 * protocols: access, submit, administration, documents and feeds. Each protocol handler starts a
 * coroutine that reads the frame, locks the shared State, applies the request and writes one
 * answer; anything thrown on the way resets the stream instead. Submitted messages land in the
 * same mailboxes that access requests read, claim and expunge, and that administration describes
 * and deletes. The FakeRelayServer members let a test preset answers and refusals, look at what
 * arrived, and publish presence. Times come from the event loop, so the handlers must run on one.
 */
#include "testing/fake_relay_server.h"

#include <set>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/host.h"
#include "platform/value/json.h"
#include "relay/message_sender.h"
#include "relay/access_frame.h"
#include "relay/relay_frame.h"
#include "relay/sf_client.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/host_test_support.h"
#include "platform/value/base64.h"
#include "relay/document_handler.h"
#include "relay/feed_handler.h"
#include "relay/mailbox_manager.h"
#include "relay/presence.h"
#include "relay/store_frame.h"

namespace qm::testing {

// Held by a shared_ptr so that a coroutine waiting on a stream can outlast the server. The owner
// pointer is cleared by the server's destructor, which is how such a coroutine learns that the
// server's switches can no longer be read.
struct FakeRelayServer::State {
  FakeRelayServer* owner = nullptr;
  p2p::Host* host = nullptr;
  // Keyed by (recipient, folder). An entry appears with the first message and stays when a claim
  // takes the last one, so a missing box and an empty box differ: a stranger's retrieve gets 404
  // for the first and is judged by its read rights for the second.
  std::map<std::pair<std::string, std::string>, std::vector<Stored>> boxes;
  // Kept apart from the administration records because a test can set a type directly with
  // setMailboxType. Such a mailbox has a type but no limits, no access list and no place in
  // listMailboxes.
  std::map<std::pair<std::string, std::string>, relay::MailboxType> types;
  // Message ids reported by markDelivered. Marking leaves the message in its box; a later expunge
  // removes it.
  std::set<std::string> delivered;
  // One counter for all mailboxes, so numbers rise within a box but may skip: messages to A, B and
  // A again give A 1 and 3, and B 2.
  std::int64_t nextSequence = 1;

  // Administration: the mailboxes created, with their limits and access
  // lists, by (owner, folder).
  struct Admin {
    relay::MailboxType type = relay::MailboxType::privateBox;
    Value limits;  // {"maxMessages", "retentionDays", "retentionCount"}
    std::int64_t createdAt = 0;
    // Peer id to its access mode and the time of the grant, in milliseconds since the epoch.
    std::map<std::string, std::pair<relay::AccessMode, std::int64_t>> acl;
  };
  std::map<std::pair<std::string, std::string>, Admin> admin;

  // Documents by (owner, path), the directory by peer, feeds by (owner, path).
  struct Document {
    crypto::Bytes content;
    std::string contentType;
    std::string etag;
    std::int64_t lastModified = 0;
    relay::DocumentVisibility visibility = relay::DocumentVisibility::privateDoc;
  };
  std::map<std::pair<std::string, std::string>, Document> documents;
  // Source of the document ETags, shared by all documents. As it does not restart, a document
  // deleted and put again gets a tag it has not had before.
  std::int64_t nextTag = 1;
  std::map<std::string, Value> directory;  // peer id -> its entry
  struct Feed {
    std::string title;
    std::optional<std::string> description;
    bool collaborative = false;
    std::vector<Value> entries;
  };
  std::map<std::pair<std::string, std::string>, Feed> feeds;

  // A mailbox nobody gave a type counts as private, so one that came into being through a plain
  // submission can be read by its owner alone.
  relay::MailboxType typeOf(const std::string& owner, const std::string& folder) const {
    const auto it = types.find({owner, folder});
    return it == types.end() ? relay::MailboxType::privateBox : it->second;
  }
};

namespace {

// Tells the recipient about a folder by opening a stream back to it. It holds the state by
// shared_ptr across the waits, and takes its other arguments by value because the caller does not
// wait for it.
Future<void> fakeRelayPush(std::shared_ptr<FakeRelayServer::State> state, p2p::PeerId recipient, std::string folder) {
  try {
    std::vector<std::string> protocols{relay::kMailboxNotifyProtocol};
    const auto stream = co_await state->host->newStream(recipient, std::move(protocols), Duration::seconds(10));
    relay::MailboxNotification n;
    n.mailboxPath = folder;
    n.mailboxType = state->typeOf(recipient.toText(), folder);
    // Counted after the stream is open, so the number covers messages that came in while it was
    // opening.
    n.messageCount = static_cast<std::int64_t>(state->boxes[{recipient.toText(), folder}].size());
    n.timestamp = EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch();
    const std::string json = jsonEncode(n.toJson());
    co_await relay::writeRelayFrame(stream, crypto::Bytes(json.begin(), json.end()));
    // A recipient that is offline or does not speak the protocol is an ordinary case, so the
    // failure ends here: the message is already stored and its sender still gets a successful ack.
    stream->close();
  } catch (const std::exception&) {
  }
}

crypto::Bytes fakeRelayJson(const Value& v) {
  const std::string text = jsonEncode(v);
  return crypto::Bytes(text.begin(), text.end());
}

// The status key is written even without a status, as null, while the error key is left out when
// there is no error. Clients can thus be tested against both forms of absence.
crypto::Bytes fakeRelayRefusal(std::optional<std::string> error, std::optional<std::int64_t> status) {
  ValueMapBuilder m;
  if (error) m.set("error", Value(*error));
  m.set("status", status ? Value(*status) : Value());
  return fakeRelayJson(std::move(m).buildValue());
}

// Writes one answer frame, with the fault switches applied: late on the
// loop's clock, cut after two bytes, or announcing 4 GiB.
Future<void> fakeRelayWriteAnswer(std::weak_ptr<FakeRelayServer::State> weak, std::shared_ptr<p2p::Stream> stream,
                                  crypto::Bytes answer, Duration extraDelay = Duration()) {
  Duration late = extraDelay;
  std::optional<std::size_t> cut;
  bool oversized = false;
  // The switches are read once, before any wait, and the lock ends with this block. A server
  // destroyed during the delay is therefore not touched again, and changing a switch meanwhile
  // does not alter this answer.
  if (auto state = weak.lock(); state && state->owner != nullptr) {
    late = late + state->owner->answerDelay();
    cut = state->owner->cutAfter();
    oversized = state->owner->announcesOversized();
  }
  if (late > Duration()) co_await delay(late);
  crypto::Bytes frame = relay::relayFrame(answer);
  // An oversized announcement wins over a cut. The answer follows the false length unframed, so a
  // reader that trusts the length waits for bytes that do not come.
  if (oversized) {
    frame = {0xff, 0xff, 0xff, 0xff};
    frame.insert(frame.end(), answer.begin(), answer.end());
  } else if (cut && *cut < frame.size()) {
    frame.resize(*cut);
  }
  co_await stream->write(std::move(frame));
  stream->close();
}

// Who may read a mailbox: its owner always; anyone a public one; a shared
// one those its access list names for reading.
bool fakeRelayMayRead(const FakeRelayServer::State& state, const std::string& asker, const std::string& owner,
                      const std::string& folder) {
  if (asker == owner) return true;
  const relay::MailboxType type = state.typeOf(owner, folder);
  if (type == relay::MailboxType::publicBox) return true;
  if (type != relay::MailboxType::shared) return false;
  // The access list lives in the administration record, so a mailbox made shared by setMailboxType
  // alone has none and stays closed to everyone but its owner.
  const auto box = state.admin.find({owner, folder});
  if (box == state.admin.end()) return false;
  const auto entry = box->second.acl.find(asker);
  // A write-only grant does not let its holder read; the other modes do.
  return entry != box->second.acl.end() && entry->second.first != relay::AccessMode::writeOnly;
}

// Applies one access request to the state and returns the answer's bytes. The asker is the peer at
// the other end of the stream, not a name in the JSON, and the delivery, deletion and expunge
// operations work on that peer's own boxes whatever the request says.
crypto::Bytes fakeRelayAnswer(FakeRelayServer::State& state, const p2p::PeerId& askerId, const Value& request) {
  const std::string asker = askerId.toText();
  const std::string op = request.requireText("operationType");
  // A refusal set by the test comes before every operation, so nothing is claimed, marked or
  // deleted while it stands.
  if (auto refusal = state.owner->accessRefusal()) return fakeRelayRefusal(refusal->first, refusal->second);
  auto folderOf = [&](const Value& r) {
    const Value* f = r.get("folderPath");
    return f != nullptr && f->isText() && !f->asText().empty() ? f->asText() : std::string("inbox");
  };
  // The two reading operations share the lookup but not the rules: a claim depends on the mailbox
  // type and removes what it returns, while a retrieve depends on the asker's rights and leaves
  // the box as it was.
  if (op == "retrieve" || op == "claim") {
    const std::string owner = request.requireText("peerId");
    const std::string folder = folderOf(request);
    const auto box = state.boxes.find({owner, folder});
    const relay::MailboxType type = state.typeOf(owner, folder);
    if (op == "claim") {
      if (type != relay::MailboxType::claim) return fakeRelayRefusal(std::string("not a claim mailbox"), 403);
      std::vector<relay::SFMessage> taken;
      // A claim hands out the oldest message, at most one per request, and removes it before the
      // answer is written. If the client gives up during a claim delay, the message is gone from
      // the box all the same. An empty or missing box gives an empty list, not a refusal.
      if (box != state.boxes.end() && !box->second.empty()) {
        taken.push_back(box->second.front().message);
        box->second.erase(box->second.begin());
      }
      return relay::AccessFrame::encodeRetrieveResponse(taken, false);
    }
    // A stranger hears 404 only if the mailbox has neither received a message nor been created.
    // The owner goes on to an empty list instead.
    if (box == state.boxes.end() && owner != asker && !state.admin.contains({owner, folder})) {
      return fakeRelayRefusal(std::string("mailbox not found"), 404);
    }
    if (!fakeRelayMayRead(state, asker, owner, folder)) return fakeRelayRefusal(std::string("access denied"), 403);
    std::vector<relay::SFMessage> messages;
    if (box != state.boxes.end()) {
      for (const auto& stored : box->second) {
        relay::SFMessage m = stored.message;
        // The number is put on a copy as it goes out; the stored message keeps what its sender
        // wrote.
        m.sequenceNumber = stored.sequenceNumber;
        messages.push_back(std::move(m));
      }
    }
    return relay::AccessFrame::encodeRetrieveResponse(messages, false);
  }
  if (op == "markDelivered" || op == "deleteMessages") {
    std::set<std::string> ids;
    for (const Value& id : request.requireList("messageIds")) ids.insert(id.asText());
    std::int64_t count = 0;
    for (auto& [key, box] : state.boxes) {
      if (key.first != asker) continue;  // only the owner's own mailboxes
      if (op == "markDelivered") {
        for (const auto& stored : box) {
          // The insert reports whether the id was new, so marking the same message twice counts it
          // once: ids m1 and m2 give 2, and a repeat gives 0. Ids found in none of the asker's
          // boxes are neither recorded nor counted.
          if (ids.contains(stored.message.messageId) && state.delivered.insert(stored.message.messageId).second) ++count;
        }
      } else {
        const auto before = box.size();
        std::erase_if(box, [&](const FakeRelayServer::Stored& s) { return ids.contains(s.message.messageId); });
        count += static_cast<std::int64_t>(before - box.size());
      }
    }
    if (op == "markDelivered") return fakeRelayJson(relay::MarkDeliveredAck({true, count, std::nullopt}).toJson());
    return fakeRelayJson(relay::DeleteMessagesAck({true, count, std::nullopt}).toJson());
  }
  if (op == "expunge") {
    std::int64_t count = 0;
    for (auto& [key, box] : state.boxes) {
      if (key.first != asker) continue;
      const auto before = box.size();
      // Expunge removes what was marked delivered earlier and keeps the rest, so it needs a
      // markDelivered before it to have any effect.
      std::erase_if(box, [&](const FakeRelayServer::Stored& s) { return state.delivered.contains(s.message.messageId); });
      count += static_cast<std::int64_t>(before - box.size());
    }
    return fakeRelayJson(relay::ExpungeAck({true, count, std::nullopt}).toJson());
  }
  return fakeRelayRefusal(std::string("unknown operation"), 400);
}

// Serves one access stream. Weak state lets the server go away while the request is still being
// read; in that case the coroutine ends without an answer.
Future<void> fakeRelayAccess(std::weak_ptr<FakeRelayServer::State> weak, std::shared_ptr<p2p::Stream> stream) {
  try {
    const crypto::Bytes body = co_await relay::readRelayFrame(stream);
    auto state = weak.lock();
    if (!state || state->owner == nullptr) co_return;
    const Value request = jsonDecode(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    state->owner->countAccessRequest();
    // A canned answer replaces the handler altogether, so the mailboxes stay as they were. The
    // request has by then been decoded and counted, so a test still sees it in the count.
    std::optional<crypto::Bytes> canned = state->owner->takeCannedAccess();
    crypto::Bytes answer = canned ? std::move(*canned) : fakeRelayAnswer(*state, stream->remotePeer(), request);
    const Value* op = request.get("operationType");
    const bool claim = op != nullptr && op->isText() && op->asText() == "claim";
    // The claim delay is added to the general answer delay and is chosen by the request's
    // operation, so it also holds back a canned answer to a claim.
    co_await fakeRelayWriteAnswer(weak, stream, std::move(answer), claim ? state->owner->claimDelay() : Duration());
  } catch (const std::exception&) {
    stream->reset();
  }
}

Future<void> fakeRelaySubmit(std::weak_ptr<FakeRelayServer::State> weak, std::shared_ptr<p2p::Stream> stream) {
  try {
    const crypto::Bytes body = co_await relay::readRelayFrame(stream);
    auto state = weak.lock();
    if (!state) co_return;
    FakeRelayServer& server = *state->owner;
    const relay::SFMessage message =
        relay::SFMessage::fromJson(jsonDecode(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
    relay::StoreAck ack;
    ack.messageId = message.messageId;
    // A standing refusal is tested first and so does not use up a one-time refusal. The two differ
    // in the ack: the standing one carries the test's error text, the one-time one sets none.
    if (server.refusingStores()) {
      ack.success = false;
      ack.errorMessage = server.refusal();
    } else if (server.takeOneStoreRefusal()) {
      ack.success = false;
    } else {
      const std::string folder = message.folderPath && !message.folderPath->empty() ? *message.folderPath : "inbox";
      // The box is named by the recipient and the folder, with "inbox" for a missing or empty
      // folder, the same default the access requests use. Changing one without the other would
      // hide such messages from a retrieve.
      state->boxes[{message.recipientPeerId.toText(), folder}].push_back(FakeRelayServer::Stored{message, state->nextSequence++});
      ack.success = true;
      ack.estimatedDeliveryTime = 0;
      // Not awaited, so a recipient that cannot be reached does not hold up the sender's ack.
      if (server.notifies()) unawaited(fakeRelayPush(state, message.recipientPeerId, folder));
    }
    // Refused submissions count as well; one that cannot be read or parsed resets the stream
    // before it gets here.
    server.countSubmission();
    co_await fakeRelayWriteAnswer(weak, stream, fakeRelayJson(ack.toJson()));
  } catch (const std::exception&) {
    stream->reset();
  }
}


// ---- administration ----

Value fakeAdminAnswer(bool success, std::optional<std::string> error = std::nullopt,
                      std::optional<Value> data = std::nullopt, std::optional<Value> mailboxes = std::nullopt) {
  // Success, errorMessage and data are present in every answer, null where there is nothing to
  // say; mailboxes appears only when a list is given.
  ValueMapBuilder m;
  m.set("success", Value(success)).set("errorMessage", error ? Value(*error) : Value()).set("data", data.value_or(Value()));
  if (mailboxes) m.set("mailboxes", *mailboxes);
  return std::move(m).buildValue();
}

Value fakeAdminInfo(const std::string& owner, const std::string& folder, const FakeRelayServer::State::Admin& box,
                    std::size_t count, bool listEntry) {
  ValueMapBuilder m;
  // A list entry names its folder alone, as the owner is the asker; a single description gives the
  // full "owner/folder" address.
  if (listEntry) {
    m.set("folderPath", Value(folder));
  } else {
    m.set("address", Value(owner + "/" + folder));
  }
  m.set("type", Value(relay::mailboxTypeName(box.type)))
      .set("messageCount", Value(static_cast<std::int64_t>(count)))
      .set("createdAt", Value(box.createdAt))
      .set("lastAccessedAt", Value(box.createdAt));
  // These two read as 0 when unset or not an integer, whereas retentionCount below passes a null
  // through, so an unset count stays distinguishable from a count of 0.
  for (const char* key : {"maxMessages", "retentionDays"}) {
    const Value* v = box.limits.get(key);
    m.set(key, v != nullptr && v->isInt() ? *v : Value(std::int64_t{0}));
  }
  const Value* rc = box.limits.get("retentionCount");
  m.set("retentionCount", rc != nullptr ? *rc : Value());
  return std::move(m).buildValue();
}

// Applies one administration request. Refusals come back as an answer with success false and a
// text, not as an exception, so the client gets a frame to read.
Value fakeAdminHandle(FakeRelayServer::State& state, const std::string& asker, const Value& request) {
  const std::string op = request.requireText("operationType");
  const std::int64_t now = EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch();
  // Handled before the address is parsed, because a listing covers all of the asker's mailboxes
  // and needs no address. Mailboxes that merely received messages, without being created, are not
  // in it.
  if (op == "listMailboxes") {
    // Only one's own mailboxes, whatever "ownerId" says.
    ValueList items;
    for (const auto& [key, box] : state.admin) {
      if (key.first != asker) continue;
      const auto stored = state.boxes.find(key);
      // The switch changes both the place of the list and the form of its entries: under "data"
      // they carry a full address, under "mailboxes" a folder path.
      items.push_back(fakeAdminInfo(key.first, key.second, box, stored == state.boxes.end() ? 0 : stored->second.size(),
                                    state.owner->listsMailboxesUnderData() ? false : true));
    }
    if (state.owner->listsMailboxesUnderData()) return fakeAdminAnswer(true, std::nullopt, Value(std::move(items)));
    return fakeAdminAnswer(true, std::nullopt, std::nullopt, Value(std::move(items)));
  }
  const relay::MailboxAddress address =
      relay::MailboxAddress::parse(request.requireText("address"), relay::mailboxTypeFromName(request.requireText("type")));
  const std::string owner = address.peerId().toText();
  if (owner != asker) return fakeAdminAnswer(false, std::string("not allowed to administer another peer's mailbox"));
  const std::pair<std::string, std::string> key{owner, address.folderPath()};
  const auto found = state.admin.find(key);
  // Builds a complete set of limits, with null for each one the request leaves out.
  auto limitsOf = [&] {
    ValueMapBuilder l;
    for (const char* k : {"maxMessages", "retentionDays", "retentionCount"}) {
      const Value* v = request.get(k);
      l.set(k, v != nullptr ? *v : Value());
    }
    return std::move(l).buildValue();
  };
  if (op == "createMailbox") {
    if (found != state.admin.end()) {
      // Creating the same mailbox again with the same type succeeds but leaves its limits, access
      // list and creation time alone; a different type is refused.
      if (found->second.type == address.type()) return fakeAdminAnswer(true);
      return fakeAdminAnswer(false, std::string("mailbox exists with another type"));
    }
    FakeRelayServer::State::Admin box;
    box.type = address.type();
    box.limits = limitsOf();
    box.createdAt = now;
    state.admin.emplace(key, std::move(box));
    // The type is recorded a second time here because access requests look in this map and not in
    // the administration record.
    state.types[key] = address.type();
    return fakeAdminAnswer(true);
  }
  if (found == state.admin.end()) return fakeAdminAnswer(false, std::string("Mailbox not found"));
  if (op == "deleteMailbox") {
    // All three maps must lose the key together. A type left behind would apply to later messages
    // for that folder, and a box left behind would bring old messages back when the mailbox is
    // created again. The key is a copy, so it outlives the erased record.
    state.admin.erase(found);
    state.types.erase(key);
    state.boxes.erase(key);
    return fakeAdminAnswer(true);
  }
  if (op == "getMailboxInfo") {
    const auto stored = state.boxes.find(key);
    return fakeAdminAnswer(true, std::nullopt,
                           fakeAdminInfo(owner, key.second, found->second,
                                         stored == state.boxes.end() ? 0 : stored->second.size(), false));
  }
  if (op == "updateConfig") {
    // Replaces the limits as a whole: an update naming only maxMessages sets both retention values
    // to null.
    found->second.limits = limitsOf();
    return fakeAdminAnswer(true);
  }
  if (op == "grantAccess") {
    // A second grant to the same peer replaces its mode and its time. Revoking a peer that has no
    // grant succeeds as well.
    found->second.acl[request.requireText("targetPeerId")] = {relay::accessModeFromName(request.requireText("accessMode")),
                                                              now};
    return fakeAdminAnswer(true);
  }
  if (op == "revokeAccess") {
    found->second.acl.erase(request.requireText("targetPeerId"));
    return fakeAdminAnswer(true);
  }
  if (op == "listACL") {
    ValueList entries;
    for (const auto& [peer, grant] : found->second.acl) {
      entries.push_back(relay::ACLEntry{peer, grant.first, DateTime::fromMillisecondsSinceEpoch(grant.second)}.toJson());
    }
    return fakeAdminAnswer(true, std::nullopt, Value(std::move(entries)));
  }
  return fakeAdminAnswer(false, std::string("unknown operation"));
}

// ---- documents, directory and feeds ----

Value fakeStoreAnswer(std::int64_t status, std::vector<std::pair<std::string, Value>> headers = {},
                      std::optional<crypto::Bytes> body = std::nullopt) {
  relay::StoreFrameResponse r;
  r.status = status;
  ValueMapBuilder h;
  for (auto& [k, v] : headers) h.set(k, std::move(v));
  r.headers = std::move(h).build();
  r.body = std::move(body);
  return r.toJson();
}

crypto::Bytes fakeJsonBody(const Value& json) { return fakeRelayJson(json); }

std::optional<std::string> fakeHeader(const Value& request, const char* key) {
  const Value* headers = request.optionalMap("headers");
  if (headers == nullptr) return std::nullopt;
  return headers->optionalText(key);
}

crypto::Bytes fakeBodyOf(const Value& request) {
  const auto body = request.optionalText("body");
  return body ? crypto::Bytes(base64Decode(*body)) : crypto::Bytes{};
}

// Applies one document request, in an order that matters: directory actions first, as they have no
// path, then the reading operations open to other peers, then the ownership check, then the
// writes.
Value fakeDocumentHandle(FakeRelayServer::State& state, const std::string& asker, const Value& request) {
  const std::string op = request.requireText("operation");
  const std::string owner = request.requireText("ownerPeerId");
  const std::int64_t now = EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch();
  if (op == "DIRECTORY") {
    const std::string action = request.requireText("directoryAction");
    // Joining and leaving are for one's own entry, whatever the JSON says.
    if (action == "join") {
      const Value entry = jsonDecode(p2p::bytesText(fakeBodyOf(request)));
      ValueMapBuilder listed;
      listed.set("peerId", Value(asker)).set("displayName", Value(entry.requireText("displayName")));
      if (auto bio = entry.optionalText("bio")) listed.set("bio", Value(*bio));
      listed.set("listedAt", Value(now)).set("updatedAt", Value(now));
      // Joining again replaces the whole entry, so an earlier bio is lost if the new one has none,
      // and both times start afresh.
      state.directory[asker] = std::move(listed).buildValue();
      return fakeStoreAnswer(200);
    }
    if (action == "leave") return fakeStoreAnswer(state.directory.erase(asker) > 0 ? 204 : 404);
    if (action == "browse") {
      const std::int64_t limit = request.optionalInt("directoryLimit").value_or(20);
      // The cursor is the decimal index of the next match. With 45 matches and the default limit
      // of 20, the answers carry "20", then "40", then a last page of 5 and no cursor. It counts
      // matches, so it fits only the same query, and a join or leave in between can shift it.
      const std::size_t from = request.optionalText("directoryCursor") ? std::stoul(*request.optionalText("directoryCursor")) : 0;
      const auto query = request.optionalText("directoryQuery");
      std::vector<Value> matching;
      for (const auto& [peer, entry] : state.directory) {
        if (!query || entry.requireText("displayName").find(*query) != std::string::npos) matching.push_back(entry);
      }
      ValueList page;
      for (std::size_t i = from; i < matching.size() && static_cast<std::int64_t>(page.size()) < limit; ++i) {
        page.push_back(matching[i]);
      }
      ValueMapBuilder body;
      // Taken before the page is moved into the body, as its size cannot be relied on afterwards.
      const std::size_t next = from + page.size();
      body.set("entries", Value(std::move(page))).set("totalCount", Value(static_cast<std::int64_t>(matching.size())));
      if (next < matching.size()) body.set("nextCursor", Value(std::to_string(next)));
      return fakeStoreAnswer(200, {}, fakeJsonBody(std::move(body).buildValue()));
    }
    return fakeStoreAnswer(400, {{"error", Value("unknown directory action")}});
  }
  const std::string path = request.optionalText("path").value_or("");
  const std::pair<std::string, std::string> key{owner, path};
  const auto found = state.documents.find(key);
  // Private documents are their owner's alone; another peer does not learn
  // they exist.
  const bool visible = found != state.documents.end() &&
                       (owner == asker || found->second.visibility != relay::DocumentVisibility::privateDoc);
  auto headersOf = [](const FakeRelayServer::State::Document& d) {
    return std::vector<std::pair<std::string, Value>>{
        {"ETag", Value(d.etag)},
        {"Content-Type", Value(d.contentType)},
        {"Last-Modified", Value(d.lastModified)},
        {"Content-Length", Value(static_cast<std::int64_t>(d.content.size()))}};
  };
  if (op == "HEAD") return visible ? fakeStoreAnswer(200, headersOf(found->second)) : fakeStoreAnswer(404);
  if (op == "GET") {
    if (!visible) return fakeStoreAnswer(404, {{"error", Value("not found")}});
    // An absent header compares unequal and falls through to the full answer. The comparison is
    // exact, quotation marks included, so a client must send the tag back just as it got it.
    if (fakeHeader(request, "If-None-Match") == found->second.etag) {
      return fakeStoreAnswer(304, {{"ETag", Value(found->second.etag)}});
    }
    return fakeStoreAnswer(200, headersOf(found->second), found->second.content);
  }
  if (op == "LIST") {
    ValueList items;
    for (const auto& [k, d] : state.documents) {
      // Entries the asker may not see are dropped silently, so the list does not hint at private
      // documents.
      if (k.first != owner || (owner != asker && d.visibility == relay::DocumentVisibility::privateDoc)) continue;
      ValueMapBuilder item;
      item.set("path", Value(k.second))
          .set("contentType", Value(d.contentType))
          .set("size", Value(static_cast<std::int64_t>(d.content.size())))
          .set("etag", Value(d.etag))
          .set("lastModified", Value(d.lastModified));
      items.push_back(std::move(item).buildValue());
    }
    Value list(std::move(items));
    if (state.owner->listsDocumentsAsObject()) list = Value::map({{"documents", list}});
    return fakeStoreAnswer(200, {}, fakeJsonBody(list));
  }
  // The rest write: only to one's own store.
  if (owner != asker) return fakeStoreAnswer(403, {{"error", Value("not your store")}});
  if (op == "PUT") {
    const auto ifMatch = fakeHeader(request, "If-Match");
    // If-Match on a document that does not exist fails like a stale tag, so a conditional PUT
    // cannot create one.
    if (ifMatch && (found == state.documents.end() || found->second.etag != *ifMatch)) {
      return fakeStoreAnswer(412, {{"error", Value("precondition failed")}});
    }
    const bool created = found == state.documents.end();
    FakeRelayServer::State::Document& d = state.documents[key];
    d.content = fakeBodyOf(request);
    d.contentType = fakeHeader(request, "Content-Type").value_or("application/octet-stream");
    // Every PUT takes a new tag, even with unchanged content. On a fresh server a first PUT
    // answers 201 with tag "1" in quotation marks, and a second to the same path 200 with "2".
    d.etag = "\"" + std::to_string(state.nextTag++) + "\"";
    d.lastModified = now;
    // Without a visibility in the request, an existing document keeps its own and a new one stays
    // private.
    if (auto v = request.optionalText("visibility")) {
      d.visibility = *v == "public"   ? relay::DocumentVisibility::publicDoc
                     : *v == "shared" ? relay::DocumentVisibility::shared
                                      : relay::DocumentVisibility::privateDoc;
    }
    return fakeStoreAnswer(created ? 201 : 200, {{"ETag", Value(d.etag)}, {"Last-Modified", Value(d.lastModified)}});
  }
  if (op == "DELETE") {
    if (found == state.documents.end()) return fakeStoreAnswer(404, {{"error", Value("not found")}});
    state.documents.erase(found);
    return fakeStoreAnswer(204);
  }
  if (op == "ACCESS") {
    if (found == state.documents.end()) return fakeStoreAnswer(404, {{"error", Value("not found")}});
    const std::string v = request.requireText("visibility");
    // Content, tag and modification time stay the same, so a reader that holds the current tag
    // still gets 304 after the visibility changes.
    found->second.visibility = v == "public"   ? relay::DocumentVisibility::publicDoc
                               : v == "shared" ? relay::DocumentVisibility::shared
                                               : relay::DocumentVisibility::privateDoc;
    return fakeStoreAnswer(200, {{"Visibility", Value(v)}});
  }
  return fakeStoreAnswer(400, {{"error", Value("unknown operation")}});
}

// Selects the entries from `from` to `to`, both included, that have the wanted type, up to
// `limit`. `more` and `next` tell the caller whether and where to go on.
Value fakeFeedEntries(const FakeRelayServer::State::Feed& feed, std::int64_t from, std::optional<std::int64_t> to,
                      std::int64_t limit, const std::optional<std::string>& type, bool& more, std::int64_t& next) {
  ValueList out;
  more = false;
  next = from;
  for (const Value& e : feed.entries) {
    const std::int64_t seq = e.requireInt("seq");
    if (seq < from || (to && seq > *to)) continue;
    if (type && e.optionalText("type") != type) continue;
    // Tested after the filters, so `more` means that another matching entry really exists. With
    // five entries, from 2 and limit 2, it returns 2 and 3 and stops at 4 with `more` true and
    // `next` 4. With limit 4 it returns 2 to 5, with `more` false and `next` 6.
    if (static_cast<std::int64_t>(out.size()) == limit) {
      more = true;
      next = seq;
      break;
    }
    out.push_back(e);
    next = seq + 1;
  }
  return Value(std::move(out));
}

Value fakeFeedHandle(FakeRelayServer::State& state, const std::string& asker, const Value& request) {
  const std::string op = request.requireText("operation");
  const std::int64_t now = EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch();
  // Handled before the owner and path are required, since each query carries its own. A feed that
  // is not found gets an error in its own entry, and the other queries are still answered.
  if (op == "BATCH_GET") {
    ValueMapBuilder feeds;
    for (const Value& q : request.requireList("batchQueries")) {
      const std::string owner = q.requireText("ownerPeerId");
      const std::string path = q.requireText("path");
      const auto found = state.feeds.find({owner, path});
      ValueMapBuilder r;
      if (found == state.feeds.end()) {
        r.set("entries", Value::emptyList()).set("hasMore", Value(false)).set("error", Value("not found"));
      } else {
        bool more = false;
        std::int64_t next = 0;
        r.set("entries", fakeFeedEntries(found->second, q.optionalInt("fromSequence").value_or(1), std::nullopt,
                                         q.optionalInt("limit").value_or(100), std::nullopt, more, next))
            .set("hasMore", Value(more));
      }
      feeds.set(owner + "/" + path, std::move(r).buildValue());
    }
    return fakeStoreAnswer(200, {}, fakeJsonBody(Value::map({{"feeds", std::move(feeds).buildValue()}})));
  }
  const std::string owner = request.requireText("ownerPeerId");
  const std::string path = request.requireText("path");
  const std::pair<std::string, std::string> key{owner, path};
  const auto found = state.feeds.find(key);
  if (op == "CREATE") {
    // Ownership is checked before existence, so a stranger gets 403 either way and does not learn
    // from this whether the feed exists.
    if (owner != asker) return fakeStoreAnswer(403, {{"Error", Value("not your store")}});
    if (found != state.feeds.end()) return fakeStoreAnswer(409, {{"Error", Value("feed exists")}});
    FakeRelayServer::State::Feed feed;
    feed.title = request.optionalText("title").value_or(path);
    feed.description = request.optionalText("description");
    feed.collaborative = request.optionalBool("collaborative").value_or(false);
    state.feeds.emplace(key, feed);
    ValueMapBuilder body;
    body.set("path", Value(path)).set("title", Value(feed.title));
    if (feed.description) body.set("description", Value(*feed.description));
    body.set("currentSequence", Value(std::int64_t{0})).set("createdAt", Value(now));
    return fakeStoreAnswer(201, {}, fakeJsonBody(std::move(body).buildValue()));
  }
  if (found == state.feeds.end()) return fakeStoreAnswer(404, {{"Error", Value("no such feed")}});
  if (op == "APPEND") {
    // The owner appends; others only to a collaborative feed.
    if (owner != asker && !found->second.collaborative) {
      return fakeStoreAnswer(403, {{"Error", Value("not allowed to append")}});
    }
    // Entries are only ever added at the end, so the sequence runs 1, 2, 3 without gaps and the
    // size gives the next number. Removing entries would make numbers repeat.
    const std::int64_t seq = static_cast<std::int64_t>(found->second.entries.size()) + 1;
    const crypto::Bytes content = fakeBodyOf(request);
    ValueMapBuilder e;
    e.set("seq", Value(seq));
    if (auto t = request.optionalText("entryType")) e.set("type", Value(*t));
    e.set("content", Value(base64Encode(content)))
        .set("hash", Value("h" + std::to_string(seq)))
        .set("createdAt", Value(now))
        .set("createdBy", Value(asker));
    found->second.entries.push_back(std::move(e).buildValue());
    return fakeStoreAnswer(201, {{"X-Sequence", Value(seq)}, {"ETag", Value("\"h" + std::to_string(seq) + "\"")}});
  }
  if (op == "GET") {
    bool more = false;
    std::int64_t next = 0;
    const Value entries = fakeFeedEntries(found->second, request.optionalInt("fromSequence").value_or(1),
                                          request.optionalInt("toSequence"), request.optionalInt("limit").value_or(100),
                                          request.optionalText("entryType"), more, next);
    return fakeStoreAnswer(200, {{"X-Has-More", Value(more)}, {"X-Next-Sequence", Value(next)}},
                           fakeJsonBody(Value::map({{"entries", entries}})));
  }
  return fakeStoreAnswer(400, {{"Error", Value("unknown operation")}});
}

// One request frame of the administration, document or feed protocol, and
// one answer: a canned one when a test set it, else the handler's.
Future<void> fakeRelayServe(std::weak_ptr<FakeRelayServer::State> weak, std::shared_ptr<p2p::Stream> stream,
                            std::string protocol,
                            std::function<Value(FakeRelayServer::State&, const std::string&, const Value&)> handle) {
  try {
    const crypto::Bytes body = co_await relay::readRelayFrame(stream);
    auto state = weak.lock();
    if (!state || state->owner == nullptr) co_return;
    const Value request = jsonDecode(p2p::bytesText(body));
    // Recorded before the answer is chosen, so a test can inspect requests that got a canned
    // answer or made the handler throw.
    state->owner->noteRequest(protocol, request);
    std::optional<Value> canned = state->owner->takeCannedAnswer(protocol);
    // A canned answer skips the handler, so the request changes nothing in the state. The handler
    // gets the asker from the stream's remote peer, which its ownership checks rest on.
    const Value answer = canned ? *canned : handle(*state, stream->remotePeer().toText(), request);
    co_await fakeRelayWriteAnswer(weak, stream, fakeRelayJson(answer));
  } catch (const std::exception&) {
    stream->reset();
  }
}
}  // namespace

// The host is kept by reference and used again in the destructor, so it must outlive the server.
// The handlers capture weak state, so that handlers left in the host do not keep the state alive.
FakeRelayServer::FakeRelayServer(p2p::Host& host) : host_(host), state_(std::make_shared<State>()) {
  state_->owner = this;
  state_->host = &host;
  const std::weak_ptr<State> weak = state_;
  host_.setHandler(relay::kAccessProtocol,
                   [weak](std::shared_ptr<p2p::Stream> stream) { unawaited(fakeRelayAccess(weak, std::move(stream))); });
  host_.setHandler(relay::kSubmitProtocol,
                   [weak](std::shared_ptr<p2p::Stream> stream) { unawaited(fakeRelaySubmit(weak, std::move(stream))); });
  host_.setHandler(relay::kAdminProtocol, [weak](std::shared_ptr<p2p::Stream> stream) {
    unawaited(fakeRelayServe(weak, std::move(stream), relay::kAdminProtocol, fakeAdminHandle));
  });
  host_.setHandler(relay::kDocumentProtocol, [weak](std::shared_ptr<p2p::Stream> stream) {
    unawaited(fakeRelayServe(weak, std::move(stream), relay::kDocumentProtocol, fakeDocumentHandle));
  });
  host_.setHandler(relay::kFeedProtocol, [weak](std::shared_ptr<p2p::Stream> stream) {
    unawaited(fakeRelayServe(weak, std::move(stream), relay::kFeedProtocol, fakeFeedHandle));
  });
}

FakeRelayServer::~FakeRelayServer() {
  host_.removeHandler(relay::kSubmitProtocol);
  host_.removeHandler(relay::kAccessProtocol);
  host_.removeHandler(relay::kAdminProtocol);
  host_.removeHandler(relay::kDocumentProtocol);
  host_.removeHandler(relay::kFeedProtocol);
  // A coroutine in progress may still hold the state after this object is gone; the null owner
  // stops a later look at the switches.
  state_->owner = nullptr;
}

void FakeRelayServer::answerNextWith(const std::string& protocol, Value answer) {
  canned_[protocol].push_back(std::move(answer));
}

// Answers are handed out first in, first out, one per request, and separately for each protocol.
// Once they run out, the handler answers again.
std::optional<Value> FakeRelayServer::takeCannedAnswer(const std::string& protocol) {
  auto it = canned_.find(protocol);
  if (it == canned_.end() || it->second.empty()) return std::nullopt;
  Value answer = std::move(it->second.front());
  it->second.erase(it->second.begin());
  return answer;
}

void FakeRelayServer::noteRequest(const std::string& protocol, const Value& request) {
  requests_.emplace_back(protocol, request);
}

std::vector<Value> FakeRelayServer::requests(const std::string& protocol) const {
  std::vector<Value> out;
  for (const auto& [p, r] : requests_) {
    if (p == protocol) out.push_back(r);
  }
  return out;
}

std::size_t FakeRelayServer::publishPresenceEvent(const std::vector<relay::PresenceChange>& changes) {
  relay::PresenceEventFields f;
  f.serverId = host_.peerId().toText();
  // Presence times are in whole seconds, unlike the milliseconds of mailbox notifications and the
  // other answers.
  f.timestamp = EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch() / 1000;
  f.changes = changes;
  return publishPresence(relay::PresenceEvent(std::move(f)).toJson());
}

// Publishes the list of online peers in pages and returns the sum of what the publish calls
// return. `pageSize` must be above zero.
std::size_t FakeRelayServer::publishHeartbeat(const std::vector<std::string>& online, std::size_t pageSize) {
  // Rounds up, so five peers with a page size of 2 make pages of 2, 2 and 1. An empty list still
  // makes one page, so that listeners hear that nobody is online.
  const std::size_t pages = online.empty() ? 1 : (online.size() + pageSize - 1) / pageSize;
  // Raised once per heartbeat and repeated on every page, so a listener can tell which pages
  // belong together.
  const std::int64_t sequence = ++heartbeatSequence_;
  std::size_t sent = 0;
  for (std::size_t page = 0; page < pages; ++page) {
    relay::PresenceHeartbeat h;
    h.serverId = host_.peerId().toText();
    h.timestamp = EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch() / 1000;
    h.onlineCount = static_cast<std::int64_t>(online.size());
    const std::size_t end = std::min(online.size(), (page + 1) * pageSize);
    h.onlinePeerIds.assign(online.begin() + static_cast<std::ptrdiff_t>(page * pageSize),
                           online.begin() + static_cast<std::ptrdiff_t>(end));
    h.heartbeatSequence = sequence;
    h.page = static_cast<std::int64_t>(page);
    h.pageCount = static_cast<std::int64_t>(pages);
    sent += publishPresence(h.toJson());
  }
  return sent;
}

std::size_t FakeRelayServer::publishPresence(const Value& json) {
  if (pubsub_ == nullptr) throw StateError("the loopback relay server has no publish-subscribe service");
  return pubsub_->publish(relay::presenceTopic(host_.peerId()), fakeRelayJson(json));
}

std::vector<FakeRelayServer::Stored> FakeRelayServer::mailbox(const p2p::PeerId& recipient,
                                                              const std::string& folder) const {
  // Uses find, not the index operator, because looking must not create an empty box: that would
  // change a stranger's retrieve from 404 to 403. The result is a copy and does not follow later
  // changes.
  const auto it = state_->boxes.find({recipient.toText(), folder});
  return it == state_->boxes.end() ? std::vector<Stored>{} : it->second;
}

// Puts a message in place directly: no refusal applies, nobody is notified and the submission
// count stays the same. The folder default and the sequence counter are those of a submission.
void FakeRelayServer::store(const relay::SFMessage& message) {
  const std::string folder = message.folderPath && !message.folderPath->empty() ? *message.folderPath : "inbox";
  state_->boxes[{message.recipientPeerId.toText(), folder}].push_back(Stored{message, state_->nextSequence++});
}

void FakeRelayServer::setMailboxType(const p2p::PeerId& owner, const std::string& folder, relay::MailboxType type) {
  state_->types[{owner.toText(), folder}] = type;
}

void FakeRelayServer::refuseAccess(std::optional<std::string> error, std::optional<std::int64_t> status) {
  accessRefusal_ = std::make_pair(std::move(error), status);
}

void FakeRelayServer::refuseStores(std::optional<std::string> errorMessage) {
  refusing_ = true;
  refusal_ = std::move(errorMessage);
}

void FakeRelayServer::acceptStores() {
  refusing_ = false;
  refusal_.reset();
}

// Sends one frame and returns the one that comes back, for tests that speak a protocol by hand.
// The time limit covers opening the stream; waiting for the answer has none here. `from` is a
// reference and must stay alive until the future completes.
Future<crypto::Bytes> exchangeFrame(p2p::Host& from, p2p::PeerId server, const char* protocol,
                                    crypto::Bytes request) {
  std::vector<std::string> protocols{protocol};
  auto stream = co_await from.newStream(server, std::move(protocols), Duration::seconds(5));
  co_await relay::writeRelayFrame(stream, request);
  co_return co_await relay::readRelayFrame(stream);
}

}  // namespace qm::testing
