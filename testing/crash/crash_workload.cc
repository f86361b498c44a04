#include "testing/crash/crash_workload.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/value/bigint.h"
#include "platform/value/hex.h"
#include "platform/net/http_client.h"
#include "testing/crash/crash_channels.h"
#include "testing/fake_arc_server.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/store_headers_test_support.h"
#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/chain/whats_on_chain_data_source.h"
#include "wallet/model/beef.h"
#include "wallet/model/hodlocker.h"

namespace qm::testing::crash {

namespace co = wallet::coordinator;

const std::vector<std::string>& crashWalletPhrases() {
  static const std::vector<std::string> phrases = {
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
      "legal winner thank year wave sausage worth useful legal winner thank yellow",
      "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
      "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
  };
  return phrases;
}

std::string crashWalletId(std::size_t n) { return "w" + std::to_string(n); }

std::vector<std::string> crashWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string crashWalletXpriv(std::size_t n) {
  const crypto::SecretBytes seed = bsv::bip39::mnemonicToSeed(crashWalletPhrases()[n]);
  return bsv::ExtendedPrivateKey::fromSeed(seed.view(), bsv::Network::testnet).toString();
}

namespace {

// Blocks mined before the first operation, so coinbase coins are there to
// fund wallets with.
constexpr std::int64_t kCrashFirstBlocks = 4;
// Operations of one child before it reports "done".
constexpr int kCrashMaxOperations = 60;
// The import's run of unused addresses that ends a chain: small, so that an
// import costs few explorer requests.
constexpr std::int64_t kCrashImportGap = 3;

class CrashWorkload {
 public:
  CrashWorkload(CrashHost& host, RegtestChain& chain, std::uint64_t seed, int reportFd)
      : host_(host), random_(seed), reportFd_(reportFd), chain_(chain) {
    if (crashRoundHasChannels(seed)) {
      channels_.emplace(host_, chain_, [this](const std::string& line) { report(line); });
    }
  }

  void run() {
    chain_.mineBlocks(kCrashFirstBlocks);
    // Confirmations are acknowledged as the wallet announces them.
    if (auto events = host_.root().coordinatorEvents()) {
      listening_.emplace(events->listen([this](const co::CoordinatorEventPtr& e) {
        if (auto confirmed = std::dynamic_pointer_cast<const co::TransactionConfirmedEvent>(e)) {
          report("confirmed " + confirmed->walletId + " " + confirmed->txid);
        }
      }));
    }
    report("ready");
    storeHeaders();
    for (int i = 0; i < kCrashMaxOperations; ++i) step();
    report("done");
  }

 private:
  void report(const std::string& line) {
    const std::string text = line + "\n";
    // A failed write means the parent is gone; the kill follows.
    [[maybe_unused]] ssize_t written = write(reportFd_, text.data(), text.size());
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  void step() {
    const std::size_t wallets = created_.size();
    const std::size_t phrases = crashWalletPhrases().size();
    // Weights: creations first, then mostly payments.
    std::vector<std::pair<int, void (CrashWorkload::*)()>> choices;
    // Each phrase makes one wallet a round: a deleted wallet's id is not used again.
    if (nextWallet_ < phrases) choices.push_back({wallets < 2 ? 8 : 1, &CrashWorkload::createWallet});
    if (nextWallet_ < phrases) choices.push_back({wallets < 2 ? 2 : 1, &CrashWorkload::restoreWallet});
    if (wallets >= 1) choices.push_back({3, &CrashWorkload::fund});
    if (wallets >= 2 && !funded_.empty()) choices.push_back({6, &CrashWorkload::payInvoice});
    if (!unmined_.empty()) choices.push_back({2, &CrashWorkload::confirm});
    if (!held_.empty()) choices.push_back({1, &CrashWorkload::cancel});
    if (!held_.empty()) choices.push_back({1, &CrashWorkload::releaseHeld});
    if (!funded_.empty()) choices.push_back({1, &CrashWorkload::split});
    if (!funded_.empty()) choices.push_back({2, &CrashWorkload::lock});
    // A lock is soon followed by its unlock, so that kills find both at work.
    if (!locks_.empty()) choices.push_back({5, &CrashWorkload::unlock});
    if (wallets >= 3) choices.push_back({1, &CrashWorkload::deleteWallet});
    if (const int weight = channels_ ? channels_->weight(funded_) : 0) choices.push_back({weight, &CrashWorkload::channel});
    int total = 0;
    for (const auto& c : choices) total += c.first;
    int at = static_cast<int>(pick(static_cast<std::size_t>(total)));
    for (const auto& [weight, operation] : choices) {
      if (at < weight) {
        (this->*operation)();
        return;
      }
      at -= weight;
    }
  }

  void createWallet() {
    const std::size_t n = nextWallet_++;
    const std::string walletId = crashWalletId(n);
    const std::string& phrase = crashWalletPhrases()[n];
    auto created = host_.ask<co::WalletCreatedEvent>(std::make_shared<co::CreateWalletCommand>(co::CreateWalletCommandFields{
        .walletId = walletId,
        .walletName = "Wallet " + walletId,
        .mnemonic = crypto::SecretBytes(crypto::textBytes(phrase)),
        .walletMetadata = ValueMap(Value::map({{"network", Value("regtest")}}).asMap())}));
    if (!created || !created->success) return;
    created_.push_back(walletId);
    rootAddress_[walletId] = created->rootAddress;
    report("wallet " + walletId);
  }

  // A wallet restored from its extended key: the chain has paid two of its
  // receive addresses, and the import finds the payment through the block
  // explorer.
  void restoreWallet() {
    const std::size_t n = nextWallet_++;
    const std::string walletId = crashWalletId(n);
    const std::string xpriv = crashWalletXpriv(n);
    const bsv::ExtendedPrivateKey receiving = bsv::ExtendedPrivateKey::fromString(xpriv).deriveChild(0);
    std::vector<bsv::TxOutput> outputs;
    std::string firstAddress;
    for (std::uint32_t i = 0; i < 2; ++i) {
      const bsv::Address address =
          bsv::Address::fromPublicKey(receiving.deriveChild(i).privateKey().publicKey(), bsv::Network::testnet, true);
      if (i == 0) firstAddress = address.toString();
      outputs.push_back(bsv::TxOutput{static_cast<std::uint64_t>(15000 + 1000 * pick(20)), address.lockingScript()});
    }
    const bsv::Transaction funding =
        chain_.spend({chain_.coinbaseCoin(nextCoinbase_++)}, RegtestChain::key(1), std::move(outputs));
    chain_.mine();
    storeHeaders();
    auto imported = host_.ask<co::ImportCompleteEvent>(std::make_shared<co::ImportWalletCommand>(
        co::ImportWalletCommandFields{.walletId = walletId,
                                      .walletName = "Restored " + walletId,
                                      .xpriv = crypto::SecretBytes(crypto::textBytes(xpriv)),
                                      .gapLimit = kCrashImportGap,
                                      .networkType = "test"}));
    if (!imported || !imported->success) return;
    created_.push_back(walletId);
    funded_.push_back(walletId);
    rootAddress_[walletId] = firstAddress;
    report("restored " + walletId + " " + funding.txid());
  }

  // Hands the headers the wallet lacks to it.
  void storeHeaders() {
    const std::vector<ValueMap> maps = wallet::testing::storeHeadersMapsOf(chain_, storedTip_ + 1);
    if (maps.empty()) return;
    auto stored = host_.ask<co::BlockHeadersStoredEvent>(
        std::make_shared<co::StoreHeadersCommand>(co::StoreHeadersCommandFields{.headers = maps, .source = "app"}));
    if (stored && stored->success) storedTip_ = chain_.tipHeight();
  }

  // The chain pays a wallet's root address in a mined block, and the wallet
  // validates the proven package.
  void fund() {
    const std::string walletId = created_[pick(created_.size())];
    const bsv::Script to = bsv::Address::fromString(rootAddress_[walletId]).lockingScript();
    const std::uint64_t first = 20000 + 1000 * pick(40);
    const std::uint64_t second = 10000 + 1000 * pick(40);
    const bsv::Transaction funding = chain_.spend({chain_.coinbaseCoin(nextCoinbase_++)}, RegtestChain::key(1),
                                                  {bsv::TxOutput{first, to}, bsv::TxOutput{second, to}});
    chain_.mine();
    storeHeaders();
    auto funded = validate(walletId, chain_.beef(funding).serialize(), std::nullopt);
    if (funded && funded->valid && std::find(funded_.begin(), funded_.end(), walletId) == funded_.end()) {
      funded_.push_back(walletId);
    }
  }

  std::shared_ptr<const co::BEEFValidationResultEvent> validate(const std::string& walletId, const Bytes& beef,
                                                               std::optional<std::string> invoiceId) {
    auto result = host_.ask<co::BEEFValidationResultEvent>(std::make_shared<co::ValidateBEEFCommand>(
        co::ValidateBEEFCommandFields{.walletId = walletId, .beef = hexEncode(beef), .invoiceId = std::move(invoiceId)}));
    if (result && result->valid && result->txid) report("received " + walletId + " " + *result->txid);
    return result;
  }

  // The payee's invoice, paid by the payer; most of the time the payee
  // validates the package (and so broadcasts it).
  void payInvoice() {
    // The payer is a wallet the chain funded; the payee any other.
    const std::string payerId = funded_[pick(funded_.size())];
    std::vector<std::string> payees;
    for (const std::string& walletId : created_) {
      if (walletId != payerId) payees.push_back(walletId);
    }
    const std::string payeeId = payees[pick(payees.size())];
    const std::int64_t amount = 1000 + 500 * static_cast<std::int64_t>(pick(20));
    auto invoice = host_.ask<co::InvoiceCreatedEvent>(std::make_shared<co::CreateInvoiceCommand>(
        co::CreateInvoiceCommandFields{.walletId = payeeId, .amount = BigInt(amount)}));
    if (!invoice || !invoice->success) return;
    report("invoice " + invoice->invoiceId + " " + payeeId);
    auto ready = host_.ask<co::PaymentReadyEvent>(std::make_shared<co::PayInvoiceCommand>(co::PayInvoiceCommandFields{
        .walletId = payerId, .invoiceId = invoice->invoiceId, .addresses = invoice->addresses, .amount = BigInt(amount)}));
    if (!ready || !ready->success) return;
    report("payment " + payerId + " " + ready->txid + " " + invoice->invoiceId);
    if (pick(5) == 0) {
      // Never delivered: the payer holds its inputs until it cancels.
      held_.push_back({payerId, ready->txid});
      return;
    }
    auto received = validate(payeeId, ready->beef, invoice->invoiceId);
    if (received && received->valid) {
      const wallet::BEEF package = wallet::BEEF::parse(ready->beef);
      unmined_.push_back(bsv::Transaction::parse(package.transactions.back()));
    }
  }

  // The payer cancels a payment it never delivered, which lets its inputs
  // go.
  void cancel() {
    const std::size_t at = pick(held_.size());
    const auto [walletId, txid] = held_[at];
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(at));
    auto cancelled = host_.ask<co::DeferredPaymentCancelledEvent>(std::make_shared<co::CancelDeferredPaymentCommand>(
        co::CancelDeferredPaymentCommandFields{.walletId = walletId, .txid = txid, .reason = "never delivered", .force = true}));
    if (cancelled && cancelled->success) report("cancelled " + walletId + " " + txid);
  }

  // A plain release of a held payment's reservation: the payment still
  // holds its inputs (only its cancellation lets them go), or a later
  // payment could spend them twice.
  void releaseHeld() {
    const auto [walletId, txid] = held_[pick(held_.size())];
    auto released = host_.ask<co::UTXOsReleasedEvent>(std::make_shared<co::ReleaseUTXOsCommand>(
        co::ReleaseUTXOsCommandFields{.walletId = walletId, .reservationId = txid}));
    if (released && released->success) report("released " + walletId + " " + txid);
  }

  // The wallet splits a coin into smaller ones and broadcasts the split.
  void split() {
    const std::string walletId = created_[pick(created_.size())];
    auto split = host_.ask<co::UTXOSplitCompleteEvent>(std::make_shared<co::SplitUTXOsCommand>(
        co::SplitUTXOsCommandFields{.walletId = walletId, .targetUtxoCount = 3, .maxUtxosToSplit = 1}));
    if (split && split->success && split->transactionCount > 0) report("split " + walletId);
  }

  // Deletes a wallet, invoices and all; the mix forgets it.
  void deleteWallet() {
    const std::string walletId = created_[pick(created_.size())];
    auto forget = [&walletId](std::vector<std::string>& ids) {
      ids.erase(std::remove(ids.begin(), ids.end(), walletId), ids.end());
    };
    forget(created_);
    forget(funded_);
    if (channels_) channels_->forgetWallet(walletId);
    rootAddress_.erase(walletId);
    std::erase_if(locks_, [&walletId](const Lock& lock) { return lock.walletId == walletId; });
    std::erase_if(held_, [&walletId](const auto& payment) { return payment.first == walletId; });
    auto deleted = host_.ask<co::WalletDeletedEvent>(std::make_shared<co::DeleteWalletCommand>(
        co::DeleteWalletCommandFields{.walletId = walletId, .reason = "crash mix"}));
    if (deleted && deleted->success) report("deleted " + walletId);
  }

  // A funded wallet locks a small amount until one to three blocks above the
  // headers it holds; the lock goes out to the processor and is mined at the
  // next confirmation.
  void lock() {
    const std::string walletId = funded_[pick(funded_.size())];
    const std::int64_t lockHeight = storedTip_ + 1 + static_cast<std::int64_t>(pick(3));
    const std::int64_t sats = 2000 + 500 * static_cast<std::int64_t>(pick(10));
    auto locked = host_.ask<co::CoinsLockedEvent>(std::make_shared<co::LockCoinsCommand>(
        co::LockCoinsCommandFields{.walletId = walletId, .sats = BigInt(sats), .lockHeight = lockHeight}));
    if (!locked || !locked->success || !locked->txid) return;
    report("locked " + walletId + " " + *locked->txid + " " + std::to_string(lockHeight));
    const std::optional<bsv::Transaction> tx = exported(walletId, *locked->txid);
    if (!tx) return;
    unmined_.push_back(*tx);
    for (std::uint32_t vout = 0; vout < tx->outputs.size(); ++vout) {
      if (wallet::HodlockerLock::parse(tx->outputs[vout].lockingScript)) {
        locks_.push_back(Lock{walletId, *locked->txid + ":" + std::to_string(vout), lockHeight});
      }
    }
  }

  // Unlocks a time-locked coin: mostly once the chain has been mined past
  // its height (the lock mined first when it is not yet), sometimes early,
  // which the wallet refuses without holding the coin.
  void unlock() {
    const std::size_t at = pick(locks_.size());
    const Lock lock = locks_[at];
    const std::string lockTxid = lock.coinKey.substr(0, lock.coinKey.find(':'));
    const bool early = pick(4) == 0;
    if (!early) {
      if (!chain_.minedHeight(lockTxid)) confirm();
      while (chain_.tipHeight() < lock.lockHeight) chain_.mine();
      storeHeaders();
    }
    auto unlocked = host_.ask<co::CoinsUnlockedEvent>(std::make_shared<co::UnlockCoinsCommand>(
        co::UnlockCoinsCommandFields{.walletId = lock.walletId, .utxoKey = lock.coinKey}));
    if (!unlocked || !unlocked->success || !unlocked->txid) return;
    locks_.erase(locks_.begin() + static_cast<std::ptrdiff_t>(at));
    report("unlocked " + lock.walletId + " " + *unlocked->txid + " " + lock.coinKey);
    if (const std::optional<bsv::Transaction> tx = exported(lock.walletId, *unlocked->txid)) unmined_.push_back(*tx);
  }

  // A transaction of the wallet as it exports it (without proof), or none.
  std::optional<bsv::Transaction> exported(const std::string& walletId, const std::string& txid) {
    auto exported = host_.ask<co::TransactionExportedEvent>(std::make_shared<co::ExportTransactionQuery>(
        co::ExportTransactionQueryFields{.walletId = walletId, .txid = txid, .requireProof = false}));
    if (!exported || !exported->success || !exported->beef) return std::nullopt;
    const wallet::BEEF package = wallet::BEEF::parse(*exported->beef);
    if (package.transactions.empty()) return std::nullopt;
    return bsv::Transaction::parse(package.transactions.back());
  }

  // Opens, pays through or closes a payment channel to the peer wallet.
  void channel() { channels_->step(funded_, random_); }

  // Mines the broadcast payments, has the processor report them mined and
  // hands the block's header to the wallet, then lets the status checks run.
  void confirm() {
    std::vector<std::string> txids;
    for (const bsv::Transaction& tx : unmined_) {
      chain_.submit(tx);
      txids.push_back(tx.txid());
    }
    unmined_.clear();
    chain_.mine();
    for (const std::string& txid : txids) {
      if (chain_.minedHeight(txid)) host_.arc().script(txid, {ArcScriptedAnswer::mined(chain_, txid)});
    }
    storeHeaders();
    for (int i = 0; i < 3; ++i) host_.advance(Duration::seconds(30));
    host_.settle();
  }

  CrashHost& host_;
  std::mt19937_64 random_;
  int reportFd_;
  RegtestChain& chain_;
  std::int64_t storedTip_ = -1;
  std::int64_t nextCoinbase_ = 1;
  // Wallets made so far, deleted ones too: the next one's phrase.
  std::size_t nextWallet_ = 0;
  // Wallets made and not deleted.
  std::vector<std::string> created_;
  // Wallets the chain paid, in the order first paid.
  std::vector<std::string> funded_;
  std::map<std::string, std::string> rootAddress_;
  std::vector<bsv::Transaction> unmined_;
  // Time-locked coins acknowledged and not yet unlocked.
  struct Lock {
    std::string walletId;
    std::string coinKey;
    std::int64_t lockHeight = 0;
  };
  std::vector<Lock> locks_;
  // Payments built but never delivered: (payer, txid).
  std::vector<std::pair<std::string, std::string>> held_;
  std::optional<StreamSubscription<co::CoordinatorEventPtr>> listening_;
  // In a share of the rounds: channels to a second wallet library.
  std::optional<CrashChannelMix> channels_;
};

}  // namespace

void runCrashWorkload(const CrashFolder& folder, std::uint64_t seed, int reportFd) {
  int status = 0;
  try {
    CrashLoop shared(DateTime::utc(2024, 6, 1, 10, 0));
    // The block explorer reads the chain the workload builds; only this
    // process has it, so a restart imports nothing.
    RegtestChain chain;
    FakeBlockExplorer explorer(chain);
    auto explorerSource = std::make_shared<wallet::WhatsOnChainDataSource>(
        "test", std::make_shared<net::HttpClient>(), wallet::WhatsOnChainBaseUrls{explorer.baseUrl(), explorer.baseUrl()});
    CrashHost host(shared, folder, CrashHostOptions{.blockchainDataSource = explorerSource});
    CrashWorkload workload(host, chain, seed, reportFd);
    workload.run();
    // Waits for the kill: a clean shutdown here would hide nothing, but
    // the parent's kill is what every round is about.
    for (;;) pause();
  } catch (...) {
    status = 1;
  }
  _exit(status);
}

}  // namespace qm::testing::crash
