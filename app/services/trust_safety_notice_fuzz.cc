// Trust & Safety notices as a recipient opens them, the parts read before
// the signature is checked among them. The first byte of the input picks
// what the rest is:
//
//   0  JSON text: the direct reader of the envelopes and notices gives what
//      the general reader gives, the same value or the same error; the
//      notice reader gives a notice that reads back from its own JSON, or
//      fails with TsFormatException, FormatError or TypeError.
//   1  an envelope's plaintext, sealed as a notice frame to the recipient.
//   2  a notice document, signed by Trust & Safety (or a stranger, or under
//      the report label, as the next byte says), put in an envelope with or
//      without attachments of any kind, sealed with the purpose byte the
//      script gives. Each "{{me}}" in the text becomes the recipient's peer
//      id, so that mutations keep reaching the notice reader.
//   3  a frame's bytes, behind the header of a notice sealed to the
//      recipient when the next byte says so.
//
// Opening gives the notice, or fails with TsFormatException; never another
// error. A notice opens only when Trust & Safety signed it under the notice
// label, the frame is a notice frame, the document reads as a notice and
// names the recipient; it is then the notice its document reads as.
//
// The recipient, its phrase and the notice fixture are those of the format
// tests; Trust & Safety is the tests' far side with its default keys.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/identity_account.h"
#include "app/services/trust_safety_format.h"
#include "app/services/trust_safety_json.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/cipher.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/utf8.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "testing/fake_trust_safety.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

using namespace qm;
using namespace qm::app;

struct World {
  World() {
    auto loop = EventLoop::createVirtual();
    account.emplace(loop->runUntilComplete(IdentityAccount::fromPhrase(crypto::SecretBytes(
        crypto::textBytes("legal winner thank year wave sausage worth useful legal winner thank yellow")))));
    me = peerIdFromEd25519(account->keyPair().publicKey());
    sealPair.emplace(sealKeyPairOf(*account));
    const auto& k = sealPair->publicKey().bytes();
    sealPublic.assign(k.begin(), k.end());
  }
  std::optional<IdentityAccount> account;
  std::string me;
  std::optional<double_ratchet::DhKeyPair> sealPair;
  crypto::Bytes sealPublic;
  qm::testing::FakeTrustSafety ts;
  crypto::Ed25519KeyPair stranger = crypto::Ed25519KeyPair::fromSeed(crypto::Bytes(32, 9));
};

World& world() {
  static World* w = new World;
  return *w;
}

// `plaintext` sealed as Trust & Safety seals a frame of `purpose` to the
// recipient, as the tests' far side does, with one ephemeral key and nonce
// for the whole run: the key agreement of the sealing side is made once
// (the opening side's stays in every input).
crypto::Bytes sealed(crypto::ByteView plaintext, std::uint8_t purpose) {
  struct Sealer {
    crypto::Bytes header;
    crypto::SecretBytes key;
  };
  static const auto* sealers = [] {
    World& w = world();
    auto* out = new std::map<std::uint8_t, Sealer>;
    const crypto::SecretBytes ephemeralSecret(crypto::sha256(crypto::textBytes("fuzz ephemeral")));
    const crypto::Bytes32 ephemeral = crypto::x25519PublicKey(ephemeralSecret.view());
    const crypto::SecretBytes shared = crypto::x25519(ephemeralSecret.view(), w.sealPublic);
    for (const std::uint8_t purpose : {std::uint8_t{1}, std::uint8_t{2}}) {
      crypto::Bytes salt(ephemeral.begin(), ephemeral.end());
      salt.insert(salt.end(), w.sealPublic.begin(), w.sealPublic.end());
      const std::string info = std::string("tollamere-ts/v1 seal ") + (purpose == 1 ? "report" : "notice");
      Sealer s{{'T', 'T', 'S', '1', purpose}, crypto::hkdfSha256(shared.view(), salt, crypto::textBytes(info), 32)};
      const crypto::Bytes32 id = crypto::sha256(w.sealPublic);
      s.header.insert(s.header.end(), id.begin(), id.begin() + 8);
      s.header.insert(s.header.end(), ephemeral.begin(), ephemeral.end());
      s.header.insert(s.header.end(), 12, 0x5a);
      out->emplace(purpose, std::move(s));
    }
    return out;
  }();
  const Sealer& s = sealers->at(purpose);
  crypto::Bytes frame = s.header;
  const crypto::Bytes body = crypto::aes256GcmEncrypt(s.key.view(), crypto::ByteView(frame.data() + 45, 12), plaintext, frame);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The outcome of a reader as text: the JSON of its value or its error.
template <class F>
std::string outcome(F read) {
  try {
    return "value " + jsonEncode(read());
  } catch (const std::exception& e) {
    return "error " + errorText(e);
  }
}

// Fails the run unless `notice` reads back from its own JSON as itself.
void readsBack(const Notice& notice) {
  const std::string json = notice.toJson();
  QM_FUZZ_CHECK(Notice::fromJsonText(json).toJson() == json);
}

void jsonText(std::string_view text) {
  // The readers are given strict UTF-8 only: the callers check first.
  if (crypto::firstUtf8Fault(text)) return;
  QM_FUZZ_CHECK(outcome([&] { return readTrustSafetyJson(text); }) == outcome([&] { return jsonDecode(text); }));
  try {
    readsBack(Notice::fromJsonText(text));
  } catch (const TsFormatException&) {
  } catch (const FormatError&) {
  } catch (const TypeError&) {
  }
}

// Opens `frame`; the notice, or none when it was refused as it must be.
std::optional<Notice> open(const crypto::Bytes& frame) {
  World& w = world();
  try {
    return openNoticeNow(frame, w.me, *w.sealPair, w.ts.peerId());
  } catch (const TsFormatException& e) {
    QM_FUZZ_CHECK(!e.message().empty());
    return std::nullopt;
  }
}

void signedNotice(qm::testing::FuzzReader& in) {
  World& w = world();
  const std::size_t signer = in.choice(8);
  const std::uint8_t purpose = in.choice(8) == 0 ? 1 : 2;
  const std::size_t attachments = in.choice(8);
  const std::string document = replaceAll(in.restText(), "{{me}}", w.me);
  if (crypto::firstUtf8Fault(document)) return;  // no envelope carries it

  const crypto::Ed25519KeyPair& by = signer == 1 ? w.stranger : w.ts.signingKey();
  const std::string label = signer == 2 ? "report" : "notice";
  const std::string message = "tollamere-ts/v1 " + label + "\n" + document;
  ValueMapBuilder envelope;
  envelope.set("signed", Value(document));
  envelope.set("signer", Value(base64Encode(by.publicKey())));
  envelope.set("signature", Value(base64Encode(by.sign(crypto::textBytes(message)))));
  bool attachmentsRead = true;
  switch (attachments) {
    case 0: envelope.set("attachments", Value()); break;
    case 1:
      envelope.set("attachments",
                   Value::list({Value::map({{"id", "a1"}, {"data", base64Encode(crypto::textBytes("png"))}})}));
      break;
    case 2:
      envelope.set("attachments", Value::list({Value::map({{"id", "a1"}, {"data", "not base64!"}})}));
      attachmentsRead = false;
      break;
    case 3:
      envelope.set("attachments", Value::map({{"id", "a1"}}));
      attachmentsRead = false;
      break;
    default: break;
  }
  const crypto::Bytes frame =
      sealed(crypto::textBytes(jsonEncode(std::move(envelope).buildValue())), purpose);
  const std::optional<Notice> opened = open(frame);

  std::optional<Notice> read;
  try {
    read = Notice::fromJsonText(document);
  } catch (const std::exception&) {
  }
  const bool expected = signer != 1 && signer != 2 && purpose == 2 && attachmentsRead && read &&
                        read->recipientPeerId == w.me;
  QM_FUZZ_CHECK(opened.has_value() == expected);
  if (opened) {
    QM_FUZZ_CHECK(opened->toJson() == read->toJson());
    readsBack(*opened);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  World& w = world();
  qm::testing::FuzzReader in(data, size);
  switch (in.choice(4)) {
    case 0: jsonText(in.restText()); break;
    case 1: {
      const std::uint8_t purpose = in.choice(8) == 0 ? 1 : 2;
      const std::vector<std::uint8_t> plaintext = in.rest();
      const std::optional<Notice> opened = open(sealed(plaintext, purpose));
      // Only a signature of Trust & Safety's opens a notice: the input
      // carries one only when a seed or mutation copied it whole.
      if (opened) {
        QM_FUZZ_CHECK(purpose == 2);
        QM_FUZZ_CHECK(opened->recipientPeerId == w.me);
        readsBack(*opened);
      }
      break;
    }
    case 2: signedNotice(in); break;
    default: {
      crypto::Bytes frame;
      if (in.choice(2) == 0) {
        // The header of a notice sealed to the recipient, so that the bytes
        // after it reach the cipher.
        frame = sealed(crypto::Bytes(), 2);
        frame.resize(kTsHeaderSize);
      }
      const std::vector<std::uint8_t> rest = in.rest();
      frame.insert(frame.end(), rest.begin(), rest.end());
      QM_FUZZ_CHECK(!open(frame).has_value());
      break;
    }
  }
  return 0;
}
