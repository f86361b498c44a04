#pragma once

// What the test across translators waits for, read off one answer of our
// lab host: the host waits for it on its own loop ("until <ms> <condition>
// <command>" asks again until the condition holds of the answer), and the
// test asserts it of the answer it gets back.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/value.h"

namespace qm::testing::natlab {

// The texts of a list under `key`.
inline std::vector<std::string> texts(const Value& answer, std::string_view key) {
  std::vector<std::string> out;
  for (const Value& v : answer.requireList(key)) out.push_back(v.asText());
  return out;
}

inline bool anyHolds(const std::vector<std::string>& list, const std::string& part) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
}

// A `status` answer of a host behind a translator that AutoNAT found
// private, holding a reservation and announcing its circuit address.
inline bool readyBehindNat(const Value& status) {
  return status.requireText("reachability") == "private" && !status.requireList("reservations").empty() &&
         anyHolds(texts(status, "addresses"), "/p2p-circuit");
}

// Whether `condition` holds of `answer` (an error answer holds none):
//   ready          a `status` answer: readyBehindNat
//   public         a `status` answer whose reachability is public
//   per-destination
//                  a `status` answer telling a translator that maps per
//                  destination
//   circuit        a `find` answer naming a circuit address
//   unconnected    a `connections` answer with none
//   single         a `connections` answer with at most one
//   ended-ours     a `punches` answer holding the end (direct or failed) of
//   ended-theirs   a hole punch this host opened, or the peer opened
// Throws std::invalid_argument for a condition not listed.
inline bool conditionHolds(std::string_view condition, const Value& answer) {
  if (answer.containsKey("error")) return false;
  if (condition == "ready") return readyBehindNat(answer);
  if (condition == "public") return answer.requireText("reachability") == "public";
  if (condition == "per-destination") return answer.requireBool("mapsPerDestination");
  if (condition == "circuit") return answer.containsKey("addresses") && anyHolds(texts(answer, "addresses"), "/p2p-circuit");
  if (condition == "unconnected") return answer.requireList("connections").empty();
  if (condition == "single") return answer.requireList("connections").size() <= 1;
  if (condition == "ended-ours" || condition == "ended-theirs") {
    const bool ours = condition == "ended-ours";
    for (const Value& e : answer.requireList("punches")) {
      if (e.requireBool("ours") == ours && e.requireText("kind") != "attempt") return true;
    }
    return false;
  }
  throw std::invalid_argument("no such condition: " + std::string(condition));
}

}  // namespace qm::testing::natlab
