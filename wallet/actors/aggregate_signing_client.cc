/*
 * Gets transactions signed by a wallet actor that holds the keys, although the code building the
 * transaction signs synchronously and cannot wait for a reply. The signer handed to a build uses
 * signatures already obtained and, for a missing one, records a pending input and inserts a
 * placeholder. After the build, the client looks up key paths in the read model, asks the wallet
 * for the missing signatures through the manager, and runs the build again. Rounds end when a
 * build leaves nothing pending. The signature map lives through all rounds, while the pending list
 * is new in each. A signature for a single input is checked against the key the wallet reports
 * before it is used.
 */
#include "wallet/actors/aggregate_signing_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/sighash.h"
#include "platform/log/logger.h"
#include "runtime/actor.h"
#include "runtime/actor_system.h"
#include "runtime/message_family.h"
#include "runtime/persistent_actor.h"
#include "wallet/core/actor_response.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/address_record.h"
#include "wallet/model/output_ownership.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace aggregate_signing_detail {

Logger& signingLog() { return Logger::get("AggregateSigningClient"); }

std::string hexOf(const std::uint8_t* data, std::size_t size) { return bsv::toHex(bsv::ByteView(data, size)); }

// The threshold of a bare multisig script, else 1.
int signaturesNeeded(const bsv::Script& script) {
  std::optional<BareMultisigScript> multisig = BareMultisigScript::parse(script);
  return multisig ? std::max(1, multisig->threshold()) : 1;
}

// Hashes the compressed form whatever form the key was read from, so the result can be compared as
// text with the hash in a P2PKH address of a compressed key.
std::string hash160Hex(const crypto::PublicKey& key) {
  const auto compressed = key.compressed();
  const bsv::Hash160 h = bsv::hash160(bsv::ByteView(compressed.data(), compressed.size()));
  return hexOf(h.data(), h.size());
}

// Expects exactly 40 hex characters, the 20 bytes of a Hash160. The array starts zeroed, so a
// shorter string would give a hash with a zero tail, not an error.
bsv::Hash160 hashFromHex(const std::string& hex) {
  const Bytes bytes = bsv::fromHex(hex);
  bsv::Hash160 h{};
  std::copy(bytes.begin(), bytes.end(), h.begin());
  return h;
}

std::string p2pkhAddress(const std::string& keyHashHex, bsv::Network network) {
  return bsv::Address::p2pkh(hashFromHex(keyHashHex), network).toString();
}

// The text of a failure reply from the wallet side.
std::optional<std::string> failureText(const runtime::Message& message) {
  if (const auto* failed = dynamic_cast<const WalletCommandFailed*>(&message)) return failed->error;
  if (const auto* failed = dynamic_cast<const WalletManagerFailure*>(&message)) return failed->error;
  // No text is read from this type, so a fixed wording stands in for it.
  if (dynamic_cast<const FailureResponse*>(&message) != nullptr) return std::string("the wallet refused");
  return std::nullopt;
}

// Waits for the first answer of type T to one request; a failure reply ends
// the wait with its text. Later messages are ignored.
template <class T>
class ReplyReceiver final : public runtime::Actor {
 public:
  explicit ReplyReceiver(Completer<std::shared_ptr<const T>> done) : done_(std::move(done)) {}

  // The answer type is tested before the failure types, so a T whose success flag is false still
  // arrives as an answer, and the caller has to check the flag. The first decisive message wins: a
  // completer may be completed only once, hence the early return.
  Future<void> onMessage(runtime::MessagePtr message) override {
    if (done_.isCompleted() || !message) return makeReadyFuture();
    if (auto answer = std::dynamic_pointer_cast<const T>(message)) {
      done_.complete(std::move(answer));
    } else if (std::optional<std::string> error = failureText(*message)) {
      done_.completeError(AggregateSigningException(*error));
    }
    return makeReadyFuture();
  }

 private:
  Completer<std::shared_ptr<const T>> done_;
};

// Shared by all clients in the process, and atomic so that two requests never draw the same number
// for their receiver's name.
std::atomic<std::int64_t> requestCounter{0};

// A failed stop is swallowed because it runs after the outcome of the request is known and must
// not replace that answer or error. The system is held by reference, so it has to outlive the
// wait.
Future<void> stopQuietly(runtime::LocalActorSystem& system, runtime::ActorRefPtr ref) {
  try {
    co_await system.stop(std::move(ref));
  } catch (...) {
  }
}

}  // namespace aggregate_signing_detail

using namespace aggregate_signing_detail;

// ---- the signer ----

void PendingInputs::add(std::string key, PendingInput input) {
  // The first entry for a key wins and a repeat is dropped, so one signature is requested once.
  // The set answers the lookup, while the vector keeps the order in which the inputs were met.
  if (!keys_.insert(key).second) return;
  entries_.emplace_back(std::move(key), std::move(input));
}

AggregateBackedSigner::AggregateBackedSigner(std::uint32_t sighashType, std::shared_ptr<ObtainedSignatures> signatures,
                                             std::shared_ptr<PendingInputs> pending,
                                             std::optional<std::string> boundKeyHash)
    : sighashType_(sighashType),
      signatures_(std::move(signatures)),
      pending_(std::move(pending)),
      boundKeyHash_(std::move(boundKeyHash)) {}

// The copy shares the signature map and the pending list with this signer. What a bound signer
// asks for is therefore fetched in the same round and found again in the next.
std::shared_ptr<AggregateBackedSigner> AggregateBackedSigner::boundTo(std::string keyHash) const {
  return std::make_shared<AggregateBackedSigner>(sighashType_, signatures_, pending_, std::move(keyHash));
}

// Stands in for a real signature so that the unlocking script has a realistic size during the
// build. Both halves, r and s, begin with 0x7f: the top bit is clear, so DER adds no padding byte,
// and the first byte is not zero, so none is dropped. That gives 70 bytes of DER plus the hash
// type byte, 71 in all.
Bytes AggregateBackedSigner::placeholderSignature(std::uint32_t sighashType) {
  crypto::Bytes64 rs{};
  rs.fill(0x11);
  rs[0] = 0x7f;
  rs[32] = 0x7f;
  return bsv::signatureWithHashType(crypto::EcdsaSignature::fromCompact(rs), sighashType);
}

// Copies everything except the unlocking scripts, which may already hold placeholders or earlier
// signatures. The fork-id digest does not cover those scripts, so the wallet computes the same
// digest from the stripped copy.
std::string AggregateBackedSigner::withoutUnlockingScripts(const bsv::Transaction& transaction) {
  bsv::Transaction copy;
  copy.version = transaction.version;
  copy.lockTime = transaction.lockTime;
  for (const bsv::TxInput& input : transaction.inputs) {
    copy.inputs.push_back(bsv::TxInput{.prevout = input.prevout, .unlockingScript = {}, .sequence = input.sequence});
  }
  copy.outputs = transaction.outputs;
  return copy.toHex();
}

// Adds one signature per required slot, real or placeholder, so the unlocker receives the full
// number either way. It never waits: a missing signature is only noted in the pending list for
// signPending to fetch.
void AggregateBackedSigner::sign(const bsv::Transaction& transaction, const bsv::TxOutput& spent,
                                 std::size_t inputIndex, bsv::UnlockingScriptBuilder& unlocker) {
  const crypto::Bytes32 digest =
      AggregateSigningClient::sighashDigest(transaction, sighashType_, inputIndex, spent.lockingScript, spent.satoshis);
  const int needed = signaturesNeeded(spent.lockingScript);
  // The digest in the key ties a signature to the exact transaction content, so a changed output
  // or amount misses the map and is signed anew. For a 2-of-3 multisig the two keys are
  // "type:digest:0" and "type:digest:1"; a single signature has no slot suffix, and a bound signer
  // appends "@" and its key hash.
  const std::string base = std::to_string(sighashType_) + ":" + hexOf(digest.data(), digest.size());
  std::optional<std::string> unsignedHex;
  for (int slot = 0; slot < needed; ++slot) {
    std::string key = base;
    if (needed > 1) key += ":" + std::to_string(slot);
    if (boundKeyHash_) key += "@" + *boundKeyHash_;
    if (auto it = signatures_->find(key); it != signatures_->end()) {
      unlocker.addSignature(it->second);
      continue;
    }
    if (!pending_->contains(key)) {
      // Serialised at most once per call, and only if some slot is really missing; further slots
      // of the same input reuse the text.
      if (!unsignedHex) unsignedHex = withoutUnlockingScripts(transaction);
      pending_->add(key, PendingInput{.unsignedHex = *unsignedHex,
                                      .inputIndex = inputIndex,
                                      .lockingScript = spent.lockingScript,
                                      .satoshis = spent.satoshis,
                                      .sighashType = sighashType_,
                                      .slot = slot,
                                      .keyHash = boundKeyHash_});
    }
    unlocker.addSignature(placeholderSignature(sighashType_));
  }
}

// ---- the client ----

AggregateSigningClient::AggregateSigningClient(runtime::LocalActorSystem& system, runtime::ActorRefPtr walletManager,
                                               std::shared_ptr<ReadModelStorage> storage, Duration timeout)
    : system_(system), walletManager_(std::move(walletManager)), storage_(std::move(storage)), timeout_(timeout) {}

crypto::Bytes32 AggregateSigningClient::sighashDigest(const bsv::Transaction& transaction, std::uint32_t sighashType,
                                                      std::size_t inputIndex, const bsv::Script& subscript,
                                                      std::uint64_t satoshis) {
  const bsv::Hash256 digest = bsv::forkIdSignatureHash(transaction, inputIndex, subscript, satoshis, sighashType);
  crypto::Bytes32 out{};
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

// A signature does not say which recovery id belongs to it, so all four are tried and the caller
// picks out the key it expects. The result may hold several keys or be empty.
std::vector<crypto::PublicKey> AggregateSigningClient::recoverPublicKeys(const crypto::EcdsaSignature& signature,
                                                                         const crypto::Bytes32& digest) {
  std::vector<crypto::PublicKey> keys;
  for (int id = 0; id < 4; ++id) {
    try {
      if (std::optional<crypto::PublicKey> key = crypto::ecdsaRecover(digest, {signature, id})) keys.push_back(*key);
    } catch (const std::exception&) {
      // An id that recovers nothing is skipped.
    }
  }
  return keys;
}

// Sends one command to the wallet and waits for its typed answer through a receiver actor made for
// this request alone. Parameters are taken by value because a coroutine may outlive its caller's
// temporaries. A timeout ends only the waiting: nothing recalls the command, so the wallet may
// still carry it out.
template <class T>
Future<std::shared_ptr<const T>> AggregateSigningClient::request(std::string walletId, runtime::MessagePtr command,
                                                                 std::string what) {
  const std::string name = "aggregate-signing-" + std::to_string(++requestCounter) + "-" +
                           std::to_string(runtime::actorNow().microsecondsSinceEpoch());
  Completer<std::shared_ptr<const T>> done;
  runtime::ActorFactory factory = [done] { return std::make_shared<ReplyReceiver<T>>(done); };
  Future<std::shared_ptr<runtime::LocalActorRef>> spawning = system_.spawn(name, std::move(factory));
  // The receiver must exist before the command is told, since it is passed as the sender to which
  // the reply goes.
  std::shared_ptr<runtime::LocalActorRef> receiver = co_await spawning;
  auto envelope = std::make_shared<WalletCommandMessage>(
      std::move(walletId), std::dynamic_pointer_cast<const WalletCommand>(std::move(command)));
  walletManager_->tell(std::move(envelope), receiver);
  // The error is kept in a variable because C++ forbids co_await inside a catch block, and the
  // receiver has to be stopped on success and failure alike before the error is thrown on.
  std::exception_ptr failure;
  std::shared_ptr<const T> answer;
  try {
    answer = co_await timeout(done.future(), timeout_);
  } catch (const TimeoutError&) {
    failure = std::make_exception_ptr(
        AggregateSigningException("No reply from the wallet when " + what + " within " + timeout_.toString()));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await stopQuietly(system_, receiver);
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

// Empty in two cases: the address is unknown to the read model, or its row has no key path, as
// with a watch address. Use pathForAddress where the two must be told apart.
Future<std::optional<KeyPath>> AggregateSigningClient::keyPathOrNull(std::string walletId, std::string address) {
  std::optional<AddressMetadata> row = co_await storage_->getAddressMetadata(std::move(walletId), std::move(address));
  if (!row) co_return std::nullopt;
  co_return row->keyPath();
}

// An unknown address gives an empty result, but a known address without a key path throws, since
// no later step could sign for it.
Future<std::optional<KeyPath>> AggregateSigningClient::pathForAddress(std::string walletId, std::string address) {
  std::optional<AddressMetadata> row = co_await storage_->getAddressMetadata(walletId, address);
  if (!row) co_return std::nullopt;
  std::optional<KeyPath> path = row->keyPath();
  if (!path) {
    throw AggregateSigningException("Address " + address + " of wallet " + walletId +
                                    " is a watch address: the wallet holds no key for it and has no signing path");
  }
  co_return path;
}

Future<bsv::Network> AggregateSigningClient::walletNetwork(std::string walletId) {
  std::optional<Value> row = co_await storage_->getWallet(walletId);
  std::optional<std::string> name;
  if (row && row->isMap()) {
    // "network" takes precedence and "networkType" is read only when it is absent. With no wallet
    // row or neither field, the choice is left to toAddressNetwork, which is then given no name.
    name = row->optionalText("network");
    if (!name) name = row->optionalText("networkType");
  }
  co_return bsv::NetworkName::toAddressNetwork(name ? std::optional<std::string_view>(*name) : std::nullopt);
}

// Has the wallet sign the whole transaction in one command, without the rounds of runPasses. Keys
// and addresses are listed in the order of the coins, so entry i of each list describes the same
// coin. A reply without success becomes an exception.
Future<std::string> AggregateSigningClient::signTransaction(std::string txid, std::string rawHex,
                                                            std::vector<BitcoinUtxo> coins, std::string walletId,
                                                            bool withNextAppend) {
  SignTransactionFields fields{.txid = txid, .rawHex = std::move(rawHex)};
  for (const BitcoinUtxo& coin : coins) {
    fields.inputUtxoKeys.push_back(coin.key());
    fields.inputAddresses.push_back(coin.address);
  }
  for (const BitcoinUtxo& coin : coins) {
    std::optional<KeyPath> path = co_await keyPathOrNull(walletId, coin.address);
    if (!path) {
      signingLog().info("No read-model key path for " + coin.address + "; the aggregate resolves the signing keys for " + txid);
      // Paths are sent for every coin or for none, since a partial list would no longer line up
      // with the inputs. With three coins and no path for the second, the first path is discarded
      // too and the third is not looked up.
      fields.keyPaths.clear();
      break;
    }
    fields.keyPaths.push_back(*path);
  }
  auto command = std::make_shared<SignTransactionCommand>(walletId, std::move(fields));
  // The mark is set on the command object itself, so this must come before the command is moved
  // into the request.
  if (withNextAppend) runtime::markJournaledWithNextAppend(*command);
  std::shared_ptr<const TransactionSignedResponse> response =
      co_await request<TransactionSignedResponse>(walletId, std::move(command), "signing " + txid);
  if (!response->success) {
    throw AggregateSigningException("Wallet refused to sign " + txid + ": " +
                                    response->error.value_or("unknown error"));
  }
  co_return response->signedTxHex;
}

// Asks for one signature and accepts it only if it matches the request. The digest is computed
// again here from the same transaction, script, amount and hash type, and the reported public key
// must be among those recovered from the signature. A signature made over other data recovers
// different keys and ends in the exception below.
Future<AggregateSigningClient::SignedInput> AggregateSigningClient::signInput(
    std::size_t inputIndex, KeyPath path, std::uint64_t satoshis, std::uint32_t sighashType, bsv::Script lockingScript,
    std::string rawHex, std::string walletId) {
  auto command = std::make_shared<SignInputCommand>(
      walletId, SignInputFields{.rawHex = rawHex,
                                .inputIndex = static_cast<std::int64_t>(inputIndex),
                                .lockingScript = lockingScript.toHex(),
                                .satoshis = BigInt(static_cast<std::int64_t>(satoshis)),
                                .keyPath = path,
                                .sighashType = static_cast<std::int64_t>(sighashType)});
  const std::string index = std::to_string(inputIndex);
  std::shared_ptr<const InputSignedResponse> response =
      co_await request<InputSignedResponse>(walletId, std::move(command), "signing input " + index);
  if (!response->success || response->signatureHex.empty() || response->publicKeyHex.empty()) {
    throw AggregateSigningException("Wallet refused to sign input " + index + ": " +
                                    response->error.value_or("no signature"));
  }
  const Bytes signatureBytes = bsv::fromHex(response->signatureHex);
  const auto [signature, hashByte] = bsv::parseSignatureWithHashType(signatureBytes);
  (void)hashByte;
  const crypto::PublicKey reported = crypto::PublicKey::fromHex(response->publicKeyHex);
  const bsv::Transaction transaction = bsv::Transaction::parse(bsv::fromHex(rawHex));
  const crypto::Bytes32 digest = sighashDigest(transaction, sighashType, inputIndex, lockingScript, satoshis);
  for (const crypto::PublicKey& candidate : recoverPublicKeys(signature, digest)) {
    // Compared in compressed form, so the encoding in which the wallet reported its key does not
    // matter.
    if (candidate.compressed() == reported.compressed()) {
      co_return SignedInput{.publicKey = reported, .signature = signature, .signatureWithHashType = signatureBytes};
    }
  }
  throw AggregateSigningException("The signature for input " + index + " does not come from the reported key");
}

// Always signs input 0 with the all-plus-fork-id hash type, so the input in question must be the
// first one in rawHex.
Future<AggregateSigningClient::SignedInput> AggregateSigningClient::signInputWithKey(KeyPath path,
                                                                                     std::uint64_t satoshis,
                                                                                     bsv::Script lockingScript,
                                                                                     std::string rawHex,
                                                                                     std::string walletId) {
  return signInput(0, std::move(path), satoshis, sigHashAllForkId, std::move(lockingScript), std::move(rawHex),
                   std::move(walletId));
}

// Finds a wallet key named in the script by trying its pushes in order; the first one with a key
// path wins. A 33- or 65-byte push is hashed as a public key, and a 20-byte push is taken as the
// hash itself, as in a P2PKH script. An unreadable script or one without a match gives an empty
// result, not an error.
Future<std::optional<AggregateSigningClient::Owner>> AggregateSigningClient::ownerOf(std::string walletId,
                                                                                    bsv::Network network,
                                                                                    bsv::Script script) {
  std::set<std::string> seen;
  const std::optional<std::vector<bsv::ScriptChunk>> chunks = script.tryChunks();
  if (!chunks) co_return std::nullopt;
  for (const bsv::ScriptChunk& chunk : *chunks) {
    if (!chunk.isPush()) continue;
    std::string hash;
    if (chunk.data.size() == 33 || chunk.data.size() == 65) {
      const bsv::Hash160 h = bsv::hash160(chunk.data);
      hash = hexOf(h.data(), h.size());
    } else if (chunk.data.size() == 20) {
      hash = hexOf(chunk.data.data(), chunk.data.size());
    } else {
      continue;
    }
    // A hash pushed twice is looked up in storage only once.
    if (!seen.insert(hash).second) continue;
    std::optional<KeyPath> path = co_await keyPathOrNull(walletId, p2pkhAddress(hash, network));
    if (path) co_return Owner{*path, hash};
  }
  co_return std::nullopt;
}

// Picks the key for one slot of a multisig input. The script must parse as bare multisig and slot
// must be below the threshold, which holds for entries recorded by the signer. If the wallet holds
// the first and third key of a 2-of-3 script, slot 0 gets the first and slot 1 the third; script
// order matters because OP_CHECKMULTISIG requires signatures in the order of the keys.
Future<AggregateSigningClient::Owner> AggregateSigningClient::multisigSigner(std::string walletId,
                                                                            bsv::Network network, bsv::Script script,
                                                                            int slot, std::size_t inputIndex) {
  const BareMultisigScript multisig = *BareMultisigScript::parse(script);
  std::vector<Owner> held;
  for (const std::string& keyHex : multisig.publicKeys()) {
    const Bytes key = bsv::fromHex(keyHex);
    const bsv::Hash160 h = bsv::hash160(key);
    const std::string hash = hexOf(h.data(), h.size());
    std::optional<KeyPath> path = co_await keyPathOrNull(walletId, p2pkhAddress(hash, network));
    if (path) held.push_back(Owner{*path, hash});
    // Once the threshold is reached, further keys are not needed. Each slot repeats this walk from
    // the start, so all slots choose from the same list.
    if (static_cast<int>(held.size()) >= multisig.threshold()) break;
  }
  if (static_cast<int>(held.size()) < multisig.threshold()) {
    throw AggregateSigningException("Input " + std::to_string(inputIndex) + " spends a " +
                                    std::to_string(multisig.threshold()) + "-of-" +
                                    std::to_string(multisig.publicKeys().size()) + " multisig output; the wallet holds " +
                                    std::to_string(held.size()) + " of the keys it needs");
  }
  co_return held[static_cast<std::size_t>(slot)];
}

// A key asked for by name has no fallback: if the wallet lacks it, this throws and the default
// path is not tried.
Future<AggregateSigningClient::Owner> AggregateSigningClient::namedKey(std::string walletId, bsv::Network network,
                                                                      std::string keyHash, std::size_t inputIndex) {
  std::optional<KeyPath> path = co_await keyPathOrNull(walletId, p2pkhAddress(keyHash, network));
  if (!path) {
    throw AggregateSigningException("Input " + std::to_string(inputIndex) + " names the key with public key hash " +
                                    keyHash + ", which wallet " + walletId + " does not hold");
  }
  co_return Owner{*path, keyHash};
}

// Fetches the pending signatures one after another and files each under the key the signer will
// look up in the next round. An error stops the loop, but signatures already filed stay in the
// shared map.
Future<void> AggregateSigningClient::signPending(std::string walletId, bsv::Network network, KeyPath defaultPath,
                                                 std::shared_ptr<PendingInputs> pending,
                                                 std::shared_ptr<ObtainedSignatures> signatures) {
  for (const auto& [key, input] : pending->entries()) {
    std::optional<Owner> owner;
    std::optional<BareMultisigScript> multisig = BareMultisigScript::parse(input.lockingScript);
    // A bound key hash outranks what the script says. A 1-of-n multisig goes through ownerOf,
    // since any one held key is enough; only higher thresholds need a distinct key per slot.
    if (input.keyHash) {
      owner = co_await namedKey(walletId, network, *input.keyHash, input.inputIndex);
    } else if (!multisig || multisig->threshold() <= 1) {
      owner = co_await ownerOf(walletId, network, input.lockingScript);
    } else {
      owner = co_await multisigSigner(walletId, network, input.lockingScript, input.slot, input.inputIndex);
    }
    // The default path serves scripts in which no wallet key was recognised. No expected hash
    // exists then, so the ownership check below applies only when an owner was found.
    const KeyPath path = owner ? owner->path : defaultPath;
    SignedInput signedInput = co_await signInput(input.inputIndex, path, input.satoshis, input.sighashType,
                                                 input.lockingScript, input.unsignedHex, walletId);
    // The path came from the read model and the public key from the wallet. Comparing them catches
    // a stored path that leads to a different key than the one the output names.
    if (owner && hash160Hex(signedInput.publicKey) != owner->pubkeyHash) {
      throw AggregateSigningException("The wallet key at " + keyPathText(owner->path) +
                                      " does not own the output spent by input " + std::to_string(input.inputIndex));
    }
    (*signatures)[key] = std::move(signedInput.signatureWithHashType);
  }
}

// Repeats the build until it asks for no new signature. With one input and a steady build, round 1
// records the input and gets it signed, and round 2 finds the signature and ends. If a real
// signature's size changes the fee and so an output, the digest changes and another round follows.
// The pass must therefore tolerate being run several times.
Future<void> AggregateSigningClient::runPasses(PassRunner pass, KeyPath defaultPath, std::string walletId) {
  const bsv::Network network = co_await walletNetwork(walletId);
  auto signatures = std::make_shared<ObtainedSignatures>();
  for (int round = 1; round <= kMaxPasses; ++round) {
    auto pending = std::make_shared<PendingInputs>();
    auto signer = std::make_shared<AggregateBackedSigner>(sigHashAllForkId, signatures, pending);
    std::exception_ptr failure;
    try {
      Future<void> built = pass(signer);
      co_await built;
    } catch (...) {
      failure = std::current_exception();
    }
    // With nothing pending, the build used only real signatures, so its error is genuine and is
    // passed on. This test has to come before the failure is dismissed below.
    if (pending->empty()) {
      if (failure) std::rethrow_exception(failure);
      co_return;
    }
    // A build that held placeholders may fail just because of them, for example when it verifies
    // its own scripts. The error is only logged, and the build gets another chance with real
    // signatures.
    if (failure) {
      signingLog().fine("Signing pass " + std::to_string(round) + " failed with " + std::to_string(pending->size()) +
                 " unsigned inputs outstanding: " + errorText(failure));
    }
    co_await signPending(walletId, network, defaultPath, pending, signatures);
  }
  // Reached when every round still asked for something new, as with a build that changes an output
  // or the lock time each time it runs.
  throw AggregateSigningException("Transaction signing did not settle after 8 passes");
}

// Learns the public key behind a path by having the wallet sign a throwaway transaction that is
// never sent to the network. It has an empty outpoint and one zero-value data output, and it
// claims to spend 1 satoshi locked to the address. signInput ties the key to the signature, and
// the hash comparison ties it to the address.
Future<crypto::PublicKey> AggregateSigningClient::publicKeyForAddress(std::string walletId, std::string address,
                                                                      KeyPath path) {
  bsv::Transaction probe;
  probe.version = 1;
  probe.lockTime = 0;
  probe.inputs.push_back(bsv::TxInput{.prevout = bsv::OutPoint{}, .unlockingScript = {}, .sequence = 0xFFFFFFFF});
  probe.outputs.push_back(bsv::TxOutput{.satoshis = 0, .lockingScript = bsv::Script::fromHex("006a")});
  const bsv::Address target = bsv::Address::fromString(address);
  const bsv::Script lockingScript = target.lockingScript();
  SignedInput signedInput = co_await signInput(0, path, 1, sigHashAllForkId, lockingScript, probe.toHex(), walletId);
  if (hash160Hex(signedInput.publicKey) != hexOf(target.hash.data(), target.hash.size())) {
    throw AggregateSigningException("The wallet key at " + keyPathText(path) + " does not control " + address);
  }
  co_return signedInput.publicKey;
}

// Gives a plugin a signer tied to one wallet key. It must be called with the signer of the current
// build, because the bound copy has to share that signer's signatures and pending list.
Future<PluginKey> AggregateSigningClient::keyFor(std::string walletId, std::shared_ptr<TransactionSigner> signer,
                                                 std::string publicKeyHash) {
  auto backed = std::dynamic_pointer_cast<AggregateBackedSigner>(signer);
  if (!backed) throw ArgumentError("keyFor takes the signer buildWithSigner passed to the build");
  std::string hash = publicKeyHash;
  // Lower case gives one spelling per key. The hash becomes part of the signature map's key and is
  // later compared as text, so two spellings would count as two keys.
  std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return std::tolower(c); });
  // 40 characters are the 20 bytes that hashFromHex needs, so this check has to precede the
  // address computation.
  const bool wellFormed = hash.size() == 40 && std::all_of(hash.begin(), hash.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (!wellFormed) {
    throw ArgumentError("A public key hash is 40 hex characters, not \"" + publicKeyHash + "\"");
  }
  const bsv::Network network = co_await walletNetwork(walletId);
  const std::string address = p2pkhAddress(hash, network);
  std::optional<KeyPath> path = co_await pathForAddress(walletId, address);
  if (!path) throw AggregateSigningException("Wallet " + walletId + " holds no key with public key hash " + hash);
  std::shared_ptr<AggregateBackedSigner> bound = backed->boundTo(hash);
  // Called for its check only and the key is dropped: it throws if the wallet's key at this path
  // does not control the address, so the mismatch shows up here and not in the middle of a build.
  co_await publicKeyForAddress(walletId, address, *path);
  co_return PluginKey{.signer = std::move(bound)};
}

}  // namespace qm::wallet
