#include "app/services/message_box_client.h"

#include <utility>

#include "app/services/auth_fetch.h"
#include "app/services/brc100_key_ops.h"
#include "platform/crypto/random.h"
#include "platform/crypto/utf8.h"
#include "platform/log/logger.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"

namespace qm::app {

namespace {

Logger& messageBoxLog() { return Logger::get("MessageBoxClient"); }

// A server's "code" or "description" as text: a text as it is, anything
// else in its JSON form.
std::string messageBoxTextOf(const Value& value) { return value.isText() ? value.asText() : jsonEncode(value); }

// The answer's JSON object when it is accepted; MessageBoxException otherwise.
ValueMap messageBoxCheck(const AuthResponse& answer, const std::string& action) {
  const std::optional<Value> json = answer.json();
  const bool isMap = json && json->isMap();
  if (answer.status == 200 && isMap) {
    const Value* status = json->get("status");
    if (status != nullptr && status->isText() && status->asText() == "success") return json->asMap();
  }
  std::string why = std::to_string(answer.status);
  std::string description;
  if (isMap) {
    if (const Value* code = json->get("code"); code != nullptr && !code->isNull()) why = messageBoxTextOf(*code);
    if (const Value* d = json->get("description"); d != nullptr && !d->isNull()) {
      description = " (" + messageBoxTextOf(*d) + ")";
    }
  }
  throw MessageBoxException("The message box would not " + action + ": " + why + description, answer.status);
}

// The plaintext of an encrypted body, or none when any step fails.
Future<std::optional<std::string>> messageBoxDecrypt(std::shared_ptr<Brc100KeyOps> keyOps, std::string encrypted,
                                                     std::string sender) {
  crypto::Bytes ciphertext;
  try {
    ciphertext = base64Decode(encrypted);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  std::optional<crypto::Bytes> plain;
  try {
    Future<crypto::Bytes> opening = keyOps->decrypt(std::move(ciphertext), std::move(sender));
    plain = co_await opening;
  } catch (const std::exception&) {
    // Refused by the wallet (another key, a body not sealed for us), or the
    // wallet could not be asked: the message stays unopened.
  }
  if (!plain) co_return std::nullopt;
  std::string text(plain->begin(), plain->end());
  if (crypto::firstUtf8Fault(text)) co_return std::nullopt;
  co_return text;
}

// Opens one listed body: unwraps {"message": ...}, decrypts
// {"encryptedMessage": ...}, and gives any other body back as text.
Future<std::optional<std::string>> messageBoxOpen(std::shared_ptr<Brc100KeyOps> keyOps, Value body,
                                                  std::string sender) {
  if (body.isText()) {
    try {
      const Value decoded = jsonDecode(body.asText());
      if (decoded.isMap()) {
        if (const Value* inner = decoded.get("message")) body = *inner;
      }
    } catch (const std::exception&) {
    }
  }
  Value opened = body;
  if (body.isText()) {
    try {
      opened = jsonDecode(body.asText());
    } catch (const std::exception&) {
      co_return body.asText();
    }
  }
  if (opened.isMap()) {
    if (const Value* encrypted = opened.get("encryptedMessage"); encrypted != nullptr && encrypted->isText()) {
      Future<std::optional<std::string>> decrypting = messageBoxDecrypt(keyOps, encrypted->asText(), sender);
      co_return co_await decrypting;
    }
  }
  if (body.isText()) co_return body.asText();
  co_return jsonEncode(opened);
}

Future<std::string> messageBoxSend(std::shared_ptr<AuthFetch> fetch, std::shared_ptr<Brc100KeyOps> keyOps,
                                   std::string body, std::string recipient) {
  Future<crypto::Bytes> sealing = keyOps->encrypt(crypto::Bytes(body.begin(), body.end()), recipient);
  const crypto::Bytes ciphertext = co_await sealing;
  const std::string messageId = hexEncode(crypto::secureRandomBytes(32));
  const std::string sealed = jsonEncode(Value::map({{"encryptedMessage", base64Encode(ciphertext)}}));
  const Value request = Value::map({{"message", Value::map({{"recipient", recipient},
                                                            {"messageBox", MessageBoxClient::kBox},
                                                            {"messageId", messageId},
                                                            {"body", sealed}})}});
  Future<AuthResponse> posting = fetch->postJson("/sendMessage", request);
  const AuthResponse answer = co_await posting;
  messageBoxCheck(answer, "send to " + recipient);
  co_return messageId;
}

Future<std::vector<MessageBoxMessage>> messageBoxList(std::shared_ptr<AuthFetch> fetch,
                                                      std::shared_ptr<Brc100KeyOps> keyOps) {
  const std::string action = std::string("list ") + MessageBoxClient::kBox;
  std::vector<MessageBoxMessage> out;
  std::int64_t offset = 0;
  while (true) {
    const Value request = Value::map(
        {{"messageBox", MessageBoxClient::kBox}, {"offset", offset}, {"limit", MessageBoxClient::kPageLimit}});
    Future<AuthResponse> posting = fetch->postJson("/listMessages", request);
    const AuthResponse answer = co_await posting;
    const Value page(messageBoxCheck(answer, action));
    const Value* messages = page.get("messages");
    if (messages == nullptr || !messages->isList()) {
      throw MessageBoxException("The message box listed no messages field", answer.status);
    }
    bool full = false;
    for (const Value& entry : messages->asList()) {
      if (out.size() >= MessageBoxClient::kMaxListed) {
        full = true;
        break;
      }
      if (!entry.isMap()) continue;
      const Value* id = entry.get("messageId");
      const Value* sender = entry.get("sender");
      if (id == nullptr || !id->isText() || sender == nullptr || !sender->isText()) continue;
      const Value* body = entry.get("body");
      Future<std::optional<std::string>> opening =
          messageBoxOpen(keyOps, body != nullptr ? *body : Value(), sender->asText());
      std::optional<std::string> opened = co_await opening;
      out.push_back(MessageBoxMessage{id->asText(), sender->asText(), std::move(opened)});
    }
    const Value* more = page.get("hasMore");
    const bool hasMore = more != nullptr && more->isBool() && more->asBool() && !messages->asList().empty();
    if (full || (hasMore && out.size() >= MessageBoxClient::kMaxListed)) {
      messageBoxLog().warning(std::string("Stopped listing ") + MessageBoxClient::kBox + " after " +
                              std::to_string(out.size()) + " messages; the rest stays in the box");
      break;
    }
    if (!hasMore) break;
    const Value* next = page.get("nextOffset");
    const std::int64_t nextOffset = next != nullptr && next->isInt()
                                        ? next->asInt()
                                        : offset + static_cast<std::int64_t>(messages->asList().size());
    if (nextOffset <= offset) {
      messageBoxLog().warning(std::string("Stopped listing ") + MessageBoxClient::kBox + " at offset " +
                              std::to_string(offset) + ": the server's next offset " + std::to_string(nextOffset) +
                              " does not move past it");
      break;
    }
    offset = nextOffset;
  }
  co_return out;
}

Future<void> messageBoxAcknowledge(std::shared_ptr<AuthFetch> fetch, std::vector<std::string> messageIds) {
  if (messageIds.empty()) co_return;
  ValueList ids;
  ids.reserve(messageIds.size());
  for (std::string& id : messageIds) ids.emplace_back(std::move(id));
  const std::string action = "acknowledge " + std::to_string(ids.size()) + " message(s)";
  const Value request = Value::map({{"messageIds", Value::list(std::move(ids))}});
  Future<AuthResponse> posting = fetch->postJson("/acknowledgeMessage", request);
  const AuthResponse answer = co_await posting;
  messageBoxCheck(answer, action);
}

}  // namespace

MessageBoxClient::MessageBoxClient(std::shared_ptr<AuthFetch> fetch, std::shared_ptr<Brc100KeyOps> keyOps)
    : fetch_(std::move(fetch)), keyOps_(std::move(keyOps)) {}

Future<std::string> MessageBoxClient::send(std::string body, std::string recipient) {
  return messageBoxSend(fetch_, keyOps_, std::move(body), std::move(recipient));
}

Future<std::vector<MessageBoxMessage>> MessageBoxClient::list() { return messageBoxList(fetch_, keyOps_); }

Future<void> MessageBoxClient::acknowledge(std::vector<std::string> messageIds) {
  return messageBoxAcknowledge(fetch_, std::move(messageIds));
}

}  // namespace qm::app
