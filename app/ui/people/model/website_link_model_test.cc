/*
 * Drives the website link screen and card models against real identity, signing, settings and
 * clipboard code, with the peer id, network, payment key and display name set by the test. A Rig
 * holds those pieces and hands the models closures that read its fields at call time, so a test
 * changes a field and then calls load() to make the model see it. Domain checks get a canned
 * answer, or go to a loopback HTTPS server once one is set. Work is asynchronous and moves when
 * the Rig's event loop is run. The screen and the card share one settings store, through which a
 * saved link reaches the card.
 */
#include "app/ui/people/model/website_link_model.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/services/identity_account.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/host/preferences.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "testing/loopback_file_server.h"

namespace qm::ui {
namespace website_link_model_test {

using app::DomainCheck;
using app::DomainProblem;
using app::PayeeDomain;

// Fixes the identity of each Rig, and with it the peer id and the public key that signatures are
// checked against.
constexpr char kPhrase[] = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// 66 hex digits, so 33 bytes. The same text has to come back unchanged in the file and in the
// signed text.
constexpr char kKey[] = "02a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

// The catalogue pointer is dereferenced unchecked, so the English catalogue must be present. The
// expected sentences below are its texts.
inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The catalogue's text of a problem, as the pay screens write it.
std::string problemTextOf(DomainProblem problem, const std::string& domain, const std::string& network) {
  const l10n::AppLocalizations t(english().words());
  // There is no default branch, so a compiler that warns about unhandled enumerators points here
  // when a problem is added. Only otherNetwork uses the network name.
  switch (problem) {
    case DomainProblem::unreachable: return t.domainProblemUnreachable(domain);
    case DomainProblem::noFile: return t.domainProblemNoFile(domain);
    case DomainProblem::badFile: return t.domainProblemBadFile(domain);
    case DomainProblem::notListed: return t.domainProblemNotListed(domain);
    case DomainProblem::keyMismatch: return t.domainProblemKeyMismatch(domain);
    case DomainProblem::otherNetwork: return t.domainProblemOtherNetwork(domain, network);
    case DomainProblem::badSignature: return t.domainProblemBadSignature(domain);
  }
  return {};
}

// Whether `signature` (hex) is the Ed25519 signature of `text` under the
// 32-byte public key, checked by OpenSSL rather than the product's own
// signing library.
bool opensslVerifies(crypto::ByteView publicKey, const std::string& text, const std::string& signatureHex) {
  const std::vector<std::uint8_t> signature = hexDecode(signatureHex);
  // A key that is not 32 bytes long yields null here, which counts as a failed verification.
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so the digest argument is null and the text goes through the
  // one-shot EVP_DigestVerify. Both calls must return exactly 1, because OpenSSL reports errors
  // with 0 or negative values, and a negative one would pass as true in a plain condition.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(),
                             reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// The real payee-domain signing, file text, check and settings (over
// preferences in memory), the real clipboard port over a recording back end;
// the peer id, network, payment key and display name are what the test sets.
struct Rig {
  // The loop is the first member, so it exists before the body needs it to finish the asynchronous
  // fromPhrase. The preferences and the clipboard back end come from their member initialisers and
  // are ready too. The peer id text is derived from the identity's public key, so signatures made
  // by this identity verify for that peer.
  Rig() : loop(EventLoop::createVirtual()) {
    identity = std::make_shared<const app::IdentityAccount>(loop->runUntilComplete(
        app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(kPhrase)))));
    peer = p2p::PeerId::fromEd25519PublicKey(identity->keyPair().publicKey()).toText();
    settings = std::make_shared<app::PayeeDomainSettings>(preferences);
    clipboard = std::make_shared<Clipboard>(backend);
  }

  // The closures capture this and read the fields when called. A Rig must therefore stay in place
  // and outlive the models built from it, which is why the tests declare it first.
  WebsiteLinkScreenModel::Deps deps() {
    WebsiteLinkScreenModel::Deps d;
    d.peerId = [this] { return peerId; };
    d.network = [this] { return network; };
    d.identity = [this] { return hasIdentity ? identity : nullptr; };
    d.paymentKey = [this]() -> Future<std::optional<std::string>> {
      // The co_return below makes this lambda a coroutine, so the exception travels in the
      // returned Future instead of leaving the call itself.
      if (keyFails) throw StateError("wallet not answering");
      co_return key;
    };
    d.displayName = [this](std::string) { return makeReadyFuture(displayName); };
    d.store = websiteLinkStoreOf(settings);
    d.check = [this](std::string domain, std::string net, std::optional<std::string> k,
                     std::optional<std::string> p) -> Future<DomainCheck> {
      // Noted before the answer is chosen, so an empty list proves that the model never asked for
      // a check.
      checks.push_back(domain + " " + net);
      if (server) {
        app::PayeeDomainFetchOptions options;
        // Trust, resolver and port together lead a check of a name such as shop.example to the
        // loopback server, while the rest of the check is the product's own.
        options.testTrust = server->clientTrust();
        options.testResolver = server->resolver();
        options.testPort = server->port();
        Future<DomainCheck> checking = PayeeDomain::check(domain, net, k, p, options);
        co_return co_await checking;
      }
      co_return cannedCheck;
    };
    d.problemText = problemTextOf;
    d.clipboard = clipboard;
    d.snacks = queue->handle();
    d.formats = english;
    return d;
  }

  // The caller owns the Lifetime and can end it before the model is destroyed, which is how a
  // closed page is played.
  std::unique_ptr<WebsiteLinkScreenModel> screen(Lifetime& life) {
    return std::make_unique<WebsiteLinkScreenModel>(deps(), life.ref());
  }

  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::shared_ptr<app::PayeeDomainSettings> settings;
  std::shared_ptr<FakeClipboardBackend> backend = std::make_shared<FakeClipboardBackend>();
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  std::shared_ptr<const app::IdentityAccount> identity;
  // The peer id that belongs to the identity. It is kept apart from peerId, which is what the
  // models are told and stays empty until a test copies this into it.
  std::string peer;
  std::optional<std::string> peerId;
  // The short name of the network. In the file and the signed text "main" appears as "mainnet" and
  // "test" as "testnet".
  std::optional<std::string> network = std::string("main");
  std::optional<std::string> key = std::string(kKey);
  std::optional<std::string> displayName;
  bool hasIdentity = true;
  bool keyFails = false;
  // A default DomainCheck carries no problem and so stands for a passed check. Tests assign one
  // with a problem to make the check fail.
  DomainCheck cannedCheck;
  // Null means that checks answer with cannedCheck.
  std::unique_ptr<qm::testing::LoopbackFileServer> server;
  std::vector<std::string> checks;
};

// The value of a member of the file's one entry, or none.
std::optional<Value> member(const std::string& file, const std::string& name) {
  // Expects a "payees" list with at least one entry, since neither is tested for. The entry is a
  // reference into parsed, so the member found is copied into the result before parsed goes away.
  const Value parsed = jsonDecode(file);
  const Value& entry = parsed.asMap().find("payees")->asList().at(0);
  const Value* v = entry.asMap().find(name);
  return v ? std::optional<Value>(*v) : std::nullopt;
}

// The exact bytes of the file for a fixed identity, domain, name, network
// and key, its signature checked by OpenSSL over the signed text.
TEST(WebsiteLinkScreenModel, FileBytesAndSignature) {
  Rig rig;
  rig.peerId = rig.peer;
  rig.network = "test";
  // The spaces show two separate steps: the field gets the name trimmed at its ends, "Tea   Shop",
  // and the file gets the inner run reduced to one space, "Tea Shop".
  rig.displayName = "  Tea   Shop ";
  Lifetime life;
  auto m = rig.screen(life);
  rig.loop->runUntilComplete(m->load());
  EXPECT_EQ(m->nameText(), "Tea   Shop") << "the display name, trimmed";
  // The domain is brought to normal form: outer spaces and the final dot go and the letters become
  // lower case, giving the shop.example seen in the address and the signed text.
  rig.loop->runUntilComplete(m->setDomainText("  Shop.Example. "));
  ASSERT_TRUE(m->fileText());
  // Taken from the file itself, so the comparison below pins down everything except the signature,
  // which the OpenSSL check then covers.
  const std::string sig = member(*m->fileText(), "sig")->asText();
  const std::string expected = std::string("{\n") + "  \"version\": 1,\n" + "  \"payees\": [\n" + "    {\n" +
                               "      \"peerId\": \"" + rig.peer + "\",\n" + "      \"paymentKey\": \"" + kKey +
                               "\",\n" + "      \"networks\": [\n" + "        \"testnet\"\n" + "      ],\n" +
                               "      \"name\": \"Tea Shop\",\n" + "      \"sig\": \"" + sig + "\"\n" + "    }\n" +
                               "  ]\n" + "}";
  EXPECT_EQ(*m->fileText(), expected);
  // Five parts separated by single spaces: the format tag, domain, peer id, payment key and
  // network. The display name is not among them.
  const std::string signedText = "quillmoor-domain/1 shop.example " + rig.peer + " " + kKey + " testnet";
  EXPECT_TRUE(opensslVerifies(rig.identity->keyPair().publicKey(), signedText, sig));
  EXPECT_EQ(m->fileAddress(), "https://shop.example/.well-known/quillmoor.json");
  EXPECT_EQ(m->networkWord(), "Testnet") << "the catalogue's name of the network";
  EXPECT_TRUE(m->showsSteps());

  m->copy();
  EXPECT_EQ(rig.backend->text(), expected);
  ASSERT_NE(rig.queue->current(), nullptr);
  EXPECT_EQ(rig.queue->current()->text, "File copied");
}

// Each case runs on its own Rig and a freshly loaded model that has a peer id, a payment key and
// an identity but no display name and no linked domain.
TEST(WebsiteLinkScreenModel, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(Rig&, WebsiteLinkScreenModel&)> check;
  };
  const Case cases[] = {
      {"invalid domains show the line and no steps",
       [](Rig& rig, WebsiteLinkScreenModel& m) {
         // Covers a scheme, a port, a path, a name without a dot, an IPv4 address and a numeric
         // last label. The long one is 250 + 4 = 254 characters, over the 253 that DNS allows, and
         // its first label is also far over the limit of 63.
         for (const std::string& text : std::vector<std::string>{"https://shop.example", "shop.example:443", "shop.example/pay", "shop",
                                        "10.0.0.1", "shop.123", std::string(250, 'a') + ".com"}) {
           rig.loop->runUntilComplete(m.setDomainText(text));
           EXPECT_EQ(m.domainError(), "Enter a domain name only, such as shop.example: no https://, port or path.")
               << text;
           EXPECT_FALSE(m.showsSteps()) << text;
           EXPECT_FALSE(m.fileText()) << text;
         }
         // Spaces alone count as an empty field, not as a wrong domain, so the user is not scolded
         // before typing.
         rig.loop->runUntilComplete(m.setDomainText("   "));
         EXPECT_EQ(m.domainError(), "") << "an empty field shows no error";
       }},
      {"no display name and an empty name field: no name member",
       [](Rig& rig, WebsiteLinkScreenModel& m) {
         rig.loop->runUntilComplete(m.setDomainText("shop.example"));
         ASSERT_TRUE(m.fileText());
         // The member is left out altogether rather than written as an empty string.
         EXPECT_FALSE(member(*m.fileText(), "name"));
       }},
      {"a long display name is cut to 60 code points in the file",
       [](Rig& rig, WebsiteLinkScreenModel& m) {
         // 30 + 40 + 1 = 71 characters go in. The first 60 stay, which are the 30 a's and 30 of
         // the e's, so the last ten e's and the accented letter are dropped.
         rig.loop->runUntilComplete(m.setNameText(std::string(30, 'a') + std::string(40, 'e') + "é"));
         rig.loop->runUntilComplete(m.setDomainText("shop.example"));
         EXPECT_EQ(member(*m.fileText(), "name")->asText(), std::string(30, 'a') + std::string(30, 'e'));
       }},
      {"changing the name changes the file and clears the result; the name is not in the signed text",
       [](Rig& rig, WebsiteLinkScreenModel& m) {
         rig.loop->runUntilComplete(m.setDomainText("shop.example"));
         const std::string before = *m.fileText();
         // A failed result serves as well as a passed one, since the point is that a result exists
         // and the name change removes it.
         rig.cannedCheck = DomainCheck{DomainProblem::noFile, std::nullopt};
         rig.loop->runUntilComplete(m.check());
         ASSERT_TRUE(m.lastCheck());
         rig.loop->runUntilComplete(m.setNameText("Tea"));
         EXPECT_NE(*m.fileText(), before);
         EXPECT_EQ(member(*m.fileText(), "name")->asText(), "Tea");
         // Comparing signatures as text works because Ed25519 gives the same bytes for the same
         // key and text, so an equal signature means that the signed text did not change.
         EXPECT_EQ(member(*m.fileText(), "sig")->asText(), member(before, "sig")->asText())
             << "a payer's check rebuilds the signed text without the name";
         EXPECT_FALSE(m.lastCheck());
       }},
      {"without a payment key the entry has none and the signed text a dash",
       [](Rig& rig, WebsiteLinkScreenModel& m) {
         rig.key.reset();
         // The case starts with a loaded model, so the missing key has to be read by a second
         // load.
         rig.loop->runUntilComplete(m.load());
         rig.loop->runUntilComplete(m.setDomainText("shop.example"));
         EXPECT_FALSE(member(*m.fileText(), "paymentKey"));
         // The dash keeps the key's place, so the signed text has five parts with or without a
         // key.
         EXPECT_TRUE(opensslVerifies(rig.identity->keyPair().publicKey(),
                                     "quillmoor-domain/1 shop.example " + rig.peer + " - mainnet",
                                     member(*m.fileText(), "sig")->asText()));
       }},
      {"a payment key that cannot be read counts as none",
       [](Rig& rig, WebsiteLinkScreenModel& m) {
         rig.keyFails = true;
         // load() has to finish normally although the key's Future fails. The file is then made as
         // for a peer that has no key.
         rig.loop->runUntilComplete(m.load());
         EXPECT_FALSE(m.paymentKey());
         rig.loop->runUntilComplete(m.setDomainText("shop.example"));
         EXPECT_TRUE(m.fileText());
       }},
      {"without an identity or a peer id there is no file",
       [](Rig& rig, WebsiteLinkScreenModel& m) {
         rig.hasIdentity = false;
         // No load comes between, so this shows that the identity is asked for when the file is
         // made and not remembered from load().
         rig.loop->runUntilComplete(m.setDomainText("shop.example"));
         EXPECT_FALSE(m.fileText());
         // Restored so that the second half can fail for the missing peer id alone.
         rig.hasIdentity = true;
         rig.peerId.reset();
         rig.loop->runUntilComplete(m.load());
         rig.loop->runUntilComplete(m.setDomainText("shop.example"));
         EXPECT_FALSE(m.fileText());
         rig.loop->runUntilComplete(m.check());
         EXPECT_TRUE(rig.checks.empty()) << "no check without a peer id";
       }},
      {"a file made for a domain typed over meanwhile is dropped",
       [](Rig& rig, WebsiteLinkScreenModel& m) {
         // Both edits are started before either is waited for, so the first may still be signing
         // when the second replaces its domain.
         Future<void> first = m.setDomainText("old.example");
         Future<void> second = m.setDomainText("new.example");
         rig.loop->runUntilComplete(first);
         rig.loop->runUntilComplete(second);
         ASSERT_TRUE(m.fileText());
         EXPECT_NE(m.fileText()->find("\"peerId\""), std::string::npos);
         // The file has no member for the domain, so the signature is what tells which domain it
         // was made for.
         EXPECT_TRUE(opensslVerifies(rig.identity->keyPair().publicKey(),
                                     "quillmoor-domain/1 new.example " + rig.peer + " " + kKey + " mainnet",
                                     member(*m.fileText(), "sig")->asText()));
       }},
      {"a failed check keeps the earlier link; a passed one links and saves",
       [](Rig& rig, WebsiteLinkScreenModel& m) {
         // Saved after the model's first load, so it takes another load to bring the link into the
         // model.
         rig.loop->runUntilComplete(rig.settings->set(rig.peer, std::string("old.example")));
         rig.loop->runUntilComplete(m.load());
         EXPECT_EQ(m.domainText(), "old.example") << "the linked domain fills the field";
         EXPECT_EQ(m.linkedDomain(), "old.example");
         rig.loop->runUntilComplete(m.setDomainText("new.example"));
         rig.cannedCheck = DomainCheck{DomainProblem::badSignature, std::nullopt};
         rig.loop->runUntilComplete(m.check());
         EXPECT_EQ(m.checkText(),
                   "The payee didn't sign their entry in new.example's file, so Quillmoor won't pay this link.");
         // The field already says new.example, but the link moves only when a check passes.
         EXPECT_EQ(m.linkedDomain(), "old.example");
         rig.cannedCheck = DomainCheck{};
         rig.loop->runUntilComplete(m.check());
         EXPECT_EQ(m.checkText(), "new.example confirms you. Your payment links now name it.");
         EXPECT_EQ(m.linkedDomain(), "new.example");
         // Read from the settings and not from the model, to prove that the link was stored.
         EXPECT_EQ(rig.loop->runUntilComplete(rig.settings->get(rig.peer)), "new.example");
       }},
      {"a passed check is saved even when the page closed meanwhile",
       [](Rig& rig, WebsiteLinkScreenModel&) {
         // Leaves the check unanswered until the test completes it. It is declared before the
         // model because the check closure refers to it.
         Completer<DomainCheck> answer;
         WebsiteLinkScreenModel::Deps d = rig.deps();
         d.check = [&answer](std::string, std::string, std::optional<std::string>, std::optional<std::string>) {
           return answer.future();
         };
         Lifetime life2;
         // A second model with a Lifetime of its own, so that the page can be closed without
         // touching the one the loop below made.
         WebsiteLinkScreenModel held(std::move(d), life2.ref());
         rig.loop->runUntilComplete(held.load());
         rig.loop->runUntilComplete(held.setDomainText("Shop.Example."));
         Future<void> checking = held.check();
         // Waiting for checking here would not end, as its answer is still open. Running until
         // idle takes the check as far as that wait.
         rig.loop->runUntilIdle();
         EXPECT_TRUE(held.checking());
         // The order matters: the page closes first and the answer comes after. The link must
         // still be saved, while the model's own state must no longer change.
         life2.end();
         answer.complete(DomainCheck{});
         rig.loop->runUntilComplete(checking);
         EXPECT_EQ(rig.loop->runUntilComplete(rig.settings->get(rig.peer)), "shop.example")
             << "saved in normal form";
         EXPECT_TRUE(held.checking()) << "the closed page is left as it was";
       }},
      {"unlink removes the saved domain and keeps the field, file and result",
       [](Rig& rig, WebsiteLinkScreenModel& m) {
         rig.loop->runUntilComplete(rig.settings->set(rig.peer, std::string("shop.example")));
         rig.loop->runUntilComplete(m.load());
         // No domain is typed in this case: load() puts the linked domain in the field and makes
         // its file.
         const std::optional<std::string> file = m.fileText();
         ASSERT_TRUE(file);
         rig.loop->runUntilComplete(m.unlink());
         EXPECT_FALSE(m.linkedDomain());
         EXPECT_EQ(m.domainText(), "shop.example");
         EXPECT_EQ(m.fileText(), file);
         EXPECT_EQ(rig.loop->runUntilComplete(rig.settings->get(rig.peer)), std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared in this order so that the model is destroyed first, then its Lifetime, then the Rig
    // whose fields the model's closures read.
    Rig rig;
    rig.peerId = rig.peer;
    Lifetime life;
    auto m = rig.screen(life);
    rig.loop->runUntilComplete(m->load());
    c.check(rig, *m);
  }
}

// Checks against the loopback HTTPS server: one whose file links the domain,
// one whose file lists the peer only for another network; the card follows.
TEST(WebsiteLinkScreenModel, ChecksAgainstTheLoopbackServer) {
  Rig rig;
  rig.peerId = rig.peer;
  rig.server = std::make_unique<qm::testing::LoopbackFileServer>(std::vector<std::string>{"shop.example", "tea.example"});
  Lifetime life;
  auto m = rig.screen(life);
  rig.loop->runUntilComplete(m->load());
  rig.loop->runUntilComplete(m->setNameText("Tea Shop"));
  rig.loop->runUntilComplete(m->setDomainText("shop.example"));
  ASSERT_TRUE(m->fileText());
  // Publishes exactly what the screen offers for copying, so the check that follows reads the file
  // as a payer would find it.
  rig.server->put(std::string(PayeeDomain::kFilePath), *m->fileText());

  WebsiteLinkCardModel::Deps cardDeps;
  cardDeps.peerId = [&rig] { return rig.peerId; };
  // The same settings object as the screen's, so a link saved by one can be read by the other.
  cardDeps.store = websiteLinkStoreOf(rig.settings);
  cardDeps.formats = english;
  Lifetime cardLife;
  WebsiteLinkCardModel card(cardDeps, cardLife.ref());
  rig.loop->runUntilComplete(card.load());
  EXPECT_EQ(card.line(), "Let your website confirm your payment links");

  rig.loop->runUntilComplete(m->check());
  ASSERT_TRUE(m->lastCheck());
  EXPECT_TRUE(m->checkPassed()) << m->checkText();
  EXPECT_EQ(m->linkedDomain(), "shop.example");
  // One check costs one request to the server.
  EXPECT_EQ(rig.server->requests().size(), 1u);
  // The card picks up the new link by loading again.
  rig.loop->runUntilComplete(card.load());
  EXPECT_EQ(card.line(), "Your payment links name shop.example");

  // The same peer listed only for the test network, checked from main.
  rig.network = "test";
  rig.loop->runUntilComplete(m->load());
  rig.loop->runUntilComplete(m->setDomainText("tea.example"));
  // This file lists the peer for testnet and stays on the server when the model returns to main,
  // so the check finds the right peer under the wrong network.
  rig.server->put(std::string(PayeeDomain::kFilePath), *m->fileText());
  rig.network = "main";
  // Makes the model read the network again. The file it now builds is for mainnet and is not
  // published.
  rig.loop->runUntilComplete(m->load());
  rig.loop->runUntilComplete(m->setDomainText("tea.example"));
  rig.loop->runUntilComplete(m->check());
  EXPECT_EQ(m->checkText(), "tea.example doesn't list this payee for Mainnet, so Quillmoor won't pay this link.");
  EXPECT_EQ(m->linkedDomain(), "shop.example") << "a failed check keeps the link";

  rig.loop->runUntilComplete(m->unlink());
  rig.loop->runUntilComplete(card.load());
  EXPECT_EQ(card.line(), "Let your website confirm your payment links");
}

// The card opens the page and reads the link again when it closes.
TEST(WebsiteLinkCardModel, ReloadsAfterThePageCloses) {
  Rig rig;
  rig.peerId = rig.peer;
  Completer<void> pageClosed;
  WebsiteLinkCardModel::Deps d;
  d.peerId = [&rig] { return rig.peerId; };
  d.store = websiteLinkStoreOf(rig.settings);
  // The future stands for the page being open, so the test decides when it closes.
  d.openScreen = [&pageClosed] { return pageClosed.future(); };
  d.formats = english;
  Lifetime life;
  WebsiteLinkCardModel card(d, life.ref());
  rig.loop->runUntilComplete(card.load());
  EXPECT_EQ(card.title(), "Your website");
  // Started but not waited for, since it cannot finish before pageClosed is completed.
  Future<void> opened = card.open();
  rig.loop->runUntilComplete(rig.settings->set(rig.peer, std::string("shop.example")));
  // The link is already in the settings, but the card goes on showing what it last read while the
  // page is open.
  EXPECT_FALSE(card.linkedDomain());
  pageClosed.complete();
  rig.loop->runUntilComplete(opened);
  EXPECT_EQ(card.linkedDomain(), "shop.example");
}

}  // namespace website_link_model_test
}  // namespace qm::ui
