#pragma once

// The one way to declare an enumeration of the wallet whose values are stored
// and sent by name.
//
// Usage:
//
//   QM_ENUM(InvoiceStatus, pending, paid, expired, cancelled)
//
// declares `enum class InvoiceStatus { pending, paid, expired, cancelled }` in
// the current namespace together with its names, after which:
//
//   enumName(InvoiceStatus::paid)            -> "paid" (the stored form)
//   enumText(InvoiceStatus::paid)            -> "InvoiceStatus.paid" (the text form)
//   std::cout << InvoiceStatus::paid         -> writes the text form
//   enumValues<InvoiceStatus>()              -> every value in declared order
//   enumByName<InvoiceStatus>("paid")        -> optional, nullopt for no match
//   enumByName("Paid", InvoiceStatus::pending) -> the fallback for no match
//
// Names match exactly (case included): a stored name that matches no value is
// the reader's to settle, with the fallback its record names, nullopt, or an
// error of its own. Values are numbered from 0 in declared order, so
// `enumIndex` is the declared position. Declare at namespace scope.
//
// A value whose name is a C++ keyword is declared with a trailing underscore,
// which its name drops: QM_ENUM(TransactionStatus, created, signed_) gives
// `TransactionStatus::signed_` named "signed".

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace qm::wallet {
namespace enum_detail {

constexpr std::size_t countNames(std::string_view list) {
  std::size_t n = 1;
  for (char c : list) n += (c == ',') ? 1 : 0;
  return n;
}

constexpr bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

template <std::size_t N>
struct Names {
  std::string_view type;
  std::array<std::string_view, N> values{};

  constexpr Names(std::string_view typeName, std::string_view list) : type(typeName) {
    std::size_t k = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
      if (i == list.size() || list[i] == ',') {
        std::size_t b = start;
        std::size_t e = i;
        while (b < e && isBlank(list[b])) ++b;
        while (e > b && isBlank(list[e - 1])) --e;
        if (e > b && list[e - 1] == '_') --e;  // a C++ keyword's stand-in
        values[k++] = list.substr(b, e - b);
        start = i + 1;
      }
    }
  }
};

}  // namespace enum_detail

// True for the enumerations declared with QM_ENUM.
template <class E>
concept Enumeration = requires(E e) { qmEnumNames(e); };

template <Enumeration E>
inline constexpr auto kEnumNames = qmEnumNames(E{});

template <Enumeration E>
inline constexpr std::size_t kEnumCount = kEnumNames<E>.values.size();

template <Enumeration E>
inline constexpr auto kEnumValues = [] {
  std::array<E, kEnumCount<E>> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<E>(i);
  return values;
}();

// The enumeration's own name ("InvoiceStatus").
template <Enumeration E>
constexpr std::string_view enumTypeName() {
  return kEnumNames<E>.type;
}

// Every value, in declared order.
template <Enumeration E>
constexpr std::span<const E> enumValues() {
  return kEnumValues<E>;
}

// The declared position of the value.
template <Enumeration E>
constexpr std::size_t enumIndex(E value) {
  return static_cast<std::size_t>(value);
}

// The value's name, its stored form ("paid").
template <Enumeration E>
constexpr std::string_view enumName(E value) {
  return kEnumNames<E>.values[enumIndex(value)];
}

// The text form: the enumeration's name, a dot and the value's name.
template <Enumeration E>
const std::string& enumText(E value) {
  static const auto texts = [] {
    std::array<std::string, kEnumCount<E>> t;
    for (std::size_t i = 0; i < t.size(); ++i) {
      t[i] = std::string(kEnumNames<E>.type) + "." + std::string(kEnumNames<E>.values[i]);
    }
    return t;
  }();
  return texts[enumIndex(value)];
}

// The value whose name equals `name` exactly, or nullopt.
template <Enumeration E>
constexpr std::optional<E> enumByName(std::string_view name) {
  for (std::size_t i = 0; i < kEnumCount<E>; ++i) {
    if (kEnumNames<E>.values[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The value whose name equals `name` exactly; nullopt for none or no match.
template <Enumeration E, class O>
  requires std::same_as<O, std::optional<std::string>>
std::optional<E> enumByName(const O& name) {
  if (!name) return std::nullopt;
  return enumByName<E>(std::string_view(*name));
}

// The value whose name equals `name` exactly, or `fallback`.
template <Enumeration E>
constexpr E enumByName(std::string_view name, E fallback) {
  return enumByName<E>(name).value_or(fallback);
}

// As above; none gives `fallback` too.
template <Enumeration E, class O>
  requires std::same_as<O, std::optional<std::string>>
E enumByName(const O& name, E fallback) {
  return enumByName<E>(name).value_or(fallback);
}

// The value at a declared position, or nullopt.
template <Enumeration E>
constexpr std::optional<E> enumFromIndex(std::size_t index) {
  if (index >= kEnumCount<E>) return std::nullopt;
  return static_cast<E>(index);
}

}  // namespace qm::wallet

// Declares `enum class Name { values... }` with its names (see above).
#define QM_ENUM(Name, ...)                                                                 \
  enum class Name { __VA_ARGS__ };                                                         \
  constexpr ::qm::wallet::enum_detail::Names<::qm::wallet::enum_detail::countNames(#__VA_ARGS__)> \
  qmEnumNames(Name) {                                                                      \
    return {#Name, #__VA_ARGS__};                                                          \
  }                                                                                        \
  inline std::ostream& operator<<(std::ostream& os, Name value) {                          \
    return os << ::qm::wallet::enumText(value);                                            \
  }
