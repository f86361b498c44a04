// The pay link screen over the real checks: the link's Ed25519 signature, the
// payee file fetched over TLS from the loopback file server (through the
// injected resolver and the test certificate), the profile read by the real
// ProfileSyncService from a relay document store fake, the contact store of a
// real identity database, and device authentication by the real lock service.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/services/identity_account.h"
#include "app/services/offline_payment_sender.h"
#include "app/services/payment_service.h"
#include "app/services/payee_domain.h"
#include "app/services/profile_documents_test_support.h"
#include "app/ui/pay/model/pay_link_screen.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "platform/async/timer.h"
#include "platform/crypto/secret.h"
#include "platform/p2p/peer_id.h"
#include "testing/loopback_file_server.h"

namespace qm::ui {
namespace pay_link_real_checks_test {

// The name that the loopback server answers for, that the payee entry is made for and that the
// links with a domain carry.
const std::string kDomain = "bakery.example";
// Both keys have 66 hex digits, the form of a compressed public key: a prefix of 02 or 03 and 64
// digits. The payee file lists kKey; kOtherKey is in no file, so a link with it is refused by the
// domain check.
const std::string kKey = "02" + std::string(64, 'b');
const std::string kOtherKey = "03" + std::string(64, 'c');

// Keeps the order of the notices, so comparing the keys checks which notices show, in what order,
// and that no other one does.
std::vector<std::string> keysOf(const std::vector<NoticeSpec>& notices) {
  std::vector<std::string> keys;
  for (const NoticeSpec& n : notices) keys.push_back(n.key);
  return keys;
}

// Copies the signature along with the signed fields, so that a test can alter one field and keep a
// signature made for the old value. The list is positional: it has to follow the order of the
// members of Fields.
app::PaymentLink::Fields fieldsOf(const app::PaymentLink& link) {
  return {link.network(), link.peerId(),   link.paymentKey(), link.amountSats(), link.memo(),
          link.walletId(), link.walletLabel(), link.requestRef(), link.domain(),     link.signature()};
}

// One account plays the payee everywhere: it signs the links, its peer id stands in them, and its
// profile and payee entry are published under that id. The stores, the sync service and run() come
// from ProfileRig.
class PayLinkRealChecks : public app::testing::ProfileRig {
 protected:
  // The order matters: the rig comes first because the profile store is used below, then the
  // account, then the peer id taken from its key, then the entry that names that peer id.
  void SetUp() override {
    ProfileRig::SetUp();
    account.emplace(run(app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(
        "legal winner thank year wave sausage worth useful legal winner thank yellow")))));
    peer = p2p::PeerId::fromEd25519PublicKey(account->keyPair().publicKey()).toText();
    // Ties the domain to the network main, to kKey and to this peer. A link whose key differs from
    // kKey therefore fails against this entry although its signature is right.
    const Value entry = run(app::PayeeDomain::entryFor(kDomain, &*account, std::string("Hearth Bakery Ltd"),
                                                       {"main"}, kKey, peer));
    server.put(std::string(app::PayeeDomain::kFilePath), app::PayeeDomain::fileText({entry}));
    // Lead the domain check to the loopback server under its real name: the resolver gives the
    // address, the trust accepts the test certificate and the port replaces the usual one.
    options.testResolver = server.resolver();
    options.testTrust = server.clientTrust();
    options.testPort = server.port();
    // The profile says "Hearth" where the payee entry says "Hearth Bakery Ltd", so the
    // expectations can tell which source a shown name came from.
    store->publishProfile(peer,
                          app::testing::profileDocument(crypto::toHex(p2p::ed25519PublicKeyOfPeerId(peer)),
                                                        std::string("Hearth"), std::nullopt, std::nullopt, false,
                                                        false),
                          "\"p1\"");
  }

  app::PaymentLink signedLink(app::PaymentLink::Fields fields) {
    return run(app::PaymentLink(std::move(fields)).signedBy(*account));
  }

  // Ports left unset here, such as ViruDuz, the failed card and the watches, make the screen skip
  // those branches. Payments complete at once and are recorded in paid.
  PayLinkScreen::Deps deps() {
    PayLinkScreen::Deps d;
    d.network = [] { return std::string("main"); };
    d.activeWalletId = [] { return std::string("w1"); };
    // The 90,000 sats cover the 700 that a test here pays.
    d.readWallet = [](std::string) {
      return makeReadyFuture(std::optional<app::WalletInfo>(pay_testing::walletOf("w1", "Main", 90'000)));
    };
    d.payDirect = [this](DirectPayment payment) {
      paid.push_back(payment);
      app::PaymentOutcome outcome;
      outcome.requestId = payment.requestId;
      outcome.status = app::PaymentStatus::completed;
      outcome.txid = "aa11";
      return makeReadyFuture(outcome);
    };
    d.contactOf = [this](std::string peerId) { return contacts->getContactByPeerId(std::move(peerId)); };
    d.saveContact = [this](app::Contact contact) { return contacts->saveContact(std::move(contact)); };
    // The etag is cleared on the same service that fetches, which lets several screens opened in
    // one test each expect a fresh profile.
    d.clearEtag = [this](const std::string& peerId, const std::string& kind) { sync->clearEtag(peerId, kind); };
    d.fetchProfile = [this](std::string peerId) { return sync->fetchProfileFromBellwake(std::move(peerId)); };
    d.fetchAvatar = [this](std::string peerId) { return sync->fetchAvatarFromBellwake(std::move(peerId)); };
    d.p2pReady = [] { return true; };
    d.checkSignature = [](app::PaymentLink link) { return makeReadyFuture(link.signatureValid()); };
    d.checkDomain = [this](std::string domain, std::string network, std::optional<std::string> key,
                           std::optional<std::string> peerId) {
      return app::PayeeDomain::check(std::move(domain), std::move(network), std::move(key), std::move(peerId),
                                     options);
    };
    d.confirmSend = [this](std::int64_t amount) { return lock.lock->confirmSend(amount); };
    // Resolves the recipient to text at the moment the card would show, which is after the screen
    // has tried to save the contact.
    d.showSent = [this](SentRoute, std::int64_t, SentRecipient to, std::optional<std::string>) {
      sentTo.push_back(to.now());
      return makeReadyFuture();
    };
    d.newRequestId = [] { return std::string("req-1"); };
    d.formats = [] { return pay_testing::formatsOf("en"); };
    return d;
  }

  // Runs open() to its end, so the wallet, payee, domain and signature are settled before a test
  // looks at the screen.
  std::unique_ptr<PayLinkScreen> opened(app::PaymentLink link) {
    auto screen = std::make_unique<PayLinkScreen>(std::move(link), deps(), life.ref());
    run(screen->open());
    return screen;
  }

  std::optional<app::IdentityAccount> account;
  std::string peer;
  qm::testing::LoopbackFileServer server{{kDomain}};
  app::PayeeDomainFetchOptions options;
  pay_testing::LockRig lock{std::int64_t{1'000'000}};
  Lifetime life;
  std::vector<DirectPayment> paid;
  std::vector<std::string> sentTo;
};

TEST_F(PayLinkRealChecks, SignatureWebSiteAndProfileDecideWhatShowsAndWhetherItPays) {
  const app::PaymentLink good =
      signedLink({.network = "main", .peerId = peer, .paymentKey = kKey, .amountSats = 1'500, .domain = kDomain});
  // Carries the signature made over 1,500 sats with an amount of 150,000, so the signature check
  // fails while the key is still the one the site lists.
  app::PaymentLink::Fields changedFields = fieldsOf(good);
  changedFields.amountSats = 150'000;
  const app::PaymentLink changed(changedFields);
  // Signed anew with the other key, so the signature holds and the domain check alone refuses the
  // link.
  const app::PaymentLink otherKey =
      signedLink({.network = "main", .peerId = peer, .paymentKey = kOtherKey, .amountSats = 1'500, .domain = kDomain});
  struct Case {
    const char* name;
    app::PaymentLink link;
    bool isSigned;
    bool domainVerified;
    std::vector<std::string> notices;
    std::string payee;
    bool payable;
  };
  // The changed link is not verified although the site lists its key: a bad signature outranks the
  // domain and hides its notice. In both refused cases the payee falls back from the domain to the
  // profile's name.
  const Case cases[] = {
      {"signed and vouched for", good, true, true, {"domain-verified"}, kDomain, true},
      {"amount changed after signing", changed, false, false, {"link-changed"}, "Hearth", false},
      {"a key the site does not list", otherKey, true, false, {"domain-refused"}, "Hearth", false},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<PayLinkScreen> screen = opened(c.link);
    EXPECT_EQ(screen->isSigned(), c.isSigned) << c.name;
    EXPECT_EQ(screen->domainVerified(), c.domainVerified) << c.name;
    EXPECT_EQ(keysOf(screen->notices()), c.notices) << c.name;
    EXPECT_EQ(screen->payee(), c.payee) << c.name;
    EXPECT_EQ(screen->payButton().enabled, c.payable) << c.name;
    // The profile is read whatever the other checks say, so it is fresh for the refused links too.
    EXPECT_EQ(screen->profileStatus(), app::ProfileFetchStatus::fresh) << c.name;
  }
  const std::unique_ptr<PayLinkScreen> verified = opened(good);
  // The name from the payee entry comes first in the header once the domain is verified.
  EXPECT_EQ(verified->headerParts().front(), "Hearth Bakery Ltd");
  const std::unique_ptr<PayLinkScreen> refused = opened(otherKey);
  // The signature is valid, so no changed-link notice stands before this one.
  EXPECT_EQ(refused->notices()[0].body,
            std::optional<std::string>("This link's payment key isn't the one bakery.example lists, so Quillmoor "
                                       "won't pay it. The link may have been changed."));
}

TEST_F(PayLinkRealChecks, PayingSavesTheStrangerAsAContactWhoKeepsThatNameAfterwards) {
  // Without a domain the payee is named by the profile, and the signature alone decides whether
  // the link may be paid.
  const app::PaymentLink link = signedLink({.network = "main", .peerId = peer, .paymentKey = kKey, .amountSats = 700});
  {
    const std::unique_ptr<PayLinkScreen> screen = opened(link);
    EXPECT_EQ(screen->headerParts()[0], "Name chosen by them");
    // Has to come before pay(), since the choice is ignored while a payment runs.
    screen->setAddToContacts(true);
    run(screen->pay());
  }
  ASSERT_EQ(paid.size(), 1u);
  EXPECT_EQ(sentTo, std::vector<std::string>{"Hearth"});
  const std::optional<app::Contact> saved = run(contacts->getContactByPeerId(peer));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->name, "Hearth");
  // Set because the profile had been read before the contact was saved.
  EXPECT_TRUE(saved->lastProfileSync);

  // The contact renamed by the user keeps the user's name over the
  // profile's on the next link.
  app::Contact renamed = *saved;
  renamed.name = "Ann from the bakery";
  // Cleared so that the contact carries no name but the one the user gave.
  renamed.displayName = std::nullopt;
  run(contacts->saveContact(renamed));
  // Reads the renamed contact from the same store and then the profile, which still says "Hearth".
  const std::unique_ptr<PayLinkScreen> again = opened(link);
  EXPECT_EQ(again->payee(), "Ann from the bakery");
  EXPECT_EQ(again->headerParts()[0], "In your contacts");
  EXPECT_FALSE(again->showsAddContact());
}


// The real payment service, its peer-to-peer side a loopback that answers
// each payment on the next turn: taken, or the payee not reached; the
// offline fall-back a sender that leaves it in the mailbox, or none.
class OfflineMailbox final : public app::OfflinePaymentSender {
 public:
  // Takes each order and answers with fixed ids. The orders add up over the cases of the test,
  // which counts them at the end.
  Future<app::OfflinePaymentSendResult> sendOfflinePayment(app::OfflinePaymentOrder order) override {
    orders.push_back(order);
    return makeReadyFuture(app::OfflinePaymentSendResult{"off-tx", "off-1"});
  }
  std::vector<app::OfflinePaymentOrder> orders;
};

class PayLinkRealPayments : public ::testing::Test {
 protected:
  enum class Answer { taken, unreachable };

  PayLinkRealPayments() : loop(EventLoop::createVirtual()) {}

  // Makes a new service for each case. The send port reaches it through payments, which is
  // assigned at the end, before any payment is sent.
  void start(Answer answer, bool offline) {
    namespace pw = app::p2p_worker;
    app::payment_services::PaymentService::Collaborators c;
    c.send = [this, answer](std::shared_ptr<const pw::P2PIsolateMessage> message) {
      auto command = std::dynamic_pointer_cast<const pw::InitiatePaymentCommand>(message);
      // Other messages of the service to its worker need no answer here.
      if (!command) return;
      const std::optional<std::string> requestId = command->requestId;
      // Answering from a timer lets the send call return first, as it would with a real worker.
      // The request id goes back in the event so that the service and the screen can match it to
      // the payment.
      timers.push_back(Timer::oneShot(Duration::milliseconds(0), [this, answer, requestId] {
        if (answer == Answer::taken) {
          payments->handlePaymentCompleted(pw::PaymentCompletedEvent(pw::PaymentTxidKeys{"s1", "tx-direct", requestId}));
        } else {
          pw::PaymentFailedKeys keys;
          keys.sessionId = "s1";
          keys.error = "Peer unreachable";
          keys.requestId = requestId;
          keys.stage = "connect";
          payments->handlePaymentFailed(pw::PaymentFailedEvent(keys));
        }
      }));
    };
    // Left unset, an unreachable payee has no mailbox to fall back on, which is what the ViruDuz
    // and failure cases need.
    if (offline) c.offlineService = [this] { return mailbox; };
    payments = app::payment_services::PaymentService::create(std::move(c));
  }

  PayLinkScreen::Deps deps() {
    PayLinkScreen::Deps d;
    d.network = [] { return std::string("main"); };
    d.activeWalletId = [] { return std::string("w1"); };
    d.readWallet = [](std::string) {
      return makeReadyFuture(std::optional<app::WalletInfo>(pay_testing::walletOf("w1", "Main", 90'000)));
    };
    // Taken from the current service, so start() has to run before deps().
    d.paymentEvents = payments->events();
    d.payDirect = [this](DirectPayment payment) {
      app::payment_services::PaymentService::Payment p;
      p.amount = payment.amount;
      p.peerId = payment.peerId;
      p.walletId = payment.walletId;
      p.memo = payment.memo;
      p.requestId = payment.requestId;
      p.toWallet = payment.toWallet;
      return payments->pay(std::move(p));
    };
    d.viruDuzRunning = [] { return true; };
    d.payViruDuz = [this](std::int64_t, std::optional<std::string>, std::string key, std::string) {
      // Looks at the button in the middle of the payment, since its text changes again afterwards.
      // The screen is a member of the fixture for this reason.
      viruDuzKeys.push_back(key);
      buttonDuringViruDuz = screen ? screen->payButton().text : "";
      return makeReadyFuture(std::optional<std::string>("tx-viruduz"));
    };
    d.p2pReady = [] { return true; };
    // Accepts the made-up signature of signedWithKey. The plain link has none, so the screen does
    // not ask about it.
    d.checkSignature = [](app::PaymentLink) { return makeReadyFuture(true); };
    d.confirmSend = [this](std::int64_t amount) { return lock.lock->confirmSend(amount); };
    // Joins route and txid into one text, such as "direct:tx-direct", with "-" where there is no
    // txid.
    d.showSent = [this](SentRoute route, std::int64_t, SentRecipient, std::optional<std::string> txid) {
      sent.push_back(std::string(wallet::enumName(route)) + ":" + txid.value_or("-"));
      return makeReadyFuture();
    };
    d.showFailed = [this](FailedCardRequest request) {
      failed.push_back(request);
      return makeReadyFuture(FailedChoice::close);
    };
    // Counts on over the cases, so no two payments of the test share a request id.
    d.newRequestId = [this] { return "req-" + std::to_string(++requests); };
    d.formats = [] { return pay_testing::formatsOf("en"); };
    return d;
  }

  std::unique_ptr<EventLoop> loop;
  pay_testing::LockRig lock{std::int64_t{1'000'000}};
  std::shared_ptr<OfflineMailbox> mailbox = std::make_shared<OfflineMailbox>();
  std::shared_ptr<app::payment_services::PaymentService> payments;
  std::vector<Timer> timers;
  std::unique_ptr<PayLinkScreen> screen;
  std::vector<std::string> viruDuzKeys;
  std::string buttonDuringViruDuz;
  std::vector<std::string> sent;
  std::vector<FailedCardRequest> failed;
  int requests = 0;
};

TEST_F(PayLinkRealPayments, OutcomesOfTheRealPaymentService) {
  // Any 32 bytes do here: they stand in the place of a public key just to form a peer id, and
  // nothing is signed with them.
  crypto::Bytes32 seed{};
  seed.fill(5);
  const std::string peer = p2p::PeerId::fromEd25519PublicKey(seed).toText();
  // 86 characters is the length of a 64-byte signature in base64 without padding.
  const app::PaymentLink signedWithKey(
      {.network = "main", .peerId = peer, .paymentKey = kKey, .amountSats = 800, .signature = std::string(86, 'A')});
  const app::PaymentLink plain({.network = "main", .peerId = peer, .amountSats = 800});
  struct Case {
    const char* name;
    Answer answer;
    bool offline;
    app::PaymentLink link;
    std::vector<std::string> sent;
    bool viruDuz;
    bool failed;
  };
  // The last two cases differ in the link alone: with a key and a signature the screen goes on to
  // ViruDuz by itself, without them the payment fails.
  const Case cases[] = {
      {"taken directly", Answer::taken, false, plain, {"direct:tx-direct"}, false, false},
      {"left in the mailbox", Answer::unreachable, true, plain, {"mailbox:off-tx"}, false, false},
      {"no way but ViruDuz", Answer::unreachable, false, signedWithKey, {"viruDuz:tx-viruduz"}, true, false},
      {"no way at all", Answer::unreachable, false, plain, {}, false, true},
  };
  for (const Case& c : cases) {
    app::ConsoleCapture capture;
    sent.clear();
    failed.clear();
    viruDuzKeys.clear();
    start(c.answer, c.offline);
    Lifetime life;
    screen = std::make_unique<PayLinkScreen>(c.link, deps(), life.ref());
    loop->runUntilComplete(screen->open());
    loop->runUntilComplete(screen->pay());
    EXPECT_EQ(sent, c.sent) << c.name;
    EXPECT_EQ(viruDuzKeys.size(), c.viruDuz ? 1u : 0u) << c.name;
    if (c.viruDuz) {
      // The payment over ViruDuz borrows the offline-sending status, hence the mailbox wording.
      EXPECT_EQ(buttonDuringViruDuz, "Sending to their mailbox\u2026") << c.name;
    }
    ASSERT_EQ(failed.size(), c.failed ? 1u : 0u) << c.name;
    if (c.failed) {
      // Nothing was sent, so the card may say that the money is still there. It offers no other
      // way because the plain link has no key to pay.
      EXPECT_TRUE(failed[0].nothingLeftWallet) << c.name;
      EXPECT_FALSE(failed[0].alternative) << c.name;
      EXPECT_TRUE(screen->payButton().enabled) << c.name;
    }
    // The screen goes before the service whose events it listens to, and before the lifetime of
    // this case ends.
    screen.reset();
    payments->dispose();
    timers.clear();
  }
  // Just the mailbox case had an offline service, so the four cases leave one order.
  EXPECT_EQ(mailbox->orders.size(), 1u);
}

}  // namespace pay_link_real_checks_test
}  // namespace qm::ui
