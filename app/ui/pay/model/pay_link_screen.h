#pragma once

// `PayLinkScreen`: the state of the page that pays an opened or scanned
// payment link. The link names its payee by a peer id, a BRC-100 payment key
// or both, and may fix the amount, carry a memo, name a web site that
// vouches for the payee, a wallet of the payee, a payment request and carry
// the payee's signature.
//
// Opening starts four tasks side by side: reading the active wallet (and,
// without one, waiting for one to become active), looking the payee up
// (contact, then profile), checking the web site and checking the
// signature. Paying is blocked until the signature holds and the web site
// vouches (when the link has them), the peer-to-peer side is ready (for a
// link with a peer id), an amount and a wallet are known.
//
// A link with a peer id is paid directly through the payment service (which
// falls back to the payee's mailbox by itself); one with only a key over
// ViruDuz. When the payee can be reached in no way at all and the link is
// signed, valid and carries a key, ViruDuz is used without asking. Every
// payment first asks device authentication for its amount.
//
// Names: a contact's stored name stays the payee's name, since only the
// user chose it; a profile changes a contact's picture only. For a stranger
// the profile's self-chosen name shows, marked as chosen by them.
//
// A failed profile fetch is tried again at most three times, 2, 5 and 10
// seconds later, or 1 second after the peer-to-peer side becomes ready,
// on the loop's clock. Every wait is followed by a check of the page's
// lifetime; destroying the model cancels the subscriptions, the timer and
// the listener on the coordinator. Whether the paying wallet's figures are
// its balance follows each change of its history: a history checked has
// the wallet read again.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/services/listenable_service.h"
#include "app/services/payee_domain.h"
#include "app/services/payment_link.h"
#include "app/services/payment_outcome.h"
#include "app/services/profile_sync_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "app/ui/widgets/model/wallet_history_follow.h"
#include "app/ui/pay/model/payee_details.h"
#include "app/ui/pay/model/send_confirmation.h"
#include "app/ui/pay/model/send_payment_model.h"
#include "app/ui/widgets/model/payment_result.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/datetime.h"
#include "platform/value/bigint.h"

namespace qm::ui {

// The colours a notice wears.
enum class NoticeTone { error, neutral, primary, tertiary };

// One notice under the payee header, by its key: "link-changed",
// "domain-checking", "domain-verified", "domain-refused",
// "payee-not-contact".
struct NoticeSpec {
  std::string key;
  NoticeTone tone = NoticeTone::neutral;
  // An icon name; empty with a spinner.
  std::string icon;
  bool spinner = false;
  std::string title;
  std::optional<std::string> body;
  std::vector<std::string> highlights;
  // The button's text (only "Try again" on an unreachable web site).
  std::optional<std::string> button;
};

struct PayButtonLook {
  std::string text;
  bool enabled = false;
  bool spinner = false;
};

// An entry of the more menu: its value ("report", "block") and label.
struct PayeeMenuEntry {
  std::string value;
  std::string label;
};

// The card of a link that fixes the amount.
struct FixedAmountCard {
  std::string asksFor;
  std::string amount;
  std::string equals;
  std::optional<std::string> memo;
};

class PayLinkScreen : public app::ListenableService {
 public:
  static constexpr int kMaxProfileRetries = 3;
  static constexpr std::size_t kMaxNoteCodePoints = 100;
  static inline const Duration kRetryDelays[kMaxProfileRetries] = {Duration::seconds(2), Duration::seconds(5),
                                                                   Duration::seconds(10)};
  static inline const Duration kRetryAfterReady = Duration::seconds(1);

  struct Deps {
    // The wallet service's network name and active wallet id ("" when none).
    std::function<std::string()> network;
    std::function<std::string()> activeWalletId;
    // Calls `changed` on every change of the active wallet; returns the
    // cancel.
    std::function<std::function<void()>(std::function<void()> changed)> watchActiveWallet;
    // WalletQueryService::getWallet over the open wallet database; fails
    // while it is not open.
    std::function<Future<std::optional<app::WalletInfo>>(std::string walletId)> readWallet;
    // The payment service's events (none: no service) and its payment.
    std::optional<BroadcastStream<app::PaymentEventPtr>> paymentEvents;
    std::function<Future<app::PaymentOutcome>(DirectPayment)> payDirect;
    // Whether a ViruDuz service runs, and its payment (gives the txid).
    std::function<bool()> viruDuzRunning;
    std::function<Future<std::optional<std::string>>(std::int64_t amount, std::optional<std::string> memo,
                                                     std::string paymentKey, std::string walletId)>
        payViruDuz;
    // The contact service: the contact of a peer id, and a save.
    std::function<Future<std::optional<app::Contact>>(std::string peerId)> contactOf;
    std::function<Future<void>(app::Contact)> saveContact;
    // The presence service's tracking of a new contact.
    std::function<void(const std::string& peerId)> trackContact;
    // The profile sync service.
    std::function<void(const std::string& peerId, const std::string& kind)> clearEtag;
    std::function<Future<app::ProfileFetchResult>(std::string peerId)> fetchProfile;
    std::function<Future<std::optional<crypto::Bytes>>(std::string peerId)> fetchAvatar;
    // The coordinator: started and not suspended; calls `changed` on its
    // every change (returns the cancel).
    std::function<bool()> p2pReady;
    std::function<std::function<void()>(std::function<void()> changed)> watchP2P;
    // The block list: whether the peer is blocked; calls `changed` on its
    // every change (returns the cancel).
    std::function<bool(const std::string& peerId)> isBlocked;
    std::function<std::function<void()>(std::function<void()> changed)> watchBlocks;
    // The two checks of the link.
    std::function<Future<bool>(app::PaymentLink link)> checkSignature;
    std::function<Future<app::DomainCheck>(std::string domain, std::string network,
                                           std::optional<std::string> paymentKey,
                                           std::optional<std::string> peerId)>
        checkDomain;
    std::function<Future<bool>(std::int64_t amountSats)> confirmSend;
    // The menu's entries: the block label (empty: blocking is not offered)
    // and action, whether reports can be sent and the report sheet.
    std::function<std::string(const std::string& peerId, const std::string& name)> blockLabel;
    std::function<void(const std::string& peerId, const std::string& name)> toggleBlock;
    std::function<bool()> canReport;
    std::function<void(const std::string& peerId, const std::string& name)> report;
    std::function<Future<void>(SentRoute route, std::int64_t amount, SentRecipient recipient,
                               std::optional<std::string> txid)>
        showSent;
    std::function<Future<FailedChoice>(FailedCardRequest request)> showFailed;
    std::function<std::string()> newRequestId;
    std::function<l10n::Formats()> formats;
    // The current time; the loop's clock when empty.
    std::function<DateTime()> now;
    // What is known of the paying wallet's history (empty: checked), and
    // its changes (empty: none heard).
    WalletHistoryReader history;
    WalletHistoryChanges historyChanges;
  };

  PayLinkScreen(app::PaymentLink link, Deps deps, LifeRef life);
  ~PayLinkScreen() override;

  // Subscribes and starts the four tasks; returns when all four ended.
  Future<void> open();

  // ---- Commands ----
  Future<void> loadWallet();
  // Reads the held wallet's figures again (its history was checked).
  Future<void> readWalletAgain();
  Future<void> loadPayee();
  Future<void> fetchProfile();
  Future<void> checkSignature();
  Future<void> checkDomain();
  // The pay button (and the failed card's choices).
  Future<void> pay(bool viaViruDuz = false);
  void setAmount(std::optional<std::int64_t> sats);
  // Cut to 100 code points.
  void setNote(std::string note);
  void setAddToContacts(bool on);
  void chooseMenu(const std::string& value);

  // ---- State ----
  const app::PaymentLink& link() const { return link_; }
  const std::string& note() const { return note_; }
  std::optional<std::int64_t> enteredAmount() const { return entered_; }
  const std::optional<std::string>& walletId() const { return walletId_; }
  const std::optional<std::string>& walletName() const { return walletName_; }
  const std::optional<BigInt>& balance() const { return balance_; }
  const std::optional<BigInt>& onTheWay() const { return onTheWay_; }
  // Whether those figures are the wallet's balance: not while its history
  // is not checked (wallet_history.h's balanceKnown).
  bool balanceKnown() const;
  const std::optional<std::string>& displayName() const { return displayName_; }
  const std::optional<crypto::Bytes>& picture() const { return picture_; }
  const std::optional<app::Contact>& contact() const { return contact_; }
  bool profileFound() const { return profileFound_; }
  const std::optional<app::ProfileFetchStatus>& profileStatus() const { return profileStatus_; }
  std::uint64_t revision() const { return revision_; }
  int profileRetries() const { return retries_; }
  bool retryPending() const { return retryTimer_.isActive(); }
  bool waitingForP2P() const { return static_cast<bool>(stopWaitingForP2P_); }
  bool addToContacts() const { return addToContacts_; }
  bool paying() const { return paying_; }
  // Written in the language in use: a change of language writes it again.
  std::optional<std::string> errorText() const { return error_.in(deps_.formats()); }
  const std::optional<std::string>& requestId() const { return requestId_; }
  const std::optional<app::PaymentStatus>& paymentStatus() const { return status_; }
  const std::optional<app::DomainCheck>& domainCheck() const { return domainCheck_; }
  const std::optional<bool>& signatureValid() const { return signatureValid_; }

  // ---- Derived values ----
  std::optional<std::int64_t> sats() const;
  bool isSigned() const;
  bool signatureBlocks() const;
  bool domainVerified() const;
  bool domainBlocks() const;
  std::string payee() const;
  // The payee as a card names it: the name it came with, or the system's
  // words for it in the language in use when written.
  SentRecipient payeeNamed() const;
  std::string reportName() const;
  bool profileBusy() const;
  bool p2pReady() const;
  bool viruDuzFallback() const;
  PayeeFacts facts() const;

  // ---- What the page shows ----
  std::string networkWord() const;
  // The avatar: the picture unless the peer is blocked, else the letter.
  std::optional<crypto::Bytes> shownPicture() const;
  std::string avatarLetter() const;
  bool blocked() const;
  // The menu's entries; no menu without a peer id or without entries.
  std::vector<PayeeMenuEntry> menuEntries() const;
  // The parts of the small line under the name, in order.
  std::vector<std::string> headerParts() const;
  std::vector<NoticeSpec> notices() const;
  // The card when the link fixes the amount; none when the field shows.
  std::optional<FixedAmountCard> fixedAmountCard() const;
  // The From row: the wallet's name, isolated, and its balance as
  // walletBalanceText writes it ("…" while it is not read yet).
  std::string fromText() const;
  std::string howText() const;
  std::string routeWord() const;
  // The add-to-contacts switch: shown for a peer id that is no contact.
  bool showsAddContact() const;
  std::string addContactText() const;
  PayButtonLook payButton() const;

 private:
  Future<void> payOverViruDuz(std::string walletId, std::int64_t amount, std::optional<std::string> note);
  Future<void> done(std::int64_t amount, SentRoute route, std::optional<std::string> txid);
  Future<void> saveContactNow();
  // `message` writes the reason in a language (the card shown follows a
  // change of language with it).
  Future<void> failed(std::function<std::string(const l10n::Catalogue&)> message, bool mayHaveArrived,
                      bool nothingLeftWallet, bool wasViruDuz);
  void retryProfileLater();
  void stopWaitingForP2P();
  void startRetryTimer(Duration delay);
  void bump();
  DateTime now() const;
  l10n::Formats formats() const { return deps_.formats(); }

  app::PaymentLink link_;
  Deps deps_;
  LifeRef life_;
  std::string note_;
  std::optional<std::int64_t> entered_;
  std::optional<std::string> walletId_;
  std::optional<std::string> walletName_;
  std::optional<BigInt> balance_;
  std::optional<BigInt> onTheWay_;
  std::optional<std::string> displayName_;
  std::optional<crypto::Bytes> picture_;
  std::optional<app::Contact> contact_;
  bool profileFound_ = false;
  std::optional<app::ProfileFetchStatus> profileStatus_;
  std::uint64_t revision_ = 0;
  int retries_ = 0;
  Timer retryTimer_;
  std::function<void()> stopWaitingForP2P_;
  bool addToContacts_ = false;
  bool paying_ = false;
  bool asking_ = false;
  KeptMessage error_;
  std::optional<std::string> requestId_;
  std::optional<app::PaymentStatus> status_;
  std::optional<app::DomainCheck> domainCheck_;
  std::optional<bool> signatureValid_;
  StreamSubscription<app::PaymentEventPtr> events_;
  std::function<void()> stopWatchingWallet_;
  std::function<void()> stopWatchingP2P_;
  std::function<void()> stopWatchingBlocks_;
  WalletHistoryFollow history_;
};

}  // namespace qm::ui
