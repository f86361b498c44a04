#pragma once

// Signing through the wallet aggregate. The wallet's private keys never leave
// its aggregate, so code outside it that must sign a transaction (the payment
// actors, the coordinator's reclaim) uses an `AggregateSigningClient`: it
// sends signing commands to the wallet manager, waits for the aggregate's
// answer on a one-shot reply actor per request (stopped in every case), and
// checks every signature it gets back against a digest it computes itself
// before trusting it. Every signature it asks for has sighash type 65 (ALL
// with FORKID) over the BIP-143 style digest of the spent output's script
// and amount.
//
// `buildWithSigner` drives a transaction build with an
// `AggregateBackedSigner`, which never signs itself: for each input it takes
// a signature the aggregate made in an earlier pass, or records the input as
// pending and puts a full-size placeholder in its place so the build (and its
// fee) can complete. The client has the aggregate sign what a pass left
// pending and runs the build again, until a pass leaves nothing (at most 8
// passes). A client keeps no state between calls; make one per job.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/script.h"
#include "platform/bitcoin/transaction.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/ecdsa.h"
#include "platform/log/duration.h"
#include "platform/log/errors.h"
#include "runtime/actor_ref.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/key_path.h"
#include "wallet/model/script_plugin.h"

namespace qm::runtime {
class LocalActorSystem;
}

namespace qm::wallet {

class ReadModelStorage;

// Every refusal, time-out or inconsistency of the signing path. Text form
// "AggregateSigningException: <message>".
class AggregateSigningException : public NamedError {
 public:
  explicit AggregateSigningException(std::string message)
      : NamedError("AggregateSigningException", std::move(message)) {}
};

// One signature still to be obtained from the aggregate.
struct PendingInput {
  std::string unsignedHex;  // the transaction with every unlocking script emptied
  std::size_t inputIndex = 0;
  bsv::Script lockingScript;  // of the output the input spends
  std::uint64_t satoshis = 0;  // of that output
  std::uint32_t sighashType = 0;
  int slot = 0;  // position among the signatures the input needs
  std::optional<std::string> keyHash;  // the bound key's public key hash
};

// The inputs one pass left unsigned, in the order they were recorded; a key
// is recorded once (the first record wins).
class PendingInputs {
 public:
  bool contains(const std::string& key) const { return keys_.count(key) != 0; }
  void add(std::string key, PendingInput input);
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::pair<std::string, PendingInput>>& entries() const { return entries_; }

 private:
  std::set<std::string> keys_;
  std::vector<std::pair<std::string, PendingInput>> entries_;
};

// Signatures the aggregate made (DER and the sighash byte), by signing key.
using ObtainedSignatures = std::map<std::string, Bytes>;

// The transaction signer of one pass of one build. Its signing key for an
// input slot is "<sighashType>:<digestHex>", then ":<slot>" when the spent
// output needs more than one signature, then "@<keyHash>" when the signer is
// bound to a key.
class AggregateBackedSigner final : public TransactionSigner {
 public:
  AggregateBackedSigner(std::uint32_t sighashType, std::shared_ptr<ObtainedSignatures> signatures,
                        std::shared_ptr<PendingInputs> pending, std::optional<std::string> boundKeyHash = std::nullopt);

  // For each signature the input needs: the obtained one, or (recording the
  // slot as pending unless it already is) the placeholder. Never fails for a
  // missing signature.
  void sign(const bsv::Transaction& transaction, const bsv::TxOutput& spent, std::size_t inputIndex,
            bsv::UnlockingScriptBuilder& unlocker) override;

  // A signer sharing this one's type and both maps, bound to a key hash.
  std::shared_ptr<AggregateBackedSigner> boundTo(std::string keyHash) const;

  std::uint32_t sighashType() const { return sighashType_; }
  const std::optional<std::string>& boundKeyHash() const { return boundKeyHash_; }
  const std::shared_ptr<ObtainedSignatures>& signatures() const { return signatures_; }
  const std::shared_ptr<PendingInputs>& pending() const { return pending_; }

  // The hex of a copy of the transaction with every unlocking script empty.
  static std::string withoutUnlockingScripts(const bsv::Transaction& transaction);
  // DER of r = s = 7f 11 .. 11, then the sighash byte: as large as any real
  // signature, so fees come out right.
  static Bytes placeholderSignature(std::uint32_t sighashType);

 private:
  std::uint32_t sighashType_;
  std::shared_ptr<ObtainedSignatures> signatures_;
  std::shared_ptr<PendingInputs> pending_;
  std::optional<std::string> boundKeyHash_;
};

class AggregateSigningClient {
 public:
  static constexpr std::uint32_t sigHashAllForkId = 65;
  static constexpr int kMaxPasses = 8;

  struct SignedInput {
    crypto::PublicKey publicKey;
    crypto::EcdsaSignature signature;
    Bytes signatureWithHashType;  // DER and the sighash byte, as returned
  };

  // `walletManager` routes WalletCommandMessage to the aggregates; `timeout`
  // bounds each request to the aggregate. The system must outlive the client.
  AggregateSigningClient(runtime::LocalActorSystem& system, runtime::ActorRefPtr walletManager,
                         std::shared_ptr<ReadModelStorage> storage, Duration timeout);

  // The transaction signed by the aggregate, as raw hex. The coins are those
  // the inputs spend, in input order; their read-model key paths go with the
  // command when every coin has one, otherwise none does and the aggregate
  // finds the keys. Fails "Wallet refused to sign <txid>: <error>". With
  // `withNextAppend`, for a flow that records the transaction in the wallet
  // before it shows it to anyone, the signature's event goes in the journal
  // with the record's (runtime::markJournaledWithNextAppend).
  Future<std::string> signTransaction(std::string txid, std::string rawHex, std::vector<BitcoinUtxo> coins,
                                      std::string walletId, bool withNextAppend = false);

  // The key path of a wallet address; none when the read model has no row
  // for it. A watch address fails (the wallet holds no key for it).
  Future<std::optional<KeyPath>> pathForAddress(std::string walletId, std::string address);

  // Runs `build` with a fresh signer per pass until a pass leaves no input
  // unsigned, and returns its result. A failing build with nothing pending
  // passes its own error on; `defaultPath` signs an input whose owner cannot
  // be found in its locking script. Fails "Transaction signing did not
  // settle after 8 passes".
  template <class R>
  Future<R> buildWithSigner(std::function<Future<R>(std::shared_ptr<TransactionSigner>)> build, KeyPath defaultPath,
                            std::string walletId) {
    auto result = std::make_shared<std::optional<R>>();
    PassRunner pass = [build, result](std::shared_ptr<TransactionSigner> signer) {
      return keepResult<R>(build, result, std::move(signer));
    };
    co_await runPasses(std::move(pass), std::move(defaultPath), std::move(walletId));
    co_return std::move(**result);
  }

  // A PluginKey for the wallet key with the given public key hash (40 hex
  // digits, any case), bound to it after the aggregate proved it holds that
  // key. ArgumentError for a signer that is not the build's, or a malformed
  // hash.
  Future<PluginKey> keyFor(std::string walletId, std::shared_ptr<TransactionSigner> signer,
                           std::string publicKeyHash);

  // The public key at `path`, after proving it controls `address`.
  Future<crypto::PublicKey> publicKeyForAddress(std::string walletId, std::string address, KeyPath path);

  // Has the aggregate sign input 0 of `rawHex` with the key at `path`, and
  // checks the signature.
  Future<SignedInput> signInputWithKey(KeyPath path, std::uint64_t satoshis, bsv::Script lockingScript,
                                       std::string rawHex, std::string walletId);

  // The 32 bytes ECDSA signs for one input (FORKID digest).
  static crypto::Bytes32 sighashDigest(const bsv::Transaction& transaction, std::uint32_t sighashType, std::size_t inputIndex,
                               const bsv::Script& subscript, std::uint64_t satoshis);
  // The public keys that could have made `signature` over `digest`, by
  // recovery id 0 to 3 (those that recover).
  static std::vector<crypto::PublicKey> recoverPublicKeys(const crypto::EcdsaSignature& signature,
                                                          const crypto::Bytes32& digest);

 private:
  using PassRunner = std::function<Future<void>(std::shared_ptr<TransactionSigner>)>;
  struct Owner {
    KeyPath path;
    std::string pubkeyHash;
  };

  template <class R>
  static Future<void> keepResult(std::function<Future<R>(std::shared_ptr<TransactionSigner>)> build,
                                 std::shared_ptr<std::optional<R>> result, std::shared_ptr<TransactionSigner> signer) {
    Future<R> built = build(std::move(signer));
    result->emplace(co_await built);
  }

  Future<void> runPasses(PassRunner pass, KeyPath defaultPath, std::string walletId);
  Future<void> signPending(std::string walletId, bsv::Network network, KeyPath defaultPath,
                           std::shared_ptr<PendingInputs> pending, std::shared_ptr<ObtainedSignatures> signatures);
  Future<std::optional<KeyPath>> keyPathOrNull(std::string walletId, std::string address);
  Future<bsv::Network> walletNetwork(std::string walletId);
  Future<std::optional<Owner>> ownerOf(std::string walletId, bsv::Network network, bsv::Script script);
  Future<Owner> multisigSigner(std::string walletId, bsv::Network network, bsv::Script script, int slot,
                               std::size_t inputIndex);
  Future<Owner> namedKey(std::string walletId, bsv::Network network, std::string keyHash, std::size_t inputIndex);
  Future<SignedInput> signInput(std::size_t inputIndex, KeyPath path, std::uint64_t satoshis,
                                std::uint32_t sighashType, bsv::Script lockingScript, std::string rawHex,
                                std::string walletId);
  template <class T>
  Future<std::shared_ptr<const T>> request(std::string walletId, runtime::MessagePtr command, std::string what);

  runtime::LocalActorSystem& system_;
  runtime::ActorRefPtr walletManager_;
  std::shared_ptr<ReadModelStorage> storage_;
  Duration timeout_;
};

}  // namespace qm::wallet
