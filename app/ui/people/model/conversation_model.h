#pragma once

// `ConversationModel`: the payments between the user and one contact as a
// conversation of cards grouped by day (oldest first; the view shows the
// newest at the bottom), with the reclaim of an offline payment the contact
// left uncollected for three days, and the composer under it.
//
// Loads may overlap (wallet events, a payment, a reclaim); each is numbered
// when it starts, and one that ends after a later-started load applied its
// list is dropped.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/models/error_code.h"
#include "app/models/offline_payment_send.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/people/model/conversation_composer.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"

namespace qm::ui {

struct PersonReport;

// A status pill's tone.
enum class ConversationTone { good, waiting, neutral, bad };

struct ConversationPayment {
  app::TransactionInfo tx;
  std::optional<app::OfflinePaymentSend> send;
  std::optional<std::string> note;
};

// A day label: local midnight of the day.
struct ConversationDay {
  DateTime day;
};

// Oldest first: a day label before the first item of each local calendar
// day.
template <class Item>
using DayItems = std::vector<std::variant<ConversationDay, const Item*>>;

// The local calendar day of `t`, at local midnight.
DateTime localDayOf(const DateTime& t);

// The grouped sequence of items ordered oldest first, by `timeOf`.
template <class Item, class TimeOf>
DayItems<Item> groupByDay(const std::vector<Item>& items, TimeOf timeOf) {
  DayItems<Item> out;
  std::optional<DateTime> previous;
  for (const Item& item : items) {
    const DateTime day = localDayOf(timeOf(item));
    if (!previous || *previous != day) out.emplace_back(ConversationDay{day});
    previous = day;
    out.emplace_back(&item);
  }
  return out;
}

// One card as drawn.
struct PaymentCard {
  bool incoming = false;
  // "You" or the contact's name.
  std::string who;
  std::string time;
  // "+1,000" or "−1,000", isolated left to right.
  std::string amount;
  std::string kind;
  std::string walletLine;
  std::string pill;
  ConversationTone tone = ConversationTone::waiting;
  std::optional<std::string> note;
  // An offline payment uncollected for three days: the Reclaim… button.
  bool reclaimable = false;
  bool reclaiming = false;
};

// A send waiting for its payee longer than three days at `now`.
bool uncollected(const app::OfflinePaymentSend& send, const DateTime& now);

struct ReclaimQuestion {
  std::string title;
  std::string body;
  std::string cancel;
  std::string confirm;
  // The same question written in the language now in use, so an open
  // dialog follows a change of language; unset, its texts stay.
  std::function<ReclaimQuestion()> again = nullptr;
};

class ConversationModel : public app::ListenableService {
 public:
  static constexpr Duration kWalletReloadDebounce = Duration::milliseconds(500);
  static constexpr std::int64_t kPaymentLimit = 200;

  struct Deps {
    std::vector<app::WalletInfo> wallets;
    // WalletQueryService::paymentsWithPeer; fails without a wallet database.
    std::function<Future<std::vector<app::TransactionInfo>>(std::string peerId, std::int64_t limit)> paymentsWithPeer;
    // The offline sends to the peer by txid; empty while no offline-payment
    // service runs.
    std::function<Future<std::map<std::string, app::OfflinePaymentSend>>(std::string peerId)> offlineSends;
    // PaymentNotes::forTransaction.
    std::function<Future<std::optional<std::string>>(std::string txid, std::optional<std::string> rowNote)> noteFor;
    // Whether an offline-payment service runs, and its reclaim.
    std::function<bool()> offlineRunning;
    std::function<Future<app::OfflinePaymentSend>(std::string paymentId)> reclaim;
    // The reclaim dialog: true for Reclaim, false for Cancel, none otherwise.
    std::function<Future<std::optional<bool>>(ReclaimQuestion)> askReclaim;
    std::function<std::function<void()>(std::function<void()>)> watchWallets;
    std::function<bool(const std::string& peerId)> isOnline;
    std::function<bool(const std::string& peerId)> isBlocked;
    // Presence or block list changes; returns the cancel.
    std::function<std::function<void()>(std::function<void()>)> watchHeader;
    // Empty: the entry is not offered.
    std::function<void(const app::Contact&)> openProfile;
    std::function<void(const app::TransactionInfo&)> openTransaction;
    std::function<void(const std::string& peerId, const std::string& name)> toggleBlock;
    // Reporting the contact, under the name the header shows.
    std::function<void(PersonReport)> report;
    std::function<void(const std::string& text)> copyToClipboard;
    SnackHandle snacks;
    // The text of a failure with `unknown` for one without a code.
    std::function<l10n::Formats()> formats;
    std::function<DateTime()> now;
    // The pane's reload.
    std::function<void()> onChanged;
    // The composer's ports; its wallets and onPaid are filled here.
    ConversationComposer::Deps composer;
  };

  ConversationModel(app::Contact contact, Deps deps, LifeRef life);
  ~ConversationModel() override;

  void open();
  // The shell's wallet list reloaded: names and the composer's choices.
  void setWallets(std::vector<app::WalletInfo> wallets);
  Future<void> load();
  Future<void> reclaim(app::OfflinePaymentSend send);

  const app::Contact& contact() const { return contact_; }
  std::string name() const;
  const std::vector<ConversationPayment>& payments() const { return payments_; }
  bool loaded() const { return loaded_; }
  // Moves whenever the cards change (a load applied, a reclaim marked).
  std::uint64_t listVersion() const { return listVersion_; }
  const std::optional<std::string>& reclaiming() const { return reclaiming_; }
  ConversationComposer& composer() { return *composer_; }

  // ---- as drawn ----
  DayItems<ConversationPayment> items() const;
  PaymentCard card(const ConversationPayment& payment) const;
  std::string dayLabel(const ConversationDay& day) const;
  // "No payments with {name} yet".
  std::string emptyText() const;
  bool online() const { return deps_.isOnline && deps_.isOnline(contact_.peerId); }
  bool blocked() const { return deps_.isBlocked && deps_.isBlocked(contact_.peerId); }
  // "Online · " or "Offline · ".
  std::string presenceLine() const;
  std::string shortPeerId() const;
  bool offersProfile() const { return static_cast<bool>(deps_.openProfile); }
  bool offersReport() const { return static_cast<bool>(deps_.report); }
  bool offersBlock() const { return static_cast<bool>(deps_.toggleBlock); }
  bool opensTransactions() const { return static_cast<bool>(deps_.openTransaction); }

  // ---- actions ----
  void copyPeerId();
  void openProfile();
  void report();
  void toggleBlock();
  void openTransaction(const ConversationPayment& payment);

 private:
  void walletsChanged();
  void changed() { notifyListeners(); }
  DateTime now() const;

  app::Contact contact_;
  Deps deps_;
  LifeRef life_;
  std::unique_ptr<ConversationComposer> composer_;
  std::vector<ConversationPayment> payments_;
  bool loaded_ = false;
  std::uint64_t listVersion_ = 0;
  std::optional<std::string> reclaiming_;
  Timer reloadTimer_;
  std::function<void()> unwatchWallets_;
  std::function<void()> unwatchHeader_;
  std::uint64_t composerListener_ = 0;
  std::uint64_t loadsStarted_ = 0;
  std::uint64_t loadApplied_ = 0;
};

}  // namespace qm::ui
