#pragma once

// Shared by the node client's tests: error texts and well-known bytes.

#include <string>

#include "platform/bitcoin/bytes.h"
#include "platform/log/errors.h"

namespace qm::node::test {

// The text form of the error `f` throws, or "(no error)".
template <class F>
std::string thrownText(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.toString();
  }
  return "(no error)";
}

// The text `f` returns, or the text form of the error it throws.
template <class F>
std::string resultText(F&& f) {
  try {
    return f();
  } catch (const Error& e) {
    return e.toString();
  }
}

// The main network's first block: its header and its one transaction.
inline const std::string kGenesisHeaderHex =
    "01000000" "0000000000000000000000000000000000000000000000000000000000000000"
    "3ba3edfd7a7b12b27ac72c3e67768f617fc81bc3888a51323a9fb8aa4b1e5e4a" "29ab5f49" "ffff001d" "1dac2b7c";
inline const std::string kGenesisCoinbaseHex =
    "01000000" "01" "0000000000000000000000000000000000000000000000000000000000000000" "ffffffff"
    "4d" "04ffff001d0104455468652054696d65732030332f4a616e2f32303039204368616e63656c6c6f72206f6e20627269"
    "6e6b206f66207365636f6e64206261696c6f757420666f722062616e6b73" "ffffffff" "01" "00f2052a01000000"
    "43" "4104678afdb0fe5548271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb649f6bc3f4cef38c4f35504e51ec112de5c38"
    "4df7ba0b8d578a4c702b6bf11d5fac" "00000000";

}  // namespace qm::node::test
