/*
 * Keeps the lists of contacts and payment keys, the search text and the selection, and works out
 * from them what the pane draws. `open` subscribes and starts a `load`, which gathers everything
 * into locals and moves it into the members in one stretch without a suspension, so a listener
 * meets either the old lists or the new ones. What is shown is computed from those members on each
 * call, so a new search or selection needs no load. A coroutine here asks a copy of `life_` after
 * a wait before it touches the model again.
 */
#include "app/ui/people/model/contacts_pane_model.h"

#include <algorithm>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/texts/desktop_text.h"
#include "app/models/console_line.h"
#include "app/models/peer_id_short.h"
#include "app/ui/shell/model/search_text.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace contacts_pane_detail {

// The characters of a UTF-8 text, counted by code point.
std::vector<std::string_view> codePoints(std::string_view text) {
  std::vector<std::string_view> out;
  // The lead byte gives the length: 0xE2, with which "…" begins, is at least 0xE0 and gives 3. A
  // continuation byte met on its own counts as one piece. The pieces are views into `text`, which
  // must outlive them.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0) {
      n = 4;
    } else if (c >= 0xE0) {
      n = 3;
    } else if (c >= 0xC0) {
      n = 2;
    }
    // A sequence cut off by the end of the text becomes a shorter last piece.
    n = std::min(n, text.size() - i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// `head` and `tail` must not exceed `whole`: past the first check there are more than `whole`
// characters, so neither loop can leave the vector. With 16, 8 and 6, a text of 17 characters
// keeps indexes 0 to 7 and 11 to 16.
std::string shortened(std::string_view text, std::size_t whole, std::size_t head, std::size_t tail) {
  const std::vector<std::string_view> chars = codePoints(text);
  if (chars.size() <= whole) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < head; ++i) out += chars[i];
  out += "…";
  for (std::size_t i = chars.size() - tail; i < chars.size(); ++i) out += chars[i];
  return out;
}

}  // namespace contacts_pane_detail

// A shortened key has 8 + 1 + 6 = 15 characters, fewer than the 17 or more it stands for.
std::string shortPaymentKey(std::string_view key) { return contacts_pane_detail::shortened(key, 16, 8, 6); }


std::string walletLine(const l10n::Formats& formats, bool incoming, const std::optional<std::string>& walletName) {
  const l10n::AppLocalizations t(formats.words());
  if (incoming) return walletName ? t.contactsPaneIntoWallet(*walletName) : t.contactsPaneIntoSomeWallet();
  return walletName ? t.contactsPaneFromWallet(*walletName) : t.contactsPaneFromSomeWallet();
}

// No id and an id that is not in the list both give none, which `walletLine` words as "a wallet".
std::optional<std::string> walletNameIn(const std::vector<app::WalletInfo>& wallets,
                                        const std::optional<std::string>& walletId) {
  if (!walletId) return std::nullopt;
  for (const app::WalletInfo& wallet : wallets) {
    if (wallet.walletId == *walletId) return wallet.name;
  }
  return std::nullopt;
}

ContactsPaneModel::ContactsPaneModel(Deps deps, LifeRef life) : deps_(std::move(deps)), life_(std::move(life)) {}

// Both subscriptions and the timer hold `this`, so they end here; the cancels are empty when
// `open` did not run or had nothing to subscribe to. A suspended load is not cancelled: `life_` is
// what stops it, so that lifetime must end no later than the model.
ContactsPaneModel::~ContactsPaneModel() {
  reloadTimer_.cancel();
  if (unwatchWallets_) unwatchWallets_();
  if (unwatchPresence_) unwatchPresence_();
}

// Read anew for each row text, so the relative times move on when rows are drawn again without a
// load.
DateTime ContactsPaneModel::now() const { return deps_.now ? deps_.now() : loopNow(); }

// To be called once: a second call would overwrite the cancels of the first without running them.
void ContactsPaneModel::open(std::optional<std::string> initialRequest) {
  if (deps_.watchWallets) unwatchWallets_ = deps_.watchWallets([this] { walletsChanged(); });
  // Presence only needs a redraw, because `isOnline` is asked live and nothing about it is stored.
  if (deps_.watchPresence) unwatchPresence_ = deps_.watchPresence([this] { changed(); });
  // Comes before the load, which picks an entry itself when it finds nothing selected. The load's
  // future can be ignored because `load` handles its own failures.
  selectRequested(initialRequest);
  ignore(load());
}

// Each event restarts the wait, so a burst costs one load: events at 0 and 300 ms load at 800 ms.
// Events that keep coming less than 500 ms apart keep putting it off.
void ContactsPaneModel::walletsChanged() {
  reloadTimer_.cancel();
  const LifeRef life = life_;
  reloadTimer_ = Timer::oneShot(kWalletReloadDebounce, [this, life] {
    if (life.alive()) ignore(load());
  });
}

// The key is not checked against the lists, so it may name a contact that a running load has yet
// to bring.
void ContactsPaneModel::selectRequested(const std::optional<std::string>& request) {
  if (!request || !life_.alive()) return;
  selected_ = *request;
  changed();
}

void ContactsPaneModel::select(std::string key) {
  selected_ = std::move(key);
  changed();
}

// Kept as typed and normalised when the lists are filtered. The selection stays, even if the
// filter hides its row.
void ContactsPaneModel::setSearch(std::string text) {
  search_ = std::move(text);
  changed();
}

Future<void> ContactsPaneModel::load() {
  const LifeRef life = life_;
  // Taken before the first wait, so the numbers follow the order in which loads start, not the
  // order in which they end.
  const std::uint64_t number = ++loadsStarted_;
  try {
    Future<std::vector<app::Contact>> reading = deps_.contacts();
    std::vector<app::Contact> contacts = co_await reading;
    if (!life.alive()) co_return;
    std::unordered_map<std::string, app::TransactionInfo> last;
    std::unordered_map<std::string, std::exception_ptr> failed;
    // One query per contact, one row each, one after the other. A query
    // that fails marks its own row; the others are shown as they are.
    for (const app::Contact& contact : contacts) {
      std::vector<app::TransactionInfo> payments;
      std::exception_ptr failure;
      try {
        Future<std::vector<app::TransactionInfo>> asking = deps_.paymentsWithPeer(contact.peerId, 1);
        payments = co_await asking;
      } catch (...) {
        // Kept as the exception, not as text: `rowTexts` words it later in the language then in
        // use.
        failure = std::current_exception();
      }
      if (!life.alive()) co_return;
      if (failure) {
        app::consoleLine("[Contacts] payments of " + app::shortPeerId(contact.peerId) +
                         " failed: " + qm::errorText(failure));
        failed.insert_or_assign(contact.peerId, failure);
        continue;
      }
      if (!payments.empty()) last.insert_or_assign(contact.peerId, std::move(payments.front()));
    }
    // Those without a payment by name, and the contacts without a name of
    // their own after the others, by peer id: the short form they show
    // under is in the language's words, and a change of language keeps the
    // order a fresh load would give.
    std::vector<std::pair<std::pair<bool, std::string>, const app::Contact*>> order;
    // `order` points into `contacts`, which must stay unchanged until `sorted` is filled.
    order.reserve(contacts.size());
    for (const app::Contact& contact : contacts) {
      const std::optional<std::string> own = contact.ownName();
      // `false` sorts before `true`, so the first half of the pair puts named contacts ahead and
      // the second orders within each group.
      order.emplace_back(std::pair(!own, own ? searchLower(*own) : contact.peerId), &contact);
    }
    // A contact whose query failed is not in `last` and so ranks as one without a payment. With
    // zed paid at 10 s, bob at 20 s and alice not at all, the order is bob, zed, alice. Equal
    // times keep the order the contacts were read in.
    std::stable_sort(order.begin(), order.end(), [&last](const auto& a, const auto& b) {
      const auto pa = last.find(a.second->peerId);
      const auto pb = last.find(b.second->peerId);
      const bool ha = pa != last.end();
      const bool hb = pb != last.end();
      if (ha && hb) return pb->second.time < pa->second.time;
      if (ha != hb) return ha;
      return a.first < b.first;
    });
    std::vector<app::Contact> sorted;
    sorted.reserve(order.size());
    for (const auto& entry : order) sorted.push_back(*entry.second);
    std::vector<app::ViruDuzActivity> keys;
    // A failure here, unlike one contact's, goes to the outer handler, and nothing gathered by
    // this load is applied.
    if (deps_.keyCounterparties) {
      Future<std::vector<app::ViruDuzActivity>> readingKeys = deps_.keyCounterparties();
      keys = co_await readingKeys;
      if (!life.alive()) co_return;
    }
    // A later-started load already set the lists: this one is older.
    if (number < loadApplied_) co_return;
    // If load 2 ends first, this becomes 2 and load 1 is dropped, as 1 < 2; if load 1 ends first,
    // both apply in turn.
    loadApplied_ = number;
    // Pointers handed out earlier by `shownContacts`, `shownKeys`, `selectedContact` or
    // `lastPayment` are no longer valid from here on.
    contacts_ = std::move(sorted);
    lastPayment_ = std::move(last);
    paymentsFailed_ = std::move(failed);
    keys_ = std::move(keys);
    loaded_ = true;
    // Only an empty selection is filled. One that is set stays, even if its entry is no longer in
    // the lists.
    if (!selected_) {
      if (!contacts_.empty()) {
        selected_ = contacts_.front().peerId;
      } else if (!keys_.empty()) {
        selected_ = std::string(kPaymentKeySelection) + keys_.front().counterpartyKey;
      }
    }
    changed();
  } catch (...) {
    app::consoleLine("[Contacts] load failed: " + qm::errorText(std::current_exception()));
    if (!life.alive()) co_return;
    // The lists stay as they were, but the loading state ends, so a first load that fails shows
    // the empty list. The error is not passed on: whoever awaits `load` cannot tell failure from
    // success.
    loaded_ = true;
    changed();
  }
}

bool ContactsPaneModel::paymentsFailed(const std::string& peerId) const { return paymentsFailed_.contains(peerId); }

// Loads everything, not just the one contact, since a payment that can now be read also changes
// the contact's place in the order.
Future<void> ContactsPaneModel::retryPayments() {
  Future<void> loading = load();
  co_await loading;
}

Future<void> ContactsPaneModel::addContact() {
  const LifeRef life = life_;
  if (!deps_.addContact) co_return;
  Future<std::optional<std::string>> adding = deps_.addContact();
  const std::optional<std::string> added = co_await adding;
  if (!life.alive() || !added) co_return;
  Future<void> loading = load();
  // Selecting waits for the load: before it the new contact is not in `contacts_`, and `side`
  // would find no conversation for it.
  co_await loading;
  if (!life.alive()) co_return;
  // The page's toast names the new contact: the pane shows it, not the one
  // open before.
  select(*added);
}

// Null both for a contact without payments and for one whose payments could not be read;
// `paymentsFailed` tells them apart. The pointer holds until a load applies its lists.
const app::TransactionInfo* ContactsPaneModel::lastPayment(const std::string& peerId) const {
  const auto found = lastPayment_.find(peerId);
  return found == lastPayment_.end() ? nullptr : &found->second;
}

std::vector<const app::Contact*> ContactsPaneModel::shownContacts() const {
  const std::string query = searchQuery(search_);
  std::vector<const app::Contact*> out;
  const l10n::Catalogue words = deps_.formats().words();
  for (const app::Contact& contact : contacts_) {
    // Matches the name as drawn, so a contact without a name of its own is found by the words
    // shown in its place.
    if (query.empty() || searchLower(l10n::contactShownName(words, contact)).find(query) != std::string::npos ||
        searchLower(contact.peerId).find(query) != std::string::npos) {
      out.push_back(&contact);
    }
  }
  return out;
}

std::vector<const app::ViruDuzActivity*> ContactsPaneModel::shownKeys() const {
  const std::string query = searchQuery(search_);
  std::vector<const app::ViruDuzActivity*> out;
  for (const app::ViruDuzActivity& key : keys_) {
    // The key is compared as it stands, without lower-casing it.
    if (query.empty() || key.counterpartyKey.find(query) != std::string::npos) out.push_back(&key);
  }
  return out;
}

ContactListView ContactsPaneModel::listView() const {
  if (!loaded_) return ContactListView::loading;
  if (!shownContacts().empty() || !shownKeys().empty()) return ContactListView::list;
  // `noMatch` means that the search hides entries that do exist.
  return contacts_.empty() && keys_.empty() ? ContactListView::empty : ContactListView::noMatch;
}

// Whether the key is among `keys_` is not asked, so a key without activity opens too.
std::optional<std::string> ContactsPaneModel::selectedKey() const {
  if (!selected_ || !selected_->starts_with(kPaymentKeySelection)) return std::nullopt;
  return selected_->substr(kPaymentKeySelection.size());
}

// Null also when the selected peer id is no contact, as after its deletion.
const app::Contact* ContactsPaneModel::selectedContact() const {
  if (!selected_ || selectedKey()) return nullptr;
  for (const app::Contact& contact : contacts_) {
    if (contact.peerId == *selected_) return &contact;
  }
  return nullptr;
}

// `choose` needs at least one contact to choose from; payment keys alone still give `addHint`.
PaneSide ContactsPaneModel::side() const {
  if (selectedKey()) return PaneSide::keyConversation;
  if (selectedContact() != nullptr) return PaneSide::conversation;
  return contacts_.empty() ? PaneSide::addHint : PaneSide::choose;
}

bool ContactsPaneModel::isSelected(const app::Contact& contact) const {
  return selected_ && *selected_ == contact.peerId;
}

bool ContactsPaneModel::isSelected(const app::ViruDuzActivity& key) const {
  return selected_ && *selected_ == std::string(kPaymentKeySelection) + key.counterpartyKey;
}

ContactRowTexts ContactsPaneModel::rowTexts(const app::Contact& contact) const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  ContactRowTexts texts;
  texts.name = l10n::contactShownName(formats.words(), contact);
  // Asked first, because a failed contact has no last payment either and would otherwise read as
  // having none.
  if (const auto failed = paymentsFailed_.find(contact.peerId); failed != paymentsFailed_.end()) {
    texts.line = l10n::errorSentence(formats.words(), failed->second, t.contactsPanePaymentsFailed());
    texts.failed = true;
    return texts;
  }
  const app::TransactionInfo* last = lastPayment(contact.peerId);
  if (last == nullptr) {
    texts.line = t.contactsPaneNoPayments();
    return texts;
  }
  texts.ago = formats.ago(last->time, true, now());
  const std::string amount = l10n::desktopSats(formats, last->amount);
  // A payment marked both incoming and outgoing reads as one the user made.
  texts.line = last->isIncoming && !last->isOutgoing ? t.contactsPaneLastIn(amount) : t.contactsPaneLastOut(amount);
  return texts;
}

KeyRowTexts ContactsPaneModel::rowTexts(const app::ViruDuzActivity& key) const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  KeyRowTexts texts;
  texts.key = shortPaymentKey(key.counterpartyKey);
  texts.ago = formats.ago(key.at, true, now());
  const std::string amount = l10n::desktopSats(formats, BigInt(key.sats));
  texts.line = key.incoming ? t.contactsPaneLastIn(amount) : t.contactsPaneLastOut(amount);
  return texts;
}

void ContactsPaneModel::copyPeerId(const app::Contact& contact) {
  if (deps_.copyToClipboard) deps_.copyToClipboard(contact.peerId);
  SnackMessage message;
  message.text = l10n::AppLocalizations(deps_.formats().words()).contactsPanePeerIdCopied();
  message.tone = SnackTone::Success;
  message.duration = Duration::seconds(2);
  deps_.snacks.show(std::move(message));
}

void ContactsPaneModel::openProfile(const app::Contact& contact) {
  if (deps_.openProfile) deps_.openProfile(contact);
}

// Copies the whole key, though its row shows the shortened one.
void ContactsPaneModel::copyPaymentKey(const app::ViruDuzActivity& key) {
  if (deps_.copyToClipboard) deps_.copyToClipboard(key.counterpartyKey);
  SnackMessage message;
  message.text = l10n::AppLocalizations(deps_.formats().words()).contactsPaneKeyCopied();
  message.tone = SnackTone::Success;
  message.duration = Duration::seconds(2);
  deps_.snacks.show(std::move(message));
}

}  // namespace qm::ui
