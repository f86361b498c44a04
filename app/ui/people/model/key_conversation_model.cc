/*
 * Holds the payments exchanged with one key and turns them into the cards, day groups and labels
 * of a conversation. Loads start on opening, when the watch reports a change and after a payment
 * from the composer, so several may overlap; numbering them keeps an older answer from replacing a
 * newer one. Callbacks and resumed loads check the life reference before they touch the model. The
 * list version goes up whenever the items or the wallets behind the cards change.
 */
#include "app/ui/people/model/key_conversation_model.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "app/ui/people/model/contacts_pane_model.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace key_conversation_detail {

// A note of white space alone becomes none. For "  rent \n" the first kept position is 2 and the
// last is 5, so substr(2, 4) gives "rent".
std::optional<std::string> trimmedNote(const std::optional<std::string>& note) {
  if (!note) return std::nullopt;
  const auto first = note->find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  // Cannot fail here, since a character that is not white space was found above.
  const auto last = note->find_last_not_of(" \t\r\n\f\v");
  return note->substr(first, last - first + 1);
}

}  // namespace key_conversation_detail

KeyConversationModel::KeyConversationModel(std::string key, Deps deps, LifeRef life)
    : key_(std::move(key)), deps_(std::move(deps)), life_(std::move(life)) {
  ConversationComposer::Deps composer = deps_.composer;
  composer.wallets = deps_.wallets;
  // Formats given for the composer itself take precedence; the model's own only fill the gap.
  if (!composer.formats) composer.formats = deps_.formats;
  const LifeRef ref = life_;
  composer.onPaid = [this, ref] {
    if (!ref.alive()) return;
    Future<void> reloading = load();
    std::function<void()> onChanged = deps_.onChanged;
    // onChanged is told after the reload has finished, not when the payment is made. The callback
    // holds its own copy of the function and does not reach into the model.
    reloading.onComplete([onChanged, ref](const Future<void>&) {
      if (ref.alive() && onChanged) onChanged();
    });
  };
  composer_ = ConversationComposer::forKey(key_, std::move(composer), life_);
  composerListener_ = composer_->addListener([this] { changed(); });
}

KeyConversationModel::~KeyConversationModel() {
  // Empty when open() was never called or no watch was supplied.
  if (unwatch_) unwatch_();
  composer_->removeListener(composerListener_);
}

DateTime KeyConversationModel::now() const { return deps_.now ? deps_.now() : loopNow(); }

void KeyConversationModel::setWallets(std::vector<app::WalletInfo> wallets) {
  deps_.wallets = wallets;
  // The cards' wallet lines take their names from this list, so new wallets can alter cards
  // although the payments are the same.
  ++listVersion_;
  composer_->setWallets(std::move(wallets));
}

void KeyConversationModel::open() {
  const LifeRef life = life_;
  if (deps_.watchViruDuz) {
    // The watch is set before the first load, so a change that arrives during that load starts
    // another one.
    unwatch_ = deps_.watchViruDuz([this, life] {
      if (life.alive()) ignore(load());
    });
  }
  ignore(load());
}

Future<void> KeyConversationModel::load() {
  const LifeRef life = life_;
  const std::uint64_t number = ++loadsStarted_;
  try {
    std::vector<app::ViruDuzActivity> activity;
    if (deps_.activityWith) {
      Future<std::vector<app::ViruDuzActivity>> reading = deps_.activityWith(key_);
      activity = co_await reading;
    }
    if (!life.alive()) co_return;
    // If loads 1 and 2 overlap and 2 is applied first, loadApplied_ is 2 and the late answer of 1
    // is dropped.
    if (number < loadApplied_) co_return;
    loadApplied_ = number;
    items_ = std::move(activity);
    loaded_ = true;
    ++listVersion_;
    changed();
  } catch (...) {
    // Logged before the life check, since it uses nothing of the model and the failure is worth
    // recording even when the page is gone.
    app::consoleLine("[KeyConversation] load failed: " + qm::errorText(std::current_exception()));
    if (!life.alive()) co_return;
    // A failed load also counts as loaded, which ends the waiting state; items_ keeps what an
    // earlier load brought.
    loaded_ = true;
    ++listVersion_;
    changed();
  }
}

DayItems<app::ViruDuzActivity> KeyConversationModel::grouped() const {
  return groupByDay(items_, [](const app::ViruDuzActivity& a) { return a.at; });
}

KeyCard KeyConversationModel::card(const app::ViruDuzActivity& activity) const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  KeyCard card;
  card.incoming = activity.incoming;
  card.time = formats.time(activity.at);
  // The sign follows the direction, and is joined to the number before formats.ltr so that both
  // are handled as one piece.
  card.amount = formats.ltr((activity.incoming ? "+" : "−") + groupedSats(formats, BigInt(activity.sats)));
  card.kind = activity.incoming ? t.contactsPanePaidYouOverViruDuz() : t.contactsPanePaidOverViruDuz();
  card.walletLine = walletLine(formats, activity.incoming, walletNameIn(deps_.wallets, activity.walletId));
  if (activity.status == "received") {
    card.pill = t.txReceived();
    card.tone = ConversationTone::good;
  } else if (activity.status == "delivered") {
    card.pill = t.contactsPaneDelivered();
    card.tone = ConversationTone::good;
  } else if (activity.status == "broadcast") {
    card.pill = t.contactsPaneBroadcast();
    card.tone = ConversationTone::neutral;
  } else if (activity.status == "failed") {
    card.pill = t.txStatusFailed();
    // Any status not matched by name falls to the last branch and reads as still being sent.
    card.tone = ConversationTone::bad;
  } else {
    card.pill = t.contactsPaneSending();
    card.tone = ConversationTone::waiting;
  }
  card.note = key_conversation_detail::trimmedNote(activity.description);
  // The same three conditions guard openTransaction(), so a card that says it opens will not be
  // turned away there.
  card.opens = activity.txid.has_value() && activity.walletId.has_value() && deps_.openTransaction != nullptr;
  return card;
}

std::string KeyConversationModel::dayLabel(const ConversationDay& day) const {
  return deps_.formats().day(day.day, now(), true);
}

std::string KeyConversationModel::emptyText() const {
  return l10n::AppLocalizations(deps_.formats().words()).contactsPaneNoPayments();
}

void KeyConversationModel::copyKey() {
  if (deps_.copyToClipboard) deps_.copyToClipboard(key_);
  SnackMessage message;
  message.text = l10n::AppLocalizations(deps_.formats().words()).contactsPaneKeyCopied();
  message.tone = SnackTone::Success;
  message.duration = Duration::seconds(2);
  deps_.snacks.show(std::move(message));
}

void KeyConversationModel::openTransaction(const app::ViruDuzActivity& activity) {
  if (!activity.txid || !activity.walletId || !deps_.openTransaction) return;
  deps_.openTransaction(*activity.txid, *activity.walletId);
}

}  // namespace qm::ui
