/*
 * Turns one payment link into what the pay page shows and carries out the payment through the
 * ports in Deps. open() gathers the wallet, the payee, the domain check and the signature check,
 * each told to the listeners as it arrives; the getters derive texts, notices and the button from
 * these facts when called. pay() checks the facts again, asks for confirmation, pays directly or
 * over ViruDuz, and ends in done() or failed(), which can lead back to pay(). The screen may be
 * destroyed during a wait, so the coroutines check a life reference before they touch members
 * again.
 */
#include "app/ui/pay/model/pay_link_screen.h"

#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/l10n/error_text.h"
#include "app/models/console_line.h"
#include "app/services/amounts.h"
#include "app/services/counterparty_names.h"
#include "app/services/payment_key_text.h"
#include "app/services/viru_duz_token.h"
#include "app/ui/pay/model/domain_problem_text.h"
#include "app/ui/pay/model/send_confirmation.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace pay_link_screen_detail {

// The first `limit` code points of `text`.
std::string cutToCodePoints(std::string text, std::size_t limit) {
  // Counts the bytes that start a code point; UTF-8 continuation bytes have the form 10xxxxxx and
  // are passed over. With a limit of 2, a text of a two-byte, a three-byte and a one-byte
  // character is cut at index 5, where the third one starts, so no character is split.
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    if (points == limit) {
      text.resize(i);
      return text;
    }
    ++points;
  }
  return text;
}

// A key of 66 digits starting 02bb and ending bbbb becomes "02bb…bbbb". Up to eight characters the
// two ends would cover the whole key, so it stays as it is; an empty key stays empty.
std::string keyEnds(const std::string& key) {
  if (key.size() <= 8) return key;
  return key.substr(0, 4) + "\u2026" + key.substr(key.size() - 4);
}

}  // namespace pay_link_screen_detail

namespace pls = pay_link_screen_detail;

// history_ is built from the member deps_, since the parameter has been moved from by then. This
// needs deps_ to be declared before history_ in the class.
PayLinkScreen::PayLinkScreen(app::PaymentLink link, Deps deps, LifeRef life)
    : link_(std::move(link)), deps_(std::move(deps)), life_(std::move(life)), history_(deps_.history) {
  if (link_.memo()) note_ = *link_.memo();
}

PayLinkScreen::~PayLinkScreen() {
  // Each stop function is set only while its watch runs, so those never started are skipped.
  events_.cancel();
  retryTimer_.cancel();
  if (stopWaitingForP2P_) stopWaitingForP2P_();
  if (stopWatchingWallet_) stopWatchingWallet_();
  if (stopWatchingP2P_) stopWatchingP2P_();
  if (stopWatchingBlocks_) stopWatchingBlocks_();
}

DateTime PayLinkScreen::now() const { return deps_.now ? deps_.now() : loopNow(); }

// For the results of the profile, signature and domain checks, which also count up revision_;
// other changes just notify.
void PayLinkScreen::bump() {
  ++revision_;
  notifyListeners();
}

Future<void> PayLinkScreen::open() {
  // A copy in the coroutine's frame: after a wait the screen, and life_ with it, may be gone, so
  // the copy is what can still be asked.
  const LifeRef life = life_;
  if (deps_.paymentEvents) {
    events_ = deps_.paymentEvents->listen([this, life](const app::PaymentEventPtr& event) {
      // Follows the payment of this screen alone. Before the first confirmed press requestId_ is
      // empty and matches no event, and events without a request id are dropped.
      if (!life.alive() || !event || !event->requestId || event->requestId != requestId_) return;
      status_ = event->status;
      notifyListeners();
    });
  }
  // The page follows the coordinator and the block list.
  if (deps_.watchP2P) {
    stopWatchingP2P_ = deps_.watchP2P([this, life] {
      if (life.alive()) notifyListeners();
    });
  }
  if (deps_.watchBlocks) {
    stopWatchingBlocks_ = deps_.watchBlocks([this, life] {
      if (life.alive()) notifyListeners();
    });
  }
  // The wallet id is passed as a function because it is not known until loadWallet() has finished.
  history_.follow(
      deps_.historyChanges, life, [this] { unawaited(readWalletAgain()); }, [this] { notifyListeners(); },
      [this] { return walletId_; });
  // All four are started before the first is awaited, so a slow web site does not hold back the
  // wallet or the profile.
  Future<void> wallet = loadWallet();
  Future<void> payee = loadPayee();
  Future<void> domain = checkDomain();
  Future<void> signature = checkSignature();
  co_await wallet;
  co_await payee;
  co_await domain;
  co_await signature;
}

// ---- Loading ----

Future<void> PayLinkScreen::loadWallet() {
  const LifeRef life = life_;
  // Runs from open() and again from the watch below once a wallet becomes active; an empty id
  // means there is none yet.
  const std::string id = deps_.activeWalletId ? deps_.activeWalletId() : std::string();
  if (!id.empty()) {
    // An active wallet is known now, so the watch for one has done its work.
    if (stopWatchingWallet_) {
      stopWatchingWallet_();
      stopWatchingWallet_ = nullptr;
    }
    // Noted before the read starts, so that readSince() can tell what was heard before the read
    // from news that came in during it.
    const std::uint64_t heard = history_.heard();
    std::optional<app::WalletInfo> wallet;
    try {
      Future<std::optional<app::WalletInfo>> read = deps_.readWallet(id);
      wallet = co_await read;
    } catch (const std::exception& error) {
      // No wallet is held: paying stays disabled.
      if (!life.alive()) co_return;
      app::consoleLine(std::string("[PayLink] wallet not read: ") + error.what());
      co_return;
    }
    if (!life.alive()) co_return;
    // The id is kept even if the store has no such wallet. Name and figures are then empty, and
    // fromText() uses the fallback name.
    walletId_ = id;
    if (wallet) {
      walletName_ = wallet->name;
      balance_ = wallet->availableSats;
      onTheWay_ = wallet->pendingSats;
    } else {
      walletName_.reset();
      balance_.reset();
      onTheWay_.reset();
    }
    history_.readSince({id}, heard);
    notifyListeners();
    co_return;
  }
  // Waits for the first active wallet. The watch is set up once, and a later change of wallet does
  // not replace the one already held.
  if (!stopWatchingWallet_ && deps_.watchActiveWallet) {
    stopWatchingWallet_ = deps_.watchActiveWallet([this, life] {
      if (life.alive() && !walletId_) unawaited(loadWallet());
    });
  }
}

Future<void> PayLinkScreen::readWalletAgain() {
  const LifeRef life = life_;
  if (!walletId_ || !deps_.readWallet) co_return;
  // Compared again after the wait: if the screen holds another wallet by then, the figures just
  // read belong to the old one and are dropped. A wallet no longer found leaves the old figures
  // standing.
  const std::string id = *walletId_;
  const std::uint64_t heard = history_.heard();
  std::optional<app::WalletInfo> wallet;
  try {
    Future<std::optional<app::WalletInfo>> read = deps_.readWallet(id);
    wallet = co_await read;
  } catch (const std::exception& error) {
    // The figures stay, their balance not known.
    if (!life.alive()) co_return;
    app::consoleLine(std::string("[PayLink] wallet not read again: ") + error.what());
    co_return;
  }
  if (!life.alive() || walletId_ != id || !wallet) co_return;
  balance_ = wallet->availableSats;
  onTheWay_ = wallet->pendingSats;
  history_.readSince({id}, heard);
  notifyListeners();
}

Future<void> PayLinkScreen::loadPayee() {
  const LifeRef life = life_;
  // Without a peer id there is neither a contact nor a profile to look up.
  if (!link_.peerId()) {
    profileFound_ = true;
    notifyListeners();
    co_return;
  }
  if (deps_.contactOf) {
    std::optional<app::Contact> found;
    try {
      Future<std::optional<app::Contact>> reading = deps_.contactOf(*link_.peerId());
      found = co_await reading;
    } catch (const std::exception& error) {
      if (!life.alive()) co_return;
      // Goes on as if the payee were a stranger, so the profile is still fetched.
      app::consoleLine(std::string("[PayLink] contact not read: ") + error.what());
    }
    if (!life.alive()) co_return;
    if (found) {
      // Set before the profile is fetched, because fetchProfile() looks at contact_ to decide
      // whether the profile may name the payee.
      contact_ = found;
      // A contact without a name of its own is named by its peer id, in the
      // system's words (payeeNamed).
      displayName_ = found->ownName();
      picture_ = found->avatarData;
      addToContacts_ = false;
      notifyListeners();
    }
  }
  Future<void> fetching = fetchProfile();
  co_await fetching;
}

Future<void> PayLinkScreen::fetchProfile() {
  if (!link_.peerId()) co_return;
  const LifeRef life = life_;
  const std::string peerId = *link_.peerId();
  // An empty status means that the profile is being read, so a repeated fetch goes back to the
  // loading look first.
  if (profileStatus_) {
    profileStatus_.reset();
    notifyListeners();
  }
  app::ProfileFetchStatus status = app::ProfileFetchStatus::error;
  std::optional<app::UserProfile> profile;
  std::optional<crypto::Bytes> pictureBytes;
  try {
    // Thrown into the handler below, so a missing service counts as a failed fetch and leads to
    // the same retries.
    if (!deps_.fetchProfile) throw StateError("No profile sync service");
    // With the etags forgotten there is no earlier version to compare with, so the documents are
    // asked for anew.
    if (deps_.clearEtag) {
      deps_.clearEtag(peerId, "profile");
      deps_.clearEtag(peerId, "avatar");
    }
    Future<app::ProfileFetchResult> fetching = deps_.fetchProfile(peerId);
    app::ProfileFetchResult result = co_await fetching;
    if (!life.alive()) co_return;
    status = result.status;
    profile = std::move(result.profile);
    if (profile && (profile->avatarUrl || profile->avatarHash) && deps_.fetchAvatar) {
      Future<std::optional<crypto::Bytes>> avatar = deps_.fetchAvatar(peerId);
      pictureBytes = co_await avatar;
    }
  } catch (const std::exception& error) {
    // An avatar that fails ends here too. The profile already read still gives its name below,
    // while the error status brings a retry of both.
    status = app::ProfileFetchStatus::error;
    if (life.alive()) app::consoleLine(std::string("[PayLink] profile not read: ") + error.what());
  }
  if (!life.alive()) co_return;
  profileStatus_ = status;
  // Only the user names a contact: a profile changes a contact's picture,
  // never the name shown for them.
  if (profile && profile->displayName && !profile->displayName->empty() && !contact_) {
    displayName_ = *profile->displayName;
  }
  // Without new bytes the picture of the contact or of an earlier fetch stays.
  if (pictureBytes) picture_ = std::move(pictureBytes);
  if (profile) profileFound_ = true;
  bump();
  if (status == app::ProfileFetchStatus::error) retryProfileLater();
}

// Plans at most kMaxProfileRetries further fetches, one at a time: a running timer or a wait for
// the coordinator already stands for the next one. retries_ also indexes kRetryDelays, so that
// table needs an entry for each retry.
void PayLinkScreen::retryProfileLater() {
  if (retries_ >= kMaxProfileRetries || retryTimer_.isActive() || stopWaitingForP2P_) return;
  const Duration delay = kRetryDelays[retries_];
  ++retries_;
  if (p2pReady()) {
    startRetryTimer(delay);
    return;
  }
  if (!deps_.watchP2P) return;
  const LifeRef life = life_;
  // A fetch before the coordinator is ready would likely fail again, so the retry waits for it and
  // then starts after kRetryAfterReady instead of the planned delay.
  stopWaitingForP2P_ = deps_.watchP2P([this, life] {
    if (!life.alive() || !p2pReady()) return;
    // Removing the listener may destroy this closure: only locals after it.
    PayLinkScreen* self = this;
    self->stopWaitingForP2P();
    self->startRetryTimer(kRetryAfterReady);
  });
}

void PayLinkScreen::stopWaitingForP2P() {
  if (!stopWaitingForP2P_) return;
  // Taken out and cleared before the call, so the field already reads as not waiting while the
  // watch is being removed. A moved-from std::function is in no specified state, hence the
  // explicit nullptr.
  std::function<void()> stop = std::move(stopWaitingForP2P_);
  stopWaitingForP2P_ = nullptr;
  stop();
}

void PayLinkScreen::startRetryTimer(Duration delay) {
  const LifeRef life = life_;
  retryTimer_ = Timer::oneShot(delay, [this, life] {
    if (!life.alive()) return;
    // Emptied before the fetch, so that a further failure finds no active timer and can plan the
    // next retry.
    retryTimer_ = Timer();
    unawaited(fetchProfile());
  });
  // A pending retry counts as busy in profileBusy(), so the page has to be told.
  notifyListeners();
}

// signatureValid_ has three states: empty while the check runs, then true or false. Paying is
// blocked in the first and the last, and a check that throws counts as false. An unsigned link
// leaves it empty for good.
Future<void> PayLinkScreen::checkSignature() {
  if (!link_.signature()) co_return;
  const LifeRef life = life_;
  bool valid = false;
  try {
    Future<bool> checking = deps_.checkSignature ? deps_.checkSignature(link_) : makeReadyFuture(link_.signatureValid());
    valid = co_await checking;
  } catch (...) {
    valid = false;
  }
  if (!life.alive()) co_return;
  signatureValid_ = valid;
  bump();
}

Future<void> PayLinkScreen::checkDomain() {
  if (!link_.domain()) co_return;
  const LifeRef life = life_;
  if (domainCheck_) {
    domainCheck_.reset();
    notifyListeners();
  }
  // Starts as unreachable, so a check that throws leaves a result that blocks paying and offers
  // another try.
  app::DomainCheck result{app::DomainProblem::unreachable, std::nullopt};
  try {
    // The network the app runs on goes first; the link's own word for it serves only when no port
    // tells.
    const std::string network = deps_.network ? deps_.network() : link_.network();
    Future<app::DomainCheck> checking =
        deps_.checkDomain(*link_.domain(), network, link_.paymentKey(), link_.peerId());
    result = co_await checking;
  } catch (const std::exception& error) {
    // The check itself never fails; a port that does counts as unreachable.
    if (life.alive()) app::consoleLine(std::string("[PayLink] domain check: ") + error.what());
  }
  if (!life.alive()) co_return;
  domainCheck_ = result;
  bump();
}

// ---- Input ----

void PayLinkScreen::setAmount(std::optional<std::int64_t> sats) {
  entered_ = sats;
  notifyListeners();
}

void PayLinkScreen::setNote(std::string note) {
  note_ = pls::cutToCodePoints(std::move(note), kMaxNoteCodePoints);
  notifyListeners();
}

void PayLinkScreen::setAddToContacts(bool on) {
  // The choice is read after the payment, in saveContactNow(), so it is fixed while one runs.
  if (paying_) return;
  addToContacts_ = on;
  notifyListeners();
}

// Unknown values, and entries whose port is missing, do nothing.
void PayLinkScreen::chooseMenu(const std::string& value) {
  if (!link_.peerId()) return;
  if (value == "report" && deps_.report) deps_.report(*link_.peerId(), reportName());
  if (value == "block" && deps_.toggleBlock) deps_.toggleBlock(*link_.peerId(), reportName());
}

// ---- Derived values ----

std::optional<std::int64_t> PayLinkScreen::sats() const {
  // An amount in the link wins over what was typed, so setAmount() does not change what such a
  // link pays.
  if (link_.amountSats()) return link_.amountSats();
  return entered_;
}

bool PayLinkScreen::isSigned() const { return link_.signature() && signatureValid_ == std::optional<bool>(true); }

// For a signed link this is the opposite of isSigned(). For an unsigned link both are false: it is
// not called signed, yet it may be paid.
bool PayLinkScreen::signatureBlocks() const {
  return link_.signature() && signatureValid_ != std::optional<bool>(true);
}

// A signature still being checked does not hold the domain back, a false one does. So the domain
// can show as verified for a moment while signatureBlocks() still keeps the button off.
bool PayLinkScreen::domainVerified() const {
  return link_.domain() && signatureValid_ != std::optional<bool>(false) && domainCheck_ && domainCheck_->ok();
}

// Also true while the check runs, since an empty domainCheck_ is not verified.
bool PayLinkScreen::domainBlocks() const { return link_.domain() && !domainVerified(); }

std::string PayLinkScreen::payee() const { return payeeNamed().now(); }

// The order is the vouched domain, then the name of the contact or profile, then a shortened peer
// id or payment key.
SentRecipient PayLinkScreen::payeeNamed() const {
  if (domainVerified()) return *link_.domain();
  if (displayName_ && !displayName_->empty()) return *displayName_;
  // Without a name of its own the payee is named in the system's words,
  // written in the language in use whenever they are read.
  const std::optional<std::string> peerId = link_.peerId();
  const std::string keyEnds = pls::keyEnds(link_.paymentKey().value_or(""));
  // Captures copies and not the screen, so a card can go on asking for the name after the screen
  // is gone.
  return SentRecipient([formats = deps_.formats, peerId, keyEnds] {
    const l10n::Catalogue words = formats().words();
    if (peerId) return app::CounterpartyNames::shortPeer(words, *peerId);
    return l10n::AppLocalizations(words).payKeySentDetail(keyEnds);
  });
}

// Leaves out the domain that payee() prefers: reporting and blocking concern the person behind the
// peer id.
std::string PayLinkScreen::reportName() const {
  if (displayName_ && !displayName_->empty()) return *displayName_;
  return app::CounterpartyNames::shortPeer(formats().words(), link_.peerId().value_or(""));
}

// Covers the whole stretch from the first read to the last planned retry, including the wait for
// the coordinator.
bool PayLinkScreen::profileBusy() const {
  return (link_.peerId() && !profileStatus_) || retryTimer_.isActive() || stopWaitingForP2P_;
}

bool PayLinkScreen::p2pReady() const { return deps_.p2pReady && deps_.p2pReady(); }

// Asks for a peer id because a link without one goes over ViruDuz from the start. The signature
// must have been found valid, so an unsigned link with a key gets no such fallback.
bool PayLinkScreen::viruDuzFallback() const {
  return link_.peerId() && link_.paymentKey() && link_.signature() && signatureValid_ == std::optional<bool>(true) &&
         deps_.viruDuzRunning && deps_.viruDuzRunning();
}

PayeeFacts PayLinkScreen::facts() const {
  PayeeFacts f;
  f.name = payee();
  f.picture = shownPicture();
  f.inContacts = contact_.has_value();
  f.domain = link_.domain();
  f.domainCheck = domainCheck_;
  // Left empty for an unsigned link. signatureChecking tells that case from a signature whose
  // result is still to come.
  if (link_.signature()) f.signature = signatureValid_;
  f.signatureChecking = link_.signature() && !signatureValid_;
  if (link_.peerId()) f.profileStatus = profileStatus_;
  f.profileLoading = link_.peerId() && !profileStatus_;
  f.peerId = link_.peerId();
  f.paymentKey = link_.paymentKey();
  f.network = link_.network();
  return f;
}

// ---- What the page shows ----

std::string PayLinkScreen::networkWord() const { return l10n::networkText(formats().words(), link_.network()); }

bool PayLinkScreen::blocked() const {
  return link_.peerId() && deps_.isBlocked && deps_.isBlocked(*link_.peerId());
}

std::optional<crypto::Bytes> PayLinkScreen::shownPicture() const {
  // Hides the picture without dropping it, so it shows again once the person is unblocked.
  if (blocked()) return std::nullopt;
  return picture_;
}

std::string PayLinkScreen::avatarLetter() const { return link_.peerId() ? payeeLetter(payee()) : "#"; }

std::vector<PayeeMenuEntry> PayLinkScreen::menuEntries() const {
  std::vector<PayeeMenuEntry> entries;
  if (!link_.peerId()) return entries;
  const std::string name = reportName();
  if (deps_.canReport && deps_.canReport() && deps_.report) {
    entries.push_back({"report", l10n::AppLocalizations(formats().words()).reportPerson(name)});
  }
  if (deps_.blockLabel && deps_.toggleBlock) {
    std::string label = deps_.blockLabel(*link_.peerId(), name);
    // An empty label leaves the block entry out.
    if (!label.empty()) entries.push_back({"block", std::move(label)});
  }
  return entries;
}

// Runs from who the payee is to what the link says. A signed link from a stranger with a verified
// domain gives the company name, the remark that the name is their own choice, the short peer id,
// the signed mark and the network.
std::vector<std::string> PayLinkScreen::headerParts() const {
  const l10n::Catalogue words = formats().words();
  const l10n::AppLocalizations t(words);
  std::vector<std::string> parts;
  if (domainVerified() && domainCheck_->name) parts.push_back(*domainCheck_->name);
  if (contact_) parts.push_back(t.payLinkInContacts());
  // The name comes from the payee's own profile, so the peer id is put beside it as something they
  // did not choose as a name.
  if (link_.peerId() && !contact_ && displayName_ && !displayName_->empty()) {
    parts.push_back(t.payLinkNameClaimed());
    parts.push_back(app::CounterpartyNames::shortPeer(words, *link_.peerId()));
  }
  if (link_.walletId()) {
    parts.push_back(link_.walletLabel() ? t.payLinkIntoWallet(*link_.walletLabel()) : t.payLinkIntoChosen());
  }
  if (link_.requestRef()) parts.push_back(t.payLinkRequest(*link_.requestRef()));
  if (isSigned()) parts.push_back(t.payLinkSigned());
  parts.push_back(networkWord());
  return parts;
}

// A failed signature suppresses the domain notice, and a link with a domain suppresses the
// stranger warning. At most two notices result: a changed link from a stranger without a domain.
std::vector<NoticeSpec> PayLinkScreen::notices() const {
  const l10n::Catalogue words = formats().words();
  const l10n::AppLocalizations t(words);
  std::vector<NoticeSpec> shown;
  if (link_.signature() && signatureValid_ == std::optional<bool>(false)) {
    NoticeSpec n;
    n.key = "link-changed";
    n.tone = NoticeTone::error;
    n.icon = "shield-crossed";
    n.title = t.payLinkChanged();
    n.body = t.payLinkChangedBody();
    shown.push_back(std::move(n));
  }
  if (link_.domain() && signatureValid_ != std::optional<bool>(false)) {
    const std::string& domain = *link_.domain();
    NoticeSpec n;
    if (!domainCheck_) {
      n.key = "domain-checking";
      n.tone = NoticeTone::neutral;
      n.spinner = true;
      n.title = t.payLinkDomainChecking(domain);
    } else if (domainCheck_->ok()) {
      n.key = "domain-verified";
      n.tone = NoticeTone::primary;
      n.icon = "verified";
      n.title = t.payLinkDomainVerified(domain);
      if (domainCheck_->name) {
        n.body = t.payLinkDomainVerifiedBodyNamed(*domainCheck_->name, domain);
        n.highlights.push_back(*domainCheck_->name);
      } else {
        n.body = t.payLinkDomainVerifiedBody(domain);
      }
      n.highlights.push_back(domain);
    } else {
      n.key = "domain-refused";
      n.tone = NoticeTone::error;
      n.icon = "shield-crossed";
      n.title = t.payLinkDomainRefused(domain);
      n.body = domainProblemText(words, *domainCheck_->problem, domain, networkWord());
      // Asking again can help when the site was not reached; the other problems get no button.
      if (*domainCheck_->problem == app::DomainProblem::unreachable) n.button = t.commonTryAgain();
    }
    shown.push_back(std::move(n));
  }
  if (link_.peerId() && !contact_ && !link_.domain()) {
    NoticeSpec n;
    n.key = "payee-not-contact";
    n.tone = NoticeTone::tertiary;
    n.icon = "warning";
    n.title = t.payLinkNotInContacts();
    n.body = t.payLinkNotInContactsWarning();
    shown.push_back(std::move(n));
  }
  return shown;
}

std::optional<FixedAmountCard> PayLinkScreen::fixedAmountCard() const {
  if (!link_.amountSats()) return std::nullopt;
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  const std::int64_t amount = *link_.amountSats();
  FixedAmountCard card;
  card.asksFor = t.payLinkAsksFor(payee());
  // The amount is written in the unit that suits its size, and the line below repeats it in the
  // other one: sats are followed by BSV, BSV by sats.
  card.amount = app::Amounts::format(f, amount);
  const app::AmountUnit other =
      app::Amounts::unitFor(amount) == app::AmountUnit::sats ? app::AmountUnit::bsv : app::AmountUnit::sats;
  card.equals = t.celebrationEquals(app::Amounts::withUnit(f, amount, other));
  if (link_.memo()) card.memo = t.payLinkMemo(*link_.memo());
  return card;
}

std::string PayLinkScreen::fromText() const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  if (!walletId_) return t.payLinkNoWallet();
  // The wallet's name isolated, so that the sentence keeps the direction of
  // its language whatever script the name is written in.
  const std::string name = l10n::outsideIsolate(walletName_ ? *walletName_ : t.payKeyWalletFallback());
  const WalletHistoryState history = history_.of(*walletId_);
  // A balance not read yet of a history that is checked.
  const bool read = balance_ && balance_->fitsInt64();
  // The history is settled but the balance is missing or too large for 64 bits, so an ellipsis
  // stands in its place. In the other cases walletBalanceText() words it by the state of the
  // history.
  if (!read && ui::balanceKnown(history)) return t.walletWithAmount(name, "\u2026");
  const BalanceFigure figure = [&f](const BigInt& sats) {
    return app::Amounts::format(f, sats.tryToInt64().value_or(0));
  };
  return t.walletWithAmount(
      name, walletBalanceText(f, history, balance_.value_or(BigInt(0)), onTheWay_.value_or(BigInt(0)), figure));
}

bool PayLinkScreen::balanceKnown() const {
  // Without a wallet there is no balance to be in doubt about, so the answer is true.
  return !walletId_ || ui::balanceKnown(history_.of(*walletId_));
}

std::string PayLinkScreen::howText() const {
  const l10n::AppLocalizations t(formats().words());
  return link_.peerId() ? t.payLinkHowDirect(payee()) : t.payLinkHowViruDuz();
}

std::string PayLinkScreen::routeWord() const {
  const l10n::AppLocalizations t(formats().words());
  return link_.peerId() ? t.payLinkDirect() : t.payKeyViruDuz();
}

bool PayLinkScreen::showsAddContact() const { return link_.peerId() && !contact_; }

std::string PayLinkScreen::addContactText() const {
  return l10n::AppLocalizations(formats().words()).payLinkAddContact(payee());
}

PayButtonLook PayLinkScreen::payButton() const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  // A link without a peer id is paid over ViruDuz and need not wait for the peer-to-peer side.
  const bool waiting = link_.peerId() && !p2pReady();
  PayButtonLook look;
  if (paying_ || waiting) {
    look.spinner = true;
    if (paying_) {
      // The status comes from the payment's events, or from pay() itself when it turns to ViruDuz.
      look.text = status_ == app::PaymentStatus::offlineSending ? t.payLinkSendingMailbox() : t.payLinkPaying();
    } else {
      look.text = t.payLinkConnecting();
    }
    return look;
  }
  const std::optional<std::int64_t> amount = sats();
  look.text = amount ? t.payKeyPayAmount(app::Amounts::format(f, *amount)) : t.payKeyPay();
  // The same conditions that pay() checks. The balance is not among them: a press that asks for
  // too much is answered with an error text.
  look.enabled = amount.has_value() && walletId_.has_value() && !domainBlocks() && !signatureBlocks();
  return look;
}

// ---- Paying ----

Future<void> PayLinkScreen::pay(bool viaViruDuz) {
  const LifeRef life = life_;
  // asking_ covers the prompt and paying_ the time after it. Of the two ends just failed() clears
  // paying_, so a screen whose payment went through does not pay a second time.
  if (paying_ || asking_) co_return;
  const std::optional<std::int64_t> amount = sats();
  if (!amount || !walletId_) co_return;
  // A changed link, or one its web site does not vouch for, is never paid,
  // whoever asks (the button is off for them too).
  if (signatureBlocks() || domainBlocks()) co_return;
  const app::AmountJudgement judged =
      balance_ ? app::judgeAmount(history_.of(*walletId_), BigInt(*amount), *balance_, onTheWay_.value_or(BigInt(0)))
               : app::AmountJudgement();
  if (!judged.covered()) {
    // The figures of the press, written again in a new language's digits.
    error_.set([judged, wallet = walletName_](const l10n::Formats& f) {
      return amountJudgementText(f, judged, [wallet](const l10n::Formats& words) {
               const l10n::AppLocalizations t(words.words());
               return wallet ? t.moveNotEnough(*wallet) : t.payLinkNotEnough();
             }).value_or("");
    });
    notifyListeners();
    co_return;
  }
  // One press pays once: a second press while the prompt shows does nothing.
  asking_ = true;
  Future<bool> asked = confirmedToSend(deps_.confirmSend, *amount, "PayLink");
  const bool confirmed = co_await asked;
  if (!life.alive()) co_return;
  // Cleared before the answer is looked at, so a declined prompt leaves the button usable.
  asking_ = false;
  if (!confirmed) co_return;
  // The note is read after the prompt, while the amount is the one read before it and confirmed
  // there.
  const std::optional<std::string> note = link_.noteToSend(std::optional<std::string_view>(note_));
  // A new id for each confirmed press; late events of an earlier attempt no longer match and
  // cannot change the status.
  requestId_ = deps_.newRequestId();
  paying_ = true;
  error_.reset();
  status_ = app::PaymentStatus::requesting;
  notifyListeners();
  // A copy for the steps after the waits, so payment, fallback and judgement use the same wallet.
  const std::string walletId = *walletId_;
  if (!link_.peerId() || viaViruDuz) {
    Future<void> paid = payOverViruDuz(walletId, *amount, note);
    co_await paid;
    co_return;
  }
  app::PaymentOutcome outcome;
  // co_await may not stand in a catch handler, so the handler notes the failure and the card is
  // shown after it.
  bool thrown = false;
  try {
    if (!deps_.payDirect) throw StateError("No payment service");
    DirectPayment payment{*amount, note, *link_.peerId(), walletId, *requestId_, link_.walletId()};
    Future<app::PaymentOutcome> paying = deps_.payDirect(std::move(payment));
    outcome = co_await paying;
  } catch (const std::exception& error) {
    if (life.alive()) app::consoleLine(std::string("[PayLink] failed: ") + error.what());
    thrown = true;
  }
  if (!life.alive()) co_return;
  if (thrown) {
    std::function<std::string(const l10n::Catalogue&)> message = [](const l10n::Catalogue& words) {
      return l10n::AppLocalizations(words).errorPaymentFailed();
    };
    Future<void> shown = failed(std::move(message), false, false, false);
    co_await shown;
    co_return;
  }
  // Sent, completed and left in the mailbox count as paid. Any other status goes on to the
  // fallback or the failed card.
  switch (outcome.status) {
    case app::PaymentStatus::sent: {
      Future<void> finished = done(*amount, SentRoute::confirming, outcome.txid);
      co_await finished;
      co_return;
    }
    case app::PaymentStatus::completed: {
      Future<void> finished = done(*amount, SentRoute::direct, outcome.txid);
      co_await finished;
      co_return;
    }
    case app::PaymentStatus::offlineSent: {
      Future<void> finished = done(
          *amount, outcome.reachedOnlyThroughRelay() ? SentRoute::mailboxRelayOnly : SentRoute::mailbox, outcome.txid);
      co_await finished;
      co_return;
    }
    default: break;
  }
  // Runs without a second prompt, for the amount already confirmed, and keeps the same request id.
  if (outcome.payeeHasNoWay() && viruDuzFallback()) {
    app::consoleLine("[PayLink] Payee not reached and no offline key; paying their BRC-100 key over ViruDuz");
    status_ = app::PaymentStatus::offlineSending;
    notifyListeners();
    Future<void> paid = payOverViruDuz(walletId, *amount, note);
    co_await paid;
    co_return;
  }
  if (outcome.status == app::PaymentStatus::failed) {
    app::consoleLine("[PayLink] failed (" + outcome.stage.value_or("") + "): " + outcome.error.value_or(""));
  }
  // The reasons are worked out once, now, from the wallet's history; the closure words them again
  // in the language in use.
  const std::vector<app::ErrorCode> problems = app::judgedAnswers(history_.of(walletId), outcome.problems());
  std::function<std::string(const l10n::Catalogue&)> message = [problems](const l10n::Catalogue& words) {
    return l10n::paymentProblemText(words, problems);
  };
  Future<void> shown = failed(std::move(message), outcome.mayHaveArrived(), outcome.canPayAnotherWay(), false);
  co_await shown;
}

Future<void> PayLinkScreen::payOverViruDuz(std::string walletId, std::int64_t amount,
                                           std::optional<std::string> note) {
  const LifeRef life = life_;
  std::optional<std::string> txid;
  // Kept past the handler, both because co_await is not allowed inside it and because the log and
  // the message need it.
  std::exception_ptr failure;
  try {
    // Asked at the moment of paying, since links without a peer id and retries come here without
    // passing viruDuzFallback().
    if (!deps_.viruDuzRunning || !deps_.viruDuzRunning() || !deps_.payViruDuz) {
      throw app::ViruDuzFailure("ViruDuz is not running", app::ErrorCode::viruDuzNotRunning);
    }
    if (!link_.paymentKey()) throw ArgumentError("The link names no payment key");
    Future<std::optional<std::string>> paying = deps_.payViruDuz(amount, std::move(note), *link_.paymentKey(), walletId);
    txid = co_await paying;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  if (failure) {
    app::consoleLine("[PayLink] ViruDuz failed: " + qm::errorText(failure));
    std::function<std::string(const l10n::Catalogue&)> message =
        [said = app::judgedFailure(history_.of(walletId), failure)](const l10n::Catalogue& words) {
          return l10n::errorText(words, said, l10n::AppLocalizations(words).errorPaymentFailed());
        };
    // The last argument marks the attempt as ViruDuz, so the card does not offer ViruDuz as
    // another way and a retry uses it again.
    Future<void> shown = failed(std::move(message), false, false, true);
    co_await shown;
    co_return;
  }
  Future<void> finished = done(amount, SentRoute::viruDuz, std::move(txid));
  co_await finished;
}

Future<void> PayLinkScreen::done(std::int64_t amount, SentRoute route, std::optional<std::string> txid) {
  const LifeRef life = life_;
  // The contact is saved before the card shows. saveContactNow() swallows its own failures, so the
  // card of a payment made appears either way.
  Future<void> saving = saveContactNow();
  co_await saving;
  if (!life.alive() || !deps_.showSent) co_return;
  Future<void> card = deps_.showSent(route, amount, payeeNamed(), std::move(txid));
  co_await card;
}

Future<void> PayLinkScreen::saveContactNow() {
  // Saves only a stranger with a peer id whom the user chose to add.
  if (!addToContacts_ || contact_ || !link_.peerId() || !deps_.saveContact) co_return;
  const LifeRef life = life_;
  const std::string peerId = *link_.peerId();
  try {
    app::Contact contact;
    // A nameless payee gets the short peer id in the language of this moment, and it is stored as
    // plain text.
    contact.name = displayName_ && !displayName_->empty()
                       ? *displayName_
                       : app::CounterpartyNames::shortPeer(formats().words(), peerId);
    contact.peerId = peerId;
    contact.displayName = displayName_;
    contact.avatarData = picture_;
    // Left empty if no profile was read, so the contact does not claim a sync that did not happen.
    if (profileFound_) contact.lastProfileSync = now();
    // Computed from the very bytes saved above, so that hash and picture belong together.
    if (picture_) contact.cachedAvatarHash = app::ProfileSyncService::computeHash(*picture_);
    Future<void> saving = deps_.saveContact(std::move(contact));
    co_await saving;
    if (!life.alive()) co_return;
    if (deps_.trackContact) deps_.trackContact(peerId);
  } catch (const std::exception& error) {
    // The payment stands; the contact is simply not saved.
    app::consoleLine(std::string("[PayLink] contact not saved: ") + error.what());
  }
}

Future<void> PayLinkScreen::failed(std::function<std::string(const l10n::Catalogue&)> message, bool mayHaveArrived,
                                   bool nothingLeftWallet, bool wasViruDuz) {
  const LifeRef life = life_;
  // Cleared before the card shows, since a retry goes through pay(), which returns at once while
  // paying_ is set.
  paying_ = false;
  const CardText said = [message = std::move(message)](const l10n::Formats& f) { return message(f.words()); };
  error_.set(said);
  notifyListeners();
  if (!deps_.showFailed) co_return;
  // The card is handed how to say it, so it names it in the language in use
  // while it shows.
  FailedCardRequest request;
  request.message = said;
  request.to = payeeNamed();
  request.mayHaveArrived = mayHaveArrived;
  request.nothingLeftWallet = nothingLeftWallet;
  // Offered after a direct attempt, and only if the link and the service allow ViruDuz.
  if (!wasViruDuz && viruDuzFallback()) {
    request.alternative = [](const l10n::Formats& f) {
      return l10n::AppLocalizations(f.words()).sendViruDuzAlternative();
    };
  }
  Future<FailedChoice> shown = deps_.showFailed(std::move(request));
  const FailedChoice choice = co_await shown;
  if (!life.alive()) co_return;
  switch (choice) {
    case FailedChoice::close: break;
    case FailedChoice::retry: {
      // A retry is a full new press: facts and balance are checked again, the prompt shows again
      // and the request id is new.
      Future<void> again = pay(wasViruDuz);
      co_await again;
      break;
    }
    case FailedChoice::alternative: {
      Future<void> again = pay(true);
      co_await again;
      break;
    }
  }
}

}  // namespace qm::ui
