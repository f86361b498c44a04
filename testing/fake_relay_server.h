#pragma once

// A relay server for tests, on a Host of the peer-to-peer layer (so it runs
// on the in-memory network and over TCP alike): submission stores each
// message in its recipient's folder with a growing sequence number and
// answers with a store acknowledgement (and, when asked, pushes a
// notification to the recipient); access reads, claims, marks, deletes
// and expunges, deciding who may do what by the stream's authenticated
// peer, never by ids in the request. Fault switches make it refuse,
// answer late or break a frame.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/duration.h"
#include "relay/mailbox_notification.h"
#include "relay/sf_message.h"

namespace qm::p2p {
class Host;
}

namespace qm::testing {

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
  // Puts a message in a mailbox as if it had been submitted.
  void store(const relay::SFMessage& message);
  // Mailboxes of a kind other than the owner's private ones: "public" ones
  // anyone reads, "claim" ones anyone claims from (one message at a time).
  void setMailboxType(const p2p::PeerId& owner, const std::string& folder, relay::MailboxType type);
  // After each store, push a notification to the recipient.
  void notifyOnStore(bool on) { notify_ = on; }
  bool notifies() const { return notify_; }
  // Answer every access request with this refusal.
  void refuseAccess(std::optional<std::string> error, std::optional<std::int64_t> status);
  void allowAccess() { accessRefusal_.reset(); }
  const std::optional<std::pair<std::optional<std::string>, std::optional<std::int64_t>>>& accessRefusal() const {
    return accessRefusal_;
  }

  // Refuse every store: with this text, or with none.
  void refuseStores(std::optional<std::string> errorMessage);
  void acceptStores();
  // Answer after this long on the loop's clock.
  void answerAfter(Duration delay) { answerDelay_ = delay; }
  // Write only the first bytes of the answer's frame, then close.
  void breakFrames(bool on) { breakFrames_ = on; }
  // Announce every answer as 4 GiB long (then the real body, then close).
  void announceOversized(bool on) { oversized_ = on; }

  struct State;

  // For the handlers.
  bool refusingStores() const { return refusing_; }
  const std::optional<std::string>& refusal() const { return refusal_; }
  Duration answerDelay() const { return answerDelay_; }
  bool breaksFrames() const { return breakFrames_; }
  bool announcesOversized() const { return oversized_; }
  void countSubmission() { ++submissions_; }

 private:
  p2p::Host& host_;
  std::shared_ptr<State> state_;
  std::size_t submissions_ = 0;
  bool refusing_ = false;
  std::optional<std::string> refusal_;
  Duration answerDelay_;
  bool breakFrames_ = false;
  bool oversized_ = false;
  bool notify_ = false;
  std::optional<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> accessRefusal_;
};

}  // namespace qm::testing
