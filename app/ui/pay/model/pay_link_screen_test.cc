/*
 * Drives the payment-link screen and its text helpers through scripted services on a virtual
 * clock, and checks the texts shown, the payments made, the retries and the cleanup. The fixture
 * hands the screen closures that record calls and answer from the fixture's own fields, so a test
 * sets fields, opens a screen, acts, and then reads the records. Answers that have to stay pending
 * come from Completers which the test completes later, and delays pass through the loop's
 * advance(). Many tests open one screen after another on the same fixture, so fields and records
 * carry over from case to case unless the test resets them.
 */
#include "app/ui/pay/model/pay_link_screen.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "app/services/counterparty_names.h"
#include "app/services/viru_duz_token.h"
#include "app/ui/pay/model/domain_problem_text.h"
#include "app/ui/pay/model/pay_link_notice.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "app/ui/widgets/model/wallet_history_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/p2p/peer_id.h"

namespace qm::ui {
namespace pay_link_screen_test {

using pay_testing::formatsOf;
using pay_testing::LockRig;
using pay_testing::walletOf;
using Auth = qm::testing::ScriptedDeviceAuthenticator;

// The expected texts shorten this key to its first four and last four characters, "02aa…aaaa".
const std::string kKey = "02" + std::string(64, 'a');
// The scripted signature check ignores the link it is given, so validity in these tests comes from
// signatureValid and not from this text.
const std::string kSig = std::string(86, 'A');

// One byte repeated over the whole key makes the id deterministic: the same fill gives the same
// peer in every run.
std::string peerOf(std::uint8_t fill) {
  crypto::Bytes32 key{};
  key.fill(fill);
  return p2p::PeerId::fromEd25519PublicKey(key).toText();
}

const std::string kPeer = peerOf(7);

// Built with the same helper that shortens peers for display, so expectations follow its format
// instead of spelling it out. It is fixed to English; a test in another language has to call the
// helper with that language's words.
std::string shortPeer() { return app::CounterpartyNames::shortPeer(formatsOf("en").words(), kPeer); }

// Taking Fields by value lets a test name just the fields it needs with designated initialisers,
// which C++ requires in declaration order; the rest keep their defaults.
app::PaymentLink linkOf(app::PaymentLink::Fields fields) { return app::PaymentLink(std::move(fields)); }

// The avatar flag sets the hash alone. The picture's bytes come from the rig's fetchAvatar, which
// answers {9, 9}.
app::ProfileFetchResult fresh(std::optional<std::string> name, bool avatar = false) {
  app::ProfileFetchResult result;
  result.status = app::ProfileFetchStatus::fresh;
  app::UserProfile profile;
  profile.displayName = std::move(name);
  if (avatar) profile.avatarHash = "h";
  result.profile = profile;
  return result;
}

// Leaves the profile at its default, for answers that carry a status and no name or picture.
app::ProfileFetchResult statusOnly(app::ProfileFetchStatus status) {
  app::ProfileFetchResult result;
  result.status = status;
  return result;
}

// The txid is "ab12" for a failed outcome too, so a txid in a record does not by itself mean that
// the payment succeeded.
app::PaymentOutcome outcomeOf(app::PaymentStatus status, std::vector<app::ErrorCode> problems = {},
                              std::optional<std::string> stage = std::nullopt) {
  app::PaymentOutcome outcome;
  outcome.status = status;
  outcome.txid = "ab12";
  outcome.stage = std::move(stage);
  // With no problems given the field keeps its default instead of being assigned an empty list.
  if (!problems.empty()) outcome.storedProblems = std::move(problems);
  return outcome;
}

// The stored picture {1, 2, 3} differs from the fetched {9, 9}, so a test can tell which of the
// two the screen holds.
app::Contact contactNamed(std::string name) {
  app::Contact contact;
  contact.name = std::move(name);
  contact.peerId = kPeer;
  contact.avatarData = crypto::Bytes{1, 2, 3};
  return contact;
}

// Fixture whose closures read its fields when they are called, not when deps() builds them.
// Changing a field in the middle of a test therefore affects the next call, while a screen that
// has already read the old value keeps it until it asks again.
class PayLinkRig : public ::testing::Test {
 protected:
  PayLinkRig() : loop(EventLoop::createVirtual()), lock(0) {}

  // The menu's functions, watchBlocks and now stay empty, and no test on this rig asks for the
  // menu. A test that does has to fill them in here, since calling an empty std::function throws.
  PayLinkScreen::Deps deps() {
    PayLinkScreen::Deps d;
    d.network = [] { return std::string("main"); };
    d.activeWalletId = [this] { return active; };
    // The cancel is counted and the listener stays in the list, so a test can check that the
    // screen stopped listening by looking at walletCancels.
    d.watchActiveWallet = [this](std::function<void()> changed) {
      walletListeners.push_back(std::move(changed));
      return std::function<void()>([this] { ++walletCancels; });
    };
    // The figures are copied from available and pending at the moment of the read. A later change
    // of those fields reaches the screen only through another read, which is how the history test
    // proves that one took place.
    d.readWallet = [this](std::string id) -> Future<std::optional<app::WalletInfo>> {
      ++walletReads;
      // An id other than "w1" has no row: the read succeeds with nothing, which differs from a
      // failed read.
      if (id != "w1") return makeReadyFuture(std::optional<app::WalletInfo>());
      return makeReadyFuture(std::optional<app::WalletInfo>(walletOf("w1", "Main", available, pending)));
    };
    d.paymentEvents = events.stream();
    // Payments wait on the one directAnswer. The payment is recorded before the outcome is chosen,
    // so attempts that fail are counted as well.
    d.payDirect = [this](DirectPayment payment) -> Future<app::PaymentOutcome> {
      direct.push_back(payment);
      // The error arrives through the future, as from a service that failed while working, not as
      // an exception from the call itself.
      if (directThrows) return makeFailedFuture<app::PaymentOutcome>(std::make_exception_ptr(StateError("boom")));
      return directAnswer.future();
    };
    d.viruDuzRunning = [this] { return viruDuzRuns; };
    d.payViruDuz = [this](std::int64_t amount, std::optional<std::string> memo, std::string key,
                          std::string wallet) -> Future<std::optional<std::string>> {
      // Recorded as amount:memo:key:wallet, with "-" for no memo; 700 sats without a memo from w1
      // reads "700:-:" + kKey + ":w1".
      viruDuz.push_back(std::to_string(amount) + ":" + memo.value_or("-") + ":" + key + ":" + wallet);
      // The button's text has to be taken during the call, because the answer is ready at once and
      // the paying text is gone when pay() returns.
      statusDuringViruDuz = model ? model->payButton().text : "";
      if (viruDuzFails) {
        return makeFailedFuture<std::optional<std::string>>(
            std::make_exception_ptr(app::ViruDuzFailure("own key", app::ErrorCode::viruDuzOwnKey)));
      }
      return makeReadyFuture(std::optional<std::string>("vtx"));
    };
    d.contactOf = [this](std::string) { return makeReadyFuture(storedContact); };
    d.saveContact = [this](app::Contact contact) -> Future<void> {
      // Recorded before the scripted failure, so a failed save still shows in saved.
      saved.push_back(contact);
      if (saveFails) return makeFailedFuture<void>(std::make_exception_ptr(StateError("disk")));
      return makeReadyFuture();
    };
    d.trackContact = [this](const std::string& peerId) { tracked.push_back(peerId); };
    d.clearEtag = [this](const std::string&, const std::string& kind) { etagsCleared.push_back(kind); };
    d.fetchProfile = [this](std::string) -> Future<app::ProfileFetchResult> {
      // The time is noted before any answer is chosen, so failed and held fetches count too, and
      // the differences between entries are the retry delays.
      fetchTimes.push_back(loop->now());
      if (holdProfile) {
        heldProfiles.emplace_back();
        return heldProfiles.back().future();
      }
      // An empty queue answers with an error. A test that scripts no profile therefore starts the
      // screen's retries, and one that scripts a single answer gets errors from the second fetch
      // on.
      app::ProfileFetchResult next = profiles.empty() ? statusOnly(app::ProfileFetchStatus::error) : profiles.front();
      if (!profiles.empty()) profiles.pop_front();
      return makeReadyFuture(next);
    };
    d.fetchAvatar = [](std::string) { return makeReadyFuture(std::optional<crypto::Bytes>(crypto::Bytes{9, 9})); };
    d.p2pReady = [this] { return ready; };
    d.watchP2P = [this](std::function<void()> changed) {
      // The cancel remembers the slot's index, which stays valid when a later push_back moves the
      // vector's storage. It empties the slot instead of erasing it, so the indexes held by other
      // cancels still fit.
      const std::size_t at = p2pListeners.size();
      p2pListeners.push_back(std::move(changed));
      return std::function<void()>([this, at] { p2pListeners[at] = nullptr; });
    };
    d.isBlocked = [this](const std::string&) { return blocked; };
    d.checkSignature = [this](app::PaymentLink) -> Future<bool> {
      // A held check stays unanswered until the test completes signature, which is how the state
      // between the question and the answer is examined.
      if (holdSignature) return signature.future();
      return makeReadyFuture(signatureValid);
    };
    d.checkDomain = [this](std::string domain, std::string network, std::optional<std::string> key,
                           std::optional<std::string> peer) -> Future<app::DomainCheck> {
      // Recorded as domain:network:key:peer, where a missing key or peer id becomes "-" and a
      // present peer id just the word "peer".
      domainCalls.push_back(domain + ":" + network + ":" + key.value_or("-") + ":" + (peer ? "peer" : "-"));
      if (holdDomain) return domainAnswer.future();
      return makeReadyFuture(domain_);
    };
    d.confirmSend = [this](std::int64_t amount) { return lock.lock->confirmSend(amount); };
    d.showSent = [this](SentRoute route, std::int64_t amount, SentRecipient to, std::optional<std::string> txid) {
      // Recorded as route:amount:name:txid. The name is written at this moment, so it is in the
      // language that was set when the card was shown.
      sent.push_back(std::string(wallet::enumName(route)) + ":" + std::to_string(amount) + ":" + to.now() + ":" +
                     txid.value_or("-"));
      return makeReadyFuture();
    };
    d.showFailed = [this](FailedCardRequest request) {
      failedCards.push_back(request);
      // Choices are taken in order and an empty queue closes the card. Without that default, a
      // test that scripted one retry too few would have nothing to end its run of attempts.
      FailedChoice choice = FailedChoice::close;
      if (!choices.empty()) {
        choice = choices.front();
        choices.pop_front();
      }
      return makeReadyFuture(choice);
    };
    // Ids count up over the life of the fixture: req-1, req-2 and so on, also across several
    // screens.
    d.newRequestId = [this] { return "req-" + std::to_string(++requests); };
    // Reads the language at each call, so setting the field switches the texts of a screen that is
    // already open.
    d.formats = [this] { return formatsOf(language); };
    d.history = [this](const std::string&) { return history; };
    // This choice is made while deps() runs, so scripted has to be set before open(); setting it
    // later does not reach the screen.
    if (scripted != nullptr) {
      d.history = scripted->reader();
      d.historyChanges = scripted->changes();
    }
    return d;
  }

  // Replaces the screen of an earlier open(), so references returned before are dangling once this
  // is called again. It returns when the loop has nothing ready to run, not when opening has
  // ended.
  PayLinkScreen& open(app::PaymentLink link) {
    model = std::make_unique<PayLinkScreen>(std::move(link), deps(), life.ref());
    // Kept without waiting for it: with a held signature or domain check the future would not
    // complete until the test answers.
    opening = model->open();
    loop->runUntilIdle();
    return *model;
  }

  // A listener may cancel itself or add another while it runs. Checking the size on each round
  // copes with a list that grows, and slots emptied by a cancel are skipped.
  void p2pChanged() {
    for (std::size_t i = 0; i < p2pListeners.size(); ++i) {
      // The call goes through a copy, because a listener that cancels itself clears its own slot
      // and would otherwise destroy the function being executed.
      std::function<void()> listener = p2pListeners[i];
      if (listener) listener();
    }
  }

  // Suits payments whose answer is already there or which the screen refuses. To look at the
  // screen in mid-payment, call pay() on the model and run the loop until idle instead.
  void pay(bool viaViruDuz = false) { loop->runUntilComplete(model->pay(viaViruDuz)); }

  std::unique_ptr<EventLoop> loop;
  Lifetime life;
  LockRig lock;
  std::string active = "w1";
  std::int64_t available = 10'000;
  std::int64_t pending = 0;
  WalletHistoryState history;
  // Told as the facade tells them, in place of `history` while set.
  testing::ScriptedHistories* scripted = nullptr;
  int walletReads = 0;
  int walletCancels = 0;
  std::vector<std::function<void()>> walletListeners;
  StreamController<app::PaymentEventPtr> events;
  std::vector<DirectPayment> direct;
  bool directThrows = false;
  // A Completer takes one answer, so tests that pay in several cases assign a new one for each
  // case before opening the screen.
  Completer<app::PaymentOutcome> directAnswer;
  bool viruDuzRuns = true;
  bool viruDuzFails = false;
  std::vector<std::string> viruDuz;
  std::string statusDuringViruDuz;
  std::optional<app::Contact> storedContact;
  std::vector<app::Contact> saved;
  bool saveFails = false;
  std::vector<std::string> tracked;
  std::vector<std::string> etagsCleared;
  std::deque<app::ProfileFetchResult> profiles;
  bool holdProfile = false;
  std::deque<Completer<app::ProfileFetchResult>> heldProfiles;
  std::vector<Duration> fetchTimes;
  // Changing this alone tells the screen nothing; p2pChanged() has to follow for its listeners to
  // hear of it.
  bool ready = true;
  std::vector<std::function<void()>> p2pListeners;
  bool blocked = false;
  bool holdSignature = false;
  bool signatureValid = true;
  Completer<bool> signature;
  bool holdDomain = false;
  // The default value carries no problem, which is how a web site that vouches for the payee is
  // expressed.
  app::DomainCheck domain_{};
  Completer<app::DomainCheck> domainAnswer;
  std::vector<std::string> domainCalls;
  std::vector<std::string> sent;
  std::vector<FailedCardRequest> failedCards;
  std::deque<FailedChoice> choices;
  // The language the screen writes in.
  std::string language = "en";
  int requests = 0;
  // Declared after the loop, the lifetime, the records and the answers that its closures use, so
  // it is destroyed before them and its destructor can still call the cancels.
  std::unique_ptr<PayLinkScreen> model;
  Future<void> opening = makeReadyFuture();
};

// Keeps the order of the notices, so comparisons check their sequence as well as their presence.
std::vector<std::string> keysOf(const std::vector<NoticeSpec>& notices) {
  std::vector<std::string> keys;
  for (const NoticeSpec& n : notices) keys.push_back(n.key);
  return keys;
}

// ---- The derived values, the notices, the header and the button ----

TEST_F(PayLinkRig, DerivedValuesNoticesHeaderAndButton) {
  struct Case {
    const char* name;
    app::PaymentLink::Fields fields;
    // The signature check: none runs while held.
    std::optional<bool> signatureResult;
    // Without a value the check is held, so the case shows the screen while the web site has not
    // answered.
    std::optional<app::DomainCheck> domainResult;
    bool contact;
    bool p2p;
    bool isSigned;
    bool signatureBlocks;
    bool domainVerified;
    bool domainBlocks;
    std::string payee;
    std::string reportName;
    bool viruDuzFallback;
    std::vector<std::string> notices;
    std::vector<std::string> header;
    std::string button;
    bool enabled;
  };
  const std::string sp = shortPeer();
  const std::string keyName = "BRC-100 key 02aa\u2026aaaa";
  // In "signed and changed" the web site vouches, yet the domain still counts as unverified and
  // blocking, and link-changed is the one notice: a broken signature outweighs the site's answer.
  // In "signature check running" payment is blocked too, though nothing is known to be wrong. The
  // ViruDuz fallback is on in the single row that has a peer id, a key and a signature found
  // valid; the same link with its check still running does not have it.
  const Case cases[] = {
      {"key only", {.network = "main", .paymentKey = kKey, .amountSats = 500}, std::nullopt, std::nullopt, false,
       false, false, false, false, false, keyName, sp, false, {}, {"Mainnet"}, "Pay 500 sats", true},
      {"peer id only, not a contact", {.network = "main", .peerId = kPeer, .amountSats = 500}, std::nullopt,
       std::nullopt, false, true, false, false, false, false, sp, sp, false, {"payee-not-contact"}, {"Mainnet"},
       "Pay 500 sats", true},
      {"both, a contact", {.network = "test", .peerId = kPeer, .paymentKey = kKey, .amountSats = 500}, std::nullopt,
       std::nullopt, true, true, false, false, false, false, "Ann Lee", "Ann Lee", false, {},
       {"In your contacts", "Testnet"}, "Pay 500 sats", true},
      {"signed and valid", {.network = "main", .peerId = kPeer, .paymentKey = kKey, .amountSats = 500,
                            .walletId = "w_9", .walletLabel = "Shop", .requestRef = "ABCD2345", .signature = kSig},
       true, std::nullopt, false, true, true, false, false, false, sp, sp, true, {"payee-not-contact"},
       {"Into \"Shop\"", "Request ABCD2345", "Unchanged since the payee made it", "Mainnet"}, "Pay 500 sats", true},
      {"signed and changed", {.network = "main", .peerId = kPeer, .amountSats = 500, .domain = "shop.example",
                              .signature = kSig},
       false, app::DomainCheck{}, false, true, false, true, false, true, sp, sp, false, {"link-changed"},
       {"Mainnet"}, "Pay 500 sats", false},
      {"signature check running", {.network = "main", .peerId = kPeer, .paymentKey = kKey, .amountSats = 500,
                                   .walletId = "w_9", .signature = kSig},
       std::nullopt, std::nullopt, true, true, false, true, false, false, "Ann Lee", "Ann Lee", false, {},
       {"In your contacts", "Into a chosen wallet", "Mainnet"}, "Pay 500 sats", false},
      {"domain verified with a name", {.network = "main", .peerId = kPeer, .amountSats = 500,
                                       .domain = "shop.example", .signature = kSig},
       true, app::DomainCheck{std::nullopt, "Shop Ltd"}, false, true, true, false, true, false, "shop.example", sp,
       false, {"domain-verified"}, {"Shop Ltd", "Unchanged since the payee made it", "Mainnet"},
       "Pay 500 sats", true},
      {"domain verified without a name", {.network = "main", .paymentKey = kKey, .amountSats = 500,
                                          .domain = "shop.example"},
       std::nullopt, app::DomainCheck{}, false, false, false, false, true, false, "shop.example", sp, false,
       {"domain-verified"}, {"Mainnet"}, "Pay 500 sats", true},
      {"domain still checking", {.network = "main", .paymentKey = kKey, .amountSats = 500, .domain = "shop.example"},
       std::nullopt, std::nullopt, false, false, false, false, false, true, keyName, sp, false,
       {"domain-checking"}, {"Mainnet"}, "Pay 500 sats", false},
      {"peer-to-peer side not started", {.network = "main", .peerId = kPeer}, std::nullopt, std::nullopt, true,
       false, false, false, false, false, "Ann Lee", "Ann Lee", false, {}, {"In your contacts", "Mainnet"},
       "Connecting\u2026", false},
      {"no amount", {.network = "main", .peerId = kPeer}, std::nullopt, std::nullopt, true, true, false, false, false,
       false, "Ann Lee", "Ann Lee", false, {}, {"In your contacts", "Mainnet"}, "Pay", false},
  };
  for (const Case& c : cases) {
    ready = c.p2p;
    storedContact = c.contact ? std::optional<app::Contact>(contactNamed("Ann Lee")) : std::nullopt;
    // Scripted so that no profile supplies a name: a stranger is then named by the short peer form
    // and a contact by the stored name. Left empty, the queue would answer with an error.
    profiles = {statusOnly(app::ProfileFetchStatus::notFound)};
    holdSignature = !c.signatureResult;
    // A new Completer for each row keeps a row's pending check apart from the one before it.
    signature = Completer<bool>();
    // The false used for a missing result is not read, because the check is held in those rows.
    signatureValid = c.signatureResult.value_or(false);
    holdDomain = !c.domainResult;
    domainAnswer = Completer<app::DomainCheck>();
    domain_ = c.domainResult.value_or(app::DomainCheck{});
    PayLinkScreen& m = open(linkOf(c.fields));
    EXPECT_EQ(m.isSigned(), c.isSigned) << c.name;
    EXPECT_EQ(m.signatureBlocks(), c.signatureBlocks) << c.name;
    EXPECT_EQ(m.domainVerified(), c.domainVerified) << c.name;
    EXPECT_EQ(m.domainBlocks(), c.domainBlocks) << c.name;
    EXPECT_EQ(m.payee(), c.payee) << c.name;
    // The report name is compared for links with a peer id; in the key-only rows that column is
    // just a filler.
    if (c.fields.peerId) {
      EXPECT_EQ(m.reportName(), c.reportName) << c.name;
    }
    EXPECT_EQ(m.viruDuzFallback(), c.viruDuzFallback) << c.name;
    EXPECT_EQ(keysOf(m.notices()), c.notices) << c.name;
    EXPECT_EQ(m.headerParts(), c.header) << c.name;
    EXPECT_EQ(m.payButton().text, c.button) << c.name;
    EXPECT_EQ(m.payButton().enabled, c.enabled) << c.name;
    // A link without a peer id gets "#" instead of a letter, even when a verified web site
    // supplies the payee's name.
    EXPECT_EQ(m.avatarLetter(), c.fields.peerId ? payeeLetter(c.payee) : "#") << c.name;
    EXPECT_EQ(m.routeWord(), c.fields.peerId ? "Direct" : "ViruDuz") << c.name;
    EXPECT_EQ(m.showsAddContact(), c.fields.peerId && !c.contact) << c.name;
    // A key-only link looks nobody up.
    if (!c.fields.peerId) {
      EXPECT_TRUE(etagsCleared.empty()) << c.name;
    }
    // Neither record is cleared between rows, so a payment made by one blocked row would make the
    // later blocked rows fail as well.
    if (c.signatureBlocks || c.domainBlocks) {
      pay();
      EXPECT_TRUE(direct.empty() && viruDuz.empty()) << c.name << ": a blocked link pays nothing";
    }
    // Emptied for the next row, because key-only rows require that no etag was cleared at all.
    etagsCleared.clear();
    // The old screen goes before the next row changes the fields and Completers that its closures
    // refer to.
    model.reset();
  }
}


// The sentences that name the payee name it whole: a key, a peer's short
// form and a name of several words are never cut to their first word.
TEST_F(PayLinkRig, TheSentencesNameThePayeeWhole) {
  struct Case {
    const char* name;
    app::PaymentLink::Fields fields;
    // No value means a stranger, while an empty string means a stored contact whose name is empty;
    // the last case needs that difference.
    std::optional<std::string> contact;
    std::string asksFor;
    std::string how;
    std::string addContact;  // empty: the switch is not shown
  };
  const std::string sp = shortPeer();
  // The last row joins both rules: a contact with an empty name is called by the short peer form,
  // yet the switch is not offered, because the peer is a contact already.
  const Case cases[] = {
      {"a key", {.network = "main", .paymentKey = kKey, .amountSats = 5000}, std::nullopt,
       "BRC-100 key 02aa\u2026aaaa asks for", "", ""},
      {"a peer without a name", {.network = "main", .peerId = kPeer, .amountSats = 5000}, std::nullopt,
       sp + " asks for", "Straight to " + sp + "'s device, with proof. If they are offline, it waits in their mailbox.",
       "Add " + sp + " to contacts"},
      {"a contact of two words", {.network = "main", .peerId = kPeer, .amountSats = 5000}, std::string("Ann Lee"),
       "Ann Lee asks for", "Straight to Ann Lee's device, with proof. If they are offline, it waits in their mailbox.",
       ""},
      {"a contact without a name", {.network = "main", .peerId = kPeer, .amountSats = 5000}, std::string(),
       sp + " asks for", "Straight to " + sp + "'s device, with proof. If they are offline, it waits in their mailbox.",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storedContact = c.contact ? std::optional<app::Contact>(contactNamed(*c.contact)) : std::nullopt;
    profiles = {statusOnly(app::ProfileFetchStatus::notFound)};
    PayLinkScreen& m = open(linkOf(c.fields));
    ASSERT_TRUE(m.fixedAmountCard());
    EXPECT_EQ(m.fixedAmountCard()->asksFor, c.asksFor);
    // The key-only row leaves this text empty, which skips the comparison and does not claim that
    // howText() is empty there.
    if (!c.how.empty()) EXPECT_EQ(m.howText(), c.how);
    EXPECT_EQ(m.showsAddContact(), !c.addContact.empty());
    if (!c.addContact.empty()) EXPECT_EQ(m.addContactText(), c.addContact);
  }
}
TEST_F(PayLinkRig, DomainNoticesNameTheirProblemAndOnlyUnreachableOffersTryAgain) {
  using P = app::DomainProblem;
  const P problems[] = {P::unreachable, P::noFile,      P::badFile,     P::notListed,
                        P::keyMismatch, P::otherNetwork, P::badSignature};
  const l10n::Catalogue words = formatsOf("en").words();
  for (P problem : problems) {
    domain_ = app::DomainCheck{problem, std::nullopt};
    PayLinkScreen& m = open(linkOf({.network = "test", .peerId = kPeer, .amountSats = 5, .domain = "shop.example"}));
    const std::vector<NoticeSpec> notices = m.notices();
    ASSERT_EQ(keysOf(notices), std::vector<std::string>{"domain-refused"}) << wallet::enumName(problem);
    EXPECT_EQ(notices[0].title, "shop.example doesn't confirm this payee");
    // The network in the text is the link's "test", written as "Testnet". Both sides use the same
    // helper here; its exact sentences are checked in a test of their own.
    EXPECT_EQ(notices[0].body, domainProblemText(words, problem, "shop.example", "Testnet")) << wallet::enumName(problem);
    // A button is offered for the one problem that a second attempt may cure without a change on
    // the web site.
    EXPECT_EQ(notices[0].button.has_value(), problem == P::unreachable) << wallet::enumName(problem);
    EXPECT_FALSE(m.payButton().enabled) << wallet::enumName(problem);
    EXPECT_TRUE(m.showsAddContact()) << "the switch shows beside a domain";
    // Returns because the screen refuses: directAnswer has no value in this test, so a payment
    // that was started would not come to an end.
    pay();
    EXPECT_TRUE(direct.empty()) << "a refused web site is never paid: " << wallet::enumName(problem);
  }
  // "Try again" shows the checking notice while the new check runs.
  holdDomain = true;
  // Reuses the screen of the last problem. Asking again has to drop the earlier refusal at once,
  // or the old notice would stay up while the new check runs.
  Future<void> again = model->checkDomain();
  loop->runUntilIdle();
  EXPECT_EQ(keysOf(model->notices()), std::vector<std::string>{"domain-checking"});
  EXPECT_EQ(model->notices()[0].title, "Checking shop.example\u2026");
  domainAnswer.complete(app::DomainCheck{std::nullopt, "Shop"});
  loop->runUntilComplete(again);
  EXPECT_EQ(keysOf(model->notices()), std::vector<std::string>{"domain-verified"});
  // The site's own name and its domain are both highlighted; noticeRuns, tested below, turns such
  // lists into marked pieces of text.
  EXPECT_EQ(model->notices()[0].highlights, (std::vector<std::string>{"Shop", "shop.example"}));
  // The network asked about is the wallet service's "main", although the link itself says "test".
  EXPECT_EQ(domainCalls.back(), "shop.example:main:-:peer");
}

TEST(DomainProblemText, EveryProblem) {
  using P = app::DomainProblem;
  struct Case {
    P problem;
    std::string text;
  };
  // Only the otherNetwork sentence contains the network, so "regtest" appears in that row and the
  // network argument leaves the others untouched.
  const Case cases[] = {
      {P::unreachable, "Quillmoor couldn't reach a.example to check this link. Check your connection and try again."},
      {P::noFile, "a.example doesn't publish a Quillmoor payee file, so Quillmoor can't check this link and won't pay it."},
      {P::badFile, "a.example's payee file can't be read, so Quillmoor can't check this link and won't pay it."},
      {P::notListed, "a.example doesn't list this payee, so Quillmoor won't pay this link. It may have been changed."},
      {P::keyMismatch,
       "This link's payment key isn't the one a.example lists, so Quillmoor won't pay it. The link may have been "
       "changed."},
      {P::otherNetwork, "a.example doesn't list this payee for regtest, so Quillmoor won't pay this link."},
      {P::badSignature, "The payee didn't sign their entry in a.example's file, so Quillmoor won't pay this link."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(domainProblemText(formatsOf("en").words(), c.problem, "a.example", "regtest"), c.text)
        << wallet::enumName(c.problem);
  }
}

// Checks how a sentence is cut into plain and highlighted runs. With "shop" and "shop.example" as
// highlights, trying the longer one first keeps "shop.example" in one run; the shorter one first
// would split it into "shop" and ".example".
TEST(NoticeRuns, HighlightsAreLiteralLongestFirst) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> highlights;
    std::vector<NoticeRun> runs;
  };
  // An empty highlight has to be dropped because the empty string matches at every position. The
  // dot and bracket rows show that highlights are compared as plain text, so "a.b" does not match
  // "axb".
  const Case cases[] = {
      {"no highlights", "Pay shop.example now", {}, {{"Pay shop.example now", false}}},
      {"one contains the other",
       "shop.example is shop",
       {"shop", "shop.example"},
       {{"shop.example", true}, {" is ", false}, {"shop", true}}},
      {"regular-expression characters", "a.b* pays a+b (x)", {"a.b*", "(x)"},
       {{"a.b*", true}, {" pays a+b ", false}, {"(x)", true}}},
      {"dot is no wildcard", "axb and a.b", {"a.b"}, {{"axb and ", false}, {"a.b", true}}},
      {"an empty highlight is dropped", "Pay Ann", {"", "Ann"}, {{"Pay ", false}, {"Ann", true}}},
      {"only empty highlights", "Pay Ann", {""}, {{"Pay Ann", false}}},
      {"case-sensitive", "SHOP shop", {"shop"}, {{"SHOP ", false}, {"shop", true}}},
  };
  for (const Case& c : cases) EXPECT_EQ(noticeRuns(c.body, c.highlights), c.runs) << c.name;
}

// ---- The profile ----

TEST_F(PayLinkRig, ProfileRetriesAtTwoFiveAndTenSecondsAndNoFourth) {
  PayLinkScreen& m = open(linkOf({.network = "main", .peerId = kPeer, .amountSats = 5}));
  // The three delays add up to 2 + 5 + 10 = 17 seconds, so 60 seconds leave ample room for a
  // fourth retry to show itself.
  loop->advance(Duration::seconds(60));
  // One fetch on opening and three retries.
  ASSERT_EQ(fetchTimes.size(), 4u);
  EXPECT_EQ(fetchTimes[1] - fetchTimes[0], Duration::seconds(2));
  EXPECT_EQ(fetchTimes[2] - fetchTimes[1], Duration::seconds(5));
  EXPECT_EQ(fetchTimes[3] - fetchTimes[2], Duration::seconds(10));
  EXPECT_EQ(m.profileRetries(), 3);
  EXPECT_EQ(m.profileStatus(), app::ProfileFetchStatus::error);
  EXPECT_FALSE(m.profileBusy());
  // Each of the four fetches clears both kinds, profile first, which makes eight entries: a retry
  // starts as fresh as the first fetch.
  EXPECT_EQ(etagsCleared, (std::vector<std::string>{"profile", "avatar", "profile", "avatar", "profile", "avatar",
                                                    "profile", "avatar"}));
}

TEST_F(PayLinkRig, RetryWaitsForThePeerToPeerSideThenOneSecond) {
  ready = false;
  PayLinkScreen& m = open(linkOf({.network = "main", .peerId = kPeer, .amountSats = 5}));
  EXPECT_TRUE(m.waitingForP2P());
  EXPECT_TRUE(m.profileBusy());
  // Longer than the 17 seconds that all timed retries take together, so the single fetch shows
  // that the screen waits for the coordinator and not for the clock.
  loop->advance(Duration::seconds(30));
  EXPECT_EQ(fetchTimes.size(), 1u);
  p2pChanged();  // a change that is not "ready" keeps waiting
  EXPECT_TRUE(m.waitingForP2P());
  ready = true;
  // The delay is measured from the moment of readiness, not from the failed fetch 30 seconds
  // earlier.
  const Duration readyAt = loop->now();
  p2pChanged();
  // The screen gives up its wait from inside the listener's call, the case for which p2pChanged()
  // calls a copy.
  EXPECT_FALSE(m.waitingForP2P());
  // The button leaves "Connecting…" as soon as the coordinator is ready, although the profile is
  // still missing: paying does not wait for the profile.
  EXPECT_EQ(m.payButton().text, "Pay 5 sats");
  loop->advance(Duration::seconds(1));
  ASSERT_EQ(fetchTimes.size(), 2u);
  EXPECT_EQ(fetchTimes[1] - readyAt, Duration::seconds(1));
}

TEST_F(PayLinkRig, SheetRefreshFetchesAtOnceAndThePendingRetryStillRuns) {
  PayLinkScreen& m = open(linkOf({.network = "main", .peerId = kPeer, .amountSats = 5}));
  ASSERT_TRUE(m.retryPending());
  // While the retry waits, the facts say the read failed and refresh is on.
  const PayeeFacts facts = m.facts();
  EXPECT_FALSE(facts.profileLoading);
  // The refresh closure goes through the fixture's model, so it must not be used after that screen
  // is gone.
  PayeeDetailsSheetModel sheet(facts, {[this] { return model->fetchProfile(); }, nullptr, nullptr}, life.ref());
  EXPECT_TRUE(sheet.refreshEnabled());
  // The profile's row comes last, and it is marked bad because the first fetch ended in an error.
  EXPECT_EQ(payeeFactRows(formatsOf("en").words(), facts, false).back().mark, FactMark::bad);
  // Half a second is well before the first retry at two seconds, so the manual fetch and the retry
  // can be told apart by their times.
  loop->advance(Duration::milliseconds(500));
  // A single answer for the manual refresh; the retry that follows finds the queue empty and gets
  // an error.
  profiles = {fresh("Bo")};
  loop->runUntilComplete(sheet.refresh());
  EXPECT_EQ(fetchTimes.size(), 2u);
  EXPECT_EQ(fetchTimes[1], fetchTimes[0] + Duration::milliseconds(500));
  EXPECT_EQ(m.payee(), "Bo");
  // A successful manual refresh leaves the timer of the failed fetch running.
  EXPECT_TRUE(m.retryPending());
  // The clock goes from 0.5 to 2.5 seconds, past the retry due at 2 seconds but short of any retry
  // five seconds after it.
  loop->advance(Duration::seconds(2));
  EXPECT_EQ(fetchTimes.size(), 3u);
  EXPECT_EQ(fetchTimes[2], fetchTimes[0] + Duration::seconds(2));
}

TEST_F(PayLinkRig, ContactKeepsItsNameStrangerShowsTheClaimedOne) {
  profiles = {fresh("Mallory", true)};
  storedContact = contactNamed("Ann Lee");
  PayLinkScreen& contact = open(linkOf({.network = "main", .peerId = kPeer, .amountSats = 5}));
  EXPECT_EQ(contact.payee(), "Ann Lee");
  EXPECT_EQ(contact.picture(), (crypto::Bytes{9, 9})) << "the profile changes only the picture";
  EXPECT_EQ(contact.headerParts(), (std::vector<std::string>{"In your contacts", "Mainnet"}));
  EXPECT_TRUE(contact.profileFound());

  profiles = {fresh("Mallory", true)};
  storedContact.reset();
  // This destroys the first screen, so the reference named contact must not be used from here on.
  PayLinkScreen& stranger = open(linkOf({.network = "main", .peerId = kPeer, .amountSats = 5}));
  EXPECT_EQ(stranger.payee(), "Mallory");
  // A name the payee chose is accompanied by the short peer form, which they cannot choose freely,
  // so the stranger stays recognisable.
  EXPECT_EQ(stranger.headerParts(), (std::vector<std::string>{"Name chosen by them", shortPeer(), "Mainnet"}));
  // A blocked peer's picture is hidden.
  blocked = true;
  // No change of the block list was announced; the screen asks isBlocked whenever it is to show
  // the picture, so the answer counts at once.
  EXPECT_FALSE(stranger.shownPicture());
  EXPECT_FALSE(stranger.facts().picture);
}

// ---- Paying ----

TEST_F(PayLinkRig, OutcomesGiveTheSentCardWithTheirRoute) {
  struct Case {
    app::PaymentStatus status;
    std::string card;
  };
  // All three are successes and differ in the route on the card: completed is direct, sent is
  // still confirming, and offlineSent went to the mailbox.
  const Case cases[] = {
      {app::PaymentStatus::completed, "direct:500:Ann Lee:ab12"},
      {app::PaymentStatus::sent, "confirming:500:Ann Lee:ab12"},
      {app::PaymentStatus::offlineSent, "mailbox:500:Ann Lee:ab12"},
  };
  storedContact = contactNamed("Ann Lee");
  for (const Case& c : cases) {
    sent.clear();
    directAnswer = Completer<app::PaymentOutcome>();
    PayLinkScreen& m = open(linkOf({.network = "main", .peerId = kPeer, .amountSats = 500, .walletId = "w_9"}));
    // Started without the rig's pay(), because the payment has to stay open while the button and
    // the events are examined.
    Future<void> paying = m.pay();
    loop->runUntilIdle();
    EXPECT_EQ(m.payButton().text, "Paying\u2026") << wallet::enumName(c.status);
    EXPECT_FALSE(m.payButton().enabled);
    // Events of all payments share one stream. This one has another request's id and must leave
    // the status at requesting, or one payment's progress would appear on another's page.
    events.add(std::make_shared<app::PaymentEvent>(std::string("other"), app::PaymentStatus::offlineSending));
    loop->runUntilIdle();
    EXPECT_EQ(m.paymentStatus(), app::PaymentStatus::requesting) << "another request's event";
    // The id is read from the screen after paying started, since the screen takes a new one for
    // the attempt.
    events.add(std::make_shared<app::PaymentEvent>(m.requestId(), app::PaymentStatus::offlineSending));
    loop->runUntilIdle();
    EXPECT_EQ(m.payButton().text, "Sending to their mailbox\u2026");
    directAnswer.complete(outcomeOf(c.status));
    loop->runUntilComplete(paying);
    EXPECT_EQ(sent, std::vector<std::string>{c.card}) << wallet::enumName(c.status);
    ASSERT_FALSE(direct.empty());
    // The wallet in the link is the payee's, where the money should arrive. It is passed on as
    // toWallet and is not the wallet that pays.
    EXPECT_EQ(direct.back().toWallet, std::optional<std::string>("w_9"));
    EXPECT_EQ(direct.back().peerId, kPeer);
  }
}

TEST_F(PayLinkRig, UnreachablePayeeWithoutOfflineKeyIsPaidOverViruDuzWithoutAQuestion) {
  // Has to exist before the payment starts, so that the line written when the route changes is
  // captured.
  app::ConsoleCapture capture;
  PayLinkScreen& m = open(
      linkOf({.network = "main", .peerId = kPeer, .paymentKey = kKey, .amountSats = 700, .signature = kSig}));
  Future<void> paying = m.pay();
  loop->runUntilIdle();
  // The attempt failed at the connect stage and the payee has no offline key, so neither the
  // device nor the mailbox can take the payment. With a valid signature and a key in the link,
  // ViruDuz remains.
  directAnswer.complete(
      outcomeOf(app::PaymentStatus::failed, {app::ErrorCode::offlineNotEnabled}, std::string("connect")));
  loop->runUntilComplete(paying);
  // The wallet recorded here is the paying one, the active w1.
  EXPECT_EQ(viruDuz, std::vector<std::string>{"700:-:" + kKey + ":w1"});
  EXPECT_EQ(statusDuringViruDuz, "Sending to their mailbox\u2026");
  // The change of route happens without a failed card, so the user sees one payment that succeeds.
  EXPECT_TRUE(failedCards.empty());
  EXPECT_EQ(sent, std::vector<std::string>{"viruDuz:700:" + shortPeer() + ":vtx"});
  bool logged = false;
  for (const std::string& line : capture.lines()) {
    logged |= line == "[PayLink] Payee not reached and no offline key; paying their BRC-100 key over ViruDuz";
  }
  EXPECT_TRUE(logged);
}

TEST_F(PayLinkRig, FailedViruDuzOffersNoViruDuzAlternativeAndRetryRepeatsTheRoute) {
  viruDuzFails = true;
  // Retry and then close: two attempts, two cards, and the screen idle afterwards.
  choices = {FailedChoice::retry, FailedChoice::close};
  PayLinkScreen& m = open(
      linkOf({.network = "main", .peerId = kPeer, .paymentKey = kKey, .amountSats = 700, .signature = kSig}));
  Future<void> paying = m.pay(true);
  loop->runUntilComplete(paying);
  ASSERT_EQ(failedCards.size(), 2u);
  // The payment already went over ViruDuz, so the card has no other way to offer.
  EXPECT_FALSE(failedCards[0].alternative);
  EXPECT_EQ(viruDuz.size(), 2u) << "retry goes over ViruDuz again";
  EXPECT_TRUE(direct.empty());
  // A new attempt takes a new request id, so events that still arrive for the first one no longer
  // match.
  EXPECT_EQ(m.requestId(), std::optional<std::string>("req-2"));
  EXPECT_FALSE(m.paying());
  // Closing the card ends the payment but keeps the reason on the page, and the button can be
  // pressed again.
  EXPECT_TRUE(m.errorText());
  EXPECT_TRUE(m.payButton().enabled);

  // A failed direct payment offers ViruDuz; retry pays directly again with a
  // new request id, the alternative over ViruDuz.
  failedCards.clear();
  viruDuz.clear();
  viruDuzFails = false;
  // The route is direct, card, retry, direct, card, alternative, ViruDuz: two cards, two direct
  // payments and one over ViruDuz, which succeeds.
  choices = {FailedChoice::retry, FailedChoice::alternative};
  directThrows = true;
  PayLinkScreen& again = open(
      linkOf({.network = "main", .peerId = kPeer, .paymentKey = kKey, .amountSats = 700, .signature = kSig}));
  loop->runUntilComplete(again.pay());
  ASSERT_EQ(failedCards.size(), 2u);
  const FailedCardRequest& card = failedCards[0];
  // The three members may be empty and are used right below, so the test stops here if one is
  // missing.
  ASSERT_TRUE(card.message && card.alternative && card.to);
  EXPECT_EQ(card.message(formatsOf("en")), "The payment could not be completed.");
  EXPECT_EQ(card.alternative(formatsOf("en")), "Pay their BRC-100 key over ViruDuz");
  // The card is handed how to say it: it writes the reason, the other way
  // and the payee the system names (no profile gave a name) in the language
  // in use when it writes them.
  const l10n::AppLocalizations ja(formatsOf("ja").words());
  EXPECT_EQ(card.message(formatsOf("ja")), ja.errorPaymentFailed());
  EXPECT_EQ(card.alternative(formatsOf("ja")), ja.sendViruDuzAlternative());
  // The name is written anew at each call of now(), so the same card gives the Japanese form and
  // then the English one again.
  for (const char* next : {"ja", "en"}) {
    language = next;
    EXPECT_EQ(card.to->now(), app::CounterpartyNames::shortPeer(formatsOf(next).words(), kPeer)) << next;
  }
  ASSERT_EQ(direct.size(), 2u);
  EXPECT_NE(direct[0].requestId, direct[1].requestId);
  EXPECT_EQ(viruDuz.size(), 1u);
}

TEST_F(PayLinkRig, BalanceAtAndAboveTheSpendableAmount) {
  struct Case {
    const char* name;
    std::int64_t amount;
    std::int64_t pending;
    std::string active;
    // "on-the-way" is a marker that the loop looks for, not the text on the page.
    std::optional<std::string> error;
    bool paid;
  };
  // The limit includes the balance itself: 10,000 of 10,000 is paid. At 10,001 with 5,000 on the
  // way the total of 15,000 would cover it, so the note speaks of that; with nothing on the way
  // the wallet is short. Wallet w2 has no row, hence no balance to compare with, and the payment
  // goes ahead.
  const Case cases[] = {
      {"exactly the balance", 10'000, 0, "w1", std::nullopt, true},
      {"one more, covered on the way", 10'001, 5'000, "w1", std::string("on-the-way"), false},
      {"one more, nothing on the way", 10'001, 0, "w1", std::string("Not enough in Main."), false},
      {"one more, no wallet row", 10'001, 0, "w2", std::nullopt, true},
  };
  for (const Case& c : cases) {
    direct.clear();
    pending = c.pending;
    active = c.active;
    directAnswer = Completer<app::PaymentOutcome>();
    // Answered in advance, so that the rig's pay() can run the payment to its end.
    directAnswer.complete(outcomeOf(app::PaymentStatus::completed));
    PayLinkScreen& m = open(linkOf({.network = "main", .peerId = kPeer, .amountSats = c.amount}));
    pay();
    EXPECT_EQ(direct.size(), c.paid ? 1u : 0u) << c.name;
    if (c.error == std::optional<std::string>("on-the-way")) {
      ASSERT_TRUE(m.errorText()) << c.name;
      EXPECT_NE(*m.errorText(), "Not enough in Main.") << c.name;
    } else if (!c.paid) {
      EXPECT_EQ(m.errorText(), c.error) << c.name;
    }
  }
  // Two of the four rows pay, the first and the last. The two refused rows add no prompt, so
  // nobody authenticates for a payment that is then turned down.
  EXPECT_EQ(lock.auth->promptsShown(), 2u) << "authentication only after the balance check";
}

TEST_F(PayLinkRig, NotEnoughNamesTheWallet) {
  // Above the balance with nothing on the way: the wallet is named.
  active = "w1";
  PayLinkScreen& m = open(linkOf({.network = "main", .peerId = kPeer, .amountSats = 20'000}));
  // The characters around the name are Unicode's first strong isolate and pop directional isolate.
  // They keep a name written right to left from reordering the figure beside it.
  EXPECT_EQ(m.fromText(), "\u2068Main\u2069 \u00B7 10,000 sats");
  pay();
  EXPECT_EQ(m.errorText(), std::optional<std::string>("Not enough in Main."));
}

// While the paying wallet's history is not checked its line names no
// figure, and more than the coins it has found is no shortfall: it says
// that the history is not checked yet, with the coins found so far, never
// "Not enough" nor what is on the way; a checked wallet keeps them.
TEST_F(PayLinkRig, AWalletNotCheckedNamesNoFigure) {
  const l10n::AppLocalizations en(formatsOf("en").words());
  const std::string notChecked = en.payHistoryNotCheckedFound("10,000 sats");
  struct Case {
    const char* name;
    WalletHistory history;
    std::int64_t pending;
    std::string from;
    // None: the on-the-way note.
    std::optional<std::string> error;
  };
  // Each row asks for 20,000 sats with 10,000 available. With 15,000 more on the way, 25,000 would
  // cover it, so a checked wallet gets the on-the-way note; an unchecked one gets the same
  // sentence with or without them.
  const Case cases[] = {
      {"checked, covered on the way", WalletHistory::checked, 15'000,
       "\u2068Main\u2069 \u00B7 10,000 sats  +15,000 sats waiting for a block", std::nullopt},
      {"checked, nothing on the way", WalletHistory::checked, 0, "\u2068Main\u2069 \u00B7 10,000 sats", "Not enough in Main."},
      {"owed", WalletHistory::owed, 15'000, "\u2068Main\u2069 \u00B7 Not checked yet", notChecked},
      {"owed, nothing on the way", WalletHistory::owed, 0, "\u2068Main\u2069 \u00B7 Not checked yet", notChecked},
      {"being checked", WalletHistory::checking, 15'000, "\u2068Main\u2069 \u00B7 Checking…", notChecked},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    direct.clear();
    // Set before opening, because the screen asks for the history while it loads and when it
    // writes its texts.
    history = WalletHistoryState(c.history);
    pending = c.pending;
    PayLinkScreen& m = open(linkOf({.network = "main", .peerId = kPeer, .amountSats = 20'000}));
    EXPECT_EQ(m.fromText(), c.from);
    EXPECT_EQ(m.balanceKnown(), c.history == WalletHistory::checked);
    pay();
    ASSERT_TRUE(m.errorText());
    if (c.error) {
      EXPECT_EQ(*m.errorText(), *c.error);
    } else {
      // The on-the-way sentence is not spelled out here; the test establishes it by ruling out the
      // two others.
      EXPECT_NE(*m.errorText(), "Not enough in Main.");
      EXPECT_NE(*m.errorText(), notChecked);
    }
    EXPECT_TRUE(direct.empty());
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// A shortfall the payment answers of a wallet whose history is not checked
// is no shortfall either: said as not checked on the page and its card.
TEST_F(PayLinkRig, AShortfallAnsweredOfAWalletNotCheckedIsSaidNotChecked) {
  for (const pay_testing::AnsweredCase& c : pay_testing::answeredCases(app::ErrorCode::paymentCannotBuild)) {
    SCOPED_TRACE(c.name);
    failedCards.clear();
    directAnswer = Completer<app::PaymentOutcome>();
    history = c.history;
    // 700 sats is well under the 10,000 available, so the screen's own check lets the payment
    // start and the shortfall comes from the payment's answer.
    PayLinkScreen& m = open(linkOf({.network = "main", .peerId = kPeer, .amountSats = 700}));
    Future<void> paying = m.pay();
    loop->runUntilIdle();
    directAnswer.complete(outcomeOf(app::PaymentStatus::failed, {c.answered}, std::string("pay")));
    loop->runUntilComplete(paying);
    EXPECT_EQ(m.errorText(), c.said);
    // The link carries no payment key, so there is no other route to take and the failure reaches
    // the card.
    ASSERT_EQ(failedCards.size(), 1u);
    EXPECT_EQ(failedCards[0].message(formatsOf("en")), c.said);
  }
  history = WalletHistoryState();
}

// The paying wallet's line follows each change of its history while the
// page is open: a history checked has the wallet read again and shows the
// figure read then (never the coins found while it was owed); one owed
// again, or being checked, says so at once. The amount typed stays.
TEST_F(PayLinkRig, ThePayingWalletsLineFollowsEachChangeOfItsHistory) {
  const WalletHistoryState owed(WalletHistory::owed);
  const WalletHistoryState checking(WalletHistory::checking);
  const WalletHistoryState checked(WalletHistory::checked);
  struct Case {
    const char* name;
    WalletHistoryState before;
    WalletHistoryState after;
    std::string fromBefore;
    std::string fromAfter;
    // How many times the wallet is read after the change: once when the history becomes checked,
    // and not at all when it stops being so.
    int reads;
  };
  const Case cases[] = {
      {"owed, then checked", owed, checked, "\u2068Main\u2069 \u00B7 Not checked yet", "\u2068Main\u2069 \u00B7 40,000 sats", 1},
      {"checking, then checked", checking, checked, "\u2068Main\u2069 \u00B7 Checking…", "\u2068Main\u2069 \u00B7 40,000 sats", 1},
      {"checked, then owed with a back-off", checked,
       testing::ScriptedHistories::backingOff(loop->wallNow() + Duration::seconds(120)), "\u2068Main\u2069 \u00B7 0 sats",
       "\u2068Main\u2069 \u00B7 Not checked yet", 0},
      {"checked, then checking", checked, checking, "\u2068Main\u2069 \u00B7 0 sats", "\u2068Main\u2069 \u00B7 Checking…", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one case while the screen's closures refer to it, so the screen has to be
    // destroyed before the case ends.
    testing::ScriptedHistories histories;
    scripted = &histories;
    histories.put("w1", c.before);
    available = 0;
    PayLinkScreen& m = open(linkOf({.network = "main", .peerId = kPeer}));
    m.setAmount(1'500);
    EXPECT_EQ(m.fromText(), c.fromBefore);
    const int readsBefore = walletReads;
    // Raised before the change is told. 40,000 can then reach the line only through a new read,
    // while the 0 read on opening would reveal a figure that is out of date.
    available = 40'000;
    histories.set("w1", c.after);
    // The new read has not run yet. Showing the old 0 as the balance at this point would present a
    // checked wallet as empty, so the line stays as it was until the figure arrives.
    if (c.reads > 0) EXPECT_EQ(m.fromText(), c.fromBefore) << "the coins found so far are no figure of the wallet";
    loop->runUntilIdle();
    EXPECT_EQ(m.fromText(), c.fromAfter);
    EXPECT_EQ(walletReads - readsBefore, c.reads);
    EXPECT_EQ(m.enteredAmount(), std::optional<std::int64_t>(1'500));
    model.reset();
    // Sent after the screen is gone, to show that a later change of the history finds no listener
    // that leads back to it.
    histories.set("w1", owed);
    loop->runUntilIdle();
    // The pointer refers to a local of this case and must not outlive it, since deps() reads it
    // for the next screen.
    scripted = nullptr;
  }
}

TEST_F(PayLinkRig, FixedAmountSendsTheMemoWithTheRequestReference) {
  directAnswer.complete(outcomeOf(app::PaymentStatus::completed));
  PayLinkScreen& m = open(linkOf(
      {.network = "main", .peerId = kPeer, .amountSats = 1'500, .memo = "Two pies", .requestRef = "ABCD2345"}));
  const std::optional<FixedAmountCard> card = m.fixedAmountCard();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->amount, "1,500 sats");
  EXPECT_EQ(card->equals.substr(0, 2), "= ");
  EXPECT_NE(card->equals.find("BSV"), std::string::npos);
  EXPECT_EQ(card->memo, std::optional<std::string>("\"Two pies\""));
  m.setNote("something else");  // ignored by the view for a fixed amount; the memo stands
  m.setNote("Two pies");
  pay();
  ASSERT_EQ(direct.size(), 1u);
  // Comparing with the link's own helper does not show what the text contains, so the checks below
  // look for the reference and the memo separately.
  EXPECT_EQ(direct[0].memo, m.link().noteToSend(std::optional<std::string_view>("Two pies")));
  ASSERT_TRUE(direct[0].memo);
  EXPECT_NE(direct[0].memo->find("ABCD2345"), std::string::npos);
  EXPECT_NE(direct[0].memo->find("Two pies"), std::string::npos);
}

TEST_F(PayLinkRig, ContactSavedAfterSuccessWhenTheSwitchIsOnAFailingSaveIgnored) {
  // The second round lets the save fail, which must change neither the payment nor its card.
  for (bool fails : {false, true}) {
    saved.clear();
    tracked.clear();
    sent.clear();
    saveFails = fails;
    profiles = {fresh("Bo", true)};
    directAnswer = Completer<app::PaymentOutcome>();
    directAnswer.complete(outcomeOf(app::PaymentStatus::completed));
    PayLinkScreen& m = open(linkOf({.network = "main", .peerId = kPeer, .amountSats = 5}));
    m.setAddToContacts(true);
    pay();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "Bo");
    EXPECT_EQ(saved[0].peerId, kPeer);
    EXPECT_EQ(saved[0].avatarData, (crypto::Bytes{9, 9}));
    // The hash is taken from the picture's bytes and not copied from the profile, whose hash is
    // "h" here.
    EXPECT_EQ(saved[0].cachedAvatarHash, app::ProfileSyncService::computeHash(crypto::Bytes{9, 9}));
    EXPECT_TRUE(saved[0].lastProfileSync);
    // Presence tracking follows a successful save, so a contact that could not be stored is not
    // tracked.
    EXPECT_EQ(tracked.size(), fails ? 0u : 1u);
    EXPECT_EQ(sent.size(), 1u) << "the payment stands";
  }
  // Switch off: nothing saved.
  saved.clear();
  directAnswer = Completer<app::PaymentOutcome>();
  directAnswer.complete(outcomeOf(app::PaymentStatus::completed));
  open(linkOf({.network = "main", .peerId = kPeer, .amountSats = 5}));
  pay();
  EXPECT_TRUE(saved.empty());
}

TEST_F(PayLinkRig, AuthenticatorRefusalPaysNothingAndLeavesTheScreenIdle) {
  // The refusal comes after the screen has marked itself busy or asking, so the checks below also
  // show that this state is undone.
  lock.auth->answer(Auth::Answer::refuses);
  PayLinkScreen& m = open(linkOf({.network = "main", .peerId = kPeer, .amountSats = 5}));
  pay();
  EXPECT_TRUE(direct.empty());
  EXPECT_FALSE(m.paying());
  // Declining is the user's choice and not a failed payment, so no reason appears and the button
  // can be used again.
  EXPECT_FALSE(m.errorText());
  EXPECT_TRUE(m.payButton().enabled);
  EXPECT_EQ(lock.auth->promptsShown(), 1u);
}

TEST_F(PayLinkRig, NoActiveWalletThenOneMadeActiveIsReadWithoutAction) {
  active = "";
  PayLinkScreen& m = open(linkOf({.network = "main", .peerId = kPeer, .amountSats = 5}));
  EXPECT_EQ(m.fromText(), "No active wallet");
  EXPECT_FALSE(m.payButton().enabled);
  // With an empty id there is nothing to look up, so the database is not asked.
  EXPECT_EQ(walletReads, 0);
  ASSERT_EQ(walletListeners.size(), 1u);
  active = "w1";
  // The field is set first, because the listener carries no id and the screen asks for the active
  // one itself.
  walletListeners[0]();
  loop->runUntilIdle();
  EXPECT_EQ(m.walletId(), std::optional<std::string>("w1"));
  // Once a wallet is found the screen stops listening for the active wallet, so the paying wallet
  // does not change under an open page.
  EXPECT_EQ(walletCancels, 1);
  EXPECT_TRUE(m.payButton().enabled);
}

TEST_F(PayLinkRig, ClosingCancelsTheTimerTheListenerAndTheSubscriptions) {
  ready = false;
  holdSignature = true;
  PayLinkScreen& m = open(
      linkOf({.network = "main", .peerId = kPeer, .amountSats = 5, .signature = kSig}));
  ASSERT_TRUE(m.waitingForP2P());
  // Ended while the signature check is still open, so that its answer arrives at a screen whose
  // page is gone.
  life.end();
  signature.complete(true);
  loop->runUntilIdle();
  EXPECT_EQ(m.signatureValid(), std::nullopt) << "a late answer changes nothing";
  // Destroying the screen runs its cancels, which empty the rig's slots; a slot still filled would
  // hold a function that refers to a destroyed screen.
  model.reset();
  for (const auto& listener : p2pListeners) EXPECT_FALSE(listener);
  // Enough for all retry delays together, so the count of one shows that nothing is fetched after
  // the page has closed.
  loop->advance(Duration::seconds(30));
  EXPECT_EQ(fetchTimes.size(), 1u);
}

// ---- The details sheet ----

TEST(PayeeDetailsRows, FactsAndIdentifiers) {
  struct Case {
    const char* name;
    PayeeFacts facts;
    std::vector<std::string> rows;
    std::vector<FactMark> marks;
    std::size_t identifiers;
  };
  auto facts = [](std::optional<std::string> peer, std::optional<bool> signature,
                  std::optional<app::ProfileFetchStatus> status) {
    PayeeFacts f;
    f.name = "x";
    f.peerId = std::move(peer);
    f.paymentKey = kKey;
    f.signature = signature;
    f.profileStatus = status;
    f.network = "main";
    return f;
  };
  using S = app::ProfileFetchStatus;
  // Without a peer id there are no contact and profile rows, which leaves two facts and one
  // identifier. An invalid signature drops the website row, since what the changed link says about
  // a site no longer counts. The statuses notFound and forbidden read the same, while error is
  // marked bad and asks for a refresh.
  const Case cases[] = {
      {"key only", facts(std::nullopt, std::nullopt, std::nullopt),
       {"The link names no website", "The payee didn't sign this link"}, {FactMark::absent, FactMark::absent}, 1},
      {"invalid signature", facts(kPeer, false, S::fresh),
       {"Not in your contacts", "Changed after the payee signed it",
        "Name and picture come from their own profile, which they chose"},
       {FactMark::caution, FactMark::bad, FactMark::caution}, 2},
      {"profile 404", facts(kPeer, true, S::notFound),
       {"Not in your contacts", "The link names no website", "Unchanged since the payee made it",
        "They have no public profile"},
       {FactMark::caution, FactMark::absent, FactMark::good, FactMark::absent}, 2},
      {"profile 403", facts(kPeer, std::nullopt, S::forbidden),
       {"Not in your contacts", "The link names no website", "The payee didn't sign this link",
        "They have no public profile"},
       {FactMark::caution, FactMark::absent, FactMark::absent, FactMark::absent}, 2},
      {"profile error", facts(kPeer, std::nullopt, S::error),
       {"Not in your contacts", "The link names no website", "The payee didn't sign this link",
        "Couldn't read their profile. Check your connection and refresh."},
       {FactMark::caution, FactMark::absent, FactMark::absent, FactMark::bad}, 2},
  };
  const l10n::Catalogue words = formatsOf("en").words();
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    std::vector<FactMark> marks;
    for (const FactRow& row : payeeFactRows(words, c.facts, false)) {
      texts.push_back(row.text);
      marks.push_back(row.mark);
    }
    EXPECT_EQ(texts, c.rows) << c.name;
    EXPECT_EQ(marks, c.marks) << c.name;
    const std::vector<IdentifierRow> ids = payeeIdentifierRows(words, c.facts);
    ASSERT_EQ(ids.size(), c.identifiers) << c.name;
    EXPECT_EQ(ids.back().label, "BRC-100 payment key") << c.name;
    EXPECT_EQ(ids.back().value, kKey) << c.name;
  }
  // A domain still checking, refused, verified.
  PayeeFacts f = facts(std::nullopt, std::nullopt, std::nullopt);
  f.domain = "a.example";
  // A domain without a check result means that the check is still running.
  EXPECT_EQ(payeeFactRows(words, f, false)[0], (FactRow{"website", FactMark::busy, "Checking a.example\u2026"}));
  f.domainCheck = app::DomainCheck{app::DomainProblem::noFile, std::nullopt};
  EXPECT_EQ(payeeFactRows(words, f, false)[0].mark, FactMark::bad);
  // A result with no problem and no name verifies the site, and the row then names the domain
  // alone.
  f.domainCheck = app::DomainCheck{};
  EXPECT_EQ(payeeFactRows(words, f, false)[0], (FactRow{"website", FactMark::good, "Verified by a.example"}));
}

TEST(PayeeDetailsSheet, CopyPutsTheValueOnTheClipboardAndSaysCopied) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Lifetime life;
  std::vector<std::string> clipboard;
  std::vector<std::string> snacks;
  PayeeFacts facts;
  facts.peerId = kPeer;
  PayeeDetailsSheetModel sheet(
      facts,
      {nullptr, [&](const std::string& text) { clipboard.push_back(text); },
       [&](const std::string& text) { snacks.push_back(text); }},
      life.ref());
  sheet.copy(kPeer, formatsOf("en").words());
  EXPECT_EQ(clipboard, std::vector<std::string>{kPeer});
  EXPECT_EQ(snacks, std::vector<std::string>{"Copied"});
  // Refreshing is offered because the facts have a peer id whose profile can be fetched; the
  // key-only payee has none.
  EXPECT_TRUE(sheet.offersRefresh());
}

}  // namespace pay_link_screen_test
}  // namespace qm::ui
