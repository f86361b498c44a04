/*
 * Runs the small payment form under a conversation, paying either a contact or a key. Typed text,
 * the chosen wallet and the status live here; pay() parses the amount, lets problem() look for
 * obstacles, asks the owner, and then hands the payment to the port for its kind of recipient.
 * While that runs, busy_ blocks edits and a second payment. Status is kept as a function of the
 * current formats, so a message already on show follows a change of language. After each wait
 * pay() checks its own copy of the life reference before touching members, as the composer may be
 * gone by then.
 */
#include "app/ui/people/model/conversation_composer.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/texts/desktop_text.h"
#include "app/models/console_line.h"
#include "app/services/amounts.h"
#include "app/ui/pay/model/send_confirmation.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace conversation_composer_detail {

// Strips whitespace at both ends and leaves the middle alone. For "  lunch " the first kept index
// is 2 and the last is 6, so five characters remain. Blank text has no first character to find and
// returns empty early, before the subtraction.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// A blank note becomes no note at all, so the payment ports never receive an empty string from
// here.
std::optional<std::string> noteOf(const std::string& text) {
  std::string note = trimmed(text);
  if (note.empty()) return std::nullopt;
  return note;
}

}  // namespace conversation_composer_detail

// The name is a function, called when a text is built, so a contact renamed while the composer is
// open appears under the new name.
std::unique_ptr<ConversationComposer> ConversationComposer::forContact(std::string peerId,
                                                                       std::function<std::string()> name, Deps deps,
                                                                       LifeRef life) {
  return std::unique_ptr<ConversationComposer>(
      new ConversationComposer(std::move(peerId), std::move(name), std::nullopt, std::move(deps), std::move(life)));
}

// For a name that does not change: it is wrapped in a function that keeps its own copy.
std::unique_ptr<ConversationComposer> ConversationComposer::forContact(std::string peerId, std::string name,
                                                                       Deps deps, LifeRef life) {
  return forContact(std::move(peerId), [name = std::move(name)] { return name; }, std::move(deps), std::move(life));
}

// A key has no name, so the function returns an empty string; title() does not call it when a key
// is set.
std::unique_ptr<ConversationComposer> ConversationComposer::forKey(std::string key, Deps deps, LifeRef life) {
  return std::unique_ptr<ConversationComposer>(
      new ConversationComposer(std::nullopt, [] { return std::string(); }, std::move(key), std::move(deps),
                               std::move(life)));
}

// The factories set exactly one of peerId and key, and pay() relies on that when it dereferences
// peerId_ in the branch without a key. The initializer of history_ reads deps_, so deps_ has to
// stay declared before it in the class.
ConversationComposer::ConversationComposer(std::optional<std::string> peerId, std::function<std::string()> name,
                                           std::optional<std::string> key, Deps deps, LifeRef life)
    : peerId_(std::move(peerId)), name_(std::move(name)), key_(std::move(key)), deps_(std::move(deps)),
      life_(std::move(life)), history_(deps_.history) {
  // It pays from a wallet: one without its keys here is none to offer.
  deps_.wallets = app::walletsThatPay(std::move(deps_.wallets));
  // The figures are the shell's list's, which follows the wallets itself:
  // every state is taken as it is now.
  history_.listen(deps_.historyChanges, life_, [this](const std::string& walletId, WalletHistoryFollow::Change) {
    // Takes up the wallet's new figures before announcing the change, so a view that redraws on
    // changed() already sees them.
    history_.read({walletId});
    changed();
  });
  // Has to come after the wallets are filtered, otherwise the start could fall on one that cannot
  // pay.
  walletId_ = startingWallet();
}

// Picks the active wallet if it is among those that can pay, else the first in the list, else
// none. With "w2" active and just "w1" in the list, the result is "w1".
std::optional<std::string> ConversationComposer::startingWallet() const {
  const std::string active = deps_.activeWalletId ? deps_.activeWalletId() : std::string();
  for (const app::WalletInfo& wallet : deps_.wallets) {
    if (!active.empty() && wallet.walletId == active) return active;
  }
  if (deps_.wallets.empty()) return std::nullopt;
  return deps_.wallets.front().walletId;
}

// The pointer leads into deps_.wallets and is invalid once setWallets replaces that list, so it
// must not be kept across a wait. It is null when nothing is chosen and also when the chosen id
// has left the list.
const app::WalletInfo* ConversationComposer::wallet() const {
  if (!walletId_) return nullptr;
  for (const app::WalletInfo& wallet : deps_.wallets) {
    if (wallet.walletId == *walletId_) return &wallet;
  }
  return nullptr;
}

// Ignored during a payment, so the field cannot drift from the amount being paid. No change is
// announced here.
void ConversationComposer::setAmount(std::string text) {
  if (busy_) return;
  amount_ = std::move(text);
}

void ConversationComposer::setNote(std::string text) {
  if (busy_) return;
  note_ = std::move(text);
}

// The id is stored unchecked; one that is not in the list makes wallet() return null, and
// problem() then asks for a wallet.
void ConversationComposer::chooseWallet(std::string walletId) {
  if (busy_) return;
  walletId_ = std::move(walletId);
  changed();
}

// Allowed even while a payment runs, because pay() works from its own copy of the wallet.
void ConversationComposer::setWallets(std::vector<app::WalletInfo> wallets) {
  deps_.wallets = app::walletsThatPay(std::move(wallets));
  // A composer that had no wallet to start from (it opened before the
  // shell's list had any) starts from the new list as it would have; a
  // wallet once chosen is never swapped for another behind the person's
  // back.
  if (!walletId_) walletId_ = startingWallet();
  changed();
}

// The returned future is dropped on purpose, since pay() reports its result through the status.
void ConversationComposer::shortcut() {
  if (!busy_) ignore(pay());
}

// Returns the first thing that prevents paying, or nothing when the payment may go ahead. The
// order of the checks decides which message the person sees.
std::optional<ConversationComposer::StatusText> ConversationComposer::problem(
    const app::WalletInfo* wallet, const std::optional<std::int64_t>& amount) const {
  using T = l10n::AppLocalizations;
  std::optional<app::AmountJudgement> judged;
  // An amount that did not parse, or is below 1, is left unjudged and ends in the request to enter
  // an amount.
  if (wallet != nullptr && amount && *amount >= 1) {
    judged =
        app::judgeAmount(history_.of(wallet->walletId), BigInt(*amount), wallet->availableSats, wallet->pendingSats);
  }
  // What stands in the way is judged now; only its words follow the
  // language.
  const std::optional<app::WalletInfo> from = wallet ? std::optional<app::WalletInfo>(*wallet) : std::nullopt;
  // Captures copies of the verdict and the wallet, since this text can be shown long after the
  // wallet list has changed. It dereferences judged, so it may be returned just where judged is
  // known to hold a value, as both of its returns ensure.
  const StatusText judgement = [judged, from](const l10n::Formats& f) {
    const auto holds = [&from](const l10n::Formats& g) {
      return T(g.words()).contactsPaneWalletHolds(from->name, l10n::desktopSats(g, from->availableSats + from->pendingSats));
    };
    return amountJudgementText(f, *judged, holds).value_or(std::string());
  };
  // The coins come first: of a history not checked, an amount above those
  // found is said so before anything else stands in the way.
  if (judged && judged->verdict == app::AmountVerdict::historyNotChecked) return judgement;
  // An unset viruDuzRunning port counts as not running.
  if (key_ && !(deps_.viruDuzRunning && deps_.viruDuzRunning())) {
    return StatusText([](const l10n::Formats& f) { return T(f.words()).contactsPaneViruDuzNotRunning(); });
  }
  // Has to precede the check on judged: without a wallet nothing is judged, and the person would
  // be told to enter an amount they had already typed.
  if (wallet == nullptr) return StatusText([](const l10n::Formats& f) { return T(f.words()).contactsPaneChooseWallet(); });
  if (!judged) return StatusText([](const l10n::Formats& f) { return T(f.words()).contactsPaneEnterAmount(); });
  // Builds the text just to learn whether there is one, so the wallet part can be an empty string.
  // No text means the amount is acceptable.
  if (!amountJudgementText(deps_.formats(), *judged, [](const l10n::Formats&) { return std::string(); })) {
    return std::nullopt;
  }
  return judgement;
}

// Leaves busy_ alone, because pay() calls it before the payment becomes busy.
void ConversationComposer::fail(StatusText text) {
  status_ = std::move(text);
  statusIsError_ = true;
  changed();
}

Future<void> ConversationComposer::pay() {
  if (busy_) co_return;
  // A copy in the coroutine frame: life_ itself could not be read once the composer is destroyed
  // during a wait.
  const LifeRef life = life_;
  const app::WalletInfo* chosen = wallet();
  const std::optional<std::int64_t> amount =
      app::Amounts::parse(amount_, app::AmountUnit::sats, deps_.formats().formattingLocale());
  if (std::optional<StatusText> text = problem(chosen, amount)) {
    fail(std::move(*text));
    co_return;
  }
  // Copied before the first wait, because chosen points into a list that may be replaced
  // meanwhile. Both dereferences rely on problem() having returned nothing, which it does just
  // with a wallet and an amount of at least 1.
  const app::WalletInfo from = *chosen;
  const std::int64_t sats = *amount;
  const std::optional<std::string> note = conversation_composer_detail::noteOf(note_);
  // Busy while the owner is asked, so the shortcut cannot ask twice; the
  // status line changes only once the payment starts.
  busy_ = true;
  changed();
  Future<bool> asking = confirmedToSend(deps_.confirmSend, sats, key_ ? "KeyComposer" : "Composer");
  const bool agreed = co_await asking;
  if (!life.alive()) co_return;
  // A refusal is not an error: the text fields and any earlier status stay as they were.
  if (!agreed) {
    busy_ = false;
    changed();
    co_return;
  }
  status_ = [](const l10n::Formats& f) { return l10n::AppLocalizations(f.words()).contactsPanePaying(); };
  statusIsError_ = false;
  changed();
  bool paid = false;
  if (key_) {
    try {
      // The key and note are copied, not moved, so they are still here for another try after a
      // failure.
      KeyPayment payment{sats, note, *key_, from.walletId};
      Future<void> paying = deps_.payKey(std::move(payment));
      co_await paying;
      if (!life.alive()) co_return;
      status_ = [sats](const l10n::Formats& f) {
        return l10n::AppLocalizations(f.words()).contactsPaneSentOverMessageBox(l10n::desktopSats(f, BigInt(sats)));
      };
      statusIsError_ = false;
      // Cleared on success alone; after a failure the person can try again without retyping.
      amount_.clear();
      note_.clear();
      paid = true;
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      // Logged before the life check, since it needs no member and the failure is worth recording
      // even if the composer has gone.
      app::consoleLine("[KeyComposer] payment failed: " + qm::errorText(error));
      if (!life.alive()) co_return;
      // The error is judged now, against the history as it stands at the failure; just the wording
      // waits until the status is shown.
      status_ = [judged = app::judgedFailure(history_.of(from.walletId), error)](const l10n::Formats& f) {
        return l10n::errorText(f.words(), judged, l10n::AppLocalizations(f.words()).errorPaymentFailed());
      };
      statusIsError_ = true;
    }
  } else {
    try {
      // A new request id for each attempt, or an empty one when the port is not set.
      ContactPayment payment{sats, note, *peerId_, from.walletId,
                             deps_.newRequestId ? deps_.newRequestId() : std::string()};
      Future<app::PaymentOutcome> paying = deps_.payContact(std::move(payment));
      const app::PaymentOutcome outcome = co_await paying;
      if (!life.alive()) co_return;
      // A contact payment can fail in two ways: as an outcome with this status, handled here, or
      // as an exception, handled in the catch below.
      const bool failed = outcome.status == app::PaymentStatus::failed;
      if (failed) {
        app::consoleLine("[Composer] payment failed (" + outcome.stage.value_or("") +
                         "): " + outcome.error.value_or(""));
      }
      using T = l10n::AppLocalizations;
      // The status functions capture this copy and not the composer, while still asking for the
      // current name when shown.
      const std::function<std::string()> name = name_;
      switch (outcome.status) {
        case app::PaymentStatus::completed:
          status_ = [name, sats](const l10n::Formats& f) {
            return T(f.words()).contactsPanePaid(name(), l10n::desktopSats(f, BigInt(sats)));
          };
          break;
        case app::PaymentStatus::sent:
          status_ = [](const l10n::Formats& f) { return T(f.words()).sendStatusSent(); };
          break;
        case app::PaymentStatus::offlineSent:
          status_ = [name, relayOnly = outcome.reachedOnlyThroughRelay()](const l10n::Formats& f) {
            return relayOnly ? T(f.words()).contactsPaneRelayOnlySent(name()) : T(f.words()).contactsPaneOfflineSent(name());
          };
          break;
        case app::PaymentStatus::failed: {
          const std::vector<app::ErrorCode> problems = app::judgedAnswers(history_.of(from.walletId), outcome.problems());
          status_ = [problems](const l10n::Formats& f) { return l10n::paymentProblemText(f.words(), problems); };
          break;
        }
        default:
          // With no status set, statusLine() falls back to the hint.
          status_.reset();
      }
      statusIsError_ = failed;
      if (!failed) {
        amount_.clear();
        note_.clear();
        paid = true;
      }
    } catch (...) {
      app::consoleLine("[Composer] payment failed: " + qm::errorText(std::current_exception()));
      if (!life.alive()) co_return;
      status_ = [](const l10n::Formats& f) { return l10n::AppLocalizations(f.words()).contactsPanePaymentFailed(); };
      statusIsError_ = true;
    }
  }
  changed();
  // Called while busy_ is still set, so edits made from within the callback are ignored.
  if (paid && deps_.onPaid) deps_.onPaid();
  // Checked again because onPaid may close the view and end the composer, after which busy_ must
  // not be written.
  if (!life.alive()) co_return;
  busy_ = false;
  changed();
}

std::string ConversationComposer::title() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  return key_ ? t.contactsPanePayThisKey() : t.contactsPanePayName(name_());
}

std::string ConversationComposer::noteHint() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  return key_ ? t.contactsPaneNotePrivate() : t.contactsPaneNote();
}

// Renders the stored text with the formats of this moment; nothing is returned before the first
// message has been set.
std::optional<std::string> ConversationComposer::status() const {
  if (!status_) return std::nullopt;
  return (*status_)(deps_.formats());
}

// The hint fills the line whenever there is no status, and it differs between paying a key and
// paying a contact.
std::string ConversationComposer::statusLine() const {
  if (std::optional<std::string> now = status()) return *now;
  const l10n::AppLocalizations t(deps_.formats().words());
  return key_ ? t.contactsPaneViruDuzHint() : t.contactsPaneDirectHint();
}

std::string ConversationComposer::walletChoice(const app::WalletInfo& wallet) const {
  const l10n::Formats formats = deps_.formats();
  const std::string locale = formats.formattingLocale();
  // Sats shown as BSV with four decimals, so 90000 sats is 0.0009. A sum that does not fit 64 bits
  // is shown as zero.
  const BalanceFigure figure = [&locale](const BigInt& sats) {
    return app::Amounts::bsvFixed(sats.tryToInt64().value_or(0), 4, locale);
  };
  return wallet.name + " \u00B7 " + walletBalanceText(formats, history_.of(wallet.walletId), wallet, figure);
}

}  // namespace qm::ui
