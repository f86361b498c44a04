/*
 * Checks payment links from outside text to signed output and back. Tables of named cases drive
 * `parse`, the constructor and the payment note, and print the case name on failure, while a
 * seeded run builds 10,000 random links and compares each with its own format read back. The
 * signing tests share a rig that owns two identities and a virtual event loop, on which every
 * future is run to completion. Because the signer's cache is process-wide, the rig empties it
 * before and after each use, so the tests do not depend on their order.
 */
#include "app/services/payment_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/services/identity_account.h"
#include "app/services/payee_domain.h"
#include "app/services/shared_text.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/crypto/secret.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"

namespace qm::app::payment_link_test {
namespace {

// 66 lower-case hex digits, the form `paymentKey()` gives back; it only has to pass the shape
// check.
const std::string kKey = "02" + std::string(64, 'a');
// Has the length and alphabet of a signature but is not made by signing anything. That is enough
// here, since `parse` accepts a link without verifying it; only `signatureValid` does that.
const std::string kSig = std::string(86, 'A');

// Fills all 32 key bytes with one value, so equal arguments give equal peer ids. Nobody holds a
// private key for these ids, so they suit only tests that do not sign.
std::string peerOf(std::uint8_t fill) {
  crypto::Bytes32 key{};
  key.fill(fill);
  return p2p::PeerId::fromEd25519PublicKey(key).toText();
}

// The query goes in as it stands, without escaping, so that a case can pass malformed escapes.
// Callers must escape anything else themselves.
std::string web(const std::string& query) { return "https://" + std::string(PaymentLink::linkHost()) + "/pay?" + query; }

TEST(PaymentLink, ParseEdgeCases) {
  const std::string p = peerOf(7);
  const std::string host(PaymentLink::linkHost());
  std::string upperHost = host;
  // The cast to `unsigned char` is needed because `std::toupper` has undefined behaviour for
  // negative values other than `EOF`.
  for (auto& c : upperHost) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string upperKey = kKey;
  for (auto& c : upperKey) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string memo150(150, 'x');

  struct Case {
    const char* name;
    std::string text;
    bool parses;
    // Left null when acceptance is all that matters; the loop below calls it only for a link that
    // parsed.
    std::function<void(const PaymentLink&)> check = nullptr;
  };
  // Most cases change one thing in an otherwise valid link, so a wrong result points at one rule.
  // The signed amount is written "%2B5" because a bare "+" would read as a blank. In the memo cut
  // at a blank, 99 x, a blank and "yyy" make 103 characters; the cut to 100 leaves the blank at
  // the end, and trimming leaves 99. The invisible memo holds U+200B, U+0001 and U+202E, all of
  // which are dropped, so the empty rest becomes none.
  const Case cases[] = {
      {"web link, trailing slash, n=main", "https://" + host + "/pay/?n=main&p=" + p, true,
       [&](const PaymentLink& l) {
         EXPECT_EQ(l.network(), "mainnet");
         EXPECT_EQ(l.peerId(), p);
       }},
      {"plain http refused", "http://" + host + "/pay?n=main&p=" + p, false},
      {"www. host", "https://www." + host + "/pay?n=main&p=" + p, true},
      {"upper-case host", "https://" + upperHost + "/pay?n=main&p=" + p, true},
      {"another host", "https://evil.example/pay?n=main&p=" + p, false},
      {"user information before the host", "https://" + host + "@evil.example/pay?n=main&p=" + p, false},
      {"another path", "https://" + host + "/pay/x?n=main&p=" + p, false},
      {"app scheme, upper-case key", "quillmoor://pay?n=test&k=" + upperKey, true,
       [&](const PaymentLink& l) {
         EXPECT_EQ(l.network(), "testnet");
         // Upper-case hex is accepted but stored in lower case, so one key has one spelling in
         // comparisons and in the signed text.
         EXPECT_EQ(l.paymentKey(), kKey);
       }},
      {"app scheme with a path", "quillmoor://pay/now?n=test&k=" + kKey, false},
      {"bad escape", web("n=main&p=" + p + "&m=50%zz"), false},
      {"lone % at the end", web("n=main&p=" + p + "&m=%"), false},
      {"bad escape after the fragment is ignored", web("n=main&p=" + p + "#%zz"), true},
      {"%25 is fine", web("n=main&p=" + p + "&m=100%25"), true,
       [](const PaymentLink& l) { EXPECT_EQ(l.memo(), "100%"); }},
      {"escape that is not UTF-8", web("n=main&p=" + p + "&m=%FF"), false},
      {"amount zero", web("n=main&p=" + p + "&a=0"), false},
      {"amount above the supply", web("n=main&p=" + p + "&a=2100000000000001"), false},
      {"amount of letters", web("n=main&p=" + p + "&a=ten"), false},
      {"amount with a sign", web("n=main&p=" + p + "&a=%2B5"), false},
      {"amount at the supply", web("n=main&p=" + p + "&a=2100000000000000"), true,
       [](const PaymentLink& l) { EXPECT_EQ(l.amountSats(), 2'100'000'000'000'000); }},
      {"s without p", web("n=main&k=" + kKey + "&s=" + kSig), false},
      {"s of 85", web("n=main&p=" + p + "&s=" + std::string(85, 'A')), false},
      {"s of 87", web("n=main&p=" + p + "&s=" + std::string(87, 'A')), false},
      {"s of 86", web("n=main&p=" + p + "&s=" + kSig), true},
      {"k with a network prefix", web("n=test&k=testnet%3A" + kKey), false},
      {"k too short", web("n=test&k=02abc"), false},
      {"memo of 150 keeps 100", web("n=main&p=" + p + "&m=" + memo150), true,
       [](const PaymentLink& l) { EXPECT_EQ(l.memo(), std::string(100, 'x')); }},
      {"memo cut at a blank is trimmed", web("n=main&p=" + p + "&m=" + std::string(99, 'x') + "+yyy"), true,
       [](const PaymentLink& l) { EXPECT_EQ(l.memo(), std::string(99, 'x')); }},
      {"memo of invisible characters is none", web("n=main&p=" + p + "&m=%E2%80%8B%01%E2%80%AE"), true,
       [](const PaymentLink& l) { EXPECT_EQ(l.memo(), std::nullopt); }},
      {"memo blanks collapse", web("n=main&p=" + p + "&m=+a++%09b+"), true,
       [](const PaymentLink& l) { EXPECT_EQ(l.memo(), "a b"); }},
      {"wl without w dropped", web("n=main&p=" + p + "&wl=Savings"), true,
       [](const PaymentLink& l) { EXPECT_EQ(l.walletLabel(), std::nullopt); }},
      {"wl with w kept", web("n=main&p=" + p + "&w=w-1&wl=Savings"), true,
       [](const PaymentLink& l) { EXPECT_EQ(l.walletLabel(), "Savings"); }},
      {"bad wallet id", web("n=main&p=" + p + "&w=a%20b"), false},
      {"no n", web("p=" + p), false},
      {"unknown n", web("n=livenet&p=" + p), false},
      {"neither p nor k", web("n=main&a=5"), false},
      {"p not a peer id", web("n=main&p=12D3KooWnotapeer"), false},
      {"request ref upper-cased", web("n=main&p=" + p + "&r=abcd2345"), true,
       [](const PaymentLink& l) { EXPECT_EQ(l.requestRef(), "ABCD2345"); }},
      {"request ref with an I", web("n=main&p=" + p + "&r=ABCDI345"), false},
      {"domain normalized", web("n=main&p=" + p + "&d=Shop.Example."), true,
       [](const PaymentLink& l) { EXPECT_EQ(l.domain(), "shop.example"); }},
      {"domain not a domain", web("n=main&p=" + p + "&d=10.0.0.5"), false},
      {"first of a repeated key counts", web("n=main&n=test&p=" + p), true,
       [](const PaymentLink& l) { EXPECT_EQ(l.network(), "mainnet"); }},
      {"blank inside the text", "https://" + host + "/pay?n=main&p=" + p + " x", false},
      {"text over 4,096 bytes", web("n=main&p=" + p + "&m=" + std::string(4100, 'x')), false},
  };
  for (const Case& c : cases) {
    // Failures here are not fatal, so one broken case does not hide the rest of the table; the
    // test of `link` below prevents reading an empty result.
    auto link = PaymentLink::parse(c.text);
    EXPECT_EQ(link.has_value(), c.parses) << c.name;
    if (link && c.check) c.check(*link);
  }
}

TEST(PaymentLink, FormatAndSignedText) {
  const std::string p = peerOf(9);
  PaymentLink bare({.network = "main", .peerId = p});
  EXPECT_EQ(bare.format(), web("n=mainnet&p=" + p));
  const std::string text = bare.signedText();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Runs one step past the last character so that the final line, which has no line feed after it,
  // is collected too. A trailing line feed would add an empty eleventh entry and fail the count.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // Fatal, because the lines below index up to entry 9.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "quillmoor-link/1");
  EXPECT_EQ(lines[1], "n=mainnet");
  EXPECT_EQ(lines[2], "p=" + p);
  // Absent fields keep their line with nothing after "=", so every field stays at a fixed position
  // in the signed text, whereas the web format leaves them out.
  for (std::size_t i = 3; i < 10; ++i) EXPECT_EQ(lines[i].back(), '=') << lines[i];

  PaymentLink full({.network = "test", .peerId = p, .paymentKey = kKey, .amountSats = 5, .memo = "a b/c",
                    .walletId = "w_1", .walletLabel = "Home", .requestRef = "ABCD2345", .domain = "shop.example"});
  // Fixes both the key order and the escaping: in "a b/c" the blank becomes "+" and the slash
  // "%2F".
  EXPECT_EQ(full.format(), web("n=testnet&p=" + p + "&k=" + kKey +
                               "&a=5&m=a+b%2Fc&w=w_1&wl=Home&r=ABCD2345&d=shop.example"));
}

// The constructor is stricter than `parse`: the reader upper-cases "abcd2345" and normalises
// "Shop.Example.", but code that fills `Fields` directly must bring both in their final form or
// get an error.
TEST(PaymentLink, ConstructorRefusals) {
  struct Case {
    const char* name;
    PaymentLink::Fields fields;
    // None stands for an error that names no parameter; its message is compared instead.
    std::optional<std::string> parameter;
  };
  const std::string p = peerOf(3);
  const Case cases[] = {
      {"neither peer id nor key", {.network = "main"}, std::nullopt},
      {"wallet id", {.network = "main", .peerId = p, .walletId = "a b"}, "walletId"},
      {"lower-case ref", {.network = "main", .peerId = p, .requestRef = "abcd2345"}, "requestRef"},
      {"amount", {.network = "main", .peerId = p, .amountSats = 0}, "amountSats"},
      {"domain", {.network = "main", .peerId = p, .domain = "Shop.example"}, "domain"},
      {"signature without peer id", {.network = "main", .paymentKey = kKey, .signature = kSig}, "signature"},
  };
  for (const Case& c : cases) {
    try {
      PaymentLink link(c.fields);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the whole test.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.name(), c.parameter) << c.name;
      if (!c.parameter) {
        EXPECT_EQ(e.message(), "A payment link needs a peer ID or a payment key");
      }
    }
  }
}

// The comparison is with the constructed link, not the raw fields, so memo and label have already
// been cleaned once. The test therefore also requires that cleaning a cleaned text changes
// nothing.
TEST(PaymentLink, FormatThenParseGivesTheSameLinkOver10000SeededLinks) {
  crypto::SeededRandom random(137);
  const std::string networks[] = {"mainnet", "testnet", "regtest"};
  // Gives 0 to n - 1, so `pick(4) != 0` holds in about three of four draws and `pick(3) == 0` in
  // one of three.
  auto pick = [&](int n) { return static_cast<int>(random.nextInt(n)); };
  auto someText = [&](std::size_t max) {
    // Mixes characters with a meaning in a query, such as "%", "&", "+" and "#", with blanks,
    // invisible characters and letters of two to four UTF-8 bytes, where escaping or cutting is
    // most likely to go wrong.
    static const char32_t pool[] = {U'a', U'Z', U'0', U' ', U'\t', U'%', U'&', U'=', U'+', U'#', U'?',
                                    U'é', U'€', U'😀', U'\u200B', U'\u202E', U'\u00A0', U'/'};
    std::string s;
    // The length stays below `max`: up to 129 characters for a memo and 49 for a label, past their
    // limits of 100 and 40, so cutting is exercised as well.
    const int n = pick(static_cast<int>(max));
    for (int i = 0; i < n; ++i) SharedText::appendUtf8(s, pool[pick(std::size(pool))]);
    return s;
  };
  for (int i = 0; i < 10000; ++i) {
    PaymentLink::Fields f;
    f.network = networks[pick(3)];
    if (pick(4) != 0) f.peerId = peerOf(static_cast<std::uint8_t>(pick(256)));
    // A link without a peer id must get a key, otherwise the constructor throws; one with a peer
    // id gets a key half of the time.
    if (!f.peerId || pick(2) == 0) {
      std::string k = pick(2) ? "02" : "03";
      for (int j = 0; j < 64; ++j) k += "0123456789abcdef"[pick(16)];
      f.paymentKey = k;
    }
    // Covers 1 up to and including the largest amount, since zero is refused.
    if (pick(2)) f.amountSats = 1 + random.nextInt(PaymentLink::kMaxAmountSats);
    if (pick(2)) f.memo = someText(130);
    if (pick(2)) {
      f.walletId = "w-" + std::to_string(pick(100000));
      if (pick(2)) f.walletLabel = someText(50);
    }
    if (pick(3) == 0) {
      std::string r;
      // The 32 permitted characters leave out I, L, O and U. They are upper-case because the
      // constructor refuses lower case.
      for (int j = 0; j < 8; ++j) r += "0123456789ABCDEFGHJKMNPQRSTVWXYZ"[pick(32)];
      f.requestRef = r;
    }
    if (pick(3) == 0) f.domain = "shop" + std::to_string(pick(99)) + ".example";
    // The constructor refuses a signature without a peer id. The random characters are never
    // verified, only carried through.
    if (f.peerId && pick(3) == 0) {
      std::string s;
      for (int j = 0; j < 86; ++j) s += "ABCabc019-_"[pick(11)];
      f.signature = s;
    }
    const PaymentLink link(f);
    auto back = PaymentLink::parse(link.format());
    // Stops at the first failure and prints the link's number and text, which the fixed seed makes
    // repeatable.
    ASSERT_TRUE(back.has_value()) << "link " << i << ": " << link.format();
    ASSERT_TRUE(*back == link) << "link " << i << ": " << link.format();
  }
}

// Holds what the signing tests share. `loop` is declared first and so destroyed last, after the
// accounts that were made on it.
class SignerRig {
 public:
  SignerRig() : loop(EventLoop::createVirtual()) {
    PaymentLinkSigner::clearCacheForTest();
    // The accounts are optional because they come out of futures, which can run only once the loop
    // exists.
    account.emplace(loop->runUntilComplete(IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(
        "legal winner thank year wave sausage worth useful legal winner thank yellow")))));
    other.emplace(loop->runUntilComplete(IdentityAccount::fromPhrase(crypto::SecretBytes(
        crypto::textBytes("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                          "abandon about")))));
    // The peer id belongs to `account`, so `other` is the identity whose signature must not be
    // accepted for these links.
    peer = p2p::PeerId::fromEd25519PublicKey(account->keyPair().publicKey()).toText();
  }
  ~SignerRig() { PaymentLinkSigner::clearCacheForTest(); }
  PaymentLink linkFor(std::int64_t amount) const {
    // The memo is cleaned to "tea for two" on construction. Each amount makes a different link and
    // thus its own cache entry.
    return PaymentLink({.network = "main", .peerId = peer, .amountSats = amount, .memo = "  tea  for two "});
  }
  std::unique_ptr<EventLoop> loop;
  std::optional<IdentityAccount> account;
  std::optional<IdentityAccount> other;
  std::string peer;
};

TEST(PaymentLinkSigner, SignsVerifiesAndCaches) {
  SignerRig rig;
  const PaymentLink link = rig.linkFor(5);
  const PaymentLink signedLink = rig.loop->runUntilComplete(link.signedBy(*rig.account));
  ASSERT_TRUE(signedLink.signature().has_value());
  EXPECT_EQ(signedLink.signature()->size(), 86u);
  EXPECT_TRUE(signedLink.signatureValid());

  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  std::string tampered = signedLink.format();
  // The text still parses, as 6 is a valid amount, but the signed text now has another amount
  // line, so only the signature check fails.
  tampered.replace(tampered.find("a=5"), 3, "a=6");
  std::string loose = signedLink.format();
  loose.replace(loose.find("n=mainnet"), 9, "n=MAIN");
  // Turns "m=tea+for+two" into "m=++tea+++for+two". Parsing collapses this to "tea for two" and
  // reads "MAIN" as "mainnet", so the signed text, built from the cleaned values, is unchanged and
  // the signature holds.
  loose.replace(loose.find("m=tea"), 5, "m=++tea++");
  const Case cases[] = {
      {"as written", signedLink.format(), true},
      {"amount changed", tampered, false},
      {"n=main and extra blanks in the memo", loose, true},
  };
  for (const Case& c : cases) {
    auto parsed = PaymentLink::parse(c.text);
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->signatureValid(), c.valid) << c.name;
  }

  // Another identity's signature is not kept; a link without peer id stays bare.
  EXPECT_FALSE(rig.loop->runUntilComplete(link.signedBy(*rig.other)).signature());
  const PaymentLink keyOnly({.network = "main", .paymentKey = kKey});
  EXPECT_FALSE(rig.loop->runUntilComplete(keyOnly.signedBy(*rig.account)).signature());

  // The signer: none without identity, cached after the first sign.
  EXPECT_EQ(rig.loop->runUntilComplete(PaymentLinkSigner::sign(link, nullptr)), link.format());
  // Nothing is cached yet: neither the direct `signedBy` calls above nor signing without an
  // identity stores a text.
  EXPECT_EQ(PaymentLinkSigner::cached(link, &*rig.account), std::nullopt);
  const std::string shown = rig.loop->runUntilComplete(PaymentLinkSigner::sign(link, &*rig.account));
  // Two separate signings can be compared as text because Ed25519 signatures are deterministic.
  EXPECT_EQ(shown, signedLink.format());
  EXPECT_EQ(PaymentLinkSigner::cached(link, &*rig.account), shown);
}

TEST(PaymentLinkSigner, TheSixtyFifthLinkEvictsTheFirstEvenIfReadSince) {
  SignerRig rig;
  // Fills the cache exactly to `kCacheSize`. Each temporary link lives until the end of its
  // statement and so outlasts the future that is run there.
  for (int i = 1; i <= 64; ++i) rig.loop->runUntilComplete(PaymentLinkSigner::sign(rig.linkFor(i), &*rig.account));
  ASSERT_TRUE(PaymentLinkSigner::cached(rig.linkFor(1), &*rig.account));
  // A hit neither refreshes the place of the first entry.
  rig.loop->runUntilComplete(PaymentLinkSigner::sign(rig.linkFor(1), &*rig.account));
  // The 65th text pushes out amount 1, the oldest inserted, although it was just read twice;
  // amount 2 below shows that only one entry goes.
  rig.loop->runUntilComplete(PaymentLinkSigner::sign(rig.linkFor(65), &*rig.account));
  EXPECT_EQ(PaymentLinkSigner::cached(rig.linkFor(1), &*rig.account), std::nullopt);
  EXPECT_TRUE(PaymentLinkSigner::cached(rig.linkFor(2), &*rig.account));
  EXPECT_TRUE(PaymentLinkSigner::cached(rig.linkFor(65), &*rig.account));
}

TEST(PaymentLink, NoteToSendAndMismatch) {
  const std::string p = peerOf(4);
  const PaymentLink plain({.network = "test", .peerId = p});
  const PaymentLink withRef({.network = "test", .peerId = p, .requestRef = "ABCD2345"});
  struct Case {
    const char* name;
    const PaymentLink* link;
    std::optional<std::string> note;
    std::optional<std::string> expected;
  };
  // A request's mark is appended after a middle dot, or stands alone without a note. The last case
  // shows that a mark already in the note is found regardless of case and not added twice.
  const Case cases[] = {
      {"trimmed", &plain, "  lunch ", "lunch"},
      {"empty is none", &plain, "   ", std::nullopt},
      {"mark alone", &withRef, std::nullopt, "ref ABCD2345"},
      {"mark added", &withRef, "lunch", "lunch \u00B7 ref ABCD2345"},
      {"already marked", &withRef, "lunch ref abcd2345", "lunch ref abcd2345"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.link->noteToSend(c.note), c.expected) << c.name;

  // The link stores "testnet" while the caller passes "test", so both names must be brought to one
  // form before they are compared.
  EXPECT_EQ(plain.mismatch("test"), std::nullopt);
  auto m = plain.mismatch("main");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (NetworkMismatch{.theirs = "testnet", .ours = "mainnet", .isCode = true}));
}

}  // namespace
}  // namespace qm::app::payment_link_test
