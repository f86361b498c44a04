/*
 * Feeds the models from two sides: helpers write entities straight into the wallet database, and a
 * script answers worker messages by a mode string shared with the test. The rig creates the mode
 * first and gives it to the script, so setting it later changes the following answers without a
 * new rig. A mode the script does not know counts as success for a "TransactionBeef" message but
 * as failure for a reclaim. A test therefore has to set "reclaimed" before it expects a reclaim to
 * succeed.
 */
#pragma once

// The rig of the wallet screens' model tests: the real wallet facade over a
// FakeWalletWorker whose answers follow a mode the test sets, a wallet
// database in a temporary folder filled through the wallet storage, raw
// transactions from the regtest chain builder, English formats, a recording
// clipboard and a snack queue.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/services/coin_services_test_support.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/snack_queue.h"
#include "testing/regtest_chain.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/block_header_entity.h"
#include "wallet/storage/deferred_payment_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::ui::testing {

// `language` must name an existing catalogue, because the result of the lookup is dereferenced.
inline l10n::Formats formatsOf(const std::string& language) {
  return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
}

// What the fake worker answers; the script reads it on the worker's thread.
class WorkerMode {
 public:
  // The test sets the mode on its own thread while the script may be reading it on the worker's,
  // hence the lock.
  void set(std::string mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = std::move(mode);
  }
  // Returns a copy made under the lock; a reference would let the caller read the string while
  // set() replaces it.
  std::string get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
  }

 private:
  // Mutable so that the const get() can lock it.
  mutable std::mutex mutex_;
  std::string mode_;
};

// Answers "TransactionBeef" ("beefSilent": never; "beefFails": without a
// package; else the hex "0100beef00") and "ReclaimDeferredPayment"
// ("reclaimed", "payeeHadIt", "retrying", "reclaimFails", "reclaimSilent").
inline qm::testing::FakeWalletWorker::Script walletScreensScript(std::shared_ptr<WorkerMode> mode) {
  using app::testing::coinAnswer;
  using app::testing::coinText;
  return [mode](const ValueMap& m) -> qm::testing::FakeWalletReply {
    const std::string type = coinText(m, "type");
    // Read once per message, so a single answer stays consistent even if the test changes the mode
    // meanwhile.
    const std::string now = mode->get();
    if (type == "TransactionBeef") {
      // An empty reply means that no answer is sent, which leaves the request pending.
      if (now == "beefSilent") return {};
      const bool ok = now != "beefFails";
      // The message's own "messageId" goes back as "requestId", which ties the answer to its
      // request. The message must carry the looked-up keys, as they are dereferenced.
      return {{coinAnswer("TransactionBeefReady",
                          {{"requestId", *m.find("messageId")},
                           {"txid", *m.find("txid")},
                           {"success", Value(ok)},
                           {"beefHex", ok ? Value("0100beef00") : Value()},
                           {"error", ok ? Value() : Value("Transaction not found")}})}};
    }
    if (type == "ReclaimDeferredPayment") {
      if (now == "reclaimSilent") return {};
      ValueList competing;
      // Lists the payment's own txid beside a foreign one, so the payment itself is among the
      // transactions competing with the reclaim.
      if (now == "payeeHadIt") competing = {Value("other-spend"), *m.find("txid")};
      const bool ok = now == "reclaimed";
      // Built and accepted are separate: "reclaimed" has a reclaim txid, 904 satoshis and no
      // error, "retrying" has the same txid and amount but success false and an error, and the
      // other answering modes have only the error.
      const bool built = now == "reclaimed" || now == "retrying";
      return {{coinAnswer("DeferredPaymentReclaimed",
                          {{"walletId", *m.find("walletId")},
                           {"txid", *m.find("txid")},
                           {"requestId", *m.find("requestId")},
                           {"success", Value(ok)},
                           {"reclaimTxid", built ? Value("c0ffee-reclaim") : Value()},
                           {"reclaimedSatoshis", built ? Value(904) : Value()},
                           {"competingTxids", Value(std::move(competing))},
                           {"error", ok ? Value() : Value("The network rejected the reclaim")}})}};
    }
    // Any other message type goes unanswered.
    return {};
  };
}

struct WalletScreensRig {
  WalletScreensRig()
      : mode(std::make_shared<WorkerMode>()),
        services(walletScreensScript(mode)),
        clipboardBackend(std::make_shared<FakeClipboardBackend>()),
        clipboard(std::make_shared<Clipboard>(clipboardBackend)),
        snacks(SnackQueue::create()) {}

  EventLoop& loop() { return *services.loop; }
  std::shared_ptr<db::Database> walletDb() { return services.walletDb(); }
  // Fixed times within one hour, independent of the loop's clock; at(0) is 12:00 UTC and at(1) a
  // minute later, so transaction rows are newer than their wallet.
  DateTime at(int minute) const { return DateTime::utc(2026, 3, 1, 12, minute); }

  void wallet(const std::string& walletId, const std::string& name, const std::string& type = "hd") {
    wallet::WalletMetadataEntity w;
    w.walletId = walletId;
    w.name = name;
    w.walletType = type;
    w.network = "test";
    w.createdAt = at(0);
    w.lastAccessedAt = at(0);
    w.confirmedBalance = "0";
    w.unconfirmedBalance = "0";
    wallet::walletMetadataEntitys(*walletDb()).put(w);
  }
  void ownAddress(const std::string& walletId, const std::string& address) {
    wallet::AddressEntity row;
    row.walletId = walletId;
    row.address = address;
    row.scriptType = "p2pkh";
    row.purpose = "receive";
    row.balance = "0";
    row.createdAt = at(0);
    wallet::addressEntitys(*walletDb()).put(row);
  }
  // A stored transaction row of the wallet; raw hex from `tx` unless none.
  wallet::BitcoinTransactionEntity row(const std::string& walletId, const bsv::Transaction* tx, std::string txid,
                                       bool incoming, bool outgoing) {
    // Only builds the row. A test can adjust its fields and then has to store it with put().
    wallet::BitcoinTransactionEntity r;
    r.walletId = walletId;
    // A given `tx` decides the id and the `txid` argument is ignored; without one the argument is
    // used and the raw hex stays empty.
    r.txid = tx ? tx->txid() : std::move(txid);
    r.rawHex = tx ? tx->toHex() : std::string();
    r.netAmount = "0";
    r.totalInput = "0";
    r.totalOutput = "0";
    r.fee = "0";
    r.isIncoming = incoming;
    r.isOutgoing = outgoing;
    r.status = "broadcast";
    r.createdAt = at(1);
    return r;
  }
  void put(wallet::BitcoinTransactionEntity r) { wallet::bitcoinTransactionEntitys(*walletDb()).put(r); }
  void header(std::int64_t height) {
    wallet::BlockHeaderEntity h;
    h.height = height;
    // Sixty zeros and four digits give the 64 characters of a block hash. Height 7 ends in 1007,
    // and so does height 1007, so heights a multiple of 1000 apart share a hash.
    h.hash = std::string(60, '0') + std::to_string(1000 + height % 1000);
    h.timestamp = 1'700'000'000;
    h.storedAt = at(0);
    wallet::blockHeaderEntitys(*walletDb()).put(h);
  }
  void held(const std::string& walletId, const std::string& txid, DateTime createdAt,
            const std::string& state = "outstanding") {
    wallet::DeferredPaymentEntity d;
    d.walletId = walletId;
    d.txid = txid;
    d.state = state;
    d.createdAt = createdAt;
    // A new payment counts as last updated when it was created, so `createdAt` alone sets its age.
    d.updatedAt = createdAt;
    d.amount = "100";
    d.fee = "1";
    wallet::deferredPaymentEntitys(*walletDb()).put(d);
  }
  // The texts of the snack messages, the showing one first.
  std::vector<std::string> snackTexts() const {
    std::vector<std::string> out;
    if (snacks->current() != nullptr) out.push_back(snacks->current()->text);
    return out;
  }

  // The order matters: members are initialised as declared, `services` takes a script holding
  // `mode`, and `clipboard` takes `clipboardBackend`.
  std::shared_ptr<WorkerMode> mode;
  app::testing::CoinServicesRig services;
  std::shared_ptr<FakeClipboardBackend> clipboardBackend;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<SnackQueue> snacks;
  qm::testing::RegtestChain chain;
};

}  // namespace qm::ui::testing
