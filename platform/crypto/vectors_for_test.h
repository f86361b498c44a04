#pragma once

// Reading public test vectors (test programs only).

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"
#include "testing/testdata.h"

namespace qm::crypto::test {

inline nlohmann::json loadVectors(std::string_view relative) {
  return nlohmann::json::parse(qm::testing::readTestdata(relative));
}

inline Bytes hexField(const nlohmann::json& object, const char* key) {
  return fromHex(object.at(key).get<std::string>());
}

inline bool hasFlag(const nlohmann::json& test, std::string_view flag) {
  for (const auto& f : test.at("flags")) {
    if (f.get<std::string>() == flag) return true;
  }
  return false;
}

// "tcId 12 (comment)" for failure messages.
inline std::string caseName(const nlohmann::json& test) {
  return "tcId " + std::to_string(test.at("tcId").get<int>()) + " (" + test.value("comment", "") + ")";
}

}  // namespace qm::crypto::test
