#pragma once

// An in-memory relay for the peer-session layer's tests and benchmarks
// (never linked into the program): mailboxes by owner and folder with a
// type and their messages, answered at once through the two mailbox
// interfaces. Each identity gets its own view (`own(peerId)`), whose
// sends go to its own mailboxes and whose reads are of other peers'.
// A folder holds one mailbox of one type, as on the loopback relay server:
// creating it again with its own type succeeds, with another type fails;
// info and delete find it whatever type they name. Switches make single
// operations fail, and every request is recorded.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/services/peer_sessions/peer_session_exception.h"
#include "app/services/peer_sessions/relay_mailboxes.h"

namespace qm::app::peer_sessions::test {

class MemoryRelay : public std::enable_shared_from_this<MemoryRelay> {
 public:
  struct Mailbox {
    std::string type;
    std::optional<int> retentionCount;
    std::deque<MailboxMessage> messages;
  };
  using Key = std::pair<std::string, std::string>;  // owner peer id, folder

  std::map<Key, Mailbox> mailboxes;
  std::vector<std::string> requests;  // "create folder type", "send folder", ...
  bool started = true;
  // Sends that fail: the n-th send of the run (1-based) of any view.
  std::set<int> failingSends;
  int sends = 0;
  std::set<std::string> failingCreates;  // "folder type"
  std::set<std::string> failingDeletes;  // "folder type"
  std::set<std::string> silentInfos;     // "folder type": info answers nothing
  // Retrieve outcomes by folder: an exception thrown instead of reading.
  std::map<std::string, PeerSessionException> retrieveFailures;
  bool claimFails = false;

  std::shared_ptr<OwnMailboxes> own(std::string peerId);
  std::shared_ptr<PeerMailboxes> peers();

  Mailbox* find(const std::string& owner, const std::string& folder) {
    auto it = mailboxes.find({owner, folder});
    return it == mailboxes.end() ? nullptr : &it->second;
  }
  std::size_t countOf(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& r : requests) n += r.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  class Own;
  class Peers;
  std::int64_t nextSequence_ = 1;
  friend class Own;
  friend class Peers;
};

class MemoryRelay::Own final : public OwnMailboxes {
 public:
  Own(std::shared_ptr<MemoryRelay> relay, std::string peerId) : relay_(std::move(relay)), peerId_(std::move(peerId)) {}
  bool isStarted() const override { return relay_->started; }
  Future<bool> create(std::string folder, std::string type, std::optional<int> retentionCount) override {
    relay_->requests.push_back("create " + folder + " " + type);
    if (relay_->failingCreates.count(folder + " " + type)) co_return false;
    auto* box = relay_->find(peerId_, folder);
    if (box != nullptr) co_return box->type == type;
    relay_->mailboxes[{peerId_, folder}] = Mailbox{type, retentionCount, {}};
    co_return true;
  }
  Future<bool> delete_(std::string folder, std::string type) override {
    relay_->requests.push_back("delete " + folder + " " + type);
    if (relay_->failingDeletes.count(folder + " " + type)) co_return false;
    // Like the loopback relay server, a folder holds one mailbox, whichever
    // type is named.
    auto* box = relay_->find(peerId_, folder);
    if (box == nullptr) co_return false;
    relay_->mailboxes.erase({peerId_, folder});
    co_return true;
  }
  Future<std::optional<MailboxInfo>> info(std::string folder, std::string type) override {
    relay_->requests.push_back("info " + folder + " " + type);
    if (relay_->silentInfos.count(folder + " " + type)) co_return std::nullopt;
    auto* box = relay_->find(peerId_, folder);
    if (box == nullptr) co_return std::nullopt;
    co_return MailboxInfo{box->type, static_cast<std::int64_t>(box->messages.size())};
  }
  Future<bool> sendToSelf(std::string folder, crypto::Bytes payload) override {
    relay_->requests.push_back("send " + folder);
    const int n = ++relay_->sends;
    if (relay_->failingSends.count(n)) co_return false;
    auto* box = relay_->find(peerId_, folder);
    if (box == nullptr) co_return false;
    box->messages.push_back(MailboxMessage{std::move(payload), peerId_, relay_->nextSequence_++});
    if (box->retentionCount && static_cast<int>(box->messages.size()) > *box->retentionCount) {
      box->messages.pop_front();
    }
    co_return true;
  }

 private:
  std::shared_ptr<MemoryRelay> relay_;
  std::string peerId_;
};

class MemoryRelay::Peers final : public PeerMailboxes {
 public:
  explicit Peers(std::shared_ptr<MemoryRelay> relay) : relay_(std::move(relay)) {}
  Future<std::vector<MailboxMessage>> retrieve(std::string peerId, std::string folder) override {
    relay_->requests.push_back("retrieve " + peerId + " " + folder);
    if (!relay_->started) throw PeerSessionException(PeerSessionFailure::noAnswer, "P2P is not started");
    auto failure = relay_->retrieveFailures.find(folder);
    if (failure != relay_->retrieveFailures.end()) throw failure->second;
    auto* box = relay_->find(peerId, folder);
    if (box == nullptr) {
      throw PeerSessionException(PeerSessionFailure::noBundle, peerId + " has no mailbox at " + folder);
    }
    std::vector<MailboxMessage> out;
    for (const auto& m : box->messages) {
      if (out.size() == 10) break;
      out.push_back(m);
    }
    co_return out;
  }
  Future<std::optional<MailboxMessage>> claim(std::string peerId, std::string folder) override {
    relay_->requests.push_back("claim " + peerId + " " + folder);
    if (relay_->claimFails || !relay_->started) co_return std::nullopt;
    auto* box = relay_->find(peerId, folder);
    if (box == nullptr || box->type != "claim" || box->messages.empty()) co_return std::nullopt;
    MailboxMessage m = std::move(box->messages.front());
    box->messages.pop_front();
    m.sequence.reset();
    co_return m;
  }

 private:
  std::shared_ptr<MemoryRelay> relay_;
};

inline std::shared_ptr<OwnMailboxes> MemoryRelay::own(std::string peerId) {
  return std::make_shared<Own>(shared_from_this(), std::move(peerId));
}
inline std::shared_ptr<PeerMailboxes> MemoryRelay::peers() { return std::make_shared<Peers>(shared_from_this()); }

}  // namespace qm::app::peer_sessions::test
