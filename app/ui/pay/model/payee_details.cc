/*
 * Turns the facts about a payee into display rows and runs the sheet's profile refresh. The row
 * functions keep nothing between calls: their result depends only on their arguments, so the rows
 * can be built anew after each `notifyListeners`. The model holds the facts, which `setFacts`
 * replaces whole, and the refreshing flag, which `payeeFactRows` takes as an argument. `refresh`
 * leaves the facts as they are; new ones come in through `setFacts`.
 */
#include "app/ui/pay/model/payee_details.h"

#include <utility>

#include "app/l10n/app_localizations.h"

namespace qm::ui {

std::vector<FactRow> payeeFactRows(const l10n::Catalogue& words, const PayeeFacts& facts, bool refreshing) {
  const l10n::AppLocalizations t(words);
  std::vector<FactRow> rows;
  if (facts.peerId) {
    rows.push_back(facts.inContacts ? FactRow{"contact", FactMark::good, t.payLinkInContacts()}
                                    : FactRow{"contact", FactMark::caution, t.payLinkNotInContacts()});
  }
  // Compares with an optional that holds false, so none and true both pass: an unsigned link still
  // gets its website row, and only a signature found bad removes it.
  if (facts.signature != std::optional<bool>(false)) {
    if (!facts.domain) {
      rows.push_back({"website", FactMark::absent, t.payeeFactNoWebsite()});
    } else if (!facts.domainCheck) {
      rows.push_back({"website", FactMark::busy, t.payLinkDomainChecking(*facts.domain)});
    } else if (facts.domainCheck->problem) {
      rows.push_back({"website", FactMark::bad, t.payLinkDomainRefused(*facts.domain)});
    } else {
      rows.push_back({"website", FactMark::good, t.payLinkDomainVerified(*facts.domain)});
    }
  }
  // Must come first: `signature` is none while the check runs, which would otherwise give the
  // unsigned row.
  if (facts.signatureChecking) {
    rows.push_back({"signature", FactMark::busy, t.payLinkSigned()});
  } else if (facts.signature == std::optional<bool>(true)) {
    rows.push_back({"signature", FactMark::good, t.payLinkSigned()});
  } else if (facts.signature == std::optional<bool>(false)) {
    rows.push_back({"signature", FactMark::bad, t.payeeFactSignatureBad()});
  } else {
    rows.push_back({"signature", FactMark::absent, t.payeeFactUnsigned()});
  }
  if (facts.peerId) {
    using S = app::ProfileFetchStatus;
    // A fetch under way wins over the status of an earlier one. A missing status also ends here,
    // so the branches below can dereference it.
    if (facts.profileLoading || refreshing || !facts.profileStatus) {
      rows.push_back({"profile", FactMark::busy, t.payeeFactProfileReading()});
    } else if (*facts.profileStatus == S::fresh || *facts.profileStatus == S::notModified) {
      rows.push_back({"profile", FactMark::caution, t.payeeFactProfileFound()});
    } else if (*facts.profileStatus == S::notFound || *facts.profileStatus == S::forbidden) {
      rows.push_back({"profile", FactMark::absent, t.payeeFactProfileNone()});
    } else {
      rows.push_back({"profile", FactMark::bad, t.payeeFactProfileError()});
    }
  }
  return rows;
}

std::vector<IdentifierRow> payeeIdentifierRows(const l10n::Catalogue& words, const PayeeFacts& facts) {
  const l10n::AppLocalizations t(words);
  std::vector<IdentifierRow> rows;
  if (facts.peerId) rows.push_back({t.payeeFactPeerId(), *facts.peerId});
  if (facts.paymentKey) rows.push_back({t.payeeFactPaymentKey(), *facts.paymentKey});
  return rows;
}

// Cuts the first UTF-8 character by its lead byte: 0xC3 starts a character of two bytes, so "é"
// comes out whole and not as half a character.
std::string payeeLetter(const std::string& name) {
  if (name.empty()) return "#";
  std::size_t length = 1;
  const auto lead = static_cast<unsigned char>(name[0]);
  if (lead >= 0xF0) length = 4;
  else if (lead >= 0xE0) length = 3;
  else if (lead >= 0xC0) length = 2;
  std::string first = name.substr(0, length);
  if (first.size() == 1 && first[0] >= 'a' && first[0] <= 'z') first[0] = static_cast<char>(first[0] - 'a' + 'A');
  return first;
}

PayeeDetailsSheetModel::PayeeDetailsSheetModel(PayeeFacts facts, Deps deps, LifeRef life)
    : facts_(std::move(facts)), deps_(std::move(deps)), life_(std::move(life)) {}

void PayeeDetailsSheetModel::setFacts(PayeeFacts facts) {
  facts_ = std::move(facts);
  notifyListeners();
}

Future<void> PayeeDetailsSheetModel::refresh() {
  // A call during a running refresh returns at once, so two fetches of this model never overlap.
  if (!deps_.refresh || refreshing_) co_return;
  // The copy lives in the coroutine's frame, so it can still be asked after the await, when the
  // model itself may be gone.
  const LifeRef life = life_;
  refreshing_ = true;
  notifyListeners();
  try {
    Future<void> fetching = deps_.refresh();
    co_await fetching;
  } catch (...) {
    // The screen's fetch records its own failure in the facts.
  }
  if (!life.alive()) co_return;
  // Reached after a failed fetch too; otherwise the button would stay disabled.
  refreshing_ = false;
  notifyListeners();
}

void PayeeDetailsSheetModel::copy(const std::string& value, const l10n::Catalogue& words) {
  if (deps_.copyToClipboard) deps_.copyToClipboard(value);
  if (deps_.showCopied) deps_.showCopied(l10n::AppLocalizations(words).commonCopied());
}

}  // namespace qm::ui
