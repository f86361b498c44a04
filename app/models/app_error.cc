#include "app/models/app_error.h"

namespace qm::app {

AppError AppError::of(const std::exception& thrown) {
  if (const auto* app = dynamic_cast<const AppError*>(&thrown)) return *app;
  if (const auto* coded = dynamic_cast<const CodedException*>(&thrown)) {
    return AppError(coded->code(), {}, coded->message());
  }
  return AppError(ErrorCode::unknown, {}, errorText(thrown));
}

AppError AppError::of(const std::exception_ptr& thrown) {
  if (!thrown) return AppError(ErrorCode::unknown);
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return of(e);
  } catch (...) {
    return AppError(ErrorCode::unknown, {}, errorText(thrown));
  }
}

std::string AppError::toString() const {
  std::string text = "AppError(" + wallet::enumText(code_) + ")";
  if (detail_) text += ": " + *detail_;
  return text;
}

}  // namespace qm::app
