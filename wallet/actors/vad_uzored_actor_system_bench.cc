// An invoice paid end to end through the wallet library's root object, beside
// its floor: the signatures of a payment of the same shape made by the
// wallet's signer alone.
//
//   end to end   the payee's invoice, the payer's PayInvoiceCommand to its
//                PaymentReadyEvent (coin selection, fee quote, building,
//                signing with the interpreter's check, recording, the BEEF
//                package), then the payee's ValidateBEEFCommand to its
//                BEEFValidationResultEvent (the SPV check, the receive and
//                the submission to the loopback transaction processor, whose
//                answer the event carries); a regtest wallet on a wallet
//                database in a temporary folder, every coin 20,000 satoshis
//                and every invoice 30,000, so each payment spends two coins
//   signing      a two-input P2PKH payment with change, signed and checked by
//                WalletTransactionSigner over a store that keeps its values
//                in memory, as the payment's is: the wallet's HD root is
//                derived from the phrase once and kept, as in the payment
//   signing, root derived
//                the same over a store that keeps nothing, so the root is
//                derived from the phrase (PBKDF2, 2048 rounds) for every
//                transaction: the floor of a wallet whose root is not kept
//
// Both run on a virtual-clock loop: what is measured is the work, never a
// timer's wait. The journal grows by one payment per iteration, so the
// end-to-end figure is the mean over a wallet of a few hundred transactions.
// The wallet database lives in the system's temporary folder: TMPDIR=/dev/shm
// leaves the disk's sync waits out of the wall time.
//
// QM_ROOT_BENCH_PAYMENTS sets another number of payments (60 by default),
// for runs under callgrind, whose counts do not depend on the machine's load:
//
//   QM_ROOT_BENCH_PAYMENTS=10 valgrind --tool=callgrind --collect-atstart=no
//     --toggle-collect='*payOnce*' --toggle-collect='*signPayment*'
//     ./qm_wallet_actors_bench --benchmark_filter='ThroughTheRootObject|SignedByTheSigner'
//
// then read the inclusive counts below payOnce and signPayment
// (callgrind_annotate --inclusive=yes).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/templates.h"
#include "platform/crypto/secret.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/logger.h"
#include "platform/value/hex.h"
#include "testing/fake_arc_server.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/store_headers_test_support.h"
#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/actors/wallet_coordinator.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/model/beef.h"
#include "wallet/core/wallet_transaction_signer.h"
#include "wallet/model/in_memory_secure_storage.h"
#include "wallet/model/sv_crypto_service.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::wallet {
namespace {

constexpr const char* kPayerPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr const char* kPayeePhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr std::int64_t kCoin = 20'000;
constexpr std::int64_t kInvoice = 30'000;
// Payments per benchmark run; the payer is funded with two coins for each,
// and a few more.
int benchPayments() {
  static const int count = [] {
    const char* text = std::getenv("QM_ROOT_BENCH_PAYMENTS");
    const int n = text == nullptr ? 0 : std::atoi(text);
    return n > 0 ? n : 60;
  }();
  return count;
}

crypto::SecretBytes benchSecret(const char* text) { return crypto::SecretBytes(crypto::textBytes(text)); }

// A root object on the loopback transaction processor with a funded payer
// and a payee.
class PaymentRig {
 public:
  PaymentRig() {
    // Quiet: the payments log at INFO and WARNING, and printing is no part of
    // what is measured.
    Logger::root().setLevel(Level::SEVERE);
    chain_.mineBlocks(4);
    VadUzoredOptions options;
    options.networkName = "regtest";
    db::Database::Options dbOptions;
    dbOptions.directory = dir_.path();
    dbOptions.name = "wallet";
    dbOptions.schemas = VadUzoredSchemas::allSchemas();
    options.hostDatabase = db::Database::open(std::move(dbOptions));
    options.secureStorage = keys_;
    options.journalDirectory = dir_.path();
    options.arcConfig = ArcServiceConfig::custom(arc_.baseUrl());
    root_ = std::make_unique<VadUzoredActorSystem>();
    run(root_->initialize(std::move(options)));

    const std::string payerAddress = createWallet("payer", kPayerPhrase);
    createWallet("payee", kPayeePhrase);
    std::vector<bsv::TxOutput> coins;
    for (int i = 0; i < 2 * benchPayments() + 4; ++i) {
      coins.push_back(bsv::TxOutput{kCoin, bsv::Address::fromString(payerAddress).lockingScript()});
    }
    const bsv::Transaction funding =
        chain_.spend({chain_.coinbaseCoin(1)}, qm::testing::RegtestChain::key(1), std::move(coins));
    chain_.mine();
    storeHeaders();
    auto funded = validate("payer", chain_.beef(funding).serialize(), std::nullopt);
    if (!funded->valid) throw std::runtime_error("funding not taken: " + funded->error.value_or(""));
  }

  ~PaymentRig() {
    try {
      run(root_->shutdown());
    } catch (...) {
    }
    Logger::root().setLevel(std::nullopt);
  }

  // One invoice paid and received; the transaction's input count. Kept out
  // of line so that callgrind can count it alone.
  [[gnu::noinline]] std::size_t payOnce() {
    auto invoice = ask<coordinator::InvoiceCreatedEvent>(std::make_shared<coordinator::CreateInvoiceCommand>(
        coordinator::CreateInvoiceCommandFields{.walletId = "payee", .amount = BigInt(kInvoice)}));
    if (!invoice->success) throw std::runtime_error("no invoice: " + invoice->error.value_or(""));
    auto ready = ask<coordinator::PaymentReadyEvent>(
        std::make_shared<coordinator::PayInvoiceCommand>(coordinator::PayInvoiceCommandFields{
            .walletId = "payer",
            .invoiceId = invoice->invoiceId,
            .addresses = invoice->addresses,
            .amount = BigInt(kInvoice)}));
    if (!ready->success) throw std::runtime_error("not paid: " + ready->error.value_or(""));
    auto received = validate("payee", ready->beef, invoice->invoiceId);
    if (!received->valid || received->networkStatus != std::optional<std::string>("SEEN_ON_NETWORK")) {
      throw std::runtime_error("not received: " + received->error.value_or(""));
    }
    const BEEF package = BEEF::parse(ready->beef);
    return bsv::Transaction::parse(package.transactions.back()).inputs.size();
  }

 private:
  template <class T>
  T run(const Future<T>& f) {
    return loop_->runUntilComplete(f);
  }
  void run(const Future<void>& f) { loop_->runUntilComplete(f); }

  template <class R>
  std::shared_ptr<const R> ask(coordinator::CoordinatorRequestPtr request) {
    Future<std::shared_ptr<const R>> asking = root_->coordinator()->ask<R>(std::move(request), Duration::seconds(300));
    return run(asking);
  }

  std::string createWallet(const std::string& walletId, const char* phrase) {
    auto created = ask<coordinator::WalletCreatedEvent>(
        std::make_shared<coordinator::CreateWalletCommand>(coordinator::CreateWalletCommandFields{
            .walletId = walletId,
            .walletName = "Wallet " + walletId,
            .mnemonic = benchSecret(phrase),
            .walletMetadata = ValueMap(Value::map({{"network", Value("regtest")}}).asMap())}));
    if (!created->success) throw std::runtime_error("no wallet: " + created->error.value_or(""));
    return created->rootAddress;
  }

  void storeHeaders() {
    const std::vector<ValueMap> maps = testing::storeHeadersMapsOf(chain_, 0);
    auto stored = ask<coordinator::BlockHeadersStoredEvent>(std::make_shared<coordinator::StoreHeadersCommand>(
        coordinator::StoreHeadersCommandFields{.headers = maps, .source = "app"}));
    if (!stored->success) throw std::runtime_error("headers not stored: " + stored->error.value_or(""));
  }

  std::shared_ptr<const coordinator::BEEFValidationResultEvent> validate(const std::string& walletId, const Bytes& beef,
                                                                         std::optional<std::string> invoiceId) {
    return ask<coordinator::BEEFValidationResultEvent>(
        std::make_shared<coordinator::ValidateBEEFCommand>(coordinator::ValidateBEEFCommandFields{
            .walletId = walletId, .beef = hexEncode(beef), .invoiceId = std::move(invoiceId)}));
  }

  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual(DateTime::utc(2024, 6, 1, 10, 0));
  db::testing::TempDir dir_;
  std::shared_ptr<InMemorySecureStorage> keys_ = std::make_shared<InMemorySecureStorage>();
  qm::testing::FakeArcServer arc_;
  qm::testing::RegtestChain chain_;
  std::unique_ptr<VadUzoredActorSystem> root_;
};

void BM_InvoicePaidAndReceivedThroughTheRootObject(benchmark::State& state) {
  PaymentRig rig;
  std::size_t inputs = 0;
  for (auto _ : state) inputs += rig.payOnce();
  if (inputs != 2 * static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("a payment did not spend exactly two coins");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InvoicePaidAndReceivedThroughTheRootObject)->Iterations(benchPayments())->Unit(benchmark::kMillisecond);

// A store whose values are read afresh for every use, as far as the key
// book can tell: it keeps no root beside it.
class ForgetfulStore final : public InMemorySecureStorage {
 public:
  bool holdsValuesInMemory() const override { return false; }
};

// The same shape signed by the signer: two 20,000-satoshi coins at one
// address of a phrase wallet, 30,000 to the payee and the change back.
struct TwoInputSigning {
  explicit TwoInputSigning(std::shared_ptr<InMemorySecureStorage> over) : store(std::move(over)) { prepare(); }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<InMemorySecureStorage> store;
  std::shared_ptr<const SvCryptoService> crypto = std::make_shared<SvCryptoService>();
  std::shared_ptr<WalletKeys> keys = std::make_shared<WalletKeys>(crypto, store);
  WalletTransactionSigner signer{keys};
  std::shared_ptr<const WalletState> walletState;
  std::shared_ptr<const SignTransactionCommand> command;

  void prepare() {
    loop->runUntilComplete(store->setString("wallet_mnemonic_w1", benchSecret(kPayerPhrase)));
    const bsv::ExtendedPrivateKey master =
        loop->runUntilComplete(crypto->mnemonicToHDPrivateKey(kPayerPhrase, bsv::Network::testnet));
    WalletStateBuilder b = WalletState::empty("w1").toBuilder();
    b.isCreated = true;
    b.networkType = "regtest";
    b.walletType = WalletType::hd;
    const crypto::PublicKey key = master.derivePath("m/0/1").privateKey().publicKey();
    const std::string address = bsv::Address::fromPublicKey(key, bsv::Network::testnet).toString();
    b.addresses = b.addresses.put(address, std::nullopt);
    ValueMapBuilder indices;
    indices.set(address, Value(std::int64_t{1}));
    b.metadata = FrozenMap::of({{"address_indices", std::move(indices).buildValue()}});
    bsv::Transaction tx;
    std::vector<std::string> coinKeys;
    for (int i = 0; i < 2; ++i) {
      bsv::Hash256 txid{};
      txid[0] = static_cast<std::uint8_t>(i + 1);
      const BitcoinUtxo coin = BitcoinUtxo::create(
          {.txid = bsv::hashToDisplayHex(txid), .vout = 0, .satoshis = kCoin,
           .scriptPubKey = bsv::Address::fromString(address).lockingScript().toHex(), .address = address,
           .status = UTXOStatus::available});
      b.putUtxo(coin.key(), coin);
      coinKeys.push_back(coin.key());
      tx.inputs.push_back({.prevout = {.txid = txid, .index = 0}, .unlockingScript = bsv::Script(), .sequence = 0});
    }
    const bsv::Script payee = bsv::Address::fromString(address).lockingScript();
    tx.outputs.push_back({.satoshis = kInvoice, .lockingScript = payee});
    tx.outputs.push_back({.satoshis = 2 * kCoin - kInvoice - 200, .lockingScript = payee});
    walletState = std::make_shared<const WalletState>(std::move(b).build());
    command = std::make_shared<SignTransactionCommand>(
        "w1", SignTransactionFields{.txid = tx.txid(), .rawHex = tx.toHex(), .inputUtxoKeys = coinKeys});
  }

  [[gnu::noinline]] bsv::Transaction signPayment() {
    return loop->runUntilComplete(signer.signTransaction(walletState, command));
  }
};

void signTwoInputPayments(benchmark::State& state, std::shared_ptr<InMemorySecureStorage> store) {
  TwoInputSigning setup(std::move(store));
  if (setup.signPayment().inputs.size() != 2) throw std::runtime_error("not both inputs were signed");
  for (auto _ : state) benchmark::DoNotOptimize(setup.signPayment());
  state.SetItemsProcessed(state.iterations());
}

void BM_TwoInputPaymentSignedByTheSigner(benchmark::State& state) {
  signTwoInputPayments(state, std::make_shared<InMemorySecureStorage>());
}
BENCHMARK(BM_TwoInputPaymentSignedByTheSigner)->Unit(benchmark::kMillisecond);

void BM_TwoInputPaymentSignedByTheSignerDerivingTheRoot(benchmark::State& state) {
  signTwoInputPayments(state, std::make_shared<ForgetfulStore>());
}
BENCHMARK(BM_TwoInputPaymentSignedByTheSignerDerivingTheRoot)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::wallet
