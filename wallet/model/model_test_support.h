/*
 * Supplies fixed times and ready-made coins, so that a test spells out only the values it is
 * about.
 */
#pragma once

// Helpers of the wallet model's tests.

#include <cstdlib>
#include <optional>
#include <string>

#include <time.h>

#include "platform/log/datetime.h"
#include "testing/tz_guard.h"
#include "platform/value/bigint.h"
#include "wallet/model/bitcoin_utxo.h"

namespace qm::wallet::testing {

using qm::testing::TzGuard;
using qm::testing::kZones;

// Scales whole seconds to microseconds: at(2) is 2000000 microseconds after the epoch.
inline DateTime at(std::int64_t seconds) { return DateTime::fromMicrosecondsSinceEpoch(seconds * 1000000, true); }

// A coin of `sats` satoshis with the given status and height.
inline BitcoinUtxo coin(std::string txid, std::int64_t vout, std::int64_t sats,
                        UTXOStatus status = UTXOStatus::available,
                        std::optional<std::int64_t> blockHeight = std::nullopt) {
  // Script, address and creation time are the same for each coin, so coins differ only by the
  // arguments. The script has the P2PKH shape: 6 + 40 + 4 = 50 hex characters, or 25 bytes.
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
