#pragma once

// The rig of the payment screens' model tests: English (or any) formats, a
// wallet record, the real app lock service over the scripted authenticator
// and in-memory preferences (a threshold when given), a snack queue, and
// the table of a payment's answers by the paying wallet's history.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/services/app_lock_service.h"
#include "app/services/wallet_history_state.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui::pay_testing {

inline l10n::Formats formatsOf(const std::string& language) {
  return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
}

inline app::WalletInfo walletOf(std::string id, std::string name, std::int64_t available, std::int64_t pending = 0,
                                std::string type = "hd", std::string network = "regtest") {
  app::WalletInfo wallet;
  wallet.walletId = std::move(id);
  wallet.name = std::move(name);
  wallet.walletType = std::move(type);
  wallet.network = std::move(network);
  wallet.availableSats = available;
  wallet.pendingSats = pending;
  wallet.confirmedSats = available;
  return wallet;
}

// A failure a payment answers and what a pay screen says of it in English:
// a shortfall of a wallet whose history is not checked (owed, being checked
// or waiting its turn) is said as not checked, never short; another failure
// (`other`) is itself; a checked wallet's shortfall is one.
struct AnsweredCase {
  const char* name;
  app::WalletHistoryState history;
  app::ErrorCode answered;
  std::string said;
};
inline std::vector<AnsweredCase> answeredCases(app::ErrorCode other) {
  const auto en = l10n::catalogueNamed("en");
  const l10n::AppLocalizations t(*en);
  using app::ErrorCode;
  using app::WalletHistory;
  return {
      {"owed, short", WalletHistory::owed, ErrorCode::insufficientFunds, t.payHistoryNotChecked()},
      {"being checked, short", WalletHistory::checking, ErrorCode::insufficientFunds, t.payHistoryNotChecked()},
      {"waiting its turn, short", WalletHistory::queued, ErrorCode::insufficientFunds, t.payHistoryNotChecked()},
      {"not checked, another failure", WalletHistory::owed, other, l10n::codeText(*en, other)},
      {"checked, short", app::WalletHistoryState(), ErrorCode::insufficientFunds, t.errorInsufficientFunds()},
  };
}

struct LockRig {
  explicit LockRig(std::optional<std::int64_t> threshold = std::nullopt) {
    host::PreferenceMap values;
    if (threshold) values[std::string(app::AppLockService::kConfirmSendAboveKey)] = *threshold;
    preferences = std::make_shared<host::InMemoryPreferences>(std::move(values));
    auth = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
    lock = app::AppLockService::load(preferences, auth);
  }
  std::shared_ptr<host::InMemoryPreferences> preferences;
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> auth;
  std::shared_ptr<app::AppLockService> lock;
};

}  // namespace qm::ui::pay_testing
