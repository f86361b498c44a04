#include "wallet/chain/spv_actor.h"

#include <algorithm>
#include <utility>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/log/logger.h"
#include "runtime/message_dispatch.h"
#include "wallet/chain/beef_ancestry.h"
#include "wallet/chain/specific_header_messages.h"
#include "wallet/chain/spv_log_text.h"
#include "wallet/chain/spv_proof_check.h"
#include "wallet/model/merkle_proof.h"

namespace qm::wallet {

Logger& spv_detail::spvLog() { return Logger::get("SPVActor"); }

namespace {

using spv_detail::spvLog;

std::string bracketed(const std::set<std::int64_t>& heights, const char* separator) {
  std::string text;
  for (std::int64_t h : heights) {
    if (!text.empty()) text += separator;
    text += std::to_string(h);
  }
  return text;
}

}  // namespace

SPVActor::SPVActor(SPVActorOptions options)
    : walletManager_(std::move(options.walletManager)),
      invoiceCoordinator_(std::move(options.invoiceCoordinator)),
      storage_(std::move(options.storage)),
      network_(std::move(options.network)) {}

bsv::Network SPVActor::addressNetwork() const { return bsv::NetworkName::toAddressNetwork(network_); }

Future<void> SPVActor::preStart() {
  Future<void> loaded = loadCurrentChainState();
  co_await loaded;
  if (currentHeight_ > 0) {
    Future<void> rechecked = recheckUnverifiedProofs(currentHeight_);
    co_await rechecked;
  }
}

Future<void> SPVActor::onMessage(runtime::MessagePtr message) {
  if (!message) co_return;
  using Table = runtime::MessageTable<Future<void>(SPVActor&, runtime::ActorRefPtr)>;
  static const Table table = Table(runtime::UnknownMessage::ignored)
                                 .on<ReceiveTransactionMessage>(&SPVActor::handleReceiveTransaction)
                                 .on<ValidateBEEFMessage>(&SPVActor::handleValidateBEEF)
                                 .on<ValidateCounterpartyTransactionMessage>(
                                     &SPVActor::handleValidateCounterpartyTransaction)
                                 .on<SetCoordinatorForSPVMessage>(&SPVActor::handleSetCoordinator)
                                 .on<SetArcActorForSPVMessage>(&SPVActor::handleSetArcActor)
                                 .on<SetHeaderSyncActorMessage>(&SPVActor::handleSetHeaderSyncActor)
                                 .on<BlockHeaderStoredMessage>(&SPVActor::handleBlockHeaderStored)
                                 .on<BlockHeadersBackfilledMessage>(&SPVActor::handleHeadersBackfilled)
                                 .on<HeaderChainReorganizedMessage>(&SPVActor::handleHeaderChainReorganized);
  const runtime::ActorRefPtr sender = context().sender();
  std::optional<std::string> failure;
  try {
    Future<void> handled = table.dispatch(*this, sender, *message);
    co_await handled;
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (failure) {
    spvLog().warning("Handling " + message->typeName() + " failed: " + *failure);
    sendErrorResponse(*message, sender, *failure);
  }
}

void SPVActor::tellFromSelf(const runtime::ActorRefPtr& to, runtime::MessagePtr message) {
  if (!to) return;
  runtime::ActorRefPtr self = hasContext() ? context().self() : nullptr;
  to->tell(std::move(message), std::move(self));
}

void SPVActor::sendErrorResponse(const runtime::Message& message, const runtime::ActorRefPtr& sender,
                                 const std::string& error) {
  if (!sender) return;
  if (const auto* receive = dynamic_cast<const ReceiveTransactionMessage*>(&message)) {
    tellFromSelf(sender, std::make_shared<SPVValidationResult>(
                             false, receive->txid,
                             SPVValidationFields{.validationError = error, .targetWalletId = receive->walletId}));
  } else if (const auto* counterparty = dynamic_cast<const ValidateCounterpartyTransactionMessage*>(&message)) {
    tellFromSelf(sender, std::make_shared<SPVValidationResult>(false, counterparty->txid,
                                                               SPVValidationFields{.validationError = error}));
  } else if (const auto* beef = dynamic_cast<const ValidateBEEFMessage*>(&message)) {
    tellFromSelf(sender, std::make_shared<BEEFValidationResult>(BEEFValidationFields{
                             .valid = false, .error = error, .walletId = beef->walletId,
                             .validationId = beef->validationId}));
  }
}

Future<void> SPVActor::handleValidateCounterpartyTransaction(
    runtime::ActorRefPtr sender, std::shared_ptr<const ValidateCounterpartyTransactionMessage> m) {
  awaitedHeight_.reset();
  SPVValidationResultPtr result;
  std::optional<std::string> failure;
  try {
    if (!m->beef) throw ArgumentError("The funding " + m->txid + " carries no BEEF");
    Future<SPVValidationResultPtr> checked = validateReceivedTransaction(m->txid, m->beef, std::nullopt,
                                                                         std::nullopt, false);
    result = co_await checked;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    result = std::make_shared<SPVValidationResult>(false, m->txid, SPVValidationFields{.validationError = failure});
  }
  awaitedHeight_.reset();
  if (sender) tellFromSelf(sender, result->answering(m->counterpartyPeerId, std::nullopt));
}

Future<void> SPVActor::handleSetArcActor(runtime::ActorRefPtr, std::shared_ptr<const SetArcActorForSPVMessage> m) {
  arcActor_ = m->arcActor;
  return makeReadyFuture();
}

Future<void> SPVActor::handleSetHeaderSyncActor(runtime::ActorRefPtr,
                                                std::shared_ptr<const SetHeaderSyncActorMessage> m) {
  headerSyncActor_ = m->headerSyncActor;
  return makeReadyFuture();
}

// ---- headers for proofs ----

Future<bsv::BlockHeader> SPVActor::getBlockHeader(std::int64_t height) {
  std::optional<bsv::BlockHeader> stored;
  std::optional<std::string> readFailure;
  try {
    Future<std::optional<bsv::BlockHeader>> read = storage_->getBlockHeaderByHeight(height);
    stored = co_await read;
  } catch (const std::exception& e) {
    readFailure = errorText(e);
  }
  if (readFailure) throw HeaderUnavailable(height, "reading the stored header failed: " + *readFailure);
  if (stored) co_return *stored;
  if (!headerSyncActor_) {
    throw HeaderUnavailable(height, "not synced, and no HeaderSyncActor for an opportunistic fetch");
  }
  auto request = std::make_shared<RequestSpecificHeaderMessage>(height, kHeaderFetchTimeout);
  std::shared_ptr<const SpecificHeaderResponseMessage> answer;
  std::optional<std::string> askFailure;
  try {
    Future<std::shared_ptr<const SpecificHeaderResponseMessage>> asked =
        headerSyncActor_->ask<SpecificHeaderResponseMessage>(request, kHeaderAskTimeout);
    answer = co_await asked;
  } catch (const std::exception& e) {
    askFailure = errorText(e);
  }
  if (askFailure) throw HeaderUnavailable(height, "the header sync actor did not answer: " + *askFailure);
  if (answer && answer->success && answer->header) co_return *answer->header;
  const std::string error = answer && answer->error ? *answer->error : "no error given";
  throw HeaderUnavailable(height, "not synced and no peer supplied it: " + error);
}

Future<bool> SPVActor::headersHeldFor(BeefPtr beef, std::string txid) {
  Bytes txidBytes;
  try {
    txidBytes = bsv::fromHex(txid);
  } catch (const std::exception&) {
    co_return true;
  }
  bool held = true;
  try {
    const auto entry = beef->findTransactionByTxid(txidBytes);
    if (!entry) co_return true;
    std::vector<std::size_t> positions;
    if (entry->hasMerkleProof) {
      positions.push_back(entry->index);
    } else {
      for (std::size_t i = 0; i < beef->hasBump.size() && i < beef->transactions.size(); ++i) {
        if (beef->hasBump[i]) positions.push_back(i);
      }
    }
    std::vector<std::int64_t> heights;
    for (std::size_t p : positions) {
      const std::int64_t h = beef_ancestry::bumpOf(*beef, p).blockHeight();
      if (std::find(heights.begin(), heights.end(), h) == heights.end()) heights.push_back(h);
    }
    for (std::int64_t h : heights) {
      Future<std::optional<bsv::BlockHeader>> read = storage_->getBlockHeaderByHeight(h);
      if (!(co_await read)) {
        held = false;
        break;
      }
    }
  } catch (const std::exception&) {
    held = true;
  }
  co_return held;
}

Future<bool> SPVActor::rowHeadersHeld(PendingReceive row) {
  BeefPtr beef;
  try {
    beef = std::make_shared<const BEEF>(BEEF::parse(bsv::fromHex(row.beefHex)));
  } catch (const std::exception&) {
    co_return true;
  }
  Future<bool> held = headersHeldFor(beef, row.txid);
  co_return co_await held;
}

// ---- structure ----

Future<void> SPVActor::handleValidateBEEF(runtime::ActorRefPtr sender, std::shared_ptr<const ValidateBEEFMessage> m) {
  BEEFValidationFields fields{.walletId = m->walletId, .validationId = m->validationId};
  try {
    const Bytes bytes = bsv::fromHex(m->beefHex);
    const BEEF beef = BEEF::parse(bytes);
    if (beef.validate()) {
      fields.valid = true;
    } else {
      fields.error = "BEEF data failed validation check";
    }
  } catch (const std::exception& e) {
    fields.error = errorText(e);
  }
  if (sender) tellFromSelf(sender, std::make_shared<BEEFValidationResult>(std::move(fields)));
  return makeReadyFuture();
}

// Member proofs and coverage: spv_member_proofs.cc.

// ---- retention ----

Future<void> SPVActor::retainBeef(BeefPtr beef) {
  std::vector<std::string> txids;
  txids.reserve(beef->transactions.size());
  for (std::size_t i = 0; i < beef->transactions.size(); ++i) txids.push_back(beef_ancestry::txidAt(*beef, i));
  for (std::size_t i = 0; i < txids.size(); ++i) {
    Future<void> stored = storage_->storeAncestorTransaction(txids[i], bsv::toHex(beef->transactions[i]));
    co_await stored;
  }
  Future<std::map<std::string, MerkleProof>> read = storage_->getMerkleProofsBatch(txids);
  const std::map<std::string, MerkleProof> existing = co_await read;
  std::shared_ptr<ReadModelStorage> storage = storage_;
  StoredHeaderLookup headerAt = [storage](std::int64_t height) { return storage->getBlockHeaderByHeight(height); };
  for (std::size_t i = 0; i < txids.size() && i < beef->hasBump.size(); ++i) {
    if (!beef->hasBump[i]) continue;
    const std::string& txid = txids[i];
    std::optional<BUMP> bump;
    try {
      bump = beef_ancestry::bumpOf(*beef, i);
    } catch (const std::exception& e) {
      spvLog().warning("BUMP of " + txid + " not retained: " + errorText(e));
      continue;
    }
    Future<RetainedProofCheck> checking = checkRetainedBump(*bump, headerAt, txid);
    const RetainedProofCheck check = co_await checking;
    if (check.outcome == RetainedProofCheck::Outcome::notProving) {
      spvLog().warning("BUMP of " + txid + " not retained: it does not prove that transaction (" + check.text + ")");
      continue;
    }
    MerkleProofStatus status = MerkleProofStatus::rejected;
    if (check.outcome != RetainedProofCheck::Outcome::rejected) {
      if (existing.contains(txid)) continue;
      status = check.outcome == RetainedProofCheck::Outcome::verified ? MerkleProofStatus::verified
                                                                      : MerkleProofStatus::pendingHeader;
    }
    std::optional<std::string> blockHash;
    if (status == MerkleProofStatus::verified && check.header) blockHash = check.header->hash().toString();
    MerkleProof proof(blockHash, bump->blockHeight(), std::vector<std::string>{bump->toHex()},
                      static_cast<std::int64_t>(*check.index), status, txid, runtime::actorNow());
    Future<void> stored = storage_->storeMerkleProof(txid, std::move(proof));
    co_await stored;
  }
}

Future<void> SPVActor::retainContradictedBeef(BeefPtr beef, std::string txid, std::string reason) {
  std::optional<std::string> failure;
  try {
    Future<void> retained = retainBeef(beef);
    co_await retained;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    spvLog().severe("Failed to retain the BEEF carrying " + txid + " after refusing it (" + reason + "): " + *failure);
    co_return;
  }
  spvLog().warning("The receive of " + txid + " is refused (" + reason +
                   "); its transactions and its contradicted proof(s) are retained as evidence");
}

Future<SPVValidationResultPtr> SPVActor::retainUntilHeaders(BeefPtr beef, std::string txid,
                                                            std::optional<std::string> walletId,
                                                            std::set<std::int64_t> missing, std::string detail,
                                                            bool willRetry) {
  const std::string listed = "[" + bracketed(missing, ", ") + "]";
  std::optional<std::string> failure;
  try {
    Future<void> retained = retainBeef(beef);
    co_await retained;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    spvLog().severe("Failed to retain the BEEF carrying " + txid + " while its block header(s) " + listed +
                    " are missing: " + *failure);
  }
  if (!missing.empty()) awaitedHeight_ = *missing.rbegin();
  spvLog().info("Transaction " + txid + " is retained until the block header(s) " + listed + " arrive: " + detail);
  std::string text = "Block header(s) at height(s) " + bracketed(missing, ", ") +
                     " are not synced yet, so the merkle proof(s) in this BEEF prove nothing yet. The BEEF is retained";
  text += willRetry ? " and the receive is retried automatically once the headers arrive"
                    : "; ask again once the headers arrive";
  text += " (" + detail + ")";
  co_return std::make_shared<SPVValidationResult>(
      false, txid, SPVValidationFields{.validationError = std::move(text), .targetWalletId = std::move(walletId)});
}

}  // namespace qm::wallet
