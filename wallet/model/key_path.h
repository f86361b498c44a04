#pragma once

// Where the private key of a wallet address comes from. A `KeyPath` is
// exactly one of three kinds, and code that receives one decides by kind
// (std::visit or std::get_if):
//
//   HdKeyPath      index on a chain below the wallet's account key   "m/1/7"
//   Type42KeyPath  a BRC-42 derivation                               the derivation's text
//   LockKeyPath    a separately kept lock key, by its address        "lock key <address>"
//
// A key path has no map form: only its text form leaves memory (as the
// "keyPath" metadata of recorded transactions). Two key paths are equal when
// they are of one kind with equal fields.
//
// `IssuedAddress`: an HD address the wallet handed out, with its chain and
// index. Text form "<address> (m/<chain>/<index>)".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <variant>

#include "wallet/model/address_chain.h"
#include "wallet/model/type42_derivation.h"

namespace qm::wallet {

struct HdKeyPath {
  std::int64_t index = 0;
  AddressChain chain = AddressChain::receive;

  bool operator==(const HdKeyPath&) const = default;
  std::size_t hashCode() const;
  // "m/" + the chain's number + "/" + index.
  std::string toString() const;
};

struct Type42KeyPath {
  Type42Derivation derivation;

  bool operator==(const Type42KeyPath&) const = default;
  // The derivation's hash.
  std::size_t hashCode() const { return derivation.hashCode(); }
  // The derivation's text form.
  std::string toString() const { return derivation.toString(); }
};

struct LockKeyPath {
  // The base58 address of the lock key.
  std::string address = {};

  bool operator==(const LockKeyPath&) const = default;
  std::size_t hashCode() const;
  // "lock key " + address.
  std::string toString() const;
};

using KeyPath = std::variant<HdKeyPath, Type42KeyPath, LockKeyPath>;

// The text form of whichever kind the path is.
std::string keyPathText(const KeyPath& path);
std::size_t keyPathHash(const KeyPath& path);

std::ostream& operator<<(std::ostream& os, const HdKeyPath& path);
std::ostream& operator<<(std::ostream& os, const Type42KeyPath& path);
std::ostream& operator<<(std::ostream& os, const LockKeyPath& path);
std::ostream& operator<<(std::ostream& os, const KeyPath& path);

struct IssuedAddress {
  std::string address = {};
  AddressChain chain = AddressChain::receive;
  std::int64_t index = 0;

  bool operator==(const IssuedAddress&) const = default;
  std::size_t hashCode() const;
  // "<address> (m/<chain number>/<index>)".
  std::string toString() const;
};

std::ostream& operator<<(std::ostream& os, const IssuedAddress& issued);

}  // namespace qm::wallet

template <>
struct std::hash<qm::wallet::HdKeyPath> {
  std::size_t operator()(const qm::wallet::HdKeyPath& p) const { return p.hashCode(); }
};
template <>
struct std::hash<qm::wallet::Type42KeyPath> {
  std::size_t operator()(const qm::wallet::Type42KeyPath& p) const { return p.hashCode(); }
};
template <>
struct std::hash<qm::wallet::LockKeyPath> {
  std::size_t operator()(const qm::wallet::LockKeyPath& p) const { return p.hashCode(); }
};
template <>
struct std::hash<qm::wallet::IssuedAddress> {
  std::size_t operator()(const qm::wallet::IssuedAddress& a) const { return a.hashCode(); }
};
