#pragma once

// `error_text`: the sentence that tells the user of a failure, in the
// catalogue's language. A failure is an `AppError`, a `CodedException` (of
// any subclass) or anything else thrown; `AppError::of` settles which code it
// has, and each code has one catalogue entry, named "error" followed by the
// code's name with a capital first letter.
//
// Composition: a caller's lead sentence stands alone when the failure has
// no code (`unknown`) or when the code's sentence is the lead itself;
// otherwise the lead and the code's sentence, joined as the language joins
// two sentences (`twoSentences`: no blank after a Japanese or Chinese full
// stop, one blank elsewhere).
// None of these functions throws.

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/l10n/catalogue.h"
#include "app/models/app_error.h"

namespace qm::l10n {

// The code's sentence with the error's arguments: "backup" and "app" (the
// network names; missing reads as the test network), "index", "port" and
// "max" (a decimal whole number; missing or unreadable reads 0).
std::string appErrorText(const Catalogue& l10n, const app::AppError& error);

// The sentence of AppError::of(value); for a failure without a code the
// caller's `unknown` text when given, else "Something went wrong.".
std::string errorText(const Catalogue& l10n, const std::exception_ptr& value,
                      std::optional<std::string_view> unknown = std::nullopt);
std::string errorText(const Catalogue& l10n, const std::exception& value,
                      std::optional<std::string_view> unknown = std::nullopt);

// The lead alone for a failure without a code or whose code's sentence is
// the lead, else the lead and the code's sentence (`twoSentences`).
std::string errorSentence(const Catalogue& l10n, const std::exception_ptr& value, std::string_view lead);
std::string errorSentence(const Catalogue& l10n, const std::exception& value, std::string_view lead);

// The technical detail of AppError::of(value), or none when it has none or
// an empty one.
std::optional<std::string> errorDetail(const std::exception_ptr& value);
std::optional<std::string> errorDetail(const std::exception& value);

// The code's sentence without arguments.
std::string codeText(const Catalogue& l10n, app::ErrorCode code);

// What the start-up error screen says of the failure that ended a start, in
// the person's words: the sentence of the code ErrorClassifier::codeOf finds
// (the failure's own, the wallet library's, or the one its text reveals),
// with the failure's arguments when the code is its own; for a failure
// without a code, startupErrorUnknown, which says what to do. The failure's
// own text belongs in its details (errorDetail), never here.
std::string startupErrorText(const Catalogue& l10n, const std::exception_ptr& failure);

// The sentences of the codes in order, joined as two sentences are
// (`twoSentences`); no codes gives the sentence of paymentFailed.
std::string paymentProblemText(const Catalogue& l10n, std::span<const app::ErrorCode> codes);

// The catalogue key of a code's sentence ("errorWalletNotReady").
std::string errorKeyName(app::ErrorCode code);

}  // namespace qm::l10n
