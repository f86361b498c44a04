#pragma once

// `Clearable<T>`: the argument of a copy operation for an optional field that
// may be cleared. It has three states, so "not given" differs from "given as
// none":
//
//   not given        Clearable<T>{} (or leaving the field out)   keeps the field
//   given as none    std::nullopt                                clears the field
//   given a value    a T, or an std::optional<T> holding one     replaces the field
//
// Usage: a value type's `copyWith` takes a struct of changes filled with
// designated initialisers. Fields that a copy can only replace are plain
// `std::optional<T>` (none keeps); fields that a copy can clear are
// `Clearable<T>`:
//
//   struct Changes {
//     std::optional<std::int64_t> blockHeight = {};   // none keeps the height
//     Clearable<std::string> reservedByTxId = {};     // std::nullopt clears it
//   };
//   coin.copyWith({.reservedByTxId = std::nullopt});
//   ... next.reservedByTxId = changes.reservedByTxId.orKeep(reservedByTxId);
//
// Give every member of a changes struct a default (`= {}`): g++ 12 warns about
// designated initialisers that leave out members without one. A nested
// changes struct cannot be a default argument of its own class's members
// (`const Changes& = {}` does not compile there): add an overload without it.
//
// An `std::optional<T>` passed to a Clearable counts as given, whatever it
// holds: forwarding an optional that is empty clears the field.

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace qm::wallet {

template <class T>
class Clearable {
 public:
  // Not given.
  constexpr Clearable() = default;
  // Given as none.
  constexpr Clearable(std::nullopt_t) : given_(true) {}  // NOLINT: implicit by design
  // Given, holding the optional's value or none.
  constexpr Clearable(std::optional<T> value)  // NOLINT
      : given_(true), value_(std::move(value)) {}
  // Given a value.
  template <class U>
    requires(!std::same_as<std::remove_cvref_t<U>, Clearable> &&
             !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> &&
             !std::same_as<std::remove_cvref_t<U>, std::optional<T>> &&
             std::constructible_from<T, U &&>)
  constexpr Clearable(U&& value)  // NOLINT
      : given_(true), value_(std::in_place, std::forward<U>(value)) {}

  // Whether the argument was passed at all.
  constexpr bool given() const { return given_; }
  // Whether it was passed as none.
  constexpr bool clears() const { return given_ && !value_; }
  // The value passed (none when not given or given as none).
  constexpr const std::optional<T>& value() const { return value_; }

  // The field's next value: `current` when not given, else what was given.
  constexpr std::optional<T> orKeep(const std::optional<T>& current) const {
    return given_ ? value_ : current;
  }

 private:
  bool given_ = false;
  std::optional<T> value_;
};

}  // namespace qm::wallet
