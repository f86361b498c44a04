/*
 * Runs tables of named texts through ScannedCode::classify and PayeeDomain::normalize and compares
 * the outcomes with those listed. The link and key rows are built from a generated peer id and
 * public key, so no fixture files are needed. The checks inside the loops are non-fatal, so one
 * bad row is reported by its name and does not hide the others.
 */
#include "app/services/scanned_code.h"

#include <gtest/gtest.h>

#include <string>

#include "app/services/payee_domain.h"
#include "platform/p2p/peer_id.h"

namespace qm::app::scanned_code_test {
namespace {

// A fixed key of 32 bytes of 5 gives the links the same well-formed peer id on every run.
std::string peerText() {
  crypto::Bytes32 key{};
  key.fill(5);
  return p2p::PeerId::fromEd25519PublicKey(key).toText();
}

TEST(ScannedCode, ClassifyEdgeCases) {
  const std::string host(PaymentLink::linkHost());
  const std::string link = "https://" + host + "/pay?n=main&p=" + peerText();
  // 66 hex digits: the 03 prefix of a compressed key, then 32 bytes of X coordinate.
  const std::string key = "03" + std::string(64, 'b');
  // The order must follow the alternatives of ScannedCode::Kind, since the test compares the
  // variant's index with these numbers: link_ is 0, as PaymentLinkCode is, and other is 5.
  enum Kind { link_, broken, signIn, paymentKey, address, other };
  struct Case {
    const char* name;
    std::string text;
    Kind kind;
    std::string held = "";
  };
  // The address ending in 0 has an accepted first character and an accepted length, 34, so only
  // the Base58 test refuses it.
  const Case cases[] = {
      {"link with blanks around", "  " + link + "\n", link_},
      {"plain http link is broken", "http://" + host + "/pay?n=main&p=" + peerText(), broken},
      {"link without n is broken", "https://" + host + "/pay?p=" + peerText(), broken},
      {"app-scheme payment link", "quillmoor://pay?n=main&p=" + peerText(), link_},
      {"sign-in link", "quillmoor://auth?c=abc%20def", signIn, "abc def"},
      {"sign-in upper-case scheme and host", "QUILLMOOR://AUTH?c=xyz", signIn, "xyz"},
      {"sign-in with an empty c falls through", "quillmoor://auth?c=", other},
      {"sign-in without c falls through", "quillmoor://auth", other},
      {"sign-in with an empty c holding a key", "quillmoor://auth?c=&k=" + key, paymentKey, key},
      {"sentence holding a key", "please pay " + key + " thanks", paymentKey, key},
      {"key with a network word", "Testnet : " + key, paymentKey, key},
      {"key glued to a letter", "x" + key, other},
      {"BIP-21 text", "bitcoin:1BoatSLRHtKNngkdXEeobR76b53LETtpyT?amount=0.1", address,
       "1BoatSLRHtKNngkdXEeobR76b53LETtpyT"},
      {"bitcoinsv scheme", "bitcoinsv:mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn", address,
       "mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn"},
      {"address starting with 3", "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy", other},
      {"address with a 0", "1BoatSLRHtKNngkdXEeobR76b53LETtpy0", other},
      {"plain words", "hello there", other},
      {"other web link", "https://example.com/pay?n=main", other},
      {"text over 4,096 bytes", std::string(5000, 'a') + key, other},
  };
  for (const Case& c : cases) {
    const auto kind = ScannedCode::classify(c.text);
    EXPECT_EQ(static_cast<int>(kind.index()), static_cast<int>(c.kind)) << c.name;
    if (c.held.empty()) continue;
    // With a wrong kind the branch for the expected one does not run; the index check above has
    // already reported the row.
    if (auto* s = std::get_if<SignInCode>(&kind)) {
      EXPECT_EQ(s->challenge, c.held) << c.name;
    }
    if (auto* k = std::get_if<PaymentKeyCode>(&kind)) {
      EXPECT_EQ(k->key.key, c.held) << c.name;
    }
    if (auto* a = std::get_if<AddressCode>(&kind)) {
      EXPECT_EQ(a->address, c.held) << c.name;
    }
  }
  // The table compares only the key's own text, so the network word is checked here: "Testnet" is
  // read as "test".
  auto k = PaymentKeyText::parse("Testnet : " + key);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->network, "test");
}

TEST(PayeeDomain, Normalization) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  };
  // The length rows sit on both sides of the limit: three labels of 63, three dots and 61 more
  // characters make 253, which is accepted, while 62 more make 254, which is refused.
  const Case cases[] = {
      {"mixed case, blanks, trailing dot", "  Shop.Example.  ", "shop.example"},
      {"single label", "localhost", std::nullopt},
      {"four groups of digits", "10.0.0.5", std::nullopt},
      {"last label of digits", "shop.123", std::nullopt},
      {"label of 64", std::string(64, 'a') + ".example", std::nullopt},
      {"label of 63", std::string(63, 'a') + ".example", std::string(63, 'a') + ".example"},
      {"label beginning with -", "-shop.example", std::nullopt},
      {"name of 254 characters", std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                     "." + std::string(62, 'd'),
       std::nullopt},
      {"name of 253 characters", std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                     "." + std::string(61, 'd'),
       std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd')},
      {"empty", "   ", std::nullopt},
      {"two dots", "shop..example", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PayeeDomain::normalize(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace qm::app::scanned_code_test
