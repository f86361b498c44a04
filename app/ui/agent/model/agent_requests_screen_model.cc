/*
 * Keeps the state behind the agent requests screen and turns it into texts for the view: approvals
 * and drafts that wait for the owner, and the payment requests. Listeners and a one-second timer,
 * set up by `start()` and taken down by `end()`, reload the lists or ask for a redraw through
 * `changed()`. The loads and commands are coroutines that hold a life reference and check it after
 * a wait before they touch the model. The derived texts are computed on demand; tiles, cards and
 * table rows are cached, partly by the address of a list element, so replacing a list must also
 * drop its cache.
 */
#include "app/ui/agent/model/agent_requests_screen_model.h"

#include "app/ui/agent/model/agent_approval_sheet_model.h"

#include <algorithm>
#include <limits>

#include "app/agent/agent_draft_failure.h"
#include "app/agent/agent_drafts.h"
#include "app/agent/agent_text.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/services/amounts.h"
#include "app/services/payment_requests.h"
#include "platform/async/event_loop.h"

namespace qm::ui {

using agent_widgets::PillTone;

using app::PaymentRequest;
using app::PaymentRequestStatus;
using app::agent::BoardItem;
using Kind = app::agent::BoardItem::Kind;

namespace agent_requests_screen_model {

// Empty parts are skipped together with their separator: "", "a" and "b" joined by " · " give "a ·
// b". Callers rely on this to pass an empty string for a missing reason.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::string sats(const l10n::Formats& f, std::int64_t n) {
  return app::Amounts::withUnit(f, n, app::AmountUnit::sats);
}

}  // namespace agent_requests_screen_model

namespace m = agent_requests_screen_model;

// Nothing is loaded or listened to until `start()`.
AgentRequestsScreenModel::AgentRequestsScreenModel(AgentRequestsDeps deps) : deps_(std::move(deps)) {}

AgentRequestsScreenModel::~AgentRequestsScreenModel() { end(); }

// Without an injected clock this needs a current event loop on the calling thread and throws if
// there is none. The result is local time, as day words such as "today" depend on it.
DateTime AgentRequestsScreenModel::now() const {
  if (deps_.now) return deps_.now();
  return EventLoop::currentOrThrow().wallNow().toLocal();
}

void AgentRequestsScreenModel::changed() {
  ++redraws_;
  if (onChanged) onChanged();
}

// A second call does nothing, so listeners are not added twice. The requests are not loaded
// directly here: `refresh()` ends by loading them, after it has matched the wallets' transactions.
void AgentRequestsScreenModel::start() {
  if (started_) return;
  started_ = true;
  (void)loadDrafts();
  // The listeners and the timer capture `this` without a life check of their own in the callback,
  // so `end()` must remove them before the model goes.
  draftsListener_ = app::agent::AgentDrafts::changes().addListener([this] { (void)loadDrafts(); });
  requestsListener_ = app::PaymentRequests::changes().addListener([this] { (void)loadRequests(); });
  (void)refresh();
  if (deps_.tracker) trackerListener_ = deps_.tracker->addListener([this] { (void)refresh(); });
  // Approvals are read afresh from the service at each drawing, so a change there needs only a
  // redraw and no load.
  if (deps_.approvals) approvalsListener_ = deps_.approvals->addListener([this] { changed(); });
  if (deps_.access) accessListener_ = deps_.access->addListener([this] { changed(); });
  tick_ = Timer::periodic(Duration::seconds(1), [this] { tick(); });
}

// May be called more than once: the destructor calls it again after an explicit end. A model that
// was not started has no listeners to remove and leaves early.
void AgentRequestsScreenModel::end() {
  if (!life_.alive()) return;
  // Ended before anything else, so a load or command that resumes later sees a dead life and
  // leaves the members alone.
  life_.end();
  tick_.cancel();
  if (!started_) return;
  app::agent::AgentDrafts::changes().removeListener(draftsListener_);
  app::PaymentRequests::changes().removeListener(requestsListener_);
  if (deps_.tracker && trackerListener_) deps_.tracker->removeListener(trackerListener_);
  if (deps_.approvals && approvalsListener_) deps_.approvals->removeListener(approvalsListener_);
  if (deps_.access && accessListener_) deps_.access->removeListener(accessListener_);
}

// The countdown on a waiting approval changes each second; with none waiting the redraw is
// skipped.
void AgentRequestsScreenModel::tick() {
  if (!life_.alive() || !deps_.approvals) return;
  const auto pending = deps_.approvals->pending();
  if (app::agent::waitingApprovalCount(pending) > 0) changed();
}

// The life reference is a local of the coroutine and stays usable after the model is destroyed,
// which the members do not. A failed load also leaves `draftsLoaded_` as it was, so a first load
// that fails keeps the screen on its loading face.
Future<void> AgentRequestsScreenModel::loadDrafts() {
  const LifeRef life = life_.ref();
  std::vector<app::AgentDraft> drafts;
  try {
    Future<std::vector<app::AgentDraft>> loading = deps_.loadDrafts();
    drafts = co_await loading;
  } catch (...) {
    co_return;  // the configuration database is not open: keep what is shown
  }
  if (!life.alive()) co_return;
  drafts_ = std::move(drafts);
  // Draft cards are cached by the address of the draft in `drafts_`. The new vector may hold
  // different drafts at old addresses, so the cache must go in the same step.
  cardCache_.clear();
  draftsLoaded_ = true;
  changed();
}

// Follows the same steps as `loadDrafts()`: wait, check the life, replace the list, drop what was
// cached by address, redraw.
Future<void> AgentRequestsScreenModel::loadRequests() {
  const LifeRef life = life_.ref();
  std::vector<PaymentRequest> requests;
  try {
    Future<std::vector<PaymentRequest>> loading = deps_.loadRequests();
    requests = co_await loading;
  } catch (...) {
    co_return;
  }
  if (!life.alive()) co_return;
  requests_ = std::move(requests);
  // Rows are keyed by pointers into the vector just replaced; a row kept past this point could be
  // shown for another request.
  dropRowCache();
  requestsLoaded_ = true;
  changed();
}

// Reads the wallets one after another, passes each one's transactions to `refreshRequests` and
// reloads the requests at the end. The reload runs even when a wallet fails, so the stored
// requests can appear without wallet data.
Future<void> AgentRequestsScreenModel::refresh() {
  const LifeRef life = life_.ref();
  try {
    Future<std::vector<app::WalletInfo>> listing = deps_.wallets();
    const std::vector<app::WalletInfo> wallets = co_await listing;
    if (!life.alive()) co_return;
    std::vector<app::TransactionInfo> all;
    // Two name maps are at work. `walletNames_` gains each name as it is read, so rows can use it
    // early; `names` replaces it after a complete pass, which is when a wallet no longer listed
    // loses its name.
    std::map<std::string, std::string> names;
    for (const auto& wallet : wallets) {
      Future<std::vector<app::TransactionInfo>> reading = deps_.transactions(wallet.walletId);
      std::vector<app::TransactionInfo> txs = co_await reading;
      if (!life.alive()) co_return;
      // Copied here because `txs` is moved into `refreshRequests` below; the other way round,
      // nothing would be left to gather.
      all.insert(all.end(), txs.begin(), txs.end());
      names[wallet.walletId] = wallet.name;
      walletNames_[wallet.walletId] = wallet.name;
      // Row texts can contain wallet names ("paid into"), so a row built before this name was
      // known must be built again.
      dropRowCache();
      Future<void> matching = deps_.refreshRequests(std::move(txs));
      co_await matching;
      if (!life.alive()) co_return;
    }
    // Swapped in only after the last wallet, so a pass that fails midway leaves the earlier,
    // complete transactions in use.
    transactions_ = std::move(all);
    walletNames_ = std::move(names);
    dropRowCache();
  } catch (...) {
    // Not shown: the screen keeps its transactions, and the names gathered
    // so far stay.
  }
  if (!life.alive()) co_return;
  co_await loadRequests();
}

// ---- commands ----------------------------------------------------------------

void AgentRequestsScreenModel::setTab(app::agent::RequestTab tab) {
  // The cached table remembers which tab and which show-all setting it was built for, so neither
  // this nor `toggleShowAll()` has to drop it.
  tab_ = tab;
  changed();
}

void AgentRequestsScreenModel::toggleShowAll() {
  showAll_ = !showAll_;
  changed();
}

void AgentRequestsScreenModel::setListFilter(app::agent::ListFilter filter) {
  listFilter_ = filter;
  changed();
}

// The id is not checked here. If it matches no item, `openedItem()` finds nothing and `face()`
// stays on the board.
void AgentRequestsScreenModel::open(std::string id) {
  openItem_ = std::move(id);
  changed();
}

void AgentRequestsScreenModel::back() {
  openItem_.reset();
  changed();
}

// Searches only what is pending now, so an approval that has left that list gives null. The shared
// pointer keeps a found one alive for the caller.
std::shared_ptr<app::agent::AgentApprovalRequest> AgentRequestsScreenModel::approvalById(const std::string& id) const {
  if (!deps_.approvals) return nullptr;
  for (const auto& request : deps_.approvals->pending()) {
    if (request && app::agent::approvalItemId(request.get()) == id) return request;
  }
  return nullptr;
}

// The pointer leads into `drafts_` and is good only until the next load replaces the list. A
// coroutine must copy the draft before it waits.
const app::AgentDraft* AgentRequestsScreenModel::draftById(const std::string& draftId) const {
  for (const auto& draft : drafts_) {
    if (draft.draftId == draftId) return &draft;
  }
  return nullptr;
}

// An approval that is no longer pending gets no answer, but the screen is still redrawn so that a
// stale card goes.
void AgentRequestsScreenModel::answer(const std::string& approvalId, app::agent::AgentApprovalAnswer answer) {
  if (auto request = approvalById(approvalId)) request->answer(answer);
  changed();
}

// The confirmation is `deps_.confirmSend`, the same one a draft's send uses. The screen is redrawn
// only after an approval that went through, and only if the model still lives.
Future<void> AgentRequestsScreenModel::approve(std::string approvalId) {
  const LifeRef life = life_.ref();
  Future<bool> approving = confirmThenApprove(approvalById(approvalId), deps_.confirmSend);
  const bool approved = co_await approving;
  if (approved && life.alive()) changed();
}

// Sends a draft in four steps: refuse a second press, check that the draft can be paid, ask the
// owner to confirm, then send with the draft marked as busy. Each wait may outlive the model, so
// the life is checked after each one before members are used.
Future<void> AgentRequestsScreenModel::send(std::string draftId) {
  const LifeRef life = life_.ref();
  // A press while this draft's send runs pays nothing.
  if (sending_.count(draftId) != 0) co_return;
  const app::AgentDraft* found = draftById(draftId);
  if (!found) co_return;
  // A copy, because `drafts_` may be reloaded during the waits below, leaving `found` dangling.
  // The confirmed amount and the success notice both come from this copy.
  const app::AgentDraft shown = *found;
  // A draft its wallet cannot pay is refused before the owner is asked for
  // the password, and the refusal answers the press at once, ahead of any
  // notice that waits.
  if (deps_.checkDraft) {
    std::exception_ptr refused;
    try {
      Future<void> checking = deps_.checkDraft(draftId);
      co_await checking;
    } catch (...) {
      // Kept rather than reported here, so that the life check comes first for success and failure
      // alike.
      refused = std::current_exception();
    }
    if (!life.alive()) co_return;
    if (refused) {
      const l10n::AppLocalizations t(formats().words());
      if (deps_.errorSnack) deps_.snacks.showFirst(deps_.errorSnack(refused, t.failedSendDraft()));
      co_return;
    }
  }
  // The owner confirms the amount that was on the screen. A prompt that fails counts as a refusal,
  // and nothing is sent.
  Future<bool> asking = deps_.confirmSend(shown.amountSats);
  bool confirmed = false;
  try {
    confirmed = co_await asking;
  } catch (...) {
    confirmed = false;
  }
  if (!confirmed || !life.alive()) co_return;
  // Checked again because the mark is set only after the confirmation: two presses can both pass
  // the first check while a prompt is open. There is no wait between this check and the insert, so
  // only one of them goes on.
  if (sending_.count(draftId) != 0) co_return;
  sending_.insert(draftId);
  changed();
  // Taken before the wait: the notice uses the language in force when the sending began.
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  std::optional<SnackMessage> message;
  try {
    Future<app::AgentDraft> sendingDraft = deps_.sendDraft(draftId);
    const app::AgentDraft result = co_await sendingDraft;
    if (life.alive()) {
      SnackMessage m;
      // A send that returns normally may still have failed; the draft's own status decides, and
      // the failure text is made from the returned draft, not from the earlier copy.
      if (result.draftStatus() == app::AgentDraftStatus::sent) {
        m.text = t.agentRequestsSentDraft(m::sats(f, shown.amountSats), app::agent::agentDraftPayee(f, shown));
        m.tone = SnackTone::Success;
      } else {
        m.text = t.agentRequestsDraftFailed(app::agent::agentDraftFailure(f.words(), result));
        m.tone = SnackTone::Failure;
      }
      message = std::move(m);
    }
  } catch (...) {
    if (life.alive() && deps_.errorSnack) message = deps_.errorSnack(std::current_exception(), t.failedSendDraft());
  }
  // Past this point members are used again. Without the check, a model closed during the send
  // would be touched after its destruction.
  if (!life.alive()) co_return;
  // The answer to the owner's press, not kept behind an earlier notice.
  if (message) deps_.snacks.showFirst(std::move(*message));
  // Reached after success and after failure alike, so a draft that failed can be sent again.
  sending_.erase(draftId);
  changed();
}

// A draft being sent cannot be declined, the same rule that disables the button in
// `draftDetail()`. Success shows no notice and does not redraw from here; the list changes when
// `loadDrafts()` next replaces it.
Future<void> AgentRequestsScreenModel::decline(std::string draftId) {
  const LifeRef life = life_.ref();
  if (sending_.count(draftId) != 0) co_return;
  // Taken before the wait so that the error text below does not have to go through the model for
  // it.
  const l10n::Formats f = formats();
  try {
    Future<app::AgentDraft> declining = deps_.declineDraft(draftId);
    co_await declining;
  } catch (...) {
    // Shown rather than lost: the draft stays as it was.
    if (life.alive()) {
      SnackMessage m;
      m.text = l10n::errorText(f.words(), std::current_exception());
      m.tone = SnackTone::Failure;
      deps_.snacks.show(std::move(m));
    }
  }
}

void AgentRequestsScreenModel::copyLink(const PaymentRequest& request) {
  if (deps_.copy) deps_.copy(request.link);
  SnackMessage m;
  m.text = l10n::AppLocalizations(formats().words()).agentRequestsLinkCopied();
  m.duration = Duration::seconds(2);
  deps_.snacks.show(std::move(m));
}

// Takes the request by value: a reference into `requests_` would dangle if the list were reloaded
// before the cancelling ends.
Future<void> AgentRequestsScreenModel::cancelConfirmed(PaymentRequest request) {
  const LifeRef life = life_.ref();
  try {
    Future<void> cancelling = deps_.cancelRequest(std::move(request));
    co_await cancelling;
  } catch (...) {
    // The configuration database is not open: nothing changes.
  }
  (void)life;
}

// With several payments the last in the list is opened: for "a" and "b" that is "b".
void AgentRequestsScreenModel::openPayment(const PaymentRequest& request) {
  if (request.paidTxids.empty() || !deps_.openTransaction) return;
  deps_.openTransaction(request.paidTxids.back(), request.walletId);
}

// Looks the opened item up again at the moment of the press. If it has left the lists since the
// screen was drawn, the press does nothing.
void AgentRequestsScreenModel::act(DetailAction action) {
  const auto item = openedItem();
  if (!item) return;
  using Answer = app::agent::AgentApprovalAnswer;
  switch (action) {
    case DetailAction::approve:
      (void)approve(item->id());
      break;
    case DetailAction::decline:
      answer(item->id(), Answer::no);
      break;
    case DetailAction::declineAndPause:
      answer(item->id(), Answer::noAndPause);
      break;
    case DetailAction::send:
      // `send()` and `decline()` take the id by value, so the coroutine owns its copy and does not
      // depend on the item, which ends with this call.
      if (item->draft()) (void)send(item->draft()->draftId);
      break;
    case DetailAction::declineDraft:
      if (item->draft()) (void)decline(item->draft()->draftId);
      break;
    case DetailAction::copyLink:
      if (item->request()) copyLink(*item->request());
      break;
    case DetailAction::cancelRequest:
      break;  // the view asks first, then calls cancelConfirmed
    case DetailAction::viewPayment:
      if (item->request()) openPayment(*item->request());
      break;
  }
}

// ---- derived -----------------------------------------------------------------

AgentRequestsScreenModel::Face AgentRequestsScreenModel::face() const {
  // Both first loads must have succeeded before anything else is shown. Emptiness is judged on the
  // whole lists, not on the current tab or window, so a tab without rows still shows the board.
  if (!draftsLoaded_ || !requestsLoaded_) return Face::loading;
  if (needsYou().empty() && requests_.empty()) return Face::empty;
  return openedItem() ? Face::split : Face::board;
}

bool AgentRequestsScreenModel::noAgents() const {
  // Missing access facts count as having no agents.
  return !deps_.accessFacts || deps_.accessFacts().agents == 0;
}

// Built anew at each call from the approvals pending now and the loaded drafts. The items refer to
// drafts in `drafts_`, so they must not be kept across a reload.
std::vector<BoardItem> AgentRequestsScreenModel::needsYou() const {
  std::vector<std::shared_ptr<app::agent::AgentApprovalRequest>> pending;
  if (deps_.approvals) pending = deps_.approvals->pending();
  return app::agent::needsYouItems(pending, drafts_);
}

std::optional<BoardItem> AgentRequestsScreenModel::openedItem() const {
  if (!openItem_) return std::nullopt;
  // The approvals of the needs-you items are shared: the items stay valid
  // while this model's lists do.
  return app::agent::findItem(*openItem_, needsYou(), requests_);
}

std::string AgentRequestsScreenModel::heading() const {
  return l10n::AppLocalizations(formats().words()).agentRequestsHeading();
}

std::string AgentRequestsScreenModel::intro() const {
  return l10n::AppLocalizations(formats().words()).agentRequestsIntro();
}

std::string AgentRequestsScreenModel::accessPill() const {
  const l10n::AppLocalizations t(formats().words());
  const AgentAccessFacts facts = deps_.accessFacts ? deps_.accessFacts() : AgentAccessFacts{};
  // Paused is tested before enabled, so access that is both reads as paused. `accessTone()` uses
  // the same order, which keeps the text and its colour in step.
  if (facts.paused) return t.agentRequestsAgentsPaused();
  if (facts.enabled) return t.agentRequestsAccessOn(facts.agents);
  return t.agentRequestsAccessOff();
}

PillTone AgentRequestsScreenModel::accessTone() const {
  const AgentAccessFacts facts = deps_.accessFacts ? deps_.accessFacts() : AgentAccessFacts{};
  if (facts.paused) return PillTone::bad;
  return facts.enabled ? PillTone::good : PillTone::quiet;
}

// The figures are computed at each call, since the clock moves the received window; only the
// formatted texts are cached. The key is the figures themselves, so a reloaded list with equal
// figures still reuses them.
std::vector<SummaryTileTexts> AgentRequestsScreenModel::tiles() const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  const auto items = needsYou();
  std::int64_t approvals = 0;
  std::int64_t drafts = 0;
  // Needs-you items are made from approvals and drafts alone, so whatever is not an approval
  // counts as a draft.
  for (const auto& item : items) (item.kind() == Kind::approval ? approvals : drafts) += 1;
  const auto summary = app::agent::RequestSummary::of(approvals, drafts, now(), requests_);
  // Both halves are needed: the locale that formats numbers and the locale of the words can
  // differ, and a change in either makes the texts stale.
  const std::string language = f.formattingLocale() + "/" + std::string(f.words().localeName());
  CachedTiles key{approvals,           drafts,  summary.openRequests, summary.stillAskedSats, summary.receivedSats,
                  summary.paidRequests, language, {}};
  if (tilesCache_ && tilesCache_->approvals == key.approvals && tilesCache_->drafts == key.drafts &&
      tilesCache_->openRequests == key.openRequests && tilesCache_->stillAskedSats == key.stillAskedSats &&
      tilesCache_->receivedSats == key.receivedSats && tilesCache_->paidRequests == key.paidRequests &&
      tilesCache_->language == key.language) {
    return tilesCache_->tiles;
  }
  // A kind with nothing waiting is left out of the line. With 3 approvals and 20 drafts the tile
  // shows 23 and both counts beneath it; with neither it says that there is nothing to decide.
  std::vector<std::string> waits;
  if (approvals > 0) waits.push_back(t.agentRequestsApprovalsCount(approvals));
  if (drafts > 0) waits.push_back(t.agentRequestsDraftsCount(drafts));
  key.tiles = {
      {t.agentRequestsNeedsYou(), f.integer(approvals + drafts),
       waits.empty() ? t.agentRequestsNothingToDecide() : m::joined(waits, " · "), approvals + drafts > 0},
      {t.agentRequestsOpenRequests(), f.integer(summary.openRequests),
       t.agentRequestsStillAsked(m::sats(f, summary.stillAskedSats)), false},
      {t.agentRequestsReceived7Days(), f.integer(summary.receivedSats), t.agentRequestsReceivedFrom(summary.paidRequests),
       false},
  };
  tilesCache_ = std::move(key);
  return tilesCache_->tiles;
}

// Uses two caches with different rules. A draft's card is found by the draft's address and holds
// until the day changes or its busy state does. An approval's card is found by address plus a weak
// reference, and its countdown is written afresh each time.
std::vector<NeedsYouCard> AgentRequestsScreenModel::needsYouCards() const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  const DateTime at = now();
  const std::string language = f.formattingLocale() + "/" + std::string(f.words().localeName());
  if (language != cardCacheLanguage_) {
    cardCache_.clear();
    approvalCardCache_.clear();
    cardCacheLanguage_ = language;
  }
  const auto items = needsYou();
  // Approvals no longer waiting leave the cache.
  std::erase_if(approvalCardCache_, [](const auto& entry) { return entry.second.approval.expired(); });
  std::vector<NeedsYouCard> cards;
  cards.reserve(items.size());
  for (const auto& item : items) {
    if (const auto& a = item.approval()) {
      auto found = approvalCardCache_.find(a.get());
      // A live weak reference is the same approval, never a new one at a
      // freed one's address.
      if (found != approvalCardCache_.end() && found->second.approval.lock() == a) {
        cards.push_back(found->second.card);
        // The remaining time is the only text on the card that depends on the clock, so the copy
        // gets a new note and the rest is reused.
        cards.back().note = t.agentRequestsAnswerWithin(f.countdown(a->expiresAt - at));
        continue;
      }
    }
    NeedsYouCard card;
    card.id = item.id();
    card.kind = item.kind();
    card.secondary = t.agentRequestsDecline();
    if (const auto& a = item.approval()) {
      card.line = t.agentRequestsWantsToPay(a->clientName, app::agent::agentPayeeName(f, a->payee));
      card.detail = m::joined({t.agentRequestsReasonQuoted(a->agentReason), app::agent::spendRuleText(f, a->why)}, " · ");
      card.note = t.agentRequestsAnswerWithin(f.countdown(a->expiresAt - at));
      card.amount = f.integer(a->amountSats);
      card.unit = t.agentRequestsUnit(a->amountSats);
      card.primary = t.agentRequestsApprovePay();
      // Stored before the card is moved into the result below.
      approvalCardCache_.insert_or_assign(a.get(), CachedApprovalCard{a, card});
    } else if (const auto* d = item.draft()) {
      const bool busy = sending_.count(d->draftId) != 0;
      auto found = cardCache_.find(d);
      // A card is good up to and including `validUntil`. The busy flag is compared too, because it
      // changes the button's text and whether it is enabled.
      if (found != cardCache_.end() && found->second.busy == busy && !found->second.validUntil.isBefore(at)) {
        cards.push_back(found->second.card);
        continue;
      }
      card.line = t.agentRequestsDraftFrom(d->clientName, app::agent::agentDraftPayee(f, *d));
      card.detail = m::joined({d->agentReason ? t.agentRequestsReasonQuoted(*d->agentReason) : std::string(),
                               t.agentRequestsYouSendNoLimits()},
                              " · ");
      card.note = t.agentRequestsPreparedWaits(agent_widgets::agentWhen(f, d->createdAt, at),
                                               agent_widgets::agentWhen(f, d->expiresAt, at));
      card.amount = f.integer(d->amountSats);
      card.unit = t.agentRequestsUnit(d->amountSats);
      card.primary = busy ? t.agentRequestsSending() : t.agentRequestsReviewSend();
      card.enabled = !busy;
      const DateTime local = at.toLocal();
      // The same next-midnight step as in `rowValidUntil()`, which explains the 26 hours.
      const DateTime later = DateTime::local(local.year(), local.month(), local.day()) + Duration::hours(26);
      cardCache_.insert_or_assign(
          d, CachedCard{card, busy, DateTime::local(later.year(), later.month(), later.day()) - Duration::microseconds(1)});
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

std::vector<const PaymentRequest*> AgentRequestsScreenModel::tableRequests() const {
  return app::agent::RequestBoard::filter(requests_, tab_, now(), showAll_);
}

DateTime AgentRequestsScreenModel::rowValidUntil(const PaymentRequest& request, DateTime at) {
  // The next local midnight: "today" and "yesterday" move on.
  const DateTime local = at.toLocal();
  const DateTime startOfDay = DateTime::local(local.year(), local.month(), local.day());
  // 26 hours from midnight land inside the next day even if the clocks change and the day lasts 23
  // or 25 hours. Cutting that to its midnight and taking off one microsecond gives the last
  // instant of today: from 15 June 00:00 to 16 June 02:00, then back to 15 June 23:59:59.999999.
  const DateTime later = startOfDay + Duration::hours(26);
  DateTime until = DateTime::local(later.year(), later.month(), later.day()) - Duration::microseconds(1);
  if (request.requestStatus() == PaymentRequestStatus::open) {
    // The span to the expiry counts whole minutes: it reads the same while
    // the remaining minutes do.
    const std::int64_t left = (request.expiresAt - at).inMicroseconds();
    if (left > 0) {
      const std::int64_t minute = Duration::minutes(1).inMicroseconds();
      // With 5 minutes 30 seconds left, `left / minute` is 5 and the change falls 5 minutes before
      // the expiry, 30 seconds from now. With less than a minute left the quotient is 0 and the
      // change is the expiry itself.
      const DateTime change = request.expiresAt - Duration::microseconds((left / minute) * minute);
      if (change.isBefore(until)) until = change;
    }
  }
  return until;
}

// Caches on two levels: the whole table for a given tab and show-all setting, and each row by its
// request's address. When the table has run out, only rows past their own limit are built again.
// Rows are shared pointers to constant texts, so handing out the table copies pointers, not
// strings.
std::vector<std::shared_ptr<const RequestRowTexts>> AgentRequestsScreenModel::tableRows() const {
  // One set of formats and one reading of the clock for the whole table.
  const l10n::Formats f = formats();
  const DateTime at = now();
  const std::string language = f.formattingLocale() + "/" + std::string(f.words().localeName());
  if (language != rowCacheLanguage_) {
    rowCache_.clear();
    table_.reset();
    rowCacheLanguage_ = language;
  }
  // A clock set back to before the table was drawn also makes it stale; the end of validity alone
  // would not notice that.
  if (table_ && table_->tab == tab_ && table_->showAll == showAll_ && !at.isBefore(table_->drawnAt) &&
      !table_->validUntil.isBefore(at)) {
    return table_->rows;
  }
  const auto shown = app::agent::RequestBoard::filter(requests_, tab_, at, showAll_);
  // Starts at the latest possible instant and is lowered row by row, so the table ends with its
  // earliest row. An empty table sets no limit and holds until the tab, the setting, the language
  // or the list changes.
  CachedTable table{tab_, showAll_, at, DateTime::fromMicrosecondsSinceEpoch(std::numeric_limits<std::int64_t>::max()),
                    {}};
  table.rows.reserve(shown.size());
  for (const auto* request : shown) {
    auto found = rowCache_.find(request);
    if (found == rowCache_.end() || found->second.validUntil.isBefore(at)) {
      CachedRow fresh{std::make_shared<const RequestRowTexts>(requestRow(*request, f, at)), rowValidUntil(*request, at)};
      found = rowCache_.insert_or_assign(request, std::move(fresh)).first;
    }
    if (found->second.validUntil.isBefore(table.validUntil)) table.validUntil = found->second.validUntil;
    if (!showAll_ && request->requestStatus() != PaymentRequestStatus::open) {
      // Shown while made after the window's start: gone once the window
      // has moved past its creation.
      const DateTime leaves = request->createdAt + app::agent::kBoardWindow - Duration::microseconds(1);
      if (leaves.isBefore(table.validUntil)) table.validUntil = leaves;
    }
    table.rows.push_back(found->second.row);
  }
  table_ = std::move(table);
  return table_->rows;
}

std::optional<std::string> AgentRequestsScreenModel::tableMessage() const {
  // Two different cases of an empty table: no requests at all, or none that fit the current tab
  // and window.
  if (!tableRows().empty()) return std::nullopt;
  const l10n::AppLocalizations t(formats().words());
  if (requests_.empty()) return t.agentRequestsNoRequests();
  return t.requestsEmptyTab(wallet::enumName(tab_));
}

std::string AgentRequestsScreenModel::footerText() const {
  const l10n::AppLocalizations t(formats().words());
  return showAll_ ? t.agentRequestsShowingAll() : t.agentRequestsShowingRecent();
}

std::string AgentRequestsScreenModel::showAllLabel() const {
  const l10n::AppLocalizations t(formats().words());
  // The label names what a press will do, while `footerText()` names what is shown now.
  return showAll_ ? t.agentRequestsShowFewer() : t.agentRequestsShowAll();
}

std::vector<std::string> AgentRequestsScreenModel::tabLabels() const {
  const l10n::AppLocalizations t(formats().words());
  return {t.requestTabAll(), t.requestTabOpen(), t.requestTabPaid(), t.requestTabExpired()};
}

std::vector<std::string> AgentRequestsScreenModel::filterLabels() const {
  const l10n::AppLocalizations t(formats().words());
  // Counts everything that waits, whichever filter is chosen; at zero the label carries no number.
  const auto waiting = static_cast<std::int64_t>(needsYou().size());
  return {t.agentRequestsFilterAll(),
          waiting > 0 ? t.agentRequestsFilterNeedsYouCount(waiting) : t.agentRequestsFilterNeedsYou(),
          t.agentRequestsFilterOpen(), t.agentRequestsFilterDone()};
}

// Rows of the list beside an opened item, built anew at each call. One clock reading serves all of
// them, so their countdowns and ages agree.
std::vector<ListRowTexts> AgentRequestsScreenModel::listRows() const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  const DateTime at = now();
  std::vector<ListRowTexts> rows;
  for (const auto& item : app::agent::listItems(listFilter_, needsYou(), requests_, at, showAll_)) {
    ListRowTexts row;
    row.id = item.id();
    row.kind = item.kind();
    row.selected = openItem_ && *openItem_ == item.id();
    if (const auto& a = item.approval()) {
      row.title = t.agentRequestsAgentToPayee(a->clientName, app::agent::agentPayeeName(f, a->payee));
      row.subtitle = t.agentRequestsApprovalLeft(f.countdown(a->expiresAt - at));
      row.amount = f.integer(a->amountSats);
    } else if (const auto* d = item.draft()) {
      row.title = t.agentRequestsDraftPay(app::agent::agentDraftPayee(f, *d));
      row.subtitle = t.agentRequestsFromWhen(d->clientName, agent_widgets::agentWhen(f, d->createdAt, at));
      row.amount = f.integer(d->amountSats);
    } else if (const auto* r = item.request()) {
      row.title = r->note ? *r->note : t.agentRequestsRequestRef(r->ref);
      const bool open = r->requestStatus() == PaymentRequestStatus::open;
      // An open request shows the time it has left, any other shows when it was made. One without
      // a client name was made by the owner and reads as "you".
      row.subtitle = m::joined({r->ref, r->clientName ? *r->clientName : t.agentRequestsYou(),
                                open ? t.agentRequestsTimeLeft(f.span(r->expiresAt - at))
                                     : agent_widgets::agentWhen(f, r->createdAt, at)},
                               " · ");
      row.amount = r->amountSats ? f.integer(*r->amountSats) : t.agentRequestsAny();
      auto [pill, tone] = requestPill(*r);
      row.pill = pill;
      row.tone = tone;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// An id without a known name reads as a removed wallet. Until the first `refresh()` has read a
// wallet this also holds for one that exists; rows built by then are dropped when its name
// arrives.
std::string AgentRequestsScreenModel::walletName(const std::string& walletId) const {
  const auto found = walletNames_.find(walletId);
  if (found != walletNames_.end()) return found->second;
  return l10n::AppLocalizations(formats().words()).agentRequestsRemovedWallet();
}

std::string AgentRequestsScreenModel::otherWallets(const PaymentRequest& request) const {
  std::vector<std::string> names;
  for (const auto& id : request.otherWalletIds()) names.push_back(walletName(id));
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::pair<std::string, PillTone> AgentRequestsScreenModel::requestPill(const PaymentRequest& request) const {
  return requestPillIn(formats().words(), request);
}

// Takes the catalogue from the caller, so that a table of many rows does not fetch the formats
// again for each pill.
std::pair<std::string, PillTone> AgentRequestsScreenModel::requestPillIn(const l10n::Catalogue& words,
                                                                         const PaymentRequest& request) const {
  const l10n::AppLocalizations t(words);
  switch (request.requestStatus()) {
    case PaymentRequestStatus::open:
      return {t.agentRequestsPillOpen(), PillTone::attention};
    case PaymentRequestStatus::paid:
      return {request.paidLate() ? t.agentRequestsPillPaidLate() : t.agentRequestsPillPaid(), PillTone::good};
    case PaymentRequestStatus::expired:
      return {t.agentRequestsPillExpired(), PillTone::quiet};
    case PaymentRequestStatus::cancelled:
      return {t.agentRequestsPillCancelled(), PillTone::quiet};
  }
  // Reached only by a status value outside the four above, which then reads as open.
  return {t.agentRequestsPillOpen(), PillTone::attention};
}

RequestRowTexts AgentRequestsScreenModel::requestRow(const PaymentRequest& request) const {
  return requestRow(request, formats(), now());
}

// The caller supplies the formats and the time, so that all rows of a table share one of each.
// What the texts take from the clock must stay covered by `rowValidUntil()`, or a cached row would
// go stale unnoticed.
RequestRowTexts AgentRequestsScreenModel::requestRow(const PaymentRequest& request, const l10n::Formats& f,
                                                     DateTime at) const {
  const l10n::AppLocalizations t(f.words());
  const auto status = request.requestStatus();
  RequestRowTexts row;
  row.id = app::agent::requestItemId(request);
  row.anyAmount = !request.amountSats;
  row.amount = request.amountSats ? f.integer(*request.amountSats) : t.agentRequestsAny();
  row.forText = request.note ? *request.note : "—";
  row.ref = request.ref;
  row.agent = request.clientName ? *request.clientName : t.agentRequestsYou();
  std::tie(row.pill, row.tone) = requestPillIn(f.words(), request);
  // Progress is shown only while an open request with a fixed amount has received something. 250
  // of 1,000 gives 0.25, and more than was asked stays at 1.0. A wanted amount of zero or less
  // counts as full, which avoids a division by zero.
  if (status == PaymentRequestStatus::open && request.paidSats > 0 && request.amountSats) {
    const double wanted = static_cast<double>(*request.amountSats);
    row.progress = wanted <= 0 ? 1.0 : std::clamp(static_cast<double>(request.paidSats) / wanted, 0.0, 1.0);
    row.paidOfWanted = t.agentRequestsPaidOfWanted(f.integer(request.paidSats), f.integer(*request.amountSats));
  }
  if (request.paidWalletIds.size() > 0 && !request.otherWalletIds().empty()) {
    std::string names;
    for (const auto& id : request.otherWalletIds()) {
      if (!names.empty()) names += ", ";
      // Looked up directly rather than through `walletName()`, so the row keeps to the caller's
      // words and does not fetch the formats per name.
      const auto found = walletNames_.find(id);
      names += found != walletNames_.end() ? found->second : t.agentRequestsRemovedWallet();
    }
    row.paidInto = t.agentRequestsPaidInto(names);
  }
  row.when = agent_widgets::agentWhen(f, request.createdAt, at);
  switch (status) {
    case PaymentRequestStatus::open:
      row.whenDetail = t.agentRequestsExpiresIn(f.span(request.expiresAt - at));
      break;
    case PaymentRequestStatus::paid:
      // A paid request without a payment time leaves the detail empty; `requestDetail()` says
      // plainly that it is paid instead.
      row.whenDetail = request.paidAt ? t.agentRequestsPaidAt(agent_widgets::agentWhen(f, *request.paidAt, at)) : "";
      break;
    case PaymentRequestStatus::expired:
      row.whenDetail = t.agentRequestsExpired();
      break;
    case PaymentRequestStatus::cancelled:
      row.whenDetail = t.agentRequestsCancelled();
      break;
  }
  row.muted = status == PaymentRequestStatus::expired || status == PaymentRequestStatus::cancelled;
  row.copyLink = status == PaymentRequestStatus::open;
  // Stricter than the detail view, which also offers the payment of a request that is open,
  // expired or cancelled, as long as a transaction is recorded.
  row.viewPayment = status == PaymentRequestStatus::paid && !request.paidTxids.empty();
  row.cancel = status == PaymentRequestStatus::open;
  return row;
}

std::string AgentRequestsScreenModel::qrCaption(const PaymentRequest& request) const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  const std::string amount = request.amountSats ? m::sats(f, *request.amountSats) : t.agentRequestsAnyAmount();
  return request.note ? t.agentRequestsQrCaption(amount, *request.note) : amount;
}

std::string AgentRequestsScreenModel::cancelTitle(const PaymentRequest& request) const {
  return l10n::AppLocalizations(formats().words()).agentRequestsCancelTitle(request.ref);
}

// Gives nothing when no item is open or the opened one has left the lists, the same lookup that
// `face()` uses to choose between split and board.
std::optional<DetailTexts> AgentRequestsScreenModel::detail() const {
  const auto item = openedItem();
  if (!item) return std::nullopt;
  if (const auto& a = item->approval()) return approvalDetail(*a, item->id());
  if (const auto* d = item->draft()) return draftDetail(*d, item->id());
  if (const auto* r = item->request()) return requestDetail(*r, item->id());
  return std::nullopt;
}

DetailTexts AgentRequestsScreenModel::approvalDetail(const app::agent::AgentApprovalRequest& a,
                                                     const std::string& id) const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  const DateTime at = now();
  DetailTexts d;
  d.id = id;
  d.kind = Kind::approval;
  d.kindLabel = t.agentRequestsKindApproval();
  d.pill = t.agentRequestsWaitsForYou();
  d.tone = PillTone::attention;
  d.amount = f.integer(a.amountSats);
  d.unit = t.agentRequestsUnit(a.amountSats);
  d.title = t.agentRequestsWantsToPay(a.clientName, app::agent::agentPayeeName(f, a.payee));
  d.subtitle = m::joined({t.agentRequestsReasonQuoted(a.agentReason), app::agent::spendRuleText(f, a.why)}, " · ");
  d.timeline = app::agent::approvalTimeline(f, a, at);
  d.facts = {
      {t.agentRequestsFactAgent(), a.clientName, false},
      {t.agentRequestsFactWallet(), a.walletLabel, false},
      {t.agentRequestsFactAnswerWithin(), f.countdown(a.expiresAt - at), true},
      {t.agentRequestsFactPayee(), app::agent::agentPayeeDetail(f, a.payee), false},
      {t.agentRequestsFactRequestId(), a.requestId, true},
      {t.agentRequestsFactAgentSpending(),
       t.agentRequestsSpendingValue(a.dayLimit, f.integer(a.dayTotal), f.integer(a.dayLimit)), false},
  };
  d.actions = {
      {DetailAction::approve, t.agentRequestsApprovePayAmount(m::sats(f, a.amountSats)), ActionLook::filled, true},
      {DetailAction::decline, t.agentRequestsDecline(), ActionLook::outlined, true},
      {DetailAction::declineAndPause, t.agentRequestsDeclinePause(), ActionLook::danger, true},
  };
  return d;
}

DetailTexts AgentRequestsScreenModel::draftDetail(const app::AgentDraft& draft, const std::string& id) const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  const DateTime at = now();
  // While the draft is being sent both buttons are disabled, matching the guards in `send()` and
  // `decline()`.
  const bool busy = sending_.count(draft.draftId) != 0;
  DetailTexts d;
  d.id = id;
  d.kind = Kind::draft;
  d.kindLabel = t.agentRequestsKindDraft();
  d.pill = t.agentRequestsWaitsForYou();
  d.tone = PillTone::attention;
  d.amount = f.integer(draft.amountSats);
  d.unit = t.agentRequestsUnit(draft.amountSats);
  d.title = t.agentRequestsPayPayee(app::agent::agentDraftPayee(f, draft));
  d.subtitle = m::joined({draft.agentReason ? t.agentRequestsReasonQuoted(*draft.agentReason) : std::string(),
                          t.agentRequestsPreparedBy(draft.clientName)},
                         " · ");
  d.timeline = app::agent::draftTimeline(f, draft, at);
  // An unknown wallet gets the general agent wallet label here, not the "removed" text of
  // `walletName()`.
  const auto known = walletNames_.find(draft.walletId);
  d.facts = {
      {t.agentRequestsFactAgent(), draft.clientName, false},
      {t.agentRequestsFactWallet(), known != walletNames_.end() ? known->second : t.agentRequestsAgentWallet(), false},
      {t.agentRequestsFactWaitsUntil(), agent_widgets::agentWhen(f, draft.expiresAt, at), false},
      {t.agentRequestsFactLimits(), t.agentRequestsLimitsNone(), false},
  };
  if (draft.note) d.facts.push_back({t.agentRequestsFactNote(), *draft.note, false});
  if (draft.requestId) d.facts.push_back({t.agentRequestsFactRequestId(), *draft.requestId, true});
  d.actions = {
      {DetailAction::send, busy ? t.agentRequestsSending() : t.agentRequestsReviewSend(), ActionLook::filled, !busy},
      {DetailAction::declineDraft, t.agentRequestsDecline(), ActionLook::outlined, !busy},
  };
  return d;
}

DetailTexts AgentRequestsScreenModel::requestDetail(const PaymentRequest& r, const std::string& id) const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  const DateTime at = now();
  const auto status = r.requestStatus();
  DetailTexts d;
  d.id = id;
  d.kind = Kind::request;
  d.kindLabel = t.agentRequestsKindRequest();
  std::tie(d.pill, d.tone) = requestPill(r);
  // Without a fixed amount the unit stays empty, since the amount is then words and not a number.
  if (r.amountSats) {
    d.amount = f.integer(*r.amountSats);
    d.unit = t.agentRequestsUnit(*r.amountSats);
  } else {
    d.amount = t.agentRequestsAnyAmount();
  }
  d.title = r.note ? *r.note : t.agentRequestsRequestRef(r.ref);
  // The second half of the subtitle, by status. Open and expired requests also tell whether
  // anything came in, because a part payment alone does not make a request paid.
  std::string where;
  switch (status) {
    case PaymentRequestStatus::open:
      where = r.paidSats > 0 ? t.agentRequestsInSoFar(m::sats(f, r.paidSats), f.span(r.expiresAt - at))
                             : t.agentRequestsExpiresIn(f.span(r.expiresAt - at));
      break;
    case PaymentRequestStatus::paid:
      where = r.paidAt ? t.agentRequestsPaidAt(agent_widgets::agentWhen(f, *r.paidAt, at)) : t.agentRequestsPaidPlain();
      break;
    case PaymentRequestStatus::expired:
      where = r.paidSats > 0 ? t.agentRequestsCameIn(m::sats(f, r.paidSats)) : t.agentRequestsNothingCameIn();
      break;
    case PaymentRequestStatus::cancelled:
      where = t.agentRequestsCancelled();
      break;
  }
  d.subtitle = m::joined({r.clientName ? t.agentRequestsAskedBy(*r.clientName) : t.agentRequestsAskedByYou(), where},
                         " · ");
  d.link = r.link;
  // Uses the transactions of the last complete `refresh()`, so a payment read since then may be
  // missing from the timeline until the next one ends.
  d.timeline = app::agent::requestTimeline(
      f, r, transactions_, [this](std::string_view walletId) { return walletName(std::string(walletId)); }, at);
  const auto own = walletNames_.find(r.walletId);
  d.facts = {
      {t.agentRequestsFactAgent(), r.clientName ? *r.clientName : t.agentRequestsYou(), false},
      {t.agentRequestsFactWallet(), own != walletNames_.end() ? own->second : t.agentRequestsAgentWallet(), false},
      {t.agentRequestsFactRef(), r.ref, true},
  };
  if (!r.otherWalletIds().empty()) {
    d.facts.push_back({t.agentRequestsFactPaidInto(), t.agentRequestsPaidIntoNot(otherWallets(r), walletName(r.walletId)),
                       false});
  }
  const bool open = status == PaymentRequestStatus::open;
  if (open) {
    d.actions.push_back({DetailAction::copyLink, t.agentRequestsCopyLink(), ActionLook::filled, true});
    d.actions.push_back({DetailAction::cancelRequest, t.agentRequestsCancelRequest(), ActionLook::dangerOutlined, true});
  }
  // Also offered for a part payment of an open request. There "copy link" is the filled button and
  // this one is outlined; for a closed request it is the only action and is filled.
  if (!r.paidTxids.empty()) {
    d.actions.push_back(
        {DetailAction::viewPayment, t.agentRequestsViewPayment(), open ? ActionLook::outlined : ActionLook::filled, true});
  }
  return d;
}

}  // namespace qm::ui
