/*
 * Turns a contact's transactions into the cards of a conversation and keeps them current. load()
 * joins each transaction with its offline send and note, and items() and card() later format the
 * stored result, reading language, clock and wallet names at each call. Wallet events, finished
 * payments and reclaims all lead back to load(), so the stored list is replaced whole and not
 * patched. Coroutines and delayed callbacks hold a copy of the life reference and test it before
 * touching the model again, because the model may be gone by then.
 */
#include "app/ui/people/model/conversation_model.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/texts/desktop_text.h"
#include "app/models/app_error.h"
#include "app/models/console_line.h"
#include "app/models/peer_id_short.h"
#include "app/ui/people/model/contact_detail_screen.h"
#include "app/ui/people/model/contacts_pane_model.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {

// Converts to local time before dropping the hours, so the day is the user's: 23:30 UTC on the 4th
// falls on the 5th in a zone two hours ahead. groupByDay compares these midnights for equality, so
// nothing finer than the day may remain.
DateTime localDayOf(const DateTime& t) {
  const DateTime local = t.toLocal();
  return DateTime::local(local.year(), local.month(), local.day());
}

// Only a handed-off send qualifies, and the comparison is strict: with now at noon on the 10th,
// one waiting since noon on the 7th is not yet uncollected, one waiting since 11:59 is.
bool uncollected(const app::OfflinePaymentSend& send, const DateTime& now) {
  return send.status == app::OfflinePaymentSend::kStatusHandedOff &&
         send.waitingSince() < now - app::OfflinePaymentSend::kStrandedAfter;
}

ConversationModel::ConversationModel(app::Contact contact, Deps deps, LifeRef life)
    : contact_(std::move(contact)), deps_(std::move(deps)), life_(std::move(life)) {
  // Works on a copy of the composer's ports: the wallets and onPaid are overwritten, while formats
  // is filled in only when the caller left it empty.
  ConversationComposer::Deps composer = deps_.composer;
  composer.wallets = deps_.wallets;
  if (!composer.formats) composer.formats = deps_.formats;
  const LifeRef ref = life_;
  composer.onPaid = [this, ref] {
    if (!ref.alive()) return;
    Future<void> reloading = load();
    // Copied out so that the completion callback needs nothing from the model. The pane is told
    // after the reload has ended, also when reading failed, since load() handles that itself.
    std::function<void()> onChanged = deps_.onChanged;
    reloading.onComplete([onChanged, ref](const Future<void>&) {
      if (ref.alive() && onChanged) onChanged();
    });
  };
  // The composer is the model's own: it names the contact as the model does,
  // in the language in use.
  composer_ = ConversationComposer::forContact(contact_.peerId, [this] { return name(); }, std::move(composer), life_);
  // Passes the composer's changes on, so a view listening to the model hears both.
  composerListener_ = composer_->addListener([this] { changed(); });
}

// The watches are empty when open() was not called or a port is unset. The listener captures this
// model, so it is removed while the composer still exists.
ConversationModel::~ConversationModel() {
  reloadTimer_.cancel();
  if (unwatchWallets_) unwatchWallets_();
  if (unwatchHeader_) unwatchHeader_();
  composer_->removeListener(composerListener_);
}

DateTime ConversationModel::now() const { return deps_.now ? deps_.now() : loopNow(); }

std::string ConversationModel::name() const { return l10n::contactShownName(deps_.formats().words(), contact_); }

// The list goes to two places, so it is copied first and moved last. The version moves because
// each card looks up its wallet's name in this list.
void ConversationModel::setWallets(std::vector<app::WalletInfo> wallets) {
  deps_.wallets = wallets;
  ++listVersion_;
  composer_->setWallets(std::move(wallets));
}

// Watches before loading, so a change during the first load still schedules another. Call it once:
// a second call would overwrite the cancel functions the destructor needs.
void ConversationModel::open() {
  if (deps_.watchWallets) unwatchWallets_ = deps_.watchWallets([this] { walletsChanged(); });
  if (deps_.watchHeader) unwatchHeader_ = deps_.watchHeader([this] { changed(); });
  ignore(load());
}

// Each event restarts the wait, so a burst costs one load: events at 0, 300 and 600 ms load once,
// at 1100 ms.
void ConversationModel::walletsChanged() {
  reloadTimer_.cancel();
  const LifeRef life = life_;
  reloadTimer_ = Timer::oneShot(kWalletReloadDebounce, [this, life] {
    if (life.alive()) ignore(load());
  });
}

Future<void> ConversationModel::load() {
  const LifeRef life = life_;
  const std::uint64_t number = ++loadsStarted_;
  try {
    Future<std::vector<app::TransactionInfo>> asking = deps_.paymentsWithPeer(contact_.peerId, kPaymentLimit);
    std::vector<app::TransactionInfo> transactions = co_await asking;
    if (!life.alive()) co_return;
    std::map<std::string, app::OfflinePaymentSend> sends;
    if (deps_.offlineSends) {
      Future<std::map<std::string, app::OfflinePaymentSend>> reading = deps_.offlineSends(contact_.peerId);
      sends = co_await reading;
      if (!life.alive()) co_return;
    }
    std::vector<ConversationPayment> payments;
    payments.reserve(transactions.size());
    // Newest first from the query; the conversation is oldest first.
    for (auto it = transactions.rbegin(); it != transactions.rend(); ++it) {
      ConversationPayment payment;
      payment.tx = std::move(*it);
      if (deps_.noteFor) {
        Future<std::optional<std::string>> note = deps_.noteFor(payment.tx.txid, payment.tx.note);
        payment.note = co_await note;
        if (!life.alive()) co_return;
      } else {
        payment.note = payment.tx.note;
      }
      if (const auto found = sends.find(payment.tx.txid); found != sends.end()) payment.send = found->second;
      payments.push_back(std::move(payment));
    }
    // With loads 1 and 2 running, if 2 applies first then loadApplied_ is 2 and load 1 stops here.
    // If 1 ends first it applies, and 2 replaces it later.
    if (number < loadApplied_) co_return;
    loadApplied_ = number;
    payments_ = std::move(payments);
    loaded_ = true;
    ++listVersion_;
    changed();
  } catch (...) {
    app::consoleLine("[Conversation] load failed: " + qm::errorText(std::current_exception()));
    if (!life.alive()) co_return;
    // A failed load also ends the loading state. The payments applied earlier stay, and
    // loadApplied_ is untouched, so another load still running can apply.
    loaded_ = true;
    ++listVersion_;
    changed();
  }
}

Future<void> ConversationModel::reclaim(app::OfflinePaymentSend send) {
  const LifeRef life = life_;
  if (!deps_.askReclaim) co_return;
  // Captures copies and not the model, so an open dialog can rewrite its texts even after the
  // model is gone.
  std::function<ReclaimQuestion()> write = [words = deps_.formats, sats = send.amountSats, name = name()] {
    const l10n::Formats formats = words();
    const l10n::AppLocalizations t(formats.words());
    return ReclaimQuestion{t.contactsPaneReclaimTitle(),
                           t.contactsPaneReclaimBody(l10n::desktopSats(formats, BigInt(sats)), name), t.commonCancel(),
                           t.contactsPaneReclaimConfirm()};
  };
  ReclaimQuestion question = write();
  question.again = std::move(write);
  Future<std::optional<bool>> asking = deps_.askReclaim(std::move(question));
  const std::optional<bool> answer = co_await asking;
  // A dialog closed without an answer counts as Cancel.
  if (!answer.value_or(false) || !life.alive()) co_return;
  // Asked after the answer, because the service may have stopped while the dialog was open.
  if (!deps_.offlineRunning || !deps_.offlineRunning() || !deps_.reclaim) co_return;
  // card() compares this id with each send's to show the one being reclaimed.
  reclaiming_ = send.paymentId;
  ++listVersion_;
  changed();
  SnackMessage message;
  try {
    Future<app::OfflinePaymentSend> reclaiming = deps_.reclaim(send.paymentId);
    co_await reclaiming;
    if (!life.alive()) co_return;
    message.text = l10n::AppLocalizations(deps_.formats().words()).contactsPaneReclaimed(name());
    message.tone = SnackTone::Success;
    message.duration = Duration::seconds(3);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // The contact collected first: an expected outcome, so it is shown as a warning and not
    // logged.
    if (app::AppError::of(error).code() == app::ErrorCode::reclaimCollected) {
      if (!life.alive()) co_return;
      message.text = l10n::AppLocalizations(deps_.formats().words()).contactsPaneAlreadyCollected(name());
      message.tone = SnackTone::Warning;
    } else {
      app::consoleLine("[Conversation] reclaim failed: " + qm::errorText(error));
      if (!life.alive()) co_return;
      const l10n::Catalogue words = deps_.formats().words();
      message.text = l10n::errorText(words, error, l10n::AppLocalizations(words).errorReclaimFailed());
      message.tone = SnackTone::Failure;
    }
  }
  deps_.snacks.show(std::move(message));
  reclaiming_.reset();
  ++listVersion_;
  changed();
  // Runs after success and failure alike, so the card shows the send's stored state before the
  // pane is told.
  co_await load();
  if (!life.alive()) co_return;
  if (deps_.onChanged) deps_.onChanged();
}

// The items point into payments_, so they are valid only until a load applies a new list;
// listVersion() tells when to ask again.
DayItems<ConversationPayment> ConversationModel::items() const {
  return groupByDay(payments_, [](const ConversationPayment& p) { return p.tx.time; });
}

PaymentCard ConversationModel::card(const ConversationPayment& payment) const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  PaymentCard card;
  const app::TransactionInfo& tx = payment.tx;
  // A transaction flagged both incoming and outgoing counts as the user's own payment, with a
  // minus sign.
  card.incoming = tx.isIncoming && !tx.isOutgoing;
  card.who = card.incoming ? name() : t.contactsPaneYou();
  card.time = formats.time(tx.time);
  card.amount = formats.ltr((card.incoming ? "+" : "−") + groupedSats(formats, tx.amount));
  card.walletLine = walletLine(formats, card.incoming, walletNameIn(deps_.wallets, tx.walletId));
  const bool confirmed = tx.confirmations >= 1;
  if (card.incoming || !payment.send) {
    card.kind = card.incoming ? t.contactsPanePaidYou() : t.contactsPanePaidDirectly();
    card.pill = confirmed ? t.txStatusConfirmed() : t.txStatusPending();
    card.tone = confirmed ? ConversationTone::good : ConversationTone::waiting;
  } else {
    const app::OfflinePaymentSend& send = *payment.send;
    card.kind = t.contactsPaneOfflinePayment();
    card.reclaimable = uncollected(send, now());
    card.reclaiming = card.reclaimable && reclaiming_ && *reclaiming_ == send.paymentId;
    // The order matters: a confirmation outranks the send's status, and the uncollected case must
    // precede the plain handed-off one, which would match it too. Unconfirmed and handed off, a
    // send reads as waiting after one day and as not collected after four. A status matching no
    // branch reads as pending.
    if (confirmed) {
      card.pill = t.txStatusConfirmed();
      card.tone = ConversationTone::good;
    } else if (card.reclaimable) {
      card.pill = t.contactsPaneNotCollected();
      card.tone = ConversationTone::waiting;
    } else if (send.status == app::OfflinePaymentSend::kStatusHandedOff) {
      card.pill = t.contactsPaneWaitingForPayee();
      card.tone = ConversationTone::waiting;
    } else if (send.status == app::OfflinePaymentSend::kStatusBroadcast ||
               send.status == app::OfflinePaymentSend::kStatusCollected) {
      card.pill = t.contactsPaneCollected();
      card.tone = ConversationTone::neutral;
    } else if (send.status == app::OfflinePaymentSend::kStatusReclaimed) {
      card.pill = t.txStatusReclaimed();
      card.tone = ConversationTone::neutral;
    } else if (send.status == app::OfflinePaymentSend::kStatusFailed) {
      card.pill = t.txStatusFailed();
      card.tone = ConversationTone::bad;
    } else {
      card.pill = t.txStatusPending();
      card.tone = ConversationTone::waiting;
    }
  }
  card.note = payment.note;
  return card;
}

std::string ConversationModel::dayLabel(const ConversationDay& day) const {
  return deps_.formats().day(day.day, now(), true);
}

std::string ConversationModel::emptyText() const {
  return l10n::AppLocalizations(deps_.formats().words()).contactsPaneNoPaymentsWith(name());
}

std::string ConversationModel::presenceLine() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  return (online() ? t.presenceOnline() : t.presenceOffline()) + " · ";
}

// The qualifier is needed: inside the class the plain name finds this method.
std::string ConversationModel::shortPeerId() const { return app::shortPeerId(contact_.peerId); }

void ConversationModel::copyPeerId() {
  if (deps_.copyToClipboard) deps_.copyToClipboard(contact_.peerId);
  SnackMessage message;
  message.text = l10n::AppLocalizations(deps_.formats().words()).contactsPanePeerIdCopied();
  message.tone = SnackTone::Success;
  message.duration = Duration::seconds(2);
  deps_.snacks.show(std::move(message));
}

// Like the other actions below, does nothing while its port is empty, the same test by which
// offersProfile() and its siblings tell the view what to offer.
void ConversationModel::openProfile() {
  if (deps_.openProfile) deps_.openProfile(contact_);
}

void ConversationModel::report() {
  if (deps_.report) deps_.report(PersonReport{contact_.peerId, name()});
}

// Keeps no block state here: blocked() asks its port each time, and the redraw comes through
// watchHeader.
void ConversationModel::toggleBlock() {
  if (deps_.toggleBlock) deps_.toggleBlock(contact_.peerId, name());
}

void ConversationModel::openTransaction(const ConversationPayment& payment) {
  if (deps_.openTransaction) deps_.openTransaction(payment.tx);
}

}  // namespace qm::ui
