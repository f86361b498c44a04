/*
 * Tests the key operations in two ways: against recorded vectors from test data, and by letting
 * two fixed roots act as the two parties and checking that their results agree. Several tests
 * repeat a direct call through run, to tie the request path to the methods beneath it. Failures
 * are compared by their complete text through errorTextOf, so rewording an error message, or
 * changing the value it quotes, breaks tests here.
 */
#include "wallet/model/brc100_keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/crypto/cipher.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "testing/testdata.h"

namespace qm::wallet {
namespace {

using crypto::Bytes;
using crypto::PrivateKey;
using crypto::PublicKey;

// Turns the outcome of a step into text, so that success and failure can be compared in the same
// way. A step that does not throw gives "no error", which lets a table hold accepted and refused
// inputs side by side. Anything thrown that is not a std::exception passes through.
std::string errorTextOf(const std::function<void()>& step) {
  try {
    step();
    return "no error";
  } catch (const std::exception& e) {
    return errorText(e);
  }
}

Bytes bytesOf(std::string_view text) { return crypto::toBytes(crypto::textBytes(text)); }

// Writes the low 16 bits of n big-endian into the last two bytes: 258 gives 1 and 2, and keyOf(1)
// is the scalar 1. Higher bits are dropped, and 0 would give an all-zero scalar, which is not a
// valid private key.
PrivateKey keyOf(int n) {
  crypto::Bytes32 b{};
  b[30] = static_cast<std::uint8_t>(n >> 8);
  b[31] = static_cast<std::uint8_t>(n);
  return PrivateKey::fromBytes(b);
}

// Fixed instead of random, so derived keys, and with them the key ID search further down, come out
// the same on every run.
const PrivateKey kAlice = PrivateKey::fromHex("6a2be7e79915246c7e3493c545fd15e1135b80b0a45a394b1b9f33029ed3579f");
const PrivateKey kBob = PrivateKey::fromHex("e9d1b21e2cc0a80503ebcbeb5fe78ad924f980f747c63ffebf6c5d52a319c78f");

TEST(Brc100Vectors, Brc2DecryptsAndItsHmacVerifies) {
  const Value v = jsonDecode(qm::testing::readTestdata("brc/brc2_encryption.json"));
  const Brc100Keys keys(PrivateKey::fromHex(v["identityPrivateKey"].asText()));
  EXPECT_EQ(keys.identityKey(), v["identityPublicKey"].asText());
  const Brc43Protocol protocol(v["securityLevel"].asInt(), v["protocolID"].asText());
  const std::string keyID = v["keyID"].asText();
  const Brc100Counterparty counterparty = Brc100Counterparty::parse(v["counterparty"].asText());

  // The recorded ciphertext is opened and not reproduced: encrypt draws a random IV, so its output
  // can't be compared with stored bytes.
  const Bytes plaintext = keys.decrypt(protocol, keyID, crypto::fromHex(v["ciphertextHex"].asText()), counterparty);
  EXPECT_EQ(std::string(plaintext.begin(), plaintext.end()), v["plaintext"].asText());

  const Bytes hmac = crypto::fromHex(v["hmacHex"].asText());
  EXPECT_TRUE(keys.verifyHmac(protocol, keyID, bytesOf(v["hmacMessage"].asText()), hmac, counterparty));
  // An HMAC has no random part, so here the exact bytes can be compared. This also pins the
  // minimal key form for this vector.
  EXPECT_EQ(keys.createHmac(protocol, keyID, bytesOf(v["hmacMessage"].asText()), counterparty), hmac);

  // The same through a request, as the wallet runs it.
  const Brc100KeyResult result = keys.run(Brc100KeyRequest({.operation = Brc100KeyOperation::verifyHmac,
                                                            .securityLevel = v["securityLevel"].asInt(),
                                                            .protocolName = v["protocolID"].asText(),
                                                            .keyID = keyID,
                                                            .counterparty = v["counterparty"].asText(),
                                                            .data = bytesOf(v["hmacMessage"].asText()),
                                                            .proof = hmac}));
  // Comparing whole results also shows that the public key and bytes fields stay unset for a
  // verification.
  EXPECT_EQ(result, (Brc100KeyResult{.identityKey = keys.identityKey(), .valid = true}));
}

TEST(Brc100Vectors, Brc3SignatureVerifiesUnderAnyone) {
  const Value v = jsonDecode(qm::testing::readTestdata("brc/brc3_signature.json"));
  // The verifier's root holds the keys and the signer is the counterparty. With forSelf left
  // false, verification derives the signer's child public key from the signer's public key alone.
  const Brc100Keys anyone(PrivateKey::fromHex(v["verifierIdentityPrivateKey"].asText()));
  const Brc43Protocol protocol(v["securityLevel"].asInt(), v["protocolID"].asText());
  const Bytes signature = crypto::fromHex(v["signatureDerHex"].asText());
  const Brc100Counterparty signer = Brc100Counterparty::parse(v["signerIdentityPublicKey"].asText());
  EXPECT_TRUE(anyone.verifySignature(protocol, v["keyID"].asText(), bytesOf(v["message"].asText()), signature, signer));
  EXPECT_FALSE(anyone.verifySignature(protocol, v["keyID"].asText(), bytesOf("another message"), signature, signer));
  // A signature that can't be parsed has to come back as false; an exception would fail the test.
  EXPECT_FALSE(anyone.verifySignature(protocol, v["keyID"].asText(), bytesOf(v["message"].asText()),
                                      bytesOf("not DER"), signer));
}

TEST(Brc100Vectors, Brc43InvoiceNumbers) {
  const Value doc = jsonDecode(qm::testing::readTestdata("brc/brc43_invoice_numbers.json"));
  // seen counts an example on entry and checked after its comparison, so a later early exit from
  // the loop body would show as a difference. The check that seen is above zero keeps an empty
  // list from passing unnoticed.
  std::size_t seen = 0;
  std::size_t checked = 0;
  for (const Value& e : doc["examples"].asList()) {
    ++seen;
    const Brc43Protocol protocol(e["securityLevel"].asInt(), e["protocolID"].asText());
    EXPECT_EQ(protocol.invoiceNumber(e["keyID"].asText()), e["invoiceNumber"].asText());
    ++checked;
  }
  EXPECT_GT(seen, 0u);
  EXPECT_EQ(checked, seen) << "every example of the file runs";
  const Value& brc29 = doc["brc29"];
  // Level and protocol come from the file, but the expected text is written out, which pins the
  // separators and field order independently of the file.
  EXPECT_EQ(Brc43Protocol(brc29["securityLevel"].asInt(), brc29["protocolID"].asText()).invoiceNumber("k"),
            "2-3241645161d8-k");
}

TEST(Brc43Protocol, Validation) {
  // Declared ahead of the table because two steps capture it by reference and run only in the loop
  // at the end.
  const std::string k800(800, 'k');
  struct Case {
    const char* name;
    std::function<void()> step;
    std::string expected;
  };
  // Length limits are tested from both sides: 400 characters pass and 401 fail, 800 pass and 801
  // fail. Checks apply to the trimmed name, yet the message quotes the name as given: "  abcd  "
  // counts as 4 characters but is reported with its blanks.
  const Case cases[] = {
      {"blanks around Hello World",
       [] { EXPECT_EQ(Brc43Protocol(1, "  Hello World  ").toString(), "[1, hello world]"); }, "no error"},
      {"two inner blanks", [] { Brc43Protocol(1, "Hello  World"); },
       "Invalid argument (name): cannot contain two consecutive spaces: Hello  World"},
      {"four letters", [] { Brc43Protocol(0, "abcd"); }, "Invalid argument (name): must be 5 characters or more: abcd"},
      {"four letters after trimming", [] { Brc43Protocol(0, "  abcd  "); },
       "Invalid argument (name): must be 5 characters or more:   abcd  "},
      {"400 characters", [] { Brc43Protocol(0, std::string(400, 'a')); }, "no error"},
      {"401 characters", [] { Brc43Protocol(0, std::string(401, 'a')); },
       "Invalid argument (name): must be 400 characters or less: " + std::string(401, 'a')},
      {"trailing protocol", [] { Brc43Protocol(2, "Payment Protocol"); },
       "Invalid argument (name): must not end in \" protocol\": Payment Protocol"},
      {"letter outside a to z", [] { Brc43Protocol(2, "hello wörld"); },
       "Invalid argument (name): can only contain letters, numbers and spaces: hello wörld"},
      {"underscore", [] { Brc43Protocol(2, "hello_world"); },
       "Invalid argument (name): can only contain letters, numbers and spaces: hello_world"},
      {"security level 3", [] { Brc43Protocol(3, "hello world"); },
       "Invalid argument (securityLevel): must be 0, 1 or 2: 3"},
      {"security level -1", [] { Brc43Protocol(-1, "hello world"); },
       "Invalid argument (securityLevel): must be 0, 1 or 2: -1"},
      {"empty key id", [] { Brc43Protocol(2, "hello world").invoiceNumber(""); },
       "Invalid argument (keyID): must be 1 to 800 characters: "},
      {"800-character key id", [&] { Brc43Protocol(2, "hello world").invoiceNumber(k800); }, "no error"},
      {"801-character key id", [&] { Brc43Protocol(2, "hello world").invoiceNumber(k800 + "k"); },
       "Invalid argument (keyID): must be 1 to 800 characters: " + k800 + "k"},
  };
  // The first case has an expectation inside its step. A mismatch there doesn't throw, so it is
  // reported on its own while the step still yields "no error".
  for (const Case& c : cases) EXPECT_EQ(errorTextOf(c.step), c.expected) << c.name;
}

TEST(Brc100Keys, EncryptionBetweenTwoRoots) {
  const Brc100Keys alice(kAlice);
  const Brc100Keys bob(kBob);
  const Brc43Protocol protocol(2, "secret messages");
  // Each side names the other's root public key. Alice works with toBob and Bob with toAlice;
  // naming different peers would lead to different shared points.
  const auto toBob = Brc100Counterparty::of(kBob.publicKey());
  const auto toAlice = Brc100Counterparty::of(kAlice.publicKey());

  const Bytes sealed = alice.encrypt(protocol, "7", bytesOf("meet at noon"), toBob);
  EXPECT_EQ(sealed.size(), 32 + 12 + 16u);
  EXPECT_EQ(bob.decrypt(protocol, "7", sealed, toAlice), bytesOf("meet at noon"));
  // A fresh IV each time.
  EXPECT_NE(alice.encrypt(protocol, "7", bytesOf("meet at noon"), toBob), sealed);
  // Another key id is another key.
  EXPECT_EQ(errorTextOf([&] { bob.decrypt(protocol, "8", sealed, toAlice); }),
            "Invalid argument(s): The ciphertext does not decrypt under this key");

  Bytes flipped = sealed;
  // The last byte belongs to the tag, so the ciphertext itself is intact and the refusal comes
  // from authentication.
  flipped.back() ^= 0x01;
  EXPECT_EQ(errorTextOf([&] { bob.decrypt(protocol, "7", flipped, toAlice); }),
            "Invalid argument(s): The ciphertext does not decrypt under this key");
  // One byte below the minimum of 32 + 16. The content doesn't matter, since the length is checked
  // before any key is derived.
  EXPECT_EQ(errorTextOf([&] { bob.decrypt(protocol, "7", Bytes(47, 0), toAlice); }),
            "Invalid argument (ciphertext): is shorter than an IV and a tag: 47");
  // An empty plaintext is 48 bytes and opens.
  EXPECT_EQ(bob.decrypt(protocol, "7", alice.encrypt(protocol, "7", {}, toBob), toAlice), Bytes{});

  // HMACs agree between the two sides; a truncated one never verifies.
  const Bytes mac = alice.createHmac(protocol, "7", bytesOf("data"), toBob);
  EXPECT_EQ(bob.createHmac(protocol, "7", bytesOf("data"), toAlice), mac);
  EXPECT_TRUE(bob.verifyHmac(protocol, "7", bytesOf("data"), mac, toAlice));
  // The 31 remaining bytes all match, so this would pass if only the common prefix were compared.
  EXPECT_FALSE(bob.verifyHmac(protocol, "7", bytesOf("data"), Bytes(mac.begin(), mac.end() - 1), toAlice));
  Bytes wrong = mac;
  // Changes one bit in the last of 32 bytes, which a comparison that stopped short would miss.
  wrong[31] ^= 0x80;
  EXPECT_FALSE(bob.verifyHmac(protocol, "7", bytesOf("data"), wrong, toAlice));
}

// Searches key ids in a fixed order for one whose shared x-coordinate begins
// with a zero byte (about one in 256).
TEST(Brc100Keys, HmacKeyIsMinimalAndAesKeyPadded) {
  // For most key IDs the coordinate fills all 32 bytes, the padded and minimal keys are equal, and
  // a mix-up between them would go unnoticed. The test therefore needs a key ID where they differ.
  const Brc100Keys alice(kAlice);
  const Brc100Keys bob(kBob);
  const Brc43Protocol protocol(2, "zero byte search");
  const auto toBob = Brc100Counterparty::of(kBob.publicKey());
  const auto toAlice = Brc100Counterparty::of(kAlice.publicKey());
  std::optional<std::string> found;
  // At about one in 256, 4096 tries should give around 16 hits, so finding none is very unlikely.
  // With fixed roots and protocol, the search always stops at the same key ID.
  for (int i = 0; i < 4096 && !found; ++i) {
    const std::string keyID = std::to_string(i);
    // sharedX is private, so the padded key serves as the probe: its first byte is zero exactly
    // when the minimal form is shorter than 32 bytes.
    if (alice.deriveSymmetricKey(protocol, keyID, toBob)[0] == 0) found = keyID;
  }
  // Has to be an ASSERT, because found is dereferenced from here on.
  ASSERT_TRUE(found) << "no key id in the search range";
  const crypto::SecretBytes padded = alice.deriveSymmetricKey(protocol, *found, toBob);
  ASSERT_EQ(padded.size(), 32u);
  // Rebuilds the minimal form separately from the class: with one leading zero byte, start ends at
  // 1 and 31 bytes remain.
  std::size_t start = 0;
  while (padded[start] == 0) ++start;
  // A view into padded and not a copy, so padded must stay alive while it is used.
  const crypto::ByteView minimal = padded.view().subspan(start);

  const Bytes mac = alice.createHmac(protocol, *found, bytesOf("data"), toBob);
  const crypto::Bytes32 withMinimal = crypto::hmacSha256(minimal, bytesOf("data"));
  const crypto::Bytes32 withPadded = crypto::hmacSha256(padded.view(), bytesOf("data"));
  EXPECT_EQ(mac, Bytes(withMinimal.begin(), withMinimal.end()));
  // Shows that the two key forms really give different HMACs here; without that, the equality
  // above would prove nothing about which one is used.
  EXPECT_NE(mac, Bytes(withPadded.begin(), withPadded.end()));
  EXPECT_TRUE(bob.verifyHmac(protocol, *found, bytesOf("data"), mac, toAlice));

  // Encryption uses the padded key and still round-trips.
  const Bytes sealed = alice.encrypt(protocol, *found, bytesOf("hello"), toBob);
  EXPECT_EQ(bob.decrypt(protocol, *found, sealed, toAlice), bytesOf("hello"));
  const crypto::ByteView iv = crypto::ByteView(sealed).first(32);
  // A round trip would also succeed if both sides used the same wrong key form. Opening the
  // message with the cipher directly proves that the key is the padded one and that the IV is the
  // first 32 bytes.
  EXPECT_EQ(crypto::aes256GcmDecrypt(padded.view(), iv, crypto::ByteView(sealed).subspan(32)), bytesOf("hello"));
}

TEST(Brc100Keys, CounterpartyDefaultsAndRefusals) {
  const Brc100Keys keys(kAlice);
  // Keeps everything but the operation and counterparty fixed, so a differing result can only come
  // from those two.
  auto request = [](Brc100KeyOperation op, std::optional<std::string> counterparty) {
    return Brc100KeyRequest({.operation = op, .securityLevel = 2, .protocolName = "hello world", .keyID = "1",
                             .counterparty = std::move(counterparty)});
  };
  EXPECT_EQ(Brc100Keys::requestCounterparty(request(Brc100KeyOperation::createSignature, std::nullopt)),
            Brc100Counterparty::anyone());
  // Walks the enumeration instead of a written list, so an operation added to it is expected to
  // default to self until this test says otherwise.
  for (Brc100KeyOperation op : enumValues<Brc100KeyOperation>()) {
    if (op == Brc100KeyOperation::createSignature) continue;
    EXPECT_EQ(Brc100Keys::requestCounterparty(request(op, std::nullopt)), Brc100Counterparty::self()) << op;
  }
  EXPECT_EQ(Brc100Keys::requestCounterparty(request(Brc100KeyOperation::encrypt, "anyone")),
            Brc100Counterparty::anyone());
  EXPECT_EQ(Brc100Keys::requestCounterparty(request(Brc100KeyOperation::encrypt, kBob.publicKey().toHex())),
            Brc100Counterparty::of(kBob.publicKey()));
  // An unknown word, a wrong letter case, a present but empty text, and hex of 3 bytes where a
  // compressed key has 33. The empty one shows that it isn't treated as an absent counterparty.
  for (const char* text : {"nobody", "Self", "", "02abcd"}) {
    EXPECT_EQ(errorTextOf([&] { Brc100Keys::requestCounterparty(request(Brc100KeyOperation::encrypt, text)); }),
              std::string("Invalid argument (counterparty): is not self, anyone or a public key: ") + text)
        << text;
  }

  // Signed without a counterparty: the child key for anyone, which anyone
  // (the root 1) verifies with the signer as counterparty.
  const Brc100KeyResult signed_ = keys.run(Brc100KeyRequest(
      {.operation = Brc100KeyOperation::createSignature, .securityLevel = 2, .protocolName = "hello world",
       .keyID = "1", .data = bytesOf("msg")}));
  // Stops the test here if no signature came back, because bytes is dereferenced below.
  ASSERT_TRUE(signed_.bytes);
  EXPECT_FALSE(signed_.publicKey || signed_.valid);
  const Brc100Keys anyone(keyOf(1));
  EXPECT_TRUE(anyone.verifySignature(Brc43Protocol(2, "hello world"), "1", bytesOf("msg"), *signed_.bytes,
                                     Brc100Counterparty::of(kAlice.publicKey())));

  // Signed for self; verified without a counterparty and forSelf with the
  // root's own child key.
  const Bytes selfSigned =
      keys.createSignature(Brc43Protocol(2, "hello world"), "1", bytesOf("msg"), Brc100Counterparty::self());
  const Brc100KeyResult verified = keys.run(Brc100KeyRequest(
      {.operation = Brc100KeyOperation::verifySignature, .securityLevel = 2, .protocolName = "hello world",
       .keyID = "1", .forSelf = true, .data = bytesOf("msg"), .proof = selfSigned}));
  EXPECT_EQ(verified, (Brc100KeyResult{.identityKey = keys.identityKey(), .valid = true}));
  // A missing proof verifies nothing.
  const Brc100KeyResult unproven = keys.run(Brc100KeyRequest(
      {.operation = Brc100KeyOperation::verifySignature, .securityLevel = 2, .protocolName = "hello world",
       .keyID = "1", .forSelf = true, .data = bytesOf("msg")}));
  // valid is an optional, so this demands a flag that is present and false. EXPECT_FALSE would
  // test presence instead, and fail on the right answer.
  EXPECT_EQ(unproven.valid, false);
}

TEST(Brc100Keys, PublicKeysOfBothSidesAgree) {
  const Brc100Keys alice(kAlice);
  const Brc100Keys bob(kBob);
  const Brc43Protocol protocol(1, "document signing");
  // The key Alice derives for Bob is the one Bob derives for himself.
  EXPECT_EQ(alice.derivePublicKey(protocol, "9", Brc100Counterparty::of(kBob.publicKey())),
            bob.derivePublicKey(protocol, "9", Brc100Counterparty::of(kAlice.publicKey()), true));
  // The name is in mixed case here and in lower case in the protocol above. The equal keys below
  // show that both lead to the same invoice number.
  const Brc100KeyResult result = alice.run(Brc100KeyRequest({.operation = Brc100KeyOperation::getPublicKey,
                                                             .securityLevel = 1,
                                                             .protocolName = "Document Signing",
                                                             .keyID = "9",
                                                             .counterparty = kBob.publicKey().toHex()}));
  EXPECT_EQ(result.identityKey, kAlice.publicKey().toHex());
  EXPECT_EQ(result.publicKey,
            alice.derivePublicKey(protocol, "9", Brc100Counterparty::of(kBob.publicKey())).toHex());
  // These optionals are tested for presence, so a validity flag that was set to false would fail
  // here as well.
  EXPECT_FALSE(result.bytes || result.valid);
  // Protocol errors reach the caller of run.
  EXPECT_EQ(errorTextOf([&] {
              alice.run(Brc100KeyRequest({.operation = Brc100KeyOperation::getPublicKey, .securityLevel = 3,
                                          .protocolName = "Document Signing", .keyID = "9"}));
            }),
            "Invalid argument (securityLevel): must be 0, 1 or 2: 3");
}

TEST(Brc100KeyRequest, TextFormsShowNoData) {
  const Brc100KeyRequest request({.operation = Brc100KeyOperation::encrypt, .securityLevel = 2,
                                  .protocolName = "Hello World", .keyID = "42", .data = bytesOf("top secret")});
  // The name prints as it was given, not lower-cased: the request keeps the raw text, and
  // Brc43Protocol normalises it later. "default" appears where no counterparty was named, and the
  // data is left out altogether.
  EXPECT_EQ(request.toString(), "encrypt([2, Hello World], 42, default)");
  EXPECT_EQ(enumText(Brc100KeyOperation::verifyHmac), "Brc100KeyOperation.verifyHmac");
  EXPECT_EQ(Brc100Counterparty::anyone().toString(), "anyone");
  EXPECT_EQ(Brc100Counterparty::self().toString(), "self");
  const Brc100KeyResult result{.identityKey = "02ab", .bytes = bytesOf("top secret")};
  // The bytes appear only as a count, 10 for "top secret", so printing a result doesn't reveal a
  // decrypted plaintext.
  EXPECT_EQ(result.toString(), "Brc100KeyResult(02ab, 10 bytes)");
}

}  // namespace
}  // namespace qm::wallet
