/*
 * Rebuilds the wallet's read model by replaying journal events into a second database and compares
 * it with the one that was kept. A caller reads the journal up to its head, hands the events to
 * the rebuild along with the position each projection had reached, and then compares the two
 * databases collection by collection. The comparison turns rows into text, leaving out values a
 * replay cannot reproduce, so equal sorted texts mean equal collections. The rebuild has to be
 * complete before the comparison, and its list of failed events is separate from the differences,
 * so a caller needs to look at both.
 */
#include "testing/crash/read_model_rebuild.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <typeindex>
#include <utility>

#include "platform/async/stream.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/db/row.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "platform/value/value.h"
#include "runtime/journal_records.h"
#include "runtime/projection.h"
#include "wallet/storage/block_header_entity.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/projections/channel_projection.h"
#include "wallet/storage/projections/invoice_projection.h"
#include "wallet/storage/projections/wallet_projection.h"

namespace qm::testing::crash {

const std::vector<std::string>& projectedCollections() {
  static const std::vector<std::string> names = {
      "WalletMetadataEntity",  "AddressEntity",   "BitcoinUtxoEntity",    "BitcoinTransactionEntity",
      "TransactionAddressEntity", "DeferredPaymentEntity", "InvoiceEntity", "PaymentChannelEntity",
      "WalletCoinTally",
  };
  return names;
}

// Keyed by collection, then by property name as the schema spells it. A name that matches no
// property has no effect: the column is still compared.
const std::map<std::string, std::set<std::string>>& unreplayableColumns() {
  static const std::map<std::string, std::set<std::string>> columns = {
      {"WalletMetadataEntity", {"createdAt", "lastAccessedAt"}},
      {"TransactionAddressEntity", {"createdAt"}},
      {"WalletCoinTally", {"coinWrites"}},
  };
  return columns;
}

namespace {

// A stored value in full (debugString shortens bytes and lists).
std::string crashValueText(const db::DbValue& value) {
  auto joined = [](const auto& items, auto text) {
    std::string out = "[";
    for (const auto& item : items) out += (out.size() > 1 ? ", " : "") + text(item);
    return out + "]";
  };
  switch (value.kind()) {
    case db::DbValue::Kind::Bytes: return "bytes " + hexEncode(value.asBytes());
    case db::DbValue::Kind::TextList:
      return joined(value.asTextList(), [](const std::string& t) { return "\"" + t + "\""; });
    case db::DbValue::Kind::IntList:
      return joined(value.asIntList(), [](std::int64_t i) { return std::to_string(i); });
    case db::DbValue::Kind::BytesList:
      return joined(value.asBytesList(), [](const db::Bytes& b) { return hexEncode(b); });
    default: return value.debugString();
  }
}

}  // namespace

namespace {

// A wallet row's metadata with the counters that only a balance
// recalculation writes left out while they are zero: a creation applied a
// second time after a restart recalculates the balances and so writes them,
// a single application does not, and both read as zero. "lastUpdated" is
// left out too: it is the time of the event that last recalculated the row,
// and an event applied again after a restart recalculates with its own,
// older time.
std::string crashMetadataText(const std::string& json) {
  // These are dropped only at zero. A count of 3 on one side and none on the other still shows as
  // a difference.
  static const std::set<std::string> recalculationKeys = {"reservedBalance", "watchOnlyBalance",
                                                          "notSpendableAloneUtxoCount", "reservedUtxoCount",
                                                          "spentUtxoCount"};
  Value decoded;
  try {
    decoded = jsonDecode(json);
  } catch (const std::exception&) {
    // Text that does not decode is compared as stored, so a damaged value on one side shows up as
    // a difference instead of ending the comparison.
    return json;
  }
  if (!decoded.isMap()) return json;
  ValueMapBuilder kept;
  for (const auto& [key, value] : decoded.asMap()) {
    // Zero may be stored as the text "0" or as an integer 0; both count as absent.
    const bool zero = (value.isText() && value.asText() == "0") || (value.isInt() && value.asInt() == 0);
    if ((recalculationKeys.count(key) && zero) || key == "lastUpdated") continue;
    kept.set(key, value);
  }
  return jsonEncode(std::move(kept).buildValue());
}

}  // namespace

// Relies on the row's values standing in the same order as the schema's properties. Only
// properties enter the text, under their names, so a differing column can be read straight from
// the report.
std::string crashRowText(const db::Row& row, const std::set<std::string>& ignored) {
  std::string text;
  const auto& properties = row.schema().properties();
  const bool walletRow = row.schema().name() == "WalletMetadataEntity";
  for (std::size_t i = 0; i < properties.size(); ++i) {
    if (ignored.count(properties[i].name)) continue;
    // Tests the text rather than the index, because the first property may be an ignored one and
    // the text would then start with a separator.
    if (!text.empty()) text += "; ";
    const db::DbValue& value = row.values()[i];
    if (walletRow && properties[i].name == "metadataJson" && value.kind() == db::DbValue::Kind::Text) {
      text += properties[i].name + "=" + crashMetadataText(value.asText());
    } else {
      text += properties[i].name + "=" + crashValueText(value);
    }
  }
  return text;
}

namespace {

// Sorting makes the result independent of the order in which rows were stored, and the set
// differences taken later require sorted input.
std::vector<std::string> crashCollectionTexts(db::Database& database, const std::string& collection,
                                              const std::set<std::string>& ignored) {
  std::vector<std::string> texts;
  for (const db::Row& row : database.collection(collection).query().findAll()) texts.push_back(crashRowText(row, ignored));
  std::sort(texts.begin(), texts.end());
  return texts;
}

// With 7 rows and a maxShown of 5, five rows are listed, followed by "(2 more)".
std::string crashShownRows(const std::vector<std::string>& rows, std::size_t maxShown) {
  std::string text;
  for (std::size_t i = 0; i < rows.size() && i < maxShown; ++i) text += "\n    " + rows[i];
  if (rows.size() > maxShown) text += "\n    (" + std::to_string(rows.size() - maxShown) + " more)";
  return text;
}

}  // namespace

// An empty result means the collections match; otherwise there is one entry per differing
// collection, in the order given.
std::vector<std::string> compareReadModels(db::Database& kept, db::Database& rebuilt,
                                           const std::vector<std::string>& collections, std::size_t maxShown) {
  static const std::set<std::string> none;
  std::vector<std::string> differences;
  for (const std::string& collection : collections) {
    auto ignoredAt = unreplayableColumns().find(collection);
    const std::set<std::string>& ignored = ignoredAt == unreplayableColumns().end() ? none : ignoredAt->second;
    const std::vector<std::string> keptRows = crashCollectionTexts(kept, collection, ignored);
    const std::vector<std::string> rebuiltRows = crashCollectionTexts(rebuilt, collection, ignored);
    if (keptRows == rebuiltRows) continue;
    std::vector<std::string> onlyKept;
    std::vector<std::string> onlyRebuilt;
    // Repeated texts are counted: a row held three times in one database and twice in the other is
    // listed once. A row with one changed column appears in both lists, in its old and new form.
    std::set_difference(keptRows.begin(), keptRows.end(), rebuiltRows.begin(), rebuiltRows.end(),
                        std::back_inserter(onlyKept));
    std::set_difference(rebuiltRows.begin(), rebuiltRows.end(), keptRows.begin(), keptRows.end(),
                        std::back_inserter(onlyRebuilt));
    differences.push_back(collection + ": " + std::to_string(keptRows.size()) + " rows kept, " +
                          std::to_string(rebuiltRows.size()) + " rebuilt; only kept:" +
                          crashShownRows(onlyKept, maxShown) + "\n  only rebuilt:" +
                          crashShownRows(onlyRebuilt, maxShown));
  }
  return differences;
}

// A projection missing from `reached` gets the whole journal, while one mapped to 0 gets no event
// with a position above 0. Events are applied in the order of the vector, so it must be in journal
// order.
Future<std::vector<std::string>> rebuildReadModel(db::Database& source, std::shared_ptr<db::Database> target,
                                                  std::vector<runtime::SequencedEvent> events,
                                                  std::map<std::string, std::int64_t> reached) {
  {
    // Headers are copied from the source, not replayed, and go in before the first event so that a
    // lookup during the replay can find them.
    db::RowCollection from = source.collection(wallet::BlockHeaderEntity::schema().name());
    db::RowCollection to = target->collection(wallet::BlockHeaderEntity::schema().name());
    std::vector<db::Row> headers = from.query().findAll();
    target->writeTxnSync([&] { to.putAll(headers); });
  }

  auto storage = std::make_shared<wallet::DbWalletStorage>(target);
  const std::vector<std::shared_ptr<runtime::Projection>> projections = {
      std::make_shared<wallet::WalletProjection>(storage), std::make_shared<wallet::InvoiceProjection>(storage),
      std::make_shared<wallet::ChannelProjection>(storage)};
  // Both vectors run parallel to `projections`: index i means the same projection in all three.
  std::vector<std::set<std::type_index>> interests;
  std::vector<std::int64_t> lastPositions;
  for (const auto& projection : projections) {
    const std::vector<std::type_index> types = projection->interestedEventTypes();
    interests.emplace_back(types.begin(), types.end());
    auto at = reached.find(projection->projectionId());
    lastPositions.push_back(at == reached.end() ? std::numeric_limits<std::int64_t>::max() : at->second);
  }

  std::vector<std::string> failed;
  for (const auto& [event, position] : events) {
    // typeid on a reference to a polymorphic object gives its dynamic type, which is what the
    // interest sets are matched against.
    const auto& held = *event;
    const std::type_index type(typeid(held));
    for (std::size_t i = 0; i < projections.size(); ++i) {
      // The limit is inclusive: with a last position of 250, event 250 is applied and 251 is
      // skipped.
      if (!interests[i].count(type) || position > lastPositions[i]) continue;
      try {
        Future<bool> applying = projections[i]->handleAt(event, position);
        co_await applying;
      } catch (const std::exception& e) {
        // A failure is noted and the replay goes on, so one run can report several failed events.
        failed.push_back(projections[i]->projectionId() + " at " + std::to_string(position) + " " +
                         event->typeName() + ": " + e.what());
      }
    }
  }
  co_return failed;
}

// The head is fixed before streaming starts, which bounds the read even if events are appended
// meanwhile.
Future<std::vector<runtime::SequencedEvent>> readWholeJournal(std::shared_ptr<runtime::DbEventStore> store) {
  auto envelopes = runtime::eventEnvelopes(*store->database());
  auto query = runtime::EventEnvelope::anyId(envelopes);
  query.descending();
  const std::optional<db::Row> newest = query.findFirst();
  std::vector<runtime::SequencedEvent> events;
  // With an empty journal there is no head to stop at, so the stream is not opened.
  if (!newest) co_return events;
  // The envelope's row id serves as the event's journal position, the same number the stream pairs
  // with the event.
  const std::int64_t head = newest->id();
  Stream<runtime::SequencedEvent> stream = store->allEventsWithSequence(0);
  while (auto item = co_await stream.next()) {
    const std::int64_t position = item->second;
    events.push_back(std::move(*item));
    // Stops on reaching the head without asking for another item, so the loop does not depend on
    // the stream ending by itself.
    if (position >= head) break;
  }
  co_return events;
}

}  // namespace qm::testing::crash
