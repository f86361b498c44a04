#pragma once

// The one way to declare a message, query, reply, command or event class.
//
// A class is declared by its fields alone: it derives, `final`, from one of
// the templates below with itself as the first argument, and everything a
// receiver, an ask or the journal needs comes from that base:
//
//   class GetBalance final : public QueryOf<GetBalance> {          // told or asked
//    public:
//     explicit GetBalance(std::string walletId) : walletId(std::move(walletId)) {}
//     std::string walletId;
//   };
//   class BalanceReply final : public ReplyOf<BalanceReply> {      // ask<BalanceReply> works
//    public:
//     explicit BalanceReply(std::int64_t total) : total(total) {}
//     std::int64_t total;
//   };
//   class Deposit final : public CommandOf<Deposit, WalletCommand> { ... };
//   class Deposited final : public EventOf<Deposited, "wallet.deposited", WalletEvent> {
//    public:
//     Deposited(std::string walletId, std::int64_t amount, EventOptions options = {})
//         : EventOf(std::move(walletId), "Wallet", std::move(options)), amount(amount) {}
//     std::int64_t amount;
//     static auto fields() { return fieldsOf(field("amount", &Deposited::amount)); }
//   };
//
// Receivers dispatch on the declared class with a MessageTable
// (runtime/message_dispatch.h):
//
//   static const auto table = MessageTable<Future<void>(Wallet&)>(UnknownMessage::commandType)
//       .on<Deposit>(&Wallet::deposit)          // Future<void> Wallet::deposit(const Deposit&)
//       .on<GetBalance>(&Wallet::answer);
//   return table.dispatch(*this, *message);
//
// What the bases guarantee, at compile time:
// - each declared class has its own MessageTypeId (the key of dispatch tables);
//   the class must be `final` (a subclass would otherwise be dispatched as its
//   parent) and may only name itself as the first argument (a copied
//   declaration naming another class does not compile);
// - a reply is its own envelope (a LocalMessage whose payload is itself), so a
//   typed ask of it gets the reply object; nothing is overridden by hand;
// - an event's journaled type name is part of its declaration, and its own
//   fields come from `fields()` (a list the journal encoder can walk) or, for
//   a map form that is not one field per key, from an `eventData()` member;
//   a journaled event with neither does not compile.
// The second argument is the family base (Message, LocalMessage, Command,
// SerializableEvent by default, or a family's own base class that derives
// from those); the declared class's constructor hands it its arguments
// through the template's name (`EventOf(id, "Wallet", options)`), and a
// braced argument names its type there (`EventOptions{.version = 2}`).
// Journaled events are registered under their declared name with
// EventRegistry::registerType<E>(factory, aliases).

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/value/value.h"
#include "runtime/actor_message.h"
#include "runtime/command.h"
#include "runtime/event.h"

namespace qm::runtime {

// A class declared with one of the templates below (and not a subclass of
// one: those do not compile, being final).
template <class T>
concept DeclaredMessage = std::is_base_of_v<Message, T> && requires { typename T::DeclaredMessageClass; } &&
                          std::is_same_v<typename T::DeclaredMessageClass, T>;

// A message told to an actor (wrapped in an envelope on the way).
template <class D, class Base = Message>
class MessageOf : public Base {
  static_assert(std::is_base_of_v<Message, Base>, "the family base of a message is a Message");

 public:
  using DeclaredMessageClass = D;
  MessageTypeId messageTypeId() const final {
    static_assert(std::is_final_v<D>, "declare message classes final: a subclass would be dispatched as its parent");
    return messageTypeIdOf<D>();
  }

 private:
  template <class... A>
  explicit MessageOf(A&&... args) : Base(std::forward<A>(args)...) {}
  friend D;
};

// A request answered with a reply; told or asked like any message.
template <class D, class Base = Message>
using QueryOf = MessageOf<D, Base>;

// An answer: its own envelope, so a receiver and a typed ask get the reply
// object whether it was told bare or re-wrapped.
template <class D, class Base = LocalMessage>
class ReplyOf : public Base {
  static_assert(std::is_base_of_v<LocalMessage, Base>, "the family base of a reply is a LocalMessage");

 public:
  using DeclaredMessageClass = D;
  MessageTypeId messageTypeId() const final {
    static_assert(std::is_final_v<D>, "declare message classes final: a subclass would be dispatched as its parent");
    return messageTypeIdOf<D>();
  }
  MessagePtr payload() const final { return this->shared_from_this(); }

 private:
  template <class... A>
  explicit ReplyOf(A&&... args) : Base(std::forward<A>(args)...) {}
  friend D;
};

// A command (command.h): its own envelope, with its command id as
// correlation id.
template <class D, class Base = Command>
class CommandOf : public Base {
  static_assert(std::is_base_of_v<Command, Base>, "the family base of a command is a Command");

 public:
  using DeclaredMessageClass = D;
  MessageTypeId messageTypeId() const final {
    static_assert(std::is_final_v<D>, "declare message classes final: a subclass would be dispatched as its parent");
    return messageTypeIdOf<D>();
  }

 private:
  template <class... A>
  explicit CommandOf(A&&... args) : Base(std::forward<A>(args)...) {}
  friend D;
};

// ---- event fields ----

// The name of a journaled event type, given as a template argument:
// EventOf<Foo, "wallet.foo">.
template <std::size_t N>
struct EventTypeName {
  char text[N]{};
  constexpr EventTypeName(const char (&name)[N]) {  // NOLINT: implicit by design
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

// The value a field is written as when its declaration names no writer:
// anything a Value is made from as that value, an optional as null or its
// value, a list item by item; other types through a `toFieldValue(const T&)`
// found beside them.
template <class M>
Value fieldValue(const M& member) {
  if constexpr (std::is_constructible_v<Value, const M&> && !std::is_pointer_v<M>) {
    return Value(member);
  } else if constexpr (requires { member.has_value(); *member; }) {
    return member.has_value() ? fieldValue(*member) : Value();
  } else if constexpr (requires { member.begin(); member.end(); typename M::value_type; }) {
    ValueList items;
    items.reserve(member.size());
    for (const auto& item : member) items.push_back(fieldValue(item));
    return Value(std::move(items));
  } else {
    return toFieldValue(member);
  }
}

struct DefaultFieldWriter {
  template <class M>
  Value operator()(const M& member) const {
    return fieldValue(member);
  }
};

// One field of an event's map form: its key, the member holding it and how
// it is written. `get` gives the member itself (for encoders that write
// fields straight), `value` its written form.
template <class C, class M, class W>
struct EventField {
  std::string_view name;
  M C::*member;
  W write;

  const M& get(const C& event) const { return event.*member; }
  Value value(const C& event) const { return write(event.*member); }
};

template <class C, class M>
constexpr EventField<C, M, DefaultFieldWriter> field(std::string_view name, M C::*member) {
  return {name, member, {}};
}
// With a writer of its own: a callable from the member's type to a Value
// (amounts as decimal text, enumerations by name, ...).
template <class C, class M, class W>
constexpr EventField<C, M, W> field(std::string_view name, M C::*member, W write) {
  return {name, member, std::move(write)};
}
// The fields of an event, in the order of its map form.
template <class... F>
constexpr std::tuple<F...> fieldsOf(F... fields) {
  return std::tuple<F...>(std::move(fields)...);
}

template <class E>
concept EventWithFields = requires { E::fields(); };

// Calls `visit(field)` for each field of an event declared with fields(), in
// order; `field.name`, `field.get(event)` and `field.value(event)` describe it.
// A field type may also answer `isWritten(event)`: a key kept only when it is
// set is left out of the map form when that answers false, so an encoder that
// walks the fields asks it too (fieldIsWritten below).
template <EventWithFields E, class F>
void forEachField(const E& event, F&& visit) {
  (void)event;
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, E::fields());
}

// False when the field's key is left out of the event's map form.
template <class E, class F>
bool fieldIsWritten(const F& field, const E& event) {
  if constexpr (requires { { field.isWritten(event) } -> std::convertible_to<bool>; }) {
    return field.isWritten(event);
  } else {
    return true;
  }
}

// The own fields of an event as its map form holds them.
template <class E>
ValueMap eventDataOf(const E& event) {
  if constexpr (EventWithFields<E>) {
    ValueMapBuilder data;
    forEachField(event, [&](const auto& f) {
      if (fieldIsWritten(f, event)) data.set(std::string(f.name), f.value(event));
    });
    return std::move(data).build();
  } else if constexpr (requires { { event.eventData() } -> std::convertible_to<ValueMap>; }) {
    return event.eventData();
  } else {
    static_assert(EventWithFields<E>, "a journaled event declares static fields() or a ValueMap eventData() const");
    return {};
  }
}

namespace detail {

template <class D, class Base, bool journaled = std::is_base_of_v<SerializableEvent, Base>>
class EventDataOf : public Base {
 protected:
  using Base::Base;
};

template <class D, class Base>
class EventDataOf<D, Base, true> : public Base {
 public:
  ValueMap getEventData() const final { return eventDataOf(static_cast<const D&>(*this)); }

 protected:
  using Base::Base;
};

}  // namespace detail

// An event journaled under `Type`. With a SerializableEvent family base (the
// default) the event's own fields come from fields() or eventData().
template <class D, EventTypeName Type, class Base = SerializableEvent>
class EventOf : public detail::EventDataOf<D, Base> {
  static_assert(std::is_base_of_v<Event, Base>, "the family base of an event is an Event");

 public:
  using DeclaredMessageClass = D;
  // The journaled type name.
  static constexpr const char* kType = Type.text;

  std::string typeName() const final { return std::string(Type.view()); }
  MessageTypeId messageTypeId() const final {
    static_assert(std::is_final_v<D>, "declare message classes final: a subclass would be dispatched as its parent");
    return messageTypeIdOf<D>();
  }

 private:
  template <class... A>
  explicit EventOf(A&&... args) : detail::EventDataOf<D, Base>(std::forward<A>(args)...) {}
  friend D;
};

}  // namespace qm::runtime
