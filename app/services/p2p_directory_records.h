#pragma once

// One page of the relay's public directory as the coordinator service
// gives it to the screens (distinct from the relay client's records of the
// same names).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::app::p2p_service {

struct DirectoryEntryInfo {
  std::string peerId;
  std::string displayName;
  std::optional<std::string> bio;
};

struct DirectoryBrowseResult {
  std::vector<DirectoryEntryInfo> entries;
  // None on the last page.
  std::optional<std::string> nextCursor;
  std::int64_t totalCount = 0;
};

}  // namespace qm::app::p2p_service
