#pragma once

// A receiver's dispatch table: one handler per declared message class
// (runtime/message_family.h), looked up by the message's type id in constant
// time however many classes the table holds, and a fall-through for every
// other class.
//
//   MessageTable<R(Args...)> runs `handler(args..., message)` (std::invoke, so
//   a member function of the first argument's class works):
//
//   static const auto table =
//       MessageTable<Future<std::vector<EventPtr>>(InvoiceAggregate&, const StatePtr&)>(
//           UnknownMessage::commandType)
//           .on<CreateInvoiceCommand>(&InvoiceAggregate::create)
//           .on<MarkInvoicePaidCommand>(&InvoiceAggregate::markPaid);
//   return table.dispatch(*this, state, *command);
//
// A handler takes the message as `const T&` or as `std::shared_ptr<const T>`
// (the latter for a message owned by a shared pointer, as every told message
// is). The class must match exactly: a handler of a family base class is
// never chosen for its subclasses.
//
// The fall-through is chosen when the table is made:
// - UnknownMessage::commandType: ArgumentError "Unknown command type: <class>";
// - UnknownMessage::eventType: ArgumentError "Unknown event type: <class>";
// - UnknownMessage::ignored: nothing (a default result);
// - otherwise(handler): handler(args..., const Message&).
// <class> is the message's class name without namespaces (an event's class,
// not its journaled type name). For a table whose result is a Future, an
// error of the fall-through is returned as a failed future; otherwise it is
// thrown. expecting<Family>() adds ArgumentError "Expected <Family>, got
// <class>" for a message outside the family, checked only on a miss.
//
// Build a table once per receiver class (a function-local static) and share
// it: it is immutable after building, and its size follows the highest type
// id among its classes, not the number of classes in the process.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "runtime/message_family.h"

namespace qm::runtime {

enum class UnknownMessage { commandType, eventType, ignored };

// The class name of a message as the fall-through texts show it.
std::string messageClassName(const Message& message);

namespace detail {

template <class R>
struct FutureResult : std::false_type {};
template <class T>
struct FutureResult<Future<T>> : std::true_type {
  using Value = T;
};

// `error` as R: a failed future for a Future result, else thrown.
template <class R>
R failWith(std::exception_ptr error) {
  if constexpr (FutureResult<R>::value) {
    return makeFailedFuture<typename FutureResult<R>::Value>(std::move(error));
  } else {
    std::rethrow_exception(error);
  }
}

template <class R>
R nothing() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (FutureResult<R>::value) {
    if constexpr (std::is_void_v<typename FutureResult<R>::Value>) {
      return makeReadyFuture();
    } else {
      return makeReadyFuture(typename FutureResult<R>::Value{});
    }
  } else {
    return R{};
  }
}

}  // namespace detail

template <class Signature>
class MessageTable;

template <class R, class... Args>
class MessageTable<R(Args...)> {
 public:
  using Handler = std::function<R(Args..., const Message&)>;

  explicit MessageTable(UnknownMessage unknown) : unknown_(unknown) {}

  // Adds the handler of class T. ArgumentError when T has one already.
  template <DeclaredMessage T, class F>
  MessageTable& on(F handler) & {
    add(messageTypeIdOf<T>(), wrap<T>(std::move(handler)), typeNameOf<T>());
    return *this;
  }
  template <DeclaredMessage T, class F>
  MessageTable&& on(F handler) && {
    return std::move(on<T>(std::move(handler)));
  }

  // A message outside Family fails with "Expected <Family>, got <class>"
  // before the unknown-type answer.
  template <class Family>
  MessageTable& expecting() & {
    family_ = [](const Message& m) { return dynamic_cast<const Family*>(&m) != nullptr; };
    familyName_ = typeNameOf<Family>();
    return *this;
  }
  template <class Family>
  MessageTable&& expecting() && {
    return std::move(expecting<Family>());
  }

  // Replaces the fall-through with `handler(args..., message)`.
  template <class F>
  MessageTable& otherwise(F handler) & {
    otherwise_ = Handler(std::move(handler));
    return *this;
  }
  template <class F>
  MessageTable&& otherwise(F handler) && {
    return std::move(otherwise<F>(std::move(handler)));
  }

  // Runs the handler of the message's class, or the fall-through.
  R dispatch(Args... args, const Message& message) const {
    const MessageTypeId id = message.messageTypeId();
    if (id < slots_.size()) {
      if (const std::uint32_t slot = slots_[id]; slot != 0) {
        return handlers_[slot - 1](std::forward<Args>(args)..., message);
      }
    }
    return fallThrough(std::forward<Args>(args)..., message);
  }

  // True when the table has a handler for the message's class.
  bool handles(const Message& message) const {
    const MessageTypeId id = message.messageTypeId();
    return id < slots_.size() && slots_[id] != 0;
  }
  template <DeclaredMessage T>
  bool handles() const {
    const MessageTypeId id = messageTypeIdOf<T>();
    return id < slots_.size() && slots_[id] != 0;
  }
  // The number of classes with a handler.
  std::size_t size() const { return handlers_.size(); }

 private:
  template <class T, class F>
  static Handler wrap(F handler) {
    if constexpr (std::is_invocable_v<const F&, Args..., const T&>) {
      return [handler = std::move(handler)](Args... args, const Message& m) -> R {
        return static_cast<R>(std::invoke(handler, std::forward<Args>(args)..., static_cast<const T&>(m)));
      };
    } else if constexpr (std::is_invocable_v<const F&, Args..., std::shared_ptr<const T>>) {
      return [handler = std::move(handler)](Args... args, const Message& m) -> R {
        return static_cast<R>(std::invoke(handler, std::forward<Args>(args)...,
                                          std::static_pointer_cast<const T>(m.shared_from_this())));
      };
    } else {
      static_assert(std::is_invocable_v<const F&, Args..., const T&>,
                    "a handler takes the table's arguments, then the message as const T& or shared_ptr<const T>");
      return {};
    }
  }

  void add(MessageTypeId id, Handler handler, const std::string& name) {
    if (id >= slots_.size()) slots_.resize(static_cast<std::size_t>(id) + 1, 0);
    if (slots_[id] != 0) throw ArgumentError("Message type " + name + " has a handler already");
    handlers_.push_back(std::move(handler));
    slots_[id] = static_cast<std::uint32_t>(handlers_.size());
  }

  R fallThrough(Args... args, const Message& message) const {
    if (family_ && !family_(message)) {
      return detail::failWith<R>(std::make_exception_ptr(
          ArgumentError("Expected " + familyName_ + ", got " + messageClassName(message))));
    }
    if (otherwise_) return otherwise_(std::forward<Args>(args)..., message);
    switch (unknown_) {
      case UnknownMessage::commandType:
        return detail::failWith<R>(
            std::make_exception_ptr(ArgumentError("Unknown command type: " + messageClassName(message))));
      case UnknownMessage::eventType:
        return detail::failWith<R>(
            std::make_exception_ptr(ArgumentError("Unknown event type: " + messageClassName(message))));
      case UnknownMessage::ignored:
        break;
    }
    return detail::nothing<R>();
  }

  UnknownMessage unknown_;
  std::vector<std::uint32_t> slots_;  // by type id: 1 + the handler's index, 0 for none
  std::vector<Handler> handlers_;
  Handler otherwise_;
  bool (*family_)(const Message&) = nullptr;
  std::string familyName_;
};

}  // namespace qm::runtime
