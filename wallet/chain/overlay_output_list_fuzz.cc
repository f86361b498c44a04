// Lookup answers of an overlay host, as the overlay client reads the bodies
// it receives: the JSON text through parseOutputList. Each ends in its outputs
// or in "Not an output-list answer", never another exception; every output
// names one of its transaction's outputs, and its txid is 64 hex digits.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"
#include "wallet/chain/overlay_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::Value json;
  try {
    json = qm::jsonDecode(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const qm::FormatError&) {
    return 0;
  }
  try {
    for (const qm::wallet::LookupOutput& output : qm::wallet::parseOutputList(json)) {
      QM_FUZZ_CHECK(output.outputIndex >= 0);
      QM_FUZZ_CHECK(static_cast<std::size_t>(output.outputIndex) < output.transaction.outputs.size());
      QM_FUZZ_CHECK(output.txid().size() == 64);
      (void)output.output();
    }
  } catch (const qm::FormatError& e) {
    QM_FUZZ_CHECK(e.toString() == "FormatException: Not an output-list answer");
  }
  return 0;
}
