/*
 * Words a refusal and chooses its code for the header's templates, which pass in the text and code
 * they took from the answer.
 */
#include "app/models/worker_answer.h"

#include "app/models/error_classifier.h"

namespace qm::app::worker_answer_detail {

Refused refused(const Reading& reading, const std::optional<std::string>& error, std::optional<ErrorCode> ownCode) {
  const bool named = error && !(reading.emptyIsUnnamed && error->empty());
  const std::string reason = named ? *error : std::string(reading.unnamed);
  std::string message = reading.context.empty() ? reason : std::string(reading.context) + ": " + reason;
  // An own code of `unknown` counts as none, so the text or the reader's code can still decide.
  if (ownCode && *ownCode != ErrorCode::unknown) return {std::move(message), *ownCode};
  const std::optional<ErrorCode> revealed = reading.classify ? ErrorClassifier::classify(error) : std::nullopt;
  return {std::move(message), revealed.value_or(reading.code)};
}

}  // namespace qm::app::worker_answer_detail
