#pragma once

// GossipSub's wire form: one protobuf RPC per length-prefixed frame,
// carrying subscriptions, messages and control (IHAVE, IWANT, GRAFT,
// PRUNE); and the signing of messages: Ed25519 over "libp2p-pubsub:" and
// the message without its signature and key.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/bytes.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/peer_id.h"

namespace qm::p2p {

struct PubsubWireMessage {
  crypto::Bytes from;
  crypto::Bytes data;
  crypto::Bytes seqno;
  std::string topic;
  crypto::Bytes signature;
  crypto::Bytes key;
};

struct PubsubSubscription {
  bool subscribe = true;
  std::string topic;
};

struct PubsubControl {
  struct IHave {
    std::string topic;
    std::vector<crypto::Bytes> messageIds;
  };
  struct Prune {
    std::string topic;
    std::optional<std::uint64_t> backoff;
  };
  std::vector<IHave> ihave;
  std::vector<crypto::Bytes> iwant;  // message ids, flattened
  std::vector<std::string> graft;
  std::vector<Prune> prune;

  bool empty() const { return ihave.empty() && iwant.empty() && graft.empty() && prune.empty(); }
};

struct PubsubRpc {
  std::vector<PubsubSubscription> subscriptions;
  std::vector<PubsubWireMessage> messages;
  PubsubControl control;
};

// What one RPC may carry; the rest is ignored, so one RPC cannot make us
// do unbounded work.
struct PubsubRpcLimits {
  std::size_t maxSubscriptions = 1024;
  std::size_t maxMessages = 1024;
  std::size_t maxControlEntries = 1024;
  std::size_t maxMessageIds = 5000;
};

crypto::Bytes encodePubsubRpc(const PubsubRpc& rpc);
// FormatError for an RPC that does not read.
PubsubRpc decodePubsubRpc(crypto::ByteView bytes, const PubsubRpcLimits& limits = {});

// The id a message is known by: its sender and sequence number.
crypto::Bytes pubsubMessageId(const PubsubWireMessage& message);
// What a signature covers: "libp2p-pubsub:" and the message without its
// signature and key.
crypto::Bytes pubsubSignedBytes(const PubsubWireMessage& message);
// Fills from, signature (and key when the peer id does not carry it).
void signPubsubMessage(PubsubWireMessage& message, const KeyPair& signer);
// The signing peer when the message is signed by the key its "from" names;
// none for an unsigned message, a bad signature or a key that is not the
// sender's.
std::optional<PeerId> verifyPubsubMessage(const PubsubWireMessage& message);

}  // namespace qm::p2p
