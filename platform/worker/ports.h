#pragma once

// Message ports: the one way values travel between event loops on different
// threads.
//
// A ReceivePort belongs to the loop that opened it. Its SendPort is a small
// copyable handle that any thread may use: each send queues the message and
// posts one delivery task to the receiving loop, so messages arrive as
// events of that loop, one per task, in the order they were queued (the
// sends of one thread in their order). A closed port, or one whose loop is
// gone, drops whatever is sent to it and the send returns false.
//
// What crosses is a PortMessage: a Value, a SendPort (how a worker hands its
// owner the way back), or key material in its wiping holder. A Value is not
// copied at the port: it is deeply immutable, its shared parts are
// std::shared_ptr with atomic reference counts, and nothing in it is built
// lazily, so both threads may read and release the same parts without
// locks and without a copy. Key material travels as crypto::SecretBytes and
// is moved, never turned into text on the way, so both sides hold it in the
// wiping type.
//
// Ports opened inside a worker (platform/worker/worker.h) tell their worker
// when the worker's owner sends to them, so an owner on a virtual clock
// waits for the worker's answer before it moves time (see Worker).

#include <deque>
#include <functional>
#include <memory>
#include <variant>

#include "platform/async/future.h"
#include "platform/crypto/secret.h"
#include "platform/value/value.h"

namespace qm {

class PortMessage;

namespace worker_detail {
struct PortInbox;
struct PortReceiver;
}  // namespace worker_detail

// A port's handle for sending; empty (sends go nowhere) when default-built.
class SendPort {
 public:
  SendPort() = default;

  // Queues `message` for the receiving loop. Thread-safe. False (and the
  // message is dropped) when the port is empty, closed or its loop is gone.
  bool send(PortMessage message) const;
  // False once the receiving port is closed (or for an empty handle).
  bool isOpen() const;
  bool isEmpty() const { return !inbox_; }
  // Both handles lead to the same receive port.
  bool operator==(const SendPort& other) const { return inbox_ == other.inbox_; }

 private:
  friend class ReceivePort;
  explicit SendPort(std::shared_ptr<worker_detail::PortInbox> inbox) : inbox_(std::move(inbox)) {}
  std::shared_ptr<worker_detail::PortInbox> inbox_;
};

// One message on a port.
class PortMessage {
 public:
  PortMessage() = default;  // a null Value
  PortMessage(Value value) : v_(std::move(value)) {}
  PortMessage(SendPort port) : v_(std::move(port)) {}
  PortMessage(crypto::SecretBytes secret) : v_(std::move(secret)) {}

  bool isValue() const { return v_.index() == 0; }
  bool isSendPort() const { return v_.index() == 1; }
  bool isSecret() const { return v_.index() == 2; }

  // The carried item; TypeError when the message holds another kind.
  const Value& value() const;
  const SendPort& sendPort() const;
  const crypto::SecretBytes& secret() const;
  // Moves the key material out (TypeError when there is none).
  crypto::SecretBytes takeSecret();

 private:
  std::variant<Value, SendPort, crypto::SecretBytes> v_;
};

// The receiving end, used on its own loop only. Move-only; destroying it
// closes it.
class ReceivePort {
 public:
  // Opens a port on the current thread's loop (StateError when it has none).
  ReceivePort();
  ~ReceivePort();
  ReceivePort(ReceivePort&&) noexcept;
  ReceivePort& operator=(ReceivePort&&) noexcept;
  ReceivePort(const ReceivePort&) = delete;
  ReceivePort& operator=(const ReceivePort&) = delete;

  // The handle to give to senders; stays usable after close (sends fail).
  SendPort sendPort() const;

  // From now on calls `handler` on this loop for every message, each as its
  // own event, in arrival order; messages that arrived earlier come first.
  // An error the handler throws is the loop's uncaught error. StateError
  // when a handler is set already or the port is closed.
  void listen(std::function<void(PortMessage)> handler);

  // The next message not taken by an earlier next(), before any handler.
  // Fails with StateError "The port is closed" when the port closes first.
  Future<PortMessage> next();

  // Drops the messages not yet delivered; later sends fail. Idempotent.
  void close();
  bool isOpen() const;

 private:
  std::shared_ptr<worker_detail::PortInbox> inbox_;
  std::shared_ptr<worker_detail::PortReceiver> receiver_;
};

}  // namespace qm
