#include "app/models/app_error.h"

#include "platform/host/secure_storage.h"

namespace qm::app {

AppError AppError::of(const std::exception& thrown) {
  if (const auto* app = dynamic_cast<const AppError*>(&thrown)) return *app;
  if (const auto* coded = dynamic_cast<const CodedException*>(&thrown)) {
    return coded->appError();
  }
  if (host::isSecureStorageLocked(thrown)) return AppError(ErrorCode::keychainLocked, {}, errorText(thrown));
  if (host::isSecureStorageUnreadable(thrown)) return AppError(ErrorCode::keychainUnreadable, {}, errorText(thrown));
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

std::optional<ErrorCode> errorCodeByName(std::string_view name) { return wallet::enumByName<ErrorCode>(name); }

AppError CodedException::appError() const { return AppError(code_, {}, message_); }

std::string AppError::toString() const {
  if (detail_) return *detail_;
  return std::string(wallet::enumName(code_));
}

Value AppError::toJson() const {
  ValueMapBuilder b;
  b.set("code", Value(std::string(wallet::enumName(code_))));
  if (!args_.empty()) {
    ValueMapBuilder args;
    for (const auto& [k, v] : args_) args.set(k, Value(v));
    b.set("args", std::move(args).buildValue());
  }
  if (detail_) b.set("detail", Value(*detail_));
  return std::move(b).buildValue();
}

}  // namespace qm::app
