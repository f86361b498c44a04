#include "platform/p2p/gossipsub_rpc.h"

#include <cstring>

#include "platform/crypto/curve25519.h"
#include "platform/log/errors.h"
#include "platform/p2p/identify.h"
#include "platform/p2p/protobuf.h"

namespace qm::p2p {

namespace {

constexpr char kPubsubSignaturePrefix[] = "libp2p-pubsub:";

enum : std::uint32_t { kRpcSubscriptions = 1, kRpcPublish = 2, kRpcControl = 3 };
enum : std::uint32_t { kSubSubscribe = 1, kSubTopic = 2 };
enum : std::uint32_t { kMsgFrom = 1, kMsgData = 2, kMsgSeqno = 3, kMsgTopic = 4, kMsgSignature = 5, kMsgKey = 6 };
enum : std::uint32_t { kCtlIHave = 1, kCtlIWant = 2, kCtlGraft = 3, kCtlPrune = 4 };
enum : std::uint32_t { kIHaveTopic = 1, kIHaveIds = 2 };
enum : std::uint32_t { kIWantIds = 1 };
enum : std::uint32_t { kGraftTopic = 1 };
enum : std::uint32_t { kPruneTopic = 1, kPrunePeers = 2, kPruneBackoff = 3 };

crypto::Bytes pubsubEncodeMessage(const PubsubWireMessage& m, bool withSignature) {
  pb::Writer w;
  if (!m.from.empty()) w.bytes(kMsgFrom, m.from);
  if (!m.data.empty()) w.bytes(kMsgData, m.data);
  if (!m.seqno.empty()) w.bytes(kMsgSeqno, m.seqno);
  if (!m.topic.empty()) w.text(kMsgTopic, m.topic);
  if (withSignature) {
    if (!m.signature.empty()) w.bytes(kMsgSignature, m.signature);
    if (!m.key.empty()) w.bytes(kMsgKey, m.key);
  }
  return w.take();
}

crypto::Bytes pubsubSigned(const PubsubWireMessage& m) {
  const crypto::Bytes body = pubsubEncodeMessage(m, false);
  constexpr std::size_t prefix = sizeof(kPubsubSignaturePrefix) - 1;
  crypto::Bytes out(prefix + body.size());
  std::memcpy(out.data(), kPubsubSignaturePrefix, prefix);
  if (!body.empty()) std::memcpy(out.data() + prefix, body.data(), body.size());
  return out;
}

crypto::Bytes pubsubCopy(crypto::ByteView v) { return crypto::Bytes(v.begin(), v.end()); }

PubsubWireMessage pubsubReadMessage(crypto::ByteView bytes) {
  PubsubWireMessage m;
  bool topicSeen = false;
  pb::Reader r(bytes);
  while (auto f = r.next()) {
    switch (f->number) {
      case kMsgFrom:
        m.from = pubsubCopy(f->asBytes());
        break;
      case kMsgData:
        m.data = pubsubCopy(f->asBytes());
        break;
      case kMsgSeqno:
        m.seqno = pubsubCopy(f->asBytes());
        break;
      case kMsgTopic:
        // Older peers may list several topics; the first is the message's.
        if (!topicSeen) m.topic = std::string(f->asText());
        topicSeen = true;
        break;
      case kMsgSignature:
        m.signature = pubsubCopy(f->asBytes());
        break;
      case kMsgKey:
        m.key = pubsubCopy(f->asBytes());
        break;
      default:
        break;
    }
  }
  return m;
}

// What the control parts of one RPC have used of its limits (an RPC may
// carry several).
struct PubsubControlBudget {
  std::size_t entries = 0;
  std::size_t ids = 0;
};

void pubsubReadControl(crypto::ByteView bytes, PubsubControl& c, const PubsubRpcLimits& limits,
                       PubsubControlBudget& budget) {
  std::size_t& entries = budget.entries;
  std::size_t& ids = budget.ids;
  pb::Reader r(bytes);
  while (auto f = r.next()) {
    if (f->number < kCtlIHave || f->number > kCtlPrune) continue;
    const crypto::ByteView entry = f->asBytes();
    if (++entries > limits.maxControlEntries) continue;
    pb::Reader e(entry);
    switch (f->number) {
      case kCtlIHave: {
        PubsubControl::IHave ihave;
        while (auto g = e.next()) {
          if (g->number == kIHaveTopic) ihave.topic = std::string(g->asText());
          if (g->number == kIHaveIds && ids < limits.maxMessageIds) {
            ihave.messageIds.push_back(pubsubCopy(g->asBytes()));
            ++ids;
          }
        }
        c.ihave.push_back(std::move(ihave));
        break;
      }
      case kCtlIWant:
        while (auto g = e.next()) {
          if (g->number == kIWantIds && ids < limits.maxMessageIds) {
            c.iwant.push_back(pubsubCopy(g->asBytes()));
            ++ids;
          }
        }
        break;
      case kCtlGraft: {
        // One topic per entry (a later field replaces an earlier one, as for
        // any single field), so the entry count bounds the grafts.
        std::optional<std::string> topic;
        while (auto g = e.next()) {
          if (g->number == kGraftTopic) topic = std::string(g->asText());
        }
        if (topic) c.graft.push_back(std::move(*topic));
        break;
      }
      case kCtlPrune: {
        PubsubControl::Prune prune;
        while (auto g = e.next()) {
          if (g->number == kPruneTopic) prune.topic = std::string(g->asText());
          if (g->number == kPruneBackoff) prune.backoff = g->asUint();
        }
        c.prune.push_back(std::move(prune));
        break;
      }
    }
  }
}

}  // namespace

crypto::Bytes encodePubsubRpc(const PubsubRpc& rpc) {
  pb::Writer w;
  for (const PubsubSubscription& s : rpc.subscriptions) {
    pb::Writer sub;
    sub.boolean(kSubSubscribe, s.subscribe);
    sub.text(kSubTopic, s.topic);
    w.bytes(kRpcSubscriptions, sub.data());
  }
  for (const PubsubWireMessage& m : rpc.messages) w.bytes(kRpcPublish, pubsubEncodeMessage(m, true));
  if (!rpc.control.empty()) {
    pb::Writer c;
    for (const auto& ihave : rpc.control.ihave) {
      pb::Writer e;
      e.text(kIHaveTopic, ihave.topic);
      for (const auto& id : ihave.messageIds) e.bytes(kIHaveIds, id);
      c.bytes(kCtlIHave, e.data());
    }
    if (!rpc.control.iwant.empty()) {
      pb::Writer e;
      for (const auto& id : rpc.control.iwant) e.bytes(kIWantIds, id);
      c.bytes(kCtlIWant, e.data());
    }
    for (const auto& topic : rpc.control.graft) {
      pb::Writer e;
      e.text(kGraftTopic, topic);
      c.bytes(kCtlGraft, e.data());
    }
    for (const auto& prune : rpc.control.prune) {
      pb::Writer e;
      e.text(kPruneTopic, prune.topic);
      if (prune.backoff) e.varint(kPruneBackoff, *prune.backoff);
      c.bytes(kCtlPrune, e.data());
    }
    w.bytes(kRpcControl, c.data());
  }
  return w.take();
}

PubsubRpc decodePubsubRpc(crypto::ByteView bytes, const PubsubRpcLimits& limits) {
  PubsubRpc rpc;
  PubsubControlBudget budget;
  pb::Reader r(bytes);
  while (auto f = r.next()) {
    switch (f->number) {
      case kRpcSubscriptions: {
        const crypto::ByteView entry = f->asBytes();
        if (rpc.subscriptions.size() >= limits.maxSubscriptions) break;
        PubsubSubscription s;
        pb::Reader e(entry);
        while (auto g = e.next()) {
          if (g->number == kSubSubscribe) s.subscribe = g->asBool();
          if (g->number == kSubTopic) s.topic = std::string(g->asText());
        }
        rpc.subscriptions.push_back(std::move(s));
        break;
      }
      case kRpcPublish: {
        const crypto::ByteView entry = f->asBytes();
        if (rpc.messages.size() >= limits.maxMessages) break;
        rpc.messages.push_back(pubsubReadMessage(entry));
        break;
      }
      case kRpcControl:
        pubsubReadControl(f->asBytes(), rpc.control, limits, budget);
        break;
      default:
        break;
    }
  }
  return rpc;
}

crypto::Bytes pubsubSignedBytes(const PubsubWireMessage& message) { return pubsubSigned(message); }

crypto::Bytes pubsubMessageId(const PubsubWireMessage& message) {
  crypto::Bytes id = message.from;
  id.insert(id.end(), message.seqno.begin(), message.seqno.end());
  return id;
}

void signPubsubMessage(PubsubWireMessage& message, const KeyPair& signer) {
  message.from = signer.peerId().multihash();
  message.signature.clear();
  message.key.clear();
  const crypto::Bytes64 signature = signer.sign(pubsubSigned(message));
  message.signature.assign(signature.begin(), signature.end());
  // An Ed25519 peer id carries its key; only other ids need it sent.
  if (!signer.peerId().ed25519PublicKey()) message.key = signer.publicKeyProto();
}

std::optional<PeerId> verifyPubsubMessage(const PubsubWireMessage& message) {
  if (message.from.empty() || message.signature.empty() || message.seqno.empty()) return std::nullopt;
  try {
    const PeerId from = PeerId::fromMultihash(message.from);
    crypto::Bytes publicKey;
    if (!message.key.empty()) {
      if (peerIdOfPublicKey(message.key) != from) return std::nullopt;
      const PublicKeyProto proto = PublicKeyProto::decode(message.key);
      if (proto.type != static_cast<std::uint64_t>(KeyType::ed25519) || proto.data.size() != 32) return std::nullopt;
      publicKey = proto.data;
    } else {
      const auto inlineKey = from.ed25519PublicKey();
      if (!inlineKey) return std::nullopt;
      publicKey.assign(inlineKey->begin(), inlineKey->end());
    }
    if (message.signature.size() != 64) return std::nullopt;
    if (!crypto::ed25519Verify(publicKey, pubsubSigned(message), message.signature)) return std::nullopt;
    return from;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qm::p2p
