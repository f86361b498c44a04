// The relay actor's mailbox commands: send, read (with its retries, the
// followed folders and the announced deliveries), mark delivered, delete,
// expunge and claim.

#include <exception>
#include <utility>

#include "app/p2p_worker/bellwake_actor.h"
#include "app/p2p_worker/bellwake_actor_log.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/base64.h"

namespace qm::app::p2p_worker {

namespace blog = bellwake_log;

namespace {

// Carries out the mailbox commands against the relay client and turns what comes back into events
// and answers. Send, mark delivered, expunge and claim each make one client call and answer the
// command by its id; a delete is logged and not answered. A read may run several times:
// startRetrieve launches it detached, and a failed attempt sets a timer that calls startRetrieve
// again with the next attempt number. Plain reads also record their folder in readFolders_, and
// for one folder open a topic subscription whose announcements lead back into startRetrieve.
// Failures are kept in locals inside the handlers and answered after them.
std::string bellwakeMailboxError(const std::exception_ptr& error) { return errorText(error); }

}  // namespace

// ---- send ----

Future<void> BellwakeActor::handleSendMessage(std::shared_ptr<const BellwakeSendMessageCommand> command) {
  // Checked before anything is parsed, so a command with a bad recipient or payload still gets
  // "Client not started" here and not a parse error.
  if (!clientRunning()) {
    blog::info("⚠️  Cannot send: client not started");
    answer<BellwakeStatusEvent>({.status = std::string(bellwake_status::kError), .message = "Client not started"},
                                *command);
    co_return;
  }
  blog::info("📤 Sending message to " + command->recipientPeerId + "... (persistent: " +
             (command->persistent ? "true" : "false") + ")");
  std::exception_ptr failed;
  // Parsing the recipient, decoding the payload and converting the priority all happen inside the
  // try, so malformed input is answered like a failed call. A priority of 4, for example, ends as
  // "Send error: Invalid argument(s): Invalid priority value: 4 (must be 0-3)" and nothing is
  // sent.
  try {
    p2p::PeerId recipient = p2p::PeerId::fromText(command->recipientPeerId);
    crypto::Bytes payload = base64Decode(command->payload.asText());
    const relay::MessagePriority priority = relay::messagePriorityFromValue(command->priority);
    Future<relay::SendResult> sending =
        client_->sendMessage(command->folderPath, std::move(payload), command->persistent, priority, std::move(recipient));
    const relay::SendResult result = co_await std::move(sending);
    // A send the relay turned down comes back as a result and not as an exception. The two stay
    // apart in the answer: "Failed to send: " for a result without success, "Send error: " for
    // anything thrown.
    if (result.success) {
      const std::string id = result.messageId.value_or("");
      blog::info("✅ Message sent successfully: " + id);
      answer<BellwakeStatusEvent>({.status = std::string(bellwake_status::kSent), .message = "Message sent: " + id},
                                  *command);
    } else {
      const std::string error = result.error.value_or("Unknown error");
      blog::info("❌ Failed to send message: " + error);
      answer<BellwakeStatusEvent>(
          {.status = std::string(bellwake_status::kError), .message = "Failed to send: " + error}, *command);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeMailboxError(failed);
    blog::failure("❌ Error sending message: " + text);
    answer<BellwakeStatusEvent>({.status = std::string(bellwake_status::kError), .message = "Send error: " + text},
                                *command);
  }
}

// ---- retrieve ----

void BellwakeActor::startRetrieve(std::shared_ptr<const BellwakeRetrieveMessagesCommand> command, int attempt) {
  // The retry timer and the announced reads come through here too, possibly long after they were
  // set up, so a stopped actor must be turned away at this point. The attempt number counts from
  // 0.
  if (stopped_) return;
  unawaited(retrieveDetached(shared_from_this(), std::move(command), attempt));
}

// Takes the actor as a shared pointer by value: the coroutine frame holds it, so the actor stays
// alive while retrieve, which works on its members, is suspended. Nobody awaits this future.
Future<void> BellwakeActor::retrieveDetached(std::shared_ptr<BellwakeActor> self,
                                             std::shared_ptr<const BellwakeRetrieveMessagesCommand> command,
                                             int attempt) {
  if (self->stopped_) co_return;
  co_await self->retrieve(std::move(command), attempt);
}

// Runs one attempt of a read. A successful attempt sends the messages and then a status; an
// attempt that failed to reach the mailbox either schedules the next one or, when it was the last,
// reports it as unreachable. Refusals and other errors are answered at once and not tried again.
Future<void> BellwakeActor::retrieve(std::shared_ptr<const BellwakeRetrieveMessagesCommand> command, int attempt) {
  const BellwakeRetrieveMessagesCommand& c = *command;
  const std::string folder = blog::folderText(c.folderPath);
  blog::info("📥 _handleRetrieveMessages called");
  blog::info("📥 Command: targetPeerId=" + blog::orText(c.targetPeerId, "null") + ", folder=" + folder +
             ", maxMsgs=" + blog::orText(c.maxMessages, "null") + ", fromSeq=" + blog::orText(c.fromSequence, "null") +
             ", fromServer=" + blog::orText(c.fromServerPeerId, "auto-select"));
  // Unlike the other commands that answer "Client not started", a read at this point is only
  // logged: no status goes out.
  if (!clientRunning()) {
    blog::info(std::string("❌ Cannot retrieve: client not started (_isStarted=") + (isStarted_ ? "true" : "false") +
               ", _client=" + (client_ ? "true" : "false") + ")");
    co_return;
  }
  blog::info("✅ Client is started, proceeding with retrieve");
  if (!c.targetPeerId && !c.fromSequence) {
    // A plain read of the own mailbox: read it again after a redial, and
    // follow its announcements where it has them.
    bool known = false;
    // A retry passes here with the same command, so the folder must not be added twice. The
    // comparison is between optionals: an absent folder equals another absent one, but not the
    // name "inbox", although both are logged as inbox.
    for (const auto& f : readFolders_) known = known || f == c.folderPath;
    if (!known) readFolders_.push_back(c.folderPath);
    // Called even for a folder already known, so that a folder which could not be subscribed
    // earlier gets another chance with this read.
    watchAnnounced(c.folderPath);
  }

  enum class Outcome { done, failed, refused, error };
  Outcome outcome = Outcome::done;
  std::string errorTextOf;
  std::optional<std::int64_t> refusalStatus;
  std::string refusalText;
  try {
    relay::RetrieveOptions options;
    options.folderPath = c.folderPath;
    options.maxMessages = c.maxMessages;
    options.fromSequence = c.fromSequence;
    if (c.targetPeerId) {
      blog::info("🔍 Parsing targetPeerId: " + *c.targetPeerId);
      options.targetPeerId = p2p::PeerId::fromText(*c.targetPeerId);
      blog::info("📥 Cross-peer retrieve: fetching from peer " + *c.targetPeerId + "...'s " + folder);
    } else {
      blog::info("📥 Own mailbox retrieve: folder " + folder);
    }
    if (c.fromServerPeerId) {
      blog::info("🎯 Using specific server: " + *c.fromServerPeerId);
      // Parsed on retries as well, though its result is used on the first attempt alone. A text
      // that is no peer id throws on attempt 0 and is answered as an error, so it does not reach a
      // retry.
      p2p::PeerId server = p2p::PeerId::fromText(*c.fromServerPeerId);
      // A retry lets the client choose: the named server may be the one
      // that failed.
      if (attempt == 0) options.fromServer = std::move(server);
    }
    // Reads of the own mailbox ask the client to throw, and that exception is what drives the
    // retries below. Reads of another peer's mailbox do not, so with no server reachable they end
    // as an empty list and the answer "Retrieved 0 message(s)".
    options.throwOnFailure = !c.targetPeerId.has_value();
    blog::info("🌐 Calling SFClient.retrieveMessages...");
    Future<std::vector<relay::SFMessage>> reading = client_->retrieveMessages(std::move(options));
    const std::vector<relay::SFMessage> messages = co_await std::move(reading);
    blog::info("✅ SFClient returned " + std::to_string(messages.size()) + " message(s)");

    std::vector<std::string> dropped;
    for (const relay::SFMessage& m : messages) {
      const bool compressed = (m.flags.value & relay::SFMessageFlags::compressed) != 0;
      // The encrypted flag is still set here only on a message the client could not open; one it
      // did open arrives without it. Such messages, and compressed ones, are dropped in the
      // announced folder alone. In other folders they are handed on with the payload as it is.
      if (m.folderPath == kAnnouncedFolder && (m.flags.isEncrypted() || compressed)) {
        blog::logger().warning("[BellwakeActor] Dropped " + m.messageId + " in " + std::string(kAnnouncedFolder) +
                               ": " + (m.flags.isEncrypted() ? "did not open" : "compressed"));
        dropped.push_back(m.messageId);
        continue;
      }
      sendReceived(m);
    }
    // Dropped messages are removed from the relay so that later reads do not bring them back. The
    // result is not waited for, so the status below does not depend on it.
    if (!dropped.empty()) unawaited(client_->deleteMessages(std::move(dropped)));
    // Sent after the messages it counts, so its arrival marks the end of the read. The count is
    // what the client returned, dropped messages included: five read and three dropped still gives
    // "Retrieved 5 message(s)".
    answer<BellwakeStatusEvent>({.status = std::string(bellwake_status::kRetrieved),
                                 .message = "Retrieved " + std::to_string(messages.size()) + " message(s) from " + folder},
                                c);
  } catch (const relay::RetrieveFailedException& e) {
    // The one outcome that is tried again. This handler and the next must stand before the
    // catch-all, which would otherwise turn both into plain errors.
    outcome = Outcome::failed;
    errorTextOf = errorText(e);
  } catch (const relay::RetrieveRefusedException& e) {
    outcome = Outcome::refused;
    errorTextOf = errorText(e);
    // Two texts are kept: errorTextOf, with the exception's name and status, goes to the log,
    // while refusalText, the bare reason such as "access denied", goes into the answer beside the
    // code.
    refusalText = e.error();
    refusalStatus = e.status();
  } catch (...) {
    outcome = Outcome::error;
    errorTextOf = bellwakeMailboxError(std::current_exception());
  }

  switch (outcome) {
    case Outcome::done:
      break;
    case Outcome::failed:
      // Attempts count from 0, so with four allowed, attempts 0, 1 and 2 schedule another and
      // attempt 3 gives up.
      if (attempt < kRetrieveAttempts - 1) {
        // Doubles with each attempt: from a first delay of 2 seconds the waits are 2, 4 and 8
        // seconds.
        const Duration wait = kRetrieveFirstRetryDelay * (std::int64_t{1} << attempt);
        blog::info("⏳ Retrieve of " + folder + " failed (" + errorTextOf + "); trying again in " +
                   std::to_string(wait.inSeconds()) + "s");
        // The timer holds the actor weakly, so a pending retry does not keep a discarded actor
        // alive. It holds the command itself, so whichever attempt ends the read answers with the
        // id of the original command.
        const std::weak_ptr<BellwakeActor> weak = weak_from_this();
        Timer::oneShot(wait, [weak, command, attempt] {
          if (auto self = weak.lock()) self->startRetrieve(command, attempt + 1);
        });
      } else {
        blog::info("❌ Retrieve of " + folder + " failed " + std::to_string(attempt + 1) + " times: " + errorTextOf);
        answer<BellwakeStatusEvent>({.status = std::string(bellwake_status::kUnreachable),
                                     .message = "Could not read " + folder + ": " + errorTextOf},
                                    c);
      }
      break;
    case Outcome::refused:
      blog::info("🚫 Retrieve refused: " + errorTextOf);
      answer<BellwakeStatusEvent>(
          {.status = std::string(bellwake_status::kRefused), .message = refusalText, .code = refusalStatus}, c);
      break;
    case Outcome::error:
      blog::failure("❌ Error retrieving messages: " + errorTextOf);
      answer<BellwakeStatusEvent>(
          {.status = std::string(bellwake_status::kError), .message = "Retrieval error: " + errorTextOf}, c);
      break;
  }
}

// Goes out through send and not answer: the event has an id of its own and is not tied to the read
// command. Payload bytes are encoded as base64, the form in which handleSendMessage takes them.
void BellwakeActor::sendReceived(const relay::SFMessage& m) {
  send(std::make_shared<BellwakeMessageReceivedEvent>(BellwakeMessageReceivedKeys{
      .bellwakeMessageId = m.messageId,
      .senderPeerId = m.senderPeerId.toText(),
      .payload = Value(base64Encode(m.payload)),
      .folderPath = m.folderPath,
      .priority = static_cast<std::int64_t>(m.priority),
      .sequenceNumber = m.sequenceNumber,
  }));
}

// ---- announced deliveries ----

void BellwakeActor::watchAnnounced(const std::optional<std::string>& folder) {
  // An absent folder, any folder but the announced one, and a folder that already has a watch all
  // end here, which makes repeated calls harmless.
  if (!folder || *folder != kAnnouncedFolder || announceWatches_.contains(*folder)) return;
  p2p::GossipSub* pubSub = client_ ? client_->pubSub() : nullptr;
  if (pubSub == nullptr || !host_) {
    // Nothing is kept, so the next plain read of the folder tries again.
    blog::warning("No PubSub: deliveries to " + *folder + " are read only when the app reads it");
    return;
  }
  const std::string topic = sharedFolderTopic(ownPeerId(), *folder);
  auto watch = std::make_shared<AnnounceWatch>();
  watch->subscription = pubSub->subscribe(topic);
  // The map shares the watch with the reader, and its entry is what stops a second subscription to
  // the same folder.
  announceWatches_[*folder] = watch;
  blog::info("📡 Following deliveries to " + *folder + " on " + topic);
  // The reader holds the watch (whose subscription it reads) and not the
  // actor, which it reaches only while the actor lives.
  struct Reader {
    // A static function with parameters by value, because a coroutine copies its parameters into
    // its frame; the captures of a lambda would be gone once the lambda object was.
    static Future<void> run(std::weak_ptr<BellwakeActor> weak, std::shared_ptr<AnnounceWatch> watch,
                            std::string folder) {
      try {
        while (watch->active) {
          std::optional<p2p::PubsubMessage> message = co_await watch->subscription.next();
          // The flag is looked at again after the wait, since it may have been cleared while the
          // reader was suspended. A wait that yields no message ends the reader too.
          if (!watch->active || !message) co_return;
          // What the announcement says is not looked at: the read finds out.
          if (auto self = weak.lock(); self && !self->stopped_) self->announced(folder);
        }
      } catch (const std::exception& e) {
        // A subscription that breaks after the watch was switched off is expected and stays out of
        // the log.
        if (watch->active) blog::warning("Announcements of " + folder + " ended: " + errorText(e));
      }
    }
  };
  unawaited(Reader::run(weak_from_this(), watch, *folder));
}

// Gathers a burst of announcements into one read: the first sets a timer and those that follow are
// ignored until it fires. With a delay of one second, announcements at 0, 0.3 and 0.6 seconds give
// one read at 1 second.
void BellwakeActor::announced(const std::string& folder) {
  if (pendingAnnouncedReads_.contains(folder)) return;
  pendingAnnouncedReads_.insert(folder);
  const std::weak_ptr<BellwakeActor> weak = weak_from_this();
  Timer::oneShot(kAnnouncedReadDelay, [weak, folder] {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    // Cleared before the read starts, so an announcement that comes in while the read is running
    // schedules another read and is not lost.
    self->pendingAnnouncedReads_.erase(folder);
    blog::info("📬 Delivery announced in " + folder + ": reading it");
    // A fresh command at attempt 0, so the read has its own id and the full number of retries.
    self->startRetrieve(
        std::make_shared<BellwakeRetrieveMessagesCommand>(BellwakeRetrieveMessagesKeys{.folderPath = folder}));
  });
}

// ---- mark delivered, delete, expunge ----

Future<void> BellwakeActor::handleMarkDelivered(std::shared_ptr<const BellwakeMarkDeliveredCommand> command) {
  using Keys = BellwakeMarkDeliveredResponseKeys;
  if (!clientRunning()) {
    blog::info("⚠️  Cannot mark delivered: client not started");
    answer<BellwakeMarkDeliveredResponse>(Keys{.success = false, .updatedCount = 0, .error = "Client not started"},
                                          *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    blog::info("📬 Marking " + std::to_string(command->bellwakeMessageIds.size()) + " message(s) as delivered...");
    Future<std::optional<relay::MarkDeliveredAck>> marking =
        client_->markMessagesDelivered(command->bellwakeMessageIds, command->folderPath);
    const std::optional<relay::MarkDeliveredAck> ack = co_await std::move(marking);
    // Three endings are told apart: no acknowledgement at all, an acknowledgement that says it
    // failed, and a success. Only the last one reports the relay's count; the others answer 0
    // whatever the acknowledgement holds.
    if (!ack) {
      blog::info("❌ Mark delivered returned null");
      answer<BellwakeMarkDeliveredResponse>(
          Keys{.success = false, .updatedCount = 0, .error = "Mark delivered operation returned null"}, *command);
    } else if (!ack->success) {
      // The relay answered but did not mark: the inbox must keep the
      // messages and their relay copies.
      const std::string error = ack->errorMessage.value_or("Mark delivered was refused by the relay server");
      blog::info("❌ Mark delivered refused: " + error);
      answer<BellwakeMarkDeliveredResponse>(Keys{.success = false, .updatedCount = 0, .error = error}, *command);
    } else {
      blog::info("✅ Marked " + std::to_string(ack->updatedCount) + " messages as delivered");
      answer<BellwakeMarkDeliveredResponse>(Keys{.success = true, .updatedCount = ack->updatedCount}, *command);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeMailboxError(failed);
    blog::failure("❌ Failed to mark messages delivered: " + text);
    answer<BellwakeMarkDeliveredResponse>(Keys{.success = false, .updatedCount = 0, .error = text}, *command);
  }
}

Future<void> BellwakeActor::handleDeleteMessages(std::shared_ptr<const BellwakeDeleteMessagesCommand> command) {
  // Deletions have no answer message, so this and the results below show up in the log alone.
  if (!clientRunning()) {
    blog::info("⚠️  Cannot delete messages: client not started");
    co_return;
  }
  // The number asked for, logged beside the number the relay deleted: ids "m1" and "gone" with
  // only "m1" stored give "Deleted 1 of 2".
  const std::size_t count = command->bellwakeMessageIds.size();
  // An error here goes to the dispatch, which reports it.
  Future<std::optional<relay::DeleteMessagesAck>> deleting = client_->deleteMessages(command->bellwakeMessageIds);
  const std::optional<relay::DeleteMessagesAck> ack = co_await std::move(deleting);
  if (ack) {
    blog::info("🗑️ Deleted " + std::to_string(ack->deletedCount) + " of " + std::to_string(count) +
               " message(s) on the server");
  } else {
    blog::info("❌ Delete of " + std::to_string(count) +
               " message(s) got no answer; the next retrieval offers them again and they are deleted then");
  }
}

// An absent folder means all folders here, whereas in a read it means the inbox. The endings are
// those of handleMarkDelivered, with deletedCount in place of updatedCount.
Future<void> BellwakeActor::handleExpunge(std::shared_ptr<const BellwakeExpungeCommand> command) {
  using Keys = BellwakeExpungeResponseKeys;
  if (!clientRunning()) {
    blog::info("⚠️  Cannot expunge: client not started");
    answer<BellwakeExpungeResponse>(Keys{.success = false, .deletedCount = 0, .error = "Client not started"}, *command);
    co_return;
  }
  std::exception_ptr failed;
  try {
    blog::info("🗑️ Expunging messages from " + blog::orText(command->folderPath, "all folders") + "...");
    Future<std::optional<relay::ExpungeAck>> expunging = client_->expungeMessages(command->folderPath);
    const std::optional<relay::ExpungeAck> ack = co_await std::move(expunging);
    // No acknowledgement leaves open whether the relay expunged anything; the answer is a failure
    // with a count of 0.
    if (!ack) {
      blog::info("❌ Expunge returned null");
      answer<BellwakeExpungeResponse>(
          Keys{.success = false, .deletedCount = 0, .error = "Expunge operation returned null"}, *command);
    } else if (!ack->success) {
      const std::string error = ack->errorMessage.value_or("Expunge was refused by the relay server");
      blog::info("❌ Expunge refused: " + error);
      answer<BellwakeExpungeResponse>(Keys{.success = false, .deletedCount = 0, .error = error}, *command);
    } else {
      blog::info("✅ Expunged " + std::to_string(ack->deletedCount) + " messages");
      answer<BellwakeExpungeResponse>(Keys{.success = true, .deletedCount = ack->deletedCount}, *command);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const std::string text = bellwakeMailboxError(failed);
    blog::failure("❌ Failed to expunge messages: " + text);
    answer<BellwakeExpungeResponse>(Keys{.success = false, .deletedCount = 0, .error = text}, *command);
  }
}

// ---- claim ----

Future<void> BellwakeActor::handleClaimMessage(std::shared_ptr<const BellwakeClaimMessageCommand> command) {
  using Keys = BellwakeClaimMessageResponseKeys;
  // Answered without a log line, unlike the other commands.
  if (!clientRunning()) {
    answer<BellwakeClaimMessageResponse>(Keys{.success = false, .error = "Client not started"}, *command);
    co_return;
  }
  enum class Outcome { done, refused, error };
  Outcome outcome = Outcome::done;
  std::string text;
  std::optional<std::int64_t> status;
  try {
    p2p::PeerId owner = p2p::PeerId::fromText(command->targetPeerId);
    Future<std::optional<relay::SFMessage>> claiming = client_->claimMessage(command->folderPath, std::move(owner));
    const std::optional<relay::SFMessage> claimed = co_await std::move(claiming);
    blog::info("Claim from " + command->folderPath + ": " + (claimed ? "one message" : "none left"));
    // An empty claim folder is a success too. The requester tells the two apart by the payload and
    // the sender, which are set only when a message was claimed.
    if (claimed) {
      answer<BellwakeClaimMessageResponse>(Keys{.success = true,
                                                .payload = Value(base64Encode(claimed->payload)),
                                                .senderPeerId = claimed->senderPeerId.toText()},
                                           *command);
    } else {
      answer<BellwakeClaimMessageResponse>(Keys{.success = true}, *command);
    }
  } catch (const relay::RetrieveRefusedException& e) {
    // A refusal keeps the relay's status, such as 403 for a folder that is no claim mailbox, so
    // the requester can tell it from other failures.
    outcome = Outcome::refused;
    text = errorText(e);
    status = e.status();
  } catch (...) {
    // Takes in a RetrieveFailedException as well: a claim is not retried, so an unreachable server
    // is answered at once, without a status.
    outcome = Outcome::error;
    text = bellwakeMailboxError(std::current_exception());
  }
  if (outcome == Outcome::refused) {
    blog::info("Claim refused (" + blog::orText(status, "null") + "): " + text);
    answer<BellwakeClaimMessageResponse>(Keys{.success = false, .status = status, .error = text}, *command);
  } else if (outcome == Outcome::error) {
    blog::info("Claim failed: " + text);
    answer<BellwakeClaimMessageResponse>(Keys{.success = false, .error = text}, *command);
  }
}

}  // namespace qm::app::p2p_worker
