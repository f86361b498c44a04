// Header windows from outside (the shipped file, or one a user put in its
// place): any bytes end in a window or a FormatError, for every network; a
// decoded window writes back its own bytes, and its head agrees with it.

#include <cstddef>
#include <cstdint>

#include "platform/log/errors.h"
#include "testing/fuzz_check.h"
#include "wallet/chain/header_checkpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qm::wallet::HeaderCheckpoint;
  using qm::wallet::NetworkParams;
  const qm::bsv::ByteView bytes(data, size);
  for (const NetworkParams* params : {&NetworkParams::mainnet(), &NetworkParams::testnet(), &NetworkParams::regtest()}) {
    bool headRead = false;
    std::int64_t lastHeight = 0;
    std::string anchorHash;
    try {
      const auto [anchor, last] = HeaderCheckpoint::readAnchor(bytes, *params);
      headRead = true;
      lastHeight = last;
      anchorHash = anchor.hash();
      QM_FUZZ_CHECK(last >= anchor.height);
    } catch (const qm::FormatError&) {
    }
    try {
      const HeaderCheckpoint window = HeaderCheckpoint::decode(bytes, *params);
      QM_FUZZ_CHECK(headRead);
      QM_FUZZ_CHECK(!window.headers.empty());
      QM_FUZZ_CHECK(window.network == params->name());
      QM_FUZZ_CHECK(window.startHeight + static_cast<std::int64_t>(window.headers.size()) - 1 == lastHeight);
      QM_FUZZ_CHECK(window.headers.front().hash().toString() == anchorHash);
      for (std::size_t i = 1; i < window.headers.size(); ++i) {
        QM_FUZZ_CHECK(window.headers[i].prevBlock == window.headers[i - 1].hash());
      }
      const qm::bsv::Bytes written = HeaderCheckpoint::encode(window.network, window.startHeight, window.headers);
      QM_FUZZ_CHECK(written == qm::bsv::Bytes(bytes.begin(), bytes.end()));
    } catch (const qm::FormatError&) {
    }
  }
  return 0;
}
