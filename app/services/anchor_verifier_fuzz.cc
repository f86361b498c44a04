// Anchor documents read from another peer's store, through the verifier a
// payer runs before it pays: either the input's bytes as the document, read
// from the fixture identity's store on the main network, or a document the
// script makes from the fixture identity's own (the benchmark's identity,
// anchor and times) by editing its fields one by one, signing it again or
// not, writing its JSON in another form and fetching it from where the
// script says.
//
// The verifier never throws but for an epoch outside 32 bits, and accepts
// a document only when every check holds when made here again on the
// document as read: its version, the peer it was fetched from, the network,
// the path, the expiry, the identity key the peer id carries, the anchor
// context of that identity and epoch, an anchor key that is a compressed
// secp256k1 public key, and the identity's signature over the signed text.
// A document that differs from an honest one only where the signed text
// does not look (the case of its hex fields, another epoch with its own
// context, a key the reader ignores) is accepted.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/payment_anchor_record.h"
#include "app/services/payment_anchor_registry.h"
#include "app/services/payment_anchor_verifier.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/ec_keys.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

using namespace qm;
using namespace qm::app;

constexpr std::int64_t kNowMs = 1'790'000'000'000;
constexpr std::int64_t kLifeMs = 7'776'000'000;
constexpr std::string_view kNetworks[] = {"main", "test", "regtest"};
// A peer id of a SHA-256 multihash, which carries no key.
constexpr std::string_view kShaPeer = "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N";

std::string pathFor(std::string_view network) {
  return network == "main" ? "wallet/payment-anchor/mainnet" : "wallet/payment-anchor";
}

struct Identity {
  crypto::Ed25519KeyPair keys;
  std::string peerId;
  std::string keyHex;
};

Identity identityOf(std::uint8_t first) {
  crypto::Bytes seed(32);
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(first + i);
  crypto::Ed25519KeyPair keys = crypto::Ed25519KeyPair::fromSeed(seed);
  std::string peerId = p2p::PeerId::fromEd25519PublicKey(keys.publicKey()).toText();
  std::string keyHex = crypto::toHex(keys.publicKey());
  return Identity{std::move(keys), std::move(peerId), std::move(keyHex)};
}

// The benchmark's identity (seed bytes 1 to 32) and a stranger.
const Identity& owner() {
  static const Identity* id = new Identity(identityOf(1));
  return *id;
}
const Identity& stranger() {
  static const Identity* id = new Identity(identityOf(101));
  return *id;
}

// Signatures of the owner kept by signed text: most documents a script
// makes sign the text of an honest one again (Ed25519 signatures are
// deterministic, so a kept one is the one signing would give).
std::string signatureOf(const PaymentAnchorRecord& r, const Identity& by) {
  static std::map<std::string, std::string>* kept = new std::map<std::string, std::string>;
  const std::string payload = r.signaturePayloadHex();
  const bool owners = &by == &owner();
  if (owners) {
    if (auto found = kept->find(payload); found != kept->end()) return found->second;
  }
  std::string signature = crypto::toHex(by.keys.sign(crypto::fromHex(payload)));
  if (owners) {
    if (kept->size() > 64) kept->clear();
    kept->emplace(payload, signature);
  }
  return signature;
}

PaymentAnchorRecord makeHonestRecord(std::string_view network) {
  PaymentAnchorRecord r;
  r.peerId = owner().peerId;
  r.identityPublicKey = owner().keyHex;
  // The generator point: a compressed key on the curve.
  r.anchorPublicKey = crypto::toHex(crypto::PublicKey::generator().compressed());
  r.epoch = 0;
  r.anchorContextHex = PaymentAnchorRegistry::anchorContextHex(r.identityPublicKey, 0, network);
  r.networkType = std::string(network);
  r.path = pathFor(network);
  r.timestamp = kNowMs;
  r.expiresAt = kNowMs + kLifeMs;
  r.version = PaymentAnchorRecord::kVersion;
  r.signature = signatureOf(r, owner());
  return r;
}

const PaymentAnchorRecord& honestRecord(std::string_view network) {
  static const auto* records = new std::map<std::string, PaymentAnchorRecord, std::less<>>{
      {"main", makeHonestRecord("main")}, {"test", makeHonestRecord("test")}, {"regtest", makeHonestRecord("regtest")}};
  return records->find(network)->second;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool fitsEpoch(std::int64_t epoch) { return epoch >= 0 && epoch <= 0xFFFFFFFFLL; }

// Every check of the verifier, made again here on the document as read.
bool acceptable(const PaymentAnchorRecord& r, std::string_view network, const std::string& peerId,
                const std::string& path, std::int64_t nowMs) {
  if (r.version != PaymentAnchorRecord::kVersion || r.peerId != peerId || r.networkType != network ||
      r.path != path || !(nowMs < r.expiresAt)) {
    return false;
  }
  const std::optional<p2p::PeerId> id = p2p::PeerId::tryFromText(peerId);
  if (!id || !id->ed25519PublicKey()) return false;
  const std::string identity = lower(r.identityPublicKey);
  if (crypto::toHex(*id->ed25519PublicKey()) != identity || !fitsEpoch(r.epoch)) return false;
  if (lower(r.anchorContextHex) != PaymentAnchorRegistry::anchorContextHex(identity, r.epoch, network)) return false;
  try {
    const std::string anchor = lower(r.anchorPublicKey);
    if (anchor.size() != 66 || crypto::PublicKey::fromHex(anchor).toHex() != anchor) return false;
    // The identity is one of the two this harness holds the keys of, or no
    // signature can be right; Ed25519 signatures are deterministic, so a
    // right one is the one that key gives over the signed text.
    for (const Identity* id : {&owner(), &stranger()}) {
      if (identity == id->keyHex) return lower(r.signature) == signatureOf(r, *id);
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

crypto::Bytes bytesOf(const std::string& text) { return crypto::Bytes(text.begin(), text.end()); }

void check(const crypto::Bytes& document, std::string_view network, const std::string& peerId,
           const std::string& path, std::int64_t nowMs, bool honest) {
  const std::string net(network);
  std::optional<std::string> reason;
  try {
    reason = PaymentAnchorVerifier::verifyBytesNow(document, net, peerId, path, nowMs);
  } catch (const ArgumentError& e) {
    // The one exception: an epoch outside 32 bits, met once every check
    // before the context's has passed.
    QM_FUZZ_CHECK(errorText(e).find("must fit in 32 bits") != std::string::npos);
    const PaymentAnchorRecord read = PaymentAnchorRecord::fromBytes(document);
    QM_FUZZ_CHECK(!fitsEpoch(read.epoch));
    QM_FUZZ_CHECK(!honest);
    return;
  }
  if (reason) {
    QM_FUZZ_CHECK(!reason->empty());
    QM_FUZZ_CHECK(!honest);
    return;
  }
  // Accepted: the document reads, and reads as acceptable here too.
  const PaymentAnchorRecord read = PaymentAnchorRecord::fromBytes(document);
  QM_FUZZ_CHECK(document.size() <= PaymentAnchorVerifier::kMaxDocumentBytes);
  QM_FUZZ_CHECK(acceptable(read, network, peerId, path, nowMs));
  QM_FUZZ_CHECK(PaymentAnchorVerifier::verifyNow(read, net, peerId, path, nowMs) == std::nullopt);
}

std::int64_t specialEpoch(qm::testing::FuzzReader& in) {
  switch (in.choice(6)) {
    case 0: return 1;
    case 1: return 0xFFFFFFFFLL;
    case 2: return 0x100000000LL;
    case 3: return -1;
    case 4: return INT64_MAX;
    default: return static_cast<std::int64_t>(in.u16()) << 16 | in.u16();
  }
}

std::int64_t specialTime(qm::testing::FuzzReader& in) {
  switch (in.choice(7)) {
    case 0: return 0;
    case 1: return -62'135'596'800'000;  // 0001-01-01
    case 2: return -62'135'596'800'001;
    case 3: return 253'402'300'799'999;  // the last millisecond of 9999
    case 4: return 253'402'300'800'000;
    case 5: return INT64_MIN;
    default: return kNowMs + (static_cast<std::int64_t>(in.u16()) - 0x8000) * 1000;
  }
}

// The document a script makes. `honest` stays true while every change is
// one the signed text does not see and the signature is made again.
void scripted(qm::testing::FuzzReader& in) {
  const std::string_view network = kNetworks[in.choice(3)];
  PaymentAnchorRecord r = honestRecord(network);
  bool honest = true;
  std::string from = owner().peerId;
  std::string path = pathFor(network);
  std::int64_t nowMs = kNowMs;

  // One byte per field; most values leave it as it is.
  for (int field = 0; field < 11; ++field) {
    const std::size_t op = in.choice(8);
    if (op < 4) continue;
    // 4: upper case (unseen by the signed text for the hex fields only),
    // 5 and 6: a value of the fixtures, 7: text of the input.
    auto text = [&](std::string& value, bool hex, std::string other) {
      if (op == 4) {
        value = upper(value);
        if (!hex) honest = false;
      } else {
        value = op == 7 ? in.utf8(80) : std::move(other);
        honest = false;
      }
    };
    switch (field) {
      case 0:
        text(r.peerId, false, op == 5 ? stranger().peerId : std::string(kShaPeer));
        if (in.choice(2) == 0) from = r.peerId;
        break;
      case 1: text(r.identityPublicKey, true, stranger().keyHex); break;
      case 2:
        text(r.anchorPublicKey, true,
             op == 5 ? "02" + std::string(64, 'z') : crypto::toHex(crypto::PublicKey::generator().uncompressed()));
        break;
      case 3:
        text(r.anchorContextHex, true, PaymentAnchorRegistry::anchorContextHex(owner().keyHex, 1, network));
        break;
      case 4:
        r.epoch = specialEpoch(in);
        // With its own context the document stays honest, when it fits.
        if (op < 6 && fitsEpoch(r.epoch)) {
          r.anchorContextHex = PaymentAnchorRegistry::anchorContextHex(owner().keyHex, r.epoch, network);
        } else {
          honest = false;
        }
        break;
      case 5: {
        std::size_t at = 0;
        while (kNetworks[at] != network) ++at;
        text(r.networkType, false, std::string(kNetworks[(at + 1 + in.choice(2)) % 3]));
        break;
      }
      case 6: text(r.path, false, op == 5 ? std::string() : r.path + "/w/x"); break;
      case 7: {
        // The time the document was made is signed but never judged: a
        // time in the years the reader takes keeps it honest.
        r.timestamp = specialTime(in);
        if (r.timestamp < -62'135'596'800'000 || r.timestamp > 253'402'300'799'999) honest = false;
        break;
      }
      case 8:
        r.expiresAt = specialTime(in);
        if (!(nowMs < r.expiresAt) || r.expiresAt > 253'402'300'799'999) honest = false;
        break;
      case 9:
        r.version = static_cast<std::int64_t>(in.choice(5)) + 1;
        if (r.version != PaymentAnchorRecord::kVersion) honest = false;
        break;
      default:
        break;  // the signature, below
    }
  }

  switch (in.choice(8)) {
    case 0:
      // The old signature, right only when nothing it covers changed.
      if (r.signaturePayloadHex() != honestRecord(network).signaturePayloadHex()) honest = false;
      break;
    case 1:
      r.signature = signatureOf(r, stranger());
      honest = false;
      break;
    case 2: {
      r.signature = signatureOf(r, owner());
      const std::size_t at = in.choice(r.signature.size());
      r.signature[at] = r.signature[at] == '0' ? '1' : '0';
      honest = false;
      break;
    }
    case 3:
      r.signature = in.utf8(140);
      honest = false;
      break;
    case 4: r.signature = upper(signatureOf(r, owner())); break;
    default: r.signature = signatureOf(r, owner()); break;
  }

  crypto::Bytes document;
  switch (in.choice(6)) {
    case 0: {
      // A key the reader ignores.
      ValueMapBuilder b(r.toJson().asMap());
      b.set("note", Value(in.utf8(20)));
      document = bytesOf(jsonEncode(std::move(b).buildValue()));
      break;
    }
    case 1: {
      // "path" and "expiresAt" left out: they read as "" and 0.
      ValueMapBuilder b(r.toJson().asMap());
      b.remove("path").remove("expiresAt");
      document = bytesOf(jsonEncode(std::move(b).buildValue()));
      honest = false;
      break;
    }
    case 2: {
      // Cut short somewhere.
      document = r.toBytes();
      document.resize(in.u16() % (document.size() + 1));
      honest = false;
      break;
    }
    default: document = r.toBytes(); break;
  }
  if (in.choice(8) == 0) {
    nowMs = r.expiresAt;
    honest = false;
  }
  check(document, network, from, path, nowMs, honest && from == owner().peerId);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 20'000) return 0;
  qm::testing::FuzzReader in(data, size);
  if (in.choice(4) == 0) {
    const std::vector<std::uint8_t> rest = in.rest();
    check(crypto::Bytes(rest.begin(), rest.end()), "main", owner().peerId, pathFor("main"), kNowMs, false);
  } else {
    scripted(in);
  }
  return 0;
}
