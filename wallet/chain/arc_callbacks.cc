// Status-callback envelopes. An envelope reaches the wallet through a bridge
// that anyone can write to, and its items name no verifiable sender, so an
// item is only a trigger: for each txid a wallet holds, the actor asks the
// configured processor itself (once per txid and envelope) and applies that
// answer as a status report. An item the processor cannot confirm changes
// nothing, so a forged envelope can neither fail nor void a transaction, nor
// release the inputs of a held payment.

#include <map>
#include <utility>

#include "platform/log/logger.h"
#include "wallet/chain/arc_actor.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace arc_callbacks {

Logger& callbackLog() { return Logger::get("ARCActor"); }

}  // namespace arc_callbacks

Future<void> ARCActor::handleApplyBroadcastStatus(runtime::ActorRefPtr sender,
                                                  std::shared_ptr<const ApplyBroadcastStatusMessage> m) {
  Future<std::shared_ptr<const BroadcastStatusAppliedMessage>> applied = applyBroadcastStatus(std::move(m));
  std::shared_ptr<const BroadcastStatusAppliedMessage> outcome = co_await applied;
  reply(sender, std::move(outcome));
}

Future<std::shared_ptr<const BroadcastStatusAppliedMessage>> ARCActor::applyBroadcastStatus(
    std::shared_ptr<const ApplyBroadcastStatusMessage> m) {
  auto items = parseBroadcastStatusEnvelope(m->envelope, m->net);
  if (!items) {
    arc_callbacks::callbackLog().warning("A status callback envelope was refused: not a bsv.tx-status envelope for " +
                                         m->net);
    co_return std::make_shared<const BroadcastStatusAppliedMessage>(false, 0, 0);
  }
  auto storage = storage_;
  std::int64_t applied = 0;
  std::int64_t unknown = 0;
  // Whether each txid of this envelope was applied, so a txid named twice is
  // asked about and applied once.
  std::map<std::string, bool> outcomes;
  for (const auto& [source, item] : *items) {
    const std::string txid = item.txid;
    if (auto seen = outcomes.find(txid); seen != outcomes.end()) {
      ++(seen->second ? applied : unknown);
      continue;
    }
    Future<std::vector<BitcoinTransaction>> read = storage->getTransactionsByTxids({txid});
    std::vector<BitcoinTransaction> rows = co_await read;
    std::erase_if(rows, [](const BitcoinTransaction& row) { return !row.walletId || row.walletId->empty(); });
    outcomes[txid] = false;
    if (rows.empty()) {
      ++unknown;
      continue;
    }
    arc_callbacks::callbackLog().info("Status callback from " + source.value_or("the Broadcaster") + ": " +
                                      std::string(item.statusText()) + " for " + txid.substr(0, 8) +
                                      "...; asking ARC");
    std::optional<ArcTransactionResponse> report;
    std::optional<std::string> failure;
    if (!arcService_) {
      failure = "ARC service not available";
    } else {
      auto service = arcService_;
      try {
        Future<ArcTransactionResponse> asked = service->getTransaction(txid);
        report = co_await asked;
      } catch (const std::exception& e) {
        failure = errorText(e);
      }
    }
    if (!report) {
      arc_callbacks::callbackLog().warning("Status callback for " + txid +
                                           " not applied: ARC could not confirm it (" + failure.value_or("") + ")");
      ++unknown;
      continue;
    }
    for (const BitcoinTransaction& row : rows) {
      Future<StatusCheck> done = applyStatusReport(txid, *row.walletId, row.status, *report, false);
      co_await done;
    }
    outcomes[txid] = true;
    ++applied;
  }
  co_return std::make_shared<const BroadcastStatusAppliedMessage>(true, applied, unknown);
}

}  // namespace qm::wallet
