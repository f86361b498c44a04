/*
 * Checks the callback config, the minted token and the status envelope reader from the outside.
 * The signer fake signs with a real Ed25519 key, and the bridge fake opens tokens with its own
 * X25519 key, so a token passes only if both ends agree on layout, key derivation and signed
 * bytes. The minting tests run on a virtual event loop owned by the fixture, which drives each
 * future to its end. Failures are compared as full error texts, which pins the argument named and
 * the order of the checks as well as the kind of error.
 */
#include "wallet/chain/broadcast_callbacks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/crypto/cipher.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/hash.h"
#include "platform/value/base58.h"
#include "platform/value/base64.h"
#include "platform/value/cbor.h"
#include "platform/value/hex.h"

namespace qm::wallet {
namespace {

// 64 digits, so 32 bytes, and different when its bytes are reversed, which lets a test notice a
// change of byte order. Cutting one or two digits off gives the malformed txids.
const std::string kCallbackTxid = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Counts upward from `first` and wraps past 255: filled(4, 254) is 254, 255, 0, 1.
crypto::Bytes filled(std::size_t n, std::uint8_t first) {
  crypto::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// The owner's identity, signing as the application would.
class CallbackTestSigner : public CallbackTokenSigner {
 public:
  // A length other than 64 makes sign() return a result that minting has to reject.
  explicit CallbackTestSigner(std::size_t signatureLength = 64) : signatureLength_(signatureLength) {}
  crypto::Bytes peerIdBytes() const override { return {0x00, 0x24, 0x08, 0x01, 0x12, 0x20, 0xaa}; }
  Future<crypto::Bytes> sign(crypto::Bytes message) override {
    auto sig = keys.sign(message);
    crypto::Bytes out(sig.begin(), sig.end());
    // Leaves a 64-byte signature as it is; with 63 the last byte is cut off.
    out.resize(signatureLength_);
    return makeReadyFuture(std::move(out));
  }
  // Public so that a test can verify signatures with the matching public key. The fixed seed gives
  // the same identity in every run.
  crypto::Ed25519KeyPair keys = crypto::Ed25519KeyPair::fromSeed(filled(32, 7));

 private:
  std::size_t signatureLength_;
};

// The bridge's side: its X25519 key, and the opening of a token.
struct Bridge {
  // Declared before `pub`, which is computed from it; members are initialized in order of
  // declaration.
  crypto::SecretBytes secret{crypto::ByteView(filled(32, 90))};
  crypto::Bytes32 pub = crypto::x25519PublicKey(secret.view());
  std::string pubHex() const { return hexEncode(pub); }
  std::string peerId = base58Encode(filled(34, 1));

  struct Opened {
    crypto::Bytes ephemeralPub;
    crypto::Bytes nonce;
    crypto::Bytes body;
    crypto::Bytes signature;
  };
  // Reverses mintCallbackToken step by step. Prefix, label, version and offsets are written out
  // here instead of being shared with the minting code, so a change of format on that side alone
  // makes the opening fail.
  Opened open(const std::string& token) const {
    EXPECT_TRUE(token.starts_with("bb1."));
    crypto::Bytes sealed = base64UrlDecode(token.substr(4));
    EXPECT_EQ(sealed.at(0), 0x01);
    Opened o;
    // Byte 0 is the version, 1 to 32 the ephemeral key, 33 to 44 the nonce, and the ciphertext
    // with its tag runs from 45 to the end.
    o.ephemeralPub.assign(sealed.begin() + 1, sealed.begin() + 33);
    o.nonce.assign(sealed.begin() + 33, sealed.begin() + 45);
    crypto::Bytes cipher(sealed.begin() + 45, sealed.end());
    auto shared = crypto::x25519(secret.view(), o.ephemeralPub);
    // Same order as when sealing, with the sender's ephemeral key ahead of the bridge's own.
    crypto::Bytes salt = crypto::concat({o.ephemeralPub, pub});
    auto key = crypto::hkdfSha256(shared.view(), salt, crypto::textBytes("broadcast-bridge/token/v1"), 32);
    const std::uint8_t aad[1] = {0x01};
    // Decryption also authenticates: a different key, nonce, version byte or ciphertext does not
    // yield the plaintext.
    crypto::Bytes plain = crypto::chacha20Poly1305Decrypt(key.view(), o.nonce, cipher, aad);
    Value pair = CborValues::decode(plain);
    o.body = pair.asList().at(0).asBytes();
    o.signature = pair.asList().at(1).asBytes();
    return o;
  }
};

class CallbackTokenTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  // Has to stay ahead of `config`, whose initializer reads the bridge's peer id and public key.
  Bridge bridge;
  std::shared_ptr<CallbackTestSigner> signer = std::make_shared<CallbackTestSigner>();
  BroadcastCallbackConfig config{bridge.peerId, bridge.pubHex(), "https://bridge.example/cb", "bsv/tx-status", "test"};

  template <class T>
  std::string failureOf(Future<T> f) {
    // Runs the loop until the future settles, then gives the error's text, or "" on success, so a
    // mint that wrongly succeeds fails the comparison with the expected message.
    loop->runUntil([&] { return f.isCompleted(); });
    return f.hasError() ? errorText(f.error()) : "";
  }
};

TEST(BroadcastCallbackConfigs, ChecksRunInOrderAndNameTheArgument) {
  Bridge bridge;
  // One byte short of a key but of even length (62 digits), so it passes the hex reader and fails
  // on size.
  const std::string key31 = hexEncode(filled(31, 1));
  struct Case {
    const char* name;
    std::string peerId, key, url, net;
    std::string error;  // "" for accepted
  };
  const Case cases[] = {
      {"valid", bridge.peerId, bridge.pubHex(), "https://b.example", "main", ""},
      {"regtest net", bridge.peerId, bridge.pubHex(), "https://b.example", "regtest",
       "Invalid argument (net): must be main or test: regtest"},
      {"net checked before the key", bridge.peerId, key31, "http://b.example", "regtest",
       "Invalid argument (net): must be main or test: regtest"},
      {"31-byte key", bridge.peerId, key31, "https://b.example", "test",
       "Invalid argument (bridgeX25519PubHex): is not 32 bytes of hex: " + key31},
      {"odd-length key", bridge.peerId, "abc", "https://b.example", "test", "FormatException: odd-length hex: abc"},
      {"plain http", bridge.peerId, bridge.pubHex(), "http://b.example", "test",
       "Invalid argument (callbackUrl): must be https: http://b.example"},
      {"peer id with a zero", "12D3K0oo", bridge.pubHex(), "https://b.example", "test",
       "Invalid argument (peerId): is not base58: 12D3K0oo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      BroadcastCallbackConfig config(c.peerId, c.key, c.url, "bsv/tx-status", c.net);
      // Reached only when the constructor accepted the values, so a case that expects an error
      // fails here. In the other direction, a valid case that throws is compared with "" in the
      // handler.
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(config.tokenLifetime(), Duration::hours(24 * 30));
    } catch (const Error& e) {
      EXPECT_EQ(e.toString(), c.error);
    }
  }
}

TEST(BroadcastCallbackPeerIds, LeadingOnesAreZeroBytesAndOneByteIsTooShort) {
  EXPECT_THROW(
      {
        try {
          // A single "1" decodes to one zero byte, below the minimum of two. The inner handler
          // checks the text and rethrows, because EXPECT_THROW still has to see the exception.
          decodePeerId("1");
        } catch (const ArgumentError& e) {
          EXPECT_EQ(e.toString(), "Invalid argument (peerId): is too short: 1");
          throw;
        }
      },
      ArgumentError);
  // The two leading ones give two zero bytes, and "2" is the base58 digit for 1.
  EXPECT_EQ(decodePeerId("112"), (crypto::Bytes{0x00, 0x00, 0x01}));
  EXPECT_EQ(decodePeerId("11"), (crypto::Bytes{0x00, 0x00}));
  EXPECT_EQ(decodePeerId(base58Encode(filled(34, 1))), filled(34, 1));
}

TEST_F(CallbackTokenTest, BridgeOpensTheTokenAndFindsTheSignedBody) {
  // Starts at 156 and ends at 199, so no value repeats: the seed is 156 to 187 and the nonce 188
  // to 199, and a wrong split would show.
  const crypto::Bytes drawn = filled(44, 200 - 44);
  auto minted = mintCallbackToken(config, signer, kCallbackTxid, [drawn] { return drawn; });
  std::string token = loop->runUntilComplete(minted);
  auto opened = bridge.open(token);

  // The ephemeral key is the X25519 key of the first 32 drawn bytes, the
  // nonce the last 12.
  auto expectedPub = crypto::x25519PublicKey(crypto::ByteView(drawn).first(32));
  EXPECT_EQ(opened.ephemeralPub, crypto::Bytes(expectedPub.begin(), expectedPub.end()));
  EXPECT_EQ(opened.nonce, crypto::Bytes(drawn.begin() + 32, drawn.end()));

  Value body = CborValues::decode(opened.body);
  const std::vector<std::string> keys = {"0", "1", "2", "3", "4", "5", "6"};
  EXPECT_EQ(body.asMap().keys(), keys);
  EXPECT_EQ(opened.body.at(0), 0xa7);  // a definite map of seven entries
  EXPECT_EQ(opened.body.at(1), 0x00);  // integer key 0, not a text key
  EXPECT_EQ(body["0"], Value(1));
  EXPECT_EQ(body["1"].asBytes(), signer->peerIdBytes());
  EXPECT_EQ(body["2"], Value("bsv/tx-status"));
  EXPECT_EQ(body["3"].asBytes(), hexDecode(kCallbackTxid));  // as written, not reversed
  // Thirty days are a whole number of seconds (2,592,000), so adding them after the division gives
  // the same result as adding them before it. The equality also needs the loop's clock to read the
  // same second as during minting.
  const std::int64_t expiry = loopNow().microsecondsSinceEpoch() / 1000000 + 30 * 24 * 3600;
  EXPECT_EQ(body["4"], Value(expiry));
  EXPECT_EQ(body["5"].asBytes(), decodePeerId(bridge.peerId));
  EXPECT_EQ(body["6"], Value("test"));
  EXPECT_EQ(opened.body, callbackTokenBody(decodePeerId(bridge.peerId), expiry, "bsv/tx-status", "test",
                                           signer->peerIdBytes(), kCallbackTxid));

  // The signature must hold for label plus body and must not hold for the body alone, which shows
  // that the label is really signed.
  crypto::Bytes signedMessage = crypto::concat({crypto::textBytes("broadcast-bridge/token/v1"), opened.body});
  EXPECT_TRUE(crypto::ed25519Verify(signer->keys.publicKey(), signedMessage, opened.signature));
  EXPECT_FALSE(crypto::ed25519Verify(signer->keys.publicKey(), opened.body, opened.signature));
}

TEST_F(CallbackTokenTest, EveryTokenDrawsAFreshKeyAndIsUrlSafeWithoutPadding) {
  // No random source is passed, so these calls use the default secure one; a constant there would
  // make both ephemeral keys equal.
  std::string first = loop->runUntilComplete(mintCallbackToken(config, signer, kCallbackTxid));
  std::string second = loop->runUntilComplete(mintCallbackToken(config, signer, kCallbackTxid));
  EXPECT_NE(first, second);
  EXPECT_NE(bridge.open(first).ephemeralPub, bridge.open(second).ephemeralPub);
  // Whether "+" or "/" would turn up in ordinary base64 depends on the random bytes, so one token
  // proves little and the check is repeated.
  for (int i = 0; i < 20; ++i) {
    std::string token = loop->runUntilComplete(mintCallbackToken(config, signer, kCallbackTxid));
    EXPECT_EQ(token.find_first_of("=+/"), std::string::npos) << token;
  }
}

TEST_F(CallbackTokenTest, MintingFailuresNameTheirCause) {
  // Dropping two digits leaves 31 bytes and reaches the size check, while dropping one leaves 63
  // digits and stops at the hex reader.
  EXPECT_EQ(failureOf(mintCallbackToken(config, signer, kCallbackTxid.substr(2))),
            "Invalid argument (txid): is not 32 bytes: " + kCallbackTxid.substr(2));
  EXPECT_EQ(failureOf(mintCallbackToken(config, signer, kCallbackTxid.substr(1))),
            "FormatException: odd-length hex: " + kCallbackTxid.substr(1));
  EXPECT_EQ(failureOf(mintCallbackToken(config, std::make_shared<CallbackTestSigner>(63), kCallbackTxid)),
            "Bad state: the signer returned 63 bytes, not an Ed25519 signature");
  // One byte short: the count is checked before the buffer is split.
  EXPECT_EQ(failureOf(mintCallbackToken(config, signer, kCallbackTxid, [] { return filled(43, 0); })),
            "Invalid argument (random): must be 44 bytes: 43");
}

TEST(BroadcastStatusEnvelopes, RefusalsSkippedItemsAndUnknownStatuses) {
  auto parse = [](const std::string& text, const char* net = "main") {
    return parseBroadcastStatusEnvelope(crypto::textBytes(text), net);
  };
  // Apart from the array and the plain text, each entry is an object with a single defect:
  // version, net, type, items of the wrong type, items missing, and a 0xff byte that is not valid
  // UTF-8.
  const char* refused[] = {
      R"({"v":2,"type":"bsv.tx-status","net":"main","items":[]})",
      R"({"v":1,"type":"bsv.tx-status","net":"test","items":[]})",
      R"({"v":1,"type":"bsv.other","net":"main","items":[]})",
      R"({"v":1,"type":"bsv.tx-status","net":"main","items":{}})",
      R"({"v":1,"type":"bsv.tx-status","net":"main"})",
      R"([1])",
      "not json",
      "{\"v\":1,\"type\":\"bsv.tx-status\",\"net\":\"main\",\"items\":[],\"x\":\"\xff\"}",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse(text), std::nullopt);
  }
  // None of the three items has a text txid, yet the envelope itself is sound, so the answer is an
  // empty list and not nullopt.
  auto empty = parse(R"({"v":1,"type":"bsv.tx-status","net":"main","items":[5,{"txStatus":"MINED"},{"txid":7}]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // Five items go in and three come out: a3 is dropped for its fractional block height and a4 for
  // its numeric source, so a5 ends up at index 2.
  auto items = parse(R"({"v":1,"type":"bsv.tx-status","net":"test","items":[)"
                     R"({"txid":"a1","txStatus":"SEEN_ON_NETWORK","source":"arc"},)"
                     R"({"txid":"a2","txStatus":"NEW_STATUS"},)"
                     R"({"txid":"a3","txStatus":"MINED","blockHeight":1.5},)"
                     R"({"txid":"a4","source":3},)"
                     R"({"txid":"a5","txStatus":"REJECTED","extraInfo":"bad","source":null}]})",
                     "test");
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].first, "arc");
  EXPECT_EQ((*items)[0].second.txStatus, ArcTransactionStatus::seenOnNetwork);
  EXPECT_EQ((*items)[1].second.txid, "a2");
  // A status the reader does not know keeps its item and is reported as unknown.
  EXPECT_EQ((*items)[1].second.txStatus, ArcTransactionStatus::unknown);
  EXPECT_EQ((*items)[1].first, std::nullopt);
  EXPECT_EQ((*items)[2].second.txid, "a5");
  EXPECT_EQ((*items)[2].second.reason, "bad");
}

}  // namespace
}  // namespace qm::wallet
