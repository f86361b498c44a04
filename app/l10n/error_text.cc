/*
 * Turns failures into sentences of a catalogue. The overloads taking an exception first make an
 * AppError of it, and the sentence for its code comes from appErrorText, which fills in arguments
 * for a few codes and looks the others up by key. Callers' own wording replaces or precedes that
 * sentence, depending on whether the code is unknown.
 */
#include "app/l10n/error_text.h"

#include <array>
#include <charconv>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/models/error_classifier.h"

namespace qm::l10n {

namespace {

using app::AppError;
using app::ErrorCode;

constexpr std::size_t kCodeCount = wallet::kEnumCount<ErrorCode>;

// The key index of each code's sentence, found once by name.
const std::array<std::optional<std::size_t>, kCodeCount>& errorKeys() {
  // Indexed by enumIndex, as the lookup in appErrorText is. An entry stays empty when the
  // catalogue has no key of that name.
  static const auto keys = [] {
    std::array<std::optional<std::size_t>, kCodeCount> out;
    for (ErrorCode code : wallet::enumValues<ErrorCode>()) {
      out[wallet::enumIndex(code)] = catalogueKeyIndex(errorKeyName(code));
    }
    return out;
  }();
  return keys;
}

// The view points into the map's own string, so it must not outlive the error that holds the
// arguments.
std::string_view argOrEmpty(const app::ErrorArgs& args, const std::string& name) {
  auto it = args.find(name);
  return it == args.end() ? std::string_view() : std::string_view(it->second);
}

// The whole text must be a number: "20" gives 20, while "20x", an empty text or one too large for
// 64 bits gives 0.
std::int64_t wholeNumber(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return n;
}

std::string withUnknown(const Catalogue& l10n, const AppError& error, std::optional<std::string_view> unknown) {
  if (error.code() == ErrorCode::unknown && unknown) return std::string(*unknown);
  return appErrorText(l10n, error);
}

// An unknown code adds nothing to the lead, so the lead stands alone then.
std::string sentence(const Catalogue& l10n, const AppError& error, std::string_view lead) {
  if (error.code() == ErrorCode::unknown) return std::string(lead);
  std::string coded = appErrorText(l10n, error);
  // A lead that is the code's own sentence is said once.
  if (coded == lead) return coded;
  return twoSentences(l10n, lead, coded);
}

// An empty detail counts as none, so callers have one case to test.
std::optional<std::string> detailOf(const AppError& error) {
  if (!error.detail() || error.detail()->empty()) return std::nullopt;
  return error.detail();
}

}  // namespace

std::string errorKeyName(ErrorCode code) {
  std::string name(wallet::enumName(code));
  // The catalogue keys are in camel case: paymentFailed becomes errorPaymentFailed. Only ASCII
  // letters are raised, whatever the C locale.
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return "error" + name;
}

std::string appErrorText(const Catalogue& l10n, const AppError& error) {
  const AppLocalizations texts(l10n);
  const auto& args = error.args();
  // Codes whose sentences take arguments need a case here, because the lookup after the switch
  // passes none. A missing argument becomes an empty text, or 0 for the name length.
  switch (error.code()) {
    case ErrorCode::backupOtherNetwork:
      return texts.errorBackupOtherNetwork(argOrEmpty(args, "backup"), argOrEmpty(args, "app"));
    case ErrorCode::derivationPathIndexRange:
      // The step as typed, its prime kept at its end in a right-to-left
      // sentence.
      return texts.errorDerivationPathIndexRange(
          derivationPathArgument(isRightToLeft(l10n), argOrEmpty(args, "index")));
    case ErrorCode::agentPortInUse:
      return texts.errorAgentPortInUse(argOrEmpty(args, "port"));
    case ErrorCode::walletNameTooLong:
      return texts.errorWalletNameTooLong(wholeNumber(argOrEmpty(args, "max")));
    default:
      break;
  }
  const auto& key = errorKeys()[wallet::enumIndex(error.code())];
  // A code without a key of its own still gets a sentence, the general one.
  if (!key) return texts.errorUnknown();
  return l10n.message(*key, {});
}

std::string errorText(const Catalogue& l10n, const std::exception_ptr& value, std::optional<std::string_view> unknown) {
  return withUnknown(l10n, AppError::of(value), unknown);
}

std::string errorText(const Catalogue& l10n, const std::exception& value, std::optional<std::string_view> unknown) {
  return withUnknown(l10n, AppError::of(value), unknown);
}

std::string errorSentence(const Catalogue& l10n, const std::exception_ptr& value, std::string_view lead) {
  return sentence(l10n, AppError::of(value), lead);
}

std::string errorSentence(const Catalogue& l10n, const std::exception& value, std::string_view lead) {
  return sentence(l10n, AppError::of(value), lead);
}

std::optional<std::string> errorDetail(const std::exception_ptr& value) { return detailOf(AppError::of(value)); }
std::optional<std::string> errorDetail(const std::exception& value) { return detailOf(AppError::of(value)); }

std::string codeText(const Catalogue& l10n, ErrorCode code) { return appErrorText(l10n, AppError(code)); }

std::string startupErrorText(const Catalogue& l10n, const std::exception_ptr& failure) {
  const ErrorCode code = app::ErrorClassifier::codeOf(failure);
  if (code == ErrorCode::unknown) return AppLocalizations(l10n).startupErrorUnknown();
  const AppError own = AppError::of(failure);
  // The classifier's code decides. The failure's own error is used only when it agrees, since it
  // may carry arguments; otherwise the sentence is made from the bare code.
  return appErrorText(l10n, own.code() == code ? own : AppError(code));
}

std::string paymentProblemText(const Catalogue& l10n, std::span<const ErrorCode> codes) {
  // With no codes given, the general payment failure is reported rather than an empty text.
  if (codes.empty()) return codeText(l10n, ErrorCode::paymentFailed);
  std::string out;
  // The sentences follow the order of the codes; the first is joined to a still empty text.
  for (ErrorCode code : codes) out = twoSentences(l10n, out, codeText(l10n, code));
  return out;
}

}  // namespace qm::l10n
