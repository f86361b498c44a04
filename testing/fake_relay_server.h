#pragma once

// A relay server for tests, on a Host of the peer-to-peer layer (so it runs
// on the in-memory network and over TCP alike): submission stores each
// message in its recipient's folder with a growing sequence number and
// answers with a store acknowledgement (and, when asked, pushes a
// notification to the recipient); access reads, claims, marks, deletes
// and expunges; administration creates, lists, describes, changes and
// deletes mailboxes and keeps their access lists; documents, the
// directory and feeds are kept per peer; presence is published on its own
// topic. Who may do what is decided by the stream's authenticated peer,
// never by ids in the request. Fault switches make it refuse, answer late,
// break a frame or announce an oversized one.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/log/duration.h"
#include "platform/value/value.h"
#include "relay/mailbox_notification.h"
#include "relay/presence.h"
#include "relay/sf_message.h"

namespace qm::p2p {
class Host;
class GossipSub;
}

namespace qm::testing {

// Speaks to a server as any peer could: `request` as one frame on a new
// stream from `from` to `server` for `protocol`, answered by the one frame
// that comes back.
Future<crypto::Bytes> exchangeFrame(p2p::Host& from, p2p::PeerId server, const char* protocol,
                                    crypto::Bytes request);

class FakeRelayServer {
 public:
  // Serves on `host`, which must outlive the server.
  explicit FakeRelayServer(p2p::Host& host);
  ~FakeRelayServer();

  struct Stored {
    relay::SFMessage message;
    std::int64_t sequenceNumber;
  };
  // What a (recipient, folder) mailbox holds, in order of arrival.
  std::vector<Stored> mailbox(const p2p::PeerId& recipient, const std::string& folder = "inbox") const;
  std::size_t submissions() const { return submissions_; }
  // How many access requests (reads, claims, marks, deletes, expunges)
  // arrived, answered or not yet.
  std::size_t accessRequests() const { return accessRequests_; }
  // Puts a message in a mailbox as if it had been submitted.
  void store(const relay::SFMessage& message);
  // Mailboxes of a kind other than the owner's private ones: "public" ones
  // anyone reads, "claim" ones anyone claims from (one message at a time).
  void setMailboxType(const p2p::PeerId& owner, const std::string& folder, relay::MailboxType type);
  // After each store, push a notification to the recipient.
  void notifyOnStore(bool on) { notify_ = on; }
  bool notifies() const { return notify_; }
  // Administration: the owner of an address alone administers it; "shared"
  // mailboxes are read by the peers its access list names for reading.
  // List answers carry the mailboxes under "data" instead of "mailboxes".
  void listMailboxesUnderData(bool on) { mailboxesUnderData_ = on; }
  bool listsMailboxesUnderData() const { return mailboxesUnderData_; }
  // Document lists as {"documents": [...]} instead of a bare list.
  void listDocumentsAsObject(bool on) { documentsAsObject_ = on; }
  bool listsDocumentsAsObject() const { return documentsAsObject_; }

  // The next request on `protocol` (administration, documents or feeds) is
  // answered with this object, whatever it asks. Several queue up.
  void answerNextWith(const std::string& protocol, Value answer);
  std::optional<Value> takeCannedAnswer(const std::string& protocol);
  // The next access request is answered with these bytes as the frame's
  // body, whatever it asks.
  void answerNextAccessWith(crypto::Bytes body) { cannedAccess_.push_back(std::move(body)); }
  std::optional<crypto::Bytes> takeCannedAccess() {
    if (cannedAccess_.empty()) return std::nullopt;
    crypto::Bytes body = std::move(cannedAccess_.front());
    cannedAccess_.erase(cannedAccess_.begin());
    return body;
  }
  // The requests received on `protocol`, in order.
  std::vector<Value> requests(const std::string& protocol) const;
  void noteRequest(const std::string& protocol, const Value& request);

  // Presence, published on its own topic and signed with its own key.
  // The service must be the host's and outlive the server.
  void attachPubsub(p2p::GossipSub& pubsub) { pubsub_ = &pubsub; }
  std::size_t publishPresenceEvent(const std::vector<relay::PresenceChange>& changes);
  // The online peers in pages of `pageSize`, one heartbeat sequence.
  std::size_t publishHeartbeat(const std::vector<std::string>& online, std::size_t pageSize = 500);
  std::size_t publishPresence(const Value& json);

  // Answer every access request with this refusal.
  void refuseAccess(std::optional<std::string> error, std::optional<std::int64_t> status);
  void allowAccess() { accessRefusal_.reset(); }
  const std::optional<std::pair<std::optional<std::string>, std::optional<std::int64_t>>>& accessRefusal() const {
    return accessRefusal_;
  }

  // Refuse every store: with this text, or with none.
  void refuseStores(std::optional<std::string> errorMessage);
  void acceptStores();
  // Accept the next `accepted` stores, refuse the one after them (with no
  // text), then accept again.
  void refuseOneStoreAfter(std::size_t accepted) { refuseOneAfter_ = accepted; }
  // Answer claims after this long on the loop's clock (on top of any
  // delay of every answer); the message is taken at once all the same.
  void answerClaimsAfter(Duration delay) { claimDelay_ = delay; }
  // Answer after this long on the loop's clock.
  void answerAfter(Duration delay) { answerDelay_ = delay; }
  // Write only the first bytes of the answer's frame, then close.
  void breakFrames(bool on) { cutAfter_ = on ? std::optional<std::size_t>(2) : std::nullopt; }
  // Write only the first `bytes` bytes of each answer's frame, then close.
  void cutAnswersAfter(std::optional<std::size_t> bytes) { cutAfter_ = bytes; }
  // Announce every answer as 4 GiB long (then the real body, then close).
  void announceOversized(bool on) { oversized_ = on; }

  struct State;

  // For the handlers.
  bool refusingStores() const { return refusing_; }
  const std::optional<std::string>& refusal() const { return refusal_; }
  Duration answerDelay() const { return answerDelay_; }
  const std::optional<std::size_t>& cutAfter() const { return cutAfter_; }
  bool announcesOversized() const { return oversized_; }
  void countSubmission() { ++submissions_; }
  void countAccessRequest() { ++accessRequests_; }
  // Whether the store now arriving is the one refuseOneStoreAfter names.
  bool takeOneStoreRefusal() {
    if (!refuseOneAfter_) return false;
    if (*refuseOneAfter_ > 0) {
      --*refuseOneAfter_;
      return false;
    }
    refuseOneAfter_.reset();
    return true;
  }
  Duration claimDelay() const { return claimDelay_; }

 private:
  p2p::Host& host_;
  std::shared_ptr<State> state_;
  std::size_t submissions_ = 0;
  std::size_t accessRequests_ = 0;
  bool refusing_ = false;
  std::optional<std::string> refusal_;
  Duration answerDelay_;
  std::optional<std::size_t> refuseOneAfter_;
  Duration claimDelay_;
  std::optional<std::size_t> cutAfter_;
  bool oversized_ = false;
  bool mailboxesUnderData_ = false;
  bool documentsAsObject_ = false;
  std::map<std::string, std::vector<Value>> canned_;
  std::vector<crypto::Bytes> cannedAccess_;
  std::vector<std::pair<std::string, Value>> requests_;
  p2p::GossipSub* pubsub_ = nullptr;
  std::int64_t heartbeatSequence_ = 0;
  bool notify_ = false;
  std::optional<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> accessRefusal_;
};

}  // namespace qm::testing
