#pragma once

// Polls a listing of what a test left behind until it is empty or the bound
// has passed, and gives the last listing. What a piece of a test gives back
// (a thread ending, a descriptor closed on an io_context's thread) can land
// a moment after the piece returns; the bound only turns something left
// behind into a failure instead of a hang, and an empty listing returns at
// once.

#include <chrono>
#include <filesystem>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {

template <typename List>
std::vector<std::string> listingOnceSettled(std::chrono::seconds bound, List list) {
  const auto giveUp = std::chrono::steady_clock::now() + bound;
  std::vector<std::string> left = list();
  for (int polls = 0; !left.empty() && std::chrono::steady_clock::now() < giveUp; ++polls) {
    if (polls < 1000) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    left = list();
  }
  return left;
}

// The names in `folder`, for such a listing; none once the folder is gone.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  return out;
}

}  // namespace qm::testing
