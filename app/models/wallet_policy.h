#pragma once

// `WalletPolicy`: the configuration database's row of the owner's rules for
// one wallet (collection "WalletPolicy", accessor `walletPolicys`): everyday
// or agent wallet, the limits and approvals an agent payment from it is held
// to, the payment keys approved for agent payments, and how received
// payments are split. A wallet without a row is an everyday wallet with the
// automatic split.
//
// Stored properties (alphabetical): approvedKeys, askAboveSats (optional),
// askFirstPayment, kind, maxDaySats, maxPaymentsPerHour, maxSingleSats,
// maxWeekSats, receiveSplit, recipients, updatedAt, walletId. One index,
// "walletId" (hash, unique, replacing the older row on a clash): storing a
// new record for a wallet that has a row leaves only the new one.
//
// Enumerations are kept by name in the text fields and read through their
// fall-backs (`walletKind`, `agentRecipients`, `receiveSplitSetting`), so an
// unknown or differently cased name never fails.
//
// A property that a stored row lacks (written before it existed) reads as
// the constructor's value, so an older row never loosens an agent's rules:
// the limits read as their defaults, askFirstPayment as true and askAboveSats
// as 5,000. A stored null askAboveSats (the owner's "never ask because of the
// amount") reads back as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/collection.h"
#include "platform/db/query.h"
#include "platform/log/datetime.h"
#include "wallet/model/enum.h"

namespace qm::db {
class Database;
}

namespace qm::app {

QM_ENUM(WalletKind, everyday, agent)
QM_ENUM(AgentRecipients, contacts, contactsAndApproved, anyone)
QM_ENUM(ReceiveSplit, off, automatic, two, three, four, five)

// The value named exactly (case-sensitive) by the text, else the fall-back:
// everyday, contacts, automatic.
WalletKind walletKindByName(std::string_view name);
AgentRecipients agentRecipientsByName(std::string_view name);
ReceiveSplit receiveSplitByName(std::string_view name);

struct WalletPolicy {
  static constexpr const char* kIndexWalletId = "walletId";
  static constexpr std::int64_t kDefaultMaxSingleSats = 10000;
  static constexpr std::int64_t kDefaultMaxDaySats = 50000;
  static constexpr std::int64_t kDefaultMaxWeekSats = 200000;
  static constexpr std::int64_t kDefaultMaxPaymentsPerHour = 6;
  static constexpr std::int64_t kDefaultAskAboveSats = 5000;

  std::int64_t id = db::kAutoIncrement;
  // Must be set before the record is stored.
  std::string walletId = {};
  std::string kind = "everyday";
  std::int64_t maxSingleSats = kDefaultMaxSingleSats;
  std::int64_t maxDaySats = kDefaultMaxDaySats;
  std::int64_t maxWeekSats = kDefaultMaxWeekSats;
  std::int64_t maxPaymentsPerHour = kDefaultMaxPaymentsPerHour;
  std::string recipients = "contacts";
  // None: no approval is asked because of the amount.
  std::optional<std::int64_t> askAboveSats = kDefaultAskAboveSats;
  bool askFirstPayment = true;
  std::vector<std::string> approvedKeys = {};
  std::string receiveSplit = "automatic";
  // The construction time on the loop's clock, local.
  DateTime updatedAt = constructionTime();

  WalletKind walletKind() const { return walletKindByName(kind); }
  AgentRecipients agentRecipients() const { return agentRecipientsByName(recipients); }
  ReceiveSplit receiveSplitSetting() const { return receiveSplitByName(receiveSplit); }

  static const db::CollectionSchema& schema();
  // Writing a record whose walletId is empty throws ArgumentError and writes
  // nothing.
  static const db::EntityType<WalletPolicy>& entityType();

  // Rows of one wallet, through the walletId index (exact).
  static db::Query whereWalletIdEqualTo(db::Database& database, const std::string& walletId);
  // The filter on the stored kind text (exact, case-sensitive).
  static db::Filter kindEqualTo(const std::string& kind);

  bool operator==(const WalletPolicy&) const = default;

 private:
  static DateTime constructionTime();
};

// The WalletPolicy collection of an open configuration database;
// MissingCollectionError when it was not opened with it.
db::Collection<WalletPolicy> walletPolicys(db::Database& database);

}  // namespace qm::app
