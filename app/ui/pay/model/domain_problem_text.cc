/*
 * Turns each reason a domain check can fail for into its sentence in the given language.
 */
#include "app/ui/pay/model/domain_problem_text.h"

#include "app/l10n/app_localizations.h"

namespace qm::ui {

std::string domainProblemText(const l10n::Catalogue& words, app::DomainProblem problem, std::string_view domain,
                              std::string_view network) {
  const l10n::AppLocalizations t(words);
  using P = app::DomainProblem;
  switch (problem) {
    case P::unreachable: return t.domainProblemUnreachable(domain);
    case P::noFile: return t.domainProblemNoFile(domain);
    case P::badFile: return t.domainProblemBadFile(domain);
    case P::notListed: return t.domainProblemNotListed(domain);
    case P::keyMismatch: return t.domainProblemKeyMismatch(domain);
    case P::otherNetwork: return t.domainProblemOtherNetwork(domain, network);
    case P::badSignature: return t.domainProblemBadSignature(domain);
  }
  // Reached only by a value outside the enumeration. With no default in the switch, a compiler can
  // warn about a reason that was added without a sentence.
  return t.domainProblemUnreachable(domain);
}

}  // namespace qm::ui
