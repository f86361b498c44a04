/*
 * Tests the payee domain code from its pure helpers up to a real fetch from a loopback HTTPS
 * server. Rig supplies a virtual-time loop and two identities, and makes signed entries that the
 * tests then alter in one respect at a time. The verification and fetch tests are tables whose
 * outcomes are compared as texts through problemText. ListResolver stands in for name look-ups and
 * counts them, which lets the fetch test tell a refusal before the look-up from one after it.
 * Timeouts are tested by moving the loop's clock by hand, so no test waits for them in real time.
 */
#include "app/services/payee_domain.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/identity_account.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/json.h"
#include "testing/loop_mode.h"
#include "testing/loopback_file_server.h"

namespace qm::app {
namespace payee_domain_test {

// Lower case, as entryFor writes it, so it can be compared directly with an entry's "paymentKey".
constexpr char kKey[] = "02a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
// Well-formed but different, so an entry with it fails as keyMismatch and not as badFile.
constexpr char kOtherKey[] = "03ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
constexpr char kDomain[] = "shop.example";

// Gives a table one text column for both results: "ok" when there is no problem, otherwise the
// problem's enum name.
std::string problemText(const DomainCheck& c) {
  return c.problem ? std::string(wallet::enumName(*c.problem)) : std::string("ok");
}

// The 4 or 16 bytes of an address text.
std::vector<std::uint8_t> addressBytes(const std::string& text) {
  std::vector<std::uint8_t> out(16);
  if (inet_pton(AF_INET, text.c_str(), out.data()) == 1) {
    out.resize(4);
  } else if (inet_pton(AF_INET6, text.c_str(), out.data()) != 1) {
    // Records the failure and goes on with 16 zero bytes, so the message with the bad text is what
    // to look at first.
    ADD_FAILURE() << "not an address: " << text;
  }
  return out;
}

// Names to lists of addresses; counts the look-ups. A name it does not know
// is never answered.
class ListResolver : public net::Resolver {
 public:
  explicit ListResolver(std::map<std::string, std::vector<std::string>> table) : table_(std::move(table)) {}
  Future<std::vector<std::string>> resolve(std::string host) override {
    // Counted before the table is searched, so a look-up that is never answered counts as well.
    ++lookups;
    auto it = table_.find(host);
    if (it == table_.end()) {
      // The completer is kept for as long as the resolver lives, which leaves the future open; the
      // timeout test needs a look-up that hangs rather than one that fails.
      pending_.emplace_back();
      return pending_.back().future();
    }
    return makeReadyFuture(it->second);
  }
  int lookups = 0;

 private:
  std::map<std::string, std::vector<std::string>> table_;
  std::vector<Completer<std::vector<std::string>>> pending_;
};

// The shared set-up. The loop is declared first, so it is destroyed last, after the accounts that
// were made on it.
struct Rig {
  explicit Rig(qm::testing::LoopMode mode = qm::testing::LoopMode::polled) : loop(qm::testing::makeVirtualLoop(mode)) {
    // Fixed phrases give the same keys and peer ids on each run.
    account.emplace(loop->runUntilComplete(IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(
        "legal winner thank year wave sausage worth useful legal winner thank yellow")))));
    other.emplace(loop->runUntilComplete(IdentityAccount::fromPhrase(crypto::SecretBytes(
        crypto::textBytes("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                          "abandon about")))));
    // The peer id is built from the account's public key, which is what lets the signature check
    // recover that key from the id.
    peer = p2p::PeerId::fromEd25519PublicKey(account->keyPair().publicKey()).toText();
    otherPeer = p2p::PeerId::fromEd25519PublicKey(other->keyPair().publicKey()).toText();
  }
  // Makes an entry through the real entryFor. It always names the first account's peer id, even
  // when `by` is the other account, so passing `other` gives an entry whose signature belongs to
  // someone else.
  Value entry(std::vector<std::string> networks, std::optional<std::string> key = std::string(kKey),
              std::optional<std::string> name = std::nullopt, const IdentityAccount* by = nullptr,
              std::string domain = kDomain) {
    return loop->runUntilComplete(
        PayeeDomain::entryFor(domain, by ? by : &*account, std::move(name), std::move(networks), key, peer));
  }
  // The entry with one key replaced.
  static Value with(const Value& entry, const std::string& key, Value value) {
    // Works on a copy and leaves "sig" as it was, so replacing a signed field also makes the
    // signature stale.
    ValueMapBuilder b(entry.asMap());
    b.set(key, std::move(value));
    return std::move(b).buildValue();
  }
  std::unique_ptr<EventLoop> loop;
  std::optional<IdentityAccount> account;
  std::optional<IdentityAccount> other;
  std::string peer;
  std::string otherPeer;
};

TEST(PayeeDomain, PrivateNamesAddressesNetworkWordsAndTheSignedLine) {
  struct NameCase {
    const char* domain;
    bool isPrivate;
  };
  // The false cases hold a suffix word in the wrong place: "local.shop" has it in front, and
  // "notlocal" and "myhome" have no dot before it.
  const NameCase names[] = {
      {"localhost", true},       {"shop.local", true},  {"home.arpa", true},      {"a.home.arpa", true},
      {"printer.lan", true},     {"x.internal", true},  {"corp", true},           {"intranet", true},
      {"shop.example", false},   {"local.shop", false}, {"notlocal", false},      {"myhome", false},
      {"arpa.home.shop", false}, {"lan.example", false},
  };
  for (const auto& c : names) EXPECT_EQ(PayeeDomain::isPrivateName(c.domain), c.isPrivate) << c.domain;

  struct AddressCase {
    const char* address;
    bool isPrivate;
  };
  const AddressCase addresses[] = {
      {"0.1.2.3", true},         {"10.0.0.5", true},          {"127.0.0.1", true},       {"100.64.0.1", true},
      {"100.127.255.255", true}, {"100.128.0.1", false},      {"100.63.0.1", false},     {"169.254.1.1", true},
      {"172.16.0.1", true},      {"172.31.255.1", true},      {"172.32.0.1", false},     {"172.15.0.1", false},
      {"192.168.1.1", true},     {"192.169.1.1", false},      {"93.184.216.34", false},  {"::", true},
      {"::1", true},             {"::2", true},              {"::ffff:192.168.1.1", true},
      {"::ffff:8.8.8.8", false}, {"fc00::1", true},           {"fd12:3456::1", true},    {"fe80::1", true},
      {"febf::1", true},         {"fec0::1", false},          {"2001:db8::1", false},
      {"::10.0.0.5", true},      {"::8.8.8.8", false},        {"64:ff9b::10.0.0.5", true},
      {"64:ff9b::8.8.8.8", false}, {"64:ff9b:1::10.0.0.5", false},
  };
  for (const auto& c : addresses) {
    EXPECT_EQ(PayeeDomain::isPrivateAddress(addressBytes(c.address)), c.isPrivate) << c.address;
  }
  // Three bytes fit neither form, so the answer must be the refusing one.
  EXPECT_TRUE(PayeeDomain::isPrivateAddress(std::vector<std::uint8_t>{1, 2, 3})) << "neither 4 nor 16 bytes";

  struct WordCase {
    const char* word;
    std::optional<std::string> network;
  };
  // "bsv" and the empty text must give none; a default network here would let a mistyped file
  // vouch for something it does not say.
  const WordCase words[] = {
      {"mainnet", "mainnet"}, {" Main ", "mainnet"}, {"LIVENET", "mainnet"}, {"testnet", "testnet"},
      {"test", "testnet"},    {"regtest", "regtest"}, {"bsv", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : words) EXPECT_EQ(PayeeDomain::fileNetwork(c.word), c.network) << c.word;

  EXPECT_EQ(PayeeDomain::fileUri("shop.example"), "https://shop.example/.well-known/quillmoor.json");
  // Pins the exact bytes that get signed, with "-" in the place of the missing key. A change that
  // fails here would also invalidate the entries already published.
  EXPECT_EQ(PayeeDomain::signedText("shop.example", {"mainnet", "testnet"}, std::nullopt, "12D3KooWPeer"),
            "quillmoor-domain/1 shop.example 12D3KooWPeer - mainnet,testnet");
  // "02ABCD" is too short for a payment key: signedText lowers the key but leaves the check of its
  // form to others.
  EXPECT_EQ(PayeeDomain::signedText("shop.example", {"regtest"}, std::string("02ABCD"), "12D3KooWPeer"),
            "quillmoor-domain/1 shop.example 12D3KooWPeer 02abcd regtest");
}

TEST(PayeeDomain, EntriesAndTheFileText) {
  Rig rig;
  // The networks have blanks and mixed case, the key is in capitals and the name holds a
  // zero-width space, so each of these has to be brought to its canonical form.
  const Value e = rig.entry({" Main ", "TEST"}, std::string("02A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90"),
                            std::string("  Tea\u200B  Shop "));
  // Compares the order of the keys too, which is the order in which entryFor sets them and in
  // which they appear in the file.
  EXPECT_EQ(e.asMap().keys(), (std::vector<std::string>{"peerId", "paymentKey", "networks", "name", "sig"}));
  EXPECT_EQ(e["paymentKey"].asText(), kKey);
  EXPECT_EQ(jsonEncode(e["networks"]), R"(["mainnet","testnet"])");
  // The zero-width space goes, the two blanks become one and the outer ones are trimmed.
  EXPECT_EQ(e["name"].asText(), "Tea Shop");
  EXPECT_EQ(e["sig"].asText().size(), 128u);
  // Nothing is left of this name after cleaning, and no payment key is given, so both keys must be
  // absent and not empty.
  const Value bare = rig.entry({"regtest"}, std::nullopt, std::string(" \u200B "));
  EXPECT_EQ(bare.asMap().keys(), (std::vector<std::string>{"peerId", "networks", "sig"}));

  // The whole text is compared, so the indentation at each depth is pinned: 2 spaces for the
  // file's keys, 6 for an entry's and 8 for the network word.
  EXPECT_EQ(PayeeDomain::fileText({Value::map({{"peerId", "p"}, {"networks", Value::list({"mainnet"})}})}),
            "{\n"
            "  \"version\": 1,\n"
            "  \"payees\": [\n"
            "    {\n"
            "      \"peerId\": \"p\",\n"
            "      \"networks\": [\n"
            "        \"mainnet\"\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(PayeeDomain::fileText({}), "{\n  \"version\": 1,\n  \"payees\": []\n}");
  // The round trip from entryFor through fileText to verifyFile. The file says "mainnet" and the
  // wallet side says "main", so the match also needs both to be made canonical.
  const DomainCheck back = PayeeDomain::verifyFile(PayeeDomain::fileText({e}), kDomain, "main", kKey, rig.peer);
  EXPECT_EQ(back, (DomainCheck{std::nullopt, "Tea Shop"}));

  try {
    // "main" is valid and "bsv" is not: one bad word has to fail the entry as a whole and must not
    // simply be dropped from it.
    rig.loop->runUntilComplete(PayeeDomain::entryFor(kDomain, &*rig.account, std::nullopt, {"main", "bsv"},
                                                     std::nullopt, rig.peer));
    ADD_FAILURE() << "a word that is no network was taken";
  } catch (const ArgumentError& error) {
    EXPECT_EQ(error.name(), "networks");
    EXPECT_EQ(error.message(), "not a network");
  }
  try {
    // A null identity must end in the same error as a signature that fails.
    rig.loop->runUntilComplete(
        PayeeDomain::entryFor(kDomain, nullptr, std::nullopt, {"main"}, std::nullopt, rig.peer));
    ADD_FAILURE() << "an entry without an identity was made";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "The identity cannot sign");
  }
}

// The altered entries start from a good one and each breaks one thing, so the expected problem
// shows which step of verifyFile refused it.
TEST(PayeeDomain, VerifiesTheFile) {
  Rig rig;
  const Value good = rig.entry({"main", "testnet"});
  // Of the right length and valid hexadecimal, so it gets past the form checks and fails in the
  // verification itself.
  const Value badSig = Rig::with(good, "sig", Value(std::string(128, '0')));
  // One digit too many after the prefix. The entry is selected by peer id, and its key must be
  // found malformed before it is compared, hence badFile.
  const Value longKey = Rig::with(good, "paymentKey", Value(std::string(kKey) + "0"));
  const Value otherKeyEntry = rig.entry({"main"}, std::string(kOtherKey));
  // Names the right payee but is signed by the other identity's key.
  const Value signedByOther = rig.entry({"main"}, std::string(kKey), std::nullopt, &*rig.other);
  // The signature is sound for "other.example"; checked under "shop.example" the rebuilt line
  // differs, so it must not carry over.
  const Value otherDomain = rig.entry({"main"}, std::string(kKey), std::nullopt, nullptr, "other.example");
  // The signature is stale here too, but the network words are read first, so badFile is the
  // result and not badSignature.
  const Value badNetworks = Rig::with(good, "networks", Value::list({"main", "bsv"}));
  const Value named = rig.entry({"main"}, std::string(kKey), std::string(80, 'n'));
  // Keeps the good entry's payment key under another peer id. A search by peer id passes over it;
  // a search by payment key selects it and must then refuse it for its signature.
  const Value stranger = Rig::with(good, "peerId", Value(rig.otherPeer));
  auto file = [](std::vector<Value> entries) { return PayeeDomain::fileText(entries); };
  std::string padded = file({good});
  // The blanks go in before the last brace, where JSON allows them, so the text still parses and
  // its size alone decides: n + (16,384 + 1 - n) = 16,385 bytes.
  padded.insert(padded.size() - 1, std::string(PayeeDomain::kMaxFileBytes + 1 - padded.size(), ' '));
  ASSERT_EQ(padded.size(), 16385u);
  std::string atLimit = file({good});
  // Exactly at the limit, which is still accepted because verifyFile compares with ">".
  atLimit.insert(atLimit.size() - 1, std::string(PayeeDomain::kMaxFileBytes - atLimit.size(), ' '));

  struct Case {
    const char* name;
    std::string bytes;
    std::string network;
    std::optional<std::string> key;
    bool byPeer;
    std::string outcome;
    std::optional<std::string> shownName = std::nullopt;
  };
  // Where a bad entry stands before a good one, "ok" shows that the search goes on after a
  // failure. The same bad entries alone show which problem is then reported.
  const Case cases[] = {
      {"main and testnet with a good signature, checked on main", file({good}), "main", kKey, true, "ok"},
      {"the same entry checked on testnet", file({good}), "testnet", kKey, true, "ok"},
      {"the same entry checked on regtest", file({good}), "regtest", kKey, true, "otherNetwork"},
      {"a bad first signature, then a good entry", file({badSig, good}), "main", kKey, true, "ok"},
      {"a bad signature alone", file({badSig}), "main", kKey, true, "badSignature"},
      {"a signature by another identity", file({signedByOther}), "main", kKey, true, "badSignature"},
      {"an entry signed for another domain", file({otherDomain}), "main", kKey, true, "badSignature"},
      {"a payment key of 65 hex digits", file({longKey}), "main", kKey, true, "badFile"},
      {"65 hex digits, then a good entry", file({longKey, good}), "main", kKey, true, "ok"},
      {"listed with another payment key", file({otherKeyEntry}), "main", kKey, true, "keyMismatch"},
      {"a network word that is none", file({badNetworks}), "main", kKey, true, "badFile"},
      {"another payee only", file({stranger}), "main", kKey, true, "notListed"},
      {"found by payment key without a peer id", file({stranger, good}), "main", kKey, false, "ok"},
      {"no payment key expected takes any key", file({good}), "main", std::nullopt, true, "ok"},
      {"an upper-case expected key", file({good}), "main",
       std::string("02A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90"), true, "ok"},
      {"a display name of 80 code points shows 60", file({named}), "main", kKey, true, "ok", std::string(60, 'n')},
      {"16,384 bytes", atLimit, "main", kKey, true, "ok"},
      {"16,385 bytes", padded, "main", kKey, true, "badFile"},
      {"not JSON", "{\"version\": 1, \"payees\": [", "main", kKey, true, "badFile"},
      {"not an object", "[]", "main", kKey, true, "badFile"},
      {"version 2", R"({"version": 2, "payees": []})", "main", kKey, true, "badFile"},
      {"payees not a list", R"({"version": 1, "payees": {}})", "main", kKey, true, "badFile"},
      {"an empty list", R"({"version": 1, "payees": []})", "main", kKey, true, "notListed"},
      {"not UTF-8", "{\"version\": 1, \"payees\": [\"\xff\"]}", "main", kKey, true, "badFile"},
  };
  for (const Case& c : cases) {
    // Without byPeer no peer id is passed, so the payment key has to find the entry.
    const DomainCheck got = PayeeDomain::verifyFile(c.bytes, kDomain, c.network, c.key,
                                                    c.byPeer ? std::optional<std::string>(rig.peer) : std::nullopt);
    EXPECT_EQ(problemText(got), c.outcome) << c.name;
    // Compared just in the rows that set it; the others leave the name open.
    if (c.shownName) {
      EXPECT_EQ(got.name, c.shownName) << c.name;
    }
  }
}

TEST(PayeeDomainSettings, OneNormalizedDomainPerIdentity) {
  auto loop = EventLoop::createVirtual();
  auto preferences = std::make_shared<host::InMemoryPreferences>();
  PayeeDomainSettings settings(preferences);
  // Blanks, capitals and the trailing dot must be gone before the text is stored; the next line
  // reads the raw preference to show it.
  loop->runUntilComplete(settings.set("peerA", std::string("  Shop.Example. ")));
  EXPECT_EQ(preferences->getString("payee_domain_peerA"), "shop.example");
  EXPECT_EQ(loop->runUntilComplete(settings.get(std::string("peerA"))), "shop.example");
  EXPECT_EQ(loop->runUntilComplete(settings.get(std::string("peerB"))), std::nullopt);
  EXPECT_EQ(loop->runUntilComplete(settings.get(std::nullopt)), std::nullopt);
  // Written past set, which would not store this text, so that the normalizing inside get is what
  // gets tested.
  loop->runUntilComplete(preferences->setString("payee_domain_peerB", "not a domain"));
  EXPECT_EQ(loop->runUntilComplete(settings.get(std::string("peerB"))), std::nullopt) << "stored text not a domain";
  // An IPv4 address does not normalize, so this call must remove the domain stored above and not
  // keep it.
  loop->runUntilComplete(settings.set("peerA", std::string("10.0.0.1")));
  EXPECT_FALSE(preferences->containsKey("payee_domain_peerA")) << "a domain that does not normalize removes the key";
  // Puts a valid domain back, so that the empty result below comes from the failing read and not
  // from a missing key.
  loop->runUntilComplete(settings.set("peerA", std::string("shop.example")));
  preferences->failReadsOf("");
  EXPECT_EQ(loop->runUntilComplete(settings.get(std::string("peerA"))), std::nullopt) << "a read error";
  preferences->clearFailures();
  // Unlike a read error, which get turns into none, a write error must reach the caller, who would
  // otherwise believe that the domain was saved.
  preferences->failWritesOf("payee_domain_peerA");
  EXPECT_THROW(loop->runUntilComplete(settings.set("peerA", std::string("other.example"))), host::PreferencesException);
}

// The fetch against the loopback file server, reached through the test seams.
TEST(PayeeDomain, CheckFetchesOnlyFromPublicAddresses) {
  // The whole body runs once for each loop mode, with a new rig and server each time.
  for (auto mode : {qm::testing::LoopMode::polled, qm::testing::LoopMode::ioThread}) {
    SCOPED_TRACE(qm::testing::loopModeName(mode));
    Rig rig(mode);
    qm::testing::LoopbackFileServer server({kDomain, "moved.example", "big.example", "gone.example"});
    const std::string path(PayeeDomain::kFilePath);
    server.put(path, PayeeDomain::fileText({rig.entry({"main"}, std::string(kKey), std::string("Tea Shop"))}));
    // Each flag takes away one test seam. Without `trusted` the server's certificate is not
    // accepted; without `port` the fetch goes to 443 and loopback loses its exemption.
    auto options = [&](std::shared_ptr<net::Resolver> resolver, bool trusted = true, bool port = true) {
      PayeeDomainFetchOptions o;
      o.testResolver = std::move(resolver);
      if (trusted) o.testTrust = server.clientTrust();
      if (port) o.testPort = server.port();
      return o;
    };
    // Makes a fresh resolver for each row, so its counter starts at zero.
    auto addresses = [](std::vector<std::string> list) {
      return std::make_shared<ListResolver>(std::map<std::string, std::vector<std::string>>{{kDomain, list}});
    };

    struct Case {
      const char* name;
      std::string domain;
      std::shared_ptr<ListResolver> resolver;
      bool trusted;
      bool testPort;
      std::string outcome;
      int lookups;
      std::size_t requests;  // reaching the server
    };
    const Case cases[] = {
        {"a listed payee", kDomain, addresses({"127.0.0.1"}), true, true, "ok", 1, 1},
        {"a name under .local", "shop.local", addresses({"127.0.0.1"}), true, true, "unreachable", 0, 0},
        {"home.arpa itself", "home.arpa", addresses({"127.0.0.1"}), true, true, "unreachable", 0, 0},
        {"resolves to 10.0.0.5", kDomain, addresses({"10.0.0.5"}), true, true, "unreachable", 1, 0},
        {"resolves to ::1", kDomain, addresses({"::1"}), true, true, "unreachable", 1, 0},
        {"resolves to ::ffff:192.168.1.1", kDomain, addresses({"::ffff:192.168.1.1"}), true, true, "unreachable", 1,
         0},
        {"one private address among public ones", kDomain, addresses({"127.0.0.1", "192.168.1.1"}), true, true,
         "unreachable", 1, 0},
        {"loopback refused without the test port", kDomain, addresses({"127.0.0.1"}), true, false, "unreachable", 1,
         0},
        {"no address", kDomain, addresses({}), true, true, "unreachable", 1, 0},
        {"a certificate nobody trusts", kDomain, addresses({"127.0.0.1"}), false, true, "unreachable", 1, 0},
    };
    for (const Case& c : cases) {
      // The server and its list of requests are shared by the rows, so each row counts the
      // difference.
      const std::size_t before = server.requests().size();
      const DomainCheck got = rig.loop->runUntilComplete(
          PayeeDomain::check(c.domain, "main", std::string(kKey), rig.peer, options(c.resolver, c.trusted, c.testPort)));
      EXPECT_EQ(problemText(got), c.outcome) << c.name;
      EXPECT_EQ(c.resolver->lookups, c.lookups) << c.name;
      EXPECT_EQ(server.requests().size() - before, c.requests) << c.name;
      if (c.outcome == "ok") {
        EXPECT_EQ(got.name, "Tea Shop") << c.name;
      }
    }
    // Asserted because front() on an empty list is undefined. The first request belongs to the
    // first row, the listed payee.
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().front().headers.get("accept"), "application/json");
    EXPECT_EQ(server.requests().front().method, "GET");

    // Answers that are not the file.
    qm::testing::HttpServerResponse redirect;
    // Any status other than 200 gives noFile, so the count of requests below is what shows that
    // the Location was not followed.
    redirect.status = 302;
    redirect.headers.set("Location", "https://shop.example/.well-known/quillmoor.json");
    // Points whichever domain is asked for at the loopback server, so each name reaches the same
    // file path there.
    auto fileAt = [&](const std::string& domain) {
      auto resolver = std::make_shared<ListResolver>(
          std::map<std::string, std::vector<std::string>>{{domain, {"127.0.0.1"}}});
      return problemText(rig.loop->runUntilComplete(
          PayeeDomain::check(domain, "main", std::string(kKey), rig.peer, options(resolver))));
    };
    // The same path on every name, so each answer is set just before its check.
    server.answer(path, redirect);
    std::size_t before = server.requests().size();
    EXPECT_EQ(fileAt("moved.example"), "noFile") << "a redirect";
    EXPECT_EQ(server.requests().size() - before, 1u) << "the redirect is not followed";
    qm::testing::HttpServerResponse missing;
    missing.status = 404;
    server.answer(path, missing);
    EXPECT_EQ(fileAt("gone.example"), "noFile") << "404";
    // One byte past the limit. The fetch gives up with bodyTooLarge, which check reports as
    // badFile, whereas other network errors become unreachable.
    server.put(path, std::string(PayeeDomain::kMaxFileBytes + 1, ' '));
    EXPECT_EQ(fileAt("big.example"), "badFile") << "16,385 bytes";
  }
}

TEST(PayeeDomain, FetchStepsEndOnTheLoopsClock) {
  Rig rig;
  qm::testing::LoopbackFileServer server({kDomain});
  PayeeDomainFetchOptions o;
  o.testTrust = server.clientTrust();
  o.testPort = server.port();

  // A look-up that never answers ends after 5 seconds.
  o.testResolver = std::make_shared<ListResolver>(std::map<std::string, std::vector<std::string>>{});
  Future<DomainCheck> silent = PayeeDomain::check(kDomain, "main", std::string(kKey), rig.peer, o);
  // Stops one microsecond short of the step limit and then takes that microsecond, which pins the
  // limit at exactly 5 seconds.
  rig.loop->advance(Duration::seconds(5) - Duration::microseconds(1));
  EXPECT_FALSE(silent.isCompleted());
  rig.loop->advance(Duration::microseconds(1));
  ASSERT_TRUE(silent.isCompleted());
  EXPECT_EQ(problemText(rig.loop->runUntilComplete(silent)), "unreachable");

  // A server that stalls between chunks of the file.
  const std::string file = PayeeDomain::fileText({rig.entry({"main"})});
  Completer<void> release;
  qm::testing::HttpServerResponse stalling;
  stalling.headers.set("Content-Type", "application/json");
  stalling.body = file;
  stalling.holdBodyAfter = 10;
  stalling.releaseBody = release.future();
  server.answer(std::string(PayeeDomain::kFilePath), stalling);
  // Replaces the silent resolver, so this fetch gets past the look-up.
  o.testResolver = server.resolver();
  const Duration start = rig.loop->now();
  Future<DomainCheck> stalled = PayeeDomain::check(kDomain, "main", std::string(kKey), rig.peer, o);
  // The clock must not move before the request has arrived, or the time would count against an
  // earlier step. The first check never got past its look-up, so this is the server's first
  // request.
  rig.loop->runUntil([&] { return server.requests().size() == 1; });
  // Several idle rounds let the headers and the first bytes reach the client, so the wait that
  // follows falls in a gap of the body.
  for (int i = 0; i < 20; ++i) rig.loop->runUntilIdle();
  // 4 seconds are within the step limit of 5. The 2 more make 6, past that limit but short of the
  // 10 for the whole fetch, so the step limit must have ended it.
  rig.loop->advance(Duration::seconds(4));
  EXPECT_FALSE(stalled.isCompleted());
  rig.loop->advance(Duration::seconds(2));
  ASSERT_TRUE(stalled.isCompleted()) << "the gap between chunks ends the fetch, not the 10-second limit";
  EXPECT_LT(rig.loop->now() - start, PayeeDomain::kFetchTimeout);
  EXPECT_EQ(problemText(rig.loop->runUntilComplete(stalled)), "unreachable");
  // Lets the server finish the answer it is holding before it and the loop are destroyed.
  release.complete();
  rig.loop->runUntilIdle();
}

}  // namespace payee_domain_test
}  // namespace qm::app
