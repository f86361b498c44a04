/*
 * Gives key paths and issued addresses their text and their hash. The functions over the variant
 * visit the kind it holds and pass on to that kind's own method, and the stream operators print
 * the same text as toString.
 */
#include "wallet/model/key_path.h"

#include <ostream>

#include "wallet/model/text_helpers.h"

namespace qm::wallet {

namespace {

// Shared by HD paths and issued addresses, so both write chain and index alike.
std::string hdText(AddressChain chain, std::int64_t index) {
  return "m/" + std::to_string(addressChainNumber(chain)) + "/" + std::to_string(index);
}

}  // namespace

// Takes in both fields that equality compares, so equal paths hash alike.
std::size_t HdKeyPath::hashCode() const {
  return hashCombine(std::hash<std::int64_t>{}(index), enumIndex(chain));
}

std::string HdKeyPath::toString() const { return hdText(chain, index); }

std::size_t LockKeyPath::hashCode() const { return std::hash<std::string>{}(address); }

std::string LockKeyPath::toString() const { return "lock key " + address; }

// The lambda is compiled for every kind in the variant, so a new kind needs its own toString, and
// a hashCode for keyPathHash.
std::string keyPathText(const KeyPath& path) {
  return std::visit([](const auto& p) { return p.toString(); }, path);
}

std::size_t keyPathHash(const KeyPath& path) {
  // The kind enters the hash so that equal fields of two kinds hash apart.
  return hashCombine(path.index(), std::visit([](const auto& p) { return p.hashCode(); }, path));
}

std::ostream& operator<<(std::ostream& os, const HdKeyPath& path) { return os << path.toString(); }
std::ostream& operator<<(std::ostream& os, const Type42KeyPath& path) { return os << path.toString(); }
std::ostream& operator<<(std::ostream& os, const LockKeyPath& path) { return os << path.toString(); }
std::ostream& operator<<(std::ostream& os, const KeyPath& path) { return os << keyPathText(path); }

// The same address under another chain or index is a different value, so all three fields enter
// the hash.
std::size_t IssuedAddress::hashCode() const {
  return hashCombine(hashCombine(std::hash<std::string>{}(address), enumIndex(chain)), std::hash<std::int64_t>{}(index));
}

std::string IssuedAddress::toString() const { return address + " (" + hdText(chain, index) + ")"; }

std::ostream& operator<<(std::ostream& os, const IssuedAddress& issued) { return os << issued.toString(); }

}  // namespace qm::wallet
