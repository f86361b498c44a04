#pragma once

// `ContactsPaneModel`: the state of the contacts pane, the root page of the
// shell's "contacts" pane. On the left the user's contacts, each with the
// newest payment with that peer, then the payment keys paid or paid by over
// ViruDuz; on the right the conversation of the selected entry.
//
// A selection key is a contact's peer id, or "key:" followed by a payment
// key. The shell asks for an entry by setting its notifier to nothing and
// then to the key; the page hands each value to `selectRequested`.
//
// Loads may overlap (a wallet event, a payment, a reclaim and an added
// contact each start one). Each is numbered when it starts, and one that ends
// after a later-started load has applied its lists is dropped, so an older
// load never puts back a contact just deleted or hides a payment just made.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/services/listenable_service.h"
#include "app/services/viru_duz_activity.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"

namespace qm::ui {

inline constexpr std::string_view kPaymentKeySelection = "key:";

// A key of at most 16 characters unchanged; a longer one as its first 8,
// "…" and its last 6.
std::string shortPaymentKey(std::string_view key);
// "into {wallet}" / "into a wallet" for incoming, "from …" otherwise.
std::string walletLine(const l10n::Formats& formats, bool incoming, const std::optional<std::string>& walletName);
// The name of the wallet of `wallets` with that id, or none.
std::optional<std::string> walletNameIn(const std::vector<app::WalletInfo>& wallets,
                                        const std::optional<std::string>& walletId);

// What the list column shows under its search field.
enum class ContactListView { loading, empty, noMatch, list };
// What the right-hand side shows.
enum class PaneSide { keyConversation, conversation, addHint, choose };

struct ContactRowTexts {
  std::string name;
  // The newest payment's short relative time; empty without one.
  std::string ago;
  // The newest payment; the error sentence when the contact's payments
  // could not be read.
  std::string line;
  bool failed = false;
};

struct KeyRowTexts {
  std::string key;
  std::string ago;
  std::string line;
};

class ContactsPaneModel : public app::ListenableService {
 public:
  static constexpr Duration kWalletReloadDebounce = Duration::milliseconds(500);

  struct Deps {
    // Every contact; fails when no contact store is open.
    std::function<Future<std::vector<app::Contact>>()> contacts;
    // WalletQueryService::paymentsWithPeer over the open wallet database;
    // fails when none is open.
    std::function<Future<std::vector<app::TransactionInfo>>(std::string peerId, std::int64_t limit)> paymentsWithPeer;
    // ViruDuzService::counterparties; an empty list while ViruDuz does not
    // run.
    std::function<Future<std::vector<app::ViruDuzActivity>>()> keyCounterparties;
    // Subscribes to the wallet events that change wallets; returns the
    // cancel.
    std::function<std::function<void()>(std::function<void()>)> watchWallets;
    std::function<bool(const std::string& peerId)> isOnline;
    // Subscribes to presence changes; returns the cancel.
    std::function<std::function<void()>(std::function<void()>)> watchPresence;
    // The add-contact page: the peer id of the contact it saved, none
    // otherwise.
    std::function<Future<std::optional<std::string>>()> addContact;
    // The contact's detail page (empty: the action is not offered).
    std::function<void(const app::Contact&)> openProfile;
    std::function<void(const std::string& text)> copyToClipboard;
    SnackHandle snacks;
    std::function<l10n::Formats()> formats;
    // The current time; the loop's clock when empty.
    std::function<DateTime()> now;
  };

  ContactsPaneModel(Deps deps, LifeRef life);
  ~ContactsPaneModel() override;

  // Subscribes to the wallet events and presence, then loads.
  void open(std::optional<std::string> initialRequest);
  // A value of the shell's selection notifier.
  void selectRequested(const std::optional<std::string>& request);
  // A contact whose payments cannot be read is listed with the error in
  // place of its newest payment (and sorted as one without payments); the
  // others are listed as they are.
  Future<void> load();
  // The row action of a contact whose payments failed: loads again.
  Future<void> retryPayments();
  // Opens the add-contact page; a contact saved there is loaded and
  // selected, whatever was selected before.
  Future<void> addContact();
  void select(std::string key);
  void setSearch(std::string text);

  // ---- state ----
  const std::string& search() const { return search_; }
  const std::vector<app::Contact>& contacts() const { return contacts_; }
  const std::vector<app::ViruDuzActivity>& keys() const { return keys_; }
  const std::optional<std::string>& selected() const { return selected_; }
  bool loaded() const { return loaded_; }
  const app::TransactionInfo* lastPayment(const std::string& peerId) const;
  // Whether the last load could not read the contact's payments.
  bool paymentsFailed(const std::string& peerId) const;

  // ---- as drawn ----
  std::vector<const app::Contact*> shownContacts() const;
  std::vector<const app::ViruDuzActivity*> shownKeys() const;
  ContactListView listView() const;
  PaneSide side() const;
  // The selected contact (among all contacts), or null.
  const app::Contact* selectedContact() const;
  // The key after "key:" when a key is selected.
  std::optional<std::string> selectedKey() const;
  bool isSelected(const app::Contact& contact) const;
  bool isSelected(const app::ViruDuzActivity& key) const;
  ContactRowTexts rowTexts(const app::Contact& contact) const;
  KeyRowTexts rowTexts(const app::ViruDuzActivity& key) const;
  bool isOnline(const std::string& peerId) const { return deps_.isOnline && deps_.isOnline(peerId); }
  bool offersProfile() const { return static_cast<bool>(deps_.openProfile); }
  bool offersAddContact() const { return static_cast<bool>(deps_.addContact); }

  // ---- row actions ----
  void copyPeerId(const app::Contact& contact);
  void openProfile(const app::Contact& contact);
  void copyPaymentKey(const app::ViruDuzActivity& key);

 private:
  void walletsChanged();
  void changed() { notifyListeners(); }
  DateTime now() const;

  Deps deps_;
  LifeRef life_;
  std::string search_;
  std::vector<app::Contact> contacts_;
  std::unordered_map<std::string, app::TransactionInfo> lastPayment_;
  std::unordered_map<std::string, std::exception_ptr> paymentsFailed_;
  std::vector<app::ViruDuzActivity> keys_;
  std::optional<std::string> selected_;
  bool loaded_ = false;
  Timer reloadTimer_;
  std::function<void()> unwatchWallets_;
  std::function<void()> unwatchPresence_;
  std::uint64_t loadsStarted_ = 0;
  std::uint64_t loadApplied_ = 0;
};

}  // namespace qm::ui
