// Relay mail reaching the payee of the offline payment tests (Bob, with his
// published anchor, two wallets on the scripted wallet worker, the loopback
// relay and sealer) through the inbox's routing entry or his mailbox pull,
// and the offline payment service opening, keeping and importing the
// payments among it. The input scripts, per input, the wallet's answers to
// the validation (valid, refused, waiting for a header, silent, short by
// some satoshis), wallets that refuse to issue anchors, the sealer's
// failures, and one to four messages: their relay ids (repeated at will),
// senders, folders, priorities and payloads (base64 text, bytes, text that
// is not base64, no text), sealed or not, holding raw bytes or the tests'
// payment to Bob's anchor with any of its fields changed (payment id,
// claimed sender, package, txid, amount, derivations naming Bob's anchor,
// another wallet's, an unknown key or garbage, at any epoch, version). Then
// time passes: two seconds, a tick, or a wallet time-out.
//
// The routing entry stores each relay id once: true for a new row, false
// for a repeat, FormatError for a payload that is neither bytes nor base64
// text, ArgumentError for a message that is not relay mail. Every kept
// payment names the sender that delivered it, and one row per payment id;
// an imported one is the wallet's valid answer. Once the service has had a
// tick, no message of the offline folder is left unhandled; no line it
// logs holds a package. Nothing fails out of sight.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/inbox_message.h"
#include "app/models/offline_payment_message.h"
#include "app/models/payment_received.h"
#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/services/network_folders.h"
#include "app/services/offline_payment_test_support.h"
#include "app/services/payment_anchor_registry.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "relay/double_ratchet/exceptions.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

using namespace qm;
using namespace qm::app;
using namespace qm::app::testing;
using namespace qm::app::testing::offline_payment_rig;

constexpr const char* kStranger = "12D3KooWThirdPeer";

// The rows of every collection of a database, to put back before each input.
using Snapshot = std::map<std::string, std::vector<db::Row>>;

Snapshot snapshotOf(db::Database& database) {
  Snapshot out;
  for (const std::string& name : database.collectionNames()) out[name] = database.collection(name).query().findAll();
  return out;
}

void restore(db::Database& database, Snapshot rows) {
  database.writeTxnSync([&] {
    for (auto& [name, kept] : rows) {
      db::RowCollection c = database.collection(name);
      c.clear();
      for (db::Row& row : kept) c.put(row);
    }
  });
}

struct World {
  World() {
    // The databases on a memory file system where there is one and no
    // temporary folder is named (a runner names one it removes): every
    // commit syncs, and the disk would set the pace.
    std::error_code ec;
    if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ec)) {
      setenv("TMPDIR", "/dev/shm", 0);
    }
    // Under the fuzzer's own folder, removed when the run ends.
    setenv("TMPDIR", qm::testing::FuzzScratch::instance().path().c_str(), 1);
    make();
  }

  void make() {
    rig.reset();
    rig = std::make_unique<OfflineRig>();
    rig->wallet.loop->setUncaughtErrorHandler([](std::exception_ptr e) {
      std::fprintf(stderr, "uncaught: %s\n", errorText(e).c_str());
      QM_FUZZ_CHECK(false && "an error nobody saw");
    });
    anchor = rig->publishBob();
    folder = NetworkFolders::forNetwork(NetworkFolders::kOfflinePayments, rig->wallet.facade->network());
    kept = snapshotOf(*rig->bob.database);
  }

  std::unique_ptr<OfflineRig> rig;
  PaymentAnchorRecord anchor;
  std::string folder;
  Snapshot kept;
  std::size_t inputs = 0;
};

World& world() {
  static World* w = new World;
  return *w;
}

struct Sent {
  std::string id;
  std::string sender;
  bool offlineFolder = false;
  std::optional<std::string> beefHex;  // of the payment it holds
};

// The plaintext of a payment: the tests' one with the script's changes.
std::string paymentText(qm::testing::FuzzReader& in, OfflineRig& rig, const World& w, const std::string& sender,
                        std::optional<std::string>& beefHex) {
  const std::string identity = rig.bob.account->publicKey();
  const std::string network = rig.wallet.facade->network();
  static constexpr std::int64_t kEpochs[] = {0, 0, 0, 1, 2147483648, 4294967295};
  const std::int64_t epoch = kEpochs[in.choice(6)];
  const std::string context = PaymentAnchorRegistry::anchorContextHex(identity, epoch, network);
  std::string key = w.anchor.anchorPublicKey;
  std::optional<std::string> namedContext = w.anchor.anchorContextHex;
  switch (in.choice(8)) {
    case 0:
      key = fakeAnchorKey(rig.script->wallets.at("b2"), context).publicKey().toHex();
      namedContext = context;
      break;
    case 1:
      key = crypto::PrivateKey::fromHex(std::string(64, '1')).publicKey().toHex();
      namedContext = context;
      break;
    case 2:
      for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      break;
    case 3: namedContext = std::nullopt; break;
    case 4: namedContext = context; break;
    default: break;
  }
  static constexpr const char* kIds[] = {"p-in", "p-in", "p-2", "p-once"};
  static constexpr std::int64_t kSats[] = {1200, 1200, 1, 0, -5, 9'223'372'036'854'775'807};
  const std::int64_t sats = kSats[in.choice(6)];
  OfflinePaymentMessage m = paymentTo(rig, kIds[in.choice(4)], key, namedContext, sats > 0 ? sats : 1200);
  m.senderPeerId = in.choice(8) == 0 ? std::string(kStranger) : sender;
  m.amountSats = sats;
  Value json = m.toJson();
  // One field changed, or none.
  const std::size_t change = in.choice(12);
  switch (change) {
    case 0: json = json.with("beefHex", Value(in.utf8(40))); break;
    case 1: json = json.with("txid", Value(in.utf8(70))); break;
    case 2: json = json.with("version", Value(std::int64_t{1})); break;
    case 3: json = json.without("version"); break;
    case 4: json = json.without("txid"); break;
    case 5: json = json.with("type42Derivations", Value::list({Value("not a map"), Value::emptyMap()})); break;
    case 6: json = json.with("type42Derivations", Value(in.utf8(10))); break;
    case 7: json = json.with("description", Value(in.utf8(60))); break;
    default: break;
  }
  // The package the tests' payment carries, which no line may show.
  if (change != 0) beefHex = m.beefHex;
  return jsonEncode(json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  if (size > 1 << 13) return 0;
  World& w = world();
  // The worker keeps every message it received: a fresh rig now and then.
  if (++w.inputs % 2048 == 0) w.make();
  OfflineRig& rig = *w.rig;
  Party& bob = rig.bob;
  EventLoop& loop = *rig.wallet.loop;
  qm::testing::FuzzReader in(data, size);

  // ---- Bob as he was after his anchor was published ----
  bob.service->dispose();
  bob.listening.cancel();
  bob.inbox->dispose();
  loop.runUntilIdle();
  // A validation the wallet did not answer (or answered for another
  // transaction) still waits for its time-out: let it end before the rows
  // it would write to are put back.
  rig.pass(ps::OfflinePaymentService::kValidationAnswer + Duration::seconds(1));
  restore(*bob.database, w.kept);
  bob.opened->opened.clear();
  bob.seals->openFailure = nullptr;
  bob.seals->sessionStoreFails = false;
  rig.net->mail.clear();
  rig.net->marked.clear();
  bob.inbox = inbox_services::SFInboxService::create(std::make_shared<LoopbackInboxRelay>(rig.net),
                                                     std::make_shared<FixedDatabases>(bob.database));
  rig.net->inboxes[bob.peerId] = bob.inbox;
  bob.events.clear();
  rig.makeService(bob);
  rig.console.clear();

  // ---- the wallet's and the sealer's script ----
  bool validAnswerQueued = false;
  const bool validateSilent = in.choice(16) == 0;
  {
    std::lock_guard lock(rig.script->mutex);
    rig.script->validations.clear();
    rig.script->validateSilent = validateSilent;
    rig.script->shortBy = in.choice(4) == 0 ? 200 : 0;
    rig.script->issueRefusals.clear();
    if (in.choice(4) == 0) rig.script->issueRefusals.insert(in.choice(2) == 0 ? "b1" : "b2");
    for (std::size_t n = in.choice(3); n > 0; --n) {
      switch (in.choice(4)) {
        case 0: rig.script->validations.push_back({.valid = false, .error = "bad proof"}); break;
        case 1:
          rig.script->validations.push_back({.valid = false, .error = "no header", .awaitingHeader = true});
          break;
        case 2: rig.script->validations.push_back({.valid = false, .error = "Wallet not initialized"}); break;
        default:
          rig.script->validations.push_back({.valid = true});
          validAnswerQueued = true;
          break;
      }
    }
  }
  switch (in.choice(12)) {
    case 0:
      bob.seals->openFailure =
          std::make_exception_ptr(OfflineSessionUnavailable("PeerSessionException(noAnswer): no answer"));
      break;
    case 1: bob.seals->openFailure = std::make_exception_ptr(double_ratchet::InvalidSessionRecordException("bad record")); break;
    case 2: bob.seals->openFailure = std::make_exception_ptr(double_ratchet::InvalidMessageException("bad MAC")); break;
    case 3: bob.seals->openFailure = std::make_exception_ptr(double_ratchet::DuplicateMessageException("seen")); break;
    case 4: bob.seals->sessionStoreFails = true; break;
    default: break;
  }

  // ---- the mail ----
  std::vector<Sent> sent;
  std::vector<std::shared_ptr<const p2p_worker::BellwakeMessageReceivedEvent>> routed;
  static constexpr const char* kMessageIds[] = {"m1", "m2", "m3", "m1"};
  const std::string otherNetwork =
      NetworkFolders::forNetwork(NetworkFolders::kOfflinePayments, rig.wallet.facade->network() == "main" ? "test" : "main");
  for (std::size_t n = 1 + in.choice(4); n > 0; --n) {
    Sent s;
    s.id = kMessageIds[in.choice(4)];
    const std::size_t from = in.choice(8);
    s.sender = from == 0 ? std::string(kStranger) : from == 1 ? bob.peerId : rig.alice.peerId;
    std::optional<std::string> folder = w.folder;
    switch (in.choice(10)) {
      case 0: folder = std::nullopt; break;
      case 1: folder = "wallet/payment-results"; break;
      case 2: folder = otherNetwork; break;
      default: break;
    }
    s.offlineFolder = folder == w.folder;
    crypto::Bytes payload;
    switch (in.choice(8)) {
      case 0: {
        const std::vector<std::uint8_t> raw = in.bytes(300);
        payload.assign(raw.begin(), raw.end());
        break;
      }
      case 1: payload = sealedOf(in.text(300), static_cast<std::uint8_t>(in.byte())); break;
      default:
        payload = sealedOf(paymentText(in, rig, w, s.sender, s.beefHex), static_cast<std::uint8_t>(in.byte()));
        break;
    }
    Value payloadValue(base64Encode(payload));
    bool payloadReads = true;
    switch (in.choice(16)) {
      case 0: payloadValue = Value(payload); break;
      case 1:
        payloadValue = Value("not base64!");
        payloadReads = false;
        break;
      case 2:
        payloadValue = Value(std::int64_t{7});
        payloadReads = false;
        break;
      default: break;
    }
    const std::int64_t priority = static_cast<std::int64_t>(in.choice(8)) - 1;
    if (in.choice(4) == 0 && payloadReads && folder) {
      // Left in the mailbox for the service's pull.
      rig.net->mail.push_back(Mail{s.id, s.sender, bob.peerId, *folder, payload});
    } else {
      routed.push_back(std::make_shared<const p2p_worker::BellwakeMessageReceivedEvent>(
          p2p_worker::BellwakeMessageReceivedKeys{.bellwakeMessageId = s.id,
                                                  .senderPeerId = s.sender,
                                                  .payload = payloadValue,
                                                  .folderPath = folder,
                                                  .priority = priority}));
      if (!payloadReads) s.offlineFolder = false;  // refused before any row
    }
    sent.push_back(std::move(s));
  }
  static constexpr std::int64_t kSeconds[] = {2, 2, 2, 31, 61};
  const std::int64_t seconds = kSeconds[in.choice(5)];
  const bool notRelayMail = in.choice(16) == 0;

  // ---- Bob runs ----
  rig.start(bob);
  std::shared_ptr<p2p_service::P2PInbox> entry = bob.inbox;
  std::set<std::string> stored;
  for (const auto& event : routed) {
    const std::int64_t before = inboxMessages(*bob.database).count();
    Future<bool> storing = entry->processIncomingMessage(event);
    try {
      const bool isNew = loop.runUntilComplete(storing);
      const std::int64_t after = inboxMessages(*bob.database).count();
      QM_FUZZ_CHECK(after == before + (isNew ? 1 : 0));
      // A relay id is stored once.
      QM_FUZZ_CHECK(!isNew || stored.insert(event->bellwakeMessageId).second);
    } catch (const FormatError&) {
      QM_FUZZ_CHECK(!event->payload.isBytes());
      QM_FUZZ_CHECK(inboxMessages(*bob.database).count() == before);
    }
  }
  if (notRelayMail) {
    Future<bool> refusing = entry->processIncomingMessage(std::make_shared<const p2p_worker::BellwakeStatusEvent>(
        p2p_worker::BellwakeStatusKeys{.status = "connected"}));
    try {
      loop.runUntilComplete(refusing);
      QM_FUZZ_CHECK(false && "other mail is refused");
    } catch (const ArgumentError&) {
    }
  }
  rig.pass(Duration::seconds(seconds));

  // ---- what came of it ----
  const std::vector<PaymentReceived> rows = rig.receivedOf(bob);
  std::set<std::string> paymentIds;
  std::size_t imported = 0;
  for (const PaymentReceived& row : rows) {
    QM_FUZZ_CHECK(paymentIds.insert(row.paymentId).second);
    QM_FUZZ_CHECK(row.senderPeerId.has_value());
    // Kept only from a message its sender delivered.
    bool delivered = false;
    for (const Sent& s : sent) delivered = delivered || (s.sender == *row.senderPeerId);
    QM_FUZZ_CHECK(delivered);
    if (row.bellwakeMessageId) {
      bool fromIt = false;
      for (const Sent& s : sent) fromIt = fromIt || (s.id == *row.bellwakeMessageId && s.sender == *row.senderPeerId);
      QM_FUZZ_CHECK(fromIt);
    }
    if (row.imported) ++imported;
  }
  // Each payment is received once, however many messages carry it.
  std::size_t receivedEvents = 0;
  for (const std::string& e : bob.events) receivedEvents += e == "OfflinePaymentStatus.received" ? 1 : 0;
  QM_FUZZ_CHECK(receivedEvents <= imported);
  // An import is the wallet's valid answer: queued, or the real check of a
  // package that pays Bob's wallet.
  if (imported > 0) {
    bool payable = validAnswerQueued;
    for (const Sent& s : sent) payable = payable || s.beefHex.has_value();
    QM_FUZZ_CHECK(payable);
  }
  const std::vector<InboxMessage> inbox = inboxMessages(*bob.database).findAll(inboxMessages(*bob.database).query());
  // Past the wallet's time-out every message has had its answer (a wallet
  // that answers for another transaction is one that does not answer).
  if (seconds > ps::OfflinePaymentService::kValidationAnswer.inSeconds()) {
    for (const InboxMessage& m : inbox) {
      if (m.folderPath == w.folder) QM_FUZZ_CHECK(m.status != InboxMessageStatus::received);
    }
  }
  for (const std::string& line : rig.console.lines()) {
    for (const Sent& s : sent) {
      if (s.beefHex && s.beefHex->size() >= 16) QM_FUZZ_CHECK(line.find(*s.beefHex) == std::string::npos);
    }
  }
  return 0;
}
