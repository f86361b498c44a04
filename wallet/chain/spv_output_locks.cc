// The SPV actor's reading of output locks, the ownership question to the
// wallet manager, the sorting of outputs and the invoice check.

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/hash.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "runtime/message_dispatch.h"
#include "wallet/chain/spv_actor.h"
#include "wallet/chain/spv_log_text.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/plugin_registry.h"
#include "wallet/model/script_type_registry.h"

namespace qm::wallet {

namespace {

using spv_detail::spvLog;

// The lambda takes an unsigned char because `tolower` is undefined for negative values. It also
// serves to compare script type names.
std::string lowerHex(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Gives none alike for a value that is no map, a missing key and an entry that is not text, so
// callers need one test.
std::optional<std::string> textAt(const Value& map, std::string_view key) {
  if (!map.isMap()) return std::nullopt;
  const Value* v = map.asMap().find(key);
  if (v == nullptr || !v->isText()) return std::nullopt;
  return v->asText();
}

// Written as "txid:index". The question to the wallet and the later search in its answer both use
// this form, so the two must stay the same.
std::string outpointOf(const bsv::TxInput& input) {
  return input.prevout.txidHex() + ":" + std::to_string(input.prevout.index);
}

// Completes its wait with the first invoice details it receives.
class InvoiceQueryReceiver final : public runtime::Actor {
 public:
  explicit InvoiceQueryReceiver(std::shared_ptr<Completer<std::shared_ptr<const InvoiceDetailsResponse>>> wait)
      : wait_(std::move(wait)) {}
  Future<void> onMessage(runtime::MessagePtr message) override {
    if (const auto details = std::dynamic_pointer_cast<const InvoiceDetailsResponse>(message)) {
      // A completer can be completed once only, so a second answer is dropped.
      if (!wait_->isCompleted()) wait_->complete(details);
    }
    return makeReadyFuture();
  }

 private:
  std::shared_ptr<Completer<std::shared_ptr<const InvoiceDetailsResponse>>> wait_;
};

}  // namespace

// Every address whose ownership could matter for this output. For a multisig that means one per
// key; keys that yield no address are left out.
std::vector<std::string> SPVActor::OutputLock::candidateAddresses(bsv::Network network) const {
  std::vector<std::string> candidates;
  if (address) candidates.push_back(*address);
  if (multisig) {
    for (const auto& keyAddress : multisig->keyAddresses(network)) {
      if (keyAddress) candidates.push_back(*keyAddress);
    }
  }
  return candidates;
}

// Tries the hodlocker form first, then the built-in script types, then the plugins. A standard
// exception does not leave this method: it becomes the lock's `reason`, so one unreadable output
// does not stop the reading of the others. A script nobody recognises gives an empty lock without
// a reason.
SPVActor::OutputLock SPVActor::decodeOutputLock(const bsv::TxOutput& output) const {
  const bsv::Network network = addressNetwork();
  std::optional<std::string> named;
  try {
    const bsv::Script& script = output.lockingScript;
    const std::string hex = lowerHex(bsv::toHex(script.bytes()));
    // A first look at the hex; if the full parse then yields nothing, the script goes on to the
    // general recognition below.
    if (HodlockerLock::looksLike(hex)) {
      if (auto lock = HodlockerLock::parse(script)) {
        return OutputLock{.scriptType = "hodlocker", .address = lock->ownerAddress(network)};
      }
    }
    const std::optional<Value> info = ScriptTypeRegistry::of(network).extractScriptMetadata(script);
    // Metadata that carries a `pluginId` does not count as a built-in type, so such a script goes
    // to the plugin registry, as does one without metadata.
    const bool template_ = info && info->isMap() && !info->asMap().contains("pluginId");
    if (!template_) {
      const PluginRegistry& plugins = PluginRegistry::instance();
      const auto claimed = plugins.identifyScript(script);
      if (!claimed) return OutputLock{};
      // Kept outside the `try` so that the handler at the end can still name the type when a later
      // step throws.
      named = claimed->first + ":" + claimed->second;
      OutputLock lock{.scriptType = named, .isPlugin = true};
      // If the plugin or its `ownerAddress` is missing, the lock is still marked as a plugin's but
      // has no address, and the sorting of outputs then passes over it.
      if (auto plugin = plugins.plugin(claimed->first)) {
        lock.pluginMetadata = plugin->extractMetadata(script);
        if (lock.pluginMetadata) lock.address = textAt(*lock.pluginMetadata, "ownerAddress");
      }
      return lock;
    }
    named = textAt(*info, "scriptType");
    OutputLock lock{.scriptType = named};
    const std::string type = lowerHex(named.value_or(""));
    if (type == "p2pkh") {
      if (auto hashHex = textAt(*info, "pubKeyHash")) {
        // A bad hash is only logged here: the lock keeps its type, without address or reason. The
        // public-key case below instead throws to the outer handler, which records a reason.
        std::optional<std::string> failure;
        try {
          const Bytes hash = bsv::fromHex(*hashHex);
          // The array below has room for exactly 20 bytes, so a longer hash would be copied past
          // its end.
          if (hash.size() != 20) throw ArgumentError("a public-key hash has 20 bytes, not " + std::to_string(hash.size()));
          bsv::Hash160 h160{};
          std::copy(hash.begin(), hash.end(), h160.begin());
          lock.address = bsv::Address::p2pkh(h160, network).toString();
        } catch (const std::exception& e) {
          failure = errorText(e);
        }
        if (failure) spvLog().warning("Failed to derive P2PKH address from pubkey hash: " + *failure);
      }
    } else if (type == "p2pk") {
      const std::optional<std::string> keyHex = textAt(*info, "publicKey");
      const Bytes key = keyHex ? bsv::fromHex(*keyHex) : Bytes();
      if (key.empty() || !crypto::PublicKey::isValid(key)) throw StateError("P2PK script info has no public key");
      // A bare public key has no address form of its own; the address of its hash lets the wallet
      // recognise the key like any other address.
      lock.address = bsv::Address::p2pkh(crypto::hash160(key), network).toString();
    } else if (type == "p2sh") {
      // A marked hash, not an encoded address, so it matches only where the wallet or invoice
      // lists this same text.
      if (auto hash = textAt(*info, "scriptHash")) lock.address = "p2sh:" + *hash;
    } else if (type == "p2ms") {
      lock.multisig = BareMultisigScript::parse(script);
    }
    return lock;
  } catch (const std::exception& e) {
    return OutputLock{.scriptType = named, .reason = errorText(e)};
  }
}

// Asks about all candidate addresses and all spent outpoints in a single query. Whatever goes
// wrong, from a missing manager to an unknown wallet, reaches the caller as
// `OwnershipUnavailable`, so failure is not mistaken for owning nothing.
Future<SPVActor::OwnershipPtr> SPVActor::askWalletOwnership(std::string walletId, bsv::Transaction tx,
                                                            std::vector<OutputLock> locks) {
  const bsv::Network network = addressNetwork();
  WalletOwnershipQueryFields fields{.walletId = walletId};
  for (const OutputLock& lock : locks) {
    for (std::string& candidate : lock.candidateAddresses(network)) {
      // Repeats are dropped and the first occurrence keeps its place: two outputs to one address
      // put it into the query once.
      if (std::find(fields.addresses.begin(), fields.addresses.end(), candidate) == fields.addresses.end()) {
        fields.addresses.push_back(std::move(candidate));
      }
    }
  }
  for (const bsv::TxInput& input : tx.inputs) {
    std::string outpoint = outpointOf(input);
    if (std::find(fields.outpoints.begin(), fields.outpoints.end(), outpoint) == fields.outpoints.end()) {
      fields.outpoints.push_back(std::move(outpoint));
    }
  }
  auto query = std::make_shared<WalletOwnershipQuery>(std::move(fields));
  OwnershipPtr answer;
  std::optional<std::string> failure;
  try {
    // Thrown inside the `try`, so it is reported the same way as a question that failed.
    if (!walletManager_) throw StateError("no wallet manager");
    Future<OwnershipPtr> asked = walletManager_->ask<WalletOwnershipResponse>(query, kOwnershipTimeout);
    answer = co_await asked;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) throw OwnershipUnavailable("wallet " + walletId + " did not answer (" + *failure + ")");
  if (!answer) throw OwnershipUnavailable("wallet " + walletId + " did not answer (no ownership answer)");
  if (!answer->walletFound) throw OwnershipUnavailable(answer->error.value_or("wallet " + walletId + " not found"));
  co_return answer;
}

// Picks the inputs that spend outputs the wallet reported as unspent. If only the second of two
// inputs is among them, the list holds one entry with `inputIndex` 1. Without an ownership answer
// it is empty.
ValueList SPVActor::extractSpentUTXOs(const bsv::Transaction& tx, const WalletOwnershipResponse* ownership) {
  ValueList spent;
  if (ownership == nullptr) return spent;
  const auto& unspent = ownership->unspentOutpoints;
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    if (std::find(unspent.begin(), unspent.end(), outpointOf(tx.inputs[i])) == unspent.end()) continue;
    ValueMapBuilder m;
    m.set("txid", Value(tx.inputs[i].prevout.txidHex()))
        .set("vout", Value(static_cast<std::int64_t>(tx.inputs[i].prevout.index)))
        .set("inputIndex", Value(static_cast<std::int64_t>(i)));
    spent.push_back(std::move(m).buildValue());
  }
  return spent;
}

// Fills two lists: `spendable` with what the wallet can spend, and `matched` with what counts as
// received, or as payment when there is an invoice. They differ only for multisig outputs. Without
// a wallet or an ownership answer both stay empty.
SPVActor::SortedOutputs SPVActor::extractSpendableUTXOs(const bsv::Transaction& tx, const std::string& txid,
                                                        const std::vector<OutputLock>& locks,
                                                        const WalletOwnershipResponse* ownership,
                                                        const std::optional<std::string>& walletId,
                                                        const InvoiceDetailsResponse* invoice) const {
  SortedOutputs sorted;
  if (!walletId || ownership == nullptr) return sorted;
  const bsv::Network network = addressNetwork();
  const auto& owned = ownership->ownedAddresses;
  auto ownsAddress = [&owned](const std::string& a) { return std::find(owned.begin(), owned.end(), a) != owned.end(); };
  auto passes = [&](const std::string& address) {
    // With an invoice, its own address list decides and ownership is not consulted, so an output
    // to another address of the wallet is left out.
    if (invoice == nullptr) return ownsAddress(address);
    return std::find(invoice->addresses.begin(), invoice->addresses.end(), address) != invoice->addresses.end();
  };
  // A named empty list, so that `specs` can refer to either list without copying and without
  // outliving what it refers to.
  const std::vector<OutputSpecPtr> noSpecs;
  const std::vector<OutputSpecPtr>& specs = invoice && invoice->outputs ? *invoice->outputs : noSpecs;

  // `locks[v]` must describe output `v`; the loop ends with the shorter of the two lists.
  for (std::size_t v = 0; v < tx.outputs.size() && v < locks.size(); ++v) {
    const OutputLock& lock = locks[v];
    auto entry = [&](const std::string& address) {
      ValueMapBuilder m;
      m.set("txid", Value(txid))
          .set("vout", Value(static_cast<std::int64_t>(v)))
          .set("satoshis", Value(static_cast<std::int64_t>(tx.outputs[v].satoshis)))
          .set("script", Value(bsv::toHex(tx.outputs[v].lockingScript.bytes())))
          .set("scriptType", lock.scriptType ? Value(*lock.scriptType) : Value())
          .set("address", Value(address));
      return m;
    };
    if (lock.isPlugin) {
      if (lock.address && passes(*lock.address)) {
        ValueMapBuilder m = entry(*lock.address);
        m.set("pluginMetadata", lock.pluginMetadata ? *lock.pluginMetadata : Value());
        Value built = std::move(m).buildValue();
        // Copied first and moved second; the other order would put an emptied value into
        // `matched`.
        sorted.matched.push_back(built);
        sorted.spendable.push_back(std::move(built));
      }
    } else if (lock.multisig) {
      const BareMultisigScript& ms = *lock.multisig;
      // Under an invoice, a multisig has to fit one of the requested outputs before it counts in
      // either list.
      if (invoice != nullptr && !matchesP2MSInvoiceOutput(ms.publicKeys(), ms.threshold(), specs)) continue;
      const std::optional<std::string> owner = ms.spendableAloneBy(ownsAddress, network);
      auto multisigEntry = [&](const std::string& address) {
        ValueMapBuilder m = entry(address);
        ValueList keys;
        for (const std::string& k : ms.publicKeys()) keys.emplace_back(k);
        m.set("publicKeys", Value(std::move(keys))).set("threshold", Value(static_cast<std::int64_t>(ms.threshold())));
        return std::move(m).buildValue();
      };
      if (owner) sorted.spendable.push_back(multisigEntry(*owner));
      if (invoice != nullptr) {
        // The invoice is paid by this output even if the wallet cannot spend it alone, so it is
        // matched under a label instead of an owner's address: two signatures out of three keys
        // give "p2ms:2-of-3".
        sorted.matched.push_back(multisigEntry("p2ms:" + std::to_string(ms.threshold()) + "-of-" +
                                               std::to_string(ms.publicKeys().size())));
      } else if (owner) {
        sorted.matched.push_back(multisigEntry(*owner));
      } else {
        spvLog().info("Multisig output " + txid + ":" + std::to_string(v) + " is not spendable by wallet " + *walletId +
                      " alone; not a wallet UTXO");
      }
    } else if (lock.address) {
      if (passes(*lock.address)) {
        Value built = entry(*lock.address).buildValue();
        sorted.matched.push_back(built);
        sorted.spendable.push_back(std::move(built));
      }
    }
  }
  return sorted;
}

// Threshold and number of keys must be equal, and the keys must agree apart from order and letter
// case. Keys {B, a} fit a request for {A, b} with the same threshold. Sorting both lists, not
// building sets, makes a repeated key count as often as it occurs.
bool SPVActor::matchesP2MSInvoiceOutput(const std::vector<std::string>& publicKeys, int threshold,
                                        const std::vector<OutputSpecPtr>& outputs) {
  std::vector<std::string> keys;
  for (const std::string& k : publicKeys) keys.push_back(lowerHex(k));
  std::sort(keys.begin(), keys.end());
  for (const OutputSpecPtr& spec : outputs) {
    // Specs of another kind give null here and are passed over.
    const auto* p2ms = dynamic_cast<const P2MSOutputSpec*>(spec.get());
    if (p2ms == nullptr || p2ms->threshold() != threshold || p2ms->publicKeys().size() != publicKeys.size()) continue;
    std::vector<std::string> wanted;
    for (const std::string& k : p2ms->publicKeys()) wanted.push_back(lowerHex(k));
    std::sort(wanted.begin(), wanted.end());
    if (wanted == keys) return true;
  }
  return false;
}

// Asks the coordinator through a short-lived actor that receives the reply. The result is null
// when no answer came in time or something failed, so callers must test it.
Future<SPVActor::DetailsPtr> SPVActor::getInvoiceDetails(std::string invoiceId) {
  DetailsPtr details;
  std::shared_ptr<runtime::LocalActorRef> receiver;
  std::optional<std::string> failure;
  try {
    if (!invoiceCoordinator_) throw StateError("no invoice coordinator");
    // Shared with the receiver, so the completer still exists if an answer arrives after this
    // coroutine has given up waiting.
    auto wait = std::make_shared<Completer<DetailsPtr>>();
    runtime::ActorFactory factory = [wait] { return std::make_shared<InvoiceQueryReceiver>(wait); };
    Future<std::shared_ptr<runtime::LocalActorRef>> spawned =
        context().system().spawn(bsv::uniqueId("invoice-query"), factory);
    receiver = co_await spawned;
    // The receiver is passed as the sender, which is where the coordinator's reply goes.
    invoiceCoordinator_->tell(std::make_shared<CheckInvoiceMessage>(invoiceId), receiver);
    try {
      Future<DetailsPtr> answered = timeout(wait->future(), kInvoiceTimeout);
      details = co_await answered;
    } catch (const TimeoutError&) {
      details = nullptr;
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
    details = nullptr;
  }
  // Reached after an answer, a timeout or a failure, so the receiver does not linger. It stands
  // outside the handlers because `co_await` is not allowed in a catch block. The pointer is null
  // if spawning failed.
  if (receiver) {
    try {
      Future<void> stopped = context().system().stop(receiver);
      co_await stopped;
    } catch (const std::exception& e) {
      // An earlier failure is kept, as it explains the missing details; a failure to stop alone
      // does not discard an answer already received.
      if (!failure) failure = errorText(e);
    }
  }
  if (failure) spvLog().warning("Failed to get invoice details: " + *failure);
  co_return details;
}

// `matched` must hold maps with an integer "satoshis", as `extractSpendableUTXOs` builds them; the
// lookup is not checked here.
SPVActor::InvoiceValidationResult SPVActor::validateInvoicePayment(const std::string& invoiceId,
                                                                   const InvoiceDetailsResponse& details,
                                                                   const std::string& txid,
                                                                   const ValueList& matched) {
  // Lets the same transaction be checked again after it has paid the invoice, while an invoice
  // paid by another transaction is refused below.
  const bool paidByThis = details.status == InvoiceStatus::paid && details.paymentTxid == txid;
  if (details.status == InvoiceStatus::pending || paidByThis) {
    BigInt paid;
    for (const Value& out : matched) paid += BigInt(out.asMap().find("satoshis")->asInt());
    const BigInt amount = details.effectiveAmount();
    // Paying more than asked is accepted. For an amount of 1000, outputs of 600 and 400 pass, and
    // 600 and 399 are refused with both sums in the error.
    if (paid < amount) {
      return InvoiceValidationResult{.ok = false,
                                     .error = "Payment amount (" + paid.toString() +
                                              " sats) is less than invoice amount (" + amount.toString() +
                                              " sats) of invoice " + invoiceId};
    }
    return InvoiceValidationResult{.ok = true, .paidAmount = paid, .alreadyPaidByThis = paidByThis};
  }
  return InvoiceValidationResult{
      .ok = false, .error = "Invoice " + invoiceId + " is not pending (status: " + enumText(details.status) + ")"};
}

}  // namespace qm::wallet
