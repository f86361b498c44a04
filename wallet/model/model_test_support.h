#pragma once

// Helpers of the wallet model's tests.

#include <cstdlib>
#include <optional>
#include <string>

#include <time.h>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "wallet/model/bitcoin_utxo.h"

namespace qm::wallet::testing {

// Sets TZ for the life of the guard and restores the previous setting after.
class TzGuard {
 public:
  explicit TzGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    set(tz);
  }
  ~TzGuard() { set(old_ ? old_->c_str() : nullptr); }
  TzGuard(const TzGuard&) = delete;
  TzGuard& operator=(const TzGuard&) = delete;

 private:
  static void set(const char* tz) {
    if (tz) {
      ::setenv("TZ", tz, 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> old_;
};

// Two zones far from UTC and from each other, as POSIX rules (no zone files needed).
inline constexpr const char* kZones[] = {"EST5EDT,M3.2.0,M11.1.0", "IST-5:30"};

inline DateTime at(std::int64_t seconds) { return DateTime::fromMicrosecondsSinceEpoch(seconds * 1000000, true); }

// A coin of `sats` satoshis with the given status and height.
inline BitcoinUtxo coin(std::string txid, std::int64_t vout, std::int64_t sats,
                        UTXOStatus status = UTXOStatus::available,
                        std::optional<std::int64_t> blockHeight = std::nullopt) {
  return BitcoinUtxo::create({.txid = std::move(txid),
                              .vout = vout,
                              .satoshis = sats,
                              .scriptPubKey = "76a914" + std::string(40, '0') + "88ac",
                              .address = "1BitcoinEaterAddressDontSendf59kuE",
                              .blockHeight = blockHeight,
                              .status = status,
                              .createdAt = at(1700000000)});
}

}  // namespace qm::wallet::testing
