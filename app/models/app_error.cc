#include "app/models/app_error.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/host/secure_storage.h"

namespace qm::app {

namespace {

// Whether a failure's text says a write met a full disk.
bool saysNoSpaceLeft(std::string_view text) {
  // The system's sentence for ENOSPC in the language the process runs in
  // and in English (the texts of a failure may have been made either way),
  // and SQLite's own, which is always English.
  const std::string_view system = std::strerror(ENOSPC);
  for (std::string_view sign : {system, std::string_view("No space left on device"),
                                std::string_view("database or disk is full")}) {
    if (!sign.empty() && text.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

AppError AppError::of(const std::exception& thrown) {
  if (const auto* app = dynamic_cast<const AppError*>(&thrown)) return *app;
  if (const auto* coded = dynamic_cast<const CodedException*>(&thrown)) {
    return coded->appError();
  }
  if (host::isSecureStorageLocked(thrown)) return AppError(ErrorCode::keychainLocked, {}, errorText(thrown));
  std::string text = errorText(thrown);
  // Whatever carried it across (a store's failure, a file's, the
  // database's), a write that met a full disk says so.
  if (saysNoSpaceLeft(text)) return AppError(ErrorCode::storageFull, {}, std::move(text));
  if (host::isSecureStorageUnreadable(thrown)) return AppError(ErrorCode::keychainUnreadable, {}, std::move(text));
  // Any other failure of a store (a write or a removal it did not make, a
  // listing, an unlock it could not ask for, a store that is not there).
  if (dynamic_cast<const host::SecureStorageException*>(&thrown) != nullptr) {
    return AppError(ErrorCode::storeRefused, {}, std::move(text));
  }
  return AppError(ErrorCode::unknown, {}, std::move(text));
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
