// The contacts pane ("contacts-pane-…"): contacts and payment keys with one
// conversation open (cards both ways over two days, a note, an offline
// payment left uncollected), a payment key's conversation beside a contact
// whose payments cannot be read, the conversation of a contact added by its
// peer id alone (no name of its own) whose composer was refused an amount of
// a wallet whose history is not checked, and the empty pane; in en, ar and
// ja, in Light and Blue Dark One, over demo answers.

#include <QtCore/QBuffer>
#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/people/contacts_pane_view.h"
#include "app/ui/people/conversation_view.h"
#include "app/ui/people/key_conversation_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui::screens {

namespace contacts_pane_scenes {

// Builds one scene for each theme, language and pane kind, with a contacts pane whose data comes
// from callbacks that answer from fixed values through futures that are already complete. The work
// happens only when a scene's builder is called: paneScene makes the shared state, then the demo
// data, then the list's callbacks and the two conversation factories, and tells the pane what to
// open last. The views borrow services and the navigator from that state by raw pointer, so the
// returned instance carries both the state and the window. Peer ids and transaction ids tie the
// data sets together, and a changed id must be changed wherever it is repeated.
const std::string kKeyA = "02a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
const std::string kKeyB = "03ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
// A contact added by its peer id alone: its stored name is empty.
const std::string kNameless = "12D3KooWNameless3XhVfF8m2wPq9aYcLrT5n4uKeB6jR7cQ2";

// An empty page that exists only so the navigator has a root route to stand on.
class ScenePage final : public Page {};

l10n::Formats formatsIn(const std::string& language) {
  return sceneFormats(language);
}

// The window has no parent and comes back as a raw pointer, so the caller must take ownership. The
// theme is applied to the whole application as well as to this window, which means that building a
// scene also changes what the application was left with by the one before.
QWidget* themedWindow(BuiltInTheme theme, const std::string& language) {
  auto* window = new QWidget();
  const auto data = withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme)));
  applyApplicationTheme(data);
  applyWindowTheme(window, data);
  // Set on the window alone: Qt passes the direction down to child widgets that have none of their
  // own, the pane added later included.
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  return window;
}

// Only key and nameless name a conversation to open; conversation and empty both pass nothing and
// differ in the data they are given.
enum class PaneKind { conversation, key, nameless, empty };

// Everything the views and models of one scene borrow. Members are destroyed in reverse order, so
// life ends before the navigator, the snack queue and the services go away.
struct PaneSceneState {
  Services services;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::unique_ptr<Navigator> navigator;
  Lifetime life;
};

app::Contact contactOf(std::string name, std::string peerId, std::optional<db::Bytes> picture = std::nullopt) {
  app::Contact contact;
  contact.name = std::move(name);
  contact.peerId = std::move(peerId);
  contact.avatarData = std::move(picture);
  return contact;
}

// A small picture as a contact's stored avatar: PNG bytes.
db::Bytes demoPicture() {
  // A new QImage holds undefined pixels, so the fill must come before any painting.
  QImage image(64, 64, QImage::Format_ARGB32);
  image.fill(QColor(0xFF3D7A8C));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xFFF2C14E));
  painter.drawEllipse(QRect(18, 10, 28, 28));
  painter.setBrush(QColor(0xFFE8E3D5));
  // This ellipse runs from y 42 to y 82 in a picture 64 high; the part below the edge is cut off
  // and leaves a rounded shape along the bottom.
  painter.drawEllipse(QRect(8, 42, 48, 40));
  // The painter has to let go of the image before it is saved, so that all drawing is finished by
  // then.
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return db::Bytes(png.begin(), png.end());
}

// The direction is told by the two flags, which are always opposite here, and not by the sign of
// the amount: callers pass positive sats both ways. The wallet id must be one that demoWallets
// offers.
app::TransactionInfo txOf(std::string txid, DateTime at, bool in, std::int64_t sats, std::int64_t confirmations,
                          std::optional<std::string> note = std::nullopt) {
  app::TransactionInfo tx;
  tx.txid = std::move(txid);
  tx.walletId = "w1";
  tx.isIncoming = in;
  tx.isOutgoing = !in;
  tx.amount = BigInt(sats);
  tx.confirmations = confirmations;
  tx.time = at;
  tx.note = std::move(note);
  return tx;
}

std::vector<app::WalletInfo> demoWallets() {
  app::WalletInfo everyday;
  everyday.walletId = "w1";
  everyday.name = "Everyday";
  everyday.availableSats = 1250000;
  everyday.pendingSats = 30000;
  // Copied from the first wallet and then changed, so Savings keeps the same 30000 pending sats.
  app::WalletInfo savings = everyday;
  savings.walletId = "w2";
  savings.name = "Savings";
  savings.availableSats = 48000000;
  return {everyday, savings};
}

// Every activity gets the same 64-character txid and the same wallet, so rows can be told apart by
// key, time, amount and status, but not by transaction.
app::ViruDuzActivity activityOf(std::string key, bool incoming, std::int64_t sats, DateTime at, std::string status,
                                std::optional<std::string> note = std::nullopt) {
  app::ViruDuzActivity a;
  a.counterpartyKey = std::move(key);
  a.incoming = incoming;
  a.sats = sats;
  a.at = at;
  a.status = std::move(status);
  a.txid = std::string(64, 'e');
  a.walletId = "w1";
  a.description = std::move(note);
  return a;
}

// Builds the window for one pane kind. The callbacks capture their demo data by value because they
// may be called after this function has returned; only the shared state is reached through a
// pointer.
SceneInstance paneScene(BuiltInTheme theme, const std::string& language, PaneKind kind) {
  auto state = std::make_shared<PaneSceneState>();
  state->navigator = std::make_unique<Navigator>(AnyRoute(
      Route<NoResult>{"root", [](const PageContext&) { return std::make_unique<ScenePage>(); }, nullptr}));
  auto formats = [language] { return formatsIn(language); };
  const DateTime now = loopNow();
  // The base is 09:30 local time on the current day, not midnight. Two hours later is still today
  // at 11:30, and 30 hours earlier is 03:30 the day before, barring a clock change, so the scene
  // spans the same days whatever time it is built.
  const DateTime today = DateTime::local(now.toLocal().year(), now.toLocal().month(), now.toLocal().day(), 9, 30);
  const bool empty = kind == PaneKind::empty;
  std::vector<app::Contact> contacts;
  if (!empty) {
    contacts = {contactOf("Ada Lovelace", "12D3KooWQm7dZs3XhVfF8m2wPq9aYcLrT5n4uKeB6jHgS1vN"),
                contactOf("Charles Babbage", "12D3KooWBabbage7dZs3XhVfF8m2wPq9aYcLrT5n4uKe", demoPicture()),
                contactOf("محمد الخوارزمي", "12D3KooWKhwarizmi3XhVfF8m2wPq9aYcLrT5n4uKeB6"),
                contactOf("Grace Hopper", "12D3KooWHopper7dZs3XhVfF8m2wPq9aYcLrT5n4uKeB6j")};
  }
  // Added after the other four, so this scene lists five contacts.
  if (kind == PaneKind::nameless) contacts.push_back(contactOf("", kNameless));
  std::map<std::string, std::vector<app::TransactionInfo>> payments;
  // Must equal the peer id given to the first contact above: it is both the key of the payments
  // and the one id that counts as online in the list.
  const std::string ada = "12D3KooWQm7dZs3XhVfF8m2wPq9aYcLrT5n4uKeB6jHgS1vN";
  // Newest first: 11:30 and 09:50 today, then 09:30 and 08:30 four days earlier. The order matters
  // because the list's callback shortens from the end, so a limit of 1 leaves t4.
  payments[ada] = {
      txOf("t4", today + Duration::hours(2), false, 25000, 0),
      txOf("t3", today + Duration::minutes(20), true, 120000, 3, std::string("For the engine drawings, thank you!")),
      txOf("t2", today - Duration::hours(24 * 4), false, 8000, 0),
      txOf("t1", today - Duration::hours(24 * 4) - Duration::hours(1), true, 1500, 12),
  };
  payments["12D3KooWBabbage7dZs3XhVfF8m2wPq9aYcLrT5n4uKe"] = {txOf("b1", today - Duration::hours(30), true, 42000, 2)};
  std::vector<app::ViruDuzActivity> keys;
  if (!empty) {
    // The first key is the one the key scene opens, and its 5000 sats at 10:30 today appear again
    // in that key's conversation.
    keys = {activityOf(kKeyA, true, 5000, today + Duration::hours(1), "received"),
            activityOf(kKeyB, false, 2100, today - Duration::hours(50), "delivered")};
  }

  ContactsPaneModel::Deps deps;
  deps.contacts = [contacts] { return makeReadyFuture(contacts); };
  // In the key scene one contact's payments cannot be read: its row shows
  // the error among the others.
  const bool oneFails = kind == PaneKind::key;
  deps.paymentsWithPeer = [payments, oneFails](std::string peerId,
                                               std::int64_t limit) -> Future<std::vector<app::TransactionInfo>> {
    // Tested before the lookup. The error is returned inside a failed future and not thrown, so it
    // reaches the model the way a failed asynchronous read would.
    if (oneFails && peerId.starts_with("12D3KooWHopper")) {
      return makeFailedFuture<std::vector<app::TransactionInfo>>(
          std::make_exception_ptr(StateError("The wallet database is not open")));
    }
    std::vector<app::TransactionInfo> out;
    // A peer without recorded payments gets an empty list, not an error. The lookup uses find
    // because the captured map is const inside the lambda, where operator[] would not compile.
    if (auto found = payments.find(peerId); found != payments.end()) out = found->second;
    if (static_cast<std::int64_t>(out.size()) > limit) out.resize(static_cast<std::size_t>(limit));
    return makeReadyFuture(out);
  };
  deps.keyCounterparties = [keys] { return makeReadyFuture(keys); };
  deps.isOnline = [ada](const std::string& peerId) { return peerId == ada; };
  deps.addContact = [] { return makeReadyFuture(std::optional<std::string>()); };
  deps.openProfile = [](const app::Contact&) {};
  deps.snacks = state->snacks->handle();
  deps.formats = formats;
  auto model = std::make_unique<ContactsPaneModel>(std::move(deps), state->life.ref());
  // Taken before the model is moved into the view. Moving the unique_ptr does not move the model
  // itself, so the pointer still serves for the open call at the end.
  ContactsPaneModel* pane = model.get();

  ContactsPaneView::Conversations conversations;
  // The factories below can run long after this function has returned, so this pointer is good
  // only while the returned instance keeps the state alive.
  PaneSceneState* held = state.get();
  // Makes the conversation for a contact. It is created under the given parent, which owns it by
  // Qt's rules, and it reads the same payments as the list, so a row and its conversation agree.
  conversations.contact = [held, formats, payments, today](const app::Contact& contact, QWidget* parent) -> QWidget* {
    ConversationModel::Deps d;
    d.wallets = demoWallets();
    d.paymentsWithPeer = [payments](std::string peerId, std::int64_t) {
      std::vector<app::TransactionInfo> out;
      if (auto found = payments.find(peerId); found != payments.end()) out = found->second;
      return makeReadyFuture(out);
    };
    // Keyed by txid: t2 is Ada's outgoing 8000 sats of four days ago, and the send repeats that
    // amount and time. The same map is returned for every contact, but only Ada's payments contain
    // a t2 for it to match.
    d.offlineSends = [today](std::string) {
      app::OfflinePaymentSend send;
      send.paymentId = "p1";
      send.status = "handedOff";
      send.amountSats = 8000;
      send.createdAt = today - Duration::hours(24 * 4);
      send.handedOffAt = send.createdAt;
      return makeReadyFuture(std::map<std::string, app::OfflinePaymentSend>{{"t2", send}});
    };
    // Among the demo contacts only Ada's id has this prefix, so the conversation gives the same
    // presence as the list does.
    d.isOnline = [](const std::string& peerId) { return peerId.starts_with("12D3KooWQm7"); };
    d.openProfile = [](const app::Contact&) {};
    d.openTransaction = [](const app::TransactionInfo&) {};
    d.snacks = held->snacks->handle();
    d.formats = formats;
    // Names the first demo wallet, the one with 1250000 sats available.
    d.composer.activeWalletId = [] { return std::string("w1"); };
    // The nameless contact's conversation pays from a wallet whose history
    // is not checked: more than it has found is refused, in whole sentences.
    const bool nameless = contact.peerId == kNameless;
    // The other conversations leave this callback unset, so the composer of the nameless contact
    // is the only one told of such a history.
    if (nameless) d.composer.history = [](const std::string&) { return WalletHistoryState(WalletHistory::owed); };
    ConversationView::Parts parts{&held->services, held->navigator.get(), formats};
    auto* conversation = new ConversationView(contact, std::move(d), parts, parent);
    if (nameless) {
      // The amount must be set before the shortcut is triggered, since the refusal concerns what
      // the composer holds at that moment. Counted in sats, 2000000 is more than the 1250000
      // available and the 30000 pending together.
      conversation->model().composer().setAmount("2000000");
      conversation->model().composer().shortcut();
    }
    return conversation;
  };
  conversations.key = [held, formats, keys, today](const std::string& key, QWidget* parent) -> QWidget* {
    KeyConversationModel::Deps d;
    d.wallets = demoWallets();
    // Uses the key captured when the conversation was made and ignores the argument. The entries
    // run oldest first, from 07:30 yesterday to 10:30 and 11:30 today, and each has a different
    // status.
    d.activityWith = [key, today](std::string) {
      std::vector<app::ViruDuzActivity> out = {
          activityOf(key, false, 2500, today - Duration::hours(26), "delivered", std::string("Coffee beans")),
          activityOf(key, true, 5000, today + Duration::hours(1), "received"),
          activityOf(key, false, 1200, today + Duration::hours(2), "built"),
      };
      return makeReadyFuture(out);
    };
    d.openTransaction = [](const std::string&, const std::string&) {};
    d.snacks = held->snacks->handle();
    d.formats = formats;
    d.composer.viruDuzRunning = [] { return true; };
    return new KeyConversationView(key, std::move(d), formats, parent, &held->services, held->navigator.get());
  };
  QWidget* window = themedWindow(theme, language);
  auto* view = new ContactsPaneView(std::move(model), std::move(conversations), formats, window);
  window->layout()->addWidget(view);
  // A payment key is marked by the prefix "key:", while a contact is named by its bare peer id.
  // With nothing set, the pane is still told to open, but without a target.
  std::optional<std::string> opened;
  if (kind == PaneKind::key) opened = "key:" + kKeyA;
  if (kind == PaneKind::nameless) opened = kNameless;
  pane->open(opened);
  // Until this line the window is held only by a raw pointer; here the instance takes it over
  // together with the state it depends on.
  return SceneInstance{{state}, std::unique_ptr<QWidget>(window)};
}

// Works on the widgets and not on the picture: each clipped label becomes one problem, and an
// empty list means that the scene passes.
std::vector<std::string> checkPane(const QImage&, QWidget* window) {
  std::vector<std::string> problems;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace contacts_pane_scenes

std::vector<Scene> contactsPaneScenes() {
  using namespace contacts_pane_scenes;
  std::vector<Scene> scenes;
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string suffix = std::string(builtInThemeName(theme)) + "-" + language;
      // Copied into a string so that each builder owns its language and does not depend on the
      // pointer from the loop.
      const std::string lang = language;
      scenes.push_back(Scene{"contacts-pane-conversation-" + suffix, QSize(1180, 820),
                             [theme, lang] { return paneScene(theme, lang, PaneKind::conversation); }, checkPane});
      scenes.push_back(Scene{"contacts-pane-key-" + suffix, QSize(1180, 820),
                             [theme, lang] { return paneScene(theme, lang, PaneKind::key); }, checkPane});
      scenes.push_back(Scene{"contacts-pane-nameless-" + suffix, QSize(1180, 820),
                             [theme, lang] { return paneScene(theme, lang, PaneKind::nameless); }, checkPane});
      // The empty pane is shown in a smaller window than the other three kinds.
      scenes.push_back(Scene{"contacts-pane-empty-" + suffix, QSize(1000, 600),
                             [theme, lang] { return paneScene(theme, lang, PaneKind::empty); }, checkPane});
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
