// The received-transaction check of the SPV actor: proofs against the stored
// headers, coverage of the unproven members, the scripts, the wallet's
// outputs and spent coins, the invoice, the fee and the record data.

#include <algorithm>
#include <map>
#include <utility>
#include <variant>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/keys.h"
#include "platform/log/logger.h"
#include "wallet/chain/beef_ancestry.h"
#include "wallet/chain/spv_actor.h"
#include "wallet/chain/spv_log_text.h"

namespace qm::wallet {

namespace {

using spv_detail::spvLog;

// The interpreter's flags for a received spend: exactly FORKID signatures
// under the rules for outputs created after Genesis.
constexpr bsv::ScriptFlags kReceiveFlags = bsv::verify::kSighashForkId | bsv::verify::kUtxoAfterGenesis;

// A missing id becomes the word "null", so the result is fit for log and refusal texts only and
// must not be used as an id for a lookup.
std::string orNull(const std::optional<std::string>& text) { return text ? *text : "null"; }

// The bytes are taken from the txid's hex text, so they have the same order as bsv::fromHex(txid)
// on the subject's id. findTransactionByTxid is called with that order throughout.
Bytes displayTxidBytes(const bsv::OutPoint& outpoint) { return bsv::fromHex(outpoint.txidHex()); }

// The parent of an input inside the package, parsed; none when absent.
std::optional<bsv::Transaction> parentInBeef(const BEEF& beef, const bsv::OutPoint& outpoint) {
  // The package is searched and the parent parsed again on each call, and a parse error is thrown
  // to the caller. A returned parent says nothing about the output index: callers compare
  // prevout.index with outputs.size() before they index.
  const auto entry = beef.findTransactionByTxid(displayTxidBytes(outpoint));
  if (!entry) return std::nullopt;
  return bsv::Transaction::fromBytes(entry->txData);
}

// Output numbers in list order: entries for outputs 0 and 3 give "[0, 3]". Each entry must hold
// "vout", because the find result is dereferenced without a test; step 7 of runChecks sets it on
// every entry.
std::string voutList(const ValueList& unreadable) {
  std::string text = "[";
  for (std::size_t i = 0; i < unreadable.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(unreadable[i].asMap().find("vout")->asInt());
  }
  return text + "]";
}

// Same form as voutList with the reason added, as in "[0: reason, 3: reason]". Both "vout" and
// "reason" must be present in each entry.
std::string reasonList(const ValueList& unreadable) {
  std::string text = "[";
  for (std::size_t i = 0; i < unreadable.size(); ++i) {
    if (i > 0) text += ", ";
    const ValueMap& m = unreadable[i].asMap();
    text += std::to_string(m.find("vout")->asInt()) + ": " + m.find("reason")->asText();
  }
  return text + "]";
}

std::int64_t satoshisOf(const Value& entry) { return entry.asMap().find("satoshis")->asInt(); }

}  // namespace

// Wraps runChecks so that an exception thrown during the checks becomes an invalid result instead
// of reaching the caller. The parameters are taken by value because a coroutine can outlive the
// caller's arguments once it suspends.
Future<SPVValidationResultPtr> SPVActor::validateReceivedTransaction(std::string txid, BeefPtr beef,
                                                                     std::optional<std::string> walletId,
                                                                     std::optional<std::string> invoiceId,
                                                                     bool willRetry) {
  (void)bsv::fromHex(txid);  // text that is not hex goes back to the caller
  // Shared with runChecks, which fills it as it goes. If the checks throw after the outputs were
  // read, the failure result below can still list the unreadable ones.
  auto unreadable = std::make_shared<ValueList>();
  SPVValidationResultPtr result;
  std::optional<std::string> failure;
  try {
    Future<SPVValidationResultPtr> checked = runChecks(txid, beef, walletId, invoiceId, willRetry, unreadable);
    result = co_await checked;
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (failure) {
    result = std::make_shared<SPVValidationResult>(
        false, txid,
        SPVValidationFields{.validationError = "SPV validation failed: " + *failure,
                            .targetWalletId = walletId,
                            .unreadableOutputs = *unreadable});
  }
  co_return result;
}

// Runs the steps in order and ends at the first one that refuses or parks the transaction. An
// expected refusal is returned as an invalid result; an exception is left to
// validateReceivedTransaction, which turns it into the "SPV validation failed" text.
Future<SPVValidationResultPtr> SPVActor::runChecks(std::string txid, BeefPtr beef,
                                                   std::optional<std::string> walletId,
                                                   std::optional<std::string> invoiceId, bool willRetry,
                                                   std::shared_ptr<ValueList> unreadable) {
  const std::string wallet = orNull(walletId);
  // The list is copied at the moment of the call. A refusal before step 7 therefore carries an
  // empty list, and a later one carries the unreadable outputs found by then.
  auto refuse = [&](std::string text) {
    return std::make_shared<SPVValidationResult>(
        false, txid,
        SPVValidationFields{
            .validationError = std::move(text), .targetWalletId = walletId, .unreadableOutputs = *unreadable});
  };

  // 1. The subject.
  const Bytes txidBytes = bsv::fromHex(txid);
  const auto entry = beef->findTransactionByTxid(txidBytes);
  if (!entry) co_return refuse("The referenced txid was not found in the BEEF structure");
  const bsv::Transaction subject = bsv::Transaction::fromBytes(entry->txData);
  const std::size_t subjectPosition = entry->index;
  const bool subjectProven = entry->hasMerkleProof;

  // Filled only with positions whose proof check has passed. The coverage check and ancestorsOf
  // both take it as their proven set, so it must be complete before either is called.
  beef_ancestry::PackageTxids proven(*beef);
  std::vector<ProvenTransaction> provenList;
  // The members proven, turned into the answer's text form only once the
  // transaction is accepted.
  std::vector<ProvenMember> provenMembers;
  // Kept outside both branches because describe is called on it at the very end, long after the
  // proofs were checked.
  std::optional<MemberProofs> proofs;
  std::vector<BeefAncestor> ancestors;

  if (subjectProven) {
    // 2. A subject proven by its own BUMP needs no parents.
    const BUMP bump = beef_ancestry::bumpOf(*beef, subjectPosition);
    const std::int64_t height = bump.blockHeight();
    // The variant carries the outcome out of the try block, since co_await is not allowed inside a
    // catch handler and parking the transaction has to be awaited. The initial value is a
    // placeholder that either path replaces.
    std::variant<bsv::BlockHeader, HeaderUnavailable> fetched = HeaderUnavailable(height, "");
    try {
      Future<bsv::BlockHeader> got = getBlockHeader(height);
      fetched = co_await got;
    } catch (const HeaderUnavailable& e) {
      fetched = e;
    }
    // A header that is not available proves nothing against the transaction, so it is not refused
    // here. It is handed to retainUntilHeaders with the height it waits for, and that call's
    // result becomes the answer.
    if (const auto* missing = std::get_if<HeaderUnavailable>(&fetched)) {
      std::set<std::int64_t> heights{height};
      Future<SPVValidationResultPtr> parked =
          retainUntilHeaders(beef, txid, walletId, heights, missing->toString(), willRetry);
      co_return co_await parked;
    }
    const bsv::BlockHeader header = std::get<bsv::BlockHeader>(fetched);
    Future<bool> matched = beef->validateTransactionWithBlockHeader(txidBytes, header);
    // Here the header is known and disagrees with the proof, so waiting would not help. The
    // package is first retained as contradicted, and only then is the refusal returned.
    if (!(co_await matched)) {
      Future<void> kept =
          retainContradictedBeef(beef, txid, "its own merkle proof does not match the header at that height");
      co_await kept;
      co_return refuse("Transaction not connected to existing blockheader");
    }
    proven.addMemberAt(subjectPosition);
    provenList.push_back(ProvenTransaction{
        .txid = txid, .bumpHex = bump.toHex(), .blockHeight = height, .blockHash = header.hash().toString()});
    // The other members are checked as well, but their failure does not stop a subject whose own
    // proof has matched. A failed member is logged and left out of the proven set, so ancestorsOf
    // is not told that it is proven.
    Future<MemberProofs> proving = proveMembers(beef, subjectPosition, false);
    proofs = co_await proving;
    for (auto& [p, outcome] : proofs->outcomes) {
      if (outcome.proven) {
        proven.addMemberAt(p);
        provenMembers.push_back(*outcome.proven);
        continue;
      }
      // The kinds of failure are tried in order: a missing header, a rejected proof, then a stored
      // exception. The last is turned into text only when the first two are absent.
      const MemberFailure& failure = *outcome.failure;
      std::string error = failure.unavailable ? failure.unavailable->toString()
                          : failure.rejected  ? *failure.rejected
                                              : errorText(failure.other);
      spvLog().warning("Transaction " + std::to_string(p) + " of the BEEF carrying " + txid +
                       " is not proven against our headers, and is retained unconfirmed: " + error);
    }
    ancestors = beef_ancestry::ancestorsOf(*beef, txid, proven);
  } else {
    // 3. Every proven member is checked; the unproven ones must reach them.
    std::set<std::int64_t> missing;
    std::vector<std::string> notes;
    Future<MemberProofs> proving = proveMembers(beef, std::nullopt, true);
    proofs = co_await proving;
    // A rejected proof refuses the whole package at once, while a missing header is only noted and
    // the loop goes on. If index 1 lacks its header and index 2 is rejected, the result is the
    // refusal, not a parked transaction.
    for (auto& [p, outcome] : proofs->outcomes) {
      if (const MemberFailure* failure = outcome.failure.get()) {
        if (failure->rejected) {
          Future<void> kept = retainContradictedBeef(beef, txid, *failure->rejected);
          co_await kept;
          co_return refuse("Ancestor transaction at index " + std::to_string(p) + " failed merkle proof validation");
        }
        if (failure->unavailable) {
          // The heights form a set and the notes a list: two members at one height give one height
          // to wait for and two notes.
          missing.insert(failure->unavailable->blockHeight);
          notes.push_back("index " + std::to_string(p) + ": " + failure->unavailable->toString());
          continue;
        }
        // An error that is neither a rejection nor a missing header ends the checks and reaches
        // the caller's result as "SPV validation failed".
        if (failure->other) std::rethrow_exception(failure->other);
      }
      proven.addMemberAt(p);
      provenMembers.push_back(*outcome.proven);
    }
    // This has to come before the coverage check. A member whose header is missing is not in the
    // proven set, so coverage could otherwise refuse a transaction that only needs to wait.
    if (!missing.empty()) {
      std::string detail;
      for (const std::string& note : notes) detail += (detail.empty() ? "" : "; ") + note;
      Future<SPVValidationResultPtr> parked = retainUntilHeaders(beef, txid, walletId, missing, detail, willRetry);
      co_return co_await parked;
    }
    if (auto uncovered = checkAncestorCoverage(*beef, txid, proven)) co_return refuse(*uncovered);
    ancestors = beef_ancestry::ancestorsOf(*beef, txid, proven);
  }

  // 4. Scripts, and the unproven members the subject rests on.
  if (!validateTransactionSpendsCorrectly(*beef, txid)) co_return refuse("Invalid transaction structure");
  if (auto forged = checkUnprovenChain(*beef, txid, subjectProven, ancestors)) {
    spvLog().warning("Transaction " + txid + " is refused: " + *forged);
    co_return refuse("Invalid transaction structure");
  }

  // 5. Locks.
  std::vector<OutputLock> locks;
  locks.reserve(subject.outputs.size());
  for (const bsv::TxOutput& output : subject.outputs) locks.push_back(decodeOutputLock(output));

  // 6. The wallet's answer.
  OwnershipPtr ownership;
  if (walletId) {
    std::optional<std::string> unavailable;
    try {
      Future<OwnershipPtr> asked = askWalletOwnership(*walletId, subject, locks);
      ownership = co_await asked;
    } catch (const OwnershipUnavailable& e) {
      unavailable = e.reason;
    }
    // Not knowing the owner is kept apart from owning nothing. Without this stop, the unanswered
    // question could end in step 13, which states that the transaction is not the wallet's.
    if (unavailable) {
      spvLog().warning("Transaction " + txid + " for wallet " + wallet + " is not received: " + *unavailable);
      co_return refuse("Cannot tell which outputs of " + txid + " belong to wallet " + wallet + ": " + *unavailable +
                       ". Nothing was recorded; receive the transaction again once the wallet can answer");
    }
  }

  // 7. Unreadable outputs.
  for (std::size_t v = 0; v < locks.size(); ++v) {
    // A lock with a reason is one that could not be read. It does not refuse the transaction: the
    // output is described with its amount and script, and the checks go on.
    if (!locks[v].reason) continue;
    ValueMapBuilder m;
    m.set("vout", Value(static_cast<std::int64_t>(v)))
        .set("satoshis", Value(static_cast<std::int64_t>(subject.outputs[v].satoshis)))
        .set("script", Value(bsv::toHex(subject.outputs[v].lockingScript.bytes())));
    if (locks[v].scriptType) m.set("scriptType", Value(*locks[v].scriptType));
    m.set("reason", Value(*locks[v].reason));
    // Added to the shared list, so refusals from here on and the failure result in
    // validateReceivedTransaction include it.
    unreadable->push_back(std::move(m).buildValue());
  }
  const std::string unreadableNote =
      unreadable->empty() ? "" : " (output(s) " + voutList(*unreadable) + " could not be read)";
  if (!unreadable->empty()) {
    spvLog().warning(
        "Transaction " + txid + " for wallet " + wallet + ": could not read the locking script of output(s) " +
        voutList(*unreadable) +
        "; they are not attributed to the wallet and are listed in the result: " + reasonList(*unreadable));
  }

  // 8. The invoice.
  DetailsPtr invoice;
  if (invoiceId) {
    Future<DetailsPtr> fetched = getInvoiceDetails(*invoiceId);
    invoice = co_await fetched;
    std::optional<std::string> cannot;
    // A null answer and an answer that found nothing get different advice: the first asks the user
    // to try again later, the second to receive the transaction without an invoice id.
    if (!invoice) {
      cannot = "the invoice coordinator did not answer. Nothing was recorded; receive the transaction again once "
               "the invoice can be looked up";
    } else if (!invoice->found()) {
      cannot = "no such invoice" + (invoice->error ? " (" + *invoice->error + ")" : std::string()) +
               ". Nothing was recorded; receive the transaction without an invoice id to record it as a payment to "
               "the wallet";
    }
    if (cannot) {
      spvLog().warning("Transaction " + txid + " for wallet " + wallet + " is not received: invoice " + *invoiceId +
                       " cannot be checked: " + *cannot);
      co_return refuse("Cannot check " + txid + " against invoice " + *invoiceId + ": " + *cannot);
    }
  }

  // 9. Sorting.
  SortedOutputs sorted = extractSpendableUTXOs(subject, txid, locks, ownership.get(), walletId, invoice.get());
  ValueList spent = extractSpentUTXOs(subject, ownership.get());

  // 10. The fee.
  std::optional<BigInt> fee;
  // The fee is worked out only when the wallet's own coins were spent. For a purely incoming
  // payment it stays unset, which is not the same as a fee of zero.
  if (!spent.empty()) fee = calculateTransactionFee(subject, *beef);

  // 11. The invoice's payment.
  std::optional<BigInt> paidAmount;
  std::vector<std::string> paidAddresses;
  if (invoice) {
    const InvoiceValidationResult checked = validateInvoicePayment(*invoiceId, *invoice, txid, sorted.matched);
    if (!checked.ok) {
      const std::string m = checked.error.value_or("the payment does not pay the invoice");
      spvLog().warning("Transaction " + txid + " for wallet " + wallet + " is not received: " + m);
      co_return refuse(m + unreadableNote);
    }
    // If this same transaction has already paid the invoice, receiving it again is still accepted,
    // but the amount and addresses stay empty so that the payment is not reported a second time.
    if (!checked.alreadyPaidByThis) {
      paidAmount = checked.paidAmount;
      for (const Value& out : sorted.matched) paidAddresses.push_back(out.asMap().find("address")->asText());
    }
  }

  // 12. Accepted, or 13. not the wallet's.
  const bool accepted = !walletId || !sorted.spendable.empty() || !spent.empty() || !sorted.matched.empty();
  if (!accepted) {
    const std::string text = "Transaction " + txid + " pays none of wallet " + wallet +
                             "'s addresses and spends none of its outputs: it is not the wallet's transaction" +
                             unreadableNote;
    spvLog().warning(text);
    co_return refuse(text);
  }
  // Must run before the result is built, because sorted.spendable is read here and moved away
  // there.
  Value data = buildTransactionData(subject, *beef, subjectPosition, sorted.spendable, ancestors);
  provenList.reserve(provenList.size() + provenMembers.size());
  // Members are appended after the subject's own entry, which is already first in the list when
  // the subject was proven.
  for (const ProvenMember& member : provenMembers) provenList.push_back(proofs->describe(*beef, member));
  co_return std::make_shared<SPVValidationResult>(
      true, txid,
      SPVValidationFields{.spendableUTXOs = std::move(sorted.spendable),
                          .spentUTXOs = std::move(spent),
                          .targetWalletId = walletId,
                          .transactionFee = std::move(fee),
                          .transactionData = std::move(data),
                          .unreadableOutputs = *unreadable,
                          .provenTransactions = std::move(provenList),
                          .invoicePaidAmount = std::move(paidAmount),
                          .invoicePaidAddresses = std::move(paidAddresses)});
}

// Checks the structure of the package and then the script of each input whose parent is in it.
// False means an ordinary refusal; an input that cannot be evaluated at all throws instead.
bool SPVActor::validateTransactionSpendsCorrectly(const BEEF& beef, const std::string& txid) const {
  if (!beef.validate()) return false;
  const auto entry = beef.findTransactionByTxid(bsv::fromHex(txid));
  if (!entry) return false;
  const bsv::Transaction tx = bsv::Transaction::fromBytes(entry->txData);
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    const bsv::OutPoint& prev = tx.inputs[i].prevout;
    const std::optional<bsv::Transaction> parent = parentInBeef(beef, prev);
    if (!parent) {
      // A subject with its own proof may arrive without its parents, so such an input is passed
      // over. An unproven subject needs every parent. Where a parent is present, its script is
      // checked in both cases.
      if (entry->hasMerkleProof) continue;
      spvLog().warning("Input " + std::to_string(i) + " of " + txid + " spends " + prev.txidHex() + ":" +
                       std::to_string(prev.index) + ", which is not in the BEEF");
      return false;
    }
    // Guards the indexing in verifySpend below. With two outputs the valid indexes are 0 and 1, so
    // an index of 2 throws.
    if (prev.index >= parent->outputs.size()) {
      throw RangeError("Input " + std::to_string(i) + " of " + txid + " spends output " +
                       std::to_string(prev.index) + " of " + prev.txidHex() + ", which has " +
                       std::to_string(parent->outputs.size()) + " output(s)");
    }
    if (tx.inputs[i].unlockingScript.bytes().empty()) {
      throw StateError("Input " + std::to_string(i) + " of " + txid + " has no unlocking script");
    }
    const bsv::ScriptError error = bsv::verifySpend(tx, i, parent->outputs[prev.index], kReceiveFlags);
    if (error != bsv::ScriptError::kOk) {
      spvLog().warning(txid + " fails its script check: " + std::string(bsv::scriptErrorText(error)));
      return false;
    }
  }
  return true;
}

// Returns the reason for a refusal, or nothing when no objection was found. The subject's amounts
// are checked whether or not it is proven; the ancestors are examined only when it is not.
std::optional<std::string> SPVActor::checkUnprovenChain(const BEEF& beef, const std::string& txid,
                                                        bool subjectProven,
                                                        const std::vector<BeefAncestor>& ancestors) const {
  // Whether `tx` pays out more than the outputs it spends, when every parent
  // is in the package.
  auto overspends = [&beef](const bsv::Transaction& tx) -> std::optional<std::string> {
    std::uint64_t spent = 0;
    for (const bsv::TxInput& input : tx.inputs) {
      const std::optional<bsv::Transaction> parent = parentInBeef(beef, input.prevout);
      // Without every spent output the sum would be too low and could accuse a valid transaction,
      // so no verdict is given.
      if (!parent || input.prevout.index >= parent->outputs.size()) return std::nullopt;
      spent += parent->outputs[input.prevout.index].satoshis;
    }
    const std::uint64_t paid = tx.totalOutputSatoshis();
    // Paying exactly what is spent is allowed. Parents of 600 and 500 make 1100: outputs of 1100
    // pass, and outputs of 1101 return the text below.
    if (paid <= spent) return std::nullopt;
    return "it pays " + std::to_string(paid) + " satoshis but spends only " + std::to_string(spent);
  };

  const auto entry = beef.findTransactionByTxid(bsv::fromHex(txid));
  if (entry) {
    if (auto why = overspends(bsv::Transaction::fromBytes(entry->txData))) return txid + ": " + *why;
  }
  if (subjectProven) return std::nullopt;

  for (const BeefAncestor& member : ancestors) {
    // A proven member rests on its block header, so neither its scripts nor its amounts are
    // examined.
    if (member.isProven()) continue;
    const bsv::Transaction tx = bsv::Transaction::fromHex(member.rawHex);
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
      const bsv::OutPoint& prev = tx.inputs[i].prevout;
      const std::string spends = prev.txidHex() + ":" + std::to_string(prev.index);
      const std::optional<bsv::Transaction> parent = parentInBeef(beef, prev);
      if (!parent) return "unproven member " + member.txid + " spends " + spends + ", which is not in the BEEF";
      if (prev.index >= parent->outputs.size()) {
        return "unproven member " + member.txid + " spends " + spends + ", an output that does not exist";
      }
      const bsv::ScriptError error = bsv::verifySpend(tx, i, parent->outputs[prev.index], kReceiveFlags);
      if (error != bsv::ScriptError::kOk) {
        return "unproven member " + member.txid + " fails the script check of input " + std::to_string(i) + ": " +
               std::string(bsv::scriptErrorText(error));
      }
    }
    // Runs after the input loop, which has already returned for a missing parent or a bad index,
    // so here the sum covers every input.
    if (auto why = overspends(tx)) return "unproven member " + member.txid + ": " + *why;
  }
  return std::nullopt;
}

// Inputs minus outputs: 10000 in and 9900 out give 100, and equal sums give 0. Nothing is returned
// when a parent is absent, when the difference is negative, or when a standard exception is
// thrown, so an unknown fee does not stop the receipt.
std::optional<BigInt> SPVActor::calculateTransactionFee(const bsv::Transaction& subject, const BEEF& beef) {
  try {
    BigInt inputs;
    for (const bsv::TxInput& input : subject.inputs) {
      const std::optional<bsv::Transaction> parent = parentInBeef(beef, input.prevout);
      if (!parent || input.prevout.index >= parent->outputs.size()) return std::nullopt;
      inputs += BigInt(parent->outputs[input.prevout.index].satoshis);
    }
    const BigInt fee = inputs - BigInt(subject.totalOutputSatoshis());
    if (fee < BigInt(0)) return std::nullopt;
    return fee;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Value SPVActor::buildTransactionData(const bsv::Transaction& subject, const BEEF& beef, std::size_t position,
                                     const ValueList& spendable, const std::vector<BeefAncestor>& ancestors) const {
  // The raw hex and the ancestor maps are made before the try block because the fallback record
  // needs them too. An error in these lines is not caught here and fails the whole check.
  const std::string rawHex = bsv::toHex(beef.transactions.at(position));
  ValueList ancestorMaps;
  for (const BeefAncestor& a : ancestors) ancestorMaps.push_back(a.toMap());
  try {
    const bool proven = position < beef.hasBump.size() && beef.hasBump[position];
    std::optional<BUMP> bump;
    if (proven) bump = beef_ancestry::bumpOf(beef, position);
    ValueList receiving;
    std::int64_t received = 0;
    for (const Value& out : spendable) {
      const Value address = *out.asMap().find("address");
      // Each address is listed once, in order of first appearance, while every output counts
      // towards the sum. Outputs of 300 and 200 to one address give one entry and 500 received.
      if (std::find(receiving.begin(), receiving.end(), address) == receiving.end()) receiving.push_back(address);
      received += satoshisOf(out);
    }
    std::int64_t inputSats = 0;
    ValueList sending;
    const bsv::Network network = addressNetwork();
    for (const bsv::TxInput& input : subject.inputs) {
      const std::optional<bsv::Transaction> parent = parentInBeef(beef, input.prevout);
      // An input whose parent is not in the package is left out, so the input total covers only
      // the known parents. calculateTransactionFee differs here: it gives no fee at all in that
      // case.
      if (!parent || input.prevout.index >= parent->outputs.size()) continue;
      const bsv::TxOutput& out = parent->outputs[input.prevout.index];
      inputSats += static_cast<std::int64_t>(out.satoshis);
      const std::string script = bsv::toHex(out.lockingScript.bytes());
      // A pay-to-public-key-hash script is 25 bytes, or 50 hex characters: 6 for the opening, 40
      // for the hash and 4 for the ending. The hash therefore starts at character 6. Inputs with
      // other scripts add to the total but give no sending address.
      if (script.size() >= 50 && script.starts_with("76a914") && script.ends_with("88ac")) {
        const Bytes hash = bsv::fromHex(script.substr(6, 40));
        bsv::Hash160 h160{};
        std::copy(hash.begin(), hash.end(), h160.begin());
        Value address(bsv::Address::p2pkh(h160, network).toString());
        if (std::find(sending.begin(), sending.end(), address) == sending.end()) sending.push_back(address);
      }
    }
    ValueMapBuilder m;
    // The ancestor maps are copied into this record, not moved, because the handler below still
    // needs them if building it throws. Without a proof the height is a null value and the proof
    // an empty string.
    m.set("rawHex", Value(rawHex))
        .set("blockHeight", bump ? Value(bump->blockHeight()) : Value())
        .set("bumpProof", Value(bump ? bump->toHex() : std::string()))
        .set("totalOutputSats", Value(static_cast<std::int64_t>(subject.totalOutputSatoshis())))
        .set("numInputs", Value(static_cast<std::int64_t>(subject.inputs.size())))
        .set("numOutputs", Value(static_cast<std::int64_t>(subject.outputs.size())))
        .set("txVersion", Value(static_cast<std::int64_t>(subject.version)))
        .set("txLockTime", Value(static_cast<std::int64_t>(subject.lockTime)))
        .set("walletReceivingAddresses", Value(std::move(receiving)))
        .set("walletReceivedSats", Value(received))
        .set("totalInputSats", Value(inputSats))
        .set("sendingAddresses", Value(std::move(sending)))
        .set("ancestors", Value(ancestorMaps));
    return std::move(m).buildValue();
  } catch (const std::exception&) {
    // The fallback has the same keys as the full record, so a reader finds each of them either
    // way. Counts, version and lock time come straight from the subject; the amounts are 0 and the
    // address lists empty, which here means not worked out.
    ValueMapBuilder m;
    m.set("rawHex", Value(rawHex))
        .set("blockHeight", Value())
        .set("bumpProof", Value(std::string()))
        .set("totalOutputSats", Value(0))
        .set("numInputs", Value(static_cast<std::int64_t>(subject.inputs.size())))
        .set("numOutputs", Value(static_cast<std::int64_t>(subject.outputs.size())))
        .set("txVersion", Value(static_cast<std::int64_t>(subject.version)))
        .set("txLockTime", Value(static_cast<std::int64_t>(subject.lockTime)))
        .set("walletReceivingAddresses", Value::emptyList())
        .set("walletReceivedSats", Value(0))
        .set("totalInputSats", Value(0))
        .set("sendingAddresses", Value::emptyList())
        .set("ancestors", Value(std::move(ancestorMaps)));
    return std::move(m).buildValue();
  }
}

}  // namespace qm::wallet
