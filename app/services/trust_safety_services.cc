/*
 * Sends a user's content reports to Trust & Safety over the relay, brings its notices back, and
 * keeps the block list, with the rows in the open identity's database. A report is sealed, stored
 * in the outbox and tried at once, and flush() retries the waiting ones; a notice comes in through
 * the inbox, is opened, stored, and then acknowledged. The services share one DbProvider, whose
 * open identity can change while a coroutine is suspended. Code that fills an in-memory list
 * therefore notes the identity's name or database first and compares again before it touches the
 * list. The outbox's retries and the reading of notices begin with start(), the block list's
 * entries with load().
 */
#include "app/services/trust_safety_services.h"

#include <algorithm>
#include <utility>

#include "app/models/db_provider.h"
#include "app/models/text_trim.h"
#include "app/services/p2p_coordinator_service.h"
#include "platform/crypto/random.h"
#include "platform/crypto/utf8.h"
#include "platform/db/database.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/value/base64.h"
#include "runtime/db_write_scope.h"

namespace qm::app {

namespace {

Logger& outboxLog() { return Logger::get("ReportOutbox"); }
Logger& reportsLog() { return Logger::get("ContentReports"); }
Logger& noticesLog() { return Logger::get("TrustSafetyNotices"); }
Logger& blockLog() { return Logger::get("BlockList"); }

std::string errorTextOf(const std::exception_ptr& e) { return errorText(e); }

// The first `max` code points of a text (the whole text when shorter).
std::string firstCodePoints(const std::string& text, std::size_t max) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so a byte that fails this mask begins a new
  // code point. With max 2, the bytes 61 C3 A9 62 count 61 and C3, skip A9, and cut before 62:
  // three bytes come back and no sequence is split.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Tested before counting, so a text of exactly `max` code points runs to the end and comes
      // back whole.
      if (count == max) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

// The outbox ranks reports 6 (child safety) and 4 (every other reason); the
// relay's scale stops at 3 (urgent) and refuses anything above it, so those
// go as urgent and high, keeping child safety first. A priority within the
// relay's scale goes as it is.
std::int64_t relayPriorityOf(std::int64_t priority) {
  // 6 becomes 3, 5 and 4 become 2, and a negative value becomes 0.
  if (priority >= 6) return 3;
  if (priority >= 4) return 2;
  return std::clamp<std::int64_t>(priority, 0, 3);
}

// Ties the relay interface to the coordinator and shares its ownership. The priority is mapped
// here, at the last step, so the outbox's row keeps its own 6 or 4.
class CoordinatorRelay final : public TrustSafetyRelay {
 public:
  explicit CoordinatorRelay(std::shared_ptr<p2p_service::TollamereP2PCoordinator> c) : coordinator_(std::move(c)) {}
  Future<bool> send(std::string folder, Bytes payload, std::int64_t priority, std::string recipient) override {
    return coordinator_->bellwakeSendMessage(std::move(folder), std::move(payload), relayPriorityOf(priority),
                                             std::move(recipient));
  }
  Future<void> retrieve(std::string folder) override {
    return coordinator_->bellwakeRetrieveMessages(std::move(folder));
  }

 private:
  std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator_;
};

}  // namespace

std::shared_ptr<TrustSafetyRelay> coordinatorTrustSafetyRelay(
    std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator) {
  return std::make_shared<CoordinatorRelay>(std::move(coordinator));
}

// ---- stageOf ----

MyReportStage stageOf(const ReportMail& report, const std::vector<TrustSafetyNotice>& notices) {
  // The latest verdict wins over an ack whatever order they stand in: declined at 10, actioned at
  // 20 and ack at 30 give actioned. With equal times the earlier one in the list stays. The report
  // ids are not compared here, so the caller must pass the notices of this report alone, as
  // forReport() gives them.
  const TrustSafetyNotice* final = nullptr;
  bool ack = false;
  for (const TrustSafetyNotice& n : notices) {
    if (n.type == "actioned" || n.type == "declined") {
      if (final == nullptr || n.createdAt.microsecondsSinceEpoch() > final->createdAt.microsecondsSinceEpoch()) {
        final = &n;
      }
    } else if (n.type == "ack") {
      ack = true;
    }
  }
  if (final != nullptr) return final->type == "actioned" ? MyReportStage::actioned : MyReportStage::noBreach;
  if (ack) return MyReportStage::received;
  // A notice of some other type still shows that the report arrived, so it counts as delivered
  // even when the row has no sentAt, as when the successful try could not be noted.
  if (report.sentAt || !notices.empty()) return MyReportStage::delivered;
  return MyReportStage::waiting;
}

// ---- the block list ----

std::shared_ptr<IdentityBlockList> IdentityBlockList::create(std::shared_ptr<DbProvider> databases) {
  std::shared_ptr<IdentityBlockList> list(new IdentityBlockList(std::move(databases)));
  std::weak_ptr<IdentityBlockList> weak = list;
  // The weak pointer needs a shared owner, so the listener is added here and not in the
  // constructor. It also keeps the provider from holding the list alive. Nothing is read yet: the
  // caller runs load() for the first fill.
  list->providerListener_ = list->databases_->addListener([weak] {
    if (auto self = weak.lock()) self->onProviderChanged();
  });
  return list;
}

IdentityBlockList::IdentityBlockList(std::shared_ptr<DbProvider> databases) : databases_(std::move(databases)) {}

IdentityBlockList::~IdentityBlockList() { dispose(); }

void IdentityBlockList::dispose() {
  // The destructor calls this again after an explicit dispose(), so the second call must do
  // nothing.
  if (disposed_) return;
  disposed_ = true;
  databases_->removeListener(providerListener_);
}

// Replaces the whole list with the open identity's rows. With no identity open it leaves the list
// as it is; onProviderChanged() has cleared it by then if the identity went away.
Future<void> IdentityBlockList::load() {
  auto self = shared_from_this();
  const std::optional<std::string> name = databases_->identityDbName();
  if (!name) co_return;
  const std::shared_ptr<db::Database> database = databases_->identity();
  auto rows = blockedEntrys(*database);
  std::vector<BlockedEntry> read = rows.findAll(rows.query());
  // A switch while reading: this identity's rows are not ours to show.
  if (databases_->identityDbName() != name) co_return;
  entries_.clear();
  order_.clear();
  std::size_t people = 0;
  for (BlockedEntry& e : read) {
    if (e.kind == BlockedKind::person) ++people;
    // `order_` takes a key once, while a later row with the same key replaces the earlier entry.
    // The two containers must hold the same keys, since the readers below look up each key of
    // `order_` with at().
    if (!entries_.count(e.key)) order_.push_back(e.key);
    std::string key = e.key;
    entries_[key] = std::move(e);
  }
  // Remembered so that onProviderChanged() can tell a real switch from a change that leaves the
  // same identity open.
  loadedFrom_ = name;
  blockLog().info("Block list: " + std::to_string(people) + " people, " + std::to_string(entries_.size() - people) +
                  " hidden items");
  notifyListeners();
}

// Clears and notifies before loading, so the former identity's blocks are gone from view at once.
// When no identity is open, `loadedFrom_` stays empty, and further changes with none open return
// at the first test.
void IdentityBlockList::onProviderChanged() {
  if (disposed_ || databases_->identityDbName() == loadedFrom_) return;
  entries_.clear();
  order_.clear();
  loadedFrom_.reset();
  notifyListeners();
  unawaited(load());
}

bool IdentityBlockList::isBlocked(std::string_view peerId) const {
  // An empty id stands for no person, so the map is not even asked.
  if (peerId.empty()) return false;
  return entries_.count(BlockedEntry::keyOf(BlockedKind::person, peerId)) != 0;
}

bool IdentityBlockList::isHidden(BlockedKind kind, std::string_view id) const {
  return entries_.count(BlockedEntry::keyOf(kind, id)) != 0;
}

// Gives the ids in the order of `order_`, unlike blockedPeople(), which sorts by time.
std::vector<std::string> IdentityBlockList::blockedPeerIds() const {
  std::vector<std::string> out;
  for (const std::string& key : order_) {
    const BlockedEntry& e = entries_.at(key);
    if (e.kind == BlockedKind::person) out.push_back(e.target);
  }
  return out;
}

Future<void> IdentityBlockList::block(std::string peerId, std::optional<std::string> name) {
  // A blocked person is their own author. The copy is made first because peerId is moved away in
  // the call.
  std::string author = peerId;
  return put(BlockedKind::person, std::move(peerId), std::move(author), std::move(name));
}

// Writes the database first and the in-memory list after it, so a listener never hears of a block
// that was not stored.
Future<void> IdentityBlockList::put(BlockedKind kind, std::string target, std::optional<std::string> authorPeerId,
                                    std::optional<std::string> name) {
  auto self = shared_from_this();
  BlockedEntry entry;
  // The key is built before `target` is moved into the entry.
  entry.key = BlockedEntry::keyOf(kind, target);
  entry.kind = kind;
  entry.target = std::move(target);
  entry.authorPeerId = std::move(authorPeerId);
  entry.name = std::move(name);
  entry.at = loopNow();
  // The provider's state error when no identity database is open.
  const std::shared_ptr<db::Database> database = databases_->identity();
  // Delete and put share one transaction, so blocking the same target again replaces its row, and
  // a failure between the two does not lose the old one. The lambda works on a copy, as `entry`
  // itself goes into the list later.
  Future<void> writing = database->writeTxn([database, stored = entry]() mutable -> Future<void> {
    BlockedEntryByIndex::deleteByKey(*database, stored.key);
    blockedEntrys(*database).put(stored);
    return makeReadyFuture();
  });
  // A failed write throws here, before the list changes.
  co_await writing;
  // Written to an identity that is no longer open: not this list's entry.
  if (databases_->identityDbName() != database->name()) co_return;
  // Blocking again keeps the key's place in `order_` but takes the new name and time.
  if (!entries_.count(entry.key)) order_.push_back(entry.key);
  // Copied because the log line below still needs the key after the entry is moved.
  const std::string key = entry.key;
  entries_[key] = std::move(entry);
  blockLog().info("Blocked " + key);
  notifyListeners();
  co_return;
}

// Lifts the block on a person and leaves hidden items by the same author alone, since those have
// keys of their own. For a person who is not blocked the erasures find nothing, but listeners are
// still told.
Future<void> IdentityBlockList::remove(std::string peerId) {
  auto self = shared_from_this();
  const std::string key = BlockedEntry::keyOf(BlockedKind::person, peerId);
  const std::shared_ptr<db::Database> database = databases_->identity();
  Future<void> deleting = database->writeTxn([database, key]() -> Future<void> {
    BlockedEntryByIndex::deleteByKey(*database, key);
    return makeReadyFuture();
  });
  co_await deleting;
  if (databases_->identityDbName() != database->name()) co_return;
  entries_.erase(key);
  order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
  blockLog().info("Unblocked " + key);
  notifyListeners();
  co_return;
}

std::vector<BlockedEntry> IdentityBlockList::blockedPeople() const {
  std::vector<BlockedEntry> out;
  for (const std::string& key : order_) {
    const BlockedEntry& e = entries_.at(key);
    if (e.kind == BlockedKind::person) out.push_back(e);
  }
  // Newest block first; entries with the same time keep their order from `order_`.
  std::stable_sort(out.begin(), out.end(), [](const BlockedEntry& a, const BlockedEntry& b) {
    return a.at.microsecondsSinceEpoch() > b.at.microsecondsSinceEpoch();
  });
  return out;
}

// ---- the report outbox ----

std::shared_ptr<IdentityReportOutbox> IdentityReportOutbox::create(std::function<bool()> maySend,
                                                                   std::shared_ptr<DbProvider> databases,
                                                                   BroadcastStream<RelayUpTick> started,
                                                                   std::shared_ptr<TrustSafetyRelay> relay,
                                                                   std::string trustSafetyPeerId) {
  // Only builds the outbox. put() works without start(), but the retries on ticks, provider
  // changes and the timer need it.
  return std::shared_ptr<IdentityReportOutbox>(new IdentityReportOutbox(
      std::move(maySend), std::move(databases), std::move(started), std::move(relay), std::move(trustSafetyPeerId)));
}

IdentityReportOutbox::IdentityReportOutbox(std::function<bool()> maySend, std::shared_ptr<DbProvider> databases,
                                           BroadcastStream<RelayUpTick> started,
                                           std::shared_ptr<TrustSafetyRelay> relay, std::string trustSafetyPeerId)
    : databases_(std::move(databases)),
      relay_(std::move(relay)),
      trustSafetyPeerId_(std::move(trustSafetyPeerId)),
      maySend_(std::move(maySend)),
      started_(std::move(started)) {}

IdentityReportOutbox::~IdentityReportOutbox() { dispose(); }

void IdentityReportOutbox::start() {
  // `subscription_` doubles as the mark that start() has run, so a second call adds no second
  // listener or timer.
  if (disposed_ || subscription_) return;
  std::weak_ptr<IdentityReportOutbox> weak = shared_from_this();
  // reports() reads whichever database is open, so a switch changes its answer without any write.
  // The newly opened identity may also have reports waiting.
  providerListener_ = databases_->addListener([weak] {
    if (auto self = weak.lock()) {
      self->notifyListeners();
      unawaited(self->flush());
    }
  });
  subscription_.emplace(started_.listen([weak](const RelayUpTick&) {
    if (auto self = weak.lock()) unawaited(self->flush());
  }));
  // Covers failures that no tick or switch follows. A timer that fires during a run is harmless,
  // as flush() merges the calls.
  timer_ = Timer::periodic(Duration::seconds(kRetrySeconds), [weak] {
    if (auto self = weak.lock()) unawaited(self->flush());
  });
  unawaited(flush());
}

void IdentityReportOutbox::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // start() may not have run, in which case no listener was added and the id is still 0.
  if (providerListener_ != 0) databases_->removeListener(providerListener_);
  if (subscription_) subscription_->cancel();
  timer_.cancel();
}

bool IdentityReportOutbox::maySendNow() const {
  // Without a Trust & Safety peer id there is nobody to send to, whatever
  // the readiness check says.
  return !trustSafetyPeerId_.empty() && maySend_();
}

// Null means there is nowhere to keep a report: no identity, a closed database, or a StateError
// from the provider. Other errors pass through to the caller.
std::shared_ptr<db::Database> IdentityReportOutbox::openDatabase() const {
  if (!databases_->identityDbName()) return nullptr;
  try {
    std::shared_ptr<db::Database> database = databases_->identity();
    return database->isOpen() ? database : nullptr;
  } catch (const StateError&) {
    return nullptr;
  }
}

std::vector<ReportMail> IdentityReportOutbox::reports() const {
  const std::shared_ptr<db::Database> database = openDatabase();
  if (!database) return {};
  return ReportMailQuery::newestFirst(*database);
}

// Stores the report, then tries it once. The answer is sent when the relay took it, even if it
// could not be stored; saved when it is only stored; failed when neither worked. For example, a
// stored report with P2P down gives saved, and an unstored one in the same state gives failed.
Future<ReportMailState> IdentityReportOutbox::put(ReportMail mail) {
  auto self = shared_from_this();
  const std::string id = mail.reportId;
  // Marked before the first co_await: the row becomes visible to pass() once it is stored, and a
  // flush running at that moment would otherwise send it a second time.
  inFlight_.insert(id);
  ReportMailState state = ReportMailState::failed;
  std::exception_ptr passing;
  try {
    std::shared_ptr<db::Database> database = openDatabase();
    bool kept = false;
    if (!database) {
      outboxLog().warning("Report " + id + ": no identity database to keep it in");
    } else {
      try {
        Future<ReportMail> storing = ReportMailRows::store(database, mail);
        // The row that store() gives back replaces the local one, and tryOnce() goes on with it.
        mail = co_await storing;
        kept = true;
        notifyListeners();
      } catch (...) {
        // Not being able to keep it does not end the attempt: the report may still go out
        // directly.
        outboxLog().warning("Report " + id + " could not be kept to send later", errorTextOf(std::current_exception()),
                            currentStackTrace());
      }
    }
    bool sent = false;
    if (maySendNow()) {
      // Without a stored row the outcome is not written either, so a report answered as failed
      // does not turn up in the outbox later. `mail` lives in this coroutine's frame, which
      // outlasts the awaited call that points to it.
      Future<bool> trying = tryOnce(&mail, kept ? database : nullptr);
      sent = co_await trying;
    } else {
      outboxLog().info("Report " + id + " kept until P2P is up");
    }
    state = sent ? ReportMailState::sent : kept ? ReportMailState::saved : ReportMailState::failed;
  } catch (...) {
    passing = std::current_exception();
  }
  // Cleared on the error path too: an id left behind would make pass() skip this report for as
  // long as the outbox lives.
  inFlight_.erase(id);
  if (passing) std::rethrow_exception(passing);
  co_return state;
}

// Sends one report and notes the outcome in the row. The caller must keep `row` alive until the
// future completes and hold its id in `inFlight_`. A null database means the outcome stays in
// memory.
Future<bool> IdentityReportOutbox::tryOnce(ReportMail* row, std::shared_ptr<db::Database> database) {
  auto self = shared_from_this();
  ReportMail& mail = *row;
  const DateTime startedAt = loopNow();
  // Counted before sending, so a try that throws is counted as well and the log lines below show
  // its number.
  mail.noteAttempt(startedAt);
  std::optional<std::string> error;
  try {
    Future<bool> sending = relay_->send(std::string(kReportsFolder), mail.frame, mail.priority, trustSafetyPeerId_);
    const bool stored = co_await sending;
    // The relay can refuse by answering false or by throwing; both end as an error text and are
    // noted the same way.
    if (!stored) error = "the Bellwake server did not store it";
  } catch (...) {
    error = errorTextOf(std::current_exception());
  }
  const std::string tries = std::to_string(mail.attempts);
  if (!error) {
    mail.noteSent();
    outboxLog().info("Report " + mail.reportId + " reached Trust & Safety (try " + tries + ")");
  } else {
    mail.noteFailure(*error);
    outboxLog().warning("Report " + mail.reportId + " did not reach Trust & Safety (try " + tries + "): " + *error);
  }
  if (database) {
    try {
      Future<ReportMail> storing = ReportMailRows::store(database, mail);
      mail = co_await storing;
      notifyListeners();
    } catch (...) {
      // Failing to note the try does not change the answer, which tells whether the relay stored
      // the report.
      outboxLog().warning("Report " + mail.reportId +
                          ": could not note the try: " + errorTextOf(std::current_exception()));
    }
  }
  co_return !error;
}

Future<void> IdentityReportOutbox::flush() {
  // Calls made during a run share its future and ask for one more pass: three calls during the
  // first pass lead to a single second pass, and their callers wait for that too. A report stored
  // after the current pass read its rows is picked up this way.
  if (running_) {
    again_ = true;
    return *running_;
  }
  running_ = runFlush();
  return *running_;
}

Future<void> IdentityReportOutbox::runFlush() {
  auto self = shared_from_this();
  // Let flush() record this run before the first pass can finish.
  co_await makeReadyFuture();
  do {
    again_ = false;
    try {
      Future<void> one = pass();
      co_await one;
    } catch (...) {
      outboxLog().warning("Sending waiting reports failed", errorTextOf(std::current_exception()), currentStackTrace());
      // An error ends the run even if another pass was asked for; the next tick, timer or switch
      // starts a new one.
      break;
    }
  } while (again_);
  // After a break `again_` may still be set. Resetting `running_` is what lets the next flush()
  // start a run instead of returning this finished one.
  again_ = false;
  running_.reset();
}

// Goes through the waiting rows in the order the query gives them, one send at a time. Nothing
// happens when no database is open or sending is not possible yet.
Future<void> IdentityReportOutbox::pass() {
  auto self = shared_from_this();
  const std::shared_ptr<db::Database> database = openDatabase();
  if (!database || !maySendNow()) co_return;
  std::vector<ReportMail> waiting = ReportMailQuery::waiting(*database);
  if (waiting.empty()) co_return;
  outboxLog().info(std::to_string(waiting.size()) + " report(s) waiting for Trust & Safety");
  for (ReportMail& row : waiting) {
    // put() is storing or sending this one right now and will note its outcome itself.
    if (inFlight_.count(row.reportId)) continue;
    const std::string id = row.reportId;
    inFlight_.insert(id);
    bool ok = false;
    try {
      // Uses the database the rows were read from, so after a switch the outcome still goes back
      // to the identity that made the report.
      Future<bool> trying = tryOnce(&row, database);
      ok = co_await trying;
    } catch (...) {
      inFlight_.erase(id);
      throw;
    }
    inFlight_.erase(id);
    // One failure ends the pass, and the rest wait for the next flush: of three waiting reports,
    // if the second fails, the third is not tried.
    if (!ok) break;
  }
}

// ---- content reports ----

IdentityContentReports::IdentityContentReports(std::function<Future<ReportApp>()> app,
                                               std::shared_ptr<IdentityBlockList> blocks,
                                               std::shared_ptr<IdentityReportOutbox> outbox,
                                               std::function<Future<std::optional<Reporter>>()> reporter,
                                               std::optional<Bytes> trustSafetySealKey)
    : app_(std::move(app)),
      blocks_(std::move(blocks)),
      outbox_(std::move(outbox)),
      reporter_(std::move(reporter)),
      sealKey_(std::move(trustSafetySealKey)) {}

// Seals the report, hands it to the outbox, and hides the reported content once the report is sent
// or saved. ReportNotSent means that it was neither sent nor kept.
Future<ReportDelivery> IdentityContentReports::report(ReportSubject subject, ReportReason reason, std::string note) {
  std::optional<std::string> contentText;
  if (subject.text) {
    // Trimmed before it is cut, so leading blanks do not use up the 2000 code points, and a text
    // of blanks alone counts as no text. The note follows the same rule with 500.
    std::string t = trimmedText(*subject.text);
    if (!t.empty()) contentText = firstCodePoints(t, 2000);
  }
  std::optional<std::string> cutNote;
  if (std::string n = trimmedText(note); !n.empty()) cutNote = firstCodePoints(n, 500);
  const std::string name = trimmedText(subject.name);
  // One id serves the sealed report, the outbox row and the log, so a notice that names it can be
  // matched to the row by forReport().
  const std::string id = crypto::uuidV4();

  // Checked first, so that no identity is asked for its keys when there is nobody to seal to.
  if (!sealKey_) throw ReportNotSent("no Trust & Safety key in this build");
  Future<std::optional<Reporter>> asking = reporter_();
  std::optional<Reporter> reporter = co_await asking;
  if (!reporter) throw ReportNotSent("no identity to sign it with");

  const std::string kind(wallet::enumName(subject.kind));
  const std::string reasonWire(wallet::enumName(reason));
  // One instant serves both the sealed report, in UTC, and the outbox row.
  const DateTime now = loopNow();
  Bytes frame;
  std::optional<std::string> failure;
  try {
    Future<ReportApp> appAsked = app_();
    ReportApp app = co_await appAsked;
    Report r;
    r.reportId = id;
    r.kind = kind;
    r.reason = reasonWire;
    r.reporterPeerId = reporter->peerId();
    r.reporterSealKey = base64Encode(reporter->sealPublicKey);
    r.targetPeerId = subject.peerId;
    if (!name.empty()) r.targetName = firstCodePoints(name, 100);
    r.contentId = subject.contentId;
    r.contentText = contentText;
    r.note = cutNote;
    r.app = std::move(app);
    r.createdAt = now.toUtc();
    Future<Bytes> sealing = sealReport(std::move(r), {}, reporter->signer, *sealKey_);
    frame = co_await sealing;
  } catch (...) {
    const std::exception_ptr e = std::current_exception();
    reportsLog().warning("Report " + id + " could not be sealed to Trust & Safety", errorTextOf(e),
                         currentStackTrace());
    // Whatever went wrong is carried out of the handler as text, so the caller sees a
    // ReportNotSent and not the error of the sealing step.
    failure = errorTextOf(e);
  }
  if (failure) throw ReportNotSent("not sealed: " + *failure);

  // The outbox holds the sealed frame, so each retry sends the same bytes, and the content text
  // and note are in the row only inside that frame. The row takes the whole trimmed name: one of
  // 150 code points is cut to 100 in the report but not here.
  ReportMail row = ReportMail::made(id, std::move(frame), kind, reasonWire, subject.peerId,
                                    name.empty() ? std::nullopt : std::optional<std::string>(name), now);
  Future<ReportMailState> putting = outbox_->put(std::move(row));
  const ReportMailState state = co_await putting;
  // Saved is not a failure: the report is in the outbox and flush() will try it again.
  if (state == ReportMailState::failed) throw ReportNotSent("not stored");
  reportsLog().info("Reported " + kind + " " + subject.contentId.value_or(subject.peerId) + " for " + reasonWire +
                    " (report " + id + ", " + std::string(wallet::enumName(state)) + ")");
  // Reported content is hidden from the reporter, filed as a message whatever its kind. Reporting
  // a person does not block them; that takes a call to block().
  if (subject.kind != BlockedKind::person && subject.contentId) {
    Future<void> hiding = blocks_->put(BlockedKind::message, *subject.contentId, subject.peerId, std::nullopt);
    co_await hiding;
  }
  co_return state == ReportMailState::sent ? ReportDelivery::sent : ReportDelivery::saved;
}

// ---- notices ----

std::shared_ptr<IdentityTrustSafetyNotices> IdentityTrustSafetyNotices::create(
    std::shared_ptr<DbProvider> databases, std::shared_ptr<TrustSafetyInbox> inbox,
    BroadcastStream<RelayUpTick> started, std::shared_ptr<TrustSafetyRelay> relay,
    std::function<Future<std::optional<NoticeRecipient>>()> recipient, std::string trustSafetyPeerId) {
  // Nothing is listened to or read until start().
  return std::shared_ptr<IdentityTrustSafetyNotices>(
      new IdentityTrustSafetyNotices(std::move(databases), std::move(inbox), std::move(started), std::move(relay),
                                     std::move(recipient), std::move(trustSafetyPeerId)));
}

IdentityTrustSafetyNotices::IdentityTrustSafetyNotices(
    std::shared_ptr<DbProvider> databases, std::shared_ptr<TrustSafetyInbox> inbox,
    BroadcastStream<RelayUpTick> started, std::shared_ptr<TrustSafetyRelay> relay,
    std::function<Future<std::optional<NoticeRecipient>>()> recipient, std::string trustSafetyPeerId)
    : databases_(std::move(databases)),
      inbox_(std::move(inbox)),
      recipient_(std::move(recipient)),
      trustSafetyPeerId_(std::move(trustSafetyPeerId)),
      relay_(std::move(relay)),
      started_(std::move(started)) {}

IdentityTrustSafetyNotices::~IdentityTrustSafetyNotices() { dispose(); }

// A handle() already under way holds its own reference and runs on; handleKeptRows() stops before
// its next row.
void IdentityTrustSafetyNotices::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (inboxSubscription_) inboxSubscription_->cancel();
  if (startSubscription_) startSubscription_->cancel();
  if (providerListener_ != 0) databases_->removeListener(providerListener_);
}

Future<void> IdentityTrustSafetyNotices::start() {
  auto self = shared_from_this();
  if (disposed_ || started_flag_) co_return;
  // Set before the first co_await, so a second start() during the loading returns at once.
  started_flag_ = true;
  std::weak_ptr<IdentityTrustSafetyNotices> weak = self;
  // Listening begins before anything is loaded, so a message that arrives meanwhile is not missed.
  // Should it also turn up among the kept rows, `handling_` stops the overlap.
  inboxSubscription_.emplace(inbox_->messages().listen([weak](const InboxMessage& m) {
    if (m.folderPath != std::optional<std::string>(std::string(kTrustSafetyFolder))) return;
    if (auto s = weak.lock()) unawaited(s->handle(m));
  }));
  providerListener_ = databases_->addListener([weak] {
    if (auto s = weak.lock()) s->onProviderChanged();
  });
  startSubscription_.emplace(started_.listen([weak](const RelayUpTick&) {
    if (auto s = weak.lock()) unawaited(s->readFolder());
  }));
  Future<void> loading = loadList();
  co_await loading;
  // Takes up messages that an earlier run received but did not finish.
  Future<void> kept = handleKeptRows();
  co_await kept;
  // Not awaited, so start() does not depend on the relay answering. What the folder holds comes in
  // through the inbox subscription.
  unawaited(readFolder());
}

// Takes one message to its end. A message from someone else, or one that does not open, is
// acknowledged and dropped. With no recipient, or after a switch, its row is left untouched for
// later. A notice that opens is stored and acknowledged, or reported as failed.
Future<void> IdentityTrustSafetyNotices::handle(InboxMessage message) {
  auto self = shared_from_this();
  const std::string id = message.bellwakeMessageId;
  // The live stream and handleKeptRows() can bring the same message at once; the second call
  // leaves it to the first.
  if (!handling_.insert(id).second) co_return;
  const std::string where = "Dropped " + id + " in " + std::string(kTrustSafetyFolder) + ": ";
  try {
    // Only Trust & Safety writes here; anything else is not even opened.
    if (trustSafetyPeerId_.empty() || message.senderPeerId != trustSafetyPeerId_) {
      noticesLog().warning(where + "from " + message.senderPeerId + ", not Trust & Safety");
      // Acknowledged although refused: a row left as received would be taken up again at each
      // start and switch. With no Trust & Safety id set, all messages in the folder end here.
      Future<void> ack = inbox_->acknowledgeMessage(id);
      co_await ack;
      handling_.erase(id);
      co_return;
    }
    // The message is the open identity's: its inbox row lives in that
    // identity's database, and so must the notice.
    const std::optional<std::string> name = databases_->identityDbName();
    Future<std::optional<NoticeRecipient>> asking = recipient_();
    std::optional<NoticeRecipient> recipient = co_await asking;
    if (databases_->identityDbName() != name) {
      // Switched while asking: opening it with this identity's keys or keeping
      // it among this identity's notices would be wrong. Its row stays as it
      // is and is handled when its identity is open again.
      noticesLog().fine("Notice " + id + " left for the identity it came to");
      handling_.erase(id);
      co_return;
    }
    // Not acknowledged, so the row can be handled once there is an identity to open it with.
    if (!recipient) {
      noticesLog().warning("Notice " + id + " not opened: no identity");
      handling_.erase(id);
      co_return;
    }
    std::optional<Notice> notice;
    std::optional<std::string> refusal;
    try {
      notice = openNoticeNow(message.payload, recipient->peerId, recipient->sealKeyPair, trustSafetyPeerId_);
    } catch (const std::exception& e) {
      // Kept as text because C++ does not allow co_await inside a handler, and the acknowledgement
      // below needs one.
      refusal = errorText(e);
    }
    if (refusal) {
      noticesLog().warning(where + "not a notice for us (" + *refusal + ")");
      Future<void> ack = inbox_->acknowledgeMessage(id);
      co_await ack;
      handling_.erase(id);
      co_return;
    }
    std::optional<std::string> failure;
    std::optional<std::string> stack;
    bool fresh = false;
    try {
      // Stored before it is acknowledged: in the other order a failed write would lose the notice,
      // as its message would already be marked as done.
      Future<bool> keeping = keep(*notice);
      fresh = co_await keeping;
      Future<void> ack = inbox_->acknowledgeMessage(id);
      co_await ack;
    } catch (...) {
      // This also catches a failed acknowledgement, when the notice is already stored. A later
      // attempt then finds it there and `fresh` is false.
      failure = errorTextOf(std::current_exception());
      stack = currentStackTrace();
    }
    if (failure) {
      noticesLog().warning("Notice " + notice->noticeId + " could not be kept", failure, stack);
      // handleKeptRows() also asks for rows with the processingFailed status, so such a message
      // gets another try at the next start or switch.
      Future<void> failed = inbox_->reportProcessingFailed(id, *failure);
      co_await failed;
    } else if (fresh) {
      noticesLog().info("Notice " + notice->noticeId + " (" + notice->type + ") from Trust & Safety");
    }
  } catch (...) {
    // The id is released on each way out; one left behind would make later attempts return at the
    // top.
    handling_.erase(id);
    throw;
  }
  handling_.erase(id);
}

Future<bool> IdentityTrustSafetyNotices::keep(const Notice& notice) {
  auto self = shared_from_this();
  // handle() compared the identity just before, with no co_await in between, so this is the
  // database the message came to.
  const std::shared_ptr<db::Database> database = databases_->identity();
  TrustSafetyNotice row;
  row.noticeId = notice.noticeId;
  row.type = notice.type;
  row.reportId = notice.reportId;
  // A notice need not have a subject; the row's subject fields then stay unset.
  if (notice.subject) {
    row.subjectKind = notice.subject->kind;
    row.subjectContentId = notice.subject->contentId;
    row.subjectTargetName = notice.subject->targetName;
  }
  row.actions = notice.actions;
  row.policyUrl = notice.policyUrl;
  row.title = notice.title;
  row.body = notice.body;
  row.createdAt = notice.createdAt;
  Future<bool> keeping = TrustSafetyNoticeRows::keep(database, std::move(row), loopNow());
  const bool fresh = co_await keeping;
  // The list is read anew only when a row was added, and loadList() tells the listeners. A
  // repeated notice causes neither.
  if (fresh) {
    Future<void> loading = loadList();
    co_await loading;
  }
  co_return fresh;
}

// Replaces the list with the open identity's stored notices. With no identity open it changes
// nothing and notifies nobody.
Future<void> IdentityTrustSafetyNotices::loadList() {
  auto self = shared_from_this();
  const std::optional<std::string> name = databases_->identityDbName();
  if (!name) co_return;
  std::vector<TrustSafetyNotice> read = TrustSafetyNoticeRows::load(*databases_->identity());
  if (databases_->identityDbName() != name) co_return;
  notices_ = std::move(read);
  loadedFrom_ = name;
  notifyListeners();
}

Future<void> IdentityTrustSafetyNotices::handleKeptRows() {
  auto self = shared_from_this();
  const std::optional<std::string> name = databases_->identityDbName();
  if (!name) co_return;
  const std::shared_ptr<db::Database> database = databases_->identity();
  auto rows = inboxMessages(*database);
  auto query = rows.query();
  // Received rows were never finished and processingFailed rows did not succeed; acknowledged ones
  // are left out.
  query.filter(inboxFolderPathEqualTo(std::string(kTrustSafetyFolder)))
      .filter(inboxStatusEither(InboxMessageStatus::received, InboxMessageStatus::processingFailed));
  std::vector<InboxMessage> kept = rows.findAll(query);
  for (InboxMessage& m : kept) {
    // The rest belong to an identity no longer open: its next opening
    // handles them.
    if (disposed_ || databases_->identityDbName() != name) co_return;
    // One at a time, so the identity is compared again before each row.
    Future<void> one = handle(std::move(m));
    co_await one;
  }
}

// Asks the relay for the folder; the messages themselves arrive through the inbox stream. An error
// is only logged, since callers may not await this, and the next tick, start or switch reads
// again.
Future<void> IdentityTrustSafetyNotices::readFolder() {
  auto self = shared_from_this();
  try {
    Future<void> reading = relay_->retrieve(std::string(kTrustSafetyFolder));
    co_await reading;
  } catch (...) {
    noticesLog().fine("Reading " + std::string(kTrustSafetyFolder) + ": " + errorTextOf(std::current_exception()));
  }
}

void IdentityTrustSafetyNotices::onProviderChanged() {
  if (disposed_ || databases_->identityDbName() == loadedFrom_) return;
  unawaited(onSwitch());
}

// Empties the list and tells listeners before the first co_await, so one identity's notices are
// not shown under another. Then it takes the same steps as start(): the stored notices, the
// unfinished messages, the relay's folder.
Future<void> IdentityTrustSafetyNotices::onSwitch() {
  auto self = shared_from_this();
  notices_.clear();
  loadedFrom_.reset();
  notifyListeners();
  Future<void> loading = loadList();
  co_await loading;
  Future<void> kept = handleKeptRows();
  co_await kept;
  Future<void> reading = readFolder();
  co_await reading;
}

// A notice that names no report matches nothing here. The result is in list order and is what
// stageOf() expects.
std::vector<TrustSafetyNotice> IdentityTrustSafetyNotices::forReport(std::string_view reportId) const {
  std::vector<TrustSafetyNotice> out;
  for (const TrustSafetyNotice& n : notices_) {
    if (n.reportId && *n.reportId == reportId) out.push_back(n);
  }
  return out;
}

Future<void> IdentityTrustSafetyNotices::markAllRead() {
  auto self = shared_from_this();
  if (!databases_->identityDbName()) co_return;
  // With everything read already, neither the database nor the listeners are troubled.
  const bool anyUnread = std::any_of(notices_.begin(), notices_.end(), [](const auto& n) { return !n.readAt; });
  if (!anyUnread) co_return;
  const std::optional<std::string> name = databases_->identityDbName();
  Future<std::vector<TrustSafetyNotice>> marking =
      TrustSafetyNoticeRows::markAllRead(databases_->identity(), notices_, loopNow());
  std::vector<TrustSafetyNotice> after = co_await marking;
  // After a switch the marked rows belong to the former identity; they are stored there, but must
  // not replace the list now shown.
  if (databases_->identityDbName() != name) co_return;
  notices_ = std::move(after);
  notifyListeners();
}

}  // namespace qm::app
