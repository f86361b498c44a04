#include "app/agent/agent_call_log.h"

#include <utility>

#include "platform/db/database.h"
#include "platform/log/errors.h"

namespace qm::app::agent {

namespace agent_call_log_detail {

bool countsAsPayment(AgentCallResult result) {
  return result == AgentCallResult::paid || result == AgentCallResult::approved || result == AgentCallResult::pending;
}

std::shared_ptr<db::Database> requireConfigDb(std::shared_ptr<db::Database> database) {
  if (!database) {
    throw StateError("The configuration database is not initialised. Call openConfigDB() first.");
  }
  return database;
}

}  // namespace agent_call_log_detail

AgentCallLog::AgentCallLog(std::shared_ptr<db::Database> database)
    : database_(agent_call_log_detail::requireConfigDb(std::move(database))) {}

AgentCallLogChanges& AgentCallLog::changes() {
  static AgentCallLogChanges counter;
  return counter;
}

void AgentCallLog::writeCall(const db::Collection<AgentCall>& collection, AgentCall& call) { collection.put(call); }

Future<AgentCall> AgentCallLog::add(AgentCall call) {
  std::shared_ptr<db::Database> database = database_;
  auto stored = std::make_shared<AgentCall>(std::move(call));
  AgentCallLog* self = this;
  Future<void> writing = database->writeTxn([self, database, stored]() -> Future<void> {
    self->writeCall(agentCalls(*database), *stored);
    return makeReadyFuture();
  });
  co_await writing;
  changes().bump();
  co_return *stored;
}

Future<std::vector<AgentCall>> AgentCallLog::recent(std::int64_t limit, std::optional<std::string> walletId) {
  if (limit <= 0) return makeReadyFuture(std::vector<AgentCall>{});
  db::Database& database = *database_;
  auto calls = agentCalls(database);
  db::Query query = walletId ? AgentCall::whereWalletIdEqualTo(database, *walletId) : calls.query();
  AgentCall::sortByAtDesc(query).limit(limit);
  return makeReadyFuture(calls.findAll(query));
}

Future<bool> AgentCallLog::paidBefore(std::string walletId, std::string payeeId) {
  db::Database& database = *database_;
  // A payee paid often has many calls: one paid call is looked for first,
  // so the calls read do not grow with the payee's payments. Results are
  // stored by their exact names.
  db::Query paid = AgentCall::wherePayeeIdEqualTo(database, payeeId);
  paid.filter(AgentCall::walletIdEqualTo(walletId));
  paid.filter(db::Filter::equalTo("result", std::string(wallet::enumName(AgentCallResult::paid))));
  paid.limit(1);
  if (paid.count() > 0) return makeReadyFuture(true);
  // None paid: the payee's other calls, by their result alone.
  db::Query query = AgentCall::wherePayeeIdEqualTo(database, payeeId);
  query.filter(AgentCall::walletIdEqualTo(walletId));
  bool counted = false;
  query.forEachRow({"result"}, [&](const db::RowView& row) {
    if (!counted && agent_call_log_detail::countsAsPayment(agentCallResultByName(row.text(0)))) counted = true;
  });
  return makeReadyFuture(counted);
}

Future<std::vector<PastSpend>> AgentCallLog::spendsSince(std::string walletId, DateTime since) {
  db::Database& database = *database_;
  // The window is days long while a wallet's log grows for as long as the
  // agent is used, mostly with reads that move no money: the "spends"
  // index holds only the calls with an amount, by wallet and time, so SQLite
  // reads the window's spends and no other call.
  db::Query query = AgentCall::whereAtGreaterThan(database, since);
  query.filter(AgentCall::walletIdEqualTo(walletId));
  query.filter(db::Filter::isNotNull("amountSats"));
  std::vector<PastSpend> spends;
  query.forEachRow({"amountSats", "at", "result"}, [&](const db::RowView& row) {
    if (row.isNull(0)) return;
    if (!agent_call_log_detail::countsAsPayment(agentCallResultByName(row.text(2)))) return;
    spends.push_back(PastSpend{row.value(1).asDateTime().toLocal(), row.integer(0)});
  });
  return makeReadyFuture(std::move(spends));
}

Future<std::optional<AgentCall>> AgentCallLog::latestForRequest(std::string walletId, std::string requestId) {
  db::Database& database = *database_;
  db::Query query = AgentCall::whereRequestIdEqualTo(database, requestId);
  query.filter(AgentCall::walletIdEqualTo(walletId));
  AgentCall::sortByAtDesc(query);
  for (auto& call : agentCalls(database).findAll(query)) {
    if (call.tool == "pay" || call.tool == "prepare_payment") return makeReadyFuture(std::optional<AgentCall>(call));
  }
  return makeReadyFuture(std::optional<AgentCall>{});
}

}  // namespace qm::app::agent
