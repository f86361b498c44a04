#include "app/services/wallets_here.h"

#include <set>
#include <string_view>

#include "platform/db/database.h"
#include "runtime/journal_records.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/wallet_events.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {

namespace {

// Whether the last event of the stream is anything but the wallet's
// deletion (a stream with no event does not live).
bool streamLives(db::Database& d, const std::string& stream) {
  db::Query last = runtime::EventEnvelope::persistenceIdEqualToAnySequenceNumber(runtime::eventEnvelopes(d), stream);
  last.descending().limit(1);
  const std::vector<db::DbValue> types = last.findProperty("eventType");
  if (types.empty()) return false;
  return types.front().kind() != db::DbValue::Kind::Text ||
         types.front().asText() != wallet::WalletDeletedEvent::kType;
}

}  // namespace

std::string walletStreamOf(const std::string& walletId) {
  return std::string(wallet::BitcoinWalletAggregate::kAggregateType) + "_" + walletId;
}

std::vector<std::string> walletsHere(db::Database& walletDb) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  const auto rows = wallet::walletMetadataEntitys(walletDb);
  // A wallet with a row is judged by it: a row marked deleted comes of the
  // deletion in its journal, since the read model never runs ahead of it.
  std::set<std::string> withRow;
  for (const auto& row : rows.findAll(rows.query())) {
    withRow.insert(row.walletId);
    if (!row.isDeleted && seen.insert(row.walletId).second) out.push_back(row.walletId);
  }

  // The wallets' streams the journal holds, each once. The journal has no
  // list of its streams, so its rows are read in place; a wallet's events
  // mostly lie together, so the last stream seen saves most lookups.
  const std::string prefix = walletStreamOf("");
  std::vector<std::string> byJournal;
  std::set<std::string> streams;
  std::string lastStream;
  runtime::EventEnvelope::anyId(runtime::eventEnvelopes(walletDb))
      .forEachRow({"persistenceId"}, [&](const db::RowView& row) {
        const std::string_view stream = row.text(0);
        if (stream == lastStream || !stream.starts_with(prefix)) return;
        lastStream = std::string(stream);
        if (stream.size() > prefix.size() && streams.insert(lastStream).second) {
          byJournal.push_back(lastStream.substr(prefix.size()));
        }
      });
  for (std::string& id : byJournal) {
    if (withRow.count(id) == 0 && streamLives(walletDb, walletStreamOf(id))) out.push_back(std::move(id));
  }
  return out;
}

}  // namespace qm::app
