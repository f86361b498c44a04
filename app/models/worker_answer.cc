#include "app/models/worker_answer.h"

#include "app/models/error_classifier.h"

namespace qm::app::worker_answer_detail {

WorkerRefusal refusal(std::string_view context, const std::optional<std::string>& error,
                      std::optional<ErrorCode> ownCode) {
  const std::string reason = error && !error->empty() ? *error : std::string("no reason given");
  std::string message = context.empty() ? reason : std::string(context) + ": " + reason;
  const ErrorCode code = ownCode && *ownCode != ErrorCode::unknown
                             ? *ownCode
                             : ErrorClassifier::classify(error).value_or(ErrorCode::unknown);
  return WorkerRefusal(std::move(message), code);
}

}  // namespace qm::app::worker_answer_detail
