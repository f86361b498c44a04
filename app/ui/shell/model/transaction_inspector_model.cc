/*
 * Turns one listed transaction into the texts of its side panel. load() starts run(), which waits
 * for the stored detail, then for the note, and stores either the results or a problem line before
 * it notifies listeners. The text getters combine input_ with whatever has been loaded so far, so
 * they can be called before, during and after the load.
 */
#include "app/ui/shell/model/transaction_inspector_model.h"

#include <cstdint>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/l10n/texts/desktop_text.h"
#include "app/ui/widgets/model/payment_note_rules.h"
#include "platform/async/event_loop.h"

namespace qm::ui {

// The navigator is borrowed, not owned; null is allowed and leaves the full detail unavailable.
TransactionInspectorModel::TransactionInspectorModel(Deps deps, InspectedTransaction input,
                                                     std::function<void()> onClose, Navigator* navigator)
    : deps_(std::move(deps)), input_(std::move(input)), onClose_(std::move(onClose)), navigator_(navigator) {}

TransactionInspectorModel::~TransactionInspectorModel() = default;

void TransactionInspectorModel::load() {
  // Set before run() begins and never reset, so a failed load is not tried again either.
  if (started_) return;
  started_ = true;
  unawaited(run());
}

void TransactionInspectorModel::setInput(InspectedTransaction input) {
  // Loaded detail, note and problem stay as they are, which is why the new input must be for the
  // same transaction.
  input_ = std::move(input);
  notifyListeners();
}

Future<void> TransactionInspectorModel::run() {
  // Taken before the first wait, because the model may be destroyed while this coroutine is
  // suspended.
  LifeRef life = life_.ref();
  // Local copies, because setInput may replace input_ during a wait; the note is then still looked
  // up under the id the detail was asked for.
  const std::string txid = input_.txid;
  const std::string walletId = input_.walletId;
  // Results stay in locals until both lookups are done, so a failing note lookup leaves detail_
  // empty as well.
  std::optional<app::TransactionDetailInfo> detail;
  std::optional<std::string> note;
  std::exception_ptr failure;
  try {
    Future<std::optional<app::TransactionDetailInfo>> asked = deps_.detail(txid, walletId);
    detail = co_await asked;
    // Must come before deps_.notes is read, since deps_ goes with the model.
    if (!life.alive()) co_return;
    // Without a stored detail the note lookup still runs, but gets no row note.
    std::optional<std::string> rowNote = detail ? detail->note : std::nullopt;
    Future<std::optional<std::string>> noteAsked = deps_.notes->forTransaction(txid, std::move(rowNote));
    note = co_await noteAsked;
  } catch (...) {
    failure = std::current_exception();
  }
  // Also reached from the catch, where the model may have gone while the failing call was pending.
  if (!life.alive()) co_return;
  loaded_ = true;
  const l10n::Catalogue words = deps_.formats().words();
  const l10n::AppLocalizations l10n(words);
  if (failure) {
    problem_ = l10n::errorSentence(words, failure, l10n.failedLoadTransaction());
  } else {
    note_ = std::move(note);
    if (!detail) {
      problem_ = l10n.inspectorNotFound();
    } else {
      detail_ = std::move(detail);
    }
  }
  notifyListeners();
}

std::string TransactionInspectorModel::title() const {
  return l10n::AppLocalizations(deps_.formats().words()).inspectorTitle();
}

std::string TransactionInspectorModel::closeTooltip() const {
  return l10n::AppLocalizations(deps_.formats().words()).inspectorClose("esc");
}

std::string TransactionInspectorModel::amountText() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations l10n(formats.words());
  const std::string sats = l10n::desktopSats(formats, input_.amount);
  // Tested before the direction, so a move to self has no sign whatever incoming says.
  if (input_.toSelf) return sats;
  if (l10n::isRightToLeft(l10n::Locale::parse(formats.formattingLocale()))) {
    // The sign in one left-to-right run with its digits, as the wallet's
    // rows write it: before a unit that reads from the right, or after the
    // mark that starts such a line, a lone sign would stand on the digits'
    // right ("44,052+").
    std::int64_t magnitude = input_.amount.tryToInt64().value_or(INT64_MAX);
    // Negating INT64_MIN would overflow, so it becomes INT64_MAX, as does an amount that does not
    // fit 64 bits. The sign comes from the flag alone: -250 with incoming false gives 250 behind a
    // minus.
    if (magnitude < 0) magnitude = magnitude == INT64_MIN ? INT64_MAX : -magnitude;
    const std::string sign = input_.incoming ? "+" : "\u2212";
    return l10n.amountSats(magnitude, formats.ltr(sign + formats.integer(magnitude)));
  }
  return input_.incoming ? l10n.inspectorAmountIn(sats) : l10n.inspectorAmountOut(sats);
}

std::string TransactionInspectorModel::amountLine() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations l10n(formats.words());
  const std::string bsv = l10n.amountBsv(bsv4(formats, input_.amount));
  if (input_.toSelf) return l10n.inspectorToSelf(bsv);
  return input_.incoming ? l10n.inspectorFrom(bsv, input_.counterparty) : l10n.inspectorTo(bsv, input_.counterparty);
}

std::optional<InspectorNote> TransactionInspectorModel::notePanel() const {
  if (!note_) return std::nullopt;
  const std::optional<std::string> marker = detail_ ? detail_->counterpartyMarker : std::nullopt;
  // The flag is true only for a payment received from someone else, so a sent or own payment is
  // never treated as having a payer.
  return InspectorNote{*note_, notePayerOf(marker, input_.incoming && !input_.toSelf), input_.counterparty,
                       input_.txid};
}

// The order here is the order shown. Until the load ends neither problem_ nor detail_ is set, and
// afterwards exactly one is, so the Details line never stands beside the block lines.
std::vector<InspectorFact> TransactionInspectorModel::facts() const {
  using K = InspectorFact::Kind;
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations l10n(formats.words());
  std::vector<InspectorFact> facts;
  facts.push_back({l10n.inspectorStatus(), K::pill, input_.status.text});
  facts.push_back({l10n.inspectorTime(), K::text, formats.dateTime(input_.time)});
  if (input_.walletName) facts.push_back({l10n.inspectorWallet(), K::text, *input_.walletName});
  if (problem_) facts.push_back({l10n.inspectorDetails(), K::text, *problem_});
  if (detail_) {
    // Tests whether a height is present, not its value, so height 0 would print as a number.
    facts.push_back({l10n.inspectorBlock(), K::text,
                     detail_->blockHeight ? formats.integer(*detail_->blockHeight) : l10n.inspectorNotMined()});
    facts.push_back({l10n.inspectorConfirmations(), K::text, formats.integer(detail_->confirmations)});
    // Decided by the stored detail's direction, not by the list's input.
    if (detail_->isOutgoing) facts.push_back({l10n.inspectorFee(), K::text, l10n::desktopSats(formats, detail_->fee)});
    // The age is worked out at each call from the loop's clock, so it grows between calls.
    facts.push_back({l10n.inspectorSeenFirst(), K::text, formats.ago(detail_->createdAt, true, loopNow())});
  }
  facts.push_back({l10n.inspectorTxid(), K::txid, input_.txid});
  return facts;
}

std::string TransactionInspectorModel::copyLabel() const {
  return l10n::AppLocalizations(deps_.formats().words()).inspectorCopyTxid();
}

std::string TransactionInspectorModel::fullDetailLabel() const {
  if (!offersTransactionDetail(deps_.actions, navigator_)) return {};
  return l10n::AppLocalizations(deps_.formats().words()).inspectorFullDetail();
}

std::string TransactionInspectorModel::keysHint() const {
  return l10n::AppLocalizations(deps_.formats().words()).inspectorKeysHint();
}

void TransactionInspectorModel::close() {
  // Calling an empty std::function throws, so a model without a callback ignores the request.
  if (onClose_) onClose_();
}

void TransactionInspectorModel::copyTxid() { copyTransactionId(deps_.actions, input_.txid); }

void TransactionInspectorModel::openFullDetail() {
  openTransactionDetail(deps_.actions, navigator_, input_.txid, input_.walletId);
}

}  // namespace qm::ui
