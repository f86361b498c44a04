// The coordinator service's relay mailbox and message operations.

#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/models/worker_answer.h"
#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/services/p2p_coordinator_service.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"

namespace qm::app::p2p_service {

namespace bw = p2p_worker;

namespace {

// Console output of these operations goes through here so that it carries one prefix. The tests
// compare whole lines, prefix included.
void relayLine(const std::string& text) { consoleLine("[P2PCoordinator] " + text); }

// Returned rather than thrown, so each caller's own throw shows where its path ends. Its text
// reaches the caller as "Bad state: P2P system not started".
StateError notStarted() { return StateError("P2P system not started"); }

}  // namespace

// Gives true for one outcome only: a status event whose status is "sent". Another status, an
// answer of another class, a timeout or an error gives false and a console line. Only a
// coordinator that is not started makes the Future fail.
Future<bool> TollamereP2PCoordinator::bellwakeSendMessage(std::string folderPath, crypto::Bytes payload,
                                                         std::int64_t priority, std::string recipientPeerId,
                                                         bool persistent) {
  // The coroutine's frame holds this pointer while it is suspended. Without it the coordinator
  // could be destroyed during the co_await if the caller let go of it, and the code after the wait
  // would use a dead object.
  auto self = shared_from_this();
  // The throw happens inside a coroutine, so it fails the returned Future and does not leave the
  // call itself. Callers see it when they wait.
  if (!operationsStarted()) throw notStarted();
  // Must come before the command is built, which moves recipientPeerId away.
  relayLine("📤 Bellwake send to " + recipientPeerId + " (persistent: " + (persistent ? "true" : "false") + ")");
  // The payload travels as base64 text inside a Value, not as raw bytes: {1, 2, 3} goes out as
  // "AQID".
  auto command = std::make_shared<const bw::BellwakeSendMessageCommand>(
      bw::BellwakeSendMessageKeys{.recipientPeerId = std::move(recipientPeerId),
                                  .payload = Value(base64Encode(payload)),
                                  .folderPath = std::move(folderPath),
                                  .priority = priority,
                                  .persistent = persistent});
  // A worker that stays silent ends the wait below with an exception once kRelayAnswerTimeout has
  // passed, so silence takes the same path as an error.
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    // The cast gives null for an answer of another class. The status must therefore be tested
    // before use, and the line below says "unknown" both for that case and for a status event
    // without a message.
    auto status = std::dynamic_pointer_cast<const bw::BellwakeStatusEvent>(answer);
    if (status && status->status == "sent") co_return true;
    relayLine("❌ Bellwake send failed: " + (status ? status->message.value_or("unknown") : std::string("unknown")));
    co_return false;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  relayLine("⏱️  Bellwake send timed out or errored: " + failure);
  co_return false;
}

// Completes once the command is handed over and does not wait for an answer. A completed Future
// therefore says nothing about whether messages were found.
Future<void> TollamereP2PCoordinator::bellwakeRetrieveMessages(std::string folderPath) {
  auto self = shared_from_this();
  if (!operationsStarted()) {
    relayLine("❌ Cannot retrieve - P2P not started");
    throw notStarted();
  }
  sendCommand(std::make_shared<const bw::BellwakeRetrieveMessagesCommand>(
      bw::BellwakeRetrieveMessagesKeys{.folderPath = std::move(folderPath)}));
  co_return;
}

// Like bellwakeRetrieveMessages, but it names a peer and sends the command under the caller's
// messageId. An answer that repeats that id can then be tied to this request.
Future<void> TollamereP2PCoordinator::bellwakeRetrieveMessagesFromPeer(std::string folderPath, std::string messageId,
                                                                      std::string targetPeerId) {
  auto self = shared_from_this();
  if (!operationsStarted()) {
    relayLine(std::string("❌ P2P system not started! _isStarted=") + (isStarted_ ? "true" : "false") +
              ", _bridgeActorRef=" + (bridge_ ? "present" : "null"));
    throw notStarted();
  }
  // Here the command also carries a limit and a starting sequence of 1; the retrieve without a
  // peer leaves both unset.
  sendCommand(std::make_shared<const bw::BellwakeRetrieveMessagesCommand>(
      bw::BellwakeRetrieveMessagesKeys{.folderPath = std::move(folderPath),
                                       .maxMessages = kPeerRetrieveLimit,
                                       .targetPeerId = std::move(targetPeerId),
                                       .fromSequence = 1},
      std::move(messageId)));
  co_return;
}

// Before the start this gives false instead of failing, unlike the send and the mailbox
// operations. The caller cannot tell that from a refusal except by the console line.
Future<bool> TollamereP2PCoordinator::bellwakeMarkDelivered(std::string folderPath,
                                                           std::vector<std::string> bellwakeMessageIds) {
  auto self = shared_from_this();
  if (!operationsStarted()) {
    relayLine("⚠️ Cannot mark delivered - P2P not started");
    co_return false;
  }
  // The count is taken before the ids are moved into the command.
  relayLine("✔️ Marking " + std::to_string(bellwakeMessageIds.size()) + " messages delivered");
  auto command = std::make_shared<const bw::BellwakeMarkDeliveredCommand>(bw::BellwakeMarkDeliveredKeys{
      .bellwakeMessageIds = std::move(bellwakeMessageIds), .folderPath = std::move(folderPath)});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "Mark delivered timed out");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const bw::BellwakeMarkDeliveredResponse>(answer);
    // refused is empty in two cases: the relay accepted, or the answer was of another class. That
    // is why success below needs both a response and no refusal, and why the log line can name an
    // unexpected answer.
    const std::optional<WorkerRefusal> refused =
        response ? refusalOf(*response, {.emptyIsUnnamed = false}) : std::nullopt;
    if (response && !refused) co_return true;
    relayLine("❌ Mark delivered refused: " + (refused ? refused->message() : std::string("unexpected answer")));
    co_return false;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  relayLine("❌ Error marking delivered: " + failure);
  co_return false;
}

// Sends without waiting and reports nothing back. An empty list or a coordinator that is not
// started ends the call silently, so no command goes out for nothing to delete.
void TollamereP2PCoordinator::bellwakeDeleteMessages(std::vector<std::string> bellwakeMessageIds) {
  if (!operationsStarted() || bellwakeMessageIds.empty()) return;
  sendCommand(std::make_shared<const bw::BellwakeDeleteMessagesCommand>(
      bw::BellwakeDeleteMessagesKeys{.bellwakeMessageIds = std::move(bellwakeMessageIds)}));
}

// Gives the number of messages removed. 0 covers nothing removed, a refusal, an unexpected answer,
// a timeout and a coordinator that is not started, so it must not be read as proof that the relay
// was asked.
Future<std::int64_t> TollamereP2PCoordinator::bellwakeExpunge() {
  auto self = shared_from_this();
  if (!operationsStarted()) {
    relayLine("⚠️ Cannot expunge - P2P not started");
    co_return 0;
  }
  auto command = std::make_shared<const bw::BellwakeExpungeCommand>(bw::BellwakeExpungeKeys{});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "Expunge timed out");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const bw::BellwakeExpungeResponse>(answer);
    // The count is read only from an accepted response: one with success false and deletedCount 4
    // still gives 0.
    if (response && !refusalOf(*response)) {
      relayLine("🧹 Expunged " + std::to_string(response->deletedCount) + " messages");
      co_return response->deletedCount;
    }
    co_return 0;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  relayLine("❌ Error expunging messages: " + failure);
  co_return 0;
}

// Hands the relay's response on unjudged: a refusal, say success false with status 404, arrives as
// an object the caller must inspect. Null means there was no usable response: not started, an
// answer of another class, a timeout or an error.
Future<std::shared_ptr<const bw::BellwakeClaimMessageResponse>> TollamereP2PCoordinator::bellwakeClaimFromPeer(
    std::string folderPath, std::string targetPeerId) {
  auto self = shared_from_this();
  if (!operationsStarted()) co_return nullptr;
  auto command = std::make_shared<const bw::BellwakeClaimMessageCommand>(
      bw::BellwakeClaimMessageKeys{.targetPeerId = std::move(targetPeerId), .folderPath = std::move(folderPath)});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    co_return std::dynamic_pointer_cast<const bw::BellwakeClaimMessageResponse>(answer);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  relayLine("Claim from peer failed: " + failure);
  co_return nullptr;
}

// Unset retention limits are passed on as unset, with no default put in here. A refusal gives
// false without a console line; a timeout or error gives false with one.
Future<bool> TollamereP2PCoordinator::createBellwakeMailbox(std::string folderPath, std::string mailboxType,
                                                           std::optional<std::int64_t> retentionDays,
                                                           std::optional<std::int64_t> retentionCount) {
  auto self = shared_from_this();
  if (!operationsStarted()) throw notStarted();
  auto command = std::make_shared<const bw::BellwakeCreateMailboxCommand>(
      bw::BellwakeMailboxLimitsKeys{.folderPath = std::move(folderPath),
                                    .mailboxType = std::move(mailboxType),
                                    .retentionDays = retentionDays,
                                    .retentionCount = retentionCount});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "Mailbox creation timed out");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const bw::BellwakeMailboxCreatedResponse>(answer);
    // The order matters: the response is tested first because refusalOf takes the object itself,
    // and the pointer is null for an answer of another class.
    co_return response && !refusalOf(*response);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  relayLine("❌ Error creating mailbox: " + failure);
  co_return false;
}

// A mailbox is addressed by folder and type together, so the caller must know the current type to
// delete it.
Future<bool> TollamereP2PCoordinator::deleteBellwakeMailbox(std::string folderPath, std::string mailboxType) {
  auto self = shared_from_this();
  if (!operationsStarted()) throw notStarted();
  auto command = std::make_shared<const bw::BellwakeDeleteMailboxCommand>(
      bw::BellwakeMailboxAddressKeys{.folderPath = std::move(folderPath), .mailboxType = std::move(mailboxType)});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "Delete mailbox timed out");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const bw::BellwakeMailboxDeletedResponse>(answer);
    co_return response && !refusalOf(*response);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  relayLine("❌ Error deleting mailbox: " + failure);
  co_return false;
}

// Asks for the count, deletes, then creates under the new type, and tries the old type again if
// that create fails. That is up to four relay commands in sequence, each with its own timeout.
// False does not mean the mailbox is untouched; the last console line tells how it ended.
Future<bool> TollamereP2PCoordinator::changeBellwakeMailboxType(std::string currentType, std::string folderPath,
                                                               std::string newType) {
  auto self = shared_from_this();
  if (!operationsStarted()) throw notStarted();
  relayLine("🔄 Changing mailbox " + folderPath + " from " + currentType + " to " + newType);
  // The change deletes the mailbox: one that holds messages would lose them.
  const std::optional<ValueMap> info = co_await getBellwakeMailboxInfo(folderPath, currentType);
  // Messages that could not be counted may be there: not known is not none.
  if (!info) {
    relayLine("❌ Not changing mailbox " + folderPath + ": its messages could not be counted");
    co_return false;
  }
  const Value* count = info->find("messageCount");
  if (count != nullptr && count->isInt() && count->asInt() > 0) {
    relayLine("❌ Not changing mailbox " + folderPath + ": it holds " + std::to_string(count->asInt()) + " messages");
    co_return false;
  }
  // The names are copied into each call, not moved, because the create, the restore and the
  // console lines still need them. From a successful delete until a create succeeds there is no
  // mailbox at all.
  const bool deleted = co_await deleteBellwakeMailbox(folderPath, currentType);
  if (!deleted) {
    relayLine("❌ Failed to delete " + currentType + " mailbox");
    co_return false;
  }
  const bool created = co_await createBellwakeMailbox(folderPath, newType);
  if (created) {
    relayLine("✅ Mailbox type changed to " + newType);
    co_return true;
  }
  relayLine("❌ Failed to recreate mailbox as " + newType);
  // Even when the old type is restored the result stays false, since the change asked for did not
  // happen.
  const bool restored = co_await createBellwakeMailbox(folderPath, currentType);
  relayLine(restored ? "❌ Mailbox " + folderPath + " is " + currentType + " again"
                     : "❌ Mailbox " + folderPath + " could not be created again as " + currentType);
  co_return false;
}

// A refusal, an unexpected answer or a timeout fails the Future instead of yielding a fallback
// value as the other operations do.
Future<std::vector<ValueMap>> TollamereP2PCoordinator::listBellwakeMailboxes() {
  auto self = shared_from_this();
  if (!operationsStarted()) throw notStarted();
  auto command = std::make_shared<const bw::BellwakeListMailboxesCommand>();
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "List mailboxes timed out");
  // Keeps the exception itself, not just its text, so that the caller gets the original type after
  // the line is logged.
  std::exception_ptr failure;
  try {
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const bw::BellwakeMailboxListResponse>(answer);
    if (!response) throw StateError("The relay gave an unexpected answer to the mailbox list");
    // accepted throws on a refusal, with the context in front of the relay's reason. That lands in
    // the same handler as the unexpected answer and the timeout.
    co_return accepted(*response, {.context = "The relay did not list the mailboxes"}).mailboxes;
  } catch (...) {
    failure = std::current_exception();
  }
  // A list that could not be read is no empty list.
  relayLine("❌ Error listing mailboxes: " + errorText(failure));
  std::rethrow_exception(failure);
}

// An empty result means the mailbox could not be read, and changeBellwakeMailboxType stops on it
// before deleting anything.
Future<std::optional<ValueMap>> TollamereP2PCoordinator::getBellwakeMailboxInfo(std::string folderPath,
                                                                               std::string mailboxType) {
  auto self = shared_from_this();
  if (!operationsStarted()) throw notStarted();
  auto command = std::make_shared<const bw::BellwakeGetMailboxInfoCommand>(
      bw::BellwakeMailboxAddressKeys{.folderPath = std::move(folderPath), .mailboxType = std::move(mailboxType)});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kRelayAnswerTimeout, "Get mailbox info timed out");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const bw::BellwakeMailboxInfoResponse>(answer);
    if (!response || refusalOf(*response)) co_return std::nullopt;
    ValueMapBuilder info;
    // Only fields present in the response become keys, so callers have to expect find to give
    // null.
    if (response->mailboxType) info.set("mailboxType", Value(*response->mailboxType));
    if (response->messageCount) info.set("messageCount", Value(*response->messageCount));
    co_return std::move(info).build();
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  relayLine("❌ Error getting mailbox info: " + failure);
  co_return std::nullopt;
}

}  // namespace qm::app::p2p_service
