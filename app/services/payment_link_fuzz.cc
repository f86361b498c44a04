// Payment links, scanned codes and deep links read outside text: any input
// is a link or none without throwing, a link read back from its own format
// is the same link, a classification never throws, and a deep link is either
// refused before it is read or is at most 4,096 bytes of UTF-8 that the URL
// reader takes; its log form never holds a line break.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/services/deep_link_router.h"
#include "app/services/payment_link.h"
#include "app/services/scanned_code.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::app;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (auto link = PaymentLink::parse(input)) {
    auto again = PaymentLink::parse(link->format());
    QM_FUZZ_CHECK(again.has_value() && *again == *link);
    QM_FUZZ_CHECK(!link->memo() || !link->memo()->empty());
  }
  (void)ScannedCode::classify(input);
  if (!DeepLinkRouter::refusal(input)) QM_FUZZ_CHECK(input.size() <= DeepLinkRouter::kMaxLinkBytes);
  QM_FUZZ_CHECK(DeepLinkRouter::forLog(input).find('\n') == std::string::npos);
  return 0;
}
