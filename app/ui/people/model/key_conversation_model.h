#pragma once

// `KeyConversationModel`: the ViruDuz sends to and receipts from one bare
// payment key, as cards grouped by day, with the composer that pays the key
// over ViruDuz. Every ViruDuz event reloads it.
//
// Loads may overlap; each is numbered when it starts, and one that ends after
// a later-started load applied its list is dropped. A failing load is logged
// and keeps the list.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/services/viru_duz_activity.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/people/model/conversation_composer.h"
#include "app/ui/people/model/conversation_model.h"
#include "platform/async/future.h"

namespace qm::ui {

struct KeyCard {
  bool incoming = false;
  std::string time;
  std::string amount;
  std::string kind;
  std::string walletLine;
  std::string pill;
  ConversationTone tone = ConversationTone::waiting;
  // The trimmed note, none when empty.
  std::optional<std::string> note;
  // Both a txid and a wallet id: the card opens the transaction.
  bool opens = false;
};

class KeyConversationModel : public app::ListenableService {
 public:
  struct Deps {
    std::vector<app::WalletInfo> wallets;
    // ViruDuzService::activityWith, oldest first; empty while ViruDuz does
    // not run.
    std::function<Future<std::vector<app::ViruDuzActivity>>(std::string key)> activityWith;
    // Subscribes to ViruDuz's events (nothing while it does not run);
    // returns the cancel.
    std::function<std::function<void()>(std::function<void()>)> watchViruDuz;
    // The transaction detail of a txid in a wallet (empty: cards do not
    // open).
    std::function<void(const std::string& txid, const std::string& walletId)> openTransaction;
    std::function<void(const std::string& text)> copyToClipboard;
    SnackHandle snacks;
    std::function<l10n::Formats()> formats;
    std::function<DateTime()> now;
    std::function<void()> onChanged;
    ConversationComposer::Deps composer;
  };

  KeyConversationModel(std::string key, Deps deps, LifeRef life);
  ~KeyConversationModel() override;

  void open();
  // The shell's wallet list reloaded: names and the composer's choices.
  void setWallets(std::vector<app::WalletInfo> wallets);
  Future<void> load();

  const std::string& key() const { return key_; }
  const std::vector<app::ViruDuzActivity>& items() const { return items_; }
  bool loaded() const { return loaded_; }
  // Moves whenever the cards change (a load applied, a reclaim marked).
  std::uint64_t listVersion() const { return listVersion_; }
  ConversationComposer& composer() { return *composer_; }

  DayItems<app::ViruDuzActivity> grouped() const;
  KeyCard card(const app::ViruDuzActivity& activity) const;
  std::string dayLabel(const ConversationDay& day) const;
  std::string emptyText() const;

  void copyKey();
  void openTransaction(const app::ViruDuzActivity& activity);

 private:
  void changed() { notifyListeners(); }
  DateTime now() const;

  std::string key_;
  Deps deps_;
  LifeRef life_;
  std::unique_ptr<ConversationComposer> composer_;
  std::vector<app::ViruDuzActivity> items_;
  bool loaded_ = false;
  std::uint64_t listVersion_ = 0;
  std::function<void()> unwatch_;
  std::uint64_t composerListener_ = 0;
  std::uint64_t loadsStarted_ = 0;
  std::uint64_t loadApplied_ = 0;
};

}  // namespace qm::ui
