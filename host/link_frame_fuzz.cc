// A forwarded link is outside bytes from any program of the user: the frame
// head never announces more than 4,096 bytes, a frame read back is the frame
// written, and the router either refuses the link before reading it or takes
// at most 4,096 bytes; its log form never holds a line break.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/services/deep_link_router.h"
#include "host/desktop_link_source.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::host;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (size >= 4) {
    std::array<std::uint8_t, 4> head{data[0], data[1], data[2], data[3]};
    if (auto length = linkFrameLength(head)) {
      QM_FUZZ_CHECK(*length <= DesktopLinkSource::kMaxLinkBytes);
      if (size - 4 >= *length) {
        const std::string link = input.substr(4, *length);
        QM_FUZZ_CHECK(linkFrame(link) == input.substr(0, 4 + *length));
        if (!qm::app::DeepLinkRouter::refusal(link)) QM_FUZZ_CHECK(link.size() <= qm::app::DeepLinkRouter::kMaxLinkBytes);
        QM_FUZZ_CHECK(qm::app::DeepLinkRouter::forLog(link).find('\n') == std::string::npos);
      }
    }
  }
  return 0;
}
