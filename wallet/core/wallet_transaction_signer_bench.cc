// A 1,000-input P2PKH transaction signed by the wallet's signer, the
// interpreter's check of every input included, beside its floor: 1,000 bare
// libsecp256k1 signatures and one bare libsecp256k1 verification per input.
//
//   one address      1,000 coins at one address of a phrase wallet (the
//                    key is derived once per transaction)
//   many addresses   one coin at each of 1,000 addresses (a key derivation
//                    per input, which the floor does not have)
//
// The wallet's HD root (2,048 rounds of PBKDF2) is derived once per
// transaction and counted in.

#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/bitcoin/templates.h"
#include "platform/crypto/secret.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/core/wallet_transaction_signer.h"
#include "wallet/model/in_memory_secure_storage.h"
#include "wallet/model/sv_crypto_service.h"

namespace qm::wallet {
namespace {

// The number of coins, inputs and raw signatures alike. The loops below spread an index over two
// bytes, so txids and digests stay distinct only up to a count of 65,536.
constexpr int kInputs = 1000;
// Used twice below: stored for the signer to find, and turned into the master key that yields the
// coins' addresses. Both have to come from one phrase, or the signer's key checks would refuse the
// coins.
constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Everything a signing benchmark needs, built once outside the timed loop. Member order matters:
// keys is made from crypto and store, and signer from keys, so each is declared after what it is
// built from.
struct SigningSetup {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<InMemorySecureStorage> store = std::make_shared<InMemorySecureStorage>();
  std::shared_ptr<const SvCryptoService> crypto = std::make_shared<SvCryptoService>();
  std::shared_ptr<WalletKeys> keys = std::make_shared<WalletKeys>(crypto, store);
  WalletTransactionSigner signer{keys};
  std::shared_ptr<const WalletState> state;
  std::shared_ptr<const SignTransactionCommand> command;

  explicit SigningSetup(bool oneAddress) {
    loop->runUntilComplete(store->setString("wallet_mnemonic_w1", crypto::SecretBytes(crypto::textBytes(kPhrase))));
    // This master key serves only to work out the addresses below. The signer is not given it and
    // derives the root itself.
    const bsv::ExtendedPrivateKey master =
        loop->runUntilComplete(crypto->mnemonicToHDPrivateKey(kPhrase, bsv::Network::mainnet));
    WalletStateBuilder b = WalletState::empty("w1").toBuilder();
    b.isCreated = true;
    b.networkType = "mainnet";
    b.walletType = WalletType::hd;
    ValueMapBuilder indices;
    bsv::Transaction tx;
    std::vector<std::string> keysOfInputs;
    const int addresses = oneAddress ? 1 : kInputs;
    std::vector<std::string> addressOf(addresses);
    for (int a = 0; a < addresses; ++a) {
      // Indices start at 1: the first address is m/0/1 and the thousandth m/0/1000. The index put
      // into the metadata below has to be the same a + 1, since it ties the address to its key.
      const crypto::PublicKey key = master.derivePath("m/0/" + std::to_string(a + 1)).privateKey().publicKey();
      addressOf[a] = bsv::Address::fromPublicKey(key, bsv::Network::mainnet).toString();
      b.addresses = b.addresses.put(addressOf[a], std::nullopt);
      indices.set(addressOf[a], Value(std::int64_t{a + 1}));
    }
    b.metadata = FrozenMap::of({{"address_indices", std::move(indices).buildValue()}});
    for (int i = 0; i < kInputs; ++i) {
      bsv::Hash256 txid{};
      // Low byte first: i = 999 gives 0xE7, 0x03. This keeps the outpoints distinct although every
      // vout is 0.
      txid[0] = static_cast<std::uint8_t>(i);
      txid[1] = static_cast<std::uint8_t>(i >> 8);
      const std::string& address = addressOf[oneAddress ? 0 : i];
      // The coin takes the display form of the txid and the input the raw hash. Both come from the
      // same bytes, so the coin's key names the outpoint that its input spends.
      const BitcoinUtxo coin = BitcoinUtxo::create(
          {.txid = bsv::hashToDisplayHex(txid), .vout = 0, .satoshis = 10'000,
           .scriptPubKey = bsv::Address::fromString(address).lockingScript().toHex(), .address = address,
           .status = UTXOStatus::available});
      b.putUtxo(coin.key(), coin);
      keysOfInputs.push_back(coin.key());
      tx.inputs.push_back({.prevout = {.txid = txid, .index = 0}, .unlockingScript = bsv::Script(), .sequence = 0});
    }
    // 1,000 coins of 10,000 satoshis bring in 10,000,000, so this output leaves 1,000,000 as the
    // fee.
    tx.outputs.push_back({.satoshis = 9'000'000, .lockingScript = bsv::Address::fromString(addressOf[0]).lockingScript()});
    state = std::make_shared<const WalletState>(std::move(b).build());
    command = std::make_shared<SignTransactionCommand>(
        "w1", SignTransactionFields{.txid = tx.txid(), .rawHex = tx.toHex(), .inputUtxoKeys = keysOfInputs});
  }

  // State and command are shared const objects, so each call starts from the same unsigned
  // transaction and repeats the whole work.
  bsv::Transaction sign() { return loop->runUntilComplete(signer.signTransaction(state, command)); }
};

void signThroughTheSigner(benchmark::State& state, bool oneAddress) {
  SigningSetup setup(oneAddress);
  // One signing runs before the timing starts, so a setup that cannot sign stops here instead of
  // being measured.
  if (setup.sign().inputs.size() != kInputs) throw std::runtime_error("not every input was signed");
  for (auto _ : state) benchmark::DoNotOptimize(setup.sign());
  // Counts inputs, not transactions: 5 iterations report 5,000 items. The floor counts the same
  // way, so the two rates compare directly.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInputs));
}

void BM_SignerSigns1000P2pkhInputsAtOneAddress(benchmark::State& state) { signThroughTheSigner(state, true); }
BENCHMARK(BM_SignerSigns1000P2pkhInputsAtOneAddress)->Unit(benchmark::kMillisecond);

void BM_SignerSigns1000P2pkhInputsAtManyAddresses(benchmark::State& state) { signThroughTheSigner(state, false); }
BENCHMARK(BM_SignerSigns1000P2pkhInputsAtManyAddresses)->Unit(benchmark::kMillisecond);

// The floor: per input one libsecp256k1 signature of a digest and one
// verification of it against the parsed public key.
void BM_Secp256k1SignAndVerify1000Raw(benchmark::State& state) {
  // Context, key and public key are made once, outside the timed loop, so only signing and
  // verifying are measured.
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  const crypto::PrivateKey key =
      crypto::PrivateKey::fromHex("c28d9fa2b4622fc623d60e72849124df44766d31a895afb39b423145c5506b33");
  secp256k1_pubkey publicKey;
  if (secp256k1_ec_pubkey_create(ctx, &publicKey, key.bytes().data()) != 1) throw std::runtime_error("no key");
  bsv::Hash256 digest{};
  secp256k1_ecdsa_signature sig;
  for (auto _ : state) {
    for (int i = 0; i < kInputs; ++i) {
      digest[0] = static_cast<std::uint8_t>(i);
      digest[1] = static_cast<std::uint8_t>(i >> 8);
      // The null nonce function selects the library's deterministic default, so a digest gets the
      // same signature in each iteration.
      secp256k1_ecdsa_sign(ctx, &sig, digest.data(), key.bytes().data(), nullptr, nullptr);
      benchmark::DoNotOptimize(secp256k1_ecdsa_verify(ctx, &sig, digest.data(), &publicKey));
    }
  }
  secp256k1_context_destroy(ctx);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInputs));
}
BENCHMARK(BM_Secp256k1SignAndVerify1000Raw)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::wallet
