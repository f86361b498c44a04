#pragma once

// `MessageBoxClient`: the client of one message-box server, acting as one
// BRC-100 identity, for the one box the application uses, "payment_inbox".
// Every request goes through the server's AuthFetch; every body is
// encrypted end to end between the sender's and the recipient's identity
// keys under [1, "messagebox"] with key id "1" (the key operations).
//
//   send         POST "/sendMessage" {"message": {"recipient", "messageBox",
//                "messageId", "body"}}; the body is the JSON text
//                {"encryptedMessage": base64 of the ciphertext}
//   list         POST "/listMessages" {"messageBox", "offset", "limit": 50},
//                page after page while "hasMore" is true, each body opened
//   acknowledge  POST "/acknowledgeMessage" {"messageIds": [...]}
//
// An answer is accepted when its status is 200 and its body is a JSON
// object whose "status" is "success"; otherwise MessageBoxException
// "The message box would not <action>: <code or status>[ (<description>)]"
// (messageBoxRefused) with the answer's status. Failures of AuthFetch and of
// the key operations pass unchanged.
//
// The server is outside input. A listing ends when the server's next offset
// does not move past the last one, and after 10,000 messages, each with a
// warning of the "MessageBoxClient" logger, so that a server cannot keep the
// client paging for ever; what was listed is answered, and what was left
// stays in the box for the next listing. No log line or error text carries
// a body.
//
// Runs on the user-interface loop; the requests of one call are strictly
// sequential, calls may overlap.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_error.h"
#include "platform/async/future.h"

namespace qm::app {

class AuthFetch;
class Brc100KeyOps;
struct AuthResponse;

// "MessageBoxException: " + message, with the HTTP status of the refused
// answer.
class MessageBoxException : public CodedException {
 public:
  MessageBoxException(std::string message, int status)
      : CodedException(std::move(message), ErrorCode::messageBoxRefused), status_(status) {}
  int status() const { return status_; }
  std::string toString() const override { return "MessageBoxException: " + message(); }

 private:
  int status_;
};

// One listed message: its id and sender (the sender's identity key) as the
// server gave them, and the opened body: none when an encrypted body did not
// open.
struct MessageBoxMessage {
  std::string messageId;
  std::string sender;
  std::optional<std::string> body;

  bool operator==(const MessageBoxMessage&) const = default;
};

class MessageBoxClient {
 public:
  static constexpr const char* kBox = "payment_inbox";
  static constexpr std::int64_t kPageLimit = 50;
  static constexpr std::size_t kMaxListed = 10'000;

  MessageBoxClient(std::shared_ptr<AuthFetch> fetch, std::shared_ptr<Brc100KeyOps> keyOps);

  // Encrypts `body` for `recipient` (an identity key in hex), posts it to
  // "payment_inbox" and answers its message id (64 lower-case hex digits of
  // secure random bytes). Nothing is posted when the encryption fails.
  Future<std::string> send(std::string body, std::string recipient);

  // Every message of "payment_inbox" in the server's order, bodies opened.
  // MessageBoxException for a refused page, or "The message box listed no
  // messages field" for an answer without a "messages" list; nothing listed
  // so far is answered then. Entries without a text "messageId" and
  // "sender" are passed over.
  Future<std::vector<MessageBoxMessage>> list();

  // Tells the server that the messages are handled; an empty list sends
  // nothing.
  Future<void> acknowledge(std::vector<std::string> messageIds);

 private:
  std::shared_ptr<AuthFetch> fetch_;
  std::shared_ptr<Brc100KeyOps> keyOps_;
};

}  // namespace qm::app
